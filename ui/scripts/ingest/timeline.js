// The timeline module's placement rules: where each clip of a group starts in group seconds,
// which lanes the clips sit on, how trustworthy each placement is, and the texts the sync
// timeline shows for them. Every page view reads placements through these functions, so there
// is one placement rule in the page. Pure, so node loads it alone. The drawing lives in
// timeline-view.js.
import { getClipSyncState as clipSyncStateSlot } from './workspace-slots.js';

import { plural } from '../page-logic.js';
import { TobrelTimecode } from '../timecode.js';
const root = typeof window !== 'undefined' ? window : globalThis;

const UNIT_SEPARATOR = '\u001f';

const WITNESS_MIN_FRAMES = 0.05;
const TCX_FLAG_MIN_FRAMES = 0.75;
const TCX_ROUTE_AGREE_FRAMES = 0.25;
const CHECKED_EPS = 1e-6;
const COR_AGREE_FRAMES = 0.25;
const COR_STRONG_LOCK_NCC = 0.65;
const LEGACY_CONFIDENCE_FLOOR = 30;
const AUDIO_OVERLAP_SECS = 2;
const LANE_OVERLAP_WARN_SECS = 0.5;
const GAP_MIN_SECS = 1;
const PARKED_WIDTH_PCT = 12;

const isNum = Number.isFinite; // never true of a non-number
const isMap = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const baseName = (p) => String(p || '').split('/').pop();
const nameOf = (f) => f.filename || baseName(f.path);
const filesOf = (g) => (g && Array.isArray(g.files) ? g.files : []);
const resultOf = (g) => (g && isMap(g.sync_result) ? g.sync_result : null);
const offsetsOf = (sr) => (sr && Array.isArray(sr.file_offsets) ? sr.file_offsets : []);
const knownTag = (v) => typeof v === 'string' && v !== '' && v !== 'unknown';
const goodTc = (f) => f.timecode_status === 'ok';
const TC = () => TobrelTimecode;

// ---- lane-keyed state ---------------------------------------------------------------------

// The lane id (or empty text) and the file name, joined by U+001F: the key of the sync
// result's lane_offsets_manual and checked_placements.
function manualOffsetKey(file) {
  return `${file.lane_id || ''}${UNIT_SEPARATOR}${nameOf(file)}`;
}

function getManualOffsetSecs(group, file) {
  const sr = resultOf(group);
  const map = sr && sr.lane_offsets_manual;
  const v = isMap(map) ? map[manualOffsetKey(file)] : undefined;
  return typeof v === 'number' ? v : 0;
}

// ---- the sync result ----------------------------------------------------------------------

function isPerClipResult(sr) {
  return offsetsOf(sr).some((o) => o && knownTag(o.placement_method));
}

function isV2SyncResult(sr) {
  return offsetsOf(sr).some((o) => o && knownTag(o.offset_origin));
}

// Files whose sound the sync could not read (its ffmpeg could not start, ran out of time on a
// busy machine, failed): nothing placed against them was heard.
function unreadAudioOf(sr) {
  const list = isMap(sr) && Array.isArray(sr.unread_audio) ? sr.unread_audio : [];
  return list.filter((u) => isMap(u) && typeof u.file_path === 'string');
}

function isAudioUnread(sr, file) {
  return unreadAudioOf(sr).some((u) => u.file_path === file.path);
}

function unreadAudioLine(u) {
  const name = u.filename || baseName(u.file_path);
  return `${name} — its sound could not be read (${u.reason || 'no reason given'}); not verified against audio`;
}

function entryFor(sr, file) {
  return offsetsOf(sr).find((o) => o && o.file_path === file.path) || null;
}

function fileByPath(group, path) {
  return filesOf(group).find((f) => f.path === path) || null;
}

function isBruteForceGroup(group) {
  const files = filesOf(group);
  return files.length > 0 && !files.some(goodTc);
}

function tcxFps(group, file) {
  const first = filesOf(group)[0];
  let rate = file && file.frame_rate;
  if (!rate && first) rate = first.frame_rate;
  return isNum(rate) && rate > 0 ? rate : TC().DEFAULT_FPS;
}

// ---- placement ----------------------------------------------------------------------------

