// The ingest workspace: the open project inside the page (its files, groups, type and mode, its
// path), and the start, open, save, save-as and close of a project. Every other page module
// reaches the open project through the accessors published at the end. Intake of dropped files
// lives in intake.js, which works on the lists this module owns.
import '../escape.js';
import { TobrelPageLogic, projectChanged } from '../page-logic.js';
import { _pausePolicyResolved, refreshProductionTalkVerdicts } from '../analysis/pause-decisions.js';
import { _resetAnalysisViewSession, _setEditorState, migrateEditorStateGroupIds } from '../analysis/concepts.js';
import { SilencePass, _getEditorState, _resetByScriptSession, applyScriptedViewToggle, renderBriefPanel } from '../analysis/slots.js';
import { _brollHasExport, _clearSupportSend } from '../export/export.js';
import { brollExportOpts, exportNle, setBrollExportOpts, setExportNle, setLastExportResult } from '../export/export-state.js';
import { TobrelIngestLogic } from './ingest-logic.js';
import { TobrelGrouping, repairGroupIds } from './grouping.js';
import { assignLaneIdsToGroups, migrateAudioLanesOnLoad, resetLegacyManualOffsetsOnLoad } from './lanes.js';
import {
  droppedFiles, setDroppedFiles, interviewGroups, setInterviewGroups, selectedGroupId, setSelectedGroupId, projectPath,
  setProjectPath, projectType, setProjectType, projectMode, setProjectMode, isProjectCreated as projectCreated,
  setProjectCreated, projectEpoch, nextProjectEpoch, includeNonPrimaryAudio, lastScriptedPlans, projectPausePolicy,
  projectScripts, scriptDecisions, scriptDocuments, scriptedLogEntries, scriptedRuns, separateDaysByDate,
  setIncludeNonPrimaryAudio, setLastScriptedCameras, setLastScriptedClaims, setLastScriptedPlans,
  setProjectPausePolicy, setProjectScripts, setReconciliationReport, setScriptDecisions, setScriptDocRefusals,
  setScriptDocuments, setScriptedLogEntries, setScriptedRuns, setSeparateDaysByDate,
} from './workspace.js';
import * as slots from './workspace-slots.js';
import { byId, invoke, errText, esc } from '../page-kit.js';
import * as syncSlots from './sync-slots.js';
import { resetTranscriptionSessionState, tryRestoreAnalysisTab } from './transcription.js';
import { renderInspectorProjectBlock, renderInspectorEmpty } from './group-panel.js';
import { startPlacementByTimecode } from './sync-flow.js';
import { applyScriptedVocabulary, assignDocumentScripts, refreshReconciliation, renderReconciliation, _sweepOrphanDocScriptRefs } from './scripted-slots.js';
import { BrollQueue } from './broll-slots.js';
import { setBrollRecord } from './broll-state.js';
import { isMissingCommandError } from '../bridge.js';
import { setExportCompleted, exportCompleted, clearHistory } from '../shell/shell-state.js';
import { focusLandingIfLost, reportFrontendEvent, switchTab, updateTabCompletionDots, updateUndoStatus } from '../shell/slots.js';
import { briefQuestions, projectBrief, setBriefQuestions, setProjectBrief, setScriptReport, setThematicAnchors, thematicAnchors } from '../analysis/analysis-state.js';

const W = window;
const I = TobrelIngestLogic;

// Calls an optional page function of another module; its absence or failure never stops us.
const { optional, optionalAwait, moduleCall } = TobrelPageLogic.pageCalls('workspace');

// ---- state --------------------------------------------------------------------------------

// Counts the editor's opens: only the latest one's answer becomes the project, and the last
// project reopened at start gives way to any of them, asked before or after it.
let _openAsked = 0;
let _firstSaveDone = false;
let projectCreatedAt = null; // created_at of the file on disk, kept across saves
// What the file on disk holds (documentKey): a save that would write the same is skipped, so
// opening a project, and saves that change nothing, leave the file and its time as they were.
let writtenKey = null;
// The file the first save put in the program's own folder when its panel was cancelled; Save
// As moves the project out of it.
let unplacedPath = null;
// The status bar says where an unplaced project is kept, until Save As puts it elsewhere; a
// click on it is Save As.
function paintUnplaced() {
  const el = byId('status-unplaced-item');
  if (!el) return;
  const shown = !!projectPath() && projectPath() === unplacedPath && _firstSaveDone;
  el.hidden = !shown;
  el.textContent = shown ? `Project saved to ${projectPath()} — File › Save As… puts it where you want it` : '';
  el.onclick = shown ? () => saveProjectAs() : null;
}

function resetSharedPageState() {
  setProjectScripts([]);
  setScriptDocuments(null);
  setScriptDecisions([]);
  setScriptDocRefusals([]);
  setScriptedRuns([]);
  setScriptedLogEntries([]);
  setReconciliationReport(null);
  setLastScriptedPlans([]);
  setLastScriptedClaims([]);
  setLastScriptedCameras([]);
  setBriefQuestions([]);
  setProjectBrief('');
  setThematicAnchors([]);
  setLastExportResult(null);
}
resetSharedPageState();
if (projectPausePolicy() === null) setProjectPausePolicy(I.pausePolicyFrom(null));

// The editor state of the card editor on the analysis side; kept here when that side
// is absent so that nothing loaded is lost at the next save.
let heldEditorState = {};
function editorStateForSave() {
  if (_getEditorState.provided) {
    try { return _getEditorState() || {}; } catch (e) { console.warn('[workspace] editor state failed:', e); }
  }
  return heldEditorState;
}
function loadEditorState(project) {
  const state = {};
  for (const k of I.EDITOR_LISTS) state[k] = Array.isArray(project[k]) ? project[k] : [];
  heldEditorState = state;
  optional(_setEditorState, state);
}
function clearEditorState() {
  heldEditorState = {};
  optional(_setEditorState, {});
}

