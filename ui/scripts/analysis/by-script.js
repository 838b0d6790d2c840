// The Analysis tab's script face: the project's scripts on the left, the open script line by line
// with the takes or reads that cover each line, and the selected take, read or line in the
// inspector. The coverage comes from the core's script report; until it is in, the view shows what
// the logs say. The rules that need no page are published as TobrelByScript for node's tests.
import '../escape.js';
import { TobrelPageLogic, plural } from '../page-logic.js';
import { byId, list, invoke, errText, esc } from '../page-kit.js';
import { TobrelTranscription, TrackAudition, openSyncDrawer } from '../ingest/sync-slots.js';
import { transcriptionInFlight } from '../ingest/sync-state.js';
import { confirmRemoveScriptDocument, _documentScriptsWithRolls, groupKind, _isScriptedGroup, projectHoldsDocument, unnamedGroupLabel } from '../ingest/scripted-slots.js';
import { buildExportGroups, _scriptsWire } from '../export/slots.js';
import { interviewGroups, projectEpoch, projectType, projectScripts, scriptDocuments } from '../ingest/workspace.js';
import { playerStop } from './player.js';
import { scriptReport, setScriptReport } from './analysis-state.js';
import { filterAnalysisSubject, playerPlay, switchInspectorTab } from './slots.js';
import * as slots from './slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const round1 = (v) => String(Math.round(v * 10) / 10);
const DOT = ' \u00b7 ';
const PRIME = '\u2033';

// ---- takes --------------------------------------------------------------------------------

// Frames count as thousandths: the key sorts and measures, it is not a time.
function timeKey(tc) {
  const m = /^(\d+):(\d+):(\d+)[:;](\d+)$/.exec(String(tc === null || tc === undefined ? '' : tc).trim());
  if (!m) return null;
  return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000 + Number(m[4]);
}

function takeLabel(t) {
  let out = String((t && t.slate) || '');
  if (t && t.take !== null && t.take !== undefined) out += `-${t.take}`;
  if (t && t.sub_take) out += `.${t.sub_take}`;
  return out;
}

const scriptGroups = (script, groups) => list(groups).filter((g) => g && script && g.script_id === script.id);
const perTake = (g) => TobrelPageLogic.oneRecordPerTake(g && g.takes);
// The takes a script's figures count: one record per take, however many cameras logged it.
const scriptReads = (script, groups) => scriptGroups(script, groups).flatMap(perTake);

function scriptTakes(script, groups) {
  const out = [];
  for (const g of scriptGroups(script, groups)) {
    list(g.takes).forEach((take, index) => {
      out.push({ take, groupId: g.id, index, key: `${g.id}#${index}`, label: takeLabel(take), tcKey: timeKey(take.tc_in) });
    });
  }
  return out
    .map((t, order) => ({ t, order }))
    .sort((a, b) => {
      const ka = a.t.tcKey; const kb = b.t.tcKey;
      if (ka === null && kb === null) return a.order - b.order;
      if (ka === null) return 1;
      if (kb === null) return -1;
      return ka - kb || a.order - b.order;
    })
    .map((x) => x.t);
}

// ---- report rows --------------------------------------------------------------------------

function reportEntry(report, id) {
  return list(report && report.scripts).find((x) => x && (x.script_id || x.id) === id) || null;
}

function loggedRow(t, groupId, pending, key) {
  const take = t.take || {};
  return {
    label: t.label, take: take.take ?? null, sub_take: take.sub_take ?? null, tier: take.status || null, circled: !!take.circled,
    kind: 'logged', roll: null, roll_path: null, lines: [], start_secs: null, end_secs: null, words: null,
    supervisor_note: take.note || '', read_secs: take.read_secs ?? null, tc_in: take.tc_in || '', tc_out: take.tc_out || '',
    setup: take.setup || null, slate: take.slate || '', groupId, pending, key,
  };
}

function reportRows(script, report, groups) {
  const takes = scriptTakes(script, groups);
  const entry = reportEntry(report, script && script.id);
  const slates = list(entry && entry.slates);
  if (!slates.length) return takes.map((t, i) => loggedRow(t, t.groupId, true, `l.${i}`));
  const mine = scriptGroups(script, groups);
  const out = [];
  slates.forEach((sl, si) => {
    const g = sl.group_id ? { id: sl.group_id } : mine.find((x) => x.short_code === sl.slate);
    const groupId = g ? g.id : null;
    const rows = list(sl.rows);
    if (sl.pending && !rows.length) {
      const own = groupId ? takes.filter((t) => t.groupId === groupId) : takes;
      own.forEach((t, ti) => out.push(loggedRow(t, groupId, true, `s${si}.${ti}`)));
      return;
    }
    rows.forEach((r, ri) => out.push({ ...r, slate: r.slate ?? sl.slate, groupId, pending: !!sl.pending, key: `r${si}.${ri}` }));
  });
  return out;
}

function reportPendingCounts(script, report, rows) {
  const slates = list(reportEntry(report, script && script.id) && reportEntry(report, script.id).slates);
  if (slates.length) return { pending: slates.filter((x) => x.pending).length, total: slates.length };
  const n = new Set(list(rows).map((r) => r.slate)).size;
  return { pending: n, total: n };
}

const range = (a, b) => { const out = []; for (let i = a; i <= b; i++) out.push(i); return out; };

// The first phrase that matches decides, even when its numbers fall outside the script.
function linesFromNote(note, n) {
  const text = String(note || '').toLowerCase();
  if (!text.trim() || !(n > 0)) return [];
  const inside = (k) => k >= 1 && k <= n;
  if (/\bfrom the top\b/.test(text)) return range(1, n);
  if (/\bonly the first line\b/.test(text)) return [1];
  if (/\bonly the last line\b/.test(text)) return [n];
  let m = /\bfrom line\s*(\d+)\b/.exec(text);
  if (m) { const k = Number(m[1]); return inside(k) ? range(k, n) : []; }
  m = /\blines?\s*(\d+)\s*(?:\u2013|-|to\b)\s*(\d+)\b/.exec(text);
  if (m) { const a = Number(m[1]); const b = Number(m[2]); return inside(a) && inside(b) && a <= b ? range(a, b) : []; }
  m = /\bline\s*(\d+)\b/.exec(text);
  if (m) { const k = Number(m[1]); return inside(k) ? [k] : []; }
  if (/\bbefore the last line\b/.test(text)) return n > 1 ? range(1, n - 1) : [];
  return [];
}

const sameList = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

function reportRowWitness(row, script) {
  if (!row || row.pending) return { lines: [], witness: null, noteSays: null };
  const n = list(script && script.lines).length;
  const byNote = linesFromNote(row.supervisor_note, n);
  const byWords = [...new Set(list(row.lines).filter((k) => isNum(k) && k >= 1 && k <= n))].sort((a, b) => a - b);
  if (byNote.length && byWords.length) {
    if (sameList(byNote, byWords)) return { lines: byWords, witness: 'note \u00b7 words', noteSays: null };
    return { lines: byWords, witness: 'words', noteSays: byNote };
  }
  if (byNote.length) return { lines: byNote, witness: 'note', noteSays: null };
  if (byWords.length) return { lines: byWords, witness: 'words', noteSays: null };
  return { lines: [], witness: null, noteSays: null };
}

function reportLinesLabel(lines) {
  const ls = list(lines);
  if (ls.length === 1) return `line ${ls[0]}`;
  if (ls.length > 1 && ls.every((v, i) => i === 0 || v === ls[i - 1] + 1)) return `lines ${ls[0]}\u2013${ls[ls.length - 1]}`;
  return `lines ${ls.join(', ')}`;
}

function wordList(items) {
  const xs = list(items).map(String);
  if (xs.length <= 1) return xs.join('');
  return `${xs.slice(0, -1).join(', ')} and ${xs[xs.length - 1]}`;
}

function readKey(row) {
  if (row.take !== null && row.take !== undefined) return `t|${row.slate || ''}|${row.take}|${row.sub_take || ''}`;
  return `x|${row.kind || ''}|${row.label || ''}`;
}

function distinctReads(rows) {
  const seen = new Set();
  const out = [];
  for (const r of list(rows)) {
    const k = readKey(r);
    if (!seen.has(k)) { seen.add(k); out.push(r); }
  }
  return out;
}

