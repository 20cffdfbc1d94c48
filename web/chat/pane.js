// The message pane's part of the root component: the open chat's entries (`messages`), how a
// loaded list is normalised, how message text becomes markup with links, the detail badges
// and the translation indicator of the header, the visitor's typing preview and the image
// viewer.
//
// `formatMessage` is the only producer of markup that the page inserts as markup: it escapes
// the text first and then adds nothing but line breaks and links to http(s) addresses.
// Every other text of the pane (names, page titles, badges) is inserted as plain text.
//
// Fields of other parts read here: `apiUrl` (core), `profileData` (session), `soundEnabled`
// and `_saveSettings` (settings), `formatTime` (shell).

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
    log: console,
  };
}

export function messagePanePart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const t = (key, params) => env.t(key, params);

  return {
    messages: [],
    _typingText: '',
    lightboxUrl: null,

    _parseMessages(list) {
      return parseMessages(list, this.apiUrl);
    },

    formatMessage(value) {
      return formatMessage(value);
    },

    /** Scrolls the pane to its end at once. */
    scrollToBottom() {
      const doc = env.document();
      const pane = doc ? doc.querySelector('[data-pane="messages"]') : null;
      if (pane) pane.scrollTop = pane.scrollHeight;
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