function isUnmatchedAfterSync(group, file) {
  const sr = resultOf(group);
  if (!sr || !offsetsOf(sr).length) return false;
  if (goodTc(file) && !isPerClipResult(sr)) return false;
  const e = entryFor(sr, file);
  return !!(e && e.excluded);
}

function baseStartSecs(group, file) {
  const sr = resultOf(group);
  const e = sr ? entryFor(sr, file) : null;
  const entryOffset = e && isNum(e.offset_ms) ? e.offset_ms / 1000 : 0;
  if (sr && isPerClipResult(sr)) return isUnmatchedAfterSync(group, file) ? null : entryOffset;
  if (goodTc(file)) {
    const at = TC().mediaStartSecs(file, TC().groupLabelFps(filesOf(group)));
    if (at === null || !Number.isFinite(at)) return null;
    const trusted = e && !e.excluded && isNum(e.confidence) && e.confidence >= LEGACY_CONFIDENCE_FLOOR
      && file.path !== sr.reference_file;
    return at + (trusted ? entryOffset : 0);
  }
  return isUnmatchedAfterSync(group, file) ? null : entryOffset;
}

function getFileStartSecs(group, file) {
  const base = baseStartSecs(group, file);
  return base === null ? null : base + getManualOffsetSecs(group, file);
}

// The group's source-timecode clock (TobrelTimecode.clockText shows timeline seconds on it):
// the reference roll's labels, counted at its rate, else at the rate its group's labels count at,
// drop frame as its own label is. The anchor is the day-clock time of timeline zero: where the
// core says the reference roll starts, less where the timeline placed it.
function resolveGroupTcClock(group) {
  const tc = TC();
  const sr = resultOf(group);
  const ref = sr && sr.reference_file ? fileByPath(group, sr.reference_file) : null;
  const beside = tc.groupLabelFps(filesOf(group));
  const fps = ref && tc.rateOf(ref.frame_rate) ? ref.frame_rate : beside;
  const named = ref && ref.timecode_start ? ref : filesOf(group).find((f) => goodTc(f) && f.timecode_start);
  const label = named ? tc.parse(named.timecode_start, fps) : null;
  const clock = {
    anchorSecs: null, fps, drop: !!(label && label.drop), refPath: ref ? ref.path : null, refTc: ref ? ref.timecode_start || null : null,
  };
  if (!ref || !ref.timecode_start || ref.timecode_status === 'zero') return clock;
  const start = tc.mediaStartSecs(ref, beside);
  const placed = getFileStartSecs(group, ref);
  if (start === null || !Number.isFinite(start) || start === 0 || placed === null) return clock;
  clock.anchorSecs = start - placed;
  return clock;
}

// ---- residuals and routing ----------------------------------------------------------------

function manualOf(group, path) {
  const f = path ? fileByPath(group, path) : null;
  return f ? getManualOffsetSecs(group, f) : 0;
}

// Frames between a clip and the clip it was measured against, from the report under
// `reports` (its partner named by `partner`), less what manual offsets moved them since.
function residualFrames(group, file, reports, partner) {
  const sr = resultOf(group);
  const report = sr && isMap(sr[reports]) ? sr[reports][file.path] : null;
  if (!isMap(report) || !isNum(report.measured_delta_secs)) return null;
  const moved = getManualOffsetSecs(group, file) - manualOf(group, report[partner]);
  const frames = (report.measured_delta_secs - moved) * tcxFps(group, file);
  return Number.isFinite(frames) ? frames : null;
}

function getTcxResidualFrames(group, file) {
  const frames = residualFrames(group, file, 'drift_reports', 'measured_against');
  return frames !== null && Math.abs(frames) >= TCX_FLAG_MIN_FRAMES ? frames : null;
}

function getCorResidualFrames(group, file) {
  return residualFrames(group, file, 'verification_reports', 'counterpart');
}

function corPassRan(sr) {
  return !!sr && isMap(sr.verification_reports);
}

function isClipChecked(group, file) {
  const sr = resultOf(group);
  const map = sr && sr.checked_placements;
  const v = isMap(map) ? map[manualOffsetKey(file)] : undefined;
  if (!isNum(v)) return false;
  const at = getFileStartSecs(group, file);
  return at !== null && Math.abs(at - v) <= CHECKED_EPS;
}

