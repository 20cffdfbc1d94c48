// The operator's push connection to the service: a socket.io client socket on the namespace
// "/operator" (Engine.IO path "/ws/"), authenticated with the session's bearer token and
// the list of sites to follow. The service pushes one event, "event", whose argument is a
// SocketEvent; the console sends "heartbeat" without argument.
//
// One instance per started connection. The root component's session keeps it and sets one
// callback per kind (connect, disconnect, event, reconnect, refused); a connection error
// reports through the disconnect callback.
//
// The socket tries every transport in turn (WebSocket, then long polling), so a proxy that
// blocks WebSocket upgrades still gets a connection. After a loss of the transport the
// library reconnects by itself; after the service ended the connection or refused it, the
// library gives up, so this class tries again itself: 2 s, doubling up to 60 s, with jitter.
// A refusal of the token ("unauthorized") is final: it goes to the refused callback and
// nothing is retried.
//
// Whether the link is alive: every packet and every ping the service sends counts as a sign
// of life (`silentFor`). A heartbeat sent with `sendHeartbeat(onReply)` asks the service to
// acknowledge it; `onReply(false)` follows when no acknowledgement and nothing else came
// within the given time, which is a sign of a dead link (connection open, nothing flows).
//
// The token travels only in the handshake's auth payload. It is never part of the address
// and never written to the console: the diagnostic lines name the address and the sites.

import { io as socketIoClient } from 'socket.io-client';

export const NAMESPACE = '/operator';
export const SOCKET_PATH = '/ws/';
export const RECONNECT_DELAY_MS = 2000;
export const RECONNECT_DELAY_MAX_MS = 10000;
/** Retries after the service ended or refused the connection: first delay and cap. */
export const RETRY_DELAY_MS = 2000;
export const RETRY_DELAY_MAX_MS = 60000;
/** Each retry delay is drawn within this share around its nominal value. */
export const RETRY_JITTER = 0.5;

/**
 * The delay before retry number `attempt` (0 for the first): 2 s doubling per attempt up to
 * 60 s, spread by the jitter; `random` gives a number in [0, 1).
 */
export function retryDelay(attempt, random = Math.random) {
  const nominal = Math.min(RETRY_DELAY_MAX_MS, RETRY_DELAY_MS * 2 ** Math.min(Math.max(attempt, 0), 16));
  const spread = nominal * RETRY_JITTER * (2 * random() - 1);
  return Math.round(Math.min(RETRY_DELAY_MAX_MS, Math.max(RETRY_DELAY_MS / 2, nominal + spread)));
}

/** Whether a connection error is the service refusing the token. */
export function isTokenRefusal(err) {
  if (!err) return false;
  const data = err.data && typeof err.data === 'object' ? err.data : {};
  return err.message === 'unauthorized' || data.error_code === 'unauthorized';
}

/**
 * Closes the transport of an engine whose connection is still being opened. The library
 * leaves such a transport as it is when its socket is closed or an attempt times out; a
 * WebSocket handshake left hanging that way (on a dead link) holds the browser's next
 * WebSocket to the same host back, one opening at a time, until the browser gives up on it
 * minutes later.
 */
export function closePendingTransport(engine) {
  try {
    const transport = engine && engine.transport;
    if (transport && transport.readyState === 'opening' && typeof transport.close === 'function') transport.close();
  } catch {
    // Nothing more to close.
  }
}

function trimTrailingSlashes(url) {
  return String(url ?? '').replace(/\/+$/, '');
}

export class OperatorSocket {
  /**
   * `env` (tests): `io`, a socket.io client factory io(url, options); `log`, the console.
   * A single site id is wrapped in a one-element list; a list is taken as it is.
   */
  constructor(apiUrl, token, siteIds, env = {}) {
    this.apiUrl = trimTrailingSlashes(apiUrl);
    this.token = token;
    this.siteIds = Array.isArray(siteIds) ? siteIds : [siteIds];
    this.socket = null;
    this.onConnectCb = null;
    this.onDisconnectCb = null;
    this.onEventCb = null;
    this.onReconnectCb = null;
    this.onRefusedCb = null;
    this._io = env.io || socketIoClient;
    this._log = env.log || console;
    this._random = env.random || Math.random;
    this._setTimeout = env.setTimeout || ((fn, ms) => setTimeout(fn, ms));
    this._clearTimeout = env.clearTimeout || ((id) => clearTimeout(id));
    this._onManagerReconnect = null;
    this._onManagerLife = null;
    this._onManagerAttempt = null;
    this._now = env.now || (() => Date.now());
    this._lastLife = this._now();
    this._retryTimer = null;
    this._retries = 0;
    // The instance holds a live connection and is kept by the page's reactive root
    // component: a non-extensible object is stored and handed back as it is, never wrapped.
    Object.preventExtensions(this);
  }

  /** The address the socket connects to: the service base URL and the namespace. */
  get url() {
    return `${this.apiUrl}${NAMESPACE}`;
  }

  get isConnected() {
    return this.socket !== null && this.socket.connected === true;
  }

  onConnect(cb) {
    this.onConnectCb = cb;
  }

  onDisconnect(cb) {
    this.onDisconnectCb = cb;
  }

  onEvent(cb) {
    this.onEventCb = cb;
  }

  onReconnect(cb) {
    this.onReconnectCb = cb;
  }

