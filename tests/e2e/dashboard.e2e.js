// The dashboard and the consumption screen in Chromium, on the built page, against the
// stand-in service: the totals of all the account's sites added up after the site is
// entered, the live state of the console following pushed events, the loading state and a
// refresh in which every site fails, and the plan usage with its bars, its next reset and
// the error text of a failed load.

import { describe, expect, it } from 'vitest';
import { useServiceStack, watchToast } from './harness.js';

const OLGA = 'olga@nemla.local';
const DEMO = 'demo@nemla.local';
const PASSWORDS = { [OLGA]: 'olga-password-1', [DEMO]: 'demo-password-1' };
const NBSP = '\u00a0';

const stack = useServiceStack({ passwords: PASSWORDS });

async function signIn(email) {
  const reply = await stack.signIn(email, PASSWORDS[email]);
  if (!reply.success) throw new Error(`sign-in of ${email} refused: ${reply.error}`);
  return reply.token;
}

// A page whose stored session of `email` in `siteId` is restored at start, which enters the
// site and shows the dashboard.
async function openSession(email, siteId, siteName) {
  const token = await signIn(email);
  const credentials = { apiUrl: stack.service.url, token, apiKey: token, siteId, userEmail: email, siteName };
  const { page } = await stack.openPage({
    storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' },
  });
  const errors = [];
  const consoleLines = [];
  page.on('pageerror', (err) => errors.push(err.message));
  page.on('console', (m) => consoleLines.push(m.text()));
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return { page, token, errors, consoleLines };
}

// The service's own answer to a REST call of the account.
async function rest(token, path) {
  const res = await fetch(`${stack.service.url}/api/v1${path}`, { headers: { Authorization: `Bearer ${token}` } });
  return res.json();
}

// The totals that the six cards must show, added up from the service's replies per site.
async function expectedTotals(token) {
  const { sites } = await rest(token, '/sites');
  const sum = { conversations_total: 0, conversations_today: 0, conversations_week: 0, leads_total: 0, messages_total: 0, knowledge_chunks: 0 };
  for (const site of sites) {
    const reply = await rest(token, `/sites/${site.id}/stats`);
    for (const key of Object.keys(sum)) sum[key] += reply.stats[key];
  }
  return { sites, sum };
}

// Waits for a value that the page reaches after service calls and pushed events.
const poll = (fn) => expect.poll(fn);
const appField = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const screen = (page) => page.locator('section[data-page="dashboard"]');
const card = (page, id) => screen(page).locator(`.dash-card[data-card="${id}"] .dash-card-value`);
const row = (page, id) => screen(page).locator(`.dash-row[data-row="${id}"] .dash-row-value`);
const cardValues = (page) => screen(page).locator('.dash-card-value').allTextContents();
const usage = (page) => page.locator('section[data-page="usage"]');

// The page's requests (the test's own calls of the service carry no Origin).
async function pageRequests(method, pathPattern) {
  const { requests: list } = await stack.control('GET', 'requests');
  return list.filter((r) => r.origin === stack.server.url && r.method === method && pathPattern.test(r.path));
}

