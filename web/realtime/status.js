// The operator's online status on all sites, the per-site role flags, the unread counter and
// its mirror on the tray icon, and the tray menu's status items.
//
// Root-component fields: `operatorOnline` (true at page load), `siteFlags` (site id ->
// {isOwner, includeOwner}; a plain object keyed by site id, written by the chat-list load),
// `_unreadCount` (0 at page load; lives as long as the page).
//
// Operations for the other parts of the root component:
//   _bumpUnread()   the unread counter rises by one; the tray badge follows. Called by the
//                   pushed-event reactions (a visitor message outside the open chat, a
//                   counted chat request).
//   _lowerUnread()  the counter falls by one, never below 0; the tray badge follows with the
//                   new value even when it stayed at 0. Called by every chat selection.
//                   The badge gets one call at a time: changes made while a call is on its
//                   way are passed on together at the next frame after it, as the newest
//                   count, so a burst of messages does not make the host redraw the tray
//                   for each of them, and the tray ends on what the counter says.
//   _isObserverOwner(conversationId)  whether the signed-in user only observes that chat:
//                   owner of its site while the site's routing leaves the owner out.
//   toggleOperatorOnline(online), _loadOperatorStatus()
//
// Module functions: updateTrayBadge(count) calls the host command `update_tray_badge`;
// listenTrayActions(app) follows the tray menu's "tray-action" event.

import { ServerError, ReplyFormatError } from '../core/api.js';
import { loadPlatform } from '../core/platform.js';
import { nextFrame } from './frame.js';
import { findChat } from './merge.js';
import { declareFields } from '../core/fields.js';

export const TRAY_ACTION_EVENT = 'tray-action';

function has(app, name) {
  return typeof app[name] === 'function';
}

/**
 * The operator's sites as this subsystem uses them (socket subscription, heartbeat, status
 * change): the ids of all `sites` in their order, else the current `siteId` alone.
 */
export function operatorSiteIds(app) {
  const sites = Array.isArray(app.sites) ? app.sites : [];
  if (sites.length > 0) return sites.map((site) => (site ? site.id : undefined));
  return [app.siteId];
}

/**
 * Shows `count` on the tray icon through the host command. The result is ignored and every
 * failure (no desktop host, a refused command) is swallowed. `env.load` is for tests.
 */
export async function updateTrayBadge(count, env = {}) {
  const load = env.load || loadPlatform;
  try {
    const core = await load('core');
    await core.invoke('update_tray_badge', { count });
  } catch {
    // No host or refused: the next change tries again.
  }
}

/**
 * Follows the tray menu's status items: "set_online" and "set_offline" change the status on
 * all sites; anything else is ignored. Only the host sends this event: one that a page window
 * (a pop-up, say) emits under the same name carries that window's label and is ignored.
 * A failure to register is swallowed; the tray's status items then do nothing.
 */
export async function listenTrayActions(app, env = {}) {
  const load = env.load || loadPlatform;
  const log = env.log || console;
  try {
    const events = await load('event');
    await events.listen(TRAY_ACTION_EVENT, (evt) => {
      if (!evt || evt.source !== null) return;
      let online;
      if (evt.payload === 'set_online') online = true;
      else if (evt.payload === 'set_offline') online = false;
      else return;
      if (!has(app, 'toggleOperatorOnline')) return;
      Promise.resolve()
        .then(() => app.toggleOperatorOnline(online))
        .catch((err) => log.warn('Tray status change failed:', err));
    });
  } catch {
    // Outside the desktop shell there is no tray.
  }
}

function defaultEnv() {
  return {
    updateTrayBadge: (count) => updateTrayBadge(count),
    // Runs `fn` at the next frame.
    schedule: (fn) => nextFrame(fn),
    t: (key) => (typeof globalThis.t === 'function' ? globalThis.t(key) : key),
    log: console,
  };
}

/**
 * How one status call ended: "done", "refused" (the service answered and did not take it:
 * a reply without success, or a server error) or "unknown" (no reply: unreachable, timed
 * out). No reply is not a refusal.
 */
export function statusOutcome(result) {
  if (result.status === 'fulfilled') {
    const reply = result.value;
    return reply && typeof reply === 'object' && reply.success === true ? 'done' : 'refused';
  }
  const err = result.reason;
  return err instanceof ServerError || (err instanceof ReplyFormatError && err.kind === 'server') ? 'refused' : 'unknown';
}

