// Small helpers for reading values that come from the service or the page, shared by the
// parts of the root component.

/** A plain object (not null, not a list). */
export function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The value when it is a non-empty text, else "". */
export function nonEmptyText(value) {
  return typeof value === 'string' && value !== '' ? value : '';
}

/**
 * The page's translation (the global `t` of i18n.js). Without it: a default text given as
 * `params`, else the key itself.
 */
export function t(key, params) {
  const translate = globalThis.t;
  if (typeof translate === 'function') return translate(key, params);
  return typeof params === 'string' ? params : key;
}

/**
 * The interface language's code, in which dates are written: the translation module's
 * language, else the page's `lang`; undefined (the system's locale) without either.
 */
export function uiLang() {
  const i18n = globalThis.NmI18n;
  if (i18n && typeof i18n.getLang === 'function') return i18n.getLang();
  const root = globalThis.document ? globalThis.document.documentElement : null;
  return (root && root.lang) || undefined;
}
