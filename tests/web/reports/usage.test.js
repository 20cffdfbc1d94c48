// The consumption screen: percentages, bar colours and number formats, the cards of the
// four counters, the plan band and the reset line, the load with its error texts and its
// console lines, loads that are overtaken or outlived by their session, and the template.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import {
  USAGE_LOG_CHARS,
  costText,
  developerToolsEnabled,
  planName,
  resetDate,
  resetLine,
  usageBarColor,
  usageCard,
  usageFmt,
  usagePart,
  usagePct,
} from '../../../web/reports/usage.js';
import { changeAccount } from '../scope-helpers.js';
import { dropLanguage, useLanguage } from '../i18n-fixture.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const EN = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
const TEMPLATE = readFileSync(path.join(WEB_DIR, 'reports', 'templates', 'usage.html'), 'utf8');
const NBSP = '\u00a0';

// The English texts with their placeholders filled, as the page's translation function does.
function englishT(key, params) {
  const text = EN[key] ?? key;
  if (!params) return text;
  return text.replace(/\{([^{}]*)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
}

class Deferred {
  constructor() {
    this.promise = new Promise((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
  }
}

const SUMMARY = {
  plan: 'pro',
  plan_name: 'Pro',
  cost_usd: 12.3456,
  messages: { used: 95, limit: 100 },
  tokens: { used: 1234567, limit: 2000000 },
  sites: { used: 1 },
  knowledge_chunks: { used: 250, limit: 100 },
  next_reset: '2031-03-01T12:00:00Z',
};

function makeApp({ answer, ...fields } = {}) {
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const toasts = [];
  const calls = [];
  const api = {
    getSubscriptionCurrent() {
      calls.push('getSubscriptionCurrent');
      if (answer instanceof Deferred) return answer.promise;
      try {
        return Promise.resolve(typeof answer === 'function' ? answer() : answer);
      } catch (err) {
        return Promise.reject(err);
      }
    },
  };
  const app = compose(usagePart({ log }), {
    page: 'dashboard',
    _api: api,
    showToast(message, type) {
      toasts.push({ message, type });
    },
  });
  Object.assign(app, fields);
  return { app, api, log, toasts, calls };
}

let savedT;
beforeEach(() => {
  savedT = globalThis.t;
  globalThis.t = englishT;
});
afterEach(() => {
  dropLanguage();
  globalThis.t = savedT;
});

describe('percentages and colours', () => {
  it.each([
    [95, 100, 95, '#ef4444'],
    [90, 100, 90, '#ef4444'],
    [89, 100, 89, '#f59e0b'],
    [70, 100, 70, '#f59e0b'],
    [69, 100, 69, '#6366f1'],
    [250, 100, 100, '#ef4444'],
    [1, 200, 1, '#6366f1'],
    [1, 300, 0, '#6366f1'],
    [5, 0, 0, '#6366f1'],
    [5, -10, 0, '#6366f1'],
    [5, undefined, 0, '#6366f1'],
    [5, null, 0, '#6366f1'],
    [undefined, 100, 0, '#6366f1'],
    [-5, 100, 0, '#6366f1'],
  ])('%s of %s: %s %%, %s', (used, limit, pct, color) => {
    expect(usagePct(used, limit)).toBe(pct);
    expect(usageBarColor(usagePct(used, limit))).toBe(color);
  });
});

describe('number texts', () => {
  it.each([
    [1234567, `1${NBSP}234${NBSP}567`],
    [1000, `1${NBSP}000`],
    [999, '999'],
    [0, '0'],
    [2.5, '2,5'],
    [1.23456, '1,235'],
    [undefined, '—'],
    [null, '—'],
  ])('%s shows as %j', (value, shown) => {
    expect(usageFmt(value)).toBe(shown);
  });

  it.each([
    [0.1234567, '$0.1235'],
    [12.3456, '$12.3456'],
    [0, '$0.0000'],
    [undefined, '$0.0000'],
    [null, '$0.0000'],
    [3, '$3.0000'],
  ])('cost %s shows as %s', (cost, shown) => {
    expect(costText(cost)).toBe(shown);
  });

  it.each([
    [{ plan: 'pro', plan_name: 'Pro' }, 'Pro'],
    [{ plan: 'pro', plan_name: '' }, 'pro'],
    [{ plan: 'pro' }, 'pro'],
    [{}, '—'],
    [null, '—'],
  ])('plan of %j is %s', (summary, shown) => {
    expect(planName(summary)).toBe(shown);
  });
});

describe('counter cards', () => {
  const spec = { id: 'tokens', icon: '🔤', label: 'usage.tokens' };

  it('a counter with a limit: used, limit, bar width and colour, share used', () => {
    expect(usageCard({ used: 1234567, limit: 2000000 }, spec)).toEqual({
      id: 'tokens',
      title: '🔤 Tokens',
      used: `1${NBSP}234${NBSP}567`,
      limit: ` / 2${NBSP}000${NBSP}000`,
      limited: true,
      width: 62,
      color: '#6366f1',
      note: '62% used',
    });
  });

  it('over the limit: a full red bar and 100% used', () => {
    expect(usageCard({ used: 250, limit: 100 }, spec)).toMatchObject({ width: 100, color: '#ef4444', note: '100% used' });
  });

  it.each([[{ used: 4, limit: 0 }], [{ used: 4, limit: -1 }], [{ used: 4 }], [undefined]])(
    'without a limit (%j): "/ ∞", an empty bar and Unlimited',
    (counter) => {
      expect(usageCard(counter, spec)).toMatchObject({ limit: '/ ∞', limited: false, width: 0, note: 'Unlimited' });
    },
  );

  it('a counter without used shows "—"', () => {
    expect(usageCard({ limit: 100 }, spec)).toMatchObject({ used: '—', width: 0, note: '0% used' });
  });

  it('the root component lists the four counters in order', () => {
    const { app } = makeApp({ usageSummary: SUMMARY });
    expect(app.usageCards.map((c) => [c.id, c.title])).toEqual([
      ['messages', '💬 Messages'],
      ['tokens', '🔤 Tokens'],
      ['sites', '🌐 Sites'],
      ['knowledge_chunks', '📚 Knowledge base (chunks)'],
    ]);
    expect(app.usageCards.map((c) => c.color)).toEqual(['#ef4444', '#6366f1', '#6366f1', '#ef4444']);
    expect(app.usagePlanText).toBe('Pro');
    expect(app.usageCostText).toBe('$12.3456');
  });
});

describe('reset line', () => {
  it('writes the date as day, full month name and year', () => {
    expect(resetDate('2031-03-01T12:00:00Z', 'en-GB')).toBe('1 March 2031');
    expect(resetDate('2031-03-01T12:00:00Z', 'de-DE')).toBe('1. März 2031');
    expect(resetLine({ next_reset: '2031-03-01T12:00:00Z' }, 'en-US')).toBe('Next reset: March 1, 2031');
  });

  // [interface language, the line]
  it.each([
    ['en', 'Next reset: March 1, 2031'],
    ['ru', 'Следующий сброс: 1 марта 2031 г.'],
    ['uk', 'Наступне скидання: 1 березня 2031 р.'],
    ['de', 'Nächste Zurücksetzung: 1. März 2031'],
    ['pl', 'Następny reset: 1 marca 2031'],
  ])('the date follows the interface language (%s), not the system locale', async (lang, line) => {
    await useLanguage(lang);
    expect(resetLine({ next_reset: '2031-03-01T12:00:00Z' })).toBe(line);
  });

  it.each([[{}], [{ next_reset: null }], [{ next_reset: '' }]])('without a reset date (%j): the renewal text', (summary) => {
    expect(resetLine(summary)).toBe('Counters reset on subscription renewal');
  });

  it('a text that is no date stands as it is', () => {
    expect(resetLine({ next_reset: 'on renewal day' })).toBe('Next reset: on renewal day');
  });
});

describe('loadUsage', () => {
  it('shows the loading state while the request is out, then the record', async () => {
    const reply = new Deferred();
    const { app } = makeApp({ answer: reply, usageError: 'old' });
    const done = app.loadUsage();
    expect(app.usageLoading).toBe(true);
    expect(app.usageError).toBeNull();
    reply.resolve({ success: true, usage: SUMMARY });
    await done;
    expect(app.usageSummary).toEqual(SUMMARY);
    expect(app.usageError).toBeNull();
    expect(app.usageLoading).toBe(false);
  });

  it.each([
    ['a reply without usage', { success: true }, 'Usage field is missing from response'],
    ['a reply whose usage is no object', { success: true, usage: 'none' }, 'Usage field is missing from response'],
    ['a refusal with an error', { success: false, error: 'Plan expired', message: 'other' }, 'Plan expired'],
    ['a refusal with a message only', { success: false, message: 'Try later' }, 'Try later'],
    ['a refusal with neither', { success: false }, 'API error'],
    ['a reply that is no record', null, 'API error'],
    ['a failed request', () => {
      throw new Error('no answer within 30 s');
    }, 'no answer within 30 s'],
    ['a failure without a message', () => {
      throw new Error('');
    }, 'Error'],
  ])('%s: the error text stands in place of the record, no toast', async (_case, answer, error) => {
    const { app, toasts } = makeApp({ answer, usageSummary: SUMMARY });
    await app.loadUsage();
    expect(app.usageError).toBe(error);
    expect(app.usageSummary).toBeNull();
    expect(app.usageLoading).toBe(false);
    expect(toasts).toEqual([]);
  });

  it('without a REST client: "No API connection", nothing sent, the record kept', async () => {
    const { app } = makeApp({ _api: null, usageSummary: SUMMARY, usageLoading: true });
    await app.loadUsage();
    expect(app.usageError).toBe('No API connection');
    expect(app.usageSummary).toEqual(SUMMARY);
    expect(app.usageLoading).toBe(false);
  });

  it('writes the first characters of the reply to the console under its tag', async () => {
    const reply = { success: true, usage: { ...SUMMARY, plan_name: 'x'.repeat(500) } };
    const { app, log } = makeApp({ answer: reply });
    await app.loadUsage();
    expect(log.log).toHaveBeenCalledTimes(1);
    const [tag, excerpt] = log.log.mock.calls[0];
    expect(tag).toBe('[Usage] API response:');
    expect(excerpt).toBe(JSON.stringify(reply).slice(0, USAGE_LOG_CHARS));
    expect(excerpt).toHaveLength(300);
  });

  it('writes a failure to the console under its tag', async () => {
    const failure = new Error('down');
    const { app, log } = makeApp({
      answer: () => {
        throw failure;
      },
    });
    await app.loadUsage();
    expect(log.error).toHaveBeenCalledWith('[Usage] Error:', failure);
  });

  it('a load overtaken by a newer one is dropped', async () => {
    const older = new Deferred();
    const newer = new Deferred();
    const answers = [older, newer];
    const { app } = makeApp();
    app._api = { getSubscriptionCurrent: () => answers.shift().promise };
    const first = app.loadUsage();
    const second = app.loadUsage();
    newer.resolve({ success: true, usage: SUMMARY });
    await second;
    expect(app.usageLoading).toBe(false);
    older.resolve({ success: false, error: 'stale' });
    await first;
    expect(app.usageSummary).toEqual(SUMMARY);
    expect(app.usageError).toBeNull();
  });

  it('a load still out when the session ends does not show its plan in the next one', async () => {
    const reply = new Deferred();
    const { app } = makeApp({ answer: reply });
    const done = app.loadUsage();
    changeAccount(app, { getSubscriptionCurrent: () => new Promise(() => {}) });
    reply.resolve({ success: true, usage: SUMMARY });
    await done;
    expect(app.usageSummary).toBeNull();
    expect(app.usageLoading).toBe(false);
  });

  it('openUsage shows the screen and loads at every opening', async () => {
    const { app, calls } = makeApp({ answer: { success: true, usage: SUMMARY } });
    await app.openUsage();
    expect(app.page).toBe('usage');
    expect(app.usageSummary).toEqual(SUMMARY);
    app.page = 'chat';
    await app.openUsage();
    expect(calls).toEqual(['getSubscriptionCurrent', 'getSubscriptionCurrent']);
  });

  it('offers the formatting operations on the root component', () => {
    const { app } = makeApp();
    expect(app.usagePct(1, 200)).toBe(1);
    expect(app.usageBarColor(70)).toBe('#f59e0b');
    expect(app.usageFmt(1234567)).toBe(`1${NBSP}234${NBSP}567`);
  });
});

describe('the developer tools hint', () => {
  it.each([
    ['the desktop shell with the developer tools on', { __NEMLA__: { metadata: { devtools: true } } }, true],
    ['the desktop shell with them off', { __NEMLA__: { metadata: { devtools: false } } }, false],
    ['an older shell that does not say', { __NEMLA__: { metadata: { currentWindow: { label: 'main' } } } }, false],
    ['a plain browser', {}, false],
    ['a shell flag that is not the boolean true', { __NEMLA__: { metadata: { devtools: 'true' } } }, false],
  ])('%s: shown %s', (_case, win, shown) => {
    expect(developerToolsEnabled(win)).toBe(shown);
    expect(compose(usagePart({ developerTools: () => developerToolsEnabled(win) }), {}).usageDevtoolsHint).toBe(shown);
  });

  it('the template shows the hint only where the developer tools are enabled', () => {
    const doc = new DOMParser().parseFromString(TEMPLATE, 'text/html');
    const hint = doc.querySelector('[data-testid="usage-devtools-hint"]');
    expect(hint.getAttribute('x-show')).toBe('usageDevtoolsHint');
    expect(hint.closest('[data-testid="usage-error"]')).not.toBeNull();
  });
});

describe('template', () => {
  const doc = new DOMParser().parseFromString(`<div>${TEMPLATE}</div>`, 'text/html');

  it('is the usage page with its states: loading, error with hint, no data, record', () => {
    expect(doc.querySelector('section').getAttribute('data-page')).toBe('usage');
    expect(doc.querySelector('[data-action="usage-refresh"]').getAttribute('@click')).toBe('loadUsage()');
    expect(doc.querySelector('[data-testid="usage-loading"]').getAttribute('x-show')).toBe('usageLoading');
    expect(doc.querySelector('[data-testid="usage-error"]').getAttribute('x-show')).toBe('!usageLoading && usageError');
    expect(doc.querySelector('[data-testid="usage-empty"]').getAttribute('x-show')).toBe(
      '!usageLoading && !usageError && !usageSummary',
    );
    expect(doc.querySelector('template[x-if]').getAttribute('x-if')).toBe('!usageLoading && usageSummary');
  });
});
