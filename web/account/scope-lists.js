// The scope lists: what entering a site and signing out clear, and what a switch of site
// reloads.
//
// Every part declares its own fields where it defines them (core/fields.js): the site's,
// the session's or the program's; the root component's one classification gathers them.
//
// Entering a site (a sign-in, the picker, a restore, a switch in the navigation) moves the
// scope of asynchronous work on (core/scope.js) and sets every field of the `site` group
// back; sign-out and a new sign-in also set back the `session` group.

import { advanceScope } from '../core/scope.js';
import { clearFieldScope } from '../core/fields.js';
import { ownsSite } from './site-records.js';

/**
 * What a switch of site reloads, by the screen shown: everything that screen loads when it
 * is opened. The chat, team and settings screens reload nothing: the chat lists and the
 * real-time session cover every site, the team the whole account.
 */
export const SITE_SWITCH_RELOADERS = Object.freeze({
  dashboard: Object.freeze(['loadDashboard']),
  'chatbot-config': Object.freeze(['_loadChatbotConfig', 'loadChannels']),
  channels: Object.freeze(['loadChannels']),
  knowledge: Object.freeze(['loadKnowledge']),
  contacts: Object.freeze(['loadContacts']),
  dialogs: Object.freeze(['loadDialogs']),
  blocked: Object.freeze(['loadBlocked']),
  usage: Object.freeze(['loadUsage']),
  operators: Object.freeze(['loadOperators']),
  'quick-replies': Object.freeze(['loadCannedPage']),
  ratings: Object.freeze(['loadRatings']),
  analytics: Object.freeze(['loadAnalytics']),
});

/**
 * A new account (sign-in, restore) or sign-out: every load under way is dropped, site
 * timers stop, and the fields of the session and of its site are set back.
 */
export function enterAccountScope(app, log = console) {
  advanceScope(app, { account: true, log });
  clearFieldScope(app, 'session');
  clearFieldScope(app, 'site');
}

/** Another site of the same account: its loads and timers end, its fields are set back. */
export function enterSiteScope(app, site, log = console) {
  advanceScope(app, { log });
  clearFieldScope(app, 'site');
  if ('isOwnerOfSite' in app) app.isOwnerOfSite = ownsSite(site);
}
