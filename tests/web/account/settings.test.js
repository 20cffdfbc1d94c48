// The settings screen: the stored switches, start with the system (also when the platform
// refuses), the profile with its picture, the password change and the account page.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import { createPersistence } from '../../../web/core/persistence.js';
import {
  MAX_AVATAR_BYTES,
  avatarInitial,
  autostartDescKey,
  avatarProblem,
  isAutostartEnabled,
  passwordChangeProblem,
  setAutostart,
  settingsPart,
} from '../../../web/account/settings.js';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';
import { dropLanguage, useLanguage } from '../i18n-fixture.js';
import { pictureFile } from '../picture-files.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const en = JSON.parse(fs.readFileSync(path.join(repoRoot, 'web', 'public', 'lang', 'en.json'), 'utf8'));

function englishT(key, params) {
  const text = en[key];
  if (text === undefined) return typeof params === 'string' ? params : key;
  if (!params || typeof params !== 'object') return text;
  return Object.entries(params).reduce((out, [name, value]) => out.split(`{${name}}`).join(String(value)), text);
}

beforeEach(() => {
  globalThis.t = englishT;
  window.localStorage.clear();
});

afterEach(() => {
  dropLanguage();
  removeFakeBridge();
});

// The settings store as the page uses it outside the desktop shell: local storage.
function localSettingsStore() {
  return createPersistence({
    loadStoreModule: () => Promise.reject(new Error('no store')),
    storage: () => window.localStorage,
    warn: () => {},
  });
}

const storedSettings = () => JSON.parse(window.localStorage.getItem('nemla_settings'));

function fakeApi(replies = {}) {
  const op = (name) =>
    vi.fn(async (...args) => {
      const reply = replies[name];
      return typeof reply === 'function' ? reply(...args) : reply;
    });
  return {
    me: op('me'),
    updateProfile: op('updateProfile'),
    uploadAvatar: op('uploadAvatar'),
    changePassword: op('changePassword'),
  };
}

function settingsScreen({ api = fakeApi(), env = {}, host = {} } = {}) {
  const store = localSettingsStore();
  const toasts = [];
  const app = compose(
    settingsPart({ loadSettings: store.loadSettings, storeSettings: store.storeSettings, ...env }),
    {
      _api: api,
      theme: 'system',
      apiUrl: 'http://127.0.0.1:9',
      appVersion: '1.2.0',
      profileData: null,
      profileEdit: { name: '', company: '' },
      openUrl: vi.fn(async () => {}),
      resolveUrl(p) {
        return `${this.apiUrl}${p}`;
      },
      showToast(message, type = 'success') {
        toasts.push({ message, type });
      },
      ...host,
    },
  );
  return { app, api, toasts, store };
}

// A console stand-in that keeps what it was given.
function recordingLog() {
  const lines = [];
  const keep = (level) => (...args) => lines.push([level, ...args]);
  return { lines, log: keep('log'), warn: keep('warn'), error: keep('error') };
}

const fail = (message) => () => {
  throw new TypeError(message);
};

// A picked file as the file input gives it.
function pickedFile(type, size) {
  const file = pictureFile(type, size);
  return { target: { files: [file], value: 'C:\\fakepath\\picture' } };
}

