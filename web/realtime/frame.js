// Scheduling for work that is done once per frame for a burst of pushed events.
//
// While the page is shown, "next frame" is the next animation frame (with a timer as a
// safety net: a page that stops drawing still gets its work done). A hidden page draws no
// frames and its timers are slowed down, so there the work runs as the next task instead.

/** About one frame at 60 Hz. */
export const FRAME_MS = 16;
/** The timer that stands in for a frame that does not come while the page is shown. */
export const FRAME_SAFETY_MS = 100;

function isHidden(doc) {
  return !!doc && doc.visibilityState === 'hidden';
}

// The next task, without the slowing-down of timers in hidden pages.
function nextTask(fn) {
  if (typeof MessageChannel === 'function') {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      fn();
    };
    channel.port2.postMessage(null);
    return;
  }
  setTimeout(fn, 0);
}

/**
 * Runs `fn` once at the next frame of a shown page, or as the next task of a hidden one.
 * `g` is the global object (tests pass their own).
 */
export function nextFrame(fn, g = globalThis) {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    fn();
  };
  if (isHidden(g.document) || typeof g.requestAnimationFrame !== 'function') {
    nextTask(once);
    return;
  }
  g.requestAnimationFrame(once);
  setTimeout(once, FRAME_SAFETY_MS);
}

/** Milliseconds from a monotonic clock. */
export function monotonicNow() {
  return typeof performance !== 'undefined' && typeof performance.now === 'function' ? performance.now() : Date.now();
}
