// Windows that show one of the program's pages.
//
//   const w = new WebviewWindow('notif-1', { url: 'notification.html?…', width: 360, … });
//   w.once('nemla://created', () => …);        // the window exists
//   w.once('nemla://error', (e) => …);         // creation failed; e.payload is the message
//   await w.created();                         // or: resolves w, rejects with the Error
//
// The constructor asks the platform to create the window at once
// (webview.create_webview_window); the two pseudo-events above report how that ended and
// also fire for handlers added after the fact. Every other event name, and every method,
// is the one of Window (see window.js). WebviewWindow.getByLabel / getAll only look windows
// up (window.get_all_windows); they create nothing.

import { invoke } from './core.js';
import { Window } from './window.js';

const CREATED = 'nemla://created';
const ERROR = 'nemla://error';

// The options the platform understands; anything else is not sent.
const OPTION_KEYS = [
  'url', 'title', 'width', 'height', 'x', 'y', 'minWidth', 'minHeight', 'center', 'resizable',
  'decorations', 'transparent', 'shadow', 'alwaysOnTop', 'skipTaskbar', 'visible', 'focus',
];

const LOOKUP = Symbol('lookup');

function creationArgs(label, options) {
  const args = { label };
  for (const key of OPTION_KEYS) {
    if (options[key] !== undefined) args[key] = options[key];
  }
  return args;
}

export class WebviewWindow extends Window {
  constructor(label, options = {}) {
    super(label);
    if (options === LOOKUP) {
      this._outcome = Promise.resolve({ ok: true });
      return;
    }
    // The outcome never rejects, so nobody has to listen for it.
    this._outcome = invoke('webview.create_webview_window', creationArgs(label, options || {})).then(
      () => ({ ok: true }),
      (error) => ({ ok: false, error: error instanceof Error ? error : new Error(String(error)) }),
    );
  }

  /** Resolves with this handle once the window exists; rejects when creation failed. */
  created() {
    return this._outcome.then((o) => (o.ok ? this : Promise.reject(o.error)));
  }

  once(name, handler) {
    if (name !== CREATED && name !== ERROR) return super.once(name, handler);
    if (typeof handler !== 'function') {
      return Promise.reject(new TypeError('once: the handler must be a function'));
    }
    let active = true;
    this._outcome.then((o) => {
      if (!active) return;
      if (o.ok && name === CREATED) handler({ event: CREATED, payload: null, source: null });
      if (!o.ok && name === ERROR) handler({ event: ERROR, payload: o.error.message, source: null });
    });
    return Promise.resolve(async () => {
      active = false;
    });
  }

  /** The window labelled `label`, or null when it does not exist (any more). */
  static async getByLabel(label) {
    const labels = await invoke('window.get_all_windows');
    return Array.isArray(labels) && labels.includes(label) ? new WebviewWindow(label, LOOKUP) : null;
  }

  static async getAll() {
    const labels = await invoke('window.get_all_windows');
    return (Array.isArray(labels) ? labels : []).map((label) => new WebviewWindow(label, LOOKUP));
  }
}
