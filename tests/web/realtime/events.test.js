// The reactions to pushed events, on a root component joined from the events part and a
// stand-in of the other parts (chat list and selection, pane, unread counter, role flags,
// online visitors, notices, shell helpers) whose operations are spies. Time is fake: the
// de-duplication windows and the delayed clearing of a closed chat are stepped through.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import { resolveUrl, siteColor } from '../../../web/core/format.js';
import {
  EVENT_TYPES,
  FRAME_MS,
  VISITOR_DECLINED_TOAST,
  entryAge,
  eventsPart,
  sameUserId,
} from '../../../web/realtime/events.js';

const EN = JSON.parse(
  readFileSync(path.resolve(__dirname, '..', '..', '..', 'web', 'public', 'lang', 'en.json'), 'utf8'),
);
const t = (key) => (Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key);

const API_URL = 'http://svc.test';
const OWN_ID = 7;
const START = new Date('2025-03-01T10:00:00.000Z');
const SITES = [
  { id: 1, domain: 'shop.example', primary_color: '#ff5500' },
  { id: 3, domain: 'bikes.example', primary_color: '#00aa88' },
];

const chat = (id, fields = {}) => ({ id, site_id: 1, _siteId: 1, mode: 'operator', visitor_name: `V${id}`, ...fields });
const iso = (msAgo = 0) => new Date(Date.now() - msAgo).toISOString();

/**
 * The other parts of the root component as far as the reactions use them. `loadChats`
 * and `selectChat` record the order of calls; `selectChat` behaves like the chat part
 * (selection, cleared preview, lowered counter, fresh pane).
 */
function otherParts(initial = {}) {
  const order = [];
  return {
    order,
    part: {
      page: 'dashboard',
      apiUrl: API_URL,
      sites: SITES,
      profileData: { id: OWN_ID, name: 'Olga' },
      chats: [],
      tab: 'pending',
      selectedId: null,
      selectedChat: null,
      messages: [],
      _typingText: '',
      _unreadCount: 0,
      siteFlags: { 1: { isOwner: false, includeOwner: true }, 3: { isOwner: true, includeOwner: false } },
      onlineVisitors: [],
      showProactiveModal: false,
      proactiveVisitor: null,
      adminNotification: null,
      loadChats: vi.fn(async () => {
        order.push('loadChats');
      }),
      selectChat: vi.fn(async function selectChat(id) {
        order.push(`selectChat:${id}`);
        this.selectedId = id;
        this.selectedChat = this.chats.find((c) => c.id === id) || null;
        this.messages = [];
        this._typingText = '';
        this._unreadCount = Math.max(0, this._unreadCount - 1);
      }),
      scrollToBottom: vi.fn(),
      $nextTick: vi.fn((fn) => fn()),
      _bumpUnread: vi.fn(function bump() {
        this._unreadCount += 1;
      }),
      _isObserverOwner: vi.fn(function observer(id) {
        const c = this.chats.find((x) => x.id === id);
        const flags = c && this.siteFlags[c._siteId];
        return Boolean(flags) && flags.isOwner === true && flags.includeOwner === false;
      }),
      loadOnlineVisitors: vi.fn(async () => {}),
      showToast: vi.fn(),
      siteColor(siteId) {
        return siteColor(siteId, this.sites);
      },
      resolveUrl(p) {
        return resolveUrl(p, this.apiUrl);
      },
      ...initial,
    },
  };
}

function makeApp(initial = {}, { withSignals = true } = {}) {
  const soundPlayer = { playMessage: vi.fn(), playTransfer: vi.fn(), playVisitorOnline: vi.fn() };
  const popupManager = { show: vi.fn(async () => {}) };
  const log = { warn: vi.fn(), log() {}, error() {} };
  const { part, order } = otherParts(initial);
  // A frame is FRAME_MS of fake time.
  const schedule = (fn) => setTimeout(fn, FRAME_MS);
  const env = withSignals ? { soundPlayer, popupManager, t, log, schedule } : { t, log, schedule };
  const app = compose(part, eventsPart(env));
  return { app, soundPlayer, popupManager, order, log };
}

// Lets the reactions' not-awaited calls (reloads, pop-ups) run.
async function settle() {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}

async function push(app, payload) {
  await app._handleEvent(payload);
  await settle();
}

