// Readiness of the project's BRAW and R3D sources for playback: which play from their own file,
// which have a proxy ready, are being prepared, failed or cannot play. The core pushes nothing,
// so this module asks proxy_status and polls while something is being prepared and a view that
// shows it is open. It paints and wires the proxy row of the ingest settings and fills
// ProxyReadiness (sync-slots.js) for the players and the ingest workspace. Texts reach the page only
// through textContent and the status line, never as markup.
import { byId, invoke, errText } from '../page-kit.js';
import { VPSyncCore } from '../playback/vp-sync-core.js';
import { ProxyReadiness } from './sync-slots.js';
import { showStatusMessage } from './workspace-slots.js';
import { escapeHtml } from '../escape.js';
import { currentTab } from '../shell/shell-state.js';
import { showConfirmModal } from '../shell/slots.js';

const W = typeof window !== 'undefined' ? window : globalThis;

const SETTING_KEY = 'tobrel.prepareVideoPlayback';
const POLL_MS = 1000;
const REFUSAL_SHOW_MS = 6000;
const CLEARED_SHOW_MS = 5000;
const ERROR_MAX = 200;
const REFUSAL_MAX = 300;
const POLLED_STATES = ['preparing', 'needed', 'failed'];

const core = () => VPSyncCore;
const hasIpc = () => typeof W.tobrelInvoke === 'function';
const cut = (text, max) => String(text).slice(0, max);
function say(text, ms) { if (showStatusMessage.provided) showStatusMessage(text, ms); }

const state = {
  rows: new Map(),
  tracked: [],
  registered: 0,
  timer: null,
  ticks: 0,
  inFlight: false,
  listeners: new Set(),
  paused: false,
  pausedBy: null,
  cacheSize: null,
  lastError: '',
  lastRefusal: '',
  lastRefusalPath: '',
  queue: null,
  enqueued: 0,
  jumped: 0,
};
let autoCached = null;

// ---- the stored setting -----------------------------------------------------------------------

function autoFromStored(value) {
  const v = typeof value === 'string' ? value.trim().toLowerCase() : '';
  if (v === '0' || v === 'false' || v === 'off') return false;
  return true; // "1", "true", "on", anything else or nothing: on
}

function autoPrepareEnabled() {
  if (autoCached === null) {
    let stored = null;
    try { stored = W.localStorage ? W.localStorage.getItem(SETTING_KEY) : null; } catch (_) { stored = null; }
    autoCached = autoFromStored(stored);
  }
  return autoCached;
}

function notify() {
  for (const fn of [...state.listeners]) {
    try { fn(); } catch (e) { console.warn('[proxy] listener failed:', e); }
  }
}

// ---- what is tracked ----------------------------------------------------------------------------

function needsAnswer(file) {
  if (!file || typeof file.path !== 'string' || !file.path) return false;
  if (file.file_type !== 'video') return false;
  const direct = core().isDirectPlayable;
  return !(typeof direct === 'function' && direct(file, 'native'));
}

const tracks = (path) => state.tracked.includes(path);

async function registerProject(files) {
  const paths = [];
  for (const f of Array.isArray(files) ? files : []) {
    if (needsAnswer(f) && !paths.includes(f.path)) paths.push(f.path);
  }
  state.tracked = paths;
  for (const p of [...state.rows.keys()]) if (!paths.includes(p)) state.rows.delete(p);
  if (!paths.length) {
    state.registered = 0;
    paintSettings();
    notify();
    return 0;
  }
  if (hasIpc()) {
    try {
      const n = await invoke('proxy_register_sources', { paths });
      state.registered = Number(n) || 0;
    } catch (e) {
      state.lastError = cut(errText(e), ERROR_MAX);
    }
  }
  if (autoPrepareEnabled()) await prepare(paths, false, false);
  paintSettings();
  await refresh(paths);
  return state.registered;
}

function clearProject() {
  state.tracked = [];
  state.rows.clear();
  state.registered = 0;
  stopTimer();
  if (hasIpc()) invoke('proxy_clear_sources', {}).then(null, () => {});
  paintSettings();
  notify();
}

// ---- asking the core ----------------------------------------------------------------------------

async function refresh(paths) {
  const list = Array.isArray(paths) ? paths : state.tracked.slice();
  if (!hasIpc() || !list.length || state.inFlight) return;
  state.inFlight = true;
  try {
    const rows = await invoke('proxy_status', { paths: list });
    for (const row of Array.isArray(rows) ? rows : []) {
      if (row && typeof row.path === 'string') state.rows.set(row.path, row);
    }
    state.lastError = '';
  } catch (e) {
    state.lastError = cut(errText(e), ERROR_MAX);
  } finally {
    state.inFlight = false;
  }
  armPolling();
  notify();
}

