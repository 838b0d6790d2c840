// Background listening on the open project: which channel of each multi-channel sound roll hears
// the script best (the roll audition, stored on the file as track_audition), then the warm-up of
// every roll's listening for the export and the script report. Progress shows in the status bar
// and the group inspector; both runs give way to a transcription and to an export.
import { TobrelPageLogic } from '../page-logic.js';
import { list, invoke, errText } from '../page-kit.js';
import { transcriptionInFlight } from './sync-state.js';
import * as slots from './sync-slots.js';
import { TrackAudition } from './sync-slots.js';
import { _isScriptedGroup } from './scripted-slots.js';
import { ingestInFlight, saveProject } from './workspace-slots.js';
import { interviewGroups, projectPath, selectedGroupId, projectScripts } from './workspace.js';
import { _paintListeningBand, refreshScriptReport, refreshScriptReportForGroup } from '../analysis/slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const W = root;
// Handlers get the event's payload.
const listen = (name, handler) => (typeof W.tobrelListen === 'function' ? W.tobrelListen(name, (ev) => handler(ev && ev.payload)) : () => {});
const { optional, optionalAwait } = TobrelPageLogic.pageCalls('track-audition');
const doc = () => (typeof W.document !== 'undefined' ? W.document : null);
const byId = (id) => { const d = doc(); return d ? d.getElementById(id) : null; };

// ---- what the project says -----------------------------------------------------------------

const groups = () => list(interviewGroups());
const scripts = () => list(projectScripts());
const blank = (t) => typeof t !== 'string' || t.trim() === '';
const refsOf = (f) => list(f && f.doc_scripts).map((r) => r && r.script_id).filter((id) => typeof id === 'string' && id);
const isAudio = (f) => !!f && f.file_type === 'audio';
const transcriptionBusy = () => transcriptionInFlight();
const ingestBusy = () => ingestInFlight();

function isScripted(group) {
  if (_isScriptedGroup.provided) return !!_isScriptedGroup(group);
  return !!group && (!!group.script_id || list(group.takes).length > 0);
}

const scriptLines = (sc) => list(sc && sc.lines).filter((l) => l && !blank(l.text))
  .map((l) => [Number.isInteger(l.number) ? l.number : 0, l.text]);

// The group's own script when it has a line, else the union of the document scripts its files
// reference, else none.
function listeningScript(group) {
  const all = scripts();
  const own = group && group.script_id ? all.find((sc) => sc && sc.id === group.script_id) : null;
  if (own && scriptLines(own).length) return { id: own.id, language: own.language, lines: scriptLines(own), document: false };
  const ids = [];
  for (const f of list(group && group.files)) for (const id of refsOf(f)) if (!ids.includes(id)) ids.push(id);
  const found = ids.map((id) => all.find((sc) => sc && sc.id === id)).filter(Boolean);
  if (!found.length) return null;
  return {
    id: `doc:${found.map((sc) => sc.id).join('+')}`,
    language: found[0].language,
    lines: found.flatMap(scriptLines),
    document: true,
  };
}

const modelTag = (language) => (typeof language === 'string' && language.trim().toUpperCase().startsWith('SPA') ? 'es' : 'en');

function incumbentOf(group) {
  const t = group && Number.isInteger(group.transcription_track) && group.transcription_track !== 0 ? group.transcription_track : 1;
  return Math.max(0, t - 1);
}

// djb2 with XOR over UTF-16 code units, unsigned 32-bit.
function linesHash(lines) {
  let h = 5381;
  const text = lines.map(([n, t]) => `${n}${String(t).trim().toLowerCase()}`).join('');
  for (let i = 0; i < text.length; i++) h = ((Math.imul(h, 33) >>> 0) ^ text.charCodeAt(i)) >>> 0;
  return h.toString(16);
}

function stalenessKey(script, incumbent) {
  return [script.id, script.lines.length, linesHash(script.lines), incumbent, modelTag(script.language)].join(':');
}

const channelCount = (f) => {
  const ta = f && f.track_audition;
  return ta && Number.isInteger(ta.channels) && ta.channels > 0 ? ta.channels : Number(f && f.audio_track_count) || 0;
};
const hasOverride = (f) => f && f.listening_track_override !== undefined && f.listening_track_override !== null;

