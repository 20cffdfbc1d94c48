// The quick-replies screen: loading, categories and the filter, the shared flag, the add and
// edit dialog with its save, the delete with confirmation, and the composer's stale cache.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { composerPart } from '../../../web/chat/composer.js';
import {
  categoriesOf,
  isSharedReply,
  qrBody,
  qrFormOf,
  quickRepliesPart,
} from '../../../web/chat/quick-replies.js';
import { compose } from '../../../web/core/compose.js';
import { Deferred, WEB_DIR, englishT, hostPart, makeApp, scriptedApi } from './chat-fixture.js';
import { changeSite } from '../scope-helpers.js';

const ITEMS = [
  { id: 11, title: 'Greeting', shortcut: 'hi', category: 'sales', content: 'Hello!', is_shared: true },
  { id: 12, title: 'Refund', shortcut: '', category: 'Support', content: 'We refund', is_shared: 'f' },
  { id: 13, title: 'Bye', category: '', content: 'Bye', is_shared: false },
  { id: 14, title: 'Hours', shortcut: 'h', category: 'sales', content: 'Open 9-5' },
];

let confirmAnswer;
let confirmTexts;

function app(script = {}, fields = {}) {
  const api = scriptedApi(script);
  confirmTexts = [];
  const part = quickRepliesPart({
    confirm: (text) => {
      confirmTexts.push(text);
      return confirmAnswer;
    },
  });
  return { app: makeApp(part, { api, cannedLoaded: true, ...fields }), api };
}

beforeEach(() => {
  confirmAnswer = true;
  globalThis.t = englishT;
});

afterEach(() => {
  delete globalThis.t;
});

describe('loading', () => {
  it('loads the current site\'s replies in the service\'s order', async () => {
    const reply = new Deferred();
    const { app: a, api } = app({ getCannedResponses: reply }, { siteId: 4 });
    const done = a.loadCannedPage();
    expect(a.qrLoading).toBe(true);
    reply.resolve({ success: true, items: ITEMS });
    await done;
    expect(api.callsOf('getCannedResponses').map((c) => c.args)).toEqual([[4]]);
    expect(a.qrItems.map((r) => r.id)).toEqual([11, 12, 13, 14]);
    expect(a.qrLoading).toBe(false);
  });

  it.each([
    ['a refusal', { success: false }],
    ['a failed request', () => {
      throw new Error('down');
    }],
  ])('%s keeps the previous list and shows nothing', async (_case, answer) => {
    const { app: a } = app({ getCannedResponses: answer }, { qrItems: [ITEMS[0]] });
    await a.loadCannedPage();
    expect(a.qrItems).toEqual([ITEMS[0]]);
    expect(a.qrLoading).toBe(false);
    expect(a.toasts).toEqual([]);
  });

  it('a reply without items gives an empty list', async () => {
    const { app: a } = app({ getCannedResponses: { success: true } }, { qrItems: [ITEMS[0]] });
    await a.loadCannedPage();
    expect(a.qrItems).toEqual([]);
  });

  it('a list that arrives after the current site changed is dropped', async () => {
    const reply = new Deferred();
    const { app: a } = app({ getCannedResponses: reply });
    const done = a.loadCannedPage();
    changeSite(a, 2);
    reply.resolve({ success: true, items: ITEMS });
    await done;
    expect(a.qrItems).toEqual([]);
    expect(a.qrLoading).toBe(false);
  });

  it('the chosen category stays chosen across a reload while it exists', async () => {
    const { app: a } = app({ getCannedResponses: { success: true, items: ITEMS } }, { qrFilterCat: 'sales' });
    await a.loadCannedPage();
    expect(a.qrFilterCat).toBe('sales');
  });
});

describe('categories and filter', () => {
  it('distinct non-empty categories sorted by code units, capitals first', () => {
    const items = [...ITEMS, { id: 15, category: 'Sales' }, { id: 16, category: 'sales' }, { id: 17 }];
    expect(categoriesOf(items)).toEqual(['Sales', 'Support', 'sales']);
  });

  it('the filter keeps entries whose category equals the chosen one exactly', () => {
    const { app: a } = app({}, { qrItems: [...ITEMS, { id: 15, category: 'Sales' }] });
    expect(a.qrFilteredItems.map((r) => r.id)).toEqual([11, 12, 13, 14, 15]);
    a.qrChooseCategory('sales');
    expect(a.qrFilteredItems.map((r) => r.id)).toEqual([11, 14]);
    a.qrChooseCategory('');
    expect(a.qrFilteredItems).toHaveLength(5);
  });

  it.each([
    [true, true],
    [undefined, true],
    [null, true],
    ['t', true],
    [false, false],
    ['f', false],
  ])('is_shared %j counts as shared: %s', (flag, shared) => {
    expect(isSharedReply({ is_shared: flag })).toBe(shared);
    expect(qrFormOf({ title: 'x', is_shared: flag }).is_shared).toBe(shared);
  });
});

