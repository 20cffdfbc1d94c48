// Sign-in links and poll tokens.

import { describe, expect, it, vi } from 'vitest';
import {
  POLL_TOKEN_RANDOM_BITS,
  SIGNIN_LINK_PREFIX,
  decodeLinkUser,
  isSignInLink,
  makePollToken,
  parseSignInLink,
} from '../../../web/account/links.js';

// The sender's encoding: JSON with non-ASCII characters as \u escapes, bytes read as
// ISO 8859-1, standard Base64, percent-encoded as a query value.
function encodeUser(user) {
  const json = JSON.stringify(user).replace(/[\u0080-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
  return encodeURIComponent(Buffer.from(json, 'latin1').toString('base64'));
}

const USER = { id: 3, name: 'Zoë Ångström', email: 'z@example.com', api_key: 'k+/=' };
const B64 = (text, enc = 'latin1') => Buffer.from(text, enc).toString('base64');

describe('isSignInLink', () => {
  it.each([
    [`${SIGNIN_LINK_PREFIX}?token=a`, true],
    [SIGNIN_LINK_PREFIX, true],
    [`${SIGNIN_LINK_PREFIX}/more/path?token=a`, true],
    ['NEMLA-OPERATOR://auth/callback?token=a', false],
    ['nemla-operator://AUTH/callback?token=a', false],
    ['nemla-operator://auth/callbac?token=a', false],
    [` ${SIGNIN_LINK_PREFIX}?token=a`, false],
    [`x${SIGNIN_LINK_PREFIX}?token=a`, false],
    ['https://evil.example/?next=nemla-operator://auth/callback?token=a', false],
    [null, false],
    [['nemla-operator://auth/callback?token=a'], false],
  ])('%j -> %s', (value, expected) => {
    expect(isSignInLink(value)).toBe(expected);
  });
});

describe('parseSignInLink', () => {
  it.each([
    ['valid link with a user', `${SIGNIN_LINK_PREFIX}?token=tok123&user=${encodeUser(USER)}`, { token: 'tok123', user: USER }],
    ['valid link without a user', `${SIGNIN_LINK_PREFIX}?token=tok123`, { token: 'tok123', user: null }],
    ['no token, only a user', `${SIGNIN_LINK_PREFIX}?user=${encodeUser(USER)}`, { token: null, user: USER }],
    ['empty token', `${SIGNIN_LINK_PREFIX}?token=&user=x`, { token: null, user: null }],
    ['no query at all', SIGNIN_LINK_PREFIX, { token: null, user: null }],
    ['extra path after the prefix', `${SIGNIN_LINK_PREFIX}/extra/path?token=tok123`, { token: 'tok123', user: null }],
    ['user not Base64', `${SIGNIN_LINK_PREFIX}?token=tok123&user=%25%25not-base64!`, { token: 'tok123', user: null }],
    ['user Base64 but not JSON', `${SIGNIN_LINK_PREFIX}?token=tok123&user=${encodeURIComponent(B64('{not json'))}`, { token: 'tok123', user: null }],
    ['user JSON but not a record', `${SIGNIN_LINK_PREFIX}?token=tok123&user=${encodeURIComponent(B64('[1,2]'))}`, { token: 'tok123', user: null }],
    ['user JSON null', `${SIGNIN_LINK_PREFIX}?token=tok123&user=${encodeURIComponent(B64('null'))}`, { token: 'tok123', user: null }],
    ['URL-encoded token', `${SIGNIN_LINK_PREFIX}?token=a%2Bb%2Fc%3D%26x%3Dy`, { token: 'a+b/c=&x=y', user: null }],
    ['a bare "+" in the token is a space', `${SIGNIN_LINK_PREFIX}?token=a+b`, { token: 'a b', user: null }],
    ['repeated token: the first counts', `${SIGNIN_LINK_PREFIX}?token=first&token=second`, { token: 'first', user: null }],
    ['fragment is not part of the token', `${SIGNIN_LINK_PREFIX}?token=abc#def`, { token: 'abc', user: null }],
  ])('%s', (_name, link, expected) => {
    expect(parseSignInLink(link)).toEqual(expected);
  });

  it('reads the decoded bytes one per character (ISO 8859-1), not as UTF-8', () => {
    // 0xE9 alone is not valid UTF-8; read as ISO 8859-1 it is "é".
    const raw = Buffer.from([...Buffer.from('{"name":"'), 0xe9, ...Buffer.from('"}')]).toString('base64');
    expect(parseSignInLink(`${SIGNIN_LINK_PREFIX}?token=t&user=${encodeURIComponent(raw)}`).user).toEqual({ name: 'é' });
  });

  it('a Base64 "+" written bare in the query turns into a space and the user is ignored', () => {
    const encoded = B64('{"name":"~~~>"}');
    expect(encoded).toContain('+');
    const bare = `${SIGNIN_LINK_PREFIX}?token=t&user=${encoded}`;
    const escaped = `${SIGNIN_LINK_PREFIX}?token=t&user=${encodeURIComponent(encoded)}`;
    expect(parseSignInLink(bare).user).toBeNull();
    expect(parseSignInLink(escaped).user).toEqual({ name: '~~~>' });
  });

  it.each([['NEMLA-OPERATOR://auth/callback?token=a'], ['https://example.com/?token=a'], [42]])(
    'refuses %j as not a sign-in link',
    (value) => {
      expect(() => parseSignInLink(value)).toThrow(TypeError);
    },
  );
});

describe('decodeLinkUser', () => {
  it.each([
    ['', null],
    ['====', null],
    ['abc', null],
    [B64('{"a":1}'), { a: 1 }],
    [B64('{"a":1}').replace(/=+$/, ''), { a: 1 }],
    [`${B64('{"a":1}')} `, null],
  ])('%j -> %j', (value, expected) => {
    expect(decodeLinkUser(value)).toEqual(expected);
  });
});

describe('makePollToken', () => {
  const NOW = 1_765_950_000_000;

  it('is the time in base 36 followed by 128 random bits in base 36', () => {
    const token = makePollToken({ now: NOW });
    const time = NOW.toString(36);
    expect(token.startsWith(time)).toBe(true);
    expect(token).toMatch(/^[0-9a-z]+$/);
    // 128 bits need 25 base-36 digits; the random part has a fixed width.
    expect(token.length).toBe(time.length + 25);
    // The stand-in service accepts it as a poll token.
    expect(token).toMatch(/^[0-9a-z]{6,64}$/);
  });

  it('draws at least 128 bits from getRandomValues and uses all of them', () => {
    const sizes = [];
    const source = (fill) => ({
      getRandomValues: vi.fn((array) => {
        sizes.push(array.byteLength);
        array.fill(fill);
        return array;
      }),
    });
    const ones = makePollToken({ now: NOW, randomSource: source(0xff) });
    const zeros = makePollToken({ now: NOW, randomSource: source(0) });
    expect(sizes).toHaveLength(2);
    for (const bytes of sizes) expect(bytes * 8).toBeGreaterThanOrEqual(128);
    expect(POLL_TOKEN_RANDOM_BITS).toBeGreaterThanOrEqual(128);
    const time = NOW.toString(36);
    expect(ones.slice(time.length)).toBe((2n ** 128n - 1n).toString(36));
    expect(zeros.slice(time.length)).toBe('0'.repeat(25));
  });

  it('never repeats over many draws, also within the same millisecond', () => {
    const seen = new Set();
    for (let i = 0; i < 20000; i += 1) seen.add(makePollToken({ now: NOW }));
    expect(seen.size).toBe(20000);
  });

  it('refuses to make a token without a secure random source', () => {
    expect(() => makePollToken({ now: NOW, randomSource: null })).toThrow(/random/);
    expect(() => makePollToken({ now: NOW, randomSource: {} })).toThrow(/random/);
  });
});
