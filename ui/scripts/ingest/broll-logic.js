// B-roll rules that need no page: which clips are candidates, the block's repairs, the display
// models of the sources list, the timeline block and the bin view, and the wording they share.
// Everything here reads the block and the groups it is given and changes only what it is handed.
import { list } from '../page-kit.js';
import { brollHost } from './workspace-slots.js';
import { plural } from '../page-logic.js';
import { TobrelTimecode } from '../timecode.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const OTHER_ID = 'bin-other';
const OTHER_NAME = 'Other B-roll';
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

const fin = (x) => typeof x === 'number' && Number.isFinite(x);
const text = (x) => (typeof x === 'string' ? x : '');

function baseName(path) { const p = text(path); const i = p.lastIndexOf('/'); return i >= 0 ? p.slice(i + 1) : p; }
function fileNameOf(clip) {
  const f = clip && clip.file;
  return (f && text(f.filename)) || baseName(clip && clip.path);
}
function folderOf(path) { const p = text(path); const i = p.lastIndexOf('/'); return i > 0 ? p.slice(0, i) : (i === 0 ? '/' : ''); }

// ---- timecode windows -----------------------------------------------------------------------

function tcFields(tc) {
  if (typeof tc !== 'string') return null;
  const parts = tc.replace(';', ':').split(':');
  if (parts.length !== 4 || parts.some((p) => !/^\d+$/.test(p.trim()))) return null;
  return parts.map(Number);
}

// [start, end] on the day clock, or null for a file whose timecode cannot be trusted: it starts
// where the core says (its label at its own rate, else at `fallbackRate`, else the default).
function tcWindow(file, fallbackRate) {
  if (!file || file.timecode_status !== 'ok') return null;
  const start = TobrelTimecode.mediaStartSecs(file, fallbackRate);
  if (start === null) return null;
  const dur = fin(file.duration_secs) && file.duration_secs > 0 ? file.duration_secs : 0;
  return [start, start + dur];
}
// Touching windows do not overlap.
function windowsOverlap(a, b) { return !!a && !!b && a[0] < b[1] && b[0] < a[1]; }
function overlapsAny(file, others, fallbackRate) {
  const w = tcWindow(file, fallbackRate);
  if (!w) return false;
  return others.some((o) => o !== file && windowsOverlap(w, tcWindow(o, fallbackRate)));
}

// ---- candidates -----------------------------------------------------------------------------

function placedPaths(group) {
  const sr = group && group.sync_result;
  if (!sr || typeof sr !== 'object') return [];
  const offsets = list(sr.file_offsets).filter((o) => o && text(o.file_path) && !o.excluded && !o.manual_sync_required);
  const refFile = text(sr.reference_file);
  const isRef = (o) => o.offset_origin === 'reference' || (refFile && o.file_path === refFile);
  const measured = (o) => o.offset_origin !== 'unknown' && (o.confidence === undefined || o.confidence === null || o.confidence > 0);
  const partners = offsets.filter((o) => !isRef(o) && measured(o));
  if (!partners.length) return [];
  const out = new Set(partners.map((o) => o.file_path));
  for (const o of offsets) if (isRef(o)) out.add(o.file_path);
  if (refFile) out.add(refFile);
  return [...out];
}

function groupFallbackRate(group) {
  const v = list(group && group.files).find((f) => f && f.file_type === 'video' && fin(f.frame_rate) && f.frame_rate > 0);
  return v ? v.frame_rate : undefined;
}

function refusedPaths(group) {
  const sr = group && group.sync_result;
  return new Set(list(sr && sr.refusals).map((r) => r && r.file_path).filter(Boolean));
}

