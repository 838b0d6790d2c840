'use strict';

// The page's timecode module against the core's own table of labels
// (tests/fixtures/timebase/labels.json, which tests/timebase/label_table_test.cpp reads too).
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadPageScripts } from './load.js';

const TC = (await loadPageScripts(['scripts/timecode.js'])).TobrelTimecode;
const TABLE = JSON.parse(fs.readFileSync(path.join(import.meta.dirname, '..', 'fixtures', 'timebase', 'labels.json'), 'utf8'));

test('a record\'s rate figure is the exact rate the core reads it as', () => {
  assert.ok(TABLE.rates.length >= 10);
  for (const row of TABLE.rates) {
    const r = TC.rateOf(row.fps);
    assert.deepEqual(r && [r.num, r.den], row.rate, `${row.fps}`);
  }
});

test('each label of the table reads as its frame and start, and is written back as itself', () => {
  assert.ok(TABLE.labels.length >= 50);
  for (const row of TABLE.labels) {
    const at = `${row.label} at ${row.rate}`;
    const tc = TC.parse(row.label, row.fps);
    assert.ok(tc, at);
    assert.equal(tc.frame, BigInt(row.frame), at);
    assert.equal(tc.drop, row.drop, at);
    const start = row.start[0] / row.start[1];
    assert.equal(TC.startSecs(row.label, row.fps), start, at);
    assert.equal(TC.labelOf(start, row.fps, row.drop), row.label, at);
  }
});

test('each moment of the table is shown as the core shows it: its nearest frame', () => {
  assert.ok(TABLE.moments.length >= 50);
  for (const row of TABLE.moments) assert.equal(TC.labelOf(row.secs, row.fps, row.drop), row.label, `${row.secs} s at ${row.rate}`);
});

test('text that is no label reads as none; a rate that counts no frames is the default', () => {
  for (const text of ['01:00:00', '01:00:00:xx', '01:00::00', '01:00:00:00:00', ' 01:00:00:00', '01:00:00:1.5', '-1:00:00:00', '', null, 3600]) {
    assert.equal(TC.parse(text, 25), null, String(text));
  }
  // ';' is drop frame only where the rate has it; a stated rule marks it too.
  const read = (...args) => ({ ...TC.parse(...args) });
  assert.deepEqual(read('01:00:00;12', 25), { frame: 90012n, drop: false });
  assert.deepEqual(read('01;00;00;12', 29.97), { frame: 107904n, drop: true });
  assert.deepEqual(read('00:01:00:02', 29.97, true), { frame: 1800n, drop: true });
  assert.equal(TC.DEFAULT_FPS, 23.976);
  assert.equal(TC.labelOf(36036, undefined), '10:00:00:00');
  assert.equal(TC.labelOf(36036, 0.2), '10:00:00:00');
  assert.equal(TC.labelOf(NaN, 25), '00:00:00:00');
  assert.equal(TC.startSecs('10:00:00:00'), 36036);
  assert.deepEqual([TC.hasDropFrame(29.97), TC.hasDropFrame(59.94), TC.hasDropFrame(30), TC.hasDropFrame(23.976)], [true, true, false, false]);
});

test('a timeline shown on its clock: the time of day a camera shows, rolling over at its own midnight', () => {
  const day = (anchorSecs, fps, drop) => ({ anchorSecs, fps, drop });
  const cases = [
    [0, day(36036, 23.976, false), '10:00:00:00'],
    [3603.6, day(36036, 23.976, false), '11:00:00:00'], // an hour of frames at 24000/1001
    [0, day(86486.4, 23.976, false), '00:00:00:00'], // 24:00:00:00 at 24000/1001
    [-1001 / 24000, day(86486.4, 23.976, false), '23:59:59:23'],
    [0, day(86400, 23.976, false), '23:58:33:16'],
    [-1001 / 24000, day(0, 23.976, false), '23:59:59:23'],
    [2589408 * 1001 / 30000, day(0, 29.97, true), '00:00:00;00'],
    [2589407 * 1001 / 30000, day(0, 29.97, true), '23:59:59;29'],
    [1800 * 1001 / 30000, day(0, 29.97, false), '00:01:00:00'],
    [90000, day(0, 25, false), '01:00:00:00'],
    [10, day(36036, undefined, false), '10:00:10:00'],
    // Without an anchor, the time from the timeline's zero.
    [62.2, null, '00:01:02:03'],
    [62.2, day(null, 25, false), '00:01:02:05'],
    [-1.5, day(null, 25, true), '-00:00:01:13'], // 37.5 frames: the half rounds away from zero
    [1.5, day(undefined, 29.97, true), '00:00:01:15'], // 44.955 frames, and no drop frame without a time of day
    [NaN, day(0, 25, false), '--:--:--:--'],
  ];
  for (const [secs, clock, want] of cases) assert.equal(TC.clockText(secs, clock), want, `${secs} s on ${JSON.stringify(clock)}`);
});

test('a file starts where the core says: its time reference, else its label at its own rate or its group\'s', () => {
  const camera = { file_type: 'video', frame_rate: 23.976023976023978, timecode_start: '10:00:00:00', timecode_status: 'ok' };
  const sound = { file_type: 'audio', frame_rate: null, timecode_start: '10:00:00:00', timecode_status: 'ok' };
  const bwf = { ...sound, time_reference_samples: 1728000590, sample_rate: 48000 };
  const cases = [
    ['a camera at 23.976', camera, 25, 36036],
    ['a camera at 25', { ...camera, frame_rate: 25 }, 23.976, 36000],
    ['sound beside a 25 fps camera', sound, 25, 36000],
    ['sound beside a 23.976 camera', sound, 23.976, 36036],
    ['sound beside no camera', sound, undefined, 36036],
    ['a time reference, whatever the label', bwf, 25, 1728000590 / 48000],
    ['a drop-frame label', { ...camera, frame_rate: 29.97, timecode_start: '10:00:00;00' }, 25, 1078920 * 1001 / 30000],
    ['no label', { ...camera, timecode_start: null }, 25, null],
    ['no label, a time reference', { ...bwf, timecode_start: undefined }, 25, null],
    ['text that is no label', { ...camera, timecode_start: '10:00:00' }, 25, null],
  ];
  for (const [what, file, beside, want] of cases) assert.equal(TC.mediaStartSecs(file, beside), want, what);

  // The group's rate: its first camera whose label reads past midnight at its rate, else the default.
  const b = { ...camera, frame_rate: 25 };
  assert.equal(TC.groupLabelFps([sound, { ...camera, timecode_start: '00:00:00:00' }, b, camera]), 25);
  assert.equal(TC.groupLabelFps([sound, { ...camera, frame_rate: 0 }]), 23.976);
  assert.equal(TC.groupLabelFps(null), 23.976);
});
