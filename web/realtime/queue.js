// The queue of pushed events between the socket and their reactions.
//
// A lone event is handled at once, in the task that received it. Events that follow it
// within the same frame wait for the next frame and are handled there together, so that
// the page's reactive updates and its drawing happen once for all of them rather than
// once per event. A frame handles events for at most `budgetMs`; what is left waits for
// the frame after, so a burst of any size never blocks the page for long. The order of
// the events is kept.

import { monotonicNow, nextFrame } from './frame.js';

/** The time a frame spends on queued events before it lets the page draw. */
export const EVENT_BUDGET_MS = 8;

/**
 * `handle(item)` handles one event (and never throws); `schedule(fn)` runs `fn` at the
 * next frame; `now()` reads a monotonic clock in milliseconds.
 */
export function eventQueue({ handle, schedule = nextFrame, now = monotonicNow, budgetMs = EVENT_BUDGET_MS }) {
  let items = [];
  let head = 0;
  // A frame is awaited: events that arrive meanwhile are queued for it.
  let waiting = false;

  const size = () => items.length - head;

  function take() {
    const item = items[head];
    items[head] = undefined;
    head += 1;
    if (head === items.length) {
      items = [];
      head = 0;
    }
    return item;
  }

  function drain() {
    waiting = false;
    const start = now();
    let handled = 0;
    while (size() > 0 && (handled === 0 || now() - start < budgetMs)) {
      handle(take());
      handled += 1;
    }
    // Events were handled in this frame: the next one still gathers what arrives, so a
    // burst goes on being handled per frame; a frame without events ends the gathering.
    if (handled > 0) {
      waiting = true;
      schedule(drain);
    }
  }

  return {
    push(item) {
      if (waiting) {
        items.push(item);
        return;
      }
      handle(item);
      waiting = true;
      schedule(drain);
    },

    /** Drops the events that wait (the session they belong to has ended). */
    clear() {
      items = [];
      head = 0;
    },

    /** The number of events that wait for a frame. */
    get pending() {
      return size();
    },
  };
}
