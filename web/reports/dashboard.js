// The dashboard's part of the root component: the totals of conversations, leads, messages
// and knowledge-base chunks added up over every site of the account, beside the live state
// of the console (push connection, online status, pending and active chats, unread counter,
// visitors on the sites now).
//
// The totals are loaded on demand only: by the opener, the screen's Refresh button and the
// account part when a site is entered or switched. One statistics request goes out per site,
// all at once, and the record is built only once every request has settled.
//
// A load that a newer load has overtaken, or that was asked for under another account or
// site (core/scope.js), is dropped: figures of one session never appear in the next, and
// the last load started is the one shown.
//
// Fields of other parts read here: `_api`, `sites`, `siteId`, `currentSiteName`,
// `currentUserEmail` (account), `connected` (session), `operatorOnline`, `_unreadCount`
// (status), `pendingCount`, `activeCount` (chat lists), `onlineVisitors` (visitors).

import { beginLoad } from '../core/scope.js';
import { isRecord } from '../core/values.js';
import { declareFields } from '../core/fields.js';

function count(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

/** The ids the statistics are asked for: every entry of `sites` in order, else `siteId`. */
export function dashboardSiteIds(sites, siteId) {
  const list = Array.isArray(sites) ? sites : [];
  return list.length > 0 ? list.map((site) => site.id) : [siteId];
}

/** Keys a site may report under another name, with the name the totals use. */
export const STAT_ALIASES = Object.freeze({
  total_conversations: 'conversations_total',
  total_messages: 'messages_total',
});

/** A count as the totals take it: a whole number of at least 0; anything else is 0. */
export function statCount(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

/**
 * One site's `stats` as counts: every key's value made a count (text, negative and missing
 * values are 0), and a key reported under another name taken under the name the totals use
 * (when the site does not also report that name).
 */
export function normaliseSiteStats(stats) {
  const record = new Map();
  if (!isRecord(stats)) return record;
  for (const [key, value] of Object.entries(stats)) {
    const name = Object.hasOwn(STAT_ALIASES, key) ? STAT_ALIASES[key] : key;
    if (name !== key && Object.hasOwn(stats, name)) continue;
    record.set(name, statCount(value));
  }
  return record;
}

/**
 * Adds up the settled statistics requests (results of Promise.allSettled) in their order.
 * A failed request, a reply whose `success` is not true and a reply without a `stats`
 * object contribute nothing. Each site's record is normalised first (normaliseSiteStats),
 * so the sums hold counts only. Always returns a plain object (keys such as "__proto__" in
 * a reply become ordinary own properties).
 */
export function sumSiteStats(settled) {
  const sums = new Map();
  for (const outcome of settled) {
    if (outcome.status !== 'fulfilled') continue;
    const reply = outcome.value;
    if (!isRecord(reply) || reply.success !== true || !isRecord(reply.stats)) continue;
    for (const [key, value] of normaliseSiteStats(reply.stats)) sums.set(key, (sums.get(key) ?? 0) + value);
  }
  return Object.fromEntries(sums);
}

// The first of `keys` whose value is neither absent nor null, else 0 (a 0 stays 0).
function firstPresent(stats, keys) {
  for (const key of keys) {
    const value = stats[key];
    if (value !== undefined && value !== null) return value;
  }
  return 0;
}

/** The six totals of the cards, read from a summed record (null gives zeros). */
export function dashboardTotals(stats) {
  const s = isRecord(stats) ? stats : {};
  return {
    conversations: firstPresent(s, ['conversations_total', 'total_conversations']),
    today: firstPresent(s, ['conversations_today']),
    week: firstPresent(s, ['conversations_week']),
    leads: firstPresent(s, ['leads_total']),
    messages: firstPresent(s, ['messages_total', 'total_messages']),
    knowledge: firstPresent(s, ['knowledge_chunks']),
  };
}

function defaultEnv() {
  return { log: console };
}

export function dashboardPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };

  const part = {
    dashStats: null,
    dashLoading: false,

    /** The totals shown on the cards. */
    get dashTotals() {
      return dashboardTotals(this.dashStats);
    },

    /** The live values of the two blocks under the cards, read from the other parts. */
    get dashLive() {
      return {
        connected: this.connected === true,
        online: this.operatorOnline === true,
        pending: count(this.pendingCount),
        active: count(this.activeCount),
        unread: count(this._unreadCount),
        visitors: Array.isArray(this.onlineVisitors) ? this.onlineVisitors.length : 0,
      };
    },

    async openDashboard() {
      this.page = 'dashboard';
      await this.loadDashboard();
    },

    /** Loads the statistics of every site and shows their sums. Never rejects. */
    async loadDashboard() {
      const load = beginLoad(this, 'dashboard');
      const api = this._api;
      this.dashLoading = true;
      let record;
      try {
        const ids = dashboardSiteIds(this.sites, this.siteId);
        const settled = await Promise.allSettled(ids.map((id) => api.getStats(id)));
        record = sumSiteStats(settled);
      } catch (err) {
        env.log.warn('Loading the statistics failed:', err);
        record = {};
      }
      if (!load.done()) return;
      this.dashStats = record;
      this.dashLoading = false;
    },
  };
  return declareFields(part, {
    site: [
      'dashStats', 'dashLoading',
    ],
  });
}
