'use strict';

// The concept editor's card model: cards from analysed interviews, card order, multi-question
// rows, duplicate bites, off-interview demotion, the display window, dead air, pins and drags.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const W = await loadPageScripts(['scripts/timecode.js', 'scripts/analysis/concept-cards.js']);
const C = W.TobrelCards;
const plain = (x) => JSON.parse(JSON.stringify(x));
// Arrays from the script's context are of another realm: compare their plain copies.
const eq = (actual, expected, message) => assert.deepEqual(plain(actual), expected, message);

// Ten-second lines of one subject, each with two words (the second ends the sentence).
function transcript(n, extra = {}) {
  const lines = [];
  for (let i = 0; i < n; i++) {
    const s = i * 10;
    lines.push({ text: `line ${i}.`, start_secs: s, end_secs: s + 8, is_interviewer: false,
      words: [{ text: 'line', start_secs: s, end_secs: s + 3 }, { text: `${i}.`, start_secs: s + 4, end_secs: s + 8 }], ...(extra[i] || {}) });
  }
  return { status: 'complete', lines };
}
const seg = (a, b, extra = {}) => ({ lines: [a, b], question_indices: [], summary: `s${a}`, confidence: 0.9, ...extra });
const group = (id, segments, extra = {}) => ({ id, subject_name: ` ${id.toUpperCase()} `, short_code: id.slice(0, 2).toUpperCase(),
  transcript: transcript(40), analysis: { status: 'complete', raw: { segments } }, ...extra });
const quote = (g, a, b, extra = {}) => ({ group_id: g, line_start: a, line_end: b, soundbite_text: 'x', soundbite_start: a * 10, soundbite_end: a * 10 + 8, ...extra });
const build = (groups, state = {}, more = {}) => C.buildMergedCards({ groups, questions: ['Q one', '', 'Q two', 'Q three'], anchors: ['Land'], state: { ...C.emptyState(), ...state }, ...more });
const ids = (cards) => plain(cards.map((c) => c.id));

test('cards in order, with card_order naming a gone card and subjects of analysed interviews only', () => {
  const g1 = group('ana', [seg(0, 1, { question_indices: [0, 2] }), seg(2, 3, { discovery_title: '  Family  Farm! ' }), seg(4, 5), seg(6, 7, { question_indices: [3] })]);
  const g2 = { ...group('bo', []), analysis: { status: 'failed' } };
  const cards = build([g1, g2]);
  eq(ids(cards), ['hero-quotes', 'question-0', 'question-1', 'question-2', 'anchor-0', 'discovery-family-farm', 'outside-the-brief']);
  eq(plain(cards[4]).question_index, 3);
  eq(plain(cards[1].subjects), [{ id: 'ana', name: 'ANA', code: 'AN', color: '#c8a96e', idx: 0 }]);
  const q1 = cards.find((c) => c.id === 'question-0').entries[0];
  const q3 = cards.find((c) => c.id === 'question-2').entries[0];
  eq([plain(q1.multi_q), plain(q3.multi_q), q1.group_id, q1.subject.name], [[0, 2], [0, 2], 'ana', 'ANA']);
  eq(cards.at(-1).entries.map((e) => e.lines[0]), [4]);

  const ordered = build([g1], { card_order: ['discovery-family-farm', 'question-9', 'anchor-0'] });
  eq(ids(ordered), ['hero-quotes', 'discovery-family-farm', 'anchor-0', 'question-0', 'question-1', 'question-2', 'outside-the-brief']);
  eq(plain(build([g2])), [], 'no analysed interview, no cards');
  eq(plain(build([])), []);
});

