// The project's B-roll while it is open: which clips leave the interviews, the core's commands in
// their order (classify, embed, sort, pair), the editor's decisions with undo, and the notes in
// the status bar. Its presentation on the Ingest tab lives in broll-present.js; both fill
// BrollQueue (broll-slots.js).
import { TobrelBrollLogic } from './broll-logic.js';
import { invoke, errText } from '../page-kit.js';
import { transcriptionInFlight } from './sync-state.js';
import { _syncInFlight } from './sync-slots.js';
import { BrollQueue, brollInspectorPlayerHidden, brollInspectorRefresh, brollRefreshLeftBlock, _brollViewRepaint, brollViewRefreshToggle, brollViewStartRename } from './broll-slots.js';
import { brollRecord, setBrollRecord } from './broll-state.js';
import { brollHost } from './workspace-slots.js';
import { plural } from '../page-logic.js';
import { analysisDrawerLock } from '../shell/shell-state.js';
import { pushUndoAction, setActivityNote } from '../shell/slots.js';
import { brollConceptCards } from '../analysis/slots.js';

const W = window;
const L = TobrelBrollLogic;
const RETRY_MS = 5000;

const fin = (x) => typeof x === 'number' && Number.isFinite(x);
const clone = (x) => JSON.parse(JSON.stringify(x));
const { optional, hostCall } = L.pageCallers(W);
function host() { return brollHost; }
function groups() { const g = hostCall('groups'); return Array.isArray(g) ? g : []; }
function unplacedName() { return host().UNPLACED || 'Unplaced'; }
function save() { hostCall('save'); }

// ---- the block ------------------------------------------------------------------------------

function block() { return brollRecord(); }
function ensureBlock() {
  if (!block()) setBrollRecord(L.emptyBlock());
  const b = brollRecord();
  for (const k of ['clips', 'bins', 'dismissed', 'suggested', 'mean']) if (!Array.isArray(b[k])) b[k] = [];
  return b;
}
function clips() { const b = block(); return b && Array.isArray(b.clips) ? b.clips : []; }
function clipOf(path) { return clips().find((c) => c && c.path === path) || null; }
function has(path) { return !!clipOf(path); }

// ---- queue state (page memory, never saved) -------------------------------------------------

const q = {
  waiting: [], current: null, inFlight: null, running: false, stopRequested: false, pairing: false,
  hold: null, done: 0, total: 0, startedAt: null, classify: null, retryTimer: null, lastNote: null,
  generation: 0, failures: 0, loading: false,
};
const notes = new Map();

function note(key, textOrNull) {
  const t = textOrNull ? String(textOrNull) : null;
  if (t) notes.set(key, t); else notes.delete(key);
  if (key === 'broll') q.lastNote = t;
  optional(setActivityNote, key, t);
}
function say(t) { note('broll', t); }
function clearNotes() { for (const k of [...notes.keys()]) note(k, null); q.lastNote = null; }

// ---- the gate and holds -------------------------------------------------------------------------

function holdActive() {
  if (q.hold && q.hold.reason === 'analysis' && !analysisDrawerLock()) q.hold = null;
  return !!q.hold;
}
function syncBusy() { try { return !!_syncInFlight(); } catch (_) { return false; } }
function gateOpen() {
  return !syncBusy() && !transcriptionInFlight() && !analysisDrawerLock() && !holdActive();
}
function scheduleRetry() {
  if (q.retryTimer) return;
  q.retryTimer = setTimeout(() => { q.retryTimer = null; kick('retry'); }, RETRY_MS);
}
function clearRetry() { if (q.retryTimer) { clearTimeout(q.retryTimer); q.retryTimer = null; } }
function stopSorter() { return invoke('broll_server_stop', {}).then(null, () => {}); }

async function settleInFlight() {
  const f = q.inFlight;
  if (f) { try { await f; } catch (_) { /* its failure is the run's */ } }
}
async function pauseForTranscription() {
  q.hold = { reason: 'transcription', at: Date.now() };
  paintStatus();
  await settleInFlight();
  if (!q.running) await stopSorter();
}
function releaseTranscriptionHold() {
  if (q.hold && q.hold.reason === 'transcription') q.hold = null;
  paintStatus();
}
async function yieldForAnalysis() {
  q.hold = { reason: 'analysis', at: Date.now() };
  await settleInFlight();
}

