// Cuts the bundled Roboto down to what the console draws, at build time.
//
// The stylesheet is the one statement of what is kept: each Roboto @font-face of
// styles/app.css names a file of the font package (url('@roboto-files/<file>')), the
// characters it keeps (unicode-range) and the weights it serves (font-weight). For each
// such face the build writes a subset of the package's file of that name into a folder of
// its own, and "@roboto-files" points there: the page ships only the characters the
// ranges list, the weight axis only over the declared weights, no hinting instructions and
// only the layout features that text in these languages uses. Characters outside every
// range (text a visitor types in another script) are drawn by the system's fonts.
//
// The same font, characters and options give the same bytes, so the build stays
// reproducible; nothing is fetched.

import fs from 'node:fs';
import path from 'node:path';
import subsetFont from 'subset-font';

/** Layout features kept: composition, marks, kerning, ligatures, tabular figures. */
export const KEPT_FEATURES = Object.freeze(['ccmp', 'locl', 'mark', 'mkmk', 'kern', 'liga', 'calt', 'tnum']);

/** "U+0041,U+0400-045F" -> [[0x41, 0x41], [0x400, 0x45f]]. */
export function parseUnicodeRange(text) {
  return String(text)
    .split(',')
    .map((part) => part.trim())
    .filter(Boolean)
    .map((part) => {
      const m = /^U\+([0-9A-F]{1,6})(?:-([0-9A-F]{1,6}))?$/i.exec(part);
      if (!m) throw new Error(`unicode-range part "${part}" is not of the form U+XXXX or U+XXXX-YYYY`);
      const from = parseInt(m[1], 16);
      const to = parseInt(m[2] ?? m[1], 16);
      if (to < from) throw new Error(`unicode-range part "${part}" runs backwards`);
      return [from, to];
    });
}

/** "400 700" -> {min: 400, max: 700}; "400" -> {min: 400, max: 400}. */
export function parseWeights(text) {
  const parts = String(text ?? '')
    .trim()
    .split(/\s+/)
    .map(Number);
  if (parts.length < 1 || parts.length > 2 || parts.some((n) => !Number.isFinite(n) || n < 1 || n > 1000)) {
    throw new Error(`font-weight "${text}" is not one or two weights`);
  }
  return { min: Math.min(...parts), max: Math.max(...parts) };
}

/** The Roboto faces of a stylesheet: [{file, weights: {min, max}, ranges: [[from, to]…]}]. */
export function robotoFaces(css) {
  const faces = [];
  for (const [, body] of String(css).matchAll(/@font-face\s*{([^}]*)}/g)) {
    if (!/font-family:\s*'Roboto'/.test(body)) continue;
    const file = /url\('@roboto-files\/([^')]+)'\)/.exec(body)?.[1];
    const weight = /font-weight:\s*([^;]+);/.exec(body)?.[1];
    const range = /unicode-range:\s*([^;]+);/.exec(body)?.[1];
    if (!file || !range) throw new Error('a Roboto @font-face needs a url(\'@roboto-files/…\') and a unicode-range');
    if (path.basename(file) !== file) throw new Error(`Roboto file "${file}" must be a plain file name`);
    faces.push({ file, weights: parseWeights(weight), ranges: parseUnicodeRange(range) });
  }
  return faces;
}

/** Every code point of a list of ranges, as a string of those characters. */
export function charactersOf(ranges) {
  let text = '';
  for (const [from, to] of ranges) for (let cp = from; cp <= to; cp += 1) text += String.fromCodePoint(cp);
  return text;
}

/** The subset of one face's source font (WOFF2 in, WOFF2 out). */
export function subsetFace(source, face) {
  return subsetFont(source, charactersOf(face.ranges), {
    targetFormat: 'woff2',
    noHinting: true,
    keepFeatures: [...KEPT_FEATURES],
    variationAxes: { wght: { min: face.weights.min, max: face.weights.max } },
  });
}

/**
 * Writes the subset of every Roboto face of `css` into `outDir` under the face's file name,
 * each through a temporary file and a rename, so that a build running beside another never
 * reads half a font.
 */
export async function writeRobotoSubsets({ css, sourceDir, outDir }) {
  const faces = robotoFaces(css);
  fs.mkdirSync(outDir, { recursive: true });
  for (const face of faces) {
    const sourceFile = path.join(sourceDir, face.file);
    let source;
    try {
      source = fs.readFileSync(sourceFile);
    } catch (err) {
      throw new Error(`Roboto source "${face.file}" cannot be read: ${err.code || err.message}`);
    }
    const bytes = await subsetFace(source, face);
    const target = path.join(outDir, face.file);
    const temporary = `${target}.${process.pid}.tmp`;
    fs.writeFileSync(temporary, bytes);
    fs.renameSync(temporary, target);
  }
  return faces;
}

/** The Vite plugin: the subsets are written before anything resolves "@roboto-files". */
export function robotoSubset({ cssFile, sourceDir, outDir }) {
  const write = () => writeRobotoSubsets({ css: fs.readFileSync(cssFile, 'utf8'), sourceDir, outDir });
  return {
    name: 'nemla-roboto-subset',
    async buildStart() {
      this.addWatchFile(cssFile);
      await write();
    },
    // In the dev server a change of the ranges takes effect at the next reload.
    async handleHotUpdate({ file }) {
      if (file === cssFile) await write();
      return undefined;
    },
  };
}
