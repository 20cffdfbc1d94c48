// A root component for the composer, chat-action and quick-reply tests: the part under test
// joined with a small stand-in of the fields other parts own (session, chat list, pane,
// toast), and a REST client whose operations answer from a script. An answer is a value, a
// function of the call's arguments (which may throw or return a promise), or a Deferred
// that the test settles when it wants.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { compose } from '../../../web/core/compose.js';

export const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
export const EN = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
export const englishT = (key) => (Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key);

export class Deferred {
  constructor() {
    this.promise = new Promise((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
  }
}

export function scriptedApi(script = {}) {
  const calls = [];
  const answer = (name) => (...args) => {
    calls.push({ name, args });
    const scripted = script[name];
    if (scripted === undefined) return Promise.resolve({ success: true });
    if (scripted instanceof Deferred) return scripted.promise;
    try {
      return Promise.resolve(typeof scripted === 'function' ? scripted(...args) : scripted);
    } catch (err) {
      return Promise.reject(err);
    }
  };
  const names = [
    'sendMessage',
    'sendMessageWithImage',
    'addNote',
    'uploadOperatorImage',
    'getCannedResponses',
    'acceptChat',
    'getOperators',
    'transferChat',
    'closeChat',
    'getMessages',
    '_fetch',
  ];
  const api = { calls, callsOf: (name) => calls.filter((c) => c.name === name), script };
  for (const name of names) api[name] = answer(name);
  return api;
}

/** The fields and operations of the other parts that the parts under test reach. */
export function hostPart({ api, chats = [], ...fields } = {}) {
  const toasts = [];
  return {
    _api: api,
    siteId: 1,
    currentUserEmail: 'olga.k@example.com',
    currentSiteName: 'Demo Shop',
    profileData: { name: 'Olga', avatar_url: '/uploads/avatars/olga.png' },
    apiUrl: 'http://svc.test',
    page: 'chat',
    tab: 'pending',
    chats,
    selectedId: null,
    selectedChat: null,
    messages: [],
    toasts,
    scrolls: 0,
    loadChatsCalls: 0,
    showToast(message, type = 'success') {
      toasts.push({ message, type });
    },
    resolveUrl(p) {
      return /^https?:/.test(p) ? p : `${this.apiUrl}${p}`;
    },
    scrollToBottom() {
      this.scrolls += 1;
    },
    selectChat(id) {
      this.selectedId = id;
      this.selectedChat = this.chats.find((c) => c.id === id) ?? null;
      this.messages = [];
      if (typeof this._switchDraft === 'function') this._switchDraft(id);
    },
    ...fields,
  };
}

/** The part joined with the stand-in; fields of `options` that the part owns are set on it. */
export function makeApp(part, options = {}) {
  const own = {};
  const host = {};
  for (const [key, value] of Object.entries(options)) {
    if (key !== 'api' && key !== 'chats' && Object.prototype.hasOwnProperty.call(part, key)) own[key] = value;
    else host[key] = value;
  }
  return Object.assign(compose(part, hostPart(host)), own);
}

/** Lets queued promise callbacks and zero-delay timers run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
