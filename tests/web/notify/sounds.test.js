// The sound player against a fake audio system that records every tone: which signals sound
// for which switches, how each one is made, and the unlocking of a suspended context.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { REPEAT_SOUND_MS, SoundPlayer } from '../../../web/notify/sounds.js';

// A recording audio context: each oscillator notes its frequency, its start and stop, and
// the automation of the gain node it feeds.
function fakeAudio({ state = 'running', resumeFails = false } = {}) {
  const contexts = [];
  class FakeAudioContext {
    constructor() {
      this.state = state;
      this.currentTime = 100;
      this.destination = { kind: 'destination' };
      this.tones = [];
      this.resumeCalls = 0;
      contexts.push(this);
    }
    resume() {
      this.resumeCalls += 1;
      if (resumeFails) return Promise.reject(new Error('not allowed'));
      this.state = 'running';
      return Promise.resolve();
    }
    createGain() {
      const events = [];
      const node = {
        events,
        target: null,
        gain: {
          setValueAtTime: (value, time) => events.push(['set', value, time]),
          exponentialRampToValueAtTime: (value, time) => events.push(['exp', value, time]),
          linearRampToValueAtTime: (value, time) => events.push(['lin', value, time]),
        },
        connect: (to) => {
          node.target = to;
        },
      };
      return node;
    }
    createOscillator() {
      const osc = {
        type: null,
        frequency: { value: 440 },
        gainNode: null,
        connect: (to) => {
          osc.gainNode = to;
        },
        start: (time) => {
          osc.startAt = time;
        },
        stop: (time) => {
          osc.stopAt = time;
        },
      };
      this.tones.push(osc);
      return osc;
    }
  }
  return { FakeAudioContext, contexts };
}

// A tone as [frequency, start, stop, gain automation], times relative to the context's time.
function describeTones(ctx, from = 100) {
  const rel = (t) => Math.round((t - from) * 1000) / 1000;
  return ctx.tones.map((osc) => {
    expect(osc.type).toBe('sine');
    expect(osc.gainNode.target).toBe(ctx.destination);
    return [
      osc.frequency.value,
      rel(osc.startAt),
      rel(osc.stopAt),
      osc.gainNode.events.map(([kind, value, time]) => [kind, value, rel(time)]),
    ];
  });
}

const tripleOf = (peak) =>
  [660, 880, 1100].map((f, k) => {
    const s = Math.round(0.2 * k * 1000) / 1000;
    const r = (x) => Math.round(x * 1000) / 1000;
    return [f, s, r(s + 0.15), [['set', 0.001, s], ['set', peak, r(s + 0.01)], ['exp', 0.001, r(s + 0.15)]]];
  });

