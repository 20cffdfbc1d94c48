// The notices part of the root component: notices of the service (maintenance windows,
// announcements) shown as a banner over the whole window until the operator confirms them
// with OK, which marks the notice read for this kind of client.
//
// The account part calls `_loadAdminNotifications` (through its `_loadNotices`) when a
// site session starts; the socket's "admin_notification" writes `adminNotification`
// directly, by the same rule (`pushedNotice` below). Failures are swallowed: the banner
// never shows an error.

import { APP_SESSION_PLATFORM } from '../account/auth.js';
import { beginLoad } from '../core/scope.js';
import { declareFields } from '../core/fields.js';

/** The client's platform word: notices for it, or for "all", are shown. */
export const CLIENT_PLATFORM = APP_SESSION_PLATFORM;
const ALL_PLATFORMS = 'all';

/**
 * The platforms a notice is meant for: a list, a JSON text of a list, or missing (null)
 * for all. Throws on a text that is not JSON.
 */
export function noticePlatforms(platforms) {
  const value = typeof platforms === 'string' ? JSON.parse(platforms) : platforms;
  if (value === undefined || value === null) return [ALL_PLATFORMS];
  return Array.isArray(value) ? value : [];
}

/** Whether a notice with these platforms is meant for this console. */
export function isForThisConsole(platforms) {
  const list = noticePlatforms(platforms);
  return list.includes(ALL_PLATFORMS) || list.includes(CLIENT_PLATFORM);
}

/** The banner's record of a notice: {id, title, message} with an empty text for no message. */
export function bannerNotice(notice) {
  const message = notice.message;
  return {
    id: notice.id,
    title: notice.title === undefined || notice.title === null ? '' : String(notice.title),
    message: message === undefined || message === null ? '' : String(message),
  };
}

/**
 * The first notice of an unread list meant for this console, as the banner shows it, or
 * null. A notice whose platforms cannot be read is passed over.
 */
export function firstNoticeForConsole(notices) {
  if (!Array.isArray(notices)) return null;
  for (const notice of notices) {
    if (!notice || typeof notice !== 'object') continue;
    let mine = false;
    try {
      mine = isForThisConsole(notice.platforms);
    } catch {
      mine = false;
    }
    if (mine) return bannerNotice(notice);
  }
  return null;
}

/**
 * The banner's record for a pushed "admin_notification" event, or null when it is not to
 * be shown (no `id` or `title`, or meant for other clients).
 */
export function pushedNotice(event) {
  if (!event || typeof event !== 'object') return null;
  const { id, title } = event;
  if (id === undefined || id === null || id === '' || title === undefined || title === null || title === '') return null;
  return firstNoticeForConsole([event]);
}

export function noticesPart() {
  // The last notice shown, kept while the banner fades out after OK.
  let lastShown = { id: null, title: '', message: '' };

  const part = {
    adminNotification: null,

    /** What the banner shows: the notice, or during its fade-out the one just confirmed. */
    get _noticeView() {
      if (this.adminNotification) lastShown = this.adminNotification;
      return lastShown;
    },

    /**
     * Keeps the keyboard focus on the banner's OK button while a notice is shown: when the
     * banner appears, and when the focus moves to anything outside `overlay`.
     */
    _noticeHoldFocus(button, overlay = null, event = null) {
      if (this.adminNotification === null || !button) return;
      if (overlay && event && overlay.contains(event.target)) return;
      setTimeout(() => {
        if (this.adminNotification !== null) button.focus();
      }, 0);
    },

    /** Loads the unread notices and shows the first one meant for this console. */
    async _loadAdminNotifications() {
      // Notices are the account's: another account's reply is dropped.
      const load = beginLoad(this, 'notices', { accountWide: true });
      try {
        const reply = await this._api._fetch('/api/v1/notifications/unread');
        if (!load.live || !reply || reply.success !== true) return;
        const notice = firstNoticeForConsole(reply.notifications);
        if (notice) this.adminNotification = notice;
      } catch {
        // The notice shown, if any, stays.
      }
    },

    /** Hides the banner at once, then marks its notice read; a failure is not retried. */
    async dismissAdminNotification() {
      if (!this.adminNotification) return;
      const { id } = this.adminNotification;
      this.adminNotification = null;
      try {
        await this._api._fetch(`/api/v1/notifications/${encodeURIComponent(String(id))}/read`, {
          method: 'POST',
          body: { platform: CLIENT_PLATFORM },
        });
      } catch {
        // The notice may come back at the next load.
      }
    },
  };
  // Which fields are the site's, the session's or the program's (core/fields.js).
  return declareFields(part, {
    session: ['adminNotification'],
  });
}
