'use strict';

// The sync gate and the words of a sync run.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const S = (await loadPageScripts(['scripts/timecode.js', 'scripts/ingest/sync-flow.js'])).TobrelSyncFlow;

const roll = (name, tc, secs, extra = {}) => ({
  path: `/card/A/${name}`, filename: name, file_type: 'video', frame_rate: 25, duration_secs: secs,
  timecode_start: tc, timecode_status: 'ok', lane_id: 'reel:A', lane_assignment_origin: 'Auto', codec: 'prores', ...extra,
});
const wav = (name, tc, secs, extra = {}) => roll(name, tc, secs, { file_type: 'audio', lane_id: 'audio:ZOOM', audio_track_count: 2, is_bwf: true, reel_name: 'ZOOM', ...extra });
const consecutive = () => [roll('c1.mov', '10:00:00:00', 60), roll('c2.mov', '10:01:00:00', 60), roll('c3.mov', '10:02:30:00', 30)];

test('the sync gate', () => {
  const cases = [
    ['three consecutive clips of one camera are placed by timecode', { files: consecutive() }, false],
    ['a second camera\'s clip makes it need sync', { files: [...consecutive(), roll('b1.mov', '10:05:00:00', 10, { lane_id: 'reel:B' })] }, true],
    ['one recorder, two takes one frame apart in overlap', { files: [wav('t1.wav', '10:00:00:00', 60), wav('t2.wav', '10:00:59:24', 30)] }, true],
    ['one recorder, takes that just touch', { files: [wav('t1.wav', '10:00:00:00', 60), wav('t2.wav', '10:01:00:00', 30)] }, false],
    ['two recorders by device signature', { files: [wav('t1.wav', '10:00:00:00', 60), wav('t2.wav', '11:00:00:00', 30, { reel_name: 'MIX' })] }, true],
    ['two folders of sound', { files: [wav('t1.wav', '10:00:00:00', 60), wav('t2.wav', '11:00:00:00', 30, { path: '/card/B/t2.wav' })] }, true],
    ['a clip across midnight', { files: [roll('late.mov', '23:59:50:00', 20), roll('early.mov', '20:00:00:00', 10)] }, true],
    ['a clip ending exactly at midnight', { files: [roll('late.mov', '23:59:40:00', 20), roll('early.mov', '20:00:00:00', 10)] }, false],
    ['a clip starting at 00:00:00:00 has no gate start', { files: [roll('zero.mov', '00:00:00:00', 10), roll('b.mov', '10:00:00:00', 10)] }, true],
    ['one clip alone, even at 00:00:00:00', { files: [roll('zero.mov', '00:00:00:00', 10)] }, false],
    ['drop-frame separators read as colons', { files: [roll('a.mov', '10:00:00;00', 10), roll('b.mov', '10:00:10;00', 10)] }, false],
    ['a committed manual offset', { files: consecutive(), sync_result: { lane_offsets_manual: { 'reel:A\u001fc1.mov': 0.5 } } }, true],
    ['a placement by timecode keeps it placed', { files: consecutive(), sync_result: { placement: 'timecode', file_offsets: [{ offset_origin: 'reference' }, { offset_origin: 'tc_derived' }] } }, false],
    ['a measured offset', { files: consecutive(), sync_result: { file_offsets: [{ offset_origin: 'phat_placed' }] } }, true],
    ['an entry without origin', { files: consecutive(), sync_result: { file_offsets: [{}] } }, true],
    ['refused placement', { files: consecutive(), _placementRefused: true }, true],
    ['asked by the user', { files: consecutive(), _syncForced: true }, true],
    ['a lane set by hand', { files: consecutive().map((f, i) => (i ? f : { ...f, lane_assignment_origin: 'Explicit' })) }, true],
    ['a clock lane', { files: consecutive().map((f) => ({ ...f, lane_id: 'reel:A~clock' })) }, true],
    ['the Unplaced group', { subject_name: 'Unplaced — needs manual sync', files: consecutive() }, true],
    ['a clip without good timecode', { files: consecutive().map((f, i) => (i ? f : { ...f, timecode_status: 'none' })) }, true],
    ['no files', { files: [] }, true],
  ];
  for (const [name, group, want] of cases) assert.equal(S.groupNeedsSync(group), want, name);
});

