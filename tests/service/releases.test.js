// The update demo's release: the manifest names one package for this platform, the
// package is served as published, and its signature is one that the minisign tool
// itself accepts, with a trusted comment that names the release's version.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { generateKeyFile, loadKey, publicKeyFile } from '../../service/lib/release-signing.js';
import { platformKey } from '../../service/routes/releases.js';
import { request, startService } from './helpers.js';

let service = null;
let dir = null;
afterEach(async () => {
  await service?.close();
  service = null;
  if (dir) rmSync(dir, { recursive: true, force: true });
  dir = null;
});

const PACKAGE = Buffer.from('#!/bin/sh\necho release 1.8.0\n' + 'p'.repeat(5000));

describe('the release manifest', () => {
  it('publishes the configured release, signed so that minisign accepts it', async () => {
    const keyFile = generateKeyFile();
    service = await startService({ release: { key: keyFile, packageBytes: PACKAGE, version: '1.8.0', notes: 'Faster.' } });
    const manifest = await request(service, 'GET', '/plimo/latest.json');
    expect(manifest.status).toBe(200);
    expect(manifest.body).toMatchObject({ version: '1.8.0', notes: 'Faster.' });
    expect(manifest.body.pub_date).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    const entry = manifest.body.platforms[platformKey()];
    expect(Object.keys(manifest.body.platforms)).toEqual([platformKey()]);
    expect(entry.url).toBe(`${service.url}/plimo/packages/nemla-operator-1.8.0`);

    const pkg = await request(service, 'GET', new URL(entry.url).pathname);
    expect(pkg.status).toBe(200);
    expect(pkg.raw.equals(PACKAGE)).toBe(true);

    dir = mkdtempSync(path.join(tmpdir(), 'nemla-release-'));
    const files = { pub: path.join(dir, 'release.pub'), pkg: path.join(dir, 'pkg'), sig: path.join(dir, 'pkg.minisig') };
    writeFileSync(files.pub, publicKeyFile(loadKey(keyFile)));
    writeFileSync(files.pkg, pkg.raw);
    writeFileSync(files.sig, entry.signature);
    const out = execFileSync('minisign', ['-V', '-p', files.pub, '-m', files.pkg, '-x', files.sig], { encoding: 'utf8' });
    expect(out).toMatch(/Signature and comment signature verified/);
    expect(out).toMatch(/Trusted comment: timestamp:\d+\tfile:nemla-operator-1\.8\.0\tversion:1\.8\.0/);

    // The package is checked against what was signed: one changed byte fails.
    writeFileSync(files.pkg, Buffer.concat([pkg.raw.subarray(0, 10), Buffer.from('X'), pkg.raw.subarray(11)]));
    expect(() => execFileSync('minisign', ['-V', '-q', '-p', files.pub, '-m', files.pkg, '-x', files.sig], { stdio: 'pipe' })).toThrow();
  });

  it('the public key file has the form the build setting takes (114 bytes, two lines)', () => {
    const text = publicKeyFile(loadKey(generateKeyFile()));
    expect(Buffer.byteLength(text)).toBe(114);
    expect(text).toMatch(/^untrusted comment: minisign public key: [0-9A-F]{16}\n[A-Za-z0-9+/]{56}\n$/);
  });

  it('without a release, neither a manifest nor a package is found', async () => {
    service = await startService();
    expect((await request(service, 'GET', '/plimo/latest.json')).status).toBe(404);
    expect((await request(service, 'GET', '/plimo/packages/nemla-operator-1.8.0')).status).toBe(404);
  });

  it('refuses a key file that is not a test key', () => {
    for (const bad of [{}, { keyId: 'xyz', seed: '00' }, { keyId: '0123456789ABCDEF', seed: 'zz'.repeat(32) }]) {
      expect(() => loadKey(bad)).toThrow(/update key/);
    }
  });
});
