import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { login, request, startService } from './helpers.js';

let service;
let token;
beforeAll(async () => {
  service = await startService();
  ({ token } = await login(service));
});
afterAll(() => service.close());

describe('reply envelope', () => {
  it('wraps a successful reply with success true', async () => {
    const res = await request(service, 'GET', '/api/v1/sites', { token });
    expect(res.status).toBe(200);
    expect(res.headers['content-type']).toMatch(/application\/json/);
    expect(res.body.success).toBe(true);
    expect(Array.isArray(res.body.sites)).toBe(true);
  });

  it.each([
    ['GET', '/api/v1/no-such-thing'],
    ['POST', '/api/v1/sites/1/nothing-here'],
    ['DELETE', '/api/v1/auth'],
    ['GET', '/api/v2/sites'],
  ])('answers the unknown %s %s with a 404 envelope', async (method, path) => {
    const res = await request(service, method, path, { token });
    expect(res.status).toBe(404);
    expect(res.body).toMatchObject({ success: false, error_code: 'not_found' });
    expect(typeof res.body.error).toBe('string');
    expect(typeof res.body.message).toBe('string');
  });

  it('answers malformed JSON with a 400 envelope and keeps serving', async () => {
    const res = await request(service, 'POST', '/api/v1/auth/login', {
      body: '{"email": "demo@nemla.local", ',
      headers: { 'Content-Type': 'application/json' },
    });
    expect(res.status).toBe(400);
    expect(res.body).toMatchObject({ success: false, error_code: 'invalid_json' });
    const after = await request(service, 'GET', '/api/v1/sites', { token });
    expect(after.body.success).toBe(true);
  });

  it.each([
    ['a list', '[1, 2]'],
    ['a bare text', '"text"'],
  ])('refuses %s as a JSON body', async (_, body) => {
    const res = await request(service, 'POST', '/api/v1/sites', {
      token,
      body,
      headers: { 'Content-Type': 'application/json' },
    });
    expect(res.status).toBe(400);
    expect(res.body.success).toBe(false);
  });

  it('refuses a JSON body over the size limit with 413', async () => {
    const big = JSON.stringify({ url: 'a.example', name: 'x'.repeat(2 * 1024 * 1024) });
    const res = await request(service, 'POST', '/api/v1/sites', {
      token,
      body: big,
      headers: { 'Content-Type': 'application/json' },
    });
    expect(res.status).toBe(413);
    expect(res.body).toMatchObject({ success: false, error_code: 'payload_too_large' });
  });

  it('answers paths outside the API with the envelope too', async () => {
    const res = await request(service, 'GET', '/nothing/here');
    expect(res.status).toBe(404);
    expect(res.body.success).toBe(false);
  });
});