// ---- embedding and sorting --------------------------------------------------------------------

function enqueue(items, opts) {
  if (opts && opts.fromDrop) q.stopRequested = false;
  let added = 0;
  const fresh = [];
  for (const it of items || []) {
    if (!it || !it.path) continue;
    if (q.waiting.some((w) => w.path === it.path) || (q.current && q.current.path === it.path) || fresh.some((w) => w.path === it.path)) continue;
    fresh.push({ path: it.path, duration_secs: fin(it.duration_secs) ? it.duration_secs : null });
    added += 1;
  }
  if (!added) return 0;
  if (!q.running) { q.done = 0; q.total = 0; q.startedAt = null; }
  q.waiting.push(...fresh);
  q.total += added;
  paintStatus();
  return added;
}
const itemOf = (c) => ({ path: c.path, duration_secs: c.file && c.file.duration_secs });

function anyUnsorted() { return clips().some(L.isUnsorted); }

async function kick(reason) {
  if (q.running || q.stopRequested) return;
  if (!q.waiting.length && !anyUnsorted()) return;
  if (!gateOpen()) { scheduleRetry(); return; }
  clearRetry();
  const gen = q.generation;
  q.running = true;
  if (q.startedAt === null) q.startedAt = Date.now();
  q.reason = reason;
  paintStatus();
  try {
    while (gen === q.generation && !q.stopRequested && gateOpen() && q.waiting.length) {
      const item = q.waiting.shift();
      q.current = item;
      const call = invoke('broll_embed_clip', { path: item.path, durationSecs: item.duration_secs });
      q.inFlight = call.then(() => {}, () => {});
      try {
        const answer = await call;
        if (gen !== q.generation) return;
        const c = clipOf(item.path);
        if (c) c.frames = answer && fin(answer.frames) ? answer.frames : 0;
        moduleForget(item.path);
        note(`broll-error:${item.path}`, null);
      } catch (e) {
        if (gen !== q.generation) return;
        q.failures += 1;
        const c = clipOf(item.path);
        note(`broll-error:${item.path}`, `${c ? L.fileNameOf(c) : L.baseName(item.path)} — not sorted: ${errText(e)}`);
      }
      q.current = null;
      q.inFlight = null;
      q.done += 1;
      paintStatus();
    }
    if (gen === q.generation && !q.waiting.length && !q.stopRequested && gateOpen()) await sortNow();
  } finally {
    if (gen === q.generation) {
      q.running = false;
      q.current = null;
      q.inFlight = null;
      stopSorter();
      if (q.waiting.length && !q.stopRequested) scheduleRetry();
      paintStatus();
      afterBlockChange();
    }
  }
}

function stop() {
  if (!q.running && !q.waiting.length) return;
  q.stopRequested = true;
  say(`B-roll sorting stopped · ${plural(q.waiting.length, 'clip')} waiting. Sort B-roll resumes it.`);
  paintStatus();
}
function resume() {
  q.stopRequested = false;
  q.hold = null;
  return kick('resume');
}

async function sortNow() {
  const b = block();
  if (!b) return;
  if (!L.sortScope(b).length) return;
  const gen = q.generation;
  q.sorting = true;
  paintStatus();
  let plan;
  try {
    const call = invoke('broll_sort', { request: L.sortRequest(b) });
    q.inFlight = call.then(() => {}, () => {});
    plan = await call;
  } catch (e) {
    if (gen === q.generation) say(`B-roll sort stopped: ${errText(e)}`);
    return;
  } finally {
    q.sorting = false;
  }
  if (gen !== q.generation || block() !== b) return;
  const changed = L.applySortPlan(b, plan, new Date().toISOString());
  const m = L.sectionModel(b, groups());
  say(`Tobrel sorted ${plural(m.nClips, 'B-roll clip')} into ${plural(m.nBins, 'bin')}`);
  if (changed) {
    hostCall('renderSources');
    save();
  }
  afterBlockChange();
  if (conceptCards().length) await pairNow('sort');
}

