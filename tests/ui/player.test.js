'use strict';

// The analysis player's pure functions: windows and pieces, chunking, seeking, lines and the bar.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const P = await loadPageScripts(['scripts/timecode.js', 'scripts/escape.js', 'scripts/bridge.js', 'scripts/page-logic.js', 'scripts/analysis/player.js']);
const plain = (x) => JSON.parse(JSON.stringify(x));
const line = (start, end, extra) => ({ start_secs: start, end_secs: end, ...extra });

test('long requests are clamped to 900 s with a notice', () => {
  const w = P._playerClampWindow(100, 1100);
  assert.deepEqual(plain(w), { start: 100, end: 1000, clamped: true, requested: 1000, total: 900 });
  assert.equal(P._playerClampNotice(w), 'Playing 15:00 from here — click again further down for the rest.');
  assert.equal(P._playerClampNotice(P._playerClampWindow(0, 30)), null);
  assert.deepEqual([P._playerClampWindow(5, 5), P._playerClampWindow(NaN, 9)], [null, null]);

  const c = plain(P._playerClampPieces([{ start: 0, end: 600 }, { start: 1000, end: 1500 }, { start: 2000, end: 2100 }]));
  assert.deepEqual(c, { pieces: [{ start: 0, end: 600 }, { start: 1000, end: 1300 }], clamped: true, requested: 1200, total: 900 });
  assert.deepEqual(plain(P._playerClampPieces([{ start: 9, end: 3 }, { start: 0, end: 10 }])).pieces, [{ start: 0, end: 10 }]);
  assert.equal(P._playerClampPieces([]), null);
});

test('chunks of at most 95 s, located in the concatenated file', () => {
  assert.deepEqual(plain(P._playerExpandPieces([{ start: 0, end: 200 }], 95)).map((p) => p.end - p.start), [95, 95, 10]);
  const args = plain(P._playerPieceInvokeArgs([{ start: 110, end: 205 }, { start: 205, end: 205.01 }, { start: 95, end: 300 }], 100));
  assert.deepEqual(args.map((a) => [a.offset, +a.dur.toFixed(2)]), [[10, 95], [105, 0.05], [0, 95]]);

  const pieces = [{ start: 10, end: 20 }, { start: 50, end: 70 }];
  assert.deepEqual(plain(P._playerPieceAtCum(pieces, 15)), { index: 1, offset: 5, time: 55 });
  assert.deepEqual(plain(P._playerPieceAtCum(pieces, 99)), { index: 1, offset: 20, time: 70 });
  assert.deepEqual(plain(P._playerPiecesFrom(pieces, 4)), [{ start: 14, end: 20 }, { start: 50, end: 70 }]);
  assert.deepEqual(plain(P._playerPiecesFrom(pieces, 30)), [{ start: 69.75, end: 70 }], 'a seek to the end plays its last 0.25 s');
  assert.deepEqual([30, 15, 0, 100].map((t) => P._playerCumAtTime(pieces, t)), [10, 5, 0, 30], 'a gap counts as the next start');
  assert.equal(P._playerSeekCumFromFraction(30, 1), 29.75);
  assert.equal(P._playerSeekTimeFromFraction({ start: 10, end: 20 }, 2), 19.75);
});

test('transcript time and progress follow the context clock', () => {
  const pb = { ctxStart: 5, pieces: [{ start: 10, end: 20 }, { start: 50, end: 70 }] };
  assert.deepEqual([1, 5, 8, 17, 99].map((now) => P._playerTranscriptTimeAt(pb, now)), [10, 10, 13, 52, 70]);
  assert.deepEqual(plain(P._playerProgress({ ...pb, offset: 4, total: 34 }, 22)), { t: 57, elapsed: 21, total: 34, fraction: 21 / 34 });
  assert.deepEqual(plain(P._playerProgress({ ...pb, total: 0 }, 22)), { t: null, elapsed: 0, total: 0, fraction: 0 });
  assert.equal(P._playerElapsedSecs(pb, 3), 0);
  assert.equal(P._playerTotalSecs(pb), 30);
});

