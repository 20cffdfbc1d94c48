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

describe('_handleDeepLinkAuth', () => {
  it('a valid link on the sign-in screen signs in and shows the window', async () => {
    const { app, api } = makeApp({ script: { getSites: TWO_SITES } });
    await app._handleDeepLinkAuth(LINK);
    expect(app.token).toBe('link-tok');
    expect(app.apiKey).toBe('key-7');
    expect(app.currentUserEmail).toBe('olga@example.com');
    expect(app.profileData).toEqual(USER);
    expect(api.callsOf('getSites')[0].token).toBe('link-tok');
    expect(app.page).toBe('select-site');
    expect(app._showMainWindow).toHaveBeenCalledTimes(1);
    expect(app.loginLoading).toBe(false);
    expect(app.loginError).toBe('');
  });

  it('a link with a user but no token: "Invalid email or password", nothing fetched', async () => {
    const { app, api } = makeApp();
    await app._handleDeepLinkAuth(`${SIGNIN_LINK_PREFIX}?user=${encodeUser(USER)}`);
    expect(app.loginError).toBe('Invalid email or password');
    expect(app.loginLoading).toBe(false);
    expect(app.token).toBeNull();
    expect(api.calls).toHaveLength(0);
  });

  it('a user that does not decode: signs in with the token alone', async () => {
    const { app } = makeApp({ script: { getSites: TWO_SITES } });
    const before = { id: 1, name: 'Earlier' };
    app.profileData = before;
    await app._handleDeepLinkAuth(`${SIGNIN_LINK_PREFIX}?token=bare-tok&user=%%%`);
    expect(app.token).toBe('bare-tok');
    expect(app.apiKey).toBe('bare-tok');
    expect(app.currentUserEmail).toBe('');
    expect(app.profileData).toBe(before);
  });

  it('a site list that fails: "Server connection error"; the same link may then be tried again', async () => {
    let fail = true;
    const { app, api } = makeApp({
      script: {
        getSites: () => {
          if (fail) throw new Error('down');
          return TWO_SITES;
        },
      },
    });
    await app._handleDeepLinkAuth(LINK);
    expect(app.loginError).toBe('Server connection error');
    expect(app.loginLoading).toBe(false);
    fail = false;
    await app._handleDeepLinkAuth(LINK);
    expect(app.page).toBe('select-site');
    expect(api.callsOf('getSites')).toHaveLength(2);
  });

  it.each([
    ['the dashboard', { page: 'dashboard' }],
    ['the site picker after a sign-in', { page: 'select-site' }],
    ['the settings', { page: 'settings' }],
  ])('ignored while signed in (%s)', async (_name, core) => {
    const { app, api } = makeApp({ core });
    app.token = 'current-session';
    await app._handleDeepLinkAuth(LINK);
    expect(app.token).toBe('current-session');
    expect(app.loginLoading).toBe(false);
    expect(api.calls).toHaveLength(0);
    expect(app._showMainWindow).not.toHaveBeenCalled();
  });

  it('taken on the registration screen and during a browser sign-in', async () => {
    const { app } = makeApp({ script: { getSites: TWO_SITES }, core: { page: 'register' } });
    app._oauthPollToken = 'waiting';
    await app._handleDeepLinkAuth(LINK);
    expect(app.token).toBe('link-tok');
    expect(app._oauthPollToken).toBeNull();
  });

  it.each([
    ['upper-case scheme', LINK.replace('nemla-operator', 'NEMLA-OPERATOR')],
    ['another path', 'nemla-operator://auth/other?token=x'],
    ['not a text', { url: LINK }],
  ])('not a sign-in link (%s): ignored', async (_name, value) => {
    const { app, api } = makeApp();
    await app._handleDeepLinkAuth(value);
    expect(api.calls).toHaveLength(0);
    expect(app.loginLoading).toBe(false);
    expect(app.loginError).toBe('');
  });

  it('a link followed by further path text is taken', async () => {
    const { app } = makeApp({ script: { getSites: TWO_SITES } });
    await app._handleDeepLinkAuth(`${SIGNIN_LINK_PREFIX}/extra?token=path-tok`);
    expect(app.token).toBe('path-tok');
  });

  it('after a sign-in by link, another link does not swap the account', async () => {
    const { app } = makeApp({ script: { getSites: { success: true, sites: [SITE_A] } } });
    await app._handleDeepLinkAuth(LINK);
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

  it('page start with a start link: signs in with the first sign-in link and arms nothing more', async () => {
    const bridge = bridgeWith(['https://example.com/x', LINK, OTHER_LINK]);
    const { app } = makeApp({ script: { getSites: TWO_SITES } });
    await app.initDeepLinkListener();
    expect(app.token).toBe('link-tok');
    expect(bridge.listeners).toHaveLength(0);
  });

  it('page start without one: listens for new links and for "deep-link-url"', async () => {
    const bridge = bridgeWith(null);
    const { app } = makeApp({ script: { getSites: TWO_SITES } });
    await app.initDeepLinkListener();
    expect(bridge.listeners.map((l) => l.event).sort()).toEqual(['deep-link-url', 'deep-link://new-url']);
    await bridge.deliver('deep-link://new-url', ['https://example.com', LINK, OTHER_LINK], null);
    await vi.waitFor(() => expect(app.token).toBe('link-tok'));
  });

  it('one link delivered by all three routes is handled once', async () => {
    const bridge = bridgeWith(null);
    const sites = deferred();
    const { app, api } = makeApp({ script: { getSites: () => sites.promise } });
    await app.initDeepLinkListener();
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
    await bridge.deliver('deep-link-url', LINK, null);
    expect(api.callsOf('getSites')).toHaveLength(1);
    delete window.__handleDeepLink;
  });

  it('"deep-link-url" sent by a page instead of the host is not a link', async () => {
    const bridge = bridgeWith(null);
    const { app, api } = makeApp({ script: { getSites: TWO_SITES } });
    await app.initDeepLinkListener();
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
    const { app } = makeApp({ script: { getSites: { success: true, sites: [SITE_A] } } });
    // Page start with the link: signed in, nothing armed.
    await app.initDeepLinkListener();
    await vi.waitFor(() => expect(app.page).toBe('dashboard'));
    await app.logout();
    await vi.waitFor(() => expect(bridge.listeners).toHaveLength(2));
    expect(bridge.commands().filter((c) => c === 'deep_link.get_current')).toHaveLength(1);
    expect(app.page).toBe('login');
    expect(app.token).toBeNull();
    // A second sign-out arms nothing twice.
    await app.logout();
    await settle();
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.listeners).toHaveLength(2);
  });
});
