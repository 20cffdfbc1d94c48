// Information about the running program.

import { invoke } from './core.js';

export const getName = () => invoke('app.name');
export const getVersion = () => invoke('app.version');
export const getIdentifier = () => invoke('app.identifier');