function signalsOf({ soundPlayer, popupManager }) {
  return {
    message: soundPlayer.playMessage.mock.calls.length,
    transfer: soundPlayer.playTransfer.mock.calls.length,
    visitorOnline: soundPlayer.playVisitorOnline.mock.calls.length,
    popups: popupManager.show.mock.calls.map(([type, request]) => ({ type, ...request })),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('helpers', () => {
  it.each([
    [7, 7, true],
    [7, '7', true],
    ['7', 7, true],
    [7, 8, false],
    [null, null, false],
    [undefined, 7, false],
    ['', 7, false],
    [7, null, false],
  ])('sameUserId(%j, %j) is %s', (a, b, same) => {
    expect(sameUserId(a, b)).toBe(same);
  });

  it('ages entries by their service time; an unreadable time has no age', () => {
    const now = START.getTime();
    expect(entryAge({ created_at: '2025-03-01T09:59:58.500Z' }, now)).toBe(1500);
    expect(entryAge({ created_at: '2025-03-01T11:59:59+02:00' }, now)).toBe(1000);
    expect(entryAge({ created_at: 'yesterday' }, now)).toBeNull();
    expect(entryAge({}, now)).toBeNull();
  });

  it('lists the seventeen kinds of pushed events', () => {
    expect(EVENT_TYPES).toHaveLength(17);
    expect(new Set(EVENT_TYPES).size).toBe(17);
  });
});

describe('payloads that are ignored', () => {
  it.each([
    ['no payload', undefined],
    ['null', null],
    ['a text', 'visitor_message'],
    ['a list', [{ type: 'visitor_message' }]],
    ['no type', { conversation_id: 5, message: 'hi' }],
    ['a type that is no text', { type: 1, conversation_id: 5 }],
    ['an unknown type', { type: 'visitor_sneezed', conversation_id: 5 }],
    ['an inherited name', { type: 'constructor', conversation_id: 5 }],
    ['a prototype name', { type: '__proto__', conversation_id: 5 }],
  ])('%s changes nothing', async (_label, payload) => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5, messages: [] });
    const before = JSON.stringify({ ...ctx.app, loadChats: 0 });
    await push(ctx.app, payload);
    expect(JSON.stringify({ ...ctx.app, loadChats: 0 })).toBe(before);
    expect(ctx.app.loadChats).not.toHaveBeenCalled();
    expect(ctx.app._bumpUnread).not.toHaveBeenCalled();
    expect(signalsOf(ctx)).toEqual({ message: 0, transfer: 0, visitorOnline: 0, popups: [] });
  });
});