// ---- status messages ----------------------------------------------------------------------

let statusRun = null; // {text, color, timer} of what the line showed before the run
function showStatusMessage(text, ms) {
  const el = byId('status-step');
  if (!el) return;
  if (!statusRun) statusRun = { text: el.textContent, color: el.style.color, timer: null };
  clearTimeout(statusRun.timer);
  el.textContent = text;
  el.style.color = 'var(--warn)';
  statusRun.timer = setTimeout(() => {
    el.textContent = statusRun.text;
    el.style.color = statusRun.color;
    statusRun = null;
  }, ms || 4000);
}

// `now`: the line says this at once, ending a passing message (a new edit is news over it).
function setStatusStep(text, color, now) {
  const el = byId('status-step');
  if (!el) return;
  if (statusRun && now) { clearTimeout(statusRun.timer); statusRun = null; }
  if (statusRun) { statusRun.text = text; statusRun.color = color || ''; return; }
  el.textContent = text;
  el.style.color = color || '';
}

// ---- title bar ----------------------------------------------------------------------------

// The window's title and menu follow the project the page has open; a page without the shell
// (the browser suites) has no window to tell.
let windowProjectName;
function showWindowProject(name) {
  if (name === windowProjectName) return;
  windowProjectName = name;
  invoke('show_open_project', { name }).catch(() => {});
}

function updateProjectNameFromPath(path) {
  showWindowProject(path ? I.projectDisplayName(path) : projectCreated() ? I.UNTITLED_PROJECT_TITLE : null);
  const el = byId('project-name');
  if (!el) return;
  if (path) {
    el.textContent = I.projectDisplayName(path);
    el.classList.remove('is-clickable');
    el.setAttribute('data-drag-region', '');
    el.onclick = null;
  } else {
    el.textContent = projectCreated() ? I.UNTITLED_PROJECT_TITLE : I.NO_PROJECT_TITLE;
    el.classList.add('is-clickable');
    el.removeAttribute('data-drag-region');
    el.onclick = () => openProjectFromPicker();
  }
}

function titleText() {
  const el = byId('project-name');
  const t = el ? el.textContent.trim() : '';
  return t && !I.isPlaceholderTitle(t) ? t : '';
}

function setSavedTime(text) {
  const el = byId('saved-ts');
  if (el) el.textContent = text;
}

// ---- new project dialog -------------------------------------------------------------------

let dialogPending = null;
let dialogCancel = null;
function finishProjectSetup(type, mode) {
  setProjectMode(mode || 'observational');
  setProjectType(type === 'scripted' ? 'scripted' : 'documentary');
  setProjectCreated(true);
  if (!projectPath()) updateProjectNameFromPath(null);
  // The line asked for a project; now that there is one it says where to start.
  if (!hasProjectContent()) setStatusStep(I.START_WITH_MEDIA);
  optional(applyScriptedVocabulary);
  optional(renderInspectorProjectBlock);
  projectChanged();
}

// Answers whether a project was made. Cancel, Escape and a click beside the card make none and
// leave the workspace as it was; with `replacing`, the open project is closed only on Continue,
// just before the new one is made.
function showNewProjectDialog(startAt, opts) {
  const modal = byId('new-project-modal');
  if (!modal) { setProjectCreated(true); return Promise.resolve(true); }
  if (dialogPending) return dialogPending;
  // A kind given by the caller finishes at once, and leaves nothing pending behind it: a
  // promise still marked pending would answer every later ask without showing the dialog.
  if (startAt === 'new-documentary' || startAt === 'scripted') {
    finishProjectSetup(startAt === 'scripted' ? 'scripted' : 'documentary', 'observational');
    modal.hidden = true;
    return Promise.resolve(true);
  }
  if (startAt === 'documentary') {
    finishProjectSetup('documentary', projectMode());
    modal.hidden = true;
    return Promise.resolve(true);
  }
  const confirm = byId('new-project-confirm');
  if (!confirm) {
    finishProjectSetup('documentary', 'observational');
    return Promise.resolve(true);
  }
  const cancel = byId('new-project-cancel');
  const replacing = !!(opts && opts.replacing);
  dialogPending = new Promise((resolve) => {
    const choices = modal.querySelectorAll('input[name="project-type"]');
    for (const c of choices) c.checked = c.value === 'documentary';
    paintTypeChoices(modal);
    // A press that began on the card and ended beside it is no click outside.
    let pressedOutside = false;
    const onPress = (ev) => { pressedOutside = ev.target === modal; };
    const onBackdrop = (ev) => { if (ev.target === modal && pressedOutside) close(false); };
    const onKey = (ev) => {
      if (ev.key !== 'Escape' || ev.isComposing) return;
      ev.preventDefault();
      ev.stopPropagation();
      close(false);
    };
    const onContinue = () => {
      const picked = modal.querySelector('input[name="project-type"]:checked');
      if (replacing) resetToEmptyState();
      finishProjectSetup(picked ? picked.value : 'documentary', 'observational');
      close(true);
    };
    const onCancel = () => close(false);
    function close(made) {
      confirm.removeEventListener('click', onContinue);
      if (cancel) cancel.removeEventListener('click', onCancel);
      modal.removeEventListener('mousedown', onPress);
      modal.removeEventListener('click', onBackdrop);
      document.removeEventListener('keydown', onKey, true);
      modal.hidden = true;
      dialogPending = null;
      dialogCancel = null;
      resolve(made);
    }
    confirm.addEventListener('click', onContinue);
    if (cancel) cancel.addEventListener('click', onCancel);
    modal.addEventListener('mousedown', onPress);
    modal.addEventListener('click', onBackdrop);
    // Ahead of the page's other Escape keys: the dialog is what the key closes.
    document.addEventListener('keydown', onKey, true);
    dialogCancel = onCancel;
    modal.hidden = false;
  });
  return dialogPending;
}

