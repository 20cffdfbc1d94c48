// The composer: per-chat drafts, messages and notes shown at once and put back into their
// chat's draft when they fail, pictures uploaded and sent, the canned-reply picker and its
// cache, keys and clipboard.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import Alpine from 'alpinejs';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  IMAGE_ACCEPT,
  MAX_PICTURE_BYTES,
  composerPart,
  draftWithFailedText,
  fillCanned,
  filterCanned,
  operatorNameFromEmail,
  pastedImage,
} from '../../../web/chat/composer.js';
import { Deferred, EN, WEB_DIR, englishT, makeApp, scriptedApi, settle } from './chat-fixture.js';

const NOW = '2025-03-04T10:20:30.000Z';
const CHAT_A = { id: 101, site_id: 1, mode: 'operator', visitor_name: 'Dana' };
const CHAT_B = { id: 102, site_id: 2, mode: 'operator', visitor_name: 'Ben' };

const CANNED = [
  { id: 1, title: 'Greeting', shortcut: 'hi', content: 'Hello {visitor_name}!', is_shared: true },
  { id: 2, title: 'Delivery', shortcut: 'ship', content: 'We ship in 2 days', is_shared: 'f' },
  { id: 3, title: 'Bye', shortcut: '', content: 'Thanks from {site_name}', is_shared: true },
];

let focused;

function app(script = {}, fields = {}) {
  const api = scriptedApi(script);
  const made = makeApp(
    composerPart({ now: () => NOW, findInput: () => ({ focus: () => (focused += 1) }) }),
    { api, chats: [CHAT_A, CHAT_B], ...fields },
  );
  return { app: made, api };
}

function openChat(a, chat = CHAT_A) {
  a.selectedId = chat.id;
  a.selectedChat = chat;
  a.messages = [];
}

const imageFile = (name = 'pic.png') => new File(['x'], name, { type: 'image/png' });

beforeEach(() => {
  focused = 0;
  globalThis.t = englishT;
});

afterEach(() => {
  delete globalThis.t;
});

