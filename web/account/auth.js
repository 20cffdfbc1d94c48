// The account part of the root component: sign-in with e-mail and password, registration,
// the browser sign-in with its poll, sign-in links, the restore of a stored session, entering
// and switching sites, going back to the site picker, and sign-out.
//
// Sign-in links come from outside the program, and a link carries someone's session. A
// link is therefore taken only while nobody is signed in (the sign-in or registration
// screen is shown, or a browser sign-in is waiting), and one link is handled once even
// when the host delivers it by several routes.
//
// Operations of other subsystems (the real-time session, the screen loaders, the online
// visitors, the notices) are called only when the root component has them.

import { ApiClient, REQUEST_TIMEOUT_MS, SERVICE_BASE_URL, replyStatus } from '../core/api.js';
import { clearCredentials, loadCredentials, storeCredentials } from '../core/persistence.js';
import { loadPlatform } from '../core/platform.js';
import { isSignInLink, makePollToken, parseSignInLink } from './links.js';
import { isRecord, nonEmptyText } from '../core/values.js';

export const POLL_FIRST_DELAY_MS = 3000;
export const POLL_INTERVAL_MS = 2000;
export const POLL_MAX_TRIES = 60;
export const VISITORS_RELOAD_MS = 15000;
export const REGISTER_MIN_PASSWORD = 8;
export const APP_SESSION_PLATFORM = 'plimo';
export const CHAT_TAB_KEY = 'nm_chat_tab';
export const CHAT_TABS = Object.freeze(['pending', 'active', 'visitors']);
/** How many handled sign-in links are remembered to recognise repeated deliveries. */
export const HANDLED_LINKS_KEPT = 32;

/**
 * Fields that hold one site's data, with the value they are cleared to when the current
 * site changes. A field is cleared only when the root component has it, so the list can
 * name the fields of every screen whether or not that screen is built in. Lists are
 * cleared to a new empty list each time.
 */
export const PER_SITE_CACHE_FIELDS = Object.freeze({
  cbConfig: null,
  cbLoading: false,
  channels: [],
  telegramChannel: null,
  telegramDeepLink: '',
  kbItems: [],
  kbPage: 1,
  kbTotal: 0,
  opConfig: null,
  opLoading: false,
  isOwnerOfSite: false,
  routingOperators: [],
  dashStats: null,
  dialogs: [],
  dialogsPage: 1,
  contacts: [],
  contactsPage: 1,
  blockedVisitors: [],
  ratingsData: [],
  ratingsStats: null,
  ratingsPage: 1,
  usageSummary: null,
  qrItems: [],
  qrFilterCat: '',
  cannedResponses: [],
  cannedLoaded: false,
  onlineVisitors: [],
});

/** Fields of other subsystems that sign-out empties (when the root component has them). */
export const SIGN_OUT_CLEARED_FIELDS = Object.freeze({
  chats: [],
  messages: [],
  _lastChatsJson: '',
  selectedId: null,
  selectedChat: null,
  onlineVisitors: [],
  // The composer's drafts are the signed-in operator's words: the next session starts empty.
  messageText: '',
  inputMode: 'message',
  _drafts: null,
  _draftChatId: null,
  cbConfig: null,
  kbItems: [],
  dashStats: null,
  channels: [],
  telegramChannel: null,
  telegramDeepLink: '',
  // The visitor panel and the proactive dialog show one session's visitor; the next
  // session must not find them open.
  visitorSidebarOpen: false,
  visitorSidebarConv: null,
  showProactiveModal: false,
  proactiveVisitor: null,
  // An open transcript of the dialog history belongs to the account that opened it.
  selectedDialog: null,
  dialogMessages: [],
});

