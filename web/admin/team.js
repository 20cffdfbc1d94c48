// The team screen's part of the root component: the people who work in the account besides
// its owner, with their status and permissions. An operator is invited (by an invitation
// e-mail, or directly with a password) for chosen sites of the account, edited (name,
// status, permissions), sent the invitation again, or removed.
//
// The team belongs to the account, not to a site: a change of the current site leaves the
// list alone. The console tests none of the permission flags; the service applies them.
//
// Fields of other parts read here: `_api` (session), `sites` (the account's sites),
// `page`, `showToast` (core).

import { sameSiteId } from '../account/site-records.js';
import { failureMessage } from '../account/sites.js';
import { beginLoad } from '../core/scope.js';
import { isRecord, t as translate } from '../core/values.js';
import { checkEmail, checkText, problemText } from './fields.js';
import { declareFields } from '../core/fields.js';

export const MIN_MEMBER_PASSWORD = 8;
export const MAX_MEMBER_PASSWORD = 1024;
export const MAX_MEMBER_NAME = 100;
export const DEFAULT_SITE_COLOR = '#6366f1';
/** The fixed text of a refused removal or resend that carries no `error`. */
export const TEAM_ERROR_TEXT = 'Error';

/** The permission flags in the order of the forms, with their label keys and defaults. */
export const TEAM_PERMISSIONS = Object.freeze([
  Object.freeze({ key: 'can_chat', label: 'team.perm_chat', default: true, fixed: true }),
  Object.freeze({ key: 'can_view_conversations', label: 'team.perm_conversations', default: true, fixed: false }),
  Object.freeze({ key: 'can_view_leads', label: 'team.perm_leads', default: true, fixed: false }),
  Object.freeze({ key: 'can_manage_knowledge', label: 'team.perm_knowledge', default: false, fixed: false }),
  Object.freeze({ key: 'can_manage_settings', label: 'team.perm_settings', default: false, fixed: false }),
  Object.freeze({ key: 'can_view_stats', label: 'team.perm_stats', default: false, fixed: false }),
]);

// ---------------------------------------------------------------------------------------------
// Pure helpers

function text(value) {
  return typeof value === 'string' ? value : '';
}

/** A new record of the default permissions. */
export function defaultPermissions() {
  return Object.fromEntries(TEAM_PERMISSIONS.map((flag) => [flag.key, flag.default]));
}

/** The invitation form as it is at first and after a successful invitation. */
export function emptyTeamInvite() {
  return { name: '', email: '', sites: [], permissions: defaultPermissions(), sendInvite: true, password: '' };
}

/** The sites of the account that it owns: the ones a member can be invited to. */
export function ownedSites(sites) {
  return (Array.isArray(sites) ? sites : []).filter((site) => isRecord(site) && site.access_role === 'owner');
}

/** What an invitation sends: the form's fields, and the six flags with chat always on. */
export function inviteBody(form) {
  const f = isRecord(form) ? form : emptyTeamInvite();
  const chosen = isRecord(f.permissions) ? f.permissions : {};
  const permissions = {};
  for (const flag of TEAM_PERMISSIONS) permissions[flag.key] = flag.fixed ? true : chosen[flag.key] === true;
  return {
    name: text(f.name),
    email: text(f.email),
    site_ids: Array.isArray(f.sites) ? [...f.sites] : [],
    permissions,
    send_invite: f.sendInvite !== false,
    // A password typed and then left behind by switching the invitation back on is not
    // the member's: it goes out only with a member made without an invitation.
    password: f.sendInvite !== false ? '' : text(f.password),
  };
}

/**
 * The problems of the invitation form's fields, by field: a name too long, an e-mail
 * address the service would not take, a password too long to send. An empty e-mail and a
 * short password only keep the submit button disabled.
 */
export function inviteProblems(form) {
  const f = isRecord(form) ? form : {};
  const problems = {};
  const name = checkText(f.name, MAX_MEMBER_NAME);
  if (name) problems.name = name;
  if (text(f.email) !== '') {
    const email = checkEmail(text(f.email), { optional: false });
    if (email) problems.email = email;
  }
  if (f.sendInvite === false) {
    const password = checkText(f.password, MAX_MEMBER_PASSWORD);
    if (password) problems.password = password;
  }
  return problems;
}

/** The problems of the edit form's fields, by field. */
export function editProblems(data) {
  const name = checkText(isRecord(data) ? data.name : '', MAX_MEMBER_NAME);
  return name ? { name } : {};
}

/** Why the invitation cannot be sent yet (the submit button is disabled), or '' when it can. */
export function inviteBlocker(form, ownedCount, inviting) {
  const f = isRecord(form) ? form : {};
  if (inviting) return 'inviting';
  if (text(f.email) === '') return 'email';
  if (ownedCount > 0 && !(Array.isArray(f.sites) && f.sites.length > 0)) return 'sites';
  if (f.sendInvite === false && Array.from(text(f.password)).length < MIN_MEMBER_PASSWORD) return 'password';
  if (Object.keys(inviteProblems(f)).length > 0) return 'invalid';
  return '';
}

