// Sign-in links: who takes them, when, and how often.

import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';
import { SIGNIN_LINK_PREFIX } from '../../../web/account/links.js';
import { SITE_A, SITE_B, USER, deferred, makeApp, settle } from './auth-fixture.js';

function encodeUser(user) {
  return encodeURIComponent(Buffer.from(JSON.stringify(user), 'latin1').toString('base64'));
}

const LINK = `${SIGNIN_LINK_PREFIX}?token=link-tok&user=${encodeUser(USER)}`;
const OTHER_LINK = `${SIGNIN_LINK_PREFIX}?token=other-tok&user=${encodeUser({ ...USER, email: 'other@example.com' })}`;
const TWO_SITES = { success: true, sites: [SITE_A, SITE_B] };

afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
});

// A browser sign-in of this page is waiting for its link.
function waiting(app) {
  app._oauthPollToken = 'waiting-poll';
  return app;
}

const ME = { success: true, user: USER };
// The service's own record of the account: what a forged link's `user` must not replace.
const FORGED = encodeUser({ ...USER, id: 99, email: 'forged@example.com', api_key: 'forged-key' });

describe('_handleDeepLinkAuth', () => {
  it('a link while a browser sign-in waits: signs in with its token, the profile from the service, shows the window', async () => {
    const { app, api } = makeApp({ script: { getSites: TWO_SITES, me: ME } });
    await waiting(app)._handleDeepLinkAuth(LINK);
    expect(app.token).toBe('link-tok');
    expect(app.apiKey).toBe('key-7');
    expect(app.currentUserEmail).toBe('olga@example.com');
    expect(app.profileData).toEqual(USER);
    expect(api.callsOf('me')[0].token).toBe('link-tok');
    expect(api.callsOf('getSites')[0].token).toBe('link-tok');
    expect(app.page).toBe('select-site');
    expect(app._showMainWindow).toHaveBeenCalledTimes(1);
    expect([app.loginLoading, app.loginError, app._oauthPollToken]).toEqual([false, '', null]);
  });

  it.each([
    ['the sign-in screen', { page: 'login' }],
    ['the registration screen', { page: 'register' }],
    ['the dashboard', { page: 'dashboard' }],
  ])('no browser sign-in waiting (%s): ignored, nothing fetched', async (_name, core) => {
    const { app, api } = makeApp({ core, script: { getSites: TWO_SITES, me: ME } });
    await app._handleDeepLinkAuth(LINK);
    expect(app.token).toBeNull();
    expect(app.loginLoading).toBe(false);
    expect(api.calls).toHaveLength(0);
    expect(app._showMainWindow).not.toHaveBeenCalled();
    expect(app.showToast).toHaveBeenCalledWith('Sign-in link ignored: no sign-in was started in this program', 'info');
  });

  it('a forged user record changes nothing: profile, api key and e-mail come from the service', async () => {
    const { app } = makeApp({ script: { getSites: TWO_SITES, me: ME } });
    await waiting(app)._handleDeepLinkAuth(`${SIGNIN_LINK_PREFIX}?token=link-tok&user=${FORGED}`);
    expect(app.profileData).toEqual(USER);
    expect(app.apiKey).toBe('key-7');
    expect(app.currentUserEmail).toBe('olga@example.com');
  });

  it.each([
    ['refuses the token', { success: false, error: 'Invalid token' }, 'The service refused this sign-in link'],
    ['answers without a user', { success: true }, 'The service refused this sign-in link'],
  ])('the service %s: a failed sign-in with its message, no session', async (_name, me, message) => {
    const { app, api } = makeApp({ script: { getSites: TWO_SITES, me } });
    await waiting(app)._handleDeepLinkAuth(LINK);
    expect(app.loginError).toBe(message);
    expect([app.token, app.page]).toEqual([null, 'login']);
    expect(api.callsOf('getSites')).toHaveLength(0);
  });

  it('a refused site list: a failed sign-in, never an empty picker', async () => {
    const { app } = makeApp({ script: { getSites: { success: false, error: 'nope' }, me: ME } });
    await waiting(app)._handleDeepLinkAuth(LINK);
    expect(app.loginError).toBe('The service refused the list of projects');
    expect([app.token, app.page, app.sites]).toEqual([null, 'login', []]);
  });

  it.each([
    ['without a token', `${SIGNIN_LINK_PREFIX}?user=${encodeUser(USER)}`],
    ['with an empty token', `${SIGNIN_LINK_PREFIX}?token=&user=${encodeUser(USER)}`],
    ['with nothing after the prefix', SIGNIN_LINK_PREFIX],
    ['with markup as its token', `${SIGNIN_LINK_PREFIX}?token=<img src=x onerror=alert(1)>`],
    ['with a broken escape', `${SIGNIN_LINK_PREFIX}?token=abc%zz`],
    ['with a token holding a space', `${SIGNIN_LINK_PREFIX}?token=a%20b`],
    ['that is huge', `${SIGNIN_LINK_PREFIX}?token=${'a'.repeat(20_000)}`],
  ])('a link %s: ignored with a note; the browser sign-in goes on waiting', async (_name, link) => {
    const { app, api } = makeApp({ script: { getSites: TWO_SITES, me: ME } });
    await waiting(app)._handleDeepLinkAuth(link);
    expect(app._oauthPollToken).toBe('waiting-poll');
    expect([app.loginError, app.token]).toEqual(['', null]);
    expect(api.calls).toHaveLength(0);
    expect(app.showToast).toHaveBeenCalledWith('Sign-in link ignored: it is incomplete or damaged', 'info');
    // The same link by another route adds no second note; a good link is still taken.
    await app._handleDeepLinkAuth(link);
    expect(app.showToast).toHaveBeenCalledTimes(1);
    await app._handleDeepLinkAuth(LINK);
    expect(app.token).toBe('link-tok');
  });

  it('a site list that cannot be fetched: "Server connection error"; the link is not taken again', async () => {
    let fail = true;
    const { app, api } = makeApp({
      script: {
        me: ME,
        getSites: () => {
          if (fail) throw new Error('down');
          return TWO_SITES;
        },
      },
    });
    await waiting(app)._handleDeepLinkAuth(LINK);
    expect(app.loginError).toBe('Server connection error');
    expect(app.loginLoading).toBe(false);
    fail = false;
    await waiting(app)._handleDeepLinkAuth(LINK);
    expect(app.page).toBe('login');
    expect(api.callsOf('getSites')).toHaveLength(1);
  });

  it.each([
    ['upper-case scheme', LINK.replace('nemla-operator', 'NEMLA-OPERATOR')],
    ['another path', 'nemla-operator://auth/other?token=x'],
    ['not a text', { url: LINK }],
  ])('not a sign-in link (%s): ignored', async (_name, value) => {
    const { app, api } = makeApp();
    await waiting(app)._handleDeepLinkAuth(value);
    expect(api.calls).toHaveLength(0);
    expect(app.loginLoading).toBe(false);
    expect(app.loginError).toBe('');
  });

  it('a link followed by further path text is taken', async () => {
    const { app } = makeApp({ script: { getSites: TWO_SITES, me: ME } });
    await waiting(app)._handleDeepLinkAuth(`${SIGNIN_LINK_PREFIX}/extra?token=path-tok`);
    expect(app.token).toBe('path-tok');
  });

  it('one link per browser sign-in: a second link does not swap the account', async () => {
    const { app } = makeApp({ script: { getSites: { success: true, sites: [SITE_A] }, me: ME } });
    await waiting(app)._handleDeepLinkAuth(LINK);
    await settle();
    expect(app.page).toBe('dashboard');
    await app._handleDeepLinkAuth(OTHER_LINK);
    expect(app.token).toBe('link-tok');
    expect(app.currentUserEmail).toBe('olga@example.com');
  });
});

