// Sign-in with e-mail and password, registration, and the sign-in completion.

import { afterEach, describe, expect, it, vi } from 'vitest';
import { registrationBody, registrationError } from '../../../web/account/auth.js';
import { ApiClient } from '../../../web/core/api.js';
import { API_URL, EN, SITE_A, SITE_B, USER, deferred, makeApp, settle } from './auth-fixture.js';

const ok = (extra = {}) => ({ success: true, token: 'tok-1', user: USER, ...extra });

describe('doLogin', () => {
  it('one site: enters it, stores the session and opens the dashboard', async () => {
    const { app, api, creds } = makeApp({ script: { login: ok(), getSites: { success: true, sites: [SITE_A] } } });
    app.loginEmail = 'typed@example.com';
    app.loginPassword = 'secret';
    await app.doLogin();
    await settle();
    expect(api.callsOf('login')[0].args).toEqual([API_URL, 'typed@example.com', 'secret']);
    expect(app.token).toBe('tok-1');
    expect(app.apiKey).toBe('key-7');
    expect(app.currentUserEmail).toBe('olga@example.com');
    expect(app.profileData).toEqual(USER);
    expect(app.profileEdit).toEqual({ name: 'Olga', company: 'Acme' });
    expect(app._api.token).toBe('tok-1');
    expect(app.page).toBe('dashboard');
    expect(app.siteId).toBe(1);
    expect(app.currentSiteName).toBe('Demo Shop');
    expect(creds.record).toEqual({
      apiUrl: API_URL,
      token: 'tok-1',
      apiKey: 'key-7',
      siteId: 1,
      userEmail: 'olga@example.com',
      siteName: 'Demo Shop',
    });
    expect(app.loginLoading).toBe(false);
    expect(app.loginError).toBe('');
    // The desktop session notice.
    expect(api.callsOf('fetch').map((c) => c.args)).toContainEqual([
      '/api/v1/app-session',
      { method: 'POST', body: { platform: 'plimo' } },
    ]);
  });

  it('two sites: the picker, nothing stored', async () => {
    const { app, creds } = makeApp({ script: { login: ok(), getSites: { success: true, sites: [SITE_A, SITE_B] } } });
    await app.doLogin();
    expect(app.page).toBe('select-site');
    expect(app.sites).toEqual([SITE_A, SITE_B]);
    expect(creds.storeCredentials).not.toHaveBeenCalled();
  });

  it('an empty list: the picker with no sites', async () => {
    const { app } = makeApp({ script: { login: ok(), getSites: { success: true, sites: [] } } });
    app.sites = [SITE_A];
    await app.doLogin();
    expect(app.page).toBe('select-site');
    expect(app.sites).toEqual([]);
  });

  it.each([
    ['a refused list', { success: false, error: 'nope' }],
    ['a reply without a list', { success: true }],
  ])('%s: a failed sign-in with its message, never an empty picker', async (_name, sitesReply) => {
    const { app } = makeApp({ script: { login: ok(), getSites: sitesReply } });
    await app.doLogin();
    expect(app.page).toBe('login');
    expect(app.loginError).toBe('The service refused the list of projects');
    expect([app.token, app._api]).toEqual([null, null]);
  });

  it('a user without api_key or email: the api key is the token, the e-mail the typed one', async () => {
    const { app } = makeApp({ script: { login: ok({ user: { id: 1, name: 'N' } }), getSites: { success: true, sites: [SITE_A, SITE_B] } } });
    app.loginEmail = 'typed@example.com';
    await app.doLogin();
    expect(app.apiKey).toBe('tok-1');
    expect(app.currentUserEmail).toBe('typed@example.com');
  });

  it.each([
    ['the reply error', { success: false, error: 'Account locked', message: 'm' }, 'Account locked'],
    ['the reply message', { success: false, message: 'Try later' }, 'Try later'],
    ['neither', { success: false }, 'Invalid email or password'],
    ['success without a token', { success: true, user: USER }, 'Invalid email or password'],
    ['success with an empty token', { success: true, token: '' }, 'Invalid email or password'],
  ])('refused (%s): the error in the form', async (_name, reply, text) => {
    const { app, api } = makeApp({ script: { login: reply } });
    await app.doLogin();
    expect(app.loginError).toBe(text);
    expect(app.page).toBe('login');
    expect(app.loginLoading).toBe(false);
    expect(api.callsOf('getSites')).toHaveLength(0);
  });

  // The real client over a scripted transport, so the reply carries its HTTP status.
  describe('a refusal over the wire', () => {
    afterEach(() => vi.unstubAllGlobals());

    it.each([
      ['500 without a reason: a server error, not wrong credentials', 500, { success: false }, 'Server error. Please try again later.'],
      ['503 without a reason', 503, { success: false }, 'Server error. Please try again later.'],
      ['500 with the service\'s reason: that reason', 500, { success: false, error: 'Database down' }, 'Database down'],
      ['401 without a reason: wrong credentials', 401, { success: false }, 'Invalid email or password'],
      ['200 refused without a reason: wrong credentials', 200, { success: false }, 'Invalid email or password'],
    ])('%s', async (_name, status, body, text) => {
      vi.stubGlobal('fetch', async () => new Response(JSON.stringify(body), { status }));
      const { app } = makeApp({ script: { login: (_client, ...args) => ApiClient.login(...args) } });
      await app.doLogin();
      expect(app.loginError).toBe(text);
      expect(app.page).toBe('login');
    });
  });

  it('the language file supplies the default texts', () => {
    expect(EN['auth.invalid_credentials']).toBe('Invalid email or password');
    expect(EN['auth.connection_error']).toBe('Server connection error');
    expect(EN['errors.server']).toBe('Server error. Please try again later.');
  });

  it('service unreachable: "Server connection error"', async () => {
    const { app } = makeApp({
      script: {
        login: () => {
          throw new TypeError('Failed to fetch');
        },
      },
    });
    await app.doLogin();
    expect(app.loginError).toBe('Server connection error');
    expect(app.loginLoading).toBe(false);
  });

  it('site list unreachable after a good sign-in: connection error, no session held, nothing stored', async () => {
    const { app, creds } = makeApp({
      script: {
        login: ok(),
        getSites: () => {
          throw new Error('down');
        },
      },
    });
    await app.doLogin();
    expect(app.loginError).toBe('Server connection error');
    expect(app.token).toBe(null);
    expect(app.page).toBe('login');
    expect(creds.storeCredentials).not.toHaveBeenCalled();
  });

  it('loading flag: set while the request is out, cleared after; the error line is cleared first', async () => {
    const pending = deferred();
    const { app } = makeApp({ script: { login: () => pending.promise } });
    app.loginError = 'old';
    const done = app.doLogin();
    expect(app.loginLoading).toBe(true);
    expect(app.loginError).toBe('');
    pending.resolve({ success: false });
    await done;
    expect(app.loginLoading).toBe(false);
  });
});