/** The error line of a refused invitation. */
export function inviteErrorText(reply, t) {
  const record = isRecord(reply) ? reply : {};
  const reason = text(record.error) || text(record.message) || t('common.error');
  if (reason.includes('Site not found or access denied')) return t('team.site_not_found');
  if (reason.includes('already exists')) return t('team.operator_exists');
  return reason;
}

/** The edit form of a member: a copy of its record's values, with the defaults where missing. */
export function editDataOf(member) {
  const m = isRecord(member) ? member : {};
  const permissions = isRecord(m.permissions) ? { ...m.permissions } : defaultPermissions();
  // Chat is always allowed: the form shows it ticked, so it is sent ticked.
  permissions.can_chat = true;
  return { name: text(m.name), status: text(m.status) || 'active', permissions };
}

/** The circle's letter: the first character of the name, else of the e-mail, else "?". */
export function memberInitial(member) {
  const m = isRecord(member) ? member : {};
  const first = Array.from(text(m.name))[0] || Array.from(text(m.email))[0] || '?';
  return first.toUpperCase();
}

/** "active", "pending" or "other": the look of a member's status badge. */
export function memberStatusTone(status) {
  return status === 'active' || status === 'pending' ? status : 'other';
}

function repliedError(reply) {
  return isRecord(reply) ? text(reply.error) : '';
}

// ---------------------------------------------------------------------------------------------
// The part

function defaultEnv() {
  return {
    t: (key, params) => (typeof globalThis.t === 'function' ? globalThis.t(key, params) : key),
    // The web view's own OK/Cancel box.
    confirm: (message) => (typeof globalThis.confirm === 'function' ? globalThis.confirm(message) : false),
  };
}