// ---- pairing ----------------------------------------------------------------------------------

function conceptCards() {
  const cards = optional(brollConceptCards);
  return Array.isArray(cards) ? cards.filter((c) => c && typeof c === 'object') : [];
}

async function pairNow(reason) {
  const b = block();
  if (!b || q.pairing || !gateOpen()) return;
  const cards = conceptCards();
  if (!cards.length) return;
  const request = L.pairRequest(b, cards);
  if (!request.clips.length || !request.concepts.length) return;
  const gen = q.generation;
  const before = q.lastNote;
  q.pairing = true;
  say(reason === 'sort' && before ? `${before} · Pairing B-roll with the concepts…` : 'Pairing B-roll with the concepts…');
  paintStatus();
  let answer = null;
  try {
    answer = await invoke('broll_pair', { request });
  } catch (e) {
    if (gen === q.generation) say(`B-roll suggestions stopped: ${errText(e)}`);
    return;
  } finally {
    q.pairing = false;
    if (!q.running) stopSorter();
    paintStatus();
  }
  if (gen !== q.generation) return;
  const live = block();
  if (!live || !answer || !Array.isArray(answer.concepts) || !answer.concepts.length) {
    say(reason === 'sort' ? before : null);
    return;
  }
  const was = JSON.stringify([live.suggested, live.dismissed, live.dismissed_dropped]);
  const out = L.applyPairing(live, request, answer);
  // Pairing again to the same suggestions changes nothing, not even the time.
  const same = live.paired_at && JSON.stringify([live.suggested, live.dismissed, live.dismissed_dropped]) === was;
  if (!same) live.paired_at = new Date().toISOString();
  say(out.matched ? `Suggested B-roll for ${plural(out.matched, 'concept')}` : 'No B-roll matched a concept');
  note('broll-dismissed', out.dropped
    ? `${plural(out.dropped, 'dismissal')} no longer match${out.dropped === 1 ? 'es' : ''} a concept title and ${out.dropped === 1 ? 'was' : 'were'} dropped`
    : null);
  if (!same) save();
  afterBlockChange();
}

function afterAnalysis() {
  const b = block();
  if (b && b.sorted_at && !q.running) return pairNow('analysis');
  return undefined;
}

// ---- classification -----------------------------------------------------------------------------

function listenProgress() {
  const off = typeof W.tobrelListen === 'function' ? W.tobrelListen('broll-classify-progress', (ev) => {
    const p = ev && ev.payload ? ev.payload : ev;
    if (q.classify && p && fin(p.done) && fin(p.total)) { q.classify = { done: p.done, total: p.total }; paintStatus(); }
  }) : () => {};
  return typeof off === 'function' ? off : () => {};
}

async function runClassify(clipsArg) {
  const b = block();
  const known = (b ? b.clips : []).filter((c) => !c.duplicate_of).map((c) => c.path);
  q.classify = { done: 0, total: clipsArg.length };
  paintStatus();
  const off = listenProgress();
  try {
    const answer = await invoke('broll_classify', { clips: clipsArg, known });
    return Array.isArray(answer) ? answer : [];
  } finally {
    off();
    q.classify = null;
    paintStatus();
  }
}

function addClip(record, verdict) {
  const clip = L.clipRecord(record.path, record, verdict);
  ensureBlock().clips.push(clip);
  return clip;
}
// Once a batch is in: a copy may name a clip that came after it in the answer.
function inheritAll(added) { const b = block(); for (const c of added) L.inheritFromOriginal(b, c); }
const needWords = (n) => `${plural(n, 'B-roll clip')} need${n === 1 ? 's' : ''} your input`;

