// The Export tab: what will ship, the run with its progress, and what came out of it.
// Everything is decided here in the page; the core is only reached through the commands called.
import { TobrelExportLogic } from './export-logic.js';
import { safeHtml, trustedHtml } from '../escape.js';
import { TobrelPageLogic, plural } from '../page-logic.js';
import { byId, list, invoke, errText } from '../page-kit.js';
import { TOBREL_NO_SIGN_IN_TEXT } from '../auth/account.js';
import * as syncSlots from '../ingest/sync-slots.js';
import { _groupIsNonInterviewFace, groupNounForSet, projectHoldsDocument, projectIsScriptedMode } from '../ingest/scripted-slots.js';
import { exportGroupWire } from './export-wire.js';
import * as Slots from './slots.js';
import { tobrelAuth } from '../auth/slots.js';
import { brollExportOpts, exportNle, handlesFrames, lastExportResult, setBrollExportOpts, setExportNle, setHandlesFrames, setLastExportResult } from './export-state.js';
import { BrollQueue } from '../ingest/broll-slots.js';
import { brollRecord } from '../ingest/broll-state.js';
import { panelNearPath, saveProject } from '../ingest/workspace-slots.js';
import { interviewGroups, projectMode, includeNonPrimaryAudio, projectPausePolicy, projectScripts, setIncludeNonPrimaryAudio, setProjectPausePolicy } from '../ingest/workspace.js';
import { TobrelIngestLogic } from '../ingest/ingest-logic.js';
import { setExportCompleted, currentTab } from '../shell/shell-state.js';
import { TOBREL_UPDATE_REQUIRED } from '../bridge.js';
import { showUpdateRequired, switchTab, updateTabCompletionDots } from '../shell/slots.js';
import { TobrelCards } from '../analysis/concept-cards.js';
import { _pausePolicyResolved } from '../analysis/pause-decisions.js';
import { briefQuestions, thematicAnchors } from '../analysis/analysis-state.js';
import { _documentReadTotal, _documentScriptRows, _getEditorState, _orderedSubjectIdsForCard, buildMergedCards, invalidateExport } from '../analysis/slots.js';

const W = window;
const L = TobrelExportLogic;
const { optional, moduleCall } = TobrelPageLogic.pageCalls('export');
const { NLE_NAMES, NLE_ORDER } = L;
const h = safeHtml;
const raw = trustedHtml;
// Joins pieces made with h`` into one piece of markup.
const cat = (...parts) => h`${parts}`;

setHandlesFrames(L.DEFAULT_HANDLES);

const tab = {
  fileName: '',
  waitChoice: 'now',
  running: false,
  failed: null, // { error, recordPath }
  lastFlags: null,
  support: { diagnostics: { phase: 'idle' }, failure: { phase: 'idle' } },
  resolveWrittenFor: null,
  waitCancel: null,
  openFolds: new Set(['ships']),
};
// A redraw keeps the folds the user opened.
const foldOpen = (name) => raw(tab.openFolds.has(name) ? ' open' : '');

// ---- reading the page ----------------------------------------------------------------------

const groups = () => list(interviewGroups());
// The title bar's placeholders ("Untitled Project") are not a name to put on the exported files.
const projectName = () => {
  const el = byId('project-name');
  const shown = el ? el.textContent.trim() : '';
  return L.projectNameShown(TobrelIngestLogic.isPlaceholderTitle(shown) ? '' : shown);
};
const save = () => { const p = optional(saveProject); if (p && typeof p.then === 'function') p.catch(() => {}); };

function boxStates() {
  const out = {};
  for (const f of L.SECTION_FLAGS) {
    const box = byId(L.FLAG_IDS[f]);
    if (box) out[f] = !!box.checked;
  }
  return out;
}

// The switches as they stand; the B-roll pair follows the remembered options when not drawn.
function currentFlags() {
  const boxes = boxStates();
  const opts = brollExportOpts() || {};
  for (const f of ['include_broll', 'include_broll_suggested']) if (!(f in boxes) && opts[f] === false) boxes[f] = false;
  return L.sectionFlags(boxes);
}

function pausePolicy() {
  const p = optional(_pausePolicyResolved) || projectPausePolicy() || {};
  return {
    cut_by_default: typeof p.cut_by_default === 'boolean' ? p.cut_by_default : true,
    review_over_secs: Number.isFinite(p.review_over_secs) ? p.review_over_secs : 5,
    min_secs: Number.isFinite(p.min_secs) ? p.min_secs : 3,
  };
}

function isExcludedFn(state) {
  const C = TobrelCards;
  return (e, cardId) => !!(C && typeof C.isExcluded === 'function' && C.isExcluded(state, e, cardId));
}

const holdsDocument = () => (projectHoldsDocument.provided
  ? !!optional(projectHoldsDocument) : list(projectScripts()).some((sc) => sc && sc.source === 'document'));

// A group whose rolls read a document script, as the workspace tells its faces apart.
function isScriptRead(g) {
  if (_groupIsNonInterviewFace.provided) return !!optional(_groupIsNonInterviewFace, g);
  return L.readsDocument(g);
}

function gatherExportData() {
  const gs = groups();
  const scriptedMode = !!optional(projectIsScriptedMode);
  const analysed = L.analysedGroups(gs, { scriptedProject: scriptedMode });
  const state = optional(_getEditorState) || {};
  const cards = list(optional(buildMergedCards)).filter(Boolean);
  const doc = holdsDocument();
  const readTotal = doc ? optional(_documentReadTotal) : null;
  return {
    groups: gs, analysed, cards, state, isExcluded: isExcludedFn(state),
    scripted: scriptedMode || analysed.some(L.isScriptedGroup),
    scriptedMode,
    holdsDocument: doc,
    docRows: doc ? list(optional(_documentScriptRows)).filter(Boolean) : [],
    readTotal: Number.isFinite(readTotal) ? readTotal : null,
    scriptReads: doc ? L.scriptReadShare(analysed, isScriptRead) : 'none',
    briefQuestions: list(briefQuestions()).filter((q) => typeof q === 'string' && q.trim()),
    nothing: !gs.length || !analysed.length,
  };
}

function _scriptsWire(scripts = projectScripts()) {
  return list(scripts).filter((s) => s && typeof s === 'object').map(L.scriptWire);
}

function buildExportGroups(analysed, all) {
  const byGroupId = new Map(list(all || groups()).filter(Boolean).map((g) => [g.id, g]));
  return list(analysed).map((g) => Object.assign(L.sanitize(g), exportGroupWire(byGroupId.get(g.id) || g)));
}

const brollBlock = () => brollRecord() || null;
const _brollHasExport = () => L.shippableClips(brollBlock()).length > 0;
const _brollExportOn = () => _brollHasExport() && currentFlags().include_broll;

