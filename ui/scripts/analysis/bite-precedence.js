// What a hero quote ships: which text becomes its bite (the editor's pick, a nomination, or a
// clean sentence of its segment) and where its select lies, plus deriving a quote's sentences
// and stepping through them. Claims are kept per segment so two quotes never ship one text.
import { displayText } from './bite-words.js';
import { breathBoundEnd, segmentMap } from './bite-timemap.js';
import { isPassingSoundbite } from './bite-sentence-ends.js';
import { biteRejectReason, wordsOf } from './bite-reject.js';
import { deriveSoundbiteSentences, locateRunInSegment, normalizeText, normalizedSegment, sentenceRanges, shortestCleanSentenceIndex } from './bite-sentences.js';
import { list } from '../page-kit.js';

const FILTER_VERSION = 6;
const SELECT_MIN_SECS = 20;
const SELECT_MAX_SECS = 90;
const ANCHOR_MIN_WORDS = 3;
const ANCHOR_MAX_WORDS = 20;
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const hasText = (s) => typeof s === 'string' && s.trim() !== '';

const newClaims = () => ({ indices: new Set(), texts: new Set() });
const rangeOf = (quote, segment) => {
  const l = list(segment && segment.lines);
  return [isNum(quote.line_start) ? quote.line_start : l[0], isNum(quote.line_end) ? quote.line_end : l[1]];
};

function setBite(quote, group, text, start, end, source) {
  quote.bite_text = text === null ? null : displayText(text);
  quote.bite_start = start;
  quote.bite_end = isNum(end) ? breathBoundEnd(group, end) : end;
  quote.bite_source = source;
}

const sentenceAt = (quote, i) => list(quote.soundbite_sentences)[i] || null;
function setSoundbite(quote, i) {
  const s = sentenceAt(quote, i);
  quote.soundbite_index = s ? i : null;
  quote.soundbite_text = s ? s.text : null;
  quote.soundbite_start = s ? s.start_secs : null;
  quote.soundbite_end = s ? s.end_secs : null;
}

const touchesInterviewer = (group, lo, hi, text) => {
  const run = locateRunInSegment(group, lo, hi, text);
  return !!run && run.interviewer_lines.length > 0;
};

// Makes the quote's chosen sentence clean and unclaimed; returns the reject to record.
function cleanSentence(quote, group, lo, hi, claims) {
  const rows = list(quote.soundbite_sentences);
  const idx = Number.isInteger(quote.soundbite_index) ? quote.soundbite_index : -1;
  const claimedAt = (i) => claims.indices.has(i) || (!!rows[i] && claims.texts.has(normalizeText(rows[i].text)));
  const cur = rows[idx];
  const curReason = cur ? biteRejectReason(cur.text) : 'empty';
  if (cur && !curReason && !claimedAt(idx)) return { index: idx, reject: null };
  const forbidden = new Set();
  const claimed = new Set();
  rows.forEach((r, i) => {
    if (touchesInterviewer(group, lo, hi, r.text)) forbidden.add(i);
    if (claimedAt(i)) claimed.add(i);
  });
  const pick = shortestCleanSentenceIndex(rows, claimed, forbidden);
  if (pick === null) return { index: cur ? idx : null, reject: 'interviewer' };
  if (claimed.has(pick)) return { index: idx, reject: 'claimed', none: true };
  const pickReason = biteRejectReason(rows[pick].text);
  if (pick === idx) return { index: idx, reject: pickReason ? `all-rejected:${pickReason}` : null };
  setSoundbite(quote, pick);
  if (!curReason) return { index: pick, reject: null };
  return { index: pick, reject: pickReason ? `all-rejected:${pickReason}` : `fallback-${curReason}` };
}

function claim(claims, index, text) {
  if (Number.isInteger(index)) claims.indices.add(index);
  if (hasText(text)) claims.texts.add(normalizeText(text));
}

