// The composer, the chat actions and the quick-replies screen in Chromium, on the built
// page, against the stand-in service: messages, notes, canned replies and pictures sent to
// a chat (request bodies as the page sent them, the service's log and its stored messages),
// drafts kept per chat across switches the console makes itself, a failed send put back
// into the field with a toast, accept, transfer bound to its chat and close, and adding,
// editing and deleting a quick reply.

import { describe, expect, it } from 'vitest';
import { useServiceStack, watchToast } from './harness.js';

const DEMO = 'demo@nemla.local'; // Dana Demo, owns site 1 "Demo Shop"
const PASSWORD = 'demo-password-1';
const stack = useServiceStack({ passwords: { [DEMO]: PASSWORD } });

// A 1 × 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

async function openSession() {
  const credentials = await stack.credentialsFor(DEMO, PASSWORD);
  const { page } = await stack.openPage({
    storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' },
  });
  const problems = [];
  page.on('pageerror', (err) => problems.push(err.message));
  page.on('console', (msg) => {
    if (/Alpine Expression Error/.test(msg.text())) problems.push(msg.text());
  });
  // What the page sent to the service, bodies included.
  const sent = [];
  page.on('request', (req) => {
    const url = new URL(req.url());
    if (url.pathname.startsWith('/api/v1/')) sent.push({ method: req.method(), path: url.pathname, body: req.postData() });
  });
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).page === 'dashboard');
  return { page, problems, sent };
}

const app = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const pane = (page) => page.locator('[data-pane="messages"]');
const paneTexts = (page) => pane(page).locator('.msg-row:visible .msg-text').allTextContents();
const composerInput = (page) => page.locator('[data-composer-input]');
const storedMessages = (id) => stack.service.state.messages.get(id) ?? [];
const jsonBodies = (sent, method, path) =>
  sent.filter((r) => r.method === method && r.path === path).map((r) => JSON.parse(r.body));

async function loggedRequests(method, path) {
  const { requests } = await stack.control('GET', 'requests');
  return requests.filter((r) => r.method === method && r.path === path);
}

async function openChat(page, tab, id) {
  await page.click('.nav-item[data-page="chat"]');
  await page.click(`.chat-tab[data-tab="${tab}"]`);
  await page.locator(`.chat-item[data-chat-id="${id}"]`).click();
  await page.waitForFunction((cid) => {
    const a = window.Alpine.$data(document.getElementById('app'));
    return a.selectedId === cid && !a.loadingMessages && a.messages.length > 0;
  }, id);
}

