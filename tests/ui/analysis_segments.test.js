'use strict';

// Segment bounds settled once per analysis: overlaps merged or trimmed apart, mid-sentence ends
// grown to the sentence's end, excluded segments following their segment.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const FILES = ['analysis/bite-words', 'analysis/bite-timemap', 'analysis/bite-sentence-ends', 'analysis/bite-reject',
  'analysis/bite-sentences', 'analysis/analysis-segments'].map((f) => `scripts/${f}.js`);
const plain = (x) => JSON.parse(JSON.stringify(x));

// Lines of 3 s each, 5 s apart; texts ending in "." close a sentence, others run on.
const mkLines = (n, over = {}) => Array.from({ length: n }, (_, i) => ({ text: `Line ${i} ends here.`, start_secs: i * 5, end_secs: i * 5 + 3, is_interviewer: false, ...(over[i] || {}) }));
const groupOf = (lines, segments) => ({ id: 'g', transcript: { status: 'complete', lines }, analysis: { status: 'complete', raw: { segments } } });
const bounds = (g) => plain(g.analysis.raw.segments.map((s) => s.lines));

test('overlapping segments: the inner one with the higher confidence keeps its nominations over the union', async () => {
  const W = await loadPageScripts(FILES);
  const g = groupOf(mkLines(30), [
    { lines: [8, 20], confidence: 0.6, bite_text: 'outer bite', discovery_title: 'Outer', question_indices: [2] },
    { lines: [10, 14], confidence: 0.9, bite_text: 'inner bite', select_text: 'inner select', hero: true, question_indices: [0, 2] },
    { lines: [18, 25], confidence: 0.5 },
    { lines: [27, 26] , confidence: 0.1 },
    { lines: ['x', 3] },
  ]);
  W.normalizeAnalysisSegments(g, g.analysis);
  const [a, b] = g.analysis.raw.segments;
  assert.deepEqual(plain(a), { lines: [8, 20], confidence: 0.9, bite_text: 'inner bite', select_text: 'inner select', hero: true,
    question_indices: [0, 2], discovery_title: 'Outer' });
  assert.deepEqual(plain(b.lines), [21, 25], 'a partial overlap starts after the one before');
  assert.equal(g.analysis.raw.segments.length, 4, 'the segment merged away is gone; invalid ones are left alone');
  W.normalizeAnalysisSegments(g, g.analysis);
  assert.equal(g.analysis.raw.segments.length, 4, 'once per analysis');
});

test('a mid-sentence end grows by at most two lines, never across the interviewer or past 12 s', async () => {
  const runOn = { text: 'and then we', };
  for (const [over, end, why] of [
    [{ 3: runOn, 4: runOn }, 5, 'two lines on'],
    [{ 3: runOn, 4: runOn, 5: runOn }, 3, 'no sentence end within two lines'],
    [{ 3: runOn, 4: { is_interviewer: true } }, 3, 'stops at the interviewer'],
    [{ 3: runOn, 4: { start_secs: 20, end_secs: 30.5 } }, 3, 'stops past 12 s'],
    [{ 3: { text: 'We went to see Dr.' }, 4: { text: 'Jones at the clinic.' } }, 3, 'an abbreviation before a capital stays'],
    [{ 3: { text: 'We went with our tools etc.' }, 4: { text: 'and our ropes too.' } }, 4, 'an abbreviation before a lower-case subject line grows'],
    [{}, 3, 'already ends a sentence'],
  ]) {
    const W = await loadPageScripts(FILES);
    const g = groupOf(mkLines(12, over), [{ lines: [0, 3] }, { lines: [4, 8] }]);
    W.normalizeAnalysisSegments(g, g.analysis);
    assert.equal(g.analysis.raw.segments[0].lines[1], end, why);
    if (end > 3) assert.equal(g.analysis.raw.segments[1].lines[0], end + 1, `${why}: the next segment starts after it`);
  }
});

test('a covered segment merges into the grown one, and excluded segments follow their moves', async () => {
  const state = { excluded_segments: [{ group_id: 'g', line_start: 4, line_end: 4, card_id: 'c' }, { group_id: 'g', line_start: 0, line_end: 3, card_id: 'c' }] };
  const W = await loadPageScripts(FILES);
  W._editorStateLive.replace(() => state);
  const g = groupOf(mkLines(12, { 3: { text: 'and then we' } }), [{ lines: [0, 3] }, { lines: [4, 4], hero: true, bite_text: 'b' }, { lines: [5, 9] }]);
  const moves = plain(W.normalizeAnalysisSegments(g, g.analysis));
  assert.deepEqual(bounds(g), [[0, 4], [5, 9]]);
  assert.equal(g.analysis.raw.segments[0].hero, true);
  assert.deepEqual(moves, [{ from: [0, 3], to: [0, 4] }, { from: [4, 4], to: [0, 4] }]);
  assert.deepEqual(plain(state.excluded_segments.map((x) => [x.line_start, x.line_end])), [[0, 4], [0, 4]]);
});

