// Clip adjustment in the sync drawer, the parts that need no page: the waveform geometry, the
// drag threshold, the offset wording, the choice of reference and the manual-offset commit with
// its read-back and roll-back. The drawer (drawer.js) draws the face from these.
//
// `tl` is the timeline module's placement interface: {buildTracks, getFileStartSecs,
// manualOffsetKey, getManualOffsetSecs}; any of them may be missing.
import { TobrelTimecode } from '../timecode.js';
const root = typeof window !== 'undefined' ? window : globalThis;

const PX_PER_SEC = 8;
const MAX_PNG_W = 2400;
const CLIP_DRAW_MAX = 90;
const MARGIN = 20;
const WAVE_H = 90;
const BLEND_WAVE_H = 170;
const REF_HEX = '#3ddc84';
const CLIP_HEX = '#6a84b8';
const DRAG_THRESHOLD_PX = 4;
const EPS = 1e-9;

const fin = Number.isFinite; // never true of a non-number
const baseName = (p) => String(p || '').split('/').pop();
const fileName = (f) => (f && (f.filename || baseName(f.path))) || '';

// ---- offsets and wording ------------------------------------------------------------------

function keyOf(tl, file) {
  return tl && typeof tl.manualOffsetKey === 'function' ? tl.manualOffsetKey(file) : null;
}

function committedOffsetSecs(group, file, tl) {
  if (tl && typeof tl.getManualOffsetSecs === 'function') return tl.getManualOffsetSecs(group, file);
  const map = group && group.sync_result && group.sync_result.lane_offsets_manual;
  const key = keyOf(tl, file);
  const v = map && typeof map === 'object' && key !== null ? map[key] : undefined;
  return typeof v === 'number' ? v : 0;
}

function frText(n) {
  if (n > 0) return `+${n} fr`;
  if (n < 0) return `${n} fr`;
  return '±0 fr';
}

function signed(v, digits) {
  return `${v >= 0 ? '+' : ''}${v.toFixed(digits)}`;
}

function fpsText(fps) {
  return Number.isInteger(fps) ? String(fps) : fps.toFixed(3);
}

// The "Plays …" line under the offset cluster and its tooltip.
function playsLine(frames, fps, committedFrames) {
  const secs = frames / fps;
  let text;
  if (frames === 0) text = 'Plays at its synced position.';
  else {
    const ms = Math.round(Math.abs(secs) * 1000);
    text = frames > 0 ? `Plays ${ms} ms late.` : `Plays ${ms} ms early.`;
  }
  return { text: `${text} Was ${frText(committedFrames)}.`, title: `${signed(secs, 3)}s @ ${fpsText(fps)} fps` };
}

function isPending(adjust) {
  return !!adjust && adjust.frames !== adjust.committedFrames;
}

function pendingText(adjust) {
  if (!adjust) return '';
  if (isPending(adjust)) return `Pending ${frText(adjust.frames)} · not applied yet`;
  return adjust.frames !== 0 ? `Offset ${frText(adjust.frames)}` : '';
}

function committedReadout(committed, fps, refLabel) {
  return `offset ${signed(committed, 3)}s (${signed(Math.round(committed * fps), 0)}f) · ref ${refLabel}`;
}

function guardQuestion(file, frames) {
  const name = fileName(file) || 'this clip';
  return `You have an uncommitted sync adjustment on ${name} (${frames >= 0 ? '+' : ''}${frames}f). ` +
    'Transcribing now will keep its current synced position and drop this adjustment.';
}

function wholeNumber(value) {
  const n = typeof value === 'number' ? value : Number(String(value).trim());
  return Number.isInteger(n) ? n : 0;
}

// ---- geometry -----------------------------------------------------------------------------

function zoomFactor(z) { return z === 2 || z === 4 || z === 8 ? z : 1; }
function pxPerSec(zoom) { return PX_PER_SEC * zoomFactor(zoom); }

function zoomWindow(start0, span0, lock, zoom) {
  const z = zoomFactor(zoom);
  if (z === 1) return { start: start0, span: span0 };
  const span = Math.max(0.5, span0 / z);
  let start = lock - span / 2;
  start = Math.min(start, start0 + span0 - span);
  start = Math.max(start, start0);
  start = Math.max(start, 0);
  return { start, span };
}

