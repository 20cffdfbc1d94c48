// The dialog history: the list request with its paging, filter and search, the order and
// the search of the loaded page, the mode badges, the transcript with its ratings merged in
// time order, the rating badges, and both views of the screen drawn from the template.

import fs from 'node:fs';
import path from 'node:path';
import Alpine from 'alpinejs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { authPart } from '../../../web/account/auth.js';
import { expandPartials } from '../../../web/build/html-partials.js';
import { messagePanePart } from '../../../web/chat/pane.js';
import { compose } from '../../../web/core/compose.js';
import {
  cardBadge,
  dialogHistoryPart,
  dialogsPath,
  headerBadge,
  mergeTranscript,
  ratingBadgeMarkup,
  sortNewestFirst,
  transcriptRows,
} from '../../../web/reports/history.js';
import { Deferred } from '../chat/chat-fixture.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const EN = JSON.parse(fs.readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
const t = (key, params) => {
  const text = Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key;
  return params ? text.replace(/\{(\w+)\}/g, (m, n) => (n in params ? String(params[n]) : m)) : text;
};
const quiet = { log() {}, warn() {}, error() {} };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A REST client answering from a script: `list` answers `_fetch`, `messages[id]` answers
// `getMessages(id)`. An answer is a value, an Error (rejects), a Deferred, or a function of
// the call's argument. With `later`, every answer comes in a task of its own, as a reply
// from the network does (the template library shows elements on the next frame).
function fakeApi(script = {}, { later = false } = {}) {
  const calls = [];
  const answer = (scripted, arg) =>
    later ? new Promise((resolve) => setTimeout(resolve, 0)).then(() => direct(scripted, arg)) : direct(scripted, arg);
  const direct = (scripted, arg) => {
    if (scripted instanceof Deferred) return scripted.promise;
    if (scripted instanceof Error) return Promise.reject(scripted);
    if (typeof scripted === 'function') return Promise.resolve(scripted(arg));
    return Promise.resolve(scripted ?? { success: false });
  };
  return {
    calls,
    script,
    _fetch(p) {
      calls.push(['_fetch', p]);
      return answer(script.list, p);
    },
    getMessages(id) {
      calls.push(['getMessages', id]);
      return answer(script.messages ? script.messages[id] : undefined, id);
    },
  };
}

function makeApp({ script = {}, ...fields } = {}) {
  const scrolled = [];
  const doc = {
    querySelector: (sel) => (sel === '[data-pane="dialog-transcript"]' ? { scrollHeight: 900, set scrollTop(v) { scrolled.push(v); } } : null),
  };
  const app = compose(
    { page: 'dashboard', siteId: 1, apiUrl: 'http://svc.test', _api: fakeApi(script), formatTime: (v) => (v ? `T(${v})` : '') },
    messagePanePart({ t }),
    dialogHistoryPart({ t, log: quiet, document: () => doc }),
  );
  Object.assign(app, fields);
  app.scrolled = scrolled;
  return app;
}

const rec = (id, extra = {}) => ({ id, session_id: `s${id}`, visitor_name: `V${id}`, ...extra });
const ok = (data, extra = {}) => ({ success: true, data, ...extra });

describe('list request', () => {
  it.each([
    [{ page: 1 }, '/api/v1/sites/1/conversations?page=1&per_page=20'],
    [{ page: 3, filter: 'closed' }, '/api/v1/sites/1/conversations?page=3&per_page=20&status=closed'],
    [{ page: 2, search: 'Ann' }, '/api/v1/sites/1/conversations?page=2&per_page=20&search=Ann'],
    [{ page: 1, filter: 'ai', search: 'a&b c#?' }, '/api/v1/sites/1/conversations?page=1&per_page=20&status=ai&search=a%26b%20c%23%3F'],
  ])('%j asks for %s', (query, expected) => {
    expect(dialogsPath(1, query)).toBe(expected);
  });

  it('refuses a site id that is not an integer', () => {
    expect(() => dialogsPath('1/../2', {})).toThrow(/integer/);
  });

  it.each([
    ['the status filter', (app) => { app.dialogsFilter = 'operator'; }, '&status=operator'],
    ['the search text', (app) => { app.dialogsSearch = 'dana'; }, '&search=dana'],
  ])('changing %s on page 3 asks for page 1 of the new results', async (_case, change, query) => {
    const app = makeApp({ script: { list: ok([]) }, dialogsPage: 3 });
    change(app);
    await app.dialogsQueryChanged();
    expect(app._api.calls).toEqual([['_fetch', `/api/v1/sites/1/conversations?page=1&per_page=20${query}`]]);
    expect(app.dialogsPage).toBe(1);
  });
});