describe('sending a message', () => {
  it('shows the local entry at once, sends the trimmed text to the open chat and keeps the entry', async () => {
    const reply = new Deferred();
    const { app: a, api } = app({ sendMessage: reply });
    openChat(a);
    a.messageText = '  Hello there  ';
    const done = a.sendMessage();

    expect(a.sending).toBe(true);
    expect(a.messageText).toBe('');
    expect(a.messages).toEqual([
      {
        role: 'operator',
        content: 'Hello there',
        operator_name: 'Olga',
        operator_avatar_url: 'http://svc.test/uploads/avatars/olga.png',
        created_at: NOW,
      },
    ]);
    expect(api.callsOf('sendMessage').map((c) => c.args)).toEqual([[101, 'Hello there']]);

    reply.resolve({ success: true, data: { id: 9 } });
    await done;
    await settle();
    expect(a.sending).toBe(false);
    expect(a.messages).toHaveLength(1);
    expect(a.messages[0]).not.toHaveProperty('content_translated');
    expect(a.scrolls).toBe(1);
    expect(focused).toBe(1);
    expect(a.toasts).toEqual([]);
  });

  it('without a profile the entry carries empty operator fields', async () => {
    const { app: a } = app({}, { profileData: null });
    openChat(a);
    a.messageText = 'Hi';
    await a.sendMessage();
    expect(a.messages[0]).toMatchObject({ operator_name: '', operator_avatar_url: '' });
  });

  it.each([
    ['refused by the service', { success: false, error: 'Chat closed' }],
    ['a reply without success', {}],
    ['a request that fails', () => {
      throw new TypeError('Failed to fetch');
    }],
    ['a reply that is not JSON', () => {
      throw new SyntaxError('Unexpected token <');
    }],
  ])('%s: the entry leaves the pane, the text goes back into the field, a toast says so', async (_case, answer) => {
    const { app: a } = app({ sendMessage: answer });
    openChat(a);
    a.messageText = 'Kept words';
    await a.sendMessage();
    expect(a.messages).toEqual([]);
    expect(a.messageText).toBe('Kept words');
    expect(a.inputMode).toBe('message');
    expect(a.sending).toBe(false);
    expect(a.toasts).toEqual([{ message: 'Message not sent', type: 'error' }]);
  });

  it('a sent message takes the id the service gave it', async () => {
    const { app: a } = app({ sendMessage: { success: true, message_id: 77, data: { id: 77 } } });
    openChat(a);
    a.messageText = 'Named';
    await a.sendMessage();
    expect(a.messages.map((m) => [m.id, m.content])).toEqual([[77, 'Named']]);
  });

  // A send whose reply was lost; the service's list of the chat at the next re-sync.
  const lost = () => {
    throw new TypeError('Failed to fetch');
  };
  const stored = (...entries) => ({ success: true, messages: entries.map(([id, content, role = 'operator']) => ({ id, role, content })) });

  it.each([
    {
      name: 'the service holds it: the draft it restored is withdrawn',
      listed: stored([1, 'hi', 'visitor'], [5, 'ok']),
      typed: null,
      draft: '',
      unsettled: 0,
    },
    {
      name: 'the service holds it, but the operator changed the draft since: the draft stays',
      listed: stored([1, 'hi', 'visitor'], [5, 'ok']),
      typed: 'ok, and more',
      draft: 'ok, and more',
      unsettled: 0,
    },
    {
      name: 'the service has only an older message with that text: the draft stays',
      listed: stored([1, 'hi', 'visitor']),
      before: [{ id: 1, role: 'visitor', content: 'hi' }],
      typed: null,
      draft: 'ok',
      unsettled: 0,
    },
    {
      name: 'the list cannot be read: it waits for the next re-sync',
      listed: () => {
        throw new TypeError('Failed to fetch');
      },
      typed: null,
      draft: 'ok',
      unsettled: 1,
    },
  ])('a send without reply, $name', async ({ listed, typed, draft, unsettled, before = [{ id: 1, role: 'visitor', content: 'hi' }] }) => {
    const { app: a } = app({ sendMessage: lost, getMessages: listed });
    openChat(a);
    a.messages.push(...before);
    let resyncs = 0;
    a._resyncSoon = () => {
      resyncs += 1;
    };
    a.messageText = 'ok';
    await a.sendMessage();
    // As any failure: the text back, a toast; and a re-sync asked for at once.
    expect(a.messageText).toBe('ok');
    expect(a.toasts).toEqual([{ message: 'Message not sent', type: 'error' }]);
    expect(resyncs).toBe(1);
    if (typed !== null) a.messageText = typed;
    await a._settleSends();
    expect(a.messageText).toBe(draft);
    expect(a._unsettledSends).toHaveLength(unsettled);
  });

  it('a refused send is not settled by a re-sync: its text stays in the draft', async () => {
    const { app: a, api } = app({ sendMessage: { success: false, error: 'Chat closed' }, getMessages: stored([5, 'ok']) });
    openChat(a);
    a.messageText = 'ok';
    await a.sendMessage();
    await a._settleSends();
    expect(a.messageText).toBe('ok');
    expect(api.callsOf('getMessages')).toEqual([]);
  });

  it("a lost send is settled in its chat's draft while another chat is open", async () => {
    const { app: a } = app({ sendMessage: lost, getMessages: stored([5, 'ok']) });
    openChat(a);
    a.messageText = 'ok';
    await a.sendMessage();
    a.selectChat(CHAT_B.id);
    a.messageText = 'for Ben';
    await a._settleSends();
    expect(a.messageText).toBe('for Ben');
    a.selectChat(CHAT_A.id);
    expect(a.messageText).toBe('');
  });

  it('a message confirmed by the reply to another send is never taken for a lost one', async () => {
    const first = new Deferred();
    let call = 0;
    const { app: a } = app({
      sendMessage: () => {
        call += 1;
        return call === 1 ? first.promise : { success: true, message_id: 5 };
      },
      getMessages: stored([1, 'hi', 'visitor'], [5, 'ok']),
    });
    openChat(a);
    a.messages.push({ id: 1, role: 'visitor', content: 'hi' });
    a.messageText = 'ok';
    const lostSend = a.sendMessage();
    a.messageText = 'ok';
    await a.sendMessage();
    first.reject(new TypeError('Failed to fetch'));
    await lostSend;
    expect(a.messageText).toBe('ok');
    await a._settleSends();
    expect(a.messageText).toBe('ok');
    expect(a._unsettledSends).toEqual([]);
  });

  it('a refused message vanishes even behind a visitor message pushed meanwhile; that one stays', async () => {
    const reply = new Deferred();
    const { app: a } = app({ sendMessage: reply });
    openChat(a);
    a.messages.push({ id: 1, role: 'visitor', content: 'before' });
    a.messageText = 'mine';
    const done = a.sendMessage();
    a.messages.push({ id: 2, role: 'visitor', content: 'pushed after' });
    reply.resolve({ success: false });
    await done;
    expect(a.messages.map((m) => m.content)).toEqual(['before', 'pushed after']);
    expect(a.messageText).toBe('mine');
  });

  it('takes out only its own entry when two equal texts are sent', async () => {
    const first = new Deferred();
    let n = 0;
    const { app: a } = app({ sendMessage: () => (n++ === 0 ? first.promise : { success: true }) });
    openChat(a);
    a.messageText = 'same';
    const one = a.sendMessage();
    a.messageText = 'same';
    await a.sendMessage();
    first.resolve({ success: false });
    await one;
    expect(a.messages).toHaveLength(1);
    expect(a.messages[0].content).toBe('same');
    expect(a.messageText).toBe('same');
  });

  it('copies the translation the visitor received into the entry', async () => {
    const { app: a } = app({
      sendMessage: { success: true, data: { content_translated: 'Hallo', source_lang: 'en', target_lang: 'de' } },
    });
    openChat(a);
    a.messageText = 'Hello';
    await a.sendMessage();
    expect(a.messages[0]).toMatchObject({ content: 'Hello', content_translated: 'Hallo', source_lang: 'en', target_lang: 'de' });
  });

  it('keeps its conversation when another chat is opened during the send', async () => {
    const reply = new Deferred();
    const { app: a, api } = app({ sendMessage: reply });
    openChat(a, CHAT_A);
    a.messageText = 'for Dana';
    const done = a.sendMessage();
    const danaPane = a.messages;
    a.selectChat(CHAT_B.id);
    a.messages.push({ id: 5, role: 'visitor', content: 'Ben here' });
    reply.resolve({ success: false });
    await done;
    expect(api.callsOf('sendMessage')[0].args[0]).toBe(101);
    // Ben's pane and field are untouched; Dana's list (kept for search) lost the refused
    // entry, and its text waits in Dana's draft.
    expect(a.messages.map((m) => m.content)).toEqual(['Ben here']);
    expect(danaPane).toEqual([]);
    expect(a.messageText).toBe('');
    a.selectChat(CHAT_A.id);
    expect([a.messageText, a.inputMode]).toEqual(['for Dana', 'message']);
  });

  it.each([
    ['blank text', '   ', 101],
    ['no open chat', 'Hello', null],
  ])('does nothing with %s', async (_case, text, selected) => {
    const { app: a, api } = app();
    a.selectedId = selected;
    a.messageText = text;
    await a.sendMessage();
    await a.saveNote();
    expect(api.calls).toEqual([]);
    expect(a.messages).toEqual([]);
    expect(a.messageText).toBe(text);
  });
});

