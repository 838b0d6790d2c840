// The single-view player panel: the focused clip's picture beside the listen-to-sync tool. Paused
// it shows the exact frame (held by the native player or decoded as a still); playing, the native
// overlay sits exactly over the panel and runs picture and sound from one host instant, so a slip
// of a frame shows. The listen tool owns the transport and calls the onSlv* hooks; this module
// follows. The panel also punches in (1×, 2×, 4×, drag to pan), shows captions and opens a larger
// viewer. The native overlay covers the whole page, so whatever the page would draw over the
// picture is drawn natively while it is up. It fills VideoPlayback (sync-slots.js).
import { TobrelPageLogic } from '../page-logic.js';
import { byId, errText } from '../page-kit.js';
import { VPSyncCore } from '../playback/vp-sync-core.js';
import { SyncListen, ProxyReadiness, VideoPlayback } from './sync-slots.js';
import { currentTab } from '../shell/shell-state.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const W = root;
const OFFSET_DEBOUNCE_MS = 80;
const READY_TIMEOUT_MS = 8000;
const READY_POLL_MS = 60;
const LAYER_TIMEOUT_MS = 500;
const LAYER_POLL_MS = 40;
const LAYER_ROUNDS = 3;
const RECT_TIMEOUT_MS = 500;
const RECT_POLL_MS = 40;
const START_LEAD_SECS = 0.35;
const RELOCK_LEAD_SECS = 0.15;
const SETTLE_MS = 120;
const WATCH_MS = 120;
const HOLD_TIMEOUT_MS = 900;
const HOLD_POLL_MS = 25;
const TRACK_MS = 100;
const STILL_DEBOUNCE_MS = 80;
const SEG_MIN_SECS = 0.2;
const SEG_MAX_SECS = 30;
const DRAG_SLOP_PX = 4;
const XHEAD_H = 34;
const MIN_RECT = 8;

const HOSTS = {
  clipfocus: { column: 'clipfocus-vidcol', surface: 'sync-clipfocus', width: 320 },
  brollface: { column: 'brollface-vidcol', surface: 'sync-brollface', width: 320 },
  inspector: { column: 'analysis-broll-vidcol', surface: 'analysis-inspector-detail', width: 227 },
};
const BLOCKING_OVERLAYS = '.modal-overlay, .confirm-modal-overlay, .tool-missing-overlay, .welcome-overlay, #model-download-overlay';
const DIMMED = ['review-dimmed', 'picker-dimmed', 'inputs-dimmed'];
const CAPTION_OPEN = 'Use large viewer';
const CAPTION_CLOSE = 'Close large viewer';

const fin = Number.isFinite;
const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const now = () => Date.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const core = () => VPSyncCore;
const { moduleCall } = TobrelPageLogic.pageCalls('VP');
const listen = (m, ...a) => moduleCall(SyncListen, m, ...a);
const proxies = (m, ...a) => moduleCall(ProxyReadiness, m, ...a);
const hasNative = () => typeof W.tobrelInvoke === 'function' && !!W.tobrelBridge;
const invoke = (command, args) => W.tobrelInvoke(command, args || {});
const quiet = (p) => { p.then(null, () => {}); };

// A later attempt took over: the step gives up without a word.
class Superseded extends Error {}
// A start failure with its sentence and cause, as the panel shows it.
class RunFailure extends Error {
  constructor(text, cause) { super(text); this.text = text; this.cause = cause; }
}

const st = {
  geom: null, file: null, refFile: null, fps: 25,
  hasPicture: false, pictureIsRef: false, direct: false, playable: false, proxy: null,
  mounted: false, layerUp: false, loaded: false, rolling: false, held: false, heldSecs: null,
  token: 0, sessionGen: 0,
  slice: null, clipWav: null, refWav: null, refSlice: null, grainCells: new Map(),
  authority: null, mix: { ref: true, clip: true, split: true }, ltcMaskCount: 0, pausedRefLocal: null,
  layerInTree: null, layerFrames: null, attachAttempts: 0, attachFailed: false,
  lastError: null, proxyMismatch: null, proxyBadge: null, videoAudio: null,
  grainSeq: 0, starts: 0, restarts: 0, host: null,
  offsetTimer: null, stillTimer: null, watchTimer: null, trackTimer: null, rectTimer: null,
  subscribed: false, column: null, resizeObs: null,
  zoom: { level: 1, panX: 0, panY: 0 }, drag: null, swallowClick: false, expanded: false, nativeHint: null,
};

// ---- derived values -------------------------------------------------------------------------

const clipRecord = () => st.file || (st.geom ? { path: st.geom.clipPath } : null);
const refRecord = () => st.refFile || (st.geom && st.geom.refPath ? { path: st.geom.refPath } : null);
const pictureRecord = () => (st.pictureIsRef ? refRecord() : clipRecord());
const picturePath = () => (st.geom ? (st.pictureIsRef ? st.geom.refPath : st.geom.clipPath) : null);
const mediaPath = () => (st.proxy ? st.proxy.path : picturePath());
function clipLock() {
  const g = st.geom;
  if (!g) return 0;
  if (typeof g.getLock === 'function') {
    const v = g.getLock();
    if (fin(v)) return v;
  }
  return fin(g.lockSecs) ? g.lockSecs : 0;
}
const pictureLock = () => (st.pictureIsRef ? 0 : clipLock());
const pictureDur = () => (st.geom ? (st.pictureIsRef ? st.geom.refDur : st.geom.clipDur) : 0);
function mixGains() {
  const m = st.mix;
  return { refGain: m.ref ? 1 : 0, clipGain: m.clip ? 1 : 0, refPan: m.split ? -1 : 0, clipPan: m.split ? 1 : 0 };
}
const grainSecs = () => core().scrubGrainSecs(st.fps);

// ---- hosts and the panel --------------------------------------------------------------------

function currentHost() {
  if (currentTab() === 'analysis' && byId(HOSTS.inspector.column)) return 'inspector';
  const face = byId('sync-brollface');
  if (face && face.style.display && face.style.display !== 'none') return 'brollface';
  return 'clipfocus';
}

