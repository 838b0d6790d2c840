// The Analysis tab's audio player: the now-playing bar, and stretches of an interview played from
// its prepared (concatenated) audio through the page's shared audio context. Long stretches are
// cut into chunks the core extracts one by one; two are decoded before sound starts and the rest
// follow while it plays, and every start, pause and stop is ramped so nothing clicks.
import { TobrelPageLogic } from '../page-logic.js';
import { errText } from '../page-kit.js';
import { tobrelDataUriBytes } from '../bridge.js';
import { ensureLiveAudioCtx, audioCtx, audioCtxRelease, registerPlayer, _audioCtxLastCheck } from '../playback/audio-ctx.js';
import { SyncListen, ensureConcatAudio } from '../ingest/sync-slots.js';
import { brollInspectorPlayerYield } from '../ingest/broll-slots.js';
import { showStatusMessage } from '../ingest/workspace-slots.js';
import { interviewGroups } from '../ingest/workspace.js';
import { resolveGroupTcClock } from '../ingest/timeline.js';
import { safeHtml } from '../escape.js';
import { reportFrontendEvent } from '../shell/slots.js';
import { TobrelTimecode } from '../timecode.js';
import { _getAuditionGain, _getAuditionPlayback, _heroAuditionEntries, _stopHeroAudition } from './hero-audition.js';
import { pickerIsActive, reviewIsActive, switchAnalysisView } from './slots.js';
import * as slots from './slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const W = root;
const MAX_SECS = 900;
const PIECE_MAX_SECS = 95;
const PREBUFFER_PIECES = 2;
const LEAD_SECS = 0.06;
const DECLICK_IN_MS = 5;
const DECLICK_OUT_MS = 10;
const END_GUARD_SECS = 0.25;
const MIN_CHUNK_SECS = 0.05;
const TITLE_MAX = 42;
const DIAG_MAX = 20;
const FLASH_HOLD_MS = 1000;
const FLASH_FADE_MS = 1800;
const HIGHLIGHT_RETRIES = 20;
const AUDITION_FOLLOW_MS = 20000;
const STATUS_MS = 8000;
const NOTICE_MS = 6000;
const POC_KEY = 'tobrel.playOnClick';
const CTX_OWNER = 'player';

const finite = Number.isFinite;
const clamp = (x, a, b) => Math.min(b, Math.max(a, x));
const lineStart = (l) => (l && finite(l.start_secs) ? l.start_secs : null);
const lineEnd = (l) => (l && finite(l.end_secs) ? l.end_secs : lineStart(l));

// ---- pure functions ---------------------------------------------------------------------------

function clampWindow(start, end, max) {
  if (!finite(start) || !finite(end) || !(start < end)) return null;
  const limit = finite(max) && max > 0 ? max : MAX_SECS;
  const requested = end - start;
  if (requested <= limit) return { start, end, clamped: false, requested, total: requested };
  return { start, end: start + limit, clamped: true, requested, total: limit };
}

function normalizePieces(pieces) {
  return (Array.isArray(pieces) ? pieces : [])
    .filter((p) => p && finite(p.start) && finite(p.end) && p.start < p.end)
    .map((p) => ({ start: p.start, end: p.end }));
}

function sumPieces(pieces) {
  return (Array.isArray(pieces) ? pieces : []).reduce((sum, p) => {
    const len = p && finite(p.start) && finite(p.end) ? p.end - p.start : 0;
    return len > 0 ? sum + len : sum;
  }, 0);
}

function totalSecs(playback) { return playback ? sumPieces(playback.pieces) : 0; }

function elapsedSecs(playback, now) {
  if (!playback || !finite(playback.ctxStart) || !finite(now)) return null;
  return Math.max(0, now - playback.ctxStart);
}

function clampPieces(pieces, max) {
  const list = normalizePieces(pieces);
  if (!list.length) return null;
  const limit = finite(max) && max > 0 ? max : MAX_SECS;
  const requested = sumPieces(list);
  if (requested <= limit) return { pieces: list, clamped: false, requested, total: requested };
  const kept = [];
  let left = limit;
  for (const p of list) {
    const len = p.end - p.start;
    if (len <= left) { kept.push(p); left -= len; continue; }
    if (left > 0) kept.push({ start: p.start, end: p.start + left });
    break;
  }
  return { pieces: kept, clamped: true, requested, total: sumPieces(kept) };
}

function partitionWindow(start, end, pieceMax) {
  const max = finite(pieceMax) && pieceMax > 0 ? pieceMax : PIECE_MAX_SECS;
  const out = [];
  if (!finite(start) || !finite(end)) return out;
  for (let t = start; t < end; t += max) out.push({ start: t, end: Math.min(end, t + max) });
  return out;
}

function expandPieces(pieces, pieceMax) {
  return normalizePieces(pieces).flatMap((p) => partitionWindow(p.start, p.end, pieceMax));
}

function pieceAtCum(pieces, cum) {
  const list = normalizePieces(pieces);
  if (!list.length) return null;
  let left = Math.max(0, finite(cum) ? cum : 0);
  for (let i = 0; i < list.length; i++) {
    const len = list[i].end - list[i].start;
    if (left < len || i === list.length - 1) {
      const offset = clamp(left, 0, len);
      return { index: i, offset, time: list[i].start + offset };
    }
    left -= len;
  }
  return null;
}

function piecesFrom(pieces, cum) {
  const list = normalizePieces(pieces);
  const at = pieceAtCum(list, cum);
  if (!at) return [];
  const first = list[at.index];
  const head = at.time < first.end ? { start: at.time, end: first.end } : { start: Math.max(first.start, first.end - END_GUARD_SECS), end: first.end };
  return [head, ...list.slice(at.index + 1)];
}

