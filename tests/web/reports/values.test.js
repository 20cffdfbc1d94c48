// Report values are normalised where they are read.

import { describe, expect, it } from 'vitest';
import { countValue, pagesOf, textValue, transcriptEntry } from '../../../web/reports/values.js';

describe('report values', () => {
  it.each([
    ['text', 'Hello', 'Hello'],
    ['empty text', '', ''],
    ['a record', { text: 'x' }, ''],
    ['a list', ['a'], ''],
    ['a number', 42, ''],
    ['nothing', null, ''],
  ])('%s as text gives %j', (_, value, shown) => {
    expect(textValue(value)).toBe(shown);
  });

  it.each([
    [5, 5],
    [-3, 0],
    ['7', 7],
    [2.9, 2],
    [Number.NaN, null],
    [Infinity, null],
    ['many', null],
    [null, null],
    [undefined, null],
  ])('the count %j reads %j', (value, count) => {
    expect(countValue(value)).toBe(count);
  });

  it.each([
    ['a page count within the total', { pagination: { pages: 3, total: 45 } }, 20, 3],
    ['a page count beyond the total', { pagination: { pages: 1e9, total: 45 } }, 20, 3],
    ['a top-level total', { pages: 1e9, total: 21 }, 20, 2],
    ['a total of nothing', { pagination: { pages: 50, total: 0 } }, 20, 1],
    ['no total: the page count as sent', { pagination: { pages: 4 } }, 20, 4],
    ['no page count', { success: true }, 20, 1],
  ])('%s', (_, reply, perPage, pages) => {
    expect(pagesOf(reply, perPage)).toBe(pages);
  });

  it('a transcript entry keeps only text in its texts', () => {
    expect(transcriptEntry({ id: 1, content: { html: '<b>x</b>' }, comment: ['c'], operator_name: 7, role: 'visitor' })).toEqual({
      id: 1,
      content: '',
      comment: '',
      operator_name: '',
      role: 'visitor',
    });
    expect(transcriptEntry({ id: 2, content: 'Hi' })).toEqual({ id: 2, content: 'Hi' });
  });
});
