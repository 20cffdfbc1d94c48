// Who may call what: another account's sites, chats and records are refused;
// a team member gets what the owner's permissions allow.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, OLGA_EMAIL, PICKER_EMAIL, clientFor, startService } from './helpers.js';

let service;
let demo;
let picker;
let olga;

beforeAll(async () => {
  service = await startService();
  demo = (await clientFor(service, DEMO_EMAIL)).api;
  picker = (await clientFor(service, PICKER_EMAIL)).api;
  olga = (await clientFor(service, OLGA_EMAIL)).api;
});
afterAll(() => service.close());

// The demo account works only on site 1; site 2, its chat 201, knowledge entry
// 7, canned reply 4 and Olga's team member 3 belong to other accounts.
const OTHER_ACCOUNT = [
  ['active chats', () => demo.getActiveChats(2)],
  ['messages', () => demo.getMessages(201)],
  ['send a message', () => demo.sendMessage(201, 'hi')],
  ['send a note', () => demo.addNote(201, 'note')],
  ['accept', () => demo.acceptChat(201)],
  ['close', () => demo.closeChat(201)],
  ['transfer', () => demo.transferChat(201, 2)],
  ['translation', () => demo.toggleTranslation(201, true)],
  ['visitor language', () => demo.setVisitorLang(201, 'de')],
  ['visitor data', () => demo.updateVisitor(201, { visitor_notes: 'x' })],
  ['block', () => demo.blockVisitor(201)],
  ['operators', () => demo.getOperators(2)],
  ['online visitors', () => demo.getOnlineVisitors(2)],
  ['proactive message', () => demo.sendProactiveMessage(2, 'vs_lena_44d0', 'Hello')],
  ['canned replies', () => demo.getCannedResponses(2)],
  ['change a canned reply', () => demo._fetch('/api/v1/canned-responses/4', { method: 'PUT', body: { title: 'x', content: 'y' } })],
  ['delete a canned reply', () => demo._fetch('/api/v1/canned-responses/4', { method: 'DELETE' })],
  ['status', () => demo.getOperatorStatus(2)],
  ['set status', () => demo.setStatus(2, true)],
  ['chat-bot settings', () => demo.getChatbotConfig(2)],
  ['save chat-bot settings', () => demo.updateChatbotConfig(2, { bot_name: 'Mine' })],
  ['widget code', () => demo.getWidgetCode(2)],
  ['channels', () => demo.getChannels(2)],
  ['connect a bot', () => demo.connectTelegram(2, '123123123:AAHk-exampleTokenForTests_0123456789')],
  ['switch a channel', () => demo.updateChannel(2, 1, { show_on_site: false })],
  ['disconnect a channel', () => demo.disconnectChannel(2, 1)],
  ['knowledge', () => demo.getKnowledge(2)],
  ['edit knowledge', () => demo.updateKnowledge(7, { content: 'x' })],
  ['delete knowledge', () => demo.deleteKnowledge(7)],
  ['clear knowledge', () => demo.clearAllKnowledge(2)],
  ['scan', () => demo.crawlSite(2)],
  ['site team', () => demo.getTeam(2)],
  ['telegram status', () => demo.getTelegramStatus(2)],
  ['edit a member of another team', () => demo.updateTeamMember(3, { status: 'disabled' })],
  ['remove a member of another team', () => demo.deleteTeamMember(3)],
  ['statistics', () => demo.getStats(2)],
  ['ratings', () => demo.getRatings(2)],
  ['rating totals', () => demo.getRatingsStats(2)],
  ['history', () => demo._fetch('/api/v1/sites/2/conversations?page=1&per_page=20')],
  ['leads', () => demo._fetch('/api/v1/sites/2/leads?page=1&per_page=30')],
  ['blocked visitors', () => demo._fetch('/api/v1/operator/blocked?site_id=2')],
  ['analytics', () => demo._fetch('/api/v1/sites/2/analytics?period=month')],
];

