// The message pane's part of the root component: the open chat's entries (`messages`), how a
// loaded list is normalised, how message text becomes markup with links, the detail badges
// and the translation indicator of the header, the visitor's typing preview and the image
// viewer.
//
// `formatMessage` is the only producer of markup that the page inserts as markup: it escapes
// the text first and then adds nothing but line breaks and links to http(s) addresses.
// Every other text of the pane (names, page titles, badges) is inserted as plain text.
//
// A long history is drawn newest first: the pane draws the newest PANE_PAGE entries of the
// open chat and a page more each time the operator scrolls near the top of what is drawn,
// keeping what is in view where it stands. At most PANE_DRAWN entries are drawn at once:
// pages far from the view are taken out again and a spacer of the rows' measured heights
// (an estimate for rows never drawn) stands in for them, so the scroll bar and the view do
// not jump. Entries that arrive (pushed, sent, loaded) join the drawn part at the end, so the
// cost of opening a chat or of a new message does not grow with the history. The pane
// follows new entries while it is at its end; scrolled up, it stays where it is.
//
// A row is built by `_drawRow` from the entry's fields with the document's own calls (texts as
// text, message texts as `formatMessage` markup), once when the row is drawn and again when
// one of those fields changes: one reactive effect per row instead of one per part of it.
//
// The open chat's history (`messages`) is kept outside the page's reactivity: a plain list
// (see historyList) that the page's reactivity leaves alone, so a load of thousands of
// entries costs one change, not one per entry, and reading it costs nothing per entry. Its
// entries are the reactive forms of the records, so a field changed in place (a failed
// send marked, a load naming an entry) still draws its row again. Every change of the list
// itself goes through its own methods (push, splice, …), which count a version that
// `messages` reads: the drawn rows are the only reactive part.
//
// Fields of other parts read here: `apiUrl` (core), `profileData` (session), `soundEnabled`
// and `_saveSettings` (settings), `formatTime` (shell), `selectedId` (chat lists).

import { SERVICE_BASE_URL } from '../core/api.js';
import { countryCode, pictureAddress, webAddress } from '../core/addresses.js';
import { resolveUrl } from '../core/format.js';
import { isRecord } from '../core/values.js';
import { declareFields } from '../core/fields.js';

/** Entries the widget uses for its own signalling; they stay in the list but are never drawn. */
export const HIDDEN_CONTENTS = Object.freeze(['__REQUEST_OPERATOR__', '__CONTINUE_AFTER_TIMEOUT__']);
/** Link labels longer than this are cut to LINK_LABEL_KEEP characters and "...". */
export const LINK_LABEL_MAX = 60;
export const LINK_LABEL_KEEP = 57;
export const DEFAULT_OPERATOR_LANGUAGE = 'ru';
/** Entries the pane draws when a chat opens, and how many more each time it nears the top. */
export const PANE_PAGE = 20;
/** The most entries drawn at once while scrolling through a long history. */
export const PANE_DRAWN = 3 * PANE_PAGE;
/** Back at its end, a pane drawing more entries than this draws only the newest page again. */
export const PANE_KEPT = 2 * PANE_PAGE;
/** The height taken for a row that was never drawn (it is measured once drawn). */
export const ROW_ESTIMATE_PX = 60;
/** Within this distance of its end the pane counts as at its end and follows new entries. */
export const PANE_END_PX = 48;

const PAGE_VIEW_MARK = '🔗 ';
const PAGE_VIEW_SEPARATOR = ' — ';

export const BROWSER_ICONS = Object.freeze({
  Chrome: 'Chrome',
  'Chrome Webview': 'Chrome Webview',
  Chromium: 'Chromium',
  Firefox: 'Firefox',
  Safari: 'Safari',
  Edge: 'Edge',
  Opera: 'Opera',
  'Opera Mini': 'Opera Mini',
  Brave: 'Brave',
  Vivaldi: 'Vivaldi',
  Yandex: 'Yandex',
  'Samsung Browser': 'Samsung Browser',
  IE: 'Internet Explorer',
  'UC Browser': 'UC Browser',
});

export const OS_ICONS = Object.freeze({
  Windows: 'Windows',
  macOS: 'Mac',
  iOS: 'iOS',
  Android: 'Android',
  Linux: 'Linux',
  'Chrome OS': 'Chrome OS',
});

