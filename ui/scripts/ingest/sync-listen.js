// The listen-to-sync tool of the clip-focus panel: plays a looped window of up to 30 s of the
// group's reference (hard left) and the matching stretch of the clip (hard right) through web
// audio, so that a slip of a frame or two is heard as slap or phasing. It keeps a playhead over
// the strips the host panel draws, steps it by frames, offers mute / solo / split, meters and
// the zoom and amplitude presets the host draws with. It writes nothing into the project: the
// host nudges the placement and tells us through onOffsetChange.
// It fills SyncListen (sync-slots.js); its pure rules are on SyncListen.logic for node's tests.
import { TobrelPageLogic } from '../page-logic.js';
import { esc } from '../page-kit.js';
import { ensureLiveAudioCtx, audioCtxRelease, registerPlayer } from '../playback/audio-ctx.js';
import { VPSyncCore } from '../playback/vp-sync-core.js';
import * as slots from './sync-slots.js';
import { SyncListen, VideoPlayback } from './sync-slots.js';
import { tobrelDataUriBytes, tobrelErrorText } from '../bridge.js';
import { currentTab } from '../shell/shell-state.js';
import { TobrelTimecode } from '../timecode.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const W = root;

const ZOOMS = [1, 2, 4, 8];
const AMPS = [1, 2, 4];
const WINDOW_MAX_SECS = 30;
const SEG_MIN_SECS = 0.2;
const SEG_MAX_SECS = 30;
const OFFSET_DEBOUNCE_MS = 80;
const LOOKAHEAD_SECS = 1;
const TICK_MS = 200;
const START_LEAD_SECS = 0.02;
const FIRST_LOOP_SECS = 0.12;
const SCAN_MAX_SECS = 180;
const SCAN_STEP_SECS = 0.5;
const ACTIVE_LEAD_SECS = 2;
const METER_POLL_MS = 100;
const ANALYSER_SIZE = 4096;
const DEFAULT_FPS = 25;
const CTX_OWNER = 'slv';
const NO_TC = '--:--:--:--';

const TEXT = {
  nothing: 'Nothing to play — this clip isn’t placed on the group timeline.',
  loading: 'Loading audio…',
  finding: 'Finding signal…',
  loadFailed: 'Couldn’t load audio — ',
  noDecodable: 'no decodable audio in this window.',
  scanFailed: '[SLV] signal scan failed — falling back to mid-overlap:',
};

const TIPS = {
  split: 'Pan the reference hard left and this clip hard right — a 1–2 frame error reads as slap/phasing',
  mono: 'Both in the centre — the mixed echo test',
  zoomOut: 'Zoom out',
  zoomIn: 'Zoom in around the lock point',
  amp: 'Waveform display gain. A picture control only; it never changes the analysis',
  ampButton: (g) => `Waveform display gain ×${g} — a picture control; it never touches analysis`,
  play: 'Play the reference and this clip together · click a strip to listen from there',
  loop: 'Loop the playback window',
  stepBack: 'Step the playhead one frame back · Shift = 10 frames',
  stepFwd: 'Step the playhead one frame forward · Shift = 10 frames',
  seek: 'Click to put the playhead here in the listen window',
  mute: { ref: 'Mute the reference', clip: 'Mute this clip' },
  solo: { ref: 'Solo the reference', clip: 'Solo this clip' },
  meter: {
    ref: 'The reference’s level in the mix — after M/S. Red = clipping.',
    clip: 'This clip’s level in the mix — after M/S. Red = clipping.',
  },
  meterNa: 'This clip is playing its own soundtrack — there are no separate lanes to meter',
};

const finite = Number.isFinite; // never true of a non-number
const clamp = (x, a, b) => Math.min(b, Math.max(a, x));
const roundTo = (v, step) => Math.round(v / step) * step;
const positive = (v) => finite(v) && v > 0;

// ---- pure rules -----------------------------------------------------------------------------

// The part of the drawn stretch where the placed clip actually sounds.
function overlapOf(geom, lock) {
  const clipDur = positive(geom.clipDur) ? geom.clipDur : WINDOW_MAX_SECS;
  const start = Math.max(lock, geom.winStart, 0);
  let end = Math.min(lock + clipDur, geom.winStart + geom.winSpan);
  if (positive(geom.refDur)) end = Math.min(end, geom.refDur);
  return { start, end };
}

function deriveListenWindow(geom, lock, placementSecs, anchor) {
  const winStart = finite(geom.winStart) ? geom.winStart : 0;
  const winSpan = finite(geom.winSpan) ? geom.winSpan : 0;
  if (!geom.refPath) {
    const span = Math.max(1, Math.min(WINDOW_MAX_SECS, positive(geom.clipDur) ? geom.clipDur : WINDOW_MAX_SECS));
    const drawn = winSpan > 0 ? winSpan : positive(geom.clipDur) ? geom.clipDur : span;
    const start = Math.max(0, winStart + Math.max(0, (drawn - span) / 2));
    return { start, len: span, end: start + span };
  }
  const given = finite(placementSecs);
  let placement;
  if (given) placement = placementSecs;
  else {
    const ov = overlapOf({ ...geom, winStart, winSpan }, lock);
    placement = ov.end > ov.start ? (ov.start + ov.end) / 2 : lock;
  }
  let start = given && anchor === 'start' ? placement : placement - WINDOW_MAX_SECS / 2;
  let end = start + WINDOW_MAX_SECS;
  if (start < winStart) { start = winStart; end = start + WINDOW_MAX_SECS; }
  if (end > winStart + winSpan) { end = winStart + winSpan; start = Math.max(winStart, end - WINDOW_MAX_SECS); }
  start = Math.max(0, start);
  if (positive(geom.refDur)) end = Math.min(end, geom.refDur);
  const len = Math.max(1, Math.min(WINDOW_MAX_SECS, end - start));
  return { start, len, end: start + len };
}

