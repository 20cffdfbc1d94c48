// Closed conversations of the past weeks, generated from a seed so that the
// history, contacts, ratings, statistics and analytics have something to show.
import { createRandom } from './random.js';

const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;

const NAMES = ['Ines', 'Jonas', 'Mia', 'Noah', 'Sofia', 'Liam', 'Eva', 'Karl', 'Yuki', 'Omar', 'Lea', 'Paul', 'Rosa', 'Tariq', 'Vera', 'Hugo'];
export const PLACES = [
  { country: 'DE', name: 'Germany', city: 'Munich', lat: 48.14, lon: 11.58, lang: 'de' },
  { country: 'DE', name: 'Germany', city: 'Hamburg', lat: 53.55, lon: 9.99, lang: 'de' },
  { country: 'FR', name: 'France', city: 'Paris', lat: 48.86, lon: 2.35, lang: 'fr' },
  { country: 'PL', name: 'Poland', city: 'Warsaw', lat: 52.23, lon: 21.01, lang: 'pl' },
  { country: 'ES', name: 'Spain', city: 'Madrid', lat: 40.42, lon: -3.7, lang: 'es' },
  { country: 'GB', name: 'United Kingdom', city: 'London', lat: 51.51, lon: -0.13, lang: 'en' },
  { country: 'UA', name: 'Ukraine', city: 'Kyiv', lat: 50.45, lon: 30.52, lang: 'uk' },
  { country: 'US', name: 'United States', city: 'Boston', lat: 42.36, lon: -71.06, lang: 'en' },
];
export const BROWSERS = ['Chrome', 'Firefox', 'Safari', 'Edge'];
export const SYSTEMS = ['Windows', 'macOS', 'Linux', 'Android', 'iOS'];
const DEVICES = ['desktop', 'desktop', 'mobile', 'tablet'];
const PATHS = ['/', '/products', '/prices', '/contact', '/checkout', '/faq'];
const QUESTIONS = ['Is this still in stock?', 'How much is delivery?', 'Can I pay by invoice?', 'Do you have a discount?', 'Where is my order?'];
const ANSWERS = ['Yes, it is available.', 'Delivery is free from 50.', 'Of course, for companies.', 'We have 10% off this week.', 'It left our warehouse today.'];
const COMMENTS = ['', '', 'Very helpful, thanks!', 'Quick answer.', 'Did not solve my problem.', 'OK'];

function siteTeam(site) {
  return [site.owner_id, ...site.members.map((m) => m.user_id)];
}

function minutesSinceMidnightUtc(now) {
  const d = new Date(now);
  return d.getUTCHours() * 60 + d.getUTCMinutes();
}

// Adds the generated chats, messages and ratings to the given maps and list;
// ids come from `newId`.
export function generateHistory(plan, { sites, users, chats, messages, ratings, newId, now }) {
  if (!plan || !Array.isArray(plan.sites)) return;
  const rand = createRandom(plan.seed ?? 1);
  for (const { site_id: siteId, count } of plan.sites) {
    const site = sites.get(siteId);
    if (!site) continue;
    for (let i = 0; i < count; i += 1) {
      const today = i < 3;
      const ageMinutes = today ? rand.int(0, Math.max(0, Math.min(300, minutesSinceMidnightUtc(now) - 60))) + 30 : rand.int(1, 30) * 1440 + rand.int(0, 600);
      const started = now - ageMinutes * MINUTE;
      const duration = rand.int(2, 40) * MINUTE;
      const place = rand.pick(PLACES);
      const name = rand.chance(0.8) ? rand.pick(NAMES) : '';
      const byOperator = rand.chance(0.5);
      const operatorId = byOperator ? rand.pick(siteTeam(site)) : null;
      const operator = operatorId ? users.get(operatorId) : null;
      const chat = {
        id: newId('chat'),
        site_id: siteId,
        session_id: `vs_${(name || 'guest').toLowerCase()}_${rand.hex(4)}`,
        mode: byOperator ? 'operator' : 'ai',
        status: 'closed',
        operator_id: operatorId,
        visitor_name: name,
        visitor_email: rand.chance(0.4) ? `${(name || 'guest').toLowerCase()}${rand.int(1, 99)}@mail.example` : '',
        visitor_phone: rand.chance(0.2) ? `+49 30 ${rand.int(1000000, 9999999)}` : '',
        visitor_geo_country: place.country,
        visitor_geo_city: place.city,
        visitor_ip: `203.0.113.${rand.int(1, 254)}`,
        visitor_browser: rand.pick(BROWSERS),
        visitor_os: rand.pick(SYSTEMS),
        visitor_device: rand.pick(DEVICES),
        visitor_page: `https://${site.domain}${rand.pick(PATHS)}`,
        visitor_lang: place.lang,
        started_at: new Date(started).toISOString(),
        ended_at: new Date(started + duration).toISOString(),
      };
      const count = rand.int(2, 8);
      const list = [];
      for (let k = 0; k < count; k += 1) {
        const at = new Date(started + Math.floor((duration * k) / count)).toISOString();
        const fromVisitor = k % 2 === 0;
        const msg = {
          id: newId('message'),
          role: fromVisitor ? 'visitor' : byOperator ? 'operator' : 'assistant',
          content: fromVisitor ? rand.pick(QUESTIONS) : rand.pick(ANSWERS),
          msg_type: 'text',
          source: 'web',
          created_at: at,
        };
        if (!fromVisitor && operator) msg.operator_name = operator.name;
        list.push(msg);
      }
      chat.last_message = list.at(-1).content;
      chat.last_message_at = list.at(-1).created_at;
      chat.messages_count = list.length;
      if (rand.chance(0.5)) {
        const rating = {
          id: newId('rating'),
          site_id: siteId,
          conversation_id: chat.id,
          session_id: chat.session_id,
          score: rand.int(1, 3),
          rated_entity_type: byOperator ? 'operator' : 'ai',
          rated_entity_id: operatorId,
          operator_name: operator?.name ?? '',
          comment: rand.pick(COMMENTS),
          visitor_name: name,
          visitor_email: chat.visitor_email,
          created_at: chat.ended_at,
        };
        ratings.push(rating);
        chat.rating_score = rating.score;
        chat.rating_entity_type = rating.rated_entity_type;
      }
      chats.set(chat.id, chat);
      messages.set(chat.id, list);
    }
  }
}
