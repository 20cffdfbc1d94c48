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
  { key: 'cpuMs', label: 'CPU time to the first screen', unit: 'ms', scale: 1, digits: 0 },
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

// The sides every other is compared with, in this order: Chromium, the engine's floor
// with the same pages ("floor") and with a blank page ("blank").
export const PEERS = ['chromium', 'floor', 'blank'];

// The goals as the highest ratio of the medians, per peer; memory only signed in and idle
// (PSS moves with what else runs, so it has none).
export const GOALS = {
  chromium: { pageMs: 0.65, spawnMs: 0.7, signInMs: 1.1 },
  floor: {},
};
export const SIGNED_IN_GOALS = {
  chromium: { anonShmemKiB: 0.7 },
  floor: { anonShmemKiB: 1.05 },
};

function goalsFor(peer, signedIn) {
  return { ...(GOALS[peer] || {}), ...(signedIn ? SIGNED_IN_GOALS[peer] || {} : {}) };
}

function columns(rows) {
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)) + 3);
  return rows.map((r) => r.map((v, i) => pad(v, widths[i])).join('').trimEnd());
}

// The pairs compared: each side other than the peers against each peer present, then the
// floor against Chromium and the blank engine, the blank engine against Chromium.
const PEER_PAIRS = [['floor', 'chromium'], ['blank', 'chromium'], ['floor', 'blank']];

export function comparisons(sides) {
  const peers = PEERS.filter((p) => sides.includes(p));
  const pairs = [];
  for (const s of sides.filter((x) => !PEERS.includes(x))) for (const p of peers) pairs.push([s, p]);
  return [...pairs, ...PEER_PAIRS.filter(([a, b]) => sides.includes(a) && sides.includes(b))];
}

/**
 * Lines of the tables; `runs` = {console: [result…], chromium: […], floor: […], blank: […],
 * <variant>: […]}: the medians and ranges, one column per side (the console's sides first,
 * then the peers), then the ratios of the medians of each compared pair with the goal of
 * the figure, where it has one, and whether it is met. `signedIn`: the memory was read
 * signed in and idle, where the memory goals apply.
 */
export function table(runs, signedIn = false) {
  const sides = [...Object.keys(runs).filter((s) => !PEERS.includes(s)), ...PEERS.filter((p) => p in runs)];
  // Figures of one case only (the sign-in time) are left out where no start of a side that
  // signs in has them.
  const has = (f) => f.key === 'count' || sides.some((s) => runs[s].some((r) => typeof r[f.key] === 'number'));
  const figures = FIGURES.filter(has);
  const pick = (f) => (r) => (f.key === 'count' ? r.processes.length : r[f.key]);
  const stats = (s, f) => {
    const values = runs[s].map(pick(f)).filter((v) => typeof v === 'number');
    return values.length ? summary(values) : null;
  };
  const medians = [['', ...sides], ['', ...sides.map(() => 'median (min–max)')]];
  for (const f of figures) medians.push([f.label, ...sides.map((s) => (stats(s, f) ? cell(stats(s, f), f) : '–'))]);

  const pairs = comparisons(sides);
  const ratios = [['ratio of the medians', ...pairs.map(([a, b]) => `${a}/${b}`)]];
  for (const f of figures.filter((x) => x.key !== 'count')) {
    ratios.push([
      f.label,
      ...pairs.map(([a, b]) => {
        const x = stats(a, f);
        const y = stats(b, f);
        if (!x || !y || !(y.median > 0)) return '–';
        const r = x.median / y.median;
        const goal = PEERS.includes(a) ? undefined : goalsFor(b, signedIn)[f.key];
        return goal === undefined ? r.toFixed(2) : `${r.toFixed(2)} (≤ ${goal}: ${r <= goal ? 'met' : 'NOT met'})`;
      }),
    ]);
  }
  const lines = [...columns(medians), '', ...columns(ratios)];
  // What each layer adds to the memory: the pages over the blank engine, the console's host
  // over the same pages in the bare host.
  const layers = [['floor', 'blank', "the built pages over the blank engine"]];
  for (const s of sides.filter((x) => !PEERS.includes(x))) layers.push([s, 'floor', `${s}'s host over the bare host with the same pages`]);
  for (const [a, b, what] of layers.filter(([a, b]) => a in runs && b in runs)) {
    const f = figures.find((x) => x.key === 'anonShmemKiB');
    if (!f || !stats(a, f) || !stats(b, f)) continue;
    lines.push(`${what}: ${((stats(a, f).median - stats(b, f).median) / 1024).toFixed(1)} MiB anon + shmem PSS`);
  }
  return lines;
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
  // The blank engine signs in to nothing: it has no readings over the watch.
  const others = Object.keys(runs).filter((s) => s !== 'chromium' && runs[s].every((r) => Array.isArray(r.samples)));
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
  for (const s of others.filter((x) => !PEERS.includes(x))) {
    for (const [key, name] of [['pssKiB', 'PSS'], ['anonShmemKiB', 'anon + shmem PSS']]) {
      const r = line(s, key).mean / line('chromium', key).mean;
      const goal = SIGNED_IN_GOALS.chromium[key];
      lines.push(`${s}/chromium over the watch (means), ${name}: ${r.toFixed(2)}${goal === undefined ? '' : ` (≤ ${goal}: ${r <= goal ? 'met' : 'NOT met'})`}`);
    }
  }
  return lines;
}
