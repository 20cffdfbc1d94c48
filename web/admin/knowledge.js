// The knowledge screen's part of the root component: the current site's knowledge base,
// page by page (20 to a page) under a type filter, with adding, editing in place, deleting
// with a confirmation, clearing the whole base, a scan of the whole site watched by a
// status poll, and the intake of a single page by its address.
//
// The scan runs on the service. The screen starts it and then asks for its status every
// 5 s, at most 60 times. The poll's timer lives in `kbCrawlTimer` so that the real-time
// session can stop it with the rest of the background work (sign-out, the site picker);
// that stop also resets `kbCrawling` and `kbCrawlStatus`.
//
// Fields of other parts read here: `_api`, `siteId` (session), `page`, `showToast` (core).

import { knowledgePageCount, totalCount } from '../core/api.js';
import { beginLoad, bindToScope } from '../core/scope.js';
import { isRecord } from '../core/values.js';
import { checkRequiredText, checkText, fieldProblems, problemText } from './fields.js';
import { declareFields } from '../core/fields.js';

export const KB_PER_PAGE = 20;
export const CRAWL_POLL_MS = 5000;
export const CRAWL_POLL_MAX = 60;
/** How long "Scan completed" or "Scan error" stays after a scan ended. */
export const CRAWL_STATUS_LINGER_MS = 4000;
/** The first this many characters of the content stand in for a missing title. */
export const KB_HEADING_CHARS = 60;
/** The service's limits of an entry's texts. */
export const KB_MAX_CONTENT = 50_000;
export const KB_MAX_TITLE = 300;
export const KB_MAX_QUESTION = 1200;
const KB_RULES = Object.freeze({
  content: (v) => checkRequiredText(v, KB_MAX_CONTENT),
  title: (v) => checkText(v, KB_MAX_TITLE),
  question: (v) => checkText(v, KB_MAX_QUESTION),
});
/** An address that may be taken into the base: "http://" or "https://" and something after. */
export const KB_URL_PATTERN = /^https?:\/\/.+/;

/** The filter buttons in their order: the filter value and the label's language key. */
export const KB_FILTERS = Object.freeze([
  Object.freeze({ value: '', key: 'knowledge.filter_all' }),
  Object.freeze({ value: 'custom', key: 'knowledge.filter_text' }),
  Object.freeze({ value: 'faq', key: null }),
  Object.freeze({ value: 'crawl', key: 'knowledge.filter_crawl' }),
]);

/** The fixed label of the question-and-answer type. */
export const KB_FAQ_LABEL = 'FAQ';

const FINISHED_STATES = ['completed', 'done', 'finished'];
const FAILED_STATES = ['failed', 'error'];
const LIST_KEYS = ['data', 'items', 'knowledge', 'chunks'];

// ---------------------------------------------------------------------------------------------
// Pure helpers

function text(value) {
  return typeof value === 'string' ? value : '';
}

function present(value) {
  return value !== undefined && value !== null;
}

/** The add form as it is at first and after an entry was added. */
export function emptyKbItem() {
  return { type: 'custom', title: '', content: '', question: '' };
}

/**
 * The list of a load reply: `{items, total, pages}`; `total` and `pages` are undefined when
 * the reply gives no reason to change them (a reply that is neither accepted nor a list).
 */
export function knowledgePageOf(reply) {
  if (isRecord(reply) && reply.success === true) {
    const key = LIST_KEYS.find((name) => Array.isArray(reply[name]));
    const items = key ? reply[key] : [];
    return { items, total: totalCount(reply, items), pages: knowledgePageCount(reply) };
  }
  if (Array.isArray(reply)) return { items: reply, total: reply.length, pages: 1 };
  return { items: [], total: undefined, pages: undefined };
}

/**
 * The problems of an entry's texts (the add form, trimmed as they are sent, or the edit
 * form), by field.
 */
export function kbProblemsOf(form, { trimmed = false } = {}) {
  const f = isRecord(form) ? form : {};
  const value = (v) => (trimmed ? text(v).trim() : v);
  return fieldProblems({ content: value(f.content), title: value(f.title), question: value(f.question) }, KB_RULES);
}

