'use strict';

// What a hero quote ships: bite precedence and its reject values, claims between quotes of one
// segment, select placement, deriving a quote and cycling its soundbite.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const FILES = ['bite-words', 'bite-timemap', 'bite-sentence-ends', 'bite-reject', 'bite-sentences', 'bite-precedence']
  .map((f) => `scripts/analysis/${f}.js`);
const W = await loadPageScripts([...FILES, 'scripts/analysis/bites.js']);
const B = W.TobrelBites;
const plain = (x) => JSON.parse(JSON.stringify(x));
const near = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-6, `${msg}: ${a} vs ${b}`);

function line(text, start, extra = {}) {
  const words = [];
  let t = start;
  for (const w of text.split(' ')) { words.push({ text: ` ${w}`, start_secs: t, end_secs: t + 0.4 }); t += 0.5; }
  return { text, start_secs: start, end_secs: t - 0.1, is_interviewer: false, words, ...extra };
}
const groupOf = (lines) => ({ id: 'g', transcript: { status: 'complete', lines } });

const G = groupOf([
  line('We crossed the river at dawn that day.', 0),
  line('Did you all cross it together back then?', 10, { is_interviewer: true }),
  line('Yes we all crossed it together that morning.', 20),
  line('Did we ever think about going back there?', 30),
]);
const seg = (extra = {}) => ({ lines: [0, 3], ...extra });
const derived = (segment, claims) => B.deriveQuote({ group_id: 'g', line_start: 0, line_end: 3 }, G, segment, claims);

test('bite precedence: nominations, their refusals and the clean sentence', () => {
  for (const [nominations, source, text, reject] of [
    [{ bite_text: 'crossed it together that morning' }, 'ai', 'crossed it together that morning', null],
    [{ bite_text: 'the sea was wide', bite_text_2: 'we crossed the river at dawn' }, 'ai2', 'We crossed the river at dawn', null],
    [{ bite_text: 'the sea was wide' }, 'sentence', 'We crossed the river at dawn that day.', 'no-match'],
    [{ bite_text: 'you all cross it together' }, 'sentence', 'We crossed the river at dawn that day.', 'interviewer'],
    [{ bite_text: 'yes we all crossed it' }, 'sentence', 'We crossed the river at dawn that day.', 'scaffold-opening'],
    [{ bite_text: 'the river' }, 'sentence', 'We crossed the river at dawn that day.', 'fragment'],
    [{}, 'sentence', 'We crossed the river at dawn that day.', null],
  ]) {
    const q = plain(derived(seg(nominations)));
    assert.deepEqual([q.bite_source, q.bite_text, q.bite_reject], [source, text, reject], JSON.stringify(nominations));
  }
  const q = plain(derived(seg({ bite_text: 'crossed it together that morning' })));
  near(q.bite_start, 21.5, 'located start');
  near(q.bite_end, 24.4, 'breath-bounded end after the last word');
  assert.equal(q._filter_version, 6);
  assert.equal(q.soundbite_sentences.length, 4, 'every passing sentence is kept, the interviewer line too');
});

test('two quotes of one segment never deliver one text', () => {
  const claims = B.newClaims();
  const nom = { bite_text: 'we crossed the river at dawn' };
  const first = plain(derived(seg(nom), claims));
  const second = plain(derived(seg(nom), claims));
  assert.equal(first.bite_source, 'ai');
  assert.equal(second.bite_reject, 'claimed');
  assert.notEqual(B.normalizeText(second.bite_text), B.normalizeText(first.bite_text));
  const third = plain(derived(seg(), claims));
  const fourth = plain(derived(seg(), claims));
  const shipped = [first, second, third, fourth].map((q) => q.bite_text).filter(Boolean).map(B.normalizeText);
  assert.equal(new Set(shipped).size, shipped.length, `no text twice: ${shipped}`);
  assert.equal(fourth.bite_text, null, 'with every clean sentence claimed the last quote ships no second copy');
});

test('the clean-sentence check: fallback and all-rejected values, and the editor pick standing', () => {
  const rows = (texts) => texts.map((text, i) => ({ text, start_secs: i * 10, end_secs: i * 10 + 4 }));
  const quote = (texts, index, extra = {}) => ({ group_id: 'g', line_start: 0, line_end: 0, soundbite_sentences: rows(texts), soundbite_index: index, ...extra });
  const g = groupOf([line('Nothing here matches.', 0)]);
  for (const [texts, index, wantIndex, reject] of [
    [['Did we ever go back there again?', 'We went back there in the spring.'], 0, 1, 'fallback-question'],
    [['Did we ever go back there again?', 'Did we ever go back home again?'], 0, 0, 'all-rejected:question'],
    [['Did we ever go back there again?', 'We never went back there again...'], 1, 1, 'all-rejected:trail-off'],
    [['We went back there in the spring.', 'Did we ever go back there again?'], 0, 0, null],
  ]) {
    const q = plain(B.applyBitePrecedence(quote(texts, index), g, { lines: [0, 0] }));
    assert.deepEqual([q.soundbite_index, q.bite_text, q.bite_reject], [wantIndex, texts[wantIndex], reject], texts.join(' | '));
  }
  const user = plain(B.applyBitePrecedence(quote(['Did we ever go back there again?', 'We went back there in the spring.'], 0, { bite_source: 'user' }), g, { lines: [0, 0] }));
  assert.deepEqual([user.soundbite_index, user.bite_text, user.bite_source], [0, 'Did we ever go back there again?', 'user']);
});

