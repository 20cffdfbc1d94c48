// REST client: URL and header building, body and reply rules, input safety, the request
// time-out, and one table row per endpoint operation with its method, path and body.

import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ApiClient,
  InvalidIdError,
  ReplyFormatError,
  REQUEST_TIMEOUT_MS,
  RequestFailure,
  RequestTimeoutError,
  SERVICE_BASE_URL,
  UnreachableError,
  knowledgePageCount,
  largestPageCount,
  pageCount,
  pathId,
  queryString,
  replyStatus,
  totalCount,
} from '../../web/core/api.js';

const MODULE_FILE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web/core/api.js');

const BASE = 'https://svc.test';
const TOKEN = 'tok-123';

function jsonReply(body, status = 200) {
  return new Response(JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  });
}

// Replaces fetch with a recorder; `answer(url, init)` gives the reply (default: success).
function stubFetch(answer = () => jsonReply({ success: true })) {
  const calls = [];
  const fetch = vi.fn(async (url, init) => {
    calls.push({ url, init });
    return answer(url, init);
  });
  vi.stubGlobal('fetch', fetch);
  return calls;
}

function headerNamed(headers, name) {
  const key = Object.keys(headers).find((k) => k.toLowerCase() === name.toLowerCase());
  return key === undefined ? undefined : headers[key];
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  vi.useRealTimers();
});

// ---------------------------------------------------------------------------------------------