describe('dashboard', () => {
  it('opens on entering the site with the figures of all sites added up', async () => {
    const { page, token, errors } = await openSession(OLGA, 3, 'bike-rental.example');
    const { sites, sum } = await expectedTotals(token);
    expect(sites.map((s) => s.id).sort()).toEqual([1, 3]);
    await screen(page).locator('[data-testid="dash-body"]').waitFor();
    expect(await appField(page, 'page')).toBe('dashboard');
    await poll(() => card(page, 'conversations').textContent()).toBe(String(sum.conversations_total));
    expect(await cardValues(page)).toEqual([
      String(sum.conversations_total),
      String(sum.conversations_today),
      String(sum.conversations_week),
      String(sum.leads_total),
      String(sum.messages_total),
      String(sum.knowledge_chunks),
      String((await appField(page, 'onlineVisitors')).length),
    ]);
    expect(await screen(page).locator('.dash-card-label').allTextContents()).toEqual([
      'Total conversations',
      'Today',
      'This week',
      'Leads',
      'Messages',
      'Knowledge base',
      'Online visitors',
    ]);
    // One statistics request per site of the account.
    const asked = (await pageRequests('GET', /^\/api\/v1\/sites\/\d+\/stats$/)).map((r) => r.path).sort();
    expect(asked).toEqual(['/api/v1/sites/1/stats', '/api/v1/sites/3/stats']);
    expect(await screen(page).locator('.dash-title').textContent()).toBe('Statistics');
    expect(await screen(page).locator('[data-testid="dash-site"]').textContent()).toBe('bike-rental.example');
    expect(await row(page, 'site-name').textContent()).toBe('bike-rental.example');
    expect(await row(page, 'email').textContent()).toBe(OLGA);
    expect(errors).toEqual([]);
  });

  it('follows the live state: connection, status, chats waiting, unread messages, visitors', async () => {
    const { page, token } = await openSession(OLGA, 1, 'Demo Shop');
    await screen(page).locator('[data-testid="dash-body"]').waitFor();
    await poll(() => row(page, 'websocket').textContent()).toBe('🟢 Connected');
    expect(await row(page, 'websocket').getAttribute('class')).toContain('dash-good');
    // The operator's status as the service reported it at start.
    const online = await appField(page, 'operatorOnline');
    await poll(() => row(page, 'status').textContent()).toBe(online ? '🟢 Online' : '⚫ Offline');

    // The visitors on the account's sites as the service lists them; the rows show the root
    // component's own counters.
    const { visitors: listed } = await rest(token, '/operator/all-online-visitors');
    expect(listed.length).toBeGreaterThan(0);
    await poll(() => row(page, 'visitors').textContent()).toBe(String(listed.length));
    const visitorsBefore = listed.length;
    // Chat 101 of site 1 waits for an operator.
    await poll(() => appField(page, 'pendingCount')).toBeGreaterThan(0);
    const pendingBefore = await appField(page, 'pendingCount');
    expect(await row(page, 'pending').textContent()).toBe(String(pendingBefore));
    expect(await row(page, 'active').textContent()).toBe(String(await appField(page, 'activeCount')));
    expect(await row(page, 'unread').textContent()).toBe('0');

    // A visitor comes online on site 1.
    await stack.control('POST', 'visitors', { site_id: 1, session_id: 'dash-visitor-1', name: 'Vera' });
    await poll(() => row(page, 'visitors').textContent()).toBe(String(visitorsBefore + 1));
    expect(await card(page, 'visitors').textContent()).toBe(String(visitorsBefore + 1));

    // A chat asks for an operator, then its visitor writes again: pending and unread rise.
    const { conversation } = await stack.control('POST', 'conversations', { site_id: 1, session_id: 'dash-visitor-1', visitor_name: 'Vera', content: 'Hello?' });
    await poll(() => row(page, 'pending').textContent()).toBe(String(pendingBefore + 1));
    const unreadBefore = Number(await row(page, 'unread').textContent());
    await stack.control('POST', `conversations/${conversation.id}/visitor-message`, { content: 'Anyone there?' });
    await poll(() => row(page, 'unread').textContent()).toBe(String(unreadBefore + 1));

    // The operator changes the status from the navigation, both ways.
    await page.click('.nav-status');
    await poll(() => row(page, 'status').textContent()).toBe(online ? '⚫ Offline' : '🟢 Online');
    await page.click('.nav-status');
    await poll(() => row(page, 'status').textContent()).toBe(online ? '🟢 Online' : '⚫ Offline');
    await page.click('.nav-status');
    await poll(() => row(page, 'status').textContent()).toBe(online ? '⚫ Offline' : '🟢 Online');
    expect(await row(page, 'status').getAttribute('class')).toContain(online ? 'dash-muted' : 'dash-good');

    // The service drops the push connection.
    await stack.control('POST', 'sockets/drop', { email: OLGA });
    await poll(() => row(page, 'websocket').textContent()).toBe('🔴 Disconnected');
    expect(await row(page, 'websocket').getAttribute('class')).toContain('dash-bad');

    // The totals have not been reloaded by any of this.
    expect(await pageRequests('GET', /^\/api\/v1\/sites\/1\/stats$/)).toHaveLength(1);
  });

  it('shows "Loading..." instead of the cards while a load runs; a refresh with every site failing shows zeros', async () => {
    const { page, errors } = await openSession(OLGA, 3, 'bike-rental.example');
    await screen(page).locator('[data-testid="dash-body"]').waitFor();
    await poll(() => card(page, 'conversations').textContent()).not.toBe('0');
    const visitors = await card(page, 'visitors').textContent();

    // Hold the statistics requests of the refresh until the loading state has been seen.
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    await page.route('**/api/v1/sites/*/stats', async (route) => {
      await held;
      await route.fallback();
    });
    for (const site of [1, 3]) {
      await stack.control('POST', 'refusals', { path: `/api/v1/sites/${site}/stats`, status: 500, error: 'Statistics unavailable' });
    }
    const quiet = await watchToast(page);
    await screen(page).locator('[data-action="dash-refresh"]').click();
    await screen(page).locator('[data-testid="dash-loading"]').waitFor();
    expect(await screen(page).locator('[data-testid="dash-loading"]').textContent()).toBe('Loading...');
    expect(await screen(page).locator('.dash-card').count()).toBe(0);
    release();

    await screen(page).locator('[data-testid="dash-body"]').waitFor();
    expect(await cardValues(page)).toEqual(['0', '0', '0', '0', '0', '0', visitors]);
    expect(await screen(page).locator('[data-testid="dash-loading"]').isVisible()).toBe(false);
    // No toast for a failed load.
    expect(await quiet.texts()).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('adds up mixed site records as counts: another key name, text, negatives and missing counts', async () => {
    const { page, errors } = await openSession(OLGA, 3, 'bike-rental.example');
    await screen(page).locator('[data-testid="dash-body"]').waitFor();
    await poll(() => card(page, 'conversations').textContent()).not.toBe('0');
    await stack.control('POST', 'refusals', {
      path: '/api/v1/sites/1/stats',
      status: 200,
      body: { success: true, stats: { conversations_total: 10, conversations_today: 'n/a', leads_total: -4, messages_total: 7, knowledge_chunks: 3 } },
    });
    await stack.control('POST', 'refusals', {
      path: '/api/v1/sites/3/stats',
      status: 200,
      body: { success: true, stats: { total_conversations: 5, conversations_week: null, leads_total: 2, total_messages: '12' } },
    });
    await screen(page).locator('[data-action="dash-refresh"]').click();
    await poll(() => card(page, 'conversations').textContent()).toBe('15');
    const values = await cardValues(page);
    expect(values.slice(0, 6)).toEqual(['15', '0', '0', '2', '7', '3']);
    for (const value of values) expect(value).toMatch(/^\d+$/);
    await stack.control('DELETE', 'refusals');
    expect(errors).toEqual([]);
  });
});

describe('consumption', () => {
  it('shows the plan, the counters with their bars and the next reset', async () => {
    // Limits that put the bars in each colour band.
    const plan = stack.service.state.subscriptions.find((s) => s.user_id === 1);
    Object.assign(plan.limits, { messages: 130, tokens: 30000, sites: 100 });
    delete plan.limits.knowledge_chunks;

    const { page, token, consoleLines } = await openSession(DEMO, 1, 'Demo Shop');
    await screen(page).waitFor();
    const { usage: expected } = await rest(token, '/subscription/current');
    await page.click('.nav-item[data-page="usage"]');
    await usage(page).locator('[data-testid="usage-body"]').waitFor();
    expect(await appField(page, 'page')).toBe('usage');
    expect(await usage(page).locator('.dash-title').textContent()).toBe('Plan usage');
    expect(await usage(page).locator('[data-testid="usage-plan"]').textContent()).toBe('Pro');
    expect(await usage(page).locator('[data-testid="usage-cost"]').textContent()).toBe('$12.3456');

    const counter = (id) => usage(page).locator(`.usage-card[data-counter="${id}"]`);
    const shown = async (id) => ({
      title: await counter(id).locator('.usage-card-title').textContent(),
      used: await counter(id).locator('.usage-card-used').textContent(),
      limit: await counter(id).locator('.usage-card-limit').textContent(),
      note: await counter(id).locator('.usage-card-note').textContent(),
      bar: await counter(id).locator('.usage-bar').evaluate((el) => ({ width: el.style.width, color: getComputedStyle(el).backgroundColor })),
    });
    // 127 of 130 messages; 127 × 180 tokens of 30 000; 1 site of 100; knowledge unlimited.
    expect(expected.messages).toEqual({ used: 127, limit: 130 });
    expect(expected.tokens).toEqual({ used: 22860, limit: 30000 });
    expect(await shown('messages')).toEqual({
      title: '💬 Messages',
      used: '127',
      limit: ' / 130',
      note: '98% used',
      bar: { width: '98%', color: 'rgb(239, 68, 68)' },
    });
    expect(await shown('tokens')).toEqual({
      title: '🔤 Tokens',
      used: `22${NBSP}860`,
      limit: ` / 30${NBSP}000`,
      note: '76% used',
      bar: { width: '76%', color: 'rgb(245, 158, 11)' },
    });
    expect(await shown('sites')).toEqual({
      title: '🌐 Sites',
      used: '1',
      limit: ' / 100',
      note: '1% used',
      bar: { width: '1%', color: 'rgb(99, 102, 241)' },
    });
    expect(await shown('knowledge_chunks')).toMatchObject({
      title: '📚 Knowledge base (chunks)',
      used: String(expected.knowledge_chunks.used),
      limit: '/ ∞',
      note: 'Unlimited',
      bar: { width: '0%' },
    });

    // The next reset in the interface language and the page's time zone.
    const { locale, timeZone } = await page.evaluate(() => ({
      locale: document.documentElement.lang,
      timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    }));
    const date = new Date(expected.next_reset).toLocaleDateString(locale, { day: 'numeric', month: 'long', year: 'numeric', timeZone });
    expect(await usage(page).locator('[data-testid="usage-reset"]').textContent()).toBe(`Next reset: ${date}`);
    expect(date).toMatch(/\d{4}/);
    expect(consoleLines.some((line) => line.startsWith('[Usage] API response: {'))).toBe(true);
  });

  it('shows the error text of a failed load, and the record after a successful refresh', async () => {
    const { page } = await openSession(DEMO, 1, 'Demo Shop');
    await screen(page).waitFor();
    await stack.control('POST', 'refusals', { path: '/api/v1/subscription/current', status: 503, error: 'Billing is unavailable' });
    const quiet = await watchToast(page);
    await page.click('.nav-item[data-page="usage"]');
    const error = usage(page).locator('[data-testid="usage-error"]');
    await error.waitFor();
    expect(await error.locator('.usage-error-text').textContent()).toBe('⚠️ Error: Billing is unavailable');
    // A plain browser has no developer tools of the shell to point at: no hint.
    expect(await error.locator('.usage-error-hint').isVisible()).toBe(false);
    expect(await usage(page).locator('[data-testid="usage-body"]').count()).toBe(0);
    expect(await quiet.texts()).toEqual([]);

    // A connection that breaks: the operator's text for it stands there, the browser's own
    // words go to the console only. (The browser tries
    // a request again when a connection breaks, so every try is dropped.)
    await stack.control('POST', 'refusals', { path: '/api/v1/subscription/current', drop: true, count: 50 });
    await usage(page).locator('[data-action="usage-refresh"]').click();
    await poll(() => error.locator('.usage-error-text').textContent()).toBe('⚠️ Error: Cannot reach the server. Check your connection.');
    // x-show shows an element at the next animation frame, after its text has changed.
    await poll(() => error.isVisible()).toBe(true);

    await stack.control('DELETE', 'refusals');
    await usage(page).locator('[data-action="usage-refresh"]').click();
    await usage(page).locator('[data-testid="usage-body"]').waitFor();
    expect(await error.isVisible()).toBe(false);
    expect(await usage(page).locator('[data-testid="usage-plan"]').textContent()).toBe('Pro');
    expect(await usage(page).locator('.usage-card-limit').first().textContent()).toBe(` / 5${NBSP}000`);
  });
});
