// Keeps each hero quote's soundbite window true to its words when the transcript under it
// changes: a window follows its text, a re-transcribed quote is found again in the interview,
// and one that cannot be found is retired (or, as the editor's pick, has its bite suppressed).
// Runs on every card build, in memory only.
import { _computed, cache } from './bite-words.js';
import { linesOf, segmentMap } from './bite-timemap.js';
import { locateRunInSegment, normalizeText, normalizedSegment, runAt } from './bite-sentences.js';
import { deriveQuote } from './bite-precedence.js';
import { list } from '../page-kit.js';

const SLACK = 0.25;
const INTERVIEWER_TOLERANCE = 0.25;
const ANCHOR_WORDS = 8;
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const hasText = (s) => typeof s === 'string' && s.trim() !== '';
const fixed = (v) => (isNum(v) ? v.toFixed(3) : 'x');

function transcriptFingerprint(group) {
  const lines = linesOf(group);
  const fpCache = cache('fingerprints');
  if (fpCache.has(lines)) return fpCache.get(lines);
  _computed.fingerprints++;
  const chars = lines.reduce((n, l) => n + String((l && l.text) || '').length, 0);
  const first = lines[0];
  const last = lines[lines.length - 1];
  const fp = `t1:${lines.length}:${chars}:${fixed(first && first.start_secs)}:${fixed(last && last.end_secs)}`;
  fpCache.set(lines, fp);
  return fp;
}

function interviewerSpans(group) {
  const lines = linesOf(group);
  const spanCache = cache('spans');
  if (spanCache.has(lines)) return spanCache.get(lines);
  _computed.spans++;
  const spans = [];
  lines.forEach((l, i) => {
    if (l && l.is_interviewer && isNum(l.start_secs) && isNum(l.end_secs) && l.end_secs > l.start_secs) spans.push({ i, s: l.start_secs, e: l.end_secs });
  });
  spanCache.set(lines, spans);
  return spans;
}

const overlap = (a0, a1, b0, b1) => Math.max(0, Math.min(a1, b1) - Math.max(a0, b0));

// Interviewer time inside the window but outside the located run.
function interviewerExcess(group, w0, w1, run) {
  let sum = 0;
  for (const sp of interviewerSpans(group)) {
    sum += overlap(sp.s, sp.e, w0, Math.min(w1, run.start_secs));
    sum += overlap(sp.s, sp.e, Math.max(w0, run.end_secs), w1);
  }
  return sum;
}

const wholeText = (group) => segmentMap(group, 0, linesOf(group).length - 1);

// The run of the whole interview that best stands for text after a re-transcription.
function rematch(group, text, near) {
  const words = normalizeText(text).split(' ').filter(Boolean);
  if (!words.length) return null;
  const head = (words.length <= 2 * ANCHOR_WORDS ? words : words.slice(0, ANCHOR_WORDS)).join(' ');
  const tail = (words.length <= 2 * ANCHOR_WORDS ? words : words.slice(-ANCHOR_WORDS)).join(' ');
  const len = words.join(' ').length;
  const seg = wholeText(group);
  const norm = normalizedSegment(seg);
  let best = null;
  for (let h = norm.text.indexOf(head); h >= 0; h = norm.text.indexOf(head, h + 1)) {
    for (let t = norm.text.indexOf(tail, h); t >= 0; t = norm.text.indexOf(tail, t + 1)) {
      const n = t + tail.length - h;
      if (n < 0.5 * len) continue;
      if (n > 1.5 * len) break;
      const run = runAt(group, seg, norm, h, t + tail.length);
      if (!run || run.interviewer_lines.length) continue;
      const d = Math.abs(run.start_secs - (isNum(near) ? near : 0));
      if (!best || d < best.d || (d === best.d && run.start_secs < best.run.start_secs)) best = { d, run };
      break;
    }
  }
  return best && best.run;
}

const segmentsOf = (group) => list(group && group.analysis && group.analysis.raw && group.analysis.raw.segments);
const lineSpan = (group, a, b) => {
  const lines = linesOf(group);
  return [lines[a] && lines[a].start_secs, lines[b] && lines[b].end_secs];
};
function segmentOverlappingMost(group, w0, w1) {
  let best = null;
  for (const s of segmentsOf(group)) {
    const l = list(s && s.lines);
    if (!Number.isInteger(l[0]) || !Number.isInteger(l[1])) continue;
    const [s0, s1] = lineSpan(group, l[0], l[1]);
    if (!isNum(s0) || !isNum(s1)) continue;
    const o = overlap(s0, s1, w0, w1);
    if (o > 0 && (!best || o > best.o)) best = { o, l };
  }
  return best && best.l;
}

