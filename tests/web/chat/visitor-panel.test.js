// The visitor side panel: the prefilled form, saving, blocking and unblocking, the
// translation switch and language, how each result reaches the chat list, the open chat
// and the panel, and the template's bindings.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import {
  VISITOR_LANGUAGES,
  emptyVisitorForm,
  pageLinkText,
  isWebAddress,
  visitorFormFrom,
  visitorLangChoice,
  visitorPanelPart,
} from '../../../web/chat/visitor-panel.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const EN = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
const t = (key) => (Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key);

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
    updateVisitor: answer('updateVisitor'),
    blockVisitor: answer('blockVisitor'),
    toggleTranslation: answer('toggleTranslation'),
    setVisitorLang: answer('setVisitorLang'),
  };
}

const chat = (fields = {}) => ({ id: 102, site_id: 1, visitor_name: 'Dana', _cachedMessages: [], ...fields });

// A chat list of two chats, the second of which is open (the header shows the list's record).
function makeApp({ script, open = chat() } = {}) {
  const api = fakeApi(script);
  const other = chat({ id: 101, visitor_name: 'Ben' });
  const base = {
    _api: api,
    chats: [other, open],
    selectedId: open.id,
    selectedChat: open,
    showToast: vi.fn(),
  };
  const app = compose(base, visitorPanelPart({ t }));
  return { app, api, other, open };
}

describe('the prefilled form', () => {
  it.each([
    [
      'only detected values',
      { visitor_name: 'Dana', visitor_email: 'dana@x.example', visitor_phone: '+1' },
      { visitor_custom_name: 'Dana', visitor_custom_email: 'dana@x.example', visitor_custom_phone: '+1', visitor_custom_info: '', visitor_notes: '' },
    ],
    [
      'operator values before detected ones',
      {
        visitor_name: 'Dana',
        visitor_custom_name: 'Dana K.',
        visitor_email: 'a@x',
        visitor_custom_email: 'b@x',
        visitor_custom_phone: '555',
        visitor_custom_info: 'ACME',
        visitor_notes: 'VIP',
      },
      { visitor_custom_name: 'Dana K.', visitor_custom_email: 'b@x', visitor_custom_phone: '555', visitor_custom_info: 'ACME', visitor_notes: 'VIP' },
    ],
    ['nothing at all', {}, emptyVisitorForm()],
  ])('from %s', (_name, fields, expected) => {
    expect(visitorFormFrom(fields)).toEqual(expected);
  });

  it('opening shows a record; without one nothing happens; closing forgets it', () => {
    const { app, open } = makeApp();
    app.openVisitorSidebar(null);
    expect(app.visitorSidebarOpen).toBe(false);
    app.openVisitorSidebar(open);
    expect(app.visitorSidebarOpen).toBe(true);
    expect(app.visitorSidebarConv).toBe(open);
    expect(app.visitorSidebarEdit.visitor_custom_name).toBe('Dana');
    app.closeVisitorSidebar();
    expect(app.visitorSidebarOpen).toBe(false);
    expect(app.visitorSidebarConv).toBe(null);
  });
});

