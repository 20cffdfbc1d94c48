// Adds up the results of every test runner and prints one line per runner and, last,
// "N passed, N failed, N skipped". A runner whose results file is missing (it did not
// run, or ended before writing it) counts as one failure.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
const rows = [];

/** Passed, failed and skipped cases of CTest's JUnit file. */
function countJunit(xml) {
  const cases = xml.match(/<testcase\b[^>]*?(\/>|>[\s\S]*?<\/testcase>)/g) || [];
  let passed = 0, failed = 0, skipped = 0;
  for (const c of cases) {
    if (/status="fail"|<failure/.test(c)) failed++;
    // A test skipped by itself (GTEST_SKIP) or not run at all.
    else if (/status="(notrun|disabled)"|<skipped/.test(c)) skipped++;
    else passed++;
  }
  return [passed, failed, skipped];
}

/** Passed, failed and skipped tests of Vitest's JSON report. */
function countVitest(report) {
  const passed = report.numPassedTests ?? 0;
  // A suite that failed to load counts as a failure even when no test ran.
  const failed = (report.numFailedTests ?? 0) + (report.numFailedTestSuites && !report.numFailedTests ? report.numFailedTestSuites : 0);
  const skipped = (report.numPendingTests ?? 0) + (report.numTodoTests ?? 0);
  return [passed, failed, skipped];
}

const RUNNERS = [
  ['native', 'ctest.xml', (text) => countJunit(text)],
  ['front end', 'web.json', (text) => countVitest(JSON.parse(text))],
  ['service', 'service.json', (text) => countVitest(JSON.parse(text))],
  ['end-to-end', 'e2e.json', (text) => countVitest(JSON.parse(text))],
];

for (const [name, file, count] of RUNNERS) {
  const path = join(dir, file);
  if (!existsSync(path)) {
    rows.push([name, 0, 1, 0, 'no results file']);
    continue;
  }
  try {
    rows.push([name, ...count(readFileSync(path, 'utf8'))]);
  } catch (err) {
    rows.push([name, 0, 1, 0, `unreadable results file: ${err.message}`]);
  }
}

const total = [0, 0, 0];
for (const [name, p, f, s, note] of rows) {
  console.log(`  ${name.padEnd(12)} ${p} passed, ${f} failed, ${s} skipped${note ? ` (${note})` : ''}`);
  total[0] += p; total[1] += f; total[2] += s;
}
console.log(`${total[0]} passed, ${total[1]} failed, ${total[2]} skipped`);
process.exit(total[1] ? 1 : 0);
