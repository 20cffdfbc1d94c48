// The account part of the root component: sign-in with e-mail and password, registration,
// the browser sign-in with its poll, sign-in links, the restore of a stored session, entering
// and switching sites, going back to the site picker, and sign-out.
//
// Sign-in links come from outside the program, and a link carries someone's session. A
// link is therefore taken only while a browser sign-in started here is waiting for it, and
// only once; only its token is used, the user record comes from the service.
//
// Every change of account or site moves the scope of asynchronous work on (core/scope.js)
// and clears the fields of SCOPED_FIELDS, so a reply asked for under another account or
// site is never shown.
//
// Operations of other subsystems (the real-time session, the screen loaders, the online
// visitors, the notices) are called only when the root component has them.

import { ApiClient, REQUEST_TIMEOUT_MS, SERVICE_BASE_URL, replyStatus } from '../core/api.js';
import { advanceScope } from '../core/scope.js';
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
/** A restore attempt that gets no answer within this time counts as "service unreachable". */
export const RESTORE_ATTEMPT_MS = 8000;
/** Waits between restore attempts while the service cannot be reached: doubling, capped. */
export const RESTORE_RETRY_FIRST_MS = 2000;
export const RESTORE_RETRY_MAX_MS = 30000;

/**
 * The one list of the fields that belong to a session or to one of its sites, with the
 * value each is cleared to. Site entry (a sign-in, the picker, a restore, a switch in the
 * navigation) clears the `site` group; sign-out clears both groups. A screen adds its
 * fields here rather than clearing them itself. A field is cleared only when the root
 * component has it, so the list names the fields of every screen whether or not that
 * screen is built in. Lists and records are cleared to fresh copies each time.
 */