// The rolls whose audition is missing or was made for other lines, another track or model.
function staleBatch() {
  const entries = [];
  const keys = new Map();
  let rolls = 0;
  for (const g of groups()) {
    const script = listeningScript(g);
    if (!script) continue;
    const incumbent = incumbentOf(g);
    const key = stalenessKey(script, incumbent);
    const stale = list(g.files).filter((f) => isAudio(f) && f.path && Number(f.audio_track_count) >= 2 && !hasOverride(f) &&
      (!f.track_audition || f.track_audition.key !== key));
    if (!stale.length) continue;
    keys.set(g.id, key);
    rolls += stale.length;
    entries.push({
      group_id: g.id, language: script.language, lines: script.lines,
      rolls: stale.map((f) => ({ path: f.path, filename: f.filename, incumbent })),
    });
  }
  return { entries, keys, rolls };
}

// The channel an export listens on for the file, with where it came from; null for the incumbent.
function wireFor(file) {
  if (!file) return null;
  const ta = file.track_audition;
  if (hasOverride(file)) {
    const o = file.listening_track_override;
    if (!Number.isInteger(o) || o < 0) return null;
    return { listening_track: o, listening_track_origin: 'override', listening_track_channels: channelCount(file) };
  }
  if (ta && ta.status === 'ok' && Number.isInteger(ta.track) && ta.track >= 0) {
    return { listening_track: ta.track, listening_track_origin: 'audition', listening_track_channels: ta.channels };
  }
  return null;
}

function warmBatch() {
  const entries = [];
  for (const g of groups()) {
    const script = listeningScript(g);
    if (!script) continue;
    const incumbent = incumbentOf(g);
    const rolls = list(g.files).filter((f) => f && f.path && (isAudio(f) || (script.document && refsOf(f).length)))
      .map((f) => {
        const wire = wireFor(f);
        return { path: f.path, filename: f.filename, incumbent, track: wire ? wire.listening_track : incumbent };
      });
    if (!rolls.length) continue;
    entries.push({ group_id: g.id, language: script.language, lines: script.lines, rolls, document: script.document });
  }
  return entries;
}

// ---- the status line -----------------------------------------------------------------------

const counted = (n, noun) => `${n} ${noun}${n === 1 ? '' : 's'}`;
let statusHidden = false;

// { state, rolls, reported, switched, noModel, document, fraction, slates, slatesDone }
function statusText(s) {
  const rolls = counted(s.rolls || 0, 'roll');
  switch (s.state) {
    case 'running': return s.reported ? `Listening for the best track · ${s.reported} of ${rolls}` : `Listening for the best track · ${rolls}`;
    case 'done':
      if (s.noModel) return `Listened to ${rolls} · aligner not installed`;
      return `Listened to ${rolls} · ${s.switched ? `${s.switched} switched` : 'none switched'}`;
    case 'partial': return `Listened to ${s.reported || 0} of ${rolls}`;
    case 'verifying':
      if (s.document) return `Listening · ${Math.floor(Math.max(0, Math.min(1, s.fraction || 0)) * 100)} %`;
      return s.slatesDone ? `Verifying takes · ${s.slatesDone} of ${counted(s.slates, 'slate')}` : `Verifying takes · ${counted(s.slates, 'slate')}`;
    case 'verified':
      // Rolls the aligner could not hear were not verified, whatever finished.
      if (s.noModel && !s.document) return 'Takes not verified · aligner not installed';
      return s.document ? `Listened to ${rolls}` : `Takes verified · ${counted(s.slates, 'slate')}`;
    case 'verify-partial': return s.document ? `Listened to ${s.reported || 0} of ${rolls}` : `Verified ${s.slatesDone || 0} of ${counted(s.slates, 'slate')}`;
    default: return '';
  }
}

function statusDot(s) {
  if (s.state === 'running' || s.state === 'verifying') return 'var(--brand)';
  if (s.state === 'done') return s.noModel ? 'var(--text-dimmer)' : 'var(--green)';
  if (s.state === 'verified') return s.noModel && !s.document ? 'var(--text-dimmer)' : 'var(--green)';
  if (s.state === 'partial' || s.state === 'verify-partial') return 'var(--text-dim)';
  return 'var(--text-dimmer)';
}

