// The ratings screen: the page and totals requests with the totals cache, the date presets
// and the range picker, the list cards, the way to a rating's transcript in the dialog
// history, and the screen drawn from its template.

import fs from 'node:fs';
import path from 'node:path';
import Alpine from 'alpinejs';
import rangePicker from '../../../web/reports/date-picker.js';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { expandPartials } from '../../../web/build/html-partials.js';
import { ApiClient } from '../../../web/core/api.js';
import { compose } from '../../../web/core/compose.js';
import { messagePanePart } from '../../../web/chat/pane.js';
import { dialogHistoryPart } from '../../../web/reports/history.js';
import {
  averageText,
  localDate,
  ratingsPart,
  sameUserId,
  scoreIconMarkup,
} from '../../../web/reports/ratings.js';
import { Deferred } from '../chat/chat-fixture.js';
import { dropLanguage, useLanguage } from '../i18n-fixture.js';
import { changeAccount, changeSite } from '../scope-helpers.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const EN = JSON.parse(fs.readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
const t = (key, params) => {
  const text = Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key;
  return params ? text.replace(/\{(\w+)\}/g, (m, n) => (n in params ? String(params[n]) : m)) : text;
};
const quiet = { log() {}, warn() {}, error() {} };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// The REST client's real request building on a recording transport: every request's path
// and query are kept, the answer comes from `route(path)` (a value, an Error that rejects,
// or a Deferred).
function recordingApi(route) {
  const api = new ApiClient('http://svc.test', 'tok');
  api.requests = [];
  api._fetch = (p) => {
    api.requests.push(p);
    const answer = route(p);
    if (answer instanceof Deferred) return answer.promise;
    if (answer instanceof Error) return Promise.reject(answer);
    return Promise.resolve(answer);
  };
  return api;
}

const STATS = { total: 4, avg_score: 2.456, excellent_count: 2, ok_count: 1, bad_count: 1 };
const rating = (id, extra = {}) => ({ id, conversation_id: 100 + id, session_id: `s${id}`, score: 3, rated_entity_type: 'ai', created_at: '2025-03-05T10:00:00Z', ...extra });

// Answers by path: the page (`/ratings?…`) and the totals (`/ratings/stats…`).
function routes({ page = { success: true, data: [rating(1)], pagination: { pages: 2 } }, stats = { success: true, stats: STATS }, messages = {}, list = { success: true, data: [] } } = {}) {
  return (p) => {
    if (p.includes('/ratings/stats')) return typeof stats === 'function' ? stats(p) : stats;
    if (p.includes('/ratings')) return typeof page === 'function' ? page(p) : page;
    if (p.includes('/conversations?')) return list;
    const m = p.match(/conversations\/(\d+)\/messages/);
    if (m) return messages[m[1]] ?? { success: false };
    throw new Error(`unexpected request ${p}`);
  };
}

// A picker stand-in: records what is made and done with it.
function fakePicker() {
  const made = [];
  const factory = (field, options) => {
    const fp = {
      field,
      options,
      opened: 0,
      cleared: [],
      settings: [],
      open() {
        this.opened += 1;
      },
      clear(emit) {
        this.cleared.push(emit);
      },
      set(name, value) {
        this.settings.push([name, value]);
      },
    };
    made.push(fp);
    return fp;
  };
  factory.made = made;
  return factory;
}

function makeApp({ route = routes(), picker = fakePicker(), now = new Date(2025, 2, 10, 14, 30), field = {}, ...fields } = {}) {
  const doc = { querySelector: (sel) => (sel === '[data-ratings-range]' ? field : null) };
  const api = recordingApi(route);
  const app = compose(
    { page: 'dashboard', siteId: 1, apiUrl: 'http://svc.test', _api: api, profileData: { id: 7 }, isOwnerOfSite: false, formatTime: (v) => (v ? `T(${v})` : '') },
    messagePanePart({ t }),
    dialogHistoryPart({ t, log: quiet, document: () => null }),
    ratingsPart({ t, log: quiet, picker, now: () => now, document: () => doc }),
  );
  Object.assign(app, fields);
  return { app, api, picker };
}

const pages = (api) => api.requests.filter((p) => !p.includes('/stats') && p.includes('/ratings'));
const statsRequests = (api) => api.requests.filter((p) => p.includes('/ratings/stats'));

