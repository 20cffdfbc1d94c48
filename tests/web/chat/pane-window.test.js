// A long history in the pane: the newest entries drawn first, older pages drawn above as the
// operator scrolls up (what is in view staying put), entries that arrive joining the drawn
// part, the end followed only while the pane is at its end, and the row keys.

import { describe, expect, it } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import { mergeMessages, replaceContents } from '../../../web/realtime/merge.js';
import {
  PANE_KEPT,
  PANE_PAGE,
  drawnEntries,
  messagePanePart,
  paneStart,
} from '../../../web/chat/pane.js';

const ROW_PX = 50;
const PANE_PX = 400;

const entry = (i) => ({ id: i, role: i % 2 ? 'visitor' : 'operator', content: `message ${i}` });
const history = (n) => Array.from({ length: n }, (_, i) => entry(i + 1));

// The pane with its rows laid out ROW_PX high each: scrollHeight follows what the part draws.
function setUp(n, chatId = 7) {
  const frames = [];
  const el = { scrollTop: 0, clientHeight: PANE_PX };
  const doc = { querySelector: (sel) => (sel === '[data-pane="messages"]' ? el : null) };
  const app = compose(
    { selectedId: chatId },
    messagePanePart({ document: () => doc, afterRender: (fn) => fn(), nextFrame: (fn) => frames.push(fn) }),
  );
  app.messages = history(n);
  Object.defineProperty(el, 'scrollHeight', { get: () => Math.max(PANE_PX, app.paneEntries.length * ROW_PX) });
  const runFrames = () => {
    while (frames.length) frames.shift()();
  };
  const ids = () => app.paneEntries.map((m) => m.id);
  // The entry at the top of the view.
  const topId = () => ids()[Math.floor(el.scrollTop / ROW_PX)];
  return { app, el, frames, runFrames, ids, topId };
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

  it('scrolled to the top again and again: every entry once, in order, the view staying put', () => {
    const { app, el, ids, topId, runFrames } = setUp(230);
    app._openPaneWindow();
    app.scrollToBottom(true);
    runFrames();
    const seen = [];
    for (let step = 0; step < 50 && app.paneHasOlder; step++) {
      el.scrollTop = 0;
      const before = topId();
      seen.push(before);
      app.onPaneScroll(el);
      runFrames();
      // The entry that was at the top of the view is still there after the page above came.
      expect(topId()).toBe(before);
    }
    expect(app.paneHasOlder).toBe(false);
    expect(ids()).toEqual(history(230).map((m) => m.id));
    expect(new Set(ids()).size).toBe(230);
    // Each step drew the page just above the one before, oldest last.
    expect(seen).toEqual([...seen].sort((a, b) => b - a));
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
    const { app, el, runFrames, ids } = setUp(400);
    app._openPaneWindow();
    for (let i = 0; i < 10; i++) {
      el.scrollTop = 0;
      app.onPaneScroll(el);
      runFrames();
    }
    expect(ids().length).toBeGreaterThan(PANE_KEPT);
    el.scrollTop = el.scrollHeight - el.clientHeight;
    app.onPaneScroll(el);
    expect(ids()).toEqual(history(400).slice(-PANE_PAGE).map((m) => m.id));
    expect(el.scrollTop).toBe(el.scrollHeight);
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
