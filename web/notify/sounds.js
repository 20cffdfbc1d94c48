// The console's three signals, made on the spot from sine tones with the page's audio
// system: a visitor's message, a chat waiting to be accepted (or transferred to the
// operator), and a soft beep when a visitor comes online. Two switches govern them:
// `enabled` for all, `visitorOnlineSound` in addition for the visitor-online beep.
//
// The player never reports anything: without an audio system, or when a node fails, the
// signal is silent and the caller goes on.

export const MESSAGE_TONES = Object.freeze([880, 1047]);
export const TRANSFER_TONES = Object.freeze([660, 880, 1100]);
export const TRANSFER_REPEAT_MS = 800;
export const VISITOR_ONLINE_TONE = 1200;

const FLOOR = 0.001;

function defaultEnv() {
  return {
    AudioContext: () => globalThis.AudioContext || globalThis.webkitAudioContext || null,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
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
  }

  /** The audio context, created at first use and again only after it was closed. */
  _getCtx() {
    if (!this._ctx || this._ctx.state === 'closed') {
      const Ctor = this._env.AudioContext();
      if (typeof Ctor !== 'function') throw new Error('no audio system');
      this._ctx = new Ctor();
    }
    return this._ctx;
  }

  /** Runs `schedule(ctx)` on a running context, when the sound is switched on. */
  _play(schedule) {
    if (!this.enabled) return;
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
    });
  }

  /** The three-note figure, and 800 ms later once more and softer (if the sound is still on). */
  playTransfer() {
    this._play((ctx) => {
      this._beepTriple(ctx, TRANSFER_TONES, 0.5);
      this._env.setTimeout(() => {
        this._play((later) => this._beepTriple(later, TRANSFER_TONES, 0.4));
      }, TRANSFER_REPEAT_MS);
    });
  }

  playVisitorOnline() {
    if (!this.visitorOnlineSound) return;
    this._play((ctx) => {
      const t = ctx.currentTime;
      tone(ctx, VISITOR_ONLINE_TONE, { start: t, stop: t + 0.2, levels: [[t, 0.15]] });
    });
  }
}

export const soundPlayer = new SoundPlayer();
