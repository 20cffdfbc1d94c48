// The chat-bot settings screen: loading the record with the providers and the installation
// code, the provider repair and the model list, the 800 ms save of the record (without the
// operators screen's keys), flags and the controls' helpers, the avatar and copying the code.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CB_SAVE_DELAY_MS,
  OPERATOR_KEYS,
  chatbotPart,
  configOf,
  copyText,
  isOn,
  modelOptions,
  priceText,
  providersOf,
  repairProvider,
  saveBody,
  widgetCodeOf,
} from '../../../web/admin/chatbot.js';
import { compose } from '../../../web/core/compose.js';
import { disguisedFile, pictureFile } from '../picture-files.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const EN = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
const englishT = (key, params) => {
  const text = Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key;
  return params && typeof params === 'object' ? text.replace(/\{(\w+)\}/g, (m, name) => (name in params ? String(params[name]) : m)) : text;
};

const PROVIDERS = [
  {
    id: 'lumen',
    name: 'Lumen AI',
    configured: true,
    models: [
      { id: 'lumen-swift', name: 'Lumen Swift', cost_input: 0.15, cost_output: 0.6 },
      { id: 'lumen-deep', name: 'Lumen Deep', cost_input: 2.5, cost_output: 10 },
    ],
  },
  { id: 'quill', name: 'Quill Labs', configured: false, models: [{ id: 'quill-large', name: 'Quill Large', cost_input: 3, cost_output: 15 }] },
  { id: 'local', name: 'Local models', configured: true, models: ['local-small', 'local-medium'] },
];

const RECORD = {
  site_id: 1,
  is_active: true,
  bot_name: 'Shop Assistant',
  ai_model: 'lumen-swift',
  ai_provider: 'lumen',
  primary_color: '#6366f1',
  button_style: 'classic',
  widget_extra: 'kept as it came',
  operator_enabled: true,
  operator_name: 'Dana',
  operator_position: 'Support',
  operator_avatar_url: '',
  operator_timeout: 60,
  operator_offline_message: '',
  show_operator_button: true,
  email_notify_enabled: false,
  email_notify_address: '',
  operator_routing: '{"mode":"all","list":[1],"include_owner":true}',
};

