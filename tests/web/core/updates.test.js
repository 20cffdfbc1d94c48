// The update flow: one run (check, question, download with progress, install, restart), its
// guard against overlapping runs, silent and manual runs with their boxes, the schedule of
// automatic checks, and the behaviour outside the desktop shell.

import { afterEach, describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import { corePart } from '../../../web/core/part.js';
import { loadPlatform } from '../../../web/core/platform.js';
import * as updates from '../../../web/core/updates.js';
import { createUpdateFlow } from '../../../web/core/updates.js';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';

afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
});

const HOUR = 60 * 60 * 1000;

function deferred() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

const started = (contentLength) => ({ event: 'Started', data: { contentLength } });
const chunk = (chunkLength) => ({ event: 'Progress', data: { chunkLength } });
const FINISHED = { event: 'Finished' };

/**
 * Fake updater, process and dialog modules. `calls` records every platform call in order;
 * `fail` names the step that rejects ("load", "check", "ask", "download", "relaunch",
 * "message") with `error`. `ask` and `message` may replace what the boxes answer.
 */
function fakePlatform({ release = null, answer = true, progress = [], fail = null, error = new Error('boom'), ask, message } = {}) {
  const calls = [];
  const failAt = (step) => {
    if (fail === step) throw error;
  };
  const modules = {
    updater: {
      async check() {
        calls.push(['check']);
        failAt('check');
        if (!release) return null;
        return {
          ...release,
          async downloadAndInstall(onEvent) {
            calls.push(['downloadAndInstall']);
            for (const message of progress) onEvent(message);
            failAt('download');
            return null;
          },
        };
      },
    },
    process: {
      async relaunch() {
        calls.push(['relaunch']);
        failAt('relaunch');
      },
    },
    dialog: {
      async ask(message, options) {
        calls.push(['ask', message, options]);
        failAt('ask');
        return ask ? ask() : answer;
      },
      async message(text, options) {
        calls.push(['message', text, options]);
        failAt('message');
        return message ? message() : null;
      },
    },
  };
  const load = vi.fn(async (name) => {
    failAt('load');
    if (!(name in modules)) throw new Error(`no module ${name}`);
    return modules[name];
  });
  return { calls, load, boxes: () => calls.filter(([op]) => op === 'ask' || op === 'message') };
}

// A flow over a fake platform, with one ordered record of what the run reported.
function makeFlow(platform) {
  const log = { warn: vi.fn() };
  const flow = createUpdateFlow({ load: platform.load, log });
  const reported = [];
  const onProgress = (percent) => reported.push(percent);
  const onStatus = (status) => reported.push(status);
  const run = (silent) => flow.checkForUpdates(silent, onProgress, onStatus);
  return { flow, log, reported, onProgress, onStatus, run };
}

const RELEASE = { version: '1.8.0', body: 'Faster chat lists.' };

describe('a run without a newer release', () => {
  it('silent: reports checking, then up to date, and shows no box', async () => {
    const platform = fakePlatform();
    const { run, reported } = makeFlow(platform);
    expect(await run(true)).toBe(false);
    expect(reported).toEqual(['checking', 'upToDate']);
    expect(platform.boxes()).toEqual([]);
  });

  it('manual: shows the up-to-date box and resolves only once it is closed', async () => {
    const closed = deferred();
    const platform = fakePlatform({ message: () => closed.promise });
    const { run, reported } = makeFlow(platform);
    let done = false;
    const result = run(false).then((value) => {
      done = true;
      return value;
    });
    await vi.waitFor(() => expect(platform.boxes()).toHaveLength(1));
    expect(platform.boxes()[0]).toEqual(['message', 'You are using the latest version.', { title: 'Update', kind: 'info' }]);
    await Promise.resolve();
    expect(done).toBe(false);
    closed.resolve(null);
    expect(await result).toBe(false);
    expect(reported).toEqual(['checking', 'upToDate']);
  });

  it('manual: an up-to-date box that cannot be shown leaves the result up to date', async () => {
    const platform = fakePlatform({ fail: 'message' });
    const { run, reported, log } = makeFlow(platform);
    expect(await run(false)).toBe(false);
    expect(reported).toEqual(['checking', 'upToDate']);
    expect(platform.boxes().map(([, message]) => message)).toEqual(['You are using the latest version.']);
    expect(log.warn).toHaveBeenCalledTimes(1);
  });
});

