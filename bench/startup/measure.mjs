// One measured start of a program: spawn it in a fresh home, wait for the page's mark,
// let it settle, sum the memory of its processes, stop it.

import { launch, sleep } from './launch.mjs';
import { memoryOf } from './processes.mjs';

export const EXPECTED_SCREEN = 'login';

/**
 * `spec`: {side, command, args(root), env}. Resolves to
 * {pageMs, spawnMs, readyMs, domContentLoadedMs, pssKiB, anonShmemKiB, privateKiB, processes:[{pid, name, pssKiB,
 * ussKiB, detached}], others, screen, desktop, userAgent}.
 */
export async function measureStart(spec, { settleMs, timeoutMs }) {
  const run = launch(spec);
  try {
    let mark;
    try {
      mark = await run.waitForMark(timeoutMs);
    } catch (err) {
      err.message += `\n--- last output of ${spec.side} ---\n${run.output()}`;
      throw err;
    }
    if (mark.page !== EXPECTED_SCREEN) {
      throw new Error(`${spec.side} reached screen ${JSON.stringify(mark.page)}, not "${EXPECTED_SCREEN}"`);
    }
    await sleep(settleMs);
    const memory = memoryOf(run.pid, run.marker);
    return {
      pageMs: mark.mark,
      spawnMs: mark.epoch - run.spawnedAt,
      readyMs: mark.readyAt,
      domContentLoadedMs: mark.domContentLoaded,
      visibleMs: mark.visibleAt,
      framesMs: mark.frames,
      pssKiB: memory.totalKiB,
      anonShmemKiB: memory.anonShmemKiB,
      privateKiB: memory.privateKiB,
      processes: memory.processes,
      others: memory.others,
      screen: mark.page,
      desktop: mark.desktop,
      userAgent: mark.userAgent,
      popups: mark.popups || 0,
    };
  } finally {
    await run.stop();
  }
}
