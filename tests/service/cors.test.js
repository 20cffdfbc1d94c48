import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { request, startService } from './helpers.js';

let service;
beforeAll(async () => {
  service = await startService();
});
afterAll(() => service.close());

const preflight = (origin) =>
  request(service, 'OPTIONS', '/api/v1/sites', {
    headers: { Origin: origin, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization' },
  });

describe('CORS', () => {
  it.each([
    'nemla-app://localhost',
    'http://127.0.0.1:5173',
    'http://localhost:4173',
    'http://localhost',
  ])('answers the preflight of %s with the allowed methods and headers', async (origin) => {
    const res = await preflight(origin);
    expect(res.status).toBe(204);
    expect(res.headers['access-control-allow-origin']).toBe(origin);
    expect(res.headers['access-control-allow-methods']).toContain('DELETE');
    expect(res.headers['access-control-allow-methods']).toContain('PUT');
    expect(res.headers['access-control-allow-headers']).toBe('Authorization, Content-Type');
    expect(res.headers.vary).toMatch(/Origin/);
  });

  it.each([
    'https://evil.example',
    'http://127.0.0.1.evil.example:8080',
    'http://localhost.evil.example',
    'https://localhost:5173',
    'nemla-app://localhost.evil.example',
    'null',
  ])('gives the foreign origin %s no CORS headers', async (origin) => {
    const res = await preflight(origin);
    expect(res.headers['access-control-allow-origin']).toBeUndefined();
    expect(res.headers['access-control-allow-methods']).toBeUndefined();
    expect(res.headers['access-control-allow-headers']).toBeUndefined();
    expect(res.headers.vary).toMatch(/Origin/);
    expect(res.body.success).toBe(false);
  });

  it('marks the actual reply for the console origin and not for a foreign one', async () => {
    const mine = await request(service, 'GET', '/api/v1/sites', { headers: { Origin: 'nemla-app://localhost' } });
    expect(mine.headers['access-control-allow-origin']).toBe('nemla-app://localhost');
    expect(mine.headers.vary).toMatch(/Origin/);
    const foreign = await request(service, 'GET', '/api/v1/sites', { headers: { Origin: 'https://evil.example' } });
    expect(foreign.headers['access-control-allow-origin']).toBeUndefined();
  });
});