describe('visitor_message', () => {
  const message = (fields = {}) => ({
    type: 'visitor_message',
    conversation_id: 5,
    message: 'Hello there',
    visitor_name: 'Dana',
    ...fields,
  });

  it('for the open chat: appends the entry, clears the preview, sounds and asks for a pop-up, no unread count', async () => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5, _typingText: 'Hel' });
    await push(
      ctx.app,
      message({ content_translated: 'Hallo', source_lang: 'en', target_lang: 'de', routed_to: null }),
    );
    expect(ctx.app.messages).toEqual([
      {
        role: 'visitor',
        content: 'Hello there',
        content_translated: 'Hallo',
        source_lang: 'en',
        target_lang: 'de',
        created_at: '2025-03-01T10:00:00.000Z',
      },
    ]);
    expect(ctx.app.messages[0]).not.toHaveProperty('id');
    expect(ctx.app._typingText).toBe('');
    expect(ctx.app.scrollToBottom).toHaveBeenCalledTimes(1);
    expect(ctx.app._bumpUnread).not.toHaveBeenCalled();
    expect(signalsOf(ctx)).toEqual({
      message: 1,
      transfer: 0,
      visitorOnline: 0,
      popups: [{ type: 'visitor_message', name: 'Dana', text: 'Hello there', convId: 5, color: '#ff5500' }],
    });
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(1);
  });

  it('translation fields that the event lacks are null', async () => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5 });
    await push(ctx.app, message());
    expect(ctx.app.messages[0]).toMatchObject({ content_translated: null, source_lang: null, target_lang: null });
  });

  // Rows: routing and role of the signed-in operator -> counter, sound and pop-up.
  it.each([
    ['routed to nobody', { routed_to: undefined }, [], true],
    ['routed to the empty text', { routed_to: '' }, [], true],
    ['routed to the own id', { routed_to: 7 }, [], true],
    ['routed to the own id as text', { routed_to: '7' }, [], true],
    ['routed to another operator', { routed_to: 9 }, [], false],
    ["another operator's proactive contact", { proactive_operator_id: 9 }, [], false],
    ['own proactive contact', { proactive_operator_id: '7' }, [], true],
    ['a chat of a site the owner only observes', { conversation_id: 30 }, [chat(30, { _siteId: 3, site_id: 3 })], false],
  ])('for a chat that is not open, %s: counted; signals %s', async (_label, fields, chats, signals) => {
    const ctx = makeApp({ chats: [chat(5), ...chats], selectedId: 1 });
    await push(ctx.app, message(fields));
    expect(ctx.app._bumpUnread).toHaveBeenCalledTimes(1);
    expect(ctx.app._unreadCount).toBe(1);
    expect(ctx.app.messages).toEqual([]);
    expect(ctx.soundPlayer.playMessage).toHaveBeenCalledTimes(signals ? 1 : 0);
    expect(ctx.popupManager.show).toHaveBeenCalledTimes(signals ? 1 : 0);
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(1);
  });

  it('a chat of an observed site that is not listed yet still sounds and asks for a pop-up (default colour)', async () => {
    const ctx = makeApp({ chats: [], selectedId: null });
    await push(ctx.app, message({ conversation_id: 31, visitor_name: '', message: undefined }));
    expect(ctx.app._unreadCount).toBe(1);
    expect(signalsOf(ctx).popups).toEqual([
      { type: 'visitor_message', name: 'Visitor', text: '', convId: 31, color: '#6366f1' },
    ]);
    expect(ctx.soundPlayer.playMessage).toHaveBeenCalledTimes(1);
  });

  it('a conversation id sent as text ("5") is the same chat as 5; malformed ids are ignored', async () => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5 });
    await push(ctx.app, message({ conversation_id: '5' }));
    expect(ctx.app.messages.map((m) => m.content)).toEqual(['Hello there']);
    expect(ctx.app._unreadCount).toBe(0);
    for (const bad of [null, undefined, '', 'five', '5a', 5.5, -5, 0, {}, [5]]) {
      await push(ctx.app, message({ conversation_id: bad, message: `bad ${String(bad)}` }));
    }
    expect(ctx.app.messages).toHaveLength(1);
    expect(ctx.app._unreadCount).toBe(0);
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(1);
    expect(ctx.soundPlayer.playMessage).toHaveBeenCalledTimes(1);
  });

  it('a pushed message that names its id is kept with it and never appended twice', async () => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5, messages: [{ id: 40, role: 'visitor', content: 'Earlier' }] });
    await push(ctx.app, message({ message_id: '41' }));
    vi.advanceTimersByTime(5000);
    await push(ctx.app, message({ message_id: 41 }));
    await push(ctx.app, message({ message_id: 40, message: 'Earlier' }));
    expect(ctx.app.messages.map((m) => [m.id, m.content])).toEqual([
      [40, 'Earlier'],
      [41, 'Hello there'],
    ]);
  });

  it("a message for another chat shows as that chat's preview in the list at once", async () => {
    const listed = chat(6);
    const ctx = makeApp({ chats: [chat(5), listed], selectedId: 5 });
    await push(ctx.app, message({ conversation_id: 6, message: 'Older words' }));
    await push(ctx.app, message({ conversation_id: 6, message: 'Newest words' }));
    // Written once a frame, for the whole burst.
    vi.advanceTimersByTime(FRAME_MS);
    expect(listed.last_message).toBe('Newest words');
  });

  // Rows: the pushes (text, id, ms after the previous one) -> the texts the pane shows.
  it.each([
    [
      'the same words three times 1 s apart, each with its own id, then twice 0.2 s apart',
      [['ok', 1, 0], ['ok', 2, 1000], ['ok', 3, 1000], ['thanks', 4, 1000], ['thanks', 5, 200]],
      ['ok', 'ok', 'ok', 'thanks', 'thanks'],
    ],
    ['the same id pushed twice, seconds apart: once', [['ok', 7, 0], ['ok', 7, 5000]], ['ok']],
    ['without ids: the same text within 3 s once, 4 s later again', [['ok', null, 0], ['ok', null, 2999], ['ok', null, 1001]], ['ok', 'ok']],
  ])('%s', async (_label, pushes, shown) => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5 });
    for (const [text, id, after] of pushes) {
      vi.advanceTimersByTime(after);
      await push(ctx.app, message({ message: text, ...(id === null ? {} : { message_id: id }) }));
    }
    expect(ctx.app.messages.map((m) => m.content)).toEqual(shown);
    // Every push still sounds: the pop-up manager has its own de-duplication.
    expect(ctx.soundPlayer.playMessage).toHaveBeenCalledTimes(pushes.length);
  });

  it('a push without id: a message loaded a moment earlier with the service time counts as the echo; an operator text does not', async () => {
    const ctx = makeApp({
      chats: [chat(5)],
      selectedId: 5,
      messages: [
        { id: 1, role: 'operator', content: 'Hello there', created_at: iso(100) },
        { id: 2, role: 'visitor', content: 'Hello there', created_at: iso(2500) },
      ],
    });
    await push(ctx.app, message());
    expect(ctx.app.messages).toHaveLength(2);
    await push(ctx.app, message({ message: 'Other' }));
    expect(ctx.app.messages).toHaveLength(3);
  });

  it("the answer to the operator's own proactive message switches to Active and opens the chat after the reload", async () => {
    let release;
    const ctx = makeApp({ chats: [chat(5, { mode: 'proactive_pending' }), chat(6)], selectedId: 6, tab: 'pending' });
    ctx.app.loadChats.mockImplementation(function reload() {
      ctx.order.push('loadChats');
      // The service's list no longer shows the chat as waiting.
      this.chats = [chat(5, { mode: 'operator' }), chat(6)];
      return new Promise((resolve) => {
        release = resolve;
      });
    });
    const handled = ctx.app._handleEvent(message({ proactive_operator_id: 7 }));
    await settle();
    expect(ctx.app.selectChat).not.toHaveBeenCalled();
    expect(ctx.app.tab).toBe('pending');
    release();
    await handled;
    expect(ctx.order).toEqual(['loadChats', 'selectChat:5']);
    expect(ctx.app.tab).toBe('active');
    expect(ctx.app.selectedId).toBe(5);
    // Raised for the message, lowered by the selection.
    expect(ctx.app._unreadCount).toBe(0);
  });

  it("a waiting proactive contact of another operator is neither opened nor announced", async () => {
    const ctx = makeApp({ chats: [chat(5, { mode: 'proactive_pending' })], selectedId: null });
    await push(ctx.app, message({ proactive_operator_id: '9' }));
    expect(ctx.app.selectChat).not.toHaveBeenCalled();
    expect(ctx.app.tab).toBe('pending');
    expect(signalsOf(ctx)).toMatchObject({ message: 0, popups: [] });
  });

  it('without a sound player and a pop-up manager the message is still counted and the list reloaded', async () => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: null }, { withSignals: false });
    await push(ctx.app, message());
    expect(ctx.app._unreadCount).toBe(1);
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(1);
  });

  it('failing signals and a failing reload are swallowed', async () => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: null });
    ctx.soundPlayer.playMessage.mockImplementation(() => {
      throw new Error('no audio');
    });
    ctx.popupManager.show.mockRejectedValue(new Error('no windows'));
    ctx.app.loadChats.mockRejectedValue(new Error('offline'));
    await expect(ctx.app._handleEvent(message())).resolves.toBeUndefined();
    await settle();
    expect(ctx.app._unreadCount).toBe(1);
    expect(ctx.log.warn).toHaveBeenCalled();
  });
});

