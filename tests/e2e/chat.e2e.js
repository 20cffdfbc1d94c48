// The chat screen in Chromium, on the built page, against the stand-in service: the pending
// and active chats of all the account's sites with their counts and site badges, the tab
// choice, the search, opening a chat and its messages drawn by role (notes, pictures, page
// views, translations, hidden widget signals, text that looks like markup), and a failed
// message load that leaves the pane empty.

import { describe, expect, it } from 'vitest';
import { useServiceStack, watchToast } from './harness.js';

// Pat Picker owns site 2 "Garden Store" and is an operator of site 3 (bike-rental.example,
// routed by priority without its owner, Olga, whose language is Russian).
const PICKER = 'picker@nemla.local';
const PASSWORD = 'picker-password-1';
const PICKER_ID = 2;
const stack = useServiceStack({ passwords: { [PICKER]: PASSWORD } });

// A 1 × 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

async function token() {
  const reply = await stack.signIn(PICKER, PASSWORD);
  if (!reply.success) throw new Error(`sign-in refused: ${reply.error}`);
  return reply.token;
}

// A REST call of the service as the operator.
async function asOperator(bearer, method, path, body) {
  const init = { method, headers: { Authorization: `Bearer ${bearer}` } };
  if (body instanceof FormData) init.body = body;
  else if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const reply = await (await fetch(`${stack.service.url}/api/v1${path}`, init)).json();
  if (!reply.success) throw new Error(`${method} ${path} refused: ${reply.error}`);
  return reply;
}

async function newChat(fields) {
  const { conversation } = await stack.control('POST', 'conversations', fields);
  if (!conversation) throw new Error('the conversation was not created');
  return conversation.id;
}

async function openConsole(bearer) {
  const credentials = { apiUrl: stack.service.url, token: bearer, apiKey: bearer, siteId: 2, userEmail: PICKER, siteName: 'Garden Store' };
  const { page, problems } = await stack.openDashboard(credentials);
  await page.click('.nav-item[data-page="chat"]');
  // The real-time session loads the lists as it starts; one more load makes the test
  // independent of when that happens.
  await page.evaluate(() => window.Alpine.$data(document.getElementById('app')).loadChats());
  return { page, problems };
}

const app = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const entries = (page) => page.locator('.chat-list .chat-item');
const entryIds = (page) => entries(page).evaluateAll((els) => els.map((el) => Number(el.dataset.chatId)));
const tabBadge = (page, tab) => page.locator(`.chat-tab[data-tab="${tab}"] .chat-tab-badge`);
const rows = (page) => page.locator('[data-pane="messages"] .msg-row:visible');

async function selectEntry(page, id) {
  await page.locator(`.chat-item[data-chat-id="${id}"]`).click();
  await page.waitForFunction((cid) => {
    const a = window.Alpine.$data(document.getElementById('app'));
    return a.selectedId === cid && !a.loadingMessages;
  }, id);
}

