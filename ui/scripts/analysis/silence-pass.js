// The pause pass in the background: whenever the interviews may hold new pauses, the core listens
// to them (compute_silence_regions), the "silence" regions it answers are merged into the open
// project without touching the editor's decisions, and one line in the status bar says how far it
// got. One batch at a time; asking during a batch queues a single re-run. A generation counter
// drops whatever a superseded batch still answers.
import { TobrelPageLogic, plural, onProjectChange } from '../page-logic.js';
import { list } from '../page-kit.js';
import { exportGroupWire, transcriptionSourceLaneIds } from '../export/export-wire.js';
import { handlesFrames as exportHandlesFrames } from '../export/export-state.js';
import { _analysisSuppressed, _groupIsNonInterviewFace, projectHoldsDocument, _projectIsScripted } from '../ingest/scripted-slots.js';
import { saveProject, showStatusMessage } from '../ingest/workspace-slots.js';
import { interviewGroups, projectEpoch, projectMode } from '../ingest/workspace.js';
import { setText } from '../escape.js';
import { isMissingCommandError } from '../bridge.js';
import { currentTab } from '../shell/shell-state.js';
import { SilencePass, _getAnalysisView, invalidateExport, renderMergedCards } from './slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const W = root;
const KIND = 'silence';
const TOLERANCE_SECS = 0.001;
const DEFAULT_HANDLES_FRAMES = 24;
const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const orDefault = (v, d) => (v === undefined || v === null ? d : v);
const copy = (v) => JSON.parse(JSON.stringify(v));
const errText = (e) => (e && typeof e.message === 'string' ? e.message : String(e));
const { optional, optionalAwait } = TobrelPageLogic.pageCalls('pauses');
const byId = (id) => (W.document && typeof W.document.getElementById === 'function' ? W.document.getElementById(id) : null);
const groups = () => list(interviewGroups());

// ---- module state ------------------------------------------------------------------------------

let generation = 0;
let running = null;  // { gen, promise }
let rerun = false;
let lastReason = null;
let statusOff = false;
let found = 0;
let total = 0;
let done = 0;
const shownNotes = new Set();

// ---- which groups, and what is sent ------------------------------------------------------------

function _laneIdsOf(group) {
  const own = list(group && group.transcription_lane_ids).filter((id) => typeof id === 'string' && id);
  if (own.length) return own;
  return typeof transcriptionSourceLaneIds === 'function' ? transcriptionSourceLaneIds(group && group.transcription_source) : [];
}

function _eligible(group) {
  if (!isObj(group) || group.script_id || list(group.takes).length) return false;
  if (optional(_groupIsNonInterviewFace, group)) return false;
  const t = group.transcript;
  return isObj(t) && list(t.lines).length > 0 && _laneIdsOf(group).length > 0;
}

function _pending() {
  const all = groups();
  if (optional(_projectIsScripted, all)) return [];
  if (optional(projectHoldsDocument) && optional(_analysisSuppressed, all)) return [];
  return all.filter(_eligible);
}

function _payload(pending) {
  return list(pending).map((g) => {
    const base = copy({
      id: g.id,
      subject_name: orDefault(g.subject_name, ''),
      short_code: orDefault(g.short_code, ''),
      files: orDefault(g.files, []),
      transcript: orDefault(g.transcript, null),
      transcription_track: orDefault(g.transcription_track, 1),
      script_id: orDefault(g.script_id, null),
      regions: orDefault(g.regions, []),
      region_kept: orDefault(g.region_kept, []),
    });
    return Object.assign(base, exportGroupWire(g));
  });
}

// ---- merging what came back --------------------------------------------------------------------

const sameBounds = (a, b) => Math.abs(num(a.start_secs) - num(b.start_secs)) <= TOLERANCE_SECS &&
  Math.abs(num(a.end_secs) - num(b.end_secs)) <= TOLERANCE_SECS;

// Regions of `kind` the editor has not decided on give way to the fresh ones; decided ones stay
// even when the pass no longer finds them, and a fresh region already present is not added twice.
function _mergeRegions(existing, fresh, kept, kind = KIND) {
  const decided = list(kept).filter((d) => isObj(d) && d.kind === kind);
  const out = list(existing).filter((r) => isObj(r) && (r.kind !== kind || decided.some((d) => sameBounds(d, r))));
  for (const r of list(fresh)) {
    if (!isObj(r) || r.kind !== kind) continue;
    if (out.some((x) => x.kind === kind && sameBounds(x, r))) continue;
    out.push(copy(r));
  }
  return out.sort((a, b) => num(a.start_secs) - num(b.start_secs));
}

function showNote(groupId, subjectName, note) {
  const key = `${groupId}|${note}`;
  if (shownNotes.has(key)) return;
  shownNotes.add(key);
  const name = typeof subjectName === 'string' && subjectName ? subjectName : 'this interview';
  optional(showStatusMessage, `Pauses: ${name} \u2014 ${note}`, 7000);
}