function follow(quote, run) {
  const rows = list(quote.soundbite_sentences);
  const row = rows[quote.soundbite_index];
  if (row && row.text === quote.soundbite_text) { row.start_secs = run.start_secs; row.end_secs = run.end_secs; }
  quote.soundbite_start = run.start_secs;
  quote.soundbite_end = run.end_secs;
}

// One quote; segment is its analysed segment (or null). Answers what happened to it.
function keepWindowTrue(quote, group, segment) {
  if (!hasText(quote.soundbite_text)) return 'none';
  const fp = transcriptFingerprint(group);
  const stored = quote._transcript_fp;
  const stale = stored ? stored !== fp : (!!quote._transcript_fp_seen && quote._transcript_fp_seen !== fp);
  const retranscribed = !!stored && stored !== fp;
  const user = quote.bite_source === 'user';
  const record = () => { quote._transcript_fp = fp; quote._transcript_fp_seen = fp; };
  const run = locateRunInSegment(group, quote.line_start, quote.line_end, quote.soundbite_text);
  if (run) {
    const w0 = quote.soundbite_start;
    const w1 = quote.soundbite_end;
    const dirty = isNum(w0) && isNum(w1) && interviewerExcess(group, w0, w1, run) > INTERVIEWER_TOLERANCE;
    const inside = isNum(w0) && isNum(w1) && run.start_secs >= w0 - SLACK && run.end_secs <= w1 + SLACK;
    if (!stale && !dirty && inside) { record(); return 'kept'; }
    const row = list(quote.soundbite_sentences)[quote.soundbite_index];
    record();
    if (user || !row || row.text === quote.soundbite_text) {
      follow(quote, run);
      console.log(`[BITEFIX] ${quote.group_id}:${quote.line_start}-${quote.line_end} follows its words to ${run.start_secs.toFixed(2)}–${run.end_secs.toFixed(2)}`);
      return 'moved';
    }
    if (segment) deriveQuote(quote, group, segment);
    return 'rederived';
  }
  if (retranscribed) {
    const found = rematch(group, quote.soundbite_text, quote.soundbite_start);
    if (found) {
      quote.soundbite_text = found.text;
      const rows = list(quote.soundbite_sentences);
      if (rows[quote.soundbite_index]) rows[quote.soundbite_index] = { text: found.text, start_secs: found.start_secs, end_secs: found.end_secs };
      follow(quote, found);
      const l = segmentOverlappingMost(group, found.start_secs, found.end_secs);
      if (l) { quote.line_start = l[0]; quote.line_end = l[1]; }
      record();
      console.log(`[REMATCH] ${quote.group_id}: re-attached at ${found.start_secs.toFixed(2)}`);
      return 'rematched';
    }
    if (user) { quote._suppress_reason = 'window_stale'; return 'suppressed'; }
    quote._retired = true;
    console.log(`[REMATCH] ${quote.group_id}:${quote.line_start}-${quote.line_end} not found after re-transcription; retired`);
    return 'retired';
  }
  if (user) { quote._suppress_reason = 'window_stale'; return 'suppressed'; }
  quote._unverifiable = true;
  quote._transcript_fp_seen = fp;
  return 'unverifiable';
}

// After bite precedence: a delivered text that touches the interviewer does not ship.
function interviewerGate(quote, group) {
  if (quote.bite_excluded === true || quote._retired === true) return;
  const text = hasText(quote.bite_text) ? quote.bite_text : quote.soundbite_text;
  if (!hasText(text)) return;
  const run = locateRunInSegment(group, quote.line_start, quote.line_end, text);
  if (!run) { quote._unverifiable = true; return; }
  if (run.interviewer_lines.length) quote._suppress_reason = 'interviewer_line';
}

export { transcriptFingerprint, interviewerSpans, interviewerExcess, rematch, keepWindowTrue, interviewerGate, segmentOverlappingMost };