// Several timecode-placed clips that all measure the same offset against the anchor blame the
// anchor, not themselves.
function getTcxRouting(group) {
  const sr = resultOf(group);
  const anchor = sr && sr.reference_file ? fileByPath(group, sr.reference_file) : null;
  if (!anchor || isClipChecked(group, anchor)) return null;
  const sources = [];
  const residuals = [];
  for (const f of filesOf(group)) {
    if (f === anchor) continue;
    const r = getTcxResidualFrames(group, f);
    if (r === null || isClipChecked(group, f)) continue;
    const e = entryFor(sr, f);
    const report = sr.drift_reports[f.path];
    if (!e || e.excluded || e.manual_sync_required || e.offset_origin !== 'tc_derived'
      || report.measured_against !== anchor.path) return null;
    sources.push(f.path);
    residuals.push(r);
  }
  if (residuals.length < 2) return null;
  const mean = residuals.reduce((a, b) => a + b, 0) / residuals.length;
  if (residuals.some((r) => Math.abs(r - mean) > TCX_ROUTE_AGREE_FRAMES)) return null;
  return { anchorPath: anchor.path, sourcePaths: sources, meanResidualFrames: mean };
}

// ---- clip states --------------------------------------------------------------------------

function driftWitness(sr, file) {
  const report = sr && isMap(sr.drift_reports) ? sr.drift_reports[file.path] : null;
  const m = isMap(report) ? report.max_disagreement_frames : null;
  return isNum(m) && Math.abs(m) >= WITNESS_MIN_FRAMES ? Math.abs(m) : null;
}

function corVerdict(group, file) {
  const cor = getCorResidualFrames(group, file);
  if (cor === null) return { cor, disagrees: false, agrees: false };
  const disagrees = Math.abs(cor) > COR_AGREE_FRAMES;
  return { cor, disagrees, agrees: !disagrees };
}

function getClipSyncState(group, file, routing) {
  const sr = resultOf(group);
  if (!sr) return 'neutral';
  const route = routing === undefined ? getTcxRouting(group) : routing;
  if (route && route.anchorPath === file.path) return 'witness';
  if (route && route.sourcePaths.includes(file.path)) return 'neutral';
  if (sr.reference_file && sr.reference_file === file.path) return 'anchor';
  const e = entryFor(sr, file);
  if (!e) return 'neutral';
  if (e.excluded || e.manual_sync_required) return 'failed';
  if (isAudioUnread(sr, file)) return isClipChecked(group, file) ? 'checked' : 'flagged';
  const origin = e.offset_origin;
  if (origin === 'reference') return 'anchor';
  if (origin === 'tc_derived') {
    if (getTcxResidualFrames(group, file) === null) return 'neutral';
    return isClipChecked(group, file) ? 'checked' : 'witness';
  }
  if (origin !== 'phat_placed') return 'neutral';
  const legacyWitness = driftWitness(sr, file) !== null;
  const { disagrees, agrees } = corVerdict(group, file);
  const base = disagrees || (legacyWitness && !agrees) ? 'witness' : 'flagged';
  if (isClipChecked(group, file)) return 'checked';
  if (base === 'flagged' && corPassRan(sr) && (agrees || (isNum(e.confidence) && e.confidence >= COR_STRONG_LOCK_NCC))) {
    return 'neutral';
  }
  return base;
}

function getClipWitnessFrames(group, file) {
  const sr = resultOf(group);
  if (!sr) return null;
  const e = entryFor(sr, file);
  const origin = e ? e.offset_origin : null;
  if (origin === 'tc_derived') {
    const r = getTcxResidualFrames(group, file);
    return r === null ? null : Math.abs(r);
  }
  const { cor, disagrees, agrees } = corVerdict(group, file);
  if (origin === 'phat_placed' && agrees) return null;
  const drift = driftWitness(sr, file);
  if (drift !== null) return drift;
  if (origin === 'phat_placed' && disagrees) return Math.abs(cor);
  return null;
}

// Frames the audio match moved a clip away from its own timecode, or null.
function getClipAudioMoveFrames(group, file, state) {
  const sr = resultOf(group);
  const e = sr ? entryFor(sr, file) : null;
  if (!e || e.offset_origin !== 'phat_placed') return null;
  if ((state || getClipSyncState(group, file)) !== 'witness') return null;
  const drift = driftWitness(sr, file);
  const w = getClipWitnessFrames(group, file);
  return drift !== null && w !== null && Math.abs(w - drift) <= 1e-9 ? drift : null;
}

