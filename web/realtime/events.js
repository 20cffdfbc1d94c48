// The reactions to the service's pushed events: the part of the root component that takes
// every payload of the operator socket's "event" (`_handleEvent`) and updates the open
// chat's pane, the chat list, the online visitors, the notices banner and the unread
// counter, and asks the sound player and the pop-up manager for their signals.
//
// The fields and operations used here belong to other parts and are reached through
// `this`: the chat list and selection (`chats`, `tab`, `selectedId`, `selectedChat`,
// `messages`, `loadChats`, `selectChat`, `scrollToBottom`, `_typingText`), the real-time
// session (`_isObserverOwner`, `_bumpUnread`), the signed-in user (`profileData`), the
// online visitors (`onlineVisitors`, `loadOnlineVisitors`, `showProactiveModal`,
// `proactiveVisitor`, `closeProactiveModal`), the notices banner (`adminNotification`) and
// the shell (`siteColor`, `resolveUrl`, `showToast`). Operations that a reduced build may
// lack are called only when present.
//
// The sound player and the pop-up manager come from `env`; without them the sound and
// pop-up requests are skipped.

import { DEFAULT_SITE_COLOR, parseServiceDate, resolveUrl, siteColor } from '../core/format.js';
import { pictureAddress } from '../core/addresses.js';
import { pushedNotice } from '../notify/notices.js';
import { isRecord, nonEmptyText } from '../core/values.js';
import { FRAME_MS, nextFrame } from './frame.js';
import { entryId, findChat, normalizeId } from './merge.js';
import { declareFields } from '../core/fields.js';

/** The kinds of pushed events that have a reaction; any other kind is ignored. */
export const EVENT_TYPES = Object.freeze([
  'visitor_message',
  'transfer_request',
  'chat_transferred',
  'operator_reply',
  'chat_closed',
  'chat_accepted',
  'visitor_left',
  'visitor_returned',
  'page_changed',
  'routing_update',
  'system_message',
  'visitor_typing',
  'visitor_online',
  'visitor_offline',
  'visitor_page_update',
  'proactive_declined',
  'admin_notification',
]);

/** A pushed text without message id repeated within this time is an echo. */
export const ECHO_WINDOW_MS = 3000;
/** A system line or page view repeated within this time is shown once. */
export const REPEAT_LINE_WINDOW_MS = 10000;
/** A chat request for the same conversation within this time is counted once. */
export const REPEAT_REQUEST_WINDOW_MS = 10000;
/** How long a closed open chat stays on screen before the selection is cleared. */
export const CLOSED_CHAT_CLEAR_MS = 2000;
/** Toast of a visitor who declined the proactive message being written (a fixed text). */
export const VISITOR_DECLINED_TOAST = 'Visitor declined';

const KNOWN_TYPES = new Set(EVENT_TYPES);
/** Kinds that concern one conversation: without a valid `conversation_id` they are ignored. */
const CONVERSATION_TYPES = new Set(EVENT_TYPES.filter((type) => !/^(visitor_(online|offline|page_update)|proactive_declined|admin_notification)$/.test(type)));

// ---------------------------------------------------------------------------------------------
// Small pure helpers

function isAbsent(value) {
  return value === undefined || value === null || value === '';
}

function orDefault(value, fallback) {
  return value === undefined || value === null ? fallback : value;
}

/** Whether two user ids name the same user: compared by value, so 7 and "7" are equal. */
export function sameUserId(a, b) {
  if (isAbsent(a) || isAbsent(b)) return false;
  return String(a) === String(b);
}

/** The age in milliseconds of a pane entry, or null when its time cannot be read. */
export function entryAge(entry, now) {
  const at = entry && entry.created_at;
  if (typeof at !== 'string' || at === '') return null;
  const date = parseServiceDate(at);
  if (!date || Number.isNaN(date.getTime())) return null;
  return now - date.getTime();
}

function youngerThan(entry, windowMs, now) {
  const age = entryAge(entry, now);
  return age !== null && age < windowMs;
}