describe('the question for a newer release', () => {
  it.each([
    ['with notes', 'Faster chat lists.\nFixed the tray badge.', 'Faster chat lists.\nFixed the tray badge.'],
    ['with empty notes', '', 'Улучшения и исправления.'],
    ['without notes', undefined, 'Улучшения и исправления.'],
  ])('%s: asks with the version and the notes between empty lines', async (_case, body, shownNotes) => {
    const platform = fakePlatform({ release: { version: '1.8.0', body }, answer: false });
    await makeFlow(platform).run(true);
    expect(platform.boxes()).toEqual([
      [
        'ask',
        `Доступна новая версия 1.8.0!\n\n${shownNotes}\n\nОбновить сейчас?`,
        { title: 'Доступно обновление', kind: 'info', okLabel: 'Обновить', cancelLabel: 'Позже' },
      ],
    ]);
  });

  it.each([
    ['silent', true],
    ['manual', false],
  ])('%s: declined, reports dismissed and downloads nothing', async (_case, silent) => {
    const platform = fakePlatform({ release: RELEASE, answer: false });
    const { run, reported } = makeFlow(platform);
    expect(await run(silent)).toBe(false);
    expect(reported).toEqual(['checking', 'available', 'dismissed']);
    expect(platform.calls.map(([op]) => op)).toEqual(['check', 'ask']);
  });
});

describe("a copy that the system's package manager installed", () => {
  it.each([
    ['silent', true],
    ['manual', false],
  ])('%s: tells the operator to update through the package manager and downloads nothing', async (_case, silent) => {
    const platform = fakePlatform({ release: { version: '1.8.0', body: '', installable: false } });
    const { run, reported } = makeFlow(platform);
    expect(await run(silent)).toBe(false);
    expect(reported).toEqual(['checking', 'available', 'dismissed']);
    expect(platform.calls.map(([op]) => op)).toEqual(['check', 'message']);
    expect(platform.boxes()[0]).toEqual([
      'message',
      "Доступна новая версия 1.8.0!\n\nУлучшения и исправления.\n\nThis copy was installed by your system's package manager: update it there.",
      { title: 'Доступно обновление', kind: 'info' },
    ]);
  });

  it('the last line is in the interface language', () => {
    globalThis.t = (key) => (key === 'settings.update_package_manager' ? 'Обновите через менеджер пакетов.' : key);
    try {
      expect(updates.packageManagerText({ version: '2.0.0', body: 'Notes' })).toBe(
        'Доступна новая версия 2.0.0!\n\nNotes\n\nОбновите через менеджер пакетов.',
      );
    } finally {
      delete globalThis.t;
    }
  });
});

describe('the update button', () => {
  it.each([
    [null, false],
    ['checking', true],
    ['available', true],
    ['downloading', true],
    ['installing', true],
    ['upToDate', false],
    ['dismissed', false],
    ['error', false],
  ])('status %s: busy %s', (status, busy) => {
    const app = compose(corePart());
    app.updateStatus = status;
    expect(app.isUpdateBusy()).toBe(busy);
  });

  it('stays disabled from the check until the question is answered and the run has ended', async () => {
    const answered = deferred();
    const platform = fakePlatform({ release: RELEASE, ask: () => answered.promise });
    const app = compose(corePart({ checkForUpdates: createUpdateFlow({ load: platform.load, log: { warn() {} } }).checkForUpdates }));
    const run = app.checkForUpdatesManual();
    await vi.waitFor(() => expect(platform.boxes()).toHaveLength(1));
    expect([app.updateStatus, app.isUpdateBusy()]).toEqual(['available', true]);
    answered.resolve(false);
    await run;
    expect([app.updateStatus, app.isUpdateBusy()]).toEqual(['dismissed', false]);
  });
});

