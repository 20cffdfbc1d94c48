// The pop-up manager: small always-on-top notification windows at the bottom right of the
// screen, stacked up to five, each closing itself after 10 s, with repeats of the same kind
// for the same conversation suppressed for 10 s. Each pop-up keeps the lowest slot that was
// free when it opened until its window is gone, so open pop-ups never cover each other. Without the desktop interfaces (outside
// the shell) a request becomes a system notification, or the page's own notification.
//
// In a burst of requests, a pop-up that five newer requests follow before its turn to be
// placed is not opened at all: those five would close it at once. System notifications are
// at most five per 10 s; the unread counter and the chat list show the rest.
//
// The pop-up windows talk back through two events: "notification-action" (a button was
// pressed) and "notif-closed" (the pop-up is closing). Only events sent by a pop-up window
// (a label "notif-…") are taken: another page, or the host, cannot fake a pop-up's click.
//
// Everything reached outside comes from `env`, so tests can replace it.

import { desktopApis, loadDesktopApis } from '../core/desktop.js';
import { uiLang } from '../core/values.js';

export const POPUP_LABEL_PREFIX = 'notif-';
export const POPUP_PAGE = 'notification.html';
export const DEDUP_KEYS_KEPT = 50;
export const POPUP_TEXT_MAX = 120;
export const NATIVE_TEXT_MAX = 100;
// How long closing a pop-up waits for its window to be gone before its slot is given again.
export const CLOSE_WAIT_MS = 1000;

/** Whether an event came from a pop-up window (label glob "notif-*"). */
export function isPopupSource(source) {
  return typeof source === 'string' && source.startsWith(POPUP_LABEL_PREFIX);
}

function defaultEnv() {
  return {
    apis: desktopApis,
    loadDesktopApis,
    t: (key) => (typeof globalThis.t === 'function' ? globalThis.t(key) : key),
    // The interface language, which the pop-up page takes for its own.
    lang: () => uiLang() || '',
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    screen: () => globalThis.screen,
    pageNotification: () => globalThis.Notification,
    log: console,
  };
}

function present(value) {
  return value !== undefined && value !== null && value !== '';
}

function textOf(value) {
  return present(value) ? String(value) : '';
}

/** The first `max` characters (code points) of `text`: a surrogate pair is never split. */
export function cutText(text, max) {
  const chars = Array.from(text);
  return chars.length <= max ? text : chars.slice(0, max).join('');
}

export class PopupManager {
  constructor(overrides = {}) {
    this._env = { ...defaultEnv(), ...overrides };
    this.activeLabels = [];
    this.enabled = true;
    this.onActionCb = null;
    this.POPUP_W = 360;
    this.POPUP_H = 130;
    this.POPUP_GAP = 8;
    this.MARGIN_BOTTOM = 60;
    this.MAX_STACK = 5;
    this.TTL = 10000;
    this._recentKeys = new Map();
    this.DEDUP_TTL = 10000;
    // Time part of the last label given out; two pop-ups in one millisecond get different labels.
    this._lastLabelTime = 0;
    // The question to the host whether the main window is in view, while it is on its way.
    this._inViewQuestion = null;
    // The close timer of each pop-up whose window may still be there, by label.
    this._timers = new Map();
    // The slot of each pop-up whose window may still be there, by label.
    this._slots = new Map();
    // Resolves when the pop-up's window is gone, by label.
    this._gone = new Map();
    // Pop-ups are placed one after another, so two requests never count the same free slot.
    this._placing = Promise.resolve();
    // Pop-up requests made so far; a request waiting to be placed knows its number.
    this._requests = 0;
    // When the system notifications of the last 10 s were sent.
    this._nativeSent = [];
    // The page's own notification permission asked for, while the question is open.
    this._permissionAsked = null;
  }

  _lang() {
    try {
      return textOf(this._env.lang());
    } catch {
      return '';
    }
  }

  _t(key) {
    try {
      const text = this._env.t(key);
      return typeof text === 'string' ? text : key;
    } catch {
      return key;
    }
  }

  /** Loads the desktop interfaces and listens for the pop-ups' two events. */
  async init() {
    const { apis } = this._env;
    try {
      await this._env.loadDesktopApis();
    } catch (err) {
      this._env.log.warn('Plimo APIs not available:', err);
    }
    if (typeof apis.listenEvent !== 'function') return;
    this._listen('notification-action', (evt) => {
      if (typeof this.onActionCb === 'function') this.onActionCb(evt.payload);
    });
    this._listen('notif-closed', (evt) => {
      const payload = evt.payload;
      if (payload && typeof payload === 'object' && present(payload.label)) this._removeLabel(String(payload.label));
    });
  }

  // Listens without waiting; only events sent by a pop-up window reach `handler`.
  _listen(name, handler) {
    const onEvent = (evt) => {
      if (!evt || !isPopupSource(evt.source)) return;
      handler(evt);
    };
    try {
      Promise.resolve(this._env.apis.listenEvent(name, onEvent)).catch((err) =>
        this._env.log.warn(`Listening for ${name} failed:`, err),
      );
    } catch (err) {
      this._env.log.warn(`Listening for ${name} failed:`, err);
    }
  }

