// Which transcript lines are the interviewer's, before an analysis: the analysis service marks
// them, then the recorder's channels check those labels. The rules that need no page are
import { TobrelPageLogic, onProjectChange } from '../page-logic.js';
// TobrelInterviewer, so node can load this file alone.
import { list, errText } from '../page-kit.js';
import { transcriptionSourceFiles } from '../ingest/sync-slots.js';
import { groupWearsScriptedFace, projectAwaitsScript, projectIsScriptedMode } from '../ingest/scripted-slots.js';
import { tobrelAuth } from '../auth/slots.js';
import { saveProject, setStatusStep } from '../ingest/workspace-slots.js';
import { interviewGroups, projectEpoch } from '../ingest/workspace.js';
import { TOBREL_UPDATE_REQUIRED } from '../bridge.js';
import { updateUndoStatus } from '../shell/slots.js';
import { updateAnalysisButton } from './slots.js';
import * as slots from './slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const trimmed = (t) => (typeof t === 'string' ? t.trim() : '');
const round = (v, places) => (isNum(v) ? Math.round(v * 10 ** places) / 10 ** places : null);

const subjectName = (group) => trimmed(group && group.subject_name) || 'Unnamed';

function speakerFor(group, isInterviewer) {
  if (isInterviewer) return 'INTVW';
  return group && Number(group.subject_count) > 1 ? 'SUBJ-1' : 'SUBJ';
}

// What detection may run on: a complete transcript with lines, not yet detected.
function detectable(group, awaitsScript) {
  const t = group && group.transcript;
  if (!t || t.status !== 'complete' || !list(t.lines).length) return false;
  return !awaitsScript && !t.interviewer_detected;
}

// Lines the editor toggled by hand keep their label.
function applyFlags(group, flags) {
  const lines = list(group.transcript.lines);
  lines.forEach((line, i) => {
    if (!line || line._manual_speaker_override) return;
    line.is_interviewer = !!list(flags)[i];
    line.speaker = speakerFor(group, line.is_interviewer);
  });
}

function crosscheckLines(transcript) {
  return list(transcript && transcript.lines).map((line, index) => ({
    index,
    start_secs: isNum(line && line.start_secs) ? line.start_secs : 0,
    end_secs: isNum(line && line.end_secs) ? line.end_secs : 0,
    is_interviewer: !!(line && line.is_interviewer),
    manual_override: !!(line && line._manual_speaker_override),
    text: typeof (line && line.text) === 'string' ? line.text : '',
  }));
}

// The report as the transcript keeps it: no per-line evidence, no total.
function crosscheckSummary(report, relabel, now) {
  const r = report || {};
  const n = (v) => (isNum(v) ? v : 0);
  return {
    schema: 1,
    ran_at: (now || new Date()).toISOString(),
    skipped: typeof r.skipped === 'string' ? r.skipped : null,
    mapping: r.mapping && typeof r.mapping === 'object' ? r.mapping : null,
    lines_scored: n(r.lines_scored), lines_short: n(r.lines_short), lines_faint: n(r.lines_faint),
    lines_uncovered: n(r.lines_uncovered), disagreements: n(r.disagreements),
    relabel_candidates: n(r.relabel_candidates), relabels: n(r.relabels),
    relabel_enabled: !!relabel,
    profile_secs: n(r.profile_secs), files_profiled: n(r.files_profiled),
    messages: list(r.messages).filter((m) => typeof m === 'string'),
  };
}

// Marks the lines the check disagrees with; relabels only where the report asks and the
// editor has not chosen the label by hand.
function applyCrosscheck(group, report) {
  const lines = list(group.transcript.lines);
  for (const e of list(report && report.evidence)) {
    if (!e || !e.disagrees || !Number.isInteger(e.index)) continue;
    const line = lines[e.index];
    if (!line) continue;
    const mark = {
      verdict_interviewer: !!e.verdict_interviewer, score: round(e.score, 2),
      near_db: round(e.near_db, 1), far_db: round(e.far_db, 1), relabelled: false,
    };
    if (e.relabel && !line._manual_speaker_override) {
      mark.was = !!line.is_interviewer;
      mark.relabelled = true;
      line.is_interviewer = mark.verdict_interviewer;
      line.speaker = speakerFor(group, line.is_interviewer);
    }
    line._diarization = mark;
  }
}

function crosscheckLogLine(summary) {
  if (summary.skipped !== null) {
    return `[EI-19] ${summary.mapping === null ? 'sat out' : ''} — ${summary.skipped}`;
  }
  const m = summary.mapping || {};
  return `[EI-19] ${m.near_label}/${m.far_label}: ${summary.disagreements} disagreements, ${summary.relabels} relabelled ` +
    `(${summary.lines_scored} lines, ${summary.profile_secs.toFixed(1)}s of audio read)`;
}

export const TobrelInterviewer = {
  subjectName, speakerFor, detectable, applyFlags, crosscheckLines, crosscheckSummary, applyCrosscheck, crosscheckLogLine,
};

