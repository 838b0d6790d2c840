// Sync in the ingest workspace: the gate that decides which groups need sync, placement by
// timecode in the background for the others, the sync run with its progress, refused clips
// moved into a holding group, and the outcome. The pure rules are TobrelSyncFlow; node loads
// this file for them, and the page part needs the workspace only when it is called.
import { TobrelPageLogic } from '../page-logic.js';
import { TobrelTimecode } from '../timecode.js';
import { byId, errText } from '../page-kit.js';
import * as slots from './sync-slots.js';
import { groupNounFor, groupNounForSet, groupNounRunning, unnamedGroupLabel } from './scripted-slots.js';
import { markProjectChanged, saveProject, setStatusStep, brollAfterSync as classifyBrollAfterSync, refreshAfterGroupChange, renderSourcesList, renderTimeline } from './workspace-slots.js';
import { interviewGroups, projectEpoch, selectedGroupId } from './workspace.js';
import { TobrelIngestLogic } from './ingest-logic.js';
import { rederiveLanesAfterMembershipChange, resyncFromScratch } from './lanes.js';
import { runAllQualityChecks, updateStepBar, updateToolbar } from './quality.js';
import { TobrelTimeline } from './timeline.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const SYNC_GATE_DEFAULT_FPS = TobrelTimecode.DEFAULT_FPS;
const NOTHING_TO_SYNC_NOTE = 'Each roll is placed by its own timecode';
const PLACED_BY_TIMECODE_LINE = 'Placed by timecode — nothing to sync';
const DAY_SECS = 86400;
const UNPLACED_GROUP_NAME = 'Unplaced — needs manual sync';
const UNPLACED_GROUP_CODE = 'UNP';
const PART_SEP = '\u001f';
const FILE_SEP = '\u001e';

const isNum = Number.isFinite; // never true of a non-number
const isMap = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const baseName = (p) => String(p || '').split('/').pop();
const parentOf = (p) => {
  const s = String(p || '');
  const i = s.lastIndexOf('/');
  return i > 0 ? s.slice(0, i) : '';
};

// ---- the sync gate ------------------------------------------------------------------------

function syncGateTcSecs(file) {
  if (!file || file.timecode_status !== 'ok' || typeof file.timecode_start !== 'string') return null;
  const parts = file.timecode_start.replace(/;/g, ':').split(':');
  if (parts.length !== 4 || !parts.every((p) => /^\d+$/.test(p))) return null;
  const [h, m, s, f] = parts.map(Number);
  const rate = isNum(file.frame_rate) && file.frame_rate > 0 ? file.frame_rate : SYNC_GATE_DEFAULT_FPS;
  const secs = h * 3600 + m * 60 + s + f / rate;
  return Math.abs(secs) <= 0.001 ? null : secs;
}

// Measured or hand-made work that only a sync run can keep or redo.
function carriesSyncWork(sr) {
  if (!isMap(sr)) return false;
  if (isMap(sr.lane_offsets_manual) && Object.keys(sr.lane_offsets_manual).length) return true;
  if (isMap(sr.checked_placements) && Object.keys(sr.checked_placements).length) return true;
  if (isNum(sr.manual_offset_frames) && sr.manual_offset_frames !== 0) return true;
  const offsets = Array.isArray(sr.file_offsets) ? sr.file_offsets : [];
  return offsets.some((o) => !o || (o.offset_origin !== 'reference' && o.offset_origin !== 'tc_derived'));
}

const deviceSignature = (f) => [f.codec || '', f.audio_track_count || 0, f.is_bwf ? 1 : 0, f.reel_name || ''].join(PART_SEP);
const distinct = (xs) => new Set(xs).size;

