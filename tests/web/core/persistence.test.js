// Local persistence: the platform's store file with the local-storage fall-back, the
// defaults of the settings, the sealed secrets and what counts as nothing stored.

import { webcrypto } from 'node:crypto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_SETTINGS,
  NOTICES,
  createPersistence,
  openCredentials,
  sealCredentials,
} from '../../../web/core/persistence.js';
import { createSealer, pageCipher } from '../../../web/core/secrets.js';
import { fakeIndexedDB } from './fake-idb.js';

const TOKEN = 'tok-7d1c0f5e9b2a';
const API_KEY = 'key-a83be0c44d71';
const SESSION = {
  apiUrl: 'http://127.0.0.1:8787',
  token: TOKEN,
  apiKey: API_KEY,
  siteId: 3,
  userEmail: 'olga@nemla.local',
  siteName: 'Bike Rental',
};

// The platform's store module: `failLoads` loads fail first; `failGet` makes reads fail.
// `setAside`: the platform set the file aside at the first load.
function fakeStoreModule({ failLoads = 0, failGet = false, setAside = false, failSave = false } = {}) {
  const data = new Map();
  const log = [];
  let loads = 0;
  const store = {
    async get(key) {
      log.push(['get', key]);
      if (failGet) throw new Error('store.get failed');
      return data.has(key) ? structuredClone(data.get(key)) : undefined;
    },
    async set(key, value) {
      log.push(['set', key]);
      data.set(key, structuredClone(value));
    },
    async delete(key) {
      log.push(['delete', key]);
      return data.delete(key);
    },
    async save() {
      log.push(['save']);
      if (failSave) throw new Error('cannot write /home/olga/.local/share/x/credentials.json: No space left on device');
    },
  };
  return {
    data,
    log,
    /** The file's text as the platform would write it. */
    fileText: () => JSON.stringify(Object.fromEntries(data)),
    loader: async () => ({
      async load(path, options) {
        loads += 1;
        log.push(['load', path, options]);
        if (loads <= failLoads) throw new Error('desktop platform not available');
        return Object.assign(Object.create(store), { setAside: setAside && loads === failLoads + 1 });
      },
    }),
  };
}

const noStore = async () => {
  throw new Error('desktop platform not available');
};

// Seals with the page's own key (the case outside the shell).
function pageSealer() {
  return createSealer({
    host: { available: async () => false },
    page: pageCipher({ crypto: webcrypto, indexedDB: fakeIndexedDB() }),
    warn: () => {},
  });
}

// Seals like the host does: an opaque text that is not the clear text.
function hostSealer() {
  return createSealer({
    host: {
      available: async () => true,
      protect: async (text) => `nemla1:${Buffer.from(text).toString('hex').split('').reverse().join('')}`,
      unprotect: async (s) => Buffer.from(s.slice(7).split('').reverse().join(''), 'hex').toString(),
    },
    page: pageCipher({ crypto: webcrypto, indexedDB: null }),
    warn: () => {},
  });
}

// Neither the host nor the page can protect secrets: they are kept in memory only.
function memoryOnlySealer() {
  return createSealer({
    host: { available: async () => false },
    page: pageCipher({ crypto: webcrypto, indexedDB: fakeIndexedDB({ refuse: true }) }),
    warn: () => {},
  });
}

function persistenceWith({ loader = noStore, sealer = pageSealer(), warn = vi.fn(), desktop = async () => false } = {}) {
  return {
    warn,
    p: createPersistence({ loadStoreModule: loader, storage: () => window.localStorage, sealer, warn, desktop }),
  };
}

beforeEach(() => {
  window.localStorage.clear();
});

