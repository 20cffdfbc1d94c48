// What one account or site typed never reaches another: forms and dialogs are emptied and
// closed on sign-out and on a change of site. A switch of site shows the screen as opening
// it shows it, loading from the first frame; adding a site whose list then cannot be read
// adds it once.

import { describe, expect, it } from 'vitest';
import { useServiceStack } from './harness.js';

const DEMO = 'demo@nemla.local'; // owns site 1
const PICKER = 'picker@nemla.local'; // site 2 (its only channel is a Telegram bot) and site 3
const PASSWORDS = { [DEMO]: 'demo-password-1', [PICKER]: 'picker-password-1' };
const stack = useServiceStack({ passwords: PASSWORDS });
const control = (method, path, body) => stack.control(method, path, body);
const poll = (fn) => expect.poll(fn, { timeout: 20_000, interval: 100 });

const app = (page, name) => page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);
const call = (page, name, ...args) =>
  page.evaluate(([n, a]) => window.Alpine.$data(document.getElementById('app'))[n](...a), [name, args]);
const set = (page, fields) =>
  page.evaluate((f) => Object.assign(window.Alpine.$data(document.getElementById('app')), f), fields);

async function requests(method, path) {
  const { requests: list } = await control('GET', 'requests');
  return list.filter((r) => r.method === method && r.path === path);
}

