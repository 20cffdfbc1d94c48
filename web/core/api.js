// REST client of the hosted chat service (everything under /api/v1).
//
// Reply conventions: every reply body is one JSON object, and its `success` field is the only
// test of whether a call worked. The HTTP status does not decide: a 401 or 500 whose body is
// JSON resolves with that body exactly like a 200 does (`replyStatus` tells a caller the
// status when it must tell a server failure from a refusal). A request that cannot be
// completed, a reply body that is not JSON (an empty one included) and a request that gets no
// complete answer within 30 s reject with a `RequestFailure`; callers treat a rejection like a
// reply whose `success` is not true.
//
// Failures the operator may see: a `RequestFailure`'s `message` is a translated text for its
// `kind` (unreachable, time-out, unreadable reply, server error), fit for a form or a toast;
// the technical detail (address, status, the transport's own words) is in `detail` and goes to
// the console, never to the screen.
//
// Request rules:
// - URL = base URL without trailing "/" + an absolute path beginning with "/api/v1/".
// - Headers: "Authorization: Bearer <token>", then the caller's headers (same name, any case,
//   wins). A plain object or array body is sent as JSON with "Content-Type: application/json"
//   (unless the caller set a content type); any other body (text, FormData, Blob...) as it is.
// - Uploads send a multipart form with the Authorization header only; the form sets its own
//   content type and boundary.
// - Sign-in and registration are static and send no Authorization header.
//
// Input safety (every endpoint operation below):
// - Ids placed in a path must be integers: a safe-integer number, or a text of decimal digits
//   (an optional leading "-") whose value is one. Anything else ("1/../2", "abc", 1.5, null)
//   makes the operation REJECT with an InvalidIdError before any request is sent.
// - Values placed in a query string are percent-encoded (encodeURIComponent), so a "&", "#",
//   "?" or space in a filter cannot change the request.
// `_fetch` itself sends the path it is given unchanged; screens that build their own paths
// use `pathId` and `queryString` from this module for the same guarantees.
//
// The only thing logged here is the technical detail of a failed request.

const DEFAULT_SERVICE_BASE_URL = 'https://api.nemla.chat';

/** No answer within this time fails the request like a network error. */
export const REQUEST_TIMEOUT_MS = 30_000;

function trimTrailingSlashes(url) {
  return (url == null ? '' : String(url)).replace(/\/+$/, '');
}

// The build replaces `import.meta.env`; in plain Node it does not exist.
function configuredServiceBaseUrl() {
  const env = import.meta.env;
  const value = env && env.VITE_SERVICE_BASE_URL;
  return typeof value === 'string' && value.trim() !== ''
    ? trimTrailingSlashes(value.trim())
    : DEFAULT_SERVICE_BASE_URL;
}

/** The HTTPS origin of the service host (no path, no trailing "/"); a build setting. */
export const SERVICE_BASE_URL = configuredServiceBaseUrl();

// ---------------------------------------------------------------------------------------------
// Errors

export class InvalidIdError extends Error {
  constructor(value) {
    super(`invalid id ${JSON.stringify(String(value))}: an integer is required`);
    this.name = 'InvalidIdError';
  }
}

/** Language key and English text of each kind of failed request. */
export const FAILURE_TEXTS = Object.freeze({
  unreachable: ['errors.unreachable', 'Cannot reach the server. Check your connection.'],
  timeout: ['errors.timeout', 'The server did not answer in time. Please try again.'],
  bad_reply: ['errors.bad_reply', 'The server sent a reply that cannot be read.'],
  server: ['errors.server', 'Server error. Please try again later.'],
});

/** The operator's text for a kind of failure, in the page's language when it has one. */
export function failureText(kind) {
  const [key, english] = FAILURE_TEXTS[kind] || FAILURE_TEXTS.unreachable;
  const translate = globalThis.t;
  return typeof translate === 'function' ? translate(key, english) : english;
}

/** A request that got no usable reply; `message` is for the operator, `detail` for the log. */
export class RequestFailure extends Error {
  constructor(kind, url, detail, options) {
    super(failureText(kind), options);
    this.name = 'RequestFailure';
    this.kind = kind;
    this.url = url;
    this.detail = detail;
  }
}

export class RequestTimeoutError extends RequestFailure {
  constructor(url, ms = REQUEST_TIMEOUT_MS) {
    super('timeout', url, `no answer from ${url} within ${ms / 1000} s`);
    this.name = 'RequestTimeoutError';
  }
}

