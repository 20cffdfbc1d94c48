// The operators screen's part of the root component: live chat with human operators for the
// current site (the operator keys of the site's chat-bot record), the operator profile the
// widget shows, e-mail and Telegram notifications, and the routing of new chats.
//
// The screen keeps its own copy of the site's chat-bot record (`opConfig`) and sends only its
// own keys: the nine operator keys on every change, and the routing (with the time-out) from
// its own button. The service keeps every key a body leaves out.
//
// Loads and saves remember the site they started for. A reply that arrives after the current
// site has changed is dropped, so one site's record is never shown or saved for another.
//
// Everything from the service (names, e-mails, user names, links) is shown as text.

import { isOpenableAddress } from '../core/desktop.js';
import { readDataUrl, takeChosenFile } from '../core/files.js';
import { beginLoad, loadedInScope } from '../core/scope.js';
import { isRecord, nonEmptyText, t } from '../core/values.js';
import { checkEmail, checkText, checkWholeNumber, fieldProblems, imageTypeOf, onlyRefusedChanges, problemText, wholeNumber } from './fields.js';
import { declareFields } from '../core/fields.js';

export const MAX_AVATAR_BYTES = 2 * 1024 * 1024;
export const AVATAR_TYPES = Object.freeze(['image/jpeg', 'image/png', 'image/webp']);
export const AVATAR_ACCEPT = AVATAR_TYPES.join(',');
export const DEFAULT_TIMEOUT = 60;
export const ROUTING_SAVED_MS = 3000;
export const ROUTING_MODES = Object.freeze(['all', 'priority']);

/** The nine operator keys, in the order they are sent. */
export const OPERATOR_KEYS = Object.freeze([
  'operator_enabled',
  'operator_name',
  'operator_position',
  'operator_avatar_url',
  'operator_timeout',
  'operator_offline_message',
  'show_operator_button',
  'email_notify_enabled',
  'email_notify_address',
]);

function replyError(reply) {
  return isRecord(reply) ? nonEmptyText(reply.error) || nonEmptyText(reply.message) : '';
}

/**
 * Whether two ids are the same, loosely: a number and its decimal text are equal. Missing
 * ids (null, undefined, empty text) equal nothing.
 */
export function sameId(a, b) {
  if (a === null || a === undefined || a === '' || b === null || b === undefined || b === '') return false;
  if (typeof a === typeof b) return a === b;
  const x = Number(a);
  const y = Number(b);
  return !Number.isNaN(x) && x === y;
}

/** The live-chat and e-mail flags: on for true, "t", "1" and 1 only. */
export function readStoredFlag(value) {
  return value === true || value === 't' || value === '1' || value === 1;
}

/** Flags of the Telegram status and the routing entries: true, a non-zero number, a non-empty text. */
export function isOn(value) {
  if (typeof value === 'number') return value !== 0 && !Number.isNaN(value);
  if (typeof value === 'string') return value !== '';
  return value === true;
}

/** The operator button: on unless the value is the boolean false. */
export function showsOperatorButton(value) {
  return value !== false;
}

/** The time-out: the integer at the start of the value (a fraction cut off), 60 for none or 0. */
export function readTimeout(value) {
  const n = Number.parseInt(String(value ?? ''), 10);
  return Number.isNaN(n) || n === 0 ? DEFAULT_TIMEOUT : n;
}

/** The checks of the typed operator keys, with the service's rules. */
export const OPERATOR_RULES = Object.freeze({
  operator_name: (v) => checkText(v, 100),
  operator_position: (v) => checkText(v, 100),
  operator_timeout: (v) => checkWholeNumber(v, 1, 3600),
  operator_offline_message: (v) => checkText(v, 500),
  email_notify_address: (v) => checkEmail(v),
});

/** The problems of the typed operator keys, by key. */
export function operatorProblems(config) {
  return fieldProblems(config, OPERATOR_RULES);
}

/** The screen's copy of a chat-bot record: the record with its flags and time-out read. */
export function operatorConfigFrom(record) {
  const config = isRecord(record) ? { ...record } : {};
  config.operator_enabled = readStoredFlag(config.operator_enabled);
  config.email_notify_enabled = readStoredFlag(config.email_notify_enabled);
  config.operator_timeout = readTimeout(config.operator_timeout);
  return config;
}

