// Events between the pages and the native side.
//
// A handler receives {event, payload, source, id}: `source` is the label of the window that
// emitted the event, or null when the host (native side) sent it. listen() and once()
// resolve with an unlisten function (which returns a promise).

import { invoke, isDesktop } from './core.js';

function checkListenArgs(event, handler) {
  if (typeof event !== 'string' || event === '') {
    throw new TypeError('listen: the event name must be a non-empty string');
  }
  if (typeof handler !== 'function') {
    throw new TypeError(`listen ${event}: the handler must be a function`);
  }
}

function register(kind, event, handler) {
  if (!isDesktop()) return Promise.reject(new Error('desktop platform not available'));
  try {
    checkListenArgs(event, handler);
    const events = window.__NEMLA__.event;
    if (!events || typeof events[kind] !== 'function') {
      throw new Error('desktop platform not available');
    }
    return Promise.resolve(events[kind](event, handler));
  } catch (err) {
    return Promise.reject(err);
  }
}

export const listen = (event, handler) => register('listen', event, handler);

export const once = (event, handler) => register('once', event, handler);

/** To every listener in every window. */
export function emit(event, payload = null) {
  if (typeof event !== 'string' || event === '') {
    return Promise.reject(new TypeError('emit: the event name must be a non-empty string'));
  }
  return invoke('event.emit', { event, payload });
}

/** To the listeners of the window labelled `target`. */
export function emitTo(target, event, payload = null) {
  if (typeof target !== 'string' || target === '') {
    return Promise.reject(new TypeError('emitTo: the target must be a window label'));
  }
  if (typeof event !== 'string' || event === '') {
    return Promise.reject(new TypeError('emitTo: the event name must be a non-empty string'));
  }
  return invoke('event.emit_to', { target, event, payload });
}