function candidates(groups, block, unplacedName) {
  const inBlock = new Set(list(block && block.clips).map((c) => c && c.path));
  const out = [];
  for (const g of list(groups)) {
    if (!g || text(g.subject_name).trim() === unplacedName) continue;
    const sr = g.sync_result;
    if (!sr || sr.status === 'pending') continue;
    if (g.transcript && g.transcript.status === 'complete') continue;
    const placed = new Set(placedPaths(g));
    const refused = refusedPaths(g);
    const rate = groupFallbackRate(g);
    const audio = list(g.files).filter((f) => f && f.file_type === 'audio');
    for (const f of list(g.files)) {
      if (!f || f.file_type !== 'video' || !f.path) continue;
      if (placed.has(f.path) || refused.has(f.path) || f.manually_assigned || inBlock.has(f.path)) continue;
      if (overlapsAny(f, audio, rate)) continue;
      out.push(f);
    }
  }
  return out;
}

function noAudioTrack(file) { return !!file && file.file_type === 'video' && file.audio_track_count === 0; }

function dropPartition(fresh, audioPool) {
  const silent = [];
  const grouped = [];
  const pool = list(audioPool);
  for (const f of list(fresh)) {
    if (!f || !f.path) continue;
    if (noAudioTrack(f) && !overlapsAny(f, pool, f.frame_rate)) silent.push(f); else grouped.push(f);
  }
  return { silent, grouped };
}

// ---- clip classes and the block ---------------------------------------------------------------

const needsInput = (c) => !!(c && c.needs_input);
const isDuplicate = (c) => !!(c && c.duplicate_of);
const isFiled = (c) => !!(c && c.subject_tag);
const isUnsorted = (c) => !!c && !needsInput(c) && !isDuplicate(c) && !isFiled(c) && !c.bin_id;
const pairable = (c) => !!c && !!text(c.path) && !needsInput(c) && !isDuplicate(c) && fin(c.frames) && c.frames > 0;

function emptyBlock() {
  return { sorted_at: '', model_sha: '', recipe: 1, mean: [], clips: [], bins: [], dismissed: [], suggested: [], paired_at: '', dismissed_dropped: 0 };
}

function clipRecord(path, file, verdict, opts) {
  const o = opts || {};
  const v = verdict || {};
  const dup = v.duplicate_of ? String(v.duplicate_of) : null;
  return {
    path, file, bin_id: null, subject_tag: o.subjectTag || null, decided_by: o.decidedBy || 'tobrel',
    needs_input: v.verdict === 'needs_input' && !dup, duplicate_of: dup, frames: 0,
    speech_fraction: fin(v.speech_fraction) ? v.speech_fraction : null,
    silent: !!v.silent || v.has_audio === false,
  };
}

// A copy of a clip already kept takes its sound facts: classification does not listen to copies.
function inheritFromOriginal(block, clip) {
  if (!clip.duplicate_of) return clip;
  const orig = list(block.clips).find((c) => c && c.path === clip.duplicate_of);
  if (orig) { clip.silent = !!orig.silent; clip.speech_fraction = fin(orig.speech_fraction) ? orig.speech_fraction : null; }
  return clip;
}

function compareName(a, b) {
  const la = a.toLowerCase();
  const lb = b.toLowerCase();
  if (la !== lb) return la < lb ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}
function orderBins(bins) {
  return bins.slice().sort((a, b) => {
    const ao = a.id === OTHER_ID || a.other === true;
    const bo = b.id === OTHER_ID || b.other === true;
    if (ao !== bo) return ao ? 1 : -1;
    return compareName(text(a.name), text(b.name));
  });
}
function dropEmptyBins(block) {
  const used = new Set(list(block.clips).map((c) => c.bin_id).filter(Boolean));
  block.bins = list(block.bins).filter((b) => used.has(b.id));
}
// Copies of removed clips stand alone and ask the editor again.
function releaseDuplicates(block, removedPaths) {
  const gone = new Set(removedPaths);
  for (const c of list(block.clips)) {
    if (c.duplicate_of && gone.has(c.duplicate_of)) { c.duplicate_of = null; c.needs_input = true; c.bin_id = null; }
  }
}

