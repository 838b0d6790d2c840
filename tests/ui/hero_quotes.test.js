'use strict';

// Hero quotes on every card build: made from hero segments, windows kept true to their words
// across re-transcriptions, claims per segment, the interviewer gate, and the per-interview
// values computed once per build.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const FILES = ['page-logic', 'analysis/bite-words', 'analysis/bite-timemap', 'analysis/bite-sentence-ends', 'analysis/bite-reject',
  'analysis/bite-sentences', 'analysis/bite-precedence', 'analysis/concept-cards', 'analysis/bite-windows', 'analysis/hero-quotes']
  .map((f) => `scripts/${f}.js`);
// The editor's calls the quotes make are seams of the analysis slots, the rest the fake window's.
const SEAMS = ['_editorStateLive', '_editorEdit', '_getHeroQuoteByIdentity'];
const load = async (extras = {}) => {
  const W = await loadPageScripts(FILES, Object.fromEntries(Object.entries(extras).filter(([k]) => !SEAMS.includes(k))));
  for (const k of SEAMS) if (extras[k]) W[k].replace(extras[k]);
  return W;
};
const plain = (x) => JSON.parse(JSON.stringify(x));

function line(text, start, extra = {}) {
  const words = [];
  let t = start;
  for (const w of text.split(' ')) { words.push({ text: ` ${w}`, start_secs: t, end_secs: t + 0.4 }); t += 0.5; }
  return { text, start_secs: start, end_secs: t - 0.1, is_interviewer: false, words, ...extra };
}
const TEXTS = ['We crossed the river at dawn that day.', 'The water was colder than any of us expected.',
  'Nobody said a word until we reached the far bank.', 'Then we made a fire and dried our boots.'];
const lines = (texts, at = (i) => i * 10) => texts.map((t, i) => line(t, at(i)));
const groupOf = (ls, segments) => ({ id: 'g1', transcript: { status: 'complete', lines: ls }, analysis: { status: 'complete', raw: { segments } } });
const hero = (a, b, extra = {}) => ({ lines: [a, b], hero: true, confidence: 0.9, ...extra });

test('hero segments become quotes once; removed and twin quotes are not suggested again', async () => {
  const W = await load();
  const g = groupOf(lines(TEXTS), [hero(0, 1), hero(2, 3, { bite_text: 'nobody said a word until we reached the far bank' }), { lines: [1, 1] }]);
  const quotes = [];
  const out = W._prepareHeroQuotes({ groups: [g], quotes, removed: [] });
  assert.equal(out.changed, true);
  assert.deepEqual(plain(quotes.map((q) => [q.line_start, q.line_end, q.bite_source, q._filter_version])), [[0, 1, 'sentence', 6], [2, 3, 'ai', 6]]);
  assert.equal(W._prepareHeroQuotes({ groups: [g], quotes, removed: [] }).changed, false, 'a second build changes nothing');
  assert.equal(quotes.length, 2);

  // A removal record on the old window keeps a re-run's moved segment from coming back.
  const removed = [{ group_id: 'g1', line_start: 0, line_end: 1, soundbite_start: quotes[0].soundbite_start, soundbite_end: quotes[0].soundbite_end }];
  const moved = groupOf(g.transcript.lines, [hero(0, 2)]);
  const again = [];
  W._prepareHeroQuotes({ groups: [moved], quotes: again, removed });
  assert.equal(again.length, 0, 'the same quote on new bounds stays removed');
});

