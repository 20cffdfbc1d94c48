// Merging what the service says with what the console shows, by the service's `id`.
//
// The pane holds three kinds of entries:
//   - the service's messages, each with its `id` (loads, and pushed events that name it);
//   - entries whose id the console does not know yet: a pushed message without id, or the
//     composer's local echo of a send. The service has (or will have) them; a load that
//     brings an entry of the same role and text that is not in the pane by id is taken to
//     be that entry, and the pane's entry takes the service's fields, id included;
//   - console-only lines (`_consoleOnly`, e.g. "Visitor left the site"): the service has no
//     such entry, so they are never matched with one and never counted against its list.
// Entries that no load has matched stay where they stand, after the service entry that
// preceded them in the pane: a message sent while a load runs survives the load.

import { parseServiceDate } from '../core/format.js';
import { isRecord } from '../core/values.js';

/**
 * An id as the console keeps it: a positive integer, from a number or a text of digits;
 * null for anything else (absent, empty, fractional, negative, not a number).
 */
export function normalizeId(value) {
  if (typeof value === 'number') return Number.isSafeInteger(value) && value > 0 ? value : null;
  if (typeof value === 'string' && /^\s*\d+\s*$/.test(value)) {
    const n = Number(value.trim());
    return Number.isSafeInteger(n) && n > 0 ? n : null;
  }
  return null;
}

/** The service id of a pane entry, or null for an entry the service has not named. */
export function entryId(entry) {
  return isRecord(entry) ? normalizeId(entry.id) : null;
}

/** An entry's time in milliseconds, or null when it has none that can be read. */
function timeOf(entry) {
  const value = entry.created_at;
  if (typeof value !== 'string' || value === '') return null;
  const date = parseServiceDate(value);
  return date && !Number.isNaN(date.getTime()) ? date.getTime() : null;
}

/**
 * New service entries and the pane's own entries of one stretch, each kept in its order,
 * interleaved by time: a service entry goes first unless the pane's entry is older. An
 * entry without a readable time puts the service's entries first.
 */
function byTime(fresh, locals) {
  const out = [];
  let i = 0;
  let j = 0;
  while (i < fresh.length && j < locals.length) {
    const a = timeOf(fresh[i]);
    const b = timeOf(locals[j]);
    if (a === null || b === null || a <= b) out.push(fresh[(i += 1) - 1]);
    else out.push(locals[(j += 1) - 1]);
  }
  return out.concat(fresh.slice(i), locals.slice(j));
}

function roleClass(role) {
  if (role === 'user') return 'visitor';
  if (role === 'bot') return 'assistant';
  return role;
}

/** Whether an unnamed pane entry and a service entry are the same message. */
function sameMessage(local, loaded) {
  if (roleClass(local.role) !== roleClass(loaded.role)) return false;
  const localImage = local.msg_type === 'image' ? local.image_url || '' : '';
  const loadedImage = loaded.msg_type === 'image' ? loaded.image_url || '' : '';
  if (localImage || loadedImage) return localImage === loadedImage;
  return (local.content ?? '') === (loaded.content ?? '');
}

/**
 * The pane after a load: `loaded` (the service's list, in its order) merged with `pane`.
 * Returns { list, added }: the merged entries and the service entries that the pane did
 * not show before in any form (neither by id nor as an unnamed entry). Pane entries keep
 * their identity (an unnamed entry that a load names is updated in place), so code that
 * holds an entry (the composer's pending send) still finds it in the list.
 */
