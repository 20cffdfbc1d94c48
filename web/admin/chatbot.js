// The chat-bot settings screen's part of the root component: the current site's chat-bot
// record (widget, texts, AI model, colours, visitor data, automatic proactive message), the
// AI providers of the account and the widget's installation code.
//
// There is no Save button. Every control calls saveCbConfig(), which sends the record
// 800 ms after the last change; a burst of changes (dragging a colour picker) gives one PUT.
//
// The same record carries the live-chat operator keys that the operators screen edits and
// saves on its own. This screen never sends those keys: the service keeps the keys a PUT
// leaves out, so a save from here cannot put back operator values older than the ones the
// operators screen has saved since this copy was loaded.
//
// A pending save belongs to the record it was scheduled for and to that record's site: when
// the site is switched (or the session ends) within the pause, the edits still go to their
// own site (or are dropped with the session) and never to another site.
//
// Fields of other parts read here: `_api`, `siteId` (session), `page`, `channels` and
// `loadChannels` (channels screen), `showToast` (core).

import { readDataUrl, takeChosenFile } from '../core/files.js';
import { beginLoad, loadedInScope } from '../core/scope.js';
import { isRecord, nonEmptyText, t } from '../core/values.js';
import {
  checkColour,
  checkRequiredText,
  checkText,
  checkWebAddress,
  checkWholeNumber,
  fieldProblems,
  onlyRefusedChanges,
  problemText,
  wholeNumber,
} from './fields.js';
import { OPERATOR_KEYS as OPERATOR_SCREEN_KEYS, avatarFileProblem } from './operators.js';
import { declareFields } from '../core/fields.js';

export const CB_SAVE_DELAY_MS = 800;
export const CB_SAVED_MARK_MS = 2500;
export const COPIED_MARK_MS = 2000;

/** Keys of the record that belong to the operators screen (its nine and the routing); a save from here leaves them out. */
export const OPERATOR_KEYS = Object.freeze([...OPERATOR_SCREEN_KEYS, 'operator_routing']);

/** The widget's languages by their own names, in the order of the lists. */
export const WIDGET_LANGUAGES = Object.freeze([
  { code: 'ru', name: 'Русский' },
  { code: 'en', name: 'English' },
  { code: 'uk', name: 'Українська' },
  { code: 'de', name: 'Deutsch' },
  { code: 'fr', name: 'Français' },
  { code: 'es', name: 'Español' },
  { code: 'pl', name: 'Polski' },
]);

/**
 * The checks of the typed values, with the service's rules. A key whose value fails is left
 * out of the save and its error shows beside its field.
 */
export const CHATBOT_RULES = Object.freeze({
  bot_name: (v) => checkRequiredText(v, 100),
  welcome_message: (v) => checkText(v, 1000),
  offline_message: (v) => checkText(v, 1000),
  max_messages_per_session: (v) => checkWholeNumber(v, 1, 200),
  privacy_policy_url: checkWebAddress,
  custom_instructions: (v) => checkText(v, 5000),
  header_color: (v) => checkColour(v, { optional: true }),
  primary_color: (v) => checkColour(v),
  button_color_2: (v) => checkColour(v),
  visitor_message_color: (v) => checkColour(v, { optional: true }),
  close_button_color: (v) => checkColour(v, { optional: true }),
  auto_proactive_message: (v) => checkText(v, 500),
  auto_proactive_delay: (v) => checkWholeNumber(v, 5, 300),
});
const NUMBER_KEYS = Object.freeze(['max_messages_per_session', 'auto_proactive_delay']);

export const DEFAULT_HEADER_COLOR = '#4F46E5';
export const DEFAULT_CLOSE_BUTTON_COLOR = '#aaaaaa';

/** A flag as the record holds it: on for true, a non-zero number or a non-empty text. */
export function isOn(value) {
  if (value === true) return true;
  if (typeof value === 'number') return value !== 0 && !Number.isNaN(value);
  return typeof value === 'string' && value !== '';
}

// ---------------------------------------------------------------------------------------------
// Replies of the loading requests

/**
 * The record of a chat-bot reply: its `config` object, else the reply itself. A refusal
 * (`success` false without a record) is no record: null.
 */
export function configOf(reply) {
  if (!isRecord(reply)) return null;
  if (isRecord(reply.config)) return reply.config;
  return reply.success === false ? null : reply;
}

/** The providers of a providers reply, or `previous` when the reply carries none. */
export function providersOf(reply, previous) {
  if (Array.isArray(reply)) return reply;
  if (isRecord(reply) && reply.success === true && Array.isArray(reply.providers)) return reply.providers;
  return previous;
}

