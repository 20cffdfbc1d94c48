// Accepting, transferring and closing chats: the requests, what each changes locally, the
// toasts of each outcome, and the transfer dialog's rows.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chatActionsPart, operatorInitial, operatorRoleKey } from '../../../web/chat/actions.js';
import { Deferred, EN, WEB_DIR, englishT, makeApp, scriptedApi } from './chat-fixture.js';

const PENDING = { id: 101, site_id: 1, mode: 'pending_operator', visitor_name: 'Dana' };
const ACTIVE = { id: 102, site_id: 3, mode: 'operator', visitor_name: 'Ben' };
const OPERATORS = [
  { id: 8, name: 'Olga', avatar_url: '/uploads/avatars/8.png', role: 'owner', online: true },
  { id: 9, name: '', avatar_url: null, role: 'operator', online: false },
];

let log;

// A root component whose loadChats replaces `chats` with `fresh` (when given).
function app(script = {}, { fresh = null, ...fields } = {}) {
  const api = scriptedApi(script);
  log = { warn: vi.fn(), error: vi.fn() };
  const a = makeApp(chatActionsPart({ log }), { api, chats: [PENDING, ACTIVE], ...fields });
  a.loadChats = vi.fn(async () => {
    a.order.push('loadChats');
    if (fresh) a.chats = fresh;
  });
  a.order = [];
  const toast = a.showToast;
  a.showToast = (message, type) => {
    a.order.push('toast');
    toast.call(a, message, type);
  };
  return { app: a, api };
}

function open(a, chat) {
  a.selectedId = chat.id;
  a.selectedChat = chat;
  a.messages = [{ id: 1, role: 'visitor', content: 'hi' }];
}

// The transfer dialog as openTransferModal leaves it, for `chat`.
function openDialog(a, chat) {
  a.showTransferModal = true;
  a.transferChatId = chat.id;
}

beforeEach(() => {
  globalThis.t = englishT;
});

afterEach(() => {
  delete globalThis.t;
});

describe('acceptChat', () => {
  it('accepts, switches to the active tab without storing it, reloads, then confirms', async () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    const { app: a, api } = app({ acceptChat: { success: true } });
    await a.acceptChat(101);
    expect(api.callsOf('acceptChat').map((c) => c.args)).toEqual([[101]]);
    expect(a.tab).toBe('active');
    expect(setItem).not.toHaveBeenCalled();
    expect(a.order).toEqual(['loadChats', 'toast']);
    expect(a.toasts).toEqual([{ message: 'Chat accepted', type: 'success' }]);
  });

  it('the open chat stays open and gets its fresh record', async () => {
    const taken = { ...PENDING, mode: 'operator' };
    const { app: a } = app({ acceptChat: { success: true } }, { fresh: [taken, ACTIVE] });
    open(a, PENDING);
    await a.acceptChat(101);
    expect(a.selectedId).toBe(101);
    expect(a.selectedChat).toBe(taken);
    expect(a.messages).toHaveLength(1);
  });

  it('accepting another chat leaves the open chat open and untouched', async () => {
    const { app: a } = app({ acceptChat: { success: true } }, { fresh: [{ ...PENDING, mode: 'operator' }, ACTIVE] });
    open(a, ACTIVE);
    await a.acceptChat(101);
    expect(a.tab).toBe('active');
    expect(a.selectedId).toBe(102);
    expect(a.selectedChat).toBe(ACTIVE);
  });

  it('keeps the old record when the reloaded list lacks the chat', async () => {
    const { app: a } = app({ acceptChat: { success: true } }, { fresh: [ACTIVE] });
    open(a, PENDING);
    await a.acceptChat(101);
    expect(a.selectedChat).toBe(PENDING);
  });

  it.each([
    ['with the service\'s text', { success: false, error: 'Chat already taken' }, 'Chat already taken'],
    ['without a text', { success: false }, 'Could not accept chat'],
  ])('a refusal shows an error toast %s and reloads the list', async (_case, reply, text) => {
    const { app: a } = app({ acceptChat: reply });
    await a.acceptChat(101);
    expect(a.toasts).toEqual([{ message: text, type: 'error' }]);
    expect(a.order).toEqual(['toast', 'loadChats']);
    expect(a.tab).toBe('pending');
  });

  it('a failed request shows the network error and a console line, nothing reloads', async () => {
    const err = new TypeError('Failed to fetch');
    const { app: a } = app({
      acceptChat: () => {
        throw err;
      },
    });
    await a.acceptChat(101);
    expect(a.toasts).toEqual([{ message: 'Network error', type: 'error' }]);
    expect(log.error).toHaveBeenCalledWith('acceptChat error:', err);
    expect(a.loadChats).not.toHaveBeenCalled();
  });

  it('a reload that throws after a success still confirms the accept', async () => {
    const { app: a } = app({ acceptChat: { success: true } });
    a.loadChats = vi.fn(async () => {
      throw new Error('no client');
    });
    await a.acceptChat(101);
    expect(a.toasts).toEqual([{ message: 'Chat accepted', type: 'success' }]);
  });
});

