// The operator socket: socket.io at path /ws/, namespace /operator. The
// handshake's `auth.token` must be a valid bearer credential; `auth.siteIds`
// names the sites the console follows (kept where the user has access). The
// server pushes the single event "event"; the client sends "heartbeat".
import { Server } from 'socket.io';
import { isAllowedOrigin } from './cors.js';
import { parseId } from './ids.js';

export const SOCKET_PATH = '/ws/';
export const NAMESPACE = '/operator';
const MAX_HEARTBEATS = 500;

function requestedSiteIds(value) {
  const list = Array.isArray(value) ? value : value === undefined || value === null ? [] : [value];
  return [...new Set(list.map((v) => parseId(typeof v === 'number' ? v : String(v))).filter((id) => id !== null))];
}

export function attachRealtime(httpServer, state) {
  const io = new Server(httpServer, {
    path: SOCKET_PATH,
    serveClient: false,
    cors: { origin: (origin, cb) => cb(null, isAllowedOrigin(origin)) },
  });
  const nsp = io.of(NAMESPACE);

  nsp.use((socket, next) => {
    const user = state.userByToken(socket.handshake.auth?.token);
    if (!user) {
      const err = new Error('unauthorized');
      err.data = { error_code: 'unauthorized' };
      next(err);
      return;
    }
    const allowed = new Set(state.sitesOf(user.id).map((s) => s.id));
    socket.data.userId = user.id;
    socket.data.siteIds = requestedSiteIds(socket.handshake.auth?.siteIds).filter((id) => allowed.has(id));
    next();
  });

  nsp.on('connection', (socket) => {
    socket.on('heartbeat', (...args) => {
      const at = new Date().toISOString();
      state.touchPresence(socket.data.userId, socket.data.siteIds);
      state.heartbeats.push({ userId: socket.data.userId, siteIds: [...socket.data.siteIds], via: 'socket', at });
      if (state.heartbeats.length > MAX_HEARTBEATS) state.heartbeats.splice(0, state.heartbeats.length - MAX_HEARTBEATS);
      const ack = args.at(-1);
      if (typeof ack === 'function') ack({ success: true, at });
    });
  });

  // A socket keeps its subscription, but a user removed from a site's team
  // (or a deleted site) gets no more of its events.
  const stillWorksOn = (socket, siteId) => state.roleOn(state.sites.get(siteId), socket.data.userId) !== null;

  function select(filter = {}) {
    return [...nsp.sockets.values()].filter(
      (s) =>
        (filter.userId === undefined || s.data.userId === filter.userId) &&
        (filter.exceptUserId === undefined || s.data.userId !== filter.exceptUserId) &&
        (filter.siteId === undefined || (s.data.siteIds.includes(filter.siteId) && stillWorksOn(s, filter.siteId))),
    );
  }

  return {
    io,
    // Pushes one "event" to the matching sockets; returns how many got it.
    push(payload, filter = {}) {
      const targets = select(filter);
      for (const s of targets) s.emit('event', payload);
      return targets.length;
    },
    // Pushes to every socket that follows `siteId`, optionally leaving out
    // the sockets of one user (the one whose action caused the event).
    pushToSite(siteId, payload, { exceptUserId } = {}) {
      return this.push(payload, exceptUserId === undefined ? { siteId } : { siteId, exceptUserId });
    },
    drop(filter = {}) {
      const targets = select(filter);
      for (const s of targets) s.disconnect(true);
      return targets.length;
    },
    list: () =>
      select().map((s) => ({
        id: s.id,
        user_id: s.data.userId,
        site_ids: [...s.data.siteIds],
        transport: s.conn?.transport?.name ?? null,
      })),
    close: () => new Promise((resolve) => io.close(() => resolve())),
  };
}
