// The sync drawer's words for placements, without the page: the tiles at the group playhead,
// the match row, the source readout of a clip, the per-clip rows, the review marks and the
// review backlog. `tl` is the timeline module's interface (placements, clip states, residuals,
// routing); a missing function switches off what needs it.
import { plural } from '../page-logic.js';

const TILE_ADJUST_HINT = 'Adjust this clip';
const COR_AGREE_FRAMES = 0.25;
const COR_STRONG_LOCK_NCC = 0.65;

const fin = Number.isFinite; // never true of a non-number
const baseName = (p) => String(p || '').split('/').pop();
const fileName = (f) => (f && (f.filename || baseName(f.path))) || '';
const call = (tl, name, ...args) => (tl && typeof tl[name] === 'function' ? tl[name](...args) : null);

const entryOf = (result, path) => ((result && result.file_offsets) || []).find((e) => e.file_path === path) || null;
const refusalOf = (result, path) => ((result && result.refusals) || []).find((r) => r.file_path === path) || null;
const known = (v) => v !== undefined && v !== null && v !== '' && v !== 'unknown';


// ---- numbers and timecode -----------------------------------------------------------------

function measuredN(v) {
  const m = Math.abs(v);
  return m >= 1 ? String(Math.round(m)) : String(Number(m.toFixed(1)));
}

function offsetChip(n) {
  const v = fin(n) ? n : 0;
  return { text: v > 0 ? `+${v} fr` : v < 0 ? `${v} fr` : '±0 fr', moved: v !== 0 };
}

// ---- readouts -----------------------------------------------------------------------------

function timecodeWord(file) {
  if (!file || file.timecode_source !== 'ltc') return 'TC-locked';
  const ev = file.ltc_tc_evidence;
  if (ev && fin(ev.windows) && fin(ev.spread_frames)) {
    return `LTC-placed · ${Math.round(ev.windows)} windows · ${Math.abs(ev.spread_frames).toFixed(1)}f spread`;
  }
  return 'LTC-placed';
}

// A clip placed by its timecode whose own sound matched nothing, while the sync heard its
// camera's other clips: it sits where its label says, and a label that is off would not show.
function unconfirmedTimecode(group, file, result) {
  if (file.timecode_source === 'ltc' || !file.lane_id) return false;
  const refined = (result && result.roll_refinements) || {};
  const reports = (result && result.verification_reports) || {};
  if (refined[file.path] || reports[file.path]) return false;
  return ((group && group.files) || []).some((f) => f && f.path !== file.path && f.lane_id === file.lane_id && refined[f.path]);
}

function timecodeReadout(group, file, result) {
  if (unconfirmedTimecode(group, file, result)) return { text: 'TC-placed · not confirmed by sound', colour: 'amber' };
  return { text: timecodeWord(file), colour: 'green' };
}

