// Ending or restarting the program. Neither call returns when it succeeds.

import { invoke } from './core.js';

export const relaunch = () => invoke('process.restart');

export function exit(code = 0) {
  if (!Number.isInteger(code)) {
    return Promise.reject(new TypeError('exit: the code must be an integer'));
  }
  return invoke('process.exit', { code });
}
