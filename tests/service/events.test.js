// The socket events that the service pushes when operators act through the
// REST interface and when visitors act (here through the test control).
import { io as connectClient } from 'socket.io-client';
import { afterAll, afterEach, beforeEach, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, OLGA_EMAIL, PICKER_EMAIL, clientFor, control, startService } from './helpers.js';

let service;
let demo;
let olga;
const sockets = [];

beforeEach(async () => {
  service = await startService();
  demo = await clientFor(service, DEMO_EMAIL);
  olga = await clientFor(service, OLGA_EMAIL);
});
afterEach(async () => {
  while (sockets.length) sockets.pop().disconnect();
  await service.close();
});

// A connected operator socket that records every pushed event.
async function follow(session, siteIds) {
  const socket = connectClient(`${service.url}/operator`, { path: '/ws/', auth: { token: session.token, siteIds }, transports: ['websocket'], reconnection: false, forceNew: true });
  sockets.push(socket);
  const events = [];
  socket.on('event', (e) => events.push(e));
  await new Promise((resolve, reject) => {
    socket.once('connect', resolve);
    socket.once('connect_error', reject);
  });
  return { socket, events };
}

// Resolves with the first recorded event of that type (waiting for it).
function eventOf(recorder, type, match = () => true) {
  const found = () => recorder.events.find((e) => e.type === type && match(e));
  if (found()) return Promise.resolve(found());
  return new Promise((resolve) => {
    const check = () => {
      if (!found()) return;
      recorder.socket.off('event', check);
      resolve(found());
    };
    recorder.socket.on('event', check);
  });
}

// Every event pushed up to now has arrived: events of one socket keep their
// order, so once a marker pushed last comes back, nothing earlier is missing.
async function settle(recorder) {
  const marker = `marker-${Math.random()}`;
  const back = eventOf(recorder, 'system_message', (e) => e.content === marker);
  await control(service, 'POST', '/events', { event: { type: 'system_message', content: marker } });
  await back;
}

describe('operator actions', () => {
  it('sends an operator message to the other operators of the site, not back to its author', async () => {
    const mine = await follow(demo, [1]);
    const colleague = await follow(olga, [1, 3]);
    const reply = await demo.api.sendMessage(102, 'We found your payment.');
    expect(reply.success).toBe(true);
    const { messages } = await demo.api.getMessages(102);
    expect(await eventOf(colleague, 'operator_reply')).toEqual({
      type: 'operator_reply',
      conversation_id: 102,
      // The stored message's id, so consoles merge it with their loads by id.
      message_id: messages.at(-1).id,
      content: 'We found your payment.',
      msg_type: 'text',
      image_url: null,
      content_translated: '[it] We found your payment.',
      source_lang: 'en',
      target_lang: 'it',
      operator_id: 1,
      operator_name: 'Dana Demo',
      operator_avatar_url: '',
      source: 'web',
    });
    await settle(mine);
    expect(mine.events.some((e) => e.type === 'operator_reply')).toBe(false);
  });

  it('announces an accepted chat to everyone on the site', async () => {
    const mine = await follow(demo, [1]);
    const colleague = await follow(olga, [1]);
    await demo.api.acceptChat(101);
    expect(await eventOf(colleague, 'chat_accepted')).toEqual({ type: 'chat_accepted', conversation_id: 101 });
    expect(await eventOf(mine, 'chat_accepted')).toEqual({ type: 'chat_accepted', conversation_id: 101 });
  });

  it('announces a transfer with both operators', async () => {
    const colleague = await follow(olga, [1]);
    await demo.api.transferChat(102, 3);
    expect(await eventOf(colleague, 'chat_transferred')).toEqual({ type: 'chat_transferred', conversation_id: 102, from_operator_id: 1, to_operator_id: 3, visitor_name: 'Marco' });
    const { chats } = await olga.api.getActiveChats(1);
    expect(chats.find((c) => c.id === 102)).toMatchObject({ mode: 'operator', operator_id: 3 });
  });

  it('announces a closed chat with the name of the operator who closed it', async () => {
    const colleague = await follow(olga, [1]);
    await demo.api.closeChat(102);
    expect(await eventOf(colleague, 'chat_closed')).toEqual({ type: 'chat_closed', conversation_id: 102, operator_name: 'Dana Demo' });
    expect((await demo.api.getActiveChats(1)).chats.map((c) => c.id)).toEqual([101]);
  });

  it('reaches only the sockets that follow the chat’s site', async () => {
    const picker = await clientFor(service, PICKER_EMAIL);
    const elsewhere = await follow(picker, [2, 3]);
    const colleague = await follow(olga, [1]);
    await demo.api.acceptChat(101);
    await eventOf(colleague, 'chat_accepted');
    await settle(elsewhere);
    expect(elsewhere.events.map((e) => e.type)).toEqual(['system_message']);
  });
});

