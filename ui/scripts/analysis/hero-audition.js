// Hears a hero quote's soundbite or select exactly as the export would ship it: the core plans
// the pieces, each is cut from the interview's concatenated audio and played back to back through
// one gain with short ramps. One audition plays at a time; asking for the one playing stops it.
import { TobrelPageLogic } from '../page-logic.js';
import { list } from '../page-kit.js';
import { ensureLiveAudioCtx, audioCtxHold, audioCtxRelease } from '../playback/audio-ctx.js';
import { SyncListen, ensureConcatAudio } from '../ingest/sync-slots.js';
import { exportGroupWire } from '../export/export-wire.js';
import { showStatusMessage } from '../ingest/workspace-slots.js';
import { interviewGroups } from '../ingest/workspace.js';
import { _getHeroQuoteByIdentity } from './slots.js';
import * as slots from './slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const W = root;
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const { optional, optionalAwait } = TobrelPageLogic.pageCalls('audition');
const groups = () => list(interviewGroups());
const LEAD_SECS = 0.06;
const RISE_SECS = 0.005;
const FALL_SECS = 0.01;
const RELEASE_MS = 40;
const MAX_SECS = 95;
const MIN_SECS = 0.05;
const MISSING = /No such file|not found|does not exist|ENOENT/i;
const errText = (e) => (e && typeof e.message === 'string' ? e.message : String(e));
const status = (m) => optional(showStatusMessage, m, 8000);

let generation = 0;
let current = null;   // { key, ctx, gain, sources, record }
let endedHook = null;
// What each audition key plays, for the analysis player's title and words.
const entries = new Map();

function invoke(name, args) {
  if (typeof W.tobrelInvoke !== 'function') return Promise.reject(new Error('the core is not reachable'));
  return Promise.resolve(W.tobrelInvoke(name, args));
}

function stop() {
  const c = current;
  current = null;
  if (!c) return false;
  try {
    const now = c.ctx.currentTime;
    c.gain.gain.cancelScheduledValues(now);
    c.gain.gain.setValueAtTime(c.gain.gain.value, now);
    c.gain.gain.linearRampToValueAtTime(0, now + FALL_SECS);
  } catch (_) { /* the context is gone: nothing sounds */ }
  setTimeout(() => { for (const s of c.sources) { try { s.stop(); } catch (_) { /* already stopped */ } } }, FALL_SECS * 1000);
  setTimeout(() => {
    for (const s of c.sources) { try { s.disconnect(); } catch (_) { /* released */ } }
    try { c.gain.disconnect(); } catch (_) { /* released */ }
    optional(audioCtxRelease, 'audition');
  }, RELEASE_MS);
  return true;
}

const segmentOf = (g, q) => list(g && g.analysis && g.analysis.raw && g.analysis.raw.segments)
  .find((s) => list(s && s.lines)[0] === q.line_start && list(s && s.lines)[1] === q.line_end) || null;

function entryOf(q, g) {
  const seg = segmentOf(g, q) || {};
  return {
    lines: [q.line_start, q.line_end], summary: seg.summary || '', confidence: isNum(seg.confidence) ? seg.confidence : 0,
    group_id: q.group_id, soundbite_text: q.soundbite_text ?? null, soundbite_start: q.soundbite_start ?? 0, soundbite_end: q.soundbite_end ?? 0,
    bite_text: q.bite_text ?? q.soundbite_text ?? null, bite_start: q.bite_start ?? q.soundbite_start ?? 0, bite_end: q.bite_end ?? q.soundbite_end ?? 0,
    select_text: q.select_text ?? null, select_start: q.select_start ?? 0, select_end: q.select_end ?? 0, select_source: q.select_source || 'sentence',
    bite_suppressed: !!q._suppress_reason, select_excluded: !!q.select_excluded, bite_excluded: !!q.bite_excluded,
    content_start_secs: seg.content_start_secs ?? null, question_indices: [], discovery_title: null, subject: null,
  };
}

function groupsArg(g) {
  return groups().map((x) => {
    const base = { id: x.id, subject_name: x.subject_name, files: list(x.files) };
    if (x !== g) return base;
    const wire = optional(exportGroupWire, x);
    return { ...base, ...(wire && typeof wire === 'object' ? wire : {}), transcript: x.transcript ?? null, speech_map: x.speech_map ?? null };
  });
}

const validWin = (a, b) => isNum(a) && isNum(b) && b > a;
function roughWindow(q, kind) {
  if (kind === 'bite') return validWin(q.bite_start, q.bite_end) ? [q.bite_start, q.bite_end] : [q.soundbite_start, q.soundbite_end];
  if (validWin(q.select_start, q.select_end)) return [q.select_start, q.select_end];
  return [q.soundbite_start, q.soundbite_end];
}
const roughPiece = (g, [a, b]) => {
  const base = isNum(g && g.concat_start_secs) ? g.concat_start_secs : 0;
  return { start_secs: a, end_secs: b, offset_secs: Math.max(0, a - base), duration_secs: Math.min(MAX_SECS, Math.max(MIN_SECS, b - a)) };
};
const goodPiece = (p) => p && [p.start_secs, p.end_secs, p.offset_secs, p.duration_secs].every(isNum) && p.end_secs > p.start_secs && p.duration_secs > 0;