function cumAtTime(pieces, t) {
  const list = normalizePieces(pieces);
  let cum = 0;
  for (const p of list) {
    if (finite(t) && t < p.start) return cum;
    if (finite(t) && t < p.end) return cum + (t - p.start);
    cum += p.end - p.start;
  }
  return cum;
}

function pieceInvokeArgs(pieces, concatStart) {
  const base = finite(concatStart) ? concatStart : 0;
  return normalizePieces(pieces).map((p) => ({ offset: Math.max(0, p.start - base), dur: clamp(p.end - p.start, MIN_CHUNK_SECS, PIECE_MAX_SECS) }));
}

function transcriptTimeAt(playback, now) {
  const list = playback ? normalizePieces(playback.pieces) : [];
  if (!list.length) return null;
  const elapsed = elapsedSecs(playback, now);
  if (elapsed === null || now < playback.ctxStart) return list[0].start;
  let left = elapsed;
  for (const p of list) {
    const len = p.end - p.start;
    if (left < len) return p.start + left;
    left -= len;
  }
  return list[list.length - 1].end;
}

function progress(state, now) {
  const total = state && finite(state.total) ? state.total : 0;
  if (!(total > 0)) return { t: null, elapsed: 0, total: 0, fraction: 0 };
  const since = finite(now) && finite(state.ctxStart) ? Math.max(0, now - state.ctxStart) : 0;
  const elapsed = clamp((finite(state.offset) ? state.offset : 0) + since, 0, total);
  return { t: transcriptTimeAt(state, now), elapsed, total, fraction: elapsed / total };
}

function seekCumFromFraction(total, f) {
  if (!finite(total) || total <= 0) return 0;
  return Math.max(0, Math.min(clamp(finite(f) ? f : 0, 0, 1) * total, total - END_GUARD_SECS));
}

function seekTimeFromFraction(window, f) {
  if (!window || !finite(window.start) || !finite(window.end)) return null;
  const t = window.start + clamp(finite(f) ? f : 0, 0, 1) * (window.end - window.start);
  return Math.max(window.start, Math.min(t, window.end - END_GUARD_SECS));
}

function lineIndexAt(times, t) {
  const list = Array.isArray(times) ? times : [];
  if (!list.length || !finite(t) || t < list[0].start) return -1;
  let lo = 0;
  let hi = list.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (list[mid].start <= t) lo = mid; else hi = mid - 1;
  }
  return list[lo].idx;
}

function lineTimes(lines) {
  const list = Array.isArray(lines) ? lines : [];
  const out = [];
  list.forEach((l, idx) => {
    const start = lineStart(l);
    if (start === null) return;
    let end = l && finite(l.end_secs) ? l.end_secs : null;
    if (end === null) {
      const next = list.slice(idx + 1).map(lineStart).find((s) => s !== null);
      end = next !== undefined ? next : start + 2;
    }
    out.push({ idx, start, end });
  });
  return out;
}

function sameWindow(a, b) {
  if (!a || !b) return false;
  return a.groupId === b.groupId && a.kind === b.kind
    && Math.abs(a.start - b.start) <= 0.01 && Math.abs(a.end - b.end) <= 0.01;
}

function shouldSeek(state, groupId, t) {
  return !!(state && state.playing && state.groupId === groupId && finite(t) && state.start - 0.01 <= t && t < state.end);
}

// Lines cut off from the rest by a long pause at either end are someone else's: a stray
// question or a lead-in, so the window starts and ends on the answer itself.
function trimToContent(lines) {
  const list = Array.isArray(lines) ? lines : [];
  let first = 0;
  let last = list.length - 1;
  const gap = (a, b) => lineStart(list[b]) - lineEnd(list[a]);
  while (first < last && gap(first, first + 1) > 3) first += 1;
  while (last > first && gap(last - 1, last) > 3) last -= 1;
  return { first, last };
}

function segmentWindowFromLines(lines, ls, le) {
  const list = Array.isArray(lines) ? lines : [];
  if (!Number.isInteger(ls) || !Number.isInteger(le)) return null;
  const chosen = list.slice(Math.max(0, ls), le + 1).filter((l) => lineStart(l) !== null);
  const subject = chosen.filter((l) => !l.is_interviewer);
  const pick = subject.length ? subject : chosen;
  if (!pick.length) return null;
  const { first, last } = trimToContent(pick);
  const start = lineStart(pick[first]);
  const end = lineEnd(pick[last]);
  return end > start ? { start, end } : null;
}

function lineWindowFromLines(lines, idx) {
  const list = Array.isArray(lines) ? lines : [];
  const start = Number.isInteger(idx) ? lineStart(list[idx]) : null;
  if (start === null) return null;
  for (let i = list.length - 1; i >= idx; i--) {
    const end = lineEnd(list[i]);
    if (end !== null && end > start) return { start, end };
  }
  return null;
}

function barState(facts) {
  const { hasItem, playing, paused } = facts || {};
  if (playing) {
    return {
      mode: paused ? 'paused' : 'playing', glyph: paused ? '▶' : '⏸', title: paused ? 'Play' : 'Pause',
      hint: paused ? 'paused' : 'click the bar to seek', playInert: false, stopInert: false, dim: false,
    };
  }
  return {
    mode: hasItem ? 'idle' : 'empty', glyph: '▶', title: hasItem ? 'Play it again' : 'Play',
    hint: hasItem ? '▶ to play it again' : 'hover any row and press ▶ to listen', playInert: !hasItem, stopInert: true, dim: true,
  };
}

function playOnClickFromStored(raw) {
  const v = typeof raw === 'string' ? raw.trim().toLowerCase() : '';
  if (['0', 'false', 'off'].includes(v)) return false;
  return true;
}

const two = (n) => String(n).padStart(2, '0');

function formatClock(secs) {
  if (!finite(secs)) return '--:--';
  const s = Math.max(0, Math.floor(secs));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}

