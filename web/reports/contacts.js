// The contacts and blocked-visitors screens of the root component.
//
// Contacts: the leads of every site of the account, the same page number asked of every
// site at once and joined side by side (first site first), with a search the service
// applies. The page count is that of the site with the most pages. A row opens the
// conversation's transcript in the dialog history.
//
// Blocked visitors: the visitors of the current site blocked for operators, for the AI or
// both; either block can be lifted here, and the row follows at once without a reload.
//
// Loads overlap (a load per keystroke in the search, Refresh clicked twice): only the
// latest load of a list writes its result, so the list always follows the latest search
// and the latest site. A reply that belongs to a session or site that is no longer current
// is dropped. Service failures show no toast on loading; only an unblock reports one.

import { pathId, queryString } from '../core/api.js';
import { pagesOf } from './values.js';
import { beginLoad, loadedInScope } from '../core/scope.js';
import { isRecord, nonEmptyText } from '../core/values.js';
import { declareFields } from '../core/fields.js';

export const CONTACTS_PER_PAGE = 30;

/** The flag of a block type: "ai" lifts the AI block, any other type the operator block. */
export const BLOCK_FLAG = Object.freeze({ ai: 'visitor_blocked_ai', operator: 'visitor_blocked_operator' });

const NO_VALUE = '—';

// ---------------------------------------------------------------------------------------------
// Pure helpers

/** The records of a leads reply: `data`, else `conversations`, else `visitors`, else `items`. */
export function contactRecordsOf(reply) {
  if (!isRecord(reply)) return [];
  for (const key of ['data', 'conversations', 'visitors', 'items']) {
    if (Array.isArray(reply[key])) return reply[key];
  }
  return [];
}

/** The path of one site's leads page; throws InvalidIdError for a site id that is no integer. */
export function leadsPath(siteId, page, search) {
  const query = queryString([
    ['page', page],
    ['per_page', CONTACTS_PER_PAGE],
    ['search', nonEmptyText(search)],
  ]);
  return `/api/v1/sites/${pathId(siteId)}/leads${query}`;
}

/** The path of the blocked-visitor list of a site. */
export function blockedPath(siteId) {
  return `/api/v1/operator/blocked${queryString([['site_id', siteId]])}`;
}

/**
 * Joins the settled leads requests of the sites, in site order: the records of each reply
 * with `success` true, and the largest page count among them (at least 1).
 */
export function mergeContactPages(settled) {
  const contacts = [];
  let totalPages = 1;
  for (const outcome of settled) {
    const reply = outcome && outcome.status === 'fulfilled' ? outcome.value : null;
    if (!isRecord(reply) || reply.success !== true) continue;
    contacts.push(...contactRecordsOf(reply));
    totalPages = Math.max(totalPages, pagesOf(reply, CONTACTS_PER_PAGE));
  }
  return { contacts, totalPages };
}

/** The ids the contacts are asked of: every site's, or the current site alone without sites. */
export function contactSiteIds(sites, currentSiteId) {
  const list = Array.isArray(sites) ? sites : [];
  if (list.length === 0) return [currentSiteId];
  return list.map((site) => (isRecord(site) ? site.id : undefined));
}

function firstLetter(value) {
  const first = Array.from(value)[0];
  return first ? first.toUpperCase() : '';
}

/** The avatar letter of a contact: of its name, else its e-mail, else "V". */
export function contactInitial(record) {
  const r = isRecord(record) ? record : {};
  return firstLetter(nonEmptyText(r.visitor_name)) || firstLetter(nonEmptyText(r.visitor_email)) || 'V';
}

/** The location of a blocked visitor: country, then ", " and the city when there is one. */
export function blockedLocation(record) {
  const r = isRecord(record) ? record : {};
  const country = nonEmptyText(r.visitor_geo_country);
  if (!country) return NO_VALUE;
  const city = nonEmptyText(r.visitor_geo_city);
  return city ? `${country}, ${city}` : country;
}

/** Whether a record's block of that flag holds. */
function holds(record, flag) {
  return isRecord(record) && Boolean(record[flag]);
}

// ---------------------------------------------------------------------------------------------
// The part

function defaultEnv() {
  return {
    t: (key, params) => (typeof globalThis.t === 'function' ? globalThis.t(key, params) : key),
    // Runs `fn` after the next render; the root component's $nextTick when it has one.
    afterRender: null,
  };
}

