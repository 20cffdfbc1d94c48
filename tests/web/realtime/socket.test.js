// @vitest-environment node
//
// The operator socket: its settings, the library events it turns into callbacks and
// console lines, the heartbeat, disconnecting; with a stand-in of the socket.io client,
// and once against a real socket.io server on loopback.

import { createServer } from 'node:http';
import { Server } from 'socket.io';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  NAMESPACE,
  OperatorSocket,
  RECONNECT_DELAY_MAX_MS,
  RECONNECT_DELAY_MS,
  RETRY_DELAY_MAX_MS,
  RETRY_DELAY_MS,
  SOCKET_PATH,
  retryDelay,
} from '../../../web/realtime/socket.js';
import { fakeIo, recordingLog } from './fake-io.js';

const TOKEN = 'tok-secret-5f1e9a';

function makeSocket({ apiUrl = 'http://svc.test', siteIds = [1, 2], random = () => 0.5, clock = { now: 0 } } = {}) {
  const fake = fakeIo();
  const log = recordingLog();
  const timers = [];
  const env = {
    io: fake.io,
    log,
    random,
    now: () => clock.now,
    setTimeout: (fn, ms) => timers.push({ fn, ms }) - 1,
    clearTimeout: (i) => {
      if (timers[i]) timers[i].cancelled = true;
    },
  };
  const ws = new OperatorSocket(apiUrl, TOKEN, siteIds, env);
  const cbs = { connect: vi.fn(), disconnect: vi.fn(), event: vi.fn(), reconnect: vi.fn(), refused: vi.fn() };
  ws.onConnect(cbs.connect);
  ws.onDisconnect(cbs.disconnect);
  ws.onEvent(cbs.event);
  ws.onReconnect(cbs.reconnect);
  ws.onRefused(cbs.refused);
  // The retries scheduled and not cancelled, and running the next one.
  const live = () => timers.filter((t) => !t.cancelled && !t.ran);
  const runNext = () => {
    const next = live()[0];
    next.ran = true;
    next.fn();
  };
  return { ws, fake, log, cbs, timers, live, runNext };
}

describe('construction', () => {
  it('keeps the base URL without trailing slashes, the token and the site list, and connects nothing', () => {
    const fake = fakeIo();
    const ws = new OperatorSocket('http://svc.test/base///', TOKEN, [3, 4], { io: fake.io });
    expect(ws.apiUrl).toBe('http://svc.test/base');
    expect(ws.token).toBe(TOKEN);
    expect(ws.siteIds).toEqual([3, 4]);
    expect(ws.socket).toBeNull();
    expect(ws.isConnected).toBe(false);
    expect([ws.onConnectCb, ws.onDisconnectCb, ws.onEventCb, ws.onReconnectCb]).toEqual([null, null, null, null]);
    expect(fake.sockets).toHaveLength(0);
  });

  it('wraps a single site id in a one-element list and takes a list unchanged', () => {
    const list = [5];
    expect(new OperatorSocket('http://a', TOKEN, 7).siteIds).toEqual([7]);
    expect(new OperatorSocket('http://a', TOKEN, list).siteIds).toBe(list);
  });

  it('is not extensible, so a reactive store keeps the instance itself', () => {
    expect(Object.isExtensible(new OperatorSocket('http://a', TOKEN, [1]))).toBe(false);
  });
});

