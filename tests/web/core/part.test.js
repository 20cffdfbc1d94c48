// The core part's start sequence, in and outside the desktop shell.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';
import { corePart } from '../../../web/core/part.js';
import { compose } from '../../../web/core/compose.js';

function start(answers) {
  const bridge = answers ? installFakeBridge({ label: 'main', answers }) : null;
  const published = [];
  const app = compose(corePart({ publish: (s) => published.push(s) }));
  return { app, bridge, published };
}

beforeEach(() => {
  window.localStorage.clear();
  delete document.documentElement.dataset.ready;
});

afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
});

describe('init', () => {
  it('in the shell: version and badge from the platform, the window shown', async () => {
    const { app, bridge, published } = start({ 'app.version': '1.7.0' });
    expect(app.page).toBe('loading');
    await app.init();
    expect(app.page).toBe('home');
    expect(app.appVersion).toBe('1.7.0');
    expect(published).toEqual([{ desktop: true, version: '1.7.0', badge: 'ok', probe: 1 }]);
    expect(document.documentElement.dataset.ready).toBe('1');
    // Showing the window is not waited for by the start sequence.
    await vi.waitFor(() => expect(bridge.commands()).toContain('window.set_focus'));
    expect(bridge.calls).toEqual(
      expect.arrayContaining([
        { cmd: 'app.version', args: {} },
        { cmd: 'update_tray_badge', args: { count: 0 } },
        { cmd: 'window.show', args: { label: 'main' } },
        { cmd: 'window.set_focus', args: { label: 'main' } },
      ]),
    );
    const order = bridge.commands();
    expect(order.indexOf('window.show')).toBeLessThan(order.indexOf('window.set_focus'));
  });

  it('in the shell: a refused call shows its error and keeps the default version', async () => {
    const refuse = (msg) => () => {
      throw new Error(msg);
    };
    const { app, published } = start({
      'app.version': refuse('operation "app.version" is not permitted for window "main"'),
      update_tray_badge: refuse('command "update_tray_badge" not found'),
    });
    await app.init();
    expect(app.appVersion).toBe('1.2.0');
    expect(published[0]).toMatchObject({
      desktop: true,
      version: 'error: operation "app.version" is not permitted for window "main"',
      badge: 'error: command "update_tray_badge" not found',
    });
    expect(document.documentElement.dataset.ready).toBe('1');
  });

  it('outside the shell: no platform results, and the page still comes up', async () => {
    const { app, published } = start(null);
    await app.init();
    expect(app.outsideShell).toBe(true);
    expect(app.page).toBe('home');
    expect(published).toEqual([{ desktop: false, version: null, badge: null, probe: 1 }]);
    expect(document.documentElement.dataset.ready).toBe('1');
  });

  it('counts page starts in local storage', async () => {
    window.localStorage.setItem('nm_probe', '4');
    const { app } = start(null);
    await app.init();
    expect(app.probe).toBe(5);
  });
});

describe('showToast', () => {
  it('a second toast replaces the first and gets its own 3 s', () => {
    vi.useFakeTimers();
    const { app } = start(null);
    app.showToast('Saved');
    vi.advanceTimersByTime(1000);
    app.showToast('Failed', 'error');
    expect(app.toast).toEqual({ visible: true, message: 'Failed', type: 'error' });
    vi.advanceTimersByTime(2500);
    expect(app.toast.visible).toBe(true);
    vi.advanceTimersByTime(500);
    expect(app.toast.visible).toBe(false);
  });
});
