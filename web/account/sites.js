// The site picker's part of the root component: the add menu, the web-site and Telegram-bot
// forms, the delete confirmation and the rename dialog.
//
// Choosing a site (`selectSite`) and signing out (`logout`) belong to the session part; the
// picker only calls them. The part reads `_api`, `sites`, `siteId` and `currentSiteName`
// of the root component and reports through its `showToast`.
//
// Everything the service sends (site names, domains, error texts) is shown as text.

import { pathId } from '../core/api.js';
import { clearCredentials } from '../core/persistence.js';
import { beginLoad, bindToScope } from '../core/scope.js';
import { sameSiteId, siteDisplayName } from './site-records.js';
import { nonEmptyText, t } from '../core/values.js';
import { declareFields } from '../core/fields.js';

export { siteDisplayName };

/** Sample bot token shown in the token field: the form Telegram gives (41 characters). */
export const BOT_TOKEN_PLACEHOLDER = '1234567890:AAH4kQ9vZx-Lm2Wp7tYc8Rb3Nd5Fg6';

/** Channels offered in the add menu that cannot be added yet; shown dimmed, they do nothing. */
export const COMING_SOON_CHANNELS = Object.freeze(['Viber', 'WhatsApp', 'Instagram']);

function trimmed(value) {
  return typeof value === 'string' ? value.trim() : '';
}

/** The failure's message as text ("" when it has none). */
export function failureMessage(err) {
  if (err && typeof err.message === 'string') return err.message;
  return err === undefined || err === null ? '' : String(err);
}

/** The add menu's first entry: the text of `auth.add_site` without its leading "+ ". */
export function addSiteMenuLabel(text) {
  const value = typeof text === 'string' ? text : '';
  return value.startsWith('+ ') ? value.slice(2) : value;
}

/**
 * What the web-site form sends: the address trimmed and, as the name, the name trimmed or
 * else the address. Null when the address is blank (nothing is sent then). The address is
 * sent as typed apart from the trimming: the service checks its form.
 */
export function newSiteRequest(url, name) {
  const address = trimmed(url);
  if (!address) return null;
  return { url: address, name: trimmed(name) || address };
}

/** What a rename sends: {id, name} with the name trimmed, or null when the name is blank. */
export function renameRequest(data) {
  const name = trimmed(data && data.name);
  if (!name) return null;
  return { id: data.id, name };
}

/** The reply's `error`, else (when `withMessage`) its `message`, else `fallback`. */
export function replyText(reply, fallback, { withMessage = true } = {}) {
  if (reply && typeof reply === 'object') {
    const error = nonEmptyText(reply.error);
    if (error) return error;
    const message = withMessage ? nonEmptyText(reply.message) : '';
    if (message) return message;
  }
  return fallback;
}

/** After an addition whose list could not be had: the waits and the number of new tries. */
export const SITES_RETRY_MS = 5000;
export const SITES_RETRY_TRIES = 6;

function defaultEnv() {
  return {
    clearCredentials,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
  };
}

