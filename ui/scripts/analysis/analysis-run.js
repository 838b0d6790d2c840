// The cross-interview analysis run from the page: interviewer detection first, speech-map hints,
// one request for every ready interview, each interview's result landed (crew talk, settled
// segments, hero quotes), and the drawer's and status bar's words for each outcome.
import { TobrelPageLogic } from '../page-logic.js';
import { list } from '../page-kit.js';
import { updateProgressDrawer, hideProgressDrawer, transcribeSingleGroup } from '../ingest/sync-slots.js';
import { _isScriptedGroup } from '../ingest/scripted-slots.js';
import { showAccountModal, tobrelAuth } from '../auth/slots.js';
import { TOBREL_SIGN_IN_REQUIRED } from '../auth/session.js';
import { BrollQueue } from '../ingest/broll-slots.js';
import { saveProject, showStatusMessage } from '../ingest/workspace-slots.js';
import { interviewGroups } from '../ingest/workspace.js';
import { escapeHtml } from '../escape.js';
import { setAnalysisDrawerLock, analysisDrawerLock, setExportCompleted } from '../shell/shell-state.js';
import { TOBREL_UPDATE_REQUIRED } from '../bridge.js';
import { showAlertModal, showConfirmModal, showUpdateRequired, updateTabCompletionDots } from '../shell/slots.js';
import { normalizeAnalysisSegments } from './analysis-segments.js';
import { TobrelRegions } from './region-rules.js';
import { syncHeroQuotesToAnalysis } from './hero-quotes.js';
import { briefQuestions as askedQuestions, projectBrief, thematicAnchors } from './analysis-state.js';
import { SilencePass, _editorStateLive, _redrawAnalysis, buildMergedCards, completeSetupProgress, failSetupProgress, pickerArmForRun, pickerMaybeShow, renderProjectAnalysis, runInterviewerDetection, startAnalysisProgress, updateInputsRerunButton, updateLaunchRunButton } from './slots.js';
import * as slots from './slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const W = root;
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const hasText = (s) => typeof s === 'string' && s.trim() !== '';
const errText = (e) => (e && typeof e.message === 'string' ? e.message : String(e));
const { optional, optionalAwait, moduleCall } = TobrelPageLogic.pageCalls('analysis');
const groups = () => list(interviewGroups());
const PAUSE_WAIT_MS = 60000;
const FLAG_HEADER = 'SPEECH MAP FLAGS — These lines fall in low-volume regions and may be interviewer questions:';
const SIGN_IN_TEXT = 'Sign in to analyze your interviews — Tobrel will email you a magic link.';
const STRIP_TEXTS = ['Sending transcripts to the Tobrel server...', 'Identifying concepts and themes...', 'Organizing segments...',
  'Building concept cards...', 'Almost done...'];
const STRIP_MS = 4000;

const complete = (g) => !!g && !!g.transcript && g.transcript.status === 'complete' && Array.isArray(g.transcript.lines);
const detected = (g) => !!(g.transcript.interviewer_detected || g.transcript.interviewer_detection_failed);
const nameOf = (g) => (hasText(g && g.subject_name) ? g.subject_name.trim() : 'Unnamed');
const drawer = (state) => optional(updateProgressDrawer, state);

function subjectKey(g, i) {
  if (hasText(g.short_code) && g.short_code !== '???') return g.short_code;
  if (hasText(g.subject_name)) return g.subject_name.trim().toUpperCase().slice(0, 6);
  return `SUBJ${i + 1}`;
}

// Speech-map hints on the lines the editor has not set by hand.
function flagLines(g) {
  const map = list(g.speech_map && g.speech_map.entries ? g.speech_map.entries : g.speech_map);
  for (const l of list(g.transcript.lines)) {
    if (!l || l.is_interviewer || l._manual_speaker_override) continue;
    const mid = isNum(l.start_secs) && isNum(l.end_secs) ? (l.start_secs + l.end_secs) / 2 : NaN;
    const e = map.find((m) => m && isNum(m.start_secs) && isNum(m.end_secs) && mid >= m.start_secs && mid <= m.end_secs);
    const kind = e && e.classification;
    if (kind === 'likely_interviewer' || kind === 'silence') l._speech_map_flag = kind; else delete l._speech_map_flag;
  }
}

function subjectOf(g, i) {
  const lines = list(g.transcript.lines);
  const idx = [];
  lines.forEach((l, k) => { if (l && !l.is_interviewer) idx.push(k); });
  const texts = idx.map((k) => String(lines[k].text || ''));
  let context = '';
  const flagged = idx.map((k, pos) => [k, pos]).filter(([k]) => lines[k]._speech_map_flag);
  if (flagged.length) {
    context = `\n${FLAG_HEADER}\n`;
    for (const [k, pos] of flagged) context += `  [${pos}] (${lines[k]._speech_map_flag}) "${lines[k].text}"\n`;
  }
  return { subject_key: subjectKey(g, i), subject_lines: texts, subject_line_indices: idx, speech_map_context: context };
}

