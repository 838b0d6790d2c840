// Word tokens of a transcript line as the bite rules read them: sub-word pieces the recogniser
// split off are merged back, timing sentinels are healed away, and annotations are told apart from
// spoken words. The other bite-*.js modules import them; bites.js gathers them all.
import { list } from '../page-kit.js';

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

const SENTINEL = /\[_[A-Z0-9_]+\]/g;
const STOPS_JOIN = /[.!?,;:'"]$/;

// How often each per-transcript value was computed; a card build should compute each once.
const computed = { words: 0, clocks: 0, segments: 0, fingerprints: 0, spans: 0 };

// Per-transcript values live for one card build: the editor may change a transcript in place
// (a speaker toggle) between builds.
let caches = new Map();
const cache = (name) => {
  if (!caches.has(name)) caches.set(name, new WeakMap());
  return caches.get(name);
};
const beginBuild = () => { caches = new Map(); };

const unclosedBracket = (s) => s.lastIndexOf('[') > s.lastIndexOf(']');

function mergeLineWords(words) {
  const out = [];
  for (const w of list(words)) {
    if (!w || typeof w.text !== 'string') continue;
    const text = w.text.replace(SENTINEL, '');
    const prev = out[out.length - 1];
    if (text.trim() === '') {
      // A sentinel-only word carries no text, only time.
      if (prev && isNum(w.end_secs)) prev.end_secs = w.end_secs;
      continue;
    }
    const joins = prev && (unclosedBracket(prev.text) || (!/^\s/.test(text) && !STOPS_JOIN.test(prev.text)));
    if (joins) {
      prev.text += text;
      if (isNum(w.end_secs)) prev.end_secs = w.end_secs;
    } else {
      out.push({ text, start_secs: w.start_secs, end_secs: w.end_secs });
    }
  }
  for (const w of out) w.text = w.text.trim();
  return out;
}

// Merged words of every line of a transcript, computed once per lines array.
function mergedWordsOf(lines) {
  if (!Array.isArray(lines)) return [];
  let m = cache('words').get(lines);
  if (!m) {
    computed.words++;
    m = lines.map((l) => mergeLineWords(l && l.words));
    cache('words').set(lines, m);
  }
  return m;
}

function isAnnotation(token) {
  const t = String(token || '').trim();
  if (/^[[<]/.test(t)) return true;
  return t.length > 2 && /^\([^()]*\)$/.test(t);
}

function hasClock(w) {
  if (!w || isAnnotation(w.text)) return false;
  if (!/[\p{L}\p{N}]/u.test(String(w.text || ''))) return false;
  return isNum(w.start_secs) && isNum(w.end_secs) && w.end_secs > w.start_secs;
}

function displayText(text) {
  return String(text || '').replace(/\[_TT_\d+\]/g, '').replace(/\[_BEG_\]/g, '')
    .replace(/^\s*>>\s*/, '').replace(/\s+/g, ' ').trim();
}

export { cache, beginBuild, mergeLineWords, mergedWordsOf, isAnnotation, hasClock, displayText, computed as _computed };
