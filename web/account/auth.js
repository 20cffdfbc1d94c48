// The account part of the root component: the signed-in session and its sites. It joins
// the sign-in and registration forms (signin.js), the browser sign-in and sign-in links
// (browser-signin.js) and the restore of a stored session (restore.js), and itself enters
// and switches sites, goes back to the site picker, and signs out.
//
// Every change of account or site moves the scope of asynchronous work on and sets the
// fields of the site (and, for a change of account, of the session) back: the lists of
// those fields are gathered from the parts' declarations (core/fields.js; scope-lists.js),
// so a reply asked for under another account or site is never shown, and nothing typed
// for one reaches another.
//
// Operations of other subsystems (the real-time session, the screen loaders, the online
// visitors, the notices) are called only when the root component has them.

import { ApiClient, SERVICE_BASE_URL } from '../core/api.js';
import { compose } from '../core/compose.js';
import { declareFields } from '../core/fields.js';
import { clearCredentials, loadCredentials, storeCredentials } from '../core/persistence.js';
import { loadPlatform } from '../core/platform.js';
import { isRecord } from '../core/values.js';
import { browserSignInPart, fetchPollReply } from './browser-signin.js';
import { makePollToken } from './links.js';
import { RESTORE_ATTEMPT_MS, restorePart } from './restore.js';
import { SITE_SWITCH_RELOADERS, enterAccountScope, enterSiteScope } from './scope-lists.js';
import { signInPart } from './signin.js';
import { sameSiteId, siteDisplayName, sitesOf } from './site-records.js';

export {
  POLL_FIRST_DELAY_MS,
  POLL_INTERVAL_MS,
  POLL_MAX_TRIES,
  browserSignInPageUrl,
  browserSignInPollUrl,
  fetchPollReply,
} from './browser-signin.js';
export { RESTORE_ATTEMPT_MS, RESTORE_RETRY_FIRST_MS, RESTORE_RETRY_MAX_MS, restoreRetryDelay } from './restore.js';
export { SITE_SWITCH_RELOADERS } from './scope-lists.js';
export {
  REGISTER_MIN_PASSWORD,
  SignInFailure,
  isSignInReply,
  registrationBody,
  registrationError,
  signInRefusalText,
} from './signin.js';
export { ownsSite, sameSiteId, siteDisplayName, siteListOf, sitesOf } from './site-records.js';

export const VISITORS_RELOAD_MS = 15000;
export const APP_SESSION_PLATFORM = 'plimo';
export const CHAT_TAB_KEY = 'nm_chat_tab';
export const CHAT_TABS = Object.freeze(['pending', 'active', 'visitors']);

function defaultEnv() {
  return {
    ApiClient,
    serviceBaseUrl: SERVICE_BASE_URL,
    load: loadPlatform,
    storeCredentials,
    loadCredentials,
    clearCredentials,
    fetchPoll: (url) => fetchPollReply(url),
    makePollToken: () => makePollToken(),
    t: (key) => (typeof globalThis.t === 'function' ? globalThis.t(key) : key),
    localStorage: () => globalThis.localStorage,
    window: () => globalThis.window,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    restoreAttemptMs: RESTORE_ATTEMPT_MS,
    log: console,
  };
}

/**
 * What the account's pieces share: the collaborators, the translation, small helpers, the
 * count of sign-outs, and the stop of the restore's retries (set by the restore).
 */
function sharedContext(env) {
  const ctx = {
    env,
    t: (key) => env.t(key),
    // Counts sign-outs. An operation that waited for the service or the store while the
    // operator signed out must not go on with the session that ended (enter a site, show
    // the picker, start the real-time session); it compares the count it started with.
    signOuts: 0,
    signedOutSince: (count) => count !== ctx.signOuts,
    stopRestoreRetries: () => {},
    has: (app, name) => typeof app[name] === 'function',
    // Starts `app[name]()` without waiting; its failure is logged, never raised.
    startQuietly(app, name) {
      if (!ctx.has(app, name)) return;
      Promise.resolve()
        .then(() => app[name]())
        .catch((err) => env.log.warn(`${name} failed:`, err));
    },
    afterRender(app, fn) {
      if (ctx.has(app, '$nextTick')) app.$nextTick(fn);
      else setTimeout(fn, 0);
    },
  };
  return ctx;
}

