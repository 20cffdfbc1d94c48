// The one list of session and site fields names fields that the screens really have, so a
// renamed field cannot silently drop out of what sign-out and site entry clear.

import { describe, expect, it } from 'vitest';
import { SCOPED_FIELDS, authPart } from '../../../web/account/auth.js';
import { settingsPart } from '../../../web/account/settings.js';
import { channelsPart } from '../../../web/admin/channels.js';
import { chatbotPart } from '../../../web/admin/chatbot.js';
import { knowledgePart } from '../../../web/admin/knowledge.js';
import { operatorsPart } from '../../../web/admin/operators.js';
import { teamPart } from '../../../web/admin/team.js';
import { chatActionsPart } from '../../../web/chat/actions.js';
import { composerPart } from '../../../web/chat/composer.js';
import { chatListsPart } from '../../../web/chat/lists.js';
import { messagePanePart } from '../../../web/chat/pane.js';
import { quickRepliesPart } from '../../../web/chat/quick-replies.js';
import { visitorPanelPart } from '../../../web/chat/visitor-panel.js';
import { visitorsPart } from '../../../web/chat/visitors.js';
import { noticesPart } from '../../../web/notify/notices.js';
import { analyticsPart } from '../../../web/reports/analytics.js';
import { contactsPart } from '../../../web/reports/contacts.js';
import { dashboardPart } from '../../../web/reports/dashboard.js';
import { dialogHistoryPart } from '../../../web/reports/history.js';
import { ratingsPart } from '../../../web/reports/ratings.js';
import { usagePart } from '../../../web/reports/usage.js';

const PARTS = [
  authPart(), settingsPart(), channelsPart(), chatbotPart(), knowledgePart(), operatorsPart(), teamPart(),
  chatActionsPart(), composerPart(), chatListsPart(), messagePanePart(), quickRepliesPart(), visitorPanelPart(),
  visitorsPart(), noticesPart(), analyticsPart(), contactsPart(), dashboardPart(), dialogHistoryPart(), ratingsPart(),
  usagePart(),
];
const declared = new Set(PARTS.flatMap((part) => Object.keys(part)));

describe('SCOPED_FIELDS', () => {
  it.each(['site', 'session'])('every %s field is a field of a screen', (group) => {
    expect(Object.keys(SCOPED_FIELDS[group]).filter((field) => !declared.has(field))).toEqual([]);
  });

  it('no field is in both groups', () => {
    const site = Object.keys(SCOPED_FIELDS.site);
    expect(Object.keys(SCOPED_FIELDS.session).filter((field) => site.includes(field))).toEqual([]);
  });

  it.each([
    ['the data of every screen that loads for a site', ['dashStats', 'dialogs', 'contacts', 'blockedVisitors', 'ratingsData', 'ratingsStats', 'usageSummary', 'analyticsData', 'kbItems', 'cbConfig', 'opConfig', 'channels', 'qrItems', 'isOwnerOfSite', 'onlineVisitors'], 'site'],
    ['what a session leaves behind', ['messageText', '_drafts', 'passwordChange', 'regPassword', 'regPasswordConfirm', 'loginPassword', 'teamMembers', 'profileData', 'sites', 'chats'], 'session'],
  ])('holds %s', (_, fields, group) => {
    expect(fields.filter((field) => !(field in SCOPED_FIELDS[group]))).toEqual([]);
  });
});
