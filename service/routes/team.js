// The account's team (people who work on the owner's sites, with their
// permissions), the team of one site for the routing of chats, and the
// operator's own Telegram notifications.
import { randomBytes } from 'node:crypto';
import { Router } from 'express';
import { DEFAULT_PERMISSIONS, PERMISSION_KEYS, siteForUser } from '../lib/access.js';
import { bodyOf } from '../lib/body.js';
import { fail, ok } from '../lib/envelope.js';
import { parseId } from '../lib/ids.js';
import { MAX_PASSWORD, isEmail, isText, optionalText } from '../lib/validate.js';

export const MIN_MEMBER_PASSWORD = 8;
const STATUSES = ['active', 'disabled', 'pending'];
const NOTIFY_BOT = 'nemla_notify_bot';

// Permission flags from a body: the known flags that are booleans; chat is
// always allowed. Null when a flag has another type.
function permissionsFrom(value, base = DEFAULT_PERMISSIONS) {
  if (value === undefined || value === null) return { ...base, can_chat: true };
  if (typeof value !== 'object' || Array.isArray(value)) return null;
  const out = { ...base };
  for (const key of PERMISSION_KEYS) {
    if (value[key] === undefined) continue;
    if (typeof value[key] !== 'boolean') return null;
    out[key] = value[key];
  }
  out.can_chat = true;
  return out;
}

