// The chat console's conversations: the open chats of a site, a chat's
// messages, the operator's messages, notes and pictures, and accepting,
// transferring and closing chats.
import { randomBytes } from 'node:crypto';
import { Router } from 'express';
import { chatForUser, siteForUser } from '../lib/access.js';
import { bodyOf, multipartBody } from '../lib/body.js';
import { MAX_MESSAGE } from '../lib/chats.js';
import { fail, ok } from '../lib/envelope.js';
import { parseId } from '../lib/ids.js';

export const MAX_IMAGE_BYTES = 5 * 1024 * 1024;
const IMAGE_TYPES = { 'image/jpeg': 'jpg', 'image/png': 'png', 'image/gif': 'gif', 'image/webp': 'webp' };
export const CHAT_UPLOAD_PREFIX = '/uploads/chat/';
const UPLOAD_NAME = /^[0-9]+-[0-9a-f]{16}\.(jpg|png|gif|webp)$/;

// Which open chats of a site a user sees: the owner all of them; a member
// the chats waiting for anyone or for them, their own chats and the AI's.
function visibleTo(chats, site, user) {
  return (chat) => chat.site_id === site.id && chat.status !== 'closed' && (site.owner_id === user.id || chats.mayHandle(user, chat));
}

function imageUrlOf(value) {
  if (typeof value !== 'string' || value.length > 2048) return null;
  return /^https?:\/\/\S+$/i.test(value) || value.startsWith(CHAT_UPLOAD_PREFIX) ? value : null;
}

export function conversationRoutes({ state, chats, requireAuth }) {
  const api = Router();

  api.get('/operator/active-chats', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.query.site_id, { permission: 'can_chat' });
    if (!site) return undefined;
    const list = [...state.chats.values()].filter(visibleTo(chats, site, req.user));
    list.sort((a, b) => (b.last_message_at ?? '').localeCompare(a.last_message_at ?? ''));
    return ok(res, {
      chats: list.map(chats.view),
      is_owner: site.owner_id === req.user.id,
      include_owner: state.routingOf(site.id).include_owner,
    });
  });

  api.get('/conversations/:id/messages', requireAuth, (req, res) => {
    const chat = chatForUser(state, req, res, req.params.id, { permission: ['can_chat', 'can_view_conversations'] });
    if (!chat) return undefined;
    return ok(res, {
      conversation: chats.view(chat),
      messages: structuredClone(state.messages.get(chat.id) ?? []),
      ratings: structuredClone(state.ratings.filter((r) => r.conversation_id === chat.id)),
    });
  });

  // The conversation of a JSON body's `conversation_id`.
  function bodyChat(req, res) {
    const { conversation_id: raw } = bodyOf(req);
    if (raw === undefined || raw === null) {
      fail(res, 400, 'conversation_id is required', 'missing_fields');
      return null;
    }
    return chatForUser(state, req, res, raw);
  }

  api.post('/operator/message', requireAuth, (req, res) => {
    const { content = '', image_url: rawImage } = bodyOf(req);
    if (typeof content !== 'string' || content.length > MAX_MESSAGE) return fail(res, 400, 'content must be a text', 'invalid_content');
    const imageUrl = rawImage === undefined || rawImage === null || rawImage === '' ? null : imageUrlOf(rawImage);
    if (rawImage && !imageUrl) return fail(res, 400, 'Invalid image_url', 'invalid_image_url');
    if (!content.trim() && !imageUrl) return fail(res, 400, 'Message is empty', 'empty_message');
    const chat = bodyChat(req, res);
    if (!chat) return undefined;
    const message = chats.operatorMessage(req.user, chat, { content: imageUrl ? content : content.trim(), imageUrl });
    return ok(res, { data: structuredClone(message), message_id: message.id });
  });

  api.post('/operator/note', requireAuth, (req, res) => {
    const { content } = bodyOf(req);
    if (typeof content !== 'string' || !content.trim() || content.length > MAX_MESSAGE) return fail(res, 400, 'Note is empty', 'empty_message');
    const chat = bodyChat(req, res);
    if (!chat) return undefined;
    return ok(res, { data: structuredClone(chats.note(req.user, chat, content.trim())) });
  });

  api.post('/operator/upload-image', requireAuth, multipartBody(MAX_IMAGE_BYTES + 64 * 1024), async (req, res) => {
    const site = siteForUser(state, req, res, req.form.get('site_id'), { permission: 'can_chat' });
    if (!site) return undefined;
    const file = req.form.get('image');
    if (!file || typeof file === 'string') return fail(res, 400, 'No file in the image field', 'missing_file');
    const type = (file.type || '').split(';')[0].trim().toLowerCase();
    if (!IMAGE_TYPES[type]) return fail(res, 400, 'Only JPEG, PNG, GIF or WebP images', 'invalid_format');
    if (file.size > MAX_IMAGE_BYTES) return fail(res, 413, 'Max 5 MB', 'file_too_large');
    const name = `${site.id}-${randomBytes(8).toString('hex')}.${IMAGE_TYPES[type]}`;
    state.uploads.set(name, { type, data: Buffer.from(await file.arrayBuffer()) });
    return ok(res, { url: `${req.protocol}://${req.get('host')}${CHAT_UPLOAD_PREFIX}${name}`, path: CHAT_UPLOAD_PREFIX + name });
  });

  api.post('/operator/accept/:id', requireAuth, (req, res) => {
    const chat = chatForUser(state, req, res, req.params.id);
    if (!chat) return undefined;
    return ok(res, { conversation: chats.view(chats.accept(req.user, chat)) });
  });

  api.post('/operator/close/:id', requireAuth, (req, res) => {
    const chat = chatForUser(state, req, res, req.params.id);
    if (!chat) return undefined;
    return ok(res, { conversation: chats.view(chats.close(req.user, chat)) });
  });

  api.post('/operator/transfer/:id', requireAuth, (req, res) => {
    const { operator_id: raw } = bodyOf(req);
    const targetId = parseId(typeof raw === 'number' ? raw : String(raw ?? ''));
    if (targetId === null) return fail(res, 400, 'operator_id is required', 'missing_fields');
    const chat = chatForUser(state, req, res, req.params.id);
    if (!chat) return undefined;
    return ok(res, { conversation: chats.view(chats.transfer(req.user, chat, state.userById(targetId))) });
  });

  // Pictures are served without a token (an <img> sends none); their names
  // are random, so only those who were given the address find them.
  const files = Router();
  files.get(`${CHAT_UPLOAD_PREFIX}:name`, (req, res) => {
    const stored = UPLOAD_NAME.test(req.params.name) ? state.uploads.get(req.params.name) : null;
    if (!stored) return fail(res, 404, 'Not found', 'not_found');
    res.set('X-Content-Type-Options', 'nosniff');
    return res.type(stored.type).send(stored.data);
  });

  return { api, files };
}
