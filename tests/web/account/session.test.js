// Session restore, entering and switching sites, the site picker, sign-out.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RESTORE_RETRY_FIRST_MS, restoreRetryDelay } from '../../../web/account/auth.js';
import { fieldScopesOf } from '../../../web/core/fields.js';
import { ServerError } from '../../../web/core/api.js';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';
import { API_URL, SITE_A, SITE_B, USER, deferred, makeApp, memoryCredentials, settle } from './auth-fixture.js';

const STORED = {
  apiUrl: 'http://stored.test',
  token: 'stored-tok',
  apiKey: 'stored-key',
  siteId: 2,
  userEmail: 'olga@example.com',
  siteName: 'Old name',
};

// `me` answers by the key the client was made with.
function meBy(table) {
  return (client) => {
    const answer = table[client.token];
    if (answer instanceof Error) throw answer;
    return answer ?? { success: false, error: 'Unauthorized' };
  };
}

describe('restoreSession', () => {
  it.each([
    ['nothing stored', null],
    ['a record without siteId, even with a token', { ...STORED, siteId: undefined }],
    ['a record with an empty siteId', { ...STORED, siteId: '' }],
  ])('%s: sign-in screen, no request', async (_name, record) => {
    const { app, api } = makeApp({ credentials: memoryCredentials(record) });
    await expect(app.restoreSession()).resolves.toBe(false);
    expect(api.calls).toHaveLength(0);
  });

  it('token accepted: the session fields and the profile are set', async () => {
    const { app, api } = makeApp({
      credentials: memoryCredentials(STORED),
      script: { me: meBy({ 'stored-tok': { success: true, user: USER } }) },
    });
    await expect(app.restoreSession()).resolves.toBe(true);
    expect(app.token).toBe('stored-tok');
    expect(app.apiKey).toBe('stored-key');
    expect(app.siteId).toBe(2);
    expect(app.apiUrl).toBe('http://stored.test');
    expect(app.currentUserEmail).toBe('olga@example.com');
    expect(app.currentSiteName).toBe('Old name');
    expect(app.profileData).toEqual(USER);
    expect(app.profileEdit).toEqual({ name: 'Olga', company: 'Acme' });
    expect(api.callsOf('me').map((c) => c.token)).toEqual(['stored-tok']);
  });

  it('token refused, api key accepted: the api key becomes the bearer token', async () => {
    const { app, api } = makeApp({
      credentials: memoryCredentials(STORED),
      script: { me: meBy({ 'stored-key': { success: true, user: USER } }) },
    });
    await expect(app.restoreSession()).resolves.toBe(true);
    expect(api.callsOf('me').map((c) => c.token)).toEqual(['stored-tok', 'stored-key']);
    expect(app.token).toBe('stored-key');
    expect(app.apiKey).toBe('stored-key');
    expect(app._api.token).toBe('stored-key');
  });

  it.each([
    ['unreachable', new TypeError('Failed to fetch')],
    ['answering 502', new ServerError('http://stored.test/api/v1/auth/me', 502)],
    ['too slow', Object.assign(new Error('no answer'), { name: 'RequestTimeoutError' })],
  ])('a service %s: the retrying state, the stored session kept, no refusal assumed', async (_, failure) => {
    const { app, api, creds } = makeApp({
      credentials: memoryCredentials(STORED),
      script: { me: meBy({ 'stored-tok': failure, 'stored-key': { success: true } }) },
      env: { setTimeout: () => 1, clearTimeout: () => {} },
    });
    await expect(app.restoreSession()).resolves.toBe('retrying');
    expect(app.page).toBe('reconnecting');
    // The api key is not tried against a service that did not answer the token.
    expect(api.callsOf('me').map((c) => c.token)).toEqual(['stored-tok']);
    expect(creds.record).toEqual(STORED);
    expect(app.apiUrl).toBe('http://stored.test');
  });

  it('the restore asks with a short time limit and tells server errors from refusals', async () => {
    const { app, api } = makeApp({ credentials: memoryCredentials(STORED), script: { me: { success: true } } });
    await app.restoreSession();
    expect(api.callsOf('me')[0].args).toEqual([{ timeoutMs: 8000, failOnServerError: true }]);
  });

  it('a refused restore drops the stored service address: new sign-ins use the build\'s', async () => {
    const { app, creds } = makeApp({ credentials: memoryCredentials(STORED), script: { me: { success: false } } });
    await expect(app.restoreSession()).resolves.toBe(false);
    expect(app.apiUrl).toBe('https://service.example');
    expect(creds.record).toEqual(STORED);
  });

  it('"success" false with a user record is a refusal', async () => {
    const { app, api, creds } = makeApp({
      credentials: memoryCredentials(STORED),
      script: { me: () => ({ success: false, error: 'Token expired', user: USER }) },
    });
    await expect(app.restoreSession()).resolves.toBe(false);
    expect(api.callsOf('me')).toHaveLength(2);
    expect(app.profileData).toBeNull();
    // Nothing is deleted: the next start tries the same record.
    expect(creds.clearCredentials).not.toHaveBeenCalled();
    expect(creds.record).toEqual(STORED);
  });

  it('an api key equal to the token gives one attempt', async () => {
    const { app, api } = makeApp({
      credentials: memoryCredentials({ ...STORED, apiKey: 'stored-tok' }),
      script: { me: { success: false, error: 'Unauthorized' } },
    });
    await expect(app.restoreSession()).resolves.toBe(false);
    expect(api.callsOf('me')).toHaveLength(1);
  });

  it('no stored apiUrl: the service base address', async () => {
    const { app } = makeApp({ credentials: memoryCredentials({ ...STORED, apiUrl: undefined }), script: { me: { success: true } } });
    await app.restoreSession();
    expect(app.apiUrl).toBe('https://service.example');
  });
});