// After a project opens: lists in place, no orphans, catch-all last.
function repairBlock(raw) {
  const b = raw && typeof raw === 'object' ? raw : emptyBlock();
  for (const k of ['mean', 'clips', 'bins', 'dismissed', 'suggested']) if (!Array.isArray(b[k])) b[k] = [];
  for (const k of ['sorted_at', 'model_sha', 'paired_at']) if (typeof b[k] !== 'string') b[k] = '';
  if (!fin(b.recipe)) b.recipe = 1;
  if (!fin(b.dismissed_dropped)) b.dismissed_dropped = 0;
  b.clips = b.clips.filter((c) => c && typeof c === 'object' && typeof c.path === 'string' && c.path);
  const binIds = new Set(b.bins.filter((x) => x && typeof x === 'object').map((x) => x.id));
  const paths = new Set(b.clips.map((c) => c.path));
  let moved = 0;
  let dupes = 0;
  for (const c of b.clips) {
    if (c.bin_id && !binIds.has(c.bin_id)) { c.bin_id = OTHER_ID; moved += 1; }
    if (c.duplicate_of && !paths.has(c.duplicate_of)) { c.duplicate_of = null; c.needs_input = true; c.bin_id = null; dupes += 1; }
  }
  b.bins = b.bins.filter((x) => x && typeof x === 'object' && typeof x.id === 'string');
  if (b.clips.some((c) => c.bin_id === OTHER_ID) && !b.bins.some((x) => x.id === OTHER_ID)) {
    b.bins.push({ id: OTHER_ID, name: OTHER_NAME, named_by: 'tobrel', other: true });
  }
  dropEmptyBins(b);
  b.bins = orderBins(b.bins);
  return { block: b, moved, dupes };
}

function removeClips(block, paths) {
  const gone = new Set(paths);
  block.clips = list(block.clips).filter((c) => !gone.has(c.path));
  releaseDuplicates(block, paths);
  dropEmptyBins(block);
}

// ---- ordering -------------------------------------------------------------------------------

function shootKey(clip) {
  const f = (clip && clip.file) || {};
  return [f.timecode_status === 'ok' ? text(f.timecode_start) : '', text(f.created_at), fileNameOf(clip)];
}
function shootingOrder(a, b) {
  const ka = shootKey(a);
  const kb = shootKey(b);
  for (let i = 0; i < 3; i++) if (ka[i] !== kb[i]) return ka[i] < kb[i] ? -1 : 1;
  return 0;
}

// ---- suggestions --------------------------------------------------------------------------------

function keyOf(title) { return text(title).trim(); }
const tierWord = (t) => (t === 'Strong' || t === 'Likely' ? t : 'Weak');

function suggestionsFor(block, title) {
  const key = keyOf(title);
  if (!block || !key) return [];
  const dismissed = new Set(list(block.dismissed).filter((d) => d && d.concept === key).map((d) => d.path));
  const byPath = new Map(list(block.clips).map((c) => [c.path, c]));
  const seen = new Set();
  const out = [];
  for (const s of list(block.suggested)) {
    if (!s || keyOf(s.concept) !== key || dismissed.has(s.path) || seen.has(s.path)) continue;
    const clip = byPath.get(s.path);
    if (!clip || needsInput(clip) || isDuplicate(clip)) continue;
    seen.add(s.path);
    out.push({ path: s.path, tier: tierWord(s.tier), clip });
  }
  return out.sort((a, b) => shootingOrder(a.clip, b.clip));
}

function pairRequest(block, cards) {
  const clips = list(block && block.clips).filter(pairable).map((c) => c.path);
  const seen = new Set();
  const concepts = [];
  for (const card of list(cards)) {
    const key = keyOf(card && card.title);
    if (!key || seen.has(key)) continue;
    seen.add(key);
    concepts.push({ title: key, text: text(card.text).trim() ? card.text : key });
  }
  return { clips, concepts };
}

