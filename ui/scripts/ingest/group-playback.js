// The grid player of the sync drawer's frame row: every camera of an interview group plays
// natively over its tile and the chosen cameras' and recorders' sound plays from native lanes,
// all from one host instant, for one 30 s window from the playhead. Paused, the tiles show the
// exact frame, held natively or decoded by the workspace. It also draws the group playhead on the
// sync timeline, plays a grain of sound on frame steps, drives the tile meters and takes the
// transport keys. The workspace gives the extent and lanes and draws the tiles.
// It fills GroupPlayback (sync-slots.js) and wires the transport's buttons.
import { TobrelPageLogic } from '../page-logic.js';
import { byId, errText } from '../page-kit.js';
import { registerPlayer } from '../playback/audio-ctx.js';
import { VPSyncCore } from '../playback/vp-sync-core.js';
import * as slots from './sync-slots.js';
import { GroupPlayback, SyncListen } from './sync-slots.js';
import { currentTab } from '../shell/shell-state.js';
import { TobrelTimecode } from '../timecode.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const W = root;
const START_LEAD_SECS = 0.35;
const RELOCK_LEAD_SECS = 0.15;
const STILL_DEBOUNCE_MS = 80;
const SETTLE_MS = 120;
const READY_TIMEOUT_MS = 8000;
const READY_POLL_MS = 60;
const PLACE_TIMEOUT_MS = 500;
const PLACE_POLL_MS = 40;
const HOLD_TIMEOUT_MS = 900;
const HOLD_POLL_MS = 25;
const WATCH_MS = 120;
const METER_POLL_MS = 100;
const GRAIN_STUCK_MS = 1000;
const SEG_MIN_SECS = 0.2;
const SEG_MAX_SECS = 30;
const MIN_TILE_PX = 8;
const NO_TC = '--:--:--:--';

const fin = Number.isFinite;
const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const pageNow = () => W.performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const core = () => VPSyncCore;
const { optional, moduleCall } = TobrelPageLogic.pageCalls('VPG');
const hasNative = () => typeof W.tobrelInvoke === 'function' && !!W.tobrelBridge;
const invoke = (command, args) => W.tobrelInvoke(command, args || {});
const quiet = (p) => { p.then(null, () => {}); };

class Superseded extends Error {}
class GroupFailure extends Error {
  constructor(text, cause) { super(text); this.text = text; this.cause = cause; }
}

const st = {
  extent: null, lanes: [], head: null,
  rolling: false, layersUp: false, held: false, sessionUp: false, token: 0, sessionGen: 0,
  plan: null, authority: null, selected: {}, composition: null, rule: null, toggles: 0,
  segs: new Map(), mixLanes: [], mountedTiles: [], tilesRolling: 0, lanesLoaded: 0,
  rollHead: 0, rollAt: 0, rollEnd: 0, lastError: null, lastStop: null,
  starts: 0, stops: 0, grainSeq: 0, grainAt: 0, grains: 0,
  meter: { at: 0, count: 0, inFlight: false, states: new Map() },
  sweepId: null, stillTimer: null, watchTimer: null, rectTimer: null, trackArea: null, rowObs: null,
};

// ---- extent and playhead --------------------------------------------------------------------

const hasExtent = () => !!st.extent && st.extent.endSecs > st.extent.startSecs;

function playhead() {
  if (!hasExtent()) return null;
  const e = st.extent;
  return core().groupHeadClamp(fin(st.head) ? st.head : (e.startSecs + e.endSecs) / 2, e.startSecs, e.endSecs);
}
function headFraction() {
  const h = playhead();
  return h === null ? 0 : core().groupHeadFraction(h, st.extent.startSecs, st.extent.endSecs);
}

function setHead(secs, still) {
  if (!hasExtent()) return;
  st.head = core().groupHeadClamp(secs, st.extent.startSecs, st.extent.endSecs);
  paintHead();
  if (still) schedulePaused();
}

function tcText(secs) {
  if (secs === null || !fin(secs)) return NO_TC;
  return TobrelTimecode.clockText(secs, st.extent && st.extent.tcDisplay);
}