describe('_postAuthInit', () => {
  let now;
  beforeEach(() => {
    vi.useFakeTimers();
    now = { startChat: vi.fn(), loadDashboard: vi.fn(), loadCannedResponses: vi.fn(), loadOperators: vi.fn(), loadOnlineVisitors: vi.fn(), notices: vi.fn() };
    window.localStorage.clear();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function sessionApp(getSites, extraCore = {}) {
    return makeApp({
      credentials: memoryCredentials(),
      script: { getSites },
      core: {
        tab: 'pending',
        _visitorsTimer: null,
        _startChat: now.startChat,
        loadDashboard: now.loadDashboard,
        loadCannedResponses: now.loadCannedResponses,
        loadOperators: now.loadOperators,
        loadOnlineVisitors: now.loadOnlineVisitors,
        _loadAdminNotifications: now.notices,
        ...extraCore,
      },
    });
  }

  it('stored site found (id stored as text): dashboard, session stored, everything started', async () => {
    window.localStorage.setItem('nm_chat_tab', 'visitors');
    const { app, api, creds } = sessionApp({ success: true, sites: [SITE_A, { ...SITE_B, name: 'New name' }] });
    app._api = new api.ApiClient(API_URL, 'tok');
    app.token = 'tok';
    app.apiKey = 'key';
    app.siteId = '2';
    app.currentUserEmail = 'olga@example.com';
    await app._postAuthInit();
    await settle();
    expect(app.page).toBe('dashboard');
    expect(app.currentSiteName).toBe('New name');
    expect(app.sites).toHaveLength(2);
    expect(app.tab).toBe('visitors');
    expect(creds.record).toMatchObject({ token: 'tok', apiKey: 'key', siteName: 'New name', userEmail: 'olga@example.com' });
    for (const fn of Object.values(now)) expect(fn).toHaveBeenCalledTimes(1);
    expect(api.callsOf('fetch').map((c) => c.args)).toEqual([['/api/v1/app-session', { method: 'POST', body: { platform: 'plimo' } }]]);
    // The online visitors reload every 15 s.
    await vi.advanceTimersByTimeAsync(15_000);
    expect(now.loadOnlineVisitors).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(now.loadOnlineVisitors).toHaveBeenCalledTimes(4);
  });

  it('stored site gone, one site left: that site is entered', async () => {
    const { app, api, creds } = sessionApp({ success: true, sites: [SITE_A] });
    app._api = new api.ApiClient(API_URL, 'tok');
    app.siteId = 99;
    await app._postAuthInit();
    await settle();
    expect(app.siteId).toBe(1);
    expect(app.page).toBe('dashboard');
    expect(creds.record.siteId).toBe(1);
  });

  it('stored site gone, several left: the picker, nothing started', async () => {
    const { app, api } = sessionApp({ success: true, sites: [SITE_A, SITE_B] });
    app._api = new api.ApiClient(API_URL, 'tok');
    app.siteId = 99;
    await app._postAuthInit();
    expect(app.page).toBe('select-site');
    expect(now.startChat).not.toHaveBeenCalled();
    expect(api.callsOf('fetch')).toHaveLength(0);
  });

  it.each([
    ['an empty list', () => ({ success: true, sites: [] })],
    ['an unreachable service', () => {
      throw new Error('down');
    }],
  ])('%s: the dashboard of the stored site', async (_name, getSites) => {
    const { app, api, creds } = sessionApp(getSites);
    app._api = new api.ApiClient(API_URL, 'tok');
    app.siteId = 2;
    app.currentSiteName = 'Old name';
    await app._postAuthInit();
    expect(app.page).toBe('dashboard');
    expect(app.sites).toEqual([]);
    expect(app.currentSiteName).toBe('Old name');
    expect(app.siteSelectorLabel).toBe('Old name');
    expect(creds.storeCredentials).not.toHaveBeenCalled();
    expect(now.startChat).toHaveBeenCalled();
  });

  it('without the real-time session or the online visitors in the build: no call, no timer', async () => {
    const { app, api } = makeApp({ script: { getSites: { success: true, sites: [SITE_A] } } });
    app._api = new api.ApiClient(API_URL, 'tok');
    app.siteId = 1;
    await app._postAuthInit();
    expect(app.page).toBe('dashboard');
    expect('_visitorsTimer' in app).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('selectSite', () => {
  afterEach(() => vi.useRealTimers());

  it('clears the per-site caches that exist, and only those', async () => {
    const { app, api } = makeApp({
      core: { cbConfig: { x: 1 }, channels: [{ id: 1 }], kbPage: 4, dialogs: [1, 2], qrFilterCat: 'faq', cannedLoaded: true },
    });
    app._api = new api.ApiClient(API_URL, 'tok');
    const channelsBefore = app.channels;
    await app.selectSite(SITE_B);
    expect(app.cbConfig).toBeNull();
    expect(app.channels).toEqual([]);
    expect(app.channels).not.toBe(channelsBefore);
    expect(app.kbPage).toBe(1);
    expect(app.dialogs).toEqual([]);
    expect(app.qrFilterCat).toBe('');
    expect(app.cannedLoaded).toBe(false);
    expect('kbItems' in app).toBe(false);
    expect('usageSummary' in app).toBe(false);
    expect(app.siteId).toBe(2);
    expect(app.currentSiteName).toBe('bike.example');
    expect(app.page).toBe('dashboard');
    // The cleared value of a list is a new list each time.
    expect(fieldScopesOf(app).site.get('channels')).toEqual([]);
  });

  it('replaces a running online-visitor reload instead of adding one', async () => {
    vi.useFakeTimers();
    const loadOnlineVisitors = vi.fn();
    const { app, api } = makeApp({ core: { _visitorsTimer: null, loadOnlineVisitors } });
    app._api = new api.ApiClient(API_URL, 'tok');
    await app.selectSite(SITE_A);
    await app.selectSite(SITE_B);
    expect(vi.getTimerCount()).toBe(1);
    loadOnlineVisitors.mockClear();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(loadOnlineVisitors).toHaveBeenCalledTimes(1);
  });

  it('a store that fails does not stop entering the site', async () => {
    const creds = memoryCredentials();
    creds.storeCredentials.mockRejectedValueOnce(new Error('disk full'));
    const { app, api, log } = makeApp({ credentials: creds });
    app._api = new api.ApiClient(API_URL, 'tok');
    await app.selectSite(SITE_A);
    expect(app.page).toBe('dashboard');
    expect(log.warn).toHaveBeenCalled();
  });

  it('an app-session notice that fails is ignored', async () => {
    const notices = vi.fn();
    const { app, api } = makeApp({
      script: {
        fetch: () => {
          throw new Error('down');
        },
      },
      core: { _loadAdminNotifications: notices },
    });
    app._api = new api.ApiClient(API_URL, 'tok');
    await expect(app.selectSite(SITE_A)).resolves.toBeUndefined();
    expect(notices).toHaveBeenCalled();
  });
});

describe('switchSettingsSite', () => {
  function switchApp(page, loaders = {}) {
    const built = makeApp({ core: { page, channels: [{ id: 5 }], dashStats: { n: 1 }, ...loaders } });
    built.app.sites = [SITE_A, SITE_B];
    built.app.siteId = 1;
    built.app.currentSiteName = 'Demo Shop';
    return built;
  }

  it.each([
    ['the current site', 1],
    ['the current site as text', '1'],
    ['an id not in the list', 42],
    ['not a number', 'abc'],
    ['zero', 0],
    ['nothing', undefined],
  ])('%s: nothing happens', async (_name, id) => {
    const loadDashboard = vi.fn();
    const { app, creds } = switchApp('dashboard', { loadDashboard });
    await app.switchSettingsSite(id);
    expect(app.siteId).toBe(1);
    expect(app.channels).toEqual([{ id: 5 }]);
    expect(creds.storeCredentials).not.toHaveBeenCalled();
    expect(loadDashboard).not.toHaveBeenCalled();
  });

  it('on the channels screen: stores, clears the caches, reloads the channels', async () => {
    const loadChannels = vi.fn();
    const { app, creds } = switchApp('channels', { loadChannels });
    await app.switchSettingsSite('2');
    await settle();
    expect(app.siteId).toBe(2);
    expect(app.currentSiteName).toBe('bike.example');
    expect(creds.record).toMatchObject({ siteId: 2, siteName: 'bike.example' });
    expect(app.channels).toEqual([]);
    expect(app.dashStats).toBeNull();
    expect(loadChannels).toHaveBeenCalledTimes(1);
    expect(app.page).toBe('channels');
  });

  it('on the chat-bot screen: reloads the settings and the channel list, as opening it does', async () => {
    const _loadChatbotConfig = vi.fn();
    const loadChannels = vi.fn();
    const { app } = switchApp('chatbot-config', { _loadChatbotConfig, loadChannels });
    await app.switchSettingsSite(2);
    await settle();
    expect([_loadChatbotConfig.mock.calls.length, loadChannels.mock.calls.length]).toEqual([1, 1]);
    expect(app.channels).toEqual([]);
  });

  it('on the chat screen: no reload, the real-time session untouched', async () => {
    const startChat = vi.fn();
    const stopChat = vi.fn();
    const loadDashboard = vi.fn();
    const { app } = switchApp('chat', { _startChat: startChat, _stopChat: stopChat, loadDashboard });
    await app.switchSettingsSite(2);
    expect(app.siteId).toBe(2);
    expect(loadDashboard).not.toHaveBeenCalled();
    expect(startChat).not.toHaveBeenCalled();
    expect(stopChat).not.toHaveBeenCalled();
  });

  it('the selector shows the current site by its display name and closes after a choice', async () => {
    const { app } = switchApp('dashboard');
    expect(app.siteSelectorLabel).toBe('Demo Shop');
    expect(app.siteSelectorIsCurrent(SITE_A)).toBe(true);
    app.siteSelectorOpen = true;
    await app.siteSelectorChoose(SITE_B);
    expect(app.siteSelectorOpen).toBe(false);
    expect(app.siteSelectorLabel).toBe('bike.example');
  });
});

describe('changeSite', () => {
  it('stops the real-time session and shows the picker with the fresh list', async () => {
    const stopChat = vi.fn();
    const { app, api, creds } = makeApp({ script: { getSites: { success: true, sites: [SITE_B] } }, core: { page: 'settings', _stopChat: stopChat } });
    app._api = new api.ApiClient(API_URL, 'tok');
    app.siteId = 1;
    await app.changeSite();
    expect(stopChat).toHaveBeenCalled();
    expect(app.sites).toEqual([SITE_B]);
    expect(app.page).toBe('select-site');
    expect(app.siteId).toBe(1);
    expect(creds.storeCredentials).not.toHaveBeenCalled();
    expect(creds.clearCredentials).not.toHaveBeenCalled();
  });

  it('an empty list still shows the picker', async () => {
    const { app, api } = makeApp({ script: { getSites: { success: true, sites: [] } }, core: { page: 'settings' } });
    app._api = new api.ApiClient(API_URL, 'tok');
    await app.changeSite();
    expect(app.page).toBe('select-site');
    expect(app.sites).toEqual([]);
  });

  it('no list: the screen stays, the real-time session starts again, an error toast', async () => {
    const startChat = vi.fn();
    const { app, api } = makeApp({
      script: {
        getSites: () => {
          throw new Error('down');
        },
      },
      core: { page: 'settings', _stopChat: vi.fn(), _startChat: startChat },
    });
    app._api = new api.ApiClient(API_URL, 'tok');
    await app.changeSite();
    await settle();
    expect(app.page).toBe('settings');
    expect(startChat).toHaveBeenCalledTimes(1);
    expect(app.showToast).toHaveBeenCalledWith('Server connection error', 'error');
  });
});

describe('logout', () => {
  afterEach(() => vi.useRealTimers());

  it('clears the stored credentials and the session, keeps what sign-out keeps', async () => {
    vi.useFakeTimers();
    const stopChat = vi.fn();
    const loadOnlineVisitors = vi.fn();
    const { app, api, creds } = makeApp({
      credentials: memoryCredentials(STORED),
      core: {
        page: 'settings',
        _stopChat: stopChat,
        _visitorsTimer: null,
        loadOnlineVisitors,
        chats: [{ id: 1 }],
        messages: [{ id: 2 }],
        _lastChatsJson: '[...]',
        selectedId: 1,
        selectedChat: { id: 1 },
        cbConfig: {},
        contacts: [{ id: 3 }],
        operatorOnline: true,
      },
    });
    app._api = new api.ApiClient(API_URL, 'tok');
    await app.selectSite(SITE_A);
    Object.assign(app, { loginEmail: 'a@b.c', loginPassword: 'pw', loginError: 'e', regError: 'e', loginLoading: true, regLoading: true });
    app.profileData = USER;
    app.sites = [SITE_A];
    app.contacts = [{ id: 3 }];
    await app.logout();
    expect(creds.clearCredentials).toHaveBeenCalledTimes(1);
    expect(creds.record).toBeNull();
    expect(stopChat).toHaveBeenCalled();
    expect(app.page).toBe('login');
    expect([app.token, app.apiKey, app.siteId, app._api]).toEqual([null, null, null, null]);
    expect([app.chats, app.messages, app._lastChatsJson, app.selectedId, app.selectedChat, app.cbConfig]).toEqual([[], [], '', null, null, null]);
    expect([app.loginEmail, app.loginPassword, app.loginError, app.regError]).toEqual(['', '', '', '']);
    expect([app.loginLoading, app.regLoading]).toEqual([false, false]);
    // The account's sites, its profile and every site's data go with the session; the
    // operator status stays. New sign-ins go to the build's service address.
    expect([app.sites, app.profileData, app.contacts, app.currentSiteName]).toEqual([[], null, [], '']);
    expect(JSON.stringify(app)).not.toContain(USER.api_key);
    expect(app.operatorOnline).toBe(true);
    expect(app.apiUrl).toBe('https://service.example');
    // The online-visitor reload has stopped.
    loadOnlineVisitors.mockClear();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(loadOnlineVisitors).not.toHaveBeenCalled();
  });

  it('a failing credential deletion is ignored', async () => {
    const creds = memoryCredentials(STORED);
    creds.clearCredentials.mockRejectedValueOnce(new Error('store broken'));
    const { app } = makeApp({ credentials: creds, core: { page: 'dashboard' } });
    await expect(app.logout()).resolves.toBeUndefined();
    expect(app.page).toBe('login');
  });
});

describe('sign-out while a call of the ended session is still under way', () => {
  afterEach(() => vi.useRealTimers());

  function sessionParts() {
    return {
      page: 'select-site',
      _visitorsTimer: null,
      _startChat: vi.fn(),
      _stopChat: vi.fn(),
      loadDashboard: vi.fn(),
      loadOnlineVisitors: vi.fn(),
      _loadAdminNotifications: vi.fn(),
    };
  }

  // Each case starts an operation that waits, signs out meanwhile, then lets it finish.
  it.each([
    [
      '"Change project" (the site list is still loading)',
      ({ app, held }) => {
        app.page = 'settings';
        return app.changeSite();
      },
      (held) => held.resolve({ success: true, sites: [SITE_A, SITE_B] }),
    ],
    [
      '"Change project" whose site list then fails',
      ({ app, held }) => {
        app.page = 'settings';
        return app.changeSite();
      },
      (held) => held.reject(new Error('down')),
    ],
    [
      'the start of a restored session (the site list is still loading)',
      ({ app }) => app._postAuthInit(),
      (held) => held.resolve({ success: true, sites: [SITE_B] }),
    ],
  ])('%s: the sign-in screen stays and nothing of the session starts', async (_case, start, finish) => {
    vi.useFakeTimers();
    const held = deferred();
    const core = sessionParts();
    const { app, api, creds } = makeApp({ script: { getSites: () => held.promise }, core });
    app._api = new api.ApiClient(API_URL, 'tok');
    app.token = 'tok';
    app.siteId = 1;
    const running = start({ app, creds, held });
    await settle();
    await app.logout();
    await vi.advanceTimersByTimeAsync(0);
    core._startChat.mockClear();
    finish(held);
    await running;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(app.page).toBe('login');
    expect([app.token, app.siteId, app._api]).toEqual([null, null, null]);
    expect(core._startChat).not.toHaveBeenCalled();
    expect(core.loadDashboard).not.toHaveBeenCalled();
    expect(core.loadOnlineVisitors).not.toHaveBeenCalled();
    expect(core._loadAdminNotifications).not.toHaveBeenCalled();
    expect(app._visitorsTimer).toBeNull();
    expect(app.showToast).not.toHaveBeenCalled();
  });
  it('entering a site from the picker shows the dashboard before the session is sealed; a sign-out meanwhile ends it all', async () => {
    vi.useFakeTimers();
    const held = deferred();
    const core = sessionParts();
    const { app, api, creds } = makeApp({ core });
    let pageWhenStored = null;
    creds.storeCredentials.mockImplementationOnce(() => {
      pageWhenStored = app.page;
      return held.promise;
    });
    app._api = new api.ApiClient(API_URL, 'tok');
    app.token = 'tok';
    const running = app.selectSite(SITE_A);
    await settle();
    // The dashboard and its loads do not wait for the keyring.
    expect(pageWhenStored).toBe('dashboard');
    expect(core.loadDashboard).toHaveBeenCalledTimes(1);
    await app.logout();
    held.resolve();
    await running;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(app.page).toBe('login');
    expect([app.token, app.siteId, app._api]).toEqual([null, null, null]);
    expect(core._stopChat).toHaveBeenCalled();
    expect(core._loadAdminNotifications).not.toHaveBeenCalled();
    expect(api.callsOf('fetch')).toEqual([]);
    expect(app._visitorsTimer).toBeNull();
    // The write and the deletion are kept in the order they were asked for.
    expect(creds.clearCredentials).toHaveBeenCalledTimes(1);
  });
});

describe('restore while the service cannot be reached', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  // `me` answers from a list of outcomes, one per call (the last one repeats).
  function meInTurn(outcomes) {
    let turn = 0;
    return () => {
      const outcome = outcomes[Math.min(turn, outcomes.length - 1)];
      turn += 1;
      if (outcome instanceof Error) throw outcome;
      return outcome;
    };
  }

  function retryingApp(outcomes) {
    const postAuthInit = vi.fn(async () => {});
    const made = makeApp({
      credentials: memoryCredentials(STORED),
      script: { me: meInTurn(outcomes) },
      core: { page: 'loading' },
    });
    made.app._postAuthInit = postAuthInit;
    return { ...made, postAuthInit };
  }

  it('waits double as long after each failed retry, up to 10 s', () => {
    expect([0, 1, 2, 3, 4, 9].map(restoreRetryDelay)).toEqual([2000, 4000, 8000, 10000, 10000, 10000]);
  });

  it('retries until the service answers, then enters the restored session without the operator', async () => {
    const down = new TypeError('Failed to fetch');
    const { app, api, postAuthInit } = retryingApp([down, down, down, { success: true, user: USER }]);
    await expect(app.restoreSession()).resolves.toBe('retrying');
    await vi.advanceTimersByTimeAsync(RESTORE_RETRY_FIRST_MS);
    expect(api.callsOf('me')).toHaveLength(2);
    expect(app.page).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(4000);
    expect(api.callsOf('me')).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(8000);
    expect(postAuthInit).toHaveBeenCalledTimes(1);
    expect(app.profileData).toEqual(USER);
    expect(app.token).toBe('stored-tok');
  });

  it('a refusal once the service answers: the sign-in screen at the build\'s address', async () => {
    const { app, postAuthInit } = retryingApp([new TypeError('down'), { success: false, error: 'Unauthorized' }]);
    await app.restoreSession();
    await vi.advanceTimersByTimeAsync(RESTORE_RETRY_FIRST_MS);
    expect(app.page).toBe('login');
    expect(app.apiUrl).toBe('https://service.example');
    expect(postAuthInit).not.toHaveBeenCalled();
  });

  it('the sign-in screen is reachable from the retrying state; the retries stop, the stored session stays', async () => {
    const { app, api, creds } = retryingApp([new TypeError('down'), { success: true }]);
    await app.restoreSession();
    app.leaveRestore();
    expect(app.page).toBe('login');
    expect(app.apiUrl).toBe('https://service.example');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(api.callsOf('me')).toHaveLength(1);
    expect(creds.record).toEqual(STORED);
  });

  it.each([
    ['the page\'s "online" event', () => window.dispatchEvent(new Event('online'))],
    ['the host\'s network-change event', (bridge) => bridge.deliver('network-changed', { available: true }, null)],
  ])('retries at once when the network comes back: %s', async (_name, comeBack) => {
    const bridge = installFakeBridge();
    const { app, api, postAuthInit } = retryingApp([new TypeError('down'), { success: true, user: USER }]);
    await app.restoreSession();
    await vi.advanceTimersByTimeAsync(0);
    expect(api.callsOf('me')).toHaveLength(1);
    comeBack(bridge);
    await vi.advanceTimersByTimeAsync(0);
    expect(api.callsOf('me')).toHaveLength(2);
    expect(postAuthInit).toHaveBeenCalledTimes(1);
    removeFakeBridge();
  });

  it('a network change that says the network is gone, or that a page sent, does not retry', async () => {
    const bridge = installFakeBridge();
    const { app, api } = retryingApp([new TypeError('down')]);
    await app.restoreSession();
    await vi.advanceTimersByTimeAsync(0);
    bridge.deliver('network-changed', { available: false }, null);
    bridge.deliver('network-changed', { available: true }, 'notif-1');
    await vi.advanceTimersByTimeAsync(0);
    expect(api.callsOf('me')).toHaveLength(1);
    // The back-off goes on: the next retry comes 2 s later.
    await vi.advanceTimersByTimeAsync(RESTORE_RETRY_FIRST_MS);
    expect(api.callsOf('me')).toHaveLength(2);
    removeFakeBridge();
  });

  it.each(['file:///etc/passwd', 'javascript:alert(1)', 'ftp://svc.example', 'not an address'])(
    'a stored service address %s is not used: the sign-in screen, no request',
    async (apiUrl) => {
      const made = makeApp({ credentials: memoryCredentials({ ...STORED, apiUrl }), core: { page: 'loading' } });
      await expect(made.app.restoreSession()).resolves.toBe(false);
      expect(made.api.calls).toEqual([]);
      expect(made.app.apiUrl).toBe(API_URL);
    },
  );

  it('"Retry now" tries at once', async () => {
    const { app, postAuthInit } = retryingApp([new TypeError('down'), { success: true }]);
    await app.restoreSession();
    await app.retryRestoreNow();
    expect(postAuthInit).toHaveBeenCalledTimes(1);
  });
});

describe('the owner\'s rights follow the site entered', () => {
  it.each([
    ['entering an owned site from the picker', (app) => app.selectSite(SITE_A), true],
    ['entering a served site from the picker', (app) => app.selectSite(SITE_B), false],
    ['switching to an owned site', (app) => app.switchSettingsSite(1), true],
    ['switching to a served site', (app) => app.switchSettingsSite(2), false],
  ])('%s: isOwnerOfSite %s', async (_, enter, owner) => {
    const { app, api } = makeApp({ core: { isOwnerOfSite: !owner, page: 'ratings' } });
    app._api = new api.ApiClient(API_URL, 'tok');
    app.sites = [SITE_A, SITE_B];
    app.siteId = owner ? 2 : 1;
    await enter(app);
    expect(app.isOwnerOfSite).toBe(owner);
  });
});