export const SCOPED_FIELDS = Object.freeze({
  site: Object.freeze({
    // chat-bot settings
    cbConfig: null,
    cbLoading: false,
    cbSaving: false,
    cbSaved: false,
    aiProviders: [],
    widgetCode: '',
    widgetCodeCopied: false,
    // channels
    channels: [],
    channelsLoading: false,
    telegramChannel: null,
    telegramDeepLink: '',
    telegramToken: '',
    // knowledge base and its scan
    kbItems: [],
    kbLoading: false,
    kbFilter: '',
    kbPage: 1,
    kbTotalPages: 1,
    kbTotal: 0,
    kbEditing: null,
    kbDeleteTarget: null,
    showKbDeleteModal: false,
    kbCrawling: false,
    kbCrawlStatus: '',
    kbUrlInput: '',
    kbUrlLoading: false,
    // operators and routing; the owner's rights follow the site entered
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
    isOwnerOfSite: false,
    // dashboard
    dashStats: null,
    dashLoading: false,
    // dialog history and its transcript
    dialogs: [],
    dialogsLoading: false,
    dialogsPage: 1,
    dialogsTotalPages: 1,
    selectedDialog: null,
    dialogMessages: [],
    dialogMessagesLoading: false,
    // contacts and blocked visitors
    contacts: [],
    contactsLoading: false,
    contactsPage: 1,
    contactsTotalPages: 1,
    blockedVisitors: [],
    blockedLoading: false,
    // ratings
    ratingsData: [],
    ratingsStats: null,
    ratingsLoading: false,
    ratingsPage: 1,
    ratingsTotalPages: 1,
    // analytics
    analyticsData: null,
    analyticsLoading: false,
    analyticsError: null,
    // consumption
    usageSummary: null,
    usageLoading: false,
    usageError: null,
    // quick replies and the composer's canned replies
    qrItems: [],
    qrLoading: false,
    qrFilterCat: '',
    qrShowModal: false,
    qrEditingId: null,
    cannedResponses: [],
    cannedLoaded: false,
    // online visitors of the account's sites, loaded again at once after a change
    onlineVisitors: [],
  }),
  session: Object.freeze({
    // sign-in and registration forms
    loginEmail: '',
    loginPassword: '',
    loginError: '',
    loginLoading: false,
    regPassword: '',
    regPasswordConfirm: '',
    regError: '',
    regLoading: false,
    // the account and its sites
    sites: [],
    currentUserEmail: '',
    currentSiteName: '',
    profileData: null,
    profileEdit: { name: '', company: '' },
    passwordChange: { current: '', new: '', confirm: '' },
    passwordError: '',
    // chat lists, the open chat and what is opened from it
    chats: [],
    messages: [],
    _lastChatsJson: '',
    _chatListWindow: null,
    _paneWindow: null,
    selectedId: null,
    selectedChat: null,
    visitorSidebarOpen: false,
    visitorSidebarConv: null,
    showTransferModal: false,
    transferOperators: [],
    transferChatId: null,
    // the composer's drafts are the signed-in operator's words
    messageText: '',
    inputMode: 'message',
    _drafts: null,
    _draftChatId: null,
    // the proactive dialog
    showProactiveModal: false,
    proactiveVisitor: null,
    proactiveText: '',
    // team of the account, notices
    teamMembers: [],
    teamLoading: false,
    teamEditModal: false,
    teamEditMember: null,
    adminNotification: null,
  }),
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

/** The wait before restore retry number `retry` (0 for the first): doubling up to the cap. */
export function restoreRetryDelay(retry) {
  return Math.min(RESTORE_RETRY_MAX_MS, RESTORE_RETRY_FIRST_MS * 2 ** Math.max(0, retry));
}

/** A sign-in that failed; `key` names the language key of the message shown in the form. */
export class SignInFailure extends Error {
  constructor(key) {
    super(key);
    this.name = 'SignInFailure';
    this.key = key;
  }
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

/** The list of sites of a site-list reply (empty for an account without sites), or null when refused. */
export function siteListOf(reply) {
  if (!isRecord(reply) || reply.success !== true || !Array.isArray(reply.sites)) return null;
  return reply.sites;
}

/** Whether the signed-in account owns `site`. */
export function ownsSite(site) {
  return isRecord(site) && site.access_role === 'owner';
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
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    restoreAttemptMs: RESTORE_ATTEMPT_MS,
    log: console,
  };
}

/** Outcomes of one restore attempt with a stored key. */
const ACCEPTED = 'accepted';
const REFUSED = 'refused';
const UNREACHABLE = 'unreachable';

function freshValue(value) {
  if (Array.isArray(value)) return [];
  if (isRecord(value)) return { ...value };
  return value;
}

/** Clears the fields of `table` that `app` has. */
export function clearScopedFields(app, table) {
  for (const [field, value] of Object.entries(table)) {
    if (field in app) app[field] = freshValue(value);
  }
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
  // The restore's retries while the service cannot be reached: the run they belong to and
  // the timer of the next one.
  let restoreRun = 0;
  let restoreTimer = null;
  let restoreStored = null;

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

  function stopRestoreRetries() {
    restoreRun += 1;
    if (restoreTimer !== null) env.clearTimeout(restoreTimer);
    restoreTimer = null;
  }

  function afterRender(app, fn) {
    if (has(app, '$nextTick')) app.$nextTick(fn);
    else setTimeout(fn, 0);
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

    // --- Restore while the service cannot be reached: the number of the next retry
    restoreRetries: 0,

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

    // ---------------------------------------------------------------------------------------
    // Scope: every change of account or site moves it on and clears the scoped fields.

    /**
     * A new account (sign-in, restore) or sign-out: every load under way is dropped, site
     * timers stop, and the fields of the session and of its site are cleared.
     */
    _enterAccountScope() {
      advanceScope(this, { account: true, log: env.log });
      clearScopedFields(this, SCOPED_FIELDS.session);
      clearScopedFields(this, SCOPED_FIELDS.site);
    },

    /** Another site of the same account: its loads and timers end, its fields are cleared. */
    _enterSiteScope(site) {
      advanceScope(this, { log: env.log });
      clearScopedFields(this, SCOPED_FIELDS.site);
      if ('isOwnerOfSite' in this) this.isOwnerOfSite = ownsSite(site);
    },

    // ---------------------------------------------------------------------------------------
    // Sign-in completion, shared by every way of signing in. Nothing of the session is set
    // before the site list has come: a refused or unreachable list rejects (SignInFailure
    // with the refusal's message, or the request's own error) and the form shows it.
    async _completeSignIn(token, user, fallbackEmail) {
      // A browser sign-in still waiting must not sign in over this one.
      this._stopBrowserSignIn();
      stopRestoreRetries();
      const api = new env.ApiClient(this.apiUrl, token);
      const started = signOuts;
      const sites = siteListOf(await api.getSites());
      if (signedOutSince(started)) return;
      if (!sites) throw new SignInFailure('auth.sites_refused');
      this._enterAccountScope();
      this.token = token;
      this.apiKey = (user && nonEmptyText(user.api_key)) || token;
      this.currentUserEmail = (user && nonEmptyText(user.email)) || fallbackEmail || '';
      if (user) {
        this.profileData = user;
        this.profileEdit = { name: nonEmptyText(user.name), company: nonEmptyText(user.company) };
      }
      this._api = api;
      this.sites = sites;
      if (sites.length === 1) {
        this.selectSite(sites[0]).catch((err) => env.log.warn('Entering the site failed:', err));
      } else {
        this.page = 'select-site';
      }
    },

    // The message of a failed sign-in: a refusal's own key, else the connection error.
    _signInFailureText(err) {
      return t(err instanceof SignInFailure ? err.key : 'auth.connection_error');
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
      } catch (err) {
        this.loginError = this._signInFailureText(err);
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
      } catch (err) {
        this.regError = this._signInFailureText(err);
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
        } catch (err) {
          this.loginError = this._signInFailureText(err);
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
     * Signs in with a sign-in link. Ignored unless it is a sign-in link, a browser sign-in
     * started here is waiting, and the same link has not been handled already. Only the
     * link's token is used: the user record and the api key come from the service.
     */
    async _handleDeepLinkAuth(link) {
      if (!isSignInLink(link) || this._oauthPollToken === null || handledLinks.has(link)) return;
      rememberLink(link);
      // The waiting browser sign-in ends here: a second link is not taken.
      this._stopBrowserSignIn();
      this.loginError = '';
      this.loginLoading = true;
      try {
        const { token } = parseSignInLink(link);
        if (!token) {
          this.loginError = t('auth.invalid_credentials');
          return;
        }
        const me = await new env.ApiClient(this.apiUrl, token).me();
        const user = isAcceptedMeReply(me) ? userOf(me) : null;
        if (!user) throw new SignInFailure('auth.link_refused');
        await this._completeSignIn(token, user, '');
        if (has(this, '_showMainWindow')) await this._showMainWindow();
      } catch (err) {
        this.loginError = this._signInFailureText(err);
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
            // Taken only when a browser sign-in of this page waits for it.
            if (first) await this._handleDeepLinkAuth(first);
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

    /**
     * The sign-in screen after a session ended or could not be restored: new sign-ins go to
     * the build's service address, and the link routes not yet armed are armed.
     */
    _showSignInScreen() {
      stopRestoreRetries();
      this.apiUrl = env.serviceBaseUrl;
      this.page = 'login';
      afterRender(this, () => {
        this.initDeepLinkListener({ consultCurrent: false }).catch((err) =>
          env.log.warn('Arming the sign-in link routes failed:', err),
        );
      });
    },

    // ---------------------------------------------------------------------------------------
    // Session restore and entering a site

    /**
     * Restores the stored session. Resolves true when a stored key was accepted (the
     * session fields are set; the caller goes on with `_postAuthInit`), false when the
     * sign-in screen is due (nothing stored, or the service refused the stored keys: the
     * stored service address is then dropped), and "retrying" when the service could not be
     * reached, was too slow or broken: the page then shows that it retries, and retries
     * with growing waits until the service answers. Nothing stored is deleted on the way.
     */
    async restoreSession() {
      const stored = await env.loadCredentials();
      if (!isRecord(stored) || stored.siteId === undefined || stored.siteId === null || stored.siteId === '') {
        return false;
      }
      stopRestoreRetries();
      this.siteId = stored.siteId;
      this.currentUserEmail = nonEmptyText(stored.userEmail);
      this.currentSiteName = nonEmptyText(stored.siteName);
      this.apiUrl = nonEmptyText(stored.apiUrl) || env.serviceBaseUrl;
      this.restoreRetries = 0;
      const outcome = await this._restoreWithStoredKeys(stored);
      if (outcome === ACCEPTED) return true;
      if (outcome === REFUSED) {
        this.apiUrl = env.serviceBaseUrl;
        return false;
      }
      this.page = 'reconnecting';
      restoreStored = stored;
      this._scheduleRestoreRetry(stored, restoreRun);
      return 'retrying';
    },

    // Tries the stored token, then the stored api key. Refused only when the service
    // answered and refused every key; unreachable as soon as one attempt got no usable answer.
    async _restoreWithStoredKeys(stored) {
      const token = nonEmptyText(stored.token);
      const apiKey = nonEmptyText(stored.apiKey);
      const attempt = async (key) => {
        const api = new env.ApiClient(this.apiUrl, key);
        let reply = null;
        try {
          reply = await api.me({ timeoutMs: env.restoreAttemptMs, failOnServerError: true });
        } catch {
          return { outcome: UNREACHABLE };
        }
        return isAcceptedMeReply(reply) ? { outcome: ACCEPTED, reply, api } : { outcome: REFUSED };
      };
      const accept = ({ reply, api }, bearer) => {
        advanceScope(this, { account: true, log: env.log });
        this._api = api;
        this.token = bearer;
        this.apiKey = bearer === token ? apiKey || token : bearer;
        const user = userOf(reply);
        if (user) {
          this.profileData = user;
          this.profileEdit = { name: nonEmptyText(user.name), company: nonEmptyText(user.company) };
        }
        return ACCEPTED;
      };

      if (token) {
        const result = await attempt(token);
        if (result.outcome === ACCEPTED) return accept(result, token);
        if (result.outcome === UNREACHABLE) return UNREACHABLE;
      }
      if (apiKey && apiKey !== token) {
        const result = await attempt(apiKey);
        if (result.outcome === ACCEPTED) return accept(result, apiKey);
        if (result.outcome === UNREACHABLE) return UNREACHABLE;
      }
      return REFUSED;
    },

    _scheduleRestoreRetry(stored, run) {
      const delay = restoreRetryDelay(this.restoreRetries);
      restoreTimer = env.setTimeout(() => {
        restoreTimer = null;
        this._retryRestore(stored, run).catch((err) => env.log.warn('Restoring the session failed:', err));
      }, delay);
    },

    // One retry of the restore; its outcome counts only while the page still waits for it.
    async _retryRestore(stored, run) {
      if (run !== restoreRun || this.page !== 'reconnecting') return;
      this.restoreRetries += 1;
      const outcome = await this._restoreWithStoredKeys(stored);
      if (run !== restoreRun || this.page !== 'reconnecting') return;
      if (outcome === ACCEPTED) {
        stopRestoreRetries();
        await this._postAuthInit();
      } else if (outcome === REFUSED) {
        this._showSignInScreen();
      } else {
        this._scheduleRestoreRetry(stored, run);
      }
    },

    /** The "retrying" state's button: tries again at once. */
    retryRestoreNow() {
      if (this.page !== 'reconnecting' || restoreTimer === null) return undefined;
      env.clearTimeout(restoreTimer);
      restoreTimer = null;
      return this._retryRestore(restoreStored, restoreRun);
    },

    /** The "retrying" state's way out: the sign-in screen; the stored session stays stored. */
    leaveRestore() {
      this._showSignInScreen();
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
      const started = signOuts;
      this._enterSiteScope(site);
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
        this._enterSiteScope(current);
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
      const started = signOuts;
      // The scope moves on before anything waits, so no reply of the previous site lands.
      this._enterSiteScope(site);
      this.siteId = site.id;
      this.currentSiteName = siteDisplayName(site);
      await this._storeSession();
      if (signedOutSince(started) || !sameSiteId(this.siteId, site.id)) return;
      // The online visitors were emptied with the site's fields: load them again at once.
      this._startVisitorsReload();
      const reload = SITE_SWITCH_RELOADERS[this.page];
      if (reload) startQuietly(this, reload);
    },

    /** Sign-out. */
    async logout() {
      signOuts += 1;
      stopRestoreRetries();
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
