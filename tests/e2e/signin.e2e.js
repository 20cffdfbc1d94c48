// Sign-in, registration, the browser sign-in with its poll, sign-in links and sign-out in
// Chromium, on the built page, against the stand-in service. Outside the desktop shell the
// page opens the browser sign-in page in a new window and keeps its session in local
// storage. The service address of the build is pointed at the stand-in before each test.

import { describe, expect, it } from 'vitest';
import { useServiceStack } from './harness.js';

const DEMO = 'demo@nemla.local'; // owns one site
const PICKER = 'picker@nemla.local'; // two sites
const PASSWORDS = { [DEMO]: 'demo-password-1', [PICKER]: 'picker-password-1' };
const POLL_PATH = '/api/v1/auth/plimo-poll';
const stack = useServiceStack({ passwords: PASSWORDS });
const control = (method, path, body) => stack.control(method, path, body);

async function loggedRequests(path) {
  const { requests } = await control('GET', 'requests');
  return requests.filter((r) => r.path === path);
}

const app = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const call = (page, name, ...args) =>
  page.evaluate(([n, a]) => window.Alpine.$data(document.getElementById('app'))[n](...a), [name, args]);

// The sign-in screen of a fresh start (nothing stored), talking to the stand-in.
async function openSignIn({ storage, clock = false } = {}) {
  const { context, page } = await stack.openPage({ storage: { nm_lang: 'en', ...storage } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  if (clock) await page.clock.install();
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate((url) => {
    window.Alpine.$data(document.getElementById('app')).apiUrl = url;
  }, stack.service.url);
  await page.locator('[data-page="login"]').waitFor();
  return { context, page, errors };
}

async function signInWithPassword(page, email, password) {
  await page.fill('[data-page="login"] input[name="email"]', email);
  await page.fill('[data-page="login"] input[name="password"]', password);
  await page.click('[data-action="login"]');
}

describe('sign-in with e-mail and password', () => {
  it('an account with one site goes to its dashboard and the session is stored', async () => {
    const { page, errors } = await openSignIn();
    await signInWithPassword(page, DEMO, PASSWORDS[DEMO]);
    await expect.poll(() => app(page, 'page')).toBe('dashboard');
    expect(await app(page, 'currentSiteName')).toBe('Demo Shop');
    expect(await app(page, 'currentUserEmail')).toBe(DEMO);
    // The session is sealed and stored once the dashboard shows.
    await expect.poll(() => page.evaluate(() => localStorage.getItem('nemla_credentials'))).not.toBeNull();
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('nemla_credentials')));
    expect(stored).toMatchObject({ apiUrl: stack.service.url, siteId: 1, userEmail: DEMO, siteName: 'Demo Shop' });
    // The token is never stored in the clear.
    expect(typeof stored.token).not.toBe('string');
    const { app_sessions: sessions } = await control('GET', 'activity');
    expect(sessions.map((s) => s.platform)).toEqual(['plimo']);
    expect(errors).toEqual([]);
  });

  it('an account with two sites goes to the site picker', async () => {
    const { page } = await openSignIn();
    await signInWithPassword(page, PICKER, PASSWORDS[PICKER]);
    await expect.poll(() => app(page, 'page')).toBe('select-site');
    expect((await app(page, 'sites')).map((s) => s.id).sort()).toEqual([2, 3]);
    expect(await page.evaluate(() => localStorage.getItem('nemla_credentials'))).toBeNull();
  });

  it('a wrong password shows "Invalid email or password" in the form', async () => {
    const { page } = await openSignIn();
    await signInWithPassword(page, DEMO, 'wrong-password');
    const error = page.locator('[data-error="login"]');
    await expect.poll(() => error.textContent()).toBe('Invalid email or password');
    expect(await error.isVisible()).toBe(true);
    expect(await app(page, 'page')).toBe('login');
    expect(await page.locator('[data-action="login"]').isEnabled()).toBe(true);
  });

  it('an unreachable service shows "Server connection error"', async () => {
    const { page } = await openSignIn();
    await page.route(`${stack.service.url}/**`, (route) => route.abort('connectionrefused'));
    await signInWithPassword(page, DEMO, PASSWORDS[DEMO]);
    await expect.poll(() => page.locator('[data-error="login"]').textContent()).toBe('Server connection error');
    expect(await app(page, 'loginLoading')).toBe(false);
  });

  it('the browser checks the address before anything is sent', async () => {
    const { page } = await openSignIn();
    await signInWithPassword(page, 'not-an-address', 'x');
    expect(await app(page, 'loginLoading')).toBe(false);
    expect(await loggedRequests('/api/v1/auth/login')).toEqual([]);
  });
});

