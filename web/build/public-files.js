// The public files (web/public) as the build writes them.
//
// They are served under their own names, unhashed: i18n.js, a classic script the page
// head loads before the main module, the seven language files lang/<code>.json, and the
// icons. The build writes them itself instead of copying the folder, so that the two
// kinds of text files lose what only their readers in the source need:
//
//   i18n.js         through the script minifier, as a classic script (nothing at its
//                   top level is renamed or dropped): comments and white space go;
//   lang/*.json     the same keys and texts in the same order, one key per line, without
//                   indentation; a file that is not one JSON object of texts stops the
//                   build.
//
// Everything else (the icons) is written byte for byte. The dev server serves the folder
// as it stands.

import fs from 'node:fs';
import path from 'node:path';

/** Every file under `dir`, as paths relative to it with "/" separators, sorted. */
export function listPublicFiles(dir) {
  return fs
    .readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(dir, path.join(entry.parentPath ?? entry.path, entry.name)).split(path.sep).join('/'))
    .sort();
}

function parseLanguageFile(text, name) {
  let table;
  try {
    table = JSON.parse(text);
  } catch (err) {
    throw new Error(`${name}: not JSON (${err.message})`);
  }
  if (!table || typeof table !== 'object' || Array.isArray(table)) throw new Error(`${name}: not a JSON object`);
  for (const [key, value] of Object.entries(table)) {
    if (typeof value !== 'string') throw new Error(`${name}: "${key}" is not a text`);
  }
  return table;
}

/**
 * A language file's text as the build writes it: the same flat keys in the same order,
 * one key per line, without the indentation and the space after each colon.
 */
export function compactLanguageFile(text, { name = 'a language file' } = {}) {
  const table = parseLanguageFile(text, name);
  const lines = Object.entries(table).map(([key, value]) => `${JSON.stringify(key)}:${JSON.stringify(value)}`);
  return lines.length === 0 ? '{}' : `{\n${lines.join(',\n')}\n}\n`;
}

/** The translation module's text, minified as a classic script. */
export async function minifyClassicScript(text, name = 'a script') {
  const { minify } = await import('terser');
  try {
    const result = await minify(text, {
      module: false,
      toplevel: false,
      compress: { passes: 2 },
      format: { comments: false },
    });
    return result.code;
  } catch (err) {
    throw new Error(`${name}: ${err.message}`);
  }
}

/**
 * What the build writes for the public file `rel` of the folder `dir`: its bytes, or the
 * minified text of i18n.js and of a language file.
 */
export async function builtPublicFile(dir, rel) {
  const bytes = fs.readFileSync(path.join(dir, rel));
  if (/^lang\/[^/]+\.json$/.test(rel)) return Buffer.from(compactLanguageFile(bytes.toString('utf8'), { name: rel }));
  if (rel === 'i18n.js') return Buffer.from(await minifyClassicScript(bytes.toString('utf8'), rel));
  return bytes;
}

/** The Vite plugin; the build's own copy of the folder is switched off (build.copyPublicDir). */
export function publicFiles(dir) {
  return {
    name: 'nemla-public-files',
    apply: 'build',
    async generateBundle() {
      for (const rel of listPublicFiles(dir)) {
        this.emitFile({ type: 'asset', fileName: rel, source: await builtPublicFile(dir, rel) });
      }
    },
  };
}