describe('transfer_request', () => {
  const request = (fields = {}) => ({ type: 'transfer_request', conversation_id: 5, visitor_name: 'Dana', ...fields });

  it.each([
    ['routed to nobody', {}, true],
    ['routed to the own id as text', { routed_to: '7' }, true],
    ['routed to another operator', { routed_to: 9 }, false],
  ])('%s: counted and announced %s', async (_label, fields, counted) => {
    const ctx = makeApp({ chats: [chat(5, { mode: 'pending_operator' })] });
    await push(ctx.app, request(fields));
    expect(ctx.app._unreadCount).toBe(counted ? 1 : 0);
    expect(signalsOf(ctx)).toEqual({
      message: 0,
      transfer: counted ? 1 : 0,
      visitorOnline: 0,
      popups: counted
        ? [{ type: 'transfer_request', name: 'Dana', text: 'New chat waiting!', convId: 5, color: '#ff5500' }]
        : [],
    });
    expect(ctx.app._recentTransfers).toEqual({ 'tr:5': START.getTime() });
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(1);
  });

  it('the first chat request creates the map', () => {
    const { app } = makeApp();
    expect(app._recentTransfers).toBeNull();
  });

  it('a repeat within 10 s only reloads; after 11 s it counts, sounds and asks again', async () => {
    const ctx = makeApp({ chats: [chat(5, { mode: 'pending_operator' })] });
    await push(ctx.app, request());
    vi.advanceTimersByTime(9999);
    await push(ctx.app, request());
    expect(ctx.app._unreadCount).toBe(1);
    expect(ctx.soundPlayer.playTransfer).toHaveBeenCalledTimes(1);
    expect(ctx.popupManager.show).toHaveBeenCalledTimes(1);
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(1001);
    await push(ctx.app, request());
    expect(ctx.app._unreadCount).toBe(2);
    expect(ctx.soundPlayer.playTransfer).toHaveBeenCalledTimes(2);
    expect(ctx.popupManager.show).toHaveBeenCalledTimes(2);
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(3);
  });

  it('a repeat inside the window does not renew the stored time', async () => {
    const ctx = makeApp();
    await push(ctx.app, request());
    vi.advanceTimersByTime(9000);
    await push(ctx.app, request());
    expect(ctx.app._recentTransfers['tr:5']).toBe(START.getTime());
    vi.advanceTimersByTime(1500); // 10.5 s after the counted one
    await push(ctx.app, request());
    expect(ctx.app._unreadCount).toBe(2);
  });

  it('requests of different conversations are counted apart', async () => {
    const ctx = makeApp();
    await push(ctx.app, request());
    await push(ctx.app, request({ conversation_id: 6 }));
    expect(ctx.app._unreadCount).toBe(2);
    expect(Object.keys(ctx.app._recentTransfers)).toEqual(['tr:5', 'tr:6']);
  });

  it("an observing owner's chat request is counted without sound or pop-up", async () => {
    const ctx = makeApp({ chats: [chat(30, { _siteId: 3, site_id: 3, mode: 'pending_operator' })] });
    await push(ctx.app, request({ conversation_id: 30 }));
    expect(ctx.app._unreadCount).toBe(1);
    expect(signalsOf(ctx)).toMatchObject({ transfer: 0, popups: [] });
  });

  it('a request without a visitor name is announced for "Visitor"', async () => {
    const ctx = makeApp();
    await push(ctx.app, request({ visitor_name: null }));
    expect(signalsOf(ctx).popups[0]).toMatchObject({ name: 'Visitor', color: '#6366f1' });
  });
});

describe('chat_transferred', () => {
  const transferred = (fields = {}) => ({ type: 'chat_transferred', conversation_id: 5, visitor_name: 'Dana', ...fields });

  it('to the signed-in operator: sound, pop-up without colour, reload, then Active tab and selection', async () => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 6, tab: 'pending', _unreadCount: 2 });
    await push(ctx.app, transferred({ to_operator_id: '7', from_operator_id: 9 }));
    expect(ctx.soundPlayer.playTransfer).toHaveBeenCalledTimes(1);
    expect(ctx.popupManager.show).toHaveBeenCalledWith('transfer_request', {
      name: 'Dana',
      text: 'New chat waiting!',
      convId: 5,
    });
    expect(ctx.order).toEqual(['loadChats', 'selectChat:5']);
    expect(ctx.app.tab).toBe('active');
    expect(ctx.app.selectedId).toBe(5);
    expect(ctx.app._bumpUnread).not.toHaveBeenCalled();
    expect(ctx.app._unreadCount).toBe(1);
  });

  it.each([
    ['away from the signed-in operator', { from_operator_id: '7', to_operator_id: 9 }, 1, true, false],
    ['the open chat, to another operator', { from_operator_id: 8, to_operator_id: 9 }, 5, true, true],
    ['between two other operators', { from_operator_id: 8, to_operator_id: 9 }, 1, false, false],
  ])('%s', async (_label, fields, selectedId, removed, cleared) => {
    const ctx = makeApp({
      chats: [chat(1), chat(5)],
      selectedId,
      selectedChat: { id: selectedId },
      messages: [{ role: 'visitor', content: 'x' }],
    });
    await push(ctx.app, transferred(fields));
    expect(ctx.app.chats.map((c) => c.id)).toEqual(removed ? [1] : [1, 5]);
    expect(ctx.app.selectedId).toBe(cleared ? null : selectedId);
    expect(ctx.app.selectedChat).toEqual(cleared ? null : { id: selectedId });
    expect(ctx.app.messages).toHaveLength(cleared ? 0 : 1);
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(1);
    expect(ctx.app.selectChat).not.toHaveBeenCalled();
    expect(signalsOf(ctx)).toMatchObject({ transfer: 0, popups: [] });
  });
});

