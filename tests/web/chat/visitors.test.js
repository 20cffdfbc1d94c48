// The online visitors: loading with the fallback to the current site, the search, the
// time-online text, the favicon address, the proactive dialog and its canned replies, and
// the template's bindings.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { fieldScopesOf } from '../../../web/core/fields.js';
import { compose } from '../../../web/core/compose.js';
import {
  faviconUrl,
  fillCannedPlaceholders,
  filterVisitors,
  visitorDuration,
  visitorLabel,
  visitorPlace,
  visitorsPart,
} from '../../../web/chat/visitors.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const EN = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
const t = (key) => (Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key);

const NOW = 1_700_000_000_000;

const ANNA = { session_id: 'vs_anna_7f3c', site_id: 1, name: 'Anna', email: 'anna@mail.example', city: 'Berlin', country: 'Germany' };
const GUEST = { session_id: 'vs_guest_5d21', _site_id: 2, site_id: 9, name: '', city: 'Lyon', country: 'France', page: 'https://shop.example/Gifts' };

/** A scripted REST client: each entry answers with a value, a function, or an Error (thrown). */
function fakeApi(script = {}) {
  const calls = [];
  const answer = (name) => (...args) => {
    calls.push({ name, args });
    const a = script[name];
    if (a instanceof Error) return Promise.reject(a);
    return Promise.resolve(typeof a === 'function' ? a(...args) : (a ?? { success: true }));
  };
  return {
    calls,
    getAllOnlineVisitors: answer('getAllOnlineVisitors'),
    getOnlineVisitors: answer('getOnlineVisitors'),
    sendProactiveMessage: answer('sendProactiveMessage'),
  };
}

function makeApp({ script, core = {} } = {}) {
  const api = fakeApi(script);
  const log = { warn: vi.fn() };
  const base = {
    _api: api,
    siteId: 1,
    sites: [{ id: 1, primary_color: '#112233' }],
    search: '',
    currentUserEmail: 'olga@example.com',
    currentSiteName: 'Demo Shop',
    cannedLoaded: false,
    cannedFilter: '',
    filteredCanned: [],
    showToast: vi.fn(),
    loadCannedResponses: vi.fn(async () => {}),
    loadChats: vi.fn(async () => {}),
    ...core,
  };
  const app = compose(base, visitorsPart({ t, now: () => NOW, faviconService: 'https://icons.test/s2', log }));
  return { app, api, log };
}

const settle = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

describe('visitorDuration', () => {
  it.each([
    ['no time at all', undefined, '0s'],
    ['42 s', NOW - 42_000, '42s'],
    ['59.9 s', NOW - 59_900, '59s'],
    ['60 s', NOW - 60_000, '1m'],
    ['just below an hour', NOW - 3_599_999, '59m'],
    ['one hour', NOW - 3_600_000, '1h 0m'],
    ['2 h 5 min', NOW - (2 * 3600 + 5 * 60 + 30) * 1000, '2h 5m'],
    ['a time in the future', NOW + 5000, '0s'],
    ['an unreadable time', 'yesterday', '0s'],
  ])('%s gives %s', (_name, connectedAt, expected) => {
    expect(visitorDuration({ connected_at: connectedAt }, NOW)).toBe(expected);
  });

  it('is offered by the root component with the current time', () => {
    const { app } = makeApp();
    expect(app.visitorDuration({ connected_at: NOW - 7 * 60_000 })).toBe('7m');
    expect(app.visitorDuration({})).toBe('0s');
  });
});

