// The ratings screen's part of the root component: the scores that visitors of the current
// site gave to the AI assistant or to an operator, page by page, with the totals, filters by
// score, by what was rated and by date (today, yesterday, or a range from the calendar
// picker), and the way to the rated conversation's transcript in the dialog history.
//
// The totals without a date range are fetched once and kept in `ratingsStats` for later
// loads and visits; any date range drops them, and while a range is in force every load
// fetches the totals of that range.
//
// Fields and operations of other parts read here: `page` (core), `_api`, `siteId` and
// `profileData` (account), `isOwnerOfSite` (operators screen; false when absent),
// `dialogs`, `loadDialogs`, `openDialogDetail`, `_loadDialogTranscript` (dialog history).

import { countValue, pagesOf, textValue } from './values.js';
import { parseServiceDate } from '../core/format.js';
import { faceSvg } from './history.js';
import { beginLoad } from '../core/scope.js';
import { isRecord, uiLang } from '../core/values.js';
import { declareFields } from '../core/fields.js';

export const RATING_DATE_PRESETS = Object.freeze(['today', 'yesterday', 'custom']);
/** Where the ratings of a page reply may stand, in the order they are looked for. */
export const RATING_LIST_KEYS = Object.freeze(['data', 'ratings']);

// ---------------------------------------------------------------------------------------------
// Pure helpers

function text(value) {
  return typeof value === 'string' ? value : '';
}

function present(value) {
  return value !== undefined && value !== null && value !== '';
}

const two = (n) => String(n).padStart(2, '0');