// The clip-local span in which to look for the sound's start, or null when it is too short.
function activityScanOf(geom, lock) {
  if (!geom.refPath || !geom.clipPath) return null;
  const ov = overlapOf(geom, lock);
  const ovLen = ov.end - ov.start;
  if (!(ovLen > 1)) return null;
  const rawStart = Math.max(0, ov.start - lock);
  let rawLen = Math.min(ovLen, SCAN_MAX_SECS);
  if (positive(geom.clipDur)) rawLen = Math.min(rawLen, geom.clipDur - rawStart);
  const start = Math.max(0, roundTo(rawStart, SCAN_STEP_SECS));
  const len = roundTo(rawLen, SCAN_STEP_SECS);
  if (!(len >= 2)) return null;
  return { start, len, key: `${geom.clipPath}|${start.toFixed(1)}|${len.toFixed(1)}` };
}

// Places the window so that the active sound starts 2 s after the window start.
function activityCentre(answer, lock) {
  return finite(answer) ? answer + lock + (WINDOW_MAX_SECS / 2 - ACTIVE_LEAD_SECS) : null;
}

// The clip-local stretch of the clip that the window needs.
function clipSpanOf(win, geom, lock) {
  const start = Math.max(0, win.start - lock);
  const len = positive(geom.clipDur) ? Math.min(WINDOW_MAX_SECS, geom.clipDur - start) : WINDOW_MAX_SECS;
  return { start, len: Math.max(0, len) };
}

function segmentRequest(start, len) {
  return { startSecs: Math.max(0, start), durationSecs: clamp(len, SEG_MIN_SECS, SEG_MAX_SECS) };
}

function iterationOf(clock, t0, len) {
  if (!(len > 0) || !finite(clock) || !finite(t0)) return 0;
  return Math.max(0, Math.floor((clock - t0) / len));
}

// One loop iteration of the reference: joins late (from the clock) rather than early.
function refIteration(i, t0, len, clock) {
  const T = t0 + i * len;
  const at = Math.max(T, clock + START_LEAD_SECS);
  if (at - T >= len - 0.05) return null;
  return { when: at, offset: at - T, duration: len - (at - T) };
}

// One loop iteration of the clip: the part of the held clip buffer that falls in the window at
// the live placement (shift = the clip-local second heard at the window start).
function clipIteration(i, p) {
  const T = p.t0 + i * p.winLen;
  const shift = p.winStart - p.lock;
  let lo = Math.max(0, p.bufStart - shift);
  const hi = Math.min(p.winLen, p.bufStart + p.bufLen - shift);
  lo = Math.max(lo, p.clock + START_LEAD_SECS - T);
  if (!(hi > lo + 0.02)) return null;
  return { when: T + lo, offset: shift + lo - p.bufStart, duration: hi - lo };
}

// Whether the held clip buffer covers what the window needs at this placement (10 ms slack).
function clipBufferCovers(p) {
  const shift = p.winStart - p.lock;
  const needStart = Math.max(0, shift);
  const needEnd = Math.min(positive(p.clipDur) ? p.clipDur : shift + p.winLen, shift + p.winLen);
  if (needEnd <= needStart) return true;
  if (!(p.bufLen > 0)) return false;
  return needStart >= p.bufStart - 0.01 && needEnd <= p.bufStart + p.bufLen + 0.01;
}

function mixOf(s) {
  const audible = (strip) => (strip === 'ref' && !s.hasRef ? false : s.solo ? s.solo === strip : !s.muted[strip]);
  const ref = audible('ref');
  const clip = audible('clip');
  return { ref, clip, refPan: s.split ? -1 : 0, clipPan: s.split ? 1 : 0 };
}

function whatText(mix, hasRef, adjusting) {
  if (mix.ref && mix.clip) return adjusting ? 'ref + clip at pending offset' : 'ref + clip';
  if (mix.clip) return hasRef ? 'clip only' : 'clip solo — no reference';
  if (mix.ref) return 'reference only';
  return 'nothing audible';
}

// What a key press asks of the tool, or null when the tool leaves the key alone.
function keyAction(e, env) {
  if (e.defaultPrevented || e.metaKey || e.ctrlKey) return null;
  if (typeof env.tab === 'string' && env.tab !== 'ingest') return null;
  if (!env.panelShown || env.modalOpen || env.typing) return null;
  // Alt+Space is taken and ignored, so that it does not press a focused toolbar button either.
  if (e.code === 'Space' || e.key === ' ') return { action: e.altKey ? 'none' : 'toggle' };
  if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    if (!env.adjusting) return null;
    const frames = (e.shiftKey ? 10 : 1) * (e.key === 'ArrowLeft' ? -1 : 1);
    return { action: e.altKey ? 'nudge' : 'step', frames };
  }
  return null;
}

function geometryIdentity(geom) {
  const ms = (v) => Math.round((finite(v) ? v : 0) * 1000);
  return [geom.clipPath, geom.refPath, ms(geom.winStart), ms(geom.winSpan)].join('|');
}

function stepPreset(list, value, dir) {
  const i = list.indexOf(value);
  return list[clamp((i < 0 ? 0 : i) + (dir > 0 ? 1 : -1), 0, list.length - 1)];
}

function levelsOf(samples) {
  let sum = 0;
  let n = 0;
  let peak = 0;
  for (let i = 0; i < samples.length; i++) {
    const v = samples[i];
    if (!Number.isFinite(v)) continue;
    sum += v * v;
    n += 1;
    peak = Math.max(peak, Math.abs(v));
  }
  return { rms: n ? Math.sqrt(sum / n) : 0, peak };
}

// ---- page helpers ---------------------------------------------------------------------------

const doc = () => (typeof document !== 'undefined' ? document : null);
const byId = (id) => { const d = doc(); return d ? d.getElementById(id) : null; };
const core = () => VPSyncCore;

const { optional: hostCall, moduleCall } = TobrelPageLogic.pageCalls('SLV');
const nativeCall = (name, ...args) => moduleCall(VideoPlayback, name, ...args);

const errorText = (e) => tobrelErrorText(e);

// ---- state ----------------------------------------------------------------------------------

const settings = {
  zoom: 1, amp: 2, loop: true, muted: { ref: false, clip: false }, solo: null, split: true,
  msg: { text: '', kind: null },
};
let stage = null;
let identity = null;
let chosenStart = null;
let head = null;
let headWasMoved = false;
let originAnchor = null;
let carried = null;
const activityCache = new Map();
let loadToken = 0;
let loading = false;
let loadingWin = null; // the window a play in progress is loading
let pb = null;
let debounceTimer = null;
const meter = { ref: null, clip: null, source: 'none', notAvailable: false, polls: 0, inFlight: false, lastAt: 0 };
restMeters();

