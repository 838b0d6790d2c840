'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const SCRIPTS = ['scripts/escape.js', 'scripts/page-logic.js', 'scripts/export/export-wire.js'];

async function page({ TrackAudition, ...extras } = {}) {
  const win = await loadPageScripts(SCRIPTS, extras);
  if (TrackAudition) Object.assign(win.TrackAudition, TrackAudition);
  return win;
}

const plain = (v) => JSON.parse(JSON.stringify(v));

test('a group carries the fields an export sends, defaulted where the page holds nothing usable', async () => {
  const win = await page({
    TrackAudition: { wireFor: (f) => (f.path === '/m/a.wav' ? { listening_track: 1, listening_track_origin: 'audition', listening_track_channels: 2 } : null) },
  });
  win.effectiveThresholds.replace((g) => ({ silence_threshold: g.silence_threshold_override ?? 15 }));
  const group = {
    id: 'g1',
    speech_map: { entries: [{ start_secs: 0, end_secs: 2, classification: 'subject_speech' }, null] },
    silence_threshold_override: 5,
    transcription_source: { lane_ids: ['L2', '', 7, 'L1'], lane_id: 'L9' },
    concat_duration_secs: 62.5,
    concat_layout_secs: [0, NaN, 30, null, 'x'],
    concat_start_secs: null,
    sync_result: {
      reference_file: '/m/a.wav',
      file_offsets: [
        { file_path: '/m/a.wav', offset_ms: 120, excluded: true, placement_method: 'audio_match', confidence: 0.9 },
        { file_path: null, offset_ms: 'x' },
        null,
      ],
      refusals: [{ file_path: '/m/c.mov', filename: 'c.mov', file_type: 'video', label_tc: null, fps: Infinity, ncc: 0.2, stage: 'tc' }],
      lane_offsets_manual: { 'L1\u001fa.wav': 0.25, 'L1\u001fb.wav': null, 'L2\u001fc.mov': '1' },
    },
    files: [
      { path: '/m/a.wav', filename: 'a.wav', doc_scripts: [{ script_id: 's1', lines_found: 3, anchor_tokens: -1 }, { lines_found: 2 ** 32 }] },
      { path: '/m/b.wav', filename: 'b.wav', doc_scripts: [], listening_track: 4, lane_id: null, duration_secs: null, frame_rate: null },
    ],
  };
  assert.deepEqual(plain(win.exportGroupWire(group)), {
    speech_map_entries: [{ start_secs: 0, end_secs: 2, classification: 'subject_speech' }],
    silence_threshold_secs: 5,
    transcription_lane_ids: ['L2', 'L1'],
    concat_duration_secs: 62.5,
    concat_layout_secs: [0, 30],
    concat_start_secs: 0,
    file_offsets: [
      { file_path: '/m/a.wav', offset_ms: 120, excluded: true, placement_method: 'audio_match', confidence: 0.9 },
      { file_path: '', offset_ms: 0, excluded: false, placement_method: 'unknown', confidence: 0 },
    ],
    sync_reference_file: '/m/a.wav',
    refusals: [{ file_path: '/m/c.mov', filename: 'c.mov', file_type: 'video', label_tc: '', stage: 'tc', fps: 0, ncc: 0.2, floor: 0,
      tc_delta_secs: 0, would_be_offset_secs: 0 }],
    lane_offsets_manual: { 'L1\u001fa.wav': 0.25 },
    files: [
      { path: '/m/a.wav', filename: 'a.wav', listening_track: 1, listening_track_origin: 'audition', listening_track_channels: 2,
        doc_scripts: [{ script_id: 's1', lines_found: 3, anchor_tokens: 0 }, { script_id: '', lines_found: 0, anchor_tokens: 0 }] },
      { path: '/m/b.wav', filename: 'b.wav', frame_rate: null },
    ],
  });
  // The group itself is left as it was.
  assert.equal(group.files[1].listening_track, 4);
  assert.equal(group.files[0].doc_scripts[0].anchor_tokens, -1);
});

test('lanes fall back from the list to the single lane; a bare group gets every default', async () => {
  const win = await page();
  for (const [source, lanes] of [
    [{ lane_ids: null, lane_id: 'L3' }, ['L3']],
    [{ lane_ids: [], lane_id: '' }, []],
    [null, []],
  ]) assert.deepEqual(plain(win.exportGroupWire({ id: 'g', transcription_source: source }).transcription_lane_ids), lanes);
  assert.deepEqual(plain(win.exportGroupWire({ id: 'g' })), {
    speech_map_entries: [], silence_threshold_secs: 0, transcription_lane_ids: [], concat_duration_secs: 0, concat_layout_secs: [],
    concat_start_secs: 0, file_offsets: [], sync_reference_file: '', refusals: [], lane_offsets_manual: {}, files: [],
  });
});