describe('settings', () => {
  it('storeSettings with {theme: "dark"} alone stores all five defaults with theme dark', async () => {
    const fake = fakeStoreModule();
    const { p } = persistenceWith({ loader: fake.loader });
    await p.storeSettings({ theme: 'dark' });
    expect(fake.data.get('settings')).toEqual({ ...DEFAULT_SETTINGS, theme: 'dark' });
    expect(fake.log.slice(-2)).toEqual([['set', 'settings'], ['save']]);
  });

  it('a stored {soundEnabled: false} reads back completed with the defaults', async () => {
    window.localStorage.setItem('nemla_settings', '{"soundEnabled":false}');
    const { p } = persistenceWith();
    expect(await p.loadSettings()).toEqual({
      soundEnabled: false,
      popupEnabled: true,
      visitorOnlineSound: false,
      language: 'en',
      theme: 'system',
    });
  });

  it('keeps startInTray and unknown newer keys', async () => {
    const { p } = persistenceWith();
    await p.storeSettings({ startInTray: true, futureKey: 1 });
    expect(await p.loadSettings()).toEqual({ ...DEFAULT_SETTINGS, startInTray: true, futureKey: 1 });
  });

  // [what is stored under nemla_settings, what loadSettings gives]
  it.each([
    ['nothing', null, null],
    ['text that is not JSON', '{not json', null],
    ['JSON null', 'null', null],
    ['a JSON number', '42', null],
    ['a JSON list', '[1,2]', null],
    ['an empty record', '{}', { ...DEFAULT_SETTINGS }],
  ])('local storage holding %s', async (_name, text, expected) => {
    if (text !== null) window.localStorage.setItem('nemla_settings', text);
    const { p } = persistenceWith();
    expect(await p.loadSettings()).toEqual(expected);
  });

  it('a store read that fails counts as nothing stored', async () => {
    const fake = fakeStoreModule({ failGet: true });
    const { p, warn } = persistenceWith({ loader: fake.loader });
    expect(await p.loadSettings()).toBeNull();
    expect(await p.loadCredentials()).toBeNull();
    expect(warn).toHaveBeenCalled();
  });
});

describe('store and local storage paths', () => {
  it('uses the store file "credentials.json" with automatic saving, loaded once', async () => {
    const fake = fakeStoreModule();
    const { p } = persistenceWith({ loader: fake.loader });
    await p.storeSettings({});
    await p.loadSettings();
    const loads = fake.log.filter(([op]) => op === 'load');
    expect(loads).toEqual([['load', 'credentials.json', { autoSave: true }]]);
    expect(window.localStorage.length).toBe(0);
  });

  it('without the store: the warning, local storage, and a new attempt at every call', async () => {
    const loader = vi.fn(noStore);
    const { p, warn } = persistenceWith({ loader });
    expect(await p.openStore()).toBeNull();
    await p.storeSettings({ language: 'de' });
    expect(JSON.parse(window.localStorage.getItem('nemla_settings')).language).toBe('de');
    expect(loader).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledWith('Store not available, using localStorage fallback');
  });

  it('the store fails once and then loads: the first write lands in local storage, the next in the file', async () => {
    const fake = fakeStoreModule({ failLoads: 1 });
    const { p } = persistenceWith({ loader: fake.loader });
    await p.storeSettings({ theme: 'dark' });
    await p.storeSettings({ theme: 'light' });
    expect(JSON.parse(window.localStorage.getItem('nemla_settings')).theme).toBe('dark');
    expect(fake.data.get('settings').theme).toBe('light');
    // The two places are never copied into each other.
    expect(await p.loadSettings()).toMatchObject({ theme: 'light' });
  });

  it('a record written to local storage is not found once the store loads', async () => {
    const fake = fakeStoreModule({ failLoads: 1 });
    const { p } = persistenceWith({ loader: fake.loader });
    await p.storeCredentials(SESSION);
    expect(window.localStorage.getItem('nemla_credentials')).not.toBeNull();
    expect(await p.loadCredentials()).toBeNull();
  });

  it('clearing the session removes a copy that local storage kept while the store was away', async () => {
    const fake = fakeStoreModule({ failLoads: 1 });
    const { p } = persistenceWith({ loader: fake.loader });
    await p.storeCredentials(SESSION); // store not loaded: local storage
    await p.storeCredentials(SESSION); // now the store
    await p.clearCredentials();
    expect(fake.data.has('credentials')).toBe(false);
    expect(window.localStorage.getItem('nemla_credentials')).toBeNull();
    expect(window.localStorage.getItem('nemla_settings')).toBeNull();
  });
});

describe('a store file that was set aside', () => {
  it.each([
    ['set aside', { setAside: true }, [true, false]],
    ['read as it was', { setAside: false }, [false, false]],
    ['set aside, loaded after a failed attempt', { setAside: true, failLoads: 1 }, [false, true, false]],
  ])('%s: the notice is taken once', async (_name, options, expected) => {
    const fake = fakeStoreModule(options);
    const { p } = persistenceWith({ loader: fake.loader });
    const seen = [];
    for (let i = 0; i < expected.length; i++) {
      await p.loadSettings();
      seen.push(p.takeStoreResetNotice());
    }
    expect(seen).toEqual(expected);
  });
});

