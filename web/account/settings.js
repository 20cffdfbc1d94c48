// The settings screen's part of the root component: the notification and system switches,
// start with the system (the platform's autostart service), the profile with its picture,
// the password change, the account-deletion page and the "about" block.
//
// The theme (`setTheme`), the language (`changeLanguage`), `openUrl` and `resolveUrl` are
// operations of the core and shell parts; the session part owns `profileData`,
// `profileEdit`, `changeSite` and `logout`. The sound player and the pop-up manager follow
// the switches when they are handed in (`soundPlayer`, `popupManager`); until they exist,
// the switches are only stored.
//
// Everything the service sends (profile fields, error texts) is shown as text.

import { SERVICE_BASE_URL } from '../core/api.js';
import { takeChosenFile } from '../core/files.js';
import { CONTROL_CHARACTERS, imageTypeOf } from '../admin/fields.js';
import { loadSettings, storeSettings } from '../core/persistence.js';
import { loadPlatform } from '../core/platform.js';
import { beginLoad } from '../core/scope.js';
import { isRecord, nonEmptyText, t } from '../core/values.js';
import { declareFields } from '../core/fields.js';

export const MIN_NEW_PASSWORD_LENGTH = 6;
export const MAX_AVATAR_BYTES = 2 * 1024 * 1024;
/** Picture types the upload takes; the file dialog offers the first three. */
export const AVATAR_TYPES = Object.freeze(['image/jpeg', 'image/png', 'image/webp', 'image/gif']);
export const AVATAR_ACCEPT = 'image/jpeg,image/png,image/webp';
export const ACCOUNT_DELETE_PATH = '/account/delete';
export const FALLBACK_VERSION = '1.2.0';

/** The switches that `_saveSettings` writes into the stored settings record. */
export const SAVED_SWITCHES = Object.freeze(['soundEnabled', 'popupEnabled', 'visitorOnlineSound', 'startInTray', 'theme']);

function failureMessage(err) {
  if (err && typeof err.message === 'string') return err.message;
  return err === undefined || err === null ? '' : String(err);
}

/**
 * The language key of what is wrong with a password change, or null when it may be sent.
 * The confirmation is compared before the length is checked; the current password is the
 * service's to check.
 */
export function passwordChangeProblem(change) {
  const next = change && typeof change.new === 'string' ? change.new : '';
  const confirm = change && typeof change.confirm === 'string' ? change.confirm : '';
  if (next !== confirm) return 'profile.password_mismatch';
  if (Array.from(next).length < MIN_NEW_PASSWORD_LENGTH) return 'profile.password_too_short';
  return null;
}

/** The language key of why a picture is refused, or null when it may be uploaded. */
export function avatarProblem(file) {
  if (!file) return null;
  if (!AVATAR_TYPES.includes(file.type)) return 'profile.error_format';
  if (file.size > MAX_AVATAR_BYTES) return 'profile.error_max_size';
  return null;
}

/** The refusal of a chosen picture, or null; its format is read from its content too. */
export async function avatarFileProblem(file) {
  const declared = avatarProblem(file);
  if (declared || !file) return declared;
  return AVATAR_TYPES.includes(await imageTypeOf(file)) ? null : 'profile.error_format';
}

/** The first letter of the profile name in upper case, else "U". */
export function avatarInitial(name) {
  const first = Array.from(typeof name === 'string' ? name.trim() : '')[0];
  return first ? first.toUpperCase() : 'U';
}

/** The stored settings record with the switches replaced by the values of `app`. */
export function settingsRecord(stored, app) {
  const record = isRecord(stored) ? { ...stored } : {};
  for (const key of SAVED_SWITCHES) record[key] = app[key];
  return record;
}

/** The address of the service's account-deletion page (the fixed service host). */
export function accountDeleteUrl(serviceBaseUrl) {
  return String(serviceBaseUrl ?? '').replace(/\/+$/, '') + ACCOUNT_DELETE_PATH;
}

