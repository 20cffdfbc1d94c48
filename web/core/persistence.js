// Local persistence: the session (`credentials`) and the operator's preferences (`settings`).
//
// Both live in the platform's JSON store file "credentials.json", opened with automatic
// saving; every write is also saved at once. When the store cannot be loaded (outside the
// desktop shell, or the service fails) the records go to local storage instead, as JSON
// text under "nemla_credentials" and "nemla_settings". The path is chosen per call and the
// two are never copied into each other; a store that failed to load is tried again at the
// next call.
//
// The token and the api key are written sealed (see secrets.js), never in the clear; a
// record written in the clear by an earlier version is still read.
//
// When the store file could not be read and was set aside (the program starts with an empty
// store), the first load says so; takeStoreResetNotice() answers true once after that, so the
// page can tell the operator why the saved settings are gone.
//
// Reading never fails: a store read that fails, or local-storage text that is not JSON
// (or not a JSON object), counts as nothing stored, so the page start cannot stall on it.

import { loadPlatform } from './platform.js';
import { createSealer, isSealedForm } from './secrets.js';
import { isRecord } from './values.js';

export const STORE_FILE = 'credentials.json';
export const CREDENTIALS_KEY = 'credentials';
export const SETTINGS_KEY = 'settings';
export const LOCAL_CREDENTIALS_KEY = 'nemla_credentials';
export const LOCAL_SETTINGS_KEY = 'nemla_settings';
export const SECRET_FIELDS = Object.freeze(['token', 'apiKey']);

export const DEFAULT_SETTINGS = Object.freeze({
  soundEnabled: true,
  popupEnabled: true,
  visitorOnlineSound: false,
  language: 'en',
  theme: 'system',
});

/** The defaults overlaid with `record` (the record's values win). */
export function withDefaults(record) {
  return { ...DEFAULT_SETTINGS, ...(isRecord(record) ? record : {}) };
}

/** A copy of `record` whose secrets are sealed; empty or missing secrets stay as they are. */
export async function sealCredentials(record, sealer) {
  const out = { ...record };
  for (const field of SECRET_FIELDS) {
    const value = out[field];
    if (typeof value === 'string' && value !== '') out[field] = await sealer.seal(value);
  }
  return out;
}

/**
 * A copy of a stored record with its secrets in the clear. A plain text is an old clear
 * record and is taken as it is; a secret that cannot be opened, or a value of any other
 * form, is left out (as if it had not been stored).
 */
export async function openCredentials(stored, sealer) {
  const out = { ...stored };
  for (const field of SECRET_FIELDS) {
    const value = out[field];
    if (value === undefined || value === null || typeof value === 'string') continue;
    const clear = isSealedForm(value) ? await sealer.unseal(value) : null;
    if (clear === null) delete out[field];
    else out[field] = clear;
  }
  return out;
}

export function createPersistence({
  loadStoreModule = () => loadPlatform('store'),
  storage = () => globalThis.localStorage,
  sealer = createSealer(),
  warn = (...args) => console.warn(...args),
} = {}) {
  let storeHandle = null;
  let storeWasReset = false;

  async function openStore() {
    if (storeHandle) return storeHandle;
    try {
      const module = await loadStoreModule();
      storeHandle = await module.load(STORE_FILE, { autoSave: true });
      if (storeHandle && storeHandle.setAside === true) storeWasReset = true;
      return storeHandle;
    } catch {
      warn('Store not available, using localStorage fallback');
      return null;
    }
  }

  async function write(storeKey, localKey, value) {
    const store = await openStore();
    if (store) {
      await store.set(storeKey, value);
      await store.save();
    } else {
      storage().setItem(localKey, JSON.stringify(value));
    }
  }

  // The stored value, or null when there is none or it cannot be read.
  async function read(storeKey, localKey) {
    const store = await openStore();
    try {
      if (store) {
        const value = await store.get(storeKey);
        return value === undefined ? null : value;
      }
      const text = storage().getItem(localKey);
      return text === null || text === undefined ? null : JSON.parse(text);
    } catch (err) {
      warn(`Stored ${storeKey} cannot be read, treated as none:`, err && err.message);
      return null;
    }
  }

  // Removed from both places: a record written to local storage while the store could not
  // be loaded must not outlive its removal from the store.
  async function remove(storeKey, localKey) {
    const store = await openStore();
    if (store) {
      await store.delete(storeKey);
      await store.save();
      try {
        storage().removeItem(localKey);
      } catch {
        // No local storage: nothing kept there either.
      }
    } else {
      storage().removeItem(localKey);
    }
  }

  // Writes and deletions of the session take effect in the order they were asked for:
  // sealing takes a while, so without this a sign-out that deletes the record could be
  // overtaken by the write of a site entered just before, and the signed-out session
  // would be restored at the next start.
  let credentialsQueue = Promise.resolve();
  function inOrder(step) {
    const run = credentialsQueue.then(step, step);
    credentialsQueue = run.catch(() => {});
    return run;
  }

  // Secrets kept in this page's memory only belong to the stored record and go with it.
  function forgetSecretsExcept(record) {
    if (typeof sealer.forgetExcept !== 'function') return;
    sealer.forgetExcept(isRecord(record) ? SECRET_FIELDS.map((field) => record[field]) : []);
  }

  return {
    openStore,
    takeStoreResetNotice() {
      const reset = storeWasReset;
      storeWasReset = false;
      return reset;
    },
    storeCredentials: (record) =>
      inOrder(async () => {
        const sealed = await sealCredentials(isRecord(record) ? record : {}, sealer);
        await write(CREDENTIALS_KEY, LOCAL_CREDENTIALS_KEY, sealed);
        forgetSecretsExcept(sealed);
      }),
    async loadCredentials() {
      const stored = await read(CREDENTIALS_KEY, LOCAL_CREDENTIALS_KEY);
      return isRecord(stored) ? openCredentials(stored, sealer) : null;
    },
    clearCredentials: () =>
      inOrder(async () => {
        await remove(CREDENTIALS_KEY, LOCAL_CREDENTIALS_KEY);
        forgetSecretsExcept(null);
      }),
    storeSettings: (record) => write(SETTINGS_KEY, LOCAL_SETTINGS_KEY, withDefaults(record)),
    async loadSettings() {
      const stored = await read(SETTINGS_KEY, LOCAL_SETTINGS_KEY);
      return isRecord(stored) ? withDefaults(stored) : null;
    },
  };
}

// The page's one instance; its store handle lives as long as the page.
const persistence = createPersistence();

export const {
  openStore,
  takeStoreResetNotice,
  storeCredentials,
  loadCredentials,
  clearCredentials,
  storeSettings,
  loadSettings,
} = persistence;
