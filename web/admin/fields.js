// Checks of the values typed into the administration screens, with the rules the service
// applies to them. A check gives null for a value the service takes, else the problem as a
// language key with its placeholder values ({ key, params }), shown beside the field.
//
// A field whose value fails its check is left out of the next save: the service keeps what
// it holds for it, and the screen's other fields still save.

/** A colour as the widget takes it: "#" and six hexadecimal digits. */
export const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;
/** An address the widget may link to: http or https, no blanks. */
export const WEB_ADDRESS = /^https?:\/\/[^\s/?#]+[^\s]*$/i;
/** An e-mail address as the service checks it. */
export const EMAIL_ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const MAX_EMAIL = 254;
export const MAX_ADDRESS = 2048;

function problem(key, params) {
  return params === undefined ? { key } : { key, params };
}

/** A text of at most `max` characters; a missing value counts as empty. */
export function checkText(value, max) {
  if (value === undefined || value === null) return null;
  if (typeof value !== 'string') return problem('fields.invalid');
  return value.length > max ? problem('fields.too_long', { max }) : null;
}

/** A text that must not be blank, of at most `max` characters. */
export function checkRequiredText(value, max) {
  if (typeof value !== 'string' || value.trim() === '') return problem('fields.required');
  return checkText(value, max);
}

/** A colour "#RRGGBB"; empty only where `optional`. */
export function checkColour(value, { optional = false } = {}) {
  if ((value === '' || value === undefined || value === null) && optional) return null;
  return typeof value === 'string' && HEX_COLOUR.test(value) ? null : problem('fields.colour');
}

/** An http(s) address of at most 2,048 characters, or empty. */
export function checkWebAddress(value) {
  if (value === '' || value === undefined || value === null) return null;
  if (typeof value !== 'string' || value.length > MAX_ADDRESS || !WEB_ADDRESS.test(value)) return problem('fields.web_address');
  return null;
}

/** An e-mail address, or empty. */
export function checkEmail(value, { optional = true } = {}) {
  if ((value === '' || value === undefined || value === null) && optional) return null;
  if (typeof value !== 'string' || value.length > MAX_EMAIL || !EMAIL_ADDRESS.test(value)) return problem('fields.email');
  return null;
}

/**
 * The whole number of a number field: a number, or the text of one (a number field gives
 * text while it is empty). Null for anything else: empty, a fraction, a word.
 */
export function wholeNumber(value) {
  if (typeof value === 'number') return Number.isSafeInteger(value) ? value : null;
  if (typeof value === 'string' && /^\s*-?[0-9]{1,15}\s*$/.test(value)) return Number(value);
  return null;
}

/** A whole number from `min` to `max`. */
export function checkWholeNumber(value, min, max) {
  const n = wholeNumber(value);
  return n !== null && n >= min && n <= max ? null : problem('fields.whole_number', { min, max });
}

/**
 * Checks `record` against `rules` (key → check) and gives the problems by key; keys that
 * pass are absent.
 */
export function fieldProblems(record, rules) {
  const problems = {};
  const source = record !== null && typeof record === 'object' ? record : {};
  for (const [key, check] of Object.entries(rules)) {
    const found = check(source[key]);
    if (found) problems[key] = found;
  }
  return problems;
}

/** The text of a problem in the page's language, '' for none. */
export function problemText(found, t) {
  return found ? t(found.key, found.params) : '';
}