/** A reply with a server-error status (5xx), for the calls that ask to tell those apart. */
export class ServerError extends RequestFailure {
  constructor(url, status) {
    super('server', url, `the service answered ${url} with status ${status}`);
    this.name = 'ServerError';
    this.status = status;
  }
}

/** A reply whose body is not JSON; one with a 5xx status is reported as a server error. */
export class ReplyFormatError extends RequestFailure {
  constructor(url, status, cause) {
    const server = Number.isInteger(status) && status >= 500;
    super(server ? 'server' : 'bad_reply', url, `the reply from ${url} (HTTP ${status}) is not JSON`, { cause });
    this.name = 'ReplyFormatError';
  }
}

export class UnreachableError extends RequestFailure {
  constructor(url, cause) {
    const reason = cause && typeof cause.message === 'string' ? cause.message : String(cause);
    super('unreachable', url, `${url} cannot be reached: ${reason}`, { cause });
    this.name = 'UnreachableError';
  }
}

// HTTP status of each parsed reply object, for the callers that must tell a server failure
// from a refusal; the reply itself stays exactly the parsed body.
const statusOfReply = new WeakMap();

/** The HTTP status a reply object came with, or undefined when it is not one of ours. */
export function replyStatus(reply) {
  return reply !== null && typeof reply === 'object' ? statusOfReply.get(reply) : undefined;
}

// ---------------------------------------------------------------------------------------------
// Path and query building

/** An id as a path segment; throws InvalidIdError unless it is an integer. */
export function pathId(id) {
  let value = Number.NaN;
  if (typeof id === 'number') value = id;
  else if (typeof id === 'string' && /^-?\d+$/.test(id)) value = Number(id);
  if (!Number.isSafeInteger(value)) throw new InvalidIdError(id);
  return String(value);
}

function isSet(value) {
  return value !== undefined && value !== null && value !== '';
}

/**
 * "?k=v&k2=v2" from [name, value] pairs in the given order, each name and value
 * percent-encoded; pairs whose value is unset (undefined, null, "") are left out.
 * Empty text when nothing remains.
 */
