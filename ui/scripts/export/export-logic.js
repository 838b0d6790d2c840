// Rules of the Export tab that need no document: names, numbers, the progress bands, and the
// sentences read back out of an export's warnings. Exported as TobrelExportLogic so node's
// test runner can load it on its own.
import { list } from '../page-kit.js';
import { TobrelPageLogic, plural } from '../page-logic.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const DEFAULT_HANDLES = 24;
const MAX_HANDLES = 120;
const NLE_NAMES = { fcp: 'Final Cut Pro', resolve: 'DaVinci Resolve', premiere: 'Premiere Pro' };
const NLE_ORDER = ['fcp', 'resolve', 'premiere'];
const SECTION_FLAGS = ['include_sync', 'include_bins', 'include_tobrels', 'include_hero', 'include_otb', 'include_transcripts',
  'include_full_story', 'include_anchors', 'include_scripts', 'include_broll', 'include_broll_suggested'];
const FLAG_IDS = Object.fromEntries(SECTION_FLAGS.map((f) => [f, `export-opt-${f.slice(8).replace(/_/g, '-')}`]));

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const pad2 = (n) => String(n).padStart(2, '0');

// The core names its files by the local day, so the proposed name does too.
function localDate(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

function projectNameShown(name) {
  const t = typeof name === 'string' ? name.trim() : '';
  return t || 'Untitled';
}

function defaultFileName(projectName, nowMs) {
  const safe = projectNameShown(projectName).replace(/[^A-Za-z0-9 _-]/g, '_').replace(/ /g, '_');
  return `Tobrel_${safe}_${localDate(nowMs)}`;
}

// The handles field: whole frames in the field's range; anything that is not a number means the default.
function handlesFromField(value) {
  const t = String(value === null || value === undefined ? '' : value).trim();
  if (!/^-?\d+(\.\d+)?$/.test(t)) return DEFAULT_HANDLES;
  return Math.max(0, Math.min(MAX_HANDLES, Math.round(Number(t))));
}

const BANDS = { bwf: [5, 25], audio_tails: [25, 40], build: [40, 55], audit_text: [55, 65], audit_audio: [65, 95], writing: [95, 99] };
const STAGES = [
  { label: 'Extracting the audio tracks', phases: ['bwf'] },
  { label: 'Listening past the cuts', phases: ['audio_tails'] },
  { label: 'Building the timelines', phases: ['build'] },
  { label: 'Checking every clip against what the card promised', phases: ['audit_text', 'audit_audio'] },
  { label: 'Writing the files', phases: ['writing'] },
];

function progressOf(ev) {
  const e = ev && typeof ev === 'object' ? ev : {};
  const n = isNum(e.n) && e.n > 0 ? e.n : 1;
  const i = isNum(e.i) && e.i > 0 ? e.i : 0;
  const [from, to] = BANDS[e.phase] || [10, 90];
  const label = typeof e.label === 'string' ? e.label : '';
  return {
    percent: Math.round(from + (to - from) * Math.min(1, i / n)),
    detail: n > 1 ? `${label} — ${i} of ${n}` : `${label}…`,
    stage: STAGES.findIndex((s) => s.phases.includes(e.phase)),
  };
}

// Done, current and next for each building stage; an unknown phase leaves every stage next.
function stageStates(stageIndex) {
  return STAGES.map((s, k) => ({ label: s.label, state: stageIndex < 0 ? 'next' : k < stageIndex ? 'done' : k === stageIndex ? 'current' : 'next' }));
}

function exportButtonLabel({ running, subject, failed, succeeded, nle }) {
  if (running) return subject ? `Exporting… ${subject}` : 'Exporting…';
  if (failed) return 'Retry export';
  if (succeeded) return 'Export again';
  return NLE_NAMES[nle] ? `Export for ${NLE_NAMES[nle]}` : 'Export';
}

// ---- things to look at -----------------------------------------------------------------------

// round(seconds) as a time of day, H:MM:SS.
function clock(secs) {
  const t = ((Math.round(secs) % 86400) + 86400) % 86400;
  return `${Math.floor(t / 3600)}:${pad2(Math.floor(t / 60) % 60)}:${pad2(t % 60)}`;
}

const NUM = '(\\d+(?:\\.\\d+)?)';

function subjectAndRest(w) {
  const at = w.indexOf(': ');
  return at < 0 ? { subject: '', rest: w } : { subject: w.slice(0, at), rest: w.slice(at + 2) };
}

function parseItem(w) {
  const { subject, rest } = subjectAndRest(w);
  const hole = new RegExp(`^${NUM}s of this moment at ${NUM}s`).exec(rest);
  if (hole) {
    const pieces = /ships as (\d+) piece/.exec(rest);
    const secs = Number(hole[1]);
    const at = Number(hole[2]);
    let line = `${subject} — ${secs.toFixed(2)} s was never recorded, at ${clock(at)} (${Math.round(at)} s)`;
    if (pieces) line += ` — the clip ships as ${plural(Number(pieces[1]), 'piece')} around the hole`;
    return { kind: 'hole', line };
  }
  const past = /runs past the end of "([^"]*)"/.exec(rest);
  if (past) {
    const lost = /— (.+?) is MISSING FROM THE CLIP/.exec(rest);
    let line = `${subject} — the clip runs past the end of “${past[1]}”`;
    if (lost) line += ` — ${lost[1]} never made it`;
    return { kind: 'past', line };
  }
  return { kind: 'hole', line: w };
}