test('windows stay true to their words after a re-transcription', async () => {
  const W = await load();
  const B = W.TobrelBites;
  const make = (bite_source) => {
    const g = groupOf(lines(TEXTS), [hero(0, 3)]);
    const quotes = [];
    W._prepareHeroQuotes({ groups: [g], quotes, removed: [] });
    if (bite_source) quotes[0].bite_source = bite_source;
    return { g, q: quotes[0] };
  };
  // Shifted by 3 s, same words: the window follows.
  {
    const { g, q } = make();
    assert.equal(q.soundbite_text, 'We crossed the river at dawn that day.');
    g.transcript.lines = lines(TEXTS, (i) => i * 10 + 3);
    W._prepareHeroQuotes({ groups: [g], quotes: [q], removed: [] });
    assert.equal(q.soundbite_start, 3);
    assert.equal(q.bite_start, 3);
  }
  // Reworded in its segment, the words now elsewhere in the interview: re-attached there, and its
  // line range follows to the segment holding them.
  {
    const { g, q } = make();
    const texts = ['Well it was a long time ago now.', ...TEXTS.slice(1), 'We crossed the river at dawn that day.', 'We crossed the river at dawn that day.'];
    g.transcript.lines = lines(texts, (i) => (i < 4 ? i * 10 : i * 100));
    g.analysis.raw.segments = [hero(0, 3), { lines: [4, 4] }, { lines: [5, 5] }];
    const out = W._prepareHeroQuotes({ groups: [g], quotes: [q], removed: [] });
    assert.equal(out.counts.rematched, 1);
    assert.deepEqual([q.line_start, q.line_end, q.soundbite_start], [4, 4, 400], 'the nearest of two runs wins');
  }
  for (const [source, field, value] of [[undefined, '_retired', true], ['user', '_suppress_reason', 'window_stale']]) {
    const { g, q } = make(source);
    g.transcript.lines = lines(['Something else entirely was said in here.', ...TEXTS.slice(1)]);
    W._prepareHeroQuotes({ groups: [g], quotes: [q], removed: [] });
    assert.equal(q[field], value, `${source || 'sentence'} quote not found again`);
  }
  // Not re-transcribed but the words are gone (a hand edit): left as stored, unverifiable.
  {
    const { g, q } = make();
    const before = plain(q);
    g.transcript.lines[0].text = 'We crossed the creek at dawn that day.';
    g.transcript.lines = [...g.transcript.lines.slice(0, 0), { ...g.transcript.lines[0] }, ...g.transcript.lines.slice(1)];
    assert.equal(B.transcriptFingerprint(g), before._transcript_fp, 'same fingerprint');
    W._prepareHeroQuotes({ groups: [g], quotes: [q], removed: [] });
    assert.equal(q._unverifiable, true);
    assert.deepEqual([q.soundbite_start, q.soundbite_end], [before.soundbite_start, before.soundbite_end]);
  }
});

test('the interviewer gate suppresses a bite whose text sits on an interviewer line', async () => {
  const W = await load();
  const g = groupOf(lines(TEXTS), [hero(0, 3)]);
  const quotes = [];
  W._prepareHeroQuotes({ groups: [g], quotes, removed: [] });
  g.transcript.lines[0].is_interviewer = true;
  quotes[0].bite_source = 'user';
  W._prepareHeroQuotes({ groups: [g], quotes, removed: [] });
  assert.equal(quotes[0]._suppress_reason, 'interviewer_line');
});

test('per-interview values are computed once per card build over two one-hour interviews', async () => {
  const W = await load();
  const B = W.TobrelBites;
  const hour = (id) => {
    const ls = [];
    for (let i = 0; i < 720; i++) ls.push(line(`${TEXTS[i % 4].replace('.', '')} in minute ${Math.floor(i / 12)}.`, i * 5));
    const segs = [];
    for (let a = 0; a < 720; a += 24) segs.push(hero(a, a + 11));
    return { ...groupOf(ls, segs), id };
  };
  const gs = [hour('a'), hour('b')];
  const quotes = [];
  W._prepareHeroQuotes({ groups: gs, quotes, removed: [] });
  assert.equal(quotes.length, 60);
  for (let build = 0; build < 2; build++) {
    const before = plain(B._computed);
    W._prepareHeroQuotes({ groups: gs, quotes, removed: [] });
    const after = plain(B._computed);
    for (const k of ['fingerprints', 'spans', 'clocks', 'words']) assert.equal(after[k] - before[k], 2, `${k} once per interview`);
  }
});