// A page restored into `email`'s stored session on `siteId`.
async function openSession(email, siteId) {
  const credentials = await stack.credentialsFor(email, PASSWORDS[email], { siteId, siteName: '' });
  const { page } = await stack.openPage({ storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await poll(() => app(page, 'page')).toBe('dashboard');
  return { page, errors };
}

// Everything the page holds as text: what it shows, every field's value, and the root
// component's own fields.
function everythingShown(page) {
  return page.evaluate(() => {
    const data = window.Alpine.$data(document.getElementById('app'));
    const values = [...document.querySelectorAll('input, textarea, select')].map((el) => el.value);
    const fields = Object.keys(data).map((key) => {
      try {
        return JSON.stringify(data[key]);
      } catch {
        return '';
      }
    });
    return [document.body.innerText, ...values, ...fields].join('\n');
  });
}

const MARK = 'A-typed';
const PASSWORD = 'Temp-Passw0rd!';

describe('forms and dialogs of one account', () => {
  it('A types in every form and signs out; B signs in and opens every screen: nothing of A anywhere', async () => {
    const { page, errors } = await openSession(DEMO, 1);
    // Typed as the operator types: the invitation and a knowledge entry.
    await call(page, 'openTeam');
    await page.click('[data-action="team-invite-open"]');
    await page.fill('input[name="team-name"]', `${MARK} name`);
    await page.fill('input[name="team-email"]', 'a-typed@example.com');
    await page.uncheck('input[name="team-send-invite"]');
    await page.fill('input[name="team-password"]', PASSWORD);
    await call(page, 'openKnowledge');
    await page.click('[data-action="kb-toggle-add"]');
    await page.fill('input[name="kb-title"]', `${MARK} title`);
    await page.fill('textarea[name="kb-content"]', `${MARK} draft`);
    // Every other form and dialog holding what A typed.
    await set(page, {
      qrForm: { title: MARK, shortcut: MARK, category: MARK, content: MARK, is_shared: true },
      qrShowModal: true,
      proactiveText: MARK,
      showProactiveModal: true,
      proactiveVisitor: { session_id: MARK },
      messageText: MARK,
      search: MARK,
      passwordChange: { current: PASSWORD, new: MARK, confirm: MARK },
      teamEditData: { name: MARK, status: 'active', permissions: {} },
      teamEditMember: { id: 99, name: MARK },
      teamEditModal: true,
      kbEditData: { title: MARK, content: MARK, question: MARK },
      kbUrlInput: `https://${MARK}.example`,
      showTransferModal: true,
      transferChatId: MARK,
      newSiteUrl: MARK,
      newSiteName: MARK,
      tgBotToken: MARK,
      renameSiteData: { id: 1, name: MARK },
      showRenameSiteModal: true,
      dialogsSearch: MARK,
      contactsSearch: MARK,
      visitorSidebarEdit: { visitor_custom_name: MARK, visitor_custom_email: '', visitor_custom_phone: '', visitor_custom_info: '', visitor_notes: MARK },
    });
    await call(page, 'logout');
    await poll(() => app(page, 'page')).toBe('login');

    // New sign-ins go to the build's service address; this one is the stand-in's.
    await set(page, { apiUrl: stack.service.url });
    await page.fill('[data-page="login"] input[type="email"]', PICKER);
    await page.fill('[data-page="login"] input[type="password"]', PASSWORDS[PICKER]);
    await page.press('[data-page="login"] input[type="password"]', 'Enter');
    await poll(() => app(page, 'page')).toBe('select-site');
    await call(page, 'selectSite', (await app(page, 'sites'))[0]);
    await poll(() => app(page, 'page')).toBe('dashboard');

    // B opens every screen and the forms on them.
    await call(page, 'openTeam');
    await page.click('[data-action="team-invite-open"]');
    expect(await page.inputValue('input[name="team-name"]')).toBe('');
    expect(await page.inputValue('input[name="team-email"]')).toBe('');
    await call(page, 'openKnowledge');
    await page.click('[data-action="kb-toggle-add"]');
    expect(await page.inputValue('input[name="kb-title"]')).toBe('');
    expect(await page.inputValue('textarea[name="kb-content"]')).toBe('');
    for (const open of ['openDashboard', 'openDialogs', 'openContacts', 'openRatings', 'openUsage', 'openChannels', 'openChatbotConfig', 'openOperators']) {
      await call(page, open);
    }
    await set(page, { page: 'settings' });
    await set(page, { page: 'chat' });
    const shown = await everythingShown(page);
    expect(shown).not.toContain(MARK);
    expect(shown).not.toContain(PASSWORD);
    expect(shown).not.toContain('a-typed@example.com');
    expect(errors).toEqual([]);
  });
});

describe('a change of site', () => {
  it('a knowledge entry typed for one site is not added to the next', async () => {
    const { page } = await openSession(PICKER, 2);
    await call(page, 'openKnowledge');
    await page.click('[data-action="kb-toggle-add"]');
    await page.fill('textarea[name="kb-content"]', `${MARK} for site 2`);
    await call(page, 'switchSettingsSite', 3);
    expect(await app(page, 'kbShowAdd')).toBe(false);
    expect(await app(page, 'kbNewItem')).toEqual({ type: 'custom', title: '', content: '', question: '' });
    await page.click('[data-action="kb-toggle-add"]');
    expect(await page.inputValue('textarea[name="kb-content"]')).toBe('');
    // The add button has nothing to send.
    expect(await page.isDisabled('[data-action="kb-add-submit"]')).toBe(true);
    expect([...(await requests('POST', '/api/v1/sites/3/knowledge')), ...(await requests('POST', '/api/v1/sites/2/knowledge'))]).toEqual([]);
  });

  it('the chat-bot screen after a switch to a Telegram-only site is laid out as opening it there', async () => {
    const auto = '[data-block="auto-proactive"]';
    const direct = await openSession(PICKER, 2);
    await call(direct.page, 'openChatbotConfig');
    await poll(() => app(direct.page, 'isTelegramOnly')).toBe(true);
    expect(await direct.page.isVisible(auto)).toBe(false);

    const { page } = await openSession(PICKER, 3);
    await call(page, 'openChatbotConfig');
    await poll(() => page.isVisible(auto)).toBe(true);
    await call(page, 'switchSettingsSite', 2);
    await poll(() => app(page, 'isTelegramOnly')).toBe(true);
    await poll(() => app(page, 'cbLoading')).toBe(false);
    expect(await page.isVisible(auto)).toBe(false);
  });

  it('the channels screen shows its loading state from the first frame of a switch', async () => {
    const { page } = await openSession(PICKER, 3);
    await call(page, 'openChannels');
    await poll(() => app(page, 'channelsLoading')).toBe(false);
    await control('POST', 'holds', { path: '/api/v1/sites/2/channels', count: 1 });
    const inFirstFrame = await page.evaluate(() => {
      const data = window.Alpine.$data(document.getElementById('app'));
      data.switchSettingsSite(2);
      return new Promise((resolve) => requestAnimationFrame(() => resolve(data.channelsLoading)));
    });
    expect(inFirstFrame).toBe(true);
    await control('POST', 'holds/release');
    await poll(() => app(page, 'channelsLoading')).toBe(false);
  });
});

describe('adding a site', () => {
  it('a list that cannot be read after the addition: one site, the form closed, the list shows it later', async () => {
    const { page } = await openSession(PICKER, 2);
    await call(page, 'changeSite');
    await poll(() => app(page, 'page')).toBe('select-site');
    await control('POST', 'refusals', { path: '/api/v1/sites', method: 'GET', status: 200, raw: 'not json', count: 1 });
    await call(page, 'openAddSiteForm');
    await page.fill('input[name="site-url"]', 'new-shop.example');
    await call(page, 'doCreateSite');
    expect(await app(page, 'toast')).toMatchObject({ visible: true, message: 'Project added, but the list of projects could not be refreshed' });
    expect(await app(page, 'showAddSite')).toBe(false);
    expect(await app(page, 'createSiteError')).toBe('');
    await call(page, 'doCreateSite');
    // The next try of the list shows the new site.
    await poll(async () => (await app(page, 'sites')).map((s) => s.domain)).toContain('new-shop.example');
    expect(await requests('POST', '/api/v1/sites')).toHaveLength(1);
  });
});