describe('loadRatings', () => {
  it('asks for the page with the filters that are set, in order, and the totals with the dates only', async () => {
    const { app, api } = makeApp();
    Object.assign(app, { ratingsPage: 4, ratingsFilterScore: '2', ratingsFilterEntity: 'operator', ratingsDateFrom: '2025-03-01', ratingsDateTo: '2025-03-03' });
    await app.loadRatings();
    expect(api.requests).toEqual([
      '/api/v1/sites/1/ratings?page=4&score=2&entity_type=operator&date_from=2025-03-01&date_to=2025-03-03',
      '/api/v1/sites/1/ratings/stats?date_from=2025-03-01&date_to=2025-03-03',
    ]);
  });

  it('fetches the undated totals once and reuses them for paging and the score and entity filters', async () => {
    const { app, api } = makeApp();
    await app.loadRatings();
    expect(statsRequests(api)).toEqual(['/api/v1/sites/1/ratings/stats']);
    expect(app.ratingsStats).toEqual(STATS);
    app.ratingsFilterScore = '1';
    await app.loadRatings();
    await app.ratingsNextPage();
    expect(statsRequests(api)).toHaveLength(1);
    expect(pages(api)).toEqual([
      '/api/v1/sites/1/ratings?page=1',
      '/api/v1/sites/1/ratings?page=1&score=1',
      '/api/v1/sites/1/ratings?page=2&score=1',
    ]);
  });

  it.each([
    ['score', (app) => { app.ratingsFilterScore = '3'; }, '&score=3'],
    ['entity', (app) => { app.ratingsFilterEntity = 'ai'; }, '&entity_type=ai'],
  ])('changing the %s filter on page 4 asks for page 1 of the filtered list', async (_case, change, query) => {
    const { app, api } = makeApp({ ratingsPage: 4 });
    change(app);
    await app.ratingsFilterChanged();
    expect(pages(api)).toEqual([`/api/v1/sites/1/ratings?page=1${query}`]);
    expect(app.ratingsPage).toBe(1);
  });

  it('while a date range is in force every load fetches its totals', async () => {
    const { app, api } = makeApp({ ratingsDateFrom: '2025-03-01', ratingsDateTo: '2025-03-01' });
    await app.loadRatings();
    await app.loadRatings();
    expect(statsRequests(api)).toEqual([
      '/api/v1/sites/1/ratings/stats?date_from=2025-03-01&date_to=2025-03-01',
      '/api/v1/sites/1/ratings/stats?date_from=2025-03-01&date_to=2025-03-01',
    ]);
  });

  it.each([
    ['data', { success: true, data: [rating(1), rating(2)], pagination: { pages: 3 } }, [1, 2], 3],
    ['ratings', { success: true, ratings: [rating(5)], pages: 2 }, [5], 2],
    ['neither', { success: true }, [], 1],
  ])('takes the ratings under %s with the page count', async (_name, page, ids, total) => {
    const { app } = makeApp({ route: routes({ page }) });
    await app.loadRatings();
    expect(app.ratingsData.map((r) => r.id)).toEqual(ids);
    expect(app.ratingsTotalPages).toBe(total);
    expect(app.ratingsLoading).toBe(false);
  });

  it('an unsuccessful page reply empties the list and keeps the page count; the totals still come', async () => {
    const { app } = makeApp({ route: routes({ page: { success: false, data: [rating(1)] } }), ratingsTotalPages: 5, ratingsData: [rating(9)] });
    await app.loadRatings();
    expect(app.ratingsData).toEqual([]);
    expect(app.ratingsTotalPages).toBe(5);
    expect(app.ratingsStats).toEqual(STATS);
  });

  it.each([
    ['without stats gives an empty record', { success: true }, {}],
    ['that is unsuccessful keeps the totals shown', { success: false, stats: { total: 99 } }, { total: 1 }],
  ])('a totals reply %s', async (_name, stats, expected) => {
    const { app } = makeApp({ route: routes({ stats }), ratingsDateFrom: '2025-03-01', ratingsStats: { total: 1 } });
    await app.loadRatings();
    expect(app.ratingsStats).toEqual(expected);
  });

  it.each([
    ['the page', { page: new Error('offline') }],
    ['the totals', { stats: new Error('offline') }],
  ])('a failed request of %s empties the list and leaves the totals as they were', async (_name, failing) => {
    const { app } = makeApp({ route: routes(failing), ratingsDateFrom: '2025-03-01', ratingsStats: { total: 1 }, ratingsData: [rating(9)], ratingsTotalPages: 3 });
    await app.loadRatings();
    expect(app.ratingsData).toEqual([]);
    expect(app.ratingsStats).toEqual({ total: 1 });
    expect(app.ratingsTotalPages).toBe(3);
    expect(app.ratingsLoading).toBe(false);
  });

  it('a reply that arrives after a newer load was asked for is dropped', async () => {
    const slow = new Deferred();
    let n = 0;
    const { app } = makeApp({ route: routes({ page: () => (n++ === 0 ? slow : { success: true, data: [rating(2)] }) }) });
    const first = app.loadRatings();
    app.siteId = 2;
    await app.loadRatings();
    slow.resolve({ success: true, data: [rating(1)], pagination: { pages: 9 } });
    await first;
    expect(app.ratingsData.map((r) => r.id)).toEqual([2]);
    expect(app.ratingsTotalPages).toBe(1);
    expect(app.ratingsLoading).toBe(false);
  });
});