function getGroupSyncRollup(group) {
  const routing = getTcxRouting(group);
  const sr = resultOf(group);
  let verify = 0;
  let failed = 0;
  for (const f of filesOf(group)) {
    const s = getClipSyncState(group, f, routing);
    if (s === 'flagged' || s === 'witness') verify += 1;
    else if (s === 'failed') failed += 1;
    // The reference keeps its mark, but a group whose reference was not heard is not settled.
    else if (s === 'anchor' && isAudioUnread(sr, f) && !isClipChecked(group, f)) verify += 1;
  }
  return { verify, failed };
}

function isClipPlacedBySync(group, file) {
  const sr = resultOf(group);
  if (!sr || !isPerClipResult(sr)) return false;
  const e = entryFor(sr, file);
  if (!e || e.excluded || e.manual_sync_required || !knownTag(e.placement_method) || !knownTag(e.offset_origin)) return false;
  const refusals = Array.isArray(sr.refusals) ? sr.refusals : [];
  return !refusals.some((r) => r && r.file_path === file.path);
}

function isClipError(group, file) {
  if (goodTc(file) || isClipPlacedBySync(group, file)) return false;
  return !isBruteForceGroup(group);
}

// ---- tracks -------------------------------------------------------------------------------

const durationOf = (f) => (isNum(f.duration_secs) && f.duration_secs > 0 ? f.duration_secs : 0);
const letterOf = (i) => String.fromCharCode(65 + (i % 26)) + (i >= 26 ? String(Math.floor(i / 26)) : '');
const sortedIds = (files) => [...new Set(files.map((f) => f.lane_id).filter(Boolean))].sort();

function gapsOf(placed, pct) {
  const gaps = [];
  for (let i = 1; i < placed.length; i++) {
    const from = placed[i - 1].endSecs;
    const to = placed[i].startSecs;
    if (to - from > GAP_MIN_SECS) gaps.push({ offsetPct: pct(from), widthPct: pct(to) - pct(from), durationSecs: to - from });
  }
  return gaps;
}