function runIdOf() {
  try { if (W.crypto && typeof W.crypto.randomUUID === 'function') return W.crypto.randomUUID(); } catch (_) { /* falls through */ }
  return `run-${Date.now()}-${Math.floor(Math.random() * 0xffffffff).toString(16)}`;
}

// One interview's answer landed into its group.
function landResult(g, result, briefQuestions) {
  if (!result || !Array.isArray(result.segments)) {
    g.analysis = { status: 'failed', error: 'No result returned for this subject', failure_type: 'api' };
    return false;
  }
  const lines = list(g.transcript.lines);
  if (lines.some((l) => l && l._speech_map_flag)) {
    for (const s of result.segments) {
      const [a, b] = list(s && s.lines);
      if (!Number.isInteger(a) || !Number.isInteger(b) || list(s.question_indices).length || hasText(s.discovery_title)) continue;
      for (let k = a; k <= b && k < lines.length; k++) {
        const l = lines[k];
        if (!l || l.is_interviewer || !l._speech_map_flag || l._manual_speaker_override) continue;
        Object.assign(l, { is_interviewer: true, speaker: 'INTVW', _retagged_by_speech_map: true });
      }
    }
  }
  const analysis = { status: 'complete', raw: result, brief_questions_used: briefQuestions };
  const R = TobrelRegions;
  R.landProductionTalkRegions(g, R.productionTalkRegionsFor(g, analysis));
  g.analysis = analysis;
  optional(normalizeAnalysisSegments, g, analysis);
  return true;
}

let running = false;

async function runAnalysisForAll(opts = {}) {
  const gs = groups();
  const scripted = gs.length > 0 && gs.every((g) => !!optional(_isScriptedGroup, g));
  if (running || scripted) return 'declined';
  const auth = tobrelAuth();
  const state = auth && typeof auth.getState === 'function' ? auth.getState() : null;
  if (!state || (state.status !== 'signed-in' && state.status !== 'signed-in-unverified')) {
    optional(showAccountModal, { reason: SIGN_IN_TEXT });
    return 'declined';
  }
  running = true;
  // The lock keeps the other tabs and the B-roll queue off the interface until the run ends.
  setAnalysisDrawerLock(true);
  try { return await run(opts); } finally { running = false; stopStrip(); releaseLock(); }
}

function releaseLock() {
  if (!analysisDrawerLock()) return;
  setAnalysisDrawerLock(false);
  optional(updateLaunchRunButton);
  optional(updateInputsRerunButton);
}

// The first-run setup's strip beside its drawer: steps through its texts and rests on the last.
let stripTimer = null;
function startStrip() {
  const el = W.document && W.document.getElementById('analysis-progress-strip');
  if (!el) return;
  const label = el.querySelector('.progress-strip-label');
  let i = 0;
  const show = () => { if (label) label.textContent = STRIP_TEXTS[Math.min(i, STRIP_TEXTS.length - 1)]; };
  show();
  el.hidden = false;
  stripTimer = W.setInterval(() => { i += 1; show(); if (i >= STRIP_TEXTS.length - 1) W.clearInterval(stripTimer); }, STRIP_MS);
}
function stopStrip() {
  if (stripTimer) W.clearInterval(stripTimer);
  stripTimer = null;
  const el = W.document && W.document.getElementById('analysis-progress-strip');
  if (el) el.hidden = true;
}

async function run(opts) {
  // From the first-run setup its own progress shows the wait; elsewhere the drawer says what runs.
  const setup = !!(opts && opts.fromSetup) && startAnalysisProgress.provided;
  const runId = runIdOf();
  const todo = groups().filter((g) => complete(g) && !detected(g));
  for (let i = 0; i < todo.length; i++) {
    drawer({ status: 'processing', label: 'Detecting interviewer lines', detail: `${nameOf(todo[i])} · ${i + 1} of ${todo.length}` });
    await optionalAwait(runInterviewerDetection, todo[i], runId);
  }
  if (todo.length) moduleCall(SilencePass, 'schedule', 'analysis');
  const ready = groups().filter((g) => complete(g) && detected(g));
  if (!ready.length) {
    drawer({ status: 'error', label: 'Analysis couldn’t start', detail: 'No interviews were ready to analyze after preparing transcripts. Re-transcribe the affected interview(s), then run analysis again.' });
    return 'not-ready';
  }
  ready.forEach(flagLines);
  const subjects = ready.map(subjectOf);
  const briefQuestions = list(askedQuestions()).filter(hasText);
  await Promise.resolve(moduleCall(BrollQueue, 'yieldForAnalysis')).catch((e) => console.warn('[analysis] B-roll yield failed:', e));
  optional(pickerArmForRun);
  if (setup) { optional(startAnalysisProgress); startStrip(); }
  else drawer({ status: 'processing', label: `Analyzing ${ready.length} interview(s) together…`, detail: 'The Tobrel server is reading all transcripts simultaneously', progress: 5 });
  let answer;
  try {
    const token = await tobrelAuth().getAccessToken();
    answer = await W.tobrelInvoke('analyze_all_transcripts', {
      subjects, briefQuestions, projectBrief: projectBrief() ?? null, thematicAnchors: list(thematicAnchors()), sessionToken: token || null, runId,
    });
  } catch (e) {
    return failed(ready, e, setup);
  }
  const byKey = answer && typeof answer === 'object' ? answer : {};
  ready.forEach((g, i) => landResult(g, byKey[subjects[i].subject_key], briefQuestions));
  optional(syncHeroQuotesToAnalysis);
  await optionalAwait(saveProject);
  await waitForPausePass();
  const cards = list(optional(buildMergedCards));
  const n = cards.length;
  stopStrip();
  if (setup) optional(completeSetupProgress, n);
  drawer({ status: 'complete', label: 'Analysis complete', detail: `${n} concept(s) found across ${ready.length} interview(s)` });
  if (ready.some((g) => g.analysis && g.analysis.status === 'complete')) moduleCall(BrollQueue, 'afterAnalysis');
  optional(pickerMaybeShow);
  setExportCompleted(false);
  optional(updateTabCompletionDots);
  optional(renderProjectAnalysis);
  return 'complete';
}

