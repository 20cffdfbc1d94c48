// The chat lists: loading and merging the open chats of all sites, the site role flags, the
// tabs with their counts and search, and opening a chat with its messages.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import Alpine from 'alpinejs';
import { describe, expect, it, vi } from 'vitest';
import { clearFieldScope } from '../../../web/core/fields.js';
import { compose } from '../../../web/core/compose.js';
import { statusPart } from '../../../web/realtime/status.js';
import {
  CHAT_TAB_KEY,
  LIST_GAP_MS,
  LIST_WAIT_MS,
  LIST_KEPT,
  LIST_PAGE,
  LIST_STEP,
  MODE_ACTIVE,
  MODE_PENDING,
  chatDisplayName,
  chatInitial,
  chatListsPart,
  chatSiteIds,
  countMode,
  filterChats,
  listKey,
  listShownCount,
  mergeChatReplies,
} from '../../../web/chat/lists.js';
import { composerPart } from '../../../web/chat/composer.js';
import { PANE_PAGE, messagePanePart } from '../../../web/chat/pane.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const EN = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
const t = (key, params) => {
  const text = Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key;
  return params ? text.replace(/\{(\w+)\}/g, (m, n) => (n in params ? String(params[n]) : m)) : text;
};
const quiet = { log() {}, warn() {}, error() {} };

const SITE_1 = { id: 1, name: 'Demo Shop', domain: 'demo-shop.example', primary_color: '#ff0000' };
const SITE_2 = { id: 2, name: 'Garden', domain: 'garden.example' };

const chat = (id, mode, extra = {}) => ({ id, mode, visitor_name: `V${id}`, last_message: `hello ${id}`, ...extra });

