// A long history in the pane: the newest entries drawn first, older pages drawn above as the
// operator scrolls up (what is in view staying put), entries that arrive joining the drawn
// part, the end followed only while the pane is at its end, the row keys, and the history
// kept outside the page's reactivity.

import Alpine from 'alpinejs';
import { describe, expect, it } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import { mergeMessages, replaceContents } from '../../../web/realtime/merge.js';
import {
  PANE_DRAWN,
  PANE_PAGE,
  drawnEntries,
  historyList,
  messagePanePart,
  paneStart,
} from '../../../web/chat/pane.js';

const ROW_PX = 50;
const PANE_PX = 400;

const entry = (i) => ({ id: i, role: i % 2 ? 'visitor' : 'operator', content: `message ${i}` });
const history = (n) => Array.from({ length: n }, (_, i) => entry(i + 1));

// The pane with its rows laid out ROW_PX high each (gaps included), the spacers above and
// below them as high as the part asks: scrollHeight and the rows' places follow what it draws.
function setUp(n, chatId = 7) {
  const frames = [];
  const el = { scrollTop: 0, clientHeight: PANE_PX };
  const doc = { querySelector: (sel) => (sel === '[data-pane="messages"]' ? el : null) };
  let app = null;
  const spacer = (room) => {
    const style = app.paneSpacerStyle(room);
    return style === 'display: none' ? 0 : Number(/height: (\d+)px/.exec(style)[1]);
  };
  const measure = () =>
    app.paneEntries.map((m, i) => ({ key: String(app.paneKey(m)), top: spacer(app.paneSpaceTop) + i * ROW_PX, height: ROW_PX }));
  app = compose(
    { selectedId: chatId },
    messagePanePart({ document: () => doc, afterRender: (fn) => fn(), nextFrame: (fn) => frames.push(fn), measure }),
  );
  app.messages = history(n);
  const tops = () => spacer(app.paneSpaceTop);
  Object.defineProperty(el, 'scrollHeight', {
    get: () => Math.max(PANE_PX, tops() + app.paneEntries.length * ROW_PX + spacer(app.paneSpaceBottom)),
  });
  const runFrames = () => {
    for (let i = 0; i < 1000 && frames.length; i++) frames.shift()();
    expect(frames).toHaveLength(0);
  };
  const ids = () => app.paneEntries.map((m) => m.id);
  // The entry at the top of the view: drawn there, or (inside a spacer) none.
  const topId = () => ids()[Math.floor((el.scrollTop - tops()) / ROW_PX)];
  return { app, el, frames, runFrames, ids, topId, tops };
}

describe('paneStart', () => {
  it.each([
    ['no window: the newest page', 100, null, 7, 100 - PANE_PAGE],
    ['a window of another chat: the newest page', 100, { chat: 8, from: 3 }, 7, 100 - PANE_PAGE],
    ['its own window', 100, { chat: 7, from: 3 }, 7, 3],
    ['its own window, the id as text', 100, { chat: '7', from: 3 }, 7, 3],
    ['a short chat: everything', 5, null, 7, 0],
    ['entries taken out: never fewer than the newest page', 30, { chat: 7, from: 25 }, 7, 30 - PANE_PAGE],
    ['an emptied pane', 0, { chat: 7, from: 40 }, 7, 0],
    ['no open chat', 100, { chat: 7, from: 3 }, null, 100 - PANE_PAGE],
    ['a window without a start', 100, { chat: 7, from: null }, 7, 100 - PANE_PAGE],
  ])('%s', (_, length, window, chatId, start) => {
    expect(paneStart(length, window, chatId)).toBe(start);
  });
});

describe('drawnEntries', () => {
  it("leaves out the widget's signalling entries and anything that is not an entry", () => {
    const list = [entry(1), { content: '__REQUEST_OPERATOR__' }, null, 'text', entry(2), entry(3)];
    expect(drawnEntries(list, 0).map((m) => m.id)).toEqual([1, 2, 3]);
    expect(drawnEntries(list, 5).map((m) => m.id)).toEqual([3]);
    expect(drawnEntries(undefined, 0)).toEqual([]);
  });
});

