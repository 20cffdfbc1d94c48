// The site picker: the display-name rule, the add forms, delete with its confirmation and
// rename, against a recording service client.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import {
  BOT_TOKEN_PLACEHOLDER,
  SITES_RETRY_MS,
  addSiteMenuLabel,
  newSiteRequest,
  renameRequest,
  siteDisplayName,
  sitesPart,
} from '../../../web/account/sites.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const langFile = (lang) => JSON.parse(fs.readFileSync(path.join(repoRoot, 'web', 'public', 'lang', `${lang}.json`), 'utf8'));
const en = langFile('en');

// The page's global t() over the English file, with {name} placeholders.
function englishT(key, params) {
  const text = en[key];
  if (text === undefined) return typeof params === 'string' ? params : key;
  if (!params || typeof params !== 'object') return text;
  return Object.entries(params).reduce((out, [name, value]) => out.split(`{${name}}`).join(String(value)), text);
}

beforeEach(() => {
  globalThis.t = englishT;
});

afterEach(() => {
  delete globalThis.t;
});

const GARDEN = { id: 2, name: 'Garden Store', domain: 'garden-store.example', access_role: 'owner' };
const BIKES = { id: 3, name: '', domain: 'bike-rental.example', access_role: 'operator' };

// A client whose replies are given per operation (a value, or a function of the arguments;
// a function that throws makes the call fail like a lost connection).
function fakeApi(replies = {}) {
  const calls = [];
  const op = (name) =>
    vi.fn(async (...args) => {
      calls.push({ name, args });
      const reply = replies[name];
      return typeof reply === 'function' ? reply(...args) : reply;
    });
  return {
    calls,
    getSites: op('getSites'),
    createSite: op('createSite'),
    createTelegramStandalone: op('createTelegramStandalone'),
    deleteSite: op('deleteSite'),
    _fetch: op('_fetch'),
  };
}

function picker({ api = fakeApi(), sites = [GARDEN, BIKES], siteId = null, clearCredentials = vi.fn(async () => {}) } = {}) {
  const toasts = [];
  const app = compose(sitesPart({ clearCredentials }), {
    _api: api,
    sites: [...sites],
    siteId,
    currentSiteName: siteId === null ? '' : 'Current',
    showToast(message, type = 'success') {
      toasts.push({ message, type });
    },
    selectSite: vi.fn(),
    logout: vi.fn(),
  });
  return { app, api, toasts, clearCredentials };
}

const fail = (message) => () => {
  throw new TypeError(message);
};

describe('display name of a site', () => {
  it.each([
    [{ name: 'Garden Store', domain: 'garden-store.example' }, 'Garden Store'],
    [{ name: '', domain: 'bike-rental.example' }, 'bike-rental.example'],
    [{ name: null, domain: 'null-name.example' }, 'null-name.example'],
    [{ domain: 'no-name.example' }, 'no-name.example'],
    [{ name: '', domain: '' }, ''],
    [null, ''],
  ])('%j is shown as "%s"', (site, shown) => {
    expect(siteDisplayName(site)).toBe(shown);
  });
});

describe('the add menu', () => {
  it.each(['en', 'ru', 'uk', 'de', 'fr', 'es', 'pl'])('the first entry in %s is auth.add_site without its "+ "', (lang) => {
    const text = langFile(lang)['auth.add_site'];
    const label = addSiteMenuLabel(text);
    expect(label).toBe(text.slice(2));
    expect(label.startsWith('+')).toBe(false);
    expect(label).not.toBe('');
  });

  it('reads the current language through t()', () => {
    const { app } = picker();
    expect(app.addSiteMenuLabel()).toBe('Add site');
  });

  it('choosing an entry opens its form and closes the menu', () => {
    const { app } = picker();
    app.toggleAddDropdown();
    expect(app.showAddDropdown).toBe(true);
    app.openAddSiteForm();
    expect([app.showAddDropdown, app.showAddSite, app.showTgForm]).toEqual([false, true, false]);
    app.toggleAddDropdown();
    app.openTelegramForm();
    expect([app.showAddDropdown, app.showTgForm]).toEqual([false, true]);
  });

  it('the sample bot token has the Telegram form and 41 characters', () => {
    expect(BOT_TOKEN_PLACEHOLDER).toHaveLength(41);
    expect(BOT_TOKEN_PLACEHOLDER).toMatch(/^\d+:[A-Za-z0-9-]+$/);
  });
});

