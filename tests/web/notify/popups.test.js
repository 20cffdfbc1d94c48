// The pop-up manager against a fake window API: where pop-ups go, how long they live, which
// requests are suppressed, the fall-backs to system notifications, and which events it takes.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDesktopApis } from '../../../web/core/desktop.js';
import { loadPlatform } from '../../../web/core/platform.js';
import { PopupManager, isPopupSource } from '../../../web/notify/popups.js';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';

const T = {
  'notify.visitor_default': 'Visitor',
  'notify.type_transfer': 'New chat',
  'notify.type_message': 'Message',
  'notify.open_btn': 'Open',
  'notify.accept_btn': 'Accept',
  'notify.empty_message': '(empty message)',
  'notify.new_chat': 'New chat waiting!',
  'notify.new_message': 'New message',
  'notify.close_btn': 'Close',
};
const t = (key) => T[key] ?? key;

/**
 * A window API in the manner of the platform: windows by label; while a listener for a
 * window's close request is registered, a close only reports the request (the listener
 * removes itself first, so a second close goes through) and destroys nothing.
 */
function fakeWindows({ createFails = false } = {}) {
  const open = new Map();
  const created = [];
  class FakeWebviewWindow {
    constructor(label, options) {
      this.label = label;
      this.options = options;
      this.closeCalls = 0;
      this.listeners = new Map();
      this.failed = createFails;
      created.push(this);
      if (!createFails) open.set(label, this);
    }
    created() {
      return this.failed ? Promise.reject(new Error('window creation refused')) : Promise.resolve(this);
    }
    once(name, handler) {
      this.listeners.set(name, handler);
      return Promise.resolve(async () => this.listeners.delete(name));
    }
    fire(name) {
      const handler = this.listeners.get(name);
      this.listeners.delete(name);
      if (handler) handler({ event: `window:${name}`, payload: { label: this.label }, source: null });
    }
    /** The window goes without anyone asking (as when the user's system closes it). */
    vanish() {
      open.delete(this.label);
    }
    async close() {
      this.closeCalls += 1;
      if (!open.has(this.label)) throw new Error(`window "${this.label}" not found`);
      if (this.listeners.has('close-requested')) {
        this.fire('close-requested');
        return;
      }
      open.delete(this.label);
      this.fire('destroyed');
    }
    static async getByLabel(label) {
      return open.get(label) ?? null;
    }
  }
  return { FakeWebviewWindow, open, created };
}

function fakeEvents() {
  const handlers = new Map();
  return {
    listen: vi.fn(async (name, handler) => {
      handlers.set(name, handler);
      return async () => handlers.delete(name);
    }),
    deliver(name, payload, source) {
      const handler = handlers.get(name);
      if (handler) handler({ event: name, payload, source, id: 1 });
    },
  };
}

function makeManager({
  screen = { width: 1920, height: 1080 },
  createFails = false,
  main = { isFocused: async () => false, isVisible: async () => true },
  windowsAvailable = true,
  notificationModule = null,
  pageNotification = null,
  lang = 'en',
} = {}) {
  const windows = fakeWindows({ createFails });
  const events = fakeEvents();
  const apis = {
    webviewWindowClass: windowsAvailable ? windows.FakeWebviewWindow : false,
    mainWindowHandle: windowsAvailable ? main : null,
    listenEvent: windowsAvailable ? events.listen : null,
    notificationModule,
  };
  const log = { warn: vi.fn(), error: vi.fn() };
  const manager = new PopupManager({
    apis,
    loadDesktopApis: async () => {},
    t,
    lang: () => lang,
    screen: () => screen,
    pageNotification: () => pageNotification,
    log,
  });
  return { manager, windows, events, log, apis };
}

const query = (win) => new URLSearchParams(win.options.url.slice(win.options.url.indexOf('?') + 1));

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2025-03-01T10:00:00Z') });
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