function sourceReadout(group, file, tl) {
  const result = group && group.sync_result;
  if (!result || !file) return null;
  const routing = call(tl, 'getTcxRouting', group);
  if (file.path === result.reference_file) {
    if (routing && routing.anchorPath === file.path) {
      return { text: `~${Math.round(Math.abs(routing.meanResidualFrames))}f measured`, colour: 'amber' };
    }
    return { text: 'reference', colour: null };
  }
  const entry = entryOf(result, file.path);
  if (!entry) return null;
  if (refusalOf(result, file.path)) return { text: 'not placed — below the sync floor', colour: 'red' };
  if (entry.excluded || entry.manual_sync_required) return { text: 'needs manual sync', colour: 'red' };
  if (entry.offset_origin === 'reference') return { text: 'reference', colour: null };
  const checked = !!call(tl, 'isClipChecked', group, file);
  if (entry.offset_origin === 'tc_derived') {
    const residual = call(tl, 'getTcxResidualFrames', group, file);
    if (fin(residual)) {
      if (checked) return { text: 'reviewed ✓', colour: 'brand' };
      if (routing && (routing.sourcePaths || []).includes(file.path)) return timecodeReadout(group, file, result);
      return { text: `TC-placed · ~${measuredN(residual)}f measured`, colour: 'amber' };
    }
    return timecodeReadout(group, file, result);
  }
  if (checked) return { text: 'reviewed ✓', colour: 'brand' };
  const witness = call(tl, 'getClipWitnessFrames', group, file);
  if (fin(witness)) return { text: `~${measuredN(witness)}f measured`, colour: 'amber' };
  // The timeline module's thresholds win when it publishes them.
  const agree = tl && fin(tl.COR_AGREE_FRAMES) ? tl.COR_AGREE_FRAMES : COR_AGREE_FRAMES;
  const strong = tl && fin(tl.COR_STRONG_LOCK_NCC) ? tl.COR_STRONG_LOCK_NCC : COR_STRONG_LOCK_NCC;
  const ran = !!call(tl, 'corPassRan', result);
  if (ran) {
    const cor = call(tl, 'getCorResidualFrames', group, file);
    if (fin(cor)) {
      return Math.abs(cor) <= agree
        ? { text: 'audio-placed · verified', colour: 'green' }
        : { text: `audio-placed · ~${measuredN(cor)}f measured`, colour: 'amber' };
    }
    if (fin(entry.confidence) && entry.confidence >= strong) return { text: 'audio-placed · strong lock', colour: 'green' };
  }
  return { text: 'audio-placed — verify', colour: 'yellow' };
}

function refusalText(r) {
  return `Not placed — matched weakly, and the placement defied its own timecode by ${Math.abs(r.tc_delta_secs || 0).toFixed(0)} s`;
}

function legacyWord(confidence) {
  const c = Math.round(confidence);
  if (c >= 95) return { text: 'verified', colour: 'green' };
  if (c >= 80) return { text: 'check by ear', colour: 'amber' };
  return { text: 'weak match', colour: 'red' };
}

// One item per tile with a file: {label, type, note?, chip?, word?, readout?}.
function matchRowItems(group, tiles, tl) {
  const result = group && group.sync_result;
  if (!result) return [];
  const perClip = !!call(tl, 'isPerClipResult', result);
  const items = [];
  for (const t of tiles) {
    if (!t.file) continue;
    const item = { label: t.label, type: t.type, path: t.file.path };
    const entry = entryOf(result, t.file.path);
    const refusal = refusalOf(result, t.file.path);
    if (perClip) {
      if (t.file.path === result.reference_file) item.note = { text: 'reference', colour: null };
      else if (refusal) item.note = { text: refusalText(refusal), colour: 'red' };
      else if (entry && (entry.excluded || entry.manual_sync_required)) item.note = { text: 'Needs manual sync', colour: 'red' };
      else {
        item.chip = offsetChip(entry ? entry.offset_frames : 0);
        const r = sourceReadout(group, t.file, tl);
        if (r) item.readout = r;
      }
    } else if (t.file.path === result.reference_file) {
      item.note = { text: 'reference', colour: null };
      item.word = legacyWord(result.confidence || 0);
    } else if (entry) {
      if (refusal) item.note = { text: refusalText(refusal), colour: 'red' };
      else if (entry.excluded) item.note = { text: 'No audio content detected — excluded from sync calculation', colour: 'dim' };
      else {
        item.chip = offsetChip(entry.offset_frames);
        item.word = legacyWord(fin(entry.confidence) ? entry.confidence : (result.confidence || 0));
      }
    }
    items.push(item);
  }
  return items;
}

function perClipWord(confidence) {
  const c = Math.round(confidence || 0);
  if (c >= 30) return { text: 'verified', colour: 'green' };
  if (c >= 15) return { text: 'check by ear', colour: 'yellow' };
  return { text: 'weak match', colour: 'red' };
}