export function mergeMessages(pane, loaded) {
  const current = Array.isArray(pane) ? pane.filter(isRecord) : [];
  const incoming = Array.isArray(loaded) ? loaded.filter(isRecord) : [];

  const byId = new Map();
  for (const entry of current) {
    const id = entryId(entry);
    if (id !== null && !byId.has(id)) byId.set(id, entry);
  }

  // Service entries the pane does not hold by id, in order, for the unnamed entries to claim.
  const unclaimed = incoming.filter((m) => {
    const id = entryId(m);
    return id === null || !byId.has(id);
  });
  // An unnamed entry can only be a service entry listed after the named entry that precedes
  // it in the pane: a send or a push is newer than what the pane showed before it.
  const position = new Map();
  incoming.forEach((m, i) => {
    const id = entryId(m);
    if (id !== null && !position.has(id)) position.set(id, i);
  });
  const claimedBy = new Map(); // service entry -> pane entry that becomes it
  const claimOf = new Map(); // pane entry -> service entry it becomes
  let before = -1;
  for (const entry of current) {
    const own = entryId(entry);
    if (own !== null) {
      if (position.has(own)) before = position.get(own);
      continue;
    }
    if (entry._consoleOnly === true) continue;
    const at = unclaimed.findIndex((m) => !claimedBy.has(m) && incoming.indexOf(m) > before && sameMessage(entry, m));
    if (at === -1) continue;
    claimedBy.set(unclaimed[at], entry);
    claimOf.set(entry, unclaimed[at]);
    before = incoming.indexOf(unclaimed[at]);
  }

  // Unnamed entries that stay unnamed, anchored after the service entry before them.
  const anchored = new Map(); // anchor id (or null for the top) -> entries
  let anchor = null;
  for (const entry of current) {
    const id = entryId(entry);
    if (id !== null) {
      anchor = id;
      continue;
    }
    if (claimOf.has(entry)) {
      // It becomes its service entry; what came after it stays behind that one.
      const claimed = entryId(claimOf.get(entry));
      if (claimed !== null) anchor = claimed;
      continue;
    }
    if (!anchored.has(anchor)) anchored.set(anchor, []);
    anchored.get(anchor).push(entry);
  }

  // The service's list in its order: entries the pane knew (by id or claimed), and between
  // them the new ones. After each known entry come its anchored pane entries and the new
  // service entries up to the next known one, in the order of their times.
  const list = [];
  const added = [];
  const placedIds = new Set();
  let segment = { locals: anchored.get(null) || [], fresh: [] };
  const flush = () => {
    list.push(...byTime(segment.fresh, segment.locals));
  };
  for (const m of incoming) {
    const id = entryId(m);
    if (id !== null && placedIds.has(id)) continue; // the service listed it twice
    if (id !== null) {
      placedIds.add(id);
      // Ids are numbers in the console, whether the service sent 42 or "42".
      if (m.id !== id) m.id = id;
    }
    const holder = (id !== null ? byId.get(id) : undefined) || claimedBy.get(m);
    if (!holder) {
      segment.fresh.push(m);
      added.push(m);
      continue;
    }
    flush();
    Object.assign(holder, m);
    list.push(holder);
    segment = { locals: id !== null ? anchored.get(id) || [] : [], fresh: [] };
  }
  flush();
  // Service entries of the pane that this load does not list, and what follows them,
  // stay at the end: nothing shown is lost.
  for (const entry of current) {
    const id = entryId(entry);
    if (id === null || placedIds.has(id)) continue;
    placedIds.add(id);
    list.push(entry, ...(anchored.get(id) || []));
  }
  return { list, added };
}

/**
 * The id of the service entry that a send without reply became, or null: in `list` (the
 * service's messages of its chat, in order), the first text entry of that `role` with that
 * `content`, listed after the entry `afterId` (the newest the pane showed at the send; from
 * the top when null or no longer listed), whose id is not in `taken` (entries of other sends).
 */
export function findSentEntry(list, { role, content, afterId = null, taken = new Set() }) {
  const entries = Array.isArray(list) ? list.filter(isRecord) : [];
  const after = afterId === null ? -1 : entries.findIndex((m) => entryId(m) === afterId);
  for (let i = after + 1; i < entries.length; i += 1) {
    const m = entries[i];
    const id = entryId(m);
    if (id === null || taken.has(id) || roleClass(m.role) !== roleClass(role)) continue;
    if (m.msg_type === 'image' || (m.content ?? '') !== content) continue;
    return id;
  }
  return null;
}

/**
 * Replaces the contents of `target` (an array the page shows) by `list` in place, so that
 * every holder of the array sees the change. Nothing happens when they are already equal.
 */
export function replaceContents(target, list) {
  if (target.length === list.length && list.every((e, i) => target[i] === e)) return false;
  target.splice(0, target.length, ...list);
  return true;
}

// The chats of each list by id, built once per list: pushed events look their chat up by id
// without a walk through the whole list. A list changed in place (another length, or an
// entry that no longer has the id it was indexed under) is indexed again.
const chatIndexes = new WeakMap();

function indexOf(chats) {
  const byId = new Map();
  for (const chat of chats) {
    const id = isRecord(chat) ? normalizeId(chat.id) : null;
    if (id !== null && !byId.has(id)) byId.set(id, chat);
  }
  const index = { length: chats.length, byId };
  chatIndexes.set(chats, index);
  return index;
}

/** The chat of `chats` with that id (compared as the console keeps ids), or undefined. */
export function findChat(chats, id) {
  const wanted = normalizeId(id);
  if (!Array.isArray(chats) || wanted === null) return undefined;
  let index = chatIndexes.get(chats);
  if (!index || index.length !== chats.length) index = indexOf(chats);
  let chat = index.byId.get(wanted);
  if (chat !== undefined && normalizeId(chat.id) !== wanted) chat = indexOf(chats).byId.get(wanted);
  return chat;
}

/**
 * The chat list after a load: the service's chats in its order, each merged by id into the
 * record the console already holds (so what the console added to it, like its cached
 * messages, stays). A chat the service no longer lists leaves. Chats without a valid id
 * are dropped.
 */
export function mergeChats(current, loaded) {
  const byId = new Map();
  for (const chat of Array.isArray(current) ? current : []) {
    const id = isRecord(chat) ? normalizeId(chat.id) : null;
    if (id !== null) byId.set(id, chat);
  }
  const seen = new Set();
  const list = [];
  for (const chat of Array.isArray(loaded) ? loaded : []) {
    const id = isRecord(chat) ? normalizeId(chat.id) : null;
    if (id === null || seen.has(id)) continue;
    seen.add(id);
    const known = byId.get(id);
    const fresh = { ...chat, id };
    if (known) {
      Object.assign(known, fresh);
      list.push(known);
    } else {
      list.push(fresh);
    }
  }
  return list;
}
