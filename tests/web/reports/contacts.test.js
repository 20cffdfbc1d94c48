// The contacts and blocked-visitors screens: the leads of every site joined page by page,
// the search, overlapping loads, opening a contact's transcript, the blocked list of the
// current site, lifting blocks, the display helpers and the templates' bindings.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import {
  blockedLocation,
  blockedPath,
  contactInitial,
  contactRecordsOf,
  contactsPart,
  leadsPath,
  mergeContactPages,
} from '../../../web/reports/contacts.js';
import { changeAccount, changeSite } from '../scope-helpers.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const EN = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
function t(key, params) {
  const text = Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key;
  return params ? text.replace(/\{(\w+)\}/g, (m, name) => (name in params ? String(params[name]) : m)) : text;
}

// A request the test answers when it likes: `resolve(reply)` or `reject(error)`.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A REST client whose `_fetch` answers by path: `routes` maps a path prefix to a reply, an
// Error (rejects) or a function of the path. Unmatched paths reject.
function fakeApi(routes = {}, block = () => ({ success: true })) {
  const paths = [];
  const blocks = [];
  return {
    paths,
    blocks,
    _fetch: vi.fn(async (p) => {
      paths.push(p);
      const prefix = Object.keys(routes).find((r) => p.startsWith(r));
      if (prefix === undefined) throw new Error(`no route for ${p}`);
      const answer = routes[prefix];
      if (answer instanceof Error) throw answer;
      return typeof answer === 'function' ? answer(p) : answer;
    }),
    blockVisitor: vi.fn(async (...args) => {
      blocks.push(args);
      const answer = block(...args);
      if (answer instanceof Error) throw answer;
      return answer;
    }),
  };
}

const contact = (id, fields = {}) => ({ id, visitor_name: `V${id}`, visitor_email: `v${id}@x.example`, ...fields });
const leads = (ids, pages) => ({ success: true, data: ids.map((id) => contact(id)), pagination: { pages } });

function makeApp({ api = fakeApi(), sites = [{ id: 1 }, { id: 2 }], siteId = 1, afterRender } = {}) {
  const base = { page: 'dashboard', _api: api, sites, siteId, showToast: vi.fn() };
  const app = compose(base, contactsPart({ t, afterRender: afterRender ?? ((fn) => fn()) }));
  return { app, api };
}

const ids = (list) => list.map((r) => r.id);

// ---------------------------------------------------------------------------------------------

describe('leads requests', () => {
  it.each([
    [1, 1, '', '/api/v1/sites/1/leads?page=1&per_page=30'],
    [7, 2, 'anna', '/api/v1/sites/7/leads?page=2&per_page=30&search=anna'],
    ['3', 1, 'a&b c#?', '/api/v1/sites/3/leads?page=1&per_page=30&search=a%26b%20c%23%3F'],
  ])('site %s, page %s, search %j asks %s', (site, page, search, expected) => {
    expect(leadsPath(site, page, search)).toBe(expected);
  });

  it('refuses a site id that is no integer instead of building a path from it', () => {
    expect(() => leadsPath('1/../2', 1, '')).toThrow(/integer/);
  });

  it('asks for the blocked visitors of the given site', () => {
    expect(blockedPath(4)).toBe('/api/v1/operator/blocked?site_id=4');
  });

  it.each([
    ['data', { data: [contact(1)], conversations: [contact(2)] }, [1]],
    ['conversations', { conversations: [contact(2)], visitors: [contact(3)] }, [2]],
    ['visitors', { visitors: [contact(3)], items: [contact(4)] }, [3]],
    ['items', { items: [contact(4)] }, [4]],
    ['none', { success: true }, []],
    ['a non-list under data', { data: { id: 1 }, items: [contact(4)] }, [4]],
  ])('takes the records from %s', (_name, reply, expected) => {
    expect(ids(contactRecordsOf(reply))).toEqual(expected);
  });
});

