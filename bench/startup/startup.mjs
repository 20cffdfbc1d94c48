// Start-up benchmark: cold start to the first rendered screen, and the memory of all
// processes, of the console against Chromium in app mode on the same built pages.
// Each side is started --runs times, alternating, each time with a fresh home (no
// stored data: both end on the sign-in screen); operating-system file caches stay warm.
// Prints one line per start and a table of medians and ranges with the ratios.
//
// Usage (under a display and a session bus; run.sh provides both):
//   node bench/startup/startup.mjs [--runs 5] [--warmup 1] [--settle 2000] [--timeout 60]
//        [--exe build/src/nemla-operator] [--dist web/dist] [--chromium /usr/bin/chromium]
//        [--console-env KEY=VALUE]… [--variant LABEL[:EXE][,KEY=VALUE…]]… [--popups 5]
//        [--signed-in] [--idle 60] [--watch 600] [--every 60] [--visitor-interval 8000]
//        [--floors floor,blank]
// --floors names the sides of the engine's floor (bench/floor/host.c, built on first use):
// "floor", the bare WebKitGTK host with the console's web-view settings on the same built
// pages, and "blank", the same host on a blank page; every figure is printed against
// Chromium and against them.
// --console-env adds a variable to the console's environment (e.g. NEMLA_WEBVIEW_GPU=on-demand);
// each --variant adds another console side, measured in the same rotation: another
// executable (a build before a change) and/or other variables; POPUPS=n among a variant's
// pairs opens n pop-up windows before its mark. --popups n adds the side "popups": the
// console with n pop-ups open, and prints what one open pop-up costs.
// --signed-in: after the first screen each start signs in (the demo account, through the
// sign-in form) against the stand-in service run by the benchmark in test mode, and the
// memory is read once the dashboard has been idle --idle seconds. --watch s (implies
// --signed-in) runs the visitor simulator from the dashboard on (one step every
// --visitor-interval ms) and reads the memory every --every seconds up to s seconds,
// then prints how it moved.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { sleep, stopAll } from './launch.mjs';
import { measureStart } from './measure.mjs';
import { median, runLine, table, watchTable } from './report.mjs';
import { WINDOW, chromiumSpec, consoleSpec, parseEnv } from './sides.mjs';
import { startStatic } from './static.mjs';
import { floorHost, floorSpec } from '../floor/build.mjs';

const HERE = fileURLToPath(new URL('.', import.meta.url));
const ROOT = resolve(HERE, '../..');
const MARK_SCRIPT = join(HERE, 'mark.js');

function options() {
  const { values } = parseArgs({
    options: {
      runs: { type: 'string', default: '5' },
      warmup: { type: 'string', default: '1' },
      settle: { type: 'string', default: '2000' },
      timeout: { type: 'string', default: '60' },
      exe: { type: 'string', default: join(ROOT, 'build/src/nemla-operator') },
      dist: { type: 'string', default: join(ROOT, 'web/dist') },
      chromium: { type: 'string', default: '/usr/bin/chromium' },
      'console-env': { type: 'string', multiple: true, default: [] },
      variant: { type: 'string', multiple: true, default: [] },
      popups: { type: 'string', default: '0' },
      'signed-in': { type: 'boolean', default: false },
      idle: { type: 'string', default: '60' },
      watch: { type: 'string', default: '0' },
      every: { type: 'string', default: '60' },
      'visitor-interval': { type: 'string', default: '8000' },
      floors: { type: 'string', default: 'floor,blank' },
      help: { type: 'boolean', default: false },
    },
  });
  const count = (name, min) => {
    const n = Number(values[name]);
    if (!Number.isInteger(n) || n < min) throw new Error(`--${name} must be a whole number of at least ${min}`);
    return n;
  };
  return {
    help: values.help,
    runs: count('runs', 1),
    warmup: count('warmup', 0),
    settleMs: count('settle', 0),
    timeoutMs: count('timeout', 1) * 1000,
    exe: resolve(values.exe),
    dist: resolve(values.dist),
    chromium: values.chromium,
    consoleEnv: parseEnv(values['console-env']),
    popups: count('popups', 0),
    signedIn: values['signed-in'] || count('watch', 0) > 0,
    idleMs: count('idle', 0) * 1000,
    watchMs: count('watch', 0) * 1000,
    everyMs: count('every', 1) * 1000,
    visitorIntervalMs: count('visitor-interval', 100),
    variants: values.variant.map((text) => parseVariant(text, resolve(values.exe))),
    floors: parseFloors(values.floors),
  };
}

