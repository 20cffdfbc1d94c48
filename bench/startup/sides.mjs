// The two programs compared: the console executable (its pages served from the asset
// table built into it, the mark script given through its automation hook) and Chromium
// in app mode on the same built pages from a loopback server (the mark script placed in
// the served page). Both get the same fresh home and window size, and nothing stored.

import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

// The console's main window; the browser's app window is given the same size.
export const WINDOW = { width: 1000, height: 700 };

// The variables of `--console-env KEY=VALUE` options (the started programs get no NEMLA_…
// variable of the benchmark's own environment).
export function parseEnv(pairs) {
  const env = {};
  for (const pair of pairs) {
    const at = pair.indexOf('=');
    if (at <= 0) throw new Error(`"${pair}" is not KEY=VALUE`);
    env[pair.slice(0, at)] = pair.slice(at + 1);
  }
  return env;
}

export function consoleSpec({ exe, markScript, env = {} }) {
  return { side: 'console', command: exe, args: () => [], env: { ...env, NEMLA_TEST_SCRIPT: markScript } };
}

// Only loopback resolves: nothing the browser might try to reach leaves the machine.
const LOOPBACK_ONLY = 'MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost';

export function chromiumSpec({ chromium, pageUrl }) {
  return {
    side: 'chromium',
    command: chromium,
    args: (root) => [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-default-browser-check',
      '--password-store=basic',
      `--host-resolver-rules=${LOOPBACK_ONLY}`,
      // Console messages (the mark line) go to standard error.
      '--enable-logging=stderr',
      '--v=0',
      `--window-size=${WINDOW.width},${WINDOW.height}`,
      `--user-data-dir=${join(root, 'profile')}`,
      `--app=${pageUrl}`,
    ],
    env: {},
  };
}

// Built asset names carry a content hash: the console must hold the pages Chromium gets.
export function warnIfPagesDiffer(opts) {
  if (!opts.sides.includes('console') || !opts.sides.includes('chromium')) return;
  const exe = readFileSync(opts.exe);
  const missing = readdirSync(join(opts.dist, 'assets')).filter((n) => /\.(js|css)$/.test(n) && exe.indexOf(n) < 0);
  if (missing.length === 0) return;
  console.log(`warning: ${opts.dist} differs from the pages built into the executable (${missing.join(', ')});`);
  console.log('         rebuild with scripts/build.sh so both sides load the same pages.');
}
