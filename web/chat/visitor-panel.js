// The visitor side panel of the root component: what the chat widget collected about the
// visitor of a conversation, the operator's own data about the visitor (edited and saved),
// the conversation's translation switch and visitor language, and blocking the visitor for
// operators or for the AI.
//
// The panel shows a snapshot of the conversation it was opened for; only its own
// operations change it. Each result is also written into the chat list (`chats`) and the
// open chat (`selectedChat`) when they hold that conversation, always as a fresh copy of
// the record so that the list and the header follow at once.

import { isRecord } from '../core/values.js';
import { declareFields } from '../core/fields.js';

/** The languages an operator can choose for a visitor, each under its own name. */
export const VISITOR_LANGUAGES = Object.freeze([
  { code: 'en', name: 'English' },
  { code: 'ru', name: 'Русский' },
  { code: 'uk', name: 'Українська' },
  { code: 'de', name: 'Deutsch' },
  { code: 'fr', name: 'Français' },
  { code: 'es', name: 'Español' },
  { code: 'pl', name: 'Polski' },
  { code: 'pt', name: 'Português' },
  { code: 'it', name: 'Italiano' },
  { code: 'nl', name: 'Nederlands' },
  { code: 'ja', name: '日本語' },
  { code: 'zh', name: '中文' },
  { code: 'ko', name: '한국어' },
  { code: 'tr', name: 'Türkçe' },
]);

export const VISITOR_FORM_FIELDS = Object.freeze([
  'visitor_custom_name',
  'visitor_custom_email',
  'visitor_custom_phone',
  'visitor_custom_info',
  'visitor_notes',
]);

export const BLOCK_FLAGS = Object.freeze({ ai: 'visitor_blocked_ai', operator: 'visitor_blocked_operator' });

// ---------------------------------------------------------------------------------------------
// Pure helpers

function text(value) {
  return typeof value === 'string' ? value : '';
}

/** A form with every field empty. */
export function emptyVisitorForm() {
  return Object.fromEntries(VISITOR_FORM_FIELDS.map((field) => [field, '']));
}

/** The panel's form for a conversation: the operators' values, else the detected ones. */
export function visitorFormFrom(chat) {
  const c = isRecord(chat) ? chat : {};
  return {
    visitor_custom_name: text(c.visitor_custom_name) || text(c.visitor_name),
    visitor_custom_email: text(c.visitor_custom_email) || text(c.visitor_email),
    visitor_custom_phone: text(c.visitor_custom_phone) || text(c.visitor_phone),
    visitor_custom_info: text(c.visitor_custom_info),
    visitor_notes: text(c.visitor_notes),
  };
}

/** The flag a block type changes: `visitor_blocked_ai` for "ai", else `visitor_blocked_operator`. */
export function blockFlagOf(type) {
  return type === 'ai' ? BLOCK_FLAGS.ai : BLOCK_FLAGS.operator;
}

/** A copy of the conversation with one block flag set and `visitor_blocked` recomputed. */
export function withBlockFlag(chat, flag, blocked) {
  const next = { ...chat, [flag]: blocked };
  next.visitor_blocked = Boolean(next.visitor_blocked_ai) || Boolean(next.visitor_blocked_operator);
  return next;
}

const WEB_ADDRESS = /^https?:\/\/[^/]*/i;

/** Whether a page address is opened as a link (http or https). */
export function isWebAddress(url) {
  return WEB_ADDRESS.test(text(url));
}

/**
 * The text of a page link: for an http(s) address the part after the host from its first
 * "/", or the whole address when nothing follows the host; any other address whole.
 */
export function pageLinkText(url) {
  const address = text(url);
  const host = WEB_ADDRESS.exec(address);
  if (!host) return address;
  const rest = address.slice(host[0].length);
  return rest === '' ? address : rest;
}

/** The language the panel's choice shows: the override, else the detected one, else automatic. */
export function visitorLangChoice(chat) {
  if (!isRecord(chat)) return '';
  return text(chat.visitor_lang_override) || text(chat.visitor_lang);
}

// ---------------------------------------------------------------------------------------------
// The part

function defaultEnv() {
  return {
    t: (key) => (typeof globalThis.t === 'function' ? globalThis.t(key) : key),
  };
}

