// The operators screen: reading the operator keys and the routing, the nine-key save, the
// avatar checks, Telegram notifications, the routing list and its save, and the template.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  MAX_AVATAR_BYTES,
  OPERATOR_KEYS,
  ROUTING_SAVED_MS,
  buildRoutingList,
  entryInitial,
  isOn,
  operatorConfigFrom,
  operatorKeysBody,
  operatorsPart,
  ownEntry,
  readRouting,
  readStoredFlag,
  readTimeout,
  routingText,
  sameId,
  showsOperatorButton,
} from '../../../web/admin/operators.js';
import { compose } from '../../../web/core/compose.js';
import { disguisedFile, pictureFile } from '../picture-files.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const EN = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
const englishT = (key, params) => {
  const text = Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key;
  return params && typeof params === 'object' ? text.replace(/\{(\w+)\}/g, (m, name) => (name in params ? String(params[name]) : m)) : text;
};

class Deferred {
  constructor() {
    this.promise = new Promise((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
  }
}

const OLGA = { user_id: 3, name: 'Olga Operator', email: 'olga@example.com', avatar_url: '/uploads/olga.png', is_owner: false, is_online: true };
const NINA = { user_id: 5, name: '', email: 'nina@example.com', avatar_url: null, is_owner: false, is_online: 0 };
const PAT = { user_id: 7, name: 'Pat', email: 'pat@example.com', avatar_url: null, is_owner: false, is_online: 'yes' };
const PROFILE = { id: 1, name: 'Dana Demo', email: 'dana@example.com', avatar_url: '/uploads/dana.png' };

const STORED = {
  site_id: 1,
  bot_name: 'Shop Assistant',
  operator_enabled: 't',
  operator_name: 'Dana',
  operator_position: 'Support',
  operator_avatar_url: '',
  operator_timeout: '90',
  operator_offline_message: 'Back soon',
  show_operator_button: true,
  email_notify_enabled: 0,
  email_notify_address: '',
  operator_routing: '{"mode":"priority","list":[3,1],"include_owner":false}',
};

// A REST client whose operations answer from a script: a value, a function of the call's
// arguments, or a Deferred the test settles. Unscripted operations answer {success: true}.
function scriptedApi(script = {}) {
  const calls = [];
  const answer = (name) => (...args) => {
    calls.push({ name, args: structuredClone(args) });
    const scripted = script[name];
    if (scripted === undefined) return Promise.resolve({ success: true });
    if (scripted instanceof Deferred) return scripted.promise;
    try {
      return Promise.resolve(typeof scripted === 'function' ? scripted(...args) : scripted);
    } catch (err) {
      return Promise.reject(err);
    }
  };
  const api = { calls, callsOf: (name) => calls.filter((c) => c.name === name), script };
  for (const name of [
    'getChatbotConfig',
    'updateChatbotConfig',
    'getTelegramStatus',
    'connectTelegramNotifications',
    'disconnectTelegramNotifications',
    'getTeam',
  ]) {
    api[name] = answer(name);
  }
  return api;
}

function defaultScript() {
  return {
    getChatbotConfig: () => ({ success: true, config: structuredClone(STORED) }),
    getTelegramStatus: { success: true, connected: true, username: 'dana_tg' },
    getTeam: () => ({ success: true, operators: [structuredClone(OLGA), structuredClone(NINA)] }),
  };
}

function makeApp({ script = {}, env = {}, state = {}, ...fields } = {}) {
  const api = scriptedApi({ ...defaultScript(), ...script });
  const toasts = [];
  const opened = [];
  const log = { error: vi.fn(), warn: vi.fn() };
  const host = {
    _api: api,
    page: 'dashboard',
    siteId: 1,
    sites: [
      { id: 1, name: 'Demo Shop', access_role: 'owner' },
      { id: 3, name: 'Bikes', access_role: 'operator' },
    ],
    profileData: { ...PROFILE },
    apiUrl: 'http://svc.test',
    showToast(message, type = 'success') {
      toasts.push({ message, type });
    },
    resolveUrl(p) {
      return /^(https?:|data:)/.test(p) ? p : `${this.apiUrl}${p}`;
    },
    async openUrl(url) {
      opened.push(url);
    },
    ...fields,
  };
  const app = compose(host, operatorsPart({ log, confirm: () => true, ...env }));
  Object.assign(app, state);
  return { app, api, toasts, opened, log };
}

beforeEach(() => {
  globalThis.t = englishT;
});

afterEach(() => {
  delete globalThis.t;
  vi.useRealTimers();
});

// ---------------------------------------------------------------------------------------------

describe('reading the stored values', () => {
  it.each([
    [true, true],
    ['t', true],
    ['1', true],
    [1, true],
    ['f', false],
    ['true', false],
    [0, false],
    [false, false],
    [undefined, false],
    [null, false],
  ])('live chat / e-mail flag %j reads %s', (value, on) => {
    expect(readStoredFlag(value)).toBe(on);
  });

  it.each([
    [undefined, true],
    [true, true],
    ['false', true],
    [0, true],
    [false, false],
  ])('operator button %j shows %s', (value, on) => {
    expect(showsOperatorButton(value)).toBe(on);
  });

  it.each([
    ['90', 90],
    [90, 90],
    ['45.9', 45],
    [12.7, 12],
    ['120 s', 120],
    ['abc', 60],
    [0, 60],
    ['0', 60],
    ['', 60],
    [undefined, 60],
    [null, 60],
  ])('time-out %j reads %i', (value, seconds) => {
    expect(readTimeout(value)).toBe(seconds);
  });

  it.each([
    [true, true],
    [2, true],
    ['x', true],
    [0, false],
    ['', false],
    [null, false],
    [undefined, false],
    [false, false],
  ])('status and entry flag %j counts %s', (value, on) => {
    expect(isOn(value)).toBe(on);
  });

  it('keeps every other key of the record and normalises the flags and the time-out', () => {
    const config = operatorConfigFrom(STORED);
    expect(config).toEqual({ ...STORED, operator_enabled: true, email_notify_enabled: false, operator_timeout: 90 });
  });

  it('takes a reply without fields as a record that is switched off', () => {
    expect(operatorConfigFrom({ success: true })).toMatchObject({ operator_enabled: false, email_notify_enabled: false, operator_timeout: 60 });
  });
});

describe('the routing text', () => {
  const DEFAULTS = { mode: 'all', list: [], include_owner: true };

  it.each([
    ['not JSON', '{mode: all', DEFAULTS],
    ['empty', '', DEFAULTS],
    ['missing', undefined, DEFAULTS],
    ['a list', '[1,2]', DEFAULTS],
    ['without mode', '{"list":[3]}', { mode: 'all', list: [3], include_owner: true }],
    ['an unknown mode', '{"mode":"random","list":[]}', DEFAULTS],
    ['owner left out', '{"mode":"priority","list":[3,"1"],"include_owner":false}', { mode: 'priority', list: [3, '1'], include_owner: false }],
    ['owner flag as text', '{"mode":"priority","include_owner":"false"}', { mode: 'priority', list: [], include_owner: true }],
  ])('%s', (_name, value, routing) => {
    expect(readRouting(value)).toEqual(routing);
  });

  it('is written without blanks, members in order, ids as they came', () => {
    expect(routingText('priority', [3, '7', 1], false)).toBe('{"mode":"priority","list":[3,"7",1],"include_owner":false}');
  });
});

describe('the routing list', () => {
  const own = ownEntry(PROFILE);
  const team = [OLGA, NINA, PAT];
  const ids = (list) => list.map((e) => e.user_id);

  it('builds the own entry from the profile, with fall-backs', () => {
    expect(own).toEqual({ user_id: 1, name: 'Dana Demo', email: 'dana@example.com', avatar_url: '/uploads/dana.png', is_owner: true, is_online: true });
    expect(ownEntry({ email: 'x@example.com' })).toMatchObject({ user_id: 0, name: 'x@example.com', avatar_url: null });
    expect(ownEntry(null)).toEqual({ user_id: 0, name: 'Owner', email: '', avatar_url: null, is_owner: true, is_online: true });
  });

  it.each([
    ['saved order kept, the team rest appended in team order', [7, 1], true, [7, 1, 3, 5]],
    ['a user no longer in the team is dropped', [3, 42, 1], true, [3, 1, 5, 7]],
    ['an owner missing from the order comes first', [5, 3], true, [1, 5, 3, 7]],
    ['ids in text form match', ['7', '1'], true, [7, 1, 3, 5]],
    ['a repeated id is taken once', [3, 3, 1], true, [3, 1, 5, 7]],
    ['no order at all', [], true, [1, 3, 5, 7]],
  ])('%s', (_name, list, isOwner, expected) => {
    expect(ids(buildRoutingList({ list, own, team, isOwner }))).toEqual(expected);
  });

  it('for anyone but the owner holds at most the own entry, when the order names it', () => {
    expect(buildRoutingList({ list: [3, 1], own, team: [], isOwner: false })).toEqual([own]);
    expect(buildRoutingList({ list: [3], own, team: [], isOwner: false })).toEqual([]);
  });

  it('does not list the owner twice when the team carries the owner too', () => {
    const withOwner = [{ user_id: '1', name: 'Dana (team)', is_owner: true }, OLGA];
    expect(buildRoutingList({ list: [], own, team: withOwner, isOwner: true })).toEqual([own, OLGA]);
  });

  it.each([
    [{ name: 'olga' }, 'O'],
    [{ name: '', email: 'nina@x' }, 'N'],
    [{}, '?'],
    [{ name: 'ädam' }, 'Ä'],
  ])('initial of %j is %s', (entry, letter) => {
    expect(entryInitial(entry)).toBe(letter);
  });

  it.each([
    [1, '1', true],
    ['07', 7, true],
    [3, 4, false],
    [null, null, false],
    ['', 0, false],
    ['a', 'a', true],
  ])('ids %j and %j are the same: %s', (a, b, same) => {
    expect(sameId(a, b)).toBe(same);
  });
});

// ---------------------------------------------------------------------------------------------

describe('loadOperators', () => {
  it('reads the record, then the Telegram status, then the site team, one after the other', async () => {
    const { app, api } = makeApp();
    await app.loadOperators();

    expect(api.calls.map((c) => c.name)).toEqual(['getChatbotConfig', 'getTelegramStatus', 'getTeam']);
    expect(api.calls.every((c) => c.args[0] === 1)).toBe(true);
    expect(app.opConfig).toMatchObject({ operator_enabled: true, email_notify_enabled: false, operator_timeout: 90, bot_name: 'Shop Assistant' });
    expect(app.tgConnected).toBe(true);
    expect(app.tgUsername).toBe('dana_tg');
    expect(app.isOwnerOfSite).toBe(true);
    expect(app.ownerInfo).toMatchObject({ user_id: 1, name: 'Dana Demo', is_owner: true });
    expect(app.routingMode).toBe('priority');
    expect(app.includeOwner).toBe(false);
    expect(app.routingOperators.map((e) => e.user_id)).toEqual([3, 1, 5]);
    expect(app.opLoading).toBe(false);
  });

  it('shows the loading state while it runs', async () => {
    const config = new Deferred();
    const { app } = makeApp({ script: { getChatbotConfig: config } });
    const loading = app.loadOperators();
    expect(app.opLoading).toBe(true);
    config.resolve({ success: true, config: STORED });
    await loading;
    expect(app.opLoading).toBe(false);
  });

  it('a failed load keeps the record held, shows no toast, and still builds the routing list', async () => {
    const held = operatorConfigFrom(STORED);
    const { app, toasts, log } = makeApp({
      state: { opConfig: held },
      script: { getChatbotConfig: () => Promise.reject(new Error('offline')), getTeam: () => Promise.reject(new Error('offline')) },
    });
    await app.loadOperators();

    expect(app.opConfig).toBe(held);
    expect(log.error).toHaveBeenCalledWith('operators load error:', expect.any(Error));
    expect(log.warn).toHaveBeenCalledWith('routing: getTeam failed', expect.any(Error));
    expect(toasts).toEqual([]);
    // The site team is unknown: the owner's own entry alone.
    expect(app.routingOperators.map((e) => e.user_id)).toEqual([1]);
    expect(app.opLoading).toBe(false);
  });

  it('a refusal is a failed load, not a record that is switched off', async () => {
    const { app, api, log } = makeApp({ script: { getChatbotConfig: { success: false, error: 'Site not found' } } });
    await app.loadOperators();
    expect(app.opConfig).toBeNull();
    expect(log.error).toHaveBeenCalledWith('operators load error:', expect.any(Error));
    expect(api.callsOf('getTelegramStatus')).toHaveLength(0);
  });

  it('takes a reply without config as the record itself', async () => {
    const { app } = makeApp({ script: { getChatbotConfig: { success: true, operator_enabled: 1, operator_name: 'Flat' } } });
    await app.loadOperators();
    expect(app.opConfig).toMatchObject({ operator_enabled: true, operator_name: 'Flat', operator_timeout: 60 });
    expect(app.routingMode).toBe('all');
    expect(app.includeOwner).toBe(true);
  });

  it.each([
    ['a refusal', { success: false, connected: true, username: 'x' }],
    ['a failed request', () => Promise.reject(new Error('offline'))],
  ])('the Telegram status stays as it was after %s', async (_name, answer) => {
    const { app, toasts } = makeApp({ state: { tgConnected: true, tgUsername: 'before' }, script: { getTelegramStatus: answer } });
    await app.loadOperators();
    expect(app.tgConnected).toBe(true);
    expect(app.tgUsername).toBe('before');
    expect(toasts).toEqual([]);
  });

  it('reads a Telegram status without a user name as empty', async () => {
    const { app } = makeApp({ script: { getTelegramStatus: { success: true, connected: 0 } } });
    await app.loadOperators();
    expect(app.tgConnected).toBe(false);
    expect(app.tgUsername).toBe('');
  });

  it('does not load the site team for someone who does not own the site', async () => {
    const { app, api } = makeApp({ siteId: 3 });
    await app.loadOperators();
    expect(api.callsOf('getTeam')).toHaveLength(0);
    expect(app.isOwnerOfSite).toBe(false);
    expect(app.routingOperators.map((e) => e.user_id)).toEqual([1]);
  });

  it('finds the site when the ids differ only in form', async () => {
    const { app } = makeApp({ siteId: '1' });
    await app.loadOperators();
    expect(app.isOwnerOfSite).toBe(true);
  });

  it('drops a record that arrives after the current site has changed', async () => {
    const config = new Deferred();
    const { app, api } = makeApp({ script: { getChatbotConfig: config } });
    const loading = app.loadOperators();
    app.siteId = 3;
    app.opConfig = null;
    config.resolve({ success: true, config: STORED });
    await loading;
    expect(app.opConfig).toBeNull();
    expect(api.callsOf('getTelegramStatus')).toHaveLength(0);
    expect(api.callsOf('getTeam')).toHaveLength(0);
  });

  it('forgets the connect link of the site shown before', async () => {
    const { app } = makeApp();
    app.tgDeepLink = 'https://t.me/bot?start=old';
    await app.loadOperators();
    expect(app.tgDeepLink).toBe('');
  });
});

describe('openOperators', () => {
  it('loads the screen the first time', async () => {
    const { app, api } = makeApp();
    await app.openOperators();
    expect(app.page).toBe('operators');
    expect(api.callsOf('getChatbotConfig')).toHaveLength(1);
  });

  it('with the record held, reads the site team again and rebuilds the unsaved choices', async () => {
    const { app, api } = makeApp();
    await app.loadOperators();
    app.routingMode = 'all';
    app.includeOwner = true;
    app.moveOperator(0, 1);
    api.script.getTeam = () => ({ success: true, operators: [OLGA, NINA, PAT] });

    await app.openOperators();
    expect(api.callsOf('getChatbotConfig')).toHaveLength(1);
    expect(api.callsOf('getTelegramStatus')).toHaveLength(1);
    expect(api.callsOf('getTeam')).toHaveLength(2);
    expect(app.routingMode).toBe('priority');
    expect(app.includeOwner).toBe(false);
    expect(app.routingOperators.map((e) => e.user_id)).toEqual([3, 1, 5, 7]);
  });
});

// ---------------------------------------------------------------------------------------------

describe('saveOperators', () => {
  async function loaded(options) {
    const made = makeApp(options);
    await made.app.loadOperators();
    made.api.calls.length = 0;
    return made;
  }

  it('sends exactly the nine operator keys and shows "Settings saved"', async () => {
    const { app, api, toasts } = await loaded();
    await app.saveOperators();
    const [call] = api.callsOf('updateChatbotConfig');
    expect(call.args[0]).toBe(1);
    expect(Object.keys(call.args[1])).toEqual(OPERATOR_KEYS);
    expect(call.args[1]).toEqual({
      operator_enabled: true,
      operator_name: 'Dana',
      operator_position: 'Support',
      operator_avatar_url: '',
      operator_timeout: 90,
      operator_offline_message: 'Back soon',
      show_operator_button: true,
      email_notify_enabled: false,
      email_notify_address: '',
    });
    expect(toasts).toEqual([{ message: 'Settings saved', type: 'success' }]);
    expect(app.opSaving).toBe(false);
  });

  it('fills in the texts the record lacks and leaves out a time-out that is no sound number', () => {
    expect(operatorKeysBody({ operator_enabled: false, operator_timeout: '', show_operator_button: 'false', email_notify_enabled: 1 })).toEqual({
      operator_enabled: false,
      operator_name: '',
      operator_position: '',
      operator_avatar_url: '',
      operator_offline_message: '',
      show_operator_button: true,
      email_notify_enabled: true,
      email_notify_address: '',
    });
    expect(operatorKeysBody({ operator_timeout: 0, show_operator_button: false })).not.toHaveProperty('operator_timeout');
    expect(operatorKeysBody({ operator_timeout: 0, show_operator_button: false }).show_operator_button).toBe(false);
    expect(operatorKeysBody({ operator_timeout: 4000 })).not.toHaveProperty('operator_timeout');
    expect(operatorKeysBody({ operator_timeout: '120' }).operator_timeout).toBe(120);
  });

  it.each([
    ['operator_timeout', 'emptied', '', 'Enter a whole number from 1 to 3600', 45],
    ['operator_timeout', 'huge', 99999, 'Enter a whole number from 1 to 3600', 3600],
    ['operator_timeout', 'negative', -5, 'Enter a whole number from 1 to 3600', 1],
    ['operator_timeout', 'fractional', 1.5, 'Enter a whole number from 1 to 3600', 2],
    ['operator_name', 'of 101 characters', 'N'.repeat(101), 'At most 100 characters', 'Nina'],
    ['operator_position', 'of 101 characters', 'P'.repeat(101), 'At most 100 characters', 'Lead'],
    ['operator_offline_message', 'of 501 characters', 'o'.repeat(501), 'At most 500 characters', 'Back at 9'],
    ['email_notify_address', 'no address', 'dana at shop', 'Enter a valid email address', 'dana@shop.example'],
  ])('%s %s shows its error and is not sent; the other keys save, and a later good value saves', async (key, _case, bad, message, good) => {
    const { app, api } = await loaded();
    const other = key === 'operator_name' ? 'operator_position' : 'operator_name';
    app.opConfig[other] = 'Changed too';
    app.opConfig[key] = bad;
    expect(app.opError(key)).toBe(message);
    await app.saveOperators();
    const [first] = api.callsOf('updateChatbotConfig');
    expect(first.args[1]).not.toHaveProperty(key);
    expect(Object.keys(first.args[1])).toHaveLength(OPERATOR_KEYS.length - 1);
    expect(first.args[1][other]).toBe('Changed too');
    expect(app.opConfig[key]).toBe(bad);

    app.opConfig[key] = good;
    expect(app.opError(key)).toBe('');
    await app.saveOperators();
    expect(api.callsOf('updateChatbotConfig')[1].args[1][key]).toBe(good);
  });

  it.each([
    ['a name with a NUL', 'operator_name', 'Dana\u0000', 'Remove the control characters'],
    ['an address in angle brackets', 'email_notify_address', '<x@y.z>', 'Enter a valid email address'],
    ['an address with a name', 'email_notify_address', 'Dana <dana@shop.example>', 'Enter a valid email address'],
  ])('%s alone: its error shows, nothing is sent and nothing says "saved"', async (_case, key, bad, message) => {
    const { app, api, toasts } = await loaded();
    app.opConfig[key] = bad;
    expect(app.opError(key)).toBe(message);
    await app.saveOperators();
    expect(api.callsOf('updateChatbotConfig')).toEqual([]);
    expect(toasts).toEqual([]);
    expect(app.opSaving).toBe(false);
  });

  it('does nothing without a record', async () => {
    const { app, api } = makeApp();
    await app.saveOperators();
    expect(api.callsOf('updateChatbotConfig')).toHaveLength(0);
  });

  it('a failed request shows an error toast and keeps the change', async () => {
    const { app, toasts } = await loaded({ script: { updateChatbotConfig: () => Promise.reject(new Error('offline')) } });
    app.opConfig.operator_name = 'New name';
    await app.saveOperators();
    expect(toasts).toEqual([{ message: 'Save error', type: 'error' }]);
    expect(app.opConfig.operator_name).toBe('New name');
    expect(app.opSaving).toBe(false);
  });

  it.each([
    ['a refusal with its error', { success: false, error: 'No right to change the settings' }, 'No right to change the settings'],
    ['a refusal without a text', { success: false }, 'Save error'],
  ])('%s shows an error toast and the screen shows what the service holds', async (_name, answer, message) => {
    let reply = { success: true };
    const { app, toasts } = await loaded({ script: { updateChatbotConfig: () => reply } });
    app.opConfig.operator_position = 'Saved position';
    await app.saveOperators();
    reply = answer;
    app.opConfig.operator_name = 'New name';
    app.opConfig.show_operator_button = false;
    await app.saveOperators();
    expect(toasts.at(-1)).toEqual({ message, type: 'error' });
    expect(app.opConfig.operator_name).toBe('Dana');
    expect(app.opConfig.show_operator_button).toBe(STORED.show_operator_button);
    expect(app.opConfig.operator_position).toBe('Saved position');
    expect(app.opSaving).toBe(false);
  });

  it('a change made while a save runs is sent by one further save, with the latest state', async () => {
    const first = new Deferred();
    let calls = 0;
    const { app, api } = await loaded({
      script: { updateChatbotConfig: () => (++calls === 1 ? first.promise : { success: true }) },
    });
    const saving = app.toggleOperatorFlag('operator_enabled');
    expect(app.opSaving).toBe(true);
    app.toggleOperatorFlag('operator_enabled');
    app.toggleOperatorFlag('email_notify_enabled');
    first.resolve({ success: true });
    await saving;

    const sent = api.callsOf('updateChatbotConfig').map((c) => c.args[1]);
    expect(sent).toHaveLength(2);
    expect(sent[0]).toMatchObject({ operator_enabled: false, email_notify_enabled: false });
    expect(sent[1]).toMatchObject({ operator_enabled: true, email_notify_enabled: true });
    expect(app.opSaving).toBe(false);
  });

  it.each([
    ['operator_enabled', true, false],
    ['operator_enabled', false, true],
    ['email_notify_enabled', false, true],
    ['show_operator_button', false, true],
    ['show_operator_button', true, false],
    ['show_operator_button', undefined, false],
    ['show_operator_button', 'false', false],
  ])('the %s switch flips %j to %j and saves', async (key, before, after) => {
    const { app, api } = await loaded();
    app.opConfig[key] = before;
    await app.toggleOperatorFlag(key);
    expect(app.opConfig[key]).toBe(after);
    expect(api.callsOf('updateChatbotConfig')[0].args[1][key]).toBe(after);
  });
});

describe('the avatar', () => {
  const fileOf = (type, size) => pictureFile(type, size, 'a');
  const choose = (file) => ({ target: { files: file ? [file] : [], value: 'C:\\fakepath\\a' } });

  async function loaded() {
    const readAsDataUrl = vi.fn(async (file) => `data:${file.type};base64,QUJD`);
    const made = makeApp({ env: { readAsDataUrl } });
    await made.app.loadOperators();
    made.api.calls.length = 0;
    return { ...made, readAsDataUrl };
  }

  it.each([
    ['a PNG of exactly 2 MiB', fileOf('image/png', MAX_AVATAR_BYTES)],
    ['a JPEG', fileOf('image/jpeg', 10)],
    ['a WebP', fileOf('image/webp', 10)],
  ])('%s is taken and saved', async (_name, file) => {
    const { app, api, toasts } = await loaded();
    const event = choose(file);
    await app.uploadOperatorAvatar(event);
    expect(app.opConfig.operator_avatar_url).toBe(`data:${file.type};base64,QUJD`);
    expect(api.callsOf('updateChatbotConfig')[0].args[1].operator_avatar_url).toBe(`data:${file.type};base64,QUJD`);
    expect(toasts).toEqual([{ message: 'Settings saved', type: 'success' }]);
    expect(event.target.value).toBe('');
  });

  it.each([
    ['one byte over 2 MiB', fileOf('image/png', MAX_AVATAR_BYTES + 1), 'Max 2 MB'],
    ['a GIF', fileOf('image/gif', 10), 'Only JPEG, PNG, WebP'],
    ['a file without a type', fileOf('', 10), 'Only JPEG, PNG, WebP'],
  ])('%s is refused and the avatar stays', async (_name, file, message) => {
    const { app, api, toasts, readAsDataUrl } = await loaded();
    app.opConfig.operator_avatar_url = 'data:image/png;base64,T0xE';
    await app.uploadOperatorAvatar(choose(file));
    expect(toasts).toEqual([{ message, type: 'error' }]);
    expect(app.opConfig.operator_avatar_url).toBe('data:image/png;base64,T0xE');
    expect(readAsDataUrl).not.toHaveBeenCalled();
    expect(api.callsOf('updateChatbotConfig')).toHaveLength(0);
  });

  it('no file chosen does nothing', async () => {
    const { app, api, toasts } = await loaded();
    await app.uploadOperatorAvatar(choose(null));
    expect(api.calls).toHaveLength(0);
    expect(toasts).toEqual([]);
  });

  it('a file that cannot be read is reported and nothing is saved', async () => {
    const { app, api, toasts } = makeApp({ env: { readAsDataUrl: () => Promise.reject(new Error('gone')) } });
    await app.loadOperators();
    api.calls.length = 0;
    await app.uploadOperatorAvatar(choose(fileOf('image/png', 10)));
    expect(toasts).toEqual([{ message: 'Error', type: 'error' }]);
    expect(api.calls).toHaveLength(0);
  });

  it('the remove button empties the avatar and saves', async () => {
    const { app, api } = await loaded();
    app.opConfig.operator_avatar_url = 'data:image/png;base64,T0xE';
    expect(app.opAvatarPreview).toBe('data:image/png;base64,T0xE');
    await app.removeOperatorAvatar();
    expect(app.opConfig.operator_avatar_url).toBe('');
    expect(app.opAvatarPreview).toBe('');
    expect(api.callsOf('updateChatbotConfig')[0].args[1].operator_avatar_url).toBe('');
  });
});

// ---------------------------------------------------------------------------------------------

describe('Telegram notifications', () => {
  it('connect shows the link and opens it in the browser', async () => {
    const { app, api, opened, toasts } = makeApp({
      script: { connectTelegramNotifications: { success: true, deep_link: 'https://t.me/notify_bot?start=abc' } },
    });
    const connecting = app.connectTelegram();
    expect(app.tgLoading).toBe(true);
    await connecting;
    expect(api.callsOf('connectTelegramNotifications')[0].args).toEqual([1]);
    expect(app.tgDeepLink).toBe('https://t.me/notify_bot?start=abc');
    expect(app.tgDeepLinkHref).toBe('https://t.me/notify_bot?start=abc');
    expect(opened).toEqual(['https://t.me/notify_bot?start=abc']);
    expect(app.tgLoading).toBe(false);
    expect(toasts).toEqual([]);
  });

  it.each([
    ['a refusal with its error', { success: false, error: 'Bot is not configured' }, 'Bot is not configured'],
    ['a reply without a link', { success: true }, 'Telegram connection error'],
    ['a reply with an empty link', { success: true, deep_link: '', error: 'No link' }, 'No link'],
    ['a failed request', () => Promise.reject(new Error('offline')), 'Telegram connection error'],
  ])('%s shows an error and opens nothing', async (_name, answer, message) => {
    const { app, opened, toasts } = makeApp({ script: { connectTelegramNotifications: answer } });
    app.tgDeepLink = 'https://t.me/notify_bot?start=old';
    await app.connectTelegram();
    expect(toasts).toEqual([{ message, type: 'error' }]);
    expect(opened).toEqual([]);
    expect(app.tgDeepLink).toBe('');
    expect(app.tgLoading).toBe(false);
  });

  it('a link that is no web address is shown as text only', async () => {
    const { app } = makeApp({ script: { connectTelegramNotifications: { success: true, deep_link: 'javascript:alert(1)' } } });
    await app.connectTelegram();
    expect(app.tgDeepLink).toBe('javascript:alert(1)');
    expect(app.tgDeepLinkHref).toBeNull();
  });

  it('disconnect asks first and does nothing on Cancel', async () => {
    const confirm = vi.fn(() => false);
    const { app, api } = makeApp({ env: { confirm } });
    app.tgConnected = true;
    await app.disconnectTelegram();
    expect(confirm).toHaveBeenCalledWith('Disconnect Telegram?');
    expect(api.calls).toHaveLength(0);
    expect(app.tgConnected).toBe(true);
  });

  it.each([
    ['success', { success: true }, false, { message: 'Telegram disconnected', type: 'success' }],
    ['a refusal', { success: false, error: 'Not linked' }, true, { message: 'Not linked', type: 'error' }],
    ['a failed request', () => Promise.reject(new Error('offline')), true, { message: 'Disconnection error', type: 'error' }],
  ])('disconnect after OK: %s', async (_name, answer, stillConnected, toast) => {
    const { app, api, toasts } = makeApp({ script: { disconnectTelegramNotifications: answer } });
    app.tgConnected = true;
    app.tgUsername = 'dana_tg';
    await app.disconnectTelegram();
    expect(api.callsOf('disconnectTelegramNotifications')[0].args).toEqual([1]);
    expect(app.tgConnected).toBe(stillConnected);
    expect(app.tgUsername).toBe(stillConnected ? 'dana_tg' : '');
    expect(toasts).toEqual([toast]);
  });
  it('a status asked before the unlink does not show the link again when it answers after it', async () => {
    let answerStatus;
    const { app } = makeApp({
      script: {
        getTelegramStatus: () => new Promise((resolve) => {
          answerStatus = resolve;
        }),
        disconnectTelegramNotifications: { success: true },
      },
    });
    app.tgConnected = true;
    app.tgUsername = 'dana_tg';
    const status = app._loadTelegramStatus();
    await app.disconnectTelegram();
    answerStatus({ success: true, connected: true, username: 'dana_tg' });
    await status;
    expect(app.tgConnected).toBe(false);
    expect(app.tgUsername).toBe('');
  });
});

// ---------------------------------------------------------------------------------------------

describe('moveOperator', () => {
  async function loadedList() {
    const made = makeApp();
    await made.app.loadOperators();
    return made;
  }
  const ids = (app) => app.routingOperators.map((e) => e.user_id);

  it.each([
    ['the first row up', 0, -1],
    ['the last row down', 2, 1],
    ['a row outside the list', 5, -1],
  ])('moving %s does nothing', async (_name, index, step) => {
    const { app } = await loadedList();
    const before = app.routingOperators;
    app.moveOperator(index, step);
    expect(app.routingOperators).toBe(before);
    expect(ids(app)).toEqual([3, 1, 5]);
  });

  it('swaps two neighbours into a new list and saves nothing', async () => {
    const { app, api } = await loadedList();
    const before = app.routingOperators;
    app.moveOperator(1, 1);
    expect(ids(app)).toEqual([3, 5, 1]);
    expect(app.routingOperators).not.toBe(before);
    app.moveOperator(1, -1);
    expect(ids(app)).toEqual([5, 3, 1]);
    expect(api.callsOf('updateChatbotConfig')).toHaveLength(0);
  });
});

describe('saveRouting', () => {
  async function loaded(options) {
    const made = makeApp(options);
    await made.app.loadOperators();
    made.api.calls.length = 0;
    return made;
  }

  it('sends the routing and the time-out, writes them into the record and marks the save for 3 s', async () => {
    vi.useFakeTimers();
    const { app, api, toasts } = await loaded();
    app.moveOperator(0, 1);
    app.includeOwner = true;
    await app.saveRouting();

    const [call] = api.callsOf('updateChatbotConfig');
    expect(call.args[0]).toBe(1);
    expect(call.args[1]).toEqual({
      operator_routing: '{"mode":"priority","list":[1,3,5],"include_owner":true}',
      operator_timeout: 90,
    });
    expect(app.opConfig.operator_routing).toBe('{"mode":"priority","list":[1,3,5],"include_owner":true}');
    expect(toasts).toEqual([{ message: '✓ Saved', type: 'success' }]);
    expect(app.routingSaved).toBe(true);
    expect(app.routingSaving).toBe(false);
    vi.advanceTimersByTime(ROUTING_SAVED_MS - 1);
    expect(app.routingSaved).toBe(true);
    vi.advanceTimersByTime(1);
    expect(app.routingSaved).toBe(false);
  });

  it('in mode "all" still sends the current order, the own entry included', async () => {
    const { app, api } = await loaded();
    app.setRoutingMode('all');
    await app.saveRouting();
    expect(JSON.parse(api.callsOf('updateChatbotConfig')[0].args[1].operator_routing)).toEqual({
      mode: 'all',
      list: [3, 1, 5],
      include_owner: false,
    });
  });

  it('leaves out an emptied time-out, which stays empty with its error', async () => {
    const { app, api } = await loaded();
    app.opConfig.operator_timeout = '';
    await app.saveRouting();
    const body = api.callsOf('updateChatbotConfig')[0].args[1];
    expect(Object.keys(body)).toEqual(['operator_routing']);
    expect(app.opConfig.operator_timeout).toBe('');
    expect(app.opError('operator_timeout')).toBe('Enter a whole number from 1 to 3600');
  });

  it('opening the screen again after a save shows the saved mode and order', async () => {
    const { app } = await loaded();
    app.setRoutingMode('all');
    app.moveOperator(2, -1);
    app.includeOwner = true;
    await app.saveRouting();
    app.setRoutingMode('priority');
    app.moveOperator(0, 1);
    app.includeOwner = false;

    await app.openOperators();
    expect(app.routingMode).toBe('all');
    expect(app.includeOwner).toBe(true);
    expect(app.routingOperators.map((e) => e.user_id)).toEqual([3, 5, 1]);
  });

  it.each([
    ['a failed request', () => Promise.reject(new Error('offline')), 'Routing save error'],
    ['a refusal', { success: false, error: 'Invalid value for operator_routing' }, 'Invalid value for operator_routing'],
  ])('%s shows an error and leaves the record as it was', async (_name, answer, message) => {
    const { app, toasts } = await loaded({ script: { updateChatbotConfig: answer } });
    const before = app.opConfig.operator_routing;
    app.setRoutingMode('all');
    await app.saveRouting();
    expect(toasts).toEqual([{ message, type: 'error' }]);
    expect(app.opConfig.operator_routing).toBe(before);
    expect(app.routingSaved).toBe(false);
    expect(app.routingSaving).toBe(false);
  });

  it('is disabled while it runs', async () => {
    const pending = new Deferred();
    const { app, api } = await loaded({ script: { updateChatbotConfig: pending } });
    const saving = app.saveRouting();
    expect(app.routingSaving).toBe(true);
    await app.saveRouting();
    pending.resolve({ success: true });
    await saving;
    expect(api.callsOf('updateChatbotConfig')).toHaveLength(1);
  });

  it('is not sent by someone who cannot see the site team, whose order it would overwrite', async () => {
    const { app, api } = await loaded({ siteId: 3 });
    await app.saveRouting();
    expect(api.callsOf('updateChatbotConfig')).toHaveLength(0);
  });
});

describe('routing rows', () => {
  it('show the picture on the service, the initial without one, and the online dot', async () => {
    const { app } = makeApp();
    await app.loadOperators();
    const [olga, own, nina] = app.routingOperators;
    expect(app.routingEntryAvatar(olga)).toBe('http://svc.test/uploads/olga.png');
    expect(app.routingEntryAvatar(nina)).toBe('');
    expect(app.routingEntryInitial(nina)).toBe('N');
    expect(app.routingEntryName(nina)).toBe('nina@example.com');
    expect(app.routingEntryOnline(olga)).toBe(true);
    expect(app.routingEntryOnline(nina)).toBe(false);
    expect(app.isOwnRoutingEntry(own)).toBe(true);
    expect(app.isOwnRoutingEntry(olga)).toBe(false);
  });
});

// ---------------------------------------------------------------------------------------------

describe('template', () => {
  const html = readFileSync(path.join(WEB_DIR, 'admin', 'templates', 'operators.html'), 'utf8');
  const doc = new DOMParser().parseFromString(`<div>${html}</div>`, 'text/html');
  // Elements inside <template> live in its content fragment, templates nested in templates too.
  const all = (selector, root = doc) => {
    const found = [...root.querySelectorAll(selector)];
    for (const tpl of root.querySelectorAll('template')) found.push(...all(selector, tpl.content));
    return found;
  };
  const one = (selector) => {
    const found = all(selector);
    expect(found, selector).toHaveLength(1);
    return found[0];
  };

  it('is the operators page', () => {
    expect(doc.querySelector('section').getAttribute('data-page')).toBe('operators');
    expect(doc.querySelector('section').getAttribute('x-show')).toBe("page === 'operators'");
  });

  it.each([
    ['input[name="operator-name"]', 'opConfig.operator_name', '100'],
    ['input[name="operator-position"]', 'opConfig.operator_position', '100'],
    ['textarea[name="operator-offline-message"]', 'opConfig.operator_offline_message', '500'],
    ['input[name="email-notify-address"]', 'opConfig.email_notify_address', null],
  ])('%s is bound to %s, limited to %s characters, and saves on change', (selector, model, max) => {
    const field = one(selector);
    expect(field.getAttribute('x-model')).toBe(model);
    expect(field.getAttribute('maxlength')).toBe(max);
    expect(field.getAttribute('@change')).toBe('saveOperators()');
  });

  it('the time-out is a number field from 1 to 3600 that saves on change', () => {
    const field = one('input[name="operator-timeout"]');
    expect(field.type).toBe('number');
    expect([field.min, field.max]).toEqual(['1', '3600']);
    expect(field.getAttribute('x-model.number')).toBe('opConfig.operator_timeout');
    expect(field.getAttribute('@change')).toBe('saveOperators()');
  });

  it('the e-mail address is an e-mail field', () => {
    expect(one('input[name="email-notify-address"]').type).toBe('email');
  });

  it('the file chooser offers the three picture types and hands the choice over', () => {
    const input = one('input[name="operator-avatar"]');
    expect(input.getAttribute(':accept')).toBe('operatorAvatarAccept');
    expect(input.getAttribute('@change')).toBe('uploadOperatorAvatar($event)');
    expect(operatorsPart().operatorAvatarAccept).toBe('image/jpeg,image/png,image/webp');
  });

  it.each(['operator_enabled', 'show_operator_button', 'email_notify_enabled'])('the %s switch flips and saves', (key) => {
    expect(one(`[data-switch="${key}"]`).getAttribute('@click')).toBe(`toggleOperatorFlag('${key}')`);
  });

  it('the other blocks show only while live chat is on', () => {
    for (const block of ['profile', 'email', 'telegram']) {
      expect(one(`[data-block="${block}"]`).getAttribute('x-show')).toBe('opConfig.operator_enabled');
    }
    expect(one('[data-block="routing"]').getAttribute('x-show')).toBe('opConfig.operator_enabled && isOwnerOfSite');
    expect(one('[data-block="live-chat"]').hasAttribute('x-show')).toBe(false);
  });

  it('routing rows: moves disabled at the ends, the owner\'s switch bound to includeOwner, service texts as text', () => {
    expect(one('[data-action="move-up"]').getAttribute(':disabled')).toBe('index === 0');
    expect(one('[data-action="move-up"]').getAttribute('title')).toBe('Move up');
    expect(one('[data-action="move-down"]').getAttribute(':disabled')).toBe('index === routingOperators.length - 1');
    expect(one('[data-action="move-down"]').getAttribute('title')).toBe('Move down');
    expect(one('input[name="include-owner"]').getAttribute('x-model')).toBe('includeOwner');
    expect(one('[data-testid="routing-name"]').getAttribute('x-text')).toBe('routingEntryName(op)');
    expect(one('.op-route-avatar-img').getAttribute('@error')).toContain("display = 'none'");
  });

  it('the save button reads "Saving..." and is disabled while it runs', () => {
    const button = one('[data-action="save-routing"]');
    expect(button.getAttribute(':disabled')).toBe('routingSaving');
    expect(button.getAttribute('x-text')).toBe("routingSaving ? t('common.saving') : t('operators.routing_save')");
  });

  it('the connect link opens through the page, never as a script address', () => {
    const link = one('[data-testid="tg-deep-link"]');
    expect(link.getAttribute(':href')).toBe('tgDeepLinkHref');
    expect(link.getAttribute('@click.prevent')).toBe('openTelegramLink()');
    expect(link.getAttribute('x-text')).toBe('tgDeepLink');
  });
});
