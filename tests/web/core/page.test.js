// The main page as the entry module starts it: the built body (partials inlined), the
// translation module preloaded, then web/main.js, which composes the root component and
// starts the template library. Outside the desktop shell with nothing stored, the page
// leaves the loading screen for the sign-in screen.

import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { expandPartials } from '../../../web/build/html-partials.js';

const webRoot = path.resolve(__dirname, '../../../web');
const en = JSON.parse(fs.readFileSync(path.join(webRoot, 'public/lang/en.json'), 'utf8'));

let Alpine;
let app;
let main;
const shown = (el) => el !== null && el.style.display !== 'none';

/** Every element under `root`, those inside templates (screens not built yet) included. */
function* everyElement(root) {
  for (const el of root.querySelectorAll('*')) {
    yield el;
    if (el.tagName === 'TEMPLATE') yield* everyElement(el.content);
  }
}

beforeAll(async () => {
  delete window.__NEMLA__;
  window.localStorage.clear();
  // The translation module as the page head loads it, with the English table preloaded.
  new Function(fs.readFileSync(path.join(webRoot, 'public/i18n.js'), 'utf8'))();
  window.NmI18n.syncInit('en', en);

  const page = expandPartials(fs.readFileSync(path.join(webRoot, 'index.html'), 'utf8'), webRoot);
  document.body.innerHTML = page.slice(page.indexOf('<body>') + 6, page.indexOf('</body>'));
  // Before the template library runs, the loading screen is the only screen in the page:
  // every other one waits in its template until it is first shown.
  expect(document.querySelector('section[data-page="loading"]')).not.toBeNull();
  expect(document.querySelectorAll('section[data-page]')).toHaveLength(1);

  vi.spyOn(console, 'warn').mockImplementation(() => {});
  main = await import('../../../web/main.js');
  Alpine = window.Alpine;
  await vi.waitFor(() => expect(document.documentElement.dataset.ready).toBe('1'), { timeout: 20_000 });
  app = Alpine.$data(document.getElementById('app'));
  await Alpine.nextTick();
}, 60_000);

afterAll(() => {
  if (Alpine) Alpine.destroyTree(document.body);
});

describe('main page outside the desktop shell, nothing stored', () => {
  it('shows the sign-in screen and hides the loading screen and the in-app layout', async () => {
    expect(app.page).toBe('login');
    const login = document.querySelector('section[data-page="login"]');
    await vi.waitFor(
      () => {
        expect(shown(login)).toBe(true);
        expect(shown(document.querySelector('section[data-page="loading"]'))).toBe(false);
        expect(shown(document.querySelector('.app-layout'))).toBe(false);
        expect(login.textContent).toContain(en['auth.login_subtitle']);
      },
      { timeout: 10_000 },
    );
    expect(login.querySelector('input[type="email"]')).not.toBeNull();
    expect(login.querySelector('input[type="password"]')).not.toBeNull();
  });

  it('publishes what the start found', () => {
    expect(window.__NEMLA_PAGE_STATE__).toEqual({ desktop: false, version: '1.2.0', page: 'login' });
  });

  it('joins the core and the shell parts with their getters kept', () => {
    const root = main.createRootComponent();
    expect(typeof Object.getOwnPropertyDescriptor(root, 'inAppLayout').get).toBe('function');
    expect(root.inAppLayout).toBe(false);
    root.page = 'dashboard';
    expect(root.inAppLayout).toBe(true);
    for (const name of ['init', 'showToast', 'changeLanguage', 'openUrl', '_showMainWindow', 'applyTheme', 'setTheme']) {
      expect(typeof root[name], name).toBe('function');
    }
  });

  it('every operation that a template calls is an operation of the root component', () => {
    const root = main.createRootComponent();
    const page = expandPartials(fs.readFileSync(path.join(webRoot, 'index.html'), 'utf8'), webRoot);
    const body = new DOMParser().parseFromString(page, 'text/html').body;
    const globals = new Set(['t', 'String', 'Number', 'Boolean']);
    const called = new Set();
    for (const el of everyElement(body)) {
      for (const { name, value } of el.attributes) {
        if (!/^(x-|:|@)/.test(name)) continue;
        const code = value.replace(/'[^']*'/g, "''");
        for (const m of code.matchAll(/(?<![\w$.])([A-Za-z_$][\w$]*)\s*\(/g)) {
          if (!globals.has(m[1])) called.add(m[1]);
        }
      }
    }
    expect(called.size).toBeGreaterThan(20);
    const missing = [...called].filter((name) => typeof root[name] !== 'function');
    expect(missing).toEqual([]);
  });

  it('carries the title bar, and the navigation targets of the later screens in the layout not yet built', () => {
    expect(document.querySelector('.titlebar-title').textContent).toBe('Nemla.Chat Operator');
    expect(document.querySelector('.nav')).toBeNull();
    const layout = [...document.querySelectorAll('template')].find((el) => el.content.querySelector('.app-layout'));
    const targets = [...layout.content.querySelectorAll('.nav [data-page]')].map((el) => el.dataset.page);
    expect(targets).toEqual(expect.arrayContaining(['dashboard', 'chat', 'contacts', 'settings']));
  });

  it('builds on the sign-in screen only what it shows', () => {
    const built = [...document.querySelectorAll('section[data-page]')].map((el) => el.dataset.page);
    expect(built.sort()).toEqual(['loading', 'login']);
    expect(document.querySelector('.app-layout')).toBeNull();
    // Every screen of the page is still there to be built: one template each.
    const waiting = [...document.querySelectorAll('template')].flatMap((el) =>
      [...everyElement(el.content)].filter((e) => e.matches('section[data-page]')).map((e) => e.dataset.page),
    );
    expect(waiting.sort()).toEqual(
      ['reconnecting', 'login', 'register', 'select-site', 'settings', 'chat', 'quick-replies', 'knowledge', 'team']
        .concat(['chatbot-config', 'channels', 'dialogs', 'ratings', 'dashboard', 'usage', 'analytics', 'contacts'])
        .concat(['blocked', 'operators'])
        .sort(),
    );
  });

  it('shows a toast message as text, with the icon of its type', async () => {
    app.showToast('<img src=x onerror="window.hit=1"> failed', 'error');
    const toast = document.querySelector('.toast');
    await vi.waitFor(() => expect(shown(toast)).toBe(true), { timeout: 10_000 });
    expect(toast.querySelector('.toast-message').textContent).toBe('<img src=x onerror="window.hit=1"> failed');
    expect(toast.querySelector('.toast-icon').textContent).toBe('✕');
    expect(toast.querySelector('img')).toBeNull();
    expect(toast.classList.contains('toast-error')).toBe(true);

    app.showToast('Note', 'other');
    await vi.waitFor(() => expect(toast.querySelector('.toast-icon').textContent).toBe('ℹ'), { timeout: 10_000 });
    expect(toast.classList.contains('toast-info')).toBe(true);
    expect(toast.classList.contains('toast-error')).toBe(false);
  });
});
