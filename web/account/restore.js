// The restore of a stored session at start: the stored token, then the stored api key, each
// asked of the service once; when the service cannot be reached, the page says that it
// retries and retries with growing waits (at most 10 s apart), and at once when the network
// comes back (the page's "online" event, or the host's "network-changed" event with
// `available` true). A stored service address that is not an http(s) address is not used:
// the sign-in screen shows.
//
// A part of the account part (auth.js), which hands it the shared context `ctx`.

import { advanceScope } from '../core/scope.js';
import { isRecord, nonEmptyText } from '../core/values.js';
import { profileEditOf, userOf } from './site-records.js';

/** A restore attempt that gets no answer within this time counts as "service unreachable". */
export const RESTORE_ATTEMPT_MS = 8000;
/** Waits between restore attempts while the service cannot be reached: doubling, capped. */
export const RESTORE_RETRY_FIRST_MS = 2000;
export const RESTORE_RETRY_MAX_MS = 10000;
/** The host's event that tells of a change of the network (payload `{available}`). */
export const NETWORK_CHANGED_EVENT = 'network-changed';

/** The wait before restore retry number `retry` (0 for the first): doubling up to the cap. */
export function restoreRetryDelay(retry) {
  return Math.min(RESTORE_RETRY_MAX_MS, RESTORE_RETRY_FIRST_MS * 2 ** Math.max(0, retry));
}

/**
 * Whether a `me` reply accepts the key it was sent with. Only `success` true counts: a
 * reply that says `success` false is a refusal even when it carries a user record.
 */
export function isAcceptedMeReply(reply) {
  return isRecord(reply) && reply.success === true;
}

/** Whether `value` is an absolute http or https address (a service address that can be used). */
export function isServiceAddress(value) {
  if (typeof value !== 'string' || value === '') return false;
  try {
    const url = new URL(value);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}

/** Outcomes of one restore attempt with a stored key. */
const ACCEPTED = 'accepted';
const REFUSED = 'refused';
const UNREACHABLE = 'unreachable';

function hasStoredSite(stored) {
  return isRecord(stored) && stored.siteId !== undefined && stored.siteId !== null && stored.siteId !== '';
}

export function restorePart(ctx) {
  const { env } = ctx;
  // The retries while the service cannot be reached: the run they belong to, the timer of
  // the next one, and the record they try.
  let restoreRun = 0;
  let restoreTimer = null;
  let restoreStored = null;
  let networkWatched = false;

  ctx.stopRestoreRetries = () => {
    restoreRun += 1;
    if (restoreTimer !== null) env.clearTimeout(restoreTimer);
    restoreTimer = null;
  };

  return {
    // The number of the next retry while the service cannot be reached.
    restoreRetries: 0,

    /**
     * Restores the stored session. Resolves true when a stored key was accepted (the
     * session fields are set; the caller goes on with `_postAuthInit`), false when the
     * sign-in screen is due (nothing stored, a stored address that cannot be used, or the
     * service refused the stored keys), and "retrying" when the service could not be
     * reached, was too slow or broken: the page then shows that it retries. Nothing stored
     * is deleted on the way.
     */
    async restoreSession() {
      const stored = await env.loadCredentials();
      if (!hasStoredSite(stored)) return false;
      const storedUrl = nonEmptyText(stored.apiUrl);
      if (storedUrl !== '' && !isServiceAddress(storedUrl)) {
        env.log.warn('The stored service address is not an http(s) address; it is not used.');
        return false;
      }
      ctx.stopRestoreRetries();
      this.siteId = stored.siteId;
      this.currentUserEmail = nonEmptyText(stored.userEmail);
      this.currentSiteName = nonEmptyText(stored.siteName);
      this.apiUrl = storedUrl || env.serviceBaseUrl;
      this.restoreRetries = 0;
      const outcome = await this._restoreWithStoredKeys(stored);
      if (outcome === ACCEPTED) return true;
      if (outcome === REFUSED) {
        this.apiUrl = env.serviceBaseUrl;
        return false;
      }
      this.page = 'reconnecting';
      restoreStored = stored;
      this._watchNetwork();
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
          this.profileEdit = profileEditOf(user);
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
        ctx.stopRestoreRetries();
        await this._postAuthInit();
      } else if (outcome === REFUSED) {
        this._showSignInScreen();
      } else {
        this._scheduleRestoreRetry(stored, run);
      }
    },

    /**
     * Tries again at once: the "retrying" state's button, and the network coming back.
     * Nothing happens while an attempt is under way or the page no longer waits.
     */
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

    // The network coming back retries at once; listened for once in a page, and only acted
    // on while the page waits for the service.
    _watchNetwork() {
      if (networkWatched) return;
      networkWatched = true;
      const retry = () => {
        Promise.resolve(this.retryRestoreNow()).catch((err) => env.log.warn('Restoring the session failed:', err));
      };
      const win = env.window();
      if (win && typeof win.addEventListener === 'function') win.addEventListener('online', retry);
      Promise.resolve()
        .then(() => env.load('event'))
        .then((events) =>
          events.listen(NETWORK_CHANGED_EVENT, (evt) => {
            // Only the host tells of the network; a page's event of the same name is not it.
            if (evt && evt.source === null && isRecord(evt.payload) && evt.payload.available === true) retry();
          }),
        )
        .catch(() => {
          // Outside the desktop shell the page's own event is the only one.
        });
    },
  };
}
