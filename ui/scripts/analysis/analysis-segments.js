// Settles an interview's analysed segments once per analysis: overlapping segments are merged or
// trimmed apart, and a segment that stops mid-sentence grows to its sentence's end, so no answer
// starts or ends mid-thought. Excluded segments follow their segment's moves.
import { TobrelBites as B } from './bites.js';
import { list } from '../page-kit.js';
import { _editorStateLive } from './slots.js';

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const hasText = (s) => typeof s === 'string' && s.trim() !== '';
const GROW_LINES = 2;
const GROW_SECS = 12;
const FILL = ['bite_text', 'bite_text_2', 'select_text', 'soundbite_text', 'soundbite_start', 'soundbite_end'];
const MARK = 'normalised';
const valid = (s) => !!s && Array.isArray(s.lines) && Number.isInteger(s.lines[0]) && Number.isInteger(s.lines[1]);
const missing = (v) => v === undefined || v === null || v === '';

// Folds loser's fields into keeper; keeper's own values stand.
function mergeInto(keeper, loser) {
  const qs = new Set([...list(keeper.question_indices), ...list(loser.question_indices)]);
  keeper.question_indices = [...qs].sort((a, b) => a - b);
  if (!hasText(keeper.discovery_title) && hasText(loser.discovery_title)) keeper.discovery_title = loser.discovery_title;
  keeper.hero = !!(keeper.hero || loser.hero);
  if (keeper.off_interview || loser.off_interview) keeper.off_interview = true;
  const ck = isNum(keeper.confidence) ? keeper.confidence : 0;
  const cl = isNum(loser.confidence) ? loser.confidence : 0;
  if (cl > ck) keeper.confidence = cl;
  for (const k of FILL) if (missing(keeper[k]) && !missing(loser[k])) keeper[k] = loser[k];
}

function lineEndsSentence(lines, i) {
  const toks = B.tokensOf(lines[i] && lines[i].text);
  if (!toks.length) return false;
  const next = B.tokensOf(lines[i + 1] && lines[i + 1].text)[0];
  return B.endsSentence(next === undefined ? toks : [...toks, next], toks.length - 1);
}

