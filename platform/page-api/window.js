// Windows of the program.
//
// A Window is a handle by label; every method calls the platform's window operation with
// {label}. getCurrentWindow() needs no round trip: the label of the page's own window is
// part of the injected page object.
//
// Window events (listen/once/onResized) are the platform's own events "window:<name>"
// (resized, moved, focus, blur, close-requested, destroyed), sent by the host (source null)
// with the payload {label}; a handle only sees those of its own window.
//
// Loading this module also installs the drag region: a primary-button press on an element
// marked `data-nemla-drag-region` starts moving the window, and the second press of a double
// click maximises or restores it. A nested element marked `data-nemla-drag-region="false"`
// (a button inside the bar) is excluded.

import { invoke, isDesktop } from './core.js';
import { listen as listenEvent } from './event.js';

const NOT_AVAILABLE = 'desktop platform not available';
const WINDOW_EVENTS = ['resized', 'moved', 'focus', 'blur', 'close-requested', 'destroyed'];

function windowEventName(name) {
  const short = typeof name === 'string' && name.startsWith('window:') ? name.slice(7) : name;
  if (!WINDOW_EVENTS.includes(short)) {
    throw new TypeError(`unknown window event "${name}"`);
  }
  return `window:${short}`;
}

function isFiniteNumber(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

export class Window {
  constructor(label) {
    if (typeof label !== 'string' || label === '') {
      throw new TypeError('a window label must be a non-empty string');
    }
    this.label = label;
  }

  _op(name, extra = {}) {
    return invoke(`window.${name}`, { label: this.label, ...extra });
  }

  show() { return this._op('show'); }
  hide() { return this._op('hide'); }
  close() { return this._op('close'); }
  setFocus() { return this._op('set_focus'); }
  minimize() { return this._op('minimize'); }
  toggleMaximize() { return this._op('toggle_maximize'); }
  isMaximized() { return this._op('is_maximized'); }
  isVisible() { return this._op('is_visible'); }
  isFocused() { return this._op('is_focused'); }
  /** Physical pixels: {width, height}. */
  innerSize() { return this._op('inner_size'); }
  scaleFactor() { return this._op('scale_factor'); }

  /** Logical position {x, y}. */
  setPosition(position) {
    const { x, y } = position || {};
    if (!isFiniteNumber(x) || !isFiniteNumber(y)) {
      return Promise.reject(new TypeError('setPosition: expects {x, y} numbers'));
    }
    return this._op('set_position', { x, y });
  }

  /** Logical size {width, height}. */
  setSize(size) {
    const { width, height } = size || {};
    if (!isFiniteNumber(width) || !isFiniteNumber(height) || width <= 0 || height <= 0) {
      return Promise.reject(new TypeError('setSize: expects positive {width, height} numbers'));
    }
    return this._op('set_size', { width, height });
  }

  _isMine(evt) {
    return evt.source === null && evt.payload != null && evt.payload.label === this.label;
  }

  /** Every event `name` of this window; resolves with unlisten(). */
  listen(name, handler) {
    let event;
    try {
      event = windowEventName(name);
      if (typeof handler !== 'function') throw new TypeError('listen: the handler must be a function');
    } catch (err) {
      return Promise.reject(err);
    }
    return listenEvent(event, (evt) => {
      if (this._isMine(evt)) handler(evt);
    });
  }

  /**
   * The next event `name` of this window only. The listener is removed before the handler
   * runs: while a page listens for "close-requested" the platform holds a close back, so a
   * handler that closes the window again must find the listener gone.
   */
  once(name, handler) {
    let event;
    try {
      event = windowEventName(name);
      if (typeof handler !== 'function') throw new TypeError('once: the handler must be a function');
    } catch (err) {
      return Promise.reject(err);
    }
    let fired = false;
    const registration = listenEvent(event, async (evt) => {
      if (fired || !this._isMine(evt)) return;
      fired = true;
      try {
        const unlisten = await registration;
        await unlisten();
      } catch {
        // Removal failed; the handler still runs exactly once.
      }
      handler(evt);
    });
    return registration;
  }

  onResized(handler) {
    return this.listen('resized', handler);
  }
}

/** The page's own window. Throws when the page does not run in the desktop shell. */
export function getCurrentWindow() {
  if (!isDesktop()) throw new Error(NOT_AVAILABLE);
  const meta = window.__NEMLA__.metadata;
  const label = meta && meta.currentWindow && meta.currentWindow.label;
  if (typeof label !== 'string' || label === '') {
    throw new Error('the current window has no label');
  }
  return new Window(label);
}

/** Handles of every window that exists now. */
export async function getAllWindows() {
  const labels = await invoke('window.get_all_windows');
  return (Array.isArray(labels) ? labels : []).map((label) => new Window(label));
}

// ---- drag region ----

const DRAG_ATTR = 'data-nemla-drag-region';
const INSTALLED = Symbol.for('nemla.dragRegion');

function onDragPress(event) {
  if (event.button !== 0 || !isDesktop()) return;
  const target = event.target;
  const region = target && typeof target.closest === 'function' ? target.closest(`[${DRAG_ATTR}]`) : null;
  if (!region || region.getAttribute(DRAG_ATTR) === 'false') return;
  let label;
  try {
    label = getCurrentWindow().label;
  } catch {
    return;
  }
  // detail counts the presses of a multi-click: 1 starts a drag, 2 is the double click.
  const op = event.detail === 2 ? 'window.internal_toggle_maximize' : event.detail === 1 ? 'window.start_dragging' : null;
  if (op) invoke(op, { label }).catch(() => {});
}

/**
 * Installs the drag-region handler on `doc` (once per document). Returns a function that
 * removes it again.
 */
export function installDragRegion(doc = typeof document !== 'undefined' ? document : null) {
  if (!doc) return () => {};
  if (!doc[INSTALLED]) {
    doc.addEventListener('mousedown', onDragPress);
    doc[INSTALLED] = () => {
      doc.removeEventListener('mousedown', onDragPress);
      delete doc[INSTALLED];
    };
  }
  return doc[INSTALLED];
}

installDragRegion();
