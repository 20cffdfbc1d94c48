// The channels screen: loading the list with the Telegram channel and its link for
// visitors, "Telegram only", connecting and disconnecting the bot, the show-on-site switch
// and copying the link.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { botUrl, channelsPart, deepLinkOf, telegramChannelOf, telegramOnly } from '../../../web/admin/channels.js';
import { compose } from '../../../web/core/compose.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const EN = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
const englishT = (key) => (Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key);

const TELEGRAM = { id: 9, type: 'telegram', bot_username: 'shop_help_bot', deep_link: 'https://t.me/shop_help_bot?start=sk_1', show_on_site: false };

class Deferred {
  constructor() {
    this.promise = new Promise((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
  }
}

function scriptedApi(script = {}) {
  const calls = [];
  const api = { calls, callsOf: (name) => calls.filter((c) => c.name === name) };
  for (const name of ['getChannels', 'connectTelegram', 'updateChannel', 'disconnectChannel']) {
    api[name] = (...args) => {
      calls.push({ name, args });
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

const down = () => {
  throw new Error('offline');
};

let log;
let confirmAnswer;
let confirmTexts;

function makeApp({ script = {}, copy = async () => 'clipboard', ...fields } = {}) {
  const api = scriptedApi(script);
  log = { error: vi.fn(), warn: vi.fn() };
  confirmTexts = [];
  const toasts = [];
  const opened = [];
  const host = {
    _api: api,
    siteId: 4,
    page: 'dashboard',
    toasts,
    opened,
    showToast(message, type = 'success') {
      toasts.push({ message, type });
    },
    async openUrl(url) {
      opened.push(url);
    },
  };
  const part = channelsPart({
    log,
    copyText: copy,
    confirm: (text) => {
      confirmTexts.push(text);
      return confirmAnswer;
    },
  });
  const own = {};
  for (const [key, value] of Object.entries(fields)) {
    if (Object.prototype.hasOwnProperty.call(part, key)) own[key] = value;
    else host[key] = value;
  }
  return { app: Object.assign(compose(part, host), own), api };
}

beforeEach(() => {
  confirmAnswer = true;
  globalThis.t = englishT;
});

afterEach(() => {
  delete globalThis.t;
});

describe('the list', () => {
  it('openChannels shows the screen and loads the current site\'s list every time', async () => {
    const reply = new Deferred();
    const { app, api } = makeApp({ script: { getChannels: reply } });
    const done = app.openChannels();
    expect(app.page).toBe('channels');
    expect(app.channelsLoading).toBe(true);
    reply.resolve({ channels: [{ id: 3, type: 'widget' }, TELEGRAM] });
    await done;
    expect(app.channelsLoading).toBe(false);
    expect(app.channels).toEqual([{ id: 3, type: 'widget' }, TELEGRAM]);
    expect(app.telegramChannel).toEqual(TELEGRAM);
    expect(app.telegramDeepLink).toBe(TELEGRAM.deep_link);
    await app.openChannels();
    expect(api.callsOf('getChannels').map((c) => c.args)).toEqual([[4], [4]]);
  });

  it('a channel without deep_link gets the bot\'s public link with the site as start value', async () => {
    const { app } = makeApp({ script: { getChannels: { channels: [{ ...TELEGRAM, deep_link: '' }] } } });
    await app.loadChannels();
    expect(app.telegramDeepLink).toBe('https://t.me/shop_help_bot?start=4');
  });

  it('without a Telegram channel the link for visitors stays as it was', async () => {
    const { app } = makeApp({ script: { getChannels: { channels: [] } }, telegramDeepLink: 'kept', telegramChannel: TELEGRAM });
    await app.loadChannels();
    expect(app.telegramChannel).toBeNull();
    expect(app.telegramDeepLink).toBe('kept');
  });

  it('a reply without a list gives an empty list', async () => {
    const { app } = makeApp({ script: { getChannels: { success: false } }, channels: [TELEGRAM] });
    await app.loadChannels();
    expect(app.channels).toEqual([]);
  });

  it('a failed request logs, shows no toast and keeps the fields', async () => {
    const { app } = makeApp({ script: { getChannels: down }, channels: [TELEGRAM], telegramChannel: TELEGRAM, telegramDeepLink: 'x' });
    await app.loadChannels();
    expect(app.channels).toEqual([TELEGRAM]);
    expect(app.telegramChannel).toEqual(TELEGRAM);
    expect(app.telegramDeepLink).toBe('x');
    expect(app.channelsLoading).toBe(false);
    expect(app.toasts).toEqual([]);
    expect(log.error).toHaveBeenCalledWith('channels load error:', expect.any(Error));
  });

  it('a list that answers after the site was switched is dropped', async () => {
    const stale = new Deferred();
    let round = 0;
    const { app } = makeApp({ script: { getChannels: () => (++round === 1 ? stale.promise : { channels: [] }) } });
    const first = app.loadChannels();
    app.siteId = 5;
    await app.loadChannels();
    stale.resolve({ channels: [TELEGRAM] });
    await first;
    expect(app.channels).toEqual([]);
    expect(app.telegramChannel).toBeNull();
    expect(app.channelsLoading).toBe(false);
  });

  it.each([
    ['no channels', [], false],
    ['one Telegram channel', [TELEGRAM], true],
    ['two Telegram channels', [TELEGRAM, { ...TELEGRAM, id: 10 }], true],
    ['Telegram and another type', [TELEGRAM, { id: 2, type: 'widget' }], false],
    ['only another type', [{ id: 2, type: 'widget' }], false],
  ])('%s: Telegram only is %s', (_case, channels, only) => {
    expect(telegramOnly(channels)).toBe(only);
    const { app } = makeApp({ channels });
    expect(app.isTelegramOnly).toBe(only);
  });

  it('the Telegram channel is the first of its type', () => {
    expect(telegramChannelOf([{ id: 1, type: 'x' }, { id: 2, type: 'telegram' }, { id: 3, type: 'telegram' }])).toEqual({ id: 2, type: 'telegram' });
    expect(telegramChannelOf(undefined)).toBeNull();
  });

  it.each([
    [{ bot_username: 'a_bot', deep_link: 'https://t.me/a_bot?start=k' }, 7, 'https://t.me/a_bot?start=k'],
    [{ bot_username: 'a_bot', deep_link: '' }, 7, 'https://t.me/a_bot?start=7'],
    [{ bot_username: 'a/../b?x' }, 7, 'https://t.me/a%2F..%2Fb%3Fx?start=7'],
  ])('the link for visitors of %j on site %s is %s', (channel, siteId, link) => {
    expect(deepLinkOf(channel, siteId)).toBe(link);
  });

  it('the bot link opens the bot\'s public page in the default browser', async () => {
    const { app } = makeApp({ telegramChannel: TELEGRAM });
    expect(app.chBotUrl).toBe(botUrl('shop_help_bot'));
    await app.chOpenBot();
    expect(app.opened).toEqual(['https://t.me/shop_help_bot']);
  });
});

describe('connecting a bot', () => {
  it('sends the token trimmed; success takes the channel, empties the field, toasts and reloads', async () => {
    const reply = new Deferred();
    const { app, api } = makeApp({
      telegramToken: '  123:ABC  ',
      script: { connectTelegram: reply, getChannels: { channels: [TELEGRAM] } },
    });
    const done = app.connectTelegramBot();
    expect(app.chConnecting).toBe(true);
    expect(app.chCanConnect).toBe(false);
    reply.resolve({ success: true, channel: { ...TELEGRAM, deep_link: undefined }, deep_link: 'https://t.me/shop_help_bot?start=new' });
    await done;
    expect(api.callsOf('connectTelegram').map((c) => c.args)).toEqual([[4, '123:ABC']]);
    expect(app.telegramToken).toBe('');
    expect(app.toasts).toEqual([{ message: 'Telegram bot connected!', type: 'success' }]);
    expect(api.callsOf('getChannels')).toHaveLength(1);
    expect(app.telegramChannel).toEqual(TELEGRAM);
    expect(app.chConnecting).toBe(false);
  });

  it('the link of the reply is used, empty when the reply has none', async () => {
    const { app } = makeApp({
      telegramToken: '1:A',
      telegramDeepLink: 'old',
      script: { connectTelegram: { success: true, channel: TELEGRAM }, getChannels: down },
    });
    await app.connectTelegramBot();
    expect(app.telegramChannel).toEqual(TELEGRAM);
    expect(app.telegramDeepLink).toBe('');
  });

  it.each([['   '], [''], [null]])('a token field of %j sends nothing and keeps Connect disabled', async (token) => {
    const { app, api } = makeApp({ telegramToken: token });
    expect(app.chCanConnect).toBe(false);
    await app.connectTelegramBot();
    expect(api.calls).toEqual([]);
    expect(app.toasts).toEqual([]);
  });

  it.each([
    ['a refusal with message', { success: false, message: 'Invalid bot token', error: 'ignored' }, 'Invalid bot token'],
    ['a refusal with error only', { success: false, error: 'This bot is already connected' }, 'This bot is already connected'],
    ['a refusal without text', { success: false }, 'Error'],
    ['a failed request', down, 'Connection error'],
  ])('%s shows "%s" and keeps the token', async (_case, answer, message) => {
    const { app, api } = makeApp({ telegramToken: '1:A', script: { connectTelegram: answer } });
    await app.connectTelegramBot();
    expect(app.toasts).toEqual([{ message, type: 'error' }]);
    expect(app.telegramToken).toBe('1:A');
    expect(app.telegramChannel).toBeNull();
    expect(api.callsOf('getChannels')).toEqual([]);
    expect(app.chConnecting).toBe(false);
  });
});

describe('the show-on-site switch', () => {
  it.each([
    [true, 'Show button on site'],
    [false, 'Button no longer shown on site'],
  ])('turned to %s: the service takes it, the channel follows and "%s" shows', async (checked, message) => {
    const { app, api } = makeApp({ telegramChannel: { ...TELEGRAM, show_on_site: !checked } });
    const before = app.telegramChannel;
    await app.chToggleShowOnSite(checked);
    expect(api.callsOf('updateChannel').map((c) => c.args)).toEqual([[4, 9, { show_on_site: checked }]]);
    expect(app.telegramChannel).toEqual({ ...TELEGRAM, show_on_site: checked });
    expect(app.telegramChannel).not.toBe(before);
    expect(app.chShowOnSite).toBe(checked);
    expect(app.toasts).toEqual([{ message, type: 'success' }]);
  });

  it.each([
    ['a refusal shows the service\'s text', { success: false, error: 'Forbidden', message: 'You cannot change the settings of this site' }, 'You cannot change the settings of this site'],
    ['a refusal without text shows "Error"', { success: false }, 'Error'],
    ['a failed request shows "Error"', down, 'Error'],
  ])('%s and the switch keeps its state', async (_case, answer, message) => {
    const { app } = makeApp({ telegramChannel: TELEGRAM, script: { updateChannel: answer } });
    await app.chToggleShowOnSite(true);
    expect(app.telegramChannel).toBe(TELEGRAM);
    expect(app.chShowOnSite).toBe(false);
    expect(app.toasts).toEqual([{ message, type: 'error' }]);
  });

  it('without a Telegram channel nothing is sent', async () => {
    const { app, api } = makeApp();
    await app.chToggleShowOnSite(true);
    expect(api.calls).toEqual([]);
  });

  it.each([
    [true, true],
    [1, true],
    ['yes', true],
    [false, false],
    [0, false],
    ['', false],
    [undefined, false],
  ])('show_on_site %j counts as %s', (value, on) => {
    const { app } = makeApp({ telegramChannel: { ...TELEGRAM, show_on_site: value } });
    expect(app.chShowOnSite).toBe(on);
  });
});

describe('disconnecting the bot', () => {
  it('asks first; Cancel sends nothing', async () => {
    confirmAnswer = false;
    const { app, api } = makeApp({ telegramChannel: TELEGRAM });
    await app.disconnectTelegramBot();
    expect(confirmTexts).toEqual(['Are you sure you want to disconnect this Telegram bot?']);
    expect(api.calls).toEqual([]);
    expect(app.telegramChannel).toBe(TELEGRAM);
  });

  it('OK: the channel goes, the link empties, the toast shows and the list reloads', async () => {
    const reply = new Deferred();
    const { app, api } = makeApp({
      telegramChannel: TELEGRAM,
      telegramDeepLink: TELEGRAM.deep_link,
      channels: [TELEGRAM],
      script: { disconnectChannel: reply, getChannels: { channels: [] } },
    });
    const done = app.disconnectTelegramBot();
    expect(app.chDisconnecting).toBe(true);
    reply.resolve({ success: true });
    await done;
    expect(api.callsOf('disconnectChannel').map((c) => c.args)).toEqual([[4, 9]]);
    expect(app.telegramChannel).toBeNull();
    expect(app.telegramDeepLink).toBe('');
    expect(app.channels).toEqual([]);
    expect(app.toasts).toEqual([{ message: 'Telegram bot disconnected', type: 'success' }]);
    expect(app.chDisconnecting).toBe(false);
  });

  it.each([
    ['a refusal with message', { success: false, message: 'Channel not found' }, 'Channel not found'],
    ['a refusal with error only', { success: false, error: 'Forbidden' }, 'Error'],
    ['a failed request', down, 'Error'],
  ])('%s shows "%s" and keeps the channel', async (_case, answer, message) => {
    const { app, api } = makeApp({ telegramChannel: TELEGRAM, script: { disconnectChannel: answer } });
    await app.disconnectTelegramBot();
    expect(app.toasts).toEqual([{ message, type: 'error' }]);
    expect(app.telegramChannel).toBe(TELEGRAM);
    expect(api.callsOf('getChannels')).toEqual([]);
    expect(app.chDisconnecting).toBe(false);
  });

  it('without a channel nothing is asked', async () => {
    const { app } = makeApp();
    await app.disconnectTelegramBot();
    expect(confirmTexts).toEqual([]);
  });
});

describe('copying the link', () => {
  it.each([['clipboard'], ['fallback']])('copied by the %s: "Copied!" shows', async (way) => {
    const copy = vi.fn(async () => way);
    const { app } = makeApp({ copy, telegramDeepLink: 'https://t.me/a_bot?start=1' });
    await app.copyDeepLink();
    expect(copy).toHaveBeenCalledWith('https://t.me/a_bot?start=1');
    expect(app.toasts).toEqual([{ message: 'Copied!', type: 'success' }]);
  });

  it('a copy that failed both ways says so instead of "Copied!"', async () => {
    const { app } = makeApp({ copy: async () => 'failed', telegramDeepLink: 'https://t.me/a_bot?start=1' });
    await app.copyDeepLink();
    expect(app.toasts).toEqual([{ message: 'Could not copy: select the text and copy it by hand', type: 'error' }]);
  });
});
