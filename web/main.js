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
import './notify/notify.css';
import './chat/visitors.css';
import { authPart } from './account/auth.js';
import { chatActionsPart } from './chat/actions.js';
import { chatListsPart } from './chat/lists.js';
import { messagePanePart } from './chat/pane.js';
import { visitorPanelPart } from './chat/visitor-panel.js';
import { visitorsPart } from './chat/visitors.js';
import { composerPart } from './chat/composer.js';
import { quickRepliesPart } from './chat/quick-replies.js';
import { settingsPart } from './account/settings.js';
import { sitesPart } from './account/sites.js';
import { compose } from './core/compose.js';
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

export function createRootComponent() {
  return compose(
    corePart({ scheduleUpdateChecks, checkForUpdates, listenTrayActions, soundPlayer, popupManager }),
    shellPart({ loadSettings, storeSettings }),
    authPart(),
    sitesPart(),
    settingsPart({ soundPlayer, popupManager }),
    sessionPart(),
    statusPart(),
    eventsPart({ soundPlayer, popupManager }),
    chatListsPart(),
    messagePanePart(),
    composerPart(),
    chatActionsPart(),
    quickRepliesPart(),
    visitorsPart(),
    visitorPanelPart(),
    noticesPart(),
  );
}

window.Alpine = Alpine;
Alpine.data('app', createRootComponent);
Alpine.start();