async function waitForPausePass() {
  const sp = SilencePass;
  if (typeof sp._running !== 'function' || !sp._running()) return;
  const started = Date.now();
  await new Promise((resolve) => {
    const tick = () => (!sp._running() || Date.now() - started >= PAUSE_WAIT_MS ? resolve() : setTimeout(tick, 250));
    tick();
  });
}

async function failed(ready, e, setup) {
  const text = errText(e);
  stopStrip();
  // The wait is over however the run ended; the setup's ticking stops with it.
  // The drawer will not close while the run holds the lock, so the lock goes first.
  const quiet = () => { if (setup) optional(failSetupProgress, ''); releaseLock(); optional(hideProgressDrawer); };
  if (text === TOBREL_UPDATE_REQUIRED) { quiet(); optional(showUpdateRequired); return 'update-required'; }
  for (const g of ready) if (!g.analysis || g.analysis.status !== 'complete') g.analysis = { status: 'failed', error: text, failure_type: 'api' };
  await optionalAwait(saveProject);
  if (text === TOBREL_SIGN_IN_REQUIRED) {
    quiet();
    const auth = tobrelAuth();
    const st = auth && auth.getState ? auth.getState() : null;
    if (st && (st.status === 'signed-in' || st.status === 'signed-in-unverified')) {
      optional(showAlertModal, 'Couldn’t confirm your sign-in', 'Check your connection, then run the analysis again. If this keeps happening, sign out and sign in again from Account.');
    }
    return 'sign-in';
  }
  if (setup) optional(failSetupProgress, text.slice(0, 200));
  else drawer({ status: 'error', label: 'Analysis failed', detail: text.slice(0, 200) });
  return 'failed';
}

// Asks first: the transcript and speech map are replaced and the quotes re-matched to the new words.
function retranscribeInterview(groupId) {
  const g = groups().find((x) => x && x.id === groupId);
  if (!g) return Promise.resolve(false);
  const esc = escapeHtml;
  const ls = list(g.transcript && g.transcript.lines);
  const end = ls.length ? ls[ls.length - 1].end_secs : null;
  const mins = isNum(end) && end > 0 ? Math.max(1, Math.round(end / 60)) : null;
  const live = optional(_editorStateLive);
  const n = list(live && live.hero_quotes).filter((q) => q && q.group_id === groupId && hasText(q.soundbite_text)).length;
  const message = `Re-transcribe <b>${esc(nameOf(g))}</b>${mins ? ` (${mins} min)` : ''}? Its transcript and speech map are replaced. `
    + `${n} soundbite${n === 1 ? '' : 's'} will be re-matched to the new words; any that cannot be move to Removed, where ↺ puts them back. `
    + 'Run Analysis again afterwards to rebuild the cards.';
  return new Promise((resolve) => {
    const go = async () => {
      try { await optionalAwait(transcribeSingleGroup, groupId); } catch (_) { /* reported below */ }
      const ok = !!(g.transcript && g.transcript.status === 'complete');
      optional(showStatusMessage, ok ? 'Re-transcribed. Run Analysis again to rebuild the cards.' : 'Re-transcribe failed — the progress drawer has the reason.', 10000);
      optional(_redrawAnalysis);
      resolve(ok);
    };
    if (showConfirmModal.provided) optional(showConfirmModal, message, 'Re-transcribe', null, go, () => resolve(false));
    else go();
  });
}

slots.runAnalysisForAll.provide(runAnalysisForAll);

export { retranscribeInterview };
