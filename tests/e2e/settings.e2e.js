// The settings screen in Chromium, on the built page, against the stand-in service: the
// preferences survive a reload, the password change reports in its form, a new picture
// shows at once (served by the stand-in), and start with the system, which a plain browser
// does not have, shows its real state instead of a success.

import { describe, expect, it } from 'vitest';
import { useServiceStack, watchToast } from './harness.js';

const DEMO = 'demo@nemla.local';
const PASSWORD = 'demo-password-1';
// A 1 x 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

const stack = useServiceStack({ passwords: { [DEMO]: PASSWORD } });
const signIn = (email, password) => stack.signIn(email, password);

const app = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const screen = (page) => page.locator('section[data-page="settings"]');
const toast = (page) => page.locator('.toast');
const switchState = (page, field) => page.locator(`[data-switch="${field}"]`).getAttribute('aria-checked');

async function waitForStart(page) {
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
}

// The demo account's stored session on its site 1 (secrets in the clear, as an earlier
// version stored them), then the settings screen from the navigation.
async function openSettings() {
  const reply = await signIn(DEMO, PASSWORD);
  const credentials = { apiUrl: stack.service.url, token: reply.token, apiKey: reply.token, siteId: 1, userEmail: DEMO, siteName: 'Demo Shop' };
  const { context, page } = await stack.openPage({
    storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' },
  });
  await page.goto(`${stack.server.url}/`);
  await waitForStart(page);
  await goToSettings(page);
  return { page, context };
}

async function goToSettings(page) {
  await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).page === 'dashboard');
  await page.click('.nav-settings');
  await screen(page).waitFor();
}

