// The summary of scripts/test.sh: passed, failed and skipped tests of every runner, and a
// runner without a results file counted as a failure.
// @vitest-environment node

import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';

const SCRIPT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../scripts/summarize.mjs');

const JUNIT = `<?xml version="1.0"?><testsuite>
<testcase name="a" status="run" time="0.1"/>
<testcase name="b" status="fail" time="0.1"><failure message="boom"/></testcase>
<testcase name="c" status="notrun" time="0"><skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/></testcase>
<testcase name="d" status="disabled" time="0"/>
<testcase name="e" status="run" time="0.2"><system-out>ok</system-out></testcase>
</testsuite>`;
const vitest = (passed, failed, pending = 0, todo = 0, failedSuites = 0) =>
  JSON.stringify({ numPassedTests: passed, numFailedTests: failed, numPendingTests: pending, numTodoTests: todo, numFailedTestSuites: failedSuites });
const ALL = { 'ctest.xml': JUNIT, 'web.json': vitest(10, 0, 2, 1), 'service.json': vitest(4, 0), 'e2e.json': vitest(7, 0, 1) };

let dir = null;
afterEach(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
  dir = null;
});

function summarize(files) {
  dir = mkdtempSync(path.join(tmpdir(), 'summary-'));
  for (const [name, text] of Object.entries(files)) writeFileSync(path.join(dir, name), text);
  const run = spawnSync(process.execPath, [SCRIPT, dir], { encoding: 'utf8' });
  const lines = run.stdout.replace(/\n$/, '').split('\n');
  return { status: run.status, lines, last: lines.at(-1) };
}

describe('test summary', () => {
  it.each([
    ['every runner, with skips and one native failure', ALL, '23 passed, 1 failed, 6 skipped', 1],
    ['no failure', { ...ALL, 'ctest.xml': '<testsuite><testcase name="a" status="run"/></testsuite>' }, '22 passed, 0 failed, 4 skipped', 0],
    ['a missing end-to-end results file', { ...ALL, 'e2e.json': undefined }, '16 passed, 2 failed, 5 skipped', 1],
    ['a missing native results file', { ...ALL, 'ctest.xml': undefined }, '21 passed, 1 failed, 4 skipped', 1],
    ['a suite that failed to load', { ...ALL, 'service.json': vitest(0, 0, 0, 0, 1) }, '19 passed, 2 failed, 6 skipped', 1],
    ['an unreadable results file', { ...ALL, 'web.json': '{"numPassed' }, '13 passed, 2 failed, 3 skipped', 1],
    ['no results at all', {}, '0 passed, 4 failed, 0 skipped', 1],
  ])('%s', (_name, files, last, status) => {
    const present = Object.fromEntries(Object.entries(files).filter(([, text]) => text !== undefined));
    const result = summarize(present);
    expect(result.last).toBe(last);
    expect(result.last).toMatch(/^\d+ passed, \d+ failed, \d+ skipped$/);
    expect(result.status).toBe(status);
  });

  it('names each runner with its own figures and says which results are missing', () => {
    const withoutEndToEnd = { ...ALL };
    delete withoutEndToEnd['e2e.json'];
    const { lines } = summarize(withoutEndToEnd);
    expect(lines.slice(0, -1)).toEqual([
      '  native       2 passed, 1 failed, 2 skipped',
      '  front end    10 passed, 0 failed, 3 skipped',
      '  service      4 passed, 0 failed, 0 skipped',
      '  end-to-end   0 passed, 1 failed, 0 skipped (no results file)',
    ]);
  });
});
