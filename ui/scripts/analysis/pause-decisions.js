// The page functions over TobrelRegions: the editor's cut-or-leave decisions (undoable), the
// pause policy, crew talk landed after an analysis and judged again after a load, and the
// suggestions strip's counts and sentence.
import { TobrelPageLogic } from '../page-logic.js';
import { TobrelRegions as R } from './region-rules.js';
import { list } from '../page-kit.js';
import { _isScriptedGroup } from '../ingest/scripted-slots.js';
import { saveProject } from '../ingest/workspace-slots.js';
import { interviewGroups, projectPausePolicy, setProjectPausePolicy } from '../ingest/workspace.js';
import { escapeHtml } from '../escape.js';
import { pushUndoAction } from '../shell/slots.js';
import { SilencePass, TobrelReview, _redrawAnalysis, invalidateExport, reviewStart } from './slots.js';
import * as slots from './slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const W = root;
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const copy = (v) => JSON.parse(JSON.stringify(v));
const { optional, moduleCall } = TobrelPageLogic.pageCalls('pauses');
const groups = () => list(interviewGroups());
const groupById = (id) => groups().find((g) => g && g.id === id) || null;
const KINDS = ['silence', 'production_talk'];

const pausePolicyResolved = () => R.policyOf(projectPausePolicy());

function changed() {
  optional(invalidateExport);
  optional(saveProject);
  optional(_redrawAnalysis);
  optional(renderSuggestionsStrip);
}

function decideRegion(groupId, region, decision, opts) {
  const g = groupById(groupId);
  if (!g || !region || !KINDS.includes(region.kind)) return false;
  const before = copy(list(g.region_kept));
  const label = R.applyDecision(g, region, decision, opts || {});
  const after = copy(g.region_kept);
  const put = (v) => () => { g.region_kept = copy(v); changed(); };
  optional(pushUndoAction, { label, undo: put(before), redo: put(after) });
  changed();
  return true;
}

function setPausePolicy(partial) {
  const p = R.policyOf(projectPausePolicy());
  const o = partial && typeof partial === 'object' ? partial : {};
  if (typeof o.cut_by_default === 'boolean') p.cut_by_default = o.cut_by_default;
  for (const k of ['review_over_secs', 'min_secs']) if (isNum(o[k]) && o[k] >= 0) p[k] = o[k];
  setProjectPausePolicy(p);
  changed();
  return p;
}

function refreshProductionTalkVerdicts() {
  for (const g of groups()) if (g && Array.isArray(g.regions)) R.refreshVerdicts(g);
}

const isScripted = (g) => !!optional(_isScriptedGroup, g);

function suggestionsSummary() {
  const policy = pausePolicyResolved();
  const counts = { pauses: 0, crew: 0, confirmed: 0, running: !!moduleCall(SilencePass, '_running'), queued: 0 };
  for (const g of groups()) {
    if (!g || isScripted(g)) continue;
    for (const r of list(g.regions)) {
      if (r && r.kind === 'silence') counts.pauses++;
      else if (r && r.kind === 'production_talk') { counts.crew++; if (r.verdict === 'corroborated') counts.confirmed++; }
    }
  }
  const review = TobrelReview;
  if (typeof review.buildSuggestionQueue === 'function') {
    try { counts.queued = list(review.buildSuggestionQueue(groups(), policy)).length; } catch (_) { counts.queued = 0; }
  }
  return { counts, text: R.suggestionsSentence(counts, policy), warn: counts.queued > 0 && !counts.running };
}

const esc = escapeHtml;
const secs = (r) => (r.end_secs - r.start_secs).toFixed(1);

// The suggestion chips of a row (lines a to b of group): its pauses and crew talk, with the
// state each rests in and the action that flips it.
function regionChipsHtml(groupId, a, b) {
  const g = groupById(groupId);
  const lines = list(g && g.transcript && g.transcript.lines);
  if (!g || !lines[a] || !lines[b]) return '';
  const t0 = lines[a].start_secs;
  const t1 = lines[b].end_secs;
  const policy = pausePolicyResolved();
  return list(g.regions).filter((r) => r && KINDS.includes(r.kind) && r.start_secs < t1 && r.end_secs > t0).map((r) => {
    const cut = R.restingState(g, r, policy) === 'cut';
    const what = r.kind === 'silence' ? 'pause' : 'crew talk';
    const unclear = r.kind === 'silence' && r.verdict !== 'corroborated' ? ' (could not clear)' : '';
    const act = cut ? ['leave', '↺ put back'] : ['cut', '⊘ cut'];
    return `<span class="cc-region" data-kind="${esc(r.kind)}" data-start="${r.start_secs}" data-end="${r.end_secs}">${esc(`${secs(r)} s ${what}`)} · ${cut ? 'cut' : 'left in'}${esc(unclear)}`
      + ` <button type="button" class="btn btn-quiet btn-tiny cc-region-act" data-group-id="${esc(groupId)}" data-decide="${act[0]}">${act[1]}</button></span>`;
  }).join('');
}