function parseKept(note) {
  if (!note.includes('KEPT a') || !note.includes(' interjection at ') || note.includes(' region at ')) return null;
  const { subject } = subjectAndRest(note);
  const m = new RegExp(`KEPT a ${NUM}s .*?interjection at ${NUM}s`).exec(note);
  if (!m) return null;
  return `${subject} ${Number(m[1]).toFixed(1)} s at ${clock(Number(m[2]))}`;
}

function splitWarnings(warnings) {
  const notes = [];
  const others = [];
  for (const w of Array.isArray(warnings) ? warnings : []) {
    if (typeof w !== 'string') continue;
    if (w.startsWith('INFO — ')) notes.push(w.slice(7)); else others.push(w);
  }
  return { notes, warnings: others };
}

function thingsToLookAt(warnings) {
  const split = splitWarnings(warnings);
  const seen = new Map();
  for (const w of split.warnings) {
    if (!w.includes('MISSING FROM THE CLIP')) continue;
    const item = parseItem(w);
    const prev = seen.get(item.line);
    if (prev) prev.count += 1; else seen.set(item.line, { ...item, count: 1 });
  }
  const items = [...seen.values()].map((it) => ({ kind: it.kind, line: it.count > 1 ? `${it.line} · in ${it.count} timelines` : it.line }));
  const kept = split.notes.map(parseKept).filter(Boolean);
  const lines = items.map((it) => it.line);
  if (kept.length) lines.push(`Kept against the rule — cutting the sentence would have taken the answer: ${kept.join(' · ')}`);
  const holes = items.filter((it) => it.kind === 'hole').length;
  const pasts = items.length - holes;
  let sentence;
  if (!items.length && !kept.length) {
    sentence = 'Nothing to look at before you cut — no camera holes, nothing kept against the rule.';
    lines.push('No camera hole, no clip past the end of its file, nothing kept against the rule.');
  } else {
    const parts = [];
    if (holes) parts.push(plural(holes, 'camera hole'));
    if (pasts) parts.push(pasts === 1 ? '1 clip that runs past its file' : `${pasts} clips that run past their files`);
    sentence = `${plural(items.length + kept.length, 'thing')} to look at before you cut${parts.length ? ` — ${parts.join(' and ')}` : ''}.`;
    if (kept.length) sentence += kept.length === 1 ? ' 1 interjection was kept against the rule.' : ` ${kept.length} interjections were kept against the rule.`;
  }
  return { sentence, lines, notes: split.notes };
}

// ---- cuts --------------------------------------------------------------------------------------