describe('drafts per chat', () => {
  it('each chat keeps its text and mode; selecting a chat brings its own back', () => {
    const { app: a } = app();
    a.selectChat(CHAT_A.id);
    a.inputMode = 'note';
    a.messageText = 'INTERNAL: check the refund';
    a.selectChat(CHAT_B.id);
    expect([a.messageText, a.inputMode]).toEqual(['', 'message']);
    a.messageText = 'Hello Ben';
    a.selectChat(CHAT_A.id);
    expect([a.messageText, a.inputMode]).toEqual(['INTERNAL: check the refund', 'note']);
    a.selectChat(CHAT_B.id);
    expect([a.messageText, a.inputMode]).toEqual(['Hello Ben', 'message']);
  });

  it('re-selecting the open chat (a pushed event, a pop-up) changes neither text nor mode', () => {
    const { app: a } = app();
    a.selectChat(CHAT_A.id);
    a.inputMode = 'note';
    a.messageText = 'INTERNAL: do not send';
    a.selectChat(CHAT_A.id);
    a.selectChat(String(CHAT_A.id));
    expect([a.messageText, a.inputMode]).toEqual(['INTERNAL: do not send', 'note']);
  });

  it('a chat opened by the console takes the field away from the chat the text was typed for', async () => {
    const { app: a, api } = app();
    a.selectChat(CHAT_A.id);
    a.messageText = 'for Dana only';
    a.selectChat(CHAT_B.id);
    await a.sendMessage();
    expect(api.calls).toEqual([]);
    a.selectChat(CHAT_A.id);
    await a.sendMessage();
    expect(api.callsOf('sendMessage').map((c) => c.args)).toEqual([[101, 'for Dana only']]);
  });

  it('text left in the field when the selection moved without selectChat goes to its own chat', async () => {
    const { app: a, api } = app();
    a.selectChat(CHAT_A.id);
    a.messageText = 'for Dana';
    a.selectedId = CHAT_B.id;
    await a.sendMessage();
    expect(api.calls).toEqual([]);
    expect(a.messageText).toBe('');
    a.selectChat(CHAT_A.id);
    expect(a.messageText).toBe('for Dana');
  });

  it('a cleared selection keeps the draft for when the chat is opened again', () => {
    const { app: a } = app();
    a.selectChat(CHAT_A.id);
    a.inputMode = 'note';
    a.messageText = 'half a note';
    a.selectedId = null;
    a.selectChat(CHAT_B.id);
    a.selectChat(CHAT_A.id);
    expect([a.messageText, a.inputMode]).toEqual(['half a note', 'note']);
  });

  it('a failed send goes back into its chat\'s stored draft, in front of what waits there', async () => {
    const reply = new Deferred();
    const { app: a } = app({ sendMessage: reply });
    a.selectChat(CHAT_A.id);
    a.messageText = 'first';
    const done = a.sendMessage();
    a.selectChat(CHAT_B.id);
    reply.resolve({ success: false });
    await done;
    expect(a.messageText).toBe('');
    a.selectChat(CHAT_A.id);
    expect([a.messageText, a.inputMode]).toEqual(['first', 'message']);
  });

  it.each([
    ['a blank draft takes the text and its mode', { text: ' ', mode: 'message' }, 'note', { text: 'x', mode: 'note' }],
    ['no draft takes the text and its mode', undefined, 'message', { text: 'x', mode: 'message' }],
    ['the same mode joins both texts', { text: 'later', mode: 'note' }, 'note', { text: 'x later', mode: 'note' }],
    ['text of the other mode cannot take it', { text: 'later', mode: 'message' }, 'note', null],
  ])('draftWithFailedText: %s', (_case, draft, mode, expected) => {
    expect(draftWithFailedText(draft, 'x', mode)).toEqual(expected);
  });
});