function groupNeedsSync(g) {
  if (!g || typeof g !== 'object' || !Array.isArray(g.files) || !g.files.length) return true;
  if (g._placementRefused || g.subject_name === UNPLACED_GROUP_NAME) return true;
  if (carriesSyncWork(g.sync_result)) return true;
  const files = g.files;
  if (g._syncForced || files.some((f) => f.lane_assignment_origin === 'Explicit' || String(f.lane_id || '').includes('~clock'))) return true;
  if (files.length === 1) return false;
  const kinds = distinct(files.map((f) => f.file_type));
  if (kinds > 1) return true;
  const kind = files[0].file_type;
  if (kind === 'audio') {
    if (distinct(files.map((f) => parentOf(f.path))) > 1 || distinct(files.map(deviceSignature)) > 1) return true;
  } else if (kind === 'video') {
    if (distinct(files.map((f) => f.lane_id || '')) > 1) return true;
  } else {
    return true;
  }
  const ranges = [];
  for (const f of files) {
    const start = syncGateTcSecs(f);
    const d = f.duration_secs;
    if (start === null || !isNum(d) || d <= 0 || start + d > DAY_SECS) return true;
    ranges.push([start, start + d]);
  }
  ranges.sort((a, b) => a[0] - b[0]);
  for (let i = 0; i < ranges.length; i++) {
    for (let j = i + 1; j < ranges.length && ranges[j][0] < ranges[i][1]; j++) {
      if (Math.min(ranges[i][1], ranges[j][1]) - ranges[j][0] > 0) return true;
    }
  }
  return false;
}

function isPlacedByTimecode(group) {
  return !!(group && isMap(group.sync_result) && group.sync_result.placement === 'timecode');
}

function placementAskSignature(group) {
  return (group.files || []).map((f) => [f.path, f.lane_id, f.timecode_start, f.timecode_status, f.duration_secs, f.frame_rate]
    .map((v) => (v === null || v === undefined ? '' : String(v))).join(PART_SEP)).join(FILE_SEP);
}

// ---- page-made records and texts ----------------------------------------------------------

function pageMadeRecord(group) {
  const files = group.files || [];
  if (files.length === 1) {
    return { status: 'confirmed', confidence: 100, reference_file: files[0].path, file_offsets: [], manual_offset_frames: 0 };
  }
  return failedRecord();
}

function failedRecord(errorText) {
  const r = { status: 'failed', confidence: 0, reference_file: '', file_offsets: [], manual_offset_frames: 0 };
  if (errorText !== undefined) r.debug_log = errorText;
  return r;
}

function refusalLine(refusal) {
  const name = refusal.filename || baseName(refusal.file_path);
  const secs = Math.round(Math.abs(isNum(refusal.tc_delta_secs) ? refusal.tc_delta_secs : 0));
  return `${name} — not placed: matched weakly, and the placement would have defied its own timecode by ${secs} s. Moved to “${UNPLACED_GROUP_NAME}”.`;
}

// The closing words of a run: {line, color, detail} for the status line and the drawer.
// verdicts: the sync verdict (the timeline's groupSyncVerdict) of each group the run's answers
// reached, so the line counts what the badges and the drawer show. setAside: the groups whose
// answer reached none, as they changed or went while it ran. nouns.running(n) words groups the
// way the workspace does. unreadLines name the clips whose sound could not be read: the detail
// says so.
function syncOutcome(verdicts, refusalLines, nouns, unreadLines = [], setAside = 0) {
  const k = refusalLines.length;
  const why = unreadLines.length ? ` · ${unreadLines.join(' · ')}` : '';
  const failed = verdicts.filter((v) => v === 'failed').length;
  const approximate = verdicts.filter((v) => v === 'check').length;
  if (k) {
    return { line: `Sync complete — ${k} clip${k === 1 ? '' : 's'} refused, moved to ${UNPLACED_GROUP_NAME}`, color: 'var(--error)', detail: refusalLines.join(' · ') };
  }
  if (setAside && !verdicts.length) {
    return { line: `Sync placed nothing — the ${nouns.running(setAside)} changed while it ran; run sync again`, color: 'var(--error)', detail: 'placed nothing' };
  }
  if (failed) {
    return { line: `Sync complete — ${failed} ${nouns.running(failed)} need${failed === 1 ? 's' : ''} manual sync`, color: 'var(--error)', detail: `${failed} need manual sync${why}` };
  }
  if (setAside) {
    return { line: `Sync complete — ${setAside} ${nouns.running(setAside)} changed while it ran; run sync again`, color: 'var(--warn)', detail: `${setAside} changed while it ran${why}` };
  }
  if (approximate) return { line: `Sync complete — ${approximate} to check`, color: 'var(--warn)', detail: `${approximate} to check${why}` };
  // A clip that was not heard is never "looks good", whatever the verdicts say.
  if (unreadLines.length) return { line: `Sync complete — ${unreadLines.length} clip${unreadLines.length === 1 ? '' : 's'} not heard`, color: 'var(--warn)', detail: unreadLines.join(' · ') };
  return { line: 'Sync complete — looks good', color: 'var(--ok)', detail: 'looks good' };
}

