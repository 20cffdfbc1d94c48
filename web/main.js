// Entry of the main window's page. The root component "app" is joined from the parts of the
// subsystems (web/<subsystem>/part.js, each with its fields and operations); the template
// library binds it to #app and calls its init(), the start sequence.
//
// Module-level objects (the sound player, the pop-up manager, the update schedule, the
// tray-action listener) are created once here and handed to the parts that use them; the
// start sequence skips the steps of any that a reduced build leaves out.

import Alpine from 'alpinejs';
import './styles/theme.css';
import './styles/shell.css';
import './styles/app.css';
import './account/account.css';
import './account/sites.css';
import './account/settings.css';
import './realtime/realtime.css';
import './chat/chat.css';
import './chat/composer.css';
import './chat/visitors.css';
import './notify/notify.css';
import './admin/chatbot.css';
import './admin/knowledge.css';
import './admin/operators.css';
import './admin/team.css';
import './reports/dashboard.css';
import './reports/history.css';
import './reports/contacts.css';
import './reports/analytics.css';
import { authPart } from './account/auth.js';
import { settingsPart } from './account/settings.js';
import { sitesPart } from './account/sites.js';
import { channelsPart } from './admin/channels.js';
import { chatbotPart } from './admin/chatbot.js';
import { knowledgePart } from './admin/knowledge.js';
import { operatorsPart } from './admin/operators.js';
import { teamPart } from './admin/team.js';
import { chatActionsPart } from './chat/actions.js';
import { composerPart } from './chat/composer.js';
import { chatListsPart } from './chat/lists.js';
import { messagePanePart } from './chat/pane.js';
import { quickRepliesPart } from './chat/quick-replies.js';
import { visitorPanelPart } from './chat/visitor-panel.js';
import { visitorsPart } from './chat/visitors.js';
import { compose } from './core/compose.js';
import { dialogs } from './core/dialog.js';
import { lazyBlocks } from './core/lazy.js';
import { corePart } from './core/part.js';
import { loadSettings, storeSettings } from './core/persistence.js';
import { shellPart } from './core/shell.js';
import { checkForUpdates, scheduleUpdateChecks } from './core/updates.js';
import { noticesPart } from './notify/notices.js';
import { popupManager } from './notify/popups.js';
import { soundPlayer } from './notify/sounds.js';
import { eventsPart } from './realtime/events.js';
import { sessionPart } from './realtime/session.js';
import { listenTrayActions, statusPart } from './realtime/status.js';
import { analyticsPart } from './reports/analytics.js';
import { contactsPart } from './reports/contacts.js';
import { dashboardPart } from './reports/dashboard.js';
import { dialogHistoryPart } from './reports/history.js';
import { ratingsPart } from './reports/ratings.js';
import { usagePart } from './reports/usage.js';

export function createRootComponent() {
  return compose(
    // core
    corePart({ scheduleUpdateChecks, checkForUpdates, listenTrayActions, soundPlayer, popupManager }),
    shellPart({ loadSettings, storeSettings }),
    // sign-in, sites and account
    authPart(),
    sitesPart(),
    settingsPart({ soundPlayer, popupManager }),
    // real-time session
    sessionPart(),
    statusPart(),
    eventsPart({ soundPlayer, popupManager }),
    // chat console
    chatListsPart(),
    messagePanePart(),
    composerPart(),
    chatActionsPart(),
    quickRepliesPart(),
    visitorsPart(),
    visitorPanelPart(),
    // notifications
    noticesPart(),
    // site administration
    chatbotPart(),
    channelsPart(),
    knowledgePart(),
    operatorsPart(),
    teamPart(),
    // reports
    dashboardPart(),
    dialogHistoryPart(),
    contactsPart(),
    ratingsPart(),
    analyticsPart(),
    usagePart(),
  );
}

window.Alpine = Alpine;
Alpine.plugin(lazyBlocks);
Alpine.plugin(dialogs);
Alpine.data('app', createRootComponent);
Alpine.start();