describe('registration checks', () => {
  it.each([
    ['7 characters, equal', '1234567', '1234567', 'auth.password_too_short', 'Password must be at least 8 characters'],
    ['8 characters, different', '12345678', '12345679', 'auth.passwords_mismatch', 'Passwords do not match'],
    ['5 characters, different (length first)', '12345', 'abcde', 'auth.password_too_short', 'Password must be at least 8 characters'],
    ['empty', '', '', 'auth.password_too_short', 'Password must be at least 8 characters'],
    ['8 characters, equal', '12345678', '12345678', null, null],
  ])('%s', async (_name, password, confirmation, key, text) => {
    expect(registrationError(password, confirmation)).toBe(key);
    const { app, api } = makeApp({ script: { register: { success: false, error: 'sent' } } });
    app.regPassword = password;
    app.regPasswordConfirm = confirmation;
    await app.doRegister();
    if (key) {
      expect(app.regError).toBe(text);
      expect(EN[key]).toBe(text);
      expect(api.callsOf('register')).toHaveLength(0);
    } else {
      expect(api.callsOf('register')).toHaveLength(1);
    }
  });
});

describe('doRegister', () => {
  function filled(app, company) {
    app.regName = 'New Op';
    app.regEmail = 'new@example.com';
    app.regPassword = 'longenough';
    app.regPasswordConfirm = 'longenough';
    app.regCompany = company;
  }

  it.each([
    ['empty company: no company key', '', { name: 'New Op', email: 'new@example.com', password: 'longenough' }],
    ['company given', 'Acme', { name: 'New Op', email: 'new@example.com', password: 'longenough', company: 'Acme' }],
  ])('%s', async (_name, company, body) => {
    const { app, api } = makeApp({ script: { register: { success: false } } });
    filled(app, company);
    await app.doRegister();
    const sent = api.callsOf('register')[0].args;
    expect(sent[0]).toBe(API_URL);
    expect(sent[1]).toEqual(body);
    expect(Object.keys(sent[1])).toEqual(Object.keys(body));
    expect(registrationBody({ name: 'a', email: 'b', password: 'c', company: '' })).not.toHaveProperty('company');
  });

  it('success: the completion with the typed e-mail as fallback', async () => {
    const { app } = makeApp({ script: { register: ok({ user: { id: 9, name: 'New Op' } }), getSites: { success: true, sites: [] } } });
    filled(app, '');
    await app.doRegister();
    expect(app.token).toBe('tok-1');
    expect(app.currentUserEmail).toBe('new@example.com');
    expect(app.page).toBe('select-site');
    expect(app.regLoading).toBe(false);
  });

  it.each([
    ['the reply error', { success: false, error: 'Email already registered' }, 'Email already registered'],
    ['the reply message', { success: false, message: 'Bad' }, 'Bad'],
    ['neither: the connection text', { success: false }, 'Server connection error'],
  ])('refused (%s)', async (_name, reply, text) => {
    const { app } = makeApp({ script: { register: reply } });
    filled(app, '');
    await app.doRegister();
    expect(app.regError).toBe(text);
    expect(app.page).toBe('login');
  });

  it('unreachable: connection error, loading flag cleared', async () => {
    const { app } = makeApp({
      script: {
        register: () => {
          throw new Error('down');
        },
      },
    });
    filled(app, '');
    await app.doRegister();
    expect(app.regError).toBe('Server connection error');
    expect(app.regLoading).toBe(false);
  });
});

describe('openForgotPassword', () => {
  it('opens the reset page of the service, without a doubled slash', async () => {
    const { app } = makeApp({ core: { apiUrl: 'http://svc.test//' } });
    await app.openForgotPassword();
    expect(app.openUrl).toHaveBeenCalledWith('http://svc.test/auth/forgot-password');
  });
});
