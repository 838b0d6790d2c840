// The page's one web audio context, shared by everything that plays sound through web audio.
// It is checked for life before it is handed out (a context whose clock froze is replaced),
// suspended 250 ms after its last holder lets go, and every playback stops when the window is
// hidden. Owners are names ("slv" for the listen tool, "player" for the analysis player).
import { reportFrontendEvent } from '../shell/slots.js';
const W = window;
const IDLE_MS = 250;
const PROBE_MS = 150;
const RESUME_CAP_MS = 300;
const WAKE_CAP_MS = 1500;

const holders = new Set();
let idleTimer = null;
let pendingSuspend = null;
let waiting = 0;
let idleSuspends = 0;
let lastCheck = null;
const watched = new WeakSet();

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const capped = (promise, ms) => Promise.race([Promise.resolve(promise).catch(() => {}), sleep(ms)]);

function report(line) {
  if (reportFrontendEvent.provided) {
    try { reportFrontendEvent('audio', line); } catch (_) { /* reporting is best effort */ }
  }
  console.warn('[audio-ctx]', line);
}

function makeContext() {
  const Ctor = W.AudioContext || W.webkitAudioContext;
  if (!Ctor) throw new Error('This page has no web audio.');
  const ctx = new Ctor();
  W.__slvAudioCtx = ctx;
  return ctx;
}

function armIdle() {
  clearTimeout(idleTimer);
  idleTimer = null;
  if (holders.size > 0) return;
  idleTimer = setTimeout(() => {
    idleTimer = null;
    const ctx = W.__slvAudioCtx;
    if (holders.size > 0 || waiting > 0 || !ctx || ctx.state !== 'running') return;
    idleSuspends += 1;
    try {
      pendingSuspend = Promise.resolve(ctx.suspend()).catch(() => {}).then(() => { pendingSuspend = null; });
    } catch (_) { pendingSuspend = null; }
  }, IDLE_MS);
}

// A context resumed by someone who holds nothing goes back to sleep.
function watch(ctx) {
  if (watched.has(ctx)) return;
  watched.add(ctx);
  try {
    ctx.addEventListener('statechange', () => {
      if (ctx.state === 'running' && holders.size === 0 && waiting === 0) armIdle();
    });
  } catch (_) { /* no state events then */ }
}

async function probe(ctx) {
  if (ctx.state !== 'running' && ctx.state !== 'suspended') return { state: ctx.state };
  if (ctx.state === 'suspended') {
    try { await capped(ctx.resume(), RESUME_CAP_MS); } catch (_) { /* judged below */ }
    for (let waited = 0; ctx.state === 'suspended' && waited < WAKE_CAP_MS; waited += 50) await sleep(50);
    if (ctx.state === 'suspended') return { state: 'suspended', waking: true };
  }
  const before = ctx.currentTime;
  await sleep(PROBE_MS);
  return { state: ctx.state, before, after: ctx.currentTime };
}

function decide(p) {
  if (p.state !== 'running' && p.state !== 'suspended') return { alive: false, why: `state=${p.state}` };
  if (p.waking) return { alive: true, why: 'waking' };
  if (!Number.isFinite(p.after) || !Number.isFinite(p.before)) return { alive: false, why: 'no clock' };
  if (p.after > p.before) return { alive: true, why: 'clock advanced' };
  return { alive: false, why: 'clock frozen' };
}

async function freshContext() {
  const ctx = makeContext();
  if (ctx.state === 'suspended') {
    try { await capped(ctx.resume(), RESUME_CAP_MS); } catch (_) { /* the caller sees the state */ }
  }
  watch(ctx);
  return ctx;
}

function audioCtxHold(owner) {
  holders.add(String(owner));
  clearTimeout(idleTimer);
  idleTimer = null;
}

function audioCtxRelease(owner) {
  holders.delete(String(owner));
  armIdle();
}