describe('every endpoint operation', () => {
  // Sample ids, all different, so a path shows which argument it carries.
  const SITE = 3;
  const CONV = 42;
  const CHANNEL = 9;
  const ITEM = 11;
  const MEMBER = 5;
  const OPERATOR = 7;

  // [operation, arguments, method, path, JSON body (undefined: no body)] — keys in the order
  // the service documents them.
  const OPERATIONS = [
    ['getSites', [], 'GET', '/api/v1/sites'],
    ['createSite', ['https://shop.example', 'Shop'], 'POST', '/api/v1/sites', { url: 'https://shop.example', name: 'Shop' }],
    ['deleteSite', [SITE], 'DELETE', '/api/v1/sites/3'],
    ['createTelegramStandalone', ['123:ABC'], 'POST', '/api/v1/channels/telegram-standalone', { bot_token: '123:ABC' }],
    ['me', [], 'GET', '/api/v1/auth/me'],
    ['updateProfile', [{ name: 'Ann', company: 'Acme' }], 'PUT', '/api/v1/auth/me', { name: 'Ann', company: 'Acme' }],
    [
      'changePassword',
      [{ current_password: 'old', new_password: 'new-secret' }],
      'POST',
      '/api/v1/auth/change-password',
      { current_password: 'old', new_password: 'new-secret' },
    ],
    ['getActiveChats', [SITE], 'GET', '/api/v1/operator/active-chats?site_id=3'],
    ['getMessages', [CONV], 'GET', '/api/v1/conversations/42/messages'],
    ['sendMessage', [CONV, 'Hello'], 'POST', '/api/v1/operator/message', { conversation_id: 42, content: 'Hello' }],
    [
      'sendMessageWithImage',
      [CONV, 'https://svc.test/u/p.png'],
      'POST',
      '/api/v1/operator/message',
      { conversation_id: 42, content: '', image_url: 'https://svc.test/u/p.png' },
    ],
    ['acceptChat', [CONV], 'POST', '/api/v1/operator/accept/42'],
    ['closeChat', [CONV], 'POST', '/api/v1/operator/close/42'],
    ['getOperators', [SITE], 'GET', '/api/v1/operator/operators?site_id=3'],
    ['transferChat', [CONV, OPERATOR], 'POST', '/api/v1/operator/transfer/42', { operator_id: 7 }],
    ['addNote', [CONV, 'VIP'], 'POST', '/api/v1/operator/note', { conversation_id: 42, content: 'VIP' }],
    ['toggleTranslation', [CONV, true], 'POST', '/api/v1/operator/translation/toggle', { conversation_id: 42, enabled: true }],
    ['setVisitorLang', [CONV, 'de'], 'POST', '/api/v1/operator/translation/set-lang', { conversation_id: 42, lang: 'de' }],
    ['updateVisitor', [CONV, { visitor_name: 'Bob' }], 'PUT', '/api/v1/operator/conversation/42/visitor', { visitor_name: 'Bob' }],
    ['blockVisitor', [CONV], 'POST', '/api/v1/operator/conversation/42/block', { blocked: true, block_type: 'both' }],
    ['blockVisitor', [CONV, 'ai', false], 'POST', '/api/v1/operator/conversation/42/block', { blocked: false, block_type: 'ai' }],
    ['getOnlineVisitors', [SITE], 'GET', '/api/v1/operator/online-visitors?site_id=3'],
    ['getAllOnlineVisitors', [], 'GET', '/api/v1/operator/all-online-visitors'],
    [
      'sendProactiveMessage',
      [SITE, 'sess-1', 'Need help?'],
      'POST',
      '/api/v1/operator/proactive-message',
      { site_id: 3, session_id: 'sess-1', content: 'Need help?' },
    ],
    ['getCannedResponses', [SITE], 'GET', '/api/v1/sites/3/canned-responses'],
    ['heartbeat', [SITE], 'POST', '/api/v1/operator/heartbeat', { site_id: 3 }],
    ['heartbeatMulti', [[3, 4]], 'POST', '/api/v1/operator/heartbeat', { site_ids: [3, 4] }],
    ['setStatus', [SITE, false], 'POST', '/api/v1/operator/set-status', { site_id: 3, online: false }],
    ['getOperatorStatus', [SITE], 'GET', '/api/v1/operator/status?site_id=3'],
    ['getChatbotConfig', [SITE], 'GET', '/api/v1/sites/3/chatbot'],
    ['updateChatbotConfig', [SITE, { bot_name: 'Max' }], 'PUT', '/api/v1/sites/3/chatbot', { bot_name: 'Max' }],
    ['getWidgetCode', [SITE], 'GET', '/api/v1/sites/3/widget-code'],
    ['getAiProviders', [], 'GET', '/api/v1/ai-providers'],
    ['getChannels', [SITE], 'GET', '/api/v1/sites/3/channels'],
    ['connectTelegram', [SITE, '123:ABC'], 'POST', '/api/v1/sites/3/channels/telegram', { bot_token: '123:ABC' }],
    ['updateChannel', [SITE, CHANNEL, { show_on_site: true }], 'PUT', '/api/v1/sites/3/channels/9', { show_on_site: true }],
    ['disconnectChannel', [SITE, CHANNEL], 'DELETE', '/api/v1/sites/3/channels/9'],
    ['getKnowledge', [SITE], 'GET', '/api/v1/sites/3/knowledge?page=1&per_page=30'],
    ['getKnowledge', [SITE, 2, 20, ''], 'GET', '/api/v1/sites/3/knowledge?page=2&per_page=20'],
    ['getKnowledge', [SITE, 2, 20, 'faq'], 'GET', '/api/v1/sites/3/knowledge?page=2&per_page=20&type=faq'],
    [
      'createKnowledge',
      [SITE, { type: 'faq', question: 'Q?', content: 'A.' }],
      'POST',
      '/api/v1/sites/3/knowledge',
      { type: 'faq', question: 'Q?', content: 'A.' },
    ],
    ['updateKnowledge', [ITEM, { content: 'New text' }], 'PUT', '/api/v1/knowledge/11', { content: 'New text' }],
    ['deleteKnowledge', [ITEM], 'DELETE', '/api/v1/knowledge/11'],
    ['clearAllKnowledge', [SITE], 'DELETE', '/api/v1/sites/3/knowledge/all'],
    ['crawlSite', [SITE], 'POST', '/api/v1/sites/3/crawl'],
    ['crawlUrl', [SITE, 'https://shop.example/faq'], 'POST', '/api/v1/sites/3/crawl-url', { url: 'https://shop.example/faq' }],
    ['getCrawlStatus', [SITE], 'GET', '/api/v1/sites/3/crawl-status'],
    ['getTeam', [SITE], 'GET', '/api/v1/sites/3/team'],
    ['getTelegramStatus', [SITE], 'GET', '/api/v1/telegram/status?site_id=3'],
    ['connectTelegramNotifications', [SITE], 'POST', '/api/v1/telegram/connect', { site_id: 3 }],
    ['disconnectTelegramNotifications', [SITE], 'POST', '/api/v1/telegram/disconnect', { site_id: 3 }],
    ['getTeamFull', [], 'GET', '/api/v1/team'],
    ['inviteTeamMember', [{ email: 'op@shop.example', role: 'operator' }], 'POST', '/api/v1/team', { email: 'op@shop.example', role: 'operator' }],
    ['updateTeamMember', [MEMBER, { role: 'admin' }], 'PUT', '/api/v1/team/5', { role: 'admin' }],
    ['deleteTeamMember', [MEMBER], 'DELETE', '/api/v1/team/5'],
    ['resendInvite', [MEMBER], 'POST', '/api/v1/team/5/resend-invite'],
    ['getStats', [SITE], 'GET', '/api/v1/sites/3/stats'],
    ['getRatings', [SITE], 'GET', '/api/v1/sites/3/ratings?page=1'],
    ['getRatings', [SITE, { score: '', date_to: '2024-01-31' }], 'GET', '/api/v1/sites/3/ratings?page=1&date_to=2024-01-31'],
    [
      'getRatings',
      [SITE, { date_to: '2024-01-31', date_from: '2024-01-01', entity_type: 'ai', score: 5, page: 2 }],
      'GET',
      '/api/v1/sites/3/ratings?page=2&score=5&entity_type=ai&date_from=2024-01-01&date_to=2024-01-31',
    ],
    ['getRatingsStats', [SITE], 'GET', '/api/v1/sites/3/ratings/stats'],
    ['getRatingsStats', [SITE, { date_to: '2024-01-31' }], 'GET', '/api/v1/sites/3/ratings/stats?date_to=2024-01-31'],
    [
      'getRatingsStats',
      [SITE, { score: 5, date_to: '2024-01-31', date_from: '2024-01-01' }],
      'GET',
      '/api/v1/sites/3/ratings/stats?date_from=2024-01-01&date_to=2024-01-31',
    ],
    ['getSubscriptionCurrent', [], 'GET', '/api/v1/subscription/current'],
  ];

  // Multipart operations: [operation, arguments built from a file, path, form entries].
  const UPLOADS = [
    ['uploadAvatar', (file) => [file], '/api/v1/auth/upload-avatar', (file) => [['avatar', file]]],
    [
      'uploadOperatorImage',
      (file) => [SITE, file],
      '/api/v1/operator/upload-image',
      (file) => [
        ['image', file],
        ['site_id', '3'],
      ],
    ],
  ];

  it.each(OPERATIONS)('%s(%j) sends %s %s', async (operation, args, method, expectedPath, body) => {
    const reply = { success: true, marker: operation };
    const calls = stubFetch(() => jsonReply(reply));

    const result = await new ApiClient(BASE, TOKEN)[operation](...args);

    expect(result).toEqual(reply);
    expect(calls).toHaveLength(1);
    const { url, init } = calls[0];
    expect(url).toBe(BASE + expectedPath);
    expect(init.method).toBe(method);
    expect(init.headers.Authorization).toBe(`Bearer ${TOKEN}`);
    if (body === undefined) {
      expect(init.body).toBeUndefined();
      expect(headerNamed(init.headers, 'Content-Type')).toBeUndefined();
    } else {
      expect(init.body).toBe(JSON.stringify(body));
      expect(init.headers['Content-Type']).toBe('application/json');
    }
  });

  it.each(UPLOADS)('%s sends a multipart form with the Authorization header only', async (operation, args, expectedPath, entries) => {
    const calls = stubFetch(() => jsonReply({ success: true, url: '/u/1.png' }));
    const file = new File(['png-bytes'], 'shot.png', { type: 'image/png' });

    const result = await new ApiClient(BASE, TOKEN)[operation](...args(file));

    expect(result).toEqual({ success: true, url: '/u/1.png' });
    expect(calls).toHaveLength(1);
    const { url, init } = calls[0];
    expect(url).toBe(BASE + expectedPath);
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ Authorization: `Bearer ${TOKEN}` });
    expect(init.body).toBeInstanceOf(FormData);
    const sent = [...init.body.entries()];
    const expected = entries(file);
    expect(sent.map(([name]) => name)).toEqual(expected.map(([name]) => name));
    for (const [index, [, value]] of expected.entries()) {
      const got = sent[index][1];
      if (value instanceof File) {
        expect(got).toBeInstanceOf(File);
        expect(got.name).toBe('shot.png');
        expect(got.size).toBe('png-bytes'.length);
        expect(got.type).toBe('image/png');
      } else {
        expect(got).toBe(value);
      }
    }
  });

  it('has a row for every operation of the client, and the client has every row', () => {
    const inTables = new Set([...OPERATIONS.map(([name]) => name), ...UPLOADS.map(([name]) => name)]);
    const inClient = Object.getOwnPropertyNames(ApiClient.prototype).filter(
      (name) => name !== 'constructor' && !name.startsWith('_'),
    );
    expect(new Set(inClient)).toEqual(inTables);
  });

  // Every argument that a row's path carries as a segment is an id; each must be refused
  // when it is not an integer, before anything is sent.
  const PATH_ID_CASES = OPERATIONS.flatMap(([operation, args, , expectedPath]) => {
    const segments = expectedPath.split('?')[0].split('/');
    return args
      .map((arg, index) => [arg, index])
      .filter(([arg]) => typeof arg === 'number' && segments.includes(String(arg)))
      .map(([, index]) => [operation, index, args]);
  });
  const BAD_IDS = ['1/../2', 'abc', '', ' 7', '7 ', '0x10', '1e3', '3?x=1', '3#frag', 1.5, Number.NaN, 2 ** 53, null, undefined, {}, [3]];

  it('finds the path ids of the table', () => {
    // One check per id-carrying operation of the table at least.
    const names = new Set(PATH_ID_CASES.map(([name]) => name));
    expect(names).toContain('deleteSite');
    expect(names).toContain('updateChannel');
    expect(names).toContain('resendInvite');
    expect(PATH_ID_CASES.filter(([name]) => name === 'updateChannel').map(([, i]) => i)).toEqual([0, 1]);
  });

  it.each(PATH_ID_CASES)('%s refuses a non-integer id as argument %i', async (operation, index, args) => {
    const calls = stubFetch();
    const client = new ApiClient(BASE, TOKEN);
    for (const bad of BAD_IDS) {
      const badArgs = [...args];
      badArgs[index] = bad;
      await expect(client[operation](...badArgs), `${operation} with ${String(bad)}`).rejects.toBeInstanceOf(InvalidIdError);
    }
    expect(calls).toHaveLength(0);
  });

  it('takes an id given as a text of digits', async () => {
    const calls = stubFetch();
    const client = new ApiClient(BASE, TOKEN);
    await client.updateChannel('3', '009', { show_on_site: false });
    await client.getMessages('42');
    expect(calls.map((c) => c.url)).toEqual([`${BASE}/api/v1/sites/3/channels/9`, `${BASE}/api/v1/conversations/42/messages`]);
  });
});