// Closes the kind dialog as its Cancel does; answers whether it was up.
function cancelNewProjectDialog() {
  if (!dialogCancel) return false;
  dialogCancel();
  return true;
}

function paintTypeChoices(modal) {
  for (const label of modal.querySelectorAll('.kind-choice')) {
    const input = label.querySelector('input');
    label.classList.toggle('selected', !!(input && input.checked));
  }
}

function startProjectFromLauncher(type) {
  if (hasProjectContent()) return false;
  showNewProjectDialog(type === 'scripted' ? 'scripted' : 'new-documentary');
  return true;
}

// ---- content tests ------------------------------------------------------------------------

function brollBlock() {
  const b = moduleCall(BrollQueue, 'blockForSave');
  return b === undefined ? null : b;
}

function hasProjectContent() {
  return droppedFiles().length > 0 || interviewGroups().length > 0 || !!brollBlock();
}

// Work the page holds that no save has written yet (a sync result kept without an edit of
// its own): closing asks to save it, and the next save clears the mark.
let changeMarks = 0;
let savedMarks = 0;
function markProjectChanged() {
  if (hasProjectContent()) changeMarks += 1;
}

function isProjectUnsaved() {
  return hasProjectContent() && (!_firstSaveDone || changeMarks !== savedMarks);
}

// ---- analysis reset -----------------------------------------------------------------------

function resetAnalysisSessionState() {
  setScriptReport(null);
  optional(_resetByScriptSession);
  optional(_resetAnalysisViewSession);
  const list = byId('analysis-subject-list');
  if (list) list.querySelectorAll('.subject-row').forEach((r) => r.remove());
  const status = byId('analysis-status-label');
  if (status) status.textContent = '';
  const label = byId('analysis-left-panel-label');
  if (label) label.textContent = 'Subjects';
  optional(applyScriptedViewToggle);
}

// The open project is held here and nowhere else. The screens that show a part of it register
// a redraw (`onProjectChange`, page-logic.js); every change made or saved here (an edit ends in
// a save), and every new, open and close, draws them again from it.

// ---- refresh ------------------------------------------------------------------------------

// The refresh every edit ends with is the sources list's: checks, list, timeline, toolbar and
// step bar, the selected group's inspector and drawer, and placement by timecode.
function refreshWorkspace() { optional(slots.refreshAfterGroupChange); projectChanged(); }

// Fallback grouping while the grouping module is absent: files not yet in a group join the
// last group (a new one when there is none), so nothing dropped is ever left out of the project.
function fallbackRegroup() {
  const inGroups = new Set();
  for (const g of interviewGroups()) for (const f of g.files || []) inGroups.add(f.path);
  const loose = droppedFiles().filter((f) => !inGroups.has(f.path));
  if (loose.length) {
    let g = interviewGroups()[interviewGroups().length - 1];
    if (!g) {
      g = I.newGroupRecord(`group-${Date.now()}`);
      interviewGroups().push(g);
    }
    g.files.push(...loose);
  }
  const present = new Set(droppedFiles().map((f) => f.path));
  for (const g of interviewGroups()) g.files = (g.files || []).filter((f) => present.has(f.path));
  setInterviewGroups(interviewGroups().filter((g) => g.files.length > 0));
}

// A regrouped group that keeps an existing id keeps what that group held besides its files,
// name and code (sync result, transcript, analysis, overrides, lane names, resolutions).
const REBUILT_MEMBERS = new Set(['id', 'subject_name', 'short_code', 'files', 'script_id', 'takes', 'line_coverage']);
function carryGroupMembers(built, old) {
  if (!old) return built;
  for (const [k, v] of Object.entries(old)) if (!REBUILT_MEMBERS.has(k) && !(k in built)) built[k] = v;
  if (old._codeManuallySet && built.short_code === old.short_code) built._codeManuallySet = true;
  return built;
}

function regroupWithGrouping(G) {
  const before = interviewGroups().map((g) => ({ id: g.id, paths: (g.files || []).map((f) => f.path) }));
  const oldById = new Map(interviewGroups().map((g) => [g.id, g]));
  const plans = Array.isArray(lastScriptedPlans()) && lastScriptedPlans().length ? lastScriptedPlans() : null;
  const built = G.groupFilesForProject(droppedFiles(), interviewGroups(), {}, plans);
  setInterviewGroups(built.map((g) => carryGroupMembers(g, oldById.get(g.id))));
  const { remap, dropIds } = G.deriveGroupIdRemap(before, interviewGroups());
  optional(migrateEditorStateGroupIds, remap, dropIds);
  G.markUnmatchedGroups(interviewGroups());
}

// ---- scripted plans -----------------------------------------------------------------------

let plansAsked = 0;
// The plans the groups were last built from (their valueKey); null while the groups are as a
// project file or a close left them. Plans equal in value are the same plans, whatever order
// their keys came in.
let groupedWith = null;
const plansKey = () => TobrelPageLogic.valueKey(lastScriptedPlans() || []);

let planningSaidMissing = false;
function sayPlanningMissing(e) {
  if (planningSaidMissing) return;
  planningSaidMissing = true;
  showStatusMessage(`${errText(e)} — the files stay grouped by time`, 8000);
}