function applyBitePrecedence(quote, group, segment, claims = newClaims()) {
  const [lo, hi] = rangeOf(quote, segment);
  if (quote.bite_source === 'user') {
    const s = sentenceAt(quote, quote.soundbite_index);
    const text = s ? s.text : quote.soundbite_text;
    const start = s ? s.start_secs : quote.soundbite_start;
    const end = s ? s.end_secs : quote.soundbite_end;
    setBite(quote, group, hasText(text) ? text : null, start, end, 'user');
    claim(claims, quote.soundbite_index, text);
    return quote;
  }
  const noms = [segment && segment.bite_text, segment && segment.bite_text_2];
  let last = null;
  let tried = false;
  for (let k = 0; k < noms.length; k++) {
    if (!hasText(noms[k])) continue;
    tried = true;
    const run = locateRunInSegment(group, lo, hi, noms[k]);
    const refusal = !run ? 'no-match'
      : biteRejectReason(run.text, { start_secs: run.start_secs, end_secs: run.end_secs })
        || (run.interviewer_lines.length ? 'interviewer' : null)
        || (claims.texts.has(normalizeText(run.text)) ? 'claimed' : null);
    if (refusal) { last = refusal; continue; }
    quote.bite_text = displayText(run.text);
    quote.bite_start = run.start_secs;
    quote.bite_end = run.end_secs;
    quote.bite_source = k === 0 ? 'ai' : 'ai2';
    quote.bite_reject = null;
    claim(claims, null, run.text);
    return quote;
  }
  const out = cleanSentence(quote, group, lo, hi, claims);
  const s = out.none ? null : sentenceAt(quote, out.index);
  if (s) setBite(quote, group, s.text, s.start_secs, s.end_secs, 'sentence');
  else setBite(quote, group, null, null, null, 'sentence');
  if (s) claim(claims, out.index, s.text);
  quote.bite_reject = tried ? (last || 'no-match') : out.reject;
  return quote;
}

const ELLIPSIS = /\s*(?:…|⋯|\.{3,})\s*/;
const occurrences = (hay, needle) => {
  const out = [];
  if (!needle) return out;
  for (let k = hay.indexOf(needle); k >= 0; k = hay.indexOf(needle, k + 1)) out.push(k);
  return out;
};

// Widens [a, b) to whole sentences of the segment, stepping back from the end when too long.
function alignToSentences(group, seg, a, b) {
  const ranges = sentenceRanges(seg.text);
  if (!ranges.length) return { how: 'no-sentences' };
  const first = ranges.findIndex((r) => a >= r.a && a < r.b);
  const lastIdx = ranges.findIndex((r) => b - 1 >= r.a && b - 1 < r.b);
  if (first < 0 || lastIdx < first) return { how: 'no-sentence-span' };
  const start = seg.timeAt(ranges[first].a);
  const dur = (i) => seg.timeAt(ranges[i].b) - start;
  let end = lastIdx;
  let how = ranges[first].a === a && ranges[lastIdx].b === b ? 'already-whole' : 'completed';
  while (dur(end) > SELECT_MAX_SECS && end > first && dur(end - 1) >= SELECT_MIN_SECS) { end--; how = 'cap-step-back'; }
  if (dur(end) > SELECT_MAX_SECS || dur(end) < SELECT_MIN_SECS) return { how: 'no-fit' };
  return { how, a: ranges[first].a, b: ranges[end].b };
}

