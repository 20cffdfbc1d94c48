// Program updates driven from the page: one update run (check, ask, download with progress,
// install, restart), the automatic schedule of silent runs and the texts the operator sees.
//
// A run reports its steps through two optional callbacks: onStatus(status) with
// "checking", "upToDate", "available", "dismissed", "downloading", "installing" or "error",
// and onProgress(percent) while the package downloads. One run at a time per page: a run
// asked for while another is active returns false at once and reports nothing; the
// scheduled and the manual runs share that guard.
//
// The platform's modules are loaded at the moment of the run through `load` (the page-API
// loader by default), so the whole flow runs without a DOM in tests. Outside the desktop
// shell the check fails: a silent run then only reports "error" and logs the failure.
//
// A copy of the program that the system's package manager installed cannot replace itself:
// the check still reports the release (with `installable` false), and instead of the
// question the operator is told to update through the package manager; nothing is
// downloaded.

import { loadPlatform } from './platform.js';
import { t } from './values.js';

export const FIRST_CHECK_DELAY_MS = 10_000;
export const CHECK_INTERVAL_MS = 4 * 60 * 60 * 1000;

export const UP_TO_DATE_MESSAGE = 'You are using the latest version.';
export const UP_TO_DATE_TITLE = 'Update';
export const ERROR_MESSAGE_PREFIX = 'Update check error: ';
export const ERROR_TITLE = 'Update error';
export const LOG_PREFIX = 'Auto-update error:';

export const PROMPT_TITLE = 'Доступно обновление';
export const PROMPT_OK_LABEL = 'Обновить';
export const PROMPT_CANCEL_LABEL = 'Позже';
export const DEFAULT_RELEASE_NOTES = 'Улучшения и исправления.';
export const PACKAGE_MANAGER_KEY = 'settings.update_package_manager';
export const PACKAGE_MANAGER_DEFAULT = "This copy was installed by your system's package manager: update it there.";

/**
 * The statuses of a run that has not ended: checking, the question open, downloading,
 * installing. The update button stays disabled through all of them.
 */
export const UPDATE_BUSY_STATUSES = Object.freeze(['checking', 'available', 'downloading', 'installing']);

export function isUpdateBusy(status) {
  return UPDATE_BUSY_STATUSES.includes(status);
}

/** The question put to the operator when a newer release was found. */
export function updatePromptText(update) {
  const notes = releaseNotes(update);
  return `Доступна новая версия ${update.version}!\n\n${notes}\n\nОбновить сейчас?`;
}

function releaseNotes(update) {
  return update && update.body ? String(update.body) : DEFAULT_RELEASE_NOTES;
}

/** The message for a copy that the system's package manager updates. */
export function packageManagerText(update) {
  return `Доступна новая версия ${update.version}!\n\n${releaseNotes(update)}\n\n${t(PACKAGE_MANAGER_KEY, PACKAGE_MANAGER_DEFAULT)}`;
}

/** The text of the error box: the error's message, or the error itself when it has none. */
export function updateErrorText(err) {
  const detail = err && typeof err.message === 'string' && err.message !== '' ? err.message : String(err);
  return ERROR_MESSAGE_PREFIX + detail;
}

function byteCount(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

/**
 * The download's progress handler. It keeps the announced size and the bytes received and
 * reports whole per cents while the size is known; a download of unknown size reports
 * nothing until it has finished. "Finished" reports 100 and the status "installing".
 */
export function createProgressHandler(report) {
  let total = 0;
  let count = 0;
  return (message) => {
    const event = message && message.event;
    const data = (message && message.data) || {};
    if (event === 'Started') {
      total = byteCount(data.contentLength);
      count = 0;
    } else if (event === 'Progress') {
      count += byteCount(data.chunkLength);
      // A server that sends more than it announced must not push the bar past full.
      if (total > 0) report.progress(Math.min(100, Math.round((count / total) * 100)));
    } else if (event === 'Finished') {
      report.progress(100);
      report.status('installing');
    }
  };
}

function reporter(onProgress, onStatus) {
  return {
    progress(percent) {
      if (typeof onProgress === 'function') onProgress(percent);
    },
    status(status) {
      if (typeof onStatus === 'function') onStatus(status);
    },
  };
}

/**
 * An update flow with guards of its own. The page uses the one instance below; tests make
 * fresh ones with a fake loader and log.
 */
export function createUpdateFlow({ load = loadPlatform, log = console } = {}) {
  const state = { updateInProgress: false, updateTimer: null };

  async function showError(err) {
    try {
      const dialog = await load('dialog');
      await dialog.message(updateErrorText(err), { title: ERROR_TITLE, kind: 'error' });
    } catch {
      // Nothing more can be shown.
    }
  }

  async function showUpToDate(dialog) {
    try {
      await dialog.message(UP_TO_DATE_MESSAGE, { title: UP_TO_DATE_TITLE, kind: 'info' });
    } catch (err) {
      // The check itself succeeded; a box that cannot be shown does not turn it into an error.
      log.warn('Update: the up-to-date message could not be shown:', err);
    }
  }

  async function run(silent, report) {
    const [updater, processApi, dialog] = await Promise.all([load('updater'), load('process'), load('dialog')]);

    report.status('checking');
    const update = await updater.check();
    if (!update) {
      report.status('upToDate');
      if (!silent) await showUpToDate(dialog);
      return false;
    }

    report.status('available');
    if (update.installable === false) {
      await dialog.message(packageManagerText(update), { title: PROMPT_TITLE, kind: 'info' });
      report.status('dismissed');
      return false;
    }
    const accepted = await dialog.ask(updatePromptText(update), {
      title: PROMPT_TITLE,
      kind: 'info',
      okLabel: PROMPT_OK_LABEL,
      cancelLabel: PROMPT_CANCEL_LABEL,
    });
    if (accepted !== true) {
      report.status('dismissed');
      return false;
    }

    // The bar of this download starts empty, whatever an earlier run left in it.
    report.progress(0);
    report.status('downloading');
    await update.downloadAndInstall(createProgressHandler(report));
    // Where installing ends the program this is not reached.
    await processApi.relaunch();
    return true;
  }

  /** One update run; resolves true when an update was installed, false otherwise. */
  async function checkForUpdates(silent = true, onProgress, onStatus) {
    if (state.updateInProgress) return false;
    state.updateInProgress = true;
    const report = reporter(onProgress, onStatus);
    try {
      return await run(silent, report);
    } catch (err) {
      log.warn(LOG_PREFIX, err);
      report.status('error');
      if (!silent) await showError(err);
      return false;
    } finally {
      state.updateInProgress = false;
    }
  }

  function runSilently(onProgress, onStatus) {
    checkForUpdates(true, onProgress, onStatus).catch((err) => log.warn(LOG_PREFIX, err));
  }

  /**
   * The automatic checks: a silent run 10 s from now, then one every 4 hours counted from
   * now. Runs once per page life; later calls do nothing.
   */
  function scheduleUpdateChecks(onProgress, onStatus) {
    if (state.updateTimer !== null) return;
    setTimeout(() => runSilently(onProgress, onStatus), FIRST_CHECK_DELAY_MS);
    state.updateTimer = setInterval(() => runSilently(onProgress, onStatus), CHECK_INTERVAL_MS);
  }

  return { state, checkForUpdates, scheduleUpdateChecks };
}

const pageFlow = createUpdateFlow();

export const checkForUpdates = pageFlow.checkForUpdates;
export const scheduleUpdateChecks = pageFlow.scheduleUpdateChecks;
