// Every dialog and menu from the keyboard, in Chromium, on the built page, against the
// stand-in service, in the smallest window (600 × 400) and in German: when it opens, focus
// moves into it (its first field, a menu's first entry, else the dialog itself) and the
// dialog fits the window; Tab and Shift+Tab go round its own controls and never reach the
// page behind it; Escape closes it as its Cancel does; focus goes back to the control that
// opened it.

import { describe, expect, it } from 'vitest';
import { useServiceStack } from './harness.js';
import { DEMO, DEMO_PASSWORD, DIALOGS, SCREENS, appField, openConsole, openDialog, openSignIn, overflowProblems } from './screens.js';

const stack = useServiceStack({ passwords: { [DEMO]: DEMO_PASSWORD } });

/** Where focus is, relative to the dialog found by `selector`. */
function focusIn(selector) {
  const dialog = document.querySelector(selector);
  const at = document.activeElement;
  const drawn = (el) => el.checkVisibility({ visibilityProperty: true });
  const fields = [...dialog.querySelectorAll('input:not([type=checkbox]):not([type=radio]):not([type=file]), select, textarea')].filter(
    (el) => !el.disabled && drawn(el),
  );
  const entries = [...dialog.querySelectorAll('[role=option], [role=menuitem]')].filter((el) => el.tabIndex >= 0 && drawn(el));
  return {
    inside: dialog.contains(at),
    onDialog: at === dialog,
    onFirstField: fields.length > 0 && at === fields[0],
    onFirstEntry: entries.length > 0 && at === entries[0],
    controls: dialog.querySelectorAll('button, input, select, textarea, a[href]').length,
    what: `${at.tagName.toLowerCase()}.${[...at.classList].join('.')}`,
  };
}

describe('dialogs and menus from the keyboard', () => {
  it.each(DIALOGS.map((d) => [d.name, d]))('%s', async (_, dialog) => {
    const { page, problems } = await openConsole(stack, { lang: 'de', viewport: { width: 600, height: 400 } });
    await SCREENS[dialog.screen](page);
    await openDialog(page, dialog);
    const opener = await page.locator(dialog.opener).elementHandle();

    // Focus moves in.
    await page.waitForFunction((sel) => document.querySelector(sel).contains(document.activeElement), dialog.dialog);
    const at = await page.evaluate(focusIn, dialog.dialog);
    const expected = { field: 'onFirstField', entry: 'onFirstEntry', dialog: 'onDialog' }[dialog.focus];
    expect(at[expected], `focus on ${at.what}`).toBe(true);
    expect(await page.evaluate(overflowProblems)).toEqual([]);

    // Tab and Shift+Tab stay inside, going all the way round.
    for (const key of ['Tab', 'Shift+Tab']) {
      const visited = new Set();
      for (let i = 0; i < at.controls + 2; i += 1) {
        await page.keyboard.press(key);
        const now = await page.evaluate(focusIn, dialog.dialog);
        expect(now.inside, `${key} ${i + 1} reached ${now.what}`).toBe(true);
        visited.add(now.what);
      }
      expect(visited.size).toBeGreaterThan(0);
    }

    // Escape closes it, as Cancel would, and focus goes back to the opener.
    await page.keyboard.press('Escape');
    await page.waitForFunction((field) => window.Alpine.$data(document.getElementById('app'))[field] === false, dialog.open);
    await page.locator(dialog.dialog).waitFor({ state: 'hidden' });
    expect(await appField(page, dialog.open)).toBe(false);
    await expect
      .poll(() => opener.evaluate((el) => document.activeElement === el), { message: `focus back to ${dialog.opener}` })
      .toBe(true);
    expect(problems).toEqual([]);
  });

  it('the sign-in screen puts focus in the e-mail field, also when it comes back after a sign-out', async () => {
    const { page } = await openSignIn(stack);
    const onEmail = () => page.evaluate(() => document.activeElement.matches('[data-page="login"] input[name="email"]'));
    await expect.poll(onEmail).toBe(true);
    await page.evaluate((url) => {
      window.Alpine.$data(document.getElementById('app')).apiUrl = url;
    }, stack.service.url);
    await page.fill('[data-page="login"] input[name="email"]', DEMO);
    await page.fill('[data-page="login"] input[name="password"]', DEMO_PASSWORD);
    await page.click('[data-action="login"]');
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).page === 'dashboard');
    await page.evaluate(() => window.Alpine.$data(document.getElementById('app')).logout());
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).page === 'login');
    await expect.poll(onEmail).toBe(true);
  });

  it('Escape in the write-to-visitor text with its reply list open closes the list, not the dialog', async () => {
    const { page } = await openConsole(stack, { lang: 'en' });
    await SCREENS['chat (visitors)'](page);
    const dialog = DIALOGS.find((d) => d.name === 'write to visitor');
    await openDialog(page, dialog);
    const text = page.locator('.proactive-text');
    await text.fill('/');
    await text.dispatchEvent('input');
    await page.locator('[data-testid="proactive-canned"]').waitFor();
    await text.press('Escape');
    await page.locator('[data-testid="proactive-canned"]').waitFor({ state: 'hidden' });
    expect(await appField(page, 'showProactiveModal')).toBe(true);
    await text.press('Escape');
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).showProactiveModal === false);
  });
});
