// The concept and card editor of the Analysis tab: the editor's state (saved with the project),
// its edits with their undo steps, the concept canvas, the by-subject and transcript views, the
// subject list and the view and inspector switches. The card model is TobrelCards
// (concept-cards.js); the soundbite rules, hero audition and pause regions plug in through
// guarded page calls when their modules are loaded.
import { safeHtml, trustedHtml } from '../escape.js';
import { TobrelPageLogic, plural, onProjectChange } from '../page-logic.js';
import { TobrelCards as C } from './concept-cards.js';
import { _breathBoundedEnd, _prepareHeroQuotes, addHeroQuote } from './hero-quotes.js';
import { regionChipsHtml, renderSuggestionsStrip } from './pause-decisions.js';
import { retranscribeInterview } from './analysis-run.js';
import { _getAuditionPlayback, _stopHeroAudition } from './hero-audition.js';
import { normalizeAnalysisSegments } from './analysis-segments.js';
import { byId, invoke, list } from '../page-kit.js';
import { transcriptionInFlight } from '../ingest/sync-state.js';
import { transcriptionSourceChangeOf } from '../ingest/sync-slots.js';
import { applyScriptedVocabulary } from '../ingest/scripted-slots.js';
import { brollInspectorLineHtml, brollInspectorPlayerHidden, brollRefreshLeftBlock, brollStripHtml, brollViewRefreshToggle, renderBrollView } from '../ingest/broll-slots.js';
import { saveProject, showStatusMessage } from '../ingest/workspace-slots.js';
import { interviewGroups, projectPausePolicy } from '../ingest/workspace.js';
import { resolveGroupTcClock } from '../ingest/timeline.js';
import { currentTab, analysisDrawerLock, setExportCompleted } from '../shell/shell-state.js';
import { pushUndoAction, updateTabCompletionDots } from '../shell/slots.js';
import * as slots from './slots.js';
import { briefQuestions, thematicAnchors } from './analysis-state.js';
import { _analysisFacesPresent, _analysisSurfaceState, _analysisViewForProject, _pickerClose, applyScriptedViewToggle, pickerChips, pickerMaybeShow, playerChipHtml, playerLineChipHtml, renderAnalysisScriptList, renderAnalysisSurface, renderByScriptView, renderCoverageMap, reviewExit, reviewResync, reviewStart } from './slots.js';

const W = window;
const html = safeHtml;
const raw = trustedHtml;
const hasText = (s) => typeof s === 'string' && s.trim() !== '';
const complete = (m) => !!m && typeof m === 'object' && m.status === 'complete';
const { optional } = TobrelPageLogic.pageCalls('concepts');
const groups = () => list(interviewGroups());
const copy = (v) => JSON.parse(JSON.stringify(v));

// ---- editor state -------------------------------------------------------------------------

let editor = C.emptyState();
const uids = new WeakMap();
let uidCount = 0;
function uidOf(q) {
  if (!uids.has(q)) { uidCount += 1; uids.set(q, `hq_${Date.now().toString(36)}_${uidCount.toString(36)}`); }
  return uids.get(q);
}

function getEditorState() {
  const out = {};
  for (const k of C.EDITOR_KEYS) out[k] = copy(list(editor[k]));
  return out;
}

// Takes an object of the seven lists, or the seven lists in their order.
function setEditorState(...args) {
  const given = args.length === 1 && args[0] && typeof args[0] === 'object' && !Array.isArray(args[0]) ? args[0]
    : Object.fromEntries(C.EDITOR_KEYS.map((k, i) => [k, args[i]]));
  const next = C.emptyState();
  for (const k of C.EDITOR_KEYS) next[k] = copy(list(given[k]));
  next.pinned_themes = C.cleanPins(next.pinned_themes);
  next.card_order = next.card_order.filter((s) => typeof s === 'string');
  next.hero_quotes = next.hero_quotes.filter((q) => q && typeof q === 'object');
  const { quotes, merged } = C.collapseQuotes(next.hero_quotes, groups());
  next.hero_quotes = quotes;
  next.removed_hero_quotes = C.adoptRemovals(next.removed_hero_quotes, quotes);
  editor = next;
  lastPinReport = '';
  if (merged) optional(showStatusMessage, `${merged} duplicate${merged === 1 ? '' : 's'} merged.`, 8000);
}

function migrateEditorStateGroupIds(remapArg, dropArg) {
  const remap = remapArg && remapArg.remap && typeof remapArg.remap === 'object' ? remapArg.remap : (remapArg || {});
  const drop = new Set(list(dropArg !== undefined ? dropArg : remapArg && remapArg.dropIds));
  const counts = { followed: 0, dropped: 0, exFollowed: 0, exDropped: 0 };
  const move = (x, field, kind) => {
    if (!x || typeof x !== 'object') return x;
    if (drop.has(x[field])) { counts[kind === 'q' ? 'dropped' : 'exDropped'] += 1; return null; }
    if (Object.prototype.hasOwnProperty.call(remap, x[field])) { counts[kind === 'q' ? 'followed' : 'exFollowed'] += 1; return { ...x, [field]: remap[x[field]] }; }
    return x;
  };
  editor.hero_quotes = editor.hero_quotes.map((q) => move(q, 'group_id', 'q')).filter(Boolean);
  editor.excluded_segments = editor.excluded_segments.map((x) => move(x, 'group_id', 'x')).filter(Boolean);
  const quiet = (x) => {
    if (!x || typeof x !== 'object') return x;
    if (drop.has(x.group_id)) return null;
    return Object.prototype.hasOwnProperty.call(remap, x.group_id) ? { ...x, group_id: remap[x.group_id] } : x;
  };
  editor.removed_hero_quotes = editor.removed_hero_quotes.map(quiet).filter(Boolean);
  editor.off_interview_kept = editor.off_interview_kept.map(quiet).filter(Boolean);
  editor.subject_order = editor.subject_order.map((e) => (e && typeof e === 'object'
    ? { ...e, subject_ids: list(e.subject_ids).filter((id) => !drop.has(id)).map((id) => remap[id] || id) } : e));
  const { quotes, merged } = C.collapseQuotes(editor.hero_quotes, groups());
  editor.hero_quotes = quotes;
  const parts = [];
  if (counts.followed) parts.push(`${counts.followed} hero quote${counts.followed === 1 ? '' : 's'} followed the regrouped interview`);
  if (merged) parts.push(`${merged} duplicate${merged === 1 ? '' : 's'} removed`);
  if (counts.dropped) parts.push(`${counts.dropped} hero quote${counts.dropped === 1 ? '' : 's'} dropped (interview no longer exists)`);
  if (counts.exFollowed) parts.push(`${counts.exFollowed} excluded segment${counts.exFollowed === 1 ? '' : 's'} followed`);
  if (counts.exDropped) parts.push(`${counts.exDropped} excluded segment${counts.exDropped === 1 ? '' : 's'} dropped`);
  if (parts.length) optional(showStatusMessage, `Regroup: ${parts.join(', ')}.`, 8000);
}

