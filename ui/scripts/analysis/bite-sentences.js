// The sentences of a segment, the shortest clean one among them, and finding a nominated text
// in a segment with its times.
import { breathBoundEnd, linesOf, segmentMap } from './bite-timemap.js';
import { MIN_SOUNDBITE_WORDS, endsSentence, isPassingSoundbite, tokensOf } from './bite-sentence-ends.js';
import { biteRejectReason, biteRejectReasons, wordsOf } from './bite-reject.js';

const CONJUNCTION = /^(?:and|or|but|so|yet|nor|y|o|pero|sino|porque)(?![\p{L}\p{N}'])/iu;

// Fragments of text as character ranges, split where a sentence ends.
function fragmentsOf(text) {
  const toks = [];
  const re = /\S+/g;
  let m;
  while ((m = re.exec(text))) toks.push({ t: m[0], a: m.index, b: m.index + m[0].length });
  const words = toks.map((x) => x.t);
  const out = [];
  let from = null;
  toks.forEach((tk, i) => {
    if (from === null) from = tk.a;
    if (endsSentence(words, i)) { out.push({ a: from, b: tk.b }); from = null; }
  });
  if (from !== null) out.push({ a: from, b: toks[toks.length - 1].b });
  return out;
}

function sentenceRanges(text) {
  const frags = [];
  for (const f of fragmentsOf(text)) {
    const prev = frags[frags.length - 1];
    if (prev && CONJUNCTION.test(text.slice(f.a, f.b))) prev.b = f.b;
    else frags.push({ ...f });
  }
  const slice = (r) => text.slice(r.a, r.b);
  const short = (r) => tokensOf(slice(r)).length < MIN_SOUNDBITE_WORDS && !isPassingSoundbite(slice(r));
  const kept = [];
  for (let i = 0; i < frags.length; i++) {
    const f = frags[i];
    if (!short(f)) { kept.push(f); continue; }
    const prev = kept[kept.length - 1];
    if (prev && isPassingSoundbite(text.slice(prev.a, f.b))) { prev.b = f.b; continue; }
    const next = frags[i + 1];
    if (next && isPassingSoundbite(text.slice(f.a, next.b))) { next.a = f.a; continue; }
    kept.push(f);
  }
  return kept;
}

function deriveSoundbiteSentences(group, lo, hi) {
  const seg = segmentMap(group, lo, hi);
  return sentenceRanges(seg.text).map((r) => ({
    text: seg.text.slice(r.a, r.b),
    start_secs: seg.timeAt(r.a),
    end_secs: breathBoundEnd(group, seg.timeAt(r.b)),
    _interviewer: touchedInterviewerLines(group, seg, r.a, r.b).length > 0,
  }));
}

// Picks the sentence to offer: the shortest clean one nobody else has, else the shortest clean
// one, else the least bad. null when every sentence is forbidden.
function shortestCleanSentenceIndex(rows, claimed, forbidden) {
  const has = (set, i) => !!set && (typeof set.has === 'function' ? set.has(i) : Array.from(set).includes(i));
  const allowed = [];
  (Array.isArray(rows) ? rows : []).forEach((r, i) => {
    if (has(forbidden, i)) return;
    const text = (r && r.text) || '';
    allowed.push({ i, words: wordsOf(text).length, reasons: biteRejectReasons(text).length, clean: !biteRejectReason(text), free: !has(claimed, i) });
  });
  if (!allowed.length) return null;
  allowed.sort((x, y) => x.words - y.words || x.i - y.i);
  const cleanFree = allowed.find((r) => r.clean && r.free);
  if (cleanFree) return cleanFree.i;
  const clean = allowed.find((r) => r.clean);
  if (clean) return clean.i;
  allowed.sort((x, y) => x.reasons - y.reasons || x.words - y.words || x.i - y.i);
  return (allowed.find((r) => r.free) || allowed[0]).i;
}

// Lower-cased letters and digits with single spaces; map[k] is the source position of out[k].
function normalizeWithMap(s) {
  const src = String(s || '');
  let out = '';
  const map = [];
  for (let i = 0; i < src.length; i++) {
    const c = src[i];
    if (/\s/.test(c)) {
      if (out && out[out.length - 1] !== ' ') { out += ' '; map.push(i); }
    } else if (/[\p{L}\p{N}]/u.test(c)) {
      for (const l of c.toLowerCase()) { out += l; map.push(i); }
    }
  }
  while (out.endsWith(' ')) { out = out.slice(0, -1); map.pop(); }
  return { text: out, map };
}
const normalizeText = (s) => normalizeWithMap(s).text;

const normCache = new WeakMap();
const normalizedSegment = (seg) => {
  let n = normCache.get(seg);
  if (!n) normCache.set(seg, (n = normalizeWithMap(seg.text)));
  return n;
};

function touchedInterviewerLines(group, seg, a, b) {
  const lines = linesOf(group);
  const out = [];
  for (let p = a; p < b; p++) {
    const li = seg.lineAt[p];
    if (li >= 0 && lines[li] && lines[li].is_interviewer && !out.includes(li)) out.push(li);
  }
  return out;
}

// A located run from normalised positions [k0, k1) of the segment's normalised text.
function runAt(group, seg, norm, k0, k1) {
  const a = norm.map[k0];
  const b = norm.map[k1 - 1] + 1;
  const start = seg.timeAt(a);
  const rawEnd = seg.timeAt(b);
  if (!(rawEnd > start)) return null;
  return { text: seg.text.slice(a, b), start_secs: start, end_secs: breathBoundEnd(group, rawEnd), raw_end_secs: rawEnd,
    interviewer_lines: touchedInterviewerLines(group, seg, a, b), pos: [a, b] };
}

function locateRunInSegment(group, lo, hi, text) {
  const needle = normalizeText(text);
  if (!needle) return null;
  const seg = segmentMap(group, lo, hi);
  const norm = normalizedSegment(seg);
  const k = norm.text.indexOf(needle);
  return k < 0 ? null : runAt(group, seg, norm, k, k + needle.length);
}

export { deriveSoundbiteSentences, sentenceRanges, fragmentsOf, shortestCleanSentenceIndex, normalizeText, normalizeWithMap,
  normalizedSegment, locateRunInSegment, runAt, touchedInterviewerLines };
