// The real-time session of the root component: the operator socket with its connection
// state, the heartbeat every 30 s, and the 5 s poll that keeps the chat list and the open
// chat current while the socket is down.
//
// Events pushed while the socket is down are not replayed by the service. So every
// (re)connect and every poll tick re-syncs: the chat list and the open chat's messages are
// loaded and merged by id, and the visitor messages that arrived during the gap count as
// unread exactly as pushed ones would (one sound per gap at most).
//
// Pushed events are handled in the order they came: a lone one at once, those of a burst
// together once per frame (queue.js), so the page is updated and drawn once per frame.
//
// Fields: `connected` (the socket is connected), `_ws` (the current OperatorSocket),
// `_heartbeatTimer`, `_pollFallback` (exists only while the socket is down), `_gap` (what
// the console knew when the socket went down; null while connected and re-synced).
//
// A dead link (the machine slept, the network changed, a VPN went down: connections stay
// open and nothing flows) is noticed within seconds, not after the socket's own ping
// time-out. Signs of it: a socket heartbeat that gets no reply while the socket was silent
// (the link check sends one whenever the socket has been silent for LINK_CHECK_MS while the
// operator is online), a socket silent for longer than the service's ping interval allows,
// a REST heartbeat or any request that times out, and the host's events "system-resumed"
// and "network-changed". Then the requests still waiting on the dead link are given up, the
// socket is replaced at once (connected is false meanwhile: the socket dot tells the truth),
// a new attempt follows every RECONNECT_ATTEMPT_MS while none gets through, and the
// connection re-syncs as after any gap. A re-sync whose requests hang on a connection that
// died with the link (the browser keeps such connections for later requests) gives them up
// after RESYNC_DEADLINE_MS and runs again, a few rounds at most.
//
// It calls operations of other parts by name and copes with their absence: `loadChats`,
// `_parseMessages`, `scrollToBottom` (chat console), `_handleEvent` and `_prepareSignals`
// (pushed events),
// `_loadOperatorStatus` (online status). The knowledge base's scan poll (`kbCrawlTimer`)
// is stopped with the session when the root component has it.

import { abortRequests, onRequestTimeout } from '../core/api.js';
import { parseServiceDate } from '../core/format.js';
import { loadPlatform } from '../core/platform.js';
import { isRecord } from '../core/values.js';
import { entryId, mergeMessages, replaceContents } from './merge.js';
import { nextFrame } from './frame.js';
import { eventQueue } from './queue.js';
import { OperatorSocket } from './socket.js';
import { operatorSiteIds } from './status.js';
import { declareFields } from '../core/fields.js';

export const HEARTBEAT_INTERVAL_MS = 30000;
export const POLL_INTERVAL_MS = 5000;
/** The REST heartbeat's own time-out: no answer within it is a sign of a dead link. */
export const HEARTBEAT_TIMEOUT_MS = 5000;
/** A socket silent this long gets a heartbeat to answer. */
export const LINK_CHECK_MS = 5000;
/** How often the link is looked at. */
export const LINK_TICK_MS = 1000;
/** A socket heartbeat not answered within this time (and nothing else heard) is a sign. */
export const LINK_REPLY_MS = 3000;
/** While the link is down after a sign, a new socket attempt this often, for a minute; then
 * the wait doubles up to RECONNECT_ATTEMPT_MAX_MS. */
export const RECONNECT_ATTEMPT_MS = 1000;
export const FAST_RECONNECT_FOR_MS = 60000;
export const RECONNECT_ATTEMPT_MAX_MS = 30000;
/** A re-sync still waiting for the service after this long gives its requests up and runs again. */
export const RESYNC_DEADLINE_MS = 1500;
/** Rounds of a re-sync after a dead link that may give their requests up. */
export const RESYNC_ROUNDS = 6;
/** The host's events about the machine and its network. */
export const SYSTEM_RESUMED_EVENT = 'system-resumed';
export const NETWORK_CHANGED_EVENT = 'network-changed';

// The host's events: registered once per page, passed on to the session that runs.
async function listenHostEvent(name, handler) {
  const events = await loadPlatform('event');
  await events.listen(name, (evt) => {
    // Only the host sends these; a page window emitting the same name is not the host.
    if (evt && evt.source === null) handler(evt.payload);
  });
}