describe('names, places and favicons', () => {
  it.each([
    [{ name: 'Anna', session_id: 'abcdefgh' }, 'Anna'],
    [{ name: '', session_id: 'abcdefgh' }, 'Visitor #abcdef'],
    [{ session_id: 'abc' }, 'Visitor #abc'],
  ])('label of %o is %s', (visitor, expected) => {
    expect(visitorLabel(visitor)).toBe(expected);
  });

  it('the panel prefixes nameless visitors with the translated word', () => {
    const { app } = makeApp();
    expect(app.visitorPanelName({ session_id: 'vs_guest_5d21' })).toBe(`${EN['common.visitor']} #vs_gue`);
    expect(app.visitorListName({ session_id: 'vs_guest_5d21' })).toBe('Visitor #vs_gue');
  });

  it.each([
    [{ city: 'Berlin', country: 'Germany' }, 'Berlin, Germany'],
    [{ city: '', country: 'Germany' }, 'Germany'],
    [{ city: 'Berlin' }, 'Berlin'],
    [{}, ''],
  ])('place of %o is "%s"', (visitor, expected) => {
    expect(visitorPlace(visitor)).toBe(expected);
  });

  it.each([
    ['demo.example', 'https://icons.test/s2', 'https://icons.test/s2?domain=demo.example&sz=32'],
    ['a b&c.example', 'https://icons.test/s2?v=1', 'https://icons.test/s2?v=1&domain=a%20b%26c.example&sz=32'],
    ['', 'https://icons.test/s2', ''],
    ['demo.example', '', ''],
  ])('favicon of %s on %s is %s', (domain, service, expected) => {
    expect(faviconUrl(domain, service)).toBe(expected);
  });

  it('takes the visitor site domain from either field and uses the site colour', () => {
    const { app } = makeApp();
    expect(app.visitorFaviconUrl({ _site_domain: 'one.example' })).toBe('https://icons.test/s2?domain=one.example&sz=32');
    expect(app.visitorFaviconUrl({ site_domain: 'two.example' })).toBe('https://icons.test/s2?domain=two.example&sz=32');
    expect(app.visitorFaviconUrl({})).toBe('');
    app.siteColor = (id) => `colour-of-${id}`;
    expect(app.visitorStripeColor(GUEST)).toBe('colour-of-2');
    expect(app.visitorStripeColor(ANNA)).toBe('colour-of-1');
  });

  it('requests no favicon while the build names no favicon service', () => {
    const app = compose({ sites: [] }, visitorsPart({ t, faviconService: '' }));
    expect(app.visitorFaviconUrl({ _site_domain: 'one.example' })).toBe('');
  });

  it('shows site badges only for an account with more than one site', () => {
    const { app } = makeApp();
    expect(app.visitorSiteBadges).toBe(false);
    app.sites = [{ id: 1 }, { id: 2 }];
    expect(app.visitorSiteBadges).toBe(true);
  });
});

describe('filteredVisitors', () => {
  const visitors = [ANNA, GUEST, { session_id: 'x', email: 'MAX@Mail.example', page: 'https://a.example/Pricing' }];

  it.each([
    ['', ['vs_anna_7f3c', 'vs_guest_5d21', 'x']],
    ['berlin', ['vs_anna_7f3c']],
    ['FRANCE', ['vs_guest_5d21']],
    ['max@mail', ['x']],
    ['pricing', ['x']],
    ['gifts', ['vs_guest_5d21']],
    ['nobody', []],
  ])('search "%s" keeps %j, in the list order', (search, expected) => {
    expect(filterVisitors(visitors, search).map((v) => v.session_id)).toEqual(expected);
  });

  it('follows the chat screen search', () => {
    const { app } = makeApp();
    app.onlineVisitors = visitors;
    app.search = 'lyon';
    expect(app.filteredVisitors.map((v) => v.session_id)).toEqual(['vs_guest_5d21']);
  });
});

