// @vitest-environment node
//
// The bundled Roboto as the build cuts it: each face of the stylesheet is subset from the
// font package's file of that name, and the fonts themselves (their character maps, their
// weight axis) are read back. Every character of the seven language files is in a kept
// face; every character a face's unicode-range claims is really in that face, so the
// browser never picks a face that lacks the glyph. Symbols (Unicode category So, e.g.
// "✓") were never part of the bundled font: the system's symbol fonts draw them.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import fontverter from 'fontverter';
import { Blob, Face } from 'harfbuzzjs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  charactersOf,
  parseUnicodeRange,
  parseWeights,
  robotoFaces,
  writeRobotoSubsets,
} from '../../../web/build/roboto-subset.js';

const repoRoot = path.resolve(__dirname, '../../..');
const css = fs.readFileSync(path.join(repoRoot, 'web/styles/fonts.css'), 'utf8');
const langDir = path.join(repoRoot, 'web/public/lang');
const sourceDir = path.join(repoRoot, 'node_modules/@fontsource-variable/roboto/files');
const LANGUAGES = ['de', 'en', 'es', 'fr', 'pl', 'ru', 'uk'];
const hex = (cp) => `U+${cp.toString(16).toUpperCase().padStart(4, '0')}`;

function stringsOf(value) {
  if (typeof value === 'string') return [value];
  if (value && typeof value === 'object') return Object.values(value).flatMap(stringsOf);
  return [];
}

function languageCharacters(lang) {
  const data = JSON.parse(fs.readFileSync(path.join(langDir, `${lang}.json`), 'utf8'));
  return new Set(stringsOf(data).flatMap((s) => [...s]));
}

/** The character map and weight axis of a WOFF2 font. */
async function readFont(bytes) {
  const ttf = await fontverter.convert(bytes, 'truetype');
  const face = new Face(new Blob(new Uint8Array(ttf)), 0);
  return { unicodes: new Set(face.collectUnicodes()), axes: face.getAxisInfos() };
}

let outDir;
let built; // [{file, weights, ranges, bytes, font}]

beforeAll(async () => {
  outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'nemla-roboto-'));
  const faces = await writeRobotoSubsets({ css, sourceDir, outDir });
  built = [];
  for (const face of faces) {
    const bytes = fs.readFileSync(path.join(outDir, face.file));
    built.push({ ...face, bytes, font: await readFont(bytes) });
  }
}, 60_000);

afterAll(() => {
  if (outDir) fs.rmSync(outDir, { recursive: true, force: true });
});

describe('bundled Roboto, as the build subsets it', () => {
  it('keeps the Latin, Latin Extended and Cyrillic faces of the variable font, weights 400 to 700', () => {
    expect(built.map((f) => f.file).sort()).toEqual([
      'roboto-cyrillic-wght-normal.woff2',
      'roboto-latin-ext-wght-normal.woff2',
      'roboto-latin-wght-normal.woff2',
    ]);
    for (const f of built) {
      expect(f.weights, f.file).toEqual({ min: 400, max: 700 });
      // One variable face serves every weight the styles ask for, and no weight beyond.
      expect(f.font.axes.wght, f.file).toMatchObject({ min: 400, max: 700 });
      const source = fs.statSync(path.join(sourceDir, f.file)).size;
      expect(f.bytes.length, f.file).toBeLessThan(source);
    }
  });

  it.each(LANGUAGES)('draws every letter, digit and punctuation mark of %s', (lang) => {
    const missing = [...languageCharacters(lang)]
      .filter((ch) => !/\p{So}|\s/u.test(ch))
      .filter((ch) => !built.some((f) => f.font.unicodes.has(ch.codePointAt(0))))
      .map((ch) => `${ch} ${hex(ch.codePointAt(0))}`);
    expect(missing).toEqual([]);
  });

  it('holds every character its unicode-range claims, and nothing more', () => {
    for (const f of built) {
      const claimed = [...charactersOf(f.ranges)].map((ch) => ch.codePointAt(0));
      expect(claimed.filter((cp) => !f.font.unicodes.has(cp)).map(hex), f.file).toEqual([]);
      expect([...f.font.unicodes].filter((cp) => !claimed.includes(cp)).map(hex), f.file).toEqual([]);
    }
  });

  it('keeps the whole Russian and Ukrainian alphabets and the Polish letters, not just the ones the texts use', () => {
    const all = (text) => [...text].filter((ch) => !built.some((f) => f.font.unicodes.has(ch.codePointAt(0))));
    expect(all('АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя')).toEqual([]);
    expect(all('ҐЄІЇґєії')).toEqual([]);
    expect(all('ĄĆĘŁŃÓŚŹŻąćęłńóśźż')).toEqual([]);
    expect(all('ÄÖÜßäöüÀÂÆÇÈÉÊËÎÏÔŒÙÛŸàâæçèéêëîïôœùûÿÁÍÑÚáíñú¿¡«»€–—„“”‘’…')).toEqual([]);
  });

  it('gives the same bytes for the same font and characters', async () => {
    const again = fs.mkdtempSync(path.join(os.tmpdir(), 'nemla-roboto-'));
    try {
      await writeRobotoSubsets({ css, sourceDir, outDir: again });
      for (const f of built) expect(fs.readFileSync(path.join(again, f.file)).equals(f.bytes), f.file).toBe(true);
    } finally {
      fs.rmSync(again, { recursive: true, force: true });
    }
  }, 60_000);
});

describe('reading the faces of a stylesheet', () => {
  it('reads ranges and weights as the browser does', () => {
    const [face] = robotoFaces(
      "@font-face { font-family: 'Roboto'; font-weight: 400 700; src: url('@roboto-files/x.woff2'); unicode-range: U+0041,U+0400-045F; }",
    );
    expect(face).toEqual({ file: 'x.woff2', weights: { min: 400, max: 700 }, ranges: [[0x41, 0x41], [0x400, 0x45f]] });
    expect(charactersOf([[0x41, 0x43], [0x44f, 0x44f]])).toBe('ABCя');
    expect(parseWeights('500')).toEqual({ min: 500, max: 500 });
  });

  it('leaves other families alone', () => {
    expect(robotoFaces("@font-face { font-family: 'Other'; src: url('x.woff2'); unicode-range: U+0041; }")).toEqual([]);
  });

  it.each([
    ['a range that is not U+XXXX', () => parseUnicodeRange('U+00G0')],
    ['a range that runs backwards', () => parseUnicodeRange('U+0100-00FF')],
    ['a wildcard range', () => parseUnicodeRange('U+04??')],
    ['a weight that is not a number', () => parseWeights('bold')],
    ['three weights', () => parseWeights('100 400 900')],
    ['a face without a range', () => robotoFaces("@font-face { font-family: 'Roboto'; font-weight: 400; src: url('@roboto-files/x.woff2'); }")],
    [
      'a file outside the font folder',
      () => robotoFaces("@font-face { font-family: 'Roboto'; font-weight: 400; src: url('@roboto-files/../x.woff2'); unicode-range: U+0041; }"),
    ],
  ])('refuses %s with an error', (_name, read) => {
    expect(read).toThrow();
  });

  it('names a missing source file and writes nothing for it', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nemla-roboto-'));
    try {
      const sheet = "@font-face { font-family: 'Roboto'; font-weight: 400; src: url('@roboto-files/absent.woff2'); unicode-range: U+0041; }";
      await expect(writeRobotoSubsets({ css: sheet, sourceDir, outDir: dir })).rejects.toThrow(/absent\.woff2/);
      expect(fs.readdirSync(dir)).toEqual([]);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
