// Pure helpers of the analytics screen: the duration text of the summary, the chart
// configurations built from an analytics reply, and the visitor map's circle markers.
// Nothing here touches the page, the chart library or the map library; the screen's part
// (analytics.js) hands the results to them.
//
// Every text drawn inside the charts and the map is fixed English on purpose: the charts
// are read the same way whatever the interface language.

import { isRecord, uiLang } from '../core/values.js';

export const PERIODS = Object.freeze(['today', 'week', 'month', 'year', 'all']);
export const DEFAULT_PERIOD = 'month';

/** Slice and bar colours, in this order. */
export const PALETTE = Object.freeze([
  '#6366f1',
  '#22c55e',
  '#f59e0b',
  '#ef4444',
  '#3b82f6',
  '#ec4899',
  '#14b8a6',
  '#f97316',
  '#8b5cf6',
  '#06b6d4',
  '#84cc16',
  '#e11d48',
]);

export const ACCENT = '#6366f1';
export const ACCENT_FILL = 'rgba(99,102,241,0.1)';
export const NEW_COLOUR = '#22c55e';
export const WEEKDAYS = Object.freeze(['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']);
/** How many entries the ranked horizontal bar charts show. */
export const TOP_ENTRIES = 10;

export const MAP_CENTER = Object.freeze([30, 10]);
export const MAP_ZOOM = 2;
export const MAP_ATTRIBUTION = '© OpenStreetMap';
export const MAP_TILE_SUBDOMAINS = 'abc';
export const MARKER_MIN_RADIUS = 5;
export const MARKER_MAX_RADIUS = 30;
export const MARKER_STYLE = Object.freeze({
  fillColor: '#6366f1',
  fillOpacity: 0.6,
  color: '#4f46e5',
  weight: 1,
});

// ---------------------------------------------------------------------------------------------
// Small readers

/** A list field of the reply; anything that is not a list counts as empty. */
function listOf(report, field) {
  const value = isRecord(report) ? report[field] : undefined;
  return Array.isArray(value) ? value : [];
}

/** The entries of a list as records (a stray non-record entry reads as an empty record). */
function entries(report, field, limit) {
  const list = listOf(report, field);
  return (limit === undefined ? list : list.slice(0, limit)).map((entry) => (isRecord(entry) ? entry : {}));
}

// ---------------------------------------------------------------------------------------------
// Summary

const ENGLISH_UNITS = Object.freeze({ day: 'd', hour: 'h', minute: 'm', second: 's' });

// "3m" in English; the language's own short unit in the other interface languages.
function unitWriter(lang) {
  if (lang && lang !== 'en') {
    try {
      const formats = {};
      for (const unit of Object.keys(ENGLISH_UNITS)) {
        formats[unit] = new Intl.NumberFormat(lang, { style: 'unit', unit, unitDisplay: 'narrow' });
      }
      return (n, unit) => formats[unit].format(n);
    } catch {
      // English below.
    }
  }
  return (n, unit) => `${n}${ENGLISH_UNITS[unit]}`;
}

/**
 * "—" for absent, zero or negative; else "1d 2h 3m", "2h 3m 4s", "3m 4s" or "4s" in English,
 * with the short units of `lang` (the interface language unless given) in the others.
 */
