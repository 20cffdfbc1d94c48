// Visitor simulator for the demo: now and then a made-up visitor comes online
// on a demo site, looks at a page, opens a chat that waits for an operator,
// writes, answers the operator with stock replies and leaves. Everything goes
// through the same chat actions (and so the same socket events) as the real
// routes. One `step()` advances one thing; a timer calls it while running.
// The same seed gives the same visitors, texts and choices.
import { createRandom } from './lib/random.js';

export const DEFAULT_INTERVAL_MS = 8000;
export const DEFAULT_SEED = 20240917;
export const REPLY_DELAY_MS = 2500;
const MAX_ACTORS = 3;
const GIVE_UP_AFTER = 6;
const IDLE_LEAVE_AFTER = 8;

const NAMES = ['Clara', 'Felix', 'Maya', 'Jonas', 'Lina', 'Emil', 'Zoe', 'Theo', ''];
const PLACES = [
  { city: 'Vienna', country: 'Austria', country_code: 'AT', lang: 'de' },
  { city: 'Prague', country: 'Czechia', country_code: 'CZ', lang: 'en' },
  { city: 'Lisbon', country: 'Portugal', country_code: 'PT', lang: 'pt' },
  { city: 'Kraków', country: 'Poland', country_code: 'PL', lang: 'pl' },
  { city: 'Toulouse', country: 'France', country_code: 'FR', lang: 'fr' },
];
const BROWSERS = ['Chrome', 'Firefox', 'Safari', 'Edge'];
const SYSTEMS = ['Windows', 'macOS', 'Linux', 'Android', 'iOS'];
const PAGES = [
  ['/', 'Home'],
  ['/products', 'Products'],
  ['/products/lamp', 'Desk lamp'],
  ['/delivery', 'Delivery and payment'],
  ['/checkout', 'Checkout'],
];
const OPENERS = [
  'Hi! Is this available in black?',
  'Hello, do you ship to Austria?',
  'Can I pay by invoice?',
  'Where is my order #1042?',
  'Is there a discount for students?',
];
const NUDGES = ['Hello? Is anyone there?', 'I am still waiting…', 'Could someone help me, please?'];
const REPLIES = ['Thanks! That helps.', 'Could you tell me a bit more?', 'Great, how long does delivery take?', 'OK, I will think about it.', 'Perfect, thank you!'];
const GOODBYE = 'Thank you, bye!';