describe('loadDialogs', () => {
  it.each([
    ['data', { data: [rec(1)] }],
    ['conversations', { conversations: [rec(1)] }],
    ['dialogs', { dialogs: [rec(1)] }],
    ['items', { items: [rec(1)] }],
  ])('takes the records under %s', async (_key, body) => {
    const app = makeApp({ script: { list: { success: true, ...body } } });
    await app.loadDialogs();
    expect(app.dialogs.map((d) => d.id)).toEqual([1]);
  });

  it.each([
    [{ pagination: { pages: 4 }, pages: 9 }, 4],
    [{ pages: 3 }, 3],
    [{}, 1],
    [{ pagination: { pages: 0 } }, 1],
  ])('page count from %j is %i', async (extra, pages) => {
    const app = makeApp({ script: { list: ok([], extra) } });
    await app.loadDialogs();
    expect(app.dialogsTotalPages).toBe(pages);
  });

  it('orders newest first by the first present time; equal times keep the reply order, none goes last', async () => {
    const list = [
      rec(1),
      rec(2, { last_message_at: '2025-03-01T10:00:00Z', updated_at: '2025-03-09T10:00:00Z' }),
      rec(3, { updated_at: '2025-03-05T10:00:00Z' }),
      rec(4, { last_message_at: '2025-03-01T10:00:00Z' }),
      rec(5, { created_at: '2025-03-07T10:00:00Z' }),
    ];
    const app = makeApp({ script: { list: ok(list) } });
    await app.loadDialogs();
    expect(app.dialogs.map((d) => d.id)).toEqual([5, 3, 2, 4, 1]);
  });

  it('keeps only the records that match the search, by any searched field, lower-cased', async () => {
    const list = [
      rec(1, { visitor_name: 'Anna' }),
      rec(2, { session_id: 'VS_ZED_91' }),
      rec(3, { visitor_custom_email: 'Boss@Firm.example' }),
      rec(4, { visitor_phone: '+49 30 777' }),
      rec(5, { visitor_name: null }),
    ];
    const app = makeApp({ script: { list: ok(list) } });
    for (const [search, ids] of [
      ['zed', [2]],
      ['FIRM', [3]],
      ['30 7', [4]],
      ['ann', [1]],
      ['', [1, 2, 3, 4, 5]],
    ]) {
      app.dialogsSearch = search;
      await app.loadDialogs();
      expect(app.dialogs.map((d) => d.id)).toEqual(ids);
    }
  });

  it.each([
    ['an unsuccessful reply', { success: false, data: [rec(1)], pagination: { pages: 5 } }],
    ['a failed request', new Error('offline')],
    ['a reply without records', { success: true }],
  ])('%s gives an empty list and one page', async (_name, answer) => {
    const app = makeApp({ script: { list: answer }, dialogs: [rec(9)], dialogsTotalPages: 4 });
    await app.loadDialogs();
    expect(app.dialogs).toEqual([]);
    expect(app.dialogsTotalPages).toBe(1);
    expect(app.dialogsLoading).toBe(false);
  });

  it('an error while loading empties the list and keeps the page count', async () => {
    const app = makeApp({ script: { list: ok([rec(1)]) }, dialogs: [rec(9)], dialogsTotalPages: 4, siteId: 'x/1' });
    await app.loadDialogs();
    expect(app.dialogs).toEqual([]);
    expect(app.dialogsTotalPages).toBe(4);
    expect(app.dialogsLoading).toBe(false);
    expect(app._api.calls).toEqual([]);
  });

  it('is loading while the request runs; old cards stay until the reply', async () => {
    const pending = new Deferred();
    const app = makeApp({ script: { list: pending }, dialogs: [rec(9)] });
    const done = app.loadDialogs();
    expect(app.dialogsLoading).toBe(true);
    expect(app.dialogs.map((d) => d.id)).toEqual([9]);
    pending.resolve(ok([rec(1)]));
    await done;
    expect(app.dialogsLoading).toBe(false);
    expect(app.dialogs.map((d) => d.id)).toEqual([1]);
  });

  it('a reply that arrives after a newer request is dropped (another site meanwhile)', async () => {
    const first = new Deferred();
    const second = new Deferred();
    let n = 0;
    const app = makeApp({ script: { list: () => [first, second][n++].promise } });
    const a = app.loadDialogs();
    app.siteId = 2;
    const b = app.loadDialogs();
    second.resolve(ok([rec(20)]));
    await b;
    first.resolve(ok([rec(10)], { pagination: { pages: 7 } }));
    await a;
    expect(app.dialogs.map((d) => d.id)).toEqual([20]);
    expect(app.dialogsTotalPages).toBe(1);
    expect(app.dialogsLoading).toBe(false);
  });
});