describe('credentials', () => {
  it.each([
    ['the store, sealed by the host', () => fakeStoreModule(), hostSealer],
    ['the store, sealed by the page', () => fakeStoreModule(), pageSealer],
    ['local storage, sealed by the page', () => null, pageSealer],
  ])('round trip through %s; the stored text holds neither secret', async (_name, makeStore, makeSealer) => {
    const fake = makeStore();
    const { p } = persistenceWith({ loader: fake ? fake.loader : noStore, sealer: makeSealer() });
    await p.storeCredentials(SESSION);
    const text = fake ? fake.fileText() : window.localStorage.getItem('nemla_credentials');
    expect(text).toContain('olga@nemla.local');
    expect(text).not.toContain(TOKEN);
    expect(text).not.toContain(API_KEY);
    const stored = JSON.parse(text);
    const record = fake ? stored.credentials : stored;
    expect(record.token).toEqual({ sealed: expect.any(String), by: expect.stringMatching(/^(host|page)$/) });
    expect(await p.loadCredentials()).toEqual(SESSION);
  });

  it('reads a record that an earlier version stored in the clear', async () => {
    window.localStorage.setItem('nemla_credentials', JSON.stringify(SESSION));
    const { p } = persistenceWith();
    expect(await p.loadCredentials()).toEqual(SESSION);
  });

  it('without any protection the secrets live in this page only and are never written', async () => {
    const sealer = memoryOnlySealer();
    const { p } = persistenceWith({ sealer });
    await p.storeCredentials(SESSION);
    const text = window.localStorage.getItem('nemla_credentials');
    expect(text).not.toContain(TOKEN);
    expect(text).not.toContain(API_KEY);
    expect(await p.loadCredentials()).toEqual(SESSION);
    // A new page (reload) has the record without its secrets.
    const { p: next } = persistenceWith({ sealer: pageSealer() });
    const { token, apiKey, ...rest } = SESSION;
    expect(await next.loadCredentials()).toEqual(rest);
  });

  it('a secret that cannot be opened is left out; the rest of the record stays', async () => {
    const { p } = persistenceWith();
    await p.storeCredentials(SESSION);
    // Another IndexedDB: another key, as after the page's data was wiped.
    const { p: wiped } = persistenceWith({ sealer: pageSealer() });
    const record = await wiped.loadCredentials();
    expect(record).toEqual({ apiUrl: SESSION.apiUrl, siteId: 3, userEmail: 'olga@nemla.local', siteName: 'Bike Rental' });
  });

  it('clearCredentials followed by loadCredentials gives nothing, on both paths', async () => {
    const fake = fakeStoreModule();
    const inStore = persistenceWith({ loader: fake.loader }).p;
    await inStore.storeCredentials(SESSION);
    await inStore.clearCredentials();
    expect(fake.log.slice(-2)).toEqual([['delete', 'credentials'], ['save']]);
    expect(await inStore.loadCredentials()).toBeNull();

    const local = persistenceWith().p;
    await local.storeCredentials(SESSION);
    await local.clearCredentials();
    expect(window.localStorage.getItem('nemla_credentials')).toBeNull();
    expect(await local.loadCredentials()).toBeNull();
  });

  it.each([
    ['the store', () => fakeStoreModule()],
    ['local storage', () => null],
  ])('a deletion asked for while a write is still sealing wins in %s (sign-out right after entering a site)', async (_name, makeStore) => {
    const fake = makeStore();
    let release;
    const slow = new Promise((resolve) => (release = resolve));
    const sealer = hostSealer();
    const seal = sealer.seal;
    sealer.seal = async (text) => {
      await slow;
      return seal(text);
    };
    const { p } = persistenceWith({ loader: fake ? fake.loader : noStore, sealer });
    const writing = p.storeCredentials(SESSION);
    const clearing = p.clearCredentials();
    release();
    await Promise.all([writing, clearing]);
    expect(await p.loadCredentials()).toBeNull();
    if (fake) expect(fake.log.filter(([op]) => op !== 'load' && op !== 'get').slice(-3)).toEqual([['save'], ['delete', 'credentials'], ['save']]);
  });

  it('a failed write does not stop the deletion that was asked for after it', async () => {
    const sealer = { seal: async () => Promise.reject(new Error('sealing failed')), unseal: async () => null };
    const { p } = persistenceWith({ sealer });
    window.localStorage.setItem('nemla_credentials', JSON.stringify({ siteId: 1 }));
    const writing = p.storeCredentials(SESSION);
    const clearing = p.clearCredentials();
    await expect(writing).rejects.toThrow('sealing failed');
    await clearing;
    expect(window.localStorage.getItem('nemla_credentials')).toBeNull();
  });

  it('without any protection, secrets kept in memory go with the record they belong to', async () => {
    const sealer = memoryOnlySealer();
    const { p } = persistenceWith({ sealer });
    await p.storeCredentials(SESSION);
    const first = JSON.parse(window.localStorage.getItem('nemla_credentials'));
    await p.storeCredentials({ ...SESSION, siteId: 4, token: 'tok-second' });
    // The replaced record's secrets are gone; the new record's are still readable.
    expect(await sealer.unseal(first.token)).toBeNull();
    expect((await p.loadCredentials()).token).toBe('tok-second');
    const second = JSON.parse(window.localStorage.getItem('nemla_credentials'));
    await p.clearCredentials();
    expect(await sealer.unseal(second.token)).toBeNull();
    expect(await sealer.unseal(second.apiKey)).toBeNull();
  });

  it('non-JSON local-storage text counts as no session', async () => {
    window.localStorage.setItem('nemla_credentials', '{"token": "abc"');
    expect(await persistenceWith().p.loadCredentials()).toBeNull();
  });

  it('empty or missing secrets are stored as they are', async () => {
    const sealer = { seal: vi.fn(), unseal: vi.fn() };
    const sealed = await sealCredentials({ siteId: 1, token: '', apiKey: null }, sealer);
    expect(sealed).toEqual({ siteId: 1, token: '', apiKey: null });
    expect(sealer.seal).not.toHaveBeenCalled();
    expect(await openCredentials(sealed, sealer)).toEqual(sealed);
  });
});

