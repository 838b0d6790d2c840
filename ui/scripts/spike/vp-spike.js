// The calibration bench: measures byte-range serving under a seek storm, three counter clips held
// on an audio clock and the web view's per-frame callbacks, and lets an operator dial and save a
// presentation trim per rate. Not one of the program's screens. The pure parts are exported as
// VPSpike (node tests them); the page itself runs only inside vp-spike.html.
import { VPSyncCore } from '../playback/vp-sync-core.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const RUN_SECS = 75;
const SETTLE_SECS = 10;
const SEEK_COUNT = 25;
const RSS_GROWTH_LIMIT = 500 * 1024 * 1024;
const TRIM_STEP = 1;
const TRIM_MIN = -500;
const TRIM_MAX = 500;
const SEEK_SEED = 2654435769;
const WAV_MAX_PIECES = 4096;
const LEAD_MAX_MS = 200;
const TRACE_EVERY = 25;
const RESULT_TITLE = 'SPEC-VIDEO-PLAYBACK V1 (calibration bench)';
const CLIPS = Object.freeze([
  Object.freeze({ label: '23.976', file: 'counter_23976.mov', fps: 24000 / 1001 }),
  Object.freeze({ label: '25', file: 'counter_25.mov', fps: 25 }),
  Object.freeze({ label: '29.97', file: 'counter_2997.mov', fps: 30000 / 1001 }),
]);
const SOURCE = Object.freeze({
  notRead: 'not read yet', none: 'no saved file', file: 'vp-calibration.json',
  saved: 'vp-calibration.json (saved this session)', hand: 'hand-set on this page (UNSAVED)',
});

const finite = (x) => typeof x === 'number' && Number.isFinite(x);
const round = (x, digits) => (finite(x) ? Number(x.toFixed(digits)) : x);

// ---- seek targets ---------------------------------------------------------------------------

