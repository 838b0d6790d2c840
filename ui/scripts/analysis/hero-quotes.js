// The page side of the soundbite rules: hero quotes made from hero segments and checked on
// every card build, the editor's "Add to Selects" and soundbite arrows, and the breath-bounded
import { TobrelPageLogic } from '../page-logic.js';
// end for the card model. The rules themselves are TobrelBites (bites.js).
import { TobrelBites as B } from './bites.js';
import { TobrelCards } from './concept-cards.js';
import { list } from '../page-kit.js';
import { saveProject, showStatusMessage } from '../ingest/workspace-slots.js';
import { interviewGroups } from '../ingest/workspace.js';
import { setActivityNote } from '../shell/slots.js';
import { _editorEdit, _editorStateLive, _getHeroQuoteByIdentity } from './slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const hasText = (s) => typeof s === 'string' && s.trim() !== '';
const cards = () => TobrelCards;
const segmentsOf = (g) => list(g && g.analysis && g.analysis.status === 'complete' && g.analysis.raw && g.analysis.raw.segments);
const rangeOf = (s) => {
  const l = list(s && s.lines);
  return Number.isInteger(l[0]) && Number.isInteger(l[1]) ? [l[0], l[1]] : null;
};
const segmentFor = (g, a, b) => segmentsOf(g).find((s) => { const r = rangeOf(s); return r && r[0] === a && r[1] === b; }) || null;
const ms = (v) => (isNum(v) ? Math.round(v * 1000) : null);
const sameDelivery = (a, b) => ms(a.bite_start) === ms(b.bite_start) && ms(a.bite_end) === ms(b.bite_end)
  && (a.select_text || null) === (b.select_text || null) && ms(a.select_start) === ms(b.select_start) && ms(a.select_end) === ms(b.select_end);

// A new quote for a hero segment, its soundbite the segment's own when that is clean.
function quoteFromSegment(group, segment, claims) {
  const [a, b] = rangeOf(segment);
  const q = { group_id: group.id, line_start: a, line_end: b };
  const own = segment.soundbite_text;
  if (hasText(own) && B.isPassingSoundbite(own) && !B.biteRejectReason(own)) q.soundbite_text = own;
  return B.deriveQuote(q, group, segment, claims);
}

// input: {groups, quotes, removed}. Adds quotes for new hero segments, re-derives old ones,
// keeps windows true, applies precedence with claims per segment and the interviewer gate.
// Answers {changed} (whether the project's quotes differ in what is saved) and the counts.
function prepareHeroQuotes(input) {
  B.beginBuild();
  const quotes = Array.isArray(input && input.quotes) ? input.quotes : [];
  const removed = list(input && input.removed);
  const byId = new Map(list(input && input.groups).filter((g) => g && typeof g.id === 'string').map((g) => [g.id, g]));
  const same = cards().sameQuote || ((x, y) => x.group_id === y.group_id && x.line_start === y.line_start && x.line_end === y.line_end);
  const counts = { created: 0, rederived: 0, kept: 0, moved: 0, suppressed: 0, unverifiable: 0, rematched: 0, retired: 0 };
  const claimsBySeg = new Map();
  const claimsFor = (g, a, b) => {
    const k = `${g}|${a}|${b}`;
    if (!claimsBySeg.has(k)) claimsBySeg.set(k, B.newClaims());
    return claimsBySeg.get(k);
  };
  let changed = false;

  for (const g of byId.values()) {
    for (const s of segmentsOf(g)) {
      const r = rangeOf(s);
      if (!s || !s.hero || !r) continue;
      if (quotes.some((q) => q && q.group_id === g.id && q.line_start === r[0] && q.line_end === r[1])) continue;
      const q = quoteFromSegment(g, s, B.newClaims());
      if (removed.some((rec) => rec && typeof rec === 'object' && same(rec, q))) continue;
      const twin = quotes.find((x) => x && x.group_id === g.id && sameDelivery(x, q));
      if (twin) { console.log(`[HERO] skipping a duplicate flag on ${g.id}:${r[0]}-${r[1]}`); continue; }
      quotes.push(q);
      counts.created++;
      changed = true;
    }
  }

  for (const q of quotes) {
    if (!q || typeof q !== 'object') continue;
    const g = byId.get(q.group_id);
    if (!g || !B.linesOf(g).length) continue;
    delete q._unverifiable;
    delete q._suppress_reason;
    const seg = segmentFor(g, q.line_start, q.line_end);
    if (q._filter_version !== B.FILTER_VERSION && seg) {
      B.deriveQuote(q, g, seg);
      counts.rederived++;
      changed = true;
    }
    const what = B.keepWindowTrue(q, g, seg);
    if (what in counts) counts[what]++;
    if (q._retired) continue;
    const seg2 = segmentFor(g, q.line_start, q.line_end);
    if (seg2) {
      const claims = claimsFor(g.id, q.line_start, q.line_end);
      const before = JSON.stringify(q);
      B.applyBitePrecedence(q, g, seg2, claims);
      B.applySelectPrecedence(q, g, seg2);
      if (JSON.stringify(q) !== before) changed = true;
    }
    B.interviewerGate(q, g);
  }
  noteKeptOut(quotes, byId);
  if (quotes.length) {
    console.log(`[BITEFIX] ${counts.moved} moved, ${counts.rederived} re-derived, ${counts.suppressed} suppressed, `
      + `${counts.unverifiable} unverifiable, ${counts.rematched} re-matched, ${counts.retired} retired`);
  }
  return { changed, counts };
}

