// The application shell: theme stylesheet and theme operations, the navigation's
// operations, the title bar's window controls, and the title bar and navigation
// templates bound to the root component as the template library renders them.

import fs from 'node:fs';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import Alpine from 'alpinejs';
import { expandPartials } from '../../../web/build/html-partials.js';
import { compose } from '../../../web/core/compose.js';
import { APP_PAGES, shellPart } from '../../../web/core/shell.js';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';
import { FIXED_PROPERTIES, THEME_PROPERTIES } from './theme-properties.js';

const webRoot = path.resolve(__dirname, '../../../web');
const en = JSON.parse(fs.readFileSync(path.join(webRoot, 'public/lang/en.json'), 'utf8'));
const partial = (name) => expandPartials(`<!-- @include core/templates/${name} -->`, webRoot);

/**
 * A stand-in for the system's colour preference and the window's width (a width query
 * holds while the window is narrower than its limit); both can change while watched.
 */
function fakeSystem(dark, width = 1280) {
  const listeners = new Set();
  const query = {
    media: '(prefers-color-scheme: dark)',
    matches: dark,
    addEventListener: (type, fn) => type === 'change' && listeners.add(fn),
    removeEventListener: (type, fn) => listeners.delete(fn),
  };
  const widthQueries = [];
  const system = {
    listeners,
    width,
    window: {
      matchMedia: (q) => {
        if (q === query.media) return query;
        const limit = /^\(max-width: ([\d.]+)px\)$/.exec(q);
        if (!limit) throw new Error(`unexpected query ${q}`);
        const fns = new Set();
        const widthQuery = {
          media: q,
          get matches() {
            return system.width <= Number(limit[1]);
          },
          addEventListener: (type, fn) => type === 'change' && fns.add(fn),
          removeEventListener: (type, fn) => fns.delete(fn),
          fns,
        };
        widthQueries.push(widthQuery);
        return widthQuery;
      },
    },
    switchTo(nowDark) {
      query.matches = nowDark;
      for (const fn of [...listeners]) fn({ matches: nowDark, media: query.media });
    },
    resizeTo(nowWidth) {
      system.width = nowWidth;
      for (const q of widthQueries) for (const fn of [...q.fns]) fn({ matches: q.matches, media: q.media });
    },
  };
  return system;
}

function settingsStore(initial) {
  const store = { saved: initial, writes: [] };
  store.loadSettings = vi.fn(async () => (store.saved ? { ...store.saved } : null));
  store.storeSettings = vi.fn(async (record) => {
    store.writes.push(record);
    store.saved = { ...record };
  });
  return store;
}

const root = () => document.documentElement;

afterEach(() => {
  root().removeAttribute('data-theme');
  removeFakeBridge();
});

describe('theme stylesheet', () => {
  let rules;

  beforeAll(() => {
    const style = document.createElement('style');
    style.textContent = fs.readFileSync(path.join(webRoot, 'styles/theme.css'), 'utf8');
    document.head.append(style);
    rules = [...style.sheet.cssRules];
    style.remove();
  });

  const block = (selector) => {
    const rule = rules.find((r) => r.selectorText && r.selectorText.replace(/\s+/g, ' ') === selector);
    if (!rule) throw new Error(`no rule for ${selector}`);
    return rule.style;
  };
  const systemDarkBlock = () => {
    const media = rules.find((r) => r.media && r.media.mediaText === '(prefers-color-scheme: dark)');
    const rule = [...media.cssRules].find((r) => r.selectorText === ':root:not([data-theme])');
    return rule.style;
  };
  const value = (style, name) => style.getPropertyValue(name).trim();
  const names = (style) => Array.from({ length: style.length }, (_, i) => style[i]).filter((n) => n.startsWith('--')).sort();

  it.each(THEME_PROPERTIES)('%s: light %s, dark %s', (name, light, dark) => {
    expect(value(block(":root, :root[data-theme='light']"), name)).toBe(light);
    expect(value(block(":root[data-theme='dark']"), name)).toBe(dark);
    expect(value(systemDarkBlock(), name)).toBe(dark);
  });

  it('holds the theme-independent sizes on the root element', () => {
    for (const [name, v] of FIXED_PROPERTIES) expect(value(block(':root'), name)).toBe(v);
  });

  it('defines the same properties in the light, dark and system-dark sets, and no others', () => {
    const expected = THEME_PROPERTIES.map(([name]) => name).sort();
    expect(names(block(":root, :root[data-theme='light']"))).toEqual(expected);
    expect(names(block(":root[data-theme='dark']"))).toEqual(expected);
    expect(names(systemDarkBlock())).toEqual(expected);
  });
});