// A second planning call while the first still reads a file waits for that read: seeing the
// file's empty placeholder instead would plan without it.
const sceneReads = new WeakMap();
function readSceneTake(f) {
  if (sceneReads.has(f)) return sceneReads.get(f);
  if (f._bwf_scene !== undefined) return Promise.resolve();
  f._bwf_scene = null; f._bwf_take = null; f._bwf_speed = null;
  const read = invoke('read_bwf_scene_take', { path: f.path }).then((st) => {
    if (st) { f._bwf_scene = st.scene || null; f._bwf_take = st.take || null; f._bwf_speed = st.speed || null; }
  }, (e) => {
    console.log('[SCRIPTED] sSCENE read failed for', f.path, errText(e));
    if (isMissingCommandError(e)) sayPlanningMissing(e);
  }).finally(() => sceneReads.delete(f));
  sceneReads.set(f, read);
  return read;
}

// ownRound: asked by the planning round itself, which regroups after its answer.
async function scriptedGroupPlans(files, runsOverride, ownRound = false) {
  const scripts = (projectScripts() || []).filter((sc) => sc && sc.source !== 'document');
  const mediaFirst = projectType() === 'scripted';
  if (!scripts.length && !mediaFirst) return null;
  const claims = [];
  for (const f of files) {
    if (f.file_type !== 'audio') continue;
    await readSceneTake(f);
    if (!f._bwf_scene) continue;
    claims.push({
      path: f.path, scene: f._bwf_scene, take: f._bwf_take || null, timecode_start: f.timecode_start || null,
      frame_rate_display: f._bwf_speed || f.frame_rate_display || null, duration_secs: f.duration_secs ?? null,
      timecode_valid: f.timecode_status === 'ok',
    });
  }
  const cameras = files.filter((f) => f.file_type === 'video' && f.timecode_start && f.duration_secs && f.frame_rate)
    .map((f) => ({ path: f.path, timecode_start: f.timecode_start, duration_secs: f.duration_secs, frame_rate: f.frame_rate }));
  if (!claims.length) return null;
  // Answers may come back in any order: only the latest question of the open project writes
  // the page's plans, so a late answer to an older question (fewer files) never replaces them.
  const ticket = ++plansAsked;
  const epoch = projectEpoch();
  const latest = () => ticket === plansAsked && epoch === projectEpoch();
  let answer = null;
  try {
    const plans = await invoke('plan_scripted_groups_command', {
      files: claims, scripts, runs: Array.isArray(runsOverride) ? runsOverride : (scriptedRuns() || []),
      logEntries: scriptedLogEntries() || [], cameras, mediaFirst,
    });
    if (Array.isArray(plans) && plans.length) answer = plans;
  } catch (e) {
    console.warn('[SCRIPTED] group planning failed:', errText(e));
    if (isMissingCommandError(e)) sayPlanningMissing(e);
  }
  if (latest()) {
    setLastScriptedPlans(answer || []);
    setLastScriptedClaims(answer ? claims : []);
    setLastScriptedCameras(answer ? cameras : []);
    // Plans the groups were not built from: the groups follow them.
    if (!ownRound && groupedWith !== null && plansKey() !== groupedWith) refreshScriptedPlans();
  }
  return answer;
}

// Plans come from the core; when they differ from those the groups were built from, the groups
// follow them. A request made while a planning is out is never dropped: the files may have
// changed since that planning read them, so it is asked again once its answer is in. The
// regroup an answer brings asks for no plans of its own: they were just read from these files,
// so the page is never driven round by its own refreshes.
let planning = null;
let planAgain = false;
function refreshScriptedPlans() {
  planAgain = true;
  if (planning) return;
  planning = (async () => {
    while (planAgain) {
      planAgain = false;
      const epoch = projectEpoch();
      try {
        await scriptedGroupPlans(droppedFiles(), undefined, true);
      } catch (e) {
        console.warn('[SCRIPTED] group planning failed:', errText(e));
      }
      if (epoch === projectEpoch() && groupedWith !== null && plansKey() !== groupedWith) regroupAndRender(false);
    }
  })().finally(() => { planning = null; });
}

// ---- the day-separation switch ------------------------------------------------------------

function updateDaySeparationControl() {
  const row = byId('day-separation-control');
  if (!row) return;
  row.hidden = droppedFiles().length === 0;
  const box = byId('day-separation-toggle');
  if (box) box.checked = separateDaysByDate() !== false;
  const note = byId('day-separation-provenance');
  if (note) {
    const n = droppedFiles().length;
    const k = droppedFiles().filter((f) => f.created_at_source === 'filesystem').length;
    note.hidden = k === 0;
    note.textContent = k ? `${k} of ${n} file${n === 1 ? '' : 's'} dated from filesystem, not media — common after transcoding or copying.` : '';
  }
}

function onSeparateDaysByDateChange(ev) {
  setSeparateDaysByDate(!!(ev && ev.target ? ev.target.checked : !separateDaysByDate()));
  optional(renderInspectorProjectBlock);
  regroupAndRender();
  saveProject().catch(() => {});
}

// askPlans: false for the regroup a planning answer brings.
function regroupAndRender(askPlans = true) {
  const G = TobrelGrouping;
  const scriptedProject = projectType() === 'scripted' || (projectScripts() || []).some((sc) => sc && sc.source !== 'document');
  groupedWith = plansKey();
  if (scriptedProject && askPlans !== false) refreshScriptedPlans();
  if (G && typeof G.groupFilesForProject === 'function') {
    try {
      regroupWithGrouping(G);
    } catch (e) {
      console.warn('[workspace] grouping failed:', e);
      fallbackRegroup();
    }
  } else {
    fallbackRegroup();
  }
  optionalAwait(assignLaneIdsToGroups, interviewGroups());
  optionalAwait(refreshReconciliation);
  moduleCall(syncSlots.TrackAudition, 'schedule', 'regroup');
  moduleCall(SilencePass, 'schedule', 'regroup');
  refreshWorkspace();
}

