// The chart and map libraries of the analytics screen, bundled with the page in a chunk of
// their own (nothing is fetched from elsewhere) that the screen imports the first time it
// draws. installAnalyticsLibraries() registers only what the screen's charts use (bar,
// line, pie and doughnut charts on category and linear scales, with legend, tooltip and
// area fill), makes both libraries page-wide objects (window.Chart, window.L), which the
// drawing checks for, and switches off the map library's default marker images, since
// the visitor map draws circle markers only and must never ask for an image.
//
// The map library is taken from its module build, and only the parts the visitor map
// calls are published (a map, a tile layer, circle markers and their class); the bundler
// then leaves out what nothing reaches. Its package's main file is a script that keeps
// the whole library whatever is used.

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
import { CircleMarker, Icon, circleMarker, map, tileLayer } from 'leaflet/dist/leaflet-src.esm.js';
import 'leaflet/dist/leaflet.css';

// What the visitor map uses of the map library (reports/analytics.js), and the default
// marker icon, whose images are switched off below.
const Leaflet = Object.freeze({ CircleMarker, Icon, circleMarker, map, tileLayer });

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
  try {
    const defaultIcon = Leaflet.Icon.Default;
    delete defaultIcon.prototype._getIconUrl;
    defaultIcon.mergeOptions({ iconUrl: '', iconRetinaUrl: '', shadowUrl: '', imagePath: '' });
  } catch {
    // Without a default icon there is nothing to switch off.
  }
  return { Chart, L: Leaflet };
}
