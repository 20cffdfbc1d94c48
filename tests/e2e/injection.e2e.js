// Hostile text in every field of the chat screens that a visitor or the service controls,
// in Chromium on the built page against the stand-in service: names, e-mail, phone, page
// title and address, city, country and its code, browser, system, device, message texts of
// every role, translations, notes, page views, picture addresses, the operator's own data
// about the visitor, online visitors, canned replies and pushed events (their names and the
// typing preview). Nothing may run, no markup may appear, and the text shows as written.

import { describe, expect, it } from 'vitest';
import { useServiceStack } from './harness.js';

const DEMO = 'demo@nemla.local'; // Dana Demo, owns site 1 "Demo Shop"
const PASSWORD = 'demo-password-1';
const stack = useServiceStack({ passwords: { [DEMO]: PASSWORD } });

// Each one tries to run `window.__pwned = 1` or to open a dialog when it is put into the page
// as markup, as an attribute, as an address or as an Alpine expression.
const HOSTILE = [
  '<img src=x onerror="window.__pwned=1;alert(1)">',
  '<script>window.__pwned=1</script>',
  '"><svg onload="window.__pwned=1">',
  "javascript:window.__pwned=1//' onmouseover='window.__pwned=1",
  '<div x-data x-init="window.__pwned=1">{{ window.__pwned=1 }}</div>',
  'https://x.example/"onerror="window.__pwned=1"<b>bold</b>&amp;',
];

async function signIn() {
  const reply = await stack.signIn(DEMO, PASSWORD);
  if (!reply.success) throw new Error(`sign-in refused: ${reply.error}`);
  return reply;
}

async function openSession(reply) {
  const credentials = {
    apiUrl: stack.service.url,
    token: reply.token,
    apiKey: reply.token,
    siteId: 1,
    userEmail: DEMO,
    siteName: 'Demo Shop',
  };
  const { page } = await stack.openPage({
    storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en', nm_chat_tab: 'active' },
  });
  const problems = [];
  page.on('pageerror', (err) => problems.push(err.message));
  page.on('dialog', (d) => {
    problems.push(`dialog: ${d.message()}`);
    d.dismiss();
  });
  page.on('console', (msg) => {
    if (/Alpine Expression Error/.test(msg.text())) problems.push(msg.text());
  });
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return { page, problems };
}

// A conversation of site 1 taken by Dana, every text field and message set to `text`.
async function seedChat(text) {
  const { conversation } = await stack.control('POST', 'conversations', { site_id: 1, mode: 'operator', operator_id: 1 });
  const id = conversation.id;
  const fields = {
    visitor_name: text,
    visitor_email: text,
    visitor_phone: text,
    visitor_ip: text,
    visitor_geo_country: text,
    visitor_geo_city: text,
    visitor_browser: text,
    visitor_os: text,
    visitor_device: text,
    visitor_page: text,
    visitor_lang: text,
    visitor_custom_name: text,
    visitor_custom_email: text,
    visitor_custom_phone: text,
    visitor_custom_info: text,
    visitor_notes: text,
  };
  const set = await stack.control('POST', `conversations/${id}/fields`, fields);
  if (!set.success) throw new Error(set.error);
  const messages = [
    { role: 'visitor', content: text },
    { role: 'user', content: 'plain', content_translated: text },
    { role: 'assistant', content: text },
    { role: 'operator', content: text, content_translated: text, operator_name: text, operator_avatar_url: text },
    { role: 'note', content: text },
    { role: 'system', content: text },
    { role: 'system', content: `🔗 ${text} — https://shop.example/p?q=1` },
    { role: 'system', content: `🔗 Title — ${text}` },
    { role: 'visitor', msg_type: 'image', image_url: text },
    { role: 'operator', msg_type: 'image', image_url: 'data:image/svg+xml,<svg onload="window.__pwned=1"/>' },
    { role: 'operator', msg_type: 'image', image_url: `javascript:window.__pwned=1//${text}` },
  ];
  for (const message of messages) {
    const added = await stack.control('POST', `conversations/${id}/messages`, message);
    if (!added.success) throw new Error(added.error);
  }
  return id;
}

