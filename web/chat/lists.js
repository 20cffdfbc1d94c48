// The chat lists' part of the root component: the open chats of every site of the account,
// merged into one list, the three tabs of the chat screen's left column (online visitors,
// pending chats, active chats) with the search, the counts, and opening a chat.
//
// The selection belongs to the root component, not to the screen: it stays while other
// screens are shown, and pushed messages for it keep landing in its pane.
//
// Fields and operations of other parts reached through `this`: `_api`, `sites`, `siteId`
// (session), `siteFlags` and the unread counter (real-time session), `_switchDraft`
// (composer), `loadOnlineVisitors` and `onlineVisitors` (online visitors), the pane's
// `_parseMessages`, `_typingText`, `_openPaneWindow` and `scrollToBottom`, and the shell's
// `formatTime`. Whatever a reduced build lacks is skipped.
//
// A long list is drawn from its top: the first LIST_PAGE entries of the tab and search
// shown, and LIST_STEP more each time the operator scrolls near the end of what is drawn
// (a few rows a frame, however fast the scroll). At most LIST_KEPT entries stay drawn: past
// that, the top LIST_STEP give way to a spacer of their height, and they are drawn again when
// the operator scrolls back up to it.
//
// The counts and the tab lists are worked out once per chat list, not by every reader (the
// tab badges, the navigation, the dashboard, the list itself): the list of a tab is read from
// the plain records, without the page's reactivity, and kept until `chats` is replaced or
// changes length. A chat's mode changes only by a load, which brings a new list.

import { CHAT_TABS, CHAT_TAB_KEY } from '../account/auth.js';
import { isRecord } from '../core/values.js';
import { nextFrame } from '../realtime/frame.js';
import { mergeChats, mergeMessages, normalizeId, replaceContents } from '../realtime/merge.js';
import { element } from './pane.js';
import { declareFields } from '../core/fields.js';

export { CHAT_TABS, CHAT_TAB_KEY };
export const MODE_PENDING = 'pending_operator';
export const MODE_ACTIVE = 'operator';
/** Entries a list draws first (more than a screenful), and how many more as it nears its end. */
export const LIST_PAGE = 25;
/** Entries drawn or let go at a time as the operator scrolls. */
export const LIST_STEP = 5;
/** Entries a list keeps drawn at most; those scrolled past above them are a spacer of their height. */
export const LIST_KEPT = 100;
/**
 * The pause after a chat-list load before a load asked for meanwhile starts, and the quiet
 * that load waits for: while loads are still being asked for (a burst of pushed events) it
 * waits until a pause of this length passes without a call, so that a burst reloads the
 * list once more after its end rather than every so often while it lasts.
 */
export const LIST_GAP_MS = 120;
/**
 * The longest a load asked for waits for that quiet, in pauses (each followed by a frame):
 * a steady stream still reloads the list.
 */
export const LIST_WAIT_MS = 2000;

// ---------------------------------------------------------------------------------------------
// Pure helpers

function text(value) {
  return typeof value === 'string' ? value : '';
}

function lower(value) {
  return typeof value === 'string' ? value.toLowerCase() : '';
}

function sameId(a, b) {
  if (a === null || a === undefined || a === '' || b === null || b === undefined || b === '') return false;
  return String(a) === String(b);
}

/** The ids of the sites whose chats are loaded: those of `sites`, else the current site alone. */
export function chatSiteIds(sites, siteId) {
  const list = Array.isArray(sites) ? sites.filter((s) => isRecord(s) && s.id !== undefined && s.id !== null) : [];
  if (list.length > 0) return list.map((s) => s.id);
  return siteId === undefined || siteId === null || siteId === '' ? [] : [siteId];
}

/** A site's role flags from its active-chats reply. */
export function roleFlagsOf(reply) {
  return { isOwner: reply.is_owner === true, includeOwner: reply.include_owner !== false };
}