describe('joining the sites', () => {
  const ok = (value) => ({ status: 'fulfilled', value });
  const failed = { status: 'rejected', reason: new Error('offline') };

  it('joins successful replies in site order and takes the largest page count', () => {
    const merged = mergeContactPages([
      ok(leads([11, 12], 3)),
      failed,
      ok({ success: false, data: [contact(99)], pagination: { pages: 9 } }),
      ok({ success: true, items: [contact(21)], pages: 2 }),
    ]);
    expect(ids(merged.contacts)).toEqual([11, 12, 21]);
    expect(merged.totalPages).toBe(3);
  });

  it.each([
    ['pagination.pages', { success: true, data: [], pagination: { pages: 4 }, pages: 2 }, 4],
    ['the top-level pages', { success: true, data: [], pages: 2 }, 2],
    ['nothing', { success: true, data: [] }, 1],
  ])('reads the page count from %s', (_name, reply, expected) => {
    expect(mergeContactPages([ok(reply)]).totalPages).toBe(expected);
  });

  it('gives an empty list and one page when every site fails', () => {
    expect(mergeContactPages([failed, ok({ success: false })])).toEqual({ contacts: [], totalPages: 1 });
  });
});

describe('loadContacts', () => {
  it('asks every site for the same page at once and shows them side by side', async () => {
    const first = deferred();
    const api = fakeApi({ '/api/v1/sites/1/': () => first.promise, '/api/v1/sites/2/': leads([21], 1) });
    const { app } = makeApp({ api });
    const loading = app.loadContacts();
    // Both requests went out before the first one answered.
    expect(api.paths).toEqual(['/api/v1/sites/1/leads?page=1&per_page=30', '/api/v1/sites/2/leads?page=1&per_page=30']);
    expect(app.contactsLoading).toBe(true);
    first.resolve(leads([11, 12], 3));
    await loading;
    expect(ids(app.contacts)).toEqual([11, 12, 21]);
    expect(app.contactsTotalPages).toBe(3);
    expect(app.contactsLoading).toBe(false);
  });

  it('pages beyond a small site hold only the larger site records', async () => {
    const api = fakeApi({
      '/api/v1/sites/1/': (p) => (p.includes('page=2&') ? leads([13, 14], 3) : leads([11, 12], 3)),
      '/api/v1/sites/2/': (p) => (p.includes('page=1&') ? leads([21], 1) : { ...leads([], 1) }),
    });
    const { app } = makeApp({ api });
    await app.loadContacts();
    expect(ids(app.contacts)).toEqual([11, 12, 21]);
    await app.contactsNextPage();
    expect(app.contactsPage).toBe(2);
    expect(ids(app.contacts)).toEqual([13, 14]);
    expect(app.contactsTotalPages).toBe(3);
  });

  it('a search typed on page 2 asks every site for page 1 of the matching records', async () => {
    const api = fakeApi({ '/api/v1/sites/': leads([], 2) });
    const { app } = makeApp({ api });
    app.contactsPage = 2;
    app.contactsSearch = 'anna k';
    await app.contactsSearchChanged();
    expect(api.paths).toEqual([
      '/api/v1/sites/1/leads?page=1&per_page=30&search=anna%20k',
      '/api/v1/sites/2/leads?page=1&per_page=30&search=anna%20k',
    ]);
    expect(app.contactsPage).toBe(1);
  });

  it('asks the current site alone when there is no site list', async () => {
    const api = fakeApi({ '/api/v1/sites/5/': leads([51], 1) });
    const { app } = makeApp({ api, sites: [], siteId: 5 });
    await app.loadContacts();
    expect(api.paths).toEqual(['/api/v1/sites/5/leads?page=1&per_page=30']);
    expect(ids(app.contacts)).toEqual([51]);
  });

  it('a site that fails or refuses adds nothing; the others still show', async () => {
    const api = fakeApi({
      '/api/v1/sites/1/': new Error('offline'),
      '/api/v1/sites/2/': { success: false, error: 'forbidden', data: [contact(99)] },
      '/api/v1/sites/3/': leads([31], 2),
    });
    const { app } = makeApp({ api, sites: [{ id: 1 }, { id: 2 }, { id: 3 }] });
    await app.loadContacts();
    expect(ids(app.contacts)).toEqual([31]);
    expect(app.contactsTotalPages).toBe(2);
    expect(app.showToast).not.toHaveBeenCalled();
  });

  it('when every site fails the list is empty with one page, without a toast', async () => {
    const api = fakeApi({ '/api/v1/sites/': new Error('offline') });
    const { app } = makeApp({ api });
    app.contacts = [contact(1)];
    app.contactsTotalPages = 4;
    await app.loadContacts();
    expect(app.contacts).toEqual([]);
    expect(app.contactsTotalPages).toBe(1);
    expect(app.contactsLoading).toBe(false);
    expect(app.showToast).not.toHaveBeenCalled();
  });

  it('a site id that is no integer fails that site only', async () => {
    const api = fakeApi({ '/api/v1/sites/2/': leads([21], 1) });
    const { app } = makeApp({ api, sites: [{ id: '1/../9' }, { id: 2 }] });
    await app.loadContacts();
    expect(api.paths).toEqual(['/api/v1/sites/2/leads?page=1&per_page=30']);
    expect(ids(app.contacts)).toEqual([21]);
  });

  it('the list follows the latest search even when an older reply comes last', async () => {
    const older = deferred();
    const api = fakeApi({
      '/api/v1/sites/1/': (p) => (p.includes('search=an&') || p.endsWith('search=an') ? older.promise : leads([12], 1)),
    });
    const { app } = makeApp({ api, sites: [{ id: 1 }] });
    app.contactsSearch = 'an';
    const first = app.loadContacts();
    app.contactsSearch = 'ann';
    await app.loadContacts();
    expect(ids(app.contacts)).toEqual([12]);
    expect(app.contactsLoading).toBe(false);
    older.resolve(leads([11, 99], 5));
    await first;
    expect(ids(app.contacts)).toEqual([12]);
    expect(app.contactsTotalPages).toBe(1);
  });

  it('the loading flag stays on until the latest load has ended', async () => {
    const latest = deferred();
    let calls = 0;
    const api = fakeApi({ '/api/v1/sites/1/': () => (++calls === 1 ? leads([11], 1) : latest.promise) });
    const { app } = makeApp({ api, sites: [{ id: 1 }] });
    const first = app.loadContacts();
    const second = app.loadContacts();
    await first;
    expect(app.contactsLoading).toBe(true);
    latest.resolve(leads([12], 1));
    await second;
    expect(app.contactsLoading).toBe(false);
    expect(ids(app.contacts)).toEqual([12]);
  });

  it('a reply of a session that ended meanwhile is not shown in the next one', async () => {
    const pending = deferred();
    const api = fakeApi({ '/api/v1/sites/1/': () => pending.promise });
    const { app } = makeApp({ api, sites: [{ id: 1 }] });
    const load = app.loadContacts();
    changeAccount(app, fakeApi());
    pending.resolve(leads([11], 2));
    await load;
    expect(app.contacts).toEqual([]);
    expect(app.contactsLoading).toBe(false);
  });
});