describe('connect()', () => {
  it('creates the socket on the namespace with the wire settings', () => {
    const { ws, fake } = makeSocket({ apiUrl: 'http://svc.test/' });
    ws.connect();
    expect(fake.sockets).toHaveLength(1);
    expect(fake.last.url).toBe(`http://svc.test${NAMESPACE}`);
    expect(fake.last.options).toEqual({
      path: SOCKET_PATH,
      auth: { token: TOKEN, siteIds: [1, 2] },
      transports: ['websocket', 'polling'],
      tryAllTransports: true,
      reconnection: true,
      reconnectionAttempts: Infinity,
      reconnectionDelay: RECONNECT_DELAY_MS,
      reconnectionDelayMax: RECONNECT_DELAY_MAX_MS,
    });
    expect([SOCKET_PATH, RECONNECT_DELAY_MS, RECONNECT_DELAY_MAX_MS]).toEqual(['/ws/', 2000, 10000]);
    expect(ws.socket).toBe(fake.last);
  });

  it('writes the address and the sites to the console, never the token', () => {
    const { ws, log } = makeSocket();
    ws.connect();
    expect(log.lines[0]).toEqual({ level: 'log', args: ['[WS] Connecting to:', 'http://svc.test/operator', 'siteIds:', [1, 2]] });
    expect(log.text()).not.toContain(TOKEN);
  });

  // library report -> console line and callback
  const table = [
    {
      name: 'connect',
      drive: (s) => s.serverConnect(),
      line: { level: 'log', args: ['[WS] Connected! socket.id:', 'sock-1'] },
      cb: 'connect',
      args: [],
    },
    {
      name: 'disconnect',
      drive: (s) => {
        s.serverConnect();
        s.serverDisconnect('transport close');
      },
      line: { level: 'log', args: ['[WS] Disconnected:', 'transport close'] },
      cb: 'disconnect',
      args: [],
    },
    {
      name: 'connect_error',
      drive: (s) => s.connectError('xhr poll error'),
      line: { level: 'error', args: ['[WS] Connection error:', 'xhr poll error', undefined] },
      cb: 'disconnect',
      args: [],
    },
    {
      name: 'connect_error refusing the token',
      drive: (s) => s.refuse('unauthorized', { error_code: 'unauthorized' }),
      line: { level: 'error', args: ['[WS] Connection error:', 'unauthorized', { error_code: 'unauthorized' }] },
      cb: 'refused',
      args: [expect.objectContaining({ message: 'unauthorized' })],
    },
    {
      name: "the manager's reconnect",
      drive: (s) => s.io.fire('reconnect', 3),
      line: { level: 'log', args: ['[WS] Reconnected after', 3, 'attempts'] },
      cb: 'reconnect',
      args: [],
    },
    {
      name: 'event',
      drive: (s) => s.push({ type: 'chat_accepted', conversation_id: 101 }),
      line: { level: 'log', args: ['[WS] Event received:', { type: 'chat_accepted', conversation_id: 101 }] },
      cb: 'event',
      args: [{ type: 'chat_accepted', conversation_id: 101 }],
    },
  ];

  it.each(table)('$name: console line and its callback only', ({ drive, line, cb, args }) => {
    const { ws, fake, log, cbs } = makeSocket();
    ws.connect();
    drive(fake.last);
    expect(log.lines).toContainEqual(line);
    expect(cbs[cb]).toHaveBeenCalledWith(...args);
    const others = Object.keys(cbs).filter((k) => k !== cb && !(cb === 'disconnect' && k === 'connect'));
    for (const k of others) expect(cbs[k], k).not.toHaveBeenCalled();
    expect(log.text()).not.toContain(TOKEN);
  });

  it('runs without callbacks set, and a later callback replaces the earlier one', () => {
    const fake = fakeIo();
    const ws = new OperatorSocket('http://a', TOKEN, [1], { io: fake.io, log: recordingLog() });
    ws.connect();
    expect(() => {
      fake.last.serverConnect();
      fake.last.push({ type: 'x' });
      fake.last.serverDisconnect();
      fake.last.connectError();
      fake.last.io.fire('reconnect', 1);
    }).not.toThrow();
    const first = vi.fn();
    const second = vi.fn();
    ws.onEvent(first);
    ws.onEvent(second);
    fake.last.push({ type: 'y' });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith({ type: 'y' });
  });

  it('a second connect() replaces the socket instead of leaving the first one running', () => {
    const { ws, fake, cbs } = makeSocket();
    ws.connect();
    fake.last.serverConnect();
    const first = fake.last;
    ws.connect();
    expect(fake.sockets).toHaveLength(2);
    expect(first.disconnectCalls).toBe(1);
    expect(cbs.disconnect).toHaveBeenCalledTimes(1);
    expect(ws.socket).toBe(fake.sockets[1]);
  });
});

