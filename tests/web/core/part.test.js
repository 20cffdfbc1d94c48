// The core part of the root component: its initial fields, the toast strip, the language
// change and the desktop bridge's operations on the component.

import { afterEach, describe, expect, it, vi } from 'vitest';
import { SERVICE_BASE_URL } from '../../../web/core/api.js';
import { compose } from '../../../web/core/compose.js';
import { corePart } from '../../../web/core/part.js';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';

afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
});

describe('initial fields', () => {
  it('starts on the loading screen with the fields of the service client core', () => {
    const app = compose(corePart());
    expect(app).toMatchObject({
      page: 'loading',
      apiUrl: SERVICE_BASE_URL,
      _api: null,
      toast: { visible: false, message: '', type: 'success' },
      _toastTimer: null,
      appVersion: '1.2.0',
      currentLang: 'en',
      availableLangs: [],
      updateStatus: null,
      updateProgress: 0,
    });
  });
});

describe('showToast', () => {
  it('a second toast 1 s later replaces the first at once and hides 3 s after its own call', () => {
    vi.useFakeTimers();
    const app = compose(corePart());
    app.showToast('Saved');
    expect(app.toast).toEqual({ visible: true, message: 'Saved', type: 'success' });
    vi.advanceTimersByTime(1000);
    app.showToast('Failed', 'error');
    expect(app.toast).toEqual({ visible: true, message: 'Failed', type: 'error' });
    vi.advanceTimersByTime(2999);
    expect(app.toast.visible).toBe(true);
    vi.advanceTimersByTime(1);
    expect(app.toast.visible).toBe(false);
    expect(app.toast.message).toBe('Failed');
  });

  it('one toast hides after 3 s and keeps its other type as given', () => {
    vi.useFakeTimers();
    const app = compose(corePart());
    app.showToast('Heads up', 'info');
    expect(app.toast.type).toBe('info');
    vi.advanceTimersByTime(3000);
    expect(app.toast.visible).toBe(false);
    expect(app._toastTimer).toBeNull();
  });
});

describe('changeLanguage', () => {
  it('stores the language in the settings and nm_lang, and reloads only after the write', async () => {
    const log = [];
    let finishWrite;
    const persistence = {
      loadSettings: async () => ({ soundEnabled: false, language: 'en', theme: 'dark' }),
      storeSettings: (record) =>
        new Promise((resolve) => {
          log.push(['storeSettings', record]);
          finishWrite = () => {
            log.push('written');
            resolve();
          };
        }),
    };
    const storage = { setItem: (k, v) => log.push(['setItem', k, v]) };
    const app = compose(corePart({ persistence, localStorage: () => storage, reload: () => log.push('reload') }));
    const done = app.changeLanguage('uk');
    expect(app.currentLang).toBe('uk');
    await vi.waitFor(() => expect(finishWrite).toBeTypeOf('function'));
    expect(log).not.toContain('reload');
    finishWrite();
    await done;
    expect(log).toEqual([
      ['storeSettings', { soundEnabled: false, language: 'uk', theme: 'dark' }],
      'written',
      ['setItem', 'nm_lang', 'uk'],
      'reload',
    ]);
  });

  it('with nothing stored writes a record with the language', async () => {
    const stored = [];
    const persistence = { loadSettings: async () => null, storeSettings: async (r) => stored.push(r) };
    const app = compose(corePart({ persistence, localStorage: () => ({ setItem() {} }), reload() {} }));
    await app.changeLanguage('de');
    expect(stored).toEqual([{ language: 'de' }]);
  });

  it('a failed write does not reload', async () => {
    const reload = vi.fn();
    const persistence = {
      loadSettings: async () => null,
      storeSettings: async () => {
        throw new Error('store.set failed');
      },
    };
    const app = compose(corePart({ persistence, localStorage: () => ({ setItem() {} }), reload }));
    await expect(app.changeLanguage('de')).rejects.toThrow('store.set failed');
    expect(reload).not.toHaveBeenCalled();
  });
});

describe('checkForUpdatesManual', () => {
  it('runs one check that is not silent and reports into the update fields', async () => {
    const checkForUpdates = vi.fn(async (silent, onProgress, onStatus) => {
      onStatus('downloading');
      onProgress(67);
      onStatus('installing');
      return true;
    });
    const app = compose(corePart({ checkForUpdates }));
    expect(await app.checkForUpdatesManual()).toBe(true);
    expect(checkForUpdates.mock.calls[0][0]).toBe(false);
    expect(app.updateProgress).toBe(67);
    expect(app.updateStatus).toBe('installing');
  });

  it.each([
    ['no update flow in the build', {}],
    ['a run that throws', { checkForUpdates: () => Promise.reject(new Error('offline')) }],
  ])('%s: resolves false with the status "error"', async (_case, env) => {
    const app = compose(corePart({ ...env, log: { warn() {} } }));
    expect(await app.checkForUpdatesManual()).toBe(false);
    expect(app.updateStatus).toBe('error');
  });
});

describe('openUrl and _showMainWindow', () => {
  it('outside the shell an allowed address opens in a new window, another scheme not at all', async () => {
    const openWindow = vi.fn();
    const app = compose(corePart({ openWindow }));
    await app.openUrl('');
    await app.openUrl('javascript:alert(1)');
    await app.openUrl('https://example.com/visitor-page');
    expect(openWindow.mock.calls).toEqual([['https://example.com/visitor-page']]);
  });

  it('the default new window cannot reach back into the page', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await compose(corePart()).openUrl('https://example.com/');
    expect(open).toHaveBeenCalledWith('https://example.com/', '_blank', 'noopener,noreferrer');
  });

  it('_showMainWindow shows and focuses the page window in the shell', async () => {
    const bridge = installFakeBridge({ label: 'main' });
    await compose(corePart())._showMainWindow();
    expect(bridge.commands()).toEqual(['window.show', 'window.set_focus']);
  });
});
