// The screens and dialogs of the console as the layout, keyboard and accessibility tests walk
// them: how to reach each one with the demo account of the stand-in service, and when it has
// settled (its loads answered).

export const DEMO = 'demo@nemla.local'; // Dana Demo, owns site 1 "Demo Shop"
export const DEMO_PASSWORD = 'demo-password-1';

export const appField = (page, name) =>
  page.evaluate((n) => window.Alpine.$data(document.getElementById('app'))[n], name);

const pageIs = (page, value) =>
  page.waitForFunction((v) => window.Alpine.$data(document.getElementById('app')).page === v, value);

/** Waits until none of the root component's `fields` is true (a screen's loads have answered). */
const settled = (page, fields) =>
  page.waitForFunction(
    (names) => {
      const app = window.Alpine.$data(document.getElementById('app'));
      return names.every((n) => app[n] !== true);
    },
    fields,
  );

/**
 * Opens the console signed in as the demo operator on site 1, in `lang`, with a window of
 * `viewport` (the browser's default when absent); resolves with the page and the list of
 * its script and template errors.
 */
export async function openConsole(stack, { lang = 'en', viewport } = {}) {
  const credentials = await stack.credentialsFor(DEMO, DEMO_PASSWORD);
  const { page } = await stack.openPage({ storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: lang } });
  if (viewport) await page.setViewportSize(viewport);
  const problems = watchProblems(page);
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await pageIs(page, 'dashboard');
  await settled(page, ['dashLoading']);
  return { page, problems };
}