describe('applyTheme and setTheme', () => {
  const attributes = [
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', null],
    ['sepia', null],
    [undefined, null],
  ];

  it.each(attributes)('applyTheme(%s) leaves data-theme %s', (theme, expected) => {
    root().setAttribute('data-theme', 'dark');
    const app = compose(shellPart({ window: () => fakeSystem(false).window }));
    app.applyTheme(theme);
    expect(root().getAttribute('data-theme')).toBe(expected);
  });

  it('dark and then system: the attribute goes again and "system" is stored, other settings kept', async () => {
    const store = settingsStore({ soundEnabled: false, popupEnabled: true, language: 'de', theme: 'light' });
    const app = compose(shellPart({ window: () => fakeSystem(false).window, ...store }));
    expect(app.theme).toBe('system');

    await app.setTheme('dark');
    expect(app.theme).toBe('dark');
    expect(root().getAttribute('data-theme')).toBe('dark');

    await app.setTheme('system');
    expect(app.theme).toBe('system');
    expect(root().hasAttribute('data-theme')).toBe(false);
    expect(store.writes).toEqual([
      { soundEnabled: false, popupEnabled: true, language: 'de', theme: 'dark' },
      { soundEnabled: false, popupEnabled: true, language: 'de', theme: 'system' },
    ]);
  });

  it('with nothing stored, stores a record holding the theme', async () => {
    const store = settingsStore(null);
    const app = compose(shellPart({ window: () => fakeSystem(false).window, ...store }));
    await app.setTheme('light');
    expect(store.writes).toEqual([{ theme: 'light' }]);
  });

  it('keeps the applied theme when the settings cannot be stored', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failing = {
      loadSettings: async () => ({ theme: 'light' }),
      storeSettings: async () => {
        throw new Error('disk full');
      },
    };
    const app = compose(shellPart({ window: () => fakeSystem(false).window, ...failing }));
    await expect(app.setTheme('dark')).resolves.toBeUndefined();
    expect(app.theme).toBe('dark');
    expect(root().getAttribute('data-theme')).toBe('dark');
    expect(warn).toHaveBeenCalledWith('Theme not stored:', 'disk full');
  });

  it('follows the system preference live under "system" and ignores it otherwise', () => {
    const system = fakeSystem(true);
    const app = compose(shellPart({ window: () => system.window }));
    app.applyTheme('system');
    expect(app.effectiveTheme).toBe('dark');

    system.switchTo(false);
    expect(app.effectiveTheme).toBe('light');
    expect(root().hasAttribute('data-theme')).toBe(false);

    app.theme = 'dark';
    app.applyTheme('dark');
    system.switchTo(true);
    system.switchTo(false);
    expect(app.effectiveTheme).toBe('dark');
    // One watcher for the page's life, however often the theme is applied.
    expect(system.listeners.size).toBe(1);
  });

  it('copes with an engine without matchMedia', () => {
    const app = compose(shellPart({ window: () => ({}) }));
    app.applyTheme('system');
    expect(app.effectiveTheme).toBe('light');
  });
});

