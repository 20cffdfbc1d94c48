// The console in each of its seven languages, on the built page against the stand-in service:
// from the first frame no text on screen and no title, placeholder or aria-label is a language
// key, on every screen, after a sign-in through the form; a first start with a German system
// language is German everywhere (<html lang>, the settings, the texts, the errors); and the
// failures of a request reach the operator as translated texts, never as the transport's words.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ROOT, launchBrowser, useServiceStack, watchToast } from './harness.js';
import { CATALOGUE_KEYS } from '../web/lang-catalogue.js';

const DEMO = 'demo@nemla.local';
const PASSWORD = 'demo-password-1';
const LANGS = ['en', 'ru', 'uk', 'de', 'fr', 'es', 'pl'];
// The texts as written (the build ships the language files grouped and without the texts
// English gives; the page reads them as these).
const lang = (code) => JSON.parse(readFileSync(join(ROOT, 'web', 'public', 'lang', `${code}.json`), 'utf8'));
const EN = lang('en');
const KEYS = [...new Set([...Object.keys(EN), ...CATALOGUE_KEYS])];

const stack = useServiceStack({ passwords: { [DEMO]: PASSWORD } });

const appField = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const pageIs = (page, value) =>
  page.waitForFunction((v) => window.Alpine.$data(document.getElementById('app')).page === v, value);

// Counts the page's requests that are still out, so a screen is read once its loads are done.
function trackRequests(page) {
  const out = new Set();
  page.on('request', (req) => out.add(req));
  page.on('requestfinished', (req) => out.delete(req));
  page.on('requestfailed', (req) => out.delete(req));
  return {
    async settled() {
      await expect.poll(() => out.size).toBe(0);
      // Alpine renders what the replies changed on its next tick.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    },
  };
}

// Every text node and every title, placeholder and aria-label in the page that is a key.
function keysShown(page) {
  return page.evaluate((keys) => {
    const known = new Set(keys);
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (!parent || parent.closest('script, style, template')) continue;
      const text = node.nodeValue.trim();
      if (known.has(text)) found.push(`text "${text}" in <${parent.tagName.toLowerCase()} class="${parent.className}">`);
    }
    for (const el of document.querySelectorAll('[title], [placeholder], [aria-label]')) {
      for (const attr of ['title', 'placeholder', 'aria-label']) {
        const value = (el.getAttribute(attr) || '').trim();
        if (known.has(value)) found.push(`${attr} "${value}" on <${el.tagName.toLowerCase()}>`);
      }
    }
    if (known.has(document.title.trim())) found.push(`document title "${document.title}"`);
    return found;
  }, KEYS);
}

describe('every language complete on every screen', () => {
  it.each(LANGS)('%s: no key on any screen, one language everywhere', async (code) => {
    const { page } = await stack.openPage({ storage: { nm_lang: code } });
    const requests = trackRequests(page);
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    await page.goto(`${stack.server.url}/`);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    const seen = [];
    const check = async (screen) => {
      await requests.settled();
      for (const found of await keysShown(page)) seen.push(`${screen}: ${found}`);
    };

    expect(await page.getAttribute('html', 'lang')).toBe(code);
    expect(await appField(page, 'currentLang')).toBe(code);
    await check('login');
    await page.click('[data-action="to-register"]');
    await check('register');
    await page.click('[data-action="to-login"]');

    await page.evaluate((url) => {
      window.Alpine.$data(document.getElementById('app')).apiUrl = url;
    }, stack.service.url);
    await page.fill('[data-page="login"] input[name="email"]', DEMO);
    await page.fill('[data-page="login"] input[name="password"]', PASSWORD);
    await page.click('[data-action="login"]');
    await page.waitForFunction(() => ['select-site', 'dashboard'].includes(window.Alpine.$data(document.getElementById('app')).page));
    if ((await appField(page, 'page')) === 'select-site') {
      await check('select-site');
      await page.locator('.picker-row').first().click();
    }
    await pageIs(page, 'dashboard');

    const screens = await page.locator('.nav-item[data-page], .nav-settings[data-page]').evaluateAll((els) =>
      els.map((el) => el.dataset.page),
    );
    expect(screens).toEqual(expect.arrayContaining(['dashboard', 'chat', 'channels', 'settings']));
    for (const screen of screens) {
      await page.click(`[data-page="${screen}"]:is(.nav-item, .nav-settings)`);
      await pageIs(page, screen);
      await check(screen);
    }

    expect(seen).toEqual([]);
    expect(await page.getAttribute('html', 'lang')).toBe(code);
    expect(await page.locator('select[name="interface-language"]').inputValue()).toBe(code);
    expect(errors).toEqual([]);
  });
});

