// The smallest window (600 × 400 of content) in Chromium, on the built page, against the
// stand-in service: every screen, in English and in German (whose texts run longest), fits
// the window's width: nothing scrolls sideways, no control lies outside the window or is cut
// by the box that holds it, and no cut text is left narrower than a few letters. On the chat
// screen the list, the messages, the composer with a reply field of at least 150 px and the
// chat's actions are all inside the window.

import { describe, expect, it } from 'vitest';
import { useServiceStack } from './harness.js';
import { DEMO, DEMO_PASSWORD, SCREENS, openConsole, openSignIn, overflowProblems } from './screens.js';

const stack = useServiceStack({ passwords: { [DEMO]: DEMO_PASSWORD } });
const SMALLEST = { width: 600, height: 400 };

/** The chat screen's parts that must be inside the window, with their boxes. */
function chatParts() {
  const box = (selector) => {
    const el = document.querySelector(selector);
    if (!el || !el.checkVisibility()) return null;
    const r = el.getBoundingClientRect();
    return { left: Math.round(r.left), right: Math.round(r.right), width: Math.round(r.width), height: Math.round(r.height) };
  };
  return {
    window: document.documentElement.clientWidth,
    list: box('.chat-list'),
    pane: box('[data-pane="messages"]'),
    reply: box('[data-composer-input]'),
    send: box('[data-action="send-message"]'),
    accept: box('[data-action="accept-chat"]'),
    transfer: box('[data-action="transfer-chat"]'),
    close: box('[data-action="close-chat"]'),
    info: box('[data-action="visitor-info"]'),
  };
}

const CASES = ['en', 'de'].flatMap((lang) => [
  [lang, 'sign-in'],
  [lang, 'registration'],
  ...Object.keys(SCREENS).map((screen) => [lang, screen]),
]);

describe('the smallest window', () => {
  it.each(CASES)('%s: %s fits the width of a 600 × 400 window', async (lang, screen) => {
    let page;
    let problems;
    if (screen === 'sign-in' || screen === 'registration') {
      ({ page, problems } = await openSignIn(stack, { lang, viewport: SMALLEST }));
      if (screen === 'registration') await page.click('[data-action="to-register"]');
    } else {
      ({ page, problems } = await openConsole(stack, { lang, viewport: SMALLEST }));
      // In a window this narrow the navigation has collapsed by itself.
      expect(await page.evaluate(() => window.Alpine.$data(document.getElementById('app')).navCollapsed)).toBe(true);
      await SCREENS[screen](page);
    }
    expect(await page.evaluate(overflowProblems)).toEqual([]);
    expect(problems).toEqual([]);

    if (screen.startsWith('chat (') && screen !== 'chat (visitors)') {
      const parts = await page.evaluate(chatParts);
      const actions = screen === 'chat (active chat)' ? ['transfer', 'close'] : ['accept', 'close'];
      for (const part of ['list', 'pane', 'reply', 'send', 'info', ...actions]) {
        expect(parts[part], part).not.toBeNull();
        expect(parts[part].left, part).toBeGreaterThanOrEqual(0);
        expect(parts[part].right, part).toBeLessThanOrEqual(parts.window);
      }
      expect(parts.reply.width).toBeGreaterThanOrEqual(150);
      expect(parts.pane.height).toBeGreaterThanOrEqual(100);
      expect(parts.list.width).toBeGreaterThanOrEqual(150);
    }
  });

  it('the expanded navigation lies over the screen in a narrow window and leaves its width alone', async () => {
    const { page } = await openConsole(stack, { lang: 'de', viewport: SMALLEST });
    await SCREENS['chat (active chat)'](page);
    const before = await page.evaluate(chatParts);
    await page.click('.nav-collapse');
    await page.locator('.site-selector-current').waitFor();
    // The rail has finished widening.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    expect(await page.evaluate(chatParts)).toEqual(before);
    expect(await page.evaluate(overflowProblems)).toEqual([]);
    // Choosing a screen from it folds it again.
    await page.click('.nav [data-page="team"]');
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).navCollapsed === true);
  });

  it('a window that widens past 900 px expands the navigation again', async () => {
    const { page } = await openConsole(stack, { lang: 'en', viewport: SMALLEST });
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).navCollapsed === false);
    await page.setViewportSize(SMALLEST);
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).navCollapsed === true);
  });
});