// Each drawer tile names the moment of the playhead while its clip lies under it, "—" once the
// playhead has left the clip (the next load at rest draws the clip that is there).
function paintTileTimecodes(head, text) {
  for (const el of document.querySelectorAll('#sync-frames-row .sync-tile')) {
    const out = el.querySelector('.tile-tc');
    const lane = st.lanes.find((l) => l.index === Number(el.dataset.index));
    if (!out || !lane) continue;
    const under = !!lane.path && fin(head) && fin(lane.startSecs) && head >= lane.startSecs - 1e-6 && head <= lane.startSecs + (lane.dur || 0) + 1e-6;
    const want = under ? text : '\u2014';
    if (out.textContent !== want) out.textContent = want;
  }
}

function paintHead() {
  const tc = byId('sync-scrub-tc');
  const head = playhead();
  const text = tcText(head);
  if (tc) tc.textContent = text;
  paintTileTimecodes(head, text);
  const fill = byId('sync-tp-seek-fill');
  if (fill) fill.style.width = `${(headFraction() * 100).toFixed(3)}%`;
  paintTimelinePlayhead();
}

function setExtent(extent) {
  if (!extent || !extent.groupId) { clearGroup(); return; }
  if (st.extent && st.extent.groupId !== extent.groupId) {
    release('group-switch');
    forgetGroup();
  }
  st.extent = {
    groupId: extent.groupId, startSecs: Number(extent.startSecs), endSecs: Number(extent.endSecs),
    fps: fin(extent.fps) && extent.fps > 0 ? extent.fps : 25, tcDisplay: extent.tcDisplay || null,
  };
  paintHead();
  refresh();
}

function forgetGroup() {
  st.head = null;
  st.lanes = [];
  st.plan = null;
  st.segs.clear();
  st.selected = {};
  st.composition = null;
  st.rule = null;
  st.lastError = null;
}

function setLanes(lanes) {
  st.lanes = Array.isArray(lanes) ? lanes.filter((l) => l && fin(l.index)) : [];
  const composition = core().groupLaneComposition(st.lanes);
  if (composition !== st.composition) {
    const d = core().groupAudioDefaults(st.lanes);
    st.selected = { ...d.selected };
    st.rule = d.rule;
    st.composition = composition;
  }
  optional(slots.paintTileSpeakers, audibleMap());
  refresh();
}

function clearGroup() {
  release('surface-gone');
  forgetGroup();
  st.extent = null;
  removeTimelinePlayhead();
  refresh();
}

// ---- timeline playhead ----------------------------------------------------------------------

function removeTimelinePlayhead() {
  for (const el of document.querySelectorAll('.track-playhead')) el.remove();
}

function trackArea() {
  const id = st.extent && st.extent.groupId;
  if (!id) return null;
  if (st.trackArea && st.trackArea.isConnected && st.trackArea.closest('.tl-block') && st.trackArea.closest('.tl-block').dataset.groupId === id) return st.trackArea;
  const block = [...document.querySelectorAll('.tl-block')].find((b) => b.dataset.groupId === id);
  st.trackArea = block ? block.querySelector('.tl-body') : null;
  return st.trackArea;
}

function paintTimelinePlayhead() {
  const area = trackArea();
  const h = playhead();
  const tlStart = area ? Number(area.dataset.tlStart) : NaN;
  const tlEnd = area ? Number(area.dataset.tlEnd) : NaN;
  const lanes = area ? area.querySelector('.tl-lanes') : null;
  const rows = lanes ? lanes.querySelectorAll('.tl-lane') : [];
  const width = lanes ? lanes.clientWidth : 0;
  const ok = area && h !== null && fin(tlStart) && fin(tlEnd) && tlEnd > tlStart && rows.length && width > 0;
  let line = document.querySelector('.track-playhead');
  if (!ok) { if (line) line.hidden = true; return; }
  if (!line || line.parentElement !== lanes) {
    if (line) line.remove();
    line = document.createElement('div');
    line.className = 'track-playhead';
    const tag = document.createElement('i');
    tag.className = 'track-playhead-tc';
    line.appendChild(tag);
    lanes.appendChild(line);
  }
  const f = core().groupHeadFraction(h, tlStart, tlEnd);
  const first = rows[0];
  const last = rows[rows.length - 1];
  line.hidden = false;
  line.style.left = `${(f * width).toFixed(1)}px`;
  line.style.top = `${first.offsetTop}px`;
  line.style.height = `${last.offsetTop + last.offsetHeight - first.offsetTop}px`;
  const tag = line.firstChild;
  tag.textContent = tcText(h);
  tag.classList.toggle('flip', f > 0.75);
}

