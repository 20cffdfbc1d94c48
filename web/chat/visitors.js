// The online-visitors part of the root component: the list of visitors who are on the
// account's sites now (loaded with a fallback to the current site), its search filter, the
// time-online text, the site favicons, and the proactive dialog that writes to a visitor
// first, with its canned-reply picker.
//
// Pushed events (the real-time part) add, update and remove visitors between loads; the
// 15 s reload is started by the account part whenever this part is built in.
//
// The canned replies are the composer's (`cannedResponses`, `filteredCanned`,
// `cannedFilter`, `loadCannedResponses`); the chat list is the chat-lists part's
// (`loadChats`, `search`). Each is used only when the root component has it.

import { beginLoad } from '../core/scope.js';
import { isRecord, t as translate } from '../core/values.js';
import { declareFields } from '../core/fields.js';

export const VISITOR_ID_CHARS = 6;
export const FAVICON_SIZE = 32;

// The favicon service is a build setting: VITE_FAVICON_SERVICE_URL. Empty (the default)
// means that no favicon is ever requested and the globe symbol stands in for it.
function configuredFaviconService() {
  const env = import.meta.env;
  const value = env && env.VITE_FAVICON_SERVICE_URL;
  return typeof value === 'string' ? value.trim() : '';
}

export const FAVICON_SERVICE_URL = configuredFaviconService();

// ---------------------------------------------------------------------------------------------
// Pure helpers

function text(value) {
  return typeof value === 'string' ? value : '';
}

function present(value) {
  return value !== null && value !== undefined && value !== '';
}

/** The visitor's site id: `_site_id`, else `site_id`; null when neither is set. */
export function visitorSiteId(visitor) {
  if (!isRecord(visitor)) return null;
  if (present(visitor._site_id)) return visitor._site_id;
  if (present(visitor.site_id)) return visitor.site_id;
  return null;
}

/** The domain of the visitor's site: `_site_domain`, else `site_domain`, else "". */
export function visitorSiteDomain(visitor) {
  if (!isRecord(visitor)) return '';
  return text(visitor._site_domain) || text(visitor.site_domain);
}

/** "Visitor #" (or another prefix) followed by the first six characters of the session. */
export function shortVisitorId(visitor) {
  return Array.from(text(visitor && visitor.session_id)).slice(0, VISITOR_ID_CHARS).join('');
}

/** The visitor's `name`, else `prefix` + " #" + the session's first six characters. */
export function visitorLabel(visitor, prefix = 'Visitor') {
  const name = text(visitor && visitor.name);
  return name || `${prefix} #${shortVisitorId(visitor)}`;
}

/** `city` and `country`, the non-empty ones joined by ", ". */
export function visitorPlace(visitor) {
  if (!isRecord(visitor)) return '';
  return [text(visitor.city), text(visitor.country)].filter((part) => part !== '').join(', ');
}

/**
 * How long the visitor has been online: "42s" below a minute, "7m" below an hour, else
 * "2h 5m". Without `connected_at` the visitor counts as having arrived now ("0s"); a time
 * in the future counts the same.
 */
