// The account's sites (projects): list, create, rename, delete, and the
// Telegram-bot project that has no web site.
import { randomBytes } from 'node:crypto';
import { Router } from 'express';
import { bodyOf } from '../lib/body.js';
import { defaultChatbotConfig } from '../lib/chatbot-config.js';
import { fail, ok } from '../lib/envelope.js';
import { parseId } from '../lib/ids.js';
import { isText } from '../lib/validate.js';

export const DEFAULT_SITE_COLOR = '#6366f1';
export const BOT_TOKEN = /^([0-9]{5,15}):[A-Za-z0-9_-]{30,60}$/;

// The bot id of a well-formed Telegram bot token, else null.
export function botIdOf(botToken) {
  const match = typeof botToken === 'string' ? BOT_TOKEN.exec(botToken.trim()) : null;
  return match ? match[1] : null;
}

// The stand-in never asks Telegram; a bot's user name is made from its id.
export function telegramChannel(state, siteId, botId) {
  const username = `nemla_${botId}_bot`;
  const site = state.sites.get(siteId);
  return {
    id: state.newId('channel'),
    site_id: siteId,
    type: 'telegram',
    bot_id: botId,
    bot_username: username,
    deep_link: `https://t.me/${username}?start=${site.site_key}`,
    show_on_site: false,
    created_at: new Date().toISOString(),
  };
}

export const botTaken = (state, botId) => [...state.channels.values()].some((c) => c.bot_id === botId);

// The host (and port) of an address typed with or without its scheme.
export function domainOf(address) {
  if (typeof address !== 'string') return null;
  const text = address.trim();
  if (!text || text.length > 2048) return null;
  let url;
  try {
    url = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : `https://${text}`);
  } catch {
    return null;
  }
  if (!['http:', 'https:'].includes(url.protocol) || !url.hostname) return null;
  return url.port ? `${url.hostname}:${url.port}` : url.hostname;
}

// Removes a site with everything that belongs to it.
function removeSite(state, siteId) {
  state.sites.delete(siteId);
  for (const [id, chat] of state.chats) {
    if (chat.site_id === siteId) {
      state.chats.delete(id);
      state.messages.delete(id);
    }
  }
  for (const [id, reply] of state.cannedResponses) if (reply.site_id === siteId) state.cannedResponses.delete(id);
  for (const [id, channel] of state.channels) if (channel.site_id === siteId) state.channels.delete(id);
  for (const [id, item] of state.knowledge) if (item.site_id === siteId) state.knowledge.delete(id);
  for (const [id, visitor] of state.visitors) if (visitor.site_id === siteId) state.visitors.delete(id);
  for (const member of state.team) member.site_ids = member.site_ids.filter((id) => id !== siteId);
  state.ratings = state.ratings.filter((r) => r.site_id !== siteId);
  state.chatbotConfigs.delete(siteId);
  state.crawls.delete(siteId);
  state.operators = state.operators.filter((o) => o.site_id !== siteId);
}

export function siteRoutes({ state, requireAuth }) {
  const r = Router();

  // The site of the path when the user may see it: 404 otherwise, 403 for a
  // team member where only the owner may act.
  function siteOf(req, res, { ownerOnly = false } = {}) {
    const id = parseId(req.params.siteId);
    const site = id === null ? null : state.sites.get(id);
    const role = state.roleOn(site, req.user.id);
    if (!site || !role) {
      fail(res, 404, 'Site not found', 'site_not_found');
      return null;
    }
    if (ownerOnly && role !== 'owner') {
      fail(res, 403, 'Only the owner of the site may do this', 'forbidden');
      return null;
    }
    return site;
  }

  function addSite(user, fields) {
    const site = {
      id: state.newId('site'),
      owner_id: user.id,
      primary_color: DEFAULT_SITE_COLOR,
      members: [],
      site_key: `sk_${randomBytes(12).toString('hex')}`,
      created_at: new Date().toISOString(),
      ...fields,
    };
    state.sites.set(site.id, site);
    state.chatbotConfigs.set(site.id, defaultChatbotConfig(site));
    state.operators.push({ site_id: site.id, user_id: user.id, online: false });
    return site;
  }

  r.get('/sites', requireAuth, (req, res) =>
    ok(res, { sites: state.sitesOf(req.user.id).map((s) => state.siteView(s, req.user.id)) }),
  );

  r.post('/sites', requireAuth, (req, res) => {
    const { url, name } = bodyOf(req);
    const domain = domainOf(url);
    if (!domain) return fail(res, 400, 'Enter a valid site address', 'invalid_url');
    if (name !== undefined && !isText(name, { max: 100 })) return fail(res, 400, 'Invalid site name', 'invalid_name');
    const site = addSite(req.user, { name: (name ?? '').trim() || domain, domain });
    return ok(res, { site: state.siteView(site, req.user.id) });
  });

  r.put('/sites/:siteId', requireAuth, (req, res) => {
    const site = siteOf(req, res, { ownerOnly: true });
    if (!site) return undefined;
    const { name } = bodyOf(req);
    if (!isText(name, { max: 100 }) || !name.trim()) return fail(res, 400, 'Site name is required', 'invalid_name');
    site.name = name.trim();
    return ok(res, { site: state.siteView(site, req.user.id) });
  });

  r.delete('/sites/:siteId', requireAuth, (req, res) => {
    const site = siteOf(req, res, { ownerOnly: true });
    if (!site) return undefined;
    removeSite(state, site.id);
    return ok(res, { message: 'Site deleted' });
  });

  r.post('/channels/telegram-standalone', requireAuth, (req, res) => {
    const botId = botIdOf(bodyOf(req).bot_token);
    if (!botId) return fail(res, 400, 'Invalid bot token', 'invalid_bot_token');
    if (botTaken(state, botId)) return fail(res, 409, 'This bot is already connected', 'bot_taken');
    // The token itself is not kept: the stand-in never talks to Telegram.
    const site = addSite(req.user, { name: `Telegram bot ${botId}`, domain: `t.me/bot${botId}`, telegram_bot_id: botId });
    const channel = telegramChannel(state, site.id, botId);
    state.channels.set(channel.id, channel);
    return ok(res, { message: 'Telegram bot connected!', site: state.siteView(site, req.user.id) });
  });

  return r;
}