// ---------------------------------------------------------------------------------------------

describe('query values', () => {
  const NASTY = 'a b&c=d#e?f/ü✓';
  const NASTY_ENCODED = 'a%20b%26c%3Dd%23e%3Ff%2F%C3%BC%E2%9C%93';

  it.each([
    ['getActiveChats', [NASTY], `/api/v1/operator/active-chats?site_id=${NASTY_ENCODED}`, { site_id: NASTY }],
    ['getOperators', [NASTY], `/api/v1/operator/operators?site_id=${NASTY_ENCODED}`, { site_id: NASTY }],
    ['getOnlineVisitors', [NASTY], `/api/v1/operator/online-visitors?site_id=${NASTY_ENCODED}`, { site_id: NASTY }],
    ['getOperatorStatus', [NASTY], `/api/v1/operator/status?site_id=${NASTY_ENCODED}`, { site_id: NASTY }],
    ['getTelegramStatus', [NASTY], `/api/v1/telegram/status?site_id=${NASTY_ENCODED}`, { site_id: NASTY }],
    [
      'getKnowledge',
      [3, '2&x', 'Дата', NASTY],
      `/api/v1/sites/3/knowledge?page=2%26x&per_page=%D0%94%D0%B0%D1%82%D0%B0&type=${NASTY_ENCODED}`,
      { page: '2&x', per_page: 'Дата', type: NASTY },
    ],
    [
      'getRatings',
      [3, { page: '1#2', score: '5 ', entity_type: NASTY, date_from: '2024-01-01?', date_to: 'Дата' }],
      `/api/v1/sites/3/ratings?page=1%232&score=5%20&entity_type=${NASTY_ENCODED}&date_from=2024-01-01%3F&date_to=%D0%94%D0%B0%D1%82%D0%B0`,
      { page: '1#2', score: '5 ', entity_type: NASTY, date_from: '2024-01-01?', date_to: 'Дата' },
    ],
    [
      'getRatingsStats',
      [3, { date_from: 'a&date_to=b', date_to: NASTY }],
      `/api/v1/sites/3/ratings/stats?date_from=a%26date_to%3Db&date_to=${NASTY_ENCODED}`,
      { date_from: 'a&date_to=b', date_to: NASTY },
    ],
  ])('%s encodes its query values', async (operation, args, expectedPath, decoded) => {
    const calls = stubFetch();
    await new ApiClient(BASE, TOKEN)[operation](...args);
    expect(calls[0].url).toBe(BASE + expectedPath);
    // The service reads back exactly the values given, and nothing else.
    const parsed = new URL(calls[0].url);
    expect(Object.fromEntries(parsed.searchParams)).toEqual(decoded);
    expect(parsed.hash).toBe('');
  });

  it.each([
    [[['search', 'a b']], '?search=a%20b'],
    [[['page', 1], ['type', '']], '?page=1'],
    [[['a', null], ['b', undefined]], ''],
    [[['k&v', 'x']], '?k%26v=x'],
    [[], ''],
  ])('queryString(%j) is %j', (pairs, expected) => {
    expect(queryString(pairs)).toBe(expected);
  });

  it.each([
    [7, '7'],
    ['7', '7'],
    ['-2', '-2'],
    [0, '0'],
  ])('pathId(%j) is %j', (id, expected) => {
    expect(pathId(id)).toBe(expected);
  });

  it('pathId throws on a path fragment', () => {
    expect(() => pathId('1/../2')).toThrow(InvalidIdError);
    expect(() => pathId('1/../2')).toThrow(/integer/);
  });
});

