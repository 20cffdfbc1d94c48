// What the account code does to the root component when the account or the site changes,
// for tests of one screen's part: the scope moves on and the fields of the site (and of the
// session) are set back, as the parts and the scope lists declare them.

import { authPart } from '../../web/account/auth.js';
import { settingsPart } from '../../web/account/settings.js';
import { sitesPart } from '../../web/account/sites.js';
import { channelsPart } from '../../web/admin/channels.js';
import { chatbotPart } from '../../web/admin/chatbot.js';
import { knowledgePart } from '../../web/admin/knowledge.js';
import { operatorsPart } from '../../web/admin/operators.js';
import { teamPart } from '../../web/admin/team.js';
import { chatActionsPart } from '../../web/chat/actions.js';
import { composerPart } from '../../web/chat/composer.js';
import { chatListsPart } from '../../web/chat/lists.js';
import { messagePanePart } from '../../web/chat/pane.js';
import { quickRepliesPart } from '../../web/chat/quick-replies.js';
import { visitorPanelPart } from '../../web/chat/visitor-panel.js';
import { visitorsPart } from '../../web/chat/visitors.js';
import { compose } from '../../web/core/compose.js';
import { corePart } from '../../web/core/part.js';
import { shellPart } from '../../web/core/shell.js';
import { noticesPart } from '../../web/notify/notices.js';
import { eventsPart } from '../../web/realtime/events.js';
import { sessionPart } from '../../web/realtime/session.js';
import { statusPart } from '../../web/realtime/status.js';
import { analyticsPart } from '../../web/reports/analytics.js';
import { contactsPart } from '../../web/reports/contacts.js';
import { dashboardPart } from '../../web/reports/dashboard.js';
import { dialogHistoryPart } from '../../web/reports/history.js';
import { ratingsPart } from '../../web/reports/ratings.js';
import { usagePart } from '../../web/reports/usage.js';
import { clearFieldScope, declareFields, fieldScopesOf } from '../../web/core/fields.js';
import { advanceScope } from '../../web/core/scope.js';

function clearGroup(app, group) {
  clearFieldScope(app, group);
}

/** Another site of the same account becomes current. */
export function changeSite(app, siteId) {
  advanceScope(app);
  clearGroup(app, 'site');
  app.siteId = siteId;
}

/** The session ends and another account signs in with the client `api`. */
export function changeAccount(app, api) {
  advanceScope(app, { account: true });
  clearGroup(app, 'session');
  clearGroup(app, 'site');
  app._api = api;
}

// The real parts, joined as the page joins them (web/main.js), for their classification.
function rootFieldScopes() {
  return fieldScopesOf(
    compose(
      corePart(), shellPart(), authPart(), sitesPart(), settingsPart(), sessionPart(), statusPart(), eventsPart(),
      chatListsPart(), messagePanePart(), composerPart(), chatActionsPart(), quickRepliesPart(), visitorsPart(),
      visitorPanelPart(), noticesPart(), chatbotPart(), channelsPart(), knowledgePart(), operatorsPart(), teamPart(),
      dashboardPart(), dialogHistoryPart(), contactsPart(), ratingsPart(), analyticsPart(), usagePart(),
    ),
  );
}

/**
 * `part` (a stand-in of other parts, for a test) with its fields classified as the real
 * parts classify them, with the same start values; fields the real parts lack stay out, and
 * so do those that `besides` (a part joined with it) classifies already.
 */
export function classifiedLikeTheRoot(part, besides = null) {
  const scopes = rootFieldScopes();
  const taken = besides ? fieldScopesOf(besides) : null;
  const known = (field) => taken && ['site', 'session', 'program'].some((group) => taken[group].has(field));
  const declaration = { site: {}, session: {}, program: {} };
  for (const group of ['site', 'session', 'program']) {
    for (const [field, value] of scopes[group]) if (field in part && !known(field)) declaration[group][field] = value;
  }
  declaration.program = Object.keys(declaration.program);
  return declareFields(part, declaration, { ownFieldsOnly: false });
}
