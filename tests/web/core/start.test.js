// The start sequence of the root component, with every collaborator replaced by a
// recording fake: the order of the steps, the switches, the window, the version, the
// session restore and the sign-in path, and how each step's failure is absorbed.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import { corePart } from '../../../web/core/part.js';
import { SHOW_WAIT_MS, handleNotificationAction } from '../../../web/core/start.js';

const BASE = 'https://service.example';

function makeWorld({
  settings = null,
  restore = false,
  nmLang = null,
  // The language the page head rendered in.
  preloaded = 'de',
  storageRefusesWrites = false,
  version = '1.7.0',
  failing = [],
  withCollaborators = true,
  otherParts = true,
  storeWasReset = false,
  // Notices of the storage raised while the settings are read.
  notices = [],
  // A host that answers the autostart question only when the test says so.
  autostartAnswer = null,
} = {}) {
  const log = [];
  let storeReset = storeWasReset;
  let noticeListener = null;
  const pendingNotices = [...notices];
  const fails = (what) => failing.includes(what);
  const boom = (what) => {
    throw new Error(`${what} failed`);
  };

  const modules = {
    core: { isDesktop: () => true },
    app: {
      getVersion: async () => {
        log.push('app.version');
        if (fails('version')) boom('version');
        return version;
      },
    },
    window: {
      getCurrentWindow: () => ({
        show: async () => log.push('window.show'),
        setFocus: async () => log.push('window.setFocus'),
      }),
    },
  };

  const listeners = [];
  const doc = {
    documentElement: { dataset: {} },
    addEventListener: (type, fn, options) => {
      log.push(`document.${type}${options && options.once ? ' once' : ''}`);
      listeners.push(fn);
    },
  };
  const env = {
    load: async (name) => {
      if (fails(`load:${name}`)) throw new Error(`chunk ${name} failed`);
      return modules[name];
    },
    persistence: {
      loadSettings: async () => {
        log.push('loadSettings');
        if (fails('settings')) boom('settings');
        return settings;
      },
      takeStoreResetNotice: () => {
        const was = storeReset;
        storeReset = false;
        return was;
      },
      onNotice: (listener) => {
        noticeListener = listener;
        for (const key of pendingNotices.splice(0)) listener(key);
      },
      raise: (key) => noticeListener && noticeListener(key),
    },
    serviceBaseUrl: BASE,
    i18n: () => ({
      init: async (code) => log.push(`i18n.init ${code}`),
      startLang: () => preloaded,
      getLang: () => preloaded,
      getAvailableLangs: () => [
        { code: 'en', name: 'English' },
        { code: 'uk', name: 'Українська' },
        { code: 'de', name: 'Deutsch' },
      ],
    }),
    localStorage: () => ({
      getItem: (k) => (k === 'nm_lang' ? nmLang : null),
      setItem: (k, v) => {
        log.push(`localStorage ${k}=${v}`);
        if (k === 'nm_lang' && !storageRefusesWrites) nmLang = v;
      },
    }),
    reload: () => log.push('reload'),
    document: () => doc,
    window: () => hostWindow,
    publish: (state) => log.push(['publish', state]),
    log: { warn: vi.fn(), error: vi.fn() },
  };
  const hostWindow = {};

  if (withCollaborators) {
    env.soundPlayer = { enabled: null, visitorOnlineSound: null, unlock: () => log.push('soundPlayer.unlock') };
    env.popupManager = {
      enabled: null,
      init: async () => {
        log.push('popupManager.init');
        if (fails('popups')) boom('popups');
      },
      onAction: (cb) => {
        log.push('popupManager.onAction');
        env.popupManager.callback = cb;
      },
    };
    env.listenTrayActions = async (app) => {
      log.push(`listenTrayActions ${app.page}`);
      if (fails('tray')) boom('tray');
    };
    env.scheduleUpdateChecks = (onProgress, onStatus) => {
      log.push('scheduleUpdateChecks');
      env.updateCallbacks = { onProgress, onStatus };
    };
  }

  // The other subsystems' fields and operations that the start sequence uses.
  const others = {
    soundEnabled: true,
    popupEnabled: true,
    visitorOnlineSound: false,
    startInTray: false,
    autostartEnabled: null,
    theme: 'system',
    tab: 'pending',
    applyTheme(theme) {
      log.push(`applyTheme ${theme}`);
    },
    async isAutostartEnabled() {
      log.push('isAutostartEnabled');
      if (fails('autostart')) boom('autostart');
      if (autostartAnswer) await autostartAnswer;
      return true;
    },
    async restoreSession() {
      log.push('restoreSession');
      if (restore instanceof Error) throw restore;
      return restore;
    },
    async _postAuthInit() {
      log.push('_postAuthInit');
      this.page = 'dashboard';
    },
    initDeepLinkListener() {
      log.push('initDeepLinkListener');
    },
    _handleDeepLinkAuth(url) {
      log.push(`_handleDeepLinkAuth ${url}`);
    },
    selectChat(id) {
      log.push(`selectChat ${id}`);
    },
    acceptChat(id) {
      log.push(`acceptChat ${id}`);
    },
  };

  const app = otherParts ? compose(corePart(env), others) : compose(corePart(env));
  const calls = () => log.filter((entry) => typeof entry === 'string');
  return { app, env, log, calls, listeners, hostWindow, doc };
}


beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout'] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('init', () => {
  it('runs the steps in order and enters the restored session', async () => {
    const { app, calls } = makeWorld({
      settings: { soundEnabled: false, popupEnabled: true, visitorOnlineSound: true, language: 'de', theme: 'dark' },
      restore: true,
    });
    await app.init();
    const seen = calls();
    // The version, the pop-up manager and the autostart switch are asked for side by side,
    // then the window shows.
    const together = ['app.version', 'popupManager.init', 'popupManager.onAction', 'isAutostartEnabled'];
    expect(seen.slice(0, 3)).toEqual(['loadSettings', 'i18n.init de', 'applyTheme dark']);
    expect([...seen.slice(3, 3 + together.length)].sort()).toEqual([...together].sort());
    expect(seen.indexOf('popupManager.init')).toBeLessThan(seen.indexOf('popupManager.onAction'));
    // The window is asked to show after them; the host answers in its own time.
    const showing = (c) => c === 'window.show' || c === 'window.setFocus';
    expect(seen.indexOf('window.show')).toBeGreaterThan(seen.indexOf('isAutostartEnabled'));
    expect(seen.indexOf('window.show')).toBeLessThan(seen.indexOf('window.setFocus'));
    expect(seen.slice(3 + together.length).filter((c) => !showing(c))).toEqual([
      'listenTrayActions loading',
      'document.click once',
      'scheduleUpdateChecks',
      'restoreSession',
      '_postAuthInit',
    ]);
    expect(app.page).toBe('dashboard');
  });

  it('a host slow to answer keeps the window hidden for a moment only', async () => {
    vi.useFakeTimers();
    try {
      let answer;
      const { app, calls } = makeWorld({ autostartAnswer: new Promise((resolve) => (answer = resolve)) });
      const started = app.init();
      await vi.advanceTimersByTimeAsync(SHOW_WAIT_MS - 1);
      expect(calls()).not.toContain('window.show');
      await vi.advanceTimersByTimeAsync(1);
      expect(calls()).toContain('window.show');
      // The start goes on once the answer has come.
      expect(calls()).not.toContain('restoreSession');
      answer();
      await started;
      expect(calls()).toContain('restoreSession');
    } finally {
      vi.useRealTimers();
    }
  });

  it('takes the stored switches and hands them to the sound player and the pop-up manager', async () => {
    const { app, env } = makeWorld({
      settings: { soundEnabled: false, popupEnabled: false, visitorOnlineSound: true, startInTray: false, language: 'en', theme: 'light' },
    });
    await app.init();
    expect([app.soundEnabled, app.popupEnabled, app.visitorOnlineSound, app.startInTray, app.theme]).toEqual([
      false,
      false,
      true,
      false,
      'light',
    ]);
    expect(env.soundPlayer).toMatchObject({ enabled: false, visitorOnlineSound: true });
    expect(env.popupManager.enabled).toBe(false);
    expect(app.autostartEnabled).toBe(true);
    expect(app.currentLang).toBe('de');
    expect(app.availableLangs.map((l) => l.code)).toEqual(['en', 'uk', 'de']);
  });

  it('first start with nothing stored: defaults, the window shown, then the sign-in screen', async () => {
    const { app, calls, hostWindow } = makeWorld({ nmLang: 'fr', preloaded: 'fr' });
    await app.init();
    expect(calls()).toContain('i18n.init fr');
    expect([app.soundEnabled, app.popupEnabled, app.visitorOnlineSound, app.startInTray, app.theme]).toEqual([
      true,
      true,
      false,
      false,
      'system',
    ]);
    expect(calls()).toContain('window.show');
    expect(calls()).not.toContain('_postAuthInit');
    expect(app.page).toBe('login');
    // The deep-link listener is armed after the next rendering.
    expect(calls()).not.toContain('initDeepLinkListener');
    await vi.runAllTimersAsync();
    expect(calls()).toContain('initDeepLinkListener');
    expect(typeof hostWindow.__handleDeepLink).toBe('function');
  });

  it('notices of the storage: those raised while the settings were read after the language, later ones at once', async () => {
    const { app, calls, log, env } = makeWorld({ notices: ['app.storage_unavailable'], preloaded: 'en' });
    globalThis.t = (key) => {
      log.push(`t ${key}`);
      return `[${key}]`;
    };
    try {
      await app.init();
      expect(calls().indexOf('i18n.init en')).toBeLessThan(calls().indexOf('t app.storage_unavailable'));
      expect(app.toast).toMatchObject({ visible: true, type: 'error', message: '[app.storage_unavailable]' });
      env.persistence.raise('app.storage_not_saved');
      expect(app.toast).toMatchObject({ visible: true, type: 'error', message: '[app.storage_not_saved]' });
    } finally {
      delete globalThis.t;
    }
  });

  it('a store file that was set aside: a translated notice, once, after the language is loaded', async () => {
    const { app, calls, log } = makeWorld({ storeWasReset: true, preloaded: 'en' });
    globalThis.t = (key) => {
      log.push(`t ${key}`);
      return `[${key}]`;
    };
    try {
      await app.init();
      expect(app.toast).toMatchObject({ visible: true, type: 'error', message: '[app.settings_reset]' });
      expect(calls().filter((c) => c === 't app.settings_reset')).toHaveLength(1);
      expect(calls().indexOf('i18n.init en')).toBeLessThan(calls().indexOf('t app.settings_reset'));

      const { app: plain } = makeWorld();
      await plain.init();
      expect(plain.toast.visible).toBe(false);
    } finally {
      delete globalThis.t;
    }
  });

  // [case, stored settings, nm_lang, language the head rendered in]
  it.each([
    ['nm_lang over a different stored setting', { language: 'uk' }, 'de', 'de'],
    ['a system language of the seven on a first start', null, null, 'de'],
    ['the settings defaults ("en") do not hide the system language', { language: 'en' }, null, 'de'],
    ['nothing stored, another system language: English', null, null, 'en'],
  ])('%s: one language everywhere', async (_name, settings, nmLang, preloaded) => {
    const { app, calls } = makeWorld({ settings, nmLang, preloaded });
    await app.init();
    expect(calls()).toContain(`i18n.init ${preloaded}`);
    expect(calls()).not.toContain('reload');
    expect(app.currentLang).toBe(preloaded);
  });

  it('a language stored only in the settings is carried into nm_lang and the page reloads in it', async () => {
    const { app, calls, doc } = makeWorld({ settings: { language: 'uk' }, nmLang: null, preloaded: 'de', restore: true });
    await app.init();
    expect(calls()).toEqual(['loadSettings', 'localStorage nm_lang=uk', 'reload']);
    expect(doc.documentElement.dataset.ready).toBeUndefined();
  });

  it('a storage that refuses the write starts in the rendered language instead of reloading', async () => {
    const { app, calls } = makeWorld({ settings: { language: 'uk' }, preloaded: 'de', storageRefusesWrites: true });
    await app.init();
    expect(calls()).not.toContain('reload');
    expect(calls()).toContain('i18n.init de');
    expect(app.page).toBe('login');
  });

  it('stored startInTray keeps the window hidden; the session is restored all the same', async () => {
    const { app, calls } = makeWorld({
      settings: { startInTray: true },
      restore: true,
    });
    await app.init();
    expect(calls()).not.toContain('window.show');
    expect(calls()).toContain('_postAuthInit');
    expect(app.page).toBe('dashboard');
  });

  it('a version the platform cannot give keeps "1.2.0"', async () => {
    for (const failing of [['version'], ['load:app']]) {
      const { app } = makeWorld({ failing });
      await app.init();
      expect(app.appVersion).toBe('1.2.0');
      expect(app.page).toBe('login');
    }
    const { app } = makeWorld({ version: '1.7.0' });
    await app.init();
    expect(app.appVersion).toBe('1.7.0');
  });

  it('every failing step is absorbed and the sign-in screen still comes', async () => {
    const { app, calls } = makeWorld({
      failing: ['settings', 'load:window', 'load:app', 'popups', 'autostart', 'tray'],
      restore: new Error('credentials unreadable'),
    });
    await app.init();
    await vi.runAllTimersAsync();
    expect(app.page).toBe('login');
    expect(app.autostartEnabled).toBe(false);
    expect(app.appVersion).toBe('1.2.0');
    expect(calls()).toContain('popupManager.onAction');
  });

  it('without the later subsystems the steps they own are skipped', async () => {
    const { app, calls } = makeWorld({ withCollaborators: false, otherParts: false, preloaded: 'en' });
    await app.init();
    expect(calls()).toEqual(['loadSettings', 'i18n.init en', 'app.version', 'window.show', 'window.setFocus']);
    expect(app.page).toBe('login');
  });

  it('publishes the outcome and marks the document ready', async () => {
    const { app, doc, log } = makeWorld({ version: '1.7.3' });
    await app.init();
    expect(log.find((e) => Array.isArray(e) && e[0] === 'publish')[1]).toEqual({ desktop: true, version: '1.7.3', page: 'login' });
    expect(doc.documentElement.dataset.ready).toBe('1');
  });

  it('passes update progress and status to the component', async () => {
    const { app, env } = makeWorld();
    await app.init();
    env.updateCallbacks.onProgress(42);
    env.updateCallbacks.onStatus({ state: 'downloading' });
    expect(app.updateProgress).toBe(42);
    expect(app.updateStatus).toEqual({ state: 'downloading' });
  });

  it('the first click anywhere unlocks the audio', async () => {
    const { app, listeners, calls } = makeWorld();
    await app.init();
    listeners[0]();
    expect(calls()).toContain('soundPlayer.unlock');
  });
});

