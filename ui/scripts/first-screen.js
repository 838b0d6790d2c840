// The page's entry: what the first screen runs, before the page's load event. The rest of the
// page (after-load.js) is fetched once that event has fired (page-load.js).
import { TobrelPageLoad } from './page-load.js';
import './host.js';
// The parts of both steps declare their slots and topics on it.
import './events.js';
import './escape.js';
import './bridge.js';
import './page-logic.js';
import './auth/session.js';
import './auth/account.js';
import './controls.js';

TobrelPageLoad.loadLater('scripts/after-load.js');