describe('adding a web site', () => {
  it.each([
    ['  shop.example  ', '', { url: 'shop.example', name: 'shop.example' }],
    ['shop.example', '   ', { url: 'shop.example', name: 'shop.example' }],
    ['shop.example', '  My Shop ', { url: 'shop.example', name: 'My Shop' }],
    ['not a url at all', '', { url: 'not a url at all', name: 'not a url at all' }],
    ['   ', 'Name', null],
    ['', '', null],
    [undefined, undefined, null],
  ])('address %j and name %j send %j', (url, name, request) => {
    expect(newSiteRequest(url, name)).toEqual(request);
  });

  it('sends the trimmed address, shows the new list and closes the form without entering the site', async () => {
    const added = { id: 9, name: 'shop.example', domain: 'shop.example' };
    const api = fakeApi({ createSite: { success: true, site: added }, getSites: { success: true, sites: [GARDEN, BIKES, added] } });
    const { app, toasts } = picker({ api });
    app.openAddSiteForm();
    app.newSiteUrl = '  shop.example ';
    app.newSiteName = '';
    await app.doCreateSite();
    expect(api.createSite).toHaveBeenCalledWith('shop.example', 'shop.example');
    expect(toasts).toEqual([{ message: 'Site added!', type: 'success' }]);
    expect(app.sites).toEqual([GARDEN, BIKES, added]);
    expect([app.showAddSite, app.newSiteUrl, app.newSiteName, app.creatingSite]).toEqual([false, '', '', false]);
    expect(app.selectSite).not.toHaveBeenCalled();
  });

  it('a reply with a site but without success counts as success', async () => {
    const api = fakeApi({ createSite: { site: { id: 9 } }, getSites: { success: true, sites: [] } });
    const { app, toasts } = picker({ api });
    app.newSiteUrl = 'shop.example';
    await app.doCreateSite();
    expect(toasts[0]).toEqual({ message: 'Site added!', type: 'success' });
    expect(app.sites).toEqual([]);
  });

  it('a blank address sends nothing', async () => {
    const { app, api } = picker();
    app.newSiteUrl = '   ';
    await app.doCreateSite();
    expect(api.calls).toEqual([]);
    expect(app.creatingSite).toBe(false);
  });

  it.each([
    [{ success: false, error: 'Enter a valid site address', message: 'ignored' }, 'Enter a valid site address'],
    [{ success: false, message: 'Limit reached' }, 'Limit reached'],
    [{ success: false }, 'Error adding site'],
    [{ success: false, error: { nested: true } }, 'Error adding site'],
  ])('a refusal %j shows "%s" in the form and keeps what was typed', async (reply, shown) => {
    const { app, toasts } = picker({ api: fakeApi({ createSite: reply }) });
    app.openAddSiteForm();
    app.newSiteUrl = 'bad';
    app.newSiteName = 'Typed';
    await app.doCreateSite();
    expect(app.createSiteError).toBe(shown);
    expect([app.showAddSite, app.newSiteUrl, app.newSiteName, app.creatingSite]).toEqual([true, 'bad', 'Typed', false]);
    expect(toasts).toEqual([]);
  });

  it('a failed request shows the network error in the form', async () => {
    const { app } = picker({ api: fakeApi({ createSite: fail('Failed to fetch') }) });
    app.openAddSiteForm();
    app.newSiteUrl = 'shop.example';
    await app.doCreateSite();
    expect(app.createSiteError).toBe('Network error: Failed to fetch');
    expect(app.showAddSite).toBe(true);
  });

  it.each([
    ['an unsuccessful reply', { success: false, sites: [] }],
    ['a failed request', fail('offline')],
  ])('a list refresh that fails (%s): the site was added and the form closes; the list comes with a later try', async (_name, failing) => {
    vi.useFakeTimers();
    let listReply = failing;
    const api = fakeApi({ createSite: { success: true }, getSites: (...args) => (typeof listReply === 'function' ? listReply(...args) : listReply) });
    const { app, toasts } = picker({ api });
    app.openAddSiteForm();
    app.newSiteUrl = 'shop.example';
    await app.doCreateSite();
    expect(toasts).toEqual([{ message: 'Project added, but the list of projects could not be refreshed', type: 'info' }]);
    expect([app.showAddSite, app.newSiteUrl, app.createSiteError]).toEqual([false, '', '']);
    // The old list stays until one can be had; pressing Add again has no form to send.
    expect(app.sites).toEqual([GARDEN, BIKES]);
    await app.doCreateSite();
    expect(api.createSite).toHaveBeenCalledTimes(1);
    const SHOP = { id: 4, name: 'shop.example', domain: 'shop.example' };
    listReply = { success: true, sites: [GARDEN, BIKES, SHOP] };
    await vi.advanceTimersByTimeAsync(SITES_RETRY_MS);
    expect(app.sites).toEqual([GARDEN, BIKES, SHOP]);
    // Once the list came, no more tries.
    await vi.advanceTimersByTimeAsync(10 * SITES_RETRY_MS);
    expect(api.getSites).toHaveBeenCalledTimes(2);
    vi.useRealTimers();
  });

  it('clears the previous error when a new attempt starts', async () => {
    let release;
    const api = fakeApi({ createSite: () => new Promise((r) => (release = r)), getSites: { success: true, sites: [] } });
    const { app } = picker({ api });
    app.createSiteError = 'old';
    app.newSiteUrl = 'shop.example';
    const running = app.doCreateSite();
    expect([app.createSiteError, app.creatingSite]).toEqual(['', true]);
    release({ success: true });
    await running;
    expect(app.creatingSite).toBe(false);
  });
});

