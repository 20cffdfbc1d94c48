// The real-time session in Chromium, on the built page, against the stand-in service with its
// real socket.io server: the socket dot after entering a site, the session coming back after
// the service drops the socket, and the status control setting every site. The network
// cases run through a loopback proxy the test controls: short gaps, WebSocket upgrades
// blocked, a token refused after a restart, a load held back while the operator sends.

import { afterEach, describe, expect, it } from 'vitest';
import { useServiceStack, watchToast } from './harness.js';
import { startProxy } from './proxy.js';

// The black hole of the dead-link test, and how long after its end everything must be in
// (a generous bound: the goal is 5 s, printed as a figure).
const HOLE_MS = 20000;
const RETURN_BOUND_MS = 15000;

const PICKER = 'picker@nemla.local';
const PASSWORD = 'picker-password-1';

const stack = useServiceStack({ passwords: { [PICKER]: PASSWORD } });

async function signIn() {
  const reply = await stack.signIn(PICKER, PASSWORD);
  if (!reply.success) throw new Error(`sign-in refused: ${reply.error}`);
  return reply;
}

let proxy = null;
afterEach(async () => {
  if (proxy) await proxy.close();
  proxy = null;
});

// A proxy in front of the service, for the page to reach it through.
async function throughProxy() {
  proxy = await startProxy(Number(new URL(stack.service.url).port));
  return proxy;
}

// A page with a stored session of the picker account in its own site 2 (it also works on
// site 3), entered at start; the console lines are collected. `apiUrl`: where the page
// reaches the service (the proxy, say).
async function openSession({ apiUrl = stack.service.url } = {}) {
  const { token, user } = await signIn();
  const credentials = { apiUrl, token, apiKey: token, siteId: 2, userEmail: PICKER, siteName: 'Garden Store' };
  const { page } = await stack.openPage({
    storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' },
  });
  const consoleLines = [];
  const errors = [];
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return { page, token, user, consoleLines, errors };
}

const appField = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const wsDot = (page) => page.locator('.nav-footer .nav-ws-dot');
const statusDot = (page) => page.locator('.nav-status .nav-status-dot');

// Waits until `predicate(app, arg)` holds in the page; the predicate is sent as source text.
const waitFor = (page, predicate, arg = null) =>
  page.waitForFunction(`(${predicate.toString()})(window.Alpine.$data(document.getElementById('app')), ${JSON.stringify(arg)})`);

async function openChat(page, id) {
  await page.evaluate((chatId) => window.Alpine.$data(document.getElementById('app')).selectChat(chatId), id);
  await waitFor(page, (app, chatId) => app.selectedId === chatId && app.loadingMessages === false, id);
}

// Two chats of the operator on site 2, listed, the first one open. Chats put straight into a
// state are announced by no event: the list is reloaded here.
async function twoOpenChats(page, user, [firstText, secondText]) {
  const make = async (content) =>
    (await stack.control('POST', 'conversations', { site_id: 2, content, mode: 'operator', operator_id: user.id })).conversation;
  const first = await make(firstText);
  const second = await make(secondText);
  await page.evaluate(() => window.Alpine.$data(document.getElementById('app')).loadChats());
  await waitFor(page, (app, id) => app.chats.some((c) => c.id === id), second.id);
  await openChat(page, first.id);
  return [first, second];
}

async function pushEvent(event) {
  const reply = await stack.control('POST', 'events', { event, email: PICKER });
  expect(reply).toMatchObject({ success: true, delivered: 1 });
}

async function sockets() {
  return (await stack.control('GET', 'sockets')).sockets;
}

async function requests(method, path) {
  const { requests: list } = await stack.control('GET', 'requests');
  return list.filter((r) => r.method === method && r.path === path);
}

async function connectedSession(options) {
  const session = await openSession(options);
  const { page } = session;
  await expect.poll(() => wsDot(page).getAttribute('class')).toContain('ws-connected');
  return session;
}

