// The operator's push connection to the service: a socket.io client socket on the namespace
// "/operator" (Engine.IO path "/ws/"), authenticated with the session's bearer token and
// the list of sites to follow. The service pushes one event, "event", whose argument is a
// SocketEvent; the console sends "heartbeat" without argument.
//
// One instance per started connection. The root component's session keeps it and sets one
// callback per kind (connect, disconnect, event, reconnect); a connection error reports
// through the disconnect callback.
//
// The token travels only in the handshake's auth payload. It is never part of the address
// and never written to the console: the diagnostic lines name the address and the sites.

import { io as socketIoClient } from 'socket.io-client';

export const NAMESPACE = '/operator';
export const SOCKET_PATH = '/ws/';
export const RECONNECT_DELAY_MS = 2000;
export const RECONNECT_DELAY_MAX_MS = 10000;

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
    this._io = env.io || socketIoClient;
    this._log = env.log || console;
    this._onManagerReconnect = null;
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
      reconnection: true,
      reconnectionAttempts: Infinity,
      reconnectionDelay: RECONNECT_DELAY_MS,
      reconnectionDelayMax: RECONNECT_DELAY_MAX_MS,
    });
    this.socket = socket;

    socket.on('connect', () => {
      log.log('[WS] Connected! socket.id:', socket.id);
      if (this.onConnectCb) this.onConnectCb();
    });
    socket.on('disconnect', (reason) => {
      log.log('[WS] Disconnected:', reason);
      if (this.onDisconnectCb) this.onDisconnectCb();
    });
    socket.on('connect_error', (err) => {
      log.error('[WS] Connection error:', err && err.message, err && err.data);
      if (this.onDisconnectCb) this.onDisconnectCb();
    });
    socket.on('event', (payload) => {
      log.log('[WS] Event received:', payload);
      if (this.onEventCb) this.onEventCb(payload);
    });
    this._onManagerReconnect = (attempts) => {
      log.log('[WS] Reconnected after', attempts, 'attempts');
      if (this.onReconnectCb) this.onReconnectCb();
    };
    if (socket.io) socket.io.on('reconnect', this._onManagerReconnect);
  }

  /** Emits "heartbeat" while connected; otherwise does nothing. */
  sendHeartbeat() {
    if (this.isConnected) this.socket.emit('heartbeat');
  }

  /**
   * Disconnects and forgets the socket. A connected socket reports "disconnect" inside this
   * call, so the disconnect callback has run when it returns.
   */
  disconnect() {
    const socket = this.socket;
    if (!socket) return;
    if (socket.io && this._onManagerReconnect) socket.io.off('reconnect', this._onManagerReconnect);
    this._onManagerReconnect = null;
    socket.disconnect();
    this.socket = null;
  }
}
