// Key-value stores kept in JSON files in the program's data folder.
//
//   const store = await load('credentials.json', { autoSave: true });
//   await store.set('credentials', record);
//   await store.get('credentials');   // the value, or undefined when the key is missing
//
// `autoSave` is true/false or a debounce delay in milliseconds; leaving it out keeps the
// platform's default. The path is a bare file name (the platform refuses anything else).

import { invoke } from './core.js';

function isKey(key) {
  return typeof key === 'string';
}

export class Store {
  constructor(rid, path) {
    this.rid = rid;
    this.path = path;
  }

  _call(op, extra = {}) {
    return invoke(`store.${op}`, { rid: this.rid, ...extra });
  }

  _keyed(op, key, extra = {}) {
    if (!isKey(key)) return Promise.reject(new TypeError(`store.${op}: the key must be a string`));
    return this._call(op, { key, ...extra });
  }

  async get(key) {
    const result = await this._keyed('get', key);
    return result && result.exists ? result.value : undefined;
  }

  set(key, value) {
    if (value === undefined) {
      return Promise.reject(new TypeError('store.set: the value must not be undefined'));
    }
    return this._keyed('set', key, { value });
  }

  has(key) { return this._keyed('has', key); }
  /** Resolves true when the key was there. */
  delete(key) { return this._keyed('delete', key); }
  clear() { return this._call('clear'); }
  reset() { return this._call('reset'); }
  keys() { return this._call('keys'); }
  values() { return this._call('values'); }
  entries() { return this._call('entries'); }
  length() { return this._call('length'); }
  /** Re-reads the file, dropping unsaved changes. */
  reload() { return this._call('reload'); }
  /** Writes the file now. */
  save() { return this._call('save'); }
}

export async function load(path, options = {}) {
  if (typeof path !== 'string' || path === '') {
    throw new TypeError('load: the store path must be a non-empty string');
  }
  const args = { path };
  const autoSave = options ? options.autoSave : undefined;
  if (autoSave !== undefined) {
    const valid = typeof autoSave === 'boolean' || (Number.isInteger(autoSave) && autoSave >= 0);
    if (!valid) throw new TypeError('load: autoSave must be a boolean or a delay in milliseconds');
    args.autoSave = autoSave;
  }
  const result = await invoke('store.load', args);
  if (!result || result.rid === undefined || result.rid === null) {
    throw new Error(`store "${path}" could not be loaded`);
  }
  const store = new Store(result.rid, path);
  // True when the file could not be read and was set aside for a fresh one: told to the
  // first load of the file only.
  store.setAside = result.setAside === true;
  return store;
}