function buildTracks(group) {
  const files = filesOf(group);
  const starts = new Map();
  let t0 = Infinity;
  let t1 = -Infinity;
  for (const f of files) {
    const s = getFileStartSecs(group, f);
    starts.set(f, s);
    if (s === null || !Number.isFinite(s)) continue;
    t0 = Math.min(t0, s);
    t1 = Math.max(t1, s + durationOf(f));
  }
  if (t0 === Infinity) return { tracks: [], timelineStart: 0, timelineEnd: 0, timelineDuration: 0 };
  const span = t1 - t0;
  if (!(span > 0)) return { tracks: [], timelineStart: t0, timelineEnd: t1, timelineDuration: 0 };
  const pct = (t) => ((t - t0) / span) * 100;
  const sr = resultOf(group);
  const routing = getTcxRouting(group);
  const brute = isBruteForceGroup(group);
  const startOf = (f) => starts.get(f);

  const placedClip = (f) => {
    const s = startOf(f);
    const e = s + durationOf(f);
    const state = getClipSyncState(group, f, routing);
    let route = null;
    if (routing && routing.anchorPath === f.path) {
      route = { role: 'anchor', count: routing.sourcePaths.length, frames: Math.abs(routing.meanResidualFrames) };
    } else if (routing && routing.sourcePaths.includes(f.path)) {
      const own = getTcxResidualFrames(group, f);
      route = { role: 'source', count: 0, frames: Math.abs(own === null ? routing.meanResidualFrames : own) };
    }
    const tcMark = !brute && (f.timecode_status === 'none' || f.timecode_status === 'zero') ? f.timecode_status : null;
    return {
      file: f, startSecs: s, endSecs: e, offsetPct: Math.max(0, pct(s)), widthPct: pct(e) - pct(s), isError: false,
      isUnmatched: false, syncState: state, witnessFrames: getClipWitnessFrames(group, f),
      movedFrames: getClipAudioMoveFrames(group, f, state), route, tcMark,
    };
  };
  const barClip = (f, unmatched) => ({
    file: f, startSecs: startOf(f), endSecs: startOf(f) === null ? null : startOf(f) + durationOf(f),
    offsetPct: 0, widthPct: unmatched ? PARKED_WIDTH_PCT : 100, isError: !unmatched, isUnmatched: unmatched,
  });
  const byStartThenName = (a, b) => ((startOf(a) || 0) - (startOf(b) || 0)) || nameOf(a).localeCompare(nameOf(b));

  // Camera lanes, in order of first appearance.
  const lanes = new Map();
  for (const f of files) {
    if (f.file_type !== 'video') continue;
    const key = f.lane_id || `file:${f.path}`;
    if (!lanes.has(key)) lanes.set(key, []);
    lanes.get(key).push(f);
  }
  const names = group && isMap(group.lane_names) ? group.lane_names : {};
  const tracks = [];
  let camIndex = 0;
  for (const [key, laneFiles] of lanes) {
    laneFiles.sort(byStartThenName);
    const clips = [];
    const placed = [];
    let overlapWarning = false;
    for (const f of laneFiles) {
      if (isClipError(group, f)) { clips.push(barClip(f, false)); continue; }
      if (isUnmatchedAfterSync(group, f) || startOf(f) === null) { clips.push(barClip(f, true)); continue; }
      const c = placedClip(f);
      const prev = placed[placed.length - 1];
      if (prev && c.startSecs < prev.endSecs - LANE_OVERLAP_WARN_SECS) overlapWarning = true;
      placed.push(c);
      clips.push(c);
    }
    const letter = letterOf(camIndex++);
    const laneId = laneFiles[0].lane_id || null;
    const custom = typeof names[key] === 'string' && names[key].trim() ? names[key].trim() : null;
    tracks.push({
      label: custom || `CAM ${letter}`, displayLabel: custom || `${letter}-cam`, type: 'video', clips,
      gaps: gapsOf(placed, pct), laneId, laneKey: key, laneIds: sortedIds(laneFiles), laneLetter: letter,
      overlapWarning, isAuto: laneFiles.every((f) => f.lane_assignment_origin === 'Auto'),
    });
  }

  // Recorder lanes: files cluster onto the first lane they do not overlap by more than 2 s.
  const unplacedZero = (f) => !brute && f.timecode_status === 'zero' && !isClipPlacedBySync(group, f);
  const neverBlocks = (f) => !brute && !goodTc(f) && !isClipPlacedBySync(group, f);
  const clusters = [];
  for (const f of files) {
    if (f.file_type !== 'audio') continue;
    const s = startOf(f);
    const isBar = isClipError(group, f) || s === null;
    if (unplacedZero(f) || s === null) { clusters.push({ bar: isBar, files: [f], alone: true }); continue; }
    const e = s + durationOf(f);
    const home = clusters.find((c) => !c.alone && c.bar === isBar && !c.files.some((m) => {
      if (neverBlocks(m)) return false;
      const ms = startOf(m);
      if (ms === null) return false;
      const me = ms + durationOf(m);
      return s < me - AUDIO_OVERLAP_SECS && e > ms + AUDIO_OVERLAP_SECS;
    }));
    if (home) home.files.push(f);
    else clusters.push({ bar: isBar, files: [f], alone: false });
  }
  const ordered = [...clusters.filter((c) => !c.bar), ...clusters.filter((c) => c.bar)];
  ordered.forEach((c, i) => {
    const laneFiles = c.files.slice().sort(byStartThenName);
    const clips = [];
    const placed = [];
    for (const f of laneFiles) {
      if (isClipError(group, f) || startOf(f) === null) { clips.push(barClip(f, false)); continue; }
      const clip = placedClip(f);
      placed.push(clip);
      clips.push(clip);
    }
    const one = ordered.length === 1;
    tracks.push({
      label: one ? 'Audio' : `Audio ${i + 1}`, displayLabel: one ? 'Recorder' : `Recorder ${i + 1}`, type: 'audio',
      clips, gaps: gapsOf(placed, pct), laneId: laneFiles[0].lane_id || null, laneIds: sortedIds(laneFiles),
    });
  });
  return { tracks, timelineStart: t0, timelineEnd: t1, timelineDuration: span };
}

// ---- settled groups -----------------------------------------------------------------------

// The functions below take the group's rollup when the caller already holds it: one drawing
// of a block asks four of them about the same group, and each rollup walks every clip.
// (An index passed by Array#every or #filter is not a rollup.)
const rollupOf = (group, rollup) => (isMap(rollup) ? rollup : getGroupSyncRollup(group));