describe('filteredDialogs and the pager', () => {
  it('the search narrows the loaded page at once, without a request, and clearing it shows the page again', async () => {
    const app = makeApp({ script: { list: ok([rec(1, { visitor_name: 'Anna' }), rec(2, { session_id: 'vs_qq' })]) } });
    await app.loadDialogs();
    const requests = app._api.calls.length;
    app.dialogsSearch = 'QQ';
    expect(app.filteredDialogs.map((d) => d.id)).toEqual([2]);
    app.dialogsSearch = 'nobody';
    expect(app.filteredDialogs).toEqual([]);
    // The loaded page is not empty, so the screen shows neither cards nor the empty text.
    expect(app.dialogs).toHaveLength(2);
    app.dialogsSearch = '';
    expect(app.filteredDialogs.map((d) => d.id)).toEqual([1, 2]);
    expect(app._api.calls).toHaveLength(requests);
  });

  it('previous and next move one page within the bounds and load it', async () => {
    const app = makeApp({ script: { list: ok([], { pagination: { pages: 3 } }) } });
    await app.loadDialogs();
    await app.dialogsPrevPage();
    expect(app.dialogsPage).toBe(1);
    await app.dialogsNextPage();
    await app.dialogsNextPage();
    await app.dialogsNextPage();
    expect(app.dialogsPage).toBe(3);
    expect(app._api.calls.map((c) => c[1].match(/page=(\d+)/)[1])).toEqual(['1', '2', '3']);
  });
});

describe('openDialogs', () => {
  it('shows the screen and loads only an empty list', async () => {
    const app = makeApp({ script: { list: ok([rec(1)]) } });
    await app.openDialogs();
    expect(app.page).toBe('dialogs');
    expect(app._api.calls).toHaveLength(1);
    app.page = 'chat';
    await app.openDialogs();
    expect(app.page).toBe('dialogs');
    expect(app._api.calls).toHaveLength(1);
  });

  it('keeps filter, search, page and an open transcript when the screen is left and opened again', async () => {
    const app = makeApp({ script: { list: ok([rec(1)]), messages: { 1: { success: true, messages: [] } } } });
    await app.openDialogs();
    app.dialogsFilter = 'ai';
    app.dialogsSearch = 'v1';
    await app.openDialogDetail(app.dialogs[0]);
    app.page = 'chat';
    await app.openDialogs();
    expect([app.dialogsFilter, app.dialogsSearch, app.dialogsPage, app.selectedDialog.id]).toEqual(['ai', 'v1', 1, 1]);
  });
});

