'use strict';

// Pauses and crew talk as suggestions: resting states, decisions, crew calls and verdicts, the
// camera-break split, landing and re-judging crew talk, where a region lies and the strip's sentence.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const W = await loadPageScripts(['scripts/page-logic.js', 'scripts/analysis/region-rules.js']);
const R = W.TobrelRegions;
const plain = (x) => JSON.parse(JSON.stringify(x));

// Lines of 3 s, starting every 3 s, with one word each at the line's start.
const mkLines = (texts) => texts.map((text, i) => ({ text, start_secs: i * 3, end_secs: i * 3 + 2.9, words: [{ text, start_secs: i * 3, end_secs: i * 3 + 2.9 }] }));
const region = (s, e, extra = {}) => ({ kind: 'silence', start_secs: s, end_secs: e, verdict: 'corroborated', ...extra });

test('resting state under the policy', () => {
  for (const [r, kept, policy, want] of [
    [region(0, 4), [], {}, 'cut'],
    [region(0, 2.5), [], { min_secs: 3 }, 'leave'],
    [region(0, 4, { verdict: 'abstained' }), [], {}, 'leave'],
    [region(0, 4), [], { cut_by_default: false }, 'leave'],
    [region(0, 4, { verdict: 'abstained' }), [{ kind: 'silence', start_secs: 0.0005, end_secs: 4, decision: 'cut' }], {}, 'cut'],
    [region(0, 4), [{ kind: 'silence', start_secs: 0, end_secs: 4, decision: 'leave' }], {}, 'leave'],
    [region(0, 4), [{ kind: 'production_talk', start_secs: 0, end_secs: 4, decision: 'leave' }], {}, 'cut'],
  ]) assert.equal(R.restingState({ region_kept: kept }, r, policy), want, JSON.stringify([r, kept, policy]));
});

test('deciding stores cut bounds only strictly inside the region and names the undo step', () => {
  for (const [decision, opts, want, label] of [
    ['cut', { cut_end_secs: 10 }, { decision: 'cut' }, 'Cut pause'],
    ['cut', { cut_end_secs: 8, cut_start_secs: 3 }, { decision: 'cut', cut_end_secs: 8, cut_start_secs: 3 }, 'Cut pause'],
    ['cut', { cut_end_secs: 8, cut_start_secs: 8 }, { decision: 'cut', cut_end_secs: 8 }, 'Cut pause'],
    ['cut', { cut_start_secs: 2 }, { decision: 'cut' }, 'Cut pause'],
    ['leave', {}, { decision: 'leave' }, 'Keep pause'],
  ]) {
    const g = { region_kept: [{ kind: 'silence', start_secs: 2, end_secs: 10, decision: 'leave' }] };
    assert.equal(R.applyDecision(g, region(2, 10), decision, opts), label);
    assert.deepEqual(plain(g.region_kept), [{ kind: 'silence', start_secs: 2, end_secs: 10, ...want }], JSON.stringify(opts));
  }
  const g = { region_kept: [{ kind: 'production_talk', start_secs: 2, end_secs: 10, decision: 'cut' }] };
  assert.equal(R.applyDecision(g, region(2, 10, { kind: 'production_talk' }), 'undecided'), 'Undecide crew talk');
  assert.deepEqual(plain(g.region_kept), []);
});

test('crew calls and the verdict on a stretch of crew talk', () => {
  const lines = mkLines(['Okay speed.', 'Rolling, roll cameras', 'Take 3, sticks', 'Check, check and slate', '-- Cut! cut --', 'We cut the wood', 'set the clip']);
  assert.deepEqual(plain(R.crewCalls(lines, 0, 6)), ['speed', 'rolling', 'roll camera', 'sticks', 'take two', 'slate', 'check check', 'cut', 'set the clips']);
  assert.deepEqual(plain(R.crewCalls(lines, 5, 5)), [], '"cut" inside a sentence is no call');
  for (const [s, e, verdict, tail] of [
    [0, 12, 'corroborated', ' · crew calls heard: speed, rolling, roll camera'],
    [0, 20, 'abstained', ' · crew calls heard: speed, rolling, roll camera · over 15 s, so it waits for your ear'],
  ]) {
    const v = plain(R.verdictFor(lines, 0, 1, s, e));
    assert.deepEqual([v.verdict, v.evidence], [verdict, `the analysis read lines 0–1 as production talk${tail}`]);
  }
  const quiet = plain(R.verdictFor(mkLines(['Is that okay', 'Yes']), 0, 1, 0, 5));
  assert.deepEqual([quiet.verdict, quiet.evidence], ['abstained', 'the analysis read lines 0–1 as production talk']);
});