describe('registration', () => {
  async function openRegister() {
    const opened = await openSignIn();
    await opened.page.click('[data-action="to-register"]');
    await opened.page.locator('[data-page="register"]').waitFor();
    return opened;
  }

  async function fill(page, { name = 'New Operator', email = 'new.op@example.com', password, confirm, company = '' }) {
    const form = '[data-form="register"]';
    await page.fill(`${form} input[name="name"]`, name);
    await page.fill(`${form} input[name="email"]`, email);
    await page.fill(`${form} input[name="password"]`, password);
    await page.fill(`${form} input[name="password-confirm"]`, confirm);
    await page.fill(`${form} input[name="company"]`, company);
    await page.click('[data-action="register"]');
  }

  it('a password under 8 characters is stopped by the form check, nothing is sent', async () => {
    const { page } = await openRegister();
    await fill(page, { password: '1234567', confirm: '1234567' });
    const valid = await page.$eval('[data-form="register"] input[name="password"]', (el) => el.validity.valid);
    expect(valid).toBe(false);
    expect(await app(page, 'regError')).toBe('');
    expect(await loggedRequests('/api/v1/auth/register')).toEqual([]);
  });

  it('different passwords: "Passwords do not match", nothing is sent', async () => {
    const { page } = await openRegister();
    await fill(page, { password: 'password-1', confirm: 'password-2' });
    await expect.poll(() => page.locator('[data-error="register"]').textContent()).toBe('Passwords do not match');
    expect(await loggedRequests('/api/v1/auth/register')).toEqual([]);
  });

  it('an empty company is left out of the request; the new account gets the picker', async () => {
    const { page } = await openRegister();
    const bodies = [];
    page.on('request', (req) => {
      if (req.url().endsWith('/api/v1/auth/register')) bodies.push(req.postDataJSON());
    });
    await fill(page, { password: 'password-1', confirm: 'password-1' });
    await expect.poll(() => app(page, 'page')).toBe('select-site');
    expect(bodies).toEqual([{ name: 'New Operator', email: 'new.op@example.com', password: 'password-1' }]);
    expect(await app(page, 'currentUserEmail')).toBe('new.op@example.com');
  });

  it('an address already registered shows the service text', async () => {
    const { page } = await openRegister();
    await fill(page, { email: DEMO, password: 'password-1', confirm: 'password-1', company: 'Acme' });
    await expect.poll(() => page.locator('[data-error="register"]').textContent()).toBe('Email already registered');
  });
});