describe('transfer dialog', () => {
  it('opens empty and loading, then lists the operators of the chat\'s site', async () => {
    const reply = new Deferred();
    const { app: a, api } = app({ getOperators: reply });
    open(a, ACTIVE);
    a.transferOperators = [{ id: 1 }];
    a.transferring = true;
    const done = a.openTransferModal();
    expect(a.showTransferModal).toBe(true);
    expect(a.transferLoading).toBe(true);
    expect(a.transferOperators).toEqual([]);
    expect(a.transferring).toBe(false);
    reply.resolve({ success: true, operators: OPERATORS });
    await done;
    expect(api.callsOf('getOperators').map((c) => c.args)).toEqual([[3]]);
    expect(a.transferOperators).toEqual(OPERATORS);
    expect(a.transferLoading).toBe(false);
  });

  it('a chat record without a site asks for the current site', async () => {
    const { app: a, api } = app({ getOperators: { success: true, operators: [] } }, { siteId: 5 });
    open(a, { id: 7, mode: 'operator' });
    await a.openTransferModal();
    expect(api.callsOf('getOperators')[0].args).toEqual([5]);
  });

  it.each([
    ['a refusal', { success: false }],
    ['a reply without operators', { success: true }],
    ['a failed request', () => {
      throw new Error('down');
    }],
  ])('%s leaves the list empty', async (_case, answer) => {
    const { app: a } = app({ getOperators: answer });
    open(a, ACTIVE);
    await a.openTransferModal();
    expect(a.transferOperators).toEqual([]);
    expect(a.transferLoading).toBe(false);
    expect(a.showTransferModal).toBe(true);
    expect(a.toasts).toEqual([]);
  });

  it('does nothing unless a chat is open with a known record', async () => {
    const { app: a, api } = app();
    a.selectedId = 55;
    a.selectedChat = null;
    await a.openTransferModal();
    a.selectedId = null;
    a.selectedChat = ACTIVE;
    await a.openTransferModal();
    expect(a.showTransferModal).toBe(false);
    expect(api.calls).toEqual([]);
  });

  it('a list of an earlier opening does not replace the current one', async () => {
    const first = new Deferred();
    let n = 0;
    const { app: a } = app({ getOperators: () => (n++ === 0 ? first.promise : { success: true, operators: [OPERATORS[1]] }) });
    open(a, ACTIVE);
    const one = a.openTransferModal();
    a.closeTransferModal();
    await a.openTransferModal();
    first.resolve({ success: true, operators: OPERATORS });
    await one;
    expect(a.transferOperators).toEqual([OPERATORS[1]]);
  });

  it('rows: avatar letter ("?" without a name), picture address, role label and status colour', () => {
    const { app: a } = app();
    expect(OPERATORS.map((o) => a.transferInitial(o))).toEqual(['O', '?']);
    expect(a.transferInitial({ name: 'élise' })).toBe('É');
    expect(OPERATORS.map((o) => a.transferAvatarUrl(o))).toEqual(['http://svc.test/uploads/avatars/8.png', '']);
    expect(OPERATORS.map((o) => a.transferRoleLabel(o))).toEqual(['Owner', 'Operator']);
    expect(OPERATORS.map((o) => a.transferDotColor(o))).toEqual(['#22c55e', '#9ca3af']);
    expect(operatorInitial(null)).toBe('?');
    expect(operatorRoleKey({ role: 'admin' })).toBe('operators.role_operator');
    expect(EN[operatorRoleKey({ role: 'owner' })]).toBe('Owner');
  });
});