function groupSyncSettled(group, rollup) {
  const sr = resultOf(group);
  if (!sr) return false;
  if (isV2SyncResult(sr)) {
    const r = rollupOf(group, rollup);
    return r.verify === 0 && r.failed === 0;
  }
  return sr.confidence_status === 'confirmed';
}

function openIssues(group) {
  const issues = group && Array.isArray(group._qualityIssues) ? group._qualityIssues : [];
  return {
    red: issues.filter((q) => q.severity === 'red' && !q.resolved).length,
    yellow: issues.filter((q) => q.severity === 'yellow' && !q.resolved && !q.approved).length,
  };
}

function groupIsSettled(group, rollup) {
  if (!groupSyncSettled(group, rollup) || group._unmatched) return false;
  const open = openIssues(group);
  return open.red === 0 && open.yellow === 0;
}

// ---- labels -------------------------------------------------------------------------------

const stemOf = (name) => {
  const s = baseName(name);
  const dot = s.lastIndexOf('.');
  return dot > 0 ? s.slice(0, dot) : s;
};
const isWordChar = (c) => /[A-Za-z0-9]/.test(c || '');

function shortClipLabel(fileName, laneFileNames) {
  const stem = stemOf(fileName);
  const reelClip = /^[A-Z]\d{3}[CR]\d{3}/.exec(stem);
  if (reelClip) return reelClip[0];
  const red = /^C(\d{3})_([A-Z]\d{3})_/.exec(stem);
  if (red) return `${red[2]}_C${red[1]}`;
  const names = Array.isArray(laneFileNames) ? laneFileNames.map(stemOf) : [];
  if (names.length >= 2 && names.includes(stem)) {
    let n = 0;
    const first = names[0];
    while (n < first.length && names.every((x) => x[n] === first[n])) n += 1;
    while (n > 0 && isWordChar(stem[n - 1]) && isWordChar(stem[n])) n -= 1;
    if (n >= 3 && stem.length > n) return stem.slice(n);
  }
  return stem;
}

// ---- short texts of the view --------------------------------------------------------------

function formatDurationShort(secs) {
  if (!isNum(secs) || secs === 0) return '0s';
  const sign = secs < 0 ? '-' : '';
  const t = Math.round(Math.abs(secs));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  if (h) return `${sign}${h}h ${m}m`;
  if (m) return `${sign}${m}m ${s}s`;
  return `${sign}${s}s`;
}

// Timeline seconds on the group's clock without the frames: "HH:MM:SS", "--:--:--" for no time.
function secsToTC(secs, clock) {
  if (!isNum(secs)) return '--:--:--';
  return TC().clockText(secs, clock).replace(/[:;]\d+$/, '');
}


// The one verdict on a sync result that every surface words (timeline badge, drawer, status
// dot, inspector, the run's closing line): "timecode" (each roll placed by its own timecode,
// audio never read), "ok", "check", "failed", or null (no result yet). A result with per-clip
// origins is judged by its clips alone (rollup: their {verify, failed}); its overall status and
// confidence describe the engine's first pass, not the placements the page shows.
function syncVerdict(sr, rollup) {
  if (!isMap(sr)) return null;
  if (sr.placement === 'timecode') return 'timecode';
  if (isV2SyncResult(sr)) {
    const r = isMap(rollup) ? rollup : { verify: 0, failed: 0 };
    if (r.failed) return 'failed';
    return r.verify ? 'check' : 'ok';
  }
  const cs = sr.confidence_status;
  if (cs === 'confirmed') return 'ok';
  if (cs === 'approximate' || cs === 'review_recommended') return 'check';
  if (cs === 'manual_sync_needed') return 'failed';
  if (sr.status === 'confirmed') return 'ok';
  if (sr.status === 'approximate') return Math.round(isNum(sr.confidence) ? sr.confidence : 0) >= 95 ? 'ok' : 'check';
  if (sr.status === 'failed') return 'failed';
  // Older results that name neither: their confidence in per cent.
  if (isNum(sr.confidence)) return sr.confidence >= 80 ? 'ok' : 'check';
  return null;
}

function groupSyncVerdict(group, rollup) {
  const sr = resultOf(group);
  return syncVerdict(sr, sr && isV2SyncResult(sr) ? rollupOf(group, rollup) : null);
}