/** A date of the local calendar as "YYYY-MM-DD". */
export function localDate(date) {
  return `${String(date.getFullYear()).padStart(4, '0')}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** The local calendar day `days` before the day of `now`, as "YYYY-MM-DD". */
export function localDateDaysAgo(now, days) {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - days);
  return localDate(d);
}

/** The ratings of a page reply: the first list among `data` and `ratings`. */
export function ratingRecordsOf(reply) {
  if (!isRecord(reply)) return [];
  for (const key of RATING_LIST_KEYS) {
    if (Array.isArray(reply[key])) return reply[key];
  }
  return [];
}

/** A rating as the cards show it: its comment as text (empty when it is none). */
export function ratingEntry(rating) {
  return isRecord(rating) ? { ...rating, comment: textValue(rating.comment) } : rating;
}

/** The average card's value: one decimal and " / 3", or "—" when absent or 0. */
export function averageText(stats) {
  const avg = isRecord(stats) && present(stats.avg_score) ? Number(stats.avg_score) : Number.NaN;
  if (!Number.isFinite(avg) || avg === 0) return '—';
  return `${avg.toFixed(1)} / 3`;
}

/**
 * Whether two user ids name the same user: both set, and the same text or the same number
 * ("7" and 7 are the same id). An unset id never matches, not even another unset one.
 */
export function sameUserId(a, b) {
  if (!present(a) || !present(b)) return false;
  if (String(a) === String(b)) return true;
  const x = Number(a);
  const y = Number(b);
  return typeof a !== 'boolean' && typeof b !== 'boolean' && Number.isFinite(x) && x === y;
}

const SCORE_FACES = Object.freeze({
  bad: { color: '#ef4444', tint: 'rgba(239,68,68,.1)', mouth: 'M16 16.5s-1.5-2-4-2-4 2-4 2' },
  ok: { color: '#eab308', tint: 'rgba(234,179,8,.1)', mouth: 'M8 15.5h8' },
  good: { color: '#22c55e', tint: 'rgba(34,197,94,.1)', mouth: 'M8 14s1.5 2 4 2 4-2 4-2' },
});

/**
 * The markup of a list card's score: a 32 px rounded square in the tint of the score's
 * colour with its face. Only the fixed table reaches the markup.
 */
export function scoreIconMarkup(score) {
  const n = Number(score);
  const face = n === 1 ? SCORE_FACES.bad : n === 2 ? SCORE_FACES.ok : SCORE_FACES.good;
  return `<span class="rating-score-icon" style="background:${face.tint}">${faceSvg(face.mouth, face.color, 18)}</span>`;
}

/** A date-time of the service in the short date form of `locale`; "" when unreadable. */
export function shortDate(value, locale) {
  if (!present(value)) return '';
  const date = typeof value === 'string' ? parseServiceDate(value) : new Date(value);
  if (!date || Number.isNaN(date.getTime())) return '';
  return date.toLocaleDateString(locale);
}

// ---------------------------------------------------------------------------------------------
// The part

function defaultEnv() {
  return {
    // The date-range picker's factory (null: no picker); undefined until its chunk,
    // imported the first time the picker opens, has come.
    picker: undefined,
    loadPicker: () => import('./date-picker.js').then((m) => m.default),
    now: () => new Date(),
    t: (key, params) => (typeof globalThis.t === 'function' ? globalThis.t(key, params) : key),
    document: () => globalThis.document,
    // The language of the dates; the interface language when undefined.
    locale: undefined,
    log: console,
  };
}

export function ratingsPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const t = (key, params) => env.t(key, params);
  // Only the newest load sets what the screen shows; an older reply that arrives later
  // (another page, filter, range or site meanwhile) is dropped.
  // The scope (core/scope.js) and site that the cached undated totals belong to: totals of
  // another site or account are never reused.
  let statsOf = null;

  function afterRender(app, fn) {
    if (typeof app.$nextTick === 'function') app.$nextTick(fn);
    else setTimeout(fn, 0);
  }

  function clearPickerSelection(app) {
    const fp = app._ratingsFp;
    if (fp && typeof fp.clear === 'function') fp.clear(false);
  }

  const part = {
    ratingsData: [],
    ratingsStats: null,
    ratingsLoading: false,
    ratingsPage: 1,
    ratingsTotalPages: 1,
    ratingsFilterScore: '',
    ratingsFilterEntity: '',
    ratingsDatePreset: '',
    ratingsDateFrom: '',
    ratingsDateTo: '',
    _ratingsFp: null,

    /** Opens the screen from page 1 with no filter; undated totals stay cached. */
    async openRatings() {
      this.page = 'ratings';
      this.ratingsPage = 1;
      if (this.ratingsDateFrom || this.ratingsDateTo) this.ratingsStats = null;
      this.ratingsFilterScore = '';
      this.ratingsFilterEntity = '';
      this.ratingsDatePreset = '';
      this.ratingsDateFrom = '';
      this.ratingsDateTo = '';
      clearPickerSelection(this);
      await this.loadRatings();
    },

    async loadRatings() {
      const load = beginLoad(this, 'ratings');
      const siteId = this.siteId;
      this.ratingsLoading = true;
      try {
        const dates = { date_from: this.ratingsDateFrom, date_to: this.ratingsDateTo };
        const query = {
          page: this.ratingsPage || 1,
          score: this.ratingsFilterScore,
          entity_type: this.ratingsFilterEntity,
          ...dates,
        };
        const cached = statsOf !== null && statsOf.generation === load.generation && statsOf.siteId === siteId;
        const wantStats = !(cached && this.ratingsStats && !this.ratingsDateFrom && !this.ratingsDateTo);
        const [pageReply, statsReply] = await Promise.all([
          this._api.getRatings(siteId, query),
          wantStats ? this._api.getRatingsStats(siteId, dates) : Promise.resolve(null),
        ]);
        if (!load.done()) return;
        if (isRecord(pageReply) && pageReply.success === true) {
          this.ratingsData = ratingRecordsOf(pageReply).map(ratingEntry);
          // The service chooses the page size: a page holds at least one rating.
          this.ratingsTotalPages = pagesOf(pageReply, 1);
        } else {
          this.ratingsData = [];
        }
        if (wantStats && isRecord(statsReply) && statsReply.success === true) {
          this.ratingsStats = isRecord(statsReply.stats) ? statsReply.stats : {};
          statsOf = { generation: load.generation, siteId };
        }
      } catch (err) {
        if (load.live) this.ratingsData = [];
        env.log.warn('Loading the ratings failed:', err && err.message ? err.message : err);
      } finally {
        if (load.live) this.ratingsLoading = false;
      }
    },

    setRatingsDateFilter(preset) {
      if (!RATING_DATE_PRESETS.includes(preset)) return undefined;
      if (preset === this.ratingsDatePreset && preset !== 'custom') return this.clearRatingsDateFilter();
      this.ratingsDatePreset = preset;
      if (preset === 'custom') {
        afterRender(this, () => this._openRatingsPicker());
        return undefined;
      }
      const day = localDateDaysAgo(env.now(), preset === 'today' ? 0 : 1);
      this.ratingsDateFrom = day;
      this.ratingsDateTo = day;
      this.ratingsPage = 1;
      this.ratingsStats = null;
      return this.loadRatings();
    },

    // Makes the range picker on the date field the first time (after importing its
    // chunk), then opens it. Without the picker library or the field nothing happens.
    _openRatingsPicker() {
      if (this._ratingsFp === null && env.picker === undefined) {
        return env.loadPicker().then(
          (factory) => {
            env.picker = typeof factory === 'function' ? factory : null;
            return this._openRatingsPicker();
          },
          // Not loaded this time: the next "Period" tries again.
          (err) => env.log.error('[Ratings] date picker did not load:', err),
        );
      }
      if (this._ratingsFp === null) {
        const doc = env.document();
        const field = doc ? doc.querySelector('[data-ratings-range]') : null;
        if (typeof env.picker !== 'function' || !field) return;
        this._ratingsFp = env.picker(field, {
          mode: 'range',
          dateFormat: 'Y-m-d',
          maxDate: 'today',
          onChange: (selected) => this._ratingsRangePicked(selected),
        });
      }
      const fp = this._ratingsFp;
      if (!fp) return;
      // The page may stay open past midnight: the last selectable day is today's.
      const now = env.now();
      if (typeof fp.set === 'function') fp.set('maxDate', new Date(now.getFullYear(), now.getMonth(), now.getDate()));
      if (typeof fp.open === 'function') fp.open();
    },

    // The picker's change handler: acts once two dates are chosen.
    _ratingsRangePicked(selected) {
      if (!Array.isArray(selected) || selected.length !== 2) return undefined;
      const [first, second] = selected;
      if (!(first instanceof Date) || !(second instanceof Date)) return undefined;
      this.ratingsDateFrom = localDate(first);
      this.ratingsDateTo = localDate(second);
      this.ratingsPage = 1;
      this.ratingsStats = null;
      return this.loadRatings();
    },

    clearRatingsDateFilter() {
      this.ratingsDatePreset = '';
      this.ratingsDateFrom = '';
      this.ratingsDateTo = '';
      clearPickerSelection(this);
      this.ratingsPage = 1;
      this.ratingsStats = null;
      return this.loadRatings();
    },

    /** A new score or entity filter: the first page of the new results. */
    ratingsFilterChanged() {
      this.ratingsPage = 1;
      return this.loadRatings();
    },

    ratingsScoreIcon(score) {
      return scoreIconMarkup(score);
    },

    /** Opens the rated conversation's transcript in the dialog history. */
    async openChatFromRating(rating) {
      const r = isRecord(rating) ? rating : {};
      this.page = 'dialogs';
      const find = () =>
        (Array.isArray(this.dialogs) ? this.dialogs : []).find((d) => isRecord(d) && d.id === r.conversation_id);
      let record = find();
      if (!record && (!Array.isArray(this.dialogs) || this.dialogs.length === 0)) {
        await this.loadDialogs();
        record = find();
      }
      if (record) {
        await this.openDialogDetail(record);
        return;
      }
      await this._loadDialogTranscript({
        id: r.conversation_id,
        visitor_name: text(r.visitor_name) || text(r.visitor_email) || null,
        visitor_email: text(r.visitor_email) || null,
        started_at: r.created_at,
        status: 'closed',
      });
    },

    // ---- the screen

    get ratingsAverageText() {
      return averageText(this.ratingsStats);
    },

    ratingsCount(name) {
      const stats = isRecord(this.ratingsStats) ? this.ratingsStats : {};
      return countValue(stats[name]) ?? 0;
    },

    /** A card's name: the visitor's name or e-mail, else "Visitor#" and the conversation or session. */
    ratingName(rating) {
      const r = isRecord(rating) ? rating : {};
      if (text(r.visitor_name)) return r.visitor_name;
      if (text(r.visitor_email)) return r.visitor_email;
      const ref = present(r.conversation_id) ? r.conversation_id : present(r.session_id) ? r.session_id : '?';
      return `${t('chat.visitor_prefix')}#${ref}`;
    },

    ratingTag(rating) {
      const r = isRecord(rating) ? rating : {};
      if (r.rated_entity_type === 'ai') return 'AI';
      return text(r.operator_name) || t('ratings.filter_operator');
    },

    ratingDate(rating) {
      return shortDate(isRecord(rating) ? rating.created_at : null, env.locale ?? uiLang());
    },

    /** "Open chat" for the owner, or for the member whose own rating it is. */
    ratingCanOpen(rating) {
      if (!isRecord(rating) || !present(rating.conversation_id)) return false;
      if (this.isOwnerOfSite === true) return true;
      const profile = isRecord(this.profileData) ? this.profileData : {};
      return sameUserId(rating.rated_entity_id, profile.id);
    },

    ratingsPrevPage() {
      if (this.ratingsPage <= 1) return undefined;
      this.ratingsPage -= 1;
      return this.loadRatings();
    },

    ratingsNextPage() {
      if (this.ratingsPage >= this.ratingsTotalPages) return undefined;
      this.ratingsPage += 1;
      return this.loadRatings();
    },
  };
  return declareFields(part, {
    site: [
      'ratingsData', 'ratingsStats', 'ratingsLoading', 'ratingsPage', 'ratingsTotalPages',
    ],
    session: [
      'ratingsFilterScore', 'ratingsFilterEntity', 'ratingsDatePreset', 'ratingsDateFrom',
      'ratingsDateTo',
    ],
    program: [
      '_ratingsFp',
    ],
  });
}
