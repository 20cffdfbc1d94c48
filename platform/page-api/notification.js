// System notifications.

import { invoke } from './core.js';

export const isPermissionGranted = () => invoke('notification.is_permission_granted');

/** Resolves "granted" or "denied". */
export const requestPermission = () => invoke('notification.request_permission');

/** `options` is the title text or {title, body, icon}. */
export function sendNotification(options) {
  const opts = typeof options === 'string' ? { title: options } : options || {};
  if (typeof opts.title !== 'string') {
    return Promise.reject(new TypeError('sendNotification: the title must be a string'));
  }
  const args = { title: opts.title, body: typeof opts.body === 'string' ? opts.body : '' };
  if (typeof opts.icon === 'string' && opts.icon !== '') args.icon = opts.icon;
  return invoke('notification.notify', args);
}
