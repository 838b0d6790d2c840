// The page functions over TobrelRegions: the editor's cut-or-leave decisions (undoable), the
// pause policy, crew talk landed after an analysis and judged again after a load, and the
// suggestions strip's counts and sentence.
(function (root) {
  'use strict';

  const W = root;
  const R = W.TobrelRegions;
  const list = (v) => (Array.isArray(v) ? v : []);
  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const copy = (v) => JSON.parse(JSON.stringify(v));
  const { optional, moduleCall } = W.TobrelPageLogic.pageCalls('pauses');
  const groups = () => list(optional('_getInterviewGroups'));
  const groupById = (id) => groups().find((g) => g && g.id === id) || null;
  const KINDS = ['silence', 'production_talk'];

  const pausePolicyResolved = () => R.policyOf(W._pausePolicy);

  function changed() {
    optional('invalidateExport');
    optional('_saveProject');
    optional('_redrawAnalysis');
  }

  function decideRegion(groupId, region, decision, opts) {
    const g = groupById(groupId);
    if (!g || !region || !KINDS.includes(region.kind)) return false;
    const before = copy(list(g.region_kept));
    const label = R.applyDecision(g, region, decision, opts || {});
    const after = copy(g.region_kept);
    const put = (v) => () => { g.region_kept = copy(v); changed(); };
    optional('pushUndoAction', { label, undo: put(before), redo: put(after) });
    changed();
    return true;
  }

  function setPausePolicy(partial) {
    const p = R.policyOf(W._pausePolicy);
    const o = partial && typeof partial === 'object' ? partial : {};
    if (typeof o.cut_by_default === 'boolean') p.cut_by_default = o.cut_by_default;
    for (const k of ['review_over_secs', 'min_secs']) if (isNum(o[k]) && o[k] >= 0) p[k] = o[k];
    W._pausePolicy = p;
    changed();
    return p;
  }

  function refreshProductionTalkVerdicts() {
    for (const g of groups()) if (g && Array.isArray(g.regions)) R.refreshVerdicts(g);
  }

  const isScripted = (g) => !!optional('_isScriptedGroup', g);

  function suggestionsSummary() {
    const policy = pausePolicyResolved();
    const counts = { pauses: 0, crew: 0, confirmed: 0, running: !!moduleCall('SilencePass', '_running'), queued: 0 };
    for (const g of groups()) {
      if (!g || isScripted(g)) continue;
      for (const r of list(g.regions)) {
        if (r && r.kind === 'silence') counts.pauses++;
        else if (r && r.kind === 'production_talk') { counts.crew++; if (r.verdict === 'corroborated') counts.confirmed++; }
      }
    }
    const review = W.TobrelReview;
    if (review && typeof review.buildSuggestionQueue === 'function') {
      try { counts.queued = list(review.buildSuggestionQueue(groups(), policy)).length; } catch (_) { counts.queued = 0; }
    }
    return { counts, text: R.suggestionsSentence(counts, policy), warn: counts.queued > 0 && !counts.running };
  }

  Object.assign(W, {
    decideRegion, setPausePolicy, _pausePolicyResolved: pausePolicyResolved, refreshProductionTalkVerdicts, suggestionsSummary,
    productionTalkRegionsFor: R.productionTalkRegionsFor, landProductionTalkRegions: R.landProductionTalkRegions,
    _regionRestingState: (groupId, region) => { const g = groupById(groupId); return g && region ? R.restingState(g, region, pausePolicyResolved()) : null; },
    _regionWhere: (groupId, region) => { const g = groupById(groupId); return g && region ? R.regionWhere(g, region) : ''; },
  });
})(typeof window !== 'undefined' ? window : globalThis);