describe('mode badges', () => {
  // [mode, status, card text, card class, header text, header class]
  it.each([
    ['operator', undefined, 'Operator', 'mode-operator', 'Operator', 'mode-operator'],
    ['pending_operator', undefined, 'Pending', 'mode-pending', 'Pending', 'mode-pending'],
    ['ai', 'operator', 'Operator', 'mode-operator', 'Operator', 'mode-operator'],
    ['ai', 'pending_operator', 'Pending', 'mode-pending', 'Pending', 'mode-pending'],
    ['ai', 'closed', 'AI', 'mode-ai', 'Closed', 'mode-closed'],
    ['operator', 'closed', 'Operator', 'mode-operator', 'Closed', 'mode-closed'],
    [undefined, 'closed', 'AI', 'mode-ai', 'Closed', 'mode-closed'],
    ['proactive_pending', undefined, 'AI', 'mode-ai', 'AI', 'mode-ai'],
    [undefined, undefined, 'AI', 'mode-ai', 'AI', 'mode-ai'],
  ])('mode %s, status %s: card %s (%s), header %s (%s)', (mode, status, card, cardCls, header, headerCls) => {
    const app = makeApp();
    const record = { id: 1, mode, status };
    expect([app.dialogModeLabel(record), app.dialogModeClass(record)]).toEqual([card, cardCls]);
    expect([app.dialogHeaderModeLabel(record), app.dialogHeaderModeClass(record)]).toEqual([header, headerCls]);
  });

  it('copes with no record', () => {
    expect(cardBadge(null).cls).toBe('mode-ai');
    expect(headerBadge(undefined).cls).toBe('mode-ai');
  });
});

describe('transcript', () => {
  const msg = (id, role, at, extra = {}) => ({ id, role, content: `${role} ${id}`, created_at: at, ...extra });
  const rating = (id, at, extra = {}) => ({ id, score: 3, rated_entity_type: 'ai', created_at: at, ...extra });

  it('merges messages and ratings oldest first; a message stays before a rating of the same instant', async () => {
    const reply = {
      success: true,
      messages: [msg(1, 'visitor', '2025-03-01T10:00:00Z'), msg(2, 'assistant', '2025-03-01T10:05:00Z'), msg(3, 'visitor', '2025-03-01T10:09:00Z')],
      ratings: [rating(7, '2025-03-01T10:05:00Z'), rating(8, '2025-03-01T10:01:00Z', { score: 1 })],
    };
    const app = makeApp({ script: { messages: { 42: reply } } });
    await app.openDialogDetail(rec(42));
    expect(app.dialogMessages.map((e) => [e._isRating ? 'r' : 'm', e.id])).toEqual([
      ['m', 1],
      ['r', 8],
      ['m', 2],
      ['r', 7],
      ['m', 3],
    ]);
    const copied = app.dialogMessages.find((e) => e.id === 7);
    expect(copied).toMatchObject({ role: 'rating', _isRating: true, score: 3 });
    // The reply's own records are copied, not changed.
    expect(reply.ratings[0].role).toBeUndefined();
  });

  it('a reply without ratings shows the messages alone, normalised as in the chat pane', async () => {
    const reply = { success: true, messages: [msg(1, 'user', '2025-03-01T10:00:00Z'), { id: 2, role: 'system', content: '🔗 Prices — https://shop.example/prices', created_at: '2025-03-01T10:01:00Z' }] };
    const app = makeApp({ script: { messages: { 5: reply } } });
    await app.openDialogDetail(rec(5));
    expect(app.dialogMessages.map((e) => [e.id, e.role])).toEqual([
      [1, 'user'],
      [2, 'page_view'],
    ]);
  });

  it.each([
    ['an unsuccessful reply', { success: false, messages: [msg(1, 'visitor', '2025-03-01T10:00:00Z')] }],
    ['a failed request', new Error('offline')],
  ])('%s leaves the transcript empty', async (_name, answer) => {
    const app = makeApp({ script: { messages: { 5: answer } } });
    await app.openDialogDetail(rec(5));
    expect(app.selectedDialog.id).toBe(5);
    expect(app.dialogMessages).toEqual([]);
    expect(app.dialogMessagesLoading).toBe(false);
  });

  it('shows the record at once with an empty, loading transcript, then scrolls to the end after the next render', async () => {
    const pending = new Deferred();
    const app = makeApp({ script: { messages: { 5: pending } }, dialogMessages: [msg(1, 'visitor', 'x')] });
    const done = app.openDialogDetail(rec(5));
    expect(app.selectedDialog.id).toBe(5);
    expect(app.dialogMessages).toEqual([]);
    expect(app.dialogMessagesLoading).toBe(true);
    pending.resolve({ success: true, messages: [msg(1, 'visitor', '2025-03-01T10:00:00Z')] });
    await done;
    expect(app.dialogMessagesLoading).toBe(false);
    expect(app.scrolled).toEqual([]);
    await settle();
    expect(app.scrolled).toEqual([900]);
  });

  it('a transcript that arrives after another conversation was opened, or after Back, is dropped', async () => {
    const slow = new Deferred();
    const app = makeApp({ script: { messages: { 1: slow, 2: { success: true, messages: [msg(20, 'visitor', 'a')] } } } });
    const first = app.openDialogDetail(rec(1));
    await app.openDialogDetail(rec(2));
    slow.resolve({ success: true, messages: [msg(10, 'visitor', 'a')] });
    await first;
    expect(app.selectedDialog.id).toBe(2);
    expect(app.dialogMessages.map((m) => m.id)).toEqual([20]);

    const again = new Deferred();
    app._api.script.messages[3] = again;
    const third = app.openDialogDetail(rec(3));
    app.closeDialogDetail();
    again.resolve({ success: true, messages: [msg(30, 'visitor', 'a')] });
    await third;
    expect(app.selectedDialog).toBeNull();
    expect(app.dialogMessages).toEqual([]);
    expect(app.dialogMessagesLoading).toBe(false);
  });

  it('rows: keys by kind and id (else time), alignment by role, and no key twice', () => {
    const rows = transcriptRows(
      mergeTranscript(
        [
          { id: 1, role: 'user', created_at: 'a' },
          { id: 2, role: 'visitor' },
          { id: 3, role: 'assistant' },
          { id: 4, role: 'bot' },
          { id: 5, role: 'operator' },
          { id: 6, role: 'note' },
          { id: 7, role: 'system' },
          { id: 8, role: 'page_view' },
          { role: 'visitor', created_at: '2025-01-01T00:00:00Z' },
          { role: 'visitor', created_at: '2025-01-01T00:00:00Z' },
        ],
        [{ id: 1, score: 2 }],
      ),
    );
    expect(rows.map((r) => [r.key, r.kind, r.align])).toEqual([
      ['m1', 'visitor', 'left'],
      ['m2', 'visitor', 'left'],
      ['m3', 'assistant', 'right'],
      ['m4', 'assistant', 'right'],
      ['m5', 'operator', 'right'],
      ['m6', 'note', 'right'],
      ['m7', 'system', 'center'],
      ['m8', 'other', 'left'],
      ['r1', 'rating', 'center'],
      ['m2025-01-01T00:00:00Z', 'visitor', 'left'],
      ['m2025-01-01T00:00:00Z#10', 'visitor', 'left'],
    ]);
  });

  it('sortNewestFirst leaves the given list as it was', () => {
    const list = [rec(1), rec(2, { created_at: '2025-01-02T00:00:00Z' })];
    expect(sortNewestFirst(list).map((r) => r.id)).toEqual([2, 1]);
    expect(list.map((r) => r.id)).toEqual([1, 2]);
  });
});