// The placement heard now: the host's live value while it adjusts, else the stored one.
function liveLock(geom) {
  const g = geom || geometry();
  if (!g) return 0;
  if (typeof g.getLock === 'function') {
    try {
      const v = g.getLock();
      if (finite(v)) return v;
    } catch (_) { /* the stored placement stands */ }
  }
  return finite(g.lockSecs) ? g.lockSecs : 0;
}

function geometry() { return stage || (pb && pb.geom) || null; }
function hasRef() { const g = geometry(); return !!(g && g.refPath); }
function originSecs() { const g = geometry(); return g && finite(g.timelineOriginSecs) ? g.timelineOriginSecs : 0; }
function fpsOf() { const g = geometry(); return g && positive(g.fps) ? g.fps : DEFAULT_FPS; }
function currentMix() { return mixOf({ hasRef: hasRef(), muted: settings.muted, solo: settings.solo, split: settings.split }); }

function setMessage(text, kind) {
  settings.msg = { text: text || '', kind: kind || null };
  paintMessage();
}

function listenWindow() {
  if (pb) return { start: pb.winStart, len: pb.winLen, end: pb.winStart + pb.winLen };
  if (loading && loadingWin) return { ...loadingWin };
  if (!stage) return null;
  const lock = liveLock();
  return chosenStart !== null ? deriveListenWindow(stage, lock, chosenStart, 'start') : deriveListenWindow(stage, lock);
}

function shownHead() {
  if (!finite(head)) return null;
  const win = listenWindow();
  return win ? clamp(head, win.start, win.start + win.len) : head;
}

// Every move but a carried-in one marks the playhead moved; once moved, the host hears of each.
function moveHead(secs) {
  head = secs;
  headWasMoved = true;
  hostCall(slots.clipFocusPublishHead);
  paintHead();
}

// ---- audio ----------------------------------------------------------------------------------

async function obtainContext() {
  const ctx = await ensureLiveAudioCtx(CTX_OWNER);
  if (!ctx) throw new Error('no audio context');
  return { ctx, shared: true };
}

function releaseContext() {
  try { audioCtxRelease(CTX_OWNER); } catch (_) { /* nothing held then */ }
}

async function decodeSegment(ctx, path, start, len) {
  const req = segmentRequest(start, len);
  const wav = await W.tobrelInvoke('extract_playback_segment', { path, ...req });
  const uri = await W.tobrelInvoke('read_file_as_data_uri', { path: wav, mimeType: 'audio/wav' });
  const bytes = tobrelDataUriBytes(uri);
  const buffer = await ctx.decodeAudioData(bytes.buffer);
  return { buffer, start: req.startSecs, len: Math.min(req.durationSecs, buffer.duration) };
}

async function activeStart(scan) {
  if (activityCache.has(scan.key)) return activityCache.get(scan.key);
  let answer = null;
  try {
    const v = await W.tobrelInvoke('find_active_audio_start', {
      path: geometry().clipPath, startSecs: scan.start, durationSecs: scan.len,
    });
    answer = finite(v) ? v : null;
  } catch (e) {
    console.warn(TEXT.scanFailed, errorText(e));
  }
  activityCache.set(scan.key, answer);
  return answer;
}

function ownsAudio() { return nativeCall('ownsAudio') === true; }
// Playing is holding a transport (pb); busy is playing or loading.
function playing() { return pb !== null; }
function busy() { return playing() || loading; }

async function play() {
  if (busy()) stop('restart');
  if (!stage) { setMessage(TEXT.nothing, 'warn'); return; }
  const token = ++loadToken;
  loading = true;
  setMessage(TEXT.loading);
  refreshToolbar();
  const stale = () => token !== loadToken;
  let ctxInfo;
  try {
    ctxInfo = await obtainContext();
  } catch (e) {
    failLoad(token, errorText(e));
    return;
  }
  if (stale()) { if (!busy()) releaseContext(); return; }
  const geom = stage;
  const lock = liveLock(geom);
  let win;
  if (chosenStart !== null) {
    win = deriveListenWindow(geom, lock, chosenStart, 'start');
  } else {
    setMessage(TEXT.finding);
    const scan = activityScanOf(geom, lock);
    const centre = scan ? activityCentre(await activeStart(scan), lock) : null;
    if (stale()) return;
    win = deriveListenWindow(geom, lock, centre === null ? undefined : centre);
    setMessage(TEXT.loading);
  }
  loadingWin = win;
  moveHead(win.start);
  const span = clipSpanOf(win, geom, lock);
  const native = ownsAudio();
  let refBuf = null;
  let clipSeg = null;
  let failure = null;
  if (!native) {
    const [r, c] = await Promise.allSettled([
      geom.refPath ? decodeSegment(ctxInfo.ctx, geom.refPath, win.start, win.len) : null,
      span.len > SEG_MIN_SECS ? decodeSegment(ctxInfo.ctx, geom.clipPath, span.start, span.len) : null,
    ]);
    if (stale()) return;
    for (const s of [r, c]) if (s.status === 'rejected' && failure === null) failure = errorText(s.reason);
    refBuf = r.status === 'fulfilled' && r.value ? r.value.buffer : null;
    clipSeg = c.status === 'fulfilled' ? c.value : null;
    if (!refBuf && !clipSeg) { failLoad(token, failure === null ? TEXT.noDecodable : failure); return; }
  }
  const d = doc();
  if (d && d.hidden) { stop('hidden'); return; }
  startPlayback(token, ctxInfo, geom, win, refBuf, clipSeg, native);
  setMessage(failure === null ? '' : TEXT.loadFailed + failure.slice(0, 220), failure === null ? null : 'warn');
}

function failLoad(token, text) {
  if (token !== loadToken) return;
  teardown();
  setMessage(TEXT.loadFailed + String(text).slice(0, 220), 'warn');
  refreshToolbar();
}

