// Protection of the session's secrets (token, api key) at rest.
//
// A sealed secret is stored as {sealed, by}:
//   by "host"    the desktop host sealed it for the current user (protect_secret /
//                unprotect_secret host commands);
//   by "page"    outside the desktop shell, the page sealed it with AES-GCM under a key that
//                was created non-extractable and is kept in IndexedDB;
//   by "memory"  neither was available: the clear text stays in this page's memory only and
//                `sealed` is a random reference to it, so nothing secret is ever written and
//                the session does not survive a reload.
// seal() tries the three in that order. unseal() gives the clear text, or null when the
// secret cannot be opened (another key, a lost memory entry, a damaged value); a plain text
// stored by an earlier version is not a sealed form and is handled by the caller.
//
// Nothing here logs a secret.

import { loadPlatform } from './platform.js';

export const SEALED_BY_HOST = 'host';
export const SEALED_BY_PAGE = 'page';
export const SEALED_IN_MEMORY = 'memory';

const KEY_DB = 'nemla-secrets';
const KEY_STORE = 'keys';
const KEY_ID = 'session-key';
const IV_BYTES = 12;

/** True for the stored form {sealed: text, by: text}. */
export function isSealedForm(value) {
  return (
    value !== null &&
    typeof value === 'object' &&
    !Array.isArray(value) &&
    typeof value.sealed === 'string' &&
    typeof value.by === 'string'
  );
}

// ---------------------------------------------------------------------------------------------
// The host's protection

/** True inside the desktop shell (the host answers page calls). */
export async function inDesktopShell() {
  try {
    return (await loadPlatform('core')).isDesktop();
  } catch {
    return false;
  }
}

async function invokeHost(cmd, args) {
  return (await loadPlatform('core')).invoke(cmd, args);
}

export function hostProtection({ available = inDesktopShell, call = invokeHost } = {}) {
  return {
    available: () => available(),
    async protect(text) {
      const sealed = await call('protect_secret', { text });
      if (typeof sealed !== 'string' || sealed === '') throw new Error('protect_secret gave no text');
      return sealed;
    },
    async unprotect(sealed) {
      const text = await call('unprotect_secret', { text: sealed });
      if (typeof text !== 'string') throw new Error('unprotect_secret gave no text');
      return text;
    },
  };
}

// ---------------------------------------------------------------------------------------------
// The page's own cryptography

function request(req) {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error || new Error('IndexedDB request failed'));
  });
}

function openKeyDb(indexedDB) {
  const req = indexedDB.open(KEY_DB, 1);
  req.onupgradeneeded = () => {
    const db = req.result;
    if (!db.objectStoreNames.contains(KEY_STORE)) db.createObjectStore(KEY_STORE);
  };
  return request(req);
}

// Keeps the key already stored, else stores `fresh`; one transaction, so two pages starting
// at once end up with the same key.
function keepOrStore(db, fresh) {
  return new Promise((resolve, reject) => {
    const tx = db.transaction(KEY_STORE, 'readwrite');
    const store = tx.objectStore(KEY_STORE);
    let chosen = fresh;
    const get = store.get(KEY_ID);
    get.onsuccess = () => {
      if (get.result) chosen = get.result;
      else store.put(fresh, KEY_ID);
    };
    tx.oncomplete = () => resolve(chosen);
    tx.onerror = () => reject(tx.error || new Error('IndexedDB transaction failed'));
    tx.onabort = () => reject(tx.error || new Error('IndexedDB transaction aborted'));
  });
}

function toBase64(bytes) {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * AES-GCM with a 256-bit key that is generated non-extractable and kept in IndexedDB.
 * `crypto` is a WebCrypto implementation (subtle + getRandomValues).
 */
export function pageCipher({ crypto = globalThis.crypto, indexedDB = globalThis.indexedDB } = {}) {
  let keyPromise = null;

  async function loadKey() {
    if (!crypto || !crypto.subtle || typeof crypto.getRandomValues !== 'function') {
      throw new Error('page cryptography not available');
    }
    if (!indexedDB || typeof indexedDB.open !== 'function') throw new Error('IndexedDB not available');
    const fresh = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, [
      'encrypt',
      'decrypt',
    ]);
    const db = await openKeyDb(indexedDB);
    try {
      return await keepOrStore(db, fresh);
    } finally {
      if (typeof db.close === 'function') db.close();
    }
  }

  function key() {
    keyPromise ??= loadKey().catch((err) => {
      keyPromise = null;
      throw err;
    });
    return keyPromise;
  }

  return {
    async seal(text) {
      const k = await key();
      const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
      const data = new TextEncoder().encode(text);
      const cipher = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, k, data));
      const out = new Uint8Array(IV_BYTES + cipher.length);
      out.set(iv);
      out.set(cipher, IV_BYTES);
      return toBase64(out);
    },
    async open(sealed) {
      const k = await key();
      const bytes = fromBase64(sealed);
      if (bytes.length <= IV_BYTES) throw new Error('sealed text too short');
      const iv = bytes.slice(0, IV_BYTES);
      const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, k, bytes.slice(IV_BYTES));
      return new TextDecoder().decode(plain);
    },
  };
}

// ---------------------------------------------------------------------------------------------
// The sealer

// A reference names an entry of this page's memory; it reveals nothing of the secret.
let memoryCount = 0;
function memoryReference() {
  memoryCount += 1;
  return `${Date.now().toString(36)}-${memoryCount}-${Math.random().toString(36).slice(2)}`;
}

/**
 * seal(text) -> {sealed, by}; unseal(form) -> text or null; forgetExcept(forms) drops the
 * memory-only secrets that are not among `forms`.
 * `host` and `page` are the two protections above; `reference` names memory-only entries.
 */
export function createSealer({
  host = hostProtection(),
  page = pageCipher(),
  reference = memoryReference,
  warn = (...args) => console.warn(...args),
} = {}) {
  const memory = new Map();

  async function seal(text) {
    if (await host.available()) {
      try {
        return { sealed: await host.protect(text), by: SEALED_BY_HOST };
      } catch (err) {
        warn('Secret protection of the host failed:', err && err.message);
      }
    }
    try {
      return { sealed: await page.seal(text), by: SEALED_BY_PAGE };
    } catch (err) {
      warn('Secret protection not available, the session is kept in memory only:', err && err.message);
    }
    const ref = reference();
    memory.set(ref, text);
    return { sealed: ref, by: SEALED_IN_MEMORY };
  }

  async function unseal(form) {
    if (!isSealedForm(form)) return null;
    try {
      switch (form.by) {
        case SEALED_BY_HOST:
          return await host.unprotect(form.sealed);
        case SEALED_BY_PAGE:
          return await page.open(form.sealed);
        case SEALED_IN_MEMORY:
          return memory.has(form.sealed) ? memory.get(form.sealed) : null;
        default:
          return null;
      }
    } catch (err) {
      warn('A stored secret cannot be opened:', err && err.message);
      return null;
    }
  }

  /** Drops the memory-only secrets other than those of `keep` (sealed forms). */
  function forgetExcept(keep = []) {
    const kept = new Set(
      keep.filter((form) => isSealedForm(form) && form.by === SEALED_IN_MEMORY).map((form) => form.sealed),
    );
    for (const ref of [...memory.keys()]) {
      if (!kept.has(ref)) memory.delete(ref);
    }
  }

  return { seal, unseal, forgetExcept };
}