export function contactsPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const t = (key, params) => env.t(key, params);

  // Each load takes a ticket of the scope (core/scope.js); only the latest load of the
  // current account and site writes.

  function has(app, name) {
    return typeof app[name] === 'function';
  }

  function afterRender(app, fn) {
    if (typeof env.afterRender === 'function') env.afterRender(fn);
    else if (has(app, '$nextTick')) app.$nextTick(fn);
    else setTimeout(fn, 0);
  }

  const part = {
    contacts: [],
    contactsLoading: false,
    contactsPage: 1,
    contactsTotalPages: 1,
    contactsSearch: '',
    blockedVisitors: [],
    blockedLoading: false,

    // ---- contacts ----

    /** Shows the contacts; the list is loaded only when it is empty. */
    async openContacts() {
      this.page = 'contacts';
      if (!loadedInScope(this, 'contacts') || !Array.isArray(this.contacts) || this.contacts.length === 0) {
        await this.loadContacts();
      }
    },

    /** Loads page `contactsPage` of every site and joins them. */
    async loadContacts() {
      const load = beginLoad(this, 'contacts');
      const api = this._api;
      this.contactsLoading = true;
      try {
        const page = this.contactsPage;
        const search = this.contactsSearch;
        // Each request is its own promise: a site id that cannot be sent fails that site only.
        const requests = contactSiteIds(this.sites, this.siteId).map(async (siteId) =>
          api._fetch(leadsPath(siteId, page, search)),
        );
        const merged = mergeContactPages(await Promise.allSettled(requests));
        if (load.done()) {
          this.contacts = merged.contacts;
          this.contactsTotalPages = merged.totalPages;
        }
      } catch {
        if (load.live) this.contacts = [];
      } finally {
        if (load.live) this.contactsLoading = false;
      }
    },

    /** A new search text: the first page of the new results. */
    contactsSearchChanged() {
      this.contactsPage = 1;
      return this.loadContacts();
    },

    contactsPrevPage() {
      if (this.contactsPage <= 1) return undefined;
      this.contactsPage -= 1;
      return this.loadContacts();
    },

    contactsNextPage() {
      if (this.contactsPage >= this.contactsTotalPages) return undefined;
      this.contactsPage += 1;
      return this.loadContacts();
    },

    get contactsPageInfo() {
      return t('contacts.page_info', { current: this.contactsPage, total: this.contactsTotalPages });
    },

    contactInitial(record) {
      return contactInitial(record);
    },

    contactName(record) {
      return nonEmptyText(record && record.visitor_name) || t('contacts.anonymous');
    },

    contactMessagesCount(record) {
      return (record && record.messages_count) || 0;
    },

    /** Opens the contact's conversation in the dialog history, after the screen has rendered. */
    openContactDialog(record) {
      this.page = 'dialogs';
      afterRender(this, () => {
        if (has(this, 'openDialogDetail')) this.openDialogDetail(record);
      });
    },

    // ---- blocked visitors ----

    /** Shows the blocked visitors; they are loaded at every opening. */
    async openBlocked() {
      this.page = 'blocked';
      await this.loadBlocked();
    },

    async loadBlocked() {
      const load = beginLoad(this, 'blocked');
      const api = this._api;
      const siteId = this.siteId;
      this.blockedLoading = true;
      let visitors = [];
      try {
        const reply = await api._fetch(blockedPath(siteId));
        if (isRecord(reply) && reply.success === true && Array.isArray(reply.visitors)) visitors = reply.visitors;
      } catch {
        visitors = [];
      }
      // The list of a site or session left meanwhile is not shown under the current one.
      if (!load.done()) return;
      this.blockedVisitors = visitors;
      this.blockedLoading = false;
    },

    /** Lifts one block ("operator" or "ai") of a blocked visitor. */
    async unblockVisitor(record, type) {
      if (!isRecord(record)) return;
      const flag = type === 'ai' ? BLOCK_FLAG.ai : BLOCK_FLAG.operator;
      let reply = null;
      try {
        reply = await this._api.blockVisitor(record.id, type, false);
      } catch {
        reply = null;
      }
      if (!isRecord(reply) || reply.success !== true) {
        this.showToast(t('blocked.unblock_error'), 'error');
        return;
      }
      record[flag] = false;
      // Other entries of the same conversation show the same blocks.
      for (const entry of this.blockedVisitors) {
        if (isRecord(entry) && entry.id === record.id) entry[flag] = false;
      }
      if (!holds(record, BLOCK_FLAG.operator) && !holds(record, BLOCK_FLAG.ai)) {
        this.blockedVisitors = this.blockedVisitors.filter((entry) => !(isRecord(entry) && entry.id === record.id));
      }
      this.showToast(t('blocked.unblocked'));
    },

    blockedName(record) {
      const r = isRecord(record) ? record : {};
      return nonEmptyText(r.visitor_name) || nonEmptyText(r.visitor_ip) || t('chat.visitor_default', { id: r.id });
    },

    blockedIp(record) {
      return nonEmptyText(record && record.visitor_ip) || NO_VALUE;
    },

    blockedLocation(record) {
      return blockedLocation(record);
    },

    blockedByOperator(record) {
      return holds(record, BLOCK_FLAG.operator);
    },

    blockedByAi(record) {
      return holds(record, BLOCK_FLAG.ai);
    },
  };
  return declareFields(part, {
    site: ['contacts', 'contactsLoading', 'contactsPage', 'contactsTotalPages', 'blockedVisitors', 'blockedLoading'],
    // The search stays over a change of site; the next account starts without it.
    session: ['contactsSearch'],
  });
}
