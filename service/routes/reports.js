// Reports: site statistics, the dialog history, contacts (leads), ratings,
// visitor analytics and the account's plan usage. Counts come from the
// in-memory conversations; the visitor figures that the stand-in has no
// records for are generated from a seed, so they are the same on every run.
import { Router } from 'express';
import { siteForUser } from '../lib/access.js';
import { fail, ok } from '../lib/envelope.js';
import { BROWSERS, PLACES, SYSTEMS } from '../lib/history.js';
import { paginate, pageRequest } from '../lib/paging.js';
import { createRandom, hashSeed } from '../lib/random.js';

const DAY = 86_400_000;
const PERIODS = { today: 1, week: 7, month: 30, year: 365, all: 3650 };
const DATE = /^\d{4}-\d{2}-\d{2}$/;
const HISTORY_STATUS = ['operator', 'ai', 'closed', 'pending_operator'];

const lower = (v) => String(v ?? '').toLowerCase();
const round2 = (n) => Math.round(n * 100) / 100;

function validDate(text) {
  if (!DATE.test(text)) return false;
  const d = new Date(`${text}T00:00:00Z`);
  return !Number.isNaN(d.getTime()) && d.toISOString().startsWith(text);
}

const newestFirst = (a, b) => (b.last_message_at ?? b.started_at ?? '').localeCompare(a.last_message_at ?? a.started_at ?? '');

function matchesSearch(chat, search, keys) {
  if (!search) return true;
  const needle = search.toLowerCase();
  return keys.some((k) => lower(chat[k]).includes(needle));
}

// A conversation as the history lists it: its `status` is "closed" once it ended and its
// mode while it is open (the history's states are "closed" and the chat modes).
function historyRecord(view) {
  return { ...view, status: view.status === 'closed' ? 'closed' : view.mode };
}

function historyStatusOf(chat, status) {
  if (!status) return true;
  if (status === 'closed') return chat.status === 'closed';
  return chat.mode === status;
}