async function classifyAfterSync() {
  const found = L.candidates(groups(), block(), unplacedName());
  if (!found.length) { kick('sync'); return { moved: 0 }; }
  const gen = q.generation;
  let answer = [];
  try {
    answer = await runClassify(found.map((f) => ({ path: f.path, duration_secs: fin(f.duration_secs) ? f.duration_secs : null, audio_track_count: fin(f.audio_track_count) ? f.audio_track_count : null })));
  } catch (e) {
    if (gen === q.generation) say(`B-roll check stopped: ${errText(e)}`);
    answer = [];
  }
  if (gen !== q.generation || !answer.length) return { moved: 0 };
  const taken = hostCall('takeFromGroups', answer.map((v) => v.path), { byUser: false, silent: true }) || {};
  const added = [];
  for (const v of answer) {
    const rec = taken[v.path];
    if (!rec || has(v.path)) continue;
    added.push(addClip(rec, v));
  }
  inheritAll(added);
  enqueue(added.filter((c) => !c.needs_input && !c.duplicate_of).map(itemOf), { fromDrop: true });
  const needs = added.filter((c) => c.needs_input).length;
  if (needs) say(needWords(needs));
  hostCall('refresh');
  save();
  afterBlockChange();
  kick('classified');
  return { moved: added.length };
}

async function classifyAtDrop(files) {
  const seen = new Set();
  const inGroups = new Set();
  for (const g of groups()) for (const f of g.files || []) inGroups.add(f.path);
  const kept = [];
  for (const f of files || []) {
    if (!f || !f.path || seen.has(f.path)) continue;
    seen.add(f.path);
    if (has(f.path) || inGroups.has(f.path)) continue;
    kept.push(f);
  }
  if (!kept.length) return { added: 0, needs: 0 };
  const gen = q.generation;
  let answer;
  try {
    answer = await runClassify(kept.map((f) => ({ path: f.path, duration_secs: fin(f.duration_secs) ? f.duration_secs : null, audio_track_count: 0 })));
  } catch (e) {
    console.warn('[broll] duplicate check at the drop failed; the clips are B-roll regardless:', e);
    answer = null;
  }
  if (gen !== q.generation) return { added: 0, needs: 0 };
  const byPath = new Map((answer || []).map((v) => [v.path, v]));
  const fallback = { verdict: 'broll', speech_fraction: null, has_audio: false, silent: false, duplicate_of: null };
  const added = [];
  for (const f of kept) {
    if (has(f.path)) continue;
    const v = byPath.get(f.path) || fallback;
    added.push(addClip(f, answer ? v : { ...fallback, has_audio: undefined }));
  }
  inheritAll(added);
  const queued = enqueue(added.filter((c) => !c.needs_input && !c.duplicate_of).map(itemOf), { fromDrop: true });
  const dups = added.filter((c) => c.duplicate_of).length;
  const needs = added.filter((c) => c.needs_input).length;
  const parts = [];
  if (queued) parts.push(`Tobrel set aside ${plural(queued, 'B-roll clip')} — no sound, no sound roll to sync against`);
  if (dups) parts.push(plural(dups, 'duplicate'));
  if (needs) parts.push(needWords(needs));
  if (parts.length) say(parts.join(' · '));
  hostCall('refresh');
  save();
  afterBlockChange();
  kick('drop');
  return { added: added.length, needs };
}

function dropFromQueue(paths) {
  const gone = new Set(paths);
  const before = q.waiting.length;
  q.waiting = q.waiting.filter((w) => !gone.has(w.path));
  q.total = Math.max(0, q.total - (before - q.waiting.length));
  for (const p of paths) moduleForget(p);
}

function takeBackAtDrop(newAudio) {
  const b = block();
  const audio = (newAudio || []).filter((f) => f && f.file_type === 'audio');
  if (!b || !audio.length) return [];
  const back = b.clips.filter((c) => c.decided_by === 'tobrel' && !c.subject_tag && c.file && c.file.audio_track_count === 0 &&
    audio.some((a) => L.windowsOverlap(L.tcWindow(c.file, c.file.frame_rate), L.tcWindow(a, a.frame_rate))));
  if (!back.length) return [];
  const paths = back.map((c) => c.path);
  L.removeClips(b, paths);
  dropFromQueue(paths);
  presentation('forgetPaths', paths);
  say(`Tobrel moved ${plural(back.length, 'clip')} out of B-roll — a sound roll in this drop runs under ${back.length === 1 ? 'it' : 'them'}`);
  afterBlockChange();
  return back.map((c) => c.file);
}