// ---- undo history -------------------------------------------------------------------------

function clearUndoHistory() {
  clearHistory();
  optional(updateUndoStatus);
}

// ---- the ffprobe check and start-up -------------------------------------------------------

function showProbeOverlay(errorText) {
  if (byId('ffprobe-overlay')) return;
  const overlay = document.createElement('div');
  overlay.id = 'ffprobe-overlay';
  overlay.className = 'modal-overlay ffprobe-overlay';
  overlay.innerHTML = '<div class="modal-card" role="alertdialog" aria-labelledby="ffprobe-title">' +
    '<h2 id="ffprobe-title" class="modal-title">FFprobe not found</h2>' +
    `<p class="modal-desc">${esc(errorText)}</p>` +
    '<pre class="modal-code">sudo apt install ffmpeg</pre>' +
    '<p class="modal-hint">After installing, restart Tobrel.</p>' +
    '<div class="modal-actions"><button type="button" class="btn btn-secondary" data-act="dismiss">Dismiss</button></div></div>';
  overlay.querySelector('[data-act="dismiss"]').addEventListener('click', () => overlay.remove());
  document.body.appendChild(overlay);
}

async function checkProbeTool() {
  try {
    await invoke('check_ffprobe', {});
  } catch (e) {
    // A build without the check says so in the log; only a failed check means no ffprobe.
    if (isMissingCommandError(e)) console.warn('[workspace]', errText(e));
    else showProbeOverlay(errText(e));
  }
}

let startupOpen = null;
function initFileDrop() {
  checkProbeTool();
  optional(slots.installDropListener);
  // The project the shell named at document start is already shown as opening; the empty
  // title and status line come back only when it does not open.
  const reopening = typeof W.__reopeningProject === 'string' && W.__reopeningProject;
  if (!reopening) updateProjectNameFromPath(null);
  startupOpen = tryLoadExistingProject().catch(() => false).then((opened) => {
    document.body.classList.remove('is-reopening');
    if (reopening && !projectPath() && !projectCreated()) {
      updateProjectNameFromPath(null);
      setStatusStep('Open or create a project to begin');
      const files = byId('status-files');
      if (files) files.textContent = 'No project open';
    }
    return opened;
  });
  if (W.__tobrelPageRecovered) afterPageRecovered();
}

// The shell loaded the page again because its web process ended: the start-up reopens the
// project from its last save, and the editor is told what happened, once, after the reopening.
let recoveryTold = false;
async function afterPageRecovered() {
  if (!startupOpen || recoveryTold) return;
  recoveryTold = true;
  await startupOpen;
  const name = projectPath() ? I.projectDisplayName(projectPath()) : null;
  const saved = (byId('saved-ts') || {}).textContent || '';
  const when = saved.startsWith('Saved ') ? ` (${saved.slice(6)})` : '';
  showStatusMessage(name
    ? `The window stopped and was restarted: ${name} is reopened from its last save${when}.`
    : 'The window stopped and was restarted.', 20000);
}

// ---- opening a project --------------------------------------------------------------------

function progress(label, detail, pct, status, interviewName) {
  optional(syncSlots.updateProgressDrawer, { label, detail, progress: pct, status, interviewName });
}

async function tryLoadExistingProject() {
  const opens = _openAsked;
  const epoch = projectEpoch();
  let path = null;
  try {
    path = await invoke('get_last_project_path', {});
  } catch (e) {
    console.log('No previous project to load:', errText(e));
    return false;
  }
  if (!path) return false;
  // The editor opened or started a project meanwhile: theirs stays.
  if (opens !== _openAsked || epoch !== projectEpoch()) return false;
  return openProjectAt(path, false);
}

async function openProjectFromPicker(presetPath) {
  moduleCall(syncSlots.TrackAudition, 'cancel');
  moduleCall(SilencePass, 'cancel');
  moduleCall(syncSlots.TrackAudition, 'hideStatus');
  let path = presetPath || null;
  if (!path) {
    try {
      path = await invoke('pick_stp_file', { nearPath: panelNearPath() });
    } catch (e) {
      console.warn('[workspace] open dialog failed:', errText(e));
      return false;
    }
  }
  if (!path) return false;
  return openProjectAt(path, true);
}

async function openProjectAt(path, fromPicker) {
  if (!fromPicker) {
    moduleCall(syncSlots.TrackAudition, 'cancel');
    moduleCall(SilencePass, 'cancel');
    moduleCall(syncSlots.TrackAudition, 'hideStatus');
  }
  if (fromPicker) progress('Opening project', I.projectStem(path), -1, 'processing', '');
  let project;
  const asked = projectEpoch();
  const ticket = fromPicker ? ++_openAsked : _openAsked;
  try {
    project = await invoke('load_project', { path });
  } catch (e) {
    if (fromPicker) progress('Failed to open project', errText(e), -1, 'error', '');
    else console.log('No previous project to load:', errText(e));
    return false;
  }
  // A close or another open happened while the file was read: this answer is stale.
  if (asked !== projectEpoch() || ticket !== _openAsked) return false;
  if (!project || !Array.isArray(project.groups)) {
    if (fromPicker) { console.warn('Invalid project file'); optional(syncSlots.hideProgressDrawer); }
    return false;
  }
  const repeats = applyLoadedProject(path, project);
  const epoch = projectEpoch();
  await afterOpen(project, epoch, fromPicker, repeats);
  // Opened from the keyboard (a menu key, the file panel): the focus comes to the project.
  if (fromPicker) optional(focusLandingIfLost);
  return true;
}