// ---- audible selection ----------------------------------------------------------------------

function audibleMap() { return { ...st.selected }; }
function isAudible(i) { return core().groupLaneSelected(st.selected, i); }

function setAudible(i, on) {
  const want = !!on;
  if (isAudible(i) === want) { optional(slots.paintTileSpeakers, audibleMap()); return; }
  const next = { ...st.selected };
  if (want) next[i] = true; else delete next[i];
  st.selected = next;
  st.toggles++;
  optional(slots.paintTileSpeakers, audibleMap());
  refresh();
  restMeters();
  if (st.rolling) {
    release('audio-selection');
    play();
  }
}
function toggleAudible(i) { setAudible(i, !isAudible(i)); }

// ---- transport text -------------------------------------------------------------------------

const placed = (l) => fin(l.startSecs);
const counted = (n, one, many) => (n === 1 ? `1 ${one}` : `${n} ${many}`);

function transportText() {
  if (st.lastError) return { text: st.lastError, warn: true };
  if (!st.lanes.length) return { text: '', warn: false };
  const cams = st.lanes.filter((l) => l.kind === 'video' && placed(l) && l.path);
  const parts = [];
  const playing = cams.filter((l) => l.playable);
  parts.push(counted(playing.length, 'picture', 'pictures'));
  const onProxy = playing.filter((l) => l.proxyPath).length;
  if (onProxy) parts.push(onProxy === 1 ? '1 on a proxy' : `${onProxy} on proxies`);
  const waiting = cams.length - playing.length;
  if (waiting) parts.push(`${waiting} awaiting proxies`);
  let audible;
  if (st.rolling) audible = st.mixLanes.map((m) => ({ index: m.index, camera: m.from === 'camera' }));
  else if (st.plan) audible = st.plan.audio.filter((a) => a.audible).map((a) => ({ index: a.index, camera: a.from === 'camera' }));
  else audible = st.lanes.filter((l) => isAudible(l.index) && placed(l) && l.path).map((l) => ({ index: l.index, camera: l.kind === 'video' }));
  if (audible.length) {
    const fromCams = audible.filter((a) => a.camera).length;
    let t = counted(audible.length, 'lane audible', 'lanes audible');
    if (fromCams) t += fromCams === 1 ? ' · 1 from a camera' : ` · ${fromCams} from cameras`;
    parts.push(t);
  } else {
    parts.push(Object.keys(st.selected).some((k) => st.selected[k]) ? 'no audio here' : 'no audio selected');
  }
  return { text: parts.join(' · '), warn: false };
}

function refresh() {
  const what = byId('sync-tp-what');
  if (what) {
    const t = transportText();
    what.textContent = t.text;
    what.classList.toggle('warn', t.warn);
  }
  const empty = !hasExtent();
  const btn = byId('sync-tp-play');
  if (btn) {
    btn.setAttribute('aria-label', st.rolling ? 'Pause' : 'Play');
    btn.classList.toggle('on', st.rolling);
    btn.disabled = empty;
    const use = btn.querySelector('use');
    if (use) use.setAttribute('href', st.rolling ? '#i-pause' : '#i-play');
  }
  for (const id of ['sync-tp-step-back', 'sync-tp-step-fwd']) {
    const b = byId(id);
    if (b) b.disabled = empty;
  }
  optional(slots.paintTileAdjustHints);
}

// ---- surface and tiles ----------------------------------------------------------------------

const laidOut = (el) => !!el && el.isConnected && el.getClientRects().length > 0;