export function reportRoutes({ state, chats, requireAuth }) {
  const r = Router();
  const chatsOf = (siteId) => [...state.chats.values()].filter((c) => c.site_id === siteId);

  function pagedSearch(req, res) {
    const paging = pageRequest(req.query, 20);
    if (paging.error) {
      fail(res, 400, paging.error, 'invalid_page');
      return null;
    }
    const search = req.query.search ?? '';
    if (typeof search !== 'string' || search.length > 200) {
      fail(res, 400, 'Invalid search', 'invalid_search');
      return null;
    }
    return { paging, search: search.trim() };
  }

  r.get('/sites/:siteId/stats', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, { permission: 'can_view_stats' });
    if (!site) return undefined;
    const list = chatsOf(site.id);
    const now = Date.now();
    const today = new Date(now).toISOString().slice(0, 10);
    const weekAgo = new Date(now - 7 * DAY).toISOString();
    return ok(res, {
      stats: {
        conversations_total: list.length,
        conversations_today: list.filter((c) => (c.started_at ?? '').startsWith(today)).length,
        conversations_week: list.filter((c) => (c.started_at ?? '') >= weekAgo).length,
        leads_total: list.filter((c) => c.visitor_email || c.visitor_phone || c.visitor_custom_email || c.visitor_custom_phone).length,
        messages_total: list.reduce((sum, c) => sum + (state.messages.get(c.id)?.length ?? 0), 0),
        knowledge_chunks: [...state.knowledge.values()].filter((k) => k.site_id === site.id).length,
      },
    });
  });

  r.get('/sites/:siteId/conversations', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, { permission: 'can_view_conversations' });
    if (!site) return undefined;
    const query = pagedSearch(req, res);
    if (!query) return undefined;
    const status = req.query.status ?? '';
    if (status !== '' && !HISTORY_STATUS.includes(status)) return fail(res, 400, 'Unknown status filter', 'invalid_status');
    const keys = ['visitor_name', 'visitor_email', 'visitor_custom_name', 'visitor_custom_email', 'visitor_phone', 'session_id'];
    const list = chatsOf(site.id)
      .filter((c) => historyStatusOf(c, status) && matchesSearch(c, query.search, keys))
      .sort(newestFirst);
    const { data, pagination } = paginate(list, query.paging);
    return ok(res, { data: data.map((c) => historyRecord(chats.view(c))), pagination });
  });

  r.get('/sites/:siteId/leads', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, { permission: 'can_view_leads' });
    if (!site) return undefined;
    const query = pagedSearch(req, res);
    if (!query) return undefined;
    const keys = ['visitor_name', 'visitor_email', 'visitor_phone', 'visitor_custom_name', 'visitor_custom_email', 'visitor_custom_phone'];
    const list = chatsOf(site.id)
      .filter((c) => (c.visitor_email || c.visitor_phone || c.visitor_custom_email || c.visitor_custom_phone) && matchesSearch(c, query.search, keys))
      .sort(newestFirst);
    const { data, pagination } = paginate(list, query.paging);
    return ok(res, { data: data.map(chats.view), pagination });
  });

  // Ratings of a site within the dates of the query; { error } for bad dates.
  function ratingsIn(site, query) {
    const from = query.date_from ?? '';
    const to = query.date_to ?? '';
    if ((from && !validDate(from)) || (to && !validDate(to))) return { error: 'Dates must be written as YYYY-MM-DD' };
    return {
      list: state.ratings.filter((x) => x.site_id === site.id && (!from || x.created_at.slice(0, 10) >= from) && (!to || x.created_at.slice(0, 10) <= to)),
    };
  }

  r.get('/sites/:siteId/ratings', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, { permission: 'can_view_stats' });
    if (!site) return undefined;
    const paging = pageRequest(req.query, 20);
    if (paging.error) return fail(res, 400, paging.error, 'invalid_page');
    const { score = '', entity_type: entity = '' } = req.query;
    if (score !== '' && !['1', '2', '3'].includes(score)) return fail(res, 400, 'score must be 1, 2 or 3', 'invalid_score');
    if (entity !== '' && !['ai', 'operator'].includes(entity)) return fail(res, 400, 'entity_type must be ai or operator', 'invalid_entity_type');
    const { list, error } = ratingsIn(site, req.query);
    if (error) return fail(res, 400, error, 'invalid_date');
    const filtered = list
      .filter((x) => (!score || x.score === Number(score)) && (!entity || x.rated_entity_type === entity))
      .sort((a, b) => b.created_at.localeCompare(a.created_at));
    const { data, pagination } = paginate(structuredClone(filtered), paging);
    return ok(res, { data, pagination });
  });

  r.get('/sites/:siteId/ratings/stats', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, { permission: 'can_view_stats' });
    if (!site) return undefined;
    const { list, error } = ratingsIn(site, req.query);
    if (error) return fail(res, 400, error, 'invalid_date');
    const count = (score) => list.filter((x) => x.score === score).length;
    const total = list.length;
    return ok(res, {
      stats: {
        total,
        avg_score: total ? round2(list.reduce((s, x) => s + x.score, 0) / total) : 0,
        excellent_count: count(3),
        ok_count: count(2),
        bad_count: count(1),
      },
    });
  });

  r.get('/sites/:siteId/analytics', requireAuth, (req, res) => {
    const site = siteForUser(state, req, res, req.params.siteId, { permission: 'can_view_stats' });
    if (!site) return undefined;
    const period = req.query.period ?? 'month';
    if (!PERIODS[period]) return fail(res, 400, 'period must be today, week, month, year or all', 'invalid_period');
    return ok(res, analytics(state, site, period, chatsOf(site.id)));
  });

  r.get('/subscription/current', requireAuth, (req, res) => ok(res, { usage: usageOf(state, req.user) }));

  return r;
}

function countBy(items, key) {
  const counts = new Map();
  for (const item of items) counts.set(item[key], (counts.get(item[key]) ?? 0) + 1);
  return [...counts.entries()].sort((a, b) => b[1] - a[1]);
}

