// The processes of one measured program and their memory, read from /proc.
//
// A program's processes are the one the benchmark spawned and all its descendants
// (parent ids from /proc/<pid>/stat), plus any process that still carries the run's
// marker variable in its environment: helpers that detach themselves (a double fork,
// a new session) are re-parented away from the tree but keep the environment.

import { readdirSync, readFileSync } from 'node:fs';

export const MARKER_VAR = 'NEMLA_BENCH_RUN';

function readText(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
}

// {pid, ppid, state, name} of one process, or null when it is gone.
function statOf(pid) {
  const text = readText(`/proc/${pid}/stat`);
  if (text === null) return null;
  const open = text.indexOf('(');
  const close = text.lastIndexOf(')');
  const fields = text.slice(close + 2).split(' ');
  return { pid, name: text.slice(open + 1, close), state: fields[0], ppid: Number(fields[1]) };
}

function allProcesses() {
  const list = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const info = statOf(Number(entry));
    if (info) list.push(info);
  }
  return list;
}

export function carriesMarker(pid, marker) {
  const env = readText(`/proc/${pid}/environ`);
  return env !== null && env.split('\0').includes(`${MARKER_VAR}=${marker}`);
}

// The live (not zombie) processes of the program started as `rootPid` (null: only
// those with the marker), each with `detached` set when only the marker found it.
export function processesOf(rootPid, marker) {
  const all = allProcesses();
  const children = new Map();
  for (const p of all) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(p);
  }
  const found = new Map();
  const root = rootPid === null ? null : all.find((p) => p.pid === rootPid);
  const queue = root ? [root] : [];
  while (queue.length > 0) {
    const p = queue.shift();
    if (found.has(p.pid)) continue;
    found.set(p.pid, { ...p, detached: false });
    queue.push(...(children.get(p.pid) || []));
  }
  for (const p of all) {
    if (!found.has(p.pid) && carriesMarker(p.pid, marker)) found.set(p.pid, { ...p, detached: true });
  }
  return [...found.values()].filter((p) => p.state !== 'Z');
}

// Processor time (user + system, its waited-for children's included) of the program's
// processes so far, in milliseconds; processes already gone and not waited for are lost.
export function cpuOf(rootPid, marker) {
  let ticks = 0;
  for (const p of processesOf(rootPid, marker)) {
    const text = readText(`/proc/${p.pid}/stat`);
    if (text === null) continue;
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    // utime, stime, cutime, cstime (fields 14 to 17 of stat).
    ticks += Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]);
  }
  return (ticks * 1000) / TICKS_PER_SECOND;
}

// The kernel's clock ticks per second of the times in /proc/<pid>/stat (USER_HZ).
const TICKS_PER_SECOND = 100;

// A short name: the command, with the role a multi-process program passes as --type
// (and --utility-sub-type) when it has one, e.g. "chromium:renderer". Some programs
// rewrite their command line into one space-separated string, hence both separators.
function roleOf(pid, name) {
  const args = (readText(`/proc/${pid}/cmdline`) || '').split(/[\0 ]/);
  const value = (flag) => (args.find((a) => a.startsWith(`${flag}=`)) || '').slice(flag.length + 1);
  const type = value('--type');
  if (!type) return name;
  const sub = value('--utility-sub-type').split('.')[0];
  return `${name}:${sub || type}`;
}

// Proportional set size, its anonymous + shared-memory part (what no other running
// copy of the same program lowers: file-backed pages are the ones copies share) and
// private (unique) size of one process in KiB, from smaps_rollup (zeros when it is gone).
export function memoryOfProcess(pid) {
  const text = readText(`/proc/${pid}/smaps_rollup`) || '';
  const field = (name) => {
    const match = new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text);
    return match ? Number(match[1]) : 0;
  };
  return {
    pssKiB: field('Pss'),
    anonShmemKiB: field('Pss_Anon') + field('Pss_Shmem'),
    ussKiB: field('Private_Clean') + field('Private_Dirty'),
  };
}

/**
 * Summed PSS and private memory of the program, each process's share, and how many
 * other processes of the same commands were running: they share library pages with
 * the program and so lower its PSS.
 */
export function memoryOf(rootPid, marker) {
  const own = processesOf(rootPid, marker);
  const processes = own.map((p) => ({ ...p, name: roleOf(p.pid, p.name), ...memoryOfProcess(p.pid) }));
  const ownPids = new Set(own.map((p) => p.pid));
  const names = new Set(own.map((p) => p.name));
  const others = allProcesses().filter((p) => !ownPids.has(p.pid) && p.state !== 'Z' && names.has(p.name)).length;
  return {
    totalKiB: processes.reduce((sum, p) => sum + p.pssKiB, 0),
    anonShmemKiB: processes.reduce((sum, p) => sum + p.anonShmemKiB, 0),
    privateKiB: processes.reduce((sum, p) => sum + p.ussKiB, 0),
    processes,
    others,
  };
}