// Refusal rows, then one row per camera file: {path, name, text, colour, refused?}.
function perClipRows(group, tl) {
  const result = group && group.sync_result;
  if (!result || !Array.isArray(result.file_offsets) || !result.file_offsets.length) return [];
  const rows = [];
  for (const r of result.refusals || []) {
    rows.push({
      path: r.file_path, name: r.filename || r.file_path, colour: 'red', refused: true,
      text: `refused at sync — matched weakly, ${Math.abs(r.tc_delta_secs || 0).toFixed(0)} s off its timecode — moved to Unplaced — needs manual sync`,
    });
  }
  for (const f of group.files || []) {
    if (f.file_type !== 'video') continue;
    const entry = entryOf(result, f.path);
    const row = { path: f.path, name: fileName(f) };
    if (!entry || entry.excluded || entry.placement_method === 'manual_sync_required') {
      Object.assign(row, { text: 'needs manual sync', colour: 'red' });
    } else if (!known(entry.placement_method)) {
      const w = perClipWord(entry.confidence);
      const against = result.matched_against && result.matched_against[f.path];
      const holder = against ? (group.files || []).find((g) => g.path === against) : null;
      const name = holder ? fileName(holder) : against ? baseName(against) : 'anchor';
      Object.assign(row, { text: `${w.text} · matched against ${name}`, colour: w.colour });
    } else if (entry.placement_method === 'audio_match' && Math.round(entry.confidence || 0) < 10) {
      Object.assign(row, { text: 'placed (review)', colour: 'yellow' });
    } else {
      Object.assign(row, { text: 'placed', colour: 'green' });
    }
    rows.push(row);
  }
  return rows;
}

// ---- tiles --------------------------------------------------------------------------------

function groupAxis(group, tracks, tl) {
  let start = Infinity;
  let end = -Infinity;
  for (const t of tracks) {
    for (const c of t.clips || []) {
      if (c.isError) continue;
      start = Math.min(start, c.startSecs);
      end = Math.max(end, c.endSecs);
    }
  }
  if (!Number.isFinite(start) || !Number.isFinite(end) || end <= start) return null;
  let fps = 25;
  for (const t of tracks) {
    if (t.type !== 'video') continue;
    const c = (t.clips || []).find((k) => k.file && !k.isError);
    if (c && fin(c.file.frame_rate) && c.file.frame_rate > 0) { fps = c.file.frame_rate; break; }
  }
  return { groupId: group.id, startSecs: start, endSecs: end, fps, tcDisplay: call(tl, 'resolveGroupTcClock', group) };
}

function tilesAt(tracks, target) {
  return tracks.map((t) => {
    const c = (t.clips || []).find((k) => !k.isError && k.file && k.startSecs <= target && target <= k.endSecs);
    if (!c) return { file: null, relativeSecs: null, label: t.label, type: t.type, startSecs: null, endSecs: null };
    return { file: c.file, relativeSecs: target - c.startSecs, label: t.label, type: t.type, startSecs: c.startSecs, endSecs: c.endSecs };
  });
}

// ---- review marks -------------------------------------------------------------------------

function markClipChecked(group, file, tl) {
  const result = group && group.sync_result;
  if (!result || !file || !tl || typeof tl.manualOffsetKey !== 'function') return false;
  const start = call(tl, 'getFileStartSecs', group, file);
  if (!fin(start)) return false;
  const m = result.checked_placements;
  if (!m || typeof m !== 'object' || Array.isArray(m)) result.checked_placements = {};
  result.checked_placements[tl.manualOffsetKey(file)] = start;
  return true;
}

function unmarkClip(group, file, tl) {
  const m = group && group.sync_result && group.sync_result.checked_placements;
  if (!m || typeof m !== 'object' || !tl || typeof tl.manualOffsetKey !== 'function') return false;
  const key = tl.manualOffsetKey(file);
  if (!Object.prototype.hasOwnProperty.call(m, key)) return false;
  delete m[key];
  return true;
}

const stateOf = (group, f, tl) => call(tl, 'getClipSyncState', group, f);

