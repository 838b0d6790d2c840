'use strict';

// The soundbite rules: word merging, the text-to-time map, breath-bounded ends, sentence ends,
// the soundbite filter, reject reasons, the shortest clean sentence and locating a text.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const FILES = ['bite-words', 'bite-timemap', 'bite-sentence-ends', 'bite-reject', 'bite-sentences']
  .map((f) => `scripts/analysis/${f}.js`);
const W = await loadPageScripts([...FILES, 'scripts/analysis/bites.js']);
const B = W.TobrelBites;
const plain = (x) => JSON.parse(JSON.stringify(x));
const near = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-6, `${msg}: ${a} vs ${b}`);

// A line whose words each last 0.4 s with 0.1 s between them, from `start`.
function line(text, start, extra = {}) {
  const words = [];
  let t = start;
  for (const w of text.split(' ')) { words.push({ text: ` ${w}`, start_secs: t, end_secs: t + 0.4 }); t += 0.5; }
  return { text, start_secs: start, end_secs: t - 0.1, is_interviewer: false, words, ...extra };
}
const groupOf = (lines) => ({ id: 'g', transcript: { status: 'complete', lines } });

test('word pieces merge, sentinels heal and annotations carry no clock', () => {
  const merged = plain(B.mergeLineWords([
    { text: ' Hel', start_secs: 0, end_secs: 0.2 }, { text: 'lo,', start_secs: 0.2, end_secs: 0.4 },
    { text: 'there', start_secs: 0.5, end_secs: 0.8 }, { text: '[_TT_12]', start_secs: 0.8, end_secs: 0.9 },
    { text: ' [laughs', start_secs: 1, end_secs: 1.1 }, { text: ' loudly]', start_secs: 1.1, end_secs: 1.5 },
    { text: ' ok', start_secs: 2, end_secs: 2.5 },
  ]));
  assert.deepEqual(merged.map((w) => w.text), ['Hello,', 'there', '[laughs loudly]', 'ok']);
  assert.equal(merged[1].end_secs, 0.9, 'an emptied sentinel only extends the word before it');
  for (const [text, annotation] of [['[music]', true], ['<noise>', true], ['(laughs)', true], ['(a)', true], ['()', false], ['(a(b))', false], ['word', false]]) {
    assert.equal(B.isAnnotation(text), annotation, text);
  }
  assert.equal(B.hasClock({ text: '...', start_secs: 0, end_secs: 1 }), false);
  assert.equal(B.hasClock({ text: 'go', start_secs: 1, end_secs: 1 }), false);
  assert.equal(B.displayText('>>  We [_TT_150]went\n  home[_BEG_]'), 'We went home');
});

test('character times follow the words, or the line when the words do not cover it', () => {
  const g = groupOf([line('one two', 10), { text: 'three four five', start_secs: 20, end_secs: 23, words: [] }]);
  const seg = B.segmentMap(g, 0, 1);
  assert.equal(seg.text, 'one two three four five');
  near(seg.timeAt(0), 10, 'first character');
  near(seg.timeAt(3), 10.4, 'end of the first word');
  near(seg.timeAt(4), 10.5, 'start of the second word');
  near(seg.timeAt(8), 20, 'second line starts at its own start');
  near(seg.timeAt(seg.text.length), 23, 'unworded line ends at its end');
  const times = plain(seg.times);
  for (let i = 1; i < times.length; i++) assert.ok(times[i] >= times[i - 1], 'times never decrease');
});

test('breath-bounded ends: short of the next word, at most half a second on, stretched out of a word', () => {
  const g = groupOf([line('a b', 0), { text: 'c', start_secs: 5, end_secs: 5.4, words: [{ text: 'c', start_secs: 5, end_secs: 5.4 }] }]);
  // Words: a 0–0.4, b 0.5–0.9, c 5–5.4.
  for (const [t, want] of [[0.4, 0.48], [0.9, 1.4], [5.4, 5.4], [0.2, 0.48]]) near(B.breathBoundEnd(g, t), want, `t=${t}`);
  // A long word 0–2 s, the next at 3 s: an end inside it reaches past its end, unless it is the interviewer's.
  const long = (interviewer) => groupOf([{ text: 'sooo far', start_secs: 0, end_secs: 4, is_interviewer: interviewer,
    words: [{ text: 'sooo', start_secs: 0, end_secs: 2 }, { text: ' far', start_secs: 3, end_secs: 4 }] }]);
  near(B.breathBoundEnd(long(false), 0.5), 2.5, 'stretched out of the word');
  near(B.breathBoundEnd(long(true), 0.5), 1, 'an interviewer word is not stretched');
});

test('sentence ends: abbreviations never, other full stops only before a capital or the end', () => {
  const ends = (text) => B.sentenceRanges(text).length;
  for (const [text, n] of [
    ['I met Mr. Smith at the old mill by the river today.', 1],
    ['We brought tools, ropes, etc. And then we walked up the hill slowly.', 1],
    ['The road was long and dusty all day. the rest of it was quiet too.', 1],
    ['The road was long and dusty all day. The rest of it was quiet too.', 2],
    ['Was the water cold that morning, do you think? "Yes it was very cold indeed."', 2],
  ]) assert.equal(ends(text), n, text);
});