describe('placing pop-ups', () => {
  it('stacks five pop-ups upwards from the bottom right of a 1080-unit screen', async () => {
    const { manager, windows } = makeManager();
    for (let id = 1; id <= 5; id++) await manager.show('transfer_request', { convId: id });
    expect(windows.created.map((w) => [w.options.x, w.options.y])).toEqual([
      [1556, 882],
      [1556, 744],
      [1556, 606],
      [1556, 468],
      [1556, 330],
    ]);
    expect(manager.activeLabels).toEqual(windows.created.map((w) => w.label));
  });

  it('keeps the top edge at 8 on a very low screen', async () => {
    const { manager, windows } = makeManager({ screen: { width: 800, height: 150 } });
    await manager.show('transfer_request', { convId: 1 });
    expect([windows.created[0].options.x, windows.created[0].options.y]).toEqual([436, 8]);
  });

  it('creates a frameless, transparent, always-on-top window that takes no focus', async () => {
    const { manager, windows } = makeManager();
    await manager.show('visitor_message', { name: 'Anna', text: 'Hello', convId: 42, color: '#10b981' });
    const [win] = windows.created;
    expect(win.label).toBe(`notif-${Date.now()}`);
    expect(win.options).toMatchObject({
      title: '',
      width: 360,
      height: 130,
      resizable: false,
      decorations: false,
      transparent: true,
      shadow: false,
      alwaysOnTop: true,
      skipTaskbar: true,
      visible: true,
      focus: false,
    });
    expect(win.options.url.startsWith('notification.html?')).toBe(true);
    expect([...query(win).entries()]).toEqual([
      ['type', 'visitor_message'],
      ['name', 'Anna'],
      ['text', 'Hello'],
      ['convId', '42'],
      ['label', win.label],
      ['color', '#10b981'],
      ['typeLabel', 'Message'],
      ['openBtn', 'Open'],
      ['acceptBtn', 'Accept'],
      ['emptyMsg', '(empty message)'],
      ['closeBtn', 'Close'],
      ['lang', 'en'],
    ]);
  });

  it('hands the pop-up page the interface language and its texts in it', async () => {
    const { manager, windows } = makeManager({ lang: 'de' });
    await manager.show('transfer_request', { name: 'Anna', convId: 5 });
    const q = query(windows.created[0]);
    expect(q.get('lang')).toBe('de');
    expect(q.get('closeBtn')).toBe('Close');
  });

  // [request, name, text, convId, color, typeLabel]
  it.each([
    [{}, 'Visitor', '', '0', '', 'New chat'],
    [{ name: '', text: 'x'.repeat(200), convId: 7 }, 'Visitor', 'x'.repeat(120), '7', '', 'New chat'],
    // Cut by characters: an emoji at the edge stays whole.
    [{ text: 'x'.repeat(119) + '😀😀', convId: 8 }, 'Visitor', 'x'.repeat(119) + '😀', '8', '', 'New chat'],
    [{ text: '😀'.repeat(130), convId: 9 }, 'Visitor', '😀'.repeat(120), '9', '', 'New chat'],
    [{ name: 'Bo & <i>', text: 'a=b&c', convId: 3, color: 'rgb(1, 2, 3)' }, 'Bo & <i>', 'a=b&c', '3', 'rgb(1, 2, 3)', 'New chat'],
  ])('fills the query of a transfer request %j', async (request, name, text, convId, color, typeLabel) => {
    const { manager, windows } = makeManager();
    await manager.show('transfer_request', request);
    const q = query(windows.created[0]);
    expect([q.get('name'), q.get('text'), q.get('convId'), q.get('color'), q.get('typeLabel')]).toEqual([
      name,
      text,
      convId,
      color,
      typeLabel,
    ]);
  });

  it('gives two pop-ups made in the same millisecond different labels', async () => {
    const { manager, windows } = makeManager();
    await Promise.all([manager.show('transfer_request', { convId: 1 }), manager.show('visitor_message', { convId: 1 })]);
    const labels = windows.created.map((w) => w.label);
    expect(new Set(labels).size).toBe(2);
    expect(labels.every((l) => /^notif-\d+$/.test(l))).toBe(true);
  });

  it('closes the oldest of five for a sixth and puts the new one in the slot it left', async () => {
    const { manager, windows } = makeManager();
    for (let id = 1; id <= 6; id++) await manager.show('transfer_request', { convId: id });
    const [oldest, ...rest] = windows.created;
    expect(oldest.closeCalls).toBeGreaterThan(0);
    expect(windows.open.has(oldest.label)).toBe(false);
    expect(manager.activeLabels).toEqual(rest.map((w) => w.label));
    expect(windows.created[5].options.y).toBe(882);
  });

  const openSlots = (windows) =>
    [...windows.open.values()].map((w) => w.options.y).sort((a, b) => b - a);

  it('places seven simultaneous requests: the newest five open, never two in one slot', async () => {
    const { manager, windows } = makeManager();
    await Promise.all([1, 2, 3, 4, 5, 6, 7].map((id) => manager.show('transfer_request', { convId: id })));
    // The first two would be closed at once by the five after them: they never open.
    expect(windows.created.map((w) => query(w).get('convId'))).toEqual(['3', '4', '5', '6', '7']);
    expect(windows.created.map((w) => w.options.y)).toEqual([882, 744, 606, 468, 330]);
    expect(windows.open.size).toBe(5);
    expect(openSlots(windows)).toEqual([882, 744, 606, 468, 330]);
    // Each closes on time, whatever else happened.
    await vi.advanceTimersByTimeAsync(10000);
    expect(windows.open.size).toBe(0);
    expect(manager.activeLabels).toEqual([]);
  });

  it('puts a new pop-up in the lowest free slot and leaves open ones where they are', async () => {
    const { manager, windows } = makeManager();
    for (let id = 1; id <= 3; id++) await manager.show('transfer_request', { convId: id });
    await windows.created[0].close(); // the lowest closes; the two above stay
    await manager.show('transfer_request', { convId: 4 });
    await manager.show('transfer_request', { convId: 5 });
    expect(windows.created.slice(3).map((w) => w.options.y)).toEqual([882, 468]);
    expect(openSlots(windows)).toEqual([882, 744, 606, 468]);
  });

  it('keeps the slot of a pop-up that said it closed until its window is gone', async () => {
    const { manager, windows, events } = makeManager();
    await manager.init();
    await manager.show('transfer_request', { convId: 1 });
    const [first] = windows.created;
    events.deliver('notif-closed', { label: first.label }, first.label); // its own close then fails
    await manager.show('transfer_request', { convId: 2 });
    expect(windows.created[1].options.y).toBe(744);
  });

  it('forgets windows that no longer exist before it counts the open ones', async () => {
    const { manager, windows } = makeManager();
    await manager.show('transfer_request', { convId: 1 });
    await manager.show('transfer_request', { convId: 2 });
    windows.created[0].vanish();
    windows.created[1].vanish();
    await manager.show('transfer_request', { convId: 3 });
    expect(windows.created[2].options.y).toBe(882);
    expect(manager.activeLabels).toEqual([windows.created[2].label]);
  });
});

