// The application shell in Chromium, on the built page: the colour themes (chosen, and
// following the system's preference as it changes), the navigation rail, and the title
// bar's window controls, driven through a recording stand-in of the platform's page
// object, and inert in a plain browser.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, newPage, startStatic } from './harness.js';
import { FIXED_PROPERTIES, THEME_PROPERTIES } from '../web/core/theme-properties.js';

let server;
let browser;

beforeAll(async () => {
  server = await startStatic();
  browser = await launchBrowser();
});

afterAll(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

async function openPage({ colorScheme = 'light', storage, bridge } = {}) {
  const { context, page } = await newPage(browser, { storage });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  if (bridge) await page.addInitScript(installRecordingBridge, bridge);
  await page.emulateMedia({ colorScheme });
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return { context, page, errors };
}

// Runs in the page before its scripts: a stand-in of the platform's page object for the
// window "main". Window operations are recorded; a maximise toggle flips the state and,
// like the host, sends "window:resized". Other operations fail as unsupported, which the
// page treats as running without those services.
function installRecordingBridge({ maximized: initiallyMaximized = false } = {}) {
  const calls = [];
  const listeners = [];
  let maximized = initiallyMaximized;
  let nextId = 1;
  const deliver = (event, payload) => {
    for (const l of listeners.filter((x) => x.event === event)) {
      l.handler({ event, payload, source: null, id: l.id });
    }
  };
  const listen = (event, handler) => {
    const entry = { event, handler, id: nextId++ };
    listeners.push(entry);
    return Promise.resolve(async () => {
      const at = listeners.indexOf(entry);
      if (at >= 0) listeners.splice(at, 1);
    });
  };
  window.__NEMLA__ = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      if (cmd === 'window.is_maximized') return Promise.resolve(maximized);
      if (cmd === 'window.toggle_maximize' || cmd === 'window.internal_toggle_maximize') {
        maximized = !maximized;
        setTimeout(() => deliver('window:resized', { label: 'main' }), 10);
        return Promise.resolve(null);
      }
      if (cmd === 'app.version') return Promise.resolve('1.7.0');
      if (cmd.startsWith('window.')) return Promise.resolve(null);
      return Promise.reject(new Error(`operation "${cmd}" is not supported on this platform`));
    },
    event: {
      listen,
      once: listen,
      emit: () => Promise.resolve(null),
      emitTo: () => Promise.resolve(null),
    },
    metadata: { currentWindow: { label: 'main' } },
  };
  window.__fakeWindow = {
    calls,
    get maximized() {
      return maximized;
    },
  };
}

const appData = (page, fn, arg) =>
  page.evaluate(
    ([source, a]) => {
      const app = window.Alpine.$data(document.getElementById('app'));
      return new Function('app', 'arg', `return (${source})(app, arg);`)(app, a);
    },
    [fn.toString(), arg],
  );

const normalise = (v) => String(v).replace(/\s+/g, '').toLowerCase();

async function themeValues(page) {
  const names = [...THEME_PROPERTIES, ...FIXED_PROPERTIES].map(([name]) => name);
  return page.evaluate((list) => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(list.map((n) => [n, style.getPropertyValue(n)]));
  }, names);
}

function expected(which) {
  const column = which === 'dark' ? 2 : 1;
  const values = Object.fromEntries(THEME_PROPERTIES.map((row) => [row[0], normalise(row[column])]));
  for (const [name, value] of FIXED_PROPERTIES) values[name] = normalise(value);
  return values;
}

async function expectTheme(page, which) {
  // Let a change of the preference reach the style first.
  await page.waitForFunction(
    ([bg]) => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim().toLowerCase() === bg,
    [normalise(which === 'dark' ? '#0E1621' : '#F4F4F5')],
  );
  const values = await themeValues(page);
  const seen = Object.fromEntries(Object.entries(values).map(([k, v]) => [k, normalise(v)]));
  expect(seen).toEqual(expected(which));
}

const themeAttribute = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));