describe('navigation operations', () => {
  it.each([
    ['a wide window', 1280, false],
    ['a window just wide enough', 900, false],
    ['a narrow window', 899, true],
    ['the smallest window', 600, true],
  ])('in %s (%i px) the navigation starts collapsed: %s', async (_, width, collapsed) => {
    const app = compose(shellPart({ window: () => fakeSystem(false, width).window, load: async () => ({}) }));
    await app._initShell();
    expect(app.navCollapsed).toBe(collapsed);
    expect(app.narrowWindow).toBe(collapsed);
  });

  it('collapses when the window becomes narrow and expands when it widens again', async () => {
    const system = fakeSystem(false, 1280);
    const app = compose(shellPart({ window: () => system.window, load: async () => ({}) }));
    await app._initShell();
    system.resizeTo(700);
    expect(app.navCollapsed).toBe(true);
    // The operator may expand it in the narrow window; it stays so until the width changes.
    app.toggleNav();
    expect(app.navCollapsed).toBe(false);
    system.resizeTo(1000);
    expect(app.navCollapsed).toBe(false);
    expect(app.narrowWindow).toBe(false);
    system.resizeTo(650);
    expect(app.navCollapsed).toBe(true);
  });

  it('_navTo shows the screen, then awaits its loader when the component has one', async () => {
    const seen = [];
    const app = compose({ page: 'chat' }, shellPart(), {
      async loadTeam() {
        seen.push(this.page);
      },
    });
    await app._navTo('team', 'loadTeam');
    expect(app.page).toBe('team');
    expect(seen).toEqual(['team']);
    await expect(app._navTo('usage', 'loadUsage')).resolves.toBeUndefined();
    expect(app.page).toBe('usage');
  });

  it('a failing loader leaves the screen shown and reports to the console only', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const app = compose({ page: 'chat' }, shellPart(), {
      async loadTeam() {
        throw new Error('offline');
      },
    });
    await expect(app._navTo('team', 'loadTeam')).resolves.toBeUndefined();
    expect(app.page).toBe('team');
    expect(error).toHaveBeenCalled();
  });

  it('toggleNav flips navCollapsed, which starts false', () => {
    const app = compose(shellPart());
    expect(app.navCollapsed).toBe(false);
    app.toggleNav();
    expect(app.navCollapsed).toBe(true);
    app.toggleNav();
    expect(app.navCollapsed).toBe(false);
  });

  it('knows which screens are shown beside the navigation', () => {
    const app = compose({ page: 'loading' }, shellPart());
    expect(APP_PAGES).toHaveLength(15);
    for (const page of ['loading', 'login', 'register', 'select-site']) {
      app.page = page;
      expect(app.inAppLayout).toBe(false);
    }
    for (const page of APP_PAGES) {
      app.page = page;
      expect(app.inAppLayout).toBe(true);
    }
  });

  it('the online toggle asks for the opposite state, and does nothing without the operation', () => {
    const toggle = vi.fn();
    const app = compose({ operatorOnline: true, toggleOperatorOnline: toggle }, shellPart());
    app.navToggleOnline();
    app.operatorOnline = false;
    app.navToggleOnline();
    expect(toggle.mock.calls).toEqual([[false], [true]]);
    expect(() => compose(shellPart()).navToggleOnline()).not.toThrow();
  });
});

describe('navigation header', () => {
  // [case, profileData, currentUserEmail, initial, name line, tooltip]
  const people = [
    ['nobody', null, '', 'U', 'Operator', ''],
    ['e-mail only, lower case', null, 'anna@example.com', 'A', 'anna@example.com', 'anna@example.com'],
    ['profile without name or picture', { email: 'x@example.com' }, 'anna@example.com', 'A', 'anna@example.com', 'anna@example.com'],
    ['profile name wins', { name: 'boris', email: 'b@example.com' }, 'anna@example.com', 'B', 'boris', 'boris'],
    ['blank name counts as none', { name: '   ' }, 'anna@example.com', 'A', 'anna@example.com', 'anna@example.com'],
    ['name starting with an emoji', { name: '🙂 Team' }, '', '🙂', '🙂 Team', '🙂 Team'],
    ['cyrillic name', { name: 'юлия' }, '', 'Ю', 'юлия', 'юлия'],
  ];

  it.each(people)('%s', (_name, profileData, currentUserEmail, initial, line, title) => {
    const app = compose({ apiUrl: 'https://svc.example', profileData, currentUserEmail }, shellPart());
    expect(app.navAvatarInitial).toBe(initial);
    expect(app.navUserName).toBe(line);
    expect(app.navAvatarTitle).toBe(title);
    expect(app.navAvatarUrl).toBe('');
  });

  it('shows the profile picture resolved on the service', () => {
    const app = compose(
      { apiUrl: 'https://svc.example/', profileData: { name: 'A', avatar_url: '/avatars/7.png' } },
      shellPart(),
    );
    expect(app.navAvatarUrl).toBe('https://svc.example/avatars/7.png');
  });

  // [pendingCount, shown]
  const badges = [
    [undefined, 0],
    [0, 0],
    [-2, 0],
    ['x', 0],
    [3, 3],
  ];
  it.each(badges)('pending %s gives a badge of %s', (pendingCount, shown) => {
    expect(compose({ pendingCount }, shellPart()).navPendingCount).toBe(shown);
  });
});