describe('openRatings', () => {
  it('starts from page 1 with every filter reset and keeps the undated totals', async () => {
    const { app, api } = makeApp();
    await app.openRatings();
    Object.assign(app, { page: 'chat', ratingsPage: 3, ratingsFilterScore: '1', ratingsFilterEntity: 'ai' });
    api.requests.length = 0;
    await app.openRatings();
    expect(app.page).toBe('ratings');
    expect([app.ratingsPage, app.ratingsFilterScore, app.ratingsFilterEntity, app.ratingsDatePreset, app.ratingsDateFrom, app.ratingsDateTo]).toEqual([1, '', '', '', '', '']);
    expect(api.requests).toEqual(['/api/v1/sites/1/ratings?page=1']);
  });

  it.each([
    ['another site', (app) => changeSite(app, 2), '/api/v1/sites/2/ratings/stats'],
    ['another account', (app) => changeAccount(app, app._api), '/api/v1/sites/1/ratings/stats'],
  ])('totals are not reused for %s: they are asked for again', async (_, change, path) => {
    const { app, api } = makeApp();
    await app.openRatings();
    change(app);
    api.requests.length = 0;
    await app.openRatings();
    expect(api.requests).toContain(path);
  });

  it('after "yesterday", leaving and opening again fetches the undated totals anew and clears the picker', async () => {
    const { app, api, picker } = makeApp();
    await app.openRatings();
    app.setRatingsDateFilter('custom');
    await settle();
    await app.setRatingsDateFilter('yesterday');
    app.page = 'chat';
    await app.openRatings();
    expect(statsRequests(api)).toEqual([
      '/api/v1/sites/1/ratings/stats',
      '/api/v1/sites/1/ratings/stats?date_from=2025-03-09&date_to=2025-03-09',
      '/api/v1/sites/1/ratings/stats',
    ]);
    expect(picker.made[0].cleared).toEqual([false]);
  });
});

