// Entry of the main window's page. The root component "app" is joined from the parts of the
// subsystems (web/<subsystem>/part.js, each with its fields and operations); the template
// library binds it to #app and calls its init(), the start sequence.
//
// Module-level objects of later subsystems (the sound player, the pop-up manager, the
// update schedule, the tray-action listener) are created here and handed to the core part;
// until they exist, their steps of the start sequence are skipped.

import Alpine from 'alpinejs';
import './styles/theme.css';
import './styles/shell.css';
import './styles/app.css';
import './account/account.css';
import './account/sites.css';
import './account/settings.css';
import { authPart } from './account/auth.js';
import { settingsPart } from './account/settings.js';
import { sitesPart } from './account/sites.js';
import { compose } from './core/compose.js';
import { corePart } from './core/part.js';
import { loadSettings, storeSettings } from './core/persistence.js';
import { shellPart } from './core/shell.js';
import { checkForUpdates, scheduleUpdateChecks } from './core/updates.js';

export function createRootComponent() {
  return compose(
    corePart({ scheduleUpdateChecks, checkForUpdates }),
    shellPart({ loadSettings, storeSettings }),
    authPart(),
    sitesPart(),
    settingsPart(),
  );
}

window.Alpine = Alpine;
Alpine.data('app', createRootComponent);
Alpine.start();
