// The page's start sequence, run once by the root component's init().
//
// Every step that reaches the platform or another subsystem swallows its own failure, so
// the page always leaves the loading screen. Collaborators of subsystems that are not part
// of this build (a sound player, a pop-up manager, the update schedule, tray actions) are
// optional: their step is skipped when they are missing. Operations of other parts of the
// root component (the theme, the autostart state, the session restore and start, the
// deep-link listener, the chat selection) are called when the component has them.

import { t } from './values.js';

export const DEEP_LINK_PREFIX = 'nemla-operator://auth/callback';
/** What the account part's restore answers while it waits for the service to answer. */
export const RESTORE_RETRYING = 'retrying';
/** The longest the main window waits for the host's first answers before it shows. */
export const SHOW_WAIT_MS = 500;

function has(app, name) {
  return typeof app[name] === 'function';
}

function report(env, what, err) {
  env.log.warn(`Start: ${what} failed:`, err);
}

// Step 1
async function readSettings(env) {
  try {
    return await env.persistence.loadSettings();
  } catch (err) {
    report(env, 'reading the settings', err);
    return null;
  }
}

const NM_LANG = 'nm_lang';

function storedLanguage(env) {
  try {
    return env.localStorage().getItem(NM_LANG);
  } catch {
    return null;
  }
}

/**
 * A language chosen before `nm_lang` existed, or whose `nm_lang` was lost, lives only in the
 * stored settings. English is left out: it is also what the settings' defaults write when no
 * language was ever chosen. Null when there is nothing to carry over.
 */
export function languageToCarryOver(settings, nmLang, startCode, known) {
  if (nmLang) return null;
  const code = settings && typeof settings.language === 'string' ? settings.language : '';
  if (code === '' || code === 'en' || code === startCode) return null;
  return known.some((lang) => lang.code === code) ? code : null;
}

// Writes `nm_lang` and reloads, so that the first rendering is in that language. Only when
// the value reads back, so a storage that refuses writes cannot make the page reload forever.
function reloadInLanguage(env, code) {
  try {
    const storage = env.localStorage();
    storage.setItem(NM_LANG, code);
    if (storage.getItem(NM_LANG) !== code) return false;
  } catch {
    return false;
  }
  env.reload();
  return true;
}

// Step 2. The language is the one the page head already rendered in (the stored choice, else
// the system language when it is one of the seven, else English), so the texts, <html lang>,
// the settings screen and the errors all agree. False when the page reloads instead.
async function startLanguage(app, env, settings) {
  const i18n = env.i18n();
  if (!i18n) return true;
  const start = typeof i18n.startLang === 'function' ? i18n.startLang() : storedLanguage(env) || 'en';
  const carried = languageToCarryOver(settings, storedLanguage(env), start, i18n.getAvailableLangs());
  if (carried && typeof env.reload === 'function' && reloadInLanguage(env, carried)) return false;
  try {
    await i18n.init(start);
  } catch (err) {
    report(env, 'loading the language', err);
  }
  app.currentLang = i18n.getLang();
  app.availableLangs = i18n.getAvailableLangs();
  return true;
}

// After the language: the store file could not be read and was set aside, so the settings
// are the defaults; the operator is told once why. From here on every notice of the storage
// (nothing can be stored, a write failed, the saved sign-in cannot be opened) is shown too,
// those raised while the settings were read first.
function noticeStoreReset(app, env) {
  const persistence = env.persistence;
  const show = (key) => {
    if (has(app, 'showToast')) app.showToast(t(key), 'error');
  };
  if (typeof persistence.takeStoreResetNotice === 'function' && persistence.takeStoreResetNotice()) {
    show('app.settings_reset');
  }
  if (typeof persistence.onNotice === 'function') persistence.onNotice(show);
}

// Step 3: only stored settings change the switches.
function takeSwitches(app, settings) {
  if (!settings) return;
  app.soundEnabled = settings.soundEnabled !== false;
  app.popupEnabled = settings.popupEnabled !== false;
  app.visitorOnlineSound = settings.visitorOnlineSound === true;
  app.startInTray = settings.startInTray === true;
  app.theme = settings.theme || 'system';
}

// Step 4
function applyTheme(app, env) {
  if (!has(app, 'applyTheme')) return;
  try {
    app.applyTheme(app.theme);
  } catch (err) {
    report(env, 'applying the theme', err);
  }
}

// Step 6
async function readVersion(app, env) {
  try {
    const version = await (await env.load('app')).getVersion();
    if (typeof version === 'string' && version !== '') app.appVersion = version;
  } catch {
    // Outside the shell or refused: the built-in version stays.
  }
}

// Step 7
function passSwitches(app, env) {
  if (env.soundPlayer) {
    env.soundPlayer.enabled = app.soundEnabled;
    env.soundPlayer.visitorOnlineSound = app.visitorOnlineSound;
  }
  if (env.popupManager) env.popupManager.enabled = app.popupEnabled;
}

/**
 * A pop-up's action: "open" shows and selects the chat, "accept" accepts it; both show the
 * chat screen and the window. With no conversation to act on (id 0, missing, or no base-10
 * integer) only the window is shown. Any other action is ignored. Nothing here is waited for.
 */