// Visitor figures of a period: the site's conversations plus visitors who
// did not write, generated from the site and the period.
function analytics(state, site, period, siteChats) {
  const days = PERIODS[period];
  const since = new Date(Date.now() - days * DAY).toISOString();
  const inPeriod = siteChats.filter((c) => (c.started_at ?? '') >= since);
  const rand = createRandom(hashSeed('analytics', site.id, period));
  const visitorPlaces = Array.isArray(state.visitorPlaces) && state.visitorPlaces.length > 0 ? state.visitorPlaces : PLACES;
  const places = [...visitorPlaces, ...PLACES.filter((p) => !visitorPlaces.some((v) => v.city === p.city))];
  const visitors = [
    ...inPeriod.map((c) => ({ country: c.visitor_geo_country, city: c.visitor_geo_city, browser: c.visitor_browser, os: c.visitor_os, device: c.visitor_device, lang: c.visitor_lang, page: c.visitor_page, at: c.started_at })),
    ...Array.from({ length: Math.min(days, 60) * rand.int(2, 6) }, () => {
      const place = rand.pick(visitorPlaces);
      return {
        country: place.country,
        city: place.city,
        browser: rand.pick(BROWSERS),
        os: rand.pick(SYSTEMS),
        device: rand.pick(['desktop', 'mobile', 'tablet']),
        lang: place.lang,
        page: `https://${site.domain}${rand.pick(['/', '/products', '/prices', '/contact'])}`,
        at: new Date(Date.now() - rand.next() * Math.min(days, 60) * DAY).toISOString(),
      };
    }),
  ];
  const place = (code, city) => places.find((p) => p.country === code && (!city || p.city === city)) ?? places.find((p) => p.country === code);
  const durations = inPeriod.filter((c) => c.ended_at).map((c) => (Date.parse(c.ended_at) - Date.parse(c.started_at)) / 1000);
  const messages = inPeriod.reduce((sum, c) => sum + (c.messages_count ?? 0), 0);
  const returning = visitors.filter(() => rand.chance(0.3)).length;
  const byDay = countBy(visitors.map((v) => ({ d: v.at.slice(0, 10) })), 'd').sort((a, b) => a[0].localeCompare(b[0]));
  return {
    period,
    total_visitors: visitors.length,
    total_conversations: inPeriod.length,
    avg_messages_per_chat: inPeriod.length ? round2(messages / inPeriod.length) : 0,
    avg_duration_seconds: durations.length ? Math.round(durations.reduce((a, b) => a + b, 0) / durations.length) : 0,
    map_points: countBy(visitors, 'city')
      .map(([city, count]) => {
        const p = places.find((x) => x.city === city);
        return p ? { lat: p.lat, lon: p.lon, count } : null;
      })
      .filter(Boolean),
    visitors_by_day: byDay.map(([date, count]) => ({ date, count })),
    visitors_by_hour: Array.from({ length: 24 }, (_, hour) => ({ hour, count: visitors.filter((v) => new Date(v.at).getUTCHours() === hour).length })),
    visitors_by_weekday: Array.from({ length: 7 }, (_, day) => ({ day, count: visitors.filter((v) => (new Date(v.at).getUTCDay() + 6) % 7 === day).length })),
    devices: countBy(visitors, 'device').map(([name, count]) => ({ name, count })),
    countries: countBy(visitors, 'country').map(([code, count]) => ({ name: place(code)?.name ?? code, code, count })),
    cities: countBy(visitors, 'city').map(([city, count]) => ({ city, count })),
    browsers: countBy(visitors, 'browser').map(([name, count]) => ({ name, count })),
    os: countBy(visitors, 'os').map(([name, count]) => ({ name, count })),
    new_vs_returning: { new: visitors.length - returning, returning },
    top_pages: countBy(visitors, 'page').map(([url, count]) => ({ url, count })),
    languages: countBy(visitors, 'lang').map(([code, count]) => ({ code, count })),
  };
}

// Usage of the account the user owns: its sites, their messages and
// knowledge, against the limits of its plan (no limit without a plan).
function usageOf(state, user) {
  const plan = state.subscriptions.find((s) => s.user_id === user.id) ?? { plan: 'free', plan_name: 'Free', cost_usd: 0, limits: {} };
  const sites = [...state.sites.values()].filter((s) => s.owner_id === user.id);
  const ids = new Set(sites.map((s) => s.id));
  const messages = [...state.chats.values()].filter((c) => ids.has(c.site_id)).reduce((sum, c) => sum + (state.messages.get(c.id)?.length ?? 0), 0);
  const counter = (used, limit) => (limit ? { used, limit } : { used });
  const now = new Date();
  return {
    plan: plan.plan,
    plan_name: plan.plan_name,
    cost_usd: plan.cost_usd,
    messages: counter(messages, plan.limits.messages),
    tokens: counter(messages * 180, plan.limits.tokens),
    sites: counter(sites.length, plan.limits.sites),
    knowledge_chunks: counter([...state.knowledge.values()].filter((k) => ids.has(k.site_id)).length, plan.limits.knowledge_chunks),
    next_reset: new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() + 1, 1)).toISOString(),
  };
}
