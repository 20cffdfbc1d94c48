// Online visitors and the visitor side panel in Chromium, on the built page, against the
// stand-in service: visitors put online by the control interface appear in both lists,
// the search filters them, a proactive message goes out (and a second one is refused with
// the console's own text), visitor data is saved into the chat list and the header, and a
// visitor is blocked and unblocked, with translation settings taken over.

import { describe, expect, it } from 'vitest';
import { useServiceStack, watchToast } from './harness.js';

const DEMO = 'demo@nemla.local';
const PASSWORD = 'demo-password-1';

const stack = useServiceStack({ passwords: { [DEMO]: PASSWORD } });

// A page with a stored session of the demo account in its own site, on the chat screen.
async function openChatScreen() {
  const credentials = await stack.credentialsFor(DEMO, PASSWORD);
  const { page } = await stack.openPage({
    storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en', nm_chat_tab: 'pending' },
  });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.locator('.nav-item[data-page="chat"]').click();
  await page.locator('section[data-page="chat"]').waitFor();
  return { page, errors };
}

const appField = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const panel = (page) => page.locator('[data-testid="visitors-panel"]');
const row = (page, session) => panel(page).locator(`.visitors-row[data-session="${session}"]`);
const compact = (page) => page.locator('[data-testid="visitors-compact"]');

async function requests(method, path) {
  const { requests: list } = await stack.control('GET', 'requests');
  return list.filter((r) => r.method === method && r.path === path);
}

async function openVisitorsTab(page) {
  await page.locator('.chat-tab[data-tab="visitors"]').click();
  await panel(page).waitFor();
}