describe('saveVisitorInfo', () => {
  it('saving an unchanged form stores the detected name as the custom one everywhere', async () => {
    const { app, api, other } = makeApp();
    app.openVisitorSidebar(app.selectedChat);
    await app.saveVisitorInfo();
    expect(api.calls).toEqual([
      { name: 'updateVisitor', args: [102, { ...emptyVisitorForm(), visitor_custom_name: 'Dana' }] },
    ]);
    expect(app.chats[1].visitor_custom_name).toBe('Dana');
    expect(app.chats[0]).toBe(other);
    expect(app.showToast).toHaveBeenCalledWith(EN['visitor.saved']);
  });

  it('a new name reaches the list entry, the open chat and the panel at once, as copies', async () => {
    const { app, open } = makeApp();
    app.openVisitorSidebar(open);
    app.visitorSidebarEdit.visitor_custom_name = 'Dana Kowalski';
    app.visitorSidebarEdit.visitor_notes = 'Prefers e-mail';
    await app.saveVisitorInfo();
    for (const record of [app.chats[1], app.selectedChat, app.visitorSidebarConv]) {
      expect(record).toMatchObject({ id: 102, visitor_custom_name: 'Dana Kowalski', visitor_notes: 'Prefers e-mail' });
    }
    expect(app.chats[1]).not.toBe(open);
    // The open chat was the list's record, so it still is; cached messages stay shared.
    expect(app.selectedChat).toBe(app.chats[1]);
    expect(app.visitorSidebarConv).toBe(app.chats[1]);
    expect(app.chats[1]._cachedMessages).toBe(open._cachedMessages);
    expect(open.visitor_custom_name).toBeUndefined();
  });

  it('a panel opened for another chat leaves the open chat alone', async () => {
    const { app, other } = makeApp();
    app.openVisitorSidebar(other);
    app.visitorSidebarEdit.visitor_custom_name = 'Benjamin';
    await app.saveVisitorInfo();
    expect(app.chats[0].visitor_custom_name).toBe('Benjamin');
    expect(app.selectedChat.visitor_custom_name).toBeUndefined();
    expect(app.visitorSidebarConv.visitor_custom_name).toBe('Benjamin');
  });

  it('merges what was sent, even when the form changes during the save', async () => {
    let answer;
    const { app, open } = makeApp({ script: { updateVisitor: () => new Promise((r) => { answer = r; }) } });
    app.openVisitorSidebar(open);
    app.visitorSidebarEdit.visitor_custom_name = 'Sent';
    const saving = app.saveVisitorInfo();
    expect(app.visitorSidebarSaving).toBe(true);
    app.visitorSidebarEdit.visitor_custom_name = 'Typed later';
    await app.saveVisitorInfo(); // ignored while a save runs
    answer({ success: true });
    await saving;
    expect(app.chats[1].visitor_custom_name).toBe('Sent');
    expect(app.visitorSidebarEdit.visitor_custom_name).toBe('Typed later');
    expect(app.visitorSidebarSaving).toBe(false);
  });

  it.each([
    ['refused with an error', { success: false, error: 'Invalid visitor_custom_email' }, 'Invalid visitor_custom_email'],
    ['refused without an error', { success: false }, EN['visitor.save_error']],
    ['failed', new Error('offline'), EN['visitor.save_error']],
  ])('%s: error toast, nothing merged, the form keeps its values', async (_name, reply, message) => {
    const { app, open } = makeApp({ script: { updateVisitor: reply } });
    app.openVisitorSidebar(open);
    app.visitorSidebarEdit.visitor_custom_name = 'New';
    await app.saveVisitorInfo();
    expect(app.showToast).toHaveBeenCalledWith(message, 'error');
    expect(app.chats[1]).toBe(open);
    expect(app.visitorSidebarEdit.visitor_custom_name).toBe('New');
    expect(app.visitorSidebarSaving).toBe(false);
  });

  it('does nothing without a conversation in the panel', async () => {
    const { app, api } = makeApp();
    await app.saveVisitorInfo();
    expect(api.calls).toEqual([]);
  });
});

describe('blockVisitor', () => {
  it('two clicks on the operator button block and then unblock', async () => {
    const { app, api, open } = makeApp();
    app.openVisitorSidebar(open);
    await app.blockVisitor(app.visitorSidebarConv, 'operator');
    expect(app.visitorSidebarConv).toMatchObject({ visitor_blocked_operator: true, visitor_blocked: true });
    expect(app.showToast).toHaveBeenLastCalledWith(EN['visitor.blocked_toast']);
    await app.blockVisitor(app.visitorSidebarConv, 'operator');
    expect(app.visitorSidebarConv).toMatchObject({ visitor_blocked_operator: false, visitor_blocked: false });
    expect(app.showToast).toHaveBeenLastCalledWith(EN['visitor.unblocked_toast']);
    expect(api.calls.map((c) => c.args)).toEqual([
      [102, 'operator', true],
      [102, 'operator', false],
    ]);
  });

  it('the blocked badge of the open chat follows both flags', async () => {
    const { app, open } = makeApp();
    app.openVisitorSidebar(open);
    await app.blockVisitor(app.visitorSidebarConv, 'ai');
    expect(app.selectedChat).toMatchObject({ visitor_blocked_ai: true, visitor_blocked: true });
    await app.blockVisitor(app.visitorSidebarConv, 'operator');
    await app.blockVisitor(app.visitorSidebarConv, 'ai');
    expect(app.selectedChat).toMatchObject({ visitor_blocked_ai: false, visitor_blocked_operator: true, visitor_blocked: true });
    await app.blockVisitor(app.visitorSidebarConv, 'operator');
    expect(app.selectedChat.visitor_blocked).toBe(false);
    expect(app.chats[1].visitor_blocked).toBe(false);
  });

  it.each([
    ['ai', 'visitor_blocked_ai'],
    ['operator', 'visitor_blocked_operator'],
    ['both', 'visitor_blocked_operator'],
  ])('type %s flips %s', async (type, flag) => {
    const { app, open } = makeApp();
    await app.blockVisitor(open, type);
    expect(app.chats[1][flag]).toBe(true);
  });

  it('a refusal changes nothing and shows nothing', async () => {
    const { app, open } = makeApp({ script: { blockVisitor: { success: false, error: 'forbidden' } } });
    app.openVisitorSidebar(open);
    await app.blockVisitor(open, 'ai');
    expect(app.showToast).not.toHaveBeenCalled();
    expect(app.chats[1]).toBe(open);
    expect(app.visitorSidebarConv).toBe(open);
  });

  it('a failed request shows the block error', async () => {
    const { app, open } = makeApp({ script: { blockVisitor: new Error('offline') } });
    await app.blockVisitor(open, 'ai');
    expect(app.showToast).toHaveBeenCalledWith(EN['visitor.block_error'], 'error');
    expect(app.chats[1]).toBe(open);
  });

  it('does nothing without a record', async () => {
    const { app, api } = makeApp();
    await app.blockVisitor(null, 'ai');
    expect(api.calls).toEqual([]);
  });
});

