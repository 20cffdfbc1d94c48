// The operators screen in Chromium, on the built page, against the stand-in service: the
// screen's data, the nine-key save on every change, the routing save with its two keys, the
// operator's profile and picture, linking Telegram notifications, and the failures (a failed
// load shows the header alone without a toast, failed saves and refusals show error toasts).
//
// The demo account owns site 1 ("Demo Shop", operator name "Dana", routing to everyone with
// the order [1, 3]); Olga (user 3) is its team.

import { describe, expect, it } from 'vitest';
import { useServiceStack, watchToast } from './harness.js';

const DEMO = 'demo@nemla.local';
const PASSWORD = 'demo-password-1';
const CHATBOT_PATH = '/api/v1/sites/1/chatbot';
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
];
// A 1 x 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

const stack = useServiceStack({ passwords: { [DEMO]: PASSWORD } });

const screen = (page) => page.locator('section[data-page="operators"]');
const block = (page, name) => screen(page).locator(`[data-block="${name}"]`);
const toast = (page) => page.locator('.toast');
const switchState = (page, key) => screen(page).locator(`[data-switch="${key}"]`).getAttribute('aria-checked');
const rowNames = (page) => screen(page).locator('[data-testid="routing-name"]').allTextContents();

async function requests(method, path) {
  const { requests: list } = await stack.control('GET', 'requests');
  return list.filter((r) => r.method === method && r.path === path);
}

// The site's record as the service holds it now.
async function storedConfig() {
  const { token } = await stack.signIn(DEMO, PASSWORD);
  const res = await fetch(`${stack.service.url}${CHATBOT_PATH}`, { headers: { Authorization: `Bearer ${token}` } });
  return (await res.json()).config;
}

// The demo account's stored session on site 1; the page restores it and shows the dashboard.
async function openSession() {
  const reply = await stack.signIn(DEMO, PASSWORD);
  const credentials = { apiUrl: stack.service.url, token: reply.token, apiKey: reply.token, siteId: 1, userEmail: DEMO, siteName: 'Demo Shop' };
  const { context, page } = await stack.openPage({
    storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' },
  });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  // Every body this page sends to the chat-bot record.
  const puts = [];
  page.on('request', (request) => {
    if (request.method() === 'PUT' && new URL(request.url()).pathname === CHATBOT_PATH) puts.push(JSON.parse(request.postData()));
  });
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).page === 'dashboard');
  return { page, context, errors, puts };
}

async function openOperators(page) {
  await page.click('.nav-item[data-page="operators"]');
  await screen(page).waitFor();
  await page.waitForFunction(() => !window.Alpine.$data(document.getElementById('app')).opLoading);
}

async function openScreen() {
  const session = await openSession();
  await openOperators(session.page);
  await block(session.page, 'live-chat').waitFor();
  return session;
}