function playerLabel(glyph, title, code, max) {
  const limit = finite(max) && max > 1 ? max : TITLE_MAX;
  let t = String(title === null || title === undefined ? '' : title).trim();
  if (t.length > limit) t = `${t.slice(0, limit - 1)}…`;
  const head = [glyph, t].filter((x) => x).join(' ');
  return code ? `${head} · ${code}` : head;
}

// A line's start is on the day clock: shown as its group's clock labels it ({fps, drop}).
function lineLabel(start, code, clock) {
  const c = clock || {};
  const head = `from ${finite(start) ? TobrelTimecode.labelOf(start, c.fps, c.drop) : TobrelTimecode.NO_TIME}`;
  return code ? `${head} · ${code}` : head;
}

function clampNotice(window) {
  if (!window || !window.clamped) return null;
  return `Playing ${formatClock(window.total)} from here — click again further down for the rest.`;
}

// ---- page hooks -------------------------------------------------------------------------------

const doc = () => (typeof document !== 'undefined' ? document : null);
const byId = (id) => { const d = doc(); return d ? d.getElementById(id) : null; };
const { optional: hook } = TobrelPageLogic.pageCalls('player');
const groups = () => interviewGroups();
const findGroup = (id) => groups().find((g) => g && g.id === id) || null;
const groupLines = (g) => (g && g.transcript && Array.isArray(g.transcript.lines) ? g.transcript.lines : []);
const status = (text, ms = STATUS_MS) => hook(showStatusMessage, text, ms);
const sel = (v) => (W.CSS && typeof W.CSS.escape === 'function' ? W.CSS.escape(String(v)) : String(v).replace(/["\\]/g, '\\$&'));

let diagLines = 0;
function diag(line) {
  if (diagLines >= DIAG_MAX) return;
  diagLines += 1;
  hook(reportFrontendEvent, 'player', line);
}

function storage() {
  try { return W.localStorage || null; } catch (_) { return null; }
}

function playOnClickEnabled() {
  const s = storage();
  let raw = null;
  try { raw = s ? s.getItem(POC_KEY) : null; } catch (_) { /* default then */ }
  return playOnClickFromStored(raw);
}

// ---- engine -------------------------------------------------------------------------------------

const S = {
  token: 0, sources: [], gain: null, pauseToken: 0, cursor: null, ctx: null,
  current: null, last: null, playback: null, pumpDone: true, auditionStartedAt: -Infinity,
};

const itemWindow = (item) => (item && item.pieces.length
  ? { groupId: item.groupId, kind: item.kind, start: item.pieces[0].start, end: item.pieces[item.pieces.length - 1].end }
  : null);

function auditionPlayback() {
  const a = hook(_getAuditionPlayback);
  return a && Array.isArray(a.pieces) && a.pieces.length ? a : null;
}

function auditionEntry(key) {
  const entries = _heroAuditionEntries;
  if (!entries || key === undefined || key === null) return null;
  if (typeof entries.get === 'function') return entries.get(key) || null;
  return entries[key] || null;
}

function auditionItem() {
  const a = auditionPlayback();
  if (!a) return null;
  const key = typeof a.key === 'string' ? a.key : '';
  const kind = key.includes('|') ? key.slice(key.lastIndexOf('|') + 1) || 'clip' : 'clip';
  const entry = auditionEntry(key);
  const groupId = entry ? entry.group_id : null;
  const group = findGroup(groupId);
  const title = kind === 'bite' ? 'Soundbite' : kind === 'select' ? 'Select' : 'Clip';
  const pieces = normalizePieces(a.pieces);
  return {
    groupId, kind, pieces, total: sumPieces(pieces), offset: 0, label: playerLabel('★', title, group && group.short_code),
    ls: null, le: null, heroKey: key || null, ctxStart: a.ctxStart,
  };
}

const auditionGain = () => _getAuditionGain() || null;
const sounding = () => !!S.playback || !!auditionPlayback();
const ctxPaused = () => !!(S.ctx && S.ctx.state === 'suspended') || !!(!S.ctx && audioCtx() && audioCtx().state === 'suspended');

function halt(sources, gain, ctx) {
  const all = sources.slice();
  const cut = () => {
    for (const s of all) { try { s.stop(); } catch (_) { /* already stopped */ } try { s.disconnect(); } catch (_) { /* gone */ } }
    if (gain) { try { gain.disconnect(); } catch (_) { /* gone */ } }
  };
  if (!ctx || ctx.state !== 'running' || !gain) { cut(); return; }
  try {
    const now = ctx.currentTime;
    const end = now + DECLICK_OUT_MS / 1000;
    gain.gain.cancelScheduledValues(now);
    gain.gain.setValueAtTime(gain.gain.value, now);
    gain.gain.linearRampToValueAtTime(0, end);
    for (const s of all) { try { s.stop(end); } catch (_) { /* not started */ } }
    setTimeout(cut, DECLICK_OUT_MS + 50);
  } catch (_) {
    cut();
  }
}

function stopPlayer() {
  S.token += 1;
  const had = S.current || S.playback || S.sources.length;
  const { sources, gain, ctx } = S;
  S.sources = [];
  S.gain = null;
  S.playback = null;
  S.current = null;
  S.cursor = null;
  S.pumpDone = true;
  if (had) halt(sources, gain, ctx);
  try { audioCtxRelease(CTX_OWNER); } catch (_) { /* nothing held */ }
}

async function liveContext() {
  return ensureLiveAudioCtx(CTX_OWNER);
}

async function loadChunk(ctx, media, arg) {
  const wav = await W.tobrelInvoke('extract_audition_segment', { path: media, startSecs: arg.offset, durationSecs: arg.dur });
  const uri = await W.tobrelInvoke('read_file_as_data_uri', { path: wav, mimeType: 'audio/wav' });
  return ctx.decodeAudioData(tobrelDataUriBytes(uri).buffer);
}

function readFailure(e) {
  const text = errText(e);
  if (/no such file|not found|does not exist|enoent/i.test(text)) return `Couldn’t read this interview’s audio — ${text.slice(0, 160)}`;
  return `Couldn’t play this — ${text.slice(0, 200)}`;
}

function fail(message) {
  diag(`fail ${message}`);
  status(message);
  stopPlayer();
  playerRefreshBar();
}

function schedule(ctx, buffer, chunk, my) {
  const src = ctx.createBufferSource();
  src.buffer = buffer;
  src.connect(S.gain);
  const len = Math.min(buffer.duration, chunk.end - chunk.start);
  const at = Math.max(S.cursor, ctx.currentTime);
  src.start(at, 0, len);
  S.cursor = at + len;
  S.sources.push(src);
  S.playback.scheduled.push({ at, len, start: chunk.start });
  src.onended = () => {
    if (my !== S.token) return;
    try { src.disconnect(); } catch (_) { /* gone */ }
    S.sources = S.sources.filter((s) => s !== src);
    if (!S.sources.length && S.pumpDone) finish();
  };
}

function finish() {
  const item = S.current;
  diag(`end group=${item ? item.groupId : ''} kind=${item ? item.kind : ''} total=${item ? item.total.toFixed(2) : 0}`);
  stopPlayer();
  playerRefreshBar();
}

function peakDbfs(buffer) {
  let peak = 0;
  for (let c = 0; c < buffer.numberOfChannels; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < data.length; i++) { const v = Math.abs(data[i]); if (v > peak) peak = v; }
  }
  return peak > 0 ? 20 * Math.log10(peak) : -Infinity;
}

async function startItem(item, fromCum) {
  stopPlayer();
  hook(_stopHeroAudition);
  if (typeof SyncListen.isPlaying === 'function' && SyncListen.isPlaying()) {
    try { SyncListen.stop('analysis-player'); } catch (e) { console.warn('[player] SyncListen.stop failed:', e); }
  }
  hook(brollInspectorPlayerYield);
  let my = S.token;
  const group = findGroup(item.groupId);
  let media = null;
  try {
    if (ensureConcatAudio.provided) media = await ensureConcatAudio(group, () => status('Preparing audio…'));
    else media = group ? group.concat_audio_path : null;
  } catch (e) {
    if (my === S.token) fail(errText(e));
    return;
  }
  if (my !== S.token) return;
  if (!media) { status('This interview has no prepared audio yet.'); return; }

  const offset = clamp(finite(fromCum) ? fromCum : 0, 0, Math.max(0, item.total - END_GUARD_SECS));
  const chunks = expandPieces(piecesFrom(item.pieces, offset), PIECE_MAX_SECS);
  if (!chunks.length) { status('Nothing to play in that range.'); return; }
  S.token += 1;
  my = S.token;
  S.current = { ...item, offset };
  S.last = { ...item, offset: 0 };
  S.pumpDone = false;
  startLoop();
  playerRefreshBar();

  let ctx;
  try {
    ctx = await liveContext();
  } catch (e) {
    if (my === S.token) fail(`Couldn’t open audio output — ${errText(e)}`);
    return;
  }
  if (my !== S.token) return;
  S.ctx = ctx;
  const args = pieceInvokeArgs(chunks, group && finite(group.concat_start_secs) ? group.concat_start_secs : 0);
  const first = [];
  try {
    for (let i = 0; i < Math.min(PREBUFFER_PIECES, chunks.length); i++) {
      first.push(await loadChunk(ctx, media, args[i]));
      if (my !== S.token) return;
    }
  } catch (e) {
    if (my === S.token) fail(readFailure(e));
    return;
  }

  try {
    const at = ctx.currentTime + LEAD_SECS;
    S.gain = ctx.createGain();
    S.gain.connect(ctx.destination);
    S.gain.gain.setValueAtTime(0, at);
    S.gain.gain.linearRampToValueAtTime(1, at + DECLICK_IN_MS / 1000);
    S.playback = { ctxStart: at, pieces: chunks, scheduled: [] };
    S.cursor = at;
    first.forEach((buf, i) => schedule(ctx, buf, chunks[i], my));
  } catch (e) {
    fail(`Couldn’t start playback — ${errText(e)}`);
    return;
  }
  const b = first[0];
  const check = _audioCtxLastCheck;
  diag(`start group=${item.groupId} kind=${item.kind} offset=${offset.toFixed(2)} total=${item.total.toFixed(2)}`
    + ` first=${args[0].offset.toFixed(2)}+${args[0].dur.toFixed(2)} chunks=${chunks.length} ctx=${ctx.state}`
    + ` rate=${ctx.sampleRate} out=${ctx.destination.maxChannelCount} gain=1 hidden=${!!(doc() && doc().hidden)}`
    + ` check=${check ? check.verdict : 'none'} buf=${b.duration.toFixed(2)}s/${b.sampleRate}/${b.numberOfChannels}ch`
    + ` peak=${peakDbfs(b).toFixed(1)}dBFS`);
  if (item.notice) status(item.notice, NOTICE_MS);
  playerRefreshBar();

  for (let i = first.length; i < chunks.length; i++) {
    let buf;
    try {
      buf = await loadChunk(ctx, media, args[i]);
    } catch (e) {
      if (my !== S.token) return;
      const message = `Playback stopped where the audio ran out — ${errText(e).slice(0, 160)}`;
      diag(`fail ${message}`);
      status(message);
      S.pumpDone = true;
      if (!S.sources.length) finish();
      return;
    }
    if (my !== S.token) return;
    try { schedule(ctx, buf, chunks[i], my); } catch (e) { fail(`Couldn’t start playback — ${errText(e)}`); return; }
  }
  S.pumpDone = true;
  if (!S.sources.length) finish();
}

function playItem(item, fromCum) {
  const c = clampPieces(item.pieces, MAX_SECS);
  if (!c) { status('No audio window for this moment — nothing to play.'); return Promise.resolve(); }
  const notice = item.notice || clampNotice({ clamped: c.clamped, total: c.total });
  return startItem({ ...item, pieces: c.pieces, total: c.total, notice }, fromCum);
}

// ---- page API -----------------------------------------------------------------------------------

function playerPlay(opts) {
  const o = opts || {};
  const win = clampWindow(o.start, o.end, MAX_SECS);
  if (!o.groupId || !win || !findGroup(o.groupId)) { status('No audio window for this moment — nothing to play.'); return Promise.resolve(); }
  const kind = o.kind || 'segment';
  if (S.current && sameWindow(itemWindow(S.current), { groupId: o.groupId, kind, start: win.start, end: win.end })) {
    stopPlayer();
    playerRefreshBar();
    return Promise.resolve();
  }
  return playItem({
    groupId: o.groupId, kind, pieces: [{ start: win.start, end: win.end }], label: o.label || '',
    ls: Number.isInteger(o.lineStart) ? o.lineStart : null, le: Number.isInteger(o.lineEnd) ? o.lineEnd : null,
    heroKey: null, notice: clampNotice(win),
  }, 0);
}

function playerSeek(t) {
  const item = S.current || auditionItem();
  if (!item || !finite(t)) return Promise.resolve();
  return playItem({ ...item, notice: null }, cumAtTime(item.pieces, t));
}

function playerStop() {
  stopPlayer();
  playerRefreshBar();
}

function playerStopAll() {
  stopPlayer();
  hook(_stopHeroAudition);
  const ctx = S.ctx || audioCtx();
  if (ctx && ctx.state === 'suspended') {
    try { Promise.resolve(ctx.resume()).catch(() => {}); } catch (_) { /* judged at the next start */ }
  }
  playerRefreshBar();
}

function currentGain() { return S.gain || auditionGain(); }

function playerPause() {
  const ctx = S.ctx || audioCtx();
  if (!sounding() || !ctx || ctx.state !== 'running') return;
  const g = currentGain();
  const mine = ++S.pauseToken;
  if (g) {
    try {
      const now = ctx.currentTime;
      g.gain.cancelScheduledValues(now);
      g.gain.setValueAtTime(g.gain.value, now);
      g.gain.linearRampToValueAtTime(0, now + DECLICK_OUT_MS / 1000);
    } catch (_) { /* suspended without the ramp */ }
  }
  setTimeout(() => {
    if (mine !== S.pauseToken) return;
    Promise.resolve(ctx.suspend()).catch(() => {}).then(playerRefreshBar);
  }, DECLICK_OUT_MS * 2);
}

function playerResume() {
  const ctx = S.ctx || audioCtx();
  S.pauseToken += 1;
  if (!ctx) return Promise.resolve();
  return Promise.resolve(ctx.resume()).catch(() => {}).then(() => {
    const g = currentGain();
    if (g) {
      try {
        const now = ctx.currentTime;
        g.gain.cancelScheduledValues(now);
        g.gain.setValueAtTime(0, now);
        g.gain.linearRampToValueAtTime(1, now + DECLICK_IN_MS / 1000);
      } catch (_) { /* plays unramped */ }
    }
    startLoop();
    playerRefreshBar();
  });
}

function playerToggle() {
  if (sounding()) {
    if (ctxPaused()) return playerResume();
    playerPause();
    return Promise.resolve();
  }
  if (!S.current && S.last) return playItem({ ...S.last, notice: null }, 0);
  return Promise.resolve();
}

function playerState() {
  const c = S.current;
  if (!c) return null;
  const win = itemWindow(c);
  const pb = S.playback;
  return {
    label: c.label, kind: c.kind, groupId: c.groupId, start: win.start, end: win.end, total: c.total, offset: c.offset,
    heroKey: c.heroKey || null, ls: c.ls, le: c.le, ctxStart: pb ? pb.ctxStart : null,
    pieces: c.pieces.map((p) => ({ ...p })), scheduled: pb ? pb.scheduled.map((s) => ({ ...s })) : [],
    playing: true, paused: !!pb && ctxPaused(),
  };
}

// ---- the bar --------------------------------------------------------------------------------------

let bar = null;
let painted = {};

function el(tag, cls, attrs) {
  const e = doc().createElement(tag);
  if (cls) e.className = cls;
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'text') e.textContent = v; else e.setAttribute(k, v);
  }
  return e;
}

