// Control interface for tests, mounted only in test mode: push socket events,
// drop sockets, script refusals, read the request log, complete a browser
// sign-in, make sign-in links, add notices, reset the state; the calls that
// act on chats, visitors and the simulator are in control-chat.js.
import { Router } from 'express';
import { completeBrowserSignIn, isPollToken } from './browser-signin.js';
import { chatControlRoutes } from './control-chat.js';
import { bodyOf } from '../lib/body.js';
import { fail, ok } from '../lib/envelope.js';
import { parseId } from '../lib/ids.js';
import { signInLink } from '../lib/signin-link.js';
import { isText } from '../lib/validate.js';

const DEMO_EMAIL = 'demo@nemla.local';
const MAX_BURST = 5000;

const isEvent = (event) =>
  !!event && typeof event === 'object' && !Array.isArray(event) && isText(event.type, { min: 1, max: 64 });

// The user a control call names by `user_id` or `email`; undefined for none,
// null for one that does not exist.
function namedUser(state, body) {
  if (body.user_id !== undefined) return state.userById(parseId(body.user_id)) ?? null;
  if (body.email !== undefined) return state.userByEmail(body.email) ?? null;
  return undefined;
}

function socketFilter(state, body, res) {
  const user = namedUser(state, body);
  if (user === null) {
    fail(res, 404, 'No such user', 'not_found');
    return null;
  }
  const filter = {};
  if (user) filter.userId = user.id;
  if (body.site_id !== undefined) {
    const siteId = parseId(body.site_id);
    if (siteId === null) {
      fail(res, 400, 'Invalid site_id', 'bad_request');
      return null;
    }
    filter.siteId = siteId;
  }
  return filter;
}

function refusalFrom(body) {
  const path = typeof body.path === 'string' ? body.path.split('?')[0] : '';
  if (!path.startsWith('/')) return { error: 'path must be an absolute path' };
  const status = body.status === undefined ? 500 : Number(body.status);
  if (!Number.isInteger(status) || status < 100 || status > 599) return { error: 'status must be an HTTP status' };
  const count = body.count === undefined ? 1 : Number(body.count);
  if (!Number.isInteger(count) || count < 1) return { error: 'count must be a positive integer' };
  const holdMs = body.hold_ms === undefined ? 0 : Number(body.hold_ms);
  if (!Number.isInteger(holdMs) || holdMs < 0 || holdMs > 60000) return { error: 'hold_ms must be 0 to 60000' };
  return {
    script: {
      path,
      method: typeof body.method === 'string' ? body.method.toUpperCase() : null,
      remaining: count,
      status,
      error: isText(body.error, { min: 1 }) ? body.error : 'Refused by test control',
      errorCode: isText(body.error_code, { min: 1 }) ? body.error_code : 'test_refusal',
      body: body.body,
      raw: body.raw,
      contentType: body.content_type,
      drop: body.drop === true,
      dropReply: body.drop_reply === true,
      holdMs,
    },
  };
}