describe('lifetime', () => {
  it('closes a pop-up after 10 s and forgets it', async () => {
    const { manager, windows } = makeManager();
    await manager.show('transfer_request', { convId: 1 });
    const [win] = windows.created;
    await vi.advanceTimersByTimeAsync(9999);
    expect(windows.open.has(win.label)).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(windows.open.has(win.label)).toBe(false);
    expect(manager.activeLabels).toEqual([]);
  });

  it("closes again on the pop-up's own close request and forgets the label", async () => {
    const { manager, windows } = makeManager();
    await manager.show('transfer_request', { convId: 1 });
    const [win] = windows.created;
    await win.close(); // the pop-up's own button: only a request while the manager listens
    await vi.advanceTimersByTimeAsync(0);
    expect(win.closeCalls).toBe(2);
    expect(windows.open.has(win.label)).toBe(false);
    expect(manager.activeLabels).toEqual([]);
  });

  it('closes a pop-up on time even after it said it closed and its own close failed', async () => {
    const { manager, windows, events } = makeManager();
    await manager.init();
    await manager.show('transfer_request', { convId: 1 });
    const [win] = windows.created;
    events.deliver('notif-closed', { label: win.label }, win.label);
    expect(manager.activeLabels).toEqual([]);
    await vi.advanceTimersByTimeAsync(10000);
    expect(windows.open.has(win.label)).toBe(false);
  });

  it('forgets a pop-up whose window was destroyed', async () => {
    const { manager, windows } = makeManager();
    await manager.show('transfer_request', { convId: 1 });
    windows.created[0].fire('destroyed');
    expect(manager.activeLabels).toEqual([]);
  });
});