describe('the stored switches', () => {
  it.each(['soundEnabled', 'popupEnabled', 'visitorOnlineSound', 'startInTray'])(
    '%s: a click flips it, writes the whole record and keeps the stored language',
    async (field) => {
      window.localStorage.setItem(
        'nemla_settings',
        JSON.stringify({ soundEnabled: true, popupEnabled: true, visitorOnlineSound: false, language: 'de', theme: 'system' }),
      );
      const { app, toasts } = settingsScreen({ host: { theme: 'dark' } });
      const before = app[field];
      await app.toggleSetting(field);
      expect(app[field]).toBe(!before);
      const expected = {
        soundEnabled: true,
        popupEnabled: true,
        visitorOnlineSound: false,
        startInTray: false,
        language: 'de',
        theme: 'dark',
        [field]: !before,
      };
      expect(storedSettings()).toEqual(expected);
      expect(toasts).toEqual([{ message: 'Settings saved', type: 'success' }]);
    },
  );

  it('with nothing stored, the record gets the defaults under the switches', async () => {
    const { app } = settingsScreen();
    await app.toggleSetting('soundEnabled');
    expect(storedSettings()).toEqual({
      soundEnabled: false,
      popupEnabled: true,
      visitorOnlineSound: false,
      startInTray: false,
      language: 'en',
      theme: 'system',
    });
  });

  it('the sound player and the pop-up manager take the switches when they exist', async () => {
    const soundPlayer = { enabled: true, visitorOnlineSound: false };
    const popupManager = { enabled: true };
    const { app } = settingsScreen({ env: { soundPlayer, popupManager } });
    await app.toggleSetting('visitorOnlineSound');
    await app.toggleSetting('popupEnabled');
    await app.toggleSetting('soundEnabled');
    expect(soundPlayer).toEqual({ enabled: false, visitorOnlineSound: true });
    expect(popupManager).toEqual({ enabled: false });
  });

  it('a store that fails to write shows the failure in the interface language, not "Settings saved"', async () => {
    const log = recordingLog();
    const { app, toasts } = settingsScreen({
      env: { storeSettings: () => Promise.reject(new Error('disk full')), log },
    });
    await app.toggleSetting('popupEnabled');
    expect(app.popupEnabled).toBe(false);
    expect(toasts).toEqual([{ message: 'Settings could not be saved', type: 'error' }]);
    expect(log.lines).toEqual([['warn', 'Settings not stored:', 'disk full']]);
  });

  it('names outside the switches are refused', async () => {
    const { app, toasts } = settingsScreen();
    await app.toggleSetting('theme');
    await app.toggleSetting('token');
    expect(toasts).toEqual([]);
    expect(window.localStorage.getItem('nemla_settings')).toBeNull();
  });
});

describe('start with the system', () => {
  it.each([
    [false, 'autostart.enable', 'Autostart enabled'],
    [true, 'autostart.disable', 'Autostart disabled'],
  ])('from %s: calls %s and toasts "%s", writing no settings', async (from, operation, shown) => {
    const bridge = installFakeBridge({ answers: {} });
    const { app, toasts } = settingsScreen();
    app.autostartEnabled = from;
    await app.toggleAutostart();
    expect(bridge.commands()).toEqual([operation]);
    expect(app.autostartEnabled).toBe(!from);
    expect(toasts).toEqual([{ message: shown, type: 'success' }]);
    expect(window.localStorage.getItem('nemla_settings')).toBeNull();
  });

  it('a refusal by the platform shows the state the platform reports, and the failure', async () => {
    const bridge = installFakeBridge({
      answers: {
        'autostart.enable': () => {
          throw new Error('cannot write the autostart entry');
        },
        'autostart.is_enabled': false,
      },
    });
    const log = recordingLog();
    const { app, toasts } = settingsScreen({ env: { log } });
    await app.toggleAutostart();
    expect(bridge.commands()).toEqual(['autostart.enable', 'autostart.is_enabled']);
    expect(app.autostartEnabled).toBe(false);
    // The platform's words go to the console only.
    expect(toasts).toEqual([{ message: 'Autostart could not be changed', type: 'error' }]);
    expect(log.lines).toEqual([['warn', 'Autostart not changed:', 'cannot write the autostart entry']]);
  });

  it.each([
    ['de', 'Autostart konnte nicht geändert werden'],
    ['uk', 'Не вдалося змінити автозапуск'],
  ])('the platform\'s refusal reads in the interface language (%s)', async (lang, text) => {
    installFakeBridge({ answers: { 'autostart.enable': fail('Access is denied.'), 'autostart.is_enabled': false } });
    await useLanguage(lang);
    const { app, toasts } = settingsScreen({ env: { log: recordingLog() } });
    await app.toggleAutostart();
    expect(toasts).toEqual([{ message: text, type: 'error' }]);
  });

  it('a disable that fails while the entry stays leaves the switch on', async () => {
    installFakeBridge({
      answers: {
        'autostart.disable': () => {
          throw new Error('denied');
        },
        'autostart.is_enabled': true,
      },
    });
    const { app, toasts } = settingsScreen();
    app.autostartEnabled = true;
    await app.toggleAutostart();
    expect(app.autostartEnabled).toBe(true);
    expect(toasts.map((t) => t.type)).toEqual(['error']);
  });

  it('outside the desktop shell the switch falls back to off', async () => {
    const { app, toasts } = settingsScreen({ env: { log: recordingLog() } });
    await app.toggleAutostart();
    expect(app.autostartEnabled).toBe(false);
    expect(toasts).toEqual([{ message: 'Autostart could not be changed', type: 'error' }]);
  });

  it('a second click while the first runs is ignored', async () => {
    let release;
    const setAutostartSlow = vi.fn(() => new Promise((r) => (release = r)));
    const { app } = settingsScreen({ env: { setAutostart: setAutostartSlow } });
    const first = app.toggleAutostart();
    await app.toggleAutostart();
    release({ ok: true });
    await first;
    expect(setAutostartSlow).toHaveBeenCalledTimes(1);
    expect(app.autostartEnabled).toBe(true);
  });

  it.each([
    ['the platform says on', { 'autostart.is_enabled': true }, true],
    ['the platform says off', { 'autostart.is_enabled': false }, false],
    ['the platform fails', { 'autostart.is_enabled': fail('gone') }, false],
  ])('isAutostartEnabled when %s', async (_what, answers, expected) => {
    installFakeBridge({ answers });
    expect(await isAutostartEnabled()).toBe(expected);
    const { app } = settingsScreen();
    expect(await app.isAutostartEnabled()).toBe(expected);
  });

  it('setAutostart reports the outcome instead of raising', async () => {
    installFakeBridge({ answers: { 'autostart.disable': fail('no entry') } });
    expect(await setAutostart(true)).toEqual({ ok: true });
    expect(await setAutostart(false)).toEqual({ ok: false, error: 'no entry' });
  });
});