function surfaceVisible() {
  const drawer = byId('sync-check-drawer');
  if (!drawer || drawer.classList.contains('collapsed')) return false;
  const focus = byId('sync-clipfocus');
  if (focus && !focus.hidden && laidOut(focus)) return false;
  if (currentTab() !== undefined && currentTab() !== 'ingest') return false;
  return laidOut(byId('sync-frames-row'));
}
const ownsKeys = () => surfaceVisible() && !document.querySelector('.confirm-modal-overlay');

function tileRect(index) {
  const el = byId(`sync-frame-${index}`) || document.querySelector(`#sync-frames-row .tile-box[data-index="${index}"]`);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return r.width > MIN_TILE_PX && r.height > MIN_TILE_PX ? { x: r.left, y: r.top, w: r.width, h: r.height } : null;
}

function sendRects() {
  for (const i of st.mountedTiles) {
    const r = tileRect(i);
    if (r) quiet(invoke('native_group_rect', { index: i, ...r }));
  }
}

function startWatch() {
  if (st.watchTimer) return;
  st.watchTimer = setInterval(() => {
    if (!st.layersUp && !st.rolling) { stopWatch(); return; }
    if (!surfaceVisible()) release('surface-gone');
  }, WATCH_MS);
}
function stopWatch() { clearInterval(st.watchTimer); st.watchTimer = null; }

function onLayoutChange() {
  if (!st.layersUp) return;
  clearTimeout(st.rectTimer);
  st.rectTimer = setTimeout(() => {
    st.rectTimer = null;
    if (!st.layersUp) return;
    sendRects();
    if (st.rolling) quiet(invoke('native_group_relock', { leadSecs: RELOCK_LEAD_SECS }));
  }, SETTLE_MS);
}

function onTilesRendered() {
  const row = byId('sync-frames-row');
  if (row && typeof W.ResizeObserver === 'function' && !st.rowObs) {
    st.rowObs = new W.ResizeObserver(onLayoutChange);
    st.rowObs.observe(row);
  }
  onLayoutChange();
}

// ---- play -----------------------------------------------------------------------------------

function check(token) { if (token !== st.token) throw new Superseded(); }

async function waitReady(token) {
  const started = pageNow();
  for (;;) {
    const r = await invoke('native_group_ready', {});
    check(token);
    if (r && r.ready) return;
    if (r && r.failed) throw new GroupFailure('Couldn’t play this group’s video', r.error || 'a camera file could not be opened');
    if (pageNow() - started >= READY_TIMEOUT_MS) throw new GroupFailure('Timed out opening this group’s video');
    await sleep(READY_POLL_MS);
    check(token);
  }
}

async function waitPlaced(token, index) {
  const started = pageNow();
  for (;;) {
    let r;
    try { r = await invoke('native_group_layer_ready', { index }); } catch (_) { return true; }
    check(token);
    if (r && r.placed) return true;
    if (pageNow() - started >= PLACE_TIMEOUT_MS) return false;
    await sleep(PLACE_POLL_MS);
    check(token);
  }
}

function segment(path, slice) {
  return invoke('extract_playback_segment', { path, startSecs: Math.max(0, slice.start), durationSecs: clamp(slice.len, SEG_MIN_SECS, SEG_MAX_SECS) });
}