function icon(name) {
  const svg = doc().createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('class', 'icon icon-14');
  svg.setAttribute('aria-hidden', 'true');
  const use = doc().createElementNS('http://www.w3.org/2000/svg', 'use');
  use.setAttribute('href', `#i-${name}`);
  svg.appendChild(use);
  return svg;
}

function ensureBar() {
  if (bar && bar.root.isConnected) return bar;
  const d = doc();
  if (!d) return null;
  let rootEl = byId('now-playing-bar');
  if (!rootEl) {
    const host = byId('analysis-center-body');
    if (!host) return null;
    rootEl = el('div', 'now-playing-bar', { id: 'now-playing-bar' });
    host.appendChild(rootEl);
  }
  rootEl.classList.add('np-bar');
  rootEl.textContent = '';
  const transport = el('div', 'np-row np-row-transport');
  const play = el('span', 'np-play', { role: 'button', tabindex: '0', 'aria-label': 'Play', title: 'Play (Space)', 'data-key': 'Space' });
  play.appendChild(icon('play'));
  const stop = el('span', 'np-stop', { role: 'button', tabindex: '0', 'aria-label': 'Stop', title: 'Stop' });
  stop.appendChild(icon('square'));
  const label = el('span', 'np-label');
  const hint = el('span', 'np-hint');
  const clock = el('span', 'np-clock', { text: '0:00 / 0:00' });
  const poc = el('span', 'np-poc', { role: 'switch', tabindex: '0', title: 'Clicking a row plays it. Turn this off to click without sound.' });
  const track = el('span', 'np-poc-track');
  track.appendChild(el('span', 'np-poc-knob'));
  poc.append(track, el('span', 'np-poc-text', { text: 'Play on click' }));
  transport.append(play, stop, label, hint, clock, poc);
  const seekRow = el('div', 'np-row np-row-seek');
  const line = el('div', 'np-line');
  const fill = el('div', 'np-fill');
  line.appendChild(fill);
  seekRow.appendChild(line);
  rootEl.append(transport, seekRow);

  play.addEventListener('click', () => { playerToggle(); });
  stop.addEventListener('click', () => playerStopAll());
  poc.addEventListener('click', () => {
    const on = !playOnClickEnabled();
    const s = storage();
    try { if (s) s.setItem(POC_KEY, on ? '1' : '0'); } catch (_) { /* not kept */ }
    playerRefreshBar();
  });
  line.addEventListener('click', (e) => {
    const item = S.current || auditionItem() || S.last;
    if (!item) return;
    const r = line.getBoundingClientRect();
    const f = r.width > 0 ? (e.clientX - r.left) / r.width : 0;
    playItem({ ...item, notice: null }, seekCumFromFraction(item.total, f));
  });
  bar = { root: rootEl, transport, play, stop, label, hint, clock, poc, line, fill };
  painted = {};
  return bar;
}