describe('operators screen', () => {
  it('shows the site\'s operator settings, loaded in the background when the session starts', async () => {
    const { page, errors } = await openSession();
    // The session start loaded the record; opening the screen reads only the site team again.
    await expect.poll(async () => (await requests('GET', '/api/v1/sites/1/team')).length).toBe(1);
    expect(await requests('GET', CHATBOT_PATH)).toHaveLength(1);
    await openOperators(page);
    await expect.poll(async () => (await requests('GET', '/api/v1/sites/1/team')).length).toBe(2);
    expect(await requests('GET', CHATBOT_PATH)).toHaveLength(1);
    expect(await requests('GET', '/api/v1/telegram/status')).toHaveLength(1);

    expect(await screen(page).locator('.op-title').textContent()).toBe('Operators');
    expect(await switchState(page, 'operator_enabled')).toBe('true');
    expect(await screen(page).locator('input[name="operator-name"]').inputValue()).toBe('Dana');
    expect(await screen(page).locator('input[name="operator-position"]').inputValue()).toBe('Customer Support');
    expect(await screen(page).locator('input[name="operator-timeout"]').inputValue()).toBe('60');
    expect(await switchState(page, 'show_operator_button')).toBe('true');
    expect(await switchState(page, 'email_notify_enabled')).toBe('false');
    expect(await screen(page).locator('input[name="email-notify-address"]').isVisible()).toBe(false);
    expect(await screen(page).locator('[data-testid="operator-avatar"]').textContent()).toContain('👤');
    expect(await screen(page).locator('[data-testid="tg-status-off"]').textContent()).toBe('Not connected');

    // Routing to everyone: the order shows only in priority mode.
    const routing = block(page, 'routing');
    expect(await routing.locator('[data-routing-mode="all"]').getAttribute('aria-pressed')).toBe('true');
    expect(await screen(page).locator('[data-testid="routing-priority"]').isVisible()).toBe(false);
    await routing.locator('[data-routing-mode="priority"]').click();
    await screen(page).locator('[data-testid="routing-priority"]').waitFor();
    expect(await rowNames(page)).toEqual(['Dana Demo', 'Olga Operator']);
    const rows = screen(page).locator('[data-testid="routing-row"]');
    expect(await rows.nth(0).getAttribute('class')).toContain('op-route-own');
    expect(await rows.nth(0).locator('.op-route-crown').isVisible()).toBe(true);
    expect(await rows.nth(0).locator('input[name="include-owner"]').isChecked()).toBe(true);
    expect(await rows.nth(1).getAttribute('class')).not.toContain('op-route-own');
    expect(await rows.nth(1).locator('.op-route-email').textContent()).toBe('olga@nemla.local');
    expect(await rows.nth(1).locator('.op-dot').getAttribute('class')).toContain('op-dot-offline');
    expect(await rows.nth(0).locator('[data-action="move-up"]').isDisabled()).toBe(true);
    expect(await rows.nth(1).locator('[data-action="move-down"]').isDisabled()).toBe(true);
    // Changing the mode saves nothing by itself.
    expect(await requests('PUT', CHATBOT_PATH)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('every change sends the nine operator keys, and the service keeps the other keys', async () => {
    const { page, puts, errors } = await openScreen();
    const name = screen(page).locator('input[name="operator-name"]');
    const saved = await watchToast(page);
    await name.fill('Dana from support');
    await name.press('Tab');
    await expect.poll(() => saved.text()).toContain('Settings saved');
    expect(puts).toHaveLength(1);
    expect(Object.keys(puts[0])).toEqual(OPERATOR_KEYS);
    expect(puts[0]).toEqual({
      operator_enabled: true,
      operator_name: 'Dana from support',
      operator_position: 'Customer Support',
      operator_avatar_url: '',
      operator_timeout: 60,
      operator_offline_message: '',
      show_operator_button: true,
      email_notify_enabled: false,
      email_notify_address: '',
    });

    const timeout = screen(page).locator('input[name="operator-timeout"]');
    await timeout.fill('45');
    await timeout.press('Tab');
    await expect.poll(() => puts.length).toBe(2);
    expect(puts[1].operator_timeout).toBe(45);

    await screen(page).locator('[data-switch="show_operator_button"]').click();
    await expect.poll(() => puts.length).toBe(3);
    expect(puts[2].show_operator_button).toBe(false);
    expect(await switchState(page, 'show_operator_button')).toBe('false');

    await screen(page).locator('[data-switch="email_notify_enabled"]').click();
    const address = screen(page).locator('input[name="email-notify-address"]');
    await address.waitFor();
    await address.fill('alerts@demo-shop.example');
    await address.press('Tab');
    await expect.poll(() => puts.length).toBe(5);
    expect(puts[4]).toMatchObject({ email_notify_enabled: true, email_notify_address: 'alerts@demo-shop.example' });

    await expect
      .poll(async () => (await storedConfig()).email_notify_address)
      .toBe('alerts@demo-shop.example');
    const stored = await storedConfig();
    expect(stored).toMatchObject({
      operator_name: 'Dana from support',
      operator_timeout: 45,
      show_operator_button: false,
      email_notify_enabled: true,
      // Keys this screen does not send stay as they were.
      bot_name: 'Shop Assistant',
      operator_routing: '{"mode":"all","list":[1,3],"include_owner":true}',
    });

    // Live chat off: the other blocks go away, and the service has it off.
    await screen(page).locator('[data-switch="operator_enabled"]').click();
    await expect.poll(() => puts.length).toBe(6);
    expect(puts[5].operator_enabled).toBe(false);
    expect(await block(page, 'profile').isVisible()).toBe(false);
    expect(await block(page, 'routing').isVisible()).toBe(false);
    expect(await block(page, 'telegram').isVisible()).toBe(false);
    await expect.poll(async () => (await storedConfig()).operator_enabled).toBe(false);
    expect(errors).toEqual([]);
  });

  it('the routing is saved by its own button with two keys and shows again when the screen reopens', async () => {
    const { page, puts } = await openScreen();
    await block(page, 'routing').locator('[data-routing-mode="priority"]').click();
    const rows = screen(page).locator('[data-testid="routing-row"]');
    await rows.nth(1).locator('[data-action="move-up"]').click();
    expect(await rowNames(page)).toEqual(['Olga Operator', 'Dana Demo']);
    await rows.nth(1).locator('input[name="include-owner"]').uncheck();

    const routed = await watchToast(page);
    await screen(page).locator('[data-action="save-routing"]').click();
    // The toast and the "saved" mark show together, for a few seconds each.
    const saved = screen(page).locator('[data-testid="routing-saved"]');
    await expect
      .poll(async () => (await routed.text()) === '✓ Saved' && (await saved.isVisible()))
      .toBe(true);
    // The one save is the button's: the edits before it sent nothing.
    expect(puts).toEqual([{ operator_routing: '{"mode":"priority","list":[3,1],"include_owner":false}', operator_timeout: 60 }]);
    expect((await storedConfig()).operator_routing).toBe('{"mode":"priority","list":[3,1],"include_owner":false}');

    // Away and back: the saved mode, order and owner choice come from the record held.
    const loads = (await requests('GET', CHATBOT_PATH)).length;
    await page.click('.nav-item[data-page="dashboard"]');
    await openOperators(page);
    await screen(page).locator('[data-testid="routing-priority"]').waitFor();
    expect(await rowNames(page)).toEqual(['Olga Operator', 'Dana Demo']);
    expect(await rows.nth(1).locator('input[name="include-owner"]').isChecked()).toBe(false);
    expect(await requests('GET', CHATBOT_PATH)).toHaveLength(loads);
  });

  it('the operator\'s picture: a PNG is saved at once, a GIF and a too large file are refused, Remove empties it', async () => {
    const { page, puts } = await openScreen();
    const input = screen(page).locator('input[name="operator-avatar"]');
    expect(await input.getAttribute('accept')).toBe('image/jpeg,image/png,image/webp');

    const refused = await watchToast(page);
    await input.setInputFiles({ name: 'me.gif', mimeType: 'image/gif', buffer: PNG });
    await expect.poll(() => refused.text()).toContain('Only JPEG, PNG, WebP');
    expect(await toast(page).getAttribute('class')).toContain('toast-error');
    const tooLarge = await watchToast(page);
    await input.setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(2 * 1024 * 1024 + 1) });
    await expect.poll(() => tooLarge.text()).toContain('Max 2 MB');
    expect(puts).toEqual([]);

    await input.setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: PNG });
    await expect.poll(() => puts.length).toBe(1);
    const dataUrl = `data:image/png;base64,${PNG.toString('base64')}`;
    expect(puts[0].operator_avatar_url).toBe(dataUrl);
    expect(await screen(page).locator('.op-avatar-img').getAttribute('src')).toBe(dataUrl);
    await expect.poll(async () => (await storedConfig()).operator_avatar_url).toBe(dataUrl);

    await screen(page).locator('[data-action="remove-avatar"]').click();
    await expect.poll(() => puts.length).toBe(2);
    expect(puts[1].operator_avatar_url).toBe('');
    await expect.poll(() => screen(page).locator('.op-avatar-img').count()).toBe(0);
    expect(await screen(page).locator('[data-action="remove-avatar"]').isVisible()).toBe(false);
    await expect.poll(async () => (await storedConfig()).operator_avatar_url).toBe('');
  });

  it('values their checks refuse are not sent and nothing says "saved": a disguised picture, control characters, a bracketed address', async () => {
    const { page, puts } = await openScreen();
    const input = screen(page).locator('input[name="operator-avatar"]');
    await input.setInputFiles({ name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('just some text, no picture') });
    await expect.poll(() => toast(page).textContent()).toContain('Only JPEG, PNG, WebP');
    await page.evaluate(() => {
      const data = window.Alpine.$data(document.getElementById('app'));
      data.opConfig.operator_name = 'Nina\u0000';
      return data.saveOperators();
    });
    expect(await screen(page).locator('[data-field-error="operator_name"]').textContent()).toBe('Remove the control characters');
    await page.evaluate(() => {
      const data = window.Alpine.$data(document.getElementById('app'));
      data.opConfig.operator_name = 'Nina';
      data.opConfig.email_notify_address = '<x@y.z>';
      return data.saveOperators();
    });
    // The sound name goes out alone, once; the refused values never did.
    await expect.poll(() => puts.length).toBe(1);
    expect(puts[0].operator_name).toBe('Nina');
    expect(puts[0]).not.toHaveProperty('email_notify_address');
    await expect.poll(() => toast(page).textContent()).toContain('Settings saved');
  });

  it('Telegram: Connect shows the link and opens it; once linked, Disconnect asks and unlinks', async () => {
    const { page, context } = await openScreen();
    const telegram = block(page, 'telegram');

    // A plain browser has no opener service: the link opens in a new window instead (whose
    // request, to a host outside loopback, the test browser stops).
    const opened = context.waitForEvent('request', (request) => request.url().startsWith('https://t.me/'));
    await telegram.locator('[data-action="tg-connect"]').click();
    const link = telegram.locator('[data-testid="tg-deep-link"]');
    await link.waitFor();
    const text = await link.textContent();
    expect(text).toMatch(/^https:\/\/t\.me\/nemla_notify_bot\?start=[0-9a-f]+$/);
    expect(await link.getAttribute('href')).toBe(text);
    expect(await telegram.locator('.op-tg-link-box').textContent()).toContain('Click the link below to connect Telegram:');
    expect((await opened).url()).toBe(text);

    // The operator finishes in Telegram; the status is read again with the screen's next load.
    await stack.control('POST', 'telegram/link', { email: DEMO, username: 'dana_tg' });
    await page.reload();
    await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).page === 'dashboard');
    await openOperators(page);
    const connected = block(page, 'telegram').locator('[data-testid="tg-status-connected"]');
    await expect.poll(() => connected.isVisible()).toBe(true);
    expect(await connected.textContent()).toBe('✓ Connected: @dana_tg');

    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      return dialogs.length === 1 ? dialog.dismiss() : dialog.accept();
    });
    await block(page, 'telegram').locator('[data-action="tg-disconnect"]').click();
    expect(dialogs).toEqual(['Disconnect Telegram?']);
    const disconnected = await watchToast(page);
    await block(page, 'telegram').locator('[data-action="tg-disconnect"]').click();
    await expect.poll(() => disconnected.text()).toContain('Telegram disconnected');
    // The one request is the accepted disconnect's: the dismissed question sent none.
    expect(await requests('POST', '/api/v1/telegram/disconnect')).toHaveLength(1);
    await expect.poll(() => block(page, 'telegram').locator('[data-testid="tg-status-off"]').isVisible()).toBe(true);
    expect(await block(page, 'telegram').locator('[data-testid="tg-status-connected"]').isVisible()).toBe(false);
    const { token } = await stack.signIn(DEMO, PASSWORD);
    const status = await (await fetch(`${stack.service.url}/api/v1/telegram/status?site_id=1`, { headers: { Authorization: `Bearer ${token}` } })).json();
    expect(status.connected).toBe(false);
  });
});

