// Random secrets of the service: session tokens and api keys.
import { randomBytes } from 'node:crypto';

export function newSessionToken() {
  return randomBytes(32).toString('hex');
}

export function newApiKey() {
  return `nk_${randomBytes(24).toString('hex')}`;
}
