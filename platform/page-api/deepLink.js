// Links of the program's own scheme: those it was started with, and those that arrive later
// (a second start hands its link to the running program).

import { invoke } from './core.js';
import { listen } from './event.js';

/** The links that started the program, or null. */
export const getCurrent = () => invoke('deep_link.get_current');

/**
 * Calls `handler(urls)` with the list of new links each time the host reports some.
 * Events with the same name sent by a page are not links and are ignored.
 */
export function onOpenUrl(handler) {
  if (typeof handler !== 'function') {
    return Promise.reject(new TypeError('onOpenUrl: the handler must be a function'));
  }
  return listen('deep-link://new-url', (evt) => {
    if (evt.source === null && Array.isArray(evt.payload)) handler(evt.payload);
  });
}
