// The pop-up page in Chromium, from the built pages, with a recording stand-in of the
// platform's page object: its card, its colours, and the events of its buttons.

import { describe, expect, it } from 'vitest';
import { useServiceStack } from './harness.js';

const stack = useServiceStack();

// Opens the pop-up page; the page object records every call in window.__calls.
async function openPopup(query, label = 'notif-1700000000000') {
  const { page } = await stack.openPage();
  await page.addInitScript((ownLabel) => {
    window.__calls = [];
    const invoke = (cmd, args = {}) => {
      window.__calls.push({ cmd, args });
      return Promise.resolve(null);
    };
    window.__NEMLA__ = {
      invoke,
      event: { emit: (event, payload) => invoke('event.emit', { event, payload }), listen: () => Promise.resolve(() => {}) },
      metadata: { currentWindow: { label: ownLabel } },
    };
  }, label);
  await page.setViewportSize({ width: 360, height: 130 });
  await page.goto(`${stack.server.url}/notification.html${query}`);
  return page;
}

const calls = (page) => page.evaluate(() => window.__calls);

describe('pop-up page', () => {
  it('draws the transfer card with the site colour and sends Accept, then closes', async () => {
    const page = await openPopup(
      '?type=transfer_request&name=Anna&text=Hello&convId=42&label=notif-1700000000000&color=%2310b981&acceptBtn=Accept',
    );
    const card = page.locator('#card');
    // Measured once its slide-in (which overshoots its place) has finished, not while it runs.
    await card.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
    expect(await card.evaluate((el) => getComputedStyle(el).opacity)).toBe('1');
    const box = await card.boundingBox();
    expect([box.x, box.y, box.width]).toEqual([8, 8, 340]);
    const accent = 'rgb(16, 185, 129)';
    expect(await page.locator('.edge').evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(accent);
    expect(await page.locator('#type-line').evaluate((el) => getComputedStyle(el).color)).toBe(accent);
    expect(await page.locator('#accept-btn').textContent()).toBe('✓ Accept');

    await page.click('#accept-btn');
    await expect.poll(async () => (await calls(page)).map((c) => c.cmd)).toEqual(['event.emit', 'event.emit', 'window.close']);
    const [action, closed] = await calls(page);
    expect(action.args).toEqual({ event: 'notification-action', payload: { action: 'accept', convId: '42' } });
    expect(closed.args).toEqual({ event: 'notif-closed', payload: { label: 'notif-1700000000000' } });
  });

  it('keeps the theme accent when the colour is not a colour', async () => {
    const page = await openPopup('?type=visitor_message&color=url(http%3A%2F%2F127.0.0.1%3A1%2Fx)');
    expect(await page.locator('.icon').evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgb(99, 102, 241)');
    expect(await page.locator('#accept-btn').isVisible()).toBe(false);
  });
});
