// The queue between the socket and the event reactions: a lone event at once, a burst once
// per frame within the frame's time budget, in order. Frames and the clock are the test's.

import { describe, expect, it } from 'vitest';
import { EVENT_BUDGET_MS, eventQueue } from '../../../web/realtime/queue.js';

// `cost`: the clock time one handled event takes.
function makeQueue({ cost = 0 } = {}) {
  let clock = 0;
  const handled = [];
  const frames = [];
  const queue = eventQueue({
    handle: (item) => {
      handled.push(item);
      clock += cost;
    },
    schedule: (fn) => frames.push(fn),
    now: () => clock,
  });
  const frame = () => {
    const due = frames.splice(0);
    due.forEach((fn) => fn());
    return due.length;
  };
  return { queue, handled, frames, frame };
}

describe('eventQueue', () => {
  it('handles a lone event at once, and the events after it together at the next frame', () => {
    const { queue, handled, frame } = makeQueue();
    queue.push(1);
    expect(handled).toEqual([1]);
    queue.push(2);
    queue.push(3);
    expect(handled).toEqual([1]);
    expect(queue.pending).toBe(2);
    frame();
    expect(handled).toEqual([1, 2, 3]);
  });

  it('ends the gathering after a frame without events and asks for no more frames', () => {
    const { queue, handled, frames, frame } = makeQueue();
    queue.push(1);
    expect(frame()).toBe(1); // nothing waited: the gathering ends here
    expect(frames).toHaveLength(0);
    queue.push(2);
    expect(handled).toEqual([1, 2]);
  });

  it.each([
    ['cheap events all fit one frame', 0.1, 40, [1, 39]],
    ['costly events spread over frames, in order', 3, 10, [1, 3, 3, 3]],
    ['one event longer than the budget still goes, one per frame', EVENT_BUDGET_MS * 2, 3, [1, 1, 1]],
  ])('%s', (_name, cost, count, perFrame) => {
    const { queue, handled, frame } = makeQueue({ cost });
    for (let i = 0; i < count; i += 1) queue.push(i);
    const seen = [handled.length];
    while (handled.length < count) {
      const before = handled.length;
      frame();
      seen.push(handled.length - before);
    }
    expect(seen).toEqual(perFrame);
    expect(handled).toEqual(Array.from({ length: count }, (_, i) => i));
  });

  it('drops what waits on clear(), and goes on with what comes next', () => {
    const { queue, handled, frame } = makeQueue();
    queue.push('a');
    queue.push('b');
    queue.clear();
    queue.push('c');
    frame();
    expect(handled).toEqual(['a', 'c']);
  });
});
