// The events benchmark's summary: per side, number of chats and signals setting, the
// largest burst's figures next to the goals and the console/Chromium ratio, then per side
// the cost per event with the most chats against the fewest.

// The goals of a burst of 1,000 events across 200 chats.
export const GOALS = { longestTaskMs: 50, slowFrameMs: 50, slowFrameShare: 0.05, settleAfterLastMs: 1000 };

const pct = (share) => `${(share * 100).toFixed(1)}%`;
const ms = (v) => `${v.toFixed(0)} ms`;
const verdict = (ok) => (ok ? 'met' : 'NOT met');
const slowShare = (r) => r.slowFrames / Math.max(1, r.frames);
const ratio = (a, b) => (b > 0 ? `${(a / b).toFixed(2)}×` : '-');

function table(rows) {
  console.log('side      chats events signals  longest task  tasks>50 n/total  frames>50 ms  settle ms  after last  ms/event  in 16 ms  loads  engine long tasks');
  for (const r of rows) {
    const engine = r.entries ? `${r.entries.over50} / max ${r.entries.longestMs.toFixed(0)}` : 'n/a';
    console.log(
      `${r.side.padEnd(8)} ${String(r.chats).padStart(6)} ${String(r.size).padStart(6)} ${(r.signals ? 'on' : 'off').padStart(7)}` +
        `  ${ms(r.tasks.longestMs).padStart(12)}  ${`${r.tasks.over50} / ${r.tasks.over50TotalMs.toFixed(0)}`.padStart(16)}` +
        `  ${`${r.slowFrames}/${r.frames} ${pct(slowShare(r))}`.padStart(12)}  ${r.settleMs.toFixed(0).padStart(9)}  ${r.afterLastMs.toFixed(0).padStart(10)}` +
        `  ${r.perEventMs.toFixed(3).padStart(8)}  ${pct(r.within16).padStart(8)}  ${String(r.loads).padStart(5)}  ${engine}`,
    );
  }
}

// The goal lines of one chats/signals setting at its largest burst, each side beside the
// others and the console/Chromium ratio.
function goals(rows, chats, signals, sides) {
  const size = Math.max(...rows.filter((r) => r.chats === chats && r.signals === signals).map((r) => r.size));
  const of = Object.fromEntries(sides.map((s) => [s, rows.find((r) => r.side === s && r.chats === chats && r.signals === signals && r.size === size)]));
  const both = of.console && of.chromium;
  console.log(`\n${chats} chats, ${size} events, signals ${signals ? 'on' : 'off'}`);
  console.log(`  ${'figure'.padEnd(30)}${sides.map((s) => s.padStart(16)).join('')}  ${'goal'.padEnd(10)}${both ? '  console/Chromium' : ''}`);
  const line = (name, value, show, goal, ok) => {
    const cells = sides.map((s) => `${show(value(of[s]))} ${verdict(ok(value(of[s])))}`.padStart(16)).join('');
    console.log(`  ${name.padEnd(30)}${cells}  ${goal.padEnd(10)}${both ? `  ${ratio(value(of.console), value(of.chromium)).padStart(16)}` : ''}`);
  };
  line('longest main-thread task', (r) => r.tasks.longestMs, ms, `≤ ${GOALS.longestTaskMs} ms`, (v) => v <= GOALS.longestTaskMs);
  line(`frames over ${GOALS.slowFrameMs} ms`, slowShare, pct, `≤ ${pct(GOALS.slowFrameShare)}`, (v) => v <= GOALS.slowFrameShare);
  line('settled after the last event', (r) => r.afterLastMs, ms, `≤ ${GOALS.settleAfterLastMs} ms`, (v) => v <= GOALS.settleAfterLastMs);
  const cost = sides.map((s) => `${of[s].perEventMs.toFixed(3)} ms`.padStart(16)).join('');
  console.log(`  ${'cost per event'.padEnd(30)}${cost}  ${'see below'.padEnd(10)}${both ? `  ${ratio(of.console.perEventMs, of.chromium.perEventMs).padStart(16)}` : ''}`);
}

// Per side and signals setting: the cost per event with the most chats against the fewest,
// for each burst size (the goal: about 1×, independent of the number of chats).
function scaling(rows, sides, chatCounts, signalsList, sizes) {
  const fewest = chatCounts[0];
  const most = chatCounts[chatCounts.length - 1];
  if (fewest === most) return;
  console.log(`\ncost per event, ${most} chats against ${fewest} (goal ≈ 1×, independent of the number of chats)`);
  for (const side of sides) {
    for (const signals of signalsList) {
      const cells = sizes.map((size) => {
        const a = rows.find((r) => r.side === side && r.chats === fewest && r.signals === signals && r.size === size);
        const b = rows.find((r) => r.side === side && r.chats === most && r.signals === signals && r.size === size);
        return `${size} events ${a && b ? ratio(b.perEventMs, a.perEventMs) : '-'}`;
      });
      console.log(`  ${side.padEnd(8)} signals ${(signals ? 'on' : 'off').padEnd(3)}  ${cells.join('   ')}`);
    }
  }
}

export function printReport(rows, opts) {
  if (!rows.length) return;
  console.log('');
  table(rows);
  for (const chats of opts.chats) for (const signals of opts.signals) goals(rows, chats, signals, opts.sides);
  scaling(rows, opts.sides, opts.chats, opts.signals, opts.sizes);
}
