// The page's translation module (web/public/i18n.js) with the shipped language files, for
// tests of screens: useLanguage('de') installs the globals NmI18n and t as the page has
// them after its start, with German as the language and English as the fallback.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const SCRIPT = fs.readFileSync(path.join(repoRoot, 'web', 'public', 'i18n.js'), 'utf8');
const LANG_DIR = path.join(repoRoot, 'web', 'public', 'lang');

/** The shipped table of `lang`. */
export function languageTable(lang) {
  return JSON.parse(fs.readFileSync(path.join(LANG_DIR, `${lang}.json`), 'utf8'));
}

// Serves /lang/<code>.json from the folder, as the host does.
async function serveLanguageFile(url) {
  const match = /^\/lang\/([a-z]+)\.json$/.exec(String(url));
  const file = match && path.join(LANG_DIR, `${match[1]}.json`);
  if (!file || !fs.existsSync(file)) return { ok: false, status: 404, text: async () => '' };
  const body = fs.readFileSync(file, 'utf8');
  return { ok: true, status: 200, text: async () => body };
}

/** Installs the module in `lang`; resolves once both tables are loaded. */
export async function useLanguage(lang) {
  delete globalThis.NmI18n;
  delete globalThis.t;
  const savedFetch = globalThis.fetch;
  globalThis.fetch = serveLanguageFile;
  try {
    new Function(SCRIPT)();
    await globalThis.NmI18n.init(lang);
  } finally {
    globalThis.fetch = savedFetch;
  }
  return globalThis.NmI18n;
}

/** Removes what useLanguage installed. */
export function dropLanguage() {
  delete globalThis.NmI18n;
  delete globalThis.t;
  if (typeof document !== 'undefined') document.documentElement.removeAttribute('lang');
}