const withCamera = (lines, rolls) => ({
  transcript: { lines }, region_kept: [],
  files: rolls.map((r, i) => ({ path: `/m/c${i}.mov`, file_type: 'video', duration_secs: r[1] - r[0] })),
  sync_result: { file_offsets: rolls.map((r, i) => ({ file_path: `/m/c${i}.mov`, offset_ms: r[0] * 1000 })) },
});

test('crew talk from an analysis, split where the camera restarted', () => {
  const texts = ['Okay', 'is it on', 'yes', 'fine', 'Speed', 'So we went', 'down there', 'and stayed'];
  const analysis = { raw: { segments: [{ lines: [0, 7], production_talk: [[0, 3], [0, 3], [9, 9], [2, 1]] }] } };
  // The region runs 0–12 s (lines 0–3, ending at line 4's first word).
  for (const [rolls, want] of [
    [[[13.5, 60]], [[0, 12, 'corroborated', 'the analysis read lines 0–3 as production talk · the camera was not rolling for 13.5 s inside it · cut to where it restarted']]],
    [[[2, 60]], [[0, 12, 'abstained', 'the analysis read lines 0–3 as production talk']]],
    // The first roll covers 0–1 s: the camera was off for the 5.5 s after it, up to the restart.
    [[[0, 1], [6.5, 60]], [[0, 6.5, 'corroborated', 'the analysis read lines 0–2 as production talk · the camera was not rolling for 5.5 s inside it · cut to where it restarted'],
      [6.5, 12, 'abstained', 'the analysis read lines 3–3 as production talk']]],
    // Two rolls overlapping each other before the restart count once.
    [[[0, 2], [1, 3], [8, 60]], [[0, 8, 'corroborated', 'the analysis read lines 0–2 as production talk · the camera was not rolling for 5.0 s inside it · cut to where it restarted'],
      [8, 12, 'abstained', 'the analysis read lines 3–3 as production talk']]],
    [[], [[0, 12, 'abstained', 'the analysis read lines 0–3 as production talk']]],
  ]) {
    const g = withCamera(mkLines(texts), rolls);
    const got = plain(R.productionTalkRegionsFor(g, analysis)).map((r) => [r.start_secs, r.end_secs, r.verdict, r.evidence]);
    assert.deepEqual(got, want, JSON.stringify(rolls));
  }
});

test('landing keeps decided crew talk and pauses; a load judges undecided crew talk again', () => {
  const g = withCamera(mkLines(['Speed', 'rolling', 'a', 'b', 'c']), []);
  const decided = region(0, 3, { kind: 'production_talk', verdict: 'abstained', evidence: 'the analysis read lines 0–0 as production talk' });
  const stale = region(3, 6, { kind: 'production_talk', verdict: 'abstained', evidence: 'x' });
  g.regions = [region(9, 12), decided, stale];
  g.region_kept = [{ kind: 'production_talk', start_secs: 0, end_secs: 3, decision: 'leave' }];
  R.landProductionTalkRegions(g, [region(3, 7, { kind: 'production_talk' }), region(0, 3, { kind: 'production_talk' })]);
  assert.deepEqual(plain(g.regions.map((r) => [r.kind, r.start_secs, r.end_secs])), [['production_talk', 0, 3], ['production_talk', 3, 7], ['silence', 9, 12]]);
  g.regions = [region(0, 6, { kind: 'production_talk', verdict: 'abstained', evidence: 'the analysis read lines 0–1 as production talk' })];
  g.region_kept = [];
  R.refreshVerdicts(g);
  assert.equal(g.regions[0].verdict, 'corroborated');
});

test('where a region lies', () => {
  const lines = mkLines(['a', 'b', 'c', 'd', 'e', 'f']);
  const g = { transcript: { lines }, analysis: { raw: { segments: [{ lines: [0, 1], summary: 'Sum' }, { lines: [2, 3], discovery_title: 'Title' }, { lines: [4, 4] }] } } };
  for (const [s, e, want] of [[1, 2, 'Sum'], [7, 8, 'Title'], [12.5, 13, 'lines 4–4'], [15.5, 16, 'line 5'], [40, 41, '']]) {
    assert.equal(R.regionWhere(g, region(s, e)), want, `${s}-${e}`);
  }
});