describe('doTransferChat', () => {
  it('hands the chat over, closes the dialog, clears the selection, reloads and confirms', async () => {
    const { app: a, api } = app({ transferChat: { success: true } });
    open(a, ACTIVE);
    openDialog(a, ACTIVE);
    await a.doTransferChat(OPERATORS[1]);
    expect(api.callsOf('transferChat').map((c) => c.args)).toEqual([[102, 9]]);
    expect([a.showTransferModal, a.transferChatId]).toEqual([false, null]);
    expect([a.selectedId, a.selectedChat, a.messages]).toEqual([null, null, []]);
    expect(a.order).toEqual(['loadChats', 'toast']);
    expect(a.toasts).toEqual([{ message: 'Chat transferred', type: 'success' }]);
    expect(a.transferring).toBe(false);
  });

  it.each([
    ['refused with a text', { success: false, error: 'Operator is offline' }, 'Operator is offline'],
    ['refused without a text', { success: false }, 'Transfer error'],
    ['not delivered', () => {
      throw new TypeError('Failed to fetch');
    }, 'Network error'],
  ])('%s: error toast, the dialog and the chat stay', async (_case, answer, text) => {
    const { app: a } = app({ transferChat: answer });
    open(a, ACTIVE);
    openDialog(a, ACTIVE);
    await a.doTransferChat(OPERATORS[0]);
    expect(a.toasts).toEqual([{ message: text, type: 'error' }]);
    expect([a.showTransferModal, a.transferChatId]).toEqual([true, 102]);
    expect(a.selectedId).toBe(102);
    expect(a.messages).toHaveLength(1);
    expect(a.loadChats).not.toHaveBeenCalled();
    expect(a.transferring).toBe(false);
  });

  it('acts on the chat the dialog was opened for, one transfer at a time, whatever is open now', async () => {
    const reply = new Deferred();
    const { app: a, api } = app({ transferChat: reply });
    open(a, ACTIVE);
    openDialog(a, ACTIVE);
    // The console opened another chat (a pushed event) while the dialog was up.
    open(a, PENDING);
    const done = a.doTransferChat(OPERATORS[0]);
    expect(a.transferring).toBe(true);
    await a.doTransferChat(OPERATORS[1]);
    reply.resolve({ success: true });
    await done;
    expect(api.callsOf('transferChat').map((c) => c.args)).toEqual([[102, 8]]);
    // The chat open now was not the one transferred: it stays open.
    expect(a.selectedId).toBe(101);
    expect(a.messages).toHaveLength(1);
  });

  it('does nothing without the dialog\'s chat', async () => {
    const { app: a, api } = app();
    open(a, ACTIVE);
    await a.doTransferChat(OPERATORS[0]);
    expect(api.calls).toEqual([]);
  });

  it('openTransferModal binds the dialog to the chat open at that moment', async () => {
    const { app: a } = app({ getOperators: { success: true, operators: OPERATORS } });
    open(a, ACTIVE);
    await a.openTransferModal();
    expect(a.transferChatId).toBe(102);
  });

  it.each([
    ['the chat stays open and listed', (a) => a, true],
    ['the selection is cleared (closed or transferred by an event)', (a) => {
      a.selectedId = null;
      a.selectedChat = null;
    }, false],
    ['another chat is opened', (a) => open(a, PENDING), false],
    ['the chat leaves the list', (a) => {
      a.chats = [PENDING];
    }, false],
  ])('checkTransferChat: %s', (_case, change, stays) => {
    const { app: a } = app();
    open(a, ACTIVE);
    openDialog(a, ACTIVE);
    change(a);
    a.checkTransferChat();
    expect(a.showTransferModal).toBe(stays);
  });
});

