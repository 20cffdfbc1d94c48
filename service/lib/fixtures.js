// Seed data of the in-memory state: the JSON files of service/fixtures, each
// overridable by a caller (tests pass their own, smaller sets).
import { readFileSync, readdirSync } from 'node:fs';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const FIXTURES_DIR = fileURLToPath(new URL('../fixtures', import.meta.url));

// File "canned-responses.json" becomes key "cannedResponses".
function keyOf(file) {
  return basename(file, '.json').replace(/-([a-z])/g, (_, c) => c.toUpperCase());
}

export function readFixtureDir(dir) {
  const out = {};
  for (const file of readdirSync(dir).filter((f) => f.endsWith('.json')).sort()) {
    out[keyOf(file)] = JSON.parse(readFileSync(join(dir, file), 'utf8'));
  }
  return out;
}

// `override` may be a directory or an object whose keys replace the defaults.
export function loadFixtures(override) {
  const defaults = readFixtureDir(FIXTURES_DIR);
  if (!override) return defaults;
  const given = typeof override === 'string' ? readFixtureDir(override) : override;
  return { ...defaults, ...structuredClone(given) };
}