const PANEL_HTML = '<div class="vp-stage" id="vp-stage"><img class="vp-media vp-still" id="vp-still" alt="" draggable="false">'
  + '<div class="vp-catch" id="vp-catch" title="Click to expand"></div></div>'
  + '<div class="vp-foot"><span class="vp-note" id="vp-note"></span><button type="button" class="vp-src" id="vp-src"></button>'
  + '<span class="vp-zoomlvl" id="vp-zoomlvl"></span>'
  + '<button type="button" class="btn btn-quiet btn-icon vp-zoom" id="vp-zoom"><svg class="icon icon-14" aria-hidden="true"><use href="#i-zoom-in"/></svg></button>'
  + '<button type="button" class="btn btn-quiet btn-icon vp-expand" id="vp-expand"><svg class="icon icon-14" aria-hidden="true"><use href="#i-maximize-2"/></svg></button>'
  + '<span class="vp-state" id="vp-state"></span></div>';

function placePanel() {
  const host = currentHost();
  const column = byId(HOSTS[host].column);
  if (!column) return null;
  let panel = byId('vp-panel');
  if (panel && panel.parentElement !== column) {
    panel.parentElement.innerHTML = '';
    panel = null;
  }
  if (!panel) {
    panel = document.createElement('div');
    panel.id = 'vp-panel';
    panel.className = 'vp-panel';
    panel.innerHTML = PANEL_HTML; // fixed markup: nothing from outside
    column.innerHTML = '';
    column.appendChild(panel);
    wirePanel(panel);
  }
  st.host = host;
  watchColumn(column);
  return panel;
}

function watchColumn(column) {
  if (st.column === column) return;
  unwatchColumn();
  st.column = column;
  if (typeof W.ResizeObserver === 'function') {
    st.resizeObs = new W.ResizeObserver(onLayoutChange);
    st.resizeObs.observe(column);
  }
}
function unwatchColumn() {
  if (st.resizeObs) st.resizeObs.disconnect();
  st.resizeObs = null;
  st.column = null;
}

function setState(kind, text, note) {
  const s = byId('vp-state');
  if (s) { s.className = `vp-state vp-${kind}`; s.textContent = text; }
  const n = byId('vp-note');
  if (n) { n.textContent = note || ''; n.title = note || ''; }
}

// ---- proxies and the source chip ------------------------------------------------------------

function resolveProxy() {
  if (st.proxyMismatch) {
    if (st.lastError === st.proxyMismatch) st.lastError = null;
    st.proxyMismatch = null;
  }
  const p = proxies('proxyFor', picturePath());
  if (!p || !p.path) return null;
  const rec = pictureRecord() || {};
  const check = core().proxyPlacementCheck({ sourceFps: rec.frame_rate, proxyFps: p.fps, sourceDurSecs: rec.duration_secs, proxyDurSecs: p.durationSecs });
  if (!check.ok) {
    st.proxyMismatch = `The prepared proxy does not match this clip — ${check.detail}`;
    st.lastError = st.proxyMismatch;
    console.warn('[VP]', st.proxyMismatch);
    return null;
  }
  return { path: p.path, fps: p.fps, durationSecs: p.durationSecs, checked: check.checked };
}

function chipBadge() {
  const c = core();
  let b;
  if (st.direct) b = c.proxyBadge({ state: 'not_needed' });
  else {
    const status = proxies('statusFor', picturePath()) || {};
    b = { ...c.proxyBadge(status) };
    const refusal = proxies('lastRefusal', picturePath());
    if (refusal) b.title = refusal;
    if (status.state === 'ready' && !st.proxy) b = { kind: 'failed', text: 'Mismatch', title: st.lastError || '', action: null };
  }
  if (st.pictureIsRef) {
    const mark = `${(st.geom && st.geom.refLabel) || 'Reference'} · reference`;
    const lead = 'This is the REFERENCE camera’s picture — the focused clip is sound only.';
    b = { ...b, text: b.kind && b.kind !== 'original' ? `${mark} · ${b.text}` : mark, title: b.title ? `${lead} ${b.title}` : lead };
  }
  return b;
}

function paintChip() {
  const chip = byId('vp-src');
  if (!chip) return;
  if (!st.hasPicture || !st.geom) {
    st.proxyBadge = null;
    chip.textContent = '';
    chip.title = '';
    chip.className = 'vp-src';
    return;
  }
  const b = chipBadge();
  st.proxyBadge = b;
  chip.textContent = b.text || '';
  chip.title = b.title || '';
  chip.className = `vp-src${b.kind ? ` vp-src-${b.kind}` : ''}${b.action ? ' vp-src-action' : ''}`;
}

function onChipClick() {
  const b = st.proxyBadge;
  if (!b || !b.action || !st.geom) return;
  Promise.resolve(proxies('prepare', [picturePath()], true, true)).finally(paintChip);
}

function honestState() {
  const b = st.proxyBadge || chipBadge();
  switch (b.kind) {
    case 'preparing': setState('none', b.text, 'Preparing playback — the picture arrives when this finishes.'); break;
    case 'failed': setState('none', 'No playback', b.title); break;
    case 'needed': setState('none', 'No playback yet', 'Playback for this format arrives with proxies — PREPARE to make one now.'); break;
    case 'none': setState('none', 'No playback', b.title || 'No playback for this format.'); break;
    default: setState('none', 'No playback yet', 'Playback for this format arrives with proxies');
  }
}

function onProxyChange() {
  if (!st.mounted || !st.geom || !st.hasPicture || st.direct) return;
  const live = st.layerUp || st.rolling || st.held;
  if (!live) {
    const was = st.playable;
    st.proxy = resolveProxy();
    st.playable = !!st.proxy;
    if (st.playable !== was && st.playable) { registerPaths(); loadLtcCount(); }
    schedulePaused();
  } else if (!st.proxy && proxies('proxyFor', picturePath()) && !st.lastError) {
    const n = byId('vp-note');
    if (n) { n.textContent = 'Proxy ready — the next play uses it'; n.title = n.textContent; }
  }
  paintChip();
}
function subscribeProxy() {
  if (st.subscribed) return;
  proxies('onChange', onProxyChange);
  st.subscribed = true;
}
function unsubscribeProxy() {
  if (!st.subscribed) return;
  proxies('offChange', onProxyChange);
  st.subscribed = false;
}

// ---- playable list and LTC ------------------------------------------------------------------

async function registerPaths() {
  if (!hasNative() || !st.geom) return false;
  const paths = [...new Set([mediaPath(), st.geom.clipPath, st.geom.refPath].filter((p) => typeof p === 'string' && p))];
  try {
    await invoke('register_playable', { paths });
    return true;
  } catch (e) {
    console.warn('[VP] register_playable failed:', errText(e));
    return false;
  }
}

