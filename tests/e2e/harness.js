// Shared set-up of the end-to-end tests: the servers and the browser of servers.js, started
// once for a test file, with the service reset after each test.
import { afterAll, afterEach, beforeAll } from 'vitest';
import { launchBrowser, newPage, startService, startStatic } from './servers.js';

export { DIST, ROOT, launchBrowser, newPage, startService, startStatic } from './servers.js';

const QUIET_LOG = { log() {}, warn() {}, error() {} };

/**
 * The set-up of a test file that drives the built pages against the stand-in service:
 * the static server, the service in test mode with the given account passwords, and the
 * browser, started once for the file. `stack.openPage()` opens a page (see newPage) that
 * is closed after the test; after each test the service is reset. The handles are filled
 * in once the file's set-up has run.
 */
export function useServiceStack({ passwords = {} } = {}) {
  const stack = {
    server: null,
    service: null,
    browser: null,
    opened: [],
    async openPage(options) {
      const opened = await newPage(stack.browser, options);
      stack.opened.push(opened.context);
      return opened;
    },
    /** A call of the service's test control interface; resolves with its JSON reply. */
    async control(method, path, body) {
      const res = await fetch(`${stack.service.url}/__control/${path}`, {
        method,
        headers: { 'Content-Type': 'application/json' },
        body: method === 'GET' ? undefined : JSON.stringify(body ?? {}),
      });
      return res.json();
    },
    /**
     * A page with a stored session (`credentials`, in English) opened on the dashboard.
     * Resolves with the page and the list `problems` that collects its script errors and
     * Alpine's expression errors and warnings.
     */
    async openDashboard(credentials) {
      const { page } = await stack.openPage({ storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' } });
      const problems = [];
      page.on('pageerror', (err) => problems.push(err.message));
      page.on('console', (msg) => {
        if (/Alpine Expression Error|Alpine Warning/.test(msg.text())) problems.push(msg.text());
      });
      await page.goto(`${stack.server.url}/`);
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      await page.waitForFunction(() => window.Alpine.$data(document.getElementById('app')).page === 'dashboard');
      return { page, problems };
    },
    /**
     * The stored session (`nemla_credentials`) of a sign-in with e-mail and password, on
     * `siteId` (site 1, Demo Shop, unless given); throws when the service refuses the sign-in.
     */
    async credentialsFor(email, password, { siteId = 1, siteName = 'Demo Shop' } = {}) {
      const reply = await stack.signIn(email, password);
      if (!reply.success) throw new Error(`sign-in refused: ${reply.error}`);
      return {
        apiUrl: stack.service.url,
        token: reply.token,
        apiKey: reply.token,
        siteId,
        userEmail: email,
        siteName,
      };
    },
    /** The service's reply to a sign-in with e-mail and password. */
    async signIn(email, password) {
      const res = await fetch(`${stack.service.url}/api/v1/auth/login`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email, password }),
      });
      return res.json();
    },
  };

  beforeAll(async () => {
    stack.server = await startStatic();
    stack.service = await startService({ passwords, log: QUIET_LOG });
    stack.browser = await launchBrowser();
  });

  afterEach(async () => {
    for (const context of stack.opened) await context.close();
    stack.opened = [];
    await stack.control('POST', 'reset');
  });

  afterAll(async () => {
    if (stack.browser) await stack.browser.close();
    if (stack.service) await stack.service.close();
    if (stack.server) await stack.server.close();
  });

  return stack;
}

/**
 * A watch on the page's toast, taken before the step that should show one. `text()` resolves
 * with the message of a toast shown since the watch was taken, once the strip shows it, and
 * with null while the page still holds an earlier toast (shown or hidden: its text stays in
 * the strip). Every toast is a new record of the page, so a toast that repeats the text of
 * the one before is told apart too. Use it as `expect.poll(() => shown.text()).toBe(...)`.
 * `texts()` resolves with the messages of every toast shown since, oldest first: after a
 * later step whose toast was awaited, it shows that a step between showed none.
 */
export async function watchToast(page) {
  const mark = await page.evaluate(() => {
    const { Alpine } = window;
    const app = Alpine.$data(document.getElementById('app'));
    if (!window.__e2eToasts) {
      // Every toast the page shows (each one is a new record), in order.
      const log = (window.__e2eToasts = []);
      Alpine.effect(() => log.push(Alpine.raw(app.toast)));
    }
    const marks = (window.__e2eToastMarks ??= []);
    marks.push({ toast: Alpine.raw(app.toast), logged: window.__e2eToasts.length });
    return marks.length - 1;
  });
  return {
    text: () =>
      page.evaluate((index) => {
        const toast = window.Alpine.raw(window.Alpine.$data(document.getElementById('app')).toast);
        // After a reload the marks are gone and any toast is a new one.
        if (toast === (window.__e2eToastMarks ?? [])[index]?.toast) return null;
        const strip = document.querySelector('.toast .toast-message');
        return strip && strip.textContent === toast.message ? toast.message : null;
      }, mark),
    texts: () =>
      page.evaluate((index) => {
        const from = window.__e2eToastMarks[index];
        return window.__e2eToasts.slice(from.logged).filter((t) => t !== from.toast).map((t) => t.message);
      }, mark),
  };
}
