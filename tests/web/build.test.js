// @vitest-environment node
//
// The production build (same config as `npm run build:web`, written to temporary folders):
// the two pages, the public files (minified where they are text), one lazily loaded chunk
// per page-API module, nothing from remote hosts, no source maps, and the same bytes on
// every build.

import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { builtPublicFile } from '../../web/build/public-files.js';

const repoRoot = path.resolve(__dirname, '../..');
const webRoot = path.join(repoRoot, 'web');
const publicDir = path.join(webRoot, 'public');
const pageApiDir = path.join(repoRoot, 'platform', 'page-api');
// The injected global object is not a module of the pages.
const pageApiModules = fs
  .readdirSync(pageApiDir)
  .filter((f) => f.endsWith('.js') && f !== 'global.js')
  .map((f) => path.basename(f, '.js'))
  .sort();

let tmp;
let dist;
let second;

function build(outDir) {
  const vite = path.join(repoRoot, 'node_modules', 'vite', 'bin', 'vite.js');
  const run = spawnSync(
    process.execPath,
    [vite, 'build', '--config', 'web/vite.config.js', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'],
    { cwd: repoRoot, encoding: 'utf8' },
  );
  if (run.status !== 0) throw new Error(`vite build failed:\n${run.stdout}\n${run.stderr}`);
}

function listFiles(dir) {
  return fs
    .readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => path.relative(dir, path.join(e.parentPath ?? e.path, e.name)).split(path.sep).join('/'))
    .sort();
}

function digest(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

const read = (rel) => fs.readFileSync(path.join(dist, rel), 'utf8');

function mainChunk() {
  const html = read('index.html');
  const m = html.match(/<script type="module"[^>]*src="\/(assets\/index-[^"]+\.js)"/);
  if (!m) throw new Error('index.html has no module entry');
  return m[1];
}

beforeAll(() => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'web-build-'));
  dist = path.join(tmp, 'a');
  second = path.join(tmp, 'b');
  build(dist);
  build(second);
}, 300_000);

afterAll(() => {
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

describe('web build', () => {
  it('has both pages', () => {
    expect(listFiles(dist)).toEqual(expect.arrayContaining(['index.html', 'notification.html']));
  });

  it('writes every public file: the icons byte for byte, i18n.js and lang/*.json minified', async () => {
    const sources = listFiles(publicDir);
    expect(sources).toEqual(expect.arrayContaining(['assets/icons/icon.png', 'assets/icons/settings.svg', 'i18n.js']));
    for (const rel of sources) {
      const minified = rel === 'i18n.js' || rel.startsWith('lang/');
      const built = fs.readFileSync(path.join(dist, rel));
      if (!minified) expect(digest(path.join(dist, rel)), rel).toBe(digest(path.join(publicDir, rel)));
      else expect(built.length, rel).toBeLessThan(fs.statSync(path.join(publicDir, rel)).size);
      // What the build's plugin makes of the file (its reading is tested with the plugin).
      expect(built.equals(await builtPublicFile(publicDir, rel)), rel).toBe(true);
    }
    const langs = listFiles(dist).filter((f) => f.startsWith('lang/'));
    expect(langs).toEqual(sources.filter((f) => f.startsWith('lang/')));
    expect(langs).toHaveLength(7);
  });

  it('loads the translation module as a classic script before the main module', () => {
    const html = read('index.html');
    const i18n = html.indexOf('<script src="/i18n.js"></script>');
    expect(i18n).toBeGreaterThan(-1);
    expect(i18n).toBeLessThan(html.indexOf('<script type="module"'));
  });

  it('puts every page-API module in a chunk of its own', () => {
    expect(pageApiModules).toEqual(expect.arrayContaining(['core', 'window', 'webviewWindow', 'store', 'updater']));
    const files = listFiles(dist);
    for (const name of pageApiModules) {
      const chunks = files.filter((f) => new RegExp(`^assets/${name}-[\\w-]{8}\\.js$`).test(f));
      expect(chunks, name).toHaveLength(1);
    }
    expect(read(files.find((f) => /^assets\/store-/.test(f)))).toContain('store.load');
    expect(read(files.find((f) => /^assets\/window-/.test(f)))).toContain('window.start_dragging');
  });

  it('loads the page-API chunks lazily and does not inline them into the main chunk', () => {
    const entry = mainChunk();
    const code = read(entry);
    for (const name of pageApiModules) {
      expect(code, name).toMatch(new RegExp(`import\\("\\./${name}-[\\w-]{8}\\.js"\\)`));
      expect(code, name).not.toMatch(new RegExp(`from\\s*"\\./${name}-`));
    }
    expect(code).not.toContain('desktop platform not available');
    expect(read('index.html')).not.toMatch(/modulepreload[^>]*(core|window|store)-/);
  });

  it('preloads no script for a dynamic import (the web view would not use it): only its stylesheets load with it', () => {
    const deps = [];
    for (const f of listFiles(dist).filter((f) => f.endsWith('.js'))) {
      for (const m of read(f).matchAll(/\.f=\[([^\]]*)\]/g)) deps.push(...m[1].split(',').map((d) => d.replace(/"/g, '')));
    }
    expect(deps.length).toBeGreaterThan(0);
    expect(deps.filter((d) => !d.endsWith('.css'))).toEqual([]);
  });

  it('writes no source maps', () => {
    const files = listFiles(dist);
    expect(files.filter((f) => f.endsWith('.map'))).toEqual([]);
    for (const f of files.filter((f) => /\.(js|css)$/.test(f))) {
      expect(read(f), f).not.toContain('sourceMappingURL');
    }
  });

  it('bundles the Roboto font and loads nothing from remote hosts', () => {
    const files = listFiles(dist);
    const fonts = files.filter((f) => f.endsWith('.woff2')).map((f) => f.replace(/-[\w-]{8}\.woff2$/, ''));
    expect(fonts.sort()).toEqual([
      'assets/roboto-cyrillic-wght-normal',
      'assets/roboto-latin-ext-wght-normal',
      'assets/roboto-latin-wght-normal',
    ]);
    const css = files.filter((f) => f.endsWith('.css')).map(read).join('\n');
    expect(css).toMatch(/font-family:\s*Roboto/);
    expect(css).not.toMatch(/url\(\s*["']?(https?:)?\/\//);
    for (const page of ['index.html', 'notification.html']) {
      expect(read(page), page).not.toMatch(/(src|href)="(https?:)?\/\//);
    }
  });

  it('puts the analytics libraries and the date picker in chunks of their own, not loaded at start', () => {
    const files = listFiles(dist);
    for (const chunk of ['analytics-libs', 'date-picker']) {
      const file = files.find((f) => new RegExp(`^assets/${chunk}-[\\w-]+\\.js$`).test(f));
      expect(file, chunk).toBeDefined();
      expect(read('index.html')).not.toContain(path.basename(file));
    }
  });

  it('gives the same files and bytes on every build', () => {
    const files = listFiles(dist);
    expect(listFiles(second)).toEqual(files);
    for (const f of files) {
      expect(digest(path.join(second, f)), f).toBe(digest(path.join(dist, f)));
    }
  });
});