export function controlRoutes(ctx) {
  const { state, realtime, requestLog, refusals, holds, accounts, simulator } = ctx;
  const r = Router();

  r.get('/accounts', (req, res) => ok(res, { accounts }));

  // One event (`event`) or a burst of them (`events`, in order) to the matching sockets.
  r.post('/events', (req, res) => {
    const body = bodyOf(req);
    const events = body.events !== undefined ? body.events : [body.event];
    if (!Array.isArray(events) || events.length === 0 || events.length > MAX_BURST || !events.every(isEvent)) {
      return fail(res, 400, 'event must be an object with a type', 'bad_request');
    }
    const filter = socketFilter(state, body, res);
    if (!filter) return undefined;
    let delivered = 0;
    // `stamp`: each event carries the time it left (`sent_at`, ms), for latency figures.
    for (const event of events) delivered = realtime.push(body.stamp === true ? { ...event, sent_at: Date.now() } : event, filter);
    return ok(res, { delivered, count: events.length });
  });

  r.get('/sockets', (req, res) => ok(res, { sockets: realtime.list() }));

  // What a restart of the service does to the operators: every session token is
  // forgotten (api keys stay) and every socket is dropped.
  r.post('/sessions/revoke', (req, res) => {
    const revoked = state.sessions.size;
    state.sessions.clear();
    return ok(res, { revoked, dropped: realtime.drop() });
  });

  r.post('/sockets/drop', (req, res) => {
    const filter = socketFilter(state, bodyOf(req), res);
    if (!filter) return undefined;
    return ok(res, { dropped: realtime.drop(filter) });
  });

  r.post('/refusals', (req, res) => {
    const { script, error } = refusalFrom(bodyOf(req));
    if (error) return fail(res, 400, error, 'bad_request');
    refusals.add(script);
    return ok(res, { refusal: script });
  });
  r.get('/refusals', (req, res) => ok(res, { refusals: refusals.list() }));
  r.delete('/refusals', (req, res) => {
    refusals.clear();
    return ok(res);
  });

  // Held replies: requests of a path wait until released.
  r.post('/holds', (req, res) => {
    const body = bodyOf(req);
    const path = typeof body.path === 'string' ? body.path.split('?')[0] : '';
    if (!path.startsWith('/')) return fail(res, 400, 'path must be an absolute path', 'bad_request');
    const query = body.query === undefined ? {} : body.query;
    if (!query || typeof query !== 'object' || Array.isArray(query)) return fail(res, 400, 'query must be an object', 'bad_request');
    const method = typeof body.method === 'string' ? body.method : null;
    const count = body.count === undefined ? null : Number(body.count);
    if (count !== null && (!Number.isInteger(count) || count < 1)) return fail(res, 400, 'count must be a positive integer', 'bad_request');
    return ok(res, { hold: holds.add({ path, method, query, count }) });
  });
  r.get('/holds', (req, res) => ok(res, { holds: holds.list() }));
  r.post('/holds/release', (req, res) => ok(res, { released: holds.releaseAll() }));

  r.get('/requests', (req, res) => ok(res, { requests: requestLog.list() }));
  r.delete('/requests', (req, res) => {
    requestLog.clear();
    return ok(res);
  });

  r.get('/activity', (req, res) => ok(res, { app_sessions: state.appSessions, heartbeats: state.heartbeats }));

  r.post('/browser-signin', (req, res) => {
    const body = bodyOf(req);
    if (!isPollToken(body.poll_token)) return fail(res, 400, 'Invalid poll_token', 'bad_request');
    const user = namedUser(state, body) ?? (body.user_id === undefined && body.email === undefined ? state.userByEmail(DEMO_EMAIL) : null);
    if (!user) return fail(res, 404, 'No such user', 'not_found');
    completeBrowserSignIn(state, body.poll_token, user);
    return ok(res);
  });

  r.post('/signin-link', (req, res) => {
    const body = bodyOf(req);
    const user = namedUser(state, body) ?? (body.user_id === undefined && body.email === undefined ? state.userByEmail(DEMO_EMAIL) : null);
    if (!user) return fail(res, 404, 'No such user', 'not_found');
    const token = state.issueSession(user);
    return ok(res, { link: signInLink(token, state.profile(user)), token });
  });

  r.post('/notifications', (req, res) => {
    const body = bodyOf(req);
    const { title, message, platforms } = body;
    if (!isText(title, { min: 1, max: 200 })) return fail(res, 400, 'title is required', 'bad_request');
    const notice = { id: state.newId('notification'), title };
    if (message !== undefined) notice.message = String(message);
    if (platforms !== undefined) notice.platforms = platforms;
    state.notifications.push(notice);
    // Running consoles hear of it at once; the others at their next load.
    const event = { type: 'admin_notification', id: notice.id, title: notice.title, message: notice.message ?? '' };
    if (Array.isArray(notice.platforms)) event.platforms = notice.platforms;
    const delivered = body.push === false ? 0 : realtime.push(event);
    return ok(res, { notification: notice, delivered });
  });

  r.use(chatControlRoutes(ctx));

  r.post('/reset', async (req, res) => {
    simulator.reset();
    realtime.drop();
    await state.reset();
    requestLog.clear();
    refusals.clear();
    holds.releaseAll();
    return ok(res);
  });

  r.use((req, res) => fail(res, 404, 'Unknown control call', 'not_found'));
  return r;
}