async function ensureLiveAudioCtx(owner) {
  audioCtxHold(owner);
  waiting += 1;
  try {
    if (pendingSuspend) await capped(pendingSuspend, WAKE_CAP_MS);
    const hidden = typeof document !== 'undefined' && !!document.hidden;
    let ctx = W.__slvAudioCtx;
    if (!ctx) {
      ctx = await freshContext();
      lastCheck = { verdict: 'new', state: ctx.state, delta: 0, hidden };
      return ctx;
    }
    watch(ctx);
    const p = await probe(ctx);
    const verdict = decide(p);
    const delta = Number.isFinite(p.after) && Number.isFinite(p.before) ? p.after - p.before : 0;
    if (verdict.alive) {
      lastCheck = { verdict: p.waking ? 'waking' : 'alive', state: ctx.state, delta, hidden };
      return ctx;
    }
    const frozenAt = Number.isFinite(p.after) ? p.after : 0;
    report(`context dead (state=${p.state}, clock frozen at ${frozenAt.toFixed(3)}s, hidden=${hidden}) — re-created`);
    try { await Promise.resolve(ctx.close()).catch(() => {}); } catch (_) { /* already gone */ }
    ctx = await freshContext();
    lastCheck = { verdict: 'recreated', state: ctx.state, delta, hidden, deadState: p.state, frozenAt };
    return ctx;
  } finally {
    waiting -= 1;
    if (waiting === 0 && holders.size === 0) armIdle();
  }
}

function guarded(fn) {
  try { return fn(); } catch (e) { console.warn('[audio-ctx] stopping playback failed:', e); return null; }
}

// Stops every kind of playback on the page through the hooks other modules publish.
function stopAllPlayback(reason) {
  const stopped = [];
  const auditionSounding = () => typeof W._getAuditionPlayback === 'function' && !!W._getAuditionPlayback();
  const inReview = guarded(() => typeof W.reviewIsActive === 'function' && !!W.reviewIsActive());
  if (inReview && typeof W.reviewStopPlayback === 'function') {
    const sounding = guarded(auditionSounding);
    guarded(() => W.reviewStopPlayback());
    if (sounding) stopped.push('review');
  }
  guarded(() => {
    const playerSounding = typeof W.playerState === 'function' && !!(W.playerState() || {}).playing;
    const audition = auditionSounding();
    if (!playerSounding && !audition) return;
    if (typeof W.playerStopAll === 'function') W.playerStopAll();
    else if (typeof W._stopHeroAudition === 'function') W._stopHeroAudition();
    if (playerSounding) stopped.push('analysis');
    else if (!inReview) stopped.push('audition');
  });
  guarded(() => {
    if (W.SyncListen && W.SyncListen.isPlaying()) { W.SyncListen.stop(reason); stopped.push('listen'); }
  });
  guarded(() => {
    if (W.GroupPlayback && typeof W.GroupPlayback.isPlaying === 'function' && W.GroupPlayback.isPlaying()) {
      W.GroupPlayback.stop(reason);
      stopped.push('group');
    }
  });
  guarded(() => {
    const el = document.getElementById('track-preview-audio');
    if (el && !el.paused) { el.pause(); stopped.push('preview'); }
  });
  if (stopped.length) report(`window hidden — stopped ${stopped.join(', ')}`);
  return stopped;
}

if (typeof document !== 'undefined') {
  document.addEventListener('visibilitychange', () => { if (document.hidden) stopAllPlayback('hidden'); });
}

W.ensureLiveAudioCtx = ensureLiveAudioCtx;
W.audioCtxHold = audioCtxHold;
W.audioCtxRelease = audioCtxRelease;
Object.defineProperty(W, '_audioCtxHolders', { get: () => [...holders], configurable: true });
Object.defineProperty(W, '_audioCtxIdleSuspends', { get: () => idleSuspends, configurable: true });
Object.defineProperty(W, '_audioCtxLastCheck', { get: () => lastCheck, configurable: true });

export { ensureLiveAudioCtx, audioCtxHold, audioCtxRelease, stopAllPlayback as _stopAllPlayback, decide as _audioCtxDecide, IDLE_MS as _audioCtxIdleMs, PROBE_MS as _audioCtxProbeMs, RESUME_CAP_MS as _audioCtxResumeCapMs, WAKE_CAP_MS as _audioCtxWakeCapMs };