describe('password change', () => {
  it.each([
    ['abcde', 'abcde', 'Min 6 characters'],
    ['abcdef', 'abcdeg', 'Passwords do not match'],
    ['abc', 'abd', 'Passwords do not match'],
    ['', 'x', 'Passwords do not match'],
    ['', '', 'Min 6 characters'],
    ['abcdef', 'abcdef', null],
  ])('new %j with confirmation %j: %s', (next, confirm, message) => {
    const problem = passwordChangeProblem({ current: '', new: next, confirm });
    expect(problem === null ? null : englishT(problem)).toBe(message);
  });

  it('a refused form sends nothing and shows the message in the form', async () => {
    const { app, api } = settingsScreen();
    app.passwordChange = { current: 'old', new: 'abcde', confirm: 'abcde' };
    await app.changePasswordSubmit();
    expect(app.passwordError).toBe('Min 6 characters');
    expect(api.changePassword).not.toHaveBeenCalled();
  });

  it('sends the passwords as typed (an empty current one too) and empties the fields on success', async () => {
    const api = fakeApi({ changePassword: { success: true, message: 'Password changed' } });
    const { app, toasts } = settingsScreen({ api });
    app.passwordError = 'old error';
    app.passwordChange = { current: '', new: 'abcdef', confirm: 'abcdef' };
    await app.changePasswordSubmit();
    expect(api.changePassword).toHaveBeenCalledWith({ current_password: '', new_password: 'abcdef' });
    expect(app.passwordChange).toEqual({ current: '', new: '', confirm: '' });
    expect([app.passwordError, app.passwordChanging]).toEqual(['', false]);
    expect(toasts).toEqual([{ message: 'Password changed', type: 'success' }]);
  });

  it.each([
    [{ success: false, error: 'Current password is incorrect', message: 'm' }, 'Current password is incorrect'],
    [{ success: false, message: 'Too many attempts' }, 'Too many attempts'],
    [{ success: false }, 'Error'],
    [() => { throw new TypeError('Failed to fetch'); }, 'Failed to fetch'],
  ])('an answer %j shows "%s" in the form and keeps the fields', async (reply, shown) => {
    const { app, toasts } = settingsScreen({ api: fakeApi({ changePassword: reply }) });
    app.passwordChange = { current: 'wrong', new: 'abcdef', confirm: 'abcdef' };
    await app.changePasswordSubmit();
    expect(app.passwordError).toBe(shown);
    expect(app.passwordChange).toEqual({ current: 'wrong', new: 'abcdef', confirm: 'abcdef' });
    expect(app.passwordChanging).toBe(false);
    expect(toasts).toEqual([]);
  });
});