function shown(id) {
  const e = byId(id);
  if (!e || e.hidden) return false;
  const view = doc().defaultView;
  return !view || view.getComputedStyle(e).display !== 'none';
}

function barAllowed() {
  return !shown('analysis-launch') && !hook(pickerIsActive);
}

function write(key, value, apply) {
  if (painted[key] === value) return;
  painted[key] = value;
  apply(value);
}

function viewState(now) {
  if (S.current) {
    const pb = S.playback;
    if (!pb) return { item: S.current, loading: true, prog: null };
    return { item: S.current, loading: false, prog: progress({ pieces: pb.pieces, ctxStart: pb.ctxStart, offset: S.current.offset, total: S.current.total }, now) };
  }
  const a = auditionItem();
  if (a) return { item: a, loading: false, prog: progress(a, now) };
  return { item: null, loading: false, prog: null };
}

function playerRefreshBar() {
  const b = ensureBar();
  if (!b) return;
  if (!barAllowed()) {
    if (S.current || auditionPlayback()) { stopPlayer(); hook(_stopHeroAudition); }
    b.root.hidden = true;
    clearHighlights();
    return;
  }
  b.root.hidden = false;
  const ctx = S.ctx || audioCtx();
  const now = ctx ? ctx.currentTime : 0;
  const v = viewState(now);
  const playing = !!v.item;
  const bs = barState({ hasItem: !!(v.item || S.last), playing, paused: playing && ctxPaused() });
  const resting = bs.mode === 'idle' || bs.mode === 'empty';
  write('resting', resting, (x) => b.root.classList.toggle('is-resting', x));
  write('empty', bs.mode === 'empty', (x) => b.root.classList.toggle('is-empty', x));
  write('paused', bs.mode === 'paused', (x) => b.root.classList.toggle('is-paused', x));
  write('playInert', bs.playInert, (x) => b.play.classList.toggle('is-inert', x));
  write('stopInert', bs.stopInert, (x) => b.stop.classList.toggle('is-inert', x));
  write('static', resting, (x) => b.line.classList.toggle('is-static', x));
  write('dim', bs.dim, (x) => b.label.classList.toggle('is-dim', x));
  write('glyph', bs.glyph, (x) => {
    b.play.replaceChildren(icon(x === '⏸' ? 'pause' : 'play'));
    b.play.dataset.glyph = x;
  });
  write('title', bs.title, (x) => { b.play.setAttribute('aria-label', x); b.play.title = `${x} (Space)`; });
  const shownItem = v.item || S.last;
  write('label', shownItem ? shownItem.label : '', (x) => { b.label.textContent = x; });
  write('hint', bs.hint, (x) => { b.hint.textContent = x; b.transport.title = x.charAt(0).toUpperCase() + x.slice(1); });
  const total = v.prog ? v.prog.total : shownItem ? shownItem.total : 0;
  const clock = v.loading ? '···' : `${formatClock(v.prog ? v.prog.elapsed : 0)} / ${formatClock(total)}`;
  write('clock', clock, (x) => { b.clock.textContent = x; });
  const pct = v.prog ? Math.round(v.prog.fraction * 1000) / 10 : 0;
  write('fill', pct, (x) => { b.fill.style.width = `${x}%`; });
  const poc = playOnClickEnabled();
  write('poc', poc, (x) => { b.poc.setAttribute('aria-checked', x ? 'true' : 'false'); b.poc.classList.toggle('on', x); });
  paintHighlights(v, now);
}

