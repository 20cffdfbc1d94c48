// A walk through every screen and control of the account screens in Chromium, on the built
// page, against the stand-in service: sign-in, the dashboard and every navigation item,
// the site selector, the settings screen with each of its buttons, the site picker with
// its menu, forms and dialogs, and sign-out. Nothing on the way may raise an error in the
// page or in a template expression, and the session's secrets never show in the clear: not
// in the console, not in local storage, not in what the service was asked.

import { describe, expect, it } from 'vitest';
import { useServiceStack } from './harness.js';

const PICKER = 'picker@nemla.local'; // two sites
const PASSWORD = 'picker-password-1';
const stack = useServiceStack({ passwords: { [PICKER]: PASSWORD } });

const field = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const pageIs = (page, value) =>
  page.waitForFunction((v) => window.Alpine.$data(document.getElementById('app')).page === v, value);

describe('walk through the account screens', () => {
  it('raises no page or template error and shows no secret in the clear', async () => {
    const { page } = await stack.openPage({ storage: { nm_lang: 'en' } });
    const problems = [];
    const consoleText = [];
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
    page.on('console', (msg) => {
      consoleText.push(msg.text());
      // Errors of the page's code; a resource the browser could not load is no such error.
      const script = msg.type() === 'error' && !msg.text().startsWith('Failed to load resource');
      if (script || /Alpine Expression Error/.test(msg.text())) problems.push(`console: ${msg.text()}`);
    });
    await page.goto(`${stack.server.url}/`);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await page.evaluate((url) => {
      window.Alpine.$data(document.getElementById('app')).apiUrl = url;
    }, stack.service.url);

    // Sign-in and registration screens.
    await page.click('[data-action="to-register"]');
    await page.click('[data-action="to-login"]');
    await page.fill('[data-page="login"] input[name="email"]', PICKER);
    await page.fill('[data-page="login"] input[name="password"]', PASSWORD);
    await page.click('[data-action="login"]');
    await pageIs(page, 'select-site');
    const token = await field(page, 'token');
    const apiKey = await field(page, 'apiKey');
    expect(token).toBeTruthy();

    // The picker: the add menu, both forms, the rename and delete dialogs, then a site.
    await page.click('[data-action="add-menu"]');
    await page.click('[data-action="add-site"]');
    await page.click('[data-action="cancel-site"]');
    await page.click('[data-action="add-menu"]');
    await page.click('[data-action="add-telegram"]');
    await page.click('[data-action="cancel-bot"]');
    await page.locator('[data-action="rename"]').first().click();
    await page.click('[data-action="cancel-rename"]');
    await page.locator('[data-action="delete"]').first().click();
    await page.click('[data-action="cancel-delete"]');
    await page.locator('.picker-row').first().click();
    await pageIs(page, 'dashboard');

    // Every navigation item, the status toggle, the site selector, the rail.
    const items = page.locator('.nav-item');
    for (let i = 0; i < (await items.count()); i += 1) await items.nth(i).click();
    await page.click('.nav-status');
    await page.click('.site-selector-current');
    await page.locator('.site-selector-item').nth(1).click();
    await page.click('.nav-collapse');
    await page.click('.nav-collapse');

    // The settings screen and each of its buttons that stays on the page.
    await page.click('.nav-settings');
    await pageIs(page, 'settings');
    for (const action of ['check-updates', 'save-profile', 'change-password']) {
      await page.click(`[data-action="${action}"]`);
    }
    await page.click('[data-theme-choice="dark"]');
    await page.click('[data-switch="soundEnabled"]');
    await page.click('[data-action="change-site"]');
    await pageIs(page, 'select-site');
    await page.click('[data-action="other-account"]');
    await pageIs(page, 'login');
    // A later sign-in at the stand-in whose refusal is awaited: the session's pending work
    // went out before it.
    await page.evaluate((url) => {
      window.Alpine.$data(document.getElementById('app')).apiUrl = url;
    }, stack.service.url);
    await page.fill('[data-page="login"] input[name="email"]', PICKER);
    await page.fill('[data-page="login"] input[name="password"]', 'not-the-password');
    await page.click('[data-action="login"]');
    await expect.poll(() => page.locator('[data-error="login"]').textContent()).toBe('Invalid email or password');

    expect(problems).toEqual([]);
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    const { requests } = await stack.control('GET', 'requests');
    for (const secret of [token, apiKey]) {
      expect(consoleText.join('\n')).not.toContain(secret);
      expect(stored).not.toContain(secret);
      expect(JSON.stringify(requests)).not.toContain(secret);
    }
    expect(await field(page, 'token')).toBeNull();
    expect(JSON.stringify(await field(page, 'profileData'))).not.toContain(apiKey);
  });
});