function defaultEnv() {
  return {
    createSocket: (apiUrl, token, siteIds) => new OperatorSocket(apiUrl, token, siteIds),
    // Runs `fn` at the next frame: pushed events of a burst are handled there together.
    scheduleFrame: (fn) => nextFrame(fn),
    t: (key) => (typeof globalThis.t === 'function' ? globalThis.t(key) : key),
    log: console,
    now: () => Date.now(),
    abortRequests,
    onRequestTimeout,
    listenHost: listenHostEvent,
  };
}

/** A service time as milliseconds, or null when it cannot be read. */
function timeOf(value) {
  if (typeof value !== 'string' || value === '') return null;
  const date = parseServiceDate(value);
  return date && !Number.isNaN(date.getTime()) ? date.getTime() : null;
}

function isVisitorEntry(entry) {
  return isRecord(entry) && (entry.role === 'visitor' || entry.role === 'user');
}

/** The newest message time of a chat as the list shows it. */
function chatMark(chat) {
  return timeOf(chat.last_message_at) ?? timeOf(chat.started_at) ?? 0;
}

/** What the console knew when the socket went down: every listed chat's newest message. */
export function openGap(chats) {
  const marks = new Map();
  for (const chat of Array.isArray(chats) ? chats : []) {
    if (isRecord(chat) && chat.id !== undefined && chat.id !== null) marks.set(chat.id, chatMark(chat));
  }
  // `pushed`: visitor messages that reached the console by push since, already counted.
  return { marks, pushed: [], sounded: false };
}

