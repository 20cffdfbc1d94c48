// A small in-memory IndexedDB: open with upgrade, object stores, get/put in transactions
// that complete once their requests are done. Values are kept by reference (a CryptoKey
// stays the same object). `refuse: true` makes every open fail like a blocked database.

function later(fn) {
  setTimeout(fn, 0);
}

function makeTransaction(data, name) {
  const map = data.stores.get(name);
  if (!map) throw new Error(`NotFoundError: no object store "${name}"`);
  let pending = 0;
  let done = false;
  const tx = { oncomplete: null, onerror: null, onabort: null, error: null };

  function finishSoon() {
    later(() => {
      if (pending === 0 && !done) {
        done = true;
        if (tx.oncomplete) tx.oncomplete({});
      }
    });
  }

  function requestOf(run) {
    const req = { onsuccess: null, onerror: null, result: undefined, error: null };
    pending += 1;
    later(() => {
      req.result = run();
      if (req.onsuccess) req.onsuccess({});
      pending -= 1;
      finishSoon();
    });
    return req;
  }

  const store = {
    get: (key) => requestOf(() => map.get(key)),
    put: (value, key) => requestOf(() => {
      map.set(key, value);
      return key;
    }),
  };
  tx.objectStore = (n) => {
    if (n !== name) throw new Error(`NotFoundError: "${n}" is not in this transaction`);
    return store;
  };
  finishSoon();
  return tx;
}

export function fakeIndexedDB({ refuse = false } = {}) {
  const databases = new Map();
  return {
    databases,
    open(name) {
      const req = { onsuccess: null, onerror: null, onupgradeneeded: null, result: undefined, error: null };
      later(() => {
        if (refuse) {
          req.error = new Error('InvalidStateError: IndexedDB is not available');
          if (req.onerror) req.onerror({});
          return;
        }
        let data = databases.get(name);
        const fresh = !data;
        if (fresh) {
          data = { stores: new Map() };
          databases.set(name, data);
        }
        req.result = {
          objectStoreNames: { contains: (n) => data.stores.has(n) },
          createObjectStore: (n) => data.stores.set(n, new Map()),
          transaction: (n) => makeTransaction(data, n),
          close() {},
        };
        if (fresh && req.onupgradeneeded) req.onupgradeneeded({});
        if (req.onsuccess) req.onsuccess({});
      });
      return req;
    },
  };
}