describe('saving a note', () => {
  it('shows a note entry and posts it to the note endpoint', async () => {
    const { app: a, api } = app({ addNote: { success: true } });
    openChat(a);
    a.inputMode = 'note';
    a.messageText = ' call back tomorrow ';
    await a.saveNote();
    expect(api.callsOf('addNote').map((c) => c.args)).toEqual([[101, 'call back tomorrow']]);
    expect(api.callsOf('sendMessage')).toEqual([]);
    expect(a.messages).toEqual([{ role: 'note', content: 'call back tomorrow', created_at: NOW }]);
  });

  it('a refused note goes back into the field in note mode, with a toast', async () => {
    const { app: a } = app({ addNote: { success: false, error: 'no' } });
    openChat(a);
    a.inputMode = 'note';
    a.messageText = 'INTERNAL: refund';
    await a.saveNote();
    expect(a.messages).toEqual([]);
    expect([a.messageText, a.inputMode]).toEqual(['INTERNAL: refund', 'note']);
    expect(a.toasts).toEqual([{ message: 'Note not saved', type: 'error' }]);
  });

  it('a note refused after the operator switched the field to message mode stays in the pane, marked', async () => {
    const reply = new Deferred();
    const { app: a } = app({ addNote: reply });
    openChat(a);
    a.inputMode = 'note';
    a.messageText = 'INTERNAL: refund';
    const done = a.saveNote();
    a.inputMode = 'message';
    a.messageText = 'Hello visitor';
    reply.resolve({ success: false });
    await done;
    // The note never joins the message text: it stays visible as not sent.
    expect([a.messageText, a.inputMode]).toEqual(['Hello visitor', 'message']);
    expect(a.messages).toEqual([{ role: 'note', content: 'INTERNAL: refund', created_at: NOW, _failed: true }]);
    expect(a.toasts).toEqual([{ message: 'Note not saved', type: 'error' }]);
  });

  it('even a translated reply adds no translation to a note', async () => {
    const { app: a } = app({ addNote: { success: true, data: { content_translated: 'x' } } });
    openChat(a);
    a.messageText = 'note';
    await a.saveNote();
    expect(a.messages[0]).not.toHaveProperty('content_translated');
  });
});