// ---- highlights -------------------------------------------------------------------------------------

let lit = { key: null, rows: [], tries: 0, line: null };

function setChip(row, on) {
  const chips = row.classList.contains('np-chip') ? [row] : [...row.querySelectorAll('.np-chip:not(.np-chip-line)')];
  for (const c of chips) {
    c.textContent = on ? '■' : '▶';
    c.classList.toggle('np-chip-playing', on);
    c.title = on ? 'Stop' : 'Play this segment';
  }
}

function clearHighlights() {
  for (const r of lit.rows) { r.classList.remove('np-playing-row'); setChip(r, false); }
  if (lit.line) for (const e of lit.line.els) e.classList.remove('np-playing');
  lit = { key: null, rows: [], tries: 0, line: null };
}

function rowsFor(item) {
  const d = doc();
  const found = new Set();
  if (item.heroKey) d.querySelectorAll(`[data-audition-key="${sel(item.heroKey)}"]`).forEach((e) => found.add(e.closest('.hero-item') || e));
  if (item.groupId && item.ls !== null && item.le !== null) {
    const q = `[data-group-id="${sel(item.groupId)}"][data-line-start="${item.ls}"][data-line-end="${item.le}"]`;
    d.querySelectorAll(`.seg-row-v2${q}, .sc-seg${q}`).forEach((e) => found.add(e.closest('.hero-item') || e));
  }
  return [...found];
}

