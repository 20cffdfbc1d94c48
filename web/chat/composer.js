// The composer's part of the root component: the text field under the open chat's pane with
// its two modes (a message to the visitor, or an internal note for the team), pictures
// pasted or picked, and the canned-reply picker opened by typing "/".
//
// Each chat keeps its own draft: the text and the mode it was typed in. The composer's
// fields hold the draft of the chat the text was typed for (`_draftChatId`); opening
// another chat, by the operator or by the console itself, puts that draft away and brings
// the other chat's draft back, and re-opening the same chat changes nothing. So text typed
// for one chat can never be sent to another, and a note never turns into a message.
//
// Every send shows at once in the pane as a local entry. When the service refuses it or
// cannot be reached, the text goes back into that chat's draft (in its own mode) with an
// error toast, and the entry leaves the pane; should that draft meanwhile hold other text
// of the other mode, the entry stays in the pane marked as not sent instead. A send keeps
// the conversation it started with, whatever chat the operator opens meanwhile.
//
// A send that got no reply at all (a time-out, a dropped connection) is not a refusal: the
// service may hold it. Its text goes back into the draft all the same, and the next re-sync
// settles it: when the service lists that operator message (same chat, same text, after what
// the pane showed when it was sent, not taken by another entry), the message shows as sent
// and the text it put back is withdrawn from the draft, unless the operator changed it since.
//
// Each chat has its own sends: a send waiting for its reply disables the composer of its own
// chat only, never that of another chat.
//
// Fields of other parts read here: `_api`, `siteId`, `currentUserEmail`, `currentSiteName`,
// `profileData` (session), `selectedId`, `selectedChat`, `messages` (chat list and pane),
// `resolveUrl`, `showToast`. The pane's `scrollToBottom` is called when it exists.

import { isSendablePicture, pictureAddress, PICTURE_TYPES } from '../core/addresses.js';
import { takeChosenFile } from '../core/files.js';
import { beginLoad } from '../core/scope.js';
import { isRecord, nonEmptyText, t } from '../core/values.js';
import { entryId, findSentEntry, normalizeId } from '../realtime/merge.js';
import { declareFields } from '../core/fields.js';

/** Picture types the file chooser offers. */
export const IMAGE_ACCEPT = PICTURE_TYPES.join(',');
/** The toast of a refused upload when the service gives no text of its own. */
export const UPLOAD_FAILED_TEXT = 'Upload failed';
/** The largest picture the service takes; a larger one is refused before its upload. */
export const MAX_PICTURE_BYTES = 5 * 1024 * 1024;
export const INPUT_MODES = Object.freeze(['message', 'note']);

const EMPTY_DRAFT = Object.freeze({ text: '', mode: 'message' });

/** The key of a chat in the draft store, or null for no chat. */
export function draftKey(id) {
  return id === null || id === undefined || id === '' ? null : String(id);
}

function blank(draft) {
  return !draft || typeof draft.text !== 'string' || draft.text.trim() === '';
}

/**
 * A draft with the text of a failed send put back in front of it: the failed text and its
 * mode when the draft is blank, both texts joined when the modes agree, and null when the
 * draft holds text of the other mode (the two cannot share one field).
 */
export function draftWithFailedText(draft, text, mode) {
  if (blank(draft)) return { text, mode };
  if (draft.mode !== mode) return null;
  return { text: `${text} ${draft.text}`, mode };
}

function succeeded(reply) {
  return isRecord(reply) && reply.success === true;
}

/** The id the service gave a stored message in its reply to the send, or null. */
export function sentMessageId(reply) {
  if (!isRecord(reply)) return null;
  return normalizeId(reply.message_id) ?? (isRecord(reply.data) ? normalizeId(reply.data.id) : null);
}

function sameDraft(a, b) {
  const text = (d) => (d && typeof d.text === 'string' ? d.text : '');
  const mode = (d) => (d && d.mode === 'note' ? 'note' : 'message');
  return text(a) === text(b) && mode(a) === mode(b);
}