function drawClipDurOf(clipDur) { return Math.max(1, Math.min(clipDur, CLIP_DRAW_MAX)); }

function drawnClipSecs(drawClipDur, zoom) {
  return Math.max(1, Math.min(drawClipDur, MAX_PNG_W / pxPerSec(zoom)));
}

function refPictureWidth(span, zoom) {
  return Math.min(MAX_PNG_W, Math.max(200, Math.round(span * pxPerSec(zoom))));
}

function clipPictureWidth(secs, zoom) {
  return Math.min(MAX_PNG_W, Math.max(80, Math.round(secs * pxPerSec(zoom))));
}

function stripOverlaps(p, drawClipDur, refDur) {
  if (!(refDur > 0)) return true;
  return Math.min(p + drawClipDur, refDur) - Math.max(p, 0) > 0;
}

// The display-only check: the window around where the clip sits in the reference.
function checkWindow(lock, drawClipDur, refDur, zoom) {
  const start0 = Math.max(0, lock - MARGIN);
  let end0 = lock + drawClipDur + MARGIN;
  if (refDur > 0) end0 = Math.min(end0, refDur);
  const span0 = Math.max(0.5, end0 - start0);
  return zoomWindow(start0, span0, lock, zoom);
}

// The adjust preview: wide enough for both the synced and the edited position.
function adjustWindow(base, lock, drawStart, drawClipDur, refDur, zoom) {
  const start0 = Math.max(0, Math.min(base, lock) + drawStart - MARGIN);
  let end0 = Math.max(base, lock) + drawStart + drawClipDur + MARGIN;
  if (refDur > 0) end0 = Math.min(end0, refDur);
  const span0 = Math.max(0.5, end0 - start0);
  return zoomWindow(start0, span0, lock + drawStart, zoom);
}

function pct(v) { return `${(v * 100).toFixed(3)}%`; }

function drawClipStart(clipDur, drawn, moment) {
  if (!fin(moment) || !(drawn > 0) || !(moment > drawn)) return 0;
  const latest = Math.max(0, (clipDur > 0 ? clipDur : drawn) - drawn);
  if (!(latest > 0)) return 0;
  return Math.min(latest, Math.max(0, Math.floor(moment - drawn / 2)));
}

function slabStart({ clipDur, drawClipDur, momentClipLocal, lockSecs, refDur }) {
  if (!(drawClipDur > 0)) return 0;
  const lock = fin(lockSecs) ? lockSecs : 0;
  const rd = fin(refDur) ? refDur : 0;
  const reaches = (start) => stripOverlaps(lock + start, drawClipDur, rd);
  const carried = drawClipStart(clipDur, drawClipDur, momentClipLocal);
  if (carried > 0 && reaches(carried)) return carried;
  if (reaches(0)) return 0;
  const latest = Math.max(0, (clipDur > 0 ? clipDur : drawClipDur) - drawClipDur);
  if (latest > 0) return Math.min(latest, Math.max(0, Math.floor(Math.max(0, -lock))));
  return 0;
}

function overlayPosition(geom, frames) {
  const left = (geom.baseRefLocal + frames / geom.fps + geom.drawClipStart - geom.winStart) / geom.winSpan;
  return { left: pct(left), width: pct(geom.clipDrawSecs / geom.winSpan) };
}

// A press on the clip picture becomes a drag only after 4 px of travel.
function startDrag({ x, frames, trackW, winSpan, fps, pointerId }) {
  return { startX: x, startFrames: frames, trackW: Math.max(1, trackW), winSpan, fps, pointerId, live: false };
}

function dragStep(drag, x) {
  const dx = x - drag.startX;
  if (!drag.live && Math.abs(dx) < DRAG_THRESHOLD_PX) return null;
  drag.live = true;
  return drag.startFrames + Math.round((dx / drag.trackW) * drag.winSpan * drag.fps);
}

function waveColour(value, fallback) {
  const v = String(value || '').trim();
  return /^#[0-9a-fA-F]{6}$/.test(v) ? v.toLowerCase() : fallback;
}

// ---- reference and adjust state -----------------------------------------------------------

function hasPictureDefault(file) { return !!file && file.file_type !== 'audio'; }

