// The card model of the concept editor, without the page: the cards built from the analysed
// interviews and the editor's state, the segment display window, subject order, pins and the
// order after a card drag, the Removed box, the Soundbites rail and the theme folds. Published
// as window.TobrelCards; concepts.js draws and edits through it, node tests call it directly.
import { list } from '../page-kit.js';
import { TobrelTimecode } from '../timecode.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const hasText = (s) => typeof s === 'string' && s.trim() !== '';
const complete = (m) => !!m && typeof m === 'object' && m.status === 'complete';
const isLine = (v) => Number.isInteger(v) && v >= 0;
const ms = (secs) => Math.round(secs * 1000);

const COLORS = ['#c8a96e', '#5b9cf6', '#3ddc84', '#e05252', '#b48eff', '#f5c842', '#e88a5b', '#5be8c4', '#e85ba5', '#8ab4f8'];
const EDITOR_KEYS = ['card_order', 'subject_order', 'excluded_segments', 'hero_quotes', 'removed_hero_quotes',
  'pinned_themes', 'off_interview_kept'];
const PINNABLE = ['question', 'anchor', 'discovery'];
const DUP_TEXT_SECS = 30;
const DEAD_AIR_SECS = 3;
const EDGE_GAP_SECS = 3;
const WINDOW_MAX_SECS = 90;
const WINDOW_MIN_SECS = 20;

function slugOf(title) {
  return String(title || '').toLowerCase().replace(/\s+/g, '-').replace(/[^a-z0-9-]/g, '');
}

function normText(s) {
  return String(s || '').toLowerCase().replace(/[^\p{L}\p{N}\s]/gu, '').replace(/\s+/g, ' ').trim();
}

function emptyState() {
  const s = {};
  for (const k of EDITOR_KEYS) s[k] = [];
  return s;
}

const analysedGroups = (groups) => list(groups).filter((g) => g && complete(g.analysis));
const segmentsOf = (g) => list(g && g.analysis && g.analysis.raw && g.analysis.raw.segments);
const linesOf = (g) => list(g && g.transcript && g.transcript.lines);
const segRange = (seg) => {
  const l = list(seg && seg.lines);
  return isLine(l[0]) && isLine(l[l.length - 1]) && l[l.length - 1] >= l[0] ? [l[0], l[l.length - 1]] : null;
};

function subjectsOf(groups) {
  return analysedGroups(groups).map((g, idx) => ({
    id: g.id,
    name: hasText(g.subject_name) ? g.subject_name.trim() : 'Unnamed',
    code: hasText(g.short_code) ? g.short_code : '???',
    color: COLORS[idx % COLORS.length],
    idx,
  }));
}

// The segment's time range from its first line's start to its last line's end.
function segTimes(group, seg) {
  const r = segRange(seg);
  if (!r) return null;
  const lines = linesOf(group);
  const a = lines[r[0]];
  const b = lines[r[1]];
  if (!a || !b || !isNum(a.start_secs) || !isNum(b.end_secs) || b.end_secs <= a.start_secs) return null;
  return { start: a.start_secs, end: b.end_secs };
}