export function teamRoutes({ state, requireAuth }) {
  const r = Router();

  function memberView(member) {
    const user = member.user_id ? state.userById(member.user_id) : null;
    return {
      id: member.id,
      user_id: member.user_id ?? null,
      name: user?.name ?? member.name ?? '',
      email: user?.email ?? member.email,
      avatar_url: user?.avatar_url ?? null,
      status: member.status,
      permissions: { ...member.permissions },
      site_ids: [...member.site_ids],
      created_at: member.created_at,
    };
  }


  function memberOf(req, res) {
    const id = parseId(req.params.memberId);
    const member = id === null ? null : state.team.find((m) => m.id === id && m.owner_id === req.user.id);
    if (!member) fail(res, 404, 'Team member not found', 'not_found');
    return member ?? null;
  }

  r.get('/sites/:siteId/team', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, { permission: 'can_manage_settings' });
    if (!site) return undefined;
    const operators = state
      .siteTeam(site)
      .filter((u) => u.id !== site.owner_id)
      .map((u) => ({ user_id: u.id, name: u.name, email: u.email, avatar_url: u.avatar_url ?? null, is_owner: false, is_online: state.isOnline(site.id, u.id) }));
    return ok(res, { operators });
  });

  r.get('/team', requireAuth, (req, res) => ok(res, { operators: state.teamOf(req.user.id).map(memberView) }));

  r.post('/team', requireAuth, async (req, res) => {
    const body = bodyOf(req);
    const name = optionalText(body.name, 100);
    if (name === null) return fail(res, 400, 'Invalid name', 'invalid_body');
    if (!isEmail(body.email)) return fail(res, 400, 'A valid email is required', 'invalid_email');
    const email = body.email.trim();
    const siteIds = Array.isArray(body.site_ids) ? body.site_ids.map((v) => parseId(typeof v === 'number' ? v : String(v))) : body.site_ids === undefined ? [] : null;
    if (!siteIds || siteIds.some((id) => id === null || state.sites.get(id)?.owner_id !== req.user.id)) {
      return fail(res, 404, 'Site not found or access denied', 'site_not_found');
    }
    const permissions = permissionsFrom(body.permissions);
    if (!permissions) return fail(res, 400, 'Permissions must be true or false', 'invalid_permissions');
    const sendInvite = body.send_invite !== false;
    const existing = state.userByEmail(email);
    if (existing?.id === req.user.id) return fail(res, 400, 'You cannot invite yourself', 'invalid_email');
    const taken = state.teamOf(req.user.id).some((m) => (m.user_id && m.user_id === existing?.id) || m.email?.toLowerCase() === email.toLowerCase());
    if (taken) return fail(res, 409, 'Operator with this email already exists', 'operator_exists');
    if (!sendInvite && !existing && !isText(body.password, { min: MIN_MEMBER_PASSWORD, max: MAX_PASSWORD })) {
      return fail(res, 400, `Password must be at least ${MIN_MEMBER_PASSWORD} characters`, 'password_too_short');
    }
    let user = existing;
    // Without an invitation the member's account is made at once (an existing
    // account joins as it is, its password untouched).
    if (!user && !sendInvite) user = await state.addUser({ email, name: name || email.split('@')[0], password: body.password });
    const member = {
      id: state.newId('team'),
      owner_id: req.user.id,
      user_id: sendInvite ? null : user.id,
      name: name ?? '',
      email,
      status: sendInvite ? 'pending' : 'active',
      site_ids: [...new Set(siteIds)],
      permissions,
      invite_token: sendInvite ? randomBytes(16).toString('hex') : null,
      created_at: new Date().toISOString(),
    };
    state.team.push(member);
    state.syncMemberAccess(member);
    return ok(res, { operator: memberView(member), message: sendInvite ? 'Invitation sent' : 'Operator created' });
  });

  r.put('/team/:memberId', requireAuth, (req, res) => {
    const member = memberOf(req, res);
    if (!member) return undefined;
    const body = bodyOf(req);
    const name = optionalText(body.name, 100);
    if (name === null) return fail(res, 400, 'Invalid name', 'invalid_body');
    const status = body.status ?? member.status;
    if (!STATUSES.includes(status)) return fail(res, 400, 'status must be active or disabled', 'invalid_status');
    if (status === 'pending' && member.status !== 'pending') return fail(res, 400, 'A member who joined cannot be pending again', 'invalid_status');
    if (member.status === 'pending' && status !== 'pending') return fail(res, 409, 'The invitation has not been accepted yet', 'invite_pending');
    const permissions = permissionsFrom(body.permissions, member.permissions);
    if (!permissions) return fail(res, 400, 'Permissions must be true or false', 'invalid_permissions');
    if (name !== undefined) {
      member.name = name;
      if (member.user_id && name) state.userById(member.user_id).name = name;
    }
    member.status = status;
    member.permissions = permissions;
    state.syncMemberAccess(member);
    return ok(res, { operator: memberView(member) });
  });

  r.delete('/team/:memberId', requireAuth, (req, res) => {
    const member = memberOf(req, res);
    if (!member) return undefined;
    state.team = state.team.filter((m) => m !== member);
    member.status = 'removed';
    state.syncMemberAccess(member);
    return ok(res, { message: 'Operator removed' });
  });

  r.post('/team/:memberId/resend-invite', requireAuth, (req, res) => {
    const member = memberOf(req, res);
    if (!member) return undefined;
    if (member.status !== 'pending') return fail(res, 409, 'This operator has already joined', 'not_pending');
    member.invite_token = randomBytes(16).toString('hex');
    return ok(res, { message: 'Invitation resent' });
  });

  // --- The operator's Telegram notifications (per user; asked with a site).

  r.get('/telegram/status', requireAuth, (req, res) => {
    if (!siteForUser(state, req, res, req.query.site_id)) return undefined;
    const link = state.telegramLinks.get(req.user.id);
    return ok(res, { connected: Boolean(link), username: link?.username ?? '' });
  });

  r.post('/telegram/connect', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, bodyOf(req).site_id);
    if (!site) return undefined;
    const token = randomBytes(12).toString('hex');
    state.telegramConnects.set(token, { userId: req.user.id, siteId: site.id, at: Date.now() });
    return ok(res, { deep_link: `https://t.me/${NOTIFY_BOT}?start=${token}` });
  });

  r.post('/telegram/disconnect', requireAuth, (req, res) => {
    if (!siteForUser(state, req, res, bodyOf(req).site_id)) return undefined;
    state.telegramLinks.delete(req.user.id);
    return ok(res, { connected: false });
  });

  return r;
}