async function prepare(paths, jump, explicit) {
  const list = (Array.isArray(paths) ? paths : [paths]).filter((p) => typeof p === 'string' && p);
  if (!hasIpc() || !list.length) return 0;
  let enqueued = 0;
  try {
    const answer = await invoke('proxy_prepare', { paths: list, jump: !!jump });
    enqueued = typeof answer === 'number' ? answer : Number(answer && answer.enqueued) || 0;
    state.enqueued += enqueued;
    if (jump) state.jumped += enqueued;
    const refusals = answer && Array.isArray(answer.refusals) ? answer.refusals : [];
    if (explicit && enqueued === 0 && refusals.length) {
      const first = refusals[0] || {};
      state.lastRefusal = cut(first.reason || '', REFUSAL_MAX);
      state.lastRefusalPath = first.path || '';
      say(`Prepare playback — ${state.lastRefusal}`, REFUSAL_SHOW_MS);
    } else {
      state.lastRefusal = '';
      state.lastRefusalPath = '';
    }
  } catch (e) {
    state.lastError = cut(errText(e), ERROR_MAX);
    if (explicit) say(`Prepare playback — ${state.lastError}`, REFUSAL_SHOW_MS);
  }
  await refresh(list);
  return enqueued;
}

function onOpen(paths) {
  if (!autoPrepareEnabled()) return;
  const list = (Array.isArray(paths) ? paths : [paths]).filter((p) => {
    const row = state.rows.get(p);
    return !row || row.state === 'preparing' || row.state === 'needed';
  });
  if (list.length) prepare(list, true, false);
}

// ---- polling --------------------------------------------------------------------------------

const onIngestTab = () => currentTab() === undefined || currentTab() === 'ingest';

function surfaceVisible() {
  const drawer = byId('sync-check-drawer');
  return onIngestTab() && !!drawer && !drawer.classList.contains('collapsed');
}

function summaryVisible() {
  const row = byId('proxy-prepare-control');
  return onIngestTab() && !!row && !row.hidden;
}

function stopTimer() {
  if (state.timer !== null) clearInterval(state.timer);
  state.timer = null;
}

function armPolling() {
  const preparing = state.tracked.some((p) => (state.rows.get(p) || {}).state === 'preparing');
  const needed = core().proxyPollNeeded
    ? core().proxyPollNeeded({ preparing, surfaceVisible: surfaceVisible(), summaryVisible: summaryVisible() })
    : false;
  if (needed && state.timer === null) state.timer = setInterval(tick, POLL_MS);
  if (!needed) stopTimer();
}

async function tick() {
  state.ticks += 1;
  if (!surfaceVisible() && !summaryVisible()) { armPolling(); return; }
  const paths = state.tracked.filter((p) => {
    const row = state.rows.get(p);
    return !row || POLLED_STATES.includes(row.state);
  });
  if (!paths.length) { armPolling(); return; }
  if (hasIpc()) {
    try { state.queue = await invoke('proxy_queue_state', {}); } catch (_) { /* the next tick asks again */ }
  }
  paintSettings();
  await refresh(paths);
}

function surfaceChanged() { armPolling(); }

// ---- the settings row -----------------------------------------------------------------------

function paintSettings() {
  const row = byId('proxy-prepare-control');
  if (!row) return;
  row.hidden = state.tracked.length === 0;
  const toggle = byId('proxy-prepare-toggle');
  if (toggle) toggle.checked = autoPrepareEnabled();
  const size = byId('proxy-cache-size');
  if (size) {
    const fmt = core().formatCacheSize || ((b) => String(b));
    size.textContent = `Proxies: ${fmt(state.cacheSize ? state.cacheSize.bytes : 0)}`;
    const n = state.cacheSize ? Number(state.cacheSize.proxies) || 0 : null;
    size.title = n === null ? '' : `${n} prepared file${n === 1 ? '' : 's'} in the playback cache`;
  }
  const pause = byId('proxy-queue-pause');
  if (pause) {
    pause.textContent = state.paused ? 'Resume queue' : 'Pause queue';
    pause.classList.toggle('on', state.paused);
  }
  const summary = byId('proxy-queue-summary');
  if (summary) {
    const text = core().proxyQueueSummary ? core().proxyQueueSummary(state.queue) : '';
    summary.textContent = text;
    summary.hidden = !text;
  }
}

async function readCacheSize() {
  if (!hasIpc()) return;
  try { state.cacheSize = await invoke('proxy_cache_size', {}); } catch (_) { state.cacheSize = null; }
}

async function refreshSettings() {
  await readCacheSize();
  if (hasIpc()) {
    try { state.queue = await invoke('proxy_queue_state', {}); } catch (_) { /* kept as it was */ }
  }
  paintSettings();
  armPolling();
}

async function setAutoPrepare(on) {
  const was = autoPrepareEnabled();
  autoCached = !!on;
  try { if (W.localStorage) W.localStorage.setItem(SETTING_KEY, on ? '1' : '0'); } catch (_) { /* not stored */ }
  if (!was && on) await prepare(state.tracked.slice(), false, false);
  paintSettings();
  notify();
}