function buildRequest(data, exportDir) {
  const flags = L.sectionFlags(boxStates());
  const subjectOrder = list(data.state.subject_order).filter(Boolean).map(L.sanitize);
  const hero = data.cards.find((c) => c.id === L.HERO);
  if (hero && !subjectOrder.some((o) => o.card_id === L.HERO)) {
    const ids = list(optional(_orderedSubjectIdsForCard, hero));
    if (ids.length) subjectOrder.push({ card_id: L.HERO, subject_ids: ids });
  }
  const req = {
    groups: buildExportGroups(data.analysed, data.groups),
    cards: data.cards.map(L.sanitize),
    cardOrder: list(data.state.card_order).filter((x) => x !== null && x !== undefined),
    subjectOrder,
    excludedSegments: list(data.state.excluded_segments).filter(Boolean).map(L.sanitize),
    briefQuestions: data.briefQuestions,
    thematicAnchors: list(thematicAnchors()).filter((a) => typeof a === 'string' && a.trim()),
    exportDir,
    projectName: projectName(),
    handlesFrames: handlesFrames(),
    projectMode: projectMode() || null,
    sectionFlags: flags,
    includeNonPrimaryAudio: includeNonPrimaryAudio() !== false,
    pausePolicy: pausePolicy(),
  };
  if (data.scripted) req.scripts = _scriptsWire();
  const broll = L.brollWire(brollBlock(), data.groups, flags.include_broll);
  if (broll) req.broll = broll;
  return req;
}

// ---- options view --------------------------------------------------------------------------

const SWITCHES = [
  ['include_sync', 'Sync timelines', 'Sync'],
  ['include_tobrels', 'Concept timelines and full interviews', 'Concept timelines'],
  ['include_hero', '★ Selects and soundbites', '★ Selects'],
  ['include_otb', '✦ Outside the brief', '✦ Outside the brief'],
  ['include_full_story', 'Full story', 'Full story'],
  ['include_anchors', 'Anchors — all themes', 'Anchors'],
  ['include_bins', 'Organized bins', 'Organized bins'],
  ['include_transcripts', 'Full transcripts', 'Full transcripts'],
];

function switchRow(flag, label, on, { disabled = false, note = '' } = {}) {
  return cat(h`<label class="export-switch"><input type="checkbox" id="${L.FLAG_IDS[flag]}" data-flag="${flag}"${raw(on ? ' checked' : '')}${raw(disabled ? ' disabled' : '')}>`,
    h`<span class="export-switch-label">${label}</span>${note ? h`<span class="export-switch-note">${note}</span>` : ''}</label>`);
}

function whatShipsSentence(tally, flags, bins, tracks) {
  const off = SWITCHES.filter(([f]) => !flags[f]).map(([, , name]) => name);
  if (!flags.include_scripts) off.push('Stringouts');
  if (bins && !flags.include_broll) off.push('B-roll bins');
  const kinds = tally.rows.length;
  const counted = tally.known === false ? 'counting the timelines' : `${plural(tally.total, 'timeline')} in ${plural(kinds, 'kind')}`;
  let s = `${off.length ? 'Most things ship' : 'Everything ships'} — ${counted}, `;
  if (bins && flags.include_broll) s += `${plural(bins, 'B-roll bin')}, `;
  s += `${plural(tracks, 'audio track')}, all three formats.`;
  if (off.length) s += ` ${off.join(', ')} ${off.length === 1 ? 'is' : 'are'} off.`;
  return s;
}

const audioTracks = (analysed) => L.audioTally(analysed).tracks;

// The file name the export will use: the field's, else the proposed one.
const chosenFileName = () => (tab.fileName || '').trim() || L.defaultFileName(projectName(), Date.now());

function furtherGroupsHtml(data) {
  const audio = L.audioTally(data.analysed);
  const withTracks = data.analysed.filter((g) => L.audioTally([g]).tracks > 0);
  const named = optional(groupNounForSet, withTracks.length ? withTracks : data.analysed, 1) || 'interview';
  // A scripted project holds no interviews: a group its script did not claim is still a slate.
  const noun = data.scriptedMode && named === 'interview' ? 'slate' : named;
  return L.furtherGroups({ ...audio, noun, fileName: chosenFileName() }).map(([head, lines]) => cat(
    h`<div class="export-further-group" data-group="${head}">${head}</div>`,
    lines.map((line) => h`<div class="export-further-row">${line}</div>`)));
}

function brollRowText(clips, bins) {
  const unsorted = clips.filter((c) => !c.subject_tag && !c.bin_id).length;
  if (!unsorted) return { text: `${plural(bins, 'bin')} named by what is in them, each with its clips in shooting order and one stringout; one "All B-roll" stringout with a marker where each bin starts.`, state: null, unsorted };
  const s = moduleCall(BrollQueue, 'sortState') || {};
  const state = s.running ? 'sorting' : s.stopped ? 'stopped' : 'failed';
  if (state !== 'sorting') {
    return { text: `sorting ${state} — the ${plural(unsorted, 'unsorted clip')}${unsorted === 1 ? ' ships' : ' ship'} in Other B-roll`, state, unsorted };
  }
  const words = moduleCall(BrollQueue, 'exportSortWords', s) || `still sorting, ${s.done || 0} of ${plural(unsorted, 'clip')}`;
  return { text: words, state, unsorted };
}

// The B-roll row follows the sort: its words change in place, and a new state redraws the options.
let brollFollow = null;
function followBrollSort(state) {
  if (brollFollow) { brollFollow.state = state; return; }
  const off = moduleCall(BrollQueue, 'onSortProgress', () => {
    if (tab.running || lastExportResult() || !byId('export-opt-broll')) return;
    const clips = L.shippableClips(brollBlock());
    const row = brollRowText(clips, L.brollBins(brollBlock(), clips));
    if (row.state !== brollFollow.state) { draw(); return; }
    const note = document.querySelector('.export-broll-row .export-switch-note');
    if (note) note.textContent = row.text;
  });
  if (typeof off === 'function') brollFollow = { state, off };
}

function nleChooser(compact) {
  const chosen = exportNle();
  const note = compact
    ? (chosen ? 'Remembered for this project; nothing needs re-exporting.' : 'Not chosen — every format is in the folder; pick yours for one line.')
    : (chosen ? 'Remembered for this project; change it any time, even after the export, or click it again to clear it. All three formats go in the folder either way.'
      : 'Not chosen — Final Cut Pro, DaVinci Resolve and Premiere Pro are all written, every time. Pick yours here or after the export for one import line and a named button; leave it if you don’t know who is cutting.');
  const buttons = NLE_ORDER.map((k) => h`<button type="button" class="btn btn-secondary export-nle${raw(chosen === k ? ' is-chosen' : '')}" data-nle="${k}" aria-pressed="${chosen === k ? 'true' : 'false'}">${NLE_NAMES[k]}</button>`);
  return cat(h`<div class="export-nle-chooser${raw(compact ? ' is-compact' : '')}"><div class="export-fold-title">${compact ? 'Import into' : 'Your NLE — optional'}</div>`,
    h`<div class="export-nle-buttons">${buttons}</div><div class="export-note">${note}</div></div>`);
}

