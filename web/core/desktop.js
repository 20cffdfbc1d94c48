// The page's side of the desktop bridge: the pop-up manager's one-time loading of the
// window, event and notification interfaces, opening addresses, and showing the page's own
// window. Outside the desktop shell every platform call fails; each operation here falls
// back quietly.

import { loadPlatform } from './platform.js';

/** Schemes that may be opened, by the system handler or by a new browser window. */
export const OPENABLE_SCHEMES = Object.freeze(['mailto:', 'tel:', 'http:', 'https:']);

export function isOpenableAddress(url) {
  try {
    return OPENABLE_SCHEMES.includes(new URL(url).protocol);
  } catch {
    return false;
  }
}

/**
 * The desktop interfaces the pop-up manager needs. `apis` holds them: each value is null
 * until the first load; `webviewWindowClass` becomes false once that load has failed, and
 * a failed load is never tried again.
 */
export function createDesktopApis({ load = loadPlatform, warn = (...args) => console.warn(...args) } = {}) {
  const apis = {
    webviewWindowClass: null,
    mainWindowHandle: null,
    listenEvent: null,
    notificationModule: null,
  };
  let pending = null;

  async function loadOnce() {
    try {
      // Each interface is a chunk of its own: they are fetched side by side.
      const [webviews, windows, events, notification] = await Promise.all([
        load('webviewWindow'),
        load('window'),
        load('event'),
        Promise.resolve()
          .then(() => load('notification'))
          .catch(() => null),
      ]);
      apis.webviewWindowClass = webviews.WebviewWindow;
      apis.mainWindowHandle = windows.getCurrentWindow();
      apis.listenEvent = events.listen;
      apis.notificationModule = notification;
    } catch (err) {
      warn('Plimo APIs not available:', err);
      apis.webviewWindowClass = false;
    }
  }

  async function loadDesktopApis() {
    if (apis.webviewWindowClass !== null) return;
    pending ??= loadOnce();
    await pending;
  }

  return { apis, loadDesktopApis };
}

const desktop = createDesktopApis();

/** Read by the pop-up manager after `loadDesktopApis()`. */
export const desktopApis = desktop.apis;
export const loadDesktopApis = desktop.loadDesktopApis;

/**
 * Opens `url` with the system's default handler; when that fails (outside the shell, or
 * refused) a mailto, tel, http or https address opens in a new browser window instead.
 * Addresses of any other scheme are never opened.
 */
export async function openAddress(url, { load = loadPlatform, openWindow } = {}) {
  if (typeof url !== 'string' || url === '') return;
  try {
    await (await load('opener')).openUrl(url);
    return;
  } catch {
    // Falls back below.
  }
  if (isOpenableAddress(url)) openWindow(url);
}

/** Shows the page's own window and then gives it the focus; any failure is ignored. */
export async function showOwnWindow({ load = loadPlatform } = {}) {
  try {
    const win = (await load('window')).getCurrentWindow();
    await win.show();
    await win.setFocus();
  } catch {
    // Outside the shell, or the window refused: nothing to do.
  }
}