// "floor,blank", either or none (""): the engine's floor on the built pages and on a blank page.
function parseFloors(text) {
  const floors = text.split(',').filter(Boolean);
  if (!floors.every((f) => f === 'floor' || f === 'blank')) throw new Error('--floors takes floor and/or blank');
  return floors;
}

// "LABEL[:EXE][,KEY=VALUE…]"
function parseVariant(text, defaultExe) {
  const [head, ...pairs] = text.split(',');
  const colon = head.indexOf(':');
  const label = colon < 0 ? head : head.slice(0, colon);
  const exe = colon < 0 || colon === head.length - 1 ? defaultExe : resolve(head.slice(colon + 1));
  if (!/^[a-z0-9-]+$/i.test(label) || ['console', 'chromium', 'floor', 'blank'].includes(label)) {
    throw new Error(`variant label "${label}" must be a word other than console, chromium, floor and blank`);
  }
  const env = parseEnv(pairs);
  const popups = Number(env.POPUPS || 0);
  delete env.POPUPS;
  return { label, exe, env, popups };
}

function checkSetup(opts) {
  if (!process.env.DISPLAY) throw new Error('no DISPLAY: run bench/startup/run.sh, which starts a virtual one');
  for (const exe of [opts.exe, ...opts.variants.map((v) => v.exe)]) {
    if (!existsSync(exe)) throw new Error(`no executable at ${exe}: build it with scripts/build.sh`);
  }
  if (!existsSync(join(opts.dist, 'index.html'))) throw new Error(`no built pages in ${opts.dist}: build them first`);
  if (!existsSync(opts.chromium)) throw new Error(`no Chromium at ${opts.chromium}`);
}

// Built asset names carry a content hash: every one of them must be in the executable,
// or the console shows other pages than the ones the browser gets.
function pagesMatch(opts) {
  const exe = readFileSync(opts.exe);
  const names = readdirSync(join(opts.dist, 'assets')).filter((n) => /\.(js|css)$/.test(n));
  return names.filter((n) => exe.indexOf(n) < 0);
}

function warnIfPagesDiffer(opts) {
  const missing = pagesMatch(opts);
  if (missing.length === 0) return;
  console.log(`warning: ${opts.dist} differs from the pages built into the executable (${missing.join(', ')});`);
  console.log('         rebuild with scripts/build.sh so both sides load the same pages.');
}

// A script in a file removed at exit.
function scriptFile(text) {
  const dir = mkdtempSync(join(tmpdir(), 'nemla-bench-script-'));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  const file = join(dir, 'mark.js');
  writeFileSync(file, text);
  return file;
}

const DEMO_EMAIL = 'demo@nemla.local';
const DEMO_PASSWORD = 'bench-demo-password';
const QUIET = { log() {}, warn() {}, error() {} };