// The pairing answer becomes the suggestion list; dismissals of vanished titles go.
function applyPairing(block, request, answer) {
  const byPath = new Map(list(block.clips).filter(pairable).map((c) => [c.path, c]));
  const suggested = [];
  const counts = [];
  for (const concept of list(answer && answer.concepts)) {
    const key = keyOf(concept && concept.title);
    const picks = list(concept && concept.picks).filter((p) => p && byPath.has(p.path));
    const seen = new Set();
    const rows = [];
    for (const p of picks) if (!seen.has(p.path)) { seen.add(p.path); rows.push({ concept: key, path: p.path, tier: tierWord(p.tier) }); }
    rows.sort((a, b) => shootingOrder(byPath.get(a.path), byPath.get(b.path)));
    suggested.push(...rows);
    counts.push(rows.length);
  }
  block.suggested = suggested;
  const titles = new Set(request.concepts.map((c) => c.title));
  const before = list(block.dismissed).length;
  block.dismissed = list(block.dismissed).filter((d) => d && titles.has(d.concept));
  block.dismissed_dropped = before - block.dismissed.length;
  return { matched: counts.filter((n) => n >= 2).length, dropped: block.dismissed_dropped };
}

// ---- the sort plan ------------------------------------------------------------------------------

function sortScope(block) { return list(block.clips).filter((c) => !needsInput(c) && !isDuplicate(c) && !isFiled(c)); }
function sortRequest(block) {
  return {
    clips: sortScope(block).map((c) => ({ path: c.path, bin_id: c.bin_id || null, decided_by: c.decided_by || 'tobrel' })),
    bins: list(block.bins), mean: list(block.mean), sorted_at: text(block.sorted_at),
  };
}
// What a sort can change of the block.
const sortedState = (block) => JSON.stringify([list(block.clips).map((c) => c.bin_id || null),
  list(block.bins).map((b) => [b.id, b.name, b.named_by || 'tobrel', b.other === true]),
  list(block.mean), text(block.model_sha), block.recipe]);

// Answers whether the plan changed the block. A sort that changes nothing leaves the block as
// it was, its time too; a plan that sorted no clip (none had pictures) takes no model either.
function applySortPlan(block, plan, nowIso) {
  const was = sortedState(block);
  const byPath = new Map(list(block.clips).map((c) => [c.path, c]));
  for (const a of list(plan && plan.assignments)) {
    const c = a && byPath.get(a.path);
    if (c) c.bin_id = a.bin_id || null;
  }
  if (plan && Array.isArray(plan.bins)) {
    block.bins = plan.bins.map((b) => ({ id: b.id, name: b.name, named_by: b.named_by || 'tobrel', other: b.other === true }));
  }
  if (plan && plan.mode === 'full' && Array.isArray(plan.mean)) block.mean = plan.mean;
  if (plan && plan.mode !== 'none') {
    if (typeof plan.model_sha === 'string') block.model_sha = plan.model_sha;
    if (fin(plan.recipe)) block.recipe = plan.recipe;
  }
  const changed = sortedState(block) !== was;
  if (changed) block.sorted_at = nowIso;
  return changed;
}

// ---- progress words -----------------------------------------------------------------------------

function etaWordsOf(seconds) {
  if (!fin(seconds)) return '';
  return seconds < 60 ? 'under a minute left' : `about ${Math.round(seconds / 60)} min left`;
}
function exportSortWords(s) {
  if (!s) return '';
  const noun = s.total === 1 ? 'clip' : 'clips';
  if (s.waiting) return `waiting to sort · ${s.done} of ${s.total} ${noun}`;
  const eta = fin(s.etaSecs) ? ` (${etaWordsOf(s.etaSecs)})` : '';
  return `still sorting, ${s.done} of ${s.total} ${noun}${eta}`;
}
// The state of sorting from the queue's facts (see the queue for their meaning).
function sortStateOf(block, q, nowMs) {
  const unsorted = list(block && block.clips).filter(isUnsorted).length;
  const pending = q.running || q.waiting > 0 || (unsorted > 0 && (q.retryScheduled || q.stopRequested));
  const stopped = pending && q.stopRequested;
  const running = pending && !stopped;
  const total = q.total > 0 ? q.total : unsorted;
  const done = q.total > 0 ? Math.min(q.done, q.total) : 0;
  let etaSecs = null;
  if (running && done >= 2 && fin(q.startedAt)) etaSecs = (total - done) * ((nowMs - q.startedAt) / 1000 / done);
  const sorted = !!(block && block.sorted_at) && unsorted === 0 && !pending;
  return {
    unsorted, pending, stopped, running, total, done, etaSecs, sorted,
    waiting: running && !q.running && !q.pairing, pairing: !!q.pairing, generation: q.generation,
  };
}

