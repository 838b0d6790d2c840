// The project commands of the menu: new, open, open recent, save and close, and the typing a text
// field holds for Edit › Undo.
import '../escape.js';
import '../page-logic.js';
import '../analysis/analysis-run.js';
import '../analysis/concepts.js';
import '../export/export.js';
import { cancelNewProjectDialog, resetToEmptyState, saveProjectAs } from '../ingest/file-drop.js';
import { TobrelIngestLogic } from '../ingest/ingest-logic.js';
import { byId, esc } from '../page-kit.js';
import { ANALYSIS_BUSY_TEXT, L, callSafely, fn, iconSvg, invoke } from './basics.js';
import { showAccountModal } from '../auth/slots.js';
import { hasProjectContent, isProjectUnsaved, openProjectFromPicker, saveProject as saveWorkspace, showNewProjectDialog } from '../ingest/workspace-slots.js';
import { isProjectCreated, projectPath } from '../ingest/workspace.js';
import { confirmDismiss, interviewGroups, setDialogKeys, showAboutDialog, statusMessage, stepHistory } from './commands.js';
import * as shellSlots from './slots.js';
import { showAlertModal, showConfirmModal, showWelcomeScreen } from './slots.js';
import { analysisDrawerLock, exportCompleted, redoStack, undoStack } from './shell-state.js';

// ---- project commands of the menu ---------------------------------------------------------

function projectIsOpen() {
  if (projectPath()) return true;
  try { return !!hasProjectContent(); } catch (_) { return false; }
}

function flashSaved() {
  const el = byId('saved-ts');
  if (!el) return;
  el.innerHTML = `${iconSvg('check', 'icon-14')}Saved`;
  el.classList.add('is-flash');
  setTimeout(() => {
    el.classList.remove('is-flash');
    el.textContent = L.savedTimeText(new Date());
  }, 1500);
}

async function saveProject() {
  if (!saveWorkspace.provided) return;
  try {
    // Nothing to write, or a write the save banner reports as failed, is not "Saved".
    if ((await saveWorkspace()) !== false) flashSaved();
  } catch (e) {
    console.warn('[main] save failed:', e);
  }
}

function resetWorkspace() {
  callSafely(resetToEmptyState);
}

// New Project asks the kind of project to start; the open project closes only on its Continue,
// just before the new one is made, so Cancel and Escape leave it as it was. A second New Project
// while the kind is being asked leaves that question up.
function askProjectKind() {
  try { showNewProjectDialog(undefined, { replacing: true }); } catch (e) { console.warn('[main] new project failed:', e); }
}

function newProjectDialogUp() {
  const modal = byId('new-project-modal');
  return !!modal && !modal.hidden;
}

// What Discard gives up: the changes since the project's last save, or, for one never written,
// the project itself (the media stay where they are either way).
function discardWords() {
  const path = projectPath();
  if (typeof path === 'string' && path) {
    const name = TobrelIngestLogic.baseName(path);
    return { label: 'Discard Changes', detail: `${esc(name)} keeps what was last saved; the changes since then are dropped.` };
  }
  return { label: 'Discard Project', detail: 'This project has never been saved: it is dropped. Your media files stay where they are.' };
}

// then(): what follows once the question of what the open project would lose is answered, or
// at once when it would lose nothing.
function afterProjectQuestion(kind, then) {
  let content = false;
  try { content = !!hasProjectContent(); } catch (_) { content = false; }
  if (!content) { then(); return; }
  if (L.hasUnexportedResults(interviewGroups(), exportCompleted())) {
    showConfirmModal(
      'Close this project? Your .stp file is saved but analysis results have not been exported. Starting a new project will not delete your saved file.',
      'Close Project', null, then);
    return;
  }
  let unsaved = false;
  try { unsaved = !!isProjectUnsaved(); } catch (_) { unsaved = false; }
  if (!unsaved) { then(); return; }
  // A save that failed (the banner says why) keeps the project open and its work in hand.
  const saveThen = async () => {
    try {
      if (saveWorkspace.provided && (await saveWorkspace()) === false && isProjectUnsaved()) return;
    } catch (e) {
      console.warn('[main] save failed:', e);
      return;
    }
    then();
  };
  if (kind === 'new') {
    const discard = discardWords();
    showConfirmModal(`Save current project before creating a new one?<p class="modal-hint">${discard.detail}</p>`,
      'Save & Continue', discard.label, saveThen, then);
  } else {
    showConfirmModal('Save current project before closing?', 'Save & Close', 'Close Without Saving', saveThen, then);
  }
}