export function visitorDuration(visitor, now = Date.now()) {
  const raw = isRecord(visitor) ? visitor.connected_at : undefined;
  const since = typeof raw === 'number' ? raw : typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : NaN;
  const elapsed = Number.isFinite(since) ? Math.max(0, now - since) : 0;
  const seconds = Math.floor(elapsed / 1000);
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

const SEARCHED_FIELDS = ['name', 'email', 'page', 'city', 'country'];

/** The visitors in which the search occurs (case-insensitively) in a searched field. */
export function filterVisitors(visitors, search) {
  const list = Array.isArray(visitors) ? visitors : [];
  const needle = text(search).toLowerCase();
  if (needle === '') return list;
  return list.filter((v) => isRecord(v) && SEARCHED_FIELDS.some((f) => text(v[f]).toLowerCase().includes(needle)));
}

/**
 * The address of a site's favicon on the favicon service (query keys `domain` and `sz`);
 * "" without a domain or without a configured service, so nothing is requested then.
 */
export function faviconUrl(domain, service = FAVICON_SERVICE_URL, size = FAVICON_SIZE) {
  const base = text(service).trim();
  const host = text(domain).trim();
  if (base === '' || host === '') return '';
  const separator = base.includes('?') ? (/[?&]$/.test(base) ? '' : '&') : '?';
  return `${base}${separator}domain=${encodeURIComponent(host)}&sz=${encodeURIComponent(String(size))}`;
}

/**
 * A canned reply with its placeholders filled: each occurrence of `{visitor_name}`,
 * `{operator_name}` and `{site_name}` becomes its value, inserted literally (no pattern
 * characters are interpreted); other braces stay as written.
 */
export function fillCannedPlaceholders(content, { visitorName, operatorName, siteName }) {
  return text(content)
    .split('{visitor_name}')
    .join(visitorName)
    .split('{operator_name}')
    .join(operatorName)
    .split('{site_name}')
    .join(siteName);
}

/** The operator's name in canned replies: the signed-in e-mail before its "@", else "Operator". */
export function operatorNameFromEmail(email) {
  return text(email).split('@')[0] || 'Operator';
}

// ---------------------------------------------------------------------------------------------
// The part

function defaultEnv() {
  return {
    faviconService: FAVICON_SERVICE_URL,
    now: () => Date.now(),
    t: (key) => (typeof globalThis.t === 'function' ? globalThis.t(key) : key),
    log: console,
  };
}

export function visitorsPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const t = (key) => env.t(key);
  const has = (app, name) => typeof app[name] === 'function';
  // Counts proactive sends, so that a send that ends late does not clear the flag of a
  // newer one started from a reopened dialog.
  let proactiveRuns = 0;

  const part = {
    onlineVisitors: [],
    showProactiveModal: false,
    proactiveVisitor: null,
    proactiveText: '',
    proactiveSending: false,
    showProactiveCanned: false,

    /** The visitors that match the chat screen's search. */
    get filteredVisitors() {
      return filterVisitors(this.onlineVisitors, 'search' in this ? this.search : '');
    },

    /** Reloads the list: all sites, or only the current site when that request fails. */
    async loadOnlineVisitors() {
      const api = this._api;
      if (!api) return;
      // A reply of another account or site (the list is emptied and loaded again then) is dropped.
      const load = beginLoad(this, 'online-visitors');
      const siteId = this.siteId;
      let reply = null;
      try {
        reply = await api.getAllOnlineVisitors();
      } catch {
        try {
          reply = await api.getOnlineVisitors(siteId);
        } catch {
          return;
        }
      }
      if (!load.live || !isRecord(reply) || reply.success !== true) return;
      this.onlineVisitors = Array.isArray(reply.visitors) ? reply.visitors.filter(isRecord) : [];
    },

    visitorDuration(visitor) {
      return visitorDuration(visitor, env.now());
    },

    // --- Display helpers of the visitor templates

    /** The compact list's name: `name`, else "Visitor #" and the session's start. */
    visitorListName(visitor) {
      return visitorLabel(visitor, 'Visitor');
    },

    /** The panel's name: `name`, else the translated "Visitor", " #" and the session's start. */
    visitorPanelName(visitor) {
      return visitorLabel(visitor, t('common.visitor'));
    },

    visitorPlace(visitor) {
      return visitorPlace(visitor);
    },

    visitorFaviconUrl(visitor) {
      return faviconUrl(visitorSiteDomain(visitor), env.faviconService);
    },

    visitorStripeColor(visitor) {
      const siteId = visitorSiteId(visitor);
      return has(this, 'siteColor') ? this.siteColor(siteId) : '#6366f1';
    },

    /** Site badges only when the account has more than one site. */
    get visitorSiteBadges() {
      return Array.isArray(this.sites) && this.sites.length > 1;
    },

    // The detail icons and labels belong to the message pane; without it they stay empty.
    visitorFlagUrl(code) {
      return present(code) && has(this, 'flagUrl') ? this.flagUrl(code) : '';
    },

    visitorBrowserIcon(name) {
      return present(name) && has(this, 'browserIconUrl') ? this.browserIconUrl(name) : '';
    },

    visitorOsIcon(name) {
      return present(name) && has(this, 'osIconUrl') ? this.osIconUrl(name) : '';
    },

    visitorDeviceLabel(kind) {
      if (!present(kind)) return '';
      return has(this, 'deviceLabel') ? this.deviceLabel(kind) : String(kind);
    },

    // --- The proactive dialog

    /** The canned replies the dialog's picker may show (none without the composer). */
    get proactiveCannedList() {
      return Array.isArray(this.filteredCanned) ? this.filteredCanned : [];
    },

    openProactiveModal(visitor) {
      this.proactiveVisitor = visitor;
      this.proactiveText = '';
      this.proactiveSending = false;
      this.showProactiveCanned = false;
      this.showProactiveModal = true;
      if (this.cannedLoaded !== true && has(this, 'loadCannedResponses')) this._loadCannedQuietly();
    },

    closeProactiveModal() {
      this.showProactiveModal = false;
      this.showProactiveCanned = false;
    },

    // Starts loading the canned replies without waiting; a failure is logged only.
    _loadCannedQuietly() {
      const warn = (err) => env.log.warn('Loading the canned replies failed:', err);
      try {
        Promise.resolve(this.loadCannedResponses()).catch(warn);
      } catch (err) {
        warn(err);
      }
    },

    onProactiveInput(event) {
      const target = event && event.target;
      const value = target && typeof target.value === 'string' ? target.value : text(this.proactiveText);
      if (value.startsWith('/')) {
        this.cannedFilter = value.slice(1).toLowerCase();
        this.showProactiveCanned = true;
        if (has(this, 'loadCannedResponses')) this._loadCannedQuietly();
      } else {
        this.showProactiveCanned = false;
      }
    },

    /** Enter sends unless the picker is requested; it never adds a line break. */
    onProactiveEnter(event) {
      if (event && typeof event.preventDefault === 'function') event.preventDefault();
      if (this.showProactiveCanned) return;
      this.sendProactiveMessage();
    },

    insertCannedProactive(reply) {
      const visitor = this.proactiveVisitor;
      this.proactiveText = fillCannedPlaceholders(reply && reply.content, {
        visitorName: text(visitor && visitor.name) || 'Visitor',
        operatorName: operatorNameFromEmail(this.currentUserEmail),
        siteName: text(this.currentSiteName),
      });
      this.showProactiveCanned = false;
      this.cannedFilter = '';
    },

    async sendProactiveMessage() {
      const visitor = this.proactiveVisitor;
      const content = text(this.proactiveText).trim();
      if (this.proactiveSending || content === '' || !visitor) return;
      this.proactiveSending = true;
      const run = ++proactiveRuns;
      const siteId = visitorSiteId(visitor) ?? this.siteId;
      try {
        let reply;
        try {
          reply = await this._api.sendProactiveMessage(siteId, visitor.session_id, content);
        } catch {
          this.showToast(translate('chat.network_error', 'Network error'), 'error');
          return;
        }
        if (isRecord(reply) && reply.success === true) {
          this.showProactiveModal = false;
          this.showProactiveCanned = false;
          this.showToast(t('chat.proactive_sent'));
          if (has(this, 'loadChats')) {
            try {
              await this.loadChats();
            } catch (err) {
              env.log.warn('Reloading the chats failed:', err);
            }
          }
        } else if (isRecord(reply) && reply.error_code === 'proactive_already_sent') {
          this.showToast(t('chat.proactive_already_sent'), 'error');
        } else {
          this.showToast((isRecord(reply) && text(reply.error)) || translate('common.error', 'Error'), 'error');
        }
      } finally {
        if (run === proactiveRuns) this.proactiveSending = false;
      }
    },
  };
  // Which fields are the site's, the session's or the program's (core/fields.js).
  return declareFields(part, {
    site: ['onlineVisitors', 'showProactiveModal', 'proactiveVisitor', 'proactiveText', 'proactiveSending', 'showProactiveCanned'],
  });
}