function preparingAudioDetail(fileCount) {
  const n = isNum(fileCount) ? fileCount : 0;
  return n ? `Decoding ${n} file${n === 1 ? '' : 's'} for waveform analysis` : '';
}

const api = {
  SYNC_GATE_DEFAULT_FPS, NOTHING_TO_SYNC_NOTE, PLACED_BY_TIMECODE_LINE, UNPLACED_GROUP_NAME, UNPLACED_GROUP_CODE,
  syncGateTcSecs, groupNeedsSync, isPlacedByTimecode, placementAskSignature, pageMadeRecord, failedRecord,
  refusalLine, syncOutcome, preparingAudioDetail,
};
slots.groupNeedsSync.provide(groupNeedsSync);

// ---- the page -----------------------------------------------------------------------------

const W = root;
const groups = () => interviewGroups();
const epochNow = () => projectEpoch();
const hasCore = () => !!(W.tobrelBridge && typeof W.tobrelBridge.invoke === 'function');

const { optional, optionalAwait } = TobrelPageLogic.pageCalls('sync');

// The project's words for groups belong to the script-document module.
const plainNoun = (n) => (Math.abs(n) === 1 ? 'group' : 'groups');
const nouns = {
  running: (n) => optional(groupNounRunning, n) || plainNoun(n),
  forSet: (set, n) => optional(groupNounForSet, set, n) || plainNoun(n),
  forGroup: (g, n) => optional(groupNounFor, g, n) || plainNoun(n),
};

function groupName(g, i) {
  const n = g && typeof g.subject_name === 'string' ? g.subject_name.trim() : '';
  return n || `Group ${i}`;
}
function displayName(g) {
  const n = g && typeof g.subject_name === 'string' ? g.subject_name.trim() : '';
  if (n) return n;
  return optional(unnamedGroupLabel) || 'Unnamed';
}

function progress(label, detail, pct, status, interviewName) {
  optional(slots.updateProgressDrawer, { label, detail, progress: pct, status: status || 'processing', interviewName: interviewName || '' });
}
function hideProgressLater() {
  setTimeout(() => optional(slots.hideProgressDrawer), 3000);
}
function statusLine(text, color) {
  if (setStatusStep.provided) setStatusStep(text, color);
}

// A sync result the page holds that the file on disk does not yet: the next save keeps it.
function markChanged() {
  optional(markProjectChanged);
}

function repaint() {
  optional(runAllQualityChecks);
  optional(renderTimeline);
  optional(updateToolbar);
  optional(updateStepBar);
}

function showSelectedGroup() {
  const id = selectedGroupId();
  const g = id ? groups().find((x) => x.id === id) : null;
  if (!g) return;
  optional(slots.showGroupInspector, g);
  optional(slots.updateSyncDrawer, g.id);
}

function brollAfterSync() { optional(classifyBrollAfterSync); }


// ---- placement by timecode ----------------------------------------------------------------

const placing = new Set(); // group ids whose placement is being asked
let retryTimer = null;

function scheduleRetry(epoch) {
  if (retryTimer) return;
  retryTimer = setTimeout(() => {
    retryTimer = null;
    if (epoch === epochNow()) startPlacementByTimecode();
  }, 0);
}

