// The chat-bot settings and channels screens in Chromium, on the built page, against the
// stand-in service: the record loads with the model list and the installation code, a burst
// of edits goes out as one PUT of the whole record (the operators screen's keys left to
// that screen), failures show as the console shows them; the channel list, connecting and
// disconnecting the visitors' Telegram bot, the show-on-site switch and copying the link.

import { describe, expect, it } from 'vitest';
import { useServiceStack, watchToast } from './harness.js';

const DEMO = 'demo@nemla.local';
const PICKER = 'picker@nemla.local';
const PASSWORDS = { [DEMO]: 'demo-password-1', [PICKER]: 'picker-password-1' };
const OPERATOR_KEYS = [
  'operator_enabled',
  'operator_name',
  'operator_position',
  'operator_avatar_url',
  'operator_timeout',
  'operator_offline_message',
  'show_operator_button',
  'email_notify_enabled',
  'email_notify_address',
  'operator_routing',
];
const BOT_TOKEN = '1234567:AAbbCCddEEffGGhhIIjjKKllMMnnOOpp';

const stack = useServiceStack({ passwords: PASSWORDS });

const app = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const cbScreen = (page) => page.locator('section[data-page="chatbot-config"]');
const chScreen = (page) => page.locator('section[data-page="channels"]');
const toast = (page) => page.locator('.toast');
const telegramCard = (page) => chScreen(page).locator('[data-channel="telegram"]');