// The line a segment ending at `end` should end on.
function sentenceEnd(lines, end) {
  if (lineEndsSentence(lines, end)) return end;
  const toks = B.tokensOf(lines[end] && lines[end].text);
  const last = toks[toks.length - 1] || '';
  const next = lines[end + 1];
  const lowerSubject = !!next && !next.is_interviewer && /^['"‘“]?\p{Ll}/u.test(String(next.text || '').trim());
  if (/\.$/.test(last) && B.isAbbreviation(last) && !lowerSubject) return end;
  const limit = isNum(lines[end] && lines[end].end_secs) ? lines[end].end_secs + GROW_SECS : Infinity;
  for (let j = end + 1; j <= end + GROW_LINES && j < lines.length; j++) {
    const l = lines[j];
    if (!l || l.is_interviewer || (isNum(l.end_secs) && l.end_secs > limit)) break;
    if (lineEndsSentence(lines, j)) return j;
  }
  return end;
}

const HEAD_MAX_SECS = 15;
const MIN_LEFT_WORDS = 4;
const isJunk = (t) => !!B.metaSpeechReason(t) || (B.biteRejectReasons(t).includes('scaffold-opening') && B.wordsOf(t).length < MIN_LEFT_WORDS);

// Runs of consecutive subject lines of a segment, as positions of its text: [a, b) each.
function subjectRuns(lines, map) {
  const runs = [];
  let open = null;
  for (let p = 0; p < map.lineAt.length; p++) {
    const i = map.lineAt[p];
    if (i < 0) continue;
    const subject = !(lines[i] && lines[i].is_interviewer);
    if (subject && open && (open.last === i || open.last === i - 1 || onlyBlankBetween(lines, open.last, i))) { open.b = p + 1; open.last = i; continue; }
    if (subject) { open = { a: p, b: p + 1, last: i }; runs.push(open); continue; }
    open = null;
  }
  return runs;
}
const onlyBlankBetween = (lines, x, y) => { for (let i = x + 1; i < y; i++) if (hasText(lines[i] && lines[i].text)) return false; return true; };

// Where the answer's content starts past a head of restarts and scaffolding, or null. Only the
// subject's sentences are walked: an interviewer's line inside the segment is never a landing.
function contentStart(group, seg, quotes) {
  const [a, b] = seg.lines;
  const lines = list(group && group.transcript && group.transcript.lines);
  const map = B.segmentMap(group, a, b);
  const runs = subjectRuns(lines, map);
  if (!runs.length) return null;
  const ranges = B.fragmentsOf(map.text);
  let passed = 0;
  let from = null;
  for (let k = 0; k < runs.length && from === null; k++) {
    const starts = ranges.filter((r) => r.a >= runs[k].a && r.a < runs[k].b);
    if (k > 0 && passed && !starts.length) { from = runs[k].a; break; }
    for (const r of starts) {
      if (isJunk(map.text.slice(r.a, r.b))) { passed += 1; continue; }
      from = r.a;
      break;
    }
  }
  if (!passed || from === null) return null;
  const left = runs.filter((r) => r.b > from).map((r) => map.text.slice(Math.max(r.a, from), r.b)).join(' ');
  if (B.wordsOf(left).length < MIN_LEFT_WORDS) return null;
  const t0 = map.timeAt(runs[0].a);
  const t = map.timeAt(from);
  const tEnd = map.timeAt(map.text.length);
  if (!(t > t0) || t - t0 > HEAD_MAX_SECS || t >= (t0 + tEnd) / 2) return null;
  const pickedInside = (x, src) => x === 'user' && isNum(src) && src >= t0 && src < t;
  if (list(quotes).some((q) => q && q.group_id === group.id && q.line_start === a && q.line_end === b
    && (pickedInside(q.bite_source, q.bite_start) || pickedInside(q.select_source, q.select_start)))) return null;
  return t;
}

// Restarts past the start of an answer's content: left in place (bounds never change) and
// only reported, so the editor can find them.
function restartsInside(group, seg) {
  const [a, b] = seg.lines;
  const map = B.segmentMap(group, a, b);
  const ranges = B.fragmentsOf(map.text);
  const k = ranges.findIndex((r) => !isJunk(map.text.slice(r.a, r.b)));
  if (k < 0) return [];
  return ranges.slice(k + 1).map((r) => ({ text: map.text.slice(r.a, r.b), t: map.timeAt(r.a) }))
    .filter((x) => B.metaSpeechReason(x.text) === 'restart');
}

const MAX_LISTED_RUNS = 20;
// Runs of subject lines (unbroken by the interviewer) that no segment covers.
function unassignedRuns(lines, kept) {
  const covered = new Uint8Array(lines.length);
  for (const k of kept) for (let i = Math.max(0, k.s.lines[0]); i <= Math.min(lines.length - 1, k.s.lines[1]); i++) covered[i] = 1;
  const runs = [];
  let from = -1;
  for (let i = 0; i <= lines.length; i++) {
    const open = i < lines.length && !covered[i] && !!lines[i] && !lines[i].is_interviewer && hasText(lines[i].text);
    if (open && from < 0) from = i;
    if (!open && from >= 0) { runs.push([from, i - 1]); from = -1; }
  }
  return runs;
}

// Settles group's segments (analysis is group.analysis). Answers the bound moves made, each
// {from: [a, b], to: [c, d] | null}; null marks a segment merged away.
function normalizeAnalysisSegments(group, analysis) {
  const an = analysis || (group && group.analysis);
  const raw = an && an.raw;
  if (!raw || !Array.isArray(raw.segments) || an[MARK] === true) return [];
  // The mark travels with the analysis into the project file, so a reload does not settle again.
  an[MARK] = true;
  const lines = list(group && group.transcript && group.transcript.lines);
  if (!lines.length) return [];
  const segs = raw.segments.filter(valid).map((s) => ({ s, from: [s.lines[0], s.lines[1]] }));
  segs.sort((x, y) => x.s.lines[0] - y.s.lines[0] || x.s.lines[1] - y.s.lines[1]);
  const gone = new Map();
  const kept = [];
  const absorb = (keeper, loser) => { mergeInto(keeper.s, loser.s); gone.set(loser, keeper); };

  for (const cur of segs) {
    const prev = kept[kept.length - 1];
    if (!prev || cur.s.lines[0] > prev.s.lines[1]) { kept.push(cur); continue; }
    if (cur.s.lines[1] <= prev.s.lines[1]) {
      const curWins = (cur.s.confidence || 0) > (prev.s.confidence || 0);
      const union = [prev.s.lines[0], prev.s.lines[1]];
      if (curWins) { absorb(cur, prev); cur.s.lines = union; kept[kept.length - 1] = cur; } else absorb(prev, cur);
    } else {
      cur.s.lines = [prev.s.lines[1] + 1, cur.s.lines[1]];
      kept.push(cur);
    }
  }

  for (let i = 0; i < kept.length; i++) {
    const k = kept[i];
    const end = sentenceEnd(lines, k.s.lines[1]);
    if (end === k.s.lines[1]) continue;
    k.s.lines = [k.s.lines[0], end];
    while (kept[i + 1] && kept[i + 1].s.lines[1] <= end) { absorb(k, kept[i + 1]); kept.splice(i + 1, 1); }
    if (kept[i + 1] && kept[i + 1].s.lines[0] <= end) kept[i + 1].s.lines = [end + 1, kept[i + 1].s.lines[1]];
  }

  const live = _editorStateLive.provided ? _editorStateLive() : null;
  for (const k of kept) {
    delete k.s.content_start_secs;
    const t = contentStart(group, k.s, live && live.hero_quotes);
    if (t !== null) { k.s.content_start_secs = t; console.log(`[SEGNORM] ${group && group.id}: ${k.s.lines[0]}-${k.s.lines[1]} content starts at ${t.toFixed(2)}`); }
    for (const r of restartsInside(group, k.s)) {
      console.log(`[SEGNORM] ${group && group.id}: ${k.s.lines[0]}-${k.s.lines[1]} restarts inside the answer at ${isNum(r.t) ? r.t.toFixed(2) : '?'} s: "${r.text}"`);
    }
  }
  const runs = unassignedRuns(lines, kept);
  if (runs.length) {
    const shown = runs.slice(0, MAX_LISTED_RUNS).map(([x, y]) => (x === y ? `${x}` : `${x}–${y}`)).join(', ');
    const more = runs.length > MAX_LISTED_RUNS ? ` and ${runs.length - MAX_LISTED_RUNS} more` : '';
    console.log(`[SEGNORM] ${group && group.id}: ${runs.length} run(s) of subject lines belong to no segment: lines ${shown}${more}`);
  }

  const keptSet = new Set(kept.map((k) => k.s));
  raw.segments = raw.segments.filter((s) => !valid(s) || keptSet.has(s));
  const moves = [];
  const finalOf = (x) => { let y = x; while (gone.has(y)) y = gone.get(y); return y; };
  for (const x of segs) {
    const to = finalOf(x).s.lines;
    if (x.from[0] !== to[0] || x.from[1] !== to[1]) moves.push({ from: x.from, to: [to[0], to[1]] });
  }
  for (const m of moves) console.log(`[SEGNORM] ${group && group.id}: ${m.from[0]}-${m.from[1]} → ${m.to[0]}-${m.to[1]}`);
  followExclusions(group, moves);
  return moves;
}

// Excluded segments of this interview take their segment's new bounds.
function followExclusions(group, moves) {
  if (!moves.length || !_editorStateLive.provided) return;
  let state = null;
  try { state = _editorStateLive(); } catch (_) { return; }
  if (!state || !Array.isArray(state.excluded_segments)) return;
  for (const x of state.excluded_segments) {
    if (!x || x.group_id !== (group && group.id)) continue;
    const m = moves.find((mv) => mv.from[0] === x.line_start && mv.from[1] === x.line_end);
    if (m) { x.line_start = m.to[0]; x.line_end = m.to[1]; }
  }
}

export { normalizeAnalysisSegments };