function stripNodes(ctx, pan) {
  const gain = ctx.createGain();
  const out = typeof ctx.createStereoPanner === 'function' ? ctx.createStereoPanner() : null;
  if (out) out.pan.value = pan;
  const analyser = ctx.createAnalyser();
  analyser.fftSize = ANALYSER_SIZE;
  analyser.smoothingTimeConstant = 0;
  gain.connect(out || ctx.destination);
  if (out) out.connect(ctx.destination);
  (out || gain).connect(analyser);
  return { gain, pan: out, analyser, samples: null };
}

function startPlayback(token, ctxInfo, geom, win, refBuf, clipSeg, native) {
  const { ctx } = ctxInfo;
  const mix = currentMix();
  pb = {
    token, ctx, shared: ctxInfo.shared, geom, native,
    winStart: win.start, winLen: win.len,
    refBuf, clipBuf: clipSeg ? clipSeg.buffer : null,
    clipStart: clipSeg ? clipSeg.start : 0, clipLen: clipSeg ? clipSeg.len : 0,
    nodes: native ? {} : { ref: stripNodes(ctx, mix.refPan), clip: stripNodes(ctx, mix.clipPan) },
    sources: { ref: [], clip: [] },
    next: { ref: 0, clip: 0 },
    last: settings.loop ? Infinity : 0,
    t0: ctx.currentTime + FIRST_LOOP_SECS,
    tick: null, frame: null, reloading: false, reloadAgain: false,
  };
  loading = false;
  loadingWin = null;
  meter.source = native ? 'native' : 'webaudio';
  applyMix(true);
  schedule();
  pb.tick = setInterval(onTick, TICK_MS);
  requestFrame();
  refreshToolbar();
  nativeCall('onSlvPlay');
}

function startSource(strip, buffer, plan) {
  const src = pb.ctx.createBufferSource();
  src.buffer = buffer;
  src.connect(pb.nodes[strip].gain);
  const list = pb.sources[strip];
  src.onended = () => {
    const i = list.indexOf(src);
    if (i >= 0) list.splice(i, 1);
  };
  src.start(plan.when, plan.offset, plan.duration);
  list.push(src);
}

function schedule() {
  if (!pb || pb.native) return;
  const clock = pb.ctx.currentTime;
  const horizon = clock + LOOKAHEAD_SECS;
  const due = (i) => i <= pb.last && pb.t0 + i * pb.winLen < horizon;
  if (pb.refBuf) {
    for (; due(pb.next.ref); pb.next.ref++) {
      const plan = refIteration(pb.next.ref, pb.t0, pb.winLen, clock);
      if (plan) startSource('ref', pb.refBuf, plan);
    }
  }
  if (pb.clipBuf) {
    const p = {
      t0: pb.t0, winStart: pb.winStart, winLen: pb.winLen, lock: liveLock(),
      bufStart: pb.clipStart, bufLen: pb.clipLen, clock,
    };
    for (; due(pb.next.clip); pb.next.clip++) {
      const plan = clipIteration(pb.next.clip, p);
      if (plan) startSource('clip', pb.clipBuf, plan);
    }
  }
}

function stopSources(strip) {
  for (const src of pb.sources[strip].splice(0)) {
    src.onended = null;
    try { src.stop(); } catch (_) { /* never started or already stopped */ }
    try { src.disconnect(); } catch (_) { /* already disconnected */ }
  }
}

function currentIteration() { return pb ? iterationOf(pb.ctx.currentTime, pb.t0, pb.winLen) : 0; }

function onTick() {
  if (!pb) return;
  if (Number.isFinite(pb.last) && pb.ctx.currentTime > pb.t0 + (pb.last + 1) * pb.winLen) {
    stop('end-of-window');
    return;
  }
  schedule();
}

function requestFrame() {
  const raf = typeof W.requestAnimationFrame === 'function' ? W.requestAnimationFrame.bind(W) : (f) => setTimeout(f, 16);
  pb.frame = raf(onFrame);
}

function cancelFrame(id) {
  if (id === null) return;
  if (typeof W.cancelAnimationFrame === 'function') W.cancelAnimationFrame(id);
  clearTimeout(id);
}

function onFrame() {
  if (!pb) return;
  const clock = pb.ctx.currentTime;
  const into = clock < pb.t0 ? 0 : (clock - pb.t0) % pb.winLen;
  moveHead(pb.winStart + into);
  updateMeters();
  if (pb) requestFrame();
}

function applyMix(immediate) {
  const mix = currentMix();
  if (pb && !pb.native) {
    const now = pb.ctx.currentTime;
    for (const strip of ['ref', 'clip']) {
      const n = pb.nodes[strip];
      const target = mix[strip] ? 1 : 0;
      if (immediate) n.gain.gain.value = target;
      else n.gain.gain.setTargetAtTime(target, now, 0.015);
      if (n.pan) n.pan.pan.value = strip === 'ref' ? mix.refPan : mix.clipPan;
    }
  }
  nativeCall('onSlvMix', { ref: mix.ref, clip: mix.clip, split: settings.split });
}

function teardown() {
  clearTimeout(debounceTimer);
  debounceTimer = null;
  loadToken += 1;
  loading = false;
  loadingWin = null;
  if (pb) {
    clearInterval(pb.tick);
    cancelFrame(pb.frame);
    stopSources('ref');
    stopSources('clip');
    for (const n of Object.values(pb.nodes)) {
      for (const node of [n.gain, n.pan, n.analyser]) {
        if (node) { try { node.disconnect(); } catch (_) { /* already gone */ } }
      }
    }
    pb = null;
  }
  releaseContext();
  restMeters();
  removeOverlays();
}

function stop(reason) {
  teardown();
  setMessage('');
  refreshToolbar();
  nativeCall('onSlvStop', reason);
}

// ---- placement changes ----------------------------------------------------------------------

function onOffsetChange() {
  clearTimeout(debounceTimer);
  debounceTimer = null;
  if (!pb) { refreshToolbar(); return; }
  debounceTimer = setTimeout(() => { debounceTimer = null; followPlacement(); }, OFFSET_DEBOUNCE_MS);
}

function coverageOf(lock) {
  const g = pb.geom;
  return clipBufferCovers({
    winStart: pb.winStart, winLen: pb.winLen, lock, clipDur: g.clipDur,
    bufStart: pb.clipStart, bufLen: pb.clipBuf ? pb.clipLen : 0,
  });
}

