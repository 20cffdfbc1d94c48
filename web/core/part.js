// The core part of the root component: the screen in use, the program version, the toast
// strip, the desktop bridge's own operations, and the start sequence.
//
// The start sequence asks the platform for the program version and resets the tray badge.
// When it has finished it publishes what it found as window.__NEMLA_PAGE_STATE__
// ({desktop, version, badge, probe}) and sets data-ready="1" on the document element, so a
// test driving the real program can read the outcome. `version` and `badge` hold the
// result text ("ok" for the badge) or "error: <message>"; both are null outside the shell.

import { loadPlatform } from './platform.js';
import { bumpProbe } from './probe.js';

const TOAST_MS = 3000;

function errorText(err) {
  return `error: ${err && err.message ? err.message : String(err)}`;
}

function defaultEnv() {
  return {
    load: loadPlatform,
    storage: () => window.localStorage,
    document: () => document,
    publish: (state) => {
      window.__NEMLA_PAGE_STATE__ = state;
    },
  };
}

async function inDesktopShell(load) {
  try {
    return (await load('core')).isDesktop();
  } catch {
    return false;
  }
}

export function corePart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };

  return {
    page: 'loading',
    appVersion: '1.2.0',
    desktop: null,
    versionResult: null,
    badgeResult: null,
    probe: null,
    toast: { visible: false, message: '', type: 'success' },
    _toastTimer: null,

    get outsideShell() {
      return this.desktop === false;
    },

    async init() {
      let storage = null;
      try {
        storage = env.storage();
      } catch {
        // Local storage refused: the probe shows nothing.
      }
      this.probe = storage ? bumpProbe(storage) : null;
      this.desktop = await inDesktopShell(env.load);
      if (this.desktop) {
        this._showMainWindow();
        const [version, badge] = await Promise.all([this._readVersion(), this._resetBadge()]);
        this.versionResult = version;
        this.badgeResult = badge;
      }
      this.page = 'home';
      env.publish(
        Object.freeze({
          desktop: this.desktop,
          version: this.versionResult,
          badge: this.badgeResult,
          probe: this.probe,
        }),
      );
      env.document().documentElement.dataset.ready = '1';
    },

    async _readVersion() {
      try {
        const version = await (await env.load('app')).getVersion();
        this.appVersion = String(version);
        return this.appVersion;
      } catch (err) {
        return errorText(err);
      }
    },

    async _resetBadge() {
      try {
        await (await env.load('core')).invoke('update_tray_badge', { count: 0 });
        return 'ok';
      } catch (err) {
        return errorText(err);
      }
    },

    /** Shows the page's own window and gives it the focus; failures are ignored. */
    async _showMainWindow() {
      try {
        const win = (await env.load('window')).getCurrentWindow();
        await win.show();
        await win.setFocus();
      } catch {
        // Outside the shell, or the window refused: nothing to do.
      }
    },

    showToast(message, type = 'success') {
      if (this._toastTimer) clearTimeout(this._toastTimer);
      this.toast = { visible: true, message: String(message ?? ''), type };
      this._toastTimer = setTimeout(() => {
        this.toast.visible = false;
        this._toastTimer = null;
      }, TOAST_MS);
    },
  };
}