describe("another account's data", () => {
  it.each(OTHER_ACCOUNT)('%s is refused', async (_, call) => {
    const reply = await call();
    expect(reply.success).toBe(false);
    expect(reply.error).toEqual(expect.any(String));
  });

  it('is left as it was', async () => {
    const chats = await picker.getActiveChats(2);
    expect(chats.chats.map((c) => [c.id, c.mode, c.status])).toEqual([[201, 'pending_operator', 'open']]);
    expect((await picker.getChannels(2)).channels).toHaveLength(1);
    expect((await picker.getKnowledge(2)).data).toHaveLength(1);
    expect((await olga.getTeamFull()).operators.map((m) => m.status)).toEqual(['active']);
  });

  it('lists only the visitors of the own sites', async () => {
    const { visitors } = await demo.getAllOnlineVisitors();
    expect(new Set(visitors.map((v) => v.site_id))).toEqual(new Set([1]));
  });
});

describe('a team member with the default permissions (Picker on site 3)', () => {
  it.each([
    ['chats', () => picker.getActiveChats(3)],
    ['visitors', () => picker.getOnlineVisitors(3)],
    ['canned replies', () => picker.getCannedResponses(3)],
    ['history', () => picker._fetch('/api/v1/sites/3/conversations?page=1&per_page=20')],
    ['chat-bot settings (read)', () => picker.getChatbotConfig(3)],
  ])('may read %s', async (_, call) => {
    expect((await call()).success).toBe(true);
  });

  it.each([
    ['statistics', () => picker.getStats(3)],
    ['ratings', () => picker.getRatings(3)],
    ['analytics', () => picker._fetch('/api/v1/sites/3/analytics?period=week')],
    ['contacts', () => picker._fetch('/api/v1/sites/3/leads?page=1&per_page=30')],
    ['the knowledge base', () => picker.getKnowledge(3)],
    ['chat-bot settings (save)', () => picker.updateChatbotConfig(3, { bot_name: 'Taken over' })],
    ['channels (connect)', () => picker.connectTelegram(3, '123123123:AAHk-exampleTokenForTests_0123456789')],
    ['the site team', () => picker.getTeam(3)],
    ['site deletion', () => picker.deleteSite(3)],
  ])('is refused %s', async (_, call) => {
    const reply = await call();
    expect(reply).toMatchObject({ success: false, error_code: 'forbidden' });
  });

  it('sees the statistics once the owner allows them, and loses the site when disabled', async () => {
    const team = (await olga.getTeamFull()).operators;
    const member = team.find((m) => m.email === PICKER_EMAIL);
    await olga.updateTeamMember(member.id, { name: member.name, status: 'active', permissions: { ...member.permissions, can_view_stats: true } });
    expect((await picker.getStats(3)).success).toBe(true);
    await olga.updateTeamMember(member.id, { name: member.name, status: 'disabled', permissions: member.permissions });
    expect((await picker.getSites()).sites.map((s) => s.id)).toEqual([2]);
    expect((await picker.getActiveChats(3)).success).toBe(false);
    await olga.updateTeamMember(member.id, { name: member.name, status: 'active', permissions: member.permissions });
    expect((await picker.getSites()).sites.map((s) => s.id)).toEqual([2, 3]);
  });
});

describe('chats of one site between its operators', () => {
  it('keeps a chat of another operator out of a member’s reach, but not the owner’s', async () => {
    // Chat 102 of site 1 is Dana's (the owner's); Olga is a member there.
    const olgaView = await olga.getActiveChats(1);
    expect(olgaView.chats.map((c) => c.id)).not.toContain(102);
    expect(olgaView.is_owner).toBe(false);
    expect((await olga.sendMessage(102, 'Mine now')).success).toBe(false);
    expect((await olga.closeChat(102)).success).toBe(false);
    expect((await demo.getActiveChats(1)).chats.map((c) => c.id)).toContain(102);
  });

  it('refuses to accept a chat a colleague took a moment earlier', async () => {
    expect((await olga.acceptChat(101)).success).toBe(true);
    const late = await demo.acceptChat(101);
    expect(late).toMatchObject({ success: false, error: 'Chat already accepted by another operator', error_code: 'already_accepted' });
  });
});
