// Page start-up in Chromium against the built pages, outside the desktop shell: what the
// start shows for what is stored, the language start and the language change, and nothing
// fetched from outside the machine.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { ROOT, launchBrowser, newPage, startStatic } from './harness.js';

// The texts as written (the build ships the language files grouped and without the texts
// English gives; the page reads them as these).
const lang = (code) => JSON.parse(readFileSync(join(ROOT, 'web', 'public', 'lang', `${code}.json`), 'utf8'));
const LOOPBACK = /^(https?|wss?):\/\/(127\.\d+\.\d+\.\d+|localhost|\[::1\])(:\d+)?\//;

let web;
let browser;
let context;

beforeAll(async () => {
  web = await startStatic();
  browser = await launchBrowser();
});

afterEach(async () => {
  if (context) await context.close();
  context = null;
});

afterAll(async () => {
  if (browser) await browser.close();
  if (web) await web.close();
});

// Opens the console with `storage` in local storage; resolves once the start has ended.
async function openConsole(storage) {
  const opened = await newPage(browser, { storage });
  context = opened.context;
  const { page } = opened;
  const seen = { errors: [], remote: [] };
  page.on('pageerror', (err) => seen.errors.push(err.message));
  page.on('request', (req) => {
    const url = req.url();
    if (!LOOPBACK.test(url) && !url.startsWith('data:') && !url.startsWith('blob:')) seen.remote.push(url);
  });
  await page.goto(`${web.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return { page, seen };
}

const appState = (page) =>
  page.evaluate(() => {
    const app = window.Alpine.$data(document.getElementById('app'));
    return { page: app.page, currentLang: app.currentLang, appVersion: app.appVersion };
  });

describe('start-up outside the desktop shell', () => {
  // [case, local storage before the start]
  it.each([
    ['empty storage', {}],
    ['settings that are not JSON', { nemla_settings: '{not json' }],
    ['a session record that is not JSON', { nemla_credentials: '{"token": ' }],
    ['a session without a site', { nemla_credentials: JSON.stringify({ token: 'abc', apiUrl: 'http://127.0.0.1:9' }) }],
  ])('%s: the sign-in screen, not the loading screen', async (_name, storage) => {
    const { page, seen } = await openConsole(storage);
    expect(await appState(page)).toMatchObject({ page: 'login', appVersion: '1.2.0' });
    expect(await page.isVisible('section[data-page="login"]')).toBe(true);
    expect(await page.isVisible('section[data-page="loading"]')).toBe(false);
    expect(await page.isVisible('.app-layout')).toBe(false);
    expect(await page.evaluate(() => window.__NEMLA_PAGE_STATE__)).toEqual({
      desktop: false,
      version: '1.2.0',
      page: 'login',
    });
    expect(seen.errors).toEqual([]);
    expect(seen.remote).toEqual([]);
  });

  it('nm_lang "de": German texts and <html lang="de">', async () => {
    const de = lang('de');
    const { page, seen } = await openConsole({ nm_lang: 'de' });
    expect(await page.getAttribute('html', 'lang')).toBe('de');
    expect(await appState(page)).toMatchObject({ page: 'login', currentLang: 'de' });
    expect((await page.textContent('section[data-page="login"] .auth-subtitle')).trim()).toBe(de['auth.login_subtitle']);
    expect(de['auth.login_subtitle']).not.toBe(lang('en')['auth.login_subtitle']);
    expect(seen.remote).toEqual([]);
  });

  it('stored settings decide the language of the start sequence', async () => {
    const { page } = await openConsole({ nemla_settings: JSON.stringify({ language: 'pl' }), nm_lang: 'pl' });
    expect(await page.getAttribute('html', 'lang')).toBe('pl');
    expect((await appState(page)).currentLang).toBe('pl');
  });

  it('changeLanguage("uk") stores the language in both places and reloads in Ukrainian', async () => {
    const uk = lang('uk');
    const { page, seen } = await openConsole({});
    expect(await page.getAttribute('html', 'lang')).toBe('en');
    await Promise.all([
      page.waitForEvent('load'),
      page.evaluate(() => window.Alpine.$data(document.getElementById('app')).changeLanguage('uk')),
    ]);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    expect(await page.getAttribute('html', 'lang')).toBe('uk');
    expect((await appState(page)).currentLang).toBe('uk');
    const stored = await page.evaluate(() => ({
      settings: JSON.parse(localStorage.getItem('nemla_settings')),
      nmLang: localStorage.getItem('nm_lang'),
    }));
    expect(stored).toEqual({
      settings: { soundEnabled: true, popupEnabled: true, visitorOnlineSound: false, language: 'uk', theme: 'system' },
      nmLang: 'uk',
    });
    expect((await page.textContent('section[data-page="login"] .auth-subtitle')).trim()).toBe(uk['auth.login_subtitle']);
    expect(seen.errors).toEqual([]);
  });
});