describe('pictures', () => {
  it('uploads to the chat\'s site, shows the picture and sends it as a message', async () => {
    const { app: a, api } = app({
      uploadOperatorImage: { success: true, url: 'http://svc.test/uploads/chat/2-ab.png' },
      sendMessageWithImage: { success: true },
    });
    openChat(a, CHAT_B);
    const file = imageFile();
    await a.uploadAndSendImage(file);
    expect(api.callsOf('uploadOperatorImage').map((c) => c.args)).toEqual([[2, file]]);
    expect(api.callsOf('sendMessageWithImage').map((c) => c.args)).toEqual([[102, 'http://svc.test/uploads/chat/2-ab.png']]);
    expect(a.messages).toEqual([
      {
        role: 'operator',
        content: '',
        msg_type: 'image',
        image_url: 'http://svc.test/uploads/chat/2-ab.png',
        operator_name: 'Olga',
        operator_avatar_url: 'http://svc.test/uploads/avatars/olga.png',
        created_at: NOW,
      },
    ]);
    expect(a.sending).toBe(false);
  });

  it('a chat record without site uploads to the current site', async () => {
    const { app: a, api } = app({ uploadOperatorImage: { success: true, url: 'http://x/p.png' } }, { siteId: 7 });
    a.selectedId = 55;
    a.selectedChat = null;
    await a.uploadAndSendImage(imageFile());
    expect(api.callsOf('uploadOperatorImage')[0].args[0]).toBe(7);
  });

  it.each([
    ['with the service\'s text', { success: false, error: 'Max 5 MB' }, 'Max 5 MB'],
    ['without a text', { success: false }, 'Upload failed'],
  ])('a refused upload shows an error toast %s and appends nothing', async (_case, reply, text) => {
    const { app: a, api } = app({ uploadOperatorImage: reply });
    openChat(a);
    await a.uploadAndSendImage(imageFile());
    expect(a.toasts).toEqual([{ message: text, type: 'error' }]);
    expect(a.messages).toEqual([]);
    expect(api.callsOf('sendMessageWithImage')).toEqual([]);
    expect(a.sending).toBe(false);
  });

  it.each([
    ['refused', { success: false }],
    ['not delivered', () => {
      throw new TypeError('Failed to fetch');
    }],
  ])('a picture message %s takes the picture out again, with a toast', async (_case, answer) => {
    const { app: a } = app({ uploadOperatorImage: { success: true, url: 'http://x/p.png' }, sendMessageWithImage: answer });
    openChat(a);
    await a.uploadAndSendImage(imageFile());
    expect(a.messages).toEqual([]);
    expect(a.toasts).toEqual([{ message: 'Picture not sent', type: 'error' }]);
    expect(a.sending).toBe(false);
  });

  it('an upload that fails to arrive appends nothing and says the picture was not sent', async () => {
    const { app: a } = app({
      uploadOperatorImage: () => {
        throw new TypeError('Failed to fetch');
      },
    });
    openChat(a);
    await a.uploadAndSendImage(imageFile());
    expect(a.messages).toEqual([]);
    expect(a.toasts).toEqual([{ message: 'Picture not sent', type: 'error' }]);
    expect(a.sending).toBe(false);
  });

  it.each([
    ['an SVG picture', 'image/svg+xml'],
    ['a BMP picture', 'image/bmp'],
    ['a file without a type', ''],
  ])('%s is refused before any upload', async (_case, type) => {
    const { app: a, api } = app();
    openChat(a);
    await a.uploadAndSendImage(new File(['<svg/>'], 'x', { type }));
    expect(api.calls).toEqual([]);
    expect(a.toasts).toEqual([{ message: 'Only JPEG, PNG, WebP and GIF pictures can be sent', type: 'error' }]);
    expect(a.sending).toBe(false);
  });

  it('a picture picked before switching chats goes to the chat where it was picked, not into the other pane', async () => {
    const upload = new Deferred();
    const { app: a, api } = app({ uploadOperatorImage: upload, sendMessageWithImage: { success: true } });
    openChat(a, CHAT_A);
    const done = a.uploadAndSendImage(imageFile());
    a.selectChat(CHAT_B.id);
    upload.resolve({ success: true, url: 'http://x/p.png' });
    await done;
    expect(api.callsOf('uploadOperatorImage')[0].args[0]).toBe(1);
    expect(api.callsOf('sendMessageWithImage')[0].args[0]).toBe(101);
    expect(a.messages).toEqual([]);
  });

  it('does nothing without a file or without an open chat', async () => {
    const { app: a, api } = app();
    openChat(a);
    await a.uploadAndSendImage(null);
    a.selectedId = null;
    await a.uploadAndSendImage(imageFile());
    expect(api.calls).toEqual([]);
    expect(a.sending).toBe(false);
  });

  it("one sending flag covers every kind of send in its chat; another chat's composer stays usable", async () => {
    const upload = new Deferred();
    const { app: a } = app({ uploadOperatorImage: upload });
    openChat(a);
    const done = a.uploadAndSendImage(imageFile());
    expect(a.sending).toBe(true);
    a.messageText = 'text';
    expect(a.composerCanSend).toBe(false);
    a.selectChat(CHAT_B.id);
    a.messageText = 'for Ben';
    expect(a.sending).toBe(false);
    expect(a.composerCanSend).toBe(true);
    a.selectChat(CHAT_A.id);
    expect(a.sending).toBe(true);
    a.messageText = 'text';
    upload.resolve({ success: false });
    await done;
    expect(a.composerCanSend).toBe(true);
  });

  it('a picture larger than the service takes is refused before its upload, with a translated text', async () => {
    const { app: a, api } = app();
    openChat(a);
    const big = new File([new Uint8Array(MAX_PICTURE_BYTES + 1)], 'big.png', { type: 'image/png' });
    await a.uploadAndSendImage(big);
    expect(api.callsOf('uploadOperatorImage')).toEqual([]);
    expect(a.toasts).toEqual([{ message: EN['chat.image_too_large'], type: 'error' }]);
    expect(EN['chat.image_too_large']).toMatch(/5 MB/);
    const fits = new File([new Uint8Array(MAX_PICTURE_BYTES)], 'fits.png', { type: 'image/png' });
    await a.uploadAndSendImage(fits);
    expect(api.callsOf('uploadOperatorImage')).toHaveLength(1);
  });

  it('an upload whose address the page may not load is not sent as a picture', async () => {
    const { app: a, api } = app({ uploadOperatorImage: { success: true, url: 'javascript:alert(1)' } });
    openChat(a);
    await a.uploadAndSendImage(imageFile());
    expect(api.callsOf('sendMessageWithImage')).toEqual([]);
    expect(a.messages).toEqual([]);
    expect(a.toasts).toEqual([{ message: 'Upload failed', type: 'error' }]);
  });

  it('the file chooser offers the four picture types and is reset after a choice', async () => {
    expect(IMAGE_ACCEPT.split(',')).toEqual(['image/jpeg', 'image/png', 'image/gif', 'image/webp']);
    const { app: a, api } = app({ uploadOperatorImage: { success: false } });
    openChat(a);
    const file = imageFile();
    const input = { files: [file], value: 'C:\\fakepath\\pic.png' };
    a.onComposerImagePicked({ target: input });
    await settle();
    expect(input.value).toBe('');
    expect(api.callsOf('uploadOperatorImage')[0].args[1]).toBe(file);
  });
});

