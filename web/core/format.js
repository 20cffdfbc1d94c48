// Display helpers shared by the screens: service date-times, picture addresses on the
// service, and the colour of a site. Pure functions; the shell exposes them on the root
// component with the component's own `apiUrl` and `sites`.

const DEFAULT_SITE_COLOR = '#6366f1';

// ISO 8601 as the service writes it: a calendar date, optionally a time ("T" or a space
// between them), optionally a zone ("Z" or an offset). Without a zone the time is local.
const ISO_DATE_TIME =
  /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|[+-]\d{2}(?::?\d{2})?)?)?$/i;

function zoneOffsetMinutes(zone) {
  if (zone.toUpperCase() === 'Z') return 0;
  const sign = zone[0] === '-' ? -1 : 1;
  const digits = zone.slice(1).replace(':', '');
  const hours = Number(digits.slice(0, 2));
  const minutes = digits.length > 2 ? Number(digits.slice(2, 4)) : 0;
  if (hours > 23 || minutes > 59) return null;
  return sign * (hours * 60 + minutes);
}

/** The instant an ISO 8601 text names, or null when it names none. */
export function parseServiceDate(text) {
  const m = ISO_DATE_TIME.exec(text.trim());
  if (!m) return null;
  const [, y, mo, d, h = '0', mi = '0', s = '0', frac = '0', zone] = m;
  const parts = [y, mo, d, h, mi, s].map(Number);
  const ms = Number(frac.padEnd(3, '0').slice(0, 3));
  const [year, month, day, hour, minute, second] = parts;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return null;

  // The calendar fields must survive a round trip, which rules out "2024-02-30".
  const utc = new Date(Date.UTC(year, month - 1, day));
  if (utc.getUTCMonth() !== month - 1 || utc.getUTCDate() !== day) return null;

  if (zone) {
    const offset = zoneOffsetMinutes(zone);
    if (offset === null) return null;
    return new Date(Date.UTC(year, month - 1, day, hour, minute, second, ms) - offset * 60000);
  }
  const local = new Date(year, month - 1, day, hour, minute, second, ms);
  local.setFullYear(year); // years 0-99 are not shifted to 19xx
  return local;
}

function toDate(value) {
  if (value instanceof Date) return value;
  if (typeof value === 'number') return new Date(value);
  if (typeof value === 'string') return parseServiceDate(value);
  return null;
}

const two = (n) => String(n).padStart(2, '0');

/**
 * A service date-time for display: "HH:MM" when it falls on today's local calendar day,
 * otherwise "D.M HH:MM" (day and month without leading zeros). Empty, missing or
 * unreadable values give "".
 */
export function formatTime(value, now = new Date()) {
  if (value === null || value === undefined || value === '') return '';
  const date = toDate(value);
  if (!date || Number.isNaN(date.getTime())) return '';
  const time = `${two(date.getHours())}:${two(date.getMinutes())}`;
  const today =
    date.getFullYear() === now.getFullYear() &&
    date.getMonth() === now.getMonth() &&
    date.getDate() === now.getDate();
  return today ? time : `${date.getDate()}.${date.getMonth() + 1} ${time}`;
}

const ABSOLUTE = /^(https?:\/\/|data:)/i;

/**
 * An absolute address for a picture path from the service. Addresses that are already
 * absolute (http, https) and data: addresses come back unchanged; anything else is a path
 * on the service and is appended to `apiUrl`, so a text such as "javascript:…" becomes a
 * harmless path there instead of a script address.
 */
export function resolveUrl(path, apiUrl = '') {
  if (typeof path !== 'string' || path === '') return '';
  if (ABSOLUTE.test(path)) return path;
  const base = String(apiUrl ?? '').replace(/\/+$/, '');
  return path.startsWith('/') ? base + path : `${base}/${path}`;
}

// Site colours end up in style bindings: only plain hex colours are taken from the service.
const HEX_COLOR = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/**
 * The colour of a site: the `primary_color` of the entry of `sites` whose `id` equals
 * `siteId` (compared by value, so "7" matches 7), else "#6366f1".
 */
export function siteColor(siteId, sites) {
  if (siteId === null || siteId === undefined || siteId === '' || !Array.isArray(sites)) {
    return DEFAULT_SITE_COLOR;
  }
  const site = sites.find((s) => s && s.id !== null && s.id !== undefined && String(s.id) === String(siteId));
  const color = site && typeof site.primary_color === 'string' ? site.primary_color.trim() : '';
  return HEX_COLOR.test(color) ? color : DEFAULT_SITE_COLOR;
}

export { DEFAULT_SITE_COLOR };