function paintHighlights(v, now) {
  const item = v.item;
  const key = item ? `${item.groupId}|${item.ls}|${item.le}|${item.heroKey}` : null;
  if (key !== lit.key) {
    const line = lit.line;
    clearHighlights();
    lit.key = key;
    lit.line = line;
  }
  if (item && !lit.rows.length && lit.tries < HIGHLIGHT_RETRIES) {
    lit.tries += 1;
    lit.rows = rowsFor(item);
    for (const r of lit.rows) { r.classList.add('np-playing-row'); setChip(r, true); }
  }
  const t = item && v.prog ? v.prog.t : null;
  const group = item ? findGroup(item.groupId) : null;
  const idx = group && finite(t) ? lineIndexAt(lineTimes(groupLines(group)), t) : -1;
  const lineKey = idx >= 0 ? `${item.groupId}|${idx}` : null;
  if ((lit.line && lit.line.key) !== lineKey) {
    if (lit.line) for (const e of lit.line.els) e.classList.remove('np-playing');
    lit.line = null;
    if (lineKey) {
      const els = [...doc().querySelectorAll(`.t-line[data-group-id="${sel(item.groupId)}"][data-line-idx="${idx}"]`)];
      for (const e of els) e.classList.add('np-playing');
      if (els[0] && typeof els[0].scrollIntoView === 'function') els[0].scrollIntoView({ block: 'nearest' });
      lit.line = { key: lineKey, els };
    }
  }
}

// ---- the loop -----------------------------------------------------------------------------------------

let looping = false;
function startLoop() {
  if (looping || typeof W.requestAnimationFrame !== 'function') return;
  looping = true;
  const frame = () => {
    const following = Date.now() - S.auditionStartedAt < AUDITION_FOLLOW_MS;
    if (!S.current && !sounding() && !following) { looping = false; playerRefreshBar(); return; }
    if (hook(reviewIsActive)) {
      if (S.current) stopPlayer();
    } else {
      const a = auditionItem();
      if (a) S.last = a;
    }
    playerRefreshBar();
    W.requestAnimationFrame(frame);
  };
  W.requestAnimationFrame(frame);
}

function heroAuditionStarting() {
  stopPlayer();
  hook(brollInspectorPlayerYield);
  S.auditionStartedAt = Date.now();
  startLoop();
}

// ---- chips and rows -----------------------------------------------------------------------------------

function playerChipHtml(groupId, ls, le, label, extraClass) {
  if (!groupId || !Number.isInteger(ls) || !Number.isInteger(le) || le < ls) return '';
  const cls = extraClass ? ` ${extraClass}` : '';
  return String(safeHtml`<span class="np-chip${cls}" data-np-group="${groupId}" data-np-ls="${ls}" data-np-le="${le}" data-np-label="${label || ''}" title="Play this segment">▶</span>`);
}

function playerLineChipHtml(groupId, lineIdx, code) {
  if (!groupId || !Number.isInteger(lineIdx) || lineIdx < 0) return '';
  return String(safeHtml`<span class="np-chip np-chip-line" data-np-group="${groupId}" data-np-line="${lineIdx}" data-np-code="${code || ''}" title="Play from here">▶</span>`);
}

const intAttr = (e, name) => { const n = Number(e.getAttribute(name)); return Number.isInteger(n) ? n : null; };

function playerChipClick(e) {
  if (!e) return Promise.resolve();
  const groupId = e.getAttribute('data-np-group');
  const ls = intAttr(e, 'data-np-ls');
  const le = intAttr(e, 'data-np-le');
  const c = S.current;
  if (c && c.groupId === groupId && c.ls === ls && c.le === le) { playerStopAll(); return Promise.resolve(); }
  const win = segmentWindowFromLines(groupLines(findGroup(groupId)), ls, le);
  if (!win) { status('No audio window for this segment — nothing to play.'); return Promise.resolve(); }
  return playerPlay({ groupId, start: win.start, end: win.end, label: e.getAttribute('data-np-label') || '', kind: 'segment', lineStart: ls, lineEnd: le });
}

function playerLineChipClick(e) {
  if (!e) return Promise.resolve();
  const groupId = e.getAttribute('data-np-group');
  const idx = intAttr(e, 'data-np-line');
  const group = findGroup(groupId);
  const win = lineWindowFromLines(groupLines(group), idx);
  if (!win) { status('No audio from this line onward — nothing to play.'); return Promise.resolve(); }
  if (shouldSeek(playerState(), groupId, win.start)) return playerSeek(win.start);
  const label = lineLabel(win.start, e.getAttribute('data-np-code') || '', hook(resolveGroupTcClock, group));
  return playerPlay({ groupId, start: win.start, end: win.end, label, kind: 'line', lineStart: idx, lineEnd: idx });
}

function playerFlash(e) {
  if (!e) return;
  e.classList.remove('np-flash', 'np-flash-out');
  e.classList.add('np-flash');
  setTimeout(() => e.classList.add('np-flash-out'), FLASH_HOLD_MS);
  setTimeout(() => e.classList.remove('np-flash', 'np-flash-out'), FLASH_HOLD_MS + FLASH_FADE_MS);
}

