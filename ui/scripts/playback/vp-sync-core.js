// The shared playback maths of the page: pure functions and constants, no state, no page
// elements, no IPC, exported as VPSyncCore (node tests it as it is). Every function is total:
// unusable input gives its default.
// It places one listening window's picture and sound, plans scrub grains and grid sessions,
// keeps the bench's correction and calibration maths, and the viewer, proxy and address rules.

const SEG_MAX_SECS = 30;
const METER_FLOOR_DB = -60;
const METER_CLIP_DB = -0.3;
const METER_PEAK_FALL_DB_PER_SEC = 24;
const METER_PEAK_HOLD_MS = 700;
const METER_CLIP_HOLD_MS = 1200;
const DAY_SECS = 86400;

const finite = Number.isFinite; // never true of a non-number
const clamp = (x, a, b) => Math.min(b, Math.max(a, x));

function refLocalFromTimeline(timelineSecs, originSecs) { return timelineSecs - originSecs; }
function timelineFromRefLocal(refLocalSecs, originSecs) { return refLocalSecs + originSecs; }

// Time of day shown for a group-timeline moment: the anchor shifts it, wrapped into one day.
function displayTcSecs(groupSecs, anchorSecs) {
  if (!finite(groupSecs) || !finite(anchorSecs)) return groupSecs;
  return (((groupSecs + anchorSecs) % DAY_SECS) + DAY_SECS) % DAY_SECS;
}

function meterDbfs(linear) {
  if (!finite(linear) || linear <= 0) return METER_FLOOR_DB;
  return clamp(20 * Math.log10(linear), METER_FLOOR_DB, 0);
}

function meterFraction(db) {
  const d = finite(db) ? db : METER_FLOOR_DB;
  return (clamp(d, METER_FLOOR_DB, 0) - METER_FLOOR_DB) / -METER_FLOOR_DB;
}

function meterRest() {
  return { db: METER_FLOOR_DB, level: 0, peakDb: METER_FLOOR_DB, peak: 0, clip: false, clipMs: 0, holdMs: 0 };
}

// Next meter state from one reading: peak mark held 700 ms then falling 24 dB/s, clip mark
// lit for 1.2 s by a peak at or above -0.3 dBFS.
function meterState(input) {
  const { rms, peak, prev, dtMs, live: liveIn } = input || {};
  const live = liveIn === undefined ? true : !!liveIn;
  const dt = finite(dtMs) && dtMs > 0 ? Math.min(dtMs, 1000) : 0;
  const db = meterDbfs(live ? rms : 0);
  const peakNow = meterDbfs(live ? peak : 0);
  let mark = METER_FLOOR_DB;
  let hold = 0;
  if (prev && finite(prev.peakDb)) {
    mark = prev.peakDb;
    hold = (finite(prev.holdMs) ? prev.holdMs : 0) + dt;
    if (hold > METER_PEAK_HOLD_MS) {
      mark = Math.max(METER_FLOOR_DB, mark - (METER_PEAK_FALL_DB_PER_SEC * (hold - METER_PEAK_HOLD_MS)) / 1000);
      hold = METER_PEAK_HOLD_MS;
    }
  }
  if (peakNow > mark) { mark = peakNow; hold = 0; }
  if (!live) { mark = METER_FLOOR_DB; hold = 0; }
  let clipMs = Math.max(0, (prev && finite(prev.clipMs) ? prev.clipMs : 0) - dt);
  if (live && peakNow >= METER_CLIP_DB) clipMs = METER_CLIP_HOLD_MS;
  if (!live) clipMs = 0;
  return { db, level: meterFraction(db), peakDb: mark, peak: meterFraction(mark), clip: clipMs > 0, clipMs, holdMs: hold };
}

// ---- one listening window ----------------------------------------------------------------

const GROUP_WINDOW_SECS = 30;
const SCRUB_GRAIN_MIN_SECS = 0.04;
const SCRUB_GRAIN_MAX_SECS = 0.25;
const SCRUB_FADE_IN_SECS = 0.005;
const SCRUB_FADE_OUT_SECS = 0.01;
const AUDIO_CONTAINER = 'container';
const AUDIO_ENGINE = 'engine';
const AUDIO_SILENT = 'silent';
const AUDIO_DEFAULT_LANES = 'audio-lanes';
const AUDIO_DEFAULT_CAM_A = 'cam-a';
const AUDIO_DEFAULT_NONE = 'none';
const num = (x, dflt) => (finite(x) ? x : dflt);
const positive = (x) => finite(x) && x > 0;

