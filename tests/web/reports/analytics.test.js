// The analytics screen: the duration text, the chart configurations and the map circles
// built from a reply, the load with its error texts and its discarding of old charts and
// map, the delayed drawing with its skips, overlapping loads and changes of site, and the
// libraries' set-up. The chart and map libraries are replaced by small recording fakes.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import Alpine from 'alpinejs';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import { shellPart } from '../../../web/core/shell.js';
import {
  ANALYTICS_CHARTS,
  PALETTE,
  chartConfig,
  formatAnalyticsDuration,
  mapMarkers,
  markerRadius,
  pageLabel,
  weekdayLabel,
} from '../../../web/reports/analytics-charts.js';
import { analyticsPart, MAP_RESIZE_DELAY_MS, RENDER_DELAY_MS } from '../../../web/reports/analytics.js';
import { dropLanguage, useLanguage } from '../i18n-fixture.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const CHART_IDS = [
  'chart-daily',
  'chart-hours',
  'chart-weekdays',
  'chart-devices',
  'chart-countries',
  'chart-cities',
  'chart-browsers',
  'chart-os',
  'chart-new-returning',
  'chart-pages',
  'chart-languages',
];

const REPORT = {
  success: true,
  total_visitors: 120,
  total_conversations: 14,
  avg_messages_per_chat: 3.3333,
  avg_duration_seconds: 125,
  map_points: [
    { lat: 48.85, lon: 2.35, count: 25 },
    { lat: 0, lon: 13.4, count: 7 },
    { lat: 52.52, lon: 0, count: 7 },
    { lon: 10, count: 3 },
    { lat: 55.75, lon: 37.62, count: 1 },
  ],
  visitors_by_day: [
    { date: '2025-03-01', count: 4 },
    { date: '2025-03-02', count: 9 },
  ],
  visitors_by_hour: [
    { hour: 0, count: 1 },
    { hour: 13, count: 6 },
  ],
  visitors_by_weekday: [
    { day: 0, count: 3 },
    { day: 6, count: 5 },
    { day: 7, count: 2 },
  ],
  devices: [
    { name: 'desktop', count: 70 },
    { name: 'mobile', count: 50 },
  ],
  countries: Array.from({ length: 14 }, (_, i) => ({ name: `Country ${i + 1}`, count: i + 1 })),
  cities: [
    { city: 'Paris', count: 25 },
    { city: 'Berlin', count: 7 },
  ],
  browsers: [{ name: 'Chrome', count: 80 }],
  os: [
    { name: 'Windows', count: 60 },
    { name: 'Android', count: 40 },
  ],
  new_vs_returning: { new: 90, returning: 30 },
  top_pages: [
    { url: 'https://shop.example/products/shoes?ref=mail#reviews', count: 30 },
    { url: '/prices', count: 12 },
  ],
  languages: [
    { code: 'en', count: 70 },
    { code: 'de', count: 50 },
  ],
};

// ---------------------------------------------------------------------------------------------
// Fakes of the chart library, the map library, the page and the timers

class FakeChart {
  static made = [];
  static failFor = new Set();

  constructor(context, config) {
    if (FakeChart.failFor.has(context.canvas.id)) throw new Error('cannot draw');
    this.canvasId = context.canvas.id;
    this.config = config;
    this.destroyed = false;
    FakeChart.made.push(this);
  }

  destroy() {
    this.destroyed = true;
  }
}

function fakeLeaflet() {
  class CircleMarker {
    constructor(latlng, options) {
      this.latlng = latlng;
      this.options = options;
    }

    bindPopup(content) {
      this.popup = content;
      return this;
    }

    addTo(map) {
      map.layers.push(this);
      return this;
    }
  }
  const L = {
    maps: [],
    tileLayers: [],
    CircleMarker,
    circleMarker: (latlng, options) => new CircleMarker(latlng, options),
    tileLayer(url, options) {
      const layer = {
        url,
        options,
        addTo(map) {
          map.layers.push(layer);
          return layer;
        },
      };
      L.tileLayers.push(layer);
      return layer;
    },
    map(container, options) {
      const map = {
        container,
        options,
        layers: [],
        removed: false,
        sizeChecks: 0,
        eachLayer(fn) {
          map.layers.forEach(fn);
        },
        removeLayer(layer) {
          map.layers = map.layers.filter((l) => l !== layer);
        },
        remove() {
          map.removed = true;
        },
        invalidateSize() {
          map.sizeChecks += 1;
        },
      };
      L.maps.push(map);
      return map;
    },
  };
  return L;
}

function fakePage({ missing = [], noContext = [], mapWidth = 640 } = {}) {
  const elements = new Map();
  for (const id of CHART_IDS) {
    if (missing.includes(id)) continue;
    const canvas = { id };
    canvas.getContext = (kind) => (kind === '2d' && !noContext.includes(id) ? { canvas } : null);
    elements.set(id, canvas);
  }
  if (!missing.includes('analytics-map')) elements.set('analytics-map', { id: 'analytics-map', offsetWidth: mapWidth });
  return {
    elements,
    getElementById: (id) => elements.get(id) ?? null,
    createElement: (tag) => document.createElement(tag),
  };
}

