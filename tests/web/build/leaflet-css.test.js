// The map library's stylesheet as the build bundles it: without its three pictures and
// without the rules of the parts the visitor map never makes.

import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  UNUSED_PARTS,
  dropLeafletImages,
  dropUnusedLeafletRules,
  leafletStylesheet,
} from '../../../web/build/leaflet-css.js';

const file = path.resolve(__dirname, '../../../node_modules/leaflet/dist/leaflet.css');
const css = fs.readFileSync(file, 'utf8');

/** Every selector of a stylesheet, white space collapsed, with the declarations it gets. */
function selectorsOf(sheet) {
  const out = [];
  for (const [, prelude, body] of sheet.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/([^{}]*)\{([^{}]*)\}/g)) {
    const declarations = body.replace(/\s+/g, ' ').trim();
    for (const s of prelude.split(',')) out.push(`${s.replace(/\s+/g, ' ').trim()} { ${declarations} }`);
  }
  return out;
}

const namesUnusedPart = (selector) =>
  [...selector.matchAll(/\.([\w-]+)/g)].some(([, name]) => Object.values(UNUSED_PARTS).some((re) => re.test(name)));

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
});

describe('leaflet stylesheet without the parts the map never makes', () => {
  const out = dropUnusedLeafletRules(css);

  it('keeps every other selector with its declarations, in order, and drops those of the unused parts', () => {
    const before = selectorsOf(css);
    expect(selectorsOf(out)).toEqual(before.filter((s) => !namesUnusedPart(s)));
    expect(out.length).toBeLessThan(css.length * 0.75);
  });

  it.each([
    ['the tooltip pane (the map makes it)', '.leaflet-tooltip-pane', true],
    ['the tile rule of the web view (it reads as Safari to the library)', '.leaflet-safari .leaflet-tile', true],
    ['the zoom control', '.leaflet-control-zoom-in', true],
    ['the attribution', '.leaflet-container .leaflet-control-attribution', true],
    ['pop-ups', '.leaflet-popup-content-wrapper', true],
    ['the circle markers', '.leaflet-interactive', true],
    ['the switcher', '.leaflet-control-layers-toggle', false],
    ['a tooltip', '.leaflet-tooltip-top:before', false],
    ['the scale', '.leaflet-control-scale-line', false],
    ['VML', '.lvml', false],
    ['the old-browser pop-up', '.leaflet-oldie .leaflet-popup-tip', false],
  ])('%s: kept %s', (_name, selector, kept) => {
    const named = (sheet) => selectorsOf(sheet).some((s) => s.startsWith(`${selector} {`));
    expect(named(css)).toBe(true);
    expect(named(out)).toBe(kept);
  });

  it('keeps the print rule inside its media block', () => {
    expect(out).toMatch(/@media print \{\s*\/\*[^*]*\*\/\s*\.leaflet-control \{/);
  });

  it('splits a rule that also styles something the map makes', () => {
    const sheet = '.leaflet-control-layers,\n.leaflet-bar {\n\tbackground: #fff;\n}\n';
    expect(selectorsOf(dropUnusedLeafletRules(sheet + css))[0]).toBe('.leaflet-bar { background: #fff; }');
  });

  it('stops when the library no longer has rules for a part it drops', () => {
    const withoutTooltips = css.replace(/\.leaflet-tooltip(?!-pane)/g, '.leaflet-hint');
    expect(() => dropUnusedLeafletRules(withoutTooltips)).toThrow(/no rules found for tooltip/);
  });
});

describe('the build plugin', () => {
  it('touches the library stylesheet only, and does both', () => {
    const plugin = leafletStylesheet();
    expect(plugin.transform(css, file)).toEqual({ code: dropUnusedLeafletRules(dropLeafletImages(css)), map: null });
    const inline = plugin.transform(`${css}`, `${file}?inline`).code;
    expect(inline).not.toMatch(/\.png|leaflet-tooltip-top/);
    expect(plugin.transform('a { background-image: url(images/layers.png); }', '/web/styles/app.css')).toBeUndefined();
  });
});
