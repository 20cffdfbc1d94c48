// Unit tests of the front end and of the platform's page-API modules (jsdom).

import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export default defineConfig({
  root: repoRoot,
  resolve: {
    alias: { '@platform': path.join(repoRoot, 'platform', 'page-api') },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/web/**/*.test.js'],
    restoreMocks: true,
    // A bound for a hung test, not a speed goal: long enough for a machine whose every CPU
    // is busy (a real 2 MiB picture or a module graph loaded in jsdom takes seconds there).
    testTimeout: 60_000,
    // The runner's own process answers every worker's calls within a fixed 60 s; with a
    // jsdom worker on every CPU of a busy machine it fell behind ("Timeout calling
    // onTaskUpdate") though every test passed. Half the CPUs leave it room.
    maxWorkers: Math.max(1, Math.floor(os.availableParallelism() / 2)),
  },
});