describe('ratingBadge', () => {
  it.each([
    [1, '#ef4444', 'rgba(239,68,68,.12)', 'M16 16.5s'],
    ['1', '#ef4444', 'rgba(239,68,68,.12)', 'M16 16.5s'],
    [2, '#f59e0b', 'rgba(245,158,11,.12)', 'M8 15.5h8'],
    [3, '#22c55e', 'rgba(34,197,94,.12)', 'M8 14s'],
    [7, '#22c55e', 'rgba(34,197,94,.12)', 'M8 14s'],
    [null, '#22c55e', 'rgba(34,197,94,.12)', 'M8 14s'],
  ])('score %j: colour %s on %s', (score, colour, tint, mouth) => {
    const html = ratingBadgeMarkup(score, 'sm');
    expect(html).toContain(`stroke="${colour}"`);
    expect(html).toContain(`background:${tint}`);
    expect(html).toContain(`d="${mouth}`);
  });

  it.each([
    ['lg', 36, 9, 20],
    ['sm', 20, 5, 12],
    ['anything', 20, 5, 12],
  ])('size %s: %i px square, radius %i, %i px face', (size, side, radius, icon) => {
    const host = document.createElement('div');
    host.innerHTML = ratingBadgeMarkup(2, size);
    const badge = host.firstElementChild;
    expect([badge.style.width, badge.style.height, badge.style.borderRadius]).toEqual([`${side}px`, `${side}px`, `${radius}px`]);
    expect(badge.querySelector('svg').getAttribute('width')).toBe(String(icon));
  });

  it('never carries the given values into the markup', () => {
    const html = ratingBadgeMarkup('<img src=x onerror=alert(1)>', '"><script>');
    expect(html).not.toMatch(/img|script|onerror/);
  });
});