// ---- cards --------------------------------------------------------------------------------

function buildMergedCards() {
  const gs = groups();
  // Segment bounds are settled by the soundbite rules' module once per analysis.
  for (const g of C.analysedGroups(gs)) optional(normalizeAnalysisSegments, g, g.analysis);
  return C.buildMergedCards({
    groups: gs,
    questions: list(briefQuestions()),
    anchors: list(thematicAnchors()),
    state: editor,
    hooks: {
      breathEnd: (g, t) => optional(_breathBoundedEnd, g, t),
      // Creates quotes from hero segments, re-matches and refreshes them and checks their
      // windows and claims; it says when it changed what the project holds.
      prepareQuotes: (ctx) => { const out = optional(_prepareHeroQuotes, ctx); if (out && out.changed) save(); },
      uidOf,
      log: (line) => console.log(line),
    },
  });
}

const heroCard = (cards) => (cards || buildMergedCards()).find((c) => c.type === 'hero') || null;
const orderedSubjectIdsForCard = (card) => C.orderedSubjectIds(card, editor.subject_order);
const heroShowsBite = (row) => !!row && C.showsSoundbite(row) && !!C.biteWindowOf(row);
const getBiteSortedUids = () => C.sortedBiteRows(heroCard(), session.sort, editor.subject_order).map((r) => r._hero_uid);

function getHeroQuoteByIdentity(identity) {
  if (identity && typeof identity === 'object') {
    return editor.hero_quotes.find((q) => q.group_id === identity.group_id && q.line_start === identity.line_start && q.line_end === identity.line_end) || null;
  }
  return editor.hero_quotes.find((q) => uidOf(q) === identity || `${q.group_id}:${q.line_start}:${q.line_end}` === identity) || null;
}

const pinnableTypes = () => C.PINNABLE.slice();
const getPinnedThemes = () => editor.pinned_themes.slice();
const themeSummaryFor = (card) => C.themeSummary(typeof card === 'string' ? buildMergedCards().find((c) => c.id === card) : card, groups());
const brollConceptCards = () => C.brollCards(buildMergedCards(), themeSummaryFor);

// ---- edits --------------------------------------------------------------------------------

function invalidateExport() {
  setExportCompleted(false);
  optional(updateTabCompletionDots);
}

function save() {
  if (!saveProject.provided) return Promise.resolve();
  return Promise.resolve().then(() => saveProject()).catch((e) => console.warn('[concepts] save failed:', e));
}

// A copy of the editor state that keeps each quote's identity, so review mode and the rail
// still know a quote after undo and redo.
function snapshot() {
  return { state: copy(editor), uids: editor.hero_quotes.map(uidOf) };
}

function restore(snap) {
  editor = copy(snap.state);
  editor.hero_quotes.forEach((q, i) => uids.set(q, snap.uids[i]));
  invalidateExport();
  save();
  redraw();
}

// Runs `change` on the editor state; when it changed anything the step is undoable under
// `label`, the export goes stale and the project is saved.
function edit(label, change) {
  const before = snapshot();
  const out = change();
  const after = snapshot();
  if (JSON.stringify(before.state) === JSON.stringify(after.state)) return out;
  if (label) optional(pushUndoAction, { label, undo: () => restore(before), redo: () => restore(after) });
  invalidateExport();
  save();
  redraw();
  return out;
}

const segKey = (g, l0, l1, card) => ({ group_id: g, line_start: Number(l0), line_end: Number(l1), card_id: card });
const sameEntry = (x, k) => x && x.group_id === k.group_id && x.line_start === k.line_start && x.line_end === k.line_end && x.card_id === k.card_id;

function rowExists(k) {
  const card = buildMergedCards().find((c) => c.id === k.card_id);
  return !!card && card.entries.some((e) => e.group_id === k.group_id && e.lines[0] === k.line_start && e.lines[e.lines.length - 1] === k.line_end);
}

function excludeSegment(g, l0, l1, cardId) {
  const k = segKey(g, l0, l1, cardId);
  if (!rowExists(k) || editor.excluded_segments.some((x) => sameEntry(x, k))) return false;
  edit('Exclude segment', () => { editor.excluded_segments.push(k); });
  return true;
}

function restoreSegment(g, l0, l1, cardId) {
  const k = segKey(g, l0, l1, cardId);
  if (!editor.excluded_segments.some((x) => sameEntry(x, k))) return false;
  edit('Restore segment', () => { editor.excluded_segments = editor.excluded_segments.filter((x) => !sameEntry(x, k)); });
  return true;
}

function keepOffInterviewSegment(g, l0, l1, cardId) {
  const k = segKey(g, l0, l1, cardId);
  if (!rowExists(k) || editor.off_interview_kept.some((x) => sameEntry(x, k))) return false;
  edit('Restore off-interview segment', () => { editor.off_interview_kept.push(k); });
  return true;
}

let lastPinReport = '';
function reportStalePins(cards) {
  const { stale } = C.canvasLayout(cards, editor.pinned_themes);
  const line = stale.length ? `[PIN] ${plural(stale.length, 'pinned theme')} name no current card: ${stale.join(', ')}` : '';
  if (line && line !== lastPinReport) console.log(line);
  lastPinReport = line;
}

function togglePinnedTheme(id) {
  const card = buildMergedCards().find((c) => c.id === id);
  const pinned = editor.pinned_themes.includes(id);
  if (!pinned && (!card || !C.PINNABLE.includes(card.type))) return false;
  edit(pinned ? 'Unpin theme' : 'Pin theme', () => {
    editor.pinned_themes = pinned ? editor.pinned_themes.filter((p) => p !== id) : [...editor.pinned_themes, id];
  });
  return !pinned;
}

function setPinnedThemes(ids) {
  const next = C.cleanPins(ids);
  if (JSON.stringify(next) === JSON.stringify(editor.pinned_themes)) return false;
  edit('Set focus themes', () => { editor.pinned_themes = next; });
  return true;
}

function resetCardOrder() {
  if (!editor.card_order.length) return;
  edit('Reorder cards', () => { editor.card_order = []; });
}

