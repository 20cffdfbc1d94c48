// Unit tests of the front end and of the platform's page-API modules (jsdom).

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
  },
});
