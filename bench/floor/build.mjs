// The engine's floor (host.c): built on first use, and again when its source is newer than
// the build, into build/bench/ of the worktree; and the benchmark side that runs it.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = fileURLToPath(new URL('.', import.meta.url));
const SOURCE = join(HERE, 'host.c');
export const FLOOR_HOST = resolve(HERE, '../../build/bench/floor-host');

/** The path of the built floor host (built now when missing or older than its source). */
export function floorHost(target = FLOOR_HOST) {
  if (existsSync(target) && statSync(target).mtimeMs >= statSync(SOURCE).mtimeMs) return target;
  mkdirSync(dirname(target), { recursive: true });
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O2', '-std=c11', '-Wall', '-Wextra', '-o', target, SOURCE, ...flags], { stdio: 'inherit' });
  return target;
}

/**
 * The side that runs the floor host: on the built pages in `pages` (side "floor", the
 * console's sign-in screen, as the console's pages) or on a blank page (`pages` null, side
 * "blank", no screen of the console). `markScript` runs at the end of the top page;
 * `env` adds variables (NEMLA_WEBVIEW_JIT chooses the script compilers as in the console).
 */
export function floorSpec({ host, pages, markScript, env = {} }) {
  return {
    side: pages ? 'floor' : 'blank',
    command: host,
    args: () => [pages || '-', markScript],
    env,
    ...(pages ? {} : { screen: null }),
  };
}