describe('date presets', () => {
  it.each([
    ['today', new Date(2025, 2, 10, 0, 5), '2025-03-10'],
    ['yesterday', new Date(2025, 2, 10, 23, 55), '2025-03-09'],
    ['yesterday', new Date(2025, 2, 1, 0, 1), '2025-02-28'],
    ['yesterday', new Date(2024, 0, 1, 12, 0), '2023-12-31'],
  ])('%s at %s filters on the local day %s, from page 1, with fresh totals', async (preset, now, day) => {
    const { app, api } = makeApp({ now, ratingsPage: 3, ratingsStats: STATS });
    await app.setRatingsDateFilter(preset);
    expect([app.ratingsDatePreset, app.ratingsDateFrom, app.ratingsDateTo, app.ratingsPage]).toEqual([preset, day, day, 1]);
    expect(statsRequests(api)).toEqual([`/api/v1/sites/1/ratings/stats?date_from=${day}&date_to=${day}`]);
  });

  it('"Today" clicked twice: the second click removes the range and fetches the undated totals again', async () => {
    const { app, api } = makeApp();
    await app.setRatingsDateFilter('today');
    await app.setRatingsDateFilter('today');
    expect([app.ratingsDatePreset, app.ratingsDateFrom, app.ratingsDateTo]).toEqual(['', '', '']);
    expect(statsRequests(api)).toEqual(['/api/v1/sites/1/ratings/stats?date_from=2025-03-10&date_to=2025-03-10', '/api/v1/sites/1/ratings/stats']);
  });

  it('"Period" makes the picker once after the next render, opens it each time, and acts on two dates only', async () => {
    const field = { name: 'range-field' };
    const { app, api, picker } = makeApp({ field });
    await app.setRatingsDateFilter('today');
    const before = api.requests.length;

    app.setRatingsDateFilter('custom');
    expect(picker.made).toHaveLength(0);
    await settle();
    expect(picker.made).toHaveLength(1);
    const fp = picker.made[0];
    expect(fp.field).toBe(field);
    expect(fp.options).toMatchObject({ mode: 'range', dateFormat: 'Y-m-d', maxDate: 'today' });
    expect(fp.opened).toBe(1);
    // The last selectable day is today's, also on a page left open past midnight.
    expect(fp.settings).toEqual([['maxDate', new Date(2025, 2, 10)]]);
    // Until two dates are picked, the list and totals stay on today; "Period" is the active preset.
    expect([app.ratingsDatePreset, app.ratingsDateFrom, app.ratingsDateTo]).toEqual(['custom', '2025-03-10', '2025-03-10']);
    fp.options.onChange([new Date(2025, 2, 2)]);
    expect(api.requests).toHaveLength(before);

    await fp.options.onChange([new Date(2025, 2, 2), new Date(2025, 2, 4, 23, 30)]);
    expect([app.ratingsDateFrom, app.ratingsDateTo, app.ratingsPage, app.ratingsStats]).toEqual(['2025-03-02', '2025-03-04', 1, STATS]);
    expect(api.requests.slice(before)).toEqual([
      '/api/v1/sites/1/ratings?page=1&date_from=2025-03-02&date_to=2025-03-04',
      '/api/v1/sites/1/ratings/stats?date_from=2025-03-02&date_to=2025-03-04',
    ]);

    app.setRatingsDateFilter('custom');
    await settle();
    expect(picker.made).toHaveLength(1);
    expect(fp.opened).toBe(2);
  });

  it('clearing the range empties preset and dates, clears the picker, and reloads from page 1 with fresh totals', async () => {
    const { app, api, picker } = makeApp();
    app.setRatingsDateFilter('custom');
    await settle();
    await picker.made[0].options.onChange([new Date(2025, 2, 2), new Date(2025, 2, 3)]);
    app.ratingsPage = 2;
    await app.clearRatingsDateFilter();
    expect([app.ratingsDatePreset, app.ratingsDateFrom, app.ratingsDateTo, app.ratingsPage]).toEqual(['', '', '', 1]);
    expect(picker.made[0].cleared).toEqual([false]);
    expect(statsRequests(api).at(-1)).toBe('/api/v1/sites/1/ratings/stats');
  });

  it.each([
    ['without the picker library', { picker: null }],
    ['without the date field', { field: null }],
  ])('"Period" %s shows the empty field and nothing else happens', async (_name, options) => {
    const { app, api } = makeApp(options);
    app.setRatingsDateFilter('custom');
    await settle();
    expect(app.ratingsDatePreset).toBe('custom');
    expect(app._ratingsFp).toBeNull();
    expect(api.requests).toEqual([]);
  });

  it('with the real picker: days after today cannot be picked, and a one-day range sends the same date twice', async () => {
    const input = document.createElement('input');
    document.body.append(input);
    const { app, api } = makeApp({ picker: rangePicker, field: input, now: new Date() });
    app.setRatingsDateFilter('custom');
    await settle();
    const fp = app._ratingsFp;
    expect(fp.isOpen).toBe(true);
    // Days as the calendar's cells hold them: local midnight.
    const now = new Date();
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
    fp.setDate([today, tomorrow], true);
    expect(fp.selectedDates).toHaveLength(1);
    expect(api.requests).toEqual([]);
    fp.setDate([today, today], true);
    await settle();
    const day = localDate(today);
    expect([app.ratingsDateFrom, app.ratingsDateTo]).toEqual([day, day]);
    expect(api.requests).toContain(`/api/v1/sites/1/ratings/stats?date_from=${day}&date_to=${day}`);
    expect(input.value).toContain(day);
    fp.destroy();
    input.remove();
  });
});