async function play() {
  if (!hasNative() || !st.extent || !hasExtent() || !surfaceVisible()) return;
  release('restart');
  const token = ++st.token;
  const head = playhead();
  st.sessionUp = true;
  try {
    let gen = 0;
    try { gen = Number(await invoke('native_session_begin', {})) || 0; } catch (_) { gen = 0; }
    check(token);
    st.sessionGen = gen;
    const plan = core().groupSessionPlan({ headSecs: head, windowSecs: core().GROUP_WINDOW_SECS, selected: st.selected, lanes: st.lanes });
    st.plan = plan;
    st.authority = plan.authority;
    const cams = plan.video.filter((v) => v.playable && v.path);
    const audible = plan.audio.filter((a) => a.audible && a.path);
    const paths = [...new Set([...cams.map((v) => v.mediaPath), ...audible.map((a) => a.path)])];
    if (paths.length) { await invoke('register_playable', { paths }); check(token); }
    const mounted = [];
    for (const v of cams) {
      const r = tileRect(v.index);
      if (!r) continue;
      await invoke('native_group_mount', { index: v.index, ...r });
      check(token);
      st.layersUp = true;
      startWatch();
      await invoke('native_group_load_video', { index: v.index, path: v.mediaPath, mediaStartSecs: v.mediaStartSecs, videoDelaySecs: v.videoDelaySecs, sessionGen: st.sessionGen });
      check(token);
      mounted.push(v.index);
    }
    st.mountedTiles = mounted;
    if (st.layersUp) {
      await invoke('native_group_hidden', { hidden: true });
      check(token);
      optional(slots.paintTileAdjustHints);
    }
    let misplaced = false;
    if (mounted.length) {
      await waitReady(token);
      for (const i of mounted) if (!(await waitPlaced(token, i))) misplaced = true;
    }
    const mix = [];
    for (const a of audible) {
      let wav = null;
      try { wav = await segment(a.path, a.slice); } catch (e) { console.warn('[VPG] lane extraction failed:', errText(e)); }
      check(token);
      if (!wav) continue;
      st.segs.set(a.index, { wav, slice: a.slice });
      await invoke('native_group_load_audio', { index: a.index, wav, windowSecs: plan.windowSecs, offsetSecs: a.offsetSecs, trimSecs: a.trimSecs, gain: a.gain, sessionGen: st.sessionGen });
      check(token);
      mix.push({ index: a.index, from: a.from, path: a.path });
    }
    st.mixLanes = mix;
    st.lanesLoaded = mix.length;
    st.tilesRolling = mounted.length;
    if (!mounted.length && !mix.length) throw new GroupFailure('Nothing here can play yet', 'No camera in this group plays natively at this point, and no lane reaches it.');
    if (document.hidden) { stop('hidden'); return; }
    const started = await invoke('native_group_start', { leadSecs: START_LEAD_SECS, windowSecs: plan.windowSecs, sessionGen: st.sessionGen });
    check(token);
    if (st.layersUp) {
      quiet(invoke('native_group_hidden', { hidden: false }));
      sendRects();
    }
    st.rolling = true;
    st.held = false;
    st.lastError = misplaced ? 'A picture may be misplaced — a tile’s layer never reported attaching' : null;
    st.starts++;
    const lead = started && fin(started.leadRemainingSecs) ? started.leadRemainingSecs : 0;
    st.rollHead = head;
    st.rollAt = pageNow() + lead * 1000;
    st.rollEnd = Math.min(st.extent.endSecs, head + plan.windowSecs);
    refresh();
    st.sweepId = W.requestAnimationFrame(sweep);
  } catch (e) {
    if (e instanceof Superseded || token !== st.token) return;
    if (e instanceof GroupFailure) fail(e.text, e.cause);
    else fail('Couldn’t start group playback', errText(e));
  }
}

function fail(text, cause) {
  st.lastError = cause ? `${text} — ${String(cause).slice(0, 200)}` : text;
  console.warn(`[VPG] ${st.lastError}`);
  release('failed');
  refresh();
}

function sweep() {
  st.sweepId = null;
  if (!st.rolling) return;
  if (!surfaceVisible()) { release('surface-gone'); return; }
  const t = st.rollHead + Math.max(0, (pageNow() - st.rollAt) / 1000);
  if (t >= st.rollEnd) {
    setHead(st.rollEnd, false);
    stop('end-of-window');
    return;
  }
  setHead(t, false);
  pollMeters();
  st.sweepId = W.requestAnimationFrame(sweep);
}

// ---- meters ---------------------------------------------------------------------------------

function pollMeters() {
  const m = st.meter;
  const t = pageNow();
  if (m.inFlight || (m.at && t - m.at < METER_POLL_MS)) return;
  const dtMs = m.at ? t - m.at : METER_POLL_MS;
  m.at = t;
  m.inFlight = true;
  m.count++;
  invoke('native_group_meters', {}).then((answer) => {
    if (!st.rolling) return;
    const levels = {};
    for (const lane of (answer && Array.isArray(answer.lanes) ? answer.lanes : [])) {
      if (!lane || !fin(lane.index)) continue;
      if (!lane.present) { m.states.delete(lane.index); continue; }
      const s = core().meterState({ rms: lane.rms, peak: lane.peak, prev: m.states.get(lane.index), dtMs, live: true });
      m.states.set(lane.index, s);
      levels[lane.index] = { present: true, level: s.level, peak: s.peak, clip: s.clip, db: s.db };
    }
    optional(slots.paintTileMeters, levels);
  }, () => {}).finally(() => { m.inFlight = false; });
}