describe('themes', () => {
  it('"system" takes every dark value from a dark system and changes at once when the system turns light', async () => {
    const { context, page } = await openPage({ colorScheme: 'dark' });
    try {
      expect(await appData(page, (app) => app.theme)).toBe('system');
      expect(await themeAttribute(page)).toBeNull();
      await expectTheme(page, 'dark');
      expect(await appData(page, (app) => app.effectiveTheme)).toBe('dark');

      await page.emulateMedia({ colorScheme: 'light' });
      await expectTheme(page, 'light');
      await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).effectiveTheme === 'light');
      expect(await themeAttribute(page)).toBeNull();

      await page.emulateMedia({ colorScheme: 'dark' });
      await expectTheme(page, 'dark');
    } finally {
      await context.close();
    }
  });

  it('a chosen theme holds against the system; back to "system" removes the attribute and stores it', async () => {
    const { context, page } = await openPage({ colorScheme: 'light' });
    try {
      await appData(page, (app) => app.setTheme('dark'));
      expect(await themeAttribute(page)).toBe('dark');
      await expectTheme(page, 'dark');

      await page.emulateMedia({ colorScheme: 'dark' });
      await appData(page, (app) => app.setTheme('light'));
      expect(await themeAttribute(page)).toBe('light');
      await expectTheme(page, 'light');

      await appData(page, (app) => app.setTheme('system'));
      expect(await themeAttribute(page)).toBeNull();
      await expectTheme(page, 'dark');

      // Outside the desktop shell the settings live in local storage.
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('nemla_settings')));
      expect(stored.theme).toBe('system');
    } finally {
      await context.close();
    }
  });

  it('the stored theme is applied at start', async () => {
    const settings = JSON.stringify({ soundEnabled: true, popupEnabled: true, visitorOnlineSound: false, language: 'en', theme: 'dark' });
    const { context, page } = await openPage({ colorScheme: 'light', storage: { nemla_settings: settings } });
    try {
      await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
      await expectTheme(page, 'dark');
    } finally {
      await context.close();
    }
  });

  it('the title bar keeps its own colour in both themes', async () => {
    const { context, page } = await openPage({ colorScheme: 'dark' });
    try {
      const bar = () => page.$eval('.titlebar', (el) => [getComputedStyle(el).backgroundColor, el.getBoundingClientRect().height]);
      expect(await bar()).toEqual(['rgb(34, 53, 73)', 32]);
      await appData(page, (app) => app.setTheme('light'));
      expect(await bar()).toEqual(['rgb(34, 53, 73)', 32]);
    } finally {
      await context.close();
    }
  });
});

describe('navigation', () => {
  let context;
  let page;

  beforeAll(async () => {
    ({ context, page } = await openPage());
    await appData(page, (app) => {
      app.page = 'dashboard';
    });
    await page.waitForSelector('.nav', { state: 'visible' });
  });

  afterAll(async () => {
    if (context) await context.close();
  });

  it('shows the items in order with the divider after the ninth, and the screen beside the rail', async () => {
    const row = await page.$$eval('.nav-items > *', (els) =>
      els.map((el) => (el.classList.contains('nav-divider') ? '|' : el.querySelector('.nav-label').textContent)),
    );
    expect(row).toEqual([
      'Dashboard', 'Chats', 'Contacts', 'Blocked', 'Quick Replies', 'Usage', 'Dialogs', 'Ratings', 'Analytics',
      '|',
      'Chatbot', 'Channels', 'Knowledge', 'Operators', 'Team',
    ]);
    const nav = await page.$eval('.nav', (el) => el.getBoundingClientRect().toJSON());
    const main = await page.$eval('.app-main', (el) => el.getBoundingClientRect().toJSON());
    const bar = await page.$eval('.titlebar', (el) => el.getBoundingClientRect().toJSON());
    expect(nav.width).toBe(220);
    expect(nav.top).toBe(bar.bottom);
    expect(main.left).toBeGreaterThanOrEqual(nav.right);
    expect(await page.$eval('.nav-item.active', (el) => el.dataset.page)).toBe('dashboard');
  });

  it('a click shows the item\'s screen and moves the active mark', async () => {
    for (const target of ['contacts', 'team', 'chat', 'settings']) {
      await page.click(`.nav [data-page="${target}"]`);
      expect(await appData(page, (app) => app.page)).toBe(target);
      const active = await page.$$eval('.nav .active', (els) => els.map((el) => el.dataset.page));
      expect(active).toEqual([target]);
    }
  });

  it('collapses to the narrow rail and expands again', async () => {
    const width = () => page.$eval('.nav', (el) => el.getBoundingClientRect().width);
    expect(await page.getAttribute('.nav-collapse', 'title')).toBe('Collapse menu');

    await page.click('.nav-collapse');
    await page.waitForFunction(() => document.querySelector('.nav').getBoundingClientRect().width === 68);
    expect(await page.getAttribute('.nav-collapse', 'title')).toBe('Expand menu');
    expect(await page.isVisible('.nav-user')).toBe(false);
    expect(await page.isVisible('.nav-status-label')).toBe(false);
    expect(await page.$eval('.nav-item .nav-label', (el) => getComputedStyle(el).fontSize)).toBe('9px');
    expect(await page.$eval('.nav-item', (el) => el.getBoundingClientRect().width)).toBe(54);

    await page.click('.nav-collapse');
    await page.waitForFunction(() => document.querySelector('.nav').getBoundingClientRect().width === 220);
    expect(await width()).toBe(220);
    expect(await page.isVisible('.nav-user')).toBe(true);
  });

  it('shows the pending count on the chats item while it is above zero', async () => {
    expect(await page.isVisible('.nav [data-page="chat"] .nav-badge')).toBe(false);
    // The count is read from the chat list: two chats wait for an operator.
    await appData(page, (app) => {
      app.chats = [
        { id: 1, mode: 'pending_operator' },
        { id: 2, mode: 'pending_operator' },
        { id: 3, mode: 'operator' },
      ];
    });
    await page.waitForSelector('.nav [data-page="chat"] .nav-badge', { state: 'visible' });
    expect(await page.textContent('.nav [data-page="chat"] .nav-badge')).toBe('2');
  });
});

