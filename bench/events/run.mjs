#!/usr/bin/env node
// Burst of pushed events at the console: the built pages in headless Chromium against the
// stand-in service, over its real socket. For each burst size it pushes that many events
// (visitor messages across 200 chats, chat requests, typing) in one go and prints:
//   - main-thread long tasks (count, total and longest, ms),
//   - the time until the chat list and the open pane settle (ms, and per event),
//   - the share of events handled within one 16 ms frame of leaving the service.
// The goal: every event handled within a frame, settle time linear in the number of events.
// It prints figures; nothing here is a test.
//
//   node bench/events/run.mjs [--sizes 250,500,1000] [--chats 200] [--signals both|on|off]
//
// "signals": the operator's sound and pop-up switches. Each pushed visitor message asks for a
// sound and a pop-up; in a headless browser without an audio device or notification host
// those requests cost more than the rest of the handling, so the burst is measured with the
// switches on (as a new operator has them) and off (the event path alone).
import { launchBrowser, newPage, startService, startStatic } from '../../tests/e2e/servers.js';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at === -1 ? fallback : args[at + 1];
};
const SIZES = option('sizes', '250,500,1000').split(',').map(Number);
const SIGNALS = { both: [true, false], on: [true], off: [false] }[option('signals', 'both')] ?? [true, false];
const CHATS = Number(option('chats', '200'));
const EMAIL = 'demo@nemla.local';
const PASSWORD = 'bench-password-1';
const FRAME_MS = 16;

const quiet = { log() {}, warn() {}, error() {} };

async function call(base, method, path, body, token) {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: method === 'GET' ? undefined : JSON.stringify(body ?? {}),
  });
  return res.json();
}

// The events of one burst: 70% visitor messages spread over the chats (the open one too),
// 15% chat requests, 15% typing in the open chat.
function burst(size, chatIds, openId) {
  return Array.from({ length: size }, (_, i) => {
    const id = chatIds[i % chatIds.length];
    if (i % 20 < 14) return { type: 'visitor_message', conversation_id: i % 7 === 0 ? openId : id, message: `burst ${i}` };
    if (i % 20 < 17) return { type: 'transfer_request', conversation_id: id, visitor_name: `V${id}` };
    return { type: 'visitor_typing', conversation_id: openId, text: `typing ${i}` };
  });
}

// Installed in the page before the burst: long tasks, per-event handling, list loads in flight.
function instrument() {
  const app = window.Alpine.$data(document.getElementById('app'));
  const bench = { longTasks: [], latencies: [], handled: 0, lastHandledAt: 0, loadsInFlight: 0, loads: 0, lastLoadAt: 0 };
  window.__bench = bench;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) bench.longTasks.push(entry.duration);
  }).observe({ type: 'longtask', buffered: false });
  const handle = app._handleEvent;
  app._handleEvent = function timed(payload) {
    const result = handle.call(this, payload);
    if (payload && typeof payload.sent_at === 'number') bench.latencies.push(Date.now() - payload.sent_at);
    bench.handled += 1;
    bench.lastHandledAt = performance.now();
    return result;
  };
  const api = app._api;
  const getActiveChats = api.getActiveChats.bind(api);
  api.getActiveChats = (...a) => {
    bench.loadsInFlight += 1;
    bench.loads += 1;
    return getActiveChats(...a).finally(() => {
      bench.loadsInFlight -= 1;
      bench.lastLoadAt = performance.now();
    });
  };
}

// Resolves in the page once `size` events were handled and no list load has been in flight
// for two frames; returns the settle time from the first handled event.
function settle(size) {
  const bench = window.__bench;
  return new Promise((resolve) => {
    let quietFrames = 0;
    let startedAt = null;
    const tick = () => {
      if (startedAt === null && bench.handled > 0) startedAt = performance.now();
      const done = bench.handled >= size && bench.loadsInFlight === 0;
      quietFrames = done ? quietFrames + 1 : 0;
      if (quietFrames >= 2) {
        resolve({ settleMs: Math.max(bench.lastHandledAt, bench.lastLoadAt) - (startedAt ?? 0) });
        return;
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

async function main() {
  const server = await startStatic();
  const service = await startService({ passwords: { [EMAIL]: PASSWORD }, log: quiet });
  const browser = await launchBrowser();
  try {
    const control = (method, path, body) => call(service.url, method, `/__control/${path}`, body);
    const login = await call(service.url, 'POST', '/api/v1/auth/login', { email: EMAIL, password: PASSWORD });
    const chatIds = [];
    for (let i = 0; i < CHATS; i += 1) {
      const { conversation } = await control('POST', 'conversations', { site_id: 1, mode: 'operator', operator_id: login.user.id, content: `start ${i}` });
      chatIds.push(conversation.id);
    }
    const openId = chatIds[0];
    console.log(`events burst: ${CHATS} chats, Chromium headless, sizes ${SIZES.join(', ')}`);
    for (const signals of SIGNALS) {
    console.log(`\nsounds and pop-ups ${signals ? 'on' : 'off'}`);
    console.log('events  long tasks (n / total / max ms)  settle ms  per event ms  within 16 ms');
    const rows = [];
    for (const size of SIZES) {
      const credentials = { apiUrl: service.url, token: login.token, apiKey: login.token, siteId: 1, userEmail: EMAIL, siteName: 'Demo Shop' };
      const { context, page } = await newPage(browser, { storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' } });
      await page.goto(`${server.url}/`);
      await page.waitForFunction(() => {
        const app = window.Alpine && window.Alpine.$data(document.getElementById('app'));
        return app && app.connected === true && app.chats.length > 0;
      }, null, { timeout: 60000 });
      await page.evaluate(async ({ id, on }) => {
        const app = window.Alpine.$data(document.getElementById('app'));
        app.soundEnabled = on;
        app.popupEnabled = on;
        await app._saveSettings();
        app.page = 'chat';
        app.tab = 'active';
        await app.loadChats();
        await app.selectChat(id);
      }, { id: openId, on: signals });
      await page.evaluate(instrument);
      const settled = page.evaluate(settle, size);
      await control('POST', 'events', { events: burst(size, chatIds, openId), email: EMAIL, stamp: true });
      const { settleMs } = await settled;
      const figures = await page.evaluate(() => {
        const b = window.__bench;
        return { longTasks: b.longTasks, latencies: b.latencies, loads: b.loads };
      });
      const within = figures.latencies.filter((ms) => ms <= FRAME_MS).length / Math.max(1, figures.latencies.length);
      const total = figures.longTasks.reduce((a, b) => a + b, 0);
      const max = figures.longTasks.reduce((a, b) => Math.max(a, b), 0);
      rows.push({ size, settleMs });
      console.log(
        `${String(size).padStart(6)}  ${`${figures.longTasks.length} / ${total.toFixed(0)} / ${max.toFixed(0)}`.padStart(30)}` +
          `  ${settleMs.toFixed(0).padStart(9)}  ${(settleMs / size).toFixed(3).padStart(12)}  ${(within * 100).toFixed(1).padStart(10)}%` +
          `   (list loads: ${figures.loads})`,
      );
      await context.close();
      await control('DELETE', 'requests');
    }
    if (rows.length > 1) {
      const first = rows[0];
      const last = rows[rows.length - 1];
      const ratio = last.settleMs / Math.max(1, first.settleMs);
      console.log(`settle ratio ${last.size}/${first.size} events: ${ratio.toFixed(2)} (linear: ${(last.size / first.size).toFixed(2)})`);
    }
    }
  } finally {
    await browser.close();
    await service.close();
    await server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
