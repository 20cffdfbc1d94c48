// Pushed events in Chromium, on the built page, against the stand-in service: the service's
// own pushes (a visitor writes, a visitor comes online and leaves, a notice is published)
// and events pushed through the control interface reach the console over its socket, and
// the root component reacts: the unread counter, the open chat's pane and selection, the
// online visitors, the notices banner. The reactions are read from the component's state,
// so the test does not depend on how the chat screen draws them.
//
// Where a reaction must NOT happen, a later event whose effect is visible serves as the
// sync point: events reach the page over one socket, in the order they were pushed.

import { describe, expect, it } from 'vitest';
import { useServiceStack, watchToast } from './harness.js';

const DEMO = 'demo@nemla.local'; // user 1, owns site 1 with chats 101 (pending) and 102 (own)
const PASSWORD = 'demo-password-1';
const DEMO_ID = 1;

const stack = useServiceStack({ passwords: { [DEMO]: PASSWORD } });

// A page with the demo account's stored session on site 1, its socket connected and its
// chat list loaded.
async function openConsole() {
  const credentials = await stack.credentialsFor(DEMO, PASSWORD);
  const { page } = await stack.openPage({
    storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' },
  });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.waitForFunction(() => {
    const app = window.Alpine.$data(document.getElementById('app'));
    return app.connected === true && Array.isArray(app.chats) && app.chats.some((c) => c.id === 101);
  });
  return { page, errors };
}

const state = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);

// Waits until `predicate(app, arg)` holds in the page; the predicate is sent as source text.
const waitFor = (page, predicate, arg = null) =>
  page.waitForFunction(
    `(${predicate.toString()})(window.Alpine.$data(document.getElementById('app')), ${JSON.stringify(arg)})`,
  );

async function pushEvent(event) {
  const reply = await stack.control('POST', 'events', { event, email: DEMO });
  expect(reply).toMatchObject({ success: true, delivered: 1 });
}

async function openChat(page, id) {
  await page.evaluate((chatId) => window.Alpine.$data(document.getElementById('app')).selectChat(chatId), id);
  await waitFor(page, (app, chatId) => app.selectedId === chatId && app.loadingMessages === false, id);
}

