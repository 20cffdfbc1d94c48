// A burst of pushed events through the whole path: the operator socket (over a stand-in of
// the socket.io client), the session's event queue, the reactions, the unread counter, the
// real sound player (on a recording audio system) and the real pop-up manager (on recording
// windows). Frames and time are the test's.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import { PopupManager } from '../../../web/notify/popups.js';
import { REPEAT_SOUND_MS, SoundPlayer } from '../../../web/notify/sounds.js';
import { eventsPart } from '../../../web/realtime/events.js';
import { sessionPart } from '../../../web/realtime/session.js';
import { OperatorSocket } from '../../../web/realtime/socket.js';
import { statusPart } from '../../../web/realtime/status.js';
import { fakeIo, recordingLog } from './fake-io.js';

const OWN_ID = 7;
const OPEN = 1;
const CHATS = 40;

// An audio system that counts the tones played.
function countingAudio() {
  const tones = [];
  class Ctx {
    constructor() {
      this.state = 'running';
      this.currentTime = 0;
      this.destination = {};
    }
    createOscillator() {
      const osc = { frequency: {}, connect() {}, start() {}, stop() {} };
      tones.push(osc);
      return osc;
    }
    createGain() {
      return { gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {} };
    }
  }
  return { Ctx, tones };
}

// Pop-up windows that record what they were opened for.
function recordingWindows() {
  const opened = [];
  const byLabel = new Map();
  class Win {
    constructor(label, options) {
      this.label = label;
      this.options = options;
      opened.push(new URLSearchParams(options.url.split('?')[1]));
      byLabel.set(label, this);
    }
    static async getByLabel(label) {
      return byLabel.get(label) || null;
    }
    async once() {
      return () => {};
    }
    async close() {
      byLabel.delete(this.label);
    }
  }
  return { Win, opened };
}

function makeConsole() {
  const fake = fakeIo();
  const log = recordingLog();
  const frames = [];
  const audio = countingAudio();
  const windows = recordingWindows();
  const soundPlayer = new SoundPlayer({ AudioContext: () => audio.Ctx });
  const popupManager = new PopupManager({
    apis: { webviewWindowClass: windows.Win, mainWindowHandle: null, listenEvent: null, notificationModule: null },
    loadDesktopApis: async () => {},
    t: (k) => k,
    screen: () => ({ width: 1920, height: 1080 }),
    log,
  });
  const chats = Array.from({ length: CHATS }, (_, i) => ({ id: i + 1, mode: 'operator', _siteId: 1, visitor_name: `V${i + 1}` }));
  const app = compose(
    {
      apiUrl: 'http://svc.test',
      token: 'token-1',
      sites: [{ id: 1 }],
      siteId: 1,
      _api: { heartbeatMulti: async () => ({ success: true }), getOperatorStatus: async () => ({ success: true, my_online: true }) },
      profileData: { id: OWN_ID },
      chats,
      selectedId: OPEN,
      messages: [],
      _typingText: '',
      loadChats: vi.fn(async () => true),
      $nextTick: (fn) => fn(),
    },
    sessionPart({ createSocket: (u, t, s) => new OperatorSocket(u, t, s, { io: fake.io, log }), log, scheduleFrame: (fn) => frames.push(fn) }),
    statusPart({ updateTrayBadge: async () => {}, t: (k) => k }),
    eventsPart({ soundPlayer, popupManager, t: (k) => k, log, schedule: (fn) => frames.push(fn) }),
  );
  const runFrames = async () => {
    while (frames.length > 0) {
      frames.splice(0).forEach((fn) => fn());
      await vi.advanceTimersByTimeAsync(0);
    }
  };
  return { app, fake, audio, windows, runFrames };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('a burst of pushed events', () => {
  it('counts every unread message, sounds once, opens the newest five pop-ups, and fills the pane in order', async () => {
    const { app, fake, audio, windows, runFrames } = makeConsole();
    await app._startChat();
    fake.last.serverConnect();
    await vi.advanceTimersByTimeAsync(0);

    // 1,000 visitor messages spread over the chats, each with its own id; every tenth in the open chat.
    const events = Array.from({ length: 1000 }, (_, i) => ({
      type: 'visitor_message',
      conversation_id: i % 10 === 0 ? OPEN : 2 + (i % (CHATS - 1)),
      message_id: 1000 + i,
      message: `burst ${i}`,
    }));
    events.forEach((e) => fake.last.push(e));
    await runFrames();

    const toOpen = events.filter((e) => e.conversation_id === OPEN);
    expect(app._unreadCount).toBe(events.length - toOpen.length);
    expect(app.messages.map((m) => m.id)).toEqual(toOpen.map((e) => e.message_id));
    // The message signal is two tones: it sounded once.
    expect(audio.tones).toHaveLength(2);
    // Pop-ups: one request per chat within 10 s (at its first message), of which the newest five open.
    const requested = [...new Set(events.map((e) => e.conversation_id))];
    expect(requested).toHaveLength(CHATS);
    expect(windows.opened.map((q) => Number(q.get('convId')))).toEqual(requested.slice(-5));
    // The previews: each chat shows its newest message.
    const newest = new Map(events.map((e) => [e.conversation_id, e.message]));
    expect(app.chats.filter((c) => c.id !== OPEN).every((c) => c.last_message === newest.get(c.id))).toBe(true);

    // A message after the sound's window sounds again.
    vi.advanceTimersByTime(REPEAT_SOUND_MS);
    fake.last.push({ type: 'visitor_message', conversation_id: 3, message_id: 5000, message: 'later' });
    await runFrames();
    expect(audio.tones).toHaveLength(4);
    expect(app._unreadCount).toBe(events.length - toOpen.length + 1);
  });
});
