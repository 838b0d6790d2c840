// What the page's frame answers for the screens, which run before it: the tabs, the menu, the
// status line and its notices, the dialogs, the edit history and the front end's reports. Each is
// provided by the shell module that does it (shell/*), while it loads.
import { slot } from '../events.js';

// The menu bar's action (the shell calls it through host.js).
export const handleMenuAction = slot('handleMenuAction', { required: true });

// Tabs and the progress drawer.
export const switchTab = slot('switchTab');
export const updateTabCompletionDots = slot('updateTabCompletionDots');
export const toggleDrawer = slot('toggleDrawer');

// The one open menu: a new one closes the last.
export const attachMenuCloser = slot('attachMenuCloser');
export const closeOpenMenu = slot('closeOpenMenu', { fallback: () => false });

// Undo and Redo, and the field whose typing they step through first.
export const pushUndoAction = slot('pushUndoAction');
export const updateUndoStatus = slot('updateUndoStatus');
export const textFieldSettled = slot('textFieldSettled');

// Dialogs and screens.
export const showConfirmModal = slot('showConfirmModal');
export const showAlertModal = slot('showAlertModal');
export const showUpdateRequired = slot('showUpdateRequired');
export const showWelcomeScreen = slot('showWelcomeScreen');
export const focusLandingIfLost = slot('focusLandingIfLost');
// Why a primary button is disabled, by its id ('' when it is not).
export const blockReason = slot('blockReason', { fallback: () => '' });

// The status bar's notices, and what goes to the core's log.
export const setActivityNote = slot('setActivityNote');
export const showSignedOutNotice = slot('showSignedOutNotice');
export const runLaunchDiagnostics = slot('runLaunchDiagnostics');
export const reportFrontendEvent = slot('reportFrontendEvent');
