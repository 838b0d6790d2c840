'use strict';

// Review mode's rules: the two queues, moving back and forth, re-synchronising after a change,
// the texts, the words followed during playback and the crew-talk trims.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const R = (await loadPageScripts(['scripts/page-logic.js', 'scripts/analysis/review.js'])).TobrelReview;
const eq = (actual, expected, message) => assert.deepEqual(JSON.parse(JSON.stringify(actual)), expected, message);

const lines = (n) => Array.from({ length: n }, (_, i) => ({ text: `l${i}`, start_secs: i * 10, end_secs: i * 10 + 9,
  words: [{ text: `w${i}`, start_secs: i * 10 + 1, end_secs: i * 10 + 2 }] }));
const region = (kind, start, end, verdict, extra = {}) => ({ kind, start_secs: start, end_secs: end, producer: 'p', verdict, ...extra });
const group = (id, regions, extra = {}) => ({ id, short_code: id.toUpperCase(), subject_name: `Subject ${id}`, transcript: { lines: lines(10) }, regions, region_kept: [], ...extra });

test('pauses and crew talk that need an ear are queued, sorted by group and start', () => {
  const rows = [
    { name: 'a corroborated 4 s pause under review_over_secs 5', r: region('silence', 10, 14, 'corroborated'), queued: false },
    { name: 'a corroborated 6 s pause', r: region('silence', 10, 16, 'corroborated'), queued: true },
    { name: 'an abstained 1 s pause', r: region('silence', 10, 11, 'abstained'), queued: true },
    { name: 'crew talk of 8 s', r: region('production_talk', 10, 18, 'abstained'), queued: false },
    { name: 'corroborated crew talk', r: region('production_talk', 10, 40, 'corroborated'), queued: false },
    { name: 'crew talk of 12 s', r: region('production_talk', 10, 22, 'abstained'), queued: true },
    { name: 'another kind', r: region('breath', 10, 22, 'abstained'), queued: false },
  ];
  for (const row of rows) {
    const q = R.buildSuggestionQueue([group('a', [row.r])], { review_over_secs: 5 });
    assert.equal(q.length, row.queued ? 1 : 0, row.name);
  }
  const crew = R.buildSuggestionQueue([group('a', [region('production_talk', 10, 22, 'abstained')])])[0];
  eq([crew._hero_uid, crew.kind, crew.lines, crew.subject], ['pt|a|10|22', 'production_talk', [1, 2], { id: 'a', code: 'A', name: 'Subject a' }]);

  const decided = group('a', [region('silence', 30, 31), region('silence', 10, 11)], { region_kept: [{ kind: 'silence', start_secs: 30.0004, end_secs: 31, decision: 'leave' }] });
  const off = group('b', [region('silence', 5, 6), region('silence', 50, 51)], { analysis: { status: 'complete', raw: { segments: [{ lines: [0, 1], off_interview: true }, { lines: [4, 6] }] } } });
  const scripted = group('s', [region('silence', 1, 2)], { script_id: 'x' });
  eq(R.buildSuggestionQueue([off, scripted, decided]).map((x) => x._hero_uid), ['pause|b|50|51', 'pause|a|10|11']);
  eq(R.buildSuggestionQueue([off]).map((x) => x.lines), [[0, 9]], 'a pause carries the whole transcript');
});

test('the bites queue: subject order, shown soundbites only, then the rail order', () => {
  const row = (uid, g, extra = {}) => ({ _hero_uid: uid, group_id: g, subject: { id: g, name: g }, ...extra });
  const card = { entries: [row('1', 'b'), row('2', 'a'), row('3', 'b', { hidden: true }), row('4', 'c'), { _hero_uid: '5', group_id: 'a' }, row('6', 'a')] };
  const q = (opts) => R.bitesQueue(card, { showsBite: (r) => !r.hidden, ...opts }).map((r) => r._hero_uid);
  eq(q({ subjectIds: ['a'] }), ['2', '6', '1', '4']);
  eq(q({ subjectIds: ['a'], sortedUids: ['4', '1'] }), ['4', '1', '2', '6']);
  eq(q({ filter: 'b' }), ['1']);
});