describe('composer', () => {
  it('sends a message and a note to the open chat', async () => {
    const { page, problems, sent } = await openSession();
    await openChat(page, 'active', 102);

    await composerInput(page).fill('  Your payment went through now.  ');
    await composerInput(page).press('Enter');
    await expect.poll(() => paneTexts(page)).toContain('Your payment went through now.');
    await expect.poll(() => jsonBodies(sent, 'POST', '/api/v1/operator/message')).toEqual([
      { conversation_id: 102, content: 'Your payment went through now.' },
    ]);
    await expect.poll(async () => (await loggedRequests('POST', '/api/v1/operator/message')).map((r) => r.status)).toEqual([200]);
    expect(storedMessages(102).at(-1)).toMatchObject({ role: 'operator', content: 'Your payment went through now.' });
    expect(await composerInput(page).inputValue()).toBe('');
    // The local entry carries the operator's name.
    expect(await pane(page).locator('.msg-row[data-role="operator"] .msg-operator-name').last().textContent()).toBe('Dana Demo');

    await page.click('.composer-tab[data-mode="note"]');
    expect(await composerInput(page).getAttribute('placeholder')).toBe('Note for team...');
    expect(await page.locator('[data-action="save-note"]').isDisabled()).toBe(true);
    await composerInput(page).fill('Refund checked');
    await page.click('[data-action="save-note"]');
    await expect.poll(() => jsonBodies(sent, 'POST', '/api/v1/operator/note')).toEqual([
      { conversation_id: 102, content: 'Refund checked' },
    ]);
    await expect.poll(() => pane(page).locator('.msg-row[data-role="note"] .msg-text').last().textContent()).toBe('Refund checked');
    await expect.poll(() => storedMessages(102).at(-1)).toMatchObject({ role: 'note', content: 'Refund checked' });
    expect(await loggedRequests('POST', '/api/v1/operator/note')).toHaveLength(1);
    expect(problems).toEqual([]);
  });

  it.each([
    ['refused with an error', { status: 500, error: 'Refused' }],
    ['answered with an HTML page', { status: 502, raw: '<html><body>Bad gateway</body></html>' }],
    // The browser retries a request whose connection broke: drop the retries too.
    ['not reached (connection dropped)', { drop: true, count: 10 }],
  ])('a send %s leaves the pane, puts the text back and says so', async (_case, fault) => {
    const { page, problems } = await openSession();
    await openChat(page, 'active', 102);
    const before = storedMessages(102).length;
    await stack.control('POST', 'refusals', { path: '/api/v1/operator/message', method: 'POST', ...fault });

    await composerInput(page).fill('These words must stay');
    const failed = await watchToast(page);
    await composerInput(page).press('Enter');
    await expect.poll(() => failed.text()).toBe('Message not sent');
    expect(await page.locator('.toast').getAttribute('class')).toMatch(/error/);
    await expect.poll(() => composerInput(page).inputValue()).toBe('These words must stay');
    expect(await paneTexts(page)).not.toContain('These words must stay');
    expect(await app(page, 'sending')).toBe(false);
    expect(storedMessages(102)).toHaveLength(before);

    // Sent again once the service answers: it arrives.
    await stack.control('DELETE', 'refusals');
    await composerInput(page).press('Enter');
    await expect.poll(() => storedMessages(102).at(-1)?.content).toBe('These words must stay');
    expect(problems).toEqual([]);
  });

  it('a refused note comes back in note mode and is never sent as a message', async () => {
    const { page, sent } = await openSession();
    await openChat(page, 'active', 102);
    await stack.control('POST', 'refusals', { path: '/api/v1/operator/note', method: 'POST', status: 500, error: 'Refused' });
    await page.click('.composer-tab[data-mode="note"]');
    await composerInput(page).fill('INTERNAL: refund pending');
    const failed = await watchToast(page);
    await composerInput(page).press('Enter');
    await expect.poll(() => failed.text()).toBe('Note not saved');
    await expect.poll(() => composerInput(page).inputValue()).toBe('INTERNAL: refund pending');
    expect(await page.locator('.composer-tab[data-mode="note"]').getAttribute('aria-selected')).toBe('true');
    await composerInput(page).press('Enter');
    await expect.poll(() => storedMessages(102).at(-1)).toMatchObject({ role: 'note', content: 'INTERNAL: refund pending' });
    expect(jsonBodies(sent, 'POST', '/api/v1/operator/message')).toEqual([]);
  });

  it('a pushed chat_accepted for the open chat keeps the note and its mode; Enter saves it as a note', async () => {
    const { page, sent } = await openSession();
    await openChat(page, 'active', 102);
    await page.click('.composer-tab[data-mode="note"]');
    await composerInput(page).fill('INTERNAL: customer is a reseller');
    const loads = (await loggedRequests('GET', '/api/v1/conversations/102/messages')).length;
    await stack.control('POST', 'events', { email: DEMO, event: { type: 'chat_accepted', conversation_id: 102, operator_id: 1 } });
    // The console opens the chat again for the event.
    await expect.poll(async () => (await loggedRequests('GET', '/api/v1/conversations/102/messages')).length).toBe(loads + 1);
    expect(await app(page, 'inputMode')).toBe('note');
    expect(await composerInput(page).inputValue()).toBe('INTERNAL: customer is a reseller');

    await composerInput(page).press('Enter');
    await expect.poll(() => jsonBodies(sent, 'POST', '/api/v1/operator/note')).toEqual([
      { conversation_id: 102, content: 'INTERNAL: customer is a reseller' },
    ]);
    expect(jsonBodies(sent, 'POST', '/api/v1/operator/message')).toEqual([]);
    expect(storedMessages(102).filter((m) => m.role === 'operator' && /reseller/.test(m.content))).toEqual([]);
  });

  it('a chat the console opens by itself does not receive the draft of the chat it was typed for', async () => {
    const { page, sent } = await openSession();
    const { conversation } = await stack.control('POST', 'conversations', {
      site_id: 1, mode: 'operator', operator_id: 3, visitor_name: 'Petra', content: 'Hello?',
    });
    await openChat(page, 'active', 102);
    await composerInput(page).fill('For Marco only');
    // A colleague hands Petra's chat over: the console opens it.
    await stack.control('POST', 'conversations/' + conversation.id + '/state', { operator_id: 1 });
    await stack.control('POST', 'events', {
      email: DEMO,
      event: { type: 'chat_transferred', conversation_id: conversation.id, from_operator_id: 3, to_operator_id: 1 },
    });
    await page.waitForFunction((cid) => window.Alpine.$data(document.getElementById('app')).selectedId === cid, conversation.id);
    expect(await composerInput(page).inputValue()).toBe('');
    await composerInput(page).press('Enter');

    await page.locator('.chat-item[data-chat-id="102"]').click();
    await expect.poll(() => composerInput(page).inputValue()).toBe('For Marco only');
    await page.locator(`.chat-item[data-chat-id="${conversation.id}"]`).click();
    await expect.poll(() => composerInput(page).inputValue()).toBe('');
    expect(jsonBodies(sent, 'POST', '/api/v1/operator/message')).toEqual([]);
  });

  it('"/" opens the canned replies; Enter inserts the first with its placeholders filled', async () => {
    const { page, sent } = await openSession();
    await openChat(page, 'active', 102);
    await composerInput(page).pressSequentially('/');
    const picker = page.locator('[data-testid="canned-picker"]');
    await picker.waitFor();
    expect(await picker.locator('.composer-canned-title').allTextContents()).toEqual(['Greeting', 'Shipping times', 'Goodbye']);
    await composerInput(page).pressSequentially('ship');
    await expect.poll(() => picker.locator('.composer-canned-title').allTextContents()).toEqual(['Shipping times']);
    await composerInput(page).fill('');
    await composerInput(page).pressSequentially('/hi');
    await composerInput(page).press('Enter');
    await expect
      .poll(() => composerInput(page).inputValue())
      .toBe("Hello Marco! I'm demo from Demo Shop. How can I help?");
    expect(await picker.isVisible()).toBe(false);
    expect(jsonBodies(sent, 'POST', '/api/v1/operator/message')).toEqual([]);
    // A filter without matches keeps the picker closed; Enter sends the text as it is.
    await composerInput(page).fill('');
    await composerInput(page).pressSequentially('/nothing-like-this');
    await composerInput(page).press('Enter');
    await expect.poll(() => jsonBodies(sent, 'POST', '/api/v1/operator/message')).toEqual([
      { conversation_id: 102, content: '/nothing-like-this' },
    ]);
  });

  it('a picked picture is uploaded to the chat\'s site and sent as a message', async () => {
    const { page, sent } = await openSession();
    await openChat(page, 'active', 102);
    await page.locator('input[name="composer-image"]').setInputFiles({ name: 'shot.png', mimeType: 'image/png', buffer: PNG });
    await expect.poll(() => jsonBodies(sent, 'POST', '/api/v1/operator/message').length).toBe(1);
    const [body] = jsonBodies(sent, 'POST', '/api/v1/operator/message');
    expect(body).toMatchObject({ conversation_id: 102, content: '' });
    expect(body.image_url).toMatch(/\/uploads\/chat\/1-[0-9a-f]{16}\.png$/);
    const upload = sent.find((r) => r.path === '/api/v1/operator/upload-image');
    expect(upload.body).toContain('name="site_id"');
    await expect.poll(() => pane(page).locator('.msg-row[data-role="operator"] img.msg-image').last().getAttribute('src')).toBe(body.image_url);
    expect(storedMessages(102).at(-1)).toMatchObject({ role: 'operator', image_url: body.image_url });
    // The chooser was reset, so the same file can be chosen again.
    expect(await page.locator('input[name="composer-image"]').inputValue()).toBe('');
  });
});