describe('dialog', () => {
  it('add opens an empty form, shared by default', () => {
    const { app: a } = app({}, { qrEditingId: 12 });
    a.qrForm = { title: 'old', shortcut: 'o', category: 'c', content: 'x', is_shared: false };
    a.qrOpenAdd();
    expect(a.qrEditingId).toBe(null);
    expect(a.qrForm).toEqual({ title: '', shortcut: '', category: '', content: '', is_shared: true });
    expect(a.qrShowModal).toBe(true);
  });

  it('edit fills the form from the reply, absent fields empty, "f" unticked', () => {
    const { app: a } = app();
    a.qrOpenEdit({ id: 12, title: 'Refund', content: 'We refund', is_shared: 'f' });
    expect(a.qrEditingId).toBe(12);
    expect(a.qrForm).toEqual({ title: 'Refund', shortcut: '', category: '', content: 'We refund', is_shared: false });
    a.qrOpenEdit({ id: 14, title: 'Hours', content: 'x' });
    expect(a.qrForm.is_shared).toBe(true);
  });

  it.each([
    ['   ', 'content', false],
    ['title', '  \n ', false],
    [' title ', 'content', true],
  ])('title %j and content %j: save allowed %s', (title, content, allowed) => {
    const { app: a } = app();
    a.qrForm = { title, shortcut: '', category: '', content, is_shared: true };
    expect(a.qrCanSave).toBe(allowed);
  });
});

describe('qrSave', () => {
  const form = { title: '  Greeting ', shortcut: 'hey', category: 'sales', content: ' Hi! ', is_shared: false };

  it('adds to the current site with the fields as entered, reloads, marks the cache stale and says "Created"', async () => {
    const { app: a, api } = app(
      { _fetch: { success: true, item: { id: 20 } }, getCannedResponses: { success: true, items: ITEMS } },
      { siteId: 3 },
    );
    a.qrOpenAdd();
    a.qrForm = { ...form };
    await a.qrSave();
    expect(api.callsOf('_fetch').map((c) => c.args)).toEqual([
      ['/api/v1/sites/3/canned-responses', { method: 'POST', body: form }],
    ]);
    expect(api.callsOf('getCannedResponses')).toHaveLength(1);
    expect(a.qrShowModal).toBe(false);
    expect(a.cannedLoaded).toBe(false);
    expect(a.toasts).toEqual([{ message: 'Created', type: 'success' }]);
    expect(a.qrSaving).toBe(false);
  });

  it('an edit is put to the reply\'s own path and says "Updated"', async () => {
    const { app: a, api } = app({ _fetch: { success: true }, getCannedResponses: { success: true, items: ITEMS } });
    a.qrOpenEdit(ITEMS[0]);
    a.qrForm.title = 'Hello';
    await a.qrSave();
    expect(api.callsOf('_fetch').map((c) => c.args)).toEqual([
      [
        '/api/v1/canned-responses/11',
        { method: 'PUT', body: { title: 'Hello', shortcut: 'hi', category: 'sales', content: 'Hello!', is_shared: true } },
      ],
    ]);
    expect(a.toasts).toEqual([{ message: 'Updated', type: 'success' }]);
  });

  it.each([
    ['refused with a text', { success: false, error: 'Title is required' }, 'Title is required'],
    ['refused without a text', { success: false }, 'Error'],
    ['not delivered', () => {
      throw new TypeError('Failed to fetch');
    }, 'Network error'],
  ])('%s: error toast, the dialog stays open with its fields', async (_case, answer, text) => {
    const { app: a, api } = app({ _fetch: answer });
    a.qrOpenAdd();
    a.qrForm = { ...form };
    await a.qrSave();
    expect(a.toasts).toEqual([{ message: text, type: 'error' }]);
    expect(a.qrShowModal).toBe(true);
    expect(a.qrForm).toEqual(form);
    expect(a.cannedLoaded).toBe(true);
    expect(api.callsOf('getCannedResponses')).toEqual([]);
    expect(a.qrSaving).toBe(false);
  });

  it('nothing happens while a save runs or with a blank title', async () => {
    const reply = new Deferred();
    const { app: a, api } = app({ _fetch: reply });
    a.qrOpenAdd();
    a.qrForm = { ...form };
    const first = a.qrSave();
    expect(a.qrSaving).toBe(true);
    await a.qrSave();
    reply.resolve({ success: false });
    await first;
    a.qrForm.title = '  ';
    await a.qrSave();
    expect(api.callsOf('_fetch')).toHaveLength(1);
  });

  it('qrBody sends exactly the five fields', () => {
    expect(qrBody({ ...form, id: 5, extra: 1 })).toEqual(form);
  });
});