class Deferred {
  constructor() {
    this.promise = new Promise((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
  }
}

// A REST client whose answers come from a script: a value, a function of the arguments
// (which may throw), or a Deferred settled by the test. Unscripted calls answer success.
function scriptedApi(script = {}) {
  const calls = [];
  const api = { calls, callsOf: (name) => calls.filter((c) => c.name === name) };
  for (const name of ['getChatbotConfig', 'getAiProviders', 'getWidgetCode', 'updateChatbotConfig']) {
    api[name] = (...args) => {
      calls.push({ name, args: structuredClone(args) });
      const answer = script[name];
      if (answer === undefined) return Promise.resolve({ success: true });
      if (answer instanceof Deferred) return answer.promise;
      try {
        return Promise.resolve(typeof answer === 'function' ? answer(...args) : answer);
      } catch (err) {
        return Promise.reject(err);
      }
    };
  }
  return api;
}

const LOADED = {
  getChatbotConfig: () => ({ success: true, config: structuredClone(RECORD) }),
  getAiProviders: { success: true, providers: PROVIDERS },
  getWidgetCode: { success: true, code: '<script src="w.js"></script>' },
};

let log;

function makeApp({ script = LOADED, env = {}, ...fields } = {}) {
  const api = scriptedApi(script);
  log = { error: vi.fn(), warn: vi.fn() };
  const toasts = [];
  const host = {
    _api: api,
    siteId: 1,
    page: 'dashboard',
    channels: [],
    loadChannelsCalls: 0,
    toasts,
    showToast(message, type = 'success') {
      toasts.push({ message, type });
    },
    async loadChannels() {
      this.loadChannelsCalls += 1;
    },
  };
  const part = chatbotPart({ log, ...env });
  const own = {};
  for (const [key, value] of Object.entries(fields)) {
    if (Object.prototype.hasOwnProperty.call(part, key)) own[key] = value;
    else host[key] = value;
  }
  return { app: Object.assign(compose(part, host), own), api };
}

async function loadedApp(options) {
  const made = makeApp(options);
  await made.app._loadChatbotConfig();
  return made;
}

beforeEach(() => {
  globalThis.t = englishT;
});

afterEach(() => {
  vi.useRealTimers();
  delete globalThis.t;
});

describe('reading the replies', () => {
  it.each([
    ['the config object', { success: true, config: { bot_name: 'A' } }, { bot_name: 'A' }],
    ['a reply without config is the record', { bot_name: 'B', is_active: 1 }, { bot_name: 'B', is_active: 1 }],
    ['a refusal is no record', { success: false, error: 'Site not found' }, null],
    ['a reply that is not an object', 'text', null],
  ])('record: %s', (_case, reply, record) => {
    expect(configOf(reply)).toEqual(record);
  });

  it.each([
    ['providers of a successful reply', { success: true, providers: PROVIDERS }, PROVIDERS],
    ['a reply that is itself the list', PROVIDERS, PROVIDERS],
    ['success false keeps the list held', { success: false, providers: PROVIDERS }, 'previous'],
    ['no providers keeps the list held', { success: true }, 'previous'],
  ])('providers: %s', (_case, reply, expected) => {
    const previous = [{ id: 'held' }];
    expect(providersOf(reply, previous)).toEqual(expected === 'previous' ? previous : expected);
  });

  it.each([
    ['the code', { success: true, code: '<script></script>' }, '<script></script>'],
    ['a reply that is a text', 'raw code', 'raw code'],
    ['an empty code', { success: true, code: '' }, ''],
    ['no code', { success: true }, ''],
  ])('widget code: %s', (_case, reply, code) => {
    expect(widgetCodeOf(reply)).toBe(code);
  });
});

describe('loading', () => {
  it('sends the three requests at once and applies them together when all have answered', async () => {
    const config = new Deferred();
    const { app, api } = makeApp({
      siteId: 7,
      script: { ...LOADED, getChatbotConfig: config },
    });
    const done = app._loadChatbotConfig();
    expect(app.cbLoading).toBe(true);
    expect(api.calls.map((c) => [c.name, c.args])).toEqual([
      ['getChatbotConfig', [7]],
      ['getAiProviders', []],
      ['getWidgetCode', [7]],
    ]);
    await Promise.resolve();
    expect(app.aiProviders).toEqual([]);
    expect(app.widgetCode).toBe('');
    config.resolve({ success: true, config: structuredClone(RECORD) });
    await done;
    expect(app.cbConfig).toEqual(RECORD);
    expect(app.aiProviders).toEqual(PROVIDERS);
    expect(app.widgetCode).toBe('<script src="w.js"></script>');
    expect(app.cbLoading).toBe(false);
  });

  it.each([
    ['a failed record request', { getChatbotConfig: () => { throw new Error('down'); } }],
    ['a failed providers request', { getAiProviders: () => { throw new Error('down'); } }],
    ['a failed widget-code request', { getWidgetCode: () => { throw new Error('not JSON'); } }],
    ['a refused record', { getChatbotConfig: { success: false, error: 'Site not found' } }],
  ])('%s leaves everything as it was, logs and shows no toast', async (_case, failing) => {
    const held = { bot_name: 'held' };
    const { app } = makeApp({
      script: { ...LOADED, ...failing },
      cbConfig: held,
      aiProviders: [{ id: 'old' }],
      widgetCode: 'old code',
    });
    await app._loadChatbotConfig();
    expect(app.cbConfig).toBe(held);
    expect(app.aiProviders).toEqual([{ id: 'old' }]);
    expect(app.widgetCode).toBe('old code');
    expect(app.cbLoading).toBe(false);
    expect(app.toasts).toEqual([]);
    expect(log.error).toHaveBeenCalledWith('chatbot config load error:', expect.anything());
  });

  it('a load that answers after the site was switched is dropped; the newer load applies', async () => {
    const first = new Deferred();
    let round = 0;
    const { app } = makeApp({
      siteId: 1,
      script: {
        ...LOADED,
        getChatbotConfig: (siteId) => {
          round += 1;
          return round === 1 ? first.promise : { success: true, config: { site_id: siteId, bot_name: 'Site two' } };
        },
      },
    });
    const stale = app._loadChatbotConfig();
    app.siteId = 2;
    app.cbConfig = null;
    await app._loadChatbotConfig();
    first.resolve({ success: true, config: { site_id: 1, bot_name: 'Site one' } });
    await stale;
    expect(app.cbConfig).toEqual({ site_id: 2, bot_name: 'Site two' });
    expect(app.cbLoading).toBe(false);
  });

  it('repairs the provider of the loaded record without saving it', async () => {
    vi.useFakeTimers();
    const { app, api } = makeApp({
      script: { ...LOADED, getChatbotConfig: { config: { ai_model: 'local-small', ai_provider: 'lumen' } } },
    });
    await app._loadChatbotConfig();
    expect(app.cbConfig.ai_provider).toBe('local');
    await vi.advanceTimersByTimeAsync(5000);
    expect(api.callsOf('updateChatbotConfig')).toEqual([]);
  });
});

describe('openChatbotConfig', () => {
  it('shows the screen, starts the channel list without waiting and loads the record once', async () => {
    const { app, api } = makeApp({ page: 'dashboard' });
    await app.openChatbotConfig();
    expect(app.page).toBe('chatbot-config');
    expect(app.loadChannelsCalls).toBe(1);
    expect(api.callsOf('getChatbotConfig')).toHaveLength(1);

    app.page = 'dashboard';
    app.channels = [{ id: 1, type: 'telegram' }];
    await app.openChatbotConfig();
    expect(app.page).toBe('chatbot-config');
    expect(app.loadChannelsCalls).toBe(1);
    expect(api.callsOf('getChatbotConfig')).toHaveLength(1);
  });

  it('does not wait for the channel list', async () => {
    const channels = new Deferred();
    const { app } = makeApp();
    app.loadChannels = () => channels.promise;
    await app.openChatbotConfig();
    expect(app.cbConfig).not.toBeNull();
    channels.resolve();
  });
});

describe('provider repair', () => {
  it.each([
    ['the stored provider lists the model', 'lumen-deep', 'lumen', 'lumen'],
    ['another provider lists it', 'quill-large', 'lumen', 'quill'],
    ['the stored provider does not exist', 'lumen-swift', 'gone', 'lumen'],
    ['a bare model id', 'local-medium', 'lumen', 'local'],
    ['no provider lists the model', 'unknown', 'lumen', 'lumen'],
    ['an empty model', '', 'whatever', 'whatever'],
  ])('%s', (_case, model, stored, expected) => {
    const config = { ai_model: model, ai_provider: stored };
    repairProvider(config, PROVIDERS);
    expect(config.ai_provider).toBe(expected);
  });

  it('compares provider ids exactly, type included', () => {
    const config = { ai_model: 'm', ai_provider: '1' };
    repairProvider(config, [{ id: 1, models: ['m'] }]);
    expect(config.ai_provider).toBe(1);
  });

  it('an empty providers list repairs nothing', () => {
    const config = { ai_model: 'lumen-swift', ai_provider: 'gone' };
    repairProvider(config, []);
    expect(config.ai_provider).toBe('gone');
  });
});

describe('the model list', () => {
  it('one group per provider with priced entries; an unconfigured provider is offered disabled', () => {
    expect(modelOptions(PROVIDERS, 'lumen-deep')).toEqual([
      {
        provider: 'lumen',
        label: 'Lumen AI',
        options: [
          { value: 'lumen-swift', text: 'Lumen Swift — $0.15/$0.6', disabled: false, selected: false },
          { value: 'lumen-deep', text: 'Lumen Deep — $2.5/$10', disabled: false, selected: true },
        ],
      },
      {
        provider: 'quill',
        label: 'Quill Labs',
        options: [{ value: 'quill-large', text: 'Quill Large — $3/$15 (not configured)', disabled: true, selected: false }],
      },
      {
        provider: 'local',
        label: 'Local models',
        options: [
          { value: 'local-small', text: 'local-small — $0/$0', disabled: false, selected: false },
          { value: 'local-medium', text: 'local-medium — $0/$0', disabled: false, selected: false },
        ],
      },
    ]);
  });

  it('a model without name or prices shows its id and 0; names stay plain text', () => {
    const [group] = modelOptions([{ id: 'p', name: '<b>P</b>', configured: 1, models: [{ id: 'x-1' }] }], '');
    expect(group.label).toBe('<b>P</b>');
    expect(group.options).toEqual([{ value: 'x-1', text: 'x-1 — $0/$0', disabled: false, selected: false }]);
  });

  it.each([
    [0.15, '0.15'],
    [10, '10'],
    ['2.50', '2.5'],
    [undefined, '0'],
    [null, '0'],
    ['n/a', '0'],
  ])('price %j reads %s', (value, text) => {
    expect(priceText(value)).toBe(text);
  });

  it('empty providers give an empty list', () => {
    expect(modelOptions([], 'x')).toEqual([]);
  });
});

describe('the save', () => {
  it('ten changes within 800 ms of each other send one PUT, 800 ms after the last', async () => {
    vi.useFakeTimers();
    const { app, api } = await loadedApp({ siteId: 3 });
    for (let i = 0; i < 10; i += 1) {
      app.cbSet('header_color', `#00000${i}`);
      await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS - 100);
    }
    expect(api.callsOf('updateChatbotConfig')).toEqual([]);
    await vi.advanceTimersByTimeAsync(99);
    expect(api.callsOf('updateChatbotConfig')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const puts = api.callsOf('updateChatbotConfig');
    expect(puts).toHaveLength(1);
    expect(puts[0].args[0]).toBe(3);
    expect(puts[0].args[1].header_color).toBe('#000009');
  });

  it('sends every key of the record except the operators screen\'s keys, unknown keys included', async () => {
    vi.useFakeTimers();
    const { app, api } = await loadedApp();
    app.cbConfig.bot_name = 'Max';
    app.saveCbConfig();
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    const [put] = api.callsOf('updateChatbotConfig');
    const expected = { ...RECORD, bot_name: 'Max' };
    for (const key of OPERATOR_KEYS) delete expected[key];
    expect(put.args).toEqual([1, expected]);
  });

  it('saveBody leaves out exactly the ten operator keys', () => {
    const body = saveBody(RECORD);
    expect(Object.keys(RECORD).filter((k) => !(k in body)).sort()).toEqual([...OPERATOR_KEYS].sort());
    expect(OPERATOR_KEYS).toHaveLength(10);
  });

  it('shows "Saving...", then the saved mark and "Settings saved" for 2.5 s', async () => {
    vi.useFakeTimers();
    const reply = new Deferred();
    const { app } = await loadedApp({ script: { ...LOADED, updateChatbotConfig: reply } });
    app.saveCbConfig();
    expect(app.cbSaveTimer).not.toBeNull();
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    expect(app.cbSaveTimer).toBeNull();
    expect(app.cbSaving).toBe(true);
    expect(app.cbSaved).toBe(false);
    reply.resolve({ success: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(app.cbSaving).toBe(false);
    expect(app.cbSaved).toBe(true);
    expect(app.toasts).toEqual([{ message: 'Settings saved', type: 'success' }]);
    await vi.advanceTimersByTimeAsync(2499);
    expect(app.cbSaved).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(app.cbSaved).toBe(false);
  });

  it.each([
    ['a refusal shows the service\'s error', { success: false, error: 'Not allowed to change settings' }, 'Not allowed to change settings'],
    ['a refusal without text shows "Save error"', { success: false }, 'Save error'],
  ])('%s and the screen goes back to what the service holds', async (_case, answer, message) => {
    vi.useFakeTimers();
    let answerNow = answer;
    const { app, api } = await loadedApp({ script: { ...LOADED, updateChatbotConfig: () => answerNow } });
    app.cbConfig.bot_name = 'Refused name';
    app.cbConfig.welcome_message = 'Refused welcome';
    app.saveCbConfig();
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    expect(app.toasts).toEqual([{ message, type: 'error' }]);
    expect(app.cbSaved).toBe(false);
    expect(app.cbSaving).toBe(false);
    expect(app.cbConfig.bot_name).toBe(RECORD.bot_name);
    expect(app.cbConfig.welcome_message).toBeUndefined();

    answerNow = { success: true };
    app.cbSet('bot_name', 'Again');
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    const puts = api.callsOf('updateChatbotConfig');
    expect(puts).toHaveLength(2);
    expect(puts[1].args[1]).toMatchObject({ bot_name: 'Again' });
    expect(puts[1].args[1]).not.toHaveProperty('welcome_message');
  });

  it('a refused save keeps an edit made while it was out', async () => {
    vi.useFakeTimers();
    const reply = new Deferred();
    const { app } = await loadedApp({ script: { ...LOADED, updateChatbotConfig: reply } });
    app.cbSet('bot_name', 'First');
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    app.cbConfig.bot_name = 'Second';
    reply.resolve({ success: false, error: 'No' });
    await vi.advanceTimersByTimeAsync(0);
    expect(app.cbConfig.bot_name).toBe('Second');
  });

  it('a failed request shows "Save error"; the edits stay and go out again with the next change', async () => {
    vi.useFakeTimers();
    let fail = true;
    const { app, api } = await loadedApp({
      script: { ...LOADED, updateChatbotConfig: () => { if (fail) throw new Error('offline'); return { success: true }; } },
    });
    app.cbConfig.max_messages_per_session = 120;
    app.saveCbConfig();
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    expect(app.toasts).toEqual([{ message: 'Save error', type: 'error' }]);
    expect(app.cbConfig.max_messages_per_session).toBe(120);
    fail = false;
    app.cbSet('bot_name', 'Again');
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    const puts = api.callsOf('updateChatbotConfig');
    expect(puts).toHaveLength(2);
    expect(puts[1].args[1]).toMatchObject({ max_messages_per_session: 120, bot_name: 'Again' });
  });

  it('does nothing while no record is loaded', async () => {
    vi.useFakeTimers();
    const { app, api } = makeApp();
    app.saveCbConfig();
    expect(app.cbSaveTimer).toBeNull();
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS * 2);
    expect(api.callsOf('updateChatbotConfig')).toEqual([]);
  });

  it('a change of site within the pause saves the edits to their own site, never to the new one', async () => {
    vi.useFakeTimers();
    const { app, api } = await loadedApp({
      siteId: 1,
      script: { ...LOADED, getChatbotConfig: (siteId) => ({ config: { site_id: siteId, bot_name: `site ${siteId}` } }) },
    });
    app.cbSet('bot_name', 'Edited for site 1');
    // The navigation switches the site: the caches are cleared and the screen reloads.
    app.siteId = 2;
    app.cbConfig = null;
    await app._loadChatbotConfig();
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    const puts = api.callsOf('updateChatbotConfig');
    expect(puts.map((p) => [p.args[0], p.args[1].bot_name])).toEqual([[1, 'Edited for site 1']]);
    expect(app.cbConfig).toEqual({ site_id: 2, bot_name: 'site 2' });
  });

  it('a save whose session ended within the pause is dropped', async () => {
    vi.useFakeTimers();
    const { app, api } = await loadedApp();
    app.cbSet('bot_name', 'x');
    app._api = null;
    app.cbConfig = null;
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    expect(api.callsOf('updateChatbotConfig')).toEqual([]);
    expect(app.toasts).toEqual([]);
  });

  it('a save that waits for the previous one goes out after it, in order', async () => {
    vi.useFakeTimers();
    const first = new Deferred();
    let n = 0;
    const { app, api } = await loadedApp({
      script: { ...LOADED, updateChatbotConfig: () => (++n === 1 ? first.promise : { success: true }) },
    });
    app.cbSet('bot_name', 'one');
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    app.cbSet('bot_name', 'two');
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    expect(api.callsOf('updateChatbotConfig')).toHaveLength(1);
    expect(app.cbSaving).toBe(true);
    first.resolve({ success: true });
    await vi.advanceTimersByTimeAsync(0);
    const puts = api.callsOf('updateChatbotConfig');
    expect(puts.map((p) => p.args[1].bot_name)).toEqual(['one', 'two']);
    expect(app.cbSaving).toBe(false);
  });

  it('choosing a model names its provider and saves', async () => {
    vi.useFakeTimers();
    const { app, api } = await loadedApp();
    app.cbConfig.ai_model = 'local-medium';
    app.onChatModelChange();
    expect(app.cbConfig.ai_provider).toBe('local');
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    expect(api.callsOf('updateChatbotConfig')[0].args[1]).toMatchObject({ ai_model: 'local-medium', ai_provider: 'local' });
  });

  it('choosing a model with an empty providers list keeps the provider', async () => {
    vi.useFakeTimers();
    const { app } = await loadedApp({ script: { ...LOADED, getAiProviders: { success: true, providers: [] } } });
    app.cbConfig.ai_model = 'local-medium';
    app.onChatModelChange();
    expect(app.cbConfig.ai_provider).toBe('lumen');
    expect(app.buildModelOptions()).toEqual([]);
  });
});

describe('checks of the typed values', () => {
  const NUMBER_1_200 = 'Enter a whole number from 1 to 200';
  const ADDRESS = 'Enter an address that starts with http:// or https://';
  const COLOUR = 'Enter a colour as #RRGGBB';
  it.each([
    ['bot_name', 'of 101 characters', 'B'.repeat(101), 'At most 100 characters', 'Max'],
    ['welcome_message', 'of 100,000 characters', 'w'.repeat(100_000), 'At most 1000 characters', 'Hello!'],
    ['custom_instructions', 'of 5,001 characters', 'i'.repeat(5001), 'At most 5000 characters', 'Be brief.'],
    ['auto_proactive_message', 'of 501 characters', 'm'.repeat(501), 'At most 500 characters', 'Need help?'],
    ['max_messages_per_session', 'empty', '', NUMBER_1_200, 40],
    ['max_messages_per_session', 'huge', 999, NUMBER_1_200, 200],
    ['max_messages_per_session', 'negative', -5, NUMBER_1_200, 1],
    ['max_messages_per_session', 'fractional', 1.5, NUMBER_1_200, 2],
    ['auto_proactive_delay', 'below its range', 4, 'Enter a whole number from 5 to 300', 300],
    ['privacy_policy_url', 'a script address', 'javascript:alert(document.cookie)', ADDRESS, 'https://shop.example/privacy'],
    ['privacy_policy_url', 'without scheme', 'shop.example/privacy', ADDRESS, ''],
    ['header_color', 'CSS text', 'red;}body{display:none', COLOUR, '#112233'],
    ['visitor_message_color', 'five digits', '#12345', COLOUR, ''],
    ['primary_color', 'empty', '', COLOUR, '#abcdef'],
    ['button_color_2', 'a colour name', 'blue', COLOUR, '#06B6D4'],
  ])('%s %s shows its error, is not sent while the other fields save, and a later good value saves', async (key, _case, bad, message, good) => {
    vi.useFakeTimers();
    const { app, api } = await loadedApp();
    const other = key === 'bot_name' ? 'welcome_message' : 'bot_name';
    app.cbConfig[other] = 'Other change';
    app.cbSet(key, bad);
    expect(app.cbError(key)).toBe(message);
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    const [first] = api.callsOf('updateChatbotConfig');
    expect(first.args[1]).not.toHaveProperty(key);
    expect(first.args[1]).toMatchObject({ ai_model: 'lumen-swift', button_style: 'classic' });
    expect(first.args[1][other]).toBe('Other change');

    app.cbSet(key, good);
    expect(app.cbError(key)).toBe('');
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    const second = api.callsOf('updateChatbotConfig')[1];
    expect(second.args[1][key]).toBe(good);
  });

  it.each([
    ['a bot name with a NUL', 'bot_name', 'Bot\u0000name', 'Remove the control characters'],
    ['a welcome text with a bell character', 'welcome_message', 'Hi\u0007', 'Remove the control characters'],
    ['an empty bot name', 'bot_name', '', 'This field is required'],
    ['a bot name of blanks', 'bot_name', '   ', 'This field is required'],
  ])('%s alone: its error shows, nothing is sent and nothing says "saved"', async (_case, key, bad, message) => {
    vi.useFakeTimers();
    const { app, api } = await loadedApp();
    app.cbSet(key, bad);
    expect(app.cbError(key)).toBe(message);
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS + 3000);
    expect(api.callsOf('updateChatbotConfig')).toEqual([]);
    expect([app.cbSaving, app.cbSaved]).toEqual([false, false]);
    expect(app.toasts).toEqual([]);
  });

  it('a number field that gives its number as text sends the number', () => {
    expect(saveBody({ max_messages_per_session: '40', auto_proactive_delay: ' 30 ' })).toEqual({ max_messages_per_session: 40, auto_proactive_delay: 30 });
  });

  it('a bad value the service already held is shown with its error and not sent back', async () => {
    vi.useFakeTimers();
    const { app, api } = await loadedApp({
      script: { ...LOADED, getChatbotConfig: () => ({ success: true, config: { ...structuredClone(RECORD), close_button_color: 'grey' } }) },
    });
    expect(app.cbError('close_button_color')).toBe('Enter a colour as #RRGGBB');
    app.cbSet('bot_name', 'Fine');
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    expect(api.callsOf('updateChatbotConfig')[0].args[1]).not.toHaveProperty('close_button_color');
  });
});

describe('flags and controls', () => {
  it.each([
    [true, true],
    [1, true],
    [-2, true],
    ['t', true],
    ['0', true],
    [false, false],
    [0, false],
    ['', false],
    [null, false],
    [undefined, false],
    [Number.NaN, false],
  ])('a flag of %j is on: %s', (value, on) => {
    expect(isOn(value)).toBe(on);
  });

  it.each([
    [1, false],
    ['', true],
    [false, true],
    [undefined, true],
  ])('the toggle of a flag %j stores the boolean %s and saves', async (value, stored) => {
    vi.useFakeTimers();
    const { app, api } = await loadedApp();
    app.cbConfig.collect_email = value;
    app.cbToggle('collect_email');
    expect(app.cbConfig.collect_email).toBe(stored);
    expect(app.cbFlag('collect_email')).toBe(stored);
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    expect(api.callsOf('updateChatbotConfig')[0].args[1].collect_email).toBe(stored);
  });

  it.each([
    ['classic', false],
    ['', false],
    [undefined, false],
    ['blob', true],
    ['blob_icon', true],
  ])('button style %j shows the second button colour: %s', async (style, shown) => {
    const { app } = await loadedApp();
    app.cbConfig.button_style = style;
    expect(app.cbShowButtonColor2).toBe(shown);
  });

  it.each([
    ['header_color', { header_color: '#111111', primary_color: '#222222' }, '#111111'],
    ['header_color', { header_color: '', primary_color: '#222222' }, '#222222'],
    ['header_color', { header_color: '' }, '#4F46E5'],
    ['visitor_message_color', { primary_color: '#222222' }, '#222222'],
    ['close_button_color', { close_button_color: '', primary_color: '#222222' }, '#aaaaaa'],
    ['close_button_color', { close_button_color: '#333333' }, '#333333'],
  ])('the %s picker of %j shows %s', (key, config, color) => {
    const { app } = makeApp({ cbConfig: config });
    expect(app.cbPickerColor(key)).toBe(color);
  });

  it('the placeholder of the header text field is the primary colour, else #4F46E5', () => {
    const { app } = makeApp({ cbConfig: { primary_color: '#123456' } });
    expect(app.cbPrimaryPlaceholder).toBe('#123456');
    app.cbConfig = { primary_color: '' };
    expect(app.cbPrimaryPlaceholder).toBe('#4F46E5');
  });

  it('the widget languages are listed by their own names in the fixed order', () => {
    const { app } = makeApp();
    expect(app.cbWidgetLanguages.map((l) => `${l.code}:${l.name}`)).toEqual([
      'ru:Русский', 'en:English', 'uk:Українська', 'de:Deutsch', 'fr:Français', 'es:Español', 'pl:Polski',
    ]);
  });
});

describe('the avatar', () => {
  it('reads the first chosen file as a data URL, stores it and saves', async () => {
    // Reading a file's first bytes runs on the real timers.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const read = vi.fn(async () => 'data:image/png;base64,AAAA');
    const { app, api } = await loadedApp({ env: { readDataUrl: read } });
    const first = pictureFile('image/png', 2048, 'a.png');
    const input = { files: [first, pictureFile('image/png', 10, 'b.png')], value: 'C:\\a.png' };
    await app.uploadBotAvatar({ target: input });
    expect(read).toHaveBeenCalledWith(first);
    expect(app.cbAvatarError).toBe('');
    expect(app.cbConfig.bot_avatar_url).toBe('data:image/png;base64,AAAA');
    expect(input.value).toBe('');
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    expect(api.callsOf('updateChatbotConfig')[0].args[1].bot_avatar_url).toBe('data:image/png;base64,AAAA');
  });

  it.each([
    ['a GIF', pictureFile('image/gif', 100, 'a.gif'), 'Only JPEG, PNG, WebP'],
    ['a picture of 2 MB and one byte', pictureFile('image/png', 2 * 1024 * 1024 + 1, 'big.png'), 'Max 2 MB'],
    ['a file that is no picture', { name: 'x.svg', type: 'image/svg+xml', size: 100 }, 'Only JPEG, PNG, WebP'],
    ['a text file declared as a PNG', disguisedFile('image/png'), 'Only JPEG, PNG, WebP'],
  ])('%s is refused beside the field and not sent; a later sound picture saves', async (_case, file, message) => {
    // Reading a file's first bytes runs on the real timers.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const read = vi.fn(async () => 'data:image/png;base64,AAAA');
    const { app, api } = await loadedApp({ env: { readDataUrl: read } });
    await app.uploadBotAvatar({ target: { files: [file], value: 'x' } });
    expect(read).not.toHaveBeenCalled();
    expect(globalThis.t(app.cbAvatarError)).toBe(message);
    expect(app.cbConfig.bot_avatar_url).toBeUndefined();
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    expect(api.callsOf('updateChatbotConfig')).toEqual([]);

    await app.uploadBotAvatar({ target: { files: [pictureFile('image/webp', 500, 'ok.webp')], value: 'x' } });
    expect(app.cbAvatarError).toBe('');
    await vi.advanceTimersByTimeAsync(CB_SAVE_DELAY_MS);
    expect(api.callsOf('updateChatbotConfig')[0].args[1].bot_avatar_url).toBe('data:image/png;base64,AAAA');
  });

  it('no file chosen: nothing changes', async () => {
    const read = vi.fn();
    const { app } = await loadedApp({ env: { readDataUrl: read } });
    await app.uploadBotAvatar({ target: { files: [] } });
    expect(read).not.toHaveBeenCalled();
    expect(app.cbConfig.bot_avatar_url).toBeUndefined();
    expect(app.cbSaveTimer).toBeNull();
  });

  it('the real reader gives a data URL of the file', async () => {
    const { readDataUrl } = await import('../../../web/core/files.js');
    const url = await readDataUrl(new Blob(['hi'], { type: 'image/png' }));
    expect(url).toBe('data:image/png;base64,aGk=');
  });
});

describe('copying the installation code', () => {
  it.each([
    ['the clipboard takes it: toast and the mark for 2 s', 'clipboard', [{ message: 'Code copied', type: 'success' }]],
    ['the fallback copies it: the mark for 2 s, no toast', 'fallback', []],
  ])('%s', async (_case, way, toasts) => {
    vi.useFakeTimers();
    const copy = vi.fn(async () => way);
    const { app } = makeApp({ env: { copyText: copy }, widgetCode: '<script></script>' });
    await app.copyWidgetCode();
    expect(copy).toHaveBeenCalledWith('<script></script>');
    expect(app.widgetCodeCopied).toBe(true);
    expect(app.toasts).toEqual(toasts);
    await vi.advanceTimersByTimeAsync(1999);
    expect(app.widgetCodeCopied).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(app.widgetCodeCopied).toBe(false);
  });

  it('a copy that failed both ways says so and shows no "Copied!" mark', async () => {
    const { app } = makeApp({ env: { copyText: vi.fn(async () => 'failed') }, widgetCode: '<script></script>' });
    await app.copyWidgetCode();
    expect(app.widgetCodeCopied).toBe(false);
    expect(app.toasts).toEqual([{ message: 'Could not copy: select the text and copy it by hand', type: 'error' }]);
  });

  it.each([
    ['refuses', () => false],
    ['throws', () => { throw new Error('not allowed'); }],
  ])('copyText reports "failed" when the copy command %s, and removes the area', async (_case, command) => {
    document.execCommand = vi.fn(command);
    const refusing = { clipboard: { writeText: async () => { throw new Error('denied'); } } };
    expect(await copyText('x', { navigator: refusing, document })).toBe('failed');
    expect(document.querySelector('textarea')).toBeNull();
    delete document.execCommand;
  });

  it('copyText uses the clipboard interface when it accepts', async () => {
    const writeText = vi.fn(async () => {});
    const way = await copyText('abc', { navigator: { clipboard: { writeText } }, document });
    expect(way).toBe('clipboard');
    expect(writeText).toHaveBeenCalledWith('abc');
  });

  it('copyText falls back to a temporary text area and the copy command, then removes the area', async () => {
    const copied = [];
    document.execCommand = vi.fn((command) => {
      copied.push([command, document.activeElement?.value ?? document.querySelector('textarea')?.value]);
      return true;
    });
    const refusing = { clipboard: { writeText: async () => { throw new Error('denied'); } } };
    const way = await copyText('line 1\nline 2', { navigator: refusing, document });
    expect(way).toBe('fallback');
    expect(copied).toEqual([['copy', 'line 1\nline 2']]);
    expect(document.querySelector('textarea')).toBeNull();
    delete document.execCommand;
  });
});
