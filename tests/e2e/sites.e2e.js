// The site picker in Chromium, on the built page, against the stand-in service: adding a
// web site and a Telegram-bot project, renaming, and deleting with the confirmation.
// The session is a stored record whose site the account does not have (so the picker
// shows), or the account's own site (entered, then left with "Change project").

import { describe, expect, it } from 'vitest';
import { useServiceStack, watchToast } from './harness.js';

const PICKER = 'picker@nemla.local';
const PASSWORD = 'picker-password-1';
const BOT_TOKEN = '1234567890:AAH4kQ9vZx-Lm2Wp7tYc8Rb3Nd5Fg6';

const stack = useServiceStack({ passwords: { [PICKER]: PASSWORD } });

async function signIn(email, password) {
  const reply = await stack.signIn(email, password);
  if (!reply.success) throw new Error(`sign-in of ${email} refused: ${reply.error}`);
  return reply.token;
}

// A page whose stored session belongs to `email` with `siteId` as the current site. The
// record is stored the way an earlier version did (secrets in the clear), which is read.
async function openSession({ email = PICKER, password = PASSWORD, siteId = 999 } = {}) {
  const token = await signIn(email, password);
  const credentials = { apiUrl: stack.service.url, token, apiKey: token, siteId, userEmail: email, siteName: 'Stored name' };
  const { context, page } = await stack.openPage({
    storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' },
  });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return { page, context, errors };
}

const appField = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const picker = (page) => page.locator('section[data-page="select-site"]');
const rows = (page) => picker(page).locator('.picker-row');
const rowNamed = (page, name) => rows(page).filter({ has: page.locator('.picker-row-name', { hasText: name }) });

async function requests(method, path) {
  const { requests: list } = await stack.control('GET', 'requests');
  return list.filter((r) => r.method === method && r.path === path);
}

