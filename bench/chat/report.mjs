// The chat benchmark's table: per size, one row per figure with each side's median and
// range, then the goal and, per side, whether its median meets it, and each other side's
// ratio to Chromium of the medians (with the goal of that ratio where the figure has one),
// and each console side's ratio to the engine's floor on the same pages.

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// The goals: no task over 100 ms, the open chat painted within 150 ms, scrolling at frame
// rate (at most 5% of frames missing a display refresh, none over 50 ms).
export const GOALS = { taskMs: 100, panePaintMs: 150, missedPct: 5, over50Pct: 0 };
// Against Chromium: the messages in and the open chat painted no later, scrolling with no
// larger share of late frames.
export const RATIO_GOAL = 1.0;

const FIGURES = [
  { label: 'list: first paint after a load', unit: 'ms', get: (r) => r.list.paintMs },
  { label: 'list: longest task', unit: 'ms', get: (r) => r.list.longestMs, goal: (g) => g.taskMs },
  { label: 'list scroll: frames missed', unit: '%', get: (r) => r.listScroll.over16Pct, goal: (g) => g.missedPct , ratio: true },
  { label: 'list scroll: frames over 50 ms', unit: '%', get: (r) => r.listScroll.over50Pct, goal: (g) => g.over50Pct },
  { label: 'list scroll: longest task', unit: 'ms', get: (r) => r.listScroll.longestMs, goal: (g) => g.taskMs },
  { label: 'pane: reply of the messages in', unit: 'ms', get: (r) => r.pane.replyMs },
  { label: 'pane: messages in', unit: 'ms', get: (r) => r.pane.inMs , ratio: true },
  { label: 'pane: first paint of the open chat', unit: 'ms', get: (r) => r.pane.paintMs, goal: (g) => g.panePaintMs , ratio: true },
  { label: 'pane: longest task', unit: 'ms', get: (r) => r.pane.longestMs, goal: (g) => g.taskMs },
  { label: 'pane again: reply to messages in, best', unit: 'ms', get: (r) => r.reopen && r.reopen.handledMinMs, ratio: true },
  { label: 'pane again: reply to messages in, median', unit: 'ms', get: (r) => r.reopen && r.reopen.handledMedianMs },
  { label: 'pane again: reply to painted, best', unit: 'ms', get: (r) => r.reopen && r.reopen.paintedMinMs, ratio: true },
  { label: 'pane scroll: frames missed', unit: '%', get: (r) => r.paneScroll.over16Pct, goal: (g) => g.missedPct , ratio: true },
  { label: 'pane scroll: frames over 50 ms', unit: '%', get: (r) => r.paneScroll.over50Pct, goal: (g) => g.over50Pct },
  { label: 'pane scroll: longest task', unit: 'ms', get: (r) => r.paneScroll.longestMs, goal: (g) => g.taskMs },
  { label: 'pane: rows drawn at open', unit: '', get: (r) => r.pane.rows },
  { label: 'pane: elements per row', unit: '', get: (r) => r.pane.nodesPerRow },
  { label: 'pane: rows drawn at the top', unit: '', get: (r) => r.paneScroll.rowsAtTop },
  { label: 'pane: messages reached / messages', unit: '', get: (r) => r.paneScroll.reached, text: (r) => `${r.paneScroll.reached}/${r.pane.messages}` },
];

const fmt = (v) => (Number.isInteger(v) ? String(v) : v.toFixed(1));

function cell(runs, figure) {
  const values = runs.map(figure.get).filter((v) => typeof v === 'number');
  if (values.length === 0) return '—';
  if (figure.text) return figure.text(runs[Math.floor(runs.length / 2)]);
  const unit = figure.unit ? ` ${figure.unit}` : '';
  const low = Math.min(...values);
  const high = Math.max(...values);
  const range = low === high ? '' : ` (${fmt(low)}–${fmt(high)})`;
  return `${fmt(median(values))}${unit}${range}`;
}

export function printReport(results, goals) {
  for (const [size, bySide] of Object.entries(results)) {
    const sides = Object.keys(bySide);
    console.log('');
    console.log(`${size} chats in the list, ${size} messages in the open chat (median and range of ${bySide[sides[0]].length} run(s))`);
    const others = sides.includes('chromium') ? sides.filter((s) => s !== 'chromium') : [];
    const aboveFloor = sides.includes('floor') ? sides.filter((s) => s !== 'chromium' && s !== 'floor') : [];
    const widths = [38, ...sides.map(() => 24), 10, 36, ...others.map(() => 26), ...aboveFloor.map(() => 14)];
    const line = (cells) => cells.map((c, i) => String(c).padEnd(widths[i] ?? 10)).join(' ').trimEnd();
    console.log(line(['', ...sides, 'goal', 'met', ...others.map((s) => `${s}/chromium`), ...aboveFloor.map((s) => `${s}/floor`)]));
    const mid = (s, figure) => median(bySide[s].map(figure.get).filter((v) => typeof v === 'number'));
    const ratio = (s, figure, base = 'chromium') => {
      const r = mid(s, figure) / mid(base, figure);
      if (base !== 'chromium') return Number.isFinite(r) ? r.toFixed(2) : '—';
      if (!Number.isFinite(r)) return '—';
      return figure.ratio ? `${r.toFixed(2)} (≤ ${RATIO_GOAL.toFixed(1)}: ${r <= RATIO_GOAL ? 'met' : 'NOT met'})` : r.toFixed(2);
    };
    for (const figure of FIGURES) {
      const goal = figure.goal ? figure.goal(goals) : null;
      const met = goal === null ? '' : sides.map((s) => `${s}: ${mid(s, figure) <= goal ? 'yes' : 'no'}`).join(', ');
      const goalText = goal === null ? '' : `≤ ${goal}${figure.unit ? ` ${figure.unit}` : ''}`;
      const ratios = figure.text ? others.map(() => '') : others.map((s) => ratio(s, figure));
      const floors = figure.text ? aboveFloor.map(() => '') : aboveFloor.map((s) => ratio(s, figure, 'floor'));
      console.log(line([figure.label, ...sides.map((s) => cell(bySide[s], figure)), goalText, met, ...ratios, ...floors]));
    }
  }
  console.log('');
  console.log('first paint: from the start of the load (the list) or the selection (the pane) until two');
  console.log('             animation frames after the entries (the newest message, at the bottom) are in the page;');
  console.log('longest task: the largest delay of a chain of zero-delay timers while that step ran (every');
  console.log('              engine has them; rendering steps count too);');
  console.log('scroll: a step of 300 px each animation frame through the whole list or history; a frame is');
  console.log('        missed when its interval is over 1.5 refresh periods (25 ms at 60 Hz).');
  console.log('messages in: from the selection until the page stopped loading the messages;');
  console.log('pane again: the long chat opened 5 times more (another chat in between), from the arrival of');
  console.log('            the reply until the messages are in and until painted: the page\'s own part;');
  console.log('floor: the bare WebKitGTK host with the console\'s web-view settings, on the same pages and walk;');
  console.log('       what a console side takes above it is what our host adds to the engine.');
  console.log('Goals: no task over 100 ms, first paint of the open chat ≤ 150 ms, scrolling at frame rate;');
  console.log(`against Chromium (ratio of the medians): messages in, first paint and the share of late scroll frames ≤ ${RATIO_GOAL.toFixed(1)}×.`);
}