function cutCounts(notes) {
  const out = { crew: null, confirmed: null, pauses: null, marked: null };
  for (const n of notes) {
    if (n.startsWith('SUGGESTED CUTS — production talk:')) {
      const c = /crew talk — (\d+) cut/.exec(n);
      const k = /\((\d+) of them confirmed/.exec(n);
      if (c) out.crew = Number(c[1]);
      if (k) out.confirmed = Number(k[1]);
    } else if (n.startsWith('SUGGESTED CUTS:')) {
      const p = /— (\d+) cut/.exec(n);
      if (p) out.pauses = Number(p[1]);
    }
    if (n.includes('of crew talk are marked') || n.includes('of crew talk is marked')) {
      const m = /^(\d+) stretch/.exec(n);
      if (m) out.marked = Number(m[1]);
    }
  }
  return out;
}

const stretches = (n) => `${n} stretch${n === 1 ? '' : 'es'}`;

function cutsSentence(counts, cutOn) {
  const { crew, pauses, marked } = counts;
  if (!cutOn) return `Nothing was cut — the switch is off${marked !== null ? `; ${stretches(marked)} are marked for you` : ''}.`;
  if (crew === null && pauses === null) return 'Nothing needed cutting — no crew talk and no pause qualified.';
  const head = `${stretches(crew || 0)} of crew talk and ${plural(pauses || 0, 'pause')} were cut from the curated timelines`;
  return marked !== null ? `${head}; ${marked} more ${marked === 1 ? 'is' : 'are'} marked on the timelines for you to trim.` : `${head}.`;
}

// The inspector's word on the cut switch an export used, agreeing with what the export cut.
function cutSettingNote(counts, cutOn) {
  if (!cutOn) return 'Nothing inside answers was cut — the switch was off.';
  if (counts.crew === null && counts.pauses === null) return 'Cuts were on; nothing inside answers qualified, so nothing was cut.';
  return 'Pauses, crew calls and camera breaks inside answers were cut.';
}

// The options view's prediction, from the editor's suggested-cuts counts.
function plannedCutsSentence(summary, cutOn) {
  const s = summary && typeof summary === 'object' ? summary : null;
  const crew = s && isNum(s.crew) ? s.crew : null;
  const pauses = s && isNum(s.pauses) ? s.pauses : null;
  const marked = s && isNum(s.marked) ? s.marked : null;
  if (!cutOn) return `Nothing will be cut — the switch is off${marked ? `; ${stretches(marked)} of crew talk are marked for you` : ''}.`;
  if (crew === null && pauses === null) return 'Cuts are on — pauses and confirmed crew calls are cut from the curated timelines.';
  const m = marked || 0;
  return `${stretches(crew || 0)} of crew talk and ${plural(pauses || 0, 'pause')} will be cut from the curated timelines; ` +
    `${m} more ${m === 1 ? 'is' : 'are'} marked on the timelines for you to trim.`;
}

// ---- folders, support, Resolve ---------------------------------------------------------------

const parentOf = (p) => { const t = String(p || '').replace(/\/+$/, ''); const k = t.lastIndexOf('/'); return k > 0 ? t.slice(0, k) : k === 0 ? '/' : ''; };
const baseName = (p) => { const t = String(p || '').replace(/\/+$/, ''); return t.slice(t.lastIndexOf('/') + 1); };

function resultPlaces(result) {
  const r = result && typeof result === 'object' ? result : {};
  const folder = parentOf(r.report_path);
  return { folder, stem: baseName(folder), resolveFolder: parentOf(r.resolve_path) };
}

function failureStem(path) {
  const name = baseName(path);
  const k = name.indexOf('_failure_');
  if (k >= 0) return name.slice(0, k);
  return name.endsWith('.age') ? name.slice(0, -4) : name;
}

function resolveLineClass(line) {
  const t = String(line);
  if (t.includes('✗') || /error/i.test(t)) return 'is-error';
  if (t.includes('⚠')) return 'is-warning';
  if (t.includes('✓')) return 'is-ok';
  return '';
}

// Whether a failed setup still left its script in the folder.
function setupScriptWritten(errorText) {
  const t = String(errorText || '');
  return !(t.startsWith('DaVinciResolve export folder not found') || t.startsWith('Failed to write script'));
}

// The core's answer when no Resolve was there to talk to: the dialog's heading says as much.
function resolveNotRunning(errorText) {
  return String(errorText || '').startsWith('Could not connect to Resolve');
}

function folderRows(result, scriptWritten) {
  const r = result && typeof result === 'object' ? result : {};
  const edls = isNum(r.marker_edl_count) ? r.marker_edl_count : 0;
  const tracks = isNum(r.audio_folder_count) ? r.audio_folder_count : 0;
  return [
    'FinalCutPro/ 1 file', 'DaVinciResolve/ 1 file', `markers/ ${plural(edls, 'EDL')}`,
    `_routing.json${scriptWritten ? ' · resolve_setup.py' : ''}`, 'Premiere/ 1 file',
    `_AudioTracks/ ${plural(tracks, 'folder')}`, baseName(r.report_path), '_manifest.json',
  ];
}

// Every flag on unless its switch is on the page and off.
function sectionFlags(boxState) {
  const out = {};
  for (const f of SECTION_FLAGS) out[f] = !(boxState && boxState[f] === false);
  return out;
}

const EMPTY_LIST_KEYS = new Set(['lines', 'entries', 'question_indices', 'multi_q', 'segments', 'card_order', 'subject_order',
  'excluded_segments', 'brief_questions', 'files', 'quality_resolutions']);

// A deep copy where lists the core expects are never null.
function sanitize(value) {
  if (Array.isArray(value)) return value.map(sanitize);
  if (!value || typeof value !== 'object') return value === undefined ? null : value;
  const out = {};
  for (const [k, v] of Object.entries(value)) {
    if (v === undefined || typeof v === 'function') continue;
    out[k] = v === null && EMPTY_LIST_KEYS.has(k) ? [] : sanitize(v);
  }
  return out;
}

export const TobrelExportLogic = {
  DEFAULT_HANDLES, MAX_HANDLES, NLE_NAMES, NLE_ORDER, SECTION_FLAGS, FLAG_IDS, STAGES,
  localDate, projectNameShown, defaultFileName, handlesFromField, progressOf, stageStates, exportButtonLabel,
  clock, thingsToLookAt, splitWarnings, cutCounts, cutsSentence, cutSettingNote, plannedCutsSentence,
  parentOf, baseName, resultPlaces, failureStem, resolveLineClass, setupScriptWritten, resolveNotRunning, folderRows, sectionFlags, sanitize,
};

// ---- what the export will hold ---------------------------------------------------------------

const nonEmpty = (v) => (typeof v === 'string' && v ? v : null);
// A scene is logged against a script; a group whose rolls read a document script is scripted too,
// and ships as the core ships scripts, so it counts as analysed without a concept analysis.
const isSceneGroup = (g) => !!(g && (nonEmpty(g.script_id) || list(g.takes).length));
const readsDocument = (g) => !!g && list(g.files).some((f) => f && list(f.doc_scripts).length > 0);
const isScriptedGroup = (g) => isSceneGroup(g) || readsDocument(g);

// In a scripted project every group is a slate: a transcribed one ships before its reads are
// matched to a script, as the status bar already counts it.
function analysedGroups(groups, { scriptedProject = false } = {}) {
  return list(groups).filter((g) => g && g.transcript && g.transcript.status === 'complete' &&
    ((g.analysis && g.analysis.status === 'complete') || scriptedProject || isScriptedGroup(g)));
}

const HERO = 'hero-quotes';
const OTB = 'outside-the-brief';

// Entries of a card that reach the export: not taken out in the editor, not demoted off the interview.
function shippingEntries(card, isExcluded) {
  return list(card && card.entries).filter((e) => e && !(isExcluded && isExcluded(e, card.id)) &&
    !(e.off_interview_demoted && card.id !== HERO));
}

function shippableClips(block) {
  const seen = new Set();
  const out = [];
  for (const c of list(block && block.clips)) {
    if (!c || !nonEmpty(c.path) || c.needs_input || nonEmpty(c.duplicate_of) || seen.has(c.path)) continue;
    const d = c.file && c.file.duration_secs;
    if (!isNum(d) || d <= 0) continue;
    seen.add(c.path);
    out.push(c);
  }
  return out;
}

const isUnsorted = (c) => !nonEmpty(c.subject_tag) && !nonEmpty(c.bin_id);

function brollBins(block, clips) {
  const realBins = new Set(list(block && block.bins).filter((b) => b && !b.other).map((b) => b.id));
  const bins = new Set();
  const tags = new Set();
  let loose = false;
  for (const c of clips) {
    if (nonEmpty(c.bin_id) && realBins.has(c.bin_id)) bins.add(c.bin_id);
    else if (nonEmpty(c.subject_tag)) tags.add(c.subject_tag);
    else loose = true;
  }
  return bins.size + tags.size + (loose ? 1 : 0);
}

// The B-roll part of the request; null when no clip can ship.
function brollWire(block, groups, includeBroll) {
  const shippable = shippableClips(block);
  if (!shippable.length) return null;
  const nameOf = (tag) => {
    const g = list(groups).find((x) => x && x.id === tag);
    const n = g && typeof g.subject_name === 'string' ? g.subject_name.trim() : '';
    return n || null;
  };
  const pairs = (v) => list(v).filter((p) => p && typeof p.concept === 'string' && typeof p.path === 'string')
    .map((p) => ({ concept: p.concept, path: p.path }));
  const out = {
    clips: list(block.clips).filter((c) => c && nonEmpty(c.path)).map((c) => ({
      path: c.path, file: c.file ? sanitize(c.file) : null, bin_id: nonEmpty(c.bin_id), subject_tag: nonEmpty(c.subject_tag),
      subject_name: nonEmpty(c.subject_tag) ? nameOf(c.subject_tag) : null, needs_input: !!c.needs_input, duplicate_of: nonEmpty(c.duplicate_of),
    })),
    bins: list(block.bins).filter((b) => b && typeof b.id === 'string').map((b) => ({
      id: b.id, name: typeof b.name === 'string' ? b.name : '', named_by: b.named_by === 'user' ? 'user' : 'tobrel', other: !!b.other,
    })),
    suggested: pairs(block.suggested), dismissed: pairs(block.dismissed),
    dismissed_dropped: isNum(block.dismissed_dropped) ? block.dismissed_dropped : 0,
  };
  const unsorted = includeBroll ? shippable.filter(isUnsorted).length : 0;
  if (unsorted > 0) out.unsorted_at_export = unsorted;
  return out;
}

const U32_MAX = 4294967295;
const u32OrNull = (v) => (Number.isInteger(v) && v >= 0 && v <= U32_MAX ? v : null);
const textOr = (v, d) => (typeof v === 'string' ? v : d);

function scriptWire(s) {
  const out = {
    id: textOr(s.id, ''), title: textOr(s.title, ''), slates: list(s.slates).slice(), language: textOr(s.language, null),
    target_secs: isNum(s.target_secs) ? s.target_secs : null,
    lines: list(s.lines).filter((l) => l && typeof l === 'object').map((l) => ({
      number: isNum(l.number) ? l.number : 0, text: textOr(l.text, ''), on_camera: typeof l.on_camera === 'boolean' ? l.on_camera : null,
    })),
  };
  if (nonEmpty(s.source)) out.source = s.source;
  if (nonEmpty(s.document_path)) out.document_path = s.document_path;
  const notes = list(s.notes).filter((n) => n && typeof n === 'object');
  if (notes.length) {
    out.notes = notes.map((n) => ({ author: textOr(n.author, ''), date: textOr(n.date, ''), text: textOr(n.text, ''),
      line_from: u32OrNull(n.line_from), line_to: u32OrNull(n.line_to) }));
  }
  const context = list(s.context).filter((t) => typeof t === 'string');
  if (context.length) out.context = context;
  return out;
}

// Timelines by kind for an interview project, zero rows left out.
function interviewTally({ groups, cards, isExcluded, flags }) {
  const subjects = groups.length;
  const f = flags || sectionFlags(null);
  const ships = (c) => shippingEntries(c, isExcluded).length > 0;
  const count = (type) => list(cards).filter((c) => c && c.type === type && ships(c)).length;
  const hero = list(cards).find((c) => c && c.id === HERO);
  const otb = list(cards).find((c) => c && c.id === OTB);
  const rows = [
    ['Sync', f.include_sync ? subjects : 0],
    ['Theme', f.include_tobrels ? count('anchor') : 0],
    ['Question', f.include_tobrels ? count('question') : 0],
    ['Discovery', f.include_tobrels ? count('discovery') : 0],
    ['★ Selects and Soundbites', f.include_hero && hero && ships(hero) ? 2 : 0],
    ['Full Story', f.include_full_story && subjects ? 1 : 0],
    // The export writes it when the project has theme cards (anchor- ids), with clips or not.
    ['Anchors — All Themes', f.include_anchors && subjects && list(cards).some((c) => c && /^anchor-/.test(String(c.id))) ? 1 : 0],
    ['Full Interview', f.include_tobrels ? subjects : 0],
    ['Full Transcript', f.include_transcripts ? subjects : 0],
    ['✦ Outside the Brief', f.include_otb && otb && ships(otb) ? 1 : 0],
  ].filter((r) => r[1] > 0);
  return { rows, total: rows.reduce((a, r) => a + r[1], 0) };
}

Object.assign(TobrelExportLogic, {
  analysedGroups, isScriptedGroup, shippingEntries, shippableClips, brollBins, brollWire, scriptWire, interviewTally, HERO, OTB,
});

// Timelines by kind for a scripted project: a sync and a transcript per slate, and the tiers the
// core says each script ships, counted per tier over the scripts (the `timelines` of each entry of
// the script report of the groups and scripts the export sends). shipping: those lists, or null
// while they are not known (the tally then says so, and counts no script tier).
const TIERS = ['Takes', 'Circled', 'Performance', 'Lines'];
function scriptedTally({ groups, flags, shipping = null }) {
  const f = flags || sectionFlags(null);
  const subjects = list(groups).length;
  const per = (tier) => list(shipping).filter((tiers) => list(tiers).includes(tier)).length;
  const rows = [
    ['Sync', f.include_sync ? subjects : 0],
    ...TIERS.map((tier) => [`— ${tier}`, f.include_scripts ? per(tier) : 0]),
    ['Full Transcript', f.include_transcripts ? subjects : 0],
  ].filter((r) => r[1] > 0);
  return { rows, total: rows.reduce((a, r) => a + r[1], 0), known: shipping !== null || !f.include_scripts };
}

// The count a tally gives: "{n} timeline(s) will export" (or "exported"), and while the scripts'
// string-outs are still being counted or could not be, no number that may not hold.
function tallyTotalText(tally, { shipped = false, error = null } = {}) {
  if (shipped || tally.known !== false) return `${plural(tally.total, 'timeline')} ${shipped ? 'exported' : 'will export'}`;
  return error ? `The scripts’ timelines could not be counted: ${error}` : 'Counting the timelines…';
}

// Rows given as [label, count]: a document script ships its Performance and Lines once per script,
// the other rows once for the whole footage. The prediction counts every script in one
// "— Performance" row; an export's own rows count the logged scripts there and give each document
// script one of its own ("{label} — Performance").
const tierRow = (label, tier) => typeof label === 'string' && (label === `— ${tier}` || label.endsWith(` — ${tier}`));
function documentTallyWords(rows) {
  const rs = list(rows).filter((r) => Array.isArray(r) && r[1] > 0);
  // The scripts' own rows beside the row that counts the others.
  const total = rs.find((r) => r[0] === '— Performance');
  const scripts = (total ? total[1] : 0) + rs.filter((r) => r[0] !== '— Performance' && tierRow(r[0], 'Performance')).length;
  if (!scripts) return [];
  const rest = rs.filter((r) => !tierRow(r[0], 'Performance') && !tierRow(r[0], 'Lines')).map((r) => r[0]);
  const out = [`for each of ${plural(scripts, 'script')}: Performance, Lines`];
  if (rest.length) out.push(`for the whole footage: ${rest.join(', ')}`);
  return out;
}

// Rows of the by-script view: heard when the script has rolls and its reads are not known to be none.
const heardDocumentScripts = (docRows) => list(docRows).filter((r) => r && r.rolls > 0 && r.reads !== 0).length;

// "{s} script(s) · {n} scene(s) · {n} take(s) · {n} read(s)".
function scriptedStatus(groups, scripts) {
  const scenes = list(groups).filter(isSceneGroup);
  const takes = scenes.reduce((a, g) => a + new Set(list(g.takes).filter(Boolean).map((t) => t.take)).size, 0);
  const reads = scenes.reduce((a, g) => a + TobrelPageLogic.oneRecordPerTake(g.takes).length, 0);
  return [plural(list(scripts).length, 'script'), plural(scenes.length, 'scene'), plural(takes, 'take'), plural(reads, 'read')].join(' · ');
}

// A project holding a document script: the lined scripts' counts when there are any, then the
// document scripts, how many were heard when not all, the rolls that read one and the reads found.
function documentStatus({ groups, scripts, docRows, readTotal }) {
  const docs = list(docRows);
  const lined = list(scripts).filter((sc) => sc && sc.source !== 'document');
  const parts = [];
  if (lined.length || list(groups).some(isSceneGroup)) parts.push(scriptedStatus(groups, lined));
  parts.push(plural(docs.length, 'document script'));
  const heard = heardDocumentScripts(docs);
  if (heard < docs.length) parts.push(`${heard} heard`);
  const rolls = new Set();
  for (const g of list(groups)) for (const f of list(g && g.files)) if (f && list(f.doc_scripts).length) rolls.add(f.path);
  parts.push(plural(rolls.size, 'roll'));
  if (isNum(readTotal)) parts.push(plural(readTotal, 'read'));
  return parts.join(' · ');
}

// How many of the analysed groups are script reads: 'all', 'some' or 'none'.
function scriptReadShare(analysed, isRead) {
  const n = list(analysed).filter((g) => isRead(g)).length;
  return n === 0 ? 'none' : n === list(analysed).length ? 'all' : 'some';
}

const READS_SHIP_AS_FOUND = 'Pauses and crew talk are not measured on script reads — the reads ship as found.';
function withScriptReads(sentence, share) {
  if (share === 'all') return READS_SHIP_AS_FOUND;
  return share === 'some' ? `${sentence} ${READS_SHIP_AS_FOUND}` : sentence;
}

const nameOrUnnamed = (g) => (typeof (g && g.subject_name) === 'string' && g.subject_name.trim()) || 'Unnamed Interview';

// The inspector's notes in a project holding a document script. isInterview tells an interview
// group from a script read.
function documentNotes({ groups, analysed, isInterview }) {
  const notes = [];
  const a = list(analysed);
  if (a.some((g) => isInterview(g)) && a.some(isScriptedGroup)) {
    notes.push("This project holds interviews and scripts. This export carries the scripts' products, and a Sync timeline and transcript for each interview; " +
      'concept timelines for the interviews need their own project for now — or remove the script document to export them here.');
  }
  const waiting = list(groups).filter((g) => g && isInterview(g) && !a.includes(g) && g.transcript && g.transcript.status === 'complete' &&
    !(g.analysis && g.analysis.status === 'complete'));
  if (waiting.length) {
    const pron = waiting.length === 1 ? 'it' : 'them';
    notes.push(`Not in this export: ${waiting.map(nameOrUnnamed).join(', ')} — run analysis on ${pron} to include ${pron}.`);
  }
  return notes;
}

Object.assign(TobrelExportLogic, {
  scriptedTally, tallyTotalText, scriptedStatus, isSceneGroup, readsDocument, documentTallyWords, heardDocumentScripts, documentStatus,
  scriptReadShare, withScriptReads, documentNotes,
});

const MARKER_WORDS = { fcp: 'to-do markers in Final Cut', resolve: 'Purple markers in Resolve', premiere: 'markers in Premiere' };

// The three lines under the cuts sentence of the results.
function cutsBody(counts, nle, edlCount) {
  const crew = counts.crew || 0;
  const pauses = counts.pauses || 0;
  const marked = counts.marked || 0;
  const confirmed = counts.confirmed !== null && counts.confirmed !== undefined ? ` (${counts.confirmed} confirmed by the words or the camera, the rest you cut)` : '';
  const edls = isNum(edlCount) && edlCount > 0 ? `, across ${edlCount} marker EDLs` : '';
  return [
    `Cut: ${crew ? stretches(crew) : 'no stretches'} of crew talk${confirmed} and ${pauses ? plural(pauses, 'pause') : 'no pauses'}. Every one is in the report’s table.`,
    `Marked, not cut: ${marked ? stretches(marked) : 'no stretches'} — ${MARKER_WORDS[nle] || 'to-do markers in Final Cut, Purple in Resolve'}, one on every timeline that carries the stretch${edls}.`,
    'Sync and Full Transcript never move. Every cut is one click from coming back in the panel.',
  ];
}

Object.assign(TobrelExportLogic, { cutsBody });

// The B-roll group of a tally: a heading of clips and its rows, the concepts row only when some.
function brollTally({ clips, bins, stringouts, concepts }) {
  const word = (n, one, many) => (n === 1 ? one : many);
  const rows = [[bins, word(bins, 'bin', 'bins')], [stringouts, word(stringouts, 'stringout', 'stringouts') + ' (one per bin + All B-roll)']];
  if (concepts > 0) rows.push([concepts, word(concepts, 'concept', 'concepts') + ' with suggested B-roll']);
  return { heading: plural(clips, 'clip'), rows };
}

// The B-roll counts of a result when it carries them, else null.
function resultBroll(result) {
  const b = result && result.broll;
  if (!b || !isNum(b.clips)) return null;
  const n = (v) => (isNum(v) ? v : 0);
  return { clips: b.clips, bins: n(b.bins), stringouts: n(b.stringouts), concepts: n(b.concepts_with_suggestions) };
}

Object.assign(TobrelExportLogic, { brollTally, resultBroll });

function baseSlate(script) {
  const first = list(script && script.slates).find((x) => typeof x === 'string' && x);
  if (first) { const m = /^\d+/.exec(first); return m ? m[0] : first; }
  return textOr(script && script.id, '');
}

// A document script in the left panel: its rolls and, once the report has them, its reads.
function documentRowDetail(row) {
  if (!(row && row.rolls > 0)) return 'no rolls';
  return plural(row.rolls, 'roll') + (isNum(row.reads) ? ` · ${plural(row.reads, 'read')}` : '');
}

// The left panel's rows: interviews with their segments, scenes under their script, then the
// document scripts (their reading groups are shown through them); headings when both kinds.
function leftRows(analysed, scripts, docRows) {
  const interviews = analysed.filter((g) => !isScriptedGroup(g));
  const scenes = analysed.filter(isSceneGroup);
  const docs = list(docRows).filter(Boolean);
  const rows = [];
  const both = interviews.length && (scenes.length || docs.length);
  if (both) rows.push({ kind: 'heading', label: 'Interviews' });
  for (const g of interviews) {
    const segs = list(g.analysis && g.analysis.raw && g.analysis.raw.segments).length;
    rows.push({ kind: 'group', label: textOr(g.subject_name, '') || 'A subject', detail: plural(segs, 'segment') });
  }
  if (both) rows.push({ kind: 'heading', label: 'Scripts' });
  const sceneRow = (g) => {
    const takes = TobrelPageLogic.oneRecordPerTake(g.takes);
    const circled = takes.filter((t) => t.circled).length;
    return { kind: 'scene', label: textOr(g.subject_name, '') || 'A scene', detail: plural(takes.length, 'take') + (circled ? ` · ${circled}★` : '') };
  };
  const placed = new Set();
  for (const sc of list(scripts)) {
    const mine = scenes.filter((g) => g.script_id === (sc && sc.id));
    if (!mine.length) continue;
    rows.push({ kind: 'script', label: `${textOr(sc.title, '')} · ${baseSlate(sc)}`, detail: plural(mine.length, 'scene') });
    for (const g of mine) { rows.push(sceneRow(g)); placed.add(g); }
  }
  for (const g of scenes) if (!placed.has(g)) rows.push(sceneRow(g));
  for (const d of docs) {
    rows.push({ kind: 'document', label: textOr(d.title, '') || 'Untitled', detail: documentRowDetail(d), dim: !(d.rolls > 0) });
  }
  return rows;
}

Object.assign(TobrelExportLogic, { baseSlate, leftRows, documentRowDetail });

// ---- what each switch ships ------------------------------------------------------------------

const CONCEPT_TYPES = ['question', 'anchor', 'discovery'];
const cardTitle = (c) => (typeof (c && c.title) === 'string' && c.title.trim()) || textOr(c && c.id, '');

// The concept switch names the cards that hold entries yet ship no timeline, every entry taken out.
function conceptSwitchNote(cards, isExcluded) {
  const concepts = list(cards).filter((c) => c && CONCEPT_TYPES.includes(c.type));
  const ships = concepts.filter((c) => shippingEntries(c, isExcluded).length > 0).length;
  const silent = concepts.filter((c) => list(c.entries).length > 0 && shippingEntries(c, isExcluded).length === 0).map(cardTitle);
  let note = `${plural(ships, 'concept timeline')}, and one full interview per subject`;
  if (silent.length) note += `; no timeline for ${silent.join(', ')} — every entry is taken out`;
  return `${note}.`;
}

// "{live} of {all}" selects, and how many were taken out in the panel.
function heroSwitchNote(cards, isExcluded) {
  const hero = list(cards).find((c) => c && c.id === HERO);
  const all = list(hero && hero.entries).filter(Boolean).length;
  const live = hero ? shippingEntries(hero, isExcluded).length : 0;
  const out = all - live;
  return `${live} of ${plural(all, 'select')} ship${out ? `; ${out} taken out in the panel` : ''}.`;
}

// Concepts that will carry suggested B-roll: titles of concept cards that ship, each with at least
// two shippable clips suggested for it and not dismissed.
function brollConcepts({ block, cards, isExcluded, flags, scripted }) {
  const f = flags || sectionFlags(null);
  if (scripted || !f.include_broll || !f.include_broll_suggested || !f.include_tobrels) return 0;
  const clips = new Set(shippableClips(block).map((c) => c.path));
  const key = (p) => `${String(p.concept).trim()}\u0000${p.path}`;
  const pairs = (v) => list(v).filter((p) => p && typeof p.concept === 'string' && typeof p.path === 'string');
  const dismissed = new Set(pairs(block && block.dismissed).map(key));
  const titles = new Set(list(cards).filter((c) => c && c.id !== HERO && c.id !== OTB && typeof c.title === 'string' && c.title.trim() &&
    shippingEntries(c, isExcluded).length > 0).map((c) => c.title.trim()));
  let n = 0;
  for (const t of titles) {
    const paths = new Set(pairs(block && block.suggested).filter((p) => p.concept.trim() === t && clips.has(p.path) && !dismissed.has(key(p))).map((p) => p.path));
    if (paths.size >= 2) n += 1;
  }
  return n;
}

// Broadcast-WAV channels the export extracts into _AudioTracks: every channel of a file with two or
// more, in one folder per group that has any.
function audioTally(groups) {
  let tracks = 0;
  let folders = 0;
  for (const g of list(groups)) {
    let n = 0;
    for (const f of list(g && g.files)) if (f && f.is_bwf && isNum(f.audio_track_count) && f.audio_track_count >= 2) n += f.audio_track_count;
    tracks += n;
    if (n) folders += 1;
  }
  return { tracks, folders };
}

// The inspector's groups under the tally: the audio, the three prepared formats and the report.
function furtherGroups({ tracks, folders, noun, fileName }) {
  return [
    ['Audio', [plural(tracks, 'track'), `${plural(folders, 'folder')}, one per ${noun || 'interview'}`]],
    ['Prepared', ['Final Cut Pro', 'DaVinci Resolve, plus EDLs', 'Premiere Pro']],
    ['Report', [`${fileName}_report.txt`]],
  ];
}

Object.assign(TobrelExportLogic, { conceptSwitchNote, heroSwitchNote, brollConcepts, audioTally, furtherGroups });