function domainOf(sites, siteId) {
  const site = Array.isArray(sites) ? sites.find((s) => isRecord(s) && sameId(s.id, siteId)) : null;
  return site ? text(site.domain) : '';
}

function isChatsReply(reply) {
  return isRecord(reply) && reply.success === true && Array.isArray(reply.chats);
}

/**
 * Merges the settled active-chats requests of the sites (`results[i]` belongs to
 * `siteIds[i]`, each `{status: 'fulfilled', value}` or `{status: 'rejected'}`): the chats
 * tagged with their site, in the order of the sites and of each reply, the role flags of
 * the sites that answered, and whether any site answered at all.
 */
export function mergeChatReplies(siteIds, results, sites) {
  const merged = [];
  const flags = [];
  siteIds.forEach((siteId, i) => {
    const result = results[i];
    if (!result || result.status !== 'fulfilled' || !isChatsReply(result.value)) return;
    const reply = result.value;
    flags.push([siteId, roleFlagsOf(reply)]);
    const siteName = domainOf(sites, siteId);
    for (const chat of reply.chats) {
      const id = isRecord(chat) ? normalizeId(chat.id) : null;
      if (id === null) continue;
      merged.push({ ...chat, id, _siteId: siteId, _siteName: siteName });
    }
  });
  return { merged, flags, answered: flags.length > 0 };
}

/** Whether a chat matches a search text (names, e-mail, preview, or a cached message). */
export function chatMatchesSearch(chat, search) {
  const needle = lower(search);
  if (needle === '') return true;
  const fields = [chat.visitor_name, chat.visitor_email, chat.visitor_custom_name, chat.last_message];
  if (fields.some((f) => lower(f).includes(needle))) return true;
  const cached = Array.isArray(chat._cachedMessages) ? chat._cachedMessages : [];
  return cached.some((m) => isRecord(m) && lower(m.content).includes(needle));
}

/** The entries of a tab: pending or active chats matching the search; none for "visitors". */
export function filterChats(chats, tab, search) {
  if (tab === 'visitors' || !Array.isArray(chats)) return [];
  const mode = tab === 'pending' ? MODE_PENDING : MODE_ACTIVE;
  return chats.filter((c) => isRecord(c) && c.mode === mode && chatMatchesSearch(c, search));
}

/**
 * The drawn part of a tab's list. `window` is {key, from, count, above} for the tab and search
 * (`listKey`) it was grown for: `count` entries from `from` are drawn, and `above` holds the
 * heights of the entries above `from`, which are not drawn (one per LIST_STEP entries). For any
 * other key (a new search, another tab), or a window that does not hold together, the first
 * LIST_PAGE entries are drawn. `total` entries are listed: when they all fit in the window,
 * or it would start past them, it starts from the top again.
 */
export function listSpan(window, key, total = Infinity) {
  const first = { from: 0, count: LIST_PAGE, above: [] };
  if (!isRecord(window) || window.key !== key || !Number.isInteger(window.count)) return first;
  const from = Number.isInteger(window.from) ? window.from : 0;
  const above = Array.isArray(window.above) ? window.above : [];
  if (from < 0 || from % LIST_STEP !== 0 || above.length !== from / LIST_STEP) return first;
  const count = Math.max(LIST_PAGE, window.count);
  // The list shrank so much that what is drawn would start past it, or it all fits.
  if (from > 0 && (from >= total || total <= count)) return { from: 0, count: Math.max(LIST_PAGE, Math.min(count, total)), above: [] };
  return { from, count, above };
}

/** How many entries of a tab's list are drawn (see listSpan). */
export function listShownCount(window, key) {
  return listSpan(window, key).count;
}

/** The height of the spacer that stands for the entries above the drawn ones. */
export function listSpacerHeight(span) {
  return span.above.reduce((sum, h) => sum + (Number.isFinite(h) && h > 0 ? h : 0), 0);
}