function loadLtcCount() {
  st.ltcMaskCount = 1;
  if (!hasNative() || !st.geom) return;
  const geom = st.geom;
  invoke('playback_ltc_mask_count', { path: geom.clipPath }).then(
    (n) => { if (st.geom === geom) st.ltcMaskCount = typeof n === 'number' && fin(n) ? n : 1; },
    () => { if (st.geom === geom) st.ltcMaskCount = 1; });
}

// ---- showing a stage ------------------------------------------------------------------------

function setStage(geom, info) {
  teardown();
  clearTimeout(st.offsetTimer);
  cancelStill();
  if (!geom || !geom.clipPath) { unmount(); return; }
  if (!placePanel()) { unmount(); return; }
  st.mounted = true;
  const before = picturePath();
  const c = core();
  st.geom = geom;
  st.file = (info && info.file) || null;
  st.refFile = (info && info.refFile) || null;
  const clipHas = c.hasPicture(clipRecord());
  st.pictureIsRef = !clipHas && !!geom.refPath && !!st.refFile && c.hasPicture(st.refFile);
  st.hasPicture = clipHas || st.pictureIsRef;
  if (picturePath() !== before) {
    st.pausedRefLocal = null;
    st.slice = null;
    st.clipWav = null;
    st.refWav = null;
    st.refSlice = null;
    st.grainCells.clear();
    st.lastError = null;
    resetZoom();
  }
  const rate = st.file && st.file.frame_rate;
  st.fps = fin(rate) && rate > 0 ? rate : 25;
  if (st.hasPicture) {
    st.direct = c.isDirectPlayable(pictureRecord(), 'native');
    st.proxy = st.direct ? null : resolveProxy();
    st.playable = st.direct || !!st.proxy;
    paintChip();
    subscribeProxy();
    if (!st.direct) proxies('onOpen', [picturePath()]);
  } else {
    st.direct = false;
    st.proxy = null;
    st.playable = false;
    paintChip();
  }
  if (st.playable) {
    registerPaths();
    loadLtcCount();
  } else {
    if (hasNative()) quiet(invoke('clear_playable', {}));
    st.ltcMaskCount = 0;
  }
  if (!st.hasPicture) showNoPicture();
  else if (st.playable && listen('isPlaying')) startNative(false);
  else renderStill();
}

function clearStage() { unmount(); }

function unmount() {
  teardown();
  setExpanded(false);
  resetZoom();
  clearTimeout(st.offsetTimer);
  cancelStill();
  const panel = byId('vp-panel');
  if (panel && panel.parentElement) panel.parentElement.innerHTML = '';
  unwatchColumn();
  unsubscribeProxy();
  const wasMounted = st.mounted || st.geom;
  Object.assign(st, {
    mounted: false, proxy: null, proxyBadge: null, geom: null, file: null, refFile: null, hasPicture: false,
    pictureIsRef: false, direct: false, playable: false, pausedRefLocal: null, slice: null, clipWav: null,
    refWav: null, refSlice: null, host: null,
  });
  st.grainCells.clear();
  if (wasMounted && hasNative()) quiet(invoke('clear_playable', {}));
}

// ---- the native run -------------------------------------------------------------------------

function stageRect() {
  const el = byId('vp-stage');
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 ? { x: r.left, y: r.top, w: r.width, h: r.height } : null;
}
function targetRect() {
  if (st.expanded) {
    const e = expandedRect();
    if (e.w > MIN_RECT && e.h > MIN_RECT) return e;
  }
  return stageRect();
}

function check(token) { if (token !== st.token || !st.mounted) throw new Superseded(); }

async function waitRect(token) {
  const deadline = now() + RECT_TIMEOUT_MS;
  for (;;) {
    check(token);
    const r = targetRect();
    if (r) return r;
    if (now() >= deadline) return null;
    await sleep(RECT_POLL_MS);
  }
}

async function mountOverlay(token) {
  const rect = await waitRect(token);
  if (!rect) return false;
  await invoke('native_spike_mount', rect);
  check(token);
  st.layerUp = true;
  paintHints();
  if (st.zoom.level > 1) applyZoom();
  startWatch();
  return true;
}

async function checkAttachment(token) {
  for (let round = 0; round < LAYER_ROUNDS; round++) {
    const deadline = now() + LAYER_TIMEOUT_MS;
    for (;;) {
      let answer;
      try { answer = await invoke('native_layer_ready', {}); } catch (_) { return true; }
      if (token !== st.token) return true;
      st.layerInTree = answer ? !!answer.placed : null;
      st.layerFrames = answer && answer.frames !== undefined ? answer.frames : null;
      if (answer && answer.placed) return true;
      if (now() >= deadline) break;
      await sleep(LAYER_POLL_MS);
    }
    const rect = targetRect();
    if (!rect) return false;
    try {
      const a = await invoke('native_layer_reattach', rect);
      st.attachAttempts = a && fin(a.attempts) ? a.attempts : st.attachAttempts + 1;
    } catch (_) {
      return false;
    }
  }
  return false;
}

async function waitReady(token) {
  const started = now();
  for (;;) {
    let r;
    try { r = await invoke('native_ready', {}); } catch (e) { check(token); throw new RunFailure('Couldn’t play this file', errText(e)); }
    check(token);
    if (r && r.ready) return;
    if (r && r.failed) throw new RunFailure('Couldn’t play this file', r.error || 'the file could not be opened');
    if (now() - started >= READY_TIMEOUT_MS) throw new RunFailure('Couldn’t play this file', 'Timed out opening this file');
    await sleep(READY_POLL_MS);
    check(token);
  }
}

function segment(path, start, len) {
  return invoke('extract_playback_segment', { path, startSecs: Math.max(0, start), durationSecs: clamp(len, SEG_MIN_SECS, SEG_MAX_SECS) });
}

async function extractLanes(token, lane, listenStart, listenDur) {
  const g = st.geom;
  const refSpan = { start: Math.max(0, listenStart), len: clamp(listenDur, SEG_MIN_SECS, SEG_MAX_SECS) };
  const refJob = g.refPath ? segment(g.refPath, refSpan.start, refSpan.len) : Promise.resolve(null);
  const needNew = lane.refetch || !st.clipWav;
  const clipJob = needNew
    ? (lane.slice.len > SEG_MIN_SECS ? segment(g.clipPath, lane.slice.start, lane.slice.len) : Promise.resolve(null))
    : Promise.resolve(st.clipWav);
  const [refWav, clipWav] = await Promise.all([refJob, clipJob]);
  check(token);
  st.refWav = refWav || null;
  if (refWav) st.refSlice = refSpan;
  st.clipWav = clipWav || null;
  st.slice = lane.slice;
}