async function placeGroupsByTimecode() {
  if (!hasCore()) return 0;
  const todo = groups().filter((g) => !g.sync_result && !placing.has(g.id) && !groupNeedsSync(g));
  if (!todo.length) return 0;
  const epoch = epochNow();
  let stored = 0;
  let refused = 0;
  let retry = false;
  // A regroup replaces the group objects while the core works: each answer goes to the group
  // shown under the id it was asked for, when that group still holds the files asked about;
  // otherwise the groups shown are asked again.
  const shownAs = (id) => groups().find((x) => x.id === id) || null;
  for (const { id } of todo) {
    const g = shownAs(id);
    if (!g || g.sync_result || placing.has(id) || groupNeedsSync(g)) continue;
    const sig = placementAskSignature(g);
    placing.add(id);
    let answer;
    let failed = null;
    try {
      answer = await W.tobrelInvoke('place_by_timecode', { files: g.files });
    } catch (e) {
      failed = e;
    } finally {
      placing.delete(id);
    }
    if (failed !== null) console.log('[sync-gate] placement refused — the group keeps the sync flow:', errText(failed));
    // The workspace was opened or reset meanwhile: this answer is for groups that are gone, and
    // a pass the new workspace started skipped the groups this one was asking about.
    if (epoch !== epochNow()) { scheduleRetry(epochNow()); return 0; }
    const shown = shownAs(id);
    if (shown && shown.sync_result) continue;
    if (!shown || placementAskSignature(shown) !== sig) { retry = true; continue; }
    if (failed !== null) { shown._placementRefused = true; refused += 1; }
    else if (isMap(answer) && !groupNeedsSync(shown)) { shown.sync_result = answer; stored += 1; }
  }
  if (!stored && !refused) {
    if (retry) scheduleRetry(epoch);
    return 0;
  }
  // Placement by timecode is made again from the files at every open: the next save keeps it,
  // but closing without one loses nothing, so it asks no question of its own.
  repaint();
  showSelectedGroup();
  if (retry) scheduleRetry(epoch);
  return stored;
}

function startPlacementByTimecode() {
  return placeGroupsByTimecode().catch((e) => { console.warn('[sync-gate] placement failed:', e); return 0; });
}

// ---- refusals -----------------------------------------------------------------------------

function findOrCreateUnplacedGroup() {
  const list = groups();
  let g = list.find((x) => x.subject_name === UNPLACED_GROUP_NAME);
  if (g) return g;
  const I = TobrelIngestLogic;
  g = I && typeof I.newGroupRecord === 'function' ? I.newGroupRecord(`group-unplaced-${Date.now()}`)
    : { id: `group-unplaced-${Date.now()}`, files: [], sync_result: null };
  g.subject_name = UNPLACED_GROUP_NAME;
  g.short_code = UNPLACED_GROUP_CODE;
  g._codeManuallySet = true;
  list.push(g);
  return g;
}

async function applySyncRefusals(group) {
  const sr = group.sync_result;
  const refusals = isMap(sr) && Array.isArray(sr.refusals) ? sr.refusals.filter((r) => r && r.file_path) : [];
  if (!refusals.length) return [];
  const unplaced = findOrCreateUnplacedGroup();
  const lines = [];
  for (const r of refusals) {
    const at = group.files.findIndex((f) => f.path === r.file_path);
    if (at < 0 || group === unplaced) continue;
    const [file] = group.files.splice(at, 1);
    file.manually_assigned = true;
    unplaced.files.push(file);
    lines.push(refusalLine(r));
  }
  if (lines.length) {
    const fresh = group.sync_result;
    await optionalAwait(rederiveLanesAfterMembershipChange, [group, unplaced]);
    group.sync_result = fresh;
    for (const line of lines) console.log(`[SYNC REFUSED] ${line}`);
  }
  return lines;
}

// ---- the sync run -------------------------------------------------------------------------

let syncRunDepth = 0;
const resyncing = new Set(); // group ids re-synced from the inspector
const current = { name: null, line: '' };

let listenerInstalled = false;
function installSyncFallbackListener() {
  if (listenerInstalled || typeof W.tobrelListen !== 'function') return;
  listenerInstalled = true;
  W.tobrelListen('sync-progress', (ev) => {
    const p = ev && ev.payload;
    if (!p || p.phase !== 'preparing_audio') return;
    progress(`Preparing audio — ${current.name || 'group'}…`, preparingAudioDetail(p.file_count), -1, 'processing', current.line);
  });
}

const nextFrame = () => new Promise((resolve) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
  else setTimeout(resolve, 16);
});

function referencePathOf(g) {
  const ts = g.transcription_source;
  return ts && typeof ts === 'object' && typeof ts.file_path === 'string' && ts.file_path ? ts.file_path : null;
}