function renderSuggestionsStrip() {
  const el = W.document && W.document.getElementById('analysis-suggestions-strip');
  if (!el) return;
  const sum = suggestionsSummary();
  const gs = groups().filter((g) => g && !isScripted(g));
  const scripted = groups().length > 0 && !gs.length;
  const any = sum.counts.pauses + sum.counts.crew > 0;
  if (scripted || (!any && !sum.counts.running)) { el.hidden = true; el.innerHTML = ''; return; }
  const policy = pausePolicyResolved();
  const perSubject = gs.map((g) => {
    const pauses = list(g.regions).filter((r) => r && r.kind === 'silence');
    const crew = list(g.regions).filter((r) => r && r.kind === 'production_talk');
    if (!pauses.length && !crew.length) return '';
    const longest = pauses.reduce((m, r) => (!m || r.end_secs - r.start_secs > m.end_secs - m.start_secs ? r : m), null);
    const total = (rs) => rs.reduce((n, r) => n + (r.end_secs - r.start_secs), 0).toFixed(1);
    const where = longest ? R.regionWhere(g, longest) : '';
    const parts = [];
    if (pauses.length) parts.push(`${pauses.length} pause${pauses.length === 1 ? '' : 's'} (longest ${secs(longest)} s${where ? ` in ${where}` : ''}; ${total(pauses)} s in all)`);
    if (crew.length) parts.push(`${crew.length} stretch${crew.length === 1 ? '' : 'es'} of crew talk (${total(crew)} s)`);
    return `<div class="ss-subject"><b>${esc(g.subject_name || 'Unnamed')}</b> · ${esc(parts.join(' · '))}</div>`;
  }).join('');
  el.hidden = false;
  el.classList.toggle('is-warn', sum.warn);
  const review = sum.counts.queued > 0 ? ` <button type="button" class="btn btn-secondary btn-tiny" data-act="ss-review">Review ${sum.counts.queued}</button>` : '';
  el.innerHTML = `<div class="ss-line"><span class="ss-text">${esc(sum.text)}</span>${review}</div>`
    + `<details class="ss-details"><summary>Details</summary><label class="ss-switch"><input type="checkbox" data-act="ss-cut"${policy.cut_by_default ? ' checked' : ''}> Cut pauses, crew calls and camera breaks inside answers</label>`
    + '<p class="ss-note">Crew talk the words and the camera did not confirm is never cut by the switch — it is marked on the timelines, and Review is where you cut it here.</p>'
    + `${perSubject}<p class="ss-note">The export report lists every pause and what was done with it.</p></details>`;
  if (!el.dataset.wired) {
    el.dataset.wired = '1';
    el.addEventListener('click', (e) => { const t = e.target; if (t && t.dataset && t.dataset.act === 'ss-review') optional(reviewStart, 'suggestions'); });
    el.addEventListener('change', (e) => { const t = e.target; if (t && t.dataset && t.dataset.act === 'ss-cut') setPausePolicy({ cut_by_default: !!t.checked }); });
  }
}

if (W.document && typeof W.document.addEventListener === 'function') {
  W.document.addEventListener('click', (e) => {
    const btn = e.target && typeof e.target.closest === 'function' ? e.target.closest('.cc-region-act') : null;
    const chip = btn && btn.closest('.cc-region');
    if (!chip) return;
    const g = groupById(btn.dataset.groupId);
    const want = { kind: chip.dataset.kind, start_secs: Number(chip.dataset.start), end_secs: Number(chip.dataset.end) };
    const r = g && list(g.regions).find((x) => R.sameRegion(x, want));
    if (r) { e.stopPropagation(); decideRegion(g.id, r, btn.dataset.decide); }
  });
}

const regionRestingState = (groupId, region) => { const g = groupById(groupId); return g && region ? R.restingState(g, region, pausePolicyResolved()) : null; };
const regionWhere = (groupId, region) => { const g = groupById(groupId); return g && region ? R.regionWhere(g, region) : ''; };

slots.decideRegion.provide(decideRegion);

export { regionChipsHtml, renderSuggestionsStrip, setPausePolicy, pausePolicyResolved as _pausePolicyResolved, refreshProductionTalkVerdicts, suggestionsSummary, regionRestingState as _regionRestingState, regionWhere as _regionWhere };