test('duplicate bites: same window, same text within 30 s, and an alternate take farther away', () => {
  const segs = [seg(0, 1), seg(2, 3), seg(4, 5), seg(6, 7), seg(10, 11)];
  const g = group('ana', segs);
  const bite = (start) => ({ bite_text: 'The Farm, was home.', bite_start: start, bite_end: start + 5 });
  const cases = [
    // [second quote's bite start, expected flags of the second row]
    { start: 0, flags: { bite_duplicate: true, bite_duplicate_text: false, bite_alt_take: false, bite_suppressed: true } },
    { start: 20, flags: { bite_duplicate: false, bite_duplicate_text: true, bite_alt_take: false, bite_suppressed: true } },
    { start: 40, flags: { bite_duplicate: false, bite_duplicate_text: false, bite_alt_take: true, bite_suppressed: false } },
  ];
  for (const c of cases) {
    const quotes = [quote('ana', 0, 1, bite(0)), quote('ana', c.start / 10 + (c.start ? 0 : 2), c.start / 10 + (c.start ? 1 : 3), bite(c.start))];
    const hero = build([g], { hero_quotes: quotes })[0];
    const r = hero.entries[1];
    const got = { bite_duplicate: r.bite_duplicate, bite_duplicate_text: r.bite_duplicate_text, bite_alt_take: r.bite_alt_take, bite_suppressed: r.bite_suppressed };
    eq(got, c.flags, `second bite at ${c.start} s`);
    assert.equal(hero.entries[0].bite_suppressed, false);
  }
  // A switched-off first bite delivers nothing, so the second is not its duplicate.
  const off = build([g], { hero_quotes: [quote('ana', 0, 1, { ...bite(0), bite_excluded: true }), quote('ana', 2, 3, bite(20))] })[0];
  assert.equal(off.entries[1].bite_suppressed, false);
});

test('hero rows: fields from the quote, select defaults, quotes of gone interviews and gone segments kept out', () => {
  const g = group('ana', [seg(0, 3, { off_interview: true }), seg(4, 5)]);
  const logs = [];
  const quotes = [
    quote('ana', 0, 3, { soundbite_sentences: [{ text: 'a', start_secs: 1, end_secs: 2 }, { text: 'b', start_secs: 3, end_secs: 4 }], soundbite_index: 7,
      select_text: 'sel', select_start: 0, select_end: 38 }),
    quote('ana', 4, 5, { select_text: 'bad', select_start: 9, select_end: 9, bite_excluded: false }),
    quote('gone', 0, 1),
    quote('ana', 8, 9),
  ];
  const hero = build([g], { hero_quotes: quotes }, { hooks: { log: (l) => logs.push(l) } })[0];
  assert.equal(hero.entries.length, 2);
  const [a, b] = hero.entries;
  eq([a.soundbite_text, a.soundbite_start, a.bite_text, a.bite_source, a.select_source, a.select_excluded, a.select_off_interview_default],
    ['b', 3, 'b', 'sentence', 'ai', true, true]);
  eq([b.select_text, b.select_start, b.select_end, b.select_source, b.select_excluded, b.bite_excluded], [null, 0, 0, 'sentence', false, false]);
  assert.equal(logs.length, 2);
  assert.ok(logs.some((l) => /orphaned/.test(l)));
});

test('an off-interview segment is demoted on each theme card until put back there', () => {
  const g = group('ana', [seg(0, 1, { question_indices: [0, 2], off_interview: true })]);
  const kept = { off_interview_kept: [{ group_id: 'ana', line_start: 0, line_end: 1, card_id: 'question-2' }] };
  const cards = build([g], kept);
  const demoted = (id) => cards.find((c) => c.id === id).entries[0].off_interview_demoted;
  eq([demoted('question-0'), demoted('question-2')], [true, false]);
  const excluded = build([g], { excluded_segments: [{ group_id: 'ana', line_start: 0, line_end: 1, card_id: 'question-0' }] });
  assert.equal(excluded[1].entries[0].off_interview_demoted, false, 'an excluded row is not also demoted');
  const box = C.removedBox(excluded, { excluded_segments: [{ group_id: 'ana', line_start: 0, line_end: 1, card_id: 'question-0' }] });
  eq(box.items.map((i) => i.origin), ['Q one', 'Q three · off-interview']);
  assert.equal(box.countLine, '2 segments · not exported, ↺ to put back');
});