describe('session restore', () => {
  // [case, what the restore gives, calls from the restore on, page after]
  it.each([
    ['accepted: the session starts', true, ['restoreSession', '_postAuthInit'], 'dashboard'],
    ['nothing usable stored', false, ['restoreSession'], 'login'],
    ['the restore failing', new Error('store broken'), ['restoreSession'], 'login'],
    // The account part shows its retrying state itself; the sign-in screen is not forced.
    ['the service cannot be reached: the account part retries', 'retrying', ['restoreSession'], 'loading'],
  ])('%s', async (_name, restore, expected, page) => {
    const { app, calls } = makeWorld({ restore });
    await app.init();
    const from = calls().indexOf('restoreSession');
    // The window's showing goes on whenever the host answers.
    const showing = (c) => c === 'window.show' || c === 'window.setFocus';
    expect(calls().slice(from).filter((c) => c !== 'initDeepLinkListener' && !showing(c))).toEqual(expected);
    expect(app.page).toBe(page);
  });

  it('an accepted session without a session start in this build takes the sign-in path', async () => {
    const world = makeWorld({ restore: true });
    world.app._postAuthInit = undefined;
    await world.app.init();
    expect(world.app.page).toBe('login');
    expect(world.env.log.warn).toHaveBeenCalledWith('Start: the stored session was accepted, but this build cannot enter it');
  });

  it('a session start that breaks before choosing a screen still leaves the loading screen', async () => {
    const world = makeWorld({ restore: true });
    world.app._postAuthInit = async () => {
      throw new Error('sites failed');
    };
    await world.app.init();
    expect(world.app.page).toBe('login');
  });

  it('a session start that chose a screen and then broke keeps that screen', async () => {
    const world = makeWorld({ restore: true });
    world.app._postAuthInit = async function broken() {
      this.page = 'select-site';
      throw new Error('notices failed');
    };
    await world.app.init();
    expect(world.app.page).toBe('select-site');
  });
});

