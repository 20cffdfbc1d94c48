// First-screen mark of the start-up benchmark, run in the top page of both the console
// and the browser. When the root component has finished its start (data-ready="1") it
// waits two animation frames, so the screen it left the loading state for has been
// painted, and prints one line the benchmark reads from the program's output.
// Times are from performance.now(), i.e. relative to the start of the navigation;
// `epoch` is the wall clock at the mark, which the benchmark compares with the spawn.
// With `window.__NEMLA_BENCH_POPUPS__ = n` set before it (the pop-ups case, console
// only) it first opens n pop-up windows the way the notifications do, and marks once
// all exist. With `window.__NEMLA_BENCH_SIGNIN__ = {url, email, password}` set before it
// (the signed-in case, both sides) it then signs in with that account against the
// service at `url`, the way an operator does through the form, and prints a second line
// (`kind` "signed-in") two animation frames after the dashboard replaced the sign-in
// screen.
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
          kind: 'first',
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
          popups: popupsOpened,
        }),
    );
    signIn();
  };

  // Opens the pop-ups one after the other (as a burst of notifications would), each a
  // "notif-…" window on the pop-up page; resolves with how many were created.
  const openPopups = async (count) => {
    let created = 0;
    for (let i = 0; i < count; i++) {
      const query = new URLSearchParams({ type: 'message', name: 'Visitor', text: 'Hello', convId: String(i + 1),
        label: `notif-bench-${i}`, color: '', typeLabel: 'Message', openBtn: 'Open', acceptBtn: 'Accept', emptyMsg: '' });
      try {
        await window.__NEMLA__.invoke('webview.create_webview_window', {
          label: `notif-bench-${i}`, url: `notification.html?${query}`, title: '', width: 360, height: 130,
          x: 1500, y: 900 - i * 138, resizable: false, decorations: false, transparent: true, shadow: false,
          alwaysOnTop: true, skipTaskbar: true, visible: true, focus: false,
        });
        created++;
      } catch (err) {
        console.log(`NEMLA-BENCH-ERROR pop-up ${i}: ${err && err.message}`);
      }
    }
    return created;
  };
  const popupCount = Number(window.__NEMLA_BENCH_POPUPS__) || 0;
  const markAfterPopups = (mark) => {
    if (popupCount === 0 || !window.__NEMLA__) return mark();
    openPopups(popupCount).then((n) => {
      popupsOpened = n;
      mark();
    });
  };
  let popupsOpened = 0;

  // The sign-in of the signed-in case, through the form's own fields and its submit
  // handler; reports the time from the submission to the painted dashboard, or what went
  // wrong.
  const signIn = () => {
    const account = window.__NEMLA_BENCH_SIGNIN__;
    if (!account) return;
    const data = window.Alpine && window.Alpine.$data(document.getElementById('app'));
    const fail = (why) => console.log('NEMLA-BENCH ' + JSON.stringify({ kind: 'signed-in', error: why }));
    if (!data || typeof data.doLogin !== 'function') return fail('no sign-in form');
    data.apiUrl = account.url;
    data.loginEmail = account.email;
    data.loginPassword = account.password;
    const clickedAt = performance.now();
    let shown = null;
    let clicked = false;
    const check = setInterval(() => {
      if (data.page === 'login') {
        if (clicked && !data.loginLoading && data.loginError) {
          clearInterval(check);
          fail(`the sign-in failed: ${data.loginError}`);
        }
        return;
      }
      clearInterval(check);
      if (data.page !== 'dashboard') return fail(`reached screen ${data.page}`);
      shown = performance.now();
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          const painted = performance.now();
          console.log(
            'NEMLA-BENCH ' +
              JSON.stringify({ kind: 'signed-in', page: data.page, clickToDashboard: painted - clickedAt,
                shownAfter: shown - clickedAt, mark: painted, epoch: Date.now() }),
          );
        }),
      );
    }, 10);
    clicked = true;
    data.doLogin();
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
        markAfterPopups(report);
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