const DEVICE_LABELS = Object.freeze({ desktop: '🖥️ Desktop', mobile: '📱 Mobile', tablet: '📲 Tablet' });

// ---------------------------------------------------------------------------------------------
// Pure helpers

function text(value) {
  return typeof value === 'string' ? value : '';
}

const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

function trimSlashes(url) {
  return String(url ?? '').replace(/\/+$/, '');
}

// An address starts at "http://" or "https://" and runs to white space, "<", ">" or '"'.
// It runs over the escaped text, so an "&" of the original stands there as "&amp;".
const ADDRESS_RUN = /https?:\/\/[^\s<>"]+/g;

// In the address attribute an ampersand is written plain, except where the text after it
// would be read as a character reference; there it stays "&amp;", so the address the
// browser takes is exactly the one that was typed.
const REFERENCE_AFTER = /^(?:#|[A-Za-z0-9]+(?:;|[^A-Za-z0-9=]|$))/;

function attributeAddress(run) {
  return run.replace(/&amp;/g, (match, offset) => (REFERENCE_AFTER.test(run.slice(offset + 5)) ? match : '&'));
}

function linkLabel(run) {
  return run.length <= LINK_LABEL_MAX ? run : `${run.slice(0, LINK_LABEL_KEEP)}...`;
}

/**
 * A message text as markup: escaped ("&", "<", ">"), every http(s) address made a link that
 * opens outside the page, every line feed a line break. Empty or absent text gives "".
 */
export function formatMessage(value) {
  if (value === null || value === undefined || value === '') return '';
  const escaped = String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const linked = escaped.replace(
    ADDRESS_RUN,
    (run) => `<a href="${attributeAddress(run)}" target="_blank" rel="noopener noreferrer">${linkLabel(run)}</a>`,
  );
  return linked.replace(/\n/g, '<br>');
}

// A system line "🔗 title — address" is a page view.
function asPageView(entry) {
  const content = text(entry.content);
  if (entry.role !== 'system' || !content.startsWith(PAGE_VIEW_MARK)) return entry;
  const rest = content.slice(PAGE_VIEW_MARK.length).trim();
  const at = rest.lastIndexOf(PAGE_VIEW_SEPARATOR);
  if (at <= 0) return entry;
  return {
    ...entry,
    role: 'page_view',
    content: rest.slice(0, at).trim(),
    url: rest.slice(at + PAGE_VIEW_SEPARATOR.length).trim(),
  };
}

/** The pane's list from a service list: avatars made absolute, page-view lines recognised. */
export function parseMessages(list, apiUrl) {
  if (!Array.isArray(list)) return [];
  return list.map((item) => {
    if (!isRecord(item)) return item;
    const entry = { ...item };
    if (entry.operator_avatar_url) entry.operator_avatar_url = resolveUrl(entry.operator_avatar_url, apiUrl);
    return asPageView(entry);
  });
}

/** How an entry is drawn: visitor, assistant, operator, note, system, page_view or other. */
export function messageKind(message) {
  const role = isRecord(message) ? message.role : undefined;
  if (role === 'visitor' || role === 'user') return 'visitor';
  if (role === 'assistant' || role === 'bot') return 'assistant';
  if (role === 'operator' || role === 'note' || role === 'system' || role === 'page_view') return role;
  return 'other';
}

export function isHiddenMessage(message) {
  return isRecord(message) && HIDDEN_CONTENTS.includes(message.content);
}

function sameId(a, b) {
  if (a === null || a === undefined || a === '' || b === null || b === undefined || b === '') return false;
  return String(a) === String(b);
}

/**
 * Where the drawn part of a pane of `length` entries starts. `window` is what the pane
 * holds for the chat `chatId`: {chat, from, to, top}. Without one for this chat, the newest
 * PANE_PAGE entries are drawn; with one, the entries from `from` on, and never fewer than
 * the newest PANE_PAGE (after entries were taken out).
 */
export function paneStart(length, window, chatId) {
  return paneRange(length, window, chatId).from;
}

/**
 * The drawn part of a pane of `length` entries: entries `from` to `to` (exclusive) are
 * drawn, entries `top` to `from` stand as the top spacer (drawn before, taken out again),
 * entries `to` to the end as the bottom spacer. `window.to` null (or past the end) keeps the
 * drawn part at the end, where new entries join it. At least a page is drawn.
 */
export function paneRange(length, window, chatId) {
  const newest = Math.max(0, length - PANE_PAGE);
  if (!isRecord(window) || !sameId(window.chat, chatId) || !Number.isInteger(window.from)) {
    return { from: newest, to: length, top: newest };
  }
  const to = Number.isInteger(window.to) && window.to < length ? Math.max(0, window.to) : length;
  const from = Math.max(0, Math.min(window.from, to - PANE_PAGE, newest));
  const top = Number.isInteger(window.top) ? Math.max(0, Math.min(window.top, from)) : from;
  return { from, to: Math.max(to, Math.min(length, from + PANE_PAGE)), top };
}

/** The entries drawn: from `start` to `end` (the end of the list), without the widget's signalling entries (and anything that is not an entry). */
export function drawnEntries(list, start, end = Infinity) {
  if (!Array.isArray(list)) return [];
  const out = [];
  const last = Math.min(list.length, end);
  for (let i = Math.max(0, start); i < last; i++) {
    if (isRecord(list[i]) && !isHiddenMessage(list[i])) out.push(list[i]);
  }
  return out;
}

/** A picture entry whose address may be shown (http, https or a data address of a picture). */
export function isImageMessage(message) {
  return isRecord(message) && message.msg_type === 'image' && pictureAddress(message.image_url) !== '';
}

export { webAddress };

/** The flag of a country; only a two-letter code forms an address, anything else gives "". */
export function flagUrl(code, base = SERVICE_BASE_URL) {
  const value = countryCode(code);
  if (value === '') return '';
  return `${trimSlashes(base)}/img/flags/4x3/${value}.svg`;
}

function iconUrl(table, folder, name, base) {
  const key = text(name);
  if (key === '' || !own(table, key)) return '';
  return `${trimSlashes(base)}/img/${folder}/${encodeURIComponent(table[key])}.svg`;
}

export function browserIconUrl(name, base = SERVICE_BASE_URL) {
  return iconUrl(BROWSER_ICONS, 'browsers', name, base);
}

export function osIconUrl(name, base = SERVICE_BASE_URL) {
  return iconUrl(OS_ICONS, 'os', name, base);
}

export function deviceLabel(kind) {
  if (kind === null || kind === undefined || kind === '') return '';
  return own(DEVICE_LABELS, kind) ? DEVICE_LABELS[kind] : kind;
}

function visitorLanguage(chat) {
  return (text(chat.visitor_lang_override) || text(chat.visitor_lang)).toLowerCase();
}

function operatorLanguage(profile) {
  return ((isRecord(profile) && text(profile.language)) || DEFAULT_OPERATOR_LANGUAGE).toLowerCase();
}

/** Whether the visitor's language differs from the operator's (both known). */
export function translationNeeded(chat, profile) {
  if (!isRecord(chat)) return false;
  const visitor = visitorLanguage(chat);
  const operator = operatorLanguage(profile);
  return visitor !== '' && operator !== '' && visitor !== operator;
}

/** "DE ⇄ RU": the visitor's language ("??" when unknown), then the operator's. */
export function translationLabel(chat, profile) {
  if (!isRecord(chat)) return '';
  const visitor = visitorLanguage(chat) || '??';
  return `${visitor.toUpperCase()} ⇄ ${operatorLanguage(profile).toUpperCase()}`;
}

// The methods of a list that change it, and where the entries they add start among their
// arguments (null: they add none).
const LIST_CHANGES = Object.freeze({
  push: 0,
  unshift: 0,
  splice: 2,
  fill: null,
  pop: null,
  shift: null,
  sort: null,
  reverse: null,
  copyWithin: null,
});

/**
 * A pane's history: a plain list holding `entries` (each record as `wrap` gives it) that the
 * page's reactivity does not wrap (it carries the flag the reactivity leaves alone). Every
 * method that changes it (push, splice, unshift, pop, shift, sort, reverse, fill,
 * copyWithin) wraps the records it adds and calls `changed()` afterwards; the list is not
 * changed by index or length assignment.
 */
export function historyList(entries, { wrap = (entry) => entry, changed = () => {} } = {}) {
  const take = (entry) => (isRecord(entry) ? wrap(entry) : entry);
  const list = Array.isArray(entries) ? Array.prototype.map.call(entries, take) : [];
  Object.defineProperty(list, '__v_skip', { value: true });
  for (const [name, from] of Object.entries(LIST_CHANGES)) {
    Object.defineProperty(list, name, {
      configurable: true,
      writable: true,
      value(...args) {
        const given = from === null ? args : [...args.slice(0, from), ...args.slice(from).map(take)];
        const result = Array.prototype[name].apply(this, name === 'fill' ? [take(args[0]), ...args.slice(1)] : given);
        changed();
        return result;
      },
    });
  }
  return list;
}

// ---------------------------------------------------------------------------------------------
// The part

function defaultEnv() {
  return {
    serviceBaseUrl: SERVICE_BASE_URL,
    t: (key, params) => (typeof globalThis.t === 'function' ? globalThis.t(key, params) : key),
    document: () => globalThis.document,
    // The plain object behind a reactive one (entries read through the page's reactivity).
    raw: (value) => (globalThis.Alpine && typeof globalThis.Alpine.raw === 'function' ? globalThis.Alpine.raw(value) : value),
    // The reactive form of a plain object.
    reactive: (value) => (globalThis.Alpine && typeof globalThis.Alpine.reactive === 'function' ? globalThis.Alpine.reactive(value) : value),
    // Runs `fn` after the next render, and at the next frame.
    afterRender: null,
    nextFrame: (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16)),
    // The drawn rows of the pane, in order: their keys and where they stand in its content.
    measure: measureRows,
    log: console,
  };
}

function measureRows(el) {
  if (!el || typeof el.querySelectorAll !== 'function') return [];
  const base = el.getBoundingClientRect().top - el.scrollTop;
  return Array.from(el.querySelectorAll(':scope > .msg-row'), (row) => {
    const box = row.getBoundingClientRect();
    return { key: row.dataset.key, top: box.top - base, height: box.height };
  });
}

/** A new `tag` element of `doc` with that class and text (both optional). */
export function element(doc, tag, className, content) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (content !== undefined) node.textContent = content;
  return node;
}