describe('chat actions', () => {
  it('accepts a pending chat: the active tab shows, the chat stays open', async () => {
    const { page, problems } = await openSession();
    await openChat(page, 'pending', 101);
    expect(await page.locator('[data-action="transfer-chat"]').isVisible()).toBe(false);
    const accepted = await watchToast(page);
    await page.click('[data-action="accept-chat"]');
    await expect.poll(() => accepted.text()).toBe('Chat accepted');
    expect(stack.service.state.chats.get(101)).toMatchObject({ mode: 'operator', operator_id: 1 });
    await expect.poll(() => app(page, 'tab')).toBe('active');
    expect(await app(page, 'selectedId')).toBe(101);
    await expect.poll(() => page.locator('[data-action="transfer-chat"]').isVisible()).toBe(true);
    expect(await page.locator('[data-action="accept-chat"]').isVisible()).toBe(false);
    expect((await loggedRequests('POST', '/api/v1/operator/accept/101')).map((r) => r.status)).toEqual([200]);
    // The console switched the tab, not the operator: the stored choice stays.
    expect(await page.evaluate(() => localStorage.getItem('nm_chat_tab'))).toBe('pending');
    expect(problems).toEqual([]);
  });

  it('accepting a chat a colleague took shows the service\'s text', async () => {
    const { page } = await openSession();
    await openChat(page, 'pending', 101);
    await stack.control('POST', 'conversations/101/state', { mode: 'operator', operator_id: 3 });
    const refused = await watchToast(page);
    await page.click('[data-action="accept-chat"]');
    await expect.poll(() => refused.text()).toBe('Chat already accepted by another operator');
    expect(await page.locator('.toast').getAttribute('class')).toContain('toast-error');
    expect(stack.service.state.chats.get(101).operator_id).toBe(3);
    // The list was reloaded: the chat left the Pending tab.
    await expect.poll(() => page.locator('.chat-item[data-chat-id="101"]').count()).toBe(0);
  });

  it('transfers the open chat to a colleague chosen in the dialog', async () => {
    const { page, sent, problems } = await openSession();
    await openChat(page, 'active', 102);
    await page.click('[data-action="transfer-chat"]');
    const dialog = page.locator('[data-testid="transfer-dialog"]');
    await dialog.waitFor();
    const row = dialog.locator('[data-action="transfer-to"]');
    await expect.poll(() => row.count()).toBe(1);
    expect(await row.locator('.transfer-name').textContent()).toBe('Olga Operator');
    expect(await row.locator('.transfer-role').textContent()).toBe('Operator');
    expect(await row.locator('.transfer-dot').getAttribute('data-online')).toBe('false');

    // Offline operators can be chosen too.
    const transferred = await watchToast(page);
    await row.click();
    await expect.poll(() => transferred.text()).toBe('Chat transferred');
    expect(jsonBodies(sent, 'POST', '/api/v1/operator/transfer/102')).toEqual([{ operator_id: 3 }]);
    expect(stack.service.state.chats.get(102).operator_id).toBe(3);
    expect(await dialog.isVisible()).toBe(false);
    expect(await app(page, 'selectedId')).toBe(null);
    expect(await page.locator('[data-testid="chat-select-prompt"]').isVisible()).toBe(true);
    expect(problems).toEqual([]);
  });

  it('the transfer dialog closes when its chat goes away and transfers nothing', async () => {
    const { page, sent } = await openSession();
    await openChat(page, 'active', 102);
    const dialog = page.locator('[data-testid="transfer-dialog"]');
    await page.click('[data-action="transfer-chat"]');
    await dialog.locator('[data-action="transfer-to"]').first().waitFor();
    // A colleague took the chat meanwhile: the service tells every operator.
    await stack.control('POST', 'conversations/102/state', { operator_id: 3 });
    await stack.control('POST', 'events', {
      email: DEMO,
      event: { type: 'chat_transferred', conversation_id: 102, from_operator_id: 1, to_operator_id: 3 },
    });
    await dialog.waitFor({ state: 'hidden' });
    expect(await app(page, 'transferChatId')).toBe(null);
    expect(sent.filter((r) => r.path.startsWith('/api/v1/operator/transfer/'))).toEqual([]);
  });

  it('Cancel and the backdrop close the transfer dialog', async () => {
    const { page } = await openSession();
    await openChat(page, 'active', 102);
    const dialog = page.locator('[data-testid="transfer-dialog"]');
    await page.click('[data-action="transfer-chat"]');
    await dialog.waitFor();
    await page.click('[data-action="cancel-transfer"]');
    await dialog.waitFor({ state: 'hidden' });
    await page.click('[data-action="transfer-chat"]');
    await dialog.waitFor();
    await page.mouse.click(5, 300);
    await dialog.waitFor({ state: 'hidden' });
    expect(await app(page, 'selectedId')).toBe(102);
  });

  it('closes the open chat; a refused close changes nothing and shows the service\'s text', async () => {
    const { page } = await openSession();
    await openChat(page, 'active', 102);
    await stack.control('POST', 'refusals', { path: '/api/v1/operator/close/102', method: 'POST', status: 500, error: 'Busy' });
    await composerInput(page).fill('draft');
    const refused = await watchToast(page);
    await page.click('[data-action="close-chat"]');
    await expect.poll(async () => (await loggedRequests('POST', '/api/v1/operator/close/102')).length).toBe(1);
    await expect.poll(() => refused.text()).toBe('Busy');
    expect(await app(page, 'selectedId')).toBe(102);
    expect(await composerInput(page).inputValue()).toBe('draft');

    const closed = await watchToast(page);
    await page.click('[data-action="close-chat"]');
    await expect.poll(() => closed.text()).toBe('Chat closed');
    expect(stack.service.state.chats.get(102).status).toBe('closed');
    expect(await app(page, 'selectedId')).toBe(null);
    await expect.poll(() => page.locator('.chat-item[data-chat-id="102"]').count()).toBe(0);
  });
});