function reportLineBlocks(script, rows) {
  const blocks = list(script && script.lines).map((line) => ({ number: line.number, line, reads: [], circled: [], rows: [], thin: true }));
  const byNumber = new Map(blocks.map((b) => [b.number, b]));
  const unplaced = [];
  for (const r of list(rows)) {
    const w = reportRowWitness(r, script);
    if (!w.lines.length) { unplaced.push(r); continue; }
    for (const n of w.lines) {
      const b = byNumber.get(n);
      if (!b) continue;
      b.rows.push(r);
      const k = readKey(r);
      if (!b.reads.includes(k)) {
        b.reads.push(k);
        if (r.circled) b.circled.push(k);
      }
    }
  }
  for (const b of blocks) b.thin = b.circled.length === 0;
  return { blocks, unplaced };
}

const TIER_ORDER = ['FAV', 'OK', 'NG', 'BSF'];
function tierHistogram(reads) {
  const counts = new Map();
  for (const r of list(reads)) if (r && r.tier) counts.set(r.tier, (counts.get(r.tier) || 0) + 1);
  const others = [...counts.keys()].filter((t) => !TIER_ORDER.includes(t)).sort();
  return TIER_ORDER.filter((t) => counts.has(t)).concat(others).map((t) => `${t} ${counts.get(t)}`).join(DOT);
}

function reportRowLength(row) {
  if (!row) return null;
  if (isNum(row.read_secs) && row.read_secs > 0) return { secs: row.read_secs, source: 'read' };
  if (isNum(row.start_secs) && isNum(row.end_secs) && row.end_secs > row.start_secs) return { secs: row.end_secs - row.start_secs, source: 'walk' };
  const a = timeKey(row.tc_in); const b = timeKey(row.tc_out);
  if (a !== null && b !== null && b > a) return { secs: Math.round((b - a) / 100) / 10, source: 'log' };
  return null;
}

function lengthText(len) {
  if (!len) return '\u2014';
  return `${round1(len.secs)}${PRIME}${len.source === 'log' ? ' (log)' : ''}`;
}

function reportRowPlayable(row) {
  return !!row && !row.pending && row.kind !== 'refused' && !!row.groupId
    && isNum(row.start_secs) && isNum(row.end_secs) && row.start_secs < row.end_secs;
}

function rowIsPlaying(row, state) {
  return !!state && state.kind === 'read' && !!row && state.groupId === row.groupId
    && Math.abs(Number(state.start) - row.start_secs) <= 0.05 && Math.abs(Number(state.end) - row.end_secs) <= 0.05;
}

// opts: {modelsReady, pending: {pending, total}, emptyText, transcripts (slateTranscripts)}
function reportFindings(script, rows, opts = {}) {
  const out = [];
  const rs = list(rows);
  if (!rs.length) return [{ kind: 'none', text: opts.emptyText || 'No takes reached this script \u2014 see Ingest' }];
  const transcribed = transcriptFinding(opts.transcripts);
  if (transcribed) out.push(transcribed);
  const counts = opts.pending || { pending: 0, total: 0 };
  const pending = counts.pending > 0;
  if (pending) {
    out.push({ kind: 'pending', text: opts.modelsReady === false ? 'aligner not installed \u2014 coverage unavailable'
      : `coverage pending for ${counts.pending} of ${plural(counts.total, 'slate')}` });
  } else {
    const { blocks } = reportLineBlocks(script, rs);
    const readsByKey = new Map(distinctReads(rs).map((r) => [readKey(r), r]));
    for (const b of blocks.filter((x) => x.thin)) {
      if (!b.reads.length) { out.push({ kind: 'thin', text: `Line ${b.number} has no read at all.` }); continue; }
      const hist = tierHistogram(b.reads.map((k) => readsByKey.get(k)));
      out.push({ kind: 'thin', text: `Line ${b.number} has no circled read \u2014 ${plural(b.reads.length, 'read')}${hist ? DOT + hist : ''}.` });
    }
    const circled = distinctReads(rs.filter((r) => r.circled && reportRowWitness(r, script).lines.length));
    if (circled.length) {
      const covered = [...new Set(circled.flatMap((r) => reportRowWitness(r, script).lines))].sort((a, b) => a - b);
      let text = `Circled reads cover ${plural(covered.length, 'line')} \u2014 ${wordList(covered)}`;
      const lengths = circled.map(reportRowLength).filter(Boolean);
      if (lengths.length) {
        const sum = lengths.reduce((n, l) => n + l.secs, 0);
        text += ` \u2014 ${lengths.map(lengthText).join(' + ')}`;
        const target = Number(script && script.target_secs);
        text += target > 0 ? ` \u2248 ${round1(sum)}${PRIME} of a :${round1(target)} target.` : ` \u2248 ${round1(sum)}${PRIME}.`;
      }
      out.push({ kind: 'circled', text });
    }
  }
  const reads = distinctReads(rs);
  const slates = [...new Set(rs.map((r) => r.slate))];
  let mix = `${plural(reads.length, 'take')} on ${slates.length === 1 ? `slate ${slates[0]}` : plural(slates.length, 'slate')}`;
  if (!pending) {
    const n = list(script && script.lines).length;
    const logged = reads.filter((r) => r.kind === 'logged');
    const full = logged.filter((r) => reportRowWitness(r, script).lines.length >= n && n > 0).length;
    const parts = [];
    if (full) parts.push(plural(full, 'full read'));
    if (logged.length - full) parts.push(plural(logged.length - full, 'pickup'));
    const whole = reads.filter((r) => r.kind === 'whole').length;
    if (whole) parts.push(`${whole} shipped whole`);
    const unlogged = reads.filter((r) => r.kind === 'unlogged').length;
    if (unlogged) parts.push(plural(unlogged, 'unlogged read'));
    if (parts.length) mix += ` \u2014 ${parts.join(', ')}`;
    const hist = tierHistogram(reads);
    if (hist) mix += DOT + hist;
  }
  out.push({ kind: 'mix', text: mix });
  for (const r of rs.filter((x) => x.kind === 'refused')) {
    out.push({ kind: 'refused', text: `${r.label}${r.tier ? ` (${r.tier})` : ''} was refused at sync${r.roll ? ` \u2014 its roll ${r.roll} sits in its own group` : ''}. See Ingest.` });
  }
  return out;
}

const reportFindingKinds = (findings) => list(findings).map((f) => f.kind);

// Where the transcripts of a script's slates stand: how many there are, those that failed
// (with the cause the run wrote) and those still without one. running: a transcription runs.
function slateTranscripts(script, groups, running) {
  const gs = scriptGroups(script, groups);
  const status = (g) => (g.transcript && g.transcript.status) || null;
  const failed = gs.filter((g) => status(g) === 'failed')
    .map((g) => ({ name: g.short_code || g.subject_name || '', error: g.transcript.error || '' }));
  const waiting = gs.filter((g) => status(g) !== 'complete' && status(g) !== 'failed').length;
  return { total: gs.length, failed, waiting, running: !!running };
}

// The finding that says so, or null when every slate is transcribed.
function transcriptFinding(t) {
  if (!t || !t.total) return null;
  if (t.failed.length) {
    const cause = typeof TobrelTranscription.failureCause === 'function' ? TobrelTranscription.failureCause(t.failed) : '';
    const which = t.failed.length === 1 ? `slate ${t.failed[0].name}` : plural(t.failed.length, 'slate');
    return { kind: 'transcript', text: `Transcription failed for ${which}${cause ? ` \u2014 ${cause}` : ''}` };
  }
  if (!t.waiting) return null;
  return { kind: 'transcript', text: t.running ? `Transcribing${DOT}${t.total - t.waiting} of ${plural(t.total, 'slate')} done`
    : `Not transcribed yet${DOT}${t.waiting} of ${plural(t.total, 'slate')}` };
}

// The head of the block of takes not yet verified: while the listening warm-up verifies them,
// the status line's own words (one count for both); otherwise why they are not verified.
function pendingBlockHead({ pending, total, verifying = '', modelsReady = true, transcripts = null }) {
  if (verifying) return verifying;
  if (modelsReady === false) return 'Takes not verified \u00b7 aligner not installed';
  if (transcripts && transcripts.failed.length) return 'Takes not verified \u00b7 transcription failed';
  if (transcripts && transcripts.waiting) return 'Takes not verified \u00b7 not transcribed yet';
  return `Takes not verified${DOT}${pending} of ${plural(total, 'slate')}`;
}