function runNote(cue) {
  if (st.attachFailed) return 'Picture may be misplaced — the layer never reported attaching';
  if (cue.videoDelaySecs > 0) return 'No picture yet — the clip starts later in this window';
  return '';
}

async function startNative(restart) {
  if (!hasNative() || !st.mounted || !st.playable) return;
  const tp = listen('transport');
  if (!tp || !fin(tp.start) || !fin(tp.len)) return;
  const token = ++st.token;
  try {
    let gen = 0;
    try { gen = Number(await invoke('native_session_begin', {})) || 0; } catch (_) { gen = 0; }
    check(token);
    st.sessionGen = gen;
    cancelStill();
    const g = st.geom;
    const cue = core().nativeVideoCue({ listenStart: tp.start, lock: pictureLock() });
    const lane = core().nativeClipLane({ listenStart: tp.start, listenDur: tp.len, lock: clipLock(), clipDur: g.clipDur, segMaxSecs: SEG_MAX_SECS, slice: restart ? st.slice : null });
    // A stopped run that kept its layer resumes it; a restart rolls the loaded movie again.
    if (!(st.layerUp && st.loaded)) {
      if (!(await registerPaths())) throw new RunFailure('Couldn’t open this file for playback.');
      check(token);
      if (!(await mountOverlay(token))) throw new RunFailure('The picture panel has no size yet.');
      st.attachFailed = !(await checkAttachment(token));
      check(token);
      await invoke('native_spike_hidden', { hidden: true });
      check(token);
      await invoke('native_spike_load', { path: mediaPath() });
      check(token);
      await waitReady(token);
      st.loaded = true;
    }
    st.held = false;
    if (!restart || !st.authority) {
      if (st.pictureIsRef) st.authority = 'engine';
      else {
        const lanes = (g.refPath ? 1 : 0) + (lane.audible ? 1 : 0);
        st.authority = core().nativeAudioAuthority(lanes, st.ltcMaskCount > 0, st.mix.split && lanes > 1, !!st.proxy);
      }
    }
    if (st.authority === 'engine') {
      await extractLanes(token, lane, tp.start, tp.len);
      await invoke('native_audio_load', {
        refWav: st.refWav, clipWav: lane.audible ? st.clipWav : null, windowSecs: tp.len,
        clipOffsetSecs: lane.offsetSecs, clipTrimSecs: lane.trimSecs, sessionGen: st.sessionGen,
      });
      check(token);
      try { await invoke('native_audio_mix', mixGains()); } catch (_) { /* the lanes keep their last mix */ }
      check(token);
    }
    st.videoAudio = await sendVideoAudio();
    check(token);
    const started = await invoke('native_spike_start', {
      leadSecs: START_LEAD_SECS, mediaStartSecs: cue.mediaStartSecs, windowSecs: tp.len, videoDelaySecs: cue.videoDelaySecs, sessionGen: st.sessionGen,
    });
    check(token);
    if (!listen('isLooping')) {
      try { await invoke('native_set_loop', { enabled: false }); } catch (_) { /* looping is the default */ }
      check(token);
    }
    st.rolling = true;
    st.lastError = null;
    if (restart) st.restarts++; else st.starts++;
    startTracking();
    showStillImages(false);
    showLayer();
    sendRect();
    setState('rolling', 'Rolling ±1f', runNote(cue));
    const lead = started && started.leadRemainingSecs;
    const slv = SyncListen;
    if (fin(lead) && typeof slv.setPlayheadOrigin === 'function' && tp.ctx) slv.setPlayheadOrigin(tp.ctx.currentTime + lead);
  } catch (e) {
    if (e instanceof Superseded || token !== st.token) return;
    if (e instanceof RunFailure) failRun(e.text, e.cause);
    else failRun(restart ? 'Couldn’t move the picture' : 'Couldn’t start playback', errText(e));
  }
}

function sendVideoAudio() {
  const container = st.authority === 'container';
  return invoke('native_set_video_audio', { enabled: container, volume: container && st.mix.clip ? 1 : 0 });
}

function failRun(text, cause) {
  st.lastError = cause ? `${text} — ${String(cause).slice(0, 200)}` : text;
  st.rolling = false;
  showStillImages(true);
  setState('none', 'No playback', st.lastError);
  console.warn('[VP]', st.lastError);
  teardown();
  if (listen('isPlaying')) listen('stop', 'native-failed');
}

function showLayer() { if (st.layerUp) quiet(invoke('native_spike_hidden', { hidden: false })); }
function hideLayer() { if (st.layerUp) quiet(invoke('native_spike_hidden', { hidden: true })); }
function sendRect() {
  if (!st.layerUp) return;
  const r = targetRect();
  if (r) quiet(invoke('native_spike_rect', r));
}

function teardown() {
  const wasUp = st.layerUp;
  st.rolling = false;
  st.held = false;
  st.loaded = false;
  st.token++;
  st.authority = null;
  showExpandedStill(false);
  stopTracking();
  stopWatch();
  clearTimeout(st.rectTimer);
  st.rectTimer = null;
  if (wasUp && hasNative()) quiet(invoke('native_spike_teardown', {}));
  st.layerUp = false;
  showStillImages(true);
  paintHints();
  endDrag();
  refreshZoomControls();
}

// ---- paused frames --------------------------------------------------------------------------

function cancelStill() { clearTimeout(st.stillTimer); st.stillTimer = null; }

function panelLaidOut() {
  const panel = byId('vp-panel');
  return !!panel && panel.isConnected && panel.getClientRects().length > 0;
}

function schedulePaused() {
  cancelStill();
  st.stillTimer = setTimeout(() => {
    st.stillTimer = null;
    if (!st.mounted || st.rolling) return;
    if (!panelLaidOut()) { unmount(); return; }
    renderPaused();
  }, STILL_DEBOUNCE_MS);
}

function pausedAnchor() {
  const head = listen('playhead');
  if (typeof head === 'number' && fin(head)) return head;
  if (fin(st.pausedRefLocal)) return st.pausedRefLocal;
  const win = listen('listenWindow');
  if (win && fin(win.start)) return win.start;
  return clipLock();
}

