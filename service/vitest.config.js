import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';

// Tests of the stand-in service: each file starts its own instance on port 0.
export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    include: ['tests/service/**/*.test.js'],
    environment: 'node',
    // Generous limits: each test starts a real server, and the machine may be busy.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
