// The desktop session notice and the service's notices (unread list, mark read).
import { Router } from 'express';
import { bodyOf } from '../lib/body.js';
import { fail, ok } from '../lib/envelope.js';
import { parseId } from '../lib/ids.js';
import { isText } from '../lib/validate.js';

export const DEFAULT_PLATFORM = 'plimo';
const MAX_APP_SESSIONS = 1000;

function platformOf(value) {
  if (value === undefined) return DEFAULT_PLATFORM;
  return isText(value, { min: 1, max: 32 }) ? value : null;
}

const readKey = (userId, noticeId, platform) => `${userId}:${noticeId}:${platform}`;

export function sessionRoutes({ state, requireAuth }) {
  const r = Router();

  r.post('/app-session', requireAuth, (req, res) => {
    const platform = platformOf(bodyOf(req).platform);
    if (!platform) return fail(res, 400, 'Invalid platform', 'invalid_platform');
    state.appSessions.push({ user_id: req.user.id, platform, at: new Date().toISOString() });
    if (state.appSessions.length > MAX_APP_SESSIONS) state.appSessions.shift();
    return ok(res);
  });

  r.get('/notifications/unread', requireAuth, (req, res) => {
    const platform = platformOf(req.query.platform);
    if (!platform) return fail(res, 400, 'Invalid platform', 'invalid_platform');
    const unread = state.notifications.filter((n) => !state.notificationReads.has(readKey(req.user.id, n.id, platform)));
    return ok(res, { notifications: structuredClone(unread) });
  });

  r.post('/notifications/:id/read', requireAuth, (req, res) => {
    const id = parseId(req.params.id);
    const notice = state.notifications.find((n) => n.id === id);
    if (!notice) return fail(res, 404, 'Notification not found', 'not_found');
    const platform = platformOf(bodyOf(req).platform);
    if (!platform) return fail(res, 400, 'Invalid platform', 'invalid_platform');
    state.notificationReads.add(readKey(req.user.id, notice.id, platform));
    return ok(res);
  });

  return r;
}
