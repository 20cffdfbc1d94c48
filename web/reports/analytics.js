// The analytics screen's part of the root component: one site's visitor figures for a
// chosen period, four summary figures, the visitor map and eleven charts.
//
// The chart and map libraries are page-wide objects, set up by their own chunk
// (analytics-libs.js), which the first load imports while it asks the service; drawing
// waits for it, checks for them and stops with a console error when one is missing. The chart instances and the map are owned here: every
// load throws away the old ones before it asks the service, and so does a change of site
// (the template's x-effect reports `siteId`), so no chart outlives the data it shows.
//
// Loads may overlap (two period buttons clicked at once, a change of site during a load):
// only the most recent one may set the screen's fields or draw, so the shown data always
// belongs to the highlighted period and the current site.
//
// Fields of other parts read here: `_api`, `siteId` (account), `page` (core).

import { pathId, queryString } from '../core/api.js';
import {
  ANALYTICS_CHARTS,
  DEFAULT_PERIOD,
  MAP_ATTRIBUTION,
  MAP_CENTER,
  MAP_TILE_SUBDOMAINS,
  MAP_ZOOM,
  MARKER_STYLE,
  chartConfig,
  formatAnalyticsDuration,
  mapMarkers,
  summaryValue,
  tileUrlFrom,
} from './analytics-charts.js';
import { beginLoad } from '../core/scope.js';
import { isRecord, t } from '../core/values.js';
import { declareFields } from '../core/fields.js';

export const RENDER_DELAY_MS = 200;
export const MAP_RESIZE_DELAY_MS = 300;
export const MAP_CONTAINER_ID = 'analytics-map';
export const LOAD_FAILED_TEXT = 'Failed to load analytics';

// The map's tile server is a build setting (VITE_MAP_TILE_URL, a template with {z}, {x},
// {y} and optionally {s}); empty, the default, means the map has no tile layer and never
// asks any server for anything.
function configuredTileUrl() {
  const env = import.meta.env;
  return tileUrlFrom(env && env.VITE_MAP_TILE_URL);
}

export const MAP_TILE_URL = configuredTileUrl();

let librariesLoading = null;
function loadAnalyticsLibraries() {
  librariesLoading ??= import('./analytics-libs.js').then((m) => m.installAnalyticsLibraries(globalThis));
  // A failed load is tried again the next time the screen draws.
  librariesLoading.catch(() => {
    librariesLoading = null;
  });
  return librariesLoading;
}

function defaultEnv() {
  return {
    // The chart and map libraries' chunk, imported the first time the screen draws.
    loadLibraries: loadAnalyticsLibraries,
    chartLib: () => globalThis.Chart,
    mapLib: () => globalThis.L,
    document: () => globalThis.document,
    tileUrl: MAP_TILE_URL,
    requestFrame: (fn) => globalThis.requestAnimationFrame(fn),
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    log: console,
  };
}

function sameSite(a, b) {
  return String(a ?? '') === String(b ?? '');
}

// The template library wraps what it stores in its change tracking; chart and map objects
// change themselves constantly and must stay the plain objects (the tracking library skips
// objects that carry this flag).
function untracked(object) {
  if (object && (typeof object === 'object' || typeof object === 'function')) {
    try {
      Object.defineProperty(object, '__v_skip', { value: true, configurable: true });
    } catch {
      // A sealed object simply stays as it is.
    }
  }
  return object;
}

function failureText(err) {
  return err && typeof err.message === 'string' && err.message !== '' ? err.message : String(err);
}

// The pop-up of a circle: the count in bold, as text, then the word for visitors in the
// count's plural form.
function popupContent(doc, count) {
  const box = doc.createElement('span');
  const bold = doc.createElement('b');
  bold.textContent = String(count ?? 0);
  box.append(bold, ` ${t('analytics.map_visitors', { count: count ?? 0 })}`);
  return box;
}

