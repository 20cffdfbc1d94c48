// The knowledge base and team screens in Chromium, on the built page, against the stand-in
// service: the knowledge list with its pages and filter, adding, editing, deleting and
// clearing entries, scanning the site and taking one page with the status poll; inviting
// team members for chosen sites with permissions, editing, resending and removing them;
// refusals and failures as the screens report them.

import { describe, expect, it } from 'vitest';
import { useServiceStack, watchToast } from './harness.js';

const DEMO = 'demo@nemla.local'; // Dana Demo, owns site 1 "Demo Shop" (6 knowledge entries)
const PASSWORD = 'demo-password-1';
// Works on site 3 for its owner, without the right to manage the knowledge base.
const PICKER = 'picker@nemla.local';
const PICKER_PASSWORD = 'picker-password-1';
const stack = useServiceStack({ passwords: { [DEMO]: PASSWORD, [PICKER]: PICKER_PASSWORD } });

async function openSession({ clock = false, email = DEMO, siteId = 1, siteName = 'Demo Shop' } = {}) {
  const credentials = await stack.credentialsFor(email, email === DEMO ? PASSWORD : PICKER_PASSWORD, { siteId, siteName });
  const { page } = await stack.openPage({
    storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' },
  });
  // The scan poll waits 5 s between requests; a test that watches it moves the page's clock.
  if (clock) await page.clock.install();
  const problems = [];
  page.on('pageerror', (err) => problems.push(err.message));
  page.on('console', (msg) => {
    if (/Alpine Expression Error|Alpine Warning/.test(msg.text())) problems.push(msg.text());
  });
  const sent = [];
  page.on('request', (req) => {
    const url = new URL(req.url());
    if (url.pathname.startsWith('/api/v1/')) {
      sent.push({ method: req.method(), path: url.pathname, query: url.search, body: req.postData() });
    }
  });
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).page === 'dashboard');
  return { page, problems, sent };
}

const bodies = (sent, method, path) => sent.filter((r) => r.method === method && r.path === path).map((r) => (r.body ? JSON.parse(r.body) : null));
const requestsOf = (sent, method, path) => sent.filter((r) => r.method === method && r.path === path);
const appField = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
// The scan poll runs once the start request has been answered.
const pollStarted = (page) => expect.poll(() => appField(page, 'kbCrawlTimer')).not.toBe(null);
// A positive barrier: a reload of the list, asked for now and awaited; whatever the page had
// set out to send before it was sent first.
async function listReloaded(page, sent) {
  const loads = () => sent.filter((r) => r.method === 'GET' && /^\/api\/v1\/sites\/\d+\/knowledge$/.test(r.path)).length;
  const before = loads();
  await page.click('.kb-filter-btn[data-filter=""]');
  await expect.poll(loads).toBe(before + 1);
}
const siteEntries = (siteId) => [...stack.service.state.knowledge.values()].filter((k) => k.site_id === siteId);

// ---------------------------------------------------------------------------------------------
// Knowledge base

const kbScreen = (page) => page.locator('section[data-page="knowledge"]');
const entries = (page) => kbScreen(page).locator('.kb-entry');
const entryTitles = (page) => entries(page).locator('.kb-entry-title').allTextContents();
const entryOf = (page, id) => kbScreen(page).locator(`.kb-entry[data-kb-id="${id}"]`);

async function openKnowledge(page) {
  await page.click('.nav-item[data-page="knowledge"]');
  await kbScreen(page).waitFor();
  await page.waitForFunction(() => !window.Alpine.$data(document.getElementById('app')).kbLoading);
}

function seedEntries(count) {
  const { state } = stack.service;
  for (let n = 1; n <= count; n += 1) {
    const id = state.newId('knowledge');
    state.knowledge.set(id, { id, site_id: 1, type: 'custom', title: `Note ${n}`, question: '', url: '', content: `Text ${n}`, created_at: new Date().toISOString() });
  }
}

