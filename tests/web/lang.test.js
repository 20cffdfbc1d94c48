// The seven language files (web/public/lang/*.json): format, coverage per
// language, placeholders, and that every key the code asks for exists.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { LANGUAGES, PLACEHOLDER_NAMES, PLURAL_FORMS, countedKeys, expectedKeys, isPluralForm } from './lang-coverage.js';
import { CATALOGUE_KEYS } from './lang-catalogue.js';
import { filesUnder, webSourceFiles } from './web-files.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const LANG_DIR = path.join(repoRoot, 'web', 'public', 'lang');

const raw = Object.fromEntries(
  LANGUAGES.map((lang) => [lang, fs.readFileSync(path.join(LANG_DIR, `${lang}.json`), 'utf8')])
);
const files = Object.fromEntries(LANGUAGES.map((lang) => [lang, JSON.parse(raw[lang])]));
const enKeys = Object.keys(files.en);

function placeholders(text) {
  return [...text.matchAll(/\{([^{}]*)\}/g)].map((m) => m[1]).sort();
}

describe('file format', () => {
  it('the folder holds exactly the seven language files', () => {
    const names = fs.readdirSync(LANG_DIR).filter((n) => n.endsWith('.json')).sort();
    expect(names).toEqual(LANGUAGES.map((l) => `${l}.json`).sort());
  });

  it.each(LANGUAGES)('%s is one JSON object whose values are all non-empty texts', (lang) => {
    const table = files[lang];
    expect(table).toBeTypeOf('object');
    expect(Array.isArray(table)).toBe(false);
    const bad = Object.entries(table).filter(([, v]) => typeof v !== 'string' || v.trim() === '');
    expect(bad).toEqual([]);
  });

  it.each(LANGUAGES)('%s is UTF-8, 2-space indented, one key per line, without duplicate keys', (lang) => {
    // Re-serialising gives the same bytes only when no key is repeated.
    expect(raw[lang]).toBe(JSON.stringify(files[lang], null, 2) + '\n');
    expect(raw[lang].charCodeAt(0)).not.toBe(0xfeff);
  });

  it.each(LANGUAGES)('%s keys are "group.key" in lower-case letters, digits and "_"', (lang) => {
    const bad = Object.keys(files[lang]).filter((k) => !/^[a-z0-9_]+\.[a-z0-9_]+$/.test(k));
    expect(bad).toEqual([]);
  });

  it.each(LANGUAGES)('%s holds no markup', (lang) => {
    const bad = Object.entries(files[lang]).filter(([, v]) => /<[a-z/!][^>]*>/i.test(v));
    expect(bad).toEqual([]);
  });
});

describe('coverage per language', () => {
  it.each(LANGUAGES)('%s holds every English key and its own plural forms, in the English order', (lang) => {
    expect(Object.keys(files[lang])).toEqual(expectedKeys(lang, files.en));
  });

  it.each(LANGUAGES.filter((l) => l !== 'en'))('%s lacks no key of the English file', (lang) => {
    const missing = enKeys.filter((key) => !isPluralForm(files.en, key) && !(key in files[lang]));
    expect(missing).toEqual([]);
  });

  it.each(LANGUAGES)('%s writes out exactly the plural forms its language gives whole numbers', (lang) => {
    const rules = new Intl.PluralRules(lang);
    const categories = new Set();
    for (let n = 0; n <= 1000; n++) categories.add(rules.select(n));
    categories.delete('other');
    expect([...categories].sort()).toEqual([...PLURAL_FORMS[lang]].sort());
  });

  it('the texts that show a count carry plural forms', () => {
    expect(countedKeys(files.en)).toEqual(
      expect.arrayContaining(['dialogs.messages_count', 'knowledge.entries_count', 'analytics.map_visitors']),
    );
  });

  it('every key of the catalogue is in English, so no screen can show a key', () => {
    expect(CATALOGUE_KEYS.length).toBeGreaterThan(600);
    expect(CATALOGUE_KEYS.filter((key) => !(key in files.en))).toEqual([]);
  });
});