/** Opens the sign-in screen (no stored session) in `lang`. */
export async function openSignIn(stack, { lang = 'en', viewport } = {}) {
  const { page } = await stack.openPage({ storage: { nm_lang: lang } });
  if (viewport) await page.setViewportSize(viewport);
  const problems = watchProblems(page);
  await page.goto(`${stack.server.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await pageIs(page, 'login');
  return { page, problems };
}

function watchProblems(page) {
  const problems = [];
  page.on('pageerror', (err) => problems.push(err.message));
  page.on('console', (msg) => {
    if (/Alpine Expression Error|Alpine Warning/.test(msg.text())) problems.push(msg.text());
  });
  return problems;
}

// The screens beside the navigation, each with the fields that say it is still loading.
const NAV_SCREENS = {
  dashboard: ['dashLoading'],
  contacts: ['contactsLoading'],
  blocked: ['blockedLoading'],
  'quick-replies': ['qrLoading'],
  usage: ['usageLoading'],
  dialogs: ['dialogsLoading'],
  ratings: ['ratingsLoading'],
  analytics: ['analyticsLoading'],
  'chatbot-config': ['cbLoading'],
  channels: ['channelsLoading'],
  knowledge: ['kbLoading'],
  operators: ['opLoading'],
  team: ['teamLoading'],
  settings: ['profileLoading'],
};

async function navTo(page, screen) {
  const item = page.locator(`.nav [data-page="${screen}"]`);
  // In a narrow window the collapsed rail still shows every item.
  await item.click();
  await pageIs(page, screen);
  await settled(page, NAV_SCREENS[screen] || []);
}

async function openChat(page, tab, id) {
  await navTo(page, 'chat');
  await page.locator(`.chat-tab[data-tab="${tab}"]`).click();
  const entry = page.locator(`.chat-item[data-chat-id="${id}"]`);
  await entry.click();
  await page.waitForFunction((cid) => {
    const app = window.Alpine.$data(document.getElementById('app'));
    return app.selectedId === cid && !app.loadingMessages && app.selectedChat !== null;
  }, id);
}

/**
 * Every screen of a signed-in session: name → how to show it on a page opened by
 * openConsole. The chat screen is there with an active chat (Transfer, Close), a waiting
 * chat (Accept, Close) and the visitors tab; the dialog history with one transcript open.
 */
export const SCREENS = {
  ...Object.fromEntries(Object.keys(NAV_SCREENS).map((screen) => [screen, (page) => navTo(page, screen)])),
  'chat (active chat)': (page) => openChat(page, 'active', 102),
  'chat (waiting chat)': (page) => openChat(page, 'pending', 101),
  'chat (visitors)': async (page) => {
    await navTo(page, 'chat');
    await page.locator('.chat-tab[data-tab="visitors"]').click();
    await page.locator('.visitors-row').first().waitFor();
  },
  'dialog history transcript': async (page) => {
    await navTo(page, 'dialogs');
    await page.locator('.dialog-card').first().click();
    await settled(page, ['dialogMessagesLoading']);
    await page.locator('[data-testid="dialog-detail"]').waitFor();
  },
  'site picker': async (page) => {
    await navTo(page, 'settings');
    await page.click('[data-action="change-site"]');
    await pageIs(page, 'select-site');
    await page.locator('.picker-row').first().waitFor();
  },
};

/**
 * Every dialog and menu: the screen it is opened from, the control that opens it, the
 * dialog element, the root component's field that says it is open, and where focus goes
 * when it opens ("field": its first text field or choice; "entry": its first entry;
 * "dialog": the dialog itself).
 */
export const DIALOGS = [
  { name: 'transfer', screen: 'chat (active chat)', opener: '[data-action="transfer-chat"]', dialog: '.transfer-dialog', open: 'showTransferModal', focus: 'dialog' },
  { name: 'visitor panel', screen: 'chat (active chat)', opener: '[data-action="visitor-info"]', dialog: '[data-testid="visitor-panel"]', open: 'visitorSidebarOpen', focus: 'field' },
  { name: 'write to visitor', screen: 'chat (visitors)', opener: '.visitors-row [data-action="write-to-visitor"] >> nth=0', dialog: '.proactive-dialog', open: 'showProactiveModal', focus: 'field' },
  { name: 'quick reply', screen: 'quick-replies', opener: '[data-action="qr-add"]', dialog: '.qr-dialog', open: 'qrShowModal', focus: 'field' },
  { name: 'knowledge delete', screen: 'knowledge', opener: '[data-action="kb-delete"] >> nth=0', dialog: '.kb-dialog', open: 'showKbDeleteModal', focus: 'dialog' },
  { name: 'team invite', screen: 'team', opener: '[data-action="team-invite-open"]', dialog: '[data-testid="team-invite-dialog"] .team-dialog', open: 'teamShowInvite', focus: 'field' },
  { name: 'team edit', screen: 'team', opener: '[data-action="team-edit"] >> nth=0', dialog: '[data-testid="team-edit-dialog"] .team-dialog', open: 'teamEditModal', focus: 'field' },
  { name: 'site selector', screen: 'dashboard', opener: '.site-selector-current', dialog: '.site-selector-list', open: 'siteSelectorOpen', focus: 'entry', expandNav: true },
  { name: 'picker rename', screen: 'site picker', opener: '.picker-row [data-action="rename"] >> nth=0', dialog: '[data-testid="rename-site-dialog"] .picker-dialog', open: 'showRenameSiteModal', focus: 'field' },
  { name: 'picker delete', screen: 'site picker', opener: '.picker-row [data-action="delete"] >> nth=0', dialog: '[data-testid="delete-site-dialog"] .picker-dialog', open: 'showDeleteSiteModal', focus: 'dialog' },
  { name: "picker's Add menu", screen: 'site picker', opener: '[data-action="add-menu"]', dialog: '[data-testid="add-menu"]', open: 'showAddDropdown', focus: 'entry' },
];

/** Opens `dialog` (an entry of DIALOGS) from its screen, already shown, and waits until it is open. */
export async function openDialog(page, dialog) {
  // The site selector is in the navigation's header, shown while the navigation is expanded.
  if (dialog.expandNav && (await appField(page, 'navCollapsed'))) await page.click('.nav-collapse');
  await page.locator(dialog.opener).click();
  await page.waitForFunction((field) => window.Alpine.$data(document.getElementById('app'))[field] === true, dialog.open);
  await page.locator(dialog.dialog).waitFor();
  // A dialog that slides in has arrived.
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
}

/** What does not fit the window's width on the page as it is drawn now; empty when all fits. */
export function overflowProblems() {
  const width = document.documentElement.clientWidth;
  const name = (el) =>
    `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.classList.length ? `.${[...el.classList].join('.')}` : ''}` +
    (el.dataset.action ? `[data-action=${el.dataset.action}]` : '');
  const drawn = (el) => el.checkVisibility({ visibilityProperty: true, opacityProperty: true });
  const out = [];
  if (document.documentElement.scrollWidth > width + 1) {
    out.push(`the page is ${document.documentElement.scrollWidth - width}px wider than the window`);
  }
  for (const el of document.querySelectorAll('body *')) {
    if (!drawn(el)) continue;
    const style = getComputedStyle(el);
    const scrolls = style.overflowX === 'auto' || style.overflowX === 'scroll';
    if (scrolls && el.scrollWidth > el.clientWidth + 1) out.push(`${name(el)} scrolls sideways by ${el.scrollWidth - el.clientWidth}px`);
    if (style.textOverflow === 'ellipsis' && el.textContent.trim() && el.scrollWidth > el.clientWidth + 1 && el.clientWidth < 48) {
      out.push(`${name(el)} cuts "${el.textContent.trim().slice(0, 24)}" to ${el.clientWidth}px`);
    }
  }
  const controls = 'button, input:not([type=file]), select, textarea, a[href], [tabindex]:not([tabindex="-1"])';
  for (const el of document.querySelectorAll(controls)) {
    if (!drawn(el)) continue;
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    if (box.left < -1 || box.right > width + 1) {
      out.push(`${name(el)} lies outside the window (${Math.round(box.left)}..${Math.round(box.right)})`);
      continue;
    }
    for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
      if (getComputedStyle(up).overflowX === 'visible') continue;
      const frame = up.getBoundingClientRect();
      if (box.right > frame.right + 1 || box.left < frame.left - 1) out.push(`${name(el)} is cut by ${name(up)}`);
      break;
    }
  }
  return out;
}
