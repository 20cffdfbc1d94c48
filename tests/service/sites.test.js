import { afterAll, beforeEach, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, OLGA_EMAIL, PICKER_EMAIL, login, request, startService } from './helpers.js';

let service;
let demo;
let picker;
// A fresh instance per test: the site tests change the data.
beforeEach(async () => {
  await service?.close();
  service = await startService();
  demo = await login(service, DEMO_EMAIL);
  picker = await login(service, PICKER_EMAIL);
});
afterAll(() => service.close());

const sitesOf = async (session) => (await request(service, 'GET', '/api/v1/sites', { token: session.token })).body.sites;

describe('site list', () => {
  it('lists the demo account’s one site with its fields', async () => {
    expect(await sitesOf(demo)).toEqual([
      { id: 1, name: 'Demo Shop', domain: 'demo-shop.example', primary_color: '#6366f1', access_role: 'owner' },
    ]);
  });

  it('lists two sites for the picker account, one owned and one served as a team member', async () => {
    const sites = await sitesOf(picker);
    expect(sites.map((s) => [s.id, s.name, s.domain, s.access_role])).toEqual([
      [2, 'Garden Store', 'garden-store.example', 'owner'],
      [3, '', 'bike-rental.example', 'operator'],
    ]);
  });
});

describe('creating sites', () => {
  it.each([
    ['  https://new-shop.example/path  ', 'My shop', 'new-shop.example', 'My shop'],
    ['new-shop.example', '', 'new-shop.example', 'new-shop.example'],
    ['http://localhost:8080', undefined, 'localhost:8080', 'localhost:8080'],
  ])('adds %j named %j', async (url, name, domain, shownName) => {
    const res = await request(service, 'POST', '/api/v1/sites', { token: demo.token, json: { url, name } });
    expect(res.body.success).toBe(true);
    expect(res.body.site).toMatchObject({ domain, name: shownName, access_role: 'owner', primary_color: '#6366f1' });
    expect((await sitesOf(demo)).map((s) => s.id)).toEqual([1, res.body.site.id]);
  });

  it.each([[''], ['   '], ['ftp://files.example'], ['http://']])('refuses the address %j', async (url) => {
    const res = await request(service, 'POST', '/api/v1/sites', { token: demo.token, json: { url, name: 'x' } });
    expect(res.status).toBe(400);
    expect(res.body).toMatchObject({ success: false, error_code: 'invalid_url' });
    expect(await sitesOf(demo)).toHaveLength(1);
  });

  it('adds a Telegram-bot project from a well-formed token, once', async () => {
    const botToken = '123456789:AAHk-exampleTokenForTests_0123456789';
    const res = await request(service, 'POST', '/api/v1/channels/telegram-standalone', { token: demo.token, json: { bot_token: ` ${botToken} ` } });
    expect(res.body).toMatchObject({ success: true, message: 'Telegram bot connected!' });
    expect((await sitesOf(demo)).map((s) => s.domain)).toContain('t.me/bot123456789');
    const again = await request(service, 'POST', '/api/v1/channels/telegram-standalone', { token: demo.token, json: { bot_token: botToken } });
    expect(again.body).toMatchObject({ success: false, error_code: 'bot_taken' });
    const bad = await request(service, 'POST', '/api/v1/channels/telegram-standalone', { token: demo.token, json: { bot_token: 'not a token' } });
    expect(bad.body).toMatchObject({ success: false, error_code: 'invalid_bot_token' });
  });
});

describe('renaming sites', () => {
  it('renames an own site and returns it', async () => {
    const res = await request(service, 'PUT', '/api/v1/sites/1', { token: demo.token, json: { name: '  Renamed shop ' } });
    expect(res.body).toMatchObject({ success: true, site: { id: 1, name: 'Renamed shop' } });
    expect((await sitesOf(demo))[0].name).toBe('Renamed shop');
  });

  it.each([
    ['a blank name', () => demo, '/api/v1/sites/1', { name: '  ' }, 400],
    ['no name', () => demo, '/api/v1/sites/1', {}, 400],
    ['a site served as a team member', () => picker, '/api/v1/sites/3', { name: 'Mine now' }, 403],
    ["another account's site", () => demo, '/api/v1/sites/2', { name: 'Mine now' }, 404],
    ['an unknown site', () => demo, '/api/v1/sites/999', { name: 'x' }, 404],
    ['an id that is not a number', () => demo, '/api/v1/sites/abc', { name: 'x' }, 404],
  ])('refuses %s', async (_, who, path, json, status) => {
    const res = await request(service, 'PUT', path, { token: who().token, json });
    expect(res.status).toBe(status);
    expect(res.body.success).toBe(false);
    expect((await sitesOf(picker)).map((s) => s.name)).toEqual(['Garden Store', '']);
  });
});

describe('deleting sites', () => {
  it('deletes an own site with its chats and canned replies', async () => {
    const res = await request(service, 'DELETE', '/api/v1/sites/2', { token: picker.token });
    expect(res.body.success).toBe(true);
    expect((await sitesOf(picker)).map((s) => s.id)).toEqual([3]);
    expect([...service.state.chats.values()].some((c) => c.site_id === 2)).toBe(false);
    expect([...service.state.cannedResponses.values()].some((c) => c.site_id === 2)).toBe(false);
  });

  it('lets a team member no longer see a deleted site', async () => {
    const olga = await login(service, OLGA_EMAIL);
    await request(service, 'DELETE', '/api/v1/sites/3', { token: olga.token });
    expect((await sitesOf(picker)).map((s) => s.id)).toEqual([2]);
  });

  it.each([
    ['a site served as a team member', () => picker, 3, 403],
    ["another account's site", () => demo, 2, 404],
    ['an unknown site', () => demo, 12345, 404],
  ])('refuses %s and keeps it', async (_, who, id, status) => {
    const res = await request(service, 'DELETE', `/api/v1/sites/${id}`, { token: who().token });
    expect(res.status).toBe(status);
    expect(res.body.success).toBe(false);
    expect(service.state.sites.size).toBe(3);
  });

  it('needs a valid token', async () => {
    const res = await request(service, 'DELETE', '/api/v1/sites/1');
    expect(res.status).toBe(401);
    expect(service.state.sites.has(1)).toBe(true);
  });
});