function nativeVideoCue(input) {
  const { listenStart, lock } = input || {};
  const shift = num(listenStart, 0) - num(lock, 0);
  return { mediaStartSecs: Math.max(0, shift), videoDelaySecs: Math.max(0, -shift) };
}

// Which slice of a clip's audio one window needs, and where it lands in the window. A held
// slice is kept while it still covers what the window needs, so a nudge does not re-extract.
function nativeClipLane(input) {
  const { listenStart, listenDur, lock, clipDur: dur, segMaxSecs, slice: held } = input || {};
  const clipDur = positive(dur) ? dur : 0;
  const segMax = positive(segMaxSecs) ? segMaxSecs : SEG_MAX_SECS;
  const window = Math.max(0, num(listenDur, 0));
  const shift = num(listenStart, 0) - num(lock, 0);
  const wantStart = Math.max(0, shift);
  const maxLen = clipDur > 0 ? Math.max(0, clipDur - wantStart) : segMax;
  const wanted = { start: wantStart, len: clamp(maxLen, 0, segMax) };
  let kept = null;
  if (held && positive(held.len) && finite(held.start)) {
    const needStart = Math.max(0, shift);
    const needEnd = Math.min(clipDur > 0 ? clipDur : shift + window, shift + window);
    if (needEnd <= needStart || (needStart >= held.start - 0.01 && needEnd <= held.start + held.len + 0.01)) {
      kept = { start: held.start, len: held.len };
    }
  }
  const slice = kept || wanted;
  const lo = Math.max(0, slice.start - shift);
  const hi = Math.min(window, slice.start + slice.len - shift);
  return { slice, refetch: !kept, offsetSecs: lo, trimSecs: Math.max(0, shift + lo - slice.start), audible: hi > lo + 0.02 };
}

function nativeAudioAuthority(laneCount, hasLtcMask, needsSplit, proxyBacked) {
  if (proxyBacked || laneCount !== 1 || hasLtcMask || needsSplit) return AUDIO_ENGINE;
  return AUDIO_CONTAINER;
}

function expectedClipLocal(input) {
  const { now, t0, listenStart, listenDur, lock, biasMs } = input || {};
  const start = num(listenStart, 0);
  if (!positive(listenDur)) return { tau: 0, refLocal: start, clipLocal: NaN };
  const tau = Math.max(0, num(now, 0) - num(t0, 0)) % listenDur;
  const refLocal = start + tau;
  const clipLocalRaw = refLocal - num(lock, 0);
  return { tau, refLocal, clipLocalRaw, clipLocal: clipLocalRaw + num(biasMs, 0) / 1000 };
}

// ---- scrub grains -------------------------------------------------------------------------

function scrubGrainSecs(fps) {
  return clamp(1 / (positive(fps) ? fps : 25), SCRUB_GRAIN_MIN_SECS, SCRUB_GRAIN_MAX_SECS);
}

function scrubSegmentSlice(clipLocalSecs, clipDur) {
  const t = positive(clipLocalSecs) ? clipLocalSecs : 0;
  const start = Math.floor(t / SEG_MAX_SECS) * SEG_MAX_SECS;
  return { start, len: positive(clipDur) ? clamp(clipDur - start, 0, SEG_MAX_SECS) : SEG_MAX_SECS };
}

function scrubGrainLane(input) {
  const { headSecs, grainSecs, lock, mediaDur, slice, wav } = input || {};
  const base = { listenStart: headSecs, listenDur: grainSecs, lock, clipDur: mediaDur, segMaxSecs: SEG_MAX_SECS };
  if (wav && slice && positive(slice.len)) {
    const held = nativeClipLane({ ...base, slice });
    if (!held.refetch) {
      return { audible: held.audible, wav, fromSession: true, slice: held.slice, fileOffsetSecs: held.trimSecs, windowOffsetSecs: held.offsetSecs };
    }
  }
  // Fixed 30 s cells let consecutive grains share one extraction.
  const cell = scrubSegmentSlice(nativeVideoCue({ listenStart: headSecs, lock }).mediaStartSecs, mediaDur);
  const lane = nativeClipLane({ ...base, slice: cell });
  return { audible: lane.audible, wav: null, fromSession: false, slice: lane.slice, fileOffsetSecs: lane.trimSecs, windowOffsetSecs: lane.offsetSecs };
}