// Which tiers each script ships is the core's to say: it runs the export's scripted passes on the
// groups and scripts the export would send (the script report) and names them per script. The
// answer is kept for that request; another request asks again, and the tab is drawn anew.
const shipping = { key: null, tiers: null, error: null };
function scriptShipping(data) {
  if (!data.scripted || data.nothing) return { key: null, tiers: null, error: null };
  let body;
  try {
    body = { groups: buildExportGroups(data.analysed, data.groups), scripts: _scriptsWire() };
  } catch (e) {
    return { key: null, tiers: null, error: errText(e) };
  }
  const key = JSON.stringify(body);
  if (key === shipping.key) return shipping;
  Object.assign(shipping, { key, tiers: null, error: null });
  const drawn = () => { if (shipping.key === key && currentTab() === 'export') draw(); };
  Promise.resolve().then(() => invoke('script_report_command', body)).then((answer) => {
    if (shipping.key !== key) return;
    shipping.tiers = list(answer && answer.scripts).map((e) => list(e && e.timelines));
    drawn();
  }, (e) => {
    if (shipping.key !== key) return;
    shipping.error = errText(e);
    console.warn('[export] counting the scripts\' timelines failed:', shipping.error);
    drawn();
  });
  return shipping;
}

function tallyOf(data, flags) {
  if (!data.scripted) return L.interviewTally({ groups: data.analysed, cards: data.cards, isExcluded: data.isExcluded, flags });
  if (!data.shipping) data.shipping = scriptShipping(data);
  return L.scriptedTally({ groups: data.analysed, flags, shipping: data.shipping.tiers });
}
const totalText = (data, tally, shipped) => L.tallyTotalText(tally, { shipped, error: data.shipping ? data.shipping.error : null });

// Under a tally of a project holding a document script: what ships per script and what once.
const documentWords = (data, rows) => (data.holdsDocument
  ? L.documentTallyWords(rows).map((line) => h`<div class="export-note export-doc-words">${line}</div>`) : []);

function predictedBroll(data, flags) {
  const block = brollBlock();
  const clips = L.shippableClips(block);
  const bins = L.brollBins(block, clips);
  return { clips: clips.length, bins, stringouts: bins + 1,
    concepts: L.brollConcepts({ block, cards: data.cards, isExcluded: data.isExcluded, flags, scripted: data.scripted }) };
}

function renderOptions(data) {
  const flags = currentFlags();
  const tally = tallyOf(data, flags);
  const clips = L.shippableClips(brollBlock());
  const bins = clips.length ? L.brollBins(brollBlock(), clips) : 0;
  const tracks = audioTracks(data.analysed);
  const policy = pausePolicy();
  const notes = {
    include_tobrels: L.conceptSwitchNote(data.cards, data.isExcluded),
    include_hero: L.heroSwitchNote(data.cards, data.isExcluded),
  };
  const switches = SWITCHES.map(([f, label]) => switchRow(f, label, flags[f], { note: data.scripted ? '' : notes[f] || '' }));
  if (data.scripted) switches.splice(1, 1, switchRow('include_scripts', 'Take & circled stringouts', flags.include_scripts));
  if (clips.length) {
    const row = brollRowText(clips, bins);
    followBrollSort(row.state);
    switches.push(h`<div class="export-broll-row" data-state="${row.state || ''}">${switchRow('include_broll', 'B-roll bins and stringouts', flags.include_broll, { note: row.text })}</div>`);
    if (row.state === 'sorting') {
      const dis = raw(flags.include_broll ? '' : ' disabled');
      switches.push(cat(h`<div class="export-broll-wait"><label><input type="radio" name="export-broll-wait" value="now"${raw(tab.waitChoice === 'now' ? ' checked' : '')}${dis}> Export now — the ${plural(row.unsorted, 'unsorted clip')} ${row.unsorted === 1 ? 'ships' : 'ship'} in Other B-roll; the report says so</label>`,
        h`<label><input type="radio" name="export-broll-wait" value="wait"${raw(tab.waitChoice === 'wait' ? ' checked' : '')}${dis}> Wait for sorting to finish, then export</label></div>`));
    }
    if (!data.scripted) switches.push(switchRow('include_broll_suggested', 'Suggested B-roll beside each concept', flags.include_broll_suggested, { disabled: !flags.include_broll }));
  }
  switches.push(h`<label class="export-switch is-locked"><input type="checkbox" checked disabled><span class="export-switch-label">Per-subject audio tracks</span><span class="export-switch-note">Every channel of every sound roll, in _AudioTracks/</span></label>`);
  switches.push(h`<label class="export-switch"><input type="checkbox" id="export-opt-primary-audio"${raw(includeNonPrimaryAudio() === false ? ' checked' : '')}><span class="export-switch-label">Primary audio only</span><span class="export-switch-note">Export only the audio Tobrel places first. Leaves out camera/scratch tracks.</span></label>`);
  const cuts = L.withScriptReads(L.plannedCutsSentence(undefined, policy.cut_by_default), data.scriptReads);
  return cat(h`<div class="export-options">`,
    h`<details class="export-fold" data-fold="ships"${foldOpen('ships')}><summary>${whatShipsSentence(tally, flags, bins, tracks)}</summary>`,
    h`${documentWords(data, tally.rows)}<div class="export-switches">${switches}</div></details>`,
    h`<details class="export-fold" data-fold="cuts"${foldOpen('cuts')}><summary id="export-cuts-sentence">${cuts}</summary>`,
    h`<label class="export-switch"><input type="checkbox" id="export-opt-cut"${raw(policy.cut_by_default ? ' checked' : '')}><span class="export-switch-label">Cut pauses, crew calls and camera breaks inside answers</span></label>`,
    h`<div class="export-note">Pauses over 3 s the app could clear are cut unless you say otherwise; the report lists each one.</div>`,
    h`<label class="export-handles">Handles <input type="number" class="input" id="export-handles" min="0" max="120" step="1" value="${handlesFrames()}"> frames · 0–120</label></details>`,
    h`<details class="export-fold" data-fold="report"${foldOpen('report')}><summary>The report — one file in the folder, in plain words; the diagnostics stay on this computer.</summary>`,
    h`<div class="export-note">One file in the folder, always written: what shipped, what to look at, the two cut tables and the markers line — in plain words.</div>`,
    h`<div class="export-note">The diagnostics keep the rest — coverage gaps, excluded segments, handle warnings, and group summary — sealed on this computer, for support.</div></details>`,
    h`${nleChooser(false)}</div>`);
}