describe('pushed events', () => {
  it("a visitor's message raises the unread counter, or lands in the pane of the open chat", async () => {
    const { page, errors } = await openConsole();
    expect(await state(page, '_unreadCount')).toBe(0);

    // Chat 101 is not open: counted.
    await stack.control('POST', 'conversations/101/visitor-message', { content: 'Is anyone there?' });
    await waitFor(page, (app) => app._unreadCount === 1);

    // Chat 102 opened (the selection lowers the counter): its message is appended instead.
    await openChat(page, 102);
    expect(await state(page, '_unreadCount')).toBe(0);
    const before = (await state(page, 'messages')).length;
    await stack.control('POST', 'conversations/102/visitor-message', { content: 'Thanks, that helps.' });
    await waitFor(page, (app, n) => app.messages.length === n + 1, before);
    const last = (await state(page, 'messages')).at(-1);
    expect(last).toMatchObject({ role: 'visitor', content: 'Thanks, that helps.' });
    expect(Date.parse(last.created_at)).not.toBeNaN();
    expect(await state(page, '_unreadCount')).toBe(0);
    expect(errors).toEqual([]);
  });

  it("the operator's own console reply is not repeated; the same reply from Telegram is shown", async () => {
    const { page, errors } = await openConsole();
    await openChat(page, 102);
    const before = (await state(page, 'messages')).length;
    const reply = { type: 'operator_reply', conversation_id: 102, operator_id: String(DEMO_ID), operator_name: 'Demo' };
    await pushEvent({ ...reply, content: 'Typed in the console' });
    await pushEvent({ ...reply, content: 'Sent from Telegram', source: 'telegram' });
    await waitFor(page, (app) => app.messages.some((m) => m.content === 'Sent from Telegram'));
    const added = (await state(page, 'messages')).slice(before);
    expect(added).toHaveLength(1);
    expect(added[0]).toMatchObject({ role: 'operator', source: 'telegram', operator_name: 'Demo', msg_type: 'text' });
    expect(errors).toEqual([]);
  });

  it('chat requests count once within the repeat window; one routed elsewhere and an unknown kind count nothing', async () => {
    const { page, errors } = await openConsole();
    await pushEvent({ type: 'transfer_request', conversation_id: 101, visitor_name: 'Anna' });
    await pushEvent({ type: 'transfer_request', conversation_id: 101, visitor_name: 'Anna' });
    await pushEvent({ type: 'transfer_request', conversation_id: 555, routed_to: 42 });
    await pushEvent({ type: 'visitor_sneezed', conversation_id: 101 });
    // The sync point: a counted request after all of the above.
    await pushEvent({ type: 'transfer_request', conversation_id: 556, routed_to: DEMO_ID });
    await waitFor(page, (app) => app._recentTransfers && 'tr:556' in app._recentTransfers);
    expect(await state(page, '_unreadCount')).toBe(2);
    expect(Object.keys(await state(page, '_recentTransfers')).sort()).toEqual(['tr:101', 'tr:555', 'tr:556']);
    expect(errors).toEqual([]);
  });

  it('a closed open chat gets its line and toast, leaves the list, and is deselected after a moment', async () => {
    const { page, errors } = await openConsole();
    await openChat(page, 102);
    await stack.control('POST', 'conversations/102/state', { status: 'closed' });
    const closed = await watchToast(page);
    await pushEvent({ type: 'chat_closed', conversation_id: 102, operator_name: 'Olga' });
    await waitFor(page, (app) => app.messages.some((m) => m.role === 'system' && m.content === 'Olga closed the chat'));
    expect((await state(page, 'chats')).map((c) => c.id)).not.toContain(102);
    await expect.poll(() => closed.text()).toContain('Olga closed the chat');
    await waitFor(page, (app) => app.selectedId === null && app.selectedChat === null && app.messages.length === 0);
    expect(errors).toEqual([]);
  });

  it('visitors coming online and going offline keep the online list current', async () => {
    const { page, errors } = await openConsole();
    await stack.control('POST', 'visitors', {
      site_id: 1,
      session_id: 'vs_e2e_eve',
      name: 'Eve',
      page: 'https://demo-shop.example/',
      title: 'Home',
    });
    // Added by the event at once, then replaced by the reload it starts, which brings the
    // service's full record (with the name).
    await waitFor(page, (app) => app.onlineVisitors.some((v) => v.session_id === 'vs_e2e_eve' && v.name === 'Eve'));
    await stack.control('POST', 'visitors/vs_e2e_eve/page', { page: 'https://demo-shop.example/cart', title: 'Cart' });
    await waitFor(page, (app) =>
      app.onlineVisitors.some(
        (v) => v.session_id === 'vs_e2e_eve' && v.page === 'https://demo-shop.example/cart' && v.title === 'Cart',
      ),
    );
    await stack.control('DELETE', 'visitors/vs_e2e_eve');
    await waitFor(page, (app) => !app.onlineVisitors.some((v) => v.session_id === 'vs_e2e_eve'));
    expect(errors).toEqual([]);
  });

  it('a published notice for this console is shown; one for another platform is not', async () => {
    const { page, errors } = await openConsole();
    const webOnly = await stack.control('POST', 'notifications', { title: 'Web only', platforms: ['web'] });
    expect(webOnly.delivered).toBe(1);
    // The sync point: a counted chat request pushed after the notice.
    await pushEvent({ type: 'transfer_request', conversation_id: 777 });
    await waitFor(page, (app) => app._unreadCount === 1);
    expect(await state(page, 'adminNotification')).toBeNull();

    const notice = await stack.control('POST', 'notifications', { title: 'Maintenance', message: 'Tonight at 22:00' });
    await waitFor(page, (app) => app.adminNotification !== null);
    expect(await state(page, 'adminNotification')).toEqual({
      id: notice.notification.id,
      title: 'Maintenance',
      message: 'Tonight at 22:00',
    });
    expect(errors).toEqual([]);
  });

  it('a text conversation id is the same chat; a malformed one is ignored; a re-sync shows each message once', async () => {
    const { page, errors } = await openConsole();
    await openChat(page, 102);
    const before = (await state(page, 'messages')).length;
    // The service's own push names the message; one pushed with a text id counts as chat 102.
    await stack.control('POST', 'conversations/102/visitor-message', { content: 'First words' });
    await pushEvent({ type: 'visitor_message', conversation_id: 'x102', message: 'Malformed' });
    await pushEvent({ type: 'visitor_message', conversation_id: '102', message: 'Text id' });
    await waitFor(page, (app) => app.messages.some((m) => m.content === 'Text id'));
    const added = (await state(page, 'messages')).slice(before);
    expect(added.map((m) => m.content)).toEqual(['First words', 'Text id']);
    expect(typeof added[0].id).toBe('number');
    expect(await state(page, '_unreadCount')).toBe(0);
    // A top-up from the service merges by id: nothing doubled, the pushed-only line stays.
    await page.evaluate(() => window.Alpine.$data(document.getElementById('app'))._softRefreshMessages(102));
    const after = (await state(page, 'messages')).slice(before).map((m) => m.content);
    expect(after).toEqual(['First words', 'Text id']);
    expect(errors).toEqual([]);
  });

  // Rows: who writes; the same words three times 1 s apart, then others twice 0.2 s apart.
  it.each([
    ['a visitor', 'visitor'],
    ['another operator', 'operator'],
  ])('%s writing the same words again: every message is shown once, whatever its text', async (_label, who) => {
    const { page, errors } = await openConsole();
    await openChat(page, 102);
    const before = (await state(page, 'messages')).length;
    let write;
    if (who === 'visitor') {
      write = (content) => stack.control('POST', 'conversations/102/visitor-message', { content });
    } else {
      // Another operator's replies as the service pushes them, each with its stored id.
      let id = 9000;
      write = (content) => {
        id += 1;
        return pushEvent({ type: 'operator_reply', conversation_id: 102, message_id: id, content, operator_id: 3, operator_name: 'Olga' });
      };
    }
    const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const sent = [['ok', 0], ['ok', 1000], ['ok', 1000], ['thanks', 1000], ['thanks', 200]];
    for (const [content, after] of sent) {
      await pause(after);
      await write(content);
    }
    await waitFor(page, (app, n) => app.messages.length === n + 5, before);
    const added = (await state(page, 'messages')).slice(before);
    expect(added.map((m) => m.content)).toEqual(['ok', 'ok', 'ok', 'thanks', 'thanks']);
    expect(new Set(added.map((m) => m.id)).size).toBe(5);
    if (who === 'visitor') {
      // A top-up from the service changes nothing.
      await page.evaluate(() => window.Alpine.$data(document.getElementById('app'))._softRefreshMessages(102));
      expect((await state(page, 'messages')).slice(before).map((m) => m.content)).toEqual(['ok', 'ok', 'ok', 'thanks', 'thanks']);
    }
    expect(errors).toEqual([]);
  });

  it('a burst of pushed messages starts one more chat-list load, not one per event', async () => {
    const { page, errors } = await openConsole();
    await openChat(page, 102);
    // No load of the list may still run from the start: the burst's own load must be the
    // first one the log sees, and the sync call below must come after it began.
    await page.evaluate(() => window.Alpine.$data(document.getElementById('app')).loadChats());
    await stack.control('DELETE', 'requests');
    // The first reload is held, so the whole burst arrives while it is in flight.
    await stack.control('POST', 'refusals', { path: '/api/v1/operator/active-chats', method: 'GET', hold_ms: 1000 });
    const burstLoad = page.waitForRequest(
      (r) => r.method() === 'GET' && new URL(r.url()).pathname === '/api/v1/operator/active-chats',
    );
    const events = Array.from({ length: 200 }, (_, i) => ({
      type: 'visitor_message',
      conversation_id: i % 2 === 0 ? 102 : 101,
      message: `burst ${i}`,
    }));
    const reply = await stack.control('POST', 'events', { events, email: DEMO });
    expect(reply).toMatchObject({ success: true, count: 200 });
    await burstLoad;
    await waitFor(page, (app) => app.messages.some((m) => m.content === 'burst 198') && app._unreadCount === 100);
    // The sync point: a load asked for now waits for the runs before it.
    await page.evaluate(() => window.Alpine.$data(document.getElementById('app')).loadChats());
    const { requests } = await stack.control('GET', 'requests');
    const loads = requests.filter((r) => r.method === 'GET' && r.path === '/api/v1/operator/active-chats');
    expect(loads.length).toBeGreaterThanOrEqual(2);
    expect(loads.length).toBeLessThanOrEqual(3);
    const burst = (await state(page, 'messages')).filter((m) => m.content.startsWith('burst '));
    expect(burst).toHaveLength(100);
    expect(errors).toEqual([]);
  });
});