// A regroup replaces the group objects while the core works: an answer goes to the group shown
// when it comes under the id it was asked for, when that group still holds the files it was
// asked about in the same project. answerTarget(group) at the ask gives the lookup, which
// answers that group or null.
const pathsOf = (g) => (g.files || []).map((f) => f.path).sort().join(FILE_SEP);
function answerTarget(asked) {
  const { id } = asked;
  const paths = pathsOf(asked);
  const epoch = epochNow();
  return () => {
    if (epoch !== epochNow()) return null;
    const g = groups().find((x) => x.id === id);
    return g && pathsOf(g) === paths ? g : null;
  };
}

// Prepares the group shown under `id`, asks the core and stores the answer on the group shown
// under that id when it comes. Answers {group, lines} (the refusal lines), or null when no
// shown group took the answer. A failed ask stores the failed record the same way.
async function syncOneGroup(id) {
  const epoch = epochNow();
  const before = groups().find((x) => x.id === id);
  if (!before) return null;
  await optionalAwait(resyncFromScratch, before);
  const g = epoch === epochNow() ? groups().find((x) => x.id === id) : null;
  if (!g) return null;
  const target = answerTarget(g);
  if ((g.files || []).length < 2) {
    g.sync_result = pageMadeRecord(g);
    return { group: g, lines: [] };
  }
  installSyncFallbackListener();
  let answer;
  let failure = null;
  try {
    answer = await W.tobrelInvoke('run_sync_check', { files: g.files, referencePath: referencePathOf(g) });
  } catch (e) {
    failure = e;
  }
  const shown = target();
  if (!shown) {
    console.log(`[SYNC] ${displayName(g)}: its files changed while it synced; the answer is set aside`);
    return null;
  }
  if (failure !== null) {
    console.warn('Sync check failed for group', displayName(shown), errText(failure));
    shown.sync_result = failedRecord(errText(failure));
    return { group: shown, lines: [] };
  }
  shown.sync_result = isMap(answer) ? answer : failedRecord('The sync engine gave no result');
  const conf = isNum(shown.sync_result.confidence) ? Math.round(shown.sync_result.confidence) : 0;
  console.log(`[SYNC] ${displayName(shown)}: ${shown.sync_result.status} (${conf}%)${shown.sync_result.debug_log ? `\n${shown.sync_result.debug_log}` : ''}`);
  return { group: shown, lines: await applySyncRefusals(shown) };
}

function paintRunning() {
  const sync = byId('btn-confirm');
  if (sync) { sync.textContent = 'Syncing…'; sync.disabled = true; }
  const transcribe = byId('btn-transcribe');
  if (transcribe) { transcribe.disabled = true; transcribe.title = 'Sync in progress…'; }
  const secondary = byId('btn-ingest-secondary');
  if (secondary && !secondary.hidden) secondary.textContent = 'Syncing…';
}

let running = null;
async function runSyncCheck() {
  if (running) return running;
  const all = groups();
  const todo = all.filter(groupNeedsSync);
  if (!all.length || !todo.length) return undefined;
  running = runSyncGroups(all, todo).finally(() => { running = null; });
  return running;
}