/** Takes a pushed visitor message of the gap's list when `entry` is that message. */
function takePushed(gap, conversationId, entry) {
  const id = entryId(entry);
  const at = gap.pushed.findIndex(
    (p) => p.conversationId === conversationId && (id !== null && p.id !== null ? p.id === id : p.content === entry.content),
  );
  if (at === -1) return false;
  gap.pushed.splice(at, 1);
  return true;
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

  // One tick of the fallback poll: a re-sync, not waited for.
  function pollOnce(app) {
    quietly(() => app._resync(), '_resync');
  }

  // Whether gap messages of a chat would have sounded for this operator, as a pushed one:
  // routed to nobody or to the operator, not observed as an owner, not another operator's
  // proactive contact.
  function signalsFor(app, chat) {
    const own = isRecord(app.profileData) ? app.profileData.id : undefined;
    const same = (a) => a !== null && a !== undefined && a !== '' && String(a) === String(own);
    const absent = (a) => a === null || a === undefined || a === '';
    const routed = chat.mode === 'pending_operator' ? chat.routed_to : chat.operator_id;
    if (!(absent(routed) || same(routed))) return false;
    if (!absent(chat.proactive_operator_id) && !same(chat.proactive_operator_id)) return false;
    return !(has(app, '_isObserverOwner') && app._isObserverOwner(chat.id) === true);
  }

  // The visitor messages of a chat newer than `since` that no push has counted yet.
  async function gapMessagesOf(app, gap, chat, since) {
    const reply = await app._api.getMessages(chat.id);
    if (!isRecord(reply) || reply.success !== true || !Array.isArray(reply.messages)) return [];
    return reply.messages.filter((m) => {
      const at = isVisitorEntry(m) ? timeOf(m.created_at) : null;
      return at !== null && at > since && !takePushed(gap, chat.id, m);
    });
  }

  function raiseUnread(app, count) {
    for (let i = 0; i < count; i += 1) if (has(app, '_bumpUnread')) app._bumpUnread();
  }

  // Counts what arrived during the gap: the open chat's new visitor entries (`openAdded`,
  // no unread: it is open) and the other chats' visitor messages newer than their mark
  // (unread, one each). A chat that came up during the gap waiting for an operator counts
  // as a chat request. At most one sound and one pop-up for the whole gap.
  async function countGap(app, gap, openId, openAdded) {
    let signal = null;
    const chats = Array.isArray(app.chats) ? [...app.chats] : [];
    const openChat = chats.find((c) => isRecord(c) && c.id === openId);
    const openNew = openAdded.filter((m) => isVisitorEntry(m) && !takePushed(gap, openId, m));
    if (openChat) gap.marks.set(openChat.id, Math.max(gap.marks.get(openChat.id) ?? 0, chatMark(openChat)));
    if (openNew.length > 0 && (!openChat || signalsFor(app, openChat))) signal = { chat: openChat, id: openId, text: openNew.at(-1).content };

    const pending = [];
    for (const chat of chats) {
      if (!isRecord(chat) || chat.id === openId) continue;
      const mark = gap.marks.get(chat.id);
      const now = chatMark(chat);
      // Taken before any wait, so an overlapping re-sync does not count the same messages.
      gap.marks.set(chat.id, Math.max(mark ?? 0, now));
      if (mark === undefined) {
        const key = `tr:${chat.id}`;
        if (chat.mode !== 'pending_operator' || !signalsForRequest(app, chat)) continue;
        if (!isRecord(app._recentTransfers)) app._recentTransfers = {};
        if (typeof app._recentTransfers[key] === 'number') continue;
        app._recentTransfers[key] = Date.now();
        raiseUnread(app, 1);
        if (signalsFor(app, chat)) signal = signal || { chat, id: chat.id, request: true };
        continue;
      }
      if (now > mark) pending.push(gapMessagesOf(app, gap, chat, mark).then((list) => ({ chat, list })));
    }
    for (const { chat, list } of await Promise.all(pending.map((p) => p.catch(() => ({ list: [] }))))) {
      if (list.length === 0) continue;
      raiseUnread(app, list.length);
      if (!signal && signalsFor(app, chat)) signal = { chat, id: chat.id, text: list.at(-1).content };
    }
    if (signal && !gap.sounded && has(app, '_signalGap')) {
      gap.sounded = true;
      app._signalGap(signal);
    }
  }

  // A chat request counts when it is routed to nobody or to the operator (observing
  // owners count it too, without sound).
  function signalsForRequest(app, chat) {
    const own = isRecord(app.profileData) ? app.profileData.id : undefined;
    const routed = chat.routed_to;
    return routed === null || routed === undefined || routed === '' || String(routed) === String(own);
  }

  function stopPoll(app) {
    if (!isSet(app._pollFallback)) return;
    clearInterval(app._pollFallback);
    app._pollFallback = null;
  }

  // The link's state between signs: when it was found dead (null while it is fine), when the
  // socket was last replaced, and whether a socket heartbeat awaits its reply.
  const link = { downSince: null, attemptAt: 0, probing: false };

  // Host events and request time-outs reach the session that runs (one per page).
  let hostListening = false;
  let running = null;
  function listenOnce(app) {
    running = app;
    if (hostListening) return;
    hostListening = true;
    const sign = (reason) => {
      if (running && running._ws) running._linkLost(reason);
    };
    try {
      env.onRequestTimeout(() => sign('request time-out'));
    } catch (err) {
      env.log.warn('Request time-outs cannot be followed:', err);
    }
    Promise.resolve()
      .then(() => env.listenHost(SYSTEM_RESUMED_EVENT, () => sign('resumed from sleep')))
      .catch(() => {});
    Promise.resolve()
      .then(() => env.listenHost(NETWORK_CHANGED_EVENT, () => sign('network changed')))
      .catch(() => {
        // Outside the desktop shell the host tells nothing; the other signs remain.
      });
  }

  // One look at the link (every LINK_TICK_MS): while connected, a silent socket gets a
  // heartbeat to answer (online) or is given up once silent past the service's ping
  // interval; while down after a sign, the next attempt replaces one that did not get
  // through.
  function checkLink(app) {
    const ws = app._ws;
    if (!ws) return;
    const now = env.now();
    if (app.connected) {
      const silent = typeof ws.silentFor === 'function' ? ws.silentFor() : 0;
      const engine = ws.socket && ws.socket.io && ws.socket.io.engine;
      const pingInterval = engine && Number(engine.pingInterval) > 0 ? Number(engine.pingInterval) : 25000;
      if (silent > pingInterval + LINK_REPLY_MS) {
        app._linkLost('silent socket');
        return;
      }
      if (silent < LINK_CHECK_MS || link.probing || !app.operatorOnline || typeof ws.sendHeartbeat !== 'function') return;
      link.probing = true;
      const sent = ws.sendHeartbeat((answered) => {
        link.probing = false;
        if (!answered && app._ws === ws && app.connected) app._linkLost('heartbeat not answered');
      }, LINK_REPLY_MS);
      if (sent !== true) link.probing = false;
      return;
    }
    if (link.downSince === null) return;
    const down = now - link.downSince;
    const wait =
      down <= FAST_RECONNECT_FOR_MS
        ? RECONNECT_ATTEMPT_MS
        : Math.min(RECONNECT_ATTEMPT_MAX_MS, RECONNECT_ATTEMPT_MS * 2 ** Math.ceil((down - FAST_RECONNECT_FOR_MS) / FAST_RECONNECT_FOR_MS));
    if (now - link.attemptAt >= wait) {
      link.attemptAt = now;
      app._startWS();
    }
  }

  const part = {
    // All session state: cleared by _stopChat.
    connected: false,
    _ws: null,
    _heartbeatTimer: null,
    _pollFallback: null,
    _gap: null,
    // The link check's timer (every LINK_TICK_MS while the session runs).
    _linkTimer: null,
    // The link was found dead and the console is connecting again (the socket dot says so).
    linkReconnecting: false,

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
      listenOnce(this);
      if (isSet(this._linkTimer)) clearInterval(this._linkTimer);
      this._linkTimer = setInterval(() => checkLink(this), LINK_TICK_MS);
      // The first signal of the session sounds without waiting for the audio system to open.
      if (has(this, '_prepareSignals')) quietly(() => this._prepareSignals(), '_prepareSignals');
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
      if (isSet(this._linkTimer)) {
        clearInterval(this._linkTimer);
        this._linkTimer = null;
      }
      link.downSince = null;
      link.probing = false;
      this.linkReconnecting = false;
      if (running === this) running = null;
      this._gap = null;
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
      link.probing = false;
      ws.onConnect(() => {
        if (!current()) return;
        this.connected = true;
        // Back after a dead link: connections of the browser may have died with it.
        const afterDeadLink = link.downSince !== null;
        link.downSince = null;
        this.linkReconnecting = false;
        stopPoll(this);
        // Every (re)connect re-syncs; the gap closes once that re-sync is done.
        const gap = this._gap;
        quietly(async () => {
          await this._resync(afterDeadLink);
          if (this._gap === gap && this.connected && current()) this._gap = null;
        }, '_resync');
      });
      ws.onDisconnect(() => {
        if (!current()) return;
        this.connected = false;
        if (!this._gap) this._gap = openGap(this.chats);
        if (!isSet(this._pollFallback)) {
          this._pollFallback = setInterval(() => pollOnce(this), POLL_INTERVAL_MS);
        }
      });
      ws.onReconnect(() => {
        if (!current()) return;
        // The socket's "connect" follows at once and re-syncs.
        this.connected = true;
        link.downSince = null;
        this.linkReconnecting = false;
        stopPoll(this);
      });
      ws.onRefused(() => {
        if (!current()) return;
        this._onSessionRefused();
      });
      // Events of a burst are handled once per frame; those still waiting when the socket
      // is replaced or the session ends are dropped with it.
      const events = eventQueue({
        handle: (payload) => {
          if (!current() || !has(this, '_handleEvent')) return;
          quietly(() => this._handleEvent(payload), '_handleEvent');
        },
        schedule: env.scheduleFrame,
      });
      ws.onEvent((payload) => {
        if (!current()) return;
        events.push(payload);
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
        // Its own short time-out: no answer in time is a sign of a dead link (the API
        // client tells the session of every time-out).
        await this._api.heartbeatMulti(operatorSiteIds(this), { timeoutMs: HEARTBEAT_TIMEOUT_MS });
      } catch {
        // Background call: swallowed; the next tick comes 30 s later.
      }
    },

    /**
     * A sign that the link is dead (`reason` for the console): the requests waiting on it
     * are given up, the socket is replaced at once and re-syncs once it is connected. While
     * the link is already known to be down, only the host's word (resumed, network changed)
     * starts a new attempt at once.
     */
    _linkLost(reason) {
      if (!this._ws) return;
      const hostSaid = reason === 'resumed from sleep' || reason === 'network changed';
      const now = env.now();
      if (!this.connected && link.downSince !== null && !hostSaid) return;
      env.log.log('[WS] Link lost:', reason);
      link.downSince = now;
      link.attemptAt = now;
      link.probing = false;
      try {
        env.abortRequests();
      } catch (err) {
        env.log.warn('Giving up the requests failed:', err);
      }
      // The old socket's disconnect reaction opens the gap and starts the poll.
      this._startWS();
      this.connected = false;
      this.linkReconnecting = true;
    },

    /** Asks for a re-sync now (a send got no reply): not waited for. */
    _resyncSoon() {
      if (!this._ws) return;
      quietly(() => this._resync(), '_resync');
    },

    /**
     * Re-syncs after a gap or on a poll tick: the chat list, then the open chat's messages,
     * both merged by id; during a gap, what arrived in it counts as unread.
     */
    async _resync(afterDeadLink = false, round = 1) {
      const gap = this._gap;
      // After a dead link, requests that hang on a connection that died with it are given
      // up, and the re-sync runs once more on fresh connections.
      let late = false;
      // Every step of the round that hangs is given up in its turn.
      const deadline = afterDeadLink
        ? setInterval(() => {
            late = true;
            env.abortRequests();
          }, RESYNC_DEADLINE_MS)
        : null;
      let added = [];
      const open = this.selectedId;
      try {
        if (has(this, 'loadChats')) {
          try {
            await this.loadChats();
          } catch (err) {
            env.log.warn('loadChats failed:', err);
          }
        }
        added = isSet(open) ? await this._softRefreshMessages(open) : [];
        if (has(this, '_settleSends')) await this._settleSends();
      } finally {
        if (deadline !== null) clearInterval(deadline);
      }
      if (late) {
        // Each round gives up the connections it found dead; a few rounds clear them all.
        await this._resync(round < RESYNC_ROUNDS, round + 1);
        return;
      }
      if (gap && gap === this._gap) await countGap(this, gap, open, added);
    },

    /**
     * Tops up the open chat's pane from the service, merged by id: entries the pane lacks
     * are added, entries it has are kept (console-only lines and sends still pending
     * included). Resolves with the entries added. A reply that arrives after another chat
     * was opened, after a newer request of the pane, or in another session is dropped.
     */
    async _softRefreshMessages(conversationId) {
      try {
        this._paneRequests = (Number(this._paneRequests) || 0) + 1;
        const mine = this._paneRequests;
        const api = this._api;
        const token = this.token;
        const siteId = this.siteId;
        const reply = await api.getMessages(conversationId);
        if (!reply || reply.success !== true || !Array.isArray(reply.messages)) return [];
        if (this.selectedId !== conversationId || this._paneRequests !== mine) return [];
        if (this._api !== api || this.token !== token || this.siteId !== siteId) return [];
        const list = has(this, '_parseMessages') ? this._parseMessages(reply.messages) : reply.messages;
        if (!Array.isArray(this.messages)) this.messages = [];
        const merged = mergeMessages(this.messages, list);
        // A selection whose own load still waits (on a connection that died with the link)
        // is complete now.
        if (this.loadingMessages === true) {
          this.loadingMessages = false;
          if (has(this, '_openPaneWindow')) this._openPaneWindow();
        }
        if (replaceContents(this.messages, merged.list) && has(this, 'scrollToBottom')) {
          if (has(this, '$nextTick')) this.$nextTick(() => this.scrollToBottom());
          else this.scrollToBottom();
        }
        return merged.added;
      } catch {
        // The pane keeps its entries.
        return [];
      }
    },

    /**
     * The service refused the session's token: the session ends visibly, with a message and
     * the sign-in screen, and the stored credentials are dropped (sign-out). A service that
     * cannot be reached never gets here.
     */
    _onSessionRefused() {
      if (!this._ws && !isSet(this._heartbeatTimer) && !isSet(this._pollFallback)) return;
      this._stopChat();
      if (has(this, 'showToast')) this.showToast(env.t('auth.session_ended'), 'error');
      if (has(this, 'logout')) quietly(() => this.logout(), 'logout');
    },
  };
  // Which fields are the site's, the session's or the program's (core/fields.js).
  return declareFields(part, {
    program: ['connected', '_ws', '_heartbeatTimer', '_pollFallback', '_gap', '_linkTimer', 'linkReconnecting'],
  });
}
