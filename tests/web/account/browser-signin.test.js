// The browser sign-in: the page opened in the browser and the poll's schedule.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fetchPollReply } from '../../../web/account/auth.js';
import { API_URL, SITE_A, SITE_B, USER, deferred, makeApp } from './auth-fixture.js';

const POLL_TOKEN = 'mj2kx0abc0123456789abcdefghijklmnop';
const PENDING = { success: false, pending: true, error: 'Sign-in not completed yet' };
const SIGNED_IN = { success: true, token: 'poll-tok', user: USER };

// A component whose polls are answered by `answer(n)` (n = 1 for the first poll).
function pollingApp(answer = () => PENDING, script = {}) {
  const polls = [];
  const fetchPoll = vi.fn((url) => {
    polls.push(url);
    return answer(polls.length);
  });
  const built = makeApp({
    script: { getSites: { success: true, sites: [SITE_A, SITE_B] }, ...script },
    env: { fetchPoll, makePollToken: () => POLL_TOKEN },
  });
  return { ...built, polls, fetchPoll };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('doGoogleLogin', () => {
  it('opens the sign-in page with the poll token and polls the poll address', async () => {
    const { app, polls } = pollingApp();
    app.loginError = 'old';
    app.regError = 'old';
    await app.doGoogleLogin();
    expect(app.openUrl).toHaveBeenCalledWith(`${API_URL}/auth/google/plimo?poll_token=${POLL_TOKEN}`);
    expect(app.loginLoading).toBe(true);
    expect(app.loginError).toBe('');
    expect(app.regError).toBe('');
    expect(app._oauthPollToken).toBe(POLL_TOKEN);
    await vi.advanceTimersByTimeAsync(3000);
    expect(polls).toEqual([`${API_URL}/api/v1/auth/plimo-poll?token=${POLL_TOKEN}`]);
  });

  it('first try after 3 s, then 2 s after each try has ended', async () => {
    const replies = [];
    const { app, polls } = pollingApp(() => {
      const d = deferred();
      replies.push(d);
      return d.promise;
    });
    await app.doGoogleLogin();
    await vi.advanceTimersByTimeAsync(2999);
    expect(polls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls).toHaveLength(1);
    // While the first try waits for its answer, no second one starts.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls).toHaveLength(1);
    replies[0].resolve(PENDING);
    await vi.advanceTimersByTimeAsync(1999);
    expect(polls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls).toHaveLength(2);
    replies[1].reject(new Error('down'));
    await vi.advanceTimersByTimeAsync(1999);
    expect(polls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls).toHaveLength(3);
  });

  it.each([
    ['all pending', () => PENDING],
    ['all failing', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['neither success nor pending', () => ({ success: false, error: 'Invalid poll token' })],
    ['success without a token', () => ({ success: true })],
  ])('%s: exactly 60 tries, then silence', async (_name, answer) => {
    const { app, polls } = pollingApp(answer);
    await app.doGoogleLogin();
    await vi.advanceTimersByTimeAsync(3000 + 59 * 2000);
    expect(polls).toHaveLength(60);
    expect(app.loginLoading).toBe(false);
    expect(app._oauthPollToken).toBeNull();
    expect(app.loginError).toBe('');
    await vi.advanceTimersByTimeAsync(600_000);
    expect(polls).toHaveLength(60);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a successful poll signs in and ends the poll', async () => {
    const { app, polls, api } = pollingApp((n) => (n < 3 ? PENDING : SIGNED_IN));
    await app.doGoogleLogin();
    await vi.advanceTimersByTimeAsync(3000 + 2 * 2000);
    expect(polls).toHaveLength(3);
    expect(app.token).toBe('poll-tok');
    expect(app.currentUserEmail).toBe('olga@example.com');
    expect(api.callsOf('getSites')[0].token).toBe('poll-tok');
    expect(app.page).toBe('select-site');
    expect(app.loginLoading).toBe(false);
    expect(app._oauthPollToken).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(polls).toHaveLength(3);
  });

  it('a successful poll whose site list fails: connection error, poll ended', async () => {
    const { app, polls } = pollingApp(() => SIGNED_IN, {
      getSites: () => {
        throw new Error('down');
      },
    });
    await app.doGoogleLogin();
    await vi.advanceTimersByTimeAsync(3000);
    expect(app.loginError).toBe('Server connection error');
    expect(app.loginLoading).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(polls).toHaveLength(1);
  });

  it('a password sign-in stops a running poll', async () => {
    const { app, polls } = pollingApp(() => PENDING, { login: { success: true, token: 'pw-tok', user: USER } });
    await app.doGoogleLogin();
    await vi.advanceTimersByTimeAsync(3000);
    expect(polls).toHaveLength(1);
    await app.doLogin();
    expect(app.token).toBe('pw-tok');
    expect(app._oauthPollToken).toBeNull();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(polls).toHaveLength(1);
  });

  it('a poll answer that arrives after a password sign-in does not sign in over it', async () => {
    const late = deferred();
    const { app, api } = pollingApp(() => late.promise, { login: { success: true, token: 'pw-tok', user: USER } });
    await app.doGoogleLogin();
    await vi.advanceTimersByTimeAsync(3000);
    await app.doLogin();
    expect(app.token).toBe('pw-tok');
    late.resolve({ success: true, token: 'late-poll-tok', user: { email: 'intruder@example.com' } });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(app.token).toBe('pw-tok');
    expect(app.currentUserEmail).toBe('olga@example.com');
    expect(api.callsOf('getSites').map((c) => c.token)).toEqual(['pw-tok']);
  });

  it('a second browser sign-in replaces the first: new token, counter from zero', async () => {
    const tokens = ['firsttoken000000', 'secondtoken00000'];
    const polls = [];
    const { app } = makeApp({
      env: {
        makePollToken: () => tokens.shift(),
        fetchPoll: async (url) => {
          polls.push(url);
          return PENDING;
        },
      },
    });
    await app.doGoogleLogin();
    await vi.advanceTimersByTimeAsync(3000 + 9 * 2000);
    expect(polls).toHaveLength(10);
    await app.doGoogleLogin();
    expect(app._oauthPollToken).toBe('secondtoken00000');
    await vi.advanceTimersByTimeAsync(3000 + 59 * 2000 + 60_000);
    const second = polls.slice(10);
    expect(second).toHaveLength(60);
    expect(second.every((u) => u.endsWith('token=secondtoken00000'))).toBe(true);
    expect(app.loginLoading).toBe(false);
  });

  it('sign-out ends the poll', async () => {
    const { app, polls } = pollingApp();
    await app.doGoogleLogin();
    await vi.advanceTimersByTimeAsync(3000);
    await app.logout();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(polls).toHaveLength(1);
    expect(app._oauthPollToken).toBeNull();
  });
});

describe('fetchPollReply', () => {
  it('sends a plain GET without headers and reads the body as JSON', async () => {
    vi.useRealTimers();
    const fetch = vi.fn(async () => ({ text: async () => '{"success":false,"pending":true}' }));
    await expect(fetchPollReply('http://svc.test/api/v1/auth/plimo-poll?token=x', { fetch })).resolves.toEqual({
      success: false,
      pending: true,
    });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('http://svc.test/api/v1/auth/plimo-poll?token=x');
    expect(init.method).toBe('GET');
    expect(init.headers).toBeUndefined();
  });

  it('rejects a body that is not JSON', async () => {
    vi.useRealTimers();
    const fetch = async () => ({ text: async () => '<html>' });
    await expect(fetchPollReply('http://x', { fetch })).rejects.toThrow();
  });
});