describe('adding a Telegram-bot project', () => {
  it.each(['', '   '])('token %j shows "Enter bot token" and sends nothing', async (token) => {
    const { app, api, toasts } = picker();
    app.tgBotToken = token;
    await app.doCreateTelegramBot();
    expect(toasts).toEqual([{ message: 'Enter bot token', type: 'error' }]);
    expect(api.calls).toEqual([]);
  });

  it.each([
    [{ success: true, message: 'Bot @shopbot connected' }, 'Bot @shopbot connected'],
    [{ success: true }, 'Telegram bot connected!'],
  ])('success %j: toast "%s", form closed and emptied, list refreshed', async (reply, shown) => {
    const bot = { id: 10, name: 'Telegram bot 123', domain: 't.me/bot123' };
    const api = fakeApi({ createTelegramStandalone: reply, getSites: { success: true, sites: [GARDEN, bot] } });
    const { app, toasts } = picker({ api });
    app.openTelegramForm();
    app.tgBotToken = `  ${BOT_TOKEN_PLACEHOLDER} `;
    await app.doCreateTelegramBot();
    expect(api.createTelegramStandalone).toHaveBeenCalledWith(BOT_TOKEN_PLACEHOLDER);
    expect(toasts).toEqual([{ message: shown, type: 'success' }]);
    expect([app.showTgForm, app.tgBotToken, app.tgBotLoading]).toEqual([false, '', false]);
    expect(app.sites).toEqual([GARDEN, bot]);
  });

  it.each([
    [{ success: false, error: 'Invalid bot token', message: 'm' }, 'Invalid bot token'],
    [{ success: false, message: 'Taken' }, 'Taken'],
    [{ success: false }, 'Error'],
  ])('a refusal %j toasts "%s" and keeps the form with the token', async (reply, shown) => {
    const { app, toasts } = picker({ api: fakeApi({ createTelegramStandalone: reply }) });
    app.openTelegramForm();
    app.tgBotToken = '123:abc';
    await app.doCreateTelegramBot();
    expect(toasts).toEqual([{ message: shown, type: 'error' }]);
    expect([app.showTgForm, app.tgBotToken, app.tgBotLoading]).toEqual([true, '123:abc', false]);
  });

  it('a failed request toasts the network error', async () => {
    const { app, toasts } = picker({ api: fakeApi({ createTelegramStandalone: fail('timeout') }) });
    app.tgBotToken = '123:abc';
    await app.doCreateTelegramBot();
    expect(toasts).toEqual([{ message: 'Network error: timeout', type: 'error' }]);
  });
});

describe('deleting a site', () => {
  it('the confirmation takes the target', () => {
    const { app } = picker();
    app.deletingSite = true;
    app.confirmDeleteSite(BIKES);
    expect([app.deleteSiteTarget, app.deletingSite, app.showDeleteSiteModal]).toEqual([BIKES, false, true]);
  });

  it.each([
    ['the current site', 3, true],
    ['the current site, its id stored as text', '3', true],
    ['another site', 2, false],
  ])('deleting %s', async (_what, siteId, isCurrent) => {
    const api = fakeApi({ deleteSite: { success: true } });
    const { app, toasts, clearCredentials } = picker({ api, siteId });
    app.confirmDeleteSite(BIKES);
    await app.doDeleteSite();
    expect(api.deleteSite).toHaveBeenCalledWith(3);
    expect(app.sites).toEqual([GARDEN]);
    expect([app.showDeleteSiteModal, app.deleteSiteTarget, app.deletingSite]).toEqual([false, null, false]);
    expect(toasts).toEqual([{ message: 'Site deleted', type: 'success' }]);
    expect(clearCredentials).toHaveBeenCalledTimes(isCurrent ? 1 : 0);
    expect(app.siteId).toBe(isCurrent ? null : siteId);
    expect(app.currentSiteName).toBe(isCurrent ? '' : 'Current');
  });

  it('waits for the stored session to be deleted before the dialog closes', async () => {
    let cleared;
    const clearCredentials = vi.fn(() => new Promise((r) => (cleared = r)));
    const { app } = picker({ api: fakeApi({ deleteSite: { success: true } }), siteId: 3, clearCredentials });
    app.confirmDeleteSite(BIKES);
    const running = app.doDeleteSite();
    await vi.waitFor(() => expect(clearCredentials).toHaveBeenCalled());
    expect(app.showDeleteSiteModal).toBe(true);
    cleared();
    await running;
    expect(app.showDeleteSiteModal).toBe(false);
  });

  it.each([
    [{ success: false, error: 'Only the owner of the site may do this' }, 'Only the owner of the site may do this'],
    [{ success: false, message: 'not the error field' }, 'Failed to delete'],
    [{}, 'Failed to delete'],
  ])('a refusal %j toasts "%s" and keeps the dialog open', async (reply, shown) => {
    const { app, toasts, clearCredentials } = picker({ api: fakeApi({ deleteSite: reply }), siteId: 3 });
    app.confirmDeleteSite(BIKES);
    await app.doDeleteSite();
    expect(toasts).toEqual([{ message: shown, type: 'error' }]);
    expect([app.showDeleteSiteModal, app.deleteSiteTarget, app.deletingSite]).toEqual([true, BIKES, false]);
    expect(app.sites).toEqual([GARDEN, BIKES]);
    expect(clearCredentials).not.toHaveBeenCalled();
  });

  it('a failed request toasts the network error', async () => {
    const { app, toasts } = picker({ api: fakeApi({ deleteSite: fail('offline') }) });
    app.confirmDeleteSite(BIKES);
    await app.doDeleteSite();
    expect(toasts).toEqual([{ message: 'Network error: offline', type: 'error' }]);
    expect(app.showDeleteSiteModal).toBe(true);
  });

  it('without a target or without a client nothing happens', async () => {
    const { app, api, toasts } = picker();
    await app.doDeleteSite();
    app.confirmDeleteSite(BIKES);
    app._api = null;
    await app.doDeleteSite();
    expect(api.calls).toEqual([]);
    expect(toasts).toEqual([]);
    expect(app.deletingSite).toBe(false);
  });
});

