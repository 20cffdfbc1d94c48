// The knowledge screen: loading a page under the filter, paging, adding, editing in place,
// deleting with the confirmation window, clearing the base, the scan of the site with its
// status poll (also stopped with the session), adding one page by its address, what the
// entries show, and the template.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import {
  CRAWL_POLL_MAX,
  KB_PER_PAGE,
  crawlStateOf,
  kbCreateBody,
  kbHeadingText,
  knowledgePageOf,
  knowledgePart,
} from '../../../web/admin/knowledge.js';
import { sessionPart } from '../../../web/realtime/session.js';
import { changeAccount, changeSite } from '../scope-helpers.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const EN = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));

// The English look-up with {name} placeholders, as the page's translation function does it.
function englishT(key, params) {
  const found = Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key;
  if (!params) return found;
  return found.replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
}

class Deferred {
  constructor() {
    this.promise = new Promise((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
  }
}

const API_OPERATIONS = [
  'getKnowledge',
  'createKnowledge',
  'updateKnowledge',
  'deleteKnowledge',
  'clearAllKnowledge',
  'crawlSite',
  'getCrawlStatus',
  'crawlUrl',
];

// A REST client whose operations answer from a script: a value, a function of the call's
// arguments (which may throw), a Deferred, or a list of those used one per call (the last
// one repeats). Unscripted operations answer {success: true}.
function scriptedApi(script = {}) {
  const calls = [];
  const api = { calls, callsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.args) };
  for (const name of API_OPERATIONS) {
    let turn = 0;
    api[name] = (...args) => {
      calls.push({ name, args });
      let answer = script[name];
      if (Array.isArray(answer)) answer = answer[Math.min(turn, answer.length - 1)];
      turn += 1;
      if (answer === undefined) return Promise.resolve({ success: true });
      if (answer instanceof Deferred) return answer.promise;
      try {
        return Promise.resolve(typeof answer === 'function' ? answer(...args) : answer);
      } catch (err) {
        return Promise.reject(err);
      }
    };
  }
  return api;
}

const ENTRIES = [
  { id: 41, type: 'custom', title: 'About', content: 'We sell lamps.' },
  { id: 42, type: 'faq', title: null, question: 'Shipping?', content: 'Two days.' },
  { id: 43, type: 'crawl', title: 'Checkout', content: 'Cards accepted.' },
];

let confirmAnswer;
let confirmTexts;
let log;

function makeApp(script = {}, fields = {}) {
  const api = scriptedApi(script);
  const toasts = [];
  const host = {
    _api: api,
    siteId: 1,
    page: 'dashboard',
    showToast(message, type = 'success') {
      toasts.push({ message, type });
    },
  };
  const part = knowledgePart({
    t: englishT,
    confirm: (text) => {
      confirmTexts.push(text);
      return confirmAnswer;
    },
    log,
  });
  const app = Object.assign(compose(part, host), fields);
  return { app, api, toasts };
}

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

beforeEach(() => {
  confirmAnswer = true;
  confirmTexts = [];
  log = { error: vi.fn(), warn: vi.fn(), log: vi.fn() };
});

afterEach(() => {
  vi.useRealTimers();
});

// ---------------------------------------------------------------------------------------------

describe('loading', () => {
  it('asks for the shown page, 20 to a page, under the filter', async () => {
    const reply = new Deferred();
    const { app, api } = makeApp({ getKnowledge: reply }, { siteId: 7, kbPage: 3, kbFilter: 'faq' });
    const done = app.loadKnowledge();
    expect(app.kbLoading).toBe(true);
    reply.resolve({ success: true, data: ENTRIES, pagination: { total: 43, pages: 3 } });
    await done;
    expect(api.callsOf('getKnowledge')).toEqual([[7, 3, KB_PER_PAGE, 'faq']]);
    expect(KB_PER_PAGE).toBe(20);
    expect(app.kbItems).toEqual(ENTRIES);
    expect(app.kbTotal).toBe(43);
    expect(app.kbTotalPages).toBe(3);
    expect(app.kbLoading).toBe(false);
  });

  it.each([
    ['data with pagination', { success: true, data: ENTRIES, pagination: { total: 9, pages: 2 } }, 3, 9, 2],
    ['items with top-level total and total_pages', { success: true, items: ENTRIES, total: 50, total_pages: 3 }, 3, 50, 3],
    ['knowledge with top-level pages', { success: true, knowledge: ENTRIES.slice(0, 2), pages: 4 }, 2, 2, 4],
    ['chunks alone', { success: true, chunks: ENTRIES.slice(0, 1) }, 1, 1, 1],
    ['data before items', { success: true, data: ENTRIES.slice(0, 1), items: ENTRIES }, 1, 1, 1],
    ['no list at all', { success: true }, 0, 0, 1],
    ['a bare list', () => ENTRIES, 3, 3, 1],
  ])('an accepted reply with %s', async (_case, reply, count, total, pages) => {
    const { app } = makeApp({ getKnowledge: reply }, { kbTotal: 77, kbTotalPages: 8 });
    await app.loadKnowledge();
    expect(app.kbItems).toHaveLength(count);
    expect(app.kbTotal).toBe(total);
    expect(app.kbTotalPages).toBe(pages);
  });

  it('a refusal empties the list and keeps the count and pages; no toast', async () => {
    const { app, toasts } = makeApp({ getKnowledge: { success: false, error: 'nope' } }, {
      kbItems: ENTRIES,
      kbTotal: 30,
      kbTotalPages: 2,
    });
    await app.loadKnowledge();
    expect(app.kbItems).toEqual([]);
    expect(app.kbTotal).toBe(30);
    expect(app.kbTotalPages).toBe(2);
    expect(toasts).toEqual([]);
  });

  it('a failed request empties the list and writes the console line', async () => {
    const failure = new Error('offline');
    const { app, toasts } = makeApp({ getKnowledge: () => { throw failure; } }, { kbItems: ENTRIES });
    await app.loadKnowledge();
    expect(app.kbItems).toEqual([]);
    expect(app.kbLoading).toBe(false);
    expect(log.error).toHaveBeenCalledWith('knowledge load error:', failure);
    expect(toasts).toEqual([]);
  });

  it('a list that arrives after the current site changed is dropped', async () => {
    const reply = new Deferred();
    const { app } = makeApp({ getKnowledge: reply }, { siteId: 1, kbTotal: 0 });
    const done = app.loadKnowledge();
    changeSite(app, 2);
    reply.resolve({ success: true, data: ENTRIES, pagination: { total: 3, pages: 1 } });
    await done;
    expect(app.kbItems).toEqual([]);
    expect(app.kbTotal).toBe(0);
    expect(app.kbLoading).toBe(false);
  });

  it('openKnowledge shows the screen and awaits the load with the current filter', async () => {
    const reply = new Deferred();
    const { app, api } = makeApp({ getKnowledge: reply }, { kbFilter: 'crawl', kbPage: 2 });
    const opening = app.openKnowledge();
    expect(app.page).toBe('knowledge');
    let opened = false;
    opening.then(() => {
      opened = true;
    });
    await flush();
    expect(opened).toBe(false);
    reply.resolve({ success: true, data: ENTRIES });
    await opening;
    expect(api.callsOf('getKnowledge')).toEqual([[1, 2, 20, 'crawl']]);
  });

  it('knowledgePageOf tells a refusal (count and pages unchanged) from an accepted reply', () => {
    expect(knowledgePageOf({ success: false, data: ENTRIES })).toEqual({ items: [], total: undefined, pages: undefined });
    expect(knowledgePageOf(null)).toEqual({ items: [], total: undefined, pages: undefined });
  });
});

describe('filter and pages', () => {
  it('a filter button sets the filter, goes to page 1 and loads', async () => {
    const { app, api } = makeApp({}, { kbPage: 4 });
    await app.kbSetFilter('faq');
    expect(app.kbFilter).toBe('faq');
    expect(app.kbPage).toBe(1);
    await app.kbSetFilter('');
    expect(api.callsOf('getKnowledge')).toEqual([
      [1, 1, 20, 'faq'],
      [1, 1, 20, ''],
    ]);
  });

  it('Previous and Next move one page within 1..kbTotalPages and load', async () => {
    const { app, api } = makeApp({}, { kbPage: 1, kbTotalPages: 2 });
    await app.kbPrevPage();
    expect(app.kbPage).toBe(1);
    await app.kbNextPage();
    expect(app.kbPage).toBe(2);
    await app.kbNextPage();
    expect(app.kbPage).toBe(2);
    await app.kbPrevPage();
    expect(app.kbPage).toBe(1);
    expect(api.callsOf('getKnowledge').map((args) => args[1])).toEqual([2, 1]);
  });

  it('the filter buttons are All, Text, FAQ and Site in that order', () => {
    const { app } = makeApp();
    expect(app.kbFilters.map((f) => [f.value, app.kbFilterLabel(f)])).toEqual([
      ['', 'All'],
      ['custom', 'Text'],
      ['faq', 'FAQ'],
      ['crawl', 'Site'],
    ]);
  });
});

describe('adding', () => {
  it.each([
    ['a text', { type: 'custom', title: ' About ', content: '  We sell lamps. ', question: 'ignored' }, { type: 'custom', content: 'We sell lamps.', title: 'About' }],
    ['a title of blanks', { type: 'custom', title: '   ', content: 'x', question: '' }, { type: 'custom', content: 'x', title: null }],
    ['a question', { type: 'faq', title: '', content: ' Two days ', question: ' Shipping? ' }, { type: 'faq', content: 'Two days', title: null, question: 'Shipping?' }],
    ['a question left blank', { type: 'faq', title: '', content: 'Two days', question: '   ' }, { type: 'faq', content: 'Two days', title: null }],
    ['content of blanks', { type: 'custom', title: 'T', content: ' \n ', question: '' }, null],
  ])('the body of %s', (_case, form, body) => {
    expect(kbCreateBody(form)).toEqual(body);
  });

  it('blank content sends nothing and keeps the Add button disabled', async () => {
    const { app, api } = makeApp({}, { kbNewItem: { type: 'custom', title: 'T', content: '   ', question: '' } });
    expect(app.kbCanAdd).toBe(false);
    await app.addKbItem();
    expect(api.calls).toEqual([]);
    app.kbNewItem.content = 'x';
    expect(app.kbCanAdd).toBe(true);
  });

  it.each([
    ['success', { success: true }],
    ['an id alone', { id: 99 }],
  ])('accepted by %s: form hidden and reset, page 1 reloaded, then the toast', async (_case, reply) => {
    const load = new Deferred();
    const { app, api, toasts } = makeApp({ createKnowledge: reply, getKnowledge: load }, {
      siteId: 5,
      kbPage: 3,
      kbShowAdd: true,
      kbNewItem: { type: 'faq', title: '', content: 'A', question: 'Q' },
    });
    const adding = app.addKbItem();
    await flush();
    expect(api.callsOf('createKnowledge')).toEqual([[5, { type: 'faq', content: 'A', title: null, question: 'Q' }]]);
    expect(app.kbShowAdd).toBe(false);
    expect(app.kbNewItem).toEqual({ type: 'custom', title: '', content: '', question: '' });
    expect(api.callsOf('getKnowledge')).toEqual([[5, 1, 20, '']]);
    expect(toasts).toEqual([]);
    load.resolve({ success: true, data: ENTRIES });
    await adding;
    expect(toasts).toEqual([{ message: 'Entry added', type: 'success' }]);
  });

  it.each([
    ['a refusal (no right to the knowledge)', { success: false, error: 'Permission denied' }, 'Permission denied'],
    ['a refusal without a text', { success: false }, 'The knowledge base was not changed'],
    ['a failed request', () => {
      throw new Error('offline');
    }, 'The knowledge base was not changed'],
  ])('%s shows its error and keeps the form as it was', async (_case, answer, message) => {
    const form = { type: 'custom', title: 'T', content: 'C', question: '' };
    const { app, api, toasts } = makeApp({ createKnowledge: answer }, { kbShowAdd: true, kbNewItem: { ...form }, kbPage: 2 });
    await app.addKbItem();
    expect(app.kbShowAdd).toBe(true);
    expect(app.kbNewItem).toEqual(form);
    expect(app.kbPage).toBe(2);
    expect(api.callsOf('getKnowledge')).toEqual([]);
    expect(toasts).toEqual([{ message, type: 'error' }]);
  });

  it.each([
    ['content', 'of 50,001 characters', { content: 'x'.repeat(50_001) }, 'At most 50000 characters'],
    ['content', 'of 60,000 characters with blanks around', { content: `  ${'x'.repeat(60_000)}  ` }, 'At most 50000 characters'],
    ['title', 'of 301 characters', { content: 'C', title: 't'.repeat(301) }, 'At most 300 characters'],
    ['question', 'of 1,201 characters', { type: 'faq', content: 'C', question: 'q'.repeat(1201) }, 'At most 1200 characters'],
  ])('a %s %s shows its error beside the field, keeps Add disabled and sends nothing', async (field, _case, fields, message) => {
    const form = { type: 'custom', title: '', content: '', question: '', ...fields };
    const { app, api } = makeApp({}, { kbShowAdd: true, kbNewItem: form });
    expect(app.kbAddError(field)).toBe(message);
    expect(app.kbCanAdd).toBe(false);
    await app.addKbItem();
    expect(api.callsOf('createKnowledge')).toEqual([]);
    app.kbNewItem[field] = 'fine';
    expect(app.kbAddError(field)).toBe('');
    expect(app.kbCanAdd).toBe(true);
    await app.addKbItem();
    expect(api.callsOf('createKnowledge')).toHaveLength(1);
  });

  it('an empty content is no error yet; Add is only disabled', () => {
    const { app } = makeApp({}, { kbNewItem: { type: 'custom', title: '', content: '  ', question: '' } });
    expect(app.kbAddError('content')).toBe('');
    expect(app.kbCanAdd).toBe(false);
  });

  it('the header button keeps the texts; the form\'s ✕ empties them', () => {
    const { app } = makeApp({}, { kbNewItem: { type: 'faq', title: 'T', content: 'C', question: 'Q' } });
    app.kbToggleAdd();
    expect(app.kbShowAdd).toBe(true);
    app.kbToggleAdd();
    expect(app.kbShowAdd).toBe(false);
    expect(app.kbNewItem.content).toBe('C');
    app.kbToggleAdd();
    app.kbCloseAdd();
    expect(app.kbShowAdd).toBe(false);
    expect(app.kbNewItem).toEqual({ type: 'custom', title: '', content: '', question: '' });
  });
});

describe('editing in place', () => {
  it('startEditKb takes the entry\'s texts, a missing one as empty text', () => {
    const { app } = makeApp();
    app.startEditKb(ENTRIES[1]);
    expect(app.kbEditing).toBe(42);
    expect(app.kbEditData).toEqual({ title: '', content: 'Two days.', question: 'Shipping?' });
    expect(app.kbIsEditing(ENTRIES[1])).toBe(true);
  });

  it('starting another entry drops the unsaved changes of the first', () => {
    const { app } = makeApp();
    app.startEditKb(ENTRIES[0]);
    app.kbEditData.content = 'changed';
    app.startEditKb(ENTRIES[2]);
    expect(app.kbEditing).toBe(43);
    expect(app.kbEditData).toEqual({ title: 'Checkout', content: 'Cards accepted.', question: '' });
    expect(app.kbIsEditing(ENTRIES[0])).toBe(false);
  });

  it('saving sends the edit unchanged (an emptied title as empty text), closes, reloads, then toasts', async () => {
    const load = new Deferred();
    const { app, api, toasts } = makeApp({ updateKnowledge: { id: 41 }, getKnowledge: load });
    app.startEditKb(ENTRIES[0]);
    app.kbEditData.title = '';
    app.kbEditData.content = '  spaced  ';
    const saving = app.saveKbItem(41);
    await flush();
    expect(api.callsOf('updateKnowledge')).toEqual([[41, { title: '', content: '  spaced  ', question: '' }]]);
    expect(app.kbEditing).toBe(null);
    expect(toasts).toEqual([]);
    load.resolve({ success: true, data: ENTRIES });
    await saving;
    expect(toasts).toEqual([{ message: 'Entry saved', type: 'success' }]);
  });

  it.each([
    ['a refusal', { success: false, error: 'Entry not found' }, 'Entry not found'],
    ['a failed request', () => {
      throw new Error('offline');
    }, 'The knowledge base was not changed'],
  ])('%s shows its error and the edit stays open', async (_case, answer, message) => {
    const { app, api, toasts } = makeApp({ updateKnowledge: answer });
    app.startEditKb(ENTRIES[0]);
    await app.saveKbItem(41);
    expect(app.kbEditing).toBe(41);
    expect(api.callsOf('getKnowledge')).toEqual([]);
    expect(toasts).toEqual([{ message, type: 'error' }]);
  });

  it.each([
    ['content', 'emptied', { content: '   ' }, 'This field is required'],
    ['content', 'of 60,000 characters', { content: 'x'.repeat(60_000) }, 'At most 50000 characters'],
    ['title', 'of 301 characters', { title: 't'.repeat(301) }, 'At most 300 characters'],
  ])('an edit whose %s is %s shows its error and sends nothing; a sound edit then saves', async (field, _case, change, message) => {
    const { app, api } = makeApp({ updateKnowledge: { id: 41 }, getKnowledge: { success: true, data: ENTRIES } });
    app.startEditKb(ENTRIES[0]);
    Object.assign(app.kbEditData, change);
    expect(app.kbEditError(field)).toBe(message);
    await app.saveKbItem(41);
    expect(api.callsOf('updateKnowledge')).toEqual([]);
    expect(app.kbEditing).toBe(41);
    app.kbEditData[field] = 'Sound text';
    await app.saveKbItem(41);
    expect(api.callsOf('updateKnowledge')).toHaveLength(1);
    expect(app.kbEditing).toBe(null);
  });

  it('Cancel ends the edit', () => {
    const { app } = makeApp();
    app.startEditKb(ENTRIES[0]);
    app.kbCancelEdit();
    expect(app.kbEditing).toBe(null);
  });
});

describe('deleting one entry', () => {
  it('confirmDeleteKb stores the id and opens the window; Cancel closes it and forgets the id', () => {
    const { app } = makeApp();
    app.confirmDeleteKb(42);
    expect(app.kbDeleteTarget).toBe(42);
    expect(app.showKbDeleteModal).toBe(true);
    app.kbCloseDeleteModal();
    expect(app.showKbDeleteModal).toBe(false);
    expect(app.kbDeleteTarget).toBe(null);
  });

  it('without a stored id nothing is sent', async () => {
    const { app, api } = makeApp();
    await app.doDeleteKbItem();
    expect(api.calls).toEqual([]);
  });

  it('deleting the only entry of page 3 shows page 2', async () => {
    const { app, api, toasts } = makeApp(
      { getKnowledge: { success: true, data: ENTRIES.slice(0, 2), pagination: { total: 42, pages: 2 } } },
      { kbItems: [ENTRIES[2]], kbPage: 3, kbTotal: 41, kbTotalPages: 3 },
    );
    app.confirmDeleteKb(43);
    await app.doDeleteKbItem();
    expect(api.callsOf('deleteKnowledge')).toEqual([[43]]);
    expect(api.callsOf('getKnowledge')).toEqual([[1, 2, 20, '']]);
    expect(app.kbPage).toBe(2);
    expect(app.showKbDeleteModal).toBe(false);
    expect(app.kbDeleteTarget).toBe(null);
    expect(toasts).toEqual([{ message: 'Entry deleted', type: 'success' }]);
  });

  it('accepted by `deleted`: the entry leaves the list and the count drops, not below 0', async () => {
    const load = new Deferred();
    const { app } = makeApp({ deleteKnowledge: { deleted: 1 }, getKnowledge: load }, { kbItems: ENTRIES, kbTotal: 0, kbPage: 1 });
    app.confirmDeleteKb(42);
    const deleting = app.doDeleteKbItem();
    await flush();
    expect(app.kbItems.map((e) => e.id)).toEqual([41, 43]);
    expect(app.kbTotal).toBe(0);
    expect(app.kbPage).toBe(1);
    load.resolve({ success: true, data: ENTRIES });
    await deleting;
  });

  it.each([
    ['a refusal', { success: false, error: 'Entry not found' }],
    ['a failed request', () => {
      throw new Error('offline');
    }],
  ])('%s closes the window and shows its error; the list stays', async (_case, answer) => {
    const { app, api, toasts } = makeApp({ deleteKnowledge: answer }, { kbItems: ENTRIES, kbTotal: 3 });
    app.confirmDeleteKb(41);
    await app.doDeleteKbItem();
    expect(app.showKbDeleteModal).toBe(false);
    expect(app.kbItems).toEqual(ENTRIES);
    expect(app.kbTotal).toBe(3);
    expect(api.callsOf('getKnowledge')).toEqual([]);
    expect(toasts).toEqual([{ message: typeof answer === 'function' ? 'The knowledge base was not changed' : 'Entry not found', type: 'error' }]);
  });
});

describe('clearing the base', () => {
  it('asks first; Cancel sends nothing', async () => {
    confirmAnswer = false;
    const { app, api } = makeApp({}, { kbItems: ENTRIES });
    await app.clearAllKnowledge();
    expect(confirmTexts).toEqual(['Delete ALL entries from knowledge base? This action cannot be undone.']);
    expect(api.calls).toEqual([]);
    expect(app.kbItems).toEqual(ENTRIES);
  });

  it('with the filter on "faq" it removes the whole base, resets the list and does not reload', async () => {
    const { app, api, toasts } = makeApp(
      { clearAllKnowledge: { deleted: 6 } },
      { siteId: 3, kbFilter: 'faq', kbItems: ENTRIES, kbTotal: 46, kbTotalPages: 3, kbPage: 2 },
    );
    await app.clearAllKnowledge();
    expect(api.callsOf('clearAllKnowledge')).toEqual([[3]]);
    expect(api.callsOf('getKnowledge')).toEqual([]);
    expect([app.kbItems, app.kbTotal, app.kbTotalPages, app.kbPage]).toEqual([[], 0, 1, 1]);
    expect(app.kbFilter).toBe('faq');
    expect(toasts).toEqual([{ message: 'Knowledge base cleared', type: 'success' }]);
  });

  it('a refusal shows its error and changes nothing', async () => {
    const { app, toasts } = makeApp({ clearAllKnowledge: { success: false, error: 'Permission denied' } }, { kbItems: ENTRIES, kbTotal: 3 });
    await app.clearAllKnowledge();
    expect(app.kbItems).toEqual(ENTRIES);
    expect(app.kbTotal).toBe(3);
    expect(toasts).toEqual([{ message: 'Permission denied', type: 'error' }]);
  });
});

describe('scanning the site', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  // Lets `seconds` pass, in poll-sized steps, letting replies settle at each step.
  async function pass(seconds) {
    for (let elapsed = 0; elapsed < seconds; elapsed += 1) {
      await vi.advanceTimersByTimeAsync(1000);
    }
  }

  it.each([
    ['completed', 'finished'],
    ['done', 'finished'],
    ['finished', 'finished'],
    ['failed', 'failed'],
    ['error', 'failed'],
    ['running', 'running'],
    ['', 'running'],
    [undefined, 'running'],
  ])('status %j means %s', (status, state) => {
    expect(crawlStateOf({ status })).toBe(state);
    expect(crawlStateOf({ crawl_status: status })).toBe(state);
  });

  it('`status` is read before `crawl_status`', () => {
    expect(crawlStateOf({ status: 'failed', crawl_status: 'completed' })).toBe('failed');
  });

  it('"finished" in the fifth reply ends the scan 25 s after the start, reloads, and shows the result for 4 s', async () => {
    const running = { success: true, status: 'running', pages_found: 0 };
    const { app, api, toasts } = makeApp({
      getCrawlStatus: [running, running, running, running, { success: true, status: 'finished', pages_found: 5 }],
      getKnowledge: { success: true, data: ENTRIES },
    });
    await app.crawlSite();
    expect(app.kbCrawling).toBe(true);
    expect(api.callsOf('crawlSite')).toEqual([[1]]);
    await pass(4);
    expect(api.callsOf('getCrawlStatus')).toEqual([]);
    await pass(20);
    expect(api.callsOf('getCrawlStatus')).toHaveLength(4);
    expect(app.kbCrawling).toBe(true);
    await pass(1);
    expect(api.callsOf('getCrawlStatus')).toHaveLength(5);
    expect(app.kbCrawling).toBe(false);
    expect(app.kbCrawlTimer).toBe(null);
    expect(app.kbCrawlStatus).toBe('Scan completed');
    expect(app.kbCrawlBarText).toBe('Scan completed');
    expect(api.callsOf('getKnowledge')).toHaveLength(1);
    expect(toasts).toEqual([{ message: 'Scan completed', type: 'success' }]);
    await pass(3);
    expect(app.kbCrawlStatus).toBe('Scan completed');
    await pass(1);
    expect(app.kbCrawlStatus).toBe('');
    await pass(30);
    expect(api.callsOf('getCrawlStatus')).toHaveLength(5);
  });

  it('a failed scan shows the error toast and "Scan error" for 4 s; the list is not reloaded', async () => {
    const { app, api, toasts } = makeApp({ getCrawlStatus: { crawl_status: 'error' } });
    await app.crawlSite();
    await pass(5);
    expect(app.kbCrawling).toBe(false);
    expect(app.kbCrawlStatus).toBe('Scan error');
    expect(toasts).toEqual([{ message: 'Scan error', type: 'error' }]);
    expect(api.callsOf('getKnowledge')).toEqual([]);
    await pass(4);
    expect(app.kbCrawlStatus).toBe('');
  });

  it('a reported page count of 12 shows beside "Scanning site..."', async () => {
    const { app } = makeApp({ getCrawlStatus: [{ status: 'running', pages_found: 0 }, { status: 'running', pages_found: 12 }] });
    await app.crawlSite();
    expect(app.kbCrawlBarText).toBe('🔄 Scanning site...');
    await pass(5);
    expect(app.kbCrawlStatus).toBe('');
    await pass(5);
    expect(app.kbCrawlStatus).toBe('Pages found: 12');
    expect(app.kbCrawlBarText).toBe('🔄 Scanning site... Pages found: 12');
  });

  it('gives up silently after 60 requests', async () => {
    const { app, api, toasts } = makeApp({ getCrawlStatus: { status: 'running', pages_found: 3 } });
    await app.crawlSite();
    await pass(5 * (CRAWL_POLL_MAX - 1));
    expect(app.kbCrawling).toBe(true);
    expect(app.kbCrawlStatus).toBe('Pages found: 3');
    await pass(5);
    expect(api.callsOf('getCrawlStatus')).toHaveLength(60);
    expect(app.kbCrawling).toBe(false);
    expect(app.kbCrawlStatus).toBe('');
    expect(app.kbCrawlTimer).toBe(null);
    await pass(60);
    expect(api.callsOf('getCrawlStatus')).toHaveLength(60);
    expect(toasts).toEqual([]);
  });

  it('a result that arrives with the 60th reply shows its toast but leaves no status text', async () => {
    const replies = Array.from({ length: 59 }, () => ({ status: 'running' }));
    const { app, toasts } = makeApp({ getCrawlStatus: [...replies, { status: 'completed' }] });
    await app.crawlSite();
    await pass(5 * CRAWL_POLL_MAX);
    expect(toasts).toEqual([{ message: 'Scan completed', type: 'success' }]);
    expect(app.kbCrawlStatus).toBe('');
    expect(app.kbCrawling).toBe(false);
  });

  it('failed status requests are skipped and still counted', async () => {
    let calls = 0;
    const { app } = makeApp({
      getCrawlStatus: () => {
        calls += 1;
        if (calls < 3) throw new Error('offline');
        return { status: 'running', pages_found: 4 };
      },
    });
    await app.crawlSite();
    await pass(10);
    expect(app.kbCrawling).toBe(true);
    expect(app.kbCrawlStatus).toBe('');
    await pass(5);
    expect(app.kbCrawlStatus).toBe('Pages found: 4');
    await pass(5 * (CRAWL_POLL_MAX - 3));
    expect(calls).toBe(60);
    expect(app.kbCrawling).toBe(false);
  });

  it('a failed start shows "Error starting scan" and starts no poll', async () => {
    const { app, api, toasts } = makeApp({ crawlSite: () => { throw new Error('offline'); } });
    await app.crawlSite();
    expect(app.kbCrawling).toBe(false);
    expect(toasts).toEqual([{ message: 'Error starting scan', type: 'error' }]);
    await pass(30);
    expect(api.callsOf('getCrawlStatus')).toEqual([]);
  });

  it.each([
    ['a scan already running', { success: false, error: 'A scan is already running' }, 'A scan is already running'],
    ['an operator without the knowledge permission', { success: false, error: 'Permission denied' }, 'Permission denied'],
    ['a refusal without a text', { success: false }, 'Error starting scan'],
  ])('a start refused for %s shows its error and starts no poll', async (_case, answer, message) => {
    const { app, api, toasts } = makeApp({ crawlSite: answer, getCrawlStatus: { status: 'completed' } });
    await app.crawlSite();
    expect(app.kbCrawling).toBe(false);
    expect(app.kbCrawlTimer).toBe(null);
    expect(app.kbCrawlBarText).toBe('');
    expect(toasts).toEqual([{ message, type: 'error' }]);
    await pass(30);
    expect(api.callsOf('getCrawlStatus')).toEqual([]);
    expect(toasts).toHaveLength(1);
  });

  it('a status request refused while watching ends the watch with its error', async () => {
    const { app, api, toasts } = makeApp({ crawlSite: { success: true }, getCrawlStatus: { success: false, error: 'Permission denied' } });
    await app.crawlSite();
    expect(app.kbCrawling).toBe(true);
    await pass(5);
    expect(app.kbCrawling).toBe(false);
    expect(toasts).toEqual([{ message: 'Permission denied', type: 'error' }]);
    await pass(30);
    expect(api.callsOf('getCrawlStatus')).toHaveLength(1);
  });

  it('no second scan starts while one is watched', async () => {
    const start = new Deferred();
    const { app, api } = makeApp({ crawlSite: start });
    const first = app.crawlSite();
    await app.crawlSite();
    start.resolve({ success: true });
    await first;
    await app.crawlSite();
    expect(api.callsOf('crawlSite')).toHaveLength(1);
  });

  it.each([
    ['a change of site', (app) => changeSite(app, 2)],
    ['sign-out', (app) => changeAccount(app, null)],
  ])('the poll asks about its own site and ends at %s', async (_, change) => {
    const status = new Deferred();
    const { app, api, toasts } = makeApp({ getCrawlStatus: [{ status: 'running' }, status] }, { siteId: 1 });
    await app.crawlSite();
    await pass(5);
    await pass(5);
    change(app);
    status.resolve({ status: 'completed' });
    await pass(10);
    expect(api.callsOf('getCrawlStatus')).toEqual([[1], [1]]);
    expect(app.kbCrawlTimer).toBe(null);
    expect([app.kbCrawling, app.kbCrawlStatus]).toEqual([false, '']);
    expect(toasts).toEqual([]);
  });

  it('a reply that arrives after the poll was stopped changes nothing', async () => {
    const reply = new Deferred();
    const { app, toasts } = makeApp({ getCrawlStatus: reply });
    await app.crawlSite();
    await pass(5);
    app._kbStopPoll();
    app.kbCrawling = false;
    reply.resolve({ status: 'failed' });
    await flush();
    expect(app.kbCrawlStatus).toBe('');
    expect(toasts).toEqual([]);
  });

  it('a scan started within 4 s of the last one\'s end keeps its own status text', async () => {
    const { app } = makeApp({
      getCrawlStatus: [{ status: 'done' }, { status: 'running', pages_found: 2 }],
    });
    await app.crawlSite();
    await pass(5);
    expect(app.kbCrawlStatus).toBe('Scan completed');
    await pass(1);
    await app.crawlSite();
    expect(app.kbCrawlStatus).toBe('');
    await pass(5);
    expect(app.kbCrawlStatus).toBe('Pages found: 2');
    await pass(4);
    expect(app.kbCrawlStatus).toBe('Pages found: 2');
  });

  it('stopping the session\'s background work ends the poll and resets the scan state', async () => {
    const api = scriptedApi({ getCrawlStatus: { status: 'running', pages_found: 7 } });
    const app = compose(
      knowledgePart({ t: englishT, log }),
      sessionPart({ log }),
      { _api: api, siteId: 1, page: 'knowledge', showToast() {} },
    );
    await app.crawlSite();
    await pass(5);
    expect(app.kbCrawlStatus).toBe('Pages found: 7');
    app._stopChat();
    expect(app.kbCrawling).toBe(false);
    expect(app.kbCrawlStatus).toBe('');
    expect(app.kbCrawlTimer).toBe(null);
    await pass(30);
    expect(api.callsOf('getCrawlStatus')).toHaveLength(1);
  });

  it('a session that ended while the start was out starts no poll', async () => {
    const start = new Deferred();
    const { app, api } = makeApp({ crawlSite: start });
    const starting = app.crawlSite();
    changeAccount(app, null);
    start.resolve({ success: true });
    await starting;
    expect(app.kbCrawling).toBe(false);
    expect(app.kbCrawlTimer).toBe(null);
    await pass(10);
    expect(api.callsOf('getCrawlStatus')).toEqual([]);
  });
});

