import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PICKER_EMAIL, login, request, startService } from './helpers.js';

let service;
let session;
beforeAll(async () => {
  service = await startService();
  session = await login(service);
});
afterAll(() => service.close());

describe('desktop session notice', () => {
  it('records the platform of the session', async () => {
    const res = await request(service, 'POST', '/api/v1/app-session', { token: session.token, json: { platform: 'plimo' } });
    expect(res.body).toEqual({ success: true });
    expect(service.state.appSessions.at(-1)).toMatchObject({ user_id: 1, platform: 'plimo' });
  });

  it('refuses a platform that is not text', async () => {
    const res = await request(service, 'POST', '/api/v1/app-session', { token: session.token, json: { platform: ['x'] } });
    expect(res.status).toBe(400);
  });
});

describe('notices', () => {
  const unread = (token = session.token) => request(service, 'GET', '/api/v1/notifications/unread', { token });

  it('lists the unread notices with their fields', async () => {
    const res = await unread();
    expect(res.body.success).toBe(true);
    expect(res.body.notifications).toEqual([
      { id: 1, title: 'New web dashboard', message: 'The web dashboard has a new look.', platforms: ['web'] },
    ]);
  });

  it('marks a notice read for this user and platform only', async () => {
    const added = await request(service, 'POST', '/__control/notifications', { json: { title: 'Maintenance', platforms: ['all'] } });
    const { id } = added.body.notification;
    expect((await unread()).body.notifications.map((n) => n.id)).toContain(id);
    const read = await request(service, 'POST', `/api/v1/notifications/${id}/read`, { token: session.token, json: { platform: 'plimo' } });
    expect(read.body.success).toBe(true);
    expect((await unread()).body.notifications.map((n) => n.id)).not.toContain(id);
    const other = await login(service, PICKER_EMAIL);
    expect((await unread(other.token)).body.notifications.map((n) => n.id)).toContain(id);
    const web = await request(service, 'GET', '/api/v1/notifications/unread?platform=web', { token: session.token });
    expect(web.body.notifications.map((n) => n.id)).toContain(id);
  });

  it('answers 404 for an unknown notice', async () => {
    const res = await request(service, 'POST', '/api/v1/notifications/999/read', { token: session.token, json: { platform: 'plimo' } });
    expect(res.status).toBe(404);
    expect(res.body.success).toBe(false);
  });
});
