// The scope lists classify the fields of the parts that do not declare their own (the chat
// console, the real-time session, the notices, the shell), and the root component's one
// classification gathers them with the parts' own declarations.

import { beforeAll, describe, expect, it, vi } from 'vitest';
import { SCOPED_FIELDS } from '../../../web/account/scope-lists.js';
import { fieldScopesOf } from '../../../web/core/fields.js';

let scopes;

beforeAll(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const { createRootComponent } = await import('../../../web/main.js');
  scopes = fieldScopesOf(createRootComponent());
}, 60_000);

describe('the gathered classification', () => {
  it.each([
    ['the data of every screen that loads for a site', ['dashStats', 'dialogs', 'contacts', 'blockedVisitors', 'ratingsData', 'ratingsStats', 'usageSummary', 'analyticsData', 'kbItems', 'cbConfig', 'opConfig', 'channels', 'qrItems', 'isOwnerOfSite', 'onlineVisitors'], 'site'],
    ['what a session leaves behind', ['messageText', '_drafts', 'passwordChange', 'regPassword', 'regPasswordConfirm', 'loginPassword', 'teamMembers', 'profileData', 'sites', 'chats', 'token', '_api'], 'session'],
    ['what outlives a session', ['page', 'theme', 'soundEnabled', 'startInTray', 'tab', '_scope'], 'program'],
  ])('holds %s', (_, fields, group) => {
    expect(fields.filter((field) => !scopes[group].has(field))).toEqual([]);
  });

  it('takes the scope lists\' fields with the values they list', () => {
    for (const group of ['site', 'session']) {
      for (const [field, value] of Object.entries(SCOPED_FIELDS[group])) expect(scopes[group].get(field), field).toEqual(value);
    }
  });
});