// Mulberry32: the same 32-bit sequence in every run and every engine.
function mulberry32(seed) {
  let state = seed >>> 0;
  return function next() {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function seekTargets(duration, count = SEEK_COUNT, seed = SEEK_SEED) {
  const draw = mulberry32(seed);
  const out = [];
  for (let i = 0; i < count; i++) out.push(Math.max(0.1, Math.min(duration - 0.5, draw() * duration)));
  return out;
}

function seekStats(seeks) {
  const ms = (Array.isArray(seeks) ? seeks : []).filter((s) => s && s.ok && finite(s.ms)).map((s) => s.ms).sort((a, b) => a - b);
  const n = ms.length;
  if (!n) return { mean: 0, p95: 0, max: 0 };
  return {
    mean: ms.reduce((a, b) => a + b, 0) / n,
    p95: ms[Math.min(n - 1, Math.ceil(0.95 * n) - 1)],
    max: ms[n - 1],
  };
}

// ---- request log ----------------------------------------------------------------------------

function requestsSince(logText, sinceMs) {
  const out = [];
  for (const line of String(logText || '').split('\n')) {
    if (!line.trim()) continue;
    let rec;
    try { rec = JSON.parse(line); } catch (_) { continue; }
    if (!rec || rec.kind !== 'req' || !finite(rec.ts) || rec.ts < sinceMs) continue;
    out.push(rec);
  }
  return out;
}

function summariseRequests(list, chunkCap) {
  const statuses = {};
  let bytesServed = 0, maxResponseBytes = 0, overChunkCap = 0, truncatedResponses = 0;
  for (const r of list) {
    statuses[r.status] = (statuses[r.status] || 0) + 1;
    const served = finite(r.bytes_served) ? r.bytes_served : 0;
    bytesServed += served;
    maxResponseBytes = Math.max(maxResponseBytes, served);
    const cap = finite(r.chunk_cap) ? r.chunk_cap : chunkCap;
    if (finite(cap) && served > cap) overChunkCap += 1;
    if (r.truncated) truncatedResponses += 1;
  }
  return {
    requests: list.length, statuses, all206: list.length > 0 && list.every((r) => r.status === 206),
    bytesServed, maxResponseBytes, overChunkCap, truncatedResponses,
    fileLen: list.length ? list[list.length - 1].file_len ?? null : null,
  };
}

function analyseRequestLog(logText, sinceMs, chunkCap) {
  const all = requestsSince(logText, sinceMs);
  const pathOf = (r) => String(r.path || '');
  const firstRanged = all.find((r) => r.range);
  return {
    total: all.length,
    big: summariseRequests(all.filter((r) => pathOf(r).includes('big.mov')), chunkCap),
    counters: summariseRequests(all.filter((r) => pathOf(r).includes('counter_')), chunkCap),
    all: summariseRequests(all, chunkCap),
    firstRangeHeaderSeen: firstRanged ? firstRanged.range : null,
    rangelessGets: all.filter((r) => r.method === 'GET' && !r.range).length,
    heads: all.filter((r) => r.method === 'HEAD').length,
  };
}

// Criterion 1's verdict: true, false, or null when it is skipped or nothing says it passed
// without a memory figure (a failed reading never fails it, but cannot pass it either).
function criterion1Verdict(c) {
  if (!c || c.skipped) return null;
  const log = c.log || {};
  const ok = c.loaded && c.seekCount === SEEK_COUNT && c.seekOk === SEEK_COUNT && log.requests > 0 &&
    log.overChunkCap === 0 && finite(log.bytesServed) && c.fileSize > 0 && log.bytesServed < c.fileSize;
  if (!ok) return false;
  const delta = c.rss ? c.rss.delta : null;
  if (!finite(delta)) return null;
  return delta < RSS_GROWTH_LIMIT;
}

// ---- trims ----------------------------------------------------------------------------------

function clampTrim(ms) { return Math.max(TRIM_MIN, Math.min(TRIM_MAX, finite(ms) ? ms : 0)); }

function stepTrim(trims, label, delta) {
  return { ...trims, [label]: clampTrim((finite(trims[label]) ? trims[label] : 0) + delta) };
}

// What a key does to the trims: a step of the focused rate, a move of the focus, or nothing.
function trimKey(key, { shift = false, meta = false, ctrl = false, alt = false } = {}) {
  if (meta || ctrl || alt) return null;
  const step = (shift ? 10 : 1) * TRIM_STEP;
  if (key === 'ArrowLeft') return { step: -step };
  if (key === 'ArrowRight') return { step };
  if (key === 'ArrowUp') return { focus: -1 };
  if (key === 'ArrowDown') return { focus: 1 };
  return null;
}

function formatTrim(ms) { return `${ms > 0 ? '+' : ''}${ms} ms`; }

function trimSummary(trims, source) {
  const applied = CLIPS.some((c) => trims[c.label] !== 0 && finite(trims[c.label]));
  if (!applied) return `trims: NONE (uncalibrated run) — source: ${source}`;
  const parts = CLIPS.map((c) => {
    const v = finite(trims[c.label]) ? trims[c.label] : 0;
    return `${c.label} ${v < 0 ? '−' : '+'}${Math.abs(v)} ms`;
  });
  return `trims applied: ${parts.join(' · ')} — source: ${source}`;
}

function readFailedSource(error) { return `READ FAILED (${String(error).slice(0, 120)}) — using zeros`; }

// ---- figures --------------------------------------------------------------------------------

function formatBytes(n) {
  if (n === null || n === undefined || !finite(n)) return '—';
  const a = Math.abs(n);
  if (a >= 1024 ** 3) return `${(n / 1024 ** 3).toFixed(2)} GiB`;
  if (a >= 1024 ** 2) return `${(n / 1024 ** 2).toFixed(1)} MiB`;
  if (a >= 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${n} B`;
}

function verdictText(pass) { return pass === true ? 'PASS' : pass === false ? 'FAIL' : '?'; }

// ---- master clock's WAV ---------------------------------------------------------------------

// Pieces of a fixture WAV through the bench command, joined in order.
async function fetchWavPieces(call, name, decodeB64) {
  const pieces = [];
  let offset = 0;
  let total = Infinity;
  for (let n = 0; ; n++) {
    if (n >= WAV_MAX_PIECES) throw new Error('wav fetch made no progress');
    const r = await call('vp_spike_wav', { name, offset });
    if (!r.ok) throw new Error(`${name} @${offset}: ${r.error}`);
    const piece = r.value || {};
    total = finite(piece.total) ? piece.total : total;
    if (!(piece.len > 0)) break;
    pieces.push(decodeB64(piece.b64 || ''));
    offset += piece.len;
    if (offset >= total) break;
  }
  const size = pieces.reduce((a, p) => a + p.length, 0);
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const p of pieces) { bytes.set(p, at); at += p.length; }
  return bytes;
}

// ---- slaved lanes ---------------------------------------------------------------------------

function newLane(clip) {
  return {
    label: clip.label, fps: clip.fps, file: clip.file, dur: 0, error: null, stalled: false, done: false,
    callbacks: 0, firstPresented: null, lastPresented: null, raw: [], disp: [], leads: [], leadOutliers: 0,
    seeks: 0, monotonicBreaks: 0, lastMedia: null, justSeeked: false, mediaTimeSeen: false, trace: [],
    settle: null, end: null,
  };
}

function expectedAt(t, ctx, dur, trimMs) {
  const e = ctx.core.expectedClipLocal({ now: t, t0: ctx.t0, listenStart: 0, listenDur: dur, lock: 0, biasMs: trimMs }).clipLocal;
  return ((e % dur) + dur) % dur;
}

// One frame callback of a lane: updates its figures and answers what to do with the element
// ({rate} or {seekTo}, and finished once the run's end is reached).
function laneFrame(lane, ctx, f) {
  const core = ctx.core;
  lane.callbacks += 1;
  if (finite(f.presentedFrames)) {
    if (lane.firstPresented === null) lane.firstPresented = f.presentedFrames;
    lane.lastPresented = f.presentedFrames;
  }
  const media = f.mediaTime;
  if (finite(media)) lane.mediaTimeSeen = true;
  const now = f.now;
  const dur = lane.dur;
  const raw = core.wrappedSkewMs(media, expectedAt(now, ctx, dur, f.trimMs), dur);
  let disp = raw;
  if (finite(f.expectedDisplayTime) && finite(f.callbackTime)) {
    const lead = f.expectedDisplayTime - f.callbackTime;
    if (Math.abs(lead) <= LEAD_MAX_MS) {
      lane.leads.push(lead);
      disp = core.wrappedSkewMs(media, expectedAt(now + lead / 1000, ctx, dur, f.trimMs), dur);
    } else {
      lane.leadOutliers += 1;
    }
  }
  if (finite(media)) {
    const back = lane.lastMedia !== null ? lane.lastMedia - media : 0;
    if (!lane.justSeeked && back > 0 && back < dur / 2) lane.monotonicBreaks += 1;
    lane.lastMedia = media;
  }
  lane.justSeeked = false;
  const decision = core.decideCorrection(ctx.drive === 'raw' ? raw : disp, lane.fps);
  const answer = {};
  if (decision.action === 'seek') {
    lane.seeks += 1;
    lane.justSeeked = true;
    answer.rate = 1;
    answer.seekTo = expectedAt(now, ctx, dur, f.trimMs);
  } else if (f.playbackRate !== decision.rate) {
    answer.rate = decision.rate;
  }
  const since = now - ctx.runStart;
  if (since >= SETTLE_SECS) {
    if (finite(raw)) lane.raw.push(raw);
    if (finite(disp)) lane.disp.push(disp);
    if (!lane.settle) lane.settle = { callbacks: lane.callbacks, presented: f.presentedFrames ?? null, t: now };
    if (lane.callbacks % TRACE_EVERY === 0) {
      lane.trace.push({ t: round(since, 3), raw: round(raw, 1), disp: round(disp, 1), rate: answer.rate ?? f.playbackRate, action: decision.action });
    }
  }
  if (since >= RUN_SECS && !lane.end) {
    lane.end = { callbacks: lane.callbacks, presented: f.presentedFrames ?? null, t: now };
    lane.done = true;
    answer.finished = true;
  }
  return answer;
}

function laneCriterion2(lane, core, trimMs) {
  const rawStats = core.absStats(lane.raw);
  const rawVerdict = core.verdictForRate(rawStats, lane.fps);
  const dispStats = core.absStats(lane.disp);
  const dispVerdict = core.verdictForRate(dispStats, lane.fps);
  const debiasedStats = core.absStats(lane.raw.map((x) => x - rawStats.meanSigned));
  const debiasedVerdict = core.verdictForRate(debiasedStats, lane.fps);
  const leadStats = core.absStats(lane.leads);
  const error = lane.error || (lane.stalled ? 'stalled' : null);
  return {
    label: lane.label, fps: lane.fps, n: rawStats.n,
    meanAbsMs: round(rawStats.meanAbs, 2), p95AbsMs: round(rawStats.p95Abs, 2), maxAbsMs: round(rawStats.maxAbs, 2),
    meanSignedMs: round(rawStats.meanSigned, 2), meanFrames: round(rawVerdict.meanFrames, 3),
    p95Frames: round(rawVerdict.p95Frames, 3), maxFrames: round(rawVerdict.maxFrames, 3),
    seeks: lane.seeks, verdictBasis: 'display-projected (trims applied)',
    pass: dispVerdict.pass && !error, passRawBasis: rawVerdict.pass && !error, passRaw: rawVerdict.pass,
    error,
    displayProjected: {
      meanSignedMs: round(dispStats.meanSigned, 2), meanAbsMs: round(dispStats.meanAbs, 2),
      p95AbsMs: round(dispStats.p95Abs, 2), maxAbsMs: round(dispStats.maxAbs, 2),
      p95Frames: round(dispVerdict.p95Frames, 3), maxFrames: round(dispVerdict.maxFrames, 3), pass: dispVerdict.pass,
    },
    debiased: {
      p95AbsMs: round(debiasedStats.p95Abs, 2), maxAbsMs: round(debiasedStats.maxAbs, 2),
      p95Frames: round(debiasedVerdict.p95Frames, 3), maxFrames: round(debiasedVerdict.maxFrames, 3), pass: debiasedVerdict.pass,
    },
    rvfcLeadMs: { mean: round(leadStats.meanSigned, 2), max: round(leadStats.maxAbs, 2), outliers: lane.leadOutliers },
    trimMs,
    trace: lane.trace,
  };
}

function laneCriterion3(lane) {
  const a = lane.settle, b = lane.end;
  const callbacks = a && b ? b.callbacks - a.callbacks : 0;
  const elapsedSecs = a && b ? b.t - a.t : 0;
  const expectedFrames = Math.max(1, elapsedSecs * lane.fps);
  const presentedDelta = a && b && finite(a.presented) && finite(b.presented) ? b.presented - a.presented : null;
  return {
    label: lane.label, callbacks, elapsedSecs: round(elapsedSecs, 3), expectedFrames: round(expectedFrames, 1),
    ratio: round(callbacks / expectedFrames, 4), presentedDelta, mediaTimeSeen: lane.mediaTimeSeen,
    monotonicBreaks: lane.monotonicBreaks,
  };
}

function criteriaFromLanes(lanes, core, trims, blocked) {
  const perRate2 = lanes.map((l) => laneCriterion2(l, core, trims[l.label] || 0));
  const perRate3 = lanes.map(laneCriterion3);
  return {
    criterion2: {
      pass: perRate2.length === 3 && perRate2.every((r) => r.pass), perRate: perRate2,
      runSecs: RUN_SECS, settleSecs: SETTLE_SECS, blocked: blocked || null,
    },
    criterion3: {
      pass: perRate3.length === 3 &&
        perRate3.every((r) => r.mediaTimeSeen && r.ratio > 0.85 && r.ratio < 1.15 && r.monotonicBreaks === 0),
      perRate: perRate3,
      note: 'ratio = rVFC callbacks ÷ (elapsed × fps); 1.0 means one callback per presented frame',
    },
  };
}

function statusVerdicts(c1, c2, c3) {
  const one = c1.skipped ? 'SKIPPED' : verdictText(c1.pass);
  return `DONE — C1 ${one} · C2 ${verdictText(c2.pass)} · C3 ${verdictText(c3.pass)}`;
}

// Page parameters: the query string first, then the fragment.
function pageParam(search, hash, name) {
  const q = new URLSearchParams(String(search || '').replace(/^\?/, ''));
  if (q.has(name)) return q.get(name);
  const h = new URLSearchParams(String(hash || '').replace(/^#/, ''));
  return h.has(name) ? h.get(name) : null;
}

const api = {
  RUN_SECS, SETTLE_SECS, SEEK_COUNT, RSS_GROWTH_LIMIT, TRIM_STEP, TRIM_MIN, TRIM_MAX, SEEK_SEED, CLIPS, SOURCE,
  mulberry32, seekTargets, seekStats, requestsSince, summariseRequests, analyseRequestLog, criterion1Verdict,
  clampTrim, stepTrim, trimKey, formatTrim, trimSummary, readFailedSource, formatBytes, verdictText,
  fetchWavPieces, newLane, laneFrame, laneCriterion2, laneCriterion3, criteriaFromLanes, statusVerdicts, pageParam,
};
if (!(typeof document === 'undefined' || !document.getElementById)) {
  root.addEventListener('DOMContentLoaded', () => {
    if (document.getElementById('spike-run')) startPage(root, VPSyncCore);
  });

  // ---- the page -------------------------------------------------------------------------------

  function startPage(win, core) {
    const $ = (id) => document.getElementById(id);
    const loadedAt = performance.now();
    const state = {
      trims: core.parseCalibration(null), trimSource: SOURCE.notRead, dirty: false, focus: 0,
      running: false, env: null, runStart: 0,
    };

    function logLine(text) {
      const secs = ((performance.now() - loadedAt) / 1000).toFixed(2);
      const line = document.createElement('div');
      line.textContent = `[${secs}] ${text}`;
      $('spike-log').appendChild(line);
    }
    function status(text) { $('spike-status').textContent = text; }

    async function call(command, args) {
      const bridge = win.tobrelBridge;
      if (!bridge || typeof bridge.invoke !== 'function') {
        return { ok: false, error: 'no IPC bridge: this page is not running inside the Tobrel web view' };
      }
      try {
        return { ok: true, value: await bridge.invoke(command, args || {}) };
      } catch (e) {
        return { ok: false, error: win.tobrelErrorText ? win.tobrelErrorText(e) : String(e && e.message ? e.message : e) };
      }
    }
    function mark(stage, extra) {
      return call('vp_spike_append', { line: JSON.stringify({ kind: 'mark', ts: Date.now(), stage, ...(extra || {}) }) });
    }

    win.addEventListener('error', (e) => {
      status(`ERROR: ${e.message}`);
      mark('ERROR', { message: String(e.message), source: String(e.filename || ''), line: e.lineno || 0 });
    });
    win.addEventListener('unhandledrejection', (e) => {
      const message = String(e.reason && e.reason.message ? e.reason.message : e.reason);
      status(`UNHANDLED REJECTION: ${message}`);
      mark('UNHANDLED_REJECTION', { message });
    });

    // ---- trims ----
    function paintTrims() {
      CLIPS.forEach((c, i) => {
        $(`trim-val-${i}`).textContent = formatTrim(state.trims[c.label]);
        $(`trim-row-${i}`).classList.toggle('focused', i === state.focus);
      });
      $('spike-trim-summary').textContent = trimSummary(state.trims, state.trimSource);
    }
    function handStep(i, delta) {
      state.trims = stepTrim(state.trims, CLIPS[i].label, delta);
      state.dirty = true;
      state.trimSource = SOURCE.hand;
      paintTrims();
    }
    async function loadTrims() {
      const r = await call('read_calibration');
      if (!r.ok) {
        state.trims = core.parseCalibration(null);
        state.trimSource = readFailedSource(r.error);
      } else if (r.value === null || r.value === undefined) {
        state.trims = core.parseCalibration(null);
        state.trimSource = SOURCE.none;
      } else {
        state.trims = { ...core.parseCalibration(null), ...core.parseCalibration(r.value) };
        state.trimSource = SOURCE.file;
      }
      state.dirty = false;
      paintTrims();
    }
    async function saveTrims() {
      const r = await call('vp_spike_write_calibration', { json: JSON.stringify(state.trims) });
      if (!r.ok) {
        logLine(`calibration save FAILED: ${r.error}`);
        status(`calibration save FAILED: ${r.error}`);
        return;
      }
      state.dirty = false;
      state.trimSource = SOURCE.saved;
      logLine(`calibration SAVED → ${r.value} ${JSON.stringify(state.trims)}`);
      status(`calibration saved to ${r.value}`);
      paintTrims();
    }
    CLIPS.forEach((c, i) => {
      $(`trim-row-${i}`).addEventListener('click', () => { state.focus = i; paintTrims(); });
      $(`trim-minus-${i}`).addEventListener('click', (e) => { e.stopPropagation(); state.focus = i; handStep(i, -TRIM_STEP); });
      $(`trim-plus-${i}`).addEventListener('click', (e) => { e.stopPropagation(); state.focus = i; handStep(i, TRIM_STEP); });
    });
    $('spike-save').addEventListener('click', saveTrims);
    document.addEventListener('keydown', (e) => {
      const k = trimKey(e.key, { shift: e.shiftKey, meta: e.metaKey, ctrl: e.ctrlKey, alt: e.altKey });
      if (!k) return;
      e.preventDefault();
      if (k.step) handStep(state.focus, k.step);
      else { state.focus = (state.focus + k.focus + CLIPS.length) % CLIPS.length; paintTrims(); }
    });

    // ---- helpers ----
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    function waitEvent(el, name, ms) {
      return new Promise((resolve, reject) => {
        const done = (fn, v) => { clearTimeout(timer); el.removeEventListener(name, onOk); el.removeEventListener('error', onErr); fn(v); };
        const onOk = () => done(resolve);
        const onErr = () => done(reject, new Error(`media error ${el.error ? el.error.code : '?'}`));
        const timer = setTimeout(() => done(reject, new Error(`${name} timed out after ${ms} ms`)), ms);
        el.addEventListener(name, onOk);
        el.addEventListener('error', onErr);
      });
    }
    const fixturePath = (name) => `${state.env.fixture_dir}/${name}`;
    const elementUrl = (name) => {
      const url = core.mediaUrl(fixturePath(name));
      return win.tobrelMediaElementUrl ? win.tobrelMediaElementUrl(url) : url;
    };
    const rss = async () => { const r = await call('vp_spike_rss'); return r.ok && finite(r.value) ? r.value : null; };
    const readLog = async () => { const r = await call('vp_spike_log_read'); return r.ok ? String(r.value || '') : null; };

    // ---- criterion 1 ----
    async function seekStorm() {
      const v = $('video-big');
      const out = { loaded: false, loadError: null, duration: null, videoWidth: 0, videoHeight: 0, seeks: [] };
      v.muted = true; v.playsInline = true; v.preload = 'auto';
      v.src = elementUrl('big.mov');
      try {
        await waitEvent(v, 'loadedmetadata', 30000);
      } catch (e) {
        out.loadError = e.message;
        return out;
      }
      out.loaded = true;
      out.duration = v.duration;
      out.videoWidth = v.videoWidth;
      out.videoHeight = v.videoHeight;
      try { await v.play(); } catch (e) { logLine(`big.mov play() refused (${e.message}): seeking a paused element`); }
      const targets = seekTargets(v.duration);
      for (let i = 0; i < targets.length; i++) {
        const t0 = performance.now();
        let ok = true;
        const landedEvent = waitEvent(v, 'seeked', 15000).catch(() => { ok = false; });
        v.currentTime = targets[i];
        await landedEvent;
        out.seeks.push({ i, target: round(targets[i], 3), ms: round(performance.now() - t0, 1), ok, landed: round(v.currentTime, 3) });
        status(`seek storm ${i + 1}/${targets.length}`);
        await sleep(120);
      }
      v.pause();
      v.removeAttribute('src');
      v.load();
      return out;
    }

    async function criterion1(skip, rssBefore) {
      const sizes = state.env.fixtureSizes;
      const base = { skipped: skip, fileSize: sizes['big.mov'] || 0, chunkCap: state.env.chunk_cap };
      if (skip) {
        await mark('c1:skipped');
        return { ...base, pass: null };
      }
      await mark('c1:seek-storm-start');
      const samples = [];
      const sampler = setInterval(async () => { const v = await rss(); if (v !== null) samples.push(v); }, 1000);
      let storm;
      try {
        storm = await seekStorm();
      } finally {
        clearInterval(sampler);
      }
      await mark('c1:seek-storm-done', { err: storm.loadError, seeks: storm.seeks.length });
      await sleep(500);
      const after = await rss();
      await mark('c1:rss-after', { rss: after });
      const text = await readLog();
      await mark('c1:log-read');
      const analysis = analyseRequestLog(text || '', state.runStart, state.env.chunk_cap);
      await mark('c1:log-analyse', { bytes: text === null ? -1 : text.length });
      const c = {
        ...base, loaded: storm.loaded, loadError: storm.loadError, duration: storm.duration,
        videoWidth: storm.videoWidth, videoHeight: storm.videoHeight, seekCount: SEEK_COUNT,
        seekOk: storm.seeks.filter((s) => s.ok).length, seekMs: seekStats(storm.seeks), seeks: storm.seeks,
        log: analysis.big, logAll: analysis,
        rss: {
          before: rssBefore, during: samples.length ? Math.max(...samples) : null, after,
          delta: finite(after) && finite(rssBefore) ? after - rssBefore : null, limit: RSS_GROWTH_LIMIT, samples,
        },
      };
      c.pass = criterion1Verdict(c);
      return c;
    }

    // ---- master clock ----
    async function masterClock(gesture) {
      await mark('clock:start');
      const degraded = (note) => {
        logLine(`clock: DEGRADED to performance.now() — ${note}`);
        const now = () => performance.now() / 1000;
        return { mode: 'perf', note, now, t0: now() + 0.2, ctx: null };
      };
      const Ctx = win.AudioContext || win.webkitAudioContext;
      if (!Ctx) return degraded('no AudioContext in this web view');
      let ctx;
      try {
        ctx = new Ctx({ sampleRate: 48000 });
        ctx.resume().catch(() => {});
        for (let i = 0; i < 20 && ctx.state !== 'running'; i++) await sleep(100);
        if (ctx.state !== 'running') {
          const st = ctx.state;
          ctx.close().catch(() => {});
          return degraded(`AudioContext stayed '${st}'${gesture ? ' despite a user gesture' : ' (no user gesture on the auto path)'}`);
        }
        const bytes = await fetchWavPieces(call, 'master_clock.wav', (b64) => {
          const bin = win.atob(b64);
          const out = new Uint8Array(bin.length);
          for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
          return out;
        });
        await mark('clock:wav-fetch');
        const buffer = await ctx.decodeAudioData(bytes.buffer);
        await mark('clock:wav-decode', { bytes: bytes.length });
        const src = ctx.createBufferSource();
        src.buffer = buffer;
        src.loop = true;
        const gain = ctx.createGain();
        gain.gain.value = gesture ? 0.35 : 0;
        src.connect(gain).connect(ctx.destination);
        const t0 = ctx.currentTime + 0.2;
        src.start(t0);
        const now = () => core.audibleNow(ctx.currentTime, ctx.baseLatency || 0, ctx.outputLatency || 0);
        logLine(`clock: audiocontext ${ctx.sampleRate} Hz, wav ${buffer.duration.toFixed(2)} s, t0 ${t0.toFixed(3)}, ` +
          `base ${((ctx.baseLatency || 0) * 1000).toFixed(1)} ms, output ${((ctx.outputLatency || 0) * 1000).toFixed(1)} ms`);
        return { mode: 'audiocontext', note: gesture ? 'audible click' : 'silent (no user gesture)', now, t0, ctx, src };
      } catch (e) {
        if (ctx) ctx.close().catch(() => {});
        return degraded(e && e.message ? e.message : String(e));
      }
    }

    // ---- slaved measurement ----
    async function slavedRun(clock, drive) {
      const lanes = CLIPS.map(newLane);
      const els = CLIPS.map((_, i) => $(`video-${i}`));
      await Promise.all(lanes.map(async (lane, i) => {
        const v = els[i];
        v.muted = true; v.loop = true; v.playsInline = true; v.preload = 'auto';
        v.src = elementUrl(lane.file);
        try {
          await waitEvent(v, 'loadedmetadata', 20000);
          lane.dur = v.duration;
        } catch (e) {
          lane.error = `metadata: ${e.message}`;
        }
      }));
      const loaded = lanes.filter((l) => !l.error);
      if (!loaded.length) return { lanes, blocked: 'no lane loaded' };
      await Promise.all(lanes.map(async (lane, i) => {
        if (lane.error) return;
        const v = els[i];
        v.currentTime = core.expectedMediaTime(clock.now(), clock.t0, lane.dur);
        try { await v.play(); } catch (e) { lane.error = `play: ${e.message}`; }
      }));
      if (!lanes.some((l) => !l.error)) return { lanes, blocked: 'no lane rolled' };
      const ctx = { core, t0: clock.t0, runStart: clock.now(), drive };
      await mark('c2:slaved-run-start');
      await new Promise((resolve) => {
        const ticker = setInterval(() => {
          status(`slaved run ${Math.floor(clock.now() - ctx.runStart)} / ${RUN_SECS}s`);
        }, 1000);
        const finish = () => {
          if (lanes.every((l) => l.error || l.done)) { clearInterval(ticker); clearTimeout(guard); resolve(); }
        };
        const guard = setTimeout(() => {
          lanes.forEach((l, i) => { if (!l.error && !l.done) { l.stalled = true; els[i].pause(); } });
          clearInterval(ticker);
          resolve();
        }, 100000);
        lanes.forEach((lane, i) => {
          if (lane.error) return;
          const v = els[i];
          if (typeof v.requestVideoFrameCallback !== 'function') {
            lane.error = 'requestVideoFrameCallback is missing';
            return;
          }
          const onFrame = (cbTime, meta) => {
            if (lane.done || lane.stalled) return;
            const a = laneFrame(lane, ctx, {
              now: clock.now(), callbackTime: cbTime, mediaTime: meta.mediaTime, presentedFrames: meta.presentedFrames,
              expectedDisplayTime: meta.expectedDisplayTime, playbackRate: v.playbackRate, trimMs: state.trims[lane.label] || 0,
            });
            if (finite(a.rate) && v.playbackRate !== a.rate) v.playbackRate = a.rate;
            if (finite(a.seekTo)) v.currentTime = a.seekTo;
            if (a.finished) { v.pause(); finish(); return; }
            v.requestVideoFrameCallback(onFrame);
          };
          v.requestVideoFrameCallback(onFrame);
        });
        finish();
      });
      return { lanes, blocked: null };
    }

    // ---- rendering ----
    function table(rows, head) {
      const t = document.createElement('table');
      if (head) {
        const tr = t.createTHead().insertRow();
        for (const h of head) { const th = document.createElement('th'); th.textContent = h; tr.appendChild(th); }
      }
      const body = t.createTBody();
      for (const row of rows) {
        const tr = body.insertRow();
        for (const cell of row) {
          const td = tr.insertCell();
          td.textContent = String(cell);
          if (cell === 'PASS' || cell === 'FAIL' || cell === '?') td.className = `verdict v-${cell === '?' ? 'unknown' : cell.toLowerCase()}`;
        }
      }
      return t;
    }
    function section(title, ...nodes) {
      const s = document.createElement('section');
      const h = document.createElement('h2');
      h.textContent = title;
      s.appendChild(h);
      for (const n of nodes) s.appendChild(n);
      $('spike-results').appendChild(s);
    }
    function pre(value) {
      const p = document.createElement('pre');
      p.textContent = JSON.stringify(value, null, 2);
      return p;
    }
    function render(result) {
      const c1 = result.criterion1;
      if (c1.skipped) {
        section('Criterion 1 — Range protocol on a multi-GB 4K MOV SKIPPED (#skip=c1)');
      } else {
        const log = c1.log || {};
        const pct = c1.fileSize > 0 ? ((100 * (log.bytesServed || 0)) / c1.fileSize).toFixed(2) : '—';
        section('Criterion 1 — Range protocol on a multi-GB 4K MOV', table([
          ['file size', formatBytes(c1.fileSize)],
          ['loaded / duration', `${c1.loaded ? 'yes' : `no (${c1.loadError})`} / ${finite(c1.duration) ? c1.duration.toFixed(2) + ' s' : '—'}`],
          ['seeks attempted / completed', `${c1.seeks.length} / ${c1.seekOk}`],
          ['seek latency mean / p95 / max', `${c1.seekMs.mean.toFixed(1)} / ${c1.seekMs.p95.toFixed(1)} / ${c1.seekMs.max.toFixed(1)} ms`],
          ['requests for big.mov (statuses)', `${log.requests} ${JSON.stringify(log.statuses)}`],
          ['every response 206', log.all206 ? 'yes' : 'no'],
          ['largest response / cap', `${formatBytes(log.maxResponseBytes)} / ${formatBytes(c1.chunkCap)} (${log.overChunkCap} over)`],
          ['bytes served / file', `${formatBytes(log.bytesServed)} / ${formatBytes(c1.fileSize)} (${pct}%)`],
          ['resident before / during / after', `${formatBytes(c1.rss.before)} / ${formatBytes(c1.rss.during)} / ${formatBytes(c1.rss.after)}`],
          ['growth / limit', `${formatBytes(c1.rss.delta)} / ${formatBytes(c1.rss.limit)}`],
          ['verdict', verdictText(c1.pass)],
        ]));
      }
      const banner = document.createElement('div');
      banner.className = result.trimApplied ? 'banner trims-applied' : 'banner';
      banner.textContent = result.trimSummary;
      $('spike-results').appendChild(banner);
      const c2 = result.criterion2;
      section('Criterion 2 — three <video> slaved to the clock',
        table(c2.perRate.map((r) => [r.label, r.n, r.displayProjected.meanSignedMs, r.displayProjected.p95AbsMs,
          r.displayProjected.maxAbsMs, r.displayProjected.p95Frames, r.seeks, r.error || '', verdictText(r.pass)]),
        ['rate', 'n', 'mean ms', 'p95 |ms|', 'max |ms|', 'p95 frames', 'hard seeks', 'error', 'verdict']),
        table(c2.perRate.map((r) => [r.label, r.meanSignedMs, `${r.p95Frames} ${verdictText(r.passRaw)}`,
          `${r.debiased.p95Frames} / ${r.debiased.maxFrames} ${verdictText(r.debiased.pass)}`,
          `${r.rvfcLeadMs.mean} / ${r.rvfcLeadMs.max}`, formatTrim(r.trimMs)]),
        ['rate', 'raw bias ms', 'raw p95 frames', 'de-biased p95 / max frames', 'lead mean / max ms', 'trim']));
      if (c2.blocked) section('Criterion 2 blocked', pre(c2.blocked));
      const c3 = result.criterion3;
      section('Criterion 3 — rVFC / mediaTime in WebKitGTK', table(c3.perRate.map((r) => [r.label, r.callbacks,
        r.elapsedSecs, r.expectedFrames, r.ratio, r.presentedDelta ?? '—', r.mediaTimeSeen ? 'yes' : 'no', r.monotonicBreaks]),
      ['rate', 'callbacks', 'elapsed s', 'expected frames', 'ratio', 'presented Δ', 'mediaTime', 'breaks']), pre(c3.note),
      table([['verdict', verdictText(c3.pass)]]));
      section('Environment', pre(result.env));
      section('Full result record (also appended to spike-log.jsonl)', pre(result));
    }

    // ---- a run ----
    async function run(gesture) {
      if (state.running) return;
      state.running = true;
      try {
        await runOnce(gesture);
      } finally {
        state.running = false;
      }
    }

    async function runOnce(gesture) {
      $('spike-results').textContent = '';
      $('spike-log').textContent = '';
      const envAnswer = await call('vp_spike_env');
      if (!envAnswer.ok) {
        status(`FATAL: ${envAnswer.error}`);
        logLine(`vp_spike_env failed: ${envAnswer.error} — this page must run inside the Tobrel webview (VP_SPIKE=1).`);
        return;
      }
      const e = envAnswer.value || {};
      const fixtureSizes = {};
      for (const f of e.files || []) fixtureSizes[f.name] = f.size;
      state.env = { ...e, fixtureSizes };
      const reg = await call('vp_spike_register_fixtures');
      if (!reg.ok) {
        status(`FATAL: ${reg.error}`);
        return;
      }
      logLine(`registered ${reg.value} fixture(s) with the vpmedia allowlist`);
      if (!state.dirty) await loadTrims();
      status(trimSummary(state.trims, state.trimSource));
      await call('vp_spike_log_reset');
      state.runStart = Date.now();
      await mark('run:start', { gesture, protocol: 'vpmedia', trims: { ...state.trims }, trimSource: state.trimSource });
      const drive = pageParam(win.location.search, win.location.hash, 'drive') === 'raw' ? 'raw' : 'display';
      const skip = pageParam(win.location.search, win.location.hash, 'skip') === 'c1';
      const rssBefore = await rss();
      const c1 = await criterion1(skip, rssBefore);
      const clock = await masterClock(gesture);
      await mark('clock:ready', { mode: clock.mode, note: clock.note });
      const slaved = await slavedRun(clock, drive);
      await mark('c2:slaved-run-done', { blocked: slaved.blocked });
      const { criterion2, criterion3 } = criteriaFromLanes(slaved.lanes, core, state.trims, slaved.blocked);
      if (clock.ctx) { try { clock.src.stop(); } catch (_) { /* already stopped */ } clock.ctx.close().catch(() => {}); }
      const rssAtEnd = await rss();
      const text = await readLog();
      const summary = analyseRequestLog(text || '', state.runStart, state.env.chunk_cap);
      const trimsMs = { ...state.trims };
      const result = {
        kind: 'result', spec: RESULT_TITLE, ts: Date.now(), trimsMs, trimSource: state.trimSource,
        trimApplied: CLIPS.some((c) => trimsMs[c.label] !== 0), trimSummary: trimSummary(trimsMs, state.trimSource),
        verdictBasis: 'display-projected (trims applied)',
        env: {
          protocol: 'vpmedia', calibrationPath: e.calibration_path, mode: e.debug_build ? 'dev (debug build)' : 'bundled (release build)',
          debugBuild: !!e.debug_build, pageOrigin: win.location.origin, pageUrl: win.location.href, ua: navigator.userAgent,
          clockMode: clock.mode, clockNote: clock.note, driveOn: drive,
          audioBaseLatencyMs: clock.ctx ? round((clock.ctx.baseLatency || 0) * 1000, 2) : null,
          audioOutputLatencyMs: clock.ctx ? round((clock.ctx.outputLatency || 0) * 1000, 2) : null,
          gesture, fixtureDir: e.fixture_dir, fixtureSizes, chunkCap: e.chunk_cap, noRangeMax: e.no_range_max, rssAtEnd,
        },
        criterion1: c1, criterion2, criterion3, requestLogSummary: summary,
      };
      render(result);
      await mark('run:done');
      await call('vp_spike_append', { line: JSON.stringify(result) });
      status(`${result.trimSummary}  ||  ${statusVerdicts(c1, criterion2, criterion3)}`);
      logLine(`result appended to ${e.log_path}`);
      win.__vpSpikeResult = result;
    }

    $('spike-run').addEventListener('click', () => run(true));
    paintTrims();
    loadTrims();
    if (pageParam(win.location.search, win.location.hash, 'auto') === '1') {
      status('auto run in 400 ms');
      setTimeout(() => run(false), 400);
    } else {
      status('idle — press RUN');
    }
  }
}

export { api as VPSpike };