function lower(value) {
  return typeof value === 'string' ? value.toLowerCase() : '';
}

// Every occurrence of `placeholder` in `text` replaced by `value`, taken literally (no "$"
// patterns, whatever characters the value holds).
function replaceAll(text, placeholder, value) {
  return text.split(placeholder).join(value);
}

/** The canned replies whose title, shortcut or content contains `filter` (lower-cased), in order. */
export function filterCanned(list, filter) {
  const items = Array.isArray(list) ? list : [];
  if (!filter) return items.slice();
  return items.filter(
    (reply) =>
      isRecord(reply) &&
      (lower(reply.title).includes(filter) || lower(reply.shortcut).includes(filter) || lower(reply.content).includes(filter)),
  );
}

/** The operator's name for a canned reply: the e-mail before its first "@", else "Operator". */
export function operatorNameFromEmail(email) {
  const text = typeof email === 'string' ? email : '';
  const at = text.indexOf('@');
  const local = at === -1 ? text : text.slice(0, at);
  return local || 'Operator';
}

/**
 * A canned reply's content with its placeholders filled: `{visitor_name}` with the chat's
 * custom name, else its widget name, else "Visitor"; `{operator_name}` from the signed-in
 * e-mail; `{site_name}` with the current site's name. Other braces stay as written.
 */
export function fillCanned(content, { chat, email, siteName }) {
  const visitor = (chat && (nonEmptyText(chat.visitor_custom_name) || nonEmptyText(chat.visitor_name))) || 'Visitor';
  let text = typeof content === 'string' ? content : '';
  text = replaceAll(text, '{visitor_name}', visitor);
  text = replaceAll(text, '{operator_name}', operatorNameFromEmail(email));
  text = replaceAll(text, '{site_name}', nonEmptyText(siteName));
  return text;
}

/** The first picture file among the clipboard's items (in their order), or null. */
export function pastedImage(clipboardData) {
  const items = clipboardData && clipboardData.items ? Array.from(clipboardData.items) : [];
  const item = items.find((entry) => entry && typeof entry.type === 'string' && entry.type.includes('image'));
  if (!item) return null;
  const file = typeof item.getAsFile === 'function' ? item.getAsFile() : null;
  return file || null;
}

function defaultEnv() {
  return {
    now: () => new Date().toISOString(),
    // The composer's text field, for giving it the focus back.
    findInput: () => (typeof document === 'undefined' ? null : document.querySelector('[data-composer-input]')),
  };
}