/**
 * The window after the operator scrolled near the end of the drawn entries: LIST_STEP more,
 * and past LIST_KEPT the top LIST_STEP leave for the spacer (`topHeight()` measures them).
 */
export function growListDown(span, key, topHeight) {
  const count = span.count + LIST_STEP;
  if (count <= LIST_KEPT) return { key, from: span.from, count, above: span.above };
  return { key, from: span.from + LIST_STEP, count: count - LIST_STEP, above: [...span.above, topHeight()] };
}

/** The window after the operator scrolled back near the spacer: its last LIST_STEP are drawn again. */
export function growListUp(span, key) {
  if (span.from === 0) return { key, ...span };
  return {
    key,
    from: span.from - LIST_STEP,
    count: Math.min(span.count + LIST_STEP, LIST_KEPT),
    above: span.above.slice(0, -1),
  };
}

export function listKey(tab, search) {
  return `${tab}\n${typeof search === 'string' ? search : ''}`;
}

export function countMode(chats, mode) {
  return Array.isArray(chats) ? chats.filter((c) => isRecord(c) && c.mode === mode).length : 0;
}

/** The name of a chat in the list and the header; `fallback` stands for "Visitor #{id}". */
export function chatDisplayName(chat, fallback) {
  if (!isRecord(chat)) return fallback;
  return text(chat.visitor_custom_name) || text(chat.visitor_name) || text(chat.visitor_email) || fallback;
}

/** The avatar letter of a list entry: the first character of the custom name, else the name, else "V". */
export function chatInitial(chat) {
  const name = isRecord(chat) ? text(chat.visitor_custom_name) || text(chat.visitor_name) : '';
  const first = Array.from(name)[0];
  return first ? first.toUpperCase() : 'V';
}

// ---------------------------------------------------------------------------------------------
// The part

function defaultEnv() {
  return {
    t: (key, params) => (typeof globalThis.t === 'function' ? globalThis.t(key, params) : key),
    localStorage: () => globalThis.localStorage,
    // Runs `fn` after the next render.
    afterRender: null,
    // The plain object behind a reactive one, and the reactive one of a plain object.
    raw: (value) => (globalThis.Alpine && typeof globalThis.Alpine.raw === 'function' ? globalThis.Alpine.raw(value) : value),
    reactive: (value) => (globalThis.Alpine && typeof globalThis.Alpine.reactive === 'function' ? globalThis.Alpine.reactive(value) : value),
    // The height of the first `n` drawn entries of the list element `el`, from the top of the
    // first to the top of the one after them (the end of the last when there is none).
    entriesHeight: (el, n) => {
      const rows = el.querySelectorAll('.chat-item');
      if (rows.length === 0) return 0;
      const end = rows[n] ? rows[n].offsetTop : rows[rows.length - 1].offsetTop + rows[rows.length - 1].offsetHeight;
      return Math.max(0, end - rows[0].offsetTop);
    },
    // Resolves after `ms` milliseconds.
    pause: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    // Runs `fn` at the next frame (the frame in which pushed events are handled).
    frame: nextFrame,
    log: console,
  };
}

const NO_CHATS = Object.freeze({ pending: Object.freeze([]), active: Object.freeze([]) });