function dataUriBytes(uri) {
  const m = /^data:[^,]*;base64,(.*)$/s.exec(String(uri || ''));
  if (!m) throw new Error('the audio came back unreadable');
  const bin = (W.atob || ((s) => Buffer.from(s, 'base64').toString('binary')))(m[1]);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out.buffer;
}

async function openContext() {
  return ensureLiveAudioCtx();
}

// identity: a quote's uid with kind "bite" or "select", or {group_id, start, end, key} with "region".
async function heroAudition(identity, kind) {
  const region = kind === 'region' && identity && typeof identity === 'object';
  const key = region ? String(identity.key || `${identity.group_id}|${identity.start}|${identity.end}`) : `${identity}|${kind}`;
  if (current && current.key === key) { stop(); return 'stopped'; }
  stop();
  if (typeof SyncListen.stop === 'function') { try { SyncListen.stop('audition'); } catch (_) { /* not playing */ } }
  const my = ++generation;
  const q = region ? null : optional(_getHeroQuoteByIdentity, identity);
  const groupId = region ? identity.group_id : q && q.group_id;
  const g = groups().find((x) => x && x.id === groupId) || null;
  if (!g || (!region && !q)) return 'none';
  if (region) entries.set(key, { group_id: g.id });
  try {
    const audio = ensureConcatAudio.provided ? await optionalAwait(ensureConcatAudio, g) : g.concat_audio_path;
    if (my !== generation) return 'void';
    if (!audio) { status('This interview has no prepared audio yet.'); return 'no-audio'; }
    let pieces = [];
    if (!region) {
      entries.set(key, entryOf(q, g));
      try { pieces = list(await invoke('hero_audition_pieces', { groups: groupsArg(g), entry: entryOf(q, g), kind })).filter(goodPiece); } catch (e) { pieces = []; console.warn('[audition] pieces:', errText(e)); }
      if (my !== generation) return 'void';
    }
    if (!pieces.length) {
      const w = region ? [identity.start, identity.end] : roughWindow(q, kind);
      if (!validWin(w[0], w[1])) return 'none';
      pieces = [roughPiece(g, w)];
    }
    let ctx;
    try { ctx = await openContext(); } catch (e) { status(`Couldn’t open audio output — ${errText(e)}`); return 'failed'; }
    const buffers = [];
    for (const p of pieces) {
      const wav = await invoke('extract_audition_segment', { path: audio, startSecs: p.offset_secs, durationSecs: p.duration_secs });
      const uri = await invoke('read_file_as_data_uri', { path: wav, mimeType: 'audio/wav' });
      buffers.push(await ctx.decodeAudioData(dataUriBytes(uri)));
      if (my !== generation) return 'void';
    }
    if (W.document && W.document.hidden) return 'hidden';
    return start(key, ctx, pieces, buffers);
  } catch (e) {
    if (my !== generation) return 'void';
    const m = errText(e);
    status(MISSING.test(m) ? `Couldn’t read this interview’s audio — ${m.slice(0, 160)}` : `Couldn’t play this clip — ${m.slice(0, 200)}`);
    return 'failed';
  }
}

function start(key, ctx, pieces, buffers) {
  try {
    optional(audioCtxHold, 'audition');
    const gain = ctx.createGain();
    const t0 = ctx.currentTime + LEAD_SECS;
    gain.gain.setValueAtTime(0, t0);
    gain.gain.linearRampToValueAtTime(1, t0 + RISE_SECS);
    gain.connect(ctx.destination);
    const sources = [];
    const record = { key, start: t0, ctxStart: t0, pieces: [] };
    let at = t0;
    buffers.forEach((buf, i) => {
      const src = ctx.createBufferSource();
      src.buffer = buf;
      src.connect(gain);
      src.start(at);
      const d = isNum(buf.duration) ? buf.duration : pieces[i].duration_secs;
      record.pieces.push({ start: pieces[i].start_secs, end: pieces[i].end_secs, at, duration_secs: d });
      at += d;
      sources.push(src);
    });
    const mine = { key, ctx, gain, sources, record };
    sources[sources.length - 1].onended = () => {
      if (current !== mine) return;
      stop();
      if (typeof endedHook === 'function') { try { endedHook(key); } catch (e) { console.warn('[audition] ended hook:', e); } }
    };
    current = mine;
    return 'playing';
  } catch (e) {
    status(`Couldn’t start playback — ${errText(e)}`);
    return 'failed';
  }
}

// What the audition plays now (a copy), or null.
const auditionPlayback = () => (current ? { ...current.record, pieces: current.record.pieces.map((p) => ({ ...p })) } : null);

const auditionGain = () => (current ? current.gain : null);

slots.heroAudition.provide(heroAudition);
slots._setAuditionEndedHook.provide((fn) => { endedHook = typeof fn === 'function' ? fn : null; });

export { stop as _stopHeroAudition, auditionPlayback as _getAuditionPlayback, entries as _heroAuditionEntries, auditionGain as _getAuditionGain };