// ---- opening and closing a project --------------------------------------------------------------

function newGeneration() {
  q.generation += 1;
  q.loading = false;
  q.waiting = [];
  q.current = null;
  q.inFlight = null;
  q.running = false;
  q.stopRequested = false;
  q.pairing = false;
  q.sorting = false;
  q.hold = null;
  q.done = 0;
  q.total = 0;
  q.startedAt = null;
  q.classify = null;
  q.failures = 0;
  clearRetry();
  presentation('closeAll');
  optional(brollInspectorPlayerHidden, 'project');
  clearNotes();
}

async function afterLoad() {
  newGeneration();
  const gen = q.generation;
  if (!block()) { paintStatus(); afterBlockChange(); return; }
  q.loading = true;
  try { await checkLoaded(gen); } finally { if (gen === q.generation) q.loading = false; }
}

// The block of the project just opened: repaired, its vanished clips gone, those whose
// pictures are not in the cache queued again.
async function checkLoaded(gen) {
  const fixed = L.repairBlock(brollRecord());
  setBrollRecord(fixed.block);
  const b = brollRecord();
  let gone = 0;
  if (b.clips.length) {
    try {
      const missing = await invoke('broll_paths_missing', { paths: b.clips.map((c) => c.path) });
      if (gen !== q.generation) return;
      if (Array.isArray(missing) && missing.length) {
        const set = new Set(missing);
        const before = b.clips.length;
        L.removeClips(b, b.clips.filter((c) => set.has(c.path)).map((c) => c.path));
        gone = before - b.clips.length;
      }
    } catch (e) {
      if (gen !== q.generation) return;
      console.warn('[broll] the missing-clip check failed:', errText(e));
    }
  }
  const parts = [];
  if (fixed.moved) parts.push(`${plural(fixed.moved, 'clip')} moved to ${L.OTHER_NAME}`);
  if (fixed.dupes) parts.push(`${plural(fixed.dupes, 'duplicate')} to check`);
  if (gone) parts.push(`${plural(gone, 'B-roll clip')} no longer on disk, removed`);
  if (parts.length) say(`B-roll: ${parts.join(' · ')}`);
  const checkable = b.clips.filter((c) => !c.needs_input && !c.duplicate_of);
  if (checkable.length) {
    try {
      const answer = await invoke('broll_cache_has', { paths: checkable.map((c) => c.path) });
      if (gen !== q.generation) return;
      if (Array.isArray(answer)) {
        const offline = checkable.filter((c, i) => answer[i] === null).length;
        note('broll-offline', offline ? `${plural(offline, 'B-roll clip')} ${offline === 1 ? 'is' : 'are'} on a drive that is not mounted` : null);
        enqueue(checkable.filter((c, i) => answer[i] === false).map(itemOf));
      }
    } catch (e) {
      if (gen !== q.generation) return;
      console.warn('[broll] the cache check failed:', errText(e));
    }
  }
  afterBlockChange();
  kick('load');
  if (!q.running && b.sorted_at && !b.paired_at && conceptCards().length) pairNow('load');
}

function reset() {
  newGeneration();
  setBrollRecord(null);
  stopSorter();
  const item = typeof document !== 'undefined' ? document.getElementById('status-broll-item') : null;
  if (item) item.hidden = true;
  afterBlockChange();
}

function blockForSave() {
  const b = block();
  if (!b) return null;
  return (Array.isArray(b.clips) && b.clips.length) || (Array.isArray(b.bins) && b.bins.length) ? b : null;
}

function refreshFile(record) {
  const c = record && clipOf(record.path);
  if (c) c.file = { ...(c.file || {}), ...record };
}

// ---- progress for other modules -----------------------------------------------------------------