// ---------------------------------------------------------------------------------------------

describe('_fetch', () => {
  it.each([
    ['https://h.test', 'https://h.test/api/v1/sites'],
    ['https://h.test/', 'https://h.test/api/v1/sites'],
    ['https://h.test//', 'https://h.test/api/v1/sites'],
    ['https://h.test/base///', 'https://h.test/base/api/v1/sites'],
    ['http://127.0.0.1:8787', 'http://127.0.0.1:8787/api/v1/sites'],
  ])('base %s gives %s', async (base, expected) => {
    const calls = stubFetch();
    const client = new ApiClient(base, TOKEN);
    expect(client.baseUrl).toBe(expected.replace('/api/v1/sites', ''));
    await client.getSites();
    expect(calls[0].url).toBe(expected);
  });

  it('sends the path unchanged, GET by default, with the bearer token', async () => {
    const calls = stubFetch();
    await new ApiClient(BASE, TOKEN)._fetch('/api/v1/sites/3/leads?page=1&per_page=30&search=a%20b');
    expect(calls[0].url).toBe(`${BASE}/api/v1/sites/3/leads?page=1&per_page=30&search=a%20b`);
    expect(calls[0].init.method).toBe('GET');
    expect(calls[0].init.headers).toEqual({ Authorization: `Bearer ${TOKEN}` });
    expect(calls[0].init.body).toBeUndefined();
  });

  it('adds caller headers after the bearer header; a header of the same name wins', async () => {
    const calls = stubFetch();
    const client = new ApiClient(BASE, TOKEN);
    await client._fetch('/api/v1/x', { headers: { 'X-Trace': 'on' } });
    await client._fetch('/api/v1/x', { headers: { authorization: 'Bearer other' } });
    await client._fetch('/api/v1/x', { headers: new Headers({ Authorization: 'Basic abc' }) });

    expect(calls[0].init.headers).toEqual({ Authorization: `Bearer ${TOKEN}`, 'X-Trace': 'on' });
    expect(calls[1].init.headers).toEqual({ authorization: 'Bearer other' });
    expect(calls[2].init.headers).toEqual({ authorization: 'Basic abc' });
  });

  it.each([
    ['an object', { a: 1, b: [true] }, '{"a":1,"b":[true]}'],
    ['a list', [1, 'two'], '[1,"two"]'],
    ['an object without prototype', Object.assign(Object.create(null), { k: 'v' }), '{"k":"v"}'],
  ])('sends %s as JSON with its content type', async (_label, body, text) => {
    const calls = stubFetch();
    await new ApiClient(BASE, TOKEN)._fetch('/api/v1/x', { method: 'POST', body });
    expect(calls[0].init.body).toBe(text);
    expect(calls[0].init.headers).toEqual({ Authorization: `Bearer ${TOKEN}`, 'Content-Type': 'application/json' });
  });

  it.each([
    ['a text', () => 'raw text'],
    ['a form', () => {
      const form = new FormData();
      form.append('f', 'v');
      return form;
    }],
    ['a blob', () => new Blob(['bytes'])],
    ['url parameters', () => new URLSearchParams({ a: 'b' })],
  ])('sends %s as it is, without the JSON content type', async (_label, makeBody) => {
    const calls = stubFetch();
    const body = makeBody();
    await new ApiClient(BASE, TOKEN)._fetch('/api/v1/x', { method: 'POST', body });
    expect(calls[0].init.body).toBe(body);
    expect(calls[0].init.headers).toEqual({ Authorization: `Bearer ${TOKEN}` });
  });

  it("keeps the caller's content type for a structured body", async () => {
    const calls = stubFetch();
    await new ApiClient(BASE, TOKEN)._fetch('/api/v1/x', {
      method: 'PATCH',
      headers: { 'content-type': 'application/merge-patch+json' },
      body: { a: 1 },
    });
    expect(calls[0].init.headers).toEqual({ Authorization: `Bearer ${TOKEN}`, 'content-type': 'application/merge-patch+json' });
    expect(calls[0].init.body).toBe('{"a":1}');
  });

  it.each([200, 401, 403, 500])('resolves with a JSON body whatever the HTTP status (%i)', async (status) => {
    stubFetch(() => jsonReply({ success: false, error: 'Unauthorized' }, status));
    await expect(new ApiClient(BASE, TOKEN).getSites()).resolves.toEqual({ success: false, error: 'Unauthorized' });
  });

  it('resolves with a JSON body sent without a JSON content type', async () => {
    stubFetch(() => new Response('{"success":true,"sites":[]}', { headers: { 'Content-Type': 'text/plain' } }));
    await expect(new ApiClient(BASE, TOKEN).getSites()).resolves.toEqual({ success: true, sites: [] });
  });

  it.each([
    ['an HTML page', '<!doctype html><title>502</title>', 200, 'bad_reply'],
    ['an empty body', '', 200, 'bad_reply'],
    ['a truncated object', '{"success": tr', 200, 'bad_reply'],
    ['an HTML error page with a server status', '<h1>Bad gateway</h1>', 502, 'server'],
  ])('rejects %s', async (_label, text, status, kind) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    stubFetch(() => new Response(text, { status, headers: { 'Content-Type': 'text/html' } }));
    const err = await new ApiClient(BASE, TOKEN).getSites().catch((e) => e);
    expect(err).toBeInstanceOf(ReplyFormatError);
    expect(err.kind).toBe(kind);
    expect(err.detail).toContain(`${BASE}/api/v1/sites`);
    expect(err.detail).toContain(`HTTP ${status}`);
  });

  it('rejects with an unreachable failure when the request cannot be completed', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failure = new TypeError('Failed to fetch');
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(failure)));
    const err = await new ApiClient(BASE, TOKEN).getSites().catch((e) => e);
    expect(err).toBeInstanceOf(UnreachableError);
    expect(err.kind).toBe('unreachable');
    expect(err.cause).toBe(failure);
    expect(err.detail).toContain('Failed to fetch');
  });

  it.each([200, 401, 500])('tells the caller the HTTP status of a JSON reply (%i)', async (status) => {
    stubFetch(() => jsonReply({ success: false }, status));
    const reply = await ApiClient.login(BASE, 'a@b.c', 'pw');
    expect(replyStatus(reply)).toBe(status);
    expect(replyStatus({ success: false })).toBeUndefined();
    expect(replyStatus(null)).toBeUndefined();
  });

  it('rejects, without sending, a body that cannot be written as JSON', async () => {
    const calls = stubFetch();
    const body = { n: 1n };
    await expect(new ApiClient(BASE, TOKEN)._fetch('/api/v1/x', { method: 'POST', body })).rejects.toThrow(TypeError);
    expect(calls).toHaveLength(0);
  });

  it('lets concurrent calls of one client run independently', async () => {
    stubFetch((url) => jsonReply({ success: true, url }));
    const client = new ApiClient(BASE, TOKEN);
    const replies = await Promise.all([client.getStats(1), client.getStats(2), client.getStats(3)]);
    expect(replies.map((r) => r.url)).toEqual([1, 2, 3].map((id) => `${BASE}/api/v1/sites/${id}/stats`));
  });
});

