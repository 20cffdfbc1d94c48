// Bad requests get an envelope with `success` false, a readable error and a
// code, change nothing, and never bring the service down.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, clientFor, control, request, startService } from './helpers.js';

let service;
let token;
let api;

beforeAll(async () => {
  service = await startService();
  ({ api, token } = await clientFor(service, DEMO_EMAIL));
});
afterAll(() => service.close());

const huge = 'x'.repeat(10_001);
const tooBigAvatar = `data:image/png;base64,${'A'.repeat(2_796_204)}`;

// [what, method, path, JSON body, HTTP status, error code]
const CASES = [
  ['active chats without a site', 'GET', '/api/v1/operator/active-chats', undefined, 400, 'missing_site_id'],
  ['active chats of a site id that is not a number', 'GET', '/api/v1/operator/active-chats?site_id=1;2', undefined, 404, 'site_not_found'],
  ['messages of an unknown chat', 'GET', '/api/v1/conversations/999999/messages', undefined, 404, 'conversation_not_found'],
  ['a message without conversation', 'POST', '/api/v1/operator/message', { content: 'hi' }, 400, 'missing_fields'],
  ['an empty message', 'POST', '/api/v1/operator/message', { conversation_id: 102, content: '   ' }, 400, 'empty_message'],
  ['a message that is not text', 'POST', '/api/v1/operator/message', { conversation_id: 102, content: { text: 'hi' } }, 400, 'invalid_content'],
  ['a message that is too long', 'POST', '/api/v1/operator/message', { conversation_id: 102, content: huge }, 400, 'invalid_content'],
  ['a picture from a script address', 'POST', '/api/v1/operator/message', { conversation_id: 102, content: '', image_url: 'javascript:alert(1)' }, 400, 'invalid_image_url'],
  ['a conversation id that is a list', 'POST', '/api/v1/operator/note', { conversation_id: [102], content: 'x' }, 404, 'conversation_not_found'],
  ['a transfer without operator', 'POST', '/api/v1/operator/transfer/102', {}, 400, 'missing_fields'],
  ['a transfer to someone outside the site', 'POST', '/api/v1/operator/transfer/102', { operator_id: 2 }, 404, 'operator_not_found'],
  ['a transfer to the chat’s own operator', 'POST', '/api/v1/operator/transfer/102', { operator_id: 1 }, 409, 'same_operator'],
  ['a status that is not a boolean', 'POST', '/api/v1/operator/set-status', { site_id: 1, online: 'yes' }, 400, 'invalid_status'],
  ['a heartbeat with a site list of junk', 'POST', '/api/v1/operator/heartbeat', { site_ids: ['a', 1] }, 400, 'invalid_site_ids'],
  ['a heartbeat without sites', 'POST', '/api/v1/operator/heartbeat', {}, 400, 'invalid_site_ids'],
  ['a block type outside the three', 'POST', '/api/v1/operator/conversation/102/block', { blocked: true, block_type: 'all' }, 400, 'invalid_block_type'],
  ['a block state that is not a boolean', 'POST', '/api/v1/operator/conversation/102/block', { blocked: 'true', block_type: 'ai' }, 400, 'invalid_body'],
  ['a visitor language outside the list', 'POST', '/api/v1/operator/translation/set-lang', { conversation_id: 102, lang: 'xx' }, 400, 'invalid_lang'],
  ['a translation switch that is not a boolean', 'POST', '/api/v1/operator/translation/toggle', { conversation_id: 102, enabled: 1 }, 400, 'invalid_body'],
  ['visitor data of the wrong type', 'PUT', '/api/v1/operator/conversation/102/visitor', { visitor_custom_name: 42 }, 400, 'invalid_body'],
  ['a proactive message to nobody online', 'POST', '/api/v1/operator/proactive-message', { site_id: 1, session_id: 'vs_gone', content: 'Hi' }, 404, 'visitor_not_found'],
  ['a proactive message without text', 'POST', '/api/v1/operator/proactive-message', { site_id: 1, session_id: 'vs_guest_5d21', content: ' ' }, 400, 'empty_message'],
  ['a canned reply without title', 'POST', '/api/v1/sites/1/canned-responses', { title: '  ', content: 'x' }, 400, 'invalid_body'],
  ['a canned reply with a shared flag as text', 'POST', '/api/v1/sites/1/canned-responses', { title: 'x', content: 'y', is_shared: 'f' }, 400, 'invalid_body'],
  ['a time-out of 0', 'PUT', '/api/v1/sites/1/chatbot', { operator_timeout: 0 }, 400, 'invalid_value'],
  ['a routing that is not JSON', 'PUT', '/api/v1/sites/1/chatbot', { operator_routing: 'priority please' }, 400, 'invalid_value'],
  ['a routing mode outside the two', 'PUT', '/api/v1/sites/1/chatbot', { operator_routing: '{"mode":"random"}' }, 400, 'invalid_value'],
  ['a widget position outside the two', 'PUT', '/api/v1/sites/1/chatbot', { position: 'top' }, 400, 'invalid_value'],
  ['an operator avatar that is a GIF', 'PUT', '/api/v1/sites/1/chatbot', { operator_avatar_url: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=' }, 400, 'invalid_value'],
  ['an operator avatar above 2 MB', 'PUT', '/api/v1/sites/1/chatbot', { operator_avatar_url: tooBigAvatar }, 400, 'invalid_value'],
  ['a notification address that is not one', 'PUT', '/api/v1/sites/1/chatbot', { email_notify_address: 'nobody' }, 400, 'invalid_value'],
  ['a privacy address with a script scheme', 'PUT', '/api/v1/sites/1/chatbot', { privacy_policy_url: 'javascript:alert(document.cookie)' }, 400, 'invalid_value'],
  ['a widget colour that is CSS text', 'PUT', '/api/v1/sites/1/chatbot', { header_color: 'red;}body{display:none' }, 400, 'invalid_value'],
  ['a primary colour left empty', 'PUT', '/api/v1/sites/1/chatbot', { primary_color: '' }, 400, 'invalid_value'],
  ['a bot avatar that is an SVG', 'PUT', '/api/v1/sites/1/chatbot', { bot_avatar_url: 'data:image/svg+xml;base64,PHN2Zy8+' }, 400, 'invalid_value'],
  ['a session limit above 200', 'PUT', '/api/v1/sites/1/chatbot', { max_messages_per_session: 999 }, 400, 'invalid_value'],
  ['a bot token of the wrong form', 'POST', '/api/v1/sites/1/channels/telegram', { bot_token: 'abc' }, 400, 'invalid_bot_token'],
  ['a channel switch that is not a boolean', 'PUT', '/api/v1/sites/2/channels/1', { show_on_site: 'on' }, 404, 'site_not_found'],
  ['a knowledge page of text', 'GET', '/api/v1/sites/1/knowledge?page=abc', undefined, 400, 'invalid_page'],
  ['a knowledge type outside the three', 'GET', '/api/v1/sites/1/knowledge?type=pdf', undefined, 400, 'invalid_type'],
  ['a knowledge entry of type crawl', 'POST', '/api/v1/sites/1/knowledge', { type: 'crawl', content: 'x' }, 400, 'invalid_type'],
  ['a knowledge entry without text', 'POST', '/api/v1/sites/1/knowledge', { type: 'custom', content: '  ' }, 400, 'missing_content'],
  ['a page address without scheme', 'POST', '/api/v1/sites/1/crawl-url', { url: 'demo-shop.example/about' }, 400, 'invalid_url'],
  ['a page address of another scheme', 'POST', '/api/v1/sites/1/crawl-url', { url: 'file:///etc/passwd' }, 400, 'invalid_url'],
  ['an invitation without e-mail', 'POST', '/api/v1/team', { name: 'X', site_ids: [1] }, 400, 'invalid_email'],
  ['an invitation for a site of another account', 'POST', '/api/v1/team', { email: 'x@mail.example', site_ids: [2] }, 404, 'site_not_found'],
  ['an invitation for an existing member', 'POST', '/api/v1/team', { email: 'OLGA@nemla.local', site_ids: [1] }, 409, 'operator_exists'],
  ['a member without invitation and with a short password', 'POST', '/api/v1/team', { email: 'y@mail.example', site_ids: [1], send_invite: false, password: '1234567' }, 400, 'password_too_short'],
  ['permissions that are not booleans', 'POST', '/api/v1/team', { email: 'z@mail.example', site_ids: [1], permissions: { can_view_stats: 'yes' } }, 400, 'invalid_permissions'],
  ['a member status outside the list', 'PUT', '/api/v1/team/1', { status: 'boss' }, 400, 'invalid_status'],
  ['a resend for a member who joined', 'POST', '/api/v1/team/1/resend-invite', undefined, 409, 'not_pending'],
  ['a rating score outside 1 to 3', 'GET', '/api/v1/sites/1/ratings?page=1&score=5', undefined, 400, 'invalid_score'],
  ['a rating date of another form', 'GET', '/api/v1/sites/1/ratings/stats?date_from=01.02.2024', undefined, 400, 'invalid_date'],
  ['a rating date that does not exist', 'GET', '/api/v1/sites/1/ratings?date_to=2024-02-30', undefined, 400, 'invalid_date'],
  ['an analytics period outside the five', 'GET', '/api/v1/sites/1/analytics?period=decade', undefined, 400, 'invalid_period'],
  ['a history status outside the list', 'GET', '/api/v1/sites/1/conversations?status=deleted', undefined, 400, 'invalid_status'],
  ['a history page of 0', 'GET', '/api/v1/sites/1/conversations?page=0', undefined, 400, 'invalid_page'],
];

describe('bad input', () => {
  it.each(CASES)('%s is refused', async (_, method, path, json, status, code) => {
    const res = await request(service, method, path, { token, json });
    expect(res.status).toBe(status);
    expect(res.body).toMatchObject({ success: false, error_code: code });
    expect(res.body.error).toEqual(expect.any(String));
  });

  it('changes nothing', async () => {
    const { chats } = await api.getActiveChats(1);
    expect(chats.find((c) => c.id === 102)).toMatchObject({ mode: 'operator', operator_id: 1, visitor_blocked: false });
    expect((await api.getMessages(102)).messages).toHaveLength(4);
    expect((await api.getChatbotConfig(1)).config).toMatchObject({ operator_timeout: 60, position: 'right', operator_avatar_url: '' });
    expect((await api.getTeamFull()).operators).toHaveLength(2);
    expect((await api.getKnowledge(1)).data).toHaveLength(6);
  });

  it.each([
    ['a body that is not JSON', '/api/v1/operator/message', '{"conversation_id": 102,', 'invalid_json'],
    ['a JSON list as body', '/api/v1/operator/note', '[1, 2]', 'invalid_body'],
  ])('answers %s with an envelope', async (_, path, body, code) => {
    const res = await request(service, 'POST', path, { token, body, headers: { 'Content-Type': 'application/json' } });
    expect(res.status).toBe(400);
    expect(res.body).toMatchObject({ success: false, error_code: code });
  });

  it('refuses an upload that is not a picture', async () => {
    const form = new FormData();
    form.append('image', new File(['#!/bin/sh'], 'run.sh', { type: 'text/x-shellscript' }));
    form.append('site_id', '1');
    const reply = await (await fetch(`${service.url}/api/v1/operator/upload-image`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form })).json();
    expect(reply).toMatchObject({ success: false, error_code: 'invalid_format' });
  });

  it('takes a large picture in the chat-bot settings', async () => {
    const avatar = `data:image/png;base64,${'A'.repeat(2_000_000)}`;
    const reply = await api.updateChatbotConfig(1, { operator_avatar_url: avatar });
    expect(reply.success).toBe(true);
    expect((await api.getChatbotConfig(1)).config.operator_avatar_url).toHaveLength(avatar.length);
  });

  it('takes the widget colours as #RRGGBB, the optional ones also empty, and an http(s) privacy address', async () => {
    const body = { header_color: '', close_button_color: '#AaBbCc', primary_color: '#123456', privacy_policy_url: 'https://demo-shop.example/privacy' };
    expect((await api.updateChatbotConfig(1, body)).success).toBe(true);
    expect((await api.getChatbotConfig(1)).config).toMatchObject(body);
  });

  it('refuses control calls with bad input', async () => {
    for (const [method, path, json] of [
      ['POST', '/conversations', { site_id: 1, mode: 'archived' }],
      ['POST', '/conversations/102/state', { status: 'gone' }],
      ['POST', '/conversations/102/visitor-message', { content: '' }],
      ['POST', '/sites/1/routing', { include_owner: 'no' }],
      ['POST', '/simulator/step', { count: 1000 }],
    ]) {
      expect(await control(service, method, path, json)).toMatchObject({ success: false });
    }
  });

  it('is still serving', async () => {
    expect((await api.getSites()).success).toBe(true);
  });
});