function applyLoadedProject(path, project) {
  writtenKey = null;
  unplacedPath = null;
  paintUnplaced();
  setDroppedFiles([]);
  setInterviewGroups([]);
  setProjectPath(path);
  nextProjectEpoch();
  _firstSaveDone = true;
  savedMarks = changeMarks;
  setProjectMode(project.project_mode || 'observational');
  setProjectType(project.project_type || 'documentary');
  setProjectCreated(true);
  projectCreatedAt = typeof project.created_at === 'string' && project.created_at ? project.created_at : null;
  setSelectedGroupId(null);
  clearUndoHistory();
  optional(applyScriptedVocabulary);
  optional(renderInspectorProjectBlock);
  optional(resetTranscriptionSessionState);
  resetAnalysisSessionState();

  resetSharedPageState();
  groupedWith = null;
  setProjectScripts(Array.isArray(project.scripts) ? project.scripts : []);
  setScriptDocuments(project.script_documents || null);
  setScriptDecisions(Array.isArray(project.script_decisions) ? project.script_decisions : []);

  setInterviewGroups(project.groups.map(I.rebuildGroup));
  // The B-roll block itself is taken up after the open; its repair (released copies, emptied
  // bins) follows there.
  const repeats = I.keepEachFileOnce(interviewGroups(), project.broll);
  setDroppedFiles(I.unionFiles(interviewGroups()));
  return repeats;
}

// A file the project held more than once is said, and kept where it came first; a clip in a
// group and in B-roll is kept in its group.
function sayRepeats(repeats) {
  const where = (g) => (g.subject_name || '').trim() || 'an unnamed group';
  const paths = [...new Set(repeats.map((r) => r.path))];
  const one = repeats[0];
  let line;
  if (paths.length === 1) {
    line = one.broll && repeats.length === 1
      ? `${one.name} was in ${where(one.keptIn)} and in B-roll; Tobrel keeps it once, in ${where(one.keptIn)}.`
      : `${one.name} was in this project more than once; Tobrel keeps it once, in ${where(one.keptIn)}.`;
  } else {
    line = repeats.every((r) => r.broll)
      ? `${paths.length} files were in a group and in B-roll; Tobrel keeps each once, in its group.`
      : `${paths.length} files were in this project more than once; Tobrel keeps each once, where it came first.`;
  }
  showStatusMessage(line, 12000);
  optional(reportFrontendEvent, 'groups', `files held more than once, kept once: ${paths.join(', ')}`);
}

async function afterOpen(project, epoch, fromPicker, repeats) {
  const stale = () => epoch !== projectEpoch();
  let repaired = 0;
  try {
    const fixed = repairGroupIds(interviewGroups());
    setInterviewGroups(fixed.groups);
    repaired = fixed.remapped.length;
  } catch (e) { console.warn('[workspace] repairGroupIds failed:', e); }
  if (repaired > 0) optional(reportFrontendEvent, 'groups', `repaired group ids: re-minted ${repaired}`);
  try {
    for (const g of interviewGroups()) optional(resetLegacyManualOffsetsOnLoad, g.sync_result);
    await optionalAwait(assignLaneIdsToGroups, interviewGroups());
    await optionalAwait(migrateAudioLanesOnLoad, interviewGroups());
  } catch (e) {
    console.warn('[workspace] lane repair failed:', e);
  }
  if (stale()) return;

  setBrollRecord(project.broll || null);
  moduleCall(BrollQueue, 'afterLoad');

  setBriefQuestions(Array.isArray(project.brief_questions) ? project.brief_questions : []);
  setProjectBrief(typeof project.project_brief === 'string' ? project.project_brief : '');
  setThematicAnchors(Array.isArray(project.thematic_anchors) ? project.thematic_anchors : []);
  optional(renderBriefPanel);
  loadEditorState(project);
  setLastExportResult(null);
  optional(_clearSupportSend);

  applyExportOptions(project.export_options);
  setIncludeNonPrimaryAudio(project.include_non_primary_audio !== false);
  setSeparateDaysByDate(project.separate_days_by_date !== false);
  setProjectPausePolicy(I.pausePolicyFrom(project.pause_policy));
  setExportCompleted(!!project.export_completed);
  const dayToggle = byId('day-separation-toggle');
  if (dayToggle) dayToggle.checked = separateDaysByDate();

  moduleCall(syncSlots.ProxyReadiness, 'registerProject', droppedFiles());
  moduleCall(syncSlots.ProxyReadiness, 'refreshSettings');
  refreshWorkspace();
  setSavedTime(I.savedAtTextOf(project.updated_at, new Date()));
  writtenKey = I.documentKey(projectPath(), I.buildProjectArgument(projectState(brollBlock())));
  optional(startPlacementByTimecode);
  updateProjectNameFromPath(projectPath());
  optional(syncSlots._syncDrawerFoldApply, selectedGroupId());
  optionalAwait(refreshReconciliation);

  moduleCall(syncSlots.TrackAudition, 'schedule', 'open');
  optional(refreshProductionTalkVerdicts, interviewGroups());
  moduleCall(SilencePass, 'schedule', 'open');

  await optionalAwait(_sweepOrphanDocScriptRefs);
  if (stale()) return;
  await optionalAwait(assignDocumentScripts);
  if (stale()) return;

  optional(tryRestoreAnalysisTab);
  optional(updateTabCompletionDots);
  projectChanged();
  if (fromPicker) {
    console.log('Project loaded from:', projectPath());
    optional(syncSlots.hideProgressDrawer);
  }
  await optionalAwait(slots.preloadThumbnails);
  optional(slots.wireHoverThumbnails);
  if (repeats.length && !stale()) sayRepeats(repeats);
  if ((repaired > 0 || repeats.length) && !stale()) saveProject().catch(() => {});
}

