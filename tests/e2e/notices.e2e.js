// The notices banner in Chromium, on the built page, against the stand-in service: a notice
// for this console is served when the session starts and covers the window until OK, which
// marks it read; a notice for other clients is not shown.

import { describe, expect, it } from 'vitest';
import { useServiceStack } from './harness.js';

const DEMO = 'demo@nemla.local';
const PASSWORD = 'demo-password-1';

const stack = useServiceStack({ passwords: { [DEMO]: PASSWORD } });

async function addNotice(fields) {
  const reply = await stack.control('POST', 'notifications', { push: false, ...fields });
  if (!reply.success) throw new Error(`notice refused: ${reply.error}`);
  return reply.notification;
}

async function requests(method, path) {
  const { requests: list } = await stack.control('GET', 'requests');
  return list.filter((r) => r.method === method && r.path === path);
}

// A page with the demo account's stored session on its own site 1.
async function openSession() {
  const credentials = await stack.credentialsFor(DEMO, PASSWORD);
  const { page, context } = await stack.openPage({
    storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' },
  });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return { page, context, errors };
}

const banner = (page) => page.locator('[data-testid="notice-banner"]');
const appField = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);

// Waits until the page has asked for the unread notices `count` times in all.
async function noticeLoads(count) {
  await expect.poll(async () => (await requests('GET', '/api/v1/notifications/unread')).length).toBe(count);
}

describe('notices banner', () => {
  it('shows the notice for this console as text and hides it on OK, marking it read', async () => {
    const notice = await addNotice({
      title: '<b>Maintenance</b> tonight',
      message: 'From 22:00.\nChats may drop for a minute.',
      platforms: ['plimo'],
    });
    const { page, errors } = await openSession();
    await banner(page).waitFor({ state: 'visible' });
    expect(await banner(page).locator('.notice-title').textContent()).toBe('<b>Maintenance</b> tonight');
    expect(await banner(page).locator('.notice-message').textContent()).toBe('From 22:00.\nChats may drop for a minute.');
    expect(await banner(page).locator('.notice-title b').count()).toBe(0);
    // The message keeps its line break: two lines high.
    const lines = await banner(page)
      .locator('.notice-message')
      .evaluate((el) => Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)));
    expect(lines).toBe(2);

    await banner(page).locator('button.notice-ok').click();
    await banner(page).waitFor({ state: 'hidden' });
    expect(await appField(page, 'adminNotification')).toBeNull();
    await expect.poll(async () => (await requests('POST', `/api/v1/notifications/${notice.id}/read`)).length).toBe(1);

    // Read: the next start shows no banner.
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await noticeLoads(2);
    expect(await appField(page, 'adminNotification')).toBeNull();
    expect(await banner(page).isVisible()).toBe(false);
    expect(errors).toEqual([]);
  });

  it('shows a notice pushed to the running console and marks it read on OK', async () => {
    const { page, errors } = await openSession();
    await noticeLoads(1);
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).connected === true);
    expect(await banner(page).isVisible()).toBe(false);

    const { notification, delivered } = await stack.control('POST', 'notifications', {
      title: 'Update tonight',
      message: 'Please save your work.',
    });
    expect(delivered).toBeGreaterThan(0);
    await banner(page).waitFor({ state: 'visible' });
    expect(await banner(page).locator('.notice-title').textContent()).toBe('Update tonight');
    expect(await banner(page).locator('.notice-message').textContent()).toBe('Please save your work.');

    await banner(page).locator('button.notice-ok').click();
    await banner(page).waitFor({ state: 'hidden' });
    await expect.poll(async () => (await requests('POST', `/api/v1/notifications/${notification.id}/read`)).length).toBe(1);
    expect(errors).toEqual([]);
  });

  it('passes over notices for other clients and takes the first for all', async () => {
    // The fixture's notice 1 is for the web dashboard only.
    await addNotice({ title: 'For the phone app', platforms: ['ios'] });
    await addNotice({ title: 'For everyone', platforms: ['all'] });
    await addNotice({ title: 'Also for the console', platforms: ['plimo'] });
    const { page } = await openSession();
    await banner(page).waitFor({ state: 'visible' });
    expect(await banner(page).locator('.notice-title').textContent()).toBe('For everyone');
    expect(await banner(page).locator('.notice-message').textContent()).toBe('');
  });

  it('takes every click until OK, the title bar and the navigation included', async () => {
    await addNotice({ title: 'Read me first', platforms: ['all'] });
    const { page } = await openSession();
    await banner(page).waitFor({ state: 'visible' });
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).page === 'dashboard');
    // Wait for the fade-in to end, so the clicks meet the finished banner.
    await expect.poll(() => banner(page).evaluate((el) => getComputedStyle(el).opacity)).toBe('1');

    const settings = await page.locator('button.nav-settings').boundingBox();
    await page.mouse.click(settings.x + settings.width / 2, settings.y + settings.height / 2);
    const close = await page.locator('#titlebar-close').boundingBox();
    const hit = await page.evaluate(
      ({ x, y }) => document.elementFromPoint(x, y).closest('[data-testid="notice-banner"]') !== null,
      { x: close.x + close.width / 2, y: close.y + close.height / 2 },
    );
    expect(hit).toBe(true);
    expect(await appField(page, 'page')).toBe('dashboard');
    expect(await banner(page).isVisible()).toBe(true);

    // Keyboard focus stays on the banner's button.
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement.classList.contains('notice-ok'))).toBe(true);
    await page.keyboard.press('Enter');
    await banner(page).waitFor({ state: 'hidden' });
    await page.locator('button.nav-settings').click();
    expect(await appField(page, 'page')).toBe('settings');
  });

  it('closes on OK while the network is down; the notice comes back at the next load', async () => {
    const notice = await addNotice({ title: 'Still unread', platforms: ['plimo'] });
    const { page, context } = await openSession();
    await banner(page).waitFor({ state: 'visible' });
    await context.setOffline(true);
    await banner(page).locator('button.notice-ok').click();
    await banner(page).waitFor({ state: 'hidden' });
    expect(await requests('POST', `/api/v1/notifications/${notice.id}/read`)).toEqual([]);

    await context.setOffline(false);
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await banner(page).waitFor({ state: 'visible' });
    expect(await banner(page).locator('.notice-title').textContent()).toBe('Still unread');
  });
});