// {tone: ok|warning|error|neutral, text, opens} for the group header's sync badge.
function syncBadge(group, rollup) {
  const sr = resultOf(group);
  const badge = (tone, text, opens = true) => ({ tone, text, opens });
  // Placed by its own timecode whatever else the result holds: a lone roll's record carries no
  // per-clip origins, and nothing was verified against audio.
  if (sr && sr.placement === 'timecode') return badge('ok', 'Placed by timecode');
  if (sr && isV2SyncResult(sr)) {
    const r = rollupOf(group, rollup);
    // Its tooltip names each clip the sync could not hear, and why.
    const unread = unreadAudioOf(sr).map(unreadAudioLine);
    const why = (b) => (unread.length ? { ...b, title: unread.join('\n') } : b);
    if (r.failed) return why(badge('error', `${plural(r.failed, 'clip')} blocked`));
    if (r.verify) return why(badge('warning', `Check by ear · ${plural(r.verify, 'clip')}`));
    return why(badge('ok', 'Verified against audio'));
  }
  if (sr) {
    const cs = sr.confidence_status;
    if (cs === 'confirmed') return badge('ok', 'Verified against audio');
    if (cs === 'approximate' || cs === 'review_recommended') return badge('warning', 'Check by ear');
    if (cs === 'manual_sync_needed') {
      const n = isNum(sr.unmatched_count) ? sr.unmatched_count : 0;
      return badge('error', n ? `${plural(n, 'clip')} blocked` : 'Needs manual sync');
    }
    if (sr.status === 'confirmed') return badge('ok', 'Verified against audio');
    if (sr.status === 'approximate') {
      if (Math.round(isNum(sr.confidence) ? sr.confidence : 0) >= 95) return badge('ok', 'Verified against audio');
      const most = offsetsOf(sr).reduce((m, o) => Math.max(m, o && isNum(o.offset_frames) ? Math.abs(o.offset_frames) : 0), 0);
      return badge('warning', `Check by ear · ${most} fr`);
    }
    if (sr.status === 'failed') return badge('error', 'Sync failed');
  }
  if (!sr) {
    const files = filesOf(group);
    if (isBruteForceGroup(group)) return badge('neutral', 'Syncs by waveform', false);
    if (files.some((f) => f.timecode_status === 'zero')) return badge('error', 'Timecode error', false);
    if (files.some((f) => f.timecode_status === 'none')) return badge('warning', 'Check by ear', false);
    return badge('ok', 'Timecode found', false);
  }
  return null;
}

// The badge opens the group's quality checks; its tooltip says what each open issue is and
// what each way out of it does, approving included.
function issueBadge(group) {
  const open = openIssues(group);
  const s = (n) => (n > 1 ? 's' : '');
  let badge = null;
  if (open.red) badge = { tone: 'error', text: `${open.red} blocking issue${s(open.red)}` };
  else if (open.yellow) badge = { tone: 'warning', text: `${open.yellow} warning${s(open.yellow)}` };
  if (!badge) return null;
  const issues = (group._qualityIssues || []).filter((q) => !q.resolved && !(q.severity === 'yellow' && q.approved));
  const lines = [];
  for (const q of issues) {
    lines.push(q.description ? `${q.title}: ${q.description}` : String(q.title || 'Quality issue'));
    for (const r of q.resolutions || []) {
      const what = r.id === 'approve' ? `${r.label} (keeps it as it is)` : r.label;
      lines.push(`• ${what}${r.description ? ` — ${r.description}` : ''}`);
    }
  }
  lines.push('Click to choose under Quality checks in the Inspector.');
  return { ...badge, opens: true, title: lines.join('\n') };
}

function blockInError(group, rollup) {
  const sr = resultOf(group);
  if (!isBruteForceGroup(group) && filesOf(group).some((f) => f.timecode_status === 'zero')) return true;
  if (sr && (isV2SyncResult(sr) ? rollupOf(group, rollup).failed > 0 : sr.status === 'failed')) return true;
  return openIssues(group).red > 0;
}

