// Sealing of the session's secrets: by the host in the desktop shell, else by the page's
// own AES-GCM key kept in IndexedDB, else in this page's memory only.

import { webcrypto } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';
import { createSealer, hostProtection, pageCipher } from '../../../web/core/secrets.js';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';
import { fakeIndexedDB } from './fake-idb.js';

const SECRET = 'tok_4f9c2e81-secret';

// A host that seals by reversing and tagging the text; `fail` makes it refuse.
function fakeHost({ available = true, fail = false } = {}) {
  const calls = [];
  return {
    calls,
    available: async () => available,
    async protect(text) {
      calls.push(['protect', text]);
      if (fail) throw new Error('secret protection is not available');
      return `sealed:${[...text].reverse().join('')}`;
    },
    async unprotect(sealed) {
      calls.push(['unprotect', sealed]);
      if (fail) throw new Error('secret protection is not available');
      return [...sealed.slice('sealed:'.length)].reverse().join('');
    },
  };
}

const quiet = () => {};

describe('pageCipher', () => {
  it('seals and opens; the sealed text holds nothing of the clear text', async () => {
    const cipher = pageCipher({ crypto: webcrypto, indexedDB: fakeIndexedDB() });
    const sealed = await cipher.seal(SECRET);
    expect(sealed).not.toContain(SECRET);
    expect(sealed).not.toContain(Buffer.from(SECRET).toString('base64').slice(0, 12));
    expect(await cipher.open(sealed)).toBe(SECRET);
    // A fresh IV each time.
    expect(await cipher.seal(SECRET)).not.toBe(sealed);
  });

  it('keeps one non-extractable key in IndexedDB, shared by later pages', async () => {
    const idb = fakeIndexedDB();
    const sealed = await pageCipher({ crypto: webcrypto, indexedDB: idb }).seal(SECRET);
    const [key] = [...idb.databases.get('nemla-secrets').stores.get('keys').values()];
    expect(key.extractable).toBe(false);
    expect(key.algorithm.name).toBe('AES-GCM');
    await expect(webcrypto.subtle.exportKey('raw', key)).rejects.toThrow();
    // The next page start (a new cipher on the same database) opens what this one sealed.
    expect(await pageCipher({ crypto: webcrypto, indexedDB: idb }).open(sealed)).toBe(SECRET);
  });

  it('cannot open a text sealed under another key, nor a damaged one', async () => {
    const sealed = await pageCipher({ crypto: webcrypto, indexedDB: fakeIndexedDB() }).seal(SECRET);
    const other = pageCipher({ crypto: webcrypto, indexedDB: fakeIndexedDB() });
    await expect(other.open(sealed)).rejects.toThrow();
    const own = pageCipher({ crypto: webcrypto, indexedDB: fakeIndexedDB() });
    const mine = await own.seal(SECRET);
    const flipped = (mine[20] === 'A' ? 'B' : 'A');
    await expect(own.open(mine.slice(0, 20) + flipped + mine.slice(21))).rejects.toThrow();
  });

  it.each([
    ['no IndexedDB', { crypto: webcrypto, indexedDB: null }],
    ['IndexedDB refusing', { crypto: webcrypto, indexedDB: fakeIndexedDB({ refuse: true }) }],
    ['no WebCrypto', { crypto: null, indexedDB: fakeIndexedDB() }],
  ])('fails with %s', async (_name, deps) => {
    await expect(pageCipher(deps).seal(SECRET)).rejects.toThrow();
  });
});

describe('createSealer', () => {
  it('in the shell: the host seals and opens', async () => {
    const host = fakeHost();
    const sealer = createSealer({ host, page: pageCipher({ crypto: webcrypto, indexedDB: fakeIndexedDB() }), warn: quiet });
    const form = await sealer.seal(SECRET);
    expect(form).toEqual({ sealed: `sealed:${[...SECRET].reverse().join('')}`, by: 'host' });
    expect(await sealer.unseal(form)).toBe(SECRET);
    expect(host.calls.map(([op]) => op)).toEqual(['protect', 'unprotect']);
  });

  it('host refusing: the page seals instead', async () => {
    const sealer = createSealer({
      host: fakeHost({ fail: true }),
      page: pageCipher({ crypto: webcrypto, indexedDB: fakeIndexedDB() }),
      warn: quiet,
    });
    const form = await sealer.seal(SECRET);
    expect(form.by).toBe('page');
    expect(JSON.stringify(form)).not.toContain(SECRET);
    expect(await sealer.unseal(form)).toBe(SECRET);
  });

  it('outside the shell without page cryptography: memory only, gone for a new page', async () => {
    const deps = { host: fakeHost({ available: false }), warn: quiet };
    const page = pageCipher({ crypto: webcrypto, indexedDB: fakeIndexedDB({ refuse: true }) });
    const sealer = createSealer({ ...deps, page });
    const form = await sealer.seal(SECRET);
    expect(form.by).toBe('memory');
    expect(JSON.stringify(form)).not.toContain(SECRET);
    expect(await sealer.unseal(form)).toBe(SECRET);
    expect(deps.host.calls).toEqual([]);
    // After a reload the page's memory is new.
    expect(await createSealer({ ...deps, page }).unseal(form)).toBeNull();
  });

  it.each([
    ['an unknown sealer', { sealed: 'x', by: 'elsewhere' }, {}],
    ['a damaged page seal', { sealed: 'bm90IGEgc2VhbA==', by: 'page' }, {}],
    ['a host seal the host cannot open', { sealed: 'sealed:x', by: 'host' }, { fail: true }],
    ['a value that is no sealed form', { sealed: 1, by: 'page' }, {}],
  ])('gives null for %s and logs no secret', async (_name, form, hostOptions) => {
    const warn = vi.fn();
    const sealer = createSealer({
      host: fakeHost(hostOptions),
      page: pageCipher({ crypto: webcrypto, indexedDB: fakeIndexedDB() }),
      warn,
    });
    await sealer.seal(SECRET);
    expect(await sealer.unseal(form)).toBeNull();
    expect(JSON.stringify(warn.mock.calls)).not.toContain(SECRET);
  });
});

describe('hostProtection through the page object', () => {
  it('calls protect_secret and unprotect_secret with {text}', async () => {
    const bridge = installFakeBridge({
      answers: {
        protect_secret: ({ text }) => `P(${text})`,
        unprotect_secret: ({ text }) => text.slice(2, -1),
      },
    });
    try {
      const host = hostProtection();
      expect(await host.available()).toBe(true);
      expect(await host.protect('abc')).toBe('P(abc)');
      expect(await host.unprotect('P(abc)')).toBe('abc');
      expect(bridge.calls).toEqual([
        { cmd: 'protect_secret', args: { text: 'abc' } },
        { cmd: 'unprotect_secret', args: { text: 'P(abc)' } },
      ]);
    } finally {
      removeFakeBridge();
    }
  });

  it('is not available outside the shell', async () => {
    removeFakeBridge();
    expect(await hostProtection().available()).toBe(false);
  });
});
