import { io as connectClient } from 'socket.io-client';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, PICKER_EMAIL, login, request, startService } from './helpers.js';

let service;
let demo;
let picker;
const clients = [];

beforeAll(async () => {
  service = await startService();
  demo = await login(service, DEMO_EMAIL);
  picker = await login(service, PICKER_EMAIL);
});
afterEach(() => {
  while (clients.length) clients.pop().disconnect();
});
afterAll(() => service.close());

function client(auth, transports = ['websocket', 'polling']) {
  const socket = connectClient(`${service.url}/operator`, { path: '/ws/', auth, transports, reconnection: false, forceNew: true });
  clients.push(socket);
  return socket;
}

// Resolves with "connected" or with the message of the connection error.
function outcome(socket) {
  return new Promise((resolve) => {
    socket.once('connect', () => resolve('connected'));
    socket.once('connect_error', (err) => resolve(err.message));
  });
}

const nextEvent = (socket) => new Promise((resolve) => socket.once('event', resolve));

describe('operator socket', () => {
  it('connects with the session token', async () => {
    expect(await outcome(client({ token: demo.token, siteIds: [1] }))).toBe('connected');
  });

  it('connects with the api key over the polling transport too', async () => {
    expect(await outcome(client({ token: demo.user.api_key, siteIds: [1] }, ['polling']))).toBe('connected');
  });

  it.each([
    ['a wrong token', { token: 'not-a-token', siteIds: [1] }],
    ['no token', { siteIds: [1] }],
    ['no auth payload', undefined],
  ])('refuses %s with "unauthorized"', async (_, auth) => {
    expect(await outcome(client(auth))).toBe('unauthorized');
  });

  it('records the site ids of the handshake, keeping only sites of the account', async () => {
    const socket = client({ token: picker.token, siteIds: [2, 3, 1, 'junk'] });
    await outcome(socket);
    const { body } = await request(service, 'GET', '/__control/sockets');
    const mine = body.sockets.find((s) => s.id === socket.id);
    expect(mine).toEqual({ id: socket.id, user_id: picker.user.id, site_ids: [2, 3], transport: expect.any(String) });
  });

  it('acknowledges a heartbeat', async () => {
    const socket = client({ token: demo.token, siteIds: [1] });
    await outcome(socket);
    const ack = await socket.emitWithAck('heartbeat');
    expect(ack.success).toBe(true);
    expect(service.state.heartbeats.at(-1)).toMatchObject({ userId: demo.user.id, via: 'socket' });
  });

  it('delivers a pushed event to the named user only', async () => {
    const mine = client({ token: demo.token, siteIds: [1] });
    const theirs = client({ token: picker.token, siteIds: [2] });
    await Promise.all([outcome(mine), outcome(theirs)]);
    const seenByOther = [];
    theirs.on('event', (e) => seenByOther.push(e));
    const arrived = nextEvent(mine);
    const event = { type: 'visitor_message', conversation_id: 101, message: 'Hello there' };
    const res = await request(service, 'POST', '/__control/events', { json: { event, email: DEMO_EMAIL } });
    expect(res.body).toMatchObject({ success: true, delivered: 1 });
    expect(await arrived).toEqual(event);
    // A broadcast reaches the other socket afterwards, and it saw nothing before.
    const broadcast = nextEvent(theirs);
    await request(service, 'POST', '/__control/events', { json: { event: { type: 'system_message', conversation_id: 201, content: 'all' } } });
    expect((await broadcast).type).toBe('system_message');
    expect(seenByOther).toEqual([{ type: 'system_message', conversation_id: 201, content: 'all' }]);
  });

  it('pushes to the sockets that follow a site', async () => {
    const follower = client({ token: picker.token, siteIds: [3] });
    const elsewhere = client({ token: picker.token, siteIds: [2] });
    await Promise.all([outcome(follower), outcome(elsewhere)]);
    const arrived = nextEvent(follower);
    const res = await request(service, 'POST', '/__control/events', {
      json: { event: { type: 'visitor_online', session_id: 'vs_1' }, site_id: 3 },
    });
    expect(res.body.delivered).toBe(1);
    expect((await arrived).session_id).toBe('vs_1');
  });

  it('drops the sockets on request', async () => {
    const socket = client({ token: demo.token, siteIds: [1] });
    await outcome(socket);
    const reason = new Promise((resolve) => socket.once('disconnect', resolve));
    const res = await request(service, 'POST', '/__control/sockets/drop', { json: {} });
    expect(res.body.dropped).toBeGreaterThanOrEqual(1);
    expect(await reason).toBe('io server disconnect');
  });

  it('refuses an event without a type', async () => {
    const res = await request(service, 'POST', '/__control/events', { json: { event: { conversation_id: 1 } } });
    expect(res.status).toBe(400);
    expect(res.body.success).toBe(false);
  });
});
