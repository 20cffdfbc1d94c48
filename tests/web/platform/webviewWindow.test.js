// Web-view windows: creation with the options the platform knows, how creation ended, and
// look-ups by label.

import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';
import { WebviewWindow } from '../../../platform/page-api/webviewWindow.js';
import { Window } from '../../../platform/page-api/window.js';

afterEach(removeFakeBridge);

const popupOptions = {
  url: 'notification.html?type=visitor_message&name=Anna',
  title: '',
  width: 360,
  height: 130,
  x: 1556,
  y: 882,
  resizable: false,
  decorations: false,
  transparent: true,
  shadow: false,
  alwaysOnTop: true,
  skipTaskbar: true,
  visible: true,
  focus: false,
};

describe('new WebviewWindow', () => {
  it('asks the platform to create the window with its label and options', async () => {
    const bridge = installFakeBridge();
    const w = new WebviewWindow('notif-1', { ...popupOptions, tabbingIdentifier: 'notif-1', unknown: 1 });
    await w.created();
    expect(bridge.calls).toEqual([{ cmd: 'webview.create_webview_window', args: { label: 'notif-1', ...popupOptions } }]);
  });

  it('reports success through created() and the created event, even to late handlers', async () => {
    installFakeBridge();
    const w = new WebviewWindow('notif-1', popupOptions);
    await expect(w.created()).resolves.toBe(w);
    const seen = [];
    await w.once('nemla://created', (e) => seen.push(e.event));
    await w.once('nemla://error', (e) => seen.push(e.event));
    await Promise.resolve();
    expect(seen).toEqual(['nemla://created']);
  });

  it('reports a refused creation with the native message', async () => {
    installFakeBridge({
      label: 'notif-1',
      answers: {
        'webview.create_webview_window': () => {
          throw new Error('operation "webview.create_webview_window" is not permitted for window "notif-1"');
        },
      },
    });
    const w = new WebviewWindow('notif-2', popupOptions);
    const errors = [];
    await w.once('nemla://error', (e) => errors.push(e.payload));
    await expect(w.created()).rejects.toThrow('is not permitted');
    expect(errors).toEqual(['operation "webview.create_webview_window" is not permitted for window "notif-1"']);
  });

  it('a removed creation handler does not run', async () => {
    installFakeBridge();
    const w = new WebviewWindow('notif-1', popupOptions);
    const seen = [];
    const unlisten = await w.once('nemla://created', () => seen.push('created'));
    await unlisten();
    await w.created();
    expect(seen).toEqual([]);
  });

  it('has the methods of a window, on its own label', async () => {
    const bridge = installFakeBridge();
    const w = new WebviewWindow('notif-1', popupOptions);
    expect(w).toBeInstanceOf(Window);
    await w.close();
    expect(bridge.calls[1]).toEqual({ cmd: 'window.close', args: { label: 'notif-1' } });
  });

  it('passes other event names to the window events', async () => {
    const bridge = installFakeBridge();
    const w = new WebviewWindow('notif-1', popupOptions);
    const seen = [];
    await w.once('destroyed', () => seen.push('gone'));
    await bridge.deliver('window:destroyed', { label: 'notif-1' });
    expect(seen).toEqual(['gone']);
  });
});

describe('look-ups', () => {
  it.each([
    ['an open window', 'notif-1', 'notif-1'],
    ['a window that is gone', 'notif-9', null],
  ])('getByLabel of %s', async (_name, label, expected) => {
    const bridge = installFakeBridge({ answers: { 'window.get_all_windows': ['main', 'notif-1'] } });
    const found = await WebviewWindow.getByLabel(label);
    expect(found === null ? null : found.label).toBe(expected);
    if (found) expect(found).toBeInstanceOf(WebviewWindow);
    // A look-up creates nothing.
    expect(bridge.commands()).toEqual(['window.get_all_windows']);
  });

  it('getAll gives a handle per window', async () => {
    installFakeBridge({ answers: { 'window.get_all_windows': ['main', 'notif-1', 'notif-2'] } });
    const all = await WebviewWindow.getAll();
    expect(all.map((w) => w.label)).toEqual(['main', 'notif-1', 'notif-2']);
    await expect(all[2].created()).resolves.toBe(all[2]);
  });
});
