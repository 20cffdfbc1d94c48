// Summary of the measured starts: median and range per figure and side, and the
// console/Chromium ratio of the medians.

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export function summary(values) {
  return { median: median(values), min: Math.min(...values), max: Math.max(...values) };
}

const FIGURES = [
  { key: 'pageMs', label: 'first screen, page mark', unit: 'ms', scale: 1, digits: 0 },
  { key: 'spawnMs', label: 'first screen, from spawn', unit: 'ms', scale: 1, digits: 0 },
  { key: 'pssKiB', label: 'memory, PSS of all processes', unit: 'MiB', scale: 1 / 1024, digits: 1 },
  { key: 'privateKiB', label: 'memory, private (USS) of all', unit: 'MiB', scale: 1 / 1024, digits: 1 },
  { key: 'count', label: 'processes', unit: '', scale: 1, digits: 0 },
];

const pad = (text, width) => String(text).padEnd(width);

function cell(s, f) {
  const n = (v) => (v * f.scale).toFixed(f.digits);
  const unit = f.unit ? ` ${f.unit}` : '';
  return `${n(s.median)}${unit} (${n(s.min)}–${n(s.max)})`;
}

// Lines of the table; `runs` = {console: [result…], chromium: [result…]}.
export function table(runs) {
  const rows = [
    ['', 'console', 'chromium', 'console/chromium'],
    ['', 'median (min–max)', 'median (min–max)', 'of medians'],
  ];
  for (const f of FIGURES) {
    const pick = (r) => (f.key === 'count' ? r.processes.length : r[f.key]);
    const c = summary(runs.console.map(pick));
    const b = summary(runs.chromium.map(pick));
    rows.push([f.label, cell(c, f), cell(b, f), b.median > 0 ? (c.median / b.median).toFixed(2) : '–']);
  }
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)) + 3);
  return rows.map((r) => r.map((v, i) => pad(v, widths[i])).join('').trimEnd());
}

// One line per measured start.
export function runLine(index, side, r) {
  const parts = r.processes
    .slice()
    .sort((a, b) => b.pssKiB - a.pssKiB)
    .map((p) => `${p.name}${p.detached ? '*' : ''} ${(p.pssKiB / 1024).toFixed(1)}`);
  const ms = (v) => (typeof v === 'number' ? v.toFixed(0) : '?');
  const others = r.others > 0 ? ` (${r.others} other processes of the same programs running)` : '';
  return (
    `run ${index} ${pad(side, 8)} page ${ms(r.pageMs)} ms (DOMContentLoaded ${ms(r.domContentLoadedMs)}, ` +
    `visible ${ms(r.visibleMs)}, ready ${ms(r.readyMs)}, frames ${(r.framesMs || []).map(ms).join('/')}), ` +
    `spawn ${ms(r.spawnMs)} ms, PSS ${(r.pssKiB / 1024).toFixed(1)} MiB ` +
    `[${parts.join(', ')}]${others}`
  );
}