test('sentences of a segment: conjunctions join, short fragments are rescued only by a passing merge', () => {
  const texts = (t) => plain(B.sentenceRanges(t).map((r) => t.slice(r.a, r.b)));
  assert.deepEqual(texts('We crossed the river at dawn. And the water was cold.'), ['We crossed the river at dawn. And the water was cold.']);
  assert.deepEqual(texts('It was hard. We kept walking through the night anyway.'), ['It was hard. We kept walking through the night anyway.']);
  assert.deepEqual(texts('We kept walking through the night anyway. It was hard.'), ['We kept walking through the night anyway. It was hard.']);
  assert.deepEqual(texts('Yes. No.'), ['Yes.', 'No.'], 'short fragments with no passing merge stay as they are');
  const g = groupOf([line('We crossed the river at dawn.', 0), line('Then we all slept for a day.', 10)]);
  const rows = plain(B.deriveSoundbiteSentences(g, 0, 1));
  assert.deepEqual(rows.map((r) => r.text), ['We crossed the river at dawn.', 'Then we all slept for a day.']);
  near(rows[0].start_secs, 0, 'first start');
  near(rows[0].end_secs, 3.4, 'ends half a second after its last word');
  near(rows[1].start_secs, 10, 'second start');
});

test('the soundbite filter', () => {
  for (const [text, pass] of [
    ['Well, we crossed the river at dawn.', false],
    ['We crossed the river at dawn today.', true],
    ['We crossed the river today.', false],
    ['You know , we crossed the river at dawn.', false],
    ['Wellington was where we crossed, at dawn.', true],
    ['We bought it from the shop on Main St.', false],
  ]) assert.equal(B.isPassingSoundbite(text), pass, text);
});

test('reject reasons: the first that applies, and the full list', () => {
  for (const [text, reason] of [
    ['', 'empty'], ['We went.', 'fragment'], ['Uhhh we went home then.', 'scaffold-opening'],
    ['Umbrellas were all we had.', null], ['We went there because', 'dangling-tail'], ['We met the guy from Acme Inc.', 'abbreviation-end'],
    ['Let me try that one again please', 'restart'], ['Let me say it over again now', 'restart'], ['Let me say it. Over there again', null],
    ['Could I rephrase the whole thing', 'restart'], ['We did it one more time together', 'restart'],
    ['Scratch that, we went home', 'restart'], ['We should scratch that plan', null],
    ['Okay, are we rolling yet', 'scaffold-opening'], ['Wait, are we rolling yet', 'crew-direction'],
    ['Do I look at the camera now', 'crew-direction'], ['Sound check for the crew please', 'crew-direction'],
    ['Do you want to stop here', 'crew-direction'], ['I will answer that question later', 'interview-reference'],
    ["I'll get to that in a minute", 'interview-reference'], ['As I said much earlier, it rained', 'interview-reference'],
    ['This interview is going well', 'interview-reference'], ['The interviewer is my friend', null],
    ['We let that truck pass first', 'production-pause'], ['Just wait for the plane to pass', null], ['Can you give me just a sec here', 'production-pause'],
    ["I don't know how to say it", 'self-interruption'], ["What's the word for that thing", 'self-interruption'],
    ['Sorry, let me put it differently', 'self-interruption'],
    ['Did we ever go back there', null], ['Did we ever go back there?', 'question'], ['We never went back there...', 'trail-off'],
    ['We went to to the river', 'self-interruption'], ['We went to the we went to the river', 'self-interruption'],
  ]) assert.equal(B.biteRejectReason(text), reason, text);
  assert.deepEqual(plain(B.biteRejectReasons('So we went to to the…')), ['scaffold-opening', 'dangling-tail', 'trail-off', 'self-interruption']);
  assert.equal(B.biteRejectReason('We went to the river', { start_secs: 0, end_secs: 1 }), 'too-short');
  assert.equal(B.biteRejectReason('We went to the river', { start_secs: 0, end_secs: 26 }), 'too-long');
  assert.equal(B.biteRejectReason('We went to the river', { start_secs: 0, end_secs: 5 }), null);
});

test('the shortest clean sentence', () => {
  const rows = ['We went down to the river at dawn.', 'We went to the river.', 'So we went to the river', 'Um we did.'].map((text) => ({ text }));
  for (const [claimed, forbidden, want] of [
    [[], [], 1], [[1], [], 0], [[0, 1], [], 1], [[], [0, 1], 2], [[2], [0, 1], 3], [[], [0, 1, 2, 3], null],
  ]) assert.equal(B.shortestCleanSentenceIndex(rows, new Set(claimed), new Set(forbidden)), want, `${claimed}/${forbidden}`);
  assert.equal(B.shortestCleanSentenceIndex([], new Set(), new Set()), null);
});

test('locating a text: case and punctuation blind, timed, with the interviewer lines it touches', () => {
  const g = groupOf([line('We crossed the river, at dawn.', 0), line('Did you really?', 5, { is_interviewer: true }), line('Yes we really did.', 8)]);
  const run = plain(B.locateRunInSegment(g, 0, 2, 'the RIVER at dawn'));
  assert.equal(run.text, 'the river, at dawn');
  near(run.start_secs, 1, 'start');
  near(run.raw_end_secs, 2.9, 'raw end');
  near(run.end_secs, 3.4, 'breath end');
  assert.deepEqual(run.interviewer_lines, []);
  assert.deepEqual(plain(B.locateRunInSegment(g, 0, 2, 'at dawn. did you').interviewer_lines), [1]);
  assert.equal(B.locateRunInSegment(g, 0, 2, 'the sea'), null);
  assert.equal(B.locateRunInSegment(g, 0, 2, ' ... '), null);
});