describe('operator_reply', () => {
  const reply = (fields = {}) => ({
    type: 'operator_reply',
    conversation_id: 5,
    content: 'We are on it',
    operator_id: 9,
    operator_name: 'Pat',
    ...fields,
  });

  it("another operator's reply in the open chat is appended with defaults and an absolute picture", async () => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5 });
    await push(ctx.app, reply({ operator_avatar_url: '/uploads/avatars/pat.png' }));
    expect(ctx.app.messages).toEqual([
      {
        role: 'operator',
        content: 'We are on it',
        msg_type: 'text',
        image_url: null,
        content_translated: null,
        source_lang: null,
        target_lang: null,
        operator_name: 'Pat',
        operator_avatar_url: 'http://svc.test/uploads/avatars/pat.png',
        source: 'web',
        created_at: '2025-03-01T10:00:00.000Z',
      },
    ]);
    expect(ctx.app.scrollToBottom).toHaveBeenCalledTimes(1);
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(1);
    expect(ctx.app._bumpUnread).not.toHaveBeenCalled();
    expect(signalsOf(ctx)).toEqual({ message: 0, transfer: 0, visitorOnline: 0, popups: [] });
  });

  it('a reply without name or picture gets empty texts', async () => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5 });
    await push(ctx.app, reply({ operator_name: undefined, content: undefined, operator_id: undefined }));
    expect(ctx.app.messages[0]).toMatchObject({ content: '', operator_name: '', operator_avatar_url: '' });
  });

  it.each([
    ['from the console by the signed-in operator', { operator_id: '7' }, false],
    ['from the console, source "web", by the signed-in operator', { operator_id: 7, source: 'web' }, false],
    ['from Telegram by the signed-in operator', { operator_id: 7, source: 'telegram' }, true],
    ['by another operator', { operator_id: 8 }, true],
    ['without an operator id', { operator_id: null }, true],
  ])('a reply %s is appended: %s', async (_label, fields, appended) => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5 });
    await push(ctx.app, reply(fields));
    expect(ctx.app.messages).toHaveLength(appended ? 1 : 0);
    if (appended && fields.source === 'telegram') expect(ctx.app.messages[0].source).toBe('telegram');
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(1);
  });

  it('an image that the pane already shows is not appended again, however old; another one is', async () => {
    const ctx = makeApp({
      chats: [chat(5)],
      selectedId: 5,
      messages: [
        {
          id: 3,
          role: 'operator',
          msg_type: 'image',
          image_url: 'http://svc.test/uploads/chat/a.png',
          created_at: '2024-01-01T00:00:00Z',
        },
      ],
    });
    await push(ctx.app, reply({ msg_type: 'image', image_url: 'http://svc.test/uploads/chat/a.png', content: '' }));
    expect(ctx.app.messages).toHaveLength(1);
    await push(ctx.app, reply({ msg_type: 'image', image_url: 'http://svc.test/uploads/chat/b.png', content: '' }));
    expect(ctx.app.messages).toHaveLength(2);
    expect(ctx.app.messages[1]).toMatchObject({ msg_type: 'image', image_url: 'http://svc.test/uploads/chat/b.png' });
  });

  it.each([
    ['with ids: every distinct reply is shown, the same id once', [[1, 0], [2, 200], [3, 1000], [3, 4000]], 3],
    ['without ids: the same text within 3 s once, later again', [[null, 0], [null, 2000], [null, 1000]], 2],
  ])('the same text pushed repeatedly, %s', async (_label, pushes, shown) => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5 });
    for (const [id, after] of pushes) {
      vi.advanceTimersByTime(after);
      await push(ctx.app, reply(id === null ? {} : { message_id: id }));
    }
    expect(ctx.app.messages.map((m) => m.content)).toEqual(Array(shown).fill('We are on it'));
  });

  it.each([
    ['a script address', 'javascript:alert(1)', null],
    ['an SVG data address', 'data:image/svg+xml;base64,PHN2Zz4=', null],
    ['a file address', 'file:///etc/passwd', null],
    ['a PNG data address', 'data:image/png;base64,iVBORw0KGgo=', 'data:image/png;base64,iVBORw0KGgo='],
    ['an https address', 'https://cdn.example/p.png', 'https://cdn.example/p.png'],
  ])('a pushed picture with %s keeps only an address the page may load', async (_label, url, kept) => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5 });
    await push(ctx.app, reply({ msg_type: 'image', image_url: url, content: '', message_id: 11 }));
    expect(ctx.app.messages).toHaveLength(1);
    expect(ctx.app.messages[0].image_url).toBe(kept);
  });

  it('a reply for a chat that is not open only reloads the list', async () => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 6 });
    await push(ctx.app, reply());
    expect(ctx.app.messages).toEqual([]);
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(1);
  });
});