export function formatAnalyticsDuration(seconds, lang = uiLang()) {
  const value = Number(seconds);
  if (seconds === null || seconds === undefined || !Number.isFinite(value) || value <= 0) return '—';
  const total = Math.round(value);
  const days = Math.floor(total / 86400);
  const hours = Math.floor((total % 86400) / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const secs = total % 60;
  const parts = [
    [days, 'day'],
    [hours, 'hour'],
    [minutes, 'minute'],
    [secs, 'second'],
  ];
  // The largest unit present, and the two after it.
  const first = days > 0 ? 0 : hours > 0 ? 1 : minutes > 0 ? 2 : 3;
  const write = unitWriter(lang);
  return parts
    .slice(first, first + 3)
    .map(([n, unit]) => write(n, unit))
    .join(' ');
}

/** A summary figure as the service sent it; 0 when absent or null. */
export function summaryValue(report, field) {
  const value = isRecord(report) ? report[field] : undefined;
  return value === undefined || value === null ? 0 : value;
}

// ---------------------------------------------------------------------------------------------
// Labels

/** The label of a name, city, address or code the service left out. */
export const UNKNOWN_LABEL = 'Unknown';

function absent(value) {
  return value === undefined || value === null || value === '';
}

/** A name as a label: the name, or "Unknown" when it is missing. */
export function nameLabel(name) {
  return absent(name) ? UNKNOWN_LABEL : String(name);
}

/** The hour of an entry, 0 to 23, or null when it has none (such an entry is left out). */
export function hourOf(hour) {
  if (absent(hour) || typeof hour === 'boolean') return null;
  const n = Number(hour);
  return Number.isInteger(n) && n >= 0 && n <= 23 ? n : null;
}

export function hourLabel(hour) {
  return `${hour}:00`;
}

/**
 * The short name of weekday 0 (Monday) to 6 (Sunday): "Mon" to "Sun" in English, the
 * language's own short names in the other interface languages (`lang`, the interface
 * language unless given); any other value unchanged.
 */
export function weekdayLabel(day, lang = uiLang()) {
  if (!(Number.isInteger(day) && day >= 0 && day < WEEKDAYS.length)) return day;
  if (!lang || lang === 'en') return WEEKDAYS[day];
  try {
    // 1 January 2024 was a Monday.
    return new Intl.DateTimeFormat(lang, { weekday: 'short' }).format(new Date(2024, 0, 1 + day));
  } catch {
    return WEEKDAYS[day];
  }
}

/** The path of an absolute address (host, query and fragment left out); anything else unchanged. */
export function pageLabel(url) {
  if (absent(url)) return UNKNOWN_LABEL;
  if (typeof url !== 'string') return String(url);
  try {
    return new URL(url).pathname;
  } catch {
    return url;
  }
}

export function languageLabel(code) {
  return absent(code) ? UNKNOWN_LABEL : String(code).toUpperCase();
}

// ---------------------------------------------------------------------------------------------
// Chart configurations

function legend(display) {
  return { plugins: { legend: { display } } };
}

function options(display, extra = {}) {
  return { responsive: true, ...extra, ...legend(display) };
}

function single(type, labels, dataset, opts) {
  return { type, data: { labels, datasets: [dataset] }, options: opts };
}

function verticalBars(labels, values) {
  return single('bar', labels, { data: values, backgroundColor: ACCENT, borderRadius: 4 }, options(false));
}

function horizontalBars(labels, values, backgroundColor) {
  return single(
    'bar',
    labels,
    { data: values, backgroundColor, borderRadius: 4 },
    options(false, { indexAxis: 'y' }),
  );
}

function round(type, labels, values, backgroundColor = [...PALETTE]) {
  return single(type, labels, { data: values, backgroundColor }, options(true));
}

function counts(items) {
  return items.map((item) => item.count);
}

// One builder per chart, in drawing order; each reads only its own part of the reply.
const CHART_BUILDERS = [
  [
    'chart-daily',
    'analytics.visitors_by_day',
    (r) => {
      const items = entries(r, 'visitors_by_day').filter((i) => !absent(i.date));
      return single(
        'line',
        items.map((i) => i.date),
        {
          label: 'Visitors',
          data: counts(items),
          borderColor: ACCENT,
          backgroundColor: ACCENT_FILL,
          fill: true,
          tension: 0.3,
          pointRadius: 2,
        },
        options(false),
      );
    },
  ],
  [
    'chart-hours',
    'analytics.activity_hours',
    (r) => {
      const items = entries(r, 'visitors_by_hour').filter((i) => hourOf(i.hour) !== null);
      return verticalBars(
        items.map((i) => hourLabel(hourOf(i.hour))),
        counts(items),
      );
    },
  ],
  [
    'chart-weekdays',
    'analytics.weekdays',
    (r) => {
      const items = entries(r, 'visitors_by_weekday').filter((i) => !absent(i.day));
      return verticalBars(
        items.map((i) => weekdayLabel(i.day)),
        counts(items),
      );
    },
  ],
  [
    'chart-devices',
    'analytics.devices',
    (r) => {
      const items = entries(r, 'devices');
      return round(
        'doughnut',
        items.map((i) => nameLabel(i.name)),
        counts(items),
      );
    },
  ],
  [
    'chart-countries',
    'analytics.countries',
    (r) => {
      const items = entries(r, 'countries', TOP_ENTRIES);
      return horizontalBars(
        items.map((i) => nameLabel(i.name)),
        counts(items),
        [...PALETTE],
      );
    },
  ],
  [
    'chart-cities',
    'analytics.cities',
    (r) => {
      const items = entries(r, 'cities', TOP_ENTRIES);
      return horizontalBars(
        items.map((i) => nameLabel(i.city)),
        counts(items),
        [...PALETTE],
      );
    },
  ],
  [
    'chart-browsers',
    'analytics.browsers',
    (r) => {
      const items = entries(r, 'browsers');
      return round(
        'pie',
        items.map((i) => nameLabel(i.name)),
        counts(items),
      );
    },
  ],
  [
    'chart-os',
    'analytics.os',
    (r) => {
      const items = entries(r, 'os');
      return round(
        'pie',
        items.map((i) => nameLabel(i.name)),
        counts(items),
      );
    },
  ],
  [
    'chart-new-returning',
    'analytics.new_vs_returning',
    (r) => {
      const split = isRecord(r) && isRecord(r.new_vs_returning) ? r.new_vs_returning : {};
      const value = (v) => (v === undefined || v === null ? 0 : v);
      return round('doughnut', ['New', 'Returning'], [value(split.new), value(split.returning)], [NEW_COLOUR, ACCENT]);
    },
  ],
  [
    'chart-pages',
    'analytics.top_pages',
    (r) => {
      const items = entries(r, 'top_pages', TOP_ENTRIES);
      return horizontalBars(
        items.map((i) => pageLabel(i.url)),
        counts(items),
        ACCENT,
      );
    },
  ],
  [
    'chart-languages',
    'analytics.languages',
    (r) => {
      const items = entries(r, 'languages');
      return round(
        'pie',
        items.map((i) => languageLabel(i.code)),
        counts(items),
      );
    },
  ],
];

/** The eleven chart cards, in screen order: canvas id and heading key. */
export const ANALYTICS_CHARTS = Object.freeze(
  CHART_BUILDERS.map(([id, headingKey]) => Object.freeze({ id, headingKey })),
);

/**
 * The chart configuration for one canvas id, built afresh from the reply (the chart
 * library keeps and changes what it is given). Unknown ids give null.
 */
export function chartConfig(id, report) {
  const found = CHART_BUILDERS.find(([chartId]) => chartId === id);
  return found ? found[2](report) : null;
}

// ---------------------------------------------------------------------------------------------
// Visitor map

// A coordinate within [-limit, limit] (0, the equator or the meridian, included), or null.
function coordinate(value, limit) {
  if (absent(value) || typeof value === 'boolean') return null;
  const number = Number(value);
  return Number.isFinite(number) && Math.abs(number) <= limit ? number : null;
}

/** Pixel radius of a location's circle: the square root of the count times 4, within 5 to 30. */
export function markerRadius(count) {
  const value = Number(count);
  const radius = Number.isFinite(value) && value > 0 ? Math.sqrt(value) * 4 : 0;
  return Math.min(MARKER_MAX_RADIUS, Math.max(MARKER_MIN_RADIUS, radius));
}

/**
 * The circles of the reply's map points, in their order: every point with a latitude from
 * -90 to 90 and a longitude from -180 to 180, points on the equator and on the meridian
 * included. A point with a missing coordinate, one that is not a number or one out of
 * range names no place on the map and is left out.
 */
export function mapMarkers(report) {
  const markers = [];
  for (const point of entries(report, 'map_points')) {
    const lat = coordinate(point.lat, 90);
    const lon = coordinate(point.lon, 180);
    if (lat === null || lon === null) continue;
    markers.push({ lat, lon, count: point.count, radius: markerRadius(point.count) });
  }
  return markers;
}

/** The map's tile address from the build's setting; empty means no tile layer at all. */
export function tileUrlFrom(value) {
  return typeof value === 'string' ? value.trim() : '';
}