/** The installation code of a widget-code reply: its `code`, else the reply when it is a text. */
export function widgetCodeOf(reply) {
  if (isRecord(reply) && nonEmptyText(reply.code)) return reply.code;
  return typeof reply === 'string' ? reply : '';
}

// ---------------------------------------------------------------------------------------------
// Providers and models

/** A model entry as a record: a bare id stands for a model of that id and name, free of charge. */
export function modelOf(entry) {
  if (typeof entry === 'string') return { id: entry, name: entry, cost_input: 0, cost_output: 0 };
  return isRecord(entry) ? entry : { id: '', name: '' };
}

function modelsOf(provider) {
  return isRecord(provider) && Array.isArray(provider.models) ? provider.models.map(modelOf) : [];
}

function listsModel(provider, modelId) {
  return modelsOf(provider).some((model) => model.id === modelId);
}

/** The id of the first provider (in list order) that lists `modelId`, or undefined. */
export function providerOfModel(providers, modelId) {
  const list = Array.isArray(providers) ? providers : [];
  const found = list.find((provider) => listsModel(provider, modelId));
  return found ? found.id : undefined;
}

/**
 * Points `ai_provider` of `config` at a provider that lists its `ai_model` when the stored
 * provider does not (or does not exist). Changes `config` in place; nothing happens while
 * the model is empty, the list is empty, or no provider lists the model.
 */
export function repairProvider(config, providers) {
  if (!isRecord(config) || !nonEmptyText(config.ai_model)) return;
  if (!Array.isArray(providers) || providers.length === 0) return;
  const stored = providers.find((provider) => isRecord(provider) && provider.id === config.ai_provider);
  if (stored && listsModel(stored, config.ai_model)) return;
  const id = providerOfModel(providers, config.ai_model);
  if (id !== undefined) config.ai_provider = id;
}

/** A price in its shortest decimal form; a missing or unreadable price counts as 0. */
export function priceText(value) {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) ? String(n) : '0';
}

/**
 * The model list: one group per provider, one entry per model, each with its value, its
 * text ("Name — $in/$out", " (not configured)" added for a provider that is not set up),
 * whether it can be chosen and whether it is the stored model.
 */
export function modelOptions(providers, selectedId) {
  const list = Array.isArray(providers) ? providers : [];
  return list.filter(isRecord).map((provider) => {
    const configured = isOn(provider.configured);
    return {
      provider: provider.id,
      label: provider.name === undefined || provider.name === null ? '' : String(provider.name),
      options: modelsOf(provider).map((model) => {
        const name = nonEmptyText(model.name) || String(model.id ?? '');
        let text = `${name} — $${priceText(model.cost_input)}/$${priceText(model.cost_output)}`;
        if (!configured) text += ` ${t('chatbot.not_configured')}`;
        return { value: String(model.id ?? ''), text, disabled: !configured, selected: model.id === selectedId };
      }),
    };
  });
}

// ---------------------------------------------------------------------------------------------
// The save

/** The problems of the record's typed values, by key. */
export function chatbotProblems(config) {
  return fieldProblems(config, CHATBOT_RULES);
}

/**
 * What a save sends: every key of the record except the operators screen's keys and the
 * keys whose values fail their checks (the service keeps its own value for those). The
 * number fields go out as numbers.
 */
export function saveBody(config) {
  const record = isRecord(config) ? config : {};
  const problems = chatbotProblems(record);
  const body = {};
  for (const [key, value] of Object.entries(record)) {
    if (OPERATOR_KEYS.includes(key) || problems[key]) continue;
    body[key] = NUMBER_KEYS.includes(key) && value !== undefined && value !== null ? wholeNumber(value) : value;
  }
  return body;
}

function sameValue(a, b) {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

function plainCopy(record) {
  try {
    return JSON.parse(JSON.stringify(record));
  } catch {
    return {};
  }
}

function replyErrorText(reply) {
  return isRecord(reply) ? nonEmptyText(reply.error) || nonEmptyText(reply.message) : '';
}

function sameSite(a, b) {
  return a === b || (a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b));
}

// ---------------------------------------------------------------------------------------------
// Clipboard

/**
 * Writes `text` to the clipboard through the web view's clipboard interface; when that
 * refuses, through a temporary text area and the document's copy command. Resolves with
 * the way that worked, "clipboard" or "fallback", or "failed" when neither copied the text.
 */
export async function copyText(text, { navigator = globalThis.navigator, document = globalThis.document } = {}) {
  try {
    await navigator.clipboard.writeText(text);
    return 'clipboard';
  } catch {
    // The fall-back below.
  }
  let area = null;
  try {
    area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    return document.execCommand('copy') === true ? 'fallback' : 'failed';
  } catch {
    return 'failed';
  } finally {
    if (area) area.remove();
  }
}

// ---------------------------------------------------------------------------------------------
// The part

