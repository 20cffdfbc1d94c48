// The application shell's part of the root component: the collapsible navigation, the
// colour theme, the navigation's operations and the formatting helpers that the screens
// share. The title bar's window controls live in the page's inline script
// (templates/titlebar-script.html); the drag region is the platform window module's.
//
// The part reads fields that other subsystems add to the root component (`page`,
// `apiUrl`, `sites`, `profileData`, `currentUserEmail`, `pendingCount`,
// `operatorOnline`, `connected`) and copes with their absence, so the shell works
// before those subsystems are joined in.

import { formatTime, resolveUrl, siteColor } from './format.js';
import { loadPlatform } from './platform.js';
import {
  DEFAULT_THEME,
  applyThemeAttribute,
  effectiveTheme,
  systemPrefersDark,
  watchSystemScheme,
} from './theme.js';
import { declareFields } from './fields.js';

/** The screens shown beside the navigation (every other `page` fills the window). */
export const APP_PAGES = Object.freeze([
  'dashboard',
  'chat',
  'contacts',
  'blocked',
  'quick-replies',
  'usage',
  'dialogs',
  'ratings',
  'analytics',
  'chatbot-config',
  'channels',
  'knowledge',
  'operators',
  'team',
  'settings',
]);

/**
 * Below this window width the navigation collapses by itself, and when the operator
 * expands it there, it lies over the screen instead of narrowing it (shell.css).
 */
export const NAV_NARROW_WIDTH = 900;

function defaultEnv() {
  return {
    load: loadPlatform,
    window: () => window,
    document: () => document,
    // The settings store's loadSettings/storeSettings, handed in by the entry module.
    loadSettings: null,
    storeSettings: null,
  };
}

function text(value) {
  return typeof value === 'string' ? value.trim() : '';
}

export function shellPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };

  const part = {
    navCollapsed: false,
    // program: whether the window is narrower than NAV_NARROW_WIDTH
    narrowWindow: false,
    _stopNarrowWatch: null,
    theme: DEFAULT_THEME,
    _systemDark: false,
    _stopSystemScheme: null,

    /** True while `page` is one of the screens shown beside the navigation. */
    get inAppLayout() {
      return APP_PAGES.includes(this.page);
    },

    /** "light" or "dark": what the page shows now, with "system" resolved. */
    get effectiveTheme() {
      return effectiveTheme(this.theme, this._systemDark);
    },

    /**
     * Runs once when the title bar is bound: loads the platform's window module, which
     * makes the title bar's drag region work, and starts following the system's colour
     * preference. Outside the desktop shell the drag region stays inert.
     */
    async _initShell() {
      this._watchSystemScheme();
      this._watchWindowWidth();
      try {
        await env.load('window');
      } catch {
        // No window module: the title bar cannot move the window.
      }
    },

    _watchSystemScheme() {
      if (this._stopSystemScheme) return;
      const win = env.window();
      this._systemDark = systemPrefersDark(win);
      this._stopSystemScheme = watchSystemScheme(win, (dark) => {
        this._systemDark = dark;
      });
    },

    /** Collapses the navigation when the window becomes narrow, expands it when it widens again. */
    _watchWindowWidth() {
      if (this._stopNarrowWatch) return;
      const win = env.window();
      if (!win || typeof win.matchMedia !== 'function') return;
      const query = win.matchMedia(`(max-width: ${NAV_NARROW_WIDTH - 0.02}px)`);
      const follow = () => {
        this.narrowWindow = query.matches;
        this.navCollapsed = query.matches;
      };
      follow();
      query.addEventListener('change', follow);
      this._stopNarrowWatch = () => query.removeEventListener('change', follow);
    },

    applyTheme(theme) {
      applyThemeAttribute(env.document().documentElement, theme);
      this._watchSystemScheme();
    },

    /** Applies `theme` and stores it in the settings; the applied theme stays if storing fails. */
    async setTheme(theme) {
      this.theme = theme;
      this.applyTheme(theme);
      try {
        if (typeof env.loadSettings !== 'function' || typeof env.storeSettings !== 'function') {
          throw new Error('no settings store');
        }
        const settings = await env.loadSettings();
        await env.storeSettings({ ...(settings || {}), theme });
      } catch (err) {
        console.warn('Theme not stored:', err && err.message ? err.message : err);
      }
    },

    toggleNav() {
      this.navCollapsed = !this.navCollapsed;
    },

    /** In a narrow window the expanded rail folds again once a screen or a site is chosen in it. */
    navFoldAfterChoice(target) {
      const chosen = target && typeof target.closest === 'function' && target.closest('.nav-item, .nav-settings, .site-selector-item');
      if (this.narrowWindow && chosen) this.navCollapsed = true;
    },

    /** Shows `page`, then runs the root component's `loader` when it has one (and `when` allows). */
    async _navTo(page, loader) {
      this.page = page;
      const load = loader ? this[loader] : null;
      if (typeof load !== 'function') return;
      try {
        await load.call(this);
      } catch (err) {
        console.error(`[nav] ${loader} failed:`, err);
      }
    },

    // ---- navigation header and footer ----

    get navProfileName() {
      return this.profileData ? text(this.profileData.name) : '';
    },

    get navUserName() {
      return this.navProfileName || text(this.currentUserEmail) || 'Operator';
    },

    get navAvatarUrl() {
      const url = this.profileData ? this.profileData.avatar_url : '';
      return url ? this.resolveUrl(url) : '';
    },

    get navAvatarInitial() {
      const first = Array.from(this.navProfileName || text(this.currentUserEmail))[0];
      return first ? first.toUpperCase() : 'U';
    },

    get navAvatarTitle() {
      return this.navProfileName || text(this.currentUserEmail);
    },

    get navPendingCount() {
      const count = Number(this.pendingCount);
      return Number.isFinite(count) && count > 0 ? count : 0;
    },

    get navOnline() {
      return this.operatorOnline === true;
    },

    get navConnected() {
      return this.connected === true;
    },

    /** The link was found dead and the real-time session is connecting again. */
    get navReconnecting() {
      return this.connected !== true && this.linkReconnecting === true;
    },

    navToggleOnline() {
      if (typeof this.toggleOperatorOnline !== 'function') return undefined;
      return this.toggleOperatorOnline(!this.navOnline);
    },

    // ---- formatting ----

    formatTime(value) {
      return formatTime(value);
    },

    resolveUrl(path) {
      return resolveUrl(path, this.apiUrl);
    },

    siteColor(siteId) {
      return siteColor(siteId, this.sites);
    },
  };
  // Which fields are the site's, the session's or the program's (core/fields.js).
  return declareFields(part, {
    program: ['navCollapsed', 'narrowWindow', '_stopNarrowWatch', 'theme', '_systemDark', '_stopSystemScheme'],
  });
}