// The page side: one detection per group at a time, the speaker check, the status line.
if (typeof document !== 'undefined') {
  const W = window;
  const R = TobrelInterviewer;
  const { optional } = TobrelPageLogic.pageCalls('interviewer');

  const inFlight = new Map();

  function scriptedFace(group) {
    if (groupWearsScriptedFace.provided) return !!optional(groupWearsScriptedFace, group);
    return !!optional(projectIsScriptedMode);
  }

  // A failure said on the status line holds while it is true of the project: a detection that
  // later succeeds, a new analysis of that interview, another project or its removal take it down.
  let failureShown = null; // {groupId, epoch, analysis, text}
  function failureStale(f) {
    const g = list(interviewGroups()).find((x) => x && x.id === f.groupId);
    return !g || projectEpoch() !== f.epoch || !g.transcript || !g.transcript.interviewer_detection_failed
      || g.analysis !== f.analysis;
  }
  function takeDownFailure() {
    if (!failureShown || !failureStale(failureShown)) return;
    const el = document.getElementById('status-step');
    const text = failureShown.text;
    failureShown = null;
    if (el && el.textContent === text) optional(updateUndoStatus);
  }
  onProjectChange(takeDownFailure);

  function status(group, text, color) {
    if (scriptedFace(group)) return;
    failureShown = null;
    if (setStatusStep.provided) { optional(setStatusStep, text, color); return; }
    const el = document.getElementById('status-step');
    if (el) { el.textContent = text; el.style.color = color; }
  }

  function save() {
    if (!saveProject.provided) return Promise.resolve();
    return Promise.resolve().then(() => saveProject()).catch((e) => console.warn('[interviewer] save failed:', errText(e)));
  }

  async function sessionToken() {
    const auth = tobrelAuth();
    if (!auth || typeof auth.getAccessToken !== 'function') return null;
    try { return (await auth.getAccessToken()) || null; } catch (_) { return null; }
  }

  async function runSpeakerCrosscheck(group) {
    const t = group && group.transcript;
    if (!t || !Array.isArray(t.lines)) return null;
    const files = list(optional(transcriptionSourceFiles, group));
    if (!files.length) return null;
    const relabel = W._diarization_relabel === true;
    let report;
    try {
      report = await W.tobrelInvoke('crosscheck_diarization', {
        subject: R.subjectName(group), files, lines: R.crosscheckLines(t), relabel, groupFiles: list(group.files),
      });
    } catch (e) {
      console.warn('[EI-19] speaker cross-check unavailable:', errText(e));
      return null;
    }
    const summary = R.crosscheckSummary(report, relabel);
    t.diarization_crosscheck = summary;
    if (summary.skipped === null) R.applyCrosscheck(group, report);
    console.log(R.crosscheckLogLine(summary));
    return summary;
  }

  async function recheckSpeakers(group) {
    const summary = await runSpeakerCrosscheck(group);
    if (summary) await save();
    return summary;
  }

  async function detectOnce(group, runId) {
    const name = R.subjectName(group);
    const t = group.transcript;
    console.log(`[ANALYSIS] Running interviewer detection for "${name}"…`);
    status(group, `Detecting interviewer lines for "${name}"…`, 'var(--brand)');
    let answer;
    try {
      const texts = list(t.lines).map((l) => (l && typeof l.text === 'string' ? l.text : ''));
      answer = await W.tobrelInvoke('detect_interviewers', {
        transcriptLines: texts, lineCount: texts.length, sessionToken: await sessionToken(),
        runId: runId === undefined || runId === null ? null : String(runId),
      });
    } catch (e) {
      if (e === TOBREL_UPDATE_REQUIRED || errText(e) === TOBREL_UPDATE_REQUIRED) throw e;
      const text = errText(e);
      console.warn('[ANALYSIS] Interviewer detection failed:', text);
      t.interviewer_detection_failed = true;
      await save();
      optional(updateAnalysisButton);
      status(group, `Interviewer detection failed: ${text}`, 'var(--error)');
      if (!scriptedFace(group)) {
        failureShown = { groupId: group.id, epoch: projectEpoch(), analysis: group.analysis, text: `Interviewer detection failed: ${text}` };
      }
      return false;
    }
    const a = answer || {};
    console.log(`[ANALYSIS] Interviewer detection complete for "${name}": ${a.interviewer_count} interviewer, ${a.subject_count} subject`);
    R.applyFlags(group, a.line_flags);
    await runSpeakerCrosscheck(group);
    t.interviewer_detected = true;
    delete t.interviewer_detection_failed;
    await save();
    optional(updateAnalysisButton);
    status(group, `Interviewer detection complete — ${a.interviewer_count} interviewer lines identified`, 'var(--ok)');
    return true;
  }

  function runInterviewerDetection(group, runId) {
    if (!R.detectable(group, !!optional(projectAwaitsScript))) return Promise.resolve(false);
    const running = inFlight.get(group.id);
    if (running) return running;
    const p = detectOnce(group, runId);
    inFlight.set(group.id, p);
    const forget = () => { if (inFlight.get(group.id) === p) inFlight.delete(group.id); };
    p.then(forget, forget);
    return p;
  }

  slots._detectionInFlightIds.provide(() => [...inFlight.keys()]);
  slots.runInterviewerDetection.provide(runInterviewerDetection);
  slots.recheckSpeakers.provide(recheckSpeakers);
}