function sortState() {
  return L.sortStateOf(block(), {
    running: q.running, waiting: q.waiting.length, retryScheduled: !!q.retryTimer, stopRequested: q.stopRequested,
    total: q.total, done: q.done, startedAt: q.startedAt, pairing: q.pairing, generation: q.generation,
  }, Date.now());
}
const listeners = new Set();
function onSortProgress(fn) {
  if (typeof fn !== 'function') return () => {};
  listeners.add(fn);
  return () => listeners.delete(fn);
}

function paintStatus() {
  const s = sortState();
  for (const fn of [...listeners]) {
    try { fn(s); } catch (e) { console.warn('[broll] a sort listener failed:', e); }
  }
  if (typeof document === 'undefined') return;
  const item = document.getElementById('status-broll-item');
  const textEl = document.getElementById('status-broll-notice');
  const stopBtn = document.getElementById('status-broll-stop');
  if (!item) return;
  let t = '';
  if (q.classify) t = `Checking for B-roll · ${q.classify.done} of ${q.classify.total}`;
  else if (s.running) t = L.sortingLine(s);
  else if (s.stopped) t = 'B-roll sorting stopped';
  else if (q.pairing) t = 'Pairing B-roll with the concepts…';
  item.hidden = !t;
  if (textEl && textEl.textContent !== t) textEl.textContent = t;
  if (stopBtn) stopBtn.hidden = !q.running;
  // The activity list's "Stop" clicks the item itself; the button inside bubbles to it.
  if (!item.dataset.wired) { item.dataset.wired = '1'; item.addEventListener('click', () => { if (q.running) stop(); }); }
}

// ---- the editor's decisions -------------------------------------------------------------------

function presentation(name, ...args) {
  const f = BrollQueue[name];
  if (typeof f !== 'function') return undefined;
  try { return f(...args); } catch (e) { console.warn(`[broll] ${name} failed:`, e); return undefined; }
}
function afterBlockChange() {
  paintStatus();
  presentation('repaint');
  optional(brollRefreshLeftBlock);
  optional(brollViewRefreshToggle);
  optional(_brollViewRepaint);
  optional(brollInspectorRefresh);
}

function restoreCopy(copy) {
  setBrollRecord(copy ? clone(copy) : null);
  hostCall('renderSources');
  save();
  afterBlockChange();
}
function snapshot() { const b = block(); return b ? clone(b) : null; }

// One undoable step: the block before and after the change.
function decide(label, change) {
  const before = snapshot();
  if (change() === false) return false;
  const after = snapshot();
  optional(pushUndoAction, { label, undo: () => restoreCopy(before), redo: () => restoreCopy(after) });
  hostCall('renderSources');
  save();
  afterBlockChange();
  return true;
}

const livePaths = (paths) => (paths || []).filter((p) => has(p));
const nameOf = (p) => { const c = clipOf(p); return c ? L.fileNameOf(c) : L.baseName(p); };

function confirmBroll(paths) {
  const ps = livePaths(paths);
  if (!ps.length) return false;
  const label = ps.length === 1 ? `${nameOf(ps[0])} is B-roll` : `${ps.length} clips are B-roll`;
  const ok = decide(label, () => {
    for (const p of ps) { const c = clipOf(p); c.needs_input = false; c.decided_by = 'user'; c.subject_tag = null; }
  });
  if (ok) { enqueue(ps.map((p) => itemOf(clipOf(p))), { fromDrop: true }); kick('decided'); }
  return ok;
}

function brollOfSubject(paths, groupId) {
  const ps = livePaths(paths);
  if (!ps.length || !groupId) return false;
  const ok = decide('Filed as B-roll of a subject', () => {
    for (const p of ps) { const c = clipOf(p); c.subject_tag = groupId; c.bin_id = null; c.needs_input = false; c.decided_by = 'user'; }
    L.dropEmptyBins(block());
  });
  if (ok) { enqueue(ps.map((p) => itemOf(clipOf(p))), { fromDrop: true }); kick('decided'); }
  return ok;
}

