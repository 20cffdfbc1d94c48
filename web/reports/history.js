// The dialog history's part of the root component: the current site's conversations page by
// page (newest first) with a status filter and a search, and the full-screen transcript of
// one conversation, in which the visitor's ratings stand among the messages in time order.
// The contacts and ratings screens open their transcripts through `openDialogDetail`.
//
// Message text is drawn by the message pane's `formatMessage` and the loaded list is
// normalised by its `_parseMessages`. The rating badges are markup built from a fixed table
// chosen by the score; nothing from the service reaches that markup.
//
// Fields and operations of other parts read here: `page` (core), `_api` and `siteId`
// (account), `formatTime` (shell), `_parseMessages` (message pane).

import { pathId, queryString } from '../core/api.js';
import { countValue, pagesOf, transcriptEntry } from './values.js';
import { parseServiceDate } from '../core/format.js';
import { beginLoad, dropLoads, loadedInScope } from '../core/scope.js';
import { isRecord } from '../core/values.js';
import { declareFields } from '../core/fields.js';

export const DIALOGS_PER_PAGE = 20;
export const DIALOG_STATUS_FILTERS = Object.freeze(['', 'operator', 'ai', 'closed']);
/** Where the records of a list reply may stand, in the order they are looked for. */
export const DIALOG_LIST_KEYS = Object.freeze(['data', 'conversations', 'dialogs', 'items']);
export const DIALOG_SEARCH_FIELDS = Object.freeze([
  'visitor_name',
  'visitor_email',
  'visitor_custom_name',
  'visitor_custom_email',
  'visitor_phone',
  'session_id',
]);
const ORDER_TIME_FIELDS = ['last_message_at', 'updated_at', 'created_at'];

// ---------------------------------------------------------------------------------------------
// Pure helpers

function text(value) {
  return typeof value === 'string' ? value : '';
}

function present(value) {
  return value !== undefined && value !== null && value !== '';
}

/** The path of one list request: page, then the status filter and the search when set. */
export function dialogsPath(siteId, { page = 1, filter = '', search = '' } = {}) {
  const query = queryString([
    ['page', page],
    ['per_page', DIALOGS_PER_PAGE],
    ['status', filter],
    ['search', search],
  ]);
  return `/api/v1/sites/${pathId(siteId)}/conversations${query}`;
}

/** The records of a list reply: the first list among `data`, `conversations`, `dialogs`, `items`. */
export function dialogRecordsOf(reply) {
  if (!isRecord(reply)) return [];
  for (const key of DIALOG_LIST_KEYS) {
    if (Array.isArray(reply[key])) return reply[key];
  }
  return [];
}

// The instant that orders a record: the first present of its order times; a record without
// one (or with an unreadable one) counts as the start of 1970.
function orderTime(record) {
  if (!isRecord(record)) return 0;
  const field = ORDER_TIME_FIELDS.find((name) => present(record[name]));
  if (!field) return 0;
  const value = record[field];
  const date = typeof value === 'string' ? parseServiceDate(value) : new Date(value);
  const ms = date ? date.getTime() : Number.NaN;
  return Number.isFinite(ms) ? ms : 0;
}

/** Newest first; records with the same time keep their order. */
export function sortNewestFirst(records) {
  return records
    .map((record, index) => ({ record, index, at: orderTime(record) }))
    .sort((a, b) => b.at - a.at || a.index - b.index)
    .map((item) => item.record);
}

/** Whether the lower-cased search text stands in one of the record's searched fields. */
export function matchesDialogSearch(record, search) {
  const needle = String(search ?? '').toLowerCase();
  if (needle === '') return true;
  if (!isRecord(record)) return false;
  return DIALOG_SEARCH_FIELDS.some((field) => String(record[field] ?? '').toLowerCase().includes(needle));
}

const BADGES = Object.freeze({
  operator: { key: 'dialogs.mode_operator', cls: 'mode-operator' },
  pending: { key: 'dialogs.mode_pending', cls: 'mode-pending' },
  ai: { key: 'dialogs.mode_ai', cls: 'mode-ai' },
  closed: { key: 'dialogs.mode_closed', cls: 'mode-closed' },
});

function badgeOfValue(value) {
  if (value === 'operator') return BADGES.operator;
  if (value === 'pending_operator') return BADGES.pending;
  return null;
}

