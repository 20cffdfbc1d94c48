// Which keys each language file carries.
//
// Every language carries every key of the English file. A text that shows a count has,
// besides its key (the general form), one key per further plural form of the language:
// the key with "_one", "_few" or "_many" appended. English marks such a text by its
// "_one" key.

export const LANGUAGES = ['en', 'ru', 'uk', 'de', 'fr', 'es', 'pl'];

// The plural forms each language writes out besides the general one (Intl.PluralRules
// categories of whole numbers; "other" is the key itself).
export const PLURAL_FORMS = {
  en: ['one'],
  ru: ['one', 'few', 'many'],
  uk: ['one', 'few', 'many'],
  de: ['one'],
  fr: ['one'],
  es: ['one'],
  pl: ['one', 'few', 'many'],
};

const FORM_SUFFIX = /_(one|few|many)$/;

// Placeholder names the texts may use (names in braces).
export const PLACEHOLDER_NAMES = ['message', 'id', 'current', 'total', 'pct', 'date', 'count', 'min', 'max'];

/** The keys of the English file that carry plural forms. */
export function countedKeys(english) {
  return Object.keys(english).filter((key) => `${key}_one` in english);
}

/** Whether `key` of `table` is a plural form of another key of the same table. */
export function isPluralForm(table, key) {
  return FORM_SUFFIX.test(key) && key.replace(FORM_SUFFIX, '') in table;
}

/** The keys the file of `lang` must hold, in the order of the English file. */
export function expectedKeys(lang, english) {
  const counted = new Set(countedKeys(english));
  return Object.keys(english)
    .filter((key) => !isPluralForm(english, key))
    .flatMap((key) => [key, ...(counted.has(key) ? PLURAL_FORMS[lang].map((form) => `${key}_${form}`) : [])]);
}