// ---------------------------------------------------------------------------------------------

describe('time-out', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  // A transport that never answers; it remembers the abort signal it was given.
  function silentFetch() {
    const seen = {};
    vi.stubGlobal(
      'fetch',
      vi.fn((url, init) => {
        seen.signal = init.signal;
        return new Promise(() => {});
      }),
    );
    return seen;
  }

  function track(promise) {
    const state = { settled: false };
    promise.then(
      (value) => Object.assign(state, { settled: true, value }),
      (error) => Object.assign(state, { settled: true, error }),
    );
    return state;
  }

  it('fails a request that gets no answer within 30 s and aborts it', async () => {
    const seen = silentFetch();
    const state = track(new ApiClient(BASE, TOKEN).getSites());

    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    expect(state.settled).toBe(false);
    expect(seen.signal.aborted).toBe(false);

    await vi.advanceTimersByTimeAsync(1);
    expect(state.error).toBeInstanceOf(RequestTimeoutError);
    expect(state.error.kind).toBe('timeout');
    expect(state.error.detail).toContain('30 s');
    expect(seen.signal.aborted).toBe(true);
    expect(REQUEST_TIMEOUT_MS).toBe(30_000);
  });

  it('fails a reply whose body never finishes', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => ({ status: 200, text: () => new Promise(() => {}) })),
    );
    const state = track(new ApiClient(BASE, TOKEN).me());
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    expect(state.error).toBeInstanceOf(RequestTimeoutError);
  });

  it.each([
    ['sign-in', () => ApiClient.login(BASE, 'a@b.c', 'pw')],
    ['registration', () => ApiClient.register(BASE, { email: 'a@b.c' })],
    ['an upload', () => new ApiClient(BASE, TOKEN).uploadAvatar(new File(['x'], 'a.png'))],
  ])('also limits %s', async (_label, call) => {
    silentFetch();
    const state = track(call());
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    expect(state.error).toBeInstanceOf(RequestTimeoutError);
  });

  it.each([
    ['a JSON reply', () => jsonReply({ success: true }), 'value'],
    ['a non-JSON reply', () => new Response('oops'), 'error'],
    ['a transport failure', () => Promise.reject(new TypeError('Failed to fetch')), 'error'],
  ])('clears its timer after %s', async (_label, answer, outcome) => {
    let signal;
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url, init) => {
        signal = init.signal;
        return answer();
      }),
    );
    const state = track(new ApiClient(BASE, TOKEN).getSites());
    await vi.advanceTimersByTimeAsync(0);
    expect(state.settled).toBe(true);
    expect(state).toHaveProperty(outcome);
    expect(vi.getTimerCount()).toBe(0);

    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS * 2);
    expect(signal.aborted).toBe(false);
  });
});