describe('online visitors', () => {
  it('lists the visitors of the account; one put online appears; the search filters both lists', async () => {
    const { page, errors } = await openChatScreen();
    await openVisitorsTab(page);
    await row(page, 'vs_anna_7f3c').waitFor();
    // The demo account has one site: its three seeded visitors, no site badge.
    expect(await panel(page).locator('.visitors-row').count()).toBe(3);
    expect(await panel(page).locator('[data-badge="site"]:visible').count()).toBe(0);
    expect(await row(page, 'vs_anna_7f3c').locator('.visitors-place').textContent()).toBe('Berlin, Germany');
    expect(await row(page, 'vs_anna_7f3c').locator('.visitors-duration').textContent()).toMatch(/^1[3-5]m$/);
    expect(await row(page, 'vs_guest_5d21').locator('.visitors-name').textContent()).toBe('Visitor #vs_gue');
    expect(await row(page, 'vs_anna_7f3c').locator('[data-badge="known"]').isVisible()).toBe(true);

    await stack.control('POST', 'visitors', {
      site_id: 1,
      session_id: 'vs_e2e_zoe',
      name: 'Zoe',
      city: 'Oslo',
      country: 'Norway',
      page: 'https://demo-shop.example/sale',
      title: 'Sale - Demo Shop',
    });
    await row(page, 'vs_e2e_zoe').waitFor();
    await expect.poll(() => row(page, 'vs_e2e_zoe').locator('.visitors-place').textContent()).toBe('Oslo, Norway');
    expect(await row(page, 'vs_e2e_zoe').locator('.visitors-page').textContent()).toBe('Sale - Demo Shop');
    expect(await row(page, 'vs_e2e_zoe').locator('.visitors-page').getAttribute('title')).toBe('https://demo-shop.example/sale');
    expect(await panel(page).locator('.visitors-count').textContent()).toBe('(4)');
    await expect.poll(() => compact(page).locator('.visitors-compact-item').count()).toBe(4);

    await page.locator('input[name="chat-search"]').fill('oslo');
    await expect.poll(() => panel(page).locator('.visitors-row').count()).toBe(1);
    expect(await compact(page).locator('.visitors-compact-name').allTextContents()).toEqual(['Zoe']);
    await page.locator('input[name="chat-search"]').fill('nobody-here');
    await expect.poll(() => panel(page).locator('.visitors-row').count()).toBe(0);
    // A search that hides everybody leaves the panel blank, without the empty notice.
    expect(await page.locator('[data-testid="visitors-empty"]').isVisible()).toBe(false);
    await page.locator('input[name="chat-search"]').fill('');

    // Going offline removes the visitor; a decline hides the Write button.
    await stack.control('DELETE', 'visitors/vs_e2e_zoe');
    await row(page, 'vs_e2e_zoe').waitFor({ state: 'detached' });
    await stack.control('POST', 'visitors/vs_guest_5d21/decline');
    await row(page, 'vs_guest_5d21').locator('[data-badge="declined"]').waitFor();
    expect(await row(page, 'vs_guest_5d21').locator('[data-action="write-to-visitor"]').isVisible()).toBe(false);
    expect(errors).toEqual([]);
  });

  it('sign-out empties the online visitors, also with a load running across it', async () => {
    const { page } = await openChatScreen();
    await page.locator('.chat-tab[data-tab="visitors"]').click();
    await expect.poll(async () => (await appField(page, 'onlineVisitors')).length).toBeGreaterThan(0);
    await stack.control('POST', 'refusals', { path: '/api/v1/operator/all-online-visitors', method: 'GET', status: 200, body: { success: true, visitors: [{ session_id: 'vs_late', name: 'Late' }] } });
    await page.evaluate(async () => {
      const a = window.Alpine.$data(document.getElementById('app'));
      const late = a.loadOnlineVisitors();
      await a.logout();
      await late;
    });
    expect(await appField(page, 'page')).toBe('login');
    expect(await appField(page, 'onlineVisitors')).toEqual([]);
  });

  it('a visitor brought online by the visitor simulator is listed with a Write button', async () => {
    const { page } = await openChatScreen();
    await openVisitorsTab(page);
    await row(page, 'vs_anna_7f3c').waitFor();
    const { steps } = await stack.control('POST', 'simulator/step', { count: 1 });
    expect(steps[0].action).toBe('visitor_online');
    await row(page, steps[0].session_id).waitFor();
    expect(await row(page, steps[0].session_id).locator('[data-action="write-to-visitor"]').isVisible()).toBe(true);
  });

  it('the Refresh button reloads the list of all sites', async () => {
    const { page } = await openChatScreen();
    await openVisitorsTab(page);
    await row(page, 'vs_anna_7f3c').waitFor();
    await stack.control('DELETE', 'requests');
    await panel(page).locator('[data-action="refresh-visitors"]').click();
    await expect.poll(async () => (await requests('GET', '/api/v1/operator/all-online-visitors')).length).toBeGreaterThan(0);
  });

  it('falls back to the current site when the all-sites list fails', async () => {
    const { page } = await openChatScreen();
    await openVisitorsTab(page);
    await row(page, 'vs_anna_7f3c').waitFor();
    // A body that is not JSON fails the request (the periodic reload may take a refusal too).
    await stack.control('POST', 'refusals', {
      path: '/api/v1/operator/all-online-visitors',
      raw: 'oops',
      content_type: 'text/plain',
      count: 5,
    });
    await stack.control('POST', 'visitors', { site_id: 1, session_id: 'vs_e2e_late', name: 'Late' });
    await row(page, 'vs_e2e_late').waitFor();
    await stack.control('DELETE', 'requests');
    await page.evaluate(() => {
      const app = window.Alpine.$data(document.getElementById('app'));
      app.onlineVisitors = [];
      return app.loadOnlineVisitors();
    });
    const fallback = await requests('GET', '/api/v1/operator/online-visitors');
    expect(fallback.length).toBeGreaterThan(0);
    expect(fallback.every((r) => r.query.site_id === '1')).toBe(true);
    expect(await panel(page).locator('.visitors-row').count()).toBe(4);
  });

  it('writes a proactive message; a second one gets the already-sent text', async () => {
    const { page, errors } = await openChatScreen();
    await openVisitorsTab(page);
    await row(page, 'vs_guest_5d21').waitFor();
    await row(page, 'vs_guest_5d21').locator('[data-action="write-to-visitor"]').click();
    const modal = page.locator('[data-testid="proactive-modal"]');
    await modal.waitFor();
    expect(await modal.locator('.proactive-visitor-name').textContent()).toBe('Visitor #vs_gue');
    expect(await modal.locator('.proactive-visitor-page').textContent()).toBe('https://demo-shop.example/');
    const send = modal.locator('[data-action="send-proactive"]');
    expect(await send.isDisabled()).toBe(true);

    // "/" asks for the canned replies; Enter then sends nothing; a pick fills the text.
    const text = modal.locator('textarea[name="proactive-text"]');
    await text.fill('/hi');
    await modal.locator('[data-testid="proactive-canned"]').waitFor();
    await text.press('Enter');
    await modal.locator('[data-action="insert-canned-proactive"]').first().click();
    expect(await text.inputValue()).toBe("Hello Visitor! I'm demo from Demo Shop. How can I help?");

    await text.fill('  Can I help you choose a gift?  ');
    const sent = await watchToast(page);
    await text.press('Enter');
    await modal.waitFor({ state: 'hidden' });
    await expect.poll(() => sent.text()).toContain('Proactive message sent');
    // The one request is this send's: Enter in the canned list sent none before it.
    expect(await requests('POST', '/api/v1/operator/proactive-message')).toHaveLength(1);
    const created = [...stack.service.state.chats.values()].find((c) => c.session_id === 'vs_guest_5d21');
    expect(created).toMatchObject({ mode: 'proactive_pending', site_id: 1 });
    expect(stack.service.state.messages.get(created.id).at(-1).content).toBe('Can I help you choose a gift?');
    // Waiting for the visitor's answer, it shows in neither chat tab.
    expect(await appField(page, 'filteredChats')).not.toContainEqual(expect.objectContaining({ id: created.id }));

    await row(page, 'vs_guest_5d21').locator('[data-action="write-to-visitor"]').click();
    await modal.waitFor();
    await text.fill('Hello again');
    const refused = await watchToast(page);
    await send.click();
    await expect.poll(() => refused.text()).toContain('Proactive message has already been sent to this visitor');
    expect(await modal.isVisible()).toBe(true);
    expect(await text.inputValue()).toBe('Hello again');
    await modal.locator('[data-action="cancel-proactive"]').click();
    await modal.waitFor({ state: 'hidden' });
    expect(errors).toEqual([]);
  });
});

