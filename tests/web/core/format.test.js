// Display helpers: service date-times, picture addresses on the service and site colours.
// Times are checked in a zone of +05:30 without summer time, so that a time with a zone
// and one without cannot give the same text by accident.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { formatTime, parseServiceDate, resolveUrl, siteColor } from '../../../web/core/format.js';
import { shellPart } from '../../../web/core/shell.js';
import { compose } from '../../../web/core/compose.js';

let savedTz;
beforeAll(() => {
  savedTz = process.env.TZ;
  process.env.TZ = 'Asia/Kolkata';
});
afterAll(() => {
  if (savedTz === undefined) delete process.env.TZ;
  else process.env.TZ = savedTz;
});

// "Now" for the table: 5 March 2024, 12:00 local time.
const now = () => new Date(2024, 2, 5, 12, 0, 0);

describe('formatTime', () => {
  const cases = [
    // today: hours and minutes only
    ['today, no zone (local time)', '2024-03-05T09:05:00', '09:05'],
    ['today, with fraction of a second', '2024-03-05T09:05:07.123456', '09:05'],
    ['today, space between date and time', '2024-03-05 09:05:00', '09:05'],
    ['today, minutes only', '2024-03-05T09:05', '09:05'],
    ['today at midnight', '2024-03-05T00:00:00', '00:00'],
    ['UTC, shown in local time', '2024-03-05T03:35:00Z', '09:05'],
    ['UTC of the previous day that is today locally', '2024-03-04T20:00:00Z', '01:30'],
    ['with an offset', '2024-03-05T09:05:00+02:00', '12:35'],
    ['with an offset without colon', '2024-03-05T09:05:00-0100', '15:35'],
    // other days: day and month without leading zeros
    ['another day', '2024-01-03T14:30:00', '3.1 14:30'],
    ['the same day and month of another year', '2023-03-05T09:07:00', '5.3 09:07'],
    ['yesterday one second before midnight', '2024-03-04T23:59:59', '4.3 23:59'],
    ['UTC of today that is tomorrow locally', '2024-03-05T20:00:00Z', '6.3 01:30'],
    ['a date without time', '2024-01-03', '3.1 00:00'],
    ['two-digit day and month', '2023-12-25T07:04:00', '25.12 07:04'],
    // not a date-time
    ['empty text', '', ''],
    ['null', null, ''],
    ['missing', undefined, ''],
    ['a word', 'not a date', ''],
    ['a time alone', '09:05', ''],
    ['30 February', '2024-02-30T10:00:00', ''],
    ['month 13', '2024-13-01T00:00:00', ''],
    ['hour 24', '2024-03-05T24:00:00', ''],
    ['minute 60', '2024-03-05T10:60:00', ''],
    ['an offset of 25 hours', '2024-03-05T10:00:00+25:00', ''],
    ['an object', { at: '2024-03-05T09:05:00' }, ''],
    ['an invalid Date', new Date('nonsense'), ''],
    ['NaN', Number.NaN, ''],
  ];

  it.each(cases)('%s', (_name, value, expected) => {
    expect(formatTime(value, now())).toBe(expected);
  });

  it('takes Date values and milliseconds since the epoch', () => {
    expect(formatTime(new Date(2024, 2, 5, 9, 5), now())).toBe('09:05');
    expect(formatTime(Date.UTC(2024, 0, 3, 9, 0), now())).toBe('3.1 14:30');
  });

  it('compares with the real current day when no "now" is given', () => {
    const justNow = new Date();
    const hm = `${String(justNow.getHours()).padStart(2, '0')}:${String(justNow.getMinutes()).padStart(2, '0')}`;
    expect(formatTime(justNow)).toBe(hm);
    const longAgo = new Date(justNow.getFullYear() - 1, 6, 9, 8, 1);
    expect(formatTime(longAgo)).toBe('9.7 08:01');
  });

  it('reads a time without zone as local time and one with "Z" as UTC', () => {
    expect(parseServiceDate('2024-03-05T09:05:00').getTime()).toBe(new Date(2024, 2, 5, 9, 5).getTime());
    expect(parseServiceDate('2024-03-05T09:05:00Z').getTime()).toBe(Date.UTC(2024, 2, 5, 9, 5));
  });
});