// A call of the service's REST interface with the account's token (what another screen or
// another console would do).
async function rest(token, method, path, body) {
  const res = await fetch(`${stack.service.url}/api/v1${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res.json();
}

async function requests(method, path) {
  const { requests: log } = await stack.control('GET', 'requests');
  return log.filter((r) => r.method === method && r.path === path);
}

// The account's stored session on `siteId`; the console starts on the dashboard.
async function openConsole(email, siteId, siteName) {
  const reply = await stack.signIn(email, PASSWORDS[email]);
  const credentials = { apiUrl: stack.service.url, token: reply.token, apiKey: reply.token, siteId, userEmail: email, siteName };
  const { page } = await stack.openPage({
    storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' },
  });
  const puts = [];
  page.on('request', (request) => {
    if (request.method() === 'PUT') puts.push({ url: new URL(request.url()).pathname, body: request.postDataJSON() });
  });
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).page === 'dashboard');
  return { page, token: reply.token, puts };
}

async function openChatbotScreen(page) {
  await page.click('.nav-item[data-page="chatbot-config"]');
  await cbScreen(page).locator('.cb-grid').waitFor();
}

async function openChannelsScreen(page) {
  await page.click('.nav-item[data-page="channels"]');
  await chScreen(page).waitFor();
  await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).channelsLoading === false);
}

describe('chat-bot settings', () => {
  it('loads the record, the model list and the installation code', async () => {
    const { page } = await openConsole(DEMO, 1, 'Demo Shop');
    await openChatbotScreen(page);
    const screen = cbScreen(page);
    expect(await screen.locator('.cb-title').textContent()).toBe('Chatbot settings');
    expect(await screen.locator('input[name="bot_name"]').inputValue()).toBe('Shop Assistant');
    expect(await screen.locator('[data-switch="is_active"]').getAttribute('aria-checked')).toBe('true');
    expect(await screen.locator('select[name="ai_model"]').inputValue()).toBe('lumen-swift');

    const options = await screen.locator('select[name="ai_model"] option').evaluateAll((els) =>
      els.map((o) => [o.parentElement.label, o.value, o.textContent, o.disabled]),
    );
    expect(options).toEqual([
      ['Lumen AI', 'lumen-swift', 'Lumen Swift — $0.15/$0.6', false],
      ['Lumen AI', 'lumen-deep', 'Lumen Deep — $2.5/$10', false],
      ['Quill Labs', 'quill-large', 'Quill Large — $3/$15 (not configured)', true],
      ['Local models', 'local-small', 'local-small — $0/$0', false],
      ['Local models', 'local-medium', 'local-medium — $0/$0', false],
    ]);
    expect(await screen.locator('[data-testid="cb-widget-code"]').textContent()).toMatch(/data-site-key="sk_[0-9a-f]+"/);

    // Classic buttons hide the second button colour; a blob shows it.
    const secondColour = screen.locator('[data-color="button_color_2"]');
    expect(await secondColour.isVisible()).toBe(false);
    await screen.locator('select[name="button_style"]').selectOption('blob');
    await secondColour.waitFor();
    // The site has no channels: the automatic proactive message is offered.
    expect(await screen.locator('[data-block="auto-proactive"]').isVisible()).toBe(true);
  });

  it('a burst of edits is saved once, as the whole record, without the operators screen\'s keys', async () => {
    const { page, token, puts } = await openConsole(DEMO, 1, 'Demo Shop');
    await openChatbotScreen(page);
    const loaded = (await rest(token, 'GET', '/sites/1/chatbot')).config;
    // Meanwhile the operators screen saves its own keys.
    await rest(token, 'PUT', '/sites/1/chatbot', { operator_name: 'Olga K.', operator_timeout: 90 });

    const saved = await watchToast(page);
    await page.evaluate(() => {
      const screen = document.querySelector('section[data-page="chatbot-config"]');
      const set = (name, value, type = 'change') => {
        const el = screen.querySelector(`[name="${name}"]`);
        el.value = value;
        el.dispatchEvent(new Event(type, { bubbles: true }));
      };
      set('bot_name', 'Lamp Helper');
      screen.querySelector('[data-switch="collect_email"]').click();
      for (let i = 0; i < 10; i += 1) set('header_color_picker', `#12345${i}`, 'input');
      set('ai_model', 'local-small');
      set('welcome_message', 'Hello there');
    });
    await expect.poll(() => saved.text()).toContain('Settings saved');
    await expect.poll(() => cbScreen(page).locator('[data-testid="cb-saved"]').isVisible()).toBe(true);

    const expected = {
      ...loaded,
      bot_name: 'Lamp Helper',
      collect_email: true,
      header_color: '#123459',
      ai_model: 'local-small',
      ai_provider: 'local',
      welcome_message: 'Hello there',
    };
    for (const key of OPERATOR_KEYS) delete expected[key];
    expect(puts).toEqual([{ url: '/api/v1/sites/1/chatbot', body: expected }]);
    expect(await requests('PUT', '/api/v1/sites/1/chatbot')).toHaveLength(2); // ours and the operators screen's

    const stored = (await rest(token, 'GET', '/sites/1/chatbot')).config;
    expect(stored).toMatchObject({ bot_name: 'Lamp Helper', ai_provider: 'local', operator_name: 'Olga K.', operator_timeout: 90 });
  });

  it('a failed or refused save says so and keeps the edits for the next save', async () => {
    const { page, token } = await openConsole(DEMO, 1, 'Demo Shop');
    await openChatbotScreen(page);
    const name = cbScreen(page).locator('input[name="bot_name"]');

    // The browser tries a request again when its connection closes unanswered, so the drop is
    // scripted for several calls and cleared afterwards.
    await stack.control('POST', 'refusals', { path: '/api/v1/sites/1/chatbot', method: 'PUT', drop: true, count: 10 });
    const failed = await watchToast(page);
    await name.fill('Kept name');
    await name.press('Tab');
    await expect.poll(() => failed.text()).toContain('Save error');
    expect(await toast(page).getAttribute('class')).toContain('toast-error');
    expect(await name.inputValue()).toBe('Kept name');
    await stack.control('DELETE', 'refusals');

    // A value out of its range shows its error beside the field and is not sent; the other
    // edits still save.
    const max = cbScreen(page).locator('input[name="max_messages_per_session"]');
    const saved = await watchToast(page);
    await max.fill('500');
    await max.press('Tab');
    await expect.poll(() => saved.text()).toContain('Settings saved');
    expect(await cbScreen(page).locator('[data-field-error="max_messages_per_session"]').textContent()).toBe('Enter a whole number from 1 to 200');
    expect((await rest(token, 'GET', '/sites/1/chatbot')).config).toMatchObject({ bot_name: 'Kept name', max_messages_per_session: 50 });

    await max.fill('40');
    await max.press('Tab');
    await expect.poll(async () => (await rest(token, 'GET', '/sites/1/chatbot')).config.max_messages_per_session).toBe(40);
    expect(await cbScreen(page).locator('[data-field-error="max_messages_per_session"]').isVisible()).toBe(false);

    // A refusal (here scripted) shows its message, and the screen goes back to what the
    // service holds.
    await stack.control('POST', 'refusals', { path: '/api/v1/sites/1/chatbot', method: 'PUT', status: 403, body: { success: false, error: 'Not allowed here' } });
    const refused = await watchToast(page);
    await name.fill('Refused name');
    await name.press('Tab');
    await expect.poll(() => refused.text()).toContain('Not allowed here');
    await expect.poll(() => name.inputValue()).toBe('Kept name');
    await stack.control('DELETE', 'refusals');
  });

  it('bad values show their errors beside their fields, are not sent, and the other fields save', async () => {
    const { page, token, puts } = await openConsole(DEMO, 1, 'Demo Shop');
    await openChatbotScreen(page);
    const screen = cbScreen(page);
    const cases = [
      ['privacy_policy_url', 'javascript:alert(document.cookie)', 'Enter an address that starts with http:// or https://'],
      ['header_color', 'red;}body{display:none', 'Enter a colour as #RRGGBB'],
      ['max_messages_per_session', '-5', 'Enter a whole number from 1 to 200'],
      ['max_messages_per_session', '1.5', 'Enter a whole number from 1 to 200'],
      ['max_messages_per_session', '', 'Enter a whole number from 1 to 200'],
      ['welcome_message', 'w'.repeat(100_000), 'At most 1000 characters'],
    ];
    for (const [field, bad, message] of cases) {
      await screen.locator(`[name="${field}"]`).fill(bad);
      await screen.locator(`[name="${field}"]`).press('Tab');
      await expect.poll(() => screen.locator(`[data-field-error="${field}"]`).textContent()).toBe(message);
    }
    await screen.locator('input[name="bot_name"]').fill('Still saved');
    await screen.locator('input[name="bot_name"]').press('Tab');
    await expect.poll(async () => (await rest(token, 'GET', '/sites/1/chatbot')).config.bot_name).toBe('Still saved');
    for (const put of puts) {
      for (const [field, bad] of cases) expect(put.body[field]).not.toBe(bad === '' || Number.isNaN(Number(bad)) ? bad : Number(bad));
    }

    // An avatar the operators screen would refuse is refused here too.
    await screen.locator('input[name="bot_avatar"]').setInputFiles({ name: 'a.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') });
    await expect.poll(() => screen.locator('[data-field-error="bot_avatar_url"]').textContent()).toBe('Only JPEG, PNG, WebP');
    await screen.locator('input[name="bot_avatar"]').setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(2 * 1024 * 1024 + 1) });
    await expect.poll(() => screen.locator('[data-field-error="bot_avatar_url"]').textContent()).toBe('Max 2 MB');

    // Good values then save.
    await screen.locator('[name="privacy_policy_url"]').fill('https://demo-shop.example/privacy');
    await screen.locator('[name="privacy_policy_url"]').press('Tab');
    await screen.locator('[name="header_color"]').fill('#112233');
    await screen.locator('[name="header_color"]').press('Tab');
    await expect.poll(async () => (await rest(token, 'GET', '/sites/1/chatbot')).config).toMatchObject({
      privacy_policy_url: 'https://demo-shop.example/privacy',
      header_color: '#112233',
      max_messages_per_session: 50,
      bot_avatar_url: '',
    });
  });

  it('a failed load shows the header alone and no toast', async () => {
    const { page } = await openConsole(DEMO, 1, 'Demo Shop');
    // The browser tries a request again when its connection closes unanswered, so the drop is
    // scripted for several calls and cleared afterwards.
    await stack.control('POST', 'refusals', { path: '/api/v1/sites/1/chatbot', method: 'GET', drop: true, count: 10 });
    const quiet = await watchToast(page);
    await page.click('.nav-item[data-page="chatbot-config"]');
    await page.waitForFunction(() => {
      const root = window.Alpine.$data(document.getElementById('app'));
      return root.page === 'chatbot-config' && root.cbLoading === false;
    });
    expect(await cbScreen(page).locator('.cb-title').isVisible()).toBe(true);
    expect(await cbScreen(page).locator('.cb-grid').count()).toBe(0);
    expect(await cbScreen(page).locator('[data-testid="cb-loading"]').isVisible()).toBe(false);
    expect(await quiet.texts()).toEqual([]);
    expect(await app(page, 'cbConfig')).toBeNull();
  });
});