export function composerPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };

  function has(app, name) {
    return typeof app[name] === 'function';
  }

  function afterRender(app, fn) {
    if (has(app, '$nextTick')) app.$nextTick(fn);
    else setTimeout(fn, 0);
  }

  // The operator's own entry is shown even when the pane was scrolled up.
  function scrollAfterRender(app) {
    afterRender(app, () => {
      if (has(app, 'scrollToBottom')) app.scrollToBottom(true);
    });
  }

  // The signed-in operator as local entries show them.
  function author(app) {
    const profile = isRecord(app.profileData) ? app.profileData : {};
    const avatar = nonEmptyText(profile.avatar_url);
    return {
      operator_name: nonEmptyText(profile.name),
      operator_avatar_url: avatar && has(app, 'resolveUrl') ? app.resolveUrl(avatar) : avatar,
    };
  }

  // Appends `entry` to the pane's list and returns the entry as the list holds it, together
  // with that list, so the entry can be changed or taken out later even when the pane has
  // moved on to another chat by then.
  function appendLocal(app, entry) {
    if (!Array.isArray(app.messages)) app.messages = [];
    const list = app.messages;
    list.push(entry);
    return { list, entry: list[list.length - 1] };
  }

  function takeOut(placed) {
    if (!placed) return;
    const at = placed.list.indexOf(placed.entry);
    if (at !== -1) placed.list.splice(at, 1);
  }

  function draftsOf(app) {
    return isRecord(app._drafts) ? app._drafts : {};
  }

  // Puts the text of a failed send back into the draft of its chat: into the fields when
  // that chat's draft is the one they hold, else into the store. False when it cannot go
  // back without mixing a note and a message.
  // Returns {before, after}: the draft as it was and as it is now; null when it cannot go
  // back.
  function putBack(app, conversationId, text, mode) {
    const key = draftKey(conversationId);
    if (app._draftChatId === key) {
      const before = { text: String(app.messageText ?? ''), mode: app.inputMode };
      const merged = draftWithFailedText(before, text, mode);
      if (!merged) return null;
      app.messageText = merged.text;
      app.inputMode = merged.mode;
      return { before, after: merged };
    }
    const drafts = draftsOf(app);
    const before = drafts[key] || EMPTY_DRAFT;
    const merged = draftWithFailedText(drafts[key], text, mode);
    if (!merged) return null;
    app._drafts = { ...drafts, [key]: merged };
    return { before, after: merged };
  }

  // The draft of a chat as it stands, and a way to set it.
  function draftOf(app, key) {
    if (app._draftChatId === key) return { text: String(app.messageText ?? ''), mode: app.inputMode };
    return draftsOf(app)[key] || EMPTY_DRAFT;
  }

  function setDraft(app, key, draft) {
    if (app._draftChatId === key) {
      app.messageText = draft.text;
      app.inputMode = draft.mode;
      return;
    }
    const drafts = { ...draftsOf(app) };
    if (blank(draft) && draft.mode !== 'note') delete drafts[key];
    else drafts[key] = { text: draft.text, mode: draft.mode };
    app._drafts = drafts;
  }

  // Returns what was put back into the draft ({before, after}), or null.
  function sendFailed(app, placed, conversationId, text, kind) {
    const restored = putBack(app, conversationId, text, kind);
    if (restored) {
      takeOut(placed);
    } else if (placed) {
      placed.entry._failed = true;
    }
    app.showToast(t(kind === 'note' ? 'chat.note_failed' : 'chat.send_failed'), 'error');
    return restored;
  }

  // Ids of messages that sends of this console are known to have become: a re-sync never
  // takes one of them for a send whose reply was lost.
  const sentIds = new Set();

  // The chats with a send waiting for its reply: chat key -> number of sends.
  function beginSending(app, conversationId) {
    const key = draftKey(conversationId);
    const running = isRecord(app._sendsRunning) ? app._sendsRunning : {};
    app._sendsRunning = { ...running, [key]: (running[key] || 0) + 1 };
    return () => {
      const now = { ...(isRecord(app._sendsRunning) ? app._sendsRunning : {}) };
      if ((now[key] || 0) <= 1) delete now[key];
      else now[key] -= 1;
      app._sendsRunning = now;
    };
  }

  // The newest entry of `list` that the service named: a lost send is newer than it.
  function lastNamed(list) {
    for (let i = list.length - 1; i >= 0; i -= 1) {
      const id = entryId(list[i]);
      if (id !== null) return id;
    }
    return null;
  }

  // A send that got no reply: noted for the next re-sync, which is asked for at once.
  function noteUnsettled(app, record) {
    const list = Array.isArray(app._unsettledSends) ? app._unsettledSends : [];
    app._unsettledSends = [...list, record];
    if (has(app, '_resyncSoon')) app._resyncSoon();
  }

  // A message or a note: shown at once, sent, and put back into the chat's draft when it
  // does not arrive.
  async function sendText(app, kind) {
    const text = typeof app.messageText === 'string' ? app.messageText.trim() : '';
    const conversationId = app.selectedId;
    if (!text || conversationId === null || conversationId === undefined) return;
    // The fields hold another chat's draft (the selection moved without passing through
    // selectChat): that text goes to its own chat's draft, never to this chat.
    if (app._draftChatId !== null && app._draftChatId !== undefined && app._draftChatId !== draftKey(conversationId)) {
      app._switchDraft(conversationId);
      return;
    }
    app._draftChatId = draftKey(conversationId);

    const done = beginSending(app, conversationId);
    app.messageText = '';
    const created = env.now();
    const entry =
      kind === 'note'
        ? { role: 'note', content: text, created_at: created }
        : { role: 'operator', content: text, ...author(app), created_at: created };
    const afterId = lastNamed(Array.isArray(app.messages) ? app.messages : []);
    const placed = appendLocal(app, entry);
    scrollAfterRender(app);
    const api = app._api;

    try {
      let reply = null;
      let answered = true;
      try {
        reply = kind === 'note' ? await api.addNote(conversationId, text) : await api.sendMessage(conversationId, text);
      } catch {
        // No reply: the service may hold the message all the same.
        answered = false;
      }
      if (!succeeded(reply)) {
        const restored = sendFailed(app, placed, conversationId, text, kind);
        if (!answered) noteUnsettled(app, { conversationId, kind, content: text, afterId, restored, api });
        return;
      }
      const id = sentMessageId(reply);
      if (id !== null) {
        sentIds.add(id);
        // A re-sync may have brought the message meanwhile: it is shown once.
        if (placed.list.some((m) => m !== placed.entry && entryId(m) === id)) takeOut(placed);
        else placed.entry.id = id;
      }
      if (kind === 'message' && isRecord(reply.data) && reply.data.content_translated) {
        placed.entry.content_translated = reply.data.content_translated;
        placed.entry.source_lang = reply.data.source_lang;
        placed.entry.target_lang = reply.data.target_lang;
      }
    } finally {
      done();
      app._focusComposer();
    }
  }

  // Settles one send whose reply was lost against the service's list of its chat. Returns
  // true when it is settled either way (found, or known not to be there).
  function settleOne(app, record, list) {
    const found = findSentEntry(list, {
      role: record.kind === 'note' ? 'note' : 'operator',
      content: record.content,
      afterId: record.afterId,
      taken: sentIds,
    });
    if (found === null) return true;
    sentIds.add(found);
    const key = draftKey(record.conversationId);
    // The operator's own words since the text came back stay as they are.
    if (record.restored && sameDraft(draftOf(app, key), record.restored.after)) setDraft(app, key, record.restored.before);
    return true;
  }

  function pictureFailed(app, placed) {
    takeOut(placed);
    app.showToast(t('chat.image_failed'), 'error');
  }

  const part = {
    inputMode: 'message',
    messageText: '',
    // The chats with a send waiting for its reply (chat key -> sends); program state that
    // lives as long as its sends.
    _sendsRunning: {},
    // Sends of this session that got no reply, to be settled by the next re-sync (session).
    _unsettledSends: [],
    cannedResponses: [],
    cannedLoaded: false,
    showCannedDropdown: false,
    cannedFilter: '',
    composerImageAccept: IMAGE_ACCEPT,
    // Drafts of the chats other than the one the fields hold, by conversation id.
    _drafts: {},
    // The conversation whose draft `messageText` and `inputMode` hold.
    _draftChatId: null,

    /** The canned replies that match `cannedFilter`, in the service's order. */
    get filteredCanned() {
      return filterCanned(this.cannedResponses, this.cannedFilter);
    },

    /** Whether the picker is drawn: open and with something to choose. */
    get cannedPickerVisible() {
      return this.showCannedDropdown === true && this.filteredCanned.length > 0;
    },

    /** Whether a send of the open chat is waiting for its reply (other chats' sends aside). */
    get sending() {
      const key = draftKey(this.selectedId);
      return key !== null && isRecord(this._sendsRunning) && (this._sendsRunning[key] || 0) > 0;
    },

    /** Whether the send (or save) button may be pressed. */
    get composerCanSend() {
      return !this.sending && typeof this.messageText === 'string' && this.messageText.trim() !== '';
    },

    sendMessage() {
      return sendText(this, 'message');
    },

    saveNote() {
      return sendText(this, 'note');
    },

    /**
     * Settles the sends whose reply was lost, against the service's list of each one's chat
     * (called by every re-sync). A send whose chat cannot be read now waits for the next.
     */
    async _settleSends() {
      const pending = Array.isArray(this._unsettledSends) ? this._unsettledSends : [];
      if (pending.length === 0) return;
      const api = this._api;
      const lists = new Map();
      const settled = new Set();
      for (const record of pending) {
        // A send of another session is nobody's business now.
        if (record.api !== api) {
          settled.add(record);
          continue;
        }
        const key = draftKey(record.conversationId);
        if (!lists.has(key)) {
          let list = null;
          try {
            const reply = await api.getMessages(record.conversationId);
            if (succeeded(reply) && Array.isArray(reply.messages)) list = reply.messages;
          } catch {
            list = null;
          }
          lists.set(key, list);
        }
        const list = lists.get(key);
        if (list && settleOne(this, record, list)) settled.add(record);
      }
      const now = Array.isArray(this._unsettledSends) ? this._unsettledSends : [];
      this._unsettledSends = now.filter((record) => !settled.has(record));
    },

    async uploadAndSendImage(file) {
      const conversationId = this.selectedId;
      if (!file || conversationId === null || conversationId === undefined) return;
      if (!isSendablePicture(file)) {
        this.showToast(t('chat.image_type_error'), 'error');
        return;
      }
      if (typeof file.size === 'number' && file.size > MAX_PICTURE_BYTES) {
        this.showToast(t('chat.image_too_large'), 'error');
        return;
      }
      const chat = this.selectedChat;
      const siteId = chat && chat.site_id !== undefined && chat.site_id !== null ? chat.site_id : this.siteId;

      const done = beginSending(this, conversationId);
      let placed = null;
      try {
        let upload;
        try {
          upload = await this._api.uploadOperatorImage(siteId, file);
        } catch {
          pictureFailed(this, null);
          return;
        }
        if (!succeeded(upload)) {
          this.showToast(nonEmptyText(upload && upload.error) || t('chat.upload_failed', UPLOAD_FAILED_TEXT), 'error');
          return;
        }
        // Only an address the page may load becomes the picture's address.
        const imageUrl = pictureAddress(upload.url);
        if (!imageUrl) {
          this.showToast(t('chat.upload_failed', UPLOAD_FAILED_TEXT), 'error');
          return;
        }
        // The picture shows only in the pane of the chat it was picked in.
        if (this.selectedId === conversationId) {
          placed = appendLocal(this, {
            role: 'operator',
            content: '',
            msg_type: 'image',
            image_url: imageUrl,
            ...author(this),
            created_at: env.now(),
          });
          scrollAfterRender(this);
        }
        let reply = null;
        try {
          reply = await this._api.sendMessageWithImage(conversationId, imageUrl);
        } catch {
          reply = null;
        }
        if (!succeeded(reply)) pictureFailed(this, placed);
        else if (placed && sentMessageId(reply) !== null) {
          sentIds.add(sentMessageId(reply));
          placed.entry.id = sentMessageId(reply);
        }
      } finally {
        done();
      }
    },

    /**
     * Puts the fields' draft away under its chat and brings back the draft of chat `id`
     * (empty text in message mode when it has none). Called whenever a chat is opened;
     * opening the chat whose draft the fields hold changes nothing.
     */
    _switchDraft(id) {
      const key = draftKey(id);
      const current = this._draftChatId;
      if (current !== null && current !== undefined && current === key) return;
      const drafts = { ...draftsOf(this) };
      if (current !== null && current !== undefined) {
        const held = { text: String(this.messageText ?? ''), mode: INPUT_MODES.includes(this.inputMode) ? this.inputMode : 'message' };
        if (blank(held) && held.mode === 'message') delete drafts[current];
        else drafts[current] = held;
      }
      const next = (key !== null && drafts[key]) || EMPTY_DRAFT;
      if (key !== null) delete drafts[key];
      this._drafts = drafts;
      this.messageText = next.text;
      this.inputMode = next.mode;
      this._draftChatId = key;
      this.showCannedDropdown = false;
      this.cannedFilter = '';
    },

    /** Opens the picker while the text begins with "/", and closes it otherwise. */
    onMessageInput(event) {
      const target = event && event.target;
      const text = target && typeof target.value === 'string' ? target.value : String(this.messageText ?? '');
      if (text.startsWith('/')) {
        this.cannedFilter = text.slice(1).toLowerCase();
        this.showCannedDropdown = true;
        this.loadCannedResponses();
      } else {
        this.showCannedDropdown = false;
        this.cannedFilter = '';
      }
    },

    /**
     * Loads the current site's canned replies unless a valid list is held. A failure changes
     * nothing, so the next call tries again; a reply that arrives after the current site has
     * changed belongs to the other site and is dropped.
     */
    async loadCannedResponses() {
      if (this.cannedLoaded) return;
      const load = beginLoad(this, 'canned');
      const siteId = this.siteId;
      try {
        const reply = await this._api.getCannedResponses(siteId);
        if (!succeeded(reply) || !load.done()) return;
        this.cannedResponses = Array.isArray(reply.items) ? reply.items : [];
        this.cannedLoaded = true;
      } catch {
        // Not loaded: the picker stays empty until the next try.
      }
    },

    /** Puts a canned reply, placeholders filled, in place of the composer's whole text. */
    insertCanned(reply) {
      this.messageText = fillCanned(reply && reply.content, {
        chat: this.selectedChat,
        email: this.currentUserEmail,
        siteName: this.currentSiteName,
      });
      this.showCannedDropdown = false;
      this.cannedFilter = '';
      this._focusComposer();
    },

    setInputMode(mode) {
      if (!INPUT_MODES.includes(mode)) return;
      this.inputMode = mode;
      this._focusComposer();
    },

    closeCannedDropdown() {
      this.showCannedDropdown = false;
    },

    /** Enter and Escape in the text field. */
    onComposerKeydown(event) {
      if (!event) return;
      if (event.key === 'Escape') {
        this.showCannedDropdown = false;
        return;
      }
      if (event.key !== 'Enter') return;
      if (typeof event.preventDefault === 'function') event.preventDefault();
      const matches = this.showCannedDropdown ? this.filteredCanned : [];
      if (matches.length > 0) {
        this.insertCanned(matches[0]);
      } else if (this.inputMode === 'note') {
        this.saveNote();
      } else {
        this.sendMessage();
      }
    },

    /**
     * In message mode a pasted picture is uploaded and sent instead of pasted; a picture of
     * another type (SVG, for one) is refused with a toast and the paste goes on as usual.
     */
    onComposerPaste(event) {
      if (this.inputMode !== 'message' || !event) return;
      const file = pastedImage(event.clipboardData);
      if (!file) return;
      if (!isSendablePicture(file)) {
        this.showToast(t('chat.image_type_error'), 'error');
        return;
      }
      if (typeof event.preventDefault === 'function') event.preventDefault();
      this.uploadAndSendImage(file);
    },

    /** The file chooser's choice; the chooser is reset so the same file can be chosen again. */
    onComposerImagePicked(event) {
      const file = takeChosenFile(event);
      if (file) this.uploadAndSendImage(file);
    },

    _focusComposer() {
      afterRender(this, () => {
        const input = env.findInput();
        if (input && typeof input.focus === 'function') input.focus();
      });
    },
  };
  // Which fields are the site's, the session's or the program's (core/fields.js).
  return declareFields(part, {
    site: ['cannedResponses', 'cannedLoaded', 'showCannedDropdown', 'cannedFilter'],
    session: ['inputMode', 'messageText', '_unsettledSends', '_drafts', '_draftChatId'],
    program: ['composerImageAccept', '_sendsRunning'],
  });
}