/**
 * "finished", "failed", "refused" (the service would not say: no right to the site's
 * knowledge, for one) or "running": the state of a scan-status reply.
 */
export function crawlStateOf(reply) {
  if (isRecord(reply) && reply.success === false) return 'refused';
  const record = isRecord(reply) ? reply : {};
  const state = text(record.status) || text(record.crawl_status);
  if (FINISHED_STATES.includes(state)) return 'finished';
  if (FAILED_STATES.includes(state)) return 'failed';
  return 'running';
}

/** A create or an update is accepted when `success` is true or the reply carries an `id`. */
export function kbSaved(reply) {
  return isRecord(reply) && (reply.success === true || present(reply.id));
}

/** A delete or a clear is accepted when `success` is true or the reply carries `deleted`. */
export function kbRemoved(reply) {
  return isRecord(reply) && (reply.success === true || present(reply.deleted));
}

/**
 * What an add sends: the content trimmed, the title trimmed or null when blank, and the
 * question only for a question-and-answer entry whose question is not blank. Null when the
 * content is blank: nothing may be sent then.
 */
export function kbCreateBody(form) {
  const f = isRecord(form) ? form : {};
  const content = text(f.content).trim();
  if (content === '') return null;
  const type = text(f.type) || 'custom';
  const body = { type, content, title: text(f.title).trim() || null };
  const question = text(f.question).trim();
  if (type === 'faq' && question !== '') body.question = question;
  return body;
}

/** The edit form of an entry: its title, content and question, a missing one as empty text. */
export function kbEditDataOf(item) {
  const i = isRecord(item) ? item : {};
  return { title: text(i.title), content: text(i.content), question: text(i.question) };
}

/** The heading of an entry: title, else question, else the content's start; '' when none. */
export function kbHeadingText(item) {
  const i = isRecord(item) ? item : {};
  if (text(i.title).trim() !== '') return i.title;
  if (text(i.question).trim() !== '') return i.question;
  return Array.from(text(i.content)).slice(0, KB_HEADING_CHARS).join('');
}

/** "faq", "crawl" or "custom" (any other or a missing type). */
export function kbTypeOf(item) {
  const type = isRecord(item) ? item.type : undefined;
  return type === 'faq' || type === 'crawl' ? type : 'custom';
}

/** Whether `address` (already trimmed) may be sent as a page of the site. */
export function isKbUrl(address) {
  return KB_URL_PATTERN.test(address);
}

function replyError(reply) {
  return isRecord(reply) ? text(reply.error) || text(reply.message) : '';
}

// ---------------------------------------------------------------------------------------------
// The part

function defaultEnv() {
  return {
    t: (key, params) => (typeof globalThis.t === 'function' ? globalThis.t(key, params) : key),
    // The web view's own OK/Cancel box.
    confirm: (message) => (typeof globalThis.confirm === 'function' ? globalThis.confirm(message) : false),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    log: console,
  };
}