describe('a long history in the pane', () => {
  it('opens on the newest page, at the end', () => {
    const { app, el, ids } = setUp(500);
    app._openPaneWindow();
    app.scrollToBottom(true);
    expect(ids()).toEqual(history(500).slice(-PANE_PAGE).map((m) => m.id));
    expect(el.scrollTop).toBe(el.scrollHeight);
  });

  it('scrolled to the top again and again: every entry once, in order, the view staying put, the rows bounded', () => {
    const { app, el, ids, topId, runFrames } = setUp(230);
    app._openPaneWindow();
    app.scrollToBottom(true);
    runFrames();
    const seen = [];
    const reached = new Set();
    for (let step = 0; step < 50 && app.paneHasOlder; step++) {
      el.scrollTop = Math.max(0, el.scrollTop - PANE_PX);
      const before = topId();
      seen.push(before);
      app.onPaneScroll(el);
      runFrames();
      // The entry that was at the top of the view is still there after the page above came.
      expect(topId()).toBe(before);
      // What is drawn is one run of entries without gaps, and at most a few pages.
      const drawn = ids();
      expect(drawn).toEqual(Array.from({ length: drawn.length }, (_, i) => drawn[0] + i));
      expect(drawn.length).toBeLessThanOrEqual(PANE_DRAWN);
      drawn.forEach((id) => reached.add(id));
    }
    expect(app.paneHasOlder).toBe(false);
    expect([...reached].sort((a, b) => a - b)).toEqual(history(230).map((m) => m.id));
    // Each step was further up than the one before.
    expect(seen).toEqual([...seen].sort((a, b) => b - a));
  });

  it('back and forth through the history: the spacers stand for exactly the rows taken out', () => {
    const { app, el, ids, topId, tops, runFrames } = setUp(300);
    app._openPaneWindow();
    app.scrollToBottom(true);
    runFrames();
    const check = () => {
      const drawn = ids();
      expect(drawn).toEqual(Array.from({ length: drawn.length }, (_, i) => drawn[0] + i));
      expect(new Set(drawn).size).toBe(drawn.length);
      expect(drawn.length).toBeLessThanOrEqual(PANE_DRAWN);
      // Above the drawn rows: the rows drawn before and taken out; below: all newer ones.
      const window = app._paneWindow;
      expect(tops()).toBe((drawn[0] - 1 - window.top) * ROW_PX);
      expect(el.scrollHeight).toBe((300 - window.top) * ROW_PX);
    };
    const scrollBy = (px) => {
      el.scrollTop = Math.min(Math.max(0, el.scrollTop + px), el.scrollHeight - el.clientHeight);
      const before = topId();
      app.onPaneScroll(el);
      runFrames();
      if (before !== undefined) expect(topId()).toBe(before);
      check();
    };
    for (let i = 0; i < 25; i++) scrollBy(-PANE_PX);
    const far = ids()[0];
    for (let i = 0; i < 12; i++) scrollBy(PANE_PX);
    for (let i = 0; i < 12; i++) scrollBy(-PANE_PX);
    expect(ids()[0]).toBeLessThanOrEqual(far + PANE_PAGE);
    // Down to the end again: the newest page, at the end.
    for (let i = 0; i < 60 && app._paneWindow.to !== null; i++) scrollBy(PANE_PX);
    expect(ids().at(-1)).toBe(300);
  });

  it('a view dragged into a spacer draws the entries that stand there', () => {
    const { app, el, ids, topId, runFrames } = setUp(400);
    app._openPaneWindow();
    app.scrollToBottom(true);
    for (let i = 0; i < 40 && app.paneHasOlder; i++) {
      el.scrollTop = 0;
      app.onPaneScroll(el);
      runFrames();
    }
    expect(app.paneHasOlder).toBe(false);
    // The scroll bar dragged to the middle: entry 200 stands there, below the drawn rows.
    el.scrollTop = 199 * ROW_PX;
    app.onPaneScroll(el);
    runFrames();
    expect(topId()).toBe(200);
    expect(ids().length).toBeLessThanOrEqual(PANE_DRAWN + PANE_PAGE);
    // And back up, into the top spacer.
    el.scrollTop = 49 * ROW_PX;
    app.onPaneScroll(el);
    runFrames();
    expect(topId()).toBe(50);
  });

  it('a pane much taller than its rows draws no page and takes it out by turns', () => {
    const { app, el, ids, runFrames } = setUp(500);
    el.clientHeight = 4000;
    app._openPaneWindow();
    app.scrollToBottom(true);
    runFrames();
    el.scrollTop = 2000;
    app.onPaneScroll(el);
    runFrames();
    const drawn = ids();
    expect(drawn).toEqual(Array.from({ length: drawn.length }, (_, i) => drawn[0] + i));
  });

  it('a pushed entry while scrolled up: drawn at the end, nothing drawn is lost, the view stays', () => {
    const { app, el, ids } = setUp(300);
    app._openPaneWindow();
    app.scrollToBottom(true);
    el.scrollTop = 0;
    app.onPaneScroll(el); // a page above
    el.scrollTop = 500;
    app.onPaneScroll(el); // scrolled up: neither near the top nor at the end
    const drawn = ids();
    app.messages.push({ role: 'visitor', content: 'new while reading' });
    app.scrollToBottom(); // what the pushed message asks for
    expect(el.scrollTop).toBe(500);
    expect(ids().slice(0, drawn.length)).toEqual(drawn);
    expect(app.paneEntries.at(-1).content).toBe('new while reading');
    // The operator's own send brings the end into view.
    app.scrollToBottom(true);
    expect(el.scrollTop).toBe(el.scrollHeight);
  });

  it('a pushed entry while scrolled far back: the bottom spacer grows, the view stays; a send returns to the end', () => {
    const { app, el, ids, topId, runFrames } = setUp(300);
    app._openPaneWindow();
    app.scrollToBottom(true);
    for (let i = 0; i < 8; i++) {
      el.scrollTop = Math.max(0, el.scrollTop - PANE_PX);
      app.onPaneScroll(el);
      runFrames();
    }
    expect(app._paneWindow.to).not.toBeNull();
    const drawn = ids();
    const below = app.paneSpaceBottom;
    const before = topId();
    const scrollTop = el.scrollTop;
    app.messages.push({ id: 301, role: 'visitor', content: 'new while reading' });
    app.scrollToBottom();
    expect(ids()).toEqual(drawn);
    expect(app.paneSpaceBottom).toBe(below + ROW_PX);
    expect(el.scrollTop).toBe(scrollTop);
    expect(topId()).toBe(before);
    app.scrollToBottom(true);
    expect(ids()).toEqual(history(301).slice(-PANE_PAGE).map((m) => m.id));
    expect(el.scrollTop).toBe(el.scrollHeight);
  });

  it('at the end, a pushed entry is followed', () => {
    const { app, el } = setUp(50);
    app._openPaneWindow();
    app.scrollToBottom(true);
    app.onPaneScroll(el);
    app.messages.push({ role: 'visitor', content: 'next' });
    app.scrollToBottom();
    expect(el.scrollTop).toBe(el.scrollHeight);
  });

  it('a load merged into the drawn part keeps it and adds what the service has at the end', () => {
    const { app, ids } = setUp(100);
    app._openPaneWindow();
    const local = { role: 'operator', content: 'sent while loading' };
    app.messages.push(local);
    const loaded = [...history(100), { id: 101, role: 'operator', content: 'sent while loading' }, entry(102)];
    replaceContents(app.messages, mergeMessages(app.messages, loaded).list);
    expect(ids()).toEqual([...history(100).slice(-PANE_PAGE).map((m) => m.id), 101, 102]);
    expect(app.paneEntries.filter((m) => m === local)).toHaveLength(1);
  });

  it('back at the end after reading far up, only the newest page is drawn again', () => {
    const { app, el, runFrames, ids, tops } = setUp(400);
    app._openPaneWindow();
    for (let i = 0; i < 10; i++) {
      el.scrollTop = 0;
      app.onPaneScroll(el);
      runFrames();
    }
    // Far up: the newest rows were taken out below the view.
    expect(app.paneSpaceBottom).toBeGreaterThan(0);
    for (let i = 0; i < 40 && !(app._paneWindow.to === null && ids().length === PANE_PAGE); i++) {
      el.scrollTop = el.scrollHeight - el.clientHeight;
      app.onPaneScroll(el);
      runFrames();
    }
    expect(ids()).toEqual(history(400).slice(-PANE_PAGE).map((m) => m.id));
    expect(tops()).toBe(0);
    expect(el.scrollTop).toBe(el.scrollHeight);
  });

  it('a tall pane that the newest page does not fill keeps the pages above it at the end', () => {
    const { app, el, ids, runFrames } = setUp(400);
    el.clientHeight = 1500;
    app._openPaneWindow();
    app.scrollToBottom(true);
    runFrames();
    const drawn = ids();
    expect(drawn.length).toBeGreaterThan(PANE_PAGE);
    // Scroll events follow each move of the view, as in the page.
    const sizes = [];
    for (let i = 0; i < 10; i++) {
      el.scrollTop = el.scrollHeight - el.clientHeight;
      app.onPaneScroll(el);
      runFrames();
      sizes.push(ids().length);
    }
    expect(new Set(sizes.slice(-3)).size).toBe(1);
    // Not cut back to the newest page (which would draw the page above again, and so on).
    const now = ids();
    expect(now.length).toBeGreaterThanOrEqual(drawn.length);
    expect(now.length).toBeLessThanOrEqual((4 * el.clientHeight) / ROW_PX);
    expect(now).toEqual(history(400).slice(-now.length).map((m) => m.id));
  });

  it('another chat opens on its own newest page', () => {
    const { app, el, ids } = setUp(300);
    app._openPaneWindow();
    el.scrollTop = 0;
    app.onPaneScroll(el);
    app.selectedId = 8;
    app.messages = history(60);
    expect(ids()).toEqual(history(60).slice(-PANE_PAGE).map((m) => m.id));
  });

  it('a hidden pane (another screen shown) draws nothing more', () => {
    const { app, el, ids } = setUp(300);
    app._openPaneWindow();
    el.clientHeight = 0;
    el.scrollTop = 0;
    app.onPaneScroll(el);
    expect(ids()).toHaveLength(PANE_PAGE);
  });
});