function pausedCue() {
  const cue = core().nativeVideoCue({ listenStart: pausedAnchor(), lock: pictureLock() });
  const dur = pictureDur();
  const covers = !(cue.videoDelaySecs > 0) && !(fin(dur) && dur > 0 && cue.mediaStartSecs > dur);
  return { cue, covers };
}

function pausedRendererFor(p) {
  return core().pausedRenderer({ playable: st.playable, proxyBacked: !!st.proxy, sessionReady: st.layerUp && st.loaded, coversMoment: p.covers });
}

function renderPaused() {
  if (!st.hasPicture) { showNoPicture(); return; }
  const p = pausedCue();
  if (pausedRendererFor(p) === core().PAUSED_LAYER) { holdNative(p.cue); return; }
  if (st.layerUp) {
    if (st.held) { st.held = false; hideLayer(); } else teardown();
  }
  renderStill();
}

async function holdNative(cue) {
  const token = ++st.token;
  const fallBack = () => { st.held = false; hideLayer(); renderStill(); };
  try {
    await invoke('native_hold_paused', { mediaSecs: cue.mediaStartSecs, sessionGen: st.sessionGen });
  } catch (_) {
    if (token === st.token) { teardown(); renderStill(); }
    return;
  }
  const started = now();
  for (;;) {
    if (token !== st.token) return;
    let done = false;
    try {
      const a = await invoke('native_hold_state', {});
      done = !!(a && a.done);
    } catch (_) {
      if (token === st.token) fallBack();
      return;
    }
    if (token !== st.token) return;
    if (done) break;
    if (now() - started >= HOLD_TIMEOUT_MS) { fallBack(); return; }
    await sleep(HOLD_POLL_MS);
  }
  st.held = true;
  st.heldSecs = cue.mediaStartSecs;
  showStillImages(false);
  showLayer();
  sendRect();
  if (st.lastError) setState('none', 'No playback', st.lastError);
  else setState('exact', 'Exact frame', '');
}

function setStillImage(uri) {
  const img = byId('vp-still');
  if (!img) return;
  if (typeof uri === 'string' && uri.startsWith('data:image/')) img.src = uri;
  else img.removeAttribute('src');
  showExpandedStill(!st.rolling && !st.held);
}

function showStillImages(on) {
  for (const id of ['vp-still', 'vp-xstill']) {
    const el = byId(id);
    if (el) el.style.visibility = on ? '' : 'hidden';
  }
}

async function renderStill() {
  if (!st.hasPicture) { showNoPicture(); return; }
  const token = ++st.token;
  showStillImages(true);
  const p = pausedCue();
  if (!p.covers) {
    setStillImage(null);
    setState('none', 'No frame', 'This clip has no picture at the playhead.');
    return;
  }
  if (!hasNative()) return;
  const stage = byId('vp-stage');
  const css = stage ? stage.getBoundingClientRect().width : HOSTS[st.host || 'clipfocus'].width;
  try {
    const uri = await invoke('extract_frame_at_time', {
      path: picturePath(), timeSecs: p.cue.mediaStartSecs, maxWidth: core().stillPixelWidth(css || HOSTS.clipfocus.width, W.devicePixelRatio || 1),
    });
    if (token !== st.token) return;
    setStillImage(uri);
    if (st.lastError) setState('none', 'No playback', st.lastError);
    else if (st.playable) setState('exact', 'Exact frame', '');
    else honestState();
  } catch (e) {
    if (token !== st.token) return;
    setStillImage(null);
    setState('none', 'No frame', errText(e).slice(0, 160));
  }
}

function showNoPicture() {
  setStillImage(null);
  showStillImages(true);
  setState('none', 'No picture', 'Audio clip — no picture to show. Play still sounds the mix: this clip against the reference.');
}

// ---- playhead tracking, grains, surface watch, layout ---------------------------------------

function startTracking() {
  stopTracking();
  st.trackTimer = setInterval(() => {
    if (!st.rolling) { stopTracking(); return; }
    const tp = listen('transport');
    if (!tp || !tp.ctx) return;
    st.pausedRefLocal = core().expectedClipLocal({ now: tp.ctx.currentTime, t0: tp.t0, listenStart: tp.start, listenDur: tp.len, lock: clipLock() }).refLocal;
  }, TRACK_MS);
}
function stopTracking() { clearInterval(st.trackTimer); st.trackTimer = null; }

async function grainWav(lane) {
  if (lane.wav) return lane.wav;
  const key = `${lane.path}\u0000${lane.slice.start}\u0000${lane.slice.len}`;
  if (st.grainCells.has(key)) return st.grainCells.get(key);
  try {
    const wav = await segment(lane.path, lane.slice.start, lane.slice.len);
    if (wav) st.grainCells.set(key, wav);
    return wav || null;
  } catch (_) {
    return null;
  }
}

async function scrubGrain() {
  if (!st.mounted || st.rolling || !hasNative() || !st.geom) return;
  const g = st.geom;
  const m = mixGains();
  const lanes = [];
  if (g.refPath) lanes.push({ key: 'ref', path: g.refPath, lock: 0, mediaDur: g.refDur, gain: m.refGain, pan: m.refPan, slice: st.refSlice, wav: st.refWav });
  if (g.clipPath) lanes.push({ key: 'clip', path: g.clipPath, lock: clipLock(), mediaDur: g.clipDur, gain: m.clipGain, pan: m.clipPan, slice: st.slice, wav: st.clipWav });
  const plan = core().scrubGrainPlan({ headSecs: pausedAnchor(), grainSecs: grainSecs(), lanes });
  const seq = ++st.grainSeq;
  const out = [];
  for (const lane of plan.lanes) {
    const wav = await grainWav(lane);
    if (seq !== st.grainSeq) return;
    if (wav) out.push({ wav, fileOffsetSecs: lane.fileOffsetSecs, windowOffsetSecs: lane.windowOffsetSecs, gain: lane.gain, pan: lane.pan });
  }
  if (!out.length || st.rolling || !st.mounted) return;
  quiet(invoke('native_scrub_grain', { lanes: out, grainSecs: plan.grainSecs, sessionGen: st.sessionGen }));
}

const displayed = (el) => !!el && el.isConnected && el.getClientRects().length > 0 && W.getComputedStyle(el).display !== 'none';

