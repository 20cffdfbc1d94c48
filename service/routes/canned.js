// Canned replies of a site: the shared ones and the user's personal ones.
import { Router } from 'express';
import { siteForUser } from '../lib/access.js';
import { bodyOf } from '../lib/body.js';
import { fail, ok } from '../lib/envelope.js';
import { parseId } from '../lib/ids.js';
import { isText } from '../lib/validate.js';

const LIMITS = { title: 200, shortcut: 50, category: 100, content: 5000 };

// The reply's fields from a body, or { error }.
function replyFields(body) {
  const fields = {};
  for (const [key, max] of Object.entries(LIMITS)) {
    const value = body[key] ?? '';
    if (!isText(value, { max })) return { error: `Invalid ${key}` };
    fields[key] = value;
  }
  if (!fields.title.trim()) return { error: 'Title is required' };
  if (!fields.content.trim()) return { error: 'Content is required' };
  fields.shortcut = fields.shortcut.trim().replace(/^\/+/, '');
  if (body.is_shared !== undefined && typeof body.is_shared !== 'boolean') return { error: 'is_shared must be true or false' };
  fields.is_shared = body.is_shared !== false;
  return { fields };
}

export function cannedRoutes({ state, requireAuth }) {
  const r = Router();

  const visible = (reply, userId) => reply.is_shared !== false || reply.owner_id === userId;

  r.get('/sites/:siteId/canned-responses', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, { permission: 'can_chat' });
    if (!site) return undefined;
    const items = [...state.cannedResponses.values()].filter((c) => c.site_id === site.id && visible(c, req.user.id));
    return ok(res, { items: structuredClone(items) });
  });

  r.post('/sites/:siteId/canned-responses', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, { permission: 'can_chat' });
    if (!site) return undefined;
    const { fields, error } = replyFields(bodyOf(req));
    if (error) return fail(res, 400, error, 'invalid_body');
    const reply = { id: state.newId('canned'), site_id: site.id, owner_id: req.user.id, ...fields };
    state.cannedResponses.set(reply.id, reply);
    return ok(res, { item: structuredClone(reply) });
  });

  // A reply the user may change: their own, or any reply of a site they own.
  function ownReply(req, res) {
    const id = parseId(req.params.id);
    const reply = id === null ? null : state.cannedResponses.get(id);
    const site = reply ? state.sites.get(reply.site_id) : null;
    if (!reply || !state.roleOn(site, req.user.id) || !visible(reply, req.user.id)) {
      fail(res, 404, 'Canned response not found', 'not_found');
      return null;
    }
    if (reply.owner_id !== req.user.id && site.owner_id !== req.user.id) {
      fail(res, 403, 'Only its author or the site owner may change this reply', 'forbidden');
      return null;
    }
    return reply;
  }

  r.put('/canned-responses/:id', requireAuth, (req, res) => {
    const reply = ownReply(req, res);
    if (!reply) return undefined;
    const { fields, error } = replyFields(bodyOf(req));
    if (error) return fail(res, 400, error, 'invalid_body');
    Object.assign(reply, fields);
    return ok(res, { item: structuredClone(reply) });
  });

  r.delete('/canned-responses/:id', requireAuth, (req, res) => {
    const reply = ownReply(req, res);
    if (!reply) return undefined;
    state.cannedResponses.delete(reply.id);
    return ok(res, { deleted: 1 });
  });

  return r;
}
