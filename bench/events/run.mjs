#!/usr/bin/env node
// Burst of pushed events at the console: the built pages in headless Chromium against the
// stand-in service, over its real socket. For each number of chats and each burst size it
// pushes that many events (visitor messages across the chats, chat requests, typing) in one
// go and prints:
//   - main-thread long tasks (count, total and longest, ms),
//   - the share of animation frames longer than 50 ms while the burst is handled,
//   - the time until the chat list and the open pane settle (from the first event, and
//     after the last one arrived) and that time per event,
//   - the share of events handled within one 16 ms frame of leaving the service,
// each next to its goal; then the cost per event with the most chats against the fewest.
// It prints figures; nothing here is a test.
//
//   node bench/events/run.mjs [--sizes 250,500,1000] [--chats 50,200] [--signals both|on|off]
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
const CHAT_COUNTS = option('chats', '50,200').split(',').map(Number);
const EMAIL = 'demo@nemla.local';
const PASSWORD = 'bench-password-1';
const FRAME_MS = 16;
// The goals of a burst of 1,000 events across 200 chats.
const GOALS = { longestTaskMs: 50, slowFrameMs: 50, slowFrameShare: 0.05, settleAfterLastMs: 1000 };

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
  const bench = {
    longTasks: [], latencies: [], handled: 0, lastHandledAt: 0, loadsInFlight: 0, loads: 0, lastLoadAt: 0,
    lastArrivedAt: 0, frames: [], framing: true,
  };
  window.__bench = bench;
  // Frame lengths until the burst has settled.
  let lastFrame = performance.now();
  const frame = (at) => {
    if (!bench.framing) return;
    if (bench.handled > 0) bench.frames.push(at - lastFrame);
    lastFrame = at;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  // When each event reached the page (before it waits for its frame).
  const socket = app._ws;
  const received = socket.onEventCb;
  socket.onEventCb = (payload) => {
    bench.lastArrivedAt = performance.now();
    return received(payload);
  };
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
        const settledAt = Math.max(bench.lastHandledAt, bench.lastLoadAt);
        bench.framing = false;
        resolve({ settleMs: settledAt - (startedAt ?? 0), afterLastMs: settledAt - bench.lastArrivedAt });
        return;
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

const pct = (share) => `${(share * 100).toFixed(1)}%`;
const verdict = (ok) => (ok ? 'met' : 'NOT met');

// One burst of `size` events at a fresh page with `chatIds` listed; returns its figures.
async function measure({ browser, server, service, control, login, chatIds, size, signals }) {
  const openId = chatIds[0];
  const credentials = { apiUrl: service.url, token: login.token, apiKey: login.token, siteId: 1, userEmail: EMAIL, siteName: 'Demo Shop' };
  const { context, page } = await newPage(browser, { storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' } });
  try {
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
    const { settleMs, afterLastMs } = await settled;
    const b = await page.evaluate(() => {
      const { longTasks, latencies, loads, frames } = window.__bench;
      return { longTasks, latencies, loads, frames };
    });
    return {
      size,
      chats: chatIds.length,
      settleMs,
      afterLastMs,
      perEventMs: settleMs / size,
      longCount: b.longTasks.length,
      longTotal: b.longTasks.reduce((a, x) => a + x, 0),
      longest: b.longTasks.reduce((a, x) => Math.max(a, x), 0),
      frames: b.frames.length,
      slowFrames: b.frames.filter((ms) => ms > GOALS.slowFrameMs).length,
      within: b.latencies.filter((ms) => ms <= FRAME_MS).length / Math.max(1, b.latencies.length),
      loads: b.loads,
    };
  } finally {
    await context.close();
    await control('DELETE', 'requests');
  }
}

function printRow(r) {
  const slowShare = r.slowFrames / Math.max(1, r.frames);
  console.log(
    `${String(r.chats).padStart(5)} ${String(r.size).padStart(6)}  ${`${r.longCount} / ${r.longTotal.toFixed(0)} / ${r.longest.toFixed(0)}`.padStart(16)}` +
      `  ${`${r.slowFrames}/${r.frames} ${pct(slowShare)}`.padStart(14)}  ${r.settleMs.toFixed(0).padStart(9)}  ${r.afterLastMs.toFixed(0).padStart(10)}` +
      `  ${r.perEventMs.toFixed(3).padStart(9)}  ${pct(r.within).padStart(8)}  ${String(r.loads).padStart(5)}`,
  );
}

// The goals, checked on the largest burst with the most chats, and the cost per event with
// the most chats against the fewest.
function printGoals(rows) {
  const most = Math.max(...rows.map((r) => r.chats));
  const fewest = Math.min(...rows.map((r) => r.chats));
  const size = Math.max(...rows.map((r) => r.size));
  const main = rows.find((r) => r.chats === most && r.size === size);
  const slowShare = main.slowFrames / Math.max(1, main.frames);
  console.log(`goals (${size} events, ${most} chats)            measured     goal`);
  console.log(`  longest main-thread task            ${`${main.longest.toFixed(0)} ms`.padStart(10)}  ≤ ${GOALS.longestTaskMs} ms   ${verdict(main.longest <= GOALS.longestTaskMs)}`);
  console.log(`  frames over ${GOALS.slowFrameMs} ms                   ${pct(slowShare).padStart(10)}  ≤ ${pct(GOALS.slowFrameShare)}     ${verdict(slowShare <= GOALS.slowFrameShare)}`);
  console.log(`  settled after the last event        ${`${main.afterLastMs.toFixed(0)} ms`.padStart(10)}  ≤ ${GOALS.settleAfterLastMs} ms ${verdict(main.afterLastMs <= GOALS.settleAfterLastMs)}`);
  if (most !== fewest) {
    for (const s of [...new Set(rows.map((r) => r.size))]) {
      const a = rows.find((r) => r.chats === fewest && r.size === s);
      const b = rows.find((r) => r.chats === most && r.size === s);
      const ratio = b.perEventMs / Math.max(0.001, a.perEventMs);
      console.log(`  cost per event ${most}/${fewest} chats, ${String(s).padStart(4)} events ${`${ratio.toFixed(2)}×`.padStart(7)}  ≈ 1× (independent of the number of chats)`);
    }
  }
  const sizes = rows.filter((r) => r.chats === most);
  if (sizes.length > 1) {
    const first = sizes[0];
    const last = sizes[sizes.length - 1];
    console.log(`  settle ratio ${last.size}/${first.size} events          ${`${(last.settleMs / Math.max(1, first.settleMs)).toFixed(2)}`.padStart(10)}  ≤ ${(last.size / first.size).toFixed(2)} (linear)`);
  }
}

// A stand-in service with `count` chats of the demo operator; returns it with its figures' helpers.
async function serviceWithChats(count) {
  const service = await startService({ passwords: { [EMAIL]: PASSWORD }, log: quiet });
  const control = (method, path, body) => call(service.url, method, `/__control/${path}`, body);
  const login = await call(service.url, 'POST', '/api/v1/auth/login', { email: EMAIL, password: PASSWORD });
  const chatIds = [];
  for (let i = 0; i < count; i += 1) {
    const { conversation } = await control('POST', 'conversations', { site_id: 1, mode: 'operator', operator_id: login.user.id, content: `start ${i}` });
    chatIds.push(conversation.id);
  }
  return { service, control, login, chatIds };
}

async function main() {
  const server = await startStatic();
  const browser = await launchBrowser();
  const chatCounts = [...CHAT_COUNTS].sort((a, b) => a - b);
  try {
    console.log(`events burst: Chromium headless, chats ${chatCounts.join(', ')}, sizes ${SIZES.join(', ')}`);
    const rowsBySignals = new Map(SIGNALS.map((signals) => [signals, []]));
    // Each number of chats has a service of its own, so the list holds exactly that many.
    for (const chats of chatCounts) {
      const { service, control, login, chatIds } = await serviceWithChats(chats);
      try {
        for (const signals of SIGNALS) {
          for (const size of SIZES) {
            rowsBySignals.get(signals).push(await measure({ browser, server, service, control, login, chatIds, size, signals }));
          }
        }
      } finally {
        await service.close();
      }
    }
    for (const [signals, rows] of rowsBySignals) {
      console.log(`\nsounds and pop-ups ${signals ? 'on' : 'off'}`);
      console.log('chats events  long tasks n/total/max  frames > 50 ms  settle ms  after last  ms/event  in 16 ms  loads');
      rows.forEach(printRow);
      printGoals(rows);
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