describe('chat lists', () => {
  it('lists the pending and active chats of all sites with counts, site badges and search', async () => {
    // Site 2: the fixture's pending chat 201 (Lena). Site 3: one chat waiting for anyone,
    // one taken by Pat, one the AI handles (fixture 301) and one proactive that waits.
    const rita = await newChat({ site_id: 3, visitor_name: 'Rita', content: 'Is the tandem free on Sunday?' });
    await stack.control('POST', `conversations/${rita}/state`, { routed_to: null });
    const sam = await newChat({ site_id: 3, mode: 'operator', operator_id: PICKER_ID, visitor_name: 'Sam', content: 'Brakes squeak' });
    await newChat({ site_id: 3, mode: 'proactive_pending', operator_id: PICKER_ID, visitor_name: 'Quiet' });

    const { page, problems } = await openConsole(await token());
    await expect.poll(() => entryIds(page)).toEqual([201, rita]);
    expect(await entries(page).locator('.chat-item-name').allTextContents()).toEqual(['Lena', 'Rita']);
    expect(await entries(page).locator('.chat-badge-site').allTextContents()).toEqual(['garden-store.example', 'bike-rental.example']);
    expect(await entries(page).first().locator('.chat-item-preview').textContent()).toBe('Do you ship tomato seeds abroad?');
    expect(await tabBadge(page, 'pending').textContent()).toBe('2');
    expect(await tabBadge(page, 'active').textContent()).toBe('1');
    expect(await page.locator('.nav-item[data-page="chat"] .nav-badge').textContent()).toBe('2');
    expect(await page.locator('[data-testid="chat-select-prompt"]').textContent()).toBe('Select a chat on the left');

    // The role flags of both sites, for the sounds and pop-ups of observing owners.
    expect(await app(page, 'siteFlags')).toEqual({
      2: { isOwner: true, includeOwner: true },
      3: { isOwner: false, includeOwner: false },
    });

    await page.click('.chat-tab[data-tab="active"]');
    await expect.poll(() => entryIds(page)).toEqual([sam]);
    expect(await page.evaluate(() => localStorage.getItem('nm_chat_tab'))).toBe('active');

    await page.click('.chat-tab[data-tab="pending"]');
    await page.fill('input[name="chat-search"]', 'RITA');
    await expect.poll(() => entryIds(page)).toEqual([rita]);
    // The counts stay those of all chats.
    expect(await tabBadge(page, 'pending').textContent()).toBe('2');
    await page.fill('input[name="chat-search"]', 'nobody at all');
    await expect.poll(() => page.locator('.chat-list-empty').textContent()).toBe('No pending chats');
    expect(problems).toEqual([]);
  });
});