/** The badge of a list card: by `mode`, then by `status`; a card has no closed form. */
export function cardBadge(record) {
  const r = isRecord(record) ? record : {};
  return badgeOfValue(text(r.mode)) || badgeOfValue(text(r.status)) || BADGES.ai;
}

/** The badge of the transcript header: `status`, else `mode`; "closed" has its own badge. */
export function headerBadge(record) {
  const r = isRecord(record) ? record : {};
  const value = text(r.status) || text(r.mode);
  if (value === 'closed') return BADGES.closed;
  return badgeOfValue(value) || BADGES.ai;
}

/** The name a record shows: custom name, else the visitor's name, else the e-mail, else "". */
export function dialogName(record) {
  if (!isRecord(record)) return '';
  return text(record.visitor_custom_name) || text(record.visitor_name) || text(record.visitor_email);
}

/** The avatar's letter: first character of the custom name, else the name, else "V". */
export function dialogInitial(record) {
  const r = isRecord(record) ? record : {};
  const first = Array.from(text(r.visitor_custom_name) || text(r.visitor_name))[0];
  return first ? first.toUpperCase() : 'V';
}

// ---- rating faces

const FACES = Object.freeze({
  bad: { color: '#ef4444', tint: 'rgba(239,68,68,.12)', mouth: 'M16 16.5s-1.5-2-4-2-4 2-4 2' },
  ok: { color: '#f59e0b', tint: 'rgba(245,158,11,.12)', mouth: 'M8 15.5h8' },
  good: { color: '#22c55e', tint: 'rgba(34,197,94,.12)', mouth: 'M8 14s1.5 2 4 2 4-2 4-2' },
});

/** A face on the 24-unit grid, drawn in `color`: circle, two dot eyes and the mouth. */
export function faceSvg(mouth, color, px) {
  return (
    `<svg width="${px}" height="${px}" viewBox="0 0 24 24" fill="none" stroke="${color}" stroke-width="2" ` +
    `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">` +
    `<circle cx="12" cy="12" r="10"/>` +
    `<line x1="9" y1="9.5" x2="9.01" y2="9.5" stroke-width="3"/>` +
    `<line x1="15" y1="9.5" x2="15.01" y2="9.5" stroke-width="3"/>` +
    `<path d="${mouth}"/></svg>`
  );
}

function faceOfScore(score) {
  const n = Number(score);
  if (n === 1) return FACES.bad;
  if (n === 2) return FACES.ok;
  return FACES.good;
}

/**
 * The markup of a rating badge: a rounded square in the score's tint holding its face. Size
 * "lg" is the large form (36 px, 20 px face), anything else the small one (20 px, 12 px face).
 * Only the table above reaches the markup, never the given values themselves.
 */
export function ratingBadgeMarkup(score, size) {
  const face = faceOfScore(score);
  const large = size === 'lg';
  const side = large ? 36 : 20;
  const icon = large ? 20 : 12;
  const radius = Math.round(side / 4);
  return (
    `<span class="rating-badge rating-badge-${large ? 'lg' : 'sm'}" style="width:${side}px;height:${side}px;` +
    `border-radius:${radius}px;background:${face.tint}">${faceSvg(face.mouth, face.color, icon)}</span>`
  );
}

/**
 * The transcript: the messages as the pane normalises them, then every rating copied with
 * role "rating" and `_isRating`, in one list ordered by `created_at`, oldest first. The sort
 * is stable, so a message stays before a rating of the same instant.
 */
export function mergeTranscript(messages, ratings) {
  const list = [
    ...(Array.isArray(messages) ? messages : []).map(transcriptEntry),
    ...(Array.isArray(ratings) ? ratings : [])
      .filter(isRecord)
      .map((r) => ({ ...transcriptEntry(r), role: 'rating', _isRating: true })),
  ];
  return list
    .map((entry, index) => ({ entry, index, at: entryTime(entry) }))
    .sort((a, b) => a.at - b.at || a.index - b.index)
    .map((item) => item.entry);
}

function entryTime(entry) {
  if (!isRecord(entry) || !present(entry.created_at)) return 0;
  const value = entry.created_at;
  const date = typeof value === 'string' ? parseServiceDate(value) : new Date(value);
  const ms = date ? date.getTime() : Number.NaN;
  return Number.isFinite(ms) ? ms : 0;
}