function statusLine(s) {
  const text = statusText(s || {});
  const dot = statusDot(s || {});
  const item = byId('status-audition-item');
  if (item) {
    const notice = byId('status-audition-notice');
    if (notice) notice.textContent = text;
    const d = byId('status-audition-dot');
    if (d && d.style) d.style.background = dot;
    item.hidden = statusHidden || !text;
  }
  return { text, dot };
}

function hideStatus() {
  statusHidden = true;
  const item = byId('status-audition-item');
  if (item) item.hidden = true;
}

// ---- the roll audition -----------------------------------------------------------------------

let auditionGen = 0;
let warmGen = 0;
let audition = null;  // { promise, paths, reported, gen }
let warm = null;      // { promise, gen }
let rerun = false;
const warmState = { fraction: 0, outstanding: new Set(), batch: new Set(), outcome: null, words: '' };

function fileWithPath(path) {
  for (const g of groups()) for (const f of list(g.files)) if (f && f.path === path) return f;
  return null;
}

function repaintInspector(groupId) {
  if (selectedGroupId() === groupId) optional(slots.showGroupInspector, groupId);
}

const DRAWER_LABEL = 'Listening for the best track';

async function runAudition(batch, { background, drawer }) {
  const gen = auditionGen;
  const total = batch.rolls;
  const run = { gen, paths: new Set(batch.entries.flatMap((e) => e.rolls.map((r) => r.path))), reported: new Set() };
  const tally = { reported: 0, noModel: 0, switched: 0, stored: 0 };
  statusHidden = false;
  const status = (state) => statusLine({ state, rolls: total, reported: tally.reported, switched: tally.switched,
    noModel: tally.reported > 0 && tally.noModel === tally.reported });
  const drawn = () => {
    if (!drawer) return;
    optional(slots.updateProgressDrawer, { label: DRAWER_LABEL, detail: `${tally.reported} of ${total} roll${total === 1 ? '' : 's'}`,
      progress: total ? Math.round((tally.reported / total) * 100) : -1, status: 'processing' });
  };
  status('running');
  drawn();
  const off = listen('track-audition-progress', (p) => {
    if (!p || gen !== auditionGen) return;
    tally.reported += 1;
    if (p.status === 'no_model') tally.noModel += 1;
    else if (p.track !== p.incumbent) tally.switched += 1;
    const file = fileWithPath(p.path);
    if (file) {
      file.track_audition = {
        status: p.status || 'ok', track: p.track, incumbent: p.incumbent, channels: p.channels, model: p.model,
        table: list(p.table).map((r) => ({ ch: r.ch, label: r.label, found: r.found, screened: r.screened })),
        key: batch.keys.get(p.group_id),
      };
      tally.stored += 1;
    }
    run.reported.add(p.path);
    repaintInspector(p.group_id);
    status('running');
    drawn();
    if (background && transcriptionBusy()) cancel();
  });
  const promise = (async () => {
    try {
      await invoke('audition_roll_tracks', { groups: batch.entries });
    } catch (e) {
      console.warn('[track-audition] batch failed:', errText(e));
    } finally {
      off();
    }
    if (tally.stored && gen === auditionGen && projectPath()) {
      await optionalAwait(saveProject);
    }
    status(tally.reported >= total ? 'done' : 'partial');
    if (drawer) optional(slots.hideProgressDrawer);
  })();
  run.promise = promise;
  audition = run;
  try { await promise; } finally { if (audition === run) audition = null; }
  return gen === auditionGen;
}

function schedule(reason) {
  if (audition) { rerun = true; return audition.promise; }
  if (transcriptionBusy() || ingestBusy()) return Promise.resolve();
  const batch = staleBatch();
  if (!batch.rolls) return warmSchedule(reason);
  return runAudition(batch, { background: true, drawer: false }).then((current) => {
    if (!current) return undefined;
    if (rerun) { rerun = false; return schedule(reason); }
    return warmSchedule(reason);
  });
}