describe('suppressing repeats', () => {
  // [first type, second type, seconds between, same conversation?, pop-ups shown]
  it.each([
    ['visitor_message', 'visitor_message', 9, true, 1],
    ['visitor_message', 'visitor_message', 11, true, 2],
    ['transfer_request', 'transfer_request', 9, true, 1],
    ['visitor_message', 'transfer_request', 0, true, 2],
    ['visitor_message', 'visitor_message', 0, false, 2],
  ])('%s then %s after %i s (same chat: %s) shows %i', async (first, second, seconds, same, shown) => {
    const { manager, windows } = makeManager();
    await manager.show(first, { convId: 5 });
    await vi.advanceTimersByTimeAsync(seconds * 1000);
    await manager.show(second, { convId: same ? 5 : 6 });
    expect(windows.created).toHaveLength(shown);
  });

  it('lets requests without a conversation share the key of conversation 0', async () => {
    const { manager, windows } = makeManager();
    await manager.show('visitor_message', { name: 'A' });
    await manager.show('visitor_message', { name: 'B', convId: 0 });
    expect(windows.created).toHaveLength(1);
    expect(query(windows.created[0]).get('convId')).toBe('0');
  });

  it('drops keys older than 10 s once more than 50 are kept', async () => {
    const { manager } = makeManager({ windowsAvailable: false });
    for (let id = 1; id <= 50; id++) await manager.show('visitor_message', { convId: id });
    await vi.advanceTimersByTimeAsync(10001);
    await manager.show('visitor_message', { convId: 51 });
    expect([...manager._recentKeys.keys()]).toEqual(['visitor_message:51']);
  });

  it('does nothing at all while switched off', async () => {
    const PageNotification = vi.fn();
    PageNotification.permission = 'granted';
    const { manager, windows } = makeManager({ pageNotification: PageNotification });
    manager.enabled = false;
    await manager.show('transfer_request', { convId: 1 });
    expect(windows.created).toEqual([]);
    expect(PageNotification).not.toHaveBeenCalled();
    expect(manager._recentKeys.size).toBe(0);
  });
});

describe('the main window in view', () => {
  const answer = (value) => (value === 'fails' ? async () => Promise.reject(new Error('no')) : async () => value);

  // [focused, visible, visitor message shown?]
  it.each([
    [true, true, false],
    [false, true, true],
    [true, false, true],
    ['fails', true, true],
    [true, 'fails', true],
  ])('focused %s, visible %s: message pop-up shown %s', async (focused, visible, shown) => {
    const { manager, windows } = makeManager({ main: { isFocused: answer(focused), isVisible: answer(visible) } });
    await manager.show('visitor_message', { convId: 1 });
    expect(windows.created).toHaveLength(shown ? 1 : 0);
  });

  it('messages of many chats while the host is being asked share one question, and a later one asks again', async () => {
    let release;
    const main = {
      isFocused: vi.fn(() => new Promise((resolve) => (release = () => resolve(true)))),
      isVisible: vi.fn(async () => true),
    };
    const { manager, windows } = makeManager({ main });
    const shown = [1, 2, 3, 4].map((convId) => manager.show('visitor_message', { convId }));
    await vi.waitFor(() => expect(main.isFocused).toHaveBeenCalledTimes(1));
    release();
    await Promise.all(shown);
    expect(main.isVisible).toHaveBeenCalledTimes(1);
    expect(windows.created).toHaveLength(0);
    // The window lost the focus: the next message asks again and shows.
    main.isFocused = vi.fn(async () => false);
    await manager.show('visitor_message', { convId: 5 });
    expect(main.isFocused).toHaveBeenCalledTimes(1);
    expect(windows.created).toHaveLength(1);
  });

  it('shows chat requests whatever the main window does', async () => {
    const { manager, windows } = makeManager({ main: { isFocused: async () => true, isVisible: async () => true } });
    await manager.show('transfer_request', { convId: 1 });
    expect(windows.created).toHaveLength(1);
  });

  it('a message suppressed by the focus still blocks the same chat for 10 s', async () => {
    const main = { focused: true, isFocused: async () => main.focused, isVisible: async () => true };
    const { manager, windows } = makeManager({ main });
    await manager.show('visitor_message', { convId: 9 });
    main.focused = false;
    await vi.advanceTimersByTimeAsync(5000);
    await manager.show('visitor_message', { convId: 9 });
    expect(windows.created).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(5001);
    await manager.show('visitor_message', { convId: 9 });
    expect(windows.created).toHaveLength(1);
  });
});