describe('download, install and restart', () => {
  it.each([
    [
      'a known size of 1,000 bytes in pieces of 333, 333 and 334',
      [started(1000), chunk(333), chunk(333), chunk(334), FINISHED],
      [33, 67, 100, 100],
    ],
    ['an unknown size', [started(null), chunk(500), chunk(500), FINISHED], [100]],
    ['a start without data and pieces without a length', [{ event: 'Started' }, { event: 'Progress' }, FINISHED], [100]],
    ['more bytes than announced', [started(100), chunk(60), chunk(60), FINISHED], [60, 100, 100]],
  ])('%s: reports per cents, then installing', async (_case, progress, percents) => {
    const platform = fakePlatform({ release: RELEASE, progress });
    const { run, reported } = makeFlow(platform);
    expect(await run(true)).toBe(true);
    expect(reported).toEqual(['checking', 'available', 0, 'downloading', ...percents, 'installing']);
  });

  it('installs first and asks for the restart once the install has returned', async () => {
    const platform = fakePlatform({ release: RELEASE, progress: [started(10), chunk(10), FINISHED] });
    const { run } = makeFlow(platform);
    await run(false);
    expect(platform.calls.map(([op]) => op)).toEqual(['check', 'ask', 'downloadAndInstall', 'relaunch']);
  });

  it('a new download starts its bar at 0, not where an earlier run left it', async () => {
    const platform = fakePlatform({ release: RELEASE, progress: [started(100), chunk(100)], fail: 'download' });
    const { run, reported } = makeFlow(platform);
    await run(true);
    expect(reported.slice(-2)).toEqual([100, 'error']);
    reported.length = 0;
    await run(true);
    expect(reported.indexOf(0)).toBe(reported.indexOf('downloading') - 1);
  });

  it('runs without callbacks', async () => {
    const platform = fakePlatform({ release: RELEASE, progress: [started(10), chunk(10), FINISHED] });
    const flow = createUpdateFlow({ load: platform.load, log: { warn() {} } });
    expect(await flow.checkForUpdates()).toBe(true);
    expect(await flow.checkForUpdates(false)).toBe(true);
  });
});

describe('failures', () => {
  // Each failing step, with what the run had reported before the error.
  const steps = [
    ['loading the platform modules', 'load', []],
    ['reaching the update endpoint', 'check', ['checking']],
    ['asking the operator', 'ask', ['checking', 'available']],
    ['a download that breaks off', 'download', ['checking', 'available', 0, 'downloading', 33], [started(1000), chunk(333)]],
    // The package arrived whole, then its signature check (or its install) failed.
    ['the signature check', 'download', ['checking', 'available', 0, 'downloading', 100, 100, 'installing']],
    ['the restart request', 'relaunch', ['checking', 'available', 0, 'downloading', 100, 100, 'installing']],
  ];
  const options = (fail, progress = [started(10), chunk(10), FINISHED]) => ({
    release: RELEASE,
    progress,
    fail,
    error: new Error('connection refused'),
  });

  it.each(steps)('silent, %s: reports error, logs it, shows no box', async (_case, fail, before, progress) => {
    const platform = fakePlatform(options(fail, progress));
    const { run, reported, log } = makeFlow(platform);
    expect(await run(true)).toBe(false);
    expect(reported).toEqual([...before, 'error']);
    expect(platform.calls.filter(([op]) => op === 'message')).toEqual([]);
    expect(log.warn).toHaveBeenCalledWith('Auto-update error:', expect.objectContaining({ message: 'connection refused' }));
  });

  it.each(steps.filter(([, fail]) => fail !== 'load'))(
    'manual, %s: shows the error box and reports error',
    async (_case, fail, before, progress) => {
      const platform = fakePlatform(options(fail, progress));
      const { run, reported } = makeFlow(platform);
      expect(await run(false)).toBe(false);
      expect(reported).toEqual([...before, 'error']);
      expect(platform.calls.filter(([op]) => op === 'message')).toEqual([
        ['message', 'Update check error: connection refused', { title: 'Update error', kind: 'error' }],
      ]);
    },
  );

  it.each([
    ['an error with a message', new Error('HTTP 404'), 'Update check error: HTTP 404'],
    ['a rejection with a plain text', 'offline', 'Update check error: offline'],
    ['an error without a message', new Error(''), 'Update check error: Error'],
  ])('the error box shows %s', async (_case, error, text) => {
    const platform = fakePlatform({ fail: 'check', error });
    await makeFlow(platform).run(false);
    expect(platform.calls.at(-1)).toEqual(['message', text, { title: 'Update error', kind: 'error' }]);
  });

  it('an error box that cannot be shown is ignored', async () => {
    const platform = fakePlatform({ fail: 'check', message: () => Promise.reject(new Error('no display')) });
    const { run, reported } = makeFlow(platform);
    expect(await run(false)).toBe(false);
    expect(reported).toEqual(['checking', 'error']);
    expect(platform.boxes().map(([op, text]) => [op, text])).toEqual([['message', 'Update check error: boom']]);
  });

  it('the guard is released after a failure: the next run goes ahead', async () => {
    const platform = fakePlatform({ fail: 'check' });
    const { run, reported } = makeFlow(platform);
    await run(true);
    await run(true);
    expect(reported).toEqual(['checking', 'error', 'checking', 'error']);
  });
});