describe('profile picture', () => {
  it.each([
    ['image/png', MAX_AVATAR_BYTES, null],
    ['image/jpeg', 1, null],
    ['image/webp', 10, null],
    ['image/gif', 10, null],
    ['image/png', MAX_AVATAR_BYTES + 1, 'Max 2 MB'],
    ['image/bmp', 10, 'Only JPEG, PNG, WebP'],
    ['', 10, 'Only JPEG, PNG, WebP'],
  ])('%s of %i bytes: %s', (type, size, message) => {
    const problem = avatarProblem({ type, size });
    expect(problem === null ? null : englishT(problem)).toBe(message);
  });

  it.each([
    ['image/png', MAX_AVATAR_BYTES + 1, 'Max 2 MB'],
    ['image/bmp', 10, 'Only JPEG, PNG, WebP'],
  ])('a refused %s is not uploaded', async (type, size, message) => {
    const { app, api, toasts } = settingsScreen();
    await app.uploadProfileAvatar(pickedFile(type, size));
    expect(api.uploadAvatar).not.toHaveBeenCalled();
    expect(toasts).toEqual([{ message, type: 'error' }]);
  });

  it('a picture of exactly 2 MB is uploaded and the new picture shows at once', async () => {
    const user = { id: 1, name: 'Dana', avatar_url: '/uploads/avatars/1-abc.png' };
    const api = fakeApi({ uploadAvatar: { success: true, user } });
    const { app, toasts } = settingsScreen({ api });
    const event = pickedFile('image/png', MAX_AVATAR_BYTES);
    await app.uploadProfileAvatar(event);
    expect(api.uploadAvatar).toHaveBeenCalledWith(event.target.files[0]);
    expect(app.profileData).toBe(user);
    expect(app.profileAvatarUrl).toBe('http://127.0.0.1:9/uploads/avatars/1-abc.png');
    expect(toasts).toEqual([{ message: 'Avatar updated', type: 'success' }]);
    expect(event.target.value).toBe('');
  });

  it('a success without a user keeps the profile', async () => {
    const before = { id: 1, name: 'Dana', avatar_url: '' };
    const { app } = settingsScreen({ api: fakeApi({ uploadAvatar: { success: true } }), host: { profileData: before } });
    await app.uploadProfileAvatar(pickedFile('image/gif', 10));
    expect(app.profileData).toBe(before);
  });

  it.each([
    [{ success: false, error: 'Only JPEG, PNG, WebP or GIF images' }, 'Only JPEG, PNG, WebP or GIF images'],
    [{ success: false, message: 'not shown' }, 'Upload error'],
    [fail('offline'), 'Upload error'],
  ])('an answer %j toasts "%s"', async (reply, shown) => {
    const { app, toasts } = settingsScreen({ api: fakeApi({ uploadAvatar: reply }) });
    await app.uploadProfileAvatar(pickedFile('image/png', 10));
    expect(toasts).toEqual([{ message: shown, type: 'error' }]);
  });

  it('no chosen file does nothing', async () => {
    const { app, api, toasts } = settingsScreen();
    await app.uploadProfileAvatar({ target: { files: [] } });
    expect(api.uploadAvatar).not.toHaveBeenCalled();
    expect(toasts).toEqual([]);
  });

  it.each([
    ['dana', 'D'],
    ['  ölga', 'Ö'],
    ['', 'U'],
    [undefined, 'U'],
  ])('the initial of %j is %s', (name, initial) => {
    expect(avatarInitial(name)).toBe(initial);
  });
});

