// The chat actions' part of the root component: taking a waiting chat (accept), handing a
// taken chat to a colleague (transfer, with its dialog listing the site's operators) and
// ending a chat (close).
//
// The service confirms every change to all operators by pushed events as well; here the
// chat list is reloaded after each answer, so the last reload decides what is shown.
//
// Fields of other parts read or changed here: `_api`, `siteId` (session), `tab`, `chats`,
// `selectedId`, `selectedChat`, `messages`, `loadChats` (chat list), `resolveUrl`,
// `showToast`.

import { beginLoad } from '../core/scope.js';
import { isRecord, nonEmptyText, t } from '../core/values.js';
import { declareFields } from '../core/fields.js';

/** Colours of an operator's status dot in the transfer dialog. */
export const ONLINE_DOT = '#22c55e';
export const OFFLINE_DOT = '#9ca3af';

function succeeded(reply) {
  return isRecord(reply) && reply.success === true;
}

function sameId(a, b) {
  if (a === null || a === undefined || b === null || b === undefined) return false;
  return String(a) === String(b);
}

/** The avatar letter of an operator: the first letter of the name upper-cased, else "?". */
export function operatorInitial(operator) {
  const name = isRecord(operator) ? nonEmptyText(operator.name).trim() : '';
  const first = Array.from(name)[0];
  return first ? first.toUpperCase() : '?';
}

/** The language key of an operator's role label. */
export function operatorRoleKey(operator) {
  return isRecord(operator) && operator.role === 'owner' ? 'operators.role_owner' : 'operators.role_operator';
}

function defaultEnv() {
  return { log: console };
}

export function chatActionsPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };

  // Each opening of the transfer dialog loads its own list; a list that arrives after the
  // dialog was opened again, or after sign-out, is not the one asked for (core/scope.js).

  async function reloadChats(app) {
    if (typeof app.loadChats !== 'function') return;
    try {
      await app.loadChats();
    } catch (err) {
      env.log.warn('Reloading the chats failed:', err);
    }
  }

  // Ends the operator's view of chat `id`, when it is still the open one.
  function clearSelection(app, id) {
    if (!sameId(app.selectedId, id)) return;
    app.selectedId = null;
    app.selectedChat = null;
    app.messages = [];
  }

  const part = {
    showTransferModal: false,
    transferLoading: false,
    transferOperators: [],
    transferring: false,
    // The conversation the transfer dialog was opened for; the dialog acts on it alone.
    transferChatId: null,

    /** Takes the waiting chat `id`; accepting does not open it. */
    async acceptChat(id) {
      let reply;
      try {
        reply = await this._api.acceptChat(id);
      } catch (err) {
        this.showToast(t('chat.network_error'), 'error');
        env.log.error('acceptChat error:', err);
        return;
      }
      if (!succeeded(reply)) {
        this.showToast(nonEmptyText(reply && reply.error) || t('chat.accept_error'), 'error');
        await reloadChats(this);
        return;
      }
      // A switch made by the console, not the operator's choice: not stored.
      this.tab = 'active';
      await reloadChats(this);
      if (sameId(this.selectedId, id)) {
        const fresh = Array.isArray(this.chats) ? this.chats.find((chat) => chat && sameId(chat.id, id)) : null;
        if (fresh) this.selectedChat = fresh;
      }
      this.showToast(t('chat.accepted'), 'success');
    },

    /** Opens the transfer dialog for the open chat and loads its site's operators. */
    async openTransferModal() {
      if (this.selectedId === null || this.selectedId === undefined || !this.selectedChat) return;
      const chat = this.selectedChat;
      const siteId = chat.site_id !== undefined && chat.site_id !== null ? chat.site_id : this.siteId;
      const load = beginLoad(this, 'transfer-operators', { accountWide: true });
      this.transferChatId = this.selectedId;
      this.showTransferModal = true;
      this.transferLoading = true;
      this.transferOperators = [];
      this.transferring = false;
      let operators = [];
      try {
        const reply = await this._api.getOperators(siteId);
        if (succeeded(reply) && Array.isArray(reply.operators)) operators = reply.operators;
      } catch {
        // No list: the dialog says that nobody is available.
      }
      if (!load.live) return;
      this.transferOperators = operators;
      this.transferLoading = false;
    },

    closeTransferModal() {
      this.showTransferModal = false;
      this.transferChatId = null;
    },

    /**
     * Closes the transfer dialog once its chat has gone away: no longer the open chat (closed
     * or transferred by a pushed event, or another chat opened) or no longer in the list.
     * The dialog's template runs it whenever those fields change.
     */
    checkTransferChat() {
      if (!this.showTransferModal) return;
      const id = this.transferChatId;
      const listed = Array.isArray(this.chats) && this.chats.some((chat) => isRecord(chat) && sameId(chat.id, id));
      if (!sameId(this.selectedId, id) || !listed) this.closeTransferModal();
    },

    /** Hands the chat the dialog was opened for to `operator`; one transfer at a time. */
    async doTransferChat(operator) {
      const conversationId = this.transferChatId;
      if (conversationId === null || conversationId === undefined || this.transferring) return;
      this.transferring = true;
      try {
        let reply;
        try {
          reply = await this._api.transferChat(conversationId, operator && operator.id);
        } catch {
          this.showToast(t('chat.network_error'), 'error');
          return;
        }
        if (!succeeded(reply)) {
          this.showToast(nonEmptyText(reply && reply.error) || t('chat.transfer_error'), 'error');
          return;
        }
        this.closeTransferModal();
        clearSelection(this, conversationId);
        await reloadChats(this);
        this.showToast(t('chat.transferred'), 'success');
      } finally {
        this.transferring = false;
      }
    },

    /**
     * Ends the chat `id` without asking. A refusal or failure leaves the chat, its pane and
     * the composer as they were and says so: the service's text, else a translated one.
     */
    async closeChat(id) {
      let reply;
      try {
        reply = await this._api.closeChat(id);
      } catch {
        this.showToast(t('chat.network_error'), 'error');
        return;
      }
      if (!succeeded(reply)) {
        this.showToast(nonEmptyText(reply && (reply.error || reply.message)) || t('chat.close_error'), 'error');
        return;
      }
      clearSelection(this, id);
      await reloadChats(this);
      this.showToast(t('chat.closed'), 'success');
    },

    // ---- the transfer dialog's rows ----

    transferInitial(operator) {
      return operatorInitial(operator);
    },

    transferAvatarUrl(operator) {
      const path = isRecord(operator) ? nonEmptyText(operator.avatar_url) : '';
      if (!path) return '';
      return typeof this.resolveUrl === 'function' ? this.resolveUrl(path) : path;
    },

    transferRoleLabel(operator) {
      return t(operatorRoleKey(operator));
    },

    transferDotColor(operator) {
      return isRecord(operator) && operator.online === true ? ONLINE_DOT : OFFLINE_DOT;
    },
  };
  // Which fields are the site's, the session's or the program's (core/fields.js).
  return declareFields(part, {
    site: ['showTransferModal', 'transferLoading', 'transferOperators', 'transferring', 'transferChatId'],
  });
}