describe('knowledge base', () => {
  it('lists the entries 20 to a page, pages through them and filters by type', async () => {
    seedEntries(20);
    const { page, problems, sent } = await openSession();
    await openKnowledge(page);
    await expect.poll(() => entries(page).count()).toBe(20);
    expect(await kbScreen(page).locator('[data-testid="kb-count"]').textContent()).toBe('26 entries');
    const pager = kbScreen(page).locator('[data-testid="kb-pager"]');
    expect(await pager.locator('.kb-page-info').textContent()).toBe('Page 1 of 2');
    expect(await pager.locator('[data-action="kb-prev"]').isDisabled()).toBe(true);
    expect(requestsOf(sent, 'GET', '/api/v1/sites/1/knowledge').map((r) => r.query)).toEqual(['?page=1&per_page=20']);

    await pager.locator('[data-action="kb-next"]').click();
    await expect.poll(() => pager.locator('.kb-page-info').textContent()).toBe('Page 2 of 2');
    // The service lists the newest first: the seeded notes fill page 1, the fixtures page 2.
    await expect.poll(() => entryTitles(page)).toEqual([
      'Opening hours of the support team: Monday to Friday, 9:00 to',
      'Checkout',
      'Desk lamp',
      'Returns',
      'How long does shipping take?',
      'About the shop',
    ]);
    expect(await entries(page).count()).toBe(6);
    expect(await pager.locator('[data-action="kb-next"]').isDisabled()).toBe(true);

    // The badges and headings of the seeded entries.
    expect(await entryOf(page, 6).locator('.kb-entry-title').textContent()).toBe('Opening hours of the support team: Monday to Friday, 9:00 to');
    expect(await entryOf(page, 2).locator('.kb-badge').textContent()).toBe('FAQ');
    expect(await entryOf(page, 2).locator('.kb-entry-title').textContent()).toBe('How long does shipping take?');
    expect(await entryOf(page, 2).locator('.kb-entry-question').textContent()).toBe('Q: How long does shipping take?');
    expect(await entryOf(page, 4).locator('.kb-badge').textContent()).toBe('SITE');
    expect(await entryOf(page, 1).locator('.kb-badge').textContent()).toBe('TEXT');

    await kbScreen(page).locator('.kb-filter-btn[data-filter="faq"]').click();
    await expect.poll(() => entryTitles(page)).toEqual(['Returns', 'How long does shipping take?']);
    expect(await kbScreen(page).locator('.kb-filter-btn.active').textContent()).toBe('FAQ');
    expect(await kbScreen(page).locator('[data-testid="kb-count"]').textContent()).toBe('2 entries');
    expect(await pager.isVisible()).toBe(false);
    expect(requestsOf(sent, 'GET', '/api/v1/sites/1/knowledge').at(-1).query).toBe('?page=1&per_page=20&type=faq');
    expect(problems).toEqual([]);
  });

  it('a failed load shows the empty state without a toast', async () => {
    const { page } = await openSession();
    await stack.control('POST', 'refusals', { path: '/api/v1/sites/1/knowledge', method: 'GET', status: 200, raw: '<html>maintenance</html>' });
    const quiet = await watchToast(page);
    await openKnowledge(page);
    await kbScreen(page).locator('[data-testid="kb-empty"]').waitFor();
    expect(await kbScreen(page).locator('.kb-empty-title').textContent()).toBe('Knowledge base is empty');
    expect(await entries(page).count()).toBe(0);
    expect(await quiet.texts()).toEqual([]);
  });

  it('adds, edits and deletes entries; a refused add keeps the form', async () => {
    const { page, problems, sent } = await openSession();
    await openKnowledge(page);
    await expect.poll(() => entries(page).count()).toBe(6);

    // Add a question; the title of blanks goes as null.
    await page.click('[data-action="kb-toggle-add"]');
    const form = kbScreen(page).locator('[data-testid="kb-add-form"]');
    await form.waitFor();
    expect(await form.locator('[data-action="kb-add-submit"]').isDisabled()).toBe(true);
    await form.locator('select[name="kb-type"]').selectOption('faq');
    await form.locator('input[name="kb-question"]').fill('  Do you ship abroad? ');
    await form.locator('input[name="kb-title"]').fill('   ');
    await form.locator('textarea[name="kb-content"]').fill(' Yes, to all EU countries. ');

    // First the service refuses: its reason shows and the form keeps its texts.
    await stack.control('POST', 'refusals', { path: '/api/v1/sites/1/knowledge', method: 'POST', status: 400, error: 'Busy' });
    const refused = await watchToast(page);
    await form.locator('[data-action="kb-add-submit"]').click();
    await expect.poll(() => refused.text()).toBe('Busy');
    expect(requestsOf(sent, 'POST', '/api/v1/sites/1/knowledge')).toHaveLength(1);
    expect(await form.isVisible()).toBe(true);
    expect(await form.locator('textarea[name="kb-content"]').inputValue()).toBe(' Yes, to all EU countries. ');

    const added = await watchToast(page);
    await form.locator('[data-action="kb-add-submit"]').click();
    await expect.poll(() => added.text()).toBe('Entry added');
    expect(bodies(sent, 'POST', '/api/v1/sites/1/knowledge').at(-1)).toEqual({
      type: 'faq',
      content: 'Yes, to all EU countries.',
      title: null,
      question: 'Do you ship abroad?',
    });
    expect(await form.isVisible()).toBe(false);
    const entry = siteEntries(1).find((k) => k.question === 'Do you ship abroad?');
    await expect.poll(() => entryOf(page, entry.id).locator('.kb-entry-title').textContent()).toBe('Do you ship abroad?');

    // Edit in place: the emptied title goes as empty text.
    const returns = entryOf(page, 3);
    await returns.locator('[data-action="kb-edit"]').click();
    const edit = returns.locator('[data-testid="kb-edit-form"]');
    await edit.waitFor();
    expect(await edit.locator('input[name="kb-edit-question"]').inputValue()).toBe('Can I return a product?');
    await edit.locator('input[name="kb-edit-title"]').fill('');
    await edit.locator('textarea[name="kb-edit-content"]').fill('Yes, within 60 days.');
    const saved = await watchToast(page);
    await edit.locator('[data-action="kb-edit-save"]').click();
    await expect.poll(() => saved.text()).toBe('Entry saved');
    expect(bodies(sent, 'PUT', '/api/v1/knowledge/3')).toEqual([{ title: '', content: 'Yes, within 60 days.', question: 'Can I return a product?' }]);
    await edit.waitFor({ state: 'hidden' });
    expect(await returns.locator('.kb-entry-content').textContent()).toBe('Yes, within 60 days.');
    expect(await returns.locator('.kb-entry-title').textContent()).toBe('Can I return a product?');
    // A text entry is edited without a question field.
    await entryOf(page, 1).locator('[data-action="kb-edit"]').click();
    expect(await entryOf(page, 1).locator('input[name="kb-edit-question"]').isVisible()).toBe(false);
    await entryOf(page, 1).locator('[data-action="kb-edit-cancel"]').click();

    // Delete: Cancel and a click outside send nothing; Delete removes the entry.
    const dialog = page.locator('[data-testid="kb-delete-dialog"]');
    await entryOf(page, 5).locator('[data-action="kb-delete"]').click();
    await dialog.waitFor();
    expect(await dialog.locator('.kb-dialog-title').textContent()).toBe('Delete entry?');
    await dialog.locator('[data-action="kb-delete-cancel"]').click();
    await dialog.waitFor({ state: 'hidden' });
    await entryOf(page, 5).locator('[data-action="kb-delete"]').click();
    await dialog.waitFor();
    await page.mouse.click(700, 12 + 40);
    await dialog.waitFor({ state: 'hidden' });
    await entryOf(page, 5).locator('[data-action="kb-delete"]').click();
    const deleted = await watchToast(page);
    await dialog.locator('[data-action="kb-delete-confirm"]').click();
    await expect.poll(() => deleted.text()).toBe('Entry deleted');
    // The one request is the confirmed delete's: Cancel and the outside click sent none.
    expect(requestsOf(sent, 'DELETE', '/api/v1/knowledge/5')).toHaveLength(1);
    await expect.poll(() => entryOf(page, 5).count()).toBe(0);
    expect(stack.service.state.knowledge.has(5)).toBe(false);
    expect(problems).toEqual([]);
  });

  it('"Clear all" asks first and removes the entries of every type, whatever the filter', async () => {
    const { page, sent } = await openSession();
    await openKnowledge(page);
    await kbScreen(page).locator('.kb-filter-btn[data-filter="faq"]').click();
    await expect.poll(() => entries(page).count()).toBe(2);

    const asked = [];
    page.once('dialog', (d) => {
      asked.push(d.message());
      d.dismiss();
    });
    await page.click('[data-action="kb-clear-all"]');
    await expect.poll(() => asked).toEqual(['Delete ALL entries from knowledge base? This action cannot be undone.']);
    // A later load that the page shows: the dismissed question sent nothing before it.
    await kbScreen(page).locator('.kb-filter-btn[data-filter=""]').click();
    await expect.poll(() => entries(page).count()).toBe(6);
    expect(requestsOf(sent, 'DELETE', '/api/v1/sites/1/knowledge/all')).toEqual([]);
    expect(siteEntries(1)).toHaveLength(6);

    page.once('dialog', (d) => d.accept());
    const cleared = await watchToast(page);
    await page.click('[data-action="kb-clear-all"]');
    await expect.poll(() => cleared.text()).toBe('Knowledge base cleared');
    expect(siteEntries(1)).toEqual([]);
    expect(siteEntries(2)).toHaveLength(1);
    await kbScreen(page).locator('[data-testid="kb-empty"]').waitFor();
    expect(await page.locator('[data-action="kb-clear-all"]').isVisible()).toBe(false);
    expect(await kbScreen(page).locator('[data-testid="kb-count"]').isVisible()).toBe(false);
  });

  it('scans the site: the status poll reports the pages found, then the result for 4 s', async () => {
    const { page, problems, sent } = await openSession({ clock: true });
    await openKnowledge(page);
    const button = page.locator('[data-action="kb-crawl"]');
    const bar = kbScreen(page).locator('[data-testid="kb-crawl-status"]');
    expect(await button.textContent()).toBe('🔄 Scan site');
    expect(await bar.isVisible()).toBe(false);

    await button.click();
    await expect.poll(() => button.textContent()).toBe('🔄 Scanning...');
    expect(await button.isDisabled()).toBe(true);
    expect(await bar.textContent()).toBe('🔄 Scanning site...');
    await pollStarted(page);
    expect(requestsOf(sent, 'POST', '/api/v1/sites/1/crawl')).toHaveLength(1);
    expect(requestsOf(sent, 'GET', '/api/v1/sites/1/crawl-status')).toHaveLength(0);

    await page.clock.runFor(5000);
    await expect.poll(() => bar.textContent()).toBe('🔄 Scanning site... Pages found: 2');
    await page.clock.runFor(5000);
    await expect.poll(() => bar.textContent()).toBe('🔄 Scanning site... Pages found: 4');
    const completed = await watchToast(page);
    await page.clock.runFor(5000);
    await expect.poll(() => completed.text()).toBe('Scan completed');
    await expect.poll(() => bar.textContent()).toBe('Scan completed');
    expect(await button.isDisabled()).toBe(false);
    expect(requestsOf(sent, 'GET', '/api/v1/sites/1/crawl-status')).toHaveLength(3);
    // The pages of the site are listed after the reload.
    await expect.poll(() => entries(page).count()).toBe(11);

    await page.clock.runFor(4000);
    await expect.poll(() => bar.isVisible()).toBe(false);
    await page.clock.runFor(20000);
    await listReloaded(page, sent);
    expect(requestsOf(sent, 'GET', '/api/v1/sites/1/crawl-status')).toHaveLength(3);
    expect(problems).toEqual([]);
  });

  it('a scan whose start fails shows "Error starting scan" and polls nothing', async () => {
    const { page, sent } = await openSession({ clock: true });
    await openKnowledge(page);
    // A reply that is not JSON fails the request like a lost connection.
    await stack.control('POST', 'refusals', { path: '/api/v1/sites/1/crawl', status: 200, raw: '<html>maintenance</html>' });
    const failed = await watchToast(page);
    await page.click('[data-action="kb-crawl"]');
    await expect.poll(() => failed.text()).toBe('Error starting scan');
    expect(await page.locator('[data-action="kb-crawl"]').isDisabled()).toBe(false);
    await page.clock.runFor(15000);
    await listReloaded(page, sent);
    expect(requestsOf(sent, 'GET', '/api/v1/sites/1/crawl-status')).toEqual([]);
  });

  it('a refused scan start shows its reason and starts no poll', async () => {
    const { page, sent } = await openSession({ clock: true });
    await openKnowledge(page);
    await stack.control('POST', 'refusals', { path: '/api/v1/sites/1/crawl', status: 409, body: { success: false, error: 'A scan is already running' } });
    const refused = await watchToast(page);
    await page.click('[data-action="kb-crawl"]');
    await expect.poll(() => refused.text()).toBe('A scan is already running');
    expect(await page.locator('[data-action="kb-crawl"]').isDisabled()).toBe(false);
    await expect.poll(() => kbScreen(page).locator('[data-testid="kb-crawl-status"]').isVisible()).toBe(false);
    await page.clock.runFor(30000);
    await listReloaded(page, sent);
    expect(requestsOf(sent, 'GET', '/api/v1/sites/1/crawl-status')).toEqual([]);
    expect(await refused.texts()).toEqual(['A scan is already running']);
  });

  it('an operator without the knowledge permission sees each refusal, never "Scanning site..."', async () => {
    const { page, sent } = await openSession({ clock: true, email: PICKER, siteId: 3, siteName: 'Bikes' });
    await openKnowledge(page);
    const refusal = 'You have no permission to manage the knowledge base';
    const scanRefused = await watchToast(page);
    await page.click('[data-action="kb-crawl"]');
    await expect.poll(() => scanRefused.text()).toBe(refusal);
    // No scan runs: the status line goes (its fade-out runs on real time) and stays gone.
    await expect.poll(() => kbScreen(page).locator('[data-testid="kb-crawl-status"]').isVisible()).toBe(false);
    await page.clock.runFor(30000);
    await listReloaded(page, sent);
    expect(requestsOf(sent, 'GET', '/api/v1/sites/3/crawl-status')).toEqual([]);

    await page.click('[data-action="kb-toggle-add"]');
    const form = kbScreen(page).locator('[data-testid="kb-add-form"]');
    await form.locator('textarea[name="kb-content"]').fill('An entry without the right');
    // The refused add brings a toast of its own, with the same text as the scan's.
    const addRefused = await watchToast(page);
    await form.locator('[data-action="kb-add-submit"]').click();
    await expect.poll(() => addRefused.text()).toBe(refusal);
    expect(requestsOf(sent, 'POST', '/api/v1/sites/3/knowledge')).toHaveLength(1);
    expect(await form.locator('textarea[name="kb-content"]').inputValue()).toBe('An entry without the right');
  });

  it('an entry beyond the service\'s length shows its error beside the field and sends nothing', async () => {
    const { page, sent } = await openSession();
    await openKnowledge(page);
    await page.click('[data-action="kb-toggle-add"]');
    const form = kbScreen(page).locator('[data-testid="kb-add-form"]');
    await form.locator('textarea[name="kb-content"]').fill('x'.repeat(60_000));
    await expect.poll(() => form.locator('[data-field-error="content"]').textContent()).toBe('At most 50000 characters');
    expect(await form.locator('[data-action="kb-add-submit"]').isDisabled()).toBe(true);
    await form.locator('textarea[name="kb-content"]').fill('Short enough');
    expect(await form.locator('[data-field-error="content"]').isVisible()).toBe(false);
    const added = await watchToast(page);
    await form.locator('[data-action="kb-add-submit"]').click();
    await expect.poll(() => added.text()).toBe('Entry added');
    expect(bodies(sent, 'POST', '/api/v1/sites/1/knowledge')).toEqual([{ type: 'custom', content: 'Short enough', title: null }]);
  });

  it('a scan that the service reports failed shows "Scan error"', async () => {
    const { page } = await openSession({ clock: true });
    await openKnowledge(page);
    await stack.control('POST', 'refusals', { path: '/api/v1/sites/1/crawl-status', status: 200, body: { success: true, status: 'failed' } });
    await page.click('[data-action="kb-crawl"]');
    await pollStarted(page);
    const failed = await watchToast(page);
    await page.clock.runFor(5000);
    await expect.poll(() => failed.text()).toBe('Scan error');
    expect(await kbScreen(page).locator('[data-testid="kb-crawl-status"]').textContent()).toBe('Scan error');
  });

  it('takes one page by its address; a malformed address is refused before sending', async () => {
    const { page, problems, sent } = await openSession();
    await openKnowledge(page);
    const field = page.locator('input[name="kb-url"]');
    const add = page.locator('[data-action="kb-url-add"]');
    expect(await add.isDisabled()).toBe(true);

    await field.fill('demo-shop.example/contact');
    const invalid = await watchToast(page);
    await field.press('Enter');
    await expect.poll(() => invalid.text()).toBe('Enter a valid URL (starts with http:// or https://)');
    await field.fill('HTTPS://demo-shop.example/contact');
    // The refusal is shown where a request would go out.
    const invalidAgain = await watchToast(page);
    await add.click();
    await expect.poll(() => invalidAgain.text()).toBe('Enter a valid URL (starts with http:// or https://)');
    expect(requestsOf(sent, 'POST', '/api/v1/sites/1/crawl-url')).toEqual([]);

    await stack.control('POST', 'refusals', { path: '/api/v1/sites/1/crawl-url', status: 400, error: 'Page could not be fetched' });
    await field.fill('https://demo-shop.example/contact');
    const notFetched = await watchToast(page);
    await add.click();
    await expect.poll(() => notFetched.text()).toBe('Page could not be fetched');
    expect(await field.inputValue()).toBe('https://demo-shop.example/contact');

    await field.fill('  https://demo-shop.example/shipping-rates  ');
    const urlAdded = await watchToast(page);
    await field.press('Enter');
    await expect.poll(() => urlAdded.text()).toBe('URL added to knowledge base');
    expect(bodies(sent, 'POST', '/api/v1/sites/1/crawl-url').at(-1)).toEqual({ url: 'https://demo-shop.example/shipping-rates' });
    expect(await field.inputValue()).toBe('');
    await expect.poll(() => entryTitles(page)).toContain('shipping-rates');
    expect(problems).toEqual([]);
  });
});

