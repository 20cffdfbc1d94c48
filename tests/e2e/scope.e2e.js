// Every reply lands in its own account and site: a screen's reply held back by the stand-in
// is released after the site (or the account) changed, and the screen keeps showing only the
// current scope's data, which it asked the service for. Also: sign-in links only during a
// browser sign-in, and a restore that waits for an unreachable, slow or broken service.

import { describe, expect, it } from 'vitest';
import { useServiceStack } from './harness.js';

const DEMO = 'demo@nemla.local'; // owns site 1
const PICKER = 'picker@nemla.local'; // sites 2 and 3
const PASSWORDS = { [DEMO]: 'demo-password-1', [PICKER]: 'picker-password-1' };
const stack = useServiceStack({ passwords: PASSWORDS });
const control = (method, path, body) => stack.control(method, path, body);
// A condition that the page reaches after some requests.
const poll = (fn) => expect.poll(fn);

const app = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const json = (page, names) =>
  page.evaluate((list) => JSON.stringify(list.map((n) => window.Alpine.$data(document.getElementById('app'))[n])), names);
// Starts an operation of the root component without waiting for it.
const start = (page, [name, ...args]) =>
  page.evaluate(([n, a]) => {
    window.Alpine.$data(document.getElementById('app'))[n](...a);
  }, [name, args]);
const call = (page, name, ...args) =>
  page.evaluate(([n, a]) => window.Alpine.$data(document.getElementById('app'))[n](...a), [name, args]);

async function token(email) {
  const reply = await stack.signIn(email, PASSWORDS[email]);
  if (!reply.success) throw new Error(`sign-in of ${email} refused`);
  return reply.token;
}