class Deferred {
  constructor() {
    this.promise = new Promise((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
  }
}

// A REST client whose answers come from `script`: per site id for the chat lists, per
// conversation id for the messages; an answer is a value, an Error (rejects), a function of
// the call count, or a Deferred.
function fakeApi(script = {}) {
  const calls = [];
  const answer = (table, key) => {
    const scripted = table ? table[key] : undefined;
    if (scripted instanceof Deferred) return scripted.promise;
    if (scripted instanceof Error) return Promise.reject(scripted);
    if (typeof scripted === 'function') return Promise.resolve(scripted(calls.length));
    return Promise.resolve(scripted ?? { success: false });
  };
  return {
    calls,
    script,
    getActiveChats(siteId) {
      calls.push(['getActiveChats', siteId]);
      return answer(script.chats, siteId);
    },
    getMessages(id) {
      calls.push(['getMessages', id]);
      return answer(script.messages, id);
    },
  };
}

function makeApp({ script = {}, sites = [SITE_1, SITE_2], siteId = 1, withStatus = false, listEnv = {}, ...fields } = {}) {
  const storage = new Map();
  const localStorage = {
    setItem: (k, v) => storage.set(k, String(v)),
    getItem: (k) => (storage.has(k) ? storage.get(k) : null),
  };
  const host = {
    _api: fakeApi(script),
    sites,
    siteId,
    apiUrl: 'http://svc.test',
    profileData: { language: 'en' },
    visitorLoads: 0,
    scrolls: 0,
    loadOnlineVisitors() {
      this.visitorLoads += 1;
    },
    formatTime: (value) => `time(${value})`,
    ...fields,
  };
  const parts = [host];
  if (withStatus) {
    const badge = [];
    host.badge = badge;
    parts.push(statusPart({ updateTrayBadge: (count) => badge.push(count), t, log: quiet }));
  } else {
    host.siteFlags = {};
    host.lowered = 0;
    host._lowerUnread = function lower() {
      this.lowered += 1;
    };
  }
  const renders = [];
  parts.push(
    // No pause between list loads unless a test holds one.
    chatListsPart({ t, localStorage: () => localStorage, afterRender: (fn) => renders.push(fn), pause: async () => {}, frame: (fn) => fn(), log: quiet, ...listEnv }),
    messagePanePart({ t, log: quiet, document: () => null }),
    composerPart({ findInput: () => null }),
  );
  const app = compose(...parts);
  app.scrollToBottom = function scroll() {
    this.scrolls += 1;
  };
  const render = () => renders.splice(0).forEach((fn) => fn());
  return { app, api: app._api, storage, render };
}

const ok = (chats, extra = {}) => ({ success: true, chats, ...extra });

describe('loadChats', () => {
  it('merges the sites in the order of `sites`, tagging each chat with its site', async () => {
    const { app, api } = makeApp({
      script: { chats: { 1: ok([chat(11, 'operator'), chat(12, 'pending_operator')]), 2: ok([chat(21, 'pending_operator')]) } },
    });
    await app.loadChats();
    expect(api.calls).toEqual([
      ['getActiveChats', 1],
      ['getActiveChats', 2],
    ]);
    expect(app.chats.map((c) => [c.id, c._siteId, c._siteName])).toEqual([
      [11, 1, 'demo-shop.example'],
      [12, 1, 'demo-shop.example'],
      [21, 2, 'garden.example'],
    ]);
    expect(JSON.parse(app._lastChatsJson)).toEqual(JSON.parse(JSON.stringify(app.chats)));
  });

  it('sends every request at once and waits for all of them', async () => {
    const slow = new Deferred();
    const { app, api } = makeApp({ script: { chats: { 1: slow, 2: ok([chat(21, 'operator')]) } } });
    const done = app.loadChats();
    await Promise.resolve();
    expect(api.calls.map((c) => c[1])).toEqual([1, 2]);
    await new Promise((r) => setTimeout(r, 0));
    expect(app.chats).toEqual([]);
    slow.resolve(ok([chat(11, 'operator')]));
    await done;
    expect(app.chats.map((c) => c.id)).toEqual([11, 21]);
  });

  it('loads the current site alone when `sites` is empty', async () => {
    const { app, api } = makeApp({ sites: [], siteId: 7, script: { chats: { 7: ok([chat(71, 'operator')]) } } });
    await app.loadChats();
    expect(api.calls).toEqual([['getActiveChats', 7]]);
    expect(app.chats[0]).toMatchObject({ id: 71, _siteId: 7, _siteName: '' });
  });

  it.each([
    ['rejected', new Error('offline')],
    ['unsuccessful', { success: false, chats: [chat(99, 'operator')] }],
    ['without chats', { success: true }],
    ['not JSON-like', 'oops'],
  ])('a site whose request is %s drops out; the others still load', async (_label, reply) => {
    const { app } = makeApp({ script: { chats: { 1: reply, 2: ok([chat(21, 'operator')]) } } });
    app.siteFlags = { 1: { isOwner: true, includeOwner: false } };
    await app.loadChats();
    expect(app.chats.map((c) => c.id)).toEqual([21]);
    // The failing site keeps its previous flags.
    expect(app.siteFlags[1]).toEqual({ isOwner: true, includeOwner: false });
    expect(app.siteFlags[2]).toEqual({ isOwner: false, includeOwner: true });
  });

  it.each([
    [{}, { isOwner: false, includeOwner: true }],
    [{ is_owner: true }, { isOwner: true, includeOwner: true }],
    [{ is_owner: true, include_owner: false }, { isOwner: true, includeOwner: false }],
    [{ is_owner: 'yes', include_owner: 0 }, { isOwner: false, includeOwner: true }],
    [{ is_owner: false, include_owner: true }, { isOwner: false, includeOwner: true }],
  ])('reply flags %j give the site flags %j', async (flags, expected) => {
    const { app } = makeApp({ sites: [SITE_1], script: { chats: { 1: ok([], flags) } } });
    await app.loadChats();
    expect(app.siteFlags[1]).toEqual(expected);
  });

  it('writes the flags into the real-time session table, where observing owners are found', async () => {
    const { app } = makeApp({
      withStatus: true,
      script: { chats: { 1: ok([chat(11, 'operator')], { is_owner: true, include_owner: false }), 2: ok([chat(21, 'operator')], { is_owner: true }) } },
    });
    await app.loadChats();
    expect(app._isObserverOwner(11)).toBe(true);
    expect(app._isObserverOwner(21)).toBe(false);
  });

  it('keeps the same records when a reload brings the same list; cached messages stay searchable', async () => {
    const { app } = makeApp({
      sites: [SITE_1],
      script: {
        chats: { 1: () => ok([chat(11, 'operator', { visitor_name: 'Anna' })]) },
        messages: { 11: { success: true, messages: [{ role: 'visitor', content: 'My ORDER 5521 is late' }] } },
      },
    });
    await app.loadChats();
    const record = app.chats[0];
    await app.selectChat(11);
    await app.loadChats();
    expect(app.chats[0]).toBe(record);
    expect(app.chats[0]._cachedMessages).toBe(app.messages);
    app.tab = 'active';
    app.search = 'order 5521';
    expect(app.filteredChats.map((c) => c.id)).toEqual([11]);
  });

  it('merges a changed reply by id: the record takes the new fields and keeps what the console added', async () => {
    let round = 0;
    const { app } = makeApp({
      sites: [SITE_1],
      script: {
        chats: { 1: () => ok([chat(11, 'operator', { last_message: `text ${(round += 1)}` }), ...(round > 1 ? [chat(12, 'operator')] : [])]) },
      },
    });
    await app.loadChats();
    const first = app.chats[0];
    const listBefore = app.chats;
    first._cachedMessages = [{ content: 'kept' }];
    app.selectedId = 11;
    app.selectedChat = first;
    await app.loadChats();
    expect(app.chats).not.toBe(listBefore);
    expect(app.chats.map((c) => c.id)).toEqual([11, 12]);
    expect(app.chats[0]).toBe(first);
    expect(app.chats[0].last_message).toBe('text 2');
    expect(app.chats[0]._cachedMessages).toEqual([{ content: 'kept' }]);
    expect(app.selectedChat).toBe(app.chats[0]);
  });

  it('ids are numbers: "12" and 12 are one chat; chats without a valid id are left out', async () => {
    const { app } = makeApp({
      sites: [SITE_1],
      script: { chats: { 1: ok([chat('12', 'operator'), chat(12, 'operator'), chat('x', 'operator'), chat(null, 'operator'), chat(13, 'operator')]) } },
    });
    await app.loadChats();
    expect(app.chats.map((c) => c.id)).toEqual([12, 13]);
  });

  it('a selected chat that leaves the list keeps its last record', async () => {
    let list = [chat(11, 'operator', { visitor_name: 'Anna' })];
    const { app } = makeApp({ sites: [SITE_1], script: { chats: { 1: () => ok(list) } } });
    await app.loadChats();
    const record = app.chats[0];
    app.selectedId = 11;
    app.selectedChat = record;
    list = [];
    await app.loadChats();
    expect(app.chats).toEqual([]);
    expect(app.selectedChat).toBe(record);
  });

  it('keeps the shown list when no site answers at all', async () => {
    let down = false;
    const { app } = makeApp({
      script: { chats: { 1: () => (down ? { success: false } : ok([chat(11, 'operator')])), 2: () => (down ? { success: false } : ok([])) } },
    });
    await app.loadChats();
    const before = app.chats;
    down = true;
    await app.loadChats();
    expect(app.chats).toBe(before);
    expect(app.chats.map((c) => c.id)).toEqual([11]);
  });

  it('an empty answer from a site that answered does replace the list', async () => {
    let list = [chat(11, 'operator')];
    const { app } = makeApp({ sites: [SITE_1], script: { chats: { 1: () => ok(list) } } });
    await app.loadChats();
    list = [];
    await app.loadChats();
    expect(app.chats).toEqual([]);
  });

  it('without a REST client (after sign-out) changes nothing and raises nothing', async () => {
    const { app } = makeApp();
    app._api = null;
    app.chats = [chat(1, 'operator')];
    app._lastChatsJson = 'x';
    await expect(app.loadChats()).resolves.toBe(false);
    expect(app.chats.map((c) => c.id)).toEqual([1]);
    expect(app._lastChatsJson).toBe('x');
  });

  it('after sign-out empties the list, the first load of the next session fills it again', async () => {
    const { app } = makeApp({ sites: [SITE_1], script: { chats: { 1: () => ok([chat(11, 'operator')]) } } });
    await app.loadChats();
    clearFieldScope(app, 'session');
    expect(app.chats).toEqual([]);
    await app.loadChats();
    expect(app.chats.map((c) => c.id)).toEqual([11]);
  });

  it('drops the lists of a session that ended while they were loading', async () => {
    const slow = new Deferred();
    const { app } = makeApp({ sites: [SITE_1], script: { chats: { 1: slow } } });
    const done = app.loadChats();
    app._api = null;
    slow.resolve(ok([chat(11, 'operator')], { is_owner: true }));
    await done;
    expect(app.chats).toEqual([]);
    expect(app._lastChatsJson).toBe('');
    expect(app.siteFlags).toEqual({});
  });

  it('overlapping loads: one in flight, one queued for any number of calls, after a pause; the newest request decides', async () => {
    const first = new Deferred();
    const second = new Deferred();
    let n = 0;
    const pauses = [];
    const pause = (ms) => {
      const held = new Deferred();
      pauses.push({ ms, held });
      return held.promise;
    };
    const { app, api } = makeApp({
      sites: [SITE_1],
      script: { chats: { 1: () => ((n += 1) === 1 ? first.promise : second.promise) } },
      listEnv: { pause },
    });
    const a = app.loadChats();
    const b = app.loadChats();
    const c = app.loadChats();
    // The later calls wait behind the first: one request so far.
    expect(api.calls).toEqual([['getActiveChats', 1]]);
    first.resolve(ok([chat(1, 'operator')]));
    // The first caller has its reply without waiting for the pause.
    await expect(a).resolves.toBe(true);
    expect(app.chats.map((x) => x.id)).toEqual([1]);
    await vi.waitFor(() => expect(pauses).toHaveLength(1));
    expect(pauses[0].ms).toBe(LIST_GAP_MS);
    // A call during the pause joins the queued run; nothing is asked before the pause ends,
    // nor before a pause has passed without a call.
    const d = app.loadChats();
    await new Promise((r) => setTimeout(r, 0));
    expect(api.calls).toHaveLength(1);
    pauses[0].held.resolve();
    await vi.waitFor(() => expect(pauses).toHaveLength(2));
    expect(pauses[1].ms).toBe(LIST_GAP_MS);
    expect(api.calls).toHaveLength(1);
    pauses[1].held.resolve();
    // The queued run asks again; the later callers wait for it.
    await vi.waitFor(() => expect(api.calls).toHaveLength(2));
    second.resolve(ok([chat(2, 'operator')]));
    await d;
    await vi.waitFor(() => expect(pauses).toHaveLength(3));
    pauses[2].held.resolve();
    await new Promise((r) => setTimeout(r, 0));
    await Promise.all([b, c]);
    expect(app.chats.map((x) => x.id)).toEqual([2]);
    // A thousand requests at once: the first starts a load at once, the others one more.
    const burst = Array.from({ length: 1000 }, () => app.loadChats());
    expect(api.calls).toHaveLength(3);
    await vi.waitFor(() => expect(pauses).toHaveLength(4));
    pauses[3].held.resolve();
    await vi.waitFor(() => expect(api.calls).toHaveLength(4));
    await Promise.all(burst);
    // With the pause over and nothing queued, the next call starts at once.
    await vi.waitFor(() => expect(pauses).toHaveLength(5));
    pauses[4].held.resolve();
    await new Promise((r) => setTimeout(r, 0));
    app.loadChats();
    expect(api.calls).toHaveLength(5);
  });

  it.each([
    ['in the pauses, and stop after three', 'pause', 3, 4 * LIST_GAP_MS],
    ['in the pauses, and never stop', 'pause', Infinity, LIST_WAIT_MS],
    ['in the frames after the pauses (frames slower than a pause), and stop after three', 'frame', 3, 4 * LIST_GAP_MS],
  ])('calls that go on after a load (%s) hold the next load until a pause and its frame pass without one, at most LIST_WAIT_MS', async (_, where, callingTimes, waitedAtLeast) => {
    const pauses = [];
    let calls = 0;
    const { app, api } = makeApp({
      sites: [SITE_1],
      script: { chats: { 1: () => ok([chat(1, 'operator')]) } },
      // A pause or a frame during which calls go on brings one more call of a pushed event.
      listEnv: {
        pause: async (ms) => {
          pauses.push(ms);
          if (where === 'pause') callAgain();
        },
        frame: (fn) => {
          if (where === 'frame') callAgain();
          fn();
        },
      },
    });
    function callAgain() {
      if (calls < callingTimes && api.calls.length === 1) {
        calls += 1;
        app.loadChats();
      }
    }
    await app.loadChats();
    const next = app.loadChats();
    await next;
    expect(api.calls).toHaveLength(2);
    const waited = pauses.slice(0, -1).reduce((sum, ms) => sum + ms, 0);
    expect(waited).toBeGreaterThanOrEqual(waitedAtLeast);
    expect(waited).toBeLessThan(Math.max(waitedAtLeast, LIST_WAIT_MS) + LIST_GAP_MS);
  });

  it.each([
    ['token', (app) => (app.token = 'another-token')],
    ['site', (app) => (app.siteId = 2)],
    ['REST client', (app) => (app._api = { getActiveChats: async () => ok([]) })],
  ])('a reply that lands after the %s changed is dropped', async (what, change) => {
    const pending = new Deferred();
    const { app } = makeApp({ sites: [SITE_1], token: 'first-token', script: { chats: { 1: pending } } });
    app.chats = [chat(9, 'operator')];
    const load = app.loadChats();
    change(app);
    pending.resolve(ok([chat(1, 'operator')], { is_owner: true }));
    await expect(load).resolves.toBe(false);
    expect(app.chats.map((x) => x.id)).toEqual([9]);
    expect(app.siteFlags).toEqual({});
  });

  it('a refusal of the token by any site ends the session through the session part', async () => {
    let refused = 0;
    const { app } = makeApp({
      script: { chats: { 1: ok([chat(1, 'operator')]), 2: { success: false, error_code: 'unauthorized' } } },
      _onSessionRefused() {
        refused += 1;
      },
    });
    await app.loadChats();
    expect(refused).toBe(1);
  });
});

describe('tabs, counts and search', () => {
  const chats = [
    chat(1, 'pending_operator', { visitor_name: 'Anna', visitor_email: 'anna@x.example' }),
    chat(2, 'operator', { visitor_name: 'Marco', last_message: 'Where is my PARCEL?' }),
    chat(3, 'proactive_pending', { visitor_name: 'Prospect' }),
    chat(4, 'ai', { visitor_name: 'Bot talk' }),
    chat(5, 'operator', { visitor_name: undefined, visitor_custom_name: 'VIP Lena', last_message: undefined }),
    chat(6, 'pending_operator', { visitor_name: null, _cachedMessages: [{ content: 'Need HELP with Invoice' }, { content: null }] }),
  ];

  it.each([
    ['pending', '', [1, 6]],
    ['active', '', [2, 5]],
    ['visitors', '', []],
    ['pending', 'ANNA@', [1]],
    ['active', 'parcel', [2]],
    ['active', 'vip', [5]],
    ['pending', 'invoice', [6]],
    ['pending', 'nobody', []],
    ['active', 'prospect', []],
  ])('tab %s with search %j lists %j', (tab, search, ids) => {
    expect(filterChats(chats, tab, search).map((c) => c.id)).toEqual(ids);
  });

  it('counts pending and active over all chats whatever the search; proactive and AI chats count nowhere', () => {
    const { app } = makeApp();
    app.chats = chats;
    app.search = 'anna';
    expect(app.pendingCount).toBe(2);
    expect(app.activeCount).toBe(2);
    app.tab = 'pending';
    expect(app.filteredChats.map((c) => c.id)).toEqual([1]);
  });

  it('a click on a tab stores it; the Visitors tab reloads the online visitors', () => {
    const { app, storage } = makeApp();
    app.chooseChatTab('active');
    expect(app.tab).toBe('active');
    expect(storage.get(CHAT_TAB_KEY)).toBe('active');
    expect(app.visitorLoads).toBe(0);
    app.chooseChatTab('visitors');
    expect(storage.get(CHAT_TAB_KEY)).toBe('visitors');
    return Promise.resolve().then(() => expect(app.visitorLoads).toBe(1));
  });

  it('ignores a tab that does not exist', () => {
    const { app, storage } = makeApp();
    app.chooseChatTab('history');
    expect(app.tab).toBe('pending');
    expect(storage.has(CHAT_TAB_KEY)).toBe(false);
  });

  it.each([
    [{ id: 9, visitor_custom_name: 'lena', visitor_name: 'Anna', visitor_email: 'a@x' }, 'lena', 'L'],
    [{ id: 9, visitor_name: 'anna', visitor_email: 'a@x' }, 'anna', 'A'],
    [{ id: 9, visitor_email: 'mail@x.example' }, 'mail@x.example', 'V'],
    [{ id: 9 }, 'Visitor #9', 'V'],
    [{ id: 9, visitor_name: 'émile' }, 'émile', 'É'],
  ])('entry %j is named %j with the avatar letter %j', (record, name, letter) => {
    const { app } = makeApp();
    expect(app.chatListName(record)).toBe(name);
    expect(app.chatListInitial(record)).toBe(letter);
    expect(chatDisplayName(record, 'fallback')).toBe(name === 'Visitor #9' ? 'fallback' : name);
    expect(chatInitial(record)).toBe(letter);
  });

  it('shows the time of the last message, else of the start', () => {
    const { app } = makeApp();
    expect(app.chatListTime({ last_message_at: 'L', started_at: 'S' })).toBe('time(L)');
    expect(app.chatListTime({ started_at: 'S' })).toBe('time(S)');
  });

  it('shows site badges only when the account has more than one site', () => {
    expect(makeApp({ sites: [SITE_1] }).app.chatShowSites).toBe(false);
    expect(makeApp({ sites: [SITE_1, SITE_2] }).app.chatShowSites).toBe(true);
  });

  it('counts the online visitors for the Visitors tab, nothing when the list is missing', () => {
    const { app } = makeApp({ onlineVisitors: [{}, {}, {}] });
    expect(app.chatVisitorsCount).toBe(3);
    expect(makeApp().app.chatVisitorsCount).toBe(0);
  });

  it('site ids come from `sites`, else the current site', () => {
    expect(chatSiteIds([{ id: 3 }, { id: 1 }], 9)).toEqual([3, 1]);
    expect(chatSiteIds([], 9)).toEqual([9]);
    expect(chatSiteIds(null, null)).toEqual([]);
  });

  it('merging skips entries that are not records', () => {
    const { merged } = mergeChatReplies([1], [{ status: 'fulfilled', value: ok([null, chat(1, 'operator')]) }], [SITE_1]);
    expect(merged.map((c) => c.id)).toEqual([1]);
  });
});

describe('a list entry', () => {
  const parts = (item) => ({
    chatId: item.dataset.chatId,
    stripe: item.querySelector('.chat-item-stripe').style.background,
    avatar: item.querySelector('.chat-item-avatar').textContent,
    name: item.querySelector('.chat-item-name').textContent,
    time: item.querySelector('.chat-item-time').textContent,
    sub: item.querySelector('.chat-item-sub').textContent,
    preview: item.querySelector('.chat-item-preview').textContent,
    mode: [item.querySelector('.chat-badge:not(.chat-badge-site)').className, item.querySelector('.chat-badge:not(.chat-badge-site)').textContent],
    site: item.querySelector('.chat-badge-site').textContent,
    elements: item.querySelectorAll('*').length,
  });

  it.each([
    {
      what: 'an active chat of an account with two sites',
      sites: [SITE_1, SITE_2],
      record: chat(7, 'operator', { _siteId: 2, _siteName: 'garden.example', last_message_at: 'L' }),
      want: { chatId: '7', avatar: 'V', name: 'V7', time: 'time(L)', sub: '', preview: 'hello 7', mode: ['chat-badge chat-badge-active', EN['chat.mode_active']], site: 'garden.example' },
    },
    {
      what: 'a pending chat with a custom name, one site: no site badge',
      sites: [SITE_1],
      record: chat(8, 'pending_operator', { visitor_custom_name: 'élodie', _siteName: 'demo-shop.example', started_at: 'S' }),
      want: { chatId: '8', avatar: 'É', name: 'élodie', time: 'time(S)', sub: t('chat.visitor_default', { id: 8 }), preview: 'hello 8', mode: ['chat-badge chat-badge-pending', EN['chat.mode_pending']], site: '' },
    },
    {
      what: 'markup in the visitor\'s fields stays text',
      sites: [SITE_1],
      record: chat(9, 'ai', { visitor_name: '<img src=x onerror=alert(1)>', last_message: '<b>hi</b>', started_at: 'S' }),
      want: { chatId: '9', avatar: '<', name: '<img src=x onerror=alert(1)>', time: 'time(S)', sub: '', preview: '<b>hi</b>', mode: ['chat-badge chat-badge-active', ''], site: '' },
    },
  ])('$what', ({ sites, record, want }) => {
    const { app } = makeApp({ sites });
    app.siteColor = (siteId) => (siteId === 2 ? 'rgb(1, 2, 3)' : 'rgb(9, 9, 9)');
    const item = document.createElement('button');
    item.className = 'chat-item active';
    app._drawChatItem(item, record);
    const { stripe, elements, ...texts } = parts(item);
    expect(texts).toEqual(want);
    expect(stripe).toBe(record._siteId === 2 ? 'rgb(1, 2, 3)' : 'rgb(9, 9, 9)');
    // No markup from the fields, and the entry's own class (its selection) is left alone.
    expect(elements).toBe(11);
    expect(item.className).toBe('chat-item active');
    // Drawn again after a change: the same parts, with the new text.
    const preview = item.querySelector('.chat-item-preview');
    const name = item.querySelector('.chat-item-name').firstChild;
    record.last_message = 'newer';
    app._drawChatItem(item, record);
    expect(item.querySelectorAll('*')).toHaveLength(11);
    expect(item.querySelector('.chat-item-preview')).toBe(preview);
    expect(preview.textContent).toBe('newer');
    // A text that did not change is not written again.
    expect(item.querySelector('.chat-item-name').firstChild).toBe(name);
    // Another mode: the badge's class and text follow.
    record.mode = record.mode === 'pending_operator' ? 'operator' : 'pending_operator';
    app._drawChatItem(item, record);
    const badge = item.querySelector('.chat-badge:not(.chat-badge-site)');
    expect([badge.className, badge.textContent]).toEqual(
      record.mode === 'pending_operator'
        ? ['chat-badge chat-badge-pending', EN['chat.mode_pending']]
        : ['chat-badge chat-badge-active', EN['chat.mode_active']],
    );
    // Another site's colour: the stripe follows.
    record._siteId = record._siteId === 2 ? 1 : 2;
    app._drawChatItem(item, record);
    expect(parts(item).stripe).toBe(record._siteId === 2 ? 'rgb(1, 2, 3)' : 'rgb(9, 9, 9)');
  });

  it('a click anywhere on an entry opens its chat; a click beside the entries opens nothing', async () => {
    const { app } = makeApp({ script: { messages: { 7: { success: true, messages: [] } } } });
    app.chats = [chat(7, 'operator')];
    const list = document.createElement('div');
    const item = document.createElement('button');
    item.className = 'chat-item';
    list.append(item);
    app._drawChatItem(item, app.chats[0]);
    app.onChatListClick({ target: list });
    expect(app.selectedId).toBe(null);
    app.onChatListClick({ target: item.querySelector('.chat-item-preview') });
    expect(app.selectedId).toBe(7);
    expect(app.selectedChat).toBe(app.chats[0]);
  });
});

describe('counts and tab lists kept per chat list, through the page\'s reactivity', () => {
  // A small seeded random source, so that a failure can be replayed.
  function random(seed) {
    let x = seed >>> 0 || 1;
    return (n) => {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      return (x >>> 0) % n;
    };
  }
  const MODES = [MODE_PENDING, MODE_ACTIVE, MODE_ACTIVE, 'proactive_pending', 'ai'];
  const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each([1, 7, 42, 2024])('after a random run of loads, previews, removals, tabs and searches (seed %i), what is drawn equals a count and filter from scratch', async (seed) => {
    const pick = random(seed);
    let service = Array.from({ length: 60 }, (_, i) => chat(i + 1, MODES[pick(MODES.length)], { visitor_name: `Guest ${i + 1}` }));
    let nextId = 61;
    const { app: plain } = makeApp({
      sites: [SITE_1],
      script: { chats: { 1: () => ok(service.map((c) => ({ ...c }))) } },
      listEnv: { raw: Alpine.raw, reactive: Alpine.reactive },
    });
    const app = Alpine.reactive(plain);
    await app.loadChats();
    // What the page's effects draw: the badges, the navigation's count, the list and its rows.
    const seen = {};
    Alpine.effect(() => {
      seen.pending = app.pendingCount;
      seen.active = app.activeCount;
    });
    Alpine.effect(() => {
      seen.listed = app.filteredChats.map((c) => c.id);
    });
    Alpine.effect(() => {
      seen.rows = app.chatListEntries.map((c) => `${c.id}:${c.last_message}`);
    });

    for (let step = 0; step < 120; step++) {
      const kind = pick(10);
      if (kind < 4) {
        // The service's list changed: chats come, go, change mode and move.
        service = service.filter(() => pick(12) !== 0).map((c) => (pick(6) === 0 ? { ...c, mode: MODES[pick(MODES.length)] } : c));
        for (let n = pick(4); n > 0; n--) service.splice(pick(service.length + 1), 0, chat(nextId++, MODES[pick(MODES.length)]));
        if (pick(3) === 0) service.reverse();
        await app.loadChats();
      } else if (kind < 7 && app.chats.length > 0) {
        // A pushed message's preview, written into the listed record.
        app.chats[pick(app.chats.length)].last_message = `pushed ${step} guest`;
      } else if (kind === 7 && app.chats.length > 0) {
        // A chat closed by push leaves the list, or one joins it in place.
        const gone = app.chats[pick(app.chats.length)].id;
        if (pick(2) === 0) app.chats = app.chats.filter((c) => c.id !== gone);
        else app.chats.push(chat(nextId++, MODES[pick(MODES.length)]));
      } else if (kind === 8) {
        app.tab = ['pending', 'active', 'visitors'][pick(3)];
      } else {
        app.search = ['', '', 'guest', 'pushed', '1'][pick(5)];
      }
      await tick();
      const chats = Alpine.raw(app.chats).map((c) => Alpine.raw(c));
      const expected = filterChats(chats, app.tab, app.search);
      expect(seen.pending).toBe(countMode(chats, MODE_PENDING));
      expect(seen.active).toBe(countMode(chats, MODE_ACTIVE));
      expect(seen.listed).toEqual(expected.map((c) => c.id));
      expect(seen.rows).toEqual(expected.slice(0, LIST_PAGE).map((c) => `${c.id}:${c.last_message}`));
    }
  });
});

describe('a long list', () => {
  // The list column, 600 px high; the entries are `heightOf(chat)` high each. The fake keeps
  // what the page would: the spacer and the drawn entries make the scroll height.
  function listElement(app, heightOf = () => 60) {
    const el = { scrollTop: 0, clientHeight: 600 };
    const drawnHeight = (n = Infinity) => app.chatListEntries.slice(0, n).reduce((sum, c) => sum + heightOf(c), 0);
    Object.defineProperty(el, 'scrollHeight', { get: () => app.chatListSpacer + drawnHeight() });
    el.entriesHeight = (n) => drawnHeight(n);
    // Where an entry stands from the top of the list's content, or null when it is not drawn.
    el.positionOf = (id) => {
      let at = app.chatListSpacer;
      for (const c of app.chatListEntries) {
        if (c.id === id) return at;
        at += heightOf(c);
      }
      return null;
    };
    el.scrollBy = (dy) => {
      el.scrollTop = Math.max(0, Math.min(el.scrollTop + dy, el.scrollHeight - el.clientHeight));
    };
    return el;
  }
  const listEnv = { entriesHeight: (el, n) => el.entriesHeight(n) };
  const many = (n, mode = 'operator') => Array.from({ length: n }, (_, i) => chat(i + 1, mode, { visitor_name: `Guest ${i + 1}` }));
  const ids = (list) => list.map((c) => c.id);

  it.each([
    ['no window', null, 'active\n', LIST_PAGE],
    ['grown for this tab and search', { key: 'active\n', count: 75 }, 'active\n', 75],
    ['grown for another search', { key: 'active\nann', count: 75 }, 'active\n', LIST_PAGE],
    ['grown for another tab', { key: 'pending\n', count: 75 }, 'active\n', LIST_PAGE],
    ['a broken window', { key: 'active\n', count: 'many' }, 'active\n', LIST_PAGE],
    ['entries above without their heights', { key: 'active\n', from: 20, count: 75, above: [60] }, 'active\n', LIST_PAGE],
  ])('%s: draws %#', (_, window, key, count) => {
    expect(listShownCount(window, key)).toBe(count);
  });

  it('scrolled to the end and back: every chat drawn once on the way and in order, never more than LIST_KEPT at a time, and nothing seen moves', () => {
    // Entries of two heights, so that a spacer of the wrong height would show.
    const heightOf = (c) => (c.id % 3 === 0 ? 84 : 60);
    const { app, render } = makeApp({ listEnv });
    app.chats = many(530);
    app.tab = 'active';
    const el = listElement(app, heightOf);
    const all = ids(app.filteredChats);
    expect(ids(app.chatListEntries)).toEqual(all.slice(0, LIST_PAGE));

    const reached = [];
    const note = () => {
      for (const id of ids(app.chatListEntries)) if (!reached.includes(id)) reached.push(id);
    };
    // The entry at the top of the view stays where it is when the window moves.
    const step = (dy) => {
      el.scrollBy(dy);
      const shown = app.chatListEntries.find((c) => el.positionOf(c.id) + heightOf(c) > el.scrollTop);
      const before = el.positionOf(shown.id);
      app.onChatListScroll(el);
      render();
      expect(el.positionOf(shown.id)).toBe(before);
      expect(app.chatListEntries.length).toBeLessThanOrEqual(LIST_KEPT);
      note();
    };
    for (let i = 0; i < 400 && !(el.scrollTop >= el.scrollHeight - el.clientHeight && app.chatListEntries.at(-1).id === all.at(-1)); i++) step(300);
    expect(reached).toEqual(all);
    expect(app.chatListSpacer).toBeGreaterThan(0);

    for (let i = 0; i < 400 && el.scrollTop > 0; i++) step(-300);
    expect(app.chatListSpacer).toBe(0);
    expect(ids(app.chatListEntries)[0]).toBe(all[0]);
  });

  it('entries drawn again above, now higher than their spacer was, keep the view where it was', () => {
    let tall = false;
    const heightOf = (c) => (tall && c.id <= LIST_STEP ? 100 : 60);
    const { app, render } = makeApp({ listEnv });
    app.chats = many(300);
    app.tab = 'active';
    const el = listElement(app, heightOf);
    while (app.chatListSpacer === 0) {
      el.scrollBy(300);
      app.onChatListScroll(el);
    }
    // The first chats got longer previews meanwhile: 40 px more each.
    tall = true;
    while (el.scrollTop - app.chatListSpacer > el.clientHeight) el.scrollBy(-300);
    const first = app.chatListEntries[0];
    const fromFirst = el.positionOf(first.id) - el.scrollTop;
    app.onChatListScroll(el);
    render();
    expect(app.chatListSpacer).toBe(0);
    expect(el.positionOf(first.id) - el.scrollTop).toBe(fromFirst);
  });

  it('a new search or another tab starts from the first page again; a reload keeps how far it was drawn', () => {
    const { app } = makeApp({ listEnv });
    app.chats = [...many(100), ...many(100, 'pending_operator').map((c) => ({ ...c, id: c.id + 1000 }))];
    app.tab = 'active';
    const el = listElement(app);
    el.scrollTop = el.scrollHeight - el.clientHeight;
    app.onChatListScroll(el);
    expect(app.chatListEntries).toHaveLength(LIST_PAGE + LIST_STEP);
    app.chats = [...app.chats];
    expect(app.chatListEntries).toHaveLength(LIST_PAGE + LIST_STEP);
    app.search = 'guest';
    expect(app.chatListEntries).toHaveLength(LIST_PAGE);
    app.search = '';
    app.tab = 'pending';
    expect(app.chatListEntries.map((c) => c.id)).toEqual(app.filteredChats.slice(0, LIST_PAGE).map((c) => c.id));
    expect(listKey('pending', undefined)).toBe('pending\n');
  });

  it('a list that shrank below the drawn part draws its top again, no more than was drawn', () => {
    const { app, render } = makeApp({ listEnv });
    app.chats = many(300);
    app.tab = 'active';
    const el = listElement(app);
    while (app.chatListSpacer === 0) {
      el.scrollBy(300);
      app.onChatListScroll(el);
    }
    app.chats = app.chats.slice(0, 10);
    expect(ids(app.chatListEntries)).toEqual(ids(app.chats));
    expect(app.chatListSpacer).toBe(0);
    // Emptied and filled again: the first page only, from the top (the page follows every
    // change of the drawn entries, once they are drawn).
    app.chats = [];
    el.scrollTop = 0; // the page keeps the scroll position inside what is left
    app.followChatList(el);
    render();
    app.chats = many(300);
    app.followChatList(el);
    render();
    expect(ids(app.chatListEntries)).toEqual(ids(app.chats.slice(0, LIST_PAGE)));
  });

  it.each([
    ['pending_operator', t('chat.mode_pending')],
    ['operator', t('chat.mode_active')],
    ['ai', ''],
  ])('an entry in mode %s carries the badge %j', (mode, label) => {
    const { app } = makeApp();
    expect(app.chatModeLabel(chat(1, mode))).toBe(label);
  });
});

describe('selectChat', () => {
  it('a long chat opens on its newest page; the rest is drawn as the operator scrolls up', async () => {
    const long = Array.from({ length: 300 }, (_, i) => ({ id: i + 1, role: 'visitor', content: `m${i + 1}` }));
    const { app, render } = makeApp({ script: { messages: { 11: { success: true, messages: long } } } });
    app.chats = [chat(11, 'operator')];
    await app.selectChat(11);
    render();
    expect(app.messages).toHaveLength(300);
    expect(app.paneEntries.map((m) => m.id)).toEqual(long.slice(-PANE_PAGE).map((m) => m.id));
    expect(app.paneHasOlder).toBe(true);
    expect(app.scrolls).toBe(1);
  });

  const messages = [
    { id: 1, role: 'visitor', content: 'Hi' },
    { id: 2, role: 'system', content: '🔗 Lamps — https://shop.example/lamps' },
  ];

  it('opens the chat: header record, empty pane while loading, that chat\'s draft in the composer, typing cleared', async () => {
    const pending = new Deferred();
    const { app } = makeApp({ script: { messages: { 11: pending, 12: { success: true, messages: [] } } } });
    app.chats = [chat(11, 'operator'), chat(12, 'operator')];
    await app.selectChat(12);
    app.inputMode = 'note';
    app.messageText = 'INTERNAL: for 12';
    app.messages = [{ role: 'visitor', content: 'old' }];
    app._typingText = 'typing…';
    const done = app.selectChat(11);
    expect(app.selectedId).toBe(11);
    expect(app.selectedChat).toBe(app.chats[0]);
    expect(app.loadingMessages).toBe(true);
    expect(app.messages).toEqual([]);
    expect([app.messageText, app.inputMode]).toEqual(['', 'message']);
    expect(app._typingText).toBe('');
    expect(app.page).toBeUndefined();
    expect(app.tab).toBe('pending');
    pending.resolve({ success: true, messages });
    await done;
    expect(app.loadingMessages).toBe(false);
    await app.selectChat(12);
    expect([app.messageText, app.inputMode]).toEqual(['INTERNAL: for 12', 'note']);
  });

  it('re-selecting the open chat keeps the note typed in note mode', async () => {
    const { app } = makeApp({ script: { messages: { 11: { success: true, messages } } } });
    app.chats = [chat(11, 'operator')];
    await app.selectChat(11);
    app.inputMode = 'note';
    app.messageText = 'INTERNAL: only for the team';
    await app.selectChat(11);
    expect([app.messageText, app.inputMode]).toEqual(['INTERNAL: only for the team', 'note']);
  });

  it('what reaches the pane while the load runs survives it: a pending send stays, a pushed message is not doubled', async () => {
    const pending = new Deferred();
    const { app } = makeApp({ script: { messages: { 11: pending } } });
    app.chats = [chat(11, 'operator')];
    const done = app.selectChat('11');
    expect(app.selectedId).toBe(11);
    const pane = app.messages;
    // The composer's local echo of a send the service has not answered yet, and the same
    // visitor message that the load will bring, pushed without an id.
    const sending = { role: 'operator', content: 'On my way' };
    pane.push({ role: 'visitor', content: 'Hi' }, sending);
    pending.resolve({ success: true, messages });
    await done;
    expect(app.messages).toBe(pane);
    expect(app.messages.map((m) => [m.id ?? null, m.content])).toEqual([
      [1, 'Hi'],
      [2, 'Lamps'],
      [null, 'On my way'],
    ]);
    // The send still holds its entry: the composer can mark or take it out.
    expect(app.messages.includes(sending)).toBe(true);
  });

  it('fills the pane with the parsed messages and shares that list with the chat record', async () => {
    const { app, render } = makeApp({ script: { messages: { 11: { success: true, messages } } } });
    app.chats = [chat(11, 'operator')];
    await app.selectChat(11);
    expect(app.messages.map((m) => m.role)).toEqual(['visitor', 'page_view']);
    expect(app.messages[1]).toMatchObject({ content: 'Lamps', url: 'https://shop.example/lamps' });
    expect(app.chats[0]._cachedMessages).toBe(app.messages);
    // An entry appended while the chat is open is searchable too.
    app.messages.push({ role: 'operator', content: 'Shipping NEXT week' });
    app.tab = 'active';
    app.search = 'next week';
    expect(app.filteredChats.map((c) => c.id)).toEqual([11]);
    // The pane scrolls to its end after the next render.
    expect(app.scrolls).toBe(0);
    render();
    expect(app.scrolls).toBe(1);
  });

  it('a chat not in the list opens with a null record and the fallback header name', async () => {
    const { app } = makeApp({ script: { messages: { 42: { success: true, messages: [] } } } });
    await app.selectChat(42);
    expect(app.selectedChat).toBeNull();
    expect(app.chatHeaderName).toBe('Visitor #42');
  });

  it.each([
    ['a rejected request', new Error('offline')],
    ['an unsuccessful reply', { success: false, messages }],
    ['a reply that is no record', null],
  ])('%s leaves the pane empty and keeps the selection', async (_label, reply) => {
    const { app } = makeApp({ script: { messages: { 11: reply } } });
    app.chats = [chat(11, 'operator')];
    await app.selectChat(11);
    expect(app.messages).toEqual([]);
    expect(app.selectedId).toBe(11);
    expect(app.loadingMessages).toBe(false);
    expect(app.chats[0]._cachedMessages).toBeUndefined();
  });

  it('drops a late reply of a chat opened before the one now open', async () => {
    const first = new Deferred();
    const second = new Deferred();
    const { app } = makeApp({ script: { messages: { 1: first, 2: second } } });
    app.chats = [chat(1, 'operator'), chat(2, 'operator')];
    const a = app.selectChat(1);
    const b = app.selectChat(2);
    second.resolve({ success: true, messages: [{ role: 'visitor', content: 'for two' }] });
    await b;
    first.resolve({ success: true, messages: [{ role: 'visitor', content: 'for one' }] });
    await a;
    expect(app.selectedId).toBe(2);
    expect(app.messages.map((m) => m.content)).toEqual(['for two']);
    expect(app.chats[0]._cachedMessages).toBeUndefined();
  });

  it('does not fill the pane of a selection cleared while the messages were loading', async () => {
    const pending = new Deferred();
    const { app } = makeApp({ script: { messages: { 1: pending } } });
    app.chats = [chat(1, 'operator')];
    const done = app.selectChat(1);
    app.selectedId = null;
    app.selectedChat = null;
    app.messages = [];
    pending.resolve({ success: true, messages: [{ role: 'visitor', content: 'late' }] });
    await done;
    expect(app.messages).toEqual([]);
    expect(app.loadingMessages).toBe(false);
  });

  it('lowers the unread counter on every selection, never below 0, and mirrors it on the tray', async () => {
    const { app } = makeApp({ withStatus: true, script: { messages: { 1: { success: true, messages: [] } } } });
    app.chats = [chat(1, 'operator')];
    app._unreadCount = 3;
    await app.selectChat(1);
    await app.selectChat(1);
    expect(app._unreadCount).toBe(1);
    // The tray follows: the first change at once, the newest once the host answered.
    await vi.waitFor(() => expect(app.badge).toEqual([2, 1]));
    app._unreadCount = 0;
    await app.selectChat(1);
    expect(app._unreadCount).toBe(0);
    await vi.waitFor(() => expect(app.badge).toEqual([2, 1, 0]));
  });

  it('works without the real-time session, the composer and the pane parts', async () => {
    const api = fakeApi({ messages: { 1: { success: true, messages: [{ role: 'visitor', content: 'x' }] } } });
    const app = compose({ _api: api, sites: [], siteId: 1, messages: [], _typingText: '' }, chatListsPart({ t, afterRender: (fn) => fn(), log: quiet }));
    await app.selectChat(1);
    expect(app.loadingMessages).toBe(false);
    expect(app.messages).toEqual([{ role: 'visitor', content: 'x' }]);
  });
});