describe('first start with a German system language', () => {
  let browser;
  let context;

  beforeAll(async () => {
    browser = await launchBrowser();
  });

  afterAll(async () => {
    if (context) await context.close();
    if (browser) await browser.close();
  });

  it('German everywhere: <html lang>, the settings, the texts and the errors', async () => {
    const de = lang('de');
    context = await browser.newContext({ locale: 'de-DE' });
    await context.route('**/*', (route) =>
      /^https?:\/\/127\.0\.0\.1(:\d+)?\//.test(route.request().url()) ? route.continue() : route.abort(),
    );
    const page = await context.newPage();
    await page.goto(`${stack.server.url}/`);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');

    expect(await page.evaluate(() => [navigator.language, localStorage.getItem('nm_lang')])).toEqual(['de-DE', null]);
    expect(await page.getAttribute('html', 'lang')).toBe('de');
    expect(await appField(page, 'currentLang')).toBe('de');
    expect((await page.textContent('section[data-page="login"] .auth-subtitle')).trim()).toBe(de['auth.login_subtitle']);

    // An error of the sign-in form comes out in German too.
    await page.evaluate((url) => {
      window.Alpine.$data(document.getElementById('app')).apiUrl = url;
    }, stack.service.url);
    await page.fill('[data-page="login"] input[name="email"]', DEMO);
    await page.fill('[data-page="login"] input[name="password"]', 'not-the-password');
    await stack.control('POST', 'refusals', { path: '/api/v1/auth/login', status: 500, body: { success: false } });
    await page.click('[data-action="login"]');
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).loginError !== '');
    expect(await appField(page, 'loginError')).toBe(de['errors.server']);
  });
});

describe('failed requests as the operator sees them', () => {
  // A signed-in page in `code` on the settings screen.
  async function settingsPage(code) {
    const reply = await stack.signIn(DEMO, PASSWORD);
    const credentials = { apiUrl: stack.service.url, token: reply.token, apiKey: reply.token, siteId: 1, userEmail: DEMO, siteName: 'Demo' };
    const { page } = await stack.openPage({ storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: code } });
    const consoleLines = [];
    page.on('console', (m) => consoleLines.push(m.text()));
    await page.goto(`${stack.server.url}/`);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await page.click('.nav-settings');
    await pageIs(page, 'settings');
    return { page, consoleLines };
  }

  // [case, how the service answers (null: the service cannot be reached), key of the text shown]
  const FAILURES = [
    ['the service cannot be reached', null, 'errors.unreachable'],
    ['a reply that is not JSON', { status: 200, raw: '<html><body>proxy</body></html>' }, 'errors.bad_reply'],
    ['a server error page', { status: 502, raw: '<h1>Bad gateway</h1>' }, 'errors.server'],
  ];

  it.each(FAILURES)('%s: translated in the form and the toast, the detail in the console', async (_name, answer, key) => {
    const ru = lang('ru');
    const { page, consoleLines } = await settingsPage('ru');
    const fail = async (path, method) => {
      if (answer) {
        await stack.control('POST', 'refusals', { path, method, ...answer });
      } else {
        await page.route(`${stack.service.url}${path}`, (route) =>
          route.request().method() === method ? route.abort('connectionrefused') : route.fallback(),
        );
      }
    };

    await fail('/api/v1/auth/change-password', 'POST');
    await page.fill('input[name="new-password"]', 'secret-7');
    await page.fill('input[name="confirm-password"]', 'secret-7');
    await page.click('[data-action="change-password"]');
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).passwordError !== '');
    expect(await page.textContent('[data-testid="password-error"]')).toBe(ru[key]);

    await fail('/api/v1/auth/me', 'PUT');
    const failed = await watchToast(page);
    await page.click('[data-action="save-profile"]');
    await expect.poll(() => failed.text()).toBe(ru[key]);
    expect(await page.locator('.toast').getAttribute('class')).toContain('toast-error');

    expect(consoleLines.filter((l) => l.startsWith('[API]') && l.includes('/api/v1/auth/'))).toHaveLength(2);
  });
});

describe('counts, dates and platform failures in the interface language', () => {
  it('Ukrainian: plural forms, the reset date in Ukrainian under an English system, a refused autostart', async () => {
    const uk = lang('uk');
    const reply = await stack.signIn(DEMO, PASSWORD);
    const credentials = { apiUrl: stack.service.url, token: reply.token, apiKey: reply.token, siteId: 1, userEmail: DEMO, siteName: 'Demo' };
    const { page } = await stack.openPage({ storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'uk' } });
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    await page.goto(`${stack.server.url}/`);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    expect(await page.evaluate(() => navigator.language)).toMatch(/^en/);

    // The built module and file: one, few and many.
    const counts = await page.evaluate(() => [1, 2, 5, 21, 0].map((count) => window.t('dialogs.messages_count', { count })));
    expect(counts).toEqual(['1 повідомлення', '2 повідомлення', '5 повідомлень', '21 повідомлення', '0 повідомлень']);

    await page.click('.nav-item[data-page="usage"]');
    await pageIs(page, 'usage');
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).usageSummary !== null);
    const [ukDate, systemDate] = await page.evaluate(() => {
      const next = new Date(window.Alpine.$data(document.getElementById('app')).usageSummary.next_reset);
      const form = { day: 'numeric', month: 'long', year: 'numeric' };
      return [next.toLocaleDateString('uk', form), next.toLocaleDateString(navigator.language, form)];
    });
    expect(ukDate).not.toBe(systemDate);
    await expect
      .poll(() => page.textContent('[data-testid="usage-reset"]'), { timeout: 20_000 })
      .toBe(uk['usage.next_reset'].replace('{date}', ukDate));

    // Outside the desktop shell the platform refuses: the toast reads in Ukrainian.
    await page.click('.nav-settings');
    await pageIs(page, 'settings');
    await page.click('[data-switch="autostartEnabled"]');
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).toast.type === 'error');
    expect((await page.textContent('.toast-message')).trim()).toBe(uk['settings.autostart_error']);
    expect(errors).toEqual([]);
  });
});
