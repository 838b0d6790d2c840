// Page start-up: the launch sequence. The page's frame is in shell/ (menus and commands, the project commands, the first
// screens, focus, tooltips).
import './escape.js';
import './page-logic.js';
import './analysis/analysis-run.js';
import './analysis/concepts.js';
import './export/export.js';
import { initFileDrop } from './ingest/file-drop.js';
import { byId } from './page-kit.js';
import { callSafely, show } from './shell/basics.js';
import { clearSignedOutNotice, menuIsOpen, scriptedArm, wireActivity } from './shell/commands.js';
import { checkForUpdate, crashReportQuestion, dismissWelcome, firstLaunchModels, wireUpdateNotice, wireWelcome } from './shell/screens.js';
import { wireTooltips } from './shell/tooltips.js';
import { wireDialogFocus } from './shell/focus.js';
import { tobrelAuth } from './auth/slots.js';

// ---- start-up -----------------------------------------------------------------------------

function whenParsed(f) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', f);
  else f();
}

whenParsed(() => {
  const auth = byId('status-auth-item');
  if (auth) auth.addEventListener('click', () => show(auth, false));
  const session = tobrelAuth();
  if (session && typeof session.onChange === 'function') {
    try {
      session.onChange((state) => {
        if (!state || state.status !== 'signed-out') clearSignedOutNotice();
      });
    } catch (_) { /* no sign-in module then */ }
  }
});
whenParsed(wireActivity);
whenParsed(() => setTimeout(crashReportQuestion, 3000));
whenParsed(() => setTimeout(checkForUpdate, 3000));
whenParsed(() => {
  console.log('Tobrel shell loaded.');
  wireTooltips();
  wireDialogFocus();
  wireUpdateNotice();
  firstLaunchModels();
  const dismiss = byId('welcome-dismiss');
  if (dismiss) dismiss.addEventListener('click', dismissWelcome);
  wireWelcome();
});
whenParsed(() => callSafely(initFileDrop));

export { menuIsOpen, scriptedArm };
