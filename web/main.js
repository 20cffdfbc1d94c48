// Entry of the main window's page. The root component "app" is joined from the parts of
// the subsystems (web/<subsystem>/part.js); the template library binds it to #app and
// calls its init().

import Alpine from 'alpinejs';
import './styles/app.css';
import { compose } from './core/compose.js';
import { corePart } from './core/part.js';

window.Alpine = Alpine;
Alpine.data('app', () => compose(corePart()));
Alpine.start();