describe('adding one page by its address', () => {
  it.each([
    ['HTTPS://shop.example/page'],
    ['shop.example/page'],
    ['https://'],
    ['ftp://shop.example/file'],
  ])('%j is refused with the hint and nothing is sent', async (address) => {
    const { app, api, toasts } = makeApp({}, { kbUrlInput: address });
    await app.crawlKnowledgeUrl();
    expect(toasts).toEqual([{ message: 'Enter a valid URL (starts with http:// or https://)', type: 'error' }]);
    expect(api.calls).toEqual([]);
    expect(app.kbUrlInput).toBe(address);
  });

  it('a blank field does nothing', async () => {
    const { app, api, toasts } = makeApp({}, { kbUrlInput: '   ' });
    expect(app.kbUrlReady).toBe(false);
    await app.crawlKnowledgeUrl();
    expect(api.calls).toEqual([]);
    expect(toasts).toEqual([]);
  });

  it('sends the trimmed address, empties the field, reloads the shown page and filter, then toasts', async () => {
    const take = new Deferred();
    const { app, api, toasts } = makeApp({ crawlUrl: take }, { siteId: 4, kbUrlInput: '  http://shop.example/a  ', kbPage: 2, kbFilter: 'crawl' });
    const adding = app.crawlKnowledgeUrl();
    expect(app.kbUrlLoading).toBe(true);
    expect(app.kbUrlReady).toBe(false);
    // A second address cannot be sent while one is in flight.
    await app.crawlKnowledgeUrl();
    take.resolve({ success: true, item: { id: 50 } });
    await adding;
    expect(api.callsOf('crawlUrl')).toEqual([[4, 'http://shop.example/a']]);
    expect(api.callsOf('getKnowledge')).toEqual([[4, 2, 20, 'crawl']]);
    expect(app.kbUrlInput).toBe('');
    expect(app.kbUrlLoading).toBe(false);
    expect(toasts).toEqual([{ message: 'URL added to knowledge base', type: 'success' }]);
  });

  it.each([
    ['the reply\'s error', { success: false, error: 'Page unreachable', message: 'other' }, 'Page unreachable'],
    ['the reply\'s message', { success: false, message: 'Too large' }, 'Too large'],
    ['the fallback text', { success: false }, 'Error processing URL'],
    ['the fallback text for an id-only reply', { id: 3 }, 'Error processing URL'],
    ['the fallback text for a failed request', () => {
      throw new Error('offline');
    }, 'Error processing URL'],
  ])('a refusal shows %s and keeps the field', async (_case, answer, message) => {
    const { app, api, toasts } = makeApp({ crawlUrl: answer }, { kbUrlInput: 'https://shop.example' });
    await app.crawlKnowledgeUrl();
    expect(toasts).toEqual([{ message, type: 'error' }]);
    expect(app.kbUrlInput).toBe('https://shop.example');
    expect(app.kbUrlLoading).toBe(false);
    expect(api.callsOf('getKnowledge')).toEqual([]);
  });
});