describe('operators screen failures', () => {
  it('a failed load shows the header alone and no toast', async () => {
    // The browser repeats a request whose connection drops, so every try is dropped.
    await stack.control('POST', 'refusals', { path: CHATBOT_PATH, method: 'GET', drop: true, count: 50 });
    const { page, errors } = await openSession();
    const quiet = await watchToast(page);
    await openOperators(page);
    expect(await screen(page).locator('.op-title').textContent()).toBe('Operators');
    expect(await screen(page).locator('.op-grid').count()).toBe(0);
    expect(await screen(page).locator('[data-testid="operators-loading"]').isVisible()).toBe(false);
    expect(await quiet.texts()).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('a refused load is not shown as a record with live chat off', async () => {
    await stack.control('POST', 'refusals', { path: CHATBOT_PATH, method: 'GET', status: 403, error: 'Forbidden', count: 5 });
    const { page } = await openSession();
    const quiet = await watchToast(page);
    await openOperators(page);
    expect(await screen(page).locator('.op-grid').count()).toBe(0);
    expect(await quiet.texts()).toEqual([]);
  });

  it('saving the operator keys: a failed request shows "Save error" and the change goes out with the next save', async () => {
    const { page } = await openScreen();
    await stack.control('POST', 'refusals', { path: CHATBOT_PATH, method: 'PUT', drop: true, count: 50 });
    const name = screen(page).locator('input[name="operator-name"]');
    const failed = await watchToast(page);
    await name.fill('Not stored');
    await name.press('Tab');
    await expect.poll(() => failed.text()).toContain('Save error');
    expect(await toast(page).getAttribute('class')).toContain('toast-error');
    expect((await storedConfig()).operator_name).toBe('Dana');
    await stack.control('DELETE', 'refusals');
    const saved = await watchToast(page);
    await screen(page).locator('[data-switch="show_operator_button"]').click();
    await expect.poll(() => saved.text()).toContain('Settings saved');
    expect(await storedConfig()).toMatchObject({ operator_name: 'Not stored', show_operator_button: false });
  });

  it('saving the operator keys: a refusal shows its error and the screen shows what the service holds', async () => {
    const { page } = await openScreen();
    await stack.control('POST', 'refusals', { path: CHATBOT_PATH, method: 'PUT', status: 403, error: 'You have no permission to manage settings' });
    const name = screen(page).locator('input[name="operator-name"]');
    const refused = await watchToast(page);
    await name.fill('Not stored');
    await name.press('Tab');
    await expect.poll(() => refused.text()).toContain('You have no permission to manage settings');
    expect(await toast(page).getAttribute('class')).toContain('toast-error');
    await expect.poll(() => name.inputValue()).toBe('Dana');
    expect((await storedConfig()).operator_name).toBe('Dana');
    await stack.control('DELETE', 'refusals');
  });

  it('bad values show their errors beside their fields and are not sent; the other keys still save', async () => {
    const { page, puts } = await openScreen();
    const timeout = screen(page).locator('input[name="operator-timeout"]');
    const error = (key) => screen(page).locator(`[data-field-error="${key}"]`);
    for (const bad of ['', '99999', '1.5', '-5']) {
      await timeout.fill(bad);
      await timeout.press('Tab');
      await expect.poll(() => error('operator_timeout').textContent()).toBe('Enter a whole number from 1 to 3600');
    }
    // The emptied field stays empty: the service keeps its time-out, nothing sends 60.
    await timeout.fill('');
    await timeout.press('Tab');
    expect(await timeout.inputValue()).toBe('');
    const address = screen(page).locator('input[name="email-notify-address"]');
    await screen(page).locator('[data-switch="email_notify_enabled"]').click();
    await address.fill('dana at shop');
    await address.press('Tab');
    await expect.poll(() => error('email_notify_address').textContent()).toBe('Enter a valid email address');
    const position = screen(page).locator('input[name="operator-position"]');
    await position.fill('Night shift');
    await position.press('Tab');
    await expect.poll(async () => (await storedConfig()).operator_position).toBe('Night shift');
    expect(puts.length).toBeGreaterThan(0);
    for (const body of puts) {
      expect(body).not.toHaveProperty('operator_timeout');
      expect(body.email_notify_address).not.toBe('dana at shop');
    }
    expect(await storedConfig()).toMatchObject({ operator_timeout: 60, email_notify_address: '', email_notify_enabled: true });

    // Sound values then save.
    await timeout.fill('120');
    await timeout.press('Tab');
    await address.fill('alerts@demo-shop.example');
    await address.press('Tab');
    await expect.poll(async () => (await storedConfig())).toMatchObject({ operator_timeout: 120, email_notify_address: 'alerts@demo-shop.example' });
    expect(await error('operator_timeout').isVisible()).toBe(false);
  });

  it.each([
    ['a refusal shows its error', { status: 400, error: 'Invalid value for operator_routing' }, 'Invalid value for operator_routing'],
    ['a failed request shows "Routing save error"', { drop: true, count: 50 }, 'Routing save error'],
  ])('saving the routing: %s', async (_name, refusal, message) => {
    const { page } = await openScreen();
    await stack.control('POST', 'refusals', { path: CHATBOT_PATH, method: 'PUT', ...refusal });
    await block(page, 'routing').locator('[data-routing-mode="priority"]').click();
    const failed = await watchToast(page);
    await screen(page).locator('[data-action="save-routing"]').click();
    await expect.poll(() => failed.text()).toContain(message);
    expect(await toast(page).getAttribute('class')).toContain('toast-error');
    expect(await screen(page).locator('[data-testid="routing-saved"]').isVisible()).toBe(false);
    expect(await screen(page).locator('[data-action="save-routing"]').isDisabled()).toBe(false);
    expect((await storedConfig()).operator_routing).toBe('{"mode":"all","list":[1,3],"include_owner":true}');
  });

  it.each([
    ['a refusal shows its error', { status: 409, error: 'Notifications bot is paused' }, 'Notifications bot is paused'],
    ['a failed request shows "Telegram connection error"', { drop: true, count: 50 }, 'Telegram connection error'],
  ])('connecting Telegram: %s and opens nothing', async (_name, refusal, message) => {
    const { page, context } = await openScreen();
    await stack.control('POST', 'refusals', { path: '/api/v1/telegram/connect', method: 'POST', ...refusal });
    const pagesBefore = context.pages().length;
    const failed = await watchToast(page);
    await block(page, 'telegram').locator('[data-action="tg-connect"]').click();
    await expect.poll(() => failed.text()).toContain(message);
    expect(await block(page, 'telegram').locator('[data-testid="tg-deep-link"]').isVisible()).toBe(false);
    expect(await block(page, 'telegram').locator('[data-action="tg-connect"]').textContent()).toBe('Connect');
    expect(context.pages().length).toBe(pagesBefore);
  });

  it('disconnecting Telegram: a failed request shows "Disconnection error" and the link stays', async () => {
    await stack.control('POST', 'telegram/link', { email: DEMO, username: 'dana_tg' });
    const { page } = await openScreen();
    await block(page, 'telegram').locator('[data-testid="tg-status-connected"]').waitFor();
    await stack.control('POST', 'refusals', { path: '/api/v1/telegram/disconnect', method: 'POST', drop: true, count: 50 });
    page.on('dialog', (dialog) => dialog.accept());
    const failed = await watchToast(page);
    await block(page, 'telegram').locator('[data-action="tg-disconnect"]').click();
    await expect.poll(() => failed.text()).toContain('Disconnection error');
    expect(await block(page, 'telegram').locator('[data-testid="tg-status-connected"]').isVisible()).toBe(true);
  });
});