// ---------------------------------------------------------------------------------------------

describe('sign-in and registration', () => {
  it('login posts e-mail and password as JSON without an Authorization header', async () => {
    const calls = stubFetch(() => jsonReply({ success: true, token: 't', user: { id: 1 } }));
    const reply = await ApiClient.login('https://h.test//', 'ann@shop.example', 'p&ss word');
    expect(reply).toEqual({ success: true, token: 't', user: { id: 1 } });
    expect(calls).toHaveLength(1);
    expect(calls[0].url).toBe('https://h.test/api/v1/auth/login');
    expect(calls[0].init.method).toBe('POST');
    expect(calls[0].init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(calls[0].init.body).toBe(JSON.stringify({ email: 'ann@shop.example', password: 'p&ss word' }));
  });

  it('register posts the given object as JSON without an Authorization header', async () => {
    const calls = stubFetch();
    const body = { name: 'Ann', email: 'ann@shop.example', password: 'secret', company: 'Shop' };
    await ApiClient.register('https://h.test/', body);
    expect(calls[0].url).toBe('https://h.test/api/v1/auth/register');
    expect(calls[0].init.method).toBe('POST');
    expect(calls[0].init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(JSON.parse(calls[0].init.body)).toEqual(body);
  });

  it('login resolves with a refusal sent as 401 and rejects a reply that is not JSON', async () => {
    stubFetch(() => jsonReply({ success: false, error: 'Wrong password' }, 401));
    await expect(ApiClient.login(BASE, 'a@b.c', 'x')).resolves.toEqual({ success: false, error: 'Wrong password' });
    stubFetch(() => new Response('<html></html>', { status: 200 }));
    await expect(ApiClient.login(BASE, 'a@b.c', 'x')).rejects.toBeInstanceOf(ReplyFormatError);
  });
});

// ---------------------------------------------------------------------------------------------

describe('pagination', () => {
  it.each([
    [{ pagination: { pages: 4, total: 70 }, pages: 2 }, 4],
    [{ pages: 3 }, 3],
    [{ pagination: {}, pages: 2 }, 2],
    [{ pagination: { pages: 0 }, pages: 2 }, 2],
    [{ pagination: { pages: 0 } }, 1],
    [{ total_pages: 6 }, 1],
    [{}, 1],
    [{ pagination: null }, 1],
    [null, 1],
    [[{ id: 1 }], 1],
  ])('pageCount(%j) is %i', (reply, expected) => {
    expect(pageCount(reply)).toBe(expected);
  });

  it.each([
    [{ pagination: { pages: 2 }, pages: 3, total_pages: 6 }, 2],
    [{ pages: 3, total_pages: 6 }, 3],
    [{ total_pages: 6 }, 6],
    [{ total_pages: 0 }, 1],
    [{}, 1],
  ])('knowledgePageCount(%j) is %i', (reply, expected) => {
    expect(knowledgePageCount(reply)).toBe(expected);
  });

  it.each([
    [{ pagination: { total: 40 }, total: 10 }, ['a', 'b'], 40],
    [{ pagination: { total: 0 }, total: 10 }, ['a'], 0],
    [{ total: 10 }, ['a', 'b'], 10],
    [{}, ['a', 'b', 'c'], 3],
    [{ pagination: { pages: 2 } }, 5, 5],
    [null, undefined, 0],
  ])('totalCount(%j, %j) is %i', (reply, received, expected) => {
    expect(totalCount(reply, received)).toBe(expected);
  });

  it.each([
    [[{ pagination: { pages: 2 } }, { pages: 5 }, {}], 5],
    [[null, { pages: 3 }, undefined], 3],
    [[{}, {}], 1],
    [[], 1],
  ])('largestPageCount(%j) is %i', (replies, expected) => {
    expect(largestPageCount(replies)).toBe(expected);
  });
});

// ---------------------------------------------------------------------------------------------

describe('SERVICE_BASE_URL', () => {
  it('is the default host in plain Node, where the build setting does not exist', () => {
    const script = `import(${JSON.stringify(MODULE_FILE)}).then((m) => process.stdout.write(m.SERVICE_BASE_URL))`;
    const out = execFileSync(process.execPath, ['--input-type=module', '-e', script], {
      env: { PATH: process.env.PATH },
      encoding: 'utf8',
    });
    expect(out).toBe('https://api.nemla.chat');
  });

  it.each([
    ['https://chat.example.test/', 'https://chat.example.test'],
    ['  http://127.0.0.1:8787//  ', 'http://127.0.0.1:8787'],
    ['', 'https://api.nemla.chat'],
  ])('takes the build setting %j as %j', async (setting, expected) => {
    vi.stubEnv('VITE_SERVICE_BASE_URL', setting);
    vi.resetModules();
    const fresh = await import('../../web/core/api.js');
    expect(fresh.SERVICE_BASE_URL).toBe(expected);
  });

  it('is an https origin without a trailing "/"', () => {
    expect(SERVICE_BASE_URL).toMatch(/^https?:\/\/[^/]+$/);
  });
});

// ---------------------------------------------------------------------------------------------

describe('what the operator sees of a failed request', () => {
  const UNREADABLE = () => new Response('<html>', { status: 200 });
  // [case, transport, kind, English text]
  const CASES = [
    ['unreachable', () => Promise.reject(new TypeError('Failed to fetch')), 'unreachable', 'Cannot reach the server. Check your connection.'],
    ['a body that is not JSON', UNREADABLE, 'bad_reply', 'The server sent a reply that cannot be read.'],
    ['a server error page', () => new Response('Internal Server Error', { status: 500 }), 'server', 'Server error. Please try again later.'],
  ];

  let warn;
  beforeEach(() => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  it.each(CASES)('%s: a text for the operator, the technical detail in the console only', async (_label, answer, kind, text) => {
    vi.stubGlobal('fetch', vi.fn(async () => answer()));
    const err = await new ApiClient(BASE, TOKEN).me().catch((e) => e);
    expect(err).toBeInstanceOf(RequestFailure);
    expect(err.kind).toBe(kind);
    expect(err.message).toBe(text);
    expect(err.message).not.toContain(BASE);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toContain(`GET failed: ${err.detail}`);
    expect(warn.mock.calls[0][0]).toContain(`${BASE}/api/v1/auth/me`);
  });

  it.each(CASES)('%s: the text comes from the page language', async (_label, answer, kind) => {
    vi.stubGlobal('t', (key, fallback) => `[de] ${key} (${fallback})`);
    vi.stubGlobal('fetch', vi.fn(async () => answer()));
    const err = await new ApiClient(BASE, TOKEN).me().catch((e) => e);
    expect(err.message).toMatch(new RegExp(`^\\[de\\] errors\\.${kind} \\(`));
  });

  it('a time-out likewise', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('fetch', vi.fn(() => new Promise(() => {})));
    const call = new ApiClient(BASE, TOKEN).me().catch((e) => e);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    const err = await call;
    expect(err.message).toBe('The server did not answer in time. Please try again.');
    expect(warn.mock.calls[0][0]).toContain('within 30 s');
  });

  it('the English texts are those of the English language file', async () => {
    const { readFileSync } = await import('node:fs');
    const en = JSON.parse(readFileSync(path.resolve(path.dirname(MODULE_FILE), '../public/lang/en.json'), 'utf8'));
    const { FAILURE_TEXTS } = await import('../../web/core/api.js');
    for (const [key, english] of Object.values(FAILURE_TEXTS)) expect(en[key]).toBe(english);
  });
});