describe('message pane', () => {
  it('shows the messages of the opened chat by role, with notes, pictures, page views and translations', async () => {
    const bearer = await token();
    await stack.control('POST', 'visitors', { site_id: 3, session_id: 'vs_sam_e2e', name: 'Sam', lang: 'de', country_code: 'DE', city: 'Berlin', browser: 'Firefox', os: 'Linux' });
    const id = await newChat({ site_id: 3, session_id: 'vs_sam_e2e', mode: 'operator', operator_id: PICKER_ID, content: 'Hallo!' });
    await stack.control('POST', `conversations/${id}/visitor-message`, { content: 'Wo ist mein Paket?' });
    await stack.control('POST', `conversations/${id}/visitor-message`, { content: '__REQUEST_OPERATOR__' });
    await asOperator(bearer, 'POST', '/operator/message', { conversation_id: id, content: 'Morgen.' });
    await asOperator(bearer, 'POST', '/operator/note', { conversation_id: id, content: 'Check the courier' });
    const form = new FormData();
    form.append('image', new Blob([PNG], { type: 'image/png' }), 'label.png');
    form.append('site_id', '3');
    const { url: picture } = await asOperator(bearer, 'POST', '/operator/upload-image', form);
    await asOperator(bearer, 'POST', '/operator/message', { conversation_id: id, image_url: picture });
    await stack.control('POST', 'visitors/vs_sam_e2e/page', { page: 'https://bike-rental.example/prices', title: 'Prices' });
    await stack.control('POST', `conversations/${id}/visitor-message`, {
      content: '<img src=x onerror="window.__pwned=1"> see https://evil.example/?a=1&b=2',
    });

    const { page, problems } = await openConsole(bearer);
    await page.click('.chat-tab[data-tab="active"]');
    await selectEntry(page, id);

    expect(await page.locator('[data-testid="chat-header-name"]').textContent()).toBe('Sam');
    expect(await page.locator('.chat-item.active').getAttribute('data-chat-id')).toBe(String(id));
    await expect.poll(() => rows(page).evaluateAll((els) => els.map((el) => el.dataset.role))).toEqual([
      'visitor',
      'visitor',
      'operator',
      'note',
      'operator',
      'page_view',
      'visitor',
    ]);
    // The widget's signal stays in the list but is not drawn.
    expect(await app(page, 'messages')).toHaveLength(8);

    // A visitor's translation first, the text as written below it; an operator's text as
    // written first, what the visitor received below it.
    const translated = rows(page).nth(1);
    expect(await translated.locator('.msg-text').textContent()).toBe('[ru] Wo ist mein Paket?');
    expect(await translated.locator('.msg-translation').textContent()).toBe('Wo ist mein Paket?');
    const reply = rows(page).nth(2);
    expect(await reply.locator('.msg-operator-name').textContent()).toBe('Pat Picker');
    expect(await reply.locator('.msg-avatar').textContent()).toContain('P');
    expect(await reply.locator('.msg-text').textContent()).toBe('Morgen.');
    expect(await reply.locator('.msg-translation').textContent()).toBe('[de] Morgen.');

    const note = rows(page).nth(3);
    expect(await note.locator('.msg-note-label').textContent()).toBe('📝 Note');
    expect(await note.locator('.msg-text').textContent()).toBe('Check the courier');

    const image = rows(page).nth(4).locator('img.msg-image');
    expect(await image.getAttribute('src')).toBe(picture);
    await expect.poll(() => image.evaluate((img) => img.complete && img.naturalWidth)).toBe(1);

    const view = rows(page).nth(5);
    expect(await view.textContent()).toContain('Navigated to');
    expect(await view.locator('a.msg-pageview-title').textContent()).toBe('Prices');
    expect(await view.locator('a.msg-pageview-title').getAttribute('href')).toBe('https://bike-rental.example/prices');

    // Text that looks like markup is shown as written (here also in its translation); only
    // the address is a link.
    const hostile = rows(page).nth(6);
    const written = '<img src=x onerror="window.__pwned=1"> see https://evil.example/?a=1&b=2';
    expect(await hostile.locator('.msg-text').textContent()).toBe(`[ru] ${written}`);
    expect(await hostile.locator('.msg-translation').textContent()).toBe(written);
    expect(await hostile.locator('img').count()).toBe(0);
    expect(await hostile.locator('.msg-translation a').getAttribute('href')).toBe('https://evil.example/?a=1&b=2');
    expect(await hostile.locator('.msg-translation a').textContent()).toBe('https://evil.example/?a=1&b=2');
    expect(await page.evaluate(() => window.__pwned)).toBeUndefined();

    // The image viewer opens on a click and closes with Escape.
    await image.click();
    await page.locator('[data-testid="lightbox"]').waitFor();
    expect(await page.locator('[data-testid="lightbox"] .lightbox-image').getAttribute('src')).toBe(picture);
    await page.keyboard.press('Escape');
    await page.locator('[data-testid="lightbox"]').waitFor({ state: 'hidden' });

    // The header's details.
    expect(await page.locator('.chat-detail[data-detail="place"]').textContent()).toContain('Berlin');
    expect(await page.locator('.chat-detail[data-detail="browser"]').textContent()).toContain('Firefox');
    expect(await page.locator('.chat-detail[data-detail="device"]').textContent()).toBe('🖥️ Desktop');
    // Visitor language de, operator language en: translated, so the indicator shows.
    expect(await page.locator('[data-testid="translation-indicator"]').isVisible()).toBe(true);
    expect(await page.locator('[data-testid="translation-indicator"]').textContent()).toContain('DE ⇄ EN');

    // The selection stays while the Visitors tab is shown and is back on return.
    await page.click('.chat-tab[data-tab="visitors"]');
    await page.locator('[data-testid="chat-conversation"]').waitFor({ state: 'hidden' });
    await page.click('.chat-tab[data-tab="active"]');
    await page.locator('[data-testid="chat-conversation"]').waitFor();
    expect(await rows(page).count()).toBe(7);

    // The opened chat's messages are searchable, also after a reload of the lists.
    await page.fill('input[name="chat-search"]', 'PAKET');
    await expect.poll(() => entryIds(page)).toEqual([id]);
    await page.evaluate(() => window.Alpine.$data(document.getElementById('app')).loadChats());
    expect(await entryIds(page)).toEqual([id]);
    await page.fill('input[name="chat-search"]', 'no such words');
    await expect.poll(() => entryIds(page)).toEqual([]);
    expect(problems).toEqual([]);
  });

  it.each([
    ['an error reply', { status: 500, error: 'Database down' }],
    // The browser tries a dropped request again by itself, so every try is dropped.
    ['a dropped connection', { drop: true, count: 10 }],
  ])('after %s the pane stays empty and the chat stays selected', async (_label, refusal) => {
    const { page, problems } = await openConsole(await token());
    await expect.poll(() => entryIds(page)).toContain(201);
    await stack.control('POST', 'refusals', { path: '/api/v1/conversations/201/messages', method: 'GET', ...refusal });
    const quiet = await watchToast(page);
    await selectEntry(page, 201);
    expect(await page.locator('[data-testid="chat-header-name"]').textContent()).toBe('Lena');
    expect(await app(page, 'messages')).toEqual([]);
    expect(await page.locator('.chat-pane-empty').textContent()).toBe('No messages');
    // x-show shows an element at the next animation frame.
    await expect.poll(() => page.locator('.chat-pane-empty').isVisible()).toBe(true);
    expect(await app(page, 'selectedId')).toBe(201);
    expect(await quiet.texts()).toEqual([]);

    // Opened again once the service answers, the chat loads its messages.
    await stack.control('DELETE', 'refusals');
    await selectEntry(page, 201);
    await expect.poll(() => rows(page).count()).toBe(1);
    expect(await rows(page).locator('.msg-text').textContent()).toBe('Do you ship tomato seeds abroad?');
    expect(problems).toEqual([]);
  });

  it('shows only web and PNG/JPEG/GIF/WebP data pictures; "open original" only for web addresses', async () => {
    const bearer = await token();
    const id = await newChat({ site_id: 2, mode: 'operator', operator_id: PICKER_ID, visitor_name: 'Ida', content: 'Hi' });
    const dataPng = `data:image/png;base64,${PNG.toString('base64')}`;
    const form = new FormData();
    form.append('image', new Blob([PNG], { type: 'image/png' }), 'label.png');
    form.append('site_id', '2');
    const { url: uploaded } = await asOperator(bearer, 'POST', '/operator/upload-image', form);
    const addresses = [
      uploaded,
      dataPng,
      'data:image/svg+xml,<svg xmlns="http://www.w3.org/2000/svg" onload="window.__pwned=1"/>',
      'javascript:window.__pwned=1',
      'file:///etc/hostname',
    ];
    for (const image_url of addresses) {
      await stack.control('POST', `conversations/${id}/messages`, { role: 'visitor', msg_type: 'image', image_url });
    }
    const { page, problems } = await openConsole(bearer);
    await page.click('.chat-tab[data-tab="active"]');
    await selectEntry(page, id);
    const pictures = page.locator('[data-pane="messages"] img.msg-image');
    await expect.poll(() => pictures.evaluateAll((imgs) => imgs.map((img) => img.getAttribute('src')))).toEqual(addresses.slice(0, 2));

    const viewer = page.locator('[data-testid="lightbox"]');
    const original = viewer.locator('.lightbox-original');
    await pictures.nth(0).click();
    await viewer.waitFor();
    expect(await original.isVisible()).toBe(true);
    expect(await original.getAttribute('href')).toBe(addresses[0]);
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'hidden' });

    await pictures.nth(1).click();
    await viewer.waitFor();
    expect(await viewer.locator('.lightbox-image').getAttribute('src')).toBe(dataPng);
    expect(await original.isVisible()).toBe(false);
    expect(await page.evaluate(() => window.__pwned ?? null)).toBe(null);
    expect(problems).toEqual([]);
  });
});