describe('openContacts and the pager', () => {
  it('shows the screen and loads only an empty list', async () => {
    const api = fakeApi({ '/api/v1/sites/': leads([1], 1) });
    const { app } = makeApp({ api, sites: [{ id: 1 }] });
    await app.openContacts();
    expect(app.page).toBe('contacts');
    expect(api._fetch).toHaveBeenCalledTimes(1);
    app.page = 'chat';
    await app.openContacts();
    expect(app.page).toBe('contacts');
    expect(api._fetch).toHaveBeenCalledTimes(1);
  });

  it('Previous and Next move one page within the bounds and load', async () => {
    const api = fakeApi({ '/api/v1/sites/': leads([1], 3) });
    const { app } = makeApp({ api, sites: [{ id: 1 }] });
    await app.loadContacts();
    await app.contactsPrevPage();
    expect(app.contactsPage).toBe(1);
    expect(api._fetch).toHaveBeenCalledTimes(1);
    await app.contactsNextPage();
    await app.contactsNextPage();
    await app.contactsNextPage();
    expect(app.contactsPage).toBe(3);
    expect(api.paths.at(-1)).toBe('/api/v1/sites/1/leads?page=3&per_page=30');
    expect(api._fetch).toHaveBeenCalledTimes(3);
    await app.contactsPrevPage();
    expect(app.contactsPage).toBe(2);
    expect(app.contactsPageInfo).toBe('Page 2 of 3');
  });
});

