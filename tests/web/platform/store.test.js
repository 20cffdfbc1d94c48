// Stores: loading by file name, keyed operations on the handle, and a missing key.

import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';
import { Store, load } from '../../../platform/page-api/store.js';

afterEach(removeFakeBridge);

// A tiny in-memory store behind the fake bridge, answering like the platform does.
function storeBridge() {
  const data = new Map();
  return installFakeBridge({
    answers: {
      'store.load': () => ({ rid: 7 }),
      'store.get': ({ key }) => (data.has(key) ? { exists: true, value: data.get(key) } : { exists: false, value: null }),
      'store.set': ({ key, value }) => {
        data.set(key, value);
        return null;
      },
      'store.has': ({ key }) => data.has(key),
      'store.delete': ({ key }) => data.delete(key),
      'store.keys': () => [...data.keys()],
      'store.values': () => [...data.values()],
      'store.entries': () => [...data.entries()],
      'store.length': () => data.size,
    },
  });
}

describe('load', () => {
  it.each([
    ['with automatic saving', { autoSave: true }, { path: 'credentials.json', autoSave: true }],
    ['with a debounce delay', { autoSave: 100 }, { path: 'credentials.json', autoSave: 100 }],
    ['with the default', undefined, { path: 'credentials.json' }],
  ])('%s', async (_name, options, args) => {
    const bridge = storeBridge();
    const store = await load('credentials.json', options);
    expect(store).toBeInstanceOf(Store);
    expect(store.rid).toBe(7);
    expect(bridge.calls).toEqual([{ cmd: 'store.load', args }]);
  });

  it.each([
    ['an empty path', '', {}],
    ['a path that is no text', 42, {}],
    ['an autoSave that is neither flag nor delay', 'credentials.json', { autoSave: 'yes' }],
    ['a negative delay', 'credentials.json', { autoSave: -5 }],
  ])('refuses %s', async (_name, path, options) => {
    const bridge = storeBridge();
    await expect(load(path, options)).rejects.toThrow(TypeError);
    expect(bridge.calls).toEqual([]);
  });

  it.each([
    ['a file that was set aside', { rid: 7, setAside: true }, true],
    ['a file read as it was', { rid: 7, setAside: false }, false],
    ['an answer without the flag', { rid: 7 }, false],
  ])('tells of %s', async (_name, answer, setAside) => {
    installFakeBridge({ answers: { 'store.load': () => answer } });
    const store = await load('credentials.json');
    expect(store.setAside).toBe(setAside);
  });

  it('fails when the platform gives no handle', async () => {
    installFakeBridge({ answers: { 'store.load': null } });
    await expect(load('credentials.json')).rejects.toThrow('store "credentials.json" could not be loaded');
  });
});

describe('Store', () => {
  it('get of a missing key resolves undefined; a stored null stays null', async () => {
    storeBridge();
    const store = await load('credentials.json', { autoSave: true });
    await expect(store.get('credentials')).resolves.toBeUndefined();
    await store.set('cleared', null);
    await expect(store.get('cleared')).resolves.toBeNull();
  });

  it('keeps what is set, by key', async () => {
    storeBridge();
    const store = await load('credentials.json');
    const record = { apiUrl: 'https://api.nemla.chat', siteId: 3 };
    await store.set('credentials', record);
    await store.set('other', [1, 2]);
    await expect(store.get('credentials')).resolves.toEqual(record);
    await expect(store.has('credentials')).resolves.toBe(true);
    await expect(store.keys()).resolves.toEqual(['credentials', 'other']);
    await expect(store.values()).resolves.toEqual([record, [1, 2]]);
    await expect(store.entries()).resolves.toEqual([['credentials', record], ['other', [1, 2]]]);
    await expect(store.length()).resolves.toBe(2);
    await expect(store.delete('credentials')).resolves.toBe(true);
    await expect(store.delete('credentials')).resolves.toBe(false);
    await expect(store.get('credentials')).resolves.toBeUndefined();
  });

  // [operation, method call, arguments besides rid]
  it.each([
    ['store.get', (s) => s.get('k'), { key: 'k' }],
    ['store.set', (s) => s.set('k', { a: 1 }), { key: 'k', value: { a: 1 } }],
    ['store.has', (s) => s.has('k'), { key: 'k' }],
    ['store.delete', (s) => s.delete('k'), { key: 'k' }],
    ['store.clear', (s) => s.clear(), {}],
    ['store.reset', (s) => s.reset(), {}],
    ['store.keys', (s) => s.keys(), {}],
    ['store.values', (s) => s.values(), {}],
    ['store.entries', (s) => s.entries(), {}],
    ['store.length', (s) => s.length(), {}],
    ['store.reload', (s) => s.reload(), {}],
    ['store.save', (s) => s.save(), {}],
  ])('%s is sent with the handle', async (op, call, extra) => {
    const bridge = storeBridge();
    const store = await load('credentials.json');
    await call(store);
    expect(bridge.calls.at(-1)).toEqual({ cmd: op, args: { rid: 7, ...extra } });
  });

  it.each([
    ['a key that is no text', (s) => s.get(1)],
    ['an undefined value', (s) => s.set('k', undefined)],
  ])('refuses %s', async (_name, call) => {
    const bridge = storeBridge();
    const store = await load('credentials.json');
    await expect(call(store)).rejects.toThrow(TypeError);
    expect(bridge.commands()).toEqual(['store.load']);
  });
});