function sessionPart(ctx) {
  const { env, t, has, startQuietly } = ctx;

  return {
    token: null,
    apiKey: null,
    siteId: null,
    currentUserEmail: '',
    currentSiteName: '',
    sites: [],
    profileData: null,
    profileEdit: { name: '', company: '' },

    // --- Navigation's site selector
    siteSelectorOpen: false,

    /** The current site's display name: from `sites` when it is there, else the stored name. */
    get siteSelectorLabel() {
      const site = Array.isArray(this.sites) ? this.sites.find((s) => sameSiteId(s && s.id, this.siteId)) : null;
      return (site && siteDisplayName(site)) || this.currentSiteName;
    },

    siteSelectorName(site) {
      return siteDisplayName(site);
    },

    siteSelectorIsCurrent(site) {
      return sameSiteId(site && site.id, this.siteId);
    },

    siteSelectorChoose(site) {
      this.siteSelectorOpen = false;
      return this.switchSettingsSite(site && site.id);
    },

    /** A new account (sign-in, restore) or sign-out: see scope-lists.js. */
    _enterAccountScope() {
      enterAccountScope(this, env.log);
    },

    /** Another site of the same account: see scope-lists.js. */
    _enterSiteScope(site) {
      enterSiteScope(this, site, env.log);
    },

    /**
     * The sign-in screen after a session ended or could not be restored: new sign-ins go to
     * the build's service address, and the link routes not yet armed are armed.
     */
    _showSignInScreen() {
      ctx.stopRestoreRetries();
      this.apiUrl = env.serviceBaseUrl;
      this.page = 'login';
      ctx.afterRender(this, () => {
        this.initDeepLinkListener({ consultCurrent: false }).catch((err) =>
          env.log.warn('Arming the sign-in link routes failed:', err),
        );
      });
    },

    _sessionRecord() {
      return {
        apiUrl: this.apiUrl,
        token: this.token,
        apiKey: this.apiKey,
        siteId: this.siteId,
        userEmail: this.currentUserEmail,
        siteName: this.currentSiteName,
      };
    },

    // Stores the session; a failure is logged and the session goes on (it is then not
    // remembered for the next start).
    async _storeSession() {
      try {
        await env.storeCredentials(this._sessionRecord());
      } catch (err) {
        env.log.warn('Storing the session failed:', err && err.message);
      }
    },

    // The online-visitor reload: every 15 s, replacing one that runs. Only when the online
    // visitors are part of this build.
    _startVisitorsReload() {
      if (!has(this, 'loadOnlineVisitors')) return;
      startQuietly(this, 'loadOnlineVisitors');
      this._stopVisitorsReload();
      this._visitorsTimer = setInterval(() => startQuietly(this, 'loadOnlineVisitors'), VISITORS_RELOAD_MS);
    },

    _stopVisitorsReload() {
      if (this._visitorsTimer) clearInterval(this._visitorsTimer);
      if ('_visitorsTimer' in this) this._visitorsTimer = null;
    },

    // Tells the service of the desktop session; the reply and any failure are ignored.
    async _announceAppSession() {
      try {
        await this._api._fetch('/api/v1/app-session', { method: 'POST', body: { platform: APP_SESSION_PLATFORM } });
      } catch {
        // Ignored.
      }
    },

    async _loadNotices() {
      if (!has(this, '_loadAdminNotifications')) return;
      try {
        await this._loadAdminNotifications();
      } catch (err) {
        env.log.warn('Loading the notices failed:', err);
      }
    },

    _restoreChatTab() {
      if (!('tab' in this)) return;
      let stored = null;
      try {
        stored = env.localStorage().getItem(CHAT_TAB_KEY);
      } catch {
        stored = null;
      }
      if (CHAT_TABS.includes(stored)) this.tab = stored;
    },

    /** Enters a site: after a sign-in with one site, from the site picker, or at restore. */
    async selectSite(site) {
      const started = ctx.signOuts;
      this._enterSiteScope(site);
      this.siteId = site.id;
      this.currentSiteName = siteDisplayName(site);
      this.page = 'dashboard';
      startQuietly(this, '_startChat');
      startQuietly(this, 'loadDashboard');
      this._startVisitorsReload();
      // Sealing the stored session can wait for the keyring: it runs once the dashboard is
      // on its way, and is asked for before anything else can sign out.
      await this._storeSession();
      if (ctx.signedOutSince(started)) return;
      await this._announceAppSession();
      if (ctx.signedOutSince(started)) return;
      await this._loadNotices();
    },

    /** The start of a restored session. */
    async _postAuthInit() {
      const started = ctx.signOuts;
      let sites = null;
      try {
        sites = sitesOf(await this._api.getSites());
      } catch {
        sites = null;
      }
      if (ctx.signedOutSince(started)) return;
      let stored = null;
      if (sites) {
        this.sites = sites;
        const current = sites.find((s) => sameSiteId(s && s.id, this.siteId));
        if (!current) {
          if (sites.length === 1) {
            this.selectSite(sites[0]).catch((err) => env.log.warn('Entering the site failed:', err));
          } else {
            this.page = 'select-site';
          }
          return;
        }
        this._enterSiteScope(current);
        this.currentSiteName = siteDisplayName(current);
        stored = true;
      }
      this.page = 'dashboard';
      this._restoreChatTab();
      startQuietly(this, '_startChat');
      startQuietly(this, 'loadDashboard');
      startQuietly(this, 'loadCannedResponses');
      startQuietly(this, 'loadOperators');
      this._startVisitorsReload();
      if (stored) {
        await this._storeSession();
        if (ctx.signedOutSince(started)) return;
      }
      await this._announceAppSession();
      if (ctx.signedOutSince(started)) return;
      await this._loadNotices();
    },

    /** Stops the session's real-time part and shows the site picker. */
    async changeSite() {
      const started = ctx.signOuts;
      if (has(this, '_stopChat')) this._stopChat();
      let reply = null;
      try {
        reply = await this._api.getSites();
      } catch {
        reply = null;
      }
      if (ctx.signedOutSince(started)) return;
      if (isRecord(reply) && reply.success === true && Array.isArray(reply.sites)) {
        this.sites = reply.sites;
        this.page = 'select-site';
        return;
      }
      // No site list: stay in the current site with its real-time session running again.
      startQuietly(this, '_startChat');
      if (has(this, 'showToast')) this.showToast(t('auth.connection_error'), 'error');
    },

    /**
     * Makes another site of `sites` current without leaving the screen shown, which loads
     * again everything it loads when opened. The loads start before anything waits, so the
     * screen shows its loading state from the first frame of the switch.
     */
    async switchSettingsSite(id) {
      const wanted = Number.parseInt(String(id ?? ''), 10);
      if (!Number.isFinite(wanted) || wanted === 0 || sameSiteId(wanted, this.siteId)) return;
      const site = (Array.isArray(this.sites) ? this.sites : []).find((s) => sameSiteId(s && s.id, wanted));
      if (!site) return;
      // The scope moves on before anything waits, so no reply of the previous site lands.
      this._enterSiteScope(site);
      this.siteId = site.id;
      this.currentSiteName = siteDisplayName(site);
      for (const reload of SITE_SWITCH_RELOADERS[this.page] || []) startQuietly(this, reload);
      // The online visitors were emptied with the site's fields: load them again at once.
      this._startVisitorsReload();
      await this._storeSession();
    },

    /** Sign-out. */
    async logout() {
      ctx.signOuts += 1;
      ctx.stopRestoreRetries();
      this._stopBrowserSignIn();
      if (has(this, '_stopChat')) this._stopChat();
      this._stopVisitorsReload();
      this._enterAccountScope();
      this.token = null;
      this.apiKey = null;
      this.siteId = null;
      this._api = null;
      this._showSignInScreen();
      try {
        await env.clearCredentials();
      } catch {
        // Ignored: the record may stay, the session ends all the same.
      }
    },
  };
}

/**
 * The account part. Its pieces share one context; its fields are declared by group.
 */
export function authPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const ctx = sharedContext(env);
  const part = compose(signInPart(ctx), browserSignInPart(ctx), restorePart(ctx), sessionPart(ctx));
  return declareFields(part, {
    session: [
      'loginEmail', 'loginPassword', 'loginError', 'loginLoading', 'regName', 'regEmail', 'regPassword',
      'regPasswordConfirm', 'regCompany', 'regError', 'regLoading', '_oauthPollToken', '_oauthPollTimer',
      'token', 'apiKey', 'siteId', 'currentUserEmail', 'currentSiteName', 'sites', 'profileData', 'profileEdit',
      'restoreRetries',
    ],
    site: ['siteSelectorOpen'],
  });
}
