import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';

// End-to-end tests: the built pages in Debian's Chromium (headless, driven by
// playwright-core) against the stand-in service, all on loopback.
export default defineConfig({
  root: fileURLToPath(new URL('../..', import.meta.url)),
  test: {
    include: ['tests/e2e/**/*.e2e.js'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // One limit for every expect.poll: long enough for a machine whose every CPU is busy.
    expect: { poll: { timeout: 20_000, interval: 50 } },
  },
});