describe('title-bar window controls (inline script)', () => {
  const script = () => {
    const html = partial('titlebar-script.html');
    return html.slice(html.indexOf('>') + 1, html.lastIndexOf('</script>'));
  };

  function mount() {
    document.body.innerHTML = `<div id="app">${partial('titlebar.html')}</div>`;
    new Function(script())();
  }

  const click = (id) => document.getElementById(id).dispatchEvent(new MouseEvent('click', { bubbles: true }));
  const appRoot = () => document.getElementById('app');
  const windowCalls = (bridge) => bridge.calls.filter((c) => c.cmd.startsWith('window.'));

  afterEach(() => {
    document.body.replaceChildren();
    for (const name of ['_plimoWin', 'plimoMinimize', 'plimoToggleMaximize', 'plimoClose']) delete window[name];
  });

  it('each button calls its window operation for the own window', async () => {
    const bridge = installFakeBridge({ label: 'main', answers: { 'window.is_maximized': false } });
    mount();
    bridge.calls.length = 0;
    click('titlebar-minimize');
    click('titlebar-maximize');
    click('titlebar-close');
    expect(windowCalls(bridge)).toEqual([
      { cmd: 'window.minimize', args: { label: 'main' } },
      { cmd: 'window.toggle_maximize', args: { label: 'main' } },
      { cmd: 'window.close', args: { label: 'main' } },
    ]);
  });

  it('marks the page maximised at load and follows every size change of its own window', async () => {
    let maximized = true;
    const bridge = installFakeBridge({ label: 'main', answers: { 'window.is_maximized': () => maximized } });
    mount();
    await vi.waitFor(() => expect(appRoot().classList.contains('window-maximized')).toBe(true));

    maximized = false;
    await bridge.deliver('window:resized', { label: 'main' });
    await vi.waitFor(() => expect(appRoot().classList.contains('window-maximized')).toBe(false));

    // Another window's size change, or one sent by a page, is not ours.
    maximized = true;
    await bridge.deliver('window:resized', { label: 'notif-1' });
    await bridge.deliver('window:resized', { label: 'main' }, 'notif-1');
    expect(appRoot().classList.contains('window-maximized')).toBe(false);

    await bridge.deliver('window:resized', { label: 'main' });
    await vi.waitFor(() => expect(appRoot().classList.contains('window-maximized')).toBe(true));
  });

  it('ignores failures of the platform', async () => {
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      const bridge = installFakeBridge({
        label: 'main',
        answers: {
          'window.is_maximized': () => {
            throw new Error('gone');
          },
          'window.minimize': () => {
            throw new Error('refused');
          },
        },
      });
      bridge.invoke = ((invoke) => (cmd, args) => {
        if (cmd === 'window.close') throw new Error('thrown at once');
        return invoke(cmd, args);
      })(bridge.invoke);
      mount();
      click('titlebar-minimize');
      click('titlebar-close');
      await new Promise((r) => setTimeout(r, 10));
      expect(unhandled).not.toHaveBeenCalled();
      expect(appRoot().classList.contains('window-maximized')).toBe(false);
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });

  it('does nothing outside the desktop shell', () => {
    mount();
    expect(window._plimoWin()).toBeNull();
    expect(() => {
      click('titlebar-minimize');
      click('titlebar-maximize');
      click('titlebar-close');
      window.plimoClose();
    }).not.toThrow();
    expect(appRoot().classList.contains('window-maximized')).toBe(false);
  });

  it('does nothing when the page object carries no window label', () => {
    const bridge = installFakeBridge({ label: 'main' });
    bridge.metadata = {};
    mount();
    click('titlebar-close');
    expect(windowCalls(bridge)).toEqual([]);
  });
});

