// The online status, the role flags, the unread counter with its tray badge, and the tray
// menu's status items.

import { afterEach, describe, expect, it, vi } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import { ServerError, UnreachableError } from '../../../web/core/api.js';
import { loadPlatform } from '../../../web/core/platform.js';
import { listenTrayActions, operatorSiteIds, statusPart, updateTrayBadge } from '../../../web/realtime/status.js';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge.js';

const EN = { 'chat.you_online': 'You are online', 'chat.you_offline': 'You are offline', 'chat.status_failed': 'Status not changed' };
const t = (key) => EN[key] ?? key;

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** The status part beside a small stand-in of the rest of the root component. */
function makeApp({ api = null, sites = [], siteId = 1, extra = {} } = {}) {
  const badge = vi.fn(async () => {});
  const core = {
    _api: api,
    sites,
    siteId,
    chats: [],
    toasts: [],
    showToast(message, type = 'success') {
      this.toasts.push({ message, type });
    },
    ...extra,
  };
  // Frames come when the test says so.
  const frames = [];
  const app = compose(core, statusPart({ updateTrayBadge: badge, t, schedule: (fn) => frames.push(fn) }));
  const frame = () => frames.splice(0).forEach((fn) => fn());
  return { app, badge, frames, frame };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('site list', () => {
  it.each([
    { sites: [{ id: 3 }, { id: 1 }], siteId: 1, ids: [3, 1] },
    { sites: [], siteId: 9, ids: [9] },
    { sites: undefined, siteId: 4, ids: [4] },
  ])('sites $sites with current $siteId -> $ids', ({ sites, siteId, ids }) => {
    expect(operatorSiteIds({ sites, siteId })).toEqual(ids);
  });
});

describe('fields', () => {
  it('start online, with no flags and no unread count', () => {
    const part = statusPart();
    expect(part.operatorOnline).toBe(true);
    expect(part.siteFlags).toEqual({});
    expect(part._unreadCount).toBe(0);
  });
});

describe('_loadOperatorStatus', () => {
  it.each([
    { before: true, reply: { success: true, my_online: false, online: true }, after: false },
    { before: false, reply: { success: true, online: true }, after: true },
    { before: true, reply: { success: true, my_online: null, online: false }, after: false },
    { before: false, reply: { success: true, my_online: true, online: false }, after: true },
    { before: true, reply: { success: false, my_online: false }, after: true },
    { before: false, reply: { my_online: true }, after: false },
    { before: true, reply: null, after: true },
  ])('reply $reply: $before -> $after', async ({ before, reply, after }) => {
    const getOperatorStatus = vi.fn(async () => reply);
    const { app } = makeApp({ api: { getOperatorStatus }, siteId: 2, sites: [{ id: 1 }, { id: 2 }] });
    app.operatorOnline = before;
    await app._loadOperatorStatus();
    expect(app.operatorOnline).toBe(after);
    expect(getOperatorStatus.mock.calls).toEqual([[2]]);
  });

  it('keeps the status when the call fails or there is no REST client', async () => {
    const { app } = makeApp({ api: { getOperatorStatus: vi.fn(async () => Promise.reject(new Error('down'))) } });
    app.operatorOnline = false;
    await expect(app._loadOperatorStatus()).resolves.toBeUndefined();
    expect(app.operatorOnline).toBe(false);
    const { app: signedOut } = makeApp({ api: null });
    await expect(signedOut._loadOperatorStatus()).resolves.toBeUndefined();
    expect(signedOut.operatorOnline).toBe(true);
  });
});

describe('toggleOperatorOnline', () => {
  it('shows the new status at once, sets it on every site in parallel, and toasts once all settled', async () => {
    const pending = [];
    const setStatus = vi.fn(() => {
      const d = deferred();
      pending.push(d);
      return d.promise;
    });
    const { app } = makeApp({ api: { setStatus }, sites: [{ id: 1 }, { id: 2 }, { id: 3 }] });
    const done = app.toggleOperatorOnline(false);
    expect(app.operatorOnline).toBe(false);
    await flush();
    // All three calls are out before any has answered.
    expect(setStatus.mock.calls).toEqual([
      [1, false],
      [2, false],
      [3, false],
    ]);
    pending[0].resolve({ success: true });
    pending[1].reject(new UnreachableError('http://svc.test/x', new TypeError('Failed to fetch')));
    await flush();
    expect(app.toasts).toEqual([]);
    pending[2].resolve({ success: true });
    await done;
    expect(app.operatorOnline).toBe(false);
    expect(app.toasts).toEqual([{ message: 'You are offline', type: 'success' }]);
  });

  // Rows: how the calls of two sites end -> the status shown, the toast, the calls that set
  // a site back.
  const refusal = { success: false, error: 'Status is locked by the owner' };
  it.each([
    ['both refused with the service text', [refusal, refusal], true, ['Status is locked by the owner', 'error'], []],
    ['one refused, one taken: the taken one is set back', [{ success: true }, { success: false }], true, ['Status not changed', 'error'], [[1, true]]],
    ['a server error (5xx) counts as a refusal', [new ServerError('http://svc.test/x', 500), { success: true }], true, ['Status not changed', 'error'], [[2, true]]],
    ['no reply from either: not a refusal, the requested status stays', [new UnreachableError('u', new Error('down')), new UnreachableError('u', new Error('down'))], false, ['You are offline', 'success'], []],
  ])('going offline, %s', async (_label, answers, shown, toast, setBack) => {
    let call = 0;
    const setStatus = vi.fn(async () => {
      const answer = answers[call];
      call += 1;
      if (call > answers.length) return { success: true };
      if (answer instanceof Error) throw answer;
      return answer;
    });
    const { app } = makeApp({ api: { setStatus }, sites: [{ id: 1 }, { id: 2 }] });
    await app.toggleOperatorOnline(false);
    await flush();
    expect(app.operatorOnline).toBe(shown);
    expect(app.toasts).toEqual([{ message: toast[0], type: toast[1] }]);
    expect(setStatus.mock.calls.slice(2)).toEqual(setBack);
  });

  it('a refusal of the older of two quick changes does not undo the newer one', async () => {
    const first = deferred();
    const setStatus = vi.fn().mockImplementationOnce(() => first.promise).mockResolvedValue({ success: true });
    const { app } = makeApp({ api: { setStatus }, sites: [{ id: 1 }] });
    const older = app.toggleOperatorOnline(false);
    await app.toggleOperatorOnline(true);
    app.operatorOnline = false;
    await app.toggleOperatorOnline(false);
    first.resolve({ success: false });
    await older;
    expect(app.operatorOnline).toBe(false);
  });

  it('without sites it sets the current site only', async () => {
    const setStatus = vi.fn(async () => ({ success: true }));
    const { app } = makeApp({ api: { setStatus }, sites: [], siteId: 5 });
    app.operatorOnline = false;
    await app.toggleOperatorOnline(true);
    expect(setStatus.mock.calls).toEqual([[5, true]]);
    expect(app.operatorOnline).toBe(true);
    expect(app.toasts).toEqual([{ message: 'You are online', type: 'success' }]);
  });

  it('asking for the status already set sends the calls again and toasts again', async () => {
    const setStatus = vi.fn(async () => ({ success: true }));
    const { app } = makeApp({ api: { setStatus }, sites: [{ id: 1 }] });
    app.operatorOnline = false;
    await app.toggleOperatorOnline(false);
    await app.toggleOperatorOnline(false);
    expect(setStatus.mock.calls).toEqual([
      [1, false],
      [1, false],
    ]);
    expect(app.toasts.map((x) => x.message)).toEqual(['You are offline', 'You are offline']);
  });

  it('two quick changes both go out; the last one requested is shown', async () => {
    const setStatus = vi.fn(async () => ({ success: true }));
    const { app } = makeApp({ api: { setStatus }, sites: [{ id: 1 }] });
    await Promise.all([app.toggleOperatorOnline(false), app.toggleOperatorOnline(true)]);
    expect(setStatus.mock.calls).toEqual([
      [1, false],
      [1, true],
    ]);
    expect(app.operatorOnline).toBe(true);
    expect(app.toasts).toHaveLength(2);
  });

  it('without a REST client the status returns to what it was and nothing shows', async () => {
    const { app } = makeApp({ api: null, sites: [{ id: 1 }] });
    await app.toggleOperatorOnline(false);
    expect(app.operatorOnline).toBe(true);
    expect(app.toasts).toEqual([]);
  });
});

describe('_isObserverOwner', () => {
  const chats = [
    { id: 10, _siteId: 1 },
    { id: 11, _siteId: 2 },
    { id: 12, _siteId: 3 },
    { id: 13 },
    { id: 14, _siteId: 4 },
  ];
  const siteFlags = {
    1: { isOwner: true, includeOwner: false },
    2: { isOwner: true, includeOwner: true },
    3: { isOwner: false, includeOwner: false },
  };
  it.each([
    { id: 10, observer: true, why: 'owner of a site that leaves the owner out' },
    { id: 11, observer: false, why: 'owner taking part in chats' },
    { id: 12, observer: false, why: 'not the owner' },
    { id: 13, observer: false, why: 'chat without site' },
    { id: 14, observer: false, why: 'site without flags' },
    { id: 99, observer: false, why: 'chat not in the list' },
    { id: '10', observer: false, why: 'id compared exactly' },
  ])('chat $id: $observer ($why)', ({ id, observer }) => {
    const { app } = makeApp({ extra: { chats } });
    app.siteFlags = siteFlags;
    expect(app._isObserverOwner(id)).toBe(observer);
  });

  it('reads flags kept in a Map as well', () => {
    const { app } = makeApp({ extra: { chats } });
    app.siteFlags = new Map([[1, { isOwner: true, includeOwner: false }]]);
    expect(app._isObserverOwner(10)).toBe(true);
    expect(app._isObserverOwner(11)).toBe(false);
  });
});

describe('unread counter', () => {
  it('three unread, then two selections: reads 1; the badge shows the first change at once and then the newest', async () => {
    const { app, badge, frame } = makeApp();
    expect(badge).not.toHaveBeenCalled();
    app._bumpUnread();
    await flush();
    expect(badge.mock.calls).toEqual([[1]]);
    // Changes while that call is on its way, and until the next frame after it, wait.
    app._bumpUnread();
    app._bumpUnread();
    app._lowerUnread();
    await flush();
    expect(app._unreadCount).toBe(2);
    expect(badge.mock.calls).toEqual([[1]]);
    frame();
    await flush();
    expect(badge.mock.calls).toEqual([[1], [2]]);
    app._lowerUnread();
    frame();
    await flush();
    expect(app._unreadCount).toBe(1);
    expect(badge.mock.calls).toEqual([[1], [2], [1]]);
    // Nothing changed since: no further call, and the next change goes at once again.
    frame();
    await flush();
    app._bumpUnread();
    await flush();
    expect(badge.mock.calls).toEqual([[1], [2], [1], [2]]);
  });

  it('a burst of changes gives one call at a time, and the tray ends on the counter', async () => {
    let release;
    const badge = vi.fn(() => new Promise((resolve) => (release = resolve)));
    const frames = [];
    const app = compose({}, statusPart({ updateTrayBadge: badge, t, schedule: (fn) => frames.push(fn) }));
    app._bumpUnread();
    await flush();
    for (let i = 0; i < 500; i += 1) app._bumpUnread();
    // The host has not answered: no frame is asked for and no second call starts.
    frames.splice(0).forEach((fn) => fn());
    await flush();
    expect(badge).toHaveBeenCalledTimes(1);
    release();
    await flush();
    frames.splice(0).forEach((fn) => fn());
    await flush();
    expect(badge.mock.calls).toEqual([[1], [501]]);
    release();
    await flush();
    frames.splice(0).forEach((fn) => fn());
    await flush();
    expect(badge).toHaveBeenCalledTimes(2);
  });

  it('a change back to the count on its way gives no second call', async () => {
    const { app, badge, frame } = makeApp();
    app._bumpUnread();
    app._bumpUnread();
    app._lowerUnread();
    await flush();
    frame();
    await flush();
    expect(app._unreadCount).toBe(1);
    expect(badge.mock.calls).toEqual([[1]]);
  });

  it('a selection at 0 stays at 0 and still passes 0 to the badge', async () => {
    const { app, badge } = makeApp();
    app._lowerUnread();
    await flush();
    expect(app._unreadCount).toBe(0);
    expect(badge.mock.calls).toEqual([[0]]);
  });

  it('a failing badge leaves the counter as it is, and the next change is passed on', async () => {
    const badge = vi.fn(async () => {
      throw new Error('no host');
    });
    const frames = [];
    const app = compose({}, statusPart({ updateTrayBadge: badge, t, schedule: (fn) => frames.push(fn) }));
    app._bumpUnread();
    await flush();
    expect(app._unreadCount).toBe(1);
    app._bumpUnread();
    frames.splice(0).forEach((fn) => fn());
    await flush();
    expect(badge.mock.calls).toEqual([[1], [2]]);
  });
});

describe('updateTrayBadge through the desktop bridge', () => {
  afterEach(() => removeFakeBridge());

  it('calls update_tray_badge with the count', async () => {
    const bridge = installFakeBridge();
    await updateTrayBadge(4);
    await updateTrayBadge(0);
    expect(bridge.calls).toEqual([
      { cmd: 'update_tray_badge', args: { count: 4 } },
      { cmd: 'update_tray_badge', args: { count: 0 } },
    ]);
  });

  it('swallows a refused command and the absence of the host', async () => {
    installFakeBridge({
      answers: {
        update_tray_badge: () => {
          throw new Error('refused');
        },
      },
    });
    await expect(updateTrayBadge(2)).resolves.toBeUndefined();
    removeFakeBridge();
    await expect(updateTrayBadge(2)).resolves.toBeUndefined();
  });

  it('the counter of the real part reaches the host', async () => {
    const bridge = installFakeBridge();
    const app = compose({}, statusPart());
    app._bumpUnread();
    app._lowerUnread();
    await vi.waitFor(() => expect(bridge.commands().filter((c) => c === 'update_tray_badge')).toHaveLength(2));
    expect(bridge.calls.map((c) => c.args.count)).toEqual([1, 0]);
  });
});

describe('listenTrayActions', () => {
  afterEach(() => removeFakeBridge());

  async function listening() {
    const bridge = installFakeBridge();
    const app = { toggleOperatorOnline: vi.fn(async () => {}) };
    await listenTrayActions(app, { load: loadPlatform });
    expect(bridge.calls).toContainEqual({ cmd: 'event.listen', args: { event: 'tray-action' } });
    return { bridge, app };
  }

  it.each([
    { payload: 'set_online', source: null, calls: [[true]] },
    { payload: 'set_offline', source: null, calls: [[false]] },
    { payload: 'quit', source: null, calls: [] },
    { payload: null, source: null, calls: [] },
    { payload: { action: 'set_online' }, source: null, calls: [] },
    // A page window (a pop-up) may emit under the same name; only the host is obeyed.
    { payload: 'set_offline', source: 'notif-1', calls: [] },
    { payload: 'set_online', source: 'main', calls: [] },
  ])('payload $payload from $source -> $calls', async ({ payload, source, calls }) => {
    const { bridge, app } = await listening();
    await bridge.deliver('tray-action', payload, source);
    expect(app.toggleOperatorOnline.mock.calls).toEqual(calls);
  });

  it('swallows a failure to register: outside the shell, or with a failing loader', async () => {
    const app = { toggleOperatorOnline: vi.fn() };
    await expect(listenTrayActions(app)).resolves.toBeUndefined();
    await expect(
      listenTrayActions(app, { load: async () => Promise.reject(new Error('no module')) }),
    ).resolves.toBeUndefined();
    expect(app.toggleOperatorOnline).not.toHaveBeenCalled();
  });

  it('a tray status item before sign-in leaves the status as it was and shows nothing', async () => {
    const bridge = installFakeBridge();
    const { app } = makeApp({ api: null });
    await listenTrayActions(app, { load: loadPlatform });
    await bridge.deliver('tray-action', 'set_offline', null);
    await flush();
    expect(app.operatorOnline).toBe(true);
    expect(app.toasts).toEqual([]);
  });

  it('a tray status item while signed in sets every site and toasts', async () => {
    const bridge = installFakeBridge();
    const setStatus = vi.fn(async () => ({ success: true }));
    const { app } = makeApp({ api: { setStatus }, sites: [{ id: 1 }, { id: 2 }] });
    await listenTrayActions(app, { load: loadPlatform });
    await bridge.deliver('tray-action', 'set_offline', null);
    await vi.waitFor(() => expect(app.toasts).toEqual([{ message: 'You are offline', type: 'success' }]));
    expect(app.operatorOnline).toBe(false);
    expect(setStatus.mock.calls).toEqual([
      [1, false],
      [2, false],
    ]);
  });
});
