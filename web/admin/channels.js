// The channels screen's part of the root component: the ways in which visitors reach the
// current site. The web widget is always on (its settings are the chat-bot screen); a
// Telegram bot is connected by its token, shows its link for visitors, can put a Telegram
// button beside the widget on the site, and can be disconnected. The list also tells the
// chat-bot screen whether the site is reached through Telegram only.
//
// Replies that come in after the current site has changed belong to the other site and
// are not applied.
//
// Fields of other parts read here: `_api`, `siteId` (session), `page`, `showToast`,
// `openUrl` (core), `openChatbotConfig` (chat-bot screen).

import { copyText, isOn } from './chatbot.js';
import { beginLoad } from '../core/scope.js';
import { isRecord, nonEmptyText, t } from '../core/values.js';
import { declareFields } from '../core/fields.js';

/** Telegram's public address; a bot's page is this followed by "/" and its user name. */
export const TELEGRAM_BASE_URL = 'https://t.me';

/** Fixed toast texts of this screen. */
export const CH_TEXTS = Object.freeze({
  get error() {
    return t('common.error', 'Error');
  },
  get connectionError() {
    return t('errors.connection', 'Connection error');
  },
});

function sameSite(a, b) {
  return a === b || (a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b));
}

/** The first Telegram channel of a list, or null. */
export function telegramChannelOf(channels) {
  const list = Array.isArray(channels) ? channels : [];
  return list.find((channel) => isRecord(channel) && channel.type === 'telegram') ?? null;
}

/** True when the list is not empty and every channel in it is a Telegram channel. */
export function telegramOnly(channels) {
  return (
    Array.isArray(channels) &&
    channels.length > 0 &&
    channels.every((channel) => isRecord(channel) && channel.type === 'telegram')
  );
}

/** The public page of a bot. */
export function botUrl(username) {
  return `${TELEGRAM_BASE_URL}/${encodeURIComponent(String(username ?? ''))}`;
}

/**
 * The link for visitors of a channel: its `deep_link`, else the bot's page with a start
 * value naming the site (the page has no other key of the site).
 */
export function deepLinkOf(channel, siteId) {
  if (!isRecord(channel)) return '';
  const link = nonEmptyText(channel.deep_link);
  if (link) return link;
  return `${botUrl(channel.bot_username)}?start=${encodeURIComponent(String(siteId ?? ''))}`;
}

function defaultEnv() {
  return {
    copyText: (text) => copyText(text),
    // The web view's own OK/Cancel box.
    confirm: (text) => (typeof globalThis.confirm === 'function' ? globalThis.confirm(text) : false),
    log: console,
  };
}

export function channelsPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };

  const part = {
    channels: [],
    channelsLoading: false,
    telegramChannel: null,
    telegramDeepLink: '',
    telegramToken: '',
    chConnecting: false,
    chDisconnecting: false,

    get isTelegramOnly() {
      return telegramOnly(this.channels);
    },

    get chCanConnect() {
      return !this.chConnecting && String(this.telegramToken ?? '').trim() !== '';
    },

    get chShowOnSite() {
      return isRecord(this.telegramChannel) && isOn(this.telegramChannel.show_on_site);
    },

    get chBotUrl() {
      return isRecord(this.telegramChannel) ? botUrl(this.telegramChannel.bot_username) : '';
    },

    async openChannels() {
      this.page = 'channels';
      await this.loadChannels();
    },

    async loadChannels() {
      const load = beginLoad(this, 'channels');
      const siteId = this.siteId;
      this.channelsLoading = true;
      try {
        const reply = await this._api.getChannels(siteId);
        if (!load.done()) return;
        this.channels = isRecord(reply) && Array.isArray(reply.channels) ? reply.channels : [];
        this.telegramChannel = telegramChannelOf(this.channels);
        if (this.telegramChannel && nonEmptyText(this.telegramChannel.bot_username)) {
          this.telegramDeepLink = deepLinkOf(this.telegramChannel, siteId);
        }
      } catch (err) {
        if (load.live) env.log.error('channels load error:', err);
      } finally {
        if (load.live) this.channelsLoading = false;
      }
    },

    async connectTelegramBot() {
      const token = String(this.telegramToken ?? '').trim();
      if (token === '' || this.chConnecting) return;
      const siteId = this.siteId;
      this.chConnecting = true;
      try {
        const reply = await this._api.connectTelegram(siteId, token);
        if (isRecord(reply) && reply.success === true) {
          if (sameSite(siteId, this.siteId)) {
            this.telegramChannel = isRecord(reply.channel) ? reply.channel : null;
            this.telegramDeepLink = nonEmptyText(reply.deep_link);
          }
          this.telegramToken = '';
          this.showToast(t('channels.connected_success'));
          await this.loadChannels();
        } else {
          const refusal = isRecord(reply) ? nonEmptyText(reply.message) || nonEmptyText(reply.error) : '';
          this.showToast(refusal || CH_TEXTS.error, 'error');
        }
      } catch {
        this.showToast(CH_TEXTS.connectionError, 'error');
      } finally {
        this.chConnecting = false;
      }
    },

    /**
     * The show-on-site switch. The channel takes the new state once the service has
     * accepted it; a refusal or a failed request leaves it as it was and says so.
     */
    async chToggleShowOnSite(checked) {
      const channel = this.telegramChannel;
      if (!isRecord(channel)) return;
      const siteId = this.siteId;
      const on = checked === true;
      try {
        const reply = await this._api.updateChannel(siteId, channel.id, { show_on_site: on });
        if (!(isRecord(reply) && reply.success === true)) {
          const refusal = isRecord(reply) ? nonEmptyText(reply.message) || nonEmptyText(reply.error) : '';
          this.showToast(refusal || CH_TEXTS.error, 'error');
          return;
        }
        if (sameSite(siteId, this.siteId) && this.telegramChannel === channel) {
          this.telegramChannel = { ...channel, show_on_site: on };
        }
        this.showToast(on ? t('channels.show_on_site') : t('channels.hidden_on_site'));
      } catch {
        this.showToast(CH_TEXTS.error, 'error');
      }
    },

    async disconnectTelegramBot() {
      const channel = this.telegramChannel;
      if (!isRecord(channel) || this.chDisconnecting) return;
      if (!env.confirm(t('channels.disconnect_confirm'))) return;
      const siteId = this.siteId;
      this.chDisconnecting = true;
      try {
        const reply = await this._api.disconnectChannel(siteId, channel.id);
        if (isRecord(reply) && reply.success === true) {
          if (sameSite(siteId, this.siteId)) {
            this.telegramChannel = null;
            this.telegramDeepLink = '';
          }
          this.showToast(t('channels.disconnected_success'));
          await this.loadChannels();
        } else {
          this.showToast((isRecord(reply) && nonEmptyText(reply.message)) || CH_TEXTS.error, 'error');
        }
      } catch {
        this.showToast(CH_TEXTS.error, 'error');
      } finally {
        this.chDisconnecting = false;
      }
    },

    async copyDeepLink() {
      const way = await env.copyText(this.telegramDeepLink);
      if (way === 'failed') this.showToast(t('common.copy_failed'), 'error');
      else this.showToast(t('channels.copied'));
    },

    /** Opens the bot's public page in the default browser. */
    async chOpenBot() {
      const url = this.chBotUrl;
      if (!url || typeof this.openUrl !== 'function') return;
      await this.openUrl(url);
    },
  };
  return declareFields(part, {
    site: [
      'channels', 'channelsLoading', 'telegramChannel', 'telegramDeepLink', 'telegramToken',
      'chConnecting', 'chDisconnecting',
    ],
  });
}
