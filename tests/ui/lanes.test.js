'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const win = await loadPageScripts(['scripts/timecode.js', 'scripts/page-logic.js', 'scripts/ingest/timeline.js', 'scripts/ingest/lanes.js']);
const L = win.TobrelLanes;
const plain = (v) => JSON.parse(JSON.stringify(v));
const US = '\u001f';
win.console = { log() {}, warn() {} };

const file = (name, lane, extra = {}) => ({ path: `/m/${name}`, filename: name, file_type: 'audio', lane_id: lane, ...extra });

test('the manual-offset key joins lane and file name with U+001F', () => {
  assert.equal(win.manualOffsetKey({ path: '/m/take3.wav', lane_id: 'audio:ZOOM_1' }), `audio:ZOOM_1${US}take3.wav`);
  assert.equal(win.manualOffsetKey({ path: '/m/take3.wav' }), `${US}take3.wav`);
  const group = { sync_result: { lane_offsets_manual: { [`reel:A${US}c.mov`]: 1.5, [`reel:B${US}c.mov`]: 'x' } } };
  assert.equal(win.getManualOffsetSecs(group, { filename: 'c.mov', lane_id: 'reel:A' }), 1.5);
  assert.equal(win.getManualOffsetSecs(group, { filename: 'c.mov', lane_id: 'reel:B' }), 0);
});

test('legacy manual offsets: keys without U+001F and track offsets go at open', () => {
  const sr = { track_offsets: { a: 1 }, lane_offsets_manual: { old: 2, [`reel:A${US}c.mov`]: 3 } };
  assert.deepEqual(plain(L.resetLegacyManualOffsetsOnLoad(sr)), { lane_offsets_manual: { [`reel:A${US}c.mov`]: 3 } });
  assert.deepEqual(plain(L.resetLegacyManualOffsetsOnLoad({ lane_offsets_manual: [1] })), { lane_offsets_manual: {} });
});

test('key migration re-keys moved lanes, drops entries on retired lanes and records both', () => {
  const group = {
    files: [file('take3.wav', 'audio:ZOOM'), file('take4.wav', 'audio:ZOOM')],
    sync_result: {
      lane_offsets_manual: { [`audio:ZOOM_1${US}take3.wav`]: 0.25, [`audio:ZOOM_2${US}gone.wav`]: 1, [`reel:A${US}x.mov`]: 2 },
      checked_placements: { [`audio:ZOOM_2${US}take4.wav`]: 7 },
    },
    transcription_source: { file_path: '/m/take3.wav', lane_id: 'audio:ZOOM_1', lane_ids: ['audio:ZOOM_2', 'audio:ZOOM_1'] },
    transcript: { transcription_source_applied: { key: 'audio:ZOOM_1+audio:ZOOM_2#2' } },
  };
  L.migrateLaneKeys(group, { '/m/take3.wav': 'audio:ZOOM_1', '/m/take4.wav': 'audio:ZOOM_2' });
  const sr = plain(group.sync_result);
  assert.deepEqual(sr.lane_offsets_manual, { [`audio:ZOOM${US}take3.wav`]: 0.25, [`reel:A${US}x.mov`]: 2 });
  assert.deepEqual(sr.checked_placements, { [`audio:ZOOM${US}take4.wav`]: 7 });
  assert.deepEqual(sr.lane_key_migration, {
    moved: [
      { field: 'lane_offsets_manual', from: `audio:ZOOM_1${US}take3.wav`, to: `audio:ZOOM${US}take3.wav` },
      { field: 'checked_placements', from: `audio:ZOOM_2${US}take4.wav`, to: `audio:ZOOM${US}take4.wav` },
    ],
    dropped: [{ field: 'lane_offsets_manual', key: `audio:ZOOM_2${US}gone.wav`, value: 1 }],
  });
  assert.deepEqual(plain(group.transcription_source), { file_path: '/m/take3.wav', lane_id: 'audio:ZOOM', lane_ids: ['audio:ZOOM'] });
  assert.equal(group.transcript.transcription_source_applied.key, 'audio:ZOOM#2');
  // Nothing re-keyed: nothing recorded.
  const same = { files: [file('a.wav', 'audio:X')], sync_result: {} };
  assert.equal(L.migrateLaneKeys(same, { '/m/a.wav': 'audio:X' }), null);
  assert.equal('lane_key_migration' in same.sync_result, false);
});

test('stale numbered audio lanes collapse onto the live recorder lane', () => {
  const group = {
    subject_name: 'Ana',
    files: [file('a.wav', 'audio:ZOOM'), file('b.mov', 'reel:A', { file_type: 'video' })],
    transcription_source: { lane_id: 'audio:ZOOM-3', lane_ids: ['audio:ZOOM_1', 'reel:A'] },
    transcript: { transcription_source_applied: { key: 'audio:ZOOM 2#7' } },
  };
  assert.equal(L.repairStaleLaneSets(group), 3);
  assert.deepEqual(plain(group.transcription_source), { lane_id: 'audio:ZOOM', lane_ids: ['audio:ZOOM', 'reel:A'] });
  assert.equal(group.transcript.transcription_source_applied.key, 'audio:ZOOM#7');
  assert.equal(L.collapseLane('audio:_1', new Set(['audio:'])), null);
  assert.equal(L.collapseLane('audio:ZOOM_A', new Set(['audio:ZOOM'])), null);
});

test('clock lanes: the first outlier gets ~clock, the third ~clock3; a former outlier loses it', () => {
  const g = {
    short_code: '12A',
    files: [file('r1.wav', 'audio:R1'), file('r2.wav', 'audio:R2'), file('r3.wav', 'audio:R3~clock'),
      file('r4.wav', 'audio:R4~clock2'), file('r5.wav', 'audio:R5', { lane_assignment_origin: 'Explicit' })],
  };
  const plans = [{ short_code: '12A', clock_outliers: [{ path: '/m/r1.wav' }, { path: '/m/elsewhere.wav' }, { path: '/m/r3.wav' }, { path: '/m/r5.wav' }] }];
  L.applyScriptedClockLanes([g], plans);
  assert.deepEqual(plain(g.files.map((f) => f.lane_id)), ['audio:R1~clock', 'audio:R2', 'audio:R3~clock3', 'audio:R4', 'audio:R5']);
});

test('lane ids from the core; a missing command leaves a lane per file; hand-made lanes stay', async () => {
  const groups = [{ files: [file('a.wav', null), { path: '/m/c.mov', file_type: 'video', lane_id: 'manual:x', lane_assignment_origin: 'Explicit' }] }];
  await L.assignLaneIdsToGroups(groups, async () => ({ '/m/a.wav': 'audio:ZOOM', '/m/c.mov': 'reel:A' }));
  assert.deepEqual(plain(groups[0].files.map((f) => [f.lane_id, f.lane_assignment_origin])), [['audio:ZOOM', 'Auto'], ['manual:x', 'Explicit']]);
  const failing = [{ files: [file('b.wav', '')] }];
  await L.assignLaneIdsToGroups(failing, async () => { throw new Error('derive_lane_ids is not available in this build'); });
  assert.deepEqual(plain(failing[0].files.map((f) => [f.lane_id, f.lane_assignment_origin])), [['file:/m/b.wav', 'Auto']]);
});