export function queryString(pairs) {
  const parts = pairs
    .filter(([, value]) => isSet(value))
    .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`);
  return parts.length ? `?${parts.join('&')}` : '';
}

// ---------------------------------------------------------------------------------------------
// Pagination of list replies

function count(value, min) {
  return typeof value === 'number' && Number.isInteger(value) && value >= min ? value : undefined;
}

function paginationOf(reply) {
  return reply && typeof reply === 'object' && reply.pagination && typeof reply.pagination === 'object'
    ? reply.pagination
    : {};
}

/** Page count: `pagination.pages`, else the top-level `pages`, else 1. */
export function pageCount(reply) {
  return count(paginationOf(reply).pages, 1) ?? count(reply?.pages, 1) ?? 1;
}

/** Page count of the knowledge list, which also tries the top-level `total_pages`. */
export function knowledgePageCount(reply) {
  return (
    count(paginationOf(reply).pages, 1) ??
    count(reply?.pages, 1) ??
    count(reply?.total_pages, 1) ??
    1
  );
}

/**
 * Number of items in all pages: `pagination.total`, else the top-level `total`, else the
 * number of items received (`received` is the list itself or its length).
 */
export function totalCount(reply, received) {
  const fallback = Array.isArray(received) ? received.length : (count(received, 0) ?? 0);
  return count(paginationOf(reply).total, 0) ?? count(reply?.total, 0) ?? fallback;
}

/** Largest page count among the replies of several sites; missing replies are skipped. */
export function largestPageCount(replies) {
  return replies.reduce((largest, reply) => (reply ? Math.max(largest, pageCount(reply)) : largest), 1);
}

// ---------------------------------------------------------------------------------------------
// Transport

function headerEntries(headers) {
  if (!headers) return [];
  if (typeof headers.entries === 'function' && !Array.isArray(headers)) return [...headers.entries()];
  if (Array.isArray(headers)) return headers;
  return Object.entries(headers);
}

function findHeader(headers, name) {
  const wanted = name.toLowerCase();
  return Object.keys(headers).find((key) => key.toLowerCase() === wanted);
}

// `base` followed by `extra`; a header of `extra` replaces one of `base` with the same name.
function mergeHeaders(base, extra) {
  const merged = { ...base };
  for (const [name, value] of headerEntries(extra)) {
    const existing = findHeader(merged, name);
    if (existing !== undefined) delete merged[existing];
    merged[name] = value;
  }
  return merged;
}

function isStructured(body) {
  if (Array.isArray(body)) return true;
  if (body === null || typeof body !== 'object') return false;
  const proto = Object.getPrototypeOf(body);
  return proto === Object.prototype || proto === null;
}

function parseReply(url, status, text) {
  let reply;
  try {
    reply = JSON.parse(text);
  } catch (err) {
    throw new ReplyFormatError(url, status, err);
  }
  if (reply !== null && typeof reply === 'object') statusOfReply.set(reply, status);
  return reply;
}

function logFailure(method, err) {
  const log = globalThis.console;
  if (log && typeof log.warn === 'function') log.warn(`[API] ${method} failed: ${err.detail}`);
}

// Requests on their way that a dead network link may hold (uploads aside): their abort
// functions. Listeners told of every request that timed out.
const inFlight = new Set();
const timeoutListeners = new Set();

/**
 * Aborts every request on its way except uploads: called when the network link is found
 * dead, so that no caller waits for an answer that cannot come (each rejects as unreachable,
 * which callers treat as no reply) and the connections they held are closed.
 */
export function abortRequests() {
  for (const abort of [...inFlight]) abort();
}

/** Calls `listener(url)` whenever a request times out; returns the function that stops it. */
export function onRequestTimeout(listener) {
  timeoutListeners.add(listener);
  return () => timeoutListeners.delete(listener);
}

// Sends one request and resolves with the parsed JSON reply. The 30 s limit (or `timeoutMs`)
// covers the whole exchange, the reading of the body included; when it expires the request
// is aborted and the call rejects, whether or not the transport notices the abort. With
// `failOnServerError` a 5xx status rejects with ServerError, whatever the body. An upload
// (`upload`) is not aborted by abortRequests.
async function send(url, init, { timeoutMs = REQUEST_TIMEOUT_MS, failOnServerError = false, upload = false } = {}) {
  const controller = new AbortController();
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new RequestTimeoutError(url, timeoutMs));
      for (const listener of [...timeoutListeners]) {
        try {
          listener(url);
        } catch {
          // A listener's failure is its own.
        }
      }
    }, timeoutMs);
  });
  const abort = () => controller.abort();
  if (!upload) inFlight.add(abort);
  const exchange = (async () => {
    let response;
    let text;
    try {
      response = await globalThis.fetch(url, { ...init, signal: controller.signal });
    } catch (err) {
      throw new UnreachableError(url, err);
    }
    if (failOnServerError && response.status >= 500) throw new ServerError(url, response.status);
    try {
      text = await response.text();
    } catch (err) {
      throw new UnreachableError(url, err);
    }
    return parseReply(url, response.status, text);
  })();
  try {
    return await Promise.race([exchange, expired]);
  } catch (err) {
    if (err instanceof RequestFailure) logFailure(init.method || 'GET', err);
    throw err;
  } finally {
    clearTimeout(timer);
    inFlight.delete(abort);
  }
}

function jsonRequest(method, body) {
  return { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
}

// ---------------------------------------------------------------------------------------------
// Client

export class ApiClient {
  constructor(baseUrl, token) {
    this.baseUrl = trimTrailingSlashes(baseUrl);
    this.token = token ?? null;
  }

  /** Signs in with e-mail and password; no token is involved. */
  static async login(baseUrl, email, password) {
    return send(`${trimTrailingSlashes(baseUrl)}/api/v1/auth/login`, jsonRequest('POST', { email, password }));
  }

  /** Creates an account from the given fields; no token is involved. */
  static async register(baseUrl, body) {
    return send(`${trimTrailingSlashes(baseUrl)}/api/v1/auth/register`, jsonRequest('POST', body));
  }

  /**
   * One request to baseUrl + path (sent unchanged); options: method, headers, body, and for
   * the calls that need them `timeoutMs` and `failOnServerError` (see send).
   */
  async _fetch(path, options = {}) {
    const { method = 'GET', headers, body, timeoutMs, failOnServerError } = options ?? {};
    const merged = mergeHeaders({ Authorization: `Bearer ${this.token}` }, headers);
    const init = { method, headers: merged };
    if (isStructured(body)) {
      if (findHeader(merged, 'content-type') === undefined) merged['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    } else if (body !== undefined && body !== null) {
      init.body = body;
    }
    return send(this.baseUrl + path, init, { timeoutMs, failOnServerError });
  }

  // Multipart POST: the fields in the given order, the Authorization header only.
  async _upload(path, fields) {
    const form = new FormData();
    for (const [name, value] of fields) form.append(name, value);
    return send(
      this.baseUrl + path,
      { method: 'POST', headers: { Authorization: `Bearer ${this.token}` }, body: form },
      { upload: true },
    );
  }

  // --- Account and sites

  async getSites() {
    return this._fetch('/api/v1/sites');
  }

  async createSite(url, name) {
    return this._fetch('/api/v1/sites', { method: 'POST', body: { url, name } });
  }

  async deleteSite(siteId) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}`, { method: 'DELETE' });
  }

  async createTelegramStandalone(botToken) {
    return this._fetch('/api/v1/channels/telegram-standalone', {
      method: 'POST',
      body: { bot_token: botToken },
    });
  }

  /** The signed-in user; `options` may carry `timeoutMs` and `failOnServerError`. */
  async me(options = {}) {
    const { timeoutMs, failOnServerError } = options ?? {};
    return this._fetch('/api/v1/auth/me', { timeoutMs, failOnServerError });
  }

  async updateProfile(body) {
    return this._fetch('/api/v1/auth/me', { method: 'PUT', body });
  }

  async uploadAvatar(file) {
    return this._upload('/api/v1/auth/upload-avatar', [['avatar', file]]);
  }

  async changePassword(body) {
    return this._fetch('/api/v1/auth/change-password', { method: 'POST', body });
  }

  // --- Chats and messages

  async getActiveChats(siteId) {
    return this._fetch(`/api/v1/operator/active-chats${queryString([['site_id', siteId]])}`);
  }

  async getMessages(conversationId) {
    return this._fetch(`/api/v1/conversations/${pathId(conversationId)}/messages`);
  }

  async sendMessage(conversationId, content) {
    return this._fetch('/api/v1/operator/message', {
      method: 'POST',
      body: { conversation_id: conversationId, content },
    });
  }

  async sendMessageWithImage(conversationId, imageUrl) {
    return this._fetch('/api/v1/operator/message', {
      method: 'POST',
      body: { conversation_id: conversationId, content: '', image_url: imageUrl },
    });
  }

  async uploadOperatorImage(siteId, file) {
    return this._upload('/api/v1/operator/upload-image', [
      ['image', file],
      ['site_id', String(siteId)],
    ]);
  }

  async acceptChat(conversationId) {
    return this._fetch(`/api/v1/operator/accept/${pathId(conversationId)}`, { method: 'POST' });
  }

  async closeChat(conversationId) {
    return this._fetch(`/api/v1/operator/close/${pathId(conversationId)}`, { method: 'POST' });
  }

  async getOperators(siteId) {
    return this._fetch(`/api/v1/operator/operators${queryString([['site_id', siteId]])}`);
  }

  async transferChat(conversationId, operatorId) {
    return this._fetch(`/api/v1/operator/transfer/${pathId(conversationId)}`, {
      method: 'POST',
      body: { operator_id: operatorId },
    });
  }

  async addNote(conversationId, content) {
    return this._fetch('/api/v1/operator/note', {
      method: 'POST',
      body: { conversation_id: conversationId, content },
    });
  }

  async toggleTranslation(conversationId, enabled) {
    return this._fetch('/api/v1/operator/translation/toggle', {
      method: 'POST',
      body: { conversation_id: conversationId, enabled },
    });
  }

  async setVisitorLang(conversationId, lang) {
    return this._fetch('/api/v1/operator/translation/set-lang', {
      method: 'POST',
      body: { conversation_id: conversationId, lang },
    });
  }

  async updateVisitor(conversationId, body) {
    return this._fetch(`/api/v1/operator/conversation/${pathId(conversationId)}/visitor`, {
      method: 'PUT',
      body,
    });
  }

  async blockVisitor(conversationId, blockType = 'both', blocked = true) {
    return this._fetch(`/api/v1/operator/conversation/${pathId(conversationId)}/block`, {
      method: 'POST',
      body: { blocked, block_type: blockType },
    });
  }

  // --- Online visitors

  async getOnlineVisitors(siteId) {
    return this._fetch(`/api/v1/operator/online-visitors${queryString([['site_id', siteId]])}`);
  }

  async getAllOnlineVisitors() {
    return this._fetch('/api/v1/operator/all-online-visitors');
  }

  async sendProactiveMessage(siteId, sessionId, content) {
    return this._fetch('/api/v1/operator/proactive-message', {
      method: 'POST',
      body: { site_id: siteId, session_id: sessionId, content },
    });
  }

  async getCannedResponses(siteId) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/canned-responses`);
  }

  // --- Presence

  /** Single-site heartbeat; the session sends the multi-site form. */
  async heartbeat(siteId) {
    return this._fetch('/api/v1/operator/heartbeat', { method: 'POST', body: { site_id: siteId } });
  }

  /** `options.timeoutMs`: a heartbeat's own, shorter time-out. */
  async heartbeatMulti(siteIds, options = {}) {
    const { timeoutMs } = options ?? {};
    return this._fetch('/api/v1/operator/heartbeat', { method: 'POST', body: { site_ids: siteIds }, timeoutMs });
  }

  async setStatus(siteId, online) {
    return this._fetch('/api/v1/operator/set-status', {
      method: 'POST',
      body: { site_id: siteId, online },
    });
  }

  async getOperatorStatus(siteId) {
    return this._fetch(`/api/v1/operator/status${queryString([['site_id', siteId]])}`);
  }

  // --- Chat-bot and channels

  async getChatbotConfig(siteId) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/chatbot`);
  }

  async updateChatbotConfig(siteId, body) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/chatbot`, { method: 'PUT', body });
  }

  async getWidgetCode(siteId) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/widget-code`);
  }

  async getAiProviders() {
    return this._fetch('/api/v1/ai-providers');
  }

  async getChannels(siteId) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/channels`);
  }

  async connectTelegram(siteId, botToken) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/channels/telegram`, {
      method: 'POST',
      body: { bot_token: botToken },
    });
  }

  async updateChannel(siteId, channelId, body) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/channels/${pathId(channelId)}`, {
      method: 'PUT',
      body,
    });
  }

  async disconnectChannel(siteId, channelId) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/channels/${pathId(channelId)}`, {
      method: 'DELETE',
    });
  }

  // --- Knowledge base

  async getKnowledge(siteId, page = 1, perPage = 30, type = '') {
    const query = queryString([
      ['page', isSet(page) ? page : 1],
      ['per_page', isSet(perPage) ? perPage : 30],
      ['type', type],
    ]);
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/knowledge${query}`);
  }

  async createKnowledge(siteId, body) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/knowledge`, { method: 'POST', body });
  }

  async updateKnowledge(itemId, body) {
    return this._fetch(`/api/v1/knowledge/${pathId(itemId)}`, { method: 'PUT', body });
  }

  async deleteKnowledge(itemId) {
    return this._fetch(`/api/v1/knowledge/${pathId(itemId)}`, { method: 'DELETE' });
  }

  async clearAllKnowledge(siteId) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/knowledge/all`, { method: 'DELETE' });
  }

  async crawlSite(siteId) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/crawl`, { method: 'POST' });
  }

  async crawlUrl(siteId, url) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/crawl-url`, { method: 'POST', body: { url } });
  }

  async getCrawlStatus(siteId) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/crawl-status`);
  }

  // --- Operators, routing and team

  async getTeam(siteId) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/team`);
  }

  async getTelegramStatus(siteId) {
    return this._fetch(`/api/v1/telegram/status${queryString([['site_id', siteId]])}`);
  }

  async connectTelegramNotifications(siteId) {
    return this._fetch('/api/v1/telegram/connect', { method: 'POST', body: { site_id: siteId } });
  }

  async disconnectTelegramNotifications(siteId) {
    return this._fetch('/api/v1/telegram/disconnect', { method: 'POST', body: { site_id: siteId } });
  }

  async getTeamFull() {
    return this._fetch('/api/v1/team');
  }

  async inviteTeamMember(body) {
    return this._fetch('/api/v1/team', { method: 'POST', body });
  }

  async updateTeamMember(memberId, body) {
    return this._fetch(`/api/v1/team/${pathId(memberId)}`, { method: 'PUT', body });
  }

  async deleteTeamMember(memberId) {
    return this._fetch(`/api/v1/team/${pathId(memberId)}`, { method: 'DELETE' });
  }

  async resendInvite(memberId) {
    return this._fetch(`/api/v1/team/${pathId(memberId)}/resend-invite`, { method: 'POST' });
  }

  // --- Reports

  async getStats(siteId) {
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/stats`);
  }

  async getRatings(siteId, filters = {}) {
    const f = filters ?? {};
    const query = queryString([
      ['page', isSet(f.page) ? f.page : 1],
      ['score', f.score],
      ['entity_type', f.entity_type],
      ['date_from', f.date_from],
      ['date_to', f.date_to],
    ]);
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/ratings${query}`);
  }

  async getRatingsStats(siteId, filters = {}) {
    const f = filters ?? {};
    const query = queryString([
      ['date_from', f.date_from],
      ['date_to', f.date_to],
    ]);
    return this._fetch(`/api/v1/sites/${pathId(siteId)}/ratings/stats${query}`);
  }

  async getSubscriptionCurrent() {
    return this._fetch('/api/v1/subscription/current');
  }
}
