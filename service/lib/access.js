// Who may do what on a site: the owner may do everything; a team member has
// the permissions the owner gave in the team (chat is always allowed).
import { fail } from './envelope.js';
import { parseId } from './ids.js';

export const PERMISSION_KEYS = [
  'can_chat',
  'can_view_conversations',
  'can_view_leads',
  'can_manage_knowledge',
  'can_manage_settings',
  'can_view_stats',
];

export const DEFAULT_PERMISSIONS = Object.freeze({
  can_chat: true,
  can_view_conversations: true,
  can_view_leads: true,
  can_manage_knowledge: false,
  can_manage_settings: false,
  can_view_stats: false,
});

const PERMISSION_TEXT = {
  can_chat: 'chat with visitors',
  can_view_conversations: 'view conversations',
  can_view_leads: 'view contacts',
  can_manage_knowledge: 'manage the knowledge base',
  can_manage_settings: 'manage settings',
  can_view_stats: 'view statistics',
};

// The site named by `raw` when the user may act on it as asked; otherwise the
// refusal is sent and null returned. Sites of other accounts are not found.
export function siteForUser(state, req, res, raw, { permission, ownerOnly = false, name = 'site' } = {}) {
  if (raw === undefined || raw === null || raw === '') {
    fail(res, 400, `${name}_id is required`, 'missing_site_id');
    return null;
  }
  const id = parseId(raw);
  const site = id === null ? null : state.sites.get(id);
  const role = state.roleOn(site, req.user.id);
  if (!site || !role) {
    fail(res, 404, 'Site not found or access denied', 'site_not_found');
    return null;
  }
  if (ownerOnly && role !== 'owner') {
    fail(res, 403, 'Only the owner of the site may do this', 'forbidden');
    return null;
  }
  if (permission && !state.can(site, req.user.id, permission)) {
    fail(res, 403, `You have no permission to ${PERMISSION_TEXT[permission] ?? permission}`, 'forbidden');
    return null;
  }
  return site;
}

// The conversation named by `raw` when the user may see its site.
export function chatForUser(state, req, res, raw, { permission = 'can_chat' } = {}) {
  const id = parseId(raw);
  const chat = id === null ? null : state.chats.get(id);
  const site = chat ? state.sites.get(chat.site_id) : null;
  if (!chat || !state.roleOn(site, req.user.id)) {
    fail(res, 404, 'Conversation not found', 'conversation_not_found');
    return null;
  }
  const permissions = Array.isArray(permission) ? permission : [permission];
  if (!permissions.some((p) => state.can(site, req.user.id, p))) {
    fail(res, 403, 'You have no permission for this conversation', 'forbidden');
    return null;
  }
  return chat;
}