describe('cards and totals', () => {
  it.each([
    [{ avg_score: 2.456 }, '2.5 / 3'],
    [{ avg_score: 3 }, '3.0 / 3'],
    [{ avg_score: 0 }, '—'],
    [{}, '—'],
    [null, '—'],
    [{ avg_score: 'x' }, '—'],
  ])('average of %j shows %s', (stats, text) => {
    expect(averageText(stats)).toBe(text);
  });

  it('a totals record without counts shows zeros', () => {
    const { app } = makeApp({ ratingsStats: {} });
    expect(['total', 'bad_count', 'ok_count', 'excellent_count'].map((k) => app.ratingsCount(k))).toEqual([0, 0, 0, 0]);
    expect(app.ratingsAverageText).toBe('—');
  });

  it.each([
    [1, '#ef4444', 'rgba(239,68,68,.1)'],
    [2, '#eab308', 'rgba(234,179,8,.1)'],
    [3, '#22c55e', 'rgba(34,197,94,.1)'],
    [5, '#22c55e', 'rgba(34,197,94,.1)'],
    [0, '#22c55e', 'rgba(34,197,94,.1)'],
  ])('score %i shows its face in %s on %s', (score, colour, tint) => {
    const html = scoreIconMarkup(score);
    expect(html).toContain(`stroke="${colour}"`);
    expect(html).toContain(`background:${tint}`);
    expect(scoreIconMarkup('<script>')).not.toContain('script');
  });

  it.each([
    [{ visitor_name: 'Ann', visitor_email: 'a@x' }, 'Ann'],
    [{ visitor_email: 'a@x', conversation_id: 5 }, 'a@x'],
    [{ conversation_id: 5, session_id: 's1' }, 'Visitor#5'],
    [{ session_id: 'vs_abc' }, 'Visitor#vs_abc'],
    [{}, 'Visitor#?'],
  ])('%j is named %s', (fields, name) => {
    const { app } = makeApp();
    expect(app.ratingName(fields)).toBe(name);
  });

  it.each([
    [{ rated_entity_type: 'ai', operator_name: 'Dana' }, 'AI'],
    [{ rated_entity_type: 'operator', operator_name: 'Dana' }, 'Dana'],
    [{ rated_entity_type: 'operator' }, 'Operator'],
  ])('%j is tagged %s', (fields, tag) => {
    const { app } = makeApp();
    expect(app.ratingTag(fields)).toBe(tag);
  });

  // [owner, profile id, rating, shown]
  it.each([
    [true, 7, { conversation_id: 5, rated_entity_id: 99 }, true],
    [true, 7, { conversation_id: null, rated_entity_id: 7 }, false],
    [false, 7, { conversation_id: 5, rated_entity_id: 7 }, true],
    [false, 7, { conversation_id: 5, rated_entity_id: '7' }, true],
    [false, '7', { conversation_id: 5, rated_entity_id: 7 }, true],
    [false, 7, { conversation_id: 5, rated_entity_id: 8 }, false],
    [false, 7, { conversation_id: 5, rated_entity_id: null }, false],
    [false, undefined, { conversation_id: 5, rated_entity_id: null }, false],
    [undefined, 7, { conversation_id: 5, rated_entity_id: 99 }, false],
  ])('owner %s, user %s, %j: "Open chat" shown %s', (owner, id, fields, shown) => {
    const { app } = makeApp({ isOwnerOfSite: owner, profileData: { id } });
    expect(app.ratingCanOpen(fields)).toBe(shown);
  });

  it('compares user ids loosely but never matches two unset ids', () => {
    expect([sameUserId(3, '3'), sameUserId('03', 3), sameUserId(null, undefined), sameUserId('', ''), sameUserId(true, 1)]).toEqual([true, true, false, false, false]);
  });
});

describe('rating dates', () => {
  afterEach(dropLanguage);

  // The short date form of the interface language, whatever the system's locale.
  it.each([
    ['en', '3/5/2025'],
    ['ru', '05.03.2025'],
    ['uk', '05.03.2025'],
    ['de', '5.3.2025'],
    ['fr', '05/03/2025'],
    ['es', '5/3/2025'],
    ['pl', '5.03.2025'],
  ])('in %s follow the interface language', async (lang, text) => {
    await useLanguage(lang);
    const part = ratingsPart({ log: quiet, picker: null });
    expect(part.ratingDate({ created_at: '2025-03-05T12:00:00' })).toBe(text);
  });

  it('a given locale is kept; an unreadable date is empty', async () => {
    await useLanguage('de');
    const part = ratingsPart({ log: quiet, picker: null, locale: 'en-GB' });
    expect(part.ratingDate({ created_at: '2025-03-05T12:00:00' })).toBe('05/03/2025');
    expect(part.ratingDate({ created_at: 'yesterday' })).toBe('');
  });
});

