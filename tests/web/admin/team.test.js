// The team screen: loading the account's team, the member rows, the invitation window (sites,
// permissions, invitation or password, the submit button's rules, refusals), the edit window,
// removing and resending, and the template.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { compose } from '../../../web/core/compose.js';
import {
  defaultPermissions,
  editDataOf,
  inviteBlocker,
  inviteBody,
  inviteErrorText,
  memberInitial,
  teamPart,
} from '../../../web/admin/team.js';

const WEB_DIR = path.resolve(__dirname, '..', '..', '..', 'web');
const EN = JSON.parse(readFileSync(path.join(WEB_DIR, 'public', 'lang', 'en.json'), 'utf8'));
const englishT = (key, params) => {
  const text = Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key;
  return params && typeof params === 'object' ? text.replace(/\{(\w+)\}/g, (m, name) => (name in params ? String(params[name]) : m)) : text;
};

class Deferred {
  constructor() {
    this.promise = new Promise((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
  }
}

const API_OPERATIONS = ['getTeamFull', 'inviteTeamMember', 'updateTeamMember', 'deleteTeamMember', 'resendInvite'];

// A REST client whose operations answer from a script: a value, a function of the call's
// arguments (which may throw) or a Deferred. Unscripted operations answer {success: true}.
function scriptedApi(script = {}) {
  const calls = [];
  const api = { calls, callsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.args) };
  for (const name of API_OPERATIONS) {
    api[name] = (...args) => {
      calls.push({ name, args });
      const answer = script[name];
      if (answer === undefined) return Promise.resolve({ success: true });
      if (answer instanceof Deferred) return answer.promise;
      try {
        return Promise.resolve(typeof answer === 'function' ? answer(...args) : answer);
      } catch (err) {
        return Promise.reject(err);
      }
    };
  }
  return api;
}

const OWNED_A = { id: 1, name: 'Demo Shop', domain: 'demo-shop.example', primary_color: '#ff0000', access_role: 'owner' };
const OWNED_B = { id: 2, name: '', domain: 'garden.example', access_role: 'owner' };
const SERVED = { id: 3, name: 'Bikes', domain: 'bikes.example', access_role: 'operator' };

const MEMBERS = [
  { id: 1, name: 'Olga', email: 'olga@nemla.local', status: 'active', permissions: { ...defaultPermissions(), can_view_stats: true } },
  { id: 2, name: '', email: 'nina@mail.example', status: 'pending' },
  { id: 3, name: null, email: '', status: 'disabled' },
];

let confirmAnswer;
let confirmTexts;

function makeApp(script = {}, fields = {}) {
  const api = scriptedApi(script);
  const toasts = [];
  const part = teamPart({
    t: englishT,
    confirm: (text) => {
      confirmTexts.push(text);
      return confirmAnswer;
    },
  });
  const host = {
    _api: api,
    siteId: 1,
    sites: [OWNED_A, SERVED],
    page: 'dashboard',
    showToast(message, type = 'success') {
      toasts.push({ message, type });
    },
  };
  const app = Object.assign(compose(part, host), fields);
  return { app, api, toasts };
}

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

beforeEach(() => {
  confirmAnswer = true;
  confirmTexts = [];
});

describe('loading', () => {
  it.each([
    ['operators', { success: true, operators: MEMBERS, data: [] }, MEMBERS],
    ['data when operators is missing', { success: true, data: MEMBERS.slice(0, 1) }, MEMBERS.slice(0, 1)],
    ['an empty list when neither is there', { success: true }, []],
    ['an empty list on a refusal', { success: false, operators: MEMBERS }, []],
  ])('takes %s', async (_case, reply, members) => {
    const { app } = makeApp({ getTeamFull: reply }, { teamMembers: [{ id: 9 }] });
    await app.loadTeam();
    expect(app.teamMembers).toEqual(members);
  });

  it('a failed request empties the list without a toast', async () => {
    const { app, toasts } = makeApp({ getTeamFull: () => { throw new Error('offline'); } }, { teamMembers: MEMBERS });
    await app.loadTeam();
    expect(app.teamMembers).toEqual([]);
    expect(app.teamLoading).toBe(false);
    expect(toasts).toEqual([]);
  });

  it('openTeam shows the screen and awaits the load; teamLoading is set meanwhile', async () => {
    const reply = new Deferred();
    const { app, api } = makeApp({ getTeamFull: reply });
    const opening = app.openTeam();
    expect(app.page).toBe('team');
    expect(app.teamLoading).toBe(true);
    reply.resolve({ success: true, operators: MEMBERS });
    await opening;
    expect(app.teamLoading).toBe(false);
    expect(app.teamMembers).toEqual(MEMBERS);
    expect(api.callsOf('getTeamFull')).toEqual([[]]);
  });
});

describe('member rows', () => {
  it.each([
    [{ name: 'olga', email: 'x@y' }, 'O'],
    [{ name: '', email: 'nina@mail.example' }, 'N'],
    [{ name: null, email: '' }, '?'],
    [{ name: 'ülla' }, 'Ü'],
  ])('the circle of %j shows %s', (member, initial) => {
    expect(memberInitial(member)).toBe(initial);
  });

  it.each([
    [MEMBERS[0], 'Olga', 'Active', 'active'],
    [MEMBERS[1], '—', 'Pending', 'pending'],
    [MEMBERS[2], '—', 'disabled', 'other'],
    [{ status: 'blocked' }, '—', 'blocked', 'other'],
  ])('row of %j: name %s, badge %s (%s)', (member, name, badge, tone) => {
    const { app } = makeApp();
    expect(app.teamMemberName(member)).toBe(name);
    expect(app.teamStatusText(member)).toBe(badge);
    expect(app.teamStatusTone(member)).toBe(tone);
  });
});

describe('the invitation window', () => {
  it('with exactly one owned site, that site is chosen when the window opens', () => {
    const { app } = makeApp({}, { sites: [OWNED_A, SERVED] });
    app.openTeamInvite();
    expect(app.teamShowInvite).toBe(true);
    expect(app.teamOwnedSites).toEqual([OWNED_A]);
    expect(app.teamInvite.sites).toEqual([1]);
  });

  it('with two owned sites none is chosen at first, and the choice stays as it was left', () => {
    const { app } = makeApp({}, { sites: [OWNED_A, OWNED_B, SERVED] });
    app.openTeamInvite();
    expect(app.teamInvite.sites).toEqual([]);
    app.teamToggleSite(2, true);
    app.teamToggleSite(1, true);
    app.teamToggleSite(2, false);
    expect(app.teamSiteChosen(1)).toBe(true);
    expect(app.teamSiteChosen(2)).toBe(false);
    app.closeTeamInvite();
    expect(app.teamShowInvite).toBe(false);
    app.openTeamInvite();
    expect(app.teamInvite.sites).toEqual([1]);
  });

  it('a chosen site that is no longer owned is dropped when the window opens', () => {
    const { app } = makeApp({}, { sites: [OWNED_A, OWNED_B] });
    app.teamInvite.sites = [2, 7];
    app.openTeamInvite();
    expect(app.teamInvite.sites).toEqual([2]);
  });

  it('the site list shows name, else domain, with its colour, else the default', () => {
    const { app } = makeApp();
    expect([app.teamSiteLabel(OWNED_A), app.teamSiteColor(OWNED_A)]).toEqual(['Demo Shop', '#ff0000']);
    expect([app.teamSiteLabel(OWNED_B), app.teamSiteColor(OWNED_B)]).toEqual(['garden.example', '#6366f1']);
  });

  it.each([
    ['an empty e-mail', { email: '', sites: [1] }, 1, 'email'],
    ['no site chosen while one is owned', { email: 'a@b.c', sites: [] }, 1, 'sites'],
    ['no site chosen while none is owned', { email: 'a@b.c', sites: [] }, 0, ''],
    ['an invitation with a site', { email: 'a@b.c', sites: [1] }, 1, ''],
    ['no invitation, a password of 7 characters', { email: 'a@b.c', sites: [1], sendInvite: false, password: '1234567' }, 1, 'password'],
    ['no invitation, a password of 8 characters', { email: 'a@b.c', sites: [1], sendInvite: false, password: '12345678' }, 1, ''],
    ['an invitation with a short password typed earlier', { email: 'a@b.c', sites: [1], sendInvite: true, password: '1' }, 1, ''],
  ])('%s: blocked by %j', (_case, form, owned, blocker) => {
    expect(inviteBlocker({ sendInvite: true, password: '', ...form }, owned, false)).toBe(blocker);
  });

  it('the submit button is disabled while sending and says so', async () => {
    const reply = new Deferred();
    const { app } = makeApp({ inviteTeamMember: reply });
    app.openTeamInvite();
    app.teamInvite.email = 'new@mail.example';
    expect(app.teamCanInvite).toBe(true);
    expect(app.teamInviteButtonText).toBe('Send Invite');
    app.teamInvite.sendInvite = false;
    expect(app.teamInviteButtonText).toBe('Create Operator');
    expect(app.teamCanInvite).toBe(false);
    app.teamInvite.sendInvite = true;
    const sending = app.inviteTeamMember();
    expect(app.teamInviting).toBe(true);
    expect(app.teamCanInvite).toBe(false);
    expect(app.teamInviteButtonText).toBe('Sending...');
    reply.resolve({ success: false });
    await sending;
    expect(app.teamInviting).toBe(false);
  });

  it('the default permissions allow chat, conversations and contacts', () => {
    expect(defaultPermissions()).toEqual({
      can_chat: true,
      can_view_conversations: true,
      can_view_leads: true,
      can_manage_knowledge: false,
      can_manage_settings: false,
      can_view_stats: false,
    });
  });
});

describe('inviting', () => {
  it('an empty e-mail sends nothing', async () => {
    const { app, api } = makeApp();
    await app.inviteTeamMember();
    expect(api.calls).toEqual([]);
  });

  it('sends name and e-mail as typed, the sites, the six flags, the switch and the password', async () => {
    const load = new Deferred();
    const { app, api, toasts } = makeApp({ getTeamFull: load });
    app.openTeamInvite();
    Object.assign(app.teamInvite, { name: ' Ann ', email: 'ann@mail.example', sendInvite: false, password: 'secret-pass' });
    app.teamInvite.permissions.can_manage_knowledge = true;
    app.teamInvite.permissions.can_view_leads = false;
    const inviting = app.inviteTeamMember();
    await flush();
    expect(api.callsOf('inviteTeamMember')).toEqual([
      [
        {
          name: ' Ann ',
          email: 'ann@mail.example',
          site_ids: [1],
          permissions: {
            can_chat: true,
            can_view_conversations: true,
            can_view_leads: false,
            can_manage_knowledge: true,
            can_manage_settings: false,
            can_view_stats: false,
          },
          send_invite: false,
          password: 'secret-pass',
        },
      ],
    ]);
    expect(toasts).toEqual([{ message: 'Invitation sent', type: 'success' }]);
    expect(app.teamShowInvite).toBe(false);
    expect(app.teamInvite).toEqual({ name: '', email: '', sites: [], permissions: defaultPermissions(), sendInvite: true, password: '' });
    expect(app.teamInviting).toBe(true);
    load.resolve({ success: true, operators: MEMBERS });
    await inviting;
    expect(app.teamMembers).toEqual(MEMBERS);
    expect(app.teamInviting).toBe(false);
  });

  it('a user who owns no site sees no choice and invites with empty site_ids', async () => {
    const { app, api } = makeApp({}, { sites: [SERVED] });
    app.openTeamInvite();
    expect(app.teamOwnedSites).toEqual([]);
    app.teamInvite.email = 'x@mail.example';
    expect(app.teamCanInvite).toBe(true);
    await app.inviteTeamMember();
    expect(api.callsOf('inviteTeamMember')[0][0].site_ids).toEqual([]);
    expect(api.callsOf('inviteTeamMember')[0][0].password).toBe('');
  });

  it('a password typed and then left behind by switching the invitation back on is not sent', async () => {
    const { app, api } = makeApp({ inviteTeamMember: { success: true } });
    app.openTeamInvite();
    Object.assign(app.teamInvite, { email: 'ann@mail.example', sites: [OWNED_A.id], sendInvite: false, password: 'secret-pass' });
    app.teamInvite.sendInvite = true;
    await app.inviteTeamMember();
    const [body] = api.callsOf('inviteTeamMember')[0];
    expect(body.send_invite).toBe(true);
    expect(body.password).toBe('');
  });

  it.each([
    ['name', 'of 101 characters', { name: 'N'.repeat(101) }, 'At most 100 characters', { name: 'Ann' }],
    ['email', 'without a domain', { email: 'ann@' }, 'Enter a valid email address', { email: 'ann@mail.example' }],
    ['email', 'with a blank inside', { email: 'ann @mail.example' }, 'Enter a valid email address', { email: 'ann@mail.example' }],
    ['password', 'of 1,025 characters', { sendInvite: false, password: 'p'.repeat(1025) }, 'At most 1024 characters', { password: 'p'.repeat(12) }],
  ])('an invitation whose %s is %s shows its error, keeps Send disabled and sends nothing', async (field, _case, bad, message, good) => {
    const { app, api } = makeApp({ inviteTeamMember: { success: true } });
    app.openTeamInvite();
    Object.assign(app.teamInvite, { email: 'ann@mail.example', sites: [OWNED_A.id] }, bad);
    expect(app.teamInviteFieldError(field)).toBe(message);
    expect(app.teamCanInvite).toBe(false);
    await app.inviteTeamMember();
    expect(api.callsOf('inviteTeamMember')).toEqual([]);
    Object.assign(app.teamInvite, good);
    expect(app.teamInviteFieldError(field)).toBe('');
    expect(app.teamCanInvite).toBe(true);
    await app.inviteTeamMember();
    expect(api.callsOf('inviteTeamMember')).toHaveLength(1);
  });

  it('an edit with a name of 101 characters shows its error and sends nothing', async () => {
    const { app, api } = makeApp({ updateTeamMember: { success: true } });
    app.openEditTeamMember(MEMBERS[0]);
    app.teamEditData.name = 'N'.repeat(101);
    expect(app.teamEditFieldError('name')).toBe('At most 100 characters');
    await app.saveEditTeamMember();
    expect(api.callsOf('updateTeamMember')).toEqual([]);
    app.teamEditData.name = 'Olga P.';
    await app.saveEditTeamMember();
    expect(api.callsOf('updateTeamMember')).toHaveLength(1);
  });

  it('chat is sent allowed even if the form says otherwise', () => {
    const body = inviteBody({ email: 'a@b.c', sites: [], permissions: { can_chat: false, extra: true }, sendInvite: true, password: '' });
    expect(body.permissions).toEqual({ ...defaultPermissions(), can_view_conversations: false, can_view_leads: false });
  });

  it.each([
    ['"Site not found or access denied"', { success: false, error: 'Site not found or access denied' }, 'Selected site not found or access denied'],
    ['a text with "already exists"', { success: false, error: 'Operator with this email already exists' }, 'Operator with this email already exists'],
    ['"already exists" in the message', { success: false, message: 'User already exists here' }, 'Operator with this email already exists'],
    ['another error', { success: false, error: 'A valid email is required', message: 'm' }, 'A valid email is required'],
    ['a message alone', { success: false, message: 'Try later' }, 'Try later'],
    ['nothing', { success: false }, 'Error'],
  ])('a refusal with %s shows its line in the window', async (_case, reply, line) => {
    expect(inviteErrorText(reply, englishT)).toBe(line);
    const { app, toasts } = makeApp({ inviteTeamMember: reply });
    app.openTeamInvite();
    Object.assign(app.teamInvite, { name: 'Ann', email: 'ann@mail.example' });
    await app.inviteTeamMember();
    expect(app.teamInviteError).toBe(line);
    expect(app.teamShowInvite).toBe(true);
    expect(app.teamInvite.email).toBe('ann@mail.example');
    expect(app.teamInvite.sites).toEqual([1]);
    expect(toasts).toEqual([]);
  });

  it('a failed request shows the failure\'s own description; a new try empties the line first', async () => {
    const second = new Deferred();
    let calls = 0;
    const { app } = makeApp({
      inviteTeamMember: () => {
        calls += 1;
        if (calls === 1) throw new TypeError('Failed to fetch');
        return second.promise;
      },
    });
    app.openTeamInvite();
    app.teamInvite.email = 'ann@mail.example';
    await app.inviteTeamMember();
    expect(app.teamInviteError).toBe('Failed to fetch');
    const retry = app.inviteTeamMember();
    expect(app.teamInviteError).toBe('');
    second.resolve({ success: true });
    await retry;
  });
});

describe('editing', () => {
  it('a member without permissions opens with the default set', () => {
    const { app } = makeApp();
    app.teamEditError = 'old';
    app.openEditTeamMember(MEMBERS[1]);
    expect(app.teamEditModal).toBe(true);
    expect(app.teamEditMember).toBe(MEMBERS[1]);
    expect(app.teamEditData).toEqual({ name: '', status: 'pending', permissions: defaultPermissions() });
    expect(app.teamEditError).toBe('');
  });

  it.each([
    [{ name: null }, { name: '', status: 'active' }],
    [{ name: 'Pat', status: '' }, { name: 'Pat', status: 'active' }],
    [{ name: 'Pat', status: 'disabled' }, { name: 'Pat', status: 'disabled' }],
  ])('%j opens with %j', (member, expected) => {
    expect(editDataOf(member)).toMatchObject(expected);
  });

  it('further flags of the record are sent back unchanged; the record itself is not touched', async () => {
    const member = { id: 8, name: 'Pat', status: 'active', permissions: { can_chat: false, can_view_stats: true, can_export: true } };
    const { app, api } = makeApp();
    app.openEditTeamMember(member);
    app.teamEditData.permissions.can_manage_settings = true;
    await app.saveEditTeamMember();
    expect(api.callsOf('updateTeamMember')).toEqual([
      [8, { name: 'Pat', status: 'active', permissions: { can_chat: true, can_view_stats: true, can_export: true, can_manage_settings: true } }],
    ]);
    expect(member.permissions).toEqual({ can_chat: false, can_view_stats: true, can_export: true });
  });

  it('a pending member saved without choosing a status stays pending', async () => {
    const { app, api } = makeApp();
    app.openEditTeamMember(MEMBERS[1]);
    await app.saveEditTeamMember();
    expect(api.callsOf('updateTeamMember')[0][1].status).toBe('pending');
  });

  it('a saved edit toasts, closes and reloads the list', async () => {
    const load = new Deferred();
    const { app, api, toasts } = makeApp({ getTeamFull: load });
    app.openEditTeamMember(MEMBERS[0]);
    app.teamEditData.status = 'disabled';
    app.teamEditData.name = 'Olga K';
    const saving = app.saveEditTeamMember();
    expect(app.teamEditSaving).toBe(true);
    await flush();
    expect(api.callsOf('updateTeamMember')[0]).toEqual([1, { name: 'Olga K', status: 'disabled', permissions: MEMBERS[0].permissions }]);
    expect(toasts).toEqual([{ message: 'Operator updated', type: 'success' }]);
    expect(app.teamEditModal).toBe(false);
    load.resolve({ success: true, operators: MEMBERS });
    await saving;
    expect(api.callsOf('getTeamFull')).toHaveLength(1);
    expect(app.teamEditSaving).toBe(false);
  });

  it.each([
    ['the reply\'s error', { success: false, error: 'The invitation has not been accepted yet', message: 'm' }, 'The invitation has not been accepted yet'],
    ['the reply\'s message', { success: false, message: 'Invalid name' }, 'Invalid name'],
    ['"Error"', { success: false }, 'Error'],
    ['the failure\'s own description', () => {
      throw new Error('Network down');
    }, 'Network down'],
  ])('a refusal shows %s in the window, which stays open', async (_case, answer, line) => {
    const { app, api, toasts } = makeApp({ updateTeamMember: answer });
    app.openEditTeamMember(MEMBERS[0]);
    app.teamEditData.name = 'changed';
    await app.saveEditTeamMember();
    expect(app.teamEditError).toBe(line);
    expect(app.teamEditModal).toBe(true);
    expect(app.teamEditData.name).toBe('changed');
    expect(app.teamEditSaving).toBe(false);
    expect(api.callsOf('getTeamFull')).toEqual([]);
    expect(toasts).toEqual([]);
  });

  it('without a member nothing is sent', async () => {
    const { app, api } = makeApp();
    await app.saveEditTeamMember();
    expect(api.calls).toEqual([]);
  });

  it('each opening fills the window anew from the member', () => {
    const { app } = makeApp();
    app.openEditTeamMember(MEMBERS[0]);
    app.teamEditData.name = 'typed';
    app.closeTeamEdit();
    app.openEditTeamMember(MEMBERS[0]);
    expect(app.teamEditData.name).toBe('Olga');
  });
});

describe('removing and resending', () => {
  it('cancelling the removal question sends nothing', async () => {
    confirmAnswer = false;
    const { app, api } = makeApp();
    await app.deleteTeamMember(2);
    expect(confirmTexts).toEqual(['Remove this operator?']);
    expect(api.calls).toEqual([]);
  });

  it('a removal toasts and reloads the list', async () => {
    const { app, api, toasts } = makeApp({ getTeamFull: { success: true, operators: MEMBERS.slice(0, 1) } });
    await app.deleteTeamMember(2);
    expect(api.callsOf('deleteTeamMember')).toEqual([[2]]);
    expect(toasts).toEqual([{ message: 'Operator removed', type: 'success' }]);
    expect(app.teamMembers).toEqual(MEMBERS.slice(0, 1));
  });

  it('resending toasts and does not reload', async () => {
    const { app, api, toasts } = makeApp();
    await app.resendInvite(2);
    expect(api.callsOf('resendInvite')).toEqual([[2]]);
    expect(toasts).toEqual([{ message: 'Invitation resent', type: 'success' }]);
    expect(api.callsOf('getTeamFull')).toEqual([]);
  });

  it.each([
    ['deleteTeamMember', 'the reply\'s error', { success: false, error: 'Team member not found', message: 'm' }, 'Team member not found'],
    ['deleteTeamMember', '"Error" without one', { success: false, message: 'ignored' }, 'Error'],
    ['deleteTeamMember', 'the failure\'s own description', () => {
      throw new Error('offline');
    }, 'offline'],
    ['resendInvite', 'the reply\'s error', { success: false, error: 'This operator has already joined' }, 'This operator has already joined'],
    ['resendInvite', '"Error" without one', { success: false }, 'Error'],
    ['resendInvite', 'the failure\'s own description', () => {
      throw new Error('offline');
    }, 'offline'],
  ])('%s refused shows %s as an error toast', async (operation, _case, answer, message) => {
    const { app, api, toasts } = makeApp({ [operation]: answer });
    await app[operation](2);
    expect(toasts).toEqual([{ message, type: 'error' }]);
    expect(api.callsOf('getTeamFull')).toEqual([]);
  });
});

describe('template', () => {
  const source = readFileSync(path.join(WEB_DIR, 'admin', 'templates', 'team.html'), 'utf8');
  const doc = new DOMParser().parseFromString(`<div>${source}</div>`, 'text/html');

  it('calls only operations the part has', () => {
    const part = teamPart();
    const expressions = [...source.matchAll(/(?:@[\w.-]+|:[\w-]+|x-[\w-]+)="([^"]*)"/g)].map((m) => m[1]);
    const called = new Set(expressions.flatMap((e) => [...e.matchAll(/(?<![\w.$'])([A-Za-z_]\w*)\(/g)].map((m) => m[1])));
    const foreign = ['t', 'String'];
    const missing = [...called].filter((name) => !foreign.includes(name) && typeof part[name] !== 'function');
    expect(called.size).toBeGreaterThan(10);
    expect(missing).toEqual([]);
  });

  it('both windows close on a click outside them', () => {
    expect(doc.querySelector('[data-testid="team-invite-dialog"]').getAttribute('@click.self')).toBe('closeTeamInvite()');
    expect(doc.querySelector('[data-testid="team-edit-dialog"]').getAttribute('@click.self')).toBe('closeTeamEdit()');
  });

  it('the password field shows only while the invitation is off', () => {
    const field = doc.querySelector('input[name="team-password"]');
    expect(field.type).toBe('password');
    expect(field.closest('label').getAttribute('x-show')).toBe('!teamInvite.sendInvite');
  });
});
