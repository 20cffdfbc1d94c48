// Starting one measured program: a private home of per-user folders, a spawn in its
// own session and process group with the run's marker in its environment, its output
// read line by line for the page's mark, and a stop that leaves nothing behind.
// Everything started is registered, so an interrupted benchmark still cleans up.

import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { MARKER_VAR, carriesMarker, cpuOf, processesOf } from './processes.mjs';

const MARK_PREFIX = 'NEMLA-BENCH ';
const live = new Set();

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A fresh home with data, config, cache and runtime folders; removed by stop().
function makeHome(side) {
  const root = mkdtempSync(join(tmpdir(), `nemla-bench-${side}-`));
  for (const dir of ['home', 'data', 'config', 'cache', 'runtime']) mkdirSync(join(root, dir));
  chmodSync(join(root, 'runtime'), 0o700);
  return root;
}

function homeEnv(root, marker, extra) {
  const env = {};
  for (const [k, v] of Object.entries(process.env)) {
    if (k.startsWith('XDG_') || k === 'HOME' || k.startsWith('NEMLA_')) continue;
    env[k] = v;
  }
  return {
    ...env,
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    NO_AT_BRIDGE: '1',
    [MARKER_VAR]: marker,
    ...extra,
  };
}

// The JSON of a mark line, from the console's ("… CONSOLE LOG NEMLA-BENCH {…}") or the
// browser's log format ("… \"NEMLA-BENCH {…}\", source: …").
export function parseMark(line) {
  const at = line.indexOf(MARK_PREFIX);
  if (at < 0) return null;
  const rest = line.slice(at + MARK_PREFIX.length);
  const end = rest.lastIndexOf('}');
  if (end < 0) return null;
  try {
    return JSON.parse(rest.slice(0, end + 1));
  } catch {
    return null;
  }
}

/**
 * Spawns `command` in a fresh home. `args(root)` builds its arguments from the home's
 * path, `env` adds variables. Returns the run: `spawnedAt` (wall clock just before the spawn), `pid`, `marker`, `root`,
 * `waitForMark(ms, kind)`, `output()`, `running()`, `stop()`.
 */
export function launch({ side, command, args = () => [], env = {} }) {
  const root = makeHome(side);
  const marker = `${side}-${process.pid}-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const tail = [];
  const waiters = new Set();
  // The first mark of each kind ("first": the first screen; "signed-in": the dashboard).
  const marks = new Map();
  let exit = null;

  const spawnedAt = Date.now();
  const child = spawn(command, args(root), {
    env: homeEnv(root, marker, env),
    detached: true, // own session and process group
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const notify = () => waiters.forEach((w) => w());
  const onLine = (line) => {
    tail.push(line);
    if (tail.length > 200) tail.shift();
    const mark = parseMark(line);
    if (mark === null) return;
    const kind = mark.kind || 'first';
    // The processor time of all the program's processes when its mark was read.
    if (!marks.has(kind)) marks.set(kind, { ...mark, cpuMs: cpuOf(child.pid, marker) });
    notify();
  };
  createInterface({ input: child.stdout }).on('line', onLine);
  createInterface({ input: child.stderr }).on('line', onLine);
  const exited = new Promise((resolve) => {
    child.on('error', (err) => {
      exit = { error: err.message };
      notify();
      resolve();
    });
    child.on('exit', (code, signal) => {
      exit = { code, signal };
      notify();
      resolve();
    });
  });

  const run = {
    side,
    pid: child.pid,
    marker,
    root,
    spawnedAt,
    output: () => tail.join('\n'),
    running: () => exit === null,

    // The mark of `kind` ("first" unless named), once the program printed it.
    waitForMark(timeoutMs, kind = 'first') {
      const what = kind === 'first' ? 'its first screen' : `its ${kind} mark`;
      return new Promise((resolve, reject) => {
        let timer = null;
        const check = () => {
          if (marks.has(kind)) {
            finish();
            resolve(marks.get(kind));
          } else if (exit !== null) {
            finish();
            reject(new Error(`${side} ended before ${what} (${JSON.stringify(exit)})`));
          }
        };
        const finish = () => {
          clearTimeout(timer);
          waiters.delete(check);
        };
        timer = setTimeout(() => {
          finish();
          reject(new Error(`${side} showed no ${kind === 'first' ? 'first screen' : `${kind} mark`} within ${timeoutMs} ms`));
        }, timeoutMs);
        waiters.add(check);
        check();
      });
    },

    async stop() {
      live.delete(run);
      try {
        await stopProcesses(child.pid, marker, exited, () => exit !== null);
      } finally {
        rmSync(root, { recursive: true, force: true });
      }
    },
  };
  live.add(run);
  return run;
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
  } catch {
    /* already gone */
  }
}

// Asks the program to end (SIGTERM to the spawned process), waits for it and its
// processes to go, then kills what is left: its process group (a group id is not reused
// while a member lives) and each remaining process that carries the run's marker.
// Once the spawned process has ended its id may be reused, so only the marker counts.
async function stopProcesses(pid, marker, exited, hasExited) {
  if (!pid) return;
  const remaining = () => processesOf(hasExited() ? null : pid, marker);
  if (!hasExited()) signal(pid, 'SIGTERM');
  for (let i = 0; i < 50 && remaining().length > 0; i++) await sleep(100);
  if (remaining().length > 0) {
    signal(-pid, 'SIGKILL');
    for (const p of remaining()) if (carriesMarker(p.pid, marker)) signal(p.pid, 'SIGKILL');
  }
  await Promise.race([exited, sleep(5000)]);
  for (let i = 0; i < 30 && remaining().length > 0; i++) await sleep(100);
  const left = remaining();
  if (left.length > 0) throw new Error(`processes left running: ${left.map((p) => `${p.pid} ${p.name}`).join(', ')}`);
}

// Stops every program still running; for errors and interruptions.
export async function stopAll() {
  for (const run of [...live]) await run.stop();
}
