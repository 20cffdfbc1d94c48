// Control calls for tests of the chat console and the administration screens:
// act as a visitor, put a chat into a state, set a site's routing, set an
// operator's presence, complete invitations and Telegram links, add ratings,
// and drive the visitor simulator. Mounted under /__control/ in test mode.
import { randomBytes } from 'node:crypto';
import { Router } from 'express';
import { bodyOf } from '../lib/body.js';
import { MAX_MESSAGE } from '../lib/chats.js';
import { parseRouting } from '../lib/chatbot-config.js';
import { fail, ok } from '../lib/envelope.js';
import { parseId } from '../lib/ids.js';
import { isText } from '../lib/validate.js';

const MODES = ['ai', 'pending_operator', 'operator', 'proactive_pending'];
const VISITOR_FIELDS = ['name', 'email', 'page', 'title', 'referrer', 'lang', 'city', 'country', 'country_code', 'browser', 'os', 'known'];
const MAX_STEPS = 100;
// Fields of a conversation that the visitor's widget or the service fills in, which a test
// may set to any text (hostile ones included) to see how the console shows them.
const CHAT_TEXT_FIELDS = [
  'visitor_name', 'visitor_email', 'visitor_phone', 'visitor_ip', 'visitor_geo_country', 'visitor_geo_city',
  'visitor_browser', 'visitor_os', 'visitor_device', 'visitor_page', 'visitor_lang', 'visitor_custom_name',
  'visitor_custom_email', 'visitor_custom_phone', 'visitor_custom_info', 'visitor_notes', 'last_message',
];
const MESSAGE_ROLES = ['visitor', 'user', 'assistant', 'bot', 'operator', 'note', 'system'];
const MESSAGE_TEXT_FIELDS = ['content', 'content_translated', 'image_url', 'operator_name', 'operator_avatar_url', 'url'];
const MAX_FIELD = 4096;

const idOf = (value) => parseId(typeof value === 'number' ? value : String(value ?? ''));

function namedUser(state, body) {
  if (body.user_id !== undefined) return state.userById(idOf(body.user_id));
  if (body.email !== undefined) return state.userByEmail(body.email);
  return null;
}

