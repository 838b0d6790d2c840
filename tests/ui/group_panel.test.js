'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const N = (await loadPageScripts(['scripts/timecode.js', 'scripts/page-logic.js', 'scripts/ingest/timeline.js', 'scripts/ingest/group-panel.js'])).TobrelInspector;
const plain = (v) => JSON.parse(JSON.stringify(v));

test('file icon, timecode badge and type label', () => {
  const cases = [
    [{ file_type: 'audio', is_bwf: true, audio_track_count: 8, timecode_status: 'ok', timecode_start: '10:00:00:00' },
      'BWF', { text: 'TC', tone: 'good', tip: 'TC: 10:00:00:00' }, 'BWF Audio · 8 tracks'],
    [{ file_type: 'audio', audio_track_count: 2, timecode_status: 'none' }, 'WAV', { text: '2ch', tone: 'dim', tip: '' }, 'Audio · 2ch'],
    [{ file_type: 'video', codec: 'prores', timecode_status: 'none' }, 'CAM', { text: '~TC', tone: 'warn', tip: 'No timecode found' }, 'Video · PRORES'],
    [{ file_type: 'video', codec: 'h264', timecode_status: 'zero' }, 'CAM', { text: 'TC=0', tone: 'bad', tip: 'Timecode starts at 00:00:00:00 — proxy error' }, 'Video · H264'],
    [{ file_type: 'video', codec: 'h264', timecode_status: 'ltc_pending' }, 'CAM', null, 'Video · H264'],
  ];
  for (const [f, icon, badge, type] of cases) {
    assert.equal(N.getFileIcon(f), icon);
    assert.deepEqual(plain(N.getTCBadge(f)), badge, f.timecode_status);
    assert.equal(N.getTypeLabel(f), type);
  }
  const badges = [[{ is_bwf: true, filename: 'a.aif' }, 'BWF'], [{ filename: 'a.AIFF' }, 'AIFF'], [{ filename: 'a.aif' }, 'AIFF'], [{ filename: 'a.wav' }, 'WAV']];
  for (const [f, want] of badges) assert.equal(N.recorderBadge(f), want, f.filename);
});

const rec = (path, extra = {}) => ({ path, filename: path.slice(1), file_type: 'audio', audio_track_count: 2, ...extra });
const track = (type, label, files, extra = {}) => ({ type, label, displayLabel: `${label}!`, clips: files.map((file) => ({ file })), ...extra });

test('sources: recorders first with their cached names, then cameras with sound', () => {
  const tracks = [
    track('video', 'CAM A', [{ path: '/a.mov', file_type: 'video', audio_track_count: 1, lane_assignment_origin: 'Auto' }], { laneId: 'reel:A', laneIds: ['reel:A'] }),
    track('video', 'CAM B', [{ path: '/b.mov', file_type: 'video', audio_track_count: 0 }]),
    track('audio', 'Audio 1', [rec('/r1.wav', { is_bwf: true })], { laneId: 'audio:1', laneIds: ['audio:1'] }),
    track('audio', 'Audio 2', [rec('/r2.aiff')], { laneIds: [] }),
  ];
  const sources = plain(N.buildSources(tracks, { '/r1.wav': ['Boom', 'Lav'] }, { '/a.mov': [{ stream_index: 2, label: 'Stereo' }] }));
  assert.deepEqual(sources.map((s) => [s.label, s.display, s.badge, s.file_type, s.lane_ids, s.tracks.map((t) => `${t.index}:${t.label}`).join(',')]), [
    ['Audio 1', 'Audio 1!', 'BWF', 'audio', ['audio:1'], '0:Boom,1:Lav'],
    ['Audio 2', 'Audio 2!', 'AIFF', 'audio', null, '0:Track 1'],
    ['CAM A', 'CAM A!', 'Embedded', 'video', ['reel:A'], '2:Stereo'],
  ]);
  assert.equal(sources[2].isAuto, true);
  assert.equal(plain(N.buildSources([tracks[0]], {}, {}))[0].tracks[0].label, 'Embedded Audio 1');
  assert.deepEqual(plain(N.fallbackTrackLabels(3)), ['Track 1', 'Track 2', 'Track 3']);
});