// ---- display models -----------------------------------------------------------------------------

function subjectName(group) {
  const n = text(group && group.subject_name).trim();
  return n || 'A subject';
}
function visibleClips(block, groups) {
  const all = list(block && block.clips);
  const byId = new Map(list(groups).map((g) => [g.id, g]));
  return all.filter((c) => c && c.path && !isDuplicate(c)).map((c) => ({
    clip: c, path: c.path, dups: all.filter((d) => d && d.duplicate_of === c.path).length,
    tagName: isFiled(c) ? subjectName(byId.get(c.subject_tag)) : null,
  }));
}
const byShooting = (a, b) => shootingOrder(a.clip, b.clip);

function sourcesModel(block, groups) {
  const v = visibleClips(block, groups);
  const needs = v.filter((x) => needsInput(x.clip)).sort(byShooting);
  const rest = v.filter((x) => !needsInput(x.clip)).sort(byShooting);
  return { clips: needs.concat(rest), nClips: v.length, needs: needs.length };
}

// Folder labels drop the leading folders all of them share.
function folderLabels(folders) {
  const split = folders.map((f) => f.split('/').filter(Boolean));
  let common = 0;
  const min = Math.min(...split.map((s) => s.length));
  while (common < min && split.every((s) => s[common] === split[0][common])) common += 1;
  return split.map((s) => {
    const rest = s.slice(common);
    return rest.length ? rest.join('/') : (s[s.length - 1] || '/');
  });
}
function canvasModel(block, groups) {
  const v = visibleClips(block, groups).sort(byShooting);
  const needs = v.filter((x) => needsInput(x.clip));
  const rest = v.filter((x) => !needsInput(x.clip));
  const cardGroups = [];
  if (needs.length) cardGroups.push({ kind: 'needs', label: 'Needs your input', items: needs });
  const folders = [];
  for (const x of rest) { const f = folderOf(x.path); if (!folders.includes(f)) folders.push(f); }
  if (folders.length > 1) {
    const labels = folderLabels(folders);
    folders.forEach((f, i) => cardGroups.push({ kind: 'folder', label: labels[i], items: rest.filter((x) => folderOf(x.path) === f) }));
  } else if (rest.length) {
    cardGroups.push({ kind: 'all', label: null, items: rest });
  }
  const order = [];
  for (const g of cardGroups) for (const x of g.items) order.push(x.path);
  return { groups: cardGroups, order, list: rest.length ? order.filter((p) => !needs.some((n) => n.path === p)) : [], queue: needs.map((x) => x.path) };
}

function secsOf(clip) { const d = clip && clip.file && clip.file.duration_secs; return fin(d) && d > 0 ? d : 0; }
function sectionModel(block, groups) {
  const v = visibleClips(block, groups);
  const rows = [];
  const push = (row) => { if (row.items.length) { row.items.sort(byShooting); row.secs = row.items.reduce((s, x) => s + secsOf(x.clip), 0); rows.push(row); } };
  push({ kind: 'needs', id: 'needs', name: 'Needs your input', items: v.filter((x) => needsInput(x.clip)) });
  push({ kind: 'unsorted', id: 'unsorted', name: 'Not sorted yet', items: v.filter((x) => isUnsorted(x.clip)) });
  const bins = orderBins(list(block && block.bins));
  const plain = (x) => !needsInput(x.clip) && !isFiled(x.clip);
  for (const b of bins) {
    if (b.id === OTHER_ID) continue;
    push({ kind: 'bin', id: b.id, name: text(b.name), bin: b, items: v.filter((x) => plain(x) && x.clip.bin_id === b.id) });
  }
  const subjects = list(groups).filter((g) => v.some((x) => !needsInput(x.clip) && x.clip.subject_tag === g.id))
    .map((g) => ({ kind: 'subject', id: `subject:${g.id}`, groupId: g.id, name: `${subjectName(g)} — B-roll`, items: v.filter((x) => !needsInput(x.clip) && x.clip.subject_tag === g.id) }))
    .sort((a, b) => compareName(a.name, b.name));
  subjects.forEach(push);
  const other = bins.find((b) => b.id === OTHER_ID);
  push({ kind: 'other', id: OTHER_ID, name: other ? text(other.name) || OTHER_NAME : OTHER_NAME, bin: other || null, items: v.filter((x) => plain(x) && x.clip.bin_id === OTHER_ID) });
  const nBins = rows.filter((r) => r.kind === 'bin' || r.kind === 'subject').length;
  return { rows, nClips: v.length, nBins, needs: v.filter((x) => needsInput(x.clip)).length };
}

