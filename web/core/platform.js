// Lazy loaders of the platform's page-API modules. Each module is a chunk of its own and is
// fetched the first time a caller needs it; the module system keeps it afterwards. A failed
// load rejects like a failed call, which callers handle the same way.

const loaders = {
  core: () => import('@platform/core.js'),
  app: () => import('@platform/app.js'),
  event: () => import('@platform/event.js'),
  window: () => import('@platform/window.js'),
  webviewWindow: () => import('@platform/webviewWindow.js'),
  autostart: () => import('@platform/autostart.js'),
  deepLink: () => import('@platform/deepLink.js'),
  dialog: () => import('@platform/dialog.js'),
  notification: () => import('@platform/notification.js'),
  opener: () => import('@platform/opener.js'),
  process: () => import('@platform/process.js'),
  store: () => import('@platform/store.js'),
  updater: () => import('@platform/updater.js'),
};

export const platformModuleNames = Object.freeze(Object.keys(loaders));

export function loadPlatform(name) {
  const load = Object.prototype.hasOwnProperty.call(loaders, name) ? loaders[name] : null;
  if (!load) return Promise.reject(new Error(`unknown platform module "${name}"`));
  return load();
}
