// The consumption screen's part of the root component: the account's plan, its monthly cost,
// the metered counters (messages, AI tokens, sites, knowledge-base chunks) against their
// limits with coloured bars, and the date at which the counters reset. The figures cover
// the whole account, not the current site.
//
// The record is loaded at every opening of the screen and by its Refresh button. A failed
// load shows no toast: the error text stands on the screen in place of the record, and the
// reply or the failure is written to the console under the tag "[Usage]".
//
// A load that a newer load has overtaken, or whose REST client was replaced in the meantime
// (sign-out, another account signed in), is dropped, so one account's plan never shows in
// another's session.
//
// Fields of other parts read here: `_api` (core/account), `page`.

import { beginLoad } from '../core/scope.js';
import { isRecord, nonEmptyText, uiLang } from '../core/values.js';
import { declareFields } from '../core/fields.js';

export const USAGE_LOG_CHARS = 300;
export const USAGE_COLORS = Object.freeze({ high: '#ef4444', warn: '#f59e0b', normal: '#6366f1' });
export const NO_VALUE = '—';

// The counters of the record, in the order of the cards.
export const USAGE_COUNTERS = Object.freeze([
  { id: 'messages', icon: '💬', label: 'usage.messages' },
  { id: 'tokens', icon: '🔤', label: 'usage.tokens' },
  { id: 'sites', icon: '🌐', label: 'usage.sites' },
  { id: 'knowledge_chunks', icon: '📚', label: 'usage.knowledge_chunks' },
]);

const COUNT_FORMAT = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 3 });

function t(key, params) {
  return typeof globalThis.t === 'function' ? globalThis.t(key, params) : key;
}