describe('opening a contact', () => {
  it('shows the dialog history and opens the record after the next render', () => {
    const later = [];
    const { app } = makeApp({ afterRender: (fn) => later.push(fn) });
    app.openDialogDetail = vi.fn();
    const record = contact(302, { site_id: 3 });
    app.openContactDialog(record);
    expect(app.page).toBe('dialogs');
    expect(app.openDialogDetail).not.toHaveBeenCalled();
    later.forEach((fn) => fn());
    expect(app.openDialogDetail).toHaveBeenCalledWith(record);
  });

  it('uses the component $nextTick when no render hook is given', () => {
    const app = compose({ page: 'contacts', $nextTick: (fn) => fn(), openDialogDetail: vi.fn() }, contactsPart({ t }));
    app.openContactDialog(contact(1));
    expect(app.openDialogDetail).toHaveBeenCalledTimes(1);
  });

  it('still shows the history when the build has no transcript view', () => {
    const { app } = makeApp();
    expect(() => app.openContactDialog(contact(1))).not.toThrow();
    expect(app.page).toBe('dialogs');
  });
});

describe('contact rows', () => {
  it.each([
    ['the name', { visitor_name: 'anna', visitor_email: 'zed@x' }, 'A'],
    ['the e-mail without a name', { visitor_name: '', visitor_email: 'bob@x' }, 'B'],
    ['neither', { visitor_name: '', visitor_email: '' }, 'V'],
    ['an absent record', undefined, 'V'],
    ['a non-Latin name', { visitor_name: 'ёжик' }, 'Ё'],
  ])('the avatar letter from %s', (_name, record, expected) => {
    expect(contactInitial(record)).toBe(expected);
  });

  it('shows "Anonymous" without a name and 0 without a message count', () => {
    const { app } = makeApp();
    expect(app.contactName({ visitor_name: '' })).toBe('Anonymous');
    expect(app.contactName({ visitor_name: 'Dana' })).toBe('Dana');
    expect(app.contactMessagesCount({})).toBe(0);
    expect(app.contactMessagesCount({ messages_count: 7 })).toBe(7);
  });
});

// ---------------------------------------------------------------------------------------------

const blockedRecord = (id, fields = {}) => ({
  id,
  visitor_name: `B${id}`,
  visitor_blocked_operator: true,
  visitor_blocked_ai: true,
  ...fields,
});

describe('loadBlocked and openBlocked', () => {
  it('loads the blocked visitors of the current site at every opening', async () => {
    const api = fakeApi({ '/api/v1/operator/blocked': { success: true, visitors: [blockedRecord(5)] } });
    const { app } = makeApp({ api, siteId: 3 });
    await app.openBlocked();
    expect(app.page).toBe('blocked');
    expect(api.paths).toEqual(['/api/v1/operator/blocked?site_id=3']);
    expect(ids(app.blockedVisitors)).toEqual([5]);
    expect(app.blockedLoading).toBe(false);
    await app.openBlocked();
    expect(api._fetch).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['a reply without visitors', { success: true }],
    ['an unsuccessful reply', { success: false, visitors: [blockedRecord(5)] }],
    ['a failed request', new Error('offline')],
  ])('%s shows the empty list without a toast', async (_name, answer) => {
    const api = fakeApi({ '/api/v1/operator/blocked': answer });
    const { app } = makeApp({ api });
    app.blockedVisitors = [blockedRecord(1)];
    await app.loadBlocked();
    expect(app.blockedVisitors).toEqual([]);
    expect(app.blockedLoading).toBe(false);
    expect(app.showToast).not.toHaveBeenCalled();
  });

  it('shows the loading state while the request runs', async () => {
    const pending = deferred();
    const api = fakeApi({ '/api/v1/operator/blocked': () => pending.promise });
    const { app } = makeApp({ api });
    const load = app.loadBlocked();
    expect(app.blockedLoading).toBe(true);
    pending.resolve({ success: true, visitors: [] });
    await load;
    expect(app.blockedLoading).toBe(false);
  });

  it('an older reply arriving last does not replace a newer list', async () => {
    const older = deferred();
    let calls = 0;
    const api = fakeApi({
      '/api/v1/operator/blocked': () => (++calls === 1 ? older.promise : { success: true, visitors: [blockedRecord(2)] }),
    });
    const { app } = makeApp({ api });
    const first = app.loadBlocked();
    await app.loadBlocked();
    older.resolve({ success: true, visitors: [blockedRecord(1)] });
    await first;
    expect(ids(app.blockedVisitors)).toEqual([2]);
    expect(app.blockedLoading).toBe(false);
  });

  it('the list of a site left during the load is not shown under the new site', async () => {
    const pending = deferred();
    const api = fakeApi({ '/api/v1/operator/blocked': () => pending.promise });
    const { app } = makeApp({ api, siteId: 1 });
    const load = app.loadBlocked();
    changeSite(app, 2);
    pending.resolve({ success: true, visitors: [blockedRecord(1)] });
    await load;
    expect(app.blockedVisitors).toEqual([]);
    expect(app.blockedLoading).toBe(false);
  });
});