export function handleNotificationAction(app, payload, log = console) {
  if (!payload || typeof payload !== 'object') return;
  const { action, convId } = payload;
  if (action !== 'open' && action !== 'accept') return;
  const id = /^\s*[+-]?\d+/.test(String(convId ?? '')) ? Number.parseInt(String(convId), 10) : NaN;
  if (!Number.isSafeInteger(id) || id <= 0) {
    quietly(() => app._showMainWindow(), log);
    return;
  }
  app.page = 'chat';
  if (action === 'open') {
    if (app.tab === 'visitors') app.tab = 'active';
    if (has(app, 'selectChat')) quietly(() => app.selectChat(id), log);
  } else if (has(app, 'acceptChat')) {
    quietly(() => app.acceptChat(id), log);
  }
  quietly(() => app._showMainWindow(), log);
}

// Runs `fn` without waiting; its failure is logged, never raised.
function quietly(fn, log = console) {
  try {
    const result = fn();
    if (result && typeof result.catch === 'function') {
      result.catch((err) => log.warn('Background step failed:', err));
    }
  } catch (err) {
    log.warn('Background step failed:', err);
  }
}

// Step 8
async function startPopups(app, env) {
  const manager = env.popupManager;
  if (!manager) return;
  try {
    await manager.init();
  } catch (err) {
    report(env, 'starting the pop-up manager', err);
  }
  manager.onAction((payload) => handleNotificationAction(app, payload, env.log));
}

// Step 9
async function readAutostart(app) {
  if (!has(app, 'isAutostartEnabled')) return;
  try {
    app.autostartEnabled = (await app.isAutostartEnabled()) === true;
  } catch {
    app.autostartEnabled = false;
  }
}

// Step 11
function armAudioUnlock(env) {
  const player = env.soundPlayer;
  if (!player) return;
  env.document().addEventListener('click', () => quietly(() => player.unlock(), env.log), { once: true });
}

// Step 12
function scheduleUpdates(app, env) {
  if (!env.scheduleUpdateChecks) return;
  try {
    env.scheduleUpdateChecks(
      (progress) => {
        app.updateProgress = progress;
      },
      (status) => {
        app.updateStatus = status;
      },
    );
  } catch (err) {
    report(env, 'scheduling the update checks', err);
  }
}

// Step 13: the account part's restore of the stored session, then the session start.
// True when the session was entered, "retrying" while the account part waits for the
// service to answer; without those operations the sign-in path follows.
async function restoreSession(app, env) {
  if (!has(app, 'restoreSession')) return false;
  let outcome = false;
  try {
    outcome = await app.restoreSession();
  } catch (err) {
    report(env, 'restoring the session', err);
    return false;
  }
  if (outcome === RESTORE_RETRYING) return RESTORE_RETRYING;
  if (outcome !== true) return false;
  if (!has(app, '_postAuthInit')) {
    env.log.warn('Start: the stored session was accepted, but this build cannot enter it');
    return false;
  }
  try {
    await app._postAuthInit();
  } catch (err) {
    report(env, 'entering the restored session', err);
    // A session start that broke before it chose a screen must not leave the page loading.
    return app.page !== 'loading';
  }
  return true;
}

// Step 14
function showSignIn(app, env) {
  app.page = 'login';
  const afterRender = has(app, '$nextTick') ? (fn) => app.$nextTick(fn) : (fn) => setTimeout(fn, 0);
  afterRender(() => {
    if (has(app, 'initDeepLinkListener')) quietly(() => app.initDeepLinkListener(), env.log);
  });
  defineLinkHook(app, env);
}

// The host's hook for sign-in links; the account part decides whether a link is taken.
function defineLinkHook(app, env) {
  env.window().__handleDeepLink = (url) => {
    if (typeof url === 'string' && url.startsWith(DEEP_LINK_PREFIX) && has(app, '_handleDeepLinkAuth')) {
      quietly(() => app._handleDeepLinkAuth(url), env.log);
    }
  };
}

/** Runs the start; false when the page reloads instead (it then publishes nothing). */
export async function runStartSequence(app, env) {
  const settings = await readSettings(env);
  if (!(await startLanguage(app, env, settings))) return false;
  noticeStoreReset(app, env);
  takeSwitches(app, settings);
  applyTheme(app, env);
  passSwitches(app, env);
  // Three independent questions to the host, asked side by side before the window shows:
  // the host's first drawing of the window waits for the page's first paint, and the
  // answers would wait behind it. A host that is slow to answer does not keep the window
  // hidden for more than a moment.
  const questions = Promise.all([readVersion(app, env), startPopups(app, env), readAutostart(app)]);
  let timer = null;
  await Promise.race([questions, new Promise((resolve) => (timer = setTimeout(resolve, SHOW_WAIT_MS)))]);
  clearTimeout(timer);
  if (app.startInTray !== true) quietly(() => app._showMainWindow(), env.log);
  await questions;
  if (env.listenTrayActions) quietly(() => env.listenTrayActions(app), env.log);
  armAudioUnlock(env);
  scheduleUpdates(app, env);
  const restored = await restoreSession(app, env);
  if (restored === RESTORE_RETRYING) defineLinkHook(app, env);
  else if (!restored) showSignIn(app, env);
  return true;
}