describe('one run at a time', () => {
  it('a manual run while a scheduled run waits on the question does nothing and reports nothing', async () => {
    const answer = deferred();
    const platform = fakePlatform({ release: RELEASE, ask: () => answer.promise });
    const { flow, reported, run } = makeFlow(platform);
    const first = run(true);
    await vi.waitFor(() => expect(platform.boxes()).toHaveLength(1));
    expect(flow.state.updateInProgress).toBe(true);

    const manualStatus = [];
    expect(await flow.checkForUpdates(false, () => manualStatus.push('progress'), (s) => manualStatus.push(s))).toBe(false);
    expect(manualStatus).toEqual([]);
    expect(platform.calls.map(([op]) => op)).toEqual(['check', 'ask']);

    answer.resolve(false);
    expect(await first).toBe(false);
    expect(reported).toEqual(['checking', 'available', 'dismissed']);
    expect(flow.state.updateInProgress).toBe(false);
    await run(false);
    expect(platform.calls.filter(([op]) => op === 'check')).toHaveLength(2);
  });

  it("the root component's manual check shares the guard of the scheduled runs", async () => {
    const answer = deferred();
    const platform = fakePlatform({ release: RELEASE, ask: () => answer.promise });
    const { flow, onProgress, onStatus } = makeFlow(platform);
    const app = compose(corePart({ checkForUpdates: flow.checkForUpdates, log: { warn() {} } }));
    const scheduled = flow.checkForUpdates(true, onProgress, (s) => {
      onStatus(s);
      app.updateStatus = s;
    });
    await vi.waitFor(() => expect(app.updateStatus).toBe('available'));
    expect(await app.checkForUpdatesManual()).toBe(false);
    expect(app.updateStatus).toBe('available');
    answer.resolve(false);
    await scheduled;
    expect(app.updateStatus).toBe('dismissed');
  });
});