describe('retries after the service ended or refused the connection', () => {
  it('back-off: 2 s doubling up to 60 s, spread by the jitter', () => {
    expect([RETRY_DELAY_MS, RETRY_DELAY_MAX_MS]).toEqual([2000, 60000]);
    const middle = () => 0.5;
    expect([0, 1, 2, 3, 4, 5, 6, 12].map((n) => retryDelay(n, middle))).toEqual([
      2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000,
    ]);
    // The jitter spreads each delay by up to half its value, never past the cap.
    expect([retryDelay(2, () => 0), retryDelay(2, () => 0.999999)]).toEqual([4000, 12000]);
    expect(retryDelay(8, () => 0.999999)).toBe(60000);
    expect(retryDelay(8, () => 0)).toBe(30000);
  });

  it.each([
    ['the service ends the connection', (s) => s.serverDisconnect('io server disconnect')],
    ['the service refuses the namespace for another reason', (s) => s.refuse('site closed', { error_code: 'forbidden' })],
  ])('%s: the socket connects again by itself after each delay, until it is connected', (what, end) => {
    const { ws, fake, cbs, live, runNext } = makeSocket();
    ws.connect();
    const socket = fake.last;
    socket.serverConnect();
    end(socket);
    expect(cbs.disconnect).toHaveBeenCalledTimes(1);
    expect(live().map((t) => t.ms)).toEqual([2000]);
    runNext();
    expect(socket.connectCalls).toBe(1);
    // Still refused: the next delay doubles.
    socket.refuse('site closed', { error_code: 'forbidden' });
    expect(live().map((t) => t.ms)).toEqual([4000]);
    runNext();
    socket.serverConnect();
    expect(live()).toEqual([]);
    // Connected again: the next loss starts over at 2 s.
    socket.serverDisconnect('io server disconnect');
    expect(live().map((t) => t.ms)).toEqual([2000]);
    expect(cbs.refused).not.toHaveBeenCalled();
  });

  it('a loss of the transport is left to the library; a refusal of the token and a disconnect of ours retry nothing', () => {
    const { ws, fake, cbs, live } = makeSocket();
    ws.connect();
    const socket = fake.last;
    socket.serverConnect();
    socket.serverDisconnect('transport close');
    socket.connectError('xhr poll error');
    expect(live()).toEqual([]);
    socket.refuse('unauthorized', { error_code: 'unauthorized' });
    expect(live()).toEqual([]);
    expect(cbs.refused).toHaveBeenCalledTimes(1);
    socket.serverConnect();
    ws.disconnect();
    expect(live()).toEqual([]);
  });

  it('disconnect() cancels a scheduled retry', () => {
    const { ws, fake, live } = makeSocket();
    ws.connect();
    fake.last.serverDisconnect('io server disconnect');
    expect(live()).toHaveLength(1);
    ws.disconnect();
    expect(live()).toEqual([]);
  });
});