describe('quick-replies screen', () => {
  const card = (page, title) => page.locator('.qr-card').filter({ has: page.locator('.qr-card-title', { hasText: title }) });

  it('adds, edits and deletes a quick reply; the composer sees the change', async () => {
    const { page, sent, problems } = await openSession();
    await page.click('.nav-item[data-page="quick-replies"]');
    const screen = page.locator('section[data-page="quick-replies"]');
    await screen.waitFor();
    await expect.poll(() => screen.locator('.qr-card-title').allTextContents()).toEqual(['Greeting', 'Shipping times', 'Goodbye']);
    expect(await screen.locator('.qr-filter-btn').allTextContents()).toEqual(['All', 'General', 'Orders']);
    expect(await card(page, 'Goodbye').locator('.qr-badge').textContent()).toBe('Personal');

    // Filter by a category.
    await screen.locator('.qr-filter-btn[data-category="Orders"]').click();
    await expect.poll(() => screen.locator('.qr-card-title').allTextContents()).toEqual(['Shipping times']);
    await screen.locator('.qr-filter-btn[data-category=""]').click();

    // Add.
    await page.click('[data-action="qr-add"]');
    const dialog = page.locator('[data-testid="qr-dialog"]');
    await dialog.waitFor();
    expect(await dialog.locator('.qr-dialog-title').textContent()).toBe('Add Quick Reply');
    await dialog.locator('input[name="qr-title"]').fill('   ');
    await dialog.locator('textarea[name="qr-content"]').fill('We are open 9 to 5.');
    expect(await dialog.locator('[data-action="qr-save"]').isDisabled()).toBe(true);
    await dialog.locator('input[name="qr-title"]').fill(' Hours ');
    await dialog.locator('input[name="qr-shortcut"]').fill('hours');
    await dialog.locator('input[name="qr-category"]').fill('Info');
    await dialog.locator('input[name="qr-shared"]').uncheck();
    const createdShown = await watchToast(page);
    await dialog.locator('[data-action="qr-save"]').click();
    await expect.poll(() => createdShown.text()).toBe('Created');
    expect(jsonBodies(sent, 'POST', '/api/v1/sites/1/canned-responses')).toEqual([
      { title: ' Hours ', shortcut: 'hours', category: 'Info', content: 'We are open 9 to 5.', is_shared: false },
    ]);
    await expect.poll(() => card(page, 'Hours').count()).toBe(1);
    expect(await card(page, 'Hours').locator('.qr-badge').textContent()).toBe('Personal');
    expect(await dialog.isVisible()).toBe(false);
    const created = [...stack.service.state.cannedResponses.values()].find((r) => r.shortcut === 'hours');

    // Edit.
    await card(page, 'Hours').locator('[data-action="qr-edit"]').click();
    await dialog.waitFor();
    expect(await dialog.locator('.qr-dialog-title').textContent()).toBe('Edit Quick Reply');
    expect(await dialog.locator('input[name="qr-shortcut"]').inputValue()).toBe('hours');
    expect(await dialog.locator('input[name="qr-shared"]').isChecked()).toBe(false);
    await dialog.locator('textarea[name="qr-content"]').fill('We are open 8 to 6.');
    expect(await dialog.locator('[data-action="qr-save"]').textContent()).toBe('Update');
    const updated = await watchToast(page);
    await dialog.locator('[data-action="qr-save"]').click();
    await expect.poll(() => updated.text()).toBe('Updated');
    expect(jsonBodies(sent, 'PUT', `/api/v1/canned-responses/${created.id}`)).toEqual([
      { title: ' Hours ', shortcut: 'hours', category: 'Info', content: 'We are open 8 to 6.', is_shared: false },
    ]);
    await expect.poll(() => card(page, 'Hours').locator('.qr-card-content').textContent()).toBe('We are open 8 to 6.');

    // The composer's picker loads the new state.
    await openChat(page, 'active', 102);
    await composerInput(page).pressSequentially('/hours');
    await expect
      .poll(() => page.locator('[data-testid="canned-picker"] .composer-canned-content').allTextContents())
      .toEqual(['We are open 8 to 6.']);
    await composerInput(page).press('Escape');
    await composerInput(page).fill('');

    // Delete: declined first, then confirmed.
    await page.click('.nav-item[data-page="quick-replies"]');
    let answer = false;
    const asked = [];
    page.on('dialog', (d) => {
      asked.push(d.message());
      return answer ? d.accept() : d.dismiss();
    });
    await card(page, 'Hours').locator('[data-action="qr-delete"]').click();
    await expect.poll(() => asked.length).toBe(1);
    expect(await card(page, 'Hours').count()).toBe(1);
    answer = true;
    await card(page, 'Hours').locator('[data-action="qr-delete"]').click();
    await expect.poll(() => card(page, 'Hours').count()).toBe(0);
    expect(asked).toEqual(['Delete this quick reply?', 'Delete this quick reply?']);
    expect(stack.service.state.cannedResponses.has(created.id)).toBe(false);
    expect(await app(page, 'cannedLoaded')).toBe(false);
    expect(problems).toEqual([]);
  });

  it('a refused delete keeps the card and shows the service\'s text', async () => {
    const { page } = await openSession();
    const [first] = [...stack.service.state.cannedResponses.values()].filter((r) => r.site_id === 1);
    await stack.control('POST', 'refusals', {
      path: `/api/v1/canned-responses/${first.id}`, method: 'DELETE', status: 403, error: 'Only the author may delete it',
    });
    page.on('dialog', (d) => d.accept());
    await page.click('.nav-item[data-page="quick-replies"]');
    const refused = await watchToast(page);
    await card(page, first.title).first().locator('[data-action="qr-delete"]').click();
    await expect.poll(() => refused.text()).toBe('Only the author may delete it');
    expect(await card(page, first.title).count()).toBe(1);
    expect(stack.service.state.cannedResponses.has(first.id)).toBe(true);
  });

  it('a refused save keeps the dialog open with the service\'s text', async () => {
    const { page } = await openSession();
    await page.click('.nav-item[data-page="quick-replies"]');
    await page.click('[data-action="qr-add"]');
    const dialog = page.locator('[data-testid="qr-dialog"]');
    await dialog.locator('input[name="qr-title"]').fill('Long');
    await dialog.locator('textarea[name="qr-content"]').fill('x'.repeat(5001));
    const refused = await watchToast(page);
    await dialog.locator('[data-action="qr-save"]').click();
    await expect.poll(() => refused.text()).toBe('Invalid content');
    expect(await dialog.isVisible()).toBe(true);
    expect(await dialog.locator('input[name="qr-title"]').inputValue()).toBe('Long');
  });
});