/** The loader that a switch of site runs for the screen shown. */
export const SITE_SWITCH_RELOADERS = Object.freeze({
  dashboard: 'loadDashboard',
  'chatbot-config': '_loadChatbotConfig',
  channels: 'loadChannels',
  knowledge: 'loadKnowledge',
  contacts: 'loadContacts',
  dialogs: 'loadDialogs',
  blocked: 'loadBlocked',
  usage: 'loadUsage',
  operators: 'loadOperators',
  'quick-replies': 'loadCannedPage',
  ratings: 'loadRatings',
  analytics: 'loadAnalytics',
});

// ---------------------------------------------------------------------------------------------
// Small pure helpers

function userOf(reply) {
  return isRecord(reply) && isRecord(reply.user) ? reply.user : null;
}

function trimSlashes(url) {
  return String(url ?? '').replace(/\/+$/, '');
}

/** A site's display name: its `name`, else its `domain`. */
export function siteDisplayName(site) {
  if (!isRecord(site)) return '';
  return nonEmptyText(site.name) || nonEmptyText(site.domain);
}

/** Whether two site ids are the same number (a stored id in text form matches too). */
export function sameSiteId(a, b) {
  if (a === null || a === undefined || a === '' || b === null || b === undefined || b === '') return false;
  const x = Number(a);
  const y = Number(b);
  return Number.isFinite(x) && x === y;
}

/** Whether a reply carries a session token: `success` true and a non-empty `token`. */
export function isSignInReply(reply) {
  return isRecord(reply) && reply.success === true && nonEmptyText(reply.token) !== '';
}

/**
 * Whether a `me` reply accepts the key it was sent with. Only `success` true counts: a
 * reply that says `success` false is a refusal even when it carries a user record.
 */
export function isAcceptedMeReply(reply) {
  return isRecord(reply) && reply.success === true;
}

/** The non-empty list of sites of a site-list reply, or null. */
export function sitesOf(reply) {
  if (!isRecord(reply) || reply.success !== true || !Array.isArray(reply.sites)) return null;
  return reply.sites.length > 0 ? reply.sites : null;
}

/**
 * The registration form's own check, before anything is sent: the length of the password
 * first, then the equality with its confirmation. Returns the language key of the error,
 * or null when the form may be sent.
 */
export function registrationError(password, confirmation) {
  const pw = typeof password === 'string' ? password : '';
  if (Array.from(pw).length < REGISTER_MIN_PASSWORD) return 'auth.password_too_short';
  if (pw !== confirmation) return 'auth.passwords_mismatch';
  return null;
}

/** The body of a registration request; `company` is left out when it is empty. */
export function registrationBody({ name, email, password, company }) {
  const body = { name, email, password };
  if (typeof company === 'string' && company !== '') body.company = company;
  return body;
}

function replyErrorText(reply) {
  if (!isRecord(reply)) return '';
  return nonEmptyText(reply.error) || nonEmptyText(reply.message);
}

/**
 * The sign-in screen's text for a refused sign-in: the service's own reason, else, for a
 * reply that came with a server failure (HTTP 5xx), the server-error text (the credentials
 * were never judged), else "Invalid email or password".
 */
export function signInRefusalText(reply, translate) {
  const reason = replyErrorText(reply);
  if (reason) return reason;
  const status = replyStatus(reply);
  return translate(Number.isInteger(status) && status >= 500 ? 'errors.server' : 'auth.invalid_credentials');
}

/** The address of the browser sign-in page for a poll token. */
export function browserSignInPageUrl(apiUrl, pollToken) {
  return `${trimSlashes(apiUrl)}/auth/google/plimo?poll_token=${encodeURIComponent(pollToken)}`;
}

/** The address of one poll of the browser sign-in. */
export function browserSignInPollUrl(apiUrl, pollToken) {
  return `${trimSlashes(apiUrl)}/api/v1/auth/plimo-poll?token=${encodeURIComponent(pollToken)}`;
}

/**
 * One poll: a plain GET with no headers of ours (no bearer token). Resolves with the reply
 * body read as JSON; rejects when the request fails, the body is not JSON, or no answer
 * comes within the REST client's time limit.
 */
