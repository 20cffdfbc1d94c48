// Which interface languages carry which keys of the language files.
//
// English carries every key. The exceptions below are the only keys that the
// other files lack; a key missing from a file is shown from English.

export const LANGUAGES = ['en', 'ru', 'uk', 'de', 'fr', 'es', 'pl'];

// Key counts of the complete catalogue, per file, with "auth.session_ended" (the message of
// a session whose token the service refused) in every language.
export const EXPECTED_COUNTS = {
  en: 702,
  ru: 692,
  uk: 632,
  de: 632,
  fr: 632,
  es: 632,
  pl: 632,
};

// Keys present in the English file only.
export const ENGLISH_ONLY = {
  groups: [],
  keys: [
    'chat.closed_by',
    'chat.transferred',
    'chat.transfer_error',
    'chat.open_original',
    'chat.attach_image',
    'dialogs.ai_label',
    'chatbot.bot_avatar_label',
    'team.site_not_found',
    'team.operator_exists',
    'team.updated',
  ],
};

// Keys present in the English and Russian files only.
export const ENGLISH_AND_RUSSIAN_ONLY = {
  groups: ['channels', 'fields'],
  keys: [
    'knowledge.action_error',
    'common.copy_failed',
    'nav.channels',
    'nav.channels_tooltip',
    'settings.visitor_online_sound',
    'settings.visitor_online_sound_desc',
    'chat.send_failed',
    'chat.note_failed',
    'chat.not_sent',
    'chat.image_failed',
    'chat.image_type_error',
    'chat.upload_failed',
    'chat.close_error',
    'translation.toggle_error',
    'translation.lang_error',
    'qr.delete_error',
    'app.settings_reset',
    'settings.update_package_manager',
    'auth.reconnecting',
    'auth.retry_now',
    'auth.link_refused',
    'auth.sites_refused',
  ],
};

// Placeholder names the texts may use (names in braces).
export const PLACEHOLDER_NAMES = ['message', 'id', 'current', 'total', 'pct', 'date', 'count', 'min', 'max'];

function matches(rule, key) {
  return rule.keys.includes(key) || rule.groups.includes(key.split('.')[0]);
}

// Whether the file of `lang` must carry `key` (a key of the English file).
export function languageHasKey(lang, key) {
  if (lang === 'en') return true;
  if (matches(ENGLISH_ONLY, key)) return false;
  if (lang === 'ru') return true;
  return !matches(ENGLISH_AND_RUSSIAN_ONLY, key);
}
