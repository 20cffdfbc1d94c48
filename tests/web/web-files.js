// The files of the front end's sources, for the checks that read every one of them.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

/**
 * The files under `dir` (absolute paths, sorted) whose names match `ext`, leaving out the
 * folders in `skip` (absolute) and every node_modules.
 */
export function filesUnder(dir, { ext = /$/, skip = [] } = {}) {
  if (!fs.existsSync(dir) || skip.includes(dir)) return [];
  return fs
    .readdirSync(dir, { withFileTypes: true })
    .flatMap((entry) => {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) return entry.name === 'node_modules' ? [] : filesUnder(full, { ext, skip });
      return ext.test(entry.name) ? [full] : [];
    })
    .sort();
}

/** Every source file of web/ (the built web/dist left out), relative to the repository. */
export function webSourceFiles(ext) {
  return filesUnder(path.join(REPO_ROOT, 'web'), { ext, skip: [path.join(REPO_ROOT, 'web', 'dist')] }).map((f) =>
    path.relative(REPO_ROOT, f),
  );
}