  onAction(callback) {
    this.onActionCb = callback;
  }

  /** Asks for a pop-up of `type` ("visitor_message" or "transfer_request"). */
  async show(type, request = {}) {
    if (!this.enabled) return;
    const req = request && typeof request === 'object' ? request : {};
    const now = this._env.now();
    const key = `${type}:${present(req.convId) && req.convId !== 0 ? String(req.convId) : '0'}`;
    const last = this._recentKeys.get(key);
    if (last !== undefined && now - last < this.DEDUP_TTL) return;
    this._recentKeys.set(key, now);
    if (this._recentKeys.size > DEDUP_KEYS_KEPT) {
      for (const [k, at] of this._recentKeys) {
        if (now - at > this.DEDUP_TTL) this._recentKeys.delete(k);
      }
    }
    if (type === 'visitor_message' && (await this._mainWindowInView())) return;
    if (!this._env.apis.webviewWindowClass) {
      await this._nativeNotification(type, req);
      return;
    }
    this._requests += 1;
    const number = this._requests;
    const placed = this._placing.then(() => {
      // Newer requests that fill the whole stack would close this pop-up as soon as it opened.
      if (this._requests - number >= this.MAX_STACK) return undefined;
      return this._showPopup(type, req);
    });
    this._placing = placed.catch(() => {});
    await placed;
  }

  // True when the main window is both focused and visible; a failed question counts as no.
  // Requests made while the host is being asked share that answer: a burst of messages
  // asks once, not once per chat.
  _mainWindowInView() {
    if (!this._inViewQuestion) {
      this._inViewQuestion = this._askMainWindowInView().finally(() => {
        this._inViewQuestion = null;
      });
    }
    return this._inViewQuestion;
  }

  async _askMainWindowInView() {
    const main = this._env.apis.mainWindowHandle;
    if (!main) return false;
    try {
      const [focused, visible] = await Promise.all([main.isFocused(), main.isVisible()]);
      return focused === true && visible === true;
    } catch {
      return false;
    }
  }

  _nextLabel() {
    const time = Math.max(this._env.now(), this._lastLabelTime + 1);
    this._lastLabelTime = time;
    return `${POPUP_LABEL_PREFIX}${time}`;
  }

  /** The pop-up page's query, in its field order. */
  _popupQuery(type, req, label) {
    const transfer = type === 'transfer_request';
    return new URLSearchParams([
      ['type', textOf(type)],
      ['name', textOf(req.name) || this._t('notify.visitor_default')],
      ['text', cutText(textOf(req.text), POPUP_TEXT_MAX)],
      ['convId', present(req.convId) ? String(req.convId) : '0'],
      ['label', label],
      ['color', textOf(req.color)],
      ['typeLabel', this._t(transfer ? 'notify.type_transfer' : 'notify.type_message')],
      ['openBtn', this._t('notify.open_btn')],
      ['acceptBtn', this._t('notify.accept_btn')],
      ['emptyMsg', this._t('notify.empty_message')],
      ['closeBtn', this._t('notify.close_btn')],
      ['lang', this._lang()],
    ]).toString();
  }

  /** Top-left corner of slot `n` (0 is the lowest), in the page's pixel units. */
  _position(n) {
    const screen = this._env.screen() || {};
    const width = Number(screen.width) || 0;
    const height = Number(screen.height) || 0;
    return {
      x: width - this.POPUP_W - 4,
      y: Math.max(8, height - this.MARGIN_BOTTOM - (n + 1) * (this.POPUP_H + this.POPUP_GAP)),
    };
  }

  /** The lowest slot that no pop-up holds. */
  _freeSlot() {
    const taken = new Set(this._slots.values());
    let n = 0;
    while (taken.has(n)) n += 1;
    return n;
  }

  async _showPopup(type, req) {
    await this._pruneDeadWindows();
    while (this.activeLabels.length >= this.MAX_STACK) await this._closeByLabel(this.activeLabels[0]);
    const n = this._freeSlot();
    const label = this._nextLabel();
    const { x, y } = this._position(n);
    const WebviewWindow = this._env.apis.webviewWindowClass;
    let win;
    try {
      win = new WebviewWindow(label, {
        url: `${POPUP_PAGE}?${this._popupQuery(type, req, label)}`,
        title: '',
        width: this.POPUP_W,
        height: this.POPUP_H,
        x,
        y,
        resizable: false,
        decorations: false,
        transparent: true,
        shadow: false,
        alwaysOnTop: true,
        skipTaskbar: true,
        visible: true,
        focus: false,
        tabbingIdentifier: label,
      });
      this.activeLabels.push(label);
      this._slots.set(label, n);
      let gone;
      const promise = new Promise((resolve) => {
        gone = resolve;
      });
      this._gone.set(label, { promise, resolve: gone });
      if (typeof win.created === 'function') await win.created();
    } catch (err) {
      this._forget(label);
      this._env.log.error('Notification popup error:', err);
      await this._nativeNotification(type, req);
      return;
    }
    this._track(win, label);
  }