// ---- page functions ---------------------------------------------------------------------

const pc = TobrelPageLogic.pageCalls('hero-quotes');
const { optional } = pc;
const groups = () => list(interviewGroups());
const groupById = (id) => groups().find((g) => g && g.id === id) || null;

function cycleSoundbite(uid, dir) {
  const q = optional(_getHeroQuoteByIdentity, uid);
  const g = q && groupById(q.group_id);
  const seg = g && segmentFor(g, q.line_start, q.line_end);
  if (!q || !g) return false;
  B.beginBuild();
  let moved = false;
  // The step has no undo of its own; the edit saves and redraws.
  const run = (state) => { void state; moved = B.cycleQuoteSoundbite(q, g, seg || { lines: [q.line_start, q.line_end] }, dir); };
  if (_editorEdit.provided) optional(_editorEdit, null, run); else run();
  return moved;
}

function addHeroQuote(groupId, lineStart, lineEnd) {
  const a = Number(lineStart);
  const b = Number(lineEnd);
  const live = optional(_editorStateLive);
  const g = groupById(groupId);
  if (!live || !g || !Number.isInteger(a) || !Number.isInteger(b)) return false;
  if (list(live.hero_quotes).some((q) => q && q.group_id === groupId && q.line_start === a && q.line_end === b)) return false;
  B.beginBuild();
  const seg = segmentFor(g, a, b) || { lines: [a, b] };
  const q = B.deriveQuote({ group_id: groupId, line_start: a, line_end: b }, g, seg);
  const same = cards().sameQuote;
  optional(_editorEdit, 'Add Hero Quote', (state) => {
    state.hero_quotes.push(q);
    if (same) state.removed_hero_quotes = state.removed_hero_quotes.filter((r) => !(r && typeof r === 'object' && same(r, q)));
  });
  return true;
}

// After an analysis: each timed quote takes the bounds of the segment its window overlaps most,
// then same quotes collapse. Answers {quotes, rematched, unmatched, merged}.
function syncQuotes(quotes, groupList) {
  const byId = new Map(list(groupList).filter((g) => g && typeof g.id === 'string').map((g) => [g.id, g]));
  let rematched = 0;
  let unmatched = 0;
  for (const q of list(quotes)) {
    const g = q && byId.get(q.group_id);
    if (!g || !isNum(q.soundbite_start) || !isNum(q.soundbite_end) || !(q.soundbite_end > q.soundbite_start)) continue;
    const l = B.segmentOverlappingMost(g, q.soundbite_start, q.soundbite_end);
    if (!l) { unmatched++; continue; }
    if (l[0] !== q.line_start || l[1] !== q.line_end) { q.line_start = l[0]; q.line_end = l[1]; rematched++; }
  }
  const collapse = cards().collapseQuotes;
  const out = collapse ? collapse(list(quotes), groupList) : { quotes: list(quotes), merged: 0 };
  return { quotes: out.quotes, rematched, unmatched, merged: out.merged };
}

function syncHeroQuotesToAnalysis() {
  const live = optional(_editorStateLive);
  if (!live) return null;
  const r = syncQuotes(live.hero_quotes, groups());
  live.hero_quotes = r.quotes;
  const parts = [];
  if (r.rematched) parts.push(`${r.rematched} hero quote${r.rematched === 1 ? '' : 's'} re-matched to updated segments`);
  if (r.merged) parts.push(`${r.merged} duplicate${r.merged === 1 ? '' : 's'} merged.`);
  if (parts.length) {
    optional(showStatusMessage, parts.join(' · '), 8000);
    optional(saveProject);
  }
  return r;
}

// The note on quotes kept in the project but out of the export; null when there are none.
function keptOutText(gone, outside) {
  const total = gone + outside;
  if (!total) return null;
  const clauses = [];
  if (gone) clauses.push(`${gone} ${gone === 1 ? 'points' : 'point'} at an interview that no longer exists`);
  if (outside) clauses.push(`${outside} ${outside === 1 ? 'plays' : 'play'} outside every analysed segment`);
  const s = total === 1 ? '' : 's';
  return { note: `${total} hero quote${s} left out of the export — ${clauses.join('; ')}. They are kept in the project; see the console for details.`,
    status: `${total} quote${s} kept out of the export` };
}

let lastKeptOut = '0:0';
function noteKeptOut(quotes, byId) {
  let gone = 0;
  let outside = 0;
  for (const q of quotes) {
    if (!q || typeof q !== 'object') continue;
    const g = byId.get(q.group_id);
    if (!g) { gone++; console.log(`[HERO] kept out: ${q.group_id}:${q.line_start}-${q.line_end} points at a missing interview`); continue; }
    if (segmentsOf(g).length && !segmentFor(g, q.line_start, q.line_end)) {
      outside++;
      console.log(`[HERO] kept out: ${q.group_id}:${q.line_start}-${q.line_end} plays outside every analysed segment`);
    }
  }
  const key = `${gone}:${outside}`;
  if (key === lastKeptOut) return;
  lastKeptOut = key;
  const t = keptOutText(gone, outside);
  optional(setActivityNote, 'hero-discards', t ? t.note : null);
  if (t) optional(showStatusMessage, t.status, 10000);
}

const breathBoundedEnd = (group, t) => B.breathBoundEnd(group, t);

export { prepareHeroQuotes as _prepareHeroQuotes, breathBoundedEnd as _breathBoundedEnd, cycleSoundbite, addHeroQuote, syncHeroQuotesToAnalysis, keptOutText };