describe('clipboard', () => {
  const item = (type, file = null) => ({ type, getAsFile: () => file });
  const pasteEvent = (items) => {
    const event = { clipboardData: { items }, prevented: false };
    event.preventDefault = () => {
      event.prevented = true;
    };
    return event;
  };

  it('takes the first picture item in message mode instead of pasting', async () => {
    const png = imageFile('a.png');
    const gif = new File(['y'], 'b.gif', { type: 'image/gif' });
    const { app: a, api } = app({ uploadOperatorImage: { success: false } });
    openChat(a);
    const event = pasteEvent([item('text/plain'), item('image/png', png), item('image/gif', gif)]);
    a.onComposerPaste(event);
    await settle();
    expect(event.prevented).toBe(true);
    expect(api.callsOf('uploadOperatorImage').map((c) => c.args[1])).toEqual([png]);
  });

  it('an SVG picture on the clipboard is refused and the paste goes on as usual', async () => {
    const { app: a, api } = app();
    openChat(a);
    const svg = new File(['<svg onload="alert(1)"/>'], 's.svg', { type: 'image/svg+xml' });
    const event = pasteEvent([item('image/svg+xml', svg), item('text/plain')]);
    a.onComposerPaste(event);
    await settle();
    expect(event.prevented).toBe(false);
    expect(api.calls).toEqual([]);
    expect(a.toasts).toEqual([{ message: 'Only JPEG, PNG, WebP and GIF pictures can be sent', type: 'error' }]);
  });

  it('a paste without a picture pastes as usual', () => {
    const { app: a, api } = app();
    openChat(a);
    const event = pasteEvent([item('text/plain'), item('text/html')]);
    a.onComposerPaste(event);
    expect(event.prevented).toBe(false);
    expect(api.calls).toEqual([]);
  });

  it('pasting a picture in note mode uploads nothing', () => {
    const { app: a, api } = app();
    openChat(a);
    a.inputMode = 'note';
    const event = pasteEvent([item('image/png', imageFile())]);
    a.onComposerPaste(event);
    expect(event.prevented).toBe(false);
    expect(api.calls).toEqual([]);
  });

  it('pastedImage reads the clipboard in order', () => {
    const png = imageFile();
    expect(pastedImage({ items: [item('text/plain'), item('image/png', png)] })).toBe(png);
    expect(pastedImage({ items: [] })).toBe(null);
    expect(pastedImage(null)).toBe(null);
  });
});