function dropConceptCards(focusIds, themeIds) {
  const cards = buildMergedCards();
  const drawn = cards.filter((c) => C.PINNABLE.includes(c.type)).map((c) => c.id);
  const out = C.dropCards({ drawn, focus: focusIds, themes: themeIds, pins: editor.pinned_themes });
  edit(out.label, () => { editor.card_order = out.card_order; editor.pinned_themes = out.pinned_themes; });
}

function reorderSubjects(cardId, subjectIds) {
  const ids = list(subjectIds).filter((id, i, a) => typeof id === 'string' && a.indexOf(id) === i);
  edit('Reorder subjects', () => {
    const rest = editor.subject_order.filter((e) => !(e && e.card_id === cardId));
    editor.subject_order = [...rest, { card_id: cardId, subject_ids: ids }];
  });
}

// Switches a quote's soundbite ("bite") or select off or on; answers whether it is now off,
// or null when the quote is not on the Selects card.
function toggleHeroProduct(identity, which) {
  const q = getHeroQuoteByIdentity(identity);
  if (!q || (which !== 'bite' && which !== 'select')) return null;
  const row = (heroCard() || { entries: [] }).entries.find((r) => r._hero_uid === uidOf(q));
  if (!row) return null;
  const field = which === 'bite' ? 'bite_excluded' : 'select_excluded';
  const off = !row[field];
  const noun = which === 'bite' ? 'soundbite' : 'select';
  if (off) {
    const a = optional(_getAuditionPlayback);
    if (a && typeof a.key === 'string' && a.key.startsWith(`${uidOf(q)}|`)) optional(_stopHeroAudition);
  }
  edit(`${off ? 'Exclude' : 'Include'} ${noun}`, () => { q[field] = off; });
  return off;
}

function removeHeroQuote(g, l0, l1) {
  const a = Number(l0);
  const b = Number(l1);
  const hit = editor.hero_quotes.filter((q) => q.group_id === g && q.line_start === a && q.line_end === b);
  edit('Remove Hero Quote', () => {
    const recs = hit.length ? hit.map((q) => {
      const r = { group_id: g, line_start: a, line_end: b };
      if (C.validWindow(q.soundbite_start, q.soundbite_end)) Object.assign(r, { soundbite_start: q.soundbite_start, soundbite_end: q.soundbite_end });
      return r;
    }) : [{ group_id: g, line_start: a, line_end: b }];
    for (const r of recs) if (!editor.removed_hero_quotes.some((x) => JSON.stringify(x) === JSON.stringify(r))) editor.removed_hero_quotes.push(r);
    editor.hero_quotes = editor.hero_quotes.filter((q) => !hit.includes(q));
  });
}

// ---- session ------------------------------------------------------------------------------

const session = { view: 'concept', sort: 'relevance', open: new Set(), showFolded: false, subject: null, inspector: 'detail',
  speaker: 'All', cardFilters: new Set(), selected: null, warmed: false };

// The previous project's views go with it: nothing of its cards stays on screen.
function resetAnalysisViewSession() {
  Object.assign(session, { view: 'concept', sort: 'relevance', open: new Set(), showFolded: false, subject: null,
    speaker: 'All', cardFilters: new Set(), selected: null });
  optional(reviewExit);
  optional(_pickerClose);
  closeMenu();
  for (const [v, id] of Object.entries(VIEWS)) { const el = byId(id); if (el) el.hidden = v !== 'concept'; }
  for (const b of document.querySelectorAll('#results-view-toggle .seg-btn')) b.classList.toggle('active', b.id === 'btn-view-concept');
  document.querySelectorAll('#analysis-concepts .cc-canvas').forEach((n) => n.remove());
  const empty = document.querySelector('#analysis-concepts > .empty-state');
  if (empty) empty.hidden = false;
  for (const id of ['analysis-by-subject', 'transcript-filter-bar', 'transcript-full-body']) { const el = byId(id); if (el) el.innerHTML = ''; }
}

// ---- drawing ------------------------------------------------------------------------------

const subjectOf = (id) => C.subjectsOf(groups()).find((s) => s.id === id) || null;
const lineText = (g, l0, l1) => {
  const lines = list(g && g.transcript && g.transcript.lines);
  const out = [];
  for (let i = l0; i <= l1; i++) if (lines[i] && !lines[i].is_interviewer) out.push(String(lines[i].text || '').trim());
  return out.join(' ');
};
const groupOf = (id) => groups().find((g) => g && g.id === id) || null;
const rowAttrs = (e, card) => raw(html` data-group-id="${e.group_id}" data-line-start="${e.lines[0]}" data-line-end="${e.lines[e.lines.length - 1]}" data-card-id="${card.id}"`);
const chip = (e, label) => (playerChipHtml.provided ? raw(optional(playerChipHtml, e.group_id, e.lines[0], e.lines[e.lines.length - 1], label) || '') : '');
// The row's pauses and crew talk, each with the state it rests in and the action that flips it.
const regionChips = (e) => {
  const a = e.lines[0];
  const b = e.lines[e.lines.length - 1];
  const chips = optional(regionChipsHtml, e.group_id, a, b);
  return chips ? raw(`<span class="cc-regions">${chips}</span>`) : '';
};
const subjectBadge = (s) => (s ? html`<span class="cc-subject" style="--subject:${s.color}" title="${s.name}">${s.code}</span>` : '');
const pct = (c) => `${Math.round((Number(c) || 0) * 100)}%`;

function rowHtml(e, card, { excluded = false } = {}) {
  const qn = card.type === 'question' && Array.isArray(e.multi_q)
    ? e.multi_q.filter((k) => k !== card.question_index).map((k) => `Q${k + 1}`) : [];
  const also = qn.length ? html`<span class="cc-also">also answers ${qn.join(', ')}</span>` : '';
  const text = e.summary || lineText(groupOf(e.group_id), e.lines[0], e.lines[e.lines.length - 1]);
  const act = excluded ? html`<button type="button" class="cc-act" data-cact="restore" title="Restore segment">↺</button>`
    : html`<button type="button" class="cc-act" data-cact="exclude" title="Exclude segment">×</button>`;
  return html`<div class="cc-row seg-row-v2"${rowAttrs(e, card)}>${subjectBadge(e.subject)}<span class="cc-text seg-text">${text}</span>${also}${regionChips(e)}<span class="cc-conf">${pct(e.confidence)}</span>${chip(e, e.subject ? e.subject.code : '')}${act}</div>`;
}

