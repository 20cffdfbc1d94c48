// How soon the open chat is complete after the network comes back, for a dead link (a black
// hole: connections kept, nothing carried, as after sleep, a changed Wi-Fi or a VPN gone)
// against the peer, a cut network (connections reset, which the browser notices at once).
// A visitor writes during the outage, in the open chat and in another one; the figure is
// the time from the network's return until every message is in the open chat and the
// unread counter has counted the others. The goal for the dead link: within 5 s.
//
//   node bench/network/run.mjs [--outage 20] [--runs 3]
//
// Uses the built pages (npm run build:web), the stand-in service and Debian's Chromium.

import { launchBrowser, newPage, startService, startStatic } from '../../tests/e2e/servers.js';
import { startProxy } from '../../tests/e2e/proxy.js';

const GOAL_S = 5;
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at === -1 ? fallback : Number(args[at + 1]);
};
const OUTAGE_MS = option('outage', 20) * 1000;
const RUNS = option('runs', 3);
const PICKER = 'picker@nemla.local';
const PASSWORD = 'picker-password-1';
const QUIET = { log() {}, warn() {}, error() {} };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function control(service, method, path, body) {
  const res = await fetch(`${service.url}/__control/${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: method === 'GET' ? undefined : JSON.stringify(body ?? {}),
  });
  return res.json();
}

const app = (page, fn, arg) => page.evaluate(`(${fn.toString()})(window.Alpine.$data(document.getElementById('app')), ${JSON.stringify(arg ?? null)})`);
const until = (page, fn, arg, timeout = 120000) =>
  page.waitForFunction(`(${fn.toString()})(window.Alpine.$data(document.getElementById('app')), ${JSON.stringify(arg ?? null)})`, null, { timeout, polling: 50 });

async function once(kind, { server, browser }) {
  const service = await startService({ passwords: { [PICKER]: PASSWORD }, log: QUIET });
  const proxy = await startProxy(Number(new URL(service.url).port));
  try {
    const signin = await (await fetch(`${service.url}/api/v1/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: PICKER, password: PASSWORD }),
    })).json();
    const credentials = { apiUrl: proxy.url, token: signin.token, apiKey: signin.token, siteId: 2, userEmail: PICKER, siteName: 'Garden Store' };
    const { context, page } = await newPage(browser, { storage: { nemla_credentials: JSON.stringify(credentials), nm_lang: 'en' } });
    await page.goto(`${server.url}/`);
    await until(page, (a) => a.connected === true);
    const make = async (content) => (await control(service, 'POST', 'conversations', { site_id: 2, content, mode: 'operator', operator_id: signin.user.id })).conversation;
    const open = await make('Open chat');
    const other = await make('Other chat');
    await app(page, (a) => a.loadChats());
    await until(page, (a, id) => a.chats.some((c) => c.id === id), other.id);
    await app(page, (a, id) => a.selectChat(id), open.id);
    await until(page, (a, id) => a.selectedId === id && a.loadingMessages === false, open.id);
    const unread = await app(page, (a) => a._unreadCount);

    if (kind === 'dead link') proxy.blackHole();
    else proxy.down();
    const texts = [];
    for (let i = 1; i <= 3; i += 1) {
      texts.push(`written ${i}`);
      await control(service, 'POST', `conversations/${open.id}/visitor-message`, { content: `written ${i}` });
      await control(service, 'POST', `conversations/${other.id}/visitor-message`, { content: `elsewhere ${i}` });
    }
    await sleep(OUTAGE_MS);
    if (kind === 'dead link') proxy.endBlackHole();
    else proxy.up();
    const back = performance.now();
    await until(page, (a, [list, n]) => a.connected && a._unreadCount === n && list.every((c) => a.messages.some((m) => m.content === c)), [texts, unread + 3]);
    const seconds = (performance.now() - back) / 1000;
    await context.close();
    return seconds;
  } finally {
    await proxy.close();
    await service.close();
  }
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const server = await startStatic();
const browser = await launchBrowser();
try {
  const results = { 'cut network': [], 'dead link': [] };
  for (let run = 0; run < RUNS; run += 1) {
    for (const kind of Object.keys(results)) {
      const s = await once(kind, { server, browser });
      results[kind].push(s);
      console.log(`run ${run + 1}: ${kind.padEnd(12)} complete ${s.toFixed(1)} s after the network returned`);
    }
  }
  const dead = median(results['dead link']);
  const cut = median(results['cut network']);
  console.log(`\noutage ${OUTAGE_MS / 1000} s, ${RUNS} runs, medians`);
  console.log(`  cut network (peer)  ${cut.toFixed(1)} s`);
  console.log(`  dead link           ${dead.toFixed(1)} s   goal ≤ ${GOAL_S} s: ${dead <= GOAL_S ? 'met' : 'NOT met'}`);
  console.log(`  dead link / cut network: ${(dead / Math.max(cut, 0.001)).toFixed(2)}×`);
} finally {
  await browser.close();
  await server.close();
}