function blockMetaText(group, built) {
  const tracks = built.tracks;
  if (tracks.length) {
    const cams = tracks.filter((t) => t.type === 'video').length;
    const recs = tracks.filter((t) => t.type === 'audio').length;
    return `${plural(cams, 'camera')} · ${plural(recs, 'recorder')} · ~${formatDurationShort(built.timelineDuration)}`;
  }
  const files = filesOf(group);
  const v = files.filter((f) => f.file_type === 'video').length;
  const a = files.filter((f) => f.file_type === 'audio').length;
  return `${plural(v, 'camera clip')} · ${plural(a, 'audio clip')}`;
}

// The status mark a placed clip carries, or null.
function clipStatusMark(clip) {
  if (clip.syncState === 'failed') return 'Needs manual sync';
  if (clip.syncState === 'flagged' || clip.syncState === 'witness') {
    return isNum(clip.movedFrames) ? `Moved ${Math.max(1, Math.round(clip.movedFrames))} fr by audio` : 'Check by ear';
  }
  return null;
}

function errorBarCause(file) {
  if (file.timecode_status === 'zero') return 'TC=0 · timecode starts at 00:00:00:00';
  if (file.timecode_status === 'none') return '~TC · no timecode found';
  return 'Not placed';
}

// "~{n}f measured" of the tooltip, or empty text.
function measuredText(witnessFrames, route) {
  const n = route && route.role === 'anchor' ? route.frames : witnessFrames;
  return isNum(n) ? `~${Math.round(n)}f measured` : '';
}

// Where the clip tooltip sits: 14 px right of and 50 px above the pointer, flipped left of it
// when it would leave the window (8 px margin), at least 4 px from the top and inside the
// bottom. Before it is measured it is taken as 224 x 90 px.
function clipTooltipPosition(x, y, w, h, viewW, viewH) {
  const width = w || 224;
  const height = h || 90;
  let left = x + 14;
  if (left + width > viewW - 8) left = Math.max(8, x - 14 - width);
  const top = Math.max(4, Math.min(y - 50, viewH - height - 8));
  return { left, top };
}

const ZOOM_MIN = 0.25;
const ZOOM_MAX = 8;
// One wheel step of the timeline zoom: 1.1 in (wheel up), 0.9 out, kept inside 0.25 … 8.
function zoomStep(zoom, deltaY) {
  const next = zoom * (deltaY > 0 ? 0.9 : 1.1);
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, next));
}

const api = {
  ZOOM_MIN, ZOOM_MAX, clipTooltipPosition, zoomStep, fileName: nameOf,
  WITNESS_MIN_FRAMES, TCX_FLAG_MIN_FRAMES, TCX_ROUTE_AGREE_FRAMES, CHECKED_EPS, COR_AGREE_FRAMES, COR_STRONG_LOCK_NCC,
  MANUAL_KEY_SEPARATOR: UNIT_SEPARATOR,
  manualOffsetKey, getManualOffsetSecs, isPerClipResult, isV2SyncResult, isBruteForceGroup,
  unreadAudioOf, isAudioUnread, unreadAudioLine,
  tcxFps, isUnmatchedAfterSync, getFileStartSecs, resolveGroupTcClock, getTcxResidualFrames,
  getCorResidualFrames, corPassRan, isClipChecked, getTcxRouting, getClipSyncState, getClipWitnessFrames,
  getClipAudioMoveFrames, getGroupSyncRollup, isClipPlacedBySync, isClipError, buildTracks, groupSyncSettled,
  groupIsSettled, shortClipLabel, formatDurationShort, secsToTC, syncVerdict, groupSyncVerdict, syncBadge, issueBadge, blockInError, blockMetaText,
  clipStatusMark, errorBarCause, measuredText,
};
clipSyncStateSlot.provide(getClipSyncState);

export { api as TobrelTimeline, manualOffsetKey, getManualOffsetSecs, UNIT_SEPARATOR as MANUAL_KEY_SEPARATOR, buildTracks, getFileStartSecs, resolveGroupTcClock, isUnmatchedAfterSync, getTcxResidualFrames, getClipWitnessFrames, getTcxRouting, getCorResidualFrames, corPassRan, COR_AGREE_FRAMES, COR_STRONG_LOCK_NCC, shortClipLabel, groupSyncSettled, groupIsSettled, getGroupSyncRollup, isV2SyncResult, isClipChecked, getClipAudioMoveFrames, isClipPlacedBySync, isClipError, isBruteForceGroup, isPerClipResult, formatDurationShort, secsToTC, syncVerdict, groupSyncVerdict, unreadAudioOf };
