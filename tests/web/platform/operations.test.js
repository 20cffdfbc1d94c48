// Each page-API call against a recording bridge: the operation it sends, with which
// arguments, and what the caller gets back.

import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';
import * as core from '../../../platform/page-api/core.js';
import * as app from '../../../platform/page-api/app.js';
import * as event from '../../../platform/page-api/event.js';
import * as win from '../../../platform/page-api/window.js';
import * as autostart from '../../../platform/page-api/autostart.js';
import * as deepLink from '../../../platform/page-api/deepLink.js';
import * as dialog from '../../../platform/page-api/dialog.js';
import * as notification from '../../../platform/page-api/notification.js';
import * as opener from '../../../platform/page-api/opener.js';
import * as proc from '../../../platform/page-api/process.js';

const main = () => win.getCurrentWindow();

// [name, call, operation, args, native answer, expected result]
const cases = [
  ['core.invoke host command', () => core.invoke('update_tray_badge', { count: 3 }), 'update_tray_badge', { count: 3 }, null, null],
  ['core.invoke without args', () => core.invoke('app.name'), 'app.name', {}, 'Nemla', 'Nemla'],
  ['app.getName', () => app.getName(), 'app.name', {}, 'Nemla.Chat Operator', 'Nemla.Chat Operator'],
  ['app.getVersion', () => app.getVersion(), 'app.version', {}, '1.7.0', '1.7.0'],
  ['app.getIdentifier', () => app.getIdentifier(), 'app.identifier', {}, 'chat.nemla.operator', 'chat.nemla.operator'],
  ['event.emit', () => event.emit('notif-closed', { label: 'notif-1' }), 'event.emit', { event: 'notif-closed', payload: { label: 'notif-1' } }, null, null],
  ['event.emit without payload', () => event.emit('ping'), 'event.emit', { event: 'ping', payload: null }, null, null],
  ['event.emitTo', () => event.emitTo('main', 'tray-action', 'open'), 'event.emit_to', { target: 'main', event: 'tray-action', payload: 'open' }, null, null],
  ['window.show', () => main().show(), 'window.show', { label: 'main' }, null, null],
  ['window.hide', () => main().hide(), 'window.hide', { label: 'main' }, null, null],
  ['window.close', () => main().close(), 'window.close', { label: 'main' }, null, null],
  ['window.setFocus', () => main().setFocus(), 'window.set_focus', { label: 'main' }, null, null],
  ['window.minimize', () => main().minimize(), 'window.minimize', { label: 'main' }, null, null],
  ['window.toggleMaximize', () => main().toggleMaximize(), 'window.toggle_maximize', { label: 'main' }, null, null],
  ['window.isMaximized', () => main().isMaximized(), 'window.is_maximized', { label: 'main' }, true, true],
  ['window.isVisible', () => main().isVisible(), 'window.is_visible', { label: 'main' }, false, false],
  ['window.isFocused', () => main().isFocused(), 'window.is_focused', { label: 'main' }, true, true],
  ['window.setPosition', () => main().setPosition({ x: 1556, y: 882 }), 'window.set_position', { label: 'main', x: 1556, y: 882 }, null, null],
  ['window.setSize', () => main().setSize({ width: 360, height: 130 }), 'window.set_size', { label: 'main', width: 360, height: 130 }, null, null],
  ['window.innerSize', () => main().innerSize(), 'window.inner_size', { label: 'main' }, { width: 1200, height: 800 }, { width: 1200, height: 800 }],
  ['window.scaleFactor', () => main().scaleFactor(), 'window.scale_factor', { label: 'main' }, 2, 2],
  ['other window by handle', () => new win.Window('notif-7').close(), 'window.close', { label: 'notif-7' }, null, null],
  ['autostart.isEnabled', () => autostart.isEnabled(), 'autostart.is_enabled', {}, true, true],
  ['autostart.enable', () => autostart.enable(), 'autostart.enable', {}, null, null],
  ['autostart.disable', () => autostart.disable(), 'autostart.disable', {}, null, null],
  ['deepLink.getCurrent', () => deepLink.getCurrent(), 'deep_link.get_current', {}, ['nemla-operator://auth/callback?token=x'], ['nemla-operator://auth/callback?token=x']],
  ['deepLink.getCurrent none', () => deepLink.getCurrent(), 'deep_link.get_current', {}, null, null],
  [
    'dialog.ask',
    () => dialog.ask('Install 1.8.0?', { title: 'Update', kind: 'info', okLabel: 'Yes', cancelLabel: 'Later' }),
    'dialog.ask',
    { message: 'Install 1.8.0?', title: 'Update', kind: 'info', okLabel: 'Yes', cancelLabel: 'Later' },
    true,
    true,
  ],
  ['dialog.confirm with a title text', () => dialog.confirm('Sure?', 'Confirm'), 'dialog.confirm', { message: 'Sure?', title: 'Confirm' }, false, false],
  ['dialog.message', () => dialog.message('Up to date', { title: 'Update', kind: 'error', cancelLabel: 'ignored' }), 'dialog.message', { message: 'Up to date', title: 'Update', kind: 'error' }, null, null],
  ['notification.isPermissionGranted', () => notification.isPermissionGranted(), 'notification.is_permission_granted', {}, false, false],
  ['notification.requestPermission', () => notification.requestPermission(), 'notification.request_permission', {}, 'granted', 'granted'],
  ['notification.sendNotification', () => notification.sendNotification({ title: 'New message', body: 'Anna: hi' }), 'notification.notify', { title: 'New message', body: 'Anna: hi' }, null, null],
  ['notification.sendNotification with icon', () => notification.sendNotification({ title: 'T', body: 'B', icon: 'icon.png' }), 'notification.notify', { title: 'T', body: 'B', icon: 'icon.png' }, null, null],
  ['notification.sendNotification title only', () => notification.sendNotification('Hello'), 'notification.notify', { title: 'Hello', body: '' }, null, null],
  ['opener.openUrl', () => opener.openUrl('https://nemla.chat/help'), 'opener.open_url', { url: 'https://nemla.chat/help' }, null, null],
  ['opener.revealItemInDir', () => opener.revealItemInDir('/tmp/a.txt'), 'opener.reveal_item_in_dir', { path: '/tmp/a.txt' }, null, null],
  ['process.relaunch', () => proc.relaunch(), 'process.restart', {}, null, null],
  ['process.exit default code', () => proc.exit(), 'process.exit', { code: 0 }, null, null],
  ['process.exit code', () => proc.exit(3), 'process.exit', { code: 3 }, null, null],
];