// Marks every clip to verify and every routed source; answers how many were marked.
function bulkConfirm(group, tl) {
  if (!group || !group.sync_result) return 0;
  const routing = call(tl, 'getTcxRouting', group);
  const sources = new Set((routing && routing.sourcePaths) || []);
  let n = 0;
  for (const f of group.files || []) {
    const s = stateOf(group, f, tl);
    if ((s === 'flagged' || s === 'witness' || sources.has(f.path)) && markClipChecked(group, f, tl)) n += 1;
  }
  return n;
}

// The clip a group's measured offset is told of: the anchor the timecode routing blames, else
// the first witness. {file, frames (whole, or null when unmeasured), routed}, or null.
function measuredClip(group, tl) {
  const routing = call(tl, 'getTcxRouting', group);
  const anchor = routing && (group.files || []).find((f) => f.path === routing.anchorPath);
  if (anchor) return { file: anchor, frames: Math.round(Math.abs(routing.meanResidualFrames)), routed: true };
  const witness = (group.files || []).find((f) => stateOf(group, f, tl) === 'witness');
  if (!witness) return null;
  const w = call(tl, 'getClipWitnessFrames', group, witness);
  return { file: witness, frames: fin(w) ? Math.round(Math.abs(w)) : null, routed: false };
}

// The question asked before a group is confirmed, or null to confirm at once.
function confirmQuestion(group, tl) {
  const m = measuredClip(group, tl);
  if (!m) return null;
  const name = fileName(m.file);
  const ask = 'Review it before confirming the group?';
  if (m.routed) return { text: `~${m.frames}f measured on ${name}. ${ask}`, path: m.file.path };
  const what = m.frames === null ? 'a measured offset' : `~${m.frames} frame${m.frames === 1 ? '' : 's'} off`;
  return { text: `1 clip measured ${what} (${name}). ${ask}`, path: m.file.path };
}

function groupNote(group, tl) {
  const m = measuredClip(group, tl);
  if (!m) return '';
  return m.frames === null ? `a measured offset on ${fileName(m.file)}` : `~${m.frames}f measured on ${fileName(m.file)}`;
}

function reviewBacklog(groups, tl) {
  const out = [];
  for (const g of groups || []) {
    if (!g.sync_result || !call(tl, 'isV2SyncResult', g.sync_result)) continue;
    const rollup = call(tl, 'getGroupSyncRollup', g);
    if (rollup && rollup.verify > 0) out.push({ group: g, count: rollup.verify });
  }
  return out;
}

function reviewAllButton(backlog, nameOf) {
  if (backlog.length < 2) return { hidden: true };
  const total = backlog.reduce((n, b) => n + b.count, 0);
  return {
    hidden: false,
    label: `Mark all reviewed · ${total} clips`,
    title: backlog.map((b) => `${nameOf(b.group)} — ${b.count}`).join('\n'),
  };
}

function markAllQuestion(backlog, nameOf, runningNoun, tl) {
  const total = backlog.reduce((n, b) => n + b.count, 0);
  const lines = backlog.map((b) => {
    const note = groupNote(b.group, tl);
    return `${nameOf(b.group)} — ${plural(b.count, 'clip')}${note ? ` · ${note}` : ''}`;
  });
  return [`Mark ${plural(total, 'clip')} reviewed across ${backlog.length} ${runningNoun(backlog.length)}?`, ...lines].join('\n');
}

export const TobrelDrawerTiles = {
  TILE_ADJUST_HINT, COR_AGREE_FRAMES, COR_STRONG_LOCK_NCC, fileName, entryOf,
  measuredN, offsetChip, timecodeWord, sourceReadout, legacyWord, matchRowItems, perClipWord, perClipRows,
  groupAxis, tilesAt, markClipChecked, unmarkClip, bulkConfirm, confirmQuestion, groupNote, reviewBacklog,
  reviewAllButton, markAllQuestion,
};
