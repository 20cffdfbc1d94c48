// Every operation of the console's REST client, called through the real
// client against the stand-in: each one must succeed and carry its main field.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ApiClient } from '../../web/core/api.js';
import { DEMO_EMAIL, OLGA_EMAIL, accountOf, clientFor, control, pngFile, startService } from './helpers.js';

let service;
let api;
let demo;
// Values that later cases need from earlier ones (ids made on the way).
const made = {};

beforeAll(async () => {
  service = await startService();
  ({ api, user: demo } = await clientFor(service, DEMO_EMAIL));
});
afterAll(() => service.close());

const list = (value) => expect(Array.isArray(value)).toBe(true);

// [operation, call, check of the reply's main field]; run in this order.
const CASES = [
  ['getSites', () => api.getSites(), (r) => expect(r.sites.map((s) => s.id)).toEqual([1])],
  ['createSite', () => api.createSite('https://second-shop.example', 'Second'), (r) => {
    made.siteId = r.site.id;
    expect(r.site.name).toBe('Second');
  }],
  ['createTelegramStandalone', () => api.createTelegramStandalone('987654321:AAHk-exampleTokenForTests_0123456789'), (r) => expect(r.site.domain).toBe('t.me/bot987654321')],
  ['me', () => api.me(), (r) => expect(r.user.email).toBe(DEMO_EMAIL)],
  ['updateProfile', () => api.updateProfile({ company: 'Renamed Ltd' }), (r) => expect(r.user.company).toBe('Renamed Ltd')],
  ['uploadAvatar', () => api.uploadAvatar(pngFile()), (r) => expect(r.avatar_url).toMatch(/^\/uploads\/avatars\//)],
  ['changePassword', () => api.changePassword({ current_password: accountOf(service, DEMO_EMAIL).password, new_password: 'new-secret-1' }), (r) => expect(r.message).toBe('Password changed')],
  ['getActiveChats', () => api.getActiveChats(1), (r) => expect([r.chats.map((c) => c.id).sort(), r.is_owner, r.include_owner]).toEqual([[101, 102], true, true])],
  ['getMessages', () => api.getMessages(102), (r) => expect(r.messages.map((m) => m.role)).toEqual(['visitor', 'operator', 'visitor', 'note'])],
  ['sendMessage', () => api.sendMessage(102, 'Could you try again?'), (r) => expect(r.data).toMatchObject({ role: 'operator', content: 'Could you try again?' })],
  ['uploadOperatorImage', () => api.uploadOperatorImage(1, pngFile('shot.png')), (r) => {
    made.imageUrl = r.url;
    expect(r.url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/uploads\/chat\/1-[0-9a-f]{16}\.png$/);
  }],
  ['sendMessageWithImage', () => api.sendMessageWithImage(102, made.imageUrl), (r) => expect(r.data).toMatchObject({ msg_type: 'image', image_url: made.imageUrl })],
  ['addNote', () => api.addNote(102, 'Refund approved'), (r) => expect(r.data).toMatchObject({ role: 'note', content: 'Refund approved' })],
  ['toggleTranslation', () => api.toggleTranslation(102, false), (r) => expect(r.translation_enabled).toBe(false)],
  ['setVisitorLang', () => api.setVisitorLang(102, 'it'), (r) => expect(r.visitor_lang_override).toBe('it')],
  ['updateVisitor', () => api.updateVisitor(102, { visitor_custom_name: 'Marco R.', visitor_notes: 'VIP' }), (r) => expect(r.conversation).toMatchObject({ visitor_custom_name: 'Marco R.', visitor_notes: 'VIP' })],
  ['blockVisitor', () => api.blockVisitor(102, 'ai', true), (r) => expect(r.conversation).toMatchObject({ visitor_blocked_ai: true, visitor_blocked: true })],
  ['getOperators', () => api.getOperators(1), (r) => expect(r.operators.map((o) => [o.id, o.role])).toEqual([[3, 'operator']])],
  ['transferChat', () => api.transferChat(102, 3), (r) => expect(r.conversation).toMatchObject({ mode: 'operator', operator_id: 3 })],
  ['acceptChat', () => api.acceptChat(101), (r) => expect(r.conversation).toMatchObject({ mode: 'operator', operator_id: 1 })],
  ['closeChat', () => api.closeChat(101), (r) => expect(r.conversation.status).toBe('closed')],
  ['getOnlineVisitors', () => api.getOnlineVisitors(1), (r) => expect(r.visitors.map((v) => v.session_id)).toContain('vs_guest_5d21')],
  ['getAllOnlineVisitors', () => api.getAllOnlineVisitors(), (r) => expect(r.visitors.every((v) => v._site_id === 1)).toBe(true)],
  ['sendProactiveMessage', () => api.sendProactiveMessage(1, 'vs_guest_5d21', 'Can I help you?'), (r) => expect(r.conversation).toMatchObject({ id: r.conversation_id, mode: 'proactive_pending' })],
  ['getCannedResponses', () => api.getCannedResponses(1), (r) => expect(r.items.map((c) => c.id)).toEqual([1, 2, 3])],
  ['heartbeat', () => api.heartbeat(1), (r) => expect(r.site_ids).toEqual([1])],
  ['heartbeatMulti', () => api.heartbeatMulti([1, made.siteId]), (r) => expect(r.site_ids).toEqual([1, made.siteId])],
  ['setStatus', () => api.setStatus(1, false), (r) => expect(r.online).toBe(false)],
  ['getOperatorStatus', () => api.getOperatorStatus(1), (r) => expect(r.my_online).toBe(false)],
  ['getChatbotConfig', () => api.getChatbotConfig(1), (r) => expect(r.config).toMatchObject({ site_id: 1, bot_name: 'Shop Assistant' })],
  ['updateChatbotConfig', () => api.updateChatbotConfig(1, { bot_name: 'Lamp Bot', operator_timeout: 90 }), (r) => expect(r.config).toMatchObject({ bot_name: 'Lamp Bot', operator_timeout: 90, welcome_message: expect.any(String) })],
  ['getWidgetCode', () => api.getWidgetCode(1), (r) => expect(r.code).toMatch(/<script src="http:\/\/127\.0\.0\.1:\d+\/widget\/widget\.js" data-site-key="sk_[0-9a-f]+" async><\/script>/)],
  ['getAiProviders', () => api.getAiProviders(), (r) => expect(r.providers.map((p) => p.id)).toEqual(['lumen', 'quill', 'local'])],
  ['getChannels', () => api.getChannels(1), (r) => expect(r.channels).toEqual([])],
  ['connectTelegram', () => api.connectTelegram(1, ' 123123123:AAHk-exampleTokenForTests_0123456789 '), (r) => {
    made.channelId = r.channel.id;
    expect(r.deep_link).toMatch(/^https:\/\/t\.me\/nemla_123123123_bot\?start=sk_/);
  }],
  ['updateChannel', () => api.updateChannel(1, made.channelId, { show_on_site: true }), (r) => expect(r.channel.show_on_site).toBe(true)],
  ['disconnectChannel', () => api.disconnectChannel(1, made.channelId), (r) => expect(r.message).toBe('Channel disconnected')],
  ['getKnowledge', () => api.getKnowledge(1, 1, 20), (r) => expect([r.data.length, r.pagination.total, r.pagination.pages]).toEqual([6, 6, 1])],
  ['createKnowledge', () => api.createKnowledge(1, { type: 'faq', question: 'Gift wrap?', content: 'Yes, for free.', title: null }), (r) => {
    made.itemId = r.id;
    expect(r.item).toMatchObject({ type: 'faq', question: 'Gift wrap?' });
  }],
  ['updateKnowledge', () => api.updateKnowledge(made.itemId, { title: 'Gifts', content: 'Yes, for 2.', question: 'Gift wrap?' }), (r) => expect(r.item).toMatchObject({ title: 'Gifts', content: 'Yes, for 2.' })],
  ['deleteKnowledge', () => api.deleteKnowledge(made.itemId), (r) => expect(r.deleted).toBe(1)],
  ['crawlUrl', () => api.crawlUrl(1, 'https://demo-shop.example/about/team'), (r) => expect(r.item).toMatchObject({ type: 'crawl', title: 'team', url: 'https://demo-shop.example/about/team' })],
  ['crawlSite', () => api.crawlSite(1), (r) => expect(r.status).toBe('running')],
  ['getCrawlStatus', () => api.getCrawlStatus(1), (r) => expect(r).toMatchObject({ status: 'running', pages_found: 2 })],
  ['clearAllKnowledge', () => api.clearAllKnowledge(1), (r) => expect(r.deleted).toBe(7)],
  ['getTeam', () => api.getTeam(1), (r) => expect(r.operators).toEqual([expect.objectContaining({ user_id: 3, name: 'Olga Operator', is_owner: false })])],
  ['getTelegramStatus', () => api.getTelegramStatus(1), (r) => expect(r).toMatchObject({ connected: false, username: '' })],
  ['connectTelegramNotifications', () => api.connectTelegramNotifications(1), (r) => expect(r.deep_link).toMatch(/^https:\/\/t\.me\/nemla_notify_bot\?start=[0-9a-f]+$/)],
  ['disconnectTelegramNotifications', () => api.disconnectTelegramNotifications(1), (r) => expect(r.connected).toBe(false)],
  ['getTeamFull', () => api.getTeamFull(), (r) => expect(r.operators.map((m) => [m.email, m.status])).toEqual([[OLGA_EMAIL, 'active'], ['nina@mail.example', 'pending']])],
  ['inviteTeamMember', () => api.inviteTeamMember({ name: 'Ben', email: 'ben@mail.example', site_ids: [1], permissions: { can_view_stats: true }, send_invite: false, password: 'benbenben' }), (r) => {
    made.memberId = r.operator.id;
    expect(r.operator).toMatchObject({ status: 'active', site_ids: [1], permissions: { can_chat: true, can_view_stats: true } });
  }],
  ['updateTeamMember', () => api.updateTeamMember(made.memberId, { name: 'Ben B.', status: 'disabled', permissions: { can_manage_knowledge: true } }), (r) => expect(r.operator).toMatchObject({ name: 'Ben B.', status: 'disabled', permissions: { can_manage_knowledge: true } })],
  ['resendInvite', () => api.resendInvite(2), (r) => expect(r.message).toBe('Invitation resent')],
  ['deleteTeamMember', () => api.deleteTeamMember(made.memberId), (r) => expect(r.message).toBe('Operator removed')],
  ['getStats', () => api.getStats(1), (r) => expect(Object.keys(r.stats)).toEqual(['conversations_total', 'conversations_today', 'conversations_week', 'leads_total', 'messages_total', 'knowledge_chunks'])],
  ['getRatings', () => api.getRatings(1, { score: 3 }), (r) => expect([r.data.length > 0, r.data.every((x) => x.score === 3), r.pagination.pages >= 1]).toEqual([true, true, true])],
  ['getRatingsStats', () => api.getRatingsStats(1), (r) => expect(r.stats.total).toBe(r.stats.excellent_count + r.stats.ok_count + r.stats.bad_count)],
  ['getSubscriptionCurrent', () => api.getSubscriptionCurrent(), (r) => expect(r.usage).toMatchObject({ plan: 'pro', sites: { used: 3, limit: 5 } })],
  ['deleteSite', () => api.deleteSite(made.siteId), (r) => expect(r.message).toBe('Site deleted')],
];

describe('every operation of the REST client', () => {
  it('is in the table', () => {
    const operations = Object.getOwnPropertyNames(ApiClient.prototype).filter((n) => n !== 'constructor' && !n.startsWith('_'));
    expect(CASES.map(([name]) => name).sort()).toEqual(operations.sort());
  });

  it.each(CASES)('%s succeeds', async (name, call, check) => {
    const reply = await call();
    expect(reply, JSON.stringify(reply)).toMatchObject({ success: true });
    check(reply);
  });
});

describe('requests the screens build themselves', () => {
  const OWN = [
    ['app session', () => api._fetch('/api/v1/app-session', { method: 'POST', body: { platform: 'plimo' } }), (r) => expect(r.success).toBe(true)],
    ['unread notices', () => api._fetch('/api/v1/notifications/unread'), (r) => expect(r.notifications).toHaveLength(1)],
    ['mark a notice read', () => api._fetch('/api/v1/notifications/1/read', { method: 'POST', body: { platform: 'plimo' } }), (r) => expect(r.success).toBe(true)],
    ['create a canned reply', () => api._fetch('/api/v1/sites/1/canned-responses', { method: 'POST', body: { title: ' Hi ', shortcut: 'hey', category: 'General', content: 'Hello!', is_shared: false } }), (r) => {
    made.cannedId = r.item.id;
    expect(r.item).toMatchObject({ title: ' Hi ', is_shared: false });
  }],
    ['update a canned reply', () => api._fetch(`/api/v1/canned-responses/${made.cannedId}`, { method: 'PUT', body: { title: 'Hi', shortcut: 'hey', category: '', content: 'Hello there!', is_shared: true } }), (r) => expect(r.item.content).toBe('Hello there!')],
    ['delete a canned reply', () => api._fetch(`/api/v1/canned-responses/${made.cannedId}`, { method: 'DELETE' }), (r) => expect(r.deleted).toBe(1)],
    ['blocked visitors', () => api._fetch('/api/v1/operator/blocked?site_id=1'), (r) => list(r.visitors)],
    ['leads', () => api._fetch('/api/v1/sites/1/leads?page=1&per_page=30'), (r) => expect(r.data.every((c) => c.visitor_email || c.visitor_phone)).toBe(true)],
    ['dialog history', () => api._fetch('/api/v1/sites/1/conversations?page=2&per_page=20&status=closed'), (r) => expect([r.pagination.page, r.data.every((c) => c.status === 'closed')]).toEqual([2, true])],
    ['analytics', () => api._fetch('/api/v1/sites/1/analytics?period=week'), (r) => expect(r).toMatchObject({ total_visitors: expect.any(Number), new_vs_returning: expect.any(Object), visitors_by_hour: expect.any(Array) })],
  ];

  it.each(OWN)('%s succeeds', async (_, call, check) => {
    const reply = await call();
    expect(reply, JSON.stringify(reply)).toMatchObject({ success: true });
    check(reply);
  });
});

describe('replies the screens page through', () => {
  it('pages the dialog history newest first, twenty to a page', async () => {
    const first = await api._fetch('/api/v1/sites/1/conversations?page=1&per_page=20');
    const second = await api._fetch('/api/v1/sites/1/conversations?page=2&per_page=20');
    expect(first.data).toHaveLength(20);
    expect(first.pagination.pages).toBe(2);
    expect(first.data.length + second.data.length).toBe(first.pagination.total);
    const times = [...first.data, ...second.data].map((c) => c.last_message_at);
    expect(times).toEqual([...times].sort().reverse());
  });

  it('searches the history by visitor data', async () => {
    const reply = await api._fetch('/api/v1/sites/1/conversations?page=1&per_page=20&search=ANNA%40mail');
    expect(reply.data.map((c) => c.id)).toEqual([101]);
  });

  it('lets a scan finish after its status was asked for three times, adding the site pages', async () => {
    await control(service, 'POST', '/reset');
    const fresh = await clientFor(service, DEMO_EMAIL);
    await fresh.api.crawlSite(1);
    const statuses = [];
    for (let i = 0; i < 3; i += 1) statuses.push((await fresh.api.getCrawlStatus(1)).status);
    expect(statuses).toEqual(['running', 'running', 'completed']);
    const crawled = await fresh.api.getKnowledge(1, 1, 20, 'crawl');
    expect(crawled.data.map((k) => k.url)).toContain('https://demo-shop.example/about');
  });
});