function restMeters() {
  st.meter.states.clear();
  optional(slots.paintTileMeters, null);
}

// ---- stop, release and paused frames --------------------------------------------------------

function canHold() {
  const proxied = st.plan && st.plan.video.some((v) => v.proxyBacked && st.mountedTiles.includes(v.index));
  return !proxied && st.rolling && st.layersUp && st.tilesRolling > 0 && hasNative() && surfaceVisible();
}

function end(reason, hold) {
  const wasRolling = st.rolling;
  st.lastStop = reason || null;
  st.rolling = false;
  st.token++;
  st.authority = null;
  st.mixLanes = [];
  if (st.sweepId !== null) W.cancelAnimationFrame(st.sweepId);
  st.sweepId = null;
  clearTimeout(st.rectTimer);
  st.rectTimer = null;
  restMeters();
  if (hold) {
    st.held = true;
    if (wasRolling) st.stops++;
    quiet(invoke('native_group_hold_audio', {}));
    refresh();
    schedulePaused();
    return;
  }
  st.held = false;
  if (st.sessionUp && hasNative()) quiet(invoke('native_group_teardown', {}));
  stopWatch();
  st.sessionUp = false;
  st.layersUp = false;
  st.mountedTiles = [];
  st.tilesRolling = 0;
  st.lanesLoaded = 0;
  if (wasRolling) st.stops++;
  refresh();
  if (wasRolling && reason !== 'surface-gone' && surfaceVisible()) schedulePaused();
}

function stop(reason) { end(reason, canHold()); }
function release(reason) { end(reason, false); }
function isPlaying() { return st.rolling; }
function toggle() { if (st.rolling) stop('toggle'); else play(); }

function schedulePaused() {
  clearTimeout(st.stillTimer);
  st.stillTimer = setTimeout(() => {
    st.stillTimer = null;
    if (st.rolling || !st.extent || !surfaceVisible()) return;
    if (st.held) holdTiles();
    else optional(slots.loadDrawerFrames, st.extent.groupId);
  }, STILL_DEBOUNCE_MS);
}

function fallBack() {
  if (st.held || st.layersUp) release('hold-failed');
  if (surfaceVisible()) schedulePaused();
}

async function holdTiles() {
  const token = ++st.token;
  const plan = core().groupSessionPlan({ headSecs: playhead(), windowSecs: core().GROUP_WINDOW_SECS, selected: st.selected, lanes: st.lanes });
  const parked = [];
  for (const v of plan.video) {
    if (!v.playable || !v.path || v.videoDelaySecs > 0 || v.proxyBacked || !st.mountedTiles.includes(v.index)) continue;
    try {
      await invoke('native_group_hold_seek', { index: v.index, mediaSecs: v.mediaStartSecs });
      parked.push(v.index);
    } catch (_) { /* that tile falls back with the rest */ }
    if (token !== st.token) return;
  }
  if (!parked.length) { fallBack(); return; }
  const started = pageNow();
  for (const index of parked) {
    for (;;) {
      let done = false;
      try {
        const a = await invoke('native_group_hold_state', { index });
        done = !!(a && a.done);
      } catch (_) { done = false; }
      if (token !== st.token) return;
      if (done) break;
      if (pageNow() - started >= HOLD_TIMEOUT_MS) { fallBack(); return; }
      await sleep(HOLD_POLL_MS);
      if (token !== st.token) return;
    }
  }
  st.held = true;
  if (st.layersUp) {
    quiet(invoke('native_group_hidden', { hidden: false }));
    sendRects();
  }
  refresh();
}

// ---- frame step and seeking -----------------------------------------------------------------

