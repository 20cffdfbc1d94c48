// Colour themes. The stylesheet (styles/theme.css) holds every colour as a custom property
// of the root element: light values by default and for data-theme="light", dark values for
// data-theme="dark" and, while the attribute is absent ("system"), whenever the system asks
// for a dark colour scheme. So "system" follows the system in the stylesheet alone; the
// watcher below tells the script side as well (for drawings that cannot read the
// properties, such as charts).

export const THEMES = Object.freeze(['light', 'dark', 'system']);
export const DEFAULT_THEME = 'system';

const DARK_QUERY = '(prefers-color-scheme: dark)';

/**
 * Sets the theme attribute of `root`: removed first, then set to "light" or "dark" for
 * those two values. Any other value ("system", nonsense) leaves the attribute absent.
 */
export function applyThemeAttribute(root, theme) {
  if (!root) return;
  root.removeAttribute('data-theme');
  if (theme === 'light' || theme === 'dark') root.setAttribute('data-theme', theme);
}

function darkQuery(win) {
  try {
    return win && typeof win.matchMedia === 'function' ? win.matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

/** Whether the system currently asks for a dark colour scheme. */
export function systemPrefersDark(win) {
  const query = darkQuery(win);
  return Boolean(query && query.matches);
}

/**
 * Calls `onChange(dark)` at every change of the system's colour preference. Returns a
 * function that stops watching; without matchMedia there is nothing to watch.
 */
export function watchSystemScheme(win, onChange) {
  const query = darkQuery(win);
  if (!query) return () => {};
  const listener = (event) => onChange(Boolean(event.matches));
  if (typeof query.addEventListener === 'function') {
    query.addEventListener('change', listener);
    return () => query.removeEventListener('change', listener);
  }
  // Older engines only know the listener form of MediaQueryList.
  query.addListener(listener);
  return () => query.removeListener(listener);
}

/** "light" or "dark": what the page shows for `theme` while the system is (not) dark. */
export function effectiveTheme(theme, systemDark) {
  if (theme === 'light' || theme === 'dark') return theme;
  return systemDark ? 'dark' : 'light';
}