describe('canned-reply picker', () => {
  const input = (a, text) => {
    a.messageText = text;
    a.onMessageInput({ target: { value: text } });
  };
  const keydown = (a, key) => {
    const event = { key, prevented: false };
    event.preventDefault = () => {
      event.prevented = true;
    };
    a.onComposerKeydown(event);
    return event;
  };

  it('"/" alone opens the picker with every canned reply of the current site', async () => {
    const { app: a, api } = app({ getCannedResponses: { success: true, items: CANNED } }, { siteId: 4 });
    openChat(a, CHAT_B);
    input(a, '/');
    await settle();
    expect(api.callsOf('getCannedResponses').map((c) => c.args)).toEqual([[4]]);
    expect(a.showCannedDropdown).toBe(true);
    expect(a.cannedPickerVisible).toBe(true);
    expect(a.filteredCanned.map((r) => r.id)).toEqual([1, 2, 3]);
  });

  it.each([
    ['/GREET', [1]],
    ['/ship', [2]],
    ['/thanks', [3]],
    ['/e', [1, 2, 3]],
  ])('%s filters by title, shortcut or content, case-insensitively', async (text, ids) => {
    const { app: a } = app({ getCannedResponses: { success: true, items: CANNED } });
    openChat(a);
    input(a, text);
    await settle();
    expect(a.filteredCanned.map((r) => r.id)).toEqual(ids);
  });

  it('a filter that matches nothing keeps the picker closed; Enter sends the text, "/" included', async () => {
    const { app: a, api } = app({ getCannedResponses: { success: true, items: CANNED } });
    openChat(a);
    input(a, '/zzz');
    await settle();
    expect(a.cannedPickerVisible).toBe(false);
    const event = keydown(a, 'Enter');
    await settle();
    expect(event.prevented).toBe(true);
    expect(api.callsOf('sendMessage').map((c) => c.args)).toEqual([[101, '/zzz']]);
  });

  it('in note mode such an Enter saves a note', async () => {
    const { app: a, api } = app({ getCannedResponses: { success: true, items: CANNED } });
    openChat(a);
    a.inputMode = 'note';
    input(a, '/zzz');
    await settle();
    keydown(a, 'Enter');
    await settle();
    expect(api.callsOf('addNote').map((c) => c.args)).toEqual([[101, '/zzz']]);
    expect(api.callsOf('sendMessage')).toEqual([]);
  });

  it('Enter with matches inserts the first one and sends nothing', async () => {
    const { app: a, api } = app({ getCannedResponses: { success: true, items: CANNED } });
    openChat(a);
    input(a, '/e');
    await settle();
    keydown(a, 'Enter');
    await settle();
    expect(a.messageText).toBe('Hello Dana!');
    expect(a.showCannedDropdown).toBe(false);
    expect(a.cannedFilter).toBe('');
    expect(api.callsOf('sendMessage')).toEqual([]);
    expect(focused).toBeGreaterThan(0);
  });

  it('Escape closes the picker and keeps the text', async () => {
    const { app: a } = app({ getCannedResponses: { success: true, items: CANNED } });
    openChat(a);
    input(a, '/hi');
    await settle();
    keydown(a, 'Escape');
    expect(a.showCannedDropdown).toBe(false);
    expect(a.messageText).toBe('/hi');
  });

  it('text without a leading "/" closes the picker and empties the filter', async () => {
    const { app: a } = app({ getCannedResponses: { success: true, items: CANNED } });
    openChat(a);
    input(a, '/hi');
    await settle();
    input(a, 'hi');
    expect(a.showCannedDropdown).toBe(false);
    expect(a.cannedFilter).toBe('');
  });

  it('loads once while the list is valid, and afresh once it is marked stale', async () => {
    const { app: a, api } = app({ getCannedResponses: { success: true, items: CANNED } });
    await a.loadCannedResponses();
    await a.loadCannedResponses();
    expect(api.callsOf('getCannedResponses')).toHaveLength(1);
    expect(a.cannedLoaded).toBe(true);
    a.cannedLoaded = false;
    await a.loadCannedResponses();
    expect(api.callsOf('getCannedResponses')).toHaveLength(2);
  });

  it.each([
    ['a refusal', { success: false }],
    ['a failed request', () => {
      throw new Error('down');
    }],
  ])('%s changes nothing and the next call tries again', async (_case, answer) => {
    const { app: a, api } = app({ getCannedResponses: answer });
    a.cannedResponses = [CANNED[0]];
    await a.loadCannedResponses();
    expect(a.cannedLoaded).toBe(false);
    expect(a.cannedResponses).toEqual([CANNED[0]]);
    await a.loadCannedResponses();
    expect(api.callsOf('getCannedResponses')).toHaveLength(2);
  });

  it('a reply without items gives an empty, valid list', async () => {
    const { app: a } = app({ getCannedResponses: { success: true } });
    await a.loadCannedResponses();
    expect(a.cannedResponses).toEqual([]);
    expect(a.cannedLoaded).toBe(true);
  });

  it('a list that arrives after the current site changed is dropped', async () => {
    const reply = new Deferred();
    const { app: a } = app({ getCannedResponses: reply });
    const load = a.loadCannedResponses();
    a.siteId = 2;
    reply.resolve({ success: true, items: CANNED });
    await load;
    expect(a.cannedResponses).toEqual([]);
    expect(a.cannedLoaded).toBe(false);
  });

  it('a click on an entry inserts it over the whole text', async () => {
    const { app: a } = app();
    openChat(a);
    a.messageText = '/gr';
    a.showCannedDropdown = true;
    a.insertCanned(CANNED[2]);
    await settle();
    expect(a.messageText).toBe('Thanks from Demo Shop');
    expect(focused).toBe(1);
  });
});

describe('placeholders of canned replies', () => {
  it.each([
    ['the name twice', '{visitor_name}, dear {visitor_name}', { visitor_name: 'Dana' }, 'Dana, dear Dana'],
    ['the custom name first', 'Hi {visitor_name}', { visitor_custom_name: 'Mrs D', visitor_name: 'Dana' }, 'Hi Mrs D'],
    ['a chat without any name', 'Hi {visitor_name}', { visitor_name: '' }, 'Hi Visitor'],
    ['no chat record', 'Hi {visitor_name}', null, 'Hi Visitor'],
    ['values with "$" taken literally', 'Hi {visitor_name}', { visitor_name: '$& $1' }, 'Hi $& $1'],
    ['other braces kept', '{unknown} {visitor_name}', { visitor_name: 'D' }, '{unknown} D'],
  ])('%s', (_case, content, chat, expected) => {
    expect(fillCanned(content, { chat, email: 'a@b.c', siteName: 'S' })).toBe(expected);
  });

  it.each([
    ['olga.k@example.com', 'olga.k'],
    ['', 'Operator'],
    ['@example.com', 'Operator'],
    ['nobody', 'nobody'],
    [null, 'Operator'],
  ])('operator name from %j is %j', (email, name) => {
    expect(operatorNameFromEmail(email)).toBe(name);
    expect(fillCanned('{operator_name}', { chat: null, email, siteName: '' })).toBe(name);
  });

  it('the site name, else the empty text; absent content gives the empty text', () => {
    expect(fillCanned('at {site_name}.', { chat: null, email: '', siteName: 'Shop' })).toBe('at Shop.');
    expect(fillCanned('at {site_name}.', { chat: null, email: '', siteName: '' })).toBe('at .');
    expect(fillCanned(undefined, { chat: null, email: '', siteName: '' })).toBe('');
  });

  it('filterCanned keeps the service\'s order and gives all for an empty filter', () => {
    expect(filterCanned(CANNED, '').map((r) => r.id)).toEqual([1, 2, 3]);
    expect(filterCanned(CANNED, 'day').map((r) => r.id)).toEqual([2]);
    expect(filterCanned(null, 'x')).toEqual([]);
  });
});