// red: no take; amber: none circled, or a complete report leaves a line thin; else green.
function scriptStatus(script, groups, rows, pendingCounts) {
  const takes = scriptTakes(script, groups);
  if (!takes.length) return 'red';
  if (!takes.some((t) => t.take.circled)) return 'amber';
  const complete = pendingCounts && pendingCounts.pending === 0 && list(rows).length > 0;
  if (complete && reportLineBlocks(script, rows).blocks.some((b) => b.thin)) return 'amber';
  return 'green';
}

function lineTitle(script, slates) {
  const t = String((script && script.title) || '').trim();
  if (t) return t;
  const sl = list(script && script.slates);
  return sl.length ? sl.join(' / ') : 'Untitled';
}

function scriptHeaderParts(script, groups) {
  const parts = [];
  const lang = String((script && script.language) || '').trim();
  if (lang) parts.push(lang);
  const target = Number(script && script.target_secs);
  if (target > 0) parts.push(`:${Math.round(target * 100) / 100}${PRIME}`);
  const n = list(script && script.lines).length;
  if (n) parts.push(plural(n, 'line'));
  const reads = scriptReads(script, groups);
  if (reads.length) parts.push(plural(reads.length, 'take'));
  const circled = reads.filter((t) => t.circled).length;
  if (circled) parts.push(`${circled}\u2605`);
  return { title: lineTitle(script), parts };
}

const DOC_LABELS = { silverstack_csv: 'SilverStack Log', editor_log: 'Editor Log', lined_script: 'Lined Script' };

function provenanceParts(manifest) {
  return list(manifest && manifest.documents).filter((d) => d && d.parsed && d.kind).map((d) => {
    const label = DOC_LABELS[d.kind] || d.filename;
    if (d.kind === 'silverstack_csv') return `${label}${DOT}${plural(Number(d.rows) || 0, 'row')}`;
    return `${label}${DOT}${Number(d.pages) || 0} pp`;
  });
}

function provenanceLine(manifest, script, groups) {
  const docs = provenanceParts(manifest);
  const takes = scriptTakes(script, groups);
  let line = '';
  if (docs.length) line = `From ${docs.join('  \u00b7  ')}`;
  else if (takes.length) line = 'From the project file';
  else return '';
  if (takes.length) {
    const slates = new Set(scriptGroups(script, groups).map((g) => g.short_code || g.id)).size;
    const reads = scriptReads(script, groups);
    const circled = reads.filter((t) => t.circled).length;
    line += `  \u2014  ${plural(reads.length, 'take')} on ${plural(slates, 'slate')}${circled ? `, ${circled} circled` : ''}`;
  }
  return line;
}

function projectTakeCounts(groups, isScripted) {
  const test = isScripted || ((g) => !!g.script_id || list(g.takes).length > 0);
  const scripted = list(groups).filter((g) => g && test(g));
  const reads = scripted.flatMap(perTake);
  const takes = reads.length;
  const circled = reads.filter((t) => t.circled).length;
  const slates = scripted.filter((g) => list(g.takes).length).length;
  return { takes, circled, slates };
}

// which: 'long', 'short' or 'plain'
function emptyStateText(manifest, counts, which) {
  const docs = list(manifest && manifest.documents);
  const sound = docs.some((d) => d && d.parsed && d.kind === 'silverstack_csv');
  const lined = docs.some((d) => d && d.parsed && d.kind === 'lined_script');
  const c = counts || { takes: 0, slates: 0 };
  if (!sound) return 'No sound report imported \u2014 takes come from the SilverStack log. Drop the Script & other docs folder that holds it.';
  if (!lined) {
    const tail = `${plural(c.takes, 'take')} on ${plural(c.slates, 'slate')}`;
    return which === 'short' ? `No lined script \u2014 ${tail}`
      : `Sound report imported, no lined script \u2014 ${tail} are organised in Ingest. Drop the lined script PDF to read them here.`;
  }
  return 'No takes reached this script.';
}

// ctx: {holdsDocument, scripted, interviewFaces, scriptFaces}
function analysisViewForProject(view, ctx) {
  if (ctx.holdsDocument) {
    if (view === 'transcript') return view;
    if (view === 'script') return ctx.scriptFaces ? 'script' : 'concept';
    if (ctx.interviewFaces) return view;
    return ctx.scriptFaces ? 'script' : view;
  }
  if (ctx.scripted) return view === 'transcript' ? view : 'script';
  return view === 'script' ? 'concept' : view;
}

// Which view buttons show, and the left panel's label.
function viewButtons(ctx) {
  if (ctx.holdsDocument) {
    return {
      concept: ctx.interviewFaces, subject: ctx.interviewFaces, script: ctx.scriptFaces, transcript: true,
      label: ctx.interviewFaces && ctx.scriptFaces ? 'Contents' : (ctx.scriptFaces ? 'Scripts' : 'Subjects'),
    };
  }
  if (ctx.scripted) return { concept: false, subject: false, script: true, transcript: true, label: 'Scripts' };
  return { concept: true, subject: true, script: false, transcript: true, label: 'Subjects' };
}

// Keys other than scripts come from the answer; each answered script's slates replace the held
// ones of the same group (or slate) and new ones are appended; unknown scripts come in whole.
function mergeScriptReport(held, answer) {
  if (!held || !Array.isArray(held.scripts)) return answer;
  const out = { ...held };
  for (const [k, v] of Object.entries(answer || {})) if (k !== 'scripts') out[k] = v;
  const scripts = held.scripts.map((x) => ({ ...x }));
  for (const a of list(answer && answer.scripts)) {
    const id = a.script_id || a.id;
    const i = scripts.findIndex((x) => (x.script_id || x.id) === id);
    if (i < 0) { scripts.push(a); continue; }
    const cur = scripts[i];
    const mergeList = (key, same) => {
      const merged = list(cur[key]).slice();
      for (const sl of list(a[key])) {
        const j = merged.findIndex((x) => same(x, sl));
        if (j >= 0) merged[j] = sl; else merged.push(sl);
      }
      return merged;
    };
    if (Array.isArray(a.slates)) {
      cur.slates = mergeList('slates', (x, y) => (y.group_id ? x.group_id === y.group_id : !x.group_id && x.slate === y.slate));
    }
    if (Array.isArray(a.groups)) cur.groups = mergeList('groups', (x, y) => x.group_id === y.group_id);
  }
  out.scripts = scripts;
  return out;
}

// opts: {holdsDocument, isScripted}
function reportSignature(groups, scripts, opts = {}) {
  const test = opts.isScripted || ((g) => !!g.script_id || list(g.takes).length > 0);
  const parts = [];
  for (const g of list(groups).filter((x) => x && test(x))) {
    parts.push(['g', g.id, g.script_id || '', (g.transcript && g.transcript.status) || '', list(g.files).length, list(g.takes).length]);
  }
  for (const sc of list(scripts)) parts.push(['s', sc.id, list(sc.lines).length]);
  if (opts.holdsDocument) {
    for (const g of list(groups)) {
      for (const f of list(g.files)) {
        parts.push(['f', f.path, list(f.doc_scripts).map((r) => [r.script_id, r.lines_found ?? null, r.anchor_tokens ?? null])]);
      }
    }
    for (const sc of list(scripts)) {
      parts.push(['t', sc.id, list(sc.lines).map((l) => l.text), list(sc.notes).map((n) => [n.author, n.date, n.text, n.line_from ?? null, n.line_to ?? null])]);
    }
  }
  return JSON.stringify(parts);
}

function reportScriptsWire(scripts, wire) {
  if (typeof wire === 'function') return wire(list(scripts));
  return list(scripts);
}

// ---- document scripts ---------------------------------------------------------------------

const isDocument = (sc) => !!sc && sc.source === 'document';

function documentRows(script, report) {
  const entry = reportEntry(report, script && script.id);
  const out = [];
  list(entry && entry.groups).forEach((g, gi) => {
    list(g.rows).forEach((r, ri) => out.push({ ...r, groupId: g.group_id, pending: !!g.pending, key: `d${gi}.${ri}` }));
  });
  return out;
}

function documentPending(script, report) {
  const entry = reportEntry(report, script && script.id);
  return !entry || list(entry.groups).some((g) => g.pending);
}

function documentReadName(label, title) {
  const l = String(label || '');
  const prefix = `${String(title || '')} \u00b7 `;
  return title && l.startsWith(prefix) ? l.slice(prefix.length) : l;
}