function scrubGrainPlan(input) {
  const { headSecs, grainSecs, lanes } = input || {};
  const grain = positive(grainSecs) ? clamp(grainSecs, SCRUB_GRAIN_MIN_SECS, SCRUB_GRAIN_MAX_SECS) : SCRUB_GRAIN_MIN_SECS;
  const out = [];
  for (const lane of Array.isArray(lanes) ? lanes : []) {
    if (!lane || !lane.path || !positive(lane.gain)) continue;
    const g = scrubGrainLane({ headSecs, grainSecs: grain, lock: lane.lock, mediaDur: lane.mediaDur, slice: lane.slice, wav: lane.wav });
    if (!g.audible) continue;
    out.push({
      key: lane.key, path: lane.path, wav: g.wav, fromSession: g.fromSession, slice: g.slice,
      fileOffsetSecs: g.fileOffsetSecs, windowOffsetSecs: g.windowOffsetSecs, gain: lane.gain, pan: num(lane.pan, 0),
    });
  }
  return { grainSecs: grain, lanes: out };
}

// ---- grid planning ------------------------------------------------------------------------

const indexed = (lanes) => (Array.isArray(lanes) ? lanes : []).filter((l) => l && finite(l.index));

function groupAudioAuthority(audibleAudioLanes) { return audibleAudioLanes > 0 ? AUDIO_ENGINE : AUDIO_SILENT; }

function groupAudioDefaults(lanes) {
  const list = indexed(lanes);
  const audio = list.filter((l) => l.kind === 'audio');
  const video = list.filter((l) => l.kind === 'video');
  const selected = {};
  let rule = AUDIO_DEFAULT_NONE;
  if (audio.length) {
    rule = AUDIO_DEFAULT_LANES;
    for (const l of audio) selected[l.index] = true;
  } else if (video.length) {
    rule = AUDIO_DEFAULT_CAM_A;
    selected[Math.min(...video.map((l) => l.index))] = true;
  }
  return { selected, rule, audioTiles: audio.length, videoTiles: video.length };
}

function groupLaneComposition(lanes) {
  return indexed(lanes).map((l) => `${l.index}:${l.kind === 'audio' ? 'a' : 'v'}`).join(',');
}

function groupLaneSelected(selected, index) { return !!(selected && selected[index]); }

function groupSessionPlan(input) {
  const { headSecs, windowSecs, selected: given, lanes } = input || {};
  const head = num(headSecs, 0);
  const window = Math.min(GROUP_WINDOW_SECS, positive(windowSecs) ? windowSecs : GROUP_WINDOW_SECS);
  const selected = given || groupAudioDefaults(lanes).selected;
  const video = [];
  const audio = [];
  const audioEntry = (lane, from) => {
    const l = nativeClipLane({ listenStart: head, listenDur: window, lock: lane.startSecs, clipDur: lane.dur, segMaxSecs: SEG_MAX_SECS });
    audio.push({ index: lane.index, path: lane.path, from, slice: l.slice, offsetSecs: l.offsetSecs, trimSecs: l.trimSecs, audible: l.audible, gain: l.audible ? 1 : 0 });
  };
  for (const lane of Array.isArray(lanes) ? lanes : []) {
    if (!lane || !finite(lane.startSecs)) continue;
    const on = groupLaneSelected(selected, lane.index);
    if (lane.kind === 'video') {
      const cue = nativeVideoCue({ listenStart: head, lock: lane.startSecs });
      const proxy = typeof lane.proxyPath === 'string' && lane.proxyPath !== '' ? lane.proxyPath : null;
      video.push({
        index: lane.index, path: lane.path, mediaPath: proxy || lane.path, proxyBacked: !!proxy, playable: lane.playable,
        mediaStartSecs: cue.mediaStartSecs, videoDelaySecs: cue.videoDelaySecs,
      });
      if (lane.path && on) audioEntry(lane, 'camera');
    } else if (lane.kind === 'audio' && lane.path && on) {
      audioEntry(lane, 'audio');
    }
  }
  const audibleAudioLanes = audio.filter((a) => a.audible).length;
  return {
    windowSecs: window, video, audio, authority: groupAudioAuthority(audibleAudioLanes), audibleAudioLanes, selected,
    selectedTiles: Object.keys(selected || {}).filter((k) => selected[k]).length,
  };
}

function groupHeadClamp(secs, startSecs, endSecs) {
  if (!finite(secs) || !(endSecs > startSecs)) return startSecs;
  return clamp(secs, startSecs, endSecs);
}

function groupHeadFraction(secs, startSecs, endSecs) {
  if (!(endSecs > startSecs) || !finite(secs)) return 0;
  return clamp((secs - startSecs) / (endSecs - startSecs), 0, 1);
}

