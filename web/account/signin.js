// Sign-in with e-mail and password, and registration: the two forms, their checks, and the
// sign-in completion that every way of signing in ends in (the session's token and user,
// the account's sites, then the only site or the site picker).
//
// A part of the account part (auth.js), which hands it the shared context `ctx`.

import { replyStatus } from '../core/api.js';
import { isRecord, nonEmptyText } from '../core/values.js';
import { enterAccountScope } from './scope-lists.js';
import { profileEditOf, siteListOf, userOf } from './site-records.js';

export const REGISTER_MIN_PASSWORD = 8;

export function trimSlashes(url) {
  return String(url ?? '').replace(/\/+$/, '');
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

export function replyErrorText(reply) {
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

export function signInPart(ctx) {
  const { env, t } = ctx;

  return {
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

    // Sign-in completion, shared by every way of signing in. Nothing of the session is set
    // before the site list has come: a refused or unreachable list rejects (SignInFailure
    // with the refusal's message, or the request's own error) and the form shows it.
    async _completeSignIn(token, user, fallbackEmail) {
      // A browser sign-in still waiting must not sign in over this one.
      this._stopBrowserSignIn();
      ctx.stopRestoreRetries();
      const api = new env.ApiClient(this.apiUrl, token);
      const started = ctx.signOuts;
      const sites = siteListOf(await api.getSites());
      if (ctx.signedOutSince(started)) return;
      if (!sites) throw new SignInFailure('auth.sites_refused');
      enterAccountScope(this, env.log);
      this.token = token;
      this.apiKey = (user && nonEmptyText(user.api_key)) || token;
      this.currentUserEmail = (user && nonEmptyText(user.email)) || fallbackEmail || '';
      if (user) {
        this.profileData = user;
        this.profileEdit = profileEditOf(user);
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
        const email = this.loginEmail;
        const reply = await env.ApiClient.login(this.apiUrl, email, this.loginPassword);
        if (isSignInReply(reply)) {
          await this._completeSignIn(reply.token, userOf(reply), email);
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
          await this._completeSignIn(reply.token, userOf(reply), body.email);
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
      if (ctx.has(this, 'openUrl')) {
        await this.openUrl(url);
        return;
      }
      try {
        await (await env.load('opener')).openUrl(url);
      } catch {
        globalThis.open?.(url, '_blank');
      }
    },
  };
}