describe('page-API operations', () => {
  afterEach(removeFakeBridge);

  it.each(cases)('%s', async (_name, call, op, args, answer, expected) => {
    const bridge = installFakeBridge({ label: 'main', answers: { [op]: answer } });
    await expect(call()).resolves.toEqual(expected);
    expect(bridge.calls).toEqual([{ cmd: op, args }]);
  });

  it('getAllWindows turns labels into handles', async () => {
    const bridge = installFakeBridge({ answers: { 'window.get_all_windows': ['main', 'notif-1'] } });
    const all = await win.getAllWindows();
    expect(all.map((w) => w.label)).toEqual(['main', 'notif-1']);
    expect(all[1]).toBeInstanceOf(win.Window);
    expect(bridge.calls).toEqual([{ cmd: 'window.get_all_windows', args: {} }]);
  });

  it('passes a native error on as the rejection, with its message', async () => {
    installFakeBridge({
      label: 'notif-1',
      answers: {
        'window.set_focus': () => {
          throw new Error('operation "window.set_focus" is not permitted for window "notif-1"');
        },
      },
    });
    await expect(win.getCurrentWindow().setFocus()).rejects.toThrow(
      'operation "window.set_focus" is not permitted for window "notif-1"',
    );
  });

  it.each([
    ['an empty command name', () => core.invoke('')],
    ['arguments that are not an object', () => core.invoke('app.name', ['x'])],
    ['a position without numbers', () => main().setPosition({ x: '10', y: 5 })],
    ['a size of zero', () => main().setSize({ width: 0, height: 130 })],
    ['an empty address', () => opener.openUrl('')],
    ['an exit code that is no integer', () => proc.exit(1.5)],
    ['a notification without title', () => notification.sendNotification({ body: 'x' })],
    ['a dialog message that is no text', () => dialog.ask(42)],
    ['emitTo without target', () => event.emitTo('', 'x', 1)],
  ])('refuses %s before calling the platform', async (_name, call) => {
    const bridge = installFakeBridge();
    await expect(call()).rejects.toThrow(TypeError);
    expect(bridge.calls).toEqual([]);
  });
});