export function knowledgePart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const t = (key, params) => env.t(key, params);

  // The pending removal of "Scan completed" / "Scan error"; a new scan cancels it so that it
  // cannot wipe the new scan's page count.
  let statusClear = null;
  // Unregisters the running scan poll's stop from the scope.
  let stopPollWithScope = null;

  function cancelStatusClear() {
    if (statusClear !== null) env.clearTimeout(statusClear);
    statusClear = null;
  }

  function clearStatusLater(app) {
    cancelStatusClear();
    statusClear = env.setTimeout(() => {
      statusClear = null;
      app.kbCrawlStatus = '';
    }, CRAWL_STATUS_LINGER_MS);
  }

  const part = {
    kbItems: [],
    kbLoading: false,
    kbFilter: '',
    kbPage: 1,
    kbTotalPages: 1,
    kbTotal: 0,
    kbShowAdd: false,
    kbNewItem: emptyKbItem(),
    kbEditing: null,
    kbEditData: { title: '', content: '', question: '' },
    kbDeleteTarget: null,
    showKbDeleteModal: false,
    kbCrawling: false,
    kbCrawlStatus: '',
    kbCrawlTimer: null,
    kbUrlInput: '',
    kbUrlLoading: false,

    /** The filter buttons, for the template. */
    kbFilters: KB_FILTERS,

    async openKnowledge() {
      this.page = 'knowledge';
      await this.loadKnowledge();
    },

    /**
     * Loads `kbPage` under `kbFilter`. A reply that arrives after the account or the current
     * site changed, or after a later load started, changes nothing (core/scope.js); the
     * switch loads the new site's list.
     */
    async loadKnowledge() {
      const load = beginLoad(this, 'knowledge');
      const siteId = this.siteId;
      this.kbLoading = true;
      try {
        const reply = await this._api.getKnowledge(siteId, this.kbPage, KB_PER_PAGE, this.kbFilter);
        if (!load.done()) return;
        const { items, total, pages } = knowledgePageOf(reply);
        this.kbItems = items;
        if (total !== undefined) this.kbTotal = total;
        if (pages !== undefined) this.kbTotalPages = pages;
      } catch (err) {
        env.log.error('knowledge load error:', err);
        if (load.live) this.kbItems = [];
      } finally {
        if (load.live) this.kbLoading = false;
      }
    },

    // ---- filter and pages

    kbFilterLabel(filter) {
      return filter && filter.key ? t(filter.key) : KB_FAQ_LABEL;
    },

    kbSetFilter(value) {
      this.kbFilter = typeof value === 'string' ? value : '';
      this.kbPage = 1;
      return this.loadKnowledge();
    },

    kbPrevPage() {
      if (this.kbPage <= 1) return undefined;
      this.kbPage -= 1;
      return this.loadKnowledge();
    },

    kbNextPage() {
      if (this.kbPage >= this.kbTotalPages) return undefined;
      this.kbPage += 1;
      return this.loadKnowledge();
    },

    // ---- the add form

    /** The header's add button: shows or hides the form, keeping what was typed. */
    kbToggleAdd() {
      this.kbShowAdd = !this.kbShowAdd;
    },

    /** The form's "✕": hides the form and empties it. */
    kbCloseAdd() {
      this.kbShowAdd = false;
      this.kbNewItem = emptyKbItem();
    },

    get kbCanAdd() {
      return kbCreateBody(this.kbNewItem) !== null && Object.keys(this.kbAddProblems).length === 0;
    },

    /** The problems of the add form's texts, by field; a blank content is no error yet. */
    get kbAddProblems() {
      const problems = kbProblemsOf(this.kbNewItem, { trimmed: true });
      if (problems.content && problems.content.key === 'fields.required') delete problems.content;
      return problems;
    },

    kbAddError(field) {
      return problemText(this.kbAddProblems[field], t);
    },

    /** The problems of the open edit's texts, by field. */
    get kbEditProblems() {
      return kbProblemsOf(this.kbEditData);
    },

    kbEditError(field) {
      return problemText(this.kbEditProblems[field], t);
    },

    // A refused or failed change of the base: the service's reason, else a general text.
    _kbRefused(reply) {
      this.showToast(replyError(reply) || t('knowledge.action_error'), 'error');
    },

    async addKbItem() {
      const body = kbCreateBody(this.kbNewItem);
      if (body === null || !this.kbCanAdd) return;
      // The entry goes to the site it was typed for; after a change of site or account the
      // reply changes nothing of the screen, which shows another site's base by then.
      const scope = beginLoad(this);
      let reply;
      try {
        reply = await this._api.createKnowledge(this.siteId, body);
      } catch {
        if (scope.inScope) this._kbRefused(null);
        return;
      }
      if (!scope.inScope) return;
      if (!kbSaved(reply)) {
        this._kbRefused(reply);
        return;
      }
      this.kbShowAdd = false;
      this.kbNewItem = emptyKbItem();
      this.kbPage = 1;
      await this.loadKnowledge();
      this.showToast(t('knowledge.entry_added'), 'success');
    },

    // ---- editing in place

    startEditKb(item) {
      if (!isRecord(item)) return;
      this.kbEditing = item.id;
      this.kbEditData = kbEditDataOf(item);
    },

    kbCancelEdit() {
      this.kbEditing = null;
    },

    kbIsEditing(item) {
      return isRecord(item) && present(this.kbEditing) && String(this.kbEditing) === String(item.id);
    },

    async saveKbItem(itemId) {
      const data = this.kbEditData || {};
      if (Object.keys(this.kbEditProblems).length > 0) return;
      const body = { title: data.title, content: data.content, question: data.question };
      let reply;
      try {
        reply = await this._api.updateKnowledge(itemId, body);
      } catch {
        this._kbRefused(null);
        return;
      }
      if (!kbSaved(reply)) {
        this._kbRefused(reply);
        return;
      }
      this.kbEditing = null;
      await this.loadKnowledge();
      this.showToast(t('knowledge.entry_saved'), 'success');
    },

    // ---- deleting one entry, clearing the base

    confirmDeleteKb(itemId) {
      this.kbDeleteTarget = itemId;
      this.showKbDeleteModal = true;
    },

    kbCloseDeleteModal() {
      this.showKbDeleteModal = false;
      this.kbDeleteTarget = null;
    },

    async doDeleteKbItem() {
      const id = this.kbDeleteTarget;
      if (!present(id)) return;
      this.showKbDeleteModal = false;
      this.kbDeleteTarget = null;
      let reply;
      try {
        reply = await this._api.deleteKnowledge(id);
      } catch {
        this._kbRefused(null);
        return;
      }
      if (!kbRemoved(reply)) {
        this._kbRefused(reply);
        return;
      }
      const items = Array.isArray(this.kbItems) ? this.kbItems : [];
      this.kbItems = items.filter((item) => !(isRecord(item) && String(item.id) === String(id)));
      this.kbTotal = Math.max(0, (Number(this.kbTotal) || 0) - 1);
      if (this.kbItems.length === 0 && this.kbPage > 1) this.kbPage -= 1;
      await this.loadKnowledge();
      this.showToast(t('knowledge.entry_deleted'), 'success');
    },

    /** Removes every entry of the site, whatever the filter, after the web view's confirmation. */
    async clearAllKnowledge() {
      if (!env.confirm(t('knowledge.confirm_clear'))) return;
      let reply;
      try {
        reply = await this._api.clearAllKnowledge(this.siteId);
      } catch {
        this._kbRefused(null);
        return;
      }
      if (!kbRemoved(reply)) {
        this._kbRefused(reply);
        return;
      }
      this.kbItems = [];
      this.kbTotal = 0;
      this.kbTotalPages = 1;
      this.kbPage = 1;
      this.showToast(t('knowledge.cleared'), 'success');
    },

    // ---- scanning the site

    async crawlSite() {
      if (this.kbCrawling) return;
      this.kbCrawling = true;
      this.kbCrawlStatus = '';
      cancelStatusClear();
      // The scan belongs to the site it was started for: a change of site or account while
      // the start is out leaves nothing to watch (the scoped fields are cleared then).
      const start = beginLoad(this);
      let reply;
      try {
        reply = await this._api.crawlSite(this.siteId);
      } catch {
        reply = null;
      }
      if (!start.live) return;
      // A refused start (no web site to scan, a scan already running, no right to the
      // site's knowledge) starts no scan: its reason shows and nothing is watched.
      if (!(isRecord(reply) && reply.success === true)) {
        this.kbCrawling = false;
        this.showToast(replyError(reply) || t('knowledge.crawl_start_error'), 'error');
        return;
      }
      this._startCrawlStatusPoll();
    },

    // Polls the scan status of the current site until the scan ends; a change of site or
    // sign-out stops the poll.
    _startCrawlStatusPoll() {
      this._kbStopPoll();
      let polls = 0;
      const siteId = this.siteId;
      const timer = env.setInterval(() => {
        polls += 1;
        this._kbPollOnce(timer, polls, siteId).catch((err) => env.log.warn('Scan status poll failed:', err));
      }, CRAWL_POLL_MS);
      this.kbCrawlTimer = timer;
      stopPollWithScope = bindToScope(this, () => this._kbStopPoll());
    },

    _kbStopPoll() {
      if (present(this.kbCrawlTimer)) env.clearInterval(this.kbCrawlTimer);
      this.kbCrawlTimer = null;
      if (stopPollWithScope) stopPollWithScope();
      stopPollWithScope = null;
    },

    // One status request of the poll `timer`, the `polls`-th. A reply that arrives after
    // that poll was stopped or replaced changes nothing.
    async _kbPollOnce(timer, polls, siteId = this.siteId) {
      if (polls > CRAWL_POLL_MAX) return;
      let reply;
      let answered = true;
      try {
        reply = await this._api.getCrawlStatus(siteId);
      } catch {
        answered = false;
      }
      if (this.kbCrawlTimer !== timer) return;
      if (answered) await this._kbTakeCrawlStatus(reply);
      // Another scan may have started while the list reloaded; it is not this poll's to end.
      if (polls >= CRAWL_POLL_MAX && (this.kbCrawlTimer === timer || this.kbCrawlTimer === null)) {
        this._kbStopPoll();
        this.kbCrawling = false;
        this.kbCrawlStatus = '';
      }
    },

    async _kbTakeCrawlStatus(reply) {
      const state = crawlStateOf(reply);
      if (state === 'finished') {
        this._kbStopPoll();
        this.kbCrawling = false;
        this.kbCrawlStatus = t('knowledge.crawl_done_status');
        await this.loadKnowledge();
        this.showToast(t('knowledge.crawl_done'), 'success');
        // A scan started while the list reloaded keeps its own status text.
        if (!this.kbCrawling) clearStatusLater(this);
      } else if (state === 'failed' || state === 'refused') {
        this._kbStopPoll();
        this.kbCrawling = false;
        this.kbCrawlStatus = t('knowledge.crawl_error_status');
        this.showToast((state === 'refused' && replyError(reply)) || t('knowledge.crawl_error'), 'error');
        clearStatusLater(this);
      } else {
        const found = Number(isRecord(reply) ? reply.pages_found : 0);
        if (Number.isFinite(found) && found !== 0) this.kbCrawlStatus = t('knowledge.pages_found', { count: found });
      }
    },

    /** The status bar's text: the running scan with its page count, or the last result. */
    get kbCrawlBarText() {
      if (!this.kbCrawling) return this.kbCrawlStatus;
      const running = `🔄 ${t('knowledge.crawl_in_progress')}`;
      return this.kbCrawlStatus ? `${running} ${this.kbCrawlStatus}` : running;
    },

    // ---- one page by its address

    get kbUrlReady() {
      return !this.kbUrlLoading && text(this.kbUrlInput).trim() !== '';
    },

    async crawlKnowledgeUrl() {
      const address = text(this.kbUrlInput).trim();
      if (address === '' || this.kbUrlLoading) return;
      if (!isKbUrl(address)) {
        this.showToast(t('knowledge.url_invalid'), 'error');
        return;
      }
      this.kbUrlLoading = true;
      try {
        let reply;
        try {
          reply = await this._api.crawlUrl(this.siteId, address);
        } catch {
          this.showToast(t('knowledge.url_error'), 'error');
          return;
        }
        if (isRecord(reply) && reply.success === true) {
          this.kbUrlInput = '';
          await this.loadKnowledge();
          this.showToast(t('knowledge.url_added'), 'success');
        } else {
          this.showToast(replyError(reply) || t('knowledge.url_error'), 'error');
        }
      } finally {
        this.kbUrlLoading = false;
      }
    },

    // ---- what the entries show

    kbType(item) {
      return kbTypeOf(item);
    },

    kbBadge(item) {
      const type = kbTypeOf(item);
      const label = type === 'faq' ? KB_FAQ_LABEL : t(type === 'crawl' ? 'knowledge.filter_crawl' : 'knowledge.filter_text');
      return label.toUpperCase();
    },

    kbHeading(item) {
      return kbHeadingText(item) || t('knowledge.no_title');
    },
  };
  return declareFields(part, {
    site: [
      'kbItems', 'kbLoading', 'kbFilter', 'kbPage', 'kbTotalPages', 'kbTotal', 'kbShowAdd',
      'kbNewItem', 'kbEditing', 'kbEditData', 'kbDeleteTarget', 'showKbDeleteModal', 'kbCrawling',
      'kbCrawlStatus', 'kbUrlInput', 'kbUrlLoading',
    ],
    program: [
      'kbCrawlTimer', 'kbFilters',
    ],
  });
}
