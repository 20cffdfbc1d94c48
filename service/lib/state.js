// In-memory state of one service instance, seeded from the fixtures. Routes
// read and change it through the records and helpers kept here; `reset` seeds it
// again in place so that every holder of the object sees the fresh data.
import { hashPassword, verifyPassword } from './passwords.js';
import { newApiKey, newSessionToken } from './tokens.js';

const MINUTE = 60_000;

function isoMinutesAgo(minutes, now) {
  return new Date(now - (Number(minutes) || 0) * MINUTE).toISOString();
}

function seedChats(list, now) {
  const chats = new Map();
  const messages = new Map();
  for (const raw of list) {
    const { messages: msgs = [], started_min_ago: started, ...chat } = raw;
    chat.started_at = isoMinutesAgo(started, now);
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
    const sites = new Map((fixtures.sites ?? []).map((s) => [s.id, { members: [], ...structuredClone(s) }]));
    const { chats, messages } = seedChats(structuredClone(fixtures.chats ?? []), now);
    const allMessages = [...messages.values()].flat();
    Object.assign(state, {
      users,
      sites,
      chats,
      messages,
      operators: structuredClone(fixtures.operators ?? []),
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
      },
    });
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

  await seed();
  return state;
}
