// Operator presence: the heartbeat that keeps an online operator online, the
// chosen status per site, and the operators of a site (transfer targets).
import { Router } from 'express';
import { siteForUser } from '../lib/access.js';
import { bodyOf } from '../lib/body.js';
import { fail, ok } from '../lib/envelope.js';
import { parseId } from '../lib/ids.js';

const MAX_HEARTBEAT_SITES = 200;
const MAX_HEARTBEATS = 500;

function idList(value) {
  if (!Array.isArray(value) || value.length > MAX_HEARTBEAT_SITES) return null;
  const ids = value.map((v) => parseId(typeof v === 'number' ? v : String(v)));
  return ids.includes(null) ? null : [...new Set(ids)];
}

export function operatorRoutes({ state, requireAuth }) {
  const r = Router();

  r.post('/operator/heartbeat', requireAuth, (req, res) => {
    const body = bodyOf(req);
    let ids;
    if (body.site_ids !== undefined) ids = idList(body.site_ids);
    else if (body.site_id !== undefined) ids = idList([body.site_id]);
    if (!ids) return fail(res, 400, 'site_ids must be a list of site ids', 'invalid_site_ids');
    // Sites the user does not work on are left out, not refused: a list
    // kept by the console may name a site deleted meanwhile.
    const counted = state.touchPresence(req.user.id, ids);
    const at = new Date().toISOString();
    state.heartbeats.push({ userId: req.user.id, siteIds: counted, via: 'rest', at });
    if (state.heartbeats.length > MAX_HEARTBEATS) state.heartbeats.splice(0, state.heartbeats.length - MAX_HEARTBEATS);
    return ok(res, { site_ids: counted, at });
  });

  r.post('/operator/set-status', requireAuth, (req, res) => {
    const { site_id: siteId, online } = bodyOf(req);
    if (typeof online !== 'boolean') return fail(res, 400, 'online must be true or false', 'invalid_status');
    const site = siteForUser(state, req, res, siteId, { permission: 'can_chat' });
    if (!site) return undefined;
    const record = state.presence(site.id, req.user.id);
    record.online = online;
    // Going online counts as a sign of life; the heartbeat keeps it.
    if (online) record.last_seen = Date.now();
    return ok(res, { site_id: site.id, online });
  });

  r.get('/operator/status', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.query.site_id, { permission: 'can_chat' });
    if (!site) return undefined;
    const mine = state.operators.find((o) => o.site_id === site.id && o.user_id === req.user.id);
    const onlineCount = state.siteTeam(site).filter((u) => state.isOnline(site.id, u.id)).length;
    return ok(res, { my_online: Boolean(mine?.online), online: onlineCount > 0, operators_online: onlineCount });
  });

  r.get('/operator/operators', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.query.site_id, { permission: 'can_chat' });
    if (!site) return undefined;
    const operators = state
      .siteTeam(site)
      .filter((u) => u.id !== req.user.id)
      .map((u) => ({
        id: u.id,
        name: u.name,
        email: u.email,
        avatar_url: u.avatar_url ?? null,
        role: state.roleOn(site, u.id),
        online: state.isOnline(site.id, u.id),
      }));
    return ok(res, { operators });
  });

  return r;
}