describe('closeChat', () => {
  it('closes, clears the selection, reloads and confirms', async () => {
    const { app: a, api } = app({ closeChat: { success: true } });
    open(a, ACTIVE);
    await a.closeChat(102);
    expect(api.callsOf('closeChat').map((c) => c.args)).toEqual([[102]]);
    expect([a.selectedId, a.selectedChat, a.messages]).toEqual([null, null, []]);
    expect(a.order).toEqual(['loadChats', 'toast']);
    expect(a.toasts).toEqual([{ message: 'Chat closed', type: 'success' }]);
  });

  it('a close answered after another chat was opened leaves that chat open', async () => {
    const reply = new Deferred();
    const { app: a } = app({ closeChat: reply });
    open(a, ACTIVE);
    const done = a.closeChat(102);
    open(a, PENDING);
    reply.resolve({ success: true });
    await done;
    expect(a.selectedId).toBe(101);
    expect(a.messages).toHaveLength(1);
  });

  it.each([
    ['a refusal with a text', { success: false, error: 'nope' }, 'nope'],
    ['a refusal without a text', { success: false }, 'Could not close chat'],
    ['a failed request', () => {
      throw new TypeError('Failed to fetch');
    }, 'Network error'],
  ])('%s leaves the chat, its pane and the composer untouched and says so', async (_case, answer, text) => {
    const { app: a } = app({ closeChat: answer }, { messageText: 'draft' });
    open(a, ACTIVE);
    const pane = a.messages;
    await a.closeChat(102);
    expect(a.selectedId).toBe(102);
    expect(a.selectedChat).toBe(ACTIVE);
    expect(a.messages).toBe(pane);
    expect(a.messageText).toBe('draft');
    expect(a.toasts).toEqual([{ message: text, type: 'error' }]);
    expect(a.loadChats).not.toHaveBeenCalled();
  });
});

describe('chat-actions template', () => {
  const html = readFileSync(path.join(WEB_DIR, 'chat', 'templates', 'chat-actions.html'), 'utf8');
  const doc = new DOMParser().parseFromString(`<div>${html}</div>`, 'text/html');

  it.each([
    ['accept-chat', "selectedChat && selectedChat.mode === 'pending_operator'", 'acceptChat(selectedChat.id)'],
    ['transfer-chat', "selectedChat && selectedChat.mode === 'operator'", 'openTransferModal()'],
    [
      'close-chat',
      "selectedChat && (selectedChat.mode === 'operator' || selectedChat.mode === 'pending_operator')",
      'closeChat(selectedChat.id)',
    ],
  ])('%s is shown for its modes and calls its operation', (action, shown, click) => {
    const button = doc.querySelector(`[data-action="${action}"]`);
    expect(button.getAttribute('x-show')).toBe(shown);
    expect(button.getAttribute('@click')).toBe(click);
  });

  it('the dialog closes on its backdrop and on Cancel; rows are off while a transfer runs', () => {
    expect(doc.querySelector('[data-testid="transfer-dialog"]').getAttribute('@click.self')).toBe('closeTransferModal()');
    expect(doc.querySelector('[data-action="cancel-transfer"]').getAttribute('@click')).toBe('closeTransferModal()');
    const row = doc.querySelector('template').content.querySelector('[data-action="transfer-to"]');
    expect(row.getAttribute(':disabled')).toBe('transferring');
    expect(row.getAttribute('@click')).toBe('doTransferChat(operator)');
  });
});
