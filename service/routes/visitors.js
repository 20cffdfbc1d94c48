// Visitors: who is online on the account's sites, proactive messages, the
// visitor panel of a chat (operator data, translation, blocking) and the
// blocked visitors of a site.
import { Router } from 'express';
import { chatForUser, siteForUser } from '../lib/access.js';
import { bodyOf } from '../lib/body.js';
import { MAX_MESSAGE } from '../lib/chats.js';
import { fail, ok } from '../lib/envelope.js';
import { isText } from '../lib/validate.js';

export const VISITOR_LANGUAGES = ['en', 'ru', 'uk', 'de', 'fr', 'es', 'pl', 'pt', 'it', 'nl', 'ja', 'zh', 'ko', 'tr'];
const VISITOR_FIELDS = { visitor_custom_name: 200, visitor_custom_email: 254, visitor_custom_phone: 50, visitor_custom_info: 2000, visitor_notes: 5000 };
const BLOCK_TYPES = ['ai', 'operator', 'both'];

export function visitorRoutes({ state, chats, requireAuth }) {
  const r = Router();

  const byArrival = (a, b) => a.connected_at - b.connected_at;

  r.get('/operator/online-visitors', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.query.site_id, { permission: 'can_chat' });
    if (!site) return undefined;
    const visitors = [...state.visitors.values()].filter((v) => v.site_id === site.id).sort(byArrival);
    return ok(res, { visitors: visitors.map(chats.visitorView) });
  });

  r.get('/operator/all-online-visitors', requireAuth, (req, res) => {
    const siteIds = new Set(state.sitesOf(req.user.id).map((s) => s.id));
    const visitors = [...state.visitors.values()].filter((v) => siteIds.has(v.site_id)).sort(byArrival);
    return ok(res, { visitors: visitors.map(chats.visitorView) });
  });

  r.post('/operator/proactive-message', requireAuth, (req, res) => {
    const { site_id: siteId, session_id: sessionId, content } = bodyOf(req);
    if (!isText(sessionId, { min: 1, max: 200 })) return fail(res, 400, 'session_id is required', 'missing_fields');
    if (!isText(content, { max: MAX_MESSAGE }) || !content.trim()) return fail(res, 400, 'Message is empty', 'empty_message');
    const site = siteForUser(state, req, res, siteId, { permission: 'can_chat' });
    if (!site) return undefined;
    const visitor = state.visitors.get(sessionId);
    if (!visitor || visitor.site_id !== site.id) return fail(res, 404, 'The visitor is not online', 'visitor_not_found');
    const chat = chats.proactive(req.user, site, visitor, content.trim());
    return ok(res, { conversation_id: chat.id, conversation: chats.view(chat) });
  });

  r.put('/operator/conversation/:id/visitor', requireAuth, (req, res) => {
    const body = bodyOf(req);
    const changes = {};
    for (const [key, max] of Object.entries(VISITOR_FIELDS)) {
      if (body[key] === undefined || body[key] === null) continue;
      if (!isText(body[key], { max })) return fail(res, 400, `Invalid ${key}`, 'invalid_body');
      changes[key] = body[key].trim();
    }
    const chat = chatForUser(state, req, res, req.params.id);
    if (!chat) return undefined;
    Object.assign(chat, changes);
    return ok(res, { conversation: chats.view(chat) });
  });

  r.post('/operator/conversation/:id/block', requireAuth, (req, res) => {
    const { blocked, block_type: type = 'both' } = bodyOf(req);
    if (typeof blocked !== 'boolean') return fail(res, 400, 'blocked must be true or false', 'invalid_body');
    if (!BLOCK_TYPES.includes(type)) return fail(res, 400, 'block_type must be "ai", "operator" or "both"', 'invalid_block_type');
    const chat = chatForUser(state, req, res, req.params.id);
    if (!chat) return undefined;
    return ok(res, { conversation: chats.view(chats.block(chat, type, blocked)) });
  });

  r.post('/operator/translation/toggle', requireAuth, (req, res) => {
    const { conversation_id: id, enabled } = bodyOf(req);
    if (typeof enabled !== 'boolean') return fail(res, 400, 'enabled must be true or false', 'invalid_body');
    const chat = chatForUser(state, req, res, id ?? '');
    if (!chat) return undefined;
    chat.translation_enabled = enabled;
    return ok(res, { translation_enabled: enabled });
  });

  r.post('/operator/translation/set-lang', requireAuth, (req, res) => {
    const { conversation_id: id, lang } = bodyOf(req);
    if (lang !== '' && !VISITOR_LANGUAGES.includes(lang)) return fail(res, 400, 'Unsupported language', 'invalid_lang');
    const chat = chatForUser(state, req, res, id ?? '');
    if (!chat) return undefined;
    chat.visitor_lang_override = lang;
    return ok(res, { visitor_lang_override: lang });
  });

  // One entry per blocked visitor (their latest chat) of the site.
  r.get('/operator/blocked', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.query.site_id, { permission: 'can_chat' });
    if (!site) return undefined;
    const latest = new Map();
    for (const chat of state.chats.values()) {
      if (chat.site_id !== site.id || !(chat.visitor_blocked_ai || chat.visitor_blocked_operator)) continue;
      const seen = latest.get(chat.session_id);
      if (!seen || seen.started_at < chat.started_at) latest.set(chat.session_id, chat);
    }
    return ok(res, { visitors: [...latest.values()].map(chats.view) });
  });

  return r;
}