function heroRowHtml(r, card, kind) {
  const text = kind === 'select' ? r.select_text : (r.bite_text || r.soundbite_text);
  const dead = r.dead_air_count ? html`<span class="cc-dead" title="${C.deadAirTip(r, optional(resolveGroupTcClock, groupOf(r.group_id)))}">${Math.round(r.dead_air_secs)}s gap</span>` : '';
  const note = r.bite_alt_take && kind === 'bite' ? html`<span class="cc-note">alternate take</span>` : '';
  const field = kind === 'select' ? 'select' : 'bite';
  return html`<div class="cc-row cc-hero-row seg-row-v2"${rowAttrs(r, card)} data-uid="${r._hero_uid}" data-kind="${field}">${subjectBadge(r.subject)}<span class="cc-text seg-text">${text}</span>${note}${dead}${chip(r, r.subject ? r.subject.code : '')}<button type="button" class="cc-act" data-cact="toggle-hero" data-which="${field}" title="${kind === 'select' ? 'Exclude select' : 'Exclude soundbite'}">×</button></div>`;
}

function heroCardHtml(card) {
  const counts = C.heroCounts(card);
  const rail = C.railRows(card, session.sort, editor.subject_order).filter((r) => !session.subject || r.group_id === session.subject);
  const selects = C.selectsListRows(card).filter((r) => !session.subject || r.group_id === session.subject);
  const bySubject = orderedSubjectIdsForCard(card).map((id) => {
    const rows = selects.filter((r) => r.group_id === id);
    if (!rows.length) return '';
    const s = subjectOf(id);
    return html`<div class="cc-subject-block cc-subject-drag" data-subject-id="${id}" draggable="true"><div class="cc-subject-name">${s ? s.name : id}</div>${rows.map((r) => heroRowHtml(r, card, 'select'))}</div>`;
  });
  return html`<section class="cc-card cc-hero" data-card-id="${card.id}"><header class="cc-head"><span class="cc-title">★ Selects</span><span class="cc-count">${plural(counts.soundbites, 'soundbite')} · ${plural(counts.selects, 'select')}</span><button type="button" class="btn btn-quiet btn-tiny" data-cact="review" title="Hear each soundbite and decide by keyboard">Review</button></header>
<div class="cc-rail"><div class="cc-rail-head">Soundbites <button type="button" class="btn btn-quiet btn-tiny cc-sort" data-cact="sort">${C.SORT_WORDS[session.sort]}</button></div>${rail.map((r) => heroRowHtml(r, card, 'bite'))}</div>
<div class="cc-selects cc-subject-zone" data-card-id="${card.id}"><div class="cc-rail-head">Selects</div>${bySubject}</div></section>`;
}

function themeCardHtml(card, pinned) {
  const order = orderedSubjectIdsForCard(card);
  const rank = (e) => order.indexOf(e.group_id);
  const rows = C.visibleRows(card, editor).filter((e) => !session.subject || e.group_id === session.subject)
    .map((e, i) => [e, i]).sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1]).map(([e]) => e);
  const chips = order.length > 1 ? html`<div class="cc-subjects cc-subject-zone" data-card-id="${card.id}" title="Drag to order the subjects on this card">${order.map((id) => {
    const s = subjectOf(id);
    return html`<span class="cc-subject cc-subject-drag" draggable="true" data-subject-id="${id}" style="--subject:${s ? s.color : '#62626c'}">${s ? s.code : id}</span>`;
  })}</div>` : '';
  const open = session.open.has(card.id);
  const shown = open ? rows : rows.slice(0, 3);
  const more = rows.length > 3 && !open ? html`<button type="button" class="cc-more" data-cact="more">· ${rows.length - 3} more</button>` : '';
  const conf = C.averageConfidence(card);
  const summary = themeSummaryFor(card);
  const strip = raw(optional(brollStripHtml, card) || '');
  return html`<section class="cc-card cc-theme${pinned ? ' is-pinned' : ''}" data-card-id="${card.id}" data-type="${card.type}" draggable="true"><header class="cc-head"><span class="cc-grip" aria-hidden="true">⋮⋮</span><span class="cc-title">${card.title}</span><span class="cc-grade" title="${pct(conf)} confidence">${C.grade(conf)}</span><span class="cc-count">${card.entries.length}</span><button type="button" class="cc-pin${pinned ? ' is-on' : ''}" data-cact="pin" title="${pinned ? 'Unpin theme' : 'Pin theme'}">${pinned ? '◆' : '◇'}</button></header>${chips}${summary ? html`<div class="cc-summary">${summary}</div>` : ''}${shown.map((e) => rowHtml(e, card))}${more}${strip}</section>`;
}

function removedHtml(cards) {
  const box = C.removedBox(cards, editor);
  if (!box.items.length) return '';
  const items = box.items.map((i) => {
    const e = i.row;
    const card = i.card || { id: 'hero-quotes' };
    const text = i.kind === 'select' ? e.select_text : i.kind === 'soundbite' ? (e.bite_text || e.soundbite_text) : (e.summary || '');
    const act = i.kind === 'segment' ? 'restore' : i.kind === 'demoted' ? 'keep' : 'toggle-hero';
    const which = i.kind === 'select' ? 'select' : 'bite';
    return html`<div class="cc-removed-item seg-row-v2"${rowAttrs(e, card)} data-uid="${e._hero_uid || ''}"><span class="cc-origin">${i.origin}</span>${subjectBadge(e.subject)}<span class="cc-text">${text}</span><button type="button" class="cc-act" data-cact="${act}" data-which="${which}" title="Put back">↺</button></div>`;
  });
  return html`<section class="cc-removed" id="cc-removed"><div class="cc-removed-head">Removed · <span class="cc-removed-count">${box.countLine}</span></div>${items}</section>`;
}