describe('visitor side panel', () => {
  async function openMarcoPanel() {
    const opened = await openChatScreen();
    const { page } = opened;
    await page.locator('.chat-tab[data-tab="active"]').click();
    await page.locator('.chat-item[data-chat-id="102"]').click();
    await page.locator('[data-testid="chat-header-name"]', { hasText: 'Marco' }).waitFor();
    await page.locator('[data-action="visitor-info"]').click();
    await page.locator('[data-testid="visitor-panel"] .vpanel-inner').waitFor();
    return opened;
  }
  const vpanel = (page) => page.locator('[data-testid="visitor-panel"]');

  it('shows the chat data and saves the operator data into the list and the header', async () => {
    const { page, errors } = await openMarcoPanel();
    const p = vpanel(page);
    expect(await p.locator('[data-row="ip"] dd').textContent()).toBe('198.51.100.7');
    expect(await p.locator('[data-row="location"] dd').textContent()).toContain('IT, Milan');
    expect(await p.locator('[data-row="page"] a').textContent()).toBe('/checkout');
    expect(await p.locator('[data-row="email"]').isVisible()).toBe(false);
    expect(await p.locator('input[name="custom-name"]').inputValue()).toBe('Marco');
    expect(await p.locator('input[name="custom-phone"]').inputValue()).toBe('+39 02 0000 0000');

    await p.locator('input[name="custom-name"]').fill('Marco Rossi');
    await p.locator('textarea[name="notes"]').fill('Card payment failed twice');
    const saved = await watchToast(page);
    await p.locator('[data-action="save-visitor"]').click();
    await expect.poll(() => saved.text()).toContain('Visitor information saved');
    expect(await requests('PUT', '/api/v1/operator/conversation/102/visitor')).toHaveLength(1);
    expect(stack.service.state.chats.get(102)).toMatchObject({
      visitor_custom_name: 'Marco Rossi',
      visitor_custom_phone: '+39 02 0000 0000',
      visitor_notes: 'Card payment failed twice',
    });
    await page.locator('.chat-item[data-chat-id="102"] .chat-item-name', { hasText: 'Marco Rossi' }).waitFor();
    expect(await page.locator('[data-testid="chat-header-name"]').textContent()).toBe('Marco Rossi');

    await p.locator('[data-action="close-visitor-panel"]').click();
    await p.waitFor({ state: 'hidden' });
    expect(await appField(page, 'visitorSidebarConv')).toBe(null);
    expect(errors).toEqual([]);
  });

  it('a refused save shows the service error and keeps the form', async () => {
    const { page } = await openMarcoPanel();
    await stack.control('POST', 'refusals', {
      path: '/api/v1/operator/conversation/102/visitor',
      method: 'PUT',
      status: 400,
      error: 'Invalid visitor_custom_email',
    });
    await vpanel(page).locator('input[name="custom-email"]').fill('not-an-email');
    const refused = await watchToast(page);
    await vpanel(page).locator('[data-action="save-visitor"]').click();
    await expect.poll(() => refused.text()).toContain('Invalid visitor_custom_email');
    expect(await vpanel(page).locator('input[name="custom-email"]').inputValue()).toBe('not-an-email');
  });

  it('blocks and unblocks the visitor; the header badge follows', async () => {
    const { page } = await openMarcoPanel();
    const p = vpanel(page);
    const operatorBlock = p.locator('[data-action="block-operator"]');
    const aiBlock = p.locator('[data-action="block-ai"]');
    const badge = page.locator('.chat-header-blocked');
    expect(await operatorBlock.textContent()).toContain('Block operator');

    const blocked = await watchToast(page);
    await aiBlock.click();
    await expect.poll(() => aiBlock.textContent()).toContain('Unblock AI');
    await expect.poll(() => blocked.text()).toContain('Visitor blocked');
    expect(await aiBlock.getAttribute('class')).toContain('is-blocked');
    await badge.waitFor();
    expect(stack.service.state.chats.get(102).visitor_blocked_ai).toBe(true);

    await operatorBlock.click();
    await expect.poll(() => operatorBlock.textContent()).toContain('Unblock operator');
    await operatorBlock.click();
    await expect.poll(() => operatorBlock.textContent()).toContain('Block operator');
    const unblocked = await watchToast(page);
    await aiBlock.click();
    await expect.poll(() => aiBlock.textContent()).toContain('Block AI');
    await expect.poll(() => unblocked.text()).toContain('Visitor unblocked');
    await badge.waitFor({ state: 'hidden' });
    expect(stack.service.state.chats.get(102)).toMatchObject({ visitor_blocked_ai: false, visitor_blocked_operator: false });
    expect(await requests('POST', '/api/v1/operator/conversation/102/block')).toHaveLength(4);

    // A refusal changes nothing and shows nothing new.
    await stack.control('POST', 'refusals', { path: '/api/v1/operator/conversation/102/block', status: 403, error: 'forbidden' });
    const afterRefusal = await watchToast(page);
    await aiBlock.click();
    await expect.poll(async () => (await requests('POST', '/api/v1/operator/conversation/102/block')).length).toBe(5);
    // A later block that goes through, awaited: the refused one had its answer before it.
    await operatorBlock.click();
    await expect.poll(() => afterRefusal.text()).toContain('Visitor blocked');
    expect(await afterRefusal.texts()).toEqual(['Visitor blocked']);
    expect(await aiBlock.textContent()).toContain('Block AI');
    expect(stack.service.state.chats.get(102).visitor_blocked_ai).toBe(false);
  });

  it('switches the translation and chooses the visitor language', async () => {
    const { page } = await openMarcoPanel();
    const p = vpanel(page);
    const section = p.locator('[data-section="translation"]');
    await section.waitFor();
    const box = section.locator('input[data-field="auto-translate"]');
    const select = section.locator('select[data-field="visitor-lang"]');
    expect(await box.isChecked()).toBe(true);
    expect(await select.inputValue()).toBe('it');
    expect(await select.locator('option').first().textContent()).toBe('Auto-detect (IT)');

    await section.locator('.vpanel-switch').click();
    await expect.poll(() => stack.service.state.chats.get(102).translation_enabled).toBe(false);
    await expect.poll(() => box.isChecked()).toBe(false);

    await select.selectOption('fr');
    await expect.poll(() => stack.service.state.chats.get(102).visitor_lang_override).toBe('fr');
    await expect.poll(() => select.inputValue()).toBe('fr');
    expect(await page.evaluate(() => window.Alpine.$data(document.getElementById('app')).selectedChat.visitor_lang_override)).toBe('fr');
  });

  it('a refused translation switch or language keeps the previous value and shows the service\'s text', async () => {
    const { page } = await openMarcoPanel();
    const section = vpanel(page).locator('[data-section="translation"]');
    await section.waitFor();
    const box = section.locator('input[data-field="auto-translate"]');
    const select = section.locator('select[data-field="visitor-lang"]');
    const selected = (field) => page.evaluate((f) => window.Alpine.$data(document.getElementById('app')).selectedChat[f], field);

    await stack.control('POST', 'refusals', {
      path: '/api/v1/operator/translation/toggle', method: 'POST', status: 200,
      body: { success: false, error: 'Translation is not in your plan' },
    });
    const refused = await watchToast(page);
    await section.locator('.vpanel-switch').click();
    await expect.poll(() => refused.text()).toBe('Translation is not in your plan');
    expect(await box.isChecked()).toBe(true);
    expect(stack.service.state.chats.get(102).translation_enabled).not.toBe(false);
    expect(await selected('translation_enabled')).not.toBe(false);

    await stack.control('POST', 'refusals', {
      path: '/api/v1/operator/translation/set-lang', method: 'POST', status: 400, error: 'Unknown language',
    });
    const unknown = await watchToast(page);
    await select.selectOption('fr');
    await expect.poll(() => unknown.text()).toBe('Unknown language');
    expect(await select.inputValue()).toBe('it');
    expect(await selected('visitor_lang_override')).toBeFalsy();
  });
});