const documentRollCount = (rows) => new Set(list(rows).map((r) => r.roll_path).filter(Boolean)).size;

function documentLineQualifier(row) {
  if (row && row.kind === 'false_start') return 'false start';
  if (row && /^pickup/i.test(String(row.note || ''))) return 'pickup';
  return '';
}

function documentLineRow(row, line, title) {
  const w = list(row.line_windows).find((x) => x && x.line === line) || {};
  return {
    ...row, label: documentReadName(row.label, title), note: documentLineQualifier(row), words: null,
    start_secs: w.start_secs ?? null, end_secs: w.end_secs ?? null, key: `${row.key}#${line}`,
  };
}

function documentLineBlocks(script, rows) {
  return list(script && script.lines).map((line) => {
    const lineRows = list(rows).filter((r) => list(r.lines).includes(line.number)).map((r) => documentLineRow(r, line.number, script.title));
    const falseStarts = lineRows.filter((r) => r.kind === 'false_start').length;
    const reads = lineRows.length - falseStarts;
    return { number: line.number, line, rows: lineRows, reads, falseStarts, thin: reads === 0 };
  });
}

// ctx: {rolls (assigned), anyGroupPending, pending}
function documentFindings(script, rows, ctx = {}) {
  const rs = list(rows);
  const rolls = Number(ctx.rolls) || 0;
  if (!rolls && !rs.length) {
    return ctx.anyGroupPending ? [{ kind: 'waiting', text: 'Waiting for the transcript \u2014 the rolls are matched when it lands', progress: true }]
      : [{ kind: 'none', text: 'not heard on any roll' }];
  }
  if (ctx.pending) {
    const withRows = documentRollCount(rs);
    return [{ kind: 'pending', progress: true,
      text: `Finding reads in the audio \u00b7 ${withRows} of ${plural(Math.max(withRows, rolls), 'roll')} \u2014 the lines are playable when this finishes` }];
  }
  if (!rs.length) return [{ kind: 'none', text: 'no read' }];
  const n = list(script && script.lines).length;
  const reads = rs.filter((r) => r.kind !== 'false_start');
  const full = reads.filter((r) => new Set(list(r.lines)).size >= n).length;
  const falseStarts = rs.length - reads.length;
  return [{ kind: 'mix', text: `${plural(rs.length, 'read')}: ${full} full, ${plural(reads.length - full, 'pickup')}, ${plural(falseStarts, 'false start')}, on ${plural(documentRollCount(rs), 'roll')}` }];
}

function documentProvenance(script, report) {
  const entry = reportEntry(report, script && script.id);
  const named = list(entry && entry.groups).map((g) => g.spans_instrument).filter(Boolean);
  const parts = [];
  if (named.length) parts.push(named.every((x) => x === 'decoded audio') ? 'reads found in the audio' : 'reads found in the transcript (aligner not installed)');
  const authors = [...new Set(list(script && script.notes).map((x) => x && x.author).filter(Boolean))];
  if (authors.length) parts.push(`notes from ${wordList(authors)}'s comments`);
  return parts.join(DOT);
}

const FAILED_BAND = 'Listening stopped \u2014 the reads are not all in yet. Try again';

// st: {failed, pending, warm: {running, fraction, groupsLeft, batchGroups, outcome} | null, groupIds, instruments}
function listeningBandText(st) {
  if (st.failed) return FAILED_BAND;
  const warm = st.warm || null;
  const ids = list(st.groupIds);
  const has = (set) => !!set && ids.some((id) => (typeof set.has === 'function' ? set.has(id) : list(set).includes(id)));
  if (st.pending || (warm && warm.running && has(warm.groupsLeft))) {
    let text = 'Listening to the footage for each line\'s reads';
    if (warm && warm.running) text += ` \u00b7 ${Math.floor(Math.max(0, Math.min(1, Number(warm.fraction) || 0)) * 100)} %`;
    return text;
  }
  if (warm && warm.outcome === 'stopped' && has(warm.batchGroups)) {
    const named = list(st.instruments).filter(Boolean);
    return named.length && named.every((x) => x === 'transcript matcher') ? 'Listening stopped \u2014 the reads shown are from the transcript' : FAILED_BAND;
  }
  return null;
}

const bandFailed = (text) => !!text && text.endsWith('Try again');

function noteSpanLabel(note) {
  const a = note && note.line_from;
  if (!isNum(a)) return '';
  const b = note.line_to;
  return !isNum(b) || b === a ? `line ${a}` : `lines ${a}\u2013${b}`;
}

function noteMeta(note) {
  const date = String((note && note.date) || '').split('T')[0];
  return [noteSpanLabel(note), (note && note.author) || '', date].filter(Boolean).join(DOT);
}

function documentReadTotal(report) {
  const withGroups = list(report && report.scripts).filter((x) => list(x && x.groups).length);
  if (!withGroups.length) return null;
  return withGroups.reduce((n, x) => n + list(x.groups).reduce((m, g) => m + list(g.rows).length, 0), 0);
}

// heard: [{script, rolls, groupIds}] of the ingest workspace
function documentScriptRows(scripts, heard, report) {
  return list(scripts).filter(isDocument).map((script) => {
    const h = list(heard).find((x) => x && x.script && x.script.id === script.id);
    const rolls = h ? h.rolls : 0;
    const entry = reportEntry(report, script.id);
    const groups = list(entry && entry.groups);
    // The reads stay unknown (null) until the report has the script's groups.
    const reads = groups.length ? groups.reduce((n, g) => n + list(g.rows).length, 0) : null;
    let meta = 'no rolls';
    if (rolls) meta = `${reads !== null ? `${plural(reads, 'read')}${DOT}` : ''}${plural(rolls, 'roll')}`;
    return {
      id: script.id, script, title: String(script.title || '').trim() || 'Untitled', language: script.language || '',
      heard: rolls > 0, rolls, reads, meta, status: rolls > 0 ? 'green' : null, groupIds: h ? h.groupIds : [],
    };
  });
}

function firstShownScriptId(linedScripts, docRows) {
  const lined = list(linedScripts)[0];
  if (lined) return lined.id;
  const heard = list(docRows).find((r) => r.heard);
  return heard ? heard.id : null;
}

export const TobrelByScript = {
  timeKey, takeLabel, scriptTakes, reportEntry, reportRows, reportPendingCounts, linesFromNote, reportRowWitness,
  reportLinesLabel, wordList, readKey, distinctReads, reportLineBlocks, tierHistogram, reportRowLength, lengthText,
  reportRowPlayable, rowIsPlaying, reportFindings, reportFindingKinds, slateTranscripts, transcriptFinding, pendingBlockHead, scriptStatus, lineTitle, scriptHeaderParts,
  provenanceParts, provenanceLine, projectTakeCounts, scriptReads, emptyStateText, analysisViewForProject, viewButtons,
  mergeScriptReport, reportSignature, reportScriptsWire, isDocument, documentRows, documentPending, documentReadName,
  documentRollCount, documentLineQualifier, documentLineRow, documentLineBlocks, documentFindings, documentProvenance,
  listeningBandText, bandFailed, noteSpanLabel, noteMeta, documentReadTotal, documentScriptRows, firstShownScriptId,
};