/** Whether the program starts with the user's session; false when the service fails. */
export async function isAutostartEnabled(load = loadPlatform) {
  try {
    return (await (await load('autostart')).isEnabled()) === true;
  } catch {
    return false;
  }
}

/**
 * Creates or removes the start-with-the-system entry. Resolves {ok: true} when the platform
 * did it, {ok: false, error} when it failed (the entry may then be unchanged).
 */
export async function setAutostart(on, load = loadPlatform) {
  try {
    const autostart = await load('autostart');
    await (on ? autostart.enable() : autostart.disable());
    return { ok: true };
  } catch (err) {
    return { ok: false, error: failureMessage(err) };
  }
}

/**
 * The language key of the autostart switch's description: the text that names Windows only
 * where the program runs on Windows, a neutral one elsewhere.
 */
export function autostartDescKey(platformName) {
  return /^win/i.test(typeof platformName === 'string' ? platformName : '')
    ? 'settings.autostart_desc'
    : 'settings.autostart_desc_system';
}

function defaultEnv() {
  return {
    platformName: globalThis.navigator ? globalThis.navigator.platform : '',
    loadSettings,
    storeSettings,
    isAutostartEnabled: () => isAutostartEnabled(),
    setAutostart: (on) => setAutostart(on),
    serviceBaseUrl: SERVICE_BASE_URL,
    soundPlayer: null,
    popupManager: null,
    log: console,
  };
}