export async function fetchPollReply(url, { fetch = globalThis.fetch } = {}) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
  try {
    const response = await fetch(url, { method: 'GET', signal: controller.signal });
    return JSON.parse(await response.text());
  } finally {
    clearTimeout(timer);
  }
}

// ---------------------------------------------------------------------------------------------
// The part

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
    log: console,
  };
}

export function authPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const t = (key) => env.t(key);

  // Per-page state that is no business of the templates.
  const handledLinks = new Set();
  const armedRoutes = { newLinks: false, event: false };
  // Counts sign-outs. An operation that waited for the service or the store while the
  // operator signed out must not go on with the session that ended (enter a site, show the
  // picker, start the real-time session); it compares the count it started with.
  let signOuts = 0;
  const signedOutSince = (count) => count !== signOuts;

  function has(app, name) {
    return typeof app[name] === 'function';
  }

  // Starts `app[name]()` without waiting; its failure is logged, never raised.
  function startQuietly(app, name) {
    if (!has(app, name)) return;
    Promise.resolve()
      .then(() => app[name]())
      .catch((err) => env.log.warn(`${name} failed:`, err));
  }

  function rememberLink(link) {
    handledLinks.add(link);
    if (handledLinks.size > HANDLED_LINKS_KEPT) handledLinks.delete(handledLinks.values().next().value);
  }

  function clearFields(app, table) {
    for (const [field, value] of Object.entries(table)) {
      if (field in app) app[field] = Array.isArray(value) ? [] : value;
    }
  }

  return {
    // --- Sign-in and registration forms
    loginEmail: '',
    loginPassword: '',
    loginError: '',
    loginLoading: false,
    regName: '',
    regEmail: '',
    regPassword: '',
    regPasswordConfirm: '',
    regCompany: '',
    regError: '',
    regLoading: false,

    // --- Browser sign-in
    _oauthPollToken: null,
    _oauthPollTimer: null,

    // --- Session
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

    /** True while nobody is signed in: a sign-in link may be taken. */
    _signInOpen() {
      return this.page === 'login' || this.page === 'register' || this._oauthPollToken !== null;
    },

    // ---------------------------------------------------------------------------------------
    // Sign-in completion, shared by every way of signing in. Rejects when the site list
    // cannot be fetched; the caller shows the connection error.
    async _completeSignIn(token, user, fallbackEmail) {
      // A browser sign-in still waiting must not sign in over this one.
      this._stopBrowserSignIn();
      this.token = token;
      this.apiKey = (user && nonEmptyText(user.api_key)) || token;
      this.currentUserEmail = (user && nonEmptyText(user.email)) || fallbackEmail || '';
      if (user) {
        this.profileData = user;
        this.profileEdit = {
          ...this.profileEdit,
          name: nonEmptyText(user.name),
          company: nonEmptyText(user.company),
        };
      }
      this._api = new env.ApiClient(this.apiUrl, token);
      const sites = sitesOf(await this._api.getSites());
      if (!sites) {
        this.sites = [];
        this.page = 'select-site';
        return;
      }
      this.sites = sites;
      if (sites.length === 1) {
        this.selectSite(sites[0]).catch((err) => env.log.warn('Entering the site failed:', err));
      } else {
        this.page = 'select-site';
      }
    },

    async doLogin() {
      this.loginError = '';
      this.loginLoading = true;
      try {
        const reply = await env.ApiClient.login(this.apiUrl, this.loginEmail, this.loginPassword);
        if (isSignInReply(reply)) {
          await this._completeSignIn(reply.token, userOf(reply), this.loginEmail);
        } else {
          this.loginError = signInRefusalText(reply, t);
        }
      } catch {
        this.loginError = t('auth.connection_error');
      } finally {
        this.loginLoading = false;
      }
    },

    async doRegister() {
      this.regError = '';
      const invalid = registrationError(this.regPassword, this.regPasswordConfirm);
      if (invalid) {
        this.regError = t(invalid);
        return;
      }
      this.regLoading = true;
      try {
        const body = registrationBody({
          name: this.regName,
          email: this.regEmail,
          password: this.regPassword,
          company: this.regCompany,
        });
        const reply = await env.ApiClient.register(this.apiUrl, body);
        if (isSignInReply(reply)) {
          await this._completeSignIn(reply.token, userOf(reply), this.regEmail);
        } else {
          this.regError = replyErrorText(reply) || t('auth.connection_error');
        }
      } catch {
        this.regError = t('auth.connection_error');
      } finally {
        this.regLoading = false;
      }
    },

    async openForgotPassword() {
      await this._openExternal(`${trimSlashes(this.apiUrl)}/auth/forgot-password`);
    },

    // Opens an address of the service in the default browser (else a new page window).
    async _openExternal(url) {
      if (has(this, 'openUrl')) {
        await this.openUrl(url);
        return;
      }
      try {
        await (await env.load('opener')).openUrl(url);
      } catch {
        globalThis.open?.(url, '_blank');
      }
    },

    // ---------------------------------------------------------------------------------------
    // Browser sign-in

    async doGoogleLogin() {
      this.loginError = '';
      this.regError = '';
      this.loginLoading = true;
      const pollToken = env.makePollToken();
      // A poll of an earlier browser sign-in ends here.
      this._stopBrowserSignIn();
      this._oauthPollToken = pollToken;
      try {
        await this._openExternal(browserSignInPageUrl(this.apiUrl, pollToken));
      } catch (err) {
        env.log.warn('Opening the browser sign-in page failed:', err && err.message);
      }
      if (this._oauthPollToken !== pollToken) return;
      this._schedulePoll(pollToken, 0, POLL_FIRST_DELAY_MS);
    },

    _schedulePoll(pollToken, tries, delay) {
      this._oauthPollTimer = setTimeout(() => {
        this._oauthPollTimer = null;
        this._pollOnce(pollToken, tries);
      }, delay);
    },

    // One try of the poll; the next one is scheduled when this one has ended.
    async _pollOnce(pollToken, triesBefore) {
      if (this._oauthPollToken !== pollToken) return;
      const tries = triesBefore + 1;
      let reply = null;
      try {
        reply = await env.fetchPoll(browserSignInPollUrl(this.apiUrl, pollToken));
      } catch {
        reply = null;
      }
      // Ended while the request was out (a sign-in, a new browser sign-in, sign-out).
      if (this._oauthPollToken !== pollToken) return;
      if (isSignInReply(reply)) {
        this._oauthPollToken = null;
        try {
          await this._completeSignIn(reply.token, userOf(reply), '');
        } catch {
          this.loginError = t('auth.connection_error');
        }
        this.loginLoading = false;
        return;
      }
      if (tries < POLL_MAX_TRIES) {
        this._schedulePoll(pollToken, tries, POLL_INTERVAL_MS);
        return;
      }
      this.loginLoading = false;
      this._oauthPollToken = null;
    },

    // Ends a browser sign-in that is waiting; its pending try never runs.
    _stopBrowserSignIn() {
      this._oauthPollToken = null;
      if (this._oauthPollTimer !== null) {
        clearTimeout(this._oauthPollTimer);
        this._oauthPollTimer = null;
      }
    },

    // ---------------------------------------------------------------------------------------
    // Sign-in links

    /**
     * Signs in with a sign-in link. Ignored unless it is a sign-in link, nobody is signed
     * in, and the same link has not been handled already.
     */
    async _handleDeepLinkAuth(link) {
      if (!isSignInLink(link) || !this._signInOpen() || handledLinks.has(link)) return;
      rememberLink(link);
      this._stopBrowserSignIn();
      this.loginError = '';
      this.loginLoading = true;
      try {
        const { token, user } = parseSignInLink(link);
        if (!token) {
          this.loginError = t('auth.invalid_credentials');
          return;
        }
        await this._completeSignIn(token, user, '');
        if (has(this, '_showMainWindow')) await this._showMainWindow();
      } catch {
        // The service could not be reached: the same link may be delivered again to retry.
        handledLinks.delete(link);
        this.loginError = t('auth.connection_error');
      } finally {
        this.loginLoading = false;
      }
    },

    /**
     * Arms the routes by which sign-in links reach the page: the deep-link service (the
     * links the program was started with, when `consultCurrent`, then the new ones) and the
     * host's "deep-link-url" event. A route already armed in this page is not armed again.
     */
    async initDeepLinkListener({ consultCurrent = true } = {}) {
      if (!armedRoutes.newLinks) {
        try {
          const deepLink = await env.load('deepLink');
          if (consultCurrent) {
            const current = await deepLink.getCurrent();
            const first = Array.isArray(current) ? current.find(isSignInLink) : undefined;
            if (first) {
              await this._handleDeepLinkAuth(first);
              return;
            }
          }
          await deepLink.onOpenUrl((urls) => {
            const first = Array.isArray(urls) ? urls.find(isSignInLink) : undefined;
            if (first) this._handleDeepLinkAuth(first);
          });
          armedRoutes.newLinks = true;
        } catch (err) {
          env.log.warn('Deep link plugin not available:', err && err.message);
        }
      }
      if (!armedRoutes.event) {
        try {
          const events = await env.load('event');
          await events.listen('deep-link-url', (evt) => {
            // Only the host forwards links; an event of the same name from a page is not one.
            if (evt && evt.source === null && isSignInLink(evt.payload)) this._handleDeepLinkAuth(evt.payload);
          });
          armedRoutes.event = true;
        } catch (err) {
          env.log.warn('Event listener not available:', err && err.message);
        }
      }
    },

    // ---------------------------------------------------------------------------------------
    // Session restore and entering a site

    /**
     * Restores the stored session. Resolves true when a stored key was accepted (the
     * session fields are set; the caller goes on with `_postAuthInit`), false when the
     * sign-in screen is due. Nothing stored is deleted on the way.
     */
    async restoreSession() {
      const stored = await env.loadCredentials();
      if (!isRecord(stored) || stored.siteId === undefined || stored.siteId === null || stored.siteId === '') {
        return false;
      }
      this.siteId = stored.siteId;
      this.currentUserEmail = nonEmptyText(stored.userEmail);
      this.currentSiteName = nonEmptyText(stored.siteName);
      this.apiUrl = nonEmptyText(stored.apiUrl) || env.serviceBaseUrl;
      const token = nonEmptyText(stored.token);
      const apiKey = nonEmptyText(stored.apiKey);

      const attempt = async (key) => {
        this._api = new env.ApiClient(this.apiUrl, key);
        let reply = null;
        try {
          reply = await this._api.me();
        } catch {
          return null;
        }
        return isAcceptedMeReply(reply) ? reply : null;
      };
      const takeProfile = (reply) => {
        const user = userOf(reply);
        if (!user) return;
        this.profileData = user;
        this.profileEdit = { ...this.profileEdit, name: nonEmptyText(user.name), company: nonEmptyText(user.company) };
      };

      if (token) {
        this.token = token;
        this.apiKey = apiKey || token;
        const reply = await attempt(token);
        if (reply) {
          takeProfile(reply);
          return true;
        }
      }
      if (apiKey && apiKey !== token) {
        const reply = await attempt(apiKey);
        if (reply) {
          this.token = apiKey;
          this.apiKey = apiKey;
          takeProfile(reply);
          return true;
        }
      }
      return false;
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

    _clearSiteCaches() {
      clearFields(this, PER_SITE_CACHE_FIELDS);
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
      const started = signOuts;
      this._clearSiteCaches();
      this.siteId = site.id;
      this.currentSiteName = siteDisplayName(site);
      await this._storeSession();
      if (signedOutSince(started)) return;
      this.page = 'dashboard';
      startQuietly(this, '_startChat');
      startQuietly(this, 'loadDashboard');
      this._startVisitorsReload();
      await this._announceAppSession();
      if (signedOutSince(started)) return;
      await this._loadNotices();
    },

    /** The start of a restored session. */
    async _postAuthInit() {
      const started = signOuts;
      let sites = null;
      try {
        sites = sitesOf(await this._api.getSites());
      } catch {
        sites = null;
      }
      if (signedOutSince(started)) return;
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
        this.currentSiteName = siteDisplayName(current);
        await this._storeSession();
        if (signedOutSince(started)) return;
      }
      this.page = 'dashboard';
      this._restoreChatTab();
      startQuietly(this, '_startChat');
      startQuietly(this, 'loadDashboard');
      startQuietly(this, 'loadCannedResponses');
      startQuietly(this, 'loadOperators');
      this._startVisitorsReload();
      await this._announceAppSession();
      if (signedOutSince(started)) return;
      await this._loadNotices();
    },

    /** Stops the session's real-time part and shows the site picker. */
    async changeSite() {
      const started = signOuts;
      if (has(this, '_stopChat')) this._stopChat();
      let reply = null;
      try {
        reply = await this._api.getSites();
      } catch {
        reply = null;
      }
      if (signedOutSince(started)) return;
      if (isRecord(reply) && reply.success === true && Array.isArray(reply.sites)) {
        this.sites = reply.sites;
        this.page = 'select-site';
        return;
      }
      // No site list: stay in the current site with its real-time session running again.
      startQuietly(this, '_startChat');
      if (has(this, 'showToast')) this.showToast(t('auth.connection_error'), 'error');
    },

    /** Makes another site of `sites` current without leaving the screen shown. */
    async switchSettingsSite(id) {
      const wanted = Number.parseInt(String(id ?? ''), 10);
      if (!Number.isFinite(wanted) || wanted === 0 || sameSiteId(wanted, this.siteId)) return;
      const site = (Array.isArray(this.sites) ? this.sites : []).find((s) => sameSiteId(s && s.id, wanted));
      if (!site) return;
      this.siteId = site.id;
      this.currentSiteName = siteDisplayName(site);
      await this._storeSession();
      this._clearSiteCaches();
      // The online visitors were emptied with the caches: load them again at once.
      this._startVisitorsReload();
      const reload = SITE_SWITCH_RELOADERS[this.page];
      if (reload) startQuietly(this, reload);
    },

    /** Sign-out. */
    async logout() {
      signOuts += 1;
      this._stopBrowserSignIn();
      if (has(this, '_stopChat')) this._stopChat();
      this._stopVisitorsReload();
      try {
        await env.clearCredentials();
      } catch {
        // Ignored: the record may stay, the session ends all the same.
      }
      this.token = null;
      this.apiKey = null;
      this.siteId = null;
      this._api = null;
      // The profile stays for its name and picture; the account's api key does not.
      if (isRecord(this.profileData) && 'api_key' in this.profileData) {
        const { api_key: _dropped, ...profile } = this.profileData;
        this.profileData = profile;
      }
      clearFields(this, SIGN_OUT_CLEARED_FIELDS);
      this.loginEmail = '';
      this.loginPassword = '';
      this.loginError = '';
      this.regError = '';
      this.loginLoading = false;
      this.regLoading = false;
      this.page = 'login';
      const afterRender = has(this, '$nextTick') ? (fn) => this.$nextTick(fn) : (fn) => setTimeout(fn, 0);
      afterRender(() => {
        this.initDeepLinkListener({ consultCurrent: false }).catch((err) =>
          env.log.warn('Arming the sign-in link routes failed:', err),
        );
      });
    },
  };
}