function locateSelectInSegment(group, lo, hi, nomination) {
  const parts = String(nomination || '').trim().split(ELLIPSIS);
  const ok = (p) => { const n = wordsOf(p).length; return n >= ANCHOR_MIN_WORDS && n <= ANCHOR_MAX_WORDS; };
  if (parts.length !== 2 || !ok(parts[0]) || !ok(parts[1])) return { reject: 'malformed' };
  const seg = segmentMap(group, lo, hi);
  const norm = normalizedSegment(seg);
  const head = normalizeText(parts[0]);
  const tail = normalizeText(parts[1]);
  const heads = occurrences(norm.text, head);
  const tails = occurrences(norm.text, tail);
  if (!heads.length) return { reject: 'head-not-found' };
  if (!tails.length) return { reject: 'tail-not-found' };
  let witness = null;
  for (const h of heads) {
    for (const t of tails) {
      if (t < h + head.length) continue;
      const a = norm.map[h];
      const b = norm.map[t + tail.length - 1] + 1;
      const d = seg.timeAt(b) - seg.timeAt(a);
      if (!(d > 0)) continue;
      if (witness === null) witness = d;
      if (d < SELECT_MIN_SECS || d > SELECT_MAX_SECS) continue;
      const al = alignToSentences(group, seg, a, b);
      const [x, y] = al.a === undefined ? [a, b] : [al.a, al.b];
      return { text: seg.text.slice(x, y), start_secs: seg.timeAt(x), end_secs: breathBoundEnd(group, seg.timeAt(y)), align: al.how };
    }
  }
  if (witness === null) return { reject: 'tail-before-head' };
  return { reject: witness < SELECT_MIN_SECS ? 'too-short' : 'too-long' };
}

function applySelectPrecedence(quote, group, segment) {
  if (quote.select_source === 'user' && isNum(quote.select_start) && isNum(quote.select_end) && quote.select_end > quote.select_start) return quote;
  const nomination = hasText(segment && segment.select_text) ? segment.select_text : segment && segment.passage_text;
  const none = (reject) => Object.assign(quote, { select_text: null, select_start: null, select_end: null, select_source: 'sentence', select_reject: reject });
  if (!hasText(nomination)) return none(null);
  const [lo, hi] = rangeOf(quote, segment);
  const got = locateSelectInSegment(group, lo, hi, nomination);
  if (got.reject) return none(got.reject);
  return Object.assign(quote, { select_text: got.text, select_start: got.start_secs, select_end: got.end_secs, select_source: 'ai', select_reject: null });
}

// Sets a quote's sentences and soundbite from its segment, then what it ships.
function deriveQuote(quote, group, segment, claims = newClaims()) {
  const [lo, hi] = rangeOf(quote, segment);
  const rows = deriveSoundbiteSentences(group, lo, hi).filter((r) => isPassingSoundbite(r.text))
    .map((r) => ({ text: r.text, start_secs: r.start_secs, end_secs: r.end_secs }));
  quote.soundbite_sentences = rows;
  const prev = String(quote.soundbite_text || '').trim().toLowerCase();
  let idx = prev ? rows.findIndex((r) => r.text.trim().toLowerCase() === prev) : -1;
  if (idx < 0) idx = shortestCleanSentenceIndex(rows, claims.indices, new Set());
  setSoundbite(quote, idx === null ? -1 : idx);
  applyBitePrecedence(quote, group, segment, claims);
  applySelectPrecedence(quote, group, segment);
  quote._filter_version = FILTER_VERSION;
  return quote;
}

// Steps the soundbite by dir with wrap-around, past sentences on interviewer lines. False when
// nothing could change.
function cycleQuoteSoundbite(quote, group, segment, dir) {
  const rows = list(quote.soundbite_sentences);
  if (!rows.length) return false;
  const [lo, hi] = rangeOf(quote, segment);
  const step = dir < 0 ? -1 : 1;
  const from = Number.isInteger(quote.soundbite_index) ? quote.soundbite_index : (step > 0 ? -1 : 0);
  for (let k = 1; k <= rows.length; k++) {
    const i = (((from + step * k) % rows.length) + rows.length) % rows.length;
    if (touchesInterviewer(group, lo, hi, rows[i].text)) continue;
    if (i === from) return false;
    setSoundbite(quote, i);
    quote.bite_source = 'user';
    applyBitePrecedence(quote, group, segment);
    applySelectPrecedence(quote, group, segment);
    return true;
  }
  console.log('[BITEFIX] every sentence of this quote touches an interviewer line; the soundbite stays');
  return false;
}

export { FILTER_VERSION, newClaims, applyBitePrecedence, applySelectPrecedence, locateSelectInSegment, alignToSentences,
  deriveQuote, cycleQuoteSoundbite };