describe('site picker', () => {
  it('lists the sites by display name with their domains', async () => {
    const { page, errors } = await openSession();
    await picker(page).waitFor();
    await expect.poll(() => rows(page).count()).toBe(2);
    const names = await rows(page).locator('.picker-row-name').allTextContents();
    const domains = await rows(page).locator('.picker-row-domain').allTextContents();
    expect(names).toEqual(['Garden Store', 'bike-rental.example']);
    expect(domains).toEqual(['garden-store.example', 'bike-rental.example']);
    await expect.poll(() => picker(page).locator('.picker-title').textContent()).toBe('Select a site');
    expect(errors).toEqual([]);
  });

  it('adds a web site from the add menu; the dimmed entries do nothing', async () => {
    const { page } = await openSession();
    await picker(page).waitFor();
    await page.click('[data-action="add-menu"]');
    const menu = page.locator('[data-testid="add-menu"]');
    await menu.waitFor();
    expect(await menu.locator('.picker-menu-item .picker-menu-title').allTextContents()).toEqual([
      'Add site',
      'Telegram bot',
      'Viber',
      'WhatsApp',
      'Instagram',
    ]);
    // Dimmed entries are marked disabled; the click is delivered all the same.
    expect(await menu.locator('[data-channel="Viber"]').getAttribute('aria-disabled')).toBe('true');
    await menu.locator('[data-channel="Viber"]').click({ force: true });
    expect(await menu.isVisible()).toBe(true);
    expect(await page.locator('[data-testid="add-site-form"]').isVisible()).toBe(false);

    // A click elsewhere closes the menu.
    await page.mouse.click(8, 200);
    await menu.waitFor({ state: 'hidden' });
    await page.click('[data-action="add-menu"]');
    await menu.waitFor();

    await menu.locator('[data-action="add-site"]').click();
    await menu.waitFor({ state: 'hidden' });
    const form = page.locator('[data-testid="add-site-form"]');
    await form.waitFor();
    expect(await form.locator('[data-action="create-site"]').isDisabled()).toBe(true);

    // An address the service refuses: its error shows in the form, the text stays.
    await form.locator('input[name="site-url"]').fill('not a url');
    await form.locator('input[name="site-url"]').press('Enter');
    await expect.poll(() => form.locator('[data-testid="create-site-error"]').textContent()).toBe('Enter a valid site address');
    expect(await form.locator('input[name="site-url"]').inputValue()).toBe('not a url');

    await form.locator('input[name="site-url"]').fill('  shop.example  ');
    const added = await watchToast(page);
    await form.locator('[data-action="create-site"]').click();
    await rowNamed(page, 'shop.example').waitFor();
    await expect.poll(() => added.text()).toContain('Site added!');
    expect(await form.isVisible()).toBe(false);
    const created = [...stack.service.state.sites.values()].find((s) => s.domain === 'shop.example');
    expect(created).toMatchObject({ name: 'shop.example', owner_id: 2 });
    // The new project is listed, not entered.
    expect(await appField(page, 'page')).toBe('select-site');
  });

  it('adds a Telegram-bot project', async () => {
    const { page } = await openSession();
    await picker(page).waitFor();
    await page.click('[data-action="add-menu"]');
    await page.click('[data-action="add-telegram"]');
    const form = page.locator('[data-testid="telegram-form"]');
    await form.waitFor();
    const tokenField = form.locator('input[name="bot-token"]');
    expect((await tokenField.getAttribute('placeholder')).length).toBe(41);

    await tokenField.fill('   ');
    expect(await form.locator('[data-action="connect-bot"]').isDisabled()).toBe(true);
    const refused = await watchToast(page);
    await tokenField.press('Enter');
    await expect.poll(() => refused.text()).toContain('Enter bot token');
    expect(await requests('POST', '/api/v1/channels/telegram-standalone')).toEqual([]);

    await tokenField.fill(BOT_TOKEN);
    const connected = await watchToast(page);
    await form.locator('[data-action="connect-bot"]').click();
    await rowNamed(page, 'Telegram bot 1234567890').waitFor();
    await expect.poll(() => connected.text()).toContain('Telegram bot connected!');
    expect(await form.isVisible()).toBe(false);
  });

  it('renames a site; a blank name sends nothing', async () => {
    const { page } = await openSession();
    await picker(page).waitFor();
    const garden = rowNamed(page, 'Garden Store');
    await garden.waitFor();
    // Only the sites the account owns can be renamed.
    expect(await rowNamed(page, 'bike-rental.example').locator('[data-action="rename"]').isVisible()).toBe(false);
    await garden.locator('[data-action="rename"]').click();
    const dialog = page.locator('[data-testid="rename-site-dialog"]');
    await dialog.waitFor();
    const field = dialog.locator('input[name="site-new-name"]');
    expect(await field.inputValue()).toBe('Garden Store');
    expect(await appField(page, 'page')).toBe('select-site');

    await field.fill('   ');
    await field.press('Enter');
    expect(await dialog.isVisible()).toBe(true);
    expect(await requests('PUT', '/api/v1/sites/2')).toEqual([]);

    await field.fill('  Garden & Co <b>  ');
    await field.press('Enter');
    await dialog.waitFor({ state: 'hidden' });
    await rowNamed(page, 'Garden & Co <b>').waitFor();
    expect(stack.service.state.sites.get(2).name).toBe('Garden & Co <b>');
    // Shown as text: no element was made from the name.
    expect(await rows(page).first().locator('.picker-row-name b').count()).toBe(0);

    // Escape closes the dialog.
    await rowNamed(page, 'Garden & Co').locator('[data-action="rename"]').click();
    await dialog.waitFor();
    await field.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
  });

  it('deletes a site after the confirmation; the trash button does not enter the site', async () => {
    const { page } = await openSession();
    await picker(page).waitFor();
    const garden = rowNamed(page, 'Garden Store');
    await garden.locator('[data-action="delete"]').click();
    const dialog = page.locator('[data-testid="delete-site-dialog"]');
    await dialog.waitFor();
    expect(await appField(page, 'page')).toBe('select-site');
    expect(await dialog.locator('.picker-dialog-target').textContent()).toBe('Garden Store');
    expect(await dialog.locator('.picker-dialog-title').textContent()).toBe('Delete site?');

    // Cancel keeps the site; a click on the dimmed page closes the dialog too.
    await dialog.locator('[data-action="cancel-delete"]').click();
    await dialog.waitFor({ state: 'hidden' });
    await garden.locator('[data-action="delete"]').click();
    await dialog.waitFor();
    await dialog.click({ position: { x: 5, y: 80 } });
    await dialog.waitFor({ state: 'hidden' });
    expect(stack.service.state.sites.has(2)).toBe(true);
    expect(await requests('DELETE', '/api/v1/sites/2')).toEqual([]);

    await garden.locator('[data-action="delete"]').click();
    const deleted = await watchToast(page);
    await dialog.locator('[data-action="confirm-delete"]').click();
    await dialog.waitFor({ state: 'hidden' });
    await expect.poll(() => rows(page).count()).toBe(1);
    await expect.poll(() => deleted.text()).toContain('Site deleted');
    expect(stack.service.state.sites.has(2)).toBe(false);
  });

  it("a refused delete (a team member's site) keeps the dialog open with the service's error", async () => {
    const { page } = await openSession();
    await picker(page).waitFor();
    await rowNamed(page, 'bike-rental.example').locator('[data-action="delete"]').click();
    const dialog = page.locator('[data-testid="delete-site-dialog"]');
    const refused = await watchToast(page);
    await dialog.locator('[data-action="confirm-delete"]').click();
    await expect.poll(() => refused.text()).toContain('Only the owner of the site may do this');
    expect(await dialog.isVisible()).toBe(true);
    expect(await rows(page).count()).toBe(2);
  });

  it('deleting the current site deletes the stored session', async () => {
    const { page } = await openSession({ siteId: 2 });
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).page === 'dashboard');
    await page.click('.nav-settings');
    await page.click('[data-action="change-site"]');
    await picker(page).waitFor();
    expect(await page.evaluate(() => localStorage.getItem('nemla_credentials'))).not.toBeNull();

    await rowNamed(page, 'Garden Store').locator('[data-action="delete"]').click();
    await page.locator('[data-action="confirm-delete"]').click();
    await expect.poll(() => rows(page).count()).toBe(1);
    expect(await page.evaluate(() => localStorage.getItem('nemla_credentials'))).toBeNull();
    expect(await appField(page, 'siteId')).toBeNull();
  });

  it('"Another account" signs out to the sign-in screen', async () => {
    const { page } = await openSession();
    await picker(page).waitFor();
    expect(await page.locator('[data-action="other-account"]').textContent()).toContain('← Another account');
    await page.click('[data-action="other-account"]');
    await page.locator('[data-page="login"]').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('nemla_credentials'))).toBeNull();
  });
});