export function analyticsPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const log = env.log;

  // Number of the most recent load; a load or a draw that is no longer the latest stops.
  let loadSeq = 0;
  // The site whose figures the screen holds (or is loading).
  let shownSite = null;

  const part = {
    analyticsData: null,
    analyticsLoading: false,
    analyticsError: null,
    analyticsPeriod: DEFAULT_PERIOD,
    analyticsCharts: {},
    analyticsMap: null,

    /** The cards of the chart grid, in screen order (canvas id and heading key). */
    analyticsChartCards: ANALYTICS_CHARTS,

    analyticsSummary(field) {
      return summaryValue(this.analyticsData, field);
    },

    formatAnalyticsDuration(seconds) {
      return formatAnalyticsDuration(seconds);
    },

    async openAnalytics() {
      log.log(`[Analytics] openAnalytics() called, siteId=${this.siteId}, _api=${this._api ? 'OK' : 'NULL'}`);
      this.page = 'analytics';
      await this.loadAnalytics();
    },

    async loadAnalytics(period) {
      if (period !== undefined) this.analyticsPeriod = period;
      const seq = ++loadSeq;
      const load = beginLoad(this, 'analytics');
      const siteId = this.siteId;
      const chosen = this.analyticsPeriod;
      shownSite = siteId;
      this.analyticsLoading = true;
      this.analyticsData = null;
      this.analyticsError = null;
      this._analyticsDiscardDrawing();
      // The libraries' chunk comes while the service answers; drawing waits for it.
      if (!env.chartLib() || !env.mapLib()) Promise.resolve(env.loadLibraries()).catch(() => {});

      log.log(`[Analytics] Fetching site=${siteId} period=${chosen}`);
      let data = null;
      let error = null;
      try {
        const reply = await this._api._fetch(`/api/v1/sites/${pathId(siteId)}/analytics${queryString([['period', chosen]])}`);
        log.log(
          '[Analytics] Response:',
          reply ? `success=${reply.success} visitors=${reply.total_visitors}` : 'null',
        );
        if (isRecord(reply) && reply.success === true) {
          data = reply;
        } else {
          error = (isRecord(reply) && typeof reply.error === 'string' && reply.error) || t('analytics.load_error', LOAD_FAILED_TEXT);
          log.error('[Analytics] API error:', error);
        }
      } catch (err) {
        log.error('[Analytics] Fetch error:', err);
        error = t('auth.network_error', { message: failureText(err) });
      }
      if (seq !== loadSeq || !load.done()) return;

      this.analyticsData = data;
      this.analyticsError = error;
      this.analyticsLoading = false;
      if (data) this._analyticsScheduleRender(seq);
    },

    // Draws once the content block is shown and laid out: after the next render, at the
    // next animation frame, then 200 ms later. A newer load cancels the draw.
    _analyticsScheduleRender(seq) {
      const afterRender = typeof this.$nextTick === 'function' ? (fn) => this.$nextTick(fn) : (fn) => env.setTimeout(fn, 0);
      afterRender(() => {
        env.requestFrame(() => {
          env.setTimeout(() => {
            if (seq !== loadSeq) return;
            if (env.chartLib() && env.mapLib()) {
              this.renderAnalyticsCharts();
              return;
            }
            Promise.resolve(env.loadLibraries()).then(
              () => {
                if (seq === loadSeq) this.renderAnalyticsCharts();
              },
              (err) => log.error('[Analytics] chart and map libraries did not load:', err),
            );
          }, RENDER_DELAY_MS);
        });
      });
    },

    /** Called by the screen whenever `siteId` changes: another site's figures go at once. */
    _analyticsFollowSite(siteId) {
      if (sameSite(siteId, shownSite)) return;
      shownSite = siteId;
      loadSeq += 1;
      this._analyticsDiscardDrawing();
      this.analyticsData = null;
      this.analyticsError = null;
      this.analyticsLoading = false;
    },

    _analyticsDestroyCharts() {
      for (const chart of Object.values(this.analyticsCharts || {})) {
        try {
          chart.destroy();
        } catch {
          // A chart that cannot be destroyed is dropped all the same.
        }
      }
      this.analyticsCharts = {};
    },

    _analyticsDiscardDrawing() {
      this._analyticsDestroyCharts();
      if (this.analyticsMap) {
        try {
          this.analyticsMap.remove();
        } catch {
          // Dropped all the same.
        }
        this.analyticsMap = null;
      }
    },

    renderAnalyticsCharts() {
      const data = this.analyticsData;
      if (!isRecord(data) || data.success !== true) {
        log.warn('[Analytics] No data to render');
        return;
      }
      const Chart = env.chartLib();
      const L = env.mapLib();
      log.log(`[Analytics] Rendering charts, Chart.js=${Boolean(Chart)}, Leaflet=${Boolean(L)}`);
      if (!Chart) {
        log.error('[Analytics] Chart.js not available on window');
        return;
      }
      if (!L) {
        log.error('[Analytics] Leaflet not available on window');
        return;
      }
      try {
        this._analyticsDestroyCharts();
        this._analyticsDrawMap(L, data);
        let made = 0;
        for (const { id } of ANALYTICS_CHARTS) {
          const chart = this._analyticsDrawChart(Chart, id, data);
          if (!chart) continue;
          this.analyticsCharts[id] = untracked(chart);
          made += 1;
        }
        log.log(`[Analytics] Charts rendered: ${made}`);
      } catch (err) {
        log.error('[Analytics] renderAnalyticsCharts error:', err);
      }
    },

    // One chart on its canvas; null when the canvas, its context or the chart fails.
    _analyticsDrawChart(Chart, id, data) {
      const canvas = env.document().getElementById(id);
      if (!canvas) {
        log.warn(`[Analytics] Canvas #${id} not found`);
        return null;
      }
      const context = typeof canvas.getContext === 'function' ? canvas.getContext('2d') : null;
      if (!context) {
        log.warn(`[Analytics] Cannot get 2d context for #${id}`);
        return null;
      }
      try {
        return new Chart(context, chartConfig(id, data));
      } catch (err) {
        log.error(`[Analytics] Chart create error for #${id}:`, err);
        return null;
      }
    },

    _analyticsDrawMap(L, data) {
      try {
        const doc = env.document();
        const container = doc.getElementById(MAP_CONTAINER_ID);
        if (!container || !container.offsetWidth) {
          log.warn('[Analytics] Map container not visible or not found');
          return;
        }
        if (!this.analyticsMap) this.analyticsMap = untracked(this._analyticsMakeMap(L, container));
        const map = this.analyticsMap;
        const old = [];
        map.eachLayer((layer) => {
          if (layer instanceof L.CircleMarker) old.push(layer);
        });
        for (const layer of old) map.removeLayer(layer);
        for (const point of mapMarkers(data)) {
          L.circleMarker([point.lat, point.lon], { radius: point.radius, ...MARKER_STYLE })
            .bindPopup(popupContent(doc, point.count))
            .addTo(map);
        }
        env.setTimeout(() => {
          try {
            if (this.analyticsMap) this.analyticsMap.invalidateSize();
          } catch (err) {
            log.error('[Analytics] Map error:', err);
          }
        }, MAP_RESIZE_DELAY_MS);
      } catch (err) {
        log.error('[Analytics] Map error:', err);
      }
    },

    _analyticsMakeMap(L, container) {
      const map = L.map(container, { center: [...MAP_CENTER], zoom: MAP_ZOOM });
      if (env.tileUrl) {
        L.tileLayer(env.tileUrl, { subdomains: MAP_TILE_SUBDOMAINS, attribution: MAP_ATTRIBUTION }).addTo(map);
      }
      return map;
    },
  };
  return declareFields(part, {
    site: [
      'analyticsData', 'analyticsLoading', 'analyticsError',
    ],
    program: [
      'analyticsPeriod', 'analyticsCharts', 'analyticsMap', 'analyticsChartCards',
    ],
  });
}
