// The browser sign-in and sign-in links: the service's sign-in page opened in the default
// browser, the poll that learns its outcome, and the links of the program's own scheme that
// can end it sooner, with the three routes by which they reach the page.
//
// Sign-in links come from outside the program, and a link carries someone's session. A
// link is therefore taken only while a browser sign-in started here is waiting for it, and
// only once; only its token is used, the user record comes from the service. A link that
// cannot be taken (none was asked for, or it is incomplete or damaged) is ignored: a
// waiting browser sign-in goes on waiting, and a short note says why nothing happened.
//
// A part of the account part (auth.js), which hands it the shared context `ctx`.

import { REQUEST_TIMEOUT_MS } from '../core/api.js';
import { isAcceptedMeReply } from './restore.js';
import { SignInFailure, isSignInReply, trimSlashes } from './signin.js';
import { isSignInLink, signInLinkToken } from './links.js';
import { userOf } from './site-records.js';

export const POLL_FIRST_DELAY_MS = 3000;
export const POLL_INTERVAL_MS = 2000;
export const POLL_MAX_TRIES = 60;
/** How many sign-in links are remembered to recognise repeated deliveries. */
export const HANDLED_LINKS_KEPT = 32;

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

/**
 * Why a sign-in link cannot be taken now, as the language key of the note shown, or null
 * when it can: `waiting` tells whether a browser sign-in of this page waits for one.
 */
export function ignoredLinkReason(link, waiting) {
  if (signInLinkToken(link) === null) return 'auth.link_ignored_damaged';
  if (!waiting) return 'auth.link_ignored_unexpected';
  return null;
}

export function browserSignInPart(ctx) {
  const { env, t } = ctx;
  const handledLinks = new Set();
  const armedRoutes = { newLinks: false, event: false };

  function rememberLink(link) {
    handledLinks.add(link);
    if (handledLinks.size > HANDLED_LINKS_KEPT) handledLinks.delete(handledLinks.values().next().value);
  }

  return {
    _oauthPollToken: null,
    _oauthPollTimer: null,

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

    // A link that cannot be taken: a short note, once per link (a link forwarded by a later
    // start arrives by every armed route).
    _ignoreLink(link, reason) {
      if (typeof link === 'string') rememberLink(link);
      if (ctx.has(this, 'showToast')) this.showToast(t(reason), 'info');
    },

    /**
     * Signs in with a sign-in link. Ignored unless it is a sign-in link; a link that is
     * not well formed, or that no browser sign-in of this page waits for, is ignored with a
     * note and leaves a waiting browser sign-in waiting. A link already seen changes nothing.
     */
    async _handleDeepLinkAuth(link) {
      if (!isSignInLink(link) || handledLinks.has(link)) return;
      const reason = ignoredLinkReason(link, this._oauthPollToken !== null);
      if (reason) {
        this._ignoreLink(link, reason);
        return;
      }
      rememberLink(link);
      const token = signInLinkToken(link);
      // The waiting browser sign-in ends here: a second link is not taken.
      this._stopBrowserSignIn();
      this.loginError = '';
      this.loginLoading = true;
      try {
        const me = await new env.ApiClient(this.apiUrl, token).me();
        const user = isAcceptedMeReply(me) ? userOf(me) : null;
        if (!user) throw new SignInFailure('auth.link_refused');
        await this._completeSignIn(token, user, '');
        if (ctx.has(this, '_showMainWindow')) await this._showMainWindow();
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
  };
}
