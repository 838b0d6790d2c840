// A segment's text and the time of each of its character positions, and the breath-bounded end
// of a derived time. Both read a transcript many times per card build, so the per-transcript
// parts (clock words, segment maps) are kept per lines array.
import { _computed, cache, hasClock, mergedWordsOf } from './bite-words.js';

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const ALNUM = /[\p{L}\p{N}]/u;
const COVERAGE = 0.9;
const TAIL_PAD = 0.5;
const TAIL_GUARD = 0.02;

const linesOf = (group) => {
  const l = group && group.transcript && group.transcript.lines;
  return Array.isArray(l) ? l : [];
};

function countAlnum(s, a = 0, b = s.length) {
  let n = 0;
  for (let i = a; i < b; i++) if (ALNUM.test(s[i])) n++;
  return n;
}

// Times of positions 0..text.length of one trimmed line text.
function lineTimes(text, line, words) {
  const n = text.length;
  const ls = isNum(line.start_secs) ? line.start_secs : 0;
  const le = isNum(line.end_secs) ? Math.max(line.end_secs, ls) : ls;
  const spans = [];
  let from = 0;
  let covered = 0;
  for (const w of words) {
    if (!isNum(w.start_secs) || !isNum(w.end_secs)) continue;
    const core = String(w.text).replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, '');
    if (!core) continue;
    const at = text.indexOf(core, from);
    if (at < 0) continue;
    spans.push({ a: at, b: at + core.length, s: w.start_secs, e: Math.max(w.end_secs, w.start_secs) });
    covered += countAlnum(core);
    from = at + core.length;
  }
  const total = countAlnum(text);
  const times = new Array(n + 1);
  if (spans.length && total > 0 && covered / total >= COVERAGE) {
    let k = 0;
    for (let p = 0; p <= n; p++) {
      while (k < spans.length && p > spans[k].b) k++;
      const sp = spans[k];
      if (sp && p >= sp.a) times[p] = sp.b === sp.a ? sp.s : sp.s + ((p - sp.a) / (sp.b - sp.a)) * (sp.e - sp.s);
      else if (k === 0) times[p] = spans[0].s;
      else times[p] = spans[k - 1].e;
    }
  } else {
    for (let p = 0; p <= n; p++) times[p] = n ? ls + (p / n) * (le - ls) : ls;
  }
  return times;
}

// The text of lines lo..hi and a time for each position; lineAt gives each position's line.
function segmentMap(group, lo, hi) {
  const lines = linesOf(group);
  let per = cache('segments').get(lines);
  if (!per) cache('segments').set(lines, (per = new Map()));
  const key = `${lo}:${hi}`;
  if (per.has(key)) return per.get(key);
  _computed.segments++;
  const merged = mergedWordsOf(lines);
  let text = '';
  let times = [];
  const lineAt = [];
  const a = Math.max(0, lo | 0);
  const b = Math.min(lines.length - 1, hi | 0);
  for (let i = a; i <= b; i++) {
    const line = lines[i];
    const t = String((line && line.text) || '').trim();
    if (!t) continue;
    const lt = lineTimes(t, line, merged[i] || []);
    if (text) {
      text += ' ';
      lineAt.push(-1);
    }
    text += t;
    for (let p = 0; p <= t.length; p++) { times.push(lt[p]); if (p < t.length) lineAt.push(i); }
  }
  if (!times.length) times = [0];
  for (let p = 1; p < times.length; p++) if (times[p] < times[p - 1]) times[p] = times[p - 1];
  const out = { text, times, lineAt, timeAt: (p) => times[Math.max(0, Math.min(times.length - 1, p))] };
  per.set(key, out);
  return out;
}

// Clock words of the whole transcript, by start, each with its line's interviewer flag.
function clockWords(group) {
  const lines = linesOf(group);
  let c = cache('clocks').get(lines);
  if (!c) {
    _computed.clocks++;
    c = [];
    mergedWordsOf(lines).forEach((ws, i) => {
      for (const w of ws) if (hasClock(w)) c.push({ s: w.start_secs, e: w.end_secs, interviewer: !!(lines[i] && lines[i].is_interviewer) });
    });
    c.sort((x, y) => x.s - y.s);
    c.maxEnd = [];
    c.forEach((w, i) => { c.maxEnd[i] = i ? Math.max(c.maxEnd[i - 1], w.e) : w.e; });
    cache('clocks').set(lines, c);
  }
  return c;
}

// Index of the first clock word starting at or after t (words are sorted by start).
function firstAtOrAfter(c, t) {
  let lo = 0;
  let hi = c.length;
  while (lo < hi) { const mid = (lo + hi) >> 1; if (c[mid].s < t) lo = mid + 1; else hi = mid; }
  return lo;
}
const nextStartAtOrAfter = (c, t) => { const i = firstAtOrAfter(c, t); return i < c.length ? c[i].s : null; };

// Ends a derived time at the breath after the last word: at most half a second on, and just
// short of the next word, so a clip never clips the next syllable nor runs into dead air.
function breathBoundEnd(group, t) {
  if (!isNum(t)) return t;
  const c = clockWords(group);
  const idx = firstAtOrAfter(c, t);
  const next = idx < c.length ? c[idx].s : null;
  let prev = null;
  let inside = null;
  // Words before idx start before t; walk back until every earlier word has ended by t.
  for (let k = idx - 1; k >= 0; k--) {
    const w = c[k];
    if (w.e <= t) { if (prev === null || w.e > prev) prev = w.e; } else if (t > w.s + TAIL_GUARD && t < w.e - TAIL_GUARD && (!inside || w.e > inside.e)) inside = w;
    if (c.maxEnd[k] <= t) { if (prev === null || c.maxEnd[k] > prev) prev = c.maxEnd[k]; break; }
  }
  for (let k = idx; k < c.length && c[k].s <= t; k++) if (c[k].e <= t && (prev === null || c[k].e > prev)) prev = c[k].e;
  let end = next === null ? t : Math.max(t, Math.min(next - TAIL_GUARD, (prev === null ? t : prev) + TAIL_PAD));
  if (inside && !inside.interviewer) {
    const after = nextStartAtOrAfter(c, inside.e);
    if (after !== null) end = Math.max(end, Math.min(after - TAIL_GUARD, inside.e + TAIL_PAD));
  }
  return end;
}

export { segmentMap, breathBoundEnd, clockWords, linesOf };