describe('texts', () => {
  // A plural form keeps the placeholders of its key's English text.
  const englishOf = (key) => files.en[isPluralForm(files.en, key) ? key.replace(/_(one|few|many)$/, '') : key];

  it.each(LANGUAGES)('%s keeps the English placeholders of every key', (lang) => {
    const mismatched = Object.entries(files[lang])
      .filter(([key, text]) => placeholders(text).join() !== placeholders(englishOf(key)).join())
      .map(([key]) => key);
    expect(mismatched).toEqual([]);
  });

  it('English uses only the known placeholder names', () => {
    const names = new Set(Object.values(files.en).flatMap(placeholders));
    expect([...names].filter((n) => !PLACEHOLDER_NAMES.includes(n))).toEqual([]);
  });

  it.each([
    ['contacts.page_info', 'Page {current} of {total}'],
    ['auth.network_error', 'Network error: {message}'],
    ['usage.pct_used', '{pct}% used'],
    ['usage.next_reset', 'Next reset: {date}'],
    ['dialogs.messages_count', '{count} messages'],
    ['knowledge.pages_found', 'Pages found: {count}'],
    ['chat.visitor_default', 'Visitor #{id}'],
    ['app.loading', 'Loading...'],
    ['nav.chats', 'Chats'],
    ['chat.closed_by', 'closed the chat'],
  ])('English %s reads "%s"', (key, text) => {
    expect(files.en[key]).toBe(text);
  });

  it('Russian nav.chats reads "Чаты"', () => {
    expect(files.ru['nav.chats']).toBe('Чаты');
  });

  // The site picker strips this prefix from the text in every language.
  it.each(LANGUAGES)('%s auth.add_site begins with "+ "', (lang) => {
    expect(files[lang]['auth.add_site'].startsWith('+ ')).toBe(true);
  });

  // Letters that belong to one alphabet and not to the other.
  it.each([
    ['uk', 'Russian-only letters', /[ыэёъ]/i],
    ['ru', 'Ukrainian-only letters', /[іїєґ]/i],
    ['de', 'Cyrillic', /[\u0400-\u04ff]/],
    ['fr', 'Cyrillic', /[\u0400-\u04ff]/],
    ['es', 'Cyrillic', /[\u0400-\u04ff]/],
    ['pl', 'Cyrillic', /[\u0400-\u04ff]/],
  ])('%s texts hold no %s', (lang, _what, letters) => {
    const bad = Object.entries(files[lang]).filter(([, text]) => letters.test(text));
    expect(bad).toEqual([]);
  });

});

// ---- keys used by the code ----------------------------------------------

const SOURCE_EXT = /\.(js|mjs|html)$/;
// Every page, template and script of web/ (the built pages left out) and of the page API.
const SOURCE_FILES = [
  ...webSourceFiles(SOURCE_EXT),
  ...filesUnder(path.join(repoRoot, 'platform', 'page-api'), { ext: SOURCE_EXT }).map((f) => path.relative(repoRoot, f)),
];
const T_CALL = /(?<![\w$])t\(\s*(['"])([^'"\s]+)\1/g;

const keysOf = (file) => [...fs.readFileSync(path.join(repoRoot, file), 'utf8').matchAll(T_CALL)].map((m) => m[2]);

describe('keys used by the code', () => {
  it('the scanner finds t() calls with single and double quotes, and nothing else', () => {
    const sample = `x-text="t('app.loading')" t("nav.chats") NmI18n.t('a.b') split('x.y') alert("p.q") t(key)`;
    expect([...sample.matchAll(T_CALL)].map((m) => m[2])).toEqual(['app.loading', 'nav.chats', 'a.b']);
  });

  it('the scan reaches the templates and scripts of every part', () => {
    for (const dir of ['account', 'admin', 'chat', 'core', 'realtime', 'reports']) {
      expect(SOURCE_FILES.filter((f) => f.startsWith(`web/${dir}/`) && keysOf(f).length > 0).length, dir).toBeGreaterThan(0);
    }
    expect(SOURCE_FILES.some((f) => f.startsWith('web/dist/'))).toBe(false);
    expect(SOURCE_FILES.flatMap(keysOf).length).toBeGreaterThan(500);
  });

  it.each(SOURCE_FILES)('%s uses only keys of the English language file', (file) => {
    expect(keysOf(file).filter((key) => !Object.prototype.hasOwnProperty.call(files.en, key))).toEqual([]);
  });
});
