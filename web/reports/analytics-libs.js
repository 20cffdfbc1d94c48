// The chart and map libraries of the analytics screen, bundled with the page in a chunk of
// their own (nothing is fetched from elsewhere) that the screen imports the first time it
// draws. installAnalyticsLibraries() registers only what the screen's charts use (bar,
// line, pie and doughnut charts on category and linear scales, with legend, tooltip and
// area fill) and makes both libraries page-wide objects (window.Chart, window.L), which
// the drawing checks for.
//
// The map library is put together from its source modules, with only what the visitor map
// (reports/analytics.js) makes: a map with its usual interaction (dragging, wheel, double
// click, pinch and box zoom, keyboard), the zoom and attribution controls, a tile layer and
// circle markers, drawn as SVG, with pop-ups. Its bundled builds keep the whole library
// whatever is used: every handler and control attaches itself to the map class when its
// module runs, so the bundler cannot tell what is unused. Here those modules are imported
// for that effect, one by one, and nothing else is: no image markers (so the map has no
// marker images to look up), no tooltips, shapes, overlays, GeoJSON, layer switcher, scale
// or canvas drawing.

import {
  ArcElement,
  BarController,
  BarElement,
  CategoryScale,
  Chart,
  DoughnutController,
  Filler,
  Legend,
  LineController,
  LineElement,
  LinearScale,
  PieController,
  PointElement,
  Tooltip,
} from 'chart.js';
import { Map, createMap } from 'leaflet/src/map/Map.js';
import 'leaflet/src/map/handler/Map.BoxZoom.js';
import 'leaflet/src/map/handler/Map.DoubleClickZoom.js';
import 'leaflet/src/map/handler/Map.Drag.js';
import 'leaflet/src/map/handler/Map.Keyboard.js';
import 'leaflet/src/map/handler/Map.ScrollWheelZoom.js';
import 'leaflet/src/map/handler/Map.TouchZoom.js';
import 'leaflet/src/control/Control.Zoom.js';
import 'leaflet/src/control/Control.Attribution.js';
import 'leaflet/src/layer/Popup.js';
import { CircleMarker, circleMarker } from 'leaflet/src/layer/vector/CircleMarker.js';
import { svg } from 'leaflet/src/layer/vector/SVG.js';
import { tileLayer } from 'leaflet/src/layer/tile/TileLayer.js';
import 'leaflet/dist/leaflet.css';

// Which renderer draws a path: the path's own, its pane's, the map's, or the map's shared
// SVG renderer made on first use. The library's own version of this can also make a canvas
// renderer (the map option preferCanvas), which would bring the whole canvas drawing along;
// the visitor map draws few circles and never asks for it.
Map.include({
  getRenderer(layer) {
    let renderer = layer.options.renderer || this._getPaneRenderer(layer.options.pane) || this.options.renderer || this._renderer;
    if (!renderer) renderer = this._renderer = svg();
    if (!this.hasLayer(renderer)) this.addLayer(renderer);
    return renderer;
  },

  _getPaneRenderer(name) {
    if (name === 'overlayPane' || name === undefined) return false;
    let renderer = this._paneRenderers[name];
    if (renderer === undefined) renderer = this._paneRenderers[name] = svg({ pane: name });
    return renderer;
  },
});

// What the visitor map uses of the map library.
const Leaflet = Object.freeze({ CircleMarker, circleMarker, map: createMap, tileLayer });

export function installAnalyticsLibraries(win = globalThis) {
  Chart.register(
    BarController,
    LineController,
    PieController,
    DoughnutController,
    BarElement,
    LineElement,
    PointElement,
    ArcElement,
    CategoryScale,
    LinearScale,
    Legend,
    Tooltip,
    Filler,
  );
  win.Chart = Chart;
  win.L = Leaflet;
  return { Chart, L: Leaflet };
}