// ---- wording --------------------------------------------------------------------------------------

const two = (n) => String(n).padStart(2, '0');
function runningLong(secs) {
  const s = Math.round(fin(secs) && secs > 0 ? secs : 0);
  if (s >= 3600) return `${Math.floor(s / 3600)}h ${two(Math.floor((s % 3600) / 60))}m`;
  if (s >= 60) return `${Math.floor(s / 60)}m ${two(s % 60)}s`;
  return `${s}s`;
}
function dayWords(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text(iso));
  if (!m) return null;
  const mon = MONTHS[Number(m[2]) - 1];
  return mon ? `${Number(m[3])} ${mon} ${m[1]}` : null;
}
function shotWords(clips) {
  const files = list(clips).map((c) => (c && c.file) || {});
  const dates = files.map((f) => text(f.created_at)).filter((d) => dayWords(d)).sort();
  const tcs = files.filter((f) => f.timecode_status === 'ok' && tcFields(f.timecode_start)).map((f) => f.timecode_start).sort();
  const parts = [];
  if (dates.length) {
    const first = dayWords(dates[0]);
    const last = dayWords(dates[dates.length - 1]);
    parts.push(first === last ? first : `${first} – ${last}`);
  }
  if (tcs.length) {
    const hm = (tc) => tc.replace(';', ':').split(':').slice(0, 2).join(':');
    parts.push(tcs.length > 1 ? `${hm(tcs[0])}–${hm(tcs[tcs.length - 1])}` : hm(tcs[0]));
  }
  return parts.length ? parts.join(' · ') : '—';
}
function formatWords(clips) {
  // One text per clip format ("1920x1080 · h264"), so a resolution never pairs with another clip's codec.
  const seen = [];
  for (const c of list(clips)) {
    const f = (c && c.file) || {};
    const t = [f.resolution, f.codec].filter((x) => text(x)).join(' · ');
    if (t && !seen.includes(t)) seen.push(t);
  }
  if (!seen.length) return '—';
  return seen.slice(0, 2).join(', ') + (seen.length > 2 ? ` +${seen.length - 2}` : '');
}
function clipLine(clip) {
  const f = (clip && clip.file) || {};
  const parts = [];
  if (text(f.resolution)) parts.push(f.resolution.replace(/x/g, '×'));
  const rate = text(f.frame_rate_display).replace(/\s*fps$/i, '') || (fin(f.frame_rate) ? String(Math.round(f.frame_rate * 1000) / 1000) : '');
  if (rate) parts.push(`${rate} fps`);
  parts.push(runningLong(secsOf(clip)));
  const n = f.audio_track_count;
  if (fin(n)) parts.push(n === 0 ? 'no audio' : n === 1 ? 'mono' : n === 2 ? 'stereo' : `${n} channels`);
  return parts.join(' · ');
}
function silentClip(clip) {
  const n = clip && clip.file ? clip.file.audio_track_count : undefined;
  return n === 0 || (!!(clip && clip.silent) && !(fin(n) && n > 0));
}
function needWords(n) { return `${n} need${n === 1 ? 's' : ''} your input`; }
function blockStateWords(s) {
  if (!s) return '';
  if (s.stopped) return 'sorting stopped — Sort B-roll to resume';
  if (s.waiting) return `waiting to sort · ${s.done} of ${s.total}`;
  if (s.running) return `sorting ${s.done} of ${s.total} · you can keep working`;
  if (s.sorted) return 'sorted';
  return '';
}
function sortingLine(s) {
  if (!s || !s.running) return '';
  if (s.waiting) return `Waiting to sort B-roll · ${s.done} of ${s.total}`;
  return `Sorting B-roll · ${s.done} of ${s.total} · you can keep working`;
}
// "Tobrel sorted …": the clips outside the unsorted row into the bin and subject rows.
function summarySentence(model) {
  const unsorted = (model.rows.find((r) => r.kind === 'unsorted') || { items: [] }).items.length;
  const sortedClips = model.rows.filter((r) => r.kind !== 'unsorted' && r.kind !== 'needs').reduce((n, r) => n + r.items.length, 0);
  if (!model.nBins && !model.rows.some((r) => r.kind === 'other')) return `${plural(model.nClips, 'B-roll clip')} · not sorted yet`;
  const head = `${plural(sortedClips, 'B-roll clip')} sorted into ${plural(model.nBins, 'bin')}`;
  return unsorted ? `${head} · ${unsorted} not sorted yet` : head;
}