export function settingsPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };

  const part = {
    soundEnabled: true,
    popupEnabled: true,
    visitorOnlineSound: false,
    startInTray: false,
    autostartEnabled: false,
    _autostartBusy: false,
    profileLoading: false,
    profileSaving: false,
    passwordChange: { current: '', new: '', confirm: '' },
    passwordChanging: false,
    passwordError: '',
    avatarAccept: AVATAR_ACCEPT,
    autostartDescKey: autostartDescKey(env.platformName),

    get versionText() {
      return nonEmptyText(this.appVersion) || FALLBACK_VERSION;
    },

    /** The real-time connection's state as the about block shows it. */
    get wsConnected() {
      return this.connected === true;
    },

    get profileInitial() {
      return avatarInitial(this.profileEdit && this.profileEdit.name);
    },

    get profileAvatarUrl() {
      const path = this.profileData ? this.profileData.avatar_url : '';
      if (!nonEmptyText(path)) return '';
      return typeof this.resolveUrl === 'function' ? this.resolveUrl(path) : path;
    },

    // ---- switches ----

    /** Flips one of the stored switches and saves the settings. */
    async toggleSetting(field) {
      if (!SAVED_SWITCHES.includes(field) || field === 'theme') return;
      this[field] = !this[field];
      await this._saveSettings();
    },

    /** Hands the switches to the sound player and the pop-up manager, then stores them. */
    async _saveSettings() {
      if (env.soundPlayer) {
        env.soundPlayer.enabled = this.soundEnabled;
        env.soundPlayer.visitorOnlineSound = this.visitorOnlineSound;
      }
      if (env.popupManager) env.popupManager.enabled = this.popupEnabled;
      try {
        const stored = await env.loadSettings();
        await env.storeSettings(settingsRecord(stored, this));
        this.showToast(t('settings.settings_saved'), 'success');
      } catch (err) {
        // The switches stay in effect for this run; only storing them failed. The platform's
        // own words go to the console, the operator reads them in the interface language.
        env.log.warn('Settings not stored:', failureMessage(err));
        this.showToast(t('settings.save_error'), 'error');
      }
    },

    isAutostartEnabled() {
      return env.isAutostartEnabled();
    },

    /**
     * Flips start with the system. When the platform refuses, the switch shows the state
     * the platform reports afterwards and the failure is shown instead of a success.
     */
    async toggleAutostart() {
      if (this._autostartBusy) return;
      this._autostartBusy = true;
      const wanted = !this.autostartEnabled;
      this.autostartEnabled = wanted;
      try {
        const result = await env.setAutostart(wanted);
        if (result && result.ok) {
          this.showToast(t(wanted ? 'settings.autostart_enabled' : 'settings.autostart_disabled'), 'success');
        } else {
          this.autostartEnabled = (await env.isAutostartEnabled()) === true;
          env.log.warn('Autostart not changed:', (result && result.error) || '');
          this.showToast(t('settings.autostart_error'), 'error');
        }
      } finally {
        this._autostartBusy = false;
      }
    },

    // ---- profile ----

    async loadProfile() {
      if (!this._api) return;
      const load = beginLoad(this, 'profile', { accountWide: true });
      this.profileLoading = true;
      try {
        const reply = await this._api.me();
        if (load.live && reply && reply.success === true && isRecord(reply.user)) {
          this.profileData = reply.user;
          this.profileEdit = {
            ...(this.profileEdit || {}),
            name: nonEmptyText(reply.user.name),
            company: nonEmptyText(reply.user.company),
          };
        }
      } catch {
        // The shown profile stays.
      } finally {
        this.profileLoading = false;
      }
    },

    async saveProfile() {
      const edit = this.profileEdit || {};
      // A name or company holding control characters is not sent: nothing would be saved.
      if ([edit.name, edit.company].some((v) => typeof v === 'string' && CONTROL_CHARACTERS.test(v))) {
        this.showToast(t('fields.control_characters'), 'error');
        return;
      }
      this.profileSaving = true;
      try {
        const reply = await this._api.updateProfile({ name: edit.name, company: edit.company });
        if (reply && reply.success === true) {
          this.showToast(t('profile.saved'), 'success');
          if (isRecord(reply.user)) this.profileData = reply.user;
        } else {
          this.showToast(nonEmptyText(reply && reply.error) || t('common.error'), 'error');
        }
      } catch (err) {
        this.showToast(failureMessage(err) || t('common.error'), 'error');
      } finally {
        this.profileSaving = false;
      }
    },

    async uploadProfileAvatar(event) {
      const file = takeChosenFile(event);
      if (!file) return;
      const problem = await avatarFileProblem(file);
      if (problem) {
        this.showToast(t(problem), 'error');
        return;
      }
      try {
        const reply = await this._api.uploadAvatar(file);
        if (reply && reply.success === true) {
          this.showToast(t('profile.avatar_uploaded'), 'success');
          if (isRecord(reply.user)) this.profileData = reply.user;
        } else {
          this.showToast(nonEmptyText(reply && reply.error) || t('profile.upload_error'), 'error');
        }
      } catch {
        this.showToast(t('profile.upload_error'), 'error');
      }
    },

    // ---- password ----

    async changePasswordSubmit() {
      this.passwordError = '';
      const change = this.passwordChange;
      const problem = passwordChangeProblem(change);
      if (problem) {
        this.passwordError = t(problem);
        return;
      }
      this.passwordChanging = true;
      try {
        const reply = await this._api.changePassword({
          current_password: change.current,
          new_password: change.new,
        });
        if (reply && reply.success === true) {
          this.showToast(t('profile.password_changed'), 'success');
          this.passwordChange = { current: '', new: '', confirm: '' };
        } else {
          this.passwordError = nonEmptyText(reply && reply.error) || nonEmptyText(reply && reply.message) || t('common.error');
        }
      } catch (err) {
        this.passwordError = failureMessage(err) || t('common.error');
      } finally {
        this.passwordChanging = false;
      }
    },

    // ---- account ----

    /** Opens the service's account-deletion page; nothing is signed out here. */
    async openDeleteAccountPage() {
      await this.openUrl(accountDeleteUrl(env.serviceBaseUrl));
    },
  };
  return declareFields(part, {
    session: [
      'profileLoading', 'profileSaving', 'passwordChange', 'passwordChanging', 'passwordError',
    ],
    program: [
      'soundEnabled', 'popupEnabled', 'visitorOnlineSound', 'startInTray', 'autostartEnabled',
      '_autostartBusy', 'avatarAccept', 'autostartDescKey',
    ],
  });
}