describe('what the entries show', () => {
  const long = 'x'.repeat(59) + '😀tail';

  it.each([
    ['the title', { title: 'About', question: 'Q?', content: 'C' }, 'About'],
    ['the question without a title', { title: null, question: 'Shipping?', content: 'C' }, 'Shipping?'],
    ['the content\'s first 60 characters', { title: '', question: '', content: long }, `${'x'.repeat(59)}😀`],
    ['nothing', { title: '', content: '' }, ''],
  ])('the heading is %s', (_case, item, heading) => {
    expect(kbHeadingText(item)).toBe(heading);
  });

  it('"No title" stands in when nothing can be shown', () => {
    const { app } = makeApp();
    expect(app.kbHeading({ content: '' })).toBe('No title');
  });

  it.each([
    ['faq', 'FAQ', 'faq'],
    ['crawl', 'SITE', 'crawl'],
    ['custom', 'TEXT', 'custom'],
    [undefined, 'TEXT', 'custom'],
    ['other', 'TEXT', 'custom'],
  ])('type %s shows the badge %s coloured as %s', (type, badge, look) => {
    const { app } = makeApp();
    expect(app.kbBadge({ type })).toBe(badge);
    expect(app.kbType({ type })).toBe(look);
  });
});

describe('template', () => {
  const source = readFileSync(path.join(WEB_DIR, 'admin', 'templates', 'knowledge.html'), 'utf8');
  const doc = new DOMParser().parseFromString(`<div>${source}</div>`, 'text/html');
  // The first match of `selector`, looking into <template> contents as well.
  const find = (root, selector) => {
    const direct = root.querySelector(selector);
    if (direct) return direct;
    for (const template of root.querySelectorAll('template')) {
      const inner = find(template.content, selector);
      if (inner) return inner;
    }
    return null;
  };

  it('calls only operations the part has', () => {
    const part = knowledgePart();
    const expressions = [...source.matchAll(/(?:@[\w.-]+|:[\w-]+|x-[\w-]+)="([^"]*)"/g)].map((m) => m[1]);
    const called = new Set(expressions.flatMap((e) => [...e.matchAll(/(?<![\w.$'])([A-Za-z_]\w*)\(/g)].map((m) => m[1])));
    const foreign = ['t', 'String'];
    const missing = [...called].filter((name) => !foreign.includes(name) && typeof part[name] !== 'function');
    expect(called.size).toBeGreaterThan(10);
    expect(missing).toEqual([]);
  });

  it('is the knowledge page; Enter in the address field submits it', () => {
    expect(doc.querySelector('section').getAttribute('data-page')).toBe('knowledge');
    const form = doc.querySelector('[data-testid="kb-url-form"]');
    expect(form.getAttribute('@submit.prevent')).toBe('crawlKnowledgeUrl()');
    expect(form.querySelector('input[name="kb-url"]').getAttribute('x-model')).toBe('kbUrlInput');
    expect(doc.querySelector('[data-action="kb-url-add"]').getAttribute(':disabled')).toBe('!kbUrlReady');
  });

  it('the inline edit offers the question field for questions only', () => {
    const question = find(doc, 'input[name="kb-edit-question"]').closest('label');
    expect(question.getAttribute('x-show')).toBe("kbType(item) === 'faq'");
  });
});
