// Leaves the map library's stylesheet without its pictures.
//
// leaflet.css names three PNG files: the layer switcher's button (two sizes) and the
// default marker, which the library only looks up to guess its image folder. The visitor
// map has no layer switcher and draws circle markers only, with the default marker's
// images switched off (reports/analytics-libs.js), so the pictures would be shipped and
// never shown. Their declarations are dropped before the stylesheet is bundled; the
// build stops if the stylesheet no longer names them, so a changed library is noticed.

const LEAFLET_CSS = /[\\/]leaflet[\\/]dist[\\/]leaflet\.css$/;
const IMAGE = /^[ \t]*background-image:[ \t]*url\(images\/(?:layers|layers-2x|marker-icon)\.png\);[ \t]*\r?\n/gm;

export function dropLeafletImages(css) {
  const found = css.match(IMAGE) ?? [];
  if (found.length !== 3) {
    throw new Error(`leaflet.css: expected the 3 picture declarations, found ${found.length}`);
  }
  return css.replace(IMAGE, '');
}

export function leafletImages() {
  return {
    name: 'nemla-leaflet-images',
    enforce: 'pre',
    transform(code, id) {
      if (!LEAFLET_CSS.test(id.split('?')[0])) return undefined;
      return { code: dropLeafletImages(code), map: null };
    },
  };
}