test('the suggestions strip sentence for pauses only, crew talk only and both', () => {
  for (const [counts, policy, want] of [
    [{ running: true, pauses: 2 }, {}, 'Listening for pauses…'],
    [{}, { min_secs: 4 }, 'No pauses over 4 s inside answers'],
    [{ pauses: 1 }, {}, 'Found 1 pause inside answers · they will be cut unless you say otherwise'],
    [{ pauses: 3, queued: 2 }, { cut_by_default: false }, 'Found 3 pauses inside answers · they are left in unless you say otherwise · 2 to hear'],
    [{ crew: 2, confirmed: 1 }, {}, 'Found 2 stretches of crew talk inside answers · 1 confirmed will be cut unless you say otherwise · the rest waits for your ear'],
    [{ crew: 1 }, {}, 'Found 1 stretch of crew talk inside answers · they wait for your ear'],
    [{ pauses: 2, crew: 3, confirmed: 1 }, {}, 'Found 2 pauses and 3 stretches of crew talk inside answers · pauses and 1 confirmed will be cut unless you say otherwise · the rest of the crew talk waits for your ear'],
    [{ pauses: 1, crew: 1 }, { cut_by_default: false }, 'Found 1 pause and 1 stretch of crew talk inside answers · pauses are left in unless you say otherwise · crew talk waits for your ear'],
  ]) assert.equal(R.suggestionsSentence(counts, policy), want);
});

test('the page decides a region with an undo step, and keeps the pause policy', async () => {
  const g = { id: 'g', region_kept: [], regions: [region(0, 4)] };
  const undo = [];
  let saves = 0;
  const P = await loadPageScripts(['scripts/page-logic.js', 'scripts/analysis/region-rules.js', 'scripts/analysis/pause-decisions.js'], {
  });
  P.setInterviewGroups([g]);
  P.saveProject.replace(() => { saves++; });
  P.pushUndoAction.replace((a) => undo.push(a));
  assert.equal(P._regionRestingState('g', g.regions[0]), 'cut');
  P.decideRegion('g', g.regions[0], 'leave', { cut_end_secs: 4 });
  assert.deepEqual(plain(g.region_kept), [{ kind: 'silence', start_secs: 0, end_secs: 4, decision: 'leave' }]);
  assert.equal(P._regionRestingState('g', g.regions[0]), 'leave');
  assert.deepEqual([undo.length, undo[0].label, saves], [1, 'Keep pause', 1]);
  undo[0].undo();
  assert.deepEqual(plain(g.region_kept), []);
  assert.deepEqual(plain(P.setPausePolicy({ min_secs: 5, cut_by_default: 'no' })), { cut_by_default: true, review_over_secs: 5, min_secs: 5 });
  assert.equal(P._regionRestingState('g', g.regions[0]), 'leave', 'shorter than the new minimum');
  assert.equal(P.suggestionsSummary().text, 'Found 1 pause inside answers · they will be cut unless you say otherwise');
});

test('a row’s chips and the strip say what rests cut or left in, as text', async () => {
  const lines = mkLines(['a', 'b', 'c', 'd']);
  const g = { id: 'g', subject_name: '<b>Ana</b>', transcript: { lines }, region_kept: [],
    regions: [region(1, 5), region(6, 8, { verdict: 'abstained' }), region(20, 30)] };
  const strip = { hidden: true, innerHTML: '', dataset: {}, classList: { toggle() {} }, addEventListener() {} };
  const P = await loadPageScripts(['scripts/page-logic.js', 'scripts/escape.js', 'scripts/analysis/region-rules.js', 'scripts/analysis/pause-decisions.js'], {
    document: { getElementById: (id) => (id === 'analysis-suggestions-strip' ? strip : null), addEventListener() {} },
  });
  P.setInterviewGroups([g]);
  const chips = P.regionChipsHtml('g', 0, 2);
  assert.match(chips, /4\.0 s pause · cut <button[^>]*data-decide="leave">↺ put back</);
  assert.match(chips, /2\.0 s pause · left in \(could not clear\) <button[^>]*data-decide="cut">⊘ cut</);
  assert.ok(!chips.includes('20'), 'a region outside the row is not shown');
  P.renderSuggestionsStrip();
  assert.equal(strip.hidden, false);
  assert.match(strip.innerHTML, /Found 3 pauses inside answers · they will be cut unless you say otherwise/);
  assert.ok(strip.innerHTML.includes('&lt;b&gt;Ana&lt;/b&gt;'), 'the subject name is text');
  g.regions = [];
  P.renderSuggestionsStrip();
  assert.equal(strip.hidden, true, 'nothing to suggest, no pass running: hidden');
});