describe('openChatFromRating', () => {
  const transcript = { success: true, messages: [{ id: 1, role: 'visitor', content: 'hi', created_at: '2025-03-05T09:00:00Z' }], ratings: [{ id: 3, score: 2, created_at: '2025-03-05T09:30:00Z' }] };

  it('opens the history record of the rated conversation when the loaded page has it', async () => {
    const { app, api } = makeApp({ route: routes({ messages: { 105: transcript } }), dialogs: [{ id: 104 }, { id: 105, visitor_name: 'Ann', mode: 'operator' }] });
    await app.openChatFromRating(rating(5));
    expect(app.page).toBe('dialogs');
    expect(app.selectedDialog).toEqual({ id: 105, visitor_name: 'Ann', mode: 'operator' });
    expect(app.dialogMessages.map((e) => [e.id, e._isRating === true])).toEqual([
      [1, false],
      [3, true],
    ]);
    expect(api.requests.filter((p) => p.includes('/conversations?'))).toEqual([]);
  });

  it('loads the history first when it is empty, and opens the match', async () => {
    const list = { success: true, data: [{ id: 105, visitor_name: 'Ann', status: 'closed' }] };
    const { app, api } = makeApp({ route: routes({ list, messages: { 105: transcript } }) });
    await app.openChatFromRating(rating(5));
    expect(api.requests.filter((p) => p.includes('/conversations?'))).toEqual(['/api/v1/sites/1/conversations?page=1&per_page=20']);
    expect(app.selectedDialog.visitor_name).toBe('Ann');
    expect(app.dialogMessages).toHaveLength(2);
  });

  it('a conversation not on the loaded page opens under a header made from the rating, "Closed", without scrolling', async () => {
    const { app } = makeApp({ route: routes({ messages: { 105: transcript } }), dialogs: [{ id: '105' }] });
    const r = rating(5, { visitor_name: '', visitor_email: 'ann@mail.example', created_at: '2025-03-05T09:30:00Z' });
    await app.openChatFromRating(r);
    expect(app.selectedDialog).toEqual({ id: 105, visitor_name: 'ann@mail.example', visitor_email: 'ann@mail.example', started_at: '2025-03-05T09:30:00Z', status: 'closed' });
    expect(app.dialogHeaderModeLabel(app.selectedDialog)).toBe('Closed');
    expect(app.dialogMessages).toHaveLength(2);
    expect(app.dialogMessagesLoading).toBe(false);
  });

  it('a record made from a rating without name or e-mail has nulls there', async () => {
    const { app } = makeApp({ dialogs: [{ id: 1 }] });
    await app.openChatFromRating(rating(5, { visitor_name: undefined }));
    expect(app.selectedDialog).toMatchObject({ id: 105, visitor_name: null, visitor_email: null });
    expect(app.dialogTitle).toBe('Visitor #105');
    expect(app.dialogMessages).toEqual([]);
  });
});

// ---------------------------------------------------------------------------------------------
// The screen drawn from its template by the template library