function groupHeadSecs(frac, startSecs, endSecs) {
  if (!(endSecs > startSecs)) return startSecs;
  return startSecs + clamp(num(frac, 0), 0, 1) * (endSecs - startSecs);
}

// ---- correction, calibration and bench statistics ----------------------------------------

const DEAD_BAND_MS = 10;
const SEEK_FRAMES = 2;
const NUDGE = 0.01;
const PASS_FRAMES = 1.5;
const SEEK_WARN_PER_MIN = 10;
const SEEK_COOLDOWN_SECS = 0.4;
const SEEK_CONFIRM_SAMPLES = 2;
const SEEK_LATENCY_SEED_MS = 150;
const SEEK_LATENCY_MIN_MS = 60;
const SEEK_LATENCY_MAX_MS = 400;
const SEEK_EMA_ALPHA = 0.3;
const RATE_MATCH_TOLERANCE = 0.5;
const SEEK_LEAD_MAX_SECS = 0.6;
const SEEK_LEAD_ALPHA = 0.8;
const RATE_KEYS = Object.freeze(['23.976', '25', '29.97']);
const SEEK_REASONS = Object.freeze(['skew', 'wrap', 'coverage', 'offset', 'start']);

function frameMs(fps) { return 1000 / fps; }

const nudgeToward = (skewMs) => (skewMs > 0 ? { action: 'nudge_down', rate: 1 - NUDGE } : { action: 'nudge_up', rate: 1 + NUDGE });

function decideCorrection(skewMs, fps) {
  if (!finite(skewMs) || !finite(fps) || fps <= 0) return { action: 'hold', rate: 1 };
  const abs = Math.abs(skewMs);
  if (abs > SEEK_FRAMES * frameMs(fps)) return { action: 'seek', rate: 1 };
  if (abs <= DEAD_BAND_MS) return { action: 'hold', rate: 1 };
  return nudgeToward(skewMs);
}

function applySeekPolicy(decision, ctx) {
  const c = ctx || {};
  if (!decision || decision.action !== 'seek' || c.isWrap) return decision;
  if (c.seekInFlight) return { action: 'hold', rate: 1, suppressed: 'in-flight' };
  if (finite(c.sinceLastSeekSecs) && c.sinceLastSeekSecs < SEEK_COOLDOWN_SECS) return { ...nudgeToward(c.skewMs), suppressed: 'cooldown' };
  if (!(c.consecutiveOver >= SEEK_CONFIRM_SAMPLES)) return { ...nudgeToward(c.skewMs), suppressed: 'unconfirmed' };
  return decision;
}

function expectedMediaTime(clockNow, t0, clipDur) {
  if (!positive(clipDur) || !finite(clockNow) || !finite(t0)) return 0;
  return (((clockNow - t0) % clipDur) + clipDur) % clipDur;
}

// Skew folded across the loop seam, so a picture just past the wrap reads as slightly late.
function wrappedSkewMs(mediaTime, expected, clipDur) {
  let d = mediaTime - expected;
  if (positive(clipDur) && finite(d)) {
    const half = clipDur / 2;
    if (d > half) d -= clipDur * Math.ceil((d - half) / clipDur);
    else if (d < -half) d += clipDur * Math.ceil((-d - half) / clipDur);
  }
  return d * 1000;
}

function audibleNow(ctxCurrentTime, baseLatency, outputLatency) {
  return ctxCurrentTime - num(baseLatency, 0) - num(outputLatency, 0);
}

function isCovered(clipLocal, clipDur, fps) {
  const eps = positive(fps) ? 0.5 / fps : 0.02;
  if (!finite(clipLocal) || clipLocal < -eps) return false;
  if (!positive(clipDur)) return true;
  return clipLocal <= clipDur + eps;
}

function iterationOf(now, t0, listenDur) {
  if (!positive(listenDur) || !finite(now) || !finite(t0)) return 0;
  return Math.floor((now - t0) / listenDur);
}

function safeSeekTarget(want, clipDur, fps) {
  if (!finite(want)) return 0;
  if (!positive(clipDur)) return Math.max(0, want);
  const guard = positive(fps) ? 1.5 / fps : 0.06;
  return clamp(want, 0, Math.max(0, clipDur - guard));
}

function clampLatencyMs(ms) { return finite(ms) ? clamp(ms, SEEK_LATENCY_MIN_MS, SEEK_LATENCY_MAX_MS) : SEEK_LATENCY_SEED_MS; }

