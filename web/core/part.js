// The core part of the root component: the screen in use, the service address and client,
// the toast strip, the program version, the language fields, the update fields, the
// desktop bridge's own operations, the language change and the start sequence.
//
// Everything the part reaches outside itself comes from `env`, so tests can replace it.
// When init() has finished, the page publishes what it found as
// window.__NEMLA_PAGE_STATE__ = {desktop, version, page} and sets data-ready="1" on the
// document element; a test driving the real program reads them.

import { SERVICE_BASE_URL } from './api.js';
import { openAddress, showOwnWindow } from './desktop.js';
import * as persistence from './persistence.js';
import { loadPlatform } from './platform.js';
import { declareFields } from './fields.js';
import { createScopeState } from './scope.js';
import { runStartSequence } from './start.js';
import { isUpdateBusy } from './updates.js';

export const TOAST_MS = 3000;
export const DEFAULT_APP_VERSION = '1.2.0';

export function defaultEnv() {
  return {
    load: loadPlatform,
    persistence,
    serviceBaseUrl: SERVICE_BASE_URL,
    i18n: () => window.NmI18n || null,
    localStorage: () => window.localStorage,
    document: () => document,
    window: () => window,
    reload: () => window.location.reload(),
    // A new browser window that cannot reach back into this page.
    openWindow: (url) => window.open(url, '_blank', 'noopener,noreferrer'),
    soundPlayer: null,
    popupManager: null,
    scheduleUpdateChecks: null,
    // One update run: checkForUpdates(silent, onProgress, onStatus), resolving true when an
    // update was installed.
    checkForUpdates: null,
    listenTrayActions: null,
    publish: (state) => {
      window.__NEMLA_PAGE_STATE__ = state;
    },
    log: console,
  };
}

async function inDesktopShell(load) {
  try {
    return (await load('core')).isDesktop() === true;
  } catch {
    return false;
  }
}

export function corePart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };

  const part = {
    page: 'loading',
    apiUrl: env.serviceBaseUrl,
    _api: null,
    // The scope of asynchronous work (account and site); see scope.js.
    _scope: createScopeState(),
    toast: { visible: false, message: '', type: 'success' },
    _toastTimer: null,
    appVersion: DEFAULT_APP_VERSION,
    currentLang: 'en',
    availableLangs: [],
    updateStatus: null,
    updateProgress: 0,

    async init() {
      try {
        if ((await runStartSequence(this, env)) === false) return;
      } catch (err) {
        // No step should throw; if one does, the sign-in path is still the way out.
        env.log.error('Start sequence failed:', err);
        if (this.page === 'loading') this.page = 'login';
      }
      const desktop = await inDesktopShell(env.load);
      env.publish(Object.freeze({ desktop, version: this.appVersion, page: this.page }));
      env.document().documentElement.dataset.ready = '1';
    },

    /** Shows `message` as text for 3 s; a new toast replaces the shown one at once. */
    showToast(message, type = 'success') {
      if (this._toastTimer) clearTimeout(this._toastTimer);
      this.toast = { visible: true, message: String(message ?? ''), type };
      this._toastTimer = setTimeout(() => {
        this.toast.visible = false;
        this._toastTimer = null;
      }, TOAST_MS);
    },

    /** Stores the language in the settings and in `nm_lang`, then reloads once both are written. */
    async changeLanguage(code) {
      this.currentLang = code;
      const settings = (await env.persistence.loadSettings()) || {};
      await env.persistence.storeSettings({ ...settings, language: code });
      env.localStorage().setItem('nm_lang', code);
      env.reload();
    },

    /**
     * The settings screen's update check: one run that is not silent, reporting into
     * `updateProgress` and `updateStatus`. Without an update flow in this build the check
     * cannot be made and reports "error".
     */
    async checkForUpdatesManual() {
      if (typeof env.checkForUpdates !== 'function') {
        this.updateStatus = 'error';
        return false;
      }
      try {
        const installed = await env.checkForUpdates(
          false,
          (progress) => {
            this.updateProgress = progress;
          },
          (status) => {
            this.updateStatus = status;
          },
        );
        return installed === true;
      } catch (err) {
        env.log.warn('Update check failed:', err);
        this.updateStatus = 'error';
        return false;
      }
    },

    /** Whether an update run has not ended (the settings screen's check button waits). */
    isUpdateBusy() {
      return isUpdateBusy(this.updateStatus);
    },

    async openUrl(url) {
      await openAddress(url, { load: env.load, openWindow: env.openWindow });
    },

    async _showMainWindow() {
      await showOwnWindow({ load: env.load });
    },
  };
  return declareFields(part, {
    // The service client is the signed-in session's.
    session: ['_api'],
    program: ['page', 'apiUrl', '_scope', 'toast', '_toastTimer', 'appVersion', 'currentLang', 'availableLangs', 'updateStatus', 'updateProgress'],
  });
}