function renderMergedCards() {
  const host = byId('analysis-concepts');
  if (!host) return;
  const cards = buildMergedCards();
  reportStalePins(cards);
  if (!cards.length) {
    host.querySelectorAll('.cc-canvas').forEach((n) => n.remove());
    const empty = host.querySelector(':scope > .empty-state');
    if (empty) empty.hidden = false;
    return;
  }
  if (!session.warmed) {
    session.warmed = true;
    try { invoke('warm_edge_model', {}).catch(() => {}); } catch (_) { /* its answer does not matter */ }
  }
  const empty = host.querySelector(':scope > .empty-state');
  if (empty) empty.hidden = true;
  const lay = C.canvasLayout(cards, editor.pinned_themes);
  const themes = lay.themes.filter((c) => !(c.type === 'anchor' && !c.entries.length));
  const folded = session.showFolded ? 0 : C.foldedCount(themes, editor.pinned_themes);
  const drawn = folded ? themes.slice(0, themes.length - folded) : themes;
  const reset = editor.card_order.length ? html`<button type="button" class="btn btn-quiet btn-tiny" data-cact="reset-order">Reset to suggested order</button>` : '';
  const foldLine = folded ? html`<button type="button" class="cc-fold" data-cact="show-folded">${plural(folded, 'more theme')} · show all</button>` : '';
  const outside = lay.outside && C.visibleRows(lay.outside, editor).length ? themeCardHtml(lay.outside, false) : '';
  const nav = [lay.hero, ...lay.focus, ...lay.themes, lay.outside].filter(Boolean).map((c) => (c.type === 'anchor' && !c.entries.length
    ? html`<span class="cc-nav-item is-empty" data-card-id="${c.id}"><span class="cc-nav-title">${c.title}</span><span class="cc-nav-note">No segments matched this anchor yet — a re-run assigns them</span></span>`
    : html`<button type="button" class="cc-nav-item" data-cact="goto" data-card-id="${c.id}"><span class="cc-nav-title">${c.title}</span><span class="cc-count">${c.entries.length}</span></button>`));
  const markup = html`<div class="cc-canvas"><nav class="cc-nav">${nav}</nav><div class="cc-bar">${reset}</div>${lay.hero ? heroCardHtml(lay.hero) : ''}
<div class="cc-section cc-focus" data-section="focus"><div class="cc-section-title">Your focus</div>${lay.focus.length ? lay.focus.map((c) => themeCardHtml(c, true)) : html`<div class="cc-drop-hint">Drag a theme here to lead with it</div>`}</div>
<div class="cc-section cc-themes" data-section="themes"><div class="cc-section-title">Themes</div>${drawn.map((c) => themeCardHtml(c, false))}${foldLine}</div>${outside}${raw(removedHtml(cards))}</div>`;
  const old = host.querySelector('.cc-canvas');
  if (old) old.outerHTML = String(markup); else host.insertAdjacentHTML('beforeend', String(markup));
}

// ---- left panel ---------------------------------------------------------------------------

const retranscribeReasons = (g) => C.retranscribeReasons(g, !!optional(transcriptionSourceChangeOf, g));

function retranscribeButtonHtml(g) {
  const reasons = retranscribeReasons(g);
  if (!reasons.length) return '';
  const busy = transcriptionInFlight() || !!analysisDrawerLock();
  const tip = busy ? 'Transcription in progress — Re-transcribe is unavailable until it finishes'
    : `Re-transcribe this interview — replaces its transcript and speech map. Shown because: ${reasons.join(' · ')}`;
  return html`<button type="button" class="btn btn-quiet btn-tiny retranscribe-btn" data-lact="retranscribe" data-group-id="${g.id}" title="${tip}"${busy ? raw(' disabled') : ''}>Re-transcribe</button>`;
}

function paintRetranscribeButtons() {
  for (const row of document.querySelectorAll('#analysis-subject-list .cc-subject-row')) {
    const g = groupOf(row.dataset.groupId);
    const slot = row.querySelector('.subject-retx');
    if (slot) slot.innerHTML = g ? String(retranscribeButtonHtml(g)) : '';
  }
}

// The list's empty state ("Complete ingest first") stands while no transcript is complete;
// it is kept, hidden, while the subjects are listed, so it can come back when they go.
// While the transcription runs, ingest is done: the state says what the list waits for.
let emptyNode = null;
let emptySaysTranscribing = false;
const EMPTY_TITLE = 'Complete ingest first';
function paintEmptyWords() {
  const title = emptyNode.querySelector('.empty-title');
  const sub = emptyNode.querySelector('.empty-sub');
  const busy = transcriptionInFlight();
  if (busy) {
    if (title) title.textContent = 'Transcription in progress';
    if (sub) sub.textContent = 'Each transcript appears here as soon as it is ready';
  } else if (emptySaysTranscribing) {
    if (title) title.textContent = EMPTY_TITLE;
    optional(applyScriptedVocabulary);
  }
  emptySaysTranscribing = busy;
}
function subjectListEmpty(el, on) {
  const here = el.querySelector(':scope > .empty-state');
  if (here) emptyNode = here;
  if (!emptyNode) return;
  if (!here) el.prepend(emptyNode);
  if (emptyNode.hidden !== !on) {
    emptyNode.hidden = !on;
    if (on && !emptySaysTranscribing) optional(applyScriptedVocabulary);
  }
  if (on) paintEmptyWords();
}

function renderAnalysisSubjectList() {
  const el = byId('analysis-subject-list');
  if (!el) return;
  // With scripts the script face owns the list (and names the interviews in it).
  if ((optional(_analysisFacesPresent) || {}).script) { optional(renderAnalysisScriptList); return; }
  const gs = groups().filter((g) => g && complete(g.transcript));
  if (!gs.length) {
    el.querySelectorAll('.cc-subject-row').forEach((n) => n.remove());
    subjectListEmpty(el, true);
    optional(brollRefreshLeftBlock);
    return;
  }
  const cards = buildMergedCards();
  const subjects = new Map(C.subjectsOf(groups()).map((s) => [s.id, s]));
  const rows = gs.map((g) => {
    const s = subjects.get(g.id);
    const n = cards.filter((c) => c.type !== 'hero').reduce((k, c) => k + c.entries.filter((e) => e.group_id === g.id).length, 0);
    const name = s ? s.name : (hasText(g.subject_name) ? g.subject_name.trim() : 'Unnamed');
    const on = session.subject === g.id ? ' is-active' : '';
    return html`<div class="subject-row cc-subject-row${raw(on)}" data-group-id="${g.id}"><button type="button" class="subject-pick" data-lact="filter" data-group-id="${g.id}"><span class="cc-dot" style="--subject:${s ? s.color : '#62626c'}"></span><span class="subject-name">${name}</span><span class="subject-count">${s ? n : 'not analysed'}</span></button><span class="subject-retx"></span></div>`;
  });
  el.querySelectorAll('.cc-subject-row').forEach((n) => n.remove());
  subjectListEmpty(el, false);
  el.insertAdjacentHTML('afterbegin', rows.map(String).join(''));
  paintRetranscribeButtons();
  optional(brollRefreshLeftBlock);
}

function filterAnalysisSubject(id) {
  session.subject = typeof id === 'string' && id ? id : null;
  redraw();
}

// ---- by subject ---------------------------------------------------------------------------

