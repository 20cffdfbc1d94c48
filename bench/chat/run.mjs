// Long lists and histories: the chat screen with 500 and 2,000 chats in the list and as many
// messages in the open chat, in the console (its pages built into the executable, the walk
// given through its test-script hook) and in Chromium in app mode on the same built pages,
// both under the same X display, against the stand-in service in test mode; and the
// engine's floor (bench/floor/host.c: a bare WebKitGTK host with the console's web-view
// settings, no host of ours) on the same built pages with the same walk.
// For each size and side it prints the medians of: the list's first paint after a load
// from empty, the pane's first paint of the long chat, the longest main-thread task of
// each, and the scroll frames of the list (top to bottom) and the pane (bottom to top),
// next to the goals. It prints figures; nothing here is a test.
//
// Usage (under a display and a session bus; run.sh provides both):
//   node bench/chat/run.mjs [--sizes 500,2000] [--runs 3] [--timeout 180]
//        [--exe build/src/nemla-operator] [--dist web/dist] [--chromium /usr/bin/chromium]
//        [--sides console,floor,chromium] [--variant LABEL:EXE[,KEY=VALUE…]]… [--dist-variant LABEL:DIST]…
//        [--console-env KEY=VALUE]…
// --variant adds a console side with another executable (a build from before a change)
// and/or variables of its own (jit-all:build/src/nemla-operator,NEMLA_WEBVIEW_JIT=all);
// --dist-variant adds a Chromium side on other built pages. Each is measured in the same
// rotation as the others. --console-env adds a variable to the environment of every console
// side (NEMLA_WEBVIEW_JIT=all).

import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { startService } from '../../tests/e2e/servers.js';
import { launch, sleep, stopAll } from '../startup/launch.mjs';
import { chromiumSpec, consoleSpec, parseEnv, warnIfPagesDiffer } from '../startup/sides.mjs';
import { startStatic } from '../startup/static.mjs';
import { floorHost, floorSpec } from '../floor/build.mjs';
import { fillService } from './fill.mjs';
import { GOALS, printReport } from './report.mjs';

const HERE = fileURLToPath(new URL('.', import.meta.url));
const ROOT = resolve(HERE, '../..');
const SCENARIO = readFileSync(join(HERE, 'scenario.js'), 'utf8');
const EMAIL = 'demo@nemla.local';
const PASSWORD = 'bench-chat-password-1';
// Nothing the console might ask for outside the walk leaves the machine: its release
// manifest address points at a closed loopback port.
const NO_UPDATES = 'http://127.0.0.1:9/latest.json';
const quiet = { log() {}, warn() {}, error() {} };

function options() {
  const { values } = parseArgs({
    options: {
      sizes: { type: 'string', default: '500,2000' },
      runs: { type: 'string', default: '3' },
      timeout: { type: 'string', default: '180' },
      exe: { type: 'string', default: join(ROOT, 'build/src/nemla-operator') },
      dist: { type: 'string', default: join(ROOT, 'web/dist') },
      chromium: { type: 'string', default: '/usr/bin/chromium' },
      sides: { type: 'string', default: 'console,floor,chromium' },
      variant: { type: 'string', multiple: true, default: [] },
      'dist-variant': { type: 'string', multiple: true, default: [] },
      'console-env': { type: 'string', multiple: true, default: [] },
      help: { type: 'boolean', default: false },
    },
  });
  const whole = (name, min) => {
    const n = Number(values[name]);
    if (!Number.isInteger(n) || n < min) throw new Error(`--${name} must be a whole number of at least ${min}`);
    return n;
  };
  const sizes = values.sizes.split(',').map(Number);
  if (!sizes.every((n) => Number.isInteger(n) && n >= 3)) throw new Error('--sizes must be whole numbers of at least 3');
  const sides = values.sides.split(',').filter(Boolean);
  if (!sides.every((s) => ['console', 'floor', 'chromium'].includes(s))) throw new Error('--sides takes console, floor and/or chromium');
  const labelled = (text, what) => {
    const at = text.indexOf(':');
    const label = at < 0 ? '' : text.slice(0, at);
    if (!/^[a-z0-9-]+$/i.test(label) || ['console', 'floor', 'chromium'].includes(label)) {
      throw new Error(`"${text}": give LABEL:${what} with a label other than console, floor and chromium`);
    }
    return { label, path: resolve(text.slice(at + 1)) };
  };
  return {
    help: values.help,
    sizes,
    runs: whole('runs', 1),
    timeoutMs: whole('timeout', 10) * 1000,
    exe: resolve(values.exe),
    dist: resolve(values.dist),
    chromium: values.chromium,
    sides,
    // LABEL:EXE[,KEY=VALUE…]: another executable, and variables of that side's own.
    variants: values.variant.map((v) => {
      const [head, ...pairs] = v.split(',');
      return { ...labelled(head, 'EXE'), env: parseEnv(pairs) };
    }),
    distVariants: values['dist-variant'].map((v) => labelled(v, 'DIST')),
    consoleEnv: parseEnv(values['console-env']),
  };
}

