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
/**
 * A plain e-mail address: a local part of letters, digits and the address characters, "@",
 * and a domain of dotted labels. Names, brackets and blanks around it are not part of it.
 */
export const EMAIL_ADDRESS = /^[\p{L}\p{N}.!#$%&'*+/=?^_`{|}~-]+@(?:[\p{L}\p{N}](?:[\p{L}\p{N}-]*[\p{L}\p{N}])?\.)+[\p{L}\p{N}](?:[\p{L}\p{N}-]*[\p{L}\p{N}])?$/u;
/** Control characters, which no typed text holds (tab and line breaks apart). */
export const CONTROL_CHARACTERS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F]/;
export const MAX_EMAIL = 254;
export const MAX_ADDRESS = 2048;

function problem(key, params) {
  return params === undefined ? { key } : { key, params };
}

/** A text of at most `max` characters; a missing value counts as empty. */
export function checkText(value, max) {
  if (value === undefined || value === null) return null;
  if (typeof value !== 'string') return problem('fields.invalid');
  if (CONTROL_CHARACTERS.test(value)) return problem('fields.control_characters');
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

function differs(a, b) {
  return a !== b && JSON.stringify(a) !== JSON.stringify(b);
}

/**
 * Whether a save would store nothing new because every value changed since the service's
 * copy (`held`) was refused by its check: some refused key differs from the held record,
 * and the save's `body` holds nothing that differs from the body of the held record
 * (`heldBody`). Such a save is not sent, and so reports no success.
 */
export function onlyRefusedChanges({ record, held, problems, body, heldBody }) {
  const source = record !== null && typeof record === 'object' ? record : {};
  const kept = held !== null && typeof held === 'object' ? held : {};
  const before = heldBody !== null && typeof heldBody === 'object' ? heldBody : {};
  const refusedChanged = Object.keys(problems).some((key) => differs(source[key], kept[key]));
  return refusedChanged && !Object.keys(body).some((key) => !(key in before) || differs(body[key], before[key]));
}

/** The text of a problem in the page's language, '' for none. */
export function problemText(found, t) {
  return found ? t(found.key, found.params) : '';
}

// The first bytes of the picture formats an avatar may have.
const IMAGE_SIGNATURES = Object.freeze([
  { type: 'image/png', at: 0, bytes: [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a] },
  { type: 'image/jpeg', at: 0, bytes: [0xff, 0xd8, 0xff] },
  { type: 'image/gif', at: 0, bytes: [0x47, 0x49, 0x46, 0x38] },
  { type: 'image/webp', at: 8, bytes: [0x57, 0x45, 0x42, 0x50], also: { at: 0, bytes: [0x52, 0x49, 0x46, 0x46] } },
]);

function startsWith(head, at, bytes) {
  return bytes.every((byte, i) => head[at + i] === byte);
}

/** The picture format that `head` (the first bytes of a file) begins with, or ''. */
export function imageTypeOfBytes(head) {
  const found = IMAGE_SIGNATURES.find(
    (sig) => startsWith(head, sig.at, sig.bytes) && (!sig.also || startsWith(head, sig.also.at, sig.also.bytes)),
  );
  return found ? found.type : '';
}

async function firstBytes(file, count) {
  const part = file.slice(0, count);
  if (typeof part.arrayBuffer === 'function') return new Uint8Array(await part.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result));
    reader.onerror = () => reject(reader.error || new Error('The file cannot be read'));
    reader.readAsArrayBuffer(part);
  });
}

/**
 * The picture format of a chosen file, read from its content (not from the type its name or
 * the system declares), or '' when it is none of the avatar formats or cannot be read.
 */
export async function imageTypeOf(file) {
  if (!file || typeof file.slice !== 'function') return '';
  try {
    return imageTypeOfBytes(await firstBytes(file, 12));
  } catch {
    return '';
  }
}
