// What the next analysis is asked: brief questions, the project brief and thematic anchors; the
// launch card shown before the first analysis (with a roster while transcription runs), the
// inputs view opened from the results, the stale line, the pre-flight inspector and the start of
// a run. The rules that need no page are TobrelBrief, which node loads without a document.
import '../escape.js';
import { TobrelPageLogic, plural } from '../page-logic.js';
import { byId, list, esc } from '../page-kit.js';
import { TobrelTranscription, updateProgressDrawer, hideProgressDrawer } from '../ingest/sync-slots.js';
import { transcriptionInFlight, transcriptionCurrentGroupId, transcriptionStage, transcriptionEtaMinutes } from '../ingest/sync-state.js';
import { TOBREL_NO_SIGN_IN_TEXT } from '../auth/account.js';
import { _analysisSuppressed, analyzeAsInterviews, browseForScriptDocument, _groupIsNonInterviewFace, groupNoun, _isScriptedGroup, projectAwaitsScript, projectHoldsDocument, _projectIsScripted, projectIsScriptedMode, transcriptionHasStarted } from '../ingest/scripted-slots.js';
import { tobrelAuth } from '../auth/slots.js';
import { saveProject } from '../ingest/workspace-slots.js';
import { interviewGroups } from '../ingest/workspace.js';
import { setAnalysisDrawerLock, analysisDrawerLock } from '../shell/shell-state.js';
import { blockReason, reportFrontendEvent } from '../shell/slots.js';
import { briefQuestions, projectBrief, setBriefQuestions, setProjectBrief, setThematicAnchors, thematicAnchors } from './analysis-state.js';
import { _pickerMergeAnchors, pickerIsActive, renderCoverageMap, runAnalysisForAll, switchInspectorTab, updateAnalysisButtons } from './slots.js';
import * as slots from './slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const hasText = (s) => typeof s === 'string' && s.trim() !== '';
const complete = (m) => !!m && typeof m === 'object' && m.status === 'complete';

// ---- questions and anchors ----------------------------------------------------------------

const NUMBERING = [/^\d+[.):-]\s*/, /^[Qq]\d+[.:-]?\s*/, /^[-•●◦▸]\s*/];

function parsePastedLines(text) {
  const out = [];
  for (const raw of String(text || '').split(/\r\n|\r|\n/)) {
    let line = raw.trim();
    if (!line) continue;
    for (const re of NUMBERING) line = line.replace(re, '');
    line = line.trim();
    if (line) out.push(line);
  }
  return out;
}

function trimTrailingBlanks(questions) {
  const out = list(questions).slice();
  while (out.length && !hasText(out[out.length - 1])) out.pop();
  return out;
}

const submittedAnchor = (value) => String(value || '').replace(/,+$/, '').trim();
const anchorPieces = (text) => String(text || '').split(',').map((s) => s.trim()).filter(Boolean);

// ---- facts of the launch card -------------------------------------------------------------

const ready = (groups) => list(groups).filter((g) => g && complete(g.transcript));

function conversationSecs(transcript) {
  const lines = list(transcript && transcript.lines);
  if (!lines.length) return 0;
  const first = lines[0];
  const last = lines[lines.length - 1];
  const end = isNum(last.end_secs) && last.end_secs !== 0 ? last.end_secs : last.start_secs;
  const secs = (isNum(end) ? end : 0) - (isNum(first.start_secs) ? first.start_secs : 0);
  return secs > 0 ? secs : 0;
}

function launchFacts(groups) {
  const r = ready(groups);
  return {
    ready: r.length,
    files: r.reduce((n, g) => n + list(g.files).length, 0),
    secs: r.reduce((n, g) => n + conversationSecs(g.transcript), 0),
  };
}

// "{n} interview · {files} file · {m}m of conversation", each part plural where it counts.
function factsHeading(facts, noun = 'interview', talk = 'conversation') {
  const parts = [plural(facts.ready, noun), plural(facts.files, 'file')];
  const m = Math.round(facts.secs / 60);
  if (m >= 1) parts.push(`${m}m of ${talk}`);
  return parts.join(' · ');
}

function subjectLineCount(groups) {
  return ready(groups).reduce((n, g) => n + list(g.transcript.lines).filter((l) => l && !l.is_interviewer).length, 0);
}

function estimateText(subjectLines) {
  if (subjectLines < 200) return '20-40 sec';
  if (subjectLines < 500) return '30-60 sec';
  if (subjectLines < 1000) return '1-2 min';
  return '2-4 min';
}

// ---- the roster while transcription runs --------------------------------------------------

const STAGES = ['prepare', 'transcribe', 'speechmap', 'save'];
const STEPS = ['Audio prepared', 'Transcribing', 'Speech map'];

// One row per group: {kind, name, text, end, tip, steps, eta}. `state`: {currentId, stage, eta,
// nameOf(group, i)}.
function rosterRows(groups, state) {
  const gs = list(groups);
  const current = gs.findIndex((g) => g && g.id === state.currentId);
  let afterCurrent = 0;
  return gs.map((g, i) => {
    const name = state.nameOf(g, i);
    const t = g.transcript;
    if (t && t.status === 'failed') {
      const err = typeof t.error === 'string' && t.error ? t.error : '';
      return { kind: 'failed', name, text: 'Failed', detail: err, tip: `${name} — transcription failed${err ? `: ${err}` : ''}` };
    }
    if (complete(t)) {
      const n = list(t.lines).length;
      const lines = `${n.toLocaleString('en-US')} line${n === 1 ? '' : 's'}`;
      return { kind: 'done', name, text: lines, end: 'Done', tip: `${name} — transcript complete, ${plural(n, 'line')}` };
    }
    if (i === current) {
      const at = STAGES.indexOf(state.stage);
      const steps = STEPS.map((label, k) => ({ label, mark: k < at ? 'done' : k === at ? 'cur' : '' }));
      const hasEta = isNum(state.eta);
      return {
        kind: 'current', name, text: 'Transcribing…', steps, eta: hasEta ? `~${state.eta} min for this one` : '',
        tip: hasEta ? `${name} — Tobrel is reading this interview, about ${state.eta} min left` : `${name} — Tobrel is reading this interview`,
      };
    }
    if (current >= 0 && i < current) return { kind: 'waiting', name, text: 'Waiting', tip: `${name} — no transcript yet` };
    afterCurrent += 1;
    return afterCurrent === 1
      ? { kind: 'next', name, text: 'Up next', tip: `${name} — up next` }
      : { kind: 'queued', name, text: 'Queued', tip: `${name} — queued, nothing has been read from this interview yet` };
  });
}

