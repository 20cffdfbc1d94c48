// The real-time session: start and stop, the socket's connection states with the 5 s poll,
// the 30 s heartbeat, and the soft refresh of the open chat. The operator socket is the
// real one over a stand-in of the socket.io client; timers are fake.

import Alpine from 'alpinejs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import {
  HEARTBEAT_INTERVAL_MS,
  HEARTBEAT_TIMEOUT_MS,
  LINK_CHECK_MS,
  LINK_REPLY_MS,
  NETWORK_CHANGED_EVENT,
  POLL_INTERVAL_MS,
  RECONNECT_ATTEMPT_MS,
  RESYNC_DEADLINE_MS,
  SYSTEM_RESUMED_EVENT,
  sessionPart,
} from '../../../web/realtime/session.js';
import { OperatorSocket } from '../../../web/realtime/socket.js';
import { statusPart } from '../../../web/realtime/status.js';
import { fakeIo, recordingLog } from './fake-io.js';

const TOKEN = 'session-token-8c2d';
const SITES = [{ id: 1 }, { id: 2 }];

function msg(n) {
  return { id: n, role: 'visitor', content: `m${n}` };
}

function makeApp({ sites = SITES, siteId = 1, online = true, extra = {}, api = {} } = {}) {
  const fake = fakeIo();
  const log = recordingLog();
  const order = [];
  const frames = [];
  const rest = {
    heartbeatMulti: vi.fn(async (ids) => {
      order.push(`rest-heartbeat ${JSON.stringify(ids)}`);
      return { success: true };
    }),
    getOperatorStatus: vi.fn(async () => {
      order.push('status');
      return { success: true, my_online: online };
    }),
    getMessages: vi.fn(async () => ({ success: true, messages: [] })),
    setStatus: vi.fn(async () => ({ success: true })),
    ...api,
  };
  const core = {
    apiUrl: 'http://svc.test',
    token: TOKEN,
    sites,
    siteId,
    _api: rest,
    chats: [],
    selectedId: null,
    messages: [],
    loadChats: vi.fn(async () => {
      order.push('loadChats');
    }),
    _handleEvent: vi.fn(async () => {}),
    ...extra,
  };
  const createSocket = (apiUrl, token, siteIds) => {
    order.push('socket');
    return new OperatorSocket(apiUrl, token, siteIds, { io: fake.io, log });
  };
  // The host's events and the API client's time-outs, as the session follows them.
  const host = { listeners: {}, timeout: null };
  const abortRequests = vi.fn();
  const app = compose(
    core,
    sessionPart({
      createSocket,
      log,
      scheduleFrame: (fn) => frames.push(fn),
      abortRequests,
      onRequestTimeout: (fn) => {
        host.timeout = fn;
      },
      listenHost: async (name, fn) => {
        host.listeners[name] = fn;
      },
    }),
    statusPart({ updateTrayBadge: vi.fn(async () => {}), t: (k) => k }),
  );
  // The frames asked for by the event queue; `nextFrame()` runs those waiting.
  const nextFrame = () => frames.splice(0).forEach((fn) => fn());
  return { app, fake, log, rest, order, nextFrame, host, abortRequests };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('fields', () => {
  it('start disconnected, without socket or timers', () => {
    const part = sessionPart();
    expect([part.connected, part._ws, part._heartbeatTimer, part._pollFallback]).toEqual([false, null, null, null]);
  });
});

describe('session start', () => {
  it('loads the chats, reads the status, sends a REST heartbeat, opens the socket, starts the heartbeat', async () => {
    const { app, fake, rest, order } = makeApp();
    await app._startChat();
    expect(order).toEqual(['loadChats', 'status', 'rest-heartbeat [1,2]', 'socket', 'rest-heartbeat [1,2]']);
    expect(rest.getOperatorStatus).toHaveBeenCalledWith(1);
    expect(fake.sockets).toHaveLength(1);
    expect(fake.last.url).toBe('http://svc.test/operator');
    expect(fake.last.options.auth).toEqual({ token: TOKEN, siteIds: [1, 2] });
    expect(app._ws.socket).toBe(fake.last);
    expect(app.connected).toBe(false);
  });

  it('online: two REST heartbeats (with their own short time-out) before the socket connects, then one of each form every 30 s', async () => {
    const { app, fake, rest } = makeApp();
    await app._startChat();
    const beat = [[1, 2], { timeoutMs: HEARTBEAT_TIMEOUT_MS }];
    expect(rest.heartbeatMulti.mock.calls).toEqual([beat, beat]);
    expect(fake.last.heartbeats()).toHaveLength(0);
    fake.last.serverConnect();
    expect(app.connected).toBe(true);
    // Events keep the socket busy: the link check sends nothing of its own.
    const busy = setInterval(() => fake.last.io.fire('packet', {}), 1000);
    await vi.advanceTimersByTimeAsync(HEARTBEAT_INTERVAL_MS - 1);
    expect(rest.heartbeatMulti).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.last.heartbeats()).toHaveLength(1);
    expect(rest.heartbeatMulti).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(HEARTBEAT_INTERVAL_MS);
    expect(fake.last.heartbeats()).toHaveLength(2);
    expect(rest.heartbeatMulti).toHaveBeenCalledTimes(4);
    clearInterval(busy);
    expect(HEARTBEAT_INTERVAL_MS).toBe(30000);
    expect(HEARTBEAT_TIMEOUT_MS).toBeLessThanOrEqual(5000);
  });

  it('offline: no heartbeat of either form while the timer runs; going online sends at the next tick', async () => {
    const { app, fake, rest } = makeApp({ online: false });
    await app._startChat();
    fake.last.serverConnect();
    // The service's pings keep the socket alive.
    setInterval(() => fake.last.io.fire('ping'), 25000);
    expect(app.operatorOnline).toBe(false);
    expect(app._heartbeatTimer).not.toBeNull();
    await vi.advanceTimersByTimeAsync(2 * HEARTBEAT_INTERVAL_MS);
    expect(rest.heartbeatMulti).not.toHaveBeenCalled();
    expect(fake.last.heartbeats()).toHaveLength(0);
    await app.toggleOperatorOnline(true);
    expect(app.operatorOnline).toBe(true);
    expect(rest.heartbeatMulti).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(HEARTBEAT_INTERVAL_MS);
    expect(rest.heartbeatMulti).toHaveBeenCalledTimes(1);
    // The tick's heartbeat; online again, the link check also asks the silent socket for replies.
    expect(fake.last.heartbeats().filter((h) => h.args.length === 0)).toHaveLength(1);
    expect(fake.last.heartbeats().filter((h) => typeof h.args[0] === 'function').length).toBeGreaterThan(0);
  });

  it('an account without sites subscribes and heartbeats with the current site alone', async () => {
    const { app, fake, rest } = makeApp({ sites: [], siteId: 7 });
    await app._startChat();
    expect(fake.last.options.auth.siteIds).toEqual([7]);
    expect(rest.heartbeatMulti.mock.calls.map(([ids]) => ids)).toEqual([[7], [7]]);
  });

  it('a failing chat-list load or heartbeat does not stop the start', async () => {
    const { app, fake } = makeApp({
      extra: { loadChats: vi.fn(async () => Promise.reject(new Error('down'))) },
      api: { heartbeatMulti: vi.fn(async () => Promise.reject(new Error('down'))) },
    });
    await expect(app._startChat()).resolves.toBeUndefined();
    expect(fake.sockets).toHaveLength(1);
    expect(app._heartbeatTimer).not.toBeNull();
  });

  it('works without the other parts: no chat list, no event handling', async () => {
    const fake = fakeIo();
    const log = recordingLog();
    const app = compose(
      { apiUrl: 'http://a', token: TOKEN, sites: [], siteId: 1, _api: null, operatorOnline: true },
      sessionPart({ createSocket: (u, t, s) => new OperatorSocket(u, t, s, { io: fake.io, log }), log }),
    );
    await app._startChat();
    fake.last.serverConnect();
    expect(() => fake.last.push({ type: 'chat_accepted' })).not.toThrow();
    fake.last.serverDisconnect();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    app._stopChat();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('starting twice in a row leaves one socket and one heartbeat timer', async () => {
    const { app, fake } = makeApp();
    await app._startChat();
    fake.last.serverConnect();
    await app._startChat();
    fake.last.serverConnect();
    expect(fake.sockets).toHaveLength(2);
    expect(fake.sockets[0].connected).toBe(false);
    expect(app._ws.socket).toBe(fake.sockets[1]);
    expect(app._pollFallback).toBeNull();
    // The heartbeat and the link check.
    expect(vi.getTimerCount()).toBe(2);
  });

  it('a stop while the start waits for the service leaves nothing running', async () => {
    let release;
    const { app, fake } = makeApp({
      extra: {
        loadChats: vi.fn(
          () =>
            new Promise((resolve) => {
              release = resolve;
            }),
        ),
      },
    });
    const start = app._startChat();
    app._stopChat();
    release();
    await start;
    expect(fake.sockets).toHaveLength(0);
    expect(app._ws).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('connection states', () => {
  async function started(options) {
    const ctx = makeApp(options);
    await ctx.app._startChat();
    ctx.app.loadChats.mockClear();
    return ctx;
  }

  it.each([
    { name: 'disconnect', down: (s) => s.serverDisconnect('transport close') },
    { name: 'connect_error', down: (s) => s.connectError('xhr poll error') },
  ])('$name: down, one 5 s poll however many reports follow; "connect" stops it', async ({ down }) => {
    const { app, fake } = await started();
    fake.last.serverConnect();
    await vi.advanceTimersByTimeAsync(0);
    app.loadChats.mockClear();
    down(fake.last);
    down(fake.last);
    fake.last.connectError('again');
    expect(app.connected).toBe(false);
    expect(app._pollFallback).not.toBeNull();
    // heartbeat + link check + poll
    expect(vi.getTimerCount()).toBe(3);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(app.loadChats).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(app.loadChats).toHaveBeenCalledTimes(2);
    fake.last.serverConnect();
    expect(app.connected).toBe(true);
    expect(app._pollFallback).toBeNull();
    // The connect re-syncs once; then no more polling.
    await vi.advanceTimersByTimeAsync(3 * POLL_INTERVAL_MS);
    expect(app.loadChats).toHaveBeenCalledTimes(3);
    expect(POLL_INTERVAL_MS).toBe(5000);
  });

  it('the poll tops up the open chat and reloads the list; without a chat open only the list', async () => {
    const { app, fake, rest } = await started();
    fake.last.serverDisconnect();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(rest.getMessages).not.toHaveBeenCalled();
    app.selectedId = 42;
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(rest.getMessages.mock.calls).toEqual([[42]]);
    expect(app.loadChats).toHaveBeenCalledTimes(2);
  });

  it("the manager's reconnect: connected, the poll stops; its \"connect\" re-syncs the list once", async () => {
    const { app, fake } = await started();
    fake.last.serverConnect();
    await vi.advanceTimersByTimeAsync(0);
    app.loadChats.mockClear();
    fake.last.serverDisconnect();
    expect(app._pollFallback).not.toBeNull();
    fake.last.io.fire('reconnect', 2);
    expect(app.connected).toBe(true);
    expect(app._pollFallback).toBeNull();
    // The library then reports "connect" again: that re-sync is the one reload.
    fake.last.serverConnect();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(app.loadChats).toHaveBeenCalledTimes(1);
    expect(app._gap).toBeNull();
  });

  it('pushed events go to _handleEvent in order: a lone one at once, those after it at the next frame', async () => {
    const { app, fake, nextFrame } = await started();
    fake.last.serverConnect();
    fake.last.push({ type: 'visitor_message', conversation_id: 1 });
    fake.last.push({ type: 'chat_closed', conversation_id: 1 });
    fake.last.push({ type: 'chat_accepted', conversation_id: 2 });
    expect(app._handleEvent.mock.calls).toEqual([[{ type: 'visitor_message', conversation_id: 1 }]]);
    nextFrame();
    expect(app._handleEvent.mock.calls).toEqual([
      [{ type: 'visitor_message', conversation_id: 1 }],
      [{ type: 'chat_closed', conversation_id: 1 }],
      [{ type: 'chat_accepted', conversation_id: 2 }],
    ]);
    // A frame without events ends the gathering: the next lone event is handled at once.
    nextFrame();
    fake.last.push({ type: 'chat_closed', conversation_id: 2 });
    expect(app._handleEvent).toHaveBeenCalledTimes(4);
  });

  it('events still waiting for a frame are dropped when the session ends or the socket is replaced', async () => {
    const { app, fake, nextFrame } = await started();
    fake.last.serverConnect();
    fake.last.push({ type: 'visitor_message', conversation_id: 1 });
    fake.last.push({ type: 'chat_closed', conversation_id: 1 });
    app._startWS();
    fake.last.serverConnect();
    nextFrame();
    expect(app._handleEvent).toHaveBeenCalledTimes(1);
    fake.last.push({ type: 'visitor_message', conversation_id: 3 });
    fake.last.push({ type: 'chat_closed', conversation_id: 3 });
    app._stopChat();
    nextFrame();
    expect(app._handleEvent.mock.calls.map(([e]) => e.conversation_id)).toEqual([1, 3]);
  });

  it('replacing a connected socket passes through down; the old socket is no longer heard', async () => {
    const { app, fake } = await started();
    const first = fake.last;
    first.serverConnect();
    app._startWS();
    expect(app.connected).toBe(false);
    expect(app._pollFallback).not.toBeNull();
    const second = fake.last;
    second.serverConnect();
    expect(app._pollFallback).toBeNull();
    // A late report of the replaced socket changes nothing.
    first.fire('disconnect', 'late');
    first.fire('event', { type: 'chat_accepted' });
    expect(app.connected).toBe(true);
    expect(app._pollFallback).toBeNull();
    expect(app._handleEvent).not.toHaveBeenCalled();
  });

  it('sign-out while the socket is down leaves no poll, no socket, connected false', async () => {
    const { app, fake } = await started({ extra: { kbCrawlTimer: null, kbCrawling: false, kbCrawlStatus: '' } });
    fake.last.serverConnect();
    fake.last.serverDisconnect();
    app.kbCrawlTimer = setInterval(() => {}, 5000);
    app.kbCrawling = true;
    app.kbCrawlStatus = 'Pages found: 3';
    app._stopChat();
    expect(app.connected).toBe(false);
    expect(app._ws).toBeNull();
    expect(app._pollFallback).toBeNull();
    expect(app._heartbeatTimer).toBeNull();
    expect([app.kbCrawlTimer, app.kbCrawling, app.kbCrawlStatus]).toEqual([null, false, '']);
    expect(vi.getTimerCount()).toBe(0);
    // Status and counter stay.
    expect(app.operatorOnline).toBe(true);
  });

  it('stopping a connected session: its disconnect reaction runs, and nothing is left running', async () => {
    const { app, fake } = await started();
    const socket = fake.last;
    socket.serverConnect();
    app._stopChat();
    expect(socket.connected).toBe(false);
    expect(app.connected).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    expect(() => app._stopChat()).not.toThrow();
  });

  it('inside a reactive store the reactions still recognise the current socket', async () => {
    const { app, fake } = makeApp();
    const store = Alpine.reactive(app);
    await store._startChat();
    expect(store._ws).toBeInstanceOf(OperatorSocket);
    fake.last.serverConnect();
    expect(store.connected).toBe(true);
    fake.last.serverDisconnect();
    expect(store.connected).toBe(false);
    expect(store._pollFallback).not.toBeNull();
    store._stopChat();
  });
});

describe('_softRefreshMessages', () => {
  function withPane(count, reply, extra = {}) {
    const pane = Array.from({ length: count }, (_, i) => msg(i + 1));
    const ctx = makeApp({
      extra: { selectedId: 5, messages: pane, scrollToBottom: vi.fn(), ...extra },
      api: { getMessages: vi.fn(async () => reply) },
    });
    return { ...ctx, pane };
  }

  it('12 from the service for a pane of 10: the 2 missing ones are added by id; entries keep their identity', async () => {
    const list = Array.from({ length: 12 }, (_, i) => msg(i + 1));
    list[0] = { id: 1, role: 'visitor', content: 'changed at the service' };
    const { app, pane, rest } = withPane(10, { success: true, messages: list });
    const firstBefore = pane[0];
    const added = await app._softRefreshMessages(5);
    expect(rest.getMessages).toHaveBeenCalledWith(5);
    expect(app.messages).toBe(pane);
    expect(pane.map((m) => m.id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    expect(added.map((m) => m.id)).toEqual([11, 12]);
    // Same entry, with the service's fields.
    expect(pane[0]).toBe(firstBefore);
    expect(pane[0].content).toBe('changed at the service');
    expect(app.scrollToBottom).toHaveBeenCalledTimes(1);
  });

  it('console-only lines and pending sends do not hide service messages (the length of the pane is no measure)', async () => {
    const pane = [
      msg(1),
      { role: 'system', content: 'Visitor left the site', _consoleOnly: true },
      { role: 'system', content: 'Visitor left the site', _consoleOnly: true },
      { role: 'operator', content: 'still sending' },
    ];
    const list = [msg(1), msg(2), msg(3), msg(4)];
    const { app } = withPane(0, { success: true, messages: list }, { messages: pane });
    const added = await app._softRefreshMessages(5);
    expect(added.map((m) => m.id)).toEqual([2, 3, 4]);
    expect(app.messages.map((m) => m.id ?? m.content)).toEqual([
      1,
      2,
      3,
      4,
      'Visitor left the site',
      'Visitor left the site',
      'still sending',
    ]);
  });

  it('normalises the loaded list as every message load does', async () => {
    const raw = Array.from({ length: 3 }, (_, i) => ({ id: i + 1, role: 'user', content: `r${i + 1}` }));
    const parse = vi.fn((list) => list.map((m) => ({ ...m, role: m.role === 'user' ? 'visitor' : m.role })));
    const { app, pane } = withPane(1, { success: true, messages: raw }, { _parseMessages: parse });
    await app._softRefreshMessages(5);
    expect(parse).toHaveBeenCalledWith(raw);
    expect(pane.slice(1)).toEqual([
      { id: 2, role: 'visitor', content: 'r2' },
      { id: 3, role: 'visitor', content: 'r3' },
    ]);
  });

  it.each([
    { name: 'the same messages', reply: { success: true, messages: Array.from({ length: 10 }, (_, i) => msg(i + 1)) } },
    { name: 'fewer than the pane', reply: { success: true, messages: [msg(1)] } },
    { name: 'success false', reply: { success: false, messages: Array.from({ length: 12 }, (_, i) => msg(i)) } },
    { name: 'no messages', reply: { success: true } },
    { name: 'no reply', reply: null },
  ])('$name: the pane stays as it was', async ({ reply }) => {
    const { app, pane } = withPane(10, reply);
    const before = [...pane];
    await app._softRefreshMessages(5);
    expect(pane).toEqual(before);
    expect(app.scrollToBottom).not.toHaveBeenCalled();
  });

  it('a failed request is swallowed and leaves the pane', async () => {
    const { app, pane } = withPane(2, null);
    app._api.getMessages = vi.fn(async () => Promise.reject(new Error('down')));
    await expect(app._softRefreshMessages(5)).resolves.toEqual([]);
    expect(pane).toHaveLength(2);
  });

  it("an answer that arrives after another chat was opened leaves the new chat's pane alone", async () => {
    let answer;
    const { app } = withPane(1, null);
    app._api.getMessages = vi.fn(
      () =>
        new Promise((resolve) => {
          answer = resolve;
        }),
    );
    const refresh = app._softRefreshMessages(5);
    // The operator opens chat 6 meanwhile; its pane holds one entry.
    app.selectedId = 6;
    const otherPane = [{ id: 600, role: 'visitor', content: 'other chat' }];
    app.messages = otherPane;
    answer({ success: true, messages: [msg(1), msg(2), msg(3)] });
    await refresh;
    expect(app.messages).toBe(otherPane);
    expect(otherPane).toEqual([{ id: 600, role: 'visitor', content: 'other chat' }]);
    expect(app.scrollToBottom).not.toHaveBeenCalled();
  });
});

describe('re-sync after a gap', () => {
  const at = (second) => `2025-03-01T10:00:${String(second).padStart(2, '0')}.000Z`;
  const visitor = (id, content, second) => ({ id, role: 'visitor', content, created_at: at(second) });

  // Chats 5 (open) and 6 and 7 (others, 7 routed to another operator); `service` holds what
  // the service has: the list's last message times and every chat's messages.
  function gapApp() {
    const service = {
      chats: [
        { id: 5, mode: 'operator', operator_id: 1, last_message_at: at(1) },
        { id: 6, mode: 'operator', operator_id: 1, last_message_at: at(1) },
        { id: 7, mode: 'operator', operator_id: 99, last_message_at: at(1) },
      ],
      messages: { 5: [visitor(1, 'open 1', 1)], 6: [visitor(2, 'other 1', 1)], 7: [visitor(3, 'routed 1', 1)] },
    };
    const write = (chatId, id, content, second) => {
      service.messages[chatId].push(visitor(id, content, second));
      service.chats.find((c) => c.id === chatId).last_message_at = at(second);
    };
    const signals = [];
    const ctx = makeApp({
      extra: {
        profileData: { id: 1 },
        selectedId: 5,
        messages: [visitor(1, 'open 1', 1)],
        scrollToBottom: vi.fn(),
        _signalGap: (signal) => signals.push(signal.id),
      },
      api: {
        getMessages: vi.fn(async (id) => ({ success: true, messages: structuredClone(service.messages[id]) })),
      },
    });
    ctx.app.loadChats = vi.fn(async () => {
      ctx.app.chats = structuredClone(service.chats);
    });
    return { ...ctx, service, write, signals };
  }

  async function connected(ctx) {
    ctx.app.chats = structuredClone(ctx.service.chats);
    await ctx.app._startChat();
    ctx.fake.last.serverConnect();
    await vi.advanceTimersByTimeAsync(0);
  }

  it('three gaps in a row: every message shown once, unread counted once, one signal per gap', async () => {
    const ctx = gapApp();
    await connected(ctx);
    let next = 10;
    for (let gap = 1; gap <= 3; gap += 1) {
      ctx.fake.last.serverDisconnect('transport close');
      ctx.write(5, (next += 1), `open gap ${gap}`, 10 * gap);
      ctx.write(6, (next += 1), `other gap ${gap} a`, 10 * gap + 1);
      ctx.write(6, (next += 1), `other gap ${gap} b`, 10 * gap + 2);
      ctx.write(7, (next += 1), `routed gap ${gap}`, 10 * gap + 3);
      ctx.fake.last.serverConnect();
      await vi.advanceTimersByTimeAsync(0);
      expect(ctx.app._gap).toBeNull();
    }
    expect(ctx.app.messages.map((m) => m.content)).toEqual(['open 1', 'open gap 1', 'open gap 2', 'open gap 3']);
    // Chat 6: two a gap; chat 7 (routed elsewhere) still counts, as a pushed message would.
    expect(ctx.app._unreadCount).toBe(9);
    expect(ctx.signals).toEqual([5, 5, 5]);
  });

  it('poll ticks during a long gap count each message once; the reconnect adds nothing more', async () => {
    const ctx = gapApp();
    await connected(ctx);
    ctx.fake.last.serverDisconnect('io server disconnect');
    ctx.write(6, 20, 'first', 20);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(ctx.app._unreadCount).toBe(1);
    ctx.write(6, 21, 'second', 21);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(ctx.app._unreadCount).toBe(2);
    ctx.fake.last.serverConnect();
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.app._unreadCount).toBe(2);
    // One sound for the whole gap.
    expect(ctx.signals).toEqual([6]);
  });

  it('a message pushed after the reconnect, before the re-sync lands, is counted once', async () => {
    const ctx = gapApp();
    await connected(ctx);
    ctx.fake.last.serverDisconnect('transport close');
    ctx.write(6, 20, 'in the gap', 20);
    // The push reaction notes the message and counts it (as the events part does).
    ctx.write(6, 21, 'pushed', 21);
    ctx.app._gap.pushed.push({ conversationId: 6, id: 21, content: 'pushed' });
    ctx.app._bumpUnread();
    ctx.fake.last.serverConnect();
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.app._unreadCount).toBe(2);
  });

  it('a chat that came up during the gap waiting for this operator counts as one chat request', async () => {
    const ctx = gapApp();
    await connected(ctx);
    ctx.fake.last.serverDisconnect('transport close');
    ctx.service.chats.push({ id: 8, mode: 'pending_operator', routed_to: null, last_message_at: at(30) });
    ctx.service.chats.push({ id: 9, mode: 'pending_operator', routed_to: 99, last_message_at: at(30) });
    ctx.service.messages[8] = [visitor(30, 'help', 30)];
    ctx.fake.last.serverConnect();
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.app._unreadCount).toBe(1);
    expect(ctx.app._recentTransfers).toHaveProperty('tr:8');
    expect(ctx.signals).toEqual([8]);
  });
});

describe('a refused token', () => {
  it('ends the session visibly: stopped, a translated message, sign-out (which drops the stored session)', async () => {
    const toasts = [];
    const logout = vi.fn(async () => {});
    const { app, fake } = makeApp({ extra: { showToast: (text, kind) => toasts.push([text, kind]), logout } });
    await app._startChat();
    fake.last.serverConnect();
    fake.last.serverDisconnect('transport close');
    fake.last.refuse('unauthorized', { error_code: 'unauthorized' });
    await vi.advanceTimersByTimeAsync(0);
    expect(app._ws).toBeNull();
    expect(app._pollFallback).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
    expect(toasts).toEqual([['auth.session_ended', 'error']]);
    expect(logout).toHaveBeenCalledTimes(1);
    // A second report after the end changes nothing.
    app._onSessionRefused();
    expect(logout).toHaveBeenCalledTimes(1);
  });

  it('a service that cannot be reached keeps the session and its stored credentials', async () => {
    const logout = vi.fn(async () => {});
    const { app, fake } = makeApp({ extra: { showToast: vi.fn(), logout } });
    await app._startChat();
    fake.last.connectError('xhr poll error');
    fake.last.connectError('websocket error');
    await vi.advanceTimersByTimeAsync(3 * POLL_INTERVAL_MS);
    expect(logout).not.toHaveBeenCalled();
    expect(app._pollFallback).not.toBeNull();
    app._stopChat();
  });
});

describe('a dead link', () => {
  // A connected session whose socket has been quiet since the start.
  async function connected(options) {
    const ctx = makeApp(options);
    await ctx.app._startChat();
    ctx.fake.last.serverConnect();
    await vi.advanceTimersByTimeAsync(0);
    ctx.app.loadChats.mockClear();
    return ctx;
  }

  it('a silent socket whose heartbeat gets no reply is replaced at once; the new one re-syncs', async () => {
    const { app, fake, abortRequests, log } = await connected();
    const dead = fake.last;
    dead.answering = false;
    await vi.advanceTimersByTimeAsync(LINK_CHECK_MS);
    const probe = dead.heartbeats().at(-1);
    expect(typeof probe.args[0]).toBe('function');
    expect(fake.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(LINK_REPLY_MS);
    // Given up: the requests waiting on it too; a new socket is connecting.
    expect(fake.sockets).toHaveLength(2);
    expect(app.connected).toBe(false);
    expect(abortRequests).toHaveBeenCalledTimes(1);
    expect(dead.connected).toBe(false);
    expect(app._pollFallback).not.toBeNull();
    expect(log.text()).toContain('[WS] Link lost: heartbeat not answered');
    // The socket dot says so.
    expect(app.linkReconnecting).toBe(true);
    fake.last.serverConnect();
    await vi.advanceTimersByTimeAsync(0);
    expect(app.connected).toBe(true);
    expect(app.linkReconnecting).toBe(false);
    expect(app.loadChats).toHaveBeenCalledTimes(1);
    expect(app._pollFallback).toBeNull();
  });

  it.each([
    ['the reply comes', (s) => s, 1],
    ['another packet comes while the reply is late', (s) => {
      s.answering = false;
      setTimeout(() => s.io.fire('packet', {}), LINK_CHECK_MS + 1000);
      return s;
    }, 1],
  ])('no sign when %s', async (_label, arrange, sockets) => {
    const { fake } = await connected();
    arrange(fake.last);
    await vi.advanceTimersByTimeAsync(LINK_CHECK_MS + LINK_REPLY_MS + 10);
    expect(fake.sockets).toHaveLength(sockets);
  });

  it('an offline operator sends no heartbeat; a socket silent past the ping interval is given up', async () => {
    const { fake } = await connected({ online: false });
    await vi.advanceTimersByTimeAsync(25000);
    expect(fake.last.heartbeats()).toEqual([]);
    expect(fake.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(LINK_REPLY_MS + 1000);
    expect(fake.sockets).toHaveLength(2);
    expect(fake.sockets[0].connected).toBe(false);
  });

  it.each([
    ['a request time-out', (host) => host.timeout('http://svc.test/api/v1/operator/heartbeat')],
    ['the host: resumed from sleep', (host) => host.listeners[SYSTEM_RESUMED_EVENT](null)],
    ['the host: the network changed', (host) => host.listeners[NETWORK_CHANGED_EVENT]({ available: true })],
  ])('%s replaces a connected socket at once', async (_label, sign) => {
    const { app, fake, host, abortRequests } = await connected();
    await vi.advanceTimersByTimeAsync(0);
    sign(host);
    expect(fake.sockets).toHaveLength(2);
    expect(app.connected).toBe(false);
    expect(abortRequests).toHaveBeenCalledTimes(1);
  });

  it('while down after a sign: a new attempt every few seconds; the host\'s word starts one at once', async () => {
    const { fake, host } = await connected();
    host.timeout('x');
    expect(fake.sockets).toHaveLength(2);
    // A second time-out while down changes nothing.
    host.timeout('x');
    expect(fake.sockets).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(RECONNECT_ATTEMPT_MS + LINK_CHECK_MS);
    expect(fake.sockets.length).toBeGreaterThanOrEqual(3);
    const before = fake.sockets.length;
    host.listeners[NETWORK_CHANGED_EVENT]({ available: true });
    expect(fake.sockets).toHaveLength(before + 1);
    expect(fake.sockets.slice(0, -1).every((s) => s.connected === false)).toBe(true);
  });

  it('after a dead link, a re-sync that hangs gives its requests up and runs once more', async () => {
    const { app, fake, host, abortRequests } = await connected();
    let calls = 0;
    app.loadChats.mockImplementation(() => {
      calls += 1;
      // The first load hangs on a connection that died with the link, until it is given up.
      return calls === 1 ? new Promise((resolve) => abortRequests.mockImplementationOnce(resolve)) : Promise.resolve();
    });
    host.timeout('x');
    abortRequests.mockClear();
    fake.last.serverConnect();
    await vi.advanceTimersByTimeAsync(RESYNC_DEADLINE_MS - 1);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(abortRequests).toHaveBeenCalledTimes(1);
    expect(calls).toBe(2);
    expect(app._gap).toBeNull();
  });

  it('the session stopped: no sign changes anything', async () => {
    const { app, fake, host } = await connected();
    app._stopChat();
    host.timeout('x');
    host.listeners[SYSTEM_RESUMED_EVENT](null);
    expect(fake.sockets).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});