/** The key under which a chat request of a conversation is remembered. */
export function transferKey(conversationId) {
  return `tr:${conversationId}`;
}

// ---------------------------------------------------------------------------------------------
// The part

function defaultEnv() {
  return {
    soundPlayer: null,
    popupManager: null,
    t: (key) => (typeof globalThis.t === 'function' ? globalThis.t(key) : key),
    now: () => Date.now(),
    // Runs `fn` at the next frame (work that is drawn once for a burst of events).
    schedule: (fn) => nextFrame(fn),
    // Runs `fn` when the page has nothing else to do.
    idle: (fn) => (typeof globalThis.requestIdleCallback === 'function' ? globalThis.requestIdleCallback(fn) : setTimeout(fn, 0)),
    log: console,
  };
}

/** About one frame: list previews of a burst are written together after it. */
export { FRAME_MS };

export function eventsPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const t = (key) => env.t(key);
  const now = () => env.now();
  const isoNow = () => new Date(now()).toISOString();

  function has(app, name) {
    return typeof app[name] === 'function';
  }

  // Runs `app[name](...args)` without waiting; its failure is logged, never raised.
  function startQuietly(app, name, ...args) {
    if (!has(app, name)) return;
    Promise.resolve()
      .then(() => app[name](...args))
      .catch((err) => env.log.warn(`${name} failed:`, err));
  }

  // Runs `app[name](...args)` and waits for it; its failure is logged, never raised.
  async function runQuietly(app, name, ...args) {
    if (!has(app, name)) return;
    try {
      await app[name](...args);
    } catch (err) {
      env.log.warn(`${name} failed:`, err);
    }
  }

  function playSound(kind) {
    const player = env.soundPlayer;
    if (!player || typeof player[kind] !== 'function') return;
    try {
      player[kind]();
    } catch (err) {
      env.log.warn('Sound failed:', err);
    }
  }

  function requestPopup(type, request) {
    const manager = env.popupManager;
    if (!manager || typeof manager.show !== 'function') return;
    Promise.resolve()
      .then(() => manager.show(type, request))
      .catch((err) => env.log.warn('Pop-up failed:', err));
  }

  function visitorName(p) {
    return nonEmptyText(p.visitor_name) || t('common.visitor');
  }

  // ---------------------------------------------------------------------------------------
  // What the reactions read and write on the root component

  function paneEntries(app) {
    return Array.isArray(app.messages) ? app.messages : [];
  }

  function isOwnId(app, id) {
    return sameUserId(id, isRecord(app.profileData) ? app.profileData.id : undefined);
  }

  // The open chat: the selected one, whatever screen is shown.
  function isOpenChat(app, conversationId) {
    return !isAbsent(app.selectedId) && conversationId === normalizeId(app.selectedId);
  }

  function chatInList(app, conversationId) {
    const chat = findChat(app.chats, conversationId);
    return isRecord(chat) ? chat : undefined;
  }

  function chatSiteColor(app, conversationId) {
    const chat = chatInList(app, conversationId);
    if (!chat) return DEFAULT_SITE_COLOR;
    return has(app, 'siteColor') ? app.siteColor(chat._siteId) : siteColor(chat._siteId, app.sites);
  }

  function observedByOwner(app, conversationId) {
    return has(app, '_isObserverOwner') ? app._isObserverOwner(conversationId) === true : false;
  }

  // One more unread message or chat request; the counter's owner updates the tray badge.
  function raiseUnread(app) {
    if (!has(app, '_bumpUnread')) return;
    try {
      app._bumpUnread();
    } catch (err) {
      env.log.warn('Raising the unread counter failed:', err);
    }
  }

  function absoluteUrl(app, path) {
    return has(app, 'resolveUrl') ? app.resolveUrl(path) : resolveUrl(path, app.apiUrl);
  }

  // Adds an entry at the end of the pane and scrolls to it after the next render.
  function appendToPane(app, entry) {
    if (!Array.isArray(app.messages)) app.messages = [];
    app.messages.push(entry);
    const scroll = () => {
      if (has(app, 'scrollToBottom')) app.scrollToBottom();
    };
    if (has(app, '$nextTick')) app.$nextTick(scroll);
    else setTimeout(scroll, 0);
  }

  // `consoleOnly`: a line the service does not keep; a load never takes it for one of its own.
  function appendSystemLine(app, text, consoleOnly = false) {
    const entry = { role: 'system', content: text, created_at: isoNow() };
    if (consoleOnly) entry._consoleOnly = true;
    appendToPane(app, entry);
  }

  // Whether the pane shows the service's message with that id already.
  function paneHasId(app, id) {
    return id !== null && paneEntries(app).some((m) => entryId(m) === id);
  }

  // The list entry of a chat takes the preview of a pushed message before the reload. The
  // previews of a burst are written together, once per frame, so the list is drawn once
  // for all of them rather than once per event.
  const previews = new Map();
  let previewFlush = null;
  function previewInList(app, conversationId, text) {
    if (typeof text !== 'string' || text === '') return;
    previews.set(conversationId, { app, text });
    if (previewFlush !== null) return;
    previewFlush = env.schedule(() => {
      previewFlush = null;
      const batch = [...previews];
      previews.clear();
      for (const [id, { app: owner, text: latest }] of batch) {
        const chat = chatInList(owner, id);
        if (chat && chat.last_message !== latest) chat.last_message = latest;
      }
    });
  }

  // While a gap is being re-synced, visitor messages that arrive by push are noted, so that
  // the re-sync does not count them a second time.
  function noteForGap(app, conversationId, messageId, content) {
    if (!isRecord(app._gap) || !Array.isArray(app._gap.pushed)) return;
    app._gap.pushed.push({ conversationId, id: messageId, content });
  }

  function removeChatFromList(app, conversationId) {
    if (!Array.isArray(app.chats) || !chatInList(app, conversationId)) return;
    const matches = (c) => isRecord(c) && normalizeId(c.id) === conversationId;
    app.chats = app.chats.filter((c) => !matches(c));
  }

  function clearSelection(app) {
    app.selectedId = null;
    app.selectedChat = null;
    app.messages = [];
  }

  function findOnlineVisitor(app, sessionId) {
    return Array.isArray(app.onlineVisitors)
      ? app.onlineVisitors.find((v) => isRecord(v) && v.session_id === sessionId)
      : undefined;
  }

  function takePageAndTitle(visitor, p) {
    if (nonEmptyText(p.page)) visitor.page = p.page;
    if (nonEmptyText(p.title)) visitor.title = p.title;
  }

  // ---------------------------------------------------------------------------------------
  // Chats

  async function onVisitorMessage(app, p) {
    const id = p.conversation_id;
    // Taken from the list as it stands when the event arrives, before the reload below.
    const listed = chatInList(app, id);
    const waitingProactive = !!listed && listed.mode === 'proactive_pending';
    const othersProactive = !isAbsent(p.proactive_operator_id) && !isOwnId(app, p.proactive_operator_id);

    const messageId = normalizeId(p.message_id);
    noteForGap(app, id, messageId, p.message);
    previewInList(app, id, p.message);
    if (isOpenChat(app, id)) {
      // A message the service names is matched by its id alone: a visitor may well write
      // the same words twice. Only a push without id falls back to the text rule.
      const at = now();
      const echo =
        messageId !== null
          ? paneHasId(app, messageId)
          : paneEntries(app).some(
              (m) => isRecord(m) && m.role === 'visitor' && m.content === p.message && youngerThan(m, ECHO_WINDOW_MS, at),
            );
      if (!echo) {
        appendToPane(app, {
          ...(messageId !== null ? { id: messageId } : {}),
          role: 'visitor',
          content: p.message,
          content_translated: orDefault(p.content_translated, null),
          source_lang: orDefault(p.source_lang, null),
          target_lang: orDefault(p.target_lang, null),
          created_at: isoNow(),
        });
      }
      app._typingText = '';
    } else {
      raiseUnread(app);
    }

    const forMe = isAbsent(p.routed_to) || isOwnId(app, p.routed_to);
    if (forMe && !observedByOwner(app, id) && !othersProactive) {
      playSound('playMessage');
      requestPopup('visitor_message', {
        name: visitorName(p),
        text: nonEmptyText(p.message),
        convId: id,
        color: chatSiteColor(app, id),
      });
    }

    await runQuietly(app, 'loadChats');

    // The visitor answered the operator's own proactive message: show that chat.
    if (waitingProactive && !othersProactive) {
      app.tab = 'active';
      await runQuietly(app, 'selectChat', id);
    }
  }

  function onTransferRequest(app, p) {
    const id = p.conversation_id;
    const key = transferKey(id);
    const at = now();
    if (!isRecord(app._recentTransfers)) app._recentTransfers = {};
    const last = app._recentTransfers[key];
    if (typeof last === 'number' && at - last < REPEAT_REQUEST_WINDOW_MS) {
      startQuietly(app, 'loadChats');
      return;
    }
    app._recentTransfers[key] = at;

    if (isAbsent(p.routed_to) || isOwnId(app, p.routed_to)) {
      raiseUnread(app);
      if (!observedByOwner(app, id)) {
        playSound('playTransfer');
        requestPopup('transfer_request', {
          name: visitorName(p),
          text: t('notify.new_chat'),
          convId: id,
          color: chatSiteColor(app, id),
        });
      }
    }
    startQuietly(app, 'loadChats');
  }

  async function onChatTransferred(app, p) {
    const id = p.conversation_id;
    if (!isAbsent(p.to_operator_id) && isOwnId(app, p.to_operator_id)) {
      playSound('playTransfer');
      // No colour: the pop-up shows its type's own accent for a chat handed over.
      requestPopup('transfer_request', { name: visitorName(p), text: t('notify.new_chat'), convId: id });
      await runQuietly(app, 'loadChats');
      app.tab = 'active';
      await runQuietly(app, 'selectChat', id);
      return;
    }
    const open = isOpenChat(app, id);
    if (isOwnId(app, p.from_operator_id) || open) {
      removeChatFromList(app, id);
      if (open) clearSelection(app);
    }
    await runQuietly(app, 'loadChats');
  }

  function onOperatorReply(app, p) {
    const id = p.conversation_id;
    // A reply typed in this console is in the pane already; one given from Telegram is not.
    const ownEcho = p.source !== 'telegram' && !isAbsent(p.operator_id) && isOwnId(app, p.operator_id);
    const messageId = normalizeId(p.message_id);
    if (isOpenChat(app, id) && !ownEcho) {
      const content = orDefault(p.content, '');
      // Only a picture address the page may load is kept; any other scheme is never fetched.
      const imageUrl = pictureAddress(p.image_url);
      const at = now();
      const entries = paneEntries(app);
      // By id when the service names the reply; the image and text rules only without one.
      let duplicate;
      if (messageId !== null) duplicate = paneHasId(app, messageId);
      else if (p.msg_type === 'image' && imageUrl) {
        duplicate = entries.some((m) => isRecord(m) && m.role === 'operator' && m.msg_type === 'image' && m.image_url === imageUrl);
      } else {
        duplicate = entries.some(
          (m) => isRecord(m) && m.role === 'operator' && m.content === content && youngerThan(m, ECHO_WINDOW_MS, at),
        );
      }
      if (!duplicate) {
        const avatar = nonEmptyText(p.operator_avatar_url);
        appendToPane(app, {
          ...(messageId !== null ? { id: messageId } : {}),
          role: 'operator',
          content,
          msg_type: orDefault(p.msg_type, 'text'),
          image_url: imageUrl || null,
          content_translated: orDefault(p.content_translated, null),
          source_lang: orDefault(p.source_lang, null),
          target_lang: orDefault(p.target_lang, null),
          operator_name: orDefault(p.operator_name, ''),
          operator_avatar_url: avatar ? absoluteUrl(app, avatar) : '',
          source: orDefault(p.source, 'web'),
          created_at: isoNow(),
        });
      }
    }
    startQuietly(app, 'loadChats');
  }

  function onChatClosed(app, p) {
    const id = p.conversation_id;
    const open = isOpenChat(app, id);
    if (open && !isAbsent(p.operator_name)) {
      const text = `${p.operator_name} ${t('chat.closed_by')}`;
      if (!app._isDupSystem(text)) appendSystemLine(app, text);
      if (has(app, 'showToast')) app.showToast(text, 'success');
    }
    removeChatFromList(app, id);
    if (open) {
      setTimeout(() => {
        // Only while the closed chat is still the one shown; a chat opened meanwhile stays.
        if (app.selectedId === id) clearSelection(app);
      }, CLOSED_CHAT_CLEAR_MS);
    }
    startQuietly(app, 'loadChats');
  }

  function onChatAccepted(app, p) {
    const id = p.conversation_id;
    startQuietly(app, 'loadChats');
    if (isOpenChat(app, id)) startQuietly(app, 'selectChat', id);
  }

  function onVisitorPresence(app, p) {
    if (isOpenChat(app, p.conversation_id)) {
      const text = t(p.type === 'visitor_left' ? 'chat.visitor_left' : 'chat.visitor_returned');
      if (!app._isDupSystem(text)) appendSystemLine(app, text, true);
    }
    startQuietly(app, 'loadChats');
  }

  function onPageChanged(app, p) {
    if (isOpenChat(app, p.conversation_id)) {
      const label = nonEmptyText(p.title) || orDefault(p.url, '');
      if (!app._isDupSystem(label, 'page_view')) {
        appendToPane(app, { role: 'page_view', content: label, url: orDefault(p.url, ''), created_at: isoNow() });
      }
    }
    startQuietly(app, 'loadChats');
  }

  // A line of the service for the open chat: "routing_update" (with a reload of the list)
  // and "system_message" (without).
  function onServiceLine(app, p, text, reload) {
    if (isOpenChat(app, p.conversation_id) && !isAbsent(text) && !app._isDupSystem(text)) {
      appendSystemLine(app, text);
    }
    if (reload) startQuietly(app, 'loadChats');
  }

  function onVisitorTyping(app, p) {
    if (!isOpenChat(app, p.conversation_id)) return;
    app._typingText = orDefault(p.text, '');
  }

  // ---------------------------------------------------------------------------------------
  // Online visitors

  function onVisitorOnline(app, p) {
    const known = findOnlineVisitor(app, p.session_id);
    if (known) {
      takePageAndTitle(known, p);
      return;
    }
    if (!Array.isArray(app.onlineVisitors)) app.onlineVisitors = [];
    app.onlineVisitors.push({
      session_id: p.session_id,
      page: orDefault(p.page, ''),
      title: orDefault(p.title, ''),
      referrer: orDefault(p.referrer, ''),
      lang: orDefault(p.lang, ''),
      connected_at: now(),
      known: false,
    });
    playSound('playVisitorOnline');
    // The service's full record replaces the few fields the event carries.
    startQuietly(app, 'loadOnlineVisitors');
  }

  function onVisitorOffline(app, p) {
    if (!Array.isArray(app.onlineVisitors)) return;
    if (!app.onlineVisitors.some((v) => isRecord(v) && v.session_id === p.session_id)) return;
    app.onlineVisitors = app.onlineVisitors.filter((v) => !(isRecord(v) && v.session_id === p.session_id));
  }

  function onVisitorPageUpdate(app, p) {
    const known = findOnlineVisitor(app, p.session_id);
    if (known) takePageAndTitle(known, p);
  }

  function onProactiveDeclined(app, p) {
    const known = findOnlineVisitor(app, p.session_id);
    if (known) known.proactive_declined = true;
    const addressed = app.proactiveVisitor;
    if (app.showProactiveModal === true && isRecord(addressed) && addressed.session_id === p.session_id) {
      if (has(app, 'closeProactiveModal')) app.closeProactiveModal();
      else app.showProactiveModal = false;
      if (has(app, 'showToast')) app.showToast(VISITOR_DECLINED_TOAST, 'error');
    }
  }

  // ---------------------------------------------------------------------------------------
  // Notices

  function onAdminNotification(app, p) {
    const notice = pushedNotice(p);
    if (notice) app.adminNotification = notice;
  }

  const REACTIONS = {
    visitor_message: onVisitorMessage,
    transfer_request: onTransferRequest,
    chat_transferred: onChatTransferred,
    operator_reply: onOperatorReply,
    chat_closed: onChatClosed,
    chat_accepted: onChatAccepted,
    visitor_left: onVisitorPresence,
    visitor_returned: onVisitorPresence,
    page_changed: onPageChanged,
    routing_update: (app, p) => onServiceLine(app, p, p.message, true),
    system_message: (app, p) => onServiceLine(app, p, p.content, false),
    visitor_typing: onVisitorTyping,
    visitor_online: onVisitorOnline,
    visitor_offline: onVisitorOffline,
    visitor_page_update: onVisitorPageUpdate,
    proactive_declined: onProactiveDeclined,
    admin_notification: onAdminNotification,
  };

  const part = {
    // Chat requests already counted: "tr:" + conversation id to the time in milliseconds.
    // Created at the first chat request and kept for the life of the page.
    _recentTransfers: null,

    /** The reaction to one pushed event; a payload without a known `type` changes nothing. */
    async _handleEvent(payload) {
      if (!isRecord(payload) || typeof payload.type !== 'string' || !KNOWN_TYPES.has(payload.type)) return;
      let event = payload;
      if (CONVERSATION_TYPES.has(payload.type)) {
        // Ids are numbers in the console, whether the service sends 42 or "42".
        const id = normalizeId(payload.conversation_id);
        if (id === null) return;
        event = { ...payload, conversation_id: id };
      }
      await REACTIONS[event.type](this, event);
    },

    /**
     * The one signal of a gap's re-sync: the sound and pop-up that a pushed message (or a
     * chat request) would have brought, once for all the messages that arrived in the gap.
     */
    _signalGap(signal) {
      if (!isRecord(signal)) return;
      const chat = isRecord(signal.chat) ? signal.chat : {};
      const name = nonEmptyText(chat.visitor_custom_name) || nonEmptyText(chat.visitor_name) || t('common.visitor');
      if (signal.request) {
        playSound('playTransfer');
        requestPopup('transfer_request', { name, text: t('notify.new_chat'), convId: signal.id, color: chatSiteColor(this, signal.id) });
        return;
      }
      playSound('playMessage');
      requestPopup('visitor_message', { name, text: nonEmptyText(signal.text), convId: signal.id, color: chatSiteColor(this, signal.id) });
    },

    /** Opens the sound player's audio system while the page is idle, ahead of the first signal. */
    _prepareSignals() {
      const player = env.soundPlayer;
      if (!player || typeof player.prepare !== 'function') return;
      env.idle(() => {
        try {
          player.prepare();
        } catch (err) {
          env.log.warn('Sound failed:', err);
        }
      });
    },

    /** Whether the pane shows a `role` entry with exactly `text` younger than 10 s. */
    _isDupSystem(text, role = 'system') {
      const at = now();
      return paneEntries(this).some(
        (m) => isRecord(m) && m.role === role && m.content === text && youngerThan(m, REPEAT_LINE_WINDOW_MS, at),
      );
    },
  };
  // Which fields are the site's, the session's or the program's (core/fields.js).
  return declareFields(part, {
    session: ['_recentTransfers'],
  });
}
