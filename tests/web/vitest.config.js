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
  },
});
