// Review mode: a full-screen pass over the Selects card's soundbites ("bites") or the pauses and
// crew talk that need an ear ("suggestions"), one item at a time, decided by keyboard. It plays
// through the hero audition and records through the editor's functions, so every decision is an
import { safeHtml, trustedHtml } from '../escape.js';
import { TobrelPageLogic, plural } from '../page-logic.js';
// ordinary, undoable edit. The rules without the page fill TobrelReview (declared in slots.js, for
// the modules that run before this one); node loads them without a document.
import { byId, list } from '../page-kit.js';
import { audioCtx, registerPlayer } from '../playback/audio-ctx.js';
import { _getAuditionPlayback, _stopHeroAudition } from './hero-audition.js';
import { showStatusMessage } from '../ingest/workspace-slots.js';
import { interviewGroups } from '../ingest/workspace.js';
import { handleMenuAction } from '../shell/slots.js';
import { _pausePolicyResolved, _regionRestingState, _regionWhere } from './pause-decisions.js';
import { cycleSoundbite } from './hero-quotes.js';
import { TobrelReview, decideRegion, _getAnalysisSubjectFilter, _getBiteSortedUids, _getHeroQuoteByIdentity, _heroShowsBite, _orderedSubjectIdsForCard, _setAuditionEndedHook, analysisInputsIsOpen, buildMergedCards, heroAudition, pickerIsActive, toggleHeroProduct } from './slots.js';
import * as slots from './slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const hasText = (s) => typeof s === 'string' && s.trim() !== '';
const BACK_RESTART_SECS = 2;
const CREW_MIN_SECS = 10;
const DEFAULT_POLICY = { review_over_secs: 5, cut_by_default: true, min_secs: 3 };

// ---- queues -------------------------------------------------------------------------------

// The Selects card's rows by subject (the card's subject order, then first appearance), only
// those that show a soundbite, then in the rail's sorted order.
function bitesQueue(card, { subjectIds = [], filter = null, showsBite = () => true, sortedUids = [] } = {}) {
  const rows = list(card && card.entries).filter((r) => r && r.subject && r._hero_uid && (!filter || r.group_id === filter));
  const order = list(subjectIds).slice();
  for (const r of rows) if (!order.includes(r.group_id)) order.push(r.group_id);
  const grouped = order.flatMap((id) => rows.filter((r) => r.group_id === id)).filter(showsBite);
  const rank = new Map(list(sortedUids).map((u, i) => [u, i]));
  const pos = new Map(grouped.map((r, i) => [r, i]));
  const inRail = grouped.filter((r) => rank.has(r._hero_uid)).sort((a, b) => rank.get(a._hero_uid) - rank.get(b._hero_uid) || pos.get(a) - pos.get(b));
  return [...inRail, ...grouped.filter((r) => !rank.has(r._hero_uid))];
}

const scripted = (g) => !!(g && (g.script_id || list(g.takes).length));
const segsOf = (g) => list(g && g.analysis && g.analysis.raw && g.analysis.raw.segments);

function decided(g, r) {
  return list(g.region_kept).some((d) => d && d.kind === r.kind && Math.abs(d.start_secs - r.start_secs) <= 0.001 && Math.abs(d.end_secs - r.end_secs) <= 0.001);
}

// Whether the region lies in a segment not marked off-interview: the first segment with a
// valid line range whose time range overlaps it decides; none overlapping means untagged.
function inUntaggedSegment(g, r) {
  const lines = list(g.transcript && g.transcript.lines);
  for (const s of segsOf(g)) {
    const l = list(s && s.lines);
    const a = lines[l[0]];
    const b = lines[l[l.length - 1]];
    if (!Number.isInteger(l[0]) || !a || !b || !isNum(a.start_secs) || !isNum(b.end_secs)) continue;
    if (a.start_secs < r.end_secs && b.end_secs > r.start_secs) return !s.off_interview;
  }
  return true;
}

function crewLines(g, r) {
  const lines = list(g.transcript && g.transcript.lines);
  let first = lines.findIndex((l) => l && isNum(l.start_secs) && l.start_secs >= r.start_secs - 0.001);
  let last = -1;
  lines.forEach((l, i) => { if (l && isNum(l.start_secs) && l.start_secs < r.end_secs - 0.001) last = i; });
  if (first < 0) first = last;
  if (last < 0) last = first;
  return [Math.max(first, 0), Math.max(last, 0)];
}

