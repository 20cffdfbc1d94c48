// The analytics screen in Chromium, on the built page, against the stand-in service: the
// eleven charts and the map circles come from the reply (read from the chart instances and
// the map's layers, not from pixels), the map asks no tile server for anything, a period
// button or a change of site replaces the charts without leaving old ones behind, and a
// failed load shows its error with a Retry button that loads again.

import { describe, expect, it } from 'vitest';
import { useServiceStack, watchToast } from './harness.js';

const DEMO = 'demo@nemla.local';
const PICKER = 'picker@nemla.local';
const PASSWORD = 'demo-password-1';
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

// A reply of our own, so that every label can be checked.
const REPORT = {
  success: true,
  total_visitors: 321,
  total_conversations: 12,
  avg_messages_per_chat: 3.3333,
  avg_duration_seconds: 3725,
  map_points: [
    { lat: 48.85, lon: 2.35, count: 25 },
    { lat: 0, lon: 13.4, count: 9 },
    { lat: 52.52, lon: 0, count: 9 },
    { lat: 40.71, lon: -74.0, count: 100 },
    { lat: 95, lon: 10, count: 4 },
    { lat: 10, lon: 500, count: 4 },
  ],
  visitors_by_day: [
    { date: '2025-03-01', count: 4 },
    { date: '2025-03-02', count: 9 },
  ],
  visitors_by_hour: [
    { hour: 9, count: 5 },
    { hour: 21, count: 2 },
  ],
  visitors_by_weekday: [
    { day: 0, count: 3 },
    { day: 6, count: 1 },
    { day: 7, count: 2 },
  ],
  devices: [
    { name: 'desktop', count: 200 },
    { name: 'mobile', count: 121 },
  ],
  countries: Array.from({ length: 14 }, (_, i) => ({ name: `Land ${i + 1}`, count: 20 - i })),
  cities: [{ city: 'Paris', count: 25 }],
  browsers: [{ name: 'Firefox', count: 3 }],
  os: [{ name: 'Linux', count: 3 }],
  top_pages: [
    { url: 'https://demo-shop.example/products/shoes?utm=x#reviews', count: 30 },
    { url: '/prices', count: 4 },
  ],
  languages: [{ code: 'en', count: 300 }],
};

const stack = useServiceStack({ passwords: { [DEMO]: PASSWORD, [PICKER]: PASSWORD } });

const app = (page, expression) =>
  page.evaluate((expr) => {
    // eslint-disable-next-line no-new-func
    return new Function('app', `return (${expr});`)(window.Alpine.$data(document.getElementById('app')));
  }, expression);

// What each chart instance on the screen draws, by canvas id.
const drawnCharts = (page) =>
  page.evaluate((ids) => {
    const out = {};
    for (const id of ids) {
      const chart = window.Chart.getChart(document.getElementById(id));
      if (!chart) continue;
      const set = chart.data.datasets[0];
      out[id] = {
        type: chart.config.type,
        horizontal: chart.options.indexAxis === 'y',
        labels: [...chart.data.labels],
        data: [...set.data],
      };
    }
    return out;
  }, CHART_IDS);

// Before the libraries' chunk has come there is no chart at all.
const liveChartCount = (page) => page.evaluate(() => (window.Chart ? Object.keys(window.Chart.instances).length : 0));
const chartCount = (page) => app(page, 'Object.keys(app.analyticsCharts).length');

async function waitForStart(page) {
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).page === 'dashboard');
}