describe('translation settings', () => {
  it('an accepted switch takes the new value everywhere', async () => {
    const { app, open } = makeApp({ script: { toggleTranslation: { success: true } } });
    app.openVisitorSidebar(open);
    await app.toggleTranslation(102, false);
    for (const record of [app.chats[1], app.selectedChat, app.visitorSidebarConv]) {
      expect(record.translation_enabled).toBe(false);
    }
    expect(app.showToast).not.toHaveBeenCalled();
  });

  it('an accepted language takes the new value everywhere', async () => {
    const { app, open } = makeApp({ script: { setVisitorLang: { success: true } } });
    app.openVisitorSidebar(open);
    await app.setVisitorLang(102, 'de');
    expect(app.visitorSidebarConv.visitor_lang_override).toBe('de');
    expect(app.selectedChat.visitor_lang_override).toBe('de');
  });

  it.each([
    ['switch', 'with a text', (app) => app.toggleTranslation(102, false), 'translation_enabled', { success: false, error: 'Not allowed' }, 'Not allowed'],
    ['switch', 'with a message', (app) => app.toggleTranslation(102, false), 'translation_enabled', { success: false, message: 'Plan limit' }, 'Plan limit'],
    ['switch', 'without a text', (app) => app.toggleTranslation(102, false), 'translation_enabled', { success: false }, 'Could not change the translation'],
    ['switch', 'as a reply that is no record', (app) => app.toggleTranslation(102, false), 'translation_enabled', 'OK', 'Could not change the translation'],
    ['language', 'with a text', (app) => app.setVisitorLang(102, 'de'), 'visitor_lang_override', { success: false, error: 'Unknown language' }, 'Unknown language'],
    ['language', 'without a text', (app) => app.setVisitorLang(102, 'de'), 'visitor_lang_override', {}, 'Could not change the visitor language'],
  ])('a refused %s (%s) keeps the previous value and shows the service\'s text', async (_what, _case, act, field, reply, text) => {
    const { app, open } = makeApp({ script: { toggleTranslation: reply, setVisitorLang: reply } });
    app.openVisitorSidebar(open);
    await act(app);
    expect(app.chats[1]).toBe(open);
    expect(app.selectedChat).toBe(open);
    expect(open[field]).toBeUndefined();
    expect(app.visitorSidebarConv[field]).toBeUndefined();
    expect(app.showToast.mock.calls).toEqual([[text, 'error']]);
  });

  it.each([
    ['switch', (app) => app.toggleTranslation(102, false), 'translation_enabled'],
    ['language', (app) => app.setVisitorLang(102, 'fr'), 'visitor_lang_override'],
  ])('a failed %s request changes nothing and shows nothing', async (_name, act, field) => {
    const { app, open } = makeApp({ script: { toggleTranslation: new Error('x'), setVisitorLang: new Error('x') } });
    app.openVisitorSidebar(open);
    await act(app);
    expect(app.chats[1]).toBe(open);
    expect(open[field]).toBeUndefined();
    expect(app.showToast).not.toHaveBeenCalled();
  });

  it.each([null, undefined, ''])('without a conversation id (%s) nothing is sent', async (id) => {
    const { app, api } = makeApp();
    await app.toggleTranslation(id, true);
    await app.setVisitorLang(id, 'de');
    expect(api.calls).toEqual([]);
  });

  it('the switch and the choice show the stored value until the service has answered', async () => {
    let answer;
    const { app, api, open } = makeApp({ script: { toggleTranslation: () => new Promise((r) => { answer = r; }) } });
    app.openVisitorSidebar({ ...open, visitor_lang: 'de' });
    const box = { checked: false };
    const done = app.onVisitorTranslationChange({ target: box });
    expect(box.checked).toBe(true);
    expect(api.calls[0]).toEqual({ name: 'toggleTranslation', args: [102, false] });
    answer({ success: true });
    await done;
    expect(app.visitorSidebarConv.translation_enabled).toBe(false);

    const select = { value: '' };
    await app.onVisitorLangChange({ target: select });
    expect(select.value).toBe('de');
    expect(api.calls[1]).toEqual({ name: 'setVisitorLang', args: [102, ''] });
  });

  it.each([
    [{}, false, ''],
    [{ visitor_lang: 'de' }, true, 'de'],
    [{ visitor_lang: 'de', visitor_lang_override: 'fr' }, true, 'fr'],
    [{ visitor_lang_override: 'fr' }, true, 'fr'],
  ])('conversation %o: section shown %s, choice "%s"', (fields, shown, choice) => {
    const { app } = makeApp();
    expect(app.visitorHasTranslation(fields)).toBe(shown);
    expect(visitorLangChoice(fields)).toBe(choice);
  });

  it.each([
    [{}, true],
    [{ translation_enabled: true }, true],
    [{ translation_enabled: false }, false],
  ])('switch position for %o is %s', (fields, on) => {
    const { app } = makeApp();
    expect(app.visitorTranslationOn(fields)).toBe(on);
  });

  it('the automatic entry names the detected language', () => {
    const { app } = makeApp();
    expect(app.visitorAutoLangLabel({ visitor_lang: 'de' })).toBe(`${EN['translation.auto_detect']} (DE)`);
    expect(app.visitorAutoLangLabel({})).toBe(EN['translation.auto_detect']);
    expect(VISITOR_LANGUAGES.map((l) => l.code)).toEqual(['en', 'ru', 'uk', 'de', 'fr', 'es', 'pl', 'pt', 'it', 'nl', 'ja', 'zh', 'ko', 'tr']);
  });
});

