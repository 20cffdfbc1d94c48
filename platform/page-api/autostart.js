// Start of the program when the user logs in.

import { invoke } from './core.js';

export const isEnabled = () => invoke('autostart.is_enabled');
export const enable = () => invoke('autostart.enable');
export const disable = () => invoke('autostart.disable');