describe('team changes', () => {
  it('stops the events of a site for a member who was disabled there', async () => {
    const colleague = await follow(olga, [1]);
    await demo.api.updateTeamMember(1, { name: 'Olga Operator', status: 'disabled', permissions: {} });
    await demo.api.acceptChat(101);
    await settle(colleague);
    expect(colleague.events.map((e) => e.type)).toEqual(['system_message']);
  });
});

describe('visitor actions', () => {
  it('pushes a visitor’s message with its routing', async () => {
    const mine = await follow(demo, [1]);
    const res = await control(service, 'POST', '/conversations/101/visitor-message', { content: 'Still there?' });
    expect(res.success).toBe(true);
    const pushed = await eventOf(mine, 'visitor_message');
    expect(pushed).toMatchObject({ conversation_id: 101, message: 'Still there?', visitor_name: 'Anna', routed_to: null });
    const { messages } = await demo.api.getMessages(101);
    expect(messages.at(-1)).toMatchObject({ id: pushed.message_id, role: 'visitor', content: 'Still there?' });
  });

  it('routes a new chat to the first online operator of a priority list', async () => {
    await control(service, 'POST', '/sites/1/routing', { mode: 'priority', list: [3, 1], include_owner: true });
    await control(service, 'POST', '/presence', { email: OLGA_EMAIL, site_id: 1, online: true });
    const mine = await follow(demo, [1]);
    const { conversation } = await control(service, 'POST', '/conversations', { site_id: 1, visitor_name: 'Ida', content: 'Help!' });
    expect(await eventOf(mine, 'transfer_request')).toEqual({ type: 'transfer_request', conversation_id: conversation.id, visitor_name: 'Ida', routed_to: 3 });
    // Olga sees it waiting for her; with Olga offline it goes to the owner.
    expect((await olga.api.getActiveChats(1)).chats.map((c) => c.id)).toContain(conversation.id);
    await control(service, 'POST', '/presence', { email: OLGA_EMAIL, site_id: 1, online: false });
    const next = await control(service, 'POST', '/conversations', { site_id: 1, content: 'Anyone?' });
    expect(next.conversation.routed_to).toBe(1);
  });

  it('passes a chat on to the next online operator when the first does not answer', async () => {
    await control(service, 'POST', '/sites/1/routing', { mode: 'priority', list: [3, 1], include_owner: true });
    await control(service, 'POST', '/presence', { email: OLGA_EMAIL, site_id: 1, online: true });
    await control(service, 'POST', '/presence', { email: DEMO_EMAIL, site_id: 1, online: true });
    const { conversation } = await control(service, 'POST', '/conversations', { site_id: 1, content: 'Hello?' });
    expect(conversation.routed_to).toBe(3);
    const mine = await follow(demo, [1]);
    expect((await control(service, 'POST', '/routing/escalate', {})).conversation_ids).toEqual([]);
    expect((await control(service, 'POST', '/routing/escalate', { force: true })).conversation_ids).toEqual([conversation.id]);
    const text = 'No answer: the chat passed to Dana Demo';
    expect(await eventOf(mine, 'routing_update')).toEqual({ type: 'routing_update', conversation_id: conversation.id, message: text });
    expect(await eventOf(mine, 'transfer_request')).toEqual({ type: 'transfer_request', conversation_id: conversation.id, visitor_name: '', routed_to: 1 });
    // Nobody else online: the chat is offered to all.
    await control(service, 'POST', '/presence', { email: OLGA_EMAIL, site_id: 1, online: false });
    await control(service, 'POST', '/routing/escalate', { force: true });
    expect((await demo.api.getActiveChats(1)).chats.find((c) => c.id === conversation.id).routed_to).toBe(null);
  });

  it('tells the operators of a rating in the chat', async () => {
    const mine = await follow(demo, [1]);
    await control(service, 'POST', '/ratings', { conversation_id: 102, score: 3, comment: 'Great' });
    expect(await eventOf(mine, 'system_message')).toEqual({ type: 'system_message', conversation_id: 102, content: 'The visitor rated the chat 3 of 3' });
    expect((await demo.api.getMessages(102)).ratings).toEqual([expect.objectContaining({ score: 3, rated_entity_type: 'operator', rated_entity_id: 1, comment: 'Great' })]);
  });

  it('pushes a notice of the service to every console', async () => {
    const mine = await follow(demo, [1]);
    const added = await control(service, 'POST', '/notifications', { title: 'Maintenance', message: 'Tonight', platforms: ['plimo'] });
    expect(added.delivered).toBe(1);
    expect(await eventOf(mine, 'admin_notification')).toEqual({ type: 'admin_notification', id: added.notification.id, title: 'Maintenance', message: 'Tonight', platforms: ['plimo'] });
  });

  it('reports the routing flags of a site with its chats', async () => {
    await control(service, 'POST', '/sites/1/routing', { include_owner: false });
    expect(await demo.api.getActiveChats(1)).toMatchObject({ success: true, is_owner: true, include_owner: false });
  });

  it('hands a proactive contact to its operator when the visitor answers', async () => {
    const mine = await follow(demo, [1]);
    const sent = await demo.api.sendProactiveMessage(1, 'vs_guest_5d21', 'Need help choosing?');
    expect(sent.success).toBe(true);
    const again = await demo.api.sendProactiveMessage(1, 'vs_guest_5d21', 'Hello?');
    expect(again).toMatchObject({ success: false, error_code: 'proactive_already_sent' });
    await control(service, 'POST', `/conversations/${sent.conversation_id}/visitor-message`, { content: 'Yes please' });
    expect(await eventOf(mine, 'visitor_message')).toMatchObject({ conversation_id: sent.conversation_id, proactive_operator_id: 1, routed_to: 1 });
    const chat = (await demo.api.getActiveChats(1)).chats.find((c) => c.id === sent.conversation_id);
    expect(chat).toMatchObject({ mode: 'operator', operator_id: 1 });
  });

  it.each([
    ['comes online', () => control(service, 'POST', '/visitors', { site_id: 1, session_id: 'vs_new', page: 'https://demo-shop.example/', title: 'Home', lang: 'en' }), 'visitor_online', { session_id: 'vs_new', page: 'https://demo-shop.example/', title: 'Home', referrer: '', lang: 'en' }],
    ['changes the page', () => control(service, 'POST', '/visitors/vs_anna_7f3c/page', { page: 'https://demo-shop.example/cart', title: 'Cart' }), 'page_changed', { conversation_id: 101, title: 'Cart', url: 'https://demo-shop.example/cart' }],
    ['leaves', () => control(service, 'DELETE', '/visitors/vs_anna_7f3c'), 'visitor_left', { conversation_id: 101 }],
    ['goes offline', () => control(service, 'DELETE', '/visitors/vs_guest_5d21'), 'visitor_offline', { session_id: 'vs_guest_5d21' }],
    ['types', () => control(service, 'POST', '/conversations/101/visitor-typing', { text: 'Hel' }), 'visitor_typing', { conversation_id: 101, text: 'Hel' }],
    ['declines a proactive message', () => control(service, 'POST', '/visitors/vs_guest_5d21/decline'), 'proactive_declined', { session_id: 'vs_guest_5d21' }],
  ])('pushes an event when a visitor %s', async (_, act, type, fields) => {
    const mine = await follow(demo, [1]);
    expect((await act()).success).toBe(true);
    expect(await eventOf(mine, type)).toEqual({ type, ...fields });
  });
});

