// The per-site chat-bot, widget and live-chat settings: defaults, the checks
// of a (partial) update, and the routing of new chats stored in it.
import { isEmail } from './validate.js';

export const DEFAULT_ROUTING = Object.freeze({ mode: 'all', list: [], include_owner: true });
const UI_LANGUAGES = ['ru', 'en', 'uk', 'de', 'fr', 'es', 'pl'];
const MAX_IMAGE_BYTES = 2 * 1024 * 1024;

export function defaultChatbotConfig(site) {
  return {
    is_active: true,
    bot_name: 'AI Assistant',
    bot_avatar_url: '',
    welcome_message: 'Hi! How can I help you?',
    offline_message: 'We are offline right now. Leave your e-mail and we will get back to you.',
    max_messages_per_session: 50,
    privacy_policy_url: '',
    ai_model: 'lumen-swift',
    ai_provider: 'lumen',
    custom_instructions: '',
    header_color: '',
    primary_color: site.primary_color || '#6366f1',
    button_style: 'classic',
    button_color_2: '#06B6D4',
    visitor_message_color: '',
    close_button_color: '',
    position: 'right',
    language: 'en',
    response_language: 'auto',
    collect_email: false,
    collect_data: '',
    auto_proactive_enabled: false,
    auto_proactive_message: '',
    auto_proactive_delay: 30,
    auto_proactive_target: 'ai',
    operator_enabled: true,
    operator_name: '',
    operator_position: '',
    operator_avatar_url: '',
    operator_timeout: 60,
    operator_offline_message: '',
    show_operator_button: true,
    email_notify_enabled: false,
    email_notify_address: '',
    operator_routing: JSON.stringify(DEFAULT_ROUTING),
  };
}

// Flags arrive as booleans, numbers or texts ("t", "1", "true").
function flag(value) {
  if (typeof value === 'boolean') return value;
  if (typeof value === 'number') return value !== 0;
  if (typeof value === 'string') return ['t', 'true', '1', 'on', 'yes'].includes(value.trim().toLowerCase());
  return undefined;
}

const text = (max) => (value) => (typeof value === 'string' && value.length <= max ? value : undefined);
const oneOf = (values) => (value) => (values.includes(value) ? value : undefined);
const integer = (min, max) => (value) => {
  const n = typeof value === 'string' && /^\s*-?[0-9]+\s*$/.test(value) ? Number(value) : value;
  return Number.isInteger(n) && n >= min && n <= max ? n : undefined;
};

function dataImage(types) {
  const pattern = new RegExp(`^data:image/(${types});base64,([A-Za-z0-9+/]*={0,2})$`);
  return (value) => {
    if (value === '') return '';
    if (typeof value !== 'string') return undefined;
    const match = pattern.exec(value);
    if (!match) return undefined;
    return Math.floor((match[2].length * 3) / 4) - (match[2].match(/=*$/)[0].length) <= MAX_IMAGE_BYTES ? value : undefined;
  };
}

function httpUrlOrEmpty(max) {
  return (value) => {
    if (value === '') return '';
    if (typeof value !== 'string' || value.length > max || !/^https?:\/\/\S+$/i.test(value)) return undefined;
    return value;
  };
}

// A RoutingConfig as JSON text; ids are user ids (numbers or their texts).
export function parseRouting(value) {
  if (typeof value !== 'string' || value.trim() === '') return { ...DEFAULT_ROUTING };
  try {
    const parsed = JSON.parse(value);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return { ...DEFAULT_ROUTING };
    return {
      mode: parsed.mode === 'priority' ? 'priority' : 'all',
      list: Array.isArray(parsed.list) ? parsed.list.map(Number).filter((n) => Number.isSafeInteger(n) && n > 0) : [],
      include_owner: parsed.include_owner !== false,
    };
  } catch {
    return { ...DEFAULT_ROUTING };
  }
}

function routing(value) {
  if (typeof value !== 'string' || value.length > 10_000) return undefined;
  let parsed;
  try {
    parsed = JSON.parse(value);
  } catch {
    return undefined;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return undefined;
  if (parsed.mode !== undefined && !['all', 'priority'].includes(parsed.mode)) return undefined;
  if (parsed.list !== undefined && !(Array.isArray(parsed.list) && parsed.list.every((id) => /^[0-9]{1,15}$/.test(String(id))))) return undefined;
  if (parsed.include_owner !== undefined && typeof parsed.include_owner !== 'boolean') return undefined;
  return value;
}

// Colours reach the visitors' widget as CSS: "#" and six hexadecimal digits, nothing else.
const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;
const COLOR = (value) => (typeof value === 'string' && HEX_COLOUR.test(value) ? value : undefined);
const COLOR_OR_EMPTY = (value) => (value === '' ? '' : COLOR(value));
const RULES = {
  is_active: flag,
  bot_name: text(100),
  bot_avatar_url: (v) => dataImage('jpeg|png|webp')(v) ?? httpUrlOrEmpty(2048)(v),
  welcome_message: text(1000),
  offline_message: text(1000),
  max_messages_per_session: integer(1, 200),
  privacy_policy_url: httpUrlOrEmpty(2048),
  ai_model: text(100),
  ai_provider: text(100),
  custom_instructions: text(5000),
  header_color: COLOR_OR_EMPTY,
  primary_color: COLOR,
  button_style: oneOf(['', 'classic', 'blob', 'blob_icon']),
  button_color_2: COLOR,
  visitor_message_color: COLOR_OR_EMPTY,
  close_button_color: COLOR_OR_EMPTY,
  position: oneOf(['right', 'left']),
  language: oneOf(UI_LANGUAGES),
  response_language: oneOf(['auto', ...UI_LANGUAGES]),
  collect_email: flag,
  collect_data: oneOf(['', 'email', 'phone', 'both']),
  auto_proactive_enabled: flag,
  auto_proactive_message: text(500),
  auto_proactive_delay: integer(5, 300),
  auto_proactive_target: oneOf(['ai', 'operator']),
  operator_enabled: flag,
  operator_name: text(100),
  operator_position: text(100),
  operator_avatar_url: dataImage('jpeg|png|webp'),
  operator_timeout: integer(1, 3600),
  operator_offline_message: text(500),
  show_operator_button: flag,
  email_notify_enabled: flag,
  email_notify_address: (v) => (v === '' || isEmail(v) ? v : undefined),
  operator_routing: routing,
};

export const CONFIG_KEYS = Object.keys(RULES);

// The changes of an update body: { changes } with the known keys it carries,
// or { error } naming the first key whose value is not acceptable. Keys the
// service does not know (the site id, read-only fields) are left out.
export function configChanges(body) {
  const changes = {};
  for (const key of CONFIG_KEYS) {
    if (!(key in body)) continue;
    const value = RULES[key](body[key]);
    if (value === undefined) return { error: `Invalid value for ${key}`, key };
    changes[key] = value;
  }
  return { changes };
}
