// @vitest-environment node
//
// The public files as the build writes them: the icons byte for byte, i18n.js minified,
// the language files without indentation; and the translation module, built, reads those
// files as the source files.

import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { describe, expect, it } from 'vitest';
import {
  builtPublicFile,
  compactLanguageFile,
  listPublicFiles,
  minifyClassicScript,
} from '../../../web/build/public-files.js';

const publicDir = path.resolve(__dirname, '../../../web/public');
const LANGUAGES = ['en', 'ru', 'uk', 'de', 'fr', 'es', 'pl'];

/** The built translation module in a page of its own whose server holds `files`. */
function pageWith(script, files, stored) {
  class XMLHttpRequest {
    open(_method, url) {
      this.url = url.split('?')[0];
    }
    send() {
      const body = files[this.url];
      this.status = body === undefined ? 404 : 200;
      this.responseText = body ?? '';
    }
  }
  const page = {
    XMLHttpRequest,
    localStorage: { getItem: (k) => (k === 'nm_lang' ? stored : null) },
    navigator: { language: 'en-US' },
    console: { warn() {}, error() {} },
  };
  vm.createContext(page);
  vm.runInContext(script, page);
  page.NmI18n.preload();
  return page;
}

describe('language files as the build writes them', () => {
  it.each([
    ['flat keys, in order, one per line', { 'b.two': 'Two {n}', 'a.one': 'Eins', 'a.b.c': 'x' }],
    ['texts with quotes, line breaks and emoji', { 'a.q': 'Say "hi"\nthen go 👋', 'a.back': 'C:\\x' }],
  ])('%s', (_name, table) => {
    const out = compactLanguageFile(JSON.stringify(table, null, 2));
    expect(JSON.parse(out)).toEqual(table);
    expect(Object.keys(JSON.parse(out))).toEqual(Object.keys(table));
    const lines = out.trim().split('\n');
    expect(lines).toHaveLength(Object.keys(table).length + 2);
    expect(lines.slice(1, -1).every((line) => /^"[^"]+":"/.test(line))).toBe(true);
  });

  it('writes an empty file as an empty object', () => {
    expect(JSON.parse(compactLanguageFile('{}'))).toEqual({});
  });

  it.each([
    ['not JSON', '{"a.b": '],
    ['a list', '["a"]'],
    ['a text that is not a text', '{"a.b": 5}'],
  ])('stops on a file that is %s, naming it', (_name, text) => {
    expect(() => compactLanguageFile(text, { name: 'lang/xx.json' })).toThrow(/lang\/xx\.json/);
  });
});

describe('the public folder as the build writes it', () => {
  it('writes the icons byte for byte', async () => {
    const icons = listPublicFiles(publicDir).filter((f) => f.startsWith('assets/'));
    expect(icons).toEqual(expect.arrayContaining(['assets/icons/icon.png', 'assets/icons/settings.svg']));
    for (const rel of icons) {
      expect((await builtPublicFile(publicDir, rel)).equals(fs.readFileSync(path.join(publicDir, rel))), rel).toBe(true);
    }
  });

  it('minifies the translation module, keeping the two names the page uses', async () => {
    const source = fs.readFileSync(path.join(publicDir, 'i18n.js'), 'utf8');
    const built = (await builtPublicFile(publicDir, 'i18n.js')).toString('utf8');
    expect(built.length).toBeLessThan(source.length / 2);
    const page = pageWith(built, {}, null);
    expect(typeof page.NmI18n.init).toBe('function');
    expect(page.t('x.y', 'default')).toBe('default');
  });

  it('stops on a script that does not parse, naming it', async () => {
    await expect(minifyClassicScript('var = ;', 'i18n.js')).rejects.toThrow(/i18n\.js/);
  });

  it.each(LANGUAGES)('the built module gives every text of %s as the source files do', async (lang) => {
    const sourceFiles = {};
    const builtFiles = {};
    for (const code of LANGUAGES) {
      const rel = `lang/${code}.json`;
      sourceFiles[`/${rel}`] = fs.readFileSync(path.join(publicDir, rel), 'utf8');
      builtFiles[`/${rel}`] = (await builtPublicFile(publicDir, rel)).toString('utf8');
    }
    const source = pageWith(fs.readFileSync(path.join(publicDir, 'i18n.js'), 'utf8'), sourceFiles, lang);
    const built = pageWith((await builtPublicFile(publicDir, 'i18n.js')).toString('utf8'), builtFiles, lang);
    expect(built.NmI18n.startLang()).toBe(lang);
    const keys = Object.keys(JSON.parse(sourceFiles['/lang/en.json']));
    expect(keys.length).toBeGreaterThan(600);
    const differing = keys.filter((key) => built.t(key) !== source.t(key));
    expect(differing).toEqual([]);
    expect(builtFiles[`/lang/${lang}.json`].length).toBeLessThan(sourceFiles[`/lang/${lang}.json`].length);
  });
});