describe('loadOnlineVisitors', () => {
  it('replaces the list with the visitors of all sites', async () => {
    const { app, api } = makeApp({ script: { getAllOnlineVisitors: { success: true, visitors: [ANNA, GUEST] } } });
    app.onlineVisitors = [{ session_id: 'old' }];
    await app.loadOnlineVisitors();
    expect(app.onlineVisitors.map((v) => v.session_id)).toEqual([ANNA.session_id, GUEST.session_id]);
    expect(api.calls.map((c) => c.name)).toEqual(['getAllOnlineVisitors']);
  });

  it('an answer without a list empties it', async () => {
    const { app } = makeApp({ script: { getAllOnlineVisitors: { success: true } } });
    app.onlineVisitors = [ANNA];
    await app.loadOnlineVisitors();
    expect(app.onlineVisitors).toEqual([]);
  });

  it('a refusal keeps the previous list and asks nothing else', async () => {
    const { app, api } = makeApp({ script: { getAllOnlineVisitors: { success: false, error: 'no' } } });
    app.onlineVisitors = [ANNA];
    await app.loadOnlineVisitors();
    expect(app.onlineVisitors).toEqual([ANNA]);
    expect(api.calls.map((c) => c.name)).toEqual(['getAllOnlineVisitors']);
  });

  it('when the all-sites request fails, lists only the current site', async () => {
    const { app, api } = makeApp({
      script: { getAllOnlineVisitors: new Error('offline'), getOnlineVisitors: { success: true, visitors: [ANNA] } },
    });
    await app.loadOnlineVisitors();
    expect(app.onlineVisitors).toEqual([ANNA]);
    expect(api.calls[1]).toEqual({ name: 'getOnlineVisitors', args: [1] });
  });

  it.each([
    ['fails', new Error('offline')],
    ['is refused', { success: false }],
  ])('when the fallback %s too, the previous list stays', async (_name, fallback) => {
    const { app, log } = makeApp({ script: { getAllOnlineVisitors: new Error('offline'), getOnlineVisitors: fallback } });
    app.onlineVisitors = [GUEST];
    await expect(app.loadOnlineVisitors()).resolves.toBeUndefined();
    expect(app.onlineVisitors).toEqual([GUEST]);
    expect(app.showToast).not.toHaveBeenCalled();
    expect(log.warn).not.toHaveBeenCalled();
  });

  it('does nothing without a REST client (after sign-out)', async () => {
    const { app } = makeApp({ core: { _api: null } });
    app.onlineVisitors = [ANNA];
    await app.loadOnlineVisitors();
    expect(app.onlineVisitors).toEqual([ANNA]);
  });

  it.each([
    ['the session ended', (app) => {
      app._api = null;
    }],
    ['another session began', (app) => {
      app._api = fakeApi();
    }],
    ['another site was entered', (app) => {
      app.siteId = 2;
    }],
  ])('a list that arrives after %s is not taken', async (_case, change) => {
    let answer;
    const { app } = makeApp({ script: { getAllOnlineVisitors: () => new Promise((r) => { answer = r; }) } });
    app.onlineVisitors = [];
    const done = app.loadOnlineVisitors();
    change(app);
    answer({ success: true, visitors: [ANNA] });
    await done;
    expect(app.onlineVisitors).toEqual([]);
  });

  it('sign-out and every entry into a site empty the list', () => {
    // Site entry clears the site group; sign-out clears it with the session group.
    expect(fieldScopesOf(visitorsPart()).site.get('onlineVisitors')).toEqual([]);
  });

  it('drops entries that are not records', async () => {
    const { app } = makeApp({ script: { getAllOnlineVisitors: { success: true, visitors: [null, ANNA, 'x', [1]] } } });
    await app.loadOnlineVisitors();
    expect(app.onlineVisitors).toEqual([ANNA]);
  });
});