describe('browser sign-in', () => {
  // Polls the page until `field` has `value` (the page's own clock may be paused).
  const fieldIs = (page, field, value) => expect.poll(() => app(page, field)).toBe(value);
  const pollScheduled = (page) => expect.poll(() => app(page, '_oauthPollTimer')).not.toBeNull();

  async function startBrowserSignIn() {
    const opened = await openSignIn({ clock: true });
    const { page, context } = opened;
    const polls = [];
    let hold = null;
    await page.route(`${stack.service.url}${POLL_PATH}?**`, async (route) => {
      const request = route.request();
      polls.push({ url: request.url(), headers: await request.allHeaders() });
      if (hold) await hold;
      await route.continue();
    });
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    // The browser sign-in page opens in a new window (outside the desktop shell).
    const signInPage = context.waitForEvent('request', (req) => req.url().includes('/auth/google/plimo'));
    await page.click('[data-action="google-login"]');
    expect((await signInPage).url()).toBe(`${stack.service.url}/auth/google/plimo?poll_token=${await app(page, '_oauthPollToken')}`);
    await pollScheduled(page);
    return { ...opened, polls, holdNext: (promise) => (hold = promise) };
  }

  it('polls 3 s after the start, then 2 s after each try ended, without a bearer token; 60 tries, then silence', async () => {
    const { page, polls, holdNext } = await startBrowserSignIn();
    expect(await page.locator('[data-action="google-login"]').isDisabled()).toBe(true);

    await page.clock.runFor(2999);
    expect(await app(page, '_oauthPollTimer')).not.toBeNull();
    expect(polls).toHaveLength(0);

    // The first try's answer is held: no second try starts however long it takes.
    let release;
    holdNext(new Promise((resolve) => (release = resolve)));
    await page.clock.runFor(1);
    await expect.poll(() => polls.length).toBe(1);
    await page.clock.runFor(10_000);
    expect(await app(page, '_oauthPollTimer')).toBeNull();
    expect(polls).toHaveLength(1);
    holdNext(null);
    release();

    await pollScheduled(page);
    await page.clock.runFor(1999);
    expect(await app(page, '_oauthPollTimer')).not.toBeNull();
    expect(polls).toHaveLength(1);
    await page.clock.runFor(1);
    await expect.poll(() => polls.length).toBe(2);

    for (let n = 3; n <= 60; n += 1) {
      await pollScheduled(page);
      await page.clock.runFor(2000);
      await expect.poll(() => polls.length).toBe(n);
    }
    await fieldIs(page, '_oauthPollToken', null);
    expect(await app(page, 'loginLoading')).toBe(false);
    expect(await app(page, 'loginError')).toBe('');
    await page.clock.runFor(120_000);
    expect(polls).toHaveLength(60);

    const token = new URL(polls[0].url).searchParams.get('token');
    expect(polls.every((p) => new URL(p.url).searchParams.get('token') === token)).toBe(true);
    expect(polls.every((p) => !('authorization' in p.headers))).toBe(true);
    const logged = await loggedRequests(POLL_PATH);
    expect(logged).toHaveLength(60);
    expect(logged.every((r) => r.authorization === false && r.method === 'GET')).toBe(true);
    expect(await page.locator('[data-action="google-login"]').isEnabled()).toBe(true);
    await page.clock.resume();
  });

  it('completed in the browser: the next poll signs in', async () => {
    const { page, polls, errors } = await startBrowserSignIn();
    await page.clock.runFor(3000);
    await expect.poll(() => polls.length).toBe(1);
    const pollToken = new URL(polls[0].url).searchParams.get('token');
    expect(pollToken).toMatch(/^[0-9a-z]{33,64}$/);
    // The first poll's "pending" reply has been handled and the next try is set
    // before the browser completes the sign-in, so the second poll is the one that signs in.
    await pollScheduled(page);
    expect(await control('POST', 'browser-signin', { poll_token: pollToken })).toMatchObject({ success: true });
    await page.clock.runFor(2000);
    await expect.poll(() => polls.length).toBe(2);
    await page.clock.resume();
    await fieldIs(page, 'page', 'dashboard');
    expect(await app(page, 'currentUserEmail')).toBe(DEMO);
    expect(await app(page, 'loginLoading')).toBe(false);
    expect(await app(page, '_oauthPollToken')).toBeNull();
    expect(errors).toEqual([]);
  });
});

// A browser sign-in of the page waits for its link.
async function startBrowserSignIn(page) {
  await page.click('[data-action="google-login"]');
  await expect.poll(() => app(page, '_oauthPollToken')).not.toBeNull();
}