describe('link routes', () => {
  function bridgeWith(current) {
    return installFakeBridge({ label: 'main', answers: { 'deep_link.get_current': current } });
  }

  it('page start with a start link: no browser sign-in waits, so it is ignored, and the routes are armed', async () => {
    const bridge = bridgeWith(['https://example.com/x', LINK, OTHER_LINK]);
    const { app, api } = makeApp({ script: { getSites: TWO_SITES, me: ME } });
    await app.initDeepLinkListener();
    expect(app.token).toBeNull();
    expect(api.calls).toHaveLength(0);
    expect(bridge.listeners.map((l) => l.event).sort()).toEqual(['deep-link-url', 'deep-link://new-url']);
  });

  it('page start without one: listens for new links and for "deep-link-url"', async () => {
    const bridge = bridgeWith(null);
    const { app } = makeApp({ script: { getSites: TWO_SITES, me: ME } });
    await app.initDeepLinkListener();
    expect(bridge.listeners.map((l) => l.event).sort()).toEqual(['deep-link-url', 'deep-link://new-url']);
    waiting(app);
    await bridge.deliver('deep-link://new-url', ['https://example.com', LINK, OTHER_LINK], null);
    await vi.waitFor(() => expect(app.token).toBe('link-tok'));
  });

  it('one link delivered by all three routes is handled once', async () => {
    const bridge = bridgeWith(null);
    const sites = deferred();
    const { app, api } = makeApp({ script: { getSites: () => sites.promise, me: ME } });
    await app.initDeepLinkListener();
    waiting(app);
    // The host's order: the hook, the deep-link service, then the event.
    window.__handleDeepLink = (url) => app._handleDeepLinkAuth(url);
    window.__handleDeepLink(LINK);
    await bridge.deliver('deep-link://new-url', [LINK], null);
    await bridge.deliver('deep-link-url', LINK, null);
    sites.resolve(TWO_SITES);
    await vi.waitFor(() => expect(app.page).toBe('select-site'));
    await settle();
    expect(api.callsOf('getSites')).toHaveLength(1);
    expect(app._showMainWindow).toHaveBeenCalledTimes(1);
    // Delivered again later (after sign-out it would reach the sign-in screen): still not taken.
    app.page = 'login';
    waiting(app);
    await bridge.deliver('deep-link-url', LINK, null);
    expect(api.callsOf('getSites')).toHaveLength(1);
    delete window.__handleDeepLink;
  });

  it('"deep-link-url" sent by a page instead of the host is not a link', async () => {
    const bridge = bridgeWith(null);
    const { app, api } = makeApp({ script: { getSites: TWO_SITES, me: ME } });
    await app.initDeepLinkListener();
    waiting(app);
    await bridge.deliver('deep-link-url', LINK, 'notif-1');
    await bridge.deliver('deep-link-url', { link: LINK }, null);
    expect(api.calls).toHaveLength(0);
  });

  it('deep-link service missing: the message, and the event route is still armed', async () => {
    const bridge = installFakeBridge({
      label: 'main',
      answers: {
        'deep_link.get_current': () => {
          throw new Error('operation "deep_link.get_current" is not permitted');
        },
      },
    });
    const { app, log } = makeApp({ script: { getSites: TWO_SITES } });
    await app.initDeepLinkListener();
    expect(log.warn).toHaveBeenCalledWith('Deep link plugin not available:', 'operation "deep_link.get_current" is not permitted');
    expect(bridge.listeners.map((l) => l.event)).toEqual(['deep-link-url']);
  });

  it('outside the desktop shell: both messages, nothing armed, nothing thrown', async () => {
    const { app, log } = makeApp();
    await app.initDeepLinkListener();
    expect(log.warn.mock.calls.map((c) => c[0])).toEqual(['Deep link plugin not available:', 'Event listener not available:']);
  });

  it('sign-out arms the routes not yet armed, without consulting the start links', async () => {
    const bridge = bridgeWith([LINK]);
    const { app } = makeApp({ script: { getSites: { success: true, sites: [SITE_A] }, me: ME } });
    // A session restored at start: no route armed yet.
    app.page = 'dashboard';
    app.token = 'restored';
    await app.logout();
    await vi.waitFor(() => expect(bridge.listeners).toHaveLength(2));
    expect(bridge.commands().filter((c) => c === 'deep_link.get_current')).toHaveLength(0);
    expect(app.page).toBe('login');
    expect(app.token).toBeNull();
    // A second sign-out arms nothing twice.
    await app.logout();
    await settle();
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.listeners).toHaveLength(2);
  });
});
