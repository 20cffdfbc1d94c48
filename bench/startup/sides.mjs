// The two programs compared: the console executable (its pages served from the asset
// table built into it, the mark script given through its automation hook) and Chromium
// in app mode on the same built pages from a loopback server (the mark script placed in
// the served page). Both get the same fresh home and window size, and nothing stored.

import { join } from 'node:path';

// The console's main window; the browser's app window is given the same size.
export const WINDOW = { width: 1000, height: 700 };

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