test('the display window drops isolated edge lines, starts at the content start and caps near 90 s', () => {
  const lines = transcript(20).lines;
  lines[0] = { ...lines[0], start_secs: -20, end_secs: -15, words: [] }; // 15 s before line 1
  lines[1].is_interviewer = true;
  const g = { id: 'g', transcript: { lines } };
  const w = C.segmentDisplayWindow(g, seg(0, 4, { content_start_secs: 22 }));
  eq(plain(w), { start: 22, end: 48, text: '2. line 3. line 4.' }, 'line 0 is isolated, line 1 the interviewer, line 2 starts before the content');
  const long = C.segmentDisplayWindow(g, seg(2, 19));
  eq([long.start, long.end], [20, 108], 'the last sentence end within start + 90 s');
  const breath = C.segmentDisplayWindow(g, seg(3, 4), (_g, t) => t + 0.3);
  assert.equal(breath.end, 48.3);
});

test('dead air inside the select window is reported, largest first', () => {
  const g = group('ana', [seg(0, 3)]);
  g.transcript.lines[2] = { ...g.transcript.lines[2], words: [] , start_secs: 25, end_secs: 26 };
  const hero = build([g], { hero_quotes: [quote('ana', 0, 3, { select_text: 's', select_start: 0, select_end: 38 })] })[0];
  const r = hero.entries[0];
  eq([r.dead_air_count, r.dead_air_secs], [2, 7]);
  assert.equal(C.deadAirTip(r, { fps: 25 }), '2 silences longer than 3s inside this clip: 00:00:18 (7s), 00:00:26 (4s). Reported only — nothing is cut.');
  // On the day clock of a camera at 23.976 that starts at 10:00:00:00, each gap is named by its label.
  const day = { ...r, dead_air_gaps: r.dead_air_gaps.map((x) => ({ ...x, start: x.start + 36036 })) };
  assert.equal(C.deadAirTip(day, { fps: 24000 / 1001, drop: false }), '2 silences longer than 3s inside this clip: 10:00:18 (7s), 10:00:25 (4s). Reported only — nothing is cut.');
});

test('rows that deliver nothing in one moment are absorbed into the primary', () => {
  const g = group('ana', [seg(0, 1), seg(0, 1, { question_indices: [0] })]);
  // Two quotes on one moment, neither with a soundbite text nor a select: the first is primary.
  const hero = build([g], { hero_quotes: [quote('ana', 0, 1, { soundbite_text: null }), quote('ana', 0, 1, { soundbite_text: '', soundbite_start: 1 })] })[0];
  eq(hero.entries.map((r) => [r.absorbed, r.flagged_count]), [[false, 2], [true, 0]]);
});

test('subject order, pins and the card drag', () => {
  const card = { id: 'c', entries: [{ group_id: 'b' }, { group_id: 'a' }, { group_id: 'c' }, { group_id: 'a' }] };
  eq(C.orderedSubjectIds(card, [{ card_id: 'c', subject_ids: ['c', 'x', 'b'] }]), ['c', 'b', 'a']);
  eq(C.orderedSubjectIds(card, []), ['b', 'a', 'c']);
  eq(C.cleanPins([' a ', 'a', '', 3, null, 'b']), ['a', 'b']);

  const drags = [
    { name: 'into an empty focus pins it', drawn: ['q', 'a', 'd'], focus: ['d'], themes: ['q', 'a'], pins: [],
      want: { card_order: ['q', 'a', 'd'], pinned_themes: ['d'], label: 'Pin theme (drag)' } },
    { name: 'a pinned card into the themes unpins it', drawn: ['q', 'a', 'd'], focus: [], themes: ['d', 'q', 'a'], pins: ['d'],
      want: { card_order: ['d', 'q', 'a'], pinned_themes: [], label: 'Unpin theme (drag)' } },
    { name: 'reordering themes keeps pinned slots', drawn: ['q', 'a', 'd', 'e'], focus: ['a'], themes: ['e', 'q', 'd'], pins: ['a', 'stale'],
      want: { card_order: ['e', 'a', 'q', 'd'], pinned_themes: ['a', 'stale'], label: 'Reorder cards' } },
  ];
  for (const d of drags) eq(plain(C.dropCards(d)), d.want, d.name);

  const cards = [{ id: 'h', type: 'hero' }, { id: 'q', type: 'question' }, { id: 'd', type: 'discovery' }, { id: 'o', type: 'outside' }];
  const lay = C.canvasLayout(cards, ['d', 'gone']);
  eq([lay.focus.map((c) => c.id), lay.themes.map((c) => c.id), lay.stale], [['d'], ['q'], ['gone']]);
});