// ---- pausing --------------------------------------------------------------------------------

async function setPaused(on, who) {
  if (on && !state.paused) state.pausedBy = who || 'user';
  if (!on) state.pausedBy = null;
  state.paused = !!on;
  if (hasIpc()) {
    try { await invoke('proxy_pause', { paused: !!on }); } catch (_) { /* the flag stays ours */ }
  }
  paintSettings();
  notify();
}

async function pauseForTranscription() {
  if (state.paused) return false;
  await setPaused(true, 'transcription');
  return true;
}

async function resumeIfTranscriptionPaused() {
  if (!state.paused || state.pausedBy !== 'transcription') return false;
  await setPaused(false);
  return true;
}

// ---- clearing ---------------------------------------------------------------------------------

function clearCache() {
  if (!showConfirmModal.provided) return;
  const fmt = core().formatCacheSize || ((b) => String(b));
  const freed = state.cacheSize ? `${fmt(state.cacheSize.bytes)} will be freed. ` : '';
  const text = `Delete every prepared playback proxy? ${freed}They are regenerated in the background as they are needed again.`;
  const escape = escapeHtml;
  showConfirmModal(escape(text), 'Delete', null, () => { runClear(); });
}

async function runClear() {
  let removed = 0;
  if (hasIpc()) {
    try {
      const answer = await invoke('proxy_clear', {});
      removed = Number(answer && answer.bytes_removed) || 0;
    } catch (e) {
      state.lastError = cut(errText(e), ERROR_MAX);
    }
    // The button clears the picture caches of both pipelines.
    try { await invoke('broll_cache_clear', {}); } catch (_) { /* the proxies are cleared either way */ }
  }
  await readCacheSize();
  await refresh(state.tracked.slice());
  paintSettings();
  const fmt = core().formatCacheSize || ((b) => String(b));
  say(`Playback cache cleared — ${fmt(removed)} freed.`, CLEARED_SHOW_MS);
}

// ---- answers for other modules ---------------------------------------------------------------

const statusFor = (path) => state.rows.get(path) || null;

function badgeFor(path) {
  const badge = core().proxyBadge;
  return typeof badge === 'function' ? badge(statusFor(path)) : null;
}

function proxyFor(path) {
  const row = statusFor(path);
  if (!row || row.state !== 'ready' || !row.url) return null;
  return { path: row.url, fps: row.fps, durationSecs: row.duration_secs };
}

function lastRefusal(path) {
  return state.lastRefusal && state.lastRefusalPath === path ? state.lastRefusal : '';
}

function snapshot() {
  return {
    rows: Object.fromEntries(state.rows),
    tracked: state.tracked.slice(),
    registered: state.registered,
    polling: state.timer !== null,
    ticks: state.ticks,
    inFlight: state.inFlight,
    listeners: state.listeners.size,
    paused: state.paused,
    pausedBy: state.pausedBy,
    cacheSize: state.cacheSize,
    lastError: state.lastError,
    lastRefusal: state.lastRefusal,
    lastRefusalPath: state.lastRefusalPath,
    queue: state.queue,
    enqueued: state.enqueued,
    jumped: state.jumped,
    autoPrepare: autoPrepareEnabled(),
  };
}

const api = {
  autoPrepareEnabled, setAutoPrepare, autoFromStored,
  registerProject, clearProject, refresh, onOpen, prepare,
  statusFor, badgeFor, proxyFor, lastRefusal, tracks, needsAnswer,
  onChange: (fn) => { if (typeof fn === 'function') state.listeners.add(fn); },
  offChange: (fn) => { state.listeners.delete(fn); },
  setPaused, isPaused: () => state.paused, pausedBy: () => state.pausedBy,
  pauseForTranscription, resumeIfTranscriptionPaused,
  clearCache, refreshSettings, paintSettings, surfaceChanged, surfaceVisible,
  get _state() { return snapshot(); },
};
// With its getter: the snapshot is taken at each read.
Object.defineProperties(ProxyReadiness, Object.getOwnPropertyDescriptors(api));

// The settings' controls.
const onPrepareChange = (ev) => { setAutoPrepare(!!(ev && ev.target && ev.target.checked)); };
const onQueuePause = () => { setPaused(!state.paused, 'user'); };
const onCacheClear = () => { clearCache(); };
function wire() {
  for (const [id, type, handler] of [['proxy-prepare-toggle', 'change', onPrepareChange], ['proxy-queue-pause', 'click', onQueuePause], ['proxy-cache-clear', 'click', onCacheClear]]) {
    const el = byId(id);
    if (el) el.addEventListener(type, handler);
  }
}
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire); else wire();

export { onQueuePause as _onProxyQueuePause, onCacheClear as _onProxyCacheClear };