function refusalText(results) {
  for (const result of results) {
    const reply = result.status === 'fulfilled' ? result.value : null;
    if (!reply || typeof reply !== 'object' || reply.success === true) continue;
    for (const field of [reply.error, reply.message]) {
      if (typeof field === 'string' && field.trim() !== '') return field;
    }
  }
  return '';
}

function flagsOf(siteFlags, siteId) {
  if (!siteFlags || siteId === undefined || siteId === null) return undefined;
  if (siteFlags instanceof Map) return siteFlags.get(siteId);
  return Object.prototype.hasOwnProperty.call(siteFlags, siteId) ? siteFlags[siteId] : undefined;
}

export function statusPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };

  // The badge call is not waited for; a failure there is the badge's own business. While a
  // call is on its way, later changes only note the newest count (`badgeNext`); it follows
  // at the next frame after the call, unless it is the count that call passed on.
  let badgeSending = false;
  let badgeNext = null;
  // Counts status changes: only the newest may put the previous status back.
  let statusChanges = 0;

  function sendBadge(count) {
    Promise.resolve()
      .then(() => env.updateTrayBadge(count))
      .catch(() => {})
      .then(() => env.schedule(() => {
        const next = badgeNext;
        badgeNext = null;
        if (next === null || next === count) {
          badgeSending = false;
          return;
        }
        sendBadge(next);
      }));
  }

  function mirrorToTray(count) {
    if (badgeSending) {
      badgeNext = count;
      return;
    }
    badgeSending = true;
    sendBadge(count);
  }

  const part = {
    operatorOnline: true,
    siteFlags: {},
    _unreadCount: 0,

    /** Reads the status of the current site; a failure or a refusal keeps the status. */
    async _loadOperatorStatus() {
      try {
        const reply = await this._api.getOperatorStatus(this.siteId);
        if (!reply || reply.success !== true) return;
        this.operatorOnline = Boolean(reply.my_online ?? reply.online);
      } catch {
        // Kept as it was.
      }
    },

    /**
     * Sets the status on all sites. The new status shows at once; the toast follows once
     * every call has settled. When the service refuses it on a site, the previous status
     * comes back (the sites that took the new one are set back too), the heartbeats go on
     * as before, and an error toast says so with the service's text. Calls without a reply
     * are not refusals: the requested status stays. Without a session (no REST client) the
     * status returns to what it was and nothing shows.
     */
    async toggleOperatorOnline(online) {
      const wanted = Boolean(online);
      const before = this.operatorOnline;
      statusChanges += 1;
      const mine = statusChanges;
      this.operatorOnline = wanted;
      const api = this._api;
      if (!api || typeof api.setStatus !== 'function') {
        this.operatorOnline = before;
        return;
      }
      const siteIds = operatorSiteIds(this);
      const calls = siteIds.map((siteId) => Promise.resolve().then(() => api.setStatus(siteId, wanted)));
      const results = await Promise.allSettled(calls);
      const outcomes = results.map(statusOutcome);
      if (outcomes.includes('refused')) {
        if (mine === statusChanges && before !== wanted) {
          this.operatorOnline = before;
          // The sites that took the new status are set back to the one shown.
          siteIds.forEach((siteId, i) => {
            if (outcomes[i] !== 'done') return;
            Promise.resolve()
              .then(() => api.setStatus(siteId, before))
              .catch((err) => env.log.warn('Setting the status back failed:', err));
          });
        }
        if (has(this, 'showToast')) this.showToast(refusalText(results) || env.t('chat.status_failed'), 'error');
        return;
      }
      if (has(this, 'showToast')) this.showToast(env.t(wanted ? 'chat.you_online' : 'chat.you_offline'), 'success');
    },

    /** True when the chat is listed, has a site, and that site's flags make the user an observer. */
    _isObserverOwner(conversationId) {
      // Looked up by id through the list's index; the id must match exactly.
      const chat = findChat(this.chats, conversationId);
      if (!chat || chat.id !== conversationId) return false;
      const flags = flagsOf(this.siteFlags, chat._siteId);
      return Boolean(flags) && flags.isOwner === true && flags.includeOwner === false;
    },

    _bumpUnread() {
      this._unreadCount = Math.max(0, Number(this._unreadCount) || 0) + 1;
      mirrorToTray(this._unreadCount);
    },

    _lowerUnread() {
      this._unreadCount = Math.max(0, (Number(this._unreadCount) || 0) - 1);
      mirrorToTray(this._unreadCount);
    },
  };
  // Which fields are the site's, the session's or the program's (core/fields.js).
  return declareFields(part, {
    program: ['operatorOnline', 'siteFlags', '_unreadCount'],
  });
}