async function runSyncGroups(all, todo) {
  paintRunning();
  const n = todo.length;
  progress(todo.length === all.length ? `Syncing all ${nouns.running(2)}…` : `Syncing ${n} ${nouns.forSet(todo, n)}…`, '', 0);
  const refusalLines = [];
  const unreadLines = [];
  // The groups the answers reached, looked up by id as each came: the objects of `todo` may
  // have been replaced by then.
  const reached = [];
  let setAside = 0;
  const epoch = epochNow();
  syncRunDepth += 1;
  try {
    for (let i = 1; i <= n; i++) {
      const { id } = todo[i - 1];
      const name = groupName(todo[i - 1], i);
      statusLine(`Syncing "${name}"… (${i} of ${n})`, 'var(--brand)');
      current.line = `${i} of ${n} ${nouns.running(2)}`;
      progress('Running sync check', current.line, Math.round(((i - 1) / n) * 100), 'processing', name);
      current.name = name;
      try {
        const now = groups().find((x) => x.id === id);
        if (now && (now.files || []).length >= 2) { await nextFrame(); await nextFrame(); }
        const done = await syncOneGroup(id);
        if (!done) { setAside += 1; continue; }
        reached.push(done.group);
        for (const line of done.lines) refusalLines.push(`${name}: ${line}`);
        for (const u of TobrelTimeline.unreadAudioOf(done.group.sync_result)) unreadLines.push(`${name}: ${TobrelTimeline.unreadAudioLine(u)}`);
      } catch (e) {
        console.warn('Sync check failed for group', name, errText(e));
        const shown = epoch === epochNow() ? groups().find((x) => x.id === id) : null;
        if (shown) { shown.sync_result = failedRecord(errText(e)); reached.push(shown); } else setAside += 1;
      } finally {
        current.name = null;
        current.line = '';
      }
    }
  } finally {
    syncRunDepth -= 1;
  }
  brollAfterSync();
  repaint();
  optional(renderSourcesList);
  if (saveProject.provided) await saveProject().catch((e) => console.warn('[sync] save failed:', e));
  // Sync can move clips between lanes: every view of the groups (list, timeline, inspector,
  // drawer) is drawn again from them, the workspace's own refresh.
  if (refreshAfterGroupChange.provided) optional(refreshAfterGroupChange); else showSelectedGroup();
  const verdicts = reached.map((g) => TobrelTimeline.groupSyncVerdict(groups().find((x) => x.id === g.id) || g));
  const out = syncOutcome(verdicts, refusalLines, nouns, unreadLines, setAside);
  statusLine(out.line, out.color);
  progress('Sync check complete', out.detail, 100, 'complete', '');
  hideProgressLater();
  return out;
}

// The inspector's "Re-sync this group": one group, the same preparation, no save of its own.
async function resyncGroup(groupId, button) {
  const g = groups().find((x) => x.id === groupId);
  if (!g || resyncing.has(g.id)) return false;
  const label = button ? button.textContent : '';
  if (button) { button.textContent = 'Syncing…'; button.disabled = true; button.classList.add('is-dim'); }
  const name = displayName(g);
  progress(`Syncing ${name}…`, '', -1);
  resyncing.add(groupId);
  current.name = name;
  const epoch = epochNow();
  let shown = null;
  try {
    const done = await syncOneGroup(groupId);
    shown = done && done.group;
    brollAfterSync();
  } catch (e) {
    console.warn('Sync check failed for group', name, errText(e));
    shown = epoch === epochNow() ? groups().find((x) => x.id === groupId) || null : null;
    if (shown) shown.sync_result = failedRecord(errText(e));
  } finally {
    resyncing.delete(groupId);
    current.name = null;
    if (button) { button.textContent = label; button.disabled = false; button.classList.remove('is-dim'); }
  }
  markChanged();
  const failed = shown && shown.sync_result && shown.sync_result.status === 'failed';
  if (!shown) progress('Sync placed nothing', `${name} changed while it ran`, 100, 'error');
  else progress('Sync complete', failed ? `${name} · Failed` : name, 100, failed ? 'error' : 'complete');
  hideProgressLater();
  optional(refreshAfterGroupChange);
  startPlacementByTimecode();
  return true;
}

function resyncGroupFromInspector(groupId) {
  const button = document.querySelector('#inspector-content button[data-act="resync"]');
  return resyncGroup(groupId, button);
}

function syncSelectedGroupAnyway() {
  const id = selectedGroupId();
  const g = id ? groups().find((x) => x.id === id) : null;
  if (!g || !isPlacedByTimecode(g)) return undefined;
  g._syncForced = true;
  g.sync_result = null;
  optional(updateToolbar);
  return runSyncCheck();
}

// The drawer's own re-sync names its group for the progress listener.
function setSyncProgressName(name) { current.name = name || null; }
// Whether a placement by timecode is being asked of the core.
const placingByTimecode = () => placing.size > 0;

slots.runSyncCheck.provide(runSyncCheck);
slots._syncInFlight.provide(() => syncRunDepth > 0 || resyncing.size > 0);
slots._syncRunning.provide(() => syncRunDepth > 0);

export {
  api as TobrelSyncFlow, isPlacedByTimecode, syncGateTcSecs, placementAskSignature,
  placeGroupsByTimecode, startPlacementByTimecode, syncSelectedGroupAnyway, resyncGroupFromInspector, applySyncRefusals,
  installSyncFallbackListener, setSyncProgressName as _setSyncProgressName, answerTarget as _syncAnswerTarget,
  placingByTimecode as _placingByTimecode,
};
