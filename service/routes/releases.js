// The release manifest of the update demo: GET /plimo/latest.json names one release for
// this machine's platform, and GET /plimo/packages/<file> serves its package. The package
// is signed at start with the test key; the trusted comment names the version, as the
// release tooling writes it. Without a configured release the manifest is not found.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { Router } from 'express';
import { loadKey, signRelease, trustedComment } from '../lib/release-signing.js';

const ARCHES = { x64: 'x86_64', arm64: 'aarch64', ia32: 'i686', arm: 'armv7', riscv64: 'riscv64' };

export function platformKey(arch = process.arch) {
  return `linux-${ARCHES[arch] ?? arch}`;
}

/**
 * `release`: { keyFile | key, packageFile | packageBytes, version, notes, fileName, signature }.
 * `signature` replaces the signed text (tests offer broken ones).
 */
export function prepareRelease(release) {
  const data = release.packageBytes ?? readFileSync(release.packageFile);
  const fileName = release.fileName ?? `nemla-operator-${release.version}`;
  const key = loadKey(release.key ?? release.keyFile);
  const comment = trustedComment({ file: path.basename(fileName), version: release.version });
  return {
    version: release.version,
    notes: release.notes ?? '',
    fileName,
    data,
    signature: release.signature ?? signRelease(key, data, comment),
    pubDate: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
  };
}

export function releaseRoutes(ctx) {
  const router = Router();
  router.get('/plimo/latest.json', (req, res) => {
    const release = ctx.release;
    if (!release) return res.status(404).json({ error: 'no release is published' });
    const base = `${req.protocol}://${req.get('host')}`;
    res.json({
      version: release.version,
      notes: release.notes,
      pub_date: release.pubDate,
      platforms: {
        [platformKey()]: { url: `${base}/plimo/packages/${encodeURIComponent(release.fileName)}`, signature: release.signature },
      },
    });
  });
  router.get('/plimo/packages/:file', (req, res) => {
    const release = ctx.release;
    if (!release || req.params.file !== release.fileName) return res.status(404).json({ error: 'no such package' });
    res.set('Content-Type', 'application/octet-stream').send(release.data);
  });
  return router;
}