const EXPORT_BOXES = {
  include_sync: 'export-opt-sync', include_bins: 'export-opt-bins', include_tobrels: 'export-opt-tobrels',
  include_hero: 'export-opt-hero', include_otb: 'export-opt-otb', include_transcripts: 'export-opt-transcripts',
  include_scripts: 'export-opt-scripts', include_broll: 'export-opt-broll', include_broll_suggested: 'export-opt-broll-suggested',
};

// The loaded export options stand in for check boxes the page does not show.
let loadedExportOptions = {};
function applyExportOptions(opts) {
  loadedExportOptions = opts && typeof opts === 'object' ? opts : {};
  if (!opts || typeof opts !== 'object') {
    setExportNle(null);
    setBrollExportOpts(null);
    return;
  }
  for (const [member, id] of Object.entries(EXPORT_BOXES)) {
    const box = byId(id);
    if (box) box.checked = opts[member] !== false;
  }
  setExportNle(['fcp', 'resolve', 'premiere'].includes(opts.nle) ? opts.nle : null);
  setBrollExportOpts({
    include_broll: opts.include_broll !== false,
    include_broll_suggested: opts.include_broll_suggested !== false,
  });
}

function exportBoxes() {
  const out = {};
  for (const [member, id] of Object.entries(EXPORT_BOXES)) {
    const box = byId(id);
    if (box) out[member] = !!box.checked;
    else if (loadedExportOptions[member] === false) out[member] = false;
  }
  return out;
}

// ---- closing ------------------------------------------------------------------------------

function resetToEmptyState() {
  nextProjectEpoch();
  moduleCall(syncSlots.ProxyReadiness, 'clearProject');
  moduleCall(BrollQueue, 'reset');
  setDroppedFiles([]);
  setInterviewGroups([]);
  setProjectPath(null);
  _firstSaveDone = false;
  writtenKey = null;
  unplacedPath = null;
  paintUnplaced();
  savedMarks = changeMarks;
  setSelectedGroupId(null);
  setProjectMode('observational');
  setProjectType('documentary');
  setProjectCreated(false);
  projectCreatedAt = null;
  optional(applyScriptedVocabulary);
  setLastExportResult(null);
  setExportNle(null);
  setBrollExportOpts(null);
  loadedExportOptions = {};
  setBrollRecord(null);
  optional(_clearSupportSend);
  clearUndoHistory();
  resetSharedPageState();
  groupedWith = null;
  clearEditorState();
  optional(renderReconciliation);
  resetAnalysisSessionState();
  optional(resetTranscriptionSessionState);
  setExportCompleted(false);
  setSeparateDaysByDate(true);
  const dayToggle = byId('day-separation-toggle');
  if (dayToggle) dayToggle.checked = true;
  refreshWorkspace();
  const list = byId('sources-list');
  if (list) list.innerHTML = '';
  const timeline = byId('timeline-container');
  if (timeline) timeline.innerHTML = '';
  removeSaveErrorBanner();
  updateProjectNameFromPath(null);
  const files = byId('status-files');
  if (files) files.textContent = 'No project open';
  setStatusStep('Open or create a project to begin');
  moduleCall(syncSlots.TrackAudition, 'hideStatus');
  setSavedTime('—');
  optional(renderInspectorEmpty);
  optional(syncSlots.updateSyncDrawer);
  optional(switchTab, 'ingest');
  optional(updateTabCompletionDots);
  projectChanged();
}

// ---- saving -------------------------------------------------------------------------------

function removeSaveErrorBanner() {
  const b = byId('save-error-banner');
  if (b) b.remove();
}

function showSaveErrorBanner(error) {
  removeSaveErrorBanner();
  const banner = document.createElement('div');
  banner.id = 'save-error-banner';
  banner.className = 'save-error-banner';
  banner.setAttribute('role', 'alert');
  const text = errText(error).slice(0, 80);
  banner.innerHTML = `<span class="save-error-text">Save failed — your work is not being saved. ${esc(text)}</span>` +
    '<button type="button" class="btn btn-secondary btn-small" data-act="retry">Retry</button>' +
    '<button type="button" class="btn btn-secondary btn-small" data-act="save-as">Save to new location</button>';
  banner.querySelector('[data-act="retry"]').addEventListener('click', () => { saveProject().catch(() => {}); });
  banner.querySelector('[data-act="save-as"]').addEventListener('click', () => { saveProjectAs(); });
  document.body.appendChild(banner);
}

function firstMediaPath(block) {
  if (droppedFiles().length) return droppedFiles()[0].path;
  const clips = block && Array.isArray(block.clips) ? block.clips : [];
  return clips.length ? clips[0].path : null;
}

// Where a file panel opens: beside the project, else beside its media (the core falls back to
// the home folder).
const panelNearPath = () => projectPath() || firstMediaPath(brollBlock()) || null;

function projectState(block) {
  return {
    now: new Date(),
    title: titleText(),
    createdAt: projectCreatedAt,
    projectMode: projectMode(), projectType: projectType(),
    groups: interviewGroups(),
    briefQuestions: briefQuestions(), projectBrief: projectBrief(), thematicAnchors: thematicAnchors(),
    editorState: editorStateForSave(),
    scripts: projectScripts(), scriptDocuments: scriptDocuments(), scriptDecisions: scriptDecisions(),
    exportCompleted: exportCompleted(),
    exportBoxes: exportBoxes(),
    exportNle: exportNle(),
    brollExport: !!optional(_brollHasExport),
    brollExportOpts: brollExportOpts(),
    includeNonPrimaryAudio: includeNonPrimaryAudio(),
    separateDaysByDate: separateDaysByDate(),
    pausePolicy: optional(_pausePolicyResolved) || projectPausePolicy() || null,
    broll: block,
  };
}

