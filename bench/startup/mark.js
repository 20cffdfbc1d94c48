// First-screen mark of the start-up benchmark, run in the top page of both the console
// and the browser. When the root component has finished its start (data-ready="1") it
// waits two animation frames, so the screen it left the loading state for has been
// painted, and prints one line the benchmark reads from the program's output.
// Times are from performance.now(), i.e. relative to the start of the navigation;
// `epoch` is the wall clock at the mark, which the benchmark compares with the spawn.
(() => {
  if (window.top !== window || !/^\/(index\.html)?$/.test(location.pathname)) return;
  const root = document.documentElement;
  let readyAt = null;
  const frames = [];
  // When the page became visible (0: it was when this script ran).
  let visibleAt = document.visibilityState === 'visible' ? 0 : null;
  document.addEventListener('visibilitychange', () => {
    if (visibleAt === null && document.visibilityState === 'visible') visibleAt = performance.now();
  });

  const report = () => {
    const mark = performance.now();
    const epoch = Date.now();
    const state = window.__NEMLA_PAGE_STATE__ || {};
    const nav = performance.getEntriesByType ? performance.getEntriesByType('navigation')[0] : null;
    console.log(
      'NEMLA-BENCH ' +
        JSON.stringify({
          mark,
          epoch,
          readyAt,
          frames,
          visibleAt,
          domContentLoaded: nav ? nav.domContentLoadedEventEnd : null,
          page: state.page === undefined ? null : state.page,
          desktop: state.desktop === undefined ? null : state.desktop,
          visibility: document.visibilityState,
          userAgent: navigator.userAgent,
        }),
    );
  };

  const isReady = () => root.dataset.ready === '1';
  let done = false;
  let poll = null;
  let watch = null;
  const onReady = () => {
    if (done) return;
    done = true;
    readyAt = performance.now();
    if (poll) clearInterval(poll);
    if (watch) watch.disconnect();
    requestAnimationFrame((t1) => {
      frames.push(t1);
      requestAnimationFrame((t2) => {
        frames.push(t2);
        report();
      });
    });
  };

  if (isReady()) {
    onReady();
    return;
  }
  // The observer sees the attribute change at once; the poll is only a backstop.
  watch = new MutationObserver(() => isReady() && onReady());
  watch.observe(root, { attributes: true, attributeFilter: ['data-ready'] });
  poll = setInterval(() => isReady() && onReady(), 50);
})();
