// The page's desktop bridge: opening addresses, showing the own window, and the pop-up
// manager's one-time loading of the desktop interfaces.

import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  createDesktopApis,
  isOpenableAddress,
  openAddress,
  showOwnWindow,
} from '../../../web/core/desktop.js';
import { loadPlatform } from '../../../web/core/platform.js';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';

afterEach(() => removeFakeBridge());

describe('openAddress', () => {
  // [address, opener answer, opened in a new window?]
  it.each([
    ['', 'ok', null],
    ['https://example.com/page', 'ok', null],
    ['https://example.com/page', 'refused', 'https://example.com/page'],
    ['http://example.com', 'refused', 'http://example.com'],
    ['mailto:ops@example.com', 'refused', 'mailto:ops@example.com'],
    ['tel:+491701234567', 'refused', 'tel:+491701234567'],
    ['javascript:alert(1)', 'refused', null],
    ['file:///etc/passwd', 'refused', null],
    ['data:text/html,<b>x</b>', 'refused', null],
    ['not an address', 'refused', null],
  ])('%s with the opener %s', async (url, answer, opened) => {
    const openUrl = vi.fn(async () => {
      if (answer === 'refused') throw new Error('operation "opener.open_url" refused');
    });
    const openWindow = vi.fn();
    await openAddress(url, { load: async () => ({ openUrl }), openWindow });
    if (url === '') expect(openUrl).not.toHaveBeenCalled();
    else expect(openUrl).toHaveBeenCalledWith(url);
    if (opened) expect(openWindow).toHaveBeenCalledWith(opened);
    else expect(openWindow).not.toHaveBeenCalled();
  });

  it('outside the shell the platform opener fails and a new browser window opens', async () => {
    const openWindow = vi.fn();
    await openAddress('https://example.com/x', { load: loadPlatform, openWindow });
    expect(openWindow).toHaveBeenCalledWith('https://example.com/x');
  });

  it('in the shell the opener command gets {url}', async () => {
    const bridge = installFakeBridge();
    const openWindow = vi.fn();
    await openAddress('https://example.com/x', { load: loadPlatform, openWindow });
    expect(bridge.calls).toEqual([{ cmd: 'opener.open_url', args: { url: 'https://example.com/x' } }]);
    expect(openWindow).not.toHaveBeenCalled();
  });

  it('knows the four schemes', () => {
    expect(['https://a.b', 'HTTP://A.B', 'mailto:x@y', 'tel:1', 'ftp://a.b', 'about:blank'].map(isOpenableAddress)).toEqual([
      true,
      true,
      true,
      true,
      false,
      false,
    ]);
  });
});

describe('showOwnWindow', () => {
  it('shows the window, then focuses it', async () => {
    const bridge = installFakeBridge({ label: 'main' });
    await showOwnWindow({ load: loadPlatform });
    expect(bridge.calls).toEqual([
      { cmd: 'window.show', args: { label: 'main' } },
      { cmd: 'window.set_focus', args: { label: 'main' } },
    ]);
  });

  it('ignores a refusal and the missing platform', async () => {
    installFakeBridge({
      answers: {
        'window.show': () => {
          throw new Error('refused');
        },
      },
    });
    await expect(showOwnWindow({ load: loadPlatform })).resolves.toBeUndefined();
    removeFakeBridge();
    await expect(showOwnWindow({ load: loadPlatform })).resolves.toBeUndefined();
  });
});

describe('loadDesktopApis', () => {
  it('in the shell: takes the window class, the main window, listen and notifications', async () => {
    installFakeBridge({ label: 'main' });
    const { apis, loadDesktopApis } = createDesktopApis({ load: loadPlatform, warn: vi.fn() });
    await loadDesktopApis();
    expect(apis.webviewWindowClass.name).toBe('WebviewWindow');
    expect(apis.mainWindowHandle.label).toBe('main');
    expect(typeof apis.listenEvent).toBe('function');
    expect(typeof apis.notificationModule.sendNotification).toBe('function');
  });

  it('outside the shell: logs once, marks the interfaces missing and never tries again', async () => {
    const warn = vi.fn();
    const load = vi.fn(loadPlatform);
    const { apis, loadDesktopApis } = createDesktopApis({ load, warn });
    await loadDesktopApis();
    const loadsAfterFirst = load.mock.calls.length;
    await loadDesktopApis();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('Plimo APIs not available:');
    expect(apis.webviewWindowClass).toBe(false);
    expect(apis.listenEvent).toBeNull();
    expect(load.mock.calls.length).toBe(loadsAfterFirst);
  });

  it('a notification module that fails to load leaves only that one missing', async () => {
    installFakeBridge({ label: 'main' });
    const warn = vi.fn();
    const load = (name) => (name === 'notification' ? Promise.reject(new Error('chunk failed')) : loadPlatform(name));
    const { apis, loadDesktopApis } = createDesktopApis({ load, warn });
    await loadDesktopApis();
    expect(apis.webviewWindowClass).not.toBe(false);
    expect(apis.mainWindowHandle.label).toBe('main');
    expect(apis.notificationModule).toBeNull();
    expect(warn).not.toHaveBeenCalled();
  });

  it('two calls at once load once', async () => {
    installFakeBridge({ label: 'main' });
    const load = vi.fn(loadPlatform);
    const { loadDesktopApis } = createDesktopApis({ load, warn: vi.fn() });
    await Promise.all([loadDesktopApis(), loadDesktopApis()]);
    expect(load.mock.calls.filter(([name]) => name === 'webviewWindow')).toHaveLength(1);
  });
});
