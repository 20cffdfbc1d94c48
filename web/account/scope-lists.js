// The scope lists: what entering a site and signing out clear, and what a switch of site
// reloads.
//
// The parts of the account, the site administration, the reports and the core declare
// their own fields where they define them (core/fields.js). The parts of the chat console,
// the real-time session, the notices and the shell are classified here, in SCOPED_FIELDS,
// with the values their fields are set back to; the account part joins this table to its
// own declaration, so the root component's one classification covers them too.
//
// Entering a site (a sign-in, the picker, a restore, a switch in the navigation) moves the
// scope of asynchronous work on (core/scope.js) and sets every field of the `site` group
// back; sign-out and a new sign-in also set back the `session` group.

import { advanceScope } from '../core/scope.js';
import { clearFieldScope, freshValue } from '../core/fields.js';
import { ownsSite } from './site-records.js';

/** Fields of the parts classified here, by group, with the value each is set back to. */
export const SCOPED_FIELDS = Object.freeze({
  site: Object.freeze({
    // the composer's canned replies and their list
    cannedResponses: [],
    cannedLoaded: false,
    showCannedDropdown: false,
    cannedFilter: '',
    // the transfer dialog: the operators offered belong to the chat's site
    showTransferModal: false,
    transferLoading: false,
    transferOperators: [],
    transferring: false,
    transferChatId: null,
    // quick replies and their edit dialog
    qrItems: [],
    qrLoading: false,
    qrFilterCat: '',
    qrShowModal: false,
    qrEditingId: null,
    qrSaving: false,
    qrForm: { title: '', shortcut: '', category: '', content: '', is_shared: true },
    // online visitors of the account's sites (loaded again at once after a change) and the
    // dialog that writes to one of them first
    onlineVisitors: [],
    showProactiveModal: false,
    proactiveVisitor: null,
    proactiveText: '',
    proactiveSending: false,
    showProactiveCanned: false,
  }),
  session: Object.freeze({
    // chat lists, the open chat and what is opened from it
    chats: [],
    _lastChatsJson: '',
    search: '',
    selectedId: null,
    selectedChat: null,
    loadingMessages: false,
    _chatListWindow: null,
    messages: [],
    _typingText: '',
    lightboxUrl: null,
    _paneWindow: null,
    visitorSidebarOpen: false,
    visitorSidebarConv: null,
    visitorSidebarSaving: false,
    visitorSidebarEdit: {
      visitor_custom_name: '',
      visitor_custom_email: '',
      visitor_custom_phone: '',
      visitor_custom_info: '',
      visitor_notes: '',
    },
    _recentTransfers: null,
    // the composer's drafts are the signed-in operator's words
    inputMode: 'message',
    messageText: '',
    _unsettledSends: [],
    _drafts: {},
    _draftChatId: null,
    // the notice shown
    adminNotification: null,
  }),
  // Kept over sign-out: the chat tab and the shell's look; the real-time connection, which
  // its own stop ends; the online status, the unread counter and the site roles, which the
  // tray shows and the next session's start sets again; counters and constant lists.
  program: Object.freeze([
    'tab', '_paneRequests', 'composerImageAccept', 'visitorLanguages', 'navCollapsed', 'narrowWindow',
    '_stopNarrowWatch', 'theme',
    '_systemDark', '_stopSystemScheme', 'connected', '_ws', '_heartbeatTimer', '_pollFallback',
    '_gap', '_linkTimer', 'linkReconnecting', '_sendsRunning', 'operatorOnline', 'siteFlags',
    '_unreadCount',
  ]),
});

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

/** Sets the fields of `table` (field names and values) that `app` has back to those values. */
export function clearScopedFields(app, table) {
  for (const [field, value] of Object.entries(table)) {
    if (field in app) app[field] = freshValue(value);
  }
}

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