function finiteNumber(value) {
  if (value === undefined || value === null || value === '') return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

/**
 * Whether the web view's developer tools can be opened: the desktop shell says so in its
 * page object (they are off unless the host was started with them on). Outside the shell
 * there is no console to point at.
 */
export function developerToolsEnabled(win = globalThis) {
  const shell = win ? win.__NEMLA__ : undefined;
  return Boolean(shell && shell.metadata && shell.metadata.devtools === true);
}

/** Whether a counter has a limit: a number above 0 (absent, 0 or negative means unlimited). */
export function hasLimit(limit) {
  const n = finiteNumber(limit);
  return n !== null && n > 0;
}

/**
 * The share used as a whole percentage from 0 to 100: 0 without a limit (or without a usable
 * `used`), else used / limit × 100 rounded to the nearest whole number, halves upwards.
 */
export function usagePct(used, limit) {
  if (!hasLimit(limit)) return 0;
  const amount = finiteNumber(used);
  if (amount === null) return 0;
  const pct = Math.round((amount / Number(limit)) * 100);
  return Math.min(100, Math.max(0, pct));
}

/** The bar colour: red from 90, amber from 70, indigo below. */
export function usageBarColor(pct) {
  if (pct >= 90) return USAGE_COLORS.high;
  if (pct >= 70) return USAGE_COLORS.warn;
  return USAGE_COLORS.normal;
}

/** A count as display text: "—" when absent, else grouped by threes with no-break spaces. */
export function usageFmt(value) {
  const n = finiteNumber(value);
  return n === null ? NO_VALUE : COUNT_FORMAT.format(n);
}

/** The monthly cost: "$" and the cost with exactly four decimals (0 when absent). */
export function costText(cost) {
  return `$${(finiteNumber(cost) ?? 0).toFixed(4)}`;
}

/** The plan's display name, else its identifier, else "—". */
export function planName(summary) {
  const s = isRecord(summary) ? summary : {};
  return nonEmptyText(s.plan_name) || nonEmptyText(s.plan) || NO_VALUE;
}

/**
 * The reset date as day number, full month name and four-digit year in `locale` (the
 * interface language unless given). A text that is not a date is shown as it stands.
 */
export function resetDate(value, locale = uiLang()) {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return String(value);
  return date.toLocaleDateString(locale, { day: 'numeric', month: 'long', year: 'numeric' });
}

/** The footer line: the next reset date, or the renewal text when the record has none. */
export function resetLine(summary, locale = uiLang()) {
  const next = isRecord(summary) ? summary.next_reset : undefined;
  if (next === undefined || next === null || next === '') return t('usage.reset_on_renewal');
  return t('usage.next_reset', { date: resetDate(next, locale) });
}

/** What one card shows for a counter of the record. */
export function usageCard(counter, spec) {
  const c = isRecord(counter) ? counter : {};
  const limited = hasLimit(c.limit);
  const pct = usagePct(c.used, c.limit);
  return {
    id: spec.id,
    title: `${spec.icon} ${t(spec.label)}`,
    used: usageFmt(c.used),
    limit: limited ? ` / ${usageFmt(c.limit)}` : '/ ∞',
    limited,
    width: limited ? pct : 0,
    color: usageBarColor(pct),
    note: limited ? t('usage.pct_used', { pct }) : t('usage.unlimited'),
  };
}

// The first characters of the reply written as JSON, for the console.
function replyExcerpt(reply) {
  try {
    return String(JSON.stringify(reply)).slice(0, USAGE_LOG_CHARS);
  } catch {
    return String(reply).slice(0, USAGE_LOG_CHARS);
  }
}

function replyErrorText(reply) {
  if (!isRecord(reply)) return '';
  return nonEmptyText(reply.error) || nonEmptyText(reply.message);
}

function defaultEnv() {
  return { log: console, developerTools: () => developerToolsEnabled() };
}

export function usagePart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  // A load applies its outcome only while it is the latest one of the current account and
  // site (core/scope.js).

  const part = {
    usageSummary: null,
    usageLoading: false,
    usageError: null,

    /** The hint to look in the developer tools' console, shown only where they can be opened. */
    get usageDevtoolsHint() {
      return env.developerTools() === true;
    },

    /** The four counter cards of the record shown. */
    get usageCards() {
      const summary = isRecord(this.usageSummary) ? this.usageSummary : {};
      return USAGE_COUNTERS.map((spec) => usageCard(summary[spec.id], spec));
    },

    get usagePlanText() {
      return planName(this.usageSummary);
    },

    get usageCostText() {
      return costText(isRecord(this.usageSummary) ? this.usageSummary.cost_usd : undefined);
    },

    get usageResetText() {
      return resetLine(this.usageSummary);
    },

    usagePct(used, limit) {
      return usagePct(used, limit);
    },

    usageBarColor(pct) {
      return usageBarColor(pct);
    },

    usageFmt(value) {
      return usageFmt(value);
    },

    async openUsage() {
      this.page = 'usage';
      await this.loadUsage();
    },

    /** Loads the account's plan usage. Never rejects; failures end as `usageError`. */
    async loadUsage() {
      const load = beginLoad(this, 'usage');
      const api = this._api;
      if (!api) {
        this.usageError = t('usage.no_api');
        this.usageLoading = false;
        return;
      }
      this.usageLoading = true;
      this.usageError = null;
      let summary = null;
      let error = null;
      try {
        const reply = await api.getSubscriptionCurrent();
        env.log.log('[Usage] API response:', replyExcerpt(reply));
        if (isRecord(reply) && reply.success === true) {
          if (isRecord(reply.usage)) summary = reply.usage;
          else error = t('usage.missing_field');
        } else {
          error = replyErrorText(reply) || t('usage.api_error');
        }
      } catch (err) {
        env.log.error('[Usage] Error:', err);
        error = nonEmptyText(err && err.message) || t('common.error');
      }
      if (!load.done()) return;
      this.usageSummary = summary;
      this.usageError = error;
      this.usageLoading = false;
    },
  };
  return declareFields(part, {
    site: [
      'usageSummary', 'usageLoading', 'usageError',
    ],
  });
}
