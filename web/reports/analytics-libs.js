// The chart and map libraries of the analytics screen, bundled with the page (nothing is
// fetched from elsewhere). The entry module calls installAnalyticsLibraries() once, before
// the root component starts: every chart type, element, scale and plugin is registered,
// both libraries become page-wide objects (window.Chart, window.L), which the drawing
// checks for, and the map library's default marker images are switched off, since the
// visitor map draws circle markers only and must never ask for an image.

import { Chart, registerables } from 'chart.js';
import * as Leaflet from 'leaflet';
import 'leaflet/dist/leaflet.css';

export function installAnalyticsLibraries(win = globalThis) {
  Chart.register(...registerables);
  win.Chart = Chart;
  win.L = Leaflet;
  try {
    const defaultIcon = Leaflet.Icon.Default;
    delete defaultIcon.prototype._getIconUrl;
    defaultIcon.mergeOptions({ iconUrl: '', iconRetinaUrl: '', shadowUrl: '', imagePath: '' });
  } catch {
    // Without a default icon there is nothing to switch off.
  }
  return { Chart, L: Leaflet };
}
