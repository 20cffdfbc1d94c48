// The stand-in's visitor figures come from places all over the map: points on the equator
// and on the meridian, and more countries than the ten the countries chart shows.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, clientFor, startService } from './helpers.js';

let service;
let api;

beforeAll(async () => {
  service = await startService();
  ({ api } = await clientFor(service, DEMO_EMAIL));
});
afterAll(() => service.close());

describe('analytics of the demo shop', () => {
  it('has a map point on the equator and one on the meridian, every point on the map', async () => {
    const report = await api._fetch('/api/v1/sites/1/analytics?period=year');
    expect(report.success).toBe(true);
    const points = report.map_points;
    expect(points.some((p) => p.lat === 0)).toBe(true);
    expect(points.some((p) => p.lon === 0)).toBe(true);
    for (const p of points) {
      expect(Math.abs(p.lat)).toBeLessThanOrEqual(90);
      expect(Math.abs(p.lon)).toBeLessThanOrEqual(180);
    }
  });

  it('counts more than ten countries, each with a name', async () => {
    const report = await api._fetch('/api/v1/sites/1/analytics?period=year');
    expect(report.countries.length).toBeGreaterThan(10);
    for (const country of report.countries) expect(country.name).toEqual(expect.any(String));
  });
});