export function sitesPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };

  const part = {
    showAddDropdown: false,
    showAddSite: false,
    newSiteUrl: '',
    newSiteName: '',
    creatingSite: false,
    createSiteError: '',
    showTgForm: false,
    tgBotToken: '',
    tgBotLoading: false,
    showDeleteSiteModal: false,
    deleteSiteTarget: null,
    deletingSite: false,
    showRenameSiteModal: false,
    renameSiteData: { id: null, name: '' },
    renameSiteLoading: false,
    botTokenPlaceholder: BOT_TOKEN_PLACEHOLDER,
    comingSoonChannels: COMING_SOON_CHANNELS,

    siteDisplayName(site) {
      return siteDisplayName(site);
    },

    addSiteMenuLabel() {
      return addSiteMenuLabel(t('auth.add_site'));
    },

    // ---- add menu and forms ----

    toggleAddDropdown() {
      this.showAddDropdown = !this.showAddDropdown;
    },

    openAddSiteForm() {
      this.showAddDropdown = false;
      this.showAddSite = true;
    },

    openTelegramForm() {
      this.showAddDropdown = false;
      this.showTgForm = true;
    },

    cancelAddSite() {
      this.showAddSite = false;
      this.newSiteUrl = '';
      this.newSiteName = '';
    },

    cancelTelegramForm() {
      this.showTgForm = false;
      this.tgBotToken = '';
    },

    // The site list after an addition. Resolves whether it came; an unsuccessful reply or
    // a failed request keeps the old list.
    async _refreshSites() {
      let reply = null;
      try {
        reply = await this._api.getSites();
      } catch {
        return false;
      }
      if (!(reply && reply.success && Array.isArray(reply.sites))) return false;
      this.sites = reply.sites;
      return true;
    },

    // After a project was added (its form already closed, so it is not added twice): the
    // list with it and the success toast; a list that cannot be had says that the project
    // was added all the same, and is asked for again a few times until it comes.
    async _showAddedProject(successText) {
      const scope = beginLoad(this);
      if (await this._refreshSites()) {
        if (scope.inScope) this.showToast(successText, 'success');
        return;
      }
      if (!scope.inScope) return;
      this.showToast(t('sites.added_list_failed'), 'info');
      let tries = 0;
      let timer = null;
      const unbind = bindToScope(this, () => env.clearTimeout(timer));
      const again = () => {
        timer = env.setTimeout(async () => {
          tries += 1;
          const done = (await this._refreshSites()) && scope.inScope;
          if (!scope.inScope) return;
          if (done || tries >= SITES_RETRY_TRIES) unbind();
          else again();
        }, SITES_RETRY_MS);
      };
      again();
    },

    async doCreateSite() {
      const request = newSiteRequest(this.newSiteUrl, this.newSiteName);
      if (!request) return;
      this.creatingSite = true;
      this.createSiteError = '';
      try {
        const reply = await this._api.createSite(request.url, request.name);
        if (reply && (reply.success === true || reply.site)) {
          this.cancelAddSite();
          await this._showAddedProject(t('auth.site_added'));
        } else {
          this.createSiteError = replyText(reply, t('auth.site_add_error'));
        }
      } catch (err) {
        this.createSiteError = t('auth.network_error', { message: failureMessage(err) });
      } finally {
        this.creatingSite = false;
      }
    },

    async doCreateTelegramBot() {
      const token = trimmed(this.tgBotToken);
      if (!token) {
        this.showToast(t('sites.enter_token'), 'error');
        return;
      }
      this.tgBotLoading = true;
      try {
        const reply = await this._api.createTelegramStandalone(token);
        if (reply && reply.success === true) {
          this.cancelTelegramForm();
          await this._showAddedProject(nonEmptyText(reply.message) || t('channels.connected_success'));
        } else {
          this.showToast(replyText(reply, t('common.error')), 'error');
        }
      } catch (err) {
        this.showToast(t('auth.network_error', { message: failureMessage(err) }), 'error');
      } finally {
        this.tgBotLoading = false;
      }
    },

    // ---- delete ----

    confirmDeleteSite(site) {
      this.deleteSiteTarget = site;
      this.deletingSite = false;
      this.showDeleteSiteModal = true;
    },

    closeDeleteSiteModal() {
      if (this.deletingSite) return;
      this.showDeleteSiteModal = false;
    },

    async doDeleteSite() {
      const target = this.deleteSiteTarget;
      if (!target || !this._api) return;
      this.deletingSite = true;
      try {
        const reply = await this._api.deleteSite(target.id);
        if (reply && reply.success === true) {
          if (sameSiteId(this.siteId, target.id)) {
            this.siteId = null;
            this.currentSiteName = '';
            try {
              await env.clearCredentials();
            } catch (err) {
              // The site is gone at the service all the same; a stale record leads to the
              // picker or the sign-in screen at the next start.
              console.warn('Stored session not cleared:', failureMessage(err));
            }
          }
          this.sites = (this.sites || []).filter((site) => !sameSiteId(site && site.id, target.id));
          this.showDeleteSiteModal = false;
          this.deleteSiteTarget = null;
          this.showToast(t('sites.delete_success'), 'success');
        } else {
          this.showToast(replyText(reply, t('sites.delete_failed'), { withMessage: false }), 'error');
        }
      } catch (err) {
        this.showToast(t('auth.network_error', { message: failureMessage(err) }), 'error');
      } finally {
        this.deletingSite = false;
      }
    },

    // ---- rename ----

    /**
     * Opens the rename dialog for `site`, or without an argument for the current site
     * (`siteId`). Nothing happens when there is no such site in `sites`.
     */
    openSiteEditor(site) {
      const id = site && typeof site === 'object' ? site.id : this.siteId;
      const found = (this.sites || []).find((s) => s && sameSiteId(s.id, id));
      if (!found) return;
      this.renameSiteData = { id: found.id, name: siteDisplayName(found) };
      this.showRenameSiteModal = true;
    },

    closeRenameSiteModal() {
      this.showRenameSiteModal = false;
    },

    async doRenameSite() {
      const request = renameRequest(this.renameSiteData);
      if (!request) return;
      this.renameSiteLoading = true;
      try {
        const reply = await this._api._fetch(`/api/v1/sites/${pathId(request.id)}`, {
          method: 'PUT',
          body: { name: request.name },
        });
        if (reply && reply.success === true) {
          const name = reply.site && typeof reply.site.name === 'string' ? reply.site.name : request.name;
          this.sites = (this.sites || []).map((s) => (s && sameSiteId(s.id, request.id) ? { ...s, name } : s));
          this.showRenameSiteModal = false;
        }
        // A refusal shows nothing; the dialog stays open with what was typed.
      } catch {
        // A failed request shows nothing either.
      } finally {
        this.renameSiteLoading = false;
      }
    },
  };
  return declareFields(part, {
    site: [
      'showAddDropdown', 'showAddSite', 'newSiteUrl', 'newSiteName', 'creatingSite',
      'createSiteError', 'showTgForm', 'tgBotToken', 'tgBotLoading', 'showDeleteSiteModal',
      'deleteSiteTarget', 'deletingSite', 'showRenameSiteModal', 'renameSiteData',
      'renameSiteLoading',
    ],
    program: [
      'botTokenPlaceholder', 'comingSoonChannels',
    ],
  });
}