describe('title bar in the desktop shell', () => {
  const windowCalls = (page) =>
    page.evaluate(() =>
      window.__fakeWindow.calls.filter((c) => c.cmd.startsWith('window.') && c.cmd !== 'window.is_maximized'),
    );
  const icons = (page) =>
    Promise.all([page.isVisible('.titlebar-icon-maximize'), page.isVisible('.titlebar-icon-restore')]);

  it('the three buttons minimise, maximise and restore, and close the own window', async () => {
    const { context, page, errors } = await openPage({ bridge: {} });
    try {
      await page.evaluate(() => {
        window.__fakeWindow.calls.length = 0;
      });
      const errorsBefore = errors.length;

      await page.click('#titlebar-minimize');
      await page.click('#titlebar-maximize');
      await page.waitForFunction(() => document.getElementById('app').classList.contains('window-maximized'));
      expect(await icons(page)).toEqual([false, true]);
      await page.click('#titlebar-maximize');
      await page.waitForFunction(() => !document.getElementById('app').classList.contains('window-maximized'));
      expect(await icons(page)).toEqual([true, false]);
      await page.click('#titlebar-close');

      expect(await windowCalls(page)).toEqual([
        { cmd: 'window.minimize', args: { label: 'main' } },
        { cmd: 'window.toggle_maximize', args: { label: 'main' } },
        { cmd: 'window.toggle_maximize', args: { label: 'main' } },
        { cmd: 'window.close', args: { label: 'main' } },
      ]);
      expect(errors.slice(errorsBefore)).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it('a double click on the title maximises once, a second one restores', async () => {
    const { context, page } = await openPage({ bridge: {} });
    try {
      const toggles = () =>
        page.evaluate(() => window.__fakeWindow.calls.filter((c) => c.cmd === 'window.internal_toggle_maximize').length);
      // The drag region belongs to the window module, which the title bar loads when it is bound.
      await page.waitForFunction(() => !!document[Symbol.for('nemla.dragRegion')]);

      await page.dblclick('.titlebar-title');
      await page.waitForFunction(() => document.getElementById('app').classList.contains('window-maximized'));
      expect(await toggles()).toBe(1);
      expect(await icons(page)).toEqual([false, true]);

      await page.dblclick('.titlebar-title');
      await page.waitForFunction(() => !document.getElementById('app').classList.contains('window-maximized'));
      expect(await toggles()).toBe(2);
      expect(await icons(page)).toEqual([true, false]);
      expect(await page.evaluate(() => window.__fakeWindow.maximized)).toBe(false);
      // The buttons are no part of the drag region.
      await page.dblclick('#titlebar-minimize');
      expect(await toggles()).toBe(2);
    } finally {
      await context.close();
    }
  });

  it('a window that is maximised at load shows the restore icon at once', async () => {
    const { context, page } = await openPage({ bridge: { maximized: true } });
    try {
      await page.waitForFunction(() => document.getElementById('app').classList.contains('window-maximized'));
      expect(await icons(page)).toEqual([false, true]);
    } finally {
      await context.close();
    }
  });
});

describe('title bar in a plain browser', () => {
  it('the buttons and the drag area do nothing and raise nothing', async () => {
    const { context, page, errors } = await openPage();
    try {
      const errorsBefore = errors.length;
      expect(await page.evaluate(() => typeof window.__NEMLA__)).toBe('undefined');
      expect(await page.evaluate(() => window._plimoWin())).toBeNull();
      await page.click('#titlebar-minimize');
      await page.click('#titlebar-maximize');
      await page.click('#titlebar-close');
      await page.dblclick('.titlebar-title');
      // A full turn of the event loop, so that a failed call would have been reported.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      expect(errors.slice(errorsBefore)).toEqual([]);
      expect(await maximized(page)).toBe(false);
      expect(await page.isVisible('.titlebar')).toBe(true);
    } finally {
      await context.close();
    }
  });
});

function maximized(page) {
  return page.evaluate(() => document.getElementById('app').classList.contains('window-maximized'));
}