function newOrCloseProject(kind) {
  if (kind === 'new') {
    if (newProjectDialogUp()) return undefined;
    return afterProjectQuestion('new', askProjectKind);
  }
  // A project made but still empty has nothing to lose: it goes without a question.
  if (!callSafely(hasProjectContent) && !projectIsOpen() && !projectMade()) return undefined;
  return afterProjectQuestion('close', resetWorkspace);
}

// A menu command that comes while one of the page's dialogs is up closes it first, as its Cancel
// (an alert's OK) does: the command then acts on what the editor sees, never under a dialog that
// still asks about the project it replaced.
function closePageDialogs(id) {
  if (!(id === 'new-project' && newProjectDialogUp())) callSafely(cancelNewProjectDialog);
  if (confirmDismiss) confirmDismiss();
  const about = byId('about-modal-overlay');
  if (about) { setDialogKeys('about', null); about.remove(); }
}

function projectMade() {
  return isProjectCreated();
}

async function openRecentProject(path) {
  if (!path) return;
  let present = true;
  try {
    present = (await invoke('recent_project_check', { path })) !== false;
  } catch (_) {
    present = true; // a failed check never hides a project
  }
  if (!present) {
    showAlertModal('Project not found',
      `${esc(path)}<br><br>This project has been moved, renamed or deleted, so it has been removed from Recent Projects. Your other projects are untouched.`,
      'OK');
    return;
  }
  try { await openProjectFromPicker(path); } catch (e) { console.warn('[main] open failed:', e); }
}

// The menu's Undo and Redo keys reach the page before a text field sees them: while one is being
// typed in, they step through its typing, and leave the workspace's edits alone. A field with
// nothing typed since it took the focus has no typing to step through: the keys step through
// the workspace's edits (the field just left, for one).
const isTypingField = (el) => !!el && !el.readOnly && !el.disabled && (el.isContentEditable || el.tagName === 'TEXTAREA' ||
  (el.tagName === 'INPUT' && !['checkbox', 'radio', 'button', 'submit', 'range', 'file'].includes(el.type)));
const fieldText = (el) => (el.isContentEditable ? el.textContent : el.value);
const fieldsAtFocus = new WeakMap(); // field → {text, undone}
function fieldSettled(el) {
  if (isTypingField(el)) fieldsAtFocus.set(el, { text: fieldText(el), undone: 0 });
}
document.addEventListener('focusin', (ev) => fieldSettled(ev.target), true);
shellSlots.textFieldSettled.provide(() => fieldSettled(document.activeElement));

function textFieldHistory(step) {
  const el = document.activeElement;
  if (!isTypingField(el)) return false;
  const at = fieldsAtFocus.get(el);
  if (at && step === 'undo' && fieldText(el) === at.text) return false;
  if (at && step === 'redo' && at.undone === 0) return false;
  try { document.execCommand(step); } catch (_) { /* an engine without it still keeps the edit */ }
  if (at) at.undone = Math.max(0, at.undone + (step === 'undo' ? 1 : -1));
  return true;
}

const LOCKED_MENU_IDS = ['new-project', 'open-project', 'open-recent', 'close-project', 'show-welcome'];
const MENU_IDS = ['undo', 'redo', 'new-project', 'close-project', 'open-project', 'open-recent', 'save', 'save-as',
  'show-welcome', 'about-tobrel', 'account'];

function handleMenuAction(id, arg) {
  if (analysisDrawerLock() && LOCKED_MENU_IDS.includes(id)) {
    statusMessage(ANALYSIS_BUSY_TEXT, 6000);
    return undefined;
  }
  if (MENU_IDS.includes(id)) closePageDialogs(id);
  switch (id) {
    case 'undo': if (!textFieldHistory('undo')) stepHistory(undoStack(), redoStack(), 'undo'); return undefined;
    case 'redo': if (!textFieldHistory('redo')) stepHistory(redoStack(), undoStack(), 'redo'); return undefined;
    case 'new-project': return newOrCloseProject('new');
    case 'close-project': return newOrCloseProject('close');
    case 'open-project': return callSafely(openProjectFromPicker);
    case 'open-recent': return openRecentProject(arg);
    case 'save': return saveProject();
    case 'save-as': return callSafely(saveProjectAs);
    case 'show-welcome': showWelcomeScreen(); return undefined;
    case 'about-tobrel': showAboutDialog(); return undefined;
    case 'account': return callSafely(showAccountModal);
    default: return undefined;
  }
}
shellSlots.handleMenuAction.provide(handleMenuAction);

export { openRecentProject, projectIsOpen };