/** How a transcript entry is drawn: rating, visitor, assistant, operator, note, system or other. */
export function transcriptKind(entry) {
  if (!isRecord(entry)) return 'other';
  if (entry._isRating === true) return 'rating';
  const role = entry.role;
  if (role === 'user' || role === 'visitor') return 'visitor';
  if (role === 'assistant' || role === 'bot') return 'assistant';
  if (role === 'operator' || role === 'note' || role === 'system') return role;
  return 'other';
}

const ALIGN = Object.freeze({
  visitor: 'left',
  other: 'left',
  assistant: 'right',
  operator: 'right',
  note: 'right',
  system: 'center',
  rating: 'center',
});

/**
 * The rows of a transcript with their keys: "r" for a rating or "m" for a message, then its
 * `id`, else its `created_at`. A key already taken (two entries without id at the same
 * instant) gets its position appended, so no entry is dropped from the drawing.
 */
export function transcriptRows(entries) {
  const seen = new Set();
  return (Array.isArray(entries) ? entries : []).map((entry, index) => {
    const kind = transcriptKind(entry);
    const r = isRecord(entry) ? entry : {};
    let key = `${kind === 'rating' ? 'r' : 'm'}${present(r.id) ? r.id : String(r.created_at ?? '')}`;
    if (seen.has(key)) key = `${key}#${index}`;
    seen.add(key);
    return { key, entry: r, kind, align: ALIGN[kind] };
  });
}

// ---------------------------------------------------------------------------------------------
// The part

function defaultEnv() {
  return {
    t: (key, params) => (typeof globalThis.t === 'function' ? globalThis.t(key, params) : key),
    document: () => globalThis.document,
    log: console,
  };
}

