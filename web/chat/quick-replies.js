// The quick-replies screen's part of the root component: the current site's canned replies,
// grouped by category, with a dialog to add and edit them and a delete with confirmation.
//
// The composer's picker keeps its own cached list (`cannedResponses`); every change made
// here marks that cache stale (`cannedLoaded` false) so the next "/" loads afresh.
//
// Fields of other parts read or changed here: `_api`, `siteId` (session), `cannedLoaded`
// (composer), `showToast`.

import { pathId } from '../core/api.js';
import { beginLoad } from '../core/scope.js';
import { isRecord, nonEmptyText, t } from '../core/values.js';
import { declareFields } from '../core/fields.js';

/** Fixed toast texts of this screen. */
export const QR_TEXTS = Object.freeze({
  updated: 'Updated',
  created: 'Created',
  get error() {
    return t('common.error', 'Error');
  },
  get networkError() {
    return t('chat.network_error', 'Network error');
  },
});

function succeeded(reply) {
  return isRecord(reply) && reply.success === true;
}

function fieldText(value) {
  return value === undefined || value === null ? '' : String(value);
}

/** Personal when `is_shared` is false or the text "f"; shared otherwise, an absent flag included. */
export function isSharedReply(reply) {
  const flag = isRecord(reply) ? reply.is_shared : undefined;
  return !(flag === false || flag === 'f');
}

/** The distinct non-empty categories, sorted by UTF-16 code units (capitals first). */
export function categoriesOf(items) {
  const found = new Set();
  for (const item of Array.isArray(items) ? items : []) {
    const category = isRecord(item) ? item.category : '';
    if (typeof category === 'string' && category !== '') found.add(category);
  }
  return [...found].sort();
}

/** An empty form: the dialog's state for a new reply. */
export function emptyQrForm() {
  return { title: '', shortcut: '', category: '', content: '', is_shared: true };
}

/** The form of an existing reply. */
export function qrFormOf(reply) {
  const r = isRecord(reply) ? reply : {};
  return {
    title: fieldText(r.title),
    shortcut: fieldText(r.shortcut),
    category: fieldText(r.category),
    content: fieldText(r.content),
    is_shared: isSharedReply(r),
  };
}

/** What a save sends: the five fields as entered (not trimmed). */
export function qrBody(form) {
  const f = isRecord(form) ? form : {};
  return {
    title: fieldText(f.title),
    shortcut: fieldText(f.shortcut),
    category: fieldText(f.category),
    content: fieldText(f.content),
    is_shared: f.is_shared === true,
  };
}

/** Whether the form may be saved: title and content not blank. */
export function qrFormComplete(form) {
  return isRecord(form) && fieldText(form.title).trim() !== '' && fieldText(form.content).trim() !== '';
}

function defaultEnv() {
  return {
    // The web view's own confirmation box.
    confirm: (text) => (typeof globalThis.confirm === 'function' ? globalThis.confirm(text) : false),
  };
}

export function quickRepliesPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };

  const part = {
    qrItems: [],
    qrLoading: false,
    qrFilterCat: '',
    qrShowModal: false,
    qrEditingId: null,
    qrSaving: false,
    qrForm: emptyQrForm(),

    get qrCategories() {
      return categoriesOf(this.qrItems);
    },

    get qrFilteredItems() {
      const items = Array.isArray(this.qrItems) ? this.qrItems : [];
      if (!this.qrFilterCat) return items;
      return items.filter((item) => isRecord(item) && item.category === this.qrFilterCat);
    },

    get qrCanSave() {
      return !this.qrSaving && qrFormComplete(this.qrForm);
    },

    qrIsShared(reply) {
      return isSharedReply(reply);
    },

    /**
     * Loads the current site's replies. A failure keeps the shown list; a reply that comes
     * after the account or the current site changed is dropped (core/scope.js).
     */
    async loadCannedPage() {
      const load = beginLoad(this, 'quick-replies');
      const siteId = this.siteId;
      this.qrLoading = true;
      try {
        const reply = await this._api.getCannedResponses(siteId);
        if (succeeded(reply) && load.done()) {
          this.qrItems = Array.isArray(reply.items) ? reply.items : [];
          this._qrKeepFilterValid();
        }
      } catch {
        // The shown list stays.
      } finally {
        if (load.live) this.qrLoading = false;
      }
    },

    // A chosen category that no reply carries any more falls back to all replies, so the
    // screen never ends up empty behind a hidden filter.
    _qrKeepFilterValid() {
      if (this.qrFilterCat && !this.qrCategories.includes(this.qrFilterCat)) this.qrFilterCat = '';
    },

    qrChooseCategory(category) {
      this.qrFilterCat = typeof category === 'string' ? category : '';
    },

    qrOpenAdd() {
      this.qrEditingId = null;
      this.qrForm = emptyQrForm();
      this.qrShowModal = true;
    },

    qrOpenEdit(reply) {
      if (!isRecord(reply)) return;
      this.qrEditingId = reply.id;
      this.qrForm = qrFormOf(reply);
      this.qrShowModal = true;
    },

    qrCloseModal() {
      this.qrShowModal = false;
    },

    async qrSave() {
      if (this.qrSaving || !qrFormComplete(this.qrForm)) return;
      this.qrSaving = true;
      const editing = this.qrEditingId !== null && this.qrEditingId !== undefined;
      try {
        let reply;
        try {
          const body = qrBody(this.qrForm);
          reply = editing
            ? await this._api._fetch(`/api/v1/canned-responses/${pathId(this.qrEditingId)}`, { method: 'PUT', body })
            : await this._api._fetch(`/api/v1/sites/${pathId(this.siteId)}/canned-responses`, { method: 'POST', body });
        } catch {
          this.showToast(QR_TEXTS.networkError, 'error');
          return;
        }
        if (!succeeded(reply)) {
          this.showToast(nonEmptyText(reply && reply.error) || QR_TEXTS.error, 'error');
          return;
        }
        this.qrShowModal = false;
        await this.loadCannedPage();
        this.cannedLoaded = false;
        this.showToast(editing ? QR_TEXTS.updated : QR_TEXTS.created, 'success');
      } finally {
        this.qrSaving = false;
      }
    },

    /** Deletes after the confirmation; once answered, whatever the answer, the card goes. */
    /**
     * Deletes a reply after the operator confirms. Only a reply the service accepted leaves
     * the list; a refusal keeps it and shows the service's text (else a translated one); a
     * request that fails changes nothing and shows nothing.
     */
    async qrDelete(id) {
      if (!env.confirm(t('qr.confirm_delete'))) return;
      let reply;
      try {
        reply = await this._api._fetch(`/api/v1/canned-responses/${pathId(id)}`, { method: 'DELETE' });
      } catch {
        return;
      }
      if (!succeeded(reply)) {
        const said = isRecord(reply) ? nonEmptyText(reply.error) || nonEmptyText(reply.message) : '';
        this.showToast(said || t('qr.delete_error'), 'error');
        return;
      }
      const items = Array.isArray(this.qrItems) ? this.qrItems : [];
      this.qrItems = items.filter((item) => !(isRecord(item) && String(item.id) === String(id)));
      this.cannedLoaded = false;
      this._qrKeepFilterValid();
    },
  };
  // Which fields are the site's, the session's or the program's (core/fields.js).
  return declareFields(part, {
    site: ['qrItems', 'qrLoading', 'qrFilterCat', 'qrShowModal', 'qrEditingId', 'qrSaving', 'qrForm'],
  });
}