describe('with the session', () => {
  function sessionApp(script) {
    const app = compose(
      authPart({ storeCredentials: async () => {}, clearCredentials: async () => {}, load: async () => Promise.reject(new Error('none')), log: quiet }),
      { page: 'dialogs', formatTime: (v) => v },
      messagePanePart({ t }),
      dialogHistoryPart({ t, log: quiet, document: () => null }),
    );
    Object.assign(app, { _api: fakeApi(script), siteId: 1, sites: [{ id: 1, name: 'One' }, { id: 2, name: 'Two' }] });
    return app;
  }

  it('a change of site reloads the first page of the new site, keeps filter and search, and closes the old site\'s transcript', async () => {
    const app = sessionApp({ list: ok([rec(1)], { pagination: { pages: 3 } }), messages: { 1: { success: true, messages: [] } } });
    await app.loadDialogs();
    await app.openDialogDetail(app.dialogs[0]);
    Object.assign(app, { dialogsPage: 3, dialogsFilter: 'ai', dialogsSearch: 'v' });
    await app.switchSettingsSite(2);
    await settle();
    expect(app._api.calls.at(-1)).toEqual(['_fetch', '/api/v1/sites/2/conversations?page=1&per_page=20&status=ai&search=v']);
    expect([app.dialogsPage, app.dialogsFilter, app.dialogsSearch, app.selectedDialog]).toEqual([1, 'ai', 'v', null]);
  });

  it('sign-out closes an open transcript, so the next account does not find it', async () => {
    const app = sessionApp({ messages: { 1: { success: true, messages: [{ id: 5, role: 'visitor', content: 'secret', created_at: 'x' }] } } });
    await app.openDialogDetail(rec(1));
    expect(app.dialogMessages).toHaveLength(1);
    await app.logout();
    expect(app.page).toBe('login');
    expect(app.selectedDialog).toBeNull();
    expect(app.dialogMessages).toEqual([]);
  });
});

// ---------------------------------------------------------------------------------------------
// The screen drawn from its template by the template library

describe('values read from the service', () => {
  it.each([
    [{ messages_count: 4 }, '4 messages'],
    [{ messages_count: -3 }, '—'],
    [{ messages_count: 'many' }, '—'],
    [{ messages_count: 0 }, '—'],
  ])('a card with %j reads %s', (extra, line) => {
    const app = makeApp();
    expect(app.dialogCardLine(rec(1, extra))).toContain(line);
  });

  it.each([
    ['a readable start', 'S1', 'Dialog #9001 · T(S1)'],
    ['a start that cannot be read', '', 'Dialog #9001'],
  ])('the transcript header with %s', (_, started, shown) => {
    const app = makeApp({ selectedDialog: rec(9001, { started_at: started }) });
    expect(app.dialogSubtitle).toBe(shown);
  });

  it('a message or rating whose text is not text shows empty, never "[object Object]"', async () => {
    const transcript = {
      success: true,
      messages: [{ id: 1, role: 'visitor', content: { html: 'x' }, created_at: '2025-01-01T10:00:00Z' }],
      ratings: [{ id: 2, score: 3, comment: { text: 'y' }, created_at: '2025-01-01T10:01:00Z' }],
    };
    const app = makeApp({ script: { messages: { 1: transcript } } });
    await app.openDialogDetail(rec(1));
    expect(app.dialogMessages.map((m) => [m.id, m.content, m.comment])).toEqual([[1, '', undefined], [2, undefined, '']]);
    expect(JSON.stringify(app.dialogMessages)).not.toContain('[object Object]');
  });
});