function checkSetup(opts) {
  if (!process.env.DISPLAY) throw new Error('no DISPLAY: run bench/chat/run.sh, which starts a virtual one');
  const exes = [...(opts.sides.includes('console') ? [opts.exe] : []), ...opts.variants.map((v) => v.path)];
  for (const exe of exes) if (!existsSync(exe)) throw new Error(`no executable at ${exe}: build it with scripts/build.sh`);
  for (const dist of [opts.dist, ...opts.distVariants.map((v) => v.path)]) {
    if (!existsSync(join(dist, 'index.html'))) throw new Error(`no built pages in ${dist}: build them first`);
  }
  if (!existsSync(opts.chromium)) throw new Error(`no Chromium at ${opts.chromium}`);
}

// One walk: the program started in a fresh home, its result line read, the program ended.
async function walk(spec, timeoutMs) {
  const run = launch(spec);
  try {
    let result;
    try {
      result = await run.waitForMark(timeoutMs);
    } catch (err) {
      err.message += `\n--- last output of ${spec.side} ---\n${run.output()}`;
      throw err;
    }
    if (result.ok !== true) throw new Error(`${spec.side}: ${result.error}\n--- last output ---\n${run.output()}`);
    return result;
  } finally {
    await run.stop();
  }
}

async function prepareSize(size, opts, tmp) {
  const service = await startService({ passwords: { [EMAIL]: PASSWORD }, log: quiet });
  const login = await (
    await fetch(`${service.url}/api/v1/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: EMAIL, password: PASSWORD }),
    })
  ).json();
  if (!login || login.success !== true) throw new Error('the stand-in refused the demo sign-in');
  const { openId, lastText } = await fillService(service.url, { chats: size, messages: size, operatorId: login.user.id });
  const config = { service: service.url, email: EMAIL, password: PASSWORD, chats: size, openId, lastText };
  const script = `window.__NEMLA_BENCH_CHAT__ = ${JSON.stringify(config)};\n${SCENARIO}`;
  const file = join(tmp, `walk-${size}.js`);
  writeFileSync(file, script);
  const servers = [];
  const sides = {};
  const consoleEnv = { ...opts.consoleEnv, NEMLA_UPDATE_ENDPOINT: NO_UPDATES };
  if (opts.sides.includes('console')) sides.console = consoleSpec({ exe: opts.exe, markScript: file, env: consoleEnv });
  // The floor takes the script compilers the console sides are given (NEMLA_WEBVIEW_JIT).
  if (opts.sides.includes('floor')) sides.floor = floorSpec({ host: floorHost(), pages: opts.dist, markScript: file, env: { ...opts.consoleEnv } });
  for (const v of opts.variants) {
    sides[v.label] = { ...consoleSpec({ exe: v.path, markScript: file, env: { ...consoleEnv, ...v.env } }), side: v.label };
  }
  for (const [label, dist] of [
    ...(opts.sides.includes('chromium') ? [['chromium', opts.dist]] : []),
    ...opts.distVariants.map((v) => [v.label, v.path]),
  ]) {
    const server = await startStatic(dist, script);
    servers.push(server);
    sides[label] = { ...chromiumSpec({ chromium: opts.chromium, pageUrl: `${server.url}/index.html` }), side: label };
  }
  const close = async () => {
    for (const s of servers) await s.close();
    await service.close();
  };
  return { sides, close };
}

async function main() {
  const opts = options();
  if (opts.help) {
    console.log(readFileSync(fileURLToPath(import.meta.url), 'utf8').split('\n\n')[0].replace(/^\/\/ ?/gm, ''));
    return;
  }
  checkSetup(opts);
  warnIfPagesDiffer(opts);
  const tmp = mkdtempSync(join(tmpdir(), 'nemla-bench-chat-'));
  let current = null;
  const cleanUp = async () => {
    await stopAll().catch(() => {});
    if (current) await current.close().catch(() => {});
    rmSync(tmp, { recursive: true, force: true });
  };
  const interrupt = (sig) => {
    console.error(`\n${sig}: stopping every started program`);
    cleanUp().finally(() => process.exit(sig === 'SIGINT' ? 130 : 143));
  };
  process.once('SIGINT', interrupt);
  process.once('SIGTERM', interrupt);

  console.log(`chat: list and pane of ${opts.sizes.join(', ')}; ${opts.runs} run(s) per side, alternating; load average ${loadavg()[0].toFixed(2)}`);
  const results = {};
  try {
    for (const size of opts.sizes) {
      current = await prepareSize(size, opts, tmp);
      const names = Object.keys(current.sides);
      results[size] = Object.fromEntries(names.map((n) => [n, []]));
      for (let i = 1; i <= opts.runs; i++) {
        const order = names.map((_, k) => names[(k + i - 1) % names.length]);
        for (const side of order) {
          const result = await walk(current.sides[side], opts.timeoutMs);
          results[size][side].push(result);
          console.log(
            `${String(size).padStart(5)} #${i} ${side.padEnd(10)} list ${result.list.paintMs} ms (task ${result.list.longestMs})` +
              `  pane ${result.pane.paintMs} ms (task ${result.pane.longestMs}, ${result.pane.rows} rows, ${result.pane.nodesPerRow} nodes/row)` +
              `  scroll missed ${result.listScroll.over16Pct}% / ${result.paneScroll.over16Pct}%`,
          );
          await sleep(300);
        }
      }
      await current.close();
      current = null;
    }
  } finally {
    await cleanUp();
  }
  console.log(`load average at the end ${loadavg()[0].toFixed(2)}`);
  printReport(results, GOALS);
}

main().catch(async (err) => {
  console.error(`chat benchmark failed: ${err.message}`);
  await stopAll().catch(() => {});
  process.exit(1);
});