/**
 * The body of the operator-key save: the nine keys, less those whose typed values fail
 * their checks (the service keeps its own value for them).
 */
export function operatorKeysBody(config) {
  const c = isRecord(config) ? config : {};
  const textOf = (value) => (value === undefined || value === null ? '' : value);
  const body = {
    operator_enabled: c.operator_enabled,
    operator_name: textOf(c.operator_name),
    operator_position: textOf(c.operator_position),
    operator_avatar_url: textOf(c.operator_avatar_url),
    operator_timeout: wholeNumber(c.operator_timeout),
    operator_offline_message: textOf(c.operator_offline_message),
    show_operator_button: showsOperatorButton(c.show_operator_button),
    email_notify_enabled: Boolean(c.email_notify_enabled),
    email_notify_address: textOf(c.email_notify_address),
  };
  for (const key of Object.keys(operatorProblems(c))) delete body[key];
  return body;
}

/**
 * The routing held in `operator_routing`. Missing, empty or unreadable text gives the
 * defaults (mode "all", empty list, owner included).
 */
export function readRouting(value) {
  let parsed = null;
  if (typeof value === 'string' && value !== '') {
    try {
      parsed = JSON.parse(value);
    } catch {
      parsed = null;
    }
  }
  if (!isRecord(parsed)) return { mode: 'all', list: [], include_owner: true };
  return {
    mode: ROUTING_MODES.includes(parsed.mode) ? parsed.mode : 'all',
    list: Array.isArray(parsed.list) ? parsed.list : [],
    include_owner: parsed.include_owner !== false,
  };
}

/** The routing as the text stored in `operator_routing`: members mode, list, include_owner. */
export function routingText(mode, list, includeOwner) {
  return JSON.stringify({ mode, list, include_owner: includeOwner });
}

/** The signed-in user's own routing entry, built from the profile. */
export function ownEntry(profile) {
  const p = isRecord(profile) ? profile : {};
  const id = p.id;
  return {
    user_id: id === undefined || id === null || id === '' ? 0 : id,
    name: nonEmptyText(p.name) || nonEmptyText(p.email) || 'Owner',
    email: nonEmptyText(p.email),
    avatar_url: nonEmptyText(p.avatar_url) || null,
    is_owner: true,
    is_online: true,
  };
}

/**
 * The routing list in the order shown: the saved order (ids that match nobody dropped, a
 * repeated id taken once), then an owner's own entry first when the order leaves it out,
 * then the rest of the site team in its own order.
 */
export function buildRoutingList({ list, own, team, isOwner }) {
  const members = Array.isArray(team) ? team.filter(isRecord) : [];
  const result = [];
  const listed = (id) => result.some((entry) => sameId(entry.user_id, id));
  for (const id of Array.isArray(list) ? list : []) {
    if (listed(id)) continue;
    if (sameId(id, own.user_id)) {
      result.push(own);
      continue;
    }
    const member = members.find((m) => sameId(m.user_id, id));
    if (member) result.push(member);
  }
  if (isOwner && !result.includes(own)) result.unshift(own);
  for (const member of members) {
    if (!result.includes(member) && !listed(member.user_id)) result.push(member);
  }
  return result;
}

/** The language key of why an avatar file is refused, or null when it may be used. */
export function avatarProblem(file) {
  if (!AVATAR_TYPES.includes(file && file.type)) return 'operators.error_format';
  if (file.size > MAX_AVATAR_BYTES) return 'operators.error_max_size';
  return null;
}

/**
 * The refusal of a chosen avatar, or null: the declared type and the size first, then the
 * picture format read from the file's content, so a file that only claims to be a picture
 * is refused too.
 */
export async function avatarFileProblem(file) {
  const declared = avatarProblem(file);
  if (declared) return declared;
  return AVATAR_TYPES.includes(await imageTypeOf(file)) ? null : 'operators.error_format';
}

/** The letter shown for a routing entry without a picture. */
export function entryInitial(entry) {
  const e = isRecord(entry) ? entry : {};
  const first = Array.from(nonEmptyText(e.name) || nonEmptyText(e.email) || '?')[0];
  return first.toUpperCase();
}

function defaultEnv() {
  return {
    readAsDataUrl: readDataUrl,
    confirm: (text) => (typeof globalThis.confirm === 'function' ? globalThis.confirm(text) : false),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    log: console,
  };
}