  // The window's close request and its destruction forget the pop-up; its timer closes it.
  _track(win, label) {
    let closeListener = null;
    try {
      closeListener = Promise.resolve(
        win.once('close-requested', async () => {
          // The listener has removed itself before this runs, so this close goes through.
          try {
            await win.close();
          } catch {
            // Already gone.
          }
          this._forget(label);
        }),
      );
      closeListener.catch(() => {});
    } catch {
      // Without the listener the destruction, the prune or the timer forget the label.
    }
    try {
      Promise.resolve(
        win.once('destroyed', () => {
          this._forget(label);
          // A window that went without a close request leaves no listener behind.
          if (closeListener) closeListener.then((unlisten) => unlisten()).catch(() => {});
        }),
      ).catch(() => {});
    } catch {
      // As above.
    }
    // The lifetime ends the window whatever the list says: a pop-up whose own close
    // failed has already been forgotten there, and still goes.
    const timer = this._env.setTimeout(() => {
      this._timers.delete(label);
      this._closeWindow(label).catch(() => {});
    }, this.TTL);
    this._timers.set(label, timer);
  }

  async _closeByLabel(label) {
    if (!this.activeLabels.includes(label)) return;
    await this._closeWindow(label);
  }

  // Asks the pop-up's window to close, waits (a little at most) until it is gone, so a
  // pop-up placed next never shows in the same slot beside it, and forgets the pop-up.
  async _closeWindow(label) {
    const gone = this._gone.get(label);
    let asked = false;
    try {
      const win = await this._env.apis.webviewWindowClass.getByLabel(label);
      if (win) {
        await win.close();
        asked = true;
      }
    } catch {
      // Forgotten all the same.
    }
    if (asked && gone) {
      await Promise.race([gone.promise, new Promise((resolve) => this._env.setTimeout(resolve, CLOSE_WAIT_MS))]);
    }
    this._forget(label);
  }

  /** The pop-up is believed closed ("notif-closed"); its window keeps its slot until it is gone. */
  _removeLabel(label) {
    const at = this.activeLabels.indexOf(label);
    if (at >= 0) this.activeLabels.splice(at, 1);
  }

  /** The pop-up's window is gone: its label, its slot and its timer go. */
  _forget(label) {
    this._removeLabel(label);
    this._slots.delete(label);
    const gone = this._gone.get(label);
    if (gone) {
      this._gone.delete(label);
      gone.resolve();
    }
    const timer = this._timers.get(label);
    if (timer === undefined) return;
    this._timers.delete(label);
    this._env.clearTimeout(timer);
  }

  async _pruneDeadWindows() {
    const WebviewWindow = this._env.apis.webviewWindowClass;
    const labels = [...new Set([...this.activeLabels, ...this._slots.keys()])];
    if (!WebviewWindow || labels.length === 0) return;
    const dead = [];
    for (const label of labels) {
      try {
        if (!(await WebviewWindow.getByLabel(label))) dead.push(label);
      } catch {
        dead.push(label);
      }
    }
    for (const label of dead) this._forget(label);
  }

  // Whether a system notification may be sent now (at most MAX_STACK per DEDUP_TTL); it then counts.
  _nativeDue() {
    const now = this._env.now();
    this._nativeSent = this._nativeSent.filter((at) => now - at >= 0 && now - at < this.DEDUP_TTL);
    if (this._nativeSent.length >= this.MAX_STACK) return false;
    this._nativeSent.push(now);
    return true;
  }

  async _nativeNotification(type, req) {
    if (!this._nativeDue()) return;
    const title = this._t(type === 'transfer_request' ? 'notify.new_chat' : 'notify.new_message');
    const body = `${textOf(req.name) || this._t('notify.visitor_default')}: ${cutText(textOf(req.text), NATIVE_TEXT_MAX)}`;
    const service = this._env.apis.notificationModule;
    if (service) {
      try {
        let granted = (await service.isPermissionGranted()) === true;
        if (!granted) granted = (await service.requestPermission()) === 'granted';
        if (granted) {
          await service.sendNotification({ title, body });
          return;
        }
      } catch {
        // The page's own notification below.
      }
    }
    this._pageNotification(title, body);
  }

  _pageNotification(title, body) {
    try {
      const PageNotification = this._env.pageNotification();
      if (typeof PageNotification !== 'function') return;
      const make = () => new PageNotification(title, { body });
      if (PageNotification.permission === 'granted') {
        make();
      } else if (PageNotification.permission !== 'denied') {
        // One question at a time: the notifications of a burst wait for the same answer.
        if (!this._permissionAsked) {
          this._permissionAsked = Promise.resolve(PageNotification.requestPermission()).finally(() => {
            this._permissionAsked = null;
          });
        }
        this._permissionAsked
          .then((answer) => {
            if (answer === 'granted') make();
          })
          .catch(() => {});
      }
    } catch {
      // Nothing is reported about a notification that could not be shown.
    }
  }
}

export const popupManager = new PopupManager();