export function createSimulator({ state, chats, log = console, seed = DEFAULT_SEED, intervalMs = DEFAULT_INTERVAL_MS, siteIds = null, replyDelayMs = REPLY_DELAY_MS }) {
  let rand = createRandom(seed);
  let currentSeed = seed;
  let interval = intervalMs;
  let timer = null;
  let replyTimer = null;
  const actors = new Map();

  // Demo sites: those given, else the sites the demo account owns, else all.
  function demoSites() {
    const all = [...state.sites.values()];
    if (siteIds) return all.filter((s) => siteIds.includes(s.id));
    const demoUsers = new Set([...state.users.values()].filter((u) => u.demo).map((u) => u.id));
    const owned = all.filter((s) => demoUsers.has(s.owner_id));
    return owned.length ? owned : all;
  }

  const chatOf = (actor) => (actor.chatId ? state.chats.get(actor.chatId) : null);
  const result = (action, actor, extra = {}) => ({ action, session_id: actor?.sessionId, site_id: actor?.siteId, ...extra });

  function comeOnline(site) {
    const place = rand.pick(PLACES);
    const [path, title] = rand.pick(PAGES);
    const visitor = chats.visitorOnline(site.id, {
      session_id: `vs_sim_${rand.hex(8)}`,
      name: rand.pick(NAMES),
      page: `https://${site.domain}${path}`,
      title,
      referrer: rand.chance(0.5) ? 'https://search.example/' : '',
      lang: place.lang,
      city: place.city,
      country: place.country,
      country_code: place.country_code,
      browser: rand.pick(BROWSERS),
      os: rand.pick(SYSTEMS),
    });
    const actor = { sessionId: visitor.session_id, siteId: site.id, chatId: null, pages: 0, waited: 0, idle: 0, repliesLeft: rand.int(2, 4), pendingReply: false, leaving: false };
    actors.set(actor.sessionId, actor);
    return result('visitor_online', actor);
  }

  function leave(actor, closeUnanswered = false) {
    const chat = chatOf(actor);
    if (closeUnanswered && chat && chat.status !== 'closed') chats.finish(chat, null);
    chats.visitorOffline(actor.sessionId);
    actors.delete(actor.sessionId);
    return result('visitor_left', actor, { conversation_id: chat?.id });
  }

  function write(actor, chat, text) {
    chats.visitorTyping(chat, text.slice(0, 12));
    chats.visitorMessage(chat, text);
    return result('visitor_message', actor, { conversation_id: chat.id, message: text });
  }

  function browse(actor) {
    const visitor = state.visitors.get(actor.sessionId);
    const site = state.sites.get(actor.siteId);
    if (actor.pages >= 1 || rand.chance(0.5)) {
      const chat = chats.openChat(site.id, { ...visitor }, { text: rand.pick(OPENERS), mode: 'pending_operator' });
      actor.chatId = chat.id;
      return result('chat_opened', actor, { conversation_id: chat.id });
    }
    actor.pages += 1;
    const [path, title] = rand.pick(PAGES);
    chats.visitorPage(actor.sessionId, `https://${site.domain}${path}`, title);
    return result('page_changed', actor);
  }

  function advance(actor) {
    const chat = chatOf(actor);
    if (!chat) return browse(actor);
    if (chat.mode === 'pending_operator') {
      actor.waited += 1;
      if (actor.waited >= GIVE_UP_AFTER) return leave(actor, true);
      if (actor.waited % 2 === 0) return write(actor, chat, NUDGES[(actor.waited / 2 - 1) % NUDGES.length]);
      return result('waiting', actor, { conversation_id: chat.id });
    }
    actor.idle += 1;
    if (actor.leaving || actor.idle >= IDLE_LEAVE_AFTER) return leave(actor);
    return result('waiting', actor, { conversation_id: chat.id });
  }

  function answer(actor) {
    const chat = chatOf(actor);
    actor.pendingReply = false;
    actor.idle = 0;
    if (!chat || chat.status === 'closed') return leave(actor);
    if (chat.mode === 'proactive_pending' && rand.chance(0.25)) {
      chats.declineProactive(actor.sessionId);
      return result('proactive_declined', actor, { conversation_id: chat.id });
    }
    actor.repliesLeft -= 1;
    if (actor.repliesLeft <= 0) actor.leaving = true;
    return write(actor, chat, actor.repliesLeft <= 0 ? GOODBYE : rand.pick(REPLIES));
  }

  function forgetGone() {
    for (const actor of actors.values()) {
      if (!state.visitors.has(actor.sessionId) || !state.sites.has(actor.siteId)) actors.delete(actor.sessionId);
    }
  }

  function stepOnce() {
    forgetGone();
    const waiting = [...actors.values()].find((a) => a.pendingReply);
    if (waiting) return answer(waiting);
    const closed = [...actors.values()].find((a) => chatOf(a)?.status === 'closed');
    if (closed) return leave(closed);
    const sites = demoSites();
    if (!sites.length) return { action: 'idle' };
    if (actors.size === 0 || (actors.size < MAX_ACTORS && rand.chance(0.35))) return comeOnline(rand.pick(sites));
    return advance(rand.pick([...actors.values()]));
  }

  // One step; a refusal of the service (live chat switched off, a blocked
  // visitor) makes the step a skip instead of an error.
  function step() {
    try {
      return stepOnce();
    } catch (err) {
      if (err?.expose) return { action: 'skipped', reason: err.message };
      log.error?.(`[simulator] ${err?.stack ?? err}`);
      return { action: 'skipped', reason: 'internal error' };
    }
  }

  // The operator wrote to a visitor on a demo site: that visitor answers at
  // the next step (soon, while running). Visitors who were not simulated
  // (seeded ones) are taken over when they are online.
  function onOperatorMessage({ chat }) {
    if (!demoSites().some((s) => s.id === chat.site_id) || !state.visitors.has(chat.session_id)) return;
    let actor = actors.get(chat.session_id);
    if (!actor) {
      actor = { sessionId: chat.session_id, siteId: chat.site_id, chatId: chat.id, pages: 1, waited: 0, idle: 0, repliesLeft: 3, pendingReply: false, leaving: false };
      actors.set(actor.sessionId, actor);
    }
    actor.chatId = chat.id;
    actor.pendingReply = true;
    if (timer && !replyTimer) {
      replyTimer = setTimeout(() => {
        replyTimer = null;
        step();
      }, replyDelayMs);
      replyTimer.unref?.();
    }
  }
  chats.events.on('operator_message', onOperatorMessage);
  chats.events.on('proactive', onOperatorMessage);

  function start() {
    if (timer) return;
    timer = setInterval(step, interval);
    timer.unref?.();
  }

  function stop() {
    clearInterval(timer);
    clearTimeout(replyTimer);
    timer = null;
    replyTimer = null;
  }

  return {
    step,
    start,
    stop,
    get running() {
      return timer !== null;
    },
    configure({ seed: newSeed, intervalMs: newInterval } = {}) {
      const wasRunning = timer !== null;
      if (newInterval !== undefined) interval = newInterval;
      if (newSeed !== undefined) {
        currentSeed = newSeed;
        rand = createRandom(newSeed);
      }
      if (wasRunning && newInterval !== undefined) {
        stop();
        start();
      }
    },
    // Back to the first step of the seed, stopped, with no simulated visitor.
    reset() {
      stop();
      actors.clear();
      rand = createRandom(currentSeed);
    },
    status: () => ({
      running: timer !== null,
      interval_ms: interval,
      seed: currentSeed,
      visitors: [...actors.values()].map((a) => ({ session_id: a.sessionId, site_id: a.siteId, conversation_id: a.chatId, waiting_for_reply: a.pendingReply })),
    }),
  };
}