describe('chat_closed', () => {
  const closed = (fields = {}) => ({ type: 'chat_closed', conversation_id: 5, operator_name: 'Pat', ...fields });

  it('the open chat: line and toast, removed from the list at once, selection cleared after 2 s', async () => {
    const ctx = makeApp({ chats: [chat(5), chat(6)], selectedId: 5, selectedChat: chat(5), messages: [] });
    await push(ctx.app, closed());
    expect(ctx.app.messages).toEqual([
      { role: 'system', content: 'Pat closed the chat', created_at: '2025-03-01T10:00:00.000Z' },
    ]);
    expect(ctx.app.showToast).toHaveBeenCalledWith('Pat closed the chat', 'success');
    expect(ctx.app.chats.map((c) => c.id)).toEqual([6]);
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1999);
    expect(ctx.app.selectedId).toBe(5);
    vi.advanceTimersByTime(1);
    expect(ctx.app.selectedId).toBeNull();
    expect(ctx.app.selectedChat).toBeNull();
    expect(ctx.app.messages).toEqual([]);
  });

  it('a repeat within 10 s adds no second line but shows the toast again', async () => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5 });
    await push(ctx.app, closed());
    vi.advanceTimersByTime(500);
    await push(ctx.app, closed());
    expect(ctx.app.messages.filter((m) => m.role === 'system')).toHaveLength(1);
    expect(ctx.app.showToast).toHaveBeenCalledTimes(2);
  });

  it('without operator_name: no line, no toast, but the chat leaves and the selection clears after 2 s', async () => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5 });
    await push(ctx.app, closed({ operator_name: undefined }));
    expect(ctx.app.messages).toEqual([]);
    expect(ctx.app.showToast).not.toHaveBeenCalled();
    expect(ctx.app.chats).toEqual([]);
    vi.advanceTimersByTime(2000);
    expect(ctx.app.selectedId).toBeNull();
  });

  it('another chat opened within the 2 s stays open', async () => {
    const ctx = makeApp({ chats: [chat(5), chat(6)], selectedId: 5 });
    await push(ctx.app, closed());
    vi.advanceTimersByTime(1000);
    await ctx.app.selectChat(6);
    ctx.app.messages.push({ id: 1, role: 'visitor', content: 'still here' });
    vi.advanceTimersByTime(5000);
    expect(ctx.app.selectedId).toBe(6);
    expect(ctx.app.messages).toHaveLength(1);
  });

  it('a chat that is not open leaves the list; the selection and pane stay', async () => {
    const ctx = makeApp({ chats: [chat(5), chat(6)], selectedId: 6, messages: [{ role: 'visitor', content: 'a' }] });
    await push(ctx.app, closed());
    vi.advanceTimersByTime(3000);
    expect(ctx.app.chats.map((c) => c.id)).toEqual([6]);
    expect(ctx.app.selectedId).toBe(6);
    expect(ctx.app.messages).toHaveLength(1);
    expect(ctx.app.showToast).not.toHaveBeenCalled();
  });
});

describe('chat_accepted', () => {
  it.each([
    ['the open chat is selected again', 5, true],
    ['another chat only reloads the list', 6, false],
  ])('%s', async (_label, selectedId, reselected) => {
    const ctx = makeApp({ chats: [chat(5), chat(6)], selectedId, _unreadCount: 1 });
    await push(ctx.app, { type: 'chat_accepted', conversation_id: 5 });
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(1);
    expect(ctx.app.selectChat.mock.calls).toEqual(reselected ? [[5]] : []);
    expect(ctx.app._unreadCount).toBe(reselected ? 0 : 1);
  });
});