describe('resolveUrl', () => {
  const api = 'https://api.example';
  const cases = [
    ['leading slash', '/uploads/a.png', api, 'https://api.example/uploads/a.png'],
    ['leading slash, apiUrl with trailing slash', '/uploads/a.png', `${api}/`, 'https://api.example/uploads/a.png'],
    ['leading slash, apiUrl with several trailing slashes', '/uploads/a.png', `${api}///`, 'https://api.example/uploads/a.png'],
    ['no leading slash', 'uploads/a.png', api, 'https://api.example/uploads/a.png'],
    ['no leading slash, apiUrl with trailing slash', 'uploads/a.png', `${api}/`, 'https://api.example/uploads/a.png'],
    ['apiUrl with a path', '/a.png', 'https://api.example/v2/', 'https://api.example/v2/a.png'],
    ['https address', 'https://cdn.example/a.png', api, 'https://cdn.example/a.png'],
    ['http address', 'http://cdn.example/a.png', api, 'http://cdn.example/a.png'],
    ['scheme in capitals', 'HTTPS://cdn.example/a.png', api, 'HTTPS://cdn.example/a.png'],
    ['data address', 'data:image/png;base64,iVBORw0KGgo=', api, 'data:image/png;base64,iVBORw0KGgo='],
    ['empty', '', api, ''],
    ['null', null, api, ''],
    ['missing', undefined, api, ''],
    ['a number', 42, api, ''],
  ];

  it.each(cases)('%s', (_name, path, apiUrl, expected) => {
    expect(resolveUrl(path, apiUrl)).toBe(expected);
  });

  // [case, path]: each must end up as a path on the service, never as an address of its own.
  const hostile = [
    ['script address', 'javascript:alert(1)'],
    ['script address in mixed case', 'JaVaScRiPt:alert(1)'],
    ['page address', 'vbscript:msgbox(1)'],
    ['address of another host without scheme', '//evil.example/x.png'],
    ['file address', 'file:///etc/passwd'],
  ];

  it.each(hostile)('%s stays on the service', (_name, path) => {
    const resolved = resolveUrl(path, `${api}/`);
    const url = new URL(resolved);
    expect(url.protocol).toBe('https:');
    expect(url.host).toBe('api.example');
  });
});

describe('siteColor', () => {
  const sites = [
    { id: 7, name: 'Shop', primary_color: '#ff0000' },
    { id: 8, name: 'No colour' },
    { id: 9, primary_color: 'red; background: url(https://evil.example/x)' },
    { id: '10', primary_color: '#ABC' },
    { id: 11, primary_color: '' },
    null,
  ];
  const cases = [
    ['the site of the id', 7, '#ff0000'],
    ['an id given as text', '7', '#ff0000'],
    ['a site id kept as text, asked by number', 10, '#ABC'],
    ['a site without colour', 8, '#6366f1'],
    ['a site with an empty colour', 11, '#6366f1'],
    ['a colour that is not a colour', 9, '#6366f1'],
    ['an unknown site', 99, '#6366f1'],
    ['no id', null, '#6366f1'],
    ['missing id', undefined, '#6366f1'],
  ];

  it.each(cases)('%s', (_name, id, expected) => {
    expect(siteColor(id, sites)).toBe(expected);
  });

  it('falls back when there is no list of sites', () => {
    expect(siteColor(7, undefined)).toBe('#6366f1');
    expect(siteColor(7, null)).toBe('#6366f1');
  });
});

describe('on the root component', () => {
  it('resolves against the component\'s apiUrl and colours by its sites', () => {
    const app = compose({ apiUrl: 'https://svc.example/', sites: [{ id: 3, primary_color: '#123456' }] }, shellPart());
    expect(app.resolveUrl('/avatars/1.png')).toBe('https://svc.example/avatars/1.png');
    app.apiUrl = 'http://127.0.0.1:9000';
    expect(app.resolveUrl('avatars/1.png')).toBe('http://127.0.0.1:9000/avatars/1.png');
    expect(app.siteColor('3')).toBe('#123456');
    expect(app.formatTime('')).toBe('');
  });
});