function renderBySubject() {
  const el = byId('analysis-by-subject');
  if (!el) return;
  const cards = buildMergedCards();
  const subjects = C.subjectsOf(groups()).filter((s) => !session.subject || s.id === session.subject);
  const questions = cards.filter((c) => c.type === 'question');
  const blocks = subjects.map((s) => {
    const of = (c) => C.visibleRows(c, editor).filter((e) => e.group_id === s.id);
    const hero = cards.find((c) => c.type === 'hero');
    const sel = hero ? hero.entries.filter((r) => r.group_id === s.id && C.showsSoundbite(r) && !r.bite_excluded) : [];
    const covered = questions.filter((q) => of(q).length).length;
    const sect = (title, body) => html`<div class="bs-section"><div class="bs-title">${title}</div>${body}</div>`;
    const parts = [];
    if (sel.length) parts.push(sect('Selects', sel.map((r) => heroRowHtml(r, hero, 'bite'))));
    for (const c of cards.filter((x) => x.type === 'anchor')) if (of(c).length) parts.push(sect(c.title, of(c).map((e) => rowHtml(e, c))));
    for (const q of questions) {
      const rows = of(q);
      parts.push(sect(`Q${q.question_index + 1} · ${q.title}`, rows.length ? rows.map((e) => rowHtml(e, q)) : html`<div class="bs-none">No clean answer found</div>`));
    }
    for (const c of cards.filter((x) => x.type === 'discovery')) if (of(c).length) parts.push(sect(c.title, of(c).map((e) => rowHtml(e, c))));
    const otb = cards.find((c) => c.type === 'outside');
    if (otb && of(otb).length) parts.push(sect('Outside the Brief', of(otb).map((e) => rowHtml(e, otb))));
    return html`<section class="bs-subject" data-group-id="${s.id}"><header class="bs-head">${subjectBadge(s)}<span class="bs-name">${s.name}</span><span class="bs-coverage">${covered}/${questions.length}</span></header>${parts}</section>`;
  });
  el.innerHTML = String(html`${blocks}`);
}

// ---- transcript ---------------------------------------------------------------------------

function renderTranscriptView() {
  const bar = byId('transcript-filter-bar');
  const body = byId('transcript-full-body');
  if (!bar || !body) return;
  const cards = buildMergedCards();
  const held = C.lineCards(cards);
  const speakers = ['All', 'SUBJ only', 'INTVW only', 'Unassigned'];
  const cardChips = cards.filter((c) => c.type !== 'hero' && c.entries.length);
  bar.innerHTML = String(html`${speakers.map((s) => html`<button type="button" class="tf-chip${session.speaker === s && !session.cardFilters.size ? ' is-on' : ''}" data-tact="speaker" data-value="${s}">${s}</button>`)}<span class="tf-sep"></span>${cardChips.map((c) => html`<button type="button" class="tf-chip${session.cardFilters.has(c.id) ? ' is-on' : ''}" data-tact="card" data-value="${c.id}" title="${c.title}">${C.filterLabel(c)}</button>`)}`);
  const blocks = groups().filter((g) => g && complete(g.transcript) && (!session.subject || g.id === session.subject)).map((g) => {
    const m = held.get(g.id) || new Map();
    const s = subjectOf(g.id);
    const lines = list(g.transcript.lines).map((l, i) => {
      const hold = m.get(i) || [];
      if (session.cardFilters.size) { if (!hold.some((c) => session.cardFilters.has(c.id))) return ''; }
      else if (session.speaker === 'SUBJ only' && l.is_interviewer) return '';
      else if (session.speaker === 'INTVW only' && !l.is_interviewer) return '';
      else if (session.speaker === 'Unassigned' && hold.length) return '';
      const tag = C.lineTag(hold);
      const lineChip = playerLineChipHtml.provided ? raw(optional(playerLineChipHtml, g.id, i, s ? s.code : '') || '') : '';
      return html`<div class="t-line${l.is_interviewer ? ' is-interviewer' : ''}" data-group-id="${g.id}" data-line-idx="${i}"><button type="button" class="t-speaker" data-tact="toggle-speaker" title="Switch speaker">${l.is_interviewer ? 'INTVW' : 'SUBJ'}</button><span class="t-text">${l.text || ''}</span>${tag ? html`<span class="t-tag">${tag}</span>` : ''}${lineChip}</div>`;
    });
    return html`<section class="t-block" data-group-id="${g.id}"><div class="t-head">${s ? s.name : (g.subject_name || 'Unnamed')}</div>${lines}</section>`;
  });
  body.innerHTML = String(html`${blocks}`);
}

function toggleLineSpeaker(groupId, idx) {
  const g = groupOf(groupId);
  const l = g && list(g.transcript && g.transcript.lines)[idx];
  if (!l) return;
  l.is_interviewer = !l.is_interviewer;
  l.speaker = l.is_interviewer ? 'INTVW' : 'SUBJ';
  l._manual_speaker_override = true;
  invalidateExport();
  redraw();
  save();
}

// ---- views and the inspector --------------------------------------------------------------

const VIEWS = { concept: 'analysis-concepts', subject: 'analysis-by-subject', script: 'analysis-by-script', transcript: 'analysis-transcript-view', broll: 'analysis-broll' };

function switchAnalysisView(name) {
  if (!Object.prototype.hasOwnProperty.call(VIEWS, name)) return;
  const changed = session.view !== name;
  session.view = name;
  for (const [v, id] of Object.entries(VIEWS)) { const el = byId(id); if (el) el.hidden = v !== name; }
  for (const b of document.querySelectorAll('#results-view-toggle .seg-btn')) b.classList.toggle('active', b.id === `btn-view-${name}`);
  if (changed) optional(brollInspectorPlayerHidden, 'view');
  drawView(true);
  optional(brollRefreshLeftBlock);
}

// The script and B-roll faces repaint themselves as their data changes; they are drawn here
// only when the editor switches to them.
function drawView(switching) {
  if (!switching && (session.view === 'script' || session.view === 'broll')) return;
  switch (session.view) {
    case 'concept': renderMergedCards(); break;
    case 'subject': renderBySubject(); break;
    case 'transcript': renderTranscriptView(); break;
    case 'script': optional(renderByScriptView); break;
    case 'broll': optional(renderBrollView); break;
    default: break;
  }
}