function followPlacement() {
  if (!pb || pb.native) return;
  stopSources('clip');
  pb.next.clip = currentIteration();
  schedule();
  paintToolbarText();
  if (!coverageOf(liveLock())) reloadClip();
}

// One clip reload at a time; a placement that moves again meanwhile is checked once it lands.
function reloadClip() {
  if (pb.reloading) { pb.reloadAgain = true; return; }
  const mine = pb;
  const lock = liveLock();
  const span = clipSpanOf({ start: mine.winStart, len: mine.winLen }, mine.geom, lock);
  if (!(span.len > SEG_MIN_SECS)) return;
  mine.reloading = true;
  decodeSegment(mine.ctx, mine.geom.clipPath, span.start, span.len)
    .then((seg) => {
      if (pb !== mine || mine.token !== loadToken) return;
      mine.clipBuf = seg.buffer;
      mine.clipStart = seg.start;
      mine.clipLen = seg.len;
      stopSources('clip');
      mine.next.clip = currentIteration();
      schedule();
    })
    .catch((e) => { if (pb === mine) setMessage(TEXT.loadFailed + errorText(e).slice(0, 220), 'warn'); })
    .finally(() => {
      mine.reloading = false;
      if (pb === mine && mine.reloadAgain) {
        mine.reloadAgain = false;
        if (!coverageOf(liveLock())) reloadClip();
      }
    });
}

// ---- playhead, stage and window -------------------------------------------------------------

function frameStep(deltaFrames) {
  const d = Math.trunc(Number(deltaFrames));
  if (!d) return;
  if (busy()) stop('frame-step');
  const win = listenWindow();
  if (!win) return;
  const from = finite(head) ? clamp(head, win.start, win.start + win.len) : win.start;
  moveHead(clamp(from + d / fpsOf(), win.start, win.start + win.len));
  refreshToolbar();
  nativeCall('onSlvStep');
}

function seekToFraction(frac) {
  const f = clamp(finite(frac) ? frac : 0, 0, 1);
  const win = listenWindow();
  if (!win) return;
  const t = win.start + f * win.len;
  if (busy()) {
    if (hasRef()) chosenStart = t;
    moveHead(t);
    play();
    return;
  }
  moveHead(t);
  refreshToolbar();
  nativeCall('onPlayheadChange');
}

function clickStrip(frac) {
  if (!stage) return;
  const t = stage.winStart + clamp(frac, 0, 1) * stage.winSpan;
  if (stage.refPath) chosenStart = t;
  moveHead(t);
  if (busy()) { play(); return; }
  refreshToolbar();
  nativeCall('onListenWindowChange');
}

function setStage(geom) {
  if (!geom) { clearStage(); return; }
  const id = geometryIdentity(geom);
  if (id !== identity) {
    identity = id;
    chosenStart = null;
    head = null;
    originAnchor = null;
    headWasMoved = false;
  }
  stage = { ...geom };
  if (carried !== null) {
    const core_ = core();
    const origin = finite(stage.timelineOriginSecs) ? stage.timelineOriginSecs : 0;
    const local = core_ ? core_.refLocalFromTimeline(carried, origin) : carried - origin;
    if (stage.refPath) chosenStart = local;
    head = local;
    originAnchor = carried;
    carried = null;
  }
  refreshToolbar();
}

function clearStage() {
  stage = null;
  identity = null;
  chosenStart = null;
  head = null;
  originAnchor = null;
  headWasMoved = false;
  removeOverlays();
  refreshToolbar();
}

function carryPlayhead(timelineSecs) {
  if (!finite(timelineSecs)) return false;
  carried = timelineSecs;
  return true;
}

function playheadTimeline() {
  if (!headWasMoved && originAnchor !== null) return originAnchor;
  const h = shownHead();
  if (h === null) return null;
  const c = core();
  return c ? c.timelineFromRefLocal(h, originSecs()) : h + originSecs();
}

function setPlayheadOrigin(ctxSeconds) {
  if (pb && pb.native && !pb.refBuf && !pb.clipBuf && finite(ctxSeconds)) pb.t0 = ctxSeconds;
}

// ---- timecode -------------------------------------------------------------------------------

function tcFacts(refLocal) {
  const g = geometry();
  const tcd = (g && g.tcDisplay) || null;
  const anchor = tcd && finite(tcd.anchorSecs) ? tcd.anchorSecs : null;
  const fps = tcd && positive(tcd.fps) ? tcd.fps : g && positive(g.fps) ? g.fps : undefined;
  const c = core();
  const groupSecs = finite(refLocal) && c ? c.timelineFromRefLocal(refLocal, originSecs()) : null;
  const displaySecs = groupSecs !== null && c ? c.displayTcSecs(groupSecs, anchor === null ? NaN : anchor) : null;
  // The moment on the stage's clock, at the stepping rate where the clock names none.
  const clock = { ...(tcd || {}), fps };
  const fmt = (s) => (finite(s) ? TobrelTimecode.clockText(s, clock) : NO_TC);
  return { anchor, fps, groupSecs, displaySecs, text: fmt(groupSecs), fmt, tcd };
}

function tcDiag() {
  const f = tcFacts(shownHead());
  return {
    mode: f.anchor === null ? 'relative' : 'tod',
    groupSecs: f.groupSecs, displaySecs: f.displaySecs, text: f.text,
    anchor: f.anchor, anchorText: f.anchor === null ? NO_TC : f.fmt(0),
    fps: f.fps === undefined ? null : f.fps,
    refPath: f.tcd ? f.tcd.refPath || null : null, refTc: f.tcd ? f.tcd.refTc || null : null,
  };
}

function rangeText() {
  const win = listenWindow();
  if (!win) return '';
  return `${tcFacts(win.start).text} → ${tcFacts(win.start + win.len).text}`;
}

// ---- meters ---------------------------------------------------------------------------------

function restMeters() {
  const c = core();
  const rest = c ? c.meterRest() : null;
  meter.ref = rest;
  meter.clip = rest && { ...rest };
  meter.source = 'none';
  meter.notAvailable = false;
  meter.lastAt = 0;
  paintMeters();
}

function nowMs() {
  return typeof performance !== 'undefined' && performance.now ? performance.now() : Date.now();
}

