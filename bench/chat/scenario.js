// The chat benchmark's walk through the chat screen, run in the top page of the console
// (through its test-script hook) and of the browser (placed at the end of the served page).
// `window.__NEMLA_BENCH_CHAT__` = {service, email, password, chats, openId, lastText} is set
// before it. It signs in against the stand-in, then measures:
//   list:   the chat list loaded again from empty until it is painted;
//   list scroll: the list scrolled from top to bottom, a step each frame;
//   pane:   the long chat opened: its reply in, its messages in, and its newest message
//           painted at the bottom;
//   pane scroll: the pane scrolled from the bottom to its first message, a step each frame
//                (the rows drawn at the top, and how many of the messages were drawn on the way).
// For each: the time to paint, the longest main-thread task (the largest delay of a chain
// of zero-delay timers, which every engine has; Chromium's long-task entries beside it),
// and for the scrolls the frame intervals. Prints one line "NEMLA-BENCH {…}".
(() => {
  if (window.top !== window || !/^\/(index\.html)?$/.test(location.pathname)) return;
  const cfg = window.__NEMLA_BENCH_CHAT__;
  if (!cfg) return;

  const report = (data) => console.log('NEMLA-BENCH ' + JSON.stringify(data));
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const FRAME_MS = 1000 / 60;
  const STEP_PX = 300;
  const MAX_FRAMES = 3000;

  async function until(test, ms, what) {
    const end = performance.now() + ms;
    while (!test()) {
      if (performance.now() > end) throw new Error(`no ${what} within ${ms} ms`);
      await pause(10);
    }
  }

  // The longest stretch in which no timer ran: a long task (or a long rendering step).
  function taskMonitor() {
    let last = performance.now();
    let longest = 0;
    let running = true;
    const entries = [];
    let observer = null;
    try {
      observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => entries.push(e.duration)));
      observer.observe({ type: 'longtask', buffered: false });
    } catch {
      observer = null; // no long-task entries in this engine
    }
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (running) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    return {
      stop() {
        running = false;
        longest = Math.max(longest, performance.now() - last);
        if (observer) observer.disconnect();
        return {
          longestMs: round(longest),
          longTasks: observer ? entries.length : null,
          longestEntryMs: observer ? round(Math.max(0, ...entries)) : null,
        };
      },
    };
  }

  const round = (v) => Math.round(v * 10) / 10;

  function frameFigures(times) {
    const gaps = [];
    for (let i = 1; i < times.length; i++) gaps.push(times[i] - times[i - 1]);
    const sorted = [...gaps].sort((a, b) => a - b);
    const share = (limit) => (gaps.length ? round((100 * gaps.filter((g) => g > limit).length) / gaps.length) : 0);
    return {
      frames: gaps.length,
      medianMs: sorted.length ? round(sorted[Math.floor(sorted.length / 2)]) : 0,
      // More than a frame and a half: at least one display refresh was missed.
      over16Pct: share(FRAME_MS * 1.5),
      over50Pct: share(50),
      worstMs: sorted.length ? round(sorted[sorted.length - 1]) : 0,
    };
  }

  // Waits until the page has been quiet for a while (no frame over 25 ms for 20 frames).
  async function settle() {
    let calm = 0;
    let last = await frame();
    for (let i = 0; i < 600 && calm < 20; i++) {
      const now = await frame();
      calm = now - last < 25 ? calm + 1 : 0;
      last = now;
    }
  }

  const listEl = () => document.querySelector('.chat-list');
  const listItems = () => document.querySelectorAll('.chat-list .chat-item').length;
  const paneEl = () => document.querySelector('[data-pane="messages"]');
  const paneRows = () => paneEl().querySelectorAll('.msg-row').length;
  const atBottom = (el) => el.scrollHeight - el.scrollTop - el.clientHeight <= 2;

  async function measureList(app) {
    app.chats = [];
    app._lastChatsJson = '';
    await settle();
    const monitor = taskMonitor();
    const started = performance.now();
    await app.loadChats();
    await until(() => listItems() > 0, 60000, 'chat list entries');
    await frame();
    await frame();
    const paintMs = performance.now() - started;
    await settle();
    return { paintMs: round(paintMs), ...monitor.stop(), drawn: listItems(), listed: app.filteredChats.length };
  }

  // Scrolls `el` a step a frame towards `direction` (1: down, -1: up) until it is at that
  // end and `complete()` holds for 30 frames, or MAX_FRAMES have passed.
  async function scrollThrough(el, direction, complete, eachFrame = () => {}) {
    const monitor = taskMonitor();
    const times = [];
    let still = 0;
    for (let i = 0; i < MAX_FRAMES && still < 30; i++) {
      times.push(await frame());
      eachFrame();
      const atEnd = direction > 0 ? atBottom(el) : el.scrollTop <= 0;
      still = atEnd && complete() ? still + 1 : 0;
      el.scrollTop += direction * STEP_PX;
    }
    // The frames at the end, where nothing moved any more, are not counted.
    return { ...frameFigures(times.slice(0, Math.max(2, times.length - 30))), ...monitor.stop() };
  }

  // The long chat opened: the reply of its messages (`replyMs`, when the service's answer
  // reached the page), the messages in (`inMs`, when the page stopped loading them: an
  // effect of the page's own reactivity runs right after the change) and the open chat
  // painted with its newest message at the bottom (`paintMs`), each from the selection.
  async function measurePane(app, id = cfg.openId) {
    const api = app._api;
    const getMessages = api.getMessages;
    let replyAt = null;
    api.getMessages = (...args) =>
      getMessages.apply(api, args).then((reply) => {
        replyAt = performance.now();
        return reply;
      });
    let inAt = null;
    let selecting = false;
    const watcher = window.Alpine.effect(() => {
      const loading = app.loadingMessages;
      if (selecting && !loading && inAt === null) inAt = performance.now();
    });
    const monitor = taskMonitor();
    const started = performance.now();
    selecting = true;
    app.selectChat(id);
    await until(() => {
      const pane = paneEl();
      const rows = pane ? pane.querySelectorAll('.msg-row') : [];
      const last = rows.length ? rows[rows.length - 1] : null;
      return !app.loadingMessages && last && last.textContent.includes(cfg.lastText) && atBottom(pane);
    }, 60000, 'newest message at the bottom of the pane');
    await frame();
    await frame();
    const paintMs = performance.now() - started;
    api.getMessages = getMessages;
    window.Alpine.release(watcher);
    await settle();
    const pane = paneEl();
    const rows = paneRows();
    return {
      paintMs: round(paintMs),
      replyMs: replyAt === null ? null : round(replyAt - started),
      inMs: inAt === null ? null : round(inAt - started),
      ...monitor.stop(),
      rows,
      nodesPerRow: rows ? round(pane.getElementsByTagName('*').length / rows) : 0,
      messages: app.messages.length,
    };
  }

  // The long chat opened again REOPENINGS times (another chat opened in between): the
  // page's own part of each opening, from the reply's arrival until the messages are in and
  // until the chat is painted, whatever the service took. The best of them is the figure
  // least moved by other work on a loaded machine.
  const REOPENINGS = 5;
  async function reopenings(app) {
    const other = app.chats.find((c) => String(c.id) !== String(cfg.openId));
    const handled = [];
    const painted = [];
    for (let i = 0; i < REOPENINGS; i++) {
      await app.selectChat(other.id);
      await settle();
      const pane = await measurePane(app);
      if (pane.replyMs === null || pane.inMs === null) continue;
      handled.push(pane.inMs - pane.replyMs);
      painted.push(pane.paintMs - pane.replyMs);
    }
    const sorted = (list) => [...list].sort((a, b) => a - b);
    return {
      handledMinMs: round(sorted(handled)[0]),
      handledMedianMs: round(sorted(handled)[Math.floor(handled.length / 2)]),
      paintedMinMs: round(sorted(painted)[0]),
    };
  }

  (async () => {
    try {
      await until(() => document.documentElement.dataset.ready === '1', 60000, 'start');
      const app = window.Alpine.$data(document.getElementById('app'));
      app.apiUrl = cfg.service;
      app.loginEmail = cfg.email;
      app.loginPassword = cfg.password;
      await app.doLogin();
      await until(() => Array.isArray(app.chats) && app.chats.length >= cfg.chats, 120000, 'chat list');
      app.page = 'chat';
      app.tab = 'active';
      await settle();

      const list = await measureList(app);
      // The list keeps a bounded number of rows drawn: its end is reached when its last chat is.
      const lastChatDrawn = () => {
        const last = app.filteredChats[app.filteredChats.length - 1];
        return !!last && !!listEl().querySelector(`.chat-item[data-chat-id="${last.id}"]`);
      };
      const listScroll = await scrollThrough(listEl(), 1, lastChatDrawn);
      await settle();
      const pane = await measurePane(app);
      // The oldest entry drawn so far: every message was drawn on the way once it is the first.
      let oldest = app.messages.length;
      const note = () => {
        const w = app._paneWindow;
        if (w && Number.isInteger(w.from)) oldest = Math.min(oldest, w.from);
      };
      const paneScroll = await scrollThrough(paneEl(), -1, () => !app.paneHasOlder, note);
      note();
      const drawn = paneRows();
      const reached = app.messages.length - oldest;
      const reopen = await reopenings(app);
      report({ ok: true, list, listScroll, pane, paneScroll: { ...paneScroll, rowsAtTop: drawn, reached }, reopen, userAgent: navigator.userAgent });
    } catch (err) {
      report({ ok: false, error: String((err && err.message) || err) });
    }
  })();
})();
