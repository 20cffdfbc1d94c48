// The real-time session in Chromium, on the built page, against the stand-in service with its
// real socket.io server: the socket dot after entering a site, the 5 s poll after the
// service drops the socket, and the status control setting every site.

import { describe, expect, it } from 'vitest';
import { useServiceStack } from './harness.js';

const PICKER = 'picker@nemla.local';
const PASSWORD = 'picker-password-1';

const stack = useServiceStack({ passwords: { [PICKER]: PASSWORD } });

async function signIn() {
  const reply = await stack.signIn(PICKER, PASSWORD);
  if (!reply.success) throw new Error(`sign-in refused: ${reply.error}`);
  return reply;
}

// A page with a stored session of the picker account in its own site 2 (it also works on
// site 3), entered at start; the console lines are collected.
async function openSession() {
  const { token, user } = await signIn();
  const credentials = { apiUrl: stack.service.url, token, apiKey: token, siteId: 2, userEmail: PICKER, siteName: 'Garden Store' };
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

async function sockets() {
  return (await stack.control('GET', 'sockets')).sockets;
}

async function requests(method, path) {
  const { requests: list } = await stack.control('GET', 'requests');
  return list.filter((r) => r.method === method && r.path === path);
}

async function connectedSession() {
  const session = await openSession();
  const { page } = session;
  await expect.poll(() => wsDot(page).getAttribute('class'), { timeout: 15000 }).toContain('ws-connected');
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

  it('the service drops the socket: the dot turns red and the open chat is kept current every 5 s', async () => {
    const { page, token, consoleLines } = await connectedSession();
    // A chat is open (set directly: this test does not rely on the chat screen).
    const { conversation } = await stack.control('POST', 'conversations', { site_id: 2, content: 'Hello' });
    await page.evaluate((id) => {
      const app = window.Alpine.$data(document.getElementById('app'));
      app.selectedId = id;
      app.messages = [];
    }, conversation.id);

    const { dropped } = await stack.control('POST', 'sockets/drop', { email: PICKER });
    expect(dropped).toBe(1);
    await expect.poll(() => wsDot(page).getAttribute('class'), { timeout: 10000 }).toContain('ws-disconnected');
    expect(await wsDot(page).getAttribute('title')).toBe('No connection');
    expect(await appField(page, 'connected')).toBe(false);
    expect(await appField(page, '_pollFallback')).not.toBeNull();

    // The poll tops up the empty pane with the chat's messages...
    const messagesPath = `/api/v1/conversations/${conversation.id}/messages`;
    await expect.poll(() => page.evaluate(() => window.Alpine.$data(document.getElementById('app')).messages.length), {
      timeout: 15000,
    }).toBeGreaterThan(0);
    const before = await page.evaluate(() => window.Alpine.$data(document.getElementById('app')).messages.length);

    // ...and brings a message that arrives while the socket is down.
    await stack.control('POST', `conversations/${conversation.id}/visitor-message`, { content: 'Anyone there?' });
    await expect.poll(
      () => page.evaluate(() => window.Alpine.$data(document.getElementById('app')).messages.map((m) => m.content)),
      { timeout: 15000 },
    ).toContain('Anyone there?');
    const after = await page.evaluate(() => window.Alpine.$data(document.getElementById('app')).messages.length);
    expect(after).toBe(before + 1);
    expect((await requests('GET', messagesPath)).length).toBeGreaterThanOrEqual(2);
    // The service ended the connection itself: no socket came back.
    expect(await sockets()).toEqual([]);
    expect(consoleLines.join('\n')).not.toContain(token);
  });

  it('the status control sets every site offline and back, with its toast', async () => {
    const { page, token } = await connectedSession();
    const status = page.locator('.nav-status');
    expect(await statusDot(page).getAttribute('class')).toContain('dot-online');
    await stack.control('DELETE', 'requests');

    await status.click();
    await expect.poll(() => page.locator('.toast').textContent()).toContain('You are offline');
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

    await status.click();
    await expect.poll(() => page.locator('.toast').textContent()).toContain('You are online');
    expect(await statusDot(page).getAttribute('class')).toContain('dot-online');
    expect(await requests('POST', '/api/v1/operator/set-status')).toHaveLength(4);
    expect([await statusOf(2), await statusOf(3)]).toEqual([true, true]);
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