function playerJumpToTranscriptLine(groupId, lineIdx) {
  hook(switchAnalysisView, 'transcript');
  const body = byId('transcript-full-body');
  if (!body) return;
  const e = body.querySelector(`.t-line[data-group-id="${sel(groupId)}"][data-line-idx="${Number(lineIdx)}"]`);
  if (!e) return;
  if (typeof e.scrollIntoView === 'function') e.scrollIntoView({ block: 'center' });
  playerFlash(e);
}

const NO_PLAY_ON_CLICK = ['.np-chip', '.np-poc', '.hero-item-btn', '.hero-item-play', '.seg-ex-btn', '.row-open-tr',
  '.rail-fa-link', '.select-bites-chip', '.soundbite-nav', '.sb-nav-arrow', '.card-drag-grip', '.drag-handle', '.t-speaker',
  '.mini-more-row', '.theme-fold-row', '.broll-row', '.broll-strip', 'a', 'button', 'input', 'select', 'textarea', 'label'].join(', ');

// A chip plays its segment or line, and the click goes no further (a row's own click would play
// it again): caught on its way down, before the row sees it.
function onChipClick(e) {
  const chip = e.target && e.target.closest ? e.target.closest('.np-chip') : null;
  if (!chip) return;
  e.stopPropagation();
  if (chip.classList.contains('np-chip-line')) playerLineChipClick(chip);
  else playerChipClick(chip);
}

function onDocumentClick(e) {
  if (e.defaultPrevented || e.button !== 0 || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  if (!playOnClickEnabled() || hook(reviewIsActive) || !barAllowed()) return;
  const target = e.target && e.target.closest ? e.target : null;
  if (!target) return;
  const row = target.closest('.seg-row-v2, .sc-seg, .t-line, .hero-item');
  if (!row || target.closest(NO_PLAY_ON_CLICK)) return;
  if (row.classList.contains('hero-item')) {
    const btn = row.querySelector('.hero-item-play');
    if (btn) btn.click();
    return;
  }
  const line = row.querySelector('.np-chip-line');
  if (line) { playerLineChipClick(line); return; }
  const chip = row.querySelector('.np-chip');
  if (chip) playerChipClick(chip);
}

function textFieldFocused() {
  const a = doc().activeElement;
  if (!a) return false;
  return a.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(a.tagName);
}

function onKeyDown(e) {
  if (e.defaultPrevented || (e.code !== 'Space' && e.key !== ' ')) return;
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  if (hook(reviewIsActive) && shown('review-mode')) return;
  if (hook(pickerIsActive) || shown('analysis-inputs-view') || shown('analysis-launch')) return;
  if (textFieldFocused() || byId('confirm-modal-overlay')) return;
  const b = bar && bar.root.isConnected ? bar.root : null;
  if (!b || b.hidden || !b.offsetParent) return;
  if (!S.current && !S.last && !auditionPlayback()) return;
  e.preventDefault();
  playerToggle();
}

if (doc()) {
  doc().addEventListener('click', onChipClick, true);
  doc().addEventListener('click', onDocumentClick);
  doc().addEventListener('keydown', onKeyDown);
}


// Hidden, the window stops the player, and a hero quote's audition outside review with it.
registerPlayer({
  isPlaying: () => !!(playerState() || {}).playing || !!hook(_getAuditionPlayback),
  stop: () => {
    const was = !!(playerState() || {}).playing;
    playerStopAll();
    return was ? 'analysis' : !hook(reviewIsActive) && 'audition';
  },
});

slots.playerChipHtml.provide(playerChipHtml);
slots.playerLineChipHtml.provide(playerLineChipHtml);
slots.playerPlay.provide(playerPlay);
slots.playerState.provide(playerState);
slots._playerPlayOnClickEnabled.provide(playOnClickEnabled);

export { playerSeek, playerStop, playerStop as _stopGenericPlayer, playerStopAll, playerPause, playerResume, playerToggle, playerRefreshBar, playerChipClick, playerLineChipClick, playerJumpToTranscriptLine, playerFlash, heroAuditionStarting as _playerHeroAuditionStarting, MAX_SECS as _playerMaxSecs, PIECE_MAX_SECS as _playerPieceMaxSecs, PREBUFFER_PIECES as _playerPrebufferPieces, LEAD_SECS as _playerLeadSecs, DECLICK_IN_MS as _playerDeclickInMs, DECLICK_OUT_MS as _playerDeclickOutMs, clampWindow as _playerClampWindow, normalizePieces as _playerNormalizePieces, sumPieces as _playerSumPieces, totalSecs as _playerTotalSecs, elapsedSecs as _playerElapsedSecs, clampPieces as _playerClampPieces, partitionWindow as _playerPartitionWindow, expandPieces as _playerExpandPieces, pieceAtCum as _playerPieceAtCum, piecesFrom as _playerPiecesFrom, cumAtTime as _playerCumAtTime, pieceInvokeArgs as _playerPieceInvokeArgs, transcriptTimeAt as _playerTranscriptTimeAt, progress as _playerProgress, seekCumFromFraction as _playerSeekCumFromFraction, seekTimeFromFraction as _playerSeekTimeFromFraction, lineIndexAt as _playerLineIndexAt, lineTimes as _playerLineTimes, sameWindow as _playerSameWindow, shouldSeek as _playerShouldSeek, trimToContent as _playerTrimToContent, segmentWindowFromLines as _playerSegmentWindowFromLines, lineWindowFromLines as _playerLineWindowFromLines, barState as _playerBarState, playOnClickFromStored as _playerPlayOnClickFromStored, formatClock as _playerFormatClock, playerLabel as _playerLabel, lineLabel as _playerLineLabel, clampNotice as _playerClampNotice };