describe('system notifications instead of windows', () => {
  function notificationService({ granted = false, request = 'granted', sendFails = false } = {}) {
    return {
      isPermissionGranted: vi.fn(async () => granted),
      requestPermission: vi.fn(async () => request),
      sendNotification: vi.fn(async () => {
        if (sendFails) throw new Error('refused');
      }),
    };
  }

  function pageNotification(permission, answer = 'granted') {
    const PageNotification = vi.fn();
    PageNotification.permission = permission;
    PageNotification.requestPermission = vi.fn(async () => answer);
    return PageNotification;
  }

  it('sends a system notification when windows cannot be made', async () => {
    const service = notificationService({ granted: true });
    const { manager } = makeManager({ windowsAvailable: false, notificationModule: service });
    await manager.show('visitor_message', { name: 'Anna', text: 'y'.repeat(200), convId: 1 });
    await manager.show('transfer_request', { convId: 2, text: 'New chat waiting!' });
    await manager.show('visitor_message', { name: 'Bo', text: `${'y'.repeat(99)}🙂🙂`, convId: 3 });
    expect(service.sendNotification.mock.calls).toEqual([
      [{ title: 'New message', body: `Anna: ${'y'.repeat(100)}` }],
      [{ title: 'New chat waiting!', body: 'Visitor: New chat waiting!' }],
      [{ title: 'New message', body: `Bo: ${'y'.repeat(99)}🙂` }],
    ]);
  });

  it('asks for the permission first and counts only "granted"', async () => {
    const granted = notificationService({ granted: false, request: 'granted' });
    await makeManager({ windowsAvailable: false, notificationModule: granted }).manager.show('visitor_message', {});
    expect(granted.requestPermission).toHaveBeenCalled();
    expect(granted.sendNotification).toHaveBeenCalledWith({ title: 'New message', body: 'Visitor: ' });

    const page = pageNotification('granted');
    const denied = notificationService({ granted: false, request: 'denied' });
    await makeManager({ windowsAvailable: false, notificationModule: denied, pageNotification: page }).manager.show(
      'visitor_message',
      { name: 'Bo', text: 'hi' },
    );
    expect(denied.sendNotification).not.toHaveBeenCalled();
    expect(page).toHaveBeenCalledWith('New message', { body: 'Bo: hi' });
  });

  it('falls back to the page notification when the service fails', async () => {
    const page = pageNotification('granted');
    const service = notificationService({ granted: true, sendFails: true });
    await makeManager({ windowsAvailable: false, notificationModule: service, pageNotification: page }).manager.show(
      'transfer_request',
      { name: 'Cy', text: 'New chat waiting!' },
    );
    expect(page).toHaveBeenCalledWith('New chat waiting!', { body: 'Cy: New chat waiting!' });
  });

  // [page permission, answer to the request, notification made?]
  it.each([
    ['granted', null, true],
    ['default', 'granted', true],
    ['default', 'denied', false],
    ['denied', null, false],
  ])('page notification with permission %s (answer %s): made %s', async (permission, answer, made) => {
    const page = pageNotification(permission, answer);
    await makeManager({ windowsAvailable: false, pageNotification: page }).manager.show('visitor_message', {});
    await vi.advanceTimersByTimeAsync(0);
    expect(page.requestPermission).toHaveBeenCalledTimes(permission === 'default' ? 1 : 0);
    expect(page).toHaveBeenCalledTimes(made ? 1 : 0);
  });

  it('a burst across many chats sends five system notifications per 10 s; the page asks its permission once', async () => {
    const service = notificationService({ granted: true });
    const { manager } = makeManager({ windowsAvailable: false, notificationModule: service });
    const burst = (from) => Promise.all(Array.from({ length: 40 }, (_, i) => manager.show('visitor_message', { name: 'V', text: 'x', convId: from + i })));
    await burst(1);
    expect(service.sendNotification).toHaveBeenCalledTimes(5);
    await vi.advanceTimersByTimeAsync(9999);
    await burst(100);
    expect(service.sendNotification).toHaveBeenCalledTimes(5);
    await vi.advanceTimersByTimeAsync(1);
    await burst(200);
    expect(service.sendNotification).toHaveBeenCalledTimes(10);

    const page = pageNotification('default', 'granted');
    const pageOnly = makeManager({ windowsAvailable: false, pageNotification: page }).manager;
    await Promise.all([1, 2, 3].map((convId) => pageOnly.show('visitor_message', { convId })));
    await vi.advanceTimersByTimeAsync(0);
    expect(page.requestPermission).toHaveBeenCalledTimes(1);
    expect(page).toHaveBeenCalledTimes(3);
  });

  it('logs a window that cannot be made and sends the system notification instead', async () => {
    const service = notificationService({ granted: true });
    const { manager, log } = makeManager({ createFails: true, notificationModule: service });
    await manager.show('transfer_request', { name: 'Di', text: 'New chat waiting!', convId: 4 });
    expect(log.error).toHaveBeenCalledWith('Notification popup error:', expect.any(Error));
    expect(service.sendNotification).toHaveBeenCalledWith({ title: 'New chat waiting!', body: 'Di: New chat waiting!' });
    expect(manager.activeLabels).toEqual([]);
  });
});

