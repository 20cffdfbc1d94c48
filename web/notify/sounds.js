// The console's three signals, made on the spot from sine tones with the page's audio
// system: a visitor's message, a chat waiting to be accepted (or transferred to the
// operator), and a soft beep when a visitor comes online. Two switches govern them:
// `enabled` for all, `visitorOnlineSound` in addition for the visitor-online beep.
//
// The player never reports anything: without an audio system, or when a node fails, the
// signal is silent and the caller goes on. An audio system that could not be opened is not
// tried again for every signal, only at the operator's next click (`unlock`).
//
// A signal repeated within `REPEAT_SOUND_MS` of the same one is not played again: a burst of
// messages gives one sound, not one per message.

export const MESSAGE_TONES = Object.freeze([880, 1047]);
export const TRANSFER_TONES = Object.freeze([660, 880, 1100]);
export const TRANSFER_REPEAT_MS = 800;
export const VISITOR_ONLINE_TONE = 1200;
/** The same signal is played at most once in this time. */
export const REPEAT_SOUND_MS = 1000;

const FLOOR = 0.001;

function defaultEnv() {
  return {
    AudioContext: () => globalThis.AudioContext || globalThis.webkitAudioContext || null,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    now: () => Date.now(),
  };
}

/**
 * One sine tone through its own gain node into the output. `levels` are [time, gain] pairs
 * set at those times; the gain then falls to 0.001 along an exponential curve ending at
 * `stop`, when the oscillator stops too.
 */
function tone(ctx, frequency, { start, stop, levels }) {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = 'sine';
  osc.frequency.value = frequency;
  for (const [time, value] of levels) gain.gain.setValueAtTime(value, time);
  gain.gain.exponentialRampToValueAtTime(FLOOR, stop);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(start);
  osc.stop(stop);
}

export class SoundPlayer {
  constructor(overrides = {}) {
    this._env = { ...defaultEnv(), ...overrides };
    this.enabled = true;
    this.visitorOnlineSound = false;
    this._ctx = null;
    // Opening the audio system failed; signals stay silent until the operator's next click.
    this._ctxFailed = false;
    // When each signal was last played, by kind.
    this._lastPlayed = new Map();
  }

  /** The audio context, created at first use and again only after it was closed. */
  _getCtx() {
    if (!this._ctx || this._ctx.state === 'closed') {
      if (this._ctxFailed) throw new Error('no audio system');
      try {
        const Ctor = this._env.AudioContext();
        if (typeof Ctor !== 'function') throw new Error('no audio system');
        this._ctx = new Ctor();
      } catch (err) {
        this._ctxFailed = true;
        throw err;
      }
    }
    return this._ctx;
  }

  /** Opens the audio system ahead of the first signal (opening it can take a while). */
  prepare() {
    if (!this.enabled) return;
    try {
      this._getCtx();
    } catch {
      // Silent.
    }
  }

  // Whether the signal `kind` may sound now; it then counts as played.
  _due(kind) {
    const now = this._env.now();
    const last = this._lastPlayed.get(kind);
    if (last !== undefined && now - last >= 0 && now - last < REPEAT_SOUND_MS) return false;
    this._lastPlayed.set(kind, now);
    return true;
  }

  /** Runs `schedule(ctx)` on a running context, when the sound is switched on. */
  _play(schedule, kind = null) {
    if (!this.enabled) return;
    if (kind !== null && !this._due(kind)) return;
    try {
      const ctx = this._getCtx();
      if (ctx.state === 'suspended') {
        Promise.resolve(ctx.resume())
          .then(() => schedule(ctx))
          .catch(() => {});
      } else {
        schedule(ctx);
      }
    } catch {
      // Silent.
    }
  }

  /** Makes sure the audio context runs; called on the operator's first click. */
  unlock() {
    this._ctxFailed = false;
    try {
      const ctx = this._getCtx();
      if (ctx.state === 'suspended') Promise.resolve(ctx.resume()).catch(() => {});
    } catch {
      // Silent.
    }
  }

  _beepTriple(ctx, frequencies, peak) {
    const t = ctx.currentTime;
    frequencies.forEach((frequency, k) => {
      const s = t + 0.2 * k;
      tone(ctx, frequency, { start: s, stop: s + 0.15, levels: [[s, FLOOR], [s + 0.01, peak]] });
    });
  }

  playMessage() {
    this._play((ctx) => {
      const t = ctx.currentTime;
      tone(ctx, MESSAGE_TONES[0], { start: t, stop: t + 0.12, levels: [[t, 0.4]] });
      tone(ctx, MESSAGE_TONES[1], { start: t + 0.18, stop: t + 0.3, levels: [[t, FLOOR], [t + 0.18, 0.4]] });
    }, 'message');
  }

  /** The three-note figure, and 800 ms later once more and softer (if the sound is still on). */
  playTransfer() {
    this._play((ctx) => {
      this._beepTriple(ctx, TRANSFER_TONES, 0.5);
      this._env.setTimeout(() => {
        this._play((later) => this._beepTriple(later, TRANSFER_TONES, 0.4));
      }, TRANSFER_REPEAT_MS);
    }, 'transfer');
  }

  playVisitorOnline() {
    if (!this.visitorOnlineSound) return;
    this._play((ctx) => {
      const t = ctx.currentTime;
      tone(ctx, VISITOR_ONLINE_TONE, { start: t, stop: t + 0.2, levels: [[t, 0.15]] });
    }, 'visitor-online');
  }
}

export const soundPlayer = new SoundPlayer();