async function cancel() {
  auditionGen += 1;
  rerun = false;
  const running = audition;
  const warmEnded = cancelWarm();
  if (running) {
    await invoke('cancel_roll_audition', {}).catch((e) => console.warn('[track-audition] cancel failed:', errText(e)));
    await running.promise.catch(() => {});
  }
  await warmEnded;
}

async function ensureBeforeExport() {
  await cancelWarm();
  if (audition) await audition.promise.catch(() => {});
  const batch = staleBatch();
  if (batch.rolls) await runAudition(batch, { background: false, drawer: true });
}

function listenAgain(groupId) {
  const g = groups().find((x) => x && x.id === groupId);
  if (g) for (const f of list(g.files)) if (isAudio(f)) delete f.track_audition;
  return schedule('listen-again');
}

// ---- the warm-up ---------------------------------------------------------------------------

async function cancelWarm() {
  warmGen += 1;
  const running = warm;
  if (!running) return;
  await invoke('cancel_performance_warm', {}).catch((e) => console.warn('[script-report] cancel failed:', errText(e)));
  await running.promise.catch(() => {});
}

async function warmSchedule(reason) {
  if (audition || transcriptionBusy()) return;
  if (warm) {
    await cancelWarm();
    // Another call may have started one meanwhile: one warm-up at a time.
    if (warm || audition) return;
  }
  const entries = warmBatch();
  if (!entries.length) return;
  const gen = warmGen;
  const documentBatch = entries.every((e) => e.document);
  const total = entries.reduce((n, e) => n + e.rolls.length, 0);
  const left = new Map(entries.map((e) => [e.group_id, new Set(e.rolls.map((r) => r.path))]));
  const listedBy = new Map();
  for (const e of entries) for (const r of e.rolls) listedBy.set(r.path, e.group_id);
  const partial = new Map();
  const finished = new Set();
  const unheard = new Set();
  warmState.fraction = 0;
  warmState.outstanding = new Set(left.keys());
  warmState.batch = new Set(left.keys());
  warmState.outcome = 'running';
  statusHidden = false;
  // The words shown are kept, so the script report says the same while it waits on them.
  const status = (state) => {
    warmState.words = statusLine({ state, document: documentBatch, rolls: total, reported: finished.size,
      fraction: warmState.fraction, slates: left.size, slatesDone: left.size - warmState.outstanding.size,
      noModel: finished.size > 0 && unheard.size === finished.size }).text;
  };
  status('verifying');
  if (documentBatch) optional(_paintListeningBand);

  const off = listen('script-report-progress', (p) => {
    if (!p || gen !== warmGen || !p.path) return;
    if (p.status === 'listening') {
      const chunks = Number(p.chunks) || 0;
      partial.set(p.path, chunks > 0 ? Math.max(0, Math.min(1, Number(p.chunk) / chunks)) : 0);
    } else {
      partial.delete(p.path);
      const gid = p.group_id || listedBy.get(p.path);
      const key = `${gid}\u0000${p.path}`;
      if (!finished.has(key)) {
        finished.add(key);
        if (p.status === 'no_model') unheard.add(key);
        const rolls = left.get(gid);
        if (rolls) {
          rolls.delete(p.path);
          if (!rolls.size && warmState.outstanding.delete(gid)) optional(refreshScriptReportForGroup, gid);
        }
      }
    }
    let sum = 0;
    for (const v of partial.values()) sum += v;
    warmState.fraction = total ? Math.max(0, Math.min(1, (finished.size + sum) / total)) : 0;
    status('verifying');
    optional(_paintListeningBand);
    if (transcriptionBusy()) cancelWarm();
  });
  const run = { gen };
  run.promise = (async () => {
    try {
      await invoke('warm_performance_emissions', { groups: entries.map(({ document, ...e }) => e) });
    } catch (e) {
      console.warn('[script-report] warm batch failed:', errText(e));
    } finally {
      off();
    }
    warmState.outcome = warmState.outstanding.size ? 'stopped' : 'done';
    status(warmState.outcome === 'done' ? 'verified' : 'verify-partial');
    if (gen === warmGen) optional(refreshScriptReport, { full: true });
  })();
  warm = run;
  try { await run.promise; } finally { if (warm === run) warm = null; }
}

function warmProgress() {
  return {
    running: !!warm, fraction: warmState.fraction, outstanding: new Set(warmState.outstanding),
    batch: new Set(warmState.batch), outcome: warmState.outcome, words: warmState.words,
  };
}