describe('title bar and navigation bound to the root component', () => {
  const system = fakeSystem(false);
  // Plain records: the test set-up clears vi.fn() calls before every test.
  const loaded = [];
  const load = async (name) => {
    loaded.push(name);
    return {};
  };
  let app;

  beforeAll(async () => {
    window.t = (key, params) => (key in en ? en[key] : typeof params === 'string' ? params : key);
    document.body.innerHTML = `<div id="app" x-data="app">${partial('titlebar.html')}${partial('nav.html')}</div>`;
    Alpine.data('app', () =>
      compose(
        {
          page: 'dashboard',
          apiUrl: 'https://svc.example',
          profileData: null,
          currentUserEmail: 'anna@example.com',
          pendingCount: 0,
          operatorOnline: false,
          connected: false,
          toggleOperatorOnline(online) {
            this.operatorOnline = online;
          },
          // The account part's site selector sits in the navigation.
          sites: [],
          siteSelectorOpen: false,
          siteSelectorLabel: '',
          siteSelectorIsCurrent: () => false,
          siteSelectorChoose() {},
          siteSelectorName: (site) => site.name,
          // Screens that bring their own opener (their parts are not joined in here).
          openContacts() {
            this.page = 'contacts';
          },
          openBlocked() {
            this.page = 'blocked';
          },
          openDashboard() {
            this.page = 'dashboard';
          },
          openUsage() {
            this.page = 'usage';
          },
          openDialogs() {
            this.page = 'dialogs';
          },
          openRatings() {
            this.page = 'ratings';
          },
          openAnalytics() {
            this.page = 'analytics';
          },
          openChatbotConfig() {
            this.page = 'chatbot-config';
          },
          openChannels() {
            this.page = 'channels';
          },
          openKnowledge() {
            this.page = 'knowledge';
          },
          openOperators() {
            this.page = 'operators';
          },
          openTeam() {
            this.page = 'team';
          },
        },
        shellPart({ window: () => system.window, load }),
      ),
    );
    Alpine.start();
    app = Alpine.$data(document.getElementById('app'));
    await Alpine.nextTick();
  });

  afterAll(() => {
    Alpine.destroyTree(document.body);
    document.body.replaceChildren();
    delete window.t;
  });

  const $ = (sel) => document.querySelector(sel);
  const shown = (el) => el.style.display !== 'none';
  const itemRow = () =>
    [...document.querySelectorAll('.nav-items > *')].map((el) =>
      el.classList.contains('nav-divider') ? '|' : el.dataset.page,
    );

  it('loads the window module for the drag region when the title bar is bound', () => {
    expect(loaded).toEqual(['window']);
  });

  it('draws the title bar: drag region, icon, title and the three buttons with their tooltips', () => {
    const drag = $('.titlebar-drag');
    expect(drag.hasAttribute('data-nemla-drag-region')).toBe(true);
    expect($('.titlebar-icon').getAttribute('src')).toBe('/assets/icons/icon.png');
    expect($('.titlebar-icon').hasAttribute('data-nemla-drag-region')).toBe(true);
    expect($('.titlebar-title').textContent).toBe('Nemla.Chat Operator');
    expect($('.titlebar-title').hasAttribute('data-nemla-drag-region')).toBe(true);
    const buttons = [...document.querySelectorAll('.titlebar-controls button')];
    expect(buttons.map((b) => b.title)).toEqual(['Свернуть', 'Развернуть', 'Закрыть']);
    expect(buttons.every((b) => !b.closest('[data-nemla-drag-region]'))).toBe(true);
  });

  it('lists the items in order with the divider between analytics and chat-bot', () => {
    expect(itemRow()).toEqual([
      'dashboard', 'chat', 'contacts', 'blocked', 'quick-replies', 'usage', 'dialogs', 'ratings', 'analytics',
      '|',
      'chatbot-config', 'channels', 'knowledge', 'operators', 'team',
    ]);
    const labels = [...document.querySelectorAll('.nav-items .nav-label')].map((el) => el.textContent);
    expect(labels).toEqual([
      'Dashboard', 'Chats', 'Contacts', 'Blocked', 'Quick Replies', 'Usage', 'Dialogs', 'Ratings', 'Analytics',
      'Chatbot', 'Channels', 'Knowledge', 'Operators', 'Team',
    ]);
    const tooltips = [...document.querySelectorAll('.nav-items .nav-item')].map((el) => el.title);
    expect(tooltips).toEqual([
      'Dashboard - statistics', 'Live chats', 'Contacts', 'Blocked visitors', 'Quick Replies', 'Plan usage',
      'Dialog history', 'Chat ratings', 'Site analytics', 'Bot settings', 'Communication channels',
      'Knowledge base', 'Operators & routing', 'Team management',
    ]);
  });

  it('a click on each item shows its screen and marks only that item active', async () => {
    const items = [...document.querySelectorAll('.nav-items .nav-item'), $('.nav-settings')];
    for (const item of items) {
      item.click();
      await Alpine.nextTick();
      expect(app.page).toBe(item.dataset.page);
      const active = [...document.querySelectorAll('.nav .active')].map((el) => el.dataset.page);
      expect(active).toEqual([item.dataset.page]);
    }
  });

  it('shows the pending badge on the chats item only while the count is above zero', async () => {
    const badge = $('[data-page="chat"] .nav-badge');
    expect(shown(badge)).toBe(false);
    app.pendingCount = 4;
    await vi.waitFor(() => expect(shown(badge)).toBe(true));
    expect(badge.textContent).toBe('4');
    app.pendingCount = 0;
    await vi.waitFor(() => expect(shown(badge)).toBe(false));
  });

  it('collapses and expands: the rail, the header and the toggle\'s tooltip', async () => {
    const nav = $('.nav');
    const toggle = $('.nav-collapse');
    expect(nav.classList.contains('collapsed')).toBe(false);
    expect(toggle.title).toBe('Collapse menu');
    expect(shown($('.nav-user'))).toBe(true);

    toggle.click();
    await Alpine.nextTick();
    expect(app.navCollapsed).toBe(true);
    expect(nav.classList.contains('collapsed')).toBe(true);
    expect(toggle.title).toBe('Expand menu');
    await vi.waitFor(() => expect(shown($('.nav-user'))).toBe(false));

    toggle.click();
    await Alpine.nextTick();
    expect(nav.classList.contains('collapsed')).toBe(false);
    expect(toggle.title).toBe('Collapse menu');
    await vi.waitFor(() => expect(shown($('.nav-user'))).toBe(true));
  });

  it('shows the user in the header, the profile\'s text as text only', async () => {
    expect($('.nav-avatar-initial').textContent).toBe('A');
    expect($('.nav-user-name').textContent).toBe('anna@example.com');
    expect($('.nav-avatar-img')).toBeNull();

    app.profileData = { name: '<img src=x onerror="window.hit=1">Eve', avatar_url: 'avatars/eve.png' };
    await Alpine.nextTick();
    expect($('.nav-user-name').textContent).toBe('<img src=x onerror="window.hit=1">Eve');
    expect($('.nav-user-name').children).toHaveLength(0);
    expect($('.nav-avatar').title).toBe('<img src=x onerror="window.hit=1">Eve');
    expect($('.nav-avatar-img').getAttribute('src')).toBe('https://svc.example/avatars/eve.png');
    await vi.waitFor(() => expect(shown($('.nav-avatar-initial'))).toBe(false));
    app.profileData = null;
    await Alpine.nextTick();
  });

  it('the footer: online toggle and connection dot', async () => {
    const status = $('.nav-status');
    expect(status.title).toBe('Offline - click to go online');
    expect($('.nav-status-label').textContent).toBe('Offline');
    status.click();
    await Alpine.nextTick();
    expect(app.operatorOnline).toBe(true);
    expect(status.classList.contains('online')).toBe(true);
    expect(status.title).toBe('Online - click to go offline');
    expect($('.nav-status-label').textContent).toBe('Online');

    const dot = $('.nav-ws-dot');
    expect(dot.title).toBe('No connection');
    app.linkReconnecting = true;
    await Alpine.nextTick();
    expect(dot.title).toBe('Reconnecting…');
    expect(dot.classList.contains('ws-reconnecting')).toBe(true);
    app.connected = true;
    await Alpine.nextTick();
    expect(dot.classList.contains('connected')).toBe(true);
    expect(dot.title).toBe('WebSocket connected');
  });
});