function renderInspector(data, shipped) {
  const body = byId('export-options-body');
  if (!body) return;
  // Nothing to export: no tally of zero over a list of what would be prepared.
  if (data.nothing) {
    body.innerHTML = String(h`<div class="empty-state empty-state-small"><div class="empty-sub">What the export holds shows here once there is something to export.</div></div>`);
    return;
  }
  // After an export the tally is what it wrote, as the results and the report give it.
  const tally = shipped ? shippedTally(lastExportResult(), data) : tallyOf(data, currentFlags());
  const rows = tally.rows.map(([k, n]) => h`<div class="export-tally-row"><span>${k}</span><span class="is-mono">${n}</span></div>`);
  const flagsNow = tab.lastFlags && shipped ? tab.lastFlags : currentFlags();
  let broll = shipped ? L.resultBroll(lastExportResult()) : null;
  if (!shipped && flagsNow.include_broll && _brollHasExport()) broll = predictedBroll(data, flagsNow);
  const brollRows = broll ? (() => {
    const t = L.brollTally(broll);
    return cat(h`<div class="export-tally-group">B-roll · ${t.heading}</div>`, t.rows.map(([n, k]) => h`<div class="export-tally-row"><span>${k}</span><span class="is-mono">${n}</span></div>`));
  })() : '';
  const scenes = data.analysed.filter(L.isSceneGroup).length;
  const reading = data.analysed.filter((g) => L.isScriptedGroup(g) && !L.isSceneGroup(g)).length;
  // A scripted project's slate not yet matched to a script is still a slate, never an interview.
  const slates = data.scriptedMode ? data.analysed.filter((g) => !L.isScriptedGroup(g)).length : 0;
  const summary = [['Interviews', data.analysed.length - scenes - reading - slates], ['Scripts', data.scripted ? list(projectScripts()).length : 0],
    ['Scenes', scenes], ['Slates', slates], ['Groups', reading]]
    .filter((r) => r[1] > 0).map(([k, n]) => h`<div class="export-summary-row"><span>${k}</span><span class="is-mono">${n}</span></div>`);
  const docNotes = data.holdsDocument
    ? L.documentNotes({ groups: data.groups, analysed: data.analysed, isInterview: (g) => !L.isScriptedGroup(g) && !isScriptRead(g) })
      .map((n) => h`<div class="export-note export-doc-note">${n}</div>`) : [];
  let settings = '';
  if (shipped) {
    const p = pausePolicy();
    settings = cat(h`<div class="export-fold-title">Settings this export used</div>`,
      h`<div class="export-note">${L.cutSettingNote(L.cutCounts(L.thingsToLookAt(lastExportResult().warnings).notes), p.cut_by_default)}</div>`,
      h`<div class="export-note">Handles: ${plural(handlesFrames(), 'frame')}.</div>`,
      h`<div class="export-note">${includeNonPrimaryAudio() === false ? 'Primary audio only — camera/scratch tracks were left out.' : 'All audio — the camera/scratch tracks shipped under the primary band.'}</div>`);
  }
  body.innerHTML = String(cat(h`<div class="export-fold-title">This export</div>`,
    h`<div class="export-tally-total">${totalText(data, tally, shipped)}</div>${rows}${documentWords(data, tally.rows)}`,
    h`<div class="export-tally-further">${furtherGroupsHtml(data)}</div>${brollRows}`,
    h`<div class="export-summary">${summary}</div>${docNotes}`,
    h`<label class="export-filename">Filename <input type="text" class="input" id="export-filename" value="${tab.fileName}"></label>${settings}`));
}

function paintButton() {
  const btn = byId('btn-export-primary');
  if (!btn) return;
  const data = tab.running ? null : gatherExportData();
  const label = L.exportButtonLabel({ running: tab.running, subject: tab.runningSubject, failed: !!tab.failed, succeeded: !!lastExportResult(), nle: exportNle() });
  const icon = btn.querySelector('svg');
  btn.textContent = label;
  if (icon) btn.prepend(icon);
  btn.disabled = tab.running || !!(data && data.nothing);
}

function paintLeft(data) {
  const label = byId('export-status-label');
  if (label) {
    let text;
    if (data.holdsDocument) text = L.documentStatus({ groups: data.groups, scripts: projectScripts(), docRows: data.docRows, readTotal: data.readTotal });
    else if (data.scripted) text = L.scriptedStatus(data.analysed, projectScripts());
    else text = `Ready · ${plural(tallyOf(data, currentFlags()).total, 'timeline')}`;
    label.textContent = data.nothing ? '' : text;
  }
  const panel = byId('left-panel-export');
  const scroll = panel && panel.querySelector('.panel-scroll');
  if (!scroll) return;
  if (!data.analysed.length) {
    scroll.innerHTML = String(h`<div class="empty-state empty-state-small"><div id="export-left-empty-text" class="empty-sub">${scriptedProject() ? 'No takes ready yet' : 'No interviews analyzed'}</div></div>`);
    return;
  }
  const rows = L.leftRows(data.analysed, projectScripts(), data.docRows).map((r) => (r.kind === 'heading'
    ? h`<div class="export-left-heading">${r.label}</div>`
    : h`<div class="export-left-row is-${r.kind}${raw(r.dim ? ' is-dim' : '')}"><span>${r.label}</span><span class="is-mono">${r.detail}</span></div>`));
  const clips = L.shippableClips(brollBlock());
  if (clips.length) rows.push(h`<div class="export-left-row"><span>B-roll</span><span class="is-mono">${plural(L.brollBins(brollBlock(), clips), 'bin')} · ${plural(clips.length, 'clip')}</span></div>`);
  scroll.innerHTML = String(h`${rows}`);
}

// Before anything is analysed the project's own kind decides the empty-state words.
const scriptedProject = () => groups().some(L.isScriptedGroup) || !!optional(projectIsScriptedMode);

function centre() { return byId('export-center-content'); }

// Showing the tab proposes the file name anew; redraws after a change keep what was typed.
function populateExportTab() {
  if (tab.running) return;
  tab.fileName = L.defaultFileName(projectName(), Date.now());
  tab.showFailure = false;
  draw();
}