describe('notices of the storage', () => {
  // A host that cannot open what it sealed (its key file is gone or not a key).
  function hostThatCannotOpen() {
    return createSealer({
      host: {
        available: async () => true,
        protect: async (text) => `nmsec1:${Buffer.from(text).toString('base64')}`,
        unprotect: async () => {
          throw new Error('the secret key file is damaged or not a file');
        },
      },
      page: pageCipher({ crypto: webcrypto, indexedDB: null }),
      warn: () => {},
    });
  }

  // [case, how the persistence is made, what is done, the notices raised]
  it.each([
    ['a store that cannot be loaded in the desktop shell', { loader: noStore, desktop: async () => true },
      (p) => p.loadSettings(), [NOTICES.unavailable]],
    ['no store outside the desktop shell', { loader: noStore }, (p) => p.loadSettings(), []],
    ['a write that fails', { loader: fakeStoreModule({ failSave: true }).loader },
      (p) => p.storeSettings({ theme: 'dark' }).catch(() => {}), [NOTICES.notSaved]],
    ['a stored session the host cannot open', { loader: fakeStoreModule().loader, sealer: hostThatCannotOpen() },
      async (p) => {
        await p.storeCredentials(SESSION);
        await p.loadCredentials();
      }, [NOTICES.sessionNotOpened]],
    ['a session that only memory can keep', { sealer: memoryOnlySealer() },
      (p) => p.storeCredentials(SESSION), [NOTICES.sessionInMemory]],
    ['a session sealed by the page and read back', {}, async (p) => {
      await p.storeCredentials(SESSION);
      await p.loadCredentials();
    }, []],
  ])('%s', async (_name, options, act, expected) => {
    const { p } = persistenceWith(options);
    await act(p);
    const seen = [];
    p.onNotice((key) => seen.push(key)); // those raised before come first
    expect(seen).toEqual(expected);
  });

  it('a failed write rejects with the translated text, never the words of the platform', async () => {
    const { p } = persistenceWith({ loader: fakeStoreModule({ failSave: true }).loader });
    const seen = [];
    p.onNotice((key) => seen.push(key));
    const failure = await p.storeSettings({ theme: 'dark' }).then(
      () => null,
      (err) => err,
    );
    expect(failure).toBeInstanceOf(Error);
    expect(failure.message).not.toMatch(/credentials\.json|No space|\//);
    expect(seen).toEqual([NOTICES.notSaved]); // told to the listener as it happens
  });

  it('the store that cannot be loaded is told once, however often it is tried', async () => {
    const { p } = persistenceWith({ loader: noStore, desktop: async () => true });
    const seen = [];
    p.onNotice((key) => seen.push(key));
    await p.loadSettings();
    await p.storeSettings({ theme: 'dark' });
    await p.loadCredentials();
    expect(seen).toEqual([NOTICES.unavailable]);
    expect(JSON.parse(window.localStorage.getItem('nemla_settings')).theme).toBe('dark'); // works for the session
  });
});