describe('sign-in path', () => {
  it('the deep-link hook passes sign-in links only', async () => {
    const { app, calls, hostWindow } = makeWorld();
    await app.init();
    for (const value of [
      'nemla-operator://auth/callback?token=abc&user=e30',
      'nemla-operator://other',
      'https://evil.example/nemla-operator://auth/callback',
      42,
      undefined,
    ]) {
      hostWindow.__handleDeepLink(value);
    }
    expect(calls().filter((c) => c.startsWith('_handleDeepLinkAuth'))).toEqual([
      '_handleDeepLinkAuth nemla-operator://auth/callback?token=abc&user=e30',
    ]);
  });
});

describe('pop-up actions', () => {
  // [payload, tab before, page after, tab after, calls]
  it.each([
    [{ action: 'open', convId: '42' }, 'pending', 'chat', 'pending', ['selectChat 42', 'window.show']],
    [{ action: 'open', convId: '42' }, 'visitors', 'chat', 'active', ['selectChat 42', 'window.show']],
    [{ action: 'accept', convId: '7' }, 'visitors', 'chat', 'visitors', ['acceptChat 7', 'window.show']],
    [{ action: 'open', convId: '010' }, 'pending', 'chat', 'pending', ['selectChat 10', 'window.show']],
    // No conversation to act on: the window is shown, nothing selected or accepted.
    [{ action: 'open' }, 'pending', 'login', 'pending', ['window.show']],
    [{ action: 'open', convId: '0' }, 'pending', 'login', 'pending', ['window.show']],
    [{ action: 'accept', convId: '0' }, 'pending', 'login', 'pending', ['window.show']],
    [{ action: 'open', convId: 'abc' }, 'pending', 'login', 'pending', ['window.show']],
    [{ action: 'accept', convId: '-3' }, 'pending', 'login', 'pending', ['window.show']],
    [{ action: 'close', convId: '42' }, 'pending', 'login', 'pending', []],
    ['open', 'pending', 'login', 'pending', []],
    [null, 'pending', 'login', 'pending', []],
  ])('%j with tab %s', async (payload, tabBefore, pageAfter, tabAfter, expected) => {
    const { app, env, calls } = makeWorld();
    await app.init();
    app.tab = tabBefore;
    const before = calls().length;
    env.popupManager.callback(payload);
    await vi.runAllTimersAsync();
    expect(app.page).toBe(pageAfter);
    expect(app.tab).toBe(tabAfter);
    expect(calls().slice(before).filter((c) => c !== 'window.setFocus' && c !== 'initDeepLinkListener')).toEqual(expected);
  });

  it('is usable on its own', () => {
    const app = { page: 'dashboard', tab: 'visitors', selectChat: vi.fn(), _showMainWindow: vi.fn() };
    handleNotificationAction(app, { action: 'open', convId: '5' });
    expect(app).toMatchObject({ page: 'chat', tab: 'active' });
    expect(app.selectChat).toHaveBeenCalledWith(5);
    expect(app._showMainWindow).toHaveBeenCalled();
  });
});