describe('dialog history screen', () => {
  let app;
  const $ = (sel) => document.querySelector(sel);
  const $$ = (sel) => [...document.querySelectorAll(sel)];
  const visible = (el) => {
    for (let node = el; node && node !== document.body; node = node.parentElement) {
      if (node.style && node.style.display === 'none') return false;
    }
    return true;
  };
  // x-show shows and hides on the next animation frame. jsdom runs the callbacks of one frame
  // without the microtask checkpoints between them that a browser makes, which reorders a
  // hide and a show of the same frame; as a hidden document the template library uses timers
  // instead, which keep their order.
  const tick = async () => {
    for (let round = 0; round < 4; round += 1) await settle();
    await Alpine.nextTick();
  };
  const records = [
    rec(11, { visitor_custom_name: 'ernst', visitor_name: 'Ignored', visitor_page: 'https://shop.example/prices', mode: 'ai', status: 'closed', rating_score: 1, rating_entity_type: 'ai', started_at: 'S11', ended_at: 'E11', last_message_at: '2025-03-05T10:00:00Z' }),
    rec(12, { visitor_name: '<b>Bold</b>', messages_count: 4, mode: 'operator', rating_score: 3, rating_entity_type: 'operator', started_at: 'S12', last_message_at: '2025-03-04T10:00:00Z' }),
    { id: 13, session_id: 's13', messages_count: 0, last_message_at: '2025-03-03T10:00:00Z' },
  ];
  const transcript = {
    success: true,
    messages: [
      { id: 1, role: 'user', content: 'Hi <b>there</b> https://shop.example/a?x=1&y=2', created_at: '2025-03-05T09:00:00Z' },
      { id: 2, role: 'operator', operator_name: 'Dana', content: 'Hello', created_at: '2025-03-05T09:01:00Z' },
      { id: 3, role: 'note', content: 'VIP', created_at: '2025-03-05T09:02:00Z' },
      { id: 4, role: 'visitor', msg_type: 'image', image_url: 'http://svc.test/x.png', content: 'photo', created_at: '2025-03-05T09:03:00Z' },
    ],
    ratings: [
      { id: 9, score: 1, rated_entity_type: 'operator', operator_name: 'Dana', comment: '<i>slow</i>', created_at: '2025-03-05T09:04:00Z' },
      { id: 10, score: 3, rated_entity_type: 'ai', created_at: '2025-03-05T09:05:00Z' },
    ],
  };

  beforeAll(async () => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    window.t = t;
    const html = expandPartials('<!-- @include reports/templates/dialogs.html -->', WEB_DIR);
    document.body.innerHTML = `<div id="app" x-data="app">${html}</div>`;
    Alpine.data('app', () =>
      compose(
        { page: 'dialogs', siteId: 1, apiUrl: 'http://svc.test', _api: fakeApi({ list: ok(records, { pagination: { pages: 2 } }), messages: { 11: transcript } }, { later: true }), formatTime: (v) => (v ? `T(${v})` : '') },
        messagePanePart({ t }),
        dialogHistoryPart({ t, log: quiet }),
      ),
    );
    Alpine.start();
    app = Alpine.$data(document.getElementById('app'));
    await app.loadDialogs();
    await tick();
  });

  afterAll(() => {
    Alpine.destroyTree(document.body);
    document.body.replaceChildren();
    delete window.t;
    delete document.visibilityState;
  });

  it('draws one card per record with avatar, names, second line, badge, rating and time, as text', () => {
    const cards = $$('.dialog-card');
    expect(cards.map((c) => c.dataset.dialogId)).toEqual(['11', '12', '13']);
    const read = (c, sel) => [...c.querySelectorAll(sel)].map((el) => el.textContent);
    expect(cards.map((c) => read(c, '.dialog-card-avatar')[0])).toEqual(['E', '<', 'V']);
    expect(cards.map((c) => read(c, '.dialog-card-name'))).toEqual([['ernst'], ['<b>Bold</b>'], ['Visitor #13']]);
    expect(cards.map((c) => read(c, '.dialog-card-id'))).toEqual([['Visitor #11'], ['Visitor #12'], []]);
    expect(cards[2].querySelector('.dialog-card-name').classList.contains('dialog-card-name-default')).toBe(true);
    expect(cards.map((c) => read(c, '.dialog-card-line')[0])).toEqual(['📄 https://shop.example/prices', '4 messages', '—']);
    expect(cards.map((c) => read(c, '.dialog-mode')[0])).toEqual(['AI', 'Operator', 'AI']);
    expect(cards.map((c) => c.querySelector('.dialog-card-rating')?.title ?? null)).toEqual(['🤖 AI', '👤 Operator', null]);
    expect(cards[0].querySelector('.dialog-card-rating svg').getAttribute('stroke')).toBe('#ef4444');
    expect(cards.map((c) => read(c, '.dialog-card-time')[0])).toEqual(['T(E11)', 'T(S12)', '']);
    expect(document.querySelector('.dialog-card b')).toBeNull();
  });

  it('shows the pager with the page text while there is more than one page', () => {
    expect(visible($('.dialogs-pager'))).toBe(true);
    expect($('.dialogs-pager-info').textContent).toBe('Page 1 of 2');
    expect($('[data-pager="prev"]').disabled).toBe(true);
    expect($('[data-pager="next"]').disabled).toBe(false);
    expect($('.dialogs-empty')).toBeNull();
  });

  it('opens a transcript over the list: header, rows by role, ratings as cards, markup only from formatMessage', async () => {
    $('.dialog-card[data-dialog-id="11"]').click();
    await tick();
    expect(visible($('.dialogs-list-view'))).toBe(false);
    expect(visible($('[data-testid="dialog-detail"]'))).toBe(true);
    expect($('[data-testid="dialog-title"]').textContent).toBe('ernst');
    expect($('.dialog-detail-sub').textContent).toBe('Dialog #11 · T(S11)');
    expect($('[data-testid="dialog-header-mode"]').textContent).toBe('Closed');
    expect($('[data-testid="dialog-header-mode"]').className).toContain('mode-closed');

    const rows = $$('.dialog-row');
    expect(rows.map((r) => [r.dataset.kind, r.className.split(' ')[1]])).toEqual([
      ['visitor', 'dialog-row-left'],
      ['operator', 'dialog-row-right'],
      ['note', 'dialog-row-right'],
      ['visitor', 'dialog-row-left'],
      ['rating', 'dialog-row-center'],
      ['rating', 'dialog-row-center'],
    ]);
    const first = rows[0].querySelector('.msg-text');
    expect(first.querySelector('b')).toBeNull();
    expect(first.textContent).toBe('Hi <b>there</b> https://shop.example/a?x=1&y=2');
    expect(first.querySelector('a').getAttribute('href')).toBe('https://shop.example/a?x=1&y=2');
    const labels = rows.map((r) => [...r.querySelectorAll('.dialog-message-label')].filter(visible).map((l) => l.textContent));
    expect(labels.slice(0, 4)).toEqual([[], ['👤 Operator'], ['📝 Note'], []]);
    // An image message shows its text only.
    expect(rows[3].querySelector('img')).toBeNull();
    expect(rows[3].querySelector('.msg-text').textContent).toBe('photo');

    const [bad, good] = rows.slice(4);
    expect(bad.querySelector('.rating-badge-lg svg').getAttribute('stroke')).toBe('#ef4444');
    expect(bad.querySelector('.dialog-rating-who').textContent).toBe('👤 Dana');
    expect(bad.querySelector('.dialog-rating-comment').textContent).toBe('«<i>slow</i>»');
    expect(bad.querySelector('.dialog-rating-comment i')).toBeNull();
    expect(good.querySelector('.dialog-rating-who').textContent).toBe('🤖 AI Assistant');
    expect(visible(good.querySelector('.dialog-rating-comment'))).toBe(false);
    expect($('.dialog-transcript-empty')).toBeNull();
  });

  it('Back shows the list as it was, without a request', async () => {
    const requests = app._api.calls.length;
    $('.dialog-back').click();
    await tick();
    expect(app.selectedDialog).toBeNull();
    expect(app.dialogMessages).toEqual([]);
    expect(visible($('.dialogs-list-view'))).toBe(true);
    expect($$('.dialog-card')).toHaveLength(3);
    expect(app._api.calls).toHaveLength(requests);
  });

  it('an empty transcript says so; an empty list shows the empty text and no pager', async () => {
    await app.openDialogDetail(rec(99));
    await tick();
    expect(visible($('.dialog-transcript-empty'))).toBe(true);
    expect($('.dialog-transcript-empty').textContent).toBe('No messages');
    app.closeDialogDetail();
    app._api.script.list = { success: false };
    await app.loadDialogs();
    await tick();
    expect(visible($('.dialogs-empty'))).toBe(true);
    expect($('.dialogs-empty').textContent).toContain('No dialogs found');
    expect(visible($('.dialogs-pager'))).toBe(false);
  });
});