function inside(inner, outer) {
  const a = inner.getBoundingClientRect();
  const b = outer.getBoundingClientRect();
  return a.left >= b.left - 0.5 && a.top >= b.top - 0.5 && a.right <= b.right + 0.5 && a.bottom <= b.bottom + 0.5;
}
function overlaps(el, r) {
  const b = el.getBoundingClientRect();
  return b.width > 0 && b.height > 0 && b.left < r.x + r.w && b.right > r.x && b.top < r.y + r.h && b.bottom > r.y;
}

function surfaceVisible() {
  const panel = byId('vp-panel');
  const host = HOSTS[st.host || 'clipfocus'];
  const column = byId(host.column);
  if (!panelLaidOut() || !displayed(column) || !column.contains(panel)) return false;
  if (st.host === 'inspector') {
    if (currentTab() !== 'analysis') return false;
    const detail = byId(host.surface);
    if (!displayed(detail)) return false;
    const right = byId('right-panel-analysis');
    if (right && DIMMED.some((c) => right.classList.contains(c))) return false;
    const stage = byId('vp-stage');
    if (!stage || !inside(stage, detail)) return false;
    if (document.querySelector('.confirm-modal-overlay')) return false;
    for (const el of document.querySelectorAll(BLOCKING_OVERLAYS)) if (displayed(el)) return false;
    const r = targetRect();
    if (r) for (const el of document.querySelectorAll('.seg-context-menu, .activity-pop')) if (displayed(el) && overlaps(el, r)) return false;
    return true;
  }
  const face = st.host === 'brollface' ? byId('sync-brollface') : byId('sync-clipfocus');
  const drawer = byId('sync-check-drawer');
  if (!displayed(face) || face.hidden || !drawer || drawer.classList.contains('collapsed')) return false;
  return currentTab() === undefined || currentTab() === 'ingest';
}

function startWatch() {
  if (st.watchTimer) return;
  st.watchTimer = setInterval(() => {
    if (!st.layerUp && !st.rolling) { stopWatch(); return; }
    if (surfaceVisible()) return;
    const playing = listen('isPlaying');
    teardown();
    setExpanded(false);
    if (playing) listen('stop', 'surface-gone');
    else schedulePaused();
  }, WATCH_MS);
}
function stopWatch() { clearInterval(st.watchTimer); st.watchTimer = null; }

function onLayoutChange() {
  if (!st.layerUp) return;
  clearTimeout(st.rectTimer);
  st.rectTimer = setTimeout(() => {
    st.rectTimer = null;
    if (!st.layerUp) return;
    if (st.expanded) placeChrome();
    sendRect();
    if (st.rolling) quiet(invoke('native_relock', { leadSecs: RELOCK_LEAD_SECS }));
  }, SETTLE_MS);
}

// ---- listen-tool hooks ----------------------------------------------------------------------

function ownsAudio() { return st.mounted && st.playable && hasNative(); }

function onSlvPlay() { if (st.mounted && st.playable) startNative(false); }

function onSlvStop() {
  if (st.mounted && hasNative() && surfaceVisible() && pausedRendererFor(pausedCue()) === core().PAUSED_LAYER) {
    st.rolling = false;
    st.authority = null;
    stopTracking();
  } else {
    teardown();
  }
  clearTimeout(st.offsetTimer);
  if (st.mounted) schedulePaused();
}

function onSlvStep() { scrubGrain(); }

function onSlvMix(m) {
  if (m && typeof m === 'object') st.mix = { ref: m.ref !== false, clip: m.clip !== false, split: m.split !== false };
  if (!st.rolling) return;
  if (st.authority === 'container') quiet(sendVideoAudio());
  else if (st.authority === 'engine') quiet(invoke('native_audio_mix', mixGains()));
}

function onSlvLoopChange(looping) {
  if (st.rolling) quiet(invoke('native_set_loop', { enabled: !!looping }));
}

function onListenWindowChange() {
  if (!st.mounted || st.rolling) return;
  st.pausedRefLocal = null;
  schedulePaused();
}
function onPlayheadChange() { if (st.mounted && !st.rolling) schedulePaused(); }

function onOffsetChange() {
  clearTimeout(st.offsetTimer);
  st.offsetTimer = setTimeout(() => {
    st.offsetTimer = null;
    if (!st.mounted) return;
    if (st.rolling) startNative(true);
    else if (!st.pictureIsRef) renderPaused();
  }, OFFSET_DEBOUNCE_MS);
}

// ---- zoom and drag --------------------------------------------------------------------------

function applyZoom() {
  const crop = core().pictureCrop({ level: st.zoom.level, panX: st.zoom.panX, panY: st.zoom.panY, rect: targetRect() });
  for (const id of ['vp-still', 'vp-xstill']) {
    const el = byId(id);
    if (!el) continue;
    el.style.transform = crop.css.transform;
    el.style.transformOrigin = `${crop.css.originXPct}% ${crop.css.originYPct}%`;
  }
  if (st.layerUp) quiet(invoke('native_zoom', { level: st.zoom.level, panX: st.zoom.panX, panY: st.zoom.panY, sessionGen: st.sessionGen }));
}

function refreshZoomControls() {
  const level = st.zoom.level;
  const zoomed = level > 1;
  const title = zoomed
    ? `Punched in ${level}× — click for ${core().nextZoomLevel(level)}× (drag the picture to move around)`
    : 'Punch in — 1× → 2× → 4× (drag the picture to move around)';
  for (const id of ['vp-zoom', 'vp-xzoom']) {
    const b = byId(id);
    if (b) { b.classList.toggle('on', zoomed); b.title = title; }
  }
  for (const id of ['vp-zoomlvl', 'vp-xzoomlvl']) {
    const l = byId(id);
    if (l) l.textContent = zoomed ? `${level}×` : '';
  }
  for (const id of ['vp-catch', 'vp-xcatch']) {
    const c = byId(id);
    if (c) c.classList.toggle('vp-grab', zoomed);
  }
}

function cycleZoom() {
  st.zoom.level = core().nextZoomLevel(st.zoom.level);
  if (st.zoom.level === 1) { st.zoom.panX = 0; st.zoom.panY = 0; }
  refreshZoomControls();
  applyZoom();
}

