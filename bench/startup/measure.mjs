// One measured start of a program: spawn it in a fresh home, wait for the page's mark,
// let it settle, sum the memory of its processes, stop it. In the signed-in case the
// page then signs in against the stand-in service and the memory is sampled once the
// dashboard has been idle for a while (and then every so often, in the watch case).

import { launch, sleep } from './launch.mjs';
import { memoryOf } from './processes.mjs';

export const EXPECTED_SCREEN = 'login';
export const SIGNED_IN_SCREEN = 'dashboard';

async function waitFor(run, spec, timeoutMs, kind) {
  try {
    return await run.waitForMark(timeoutMs, kind);
  } catch (err) {
    err.message += `\n--- last output of ${spec.side} ---\n${run.output()}`;
    throw err;
  }
}

function figures(memory) {
  return { pssKiB: memory.totalKiB, anonShmemKiB: memory.anonShmemKiB, privateKiB: memory.privateKiB };
}

// The signed-in part of a start: the dashboard's mark, the visitor simulator (watch
// case), then the memory at `idleMs` after the mark and every `everyMs` up to `watchMs`.
// Resolves to {signedIn, samples: [{atMs, pssKiB, anonShmemKiB, privateKiB}], memory}
// where `memory` is the full reading of the first sample.
async function signedInPart(run, spec, timeoutMs, session) {
  const signedIn = await waitFor(run, spec, timeoutMs, 'signed-in');
  if (signedIn.error) throw new Error(`${spec.side} did not sign in: ${signedIn.error}\n${run.output()}`);
  if (signedIn.page !== SIGNED_IN_SCREEN) {
    throw new Error(`${spec.side} reached screen ${JSON.stringify(signedIn.page)} after signing in`);
  }
  if (session.watchMs > 0) await session.startVisitors();
  const from = Date.now();
  const samples = [];
  let memory = null;
  for (const atMs of sampleTimes(session)) {
    await sleep(Math.max(0, from + atMs - Date.now()));
    if (!run.running()) throw new Error(`${spec.side} ended while idle\n${run.output()}`);
    const reading = memoryOf(run.pid, run.marker);
    memory ??= reading;
    samples.push({ atMs, ...figures(reading) });
  }
  return { signedIn, samples, memory };
}

// When memory is read after the dashboard's mark: at `idleMs`, then every `everyMs`
// while not past `watchMs`.
export function sampleTimes({ idleMs, watchMs = 0, everyMs = 60_000 }) {
  const times = [idleMs];
  while (watchMs > 0 && everyMs > 0 && times.at(-1) + everyMs <= watchMs) times.push(times.at(-1) + everyMs);
  return times;
}

/**
 * `spec`: {side, command, args(root), env, screen}; `screen`: the screen expected at the first
 * mark (the sign-in screen unless given; a side expecting another one never signs in).
 * `session` (signed-in case): {idleMs, watchMs, everyMs, prepare(), startVisitors()}. Resolves to
 * {pageMs, spawnMs, readyMs, domContentLoadedMs, pssKiB, anonShmemKiB, privateKiB, processes:[{pid, name, pssKiB,
 * ussKiB, detached}], others, screen, desktop, userAgent}, plus in the signed-in case
 * {signInMs, samples}.
 */
export async function measureStart(spec, { settleMs, timeoutMs, session = null }) {
  if (session) await session.prepare();
  const run = launch(spec);
  try {
    const mark = await waitFor(run, spec, timeoutMs, 'first');
    // A side on a blank page (the engine's floor) shows no screen of the console.
    const expected = 'screen' in spec ? spec.screen : EXPECTED_SCREEN;
    if (mark.page !== expected) {
      throw new Error(`${spec.side} reached screen ${JSON.stringify(mark.page)}, not ${JSON.stringify(expected)}`);
    }
    let memory;
    let signed = null;
    if (session && expected === EXPECTED_SCREEN) {
      signed = await signedInPart(run, spec, timeoutMs, session);
      memory = signed.memory;
    } else {
      await sleep(settleMs);
      memory = memoryOf(run.pid, run.marker);
    }
    return {
      pageMs: mark.mark,
      spawnMs: mark.epoch - run.spawnedAt,
      cpuMs: mark.cpuMs,
      readyMs: mark.readyAt,
      domContentLoadedMs: mark.domContentLoaded,
      visibleMs: mark.visibleAt,
      framesMs: mark.frames,
      ...figures(memory),
      processes: memory.processes,
      others: memory.others,
      screen: signed ? signed.signedIn.page : mark.page,
      desktop: mark.desktop,
      userAgent: mark.userAgent,
      popups: mark.popups || 0,
      ...(signed ? { signInMs: signed.signedIn.clickToDashboard, samples: signed.samples } : {}),
    };
  } finally {
    await run.stop();
  }
}