describe('presence', () => {
  it('keeps an operator online while heartbeats come, over REST and over the socket', async () => {
    await demo.api.setStatus(1, true);
    // The last heartbeat is long past: the colleague sees Dana offline.
    await control(service, 'POST', '/presence', { email: DEMO_EMAIL, site_id: 1, online: true, fresh: false });
    const dana = async () => (await olga.api.getOperators(1)).operators.find((o) => o.id === 1).online;
    expect(await dana()).toBe(false);
    await demo.api.heartbeatMulti([1]);
    expect(await dana()).toBe(true);
    await control(service, 'POST', '/presence', { email: DEMO_EMAIL, site_id: 1, online: true, fresh: false });
    const socket = await follow(demo, [1]);
    await socket.socket.emitWithAck('heartbeat');
    expect(await dana()).toBe(true);
  });

  it('keeps the chosen status across heartbeats and reads it back per site', async () => {
    await demo.api.setStatus(1, false);
    await demo.api.heartbeatMulti([1]);
    expect(await demo.api.getOperatorStatus(1)).toMatchObject({ success: true, my_online: false });
    expect((await olga.api.getOperators(1)).operators.find((o) => o.id === 1).online).toBe(false);
    await demo.api.setStatus(1, true);
    expect(await demo.api.getOperatorStatus(1)).toMatchObject({ my_online: true, online: true });
  });

  it('counts a heartbeat only for the sites of the account', async () => {
    const reply = await demo.api.heartbeatMulti([1, 2, 3]);
    expect(reply.site_ids).toEqual([1]);
  });
});