describe('settings screen', () => {
  it('theme, language and the switches survive a reload', async () => {
    const { page } = await openSettings();
    expect(await screen(page).locator('.settings-title').textContent()).toBe('App settings');
    expect(await page.locator('[data-testid="account-email"]').textContent()).toBe(DEMO);
    expect(await page.locator('[data-testid="app-version"]').textContent()).toBe('1.2.0');

    await page.click('[data-theme-choice="dark"]');
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark');
    expect(await page.locator('[data-theme-choice="dark"]').getAttribute('aria-pressed')).toBe('true');

    expect(await switchState(page, 'soundEnabled')).toBe('true');
    const saved = await watchToast(page);
    await page.click('[data-switch="soundEnabled"]');
    await expect.poll(() => saved.text()).toContain('Settings saved');
    await page.click('[data-switch="visitorOnlineSound"]');
    await page.click('[data-switch="startInTray"]');
    await expect.poll(() => switchState(page, 'startInTray')).toBe('true');
    await expect
      .poll(async () => JSON.parse(await page.evaluate(() => localStorage.getItem('nemla_settings'))).startInTray)
      .toBe(true);

    // Choosing a language stores it and reloads the page.
    await Promise.all([page.waitForEvent('load'), page.selectOption('select[name="interface-language"]', 'de')]);
    await waitForStart(page);
    await goToSettings(page);
    expect(await page.evaluate(() => document.documentElement.getAttribute('lang'))).toBe('de');
    expect(await page.locator('select[name="interface-language"]').inputValue()).toBe('de');
    expect(await screen(page).locator('.settings-title').textContent()).not.toBe('App settings');
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark');
    expect(await switchState(page, 'soundEnabled')).toBe('false');
    expect(await switchState(page, 'popupEnabled')).toBe('true');
    expect(await switchState(page, 'visitorOnlineSound')).toBe('true');
    expect(await switchState(page, 'startInTray')).toBe('true');
    expect(JSON.parse(await page.evaluate(() => localStorage.getItem('nemla_settings')))).toEqual({
      soundEnabled: false,
      popupEnabled: true,
      visitorOnlineSound: true,
      startInTray: true,
      language: 'de',
      theme: 'dark',
    });
  });

  it('start with the system, unavailable in a plain browser, shows its real state and the failure', async () => {
    const { page } = await openSettings();
    expect(await switchState(page, 'autostartEnabled')).toBe('false');
    const failed = await watchToast(page);
    await page.click('[data-switch="autostartEnabled"]');
    await expect.poll(() => failed.text()).not.toBe(null);
    expect(await toast(page).getAttribute('class')).toContain('toast-error');
    expect(await toast(page).textContent()).not.toContain('Autostart enabled');
    expect(await switchState(page, 'autostartEnabled')).toBe('false');
    expect(await page.evaluate(() => localStorage.getItem('nemla_settings'))).toBeNull();
  });

  it('password change: errors in the form, then a change that the service accepts', async () => {
    const { page } = await openSettings();
    const form = screen(page).locator('[data-block="password"]');
    const error = form.locator('[data-testid="password-error"]');
    const fill = async (current, next, confirm) => {
      await form.locator('input[name="current-password"]').fill(current);
      await form.locator('input[name="new-password"]').fill(next);
      await form.locator('input[name="confirm-password"]').fill(confirm);
      await form.locator('[data-action="change-password"]').click();
    };

    await fill(PASSWORD, 'abcdef', 'abcdeg');
    await expect.poll(() => error.textContent()).toBe('Passwords do not match');
    await fill(PASSWORD, 'abcde', 'abcde');
    await expect.poll(() => error.textContent()).toBe('Min 6 characters');
    await fill('not-the-password', 'new-secret-1', 'new-secret-1');
    await expect.poll(() => error.textContent()).toBe('Current password is incorrect');
    expect(await form.locator('input[name="new-password"]').inputValue()).toBe('new-secret-1');

    const changed = await watchToast(page);
    await fill(PASSWORD, 'new-secret-1', 'new-secret-1');
    await expect.poll(() => changed.text()).toContain('Password changed');
    expect(await error.isVisible()).toBe(false);
    for (const name of ['current-password', 'new-password', 'confirm-password']) {
      expect(await form.locator(`input[name="${name}"]`).inputValue()).toBe('');
    }
    expect((await signIn(DEMO, 'new-secret-1')).success).toBe(true);
    expect((await signIn(DEMO, PASSWORD)).success).toBe(false);
  });

  it('a new picture shows at once, served by the service; a BMP is refused', async () => {
    const { page } = await openSettings();
    const block = screen(page).locator('[data-block="profile"]');
    const avatar = block.locator('[data-testid="profile-avatar"]');
    expect(await avatar.locator('img').count()).toBe(0);
    expect(await avatar.locator('.settings-avatar-initial').textContent()).toBe('D');

    const input = block.locator('input[type="file"]');
    expect(await input.getAttribute('accept')).toBe('image/jpeg,image/png,image/webp');
    const refused = await watchToast(page);
    await input.setInputFiles({ name: 'old.bmp', mimeType: 'image/bmp', buffer: PNG });
    await expect.poll(() => refused.text()).toContain('Only JPEG, PNG, WebP');

    const updated = await watchToast(page);
    await input.setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: PNG });
    await expect.poll(() => updated.text()).toContain('Avatar updated');
    const img = avatar.locator('img');
    await img.waitFor();
    const src = await img.getAttribute('src');
    expect(src.startsWith(`${stack.service.url}/uploads/avatars/1-`)).toBe(true);
    await page.waitForFunction((el) => el.complete && el.naturalWidth === 1, await img.elementHandle());
    const served = await fetch(src);
    expect(served.headers.get('content-type')).toBe('image/png');
    expect(Buffer.from(await served.arrayBuffer())).toEqual(PNG);
  });

  it('saves the profile as typed and keeps it across a reload', async () => {
    const { page } = await openSettings();
    const block = screen(page).locator('[data-block="profile"]');
    await block.locator('input[name="profile-name"]').fill('Dana <i>Demo</i>');
    await block.locator('input[name="profile-company"]').fill('');
    const saved = await watchToast(page);
    await block.locator('[data-action="save-profile"]').click();
    await expect.poll(() => saved.text()).toContain('Profile saved');
    const user = [...stack.service.state.users.values()].find((u) => u.email === DEMO);
    expect([user.name, user.company]).toEqual(['Dana <i>Demo</i>', '']);

    await page.reload();
    await waitForStart(page);
    await goToSettings(page);
    expect(await block.locator('input[name="profile-name"]').inputValue()).toBe('Dana <i>Demo</i>');
  });

  it('the delete-account button opens the service page in a new window', async () => {
    const { page, context } = await openSettings();
    const asked = [];
    // Nothing leaves the machine: the address is recorded and the request aborted.
    await context.route('**/account/delete', (route) => {
      asked.push(route.request().url());
      return route.abort();
    });
    await Promise.all([context.waitForEvent('page'), page.click('[data-action="delete-account"]')]);
    await expect.poll(() => asked.length).toBe(1);
    // The build's service address (SERVICE_BASE_URL), not the session's apiUrl.
    expect(asked[0]).toMatch(/^https?:\/\/[^/]+\/account\/delete$/);
    expect(asked[0].startsWith(stack.service.url)).toBe(false);
  });
});