test('the rail sorts, folds of weak discoveries, grades and the B-roll cards', () => {
  const rows = [
    { group_id: 'b', confidence: 0.5, bite_text: 'x', bite_start: 5, bite_end: 6, _hero_uid: '1' },
    { group_id: 'a', confidence: 0.9, bite_text: 'x', bite_start: 9, bite_end: 19, _hero_uid: '2' },
    { group_id: 'a', confidence: 0.9, bite_text: 'x', bite_start: 1, bite_end: 4, _hero_uid: '3', bite_excluded: true },
    { group_id: 'a', confidence: 1, bite_text: 'x', bite_start: 1, bite_end: 4, _hero_uid: '4', bite_suppressed: true },
  ];
  const card = { id: 'hero-quotes', entries: rows };
  const uids = (s) => C.sortedBiteRows(card, s, [{ card_id: 'hero-quotes', subject_ids: ['a'] }]).map((r) => r._hero_uid);
  eq([uids('relevance'), uids('time'), uids('duration')], [['2', '3', '1'], ['3', '2', '1'], ['2', '3', '1']]);
  eq(C.railRows(card, 'relevance', []).map((r) => r._hero_uid), ['2', '1'], 'switched off leaves the rail');
  assert.equal(C.nextSort('duration'), 'relevance');

  const d = (id, conf) => ({ id, type: 'discovery', entries: [{ confidence: conf }] });
  assert.equal(C.foldedCount([d('a', 0.9), d('b', 0.5), d('c', 0.6)], []), 2);
  assert.equal(C.foldedCount([d('a', 0.9), d('b', 0.5), d('c', 0.6)], ['c']), 0, 'a pinned card ends the run');
  eq([0.8, 0.5, 0.49].map(C.grade), ['Strong', 'Likely', 'Weak']);
  const cards = [{ id: 'anchor-0', type: 'anchor', title: 'Land' }, { id: 'discovery-x', type: 'discovery', title: 'X' }, { id: 'discovery-y', type: 'discovery', title: 'Y' }];
  eq(plain(C.brollCards(cards, (c) => (c.id === 'discovery-x' ? 'About x' : ''))).map((c) => c.text), ['Land', 'X. About x', 'Y']);
});

test('loading: same quotes collapse to the one on a current segment, removal records are adopted', () => {
  const g = group('ana', [seg(2, 3)]);
  const quotes = [quote('ana', 2, 3, { soundbite_start: 20, soundbite_end: 28 }), quote('ana', 1, 3, { soundbite_start: 21, soundbite_end: 28 }), quote('ana', 5, 6)];
  const out = C.collapseQuotes(quotes, [g]);
  eq([out.merged, out.quotes.map((q) => q.line_start)], [1, [2, 5]]);
  const recs = C.adoptRemovals([
    { group_id: 'ana', line_start: 1, line_end: 2, soundbite_start: 5, soundbite_end: 5 },
    'a:b:5:6', 'ana:2:3', 'junk', 7,
  ], [quotes[0], quote('a:b', 5, 6)]);
  eq(plain(recs), [
    { group_id: 'ana', line_start: 1, line_end: 2 },
    { group_id: 'a:b', line_start: 5, line_end: 6, soundbite_start: 50, soundbite_end: 58 },
    { group_id: 'ana', line_start: 2, line_end: 3, soundbite_start: 20, soundbite_end: 28 },
  ]);
  const twice = C.adoptRemovals(['ana:2:3'], [quotes[0], { ...quotes[0], soundbite_start: 40, soundbite_end: 45 }]);
  eq(twice, [], 'two timed quotes on the bounds: which one was removed is unknown');
});