test('a head of restarts and scaffolding is trimmed by its content start, within limits', async () => {
  const answer = 'We crossed the river at dawn and the water was cold.';
  const subject = (text, start, end) => ({ text, start_secs: start, end_secs: end, is_interviewer: false });
  const lines = (head, gap, len = 40) => [subject(head, 0, 2), subject(answer, gap, gap + len)];
  const restart = 'Let me start that again.';
  const asked = { text: 'What did you see at the river that morning?', start_secs: 3, end_secs: 6, is_interviewer: true };
  for (const [why, transcript, quotes, want, stale] of [
    ['a restart phrase at the head', lines(restart, 3), [], 3],
    ['bare scaffolding at the head', lines('Um, yeah.', 3), [], 3],
    ['a cut over 15 s', lines(restart, 16), [], undefined],
    ['a cut at the middle', [subject(restart, 0, 2), subject(answer, 3, 6)], [], undefined],
    ['a cut past the middle', [subject(restart, 0, 2), subject(answer, 3, 5)], [], undefined],
    ['a clean head', lines('We went.', 3), [], undefined, 1.5],
    ['an editor\'s bite inside the head', lines(restart, 3), [{ group_id: 'g', line_start: 0, line_end: 1, bite_source: 'user', bite_start: 1 }], undefined],
    ['an interviewer line inside the segment', [subject(restart, 0, 2), asked, subject(answer, 8, 40)], [], 8],
    ['an interviewer line opening the segment', [asked, subject(restart, 7, 9), subject(answer, 10, 40)], [], 10],
  ]) {
    const state = { hero_quotes: quotes, excluded_segments: [] };
    const W = await loadPageScripts(FILES);
    W._editorStateLive.replace(() => state);
    const g = groupOf(transcript, [{ lines: [0, transcript.length - 1], content_start_secs: stale }]);
    W.normalizeAnalysisSegments(g, g.analysis);
    assert.equal(g.analysis.raw.segments[0].content_start_secs, want, why);
    assert.deepEqual(bounds(g), [[0, transcript.length - 1]], `${why}: line bounds never change`);
  }
});

test('the normalised mark is saved with the analysis: a reloaded project is not settled again', async () => {
  const W = await loadPageScripts(FILES);
  const g = groupOf(mkLines(12, { 3: { text: 'and then we' } }), [{ lines: [0, 3] }, { lines: [4, 8] }]);
  W.normalizeAnalysisSegments(g, g.analysis);
  assert.equal(g.analysis.normalised, true);
  // What the project file holds, read back; the editor has since set the bounds by hand.
  const reloaded = plain(g);
  reloaded.analysis.raw.segments[0].lines = [0, 3];
  assert.deepEqual(plain(W.normalizeAnalysisSegments(reloaded, reloaded.analysis)), []);
  assert.deepEqual(bounds(reloaded), [[0, 3], [5, 8]]);
  // An analysis saved before the mark existed is settled once on load.
  const older = plain(groupOf(mkLines(12, { 3: { text: 'and then we' } }), [{ lines: [0, 3] }, { lines: [4, 8] }]));
  W.normalizeAnalysisSegments(older, older.analysis);
  assert.deepEqual(bounds(older), [[0, 4], [5, 8]]);
  // Without transcript lines the analysis is only marked.
  const bare = groupOf([], [{ lines: [0, 3] }]);
  assert.deepEqual(plain(W.normalizeAnalysisSegments(bare, bare.analysis)), []);
  assert.equal(bare.analysis.normalised, true);
});

test('restarts inside an answer and subject lines outside every segment are reported, and nothing moves for them', async () => {
  const logs = [];
  const W = await loadPageScripts(FILES, { console: { log: (l) => logs.push(l), warn: () => {} } });
  const lines = mkLines(12, {
    1: { text: 'We crossed the river at dawn.' },
    2: { text: 'Let me say that again.' },
    3: { text: 'We crossed the cold river at dawn.' },
    6: { is_interviewer: true },
    9: { text: '   ' },
  });
  const g = groupOf(lines, [{ lines: [1, 3] }, { lines: [10, 10] }]);
  W.normalizeAnalysisSegments(g, g.analysis);
  assert.deepEqual(bounds(g), [[1, 3], [10, 10]]);
  assert.equal(g.analysis.raw.segments[0].content_start_secs, undefined);
  const seg = logs.filter((l) => l.startsWith('[SEGNORM] g: '));
  assert.deepEqual(seg.filter((l) => /restarts inside/.test(l)), ['[SEGNORM] g: 1-3 restarts inside the answer at 10.00 s: "Let me say that again."']);
  // Line 0, lines 4–5 (the interviewer's line 6 ends the run), 7–8 (9 is blank) and 11.
  assert.deepEqual(seg.filter((l) => /belong to no segment/.test(l)), ['[SEGNORM] g: 4 run(s) of subject lines belong to no segment: lines 0, 4–5, 7–8, 11']);

  const quiet = [];
  const W2 = await loadPageScripts(FILES, { console: { log: (l) => quiet.push(l), warn: () => {} } });
  const whole = groupOf(mkLines(3, { 1: { is_interviewer: true } }), [{ lines: [0, 2] }]);
  W2.normalizeAnalysisSegments(whole, whole.analysis);
  assert.deepEqual(quiet.filter((l) => /restarts|no segment/.test(l)), [], 'a covered interview reports nothing');
});
