// In an ordinary browser there is no injected page object: every call fails with the same
// clear error, so that callers can fall back.

import { beforeEach, describe, expect, it } from 'vitest';
import { removeFakeBridge } from '../fake-bridge.js';
import * as core from '../../../platform/page-api/core.js';
import * as app from '../../../platform/page-api/app.js';
import * as event from '../../../platform/page-api/event.js';
import * as win from '../../../platform/page-api/window.js';
import { WebviewWindow } from '../../../platform/page-api/webviewWindow.js';
import * as autostart from '../../../platform/page-api/autostart.js';
import * as deepLink from '../../../platform/page-api/deepLink.js';
import * as dialog from '../../../platform/page-api/dialog.js';
import * as notification from '../../../platform/page-api/notification.js';
import * as opener from '../../../platform/page-api/opener.js';
import * as proc from '../../../platform/page-api/process.js';
import * as store from '../../../platform/page-api/store.js';
import * as updater from '../../../platform/page-api/updater.js';

const NOT_AVAILABLE = 'desktop platform not available';
const handle = () => new win.Window('main');

const calls = [
  ['core.invoke', () => core.invoke('update_tray_badge', { count: 1 })],
  ['app.getName', () => app.getName()],
  ['app.getVersion', () => app.getVersion()],
  ['app.getIdentifier', () => app.getIdentifier()],
  ['event.listen', () => event.listen('tray-action', () => {})],
  ['event.once', () => event.once('tray-action', () => {})],
  ['event.emit', () => event.emit('x', 1)],
  ['event.emitTo', () => event.emitTo('main', 'x', 1)],
  ['window.getAllWindows', () => win.getAllWindows()],
  ['Window.show', () => handle().show()],
  ['Window.isMaximized', () => handle().isMaximized()],
  ['Window.setSize', () => handle().setSize({ width: 10, height: 10 })],
  ['Window.onResized', () => handle().onResized(() => {})],
  ['Window.once', () => handle().once('destroyed', () => {})],
  ['WebviewWindow.getByLabel', () => WebviewWindow.getByLabel('notif-1')],
  ['WebviewWindow.getAll', () => WebviewWindow.getAll()],
  ['autostart.isEnabled', () => autostart.isEnabled()],
  ['autostart.enable', () => autostart.enable()],
  ['autostart.disable', () => autostart.disable()],
  ['deepLink.getCurrent', () => deepLink.getCurrent()],
  ['deepLink.onOpenUrl', () => deepLink.onOpenUrl(() => {})],
  ['dialog.ask', () => dialog.ask('?')],
  ['dialog.confirm', () => dialog.confirm('?')],
  ['dialog.message', () => dialog.message('!')],
  ['notification.isPermissionGranted', () => notification.isPermissionGranted()],
  ['notification.requestPermission', () => notification.requestPermission()],
  ['notification.sendNotification', () => notification.sendNotification({ title: 't', body: 'b' })],
  ['opener.openUrl', () => opener.openUrl('https://nemla.chat')],
  ['opener.revealItemInDir', () => opener.revealItemInDir('/tmp')],
  ['process.relaunch', () => proc.relaunch()],
  ['process.exit', () => proc.exit(0)],
  ['store.load', () => store.load('credentials.json', { autoSave: true })],
  ['updater.check', () => updater.check()],
];

describe('outside the desktop shell', () => {
  beforeEach(removeFakeBridge);

  it('isDesktop is false', () => {
    expect(core.isDesktop()).toBe(false);
  });

  it('an object without an invoke function does not count as the platform', () => {
    window.__NEMLA__ = { metadata: { currentWindow: { label: 'main' } } };
    expect(core.isDesktop()).toBe(false);
    expect(() => win.getCurrentWindow()).toThrow(NOT_AVAILABLE);
  });

  it.each(calls)('%s rejects with "desktop platform not available"', async (_name, call) => {
    const result = call();
    expect(result).toBeInstanceOf(Promise);
    await expect(result).rejects.toThrow(NOT_AVAILABLE);
  });

  it('getCurrentWindow throws the same error synchronously', () => {
    expect(() => win.getCurrentWindow()).toThrow(NOT_AVAILABLE);
  });

  it('a new WebviewWindow reports the failed creation', async () => {
    const w = new WebviewWindow('notif-1', { url: 'notification.html' });
    const errors = [];
    const created = [];
    await w.once('nemla://error', (e) => errors.push(e.payload));
    await w.once('nemla://created', () => created.push(true));
    await expect(w.created()).rejects.toThrow(NOT_AVAILABLE);
    expect(errors).toEqual([NOT_AVAILABLE]);
    expect(created).toEqual([]);
  });
});