describe('renaming a site', () => {
  it.each([
    [{ id: 2, name: '  New name ' }, { id: 2, name: 'New name' }],
    [{ id: 2, name: '   ' }, null],
    [{ id: 2, name: '' }, null],
  ])('%j sends %j', (data, request) => {
    expect(renameRequest(data)).toEqual(request);
  });

  it.each([
    ['the current site (by value)', '3', undefined, { id: 3, name: 'bike-rental.example' }],
    ['a site given by its row', null, GARDEN, { id: 2, name: 'Garden Store' }],
  ])('opens the dialog for %s', (_what, siteId, site, data) => {
    const { app } = picker({ siteId });
    app.openSiteEditor(site);
    expect(app.renameSiteData).toEqual(data);
    expect(app.showRenameSiteModal).toBe(true);
  });

  it('without a current site in the list nothing opens', () => {
    const { app } = picker({ siteId: 77 });
    app.openSiteEditor();
    expect(app.showRenameSiteModal).toBe(false);
  });

  it('sends the trimmed name and shows the name the service answers', async () => {
    const api = fakeApi({ _fetch: { success: true, site: { id: 2, name: 'Garden & Co' } } });
    const { app } = picker({ api, siteId: 2 });
    app.openSiteEditor();
    app.renameSiteData.name = '  Garden & Co  ';
    await app.doRenameSite();
    expect(api._fetch).toHaveBeenCalledWith('/api/v1/sites/2', { method: 'PUT', body: { name: 'Garden & Co' } });
    expect(app.sites.map((s) => s.name)).toEqual(['Garden & Co', '']);
    expect([app.showRenameSiteModal, app.renameSiteLoading]).toEqual([false, false]);
    // The current site's stored name changes only when the site is entered again.
    expect(app.currentSiteName).toBe('Current');
  });

  it('a blank name sends nothing', async () => {
    const { app, api } = picker({ siteId: 2 });
    app.openSiteEditor();
    app.renameSiteData.name = '  ';
    await app.doRenameSite();
    expect(api.calls).toEqual([]);
  });

  it.each([
    ['a refusal', { success: false, error: 'Site name is required' }],
    ['a failed request', fail('offline')],
  ])('%s shows nothing and keeps the dialog open', async (_what, reply) => {
    const { app, toasts } = picker({ api: fakeApi({ _fetch: reply }), siteId: 2 });
    app.openSiteEditor();
    app.renameSiteData.name = 'Other';
    await app.doRenameSite();
    expect(toasts).toEqual([]);
    expect([app.showRenameSiteModal, app.renameSiteData.name, app.renameSiteLoading]).toEqual([true, 'Other', false]);
    expect(app.sites).toEqual([GARDEN, BIKES]);
  });

  it('an id that is not an integer never reaches the request path', async () => {
    const { app, api } = picker();
    app.renameSiteData = { id: '2/../../auth/me', name: 'x' };
    app.showRenameSiteModal = true;
    await app.doRenameSite();
    expect(api.calls).toEqual([]);
    expect(app.showRenameSiteModal).toBe(true);
  });
});