function feedMeters(levels, dtMs) {
  const c = core();
  if (!c) return;
  for (const strip of ['ref', 'clip']) {
    const l = levels[strip] || { rms: 0, peak: 0 };
    meter[strip] = c.meterState({ rms: l.rms, peak: l.peak, prev: meter[strip], dtMs, live: true });
  }
  meter.polls += 1;
  paintMeters();
}

function updateMeters() {
  const now = nowMs();
  if (meter.lastAt && now - meter.lastAt < METER_POLL_MS) return;
  const dtMs = meter.lastAt ? now - meter.lastAt : 0;
  meter.lastAt = now;
  if (pb.native) {
    if (meter.inFlight) return;
    meter.inFlight = true;
    const mine = pb;
    W.tobrelInvoke('native_meters', {})
      .then((a) => {
        if (pb !== mine) return;
        if (!a || a.tapsLive === false) { meter.notAvailable = true; paintMeters(); return; }
        meter.notAvailable = false;
        feedMeters({ ref: a.ref, clip: a.clip }, dtMs);
      })
      .catch(() => { /* the next poll tries again */ })
      .finally(() => { meter.inFlight = false; });
    return;
  }
  const levels = {};
  for (const strip of ['ref', 'clip']) {
    const n = pb.nodes[strip];
    if (!n || typeof n.analyser.getFloatTimeDomainData !== 'function') continue;
    if (!n.samples) n.samples = new Float32Array(n.analyser.fftSize);
    n.analyser.getFloatTimeDomainData(n.samples);
    levels[strip] = levelsOf(n.samples);
  }
  feedMeters(levels, dtMs);
}

function meters() {
  return {
    ref: meter.ref, clip: meter.clip, source: meter.source, notAvailable: meter.notAvailable,
    polls: meter.polls, inFlight: meter.inFlight, analysers: pb ? Object.keys(pb.nodes).length : 0,
  };
}

// ---- markup ---------------------------------------------------------------------------------

const icon = (name) => `<svg class="icon icon-14" aria-hidden="true"><use href="#${name}"/></svg>`;
// Markup starts in the current state; refreshToolbar keeps it there.
const pressed = (on) => `aria-pressed="${on ? 'true' : 'false'}" class="cft-btn${on ? ' is-on' : ''}`;
const disabled = (off) => (off ? ' disabled' : '');

function legendCtlHtml(strip) {
  const s = strip === 'ref' ? 'ref' : 'clip';
  const off = disabled(s === 'ref' && !!geometry() && !hasRef());
  return `<span class="cft-strip-ctl" data-strip="${s}">`
    + `<button type="button" id="cft-${s}-M" ${pressed(settings.muted[s])} cft-ms" title="${esc(TIPS.mute[s])}"${off} data-cft-action="mute" data-cft-arg="${s}">M</button>`
    + `<button type="button" id="cft-${s}-S" ${pressed(settings.solo === s)} cft-ms" title="${esc(TIPS.solo[s])}"${off} data-cft-action="solo" data-cft-arg="${s}">S</button>`
    + `<span id="cft-meter-${s}" class="cft-meter" title="${esc(TIPS.meter[s])}" data-db="-60.0">`
    + `<span id="cft-meter-${s}-fill" class="cft-meter-fill"></span><span id="cft-meter-${s}-peak" class="cft-meter-peak"></span></span>`
    + '</span>';
}

function transportHtml() {
  return '<span class="cft-transport">'
    + `<button type="button" id="cft-step-back" class="cft-btn" title="${esc(TIPS.stepBack)}" data-cft-action="step" data-cft-arg="-1">${icon('i-chevron-left')}</button>`
    + `<button type="button" id="cft-play" ${pressed(busy())} cft-play" title="${esc(TIPS.play)}" aria-keyshortcuts="Space" data-cft-action="play">${icon(busy() ? 'i-square' : 'i-play')}</button>`
    + `<button type="button" id="cft-step-fwd" class="cft-btn" title="${esc(TIPS.stepFwd)}" data-cft-action="step" data-cft-arg="1">${icon('i-chevron-right')}</button>`
    + `<button type="button" id="cft-loop" ${pressed(settings.loop)}" title="${esc(TIPS.loop)}" data-cft-action="loop">${icon('i-repeat')}</button>`
    + `<span id="cft-tc" class="cft-tc">${NO_TC}</span>`
    + `<span id="cft-seek" class="cft-seek" title="${esc(TIPS.seek)}"><span id="cft-seek-fill" class="cft-seek-fill"></span></span>`
    + '<span id="cft-range" class="cft-range"></span>'
    + '</span>';
}

function transportBarHtml(surfaceRowHtml) {
  return `<div class="cft-transport-bar">${transportHtml()}${surfaceRowHtml || ''}</div>`;
}

// File and reference names come from the editor's disks: they enter the markup escaped.
function toolbarHtml(opts) {
  const o = opts || {};
  const refName = o.refName || (stage && stage.refLabel) || 'Reference';
  const clipName = o.clipName || (stage && stage.clipName) || 'Clip';
  const atEnd = { out: settings.zoom <= ZOOMS[0], in: settings.zoom >= ZOOMS[ZOOMS.length - 1] };
  const zoomBtn = (dir, tip, glyph) => `<button type="button" class="cft-btn" data-zoom="${dir}" title="${esc(tip)}"${disabled(atEnd[dir])} data-cft-action="zoom" data-cft-arg="${dir}">${glyph}</button>`;
  const ampBtn = (g) => `<button type="button" ${pressed(settings.amp === g)}" data-amp="${g}" title="${esc(TIPS.ampButton(g))}" data-cft-action="amp" data-cft-arg="${g}">×${g}</button>`;
  const stripRow = (s, name, side) => `<span class="cft-strip" data-strip="${s}">`
    + `<span class="cft-side" data-side="${side}"${settings.split ? '' : ' hidden'}>${side}</span><span class="cft-strip-name">${esc(name)}</span>${legendCtlHtml(s)}</span>`;
  return '<div id="clipfocus-toolbar" class="clipfocus-toolbar">'
    + (o.transport ? transportHtml() : '')
    + '<span class="cft-group"><span class="cft-label">Output</span>'
    + `<button type="button" id="cft-split" ${pressed(settings.split)}" title="${esc(TIPS.split)}" data-cft-action="split" data-cft-arg="true">Split L/R</button>`
    + `<button type="button" id="cft-mono" ${pressed(!settings.split)}" title="${esc(TIPS.mono)}" data-cft-action="split" data-cft-arg="false">Mono</button></span>`
    + (o.strips ? `<span class="cft-group cft-strips">${stripRow('ref', refName, 'L')}${stripRow('clip', clipName, 'R')}</span>` : '')
    + `<span id="cft-zoom" class="cft-group"><span class="cft-label">Zoom</span>${zoomBtn('out', TIPS.zoomOut, '−')}`
    + `<span class="cft-zoom-val">${settings.zoom}×</span>${zoomBtn('in', TIPS.zoomIn, '+')}</span>`
    + `<span id="cft-amp" class="cft-group" title="${esc(TIPS.amp)}"><span class="cft-label">Amplitude</span>${AMPS.map(ampBtn).join('')}</span>`
    + `<span id="cft-what" class="cft-what">${esc(whatText(currentMix(), hasRef(), false))}</span>`
    + `<span id="cft-msg" class="cft-msg"${settings.msg.kind ? ` data-kind="${settings.msg.kind}"` : ''}>${esc(settings.msg.text)}</span>`
    + '</div>';
}