function notBrollAsCamera(paths, groupId) {
  const ps = livePaths(paths);
  if (!ps.length || !groupId) return false;
  const records = ps.map((p) => clipOf(p).file).filter(Boolean);
  const label = ps.length === 1 ? `${nameOf(ps[0])} is a camera` : `${plural(ps.length, 'clip')} are cameras`;
  const before = snapshot();
  L.removeClips(block(), ps);
  dropFromQueue(ps);
  presentation('forgetPaths', ps);
  const after = snapshot();
  const done = hostCall('returnToGroup', records, groupId, {
    label, undoBroll: () => { setBrollRecord(clone(before)); }, redoBroll: () => { setBrollRecord(after ? clone(after) : null); },
  });
  if (done === false) { setBrollRecord(before); afterBlockChange(); return false; }
  hostCall('renderSources');
  save();
  afterBlockChange();
  return true;
}

function notBrollNewSubject(paths) {
  const gid = hostCall('newEmptyGroup');
  return gid ? notBrollAsCamera(paths, gid) : false;
}

// One workspace edit: its undo puts the file back in its group as it was (the group itself
// when the move removed it) and the block as it was.
function moveFileToBroll(path, groupId, asSubject) {
  const g = groups().find((x) => x.id === groupId);
  const file = g && (g.files || []).find((f) => f.path === path);
  if (!g || !file || has(path)) return false;
  const before = snapshot();
  let clip = null;
  let after = null;
  const done = hostCall('edit', `Move ${L.fileNameOf({ path, file })} to B-roll`, [groupId], [path], () => {
    const taken = hostCall('takeFromGroups', [path], { byUser: true }) || {};
    const rec = taken[path];
    if (!rec) return false;
    clip = L.clipRecord(path, rec, { verdict: 'broll', silent: false, has_audio: rec.audio_track_count !== 0 }, { decidedBy: 'user', subjectTag: asSubject ? groupId : null });
    clip.silent = false;
    ensureBlock().clips.push(clip);
    after = snapshot();
    return true;
  }, {
    undo: () => { setBrollRecord(before ? clone(before) : null); },
    redo: () => { setBrollRecord(clone(after)); embedTaken(clip); },
    after: () => afterBlockChange(),
  });
  if (!done) return false;
  afterBlockChange();
  embedTaken(clip);
  return true;
}
function embedTaken(clip) {
  enqueue([itemOf(clip)], { fromDrop: true });
  kick('decided');
}

function binOf(id) { const b = block(); return b ? b.bins.find((x) => x.id === id) || null : null; }
function placeInBin(ps, binId) {
  for (const p of ps) { const c = clipOf(p); c.bin_id = binId; c.decided_by = 'user'; c.needs_input = false; c.subject_tag = null; }
  L.dropEmptyBins(block());
}
function moveToBin(paths, binId) {
  const ps = livePaths(paths);
  const bin = binOf(binId);
  if (!ps.length || !bin) return false;
  const what = ps.length === 1 ? nameOf(ps[0]) : `${ps.length} clips`;
  return decide(`Move ${what} to ${bin.name}`, () => placeInBin(ps, binId));
}
function newBinFromSelection(paths) {
  const ps = livePaths(paths);
  if (!ps.length) return null;
  const id = `bin-u${Date.now().toString(36)}`;
  decide('New bin', () => {
    const b = block();
    b.bins.push({ id, name: 'New bin', named_by: 'user', other: false });
    placeInBin(ps, id);
    b.bins = L.orderBins(b.bins);
  });
  optional(brollViewStartRename, id);
  return id;
}
function renameBin(binId, name) {
  const bin = binOf(binId);
  const t = typeof name === 'string' ? name.trim() : '';
  if (!bin || !t || t === bin.name || bin.id === L.OTHER_ID || bin.other === true) return false;
  return decide(`Rename bin to ${t}`, () => {
    const live = binOf(binId);
    live.name = t;
    live.named_by = 'user';
    block().bins = L.orderBins(block().bins);
  });
}

