// Sign-in links of the program's own scheme and the poll token of a browser sign-in.
// Pure functions: no DOM, no network, no component state.
//
// A sign-in link is "nemla-operator://auth/callback?token=<bearer>&user=<profile>", where
// `user` (optional) is the JSON text of the user record, Base64-encoded with the standard
// alphabet and then written as a URL query value. Characters beyond ASCII travel inside the
// JSON as "\u" escapes, so the decoded bytes are read one byte per character.

import { isRecord } from '../core/values.js';

export const SIGNIN_LINK_PREFIX = 'nemla-operator://auth/callback';

/** Random bits in a poll token (besides the time stamp in front of them). */
export const POLL_TOKEN_RANDOM_BITS = 128;
const POLL_TOKEN_RANDOM_BYTES = POLL_TOKEN_RANDOM_BITS / 8;
// Base-36 digits needed for 128 bits: ceil(128 / log2(36)).
const POLL_TOKEN_RANDOM_DIGITS = Math.ceil(POLL_TOKEN_RANDOM_BITS / Math.log2(36));

const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

/** The longest sign-in link read; a longer text is not one this service sends. */
export const MAX_SIGNIN_LINK_CHARS = 8192;
// A bearer token: visible ASCII without quotes, angle brackets or back quotes.
const TOKEN = /^[!#-&(-;=?-_a-~]{1,4096}$/;
// A "%" that does not start an escape of two hexadecimal digits.
const BAD_ESCAPE = /%(?![0-9A-Fa-f]{2})/;

/** Whether `value` is a text that starts with the sign-in link prefix (letter case counts). */
export function isSignInLink(value) {
  return typeof value === 'string' && value.startsWith(SIGNIN_LINK_PREFIX);
}

/**
 * The user record carried by a link's `user` value (already taken out of the query), or
 * null when it is not standard Base64 or the decoded text is not a JSON object.
 */
export function decodeLinkUser(value) {
  if (typeof value !== 'string' || !BASE64.test(value)) return null;
  let text;
  try {
    // atob yields one character per byte, which is the ISO 8859-1 reading the sender uses.
    text = atob(value);
  } catch {
    return null;
  }
  try {
    const user = JSON.parse(text);
    return isRecord(user) ? user : null;
  } catch {
    return null;
  }
}

/**
 * Reads a sign-in link. Returns {token, user}: `token` is null when the link carries none
 * (missing or empty), `user` is null when there is none or it cannot be decoded. Throws a
 * TypeError for a text that is not a sign-in link or cannot be read as a URL.
 */
export function parseSignInLink(link) {
  if (!isSignInLink(link)) throw new TypeError('not a sign-in link');
  const query = new URL(link).searchParams;
  const token = query.get('token');
  const user = query.has('user') ? decodeLinkUser(query.get('user')) : null;
  return { token: token ? token : null, user };
}

/**
 * The token of a well-formed sign-in link, or null for a link that cannot be taken: not
 * of our scheme, too long, not readable as an address, with a broken escape, without a
 * token, or with a token that holds spaces, markup or other characters no token has.
 */
export function signInLinkToken(link) {
  if (!isSignInLink(link) || link.length > MAX_SIGNIN_LINK_CHARS || BAD_ESCAPE.test(link)) return null;
  let token;
  try {
    token = new URL(link).searchParams.get('token');
  } catch {
    return null;
  }
  return typeof token === 'string' && TOKEN.test(token) ? token : null;
}

function randomBase36(randomSource) {
  const bytes = new Uint8Array(POLL_TOKEN_RANDOM_BYTES);
  randomSource.getRandomValues(bytes);
  let value = 0n;
  for (const byte of bytes) value = (value << 8n) | BigInt(byte);
  return value.toString(36).padStart(POLL_TOKEN_RANDOM_DIGITS, '0');
}

/**
 * A new poll token: the time in milliseconds in base 36, followed by 128 random bits in
 * base 36 (fixed width). Only digits and lower-case letters. Whoever knows it can collect
 * the session of the browser sign-in, so it is never shown or logged.
 */
export function makePollToken({ now = Date.now(), randomSource = globalThis.crypto } = {}) {
  if (!randomSource || typeof randomSource.getRandomValues !== 'function') {
    throw new Error('no secure random source');
  }
  return Math.floor(now).toString(36) + randomBase36(randomSource);
}