// A stored session of `email` on `siteId`, with every request of the page recorded.
async function openConsole(email, siteId, siteName) {
  const reply = await stack.signIn(email, PASSWORD);
  const credentials = { apiUrl: stack.service.url, token: reply.token, apiKey: reply.token, siteId, userEmail: email, siteName };
  const { page } = await stack.openPage({ storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' } });
  const requests = [];
  page.on('request', (req) => requests.push(req.url()));
  await page.goto(`${stack.server.url}/`);
  await waitForStart(page);
  return { page, requests };
}

async function openAnalytics(page) {
  await page.click('.nav-item[data-page="analytics"]');
  await page.locator('section[data-page="analytics"]').waitFor();
}

const waitForCharts = (page) =>
  page.waitForFunction(() => Object.keys(window.Alpine.$data(document.getElementById('app')).analyticsCharts).length === 11);

const analyticsRequests = async (siteId) =>
  (await stack.control('GET', 'requests')).requests.filter((r) => r.path === `/api/v1/sites/${siteId}/analytics`);

describe('analytics screen', () => {
  it('draws the eleven charts, the summary and the map circles from the reply, without any tile request', async () => {
    await stack.control('POST', 'refusals', { path: '/api/v1/sites/1/analytics', method: 'GET', status: 200, body: REPORT });
    const { page, requests } = await openConsole(DEMO, 1, 'Demo Shop');
    await openAnalytics(page);
    await waitForCharts(page);

    expect((await analyticsRequests(1)).map((r) => r.query)).toEqual([{ period: 'month' }]);
    expect(await page.locator('.analytics-period.active').getAttribute('data-period')).toBe('month');
    expect(await page.locator('[data-testid="analytics-site"]').textContent()).toBe('Demo Shop');
    expect(await page.locator('.analytics-stat-value').allTextContents()).toEqual(['321', '12', '3.3333', '1h 2m 5s']);

    const charts = await drawnCharts(page);
    expect(Object.keys(charts)).toEqual(CHART_IDS);
    expect(charts['chart-daily']).toEqual({ type: 'line', horizontal: false, labels: ['2025-03-01', '2025-03-02'], data: [4, 9] });
    expect(charts['chart-hours']).toEqual({ type: 'bar', horizontal: false, labels: ['9:00', '21:00'], data: [5, 2] });
    expect(charts['chart-weekdays'].labels).toEqual(['Mon', 'Sun', 7]);
    expect(charts['chart-devices']).toEqual({ type: 'doughnut', horizontal: false, labels: ['desktop', 'mobile'], data: [200, 121] });
    expect(charts['chart-countries'].horizontal).toBe(true);
    expect(charts['chart-countries'].labels).toEqual(Array.from({ length: 10 }, (_, i) => `Land ${i + 1}`));
    expect(charts['chart-countries'].data).toEqual([20, 19, 18, 17, 16, 15, 14, 13, 12, 11]);
    expect(charts['chart-cities'].labels).toEqual(['Paris']);
    expect(charts['chart-browsers'].type).toBe('pie');
    expect(charts['chart-os'].labels).toEqual(['Linux']);
    // The reply has no new_vs_returning: the doughnut shows 0 and 0.
    expect(charts['chart-new-returning']).toEqual({ type: 'doughnut', horizontal: false, labels: ['New', 'Returning'], data: [0, 0] });
    expect(charts['chart-pages']).toEqual({ type: 'bar', horizontal: true, labels: ['/products/shoes', '/prices'], data: [30, 4] });
    expect(charts['chart-languages'].labels).toEqual(['EN']);

    // The points on the equator and the meridian are drawn; the two off the map are not.
    await expect.poll(() => page.locator('#analytics-map path.leaflet-interactive').count()).toBe(4);
    const radii = await app(
      page,
      "(() => { const r = []; app.analyticsMap.eachLayer((l) => { if (l instanceof window.L.CircleMarker) r.push(l.getRadius()); }); return r; })()",
    );
    expect(radii).toEqual([20, 12, 12, 30]);
    await page.locator('#analytics-map path.leaflet-interactive').first().click();
    await expect.poll(() => page.locator('.leaflet-popup-content').textContent()).toBe('25 visitors');

    expect(await page.locator('#analytics-map .leaflet-tile').count()).toBe(0);
    // Nothing leaves loopback but the chat screen's visitor flags (pictures of the service).
    const loopback = /^(https?|wss?):\/\/127\.0\.0\.1(:\d+)?\//;
    const flag = /\/img\/flags\/[\w-]+\/\w+\.svg$/;
    expect(requests.filter((url) => !loopback.test(url) && !url.startsWith('data:') && !flag.test(url))).toEqual([]);
    expect(await page.locator('#analytics-map img').count()).toBe(0);

    // The dark theme darkens the tiles and the map's empty background.
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    const dark = await page.evaluate(() => ({
      background: getComputedStyle(document.getElementById('analytics-map')).backgroundColor,
      filter: getComputedStyle(document.querySelector('#analytics-map .leaflet-tile-pane')).filter,
    }));
    expect(dark.background).toBe('rgb(23, 33, 43)');
    expect(dark.filter).toBe('brightness(0.7) invert(1) contrast(3) hue-rotate(200deg) saturate(0.3) brightness(0.7)');
    expect(requests.filter((url) => /\/\d+\/\d+\/\d+\.png/.test(url))).toEqual([]);
  });

  it('a period button loads that period and replaces the charts and the map without leaving old ones', async () => {
    const { page } = await openConsole(DEMO, 1, 'Demo Shop');
    await openAnalytics(page);
    await waitForCharts(page);
    expect(await liveChartCount(page)).toBe(11);
    await page.evaluate(() => {
      const a = window.Alpine.$data(document.getElementById('app'));
      window.__before = { charts: Object.values(a.analyticsCharts), map: a.analyticsMap };
    });

    await page.click('.analytics-period[data-period="week"]');
    await page.waitForFunction(() => {
      const a = window.Alpine.$data(document.getElementById('app'));
      return Object.keys(a.analyticsCharts).length === 11 && !window.__before.charts.includes(a.analyticsCharts['chart-daily']);
    });
    expect((await analyticsRequests(1)).map((r) => r.query.period)).toEqual(['month', 'week']);
    expect(await page.locator('.analytics-period.active').getAttribute('data-period')).toBe('week');
    expect(await app(page, 'app.analyticsData.period')).toBe('week');

    // The old charts are destroyed, the old map removed, and only the new ones exist.
    expect(await page.evaluate(() => window.__before.charts.every((c) => c.canvas === null))).toBe(true);
    expect(await page.evaluate(() => window.__before.map !== window.Alpine.$data(document.getElementById('app')).analyticsMap)).toBe(true);
    expect(await liveChartCount(page)).toBe(11);
    expect(await page.locator('#analytics-map .leaflet-map-pane').count()).toBe(1);

    // What is drawn is what the service sent for the week.
    const data = await app(page, 'app.analyticsData');
    const charts = await drawnCharts(page);
    expect(charts['chart-daily'].labels).toEqual(data.visitors_by_day.map((d) => d.date));
    expect(charts['chart-daily'].data).toEqual(data.visitors_by_day.map((d) => d.count));
    expect(charts['chart-devices'].data).toEqual(data.devices.map((d) => d.count));
    expect(charts['chart-new-returning'].data).toEqual([data.new_vs_returning.new, data.new_vs_returning.returning]);
    // Every point on the map is drawn, the stand-in's points on the equator and the meridian too.
    expect(data.map_points.some((p) => p.lat === 0 || p.lon === 0)).toBe(true);
    const placed = data.map_points.filter((p) => Math.abs(p.lat) <= 90 && Math.abs(p.lon) <= 180).length;
    await expect.poll(() => page.locator('#analytics-map path.leaflet-interactive').count()).toBe(placed);

    // Opening the screen again reloads the same period.
    await page.click('.nav-settings');
    await openAnalytics(page);
    await waitForCharts(page);
    expect((await analyticsRequests(1)).map((r) => r.query.period)).toEqual(['month', 'week', 'week']);
    expect(await liveChartCount(page)).toBe(11);
  });

  it('a failed load shows the error with Retry, and Retry loads again', async () => {
    await stack.control('POST', 'refusals', { path: '/api/v1/sites/1/analytics', method: 'GET', status: 500, error: 'Statistics are being rebuilt' });
    const { page } = await openConsole(DEMO, 1, 'Demo Shop');
    const quiet = await watchToast(page);
    await openAnalytics(page);
    const error = page.locator('[data-testid="analytics-error"]');
    await error.waitFor();
    expect(await error.locator('.analytics-error-text').textContent()).toBe('Statistics are being rebuilt');
    expect(await page.locator('[data-testid="analytics-content"]').isVisible()).toBe(false);
    expect(await liveChartCount(page)).toBe(0);
    expect(await quiet.texts()).toEqual([]);

    await error.locator('[data-action="analytics-retry"]').click();
    await waitForCharts(page);
    expect(await error.isVisible()).toBe(false);
    expect(await page.locator('[data-testid="analytics-content"]').isVisible()).toBe(true);
    expect((await analyticsRequests(1)).map((r) => r.query.period)).toEqual(['month', 'month']);

    // A dropped connection: the network error, the drawn charts gone; Retry draws again.
    // (The browser retries a GET once on a reused connection that closes, so the drop is
    // scripted for several calls and cleared before Retry.)
    await stack.control('POST', 'refusals', { path: '/api/v1/sites/1/analytics', method: 'GET', drop: true, count: 10 });
    await page.click('.analytics-period[data-period="year"]');
    await error.waitFor();
    expect(await error.locator('.analytics-error-text').textContent()).toMatch(/^Network error: /);
    expect(await liveChartCount(page)).toBe(0);
    await stack.control('DELETE', 'refusals');
    await error.locator('[data-action="analytics-retry"]').click();
    await waitForCharts(page);
    expect((await analyticsRequests(1)).map((r) => r.query.period).slice(-1)).toEqual(['year']);
    expect(await liveChartCount(page)).toBe(11);
  });

  it('a change of site throws the charts away, on this screen and on any other', async () => {
    const { page } = await openConsole(PICKER, 2, 'Garden Store');
    await openAnalytics(page);
    await waitForCharts(page);

    // Site 3, where this operator may not see statistics: the refusal, no charts left.
    await page.click('.site-selector-current');
    await page.locator('.site-selector-item', { hasText: 'bike-rental.example' }).click();
    const error = page.locator('[data-testid="analytics-error"]');
    await error.waitFor();
    expect(await error.locator('.analytics-error-text').textContent()).toContain('view statistics');
    expect(await liveChartCount(page)).toBe(0);
    expect(await app(page, 'app.analyticsMap')).toBeNull();
    expect(await page.locator('[data-testid="analytics-site"]').textContent()).toBe('bike-rental.example');

    // Back on site 2 the charts are drawn again.
    await page.click('.site-selector-current');
    await page.locator('.site-selector-item', { hasText: 'Garden Store' }).click();
    await waitForCharts(page);
    expect((await analyticsRequests(2)).length).toBe(2);
    expect(await liveChartCount(page)).toBe(11);

    // Changing the site while another screen is shown discards them too.
    await page.click('.nav-settings');
    await page.click('.site-selector-current');
    await page.locator('.site-selector-item', { hasText: 'bike-rental.example' }).click();
    await expect.poll(() => liveChartCount(page)).toBe(0);
    expect(await chartCount(page)).toBe(0);
    expect(await app(page, 'app.analyticsData')).toBeNull();
    expect(await page.locator('#analytics-map .leaflet-map-pane').count()).toBe(0);
  });
});