test('transcript lines: times, the line heard, segment and line windows', () => {
  const lines = [line(0, 2), line(7.5, 11.5), line(10.5, 14, { is_interviewer: true }), line(14.2, 18), line(18.3, null), line(30, 31)];
  const times = plain(P._playerLineTimes(lines));
  assert.deepEqual(times[4], { idx: 4, start: 18.3, end: 30 }, 'an open line ends where the next begins');
  assert.deepEqual([-1, 0, 9, 14.2, 100].map((t) => P._playerLineIndexAt(times, t)), [-1, 0, 1, 3, 5]);

  assert.deepEqual(plain(P._playerTrimToContent([line(0, 2), line(7, 9), line(9.5, 12)])), { first: 1, last: 2 }, 'a line followed by a 5 s gap is dropped');
  assert.deepEqual(plain(P._playerTrimToContent([line(0, 2), line(2.5, 4), line(9, 10)])), { first: 0, last: 1 });
  assert.deepEqual(plain(P._playerSegmentWindowFromLines(lines, 0, 3)), { start: 7.5, end: 18 }, 'the interviewer line is left out');
  assert.deepEqual(plain(P._playerSegmentWindowFromLines([line(3, 5, { is_interviewer: true })], 0, 0)), { start: 3, end: 5 });
  assert.equal(P._playerSegmentWindowFromLines(lines, 'a', 3), null);
  assert.deepEqual(plain(P._playerLineWindowFromLines(lines, 3)), { start: 14.2, end: 31 });
  assert.equal(P._playerLineWindowFromLines(lines, 9), null);

  const state = { playing: true, groupId: 'g', start: 10, end: 20 };
  assert.deepEqual([[9.995, true], [20, false], [15, true]].map(([t]) => P._playerShouldSeek(state, 'g', t)), [true, false, true]);
  assert.equal(P._playerShouldSeek(state, 'h', 15), false);
  assert.equal(P._playerSameWindow({ groupId: 'g', kind: 'segment', start: 1, end: 2 }, { groupId: 'g', kind: 'segment', start: 1.005, end: 2 }), true);
  assert.equal(P._playerSameWindow({ groupId: 'g', kind: 'segment', start: 1, end: 2 }, { groupId: 'g', kind: 'line', start: 1, end: 2 }), false);
});

test('bar states, play on click setting and labels', () => {
  const cases = [
    [{ playing: true }, 'playing', '⏸', 'Pause', 'click the bar to seek', false],
    [{ playing: true, paused: true }, 'paused', '▶', 'Play', 'paused', false],
    [{ hasItem: true }, 'idle', '▶', 'Play it again', '▶ to play it again', false],
    [{}, 'empty', '▶', 'Play', 'hover any row and press ▶ to listen', true],
  ];
  for (const [facts, mode, glyph, title, hint, playInert] of cases) {
    const s = P._playerBarState(facts);
    assert.deepEqual([s.mode, s.glyph, s.title, s.hint, s.playInert], [mode, glyph, title, hint, playInert], JSON.stringify(facts));
  }
  assert.deepEqual(['0', 'false', 'OFF', '1', 'on', null, 'maybe'].map(P._playerPlayOnClickFromStored), [false, false, false, true, true, true, true]);
  assert.deepEqual([P._playerFormatClock(65), P._playerFormatClock(3725), P._playerFormatClock(NaN)], ['1:05', '1:02:05', '--:--']);
  assert.equal(P._playerLabel('★', `  ${'x'.repeat(50)} `, 'AB'), `★ ${'x'.repeat(41)}… · AB`);
  assert.equal(P._playerLabel('★', 'Soundbite', ''), '★ Soundbite');
  // A line's start on the day clock, as its group's clock labels it; the default rate without one.
  assert.equal(P._playerLineLabel(75, 'JD'), 'from 00:01:14:22 · JD');
  assert.equal(P._playerLineLabel(36036 + 3, 'JD', { fps: 23.976023976023978, drop: false }), 'from 10:00:03:00 · JD');
  assert.equal(P._playerLineLabel(36036, '', { fps: 25, drop: false }), 'from 10:00:36:00');
  assert.equal(P._playerLineLabel(3600.1, '', { fps: 29.97, drop: true }), 'from 01:00:00;03');
  assert.equal(P._playerLineLabel(undefined, ''), 'from --:--:--:--');
});

test('chips: outside text stays escaped in the markup, invalid ranges give nothing', () => {
  const html = P.playerChipHtml('g"1', 2, 4, '<img src=x onerror=alert(1)>', 'extra');
  assert.match(html, /^<span class="np-chip extra" data-np-group="g&quot;1" data-np-ls="2" data-np-le="4" data-np-label="&lt;img src=x onerror=alert\(1\)&gt;" title="Play this segment"/);
  assert.equal(P.playerChipHtml('g', 4, 2, 'x'), '');
  assert.equal(P.playerChipHtml('', 1, 2, 'x'), '');
  assert.match(P.playerLineChipHtml('g', 3, '"><b>'), /class="np-chip np-chip-line" data-np-group="g" data-np-line="3" data-np-code="&quot;&gt;&lt;b&gt;" title="Play from here"/);
  assert.equal(P.playerLineChipHtml('g', -1, 'x'), '');
  assert.equal(P.playerState(), null);
});