describe('qrDelete', () => {
  it('asks first; without confirmation nothing happens', async () => {
    confirmAnswer = false;
    const { app: a, api } = app({}, { qrItems: [...ITEMS] });
    await a.qrDelete(11);
    expect(confirmTexts).toEqual(['Delete this quick reply?']);
    expect(api.calls).toEqual([]);
    expect(a.qrItems).toHaveLength(4);
    expect(a.cannedLoaded).toBe(true);
  });

  it('once accepted the card leaves the list and the cache is marked stale', async () => {
    const { app: a, api } = app({ _fetch: { success: true } }, { qrItems: [...ITEMS] });
    await a.qrDelete(12);
    expect(api.callsOf('_fetch').map((c) => c.args)).toEqual([['/api/v1/canned-responses/12', { method: 'DELETE' }]]);
    expect(a.qrItems.map((r) => r.id)).toEqual([11, 13, 14]);
    expect(a.cannedLoaded).toBe(false);
    expect(a.toasts).toEqual([]);
  });

  it.each([
    ['with a text', { success: false, error: 'forbidden' }, 'forbidden'],
    ['with a message', { success: false, message: 'Not yours' }, 'Not yours'],
    ['without a text', { success: false }, 'Could not delete the quick reply'],
  ])('a refusal %s keeps the card and the cache, and shows the service\'s text', async (_case, answer, text) => {
    const { app: a } = app({ _fetch: answer }, { qrItems: [...ITEMS] });
    await a.qrDelete(12);
    expect(a.qrItems).toHaveLength(4);
    expect(a.cannedLoaded).toBe(true);
    expect(a.toasts).toEqual([{ message: text, type: 'error' }]);
  });

  it('a failed request changes nothing and shows nothing', async () => {
    const { app: a } = app(
      {
        _fetch: () => {
          throw new TypeError('Failed to fetch');
        },
      },
      { qrItems: [...ITEMS] },
    );
    await a.qrDelete(12);
    expect(a.qrItems).toHaveLength(4);
    expect(a.cannedLoaded).toBe(true);
    expect(a.toasts).toEqual([]);
  });

  it('deleting the last reply of the chosen category falls back to all replies', async () => {
    const { app: a } = app({ _fetch: { success: true } }, { qrItems: [...ITEMS], qrFilterCat: 'Support' });
    await a.qrDelete(12);
    expect(a.qrFilterCat).toBe('');
    expect(a.qrFilteredItems.map((r) => r.id)).toEqual([11, 13, 14]);
  });
});

describe('with the composer', () => {
  it('after a save, typing "/" loads the list afresh and shows the change', async () => {
    let items = [ITEMS[0]];
    const api = scriptedApi({
      getCannedResponses: () => ({ success: true, items }),
      _fetch: () => {
        items = [...items, { id: 30, title: 'New one', shortcut: 'new', content: 'Fresh' }];
        return { success: true };
      },
    });
    const a = compose(composerPart(), quickRepliesPart(), hostPart({ api }));
    a.selectedId = 101;
    await a.loadCannedResponses();
    expect(a.cannedResponses.map((r) => r.id)).toEqual([11]);
    a.qrOpenAdd();
    a.qrForm = { title: 'New one', shortcut: 'new', category: '', content: 'Fresh', is_shared: true };
    await a.qrSave();
    a.messageText = '/new';
    a.onMessageInput({ target: { value: '/new' } });
    await new Promise((r) => setTimeout(r, 0));
    expect(a.filteredCanned.map((r) => r.id)).toEqual([30]);
  });
});

describe('quick-replies template', () => {
  const html = readFileSync(path.join(WEB_DIR, 'chat', 'templates', 'quick-replies.html'), 'utf8');
  const doc = new DOMParser().parseFromString(`<div>${html}</div>`, 'text/html');

  it('is the quick-replies page with its dialog bound to the form', () => {
    expect(doc.querySelector('section').getAttribute('x-show')).toBe("page === 'quick-replies'");
    const dialog = doc.querySelector('[data-testid="qr-dialog"]');
    expect(dialog.getAttribute('@click.self')).toBe('qrCloseModal()');
    const models = [...dialog.querySelectorAll('[x-model]')].map((el) => el.getAttribute('x-model'));
    expect(models).toEqual(['qrForm.title', 'qrForm.shortcut', 'qrForm.category', 'qrForm.content', 'qrForm.is_shared']);
    expect(dialog.querySelector('[data-action="qr-save"]').getAttribute(':disabled')).toBe('!qrCanSave');
  });
});