test('back restarts a bite heard over 2 s, else goes to the previous; the end and back from it', () => {
  const s = R.newSession(['a', 'b', 'c'], 'bites', null);
  s.index = 2;
  assert.equal(R.back(s, 3), 'restart');
  assert.equal(s.index, 2);
  assert.equal(R.back(s, 1), 'play');
  assert.equal(s.index, 1, '1 s into the third goes to the second');
  s.index = 0;
  assert.equal(R.back(s, 0.5), 'restart', 'the first restarts');
  s.index = 1;
  assert.equal(R.back(s, null), 'restart', 'nothing known restarts');

  // Cutting the last bite: it stays in the queue, review moves on and shows the end.
  s.index = 2;
  R.resync(s, ['a', 'b', 'c']);
  assert.equal(R.forward(s), 'end');
  assert.equal(s.ended, true);
  eq(R.marks(s, new Set(['c'])), ['done', 'done', 'cut']);
  assert.equal(R.back(s, null), 'play');
  eq([s.ended, s.index], [false, 2], 'back from the end replays the last');
});

test('re-synchronising keeps the item on screen, else its place; an ended session reopens when the queue grew', () => {
  const s = R.newSession(['a', 'b', 'c'], 'suggestions', null);
  s.index = 1;
  R.resync(s, ['x', 'a', 'b', 'c']);
  assert.equal(s.index, 2);
  R.resync(s, ['x', 'a', 'c']);
  assert.equal(s.index, 2, 'b left: its place');
  R.resync(s, ['x']);
  assert.equal(s.index, 0, 'capped at the last');
  R.forward(s);
  assert.equal(s.ended, true);
  R.resync(s, ['x']);
  assert.equal(s.ended, true);
  R.resync(s, ['x', 'y']);
  eq([s.ended, s.index], [false, 1]);
  eq(R.marks(R.newSession(['a', 'b', 'c'], 'bites', null), new Set()), ['now', 'next', '']);
});

test('texts: empty queues, next lines and the end', () => {
  const rows = [
    [['bites', '', false, 0], 'No soundbites to review.'],
    [['suggestions', 'Ana', true, 0], 'No pauses to hear for Ana.'],
    [['bites', '', true, 7], 'No soundbites to review for this subject. Clear the subject filter to review all 7.'],
  ];
  for (const [args, want] of rows) assert.equal(R.emptyText(...args), want);
  assert.equal(R.nextText('bites', { subject: { name: 'Ana' }, bite_text: 'one two three four five six seven eight', bite_start: 1, bite_end: 5.5 }),
    'Next: Ana · one two three four five six seven · 4.5 s');
  assert.equal(R.nextText('suggestions', { subject: { name: '', code: 'AN' }, kind: 'production_talk', region: { start_secs: 1, end_secs: 13 } }), 'Next: AN · 12 s crew talk');
  assert.equal(R.nextText('bites', null), 'Next: last one');
  eq(R.endTexts('bites', 4, 2), { lead: 'That’s the last one.', body: 'Every soundbite still on will export. The 2 you cut are in Removed, one click to bring back.', top: 'End · 4 auditioned · 2 cut' });
  assert.equal(R.endTexts('bites', 4, 1).body, 'Every soundbite still on will export. The 1 you cut is in Removed, one click to bring back.');
  assert.equal(R.endTexts('bites', 4, 0).body, 'Every soundbite still on will export.');
});

test('words: cleaned, the playing time walks the pieces, the current word', () => {
  eq(['<|1.20|>>>  so', '[_BEG_] well', '  a   b '].map(R.cleanWord), ['so', 'well', 'a b']);
  const pieces = [{ start: 10, end: 12 }, { start: 20, end: 25 }];
  eq([0, 1.5, 2.5, 99].map((t) => R.timeInPieces(pieces, t)), [10, 11.5, 20.5, 25]);
  const words = [{ start: 10, end: 11 }, { start: 11.5, end: 12 }, { start: 20, end: 21 }];
  eq([5, 10.5, 11.2, 20.5, 30].map((t) => R.currentWord(words, t)), [0, 0, 0, 2, 2]);
});

test('crew-talk trims: where the answer starts and where the cut starts', () => {
  const item = { lines: [3, 6], region: { start_secs: 30, end_secs: 70 } };
  let r = R.clickLine(item, {}, 3, 31);
  assert.equal(r.message, 'Nothing to trim — that is where it starts.');
  r = R.clickLine(item, {}, 5, 51);
  eq(r.trim, { end: 51, endLine: 5 });
  assert.equal(R.trimmedSecs(item, r.trim), 21);
  eq(R.clickLine(item, r.trim, 5, 51).trim, {}, 'the same line again clears it');
  r = R.strikeLine(item, { end: 51, endLine: 5 }, 4, 41);
  eq(r.trim, { end: 51, endLine: 5, start: 41, startLine: 4 });
  assert.equal(R.strikeLine(item, { end: 51, endLine: 5 }, 6, 61).message, 'It already ends above this line.');
  assert.equal(R.clickLine(item, { start: 55 }, 5, 51).message, 'It already ends before this line.');
});