// A page restored into `email`'s stored session on `siteId`.
async function openSession(email, siteId, { apiUrl = stack.service.url } = {}) {
  const bearer = await token(email);
  const credentials = { apiUrl, token: bearer, apiKey: bearer, siteId, userEmail: email, siteName: '' };
  const { page } = await stack.openPage({ storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return { page, errors };
}

async function answered(path, query = {}) {
  const { requests } = await control('GET', 'requests');
  return requests.some(
    (r) => r.path === path && r.status !== null && Object.entries(query).every(([k, v]) => String(r.query[k]) === String(v)),
  );
}

async function heldWaiting() {
  const { holds } = await control('GET', 'holds');
  return holds.reduce((sum, h) => sum + h.waiting, 0);
}

// The screens that load data: how to open them, which request to hold for a site, the
// fields that show its data and its loading flag. `accountWide` screens keep their data
// over a change of site, so only the change of account applies to them.
const SCREENS = [
  { name: 'dashboard', open: ['openDashboard'], request: (s) => ({ path: `/api/v1/sites/${s}/stats` }), fields: ['dashStats'], loading: 'dashLoading' },
  { name: 'dialogs', open: ['openDialogs'], request: (s) => ({ path: `/api/v1/sites/${s}/conversations` }), fields: ['dialogs'], loading: 'dialogsLoading' },
  { name: 'contacts', open: ['openContacts'], request: (s) => ({ path: `/api/v1/sites/${s}/leads` }), fields: ['contacts'], loading: 'contactsLoading' },
  { name: 'blocked', open: ['openBlocked'], request: (s) => ({ path: '/api/v1/operator/blocked', query: { site_id: s } }), fields: ['blockedVisitors'], loading: 'blockedLoading' },
  { name: 'ratings', open: ['openRatings'], request: (s) => ({ path: `/api/v1/sites/${s}/ratings` }), fields: ['ratingsData', 'ratingsStats'], loading: 'ratingsLoading' },
  { name: 'usage', open: ['openUsage'], request: () => ({ path: '/api/v1/subscription/current' }), fields: ['usageSummary'], loading: 'usageLoading' },
  { name: 'analytics', open: ['openAnalytics'], request: (s) => ({ path: `/api/v1/sites/${s}/analytics` }), fields: ['analyticsData'], loading: 'analyticsLoading' },
  { name: 'knowledge', open: ['openKnowledge'], request: (s) => ({ path: `/api/v1/sites/${s}/knowledge` }), fields: ['kbItems', 'kbTotal'], loading: 'kbLoading' },
  { name: 'chat-bot', open: ['openChatbotConfig'], request: (s) => ({ path: `/api/v1/sites/${s}/chatbot` }), fields: ['cbConfig'], loading: 'cbLoading' },
  // The restored session has loaded the operator settings already: the first opening asks again.
  { name: 'operators', first: ['loadOperators'], open: ['openOperators'], request: (s) => ({ path: `/api/v1/sites/${s}/chatbot` }), fields: ['opConfig', 'routingOperators'], loading: 'opLoading' },
  { name: 'team', open: ['openTeam'], request: () => ({ path: '/api/v1/team' }), fields: ['teamMembers'], loading: 'teamLoading', accountWide: true },
  { name: 'channels', open: ['openChannels'], request: (s) => ({ path: `/api/v1/sites/${s}/channels` }), fields: ['channels', 'telegramChannel'], loading: 'channelsLoading' },
  // Pushed events change the online visitors between loads: every visitor shown must be on
  // a site of the current account.
  { name: 'visitors', open: ['loadOnlineVisitors'], request: () => ({ path: '/api/v1/operator/all-online-visitors' }), fields: ['onlineVisitors'], loading: null, accountWide: true, owned: true },
  { name: 'quick replies', open: ['_navTo', 'quick-replies', 'loadCannedPage'], request: (s) => ({ path: `/api/v1/sites/${s}/canned-responses` }), fields: ['qrItems'], loading: 'qrLoading' },
];

// How the scope changes: to the other site of the same account, or to another account.
const CHANGES = {
  site: {
    from: { email: PICKER, siteId: 2 },
    to: 3,
    async change(page) {
      await start(page, ['openDashboard']);
      await call(page, 'switchSettingsSite', 3);
    },
  },
  account: {
    from: { email: PICKER, siteId: 2 },
    to: 1,
    async change(page) {
      await call(page, 'logout');
      await page.evaluate(([url, email, password]) => {
        const data = window.Alpine.$data(document.getElementById('app'));
        Object.assign(data, { apiUrl: url, loginEmail: email, loginPassword: password });
        return data.doLogin();
      }, [stack.service.url, DEMO, PASSWORDS[DEMO]]);
      await poll(() => app(page, 'page')).toBe('dashboard');
    },
  },
};

const TABLE = SCREENS.flatMap((screen) =>
  Object.keys(CHANGES)
    .filter((change) => change === 'account' || !screen.accountWide)
    .map((change) => [screen.name, change, screen]),
);

describe('a reply of an older scope is dropped', () => {
  it.each(TABLE)('%s after a change of %s', async (_name, changeName, screen) => {
    const change = CHANGES[changeName];
    const { page, errors } = await openSession(change.from.email, change.from.siteId);
    await poll(() => app(page, 'page')).toBe('dashboard');
    const held = screen.request(change.from.siteId);
    await control('POST', 'holds', { ...held, count: 1 });
    await start(page, screen.first ?? screen.open);
    await poll(heldWaiting).toBe(1);

    await change.change(page);
    await control('DELETE', 'requests');
    await start(page, screen.open);
    const wanted = screen.request(change.to);
    // The service is asked for the current scope's data, and the screen shows it.
    await poll(() => answered(wanted.path, wanted.query)).toBe(true);
    if (screen.loading) await poll(() => app(page, screen.loading)).toBe(false);
    const current = await json(page, screen.fields);

    // The held reply of the older scope arrives now and changes nothing.
    const finished = page.waitForEvent('requestfinished', (req) => new URL(req.url()).pathname === held.path);
    await control('POST', 'holds/release');
    await finished;
    await page.evaluate(() => new Promise((r) => setTimeout(() => setTimeout(r, 0), 0)));
    if (screen.owned) {
      const siteIds = (await app(page, 'sites')).map((s) => s.id);
      const shown = await app(page, screen.fields[0]);
      expect(shown.filter((v) => !siteIds.includes(v.site_id))).toEqual([]);
    } else {
      expect(await json(page, screen.fields)).toBe(current);
    }
    expect(errors).toEqual([]);
  });
});

describe('the owner\'s rights follow the site', () => {
  it('"Open chat" on the ratings screen follows the access role of the site switched to', async () => {
    const { page } = await openSession(PICKER, 2);
    await poll(() => app(page, 'page')).toBe('dashboard');
    const sites = await app(page, 'sites');
    for (const site of sites) {
      if (site.id === (await app(page, 'siteId'))) continue;
      await call(page, 'switchSettingsSite', site.id);
      expect(await app(page, 'isOwnerOfSite')).toBe(site.access_role === 'owner');
    }
  });
});

describe('sign-in links', () => {
  async function signInScreen() {
    const { page } = await stack.openPage({ storage: { nm_lang: 'en' } });
    await page.goto(`${stack.server.url}/`);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await page.evaluate((url) => {
      window.Alpine.$data(document.getElementById('app')).apiUrl = url;
    }, stack.service.url);
    await page.locator('[data-page="login"]').waitFor();
    return page;
  }

  it('a link with no browser sign-in waiting is ignored', async () => {
    const page = await signInScreen();
    const { link } = await control('POST', 'signin-link', { email: DEMO });
    await control('DELETE', 'requests');
    await page.evaluate((l) => window.__handleDeepLink(l), link);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    expect([await app(page, 'page'), await app(page, 'token')]).toEqual(['login', null]);
    const { requests } = await control('GET', 'requests');
    expect(requests.filter((r) => r.path.startsWith('/api/v1/'))).toEqual([]);
  });

  it('during a browser sign-in, a forged user record changes nothing: the profile comes from the service', async () => {
    const page = await signInScreen();
    await page.click('[data-action="google-login"]');
    await poll(() => app(page, '_oauthPollToken')).not.toBeNull();
    const { token: bearer } = await control('POST', 'signin-link', { email: DEMO });
    const forged = Buffer.from(JSON.stringify({ id: 999, email: 'forged@example.com', api_key: 'forged-key' }), 'latin1').toString('base64');
    const link = `nemla-operator://auth/callback?token=${encodeURIComponent(bearer)}&user=${encodeURIComponent(forged)}`;
    await page.evaluate((l) => window.__handleDeepLink(l), link);
    await poll(async () => [await app(page, 'page'), await app(page, 'loginError')]).toEqual(['dashboard', '']);
    const profile = await app(page, 'profileData');
    expect(profile.email).toBe(DEMO);
    expect(profile.id).not.toBe(999);
    expect(await app(page, 'currentUserEmail')).toBe(DEMO);
    expect(await app(page, 'apiKey')).not.toBe('forged-key');
  });

  it('a link whose token the service refuses: the sign-in screen with its error', async () => {
    const page = await signInScreen();
    await page.click('[data-action="google-login"]');
    await poll(() => app(page, '_oauthPollToken')).not.toBeNull();
    await page.evaluate(() => window.__handleDeepLink('nemla-operator://auth/callback?token=not-a-session'));
    await poll(() => page.locator('[data-error="login"]').textContent()).toBe('The service refused this sign-in link');
    expect(await app(page, 'page')).toBe('login');
  });
});

describe('restore at start', () => {
  it.each([
    ['down, then up', { drop: true, count: 2 }],
    ['answering 502, then well', { status: 502, raw: '<html>Bad gateway</html>', count: 1 }],
  ])('service %s: "retrying", then restored without the operator', async (_name, refusal) => {
    await control('POST', 'refusals', { path: '/api/v1/auth/me', ...refusal });
    const { page, errors } = await openSession(DEMO, 1);
    await poll(() => app(page, 'page')).toBe('reconnecting');
    expect(await page.locator('[data-testid="reconnecting-text"]').textContent()).toBe('Cannot reach the service, retrying…');
    await poll(() => app(page, 'page')).toBe('dashboard');
    expect(await app(page, 'currentUserEmail')).toBe(DEMO);
    expect(errors).toEqual([]);
  });

  it('a hanging service: "retrying" with the sign-in screen reachable; the stored session stays', async () => {
    await control('POST', 'holds', { path: '/api/v1/auth/me' });
    const { page } = await openSession(DEMO, 1);
    await poll(() => app(page, 'page')).toBe('reconnecting');
    await page.click('[data-action="leave-restore"]');
    await poll(() => app(page, 'page')).toBe('login');
    expect(await page.evaluate(() => localStorage.getItem('nemla_credentials'))).not.toBeNull();
  });

  it('a refused session: the sign-in screen, and new sign-ins leave the stored address', async () => {
    await control('POST', 'refusals', { path: '/api/v1/auth/me', status: 401, count: 5 });
    const { page } = await openSession(DEMO, 1, { apiUrl: stack.service.url });
    await poll(() => app(page, 'page')).toBe('login');
    expect(await app(page, 'apiUrl')).not.toBe(stack.service.url);
  });
});