function switchInspectorTab(tab) {
  const name = tab === 'coverage' ? 'coverage' : 'detail';
  session.inspector = name;
  const detail = byId('analysis-inspector-detail');
  const coverage = byId('analysis-inspector-coverage');
  if (detail) detail.hidden = name !== 'detail';
  if (coverage) coverage.hidden = name !== 'coverage';
  for (const b of document.querySelectorAll('#analysis-inspector-tabs .inspector-tab')) {
    const on = b.dataset.tab === name;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  if (name === 'coverage') optional(renderCoverageMap);
}

function showDetail(rowEl) {
  const el = byId('analysis-inspector-detail');
  if (!el || !rowEl) return;
  const g = groupOf(rowEl.dataset.groupId);
  const a = Number(rowEl.dataset.lineStart);
  const b = Number(rowEl.dataset.lineEnd);
  const card = buildMergedCards().find((c) => c.id === rowEl.dataset.cardId);
  const e = card && card.entries.find((x) => x.group_id === rowEl.dataset.groupId && x.lines[0] === a);
  session.selected = { group: rowEl.dataset.groupId, a, b, card: rowEl.dataset.cardId };
  const s = subjectOf(rowEl.dataset.groupId);
  el.innerHTML = String(html`<div class="cc-detail"><div class="cc-detail-card">${card ? card.title : ''}</div><div class="cc-detail-subject">${s ? s.name : ''}</div>${e && e.summary ? html`<div class="cc-detail-summary">${e.summary}</div>` : ''}<div class="cc-detail-text">${lineText(g, a, b)}</div>${card ? raw(optional(brollInspectorLineHtml, card) || '') : ''}</div>`);
  switchInspectorTab('detail');
}

function redraw() {
  if (!byId('analysis-concepts')) return;
  drawView(false);
  renderAnalysisSubjectList();
  optional(reviewResync);
  optional(renderSuggestionsStrip);
}

// The analysis surface (brief.js) paints the launch card or the results and then asks for
// the buttons, which is where the results are drawn.
function renderProjectAnalysis() {
  if (renderAnalysisSurface.provided) optional(renderAnalysisSurface); else redraw();
  optional(pickerMaybeShow);
}

// The views follow what the project holds (a scripted project is read by script): its buttons,
// and a view it does not offer gives way to the one it does, once the tab is in view (a view
// drawn asks the core for what it shows). The B-roll face keeps its own.
function applyProjectView() {
  optional(applyScriptedViewToggle);
  if (session.view === 'broll' || currentTab() !== 'analysis') return;
  const view = optional(_analysisViewForProject, session.view);
  if (view && view !== session.view && Object.prototype.hasOwnProperty.call(VIEWS, view)) switchAnalysisView(view);
}

function updateAnalysisButtons(state) {
  const mode = state || optional(_analysisSurfaceState) || (C.analysedGroups(groups()).length ? 'results' : 'launch');
  const door = byId('btn-door-pick-themes');
  if (door) door.hidden = mode !== 'results' || !(optional(pickerChips) || []).length;
  if (mode === 'results') applyProjectView();
  optional(brollViewRefreshToggle, mode);
  if (mode === 'results') redraw();
  else {
    renderAnalysisSubjectList();
    // Transcripts read before any analysis show their subjects by the names they have now.
    if (session.view === 'transcript') renderTranscriptView();
  }
}
const updateAnalysisButton = () => updateAnalysisButtons();

// ---- events -------------------------------------------------------------------------------

const rowOf = (el) => el.closest('[data-group-id][data-line-start]');

function onClick(ev) {
  const t = ev.target;
  if (!t.closest) return;
  closeMenu();
  const act = t.closest('[data-cact]');
  const row = rowOf(t);
  const cardEl = t.closest('[data-card-id]');
  if (act) {
    const kind = act.dataset.cact;
    const g = row && row.dataset.groupId;
    const a = row && Number(row.dataset.lineStart);
    const b = row && Number(row.dataset.lineEnd);
    const cardId = (row && row.dataset.cardId) || (cardEl && cardEl.dataset.cardId);
    switch (kind) {
      case 'exclude': excludeSegment(g, a, b, cardId); break;
      case 'restore': restoreSegment(g, a, b, cardId); break;
      case 'keep': keepOffInterviewSegment(g, a, b, cardId); break;
      case 'toggle-hero': toggleHeroProduct(row.dataset.uid, act.dataset.which); break;
      case 'pin': togglePinnedTheme(cardId); break;
      case 'more': session.open.add(cardId); renderMergedCards(); break;
      case 'show-folded': session.showFolded = true; renderMergedCards(); break;
      case 'reset-order': resetCardOrder(); break;
      case 'sort': session.sort = C.nextSort(session.sort); renderMergedCards(); optional(reviewResync); break;
      case 'review': optional(reviewStart); break;
      case 'goto': {
        if (session.showFolded === false && !document.querySelector(`#analysis-concepts .cc-card[data-card-id="${CSS.escape(cardId)}"]`)) { session.showFolded = true; renderMergedCards(); }
        const target = document.querySelector(`#analysis-concepts .cc-card[data-card-id="${CSS.escape(cardId)}"]`);
        if (target) target.scrollIntoView({ block: 'start' });
        break;
      }
      default: break;
    }
    return;
  }
  if (row && t.closest('#analysis-concepts, #analysis-by-subject') && !t.closest('.np-chip, .cc-region')) showDetail(row);
}

function onTranscriptClick(ev) {
  const t = ev.target.closest && ev.target.closest('[data-tact]');
  if (!t) return;
  if (t.dataset.tact === 'speaker') { session.speaker = t.dataset.value; session.cardFilters.clear(); renderTranscriptView(); }
  else if (t.dataset.tact === 'card') {
    const id = t.dataset.value;
    if (session.cardFilters.has(id)) session.cardFilters.delete(id); else session.cardFilters.add(id);
    session.speaker = 'All';
    renderTranscriptView();
  } else if (t.dataset.tact === 'toggle-speaker') {
    const line = t.closest('.t-line');
    toggleLineSpeaker(line.dataset.groupId, Number(line.dataset.lineIdx));
  }
}

function onLeftClick(ev) {
  const t = ev.target.closest && ev.target.closest('[data-lact]');
  if (!t) return;
  if (t.dataset.lact === 'filter') filterAnalysisSubject(session.subject === t.dataset.groupId ? null : t.dataset.groupId);
  else if (t.dataset.lact === 'retranscribe' && !t.disabled) optional(retranscribeInterview, t.dataset.groupId);
}

// The row menu: exclude or restore, add to or remove from Selects.
function closeMenu() { const m = byId('cc-menu'); if (m) m.remove(); }
function onContextMenu(ev) {
  const row = ev.target.closest && ev.target.closest('#analysis-concepts [data-line-start]');
  if (!row) return;
  ev.preventDefault();
  closeMenu();
  const g = row.dataset.groupId;
  const a = Number(row.dataset.lineStart);
  const b = Number(row.dataset.lineEnd);
  const cardId = row.dataset.cardId;
  const excluded = editor.excluded_segments.some((x) => sameEntry(x, segKey(g, a, b, cardId)));
  const inSelects = editor.hero_quotes.some((q) => q.group_id === g && q.line_start === a && q.line_end === b);
  const menu = document.createElement('div');
  menu.id = 'cc-menu';
  menu.className = 'cc-menu';
  menu.style.left = `${ev.clientX}px`;
  menu.style.top = `${ev.clientY}px`;
  const items = [];
  if (cardId !== 'hero-quotes') items.push(excluded ? ['restore', 'Restore segment'] : ['exclude', 'Exclude segment']);
  // Adding derives the quote's soundbite and select, which only the soundbite rules can do.
  if (inSelects) items.push(['unstar', '★ Remove from Selects']);
  else items.push(['star', '★ Add to Selects']);
  menu.innerHTML = items.map(([k, label]) => String(html`<button type="button" data-mact="${k}">${label}</button>`)).join('');
  menu.addEventListener('click', (e) => {
    const k = e.target.closest('[data-mact]');
    if (!k) return;
    closeMenu();
    if (k.dataset.mact === 'exclude') excludeSegment(g, a, b, cardId);
    else if (k.dataset.mact === 'restore') restoreSegment(g, a, b, cardId);
    else if (k.dataset.mact === 'star') optional(addHeroQuote, g, a, b);
    else removeHeroQuote(g, a, b);
  });
  document.body.appendChild(menu);
}

// Card and subject dragging.
let dragged = null;
function onDragStart(ev) {
  const subj = ev.target.closest && ev.target.closest('.cc-subject-drag');
  const card = ev.target.closest && ev.target.closest('.cc-theme');
  dragged = subj ? { kind: 'subject', el: subj } : card ? { kind: 'card', el: card } : null;
  if (dragged && ev.dataTransfer) { ev.dataTransfer.effectAllowed = 'move'; ev.dataTransfer.setData('text/plain', (subj || card).dataset.cardId || ''); }
}
function onDragOver(ev) {
  if (!dragged) return;
  const zone = dragged.kind === 'card' ? ev.target.closest('.cc-section') : ev.target.closest('.cc-subject-zone');
  if (zone && dragged.kind === 'subject' && zone !== dragged.el.closest('.cc-subject-zone')) return;
  if (zone) ev.preventDefault();
}
function onDrop(ev) {
  if (!dragged) return;
  const d = dragged;
  dragged = null;
  if (d.kind === 'card') {
    const zone = ev.target.closest('.cc-section');
    if (!zone) return;
    ev.preventDefault();
    const target = ev.target.closest('.cc-theme');
    if (target && target !== d.el) zone.insertBefore(d.el, target);
    else if (!target) zone.insertBefore(d.el, zone.querySelector('.cc-fold'));
    const idsIn = (sel) => [...document.querySelectorAll(`#analysis-concepts ${sel} .cc-theme`)].map((n) => n.dataset.cardId);
    dropConceptCards(idsIn('.cc-focus'), idsIn('.cc-themes'));
  } else {
    const zone = ev.target.closest('.cc-subject-zone');
    if (!zone || zone !== d.el.closest('.cc-subject-zone')) return;
    ev.preventDefault();
    const target = ev.target.closest('.cc-subject-drag');
    if (target && target !== d.el) zone.insertBefore(d.el, target);
    reorderSubjects(zone.dataset.cardId, [...zone.querySelectorAll('.cc-subject-drag')].map((n) => n.dataset.subjectId));
  }
}

function wire() {
  const concepts = byId('analysis-concepts');
  if (concepts) {
    concepts.addEventListener('click', onClick);
    concepts.addEventListener('contextmenu', onContextMenu);
    concepts.addEventListener('dragstart', onDragStart);
    concepts.addEventListener('dragover', onDragOver);
    concepts.addEventListener('drop', onDrop);
  }
  const subject = byId('analysis-by-subject');
  if (subject) subject.addEventListener('click', onClick);
  const tv = byId('analysis-transcript-view');
  if (tv) tv.addEventListener('click', onTranscriptClick);
  const left = byId('analysis-subject-list');
  if (left) left.addEventListener('click', onLeftClick);
  document.addEventListener('keydown', (ev) => { if (ev.key === 'Escape') closeMenu(); });
}
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire); else wire();
// The list names the interviews whose transcripts are ready, as the project holds them now.
// (Drawn while the tab shows; switching to it draws the surface, the list with it.)
onProjectChange(() => { if (currentTab() === 'analysis') renderAnalysisSubjectList(); });