// What would show that something ran or that markup got into the page.
function damage(page) {
  return page.evaluate(() => {
    const root = document.getElementById('app');
    const all = [...document.querySelectorAll('*')];
    return {
      pwned: window.__pwned ?? null,
      handlers: all.filter((el) => [...el.attributes].some((a) => /^on/i.test(a.name))).map((el) => el.outerHTML.slice(0, 80)),
      scripts: [...document.scripts].filter((s) => /__pwned/.test(s.textContent)).length,
      bold: root.querySelectorAll('b, svg[onload], img[src="x"]').length,
      scriptLinks: [...document.querySelectorAll('a[href]')].map((a) => a.getAttribute('href')).filter((h) => !/^(https?:|#|$)/i.test(h)),
      pictures: [...document.querySelectorAll('img[src]')]
        .map((img) => img.getAttribute('src'))
        .filter((src) => src !== '' && !/^(https?:\/\/|data:image\/(png|jpeg|gif|webp)[;,]|\/assets\/)/i.test(src)),
      flags: [...document.querySelectorAll('img[src*="/img/flags/"]')].map((img) => img.getAttribute('src')).filter((src) => !/\/[a-z]{2}\.svg$/.test(src)),
      alpineOutside: all.filter((el) => el.hasAttribute('x-init') && !el.closest('template') && el.textContent.includes('__pwned')).length,
    };
  });
}

const NO_DAMAGE = { pwned: null, handlers: [], scripts: 0, bold: 0, scriptLinks: [], pictures: [], flags: [], alpineOutside: 0 };

describe('hostile text in the chat screens', () => {
  it.each(HOSTILE.map((text) => [text]))('%s runs nothing and shows as written', async (text) => {
    const id = await seedChat(text);
    const online = await stack.control('POST', 'visitors', {
      site_id: 1, session_id: 'vs_hostile', name: text, email: text, page: text, title: text, referrer: text,
      lang: text.slice(0, 20), city: text, country: text, country_code: text, browser: text, os: text,
    });
    expect(online.success).toBe(true);
    const session = await signIn();
    const canned = await fetch(`${stack.service.url}/api/v1/sites/1/canned-responses`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${session.token}` },
      body: JSON.stringify({ title: text, shortcut: 'hostile', category: text, content: text, is_shared: true }),
    }).then((r) => r.json());
    expect(canned.success).toBe(true);
    const { page, problems } = await openSession(session);

    // The chat list and the open chat.
    await page.click('.nav-item[data-page="chat"]');
    await page.click('.chat-tab[data-tab="active"]');
    const item = page.locator(`.chat-item[data-chat-id="${id}"]`);
    await item.click();
    await page.waitForFunction((cid) => {
      const a = window.Alpine.$data(document.getElementById('app'));
      return a.selectedId === cid && !a.loadingMessages && a.messages.length > 0;
    }, id);
    expect(await item.textContent()).toContain(text);
    expect(await page.locator('[data-testid="chat-header-name"]').textContent()).toBe(text);
    const pane = page.locator('[data-pane="messages"]');
    const texts = await pane.locator('.msg-row .msg-text').allTextContents();
    expect(texts.filter((t) => t === text).length).toBeGreaterThanOrEqual(5);
    expect(await pane.locator('.msg-translation').allTextContents()).toContain(text);
    expect(await pane.locator('.msg-operator-name').allTextContents()).toContain(text);
    expect(await pane.locator('.msg-pageview-title').allTextContents()).toEqual([text, 'Title']);
    // No picture from a script, SVG or unknown address; a hostile text that is still a web
    // address is shown as a picture of that address (the attribute set as a value).
    const pictures = await pane.locator('img.msg-image').evaluateAll((imgs) => imgs.map((img) => img.getAttribute('src')));
    expect(pictures).toEqual(/^https?:\/\//.test(text) ? [text] : []);

    // Pushed events: an unknown event name and a typing preview.
    await stack.control('POST', 'events', { email: DEMO, event: { type: text.slice(0, 64), conversation_id: id, text } });
    await stack.control('POST', 'events', { email: DEMO, event: { type: 'visitor_typing', conversation_id: id, text } });
    await expect.poll(() => page.locator('[data-testid="typing-preview"] .chat-typing-text').textContent()).toBe(text);

    // The composer's canned-reply picker.
    await page.locator('[data-composer-input]').pressSequentially('/hostile');
    const picker = page.locator('[data-testid="canned-picker"]');
    await expect.poll(() => picker.locator('.composer-canned-title').allTextContents()).toContain(text);
    expect(await picker.locator('.composer-canned-content').allTextContents()).toContain(text);
    await page.locator('[data-composer-input]').press('Escape');

    // The visitor panel: detected data and the operator's own data.
    await page.locator('[data-action="visitor-info"]').click();
    const vpanel = page.locator('[data-testid="visitor-panel"]');
    await vpanel.locator('[data-section="chat-data"]').waitFor();
    const data = await vpanel.locator('[data-section="chat-data"]').textContent();
    for (const shown of [text, text.toUpperCase()]) expect(data).toContain(shown);
    for (const name of ['custom-name', 'custom-email', 'custom-phone', 'custom-info', 'notes']) {
      expect(await vpanel.locator(`[name="${name}"]`).inputValue()).toBe(text);
    }
    expect(await damage(page)).toEqual(NO_DAMAGE);
    await page.locator('[data-testid="visitor-panel-backdrop"]').click({ position: { x: 5, y: 5 } });

    // The online visitors, both lists.
    await page.click('.chat-tab[data-tab="visitors"]');
    const panel = page.locator('[data-testid="visitors-panel"]');
    await expect.poll(() => panel.textContent()).toContain(text);
    expect(await page.locator('[data-testid="visitors-compact"]').textContent()).toContain(text);
    expect(await damage(page)).toEqual(NO_DAMAGE);

    // The quick-replies screen.
    await page.click('.nav-item[data-page="quick-replies"]');
    const card = page.locator(`.qr-card[data-qr-id="${canned.item.id}"]`);
    await card.waitFor();
    expect(await card.textContent()).toContain(text);

    expect(await damage(page)).toEqual(NO_DAMAGE);
    expect(problems).toEqual([]);
  });
});