function buildSuggestionQueue(groups, policy) {
  const p = { ...DEFAULT_POLICY, ...(policy && typeof policy === 'object' ? policy : {}) };
  const out = [];
  list(groups).forEach((g, gi) => {
    if (!g || scripted(g)) return;
    const analysed = segsOf(g).length > 0;
    const lines = list(g.transcript && g.transcript.lines);
    const subject = { id: g.id, code: hasText(g.short_code) ? g.short_code : '???', name: hasText(g.subject_name) ? g.subject_name.trim() : '' };
    for (const r of list(g.regions)) {
      if (!r || !isNum(r.start_secs) || !isNum(r.end_secs) || r.end_secs <= r.start_secs) continue;
      if ((r.kind !== 'silence' && r.kind !== 'production_talk') || decided(g, r)) continue;
      const secs = r.end_secs - r.start_secs;
      const corroborated = r.verdict === 'corroborated';
      const place = !analysed || inUntaggedSegment(g, r);
      if (r.kind === 'production_talk') {
        if (corroborated || secs < CREW_MIN_SECS || !place) continue;
        out.push({ _hero_uid: `pt|${g.id}|${r.start_secs}|${r.end_secs}`, kind: 'production_talk', group_id: g.id, region: r, subject, lines: crewLines(g, r), _g: gi });
      } else {
        if ((corroborated && secs <= p.review_over_secs) || !place) continue;
        out.push({ _hero_uid: `pause|${g.id}|${r.start_secs}|${r.end_secs}`, kind: 'pause', group_id: g.id, region: r, subject, lines: [0, Math.max(lines.length - 1, 0)], _g: gi });
      }
    }
  });
  out.sort((a, b) => a._g - b._g || a.region.start_secs - b.region.start_secs);
  for (const x of out) delete x._g;
  return out;
}

// ---- the session --------------------------------------------------------------------------

const newSession = (order, source, filter) => ({ order, index: 0, ended: false, endAt: 0, visited: new Set(), source, filter, trims: new Map() });

function forward(s) {
  if (s.ended) return 'end';
  if (s.index + 1 >= s.order.length) { s.ended = true; s.endAt = s.order.length; return 'end'; }
  s.index += 1;
  return 'play';
}

// `played`: seconds of the current bite heard, null when unknown.
function back(s, played) {
  if (s.ended) { s.ended = false; s.index = Math.max(s.order.length - 1, 0); return 'play'; }
  if (played === null || played === undefined || played > BACK_RESTART_SECS || s.index === 0) return 'restart';
  s.index -= 1;
  return 'play';
}

function resync(s, order) {
  const current = s.order[s.index];
  const wasEnded = s.ended;
  s.order = order;
  if (wasEnded) {
    if (order.length > s.endAt) { s.ended = false; s.index = s.endAt; }
    return;
  }
  const at = order.indexOf(current);
  if (at >= 0) s.index = at;
  else if (!order.length) { s.ended = true; s.endAt = 0; s.index = 0; }
  else s.index = Math.min(s.index, order.length - 1);
}

function marks(s, cut) {
  return s.order.map((uid, i) => {
    if (cut.has(uid)) return 'cut';
    if (s.ended || i < s.index) return 'done';
    if (i === s.index) return 'now';
    if (i === s.index + 1) return 'next';
    return '';
  });
}

// ---- texts --------------------------------------------------------------------------------

function emptyText(source, filterName, hasFilter, total) {
  let t = source === 'suggestions' ? 'No pauses to hear' : 'No soundbites to review';
  if (!hasFilter) return `${t}.`;
  t += ` for ${filterName || 'this subject'}.`;
  if (total > 0) t += ` Clear the subject filter to review all ${total}.`;
  return t;
}

const secsText = (s) => `${Math.round(s * 10) / 10}`;
const firstWords = (text, n) => String(text || '').trim().split(/\s+/).filter(Boolean).slice(0, n).join(' ');

function nextText(source, next) {
  if (!next) return 'Next: last one';
  if (source === 'suggestions') {
    const secs = next.region.end_secs - next.region.start_secs;
    return `Next: ${next.subject.name || next.subject.code} · ${secsText(secs)} s ${next.kind === 'pause' ? 'pause' : 'crew talk'}`;
  }
  const w = [next.bite_start, next.bite_end];
  const len = isNum(w[0]) && isNum(w[1]) ? w[1] - w[0] : 0;
  return `Next: ${next.subject.name} · ${firstWords(next.bite_text || next.soundbite_text, 7)} · ${secsText(len)} s`;
}