function defaultEnv() {
  return {
    copyText: (text) => copyText(text),
    readDataUrl,
    log: console,
  };
}

export function chatbotPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };

  // Per-page state the templates do not read.
  let recordSiteId = null; // the site that `cbConfig` belongs to
  let pending = null; // the scheduled save: { record, siteId, api }
  let saving = Promise.resolve(); // saves go out one after the other, in order
  let savesRunning = 0;
  let savedTimer = null;
  let copiedTimer = null;
  // What the service holds for the record's site, as last read or saved: a refused save
  // puts these values back on the screen.
  let held = { siteId: null, values: {} };

  const part = {
    cbConfig: null,
    cbLoading: false,
    cbSaving: false,
    cbSaved: false,
    cbSaveTimer: null,
    aiProviders: [],
    widgetCode: '',
    widgetCodeCopied: false,
    /** Why the last chosen avatar file was not taken (a language key), or ''. */
    cbAvatarError: '',

    async openChatbotConfig() {
      this.page = 'chatbot-config';
      if (typeof this.loadChannels === 'function' && !(Array.isArray(this.channels) && this.channels.length > 0)) {
        Promise.resolve()
          .then(() => this.loadChannels())
          .catch((err) => env.log.error('channels load error:', err));
      }
      if (this.cbConfig == null || !loadedInScope(this, 'chatbot')) await this._loadChatbotConfig();
    },

    /** Loads the record, the providers and the installation code together, for the current site. */
    async _loadChatbotConfig() {
      // Only the latest load of the current account and site is applied (core/scope.js).
      const load = beginLoad(this, 'chatbot');
      const siteId = this.siteId;
      this.cbLoading = true;
      try {
        const [configReply, providersReply, codeReply] = await Promise.all([
          this._api.getChatbotConfig(siteId),
          this._api.getAiProviders(),
          this._api.getWidgetCode(siteId),
        ]);
        if (!load.live) return;
        const config = configOf(configReply);
        if (!config) throw new Error(replyErrorText(configReply) || 'no settings record in the reply');
        this.aiProviders = providersOf(providersReply, this.aiProviders);
        this.widgetCode = widgetCodeOf(codeReply);
        repairProvider(config, this.aiProviders);
        recordSiteId = siteId;
        held = { siteId, values: plainCopy(config) };
        this.cbAvatarError = '';
        this.cbConfig = config;
        load.done();
      } catch (err) {
        if (load.live) env.log.error('chatbot config load error:', err);
      } finally {
        if (load.live) this.cbLoading = false;
      }
    },

    buildModelOptions() {
      return modelOptions(this.aiProviders, this.cbConfig ? this.cbConfig.ai_model : undefined);
    },

    onChatModelChange() {
      const config = this.cbConfig;
      if (!config) return;
      if (nonEmptyText(config.ai_model) && Array.isArray(this.aiProviders) && this.aiProviders.length > 0) {
        const id = providerOfModel(this.aiProviders, config.ai_model);
        if (id !== undefined) config.ai_provider = id;
      }
      this.saveCbConfig();
    },

    /** Schedules the save of the record 800 ms from now, replacing a save still waiting. */
    saveCbConfig() {
      const record = this.cbConfig;
      if (record == null) return;
      if (this.cbSaveTimer !== null) clearTimeout(this.cbSaveTimer);
      pending = { record, siteId: recordSiteId ?? this.siteId, api: this._api };
      this.cbSaveTimer = setTimeout(() => {
        this.cbSaveTimer = null;
        const job = pending;
        pending = null;
        // A save of a session that has ended (sign-out, another sign-in) is dropped.
        if (!job || job.api !== this._api || this._api == null) return;
        saving = saving.then(() => this._sendCbConfig(job));
      }, CB_SAVE_DELAY_MS);
    },

    async _sendCbConfig({ record, siteId, api }) {
      const body = saveBody(record);
      // Every changed value was refused by its check: nothing new to store, so no request
      // and no word of a save.
      const problems = chatbotProblems(record);
      const heldBody = saveBody(held.values);
      if (sameSite(held.siteId, siteId) && onlyRefusedChanges({ record, held: held.values, problems, body, heldBody })) return;
      savesRunning += 1;
      this.cbSaving = true;
      this.cbSaved = false;
      try {
        const reply = await api.updateChatbotConfig(siteId, body);
        if (isRecord(reply) && reply.success === true) {
          if (sameSite(held.siteId, siteId)) {
            held.values = isRecord(reply.config) ? plainCopy(reply.config) : { ...held.values, ...plainCopy(body) };
          }
          this._cbShowSaved();
        } else {
          // The service refused the record (no right to change the site's settings, a value
          // it does not take) and stored none of it: the screen goes back to what it holds.
          this._cbRestoreHeld(record, siteId, body);
          this.showToast(replyErrorText(reply) || t('chatbot.save_error'), 'error');
        }
      } catch {
        this.showToast(t('chatbot.save_error'), 'error');
      } finally {
        savesRunning -= 1;
        this.cbSaving = savesRunning > 0;
      }
    },

    // Puts the service's values back into the keys of a refused body that still show what
    // was sent; a key changed again since then keeps the newer edit.
    _cbRestoreHeld(record, siteId, body) {
      if (record !== this.cbConfig || !sameSite(held.siteId, siteId)) return;
      for (const key of Object.keys(body)) {
        if (!sameValue(record[key], body[key])) continue;
        if (key in held.values) record[key] = structuredClone(held.values[key]);
        else delete record[key];
      }
    },

    /** The problems of the typed values, by key. */
    get cbProblems() {
      return chatbotProblems(this.cbConfig);
    },

    /** The error shown beside the field of `key`, '' while its value is sound. */
    cbError(key) {
      return problemText(this.cbProblems[key], t);
    },

    _cbShowSaved() {
      this.cbSaved = true;
      this.showToast(t('chatbot.settings_saved'));
      if (savedTimer !== null) clearTimeout(savedTimer);
      savedTimer = setTimeout(() => {
        savedTimer = null;
        this.cbSaved = false;
      }, CB_SAVED_MARK_MS);
    },

    // ---- helpers of the template's controls

    /** Whether a flag of the record is on. */
    cbFlag(key) {
      return this.cbConfig ? isOn(this.cbConfig[key]) : false;
    },

    /** A toggle: stores the opposite of what it shows, then saves. */
    cbToggle(key) {
      if (!this.cbConfig) return;
      this.cbConfig[key] = !isOn(this.cbConfig[key]);
      this.saveCbConfig();
    },

    /** Sets one key of the record, then saves. */
    cbSet(key, value) {
      if (!this.cbConfig) return;
      this.cbConfig[key] = value;
      this.saveCbConfig();
    },

    /** The colour a picker shows for `key` (its value, else the fall-back of that key). */
    cbPickerColor(key) {
      const config = this.cbConfig || {};
      const own = nonEmptyText(config[key]);
      if (own) return own;
      if (key === 'close_button_color') return DEFAULT_CLOSE_BUTTON_COLOR;
      if (key === 'header_color' || key === 'visitor_message_color') {
        return nonEmptyText(config.primary_color) || DEFAULT_HEADER_COLOR;
      }
      return '';
    },

    /** The placeholder of the text field beside the header and visitor message pickers. */
    get cbPrimaryPlaceholder() {
      return (this.cbConfig && nonEmptyText(this.cbConfig.primary_color)) || DEFAULT_HEADER_COLOR;
    },

    /** The second button colour is offered for the blob styles only. */
    get cbShowButtonColor2() {
      const style = this.cbConfig ? this.cbConfig.button_style : '';
      return nonEmptyText(style) !== '' && style !== 'classic';
    },

    get cbWidgetLanguages() {
      return WIDGET_LANGUAGES;
    },

    async uploadBotAvatar(event) {
      const file = takeChosenFile(event);
      if (!file) return;
      const record = this.cbConfig;
      const refused = await avatarFileProblem(file);
      this.cbAvatarError = refused || '';
      if (refused) return;
      let dataUrl;
      try {
        dataUrl = await env.readDataUrl(file);
      } catch (err) {
        env.log.warn('The chosen picture cannot be read:', err);
        return;
      }
      // Another site's record came in while the file was read: this picture is not for it.
      if (!record || this.cbConfig !== record) return;
      record.bot_avatar_url = dataUrl;
      this.saveCbConfig();
    },

    /** Removes the bot avatar and saves. */
    cbRemoveAvatar() {
      this.cbAvatarError = '';
      this.cbSet('bot_avatar_url', '');
    },

    async copyWidgetCode() {
      const way = await env.copyText(this.widgetCode);
      if (way === 'failed') {
        this.widgetCodeCopied = false;
        this.showToast(t('common.copy_failed'), 'error');
        return;
      }
      this.widgetCodeCopied = true;
      if (way === 'clipboard') this.showToast(t('chatbot.code_copied_toast'));
      if (copiedTimer !== null) clearTimeout(copiedTimer);
      copiedTimer = setTimeout(() => {
        copiedTimer = null;
        this.widgetCodeCopied = false;
      }, COPIED_MARK_MS);
    },
  };
  return declareFields(part, {
    site: [
      'cbConfig', 'cbLoading', 'cbSaving', 'cbSaved', 'aiProviders', 'widgetCode',
      'widgetCodeCopied', 'cbAvatarError',
    ],
    program: [
      'cbSaveTimer',
    ],
  });
}
