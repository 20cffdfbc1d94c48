// Adds up the results of every test runner and prints "N passed, N failed".
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
let passed = 0;
let failed = 0;
const rows = [];

const junit = join(dir, 'ctest.xml');
if (existsSync(junit)) {
  const xml = readFileSync(junit, 'utf8');
  const cases = xml.match(/<testcase\b[^>]*?(\/>|>[\s\S]*?<\/testcase>)/g) || [];
  let p = 0, f = 0;
  for (const c of cases) {
    if (/status="fail"|<failure/.test(c)) f++;
    else if (/status="run"/.test(c) || !/status="(notrun|disabled)"/.test(c)) p++;
  }
  rows.push(['native', p, f]);
  passed += p; failed += f;
} else {
  rows.push(['native', 0, 1]);
  failed += 1;
}

for (const [name, file] of [['front end', 'web.json'], ['service', 'service.json'], ['end-to-end', 'e2e.json']]) {
  const path = join(dir, file);
  if (!existsSync(path)) {
    if (name !== 'end-to-end') { rows.push([name, 0, 1]); failed += 1; }
    continue;
  }
  const r = JSON.parse(readFileSync(path, 'utf8'));
  const p = r.numPassedTests ?? 0;
  // A suite that failed to load counts as a failure even when no test ran.
  const f = (r.numFailedTests ?? 0) + (r.numFailedTestSuites && !r.numFailedTests ? r.numFailedTestSuites : 0);
  rows.push([name, p, f]);
  passed += p; failed += f;
}

for (const [name, p, f] of rows) console.log(`  ${name.padEnd(12)} ${p} passed, ${f} failed`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