describe('lines for the open chat', () => {
  // Rows: event, its system line text, whether it reloads the list.
  it.each([
    ['visitor_left', {}, 'Visitor left the site', true],
    ['visitor_returned', {}, 'Visitor returned to the site', true],
    ['routing_update', { message: 'Chat passed to Pat' }, 'Chat passed to Pat', true],
    ['system_message', { content: 'The visitor rated the chat' }, 'The visitor rated the chat', false],
  ])('%s adds one line within 10 s, another after; reloads: %s', async (type, fields, text, reloads) => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5 });
    const event = { type, conversation_id: 5, ...fields };
    await push(ctx.app, event);
    vi.advanceTimersByTime(9999);
    await push(ctx.app, event);
    // Visitor presence lines are the console's own: marked, so no load takes them for the service's.
    const own = type === 'visitor_left' || type === 'visitor_returned' ? { _consoleOnly: true } : {};
    expect(ctx.app.messages).toEqual([{ role: 'system', content: text, created_at: '2025-03-01T10:00:00.000Z', ...own }]);
    vi.advanceTimersByTime(1);
    await push(ctx.app, event);
    expect(ctx.app.messages).toHaveLength(2);
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(reloads ? 3 : 0);
    expect(signalsOf(ctx)).toEqual({ message: 0, transfer: 0, visitorOnline: 0, popups: [] });
  });

  it.each([
    ['visitor_left', {}, true],
    ['visitor_returned', {}, true],
    ['routing_update', { message: 'x' }, true],
    ['system_message', { content: 'x' }, false],
    ['page_changed', { title: 'Prices' }, true],
  ])('%s for another chat adds nothing', async (type, fields, reloads) => {
    const ctx = makeApp({ chats: [chat(5), chat(6)], selectedId: 6 });
    await push(ctx.app, { type, conversation_id: 5, ...fields });
    expect(ctx.app.messages).toEqual([]);
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(reloads ? 1 : 0);
  });

  it.each([
    ['routing_update', { message: '' }, 1],
    ['routing_update', {}, 1],
    ['system_message', { content: '' }, 0],
    ['system_message', {}, 0],
  ])('%s with empty text %j adds no line', async (type, fields, reloads) => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5 });
    await push(ctx.app, { type, conversation_id: 5, ...fields });
    expect(ctx.app.messages).toEqual([]);
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(reloads);
  });

  it('the repeated-line rule reads the pane: a system line loaded from the service counts', () => {
    const { app } = makeApp({
      messages: [
        { id: 1, role: 'system', content: 'Visitor left the site', created_at: iso(9000) },
        { id: 2, role: 'page_view', content: 'Prices', created_at: iso(11000) },
        { id: 3, role: 'visitor', content: 'Same', created_at: iso(0) },
      ],
    });
    expect(app._isDupSystem('Visitor left the site')).toBe(true);
    expect(app._isDupSystem('Visitor left the site', 'page_view')).toBe(false);
    expect(app._isDupSystem('Prices', 'page_view')).toBe(false);
    expect(app._isDupSystem('Same')).toBe(false);
    expect(app._isDupSystem('Same', 'visitor')).toBe(true);
    expect(app._isDupSystem('visitor left the site')).toBe(false);
  });

  it('page_changed: a row labelled with the title, else the address; the same label within 10 s once', async () => {
    const ctx = makeApp({ chats: [chat(5)], selectedId: 5 });
    const moved = { type: 'page_changed', conversation_id: 5, title: 'Prices', url: 'https://shop.example/prices' };
    await push(ctx.app, moved);
    await push(ctx.app, moved);
    await push(ctx.app, { type: 'page_changed', conversation_id: 5, title: '', url: 'https://shop.example/faq' });
    await push(ctx.app, { type: 'page_changed', conversation_id: 5, title: 'No address' });
    expect(ctx.app.messages).toEqual([
      { role: 'page_view', content: 'Prices', url: 'https://shop.example/prices', created_at: '2025-03-01T10:00:00.000Z' },
      {
        role: 'page_view',
        content: 'https://shop.example/faq',
        url: 'https://shop.example/faq',
        created_at: '2025-03-01T10:00:00.000Z',
      },
      { role: 'page_view', content: 'No address', url: '', created_at: '2025-03-01T10:00:00.000Z' },
    ]);
    expect(ctx.app.loadChats).toHaveBeenCalledTimes(4);
  });
});

describe('visitor_typing', () => {
  it.each([
    ['a text for the open chat shows it', 5, 5, { text: 'Where is my ord' }, 'Where is my ord'],
    ['an empty text hides the preview', 5, 5, { text: '' }, ''],
    ['a missing text hides the preview', 5, 5, {}, ''],
    ['another chat is ignored', 5, 6, { text: 'x' }, 'before'],
    ['without an open chat it is ignored', null, 5, { text: 'x' }, 'before'],
  ])('%s', async (_label, selectedId, conversationId, fields, expected) => {
    const ctx = makeApp({ chats: [chat(5)], selectedId, _typingText: 'before' });
    await push(ctx.app, { type: 'visitor_typing', conversation_id: conversationId, ...fields });
    expect(ctx.app._typingText).toBe(expected);
    expect(ctx.app.loadChats).not.toHaveBeenCalled();
  });
});

