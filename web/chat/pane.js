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
// open chat and a page more each time the operator scrolls near its top, keeping what is in
// view where it stands. Entries that arrive (pushed, sent, loaded) join the drawn part at the
// end, so the cost of opening a chat or of a new message does not grow with the history.
// The pane follows new entries while it is at its end; scrolled up, it stays where it is.
//
// Fields of other parts read here: `apiUrl` (core), `profileData` (session), `soundEnabled`
// and `_saveSettings` (settings), `formatTime` (shell), `selectedId` (chat lists).

import { SERVICE_BASE_URL } from '../core/api.js';
import { countryCode, pictureAddress, webAddress } from '../core/addresses.js';
import { resolveUrl } from '../core/format.js';
import { isRecord } from '../core/values.js';

/** Entries the widget uses for its own signalling; they stay in the list but are never drawn. */
export const HIDDEN_CONTENTS = Object.freeze(['__REQUEST_OPERATOR__', '__CONTINUE_AFTER_TIMEOUT__']);
/** Link labels longer than this are cut to LINK_LABEL_KEEP characters and "...". */
export const LINK_LABEL_MAX = 60;
export const LINK_LABEL_KEEP = 57;
export const DEFAULT_OPERATOR_LANGUAGE = 'ru';
/** Entries the pane draws when a chat opens, and how many more each time it nears the top. */
export const PANE_PAGE = 20;
/** Back at its end, a pane drawing more entries than this draws only the newest page again. */
export const PANE_KEPT = 5 * PANE_PAGE;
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
 * holds for the chat `chatId`: {chat, from}. Without one for this chat, the newest
 * PANE_PAGE entries are drawn; with one, the entries from `from` on, and never fewer than
 * the newest PANE_PAGE (after entries were taken out).
 */
export function paneStart(length, window, chatId) {
  const newest = Math.max(0, length - PANE_PAGE);
  if (!isRecord(window) || !sameId(window.chat, chatId) || !Number.isInteger(window.from)) return newest;
  return Math.max(0, Math.min(window.from, newest));
}

/** The entries drawn: from `start` to the end, without the widget's signalling entries (and anything that is not an entry). */
export function drawnEntries(list, start) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (let i = Math.max(0, start); i < list.length; i++) {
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

// ---------------------------------------------------------------------------------------------
// The part

function defaultEnv() {
  return {
    serviceBaseUrl: SERVICE_BASE_URL,
    t: (key, params) => (typeof globalThis.t === 'function' ? globalThis.t(key, params) : key),
    document: () => globalThis.document,
    // The plain object behind a reactive one (entries read through the page's reactivity).
    raw: (value) => (globalThis.Alpine && typeof globalThis.Alpine.raw === 'function' ? globalThis.Alpine.raw(value) : value),
    // Runs `fn` after the next render, and at the next frame.
    afterRender: null,
    nextFrame: (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16)),
    log: console,
  };
}

export function messagePanePart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const t = (key, params) => env.t(key, params);

  // The key of each drawn entry: one per entry for its whole life, named by the service or
  // not yet, so a row is neither drawn twice nor taken for another when entries move.
  const keys = new WeakMap();
  let lastKey = 0;
  // Whether the pane was at its end when it last scrolled: new entries are followed then.
  let following = true;
  // A page of older entries is being drawn.
  let growing = false;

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

  // Within one pane height of the top: time to draw older entries.
  function nearTop(el) {
    return el.clientHeight > 0 && el.scrollTop <= el.clientHeight;
  }

  function entriesOf(app) {
    return Array.isArray(app.messages) ? app.messages : [];
  }

  function startOf(app) {
    return paneStart(entriesOf(app).length, app._paneWindow, app.selectedId);
  }

  return {
    messages: [],
    _typingText: '',
    lightboxUrl: null,
    // The drawn part of the open chat's entries: {chat, from}; see paneStart.
    _paneWindow: null,

    _parseMessages(list) {
      return parseMessages(list, this.apiUrl);
    },

    formatMessage(value) {
      return formatMessage(value);
    },

    // ---- the drawn part of a long history

    /** The entries the pane draws, oldest first: the newest ones, and older pages as shown. */
    get paneEntries() {
      return drawnEntries(entriesOf(this), startOf(this));
    },

    /** Whether older entries than the drawn ones exist. */
    get paneHasOlder() {
      return startOf(this) > 0;
    },

    paneKey(entry) {
      const target = env.raw(entry);
      if (!isRecord(target)) return `value:${String(target)}`;
      let key = keys.get(target);
      if (key === undefined) {
        lastKey += 1;
        key = lastKey;
        keys.set(target, key);
      }
      return key;
    },

    /** After a chat's entries have loaded: its newest page is drawn, and what arrives joins it. */
    _openPaneWindow() {
      this._paneWindow = { chat: this.selectedId, from: Math.max(0, entriesOf(this).length - PANE_PAGE) };
    },

    /**
     * The pane's scroll handler: notes whether it is at its end, draws older entries near the
     * top, and back at the end draws only the newest entries again (so that what arrives
     * next costs as little as in a short chat).
     */
    onPaneScroll(el) {
      if (!el || el.clientHeight === 0) return;
      following = atEnd(el);
      if (nearTop(el)) this._showOlderEntries(el);
      else if (following) this._dropOlderEntries(el);
    },

    _dropOlderEntries(el) {
      const length = entriesOf(this).length;
      if (growing || length - startOf(this) <= PANE_KEPT) return;
      this._openPaneWindow();
      afterRender(this, () => {
        el.scrollTop = el.scrollHeight;
      });
    },

    /**
     * Draws a page of older entries above the drawn ones; what the operator sees stays where
     * it is (the distance from the pane's end is kept).
     */
    _showOlderEntries(el) {
      const start = startOf(this);
      if (growing || start === 0) return;
      growing = true;
      const fromEnd = el.scrollHeight - el.scrollTop;
      const before = el.scrollTop;
      this._paneWindow = { chat: this.selectedId, from: Math.max(0, start - PANE_PAGE) };
      afterRender(this, () => {
        growing = false;
        el.scrollTop = el.scrollHeight - fromEnd;
        // A moved pane fires a scroll event of its own; one that did not move (the entries
        // do not fill it yet) looks again at the next frame.
        if (el.scrollTop === before) env.nextFrame(() => this.onPaneScroll(el));
      });
    },

    /**
     * Shows the pane's end: always with `force` (a chat opened, the operator's own send),
     * else only when the pane was at its end (a new entry arrived); scrolled up, it stays.
     */
    scrollToBottom(force = false) {
      const pane = paneElement();
      if (!pane || (force !== true && !following)) return;
      pane.scrollTop = pane.scrollHeight;
      following = true;
      // Newest entries that do not fill the pane: older ones are drawn above them.
      if (nearTop(pane)) env.nextFrame(() => this.onPaneScroll(pane));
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
}