describe('profile', () => {
  it('saves name and company as typed, empty texts included', async () => {
    const user = { id: 1, name: '', company: 'Acme' };
    const api = fakeApi({ updateProfile: { success: true, user } });
    const { app, toasts } = settingsScreen({ api, host: { profileEdit: { name: '', company: 'Acme' } } });
    await app.saveProfile();
    expect(api.updateProfile).toHaveBeenCalledWith({ name: '', company: 'Acme' });
    expect(app.profileData).toBe(user);
    expect(app.profileEdit).toEqual({ name: '', company: 'Acme' });
    expect([toasts, app.profileSaving]).toEqual([[{ message: 'Profile saved', type: 'success' }], false]);
  });

  it('a reply without a user leaves the profile as it was', async () => {
    const before = { id: 1, name: 'Dana' };
    const { app } = settingsScreen({ api: fakeApi({ updateProfile: { success: true } }), host: { profileData: before } });
    await app.saveProfile();
    expect(app.profileData).toBe(before);
  });

  it.each([
    [{ success: false, error: 'Invalid name' }, 'Invalid name'],
    [{ success: false, message: 'not shown' }, 'Error'],
    [fail('Failed to fetch'), 'Failed to fetch'],
  ])('an answer %j toasts "%s" and keeps the form', async (reply, shown) => {
    const { app, toasts } = settingsScreen({ api: fakeApi({ updateProfile: reply }), host: { profileEdit: { name: 'Typed', company: '' } } });
    await app.saveProfile();
    expect(toasts).toEqual([{ message: shown, type: 'error' }]);
    expect(app.profileEdit.name).toBe('Typed');
    expect(app.profileSaving).toBe(false);
  });

  it.each([
    ['a name', { name: 'Da\u0000na', company: '' }],
    ['a company', { name: 'Dana', company: 'Acme\u001b' }],
  ])('%s with control characters is not sent and nothing says "saved"', async (_, edit) => {
    const api = fakeApi({ updateProfile: { success: true } });
    const { app, toasts } = settingsScreen({ api, host: { profileEdit: edit } });
    await app.saveProfile();
    expect(api.updateProfile).not.toHaveBeenCalled();
    expect(toasts).toEqual([{ message: 'Remove the control characters', type: 'error' }]);
    expect(app.profileEdit).toEqual(edit);
  });

  it('loading the profile fills the form; without a client nothing is asked', async () => {
    const api = fakeApi({ me: { success: true, user: { id: 1, name: 'Dana Demo', company: null } } });
    const { app } = settingsScreen({ api });
    await app.loadProfile();
    expect(app.profileEdit).toEqual({ name: 'Dana Demo', company: '' });
    expect(app.profileData.name).toBe('Dana Demo');

    app._api = null;
    app.profileEdit = { name: 'kept', company: '' };
    await app.loadProfile();
    expect(app.profileEdit.name).toBe('kept');
  });

  it.each([
    ['a refusal', { success: false, user: { name: 'ignored' } }],
    ['a failed request', fail('offline')],
  ])('%s keeps the shown profile', async (_what, reply) => {
    const before = { id: 1, name: 'Dana' };
    const { app } = settingsScreen({ api: fakeApi({ me: reply }), host: { profileData: before, profileEdit: { name: 'Dana', company: '' } } });
    await app.loadProfile();
    expect(app.profileData).toBe(before);
    expect(app.profileEdit.name).toBe('Dana');
    expect(app.profileLoading).toBe(false);
  });
});

describe('account and about', () => {
  it.each([
    ['https://api.nemla.chat', 'https://api.nemla.chat/account/delete'],
    ['https://api.nemla.chat/', 'https://api.nemla.chat/account/delete'],
  ])('the account page of %s is the fixed service address, not apiUrl', async (base, url) => {
    const { app } = settingsScreen({ env: { serviceBaseUrl: base }, host: { apiUrl: 'http://127.0.0.1:8787' } });
    await app.openDeleteAccountPage();
    expect(app.openUrl).toHaveBeenCalledWith(url);
  });

  it.each([
    ['1.2.0', '1.2.0'],
    ['1.7.3', '1.7.3'],
    ['', '1.2.0'],
    [undefined, '1.2.0'],
  ])('version %j is shown as %s', (appVersion, shown) => {
    const { app } = settingsScreen({ host: { appVersion } });
    expect(app.versionText).toBe(shown);
  });

  it.each([
    [true, true],
    [false, false],
    [undefined, false],
  ])('connected %j shows connected: %s', (connected, shown) => {
    const { app } = settingsScreen({ host: { connected } });
    expect(app.wsConnected).toBe(shown);
  });
});

describe('the autostart description', () => {
  it.each([
    ['Linux x86_64', 'settings.autostart_desc_system'],
    ['', 'settings.autostart_desc_system'],
    [undefined, 'settings.autostart_desc_system'],
    ['MacIntel', 'settings.autostart_desc_system'],
    ['Win32', 'settings.autostart_desc'],
  ])('on the platform %j reads %s', (platformName, key) => {
    expect(autostartDescKey(platformName)).toBe(key);
    expect(settingsPart({ platformName }).autostartDescKey).toBe(key);
  });
});