test('gate timecode seconds use the file\'s rate, else 23.976', () => {
  assert.equal(S.syncGateTcSecs(roll('a', '01:00:00:12', 1, { frame_rate: 24 })), 3600.5);
  assert.ok(Math.abs(S.syncGateTcSecs(roll('a', '00:00:01:12', 1, { frame_rate: null })) - (1 + 12 / 23.976)) < 1e-12);
  for (const tc of ['1:00:00', '01:00:0x:00', null]) assert.equal(S.syncGateTcSecs(roll('a', tc, 1)), null, String(tc));
  assert.equal(S.syncGateTcSecs(roll('a', '01:00:00:00', 1, { timecode_status: 'none' })), null);
});

test('a placement is asked again only when the file set changed', () => {
  const g = { files: consecutive() };
  const sig = S.placementAskSignature(g);
  assert.equal(sig.split('\u001e').length, 3);
  assert.equal(sig.split('\u001e')[0], ['/card/A/c1.mov', 'reel:A', '10:00:00:00', 'ok', '60', '25'].join('\u001f'));
  g.files[2].duration_secs = 31;
  assert.notEqual(S.placementAskSignature(g), sig);
});

test('the outcome of a run and the refusal line', () => {
  const nouns = { running: (n) => (n === 1 ? 'interview' : 'interviews') };
  const line = S.refusalLine({ file_path: '/m/B003.mov', tc_delta_secs: -41.6 });
  assert.equal(line, 'B003.mov — not placed: matched weakly, and the placement would have defied its own timecode by 42 s. Moved to “Unplaced — needs manual sync”.');
  const cases = [
    [['ok'], [line, line], 'Sync complete — 2 clips refused, moved to Unplaced — needs manual sync'],
    [['failed'], [line], 'Sync complete — 1 clip refused, moved to Unplaced — needs manual sync'],
    [['failed', 'check'], [], 'Sync complete — 1 interview needs manual sync'],
    [['failed', 'failed'], [], 'Sync complete — 2 interviews need manual sync'],
    [['check', 'ok'], [], 'Sync complete — 1 to check'],
    [['ok', 'timecode', null], [], 'Sync complete — looks good'],
    // Answers that reached no shown group (it changed or went while the run was out).
    [[], [], 'Sync placed nothing — the interviews changed while it ran; run sync again', 2],
    [['ok'], [], 'Sync complete — 1 interview changed while it ran; run sync again', 1],
    [['failed'], [], 'Sync complete — 1 interview needs manual sync', 1],
  ];
  for (const [verdicts, lines, want, setAside] of cases) assert.equal(S.syncOutcome(verdicts, lines, nouns, [], setAside).line, want, want);
  // Clips the sync could not hear are named in the detail, and such a run never looks good.
  const plain = (v) => JSON.parse(JSON.stringify(v));
  const unread = ['Ana: A001.mov — its sound could not be read (ffmpeg was stopped at its time limit); not verified against audio'];
  assert.deepEqual(plain(S.syncOutcome(['check'], [], nouns, unread)), { line: 'Sync complete — 1 to check', color: 'var(--warn)', detail: `1 to check · ${unread[0]}` });
  assert.equal(S.syncOutcome(['failed'], [], nouns, unread).detail, `1 need manual sync · ${unread[0]}`);
  assert.deepEqual(plain(S.syncOutcome(['ok'], [], nouns, unread)), { line: 'Sync complete — 1 clip not heard', color: 'var(--warn)', detail: unread[0] });
  assert.equal(S.preparingAudioDetail(1), 'Decoding 1 file for waveform analysis');
  assert.equal(S.preparingAudioDetail(undefined), '');
});