describe('real-time session', () => {
  it('after entering a site the socket dot turns connected; the socket follows all sites', async () => {
    const { page, token, user, consoleLines, errors } = await connectedSession();
    expect(await appField(page, 'connected')).toBe(true);
    expect(await wsDot(page).getAttribute('title')).toBe('WebSocket connected');
    expect(await sockets()).toEqual([expect.objectContaining({ user_id: user.id, site_ids: [2, 3] })]);

    // The session start sent its two REST heartbeats for both sites.
    const { heartbeats } = await stack.control('GET', 'activity');
    const rest = heartbeats.filter((h) => h.via !== 'socket');
    expect(rest.length).toBeGreaterThanOrEqual(2);
    expect(await requests('POST', '/api/v1/operator/heartbeat')).toHaveLength(rest.length);

    // The console names the address and the sites, never the token.
    const connecting = consoleLines.find((l) => l.startsWith('[WS] Connecting to:'));
    expect(connecting).toBe(`[WS] Connecting to: ${stack.service.url}/operator siteIds: [2, 3]`);
    expect(consoleLines.join('\n')).not.toContain(token);
    expect(errors).toEqual([]);
  });

  it('the service drops the socket: the socket comes back, and nothing written meanwhile is lost or hidden by console-only lines', async () => {
    const { page, token, user, consoleLines } = await connectedSession();
    const { conversation } = await stack.control('POST', 'conversations', { site_id: 2, content: 'Hello', mode: 'operator', operator_id: user.id });
    await openChat(page, conversation.id);
    // Two lines that only the console shows.
    await pushEvent({ type: 'visitor_left', conversation_id: conversation.id });
    await pushEvent({ type: 'visitor_returned', conversation_id: String(conversation.id) });
    await waitFor(page, (app) => app.messages.filter((m) => m._consoleOnly).length === 2);

    const { dropped } = await stack.control('POST', 'sockets/drop', { email: PICKER });
    expect(dropped).toBe(1);
    await expect.poll(() => wsDot(page).getAttribute('class')).toContain('ws-disconnected');
    expect(await wsDot(page).getAttribute('title')).toBe('No connection');
    for (const content of ['One', 'Two', 'Three']) {
      await stack.control('POST', `conversations/${conversation.id}/visitor-message`, { content });
    }
    // The console connects again by itself and re-syncs the open chat.
    await expect.poll(() => wsDot(page).getAttribute('class')).toContain('ws-connected');
    await waitFor(page, (app) => ['One', 'Two', 'Three'].every((c) => app.messages.some((m) => m.content === c)));
    const contents = (await appField(page, 'messages')).map((m) => m.content);
    expect(contents.filter((c) => ['Hello', 'One', 'Two', 'Three'].includes(c))).toEqual(['Hello', 'One', 'Two', 'Three']);
    expect(contents).toContain('Visitor left the site');
    expect(contents).toContain('Visitor returned to the site');
    expect(await sockets()).toEqual([expect.objectContaining({ user_id: user.id, site_ids: [2, 3] })]);
    expect(consoleLines.join('\n')).not.toContain(token);
  });

  it('three short network gaps in a row: every message shown once, the unread counter right', async () => {
    await throughProxy();
    const { page, user } = await connectedSession({ apiUrl: proxy.url });
    const [open, other] = await twoOpenChats(page, user, ['Open chat', 'Other chat']);
    const unreadBefore = await appField(page, '_unreadCount');
    const written = [];
    for (let gap = 1; gap <= 3; gap += 1) {
      proxy.down();
      await waitFor(page, (app) => app.connected === false);
      written.push(`open ${gap}`);
      await stack.control('POST', `conversations/${open.id}/visitor-message`, { content: `open ${gap}` });
      await stack.control('POST', `conversations/${other.id}/visitor-message`, { content: `other ${gap} a` });
      await stack.control('POST', `conversations/${other.id}/visitor-message`, { content: `other ${gap} b` });
      proxy.up();
      await waitFor(page, (app) => app.connected === true && app._gap === null);
      await waitFor(page, (app, n) => app._unreadCount === n, unreadBefore + 2 * gap);
      const contents = (await appField(page, 'messages')).map((m) => m.content);
      expect(contents).toEqual(['Open chat', ...written]);
    }
    expect(proxy.counts.connections).toBeGreaterThan(3);
  });

  it('a 20 s black hole while a visitor writes: noticed, and everything is in soon after the network returns', async () => {
    await throughProxy();
    const { page, user } = await connectedSession({ apiUrl: proxy.url });
    const [open, other] = await twoOpenChats(page, user, ['Open chat', 'Other chat']);
    const unreadBefore = await appField(page, '_unreadCount');

    proxy.blackHole();
    const holeEnds = Date.now() + HOLE_MS;
    const written = [];
    for (let i = 1; i <= 3; i += 1) {
      written.push(`in the hole ${i}`);
      await stack.control('POST', `conversations/${open.id}/visitor-message`, { content: `in the hole ${i}` });
      await stack.control('POST', `conversations/${other.id}/visitor-message`, { content: `elsewhere ${i}` });
    }
    // Noticed while the network is still gone: the socket dot says so.
    await waitFor(page, () => document.querySelector('.nav-footer .nav-ws-dot').classList.contains('ws-reconnecting'));
    expect(Date.now()).toBeLessThan(holeEnds);
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, holeEnds - Date.now())));
    proxy.endBlackHole();
    const back = Date.now();
    await page.waitForFunction(
      ([texts, n]) => {
        const app = window.Alpine.$data(document.getElementById('app'));
        return texts.every((c) => app.messages.some((m) => m.content === c)) && app._unreadCount === n && app.connected;
      },
      [written, unreadBefore + 3],
      { timeout: RETURN_BOUND_MS },
    );
    const took = Date.now() - back;
    console.log(`[figure] black hole of ${HOLE_MS / 1000} s: the open chat complete ${(took / 1000).toFixed(1)} s after the network returned`);
    const contents = (await appField(page, 'messages')).map((m) => m.content);
    expect(contents).toEqual(['Open chat', ...written]);
  });

  it("a dead link never blocks another chat: its composer works and it opens once the network returns", async () => {
    await throughProxy();
    const { page, user } = await connectedSession({ apiUrl: proxy.url });
    const [first, second] = await twoOpenChats(page, user, ['First', 'Second']);
    await page.evaluate(() => {
      window.Alpine.$data(document.getElementById('app')).page = 'chat';
    });
    proxy.blackHole();
    // A send into the dead link waits for its reply; its chat's composer waits with it.
    await page.evaluate(() => {
      const app = window.Alpine.$data(document.getElementById('app'));
      app.messageText = 'Into the void';
      app.sendMessage();
    });
    await waitFor(page, (app) => app.sending === true);
    await page.evaluate((id) => {
      window.Alpine.$data(document.getElementById('app')).selectChat(id);
    }, second.id);
    await waitFor(page, (app, id) => app.selectedId === id, second.id);
    const input = page.locator('[data-composer-input]');
    await input.fill('For the second chat');
    expect(await input.isDisabled()).toBe(false);
    expect(await page.locator('[data-action="send-message"]').isDisabled()).toBe(false);
    proxy.endBlackHole();
    // Once noticed and reconnected, the second chat's messages are in.
    await waitFor(page, (app) => app.connected === true && app.loadingMessages === false && app.messages.some((m) => m.content === 'Second'));
    // The send without reply was settled: the service holds it at most once.
    const res = await fetch(`${stack.service.url}/api/v1/conversations/${first.id}/messages`, {
      headers: { Authorization: `Bearer ${(await signIn()).token}` },
    });
    expect((await res.json()).messages.filter((m) => m.content === 'Into the void').length).toBeLessThanOrEqual(1);
  });

  it('WebSocket upgrades blocked: the socket connects over long polling and events arrive', async () => {
    await throughProxy();
    proxy.blockWebSocket(true);
    const { page, user } = await connectedSession({ apiUrl: proxy.url });
    expect(await sockets()).toEqual([expect.objectContaining({ user_id: user.id, transport: 'polling' })]);
    expect(proxy.counts.blockedUpgrades).toBeGreaterThan(0);
    const before = await appField(page, '_unreadCount');
    await stack.control('POST', 'conversations', { site_id: 2, content: 'Anyone?' });
    await waitFor(page, (app, n) => app._unreadCount === n + 1, before);

    // The block ends; the next connection tries WebSocket again and gets it.
    proxy.blockWebSocket(false);
    await stack.control('POST', 'sockets/drop', { email: PICKER });
    await waitFor(page, (app) => app.connected === false);
    await expect.poll(async () => (await sockets()).map((s) => s.transport), { timeout: 30000 }).toEqual(['websocket']);
    await waitFor(page, (app) => app.connected === true);
  });

  it('a token refused after a restart ends the session visibly; an unreachable service does not', async () => {
    await throughProxy();
    const { page } = await connectedSession({ apiUrl: proxy.url });
    // Unreachable for a while: the console keeps trying and keeps its stored session.
    proxy.down();
    await waitFor(page, (app) => app.connected === false);
    await expect.poll(() => proxy.counts.refused).toBeGreaterThan(1);
    expect(await page.evaluate(() => localStorage.getItem('nemla_credentials'))).not.toBeNull();
    expect(await appField(page, 'page')).not.toBe('login');
    proxy.up();
    await waitFor(page, (app) => app.connected === true);

    // The service restarts and no longer knows the token.
    const ended = await watchToast(page);
    const { revoked } = await stack.control('POST', 'sessions/revoke');
    expect(revoked).toBeGreaterThan(0);
    await waitFor(page, (app) => app.page === 'login');
    await expect.poll(() => ended.text()).toContain('Your session has ended. Please sign in again.');
    expect(await page.evaluate(() => localStorage.getItem('nemla_credentials'))).toBeNull();
    expect(await appField(page, 'connected')).toBe(false);
    expect(await appField(page, '_pollFallback')).toBeNull();
  });

  it('a message sent while the chat is still loading survives the load', async () => {
    const { page, user } = await connectedSession();
    const { conversation } = await stack.control('POST', 'conversations', { site_id: 2, content: 'Hello', mode: 'operator', operator_id: user.id });
    await stack.control('POST', 'refusals', { path: `/api/v1/conversations/${conversation.id}/messages`, method: 'GET', hold_ms: 1500 });
    await page.evaluate((id) => {
      window.__selecting = window.Alpine.$data(document.getElementById('app')).selectChat(id);
    }, conversation.id);
    await waitFor(page, (app) => app.loadingMessages === true);
    await page.evaluate(async () => {
      const app = window.Alpine.$data(document.getElementById('app'));
      app.messageText = 'Sent while loading';
      await app.sendMessage();
    });
    await waitFor(page, (app) => app.loadingMessages === false);
    const contents = (await appField(page, 'messages')).map((m) => m.content);
    expect(contents).toEqual(['Hello', 'Sent while loading']);
    // The service has it once; the pane shows it once.
    const res = await fetch(`${stack.service.url}/api/v1/conversations/${conversation.id}/messages`, {
      headers: { Authorization: `Bearer ${(await signIn()).token}` },
    });
    expect((await res.json()).messages.filter((m) => m.content === 'Sent while loading')).toHaveLength(1);
  });

  it('overlapping chat-list loads: the newest state wins even when an older reply lands last', async () => {
    const { page } = await connectedSession();
    // The next list request of site 2 is answered from the state as it is now, but late.
    await stack.control('POST', 'refusals', { path: '/api/v1/operator/active-chats', method: 'GET', hold_ms: 1500 });
    await page.evaluate(() => {
      window.__first = window.Alpine.$data(document.getElementById('app')).loadChats();
    });
    const { conversation } = await stack.control('POST', 'conversations', { site_id: 3, content: 'New one' });
    await page.evaluate(() => window.Alpine.$data(document.getElementById('app')).loadChats());
    await page.evaluate(() => window.__first);
    const ids = (await appField(page, 'chats')).map((c) => c.id);
    expect(ids).toContain(conversation.id);
  });

  it('the status control sets every site offline and back, with its toast', async () => {
    const { page, token } = await connectedSession();
    const status = page.locator('.nav-status');
    expect(await statusDot(page).getAttribute('class')).toContain('dot-online');
    await stack.control('DELETE', 'requests');

    const offline = await watchToast(page);
    await status.click();
    await expect.poll(() => offline.text()).toContain('You are offline');
    expect(await statusDot(page).getAttribute('class')).toContain('dot-offline');
    expect(await page.locator('.nav-status-label').textContent()).toBe('Offline');
    expect(await status.getAttribute('title')).toBe('Offline - click to go online');
    expect(await requests('POST', '/api/v1/operator/set-status')).toHaveLength(2);

    // Every site of the account took the status.
    const statusOf = async (siteId) => {
      const res = await fetch(`${stack.service.url}/api/v1/operator/status?site_id=${siteId}`, {
        headers: { Authorization: `Bearer ${token}` },
      });
      return (await res.json()).my_online;
    };
    expect([await statusOf(2), await statusOf(3)]).toEqual([false, false]);

    const online = await watchToast(page);
    await status.click();
    await expect.poll(() => online.text()).toContain('You are online');
    expect(await statusDot(page).getAttribute('class')).toContain('dot-online');
    expect(await requests('POST', '/api/v1/operator/set-status')).toHaveLength(4);
    expect([await statusOf(2), await statusOf(3)]).toEqual([true, true]);
  });

  it('a refused status change keeps the previous status, says so, and the heartbeats go on', async () => {
    const { page } = await connectedSession();
    await stack.control('POST', 'refusals', { path: '/api/v1/operator/set-status', method: 'POST', count: 2, status: 500, error: 'Status service down' });
    await stack.control('DELETE', 'requests');
    await page.locator('.nav-status').click();
    await expect.poll(() => page.locator('.toast').textContent()).toContain('Status service down');
    expect(await requests('POST', '/api/v1/operator/set-status')).toHaveLength(2);
    expect(await appField(page, 'operatorOnline')).toBe(true);
    expect(await statusDot(page).getAttribute('class')).toContain('dot-online');
    expect(await page.locator('.nav-status-label').textContent()).toBe('Online');
    // The heartbeat goes on: the next tick sends one.
    await stack.control('DELETE', 'requests');
    await page.evaluate(() => window.Alpine.$data(document.getElementById('app'))._sendHeartbeat());
    expect(await requests('POST', '/api/v1/operator/heartbeat')).toHaveLength(1);
  });

  it('a send whose reply is lost is settled by the re-sync: Enter afterwards stores nothing more', async () => {
    const { page, user, token } = await connectedSession();
    const { conversation } = await stack.control('POST', 'conversations', { site_id: 2, content: 'Hello', mode: 'operator', operator_id: user.id });
    await openChat(page, conversation.id);
    await page.evaluate(() => {
      window.Alpine.$data(document.getElementById('app')).page = 'chat';
    });
    const stored = async (text) => {
      const res = await fetch(`${stack.service.url}/api/v1/conversations/${conversation.id}/messages`, { headers: { Authorization: `Bearer ${token}` } });
      return (await res.json()).messages.filter((m) => m.content === text).length;
    };
    // The service stores the message; its reply never arrives (the browser may send the
    // request once more by itself on a kept connection: that reply is lost too).
    await stack.control('POST', 'refusals', { path: '/api/v1/operator/message', method: 'POST', drop_reply: true, count: 2 });
    const input = page.locator('[data-composer-input]');
    await input.fill('Only once');
    await input.press('Enter');
    // The re-sync that follows shows it as sent and takes the text back out of the composer.
    await waitFor(page, (app) => app.messages.some((m) => m.content === 'Only once' && typeof m.id === 'number') && app.messageText === '');
    const held = await stored('Only once');
    expect(held).toBeGreaterThanOrEqual(1);
    await input.press('Enter');
    // A barrier: a message sent after it arrives.
    await input.fill('Next one');
    await input.press('Enter');
    await waitFor(page, (app) => app.messages.some((m) => m.content === 'Next one' && typeof m.id === 'number'));
    expect(await stored('Only once')).toBe(held);
    expect(await stored('Next one')).toBe(1);
    expect(await appField(page, 'messageText')).toBe('');
  });

  it('a status set offline elsewhere is read at the session start', async () => {
    const { token } = await signIn();
    await fetch(`${stack.service.url}/api/v1/operator/set-status`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ site_id: 2, online: false }),
    });
    const { page } = await connectedSession();
    await expect.poll(() => appField(page, 'operatorOnline')).toBe(false);
    expect(await statusDot(page).getAttribute('class')).toContain('dot-offline');
    expect(await page.locator('.nav-status-label').textContent()).toBe('Offline');
  });
});