async function chooseFirstPath(block) {
  let chosen = null;
  try {
    chosen = await invoke('pick_save_location', { suggestedName: I.suggestedSaveName(titleText()), nearPath: panelNearPath() });
  } catch (e) {
    console.warn('Save dialog failed, using default:', errText(e));
  }
  _firstSaveDone = true;
  if (chosen) return I.withStpExtension(chosen);
  const media = firstMediaPath(block);
  unplacedPath = await invoke('get_default_project_path', { mediaPath: media || '' });
  return unplacedPath;
}

// Answers whether the project was written: nothing to save, or a failure shown in the banner,
// is not a save the page may report as done.
async function saveProject_write() {
  const block = brollBlock();
  if (!droppedFiles().length && !block) return false;
  let path = projectPath();
  if (!_firstSaveDone && !path) path = await chooseFirstPath(block);
  if (!path) throw new Error('No location to save the project');
  if (path !== projectPath()) {
    const old = projectPath();
    setProjectPath(path);
    optional(syncSlots.moveSyncDrawerFolds, old, path);
  }
  const marks = changeMarks;
  const state = projectState(block);
  const project = I.buildProjectArgument(state);
  const key = I.documentKey(path, project);
  if (key === writtenKey) {
    savedMarks = marks;
    return true;
  }
  let answer;
  try {
    answer = await invoke('save_project', { path, project });
  } catch (e) {
    console.warn('[workspace] save failed:', errText(e));
    showSaveErrorBanner(e);
    // What this write held is on no disk: New and Close Project ask before dropping it.
    markProjectChanged();
    return false;
  }
  writtenKey = key;
  if (!projectCreatedAt) projectCreatedAt = project.created_at;
  savedMarks = marks;
  // The file already held this project: it keeps its time, and so does "Saved".
  if (!(answer && answer.unchanged)) setSavedTime(I.savedAtText(new Date()));
  updateProjectNameFromPath(projectPath());
  removeSaveErrorBanner();
  paintUnplaced();
  return true;
}

const saveFlight = I.createSingleFlight(saveProject_write);
function saveProject() {
  projectChanged();
  return saveFlight.run();
}

async function saveProjectAs() {
  try {
    const chosen = await invoke('pick_save_location', { suggestedName: I.suggestedSaveName(titleText()), nearPath: panelNearPath() });
    if (!chosen) return;
    const old = projectPath();
    setProjectPath(I.withStpExtension(chosen));
    optional(syncSlots.moveSyncDrawerFolds, old, projectPath());
    _firstSaveDone = true;
    const written = await saveProject();
    updateProjectNameFromPath(projectPath());
    // The project moved out of the program's own folder: its copy there goes. The core judges
    // by the files, not their spellings: a new path that is the unplaced file through a link is
    // the only copy, which stays, and a later Save As elsewhere asks again.
    if (written && old && unplacedPath && unplacedPath !== projectPath()) {
      const removed = await invoke('remove_unplaced_project', { path: unplacedPath, newPath: projectPath() });
      if (removed === true) {
        unplacedPath = null;
        showStatusMessage(`Project moved to ${projectPath()}`, 8000);
      }
      paintUnplaced();
    }
  } catch (e) {
    console.warn('Save As failed:', errText(e));
  }
}

// ---- thumbnail cache folder ---------------------------------------------------------------

// An unsaved project's thumbnails go under the user's own cache folder, never a shared /tmp name.
async function getCacheDir() {
  const stem = projectPath() ? I.projectStem(projectPath()) : 'Untitled';
  try {
    const dir = await invoke('get_local_cache_dir', { projectStem: stem });
    if (dir) return dir;
  } catch (e) {
    console.warn('[workspace] cache folder failed:', errText(e));
  }
  return projectPath() ? `${I.parentFolder(projectPath())}/.tobrel_cache` : null;
}

// ---- provided ---------------------------------------------------------------------------

slots.showStatusMessage.provide(showStatusMessage);
slots.setStatusStep.provide(setStatusStep);
slots.saveProject.provide(saveProject);
slots.markProjectChanged.provide(markProjectChanged);
slots.refreshWorkspace.provide(refreshWorkspace);
slots.regroupAndRender.provide(regroupAndRender);
slots.hasProjectContent.provide(hasProjectContent);
slots.isProjectUnsaved.provide(isProjectUnsaved);
slots.showNewProjectDialog.provide(showNewProjectDialog);
slots.startProjectFromLauncher.provide(startProjectFromLauncher);
slots.openProjectFromPicker.provide(openProjectFromPicker);
slots.panelNearPath.provide(panelNearPath);
slots.getCacheDir.provide(getCacheDir);
slots.scriptedGroupPlans.provide(scriptedGroupPlans);
slots.effectiveThresholds.provide((group) => I.effectiveThresholds(group, projectMode()));
// The shell calls it when it loaded the page again after its web process ended.
slots.pageRecovered.provide(() => { afterPageRecovered(); });

const modal = byId('new-project-modal');
if (modal) modal.addEventListener('change', () => paintTypeChoices(modal));
const daySwitch = byId('day-separation-toggle');
if (daySwitch) daySwitch.addEventListener('change', onSeparateDaysByDateChange);

// Whether a save is being written or waits its turn (the tests wait for it to settle).
const saveFlightState = () => saveFlight.state();
// Whether a planning of the scripted groups is out.
const scriptedPlanningOut = () => planning !== null;

export { initFileDrop, saveProjectAs, tryLoadExistingProject, resetToEmptyState, cancelNewProjectDialog, resetAnalysisSessionState as _resetAnalysisSessionState, updateProjectNameFromPath, onSeparateDaysByDateChange, updateDaySeparationControl, editorStateForSave, loadEditorState, clearUndoHistory, saveFlightState, scriptedPlanningOut };
