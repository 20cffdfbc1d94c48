// The public files (web/public) as the build writes them.
//
// They are served under their own names, unhashed: i18n.js, a classic script the page
// head loads before the main module, the seven language files lang/<code>.json, and the
// icons. The build writes them itself instead of copying the folder, so that the two
// kinds of text files lose what only their readers in the source need:
//
//   i18n.js         through the script minifier, as a classic script (nothing at its
//                   top level is renamed or dropped): comments and white space go;
//   lang/*.json     without indentation, each key under its group ({"auth": {"email":
//                   "Email"}} for "auth.email", which i18n.js reads as the flat key), in
//                   the same order, and without the texts that are the same as the
//                   English ones: i18n.js answers a key a language lacks from English,
//                   which it always loads beside any other language. A file that is not
//                   one JSON object of texts stops the build.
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
 * A language file's text as the build writes it: grouped, without indentation, and, when
 * the English file's text is given (for any other language), without the entries whose
 * text is the English one.
 */
export function compactLanguageFile(text, { name = 'a language file', english = null } = {}) {
  const table = parseLanguageFile(text, name);
  const fallback = english === null ? {} : parseLanguageFile(english, 'the English file');
  const grouped = {};
  for (const [key, value] of Object.entries(table)) {
    if (Object.hasOwn(fallback, key) && fallback[key] === value) continue;
    const dot = key.indexOf('.');
    if (dot <= 0) {
      if (Object.hasOwn(grouped, key)) throw new Error(`${name}: "${key}" is also a group`);
      grouped[key] = value;
      continue;
    }
    const group = key.slice(0, dot);
    if (!Object.hasOwn(grouped, group)) grouped[group] = {};
    if (typeof grouped[group] !== 'object') throw new Error(`${name}: "${group}" is a text and a group`);
    grouped[group][key.slice(dot + 1)] = value;
  }
  return JSON.stringify(grouped);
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

const ENGLISH_FILE = 'lang/en.json';

/**
 * What the build writes for the public file `rel` of the folder `dir`: its bytes, or the
 * minified text of i18n.js and of a language file.
 */
export async function builtPublicFile(dir, rel) {
  const bytes = fs.readFileSync(path.join(dir, rel));
  if (/^lang\/[^/]+\.json$/.test(rel)) {
    const english = rel === ENGLISH_FILE ? null : fs.readFileSync(path.join(dir, ENGLISH_FILE), 'utf8');
    return Buffer.from(compactLanguageFile(bytes.toString('utf8'), { name: rel, english }));
  }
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