function fakeTimers() {
  const queue = [];
  return {
    queue,
    setTimeout: (fn, ms) => queue.push({ kind: 'timer', fn, ms }),
    requestFrame: (fn) => queue.push({ kind: 'frame', fn }),
    /** Runs what is queued now (not what those steps queue); returns their kinds and delays. */
    step() {
      const now = queue.splice(0);
      for (const entry of now) entry.fn();
      return now.map((e) => (e.kind === 'frame' ? 'frame' : e.ms));
    },
    runAll() {
      const seen = [];
      while (queue.length) seen.push(...this.step());
      return seen;
    },
  };
}

function recordingLog() {
  const lines = [];
  const record = (level) => (...args) => lines.push({ level, text: args.map(String).join(' ') });
  return { lines, log: record('log'), warn: record('warn'), error: record('error'), has: (level, text) => lines.some((l) => l.level === level && l.text.includes(text)) };
}

function makeApp({ reply = REPORT, fetch, page = {}, tileUrl = '', chartLib = FakeChart, chartLibOf, onLibraryLoad, mapLib, fields = {} } = {}) {
  const L = mapLib === undefined ? fakeLeaflet() : mapLib;
  const timers = fakeTimers();
  const log = recordingLog();
  const doc = fakePage(page);
  const requests = [];
  const api = {
    _fetch: fetch
      ? (p) => {
          requests.push(p);
          return fetch(p);
        }
      : async (p) => {
          requests.push(p);
          return typeof reply === 'function' ? reply(p) : structuredClone(reply);
        },
  };
  const libraryLoads = [];
  const part = analyticsPart({
    // The libraries' chunk: already there in these tests; a missing library stays missing.
    loadLibraries: async () => {
      libraryLoads.push(true);
      if (onLibraryLoad) onLibraryLoad();
    },
    chartLib: chartLibOf || (() => chartLib),
    mapLib: () => L,
    document: () => doc,
    tileUrl,
    requestFrame: timers.requestFrame,
    setTimeout: timers.setTimeout,
    log,
  });
  const app = compose({ page: 'dashboard', siteId: 7, _api: api, ...fields }, part);
  return { app, L, timers, log, doc, requests, libraryLoads };
}

async function loadAndDraw(app, timers, period) {
  await app.loadAnalytics(period);
  timers.runAll();
  // A draw that waited for the libraries' chunk goes on once it has come.
  await new Promise((resolve) => setTimeout(resolve, 0));
}

beforeEach(async () => {
  FakeChart.made = [];
  FakeChart.failFor = new Set();
  await useLanguage('en');
});

afterEach(() => {
  dropLanguage();
});

// ---------------------------------------------------------------------------------------------

describe('formatAnalyticsDuration', () => {
  it.each([
    [45, '45s'],
    [125, '2m 5s'],
    [3725, '1h 2m 5s'],
    [86400 + 3600 + 60 + 1, '1d 1h 1m'],
    [3600, '1h 0m 0s'],
    [0.4, '0s'],
    [59.6, '1m 0s'],
    [0, '—'],
    [-5, '—'],
    [undefined, '—'],
    [null, '—'],
  ])('%s seconds read "%s"', (seconds, text) => {
    expect(formatAnalyticsDuration(seconds)).toBe(text);
  });

  // [interface language, 125 s, 1 d 1 h 1 min 1 s] (the engines differ in spaces and stops)
  it.each([
    ['en', /^2m 5s$/, /^1d 1h 1m$/],
    ['de', /^2\s?Min\.? 5\s?Sek\.?$/, /^1\s?T\.? 1\s?h\.? 1\s?Min\.?$/],
    ['ru', /^2\s?мин\.? 5\s?с\.?$/, /^1\s?д\.? 1\s?ч\.? 1\s?мин\.?$/],
    ['fr', /^2\s?min 5\s?s$/, /^1\s?j 1\s?h 1\s?min$/],
  ])('in %s the units are the language\'s own', async (lang, short, long) => {
    await useLanguage(lang);
    expect(formatAnalyticsDuration(125)).toMatch(short);
    expect(formatAnalyticsDuration(86400 + 3600 + 60 + 1)).toMatch(long);
    expect(formatAnalyticsDuration(0)).toBe('—');
  });
});

