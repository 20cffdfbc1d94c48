import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, PICKER_EMAIL, login, request, startService } from './helpers.js';

let service;
let session;
beforeAll(async () => {
  service = await startService();
  session = await login(service, DEMO_EMAIL);
});
afterAll(() => service.close());

const me = (headers) => request(service, 'GET', '/api/v1/auth/me', { headers });

describe('bearer check', () => {
  it.each([
    ['no Authorization header', {}],
    ['an empty bearer', { Authorization: 'Bearer ' }],
    ['a wrong token', { Authorization: 'Bearer 0123456789abcdef' }],
    ['another scheme', { Authorization: 'Basic ZGVtbzpkZW1v' }],
    ['a token with no scheme', { Authorization: 'sometoken' }],
  ])('refuses %s with a 401 envelope', async (_, headers) => {
    const res = await me(headers);
    expect(res.status).toBe(401);
    expect(res.body).toMatchObject({ success: false, error: 'Unauthorized', error_code: 'unauthorized' });
  });

  it('accepts the session token issued at sign-in', async () => {
    const res = await me({ Authorization: `Bearer ${session.token}` });
    expect(res.status).toBe(200);
    expect(res.body.user.email).toBe(DEMO_EMAIL);
  });

  it('accepts the user api key in place of the token', async () => {
    const res = await me({ Authorization: `Bearer ${session.user.api_key}` });
    expect(res.body.success).toBe(true);
    expect(res.body.user.id).toBe(session.user.id);
  });

  it('tells the users apart by their tokens', async () => {
    const other = await login(service, PICKER_EMAIL);
    const res = await me({ Authorization: `Bearer ${other.token}` });
    expect(res.body.user.email).toBe(PICKER_EMAIL);
    expect(other.token).not.toBe(session.token);
  });

  it('issues a new random token at every sign-in, none valid in another instance', async () => {
    const again = await login(service, DEMO_EMAIL);
    expect(again.token).not.toBe(session.token);
    expect(again.token).toMatch(/^[0-9a-f]{64}$/);
    const second = await startService();
    try {
      const res = await request(second, 'GET', '/api/v1/auth/me', { token: session.token });
      expect(res.status).toBe(401);
    } finally {
      await second.close();
    }
  });
});
