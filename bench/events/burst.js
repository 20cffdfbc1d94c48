// The events benchmark's walk, run in the top page of the console (through its test-script
// hook) and of the browser (placed at the end of the served page): the same code measures
// both. `window.__NEMLA_BENCH_EVENTS__` = {service, email, password, chats, openId, size,
// signals} is set before it. It signs in against the stand-in, opens the chat screen with
// the open chat selected and the sound and pop-up switches set, installs its counters and
// prints "NEMLA-BENCH {"kind":"ready"}"; the benchmark then pushes the burst. Once every
// event was handled and no chat-list load has been in flight or waiting for two frames it prints
// "NEMLA-BENCH {"kind":"result",…}" with:
//   settleMs / afterLastMs: from the first handled event / from the arrival of the last
//     one until the lists and the pane settled;
//   tasks: the stretches in which the page ran neither a zero-delay timer nor an animation
//     frame callback (every engine has both; each runs in a task of its own, so a stretch
//     holds at most one long task or rendering step, or several short ones that kept the
//     timer waiting): longest, and count and total over 50 ms;
//   entries: the engine's own long-task entries where it has them (null otherwise);
//   frames / slowFrames: animation-frame intervals while the burst was handled, and those
//     over 50 ms;
//   within16: share of events handled within 16 ms of leaving the service;
//   loads: chat-list loads started.
(() => {
  if (window.top !== window || !/^\/(index\.html)?$/.test(location.pathname)) return;
  const cfg = window.__NEMLA_BENCH_EVENTS__;
  if (!cfg) return;

  const report = (data) => console.log('NEMLA-BENCH ' + JSON.stringify(data));
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const round = (v) => Math.round(v * 10) / 10;
  const SLOW_MS = 50;
  const FRAME_MS = 16;
  const SETTLE_LIMIT_MS = 300000;

  async function until(test, ms, what) {
    const end = performance.now() + ms;
    while (!test()) {
      if (performance.now() > end) throw new Error(`no ${what} within ${ms} ms`);
      await pause(10);
    }
  }

  // Waits until the page has been quiet for a while (no frame over 25 ms for 20 frames).
  async function quiet() {
    let calm = 0;
    let last = await frame();
    for (let i = 0; i < 600 && calm < 20; i++) {
      const now = await frame();
      calm = now - last < 25 ? calm + 1 : 0;
      last = now;
    }
  }

  // Counters wrapped around the socket's callback, the event handler and the list load.
  function instrument(app) {
    const bench = {
      gaps: [], entries: null, latencies: [], frames: [], handled: 0, lastHandledAt: 0,
      loadsInFlight: 0, loads: 0, listCalls: 0, lastLoadAt: 0, lastArrivedAt: 0, running: true,
    };
    // Gaps between the page's own turns (zero-delay timers and animation frames) while the
    // burst is handled.
    let lastTurn = performance.now();
    const turn = () => {
      const now = performance.now();
      if (bench.handled > 0) bench.gaps.push(now - lastTurn);
      lastTurn = now;
    };
    const tick = () => {
      turn();
      if (bench.running) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    const types = (window.PerformanceObserver && PerformanceObserver.supportedEntryTypes) || [];
    if (types.includes('longtask')) {
      const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => bench.entries.push(e.duration)));
      observer.observe({ type: 'longtask', buffered: false });
      bench.entries = [];
      bench.observer = observer;
    }
    let lastFrame = performance.now();
    const onFrame = (at) => {
      if (!bench.running) return;
      turn();
      if (bench.handled > 0) bench.frames.push(at - lastFrame);
      lastFrame = at;
      requestAnimationFrame(onFrame);
    };
    requestAnimationFrame(onFrame);

    const socket = app._ws;
    const received = socket.onEventCb;
    socket.onEventCb = (payload) => {
      bench.lastArrivedAt = performance.now();
      return received(payload);
    };
    const handle = app._handleEvent;
    app._handleEvent = function timed(payload) {
      const result = handle.call(this, payload);
      if (payload && typeof payload.sent_at === 'number') bench.latencies.push(Date.now() - payload.sent_at);
      bench.handled += 1;
      bench.lastHandledAt = performance.now();
      return result;
    };
    // A list load asked for may wait before it starts (for the calls to stop): the page has
    // not settled while any call of loadChats has not been answered.
    const loadChats = app.loadChats;
    app.loadChats = function counted(...args) {
      bench.listCalls += 1;
      return Promise.resolve(loadChats.apply(this, args)).finally(() => {
        bench.listCalls -= 1;
      });
    };
    const api = app._api;
    const getActiveChats = api.getActiveChats.bind(api);
    api.getActiveChats = (...a) => {
      bench.loadsInFlight += 1;
      bench.loads += 1;
      return getActiveChats(...a).finally(() => {
        bench.loadsInFlight -= 1;
        bench.lastLoadAt = performance.now();
      });
    };
    return bench;
  }

  // Resolves once `size` events were handled and no list load has been in flight or asked
  // for and not yet answered for two frames; returns the settle times from the first handled event and from the last arrival.
  function settled(bench, size) {
    return new Promise((resolve, reject) => {
      let quietFrames = 0;
      let startedAt = null;
      const limit = performance.now() + SETTLE_LIMIT_MS;
      const check = () => {
        if (startedAt === null && bench.handled > 0) startedAt = performance.now();
        const done = bench.handled >= size && bench.loadsInFlight === 0 && bench.listCalls === 0;
        quietFrames = done ? quietFrames + 1 : 0;
        if (quietFrames >= 2) {
          const at = Math.max(bench.lastHandledAt, bench.lastLoadAt);
          bench.running = false;
          if (bench.observer) bench.observer.disconnect();
          resolve({ settleMs: at - (startedAt ?? at), afterLastMs: at - bench.lastArrivedAt });
        } else if (performance.now() > limit) {
          reject(new Error(`${bench.handled} of ${size} events handled, ${bench.loadsInFlight} list loads in flight after ${SETTLE_LIMIT_MS} ms`));
        } else {
          requestAnimationFrame(check);
        }
      };
      requestAnimationFrame(check);
    });
  }

  function figures(values) {
    const slow = values.filter((v) => v > SLOW_MS);
    return {
      longestMs: round(values.reduce((a, v) => Math.max(a, v), 0)),
      over50: slow.length,
      over50TotalMs: round(slow.reduce((a, v) => a + v, 0)),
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
      await until(() => app.connected === true && Array.isArray(app.chats) && app.chats.length >= cfg.chats, 120000, 'chat list and socket');
      app.soundEnabled = cfg.signals;
      app.popupEnabled = cfg.signals;
      await app._saveSettings();
      app.page = 'chat';
      app.tab = 'active';
      await app.loadChats();
      await app.selectChat(cfg.openId);
      await quiet();
      const bench = instrument(app);
      const done = settled(bench, cfg.size);
      report({ kind: 'ready' });
      const { settleMs, afterLastMs } = await done;
      report({
        kind: 'result',
        ok: true,
        settleMs: round(settleMs),
        afterLastMs: round(afterLastMs),
        handled: bench.handled,
        tasks: figures(bench.gaps),
        entries: bench.entries ? figures(bench.entries) : null,
        frames: bench.frames.length,
        slowFrames: bench.frames.filter((ms) => ms > SLOW_MS).length,
        within16: bench.latencies.filter((ms) => ms <= FRAME_MS).length / Math.max(1, bench.latencies.length),
        loads: bench.loads,
        listed: app.chats.length,
        userAgent: navigator.userAgent,
      });
    } catch (err) {
      report({ kind: 'ready', ok: false, error: String((err && err.message) || err) });
      report({ kind: 'result', ok: false, error: String((err && err.message) || err) });
    }
  })();
})();