describe('heartbeat and disconnect()', () => {
  it('sends "heartbeat" without argument only while connected', () => {
    const { ws, fake } = makeSocket();
    expect(() => ws.sendHeartbeat()).not.toThrow();
    ws.connect();
    ws.sendHeartbeat();
    expect(fake.last.heartbeats()).toEqual([]);
    expect(ws.isConnected).toBe(false);
    fake.last.serverConnect();
    expect(ws.isConnected).toBe(true);
    ws.sendHeartbeat();
    expect(fake.last.heartbeats()).toEqual([{ name: 'heartbeat', args: [] }]);
    fake.last.serverDisconnect();
    ws.sendHeartbeat();
    expect(fake.last.heartbeats()).toHaveLength(1);
  });

  // Rows: what the service does after a heartbeat that asks for a reply -> the reply reported.
  it.each([
    ['acknowledges it', (socket) => socket.heartbeats().at(-1).args[0]({ success: true }), true],
    ['sends an event meanwhile', (socket) => socket.io.fire('packet', { type: 2 }), true],
    ['pings meanwhile', (socket) => socket.io.fire('ping'), true],
    ['stays silent', () => {}, false],
  ])('a heartbeat asking for a reply: the service %s -> %s', async (_label, service, answered) => {
    const clock = { now: 1000 };
    const { ws, fake, live } = makeSocket({ clock });
    ws.connect();
    fake.last.answering = false;
    fake.last.serverConnect();
    const replies = [];
    clock.now = 2000;
    expect(ws.sendHeartbeat((ok) => replies.push(ok), 3000)).toBe(true);
    expect(typeof fake.last.heartbeats()[0].args[0]).toBe('function');
    clock.now = 3000;
    service(fake.last);
    clock.now = 5000;
    for (const timer of live()) {
      timer.ran = true;
      timer.fn();
    }
    expect(replies).toEqual([answered]);
    expect(ws.silentFor()).toBe(answered ? 2000 : 4000);
  });

  it('a connected socket reports its disconnect before disconnect() returns; the socket is forgotten', () => {
    const { ws, fake, cbs } = makeSocket();
    ws.connect();
    const socket = fake.last;
    socket.serverConnect();
    let socketDuringCallback;
    cbs.disconnect.mockImplementation(() => {
      socketDuringCallback = ws.socket;
    });
    ws.disconnect();
    expect(cbs.disconnect).toHaveBeenCalledTimes(1);
    expect(socketDuringCallback).toBe(socket);
    expect(ws.socket).toBeNull();
    expect(ws.isConnected).toBe(false);
    // The manager's reconnect no longer reaches this instance.
    expect(socket.io.count('reconnect')).toBe(0);
    socket.io.fire('reconnect', 1);
    expect(cbs.reconnect).not.toHaveBeenCalled();
  });

  it('a socket that never connected disconnects without a report; without a socket nothing happens', () => {
    const { ws, fake, cbs } = makeSocket();
    ws.disconnect();
    ws.connect();
    ws.disconnect();
    expect(fake.last.disconnectCalls).toBe(1);
    expect(cbs.disconnect).not.toHaveBeenCalled();
    expect(ws.socket).toBeNull();
  });
});

describe('against a socket.io server', () => {
  let httpServer;
  let io;

  afterEach(async () => {
    if (io) await new Promise((resolve) => io.close(() => resolve()));
    io = null;
    httpServer = null;
  });

  async function startServer() {
    httpServer = createServer();
    io = new Server(httpServer, { path: '/ws/' });
    const nsp = io.of('/operator');
    const seen = { auth: [], heartbeats: [] };
    nsp.use((socket, next) => {
      seen.auth.push(socket.handshake.auth);
      if (socket.handshake.auth.token !== TOKEN) {
        const err = new Error('unauthorized');
        err.data = { error_code: 'unauthorized' };
        next(err);
        return;
      }
      next();
    });
    nsp.on('connection', (socket) => {
      socket.on('heartbeat', (...args) => seen.heartbeats.push(args));
      socket.emit('event', { type: 'chat_accepted', conversation_id: 5 });
    });
    await new Promise((resolve) => httpServer.listen(0, '127.0.0.1', resolve));
    return { url: `http://127.0.0.1:${httpServer.address().port}/`, nsp, seen };
  }

  it('authenticates, receives events, sends heartbeats, and reports a refusal of the token', async () => {
    const { url, seen } = await startServer();
    const log = recordingLog();
    const ws = new OperatorSocket(url, TOKEN, [1, 2], { log });
    const event = new Promise((resolve) => ws.onEvent(resolve));
    const connected = new Promise((resolve) => ws.onConnect(resolve));
    ws.connect();
    await connected;
    expect(await event).toEqual({ type: 'chat_accepted', conversation_id: 5 });
    expect(seen.auth).toEqual([{ token: TOKEN, siteIds: [1, 2] }]);
    ws.sendHeartbeat();
    await vi.waitFor(() => expect(seen.heartbeats).toEqual([[]]));
    const down = vi.fn();
    ws.onDisconnect(down);
    ws.disconnect();
    expect(down).toHaveBeenCalledTimes(1);

    const refused = new OperatorSocket(url, 'wrong-token', [1], { log });
    const error = new Promise((resolve) => refused.onRefused(resolve));
    refused.connect();
    await error;
    expect(refused.retryPending).toBe(false);
    expect(log.lines).toContainEqual({
      level: 'error',
      args: ['[WS] Connection error:', 'unauthorized', { error_code: 'unauthorized' }],
    });
    refused.disconnect();
    expect(log.text()).not.toContain(TOKEN);
  });
});