describe('events from the pop-ups', () => {
  it('takes actions and closings only from pop-up windows', async () => {
    const { manager, windows, events } = makeManager();
    const onAction = vi.fn();
    await manager.init();
    manager.onAction(onAction);
    await manager.show('transfer_request', { convId: 1 });
    const { label } = windows.created[0];

    for (const source of [null, 'main', 'notifier', 'xnotif-1']) {
      events.deliver('notification-action', { action: 'accept', convId: '1' }, source);
      events.deliver('notif-closed', { label }, source);
    }
    expect(onAction).not.toHaveBeenCalled();
    expect(manager.activeLabels).toEqual([label]);

    events.deliver('notification-action', { action: 'accept', convId: '1' }, label);
    expect(onAction).toHaveBeenCalledWith({ action: 'accept', convId: '1' });
    events.deliver('notif-closed', {}, label);
    expect(manager.activeLabels).toEqual([label]);
    events.deliver('notif-closed', { label }, label);
    expect(manager.activeLabels).toEqual([]);
  });

  it('knows a pop-up window by its label', () => {
    expect(['notif-1', 'notif-', 'notif-abc'].map(isPopupSource)).toEqual([true, true, true]);
    expect([null, undefined, 'main', 'Notif-1', 'xnotif-1', 7].map(isPopupSource)).toEqual([
      false,
      false,
      false,
      false,
      false,
      false,
    ]);
  });
});

describe('with the platform page interface', () => {
  it('creates the window with the platform operation and hears pop-up events through the bridge', async () => {
    // The fake bridge delivers on a real timer turn; the pop-up's own timer is not run here.
    vi.useRealTimers();
    const labels = ['main'];
    const bridge = installFakeBridge({
      label: 'main',
      answers: {
        'window.get_all_windows': () => [...labels],
        'webview.create_webview_window': (args) => {
          labels.push(args.label);
          return null;
        },
        'window.is_focused': false,
        'window.is_visible': true,
      },
    });
    const desktop = createDesktopApis({ load: loadPlatform, warn: () => {} });
    const manager = new PopupManager({
      ...desktop,
      t,
      screen: () => ({ width: 1280, height: 720 }),
      setTimeout: () => 0,
      clearTimeout: () => {},
    });
    const onAction = vi.fn();
    await manager.init();
    manager.onAction(onAction);
    await manager.show('visitor_message', { name: 'Anna', text: 'Hi', convId: 12 });

    const create = bridge.calls.find((c) => c.cmd === 'webview.create_webview_window');
    expect(create.args).toEqual({
      label: expect.stringMatching(/^notif-\d+$/),
      url: expect.stringMatching(/^notification\.html\?type=visitor_message&name=Anna&text=Hi&convId=12&label=notif-\d+&/),
      title: '',
      width: 360,
      height: 130,
      x: 916,
      y: 522,
      resizable: false,
      decorations: false,
      transparent: true,
      shadow: false,
      alwaysOnTop: true,
      skipTaskbar: true,
      visible: true,
      focus: false,
    });

    await bridge.deliver('notification-action', { action: 'open', convId: '12' }, 'main');
    expect(onAction).not.toHaveBeenCalled();
    await bridge.deliver('notification-action', { action: 'open', convId: '12' }, create.args.label);
    expect(onAction).toHaveBeenCalledWith({ action: 'open', convId: '12' });

    // The pop-up's close request: the manager closes the window again.
    labels.pop();
    await bridge.deliver('window:close-requested', { label: create.args.label }, null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.calls.filter((c) => c.cmd === 'window.close')).toEqual([
      { cmd: 'window.close', args: { label: create.args.label } },
    ]);
    expect(manager.activeLabels).toEqual([]);
  });
});
