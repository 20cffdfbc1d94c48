// Every part classifies its own fields; the root component's one classification gathers
// them, the chat console's, the real-time session's, the notices' and the shell's included.

import { beforeAll, describe, expect, it, vi } from 'vitest';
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

  it.each([
    ['site', 'onlineVisitors', []],
    ['site', 'qrForm', { title: '', shortcut: '', category: '', content: '', is_shared: true }],
    ['site', 'showTransferModal', false],
    ['session', 'messages', []],
    ['session', 'messageText', ''],
    ['session', '_drafts', {}],
    ['session', 'visitorSidebarEdit', { visitor_custom_name: '', visitor_custom_email: '', visitor_custom_phone: '', visitor_custom_info: '', visitor_notes: '' }],
    ['session', 'adminNotification', null],
  ])('sets the %s field %s back to its start value', (group, field, value) => {
    expect(scopes[group].get(field)).toEqual(value);
  });
});
