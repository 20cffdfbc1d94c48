// Values of the report replies as the screens show them, normalised where they are read:
// a text that is not text is empty, a count is a whole number from 0, and a page count is
// no larger than the reply's own total allows.

import { pageCount, totalCount } from '../core/api.js';
import { isRecord } from '../core/values.js';

/** The value when it is text, else ''. */
export function textValue(value) {
  return typeof value === 'string' ? value : '';
}

/** A count: a finite number (or the text of one) as a whole number from 0, else null. */
export function countValue(value) {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (typeof n !== 'number' || !Number.isFinite(n)) return null;
  return Math.max(0, Math.floor(n));
}

/**
 * The page count of a list reply, at least 1 and, when the reply tells its total number of
 * entries, no more than the pages those entries fill at `perPage` to a page.
 */
export function pagesOf(reply, perPage) {
  const pages = pageCount(reply);
  if (!isRecord(reply)) return pages;
  const pagination = isRecord(reply.pagination) ? reply.pagination : {};
  const told = [pagination.total, reply.total].some((v) => Number.isInteger(v) && v >= 0);
  if (!told) return pages;
  return Math.max(1, Math.min(pages, Math.ceil(totalCount(reply, 0) / perPage)));
}

/** A transcript entry with its texts as text. */
export function transcriptEntry(entry) {
  const e = isRecord(entry) ? entry : {};
  const out = { ...e };
  for (const key of ['content', 'content_translated', 'comment', 'operator_name', 'image_url']) {
    if (key in e) out[key] = textValue(e[key]);
  }
  return out;
}
