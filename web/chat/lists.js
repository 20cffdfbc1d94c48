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
// shown, and a page more each time the operator scrolls near its end.

import { CHAT_TABS, CHAT_TAB_KEY } from '../account/auth.js';
import { isRecord } from '../core/values.js';
import { mergeChats, mergeMessages, normalizeId, replaceContents } from '../realtime/merge.js';

export { CHAT_TABS, CHAT_TAB_KEY };
export const MODE_PENDING = 'pending_operator';
export const MODE_ACTIVE = 'operator';
/** Entries a list draws first (more than a screenful), and how many more as it nears its end. */
export const LIST_PAGE = 25;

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
 * How many entries of a tab's list are drawn. `window` is {key, count} for the tab and
 * search (`listKey`) it was grown for; for any other (a new search, another tab) the first
 * LIST_PAGE are drawn again.
 */
export function listShownCount(window, key) {
  if (!isRecord(window) || window.key !== key || !Number.isInteger(window.count)) return LIST_PAGE;
  return Math.max(LIST_PAGE, window.count);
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
    log: console,
  };
}

export function chatListsPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const t = (key, params) => env.t(key, params);

  // Counts the selections, so that a message reply of an earlier selection is recognised
  // and dropped when it arrives after the operator opened another chat.
  let selections = 0;

  // Chat-list reloads: one in flight, at most one queued behind it. However many reloads
  // are asked for while one runs (a burst of pushed events, the poll, actions), one more
  // run follows it, and every caller waits for a run that started after its call.
  let listRun = null;
  let listQueued = null;
  let listRuns = 0;

  function has(app, name) {
    return typeof app[name] === 'function';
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

  return {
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
      return countMode(this.chats, MODE_PENDING);
    },

    get activeCount() {
      return countMode(this.chats, MODE_ACTIVE);
    },

    get filteredChats() {
      return filterChats(this.chats, this.tab, this.search);
    },

    /** The entries the list draws: the first screenful and more as the operator scrolls down. */
    get chatListEntries() {
      const all = this.filteredChats;
      const count = listShownCount(this._chatListWindow, listKey(this.tab, this.search));
      return all.length <= count ? all : all.slice(0, count);
    },

    /** The list's scroll handler: within a screen of its end, the next page is drawn. */
    onChatListScroll(el) {
      if (!el || el.clientHeight === 0) return;
      if (el.scrollHeight - el.scrollTop - el.clientHeight > el.clientHeight) return;
      const key = listKey(this.tab, this.search);
      const count = listShownCount(this._chatListWindow, key);
      if (this.filteredChats.length > count) this._chatListWindow = { key, count: count + LIST_PAGE };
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
      const run = () =>
        runChatsLoad(this).catch((err) => {
          env.log.warn('Loading the chats failed:', err);
          return false;
        });
      if (!listRun) {
        listRun = run().finally(() => {
          listRun = null;
        });
        return listRun;
      }
      if (!listQueued) {
        listQueued = listRun.then(() => {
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
}