export function dialogHistoryPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const t = (key, params) => env.t(key, params);
  // Only the newest list load and transcript load of the current account and site may set
  // what the screen shows (core/scope.js): a reply that arrives after a later request was
  // made (another page, filter or site, another conversation, back to the list, sign-out)
  // is dropped.

  function afterRender(app, fn) {
    if (typeof app.$nextTick === 'function') app.$nextTick(fn);
    else setTimeout(fn, 0);
  }

  const part = {
    dialogs: [],
    dialogsLoading: false,
    dialogsPage: 1,
    dialogsTotalPages: 1,
    dialogsFilter: '',
    dialogsSearch: '',
    selectedDialog: null,
    dialogMessages: [],
    dialogMessagesLoading: false,

    async openDialogs() {
      this.page = 'dialogs';
      if (!loadedInScope(this, 'dialogs') || !Array.isArray(this.dialogs) || this.dialogs.length === 0) {
        await this.loadDialogs();
      }
    },

    async loadDialogs() {
      const load = beginLoad(this, 'dialogs');
      this.dialogsLoading = true;
      try {
        const path = dialogsPath(this.siteId, {
          page: this.dialogsPage,
          filter: this.dialogsFilter,
          search: this.dialogsSearch,
        });
        let reply = null;
        try {
          reply = await this._api._fetch(path);
        } catch {
          reply = null;
        }
        if (!load.done()) return;
        let total = 1;
        let records = [];
        if (isRecord(reply) && reply.success === true) {
          records = dialogRecordsOf(reply);
          total = Math.max(total, pagesOf(reply, DIALOGS_PER_PAGE));
        }
        const search = this.dialogsSearch;
        this.dialogs = sortNewestFirst(records).filter((record) => matchesDialogSearch(record, search));
        this.dialogsTotalPages = total;
      } catch (err) {
        if (load.live) this.dialogs = [];
        env.log.warn('Loading the dialog history failed:', err && err.message ? err.message : err);
      } finally {
        if (load.live) this.dialogsLoading = false;
      }
    },

    /** The loaded page narrowed by the search text, without a request. */
    get filteredDialogs() {
      const list = Array.isArray(this.dialogs) ? this.dialogs : [];
      if (!this.dialogsSearch) return list;
      return list.filter((record) => matchesDialogSearch(record, this.dialogsSearch));
    },

    dialogModeLabel(record) {
      return t(cardBadge(record).key);
    },

    dialogModeClass(record) {
      return cardBadge(record).cls;
    },

    dialogHeaderModeLabel(record) {
      return t(headerBadge(record).key);
    },

    dialogHeaderModeClass(record) {
      return headerBadge(record).cls;
    },

    ratingBadge(score, size) {
      return ratingBadgeMarkup(score, size);
    },

    // ---- list cards

    dialogCardInitial(record) {
      return dialogInitial(record);
    },

    dialogCardName(record) {
      return dialogName(record);
    },

    dialogDefaultName(record) {
      return t('dialogs.visitor_default', { id: isRecord(record) ? (record.id ?? '') : '' });
    },

    /** The card's second line: the visitor's page, else the message count, else "—". */
    dialogCardLine(record) {
      const r = isRecord(record) ? record : {};
      if (text(r.visitor_page)) return `📄 ${r.visitor_page}`;
      const count = countValue(r.messages_count);
      if (count) return t('dialogs.messages_count', { count });
      return '—';
    },

    dialogRatingTitle(record) {
      const r = isRecord(record) ? record : {};
      return r.rating_entity_type === 'ai' ? '🤖 AI' : `👤 ${t('dialogs.operator_label')}`;
    },

    dialogCardTime(record) {
      const r = isRecord(record) ? record : {};
      return this.formatTime(present(r.ended_at) ? r.ended_at : r.started_at);
    },

    /**
     * A new status filter or search text: the first page of the new results (the page
     * number of the old results may not exist among them).
     */
    dialogsQueryChanged() {
      this.dialogsPage = 1;
      return this.loadDialogs();
    },

    dialogsPrevPage() {
      if (this.dialogsPage <= 1) return undefined;
      this.dialogsPage -= 1;
      return this.loadDialogs();
    },

    dialogsNextPage() {
      if (this.dialogsPage >= this.dialogsTotalPages) return undefined;
      this.dialogsPage += 1;
      return this.loadDialogs();
    },

    // ---- transcript

    /** Opens the transcript of a history record, a contact or a record made from a rating. */
    async openDialogDetail(record) {
      const applied = await this._loadDialogTranscript(record);
      if (!applied) return;
      afterRender(this, () => {
        const doc = env.document();
        const area = doc ? doc.querySelector('[data-pane="dialog-transcript"]') : null;
        if (area) area.scrollTop = area.scrollHeight;
      });
    },

    // Shows `record` with an empty transcript, then loads and merges its messages and
    // ratings. Resolves true when this load is still the one shown at its end.
    async _loadDialogTranscript(record) {
      const load = beginLoad(this, 'dialog-transcript');
      this.selectedDialog = record;
      this.dialogMessages = [];
      this.dialogMessagesLoading = true;
      try {
        const reply = await this._api.getMessages(isRecord(record) ? record.id : undefined);
        if (!load.live) return false;
        if (isRecord(reply) && reply.success === true) {
          this.dialogMessages = mergeTranscript(this._parseMessages(reply.messages), reply.ratings);
        }
      } catch (err) {
        // The transcript stays empty.
        if (load.live) env.log.warn('Loading the transcript failed:', err && err.message ? err.message : err);
      }
      if (!load.live) return false;
      this.dialogMessagesLoading = false;
      return true;
    },

    /** Back to the list as it was, without a reload. */
    closeDialogDetail() {
      dropLoads(this, 'dialog-transcript');
      this.selectedDialog = null;
      this.dialogMessages = [];
      this.dialogMessagesLoading = false;
    },

    get dialogTitle() {
      const record = this.selectedDialog;
      return dialogName(record) || this.dialogDefaultName(record);
    },

    get dialogSubtitle() {
      const record = isRecord(this.selectedDialog) ? this.selectedDialog : {};
      const id = t('dialogs.dialog_id', { id: record.id ?? '' });
      const time = this.formatTime(record.started_at);
      return time ? `${id} · ${time}` : id;
    },

    get dialogTranscriptRows() {
      return transcriptRows(this.dialogMessages);
    },

    /** Who a rating in the transcript is about. */
    dialogRatingWho(rating) {
      const r = isRecord(rating) ? rating : {};
      if (r.rated_entity_type === 'ai') return `🤖 ${t('dialogs.ai_label')}`;
      return `👤 ${text(r.operator_name) || t('dialogs.operator_label')}`;
    },
  };
  return declareFields(part, {
    site: ['dialogs', 'dialogsLoading', 'dialogsPage', 'dialogsTotalPages', 'selectedDialog', 'dialogMessages', 'dialogMessagesLoading'],
    // The filter and the search stay over a change of site; the next account starts without them.
    session: ['dialogsFilter', 'dialogsSearch'],
  });
}
