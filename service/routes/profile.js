// The signed-in user's profile: read, update, picture upload (kept in memory
// and served back) and password change.
import { randomBytes } from 'node:crypto';
import { Router } from 'express';
import { bodyOf, multipartBody } from '../lib/body.js';
import { fail, ok } from '../lib/envelope.js';
import { MAX_PASSWORD, isText, optionalText } from '../lib/validate.js';

export const MAX_AVATAR_BYTES = 2 * 1024 * 1024;
export const MIN_NEW_PASSWORD = 6;
const AVATAR_TYPES = { 'image/jpeg': 'jpg', 'image/png': 'png', 'image/webp': 'webp', 'image/gif': 'gif' };
const AVATAR_PREFIX = '/uploads/avatars/';
const AVATAR_NAME = /^[0-9]+-[0-9a-f]{16}\.(jpg|png|webp|gif)$/;

function avatarName(user, type) {
  return `${user.id}-${randomBytes(8).toString('hex')}.${AVATAR_TYPES[type]}`;
}

export function profileRoutes({ state, requireAuth }) {
  const api = Router();

  api.get('/auth/me', requireAuth, (req, res) => ok(res, { user: state.profile(req.user) }));

  api.put('/auth/me', requireAuth, (req, res) => {
    const body = bodyOf(req);
    const changes = { name: optionalText(body.name, 100), company: optionalText(body.company, 200), language: optionalText(body.language, 16) };
    for (const [key, value] of Object.entries(changes)) {
      if (value === null) return fail(res, 400, `Invalid ${key}`, 'invalid_body');
    }
    for (const [key, value] of Object.entries(changes)) if (value !== undefined) req.user[key] = value;
    return ok(res, { user: state.profile(req.user) });
  });

  api.post('/auth/upload-avatar', requireAuth, multipartBody(MAX_AVATAR_BYTES + 64 * 1024), (req, res) => {
    const file = req.form.get('avatar');
    if (!file || typeof file === 'string') return fail(res, 400, 'No file in the avatar field', 'missing_file');
    const type = (file.type || '').split(';')[0].trim().toLowerCase();
    if (!AVATAR_TYPES[type]) return fail(res, 400, 'Only JPEG, PNG, WebP or GIF images', 'invalid_format');
    if (file.size > MAX_AVATAR_BYTES) return fail(res, 413, 'Max 2 MB', 'file_too_large');
    return file.arrayBuffer().then((data) => {
      const previous = req.user.avatar_url?.startsWith(AVATAR_PREFIX) ? req.user.avatar_url.slice(AVATAR_PREFIX.length) : null;
      if (previous) state.avatars.delete(previous);
      const name = avatarName(req.user, type);
      state.avatars.set(name, { type, data: Buffer.from(data) });
      req.user.avatar_url = AVATAR_PREFIX + name;
      return ok(res, { user: state.profile(req.user), avatar_url: req.user.avatar_url });
    });
  });

  api.post('/auth/change-password', requireAuth, async (req, res) => {
    const { current_password: current, new_password: next } = bodyOf(req);
    if (!isText(next, { min: MIN_NEW_PASSWORD, max: MAX_PASSWORD })) {
      return fail(res, 400, `New password must be at least ${MIN_NEW_PASSWORD} characters`, 'password_too_short');
    }
    if (!isText(current, { max: MAX_PASSWORD }) || !(await state.checkPassword(req.user, current))) {
      return fail(res, 400, 'Current password is incorrect', 'wrong_password');
    }
    await state.setPassword(req.user, next);
    return ok(res, { message: 'Password changed' });
  });

  // Pictures are served without a token (an <img> sends none); their names are
  // random, so only those who were given the address find them.
  const files = Router();
  files.get(`${AVATAR_PREFIX}:name`, (req, res) => {
    const stored = AVATAR_NAME.test(req.params.name) ? state.avatars.get(req.params.name) : null;
    if (!stored) return fail(res, 404, 'Not found', 'not_found');
    res.set('X-Content-Type-Options', 'nosniff');
    res.set('Cache-Control', 'no-cache');
    return res.type(stored.type).send(stored.data);
  });

  return { api, files };
}