// ---- publish ------------------------------------------------------------------------------

slots.switchAnalysisView.provide(switchAnalysisView);
slots.switchInspectorTab.provide(switchInspectorTab);
slots.buildMergedCards.provide(buildMergedCards);
slots.renderMergedCards.provide(renderMergedCards);
slots._getEditorState.provide(getEditorState);
slots._editorEdit.provide((label, change) => edit(label, () => change(editor)));
slots._editorStateLive.provide(() => editor);
slots._orderedSubjectIdsForCard.provide(orderedSubjectIdsForCard);
slots._heroShowsBite.provide(heroShowsBite);
slots._getBiteSortedUids.provide(getBiteSortedUids);
slots._getHeroQuoteByIdentity.provide(getHeroQuoteByIdentity);
slots.toggleHeroProduct.provide(toggleHeroProduct);
slots.setPinnedThemes.provide(setPinnedThemes);
slots._getPinnedThemes.provide(getPinnedThemes);
slots._pinnableTypes.provide(pinnableTypes);
slots._themeSummaryFor.provide(themeSummaryFor);
slots.invalidateExport.provide(invalidateExport);
slots.brollConceptCards.provide(brollConceptCards);
slots._getAnalysisView.provide(() => session.view);
slots.filterAnalysisSubject.provide(filterAnalysisSubject);
slots._getAnalysisSubjectFilter.provide(() => session.subject);
slots.renderProjectAnalysis.provide(renderProjectAnalysis);
slots.paintRetranscribeButtons.provide(paintRetranscribeButtons);
slots.updateAnalysisButtons.provide(updateAnalysisButtons);
slots.updateAnalysisButton.provide(updateAnalysisButton);
slots._redrawAnalysis.provide(redraw);

export { setEditorState as _setEditorState, migrateEditorStateGroupIds, uidOf as _heroUidOf, excludeSegment, restoreSegment, keepOffInterviewSegment, togglePinnedTheme, resetCardOrder, dropConceptCards as _dropConceptCards, reorderSubjects as _reorderSubjects, renderAnalysisSubjectList, retranscribeReasons as _retranscribeReasons, resetAnalysisViewSession as _resetAnalysisViewSession };