test('transcript tags', () => {
  const cards = [{ id: 'hero-quotes', type: 'hero', title: 'Selects', entries: [{ group_id: 'g', lines: [0, 0] }] },
    { id: 'question-0', type: 'question', question_index: 0, title: 'Q', entries: [{ group_id: 'g', lines: [0, 2] }] },
    { id: 'discovery-x', type: 'discovery', title: 'A very long title', entries: [{ group_id: 'g', lines: [2, 3] }] }];
  const m = C.lineCards(cards).get('g');
  eq([0, 1, 2, 3].map((i) => C.lineTag(m.get(i))), ['★', 'Q1', 'MULTI', 'A very l…']);
  eq(cards.map(C.filterLabel), ['★', 'Q1', 'A very lon…']);
});

test('the re-transcribe offer and its reasons', () => {
  const tr = (lines, extra = {}) => ({ transcript: { status: 'complete', pipeline_version: 1, lines, ...extra } });
  const w = (text, a, b) => ({ text, start_secs: a, end_secs: b });
  const healthy = [{ start_secs: 0, end_secs: 5, words: [w('a', 0, 1), w('b', 1, 2)] }, { start_secs: 5, end_secs: 9, words: [w('c', 5, 6)] }];
  const rows = [
    { name: 'healthy', g: tr(healthy), changed: false, want: [] },
    { name: 'half the lines last exactly 2 s', g: tr([{ ...healthy[0], end_secs: 2.0005 }, healthy[1]]), changed: false, want: ['its word timings are unreliable (transcript health)'] },
    { name: 'a tenth of the content words have no length', g: tr([{ ...healthy[0], words: [w('a', 1, 1), w('.', 2, 2), w('b', 2, 3)] }, ...Array(8).fill(healthy[1])]), changed: false, want: ['its word timings are unreliable (transcript health)'] },
    { name: 'no words: no health check', g: tr([{ start_secs: 0, end_secs: 2 }]), changed: false, want: [] },
    { name: 'source changed and an old engine', g: tr(healthy, { pipeline_version: 0 }), changed: true,
      want: ['the transcription source changed and has not been applied yet', 'transcribed by an older engine'] },
    { name: 'not transcribed', g: { transcript: { status: 'failed' } }, changed: true, want: [] },
  ];
  for (const r of rows) eq(C.retranscribeReasons(r.g, r.changed), r.want, r.name);
});

test('two live quotes of overlapping segments delivering one text are reported as a claims fault', () => {
  const g = group('ana', [seg(0, 3), seg(2, 5)]);
  const logs = [];
  const same = { bite_text: 'We stayed.', bite_start: 1, bite_end: 4 };
  build([g], { hero_quotes: [quote('ana', 0, 3, same), quote('ana', 2, 5, { ...same, bite_start: 21, bite_end: 24 })] }, { hooks: { log: (l) => logs.push(l) } });
  eq(logs.filter((l) => l.startsWith('[CLAIMS]')).length, 1);
});

test('a select is a duplicate when its key was seen: the window, else the subject lines, else the soundbite, else the range', () => {
  const g = group('ana', [seg(0, 1), seg(2, 3), seg(4, 5)]);
  g.transcript.lines[4].is_interviewer = true;
  g.transcript.lines[5].is_interviewer = true;
  const sel = { select_text: 's', select_start: 0, select_end: 30 };
  const rows = (quotes) => build([g], { hero_quotes: quotes })[0].entries.map((r) => r.select_duplicate);
  eq(rows([quote('ana', 0, 1, sel), quote('ana', 2, 3, sel)]), [false, true], 'one select window');
  eq(rows([quote('ana', 0, 1), quote('ana', 0, 1, { soundbite_start: 40, soundbite_end: 41 })]), [false, true], 'the same subject lines');
  eq(rows([quote('ana', 4, 5), quote('ana', 4, 5, { soundbite_start: 60, soundbite_end: 61 })]), [false, false], 'interviewer lines only: the soundbite windows differ');
  eq(rows([quote('ana', 4, 5, { soundbite_start: 0, soundbite_end: 0 }), quote('ana', 4, 5, { soundbite_start: 0, soundbite_end: 0 })]), [false, true], 'then the line range');
});
