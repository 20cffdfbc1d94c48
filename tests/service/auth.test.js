import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, accountOf, request, startService } from './helpers.js';

let service;
beforeAll(async () => {
  service = await startService();
});
afterAll(() => service.close());

const loginWith = (json) => request(service, 'POST', '/api/v1/auth/login', { json });

describe('sign-in', () => {
  it('signs the demo account in with its password and returns token and user', async () => {
    const res = await loginWith({ email: DEMO_EMAIL, password: service.demo.password });
    expect(res.body.success).toBe(true);
    expect(res.body.token).toMatch(/^[0-9a-f]{64}$/);
    expect(res.body.user).toMatchObject({ id: 1, email: DEMO_EMAIL, name: 'Dana Demo', company: 'Nemla Demo Ltd', language: 'en' });
    expect(res.body.user.api_key).toMatch(/^nk_[0-9a-f]{48}$/);
    expect(res.body.user).not.toHaveProperty('password');
  });

  it('takes the e-mail in any letter case', async () => {
    const res = await loginWith({ email: 'Demo@Nemla.Local', password: service.demo.password });
    expect(res.body.success).toBe(true);
  });

  it.each([
    ['a wrong password', () => ({ email: DEMO_EMAIL, password: 'wrong-password' }), 401, 'invalid_credentials'],
    ['an unknown e-mail', () => ({ email: 'nobody@nemla.local', password: service.demo.password }), 401, 'invalid_credentials'],
    ["another account's password", () => ({ email: DEMO_EMAIL, password: accountOf(service, 'picker@nemla.local').password }), 401, 'invalid_credentials'],
    ['no password', () => ({ email: DEMO_EMAIL }), 400, 'missing_fields'],
    ['a password that is not text', () => ({ email: DEMO_EMAIL, password: 12345678 }), 400, 'missing_fields'],
    ['an empty body', () => ({}), 400, 'missing_fields'],
  ])('refuses %s', async (_, body, status, code) => {
    const res = await loginWith(body());
    expect(res.status).toBe(status);
    expect(res.body).toMatchObject({ success: false, error_code: code });
    expect(res.body.error).toBeTruthy();
    expect(res.body).not.toHaveProperty('token');
  });

  it('makes a random password per instance unless one is given', async () => {
    const other = await startService({ demoPassword: 'chosen-demo-pw' });
    try {
      expect(other.demo.password).toBe('chosen-demo-pw');
      expect(service.demo.password).not.toBe('chosen-demo-pw');
      const res = await request(other, 'POST', '/api/v1/auth/login', { json: { email: DEMO_EMAIL, password: 'chosen-demo-pw' } });
      expect(res.body.success).toBe(true);
    } finally {
      await other.close();
    }
  });
});

describe('registration', () => {
  const register = (json) => request(service, 'POST', '/api/v1/auth/register', { json });

  it('creates an account without a company, signs it in, and it has no sites', async () => {
    const res = await register({ name: 'New Person', email: 'new@nemla.local', password: 'long-enough' });
    expect(res.body.success).toBe(true);
    expect(res.body.user).toMatchObject({ name: 'New Person', email: 'new@nemla.local', company: '' });
    const sites = await request(service, 'GET', '/api/v1/sites', { token: res.body.token });
    expect(sites.body).toEqual({ success: true, sites: [] });
    const again = await loginWith({ email: 'new@nemla.local', password: 'long-enough' });
    expect(again.body.success).toBe(true);
  });

  it.each([
    ['a taken e-mail', { name: 'X', email: DEMO_EMAIL, password: 'long-enough' }, 409, 'email_taken'],
    ['a 7-character password', { name: 'X', email: 'x1@nemla.local', password: '1234567' }, 400, 'password_too_short'],
    ['a malformed e-mail', { name: 'X', email: 'not-an-address', password: 'long-enough' }, 400, 'invalid_email'],
    ['no name', { email: 'x2@nemla.local', password: 'long-enough' }, 400, 'missing_fields'],
  ])('refuses %s', async (_, body, status, code) => {
    const res = await register(body);
    expect(res.status).toBe(status);
    expect(res.body).toMatchObject({ success: false, error_code: code });
  });
});

describe('browser sign-in', () => {
  const poll = (token) => request(service, 'GET', `/api/v1/auth/plimo-poll?token=${token}`);

  it('answers pending until the sign-in page is completed, then hands out the session once', async () => {
    const pollToken = 'm0abc1xyz9';
    expect((await poll(pollToken)).body).toMatchObject({ success: false, pending: true });

    const form = await request(service, 'GET', `/auth/google/plimo?poll_token=${pollToken}`);
    expect(form.status).toBe(200);
    expect(form.text).toContain(`value="${pollToken}"`);

    const wrong = await request(service, 'POST', '/auth/google/plimo', {
      body: new URLSearchParams({ poll_token: pollToken, email: DEMO_EMAIL, password: 'nope' }).toString(),
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    });
    expect(wrong.status).toBe(401);
    expect((await poll(pollToken)).body.pending).toBe(true);

    const signed = await request(service, 'POST', '/auth/google/plimo', {
      body: new URLSearchParams({ poll_token: pollToken, email: DEMO_EMAIL, password: service.demo.password }).toString(),
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    });
    expect(signed.status).toBe(200);
    const done = await poll(pollToken);
    expect(done.body).toMatchObject({ success: true, user: { email: DEMO_EMAIL } });
    expect(done.body.token).toMatch(/^[0-9a-f]{64}$/);
    expect((await poll(pollToken)).body.pending).toBe(true);
  });

  it.each(['', 'UPPER123', 'abc', 'has-dash-123'])('refuses the malformed poll token "%s"', async (token) => {
    const res = await poll(token);
    expect(res.status).toBe(400);
    expect(res.body.success).toBe(false);
  });

  it('escapes what it echoes in the sign-in page', async () => {
    const res = await request(service, 'GET', '/auth/google/plimo?poll_token=%22%3E%3Cscript%3E');
    expect(res.status).toBe(400);
    expect(res.text).not.toContain('<script>');
  });
});