// The stand-in service of the signed-in case, in test mode on loopback, and what each
// start does with it: `prepare()` before the spawn resets it (no session, no chat of
// an earlier start, the simulator stopped at the first step of its seed), and
// `startVisitors()` starts the visitor simulator (watch case).
async function startSession(opts) {
  const { createService } = await import('../../service/app.js');
  const service = await createService({
    port: 0,
    test: true,
    passwords: { [DEMO_EMAIL]: DEMO_PASSWORD },
    simulator: { run: false, intervalMs: opts.visitorIntervalMs },
    log: QUIET,
  });
  const control = async (path, body = {}) => {
    const res = await fetch(`${service.url}/__control/${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`the stand-in refused ${path}: ${res.status}`);
  };
  return {
    url: service.url,
    idleMs: opts.idleMs,
    watchMs: opts.watchMs,
    everyMs: opts.everyMs,
    prepare: () => control('reset'),
    startVisitors: () => control('simulator', { running: true }),
    // Set before the mark script: the page signs in with this account.
    script: `window.__NEMLA_BENCH_SIGNIN__ = ${JSON.stringify({ url: service.url, email: DEMO_EMAIL, password: DEMO_PASSWORD })};\n`,
    // The console's update checks go to the stand-in, which publishes no release.
    consoleEnv: { NEMLA_UPDATE_ENDPOINT: `${service.url}/plimo/latest.json` },
    close: () => service.close(),
  };
}

// What one open pop-up costs: the memory of the side with `count` pop-ups open less the
// console's with none, divided by `count`, against the goal (≤ 20 MiB).
function popupCost(runs, label, count) {
  const opened = runs[label].map((r) => r.popups);
  const lines = [];
  if (opened.some((n) => n !== count)) lines.push(`warning: ${label} opened ${opened.join('/')} pop-ups, not ${count}`);
  for (const [key, name] of [['pssKiB', 'PSS'], ['anonShmemKiB', 'anon + shmem PSS']]) {
    const per = (median(runs[label].map((r) => r[key])) - median(runs.console.map((r) => r[key]))) / count / 1024;
    lines.push(`${label}: one open pop-up costs ${per.toFixed(1)} MiB ${name} (goal ≤ 20 MiB: ${per <= 20 ? 'met' : 'not met'})`);
  }
  return lines;
}

function packageVersion(name) {
  try {
    return execFileSync('dpkg-query', ['-W', '-f', '${Version}', name], { encoding: 'utf8' }).trim();
  } catch {
    return 'unknown';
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
  const session = opts.signedIn ? await startSession(opts) : null;
  const markScript = (session ? session.script : '') + readFileSync(MARK_SCRIPT, 'utf8');
  const server = await startStatic(opts.dist, markScript);
  const stopServer = once(() => Promise.all([server.close(), session && session.close()]));
  const interrupt = (sig) => {
    interrupted = true;
    console.error(`\n${sig}: stopping every started program`);
    stopAll()
      .catch(() => {})
      .finally(() => stopServer().finally(() => process.exit(sig === 'SIGINT' ? 130 : 143)));
  };
  process.once('SIGINT', interrupt);
  process.once('SIGTERM', interrupt);

  const consoleScript = session ? scriptFile(markScript) : MARK_SCRIPT;
  const sessionEnv = session ? session.consoleEnv : {};
  const sides = {
    console: consoleSpec({ exe: opts.exe, markScript: consoleScript, env: { ...sessionEnv, ...opts.consoleEnv } }),
    chromium: chromiumSpec({ chromium: opts.chromium, pageUrl: `${server.url}/index.html` }),
  };
  const variants = [...opts.variants];
  if (opts.popups > 0) variants.push({ label: 'popups', exe: opts.exe, env: opts.consoleEnv, popups: opts.popups });
  for (const v of variants) {
    const script = v.popups > 0 ? scriptFile(`window.__NEMLA_BENCH_POPUPS__ = ${v.popups};\n${markScript}`) : consoleScript;
    sides[v.label] = { ...consoleSpec({ exe: v.exe, markScript: script, env: { ...sessionEnv, ...v.env } }), side: v.label };
  }
  // The engine's floor: the bare host with the console's web-view settings and script
  // compilers, on the same pages (signing in like the others) and on a blank page.
  if (opts.floors.length > 0) {
    const host = floorHost();
    const env = opts.consoleEnv.NEMLA_WEBVIEW_JIT ? { NEMLA_WEBVIEW_JIT: opts.consoleEnv.NEMLA_WEBVIEW_JIT } : {};
    for (const floor of opts.floors) {
      sides[floor] = floorSpec({ host, pages: floor === 'floor' ? opts.dist : null, markScript: consoleScript, env });
    }
  }
  const names = Object.keys(sides);
  const measure = { settleMs: opts.settleMs, timeoutMs: opts.timeoutMs, session };
  const runs = Object.fromEntries(names.map((n) => [n, []]));
  console.log(
    `startup: console ${opts.exe.replace(ROOT + '/', '')} (WebKitGTK ${packageVersion('libwebkit2gtk-4.1-0')}) ` +
      `vs Chromium ${packageVersion('chromium')} --app on ${server.url}/index.html`,
  );
  console.log(
    `         runs: ${opts.runs} each, alternating, after ${opts.warmup} warm-up run(s) each; ` +
      `window ${WINDOW.width}x${WINDOW.height}; ${memoryWhen(opts)}; ` +
      `load average ${loadavg()[0].toFixed(2)}`,
  );
  try {
    for (let i = 0; i < opts.warmup; i++) {
      for (const side of names) {
        await measureStart(sides[side], measure);
        await sleep(500);
      }
    }
    for (let i = 1; i <= opts.runs; i++) {
      // Rotate which side goes first, so none always follows the same other.
      const order = names.map((_, k) => names[(k + i - 1) % names.length]);
      for (const side of order) {
        const result = await measureStart(sides[side], measure);
        runs[side].push(result);
        console.log(runLine(i, side, result));
        await sleep(500);
      }
    }
  } finally {
    await stopAll();
    await stopServer();
  }
  console.log(`load average at the end ${loadavg()[0].toFixed(2)}`);
  warnIfPagesDiffer(opts); // the pages may have been rebuilt while the benchmark ran
  console.log('');
  for (const line of table(runs, opts.signedIn)) console.log(line);
  for (const v of variants.filter((x) => x.popups > 0)) {
    // A pop-up closes itself after 10 s: signed in, the memory is read long after that.
    if (opts.signedIn) console.log(`${v.label}: no pop-up cost signed in (pop-ups close after 10 s, before the memory is read); run without --signed-in`);
    else for (const line of popupCost(runs, v.label, v.popups)) console.log(line);
  }
  if (opts.watchMs > 0) {
    console.log('');
    for (const line of watchTable(runs)) console.log(line);
  }
  console.log('');
  console.log('page mark: performance.now() two animation frames after the start ended (data-ready),');
  console.log('           i.e. from the navigation start to the painted sign-in screen;');
  console.log('from spawn: wall clock from spawning the program to that mark (the whole cold start);');
  if (session) {
    console.log('sign-in: from the submission of the sign-in form to the painted dashboard;');
    console.log(
      `memory: read ${opts.idleMs / 1000} s after the dashboard was painted ` +
        (opts.watchMs > 0 ? '(signed in, the visitor simulator running: its chat requests open pop-ups)' : '(signed in and idle)'),
    );
  }
  console.log('cpu: user + system time of all the program\'s processes when its first mark was read;');
  console.log('floor: the bare WebKitGTK host with the console\'s web-view settings on the same pages;');
  console.log('blank: the same host on a blank page (no sign-in: its memory is read at the first screen);');
  console.log('memory: Pss from /proc/<pid>/smaps_rollup summed over the program and all its processes');
  console.log('        (* = detached helper found by the run marker); private = Private_Clean + Private_Dirty;');
  console.log('        anon + shmem = Pss_Anon + Pss_Shmem, the part that other running copies do not lower.');
  console.log('        Other running copies of the same programs share their library pages and so lower both');
  console.log('        figures; the lines above count them per start.');
  console.log('Ratios above 1: the console is slower or larger. Goals: first screen ≤ 0.65× Chromium from the');
  console.log('page mark and ≤ 0.70× from spawn; sign-in ≤ 1.1× Chromium; signed in and idle, anon + shmem');
  console.log('≤ 0.70× Chromium and ≤ 1.05× the floor on the same pages.');
}

let interrupted = false;

function memoryWhen(opts) {
  if (!opts.signedIn) return `memory sampled ${opts.settleMs} ms after the mark`;
  const at = `signed in, memory sampled ${opts.idleMs / 1000} s after the dashboard's mark`;
  if (opts.watchMs === 0) return at;
  return `${at} and every ${opts.everyMs / 1000} s up to ${opts.watchMs / 1000} s, visitor simulator running`;
}

function once(fn) {
  let promise = null;
  return () => (promise ??= Promise.resolve().then(fn));
}

main().catch(async (err) => {
  if (interrupted) return; // the interruption cleans up and sets the exit code
  console.error(`startup benchmark failed: ${err.message}`);
  await stopAll().catch((e) => console.error(e.message));
  process.exit(1);
});
