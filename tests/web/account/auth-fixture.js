// A root component made of the account part and a small stand-in of the core part, with a
// scripted REST client. Replies are functions of the client (so a test can answer by the
// key a client was made with) and may return a promise, a value, or throw.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import { authPart } from '../../../web/account/auth.js';
import { classifiedLikeTheRoot } from '../scope-helpers.js';

export const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
export const EN = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
export const t = (key) => (Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key);

export const API_URL = 'http://svc.test';

export const SITE_A = { id: 1, name: 'Demo Shop', domain: 'demo.example', access_role: 'owner' };
export const SITE_B = { id: 2, name: '', domain: 'bike.example', access_role: 'operator' };
export const USER = { id: 7, name: 'Olga', email: 'olga@example.com', company: 'Acme', api_key: 'key-7' };

export function scriptedApi(script = {}) {
  const calls = [];
  const reply = (name, client, ...args) => {
    calls.push({ name, token: client ? client.token : null, args });
    const answer = script[name];
    if (answer === undefined) return Promise.resolve({ success: true });
    try {
      return Promise.resolve(typeof answer === 'function' ? answer(client, ...args) : answer);
    } catch (err) {
      return Promise.reject(err);
    }
  };
  class FakeClient {
    constructor(baseUrl, token) {
      this.baseUrl = baseUrl;
      this.token = token;
    }
    static login(...args) {
      return reply('login', null, ...args);
    }
    static register(...args) {
      return reply('register', null, ...args);
    }
    getSites() {
      return reply('getSites', this);
    }
    me(...args) {
      return reply('me', this, ...args);
    }
    _fetch(path, options) {
      return reply('fetch', this, path, options);
    }
  }
  return { ApiClient: FakeClient, calls, callsOf: (name) => calls.filter((c) => c.name === name) };
}

export function memoryCredentials(initial = null) {
  let record = initial;
  return {
    get record() {
      return record;
    },
    storeCredentials: vi.fn(async (r) => {
      record = { ...r };
    }),
    loadCredentials: vi.fn(async () => (record ? { ...record } : null)),
    clearCredentials: vi.fn(async () => {
      record = null;
    }),
  };
}

/**
 * Builds the component. `core` adds fields/operations of other subsystems (page, apiUrl,
 * loaders...); `env` overrides the account part's collaborators.
 */
export function makeApp({ script, credentials, env = {}, core = {} } = {}) {
  const api = scriptedApi(script);
  const creds = credentials ?? memoryCredentials();
  const log = { warn: vi.fn() };
  const corePart = {
    page: 'login',
    apiUrl: API_URL,
    _api: null,
    openUrl: vi.fn(async () => {}),
    _showMainWindow: vi.fn(async () => {}),
    showToast: vi.fn(),
    ...core,
  };
  const account = authPart({
    ApiClient: api.ApiClient,
    serviceBaseUrl: 'https://service.example',
    storeCredentials: creds.storeCredentials,
    loadCredentials: creds.loadCredentials,
    clearCredentials: creds.clearCredentials,
    t,
    log,
    ...env,
  });
  // The stand-ins of other parts' fields are classified as those parts classify them.
  const app = compose(classifiedLikeTheRoot(corePart, account), account);
  return { app, api, creds, log };
}

/** Lets pending promise callbacks run (no timers involved). */
export async function settle(rounds = 10) {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

/** A promise with its resolve/reject exposed. */
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