describe('a long history', () => {
  const paneTexts = (page) => page.locator('[data-pane="messages"] .msg-row .msg-text').allTextContents();
  const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

  it('draws the newest messages first, older ones in order on scrolling up, a pushed one at the end without moving the view', async () => {
    const id = await newChat({ site_id: 2, mode: 'operator', operator_id: PICKER_ID, visitor_name: 'Long', content: 'm0' });
    const written = ['m0'];
    for (let i = 1; i < 150; i++) {
      await stack.control('POST', `conversations/${id}/messages`, { role: i % 3 ? 'visitor' : 'operator', content: `m${i}` });
      written.push(`m${i}`);
    }
    const { page, problems } = await openConsole(await token());
    await page.click('.chat-tab[data-tab="active"]');
    await selectEntry(page, id);
    const pane = page.locator('[data-pane="messages"]');
    await expect.poll(async () => (await paneTexts(page)).at(-1)).toBe('m149');
    const opened = await paneTexts(page);
    expect(opened.length).toBeLessThan(written.length);
    expect(opened).toEqual(written.slice(-opened.length));
    expect(await pane.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThanOrEqual(1);

    // At the top, the page above joins and the message that was at the top stays in view;
    // rows far below the view are taken out again, so what is drawn stays a few pages.
    const drawnRun = (texts) => {
      const at = written.indexOf(texts[0]);
      expect(texts).toEqual(written.slice(at, at + texts.length));
    };
    const reached = new Set(opened);
    for (let i = 0; i < 30 && !reached.has('m0'); i++) {
      const before = await paneTexts(page);
      await pane.evaluate((el) => {
        el.scrollTop = 0;
      });
      await expect.poll(async () => (await paneTexts(page))[0]).not.toBe(before[0]);
      // The earlier first row is now below the rows drawn above it, where the view still shows it.
      const shown = await pane.evaluate((el, text) => {
        // The message text itself: the row's whole text also holds its time ("m1" + "00:24").
        const row = [...el.querySelectorAll('.msg-row')].find((r) => r.querySelector('.msg-text')?.textContent === text);
        const a = row.getBoundingClientRect();
        const b = el.getBoundingClientRect();
        return Math.round(a.top - b.top);
      }, before[0]);
      expect(Math.abs(shown)).toBeLessThan(40);
      const now = await paneTexts(page);
      drawnRun(now);
      expect(now.length).toBeLessThan(written.length);
      now.forEach((text) => reached.add(text));
    }
    expect(written.filter((text) => !reached.has(text))).toEqual([]);

    // Reading up in the history, a pushed message joins at the end and the view stays.
    await pane.evaluate((el) => {
      el.scrollTop = 600;
    });
    await frames(page);
    await frames(page);
    const reading = await pane.evaluate((el) => el.scrollTop);
    const drawn = await paneTexts(page);
    await stack.control('POST', `conversations/${id}/visitor-message`, { content: 'pushed while reading' });
    await expect.poll(() => page.evaluate(() => window.Alpine.$data(document.getElementById('app')).messages.length)).toBe(written.length + 1);
    await frames(page);
    expect(await pane.evaluate((el) => el.scrollTop)).toBe(reading);
    expect(await paneTexts(page)).toEqual(drawn);
    // Scrolled down to the end, it is there after the rest of the history.
    const seenDown = new Set(drawn);
    for (let i = 0; i < 40 && !seenDown.has('pushed while reading'); i++) {
      await pane.evaluate((el) => {
        el.scrollTop += el.clientHeight;
      });
      await frames(page);
      (await paneTexts(page)).forEach((text) => seenDown.add(text));
    }
    await expect.poll(async () => (await paneTexts(page)).at(-1)).toBe('pushed while reading');
    expect([...written, 'pushed while reading'].filter((text) => !seenDown.has(text) && written.indexOf(text) >= written.indexOf(drawn[0]))).toEqual([]);

    // Back at the end, the next one is followed.
    await pane.evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    await frames(page);
    await stack.control('POST', `conversations/${id}/visitor-message`, { content: 'followed' });
    await expect.poll(async () => (await paneTexts(page)).at(-1)).toBe('followed');
    await expect.poll(() => pane.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThanOrEqual(1);
    expect(problems).toEqual([]);
  });
});