test('the transcription source is found by lane id set, then lane id, then label', () => {
  const sources = [
    { label: 'Audio 1', lane_ids: ['audio:A'] },
    { label: 'Audio 2', lane_ids: ['audio:A', 'audio:B'] },
    { label: 'CAM A', lane_ids: null },
  ];
  const cases = [
    [{ lane_ids: ['audio:B', 'audio:A'], lane_id: 'audio:A', label: 'CAM A' }, 1],
    [{ lane_ids: ['audio:A', 'audio:B', 'audio:C'], lane_id: 'audio:B', label: 'x' }, 1],
    [{ lane_ids: [], lane_id: 'audio:A', label: 'CAM A' }, 0],
    [{ lane_ids: null, lane_id: null, label: 'CAM A' }, 2],
    [{ lane_ids: null, lane_id: 'audio:Z', label: 'gone' }, -1],
    [null, -1],
  ];
  for (const [ts, want] of cases) assert.equal(N.matchSource(sources, ts), want, JSON.stringify(ts));
});

test('settling the selection follows the source and keeps the track within it', () => {
  const tracks = [track('audio', 'Audio', [rec('/r.wav')], { laneId: 'audio:R', laneIds: ['audio:R'] })];
  const sources = N.buildSources(tracks, { '/r.wav': ['Boom', 'Lav'] }, {});
  const cases = [
    [{ label: 'Audio', file_path: '/old.wav', track_index: 1 }, 1, 2],
    [{ label: 'Audio', track_index: 5 }, 0, 1],
    [{ label: 'Audio', track_index: -1 }, 0, 1],
    [{ label: 'Audio' }, 0, 1],
  ];
  for (const [ts, index, trackNo] of cases) {
    const g = { transcription_source: { ...ts } };
    N.settleSelection(g, sources, tracks);
    assert.deepEqual([g.transcription_source.file_path, g.transcription_source.lane_id, g.transcription_source.track_index, g.transcription_track],
      ['/r.wav', 'audio:R', index, trackNo], JSON.stringify(ts));
  }
  const unlabelled = { transcription_source: { file_path: '/r.wav', track_index: 1, origin: 'user' } };
  N.settleSelection(unlabelled, sources, tracks);
  assert.equal(unlabelled.transcription_source.label, 'Audio');
  assert.equal(unlabelled.transcription_source.origin, 'user');
  const stranger = { transcription_source: { label: 'gone', changed_since_transcript: { from: 'x' } } };
  N.settleSelection(stranger, sources, tracks);
  assert.deepEqual(plain(stranger.transcription_source), {
    label: 'Audio', file_type: 'audio', file_path: '/r.wav', lane_id: 'audio:R', lane_ids: ['audio:R'], track_index: 0, origin: 'default',
    changed_since_transcript: { from: 'x' },
  });
});

test('the sync line of a group', () => {
  const origin = { file_offsets: [{ offset_origin: 'phat_placed' }] };
  const cases = [
    [null, null, null],
    [{ placement: 'timecode', confidence_status: 'confirmed' }, null, ['Placed by timecode — nothing to sync', 'ok', 'anyway']],
    [origin, { verify: [], failed: [1] }, ['1 clip needs manual sync', 'error', 'resync']],
    [origin, { verify: 3, failed: 0 }, ['3 clips to verify', 'warn', 'review']],
    [origin, { verify: 0, failed: 0 }, ['Looks good', 'ok', null]],
    [{ confidence_status: 'confirmed' }, null, ['Looks good', 'ok', null]],
    [{ confidence_status: 'review_recommended' }, null, ['Looks good — quick check recommended', 'warn', null]],
    [{ confidence_status: 'manual_sync_needed', unmatched_count: 2 }, null, ['2 clips need manual sync', 'error', 'resync']],
    [{ confidence_status: 'odd' }, null, ['—', 'dim', null]],
    [{ confidence_status: 'unknown', status: 'failed' }, null, ['Failed', 'error', 'resync']],
    [{ status: 'complete', confidence: 80 }, null, ['Looks good', 'ok', null]],
    [{ status: 'complete', confidence: 79 }, null, ['Looks good — quick check recommended', 'warn', 'resync']],
  ];
  for (const [sr, rollup, want] of cases) {
    const st = N.syncStatus(sr, rollup);
    assert.deepEqual(st && [st.text, st.tone, st.action], want, JSON.stringify(sr));
  }
});

