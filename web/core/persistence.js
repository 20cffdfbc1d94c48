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
//
// What the operator must know about the storage is raised as a notice, the key of a
// translated text (NOTICES), to the listener that onNotice() installs (those raised before
// it are kept for it): inside the desktop shell a store that cannot be loaded, a write that
// fails (the disk is full, the folder cannot be written), a stored session whose secrets
// cannot be opened, and a session that can only be kept in memory. A failed write rejects
// with that translated text, never with the platform's own words (which name paths).

import { loadPlatform } from './platform.js';
import { SEALED_IN_MEMORY, createSealer, inDesktopShell, isSealedForm } from './secrets.js';
import { isRecord, t } from './values.js';

export const STORE_FILE = 'credentials.json';
export const CREDENTIALS_KEY = 'credentials';
export const SETTINGS_KEY = 'settings';
export const LOCAL_CREDENTIALS_KEY = 'nemla_credentials';
export const LOCAL_SETTINGS_KEY = 'nemla_settings';
export const SECRET_FIELDS = Object.freeze(['token', 'apiKey']);

export const NOTICES = Object.freeze({
  unavailable: 'app.storage_unavailable',
  notSaved: 'app.storage_not_saved',
  sessionNotOpened: 'app.session_not_opened',
  sessionInMemory: 'app.session_in_memory',
});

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
 * form, is left out (as if it had not been stored). `onUnopened` is told of a secret that
 * was protected for this user (not one kept in memory by an earlier run) and cannot be opened.
 */
export async function openCredentials(stored, sealer, onUnopened = () => {}) {
  const out = { ...stored };
  for (const field of SECRET_FIELDS) {
    const value = out[field];
    if (value === undefined || value === null || typeof value === 'string') continue;
    const clear = isSealedForm(value) ? await sealer.unseal(value) : null;
    if (clear === null) {
      delete out[field];
      if (isSealedForm(value) && value.by !== SEALED_IN_MEMORY) onUnopened();
    } else {
      out[field] = clear;
    }
  }
  return out;
}

export function createPersistence({
  loadStoreModule = () => loadPlatform('store'),
  storage = () => globalThis.localStorage,
  sealer = createSealer(),
  warn = (...args) => console.warn(...args),
  desktop = inDesktopShell,
} = {}) {
  let storeHandle = null;
  let storeWasReset = false;
  let unavailableTold = false;

  let noticeListener = null;
  const pendingNotices = [];
  function notice(key) {
    if (noticeListener) noticeListener(key);
    else if (!pendingNotices.includes(key)) pendingNotices.push(key);
  }

  // Outside the desktop shell there is no store to miss: local storage is the place.
  async function tellUnavailable() {
    if (unavailableTold) return;
    unavailableTold = true;
    let inShell = false;
    try {
      inShell = (await desktop()) === true;
    } catch {
      inShell = false;
    }
    if (inShell) notice(NOTICES.unavailable);
  }

  async function openStore() {
    if (storeHandle) return storeHandle;
    try {
      const module = await loadStoreModule();
      storeHandle = await module.load(STORE_FILE, { autoSave: true });
      if (storeHandle && storeHandle.setAside === true) storeWasReset = true;
      return storeHandle;
    } catch (err) {
      warn('Store not available, using localStorage fallback');
      if (err && err.message) warn('Store load failed:', err.message);
      await tellUnavailable();
      return null;
    }
  }

  // Runs a write; its failure is logged in full, told as a notice and rejected with the
  // translated text only.
  async function writing(step) {
    try {
      await step();
    } catch (err) {
      warn('Storing failed:', err && err.message);
      notice(NOTICES.notSaved);
      throw new Error(t(NOTICES.notSaved));
    }
  }

  async function write(storeKey, localKey, value) {
    const store = await openStore();
    await writing(async () => {
      if (store) {
        await store.set(storeKey, value);
        await store.save();
      } else {
        storage().setItem(localKey, JSON.stringify(value));
      }
    });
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
    await writing(async () => {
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
    });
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

  // A session whose secrets live in this page's memory only is gone when the program ends.
  function tellIfInMemory(sealed) {
    if (SECRET_FIELDS.some((field) => isSealedForm(sealed[field]) && sealed[field].by === SEALED_IN_MEMORY)) {
      notice(NOTICES.sessionInMemory);
    }
  }

  return {
    openStore,
    takeStoreResetNotice() {
      const reset = storeWasReset;
      storeWasReset = false;
      return reset;
    },
    /** `listener(key)` gets every notice from now on, first those raised before. */
    onNotice(listener) {
      noticeListener = typeof listener === 'function' ? listener : null;
      if (noticeListener) for (const key of pendingNotices.splice(0)) noticeListener(key);
    },
    storeCredentials: (record) =>
      inOrder(async () => {
        const sealed = await sealCredentials(isRecord(record) ? record : {}, sealer);
        tellIfInMemory(sealed);
        await write(CREDENTIALS_KEY, LOCAL_CREDENTIALS_KEY, sealed);
        forgetSecretsExcept(sealed);
      }),
    async loadCredentials() {
      const stored = await read(CREDENTIALS_KEY, LOCAL_CREDENTIALS_KEY);
      if (!isRecord(stored)) return null;
      let unopened = false;
      const record = await openCredentials(stored, sealer, () => {
        unopened = true;
      });
      if (unopened) notice(NOTICES.sessionNotOpened);
      return record;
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
  onNotice,
  storeCredentials,
  loadCredentials,
  clearCredentials,
  storeSettings,
  loadSettings,
} = persistence;