function emaUpdate(prev, sample, alpha) {
  if (!finite(sample)) return prev;
  if (!finite(prev)) return sample;
  return prev + num(alpha, SEEK_EMA_ALPHA) * (sample - prev);
}

function seekLeadSecs(latencyMs) { return clampLatencyMs(latencyMs) / 1000; }

function updateLead(prevLeadSecs, residualSecs, alpha) {
  const prev = num(prevLeadSecs, 0.15);
  if (!finite(residualSecs)) return prev;
  return clamp(prev - num(alpha, SEEK_LEAD_ALPHA) * residualSecs, 0, SEEK_LEAD_MAX_SECS);
}

function seekSampleIsLearnable(sample) {
  if (!sample || sample.clamped || sample.crossedCoverage || !finite(sample.residualSecs)) return false;
  return Math.abs(sample.residualSecs) < 2;
}

function rateKey(fps) {
  if (!positive(fps)) return '';
  return String(Math.round(fps * 1000) / 1000);
}

function parseCalibration(input) {
  const out = {};
  for (const k of RATE_KEYS) out[k] = 0;
  let v = input;
  if (typeof v === 'string') {
    try { v = JSON.parse(v); } catch (_) { return out; }
  }
  if (Object.prototype.toString.call(v) !== '[object Object]') return out;
  for (const [k, x] of Object.entries(v)) if (finite(x)) out[k] = x;
  return out;
}

function calibratedKeyFor(cal, fps) {
  if (!cal || typeof cal !== 'object' || !positive(fps)) return '';
  const exact = rateKey(fps);
  if (finite(cal[exact])) return exact;
  let best = '';
  let bestGap = Infinity;
  for (const [k, x] of Object.entries(cal)) {
    const rate = Number(k);
    if (!finite(x) || !positive(rate)) continue;
    const gap = Math.abs(rate - fps);
    if (gap <= RATE_MATCH_TOLERANCE && gap < bestGap) { best = k; bestGap = gap; }
  }
  return best;
}

function biasMsFor(cal, fps) {
  const k = calibratedKeyFor(cal, fps);
  return k ? cal[k] : 0;
}

function absStats(values) {
  const list = (Array.isArray(values) ? values : []).filter(finite);
  const n = list.length;
  if (!n) return { n: 0, meanAbs: 0, p95Abs: 0, maxAbs: 0, meanSigned: 0 };
  const abs = list.map(Math.abs).sort((a, b) => a - b);
  const sum = (xs) => xs.reduce((a, b) => a + b, 0);
  return {
    n, meanAbs: sum(abs) / n, p95Abs: abs[Math.max(0, Math.min(n - 1, Math.ceil(0.95 * n) - 1))],
    maxAbs: abs[n - 1], meanSigned: sum(list) / n,
  };
}

function msToFrames(ms, fps) { return ms / frameMs(fps); }

function verdictForRate(stats, fps) {
  const s = stats || {};
  const p95Frames = msToFrames(num(s.p95Abs, 0), fps);
  return {
    p95Frames, maxFrames: msToFrames(num(s.maxAbs, 0), fps), meanFrames: msToFrames(num(s.meanAbs, 0), fps),
    pass: s.n > 0 && p95Frames <= PASS_FRAMES,
  };
}

function seekRatePerMin(seeks, elapsedSecs) { return positive(elapsedSecs) ? (num(seeks, 0) * 60) / elapsedSecs : 0; }

function seekRateIsExcessive(seeks, elapsedSecs) {
  return finite(elapsedSecs) && elapsedSecs >= 10 && seekRatePerMin(seeks, elapsedSecs) > SEEK_WARN_PER_MIN;
}

// ---- viewer layout and zoom ---------------------------------------------------------------

const EXPANDED_WIDTH_FRACTION = 0.7;
const EXPANDED_MARGIN = 16;
const EXPANDED_ASPECT = 16 / 9;
const ZOOM_LEVELS = Object.freeze([1, 2, 4]);
const ZOOM_MIN_LEVEL = 1;
const ZOOM_MAX_LEVEL = 4;
const ZOOM_PAN_LIMIT = 1;