describe('the schedule', () => {
  it('checks silently 10 s after it starts, then 4, 8 and 12 hours after it started', async () => {
    vi.useFakeTimers();
    const platform = fakePlatform();
    const { flow, reported, onProgress, onStatus } = makeFlow(platform);
    const checks = () => platform.calls.filter(([op]) => op === 'check').length;
    flow.scheduleUpdateChecks(onProgress, onStatus);
    expect(flow.state.updateTimer).not.toBeNull();

    await vi.advanceTimersByTimeAsync(9_999);
    expect(checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(1);
    expect(reported).toEqual(['checking', 'upToDate']);

    await vi.advanceTimersByTimeAsync(4 * HOUR - 10_001);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(2);
    await vi.advanceTimersByTimeAsync(8 * HOUR);
    expect(checks()).toBe(4);
    expect(platform.boxes()).toEqual([]);
  });

  it('starts once per page life: a second call adds no checks', async () => {
    vi.useFakeTimers();
    const platform = fakePlatform();
    const { flow, onProgress, onStatus } = makeFlow(platform);
    flow.scheduleUpdateChecks(onProgress, onStatus);
    const timer = flow.state.updateTimer;
    flow.scheduleUpdateChecks(onProgress, onStatus);
    expect(flow.state.updateTimer).toBe(timer);
    await vi.advanceTimersByTimeAsync(4 * HOUR);
    expect(platform.calls.filter(([op]) => op === 'check')).toHaveLength(2);
  });

  it('a question left open skips the next scheduled check; the one after asks again', async () => {
    vi.useFakeTimers();
    const answers = [deferred(), deferred()];
    let asked = 0;
    const platform = fakePlatform({ release: RELEASE, ask: () => answers[asked++].promise });
    const { flow, reported, onProgress, onStatus } = makeFlow(platform);
    flow.scheduleUpdateChecks(onProgress, onStatus);

    await vi.advanceTimersByTimeAsync(10_000);
    await vi.advanceTimersByTimeAsync(4 * HOUR);
    expect(platform.calls.map(([op]) => op)).toEqual(['check', 'ask']);

    answers[0].resolve(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(reported).toEqual(['checking', 'available', 'dismissed']);
    await vi.advanceTimersByTimeAsync(4 * HOUR);
    expect(platform.calls.map(([op]) => op)).toEqual(['check', 'ask', 'check', 'ask']);
  });

  it('a scheduled run that fails shows no box, and a failing callback stays in the log', async () => {
    vi.useFakeTimers();
    const platform = fakePlatform({ fail: 'check' });
    const { flow, log } = makeFlow(platform);
    flow.scheduleUpdateChecks(undefined, () => {
      throw new Error('status field gone');
    });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(platform.boxes()).toEqual([]);
    expect(log.warn).toHaveBeenCalledWith('Auto-update error:', expect.objectContaining({ message: 'status field gone' }));
    expect(flow.state.updateInProgress).toBe(false);
  });
});

describe('with the platform page modules', () => {
  it('outside the shell the page flow fails its check and, when silent, shows nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const reported = [];
    expect(await updates.checkForUpdates(true, (p) => reported.push(p), (s) => reported.push(s))).toBe(false);
    expect(reported).toEqual(['checking', 'error']);
    expect(warn).toHaveBeenCalledWith('Auto-update error:', expect.objectContaining({ message: 'desktop platform not available' }));
  });

  it('outside the shell a silent run opens no box; a manual one tries the error box, which fails quietly', async () => {
    const boxes = [];
    // The real modules, with the dialog calls recorded on their way to the platform.
    const load = async (name) => {
      const module = await loadPlatform(name);
      if (name !== 'dialog') return module;
      return {
        ask: (...args) => (boxes.push(['ask', ...args]), module.ask(...args)),
        message: (...args) => (boxes.push(['message', ...args]), module.message(...args)),
      };
    };
    const flow = createUpdateFlow({ load, log: { warn() {} } });
    expect(await flow.checkForUpdates(true)).toBe(false);
    expect(boxes).toEqual([]);
    expect(await flow.checkForUpdates(false)).toBe(false);
    expect(boxes).toEqual([
      ['message', 'Update check error: desktop platform not available', { title: 'Update error', kind: 'error' }],
    ]);
  });

  it('in the shell: the check, the question, the download with its progress, then the restart', async () => {
    let bridge;
    bridge = installFakeBridge({
      answers: {
        'updater.check': { rid: 7, version: '1.8.0', currentVersion: '1.7.0', date: null, body: '' },
        'dialog.ask': true,
        'updater.download_and_install': async ({ progressEvent }) => {
          for (const message of [started(1000), chunk(333), chunk(333), chunk(334), FINISHED]) {
            await bridge.deliver(progressEvent, message);
          }
          return null;
        },
      },
    });
    const reported = [];
    const flow = createUpdateFlow({ log: { warn() {} } });
    expect(await flow.checkForUpdates(false, (p) => reported.push(p), (s) => reported.push(s))).toBe(true);
    expect(reported).toEqual(['checking', 'available', 0, 'downloading', 33, 67, 100, 100, 'installing']);
    expect(bridge.commands()).toEqual([
      'updater.check',
      'dialog.ask',
      'event.listen',
      'updater.download_and_install',
      'event.unlisten',
      'process.restart',
    ]);
    expect(bridge.calls[1].args).toEqual({
      message: 'Доступна новая версия 1.8.0!\n\nУлучшения и исправления.\n\nОбновить сейчас?',
      title: 'Доступно обновление',
      kind: 'info',
      okLabel: 'Обновить',
      cancelLabel: 'Позже',
    });
    expect(bridge.calls[3].args).toMatchObject({ rid: 7 });
  });
});

describe('the main page', () => {
  it('hands the update schedule and the update run to the root component', async () => {
    vi.resetModules();
    const checkForUpdates = vi.fn(async () => false);
    const scheduleUpdateChecks = vi.fn();
    vi.doMock('../../../web/core/updates.js', async (importOriginal) => ({
      ...(await importOriginal()),
      checkForUpdates,
      scheduleUpdateChecks,
    }));
    try {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      const main = await import('../../../web/main.js');
      const app = main.createRootComponent();
      await app.init();
      expect(scheduleUpdateChecks).toHaveBeenCalledTimes(1);
      await app.checkForUpdatesManual();
      expect(checkForUpdates).toHaveBeenCalledTimes(1);
      expect(checkForUpdates.mock.calls[0][0]).toBe(false);
      const [, onProgress, onStatus] = checkForUpdates.mock.calls[0];
      onProgress(42);
      onStatus('downloading');
      expect([app.updateProgress, app.updateStatus]).toEqual([42, 'downloading']);
    } finally {
      vi.doUnmock('../../../web/core/updates.js');
      vi.resetModules();
    }
  });
});