// ---- the inspector's Listening block -----------------------------------------------------------

function said(ta, ch) {
  const row = list(ta && ta.table).find((r) => r && r.ch === ch);
  if (!row) return null;
  if (row.screened) return 'silent';
  if (!row.found) return 'nothing heard';
  return `heard ${counted(row.found, 'line')}`;
}

function channelName(ta, labels, ch) {
  const row = list(ta && ta.table).find((r) => r && r.ch === ch);
  if (row && !blank(row.label)) return `${row.label} (ch ${ch + 1})`;
  const own = list(labels)[ch];
  if (!blank(own) && !/^Ch\d+$/.test(own.trim())) return `${own} (ch ${ch + 1})`;
  return `Ch ${ch + 1}`;
}

// The channel a roll is listened on and why.
function rollChoice(group, f) {
  const ta = f.track_audition;
  const incumbent = incumbentOf(group);
  if (hasOverride(f) && Number.isInteger(f.listening_track_override) && f.listening_track_override >= 0) {
    const ch = f.listening_track_override;
    const what = said(ta, ch);
    return { ch, why: what ? `your choice · ${what}` : 'your choice' };
  }
  if (ta && ta.status === 'ok' && Number.isInteger(ta.track)) {
    const ch = ta.track;
    const chosen = said(ta, ch);
    const was = said(ta, ta.incumbent);
    if (ch !== ta.incumbent && chosen && was) return { ch, why: `chosen by listening · ${chosen} (was ${was})` };
    return { ch, why: chosen ? `chosen by listening · ${chosen}` : 'chosen by listening' };
  }
  if (audition && audition.paths.has(f.path) && !audition.reported.has(f.path)) return { ch: incumbent, why: 'listening…' };
  return { ch: incumbent, why: ta && ta.status === 'no_model' ? 'aligner not installed' : 'not listened to yet' };
}

function transcriptionRowsHtml(group, labels, esc, escAttr) {
  if (!group) return '';
  const files = list(group.files);
  const withRefs = files.some((f) => refsOf(f).length);
  if (!isScripted(group) && !withRefs) return '';
  const head = '<div class="insp-section-label">Listening</div>';
  const script = listeningScript(group);
  if (!script || script.document) {
    const titles = [];
    const seen = new Set();
    for (const f of files) for (const id of refsOf(f)) {
      if (seen.has(id)) continue;
      seen.add(id);
      const sc = scripts().find((x) => x && x.id === id);
      if (sc) titles.push(blank(sc.title) ? 'Untitled' : sc.title);
    }
    const text = titles.length ? titles.join(' · ') : 'no script attached — nothing to listen for';
    return `<div class="listen-block">${head}<div class="listen-scripts">${esc(text)}</div></div>`;
  }
  const rolls = files.filter((f) => isAudio(f) && channelCount(f) > 1);
  let note = '';
  const held = audition ? rolls.filter((f) => audition.paths.has(f.path)) : [];
  if (held.length) {
    const done = held.filter((f) => audition.reported.has(f.path)).length;
    note = `<div class="listen-progress">${esc(`listening · ${done} of ${counted(held.length, 'roll')}`)}</div>`;
  }
  const rows = rolls.map((f) => {
    const choice = rollChoice(group, f);
    return `<div class="listen-row" title="${escAttr(f.path)}"><span class="listen-file">${esc(f.filename)}</span>` +
      `<span class="listen-channel">${esc(channelName(f.track_audition, labels, choice.ch))}</span>` +
      `<span class="listen-why">${esc(choice.why)}</span></div>`;
  }).join('');
  return `<div class="listen-block">${head}${note}${rows}</div>`;
}

Object.assign(TrackAudition, {
  schedule, ensureBeforeExport, cancel, listenAgain, wireFor, transcriptionRowsHtml, statusLine, hideStatus,
  busy: () => !!(audition || warm), warmSchedule, cancelWarm, warmProgress,
  overrideWritten: () => warmSchedule('override'),
  // For the page's own tests.
  logic: { linesHash, stalenessKey, listeningScript, staleBatch, warmBatch, statusText },
});