export function operatorsPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };

  // A change made while a save of the operator keys runs is sent by a further save.
  let saveAgain = false;
  let routingSavedTimer = null;
  // What the service holds for the operator keys of `siteId`, as last read or saved: a
  // refused save puts these values back on the screen.
  let held = { siteId: null, values: {} };

  function keepHeld(siteId, values) {
    if (held.siteId === siteId || sameId(held.siteId, siteId)) held.values = { ...held.values, ...structuredClone(values) };
  }

  const part = {
    opConfig: null,
    opLoading: false,
    opSaving: false,
    tgConnected: false,
    tgUsername: '',
    tgLoading: false,
    tgDeepLink: '',
    routingMode: 'all',
    includeOwner: true,
    routingOperators: [],
    ownerInfo: null,
    routingSaving: false,
    routingSaved: false,
    isOwnerOfSite: false,
    operatorAvatarAccept: AVATAR_ACCEPT,

    /** Whether the current site is still `siteId` (the site an operation started for). */
    _opSameSite(siteId) {
      return this.siteId === siteId || sameId(this.siteId, siteId);
    },

    async openOperators() {
      this.page = 'operators';
      if (this.opConfig && loadedInScope(this, 'operators')) {
        await this._loadRouting();
      } else {
        await this.loadOperators();
      }
    },

    async loadOperators() {
      // Replies of another account or site, or of an older load, change nothing (core/scope.js).
      const load = beginLoad(this, 'operators');
      const siteId = this.siteId;
      // A connect link belongs to the site it was asked for.
      this.tgDeepLink = '';
      this.opLoading = true;
      try {
        let reply;
        try {
          reply = await this._api.getChatbotConfig(siteId);
          if (isRecord(reply) && reply.success === false) throw new Error(replyError(reply) || 'refused');
        } catch (err) {
          env.log.error('operators load error:', err);
          reply = undefined;
        }
        if (reply !== undefined && load.done()) {
          this.opConfig = operatorConfigFrom(isRecord(reply) && isRecord(reply.config) ? reply.config : reply);
          held = { siteId, values: JSON.parse(JSON.stringify(this.opConfig)) };
          await this._loadTelegramStatus();
        }
        if (load.live) await this._loadRouting();
      } finally {
        if (load.live) this.opLoading = false;
      }
    },

    async _loadTelegramStatus() {
      const load = beginLoad(this, 'telegram-status');
      const siteId = this.siteId;
      try {
        const reply = await this._api.getTelegramStatus(siteId);
        if (!isRecord(reply) || reply.success !== true || !load.live) return;
        this.tgConnected = isOn(reply.connected);
        this.tgUsername = nonEmptyText(reply.username);
      } catch {
        // The status shown stays.
      }
    },

    // ---- the operator keys ----

    async saveOperators() {
      if (!this.opConfig) return;
      if (this.opSaving) {
        saveAgain = true;
        return;
      }
      this.opSaving = true;
      try {
        do {
          saveAgain = false;
          await this._sendOperatorKeys();
        } while (saveAgain && this.opConfig);
      } finally {
        saveAgain = false;
        this.opSaving = false;
      }
    },

    async _sendOperatorKeys() {
      const siteId = this.siteId;
      const config = this.opConfig;
      const body = operatorKeysBody(config);
      // Every changed value was refused by its check: nothing new to store, so no request
      // and no word of a save.
      const refusedOnly = onlyRefusedChanges({
        record: config,
        held: held.values,
        problems: operatorProblems(config),
        body,
        heldBody: operatorKeysBody(held.values),
      });
      if (refusedOnly && (held.siteId === siteId || sameId(held.siteId, siteId))) return;
      let reply;
      try {
        reply = await this._api.updateChatbotConfig(siteId, body);
      } catch {
        this.showToast(t('operators.error_save'), 'error');
        return;
      }
      if (!isRecord(reply) || reply.success !== true) {
        // The service stored none of it: the screen goes back to what the service holds.
        this._opRestoreHeld(config, siteId, body);
        this.showToast(replyError(reply) || t('operators.error_save'), 'error');
        return;
      }
      keepHeld(siteId, body);
      this.showToast(t('operators.settings_saved'), 'success');
    },

    // Puts the service's values back into the keys of a refused body that still show what
    // was sent; a key changed again since then keeps the newer edit.
    _opRestoreHeld(config, siteId, body) {
      if (!config || config !== this.opConfig || !this._opSameSite(siteId)) return;
      if (!(held.siteId === siteId || sameId(held.siteId, siteId))) return;
      const now = operatorKeysBody(config);
      for (const key of Object.keys(body)) {
        if (!(key in held.values) || !(key in now) || JSON.stringify(now[key]) !== JSON.stringify(body[key])) continue;
        config[key] = structuredClone(held.values[key]);
      }
    },

    /** The problems of the typed operator keys, by key. */
    get opProblems() {
      return operatorProblems(this.opConfig);
    },

    /** The error shown beside the field of `key`, '' while its value is sound. */
    opError(key) {
      return problemText(this.opProblems[key], t);
    },

    /** Flips one of the screen's switches and saves. */
    toggleOperatorFlag(key) {
      if (!this.opConfig) return undefined;
      const config = this.opConfig;
      if (key === 'show_operator_button') {
        config.show_operator_button = config.show_operator_button === false;
      } else if (key === 'operator_enabled' || key === 'email_notify_enabled') {
        config[key] = !config[key];
      } else {
        return undefined;
      }
      return this.saveOperators();
    },

    get opShowsOperatorButton() {
      return this.opConfig ? showsOperatorButton(this.opConfig.show_operator_button) : true;
    },

    get opAvatarPreview() {
      const url = this.opConfig ? nonEmptyText(this.opConfig.operator_avatar_url) : '';
      if (!url) return '';
      return typeof this.resolveUrl === 'function' ? this.resolveUrl(url) : url;
    },

    async uploadOperatorAvatar(event) {
      const file = takeChosenFile(event);
      if (!file) return;
      const siteId = this.siteId;
      const problem = await avatarFileProblem(file);
      if (problem) {
        this.showToast(t(problem), 'error');
        return;
      }
      const config = this.opConfig;
      let url;
      try {
        url = await env.readAsDataUrl(file);
      } catch (err) {
        env.log.warn('Reading the avatar failed:', err);
        this.showToast(t('common.error'), 'error');
        return;
      }
      if (!config || config !== this.opConfig || !this._opSameSite(siteId)) return;
      config.operator_avatar_url = url;
      await this.saveOperators();
    },

    removeOperatorAvatar() {
      if (!this.opConfig) return undefined;
      this.opConfig.operator_avatar_url = '';
      return this.saveOperators();
    },

    // ---- Telegram notifications ----

    async connectTelegram() {
      this.tgLoading = true;
      this.tgDeepLink = '';
      try {
        const reply = await this._api.connectTelegramNotifications(this.siteId);
        const link = isRecord(reply) && reply.success === true ? nonEmptyText(reply.deep_link) : '';
        if (link) {
          this.tgDeepLink = link;
          await this.openTelegramLink();
        } else {
          this.showToast((isRecord(reply) && nonEmptyText(reply.error)) || t('operators.error_tg_connect'), 'error');
        }
      } catch {
        this.showToast(t('operators.error_tg_connect'), 'error');
      } finally {
        this.tgLoading = false;
      }
    },

    async disconnectTelegram() {
      if (!env.confirm(t('operators.tg_disconnect_confirm'))) return;
      // A status asked before the unlink would show the link again: its reply is dropped.
      beginLoad(this, 'telegram-status');
      try {
        const reply = await this._api.disconnectTelegramNotifications(this.siteId);
        if (isRecord(reply) && reply.success === true) {
          this.tgConnected = false;
          this.tgUsername = '';
          this.showToast(t('operators.tg_disconnected'), 'success');
        } else {
          this.showToast(replyError(reply) || t('operators.error_tg_disconnect'), 'error');
        }
      } catch {
        this.showToast(t('operators.error_tg_disconnect'), 'error');
      }
    },

    /** The connect link as a link target: only an address the browser may open. */
    get tgDeepLinkHref() {
      return isOpenableAddress(this.tgDeepLink) ? this.tgDeepLink : null;
    },

    /** Opens the connect link in the default browser; the link stays shown when that fails. */
    async openTelegramLink() {
      if (!this.tgDeepLink || typeof this.openUrl !== 'function') return;
      try {
        await this.openUrl(this.tgDeepLink);
      } catch (err) {
        env.log.warn('Opening the Telegram link failed:', err);
      }
    },

    // ---- routing ----

    async _loadRouting() {
      const load = beginLoad(this, 'routing');
      const siteId = this.siteId;
      const sites = Array.isArray(this.sites) ? this.sites : [];
      const site = sites.find((s) => isRecord(s) && sameId(s.id, siteId));
      const isOwner = Boolean(site && site.access_role === 'owner');
      const own = ownEntry(this.profileData);
      this.ownerInfo = own;
      this.isOwnerOfSite = isOwner;

      const routing = readRouting(this.opConfig ? this.opConfig.operator_routing : '');
      this.routingMode = routing.mode;
      this.includeOwner = routing.include_owner;

      let team = [];
      if (isOwner) {
        try {
          const reply = await this._api.getTeam(siteId);
          if (isRecord(reply) && reply.success === true && Array.isArray(reply.operators)) team = reply.operators;
        } catch (err) {
          env.log.warn('routing: getTeam failed', err);
        }
      }
      if (!load.live) return;
      this.routingOperators = buildRoutingList({ list: routing.list, own, team, isOwner });
    },

    setRoutingMode(mode) {
      if (ROUTING_MODES.includes(mode)) this.routingMode = mode;
    },

    moveOperator(index, step) {
      const list = Array.isArray(this.routingOperators) ? [...this.routingOperators] : [];
      const target = index + step;
      if (!Number.isInteger(index) || index < 0 || index >= list.length) return;
      if (!Number.isInteger(target) || target < 0 || target >= list.length) return;
      [list[index], list[target]] = [list[target], list[index]];
      this.routingOperators = list;
    },

    isOwnRoutingEntry(entry) {
      return Boolean(this.ownerInfo && isRecord(entry) && sameId(entry.user_id, this.ownerInfo.user_id));
    },

    routingEntryAvatar(entry) {
      const url = isRecord(entry) ? nonEmptyText(entry.avatar_url) : '';
      if (!url) return '';
      return typeof this.resolveUrl === 'function' ? this.resolveUrl(url) : url;
    },

    routingEntryInitial(entry) {
      return entryInitial(entry);
    },

    routingEntryName(entry) {
      return isRecord(entry) ? nonEmptyText(entry.name) || nonEmptyText(entry.email) : '';
    },

    routingEntryOnline(entry) {
      return isRecord(entry) && isOn(entry.is_online);
    },

    async saveRouting() {
      // Only the site's owner sees the whole team; anyone else would overwrite its order.
      if (!this.opConfig || !this.isOwnerOfSite || this.routingSaving) return;
      const siteId = this.siteId;
      const config = this.opConfig;
      const list = (this.routingOperators || []).map((entry) => entry.user_id);
      // The time-out goes with the routing only while its field holds a sound value.
      const body = { operator_routing: routingText(this.routingMode, list, this.includeOwner) };
      if (!operatorProblems(config).operator_timeout) body.operator_timeout = wholeNumber(config.operator_timeout);
      this.routingSaving = true;
      try {
        const reply = await this._api.updateChatbotConfig(siteId, body);
        if (!isRecord(reply) || reply.success !== true) {
          this.showToast(replyError(reply) || t('operators.routing_error'), 'error');
          return;
        }
        if (config === this.opConfig) Object.assign(config, body);
        keepHeld(siteId, body);
        this._markRoutingSaved();
        this.showToast(t('operators.routing_saved'), 'success');
      } catch {
        this.showToast(t('operators.routing_error'), 'error');
      } finally {
        this.routingSaving = false;
      }
    },

    _markRoutingSaved() {
      if (routingSavedTimer !== null) env.clearTimeout(routingSavedTimer);
      this.routingSaved = true;
      routingSavedTimer = env.setTimeout(() => {
        routingSavedTimer = null;
        this.routingSaved = false;
      }, ROUTING_SAVED_MS);
    },
  };
  return declareFields(part, {
    site: [
      'opConfig', 'opLoading', 'opSaving', 'tgConnected', 'tgUsername', 'tgLoading', 'tgDeepLink',
      'routingMode', 'includeOwner', 'routingOperators', 'ownerInfo', 'routingSaving',
      'routingSaved', 'isOwnerOfSite',
    ],
    program: [
      'operatorAvatarAccept',
    ],
  });
}
