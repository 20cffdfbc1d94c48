// The contacts and blocked-visitors screens in Chromium, on the built page, against the
// stand-in service: the leads of every site of the account joined page by page with the
// largest page count, the search sent to every site, sites that refuse adding nothing,
// the blocked visitors of the current site listed and their blocks lifted, and the
// failures shown as empty lists without a toast (loads) or with an error toast (unblock).

import { describe, expect, it } from 'vitest';
import { useServiceStack, watchToast } from './harness.js';

const OLGA = 'olga@nemla.local';
const PICKER = 'picker@nemla.local';
const PASSWORD = 'contacts-password-1';

const stack = useServiceStack({ passwords: { [OLGA]: PASSWORD, [PICKER]: PASSWORD } });

// A page with a stored session of the account in the given current site.
async function openConsole(email, siteId) {
  const credentials = await stack.credentialsFor(email, PASSWORD, { siteId, siteName: '' });
  const { page } = await stack.openPage({ storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  // The site list of the restored session has arrived.
  await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).sites.length > 0);
  return { page, errors, token: credentials.token };
}

async function rest(token, method, path, body) {
  const res = await fetch(`${stack.service.url}/api/v1${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res.json();
}

async function requests(method, pathPrefix, pathSuffix = '') {
  const { requests: list } = await stack.control('GET', 'requests');
  return list.filter((r) => r.method === method && r.path.startsWith(pathPrefix) && r.path.endsWith(pathSuffix));
}

const leadRequests = () => requests('GET', '/api/v1/sites/', '/leads');

const appField = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const screen = (page, name) => page.locator(`section[data-page="${name}"]`);
const contactRows = (page) => screen(page, 'contacts').locator('.contacts-row');
const rowIds = async (rows) => (await rows.evaluateAll((els) => els.map((el) => el.dataset.contactId ?? el.dataset.blockedId))).map(Number);
const toast = (page) => page.locator('.toast');
const text = async (locator) => (await locator.textContent()).trim();

// The ids the service gives for one page of every site, joined in site order.
async function expectedContactIds(token, siteIds, pageNo, search = '') {
  const ids = [];
  for (const siteId of siteIds) {
    const query = `page=${pageNo}&per_page=30${search ? `&search=${encodeURIComponent(search)}` : ''}`;
    const reply = await rest(token, 'GET', `/sites/${siteId}/leads?${query}`);
    if (reply.success) ids.push(...reply.data.map((c) => c.id));
  }
  return ids;
}

async function openContactsScreen(page) {
  await page.locator('.nav-item[data-page="contacts"]').click();
  await screen(page, 'contacts').waitFor();
  await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).contactsLoading === false);
}

describe('contacts', () => {
  it('joins the sites page by page with the largest page count', async () => {
    // Site 1 gets 50 more leads (66: three pages of 30); site 3 keeps its three (one page).
    for (let i = 0; i < 50; i += 1) {
      await stack.control('POST', 'conversations', { site_id: 1, mode: 'ai', visitor_name: `Lead ${i}`, visitor_email: `lead${i}@mail.example` });
    }
    const { page, errors, token } = await openConsole(OLGA, 3);
    expect((await appField(page, 'sites')).map((s) => s.id)).toEqual([1, 3]);
    await stack.control('DELETE', 'requests');
    await openContactsScreen(page);

    const firstLoad = await leadRequests();
    expect(firstLoad.map((r) => r.path).sort()).toEqual(['/api/v1/sites/1/leads', '/api/v1/sites/3/leads']);
    expect(firstLoad.every((r) => r.query.page === '1' && r.query.per_page === '30' && r.query.search === undefined)).toBe(true);

    const firstPage = await expectedContactIds(token, [1, 3], 1);
    expect(firstPage).toHaveLength(33);
    expect(await rowIds(contactRows(page))).toEqual(firstPage);
    const info = screen(page, 'contacts').locator('[data-testid="contacts-page-info"]');
    expect(await info.textContent()).toBe('Page 1 of 3');
    expect(await page.locator('[data-action="contacts-prev"]').isDisabled()).toBe(true);

    // Pages 2 and 3 hold only the first site's records.
    await page.locator('[data-action="contacts-next"]').click();
    await expect.poll(() => info.textContent()).toBe('Page 2 of 3');
    await expect.poll(async () => rowIds(contactRows(page))).toEqual(await expectedContactIds(token, [1, 3], 2));
    expect(await contactRows(page).count()).toBe(30);
    await page.locator('[data-action="contacts-next"]').click();
    await expect.poll(() => info.textContent()).toBe('Page 3 of 3');
    await expect.poll(async () => rowIds(contactRows(page))).toEqual(await expectedContactIds(token, [1, 3], 3));
    expect(await page.locator('[data-action="contacts-next"]').isDisabled()).toBe(true);

    // The list and page stay loaded between visits.
    await stack.control('DELETE', 'requests');
    await page.locator('.nav-item[data-page="blocked"]').click();
    await openContactsScreen(page);
    expect(await info.textContent()).toBe('Page 3 of 3');
    expect(await leadRequests()).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('shows a row with its avatar, details, time and an Open button leading to the dialog history', async () => {
    const { page, token } = await openConsole(OLGA, 3);
    await openContactsScreen(page);
    const ids = await expectedContactIds(token, [1, 3], 1);
    expect(await rowIds(contactRows(page))).toEqual(ids);

    // Site 3's conversation 337 has an e-mail but no name and no phone.
    const row = screen(page, 'contacts').locator('.contacts-row[data-contact-id="337"]');
    expect(await row.locator('.contacts-avatar').textContent()).toBe('G');
    expect(await row.locator('.contacts-name').textContent()).toBe('Anonymous');
    expect(await row.locator('.contacts-email').textContent()).toBe('guest55@mail.example');
    expect(await row.locator('.contacts-phone').textContent()).toBe('—');
    expect(Number(await row.locator('.contacts-count').textContent())).toBeGreaterThan(0);
    expect(await row.locator('.contacts-time').textContent()).toMatch(/^(\d{1,2}\.\d{1,2} )?\d{2}:\d{2}$/);
    expect(await row.locator('[data-action="open-contact"]').textContent()).toBe('Open →');

    await row.locator('[data-action="open-contact"]').click();
    await expect.poll(() => appField(page, 'page')).toBe('dialogs');
    // With the dialog history in the build, the contact's transcript is what it opens.
    const hasHistory = await page.evaluate(
      () => typeof window.Alpine.$data(document.getElementById('app')).openDialogDetail === 'function',
    );
    if (hasHistory) await expect.poll(async () => (await appField(page, 'selectedDialog'))?.id).toBe(337);
  });

  it('sends the search to every site at each keystroke and shows the latest result', async () => {
    const { page, token } = await openConsole(OLGA, 3);
    await openContactsScreen(page);
    await stack.control('DELETE', 'requests');
    const search = screen(page, 'contacts').locator('input[name="contacts-search"]');
    await search.pressSequentially('yuki');
    await expect.poll(() => appField(page, 'contactsSearch')).toBe('yuki');
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).contactsLoading === false);
    // Taken before the test asks the service itself.
    const sent = await leadRequests();
    const expected = await expectedContactIds(token, [1, 3], 1, 'yuki');
    expect(expected.length).toBeGreaterThan(0);
    expect(await rowIds(contactRows(page))).toEqual(expected);

    // One load per keystroke, each asking both sites.
    expect(sent).toHaveLength(8);
    expect(sent.filter((r) => r.query.search === 'yuki').map((r) => r.path).sort()).toEqual([
      '/api/v1/sites/1/leads',
      '/api/v1/sites/3/leads',
    ]);

    await search.fill('nobody-at-all');
    await screen(page, 'contacts').locator('[data-testid="contacts-empty"]').waitFor();
    expect(await text(screen(page, 'contacts').locator('[data-testid="contacts-empty"]'))).toBe('No contacts found');
    expect(await screen(page, 'contacts').locator('[data-testid="contacts-pager"]').isVisible()).toBe(false);
  });

  it('a search typed on page 2 asks every site for page 1 of the matching records', async () => {
    for (let i = 0; i < 40; i += 1) {
      await stack.control('POST', 'conversations', { site_id: 1, mode: 'ai', visitor_name: `Match ${i}`, visitor_email: `match${i}@mail.example` });
    }
    const { page, token } = await openConsole(OLGA, 3);
    await openContactsScreen(page);
    await page.locator('[data-action="contacts-next"]').click();
    await expect.poll(() => appField(page, 'contactsPage')).toBe(2);
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).contactsLoading === false);
    await stack.control('DELETE', 'requests');
    await screen(page, 'contacts').locator('input[name="contacts-search"]').fill('match 3');
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).contactsLoading === false);
    const sent = await leadRequests();
    expect(await appField(page, 'contactsPage')).toBe(1);
    const expected = await expectedContactIds(token, [1, 3], 1, 'match 3');
    expect(expected.length).toBeGreaterThan(0);
    expect(await rowIds(contactRows(page))).toEqual(expected);
    expect(sent.map((r) => [r.path, r.query.page, r.query.search]).sort()).toEqual([
      ['/api/v1/sites/1/leads', '1', 'match 3'],
      ['/api/v1/sites/3/leads', '1', 'match 3'],
    ]);
  });

  it('a site that refuses adds nothing and a failure of every site shows the empty list, without a toast', async () => {
    // Picker may not view the contacts of site 3, where he is an operator.
    const { page, token, errors } = await openConsole(PICKER, 2);
    const quiet = await watchToast(page);
    await openContactsScreen(page);
    const own = await expectedContactIds(token, [2], 1);
    expect(own.length).toBeGreaterThan(0);
    expect(await rowIds(contactRows(page))).toEqual(own);
    expect(await quiet.texts()).toEqual([]);

    await stack.control('POST', 'refusals', { path: '/api/v1/sites/2/leads', status: 500, error: 'Index rebuilding' });
    await screen(page, 'contacts').locator('input[name="contacts-search"]').fill('a');
    await screen(page, 'contacts').locator('[data-testid="contacts-empty"]').waitFor();
    expect(await contactRows(page).count()).toBe(0);
    expect(await appField(page, 'contactsTotalPages')).toBe(1);
    expect(await quiet.texts()).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe('blocked visitors', () => {
  // Blocks three visitors of Olga's site 3: one both ways (no name: shown by IP), Tom
  // for the AI only (no IP), and a visitor without name, IP or country.
  async function blockSome(token) {
    const { conversation: bare } = await stack.control('POST', 'conversations', { site_id: 3, mode: 'ai', visitor_name: '' });
    for (const [id, type] of [[336, 'both'], [301, 'ai'], [bare.id, 'operator']]) {
      const reply = await rest(token, 'POST', `/operator/conversation/${id}/block`, { blocked: true, block_type: type });
      if (!reply.success) throw new Error(`block refused: ${reply.error}`);
    }
    return bare.id;
  }

  const blockedScreen = (page) => screen(page, 'blocked');
  const blockedRow = (page, id) => blockedScreen(page).locator(`.blocked-row[data-blocked-id="${id}"]`);

  async function openBlockedScreen(page) {
    await page.locator('.nav-item[data-page="blocked"]').click();
    await blockedScreen(page).waitFor();
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).blockedLoading === false);
  }

  it('lists the blocked visitors of the current site with their blocks, and lifts them one by one', async () => {
    const { page, token, errors } = await openConsole(OLGA, 3);
    const bareId = await blockSome(token);
    await stack.control('DELETE', 'requests');
    await openBlockedScreen(page);
    const sent = await requests('GET', '/api/v1/operator/blocked');
    expect(sent.map((r) => r.query.site_id)).toEqual(['3']);
    expect((await rowIds(blockedScreen(page).locator('.blocked-row'))).sort()).toEqual([301, 336, bareId].sort());

    const both = blockedRow(page, 336);
    expect(await both.locator('.blocked-avatar').textContent()).toBe('🚫');
    expect(await both.locator('.blocked-name').textContent()).toBe('203.0.113.136');
    expect(await both.locator('.blocked-ip').textContent()).toBe('203.0.113.136');
    expect(await both.locator('.blocked-location').textContent()).toBe('GB, London');
    expect(await both.locator('.blocked-badge:visible').allTextContents()).toEqual(['Operator', 'AI']);
    expect(await both.locator('.blocked-unblock:visible').allTextContents()).toEqual(['✓ Unblock operator', '✓ Unblock AI']);

    const tom = blockedRow(page, 301);
    expect(await tom.locator('.blocked-name').textContent()).toBe('Tom');
    expect(await tom.locator('.blocked-ip').textContent()).toBe('—');
    expect(await tom.locator('.blocked-badge:visible').allTextContents()).toEqual(['AI']);
    const bare = blockedRow(page, bareId);
    expect(await bare.locator('.blocked-name').textContent()).toBe(`Visitor #${bareId}`);
    expect(await bare.locator('.blocked-location').textContent()).toBe('—');

    // Lifting the operator block keeps the row with its AI block.
    const removed = await watchToast(page);
    await both.locator('[data-action="unblock-operator"]').click();
    await expect.poll(() => removed.text()).toBe('Block removed');
    await expect.poll(() => both.locator('.blocked-badge:visible').allTextContents()).toEqual(['AI']);
    expect(await both.locator('[data-action="unblock-operator"]').isVisible()).toBe(false);
    const [lift] = await requests('POST', '/api/v1/operator/conversation/336/block');
    expect(lift).toBeDefined();

    // Lifting the AI block as well removes the row; the service agrees.
    await both.locator('[data-action="unblock-ai"]').click();
    await both.waitFor({ state: 'detached' });
    const listed = await rest(token, 'GET', '/operator/blocked?site_id=3');
    expect(listed.visitors.map((v) => v.id).sort()).toEqual([301, bareId].sort());
    const conv = listed.visitors.find((v) => v.id === 301);
    expect([conv.visitor_blocked_ai, conv.visitor_blocked_operator]).toEqual([true, false]);
    expect(errors).toEqual([]);
  });

  it('a refused unblock shows the error toast and leaves the row as it was', async () => {
    const { page, token } = await openConsole(OLGA, 3);
    await blockSome(token);
    await openBlockedScreen(page);
    await stack.control('POST', 'refusals', { path: '/api/v1/operator/conversation/336/block', status: 500, error: 'boom' });
    const failed = await watchToast(page);
    await blockedRow(page, 336).locator('[data-action="unblock-ai"]').click();
    await expect.poll(() => failed.text()).toBe('Error while unblocking');
    expect(await toast(page).getAttribute('class')).toMatch(/toast-error/);
    expect(await blockedRow(page, 336).locator('.blocked-badge:visible').allTextContents()).toEqual(['Operator', 'AI']);
  });

  it('Refresh reloads; a failed load shows the empty list without a toast', async () => {
    const { page, token } = await openConsole(OLGA, 3);
    await openBlockedScreen(page);
    const empty = blockedScreen(page).locator('[data-testid="blocked-empty"]');
    expect(await text(empty)).toBe('No blocked visitors');

    await blockSome(token);
    await blockedScreen(page).locator('[data-action="blocked-refresh"]').click();
    await expect.poll(() => blockedScreen(page).locator('.blocked-row').count()).toBe(3);

    await stack.control('POST', 'refusals', { path: '/api/v1/operator/blocked', status: 500, error: 'down' });
    const quiet = await watchToast(page);
    await blockedScreen(page).locator('[data-action="blocked-refresh"]').click();
    await empty.waitFor();
    expect(await blockedScreen(page).locator('.blocked-row').count()).toBe(0);
    expect(await quiet.texts()).toEqual([]);
  });
});