export function chatControlRoutes({ state, chats, realtime, simulator }) {
  const r = Router();

  function chatOf(req, res) {
    const chat = state.chats.get(idOf(req.params.id));
    if (!chat) fail(res, 404, 'No such conversation', 'not_found');
    return chat ?? null;
  }

  function siteOf(res, raw) {
    const site = state.sites.get(idOf(raw));
    if (!site) fail(res, 404, 'No such site', 'not_found');
    return site ?? null;
  }

  // A visitor comes online (and may open a chat right away with `content`).
  r.post('/visitors', (req, res) => {
    const body = bodyOf(req);
    const site = siteOf(res, body.site_id);
    if (!site) return undefined;
    const sessionId = body.session_id ?? `vs_test_${randomBytes(4).toString('hex')}`;
    if (!isText(sessionId, { min: 1, max: 200 })) return fail(res, 400, 'Invalid session_id', 'bad_request');
    const fields = Object.fromEntries(VISITOR_FIELDS.filter((k) => body[k] !== undefined).map((k) => [k, body[k]]));
    const visitor = chats.visitorOnline(site.id, { ...fields, session_id: sessionId });
    return ok(res, { visitor: chats.visitorView(visitor) });
  });

  r.delete('/visitors/:sessionId', (req, res) => {
    const visitor = chats.visitorOffline(req.params.sessionId);
    return visitor ? ok(res) : fail(res, 404, 'No such visitor', 'not_found');
  });

  r.post('/visitors/:sessionId/page', (req, res) => {
    const { page, title = '' } = bodyOf(req);
    if (!isText(page, { min: 1, max: 2048 }) || !isText(title, { max: 500 })) return fail(res, 400, 'page is required', 'bad_request');
    const visitor = chats.visitorPage(req.params.sessionId, page, title);
    return visitor ? ok(res, { visitor: chats.visitorView(visitor) }) : fail(res, 404, 'No such visitor', 'not_found');
  });

  r.post('/visitors/:sessionId/decline', (req, res) => {
    const visitor = chats.declineProactive(req.params.sessionId);
    return visitor ? ok(res) : fail(res, 404, 'No such visitor', 'not_found');
  });

  // A conversation of a visitor (online or not) in the given mode; a chat
  // waiting for an operator is announced as a chat request.
  r.post('/conversations', (req, res) => {
    const body = bodyOf(req);
    const site = siteOf(res, body.site_id);
    if (!site) return undefined;
    const mode = body.mode ?? 'pending_operator';
    if (!MODES.includes(mode)) return fail(res, 400, `mode must be one of ${MODES.join(', ')}`, 'bad_request');
    if (body.content !== undefined && !isText(body.content, { max: MAX_MESSAGE })) return fail(res, 400, 'Invalid content', 'bad_request');
    const sessionId = body.session_id ?? `vs_test_${randomBytes(4).toString('hex')}`;
    const known = state.visitors.get(sessionId);
    const visitor = known ?? { session_id: sessionId, name: body.visitor_name ?? '', email: body.visitor_email ?? '', lang: body.visitor_lang ?? '' };
    const chat = chats.openChat(site.id, visitor, { text: body.content ?? '', mode });
    if (mode === 'operator' || mode === 'proactive_pending') {
      const operator = body.operator_id !== undefined ? state.userById(idOf(body.operator_id)) : state.userById(site.owner_id);
      if (!operator) return fail(res, 404, 'No such operator', 'not_found');
      chat.operator_id = operator.id;
      if (mode === 'proactive_pending') chat.proactive_operator_id = operator.id;
    }
    return ok(res, { conversation: chats.view(chat) });
  });

  r.post('/conversations/:id/visitor-message', (req, res) => {
    const chat = chatOf(req, res);
    if (!chat) return undefined;
    const { content } = bodyOf(req);
    if (!isText(content, { min: 1, max: MAX_MESSAGE })) return fail(res, 400, 'content is required', 'bad_request');
    return ok(res, { message: structuredClone(chats.visitorMessage(chat, content)) });
  });

  // Sets visitor- and service-controlled text fields of a conversation as they stand,
  // without events.
  r.post('/conversations/:id/fields', (req, res) => {
    const chat = chatOf(req, res);
    if (!chat) return undefined;
    const body = bodyOf(req);
    const unknown = Object.keys(body).filter((k) => !CHAT_TEXT_FIELDS.includes(k));
    if (unknown.length > 0) return fail(res, 400, `Unknown fields: ${unknown.join(', ')}`, 'bad_request');
    if (!Object.values(body).every((v) => isText(v, { max: MAX_FIELD }))) return fail(res, 400, 'Fields must be texts', 'bad_request');
    Object.assign(chat, body);
    return ok(res, { conversation: chats.view(chat) });
  });

  // Stores a message of any role with the given texts, without events.
  r.post('/conversations/:id/messages', (req, res) => {
    const chat = chatOf(req, res);
    if (!chat) return undefined;
    const body = bodyOf(req);
    if (!MESSAGE_ROLES.includes(body.role)) return fail(res, 400, `role must be one of ${MESSAGE_ROLES.join(', ')}`, 'bad_request');
    if (body.msg_type !== undefined && !['text', 'image'].includes(body.msg_type)) return fail(res, 400, 'msg_type must be text or image', 'bad_request');
    const fields = Object.fromEntries(MESSAGE_TEXT_FIELDS.filter((k) => body[k] !== undefined).map((k) => [k, body[k]]));
    if (!Object.values(fields).every((v) => isText(v, { max: MAX_FIELD }))) return fail(res, 400, 'Fields must be texts', 'bad_request');
    const message = chats.addMessage(chat, { role: body.role, ...(body.msg_type ? { msg_type: body.msg_type } : {}), ...fields });
    return ok(res, { message: structuredClone(message) });
  });

  r.post('/conversations/:id/visitor-typing', (req, res) => {
    const chat = chatOf(req, res);
    if (!chat) return undefined;
    const { text = '' } = bodyOf(req);
    if (!isText(text, { max: MAX_MESSAGE })) return fail(res, 400, 'Invalid text', 'bad_request');
    chats.visitorTyping(chat, text);
    return ok(res);
  });

  r.post('/conversations/:id/request-operator', (req, res) => {
    const chat = chatOf(req, res);
    if (!chat) return undefined;
    return ok(res, { conversation: chats.view(chats.requestOperator(chat)) });
  });

  // Puts a chat into a state as it stands, without events.
  r.post('/conversations/:id/state', (req, res) => {
    const chat = chatOf(req, res);
    if (!chat) return undefined;
    const body = bodyOf(req);
    if (body.mode !== undefined && !MODES.includes(body.mode)) return fail(res, 400, `mode must be one of ${MODES.join(', ')}`, 'bad_request');
    if (body.status !== undefined && !['open', 'closed'].includes(body.status)) return fail(res, 400, 'status must be open or closed', 'bad_request');
    for (const key of ['operator_id', 'routed_to', 'proactive_operator_id']) {
      if (body[key] === undefined) continue;
      if (body[key] !== null && !state.userById(idOf(body[key]))) return fail(res, 404, `No user for ${key}`, 'not_found');
      chat[key] = body[key] === null ? null : idOf(body[key]);
    }
    if (body.mode !== undefined) chat.mode = body.mode;
    if (body.status !== undefined) {
      chat.status = body.status;
      chat.ended_at = body.status === 'closed' ? new Date().toISOString() : undefined;
    }
    return ok(res, { conversation: chats.view(chat) });
  });

  // Routing flags of a site (and whether visitors may ask for an operator).
  r.post('/sites/:id/routing', (req, res) => {
    const site = siteOf(res, req.params.id);
    if (!site) return undefined;
    const body = bodyOf(req);
    const routing = parseRouting(state.chatbotConfigs.get(site.id).operator_routing);
    if (body.mode !== undefined && !['all', 'priority'].includes(body.mode)) return fail(res, 400, 'mode must be all or priority', 'bad_request');
    if (body.include_owner !== undefined && typeof body.include_owner !== 'boolean') return fail(res, 400, 'include_owner must be a boolean', 'bad_request');
    if (body.operator_enabled !== undefined && typeof body.operator_enabled !== 'boolean') return fail(res, 400, 'operator_enabled must be a boolean', 'bad_request');
    if (body.list !== undefined && !(Array.isArray(body.list) && body.list.every((id) => idOf(id) !== null))) return fail(res, 400, 'list must hold user ids', 'bad_request');
    const next = { mode: body.mode ?? routing.mode, list: body.list?.map(idOf) ?? routing.list, include_owner: body.include_owner ?? routing.include_owner };
    const config = state.chatbotConfigs.get(site.id);
    config.operator_routing = JSON.stringify(next);
    if (body.operator_enabled !== undefined) config.operator_enabled = body.operator_enabled;
    return ok(res, { routing: next, operator_enabled: config.operator_enabled });
  });

  // An operator's presence on a site: `online` as chosen, `fresh` (default
  // true) whether a heartbeat has just arrived.
  r.post('/presence', (req, res) => {
    const body = bodyOf(req);
    const user = namedUser(state, body);
    const site = state.sites.get(idOf(body.site_id));
    if (!user || !site || !state.roleOn(site, user.id)) return fail(res, 404, 'No such operator on that site', 'not_found');
    if (typeof body.online !== 'boolean') return fail(res, 400, 'online must be a boolean', 'bad_request');
    const record = state.presence(site.id, user.id);
    record.online = body.online;
    record.last_seen = body.fresh === false ? 0 : Date.now();
    return ok(res, { online: state.isOnline(site.id, user.id) });
  });

  r.post('/telegram/link', (req, res) => {
    const body = bodyOf(req);
    const user = namedUser(state, body);
    if (!user) return fail(res, 404, 'No such user', 'not_found');
    if (!isText(body.username, { min: 1, max: 64 })) return fail(res, 400, 'username is required', 'bad_request');
    state.telegramLinks.set(user.id, { username: body.username });
    return ok(res);
  });

  // The invited member takes up the invitation (an account is made for a new
  // address, with the given password or a random one).
  r.post('/team/:id/accept', async (req, res) => {
    const member = state.team.find((m) => m.id === idOf(req.params.id));
    if (!member || member.status !== 'pending') return fail(res, 404, 'No pending invitation', 'not_found');
    const { password = randomBytes(9).toString('base64url') } = bodyOf(req);
    if (!isText(password, { min: 8, max: 1024 })) return fail(res, 400, 'password must have at least 8 characters', 'bad_request');
    const user = state.userByEmail(member.email) ?? (await state.addUser({ email: member.email, name: member.name || member.email.split('@')[0], password }));
    Object.assign(member, { user_id: user.id, status: 'active', invite_token: null });
    state.syncMemberAccess(member);
    return ok(res, { user: state.profile(user) });
  });

  // Passes on the chats whose operator has not answered in time; `force`
  // passes on every routed chat at once.
  r.post('/routing/escalate', (req, res) => ok(res, { conversation_ids: chats.escalate({ force: bodyOf(req).force === true }) }));

  r.post('/ratings', (req, res) => {
    const body = bodyOf(req);
    const chat = state.chats.get(idOf(body.conversation_id));
    if (!chat) return fail(res, 404, 'No such conversation', 'not_found');
    if (![1, 2, 3].includes(body.score)) return fail(res, 400, 'score must be 1, 2 or 3', 'bad_request');
    const operator = chat.operator_id ? state.userById(chat.operator_id) : null;
    const rating = {
      id: state.newId('rating'),
      site_id: chat.site_id,
      conversation_id: chat.id,
      session_id: chat.session_id,
      score: body.score,
      rated_entity_type: operator ? 'operator' : 'ai',
      rated_entity_id: operator?.id ?? null,
      operator_name: operator?.name ?? '',
      comment: isText(body.comment, { max: 2000 }) ? body.comment : '',
      visitor_name: chat.visitor_name ?? '',
      visitor_email: chat.visitor_email ?? '',
      created_at: new Date().toISOString(),
    };
    state.ratings.push(rating);
    chat.rating_score = rating.score;
    chat.rating_entity_type = rating.rated_entity_type;
    const line = `The visitor rated the chat ${rating.score} of 3`;
    chats.addMessage(chat, { role: 'system', content: line });
    realtime.pushToSite(chat.site_id, { type: 'system_message', conversation_id: chat.id, content: line });
    return ok(res, { rating });
  });

  r.get('/simulator', (req, res) => ok(res, { simulator: simulator.status() }));

  r.post('/simulator', (req, res) => {
    const body = bodyOf(req);
    if (body.running !== undefined && typeof body.running !== 'boolean') return fail(res, 400, 'running must be a boolean', 'bad_request');
    if (body.interval_ms !== undefined && !(Number.isInteger(body.interval_ms) && body.interval_ms >= 50)) return fail(res, 400, 'interval_ms must be an integer of at least 50', 'bad_request');
    if (body.seed !== undefined && !Number.isSafeInteger(body.seed)) return fail(res, 400, 'seed must be an integer', 'bad_request');
    simulator.configure({ seed: body.seed, intervalMs: body.interval_ms });
    if (body.running === true) simulator.start();
    if (body.running === false) simulator.stop();
    return ok(res, { simulator: simulator.status() });
  });

  r.post('/simulator/step', (req, res) => {
    const { count = 1 } = bodyOf(req);
    if (!Number.isInteger(count) || count < 1 || count > MAX_STEPS) return fail(res, 400, `count must be 1 to ${MAX_STEPS}`, 'bad_request');
    const steps = Array.from({ length: count }, () => simulator.step());
    return ok(res, { steps });
  });

  return r;
}