describe('row keys', () => {
  it('one key per entry for its whole life, named by the service or not', () => {
    const app = compose({}, messagePanePart());
    const local = { role: 'operator', content: 'hi' };
    const twin = { role: 'operator', content: 'hi' };
    const key = app.paneKey(local);
    expect(app.paneKey(twin)).not.toBe(key);
    local.id = 55; // a load names it
    expect(app.paneKey(local)).toBe(key);
  });

  it('reads an entry through its reactive wrapper as the entry itself', () => {
    const target = { id: 1 };
    const wrapper = { id: 1 };
    const app = compose({}, messagePanePart({ raw: (v) => (v === wrapper ? target : v) }));
    expect(app.paneKey(wrapper)).toBe(app.paneKey(target));
  });
});

describe('the history outside the page reactivity', () => {
  it.each([
    ['push', (l) => l.push({ id: 9 }, { id: 10 }), [1, 2, 3, 9, 10], [9, 10]],
    ['unshift', (l) => l.unshift({ id: 0 }), [0, 1, 2, 3], [0]],
    ['splice', (l) => l.splice(1, 1, { id: 7 }, { id: 8 }), [1, 7, 8, 3], [7, 8]],
    ['fill', (l) => l.fill({ id: 5 }, 2), [1, 2, 5], [5]],
    ['pop', (l) => l.pop(), [1, 2], []],
    ['shift', (l) => l.shift(), [2, 3], []],
    ['sort', (l) => l.sort((a, b) => b.id - a.id), [3, 2, 1], []],
    ['reverse', (l) => l.reverse(), [3, 2, 1], []],
  ])('%s changes the list once, counted, and what it adds is taken in its wrapped form', (_, change, ids, added) => {
    const wrapped = new Set();
    let changes = 0;
    const list = historyList([{ id: 1 }, { id: 2 }, { id: 3 }], {
      wrap: (entry) => {
        wrapped.add(entry.id);
        return entry;
      },
      changed: () => {
        changes += 1;
      },
    });
    wrapped.clear();
    change(list);
    expect(list.map((m) => m.id)).toEqual(ids);
    expect(changes).toBe(1);
    expect([...wrapped]).toEqual(added);
  });

  // The pane joined with the page's own reactivity, and an effect that draws its rows as the
  // template does (each row reading its entry's fields).
  function reactivePane() {
    const app = Alpine.reactive(
      compose({ selectedId: 7 }, messagePanePart({ raw: Alpine.raw, reactive: Alpine.reactive, afterRender: (fn) => fn() })),
    );
    const drawn = { runs: 0, rows: [] };
    Alpine.effect(() => {
      drawn.runs += 1;
      drawn.rows = app.paneEntries.map((m) => `${m.id}:${m.content}${m._failed ? ' !' : ''}`);
    });
    return { app, drawn };
  }
  const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
  const rowsOf = (list) => list.map((m) => `${m.id}:${m.content}`);

  it('is a plain list the page does not wrap, its entries the reactive forms of the records', () => {
    const { app } = reactivePane();
    replaceContents(app.messages, history(30));
    expect(Alpine.raw(app.messages)).toBe(app.messages);
    expect(Alpine.raw(app.messages[0])).not.toBe(app.messages[0]);
    expect(Alpine.raw(app.messages[0])).toEqual(entry(1));
  });

  it('a load of 2,000 entries draws the newest page once; a field changed in place draws again, one of an entry not drawn does not', async () => {
    const { app, drawn } = reactivePane();
    await tick();
    const before = drawn.runs;
    replaceContents(app.messages, history(2000));
    app._openPaneWindow();
    await tick();
    expect(drawn.runs).toBe(before + 1);
    expect(drawn.rows).toEqual(rowsOf(history(2000).slice(-PANE_PAGE)));

    // The composer marks its failed send on the entry as the list holds it.
    app.messages[0].content = 'older, not drawn';
    app.messages[app.messages.length - 1]._failed = true;
    await tick();
    expect(drawn.runs).toBe(before + 2);
    expect(drawn.rows.at(-1)).toBe('2000:message 2000 !');
  });

  it('what arrives, a load merged by id and a new history are drawn', async () => {
    const { app, drawn } = reactivePane();
    replaceContents(app.messages, history(3));
    app.messages.push({ role: 'operator', content: 'sent' });
    await tick();
    expect(drawn.rows).toEqual([...rowsOf(history(3)), 'undefined:sent']);

    // A load names the sent entry and changes another one's text.
    const loaded = [...history(3), { id: 4, role: 'operator', content: 'sent' }];
    loaded[1] = { ...loaded[1], content: 'edited' };
    replaceContents(app.messages, mergeMessages(app.messages, loaded).list);
    await tick();
    expect(drawn.rows).toEqual(['1:message 1', '2:edited', '3:message 3', '4:sent']);

    app.messages = [entry(40)];
    await tick();
    expect(drawn.rows).toEqual(['40:message 40']);
    expect(Alpine.raw(app.messages)).toBe(app.messages);
  });
});
