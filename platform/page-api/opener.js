// Opening addresses and files with the system's default handlers. The platform only opens
// the schemes the program permits (mailto, tel, http, https); other addresses are refused.

import { invoke } from './core.js';

export function openUrl(url) {
  if (typeof url !== 'string' || url === '') {
    return Promise.reject(new TypeError('openUrl: the address must be a non-empty string'));
  }
  return invoke('opener.open_url', { url });
}

export function revealItemInDir(path) {
  if (typeof path !== 'string' || path === '') {
    return Promise.reject(new TypeError('revealItemInDir: the path must be a non-empty string'));
  }
  return invoke('opener.reveal_item_in_dir', { path });
}