// Lines of ten words, five seconds each, sentences of one line.
function longInterview(n) {
  const lines = [];
  for (let i = 0; i < n; i++) lines.push(line(`Line ${i} says something about the river and its banks.`, i * 5));
  return groupOf(lines);
}

test('selects: anchors, their failures and alignment to sentences', () => {
  const g = longInterview(30);
  const sel = (select_text, extra = {}) => plain(B.applySelectPrecedence({ line_start: 0, line_end: 29, ...extra }, g, { lines: [0, 29], select_text }));
  for (const [text, reject] of [
    ['line 2 says something about', 'malformed'],
    ['line 2 … line 9 says', 'malformed'],
    ['line 2 says … line 9 says … line 12 says', 'malformed'],
    ['line 99 says … line 9 says', 'head-not-found'],
    ['line 2 says … line 99 says', 'tail-not-found'],
    ['line 9 says … line 2 says', 'tail-before-head'],
    ['line 2 says … line 4 says', 'too-short'],
    ['line 1 says … line 28 says', 'too-long'],
  ]) {
    const q = sel(text);
    assert.deepEqual([q.select_text, q.select_source, q.select_reject], [null, 'sentence', reject], text);
  }
  const q = sel('line 2 says something ... line 9 says something');
  assert.equal(q.select_source, 'ai');
  near(q.select_start, 10, 'starts at its sentence');
  assert.ok(q.select_text.endsWith('Line 9 says something about the river and its banks.'), 'ends at the end of its sentence');
  const kept = sel('line 2 says … line 9 says', { select_source: 'user', select_start: 3, select_end: 40, select_text: 'mine' });
  assert.deepEqual([kept.select_text, kept.select_start, kept.select_end], ['mine', 3, 40], 'the editor’s select stands');
  assert.equal(sel(null).select_reject, null);
});

// Words spread evenly over [start, end].
function spread(text, start, end, extra = {}) {
  const ws = text.split(' ');
  const d = (end - start) / ws.length;
  const words = ws.map((w, i) => ({ text: ` ${w}`, start_secs: start + i * d, end_secs: start + (i + 1) * d - 0.1 }));
  return { text, start_secs: start, end_secs: end - 0.1, is_interviewer: false, words, ...extra };
}

test('a select aligned past 90 s steps back to an earlier sentence end while 20 s remain, else ships raw', () => {
  const stepBack = groupOf([
    spread('First part of the long walk went on.', 0, 10),
    spread('The middle of it took us most of the day.', 10, 80),
    spread('Then at last the walk was over for us.', 80, 95),
  ]);
  const nom = 'part of the long … then at last the';
  const q = plain(B.applySelectPrecedence({ line_start: 0, line_end: 2 }, stepBack, { lines: [0, 2], select_text: nom }));
  assert.equal(q.select_source, 'ai');
  near(q.select_start, 0, 'starts at its sentence');
  assert.ok(q.select_end < 81 && q.select_end > 79.8, `ends at the earlier sentence end: ${q.select_end}`);
  assert.equal(B.locateSelectInSegment(stepBack, 0, 2, nom).align, 'cap-step-back');

  const tooShortBack = groupOf([
    spread('First part of the long walk went on.', 0, 10),
    spread('The middle of it took us most of the day and then some more.', 10, 95),
  ]);
  const raw = plain(B.locateSelectInSegment(tooShortBack, 0, 1, 'part of the long … day and then some'));
  assert.equal(raw.align, 'no-fit');
  assert.ok(raw.start_secs > 1 && raw.end_secs < 95, `the raw pair ships: ${raw.start_secs}–${raw.end_secs}`);
  assert.ok(raw.text.startsWith('part of the long'));
});

test('cycling a soundbite skips interviewer lines, wraps around and follows with the bite', () => {
  const q = derived(seg());
  assert.equal(q.soundbite_index, 0);
  assert.equal(B.cycleQuoteSoundbite(q, G, seg(), 1), true);
  assert.deepEqual([q.soundbite_index, q.bite_source, q.bite_text], [2, 'user', 'Yes we all crossed it together that morning.']);
  B.cycleQuoteSoundbite(q, G, seg(), 1);
  B.cycleQuoteSoundbite(q, G, seg(), 1);
  assert.equal(q.soundbite_index, 0, 'wraps around');
  B.cycleQuoteSoundbite(q, G, seg(), -1);
  assert.equal(q.soundbite_index, 3, 'backwards wraps to the end');
  const lonely = B.deriveQuote({ line_start: 0, line_end: 1 }, G, { lines: [0, 1] });
  assert.equal(B.cycleQuoteSoundbite(lonely, G, { lines: [0, 1] }, 1), false, 'nothing to step to');
});