describe('ratings screen', () => {
  let app;
  let api;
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
  const list = [
    rating(1, { score: 1, rated_entity_type: 'operator', operator_name: 'Dana', rated_entity_id: 7, comment: '<b>slow</b>', visitor_name: 'Ann' }),
    rating(2, { score: 2, rated_entity_type: 'operator', rated_entity_id: 8, visitor_email: 'bo@mail.example' }),
    rating(3, { score: 3, conversation_id: undefined, session_id: 'vs_q' }),
  ];

  beforeAll(async () => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    window.t = t;
    const html = expandPartials('<!-- @include reports/templates/ratings.html -->', WEB_DIR);
    document.body.innerHTML = `<div id="app" x-data="app">${html}</div>`;
    const later = (value) => new Promise((resolve) => setTimeout(() => resolve(value), 0));
    api = recordingApi(routes({ page: () => later({ success: true, data: list, pagination: { pages: 5 } }), stats: () => later({ success: true, stats: STATS }) }));
    Alpine.data('app', () =>
      compose(
        { page: 'dashboard', siteId: 1, apiUrl: 'http://svc.test', _api: api, profileData: { id: 7 }, isOwnerOfSite: false, formatTime: (v) => v },
        messagePanePart({ t }),
        dialogHistoryPart({ t, log: quiet }),
        ratingsPart({ t, log: quiet, picker: null, locale: 'en-GB' }),
      ),
    );
    Alpine.start();
    app = Alpine.$data(document.getElementById('app'));
    await app.openRatings();
    await tick();
  });

  afterAll(() => {
    Alpine.destroyTree(document.body);
    document.body.replaceChildren();
    delete window.t;
    delete document.visibilityState;
  });

  it('shows the five totals', () => {
    const cards = $$('.ratings-total-card').map((c) => [c.dataset.total, c.querySelector('.ratings-total-value').textContent.trim(), c.querySelector('.ratings-total-label').textContent]);
    expect(cards).toEqual([
      ['avg', '2.5 / 3', 'Average rating'],
      ['total', '4', 'Total ratings'],
      ['bad', '1', 'Bad'],
      ['ok', '1', 'OK'],
      ['excellent', '2', 'Excellent'],
    ]);
    expect($('.ratings-spinner')).toBeNull();
  });

  it('has the score and entity filters with their options', () => {
    const options = (name) => $$(`select[name="${name}"] option`).map((o) => [o.value, o.textContent]);
    expect(options('ratings-score')).toEqual([
      ['', 'All'],
      ['3', '★ Excellent'],
      ['2', '● OK'],
      ['1', '✖ Bad'],
    ]);
    expect(options('ratings-entity')).toEqual([
      ['', 'All'],
      ['ai', 'AI'],
      ['operator', 'Operator'],
    ]);
    expect($$('.ratings-preset').map((b) => b.textContent)).toEqual(['Today', 'Yesterday', 'Period']);
    expect(visible($('[data-ratings-range]'))).toBe(false);
    expect(visible($('.ratings-clear'))).toBe(false);
  });

  it('draws one card per rating: face, name, tag, comment as text, date and "Open chat" for own ratings', () => {
    const cards = $$('.rating-card');
    expect(cards.map((c) => c.querySelector('.rating-card-name').textContent)).toEqual(['Ann', 'bo@mail.example', 'Visitor#vs_q']);
    expect(cards.map((c) => c.querySelector('.rating-score-icon svg').getAttribute('stroke'))).toEqual(['#ef4444', '#eab308', '#22c55e']);
    expect(cards.map((c) => [c.querySelector('.rating-tag').textContent, c.querySelector('.rating-tag').className])).toEqual([
      ['Dana', 'rating-tag rating-tag-operator'],
      ['Operator', 'rating-tag rating-tag-operator'],
      ['AI', 'rating-tag rating-tag-ai'],
    ]);
    const comment = cards[0].querySelector('.rating-card-comment');
    expect(comment.textContent).toBe('<b>slow</b>');
    expect(comment.querySelector('b')).toBeNull();
    expect(visible(cards[1].querySelector('.rating-card-comment'))).toBe(false);
    expect(cards.map((c) => c.querySelector('.rating-card-date').textContent)).toEqual(['05/03/2025', '05/03/2025', '05/03/2025']);
    expect(cards.map((c) => visible(c.querySelector('.rating-open')))).toEqual([true, false, false]);
    expect($('.ratings-pager-info').textContent).toBe('1 / 5');
  });

  it('a preset button shows active with the clear button; "Period" shows the date field', async () => {
    $('.ratings-preset[data-preset="custom"]').click();
    await tick();
    expect($$('.ratings-preset').map((b) => b.classList.contains('active'))).toEqual([false, false, true]);
    expect(visible($('[data-ratings-range]'))).toBe(true);
    expect($('[data-ratings-range]').placeholder).toBe('Select dates...');
    expect(visible($('.ratings-clear'))).toBe(true);
  });

  it('"Open chat" leads to the dialog history', async () => {
    $('.rating-card .rating-open').click();
    await tick();
    expect(app.page).toBe('dialogs');
    expect(app.selectedDialog).toMatchObject({ id: 101, status: 'closed' });
  });

  it('an empty page says so', async () => {
    app.ratingsData = [];
    await tick();
    expect($('.ratings-empty').textContent).toContain('No ratings yet');
  });
});