describe('sign-in links through window.__handleDeepLink', () => {
  it('a valid link signs in while a browser sign-in waits', async () => {
    const { page, errors } = await openSignIn();
    await startBrowserSignIn(page);
    const { link } = await control('POST', 'signin-link', { email: DEMO });
    await page.evaluate((l) => window.__handleDeepLink(l), link);
    await expect.poll(() => app(page, 'page')).toBe('dashboard');
    expect(await app(page, 'currentUserEmail')).toBe(DEMO);
    expect(errors).toEqual([]);
  });

  it('malformed links are ignored with a note; the browser sign-in goes on waiting and a sound link completes it', async () => {
    const { page, errors } = await openSignIn();
    await startBrowserSignIn(page);
    const pollToken = await app(page, '_oauthPollToken');
    const { link } = await control('POST', 'signin-link', { email: DEMO });
    const malformed = [
      link.replace(/token=[^&]*&?/, ''),
      link.replace(/token=[^&]*/, 'token='),
      'nemla-operator://auth/callback',
      'nemla-operator://auth/callback?token=<script>alert(1)</script>',
      'nemla-operator://auth/callback?token=abc%zz',
      `nemla-operator://auth/callback?token=${'x'.repeat(20_000)}`,
    ];
    for (const bad of malformed) {
      await page.evaluate((l) => window.__handleDeepLink(l), bad);
      await expect.poll(() => app(page, 'toast')).toMatchObject({ visible: true, message: 'Sign-in link ignored: it is incomplete or damaged' });
      await expect.poll(() => page.locator('.toast-message').textContent()).toBe('Sign-in link ignored: it is incomplete or damaged');
      await page.evaluate(() => {
        window.Alpine.$data(document.getElementById('app')).toast.visible = false;
      });
      expect(await app(page, '_oauthPollToken')).toBe(pollToken);
      expect(await app(page, 'loginError')).toBe('');
    }
    expect(await loggedRequests('/api/v1/sites')).toEqual([]);
    await page.evaluate((l) => window.__handleDeepLink(l), link);
    await expect.poll(() => app(page, 'page')).toBe('dashboard');
    expect(await app(page, 'currentUserEmail')).toBe(DEMO);
    expect(errors).toEqual([]);
  });

  it('an upper-case scheme is ignored', async () => {
    const { page } = await openSignIn();
    await startBrowserSignIn(page);
    const { link } = await control('POST', 'signin-link', { email: DEMO });
    // A link that is taken starts signing in before the hook returns.
    await page.evaluate((l) => window.__handleDeepLink(l), link.replace('nemla-operator:', 'NEMLA-OPERATOR:'));
    expect(await app(page, '_oauthPollToken')).not.toBeNull();
    expect(await app(page, 'token')).toBeNull();
    expect(await app(page, 'page')).toBe('login');
    expect(await app(page, 'loginError')).toBe('');
    expect(await loggedRequests('/api/v1/sites')).toEqual([]);
  });

  it('a link that arrives while signed in does not switch the account', async () => {
    const { page } = await openSignIn();
    await signInWithPassword(page, DEMO, PASSWORDS[DEMO]);
    await expect.poll(() => app(page, 'page')).toBe('dashboard');
    const { link } = await control('POST', 'signin-link', { email: PICKER });
    const token = await app(page, 'token');
    // A link that is taken replaces the token before the hook returns.
    await page.evaluate((l) => window.__handleDeepLink(l), link);
    expect(await app(page, 'token')).toBe(token);
    expect(await app(page, 'loginLoading')).toBe(false);
    expect(await app(page, 'currentUserEmail')).toBe(DEMO);
    expect(await app(page, 'page')).toBe('dashboard');
  });
});

describe('sign-out', () => {
  it('deletes the stored session, keeps the settings, and the next start shows the sign-in screen', async () => {
    const settings = JSON.stringify({ soundEnabled: false, popupEnabled: true, visitorOnlineSound: false, language: 'en', theme: 'dark' });
    const { page, context } = await openSignIn({ storage: { nemla_settings: settings } });
    await signInWithPassword(page, DEMO, PASSWORDS[DEMO]);
    await expect.poll(() => app(page, 'page')).toBe('dashboard');
    await expect.poll(() => page.evaluate(() => localStorage.getItem('nemla_credentials'))).not.toBeNull();

    await call(page, 'logout');
    expect(await app(page, 'page')).toBe('login');
    expect(await app(page, 'token')).toBeNull();
    expect(await page.evaluate(() => localStorage.getItem('nemla_credentials'))).toBeNull();
    expect(await page.evaluate(() => localStorage.getItem('nemla_settings'))).toBe(settings);

    const next = await context.newPage();
    await next.goto(`${stack.server.url}/`);
    await next.waitForFunction(() => document.documentElement.dataset.ready === '1');
    expect(await app(next, 'page')).toBe('login');
  });
});
