// The notices banner's part: which unread notice is shown, dismissal with the read call, and
// the rule shared with the socket's pushed notices; the banner's template shows text only.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import {
  CLIENT_PLATFORM,
  firstNoticeForConsole,
  noticesPart,
  pushedNotice,
} from '../../../web/notify/notices.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');

// A root component of the notices part and a scripted REST client.
function app(reply) {
  const fetch = vi.fn(async (url, options) => {
    const answer = typeof reply === 'function' ? reply(url, options) : reply;
    if (answer instanceof Error) throw answer;
    return answer;
  });
  const root = compose({ _api: { _fetch: fetch } }, noticesPart());
  return { root, fetch };
}

const notice = (id, platforms, extra = {}) => ({ id, title: `Notice ${id}`, message: `Body ${id}`, platforms, ...extra });

describe('choosing the notice', () => {
  // [notices, id shown (null: none)]
  it.each([
    [[notice(1, ['web']), notice(2, ['all'])], 2],
    [[notice(1, '["plimo"]')], 1],
    [[notice(1, [])], null],
    [[notice(1, undefined)], 1],
    [[notice(1, null)], 1],
    [[notice(1, ['web', 'plimo']), notice(2, ['all'])], 1],
    [[notice(1, '["web"]'), notice(2, '["all","ios"]')], 2],
    [[notice(1, 'not json'), notice(2, ['plimo'])], 2],
    [[notice(1, '{"all":true}')], null],
    [[], null],
  ])('%j shows %s', (notices, shown) => {
    const chosen = firstNoticeForConsole(notices);
    expect(chosen ? chosen.id : null).toBe(shown);
  });

  it('is the same rule for a pushed notice, which needs an id and a title', () => {
    expect(pushedNotice({ type: 'admin_notification', id: 4, title: 'Up', message: 'Soon' })).toEqual({
      id: 4,
      title: 'Up',
      message: 'Soon',
    });
    expect(pushedNotice({ id: 4, title: 'Up', platforms: ['web'] })).toBeNull();
    expect(pushedNotice({ id: 4, title: 'Up', platforms: ['plimo'] })).toEqual({ id: 4, title: 'Up', message: '' });
    expect(pushedNotice({ id: 4 })).toBeNull();
    expect(pushedNotice({ title: 'Up' })).toBeNull();
  });

  it('uses the same platform word as the desktop session', () => {
    expect(CLIENT_PLATFORM).toBe('plimo');
  });
});

describe('_loadAdminNotifications', () => {
  it('asks for the unread notices and shows the first one meant for the console', async () => {
    const { root, fetch } = app({ success: true, notifications: [notice(1, ['web']), notice(7, ['all'])] });
    await root._loadAdminNotifications();
    expect(fetch).toHaveBeenCalledWith('/api/v1/notifications/unread');
    expect(root.adminNotification).toEqual({ id: 7, title: 'Notice 7', message: 'Body 7' });
  });

  it('shows a notice without a message with an empty body', async () => {
    const { root } = app({ success: true, notifications: [{ id: 3, title: 'Only a title' }] });
    await root._loadAdminNotifications();
    expect(root.adminNotification).toEqual({ id: 3, title: 'Only a title', message: '' });
  });

  it('replaces a notice already shown', async () => {
    const { root } = app({ success: true, notifications: [notice(9, ['all'])] });
    root.adminNotification = { id: 1, title: 'Old', message: '' };
    await root._loadAdminNotifications();
    expect(root.adminNotification.id).toBe(9);
  });

  // Replies that keep the notice shown as it is.
  it.each([
    ['a refusal', { success: false, error: 'nope', notifications: [notice(2, ['all'])] }],
    ['an empty list', { success: true, notifications: [] }],
    ['no list', { success: true }],
    ['nothing for this console', { success: true, notifications: [notice(2, ['web'])] }],
    ['a network failure', new Error('offline')],
    ['a reply that is not JSON', new SyntaxError('Unexpected token <')],
  ])('%s leaves the banner unchanged', async (_what, reply) => {
    const { root } = app(reply);
    const shown = { id: 1, title: 'Shown', message: '' };
    root.adminNotification = shown;
    await expect(root._loadAdminNotifications()).resolves.toBeUndefined();
    expect(root.adminNotification).toBe(shown);
  });

  it('does nothing harmful without a client', async () => {
    const root = compose({ _api: null }, noticesPart());
    await expect(root._loadAdminNotifications()).resolves.toBeUndefined();
    expect(root.adminNotification).toBeNull();
  });
});