function expandedViewerRect(input) {
  const i = input || {};
  const pos = (x) => Math.max(0, num(x, 0));
  const vw = pos(i.viewportW);
  const vh = pos(i.viewportH);
  const top = pos(i.topInsetY);
  const header = pos(i.headerH);
  const bottom = clamp(finite(i.drawerTopY) ? Math.max(0, i.drawerTopY) : vh, top, Math.max(top, vh));
  const usableTop = top + EXPANDED_MARGIN + header;
  const usableBottom = Math.max(usableTop, bottom - EXPANDED_MARGIN);
  const availW = Math.max(0, vw - 2 * EXPANDED_MARGIN);
  const availH = Math.max(0, usableBottom - usableTop);
  let w = Math.min(availW, EXPANDED_WIDTH_FRACTION * vw);
  let h = w / EXPANDED_ASPECT;
  if (h > availH) { h = availH; w = h * EXPANDED_ASPECT; }
  if (w > availW) { w = availW; h = w / EXPANDED_ASPECT; }
  w = Math.max(0, w);
  h = Math.max(0, h);
  return { x: (vw - w) / 2, y: usableTop + Math.max(0, (availH - h) / 2), w, h };
}

function clampZoomLevel(level) { return positive(level) ? clamp(level, ZOOM_MIN_LEVEL, ZOOM_MAX_LEVEL) : ZOOM_MIN_LEVEL; }
function clampZoomPan(p) { return finite(p) ? clamp(p, -ZOOM_PAN_LIMIT, ZOOM_PAN_LIMIT) : 0; }

function nextZoomLevel(level) {
  const l = clampZoomLevel(level);
  let at = 0;
  ZOOM_LEVELS.forEach((z, i) => { if (z <= l + 1e-9) at = i; });
  return ZOOM_LEVELS[(at + 1) % ZOOM_LEVELS.length];
}

function pictureCrop(input) {
  const { level: lv, panX: px, panY: py, rect } = input || {};
  const level = clampZoomLevel(lv);
  const panX = clampZoomPan(px);
  const panY = clampZoomPan(py);
  const s = 1 / level;
  const maxOff = (1 - s) / 2;
  const u = clamp(0.5 + panX * maxOff - s / 2, 0, 1 - s);
  const v = clamp(0.5 + panY * maxOff - s / 2, 0, 1 - s);
  const zoomed = level > 1;
  const css = {
    scale: level, transform: zoomed ? `scale(${level})` : '',
    originXPct: zoomed ? ((u * level) / (level - 1)) * 100 : 50, originYPct: zoomed ? ((v * level) / (level - 1)) * 100 : 50,
  };
  const layer = { scale: level, offXFrac: -u * level, offYBottomFrac: -(1 - v - s) * level };
  const hasRect = rect && positive(rect.w) && positive(rect.h);
  const pxRect = hasRect ? { x: u * rect.w, y: v * rect.h, w: s * rect.w, h: s * rect.h } : null;
  return { level, panX, panY, u, v, s, zoomed, css, layer, px: pxRect };
}

function pictureCropPanBy(input) {
  const { level: lv, panX, panY, dxPx, dyPx, rect } = input || {};
  const level = clampZoomLevel(lv);
  const halfX = rect && positive(rect.w) ? ((level - 1) / 2) * rect.w : 0;
  const halfY = rect && positive(rect.h) ? ((level - 1) / 2) * rect.h : 0;
  let x = clampZoomPan(panX);
  let y = clampZoomPan(panY);
  if (halfX > 0 && finite(dxPx)) x -= dxPx / halfX;
  if (halfY > 0 && finite(dyPx)) y -= dyPx / halfY;
  return pictureCrop({ level, panX: x, panY: y, rect });
}

// ---- files and paused frames --------------------------------------------------------------

const DIRECT_PLAY_EXTS = Object.freeze(['mov', 'mp4', 'm4v']);
const DIRECT_PLAY_CODECS = Object.freeze(['h264', 'avc1', 'avc3', 'hevc', 'h265', 'hvc1', 'hev1']);
const NATIVE_ONLY_CODECS = Object.freeze(['prores', 'apch', 'apcn', 'apcs', 'apco', 'ap4h', 'ap4x']);
const PICTURELESS_EXTS = Object.freeze(['wav', 'bwf', 'aif', 'aiff', 'mp3', 'aac', 'flac', 'm4a', 'ogg', 'wma']);
const PAUSED_LAYER = 'layer';
const PAUSED_STILL = 'still';
const STILL_MIN_W = 64;
const STILL_MAX_W = 3840;

const lowerTrim = (x) => (typeof x === 'string' ? x.trim().toLowerCase() : '');

function extOf(nameOrPath) {
  const text = typeof nameOrPath === 'string' ? nameOrPath : '';
  const dot = text.lastIndexOf('.');
  return dot < 0 || dot === text.length - 1 ? '' : text.slice(dot + 1).toLowerCase();
}

