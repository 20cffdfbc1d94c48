import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, login, request, startService } from './helpers.js';

describe('control interface without test mode', () => {
  let service;
  beforeAll(async () => {
    service = await startService({ test: false });
  });
  afterAll(() => service.close());

  it.each([
    ['GET', '/__control/accounts'],
    ['GET', '/__control/requests'],
    ['POST', '/__control/events'],
    ['POST', '/__control/refusals'],
    ['POST', '/__control/reset'],
    ['POST', '/__control/browser-signin'],
  ])('is not mounted: %s %s is 404', async (method, path) => {
    const res = await request(service, method, path, { json: method === 'POST' ? {} : undefined });
    expect(res.status).toBe(404);
    expect(res.body.success).toBe(false);
    expect(res.text).not.toContain(service.demo.password);
  });

  it('does not act on a refusal request', async () => {
    await request(service, 'POST', '/__control/refusals', { json: { path: '/api/v1/sites', status: 500 } });
    const { token } = await login(service);
    const res = await request(service, 'GET', '/api/v1/sites', { token });
    expect(res.body.success).toBe(true);
  });
});

describe('control interface in test mode', () => {
  let service;
  let session;
  beforeAll(async () => {
    service = await startService();
    session = await login(service);
  });
  afterAll(() => service.close());

  it('lists the accounts with their passwords', async () => {
    const res = await request(service, 'GET', '/__control/accounts');
    expect(res.body.accounts.find((a) => a.email === DEMO_EMAIL).password).toBe(service.demo.password);
  });

  it('refuses the next N calls of a scripted path, then lets them through', async () => {
    const script = { path: '/api/v1/sites', method: 'GET', count: 2, status: 503, error: 'Maintenance', error_code: 'maintenance' };
    expect((await request(service, 'POST', '/__control/refusals', { json: script })).body.success).toBe(true);
    const replies = [];
    for (let i = 0; i < 3; i += 1) replies.push(await request(service, 'GET', '/api/v1/sites', { token: session.token }));
    expect(replies.map((r) => r.status)).toEqual([503, 503, 200]);
    expect(replies[0].body).toEqual({ success: false, error: 'Maintenance', message: 'Maintenance', error_code: 'maintenance' });
    expect(replies[2].body.success).toBe(true);
  });

  it('scripts a reply that is not JSON', async () => {
    await request(service, 'POST', '/__control/refusals', { json: { path: '/api/v1/auth/me', status: 200, raw: '<html>oops</html>' } });
    const res = await request(service, 'GET', '/api/v1/auth/me', { token: session.token });
    expect(res.headers['content-type']).toMatch(/text\/html/);
    expect(res.text).toBe('<html>oops</html>');
  });

  it('refuses a refusal script without a path', async () => {
    const res = await request(service, 'POST', '/__control/refusals', { json: { status: 500 } });
    expect(res.status).toBe(400);
  });

  it('logs method, path, query and the presence of Authorization, never its value', async () => {
    await request(service, 'DELETE', '/__control/requests');
    await request(service, 'GET', '/api/v1/auth/plimo-poll?token=abc123def');
    await request(service, 'GET', '/api/v1/sites', { token: session.token });
    const { body } = await request(service, 'GET', '/__control/requests');
    expect(body.requests.map(({ method, path, query, authorization }) => ({ method, path, query, authorization }))).toEqual([
      { method: 'GET', path: '/api/v1/auth/plimo-poll', query: { token: 'abc123def' }, authorization: false },
      { method: 'GET', path: '/api/v1/sites', query: {}, authorization: true },
    ]);
    expect(JSON.stringify(body)).not.toContain(session.token);
    await request(service, 'DELETE', '/__control/requests');
    expect((await request(service, 'GET', '/__control/requests')).body.requests).toEqual([]);
  });

  it('completes a browser sign-in for a poll token', async () => {
    const poll = () => request(service, 'GET', '/api/v1/auth/plimo-poll?token=lz3k9qa0b1c2');
    expect((await poll()).body).toMatchObject({ success: false, pending: true });
    const done = await request(service, 'POST', '/__control/browser-signin', { json: { poll_token: 'lz3k9qa0b1c2' } });
    expect(done.body.success).toBe(true);
    const collected = await poll();
    expect(collected.body.success).toBe(true);
    expect(collected.body.user.email).toBe(DEMO_EMAIL);
    const me = await request(service, 'GET', '/api/v1/auth/me', { token: collected.body.token });
    expect(me.body.user.email).toBe(DEMO_EMAIL);
    expect((await poll()).body.pending).toBe(true);
  });

  it('makes a sign-in link that carries a working token and the user record', async () => {
    const { body } = await request(service, 'POST', '/__control/signin-link', { json: { email: 'olga@nemla.local' } });
    expect(body.link.startsWith('nemla-operator://auth/callback?')).toBe(true);
    const params = new URL(body.link).searchParams;
    const user = JSON.parse(Buffer.from(params.get('user'), 'base64').toString('latin1'));
    expect(user.email).toBe('olga@nemla.local');
    const me = await request(service, 'GET', '/api/v1/auth/me', { token: params.get('token') });
    expect(me.body.user.id).toBe(user.id);
  });

  it('resets the state: deleted data returns and issued tokens end', async () => {
    const own = await login(service);
    await request(service, 'DELETE', '/api/v1/sites/1', { token: own.token });
    expect((await request(service, 'GET', '/api/v1/sites', { token: own.token })).body.sites).toEqual([]);
    expect((await request(service, 'POST', '/__control/reset', { json: {} })).body.success).toBe(true);
    expect((await request(service, 'GET', '/api/v1/sites', { token: own.token })).status).toBe(401);
    const fresh = await login(service);
    expect((await request(service, 'GET', '/api/v1/sites', { token: fresh.token })).body.sites.map((s) => s.id)).toEqual([1]);
  });

  it('sets a chat\'s visitor fields and stores messages of any role as given', async () => {
    const text = '<img src=x onerror=alert(1)>';
    const fields = await request(service, 'POST', '/__control/conversations/102/fields', { json: { visitor_name: text, visitor_geo_country: text } });
    expect(fields.body.conversation).toMatchObject({ visitor_name: text, visitor_geo_country: text });
    const added = await request(service, 'POST', '/__control/conversations/102/messages', {
      json: { role: 'note', content: text, operator_name: text },
    });
    expect(added.body.message).toMatchObject({ role: 'note', content: text, operator_name: text, msg_type: 'text' });
    const { token } = await login(service);
    const list = await request(service, 'GET', '/api/v1/conversations/102/messages', { token });
    expect(list.body.messages.at(-1)).toMatchObject({ role: 'note', content: text });
  });

  it.each([
    ['an unknown chat field', '/__control/conversations/102/fields', { mode: 'closed' }, 400],
    ['a chat field that is no text', '/__control/conversations/102/fields', { visitor_name: 5 }, 400],
    ['an unknown chat', '/__control/conversations/999999/fields', { visitor_name: 'x' }, 404],
    ['a message without a known role', '/__control/conversations/102/messages', { role: 'admin', content: 'x' }, 400],
    ['a message of another type', '/__control/conversations/102/messages', { role: 'visitor', msg_type: 'video' }, 400],
    ['a message text that is no text', '/__control/conversations/102/messages', { role: 'visitor', content: { a: 1 } }, 400],
  ])('refuses %s', async (_case, path, json, status) => {
    const res = await request(service, 'POST', path, { json });
    expect(res.status).toBe(status);
    expect(res.body.success).toBe(false);
  });

  it('holds a reply back: it is answered from the state at arrival, and a later call overtakes it', async () => {
    session = await login(service);
    await request(service, 'POST', '/__control/refusals', { json: { path: '/api/v1/operator/active-chats', method: 'GET', hold_ms: 400 } });
    const order = [];
    const held = request(service, 'GET', '/api/v1/operator/active-chats?site_id=1', { token: session.token }).then((res) => {
      order.push('held');
      return res;
    });
    const { conversation } = (await request(service, 'POST', '/__control/conversations', { json: { site_id: 1, content: 'Later' } })).body;
    const fresh = await request(service, 'GET', '/api/v1/operator/active-chats?site_id=1', { token: session.token });
    order.push('fresh');
    const late = await held;
    expect(order).toEqual(['fresh', 'held']);
    expect(fresh.body.chats.map((c) => c.id)).toContain(conversation.id);
    expect(late.body.chats.map((c) => c.id)).not.toContain(conversation.id);
    const bad = await request(service, 'POST', '/__control/refusals', { json: { path: '/x', hold_ms: -1 } });
    expect(bad.status).toBe(400);
  });

  it('loses a reply after its route did the work: the message is stored, the caller gets no answer', async () => {
    session = await login(service);
    await request(service, 'POST', '/__control/refusals', { json: { path: '/api/v1/operator/message', method: 'POST', drop_reply: true } });
    await expect(
      request(service, 'POST', '/api/v1/operator/message', { token: session.token, json: { conversation_id: 102, content: 'Lost on the way' } }),
    ).rejects.toThrow();
    const list = await request(service, 'GET', '/api/v1/conversations/102/messages', { token: session.token });
    expect(list.body.messages.filter((m) => m.content === 'Lost on the way')).toHaveLength(1);
  });

  it('revokes every session as a restart would: tokens end, api keys stay', async () => {
    const own = await login(service);
    const res = await request(service, 'POST', '/__control/sessions/revoke', { json: {} });
    expect(res.body).toMatchObject({ success: true, revoked: expect.any(Number) });
    expect(res.body.revoked).toBeGreaterThan(0);
    expect((await request(service, 'GET', '/api/v1/sites', { token: own.token })).status).toBe(401);
    expect((await request(service, 'GET', '/api/v1/sites', { token: own.user.api_key })).status).toBe(200);
  });

  it('pushes a burst of events, and refuses one that holds a malformed event', async () => {
    const events = Array.from({ length: 3 }, (_, i) => ({ type: 'system_message', conversation_id: 101, content: `n${i}` }));
    const res = await request(service, 'POST', '/__control/events', { json: { events, stamp: true } });
    expect(res.body).toMatchObject({ success: true, count: 3 });
    for (const bad of [[], [{ type: 'x' }, 'junk'], [{ no: 'type' }]]) {
      expect((await request(service, 'POST', '/__control/events', { json: { events: bad } })).status).toBe(400);
    }
  });

  it('answers an unknown control call with a 404 envelope', async () => {
    const res = await request(service, 'GET', '/__control/nothing');
    expect(res.status).toBe(404);
    expect(res.body.success).toBe(false);
  });
});