export function messagePanePart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const t = (key, params) => env.t(key, params);

  // The open chat's history and the count of its changes, which `messages` reads: what
  // reads `messages` follows every change of the list, and only that.
  let changes = null;
  const version = () => (changes ??= env.reactive({ count: 0 }));
  const changed = () => {
    version().count += 1;
  };
  const newHistory = (entries) => historyList(entries, { wrap: env.reactive, changed });
  let history = newHistory([]);

  // The key of each drawn entry: one per entry for its whole life, named by the service or
  // not yet, so a row is neither drawn twice nor taken for another when entries move.
  const keys = new WeakMap();
  let lastKey = 0;
  // The room each entry's row took when it was last drawn (its height and the gap after
  // it), and the gap between rows; entries never drawn count as the mean of those measured.
  const slots = new WeakMap();
  let gap = 0;
  let measuredRoom = 0;
  let measuredRows = 0;
  // Whether the pane was at its end when it last scrolled: new entries are followed then.
  let following = true;
  // The drawn part is changing: no other change until it has been drawn.
  let moving = false;

  function afterRender(app, fn) {
    if (typeof env.afterRender === 'function') return env.afterRender(fn);
    if (typeof app.$nextTick === 'function') return app.$nextTick(fn);
    return setTimeout(fn, 0);
  }

  function paneElement() {
    const doc = env.document();
    return doc ? doc.querySelector('[data-pane="messages"]') : null;
  }

  function atEnd(el) {
    return el.scrollHeight - el.scrollTop - el.clientHeight <= PANE_END_PX;
  }

  function entriesOf(app) {
    return Array.isArray(app.messages) ? app.messages : [];
  }

  function rangeOf(app) {
    return paneRange(entriesOf(app).length, app._paneWindow, app.selectedId);
  }

  function keyOf(entry) {
    const target = env.raw(entry);
    if (!isRecord(target)) return `value:${String(target)}`;
    let key = keys.get(target);
    if (key === undefined) {
      lastKey += 1;
      key = lastKey;
      keys.set(target, key);
    }
    return key;
  }

  // Read without the page's reactivity: a spacer's height does not follow the entries' fields.
  function roomOf(value) {
    const entry = env.raw(value);
    const room = isRecord(entry) ? slots.get(entry) : 0;
    if (room !== undefined) return room;
    if (isHiddenMessage(entry)) return 0;
    return measuredRows > 0 ? measuredRoom / measuredRows : ROW_ESTIMATE_PX + gap;
  }

  // The room of entries `from` to `to` (exclusive) of the plain list; the last sums are kept
  // until the list, the range or a measured room changes (a scroll reads them every time).
  let measures = 0;
  const sums = new Map();
  function roomBetween(list, from, to) {
    const key = `${from}:${to}:${list.length}:${measures}`;
    const known = sums.get(key);
    if (known !== undefined && known.list === list) return known.sum;
    let sum = 0;
    for (let i = Math.max(0, from); i < Math.min(list.length, to); i++) sum += roomOf(list[i]);
    if (sums.size > 8) sums.clear();
    sums.set(key, { list, sum });
    return sum;
  }

  // Notes the room of every drawn row; returns the rows as measured.
  function measure(app, el) {
    const rows = env.measure(el) || [];
    if (rows.length === 0) return rows;
    const byKey = new Map();
    for (const entry of drawnEntries(env.raw(entriesOf(app)), rangeOf(app).from, rangeOf(app).to)) {
      byKey.set(String(keyOf(entry)), env.raw(entry));
    }
    if (rows.length > 1) gap = Math.max(0, rows[1].top - rows[0].top - rows[0].height);
    rows.forEach((row, i) => {
      const entry = byKey.get(String(row.key));
      if (!entry) return;
      const room = i + 1 < rows.length ? rows[i + 1].top - row.top : row.height + gap;
      const known = slots.get(entry);
      if (known === room) return;
      if (known === undefined) {
        measuredRoom += room;
        measuredRows += 1;
      } else {
        measuredRoom += room - known;
      }
      slots.set(entry, room);
      measures += 1;
    });
    return rows;
  }

  // The list index of each drawn entry, by its row key.
  function drawnIndexes(app) {
    const list = env.raw(entriesOf(app));
    const range = rangeOf(app);
    const out = new Map();
    for (let i = range.from; i < Math.min(range.to, list.length); i++) {
      if (isRecord(list[i])) out.set(String(keyOf(list[i])), i);
    }
    return out;
  }

  // The first row in view: after the drawn part changed, the view is put back where it was.
  function anchorIn(rows, el) {
    const row = rows.find((r) => r.top + r.height > el.scrollTop);
    return row ? { key: String(row.key), top: row.top } : null;
  }

  // The entry at `offset` pixels below the first entry of `from` (counting their rooms).
  function entryAt(list, from, offset) {
    let at = from;
    let sum = 0;
    while (at < list.length - 1 && sum + roomOf(list[at]) <= offset) {
      sum += roomOf(list[at]);
      at += 1;
    }
    return at;
  }

  /**
   * Draws entries `from` to `to` (and keeps `top`). With `keep`, the row at the top of the
   * view stays where it stands on the screen; without, the view stays at its scroll offset
   * (the spacers stand for exactly the rows that leave). Another look follows at the next
   * frame when the view did not move.
   */
  function moveTo(app, el, next, keep) {
    const length = entriesOf(app).length;
    const rows = measure(app, el);
    const anchor = keep ? anchorIn(rows, el) : null;
    moving = true;
    app._paneWindow = {
      chat: app.selectedId,
      from: next.from,
      to: next.to >= length ? null : next.to,
      top: Math.min(next.top, next.from),
    };
    afterRender(app, () => {
      moving = false;
      const before = el.scrollTop;
      const drawn = measure(app, el);
      const again = anchor ? drawn.find((r) => String(r.key) === anchor.key) : null;
      if (again && again.top !== anchor.top) el.scrollTop = before + again.top - anchor.top;
      // A moved pane fires a scroll event of its own; one that did not move looks again.
      if (el.scrollTop === before) env.nextFrame(() => app.onPaneScroll(el));
    });
  }

  const part = {
    /** The open chat's entries, oldest first: its history (see historyList). */
    get messages() {
      void version().count; // read, so that what reads the history follows its changes
      return history;
    },

    /** A new history for the open chat, holding the entries of `list`. */
    set messages(list) {
      history = newHistory(env.raw(list));
      changed();
    },

    _typingText: '',
    lightboxUrl: null,
    // The drawn part of the open chat's entries: {chat, from, to, top}; see paneRange.
    _paneWindow: null,

    _parseMessages(list) {
      return parseMessages(list, this.apiUrl);
    },

    formatMessage(value) {
      return formatMessage(value);
    },

    // ---- the drawn part of a long history

    /** The entries the pane draws, oldest first: the newest ones, or the pages around the view. */
    get paneEntries() {
      const range = rangeOf(this);
      return drawnEntries(entriesOf(this), range.from, range.to);
    },

    /** Whether older entries than the drawn ones exist. */
    get paneHasOlder() {
      return rangeOf(this).from > 0;
    },

    /** The room of the entries above the drawn ones that were drawn before (the top spacer). */
    get paneSpaceTop() {
      const range = rangeOf(this);
      return roomBetween(env.raw(entriesOf(this)), range.top, range.from);
    },

    /** The room of the entries below the drawn ones (the bottom spacer), when scrolled back. */
    get paneSpaceBottom() {
      const list = entriesOf(this);
      const range = rangeOf(this);
      return range.to >= list.length ? 0 : roomBetween(env.raw(list), range.to, list.length);
    },

    /** A spacer's style: as high as the rows it stands for, gaps included; none without rows. */
    paneSpacerStyle(room) {
      return room > 0 ? `height: ${Math.max(0, Math.round(room - gap))}px` : 'display: none';
    },

    paneKey(entry) {
      return keyOf(entry);
    },

    /** After a chat's entries have loaded: its newest page is drawn, and what arrives joins it. */
    _openPaneWindow() {
      const from = Math.max(0, entriesOf(this).length - PANE_PAGE);
      this._paneWindow = { chat: this.selectedId, from, to: null, top: from };
    },

    /**
     * The pane's scroll handler: notes whether it is at its end; near the top of the drawn
     * rows it draws the page above, near their bottom (scrolled back) the page below, taking
     * out pages beyond PANE_DRAWN on the other side; a view inside a spacer (the scroll bar
     * dragged) draws the entries there; back at the end it draws only the newest entries
     * again (so that what arrives next costs as little as in a short chat).
     */
    onPaneScroll(el) {
      if (!el || el.clientHeight === 0) return;
      const list = entriesOf(this);
      const range = rangeOf(this);
      following = range.to >= list.length && atEnd(el);
      if (moving) return;
      const above = this.paneSpaceTop;
      const below = this.paneSpaceBottom;
      const view = el.clientHeight;
      const viewTop = el.scrollTop;
      const drawnBottom = el.scrollHeight - below;
      const plain = env.raw(list);
      if (viewTop + view <= above) {
        const at = entryAt(plain, range.top, viewTop);
        const from = Math.max(range.top, at - PANE_PAGE);
        moveTo(this, el, { from, to: from + PANE_DRAWN, top: range.top }, false);
      } else if (viewTop >= drawnBottom && range.to < list.length) {
        const at = entryAt(plain, range.to, viewTop - drawnBottom);
        const from = Math.max(range.from, at - PANE_PAGE);
        moveTo(this, el, { from, to: from + PANE_DRAWN, top: range.top }, false);
      } else if (range.from > 0 && viewTop - above <= view) {
        const from = Math.max(0, range.from - PANE_PAGE);
        const to = range.to - from <= PANE_DRAWN ? range.to : Math.max(from + PANE_DRAWN, this._paneKeptTo(el));
        moveTo(this, el, { from, to: Math.min(range.to, to), top: range.top }, true);
      } else if (range.to < list.length && drawnBottom - (viewTop + view) <= view) {
        const to = Math.min(list.length, range.to + PANE_PAGE);
        const from = to - range.from <= PANE_DRAWN ? range.from : Math.min(to - PANE_DRAWN, this._paneKeptFrom(el));
        moveTo(this, el, { from: Math.max(range.from, from), to, top: range.top }, true);
      } else if (following) {
        this._dropOlderEntries(el);
      }
    },

    // Rows are taken out only when they stand more than two pane heights from the view, so
    // that what is left still reaches past the view by more than the distance at which the
    // other side draws a page again (no page drawn and taken out by turns).
    _paneKeptTo(el) {
      const range = rangeOf(this);
      const limit = el.scrollTop + 3 * el.clientHeight;
      const indexes = drawnIndexes(this);
      let to = range.from;
      for (const row of env.measure(el) || []) {
        const at = indexes.get(String(row.key));
        if (at !== undefined && row.top < limit) to = Math.max(to, at + 1);
      }
      return to;
    },

    _paneKeptFrom(el) {
      const range = rangeOf(this);
      const limit = el.scrollTop - 2 * el.clientHeight;
      const indexes = drawnIndexes(this);
      let from = range.to;
      for (const row of env.measure(el) || []) {
        const at = indexes.get(String(row.key));
        if (at !== undefined && row.top + row.height > limit) from = Math.min(from, at);
      }
      return from;
    },

    _dropOlderEntries(el) {
      const range = rangeOf(this);
      if (moving || (range.to - range.from <= PANE_KEPT && range.top === range.from)) return;
      // Only when the newest page fills the pane well: else it would be drawn above again.
      const list = env.raw(entriesOf(this));
      if (roomBetween(list, list.length - PANE_PAGE, list.length) < 2 * el.clientHeight) return;
      this._openPaneWindow();
      afterRender(this, () => {
        el.scrollTop = el.scrollHeight;
      });
    },

    /**
     * Shows the pane's end: always with `force` (a chat opened, the operator's own send),
     * else only when the pane was at its end (a new entry arrived); scrolled up, it stays.
     */
    scrollToBottom(force = false) {
      const pane = paneElement();
      if (!pane || (force !== true && !following)) return;
      following = true;
      if (rangeOf(this).to < entriesOf(this).length) {
        // Scrolled back: the newest page is drawn again, then shown.
        this._openPaneWindow();
        afterRender(this, () => {
          pane.scrollTop = pane.scrollHeight;
        });
        return;
      }
      pane.scrollTop = pane.scrollHeight;
      // Newest entries that do not fill the pane: older ones are drawn above them.
      if (pane.clientHeight > 0 && pane.scrollTop <= pane.clientHeight) env.nextFrame(() => this.onPaneScroll(pane));
    },

    /**
     * Builds the row of `entry` into `row` (the row element of the pane's list): its kind as
     * class and role, and the parts that kind has. Texts go in as text; the message texts as
     * the markup of formatMessage. Run as the row's effect, so a changed field draws it again.
     */
    _drawRow(row, entry) {
      const doc = row.ownerDocument;
      const kind = messageKind(entry);
      const m = isRecord(entry) ? entry : {};
      row.className = `msg-row msg-row-${kind}`;
      row.dataset.role = kind;
      row.dataset.key = String(keyOf(entry));
      const time = typeof this.formatTime === 'function' ? this.formatTime(m.created_at) : '';
      const parts = [];
      if (kind === 'page_view') {
        const view = element(doc, 'div', 'msg-pageview');
        const icon = element(doc, 'span', '', '📄');
        icon.setAttribute('aria-hidden', 'true');
        const title = element(doc, 'a', 'msg-pageview-title', text(m.content));
        const href = this._pageViewHref(m);
        if (href) title.setAttribute('href', href);
        title.setAttribute('target', '_blank');
        title.setAttribute('rel', 'noopener noreferrer');
        view.append(icon, element(doc, 'span', '', t('chat.navigated_to')), title, element(doc, 'span', 'msg-time', time));
        parts.push(view);
      } else {
        if (kind === 'operator') {
          const side = element(doc, 'div', 'msg-operator-side');
          const avatar = element(doc, 'div', 'msg-avatar');
          const avatarUrl = text(m.operator_avatar_url);
          if (avatarUrl) {
            const img = element(doc, 'img');
            img.setAttribute('src', avatarUrl);
            img.setAttribute('alt', '');
            avatar.append(img);
          }
          avatar.append(element(doc, 'span', '', avatarUrl ? '' : this._operatorInitial(m)));
          side.append(element(doc, 'div', 'msg-operator-name', text(m.operator_name)), avatar);
          parts.push(side);
        }
        const bubble = element(doc, 'div', `msg-bubble msg-bubble-${kind}`);
        if (kind === 'note') bubble.append(element(doc, 'div', 'msg-note-label', `📝 ${t('chat.note_label')}`));
        if (this._showsPicture(m)) {
          const img = element(doc, 'img', 'msg-image');
          img.setAttribute('src', m.image_url);
          img.setAttribute('alt', '');
          const url = m.image_url;
          img.addEventListener('click', () => this.openLightbox(url));
          bubble.append(img);
        }
        const main = element(doc, 'div', 'msg-text');
        main.innerHTML = formatMessage(this._mainText(m));
        const sub = element(doc, 'div', 'msg-translation');
        sub.innerHTML = formatMessage(this._subText(m));
        const failed = element(doc, 'div', 'msg-failed', this._failedMark(m));
        failed.dataset.testid = 'msg-failed';
        bubble.append(main, sub, element(doc, 'div', 'msg-time', time), failed);
        parts.push(bubble);
      }
      row.replaceChildren(...parts);
    },

    flagUrl(code) {
      return flagUrl(code, env.serviceBaseUrl);
    },

    browserIconUrl(name) {
      return browserIconUrl(name, env.serviceBaseUrl);
    },

    osIconUrl(name) {
      return osIconUrl(name, env.serviceBaseUrl);
    },

    deviceLabel(kind) {
      return deviceLabel(kind);
    },

    translationNeeded(chat) {
      return translationNeeded(chat, this.profileData);
    },

    getTranslationLabel(chat) {
      return translationLabel(chat, this.profileData);
    },

    // ---- the open chat's header

    /** The header's name: as in the list, with the selected id in the fallback. */
    get chatHeaderName() {
      const chat = this.selectedChat;
      const fallback = t('chat.visitor_default', { id: this.selectedId ?? '' });
      if (!isRecord(chat)) return fallback;
      return text(chat.visitor_custom_name) || text(chat.visitor_name) || text(chat.visitor_email) || fallback;
    },

    /** The place badge: the city, else the country code upper-cased. */
    chatPlace(chat) {
      if (!isRecord(chat)) return '';
      return text(chat.visitor_geo_city) || text(chat.visitor_geo_country).toUpperCase();
    },

    get chatTranslationShown() {
      const chat = this.selectedChat;
      return isRecord(chat) && chat.translation_enabled === true && this.translationNeeded(chat);
    },

    /** The header's bell: flips the sound setting and saves the settings. */
    async toggleChatSound() {
      this.soundEnabled = this.soundEnabled === false;
      if (typeof this._saveSettings === 'function') await this._saveSettings();
    },

    // ---- entries

    _messageKind(message) {
      return messageKind(message);
    },

    _isHiddenMessage(message) {
      return isHiddenMessage(message);
    },

    _isImageMessage(message) {
      return isImageMessage(message);
    },

    /** Whether the bubble shows the entry's picture (visitors' and operators' pictures). */
    _showsPicture(message) {
      const kind = messageKind(message);
      return (kind === 'visitor' || kind === 'operator') && isImageMessage(message);
    },

    /** The bubble's text: a visitor's translated text first, nothing under a picture. */
    _mainText(message) {
      if (!isRecord(message) || this._showsPicture(message)) return '';
      const kind = messageKind(message);
      if (kind === 'visitor' && message.content_translated) return message.content_translated;
      return message.content;
    },

    /** The second text under a line: a visitor's own words, or an operator's translation. */
    _subText(message) {
      if (!isRecord(message) || this._showsPicture(message) || !message.content_translated) return '';
      const kind = messageKind(message);
      if (kind === 'visitor') return message.content;
      return kind === 'operator' ? message.content_translated : '';
    },

    /** "⚠ Not sent" on a local entry whose send failed, else nothing. */
    _failedMark(message) {
      return isRecord(message) && message._failed ? `⚠ ${t('chat.not_sent')}` : '';
    },

    /** A page view's title is a link only for an http(s) address. */
    _pageViewHref(message) {
      return isRecord(message) ? webAddress(message.url) : null;
    },

    _operatorInitial(message) {
      const first = Array.from(isRecord(message) ? text(message.operator_name) : '')[0];
      return first ? first.toUpperCase() : 'O';
    },

    // ---- image viewer

    openLightbox(url) {
      const address = pictureAddress(url);
      if (address) this.lightboxUrl = address;
    },

    closeLightbox() {
      this.lightboxUrl = null;
    },

    /** "Open original": the picture's address in the default browser, only when it is a web address. */
    openLightboxOriginal() {
      const url = webAddress(this.lightboxUrl);
      if (!url || typeof this.openUrl !== 'function') return undefined;
      return this.openUrl(url);
    },

    /** The viewer link's address, when it is a web address. */
    get lightboxHref() {
      return webAddress(this.lightboxUrl);
    },
  };
  // Which fields are the site's, the session's or the program's (core/fields.js).
  return declareFields(part, {
    session: ['messages', '_typingText', 'lightboxUrl', '_paneWindow'],
  });
}
