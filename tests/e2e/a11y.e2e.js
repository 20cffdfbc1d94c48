// The accessibility rule engine (axe-core) over every screen and every dialog of the console,
// in the light and in the dark theme, in Chromium, on the built page, against the stand-in
// service, and over the pop-up page: no critical and no serious violation. The one rule left
// out is colour contrast where both colours are the theme's own (the palette stays as the
// console's design has it; README.md says so); a contrast failure with any other colour counts.

import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { ROOT, useServiceStack } from './harness.js';
import { DEMO, DEMO_PASSWORD, DIALOGS, SCREENS, openConsole, openDialog, openSignIn } from './screens.js';

const stack = useServiceStack({ passwords: { [DEMO]: DEMO_PASSWORD } });
const AXE = join(ROOT, 'node_modules', 'axe-core', 'axe.min.js');

// Colours that the console's design names besides the theme: the default site colour and
// the pop-up page's accents and Accept button, the status dots, the translation switch.
const DESIGN_COLOURS = ['#6366f1', '#f59e0b', '#22c55e', '#16a34a', '#9ca3af', '#3b82f6', '#d1d5db'];

/**
 * The theme's colours as the page resolves them now (hex texts): every colour property of
 * the document's root element, each translucent one also as it shows over each opaque one
 * (a tint over a surface), and the title bar's fixed colours.
 */
function themeColours(designColours) {
  const probe = document.createElement('span');
  document.body.append(probe);
  const opaque = new Set(['#ffffff', '#223549']);
  const translucent = [];
  const hex = (rgb) => `#${rgb.map((n) => Math.round(n).toString(16).padStart(2, '0')).join('')}`;
  const root = getComputedStyle(document.documentElement);
  const names = new Set();
  for (const sheet of document.styleSheets) {
    let rules = [];
    try {
      rules = [...sheet.cssRules];
    } catch {
      continue;
    }
    const walk = (list) => {
      for (const rule of list) {
        if (rule.cssRules) walk([...rule.cssRules]);
        if (rule.style) for (const prop of rule.style) if (prop.startsWith('--')) names.add(prop);
      }
    };
    walk(rules);
  }
  for (const name of names) {
    if (!root.getPropertyValue(name).trim()) continue;
    probe.style.color = '';
    probe.style.color = `var(${name})`;
    const m = /rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)/.exec(getComputedStyle(probe).color);
    if (!m) continue;
    const rgb = [Number(m[1]), Number(m[2]), Number(m[3])];
    const alpha = m[4] === undefined ? 1 : Number(m[4]);
    if (alpha >= 1) opaque.add(hex(rgb));
    else if (alpha > 0) translucent.push({ rgb, alpha });
  }
  probe.remove();
  // One tint over a surface, and a tint over that (a badge on a highlighted entry).
  const over = (bases) => {
    const out = new Set(bases);
    for (const base of bases) {
      const b = [1, 3, 5].map((i) => parseInt(base.slice(i, i + 2), 16));
      for (const { rgb, alpha } of translucent) out.add(hex(rgb.map((c, i) => c * alpha + b[i] * (1 - alpha))));
    }
    return out;
  };
  return [...over(over(opaque)), ...designColours];
}

/** Whether two hex colours differ by at most one step in each channel (rounding). */
function near(a, b) {
  return [1, 3, 5].every((i) => Math.abs(parseInt(a.slice(i, i + 2), 16) - parseInt(b.slice(i, i + 2), 16)) <= 1);
}

/** Runs axe over the page; resolves with its critical and serious violations, one line each. */
async function violations(page, where) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: AXE });
  const palette = await page.evaluate(themeColours, DESIGN_COLOURS);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  const lines = [];
  for (const v of result.violations) {
    if (v.impact !== 'critical' && v.impact !== 'serious') continue;
    for (const node of v.nodes) {
      if (v.id === 'color-contrast') {
        const data = (node.any.find((c) => c.id === 'color-contrast') || {}).data || {};
        const own = [data.fgColor, data.bgColor].every((c) => c && palette.some((p) => near(p, c.toLowerCase())));
        if (own) continue;
      }
      lines.push(`${where}: ${v.id} (${v.impact}) ${node.target.join(' ')}: ${node.failureSummary.replace(/\s+/g, ' ').slice(0, 200)}`);
    }
  }
  return lines;
}

async function applyTheme(page, theme) {
  await page.evaluate((t) => window.Alpine.$data(document.getElementById('app')).applyTheme(t), theme);
}

describe('accessibility rules', () => {
  it.each(['light', 'dark'])('every screen and dialog in the %s theme: no critical or serious violation', async (theme) => {
    const found = [];

    const signIn = await openSignIn(stack);
    await applyTheme(signIn.page, theme);
    found.push(...(await violations(signIn.page, 'sign-in')));
    await signIn.page.click('[data-action="to-register"]');
    found.push(...(await violations(signIn.page, 'registration')));

    const { page } = await openConsole(stack);
    await applyTheme(page, theme);
    for (const [screen, show] of Object.entries(SCREENS)) {
      await show(page);
      found.push(...(await violations(page, screen)));
      for (const dialog of DIALOGS.filter((d) => d.screen === screen)) {
        await openDialog(page, dialog);
        found.push(...(await violations(page, `${screen} / ${dialog.name}`)));
        await page.keyboard.press('Escape');
        await page.locator(dialog.dialog).waitFor({ state: 'hidden' });
      }
    }

    const popup = await stack.openPage();
    const query = new URLSearchParams({ type: 'transfer_request', name: 'Anna', text: 'Hello', convId: '101', label: 'notif-1' });
    await popup.page.goto(`${stack.server.url}/notification.html?${query}`);
    await popup.page.locator('body').waitFor();
    found.push(...(await violations(popup.page, 'pop-up page')));

    expect(found).toEqual([]);
  }, 600_000);
});