export function visitorPanelPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const t = (key) => env.t(key);

  const part = {
    visitorSidebarOpen: false,
    visitorSidebarConv: null,
    visitorSidebarSaving: false,
    visitorSidebarEdit: emptyVisitorForm(),

    visitorLanguages: VISITOR_LANGUAGES,

    openVisitorSidebar(chat) {
      if (!isRecord(chat)) return;
      this.visitorSidebarConv = chat;
      this.visitorSidebarEdit = visitorFormFrom(chat);
      this.visitorSidebarOpen = true;
    },

    closeVisitorSidebar() {
      this.visitorSidebarOpen = false;
      this.visitorSidebarConv = null;
    },

    /**
     * Replaces the conversation `id` in the chat list, the open chat and the panel by
     * `change(record)`. The open chat and the panel share the list's new copy when they
     * showed the list's record.
     */
    _updateConversation(id, change) {
      const replaced = new Map();
      const copyOf = (record) => {
        if (!replaced.has(record)) replaced.set(record, change(record));
        return replaced.get(record);
      };
      if (Array.isArray(this.chats) && this.chats.some((c) => isRecord(c) && c.id === id)) {
        this.chats = this.chats.map((c) => (isRecord(c) && c.id === id ? copyOf(c) : c));
      }
      if (isRecord(this.selectedChat) && this.selectedChat.id === id) {
        this.selectedChat = copyOf(this.selectedChat);
      }
      if (isRecord(this.visitorSidebarConv) && this.visitorSidebarConv.id === id) {
        this.visitorSidebarConv = copyOf(this.visitorSidebarConv);
      }
    },

    async saveVisitorInfo() {
      const conv = this.visitorSidebarConv;
      if (!isRecord(conv) || this.visitorSidebarSaving) return;
      this.visitorSidebarSaving = true;
      // What is sent is what gets merged, even if the form is edited during the save.
      const form = Object.fromEntries(VISITOR_FORM_FIELDS.map((f) => [f, text(this.visitorSidebarEdit?.[f])]));
      try {
        const reply = await this._api.updateVisitor(conv.id, form);
        if (isRecord(reply) && reply.success === true) {
          this._updateConversation(conv.id, (record) => ({ ...record, ...form }));
          this.showToast(t('visitor.saved'));
        } else {
          this.showToast((isRecord(reply) && text(reply.error)) || t('visitor.save_error'), 'error');
        }
      } catch {
        this.showToast(t('visitor.save_error'), 'error');
      } finally {
        this.visitorSidebarSaving = false;
      }
    },

    async blockVisitor(chat, type) {
      if (!isRecord(chat)) return;
      const flag = blockFlagOf(type);
      const blocked = !chat[flag];
      let reply;
      try {
        reply = await this._api.blockVisitor(chat.id, type, blocked);
      } catch {
        this.showToast(t('visitor.block_error'), 'error');
        return;
      }
      // A refusal changes nothing and shows nothing.
      if (!isRecord(reply) || reply.success !== true) return;
      this._updateConversation(chat.id, (record) => withBlockFlag(record, flag, blocked));
      this.showToast(blocked ? t('visitor.blocked_toast') : t('visitor.unblocked_toast'));
    },

    // The translation settings take the new value once the service has answered, whatever
    // the answer; a request that fails changes nothing.
    // The translation switch and the visitor language take a new value only when the
    // service has accepted it; a refusal keeps the previous value and shows the service's
    // text (else a translated one); a request that fails changes nothing and shows nothing.
    async _applyTranslationSetting(conversationId, request, change, errorKey) {
      if (conversationId === null || conversationId === undefined || conversationId === '') return;
      let reply;
      try {
        reply = await request();
      } catch {
        return;
      }
      if (!isRecord(reply) || reply.success !== true) {
        const said = isRecord(reply) ? text(reply.error) || text(reply.message) : '';
        this.showToast(said || t(errorKey), 'error');
        return;
      }
      this._updateConversation(conversationId, change);
    },

    toggleTranslation(conversationId, enabled) {
      return this._applyTranslationSetting(
        conversationId,
        () => this._api.toggleTranslation(conversationId, enabled),
        (record) => ({ ...record, translation_enabled: enabled }),
        'translation.toggle_error',
      );
    },

    setVisitorLang(conversationId, lang) {
      return this._applyTranslationSetting(
        conversationId,
        () => this._api.setVisitorLang(conversationId, lang),
        (record) => ({ ...record, visitor_lang_override: lang }),
        'translation.lang_error',
      );
    },

    // The panel's switch and language choice show the stored value until the service has
    // answered: the control is put back at once, and the answer's new value moves it.
    onVisitorTranslationChange(event) {
      const input = event && event.target;
      const conv = this.visitorSidebarConv;
      if (!input || !isRecord(conv)) return undefined;
      const enabled = input.checked === true;
      input.checked = !enabled;
      return this.toggleTranslation(conv.id, enabled);
    },

    onVisitorLangChange(event) {
      const select = event && event.target;
      const conv = this.visitorSidebarConv;
      if (!select || !isRecord(conv)) return undefined;
      const lang = String(select.value ?? '');
      select.value = visitorLangChoice(conv);
      return this.setVisitorLang(conv.id, lang);
    },

    // --- Display helpers of the panel's template

    /** The switch is on unless `translation_enabled` is false (absent counts as on). */
    visitorTranslationOn(chat) {
      return isRecord(chat) && chat.translation_enabled !== false;
    },

    visitorHasTranslation(chat) {
      return isRecord(chat) && (text(chat.visitor_lang) !== '' || text(chat.visitor_lang_override) !== '');
    },

    visitorLangChoice(chat) {
      return visitorLangChoice(chat);
    },

    /** The automatic entry: "Auto-detect", with the detected code when there is one. */
    visitorAutoLangLabel(chat) {
      const detected = isRecord(chat) ? text(chat.visitor_lang) : '';
      const label = t('translation.auto_detect');
      return detected ? `${label} (${detected.toUpperCase()})` : label;
    },

    visitorPageIsLink(url) {
      return isWebAddress(url);
    },

    visitorPageText(url) {
      return pageLinkText(url);
    },

    /** "DE, Berlin": the country code upper-cased and the city when there is one. */
    visitorLocationText(chat) {
      if (!isRecord(chat)) return '';
      const country = text(chat.visitor_geo_country).toUpperCase();
      const city = text(chat.visitor_geo_city);
      return city ? `${country}, ${city}` : country;
    },
  };
  // Which fields are the site's, the session's or the program's (core/fields.js).
  return declareFields(part, {
    session: ['visitorSidebarOpen', 'visitorSidebarConv', 'visitorSidebarSaving', 'visitorSidebarEdit'],
    program: ['visitorLanguages'],
  });
}
