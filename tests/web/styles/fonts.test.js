// @vitest-environment node
//
// The bundled Roboto: every character of the seven language files lies in the
// unicode-range of a subset the stylesheet keeps, and every kept face is one the
// font package has. Symbols (Unicode category So, e.g. "✓") were never part of the
// bundled subsets: the system's symbol fonts draw them.

import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const repoRoot = path.resolve(__dirname, '../../..');
const css = fs.readFileSync(path.join(repoRoot, 'web/styles/app.css'), 'utf8');
const langDir = path.join(repoRoot, 'web/public/lang');
const fontDir = path.join(repoRoot, 'node_modules/@fontsource-variable/roboto/files');
const LANGUAGES = ['de', 'en', 'es', 'fr', 'pl', 'ru', 'uk'];

/** The Roboto faces of a stylesheet: [{file, weight, ranges: [[from, to]…]}]. */
function robotoFaces(text) {
  const faces = [];
  for (const [, body] of text.matchAll(/@font-face\s*{([^}]*)}/g)) {
    if (!/font-family:\s*'Roboto'/.test(body)) continue;
    const file = /url\('@roboto-files\/([^']+)'\)/.exec(body)?.[1];
    const weight = /font-weight:\s*([^;]+);/.exec(body)?.[1].trim();
    const range = /unicode-range:\s*([^;]+);/.exec(body)?.[1] ?? '';
    const ranges = range.split(',').map((part) => {
      const [from, to] = part.trim().replace(/^U\+/i, '').split('-');
      return [parseInt(from, 16), parseInt(to ?? from, 16)];
    });
    faces.push({ file, weight, ranges });
  }
  return faces;
}

function stringsOf(value) {
  if (typeof value === 'string') return [value];
  if (value && typeof value === 'object') return Object.values(value).flatMap(stringsOf);
  return [];
}

function charactersOf(lang) {
  const data = JSON.parse(fs.readFileSync(path.join(langDir, `${lang}.json`), 'utf8'));
  return new Set(stringsOf(data).flatMap((s) => [...s]));
}

const covered = (faces, ch) => {
  const cp = ch.codePointAt(0);
  return faces.some((f) => f.ranges.some(([from, to]) => cp >= from && cp <= to));
};

describe('bundled Roboto', () => {
  const faces = robotoFaces(css);

  it('keeps the Latin, Latin Extended and Cyrillic subsets of the variable font, each file present', () => {
    expect(faces.map((f) => f.file).sort()).toEqual([
      'roboto-cyrillic-wght-normal.woff2',
      'roboto-latin-ext-wght-normal.woff2',
      'roboto-latin-wght-normal.woff2',
    ]);
    for (const f of faces) {
      expect(fs.existsSync(path.join(fontDir, f.file)), f.file).toBe(true);
      // One variable face serves every weight the styles ask for.
      expect(f.weight).toBe('100 900');
    }
  });

  it.each(LANGUAGES)('draws every letter, digit and punctuation mark of %s', (lang) => {
    const missing = [...charactersOf(lang)]
      .filter((ch) => !/\p{So}|\s/u.test(ch))
      .filter((ch) => !covered(faces, ch))
      .map((ch) => `${ch} U+${ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`);
    expect(missing).toEqual([]);
  });

  it('reads ranges as the browser does', () => {
    const sample = robotoFaces(
      "@font-face { font-family: 'Roboto'; font-weight: 100 900; src: url('@roboto-files/x.woff2'); unicode-range: U+0041,U+0400-045F; }",
    );
    expect(sample[0].ranges).toEqual([[0x41, 0x41], [0x400, 0x45f]]);
    expect(covered(sample, 'A')).toBe(true);
    expect(covered(sample, 'B')).toBe(false);
    expect(covered(sample, 'ґ')).toBe(false); // U+0491 is past the range
    expect(covered(sample, 'я')).toBe(true);
  });
});
