// A stand-in for the socket.io client factory io(url, options), with the behaviour the
// operator socket relies on: a socket emitter with `connected` and `id`, a connection
// manager emitter under `socket.io`, "heartbeat" emits recorded, and disconnect() that
// reports "disconnect" inside the call when the socket was connected.
//
//   const fake = fakeIo();
//   new OperatorSocket(url, token, ids, { io: fake.io, log })
//   fake.sockets        -> every socket created, in order ({url, options, emitted, ...})
//   fake.last.serverConnect() / serverDisconnect(reason) / connectError(message, data)
//   fake.last.refuse(message, data) / managerReconnect(attempts) / push(payload)
//
// `active` is what the library's getter says: whether it will reconnect by itself. It turns
// false when the service ends the connection ("io server disconnect"), refuses it, or the
// client disconnects; `connect()` (counted in `connectCalls`) makes it active again.

class Emitter {
  constructor() {
    this.handlers = new Map();
  }

  on(name, fn) {
    if (!this.handlers.has(name)) this.handlers.set(name, []);
    this.handlers.get(name).push(fn);
    return this;
  }

  off(name, fn) {
    const list = this.handlers.get(name) || [];
    const at = list.indexOf(fn);
    if (at >= 0) list.splice(at, 1);
    return this;
  }

  fire(name, ...args) {
    for (const fn of [...(this.handlers.get(name) || [])]) fn(...args);
  }

  count(name) {
    return (this.handlers.get(name) || []).length;
  }
}

class FakeSocket extends Emitter {
  constructor(url, options, index) {
    super();
    this.url = url;
    this.options = options;
    this.id = `sock-${index}`;
    this.connected = false;
    this.emitted = [];
    this.disconnectCalls = 0;
    this.connectCalls = 0;
    this.active = true;
    // Whether heartbeats get their acknowledgement (false: a dead link, nothing comes back).
    this.answering = true;
    this.io = new Emitter();
  }

  connect() {
    this.connectCalls += 1;
    this.active = true;
    return this;
  }

  emit(name, ...args) {
    this.emitted.push({ name, args });
    // The service acknowledges a heartbeat that asks for it, unless the link is dead.
    const ack = args.at(-1);
    if (name === 'heartbeat' && typeof ack === 'function' && this.answering) Promise.resolve().then(() => ack({ success: true }));
    return this;
  }

  disconnect() {
    this.disconnectCalls += 1;
    this.active = false;
    if (this.connected) {
      this.connected = false;
      this.fire('disconnect', 'io client disconnect');
    }
    return this;
  }

  // --- driven by the test, as the library would report it

  serverConnect() {
    this.connected = true;
    this.fire('connect');
  }

  serverDisconnect(reason = 'transport close') {
    this.connected = false;
    if (reason === 'io server disconnect') this.active = false;
    this.fire('disconnect', reason);
  }

  // The service refuses the namespace connection: the library does not retry.
  refuse(message = 'unauthorized', data = { error_code: 'unauthorized' }) {
    this.active = false;
    this.connectError(message, data);
  }

  connectError(message = 'xhr poll error', data = undefined) {
    const err = new Error(message);
    if (data !== undefined) err.data = data;
    this.connected = false;
    this.fire('connect_error', err);
  }

  // A successful automatic reconnection: the manager's "reconnect", then the socket's "connect".
  managerReconnect(attempts = 1) {
    this.io.fire('reconnect', attempts);
    this.serverConnect();
  }

  push(payload) {
    this.fire('event', payload);
  }

  heartbeats() {
    return this.emitted.filter((e) => e.name === 'heartbeat');
  }
}

export function fakeIo() {
  const sockets = [];
  const io = (url, options) => {
    const socket = new FakeSocket(url, options, sockets.length + 1);
    sockets.push(socket);
    return socket;
  };
  return {
    io,
    sockets,
    get last() {
      return sockets[sockets.length - 1];
    },
  };
}

/** A console stand-in that records every line with its level. */
export function recordingLog() {
  const lines = [];
  const at = (level) => (...args) => lines.push({ level, args });
  return {
    lines,
    log: at('log'),
    info: at('info'),
    warn: at('warn'),
    error: at('error'),
    debug: at('debug'),
    text() {
      return lines.map((l) => l.args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' ')).join('\n');
    },
  };
}
