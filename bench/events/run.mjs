// Burst of pushed events at the console, in the console itself (its pages built into the
// executable, the walk given through its test-script hook) and in Chromium in app mode on
// the same built pages, both under the same X display, against the stand-in service in
// test mode over its real socket. Both run the same page script (burst.js): it signs in,
// opens the chat screen with one chat open, installs its counters and says it is ready;
// the benchmark then pushes the burst (visitor messages across the chats, chat requests,
// typing) through the stand-in's control interface, and the page reports once the lists
// and the pane have settled. For each side, number of chats, signals setting and burst
// size it prints the longest main-thread task, the share of frames over 50 ms, the settle
// time after the last event and the cost per event, next to the goals and as
// console/Chromium ratios; then, per side, the cost per event with the most chats against
// the fewest. It prints figures; nothing here is a test.
//
// Usage (under a display and a session bus; run.sh provides both):
//   node bench/events/run.mjs [--sizes 250,500,1000] [--chats 50,200] [--signals both|on|off]
//        [--sides console,chromium] [--timeout 300] [--console-env KEY=VALUE]…
//        [--exe build/src/nemla-operator] [--dist web/dist] [--chromium /usr/bin/chromium]
// --console-env adds a variable to the console's environment (NEMLA_WEBVIEW_PROCESS=shared).
// "signals": the operator's sound and pop-up switches. Each pushed visitor message asks for
// a sound and a pop-up; the burst is measured with them on (as a new operator has them)
// and off (the event path alone).

import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { startService } from '../../tests/e2e/servers.js';
import { launch, sleep, stopAll } from '../startup/launch.mjs';
import { chromiumSpec, consoleSpec, parseEnv, warnIfPagesDiffer } from '../startup/sides.mjs';
import { startStatic } from '../startup/static.mjs';
import { printReport } from './report.mjs';

const HERE = fileURLToPath(new URL('.', import.meta.url));
const ROOT = resolve(HERE, '../..');
const WALK = readFileSync(join(HERE, 'burst.js'), 'utf8');
const EMAIL = 'demo@nemla.local';
const PASSWORD = 'bench-events-password-1';
// Nothing the console might ask for outside the walk leaves the machine: its release
// manifest address points at a closed loopback port.
const NO_UPDATES = 'http://127.0.0.1:9/latest.json';
const quiet = { log() {}, warn() {}, error() {} };

function options() {
  const { values } = parseArgs({
    options: {
      sizes: { type: 'string', default: '250,500,1000' },
      chats: { type: 'string', default: '50,200' },
      signals: { type: 'string', default: 'both' },
      sides: { type: 'string', default: 'console,chromium' },
      timeout: { type: 'string', default: '300' },
      exe: { type: 'string', default: join(ROOT, 'build/src/nemla-operator') },
      dist: { type: 'string', default: process.env.NEMLA_WEB_OUT || join(ROOT, 'web/dist') },
      chromium: { type: 'string', default: '/usr/bin/chromium' },
      'console-env': { type: 'string', multiple: true, default: [] },
      help: { type: 'boolean', default: false },
    },
  });
  const wholes = (name, min) => {
    const list = values[name].split(',').map(Number);
    if (!list.length || !list.every((n) => Number.isInteger(n) && n >= min)) {
      throw new Error(`--${name} must be whole numbers of at least ${min}, separated by commas`);
    }
    return [...new Set(list)].sort((a, b) => a - b);
  };
  const signals = { both: [true, false], on: [true], off: [false] }[values.signals];
  if (!signals) throw new Error('--signals takes both, on or off');
  const sides = values.sides.split(',').filter(Boolean);
  if (!sides.length || !sides.every((s) => s === 'console' || s === 'chromium')) throw new Error('--sides takes console and/or chromium');
  const timeout = Number(values.timeout);
  if (!Number.isInteger(timeout) || timeout < 10) throw new Error('--timeout must be a whole number of seconds, at least 10');
  return {
    help: values.help,
    sizes: wholes('sizes', 1),
    chats: wholes('chats', 1),
    signals,
    sides: [...new Set(sides)],
    timeoutMs: timeout * 1000,
    exe: resolve(values.exe),
    dist: resolve(values.dist),
    chromium: values.chromium,
    consoleEnv: parseEnv(values['console-env']),
  };
}

function checkSetup(opts) {
  if (!process.env.DISPLAY) throw new Error('no DISPLAY: run bench/events/run.sh, which starts a virtual one');
  if (opts.sides.includes('console') && !existsSync(opts.exe)) throw new Error(`no executable at ${opts.exe}: build it with scripts/build.sh`);
  if (opts.sides.includes('chromium')) {
    if (!existsSync(join(opts.dist, 'index.html'))) throw new Error(`no built pages in ${opts.dist}: build them first`);
    if (!existsSync(opts.chromium)) throw new Error(`no Chromium at ${opts.chromium}`);
  }
}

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

// A stand-in service with `count` chats of the demo operator.
async function serviceWithChats(count) {
  const service = await startService({ passwords: { [EMAIL]: PASSWORD }, log: quiet });
  const control = (method, path, body) => call(service.url, method, `/__control/${path}`, body);
  const login = await call(service.url, 'POST', '/api/v1/auth/login', { email: EMAIL, password: PASSWORD });
  if (!login || login.success !== true) throw new Error('the stand-in refused the demo sign-in');
  const chatIds = [];
  for (let i = 0; i < count; i += 1) {
    const { conversation } = await control('POST', 'conversations', { site_id: 1, mode: 'operator', operator_id: login.user.id, content: `start ${i}` });
    chatIds.push(conversation.id);
  }
  return { service, control, chatIds };
}

