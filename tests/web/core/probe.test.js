import { describe, expect, it } from 'vitest';
import { PROBE_KEY, bumpProbe } from '../../../web/core/probe.js';

function memoryStorage(initial) {
  const data = new Map(initial === undefined ? [] : [[PROBE_KEY, initial]]);
  return {
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
    data,
  };
}

describe('bumpProbe', () => {
  // [stored before, result and stored after]
  it.each([
    ['nothing', undefined, 1],
    ['"1"', '1', 2],
    ['"41"', '41', 42],
    ['text that is no number', 'abc', 1],
    ['a negative number', '-3', 1],
  ])('with %s stored', (_name, before, after) => {
    const storage = memoryStorage(before);
    expect(bumpProbe(storage)).toBe(after);
    expect(storage.data.get(PROBE_KEY)).toBe(String(after));
  });

  it('gives null when local storage refuses', () => {
    const refusing = {
      getItem() {
        throw new Error('SecurityError');
      },
      setItem() {},
    };
    expect(bumpProbe(refusing)).toBeNull();
  });

  it('counts in the page local storage', () => {
    window.localStorage.clear();
    expect([bumpProbe(window.localStorage), bumpProbe(window.localStorage)]).toEqual([1, 2]);
    expect(window.localStorage.getItem('nm_probe')).toBe('2');
  });
});