// ---- calls into other modules, which may be absent or may throw ----------------------------------

function pageCallers(W) {
  function optional(name, ...args) {
    const f = typeof name === 'string' ? W[name] : name;
    if (typeof f !== 'function') return undefined;
    try { return f(...args); } catch (e) { console.warn(`[broll] ${typeof name === 'string' ? name : f.name} failed:`, e); return undefined; }
  }
  function mod(name, method, ...args) {
    const m = typeof name === 'string' ? W[name] : name;
    if (!m || typeof m[method] !== 'function') return undefined;
    try { return m[method](...args); } catch (e) { console.warn(`[broll] ${name}.${method} failed:`, e); return undefined; }
  }
  const hostCall = (method, ...args) => mod(brollHost, method, ...args);
  return { optional, mod, hostCall };
}

// The clip's frame rate for stepping; its clock (TobrelTimecode.clockText), a clip-local second
// shown as its own label at that moment; and the timecode shown there.
function clipFps(clip) { const r = clip && clip.file && clip.file.frame_rate; return fin(r) && r > 0 ? r : 25; }
function clipClock(clip) {
  const tc = TobrelTimecode;
  const file = clip && clip.file;
  const fps = file && tc.rateOf(file.frame_rate) ? file.frame_rate : tc.DEFAULT_FPS;
  const w = tcWindow(file, fps);
  const label = w ? tc.parse(file.timecode_start.trim(), fps) : null;
  return { anchorSecs: w ? w[0] : null, fps, drop: !!(label && label.drop) };
}
function clipTcText(clip, secs) {
  return TobrelTimecode.clockText(secs, clipClock(clip));
}

export const TobrelBrollLogic = {
  pageCallers, clipFps, clipClock, clipTcText,
  OTHER_ID, OTHER_NAME, plural, baseName, fileNameOf, folderOf, tcWindow, windowsOverlap, placedPaths, candidates,
  noAudioTrack, dropPartition, needsInput, isDuplicate, isFiled, isUnsorted, pairable, emptyBlock, clipRecord,
  inheritFromOriginal, orderBins, dropEmptyBins, releaseDuplicates, repairBlock, removeClips, shootingOrder, keyOf,
  tierWord, suggestionsFor, pairRequest, applyPairing, sortScope, sortRequest, applySortPlan, etaWordsOf,
  exportSortWords, sortStateOf, subjectName, visibleClips, sourcesModel, canvasModel, sectionModel, runningLong,
  shotWords, formatWords, clipLine, silentClip, needWords, blockStateWords, sortingLine, summarySentence, secsOf,
};