describe('online visitors', () => {
  const listed = () => [
    { session_id: 's-1', page: 'https://a.example/', title: 'Home', known: true, name: 'Ann', site_id: 1 },
    { session_id: 's-2', page: 'https://a.example/x', title: 'X', known: false },
  ];

  it('visitor_online of a new visitor: appended, sound, list reloaded', async () => {
    const ctx = makeApp({ onlineVisitors: listed() });
    vi.advanceTimersByTime(1234);
    await push(ctx.app, { type: 'visitor_online', session_id: 's-3', page: 'https://a.example/new', lang: 'de' });
    expect(ctx.app.onlineVisitors[2]).toEqual({
      session_id: 's-3',
      page: 'https://a.example/new',
      title: '',
      referrer: '',
      lang: 'de',
      connected_at: START.getTime() + 1234,
      known: false,
    });
    expect(ctx.soundPlayer.playVisitorOnline).toHaveBeenCalledTimes(1);
    expect(ctx.app.loadOnlineVisitors).toHaveBeenCalledTimes(1);
  });

  it('visitor_online of a known visitor changes only page and title, where given; no sound', async () => {
    const ctx = makeApp({ onlineVisitors: listed() });
    await push(ctx.app, {
      type: 'visitor_online',
      session_id: 's-1',
      page: 'https://a.example/cart',
      title: '',
      referrer: 'https://search.example/',
      lang: 'fr',
    });
    expect(ctx.app.onlineVisitors[0]).toEqual({ ...listed()[0], page: 'https://a.example/cart' });
    expect(ctx.app.onlineVisitors).toHaveLength(2);
    expect(ctx.soundPlayer.playVisitorOnline).not.toHaveBeenCalled();
    expect(ctx.app.loadOnlineVisitors).not.toHaveBeenCalled();
  });

  it('visitor_offline removes every entry of that session', async () => {
    const ctx = makeApp({ onlineVisitors: [...listed(), { session_id: 's-1', page: 'dup' }] });
    await push(ctx.app, { type: 'visitor_offline', session_id: 's-1' });
    expect(ctx.app.onlineVisitors.map((v) => v.session_id)).toEqual(['s-2']);
    await push(ctx.app, { type: 'visitor_offline', session_id: 'unknown' });
    expect(ctx.app.onlineVisitors).toHaveLength(1);
  });

  it.each([
    ['page and title', { page: 'https://a.example/p', title: 'P' }, { page: 'https://a.example/p', title: 'P' }],
    ['only a page', { page: 'https://a.example/p', title: '' }, { page: 'https://a.example/p', title: 'Home' }],
    ['nothing', {}, { page: 'https://a.example/', title: 'Home' }],
  ])('visitor_page_update with %s', async (_label, fields, expected) => {
    const ctx = makeApp({ onlineVisitors: listed() });
    await push(ctx.app, { type: 'visitor_page_update', session_id: 's-1', ...fields });
    expect(ctx.app.onlineVisitors[0]).toMatchObject(expected);
    expect(ctx.soundPlayer.playVisitorOnline).not.toHaveBeenCalled();
    expect(ctx.app.loadOnlineVisitors).not.toHaveBeenCalled();
  });

  it('visitor_page_update of an unknown session changes nothing', async () => {
    const ctx = makeApp({ onlineVisitors: listed() });
    await push(ctx.app, { type: 'visitor_page_update', session_id: 's-9', page: 'https://a.example/p' });
    expect(ctx.app.onlineVisitors).toEqual(listed());
  });

  it('proactive_declined marks the visitor and closes the dialog addressed to them with the error toast', async () => {
    const visitors = listed();
    const ctx = makeApp({ onlineVisitors: visitors, showProactiveModal: true, proactiveVisitor: visitors[1] });
    await push(ctx.app, { type: 'proactive_declined', session_id: 's-2' });
    expect(ctx.app.onlineVisitors[1].proactive_declined).toBe(true);
    expect(ctx.app.onlineVisitors[0].proactive_declined).toBeUndefined();
    expect(ctx.app.showProactiveModal).toBe(false);
    expect(ctx.app.showToast).toHaveBeenCalledWith(VISITOR_DECLINED_TOAST, 'error');
    expect(VISITOR_DECLINED_TOAST).toBe('Visitor declined');
  });

  it("proactive_declined closes the dialog through the visitors' own closing operation when there is one", async () => {
    const visitors = listed();
    const closeProactiveModal = vi.fn(function close() {
      this.showProactiveModal = false;
      this.showProactiveCanned = false;
    });
    const ctx = makeApp({
      onlineVisitors: visitors,
      showProactiveModal: true,
      showProactiveCanned: true,
      proactiveVisitor: visitors[1],
      closeProactiveModal,
    });
    await push(ctx.app, { type: 'proactive_declined', session_id: 's-2' });
    expect(closeProactiveModal).toHaveBeenCalledTimes(1);
    expect(ctx.app.showProactiveModal).toBe(false);
    expect(ctx.app.showProactiveCanned).toBe(false);
    expect(ctx.app.showToast).toHaveBeenCalledWith('Visitor declined', 'error');
  });

  it.each([
    ['for another visitor', true, 's-1'],
    ['while the dialog is closed', false, 's-2'],
  ])('proactive_declined %s leaves the dialog as it is', async (_label, shown, addressed) => {
    const visitors = listed();
    const ctx = makeApp({
      onlineVisitors: visitors,
      showProactiveModal: shown,
      proactiveVisitor: visitors.find((v) => v.session_id === addressed),
    });
    await push(ctx.app, { type: 'proactive_declined', session_id: 's-2' });
    expect(ctx.app.onlineVisitors[1].proactive_declined).toBe(true);
    expect(ctx.app.showProactiveModal).toBe(shown);
    expect(ctx.app.showToast).not.toHaveBeenCalled();
  });
});

describe('admin_notification', () => {
  const shown = { id: 1, title: 'Old', message: 'shown before' };

  it.each([
    ['without platforms', {}, { id: 4, title: 'Maintenance', message: 'Tonight' }],
    ['for all', { platforms: ['all'] }, { id: 4, title: 'Maintenance', message: 'Tonight' }],
    ['for this client', { platforms: ['web', 'plimo'] }, { id: 4, title: 'Maintenance', message: 'Tonight' }],
    ['with null platforms', { platforms: null }, { id: 4, title: 'Maintenance', message: 'Tonight' }],
    ['without message', { message: undefined }, { id: 4, title: 'Maintenance', message: '' }],
    ['for the web only', { platforms: ['web'] }, shown],
    ['for nobody', { platforms: [] }, shown],
    ['with platforms that are no list', { platforms: 'all' }, shown],
    ['without title', { title: undefined }, shown],
    ['with an empty title', { title: '' }, shown],
    ['without id', { id: undefined }, shown],
  ])('%s', async (_label, fields, expected) => {
    const ctx = makeApp({ adminNotification: shown });
    await push(ctx.app, { type: 'admin_notification', id: 4, title: 'Maintenance', message: 'Tonight', ...fields });
    expect(ctx.app.adminNotification).toEqual(expected);
    expect(ctx.app.loadChats).not.toHaveBeenCalled();
  });
});