// ---- painting -------------------------------------------------------------------------------

function setPressed(el, on) {
  if (!el) return;
  el.setAttribute('aria-pressed', on ? 'true' : 'false');
  el.classList.toggle('is-on', !!on);
}

function paintMessage() {
  const el = byId('cft-msg');
  if (!el) return;
  el.textContent = settings.msg.text;
  if (settings.msg.kind) el.dataset.kind = settings.msg.kind;
  else delete el.dataset.kind;
}

function paintHead() {
  const h = shownHead();
  const tc = tcFacts(h).text;
  for (const id of ['cft-tc', 'clipfocus-legend-head']) { const el = byId(id); if (el) el.textContent = tc; }
  const fill = byId('cft-seek-fill');
  const win = listenWindow();
  if (fill) fill.style.width = win && h !== null ? `${(((h - win.start) / win.len) * 100).toFixed(3)}%` : '0%';
  paintOverlays();
}

function paintToolbarText() {
  const what = byId('cft-what');
  if (what) what.textContent = whatText(currentMix(), hasRef(), hostCall(slots.clipFocusIsAdjusting) === true);
  const range = rangeText();
  for (const id of ['cft-range', 'clipfocus-legend-win']) { const el = byId(id); if (el) el.textContent = range; }
}

// Repaints all the tool shows: the toolbar, the playhead, the overlays on the strips, the meters.
function refreshToolbar() {
  if (!doc()) return;
  const play = byId('cft-play');
  if (play) {
    setPressed(play, busy());
    const use = play.querySelector('use');
    if (use) use.setAttribute('href', busy() ? '#i-square' : '#i-play');
  }
  setPressed(byId('cft-loop'), settings.loop);
  setPressed(byId('cft-split'), settings.split);
  setPressed(byId('cft-mono'), !settings.split);
  const ref = hasRef();
  for (const s of ['ref', 'clip']) {
    const m = byId(`cft-${s}-M`);
    const so = byId(`cft-${s}-S`);
    setPressed(m, settings.muted[s]);
    setPressed(so, settings.solo === s);
    if (s === 'ref') { if (m) m.disabled = !ref; if (so) so.disabled = !ref; }
  }
  const d = doc();
  for (const el of d.querySelectorAll('.cft-side')) el.hidden = !settings.split;
  const zoom = byId('cft-zoom');
  if (zoom) {
    const out = zoom.querySelector('[data-zoom="out"]');
    const inn = zoom.querySelector('[data-zoom="in"]');
    if (out) out.disabled = settings.zoom <= ZOOMS[0];
    if (inn) inn.disabled = settings.zoom >= ZOOMS[ZOOMS.length - 1];
    const val = zoom.querySelector('.cft-zoom-val');
    if (val) val.textContent = `${settings.zoom}×`;
  }
  const amp = byId('cft-amp');
  if (amp) for (const b of amp.querySelectorAll('[data-amp]')) setPressed(b, Number(b.dataset.amp) === settings.amp);
  paintMessage();
  paintToolbarText();
  paintHead();
  paintMeters();
}

function paintMeters() {
  if (!doc()) return;
  for (const s of ['ref', 'clip']) {
    const el = byId(`cft-meter-${s}`);
    const st = meter[s];
    if (!el || !st) continue;
    const fill = byId(`cft-meter-${s}-fill`);
    const peak = byId(`cft-meter-${s}-peak`);
    if (fill) fill.style.width = `${(st.level * 100).toFixed(1)}%`;
    if (peak) peak.style.left = `${(st.peak * 100).toFixed(1)}%`;
    el.classList.toggle('is-clip', !!st.clip);
    el.classList.toggle('is-na', meter.notAvailable);
    el.title = meter.notAvailable ? TIPS.meterNa : TIPS.meter[s];
    el.dataset.db = st.db.toFixed(1);
  }
}

function overlay(stageEl, cls) {
  let el = stageEl.querySelector(`:scope > .${cls}`);
  if (!el) {
    el = doc().createElement('div');
    el.className = cls;
    el.setAttribute('aria-hidden', 'true');
    stageEl.appendChild(el);
  }
  return el;
}

function paintOverlays() {
  const el = byId('clipfocus-stage');
  const g = geometry();
  if (!el || !g || !(g.winSpan > 0)) return;
  const win = listenWindow();
  if (!win) return;
  const pct = (t) => `${(clamp((t - g.winStart) / g.winSpan, 0, 1) * 100).toFixed(3)}%`;
  const region = overlay(el, 'slv-region');
  region.style.left = pct(win.start);
  region.style.width = `calc(${pct(win.start + win.len)} - ${pct(win.start)})`;
  const h = shownHead();
  if (h === null) { const ph = el.querySelector(':scope > .slv-playhead'); if (ph) ph.remove(); return; }
  overlay(el, 'slv-playhead').style.left = pct(h);
}

function removeOverlays() {
  const el = byId('clipfocus-stage');
  if (!el) return;
  for (const o of el.querySelectorAll(':scope > .slv-region, :scope > .slv-playhead')) o.remove();
}