function draw() {
  if (tab.running) return;
  const data = gatherExportData();
  paintLeft(data);
  const c = centre();
  if (c) {
    if (data.nothing) {
      // A documentary project waits for an analysis; a build that cannot reach the service
      // says so here, not that analysis is the next step.
      const auth = tobrelAuth();
      const stuck = !scriptedProject() && !!auth && typeof auth.configuredNow === 'function' && auth.configuredNow(draw) === false;
      c.innerHTML = String(cat(h`<div class="empty-state"><div class="empty-title">Nothing to export yet</div><div class="empty-sub">${scriptedProject()
        ? 'Transcription first — Tobrel exports the takes once the rolls are transcribed.'
        : stuck ? String(TOBREL_NO_SIGN_IN_TEXT || 'This build cannot reach the Tobrel analysis service.')
          : 'Complete analysis first — run analysis in the Analysis tab to generate your export.'}</div>`,
        h`<button type="button" class="btn btn-secondary" data-go="analysis">Go to Analysis</button></div>`));
    } else if (tab.failed && tab.showFailure) {
      c.innerHTML = String(failurePanel());
    } else if (lastExportResult()) {
      c.innerHTML = String(resultsView(lastExportResult(), data));
      if (tab.justExported) { tab.justExported = false; const r = c.querySelector('.export-results'); if (r) r.classList.add('is-arriving'); }
    } else {
      c.innerHTML = String(renderOptions(data));
    }
  }
  renderInspector(data, !!lastExportResult() && !tab.failed);
  paintButton();
}

// ---- running -------------------------------------------------------------------------------

const PLACEHOLDER_STEPS = [[20, 'Sync timelines…'], [35, 'Building bins…'], [50, 'Building tobrel…'], [65, 'Extracting BWF channels…'], [80, 'Writing FCPXML…']];

function drawer(state) { optional(syncSlots.updateProgressDrawer, state); }

function buildingView(subject, stage) {
  const stages = L.stageStates(stage.index).map((s, k) => h`<li class="export-stage is-${s.state}">${s.label}${k === stage.index && stage.where ? h` <span class="export-stage-where">${stage.where}</span>` : ''}</li>`);
  return h`<div class="export-building"><div class="export-building-title">Building your export.</div><div class="export-building-subject">${subject || ''}</div><ol class="export-stages">${stages}</ol></div>`;
}

function paintBuilding(subject, stage) {
  const c = centre();
  if (c) c.innerHTML = String(buildingView(subject, stage));
}

// Holds the export until the B-roll sort settles; answers "abandoned", "stopped" or "drained".
function waitForBroll() {
  return new Promise((resolve) => {
    const first = moduleCall(BrollQueue, 'sortState') || {};
    const generation = first.generation;
    let off = () => {};
    const done = (how) => { off(); tab.waitCancel = null; resolve(how); };
    tab.waitCancel = () => done('stopped');
    const paint = (s) => {
      const eta = moduleCall(BrollQueue, 'etaWordsOf', s.etaSecs) || '';
      drawer({ status: 'processing', label: s.pairing ? 'Pairing B-roll with the concepts, then your export' : `Sorting B-roll · ${s.done || 0} of ${s.total || 0}, then your export`,
        detail: `Tobrel starts your export as soon as the B-roll is sorted. You can keep working.${eta ? ` ${eta}` : ''}`,
        progress: s.total > 0 ? Math.round(100 * (s.done || 0) / s.total) : -1,
        action: { text: 'Export now instead', run: () => { tab.waitChoice = 'now'; done('stopped'); } } });
    };
    paint(first);
    off = moduleCall(BrollQueue, 'onSortProgress', (s) => {
      if (!s) return;
      if (s.generation !== generation) done('abandoned');
      else if (s.stopped) done('stopped');
      else if (!s.running) done('drained');
      else paint(s);
    }) || (() => {});
    const again = moduleCall(BrollQueue, 'sortState') || {};
    if (again.generation !== generation) done('abandoned');
    else if (!again.running) done('drained');
  });
}

async function runExport() {
  let data = gatherExportData();
  if (tab.running || data.nothing) return;
  if (typeof syncSlots.TrackAudition.ensureBeforeExport === 'function') {
    try { await syncSlots.TrackAudition.ensureBeforeExport(); } catch (e) { console.warn('[export] pre-export listen failed:', e); }
  }
  let exportDir;
  try {
    exportDir = await invoke('pick_export_location', { suggestedName: chosenFileName(), nearPath: optional(panelNearPath) });
  } catch (e) {
    console.warn('[export] destination dialog failed:', errText(e));
    return;
  }
  if (!exportDir) return;
  tab.running = true;
  tab.runningSubject = '';
  paintButton();
  const s = moduleCall(BrollQueue, 'sortState');
  if (currentFlags().include_broll && tab.waitChoice === 'wait' && s && s.running && s.unsorted > 0) {
    const how = await waitForBroll();
    if (how === 'abandoned') {
      tab.running = false;
      optional(syncSlots.hideProgressDrawer);
      paintButton();
      return;
    }
    data = gatherExportData();
  }
  let request;
  try {
    request = buildRequest(data, exportDir);
  } catch (e) {
    tab.running = false;
    optional(syncSlots.hideProgressDrawer);
    paintButton();
    throw e;
  }
  const subjects = data.analysed.map((g) => g.subject_name || 'A subject');
  paintBuilding(subjects[0], { index: -1 });
  drawer({ status: 'processing', label: 'Building export', detail: 'Sync timelines...', progress: 10 });
  let step = 0;
  let timer = setInterval(() => {
    if (step >= PLACEHOLDER_STEPS.length) return;
    const [pct, words] = PLACEHOLDER_STEPS[step];
    const subject = subjects[step % Math.max(1, subjects.length)];
    step += 1;
    drawer({ status: 'processing', label: 'Building export', detail: words, progress: pct });
    tab.runningSubject = subject;
    paintButton();
  }, 800);
  const stopTimer = () => { if (timer) clearInterval(timer); timer = null; };
  let off = () => {};
  try {
    off = W.tobrelListen('export-progress', (ev) => {
      const p = (ev && ev.payload) || ev || {};
      stopTimer();
      const prog = L.progressOf(p);
      const n = Number.isFinite(p.n) && p.n > 0 ? p.n : 1;
      tab.runningSubject = typeof p.subject === 'string' ? p.subject : '';
      drawer({ status: 'processing', label: 'Building export', detail: prog.detail, progress: prog.percent });
      paintBuilding(subjects[0], { index: prog.stage, where: n > 1 ? `${tab.runningSubject} · ${p.i} of ${n}` : '' });
      paintButton();
    });
  } catch (e) {
    console.warn('[export] progress listener failed:', e);
  }
  tab.lastFlags = request.sectionFlags;
  try {
    const result = await invoke('generate_and_export', request);
    stopTimer(); off();
    tab.running = false;
    tab.failed = null;
    setLastExportResult(Object.assign({}, result, { exportedAt: Date.now() }));
    tab.support.diagnostics = { phase: 'idle' };
    setExportCompleted(true);
    tab.justExported = true;
    optional(updateTabCompletionDots);
    save();
    drawer({ status: 'complete', label: 'Export complete', detail: result && result.fcpxml_path, progress: 100 });
    setTimeout(() => optional(syncSlots.hideProgressDrawer), 4000);
    draw();
  } catch (e) {
    stopTimer(); off();
    tab.running = false;
    const error = errText(e);
    drawer({ status: 'error', label: 'Export failed', detail: error.slice(0, 200) });
    let recordPath = '';
    try {
      const r = await invoke('take_export_failure_record', {});
      if (typeof r === 'string' && r) recordPath = r;
    } catch (_) { /* nothing sealed */ }
    tab.failed = { error, recordPath };
    tab.showFailure = true;
    tab.support.failure = { phase: 'idle' };
    paintButton();
    const c = centre();
    if (c) c.innerHTML = String(failurePanel());
  }
}

