// Checks of picture addresses, web addresses, country codes and picture files before the
// page shows, opens or uploads them.

import { describe, expect, it } from 'vitest';
import { countryCode, isSendablePicture, pictureAddress, webAddress } from '../../../web/core/addresses.js';

describe('pictureAddress', () => {
  it.each([
    ['https://svc.example/uploads/chat/1-ab.png', true],
    ['HTTP://svc.example/a.jpg', true],
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['data:image/jpeg;base64,AAAA', true],
    ['data:image/gif,GIF89a', true],
    ['data:image/webp;base64,UklG', true],
    ['data:image/svg+xml;base64,PHN2Zz4=', false],
    ['data:image/svg+xml,<svg onload=alert(1)>', false],
    ['data:text/html,<script>alert(1)</script>', false],
    ['data:image/pngx;base64,AAAA', false],
    ['javascript:alert(1)', false],
    [' javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['blob:http://x/1', false],
    ['/uploads/chat/1-ab.png', false],
    ['//evil.example/a.png', false],
    ['https://', false],
    ['', false],
    [null, false],
    [42, false],
  ])('%j is shown: %s', (url, shown) => {
    expect(pictureAddress(url)).toBe(shown ? url : '');
  });
});

describe('webAddress', () => {
  it.each([
    ['https://a.example/p?q=1', true],
    ['http://a.example', true],
    ['data:image/png;base64,AAAA', false],
    ['javascript:alert(1)', false],
    ['mailto:a@b', false],
    ['https://', false],
    [undefined, false],
  ])('%j opens in the browser: %s', (url, opens) => {
    expect(webAddress(url)).toBe(opens ? url : null);
  });
});

describe('countryCode', () => {
  it.each([
    ['DE', 'de'],
    ['gb', 'gb'],
    ['', ''],
    ['DEU', ''],
    ['d', ''],
    ['../', ''],
    ['d"', ''],
    ['é1', ''],
    ['ÄÖ', ''],
    [null, ''],
    [49, ''],
  ])('%j gives %j', (code, expected) => {
    expect(countryCode(code)).toBe(expected);
  });
});

describe('isSendablePicture', () => {
  it.each([
    ['image/jpeg', true],
    ['image/png', true],
    ['IMAGE/PNG', true],
    ['image/gif', true],
    ['image/webp', true],
    ['image/svg+xml', false],
    ['image/bmp', false],
    ['text/html', false],
    ['', false],
  ])('a file of type %j may be sent: %s', (type, sendable) => {
    expect(isSendablePicture(new File(['x'], 'f', { type }))).toBe(sendable);
  });

  it('no file is no picture', () => {
    expect(isSendablePicture(null)).toBe(false);
    expect(isSendablePicture({})).toBe(false);
  });
});
