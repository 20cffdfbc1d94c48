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
// Fields of other parts read here: `_api`, `siteId`, `currentUserEmail`, `currentSiteName`,
// `profileData` (session), `selectedId`, `selectedChat`, `messages` (chat list and pane),
// `resolveUrl`, `showToast`. The pane's `scrollToBottom` is called when it exists.

import { isSendablePicture, PICTURE_TYPES } from '../core/addresses.js';
import { takeChosenFile } from '../core/files.js';
import { beginLoad } from '../core/scope.js';
import { isRecord, nonEmptyText, t } from '../core/values.js';

/** Picture types the file chooser offers. */
export const IMAGE_ACCEPT = PICTURE_TYPES.join(',');
/** The toast of a refused upload when the service gives no text of its own. */
export const UPLOAD_FAILED_TEXT = 'Upload failed';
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
  function putBack(app, conversationId, text, mode) {
    const key = draftKey(conversationId);
    if (app._draftChatId === key) {
      const merged = draftWithFailedText({ text: app.messageText, mode: app.inputMode }, text, mode);
      if (!merged) return false;
      app.messageText = merged.text;
      app.inputMode = merged.mode;
      return true;
    }
    const drafts = draftsOf(app);
    const merged = draftWithFailedText(drafts[key], text, mode);
    if (!merged) return false;
    app._drafts = { ...drafts, [key]: merged };
    return true;
  }

  function sendFailed(app, placed, conversationId, text, kind) {
    if (putBack(app, conversationId, text, kind)) {
      takeOut(placed);
    } else if (placed) {
      placed.entry._failed = true;
    }
    app.showToast(t(kind === 'note' ? 'chat.note_failed' : 'chat.send_failed'), 'error');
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

    app.sending = true;
    app.messageText = '';
    const created = env.now();
    const entry =
      kind === 'note'
        ? { role: 'note', content: text, created_at: created }
        : { role: 'operator', content: text, ...author(app), created_at: created };
    const placed = appendLocal(app, entry);
    scrollAfterRender(app);

    try {
      let reply = null;
      try {
        reply =
          kind === 'note' ? await app._api.addNote(conversationId, text) : await app._api.sendMessage(conversationId, text);
      } catch {
        reply = null;
      }
      if (!succeeded(reply)) {
        sendFailed(app, placed, conversationId, text, kind);
      } else if (kind === 'message' && isRecord(reply.data) && reply.data.content_translated) {
        placed.entry.content_translated = reply.data.content_translated;
        placed.entry.source_lang = reply.data.source_lang;
        placed.entry.target_lang = reply.data.target_lang;
      }
    } finally {
      app.sending = false;
      app._focusComposer();
    }
  }

  function pictureFailed(app, placed) {
    takeOut(placed);
    app.showToast(t('chat.image_failed'), 'error');
  }

  return {
    inputMode: 'message',
    messageText: '',
    sending: false,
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

    async uploadAndSendImage(file) {
      const conversationId = this.selectedId;
      if (!file || conversationId === null || conversationId === undefined) return;
      if (!isSendablePicture(file)) {
        this.showToast(t('chat.image_type_error'), 'error');
        return;
      }
      const chat = this.selectedChat;
      const siteId = chat && chat.site_id !== undefined && chat.site_id !== null ? chat.site_id : this.siteId;

      this.sending = true;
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
        const imageUrl = upload.url;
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
      } finally {
        this.sending = false;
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
}