describe('unblockVisitor', () => {
  function loaded(records, block) {
    const api = fakeApi({}, block);
    const { app } = makeApp({ api });
    app.blockedVisitors = records;
    return { app, api };
  }

  it('lifting the operator block of a visitor blocked both ways keeps the row; lifting the AI block removes it', async () => {
    const record = blockedRecord(7);
    const other = blockedRecord(8);
    const { app, api } = loaded([record, other]);
    await app.unblockVisitor(record, 'operator');
    expect(api.blocks).toEqual([[7, 'operator', false]]);
    expect(record.visitor_blocked_operator).toBe(false);
    expect(app.blockedByOperator(record)).toBe(false);
    expect(app.blockedByAi(record)).toBe(true);
    expect(ids(app.blockedVisitors)).toEqual([7, 8]);
    expect(app.showToast).toHaveBeenLastCalledWith('Block removed');

    await app.unblockVisitor(record, 'ai');
    expect(api.blocks.at(-1)).toEqual([7, 'ai', false]);
    expect(ids(app.blockedVisitors)).toEqual([8]);
    expect(app.showToast).toHaveBeenCalledTimes(2);
  });

  it('removes every entry of that conversation once no block holds', async () => {
    const record = blockedRecord(7, { visitor_blocked_ai: false });
    const { app } = loaded([record, blockedRecord(8), { ...record }]);
    await app.unblockVisitor(record, 'operator');
    expect(ids(app.blockedVisitors)).toEqual([8]);
  });

  it.each([
    ['a refusal', () => ({ success: false, error: 'no' })],
    ['a failed request', () => new Error('offline')],
  ])('%s shows the error toast and leaves the record as it was', async (_name, block) => {
    const record = blockedRecord(7);
    const { app } = loaded([record], block);
    await app.unblockVisitor(record, 'ai');
    expect(app.showToast).toHaveBeenCalledWith('Error while unblocking', 'error');
    expect(record.visitor_blocked_ai).toBe(true);
    expect(ids(app.blockedVisitors)).toEqual([7]);
  });

  it('an id that cannot be sent reports the error toast', async () => {
    const api = { blockVisitor: () => Promise.reject(new Error('invalid id')) };
    const record = blockedRecord('x/../1');
    const app = compose({ _api: api, showToast: vi.fn() }, contactsPart({ t }));
    app.blockedVisitors = [record];
    await app.unblockVisitor(record, 'operator');
    expect(app.showToast).toHaveBeenCalledWith('Error while unblocking', 'error');
    expect(app.blockedVisitors).toEqual([record]);
  });
});