// The sides for one setting: each gets the walk with its configuration in front of it.
async function sidesFor(opts, tmp, config) {
  const script = `window.__NEMLA_BENCH_EVENTS__ = ${JSON.stringify(config)};\n${WALK}`;
  const file = join(tmp, `walk-${config.chats}-${config.size}-${config.signals ? 'on' : 'off'}.js`);
  writeFileSync(file, script);
  const sides = {};
  const servers = [];
  if (opts.sides.includes('console')) sides.console = consoleSpec({ exe: opts.exe, markScript: file, env: { ...opts.consoleEnv, NEMLA_UPDATE_ENDPOINT: NO_UPDATES } });
  if (opts.sides.includes('chromium')) {
    const server = await startStatic(opts.dist, script);
    servers.push(server);
    sides.chromium = chromiumSpec({ chromium: opts.chromium, pageUrl: `${server.url}/index.html` });
  }
  return { sides, close: async () => Promise.all(servers.map((s) => s.close())) };
}

// One walk: the program started in a fresh home; once its page is ready the burst is
// pushed, its result read and the program ended.
async function walk(spec, push, timeoutMs) {
  const run = launch(spec);
  const fail = (message) => new Error(`${spec.side}: ${message}\n--- last output of ${spec.side} ---\n${run.output()}`);
  try {
    let ready;
    let result;
    try {
      ready = await run.waitForMark(timeoutMs, 'ready');
      if (ready.ok === false) throw fail(ready.error);
      await push();
      result = await run.waitForMark(timeoutMs, 'result');
    } catch (err) {
      if (!err.message.includes('--- last output')) err.message += `\n--- last output of ${spec.side} ---\n${run.output()}`;
      throw err;
    }
    if (result.ok !== true) throw fail(result.error);
    return result;
  } finally {
    await run.stop();
  }
}

async function main() {
  const opts = options();
  if (opts.help) {
    console.log(readFileSync(fileURLToPath(import.meta.url), 'utf8').split('\n\n')[0].replace(/^\/\/ ?/gm, ''));
    return;
  }
  checkSetup(opts);
  warnIfPagesDiffer(opts);
  const tmp = mkdtempSync(join(tmpdir(), 'nemla-bench-events-'));
  const closers = new Set();
  const cleanUp = async () => {
    await stopAll().catch(() => {});
    for (const close of closers) await close().catch(() => {});
    rmSync(tmp, { recursive: true, force: true });
  };
  const interrupt = (sig) => {
    console.error(`\n${sig}: stopping every started program`);
    cleanUp().finally(() => process.exit(sig === 'SIGINT' ? 130 : 143));
  };
  process.once('SIGINT', interrupt);
  process.once('SIGTERM', interrupt);

  console.log(
    `events burst: sides ${opts.sides.join(', ')} (Chromium in app mode under the same display), chats ${opts.chats.join(', ')},` +
      ` sizes ${opts.sizes.join(', ')}, signals ${opts.signals.map((s) => (s ? 'on' : 'off')).join('/')}; load average ${loadavg()[0].toFixed(2)}`,
  );
  const rows = [];
  let turn = 0;
  try {
    // Each number of chats has a service of its own, so the list holds exactly that many.
    for (const chats of opts.chats) {
      const { service, control, chatIds } = await serviceWithChats(chats);
      const closeService = () => service.close();
      closers.add(closeService);
      try {
        for (const signals of opts.signals) {
          for (const size of opts.sizes) {
            const openId = chatIds[0];
            const config = { service: service.url, email: EMAIL, password: PASSWORD, chats, openId, size, signals };
            const setting = await sidesFor(opts, tmp, config);
            closers.add(setting.close);
            try {
              // The sides take turns at going first.
              const names = Object.keys(setting.sides);
              const order = names.map((_, k) => names[(k + turn) % names.length]);
              turn += 1;
              for (const side of order) {
                const push = () => control('POST', 'events', { events: burst(size, chatIds, openId), email: EMAIL, stamp: true });
                const result = await walk(setting.sides[side], push, opts.timeoutMs);
                await control('DELETE', 'requests');
                const row = { side, chats, size, signals, ...result, perEventMs: result.settleMs / size };
                rows.push(row);
                console.log(
                  `${side.padEnd(8)} ${String(chats).padStart(4)} chats ${String(size).padStart(5)} events signals ${signals ? 'on ' : 'off'}` +
                    `  longest ${row.tasks.longestMs} ms  frames>50 ${row.slowFrames}/${row.frames}  settle ${row.settleMs} ms (after last ${row.afterLastMs})` +
                    `  ${row.perEventMs.toFixed(3)} ms/event  loads ${row.loads}`,
                );
                await sleep(300);
              }
            } finally {
              await setting.close();
              closers.delete(setting.close);
            }
          }
        }
      } finally {
        await service.close();
        closers.delete(closeService);
      }
    }
  } finally {
    await cleanUp();
  }
  console.log(`load average at the end ${loadavg()[0].toFixed(2)}`);
  printReport(rows, opts);
}

main().catch(async (err) => {
  console.error(`events benchmark failed: ${err.message}`);
  await stopAll().catch(() => {});
  process.exit(1);
});