export function chatListsPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const t = (key, params) => env.t(key, params);

  // Counts the selections, so that a message reply of an earlier selection is recognised
  // and dropped when it arrives after the operator opened another chat.
  let selections = 0;

  // Chat-list reloads: one in flight, at most one queued behind it. However many reloads
  // are asked for while one runs or in the pause after it (a burst of pushed events, the
  // poll, actions), one more run follows the pause, once the calls have stopped for a pause
  // (at most LIST_WAIT_MS), and every caller waits for a run that started after its call. A
  // call when nothing runs, waits or pauses starts at once.
  let listBusy = null;
  let listQueued = null;
  let listRuns = 0;
  // Calls of loadChats so far, and their count when the pause after the last run began.
  let listAsked = 0;
  let askedAtPause = 0;

  // Waits, after the pause that follows a run, until a pause and the frame after it have
  // passed without a call, or LIST_WAIT_MS of pauses have. Pushed events are handled once a
  // frame: where frames come slower than the pause, a pause alone would fall between two of
  // them and look quiet in the middle of a burst.
  async function listQuiet() {
    let seen = askedAtPause;
    for (let waited = LIST_GAP_MS; listAsked !== seen && waited < LIST_WAIT_MS; waited += LIST_GAP_MS) {
      seen = listAsked;
      await env.pause(LIST_GAP_MS);
      await new Promise((resolve) => env.frame(resolve));
    }
  }

  function has(app, name) {
    return typeof app[name] === 'function';
  }

  // The pending and the active chats of a chat list, in its order, worked out once per list
  // (plain list -> {length, pending, active}). The records are read without the page's
  // reactivity; the entries are the reactive records, so that a row still follows its
  // chat's fields. Readers depend on `chats` and its length only.
  const byMode = new WeakMap();

  function modeLists(app) {
    const list = app.chats;
    if (!Array.isArray(list)) return NO_CHATS;
    const length = list.length;
    const plain = env.raw(list);
    const known = byMode.get(plain);
    if (known && known.length === length) return known;
    const pending = [];
    const active = [];
    for (let i = 0; i < plain.length; i += 1) {
      const chat = env.raw(plain[i]);
      if (!isRecord(chat)) continue;
      if (chat.mode === MODE_PENDING) pending.push(env.reactive(chat));
      else if (chat.mode === MODE_ACTIVE) active.push(env.reactive(chat));
    }
    const lists = { length, pending, active };
    byMode.set(plain, lists);
    return lists;
  }

  function tabChats(app) {
    if (app.tab === 'visitors') return [];
    const lists = modeLists(app);
    const chats = app.tab === 'pending' ? lists.pending : lists.active;
    const search = typeof app.search === 'string' ? app.search : '';
    // A search reads the previews and cached messages, which change in place: it is worked
    // out by its readers, through the page's reactivity.
    return search === '' ? chats : chats.filter((c) => chatMatchesSearch(c, search));
  }

  function spanOf(app, total) {
    return listSpan(app._chatListWindow, listKey(app.tab, app.search), total);
  }

  function afterRender(app, fn) {
    if (typeof env.afterRender === 'function') return env.afterRender(fn);
    if (has(app, '$nextTick')) return app.$nextTick(fn);
    return setTimeout(fn, 0);
  }

  function storeTab(tab) {
    try {
      env.localStorage().setItem(CHAT_TAB_KEY, tab);
    } catch (err) {
      env.log.warn('Storing the chat tab failed:', err);
    }
  }

  // The site's role flags go to the real-time session's table (site id -> flags).
  function storeFlags(app, siteId, flags) {
    if (app.siteFlags instanceof Map) app.siteFlags.set(siteId, flags);
    else if (isRecord(app.siteFlags)) app.siteFlags[siteId] = flags;
    else app.siteFlags = { [siteId]: flags };
  }

  // Every selection lowers the unread counter by one (never below 0); the real-time
  // session owns the counter and passes the new value on to the tray badge.
  function lowerUnread(app) {
    if (has(app, '_lowerUnread')) app._lowerUnread();
  }

  // The account and site a load was asked for; its reply is dropped when they changed.
  function scopeOf(app) {
    return { api: app._api, token: app.token, siteId: app.siteId };
  }

  function sameScope(app, scope) {
    return app._api === scope.api && app.token === scope.token && app.siteId === scope.siteId;
  }

  async function runChatsLoad(app) {
    listRuns += 1;
    const mine = listRuns;
    const scope = scopeOf(app);
    const siteIds = chatSiteIds(app.sites, app.siteId);
    const results = await Promise.allSettled(siteIds.map((id) => scope.api.getActiveChats(id)));
    // Only the newest run's reply counts, and only for the session that asked for it.
    if (mine !== listRuns || !sameScope(app, scope)) return false;
    if (results.some((r) => r.status === 'fulfilled' && isRecord(r.value) && r.value.error_code === 'unauthorized')) {
      if (has(app, '_onSessionRefused')) app._onSessionRefused();
      return false;
    }
    const { merged, flags, answered } = mergeChatReplies(siteIds, results, app.sites);
    for (const [siteId, siteFlags] of flags) storeFlags(app, siteId, siteFlags);
    // No site answered at all: the list shown stays, as after any failed load.
    if (!answered) return false;
    const json = JSON.stringify(merged);
    if (json !== app._lastChatsJson) {
      app._lastChatsJson = json;
      app.chats = mergeChats(app.chats, merged);
    }
    if (app.selectedId !== null && app.selectedId !== undefined) {
      const record = app.chats.find((c) => sameId(c.id, app.selectedId));
      if (record) app.selectedChat = record;
    }
    return true;
  }

  const part = {
    chats: [],
    _lastChatsJson: '',
    tab: 'pending',
    search: '',
    selectedId: null,
    selectedChat: null,
    loadingMessages: false,
    // How far the list of the tab and search shown is drawn: {key, count}; see listShownCount.
    _chatListWindow: null,
    // Counts the requests of the open chat's messages (selections and top-ups); a reply is
    // taken over only while no newer one was asked for.
    _paneRequests: 0,

    get pendingCount() {
      return modeLists(this).pending.length;
    },

    get activeCount() {
      return modeLists(this).active.length;
    },

    get filteredChats() {
      return tabChats(this);
    },

    /** The entries the list draws: a screenful and more about where the operator scrolled. */
    get chatListEntries() {
      const all = tabChats(this);
      const span = spanOf(this, all.length);
      if (span.from === 0 && all.length <= span.count) return all;
      return all.slice(span.from, span.from + span.count);
    },

    /** The height of the spacer above the drawn entries (the pages scrolled past). */
    get chatListSpacer() {
      return listSpacerHeight(spanOf(this, tabChats(this).length));
    },

    /**
     * The list's scroll handler: within a screen of the end of the drawn entries, the next
     * LIST_STEP are drawn; within a screen of the spacer, the LIST_STEP above. What the
     * operator sees stays where it is.
     */
    onChatListScroll(el) {
      if (!el || el.clientHeight === 0) return;
      const key = listKey(this.tab, this.search);
      const total = tabChats(this).length;
      const span = spanOf(this, total);
      // A list that shrank drew its top again: from now on that is where the window stands.
      const stored = this._chatListWindow;
      if (isRecord(stored) && stored.key === key && (stored.from ?? 0) !== span.from) this._chatListWindow = { key, ...span };
      const spacer = listSpacerHeight(span);
      if (el.scrollHeight - el.scrollTop - el.clientHeight <= el.clientHeight && span.from + span.count < total) {
        // The entries that leave at the top become spacer of the same height: nothing moves.
        this._chatListWindow = growListDown(span, key, () => env.entriesHeight(el, LIST_STEP));
        return;
      }
      if (span.from > 0 && el.scrollTop - spacer <= el.clientHeight) {
        const expected = span.above[span.above.length - 1];
        this._chatListWindow = growListUp(span, key);
        // The entries drawn again may not be as high as their spacer was (their chats changed).
        afterRender(this, () => {
          const drawn = env.entriesHeight(el, LIST_STEP);
          if (Number.isFinite(expected) && drawn !== expected) el.scrollTop += drawn - expected;
        });
      }
    },

    /**
     * After the drawn entries changed (a reload, another tab or search, a step of the window):
     * the scroll handler looks again once they are drawn, so that a list that does not fill
     * its column yet, or shrank, is drawn as far as it is seen.
     */
    followChatList(el) {
      afterRender(this, () => this.onChatListScroll(el));
    },

    /** The number on the Visitors tab: all online visitors. */
    get chatVisitorsCount() {
      return Array.isArray(this.onlineVisitors) ? this.onlineVisitors.length : 0;
    },

    /** Whether list entries carry their site's domain: only when the account has several sites. */
    get chatShowSites() {
      return Array.isArray(this.sites) && this.sites.length > 1;
    },

    chatListName(chat) {
      return chatDisplayName(chat, t('chat.visitor_default', { id: isRecord(chat) ? chat.id : '' }));
    },

    chatListInitial(chat) {
      return chatInitial(chat);
    },

    /** The mode badge of a list entry: pending or active, nothing for other modes. */
    chatModeLabel(chat) {
      const mode = isRecord(chat) ? chat.mode : undefined;
      if (mode === MODE_PENDING) return t('chat.mode_pending');
      return mode === MODE_ACTIVE ? t('chat.mode_active') : '';
    },

    chatListTime(chat) {
      if (!isRecord(chat) || !has(this, 'formatTime')) return '';
      return this.formatTime(chat.last_message_at || chat.started_at);
    },

    /**
     * Draws the entry of `chat` into `item` (the entry element of the chat list): the site's
     * stripe, the avatar letter, name and time, the visitor number under a custom name, the
     * preview, the mode badge and, with several sites, the site's domain. Texts go in as text.
     * Run as the entry's effect: the parts are built once, and a changed field sets only the
     * texts and styles that changed.
     */
    _drawChatItem(item, chat) {
      const c = isRecord(chat) ? chat : {};
      let parts = item._chatParts;
      if (!parts) {
        const doc = item.ownerDocument;
        parts = {
          stripe: element(doc, 'span', 'chat-item-stripe'),
          avatar: element(doc, 'span', 'chat-item-avatar'),
          name: element(doc, 'span', 'chat-item-name'),
          time: element(doc, 'span', 'chat-item-time'),
          sub: element(doc, 'span', 'chat-item-sub'),
          preview: element(doc, 'span', 'chat-item-preview'),
          mode: element(doc, 'span'),
          site: element(doc, 'span', 'chat-badge chat-badge-site'),
        };
        const top = element(doc, 'span', 'chat-item-top');
        top.append(parts.name, parts.time);
        const badges = element(doc, 'span', 'chat-item-badges');
        badges.append(parts.mode, parts.site);
        const body = element(doc, 'span', 'chat-item-body');
        body.append(top, parts.sub, parts.preview, badges);
        item.replaceChildren(parts.stripe, parts.avatar, body);
        item._chatParts = parts;
      }
      const set = (node, value) => {
        if (node.textContent !== value) node.textContent = value;
      };
      const id = String(c.id);
      if (item.dataset.chatId !== id) item.dataset.chatId = id;
      const color = has(this, 'siteColor') ? this.siteColor(c._siteId) : '';
      // The style reads back in the engine's own colour form, so the last colour set is kept.
      if (parts.color !== color) {
        parts.stripe.style.background = color;
        parts.color = color;
      }
      set(parts.avatar, this.chatListInitial(c));
      set(parts.name, this.chatListName(c));
      set(parts.time, this.chatListTime(c));
      set(parts.sub, c.visitor_custom_name ? t('chat.visitor_default', { id: c.id }) : '');
      set(parts.preview, text(c.last_message));
      const mode = `chat-badge ${c.mode === MODE_PENDING ? 'chat-badge-pending' : 'chat-badge-active'}`;
      if (parts.mode.className !== mode) parts.mode.className = mode;
      set(parts.mode, this.chatModeLabel(c));
      set(parts.site, this.chatShowSites ? text(c._siteName) : '');
    },

    /** A click anywhere on a list entry opens its chat. */
    onChatListClick(event) {
      const target = event && event.target;
      const item = target && typeof target.closest === 'function' ? target.closest('.chat-item') : null;
      if (!item || item.dataset.chatId === undefined) return;
      this.selectChat(item.dataset.chatId);
    },

    /** The operator's click on a tab: the choice is stored; the Visitors tab reloads its list. */
    chooseChatTab(tab) {
      if (!CHAT_TABS.includes(tab)) return;
      this.tab = tab;
      storeTab(tab);
      if (tab === 'visitors' && has(this, 'loadOnlineVisitors')) {
        Promise.resolve()
          .then(() => this.loadOnlineVisitors())
          .catch((err) => env.log.warn('Loading the online visitors failed:', err));
      }
    },

    /**
     * Reloads the open chats of all sites and merges them by id when they changed. Resolves
     * once a run that started after this call has finished; true when it took a reply over.
     */
    loadChats() {
      listAsked += 1;
      const run = () =>
        runChatsLoad(this).catch((err) => {
          env.log.warn('Loading the chats failed:', err);
          return false;
        });
      if (!listBusy && !listQueued) {
        const result = run();
        // Busy until the pause after the run is over.
        listBusy = result
          .then(() => {
            askedAtPause = listAsked;
            return env.pause(LIST_GAP_MS);
          })
          .catch(() => {})
          .finally(() => {
            listBusy = null;
          });
        return result;
      }
      if (!listQueued) {
        listQueued = listBusy
          .then(listQuiet)
          .catch(() => {})
          .then(() => {
            listQueued = null;
            return this.loadChats();
          });
      }
      return listQueued;
    },

    /** Opens a chat: header, empty pane, its messages loaded; lowers the unread counter. */
    async selectChat(rawId) {
      const id = normalizeId(rawId) ?? rawId;
      selections += 1;
      const mine = selections;
      this._paneRequests = (Number(this._paneRequests) || 0) + 1;
      const scope = scopeOf(this);
      this.selectedId = id;
      this.selectedChat = (Array.isArray(this.chats) ? this.chats : []).find((c) => sameId(c.id, id)) || null;
      this.loadingMessages = true;
      this.messages = [];
      // Each chat keeps its own draft (text and mode); the composer swaps them.
      if (has(this, '_switchDraft')) this._switchDraft(id);
      this._typingText = '';
      try {
        lowerUnread(this);
      } catch (err) {
        env.log.warn('Lowering the unread counter failed:', err);
      }

      let list = null;
      try {
        const reply = await scope.api.getMessages(id);
        if (isRecord(reply) && reply.success === true) {
          list = has(this, '_parseMessages') ? this._parseMessages(reply.messages) : reply.messages || [];
        }
      } catch (err) {
        env.log.warn('Loading the messages failed:', err);
      }
      // Another chat was opened meanwhile (its own load fills the pane), or the session
      // that asked is over.
      if (mine !== selections) return;
      if (!sameScope(this, scope)) {
        this.loadingMessages = false;
        return;
      }
      if (list && sameId(this.selectedId, id)) {
        // What reached the pane while the load ran (a send, a pushed message) stays.
        if (!Array.isArray(this.messages)) this.messages = [];
        replaceContents(this.messages, mergeMessages(this.messages, list).list);
        // The pane draws the newest page of them; older ones as the operator scrolls up.
        if (has(this, '_openPaneWindow')) this._openPaneWindow();
        const record = this.chats.find((c) => sameId(c.id, id));
        // One shared list: entries appended to the pane are searchable too.
        if (record) record._cachedMessages = this.messages;
      }
      this.loadingMessages = false;
      afterRender(this, () => {
        if (has(this, 'scrollToBottom')) this.scrollToBottom(true);
      });
    },
  };
  // Which fields are the site's, the session's or the program's (core/fields.js).
  return declareFields(part, {
    session: ['chats', '_lastChatsJson', 'search', 'selectedId', 'selectedChat', 'loadingMessages', '_chatListWindow'],
    program: ['tab', '_paneRequests'],
  });
}
