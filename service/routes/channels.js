// Visitor channels of a site: the Telegram bot (the web widget is always on).
import { Router } from 'express';
import { siteForUser } from '../lib/access.js';
import { bodyOf } from '../lib/body.js';
import { fail, ok } from '../lib/envelope.js';
import { parseId } from '../lib/ids.js';
import { botIdOf, botTaken, telegramChannel } from './sites.js';

export function channelRoutes({ state, requireAuth }) {
  const r = Router();

  const channelsOf = (siteId) => [...state.channels.values()].filter((c) => c.site_id === siteId);
  const view = (channel) => {
    const { bot_id: _botId, ...rest } = channel;
    return structuredClone(rest);
  };

  function channelOf(req, res, site) {
    const id = parseId(req.params.channelId);
    const channel = id === null ? null : state.channels.get(id);
    if (!channel || channel.site_id !== site.id) {
      fail(res, 404, 'Channel not found', 'not_found');
      return null;
    }
    return channel;
  }

  r.get('/sites/:siteId/channels', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId);
    if (!site) return undefined;
    return ok(res, { channels: channelsOf(site.id).map(view) });
  });

  r.post('/sites/:siteId/channels/telegram', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, { permission: 'can_manage_settings' });
    if (!site) return undefined;
    const botId = botIdOf(bodyOf(req).bot_token);
    if (!botId) return fail(res, 400, 'Invalid bot token', 'invalid_bot_token');
    if (channelsOf(site.id).some((c) => c.type === 'telegram')) return fail(res, 409, 'A Telegram bot is already connected to this site', 'channel_exists');
    if (botTaken(state, botId)) return fail(res, 409, 'This bot is already connected', 'bot_taken');
    const channel = telegramChannel(state, site.id, botId);
    state.channels.set(channel.id, channel);
    return ok(res, { channel: view(channel), deep_link: channel.deep_link });
  });

  r.put('/sites/:siteId/channels/:channelId', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, { permission: 'can_manage_settings' });
    if (!site) return undefined;
    const channel = channelOf(req, res, site);
    if (!channel) return undefined;
    const { show_on_site: showOnSite } = bodyOf(req);
    if (typeof showOnSite !== 'boolean') return fail(res, 400, 'show_on_site must be true or false', 'invalid_body');
    channel.show_on_site = showOnSite;
    return ok(res, { channel: view(channel) });
  });

  r.delete('/sites/:siteId/channels/:channelId', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, { permission: 'can_manage_settings' });
    if (!site) return undefined;
    const channel = channelOf(req, res, site);
    if (!channel) return undefined;
    state.channels.delete(channel.id);
    return ok(res, { message: 'Channel disconnected' });
  });

  return r;
}