let audio;
function player(options) {
  audio = fakeAudio(options);
  return new SoundPlayer({ AudioContext: () => audio.FakeAudioContext });
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('signals', () => {
  it('plays the message signal as two rising beeps', () => {
    const p = player();
    p.playMessage();
    expect(describeTones(audio.contexts[0])).toEqual([
      [880, 0, 0.12, [['set', 0.4, 0], ['exp', 0.001, 0.12]]],
      [1047, 0.18, 0.3, [['set', 0.001, 0], ['set', 0.4, 0.18], ['exp', 0.001, 0.3]]],
    ]);
  });

  it('plays the transfer figure, and 800 ms later once more and softer', async () => {
    const p = player();
    p.playTransfer();
    const ctx = audio.contexts[0];
    expect(describeTones(ctx)).toEqual(tripleOf(0.5));
    await vi.advanceTimersByTimeAsync(799);
    expect(ctx.tones).toHaveLength(3);
    ctx.currentTime = 100.8;
    await vi.advanceTimersByTimeAsync(1);
    expect(describeTones(ctx, 100.8).slice(3)).toEqual(tripleOf(0.4));
  });

  it('plays the visitor-online beep only when that sound is switched on as well', () => {
    const p = player();
    p.playVisitorOnline();
    expect(audio.contexts).toHaveLength(0);
    p.visitorOnlineSound = true;
    p.playVisitorOnline();
    expect(describeTones(audio.contexts[0])).toEqual([[1200, 0, 0.2, [['set', 0.15, 0], ['exp', 0.001, 0.2]]]]);
  });

  // [enabled, visitorOnlineSound, tones of message, transfer (both triples), visitor online]
  it.each([
    [true, true, 2, 6, 1],
    [true, false, 2, 6, 0],
    [false, true, 0, 0, 0],
    [false, false, 0, 0, 0],
  ])('enabled %s, visitor-online %s', async (enabled, online, message, transfer, visitor) => {
    const p = player();
    p.enabled = enabled;
    p.visitorOnlineSound = online;
    const count = () => audio.contexts.reduce((n, c) => n + c.tones.length, 0);
    p.playMessage();
    expect(count()).toBe(message);
    p.playTransfer();
    await vi.advanceTimersByTimeAsync(1000);
    expect(count()).toBe(message + transfer);
    p.playVisitorOnline();
    expect(count()).toBe(message + transfer + visitor);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('drops the second triple when the sound is switched off in between', async () => {
    const p = player();
    p.playTransfer();
    await vi.advanceTimersByTimeAsync(500);
    p.enabled = false;
    await vi.advanceTimersByTimeAsync(500);
    expect(audio.contexts[0].tones).toHaveLength(3);
  });

  it('lets two signals overlap, each with its own nodes, in one context', () => {
    const p = player();
    p.playMessage();
    audio.contexts[0].currentTime = 100.1;
    p.playTransfer();
    expect(audio.contexts).toHaveLength(1);
    const tones = audio.contexts[0].tones;
    expect(tones).toHaveLength(5);
    expect(new Set(tones.map((o) => o.gainNode)).size).toBe(5);
    expect(tones.map((o) => o.startAt)).toEqual([100, 100.18, 100.1, 100.3, 100.5]);
  });

  it('a burst of the same signal sounds once per window; each kind counts on its own', () => {
    const p = player();
    p.visitorOnlineSound = true;
    const burst = () => {
      for (let i = 0; i < 1000; i += 1) {
        p.playMessage();
        if (i % 5 === 0) p.playVisitorOnline();
      }
    };
    burst();
    const ctx = audio.contexts[0];
    expect(ctx.tones.map((o) => o.frequency.value)).toEqual([880, 1047, 1200]);
    vi.advanceTimersByTime(REPEAT_SOUND_MS - 1);
    burst();
    expect(ctx.tones).toHaveLength(3);
    vi.advanceTimersByTime(1);
    burst();
    expect(ctx.tones.map((o) => o.frequency.value)).toEqual([880, 1047, 1200, 880, 1047, 1200]);
    expect(audio.contexts).toHaveLength(1);
  });

  it('a signal that was off is not counted as played', () => {
    const p = player();
    p.enabled = false;
    p.playMessage();
    p.enabled = true;
    p.playMessage();
    expect(audio.contexts[0].tones).toHaveLength(2);
  });
});

describe('the audio context', () => {
  it('plays a signal asked for while suspended once the context has resumed', async () => {
    const p = player({ state: 'suspended' });
    p.playMessage();
    const ctx = audio.contexts[0];
    expect(ctx.resumeCalls).toBe(1);
    expect(ctx.tones).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.tones).toHaveLength(2);
  });

  it('plays nothing when the context cannot resume', async () => {
    const p = player({ state: 'suspended', resumeFails: true });
    p.playTransfer();
    await vi.advanceTimersByTimeAsync(1000);
    expect(audio.contexts[0].tones).toHaveLength(0);
  });

  it('unlock resumes a suspended context and leaves it for the signals', async () => {
    const p = player({ state: 'suspended' });
    p.unlock();
    await vi.advanceTimersByTimeAsync(0);
    const ctx = audio.contexts[0];
    expect([ctx.resumeCalls, ctx.state]).toEqual([1, 'running']);
    p.playMessage();
    expect(audio.contexts).toHaveLength(1);
    expect(ctx.tones).toHaveLength(2);
  });

  it('unlock swallows a failed resume', async () => {
    const p = player({ state: 'suspended', resumeFails: true });
    expect(() => p.unlock()).not.toThrow();
    await vi.advanceTimersByTimeAsync(0);
    expect(audio.contexts[0].resumeCalls).toBe(1);
  });

  it('replaces only a closed context', () => {
    const p = player();
    p.playMessage();
    vi.advanceTimersByTime(REPEAT_SOUND_MS);
    p.playMessage();
    expect(audio.contexts).toHaveLength(1);
    audio.contexts[0].state = 'closed';
    vi.advanceTimersByTime(REPEAT_SOUND_MS);
    p.playMessage();
    expect(audio.contexts).toHaveLength(2);
  });

  it('is opened ahead by prepare(), once, and not while the sound is off', () => {
    const p = player();
    p.enabled = false;
    p.prepare();
    expect(audio.contexts).toHaveLength(0);
    p.enabled = true;
    p.prepare();
    p.prepare();
    p.playMessage();
    expect(audio.contexts).toHaveLength(1);
    expect(audio.contexts[0].tones).toHaveLength(2);
  });

  it('an audio system that failed to open is tried again only at the next unlock', () => {
    let attempts = 0;
    audio = fakeAudio();
    const p = new SoundPlayer({
      AudioContext: () => {
        attempts += 1;
        if (attempts === 1) throw new Error('no device');
        return audio.FakeAudioContext;
      },
    });
    p.playMessage();
    vi.advanceTimersByTime(REPEAT_SOUND_MS);
    p.playTransfer();
    p.prepare();
    expect(attempts).toBe(1);
    p.unlock();
    expect(attempts).toBe(2);
    vi.advanceTimersByTime(REPEAT_SOUND_MS);
    p.playMessage();
    expect(audio.contexts[0].tones).toHaveLength(2);
  });

  it('is silent without an audio system, or when a node fails', () => {
    const none = new SoundPlayer({ AudioContext: () => null });
    expect(() => {
      none.unlock();
      none.playMessage();
      none.playTransfer();
    }).not.toThrow();

    const p = player();
    audio.FakeAudioContext.prototype.createOscillator = () => {
      throw new Error('node failed');
    };
    expect(() => p.playMessage()).not.toThrow();
  });
});
