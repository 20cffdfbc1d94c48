// The map library's stylesheet as the build bundles it: without its pictures and without
// the rules of the parts the visitor map never makes.
//
// leaflet.css names three PNG files: the layer switcher's button (two sizes) and the
// default marker, which the library only looks up to guess its image folder. The visitor
// map has no layer switcher and draws circle markers only; image markers are not even in
// the bundled library (reports/analytics-libs.js), so the pictures would be shipped and
// never shown. Their declarations are dropped before the stylesheet is bundled.
//
// The map (reports/analytics.js) is a map with a tile layer, the zoom and attribution
// controls and circle markers with pop-ups. It never adds a layer switcher, a scale, a
// tooltip or a box-shaped marker, and the web views draw with SVG, never with the old VML
// of a browser that no longer exists; the rules that style only those are dropped too. A
// rule that also names something else keeps the rest of its selectors.
//
// The build stops if the stylesheet no longer has what is dropped, so a changed library
// is noticed.

const LEAFLET_CSS = /[\\/]leaflet[\\/]dist[\\/]leaflet\.css$/;
const IMAGE = /^[ \t]*background-image:[ \t]*url\(images\/(?:layers|layers-2x|marker-icon)\.png\);[ \t]*\r?\n/gm;

/** The parts the visitor map never makes, by the classes that mark them. */
export const UNUSED_PARTS = Object.freeze({
  'layer switcher': /^leaflet-control-layers(?:-[\w-]+)?$/,
  scale: /^leaflet-control-scale(?:-[\w-]+)?$/,
  tooltip: /^leaflet-tooltip(?:-(?:top|bottom|left|right))?$/,
  'box-shaped marker': /^leaflet-div-icon$/,
  'old browser': /^leaflet-oldie$/,
  VML: /^(?:leaflet-vml-shape|lvml)$/,
});

export function dropLeafletImages(css) {
  const found = css.match(IMAGE) ?? [];
  if (found.length !== 3) {
    throw new Error(`leaflet.css: expected the 3 picture declarations, found ${found.length}`);
  }
  return css.replace(IMAGE, '');
}

/** The unused part a selector names, or null. */
function unusedPartOf(selector) {
  for (const [, name] of selector.matchAll(/\.([\w-]+)/g)) {
    for (const [part, classes] of Object.entries(UNUSED_PARTS)) if (classes.test(name)) return part;
  }
  return null;
}

const COMMENT = /\/\*[\s\S]*?\*\//g;

export function dropUnusedLeafletRules(css) {
  const seen = new Set();
  // Each innermost block: a rule's selectors (with the comments before them) and its
  // declarations; an at-rule's own line stays as it is around its rules.
  const out = css.replace(/([^{}]*)\{([^{}]*)\}/g, (rule, prelude, body) => {
    const selectors = prelude.replace(COMMENT, '').split(',').map((s) => s.trim());
    const kept = selectors.filter((s) => {
      const part = unusedPartOf(s);
      if (part) seen.add(part);
      return !part;
    });
    if (kept.length === selectors.length) return rule;
    if (kept.length === 0) return '';
    return `${kept.join(',\n')} {${body}}`;
  });
  const missing = Object.keys(UNUSED_PARTS).filter((part) => !seen.has(part));
  if (missing.length > 0) throw new Error(`leaflet.css: no rules found for ${missing.join(', ')}`);
  return out;
}

export function leafletStylesheet() {
  return {
    name: 'nemla-leaflet-css',
    enforce: 'pre',
    transform(code, id) {
      if (!LEAFLET_CSS.test(id.split('?')[0])) return undefined;
      return { code: dropUnusedLeafletRules(dropLeafletImages(code)), map: null };
    },
  };
}