async function frameStep(frames) {
  const n = Number(frames);
  if (!hasExtent() || !fin(n) || n === 0) return;
  if (st.rolling) stop('frame-step');
  setHead(playhead() + n / st.extent.fps, true);
  const lanes = st.lanes
    .filter((l) => isAudible(l.index) && placed(l) && l.path)
    .map((l) => {
      const seg = st.segs.get(l.index);
      return { key: l.index, path: l.path, lock: l.startSecs, mediaDur: l.dur, gain: 1, pan: 0, slice: seg ? seg.slice : null, wav: seg ? seg.wav : null };
    });
  const plan = core().scrubGrainPlan({ headSecs: playhead(), grainSecs: core().scrubGrainSecs(st.extent.fps), lanes });
  const seq = ++st.grainSeq;
  const out = [];
  for (const lane of plan.lanes) {
    let wav = lane.wav;
    if (!wav) {
      try {
        wav = await segment(lane.path, lane.slice);
        if (wav) st.segs.set(lane.key, { wav, slice: lane.slice });
      } catch (_) { wav = null; }
      if (seq !== st.grainSeq) return;
    }
    if (wav) out.push({ wav, fileOffsetSecs: lane.fileOffsetSecs, windowOffsetSecs: lane.windowOffsetSecs, gain: lane.gain, pan: lane.pan });
  }
  if (seq !== st.grainSeq || st.rolling || !out.length || !hasNative()) return;
  st.grainAt = pageNow();
  st.grains++;
  quiet(invoke('native_scrub_grain', { lanes: out, grainSecs: plan.grainSecs, sessionGen: st.sessionGen }));
}

function seekToSecs(t) {
  if (!hasExtent() || !fin(t)) return;
  const was = st.rolling;
  if (was) stop('seek');
  setHead(t, !was);
  if (was) play();
}
function seekToFraction(f) {
  if (!hasExtent()) return;
  seekToSecs(core().groupHeadSecs(f, st.extent.startSecs, st.extent.endSecs));
}
function carryPlayhead(t) { if (fin(t)) setHead(t, false); }

function tileLayerIndices() { return st.layersUp ? st.mountedTiles.slice() : []; }

function tileHint(i, text, visible) {
  if (!hasNative() || !st.layersUp) return;
  quiet(invoke('native_hint', { target: 'tile', index: i, text: String(text || ''), visible: !!visible, sessionGen: st.sessionGen }));
}

// ---- keys and page events -------------------------------------------------------------------

function typing(el) {
  if (!el) return false;
  const tag = (el.tagName || '').toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || !!el.isContentEditable;
}

function onKey(ev) {
  if (ev.defaultPrevented || ev.metaKey || ev.ctrlKey || ev.altKey || typing(ev.target) || !ownsKeys()) return;
  if (ev.key === ' ' || ev.code === 'Space') { ev.preventDefault(); toggle(); }
  else if (ev.key === 'ArrowLeft' || ev.key === 'ArrowRight') {
    ev.preventDefault();
    frameStep((ev.key === 'ArrowLeft' ? -1 : 1) * (ev.shiftKey ? 10 : 1));
  }
}

function onSeekClick(ev) {
  const bar = byId('sync-tp-seek');
  if (!bar) return;
  const r = bar.getBoundingClientRect();
  if (r.width > 0) seekToFraction((ev.clientX - r.left) / r.width);
}

function wire() {
  const bar = byId('sync-tp-seek');
  if (bar) bar.addEventListener('click', onSeekClick);
  for (const [id, press] of [['sync-tp-play', () => toggle()], ['sync-tp-step-back', () => frameStep(-1)], ['sync-tp-step-fwd', () => frameStep(1)]]) {
    const el = byId(id);
    if (el) el.addEventListener('click', press);
  }
  refresh();
}

document.addEventListener('keydown', onKey);
W.addEventListener('resize', onLayoutChange);
document.addEventListener('scroll', onLayoutChange, true);
W.addEventListener('beforeunload', () => release('window-close'));
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire); else wire();

// ---- diagnostics ----------------------------------------------------------------------------