const fileExt = (file) => extOf(file.path || file.filename || '');

function isDirectPlayable(file, engine) {
  if (!file) return false;
  const ext = fileExt(file);
  const codec = lowerTrim(file.codec);
  if (ext === 'mxf') return engine === 'native' && codec === 'xocn';
  if (!DIRECT_PLAY_EXTS.includes(ext)) return false;
  if (DIRECT_PLAY_CODECS.includes(codec)) return true;
  return engine === 'native' && NATIVE_ONLY_CODECS.includes(codec);
}

function hasPicture(file) {
  if (!file) return false;
  const type = lowerTrim(file.file_type);
  if (type === 'audio') return false;
  if (type === 'video') return true;
  return !PICTURELESS_EXTS.includes(fileExt(file));
}

function pausedRenderer(input) {
  const { playable, proxyBacked, sessionReady, coversMoment } = input || {};
  return !playable || proxyBacked || !sessionReady || !coversMoment ? PAUSED_STILL : PAUSED_LAYER;
}

function stillPixelWidth(cssWidth, dpr) {
  if (!positive(cssWidth)) return 0;
  const scale = positive(dpr) ? Math.min(dpr, 4) : 1;
  return clamp(Math.round(cssWidth * scale), STILL_MIN_W, STILL_MAX_W);
}

// ---- proxies --------------------------------------------------------------------------------

const PROXY_HEIGHT = 720;
const PROXY_LABEL = `Proxy · ${PROXY_HEIGHT}p`;
const PROXY_FPS_TOL = 0.01;
const PROXY_DUR_TOL_SECS = 1;
const PROXY_DUR_TOL_FRACTION = 0.01;
const pct = (p) => clamp(num(p, 0), 0, 100);
const textOr = (x, dflt) => (typeof x === 'string' && x !== '' ? x : dflt);

function proxyBadge(status) {
  const s = status || {};
  const badge = (kind, text, title, action = null) => ({ kind, text, title, action });
  switch (s.state) {
    case 'not_needed': return badge('original', 'Original', 'Plays from the original file');
    case 'ready': return badge('proxy', PROXY_LABEL, `Playing a ${PROXY_HEIGHT}p proxy — paused frames come from the original`);
    case 'preparing': return badge('preparing', `Preparing ${Math.round(pct(s.percent))}%`, 'Preparing playback for this format in the background');
    case 'failed': return badge('failed', 'Failed', textOr(s.error, 'Preparation failed'), 'retry');
    case 'needed': return badge('needed', 'Prepare', textOr(s.reason, 'Playback for this format arrives with proxies'), 'prepare');
    case 'unsupported': return badge('none', 'No playback', textOr(s.reason, 'No playback for this format'));
    default: return badge('', '', '');
  }
}

function proxyPlacementCheck(input) {
  const { sourceFps, proxyFps, sourceDurSecs, proxyDurSecs } = input || {};
  const fpsPair = positive(sourceFps) && positive(proxyFps);
  const durPair = positive(sourceDurSecs) && positive(proxyDurSecs);
  if (!fpsPair && !durPair) return { ok: true, checked: false, reason: 'unmeasured', detail: '' };
  if (fpsPair && Math.abs(sourceFps - proxyFps) > PROXY_FPS_TOL) {
    return { ok: false, checked: true, reason: 'fps', detail: `The prepared proxy runs at ${proxyFps.toFixed(3)} fps but this clip is ${sourceFps.toFixed(3)} fps.` };
  }
  if (durPair && Math.abs(sourceDurSecs - proxyDurSecs) > Math.max(PROXY_DUR_TOL_SECS, PROXY_DUR_TOL_FRACTION * sourceDurSecs)) {
    return { ok: false, checked: true, reason: 'duration', detail: `The prepared proxy is ${proxyDurSecs.toFixed(2)} s but this clip is ${sourceDurSecs.toFixed(2)} s.` };
  }
  return { ok: true, checked: true, reason: '', detail: '' };
}

function proxyPollNeeded(input) {
  const { preparing, surfaceVisible, summaryVisible } = input || {};
  return !!preparing && !!(surfaceVisible || summaryVisible);
}

function proxyQueueSummary(snapshot) {
  const s = snapshot || {};
  const left = (Array.isArray(s.queued) ? s.queued.length : 0) + (s.running ? 1 : 0);
  if (!left) return '';
  const done = Math.max(0, num(s.completed, 0));
  const total = done + left;
  if (s.paused) return `paused — ${left} waiting`;
  return `preparing ${Math.min(done + 1, total)} of ${total} · ${Math.round(pct(s.running && s.running.percent))}%`;
}

