// Request bodies: JSON with a size limit, multipart uploads parsed in memory,
// and the error replies for bodies that cannot be read.
import express from 'express';
import { CODES, fail } from './envelope.js';

export const JSON_LIMIT = '1mb';
// Settings that carry pictures as data URLs (up to 2 MiB each, Base64).
export const LARGE_JSON_LIMIT = '8mb';

// JSON bodies; paths matching one of `largePaths` may be larger.
export function jsonBody({ largePaths = [] } = {}) {
  const normal = express.json({ limit: JSON_LIMIT });
  const large = express.json({ limit: LARGE_JSON_LIMIT });
  return (req, res, next) => (largePaths.some((re) => re.test(req.path)) ? large : normal)(req, res, next);
}

// JSON bodies of this interface are objects; a list or a bare value is refused.
export function requireObjectBody() {
  return (req, res, next) => {
    if (req.body !== undefined && (req.body === null || typeof req.body !== 'object' || Array.isArray(req.body))) {
      fail(res, 400, 'Request body must be a JSON object', 'invalid_body');
      return;
    }
    next();
  };
}

// The parsed JSON body, or an empty object when none was sent.
export function bodyOf(req) {
  return req.body && typeof req.body === 'object' && !Array.isArray(req.body) ? req.body : {};
}

// Reads a multipart/form-data body (bounded by `limit`) into a FormData.
export function multipartBody(limit) {
  const raw = express.raw({ type: 'multipart/form-data', limit });
  return (req, res, next) => {
    if (!req.is('multipart/form-data')) {
      fail(res, 415, 'Expected a multipart/form-data body', 'unsupported_media_type');
      return;
    }
    raw(req, res, async (err) => {
      if (err) return next(err);
      try {
        const payload = Buffer.isBuffer(req.body) ? req.body : Buffer.alloc(0);
        const response = new Response(payload, { headers: { 'content-type': req.headers['content-type'] } });
        req.form = await response.formData();
      } catch {
        fail(res, 400, 'Malformed multipart body', 'invalid_body');
        return;
      }
      req.body = undefined;
      next();
    });
  };
}

// Last handler of the app: every error becomes an envelope, never a crash.
export function errorHandler(log = console) {
  // eslint-disable-next-line no-unused-vars
  return (err, req, res, next) => {
    if (res.headersSent) {
      res.end();
      return;
    }
    if (err?.type === 'entity.parse.failed') return fail(res, 400, 'Malformed JSON body', 'invalid_json');
    if (err?.type === 'entity.too.large') return fail(res, 413, 'Request body too large', CODES[413]);
    const status = Number.isInteger(err?.status) && err.status >= 400 && err.status < 600 ? err.status : 500;
    if (status >= 500) log.error(`[service] ${req.method} ${req.path}: ${err?.message ?? err}`);
    const message = status >= 500 ? 'Internal server error' : err?.message || 'Bad request';
    const code = err?.errorCode ?? CODES[status] ?? CODES[400];
    return fail(res, status, message, code);
  };
}