function transcribingKicker(groups, currentId) {
  const gs = list(groups);
  const total = gs.length;
  const at = gs.findIndex((g) => g && g.id === currentId);
  const settled = gs.filter((g) => g && g.transcript && (complete(g.transcript) || g.transcript.status === 'failed')).length;
  const n = at >= 0 ? at + 1 : Math.min(settled + 1, total);
  return `Transcribing ${n} of ${total}`;
}

// ---- the invitations ----------------------------------------------------------------------

function questionsInvite(questions) {
  const n = list(questions).filter(hasText).length;
  return n ? `Interview questions · ${n}` : 'Add interview questions';
}

function steeringInvite(brief, anchors) {
  const parts = [];
  if (hasText(brief)) parts.push('brief');
  const a = list(anchors).filter(hasText).length;
  if (a) parts.push(plural(a, 'anchor'));
  return parts.length ? `Brief & anchors · ${parts.join(' · ')}` : 'Add brief & anchors';
}

// ---- the front-end event line of a run ----------------------------------------------------

function inputKind(ev) {
  if (!ev || typeof ev.type !== 'string') return 'unknown';
  if (ev.type.startsWith('key')) return 'keyboard';
  if (ev.type === 'click') {
    if (typeof ev.detail === 'number' && ev.detail > 0) return 'pointer';
    return ev.isTrusted ? 'keyboard' : 'scripted-click';
  }
  return 'unknown';
}

function runDoorLine(door, ev) {
  const has = ev && typeof ev.type === 'string';
  const detail = has && typeof ev.detail === 'number' ? ev.detail : 'n/a';
  const target = (has && ev.target && ev.target.id) || 'none';
  return `run door=${door} input=${inputKind(ev)} event=${has ? ev.type : 'none'} trusted=${has ? !!ev.isTrusted : 'n/a'} ` +
    `detail=${detail} target=${target}`;
}

function doorOf(ev, pending) {
  const id = ev && ev.target && typeof ev.target.closest === 'function' ? (ev.target.closest('button') || ev.target).id : null;
  if (id === 'btn-launch-run') return 'launch';
  if (id === 'btn-analysis-primary') return 'inspector';
  return pending || 'unknown';
}

export const TobrelBrief = {
  parsePastedLines, trimTrailingBlanks, submittedAnchor, anchorPieces, conversationSecs, launchFacts, factsHeading,
  subjectLineCount, estimateText, rosterRows, transcribingKicker, questionsInvite, steeringInvite, inputKind, runDoorLine, doorOf,
};

