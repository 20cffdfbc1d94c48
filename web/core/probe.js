// Start counter kept in local storage under "nm_probe": each page start adds one. A value
// that survives a restart of the program shows that local storage persists.

export const PROBE_KEY = 'nm_probe';

/** Increments and returns the counter; null when local storage cannot be used. */
export function bumpProbe(storage) {
  try {
    const previous = Number.parseInt(storage.getItem(PROBE_KEY) ?? '0', 10);
    const next = (Number.isSafeInteger(previous) && previous > 0 ? previous : 0) + 1;
    storage.setItem(PROBE_KEY, String(next));
    return next;
  } catch {
    return null;
  }
}