function removeFromProject(paths) {
  const ps = livePaths(paths);
  if (!ps.length) return false;
  const set = new Set(ps);
  const all = clips().filter((c) => set.has(c.path) || (c.duplicate_of && set.has(c.duplicate_of))).map((c) => c.path);
  const label = ps.length === 1 ? `Remove ${nameOf(ps[0])}` : `Remove ${plural(ps.length, 'clip')}`;
  const ok = decide(label, () => {
    const b = block();
    const gone = new Set(all);
    b.clips = b.clips.filter((c) => !gone.has(c.path));
    L.dropEmptyBins(b);
  });
  if (ok) { dropFromQueue(all); presentation('forgetPaths', all); }
  return ok;
}

function removeAllBroll() {
  const b = block();
  if (!b || !b.clips.length) return false;
  const n = b.clips.length;
  const before = clone(b);
  const queueBefore = { waiting: q.waiting.slice(), stopRequested: q.stopRequested, total: q.total };
  const paths = b.clips.map((c) => c.path);
  const wipe = () => {
    setBrollRecord(null);
    dropFromQueue(paths);
    presentation('closeAll');
    if (!q.running && !q.pairing) stopSorter();
    for (const k of [...notes.keys()]) if (k !== 'broll') note(k, null);
  };
  wipe();
  optional(pushUndoAction, {
    label: `Remove ${plural(n, 'B-roll clip')}`,
    undo: () => {
      setBrollRecord(clone(before));
      q.waiting = queueBefore.waiting.slice();
      q.stopRequested = queueBefore.stopRequested;
      q.total = Math.max(q.total, queueBefore.total);
      hostCall('renderSources');
      save();
      afterBlockChange();
      kick('undo');
    },
    redo: () => { wipe(); hostCall('renderSources'); save(); afterBlockChange(); },
  });
  say(`Removed ${plural(n, 'B-roll clip')} from the project · Undo in the Edit menu`);
  hostCall('renderSources');
  save();
  afterBlockChange();
  return true;
}

function dismiss(title, path) {
  const key = L.keyOf(title);
  const b = block();
  if (!b || !key || !path) return false;
  if (b.dismissed.some((d) => d.concept === key && d.path === path)) return false;
  return decide(`Dismiss ${nameOf(path)} from ${key}`, () => { block().dismissed.push({ concept: key, path }); });
}

function moduleForget(path) { presentation('forgetFrames', path); }

// ---- published ----------------------------------------------------------------------------------

Object.assign(BrollQueue, {
  classifyAfterSync, dropPartition: L.dropPartition, classifyAtDrop, takeBackAtDrop,
  candidates: L.candidates, placedPaths: L.placedPaths, noAudioTrack: L.noAudioTrack,
  enqueue, kick, stop, resume, sortNow, pairNow, afterAnalysis,
  pauseForTranscription, releaseTranscriptionHold, yieldForAnalysis, afterLoad, reset, blockForSave,
  has, clipOf, refreshFile, sortState, onSortProgress, exportSortWords: L.exportSortWords, etaWordsOf: L.etaWordsOf,
  suggestionsFor: L.suggestionsFor, dismiss, keyOf: L.keyOf,
  confirmBroll, brollOfSubject, notBrollAsCamera, notBrollNewSubject, moveFileToBroll, moveToBin,
  newBinFromSelection, renameBin, removeFromProject, removeAllBroll, afterBlockChange,
  sectionModel: L.sectionModel, sourcesModel: L.sourcesModel, canvasModel: L.canvasModel, runningLong: L.runningLong,
  shotWords: L.shotWords, formatWords: L.formatWords, clipLine: L.clipLine, silentClip: L.silentClip,
  sortingLine: L.sortingLine, summarySentence: L.summarySentence,
  // Facts for the presentation and the tests: the run as it stands, and the notes shown.
  runFacts: () => ({ loading: q.loading, waiting: q.waiting.map((w) => w.path), current: q.current ? q.current.path : null, running: q.running, stopRequested: q.stopRequested, pairing: q.pairing, hold: q.hold ? q.hold.reason : null, classify: q.classify, done: q.done, total: q.total, generation: q.generation, failures: q.failures }),
  noteOf: (key) => notes.get(key) || null,
  conceptCards,
});