function resetZoom() {
  const changed = st.zoom.level !== 1 || st.zoom.panX !== 0 || st.zoom.panY !== 0 || !!st.drag;
  st.zoom = { level: 1, panX: 0, panY: 0 };
  endDrag();
  refreshZoomControls();
  applyZoom();
  return changed;
}

function endDrag() {
  st.drag = null;
  if (document.body) document.body.classList.remove('vp-dragging');
}

function onCatchDown(ev) {
  if (ev.button !== 0) return;
  st.drag = { x: ev.clientX, y: ev.clientY, lastX: ev.clientX, lastY: ev.clientY, moved: false };
  ev.preventDefault();
}

function onPointerMove(ev) {
  const d = st.drag;
  if (!d) return;
  if (!d.moved) {
    if (Math.abs(ev.clientX - d.x) <= DRAG_SLOP_PX && Math.abs(ev.clientY - d.y) <= DRAG_SLOP_PX) return;
    d.moved = true;
    document.body.classList.add('vp-dragging');
    hideNativeHint();
  }
  const dx = ev.clientX - d.lastX;
  const dy = ev.clientY - d.lastY;
  d.lastX = ev.clientX;
  d.lastY = ev.clientY;
  if (st.zoom.level <= 1) return;
  const crop = core().pictureCropPanBy({ level: st.zoom.level, panX: st.zoom.panX, panY: st.zoom.panY, dxPx: dx, dyPx: dy, rect: targetRect() });
  if (crop.panX === st.zoom.panX && crop.panY === st.zoom.panY) return;
  st.zoom.panX = crop.panX;
  st.zoom.panY = crop.panY;
  applyZoom();
}

function onPointerUp() {
  const d = st.drag;
  if (!d) return;
  endDrag();
  if (d.moved) st.swallowClick = true;
}

function takeSwallowedClick() {
  const v = st.swallowClick;
  st.swallowClick = false;
  return v;
}

// ---- captions -------------------------------------------------------------------------------

function hideNativeHint() {
  if (!st.nativeHint) return;
  const target = st.nativeHint;
  st.nativeHint = null;
  if (hasNative()) quiet(invoke('native_hint', { target, text: '', visible: false, sessionGen: st.sessionGen }));
}

function htmlHint(parent, id, cls, text) {
  let el = byId(id);
  if (!parent) { if (el) el.remove(); return; }
  if (!el) {
    el = document.createElement('div');
    el.id = id;
    el.className = cls;
    const span = document.createElement('span');
    span.className = 'vp-hint-label';
    el.appendChild(span);
    parent.appendChild(el);
  }
  el.firstChild.textContent = text;
  return el;
}

function paintHints() {
  hideNativeHint();
  const up = st.layerUp;
  htmlHint(up ? null : byId('vp-stage'), 'vp-hint', 'vp-hint', st.expanded ? CAPTION_CLOSE : CAPTION_OPEN);
  const chrome = byId('vp-expanded-chrome');
  const x = htmlHint(up || !chrome ? null : chrome, 'vp-xhint', 'vp-xhint', CAPTION_CLOSE);
  const catcher = byId('vp-xcatch');
  if (x && catcher) Object.assign(x.style, { left: catcher.style.left, top: catcher.style.top, width: catcher.style.width, height: catcher.style.height });
}

function onSurfaceEnter(surface) {
  if (!st.layerUp || st.drag && st.drag.moved) return;
  if ((surface === 'panel') === st.expanded) return;
  if (st.nativeHint === surface) return;
  st.nativeHint = surface;
  quiet(invoke('native_hint', { target: surface, text: surface === 'panel' ? CAPTION_OPEN : CAPTION_CLOSE, visible: true, sessionGen: st.sessionGen }));
}
function onSurfaceLeave(surface) { if (st.nativeHint === surface) hideNativeHint(); }

// ---- expanded viewer ------------------------------------------------------------------------

function sized(el) {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 ? r : null;
}

function expandedRect() {
  const c = core();
  const inspector = st.host === 'inspector';
  const centre = inspector ? sized(byId('center-panel-analysis')) : null;
  if (centre) {
    const e = c.expandedViewerRect({ viewportW: centre.width, viewportH: centre.height, drawerTopY: centre.height, topInsetY: 0, headerH: XHEAD_H });
    return { x: e.x + centre.left, y: e.y + centre.top, w: e.w, h: e.h };
  }
  let vw = W.innerWidth;
  const right = inspector ? sized(byId('right-panel-analysis')) : null;
  if (right) vw = Math.min(vw, right.left);
  const drawer = inspector ? null : sized(byId('sync-check-drawer'));
  return c.expandedViewerRect({ viewportW: vw, viewportH: W.innerHeight, drawerTopY: drawer ? drawer.top : W.innerHeight, topInsetY: 0, headerH: XHEAD_H });
}

function place(el, x, y, w, h) {
  if (el) Object.assign(el.style, { position: 'absolute', left: `${x}px`, top: `${y}px`, width: `${w}px`, height: `${h}px` });
}

function buildChrome(rect) {
  removeChrome();
  const chrome = document.createElement('div');
  chrome.id = 'vp-expanded-chrome';
  chrome.className = 'vp-xchrome';
  chrome.innerHTML = '<div class="vp-xhead" id="vp-xhead"><span class="vp-xtitle">Viewer</span><span class="vp-xzoomlvl" id="vp-xzoomlvl"></span>'
    + '<button type="button" class="btn btn-quiet btn-icon vp-xzoom" id="vp-xzoom">⌕</button>'
    + '<button type="button" class="btn btn-quiet btn-icon vp-xclose" id="vp-xclose" title="Close the expanded viewer (Esc)">✕</button></div>'
    + '<div class="vp-xborder"></div><div class="vp-xstillbox" id="vp-xstillbox"><img class="vp-media vp-still" id="vp-xstill" alt="" draggable="false"></div>'
    + '<div class="vp-xcatch" id="vp-xcatch" title="Click to collapse"></div>';
  document.body.appendChild(chrome);
  byId('vp-xzoom').addEventListener('click', cycleZoom);
  byId('vp-xclose').addEventListener('click', () => setExpanded(false));
  const catcher = byId('vp-xcatch');
  catcher.addEventListener('pointerdown', onCatchDown);
  catcher.addEventListener('click', () => { if (!takeSwallowedClick()) setExpanded(false); });
  catcher.addEventListener('pointerenter', () => onSurfaceEnter('expanded'));
  catcher.addEventListener('pointerleave', () => onSurfaceLeave('expanded'));
  placeChrome(rect);
  const still = byId('vp-still');
  const xstill = byId('vp-xstill');
  if (still && xstill && still.getAttribute('src')) xstill.src = still.src;
  showExpandedStill(!st.rolling && !st.held);
  refreshZoomControls();
  applyZoom();
}