// ---- results -------------------------------------------------------------------------------

function importLine(result, places) {
  const file = (p) => L.baseName(p);
  const edls = Number.isFinite(result.marker_edl_count) ? result.marker_edl_count : 0;
  const events = list(result.events).filter((e) => typeof e === 'string');
  switch (exportNle()) {
    case 'fcp':
      return h`<div class="export-import">In Final Cut Pro: File → Import → XML… and choose FinalCutPro/${file(result.fcpxml_path)}.${events.length ? ` ${plural(events.length, 'event')} land in the library: ${events.join(' · ')}` : ''}</div>`;
    case 'resolve':
      return h`<div class="export-import">Open in Resolve builds the bins with media, imports DaVinciResolve/${file(result.resolve_path)} and lays the ${plural(edls, 'marker EDL')} onto their timelines. By hand instead: File → Import → Timeline… on the fcpxml, then each EDL from DaVinciResolve/markers/.</div>`;
    case 'premiere':
      return h`<div class="export-import">In Premiere Pro: File → Import… and choose Premiere/${file(result.premiere_path)}.</div>`;
    default:
      return cat(h`<table class="export-import-table"><tr><td>Final Cut Pro</td><td>File → Import → XML… on FinalCutPro/${file(result.fcpxml_path)}</td></tr>`,
        h`<tr><td>DaVinci Resolve</td><td><button type="button" class="btn btn-secondary" data-act="resolve">Open in Resolve →</button> builds the bins, imports the timelines and lays the ${plural(edls, 'marker EDL')}. Studio must be open. By hand: File → Import → Timeline… on DaVinciResolve/${file(result.resolve_path)}, then each EDL from markers/.</td></tr>`,
        h`<tr><td>Premiere Pro</td><td>File → Import… on Premiere/${file(result.premiere_path)}</td></tr></table>`,
        h`<div class="export-note">Everything is in ${places.folder}/.</div>`);
  }
}

// What an export shipped, as {rows: [label, count], total}: its own rows, or the prediction for
// the switches it ran with when it gave none.
function shippedTally(result, data) {
  const r = result || {};
  if (!Array.isArray(r.shipped_rows)) return tallyOf(data, tab.lastFlags || currentFlags());
  const rows = r.shipped_rows.filter((x) => Array.isArray(x) && x.length === 2).map(([n, k]) => [k, n]);
  return { rows, total: rows.reduce((a, x) => a + (Number(x[1]) || 0), 0) };
}

