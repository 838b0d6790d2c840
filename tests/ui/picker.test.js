'use strict';

// The theme chips' rules: when a run arms the dialog, the chips of the cards, the texts, tap
// order and merging picks into the anchors.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const P = (await loadPageScripts(['scripts/page-logic.js', 'scripts/analysis/picker.js'])).TobrelPicker;
const eq = (actual, expected, message) => assert.deepEqual(JSON.parse(JSON.stringify(actual)), expected, message);

test('only a run without questions, anchors or pins arms the dialog', () => {
  const rows = [
    [{ questions: 0, anchors: 0, pins: 0 }, true],
    [{ questions: 1, anchors: 0, pins: 0 }, false],
    [{ questions: 0, anchors: 2, pins: 0 }, false],
    [{ questions: 0, anchors: 0, pins: 1 }, false],
    [{ questions: NaN, anchors: 0, pins: 0 }, false],
    [{ questions: 0, anchors: -1, pins: 0 }, false],
    [{ questions: 0, anchors: 0 }, false],
  ];
  for (const [counts, armed] of rows) assert.equal(P.unsteered(counts), armed, JSON.stringify(counts));
});

test('chips come from question, anchor and discovery cards once each; nine show before the more-chip', () => {
  const cards = [{ id: 'hero-quotes', type: 'hero', entries: [1] }, { id: 'question-0', type: 'question', title: '', entries: [1, 2] },
    ...Array.from({ length: 11 }, (_, i) => ({ id: `discovery-t${i}`, type: 'discovery', title: `T${i}`, entries: [] })),
    { id: 'discovery-t0', type: 'discovery', title: 'again', entries: [] }, { id: 'outside-the-brief', type: 'outside', entries: [] }];
  const chips = P.chipsFrom(cards, (c) => (c.id === 'discovery-t1' ? 'One line' : ''), []);
  assert.equal(chips.length, 12);
  eq(chips[0], { id: 'question-0', title: 'question-0', count: 2, line: '' });
  eq([P.shownChips(chips, false).length, P.moreCount(chips, false), P.shownChips(chips, true).length, P.moreCount(chips, true)], [9, 3, 12, 0]);

  const first = P.texts('first-run', chips, 1);
  eq(first, { kicker: 'Analysis complete', heading: 'Tobrel found 12 themes across 1 interview.',
    sub: 'Which 2–3 is this piece about? Your picks lead the results — everything else stays one click away.',
    note: 'Hover a theme for its one-line summary. The order you tap is the order they lead.' });
  assert.equal(P.texts('first-run', chips.slice(0, 1), 2).heading, 'Tobrel found 1 theme across 2 interviews.');
  assert.equal(P.texts('first-run', chips.slice(0, 1), 2).note, 'The order you tap is the order they lead.');
  eq(P.texts('reopen', chips, 1).note, '');
});

test('tap order is kept; merging anchors skips equal titles in any case', () => {
  let sel = [];
  for (const id of ['c', 'a', 'b', 'a', 'a']) sel = P.tap(sel, id);
  eq(sel, ['c', 'b', 'a']);
  eq(P.mergeAnchors(['Land ', 'water'], ['  land', 'Fire ', 'fire', 'WATER', '']), { merged: ['Land ', 'water', 'Fire'], added: ['Fire'] });
});