describe('proactive dialog', () => {
  it('opening resets the fields and loads the canned replies once needed', () => {
    const { app } = makeApp();
    Object.assign(app, { proactiveText: 'old', proactiveSending: true, showProactiveCanned: true });
    app.openProactiveModal(ANNA);
    expect(app).toMatchObject({
      showProactiveModal: true,
      proactiveVisitor: ANNA,
      proactiveText: '',
      proactiveSending: false,
      showProactiveCanned: false,
    });
    expect(app.loadCannedResponses).toHaveBeenCalledTimes(1);
    app.cannedLoaded = true;
    app.openProactiveModal(GUEST);
    expect(app.loadCannedResponses).toHaveBeenCalledTimes(1);
  });

  it('a "/" opens the picker with the lower-cased filter; other text closes it', () => {
    const { app } = makeApp();
    app.openProactiveModal(ANNA);
    app.loadCannedResponses.mockClear();
    app.onProactiveInput({ target: { value: '/HeLLo' } });
    expect(app.showProactiveCanned).toBe(true);
    expect(app.cannedFilter).toBe('hello');
    expect(app.loadCannedResponses).toHaveBeenCalledTimes(1);
    app.onProactiveInput({ target: { value: 'plain' } });
    expect(app.showProactiveCanned).toBe(false);
  });

  it('Enter while the picker is requested sends nothing, even without a match', async () => {
    const { app, api } = makeApp();
    app.openProactiveModal(ANNA);
    app.proactiveText = '/zzz';
    app.onProactiveInput({ target: { value: '/zzz' } });
    expect(app.proactiveCannedList).toEqual([]);
    const event = { preventDefault: vi.fn() };
    app.onProactiveEnter(event);
    await settle();
    expect(event.preventDefault).toHaveBeenCalled();
    expect(api.calls).toEqual([]);
  });

  it('Enter without the picker sends and never adds a line break', async () => {
    const { app, api } = makeApp();
    app.openProactiveModal(ANNA);
    app.proactiveText = 'Hello';
    const event = { preventDefault: vi.fn() };
    app.onProactiveEnter(event);
    await settle();
    expect(event.preventDefault).toHaveBeenCalled();
    expect(api.calls.map((c) => c.name)).toEqual(['sendProactiveMessage']);
  });

  it('a canned reply fills its placeholders literally and replaces the text', () => {
    const { app } = makeApp({ core: { currentUserEmail: 'olga@example.com', currentSiteName: 'Shop $& Co' } });
    app.openProactiveModal({ ...ANNA, name: 'A$1nna' });
    app.proactiveText = '/hi';
    app.showProactiveCanned = true;
    app.cannedFilter = 'hi';
    app.insertCannedProactive({ content: 'Hi {visitor_name}, {operator_name} of {site_name}. {visitor_name}! {other}' });
    expect(app.proactiveText).toBe('Hi A$1nna, olga of Shop $& Co. A$1nna! {other}');
    expect(app.showProactiveCanned).toBe(false);
    expect(app.cannedFilter).toBe('');
  });

  it.each([
    ['a nameless visitor and no e-mail', { name: '' }, '', 'Visitor/Operator'],
    ['a named visitor', { name: 'Anna' }, 'x@y', 'Anna/x'],
  ])('placeholders for %s', (_name, visitor, email, expected) => {
    const { app } = makeApp({ core: { currentUserEmail: email } });
    app.openProactiveModal({ session_id: 's', ...visitor });
    app.insertCannedProactive({ content: '{visitor_name}/{operator_name}' });
    expect(app.proactiveText).toBe(expected);
    expect(fillCannedPlaceholders(undefined, { visitorName: 'a', operatorName: 'b', siteName: 'c' })).toBe('');
  });
});

