// Start-up benchmark: cold start to the first rendered screen, and the memory of all
// processes, of the console against Chromium in app mode on the same built pages.
// Each side is started --runs times, alternating, each time with a fresh home (no
// stored data: both end on the sign-in screen); operating-system file caches stay warm.
// Prints one line per start and a table of medians and ranges with the ratios.
//
// Usage (under a display and a session bus; run.sh provides both):
//   node bench/startup/startup.mjs [--runs 5] [--warmup 1] [--settle 2000] [--timeout 60]
//        [--exe build/src/nemla-operator] [--dist web/dist] [--chromium /usr/bin/chromium]

import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { sleep, stopAll } from './launch.mjs';
import { measureStart } from './measure.mjs';
import { runLine, table } from './report.mjs';
import { WINDOW, chromiumSpec, consoleSpec } from './sides.mjs';
import { startStatic } from './static.mjs';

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
  };
}

function checkSetup(opts) {
  if (!process.env.DISPLAY) throw new Error('no DISPLAY: run bench/startup/run.sh, which starts a virtual one');
  if (!existsSync(opts.exe)) throw new Error(`no executable at ${opts.exe}: build it with scripts/build.sh`);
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
  const markScript = readFileSync(MARK_SCRIPT, 'utf8');
  const server = await startStatic(opts.dist, markScript);
  const stopServer = once(() => server.close());
  const interrupt = (sig) => {
    interrupted = true;
    console.error(`\n${sig}: stopping every started program`);
    stopAll()
      .catch(() => {})
      .finally(() => stopServer().finally(() => process.exit(sig === 'SIGINT' ? 130 : 143)));
  };
  process.once('SIGINT', interrupt);
  process.once('SIGTERM', interrupt);

  const sides = {
    console: consoleSpec({ exe: opts.exe, markScript: MARK_SCRIPT }),
    chromium: chromiumSpec({ chromium: opts.chromium, pageUrl: `${server.url}/index.html` }),
  };
  const measure = { settleMs: opts.settleMs, timeoutMs: opts.timeoutMs };
  const runs = { console: [], chromium: [] };
  console.log(
    `startup: console ${opts.exe.replace(ROOT + '/', '')} (WebKitGTK ${packageVersion('libwebkit2gtk-4.1-0')}) ` +
      `vs Chromium ${packageVersion('chromium')} --app on ${server.url}/index.html`,
  );
  console.log(
    `         runs: ${opts.runs} each, alternating, after ${opts.warmup} warm-up run(s) each; ` +
      `window ${WINDOW.width}x${WINDOW.height}; memory sampled ${opts.settleMs} ms after the mark; ` +
      `load average ${loadavg()[0].toFixed(2)}`,
  );
  try {
    for (let i = 0; i < opts.warmup; i++) {
      for (const side of ['console', 'chromium']) {
        await measureStart(sides[side], measure);
        await sleep(500);
      }
    }
    for (let i = 1; i <= opts.runs; i++) {
      // Alternate which side goes first, so neither always follows the other.
      const order = i % 2 ? ['console', 'chromium'] : ['chromium', 'console'];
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
  for (const line of table(runs)) console.log(line);
  console.log('');
  console.log('page mark: performance.now() two animation frames after the start ended (data-ready),');
  console.log('           i.e. from the navigation start to the painted sign-in screen;');
  console.log('from spawn: wall clock from spawning the program to that mark (the whole cold start);');
  console.log('memory: Pss from /proc/<pid>/smaps_rollup summed over the program and all its processes');
  console.log('        (* = detached helper found by the run marker); private = Private_Clean + Private_Dirty.');
  console.log('        Other running copies of the same programs share their library pages and so lower both');
  console.log('        figures; the lines above count them per start.');
  console.log('Ratios above 1: the console is slower or larger.');
}

let interrupted = false;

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