// The page side: asking for the report, the script list, the view, the inspector and the band.
if (typeof document !== 'undefined') {
  const W = window;
  const B = TobrelByScript;
  const hasCore = () => !!(W.tobrelBridge && typeof W.tobrelBridge.invoke === 'function');
  const { optional, moduleCall } = TobrelPageLogic.pageCalls('script-report');
  const DOT = ' \u00b7 ';

  const groups = () => (list(interviewGroups()));
  const scripts = () => list(projectScripts());
  const linedScripts = () => scripts().filter((sc) => sc && !B.isDocument(sc));
  const epoch = () => projectEpoch();
  const holdsDocument = () => (projectHoldsDocument.provided ? !!optional(projectHoldsDocument) : scripts().some(B.isDocument));
  const projectScripted = () => (projectType() === 'scripted') || groups().some(isScripted);
  function isScripted(g) {
    if (_isScriptedGroup.provided) return !!_isScriptedGroup(g);
    return !!g && (!!g.script_id || list(g.takes).length > 0);
  }
  const kindOf = (g) => (groupKind.provided ? optional(groupKind, g) : null);
  const warm = () => (Object.keys(TrackAudition).length ? TrackAudition : null);
  const warmBusy = () => !!moduleCall(TrackAudition, 'busy');
  const report = () => scriptReport() || null;
  const findScript = (id) => scripts().find((sc) => sc && sc.id === id) || null;

  // ---- state --------------------------------------------------------------------------------

  let sel = { script: null, take: null, row: null, line: null };
  let lastSig = null;
  let requestToken = 0;
  let inFlight = false;
  let failed = false;
  let failedGroups = new Set();
  let groupsInFlight = new Set();
  let listenSig = null;

  function resetByScriptSession() {
    sel = { script: null, take: null, row: null, line: null };
    lastSig = null;
    requestToken += 1;
    inFlight = false;
    failed = false;
    failedGroups = new Set();
    groupsInFlight = new Set();
    listenSig = null;
  }

  // ---- the script report --------------------------------------------------------------------

  const signature = () => B.reportSignature(groups(), scripts(), { holdsDocument: holdsDocument(), isScripted });

  function payload(gs) {
    try {
      return { groups: buildExportGroups(gs), scripts: B.reportScriptsWire(scripts(), _scriptsWire) };
    } catch (e) {
      console.warn('[script-report] payload failed:', errText(e));
      return null;
    }
  }

  const canAsk = () => hasCore() && buildExportGroups.provided && groups().some(isScripted) && scripts().length > 0;

  function redrawAfterAnswer() {
    renderAnalysisScriptList();
    renderByScriptView();
  }

  function refreshScriptReport(force) {
    if (!canAsk()) return null;
    const sig = signature();
    if (sig !== lastSig) setScriptReport(null);
    if (inFlight) return null;
    const forced = force !== false;
    if (!forced && (warmBusy() || transcriptionInFlight() || sig === lastSig)) return null;
    const body = payload(groups().filter(isScripted));
    if (!body) return null;
    lastSig = sig;
    inFlight = true;
    const token = ++requestToken;
    const asked = epoch();
    return invoke('script_report_command', body).then((answer) => {
      if (asked !== epoch() || token !== requestToken) return;
      if (answer && Array.isArray(answer.scripts)) {
        setScriptReport(answer);
        failed = false;
        failedGroups = new Set();
      }
    }, (e) => {
      console.warn('[script-report] command failed:', errText(e));
      if (asked === epoch() && token === requestToken) failed = true;
    }).finally(() => {
      if (token === requestToken) inFlight = false;
      redrawAfterAnswer();
    });
  }

  function refreshScriptReportForGroup(groupId) {
    if (!canAsk()) return null;
    const g = groups().find((x) => x.id === groupId && isScripted(x));
    if (!g || groupsInFlight.has(groupId)) return null;
    const body = payload([g]);
    if (!body) return null;
    groupsInFlight.add(groupId);
    const flights = groupsInFlight;
    const asked = epoch();
    return invoke('script_report_command', body).then((answer) => {
      if (asked !== epoch() || !answer || !Array.isArray(answer.scripts)) return;
      setScriptReport(B.mergeScriptReport(scriptReport(), answer));
      failedGroups.delete(groupId);
    }, (e) => {
      console.warn('[script-report] group command failed:', errText(e));
      if (asked === epoch()) failedGroups.add(groupId);
    }).finally(() => {
      flights.delete(groupId);
      redrawAfterAnswer();
    });
  }

  // ---- faces, views and labels --------------------------------------------------------------

  function facesPresent() {
    const gs = groups();
    const kinds = gs.map(kindOf).filter(Boolean);
    return { interview: kinds.length === 0 || kinds.includes('interview'), script: scriptListRows().length > 0 };
  }

  function viewContext() {
    const f = facesPresent();
    return { holdsDocument: holdsDocument(), scripted: projectScripted(), interviewFaces: f.interview, scriptFaces: f.script };
  }

  function analysisViewForProject(view) { return B.analysisViewForProject(view, viewContext()); }

  function applyScriptedViewToggle() {
    const v = B.viewButtons(viewContext());
    for (const [name, shown] of [['concept', v.concept], ['subject', v.subject], ['script', v.script], ['transcript', v.transcript]]) {
      const b = byId(`btn-view-${name}`);
      if (b) b.hidden = !shown;
    }
    const label = byId('analysis-left-panel-label');
    if (label) label.textContent = v.label;
  }

  function scriptedStatusLabel() {
    const parts = [];
    const n = linedScripts().length + scripts().filter(B.isDocument).length;
    if (n) parts.push(plural(n, 'script'));
    const c = B.projectTakeCounts(groups(), isScripted);
    if (c.takes) parts.push(plural(c.takes, 'take'));
    if (c.circled) parts.push(`${c.circled} circled`);
    if (holdsDocument()) {
      const docs = scripts().filter(B.isDocument).length;
      const heard = list(optional(_documentScriptsWithRolls)).length;
      if (heard < docs) parts.push(`${heard} heard`);
      const total = B.documentReadTotal(report());
      if (total !== null) parts.push(plural(total, 'read'));
    }
    return parts.join(DOT);
  }

  // ---- the script list ----------------------------------------------------------------------

  function docRows() { return B.documentScriptRows(scripts(), optional(_documentScriptsWithRolls), report()); }

  function linedListRow(sc) {
    const rows = B.reportRows(sc, report(), groups());
    const takes = B.scriptReads(sc, groups());
    return {
      id: sc.id, script: sc, title: B.lineTitle(sc), language: String(sc.language || '').trim(), takes: takes.length,
      circled: takes.filter((t) => t.circled).length,
      status: B.scriptStatus(sc, groups(), rows, B.reportPendingCounts(sc, report(), rows)),
    };
  }

  function scriptListRows() { return linedScripts().map(linedListRow).concat(docRows()); }

  function firstShownId() { return B.firstShownScriptId(linedScripts(), docRows()); }

  function listRowHtml(r) {
    const selected = r.id === sel.script;
    let meta;
    if (r.script && B.isDocument(r.script)) meta = r.meta;
    else meta = [r.language, plural(r.takes, 'take'), r.circled ? `\u2605${r.circled}` : ''].filter(Boolean).join(DOT);
    let out = `<div class="subject-row script-row${selected ? ' selected' : ''}" data-script-id="${esc(r.id)}">` +
      `<span class="script-status${r.status ? ` status-${r.status}` : ''}"></span>` +
      `<span class="script-row-title">${esc(r.title)}</span><span class="script-row-meta">${esc(meta)}</span></div>`;
    if (selected && r.script && B.isDocument(r.script) && r.script.document_path) {
      const name = String(r.script.document_path).split('/').pop();
      out += `<div class="subject-row script-remove" data-remove-doc="${esc(r.script.document_path)}" title="${esc(name)}">Remove script document\u2026</div>`;
    }
    return out;
  }

  function renderAnalysisScriptList() {
    const el = byId('analysis-subject-list');
    // A project with neither scripts nor slates keeps the subject list of the interview side.
    if (!el || (!scripts().length && !projectScripted())) return;
    const rows = scriptListRows();
    if (rows.length && !rows.some((r) => r.id === sel.script)) sel.script = holdsDocument() ? firstShownId() : rows[0].id;
    let html = '';
    if (holdsDocument()) {
      const interviews = groups().filter((g) => kindOf(g) === 'interview');
      html += '<div class="script-list-section">Interviews</div>' + interviews.map((g) => {
        const name = g.subject_name || optional(unnamedGroupLabel) || '';
        return `<div class="subject-row interview-row" data-group-id="${esc(g.id)}"><span class="script-row-code">${esc(g.short_code || '???')}</span>` +
          `<span class="script-row-title">${esc(name)}</span></div>`;
      }).join('') + '<div class="script-list-section">Scripts</div>';
    }
    if (!rows.length) {
      const c = B.projectTakeCounts(groups(), isScripted);
      html += `<div class="subject-row script-empty">${esc(c.takes ? B.emptyStateText(scriptDocuments(), c, 'short') : 'No scripts imported')}</div>`;
    }
    html += rows.map(listRowHtml).join('');
    el.innerHTML = html;
  }

  // ---- rows and chips -----------------------------------------------------------------------

  function playChipHtml(row) {
    if (!B.reportRowPlayable(row)) return '';
    const playing = B.rowIsPlaying(row, optional(slots.playerState));
    return `<button type="button" class="read-chip${playing ? ' playing' : ''}" data-chip="${esc(row.key)}" title="${playing ? 'Stop' : 'Play this read'}">${playing ? '\u25a0' : '\u25b6'}</button>`;
  }

  function wordsText(row) {
    const w = row.words;
    if (Array.isArray(w)) return w.map((x) => (x && typeof x === 'object' ? x.word || x.text || '' : String(x))).join(' ').trim();
    return typeof w === 'string' ? w.trim() : '';
  }

  function rowLinesText(row, script) {
    const w = B.reportRowWitness(row, script);
    if (!w.lines.length) return row.pending ? '' : 'lines not stated';
    let out = `${B.reportLinesLabel(w.lines)} (${w.witness})`;
    if (w.noteSays) out += ` \u00b7 note says ${B.reportLinesLabel(w.noteSays)}`;
    return out;
  }

  function reportRowHtml(row, script) {
    const refused = row.kind === 'refused';
    let note = row.supervisor_note || '';
    if (refused) note = `refused at sync${row.roll ? ` \u2014 roll ${row.roll} in its own group` : ''}`;
    const linesText = rowLinesText(row, script);
    let below = '';
    if (!row.pending && !refused) {
      const words = wordsText(row);
      const w = B.reportRowWitness(row, script);
      if (words) below = words;
      else if (w.lines.length) {
        const texts = list(script.lines).filter((l) => w.lines.includes(l.number)).map((l) => l.text).join(' ');
        below = `${texts} heard by the aligner; no transcript words`.trim();
      }
    }
    const cls = ['report-row'];
    if (row.circled) cls.push('circled');
    if (refused) cls.push('refused');
    if (row.key === sel.row) cls.push('selected');
    return `<div class="${cls.join(' ')}" data-row-key="${esc(row.key)}">${playChipHtml(row)}` +
      `<span class="row-label">${esc(row.label)}</span>${row.tier ? `<span class="row-tier">${esc(row.tier)}</span>` : ''}` +
      `${row.circled ? '<span class="row-star">\u2605</span>' : ''}${note ? `<span class="row-note">${esc(note)}</span>` : ''}` +
      `${linesText ? `<span class="row-lines">\u00b7 ${esc(linesText)}</span>` : ''}<span class="row-length">${esc(B.lengthText(B.reportRowLength(row)))}</span>` +
      `${below ? `<div class="row-words">${esc(below)}</div>` : ''}</div>`;
  }

  function findingsHtml(findings) {
    return `<div class="script-findings">${list(findings).map((f) => `<div class="finding finding-${esc(f.kind)}">${f.kind === 'mix' || f.kind === 'circled' ? '' : '\u26a0 '}${esc(f.text)}${f.progress ? '<div class="finding-progress"><span></span></div>' : ''}</div>`).join('')}</div>`;
  }

  // ---- lined scripts ------------------------------------------------------------------------

  function linedContext(script) {
    const rows = B.reportRows(script, report(), groups());
    const pending = B.reportPendingCounts(script, report(), rows);
    return { rows, pending };
  }

  function openFindingsEmpty() {
    const c = B.projectTakeCounts(groups(), isScripted);
    return c.takes ? 'No takes reached this script. See Ingest.' : B.emptyStateText(scriptDocuments(), c, 'long');
  }

  const modelsReady = () => { const r = report(); return !r || typeof r.models_ready !== 'boolean' ? true : r.models_ready; };
  const transcriptsOf = (script) => B.slateTranscripts(script, groups(), transcriptionInFlight());

  function reportFindingsHtml(script) {
    const { rows, pending } = linedContext(script);
    return findingsHtml(B.reportFindings(script, rows, { modelsReady: modelsReady(), pending, emptyText: openFindingsEmpty(), transcripts: transcriptsOf(script) }));
  }

  // While the listening warm-up verifies, its own status words; none otherwise.
  function verifyingWords() {
    const p = moduleCall(TrackAudition, 'warmProgress');
    return p && p.running && typeof p.words === 'string' ? p.words : '';
  }

  function linedScriptHtml(script) {
    const { rows, pending } = linedContext(script);
    const anyPending = pending.pending > 0;
    const head = B.scriptHeaderParts(script, groups());
    let html = `<div class="script-header"><span class="script-title">${esc(head.title)}</span>` +
      head.parts.map((p) => `<span class="script-part">\u00b7 ${esc(p)}</span>`).join('') + '</div>';
    const prov = B.provenanceLine(scriptDocuments(), script, groups());
    if (prov) html += `<div class="script-provenance">${esc(prov)}</div>`;
    html += reportFindingsHtml(script);
    const { blocks, unplaced } = B.reportLineBlocks(script, rows);
    for (const b of blocks) {
      const mark = b.line.on_camera === true ? ' ON' : (b.line.on_camera === false ? ' OFF' : '');
      let coverage = '';
      if (!anyPending) coverage = b.circled.length ? `\u25cf ${plural(b.reads.length, 'read')}${DOT}${b.circled.length}\u2605` : `\u26a0 ${plural(b.reads.length, 'read')}${DOT}none circled`;
      const thin = b.thin && !anyPending;
      html += `<div class="script-line${thin ? ' thin' : ''}${sel.line === b.number ? ' selected' : ''}" data-line="${esc(b.number)}">` +
        `<div class="line-head"><span class="line-number">(${esc(b.number)})${mark}</span><span class="line-text">${esc(b.line.text)}</span>` +
        `<span class="line-coverage">${esc(coverage)}</span></div>${b.rows.map((r) => reportRowHtml(r, script)).join('')}</div>`;
    }
    const loose = unplaced.filter((r) => !r.pending);
    if (loose.length) html += `<div class="script-block"><div class="script-block-head">Lines not stated</div>${loose.map((r) => reportRowHtml(r, script)).join('')}</div>`;
    const waiting = unplaced.filter((r) => r.pending);
    if (waiting.length) {
      const head = B.pendingBlockHead({ ...pending, verifying: verifyingWords(), modelsReady: modelsReady(), transcripts: transcriptsOf(script) });
      html += `<div class="script-block"><div class="script-block-head">${esc(head)}</div>` +
        `${waiting.map((r) => reportRowHtml(r, script)).join('')}</div>`;
    }
    return html;
  }

  // ---- document scripts ---------------------------------------------------------------------

  function documentState(script) {
    const rows = B.documentRows(script, report());
    const heard = list(optional(_documentScriptsWithRolls)).find((h) => h && h.script && h.script.id === script.id);
    const groupIds = heard ? list(heard.groupIds) : [];
    const entry = B.reportEntry(report(), script.id);
    const pending = B.documentPending(script, report());
    const progress = moduleCall(TrackAudition, 'warmProgress') || null;
    const band = B.listeningBandText({
      failed: failed || groupIds.some((id) => failedGroups.has(id)), pending, warm: progress, groupIds,
      instruments: list(entry && entry.groups).map((g) => g.spans_instrument),
    });
    const listening = !!band && !B.bandFailed(band) && band.startsWith('Listening to');
    return { rows, rolls: heard ? heard.rolls : 0, groupIds, pending, band, listening };
  }

  function documentReadsBandHtml(text) {
    if (!text) return '<div id="doc-listening-band" class="doc-listening-band" hidden><span id="doc-listening-band-text"></span></div>';
    if (B.bandFailed(text)) {
      const shown = text.slice(0, text.lastIndexOf('.') + 1);
      return `<div id="doc-listening-band" class="doc-listening-band failed"><span id="doc-listening-band-text">${esc(shown)}</span>` +
        '<button type="button" class="btn btn-secondary btn-tiny" data-band-retry="1">Try again</button></div>';
    }
    return `<div id="doc-listening-band" class="doc-listening-band"><span id="doc-listening-band-text">${esc(text)}</span></div>`;
  }

  function documentReportHtml(script) {
    const st = documentState(script);
    const lines = list(script.lines);
    const parts = [String(script.language || '').trim()];
    if (lines.length) parts.push(plural(lines.length, 'line'));
    if (!st.pending) parts.push(plural(st.rows.length, 'read'), plural(B.documentRollCount(st.rows), 'roll'));
    let html = `<div class="script-header"><span class="script-title">${esc(String(script.title || '').trim() || 'Untitled')}</span>` +
      parts.filter(Boolean).map((p) => `<span class="script-part">\u00b7 ${esc(p)}</span>`).join('') + '</div>';
    if (list(script.context).length) html += `<div class="script-context">${esc(list(script.context).join(' \u203a '))}</div>`;
    const prov = B.documentProvenance(script, report());
    if (prov) html += `<div class="script-provenance">${esc(prov)}</div>`;
    html += documentReadsBandHtml(st.band);
    const anyPendingGroup = groups().some((g) => kindOf(g) === 'pending');
    html += findingsHtml(B.documentFindings(script, st.rows, { rolls: st.rolls, anyGroupPending: anyPendingGroup, pending: st.pending }));
    const notes = list(script.notes);
    const noteHtml = (n) => `<div class="script-note"><div class="note-meta">${esc(B.noteMeta(n))}</div><div class="note-text">${esc(n.text)}</div></div>`;
    html += notes.filter((n) => !B.noteSpanLabel(n)).map(noteHtml).join('');
    if (st.rows.length) {
      html += `<div class="script-block reads-block"><div class="script-block-head">${esc(plural(st.rows.length, 'read'))}</div>` +
        st.rows.map((r) => {
          const row = { ...r, label: B.documentReadName(r.label, script.title) };
          const words = wordsText(row);
          return `<div class="report-row${row.key === sel.row ? ' selected' : ''}" data-row-key="${esc(`${row.key}#read`)}">${playChipHtml({ ...row, key: `${row.key}#read` })}` +
            `<span class="row-label">${esc(row.label)}</span>${row.note ? `<span class="row-note">${esc(row.note)}</span>` : ''}` +
            `${row.roll ? `<span class="row-lines">\u00b7 ${esc(row.roll)}</span>` : ''}<span class="row-length">${esc(B.lengthText(B.reportRowLength(row)))}</span>` +
            `${words ? `<div class="row-words">${esc(words)}</div>` : ''}</div>`;
        }).join('') + '</div>';
    }
    const blocks = B.documentLineBlocks(script, st.rows);
    for (const b of blocks) {
      let coverage = '';
      if (st.listening) coverage = 'listening\u2026';
      else if (!st.pending) {
        coverage = b.reads ? `\u25cf ${plural(b.reads, 'read')}` : '\u26a0 no read';
        if (b.falseStarts) coverage += `${DOT}${plural(b.falseStarts, 'false start')}`;
      }
      const thin = b.thin && !st.pending && !st.listening;
      html += `<div class="script-line${thin ? ' thin' : ''}${sel.line === b.number ? ' selected' : ''}" data-line="${esc(b.number)}">` +
        `<div class="line-head"><span class="line-number">(${esc(b.number)})</span><span class="line-text">${esc(b.line.text)}</span>` +
        `<span class="line-coverage">${esc(coverage)}</span></div>` +
        notes.filter((n) => n.line_from === b.number).map(noteHtml).join('') +
        b.rows.map((r) => `<div class="report-row" data-row-key="${esc(r.key)}">${playChipHtml(r)}<span class="row-label">${esc(r.label)}</span>` +
          `${r.note ? `<span class="row-note">${esc(r.note)}</span>` : ''}</div>`).join('') + '</div>';
    }
    const loose = st.rows.filter((r) => !list(r.lines).length);
    if (loose.length) {
      html += `<div class="script-block"><div class="script-block-head">Lines not stated</div>${loose.map((r) => `<div class="report-row" data-row-key="${esc(r.key)}">` +
        `${playChipHtml(r)}<span class="row-label">${esc(B.documentReadName(r.label, script.title))}</span></div>`).join('')}</div>`;
    }
    return html;
  }

  function noScriptOpenHtml() {
    const waiting = groups().some((g) => kindOf(g) === 'pending');
    const f = waiting ? { kind: 'waiting', text: 'Waiting for the transcript \u2014 the rolls are matched when it lands', progress: true }
      : { kind: 'none', text: 'No script is heard on any roll \u2014 pick one on the left to read its lines' };
    return findingsHtml([f]) + '<div class="script-block dimmed"><div class="script-block-head">Scripts</div>' +
      docRows().map((r) => `<div class="report-row"><span class="row-label">${esc(r.title)}</span><span class="row-note">${esc(r.meta)}</span></div>`).join('') + '</div>';
  }

  function paintListeningBand() {
    const sc = findScript(sel.script);
    if (!sc || !B.isDocument(sc)) return;
    const text = documentState(sc).band;
    if (!text || B.bandFailed(text)) return;
    const el = byId('doc-listening-band-text');
    if (el) el.textContent = text;
  }

  // ---- the view -----------------------------------------------------------------------------

  function shownScript() {
    if (holdsDocument()) {
      const rows = scriptListRows();
      if (!rows.some((r) => r.id === sel.script)) sel.script = firstShownId();
    }
    return findScript(sel.script) || (holdsDocument() ? null : linedScripts()[0] || null);
  }

  function renderByScriptView() {
    const el = byId('analysis-by-script');
    if (!el) return;
    refreshScriptReport(false);
    if (warm() && canAsk()) {
      const sig = signature();
      if (sig !== listenSig && !warmBusy()) {
        listenSig = sig;
        if (typeof TrackAudition.warmSchedule === 'function') moduleCall(TrackAudition, 'warmSchedule', 'analysis');
        else moduleCall(TrackAudition, 'schedule', 'analysis');
      }
    }
    const script = shownScript();
    if (!script) {
      if (holdsDocument()) { el.innerHTML = noScriptOpenHtml(); return; }
      const c = B.projectTakeCounts(groups(), isScripted);
      el.innerHTML = `<div class="empty-state"><div class="empty-sub">${esc(c.takes ? B.emptyStateText(scriptDocuments(), c, 'long') : 'No scripts imported')}</div></div>`;
      return;
    }
    el.innerHTML = B.isDocument(script) ? documentReportHtml(script) : linedScriptHtml(script);
  }

  // ---- the inspector ------------------------------------------------------------------------

  const keyLabel = (k) => {
    const t = k.charAt(0).toUpperCase() + k.slice(1);
    return t.replace(/^Tc /, 'TC ');
  };
  const field = (k, v) => `<div class="insp-row"><span class="insp-key">${esc(keyLabel(k))}</span><span class="insp-val">${esc(v)}</span></div>`;

  function currentRows(script) {
    if (!script) return [];
    if (!B.isDocument(script)) return linedContext(script).rows;
    const rows = B.documentRows(script, report());
    const out = rows.map((r) => ({ ...r, key: `${r.key}#read`, label: B.documentReadName(r.label, script.title) }));
    for (const b of B.documentLineBlocks(script, rows)) out.push(...b.rows);
    return out.concat(rows);
  }

  function rowFaceHtml(row, script) {
    let html = '<div class="insp-head">This read</div>';
    if (row.pending) html += field('coverage', 'verifying\u2026');
    html += field('read', row.kind === 'refused' ? 'refused at sync' : (row.kind || ''));
    if (row.roll) html += field('roll', row.roll);
    if (!row.pending) {
      const w = B.reportRowWitness(row, script);
      html += field('lines', w.lines.length ? `${B.reportLinesLabel(w.lines)} (${w.witness})` : 'lines not stated');
      if (w.noteSays) html += field('note says', B.reportLinesLabel(w.noteSays));
      html += field('length', B.lengthText(B.reportRowLength(row)));
      if (B.reportRowPlayable(row)) html += field('window', `${Math.round(row.start_secs * 10) / 10}\u2033 \u2013 ${Math.round(row.end_secs * 10) / 10}\u2033`);
    }
    if (row.note) html += field('cut', row.note);
    if (!row.pending && row.kind !== 'refused') html += `<div class="insp-words">${esc(wordsText(row) || 'heard by the aligner; no transcript words')}</div>`;
    if (!B.isDocument(script)) {
      const { blocks } = B.reportLineBlocks(script, linedContext(script).rows);
      let covers = '';
      for (const n of row.pending ? [] : B.reportRowWitness(row, script).lines) {
        const b = blocks.find((x) => x.number === n);
        if (b) covers += field(`line ${n}`, `${plural(b.reads.length, 'read')}${DOT}${b.circled.length ? `${b.circled.length}\u2605` : 'none circled'}`);
      }
      if (covers) html += `<div class="insp-head">The lines it covers</div>${covers}`;
    }
    if (B.reportRowPlayable(row)) html += playChipHtml(row).replace('</button>', ' Play this read</button>');
    return html;
  }

  function renderTakeInspector() {
    const title = byId('analysis-inspector-title');
    const host = byId('analysis-inspector-detail');
    if (!title || !host) return;
    const paint = (html) => { host.innerHTML = `<div class="take-inspector">${html}</div>`; };
    const script = findScript(sel.script) || shownScript();
    const doc = script && B.isDocument(script);
    const rows = currentRows(script);
    const row = sel.row ? rows.find((r) => r.key === sel.row) : null;
    const take = sel.take ? B.scriptTakes(script, groups()).find((t) => t.key === sel.take) : null;
    if (sel.line !== null && script) {
      const line = list(script.lines).find((l) => l.number === sel.line);
      if (!line) { title.textContent = ''; paint('<div class="empty-sub">Click a take</div>'); return; }
      title.textContent = `Line ${line.number}`;
      let html = `<div class="insp-text">${esc(line.text)}</div>`;
      if (!doc) {
        const lc = linedContext(script);
        const b = B.reportLineBlocks(script, lc.rows).blocks.find((x) => x.number === line.number);
        const reads = B.distinctReads(b.rows);
        const byWitness = { note: 0, words: 0, both: 0 };
        for (const r of reads) {
          const w = B.reportRowWitness(r, script).witness;
          if (w === 'note') byWitness.note += 1; else if (w === 'words') byWitness.words += 1; else if (w) byWitness.both += 1;
        }
        html += field('camera', line.on_camera === true ? 'ON' : (line.on_camera === false ? 'OFF' : '\u2014')) + field('reads', String(b.reads.length)) +
          field('circled', b.circled.length ? `${b.circled.length}\u2605` : 'none') + field('tiers', B.tierHistogram(reads) || '\u2014') +
          field('timings', reads.map((r) => B.lengthText(B.reportRowLength(r))).join(DOT) || '\u2014') +
          field('witnesses', `note ${byWitness.note}${DOT}words ${byWitness.words}${DOT}both ${byWitness.both}`);
        if (!b.reads.length) html += '<div class="insp-note">Nothing covers this line</div>';
      }
      paint(html);
      return;
    }
    if (row && !take) { title.textContent = row.label || ''; paint(rowFaceHtml(row, script)); return; }
    if (take) {
      const t = take.take;
      const g = groups().find((x) => x.id === take.groupId);
      title.textContent = take.label;
      let html = field('slate', t.slate || '') + field('take', t.take ?? '\u2014') + field('sub-take', t.sub_take || '\u2014') +
        field('tier', t.status || '\u2014') + (t.circled ? field('circled', '\u2605 yes') : '') + field('tc in', t.tc_in || '') + field('tc out', t.tc_out || '');
      const a = B.timeKey(t.tc_in); const z = B.timeKey(t.tc_out);
      if (a !== null && z !== null && z > a) html += field('length (log)', `${Math.round((z - a) / 100) / 10} s`);
      if (Number(t.read_secs) > 0) html += field('read', `${t.read_secs}\u2033`);
      if (t.setup) html += field('setup', t.setup);
      if (t.language) html += field('language', t.language);
      if (t.note) html += `<div class="insp-note">${esc(t.note)}</div>`;
      if (g) html += `<div class="insp-head">Slate rolls</div>${list(g.files).map((f) => `<div class="insp-file">${esc(f.filename || f.path)}</div>`).join('')}`;
      html += `<button type="button" class="btn btn-secondary btn-small" data-take-play="${esc(take.key)}">\u25b6 Play</button>`;
      if (row) html += rowFaceHtml(row, script);
      paint(html);
      return;
    }
    title.textContent = '';
    paint(`<div class="empty-state empty-state-small"><div class="empty-sub">${script ? (doc ? 'Click a read' : 'Click a take') : 'Click a script'}</div></div>`);
  }

  // ---- selection and events -----------------------------------------------------------------

  function redrawSelection() {
    renderByScriptView();
    renderTakeInspector();
    optional(switchInspectorTab, 'detail');
  }

  function selectAnalysisScript(id) {
    if (sel.script === id) return;
    sel = { script: id, take: null, row: null, line: null };
    renderAnalysisScriptList();
    renderByScriptView();
    renderTakeInspector();
  }

  function selectAnalysisTake(groupId, index) {
    sel.take = `${groupId}#${index}`;
    sel.row = null;
    sel.line = null;
    redrawSelection();
  }

  function selectReportRow(key) {
    const script = findScript(sel.script) || shownScript();
    const row = currentRows(script).find((r) => r.key === key);
    sel.row = key;
    sel.line = null;
    sel.take = null;
    if (row && script && !B.isDocument(script)) {
      const takes = B.scriptTakes(script, groups()).filter((t) => t.groupId === row.groupId);
      const same = takes.find((t) => t.take.slate === row.slate && (t.take.take ?? null) === (row.take ?? null) && (t.take.sub_take || null) === (row.sub_take || null))
        || takes.find((t) => t.label === row.label);
      if (same) sel.take = same.key;
    }
    redrawSelection();
  }

  function selectReportLine(number) {
    sel.line = number;
    sel.take = null;
    sel.row = null;
    redrawSelection();
  }

  function playAnalysisTake(key) {
    const gid = String(key || '').split('#')[0];
    if (gid) optional(openSyncDrawer, gid);
  }

  function reportChipClick(key) {
    const script = findScript(sel.script) || shownScript();
    const row = currentRows(script).find((r) => r.key === key);
    if (!row || !B.reportRowPlayable(row)) return;
    if (B.rowIsPlaying(row, optional(slots.playerState))) optional(playerStop);
    else optional(playerPlay, { groupId: row.groupId, start: row.start_secs, end: row.end_secs, label: row.label, kind: 'read' });
    renderByScriptView();
  }

  function onViewClick(ev) {
    const chip = ev.target.closest('[data-chip]');
    if (chip) { ev.stopPropagation(); reportChipClick(chip.dataset.chip); return; }
    if (ev.target.closest('[data-band-retry]')) {
      failed = false;
      failedGroups = new Set();
      if (typeof TrackAudition.warmSchedule === 'function') moduleCall(TrackAudition, 'warmSchedule', 'retry');
      else moduleCall(TrackAudition, 'schedule', 'retry');
      return;
    }
    const row = ev.target.closest('[data-row-key]');
    if (row) { selectReportRow(row.dataset.rowKey); return; }
    const line = ev.target.closest('[data-line]');
    if (line) selectReportLine(Number(line.dataset.line));
  }

  function onListClick(ev) {
    const remove = ev.target.closest('[data-remove-doc]');
    if (remove) { optional(confirmRemoveScriptDocument, remove.dataset.removeDoc); return; }
    const row = ev.target.closest('[data-script-id]');
    if (row) { selectAnalysisScript(row.dataset.scriptId); return; }
    const interview = ev.target.closest('[data-group-id]');
    if (interview) optional(filterAnalysisSubject, interview.dataset.groupId);
  }

  function onInspectorClick(ev) {
    const chip = ev.target.closest('[data-chip]');
    if (chip) { reportChipClick(chip.dataset.chip); renderTakeInspector(); return; }
    const play = ev.target.closest('[data-take-play]');
    if (play) playAnalysisTake(play.dataset.takePlay);
  }

  const view = byId('analysis-by-script');
  if (view) view.addEventListener('click', onViewClick);
  const listEl = byId('analysis-subject-list');
  if (listEl) listEl.addEventListener('click', onListClick);
  const insp = byId('analysis-inspector-detail');
  if (insp) insp.addEventListener('click', onInspectorClick);

  slots.renderByScriptView.provide(renderByScriptView);
  slots.renderTakeInspector.provide(renderTakeInspector);
  slots.renderAnalysisScriptList.provide(renderAnalysisScriptList);
  slots.applyScriptedViewToggle.provide(applyScriptedViewToggle);
  slots.selectReportLine.provide(selectReportLine);
  slots.refreshScriptReport.provide(refreshScriptReport);
  slots.refreshScriptReportForGroup.provide(refreshScriptReportForGroup);
  slots._resetByScriptSession.provide(resetByScriptSession);
  slots._analysisViewForProject.provide(analysisViewForProject);
  slots._analysisFacesPresent.provide(facesPresent);
  slots._documentReadTotal.provide(() => B.documentReadTotal(report()));
  slots._documentScriptRows.provide(docRows);
  slots._paintListeningBand.provide(paintListeningBand);
}
