// The dashboard: the statistics of every site added up, the loading state, failures that
// leave zeros, loads that are overtaken or outlived by their session, the live values of
// the two blocks, and the screen's template.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import { shellPart } from '../../../web/core/shell.js';
import { dashboardPart, dashboardSiteIds, dashboardTotals, sumSiteStats } from '../../../web/reports/dashboard.js';
import { usagePart } from '../../../web/reports/usage.js';
import { changeAccount } from '../scope-helpers.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const LANGUAGES = ['en', 'ru', 'uk', 'de', 'fr', 'es', 'pl'];
const EN = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
const TEMPLATE = readFileSync(path.join(WEB_DIR, 'reports', 'templates', 'dashboard.html'), 'utf8');

class Deferred {
  constructor() {
    this.promise = new Promise((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
  }
}

const ok = (stats) => ({ success: true, stats });
const fulfilled = (value) => ({ status: 'fulfilled', value });
const rejected = (reason = new Error('down')) => ({ status: 'rejected', reason });

// A REST client whose getStats answers per site id from `answers` (a value, a Deferred, or
// a function that may throw); every call is recorded.
function statsApi(answers = {}) {
  const calls = [];
  return {
    calls,
    getStats(siteId) {
      calls.push(siteId);
      const answer = answers[siteId];
      if (answer instanceof Deferred) return answer.promise;
      try {
        return Promise.resolve(typeof answer === 'function' ? answer(siteId) : answer);
      } catch (err) {
        return Promise.reject(err);
      }
    },
  };
}

function makeApp({ api = statsApi(), sites = [{ id: 1 }, { id: 2 }], ...fields } = {}) {
  const toasts = [];
  const log = { warn: vi.fn(), log: vi.fn(), error: vi.fn() };
  const app = compose(dashboardPart({ log }), {
    page: 'chat',
    _api: api,
    sites,
    siteId: 1,
    currentSiteName: 'Demo Shop',
    currentUserEmail: 'demo@nemla.local',
    connected: false,
    operatorOnline: true,
    _unreadCount: 0,
    pendingCount: 0,
    activeCount: 0,
    onlineVisitors: [],
    toasts,
    showToast(message, type) {
      toasts.push({ message, type });
    },
  });
  Object.assign(app, fields);
  return { app, api, toasts, log };
}

describe('adding up the statistics of the sites', () => {
  it.each([
    [
      'a site reporting conversations under the other name is added to the same total (10 + 5)',
      [fulfilled(ok({ conversations_total: 10 })), fulfilled(ok({ total_conversations: 5 }))],
      { conversations: 15 },
    ],
    [
      'a reported 0 under the first name adds nothing to another site\'s 5',
      [fulfilled(ok({ conversations_total: 0 })), fulfilled(ok({ total_conversations: 5 }))],
      { conversations: 5 },
    ],
    [
      'a site that reports both names counts once, under the first',
      [fulfilled(ok({ conversations_total: 4, total_conversations: 40, messages_total: 1, total_messages: 9 }))],
      { conversations: 4, messages: 1 },
    ],
    [
      'mixed records: text, negative, fractional, missing and non-finite counts are 0',
      [
        fulfilled(ok({ conversations_total: 'n/a', leads_total: -3, messages_total: 2.7, knowledge_chunks: null })),
        fulfilled(ok({ conversations_total: 10, leads_total: '7', messages_total: 1e400, conversations_today: true })),
        fulfilled(ok({ conversations_total: 5, leads_total: 2, conversations_week: { n: 1 } })),
      ],
      { conversations: 15, leads: 2, messages: 2, knowledge: 0, today: 0, week: 0 },
    ],
    [
      'only the second key present: it is shown',
      [fulfilled(ok({ total_conversations: 3 })), fulfilled(ok({ total_conversations: 4, total_messages: 7 }))],
      { conversations: 7, messages: 7 },
    ],
    [
      'a failed site among three contributes nothing',
      [fulfilled(ok({ leads_total: 1 })), rejected(), fulfilled(ok({ leads_total: 4 }))],
      { leads: 5 },
    ],
    [
      'refusals and replies without a stats object contribute nothing',
      [
        fulfilled({ success: false, stats: { leads_total: 100 } }),
        fulfilled({ success: true }),
        fulfilled({ success: true, stats: [1, 2] }),
        fulfilled(null),
        fulfilled({ success: 'true', stats: { leads_total: 50 } }),
        fulfilled(ok({ leads_total: 2, conversations_today: 1, conversations_week: 3, knowledge_chunks: 9 })),
      ],
      { leads: 2, today: 1, week: 3, knowledge: 9, conversations: 0, messages: 0 },
    ],
  ])('%s', (_case, settled, expected) => {
    expect(dashboardTotals(sumSiteStats(settled))).toMatchObject(expected);
  });

  it('sums further keys too; a value that is no count counts as 0', () => {
    const record = sumSiteStats([
      fulfilled(ok({ extra: 2, label: '', plan: null })),
      fulfilled(ok({ extra: 3, label: 'first', plan: 'pro' })),
      fulfilled(ok({ label: 'second', plan: 'free' })),
    ]);
    expect(record).toEqual({ extra: 5, label: 0, plan: 0 });
    expect(Object.values(record).every((v) => typeof v === 'number')).toBe(true);
  });

  it('a number after a held non-number starts a sum of its own', () => {
    expect(sumSiteStats([fulfilled(ok({ leads_total: 'n/a' })), fulfilled(ok({ leads_total: 2 })), fulfilled(ok({ leads_total: 3 }))])).toEqual({
      leads_total: 5,
    });
  });

  it('a "__proto__" key from a reply stays an ordinary property', () => {
    const stats = JSON.parse('{"__proto__": {"polluted": true}, "leads_total": 1}');
    const record = sumSiteStats([fulfilled(ok(stats))]);
    expect(Object.getPrototypeOf(record)).toBe(Object.prototype);
    expect(record.polluted).toBeUndefined();
    expect(Object.keys(record)).toEqual(['__proto__', 'leads_total']);
    expect({}.polluted).toBeUndefined();
  });

  it('every site failing gives an empty record: six zeros', () => {
    expect(sumSiteStats([rejected(), fulfilled({ success: false })])).toEqual({});
    expect(dashboardTotals({})).toEqual({ conversations: 0, today: 0, week: 0, leads: 0, messages: 0, knowledge: 0 });
    expect(dashboardTotals(null)).toEqual({ conversations: 0, today: 0, week: 0, leads: 0, messages: 0, knowledge: 0 });
  });

  it.each([
    [[{ id: 4 }, { id: 2 }, { id: 9 }], 1, [4, 2, 9]],
    [[], 7, [7]],
    [null, 7, [7]],
  ])('sites %j with current site %s ask for %j', (sites, siteId, ids) => {
    expect(dashboardSiteIds(sites, siteId)).toEqual(ids);
  });
});

describe('loadDashboard', () => {
  it('asks every site at once and shows the sums only when all have settled', async () => {
    const first = new Deferred();
    const second = new Deferred();
    const third = new Deferred();
    const { app, api } = makeApp({ api: statsApi({ 4: first, 2: second, 9: third }), sites: [{ id: 4 }, { id: 2 }, { id: 9 }] });
    const done = app.loadDashboard();
    expect(app.dashLoading).toBe(true);
    expect(api.calls).toEqual([4, 2, 9]);

    first.resolve(ok({ leads_total: 1, conversations_total: 2 }));
    third.resolve(ok({ leads_total: 4, conversations_total: 3 }));
    await new Promise((r) => setTimeout(r, 0));
    // Two of three have answered: nothing partial is shown.
    expect(app.dashStats).toBeNull();
    expect(app.dashLoading).toBe(true);

    second.reject(new Error('timeout'));
    await done;
    expect(app.dashStats).toEqual({ leads_total: 5, conversations_total: 5 });
    expect(app.dashTotals.leads).toBe(5);
    expect(app.dashLoading).toBe(false);
  });

  it('with no site list asks for the current site alone', async () => {
    const { app, api } = makeApp({ api: statsApi({ 7: ok({ messages_total: 12 }) }), sites: [], siteId: 7 });
    await app.loadDashboard();
    expect(api.calls).toEqual([7]);
    expect(app.dashTotals.messages).toBe(12);
  });

  it('every site failing shows zeros, with no toast', async () => {
    const { app, toasts } = makeApp({
      api: statsApi({
        1: () => {
          throw new Error('refused');
        },
        2: { success: false, error: 'forbidden' },
      }),
      dashStats: { leads_total: 8 },
    });
    await app.loadDashboard();
    expect(app.dashStats).toEqual({});
    expect(Object.values(app.dashTotals)).toEqual([0, 0, 0, 0, 0, 0]);
    expect(app.dashLoading).toBe(false);
    expect(toasts).toEqual([]);
  });

  it('a throw while asking (no REST client) leaves an empty record and ends the loading', async () => {
    const { app, log } = makeApp({ api: null, dashStats: { leads_total: 8 } });
    await expect(app.loadDashboard()).resolves.toBeUndefined();
    expect(app.dashStats).toEqual({});
    expect(app.dashLoading).toBe(false);
    expect(log.warn).toHaveBeenCalled();
  });

  it('a load overtaken by a newer one is dropped; the newer one ends the loading', async () => {
    const older = new Deferred();
    const newer = new Deferred();
    const answers = [older, newer];
    const api = { getStats: () => answers.shift().promise };
    const { app } = makeApp({ api, sites: [{ id: 1 }] });
    const first = app.loadDashboard();
    const second = app.loadDashboard();
    newer.resolve(ok({ leads_total: 2 }));
    await second;
    expect(app.dashStats).toEqual({ leads_total: 2 });
    expect(app.dashLoading).toBe(false);
    older.resolve(ok({ leads_total: 99 }));
    await first;
    expect(app.dashStats).toEqual({ leads_total: 2 });
  });

  it('a load still out when the session ends does not show its figures in the next one', async () => {
    const reply = new Deferred();
    const { app } = makeApp({ api: statsApi({ 1: reply }), sites: [{ id: 1 }] });
    const done = app.loadDashboard();
    // Sign-out clears the record and the client; the next account signs in.
    changeAccount(app, statsApi());
    reply.resolve(ok({ leads_total: 42 }));
    await done;
    expect(app.dashStats).toBeNull();
    expect(app.dashLoading).toBe(false);
  });

  it('openDashboard shows the screen first, then waits for the load', async () => {
    const reply = new Deferred();
    const { app } = makeApp({ api: statsApi({ 1: reply }), sites: [{ id: 1 }] });
    const opening = app.openDashboard();
    expect(app.page).toBe('dashboard');
    expect(app.dashLoading).toBe(true);
    let opened = false;
    opening.then(() => {
      opened = true;
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(opened).toBe(false);
    reply.resolve(ok({ knowledge_chunks: 3 }));
    await opening;
    expect(app.dashTotals.knowledge).toBe(3);
  });
});

describe('live values', () => {
  it('follow the fields of the other parts at once', () => {
    const { app } = makeApp();
    expect(app.dashLive).toEqual({ connected: false, online: true, pending: 0, active: 0, unread: 0, visitors: 0 });
    app.connected = true;
    app.operatorOnline = false;
    app.pendingCount = 3;
    app.activeCount = 2;
    app._unreadCount = 5;
    app.onlineVisitors = [{ session_id: 'a' }, { session_id: 'b' }];
    expect(app.dashLive).toEqual({ connected: true, online: false, pending: 3, active: 2, unread: 5, visitors: 2 });
  });

  it('count nothing for fields that a reduced build lacks', () => {
    const app = compose(dashboardPart(), { page: 'dashboard' });
    expect(app.dashLive).toEqual({ connected: false, online: false, pending: 0, active: 0, unread: 0, visitors: 0 });
  });
});

describe('root component', () => {
  it('joins the shell without a second opener of either screen', () => {
    const app = compose(shellPart(), dashboardPart(), usagePart());
    expect(typeof app.openDashboard).toBe('function');
    expect(typeof app.openUsage).toBe('function');
  });
});

describe('template', () => {
  const doc = new DOMParser().parseFromString(`<div>${TEMPLATE}</div>`, 'text/html');
  // The cards live inside an x-if template.
  const body = doc.querySelector('template[x-if]').content;

  it('is the dashboard page, with Refresh calling the loader and the loading text', () => {
    expect(doc.querySelector('section').getAttribute('data-page')).toBe('dashboard');
    expect(doc.querySelector('[data-action="dash-refresh"]').getAttribute('@click')).toBe('loadDashboard()');
    expect(doc.querySelector('[data-testid="dash-loading"]').getAttribute('x-show')).toBe('dashLoading');
    expect(doc.querySelector('template[x-if]').getAttribute('x-if')).toBe('!dashLoading && dashStats');
  });

  it('has the seven cards in order with their values and labels', () => {
    const cards = [...body.querySelectorAll('.dash-card')].map((card) => [
      card.getAttribute('data-card'),
      card.querySelector('.dash-card-value').getAttribute('x-text'),
      card.querySelector('.dash-card-label').getAttribute('x-text'),
    ]);
    expect(cards).toEqual([
      ['conversations', 'dashTotals.conversations', "t('dashboard.total_conversations')"],
      ['today', 'dashTotals.today', "t('dashboard.today')"],
      ['week', 'dashTotals.week', "t('dashboard.this_week')"],
      ['leads', 'dashTotals.leads', "t('dashboard.leads')"],
      ['messages', 'dashTotals.messages', "t('dashboard.messages')"],
      ['knowledge', 'dashTotals.knowledge', "t('dashboard.knowledge_base')"],
      ['visitors', 'dashLive.visitors', "t('dashboard.online_visitors_card')"],
    ]);
  });

  // The cards name their value; the rows of the blocks end in a colon before theirs.
  it.each(LANGUAGES)('in %s no card label ends in a colon, and every row label does', (lang) => {
    const table = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', `${lang}.json`), 'utf8'));
    const keyOf = (el) => /^t\('([^']+)'\)$/.exec(el.getAttribute('x-text'))[1];
    const cards = [...body.querySelectorAll('.dash-card-label')].map((el) => table[keyOf(el)]);
    const rows = [...body.querySelectorAll('[data-block="right-now"] .dash-row-label')].map((el) => table[keyOf(el)]);
    expect(cards).toHaveLength(7);
    expect(cards.filter((text) => typeof text !== 'string' || /:\s*$/.test(text))).toEqual([]);
    expect(rows).toHaveLength(4);
    expect(rows.filter((text) => !/:$/.test(text))).toEqual([]);
  });
});

let savedT;
beforeEach(() => {
  savedT = globalThis.t;
  globalThis.t = (key) => EN[key] ?? key;
});
afterEach(() => {
  globalThis.t = savedT;
});
