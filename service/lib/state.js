// In-memory state of one service instance, seeded from the fixtures. Routes
// read and change it through the records and helpers kept here; `reset` seeds it
// again in place so that every holder of the object sees the fresh data.
import { randomBytes } from 'node:crypto';
import { DEFAULT_PERMISSIONS, PERMISSION_KEYS } from './access.js';
import { defaultChatbotConfig, parseRouting } from './chatbot-config.js';
import { generateHistory } from './history.js';
import { hashPassword, verifyPassword } from './passwords.js';
import { newApiKey, newSessionToken } from './tokens.js';

const MINUTE = 60_000;
// An operator whose last heartbeat is older than this counts as offline.
export const PRESENCE_TTL_MS = 90_000;

function isoMinutesAgo(minutes, now) {
  return new Date(now - (Number(minutes) || 0) * MINUTE).toISOString();
}

function seedChats(list, now) {
  const chats = new Map();
  const messages = new Map();
  for (const raw of list) {
    const { messages: msgs = [], started_min_ago: started, ended_min_ago: ended, ...chat } = raw;
    chat.status ??= 'open';
    chat.started_at = isoMinutesAgo(started, now);
    if (ended !== undefined) chat.ended_at = isoMinutesAgo(ended, now);
    const seeded = msgs.map(({ min_ago: ago, ...m }) => ({
      msg_type: 'text',
      source: 'web',
      ...m,
      created_at: isoMinutesAgo(ago, now),
    }));
    const last = seeded.at(-1);
    chat.last_message = last ? last.content : '';
    chat.last_message_at = last ? last.created_at : chat.started_at;
    chat.messages_count = seeded.length;
    chats.set(chat.id, chat);
    messages.set(chat.id, seeded);
  }
  return { chats, messages };
}

function maxId(items, floor = 0) {
  return items.reduce((m, x) => Math.max(m, Number(x.id) || 0), floor);
}

function seedVisitors(list, now) {
  return new Map(
    list.map(({ online_min_ago: ago, ...v }) => [
      v.session_id,
      { name: '', email: '', page: '', title: '', referrer: '', lang: '', city: '', country: '', country_code: '', browser: '', os: '', known: false, proactive_declined: false, ...v, connected_at: now - (Number(ago) || 0) * MINUTE },
    ]),
  );
}

function seedKnowledge(list, now) {
  return new Map(list.map((k) => [k.id, { title: null, question: '', url: '', ...k, created_at: new Date(now).toISOString() }]));
}

const siteKey = () => `sk_${randomBytes(12).toString('hex')}`;

