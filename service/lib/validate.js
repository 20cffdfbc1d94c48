// Small checks of request fields.
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const MAX_PASSWORD = 1024;

export function isEmail(value) {
  return typeof value === 'string' && value.length <= 254 && EMAIL.test(value);
}

// A text field that may be missing; returns undefined (missing), the trimmed
// text, or null when present but not an acceptable text.
export function optionalText(value, max) {
  if (value === undefined) return undefined;
  if (typeof value !== 'string' || value.length > max) return null;
  return value.trim();
}

export function isText(value, { min = 0, max = 10_000 } = {}) {
  return typeof value === 'string' && value.length >= min && value.length <= max;
}