describe('modes', () => {
  it('a mode tab sets the mode and returns the focus; unknown modes are ignored', async () => {
    const { app: a } = app();
    a.setInputMode('note');
    await settle();
    expect(a.inputMode).toBe('note');
    expect(focused).toBe(1);
    a.setInputMode('bogus');
    expect(a.inputMode).toBe('note');
  });

  it('opening another chat puts text, mode and picker away with the chat they were typed for', () => {
    const { app: a } = app();
    a.selectChat(CHAT_A.id);
    a.inputMode = 'note';
    a.messageText = '/hi';
    a.showCannedDropdown = true;
    a.selectChat(CHAT_B.id);
    expect([a.messageText, a.inputMode, a.showCannedDropdown]).toEqual(['', 'message', false]);
    a.selectChat(CHAT_A.id);
    expect([a.messageText, a.inputMode]).toEqual(['/hi', 'note']);
  });
});

describe('inside the reactive page state', () => {
  it('takes the refused entry out of the reactive pane and shows a translation on the shown entry', async () => {
    const refused = new Deferred();
    const translated = new Deferred();
    let n = 0;
    const { app: plain } = app({ sendMessage: () => (n++ === 0 ? refused.promise : translated.promise) });
    const a = Alpine.reactive(plain);
    openChat(a);
    // What a template bound to the pane would show.
    const shown = [];
    Alpine.effect(() => {
      shown.push(a.messages.map((m) => `${m.content}|${m.content_translated ?? ''}`).join(','));
    });
    a.messageText = 'first';
    const one = a.sendMessage();
    a.messageText = 'second';
    const two = a.sendMessage();
    refused.resolve({ success: false });
    await one;
    await settle();
    expect(shown.at(-1)).toBe('second|');
    translated.resolve({ success: true, data: { content_translated: 'zweite', source_lang: 'en', target_lang: 'de' } });
    await two;
    expect(a.messages.map((m) => m.content)).toEqual(['second']);
    expect(a.messages[0].content_translated).toBe('zweite');
    await settle();
    expect(shown.at(-1)).toBe('second|zweite');
  });
});

describe('composer template', () => {
  const html = readFileSync(path.join(WEB_DIR, 'chat', 'templates', 'composer.html'), 'utf8');
  const doc = new DOMParser().parseFromString(`<div>${html}</div>`, 'text/html');
  const field = doc.querySelector('[data-composer-input]');

  it('the one-line field is bound to the text, disabled while sending, and wired to keys, input and paste', () => {
    expect(field.tagName).toBe('INPUT');
    expect(field.getAttribute('x-model')).toBe('messageText');
    expect(field.getAttribute(':disabled')).toBe('sending');
    expect(field.getAttribute('@input')).toBe('onMessageInput($event)');
    expect(field.getAttribute('@keydown')).toBe('onComposerKeydown($event)');
    expect(field.getAttribute('@paste')).toBe('onComposerPaste($event)');
  });

  it('send and save buttons follow the mode and stay off without text or while sending', () => {
    const send = doc.querySelector('[data-action="send-message"]');
    const save = doc.querySelector('[data-action="save-note"]');
    expect([send.getAttribute('x-show'), send.getAttribute('@click')]).toEqual(["inputMode === 'message'", 'sendMessage()']);
    expect([save.getAttribute('x-show'), save.getAttribute('@click')]).toEqual(["inputMode === 'note'", 'saveNote()']);
    expect(send.getAttribute(':disabled')).toBe('!composerCanSend');
    expect(save.getAttribute(':disabled')).toBe('!composerCanSend');
  });

  it('the picture chooser exists in message mode only', () => {
    const attach = doc.querySelector('template[x-if]');
    expect(attach.getAttribute('x-if')).toBe("inputMode === 'message'");
    expect(attach.content.querySelector('input[type="file"]').getAttribute(':accept')).toBe('composerImageAccept');
  });
});