export async function createState(fixtures, passwords) {
  const state = {};

  async function seed() {
    const now = Date.now();
    const users = new Map();
    for (const u of fixtures.users ?? []) {
      const password = await hashPassword(passwords.get(u.email));
      users.set(u.id, {
        company: '',
        language: 'en',
        avatar_url: null,
        ...structuredClone(u),
        api_key: newApiKey(),
        password,
      });
    }
    const sites = new Map((fixtures.sites ?? []).map((s) => [s.id, { members: [], site_key: siteKey(), ...structuredClone(s) }]));
    const { chats, messages } = seedChats(structuredClone(fixtures.chats ?? []), now);
    const allMessages = [...messages.values()].flat();
    const chatbotConfigs = new Map(
      [...sites.values()].map((site) => [site.id, { ...defaultChatbotConfig(site), ...structuredClone(fixtures.chatbot?.[site.id] ?? {}) }]),
    );
    Object.assign(state, {
      users,
      sites,
      chats,
      messages,
      operators: structuredClone(fixtures.operators ?? []).map((o) => ({ last_seen: o.online ? now : 0, ...o })),
      visitors: seedVisitors(structuredClone(fixtures.visitors ?? []), now),
      team: structuredClone(fixtures.team ?? []).map((m) => ({ created_at: new Date(now).toISOString(), ...m })),
      chatbotConfigs,
      channels: new Map(
        (fixtures.channels ?? []).map((c) => [
          c.id,
          { show_on_site: false, ...structuredClone(c), deep_link: c.deep_link || `https://t.me/${c.bot_username}?start=${sites.get(c.site_id)?.site_key ?? ''}` },
        ]),
      ),
      knowledge: seedKnowledge(structuredClone(fixtures.knowledge ?? []), now),
      ratings: [],
      crawls: new Map(),
      uploads: new Map(),
      aiProviders: structuredClone(fixtures.aiProviders ?? []),
      subscriptions: structuredClone(fixtures.subscriptions ?? []),
      // Where the analytics' generated visitors come from (besides the chats' own places).
      visitorPlaces: structuredClone(fixtures.visitorPlaces ?? []),
      telegramLinks: new Map((fixtures.telegramLinks ?? []).map((l) => [l.user_id, { username: l.username }])),
      telegramConnects: new Map(),
      cannedResponses: new Map((fixtures.cannedResponses ?? []).map((c) => [c.id, structuredClone(c)])),
      notifications: structuredClone(fixtures.notifications ?? []),
      notificationReads: new Set(),
      sessions: new Map(),
      avatars: new Map(),
      browserSignIns: new Map(),
      appSessions: [],
      heartbeats: [],
      nextId: {
        user: maxId(fixtures.users ?? []) + 1,
        site: maxId(fixtures.sites ?? []) + 1,
        chat: maxId(fixtures.chats ?? []) + 1,
        message: maxId(allMessages) + 1,
        canned: maxId(fixtures.cannedResponses ?? []) + 1,
        notification: maxId(fixtures.notifications ?? []) + 1,
        team: maxId(fixtures.team ?? []) + 1,
        channel: maxId(fixtures.channels ?? []) + 1,
        knowledge: maxId(fixtures.knowledge ?? []) + 1,
        rating: 1,
      },
    });
    generateHistory(fixtures.history, { ...state, newId: state.newId, now });
  }

  state.reset = seed;
  state.newId = (kind) => state.nextId[kind]++;

  state.userById = (id) => state.users.get(Number(id)) ?? null;
  state.userByEmail = (email) => {
    if (typeof email !== 'string') return null;
    const wanted = email.trim().toLowerCase();
    for (const u of state.users.values()) if (u.email.toLowerCase() === wanted) return u;
    return null;
  };

  // A bearer credential is a session token or a user's api key.
  state.userByToken = (token) => {
    if (typeof token !== 'string' || token.length === 0 || token.length > 256) return null;
    const userId = state.sessions.get(token);
    if (userId !== undefined) return state.userById(userId);
    for (const u of state.users.values()) if (u.api_key === token) return u;
    return null;
  };

  state.issueSession = (user) => {
    const token = newSessionToken();
    state.sessions.set(token, user.id);
    return token;
  };

  state.checkPassword = (user, password) => verifyPassword(password, user?.password);
  state.setPassword = async (user, password) => {
    user.password = await hashPassword(password);
  };

  // The user record as replies carry it.
  state.addUser = async ({ email, name, company = '', password }) => {
    const user = {
      id: state.newId('user'),
      email,
      name,
      company,
      language: 'en',
      avatar_url: null,
      api_key: newApiKey(),
      password: await hashPassword(password),
    };
    state.users.set(user.id, user);
    return user;
  };

  state.profile = (user) => ({
    id: user.id,
    name: user.name,
    email: user.email,
    company: user.company ?? '',
    avatar_url: user.avatar_url ?? null,
    api_key: user.api_key,
    language: user.language ?? 'en',
  });

  // The account's role on a site: "owner", a team member's role, or null.
  state.roleOn = (site, userId) => {
    if (!site) return null;
    if (site.owner_id === userId) return 'owner';
    const member = site.members.find((m) => m.user_id === userId);
    return member ? member.role || 'operator' : null;
  };

  state.siteView = (site, userId) => ({
    id: site.id,
    name: site.name ?? '',
    domain: site.domain ?? '',
    primary_color: site.primary_color || '#6366f1',
    access_role: state.roleOn(site, userId),
  });

  state.sitesOf = (userId) => [...state.sites.values()].filter((s) => state.roleOn(s, userId) !== null);

  // Team records of an account (the owner's user id).
  state.teamOf = (ownerId) => state.team.filter((m) => m.owner_id === ownerId);

  // Site access follows a team member's status: only active members work.
  state.syncMemberAccess = (member) => {
    if (!member.user_id) return;
    for (const site of state.sites.values()) {
      if (site.owner_id !== member.owner_id) continue;
      site.members = site.members.filter((m) => m.user_id !== member.user_id);
      if (member.status === 'active' && member.site_ids.includes(site.id)) site.members.push({ user_id: member.user_id, role: 'operator' });
    }
  };

  state.permissionsOn = (site, userId) => {
    if (!site) return null;
    if (site.owner_id === userId) return Object.fromEntries(PERMISSION_KEYS.map((k) => [k, true]));
    const record = state.team.find((m) => m.owner_id === site.owner_id && m.user_id === userId);
    return { ...DEFAULT_PERMISSIONS, ...(record?.permissions ?? {}), can_chat: true };
  };
  state.can = (site, userId, permission) => state.roleOn(site, userId) !== null && state.permissionsOn(site, userId)[permission] === true;

  // The people who work on a site: its owner first, then its members.
  state.siteTeam = (site) => [site.owner_id, ...site.members.map((m) => m.user_id)].map((id) => state.userById(id)).filter(Boolean);

  state.routingOf = (siteId) => parseRouting(state.chatbotConfigs.get(siteId)?.operator_routing);

  // Presence: `online` is what the operator chose; a heartbeat keeps it fresh.
  state.presence = (siteId, userId) => {
    let record = state.operators.find((o) => o.site_id === siteId && o.user_id === userId);
    if (!record) {
      record = { site_id: siteId, user_id: userId, online: false, last_seen: 0 };
      state.operators.push(record);
    }
    return record;
  };
  state.isOnline = (siteId, userId, now = Date.now()) => {
    const record = state.operators.find((o) => o.site_id === siteId && o.user_id === userId);
    return Boolean(record?.online) && now - record.last_seen <= state.presenceTtlMs;
  };
  state.presenceTtlMs = PRESENCE_TTL_MS;
  // A heartbeat for the sites the user works on; returns the ids it counted.
  state.touchPresence = (userId, siteIds, now = Date.now()) => {
    const counted = [];
    for (const id of siteIds) {
      const site = state.sites.get(id);
      if (!state.roleOn(site, userId)) continue;
      state.presence(id, userId).last_seen = now;
      counted.push(id);
    }
    return counted;
  };

  await seed();
  return state;
}
