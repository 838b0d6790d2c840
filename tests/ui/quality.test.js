'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const Q = (await loadPageScripts(['scripts/ingest/grouping.js', 'scripts/ingest/quality.js'])).TobrelQuality;
const plain = (v) => JSON.parse(JSON.stringify(v));

const cam = (name, rate, extra = {}) => ({
  path: `/m/${name}`, filename: name, file_type: 'video', frame_rate: rate, frame_rate_display: `${rate} fps`,
  timecode_status: 'ok', audio_track_count: 1, ...extra,
});

test('frame rates round to the common rates and the majority follows the tie rule', () => {
  const rounding = [[29.95, 29.97], [28, 28], [23.98, 23.976], [0, 0], [undefined, 0], [59.9, 59.94], [24.2, 24.2]];
  for (const [rate, want] of rounding) assert.equal(Q.roundFps(rate), want, String(rate));
  const majority = [[[23.976, 23.976, 25], 23.976], [[25, 23.976], 25], [[23.976, 29.97], 23.976], [[30, 24], 24]];
  for (const [rates, want] of majority) assert.equal(Q.majorityFps(rates), want, rates.join());
});

test('the four checks of a group', () => {
  const cases = [
    ['two cameras at 23.976 and one at 25', { id: 'g', files: [cam('a', 23.976), cam('b', 23.976), cam('c', 25)] },
      [['fps_mismatch_g', 'yellow', '1 file at different frame rate than the group majority (23.976 fps). Mismatched: c (25 fps)']]],
    ['25 against 23.976: the whole rate wins', { id: 'g', files: [cam('a', 25), cam('b', 23.976)] },
      [['fps_mismatch_g', 'yellow', '1 file at different frame rate than the group majority (25 fps). Mismatched: b (23.976 fps)']]],
    ['TC=0 with a good timecode beside it', { id: 'g', files: [cam('a', 25, { timecode_status: 'zero' }), cam('b', 25)] },
      [['tc0_/m/a', 'red', 'a has timecode starting at 00:00:00:00. This is a common proxy generation error that will break sync.']]],
    ['TC=0 in a waveform-sync group raises nothing', { id: 'g', files: [cam('a', 25, { timecode_status: 'zero' })] }, []],
    ['no audio anywhere', { id: 'g', files: [cam('a', 25, { audio_track_count: 0 })] },
      [['no_audio_g', 'red', 'This group has no transcribable audio — no separate audio files and no video files with embedded audio.']]],
    ['clips sync could not place', {
      id: 'g', files: [cam('a', 25), cam('b', 25)],
      sync_result: { unmatched_count: 1, file_offsets: [{ file_path: '/m/b', excluded: true }] },
    }, [['unmatched_g', 'yellow', "1 clip in this group found no matching audio on another camera and stays out of the export. Placing it by hand does not bring it back: the export leaves out every clip that sync could not place. Affected: b"]]],
  ];
  for (const [name, group, want] of cases) {
    assert.deepEqual(plain(Q.runQualityChecks(group).map((q) => [q.id, q.severity, q.description])), want, name);
  }
  const waveform = Q.runQualityChecks({ id: 'w', files: [cam('a', 25, { timecode_status: 'none' }), cam('b', 24, { timecode_status: 'none' })] });
  assert.equal(waveform[0].approved, true);
  assert.equal(waveform[0].approved_auto, true);
});

test('resolutions, saved decisions and the gate', () => {
  const g = {
    id: 'g1', subject_name: 'Ana', files: [cam('a', 25, { timecode_status: 'zero' }), cam('b', 25)],
    sync_result: { status: 'complete' }, _savedQualityResolutions: [],
  };
  Q.runAllQualityChecks([g]);
  let gate = Q.getGateStatus([g]);
  assert.equal(gate.canConfirm, false);
  assert.equal(gate.blockingCount, 1);
  Q.applyQualityResolution(g._qualityIssues[0], 'replace');
  assert.equal(Q.getGateStatus([g]).blockingCount, 1);
  Q.applyQualityResolution(g._qualityIssues[0], 'skip');
  gate = Q.getGateStatus([g]);
  assert.equal(gate.canConfirm, true);
  // A decision saved in the project comes back when the checks run again after an open.
  const reopened = { ...g, _qualityIssues: undefined, _savedQualityResolutions: [{ id: 'tc0_/m/a', resolution_chosen: 'flag', resolved: true, approved: false }] };
  Q.runAllQualityChecks([reopened]);
  assert.equal(reopened._qualityIssues[0].resolved, true);
  assert.equal(reopened._qualityIssues[0].resolution_chosen, 'flag');

  const unnamed = { id: 'g2', subject_name: '', files: [{ path: '/m/r.wav', file_type: 'audio', timecode_status: 'ok' }], sync_result: null };
  Q.runAllQualityChecks([unnamed]);
  const reasons = Q.getGateStatus([unnamed], 'Unnamed Interview').blockingReasons;
  assert.equal(Q.gateReasonLine(reasons[0]), 'Unnamed Interview · No name set; sync not completed.');
  assert.equal(Q.gateReasonLine({ name: 'Ana', reasons: ['No name set', 'Sync not completed'] }), 'Ana · No name set; sync not completed.');
});
