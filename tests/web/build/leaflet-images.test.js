// The map library's stylesheet as the build bundles it: without its three pictures.

import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { dropLeafletImages, leafletImages } from '../../../web/build/leaflet-images.js';

const file = path.resolve(__dirname, '../../../node_modules/leaflet/dist/leaflet.css');
const css = fs.readFileSync(file, 'utf8');

describe('leaflet stylesheet without pictures', () => {
  it('drops the three picture declarations and nothing else', () => {
    const out = dropLeafletImages(css);
    expect(out).not.toMatch(/\.png/);
    const kept = new Set(out.split('\n'));
    const removed = css.split('\n').filter((line) => !kept.has(line));
    expect(removed.map((l) => l.trim())).toEqual([
      'background-image: url(images/layers.png);',
      'background-image: url(images/layers-2x.png);',
      'background-image: url(images/marker-icon.png);',
    ]);
    expect(out).toContain('.leaflet-control-layers-toggle {');
    expect(out).toContain('behavior: url(#default#VML);');
  });

  it('stops when the library no longer names them as expected', () => {
    expect(() => dropLeafletImages(css.replace('url(images/layers.png)', 'url(img/layers.png)'))).toThrow(/found 2/);
  });

  it('touches the library stylesheet only', () => {
    const plugin = leafletImages();
    expect(plugin.transform(css, file)).toEqual({ code: dropLeafletImages(css), map: null });
    expect(plugin.transform(`${css}`, `${file}?inline`).code).not.toMatch(/\.png/);
    expect(plugin.transform('a { background-image: url(images/layers.png); }', '/web/styles/app.css')).toBeUndefined();
  });
});