function endTexts(source, visited, cuts) {
  const lead = 'That’s the last one.';
  const body = source === 'suggestions'
    ? 'Every suggestion in this queue has been heard. Each one keeps its put-back on its card.'
    : `Every soundbite still on will export.${cuts ? ` The ${cuts} you cut ${cuts === 1 ? 'is' : 'are'} in Removed, one click to bring back.` : ''}`;
  return { lead, body, top: `End · ${visited} auditioned · ${cuts} cut` };
}

// ---- words --------------------------------------------------------------------------------

function cleanWord(text) {
  return String(text || '').replace(/<\|?[\d.]+\|?>/g, '').replace(/\[_BEG_\]/g, '').replace(/^\s*>>/, '').replace(/\s+/g, ' ').trim();
}

function biteWords(group, row, start, end) {
  const lines = list(group && group.transcript && group.transcript.lines);
  const out = [];
  for (let i = row.lines[0]; i <= row.lines[row.lines.length - 1]; i++) {
    for (const w of list(lines[i] && lines[i].words)) {
      if (!w || !isNum(w.start_secs) || !isNum(w.end_secs) || w.end_secs <= start || w.start_secs >= end) continue;
      const text = cleanWord(w.text);
      if (text) out.push({ text, start: w.start_secs, end: w.end_secs });
    }
  }
  return out;
}

// The transcript time `elapsed` seconds into a play of consecutive pieces.
function timeInPieces(pieces, elapsed) {
  let left = Math.max(0, elapsed);
  const ps = list(pieces).filter((p) => p && isNum(p.start) && isNum(p.end) && p.end > p.start);
  for (const p of ps) {
    const len = p.end - p.start;
    if (left <= len) return p.start + left;
    left -= len;
  }
  return ps.length ? ps[ps.length - 1].end : null;
}

function currentWord(words, t) {
  if (!words.length || !isNum(t)) return -1;
  if (t < words[0].start) return 0;
  const inside = words.findIndex((w) => t >= w.start && t < w.end);
  if (inside >= 0) return inside;
  let last = 0;
  words.forEach((w, i) => { if (w.start <= t) last = i; });
  return last;
}

// ---- crew-talk trims ----------------------------------------------------------------------

// Clicking a line sets where the answer starts; ⊘ sets where the cut starts. Answers
// {trim, message}.
function clickLine(item, trim, lineIdx, firstWordStart) {
  const t = { ...trim };
  const r = item.region;
  if (lineIdx === item.lines[0]) return { trim: t, message: 'Nothing to trim — that is where it starts.' };
  const from = isNum(t.start) ? t.start : r.start_secs;
  if (t.endLine === lineIdx) { delete t.end; delete t.endLine; return { trim: t, message: '' }; }
  if (!isNum(firstWordStart) || firstWordStart <= from || firstWordStart >= r.end_secs) return { trim: t, message: 'It already ends before this line.' };
  t.end = firstWordStart;
  t.endLine = lineIdx;
  return { trim: t, message: '' };
}

function strikeLine(item, trim, lineIdx, firstWordStart) {
  const t = { ...trim };
  const r = item.region;
  if (lineIdx === item.lines[0] || t.startLine === lineIdx) { delete t.start; delete t.startLine; return { trim: t, message: '' }; }
  const to = isNum(t.end) ? t.end : r.end_secs;
  if (!isNum(firstWordStart) || firstWordStart <= r.start_secs || firstWordStart >= to) return { trim: t, message: 'It already ends above this line.' };
  t.start = firstWordStart;
  t.startLine = lineIdx;
  return { trim: t, message: '' };
}

const trimmedSecs = (item, t) => (isNum(t.end) ? t.end : item.region.end_secs) - (isNum(t.start) ? t.start : item.region.start_secs);

Object.assign(TobrelReview, {
  bitesQueue, buildSuggestionQueue, newSession, forward, back, resync, marks, emptyText, nextText, endTexts,
  cleanWord, biteWords, timeInPieces, currentWord, clickLine, strikeLine, trimmedSecs, secsText, DEFAULT_POLICY,
  validWin: (a, b) => isNum(a) && isNum(b) && b > a,
});