describe('sendProactiveMessage', () => {
  it('sends the trimmed text for the visitor site, closes, confirms and reloads the chats', async () => {
    const { app, api } = makeApp();
    app.openProactiveModal(GUEST);
    app.proactiveText = '  Can I help?  ';
    await app.sendProactiveMessage();
    expect(api.calls).toEqual([{ name: 'sendProactiveMessage', args: [2, 'vs_guest_5d21', 'Can I help?'] }]);
    expect(app.showProactiveModal).toBe(false);
    expect(app.showToast).toHaveBeenCalledWith(EN['chat.proactive_sent']);
    expect(app.loadChats).toHaveBeenCalledTimes(1);
    expect(app.proactiveSending).toBe(false);
  });

  it.each([
    ['_site_id', { session_id: 's', _site_id: 5, site_id: 6 }, 5],
    ['site_id', { session_id: 's', site_id: 6 }, 6],
    ['the current site', { session_id: 's' }, 1],
  ])('the site is the visitor %s', async (_name, visitor, siteId) => {
    const { app, api } = makeApp();
    app.openProactiveModal(visitor);
    app.proactiveText = 'Hi';
    await app.sendProactiveMessage();
    expect(api.calls[0].args[0]).toBe(siteId);
  });

  it.each([
    ['while a send runs', (app) => Object.assign(app, { proactiveSending: true })],
    ['with blank text', (app) => Object.assign(app, { proactiveText: '   ' })],
    ['without a visitor', (app) => Object.assign(app, { proactiveVisitor: null })],
  ])('does nothing %s', async (_name, arrange) => {
    const { app, api } = makeApp();
    app.openProactiveModal(ANNA);
    app.proactiveText = 'Hi';
    arrange(app);
    await app.sendProactiveMessage();
    expect(api.calls).toEqual([]);
  });

  it.each([
    ['already sent', { success: false, error: 'raw service text', error_code: 'proactive_already_sent' }, EN['chat.proactive_already_sent']],
    ['refused with an error', { success: false, error: 'The visitor is not online' }, 'The visitor is not online'],
    ['refused without an error', { success: false }, 'Error'],
    ['failed', new Error('offline'), 'Network error'],
  ])('%s: error toast, the dialog stays open with its text', async (_name, reply, message) => {
    const { app } = makeApp({ script: { sendProactiveMessage: reply } });
    app.openProactiveModal(ANNA);
    app.proactiveText = 'Hello';
    await app.sendProactiveMessage();
    expect(app.showToast).toHaveBeenCalledWith(message, 'error');
    expect(app.showProactiveModal).toBe(true);
    expect(app.proactiveText).toBe('Hello');
    expect(app.proactiveSending).toBe(false);
    expect(app.loadChats).not.toHaveBeenCalled();
  });

  it('is busy until the chat list has been reloaded', async () => {
    let finishLoad;
    const { app } = makeApp({ core: { loadChats: vi.fn(() => new Promise((r) => { finishLoad = r; })) } });
    app.openProactiveModal(ANNA);
    app.proactiveText = 'Hi';
    const sending = app.sendProactiveMessage();
    await settle();
    expect(app.proactiveSending).toBe(true);
    finishLoad();
    await sending;
    expect(app.proactiveSending).toBe(false);
  });

  it('a send that ends late does not free a newer send of a reopened dialog', async () => {
    const pending = [];
    const { app } = makeApp({
      script: { sendProactiveMessage: () => new Promise((r) => pending.push(r)) },
    });
    app.openProactiveModal(ANNA);
    app.proactiveText = 'one';
    const first = app.sendProactiveMessage();
    app.openProactiveModal(GUEST);
    app.proactiveText = 'two';
    const second = app.sendProactiveMessage();
    await settle();
    pending[0]({ success: false, error: 'x' });
    await first;
    expect(app.proactiveSending).toBe(true);
    pending[1]({ success: true });
    await second;
    expect(app.proactiveSending).toBe(false);
  });
});

describe('visitors template', () => {
  const html = readFileSync(path.join(WEB_DIR, 'chat', 'templates', 'visitors.html'), 'utf8');
  const doc = new DOMParser().parseFromString(`<div>${html}</div>`, 'text/html');
  // Rows live inside <template> elements, whose content the parser keeps apart.
  const inTemplates = (selector) =>
    [...doc.querySelectorAll('template')].flatMap((tpl) => [...tpl.content.querySelectorAll(selector)]);

  it('hides the Write button of visitors who declined and badges them', () => {
    const write = inTemplates('[data-action="write-to-visitor"]')[0];
    expect(write.getAttribute('x-show')).toBe('visitor.proactive_declined !== true');
    expect(write.getAttribute('@click')).toBe('openProactiveModal(visitor)');
    expect(inTemplates('[data-badge="declined"]')[0].getAttribute('x-show')).toBe('visitor.proactive_declined === true');
    expect(inTemplates('[data-badge="site"]')[0].getAttribute('x-show')).toContain('visitorSiteBadges');
  });

  it('lets Enter and Escape of the dialog text go to the part', () => {
    const area = doc.querySelector('textarea[name="proactive-text"]');
    expect(area.getAttribute('x-model')).toBe('proactiveText');
    expect(area.getAttribute('@keydown.enter')).toBe('onProactiveEnter($event)');
    // Escape with the reply list open closes the list only, not the dialog around it.
    expect(area.getAttribute('@keydown.escape')).toBe('showProactiveCanned && $event.stopPropagation(); showProactiveCanned = false');
    expect(area.getAttribute('@input')).toBe('onProactiveInput($event)');
    expect(doc.querySelector('[data-action="send-proactive"]').getAttribute(':disabled')).toBe(
      'proactiveSending || !proactiveText.trim()',
    );
  });

  it('closes the dialog on a click of the backdrop itself only', () => {
    expect(doc.querySelector('[data-testid="proactive-modal"]').getAttribute('@click.self')).toBe('closeProactiveModal()');
  });
});
