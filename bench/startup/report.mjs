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
  { key: 'signInMs', label: 'sign-in, submit to dashboard', unit: 'ms', scale: 1, digits: 0 },
  { key: 'pssKiB', label: 'memory, PSS of all processes', unit: 'MiB', scale: 1 / 1024, digits: 1 },
  { key: 'anonShmemKiB', label: 'memory, anon + shmem PSS', unit: 'MiB', scale: 1 / 1024, digits: 1 },
  { key: 'privateKiB', label: 'memory, private (USS) of all', unit: 'MiB', scale: 1 / 1024, digits: 1 },
  { key: 'count', label: 'processes', unit: '', scale: 1, digits: 0 },
];

const pad = (text, width) => String(text).padEnd(width);

function cell(s, f) {
  const n = (v) => (v * f.scale).toFixed(f.digits);
  const unit = f.unit ? ` ${f.unit}` : '';
  return `${n(s.median)}${unit} (${n(s.min)}–${n(s.max)})`;
}

// The issue's goals as the highest console/Chromium ratio of the medians.
export const GOALS = { pageMs: 0.7, spawnMs: 0.7, pssKiB: 0.5, anonShmemKiB: 0.5 };

// Lines of the table; `runs` = {console: [result…], chromium: [result…], <variant>: […]}:
// one column per side, Chromium last, then each other side's ratio to Chromium and
// whether it meets the goal.
export function table(runs) {
  const others = Object.keys(runs).filter((s) => s !== 'chromium');
  const sides = [...others, 'chromium'];
  const rows = [
    ['', ...sides, ...others.map((s) => `${s}/chromium`)],
    ['', ...sides.map(() => 'median (min–max)'), ...others.map(() => 'of medians (goal)')],
  ];
  // Figures of one case only (the sign-in time) are left out where no start has them.
  for (const f of FIGURES.filter((x) => x.key === 'count' || sides.every((s) => runs[s].every((r) => typeof r[x.key] === 'number')))) {
    const pick = (r) => (f.key === 'count' ? r.processes.length : r[f.key]);
    const stats = Object.fromEntries(sides.map((s) => [s, summary(runs[s].map(pick))]));
    const b = stats.chromium.median;
    const ratio = (s) => {
      if (!(b > 0)) return '–';
      const r = stats[s].median / b;
      const goal = GOALS[f.key];
      return goal === undefined ? r.toFixed(2) : `${r.toFixed(2)} (≤ ${goal}: ${r <= goal ? 'met' : 'not met'})`;
    };
    rows.push([f.label, ...sides.map((s) => cell(stats[s], f)), ...others.map(ratio)]);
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
    `run ${index} ${pad(side, 10)} page ${ms(r.pageMs)} ms (DOMContentLoaded ${ms(r.domContentLoadedMs)}, ` +
    `visible ${ms(r.visibleMs)}, ready ${ms(r.readyMs)}, frames ${(r.framesMs || []).map(ms).join('/')}), ` +
    `spawn ${ms(r.spawnMs)} ms, ${r.signInMs === undefined ? '' : `sign-in ${ms(r.signInMs)} ms, `}PSS ${(r.pssKiB / 1024).toFixed(1)} MiB ` +
    `(anon + shmem ${(r.anonShmemKiB / 1024).toFixed(1)}) ` +
    `[${parts.join(', ')}]${others}`
  );
}

// Growth over the watch allowed for the memory to count as flat, as a share of its mean.
export const FLAT_GROWTH = 0.05;

// The least-squares line through the points [x, y]: {slope, mean}.
export function trend(points) {
  const n = points.length;
  const mx = points.reduce((a, [x]) => a + x, 0) / n;
  const my = points.reduce((a, [, y]) => a + y, 0) / n;
  const sxx = points.reduce((a, [x]) => a + (x - mx) ** 2, 0);
  const sxy = points.reduce((a, [x, y]) => a + (x - mx) * (y - my), 0);
  return { slope: sxx > 0 ? sxy / sxx : 0, mean: my };
}

// Lines of the watch table: per side and reading the median PSS and anon + shmem PSS
// over the starts, then per side the growth over the watch (the least-squares line
// through the readings, so one reading taken while a pop-up was open does not decide it)
// and whether it stays within FLAT_GROWTH of the mean, and each console side's ratio to
// Chromium of the mean readings against the memory goal.
export function watchTable(runs) {
  const others = Object.keys(runs).filter((s) => s !== 'chromium');
  const sides = [...others, 'chromium'];
  const times = runs.chromium[0].samples.map((x) => x.atMs);
  const mib = (kib) => (kib / 1024).toFixed(1);
  const at = (side, i, key) => median(runs[side].map((r) => r.samples[i][key]));
  const line = (side, key) => trend(times.map((t, i) => [t, at(side, i, key)]));
  const rows = [['after the dashboard', ...sides.map((s) => `${s} PSS / anon + shmem (MiB)`)]];
  times.forEach((t, i) => {
    rows.push([`${(t / 1000).toFixed(0)} s`, ...sides.map((s) => `${mib(at(s, i, 'pssKiB'))} / ${mib(at(s, i, 'anonShmemKiB'))}`)]);
  });
  const span = times.at(-1) - times[0];
  const growth = (s, key) => {
    const { slope, mean } = line(s, key);
    const change = slope * span;
    const share = mean > 0 ? change / mean : 0;
    return `${change >= 0 ? '+' : ''}${mib(change)} (${(share * 100).toFixed(1)}%, ${share <= FLAT_GROWTH ? 'flat' : 'grows'})`;
  };
  rows.push(['growth, PSS', ...sides.map((s) => growth(s, 'pssKiB'))]);
  rows.push(['growth, anon + shmem', ...sides.map((s) => growth(s, 'anonShmemKiB'))]);
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)) + 3);
  const lines = rows.map((r) => r.map((v, i) => pad(v, widths[i])).join('').trimEnd());
  lines.push(`growth: of the least-squares line through the readings over ${(span / 1000).toFixed(0)} s; flat: at most ${FLAT_GROWTH * 100}% of the mean`);
  for (const s of others) {
    for (const [key, name] of [['pssKiB', 'PSS'], ['anonShmemKiB', 'anon + shmem PSS']]) {
      const r = line(s, key).mean / line('chromium', key).mean;
      lines.push(`${s}/chromium over the watch (means), ${name}: ${r.toFixed(2)} (≤ ${GOALS[key]}: ${r <= GOALS[key] ? 'met' : 'not met'})`);
    }
  }
  return lines;
}