function tcDiag() {
  const tcd = st.extent && st.extent.tcDisplay;
  const anchor = tcd && fin(tcd.anchorSecs) ? tcd.anchorSecs : null;
  const h = playhead();
  return {
    mode: anchor === null ? 'relative' : 'tod', groupSecs: h,
    displaySecs: h === null ? null : core().displayTcSecs(h, anchor === null ? NaN : anchor),
    text: tcText(h), anchorSecs: anchor, anchorText: anchor === null ? null : tcText(0),
    fps: tcd && tcd.fps > 0 ? tcd.fps : st.extent ? st.extent.fps : null,
    refPath: tcd ? tcd.refPath || null : null, refTc: tcd ? tcd.refTc || null : null,
  };
}

function snapshot() {
  return {
    extent: st.extent && { ...st.extent }, lanes: st.lanes.map((l) => ({ ...l })), head: playhead(),
    rolling: st.rolling, layersUp: st.layersUp, held: st.held, sessionUp: st.sessionUp, token: st.token, sessionGen: st.sessionGen,
    plan: st.plan, authority: st.authority, selected: audibleMap(), composition: st.composition, rule: st.rule, toggles: st.toggles,
    segs: Object.fromEntries(st.segs), mixLanes: st.mixLanes.slice(), mountedTiles: st.mountedTiles.slice(),
    tilesRolling: st.tilesRolling, lanesLoaded: st.lanesLoaded, rollEnd: st.rollEnd, lastError: st.lastError, lastStop: st.lastStop,
    starts: st.starts, stops: st.stops, grainSeq: st.grainSeq, grains: st.grains, meterPolls: st.meter.count,
    surfaceVisible: surfaceVisible(),
  };
}

// Only the grid's own lanes may sound while it plays: anything else audible is a fault.
async function dump() {
  let native = null;
  try { native = await invoke('native_group_audible_dump', {}); } catch (e) { native = { error: errText(e) }; }
  const webaudio = Number(moduleCall(SyncListen, 'audioSourceCount')) || 0;
  const n = native && typeof native === 'object' ? native : {};
  const lanes = Array.isArray(n.lanes) ? n.lanes : [];
  const players = Array.isArray(n.players) ? n.players : [];
  const audibleLanes = lanes.filter((l) => l && l.playing).map((l) => l.index);
  const audiblePlayers = players.filter((p) => p && !p.muted && Number(p.volume) > 0).map((p) => p.index);
  const g = n.grain && typeof n.grain === 'object' ? n.grain : {};
  const grainLanes = Number(g.lanes) || 0;
  const grain = (Number(g.alive) || 0) > 0;
  const grainStuck = grain && pageNow() - st.grainAt > GRAIN_STUCK_MS;
  const doubleAuthority = audibleLanes.some((i) => audiblePlayers.includes(i));
  const laneMismatch = st.rolling && audibleLanes.length > st.lanesLoaded;
  const singleEngine = (Number(n.clipFocusEnginesAlive) || 0) > 0;
  const groupEngines = Number(n.enginesAlive) || 0;
  return {
    native, webaudio, audibleLanes, audiblePlayers, grain, grainLanes, grainStuck,
    selected: audibleMap(), mixLanes: st.mixLanes.slice(), cameraLanes: st.mixLanes.filter((m) => m.from === 'camera').length,
    doubleAuthority, laneMismatch,
    rogue: audiblePlayers.length > 0 || webaudio > 0 || singleEngine || groupEngines > 1 || grainStuck || doubleAuthority || laneMismatch,
  };
}

Object.assign(GroupPlayback, {
  setExtent, setLanes, clearGroup, refresh,
  play, toggle, stop, release, isPlaying,
  frameStep, seekToFraction, seekToSecs, carryPlayhead,
  playhead, headFraction, groupId: () => (st.extent ? st.extent.groupId : null),
  isAudible, setAudible, toggleAudible, audibleMap,
  tileLayerIndices, tileHint, onTilesRendered, paintTimelinePlayhead,
  tcDiag, _state: snapshot, _dump: dump,
});
registerPlayer({ isPlaying, stop: (reason) => { stop(reason); return 'group'; } });

export { toggle as groupPlaybackToggle };