describe('chart configurations', () => {
  const config = (id, report = REPORT) => chartConfig(id, report);
  const labels = (id, report) => config(id, report).data.labels;
  const values = (id, report) => config(id, report).data.datasets[0].data;

  it('has the eleven cards in drawing order with their headings', () => {
    expect(ANALYTICS_CHARTS.map((c) => c.id)).toEqual(CHART_IDS);
    expect(ANALYTICS_CHARTS.map((c) => c.headingKey)).toEqual([
      'analytics.visitors_by_day',
      'analytics.activity_hours',
      'analytics.weekdays',
      'analytics.devices',
      'analytics.countries',
      'analytics.cities',
      'analytics.browsers',
      'analytics.os',
      'analytics.new_vs_returning',
      'analytics.top_pages',
      'analytics.languages',
    ]);
  });

  // [id, type, horizontal, legend, labels, values]
  it.each([
    ['chart-daily', 'line', false, false, ['2025-03-01', '2025-03-02'], [4, 9]],
    ['chart-hours', 'bar', false, false, ['0:00', '13:00'], [1, 6]],
    ['chart-weekdays', 'bar', false, false, ['Mon', 'Sun', 7], [3, 5, 2]],
    ['chart-devices', 'doughnut', false, true, ['desktop', 'mobile'], [70, 50]],
    ['chart-cities', 'bar', true, false, ['Paris', 'Berlin'], [25, 7]],
    ['chart-browsers', 'pie', false, true, ['Chrome'], [80]],
    ['chart-os', 'pie', false, true, ['Windows', 'Android'], [60, 40]],
    ['chart-new-returning', 'doughnut', false, true, ['New', 'Returning'], [90, 30]],
    ['chart-pages', 'bar', true, false, ['/products/shoes', '/prices'], [30, 12]],
    ['chart-languages', 'pie', false, true, ['EN', 'DE'], [70, 50]],
  ])('%s: %s chart with its labels and values', (id, type, horizontal, legendShown, wantLabels, wantValues) => {
    const c = config(id);
    expect(c.type).toBe(type);
    expect(c.options.indexAxis === 'y').toBe(horizontal);
    expect(c.options.plugins.legend.display).toBe(legendShown);
    expect(c.options.responsive).toBe(true);
    expect(c.data.labels).toEqual(wantLabels);
    expect(c.data.datasets).toHaveLength(1);
    expect(c.data.datasets[0].data).toEqual(wantValues);
  });

  it('draws the daily line with its label, colours, tension and points', () => {
    expect(config('chart-daily').data.datasets[0]).toMatchObject({
      label: 'Visitors',
      borderColor: '#6366f1',
      backgroundColor: 'rgba(99,102,241,0.1)',
      fill: true,
      tension: 0.3,
      pointRadius: 2,
    });
  });

  it('colours bars and slices as the screen prescribes', () => {
    for (const id of ['chart-hours', 'chart-weekdays', 'chart-pages']) {
      expect(config(id).data.datasets[0]).toMatchObject({ backgroundColor: '#6366f1', borderRadius: 4 });
    }
    for (const id of ['chart-countries', 'chart-cities']) {
      expect(config(id).data.datasets[0]).toMatchObject({ backgroundColor: [...PALETTE], borderRadius: 4 });
    }
    for (const id of ['chart-devices', 'chart-browsers', 'chart-os', 'chart-languages']) {
      expect(config(id).data.datasets[0].backgroundColor).toEqual([...PALETTE]);
    }
    expect(config('chart-new-returning').data.datasets[0].backgroundColor).toEqual(['#22c55e', '#6366f1']);
    expect(PALETTE).toEqual([
      '#6366f1', '#22c55e', '#f59e0b', '#ef4444', '#3b82f6', '#ec4899',
      '#14b8a6', '#f97316', '#8b5cf6', '#06b6d4', '#84cc16', '#e11d48',
    ]);
  });

  it('shows the first ten countries, cities and pages in the service\'s order, unsorted', () => {
    expect(labels('chart-countries')).toEqual(Array.from({ length: 10 }, (_, i) => `Country ${i + 1}`));
    expect(values('chart-countries')).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    const many = { top_pages: Array.from({ length: 12 }, (_, i) => ({ url: `/p${i}`, count: 12 - i })) };
    expect(labels('chart-pages', many)).toHaveLength(10);
    // Lists that are not ranked are drawn whole.
    const devices = { devices: Array.from({ length: 14 }, (_, i) => ({ name: `d${i}`, count: i })) };
    expect(labels('chart-devices', devices)).toHaveLength(14);
  });

  it('draws every chart from a reply without lists, new_vs_returning as 0 and 0', () => {
    for (const id of CHART_IDS) {
      const c = config(id, { success: true, devices: 'not a list', cities: [null, { city: 'Oslo', count: 2 }] });
      expect(c.data.datasets[0].data.length, id).toBe(id === 'chart-new-returning' ? 2 : id === 'chart-cities' ? 2 : 0);
    }
    expect(values('chart-new-returning', { success: true })).toEqual([0, 0]);
    expect(values('chart-new-returning', { new_vs_returning: { new: 4 } })).toEqual([4, 0]);
  });

  it.each([
    ['https://shop.example/a/b?x=1#top', '/a/b'],
    ['https://shop.example', '/'],
    ['/prices?x=1', '/prices?x=1'],
    ['shop.example/a', 'shop.example/a'],
  ])('labels the page %s as %s', (url, label) => {
    expect(pageLabel(url)).toBe(label);
  });

  it.each([
    [0, 'Mon'],
    [3, 'Thu'],
    [6, 'Sun'],
    [7, 7],
    [-1, -1],
  ])('labels weekday %s as %s', (day, label) => {
    expect(weekdayLabel(day)).toBe(label);
  });

  // [interface language, Monday to Sunday without a closing full stop (the engines differ)]
  it.each([
    ['en', ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']],
    ['de', ['Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa', 'So']],
    ['ru', ['пн', 'вт', 'ср', 'чт', 'пт', 'сб', 'вс']],
    ['pl', ['pon', 'wt', 'śr', 'czw', 'pt', 'sob', 'niedz']],
  ])('weekdays in %s are the language\'s own short names', async (lang, names) => {
    await useLanguage(lang);
    const labels = [0, 1, 2, 3, 4, 5, 6].map((day) => weekdayLabel(day));
    expect(labels.map((label) => label.replace(/\.$/, ''))).toEqual(names);
    expect(chartConfig('chart-weekdays', REPORT).data.labels).toEqual([labels[0], labels[6], 7]);
  });

  it('no label reads "undefined" or "null": a missing name is "Unknown", an entry without its hour or day is left out', () => {
    const odd = {
      success: true,
      visitors_by_day: [{ count: 2 }, { date: '2025-03-01', count: 4 }],
      visitors_by_hour: [{ hour: null, count: 5 }, { count: 1 }, { hour: 'x', count: 1 }, { hour: 24, count: 1 }, { hour: 0, count: 3 }, { hour: '7', count: 2 }],
      visitors_by_weekday: [{ day: null, count: 1 }, { day: 2, count: 4 }],
      devices: [{ count: 3 }, { name: null, count: 2 }, { name: '', count: 1 }, { name: 'mobile', count: 4 }],
      countries: [{ count: 2 }, { name: 'France', count: 1 }],
      cities: [{ city: null, count: 2 }],
      browsers: [{ count: 1 }],
      os: [{ name: undefined, count: 1 }],
      top_pages: [{ count: 1 }],
      languages: [{ code: null, count: 1 }, { code: 'de', count: 1 }],
    };
    expect(labels('chart-daily', odd)).toEqual(['2025-03-01']);
    expect(labels('chart-hours', odd)).toEqual(['0:00', '7:00']);
    expect(values('chart-hours', odd)).toEqual([3, 2]);
    expect(labels('chart-weekdays', odd)).toEqual(['Wed']);
    expect(labels('chart-devices', odd)).toEqual(['Unknown', 'Unknown', 'Unknown', 'mobile']);
    expect(labels('chart-countries', odd)).toEqual(['Unknown', 'France']);
    expect(labels('chart-cities', odd)).toEqual(['Unknown']);
    expect(labels('chart-browsers', odd)).toEqual(['Unknown']);
    expect(labels('chart-os', odd)).toEqual(['Unknown']);
    expect(labels('chart-pages', odd)).toEqual(['Unknown']);
    expect(labels('chart-languages', odd)).toEqual(['Unknown', 'DE']);
    for (const id of CHART_IDS) {
      for (const label of labels(id, odd)) expect(String(label), id).not.toMatch(/undefined|null/);
    }
  });

  it('gives a new configuration each time (the chart library changes what it gets)', () => {
    const a = config('chart-devices');
    a.data.datasets[0].backgroundColor.push('#000');
    expect(config('chart-devices').data.datasets[0].backgroundColor).toEqual([...PALETTE]);
  });
});

describe('map circles', () => {
  it.each([
    [1, 5],
    [4, 8],
    [25, 20],
    [100, 30],
    [0, 5],
    [undefined, 5],
  ])('count %s gives a radius of %s px', (count, radius) => {
    expect(markerRadius(count)).toBe(radius);
  });

  it('keeps points on the equator and the meridian, leaves out those without a coordinate, in order', () => {
    expect(mapMarkers(REPORT)).toEqual([
      { lat: 48.85, lon: 2.35, count: 25, radius: 20 },
      { lat: 0, lon: 13.4, count: 7, radius: 4 * Math.sqrt(7) },
      { lat: 52.52, lon: 0, count: 7, radius: 4 * Math.sqrt(7) },
      { lat: 55.75, lon: 37.62, count: 1, radius: 5 },
    ]);
    expect(mapMarkers({})).toEqual([]);
  });

  it.each([
    ['the crossing of equator and meridian', { lat: 0, lon: 0 }, true],
    ['the poles and the date line', { lat: -90, lon: 180 }, true],
    ['the other pole and date line', { lat: 90, lon: -180 }, true],
    ['a latitude of 95', { lat: 95, lon: 10 }, false],
    ['a longitude of 500', { lat: 10, lon: 500 }, false],
    ['a latitude of -90.5', { lat: -90.5, lon: 10 }, false],
    ['a word', { lat: 'x', lon: 3 }, false],
    ['an empty text', { lat: '', lon: 3 }, false],
    ['null', { lat: null, lon: 3 }, false],
    ['a flag', { lat: true, lon: 3 }, false],
    ['not a number at all', { lat: Number.NaN, lon: 3 }, false],
    ['no longitude', { lat: 10 }, false],
  ])('a point at %s is drawn: %s', (_case, point, drawnHere) => {
    expect(mapMarkers({ map_points: [{ ...point, count: 1 }, null] })).toHaveLength(drawnHere ? 1 : 0);
  });
});

// ---------------------------------------------------------------------------------------------

describe('loading', () => {
  it('asks for the current site and period, keeps the whole reply and draws later', async () => {
    const { app, timers, requests } = makeApp();
    expect(app.analyticsPeriod).toBe('month');
    const done = app.loadAnalytics();
    expect(app.analyticsLoading).toBe(true);
    await done;
    expect(requests).toEqual(['/api/v1/sites/7/analytics?period=month']);
    expect(app.analyticsLoading).toBe(false);
    expect(app.analyticsError).toBeNull();
    expect(app.analyticsData).toEqual(REPORT);
    expect(FakeChart.made).toHaveLength(0);
    // After the next render, at the next frame, then 200 ms later.
    expect(timers.runAll()).toEqual([0, 'frame', RENDER_DELAY_MS, MAP_RESIZE_DELAY_MS]);
    expect(FakeChart.made.map((c) => c.canvasId)).toEqual(CHART_IDS);
    expect(Object.keys(app.analyticsCharts)).toEqual(CHART_IDS);
  });

  it('waits for the template library\'s next render when there is one', async () => {
    const { app, timers } = makeApp();
    const ticks = [];
    app.$nextTick = (fn) => ticks.push(fn);
    await app.loadAnalytics();
    expect(timers.queue).toHaveLength(0);
    expect(ticks).toHaveLength(1);
    ticks[0]();
    expect(timers.runAll()).toEqual(['frame', RENDER_DELAY_MS, MAP_RESIZE_DELAY_MS]);
    expect(FakeChart.made).toHaveLength(11);
  });

  it('a given period becomes the period in force and goes into the query', async () => {
    const { app, requests } = makeApp();
    await app.loadAnalytics('year');
    await app.loadAnalytics();
    expect(app.analyticsPeriod).toBe('year');
    expect(requests).toEqual(['/api/v1/sites/7/analytics?period=year', '/api/v1/sites/7/analytics?period=year']);
  });

  // [what, reply or failure, error text]
  it.each([
    ['a refusal with its error', { success: false, error: 'Access denied' }, 'Access denied'],
    ['a refusal without error', { success: false, message: 'ignored' }, 'Failed to load analytics'],
    ['a reply without success', { total_visitors: 3 }, 'Failed to load analytics'],
    ['a transport failure', new TypeError('Failed to fetch'), 'Network error: Failed to fetch'],
    ['a failure without message', 'socket hang up', 'Network error: socket hang up'],
  ])('%s shows its error text and draws nothing', async (_what, outcome, text) => {
    const fetch = () => (outcome instanceof Error || typeof outcome === 'string' ? Promise.reject(outcome) : Promise.resolve(outcome));
    const { app, timers, log } = makeApp({ fetch });
    await app.loadAnalytics('week');
    expect(app.analyticsError).toBe(text);
    expect(app.analyticsData).toBeNull();
    expect(app.analyticsLoading).toBe(false);
    expect(timers.queue).toHaveLength(0);
    expect(FakeChart.made).toHaveLength(0);
    expect(log.has('error', text.startsWith('Network') ? '[Analytics] Fetch error:' : '[Analytics] API error:')).toBe(true);
  });

  it.each([
    ['de', 'Netzwerkfehler: Failed to fetch'],
    ['fr', 'Erreur réseau : Failed to fetch'],
    ['uk', 'Помилка мережі: Failed to fetch'],
  ])('a transport failure in %s reads in that language', async (lang, text) => {
    await useLanguage(lang);
    const { app } = makeApp({ fetch: () => Promise.reject(new TypeError('Failed to fetch')) });
    await app.loadAnalytics('week');
    expect(app.analyticsError).toBe(text);
  });

  it('Retry loads the same period again and draws what then comes', async () => {
    let fail = true;
    const { app, timers, requests } = makeApp({
      fetch: async () => (fail ? { success: false, error: 'Busy' } : structuredClone(REPORT)),
    });
    await app.loadAnalytics('today');
    expect(app.analyticsError).toBe('Busy');
    fail = false;
    await loadAndDraw(app, timers);
    expect(requests).toEqual(['/api/v1/sites/7/analytics?period=today', '/api/v1/sites/7/analytics?period=today']);
    expect(app.analyticsError).toBeNull();
    expect(Object.keys(app.analyticsCharts)).toHaveLength(11);
  });

  it('throws away the old charts and map before asking again, and a failed load leaves none', async () => {
    const seenAtRequest = [];
    let reply = structuredClone(REPORT);
    const { app, timers, L } = makeApp({
      fetch: async () => {
        seenAtRequest.push({
          charts: Object.keys(app.analyticsCharts).length,
          map: app.analyticsMap,
          data: app.analyticsData,
          destroyed: FakeChart.made.filter((c) => c.destroyed).length,
        });
        return reply;
      },
    });
    await loadAndDraw(app, timers);
    const first = [...FakeChart.made];
    const firstMap = app.analyticsMap;
    expect(firstMap).toBe(L.maps[0]);

    reply = { success: false, error: 'Down' };
    await loadAndDraw(app, timers, 'week');
    expect(seenAtRequest[1]).toEqual({ charts: 0, map: null, data: null, destroyed: 11 });
    expect(first.every((c) => c.destroyed)).toBe(true);
    expect(firstMap.removed).toBe(true);
    expect(app.analyticsCharts).toEqual({});
    expect(app.analyticsMap).toBeNull();

    // A successful load after that makes a new map.
    reply = structuredClone(REPORT);
    await loadAndDraw(app, timers);
    expect(L.maps).toHaveLength(2);
    expect(app.analyticsMap).toBe(L.maps[1]);
    expect(FakeChart.made.filter((c) => !c.destroyed)).toHaveLength(11);
  });

  it('a chart that fails to be destroyed does not stop the load', async () => {
    const { app, timers } = makeApp();
    await loadAndDraw(app, timers);
    FakeChart.made[0].destroy = () => {
      throw new Error('already gone');
    };
    await loadAndDraw(app, timers);
    expect(FakeChart.made.filter((c) => !c.destroyed)).toHaveLength(12);
    expect(Object.keys(app.analyticsCharts)).toHaveLength(11);
  });

  it('an invalid site id fails like the request and sends nothing', async () => {
    const { app, requests } = makeApp({ fields: { siteId: '1/../2' } });
    await app.loadAnalytics();
    expect(requests).toEqual([]);
    expect(app.analyticsError).toMatch(/^Network error: invalid id/);
  });

  it('writes the console lines of a load', async () => {
    const { app, log } = makeApp();
    await app.loadAnalytics('week');
    expect(log.has('log', '[Analytics] Fetching site=7 period=week')).toBe(true);
    expect(log.has('log', '[Analytics] Response: success=true visitors=120')).toBe(true);
  });
});

describe('overlapping loads and changes of site', () => {
  function controlledFetch() {
    const pending = [];
    const fetch = (p) =>
      new Promise((resolve) => {
        pending.push({ path: p, resolve });
      });
    return { pending, fetch };
  }

  it('only the latest load sets the data: a slow earlier reply is dropped', async () => {
    const { pending, fetch } = controlledFetch();
    const { app, timers } = makeApp({ fetch });
    const first = app.loadAnalytics('week');
    const second = app.loadAnalytics('year');
    pending[1].resolve({ ...structuredClone(REPORT), total_visitors: 2 });
    await second;
    pending[0].resolve({ ...structuredClone(REPORT), total_visitors: 1 });
    await first;
    expect(app.analyticsPeriod).toBe('year');
    expect(app.analyticsData.total_visitors).toBe(2);
    expect(app.analyticsLoading).toBe(false);
    timers.runAll();
    expect(FakeChart.made).toHaveLength(11);
  });

  it('a draw scheduled by a load that was overtaken does not happen', async () => {
    const { pending, fetch } = controlledFetch();
    const { app, timers } = makeApp({ fetch });
    const first = app.loadAnalytics();
    pending[0].resolve(structuredClone(REPORT));
    await first;
    const second = app.loadAnalytics('all');
    timers.runAll();
    expect(FakeChart.made).toHaveLength(0);
    pending[1].resolve({ success: false, error: 'Gone' });
    await second;
    expect(app.analyticsError).toBe('Gone');
  });

  it('a change of site throws away the charts, the map and the data', async () => {
    const { app, timers, L } = makeApp();
    await loadAndDraw(app, timers);
    app._analyticsFollowSite(7);
    expect(FakeChart.made.some((c) => c.destroyed)).toBe(false);

    app.siteId = 8;
    app._analyticsFollowSite(8);
    expect(FakeChart.made.every((c) => c.destroyed)).toBe(true);
    expect(L.maps[0].removed).toBe(true);
    expect(app.analyticsCharts).toEqual({});
    expect(app.analyticsMap).toBeNull();
    expect(app.analyticsData).toBeNull();
  });

  it('a reply for the site left behind is dropped and the screen is not left loading', async () => {
    const { pending, fetch } = controlledFetch();
    const { app, timers } = makeApp({ fetch });
    const load = app.loadAnalytics();
    app.siteId = 8;
    app._analyticsFollowSite(8);
    pending[0].resolve(structuredClone(REPORT));
    await load;
    timers.runAll();
    expect(app.analyticsData).toBeNull();
    expect(app.analyticsLoading).toBe(false);
    expect(FakeChart.made).toHaveLength(0);
  });

  it('a load started for the new site is not thrown away by the late notice of the change', async () => {
    const { app, timers } = makeApp();
    app.siteId = 9;
    await loadAndDraw(app, timers);
    app._analyticsFollowSite(9);
    expect(Object.keys(app.analyticsCharts)).toHaveLength(11);
  });
});

describe('drawing', () => {
  async function loaded(options) {
    const s = makeApp(options);
    await s.app.loadAnalytics();
    s.timers.queue.splice(0);
    return s;
  }

  it('skips a missing canvas, a canvas without 2-D context and a failing chart, and draws the rest', async () => {
    const { app, log } = await loaded({ page: { missing: ['chart-os'], noContext: ['chart-hours'] } });
    FakeChart.failFor.add('chart-daily');
    app.renderAnalyticsCharts();
    expect(Object.keys(app.analyticsCharts)).toEqual(
      CHART_IDS.filter((id) => !['chart-os', 'chart-hours', 'chart-daily'].includes(id)),
    );
    expect(log.has('warn', '[Analytics] Canvas #chart-os not found')).toBe(true);
    expect(log.has('warn', '[Analytics] Cannot get 2d context for #chart-hours')).toBe(true);
    expect(log.has('error', '[Analytics] Chart create error for #chart-daily:')).toBe(true);
    expect(log.has('log', '[Analytics] Charts rendered: 8')).toBe(true);
  });

  it('draws again without leaking: the previous charts are destroyed first', async () => {
    const { app } = await loaded();
    app.renderAnalyticsCharts();
    app.renderAnalyticsCharts();
    expect(FakeChart.made).toHaveLength(22);
    expect(FakeChart.made.slice(0, 11).every((c) => c.destroyed)).toBe(true);
    expect(FakeChart.made.slice(11).every((c) => !c.destroyed)).toBe(true);
  });

  // [what, options, console level, text]
  it.each([
    ['no chart library', { chartLib: null }, 'error', '[Analytics] Chart.js not available on window'],
    ['no map library', { mapLib: null }, 'error', '[Analytics] Leaflet not available on window'],
  ])('%s stops the drawing with its console line', async (_what, options, level, text) => {
    const { app, log } = await loaded(options);
    app.renderAnalyticsCharts();
    expect(log.has(level, text)).toBe(true);
    expect(FakeChart.made).toHaveLength(0);
    expect(app.analyticsData).toEqual(REPORT);
  });

  it('imports the libraries\' chunk the first time they are missing and draws once it has come', async () => {
    // The chart library is missing until the chunk has been loaded.
    let chartLib = null;
    const { app, timers, libraryLoads } = makeApp({
      chartLibOf: () => chartLib,
      onLibraryLoad: () => {
        chartLib = FakeChart;
      },
    });
    await app.loadAnalytics();
    expect(libraryLoads).toHaveLength(1); // asked for while the service answered
    expect(FakeChart.made).toHaveLength(0);
    timers.runAll();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(FakeChart.made).toHaveLength(11);
    // Once there, a new load neither imports nor waits.
    FakeChart.made = [];
    await app.loadAnalytics('week');
    timers.runAll();
    expect(libraryLoads).toHaveLength(1);
    expect(FakeChart.made).toHaveLength(11);
  });

  it('without data it only warns', () => {
    const { app, log } = makeApp();
    app.renderAnalyticsCharts();
    app.analyticsData = { success: false };
    app.renderAnalyticsCharts();
    expect(log.lines.filter((l) => l.level === 'warn' && l.text === '[Analytics] No data to render')).toHaveLength(2);
    expect(FakeChart.made).toHaveLength(0);
  });

  it('keeps the chart and map objects out of the template library\'s change tracking', async () => {
    const { app, L } = await loaded();
    const tracked = Alpine.reactive(app);
    tracked.renderAnalyticsCharts();
    expect(tracked.analyticsCharts['chart-daily']).toBe(FakeChart.made[0]);
    expect(tracked.analyticsMap).toBe(L.maps[0]);
  });
});

describe('visitor map', () => {
  async function drawn(options) {
    const s = makeApp(options);
    await loadAndDraw(s.app, s.timers);
    return s;
  }

  it('centres the map, draws one circle per placed point with its style, and checks its size', async () => {
    const { app, L, doc, timers } = await drawn();
    const map = L.maps[0];
    expect(map.container).toBe(doc.getElementById('analytics-map'));
    expect(map.options).toEqual({ center: [30, 10], zoom: 2 });
    const circles = map.layers.filter((l) => l instanceof L.CircleMarker);
    expect(circles.map((c) => c.latlng)).toEqual([
      [48.85, 2.35],
      [0, 13.4],
      [52.52, 0],
      [55.75, 37.62],
    ]);
    expect(circles[0].options).toEqual({ radius: 20, fillColor: '#6366f1', fillOpacity: 0.6, color: '#4f46e5', weight: 1 });
    expect(circles[0].popup.outerHTML).toBe('<span><b>25</b> visitors</span>');
    expect(map.sizeChecks).toBe(1);
    // The size check is skipped once the map is gone.
    app.renderAnalyticsCharts();
    app._analyticsFollowSite(99);
    timers.runAll();
    expect(map.sizeChecks).toBe(1);
  });

  // [language, counts, the pop-ups' texts]
  it.each([
    ['en', [1, 2, 21], ['1 visitor', '2 visitors', '21 visitors']],
    ['de', [1, 5], ['1 Besucher', '5 Besucher']],
    ['ru', [1, 3, 5, 21], ['1 посетитель', '3 посетителя', '5 посетителей', '21 посетитель']],
    ['pl', [1, 3, 5, 22], ['1 odwiedzający', '3 odwiedzających', '5 odwiedzających', '22 odwiedzających']],
  ])('the pop-ups in %s put the word for visitors in the form of the count', async (lang, counts, texts) => {
    await useLanguage(lang);
    const reply = { ...structuredClone(REPORT), map_points: counts.map((count, i) => ({ lat: 1 + i, lon: 2, count })) };
    const { L } = await drawn({ reply });
    const circles = L.maps[0].layers.filter((l) => l instanceof L.CircleMarker);
    expect(circles.map((c) => c.popup.textContent)).toEqual(texts);
    expect(circles.map((c) => c.popup.querySelector('b').textContent)).toEqual(counts.map(String));
  });

  it('puts a count into its pop-up as text, never as markup', async () => {
    const reply = { ...structuredClone(REPORT), map_points: [{ lat: 1, lon: 2, count: '<img src=x onerror=alert(1)>' }] };
    const { L } = await drawn({ reply });
    const popup = L.maps[0].layers[0].popup;
    expect(popup.querySelector('img')).toBeNull();
    expect(popup.textContent).toBe('<img src=x onerror=alert(1)> visitors');
  });

  it('has no tile layer without a tile server, and the configured one with it', async () => {
    const plain = await drawn();
    expect(plain.L.tileLayers).toEqual([]);

    const withTiles = await drawn({ tileUrl: 'http://tiles.test/{s}/{z}/{x}/{y}.png' });
    expect(withTiles.L.tileLayers).toHaveLength(1);
    expect(withTiles.L.tileLayers[0].url).toBe('http://tiles.test/{s}/{z}/{x}/{y}.png');
    expect(withTiles.L.tileLayers[0].options).toEqual({ subdomains: 'abc', attribution: '© OpenStreetMap' });
    expect(withTiles.L.maps[0].layers).toContain(withTiles.L.tileLayers[0]);
  });

  it('drawing again keeps the map and replaces its circles', async () => {
    const { app, L } = await drawn({ tileUrl: 'http://tiles.test/{z}/{x}/{y}.png' });
    app.analyticsData = { ...app.analyticsData, map_points: [{ lat: 10, lon: 20, count: 4 }] };
    app.renderAnalyticsCharts();
    expect(L.maps).toHaveLength(1);
    const circles = L.maps[0].layers.filter((l) => l instanceof L.CircleMarker);
    expect(circles.map((c) => c.latlng)).toEqual([[10, 20]]);
    expect(L.maps[0].layers).toContain(L.tileLayers[0]);
  });

  it.each([
    ['hidden', { mapWidth: 0 }],
    ['missing', { missing: ['analytics-map'] }],
  ])('a %s container gives no map, and the charts are still drawn', async (_what, page) => {
    const { app, L, log } = await drawn({ page });
    expect(L.maps).toHaveLength(0);
    expect(app.analyticsMap).toBeNull();
    expect(log.has('warn', '[Analytics] Map container not visible or not found')).toBe(true);
    expect(Object.keys(app.analyticsCharts)).toHaveLength(11);
  });

  it('a failing map is reported and leaves the charts alone', async () => {
    const L = fakeLeaflet();
    L.map = () => {
      throw new Error('no map here');
    };
    const { app, log } = await drawn({ mapLib: L });
    expect(log.has('error', '[Analytics] Map error:')).toBe(true);
    expect(Object.keys(app.analyticsCharts)).toHaveLength(11);
  });
});

describe('opening the screen', () => {
  it('shows the screen, logs the call and loads the period in force', async () => {
    const { app, log, requests } = makeApp();
    app.analyticsPeriod = 'week';
    await app.openAnalytics();
    expect(app.page).toBe('analytics');
    expect(requests).toEqual(['/api/v1/sites/7/analytics?period=week']);
    expect(log.has('log', '[Analytics] openAnalytics() called, siteId=7, _api=OK')).toBe(true);
  });

  it('joins the root component beside the shell without a duplicate name', () => {
    expect(() => compose(shellPart(), analyticsPart())).not.toThrow();
  });

  it('without a client it shows the error with Retry instead of failing', async () => {
    const { app, log } = makeApp({ fields: { _api: null } });
    await app.openAnalytics();
    expect(log.has('log', '_api=NULL')).toBe(true);
    expect(app.analyticsError).toMatch(/^Network error: /);
    expect(app.analyticsLoading).toBe(false);
  });
});

describe('template', () => {
  const html = readFileSync(path.join(WEB_DIR, 'reports', 'templates', 'analytics.html'), 'utf8');

  it('is included in the page', () => {
    expect(readFileSync(path.join(WEB_DIR, 'index.html'), 'utf8')).toContain('<!-- @include reports/templates/analytics.html -->');
  });

  it('has the five period buttons, the map container, Retry and the site watch', () => {
    for (const period of ['today', 'week', 'month', 'year', 'all']) {
      expect(html).toContain(`@click="loadAnalytics('${period}')"`);
      expect(html).toContain(`t('analytics.period_${period}')`);
    }
    expect(html).toContain('id="analytics-map"');
    expect(html).toContain('@click="loadAnalytics()"');
    expect(html).toContain('x-effect="_analyticsFollowSite(siteId)"');
  });
});

describe('libraries', () => {
  const LIBS = '../../../web/reports/analytics-libs.js';
  // The first import transforms both libraries, which on a busy machine takes longer than
  // one test may; the tests then find the module loaded.
  beforeAll(() => import(LIBS), 120_000);

  const install = async () => {
    const { installAnalyticsLibraries } = await import(LIBS);
    const win = {};
    installAnalyticsLibraries(win);
    return win;
  };

  it('registers every chart kind and publishes both libraries, the map one with no image markers', async () => {
    const win = await install();
    for (const kind of ['line', 'bar', 'doughnut', 'pie']) {
      expect(win.Chart.registry.getController(kind), kind).toBeTruthy();
    }
    expect(win.Chart.registry.getPlugin('legend')).toBeTruthy();
    expect(win.Chart.registry.getPlugin('filler')).toBeTruthy();
    // Everything the visitor map calls of the map library.
    for (const name of ['map', 'tileLayer', 'circleMarker', 'CircleMarker']) {
      expect(typeof win.L[name], name).toBe('function');
    }
    // Nothing that could look up a marker image.
    expect(win.L.marker).toBeUndefined();
    expect(win.L.Icon).toBeUndefined();
  });

  it('makes a working map: controls, handlers, tiles, SVG circles and their pop-ups', async () => {
    const { L } = await install();
    const container = document.createElement('div');
    document.body.append(container);
    const map = L.map(container, { center: [50, 10], zoom: 4 });
    try {
      for (const handler of ['dragging', 'scrollWheelZoom', 'doubleClickZoom', 'touchZoom', 'keyboard', 'boxZoom']) {
        expect(map[handler]?.enabled(), handler).toBe(true);
      }
      expect(container.querySelector('.leaflet-control-zoom-in')).not.toBeNull();
      expect(container.querySelector('.leaflet-control-zoom-out')).not.toBeNull();

      L.tileLayer('http://tiles.test/{z}/{x}/{y}.png', { attribution: 'Tiles by test' }).addTo(map);
      expect(container.querySelector('.leaflet-control-attribution').textContent).toContain('Tiles by test');

      const content = document.createElement('div');
      content.textContent = '9 visitors';
      const circle = L.circleMarker([48.85, 2.35], { radius: 8 }).bindPopup(content).addTo(map);
      expect(circle).toBeInstanceOf(L.CircleMarker);
      const path = container.querySelector('svg path.leaflet-interactive');
      expect(path).not.toBeNull();

      path.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 5, clientY: 5 }));
      expect(circle.isPopupOpen()).toBe(true);
      expect(container.querySelector('.leaflet-popup-content').textContent).toBe('9 visitors');

      const layers = [];
      map.eachLayer((layer) => layers.push(layer));
      map.removeLayer(circle);
      expect(container.querySelector('.leaflet-popup-content')).toBeNull();
      expect(layers).toContain(circle);
    } finally {
      map.remove();
      container.remove();
    }
  });
});
