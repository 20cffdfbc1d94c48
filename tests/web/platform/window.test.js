// Window handles: the current window without a round trip, window events filtered to the
// handle's own window and to the host as sender, and the drag region.

import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';
import { Window, getCurrentWindow, installDragRegion } from '../../../platform/page-api/window.js';

afterEach(() => {
  removeFakeBridge();
  document.body.replaceChildren();
});

describe('getCurrentWindow', () => {
  it('returns a handle at once, from the injected label, without calling the platform', () => {
    const bridge = installFakeBridge({ label: 'notif-1712345678901' });
    const current = getCurrentWindow();
    expect(current).toBeInstanceOf(Window);
    expect(current).not.toBeInstanceOf(Promise);
    expect(current.label).toBe('notif-1712345678901');
    expect(bridge.calls).toEqual([]);
  });

  it('fails clearly when the injected object carries no label', () => {
    const bridge = installFakeBridge();
    bridge.metadata = {};
    expect(() => getCurrentWindow()).toThrow('the current window has no label');
  });
});

describe('onResized', () => {
  // [sender, payload, runs the handler]
  const deliveries = [
    ['host, own window', { label: 'main' }, true],
    ['host, another window', { label: 'notif-1' }, false],
    ['a page, own label', { label: 'main' }, false],
    ['host, no payload', null, false],
  ];

  it.each(deliveries)('%s', async (name, payload, runs) => {
    const bridge = installFakeBridge({ label: 'main' });
    const seen = [];
    await getCurrentWindow().onResized((e) => seen.push(e.payload));
    const source = name.startsWith('a page') ? 'notif-1' : null;
    await bridge.deliver('window:resized', payload, source);
    expect(seen).toEqual(runs ? [payload] : []);
  });

  it('listens to the platform event and runs on every size change', async () => {
    const bridge = installFakeBridge({ label: 'main' });
    const seen = [];
    const unlisten = await getCurrentWindow().onResized(() => seen.push('resized'));
    expect(bridge.calls).toEqual([{ cmd: 'event.listen', args: { event: 'window:resized' } }]);
    await bridge.deliver('window:resized', { label: 'main' });
    await bridge.deliver('window:resized', { label: 'main' });
    await unlisten();
    await bridge.deliver('window:resized', { label: 'main' });
    expect(seen).toEqual(['resized', 'resized']);
  });
});

describe('once', () => {
  it.each(['destroyed', 'close-requested', 'window:destroyed'])(
    'runs once for %s of its own window, ignoring other windows and pages',
    async (name) => {
      const bridge = installFakeBridge({ label: 'main' });
      const event = name.startsWith('window:') ? name : `window:${name}`;
      const seen = [];
      await new Window('notif-2').once(name, (e) => seen.push(e.payload.label));
      await bridge.deliver(event, { label: 'notif-1' });
      await bridge.deliver(event, { label: 'notif-2' }, 'notif-2');
      expect(seen).toEqual([]);
      await bridge.deliver(event, { label: 'notif-2' });
      await bridge.deliver(event, { label: 'notif-2' });
      expect(seen).toEqual(['notif-2']);
    },
  );

  it('removes its listener before the handler runs', async () => {
    const bridge = installFakeBridge({ label: 'main' });
    const popup = new Window('notif-2');
    let stillListening = null;
    await popup.once('close-requested', () => {
      stillListening = bridge.listeners.some((l) => l.event === 'window:close-requested');
      popup.close();
    });
    await bridge.deliver('window:close-requested', { label: 'notif-2' });
    expect(stillListening).toBe(false);
    expect(bridge.commands()).toEqual(['event.listen', 'event.unlisten', 'window.close']);
  });

  it('rejects an event name that is not a window event', async () => {
    const bridge = installFakeBridge();
    await expect(new Window('main').once('tray-action', () => {})).rejects.toThrow('unknown window event');
    await expect(new Window('main').listen('resized', 'not a function')).rejects.toThrow(TypeError);
    expect(bridge.calls).toEqual([]);
  });
});

describe('drag region', () => {
  function bar() {
    document.body.innerHTML =
      '<header><div id="drag" data-nemla-drag-region><span id="title">Nemla</span>' +
      '<button id="btn" data-nemla-drag-region="false">x</button></div><div id="other"></div></header>';
  }

  function press(id, { button = 0, detail = 1 } = {}) {
    document.getElementById(id).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button, detail }));
  }

  it('is installed once when the module loads', () => {
    const uninstall = installDragRegion();
    expect(installDragRegion()).toBe(uninstall);
  });

  // [element, press, expected operations]
  it.each([
    ['the region itself, first press', 'drag', {}, ['window.start_dragging']],
    ['a child of the region', 'title', {}, ['window.start_dragging']],
    ['the second press of a double click', 'title', { detail: 2 }, ['window.internal_toggle_maximize']],
    ['the third press of a triple click', 'title', { detail: 3 }, []],
    ['the right button', 'drag', { button: 2 }, []],
    ['an element outside the region', 'other', {}, []],
    ['a child excluded from the region', 'btn', {}, []],
  ])('%s', async (_name, id, how, ops) => {
    const bridge = installFakeBridge({ label: 'main' });
    bar();
    press(id, how);
    await Promise.resolve();
    expect(bridge.calls).toEqual(ops.map((cmd) => ({ cmd, args: { label: 'main' } })));
  });

  it('a double click drags on its first press and toggles the maximised state once', () => {
    const bridge = installFakeBridge({ label: 'main' });
    bar();
    press('title', { detail: 1 });
    press('title', { detail: 2 });
    expect(bridge.commands()).toEqual(['window.start_dragging', 'window.internal_toggle_maximize']);
  });

  it('does nothing outside the desktop shell', () => {
    bar();
    expect(() => press('drag')).not.toThrow();
  });

  it('can be removed again', () => {
    const bridge = installFakeBridge({ label: 'main' });
    bar();
    installDragRegion()();
    press('drag');
    expect(bridge.calls).toEqual([]);
    installDragRegion();
    press('drag');
    expect(bridge.commands()).toEqual(['window.start_dragging']);
  });
});