// The focus clip on the group's tracks and the clips of other tracks it overlaps.
function inspectContext(group, path, tl) {
  if (!tl || typeof tl.buildTracks !== 'function') return null;
  const built = tl.buildTracks(group) || {};
  const tracks = built.tracks || [];
  let focus = null;
  let focusTrack = null;
  let focusIndex = -1;
  tracks.forEach((t, i) => {
    if (focus) return;
    const c = (t.clips || []).find((k) => k.file && k.file.path === path);
    if (c) { focus = c; focusTrack = t; focusIndex = i; }
  });
  if (!focus) return null;
  const candidates = [];
  tracks.forEach((t, i) => {
    if (i === focusIndex) return;
    for (const c of t.clips || []) {
      if (!c.file || c.isError || c.isUnmatched) continue;
      const overlap = Math.min(c.endSecs, focus.endSecs) - Math.max(c.startSecs, focus.startSecs);
      if (!(overlap > 0)) continue;
      candidates.push({
        path: c.file.path, filename: fileName(c.file), label: t.label, type: t.type,
        startSecs: c.startSecs, overlap, laneIndex: i, clip: c,
      });
    }
  });
  candidates.sort((a, b) => (b.overlap - a.overlap) || ((a.type === 'video' ? 0 : 1) - (b.type === 'video' ? 0 : 1)));
  return { tracks, focus, focusTrack, candidates };
}

function defaultReference(ctx, syncResult, hasPicture = hasPictureDefault) {
  if (!ctx || !ctx.candidates.length) return null;
  const cands = ctx.candidates;
  if (!hasPicture(ctx.focus.file)) {
    const videos = cands.filter((c) => c.type === 'video').sort((a, b) => a.laneIndex - b.laneIndex);
    if (videos.length) return videos[0];
  }
  const ref = syncResult && syncResult.reference_file;
  return cands.find((c) => c.path === ref) || cands[0];
}

function chooseReference(ctx, chosenPath, syncResult, hasPicture) {
  if (!ctx) return null;
  const chosen = chosenPath ? ctx.candidates.find((c) => c.path === chosenPath) : null;
  return chosen || defaultReference(ctx, syncResult, hasPicture);
}

function clipFps(group, file) {
  let fps = file && file.frame_rate;
  if (!fin(fps) || fps <= 0) {
    const first = group && group.files && group.files[0];
    fps = first && first.frame_rate;
  }
  return fin(fps) && fps > 0 ? fps : TobrelTimecode.DEFAULT_FPS;
}

function makeAdjustState(group, path, tl) {
  const file = ((group && group.files) || []).find((f) => f.path === path);
  if (!file) return null;
  const ctx = inspectContext(group, path, tl);
  if (!ctx) return null;
  const isAnchor = !!(group.sync_result && group.sync_result.reference_file === path);
  const fps = clipFps(group, file);
  const committedFrames = isAnchor ? 0 : Math.round(committedOffsetSecs(group, file, tl) * fps);
  return { path, frames: committedFrames, committedFrames, fps, isAnchor };
}

function commitState(adjust, group, file, tl) {
  if (adjust && file && adjust.path === file.path && isPending(adjust)) return 'pending';
  if (Math.abs(committedOffsetSecs(group, file, tl)) > 0) return 'committed';
  return 'clean';
}

// ---- commit -------------------------------------------------------------------------------

const MSG = {
  notSynced: 'This group hasn’t been synced yet — run sync before committing a manual offset.',
  noKey: 'Internal: manual-offset key helper unavailable.',
  noReader: 'Internal: placement reader unavailable — cannot verify a group slide.',
  notPlaced: 'This clip isn’t placed on the timeline yet — a manual offset can only move a placed clip. Nothing was committed.',
  notMoved: 'Commit did not reach the timeline render (offset didn’t move the clip). Nothing was committed.',
  nothingToSlide: 'Nothing to slide — this group has no other placed clips to move relative to the anchor. Nothing was committed.',
};

function startOf(tl, group, file) {
  if (!tl || typeof tl.getFileStartSecs !== 'function') return null;
  const v = tl.getFileStartSecs(group, file);
  return fin(v) ? v : null;
}

function manualMap(result) {
  const m = result.lane_offsets_manual;
  if (!m || typeof m !== 'object' || Array.isArray(m)) result.lane_offsets_manual = {};
  return result.lane_offsets_manual;
}