function formatCacheSize(bytes) {
  if (!positive(bytes)) return 'none';
  if (bytes < 1e6) return `${Math.max(1, Math.round(bytes / 1e3))} KB`;
  if (bytes < 1e9) return `${Math.round(bytes / 1e6)} MB`;
  return `${(bytes / 1e9).toFixed(1)} GB`;
}

// ---- addresses --------------------------------------------------------------------------------

function encodePathSegments(path) {
  return String(path === null || path === undefined ? '' : path).split('/').map(encodeURIComponent).join('/');
}

// The page's address of a local file; media elements take it through tobrelMediaElementUrl.
function mediaUrl(path) {
  const encoded = encodePathSegments(path);
  return `vpmedia://localhost${encoded.startsWith('/') ? '' : '/'}${encoded}`;
}

const api = {
  SEG_MAX_SECS, METER_FLOOR_DB, METER_CLIP_DB, METER_PEAK_FALL_DB_PER_SEC, METER_PEAK_HOLD_MS, METER_CLIP_HOLD_MS,
  refLocalFromTimeline, timelineFromRefLocal, displayTcSecs,
  meterDbfs, meterFraction, meterRest, meterState,
  GROUP_WINDOW_SECS, SCRUB_GRAIN_MIN_SECS, SCRUB_GRAIN_MAX_SECS, SCRUB_FADE_IN_SECS, SCRUB_FADE_OUT_SECS,
  AUDIO_CONTAINER, AUDIO_ENGINE, AUDIO_SILENT, AUDIO_DEFAULT_LANES, AUDIO_DEFAULT_CAM_A, AUDIO_DEFAULT_NONE,
  nativeVideoCue, nativeClipLane, nativeAudioAuthority, expectedClipLocal,
  scrubGrainSecs, scrubSegmentSlice, scrubGrainLane, scrubGrainPlan,
  groupAudioAuthority, groupAudioDefaults, groupLaneComposition, groupLaneSelected, groupSessionPlan,
  groupHeadClamp, groupHeadFraction, groupHeadSecs,
  DEAD_BAND_MS, SEEK_FRAMES, NUDGE, PASS_FRAMES, SEEK_WARN_PER_MIN, SEEK_COOLDOWN_SECS, SEEK_CONFIRM_SAMPLES,
  SEEK_LATENCY_SEED_MS, SEEK_LATENCY_MIN_MS, SEEK_LATENCY_MAX_MS, SEEK_EMA_ALPHA, RATE_MATCH_TOLERANCE,
  SEEK_LEAD_MAX_SECS, SEEK_LEAD_ALPHA, RATE_KEYS, SEEK_REASONS,
  frameMs, decideCorrection, applySeekPolicy, expectedMediaTime, wrappedSkewMs, audibleNow, isCovered,
  iterationOf, safeSeekTarget, clampLatencyMs, emaUpdate, seekLeadSecs, updateLead, seekSampleIsLearnable,
  rateKey, parseCalibration, calibratedKeyFor, biasMsFor, absStats, msToFrames, verdictForRate,
  seekRatePerMin, seekRateIsExcessive,
  EXPANDED_WIDTH_FRACTION, EXPANDED_MARGIN, EXPANDED_ASPECT, ZOOM_LEVELS, ZOOM_MIN_LEVEL, ZOOM_MAX_LEVEL, ZOOM_PAN_LIMIT,
  expandedViewerRect, clampZoomLevel, clampZoomPan, nextZoomLevel, pictureCrop, pictureCropPanBy,
  DIRECT_PLAY_EXTS, DIRECT_PLAY_CODECS, NATIVE_ONLY_CODECS, PICTURELESS_EXTS, PAUSED_LAYER, PAUSED_STILL,
  STILL_MIN_W, STILL_MAX_W, extOf, isDirectPlayable, hasPicture, pausedRenderer, stillPixelWidth,
  PROXY_HEIGHT, PROXY_LABEL, PROXY_FPS_TOL, PROXY_DUR_TOL_SECS, PROXY_DUR_TOL_FRACTION,
  proxyBadge, proxyPlacementCheck, proxyPollNeeded, proxyQueueSummary, formatCacheSize,
  TC_DAY_SECS: DAY_SECS, encodePathSegments, mediaUrl,
};
export { api as VPSyncCore };