describe('blocked rows', () => {
  it.each([
    ['name', { id: 9, visitor_name: 'Eve', visitor_ip: '10.0.0.1' }, 'Eve'],
    ['IP without a name', { id: 9, visitor_name: '', visitor_ip: '10.0.0.1' }, '10.0.0.1'],
    ['neither', { id: 9 }, 'Visitor #9'],
  ])('the name from %s', (_name, record, expected) => {
    const { app } = makeApp();
    expect(app.blockedName(record)).toBe(expected);
  });

  it.each([
    [{ visitor_geo_country: 'Germany', visitor_geo_city: 'Berlin' }, 'Germany, Berlin'],
    [{ visitor_geo_country: 'Germany' }, 'Germany'],
    [{ visitor_geo_city: 'Berlin' }, '—'],
    [{}, '—'],
  ])('location of %j is %s', (record, expected) => {
    expect(blockedLocation(record)).toBe(expected);
  });

  it('shows the IP or a dash', () => {
    const { app } = makeApp();
    expect(app.blockedIp({ visitor_ip: '1.2.3.4' })).toBe('1.2.3.4');
    expect(app.blockedIp({})).toBe('—');
  });
});

// ---------------------------------------------------------------------------------------------

function parseTemplate(file) {
  const html = readFileSync(path.join(WEB_DIR, 'reports', 'templates', file), 'utf8');
  const doc = new DOMParser().parseFromString(`<div>${html}</div>`, 'text/html');
  const all = (selector) => [
    ...doc.querySelectorAll(selector),
    ...[...doc.querySelectorAll('template')].flatMap((tpl) => [...tpl.content.querySelectorAll(selector)]),
  ];
  return { html, one: (selector) => all(selector)[0], all };
}


describe('contacts template', () => {
  const { one, all } = parseTemplate('contacts.html');

  it('is shown for the contacts page', () => {
    expect(one('section').getAttribute('x-show')).toBe("page === 'contacts'");
  });

  it('loads at every input of the search field bound to the search text', () => {
    const search = one('input[name="contacts-search"]');
    expect(search.getAttribute('x-model')).toBe('contactsSearch');
    expect(search.getAttribute('@input')).toBe('contactsSearchChanged()');
    expect(search.getAttribute(':placeholder')).toBe("'🔍 ' + t('contacts.search_placeholder')");
  });

  it('has six columns, hides the table while loading and fills the empty row across all of them', () => {
    expect(all('thead th')).toHaveLength(6);
    expect(one('.contacts-table-wrap').getAttribute('x-show')).toBe('!contactsLoading');
    const empty = one('[data-testid="contacts-empty"]');
    expect(empty.getAttribute('x-show')).toBe('!contactsLoading && contacts.length === 0');
    expect(empty.querySelector('td').getAttribute('colspan')).toBe('6');
  });

  it('opens the row record and pages within the bounds', () => {
    expect(one('[data-action="open-contact"]').getAttribute('@click')).toBe('openContactDialog(record)');
    // Shown past page 1 as well, so a page beyond the results always has a way back.
    expect(one('[data-testid="contacts-pager"]').getAttribute('x-show')).toBe('contactsTotalPages > 1 || contactsPage > 1');
    expect(one('[data-action="contacts-prev"]').getAttribute(':disabled')).toBe('contactsPage <= 1');
    expect(one('[data-action="contacts-next"]').getAttribute(':disabled')).toBe('contactsPage >= contactsTotalPages');
  });
});

describe('blocked template', () => {
  const { one, all } = parseTemplate('blocked.html');

  it('is shown for the blocked page and refreshes with the button', () => {
    expect(one('section').getAttribute('x-show')).toBe("page === 'blocked'");
    expect(one('[data-action="blocked-refresh"]').getAttribute('@click')).toBe('loadBlocked()');
  });

  it.each([
    ['unblock-operator', "unblockVisitor(record, 'operator')", 'blockedByOperator(record)'],
    ['unblock-ai', "unblockVisitor(record, 'ai')", 'blockedByAi(record)'],
  ])('the %s button calls %s while its block holds', (action, call, shown) => {
    const button = one(`[data-action="${action}"]`);
    expect(button.getAttribute('@click')).toBe(call);
    expect(button.getAttribute('x-show')).toBe(shown);
  });

  it('has six columns and one empty row across them', () => {
    expect(all('thead th')).toHaveLength(6);
    const empty = one('[data-testid="blocked-empty"]');
    expect(empty.getAttribute('x-show')).toBe('!blockedLoading && blockedVisitors.length === 0');
    expect(empty.querySelector('td').getAttribute('colspan')).toBe('6');
  });
});