const clockWords = (line) => list(line && line.words).filter((w) => w && isNum(w.start_secs) && isNum(w.end_secs) && w.end_secs >= w.start_secs);
const endsSentence = (text) => /[.!?…]["'”’)\]]*$/.test(String(text || '').trim());

// The subject lines of the range with isolated edge lines dropped, capped near 90 s at a
// sentence end; `breathEnd` moves the end off a word (identity when the rules are absent).
function segmentDisplayWindow(group, seg, breathEnd) {
  const r = segRange(seg);
  if (!r) return null;
  const lines = linesOf(group);
  const kept = [];
  for (let i = r[0]; i <= r[1]; i++) {
    const l = lines[i];
    if (l && !l.is_interviewer && isNum(l.start_secs) && isNum(l.end_secs)) kept.push(l);
  }
  while (kept.length > 1 && kept[1].start_secs - kept[0].end_secs > EDGE_GAP_SECS) kept.shift();
  while (kept.length > 1 && kept[kept.length - 1].start_secs - kept[kept.length - 2].end_secs > EDGE_GAP_SECS) kept.pop();
  if (!kept.length) return null;
  let start = kept[0].start_secs;
  let end = kept[kept.length - 1].end_secs;
  const cs = seg.content_start_secs;
  if (isNum(cs) && cs > start && cs < end) start = cs;
  if (end - start > WINDOW_MAX_SECS) {
    const limit = start + WINDOW_MAX_SECS;
    const floor = start + WINDOW_MIN_SECS;
    let best = null;
    for (const l of kept) {
      for (const w of clockWords(l)) {
        if (endsSentence(w.text) && w.end_secs <= limit && w.end_secs >= floor && (best === null || w.end_secs > best)) best = w.end_secs;
      }
    }
    if (best === null) {
      for (const l of kept) if (l.end_secs <= limit && l.end_secs > start && (best === null || l.end_secs > best)) best = l.end_secs;
    }
    end = best === null ? limit : best;
  }
  if (typeof breathEnd === 'function') {
    const b = breathEnd(group, end);
    if (isNum(b) && b >= end) end = b;
  }
  const words = [];
  for (const l of kept) {
    const cw = clockWords(l);
    if (cw.length) { for (const w of cw) if (w.start_secs >= start - 1e-6 && w.start_secs < end) words.push(String(w.text).trim()); }
    else if (l.start_secs < end && l.end_secs > start) words.push(String(l.text || '').trim());
  }
  return { start, end, text: words.filter(Boolean).join(' ') };
}

// ---- hero rows ----------------------------------------------------------------------------

const validWindow = (a, b) => isNum(a) && isNum(b) && b > a;

function heroFields(q, seg) {
  const sentences = list(q.soundbite_sentences);
  let sb = null;
  if (sentences.length) {
    const i = Math.min(Math.max(Number.isInteger(q.soundbite_index) ? q.soundbite_index : 0, 0), sentences.length - 1);
    const s = sentences[i] || {};
    sb = { text: s.text ?? null, start: isNum(s.start_secs) ? s.start_secs : 0, end: isNum(s.end_secs) ? s.end_secs : 0 };
  } else {
    sb = { text: q.soundbite_text ?? null, start: isNum(q.soundbite_start) ? q.soundbite_start : 0, end: isNum(q.soundbite_end) ? q.soundbite_end : 0 };
  }
  const hasBite = hasText(q.bite_text) && validWindow(q.bite_start, q.bite_end);
  const hasSelect = hasText(q.select_text) && validWindow(q.select_start, q.select_end);
  const retired = q._retired === true;
  const off = !!(seg && seg.off_interview);
  const selectSwitch = typeof q.select_excluded === 'boolean';
  const biteSwitch = typeof q.bite_excluded === 'boolean';
  const reason = q._suppress_reason === 'window_stale' || q._suppress_reason === 'interviewer_line' ? q._suppress_reason : null;
  return {
    soundbite_text: sb.text, soundbite_start: sb.start, soundbite_end: sb.end,
    bite_text: hasBite ? q.bite_text : sb.text,
    bite_start: hasBite ? q.bite_start : sb.start,
    bite_end: hasBite ? q.bite_end : sb.end,
    bite_source: q.bite_source || 'sentence',
    select_text: hasSelect ? q.select_text : null,
    select_start: hasSelect ? q.select_start : 0,
    select_end: hasSelect ? q.select_end : 0,
    select_source: hasSelect ? (q.select_source || 'ai') : 'sentence',
    bite_unverifiable: q._unverifiable === true,
    bite_suppressed: reason !== null,
    bite_suppress_reason: reason,
    bite_duplicate: false, bite_duplicate_text: false, bite_alt_take: false, select_duplicate: false,
    select_excluded: selectSwitch ? q.select_excluded : off,
    select_off_interview_default: !selectSwitch && off,
    bite_excluded: biteSwitch ? q.bite_excluded : retired,
    bite_orphaned_retire: !biteSwitch && retired,
    dead_air_secs: 0, dead_air_count: 0, dead_air_gaps: [],
    absorbed: false, flagged_count: 0,
  };
}

const biteWindowOf = (r) => (validWindow(r.bite_start, r.bite_end) ? [r.bite_start, r.bite_end]
  : validWindow(r.soundbite_start, r.soundbite_end) ? [r.soundbite_start, r.soundbite_end] : null);
const showsSelect = (r) => !r.select_duplicate && validWindow(r.select_start, r.select_end);
const deliversSoundbite = (r) => !r.bite_suppressed && !!biteWindowOf(r) && (hasText(r.bite_text) || hasText(r.soundbite_text));
const showsSoundbite = (r) => !r.bite_suppressed && (hasText(r.bite_text) || hasText(r.soundbite_text));

// Claims keep two live quotes of overlapping segments from delivering one text; a pair that
// still does is a fault of the claims, reported, and left to the duplicate pass.
function reportClaimViolations(rows, log) {
  const live = rows.filter((r) => !r.bite_excluded && !r.bite_suppressed && normText(r.bite_text || r.soundbite_text));
  for (let i = 0; i < live.length; i++) {
    for (let j = i + 1; j < live.length; j++) {
      const a = live[i];
      const b = live[j];
      if (a.group_id !== b.group_id || normText(a.bite_text || a.soundbite_text) !== normText(b.bite_text || b.soundbite_text)) continue;
      const overlap = a._times && b._times ? a._times.start < b._times.end && b._times.start < a._times.end
        : a.lines[0] <= b.lines[b.lines.length - 1] && b.lines[0] <= a.lines[a.lines.length - 1];
      if (overlap) log(`[CLAIMS] violation: ${a.group_id} ${a.lines[0]}-${a.lines[a.lines.length - 1]} and ${b.lines[0]}-${b.lines[b.lines.length - 1]} deliver the same bite text`);
    }
  }
}

function markDuplicates(rows, byId) {
  const windows = new Set();
  const texts = new Map(); // group → [{norm, start}]
  const selects = new Set();
  for (const r of rows) {
    if (!r.bite_excluded && !r.bite_suppressed) {
      const w = biteWindowOf(r);
      if (w) {
        const key = `${r.group_id}|${ms(w[0])}|${ms(w[1])}`;
        const norm = normText(r.bite_text || r.soundbite_text);
        const seen = texts.get(r.group_id) || [];
        if (windows.has(key)) { r.bite_duplicate = true; r.bite_suppressed = true; }
        else if (norm && seen.some((s) => s.norm === norm && Math.abs(s.start - w[0]) <= DUP_TEXT_SECS)) {
          r.bite_duplicate_text = true; r.bite_suppressed = true;
        } else {
          if (norm && seen.some((s) => s.norm === norm)) r.bite_alt_take = true;
          windows.add(key);
          if (norm) { seen.push({ norm, start: w[0] }); texts.set(r.group_id, seen); }
        }
      }
    }
    const key = selectKey(r, byId.get(r.group_id));
    if (selects.has(key)) r.select_duplicate = true;
    else selects.add(key);
  }
}

function selectKey(r, group) {
  if (validWindow(r.select_start, r.select_end)) return `${r.group_id}|s${ms(r.select_start)}-${ms(r.select_end)}`;
  const lines = linesOf(group);
  const r0 = r.lines[0];
  const r1 = r.lines[r.lines.length - 1];
  const subj = [];
  for (let i = r0; i <= r1; i++) if (lines[i] && !lines[i].is_interviewer) subj.push(i);
  if (subj.length) return `${r.group_id}|l${subj[0]}-${subj[subj.length - 1]}`;
  if (validWindow(r.soundbite_start, r.soundbite_end)) return `${r.group_id}|b${ms(r.soundbite_start)}-${ms(r.soundbite_end)}`;
  return `${r.group_id}|r${r0}-${r1}`;
}

function sameMoment(a, b) {
  if (a.group_id !== b.group_id) return false;
  if (a._times && b._times) {
    const ov = Math.min(a._times.end, b._times.end) - Math.max(a._times.start, b._times.start);
    const longer = Math.max(a._times.end - a._times.start, b._times.end - b._times.start);
    return longer > 0 && ov > 0.5 * longer;
  }
  return a.lines[0] === b.lines[0] && a.lines[a.lines.length - 1] === b.lines[b.lines.length - 1];
}

function markAbsorbed(rows) {
  const clusters = [];
  for (const r of rows) {
    const c = clusters.find((cl) => sameMoment(cl[0], r));
    if (c) c.push(r); else clusters.push([r]);
  }
  for (const c of clusters) {
    if (c.length < 2) continue;
    const blank = c.filter((r) => !showsSelect(r) && !showsSoundbite(r));
    if (!blank.length) continue;
    const primary = c.find(showsSoundbite) || c.find(showsSelect) || c.find(deliversSoundbite)
      || c.find((r) => validWindow(r.select_start, r.select_end)) || c[0];
    for (const r of blank) if (r !== primary) r.absorbed = true;
    primary.flagged_count = c.length;
  }
}

// Gaps of more than 3 s between the subject's speech inside [start, end], largest first.
function deadAirGaps(group, range, start, end) {
  const lines = linesOf(group);
  const spans = [];
  for (let i = range[0]; i <= range[1]; i++) {
    const l = lines[i];
    if (!l || l.is_interviewer) continue;
    const cw = clockWords(l);
    if (cw.length) for (const w of cw) spans.push([w.start_secs, w.end_secs]);
    else if (isNum(l.start_secs) && isNum(l.end_secs)) spans.push([l.start_secs, l.end_secs]);
  }
  const inside = spans.map(([a, b]) => [Math.max(a, start), Math.min(b, end)]).filter(([a, b]) => b >= a && a < end && b > start)
    .sort((x, y) => x[0] - y[0]);
  const gaps = [];
  let reach = null;
  for (const [a, b] of inside) {
    if (reach !== null && a - reach > DEAD_AIR_SECS) gaps.push({ start: reach, secs: a - reach });
    reach = reach === null ? b : Math.max(reach, b);
  }
  return gaps.sort((x, y) => y.secs - x.secs);
}

// Where each gap starts, as its interview's clock ({fps, drop}) labels that moment of the day,
// without the frames.
function deadAirTip(row, clock) {
  const gaps = list(row.dead_air_gaps);
  if (!gaps.length) return '';
  const n = gaps.length;
  const c = clock || {};
  const at = (secs) => TobrelTimecode.labelOf(Math.max(0, secs), c.fps, c.drop).replace(/[:;]\d+$/, '');
  const parts = gaps.map((g) => `${at(g.start)} (${Math.round(g.secs)}s)`).join(', ');
  return `${n} silence${n === 1 ? '' : 's'} longer than 3s inside this clip: ${parts}. Reported only — nothing is cut.`;
}

// ---- cards --------------------------------------------------------------------------------

const sameSeg = (a, g, l0, l1) => a.group_id === g && a.line_start === l0 && a.line_end === l1;

// input: {groups, questions, anchors, state, hooks: {breathEnd, prepareQuotes, uidOf, log}}.
function buildMergedCards(input) {
  const hooks = input.hooks || {};
  const state = input.state || emptyState();
  const log = typeof hooks.log === 'function' ? hooks.log : () => {};
  const groups = analysedGroups(input.groups);
  if (!groups.length) return [];
  const questions = list(input.questions).filter(hasText);
  const anchors = list(input.anchors).filter(hasText);
  const nQ = questions.length;
  const subjects = subjectsOf(groups);
  const subjectById = new Map(subjects.map((s) => [s.id, s]));
  const byId = new Map(groups.map((g) => [g.id, g]));

  const qCards = questions.map((q, i) => ({ id: `question-${i}`, title: q, type: 'question', question_index: i, entries: [], subjects }));
  const aCards = anchors.map((a, i) => ({ id: `anchor-${i}`, title: a, type: 'anchor', question_index: nQ + i, entries: [], subjects }));
  const dCards = new Map();
  const outside = { id: 'outside-the-brief', title: 'Outside the Brief', type: 'outside', entries: [], subjects };
  const rowsBySeg = new Map();

  for (const g of groups) {
    for (const seg of segmentsOf(g)) {
      const range = segRange(seg);
      if (!range) continue;
      const base = { ...seg, lines: [range[0], range[1]], subject: subjectById.get(g.id), group_id: g.id };
      const qi = list(seg.question_indices).filter((k) => Number.isInteger(k) && k >= 0 && k < nQ + anchors.length);
      let placed = false;
      for (const k of qi) {
        if (k < nQ) qCards[k].entries.push({ ...base, multi_q: qi.length > 1 ? qi.slice() : null });
        else aCards[k - nQ].entries.push({ ...base, multi_q: null });
        placed = true;
      }
      const dt = hasText(seg.discovery_title) ? seg.discovery_title.trim() : '';
      if (dt) {
        const id = `discovery-${slugOf(dt)}`;
        if (!dCards.has(id)) dCards.set(id, { id, title: dt, type: 'discovery', entries: [], subjects });
        dCards.get(id).entries.push({ ...base, multi_q: null });
        placed = true;
      }
      if (!placed) outside.entries.push({ ...base, multi_q: null });
      rowsBySeg.set(`${g.id}|${range[0]}|${range[1]}`, { base, seg });
    }
  }

  // Quotes are created, re-matched and checked by the soundbite rules when they are loaded.
  const quotes = state.hero_quotes = list(state.hero_quotes);
  if (typeof hooks.prepareQuotes === 'function') hooks.prepareQuotes({ groups, quotes, removed: list(state.removed_hero_quotes) });

  const heroRows = [];
  for (const q of quotes) {
    if (!q || typeof q !== 'object') continue;
    if (!byId.has(q.group_id)) {
      if (!list(input.groups).some((g) => g && g.id === q.group_id)) log(`[HERO] orphaned quote on ${q.group_id}:${q.line_start}-${q.line_end}`);
      continue;
    }
    const hit = rowsBySeg.get(`${q.group_id}|${q.line_start}|${q.line_end}`);
    if (!hit) { log(`[HERO] quote on ${q.group_id}:${q.line_start}-${q.line_end} matches no segment`); continue; }
    const row = { ...hit.base, multi_q: null, ...heroFields(q, hit.seg) };
    row._hero_uid = typeof hooks.uidOf === 'function' ? hooks.uidOf(q) : `${q.group_id}:${q.line_start}:${q.line_end}`;
    row._times = segTimes(byId.get(q.group_id), hit.seg);
    heroRows.push(row);
  }
  reportClaimViolations(heroRows, log);
  markDuplicates(heroRows, byId);
  markAbsorbed(heroRows);
  for (const r of heroRows) {
    const g = byId.get(r.group_id);
    let w = validWindow(r.select_start, r.select_end) ? { start: r.select_start, end: r.select_end } : null;
    if (!w) w = segmentDisplayWindow(g, r, hooks.breathEnd);
    if (w) {
      const gaps = deadAirGaps(g, r.lines, w.start, w.end);
      r.dead_air_gaps = gaps;
      r.dead_air_count = gaps.length;
      r.dead_air_secs = gaps.length ? gaps[0].secs : 0;
    }
    delete r._times;
  }
  const hero = { id: 'hero-quotes', title: 'Selects', type: 'hero', entries: heroRows, subjects };

  let middle = [...qCards, ...aCards, ...dCards.values()];
  const order = list(state.card_order).filter((s) => typeof s === 'string');
  if (order.length) {
    const pos = new Map();
    order.forEach((id, i) => { if (!pos.has(id)) pos.set(id, i); });
    const listed = middle.filter((c) => pos.has(c.id)).sort((a, b) => pos.get(a.id) - pos.get(b.id));
    middle = [...listed, ...middle.filter((c) => !pos.has(c.id))];
  }
  const cards = [hero, ...middle, outside];
  for (const c of cards) {
    if (c.type === 'hero') continue;
    for (const e of c.entries) e.off_interview_demoted = isDemoted(state, e, c.id);
  }
  return cards;
}

const entryBounds = (e) => (e && Array.isArray(e.lines) && isLine(e.lines[0]) ? [e.lines[0], e.lines[e.lines.length - 1]] : null);

function isExcluded(state, e, cardId) {
  const b = entryBounds(e);
  return !!b && list(state.excluded_segments).some((x) => x && sameSeg(x, e.group_id, b[0], b[1]) && x.card_id === cardId);
}

function isDemoted(state, e, cardId) {
  const b = entryBounds(e);
  if (!e || !e.off_interview || !b || isExcluded(state, e, cardId)) return false;
  return !list(state.off_interview_kept).some((x) => x && sameSeg(x, e.group_id, b[0], b[1]) && x.card_id === cardId);
}

// ---- subject order, pins and dragging -------------------------------------------------------

function orderedSubjectIds(card, subjectOrder) {
  const seen = [];
  for (const e of list(card && card.entries)) if (e && !seen.includes(e.group_id)) seen.push(e.group_id);
  const entry = list(subjectOrder).find((x) => x && x.card_id === (card && card.id));
  if (!entry) return seen;
  const saved = list(entry.subject_ids).filter((id) => seen.includes(id));
  const unique = saved.filter((id, i) => saved.indexOf(id) === i);
  return [...unique, ...seen.filter((id) => !unique.includes(id))];
}

// Text entries only, trimmed, without empties and repeats.
function cleanPins(pins) {
  const out = [];
  for (const p of list(pins)) {
    if (typeof p !== 'string') continue;
    const t = p.trim();
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

// The canvas sections: Selects, Your focus (pinned, in pin order), the other themes, Outside
// the Brief; `stale` are pins naming no current card.
function canvasLayout(cards, pins) {
  const hero = cards.find((c) => c.type === 'hero') || null;
  const outside = cards.find((c) => c.type === 'outside') || null;
  const middle = cards.filter((c) => PINNABLE.includes(c.type));
  const byId = new Map(middle.map((c) => [c.id, c]));
  const p = cleanPins(pins);
  const focus = p.filter((id) => byId.has(id)).map((id) => byId.get(id));
  const themes = middle.filter((c) => !focus.includes(c));
  return { hero, focus, themes, outside, stale: p.filter((id) => !byId.has(id)) };
}

// After a card drag: `drawn` is the theme order as drawn before (ids), `focus` and `themes`
// the ids in each section as dropped.
function dropCards({ drawn, focus, themes, pins }) {
  const uniq = (a) => list(a).filter((id, i, all) => typeof id === 'string' && all.indexOf(id) === i);
  const f = uniq(focus);
  const t = uniq(themes).filter((id) => !f.includes(id));
  const dropped = [...f, ...t];
  const before = cleanPins(pins);
  const newPins = [...f, ...before.filter((id) => !dropped.includes(id))];
  const pinned = new Set(newPins);
  const pq = dropped.filter((id) => pinned.has(id));
  const uq = dropped.filter((id) => !pinned.has(id));
  const order = [];
  for (const slot of uniq(drawn)) {
    const q = pinned.has(slot) ? pq : uq;
    if (q.length) order.push(q.shift());
  }
  order.push(...pq, ...uq);
  const added = newPins.some((id) => !before.includes(id));
  const removed = before.some((id) => !newPins.includes(id));
  const label = added ? 'Pin theme (drag)' : removed ? 'Unpin theme (drag)' : 'Reorder cards';
  return { card_order: order, pinned_themes: newPins, label };
}

// ---- the Selects card -----------------------------------------------------------------------

const SORTS = ['relevance', 'time', 'duration'];
const SORT_WORDS = { relevance: 'sorted by relevance', time: 'sorted by time', duration: 'sorted by duration' };
const nextSort = (mode) => SORTS[(SORTS.indexOf(mode) + 1) % SORTS.length];

// Rows delivering a soundbite, switched off or not, in the sort's order (ties keep card order).
function sortedBiteRows(card, sort, subjectOrder) {
  const rows = list(card && card.entries).filter(deliversSoundbite);
  const subj = orderedSubjectIds(card, subjectOrder);
  const pos = new Map(rows.map((r, i) => [r, i]));
  const len = (r) => { const w = biteWindowOf(r); return w ? w[1] - w[0] : 0; };
  const cmp = {
    relevance: (a, b) => (Number(b.confidence) || 0) - (Number(a.confidence) || 0),
    time: (a, b) => (subj.indexOf(a.group_id) - subj.indexOf(b.group_id)) || (biteWindowOf(a)[0] - biteWindowOf(b)[0]),
    duration: (a, b) => len(b) - len(a),
  }[SORTS.includes(sort) ? sort : 'relevance'];
  return rows.slice().sort((a, b) => cmp(a, b) || pos.get(a) - pos.get(b));
}

const railRows = (card, sort, subjectOrder) => sortedBiteRows(card, sort, subjectOrder).filter((r) => !r.bite_excluded);
const selectsListRows = (card) => list(card && card.entries).filter((r) => showsSelect(r) && !r.select_excluded);

function heroCounts(card) {
  const rows = list(card && card.entries);
  return {
    soundbites: rows.filter((r) => deliversSoundbite(r) && !r.bite_excluded).length,
    selects: rows.filter((r) => showsSelect(r) && !r.select_excluded).length,
  };
}

// ---- the Removed box ------------------------------------------------------------------------

function removedBox(cards, state) {
  const items = [];
  for (const c of cards) {
    if (c.type === 'hero') {
      for (const r of c.entries) {
        if (r.bite_excluded && (showsSoundbite(r) || r.bite_orphaned_retire)) {
          items.push({ kind: 'soundbite', row: r, origin: r.bite_orphaned_retire ? 'Soundbites · orphaned by re-transcription' : 'Soundbites' });
        }
        if (r.select_excluded && showsSelect(r)) {
          items.push({ kind: 'select', row: r, origin: r.select_off_interview_default ? 'Selects · off-interview' : 'Selects' });
        }
      }
      continue;
    }
    for (const e of c.entries) {
      if (isExcluded(state, e, c.id)) items.push({ kind: 'segment', row: e, card: c, origin: c.title });
      else if (e.off_interview_demoted) items.push({ kind: 'demoted', row: e, card: c, origin: `${c.title} · off-interview` });
    }
  }
  const n = (k) => items.filter((i) => (k === 'segment' ? i.kind === 'segment' || i.kind === 'demoted' : i.kind === k)).length;
  const parts = [];
  const seg = n('segment');
  const sb = n('soundbite');
  const se = n('select');
  if (seg) parts.push(`${seg} segment${seg === 1 ? '' : 's'}`);
  if (sb) parts.push(`${sb} soundbite${sb === 1 ? '' : 's'}`);
  if (se) parts.push(`${se} select${se === 1 ? '' : 's'}`);
  return { items, countLine: parts.length ? `${parts.join(' · ')} · not exported, ↺ to put back` : '' };
}

// ---- theme cards ----------------------------------------------------------------------------

function averageConfidence(card) {
  const es = list(card && card.entries);
  if (!es.length) return 0;
  return es.reduce((s, e) => s + (Number(e.confidence) || 0), 0) / es.length;
}

function grade(conf) {
  const pct = Math.round((Number(conf) || 0) * 100);
  return pct >= 80 ? 'Strong' : pct >= 50 ? 'Likely' : 'Weak';
}

// How many trailing theme cards fold: a run of at least 2 unpinned discoveries averaging
// below 0.8.
function foldedCount(themes, pins) {
  const p = new Set(cleanPins(pins));
  let n = 0;
  for (let i = themes.length - 1; i >= 0; i--) {
    const c = themes[i];
    if (c.type !== 'discovery' || p.has(c.id) || averageConfidence(c) >= 0.8) break;
    n += 1;
  }
  return n >= 2 ? n : 0;
}

function visibleRows(card, state) {
  return list(card.entries).filter((e) => !isExcluded(state, e, card.id) && !e.off_interview_demoted);
}

function themeSummary(card, groups) {
  if (!card) return '';
  if (hasText(card.summary)) return card.summary.trim();
  const g = analysedGroups(groups)[0];
  const ts = g && g.analysis.raw && g.analysis.raw.theme_summaries;
  if (ts && typeof ts === 'object' && !Array.isArray(ts) && hasText(ts[card.title])) return ts[card.title].trim();
  return '';
}

function brollCards(cards, summaryFor) {
  return list(cards).filter((c) => (c.type === 'anchor' || c.type === 'discovery') && hasText(c.title)).map((c) => {
    const s = c.type === 'discovery' ? summaryFor(c) : '';
    return { id: c.id, title: c.title, text: s ? `${c.title}. ${s}` : c.title, type: c.type };
  });
}

// ---- the re-transcribe offer ----------------------------------------------------------------

const contentWord = (w) => !!w && /[\p{L}\p{N}]/u.test(String(w.text || ''));

// Why an interview's transcript is offered again ([] when it is not).
function retranscribeReasons(group, sourceChanged) {
  const t = group && group.transcript;
  if (!complete(t)) return [];
  const reasons = [];
  const subj = list(t.lines).filter((l) => l && !l.is_interviewer);
  const words = subj.flatMap((l) => list(l.words));
  if (words.length) {
    const twoSecs = subj.filter((l) => isNum(l.start_secs) && isNum(l.end_secs) && Math.abs(l.end_secs - l.start_secs - 2) <= 0.001).length;
    const content = words.filter(contentWord);
    const zero = content.filter((w) => w.end_secs === w.start_secs).length;
    if ((subj.length && twoSecs * 2 >= subj.length) || (content.length && zero * 10 >= content.length)) reasons.push('its word timings are unreliable (transcript health)');
  }
  if (sourceChanged) reasons.push('the transcription source changed and has not been applied yet');
  if (!isNum(t.pipeline_version) || t.pipeline_version < 1) reasons.push('transcribed by an older engine');
  return reasons;
}

// ---- transcript tags ------------------------------------------------------------------------

const cut = (s, n) => (s.length > n ? `${s.slice(0, n)}…` : s);

function cardTag(card) {
  if (card.type === 'hero') return '★';
  if (card.type === 'outside') return 'OTB';
  if (card.type === 'question') return `Q${card.question_index + 1}`;
  if (card.type === 'anchor') return `A${card.question_index + 1}`;
  return cut(card.title, 8);
}

function filterLabel(card) {
  if (card.type === 'question') return `Q${card.question_index + 1}`;
  if (card.type === 'anchor') return cut(card.title, 8);
  if (card.type === 'discovery') return cut(card.title, 10);
  if (card.type === 'outside') return 'OTB';
  return '★';
}

// group id → line index → the cards holding that line, in card order.
function lineCards(cards) {
  const out = new Map();
  for (const c of cards) {
    for (const e of c.entries) {
      if (!out.has(e.group_id)) out.set(e.group_id, new Map());
      const m = out.get(e.group_id);
      for (let i = e.lines[0]; i <= e.lines[e.lines.length - 1]; i++) {
        if (!m.has(i)) m.set(i, []);
        if (!m.get(i).includes(c)) m.get(i).push(c);
      }
    }
  }
  return out;
}

function lineTag(holding) {
  const cs = list(holding);
  if (!cs.length) return '';
  const themes = cs.filter((c) => c.type !== 'hero');
  if (cs[0].type !== 'hero' && themes.length > 1) return 'MULTI';
  return cardTag(cs[0]);
}

// ---- loading the editor's state -------------------------------------------------------------

const quoteWindow = (q) => (q && validWindow(q.soundbite_start, q.soundbite_end) ? [q.soundbite_start, q.soundbite_end] : null);

function sameQuote(a, b) {
  if (!a || !b || a.group_id !== b.group_id) return false;
  const wa = quoteWindow(a);
  const wb = quoteWindow(b);
  if (wa && wb) {
    const ov = Math.min(wa[1], wb[1]) - Math.max(wa[0], wb[0]);
    return ov > 0.5 * Math.max(wa[1] - wa[0], wb[1] - wb[0]);
  }
  return a.line_start === b.line_start && a.line_end === b.line_end;
}

// Same quotes collapse to one: each cluster keeps its last member on a current segment's
// bounds, else its last member. Answers {quotes, merged}.
function collapseQuotes(quotes, groups) {
  const bounds = new Set();
  for (const g of list(groups)) for (const s of segmentsOf(g)) { const r = segRange(s); if (r) bounds.add(`${g.id}|${r[0]}|${r[1]}`); }
  const clusters = [];
  for (const q of list(quotes)) {
    if (!q || typeof q !== 'object') continue;
    const c = clusters.find((cl) => cl.some((m) => sameQuote(m, q)));
    if (c) c.push(q); else clusters.push([q]);
  }
  const keep = new Set(clusters.map((c) => {
    const on = c.filter((q) => bounds.has(`${q.group_id}|${q.line_start}|${q.line_end}`));
    return on.length ? on[on.length - 1] : c[c.length - 1];
  }));
  const out = list(quotes).filter((q) => keep.has(q));
  return { quotes: out, merged: list(quotes).length - out.length };
}

function adoptRemovals(records, quotes) {
  const out = [];
  for (const r of list(records)) {
    if (r && typeof r === 'object' && typeof r.group_id === 'string') {
      const rec = { group_id: r.group_id, line_start: r.line_start, line_end: r.line_end };
      if (validWindow(r.soundbite_start, r.soundbite_end)) Object.assign(rec, { soundbite_start: r.soundbite_start, soundbite_end: r.soundbite_end });
      out.push(rec);
    } else if (typeof r === 'string') {
      const m = /^(.*):(\d+):(\d+)$/.exec(r);
      if (!m) continue;
      const [g, l0, l1] = [m[1], Number(m[2]), Number(m[3])];
      const timed = list(quotes).filter((q) => q && q.group_id === g && q.line_start === l0 && q.line_end === l1 && quoteWindow(q));
      if (timed.length > 1) continue;
      const rec = { group_id: g, line_start: l0, line_end: l1 };
      if (timed.length === 1) Object.assign(rec, { soundbite_start: timed[0].soundbite_start, soundbite_end: timed[0].soundbite_end });
      out.push(rec);
    }
  }
  return out;
}

export const TobrelCards = {
  sameQuote, collapseQuotes, adoptRemovals, retranscribeReasons,
  COLORS, EDITOR_KEYS, PINNABLE, SORTS, SORT_WORDS, emptyState, slugOf, normText, subjectsOf, analysedGroups,
  segmentDisplayWindow, buildMergedCards, isExcluded, isDemoted, orderedSubjectIds, cleanPins, canvasLayout, dropCards,
  nextSort, sortedBiteRows, railRows, selectsListRows, heroCounts, removedBox, averageConfidence, grade, foldedCount,
  visibleRows, themeSummary, brollCards, cardTag, filterLabel, lineCards, lineTag, deadAirTip, biteWindowOf,
  deliversSoundbite, showsSoundbite, showsSelect, validWindow,
};