export function teamPart(overrides = {}) {
  const env = { ...defaultEnv(), ...overrides };
  const t = (key, params) => env.t(key, params);

  const part = {
    teamMembers: [],
    teamLoading: false,
    teamShowInvite: false,
    teamInvite: emptyTeamInvite(),
    teamInviting: false,
    teamInviteError: '',
    teamEditModal: false,
    teamEditMember: null,
    teamEditData: { name: '', status: 'active', permissions: defaultPermissions() },
    teamEditError: '',
    teamEditSaving: false,

    /** The permission flags, for the forms. */
    teamPermissionFlags: TEAM_PERMISSIONS,

    async openTeam() {
      this.page = 'team';
      await this.loadTeam();
    },

    async loadTeam() {
      // The team covers the whole account: only a reply of another account (or an older
      // load) is dropped (core/scope.js).
      const load = beginLoad(this, 'team', { accountWide: true });
      this.teamLoading = true;
      try {
        const reply = await this._api.getTeamFull();
        if (!load.live) return;
        if (isRecord(reply) && reply.success === true) {
          const list = [reply.operators, reply.data].find(Array.isArray);
          this.teamMembers = list || [];
        } else {
          this.teamMembers = [];
        }
      } catch {
        if (load.live) this.teamMembers = [];
      } finally {
        if (load.live) this.teamLoading = false;
      }
    },

    // ---- the member rows

    teamInitial(member) {
      return memberInitial(member);
    },

    teamMemberName(member) {
      return (isRecord(member) && text(member.name)) || '—';
    },

    teamStatusTone(member) {
      return memberStatusTone(isRecord(member) ? member.status : undefined);
    },

    teamStatusText(member) {
      const status = isRecord(member) ? member.status : undefined;
      if (status === 'active') return t('team.status_active');
      if (status === 'pending') return t('team.status_pending');
      return status === undefined || status === null ? '' : String(status);
    },

    // ---- the invitation

    get teamOwnedSites() {
      return ownedSites(this.sites);
    },

    /**
     * Opens the invitation window. Only sites the account owns are offered, so a chosen site
     * that is no longer among them (another account's, a deleted one) is dropped: the window
     * sends exactly the sites it shows as chosen. With exactly one owned site, that site is
     * chosen; otherwise the choice stays as it was left.
     */
    openTeamInvite() {
      const owned = this.teamOwnedSites;
      const chosen = Array.isArray(this.teamInvite.sites) ? this.teamInvite.sites : [];
      this.teamInvite.sites = chosen.filter((id) => owned.some((site) => sameSiteId(site.id, id)));
      if (owned.length === 1) this.teamInvite.sites = [owned[0].id];
      this.teamShowInvite = true;
    },

    closeTeamInvite() {
      this.teamShowInvite = false;
    },

    teamSiteChosen(siteId) {
      const chosen = Array.isArray(this.teamInvite.sites) ? this.teamInvite.sites : [];
      return chosen.some((id) => sameSiteId(id, siteId));
    },

    teamToggleSite(siteId, checked) {
      const chosen = Array.isArray(this.teamInvite.sites) ? this.teamInvite.sites : [];
      const others = chosen.filter((id) => !sameSiteId(id, siteId));
      this.teamInvite.sites = checked ? [...others, siteId] : others;
    },

    teamSiteLabel(site) {
      return isRecord(site) ? text(site.name) || text(site.domain) : '';
    },

    teamSiteColor(site) {
      return (isRecord(site) && text(site.primary_color)) || DEFAULT_SITE_COLOR;
    },

    get teamCanInvite() {
      return inviteBlocker(this.teamInvite, this.teamOwnedSites.length, this.teamInviting) === '';
    },

    get teamInviteButtonText() {
      if (this.teamInviting) return t('team.inviting');
      return this.teamInvite.sendInvite !== false ? t('team.send_invite') : t('team.create_btn');
    },

    get teamInviteProblems() {
      return inviteProblems(this.teamInvite);
    },

    teamInviteFieldError(field) {
      return problemText(this.teamInviteProblems[field], t);
    },

    get teamEditProblems() {
      return editProblems(this.teamEditData);
    },

    teamEditFieldError(field) {
      return problemText(this.teamEditProblems[field], t);
    },

    async inviteTeamMember() {
      if (text(this.teamInvite.email) === '' || Object.keys(this.teamInviteProblems).length > 0) return;
      this.teamInviting = true;
      this.teamInviteError = '';
      // The form belongs to the site and session it was typed in: a reply that comes after
      // a change of either finds the form set back and leaves it so.
      const scope = beginLoad(this);
      try {
        const reply = await this._api.inviteTeamMember(inviteBody(this.teamInvite));
        if (!scope.inScope) return;
        if (isRecord(reply) && reply.success === true) {
          this.showToast(t('team.invite_sent'), 'success');
          this.teamShowInvite = false;
          this.teamInvite = emptyTeamInvite();
          await this.loadTeam();
        } else {
          this.teamInviteError = inviteErrorText(reply, t);
        }
      } catch (err) {
        if (scope.inScope) this.teamInviteError = failureMessage(err) || t('common.error');
      } finally {
        if (scope.inScope) this.teamInviting = false;
      }
    },

    // ---- editing

    openEditTeamMember(member) {
      if (!isRecord(member)) return;
      this.teamEditMember = member;
      this.teamEditData = editDataOf(member);
      this.teamEditError = '';
      this.teamEditModal = true;
    },

    closeTeamEdit() {
      this.teamEditModal = false;
    },

    async saveEditTeamMember() {
      const member = this.teamEditMember;
      if (!isRecord(member) || Object.keys(this.teamEditProblems).length > 0) return;
      this.teamEditSaving = true;
      this.teamEditError = '';
      const data = this.teamEditData || {};
      const scope = beginLoad(this);
      try {
        const body = { name: data.name, status: data.status, permissions: data.permissions };
        const reply = await this._api.updateTeamMember(member.id, body);
        if (!scope.inScope) return;
        if (isRecord(reply) && reply.success === true) {
          this.showToast(t('team.updated'), 'success');
          this.teamEditModal = false;
          await this.loadTeam();
        } else {
          const record = isRecord(reply) ? reply : {};
          this.teamEditError = text(record.error) || text(record.message) || t('common.error');
        }
      } catch (err) {
        if (scope.inScope) this.teamEditError = failureMessage(err) || t('common.error');
      } finally {
        if (scope.inScope) this.teamEditSaving = false;
      }
    },

    // ---- removing, resending

    async deleteTeamMember(memberId) {
      if (!env.confirm(t('team.delete_confirm'))) return;
      let reply;
      try {
        reply = await this._api.deleteTeamMember(memberId);
      } catch (err) {
        this.showToast(failureMessage(err) || translate('common.error', TEAM_ERROR_TEXT), 'error');
        return;
      }
      if (isRecord(reply) && reply.success === true) {
        this.showToast(t('team.member_deleted'), 'success');
        await this.loadTeam();
      } else {
        this.showToast(repliedError(reply) || translate('common.error', TEAM_ERROR_TEXT), 'error');
      }
    },

    async resendInvite(memberId) {
      let reply;
      try {
        reply = await this._api.resendInvite(memberId);
      } catch (err) {
        this.showToast(failureMessage(err) || translate('common.error', TEAM_ERROR_TEXT), 'error');
        return;
      }
      if (isRecord(reply) && reply.success === true) {
        this.showToast(t('team.invite_resent'), 'success');
      } else {
        this.showToast(repliedError(reply) || translate('common.error', TEAM_ERROR_TEXT), 'error');
      }
    },
  };
  return declareFields(part, {
    site: [
      'teamShowInvite', 'teamInvite', 'teamInviting', 'teamInviteError', 'teamEditModal',
      'teamEditMember', 'teamEditData', 'teamEditError', 'teamEditSaving',
    ],
    session: [
      'teamMembers', 'teamLoading',
    ],
    program: [
      'teamPermissionFlags',
    ],
  });
}