// The page side.
if (typeof document !== 'undefined') {
  const W = window;
  const B = TobrelBrief;
  const hasText = (s) => typeof s === 'string' && s.trim() !== '';
  const complete = (m) => !!m && typeof m === 'object' && m.status === 'complete';
  const { optional, moduleCall } = TobrelPageLogic.pageCalls('brief');
  const groups = () => list(interviewGroups());

  // ---- module state -------------------------------------------------------------------------

  let pasteMode = false;
  let dirty = false;
  let launchQuestionsOpen = false;
  let launchSteeringOpen = false;
  let inputsOpen = false;
  let fieldsHost = 'launch';
  let picked = [];
  let nextDoor = null;
  let progressTimer = null;

  const questions = () => { if (!Array.isArray(briefQuestions())) setBriefQuestions([]); return briefQuestions(); };
  const anchors = () => { if (!Array.isArray(thematicAnchors())) setThematicAnchors([]); return thematicAnchors(); };
  const brief = () => (typeof projectBrief() === 'string' ? projectBrief() : '');

  function save() {
    if (!saveProject.provided) return Promise.resolve();
    return Promise.resolve().then(() => saveProject()).catch((e) => console.warn('[brief] save failed:', e));
  }

  // ---- project tests ------------------------------------------------------------------------

  const scriptedGroup = (g) => (_isScriptedGroup.provided
    ? !!optional(_isScriptedGroup, g) : !!(g && (g.script_id || list(g.takes).length)));
  const nonInterview = (g) => !!optional(_groupIsNonInterviewFace, g);
  const projectScripted = () => !!optional(projectIsScriptedMode) || !!optional(_projectIsScripted);
  const awaitsScript = () => !!optional(projectAwaitsScript);
  const transcribing = () => transcriptionInFlight();
  const analysing = () => !!analysisDrawerLock();

  const analysisHasResults = () => groups().some((g) => g && complete(g.analysis));
  function analysisSurfaceState() {
    return groups().some((g) => g && (complete(g.analysis) || scriptedGroup(g) || nonInterview(g))) ? 'results' : 'launch';
  }

  function nounFor(n) { return optional(groupNoun, n) || (n === 1 ? 'interview' : 'interviews'); }
  const cap = (s) => s.charAt(0).toUpperCase() + s.slice(1);
  const groupName = (g, i) => (hasText(g && g.subject_name) ? g.subject_name.trim() : `${cap(nounFor(1))} ${i + 1}`);

  // ---- fields -------------------------------------------------------------------------------

  function questionsFieldHtml() {
    if (pasteMode) {
      return '<div class="bq-field is-paste"><textarea class="bq-paste" rows="6" placeholder="One question per line — numbers and bullets are removed"></textarea>' +
        '<div class="bq-actions"><button type="button" class="btn btn-primary btn-small" data-act="bq-parse">Parse questions</button>' +
        '<button type="button" class="btn btn-quiet btn-small" data-act="bq-cancel">Cancel</button></div></div>';
    }
    const rows = questions().map((q, i) => `<div class="bq-row"><span class="bq-num">Q${i + 1}</span>` +
      `<input type="text" class="bq-input" data-index="${i}" value="${esc(q)}" placeholder="Question">` +
      `<button type="button" class="btn btn-quiet btn-tiny bq-remove" data-act="bq-remove" data-index="${i}" title="Remove question" aria-label="Remove question">×</button></div>`).join('');
    return `<div class="bq-field"><div class="bq-list">${rows}</div><div class="bq-actions">` +
      '<button type="button" class="btn btn-quiet btn-small" data-act="bq-add">+ Add question</button>' +
      '<button type="button" class="btn btn-quiet btn-small" data-act="bq-paste">Paste a list</button></div></div>';
  }

  function pickedKeys() { return new Set(picked.map((t) => t.trim().toLowerCase())); }

  function anchorsFieldHtml() {
    const keys = pickedKeys();
    let fromPicks = 0;
    const tags = anchors().map((a, i) => {
      const pick = keys.has(String(a).trim().toLowerCase());
      if (pick) fromPicks += 1;
      return `<span class="anchor-tag${pick ? ' is-pick' : ''}">${esc(a)}` +
        `<button type="button" class="anchor-remove" data-act="anchor-remove" data-index="${i}" title="Remove anchor" aria-label="Remove anchor">×</button></span>`;
    }).join('');
    const line = `<div class="anchor-picks-line"${fromPicks ? '' : ' hidden'}>${fromPicks} from your focus picks — edit freely.</div>`;
    return `<div class="anchor-field"><div class="anchor-tags">${tags}<input type="text" class="anchor-input" placeholder="Add an anchor, then Enter or comma"></div>${line}</div>`;
  }

  const briefFieldHtml = () => `<textarea class="brief-text" rows="4" placeholder="What is this film about? Who is it for?">${esc(brief())}</textarea>`;

  const section = (title, body) => `<div class="inputs-section"><div class="inputs-section-title">${title}</div>${body}</div>`;

  function hostElement() {
    return fieldsHost === 'inputs' ? byId('analysis-inputs-view') : byId('analysis-launch');
  }

  function repaintFields() {
    const host = hostElement();
    if (!host) return;
    const q = host.querySelector('.fields-questions');
    if (q) q.innerHTML = questionsFieldHtml();
    const b = host.querySelector('.fields-brief');
    if (b && !b.querySelector('.brief-text')) b.innerHTML = briefFieldHtml();
    const a = host.querySelector('.fields-anchors');
    if (a) a.innerHTML = anchorsFieldHtml();
    paintInvites();
  }

  function markSetupDirty() {
    dirty = true;
    updateAnalysisStaleLine();
  }

  // ---- question editing ---------------------------------------------------------------------

  function focusQuestion(i) {
    const host = hostElement();
    const input = host && host.querySelector(`.bq-input[data-index="${i}"]`);
    if (input) input.focus();
  }

  function addBriefQuestion() {
    questions().push('');
    repaintFields();
    focusQuestion(questions().length - 1);
  }

  function removeBriefQuestion(index) {
    const i = Number(index);
    if (!Number.isInteger(i) || i < 0 || i >= questions().length) return;
    questions().splice(i, 1);
    markSetupDirty();
    repaintFields();
    saveBriefQuestions();
  }

  function updateBriefQuestion(index, value) {
    const i = Number(index);
    if (!Number.isInteger(i) || i < 0 || i >= questions().length) return;
    questions()[i] = String(value);
    markSetupDirty();
    paintInvites();
  }

  function saveBriefQuestions() {
    setBriefQuestions(B.trimTrailingBlanks(questions()));
    return save();
  }

  function switchToPasteMode() { pasteMode = true; repaintFields(); const t = hostElement() && hostElement().querySelector('.bq-paste'); if (t) t.focus(); }
  function switchToEditMode() { pasteMode = false; repaintFields(); }

  function parsePastedQuestions() {
    const area = hostElement() && hostElement().querySelector('.bq-paste');
    const parsed = B.parsePastedLines(area ? area.value : '');
    if (!parsed.length) return;
    questions().push(...parsed);
    pasteMode = false;
    markSetupDirty();
    repaintFields();
    saveBriefQuestions();
  }

  function cancelPasteQuestions() {
    pasteMode = false;
    if (!questions().some(hasText) && launchQuestionsOpen && fieldsHost === 'launch') {
      launchQuestionsOpen = false;
      renderLaunchState();
      return;
    }
    repaintFields();
  }

  // ---- anchors ------------------------------------------------------------------------------

  function submitAnchor(input) {
    const text = B.submittedAnchor(input.value);
    input.value = '';
    if (!text) return false;
    anchors().push(text);
    return true;
  }

  function afterAnchorChange(refocus) {
    markSetupDirty();
    repaintFields();
    if (refocus) { const i = hostElement() && hostElement().querySelector('.anchor-input'); if (i) i.focus(); }
    save();
  }

  function onAnchorInputKeydown(ev) {
    if (!ev || (ev.key !== 'Enter' && ev.key !== ',')) return;
    ev.preventDefault();
    if (submitAnchor(ev.target)) afterAnchorChange(true);
  }

  function onAnchorInputPaste(ev) {
    const text = ev && ev.clipboardData ? ev.clipboardData.getData('text') : '';
    if (!text.includes(',')) return;
    ev.preventDefault();
    const pieces = B.anchorPieces(text);
    if (!pieces.length) return;
    anchors().push(...pieces);
    afterAnchorChange(true);
  }

  function removeAnchor(index) {
    const i = Number(index);
    if (!Number.isInteger(i) || i < 0 || i >= anchors().length) return;
    anchors().splice(i, 1);
    afterAnchorChange(false);
  }

  function addAnchorsFromPicks(titles) {
    if (!_pickerMergeAnchors.provided) return [];
    const out = _pickerMergeAnchors(anchors().slice(), list(titles)) || {};
    setThematicAnchors(list(out.merged));
    const added = list(out.added);
    picked.push(...added);
    if (added.length) afterAnchorChange(false);
    return added;
  }

  function getAnchorsFromPicks() {
    const present = new Set(anchors().map((a) => String(a).trim().toLowerCase()));
    return picked.filter((t) => present.has(t.trim().toLowerCase()));
  }

  // Takes what the fields hold into the state: the brief, each question by position, and a
  // half-typed anchor as if submitted.
  function takeFields() {
    const host = hostElement();
    if (!host) return;
    const b = host.querySelector('.brief-text');
    if (b) setProjectBrief(b.value);
    for (const input of host.querySelectorAll('.bq-input')) {
      const i = Number(input.dataset.index);
      if (i < questions().length) questions()[i] = input.value;
    }
    const a = host.querySelector('.anchor-input');
    if (a && B.submittedAnchor(a.value)) { submitAnchor(a); markSetupDirty(); }
  }

  // ---- the launch card ----------------------------------------------------------------------

  function launchStats() {
    return { ...B.launchFacts(groups()), groups: groups().length, analyzed: groups().filter((g) => complete(g.analysis)).length };
  }

  // A build without a sign-in key cannot reach the analysis service: the launch card says so
  // before any click.
  const noService = () => !!tobrelAuth() && typeof tobrelAuth().configuredNow === 'function' &&
    tobrelAuth().configuredNow(renderAnalysisSurface) === false && !projectScripted();
  const NO_SERVICE_REASON = 'This build has no sign-in, so it cannot reach the Tobrel analysis service.';

  function launchRunState() {
    if (analysing()) return { label: 'Analyzing…', disabled: true, reason: '' };
    if (noService()) return { label: 'Run analysis', disabled: true, reason: NO_SERVICE_REASON };
    const blocked = transcribing() || !groups().some((g) => complete(g.transcript));
    return { label: 'Run analysis', disabled: blocked, reason: blocked ? String(optional(blockReason, 'btn-launch-run') || '') : '' };
  }

  function launchWords() {
    const gs = groups();
    const facts = B.launchFacts(gs);
    if (awaitsScript()) {
      if (transcribing()) {
        return { kicker: B.transcribingKicker(gs, transcriptionCurrentGroupId()), heading: 'Add the script while this runs',
          sub: 'Drop the script (.docx, .doc, .txt or .md) here. Tobrel finds each line\u2019s reads in the audio as soon as the transcripts land.' };
      }
      if (facts.ready) {
        return { kicker: 'Ready for the script', heading: B.factsHeading(facts, 'group', 'audio'),
          sub: 'Tobrel shows the takes by line once it has the script.' };
      }
      const started = transcriptionHasStarted.provided && !!optional(transcriptionHasStarted);
      return { kicker: '', heading: 'Add the script',
        sub: started
          ? 'Drop the script (.docx, .doc, .txt or .md) here. Tobrel finds each line\u2019s reads in the audio once the footage is transcribed.'
          : 'Drop the script (.docx, .doc, .txt or .md) or the script supervisor\u2019s folder here. Tobrel finds each line\u2019s reads in the audio once the footage is transcribed.' };
    }
    if (transcribing()) {
      return { kicker: B.transcribingKicker(gs, transcriptionCurrentGroupId()), heading: 'Transcripts land here as they finish',
        sub: 'Tobrel is transcribing your interviews on this computer. If you have a brief, anchors or interview questions, add them now.' };
    }
    if (facts.ready && noService()) {
      return { kicker: 'No analysis in this build', heading: B.factsHeading(facts), sub: String(TOBREL_NO_SIGN_IN_TEXT || NO_SERVICE_REASON) };
    }
    if (facts.ready) {
      return { kicker: 'Ready to analyze', heading: B.factsHeading(facts),
        sub: 'Tobrel reads every transcript, finds the themes, and pulls the best moments. You\u2019ll choose what matters after \u2014 from real results, not blank fields.' };
    }
    return { kicker: 'Waiting on transcripts', heading: 'Nothing is ready to analyze yet',
      sub: 'Transcribe your interviews in the Ingest tab first \u2014 analysis reads transcripts, not media.' };
  }

  function rosterHtml() {
    if (!transcribing()) return '';
    const gs = groups();
    const rows = B.rosterRows(gs, {
      currentId: transcriptionCurrentGroupId(), stage: transcriptionStage(), eta: transcriptionEtaMinutes(), nameOf: groupName,
    });
    const done = gs.filter((g) => complete(g.transcript)).length;
    const body = rows.map((r) => {
      let extra = '';
      if (r.kind === 'current') {
        const steps = r.steps.map((s) => `<span class="roster-step${s.mark ? ` is-${s.mark}` : ''}">${s.mark === 'done' ? '✓ ' : ''}${esc(s.label)}</span>`).join('');
        extra = `<div class="act-bar is-indeterminate roster-bar"><div class="act-bar-fill"></div></div><div class="roster-steps">${steps}</div>` +
          (r.eta ? `<div class="roster-eta">${esc(r.eta)}</div>` : '');
      }
      const detail = r.detail ? `<span class="roster-error">${esc(r.detail)}</span>` : '';
      const end = r.end ? `<span class="roster-end">${esc(r.end)}</span>` : '';
      return `<div class="roster-row is-${r.kind}" title="${esc(r.tip)}"><div class="roster-line"><span class="roster-name">${esc(r.name)}</span>` +
        `<span class="roster-status">${esc(r.text)}</span>${detail}${end}</div>${extra}</div>`;
    }).join('');
    return `<div class="launch-roster"><div class="roster-head"><span>${esc(cap(nounFor(2)))}</span><span>${done} of ${gs.length} done</span></div>${body}</div>`;
  }

  function invitesHtml() {
    const qTip = `Have a question list? Paste it first \u2014 coverage gets mapped per subject${launchQuestionsOpen ? ' \u2014 click to close' : ''}`;
    const sTip = `More steering \u2014 brief & anchors${launchSteeringOpen ? ' \u2014 click to close' : ''}`;
    return `<div class="launch-invites"><button type="button" class="btn btn-secondary btn-small launch-invite${launchQuestionsOpen ? ' is-open' : ''}" data-act="launch-questions" title="${esc(qTip)}">${esc(B.questionsInvite(questions()))}</button>` +
      `<button type="button" class="btn btn-secondary btn-small launch-invite${launchSteeringOpen ? ' is-open' : ''}" data-act="launch-steering" title="${esc(sTip)}">${esc(B.steeringInvite(brief(), anchors()))}</button></div>` +
      // A build that cannot run an analysis makes no promise about how one runs.
      (noService() ? '' : '<div class="launch-optional">Optional \u2014 analysis runs fine without them.</div>');
  }

  function paintInvites() {
    const host = byId('analysis-launch');
    const box = host && host.querySelector('.launch-invites-box');
    if (box) box.innerHTML = invitesHtml();
  }

  function launchFieldsHtml() {
    if (fieldsHost !== 'launch') return '';
    let out = '';
    if (launchQuestionsOpen) {
      out += '<div class="launch-field" data-field="questions"><div class="launch-field-head"><span>Interview questions</span>' +
        '<button type="button" class="btn btn-quiet btn-tiny" data-act="launch-close" data-field="questions" title="Close interview questions">Done</button></div>' +
        '<div class="fields-questions"></div></div>';
    }
    if (launchSteeringOpen) {
      out += '<div class="launch-field" data-field="steering"><div class="launch-field-head"><span>Brief & anchors</span>' +
        '<button type="button" class="btn btn-quiet btn-tiny" data-act="launch-close" data-field="steering" title="Close brief & anchors">Done</button></div>' +
        `${section('Project brief', '<div class="fields-brief"></div>')}${section('Thematic anchors', '<div class="fields-anchors"></div>')}</div>`;
    }
    return out;
  }

  function renderLaunchState() {
    const host = byId('analysis-launch');
    if (!host) return;
    if (analysisSurfaceState() !== 'launch') { host.hidden = true; return; }
    const w = launchWords();
    const waiting = awaitsScript();
    let actions;
    if (waiting) {
      const noScript = B.launchFacts(groups()).ready
        ? '<button type="button" class="btn btn-quiet" data-act="as-interviews">No script? Analyze as interviews</button>' : '';
      actions = `<div class="launch-run-row"><button type="button" class="btn btn-primary launch-cta" data-act="add-script">Add script…</button>${noScript}</div>`;
    } else {
      actions = '<div class="launch-run-row"><button type="button" id="btn-launch-run" class="btn btn-primary launch-cta" data-act="launch-run"></button>' +
        '<span class="launch-block-reason"></span></div>';
    }
    const card = '<div class="launch-card">' +
      `<div class="launch-kicker"${w.kicker ? '' : ' hidden'}>${esc(w.kicker)}</div><h2 class="launch-heading">${esc(w.heading)}</h2>` +
      `<p class="launch-sub">${esc(w.sub)}</p>${actions}${rosterHtml()}</div>`;
    // The fields are rebuilt only when which of them show changes, so a roster repaint while
    // transcription runs never takes the caret from the editor.
    const layout = `${waiting}|${fieldsHost}|${launchQuestionsOpen}|${launchSteeringOpen}`;
    const shell = host.querySelector('.launch-card-box');
    if (!shell || host.dataset.layout !== layout) {
      host.innerHTML = `<div class="launch-card-box">${card}</div>` +
        (waiting ? '' : `<div class="launch-invites-box">${invitesHtml()}</div><div class="launch-fields">${launchFieldsHtml()}</div>`);
      host.dataset.layout = layout;
      if (!waiting && fieldsHost === 'launch') repaintFields();
    } else {
      shell.innerHTML = card;
      paintInvites();
    }
    host.hidden = false;
    updateLaunchRunButton();
  }

  function updateLaunchRunButton() {
    const s = launchRunState();
    const btn = byId('btn-launch-run');
    if (btn) {
      btn.textContent = s.label;
      btn.disabled = s.disabled;
      // Without the service the card says why and the inspector keeps the one button.
      btn.hidden = projectScripted() || noService();
      const reason = btn.parentElement && btn.parentElement.querySelector('.launch-block-reason');
      if (reason) reason.textContent = btn.hidden ? '' : s.reason;
    }
    const primary = byId('btn-analysis-primary');
    if (primary) {
      // A scripted project is read by script, never analysed: no button offers what cannot run.
      primary.hidden = projectScripted();
      if (noService()) primary.title = NO_SERVICE_REASON;
      else if (primary.title === NO_SERVICE_REASON) primary.removeAttribute('title');
      // Dimmed, not disabled: the shell explains a blocked primary button when it is pressed.
      // The label follows the run in either surface: a run that ended in results is no longer going.
      if (analysisSurfaceState() === 'launch') primary.classList.toggle('is-dimmed', s.disabled);
      const label = [...primary.childNodes].find((n) => n.nodeType === 3);
      if (label) label.textContent = analysing() ? 'Analyzing…' : 'Run Analysis';
    }
  }

  // The waiting parts of the card (kicker, roster) follow transcription as it goes.
  function updateLaunchWaiting() {
    if (analysisSurfaceState() === 'launch') renderLaunchState();
  }

  function toggleLaunchQuestions() {
    launchQuestionsOpen = !launchQuestionsOpen;
    if (launchQuestionsOpen && !questions().some(hasText)) pasteMode = true;
    renderLaunchState();
  }

  function toggleLaunchSteering() {
    launchSteeringOpen = !launchSteeringOpen;
    renderLaunchState();
  }

  function closeLaunchField(which) {
    if (which === 'questions') { launchQuestionsOpen = false; pasteMode = false; saveBriefQuestions(); }
    else { launchSteeringOpen = false; save(); }
    renderLaunchState();
  }

  // ---- pre-flight inspector -----------------------------------------------------------------

  function renderSetupPanel() {
    const el = byId('analysis-inspector-setup');
    if (!el) return;
    if (projectScripted()) { el.innerHTML = ''; return; }
    const s = launchStats();
    if (!s.ready) {
      el.innerHTML = '<div class="empty-state empty-state-small"><div class="empty-sub">Your coverage map appears here after you run analysis.</div></div>';
      return;
    }
    const row = (k, v) => `<div class="setup-row"><span class="setup-key">${esc(k)}</span><span class="setup-val">${esc(v)}</span></div>`;
    const subjects = groups().filter((g) => complete(g.transcript))
      .map((g) => `<li>${esc(hasText(g.subject_name) ? g.subject_name.trim() : hasText(g.short_code) ? g.short_code : 'Unnamed')}</li>`).join('');
    const cannot = noService();
    el.innerHTML = `<div class="setup-panel"><div class="setup-title">${cannot ? 'No analysis in this build' : 'Ready to analyze'}</div>` +
      row('Interviews', s.ready) + row('Files', s.files) + row('Transcripts ready', `${s.ready} of ${s.groups}`) +
      (s.analyzed > 0 ? row('Already analyzed', s.analyzed) : '') +
      `<div class="setup-subjects-title">Subjects</div><ul class="setup-subjects">${subjects}</ul>` +
      `<div class="setup-foot">${cannot ? esc(NO_SERVICE_REASON)
        : 'Tobrel discovers the themes from these transcripts when you run it. Steering is optional \u2014 it sits under the button.'}</div></div>`;
  }

  // ---- the surface --------------------------------------------------------------------------

  function setHidden(id, hidden) { const el = byId(id); if (el) el.hidden = hidden; }

  // The launch card stands in for the results' empty placeholder, never for drawn results. The
  // placeholder says the transcripts are ready only when an interview's is; before that, that
  // they are still to come or coming, or why they failed.
  function placeholder(hidden) {
    const el = document.querySelector('#analysis-concepts > .empty-state');
    if (!el) return;
    el.hidden = hidden;
    if (hidden) return;
    const interviews = groups().filter((g) => g && !scriptedGroup(g) && !nonInterview(g));
    let words = { heading: 'Your transcripts are ready', sub: 'Run analysis to organize your content' };
    if (!interviews.some((g) => complete(g.transcript))) {
      const failed = interviews.filter((g) => g.transcript && g.transcript.status === 'failed');
      const cause = failed.length && !transcribing()
        ? moduleCall(TobrelTranscription, 'failureCause', failed.map((g) => ({ name: groupName(g, groups().indexOf(g)), error: g.transcript.error }))) : '';
      if (cause) words = { heading: 'Transcription failed', sub: cause };
      else if (transcribing()) words = { heading: 'Transcripts land here as they finish', sub: 'Tobrel is transcribing your interviews on this computer.' };
      else words = { heading: 'Nothing is ready to analyze yet', sub: 'Transcribe your interviews in the Ingest tab first \u2014 analysis reads transcripts, not media.' };
    }
    const title = el.querySelector('.empty-title');
    const sub = el.querySelector('.empty-sub');
    if (title) title.textContent = words.heading;
    if (sub) sub.textContent = words.sub;
  }

  function renderAnalysisSurface() {
    const state = analysisSurfaceState();
    const launch = state === 'launch';
    if (!launch) { launchQuestionsOpen = false; launchSteeringOpen = false; }
    if (launch && inputsOpen) closeAnalysisInputs();
    setHidden('analysis-inspector-setup', !launch);
    setHidden('analysis-inspector-tabs', launch);
    setHidden('btn-door-analysis-inputs', launch || projectScripted());
    if (launch) {
      setHidden('analysis-inspector-detail', true);
      setHidden('analysis-inspector-coverage', true);
      placeholder(true);
      renderSetupPanel();
    } else {
      setHidden('analysis-launch', true);
      const coverageTab = document.querySelector('#analysis-inspector-tabs [data-tab="coverage"]');
      if (coverageTab) coverageTab.hidden = !!optional(projectHoldsDocument) && !!optional(_analysisSuppressed);
      placeholder(false);
      const coverage = byId('analysis-inspector-coverage');
      if (!switchInspectorTab.provided && coverage && coverage.hidden) setHidden('analysis-inspector-detail', false);
      optional(renderCoverageMap);
    }
    renderLaunchState();
    updateAnalysisStaleLine();
    optional(updateAnalysisButtons, state);
  }

  // An older name some callers use: repaints for the given mode, else for the current one.
  function switchAnalysisMode() { renderAnalysisSurface(); }

  // ---- stale line ---------------------------------------------------------------------------

  function updateAnalysisStaleLine() {
    const el = byId('analysis-stale-line');
    if (!el) return;
    const gs = groups();
    const behind = gs.some((g) => g && complete(g.transcript) && !complete(g.analysis) && !scriptedGroup(g) && !nonInterview(g));
    const show = analysisHasResults() && (dirty || behind) && !analysing() && !projectScripted();
    el.hidden = !show;
    if (show && !el.firstChild) {
      el.innerHTML = 'Analysis doesn\u2019t reflect your latest changes · <span class="stale-link">Review inputs</span>';
    }
  }

  // ---- inputs view --------------------------------------------------------------------------

  function analysisInputsIsOpen() { return inputsOpen; }

  function updateInputsRerunButton() {
    const btn = byId('btn-inputs-rerun');
    if (!btn) return;
    btn.textContent = analysing() ? 'Analyzing…' : 'Save & re-run';
    btn.disabled = analysing();
  }

  function openAnalysisInputs() {
    if (optional(slots.reviewIsActive) || optional(pickerIsActive)) return false;
    const view = byId('analysis-inputs-view');
    if (!view) return false;
    inputsOpen = true;
    fieldsHost = 'inputs';
    pasteMode = false;
    view.innerHTML = '<div class="inputs-view">' +
      '<div class="inputs-head"><button type="button" class="btn btn-quiet btn-small inputs-back" data-act="inputs-back" title="Esc">← Back to results</button>' +
      '<div class="inputs-title">Analysis inputs</div><div class="inputs-subtitle">Changes take effect on the next run</div></div>' +
      section('Interview questions', '<div class="fields-questions"></div>') +
      section('Project brief', '<div class="fields-brief"></div>') +
      section('Thematic anchors', '<div class="fields-anchors"></div>') +
      '<div class="inputs-cost">Re-running sends all transcripts for a fresh analysis (about 20 s to 4 min) and keeps your focus picks, hero edits and exclusions.</div>' +
      '<div class="inputs-actions"><button type="button" id="btn-inputs-rerun" class="btn btn-primary" data-act="inputs-rerun">Save & re-run</button>' +
      '<button type="button" class="btn btn-secondary" data-act="inputs-done">Done</button></div>' +
      '<div class="inputs-note">Done saves without re-running. Esc goes back without saving a half-typed anchor.</div></div>';
    view.hidden = false;
    // The launch card's own fields step aside while the view holds them.
    const launch = byId('analysis-launch');
    if (launch) { const f = launch.querySelector('.launch-fields'); if (f) f.innerHTML = ''; delete launch.dataset.layout; }
    repaintFields();
    updateInputsRerunButton();
    return true;
  }

  function closeAnalysisInputs() {
    const view = byId('analysis-inputs-view');
    inputsOpen = false;
    fieldsHost = 'launch';
    pasteMode = false;
    if (view) { view.hidden = true; view.innerHTML = ''; }
    renderLaunchState();
    updateAnalysisStaleLine();
  }

  function doneAnalysisInputs() {
    takeFields();
    saveBriefQuestions();
    closeAnalysisInputs();
    paintInvites();
  }

  function saveAndRerunFromInputs() {
    if (analysing()) return Promise.resolve(false);
    takeFields();
    saveBriefQuestions();
    closeAnalysisInputs();
    nextDoor = 'inputs';
    return runAnalysisFromSetup();
  }

  document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape' || ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
    const view = byId('analysis-inputs-view');
    if (!inputsOpen || !view || view.hidden || !view.offsetParent) return;
    if (optional(slots.reviewIsActive) || optional(pickerIsActive) || byId('confirm-modal-overlay')) return;
    ev.preventDefault();
    closeAnalysisInputs();
  });

  // ---- a run --------------------------------------------------------------------------------

  const paint = () => new Promise((resolve) => {
    const timer = setTimeout(resolve, 250);
    requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(timer); resolve(); }));
  });

  function refreshButtons() {
    updateLaunchRunButton();
    updateInputsRerunButton();
    updateAnalysisStaleLine();
    optional(updateAnalysisButtons, analysisSurfaceState());
  }

  async function runAnalysisFromSetup(event) {
    const ev = event || W.event || null;
    const door = B.doorOf(ev, nextDoor);
    nextDoor = null;
    optional(reportFrontendEvent, 'analysis', B.runDoorLine(door, ev));
    if (projectScripted() || transcribing()) return false;
    dirty = false;
    if (inputsOpen) closeAnalysisInputs();
    const heldBefore = analysing();
    setAnalysisDrawerLock(true);
    refreshButtons();
    optional(updateProgressDrawer, {
      label: 'Running analysis', detail: 'Reading transcripts…', progress: 5, status: 'processing',
      timeRemaining: B.estimateText(B.subjectLineCount(groups())),
    });
    await paint();
    let outcome;
    try {
      outcome = runAnalysisForAll.provided ? await runAnalysisForAll({ fromSetup: true }) : 'declined';
    } catch (e) {
      console.warn('[brief] analysis run failed to start:', e);
      outcome = 'declined';
    }
    if (outcome === 'declined') {
      if (!heldBefore) setAnalysisDrawerLock(false);
      stopProgressTimer();
      optional(hideProgressDrawer);
      refreshButtons();
      return false;
    }
    return true;
  }

  const PROGRESS_DETAILS = ['Reading transcripts...', 'Finding cross-subject themes...', 'Identifying Hero Quotes...', 'Building concept cards...'];

  function stopProgressTimer() { if (progressTimer) { clearInterval(progressTimer); progressTimer = null; } }

  function startAnalysisProgress() {
    stopProgressTimer();
    let pct = 5;
    let tick = 0;
    const show = () => optional(updateProgressDrawer, {
      label: 'Running analysis', detail: PROGRESS_DETAILS[Math.min(Math.floor(tick / 7), PROGRESS_DETAILS.length - 1)],
      progress: pct, status: 'processing',
    });
    show();
    progressTimer = setInterval(() => {
      tick += 1;
      pct = Math.min(92, pct + 3 + Math.floor(Math.random() * 5));
      show();
    }, 500);
  }

  function completeSetupProgress(concepts) {
    stopProgressTimer();
    const n = Number(concepts) || 0;
    dirty = false;
    optional(updateProgressDrawer, { label: 'Analysis complete', detail: `${plural(n, 'concept')} found`, progress: 100, status: 'complete' });
    setTimeout(renderAnalysisSurface, 1500);
    setTimeout(() => {
      const d = byId('progress-drawer');
      if (d && d.dataset.label === 'Analysis complete') optional(hideProgressDrawer);
    }, 4000);
  }

  function failSetupProgress(message) {
    stopProgressTimer();
    optional(updateProgressDrawer, { label: 'Analysis failed', detail: message ? String(message) : 'Unknown error', progress: 0, status: 'error' });
  }

  // ---- project open -------------------------------------------------------------------------

  // Called when a project opens: the inputs are that project's, nothing is changed yet.
  function renderBriefPanel() {
    dirty = false;
    pasteMode = false;
    picked = [];
    launchQuestionsOpen = false;
    launchSteeringOpen = false;
    if (inputsOpen) closeAnalysisInputs();
    renderAnalysisSurface();
  }

  function toggleBriefPanel() {
    if (analysisSurfaceState() === 'launch') toggleLaunchSteering();
    else if (inputsOpen) closeAnalysisInputs();
    else openAnalysisInputs();
  }

  // ---- events -------------------------------------------------------------------------------

  const inHosts = (el) => !!(el && el.closest && el.closest('#analysis-launch, #analysis-inputs-view'));

  document.addEventListener('click', (ev) => {
    const btn = ev.target.closest && ev.target.closest('[data-act]');
    if (!btn || !inHosts(btn)) return;
    const i = btn.dataset.index;
    switch (btn.dataset.act) {
      case 'bq-add': addBriefQuestion(); break;
      case 'bq-remove': removeBriefQuestion(i); break;
      case 'bq-paste': switchToPasteMode(); break;
      case 'bq-parse': parsePastedQuestions(); break;
      case 'bq-cancel': cancelPasteQuestions(); break;
      case 'anchor-remove': removeAnchor(i); break;
      case 'launch-questions': toggleLaunchQuestions(); break;
      case 'launch-steering': toggleLaunchSteering(); break;
      case 'launch-close': closeLaunchField(btn.dataset.field); break;
      case 'launch-run': runAnalysisFromSetup(ev); break;
      case 'add-script': optional(browseForScriptDocument); break;
      case 'as-interviews': optional(analyzeAsInterviews); break;
      case 'inputs-back': closeAnalysisInputs(); break;
      case 'inputs-done': doneAnalysisInputs(); break;
      case 'inputs-rerun': saveAndRerunFromInputs(); break;
      default: break;
    }
  });

  document.addEventListener('input', (ev) => {
    const el = ev.target;
    if (!inHosts(el)) return;
    if (el.classList.contains('bq-input')) updateBriefQuestion(el.dataset.index, el.value);
    else if (el.classList.contains('brief-text')) { setProjectBrief(el.value); markSetupDirty(); paintInvites(); }
  });

  document.addEventListener('focusout', (ev) => {
    const el = ev.target;
    if (!inHosts(el)) return;
    if (el.classList.contains('bq-input')) saveBriefQuestions();
    else if (el.classList.contains('brief-text')) save();
  });

  document.addEventListener('keydown', (ev) => {
    if (inHosts(ev.target) && ev.target.classList.contains('anchor-input')) onAnchorInputKeydown(ev);
  });
  document.addEventListener('paste', (ev) => {
    if (inHosts(ev.target) && ev.target.classList.contains('anchor-input')) onAnchorInputPaste(ev);
  });

  // ---- publish ------------------------------------------------------------------------------

  slots.runAnalysisFromSetup.provide(runAnalysisFromSetup);
  slots.renderAnalysisSurface.provide(renderAnalysisSurface);
  slots.openAnalysisInputs.provide(openAnalysisInputs);
  slots.renderBriefPanel.provide(renderBriefPanel);
  slots.renderLaunchState.provide(renderLaunchState);
  slots.startAnalysisProgress.provide(startAnalysisProgress);
  slots.completeSetupProgress.provide(completeSetupProgress);
  slots.failSetupProgress.provide(failSetupProgress);
  slots.updateInputsRerunButton.provide(updateInputsRerunButton);
  slots.updateLaunchRunButton.provide(updateLaunchRunButton);
  slots.updateLaunchWaiting.provide(updateLaunchWaiting);
  slots.updateAnalysisStaleLine.provide(updateAnalysisStaleLine);
  slots.analysisInputsIsOpen.provide(analysisInputsIsOpen);
  slots.addAnchorsFromPicks.provide(addAnchorsFromPicks);
  slots._getAnchorsFromPicks.provide(getAnchorsFromPicks);
  slots.saveBriefQuestions.provide(saveBriefQuestions);
  slots._analysisSurfaceState.provide(analysisSurfaceState);
  slots._analysisInputsHost.provide(() => fieldsHost);
}