  /** The service refused the token: the session cannot go on with it. */
  onRefused(cb) {
    this.onRefusedCb = cb;
  }

  /** Milliseconds since the service last sent anything on this socket (or since it began). */
  silentFor() {
    return Math.max(0, this._now() - this._lastLife);
  }

  /** Whether a retry of our own is scheduled (the library has given up on the socket). */
  get retryPending() {
    return this._retryTimer !== null;
  }

  _cancelRetry() {
    if (this._retryTimer !== null) this._clearTimeout(this._retryTimer);
    this._retryTimer = null;
  }

  // Called after a disconnect or a connection error: when the library will not try again
  // itself, the next attempt is ours, after the back-off delay.
  _scheduleRetry(socket) {
    if (this.socket !== socket || socket.active || this._retryTimer !== null) return;
    const delay = retryDelay(this._retries, this._random);
    this._retries += 1;
    this._log.log('[WS] Retrying in', delay, 'ms');
    this._retryTimer = this._setTimeout(() => {
      this._retryTimer = null;
      if (this.socket === socket && !socket.connected) socket.connect();
    }, delay);
  }

  /** Creates the socket (it starts connecting at once) and registers its listeners. */
  connect() {
    // A second connect() replaces the socket instead of leaving the first one running.
    if (this.socket) this.disconnect();
    const log = this._log;
    log.log('[WS] Connecting to:', this.url, 'siteIds:', this.siteIds);
    const socket = this._io(this.url, {
      path: SOCKET_PATH,
      auth: { token: this.token, siteIds: this.siteIds },
      transports: ['websocket', 'polling'],
      tryAllTransports: true,
      reconnection: true,
      reconnectionAttempts: Infinity,
      reconnectionDelay: RECONNECT_DELAY_MS,
      reconnectionDelayMax: RECONNECT_DELAY_MAX_MS,
    });
    this.socket = socket;

    this._lastLife = this._now();
    socket.on('connect', () => {
      this._lastLife = this._now();
      log.log('[WS] Connected! socket.id:', socket.id);
      this._retries = 0;
      this._cancelRetry();
      if (this.onConnectCb) this.onConnectCb();
    });
    socket.on('disconnect', (reason) => {
      log.log('[WS] Disconnected:', reason);
      if (this.onDisconnectCb) this.onDisconnectCb();
      if (reason !== 'io client disconnect') this._scheduleRetry(socket);
    });
    socket.on('connect_error', (err) => {
      log.error('[WS] Connection error:', err && err.message, err && err.data);
      if (isTokenRefusal(err)) {
        this._cancelRetry();
        if (this.onRefusedCb) this.onRefusedCb(err);
        return;
      }
      if (this.onDisconnectCb) this.onDisconnectCb();
      this._scheduleRetry(socket);
    });
    socket.on('event', (payload) => {
      log.log('[WS] Event received:', payload);
      if (this.onEventCb) this.onEventCb(payload);
    });
    this._onManagerReconnect = (attempts) => {
      log.log('[WS] Reconnected after', attempts, 'attempts');
      if (this.onReconnectCb) this.onReconnectCb();
    };
    this._onManagerLife = () => {
      if (this.socket === socket) this._lastLife = this._now();
    };
    this._onManagerAttempt = () => closePendingTransport(socket.io && socket.io.engine);
    if (socket.io) {
      socket.io.on('reconnect', this._onManagerReconnect);
      socket.io.on('reconnect_attempt', this._onManagerAttempt);
      socket.io.on('packet', this._onManagerLife);
      socket.io.on('ping', this._onManagerLife);
    }
  }

  /**
   * Emits "heartbeat" while connected; otherwise does nothing. With `onReply`, the service
   * is asked to acknowledge it: `onReply(true)` on its acknowledgement, `onReply(false)` when
   * within `replyMs` neither the acknowledgement nor anything else arrived. Returns whether
   * the heartbeat went out.
   */
  sendHeartbeat(onReply = null, replyMs = 0) {
    if (!this.isConnected) return false;
    const socket = this.socket;
    if (typeof onReply !== 'function') {
      socket.emit('heartbeat');
      return true;
    }
    const sent = this._now();
    let settled = false;
    const settle = (ok) => {
      if (settled) return;
      settled = true;
      this._clearTimeout(timer);
      onReply(ok);
    };
    const timer = this._setTimeout(() => {
      // Anything heard since the heartbeat went out shows that the link carries packets.
      settle(this.socket === socket && this._lastLife > sent);
    }, replyMs);
    socket.emit('heartbeat', () => {
      this._lastLife = this._now();
      settle(true);
    });
    return true;
  }

  /**
   * Disconnects and forgets the socket. A connected socket reports "disconnect" inside this
   * call, so the disconnect callback has run when it returns.
   */
  disconnect() {
    this._cancelRetry();
    const socket = this.socket;
    if (!socket) return;
    if (socket.io && this._onManagerReconnect) socket.io.off('reconnect', this._onManagerReconnect);
    if (socket.io && this._onManagerLife) {
      socket.io.off('packet', this._onManagerLife);
      socket.io.off('ping', this._onManagerLife);
      socket.io.off('reconnect_attempt', this._onManagerAttempt);
    }
    this._onManagerReconnect = null;
    this._onManagerLife = null;
    this._onManagerAttempt = null;
    const engine = socket.io ? socket.io.engine : null;
    socket.disconnect();
    closePendingTransport(engine);
    this.socket = null;
  }
}
