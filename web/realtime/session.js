// The real-time session of the root component: the operator socket with its connection
// state, the heartbeat every 30 s, and the 5 s poll that keeps the chat list and the open
// chat current while the socket is down.
//
// Fields: `connected` (the socket is connected), `_ws` (the current OperatorSocket),
// `_heartbeatTimer`, `_pollFallback` (exists only while the socket is down).
//
// It calls operations of other parts by name and copes with their absence: `loadChats`,
// `_parseMessages`, `scrollToBottom` (chat console), `_handleEvent` (pushed events),
// `_loadOperatorStatus` (online status). The knowledge base's scan poll (`kbCrawlTimer`)
// is stopped with the session when the root component has it.

import { OperatorSocket } from './socket.js';
import { operatorSiteIds } from './status.js';

export const HEARTBEAT_INTERVAL_MS = 30000;
export const POLL_INTERVAL_MS = 5000;

function defaultEnv() {
  return {
    createSocket: (apiUrl, token, siteIds) => new OperatorSocket(apiUrl, token, siteIds),
    log: console,
  };
}

function has(app, name) {
  return typeof app[name] === 'function';
}

function isSet(value) {
  return value !== null && value !== undefined;
}

export function sessionPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };

  // Counts session starts and stops. A start that waited for the service while the session
  // was stopped (sign-out, the site picker) or started again must not go on to open a socket
  // or a heartbeat of its own.
  let generation = 0;

  // Runs `fn` now without waiting for it; its failure is logged, never raised.
  function quietly(fn, what) {
    const fail = (err) => env.log.warn(`${what} failed:`, err);
    try {
      const result = fn();
      if (result && typeof result.catch === 'function') result.catch(fail);
    } catch (err) {
      fail(err);
    }
  }

  // One tick of the fallback poll; neither call is waited for.
  function pollOnce(app) {
    if (has(app, 'loadChats')) quietly(() => app.loadChats(), 'loadChats');
    const open = app.selectedId;
    if (isSet(open)) quietly(() => app._softRefreshMessages(open), '_softRefreshMessages');
  }

  function stopPoll(app) {
    if (!isSet(app._pollFallback)) return;
    clearInterval(app._pollFallback);
    app._pollFallback = null;
  }

  return {
    connected: false,
    _ws: null,
    _heartbeatTimer: null,
    _pollFallback: null,

    /** Starts the session: chat list, status, one heartbeat, the socket, the heartbeat timer. */
    async _startChat() {
      generation += 1;
      const started = generation;
      if (has(this, 'loadChats')) {
        try {
          await this.loadChats();
        } catch (err) {
          env.log.warn('loadChats failed:', err);
        }
        if (started !== generation) return;
      }
      if (has(this, '_loadOperatorStatus')) {
        await this._loadOperatorStatus();
        if (started !== generation) return;
      }
      await this._sendHeartbeat();
      if (started !== generation) return;
      this._startWS();
      this._startHeartbeat();
    },

    /** Ends the session: no socket, no timer of the session, `connected` false. */
    _stopChat() {
      generation += 1;
      if (this._ws) {
        // Its disconnect reaction may start the poll, which is stopped below.
        this._ws.disconnect();
        this._ws = null;
      }
      if (isSet(this._heartbeatTimer)) {
        clearInterval(this._heartbeatTimer);
        this._heartbeatTimer = null;
      }
      stopPoll(this);
      if (isSet(this.kbCrawlTimer)) {
        clearInterval(this.kbCrawlTimer);
        this.kbCrawlTimer = null;
        if ('kbCrawling' in this) this.kbCrawling = false;
        if ('kbCrawlStatus' in this) this.kbCrawlStatus = '';
      }
      this.connected = false;
    },

    /** Replaces the socket with a new one for the current token and sites. */
    _startWS() {
      const siteIds = operatorSiteIds(this);
      if (this._ws) {
        // Its disconnect reaction runs inside this call when it was connected.
        this._ws.disconnect();
        this._ws = null;
      }
      const ws = env.createSocket(this.apiUrl, this.token, siteIds);
      // Reports of a socket that has been replaced or stopped change nothing.
      const current = () => this._ws === ws;
      ws.onConnect(() => {
        if (!current()) return;
        this.connected = true;
        stopPoll(this);
      });
      ws.onDisconnect(() => {
        if (!current()) return;
        this.connected = false;
        if (!isSet(this._pollFallback)) {
          this._pollFallback = setInterval(() => pollOnce(this), POLL_INTERVAL_MS);
        }
      });
      ws.onReconnect(() => {
        if (!current()) return;
        this.connected = true;
        stopPoll(this);
        if (has(this, 'loadChats')) quietly(() => this.loadChats(), 'loadChats');
      });
      ws.onEvent((payload) => {
        if (!current() || !has(this, '_handleEvent')) return;
        quietly(() => this._handleEvent(payload), '_handleEvent');
      });
      this._ws = ws;
      ws.connect();
    },

    /** Sends a heartbeat now and every 30 s, replacing a heartbeat timer that runs. */
    _startHeartbeat() {
      if (isSet(this._heartbeatTimer)) clearInterval(this._heartbeatTimer);
      quietly(() => this._sendHeartbeat(), '_sendHeartbeat');
      this._heartbeatTimer = setInterval(
        () => quietly(() => this._sendHeartbeat(), '_sendHeartbeat'),
        HEARTBEAT_INTERVAL_MS,
      );
    },

    /** While online: the socket heartbeat (only when connected), then the REST one. */
    async _sendHeartbeat() {
      if (!this.operatorOnline) return;
      try {
        if (this._ws) this._ws.sendHeartbeat();
      } catch {
        // Background call: swallowed.
      }
      try {
        await this._api.heartbeatMulti(operatorSiteIds(this));
      } catch {
        // Background call: swallowed; the next tick comes 30 s later.
      }
    },

    /**
     * Tops up the open chat's pane with the entries that the service has and the pane does
     * not: those past the pane's length. Entries in the pane are never changed. An answer
     * that arrives after another chat was opened is dropped.
     */
    async _softRefreshMessages(conversationId) {
      try {
        const reply = await this._api.getMessages(conversationId);
        if (!reply || reply.success !== true || !Array.isArray(reply.messages)) return;
        if (this.selectedId !== conversationId) return;
        const list = has(this, '_parseMessages') ? this._parseMessages(reply.messages) : reply.messages;
        const pane = this.messages;
        if (!Array.isArray(list) || !Array.isArray(pane) || list.length <= pane.length) return;
        pane.push(...list.slice(pane.length));
        if (has(this, 'scrollToBottom')) this.scrollToBottom();
      } catch {
        // The pane keeps its entries.
      }
    },
  };
}