describe('chat data rows', () => {
  it.each([
    ['https://shop.example/cart?step=2', true, '/cart?step=2'],
    ['http://shop.example', true, 'http://shop.example'],
    ['HTTPS://shop.example/', true, '/'],
    ['ftp://shop.example/file', false, 'ftp://shop.example/file'],
    ['javascript:alert(1)', false, 'javascript:alert(1)'],
  ])('page %s: link %s, text %s', (url, link, shown) => {
    expect(isWebAddress(url)).toBe(link);
    expect(pageLinkText(url)).toBe(shown);
  });

  it.each([
    [{ visitor_geo_country: 'de', visitor_geo_city: 'Berlin' }, 'DE, Berlin'],
    [{ visitor_geo_country: 'de' }, 'DE'],
  ])('location of %o is %s', (fields, expected) => {
    const { app } = makeApp();
    expect(app.visitorLocationText(fields)).toBe(expected);
  });
});

describe('visitor panel template', () => {
  const html = readFileSync(path.join(WEB_DIR, 'chat', 'templates', 'visitor-panel.html'), 'utf8');
  const doc = new DOMParser().parseFromString(`<div>${html}</div>`, 'text/html');
  const all = (selector) => [
    ...doc.querySelectorAll(selector),
    ...[...doc.querySelectorAll('template')].flatMap((tpl) => [...tpl.content.querySelectorAll(selector)]),
  ];
  const one = (selector) => all(selector)[0];

  it('closes from the backdrop and from the close button', () => {
    expect(doc.querySelector('[data-testid="visitor-panel-backdrop"]').getAttribute('@click')).toBe('closeVisitorSidebar()');
    expect(one('[data-action="close-visitor-panel"]').getAttribute('@click')).toBe('closeVisitorSidebar()');
  });

  it.each([
    ['block-operator', "blockVisitor(visitorSidebarConv, 'operator')"],
    ['block-ai', "blockVisitor(visitorSidebarConv, 'ai')"],
  ])('the %s button calls %s', (action, call) => {
    expect(one(`[data-action="${action}"]`).getAttribute('@click')).toBe(call);
  });

  it.each([
    ['custom-name', 'text', 'visitor_custom_name'],
    ['custom-email', 'email', 'visitor_custom_email'],
    ['custom-phone', 'tel', 'visitor_custom_phone'],
  ])('form field %s is a %s field bound to %s', (name, type, field) => {
    const input = one(`input[name="${name}"]`);
    expect(input.getAttribute('type')).toBe(type);
    expect(input.getAttribute('x-model')).toBe(`visitorSidebarEdit.${field}`);
  });

  it('has the two text areas, no validation, and a save button disabled while saving', () => {
    expect(one('textarea[name="custom-info"]').getAttribute('rows')).toBe('2');
    expect(one('textarea[name="notes"]').getAttribute('rows')).toBe('3');
    expect(one('form[data-form="visitor"]').hasAttribute('novalidate')).toBe(true);
    expect(one('[data-action="save-visitor"]').getAttribute(':disabled')).toBe('visitorSidebarSaving');
  });
});