// Answers the number of pauses now on the live groups it touched; crew-talk regions are not pauses.
function _applyResults(results, gen = generation) {
  if (gen !== generation) return 0;
  const live = new Map(groups().filter(isObj).map((g) => [g.id, g]));
  let count = 0;
  for (const r of list(results)) {
    if (!isObj(r)) continue;
    const g = live.get(r.group_id);
    if (g) {
      g.regions = _mergeRegions(g.regions, r.regions, g.region_kept);
      g.region_kept = list(g.region_kept);
      count += g.regions.filter((x) => x.kind === KIND).length;
    }
    for (const note of list(r.unheard)) if (typeof note === 'string' && note) showNote(r.group_id, r.subject_name, note);
  }
  found = count;
  return count;
}

// ---- the status entry --------------------------------------------------------------------------

// state: { state: "running", done, total } | { state: "finished", found } | anything else.
function _statusText(s) {
  const st = s || {};
  if (st.state === 'running') return `Listening for pauses \u00b7 ${st.done} of ${plural(st.total, 'interview')}`;
  if (st.state === 'finished') {
    return st.found > 0 ? `Found ${plural(st.found, 'pause')} inside answers` : 'No pauses over 3 s inside answers';
  }
  return '';
}

// The notice is about the project it was heard in: another project, or none, takes it down.
let statusEpoch = null;
const epochNow = () => projectEpoch();

function statusLine(s) {
  if (statusOff) return '';
  const text = _statusText(s);
  statusEpoch = text ? epochNow() : null;
  const item = byId('status-pauses-item');
  setText(byId('status-pauses-notice'), text);
  const dot = byId('status-pauses-dot');
  if (dot && dot.style) dot.style.background = s && s.state === 'running' ? 'var(--brand)' : 'var(--green)';
  if (item) item.hidden = !text;
  return text;
}

function hideStatus() {
  statusOff = true;
  const item = byId('status-pauses-item');
  if (item) item.hidden = true;
}

// ---- running ------------------------------------------------------------------------------------

function handlesFrames() {
  const v = exportHandlesFrames();
  return Number.isInteger(v) && v >= 0 ? v : DEFAULT_HANDLES_FRAMES;
}

function repaintViews() {
  if (currentTab() !== 'analysis') return;
  if (_getAnalysisView.provided && optional(_getAnalysisView) !== 'concept') return;
  optional(renderMergedCards);
}

const paintRunning = () => statusLine({ state: 'running', done, total });

async function runBatch(pending, gen) {
  total = pending.length;
  done = 0;
  paintRunning();
  const off = typeof W.tobrelListen === 'function' ? W.tobrelListen('export-progress', (ev) => {
    const p = ev && ev.payload;
    if (!isObj(p) || p.phase !== 'regions' || gen !== generation) return;
    const n = Number(p.n);
    const i = Number(p.i);
    if (!(n > 0 && i > 0)) return;
    total = n;
    done = Math.min(i - 1, n);
    paintRunning();
  }) : () => {};
  let results;
  try {
    results = await W.tobrelInvoke('compute_silence_regions', {
      groups: _payload(pending), handlesFrames: handlesFrames(), projectMode: orDefault(projectMode(), null),
    });
  } catch (e) {
    off();
    console.warn('[pauses] the pause pass could not run:', e);
    // A project closed meanwhile has nothing to hear about its failure, and a build without
    // the pass would otherwise cover the status line on every open.
    if (gen !== generation) return;
    if (!isMissingCommandError(e)) optional(showStatusMessage, errText(e), 8000);
    statusLine({ state: 'not-run' });
    return;
  }
  off();
  if (gen !== generation) return;
  done = total;
  _applyResults(results, gen);
  optional(invalidateExport);
  await optionalAwait(saveProject);
  if (gen !== generation) return;
  repaintViews();
  statusLine({ state: 'finished', found });
}

function schedule(reason) {
  lastReason = reason;
  if (running) { rerun = true; return running.promise; }
  const pending = _pending();
  if (!pending.length) return Promise.resolve();
  statusOff = false;
  const batch = { gen: generation, promise: null };
  running = batch;
  batch.promise = (async () => {
    try {
      await runBatch(pending, batch.gen);
    } catch (e) {
      console.warn('[pauses] the pause pass stopped:', e);
    }
    // A batch that cancel let go no longer owns the queue.
    if (running !== batch) return;
    running = null;
    if (rerun) {
      rerun = false;
      await schedule(lastReason);
    }
  })();
  return batch.promise;
}

function cancel() {
  generation += 1;
  rerun = false;
  running = null;
  found = 0;
  shownNotes.clear();
  hideStatus();
}

onProjectChange(() => { if (statusEpoch !== null && statusEpoch !== epochNow()) { statusEpoch = null; cancel(); } });

Object.assign(SilencePass, {
  schedule, cancel, statusLine, hideStatus,
  _pending, _eligible, _payload, _statusText, _laneIdsOf, _mergeRegions, _applyResults,
  _generation: () => generation,
  _found: () => found,
  _running: () => !!running,
});