// Writes the adjust state's offset into the group's sync result and proves, through the
// placement reader, that the clip moved; on any mismatch the map is put back as it was.
// Answers {ok: true} or {ok: false, error}.
function commitOffset(group, adjust, tl) {
  if (!group || !adjust) return { ok: false, error: null };
  const file = (group.files || []).find((f) => f.path === adjust.path);
  if (!file) return { ok: false, error: null };
  const result = group.sync_result;
  if (!result || typeof result !== 'object') return { ok: false, error: MSG.notSynced };
  const map = manualMap(result);
  if (adjust.isAnchor) return slideGroup(group, file, adjust, tl, map);
  const key = keyOf(tl, file);
  if (key === null) return { ok: false, error: MSG.noKey };
  const seconds = adjust.frames / adjust.fps;
  const before = startOf(tl, group, file);
  const old = committedOffsetSecs(group, file, tl);
  const held = Object.prototype.hasOwnProperty.call(map, key);
  const heldValue = map[key];
  if (adjust.frames === 0) delete map[key]; else map[key] = seconds;

  const expected = adjust.frames === 0 ? 0 : seconds;
  const delta = expected - old;
  const after = startOf(tl, group, file);
  const offsetOk = Math.abs(committedOffsetSecs(group, file, tl) - expected) <= EPS;
  const moved = Math.abs(delta) <= EPS || (before !== null && after !== null && Math.abs(after - before - delta) <= EPS);
  if (offsetOk && moved) return { ok: true };
  if (held) map[key] = heldValue; else delete map[key];
  return { ok: false, error: before === null || after === null ? MSG.notPlaced : MSG.notMoved };
}

// The anchor stays where it is; every other placed clip moves the opposite way.
function slideGroup(group, anchor, adjust, tl, map) {
  if (!tl || typeof tl.manualOffsetKey !== 'function') return { ok: false, error: MSG.noKey };
  if (typeof tl.getFileStartSecs !== 'function') return { ok: false, error: MSG.noReader };
  const shift = -(adjust.frames / adjust.fps);
  const plan = [];
  const planned = new Set();
  for (const f of group.files || []) {
    if (f.path === anchor.path) continue;
    const before = startOf(tl, group, f);
    if (before === null) continue;
    const key = tl.manualOffsetKey(f);
    if (planned.has(key)) continue;
    planned.add(key);
    const old = committedOffsetSecs(group, f, tl);
    plan.push({ file: f, key, held: Object.prototype.hasOwnProperty.call(map, key), heldValue: map[key], old, next: old + shift, before });
  }
  if (!plan.length) return { ok: false, error: MSG.nothingToSlide };
  for (const p of plan) {
    if (Math.abs(p.next) <= 1e-12) delete map[p.key]; else map[p.key] = p.next;
  }
  const failed = plan.some((p) => {
    const expected = Math.abs(p.next) <= 1e-12 ? 0 : p.next;
    const after = startOf(tl, group, p.file);
    return Math.abs(committedOffsetSecs(group, p.file, tl) - expected) > EPS ||
      after === null || Math.abs(after - p.before - shift) > EPS;
  });
  if (!failed) return { ok: true };
  for (const p of plan) {
    if (p.held) map[p.key] = p.heldValue; else delete map[p.key];
  }
  const n = plan.length;
  return { ok: false, error: `Group slide did not reach the timeline render — ${n} clip${n === 1 ? '' : 's'} rolled back. Nothing was committed.` };
}

export const TobrelDrawerAdjust = {
  PX_PER_SEC, MAX_PNG_W, CLIP_DRAW_MAX, MARGIN, WAVE_H, BLEND_WAVE_H, REF_HEX, CLIP_HEX, DRAG_THRESHOLD_PX,
  MSG, fileName, committedOffsetSecs, frText, playsLine, isPending, pendingText, committedReadout, guardQuestion,
  wholeNumber, zoomFactor, pxPerSec, zoomWindow, drawClipDurOf, drawnClipSecs, refPictureWidth, clipPictureWidth,
  stripOverlaps, checkWindow, adjustWindow, pct, drawClipStart, slabStart, overlayPosition, startDrag, dragStep,
  waveColour, inspectContext, defaultReference, chooseReference, clipFps, makeAdjustState, commitState,
  commitOffset,
};