function placeChrome(given) {
  const chrome = byId('vp-expanded-chrome');
  if (!chrome) return;
  const r = given || expandedRect();
  place(chrome.querySelector('.vp-xhead'), r.x, r.y - XHEAD_H, r.w, XHEAD_H);
  place(chrome.querySelector('.vp-xborder'), r.x - 1, r.y - 1, r.w + 2, r.h + 2);
  place(byId('vp-xstillbox'), r.x, r.y, r.w, r.h);
  place(byId('vp-xcatch'), r.x, r.y, r.w, r.h);
  paintHints();
}

function removeChrome() {
  const chrome = byId('vp-expanded-chrome');
  if (chrome) chrome.remove();
}

function showExpandedStill(on) {
  const x = byId('vp-xstill');
  if (!x) return;
  const still = byId('vp-still');
  if (on && still && still.getAttribute('src')) x.src = still.src;
  x.style.visibility = on ? '' : 'hidden';
}

function refreshExpandButton() {
  const b = byId('vp-expand');
  if (!b) return;
  b.classList.toggle('on', st.expanded);
  b.title = st.expanded ? 'Collapse the viewer (Esc)' : 'Expand the viewer (Esc to collapse)';
  const use = b.querySelector('use');
  if (use) use.setAttribute('href', st.expanded ? '#i-minimize-2' : '#i-maximize-2');
}

function setExpanded(on) {
  if (!!on === st.expanded) return;
  if (on) {
    if (!st.mounted) return;
    const r = expandedRect();
    if (!(r.w > MIN_RECT && r.h > MIN_RECT)) return;
    st.expanded = true;
    buildChrome(r);
  } else {
    st.expanded = false;
    removeChrome();
  }
  refreshExpandButton();
  paintHints();
  if (!st.layerUp) return;
  sendRect();
  W.requestAnimationFrame(() => {
    if (st.expanded) placeChrome();
    sendRect();
  });
  if (st.rolling) quiet(invoke('native_relock', { leadSecs: RELOCK_LEAD_SECS }));
}

function toggleExpanded() { setExpanded(!st.expanded); }

// ---- wiring ---------------------------------------------------------------------------------

function wirePanel(panel) {
  const catcher = panel.querySelector('#vp-catch');
  catcher.addEventListener('pointerdown', onCatchDown);
  catcher.addEventListener('click', () => { if (!takeSwallowedClick()) toggleExpanded(); });
  const stage = panel.querySelector('#vp-stage');
  stage.addEventListener('pointerenter', () => onSurfaceEnter('panel'));
  stage.addEventListener('pointerleave', () => onSurfaceLeave('panel'));
  panel.querySelector('#vp-zoom').addEventListener('click', cycleZoom);
  panel.querySelector('#vp-expand').addEventListener('click', toggleExpanded);
  panel.querySelector('#vp-src').addEventListener('click', onChipClick);
  refreshZoomControls();
  refreshExpandButton();
  paintHints();
}

function onKey(ev) {
  if (ev.key !== 'Escape' || ev.defaultPrevented || !st.expanded) return;
  if (document.querySelector('.confirm-modal-overlay')) return;
  ev.preventDefault();
  setExpanded(false);
}

document.addEventListener('pointermove', onPointerMove);
document.addEventListener('pointerup', onPointerUp);
document.addEventListener('pointercancel', onPointerUp);
document.addEventListener('keydown', onKey);
document.addEventListener('scroll', (ev) => {
  const panel = byId('vp-panel');
  if (panel && (ev.target === document || (ev.target.contains && ev.target.contains(panel)))) onLayoutChange();
}, true);
W.addEventListener('resize', onLayoutChange);

// ---- diagnostics ----------------------------------------------------------------------------

function snapshot() {
  const c = core();
  const rect = targetRect();
  const stage = byId('vp-stage');
  const css = stage ? stage.getBoundingClientRect().width : 0;
  const hostWidths = {};
  for (const [name, h] of Object.entries(HOSTS)) {
    const col = byId(h.column);
    hostWidths[name] = col ? col.getBoundingClientRect().width : null;
  }
  return {
    geom: st.geom ? { ...st.geom, getLock: undefined, lock: clipLock() } : null,
    file: st.file, refFile: st.refFile, fps: st.fps,
    hasPicture: st.hasPicture, pictureIsRef: st.pictureIsRef, direct: st.direct, playable: st.playable,
    proxy: st.proxy && { ...st.proxy },
    mounted: st.mounted, layerUp: st.layerUp, loaded: st.loaded, rolling: st.rolling, held: st.held, heldSecs: st.heldSecs,
    token: st.token, sessionGen: st.sessionGen,
    slice: st.slice, clipWav: st.clipWav, refWav: st.refWav, refSlice: st.refSlice,
    authority: st.authority, mix: { ...st.mix }, ltcMaskCount: st.ltcMaskCount, pausedRefLocal: st.pausedRefLocal,
    layerInTree: st.layerInTree, layerFrames: st.layerFrames, attachAttempts: st.attachAttempts,
    lastError: st.lastError, proxyMismatch: st.proxyMismatch, proxyBadge: st.proxyBadge, videoAudio: st.videoAudio,
    grainSeq: st.grainSeq, starts: st.starts, restarts: st.restarts,
    zoom: { ...st.zoom }, expanded: st.expanded, nativeHint: st.nativeHint,
    picturePath: picturePath(), mediaPath: mediaPath(), grainSecs: c ? grainSecs() : null,
    stillWidth: c ? c.stillPixelWidth(css, W.devicePixelRatio || 1) : null,
    crop: c ? c.pictureCrop({ level: st.zoom.level, panX: st.zoom.panX, panY: st.zoom.panY, rect }) : null,
    rect, host: st.host, hostWidths, surfaceVisible: st.mounted ? surfaceVisible() : false,
  };
}

Object.assign(VideoPlayback, {
  setStage, clearStage, ownsAudio,
  onSlvPlay, onSlvStop, onSlvStep, onSlvMix, onSlvLoopChange, onListenWindowChange, onPlayheadChange, onOffsetChange,
  _state: snapshot,
});