// ---- settings -------------------------------------------------------------------------------

function toggleMute(strip) {
  if (strip === 'ref' && !hasRef()) return;
  settings.muted[strip] = !settings.muted[strip];
  applyMix(false);
  refreshToolbar();
}

function toggleSolo(strip) {
  if (strip === 'ref' && !hasRef()) return;
  settings.solo = settings.solo === strip ? null : strip;
  applyMix(false);
  refreshToolbar();
}

function setSplit(on) {
  settings.split = on === undefined ? !settings.split : !!on;
  applyMix(false);
  refreshToolbar();
}

function toggleLoop() {
  settings.loop = !settings.loop;
  if (pb) {
    const cur = currentIteration();
    pb.last = settings.loop ? Infinity : cur;
    stopSources('ref');
    stopSources('clip');
    pb.next.ref = cur;
    pb.next.clip = cur;
    schedule();
  }
  nativeCall('onSlvLoopChange', settings.loop);
  refreshToolbar();
}

function setZoom(dirOrValue) {
  const next = ZOOMS.includes(dirOrValue) ? dirOrValue
    : stepPreset(ZOOMS, settings.zoom, dirOrValue === 'in' || dirOrValue > 0 ? 1 : -1);
  if (next === settings.zoom) return;
  settings.zoom = next;
  if (busy()) stop('zoom');
  hostCall(slots.clipFocusRerenderForView, 'zoom');
  refreshToolbar();
}

function setAmp(value) {
  const v = Number(value);
  if (!AMPS.includes(v) || v === settings.amp) return;
  settings.amp = v;
  hostCall(slots.clipFocusRerenderForView, 'amp');
  refreshToolbar();
}

function toggle() {
  if (busy()) { stop('toggle'); return Promise.resolve(); }
  return play();
}

// ---- page events ----------------------------------------------------------------------------

function isTypingTarget(t) {
  if (!t || !t.tagName) return false;
  const tag = t.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || !!t.isContentEditable;
}

function onKeyDown(e) {
  const d = doc();
  const panel = d.getElementById('sync-clipfocus');
  const act = keyAction(e, {
    tab: currentTab(),
    panelShown: !!panel && !panel.hidden && panel.getClientRects().length > 0,
    modalOpen: !!d.getElementById('confirm-modal-overlay'),
    typing: isTypingTarget(e.target),
    adjusting: hostCall(slots.clipFocusIsAdjusting) === true,
  });
  if (!act) return;
  e.preventDefault();
  if (act.action === 'toggle') toggle();
  else if (act.action === 'nudge') hostCall(slots.clipFocusNudge, act.frames);
  else if (act.action === 'step') frameStep(act.frames);
}

function fractionIn(el, e) {
  const r = el.getBoundingClientRect();
  return r.width > 0 ? clamp((e.clientX - r.left) / r.width, 0, 1) : 0;
}

// The toolbar's buttons say what they do in data-cft-action (and data-cft-arg); play goes through
// the slot every other player of the tool calls.
const TOOLBAR_ACTIONS = {
  mute: (arg) => toggleMute(arg),
  solo: (arg) => toggleSolo(arg),
  step: (arg, e) => syncListenFrameStep(Number(arg), e),
  play: () => slots.syncListenToggle(),
  loop: () => toggleLoop(),
  zoom: (arg) => setZoom(arg),
  amp: (arg) => setAmp(Number(arg)),
  split: (arg) => setSplit(arg === 'true'),
};

function onClick(e) {
  const t = e.target;
  if (!t || typeof t.closest !== 'function') return;
  const button = t.closest('[data-cft-action]');
  if (button && Object.hasOwn(TOOLBAR_ACTIONS, button.dataset.cftAction)) {
    TOOLBAR_ACTIONS[button.dataset.cftAction](button.dataset.cftArg, e);
    return;
  }
  const seek = t.closest('#cft-seek');
  if (seek) { seekToFraction(fractionIn(seek, e)); return; }
  const track = t.closest('[data-cf-track]');
  if (!track || !track.closest('#clipfocus-stage')) return;
  if (hostCall(slots.clipFocusConsumeDragClick) === true) return;
  clickStrip(fractionIn(track, e));
}

if (doc()) {
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('click', onClick);
}

// ---- what the other screens call ------------------------------------------------------------

Object.assign(SyncListen, {
  zoom: () => settings.zoom,
  amp: () => settings.amp,
  waveGain: () => (settings.amp === 1 ? undefined : settings.amp),
  toolbarHtml, legendCtlHtml, transportHtml, transportBarHtml, refreshToolbar,
  setStage, clearStage, onOffsetChange, stop,
  isPlaying: playing,
  message: () => ({ text: settings.msg.text, kind: settings.msg.kind }),
  frameStep, seekToFraction,
  playhead: shownHead,
  playheadTimeline, tcDiag,
  headMoved: () => headWasMoved,
  carryPlayhead,
  transport: () => (pb ? { ctx: pb.ctx, t0: pb.t0, start: pb.winStart, len: pb.winLen } : null),
  listenWindow,
  isLooping: () => settings.loop,
  audioSourceCount: () => (pb ? pb.sources.ref.length + pb.sources.clip.length : 0),
  meters, setPlayheadOrigin, deriveListenWindow,
  logic: {
    overlapOf, deriveListenWindow, activityScanOf, activityCentre, clipSpanOf, segmentRequest, iterationOf,
    refIteration, clipIteration, clipBufferCovers, mixOf, whatText, keyAction, geometryIdentity, stepPreset,
    levelsOf,
  },
});

registerPlayer({ isPlaying: playing, stop: (reason) => { stop(reason); return 'listen'; } });

slots.syncListenToggle.provide(toggle);
// A press of a step button: frames, ten at a time with Shift.
const syncListenFrameStep = (d, e) => frameStep(Number(d) * (e && e.shiftKey ? 10 : 1));

export { syncListenFrameStep, toggle as toggleSyncListen, toggleLoop as syncListenLoop, toggleMute as syncListenMute, toggleSolo as syncListenSolo, setSplit as syncListenSplit, setZoom as syncListenZoom, setAmp as syncListenAmp };