function resultsView(result, data) {
  const places = L.resultPlaces(result);
  const at = new Date(result.exportedAt || Date.now());
  const hhmm = `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
  const count = Number.isFinite(result.timeline_count) ? `${plural(result.timeline_count, 'timeline')} · ` : '';
  const look = L.thingsToLookAt(result.warnings);
  const counts = L.cutCounts(look.notes);
  const cuts = L.withScriptReads(L.cutsSentence(counts, pausePolicy().cut_by_default), data.scriptReads);
  const cutsBody = L.cutsBody(counts, exportNle(), result.marker_edl_count);
  // Shipped rows come as [count, label]; without them the prediction for the switches used stands in.
  const rows = shippedTally(result, data).rows.map(([k, n]) => [n, k]);
  const written = tab.resolveWrittenFor && tab.resolveWrittenFor === places.resolveFolder;
  const shippedBits = [];
  if (Number.isFinite(result.timeline_count)) shippedBits.push(`${plural(result.timeline_count, 'timeline')}, `);
  if (Number.isFinite(result.audio_track_count)) shippedBits.push(`${plural(result.audio_track_count, 'audio track')}, `);
  const br = L.resultBroll(result);
  const shippedSentence = `Everything shipped — ${shippedBits.join('')}${br ? `all three formats in the folder, ${plural(br.bins || 0, 'B-roll bin')}.` : 'all three formats in the folder.'}`;
  const resolveChosen = exportNle() === 'resolve';
  return cat(h`<div class="export-results"><div class="export-results-title">Exported</div>`,
    h`<div class="export-results-line">${count}${places.stem}/ · exported today at ${hhmm} · for ${NLE_NAMES[exportNle()] || 'Final Cut Pro, DaVinci Resolve and Premiere Pro'}</div>`,
    h`<div class="export-results-actions">${resolveChosen ? h`<button type="button" class="btn btn-primary" data-act="resolve">Open in Resolve →</button><span class="export-note">Builds the bins, imports the timelines and markers. DaVinci Resolve Studio must be running.</span>` : ''}`,
    h`<button type="button" class="btn btn-secondary" data-act="open-folder">Open folder</button><span class="export-note">The file manager, at ${places.stem}/</span></div>`,
    h`${nleChooser(true)}${importLine(result, places)}`,
    h`<details class="export-fold" open><summary>${look.sentence}</summary><ul class="export-look">${look.lines.map((l) => h`<li>${l}</li>`)}</ul></details>`,
    h`<details class="export-fold"><summary>${cuts}</summary>${cutsBody.map((l, k) => (k === 0 ? h`<div class="export-note">${l} <button type="button" class="btn btn-tiny" data-act="open-report">Open the report</button></div>` : h`<div class="export-note">${l}</div>`))}</details>`,
    h`<details class="export-fold"><summary>${shippedSentence}</summary>${rows.map(([n, k]) => h`<div class="export-tally-row"><span>${k}</span><span class="is-mono">${n}</span></div>`)}`,
    h`${documentWords(data, rows.map(([n, k]) => [k, n]))}`,
    h`<ul class="export-folder">${L.folderRows(result, written).map((r) => h`<li class="is-mono">${r}</li>`)}</ul></details>`,
    h`<div class="export-report">The report <span class="is-mono">${L.baseName(result.report_path)}</span> <button type="button" class="btn btn-tiny" data-act="open-report">Open</button>`,
    h`<span class="export-note">In the folder · the diagnostics are kept on this computer, sealed, for support</span>${supportRow('diagnostics')}</div>`,
    h`<pre id="export-resolve-log" class="export-resolve-log" hidden></pre></div>`);
}

function failurePanel() {
  const f = tab.failed || { error: '' };
  return h`<div class="export-failed"><div class="export-results-title">Export failed</div><div class="export-error">${f.error}</div>${supportRow('failure')}</div>`;
}

// ---- support -------------------------------------------------------------------------------

function supportPath(kind) {
  if (kind === 'failure') return tab.failed && tab.failed.recordPath ? tab.failed.recordPath : '';
  const r = lastExportResult();
  return r && typeof r.diagnostics_path === 'string' ? r.diagnostics_path : '';
}

function supportRow(kind) {
  const path = supportPath(kind);
  const st = tab.support[kind];
  let inner;
  if (!path) {
    inner = h`<span class="export-note">${kind === 'failure' ? 'Nothing was sealed for this export, so there is nothing to send to support yet.' : 'No sealed record was kept for this export, so there is nothing to send.'}</span>`;
  } else if (st.phase === 'sending') {
    inner = h`<button type="button" class="btn btn-secondary" disabled>Sending…</button>`;
  } else if (st.phase === 'sent') {
    inner = h`<span class="export-receipt">Sent. Receipt ${st.detail} — quote it to support.</span> <button type="button" class="btn btn-tiny" data-act="copy-receipt" data-kind="${kind}">Copy</button>`;
  } else if (st.phase === 'failed') {
    inner = h`<button type="button" class="btn btn-secondary" data-act="send" data-kind="${kind}">Try again</button> <span class="export-error">${st.detail}</span>`;
  } else {
    inner = h`<button type="button" class="btn btn-secondary" data-act="send" data-kind="${kind}">Send to support</button> <span class="export-note">${kind === 'failure'
      ? 'This sends a sealed record of what went wrong to Tobrel support. It contains the error, your file names and anything the export had noted. Only Tobrel support can open it.'
      : 'This sends the sealed record of this export to Tobrel support. It contains the words of the interviews and your file names. Only Tobrel support can open it.'}</span>`;
  }
  return h`<div class="export-support" data-support="${kind}">${inner}</div>`;
}

function repaintSupport(kind) {
  for (const el of document.querySelectorAll(`[data-support="${kind}"]`)) el.outerHTML = String(supportRow(kind));
}

async function sendToSupport(kind) {
  const path = supportPath(kind);
  if (!path || tab.support[kind].phase === 'sending') return;
  const r = lastExportResult();
  const stem = kind === 'failure' ? L.failureStem(path) : L.resultPlaces(r).stem;
  const date = L.localDate(kind === 'failure' ? Date.now() : (r && r.exportedAt) || Date.now());
  tab.support[kind] = { phase: 'sending' };
  repaintSupport(kind);
  try {
    const receipt = await invoke('send_diagnostics_to_support', { path, projectStem: stem, exportDate: date, kind });
    tab.support[kind] = { phase: 'sent', detail: typeof receipt === 'string' ? receipt : (receipt && receipt.receipt) || '' };
  } catch (e) {
    const text = errText(e);
    if (text === TOBREL_UPDATE_REQUIRED) {
      tab.support[kind] = { phase: 'idle' };
      optional(showUpdateRequired);
    } else {
      tab.support[kind] = { phase: 'failed', detail: text };
    }
  }
  repaintSupport(kind);
}

function _clearSupportSend() {
  if (tab.failed) tab.failed.recordPath = '';
  tab.failed = null;
  tab.support = { diagnostics: { phase: 'idle' }, failure: { phase: 'idle' } };
}

// ---- Resolve setup -------------------------------------------------------------------------

function closeResolveDialog() {
  const old = byId('export-resolve-dialog');
  if (old) old.remove();
  document.removeEventListener('keydown', resolveDialogKeys);
}

function resolveDialogKeys(ev) {
  if (ev.key === 'Escape' && !ev.defaultPrevented && byId('export-resolve-dialog') && !byId('confirm-modal-overlay')) {
    ev.preventDefault();
    closeResolveDialog();
  }
}

// A dialog of the page's own kind: over the window, its card centred, the focus inside it.
function showResolveDialog(error) {
  closeResolveDialog();
  const r = lastExportResult() || {};
  const edls = Number.isFinite(r.marker_edl_count) ? r.marker_edl_count : 0;
  const dlg = document.createElement('div');
  dlg.id = 'export-resolve-dialog';
  dlg.className = 'modal-overlay';
  dlg.innerHTML = String(cat(h`<div class="modal-card export-resolve-card" role="dialog" aria-modal="true" aria-labelledby="export-resolve-title">`,
    h`<h2 id="export-resolve-title" class="modal-title">Resolve didn’t answer.</h2>`,
    h`<p class="modal-desc">Open in Resolve needs DaVinci Resolve Studio, and Resolve has to be running when you click. Open it, then try again.</p>`,
    h`<p class="modal-hint">Or import by hand: File → Import → Timeline… on DaVinciResolve/${L.baseName(r.resolve_path)}, then each marker EDL from DaVinciResolve/markers/ (${plural(edls, 'file')}).</p>`,
    // Resolve simply not running is no fault: its words are the heading's, and not in red.
    h`<p class="modal-hint${L.resolveNotRunning(error) ? '' : ' export-error'}">${error}</p>${supportRow('diagnostics')}`,
    h`<div class="modal-actions"><button type="button" class="btn btn-quiet" data-act="close-resolve">Close</button><button type="button" class="btn btn-secondary" data-act="open-folder">Open folder</button><button type="button" class="btn btn-primary" data-act="resolve-again">Try again</button></div></div>`));
  document.body.appendChild(dlg);
  document.addEventListener('keydown', resolveDialogKeys);
  const again = dlg.querySelector('[data-act="resolve-again"]');
  if (again) again.focus({ preventScroll: true });
}

async function runResolveSetup() {
  const r = lastExportResult();
  if (!r) return;
  const folder = L.resultPlaces(r).resolveFolder;
  const buttons = [...document.querySelectorAll('[data-act="resolve"]')];
  for (const b of buttons) { b.disabled = true; b.textContent = 'Setting up Resolve…'; }
  const log = byId('export-resolve-log');
  const restore = () => { for (const b of document.querySelectorAll('[data-act="resolve"]')) { b.disabled = false; b.textContent = 'Open in Resolve →'; } };
  const append = (line) => {
    if (!log) return;
    const row = document.createElement('div');
    const cls = L.resolveLineClass(line);
    row.className = `export-log-line${cls ? ` ${cls}` : ''}`;
    row.textContent = line;
    log.appendChild(row);
    log.scrollTop = log.scrollHeight;
  };
  if (log) { log.hidden = false; log.textContent = ''; }
  const off = W.tobrelListen('resolve-progress', (ev) => {
    const p = ev && ev.payload !== undefined ? ev.payload : ev;
    append(typeof p === 'string' ? p : p && typeof p.line === 'string' ? p.line : String(p));
  });
  try {
    const answer = await invoke('run_resolve_setup', { exportFolder: folder });
    append(`✓ ${answer}`);
    tab.resolveWrittenFor = folder;
    restore();
  } catch (e) {
    const error = errText(e);
    if (L.setupScriptWritten(error)) tab.resolveWrittenFor = folder;
    if (log) log.hidden = true;
    restore();
    showResolveDialog(error);
  } finally {
    off();
  }
  for (const el of document.querySelectorAll('.export-folder li')) {
    if (el.textContent.startsWith('_routing.json')) el.textContent = L.folderRows(r, tab.resolveWrittenFor === folder)[3];
  }
}

// A desktop with no program for a folder or a text file answers with an error: it is said
// beside the button, with the folder's path to copy and open by hand.
async function openPath(path, button) {
  const old = document.querySelector('.export-open-failed');
  if (old) old.remove();
  try {
    await invoke('open_in_finder', { path });
  } catch (e) {
    const text = errText(e);
    console.warn('[export] open failed:', text);
    const r = lastExportResult();
    const folder = r ? L.resultPlaces(r).folder : path;
    const box = document.createElement('div');
    box.className = 'export-open-failed';
    box.setAttribute('role', 'alert');
    box.innerHTML = String(h`<div>${text}</div><div class="export-open-failed-path"><input type="text" class="input" readonly value="${folder}" aria-label="The export folder"><button type="button" class="btn btn-secondary btn-tiny" data-act="copy-folder">Copy</button></div>`);
    const place = button && button.isConnected ? button.closest('.modal-actions, .export-results-actions, .export-report, .export-note') || button : null;
    if (place && place.classList.contains('modal-actions')) place.before(box);
    else if (place) place.after(box);
    else { const view = byId('export-center-content'); if (view) view.prepend(box); }
    const field = box.querySelector('input');
    if (field) { field.focus(); field.select(); }
  }
}

function copyFolder(button) {
  const field = button.closest('.export-open-failed').querySelector('input');
  if (!field) return;
  field.select();
  const done = () => { button.textContent = 'Copied'; };
  // Without the clipboard interface the selection is copied; failing that it stays selected.
  const bySelection = () => { try { if (document.execCommand('copy')) done(); } catch (_) { /* left selected */ } };
  if (navigator.clipboard) navigator.clipboard.writeText(field.value).then(done, bySelection);
  else bySelection();
}

// ---- events --------------------------------------------------------------------------------

function onClick(ev) {
  const t = ev.target.closest('[data-act], [data-nle], [data-go]');
  if (!t) return;
  if (t.dataset.go) { optional(switchTab, t.dataset.go); return; }
  if (t.dataset.nle) {
    setExportNle(exportNle() === t.dataset.nle ? null : t.dataset.nle);
    save();
    draw();
    return;
  }
  const r = lastExportResult();
  switch (t.dataset.act) {
    case 'open-folder': if (r) openPath(L.resultPlaces(r).folder, t); break;
    case 'open-report': if (r) openPath(r.report_path, t); break;
    case 'copy-folder': copyFolder(t); break;
    case 'resolve': runResolveSetup(); break;
    case 'resolve-again': closeResolveDialog(); runResolveSetup(); break;
    case 'close-resolve': closeResolveDialog(); break;
    case 'send': sendToSupport(t.dataset.kind); break;
    case 'copy-receipt': {
      const st = tab.support[t.dataset.kind];
      if (st && st.detail && navigator.clipboard) navigator.clipboard.writeText(st.detail).catch(() => {});
      break;
    }
    default: break;
  }
}

function onChange(ev) {
  const t = ev.target;
  if (t.id === 'export-handles') { setHandlesFrames(L.handlesFromField(t.value)); return; }
  if (t.id === 'export-filename') { tab.fileName = t.value; paintReportName(); return; }
  if (t.name === 'export-broll-wait') { tab.waitChoice = t.value; if (t.value === 'now' && tab.waitCancel) tab.waitCancel(); return; }
  if (t.id === 'export-opt-primary-audio') setIncludeNonPrimaryAudio(!t.checked);
  else if (t.id === 'export-opt-cut') {
    const cut = t.checked;
    setProjectPausePolicy(Object.assign({}, projectPausePolicy(), { cut_by_default: cut }));
    optional(invalidateExport);
  } else if (t.dataset && t.dataset.flag) {
    if (t.dataset.flag === 'include_broll' || t.dataset.flag === 'include_broll_suggested') {
      setBrollExportOpts(Object.assign({}, brollExportOpts(), { [t.dataset.flag]: t.checked }));
      if (t.dataset.flag === 'include_broll' && !t.checked && tab.waitCancel) tab.waitCancel();
    }
  } else return;
  save();
  if (!tab.running && !lastExportResult()) draw();
}

function onInput(ev) {
  if (ev.target.id === 'export-handles') setHandlesFrames(L.handlesFromField(ev.target.value));
  else if (ev.target.id === 'export-filename') { tab.fileName = ev.target.value; paintReportName(); }
}

// The Report group names the file the field will give, as it is typed.
function paintReportName() {
  const head = document.querySelector('#export-options-body .export-further-group[data-group="Report"]');
  const row = head && head.nextElementSibling;
  if (row) row.textContent = `${chosenFileName()}_report.txt`;
}

function wire() {
  const primary = byId('btn-export-primary');
  if (primary) primary.addEventListener('click', () => runExport());
  const view = byId('tab-view-export');
  if (!view) return;
  view.addEventListener('click', onClick);
  view.addEventListener('change', onChange);
  view.addEventListener('input', onInput);
  view.addEventListener('toggle', (ev) => {
    const d = ev.target;
    if (d && d.dataset && d.dataset.fold) { if (d.open) tab.openFolds.add(d.dataset.fold); else tab.openFolds.delete(d.dataset.fold); }
  }, true);
  document.body.addEventListener('click', (ev) => { if (ev.target.closest('#export-resolve-dialog')) onClick(ev); });
}
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire); else wire();

Slots.buildExportGroups.provide(buildExportGroups);
Slots._scriptsWire.provide(_scriptsWire);
Slots._redrawExportTab.provide(() => { if (currentTab() === 'export') draw(); });

export { populateExportTab, runExport, gatherExportData, _brollHasExport, _brollExportOn, _clearSupportSend, runResolveSetup };
