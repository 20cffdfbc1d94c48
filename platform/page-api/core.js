// Page-side access to the desktop platform: host commands and platform operations.
//
// Every call goes through the global page object that the platform injects at document
// start (window.__NEMLA__). In an ordinary browser there is no such object: isDesktop()
// is false and every call rejects with Error("desktop platform not available"), which
// callers treat as the operation failing.

const NOT_AVAILABLE = 'desktop platform not available';

function bridge() {
  if (typeof window === 'undefined') return null;
  const nemla = window.__NEMLA__;
  return nemla && typeof nemla.invoke === 'function' ? nemla : null;
}

export function isDesktop() {
  return bridge() !== null;
}

function isPlainObject(value) {
  if (value === null || typeof value !== 'object') return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/**
 * Calls a host command ("update_tray_badge") or a platform operation ("window.show").
 * Resolves with the JSON result; rejects with an Error carrying the native message.
 */
export function invoke(cmd, args = {}) {
  const nemla = bridge();
  if (!nemla) return Promise.reject(new Error(NOT_AVAILABLE));
  if (typeof cmd !== 'string' || cmd === '') {
    return Promise.reject(new TypeError('invoke: the command name must be a non-empty string'));
  }
  if (!isPlainObject(args)) {
    return Promise.reject(new TypeError(`invoke ${cmd}: the arguments must be a plain object`));
  }
  try {
    return Promise.resolve(nemla.invoke(cmd, args));
  } catch (err) {
    return Promise.reject(err);
  }
}