// ---------------------------------------------------------------------------------------------
// Team

const teamScreen = (page) => page.locator('section[data-page="team"]');
const memberRow = (page, email) => teamScreen(page).locator('.team-row').filter({ has: page.locator('.team-email', { hasText: email }) });
const inviteDialog = (page) => page.locator('[data-testid="team-invite-dialog"]');
const editDialog = (page) => page.locator('[data-testid="team-edit-dialog"]');

async function openTeam(page) {
  await page.click('.nav-item[data-page="team"]');
  await teamScreen(page).waitFor();
  await page.waitForFunction(() => !window.Alpine.$data(document.getElementById('app')).teamLoading);
}

describe('team', () => {
  it('lists the team with status badges and the buttons each member gets', async () => {
    const { page, problems } = await openSession();
    await openTeam(page);
    await expect.poll(() => teamScreen(page).locator('.team-row').count()).toBe(2);
    const olga = memberRow(page, 'olga@nemla.local');
    const nina = memberRow(page, 'nina@mail.example');
    expect(await olga.locator('.team-avatar').textContent()).toBe('O');
    expect(await olga.locator('.team-badge').textContent()).toBe('Active');
    expect(await olga.locator('[data-action="team-resend"]').isVisible()).toBe(false);
    expect(await nina.locator('.team-name').textContent()).toBe('Nina New');
    expect(await nina.locator('.team-badge').textContent()).toBe('Pending');
    expect(await nina.locator('[data-action="team-resend"]').isVisible()).toBe(true);
    expect(problems).toEqual([]);
  });

  it('invites by e-mail for the one owned site with chosen permissions; a taken address is refused in the window', async () => {
    const { page, problems, sent } = await openSession();
    await openTeam(page);
    await page.click('[data-action="team-invite-open"]');
    const dialog = inviteDialog(page);
    await dialog.waitFor();
    // The one owned site is already chosen.
    const site = dialog.locator('.team-site-check[data-site-id="1"] input');
    expect(await site.isChecked()).toBe(true);
    expect(await dialog.locator('[data-permission="can_chat"] input').isChecked()).toBe(true);
    expect(await dialog.locator('[data-permission="can_chat"] input').isDisabled()).toBe(true);
    const submit = dialog.locator('[data-action="team-invite-submit"]');
    expect(await submit.isDisabled()).toBe(true);
    expect(await submit.textContent()).toBe('Send Invite');

    // An address that is already in the team.
    await dialog.locator('input[name="team-email"]').fill('nina@mail.example');
    await submit.click();
    await expect.poll(() => dialog.locator('[data-testid="team-invite-error"]').textContent()).toBe('Operator with this email already exists');
    expect(await dialog.isVisible()).toBe(true);

    // Unticking the only site disables the button again.
    await site.uncheck();
    expect(await submit.isDisabled()).toBe(true);
    await site.check();

    await dialog.locator('input[name="team-name"]').fill('Max Muster');
    await dialog.locator('input[name="team-email"]').fill('max@mail.example');
    await dialog.locator('[data-permission="can_manage_knowledge"] input').check();
    await dialog.locator('[data-permission="can_view_leads"] input').uncheck();
    const invited = await watchToast(page);
    await submit.click();
    await expect.poll(() => invited.text()).toBe('Invitation sent');
    expect(bodies(sent, 'POST', '/api/v1/team').at(-1)).toEqual({
      name: 'Max Muster',
      email: 'max@mail.example',
      site_ids: [1],
      permissions: {
        can_chat: true,
        can_view_conversations: true,
        can_view_leads: false,
        can_manage_knowledge: true,
        can_manage_settings: false,
        can_view_stats: false,
      },
      send_invite: true,
      password: '',
    });
    await dialog.waitFor({ state: 'hidden' });
    await expect.poll(() => memberRow(page, 'max@mail.example').locator('.team-badge').textContent()).toBe('Pending');
    const stored = stack.service.state.team.find((m) => m.email === 'max@mail.example');
    expect(stored).toMatchObject({ status: 'pending', site_ids: [1], permissions: { can_manage_knowledge: true, can_view_leads: false } });

    // The window opens empty again after a success.
    await page.click('[data-action="team-invite-open"]');
    expect(await dialog.locator('input[name="team-email"]').inputValue()).toBe('');
    expect(await dialog.locator('[data-testid="team-invite-error"]').isVisible()).toBe(false);
    expect(problems).toEqual([]);
  });

  it('creates an operator with a password of at least 8 characters', async () => {
    const { page, sent } = await openSession();
    await openTeam(page);
    await page.click('[data-action="team-invite-open"]');
    const dialog = inviteDialog(page);
    await dialog.locator('input[name="team-email"]').fill('direct@mail.example');
    await dialog.locator('input[name="team-send-invite"]').uncheck();
    const submit = dialog.locator('[data-action="team-invite-submit"]');
    expect(await submit.textContent()).toBe('Create Operator');
    const password = dialog.locator('input[name="team-password"]');
    await password.fill('1234567');
    expect(await submit.isDisabled()).toBe(true);
    await password.fill('12345678');
    expect(await submit.isDisabled()).toBe(false);
    const created = await watchToast(page);
    await submit.click();
    await expect.poll(() => created.text()).toBe('Invitation sent');
    expect(bodies(sent, 'POST', '/api/v1/team').at(-1)).toMatchObject({ send_invite: false, password: '12345678', site_ids: [1] });
    await expect.poll(() => memberRow(page, 'direct@mail.example').locator('.team-badge').textContent()).toBe('Active');
  });

  it('a failed invitation request keeps the window open with its failure in the error line', async () => {
    const { page } = await openSession();
    await openTeam(page);
    await page.click('[data-action="team-invite-open"]');
    const dialog = inviteDialog(page);
    await dialog.locator('input[name="team-email"]').fill('late@mail.example');
    await stack.control('POST', 'refusals', { path: '/api/v1/team', method: 'POST', status: 200, raw: '<html>maintenance</html>' });
    await dialog.locator('[data-action="team-invite-submit"]').click();
    await expect.poll(() => dialog.locator('[data-testid="team-invite-error"]').textContent()).toBe('The server sent a reply that cannot be read.');
    expect(await dialog.isVisible()).toBe(true);
    expect(await dialog.locator('input[name="team-email"]').inputValue()).toBe('late@mail.example');
    // Cancel closes; the typed address stays for the next opening.
    await dialog.locator('[data-action="team-invite-cancel"]').click();
    await dialog.waitFor({ state: 'hidden' });
    await page.click('[data-action="team-invite-open"]');
    expect(await dialog.locator('input[name="team-email"]').inputValue()).toBe('late@mail.example');
  });

  it('edits a member\'s name, status and permissions; a refusal stays in the window', async () => {
    const { page, sent } = await openSession();
    await openTeam(page);
    const olga = memberRow(page, 'olga@nemla.local');
    await olga.locator('[data-action="team-edit"]').click();
    const dialog = editDialog(page);
    await dialog.waitFor();
    expect(await dialog.locator('input[name="team-edit-name"]').inputValue()).toBe('Olga Operator');
    expect(await dialog.locator('[data-status="active"]').getAttribute('aria-pressed')).toBe('true');
    expect(await dialog.locator('[data-permission="can_view_stats"] input').isChecked()).toBe(true);

    await stack.control('POST', 'refusals', { path: '/api/v1/team/1', method: 'PUT', status: 400, error: 'Invalid name' });
    await dialog.locator('[data-action="team-edit-save"]').click();
    await expect.poll(() => dialog.locator('[data-testid="team-edit-error"]').textContent()).toBe('Invalid name');
    expect(await dialog.isVisible()).toBe(true);

    await dialog.locator('input[name="team-edit-name"]').fill('Olga K.');
    await dialog.locator('[data-status="disabled"]').click();
    await dialog.locator('[data-permission="can_view_stats"] input').uncheck();
    await dialog.locator('[data-permission="can_manage_settings"] input').check();
    const first = await watchToast(page);
    await dialog.locator('[data-action="team-edit-save"]').click();
    await expect.poll(() => first.text()).toBe('Operator updated');
    await dialog.waitFor({ state: 'hidden' });
    expect(bodies(sent, 'PUT', '/api/v1/team/1').at(-1)).toEqual({
      name: 'Olga K.',
      status: 'disabled',
      permissions: {
        can_chat: true,
        can_view_conversations: true,
        can_view_leads: true,
        can_manage_knowledge: true,
        can_manage_settings: true,
        can_view_stats: false,
      },
    });
    await expect.poll(() => memberRow(page, 'olga@nemla.local').locator('.team-badge').textContent()).toBe('disabled');
    expect(await memberRow(page, 'olga@nemla.local').locator('.team-name').textContent()).toBe('Olga K.');

    // A pending member opens with neither status chosen and keeps "pending" when saved.
    await memberRow(page, 'nina@mail.example').locator('[data-action="team-edit"]').click();
    await dialog.waitFor();
    expect(await dialog.locator('[data-status="active"]').getAttribute('aria-pressed')).toBe('false');
    expect(await dialog.locator('[data-status="disabled"]').getAttribute('aria-pressed')).toBe('false');
    const second = await watchToast(page);
    await dialog.locator('[data-action="team-edit-save"]').click();
    await expect.poll(() => second.text()).toBe('Operator updated');
    await expect.poll(() => bodies(sent, 'PUT', '/api/v1/team/2').at(-1)?.status).toBe('pending');
  });

  it('resends an invitation; a refused resend shows its error', async () => {
    const { page, sent } = await openSession();
    await openTeam(page);
    const nina = memberRow(page, 'nina@mail.example');
    const resent = await watchToast(page);
    await nina.locator('[data-action="team-resend"]').click();
    await expect.poll(() => resent.text()).toBe('Invitation resent');
    expect(requestsOf(sent, 'POST', '/api/v1/team/2/resend-invite')).toHaveLength(1);
    expect(requestsOf(sent, 'GET', '/api/v1/team')).toHaveLength(1);

    await stack.control('POST', 'refusals', { path: '/api/v1/team/2/resend-invite', status: 429, error: 'Too many invitations' });
    const refused = await watchToast(page);
    await nina.locator('[data-action="team-resend"]').click();
    await expect.poll(() => refused.text()).toBe('Too many invitations');
    expect(await page.locator('.toast').getAttribute('class')).toContain('toast-error');
  });

  it('removes a member after the confirmation; cancelling sends nothing', async () => {
    const { page, sent } = await openSession();
    await openTeam(page);
    const nina = memberRow(page, 'nina@mail.example');
    const asked = [];
    page.once('dialog', (d) => {
      asked.push(d.message());
      d.dismiss();
    });
    await nina.locator('[data-action="team-remove"]').click();
    await expect.poll(() => asked).toEqual(['Remove this operator?']);

    page.once('dialog', (d) => d.accept());
    const removed = await watchToast(page);
    await nina.locator('[data-action="team-remove"]').click();
    await expect.poll(() => removed.text()).toBe('Operator removed');
    // The one request is the accepted removal's: the dismissed question sent none.
    expect(requestsOf(sent, 'DELETE', '/api/v1/team/2')).toHaveLength(1);
    await expect.poll(() => memberRow(page, 'nina@mail.example').count()).toBe(0);
    expect(stack.service.state.team.some((m) => m.email === 'nina@mail.example')).toBe(false);

    // Removing a member the service no longer knows shows its error.
    await stack.control('POST', 'refusals', { path: '/api/v1/team/1', method: 'DELETE', status: 404, error: 'Team member not found' });
    page.once('dialog', (d) => d.accept());
    const notFound = await watchToast(page);
    await memberRow(page, 'olga@nemla.local').locator('[data-action="team-remove"]').click();
    await expect.poll(() => notFound.text()).toBe('Team member not found');
    expect(await memberRow(page, 'olga@nemla.local').count()).toBe(1);
  });
});