test('adding an existing quote changes nothing and records no undo; cycling steps and saves', async () => {
  const undo = [];
  const state = { hero_quotes: [], removed_hero_quotes: [{ group_id: 'g1', line_start: 0, line_end: 3 }] };
  const g = groupOf(lines(TEXTS), [{ lines: [0, 3] }]);
  const W = await load({
    _editorStateLive: () => state,
    _editorEdit: (label, fn) => { const before = JSON.stringify(state); fn(state); if (label && before !== JSON.stringify(state)) undo.push(label); },
    _getHeroQuoteByIdentity: (uid) => state.hero_quotes[uid] || null,
  });
  W.setInterviewGroups([g]);
  assert.equal(W.addHeroQuote('g1', 0, 3), true);
  assert.deepEqual(undo, ['Add Hero Quote']);
  assert.equal(state.removed_hero_quotes.length, 0, 'the removal record of the same quote is dropped');
  assert.equal(W.addHeroQuote('g1', 0, 3), false);
  assert.deepEqual(undo, ['Add Hero Quote'], 'no second undo step');
  assert.equal(state.hero_quotes.length, 1);
  const first = state.hero_quotes[0].soundbite_index;
  assert.equal(W.cycleSoundbite(0, 1), true);
  assert.notEqual(state.hero_quotes[0].soundbite_index, first);
  assert.equal(state.hero_quotes[0].bite_source, 'user');
});

test('after an analysis quotes take the bounds of the segment their window overlaps most, and same quotes collapse', async () => {
  const g = groupOf(lines(TEXTS), [{ lines: [0, 2] }, { lines: [3, 3] }]);
  const q = (a, b, s, e) => ({ group_id: 'g1', line_start: a, line_end: b, soundbite_start: s, soundbite_end: e });
  const state = { hero_quotes: [q(0, 1, 10, 14), q(1, 1, 10.5, 14), q(3, 3, 30, 33), q(2, 2, 90, 95), q(0, 0)] };
  const status = [];
  const W = await load({ _editorStateLive: () => state });
  W.setInterviewGroups([g]);
  W.showStatusMessage.replace((m) => status.push(m));
  const r = plain(W.syncHeroQuotesToAnalysis());
  assert.deepEqual([r.rematched, r.unmatched, r.merged], [2, 1, 1]);
  assert.deepEqual(plain(state.hero_quotes.map((x) => [x.line_start, x.line_end, x.soundbite_start ?? null])), [[0, 2, 10.5], [3, 3, 30], [2, 2, 90], [0, 0, null]]);
  assert.deepEqual(status, ['2 hero quotes re-matched to updated segments · 1 duplicate merged.']);
});

test('quotes kept out of the export are counted in one note, worded by their number', async () => {
  const notes = [];
  const status = [];
  const W = await load({});
  W.showStatusMessage.replace((m) => status.push(m));
  W.setActivityNote.replace((k, t) => notes.push([k, t]));
  const g = groupOf(lines(TEXTS), [{ lines: [0, 3] }]);
  const q = (id, a, b) => ({ group_id: id, line_start: a, line_end: b });
  W._prepareHeroQuotes({ groups: [g], quotes: [q('gone', 0, 1), q('g1', 1, 2), q('g1', 2, 2)], removed: [] });
  assert.deepEqual(notes, [['hero-discards', '3 hero quotes left out of the export — 1 points at an interview that no longer exists; 2 play outside every analysed segment. They are kept in the project; see the console for details.']]);
  assert.deepEqual(status, ['3 quotes kept out of the export']);
  W._prepareHeroQuotes({ groups: [g], quotes: [q('gone', 0, 1), q('g1', 1, 2), q('g1', 2, 2)], removed: [] });
  assert.equal(notes.length, 1, 'said again only when the counts change');
  W._prepareHeroQuotes({ groups: [g], quotes: [], removed: [] });
  assert.deepEqual(notes[1], ['hero-discards', null]);
  assert.equal(W.keptOutText(0, 1).note, '1 hero quote left out of the export — 1 plays outside every analysed segment. They are kept in the project; see the console for details.');
});
