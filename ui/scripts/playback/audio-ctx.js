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
let current = null;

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
  current = ctx;
  return ctx;
}

function armIdle() {
  clearTimeout(idleTimer);
  idleTimer = null;
  if (holders.size > 0) return;
  idleTimer = setTimeout(() => {
    idleTimer = null;
    const ctx = current;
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
    let ctx = current;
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

// Whatever plays on the page puts itself here while it loads: { isPlaying(), stop(reason) }, where
// stop answers the word the report names it by (nothing when it had nothing sounding). A player
// that owns another's sound while it runs (review's auditions) asks to be stopped first.
const players = [];
function registerPlayer(player, { first = false } = {}) {
  if (first) players.unshift(player); else players.push(player);
  return () => { const at = players.indexOf(player); if (at >= 0) players.splice(at, 1); };
}

// Stops every kind of playback on the page.
function stopAllPlayback(reason) {
  const stopped = [];
  for (const player of players.slice()) {
    guarded(() => {
      if (!player.isPlaying()) return;
      const said = player.stop(reason);
      if (said) stopped.push(said);
    });
  }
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

// The context as it stands (null before the first sound), without checking it; the setter is the tests'.
const audioCtx = () => current;
const setAudioCtx = (ctx) => { current = ctx || null; };

// Who holds the context now (a copy), for the tests.
const audioCtxHolders = () => [...holders];

export { ensureLiveAudioCtx, audioCtx, setAudioCtx as _setAudioCtx, audioCtxHold, audioCtxRelease, registerPlayer, audioCtxHolders as _audioCtxHolders, idleSuspends as _audioCtxIdleSuspends, lastCheck as _audioCtxLastCheck, stopAllPlayback as _stopAllPlayback, decide as _audioCtxDecide, IDLE_MS as _audioCtxIdleMs, PROBE_MS as _audioCtxProbeMs, RESUME_CAP_MS as _audioCtxResumeCapMs, WAKE_CAP_MS as _audioCtxWakeCapMs };