// The page side.
if (typeof document !== 'undefined') {
  const R = TobrelReview;
  const html = safeHtml;
  const raw = trustedHtml;
  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const { optional } = TobrelPageLogic.pageCalls('review');
  const groups = () => list(interviewGroups());
  const groupOf = (id) => groups().find((g) => g && g.id === id) || null;
  const status = (text, ms) => optional(showStatusMessage, text, ms || 6000);
  const errText = (e) => (e && e.message ? e.message : String(e));
  const ADVANCE_MS = 1000;
  const WIDEN_SECS = 1.5;

  let active = false;
  let source = 'bites';
  const sessions = {}; // source → session
  let items = new Map();
  let advanceTimer = null;
  let playing = null; // {uid, kind, context}
  let message = '';
  let wordTimer = null;

  // ---- queues -------------------------------------------------------------------------------

  const filterNow = () => optional(_getAnalysisSubjectFilter) || null;

  function queueFor(src, filter) {
    if (src === 'suggestions') {
      const q = R.buildSuggestionQueue(groups(), optional(_pausePolicyResolved));
      return filter ? q.filter((x) => x.group_id === filter) : q;
    }
    const card = list(optional(buildMergedCards)).find((c) => c.type === 'hero');
    if (!card) return [];
    return R.bitesQueue(card, {
      subjectIds: list(optional(_orderedSubjectIdsForCard, card)), filter,
      showsBite: (r) => (_heroShowsBite.provided ? !!optional(_heroShowsBite, r) : true),
      sortedUids: list(optional(_getBiteSortedUids)),
    });
  }

  const current = () => { const s = sessions[source]; return s && !s.ended ? items.get(s.order[s.index]) || null : null; };
  const cutCount = (s) => s.order.filter((u) => { const it = items.get(u); return it && it.bite_excluded; }).length;

  function rebuild() {
    const s = sessions[source];
    if (!s) return;
    const q = queueFor(source, s.filter);
    items = new Map(q.map((x) => [x._hero_uid, x]));
    R.resync(s, q.map((x) => x._hero_uid));
  }

  // ---- playing ------------------------------------------------------------------------------

  function cancelAdvance() { if (advanceTimer) { clearTimeout(advanceTimer); advanceTimer = null; } }

  function stopPlayback() {
    cancelAdvance();
    playing = null;
    optional(_stopHeroAudition);
    stopWords();
  }

  function play(context) {
    stopPlayback();
    message = '';
    const s = sessions[source];
    const it = current();
    if (!it) { paint(); return; }
    s.visited.add(it._hero_uid);
    let call;
    if (source === 'bites') {
      const has = context ? R.validWin(it.select_start, it.select_end) : R.validWin(it.bite_start, it.bite_end) || R.validWin(it.soundbite_start, it.soundbite_end);
      if (!has) { message = context ? 'No full answer to play for this soundbite.' : 'No playable window for this soundbite — move on or switch it off.'; paint(); return; }
      call = () => heroAudition(it._hero_uid, context ? 'select' : 'bite');
    } else {
      const r = it.region;
      const start = Math.max(0, r.start_secs - WIDEN_SECS);
      const end = r.end_secs + WIDEN_SECS;
      if (!(end > start)) { message = it.kind === 'pause' ? 'No playable audio around this pause.' : 'No playable audio around this stretch.'; paint(); return; }
      call = () => heroAudition({ group_id: it.group_id, start, end, key: it._hero_uid }, 'region');
    }
    playing = { uid: it._hero_uid, context: !!context };
    paint();
    if (!heroAudition.provided) return;
    Promise.resolve().then(call).then(() => startWords(), (e) => {
      if (!playing || playing.uid !== it._hero_uid) return;
      playing = null;
      message = `Couldn’t start playback — ${errText(e)}`;
      paint();
    });
  }

  // A play that finished by itself moves on a second later, unless it was the full answer.
  function onAuditionEnded(key) {
    // An ending that names another audition (one stopped as this one started) is not ours.
    if (playing && typeof key === 'string' && !key.startsWith(playing.uid)) return;
    if (!active || !playing || playing.context) { playing = null; stopWords(); return; }
    playing = null;
    stopWords();
    cancelAdvance();
    advanceTimer = setTimeout(() => { advanceTimer = null; if (active) goForward(); }, ADVANCE_MS);
  }

  function playedSecs() {
    const a = optional(_getAuditionPlayback);
    const ctx = audioCtx();
    if (!a || !ctx || !isNum(a.ctxStart) || !isNum(ctx.currentTime)) return null;
    return Math.max(0, ctx.currentTime - a.ctxStart);
  }

  // The words follow the played pieces.
  function startWords() {
    stopWords();
    wordTimer = setInterval(() => {
      const el = byId('review-mode');
      const a = optional(_getAuditionPlayback);
      const secs = playedSecs();
      if (!el || !a || secs === null) return;
      const t = R.timeInPieces(a.pieces, secs);
      const words = [...el.querySelectorAll('.rv-word')];
      const at = R.currentWord(words.map((w) => ({ start: Number(w.dataset.start), end: Number(w.dataset.end) })), t);
      words.forEach((w, i) => w.classList.toggle('is-current', i === at));
    }, 100);
    const box = byId('review-mode') && byId('review-mode').querySelector('.rv-words');
    if (box && !box.querySelector('.rv-word')) box.classList.add('is-pulsing');
  }
  function stopWords() {
    if (wordTimer) { clearInterval(wordTimer); wordTimer = null; }
    const box = byId('review-mode') && byId('review-mode').querySelector('.rv-words');
    if (box) box.classList.remove('is-pulsing');
  }

  // ---- actions ------------------------------------------------------------------------------

  function goForward() {
    const s = sessions[source];
    if (!s) return;
    if (R.forward(s) === 'end') { stopPlayback(); paint(); return; }
    play(false);
  }

  function goBack() {
    const s = sessions[source];
    if (!s) return;
    const secs = playing ? playedSecs() : null;
    R.back(s, secs);
    play(false);
  }

  function cut() {
    const it = current();
    if (!it) return;
    const s = sessions[source];
    if (source === 'bites') {
      let off;
      try {
        off = toggleHeroProduct(it._hero_uid, 'bite');
        if (off === null || off === undefined) throw new Error('that soundbite is no longer on the Selects card');
      } catch (e) { message = `Couldn’t switch that soundbite — ${errText(e)}`; paint(); return; }
      rebuild();
      if (off) goForward(); else play(false);
      return;
    }
    const t = s.trims.get(it._hero_uid) || {};
    const opts = {};
    if (it.kind === 'production_talk' && isNum(t.start)) opts.cut_start_secs = t.start;
    if (it.kind === 'production_talk' && isNum(t.end)) opts.cut_end_secs = t.end;
    decide(it, 'cut', opts);
  }

  function leave() {
    const it = current();
    if (!it || source === 'bites') return;
    decide(it, 'leave', {});
  }

  function decide(it, decision, opts) {
    try {
      if (!decideRegion.provided) throw new Error('pause decisions are not available in this window');
      decideRegion(it.group_id, it.region, decision, opts);
    } catch (e) { message = `Couldn’t record that — ${errText(e)}`; paint(); return; }
    const s = sessions[source];
    const before = s.order[s.index];
    const wasLast = s.index === s.order.length - 1;
    rebuild();
    // The decided item leaves the queue; what now stands at its place is the next one.
    if (s.order[s.index] === before) { goForward(); return; }
    if (wasLast && !s.ended) { s.ended = true; s.endAt = s.order.length; }
    if (s.ended) { stopPlayback(); paint(); } else play(false);
  }

  function undo() {
    optional(handleMenuAction, 'undo');
    rebuild();
    paint();
  }

  function cycle(dir) {
    const it = current();
    if (!it || source !== 'bites') return;
    optional(cycleSoundbite, it._hero_uid, dir);
    rebuild();
    play(false);
  }

  function togglePause() {
    const ctx = audioCtx();
    if (!ctx || !playing) return;
    if (ctx.state === 'running') { cancelAdvance(); ctx.suspend(); } else ctx.resume();
  }

  // ---- start and exit -----------------------------------------------------------------------

  function reviewStart(src) {
    if (active || optional(analysisInputsIsOpen) || optional(pickerIsActive)) return false;
    const wanted = src === 'suggestions' ? 'suggestions' : 'bites';
    if (!list(optional(buildMergedCards)).length) { status('Analysis results aren’t loaded yet.'); return false; }
    if (!byId('review-mode')) { status('Review mode isn’t available in this window.'); return false; }
    const filter = filterNow();
    const q = queueFor(wanted, filter);
    if (!q.length) {
      const total = filter ? queueFor(wanted, null).length : 0;
      const g = filter ? groupOf(filter) : null;
      const name = g && typeof g.subject_name === 'string' && g.subject_name.trim() ? g.subject_name.trim() : '';
      status(R.emptyText(wanted, name, !!filter, total), 8000);
      return false;
    }
    source = wanted;
    items = new Map(q.map((x) => [x._hero_uid, x]));
    const old = sessions[wanted];
    if (old && old.filter === filter) R.resync(old, q.map((x) => x._hero_uid));
    else sessions[wanted] = R.newSession(q.map((x) => x._hero_uid), wanted, filter);
    active = true;
    show(true);
    optional(_setAuditionEndedHook, onAuditionEnded);
    if (!sessions[wanted].ended) play(false); else paint();
    return true;
  }

  function show(on) {
    const el = byId('review-mode');
    if (el) el.hidden = !on;
    for (const id of ['left-panel-analysis', 'right-panel-analysis']) { const p = byId(id); if (p) p.classList.toggle('analysis-dimmed', on); }
  }

  function reviewExit() {
    if (!active) return;
    stopPlayback();
    active = false;
    optional(_setAuditionEndedHook, null);
    show(false);
    const el = byId('review-mode');
    if (el) el.innerHTML = '';
    const s = sessions[source];
    if (s) {
      s.trims = new Map();
      if (s.visited.size) status(`${s.visited.size} auditioned · ${cutCount(s)} cut`, 6000);
    }
  }

  function reviewResync() {
    if (!active) return;
    rebuild();
    paint();
  }

  // ---- drawing ------------------------------------------------------------------------------

  function marksHtml(s) {
    const cut = new Set(s.order.filter((u) => { const it = items.get(u); return it && it.bite_excluded; }));
    const m = R.marks(s, cut);
    return html`<div class="rv-marks${m.length > 60 ? ' is-dense' : ''}">${m.map((k) => html`<span class="rv-mark${k ? ` is-${k}` : ''}"></span>`)}</div>`;
  }

  function wordsHtml(it) {
    const g = groupOf(it.group_id);
    const w = R.validWin(it.bite_start, it.bite_end) ? [it.bite_start, it.bite_end] : [it.soundbite_start, it.soundbite_end];
    const words = R.biteWords(g, it, w[0], w[1]);
    if (!words.length) return html`<div class="rv-words">${it.bite_text || it.soundbite_text || ''}</div>`;
    return html`<div class="rv-words">${words.map((x) => html`<span class="rv-word" data-start="${x.start}" data-end="${x.end}">${x.text}</span> `)}</div>`;
  }

  function pauseWordsHtml(it) {
    const g = groupOf(it.group_id);
    const r = it.region;
    const all = list(g && g.transcript && g.transcript.lines).flatMap((l) => list(l && l.words))
      .filter((w) => w && isNum(w.start_secs) && isNum(w.end_secs));
    const before = all.filter((w) => w.end_secs <= r.start_secs && w.start_secs >= r.start_secs - 6).slice(-14).map((w) => R.cleanWord(w.text)).join(' ');
    const after = all.filter((w) => w.start_secs >= r.end_secs && w.start_secs <= r.end_secs + 6).slice(0, 14).map((w) => R.cleanWord(w.text)).join(' ');
    return html`<div class="rv-words">${before} <span class="rv-gap">— ${R.secsText(r.end_secs - r.start_secs)} s —</span> ${after}</div>`;
  }

  function crewLinesHtml(it, s) {
    const g = groupOf(it.group_id);
    const lines = list(g && g.transcript && g.transcript.lines);
    const t = s.trims.get(it._hero_uid) || {};
    const from = Math.max(0, it.lines[0] - 1);
    const to = Math.min(lines.length - 1, it.lines[1] + 1);
    const rows = [];
    for (let i = from; i <= to; i++) {
      const l = lines[i] || {};
      const ctx = i < it.lines[0] || i > it.lines[1];
      const st = isNum(l.start_secs) ? l.start_secs : 0;
      const kept = !ctx && ((isNum(t.end) && st >= t.end - 0.001) || (isNum(t.start) && st < t.start - 0.001));
      rows.push(html`<div class="rv-tline${ctx ? ' is-context' : ''}${kept ? ' is-kept' : ''}" data-ract="line" data-line="${i}"><button type="button" class="rv-strike" data-ract="strike" data-line="${i}" title="Cut from this line down">⊘</button><span>${l.text || ''}</span></div>`);
    }
    return html`<div class="rv-lines">${rows}</div><div class="rv-length">${R.secsText(R.trimmedSecs(it, t))} s</div>`;
  }

  function suggestionBody(it, s) {
    const r = it.region;
    const secs = r.end_secs - r.start_secs;
    const where = optional(_regionWhere, it.group_id, r) || '';
    const who = it.subject.name || it.subject.code;
    if (it.kind === 'pause') {
      const corroborated = r.verdict === 'corroborated';
      const clear = corroborated ? 'corroborated' : `could not clear: ${r.evidence || 'the words either side could not be placed'}`;
      const resting = optional(_regionRestingState, it.group_id, r) || ((optional(_pausePolicyResolved) || {}).cut_by_default === false ? 'leave' : 'cut');
      return {
        head: `Pause ${R.secsText(secs)} s · ${who}`,
        body: html`<div class="rv-line">${[who, where, `Pause ${R.secsText(secs)} s`, clear].filter(Boolean).join(' · ')}</div><div class="rv-second">${resting === 'cut' ? 'This pause is cut unless you leave it in.' : 'This pause stays in unless you cut it.'}</div>${pauseWordsHtml(it)}`,
        cutLabel: corroborated ? 'Cut' : 'Cut anyway', fwdLabel: 'Next →', hint: '',
      };
    }
    const n = it.lines[1] - it.lines[0] + 1;
    return {
      head: `Production talk ${R.secsText(secs)} s · ${plural(n, 'line')} · ${who}${where ? ` · ${where}` : ''}`,
      body: html`<div class="rv-line">the analysis read this as crew talk</div>${crewLinesHtml(it, s)}`,
      cutLabel: 'Cut struck lines', fwdLabel: 'Leave it in', hint: 'Click a line to set where the answer starts. ⊘ on a line cuts from that line down.',
    };
  }

  function paint() {
    const el = byId('review-mode');
    const s = sessions[source];
    if (!el || !active || !s) return;
    const exit = html`<button type="button" class="btn btn-quiet btn-small" data-ract="exit" title="Esc">Exit review</button>`;
    const note = message ? html`<div class="rv-message">${message}</div>` : '';
    if (s.ended) {
      const t = R.endTexts(source, s.visited.size, cutCount(s));
      el.innerHTML = String(html`<div class="rv-top"><span class="rv-title">${t.top}</span>${exit}</div>${marksHtml(s)}<div class="rv-end">${t.lead}</div><div class="rv-line">${t.body}</div>${note}<div class="rv-actions"><button type="button" class="btn btn-secondary" data-ract="back" title="Back restarts the bite; press it again within 2 s to go to the previous one.">← Back</button></div>`);
      return;
    }
    const it = current();
    if (!it) return;
    const pos = s.index + 1;
    const total = s.order.length;
    const next = items.get(s.order[s.index + 1]) || null;
    const back = html`<button type="button" class="btn btn-secondary" data-ract="back" title="Back restarts the bite; press it again within 2 s to go to the previous one.">← Back</button>`;
    let top;
    let body;
    let buttons;
    if (source === 'bites') {
      const sentences = list((optional(_getHeroQuoteByIdentity, it._hero_uid) || {}).soundbite_sentences).length;
      top = html`<span class="rv-title">Reviewing soundbites</span><span class="rv-pos">${pos} of ${total} · ${cutCount(s)} cut</span>`;
      body = html`<div class="rv-line">${it.subject.name}</div>${wordsHtml(it)}<div class="rv-hint">Each bite moves on by itself 1 s after it ends.</div>`;
      buttons = html`${back}<button type="button" class="btn btn-secondary" data-ract="cut">${it.bite_excluded ? 'Put back' : 'Cut'}</button><button type="button" class="btn btn-quiet" data-ract="context">Play the full answer</button>${sentences > 1 ? html`<button type="button" class="btn btn-quiet" data-ract="prev-sentence">‹</button><button type="button" class="btn btn-quiet" data-ract="next-sentence">›</button>` : ''}<button type="button" class="btn btn-primary" data-ract="forward">Next →</button>`;
    } else {
      const b = suggestionBody(it, s);
      top = html`<span class="rv-title">Suggestion ${pos} of ${total}</span><span class="rv-pos">${b.head}</span>`;
      body = html`${b.body}${b.hint ? html`<div class="rv-hint">${b.hint}</div>` : ''}`;
      buttons = html`${back}<button type="button" class="btn btn-secondary" data-ract="cut">${b.cutLabel}</button>${it.kind === 'pause' ? html`<button type="button" class="btn btn-quiet" data-ract="leave">Leave it in</button>` : ''}<button type="button" class="btn btn-primary" data-ract="forward">${b.fwdLabel}</button>`;
    }
    el.innerHTML = String(html`<div class="rv-top">${top}${exit}</div>${marksHtml(s)}${body}${note}<div class="rv-actions">${buttons}</div><div class="rv-next">${R.nextText(source, next)}</div>`);
  }

  // ---- crew-talk lines ------------------------------------------------------------------------

  function firstWordStart(groupId, i) {
    const l = list(groupOf(groupId) && groupOf(groupId).transcript && groupOf(groupId).transcript.lines)[i];
    const w = list(l && l.words).find((x) => x && isNum(x.start_secs));
    return w ? w.start_secs : (l && isNum(l.start_secs) ? l.start_secs : null);
  }

  function onLine(kind, i) {
    const it = current();
    const s = sessions[source];
    if (!it || it.kind !== 'production_talk') return;
    const t = s.trims.get(it._hero_uid) || {};
    const inside = i >= it.lines[0] && i <= it.lines[1];
    let out;
    if (!inside) out = { trim: t, message: kind === 'line' ? 'It already ends before this line.' : 'It already ends above this line.' };
    else out = (kind === 'line' ? R.clickLine : R.strikeLine)(it, t, i, firstWordStart(it.group_id, i));
    s.trims.set(it._hero_uid, out.trim);
    message = out.message;
    paint();
  }

  // ---- keys and clicks ----------------------------------------------------------------------

  function typing(el) {
    return !!el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName || ''));
  }

  function onKey(ev) {
    if (!active || ev.ctrlKey || ev.altKey || ev.metaKey) return;
    const el = byId('review-mode');
    if (!el || el.hidden || typing(document.activeElement) || byId('confirm-modal-overlay')) return;
    const k = ev.key;
    const acts = {
      x: cut, X: cut, l: leave, L: leave, ArrowRight: () => (source === 'suggestions' && current() && current().kind === 'production_talk' ? leave() : goForward()),
      ArrowLeft: goBack, c: () => play(true), C: () => play(true), z: undo, Z: undo, Escape: reviewExit, ' ': togglePause,
      ArrowUp: () => cycle(-1), ArrowDown: () => cycle(1),
    };
    if (!acts[k]) return;
    ev.preventDefault();
    ev.stopPropagation();
    acts[k]();
  }

  function onClick(ev) {
    const b = ev.target.closest && ev.target.closest('[data-ract]');
    if (!b) return;
    const line = Number(b.dataset.line);
    switch (b.dataset.ract) {
      case 'exit': reviewExit(); break;
      case 'back': goBack(); break;
      case 'forward': (source === 'suggestions' && current() && current().kind === 'production_talk') ? leave() : goForward(); break;
      case 'cut': cut(); break;
      case 'leave': leave(); break;
      case 'context': play(true); break;
      case 'prev-sentence': cycle(-1); break;
      case 'next-sentence': cycle(1); break;
      case 'strike': ev.stopPropagation(); onLine('strike', line); break;
      case 'line': onLine('line', line); break;
      default: break;
    }
  }

  function wire() {
    const el = byId('review-mode');
    if (el) el.addEventListener('click', onClick);
    document.addEventListener('keydown', onKey, true);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire); else wire();

  // Review's auditions are its own: hidden, the window stops review before anything else.
  registerPlayer({
    isPlaying: () => active,
    stop: () => { const sounding = !!optional(_getAuditionPlayback); stopPlayback(); return sounding && 'review'; },
  }, { first: true });

  slots.reviewIsActive.provide(() => active);
  slots._reviewSession.provide(() => { const s = sessions[source]; return s ? { source, index: s.index, ended: s.ended, order: s.order.slice(), visited: s.visited.size } : null; });
  slots.reviewStart.provide(reviewStart);
  slots.reviewExit.provide(reviewExit);
  slots.reviewResync.provide(reviewResync);
}
