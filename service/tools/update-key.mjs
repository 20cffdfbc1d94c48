#!/usr/bin/env node
// Makes the test key of the update demo, once: <dir>/update-key.json (the secret, mode
// 0600) and <dir>/update.pub (the minisign public key file that the demo build trusts).
// An existing key is kept.   node service/tools/update-key.mjs <dir>
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { generateKeyFile, loadKey, publicKeyFile } from '../lib/release-signing.js';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node service/tools/update-key.mjs <dir>');
  process.exit(2);
}
mkdirSync(dir, { recursive: true });
const secret = path.join(dir, 'update-key.json');
if (!existsSync(secret)) writeFileSync(secret, `${JSON.stringify(generateKeyFile())}\n`, { mode: 0o600 });
writeFileSync(path.join(dir, 'update.pub'), publicKeyFile(loadKey(secret)));