describe('dismissAdminNotification', () => {
  it('hides the banner at once, then marks the notice read for this client', async () => {
    let seenWhileSending = 'unset';
    const { root, fetch } = app(() => {
      seenWhileSending = root.adminNotification;
      return { success: true };
    });
    root.adminNotification = { id: 12, title: 'T', message: 'M' };
    await root.dismissAdminNotification();
    expect(seenWhileSending).toBeNull();
    expect(fetch).toHaveBeenCalledWith('/api/v1/notifications/12/read', { method: 'POST', body: { platform: 'plimo' } });
    expect(root.adminNotification).toBeNull();
  });

  it('keeps the banner closed when the read call fails, and the next load brings it back', async () => {
    let online = false;
    const { root } = app((url) => {
      if (!online) throw new Error('offline');
      return url.endsWith('/unread') ? { success: true, notifications: [notice(5, ['all'])] } : { success: true };
    });
    root.adminNotification = { id: 5, title: 'Notice 5', message: 'Body 5' };
    await expect(root.dismissAdminNotification()).resolves.toBeUndefined();
    expect(root.adminNotification).toBeNull();
    online = true;
    await root._loadAdminNotifications();
    expect(root.adminNotification).toEqual({ id: 5, title: 'Notice 5', message: 'Body 5' });
  });

  it('does nothing without a notice', async () => {
    const { root, fetch } = app({ success: true });
    await root.dismissAdminNotification();
    expect(fetch).not.toHaveBeenCalled();
  });

  it('puts a text id into the path as one encoded segment', async () => {
    const { root, fetch } = app({ success: true });
    root.adminNotification = { id: '../x?y', title: 'T', message: '' };
    await root.dismissAdminNotification();
    expect(fetch.mock.calls[0][0]).toBe('/api/v1/notifications/..%2Fx%3Fy/read');
  });

  it('keeps showing the confirmed notice while the banner fades out', async () => {
    const { root } = app({ success: true });
    root.adminNotification = { id: 2, title: 'Gone soon', message: 'Bye' };
    expect(root._noticeView.title).toBe('Gone soon');
    await root.dismissAdminNotification();
    expect(root._noticeView).toEqual({ id: 2, title: 'Gone soon', message: 'Bye' });
  });
});

describe('the banner template', () => {
  const html = readFileSync(path.join(WEB_DIR, 'notify', 'templates', 'notices.html'), 'utf8');
  const doc = new DOMParser().parseFromString(`<div>${html}</div>`, 'text/html');

  it('is shown exactly while there is a notice, and its OK button dismisses it', () => {
    const overlay = doc.querySelector('[data-testid="notice-banner"]');
    expect(overlay.getAttribute('x-show')).toBe('adminNotification !== null');
    const ok = overlay.querySelector('button.notice-ok');
    expect(ok.textContent.trim()).toBe('OK');
    expect(ok.getAttribute('@click')).toBe('dismissAdminNotification()');
  });

  it('shows title and message as text only', () => {
    expect(doc.querySelector('.notice-title').getAttribute('x-text')).toBe('_noticeView.title');
    expect(doc.querySelector('.notice-message').getAttribute('x-text')).toBe('_noticeView.message');
  });

  it('is included in the main page inside the root element, after the screens', () => {
    const index = readFileSync(path.join(WEB_DIR, 'index.html'), 'utf8');
    const include = index.indexOf('<!-- @include notify/templates/notices.html -->');
    expect(include).toBeGreaterThan(index.indexOf('<main'));
    expect(include).toBeLessThan(index.indexOf('titlebar-script.html'));
  });
});

describe('keeping the focus on the banner', () => {
  it('moves the focus to OK while a notice is shown and leaves it alone otherwise', async () => {
    vi.useFakeTimers();
    try {
      const { root } = app({ success: true });
      const overlay = document.createElement('div');
      const button = document.createElement('button');
      const outside = document.createElement('input');
      overlay.append(button);
      document.body.append(overlay, outside);

      outside.focus();
      root._noticeHoldFocus(button);
      await vi.advanceTimersByTimeAsync(0);
      expect(document.activeElement).toBe(outside);

      root.adminNotification = { id: 1, title: 'T', message: '' };
      root._noticeHoldFocus(button);
      await vi.advanceTimersByTimeAsync(0);
      expect(document.activeElement).toBe(button);

      outside.focus();
      root._noticeHoldFocus(button, overlay, { target: outside });
      await vi.advanceTimersByTimeAsync(0);
      expect(document.activeElement).toBe(button);
      overlay.remove();
      outside.remove();
    } finally {
      vi.useRealTimers();
    }
  });
});
