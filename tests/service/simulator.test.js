// The visitor simulator: off in test mode until the control interface asks,
// deterministic by its seed, and acting through the same chats and events as
// the real routes.
import { io as connectClient } from 'socket.io-client';
import { afterEach, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, clientFor, control, startService } from './helpers.js';

const started = [];
const sockets = [];

async function service(options) {
  const s = await startService(options);
  started.push(s);
  return s;
}

afterEach(async () => {
  while (sockets.length) sockets.pop().disconnect();
  while (started.length) await started.pop().close();
});

async function follow(s, session, siteIds) {
  const socket = connectClient(`${s.url}/operator`, { path: '/ws/', auth: { token: session.token, siteIds }, transports: ['websocket'], reconnection: false, forceNew: true });
  sockets.push(socket);
  const events = [];
  socket.on('event', (e) => events.push(e));
  await new Promise((resolve, reject) => {
    socket.once('connect', resolve);
    socket.once('connect_error', reject);
  });
  return { socket, events };
}

// Steps until a step of the given action; at most `limit` steps.
async function stepUntil(s, action, limit = 30) {
  const taken = [];
  for (let i = 0; i < limit; i += 1) {
    const { steps } = await control(s, 'POST', '/simulator/step', {});
    taken.push(steps[0]);
    if (steps[0].action === action) return { step: steps[0], taken };
  }
  throw new Error(`no ${action} within ${limit} steps: ${JSON.stringify(taken)}`);
}

// Resolves once the socket has the event (already or later).
function eventOf(recorder, type, match = () => true) {
  const found = () => recorder.events.find((e) => e.type === type && match(e));
  return new Promise((resolve) => {
    const check = () => found() && resolve(found());
    check();
    recorder.socket.on('event', check);
  });
}

describe('visitor simulator', () => {
  it('is off in test mode and on by default otherwise', async () => {
    const testing = await service();
    expect((await control(testing, 'GET', '/simulator')).simulator.running).toBe(false);
    const demo = await service({ test: false });
    expect(demo.simulator.running).toBe(true);
  });

  it('opens a chat that waits for an operator and announces it', async () => {
    const s = await service();
    const session = await clientFor(s, DEMO_EMAIL);
    const mine = await follow(s, session, [1]);
    const { step } = await stepUntil(s, 'chat_opened');
    const { chats } = await session.api.getActiveChats(1);
    const chat = chats.find((c) => c.id === step.conversation_id);
    expect(chat).toMatchObject({ mode: 'pending_operator', status: 'open', session_id: step.session_id });
    expect(await eventOf(mine, 'transfer_request', (e) => e.conversation_id === chat.id)).toMatchObject({ routed_to: null });
    expect(await eventOf(mine, 'visitor_online', (e) => e.session_id === step.session_id)).toMatchObject({ page: expect.stringMatching(/^https:\/\/demo-shop\.example\//) });
    // Left waiting, the visitor writes again.
    const nudge = await stepUntil(s, 'visitor_message');
    expect(await eventOf(mine, 'visitor_message', (e) => e.message === nudge.step.message)).toMatchObject({ conversation_id: nudge.step.conversation_id });
  });

  it('answers the operator at its next step', async () => {
    const s = await service();
    const session = await clientFor(s, DEMO_EMAIL);
    const mine = await follow(s, session, [1]);
    const { step } = await stepUntil(s, 'chat_opened');
    expect((await session.api.sendMessage(step.conversation_id, 'Hello, how can I help?')).success).toBe(true);
    const { steps } = await control(s, 'POST', '/simulator/step', {});
    expect(steps[0]).toMatchObject({ action: 'visitor_message', conversation_id: step.conversation_id });
    const pushed = await eventOf(mine, 'visitor_message', (e) => e.conversation_id === step.conversation_id && e.message === steps[0].message);
    expect(pushed.routed_to).toBe(1);
    const { messages } = await session.api.getMessages(step.conversation_id);
    expect(messages.map((m) => m.role)).toEqual(['visitor', 'system', 'operator', 'visitor']);
  });

  it('lets a visitor whose chat was closed leave', async () => {
    const s = await service();
    const session = await clientFor(s, DEMO_EMAIL);
    const { step } = await stepUntil(s, 'chat_opened');
    await session.api.closeChat(step.conversation_id);
    const { steps } = await control(s, 'POST', '/simulator/step', {});
    expect(steps[0]).toMatchObject({ action: 'visitor_left', session_id: step.session_id });
    const { visitors } = await session.api.getOnlineVisitors(1);
    expect(visitors.map((v) => v.session_id)).not.toContain(step.session_id);
  });

  it('takes the same steps for the same seed, and others for another seed', async () => {
    const run = async (seed) => {
      const s = await service();
      await control(s, 'POST', '/simulator', { seed });
      const { steps } = await control(s, 'POST', '/simulator/step', { count: 12 });
      return steps.map((x) => [x.action, x.session_id, x.message ?? '']);
    };
    const first = await run(7);
    expect(await run(7)).toEqual(first);
    expect(await run(8)).not.toEqual(first);
  });

  it('starts from the first step again after a reset', async () => {
    const s = await service();
    const before = (await control(s, 'POST', '/simulator/step', { count: 5 })).steps.map((x) => x.session_id);
    await control(s, 'POST', '/reset');
    const after = (await control(s, 'POST', '/simulator/step', { count: 5 })).steps.map((x) => x.session_id);
    expect(after).toEqual(before);
  });

  it('starts and stops on request', async () => {
    const s = await service();
    expect((await control(s, 'POST', '/simulator', { running: true, interval_ms: 60_000 })).simulator).toMatchObject({ running: true, interval_ms: 60_000 });
    expect((await control(s, 'POST', '/simulator', { running: false })).simulator.running).toBe(false);
  });

  it.each([
    [{ running: 'yes' }],
    [{ interval_ms: 10 }],
    [{ seed: 'abc' }],
  ])('refuses the settings %j', async (body) => {
    const s = await service();
    const res = await control(s, 'POST', '/simulator', body);
    expect(res).toMatchObject({ success: false, error_code: 'bad_request' });
  });
});