describe('channels', () => {
  it('lists the widget, the connected Telegram bot and the coming channels', async () => {
    const { page } = await openConsole(PICKER, 2, 'Garden Store');
    await openChannelsScreen(page);
    const cards = await chScreen(page).locator('.ch-card').evaluateAll((els) => els.map((e) => e.dataset.channel));
    expect(cards).toEqual(['widget', 'telegram', 'instagram', 'facebook', 'whatsapp', 'viber']);
    expect(await chScreen(page).locator('.ch-card-soon .ch-badge').allTextContents()).toEqual(Array(4).fill('Coming soon'));
    expect(await telegramCard(page).locator('[data-testid="ch-telegram-badge"]').textContent()).toBe('Connected');
    expect(await telegramCard(page).locator('[data-testid="ch-bot-link"]').textContent()).toBe('@garden_store_help_bot');
    expect(await telegramCard(page).locator('input[name="telegram_deep_link"]').inputValue()).toMatch(
      /^https:\/\/t\.me\/garden_store_help_bot\?start=sk_[0-9a-f]+$/,
    );
    expect(await telegramCard(page).locator('input[name="show_on_site"]').isChecked()).toBe(true);

    const copied = await watchToast(page);
    await telegramCard(page).locator('[data-action="ch-copy"]').click();
    await expect.poll(() => copied.text()).toContain('Copied!');

    // The site is reached through Telegram only: the widget settings hide the automatic
    // proactive message.
    await chScreen(page).locator('[data-action="ch-widget-settings"]').click();
    await cbScreen(page).locator('.cb-grid').waitFor();
    expect(await app(page, 'isTelegramOnly')).toBe(true);
    expect(await cbScreen(page).locator('[data-block="auto-proactive"]').isVisible()).toBe(false);
  });

  it('the show-on-site switch: the service takes it; a refusal leaves it as it was', async () => {
    const { page, token, puts } = await openConsole(PICKER, 2, 'Garden Store');
    await openChannelsScreen(page);
    const box = telegramCard(page).locator('input[name="show_on_site"]');

    const hidden = await watchToast(page);
    await box.uncheck();
    await expect.poll(() => hidden.text()).toContain('Button no longer shown on site');
    expect(puts).toEqual([{ url: '/api/v1/sites/2/channels/1', body: { show_on_site: false } }]);
    expect((await rest(token, 'GET', '/sites/2/channels')).channels[0].show_on_site).toBe(false);

    await stack.control('POST', 'refusals', {
      path: '/api/v1/sites/2/channels/1',
      method: 'PUT',
      status: 403,
      body: { success: false, error: 'Forbidden', message: 'No right to change the settings' },
    });
    const refused = await watchToast(page);
    await box.click();
    await expect.poll(() => refused.text()).toContain('No right to change the settings');
    expect(await toast(page).getAttribute('class')).toContain('toast-error');
    await expect.poll(() => box.isChecked()).toBe(false);

    const shown = await watchToast(page);
    await box.check();
    await expect.poll(() => shown.text()).toContain('Show button on site');
    expect(await box.isChecked()).toBe(true);
    expect((await rest(token, 'GET', '/sites/2/channels')).channels[0].show_on_site).toBe(true);
  });

  it('disconnecting asks first, then the bot is connected again from its token', async () => {
    const { page, token } = await openConsole(PICKER, 2, 'Garden Store');
    await openChannelsScreen(page);

    page.once('dialog', (dialog) => dialog.dismiss());
    await telegramCard(page).locator('[data-action="ch-disconnect"]').click();
    // A later step whose toast is awaited: the dismissed question sent nothing before it.
    const copied = await watchToast(page);
    await telegramCard(page).locator('[data-action="ch-copy"]').click();
    await expect.poll(() => copied.text()).toContain('Copied!');
    expect(await requests('DELETE', '/api/v1/sites/2/channels/1')).toEqual([]);
    expect(await telegramCard(page).locator('[data-testid="ch-connected"]').isVisible()).toBe(true);

    page.once('dialog', (dialog) => {
      expect(dialog.message()).toBe('Are you sure you want to disconnect this Telegram bot?');
      dialog.accept();
    });
    const disconnected = await watchToast(page);
    await telegramCard(page).locator('[data-action="ch-disconnect"]').click();
    await expect.poll(() => disconnected.text()).toContain('Telegram bot disconnected');
    expect(await requests('DELETE', '/api/v1/sites/2/channels/1')).toHaveLength(1);
    await telegramCard(page).locator('[data-testid="ch-connect"]').waitFor();
    expect(await telegramCard(page).locator('[data-testid="ch-telegram-badge"]').textContent()).toBe('Not connected');
    expect((await rest(token, 'GET', '/sites/2/channels')).channels).toEqual([]);

    const field = telegramCard(page).locator('input[name="telegram_token"]');
    const connect = telegramCard(page).locator('[data-action="ch-connect"]');
    await field.fill('   ');
    expect(await connect.isDisabled()).toBe(true);

    await field.fill('not-a-token');
    const invalid = await watchToast(page);
    await connect.click();
    await expect.poll(() => invalid.text()).toContain('Invalid bot token');
    expect(await field.inputValue()).toBe('not-a-token');

    const posted = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/api/v1/sites/2/channels/telegram'));
    await field.fill(`  ${BOT_TOKEN}  `);
    const connected = await watchToast(page);
    await connect.click();
    expect((await posted).postDataJSON()).toEqual({ bot_token: BOT_TOKEN });
    await expect.poll(() => connected.text()).toContain('Telegram bot connected!');
    await telegramCard(page).locator('[data-testid="ch-connected"]').waitFor();
    expect(await telegramCard(page).locator('[data-testid="ch-bot-link"]').textContent()).toBe('@nemla_1234567_bot');
    expect(await telegramCard(page).locator('input[name="telegram_deep_link"]').inputValue()).toMatch(
      /^https:\/\/t\.me\/nemla_1234567_bot\?start=sk_[0-9a-f]+$/,
    );
    expect(await app(page, 'telegramToken')).toBe('');
  });

  it('a connect whose request fails shows "Connection error" and keeps the token', async () => {
    const { page, token } = await openConsole(PICKER, 2, 'Garden Store');
    await rest(token, 'DELETE', '/sites/2/channels/1');
    await openChannelsScreen(page);
    // The browser tries a request again when its connection closes unanswered, so the drop is
    // scripted for several calls and cleared afterwards.
    await stack.control('POST', 'refusals', { path: '/api/v1/sites/2/channels/telegram', method: 'POST', drop: true, count: 10 });
    const field = telegramCard(page).locator('input[name="telegram_token"]');
    await field.fill(BOT_TOKEN);
    const failed = await watchToast(page);
    await telegramCard(page).locator('[data-action="ch-connect"]').click();
    await expect.poll(() => failed.text()).toContain('Connection error');
    expect(await field.inputValue()).toBe(BOT_TOKEN);
    expect(await telegramCard(page).locator('[data-testid="ch-telegram-badge"]').textContent()).toBe('Not connected');
  });
});
