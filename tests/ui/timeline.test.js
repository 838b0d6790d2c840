'use strict';

// Placement rules of the timeline module: starts, residuals, routing, clip states, tracks and
// labels, on sync results shaped like the core's SyncResult JSON.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const page = await loadPageScripts(['scripts/timecode.js', 'scripts/page-logic.js', 'scripts/ingest/timeline.js']);
const T = page.TobrelTimeline;
const US = '\u001f';
const eq = (actual, want, msg) => assert.deepEqual(JSON.parse(JSON.stringify(actual)), want, msg);

const clip = (name, extra = {}) => ({
  path: `/m/${name}`, filename: name, file_type: 'video', frame_rate: 25, duration_secs: 60,
  timecode_start: '01:00:00:00', timecode_status: 'ok', lane_id: `reel:${name}`, lane_assignment_origin: 'Auto', ...extra,
});
const entry = (name, extra = {}) => ({
  file_path: `/m/${name}`, offset_frames: 0, offset_ms: 0, confidence: 0.9, excluded: false,
  placement_method: 'mst_root', offset_origin: 'tc_derived', manual_sync_required: false, ...extra,
});
// A per-clip result over `entries`, with drift reports built from frames measured at 25 fps.
function result(entries, { ref = '/m/anchor.mov', drift = {}, ...rest } = {}) {
  const drift_reports = {};
  for (const [name, frames] of Object.entries(drift)) {
    drift_reports[`/m/${name}`] = { segments: [], max_disagreement_frames: 0, detected: false,
      measured_delta_secs: frames / 25, measured_against: ref };
  }
  return { status: 'confirmed', confidence: 100, reference_file: ref, file_offsets: entries, drift_reports,
    verification_reports: {}, refusals: [], confidence_status: 'confirmed', ...rest };
}

test('three timecode clips that agree route the blame to the anchor; a spread of 0.6 frames does not', () => {
  const cases = [
    ['+2.1 / +2.0 / +2.2 frames', { a: 2.1, b: 2.0, c: 2.2 }, true],
    ['+2.0 / +2.6 frames', { a: 2.0, b: 2.6 }, false],
    ['a single residual is not a pattern', { a: 2.1 }, false],
  ];
  for (const [name, drift, routes] of cases) {
    const names = Object.keys(drift).map((n) => `${n}.mov`);
    const group = {
      files: [clip('anchor.mov'), ...names.map((n) => clip(n))],
      sync_result: result([entry('anchor.mov', { offset_origin: 'reference' }), ...names.map((n) => entry(n))],
        { drift: Object.fromEntries(Object.entries(drift).map(([k, v]) => [`${k}.mov`, v])) }),
    };
    const routing = T.getTcxRouting(group);
    assert.equal(!!routing, routes, name);
    const states = group.files.map((f) => T.getClipSyncState(group, f));
    if (routes) {
      eq(routing.sourcePaths, names.map((n) => `/m/${n}`), name);
      assert.ok(Math.abs(routing.meanResidualFrames - 2.1) < 1e-9, name);
      eq(states, ['witness', ...names.map(() => 'neutral')], name);
      const built = T.buildTracks(group);
      const anchorClip = built.tracks[0].clips[0];
      assert.equal(anchorClip.route.role, 'anchor', name);
      assert.equal(anchorClip.route.count, names.length, name);
    } else {
      eq(states, ['anchor', ...names.map(() => 'witness')], name);
    }
  }
});

test('a residual starts at 0.75 frames, net of the manual offsets of both clips', () => {
  const cases = [
    ['0.7 frames is no residual', 0.7, {}, null],
    ['0.75 frames is one', 0.75, {}, 0.75],
    ['a manual offset of the clip takes its share off', 3, { 'reel:b.mov': 2 / 25 }, 1],
    ['a manual offset of the anchor adds back', 3, { 'reel:anchor.mov': 1 / 25, 'reel:b.mov': 3 / 25 }, 1],
  ];
  for (const [name, frames, manual, want] of cases) {
    const lane_offsets_manual = {};
    for (const [lane, secs] of Object.entries(manual)) lane_offsets_manual[`${lane}${US}${lane.slice(5)}`] = secs;
    const group = {
      files: [clip('anchor.mov'), clip('b.mov')],
      sync_result: result([entry('anchor.mov', { offset_origin: 'reference' }), entry('b.mov')], { drift: { 'b.mov': frames }, lane_offsets_manual }),
    };
    const got = T.getTcxResidualFrames(group, group.files[1]);
    if (want === null) assert.equal(got, null, name);
    else assert.ok(Math.abs(got - want) < 1e-9, `${name}: ${got}`);
    assert.equal(T.getClipSyncState(group, group.files[1]), want === null ? 'neutral' : 'witness', name);
  }
});

test('clip states follow the first matching row', () => {
  const files = [clip('anchor.mov'), clip('x.mov')];
  const phat = (extra) => entry('x.mov', { offset_origin: 'phat_placed', placement_method: 'audio_match', ...extra });
  const drift = (m) => ({ '/m/x.mov': { segments: [], max_disagreement_frames: m, detected: true } });
  const verif = (frames) => ({ '/m/x.mov': { counterpart: '/m/anchor.mov', measured_delta_secs: frames / 25, ncc: 0.8, window_secs: 10 } });
  const cases = [
    ['no result', null, 'neutral'],
    ['the reference file, whatever its entry', { file_offsets: [entry('x.mov', { excluded: true })], reference_file: '/m/x.mov' }, 'anchor'],
    ['no entry', { file_offsets: [entry('anchor.mov')] }, 'neutral'],
    ['excluded', { file_offsets: [entry('x.mov', { excluded: true })] }, 'failed'],
    ['manual sync required', { file_offsets: [entry('x.mov', { manual_sync_required: true })] }, 'failed'],
    ['origin reference', { file_offsets: [entry('x.mov', { offset_origin: 'reference' })] }, 'anchor'],
    ['origin manual', { file_offsets: [entry('x.mov', { offset_origin: 'manual' })] }, 'neutral'],
    ['phat placed, nothing measured', { file_offsets: [phat()] }, 'flagged'],
    ['phat placed, legacy witness', { file_offsets: [phat()], drift_reports: drift(-0.05) }, 'witness'],
    ['phat placed, witness below 0.05 frames', { file_offsets: [phat()], drift_reports: drift(0.04) }, 'flagged'],
    ['phat placed, corroboration disagrees', { file_offsets: [phat()], verification_reports: verif(0.3) }, 'witness'],
    ['phat placed, corroboration agrees over a legacy witness', { file_offsets: [phat()], drift_reports: drift(1), verification_reports: verif(0.2) }, 'neutral'],
    ['phat placed, pass ran, strong lock', { file_offsets: [phat({ confidence: 0.65 })], verification_reports: {} }, 'neutral'],
    ['phat placed, pass ran, weak lock', { file_offsets: [phat({ confidence: 0.64 })], verification_reports: {} }, 'flagged'],
    ['phat placed, reviewed at its place', { file_offsets: [phat({ offset_ms: 1500 })], checked_placements: { [`reel:x.mov${US}x.mov`]: 1.5 } }, 'checked'],
    ['phat placed, reviewed elsewhere', { file_offsets: [phat({ offset_ms: 1500 })], checked_placements: { [`reel:x.mov${US}x.mov`]: 1.6 } }, 'flagged'],
  ];
  for (const [name, sr, want] of cases) {
    const group = { files, sync_result: sr && { reference_file: '/m/anchor.mov', ...sr } };
    assert.equal(T.getClipSyncState(group, files[1]), want, name);
  }
});

test('witness frames and the audio move', () => {
  const files = [clip('anchor.mov'), clip('x.mov')];
  const group = {
    files,
    sync_result: result([entry('x.mov', { offset_origin: 'phat_placed', placement_method: 'audio_match' })],
      { drift_reports: { '/m/x.mov': { segments: [], max_disagreement_frames: -3.4, detected: true } } }),
  };
  assert.equal(T.getClipWitnessFrames(group, files[1]), 3.4);
  assert.equal(T.getClipAudioMoveFrames(group, files[1]), 3.4);
  const built = T.buildTracks(group);
  const x = built.tracks.find((t) => t.clips[0].file === files[1]).clips[0];
  assert.equal(T.clipStatusMark(x), 'Moved 3 fr by audio');
  assert.equal(T.measuredText(x.witnessFrames, x.route), '~3f measured');
  eq(T.getGroupSyncRollup(group), { verify: 1, failed: 0 });
  assert.equal(T.groupSyncSettled(group), false);
});

test('a legacy result moves a timecode clip only on a confidence of 30 or more', () => {
  const cases = [[29, 3600], [30, 3602.5], [undefined, 3600]];
  for (const [confidence, want] of cases) {
    const f = clip('b.mov');
    const group = { files: [clip('a.mov'), f], sync_result: {
      status: 'approximate', reference_file: '/m/a.mov',
      file_offsets: [{ file_path: '/m/b.mov', offset_ms: 2500, confidence }],
    } };
    assert.equal(T.getFileStartSecs(group, f), want, String(confidence));
  }
  // The reference file never moves by its own legacy offset.
  const a = clip('a.mov');
  const legacyRef = { files: [a], sync_result: { reference_file: '/m/a.mov', file_offsets: [{ file_path: '/m/a.mov', offset_ms: 900, confidence: 99 }] } };
  assert.equal(T.getFileStartSecs(legacyRef, a), 3600);
});

test('placements: per-clip offsets, parked clips and a committed manual offset', () => {
  const a = clip('a.mov');
  const b = clip('b.mov', { timecode_status: 'none', timecode_start: null });
  const c = clip('c.mov');
  const group = { files: [a, b, c], sync_result: result([
    entry('a.mov', { offset_origin: 'reference' }), entry('b.mov', { offset_ms: 4000, offset_origin: 'phat_placed' }),
    entry('c.mov', { excluded: true }),
  ], { ref: '/m/a.mov', lane_offsets_manual: { [`reel:b.mov${US}b.mov`]: 0.5 } }) };
  assert.equal(T.getFileStartSecs(group, a), 0);
  assert.equal(T.getFileStartSecs(group, b), 4.5);
  assert.equal(T.getFileStartSecs(group, c), null);
  assert.equal(T.isUnmatchedAfterSync(group, c), true);
  const built = T.buildTracks(group);
  eq([built.timelineStart, built.timelineEnd], [0, 64.5]);
  const parked = built.tracks.find((t) => t.clips[0].file === c).clips[0];
  eq([parked.isUnmatched, parked.offsetPct, parked.widthPct], [true, 0, 12]);
  const moved = built.tracks.find((t) => t.clips[0].file === b).clips[0];
  assert.equal(moved.tcMark, 'none');
  assert.ok(Math.abs(moved.offsetPct - (4.5 / 64.5) * 100) < 1e-9);
});

test('recorder files share a track up to an overlap of 2 s', () => {
  const cases = [['overlap of exactly 2 s', 58, 1], ['overlap of 2.1 s', 57.9, 2]];
  for (const [name, secondAt, tracks] of cases) {
    const at = (s) => {
      const h = Math.floor(s / 3600);
      const secs = s % 60;
      return `${String(h).padStart(2, '0')}:${String(Math.floor((s % 3600) / 60)).padStart(2, '0')}:${String(Math.floor(secs)).padStart(2, '0')}:${String(Math.round((secs % 1) * 25)).padStart(2, '0')}`;
    };
    const files = [
      clip('r1.wav', { file_type: 'audio', timecode_start: at(3600), lane_id: 'audio:ZOOM' }),
      clip('r2.wav', { file_type: 'audio', timecode_start: at(3600 + secondAt), lane_id: 'audio:ZOOM' }),
    ];
    const built = T.buildTracks({ files, sync_result: null });
    const audio = built.tracks.filter((t) => t.type === 'audio');
    assert.equal(audio.length, tracks, name);
    eq(audio.map((t) => t.displayLabel), tracks === 1 ? ['Recorder'] : ['Recorder 1', 'Recorder 2'], name);
  }
});

test('camera lanes: letters, custom names, gaps, overlap warnings and error bars', () => {
  const files = [
    clip('a1.mov', { lane_id: 'reel:A' }),
    clip('a2.mov', { lane_id: 'reel:A', timecode_start: '01:01:05:00' }),
    clip('a3.mov', { lane_id: 'reel:A', timecode_start: '01:01:05:00' }),
    clip('b1.mov', { lane_id: 'reel:B', timecode_status: 'zero', timecode_start: '00:00:00:00' }),
  ];
  const built = T.buildTracks({ files, sync_result: null, lane_names: { 'reel:B': 'Wide' } });
  const [a, b] = built.tracks;
  eq([a.label, a.displayLabel, a.laneLetter, a.isAuto], ['CAM A', 'A-cam', 'A', true]);
  eq([b.label, b.displayLabel], ['Wide', 'Wide']);
  assert.equal(a.gaps.length, 1);
  assert.equal(a.gaps[0].durationSecs, 5);
  assert.equal(a.overlapWarning, true);
  eq([b.clips[0].isError, b.clips[0].widthPct], [true, 100]);
  assert.equal(T.errorBarCause(b.clips[0].file), 'TC=0 · timecode starts at 00:00:00:00');
});

test('short clip labels', () => {
  const cases = [
    ['A001C003_220101_R1AB.mov', [], 'A001C003'],
    ['C002_A001_0101XY.R3D', [], 'A001_C002'],
    ['Interview_CamA_001.mov', ['Interview_CamA_001.mov', 'Interview_CamA_002.mov'], '001'],
    ['Interview_CamA_001.mov', ['Interview_CamA_001.mov'], 'Interview_CamA_001'],
    ['take12.wav', ['take12.wav', 'take13.wav'], 'take12'],
    ['ab_x.mov', ['ab_x.mov', 'ab_y.mov'], 'x'],
    ['a_x.mov', ['a_x.mov', 'a_y.mov'], 'a_x'],
  ];
  for (const [name, lane, want] of cases) assert.equal(T.shortClipLabel(name, lane), want, name);
});

test('settled groups, badges and short texts', () => {
  const files = [clip('anchor.mov'), clip('x.mov')];
  const ok = { files, sync_result: result([entry('anchor.mov', { offset_origin: 'reference' }), entry('x.mov')]) };
  assert.equal(T.groupSyncSettled(ok), true);
  assert.equal(T.groupIsSettled({ ...ok, _qualityIssues: [{ severity: 'yellow', resolved: false, approved: true }] }), true);
  assert.equal(T.groupIsSettled({ ...ok, _unmatched: true }), false);
  const failed = { files, sync_result: result([entry('x.mov', { excluded: true })]) };
  const badges = [
    [ok, 'ok', 'Verified against audio'],
    [{ files, sync_result: { ...ok.sync_result, placement: 'timecode' } }, 'ok', 'Placed by timecode'],
    [failed, 'error', '1 clip blocked'],
    [{ files, sync_result: { status: 'approximate', confidence: 80, file_offsets: [{ offset_frames: -4 }, { offset_frames: 2 }] } }, 'warning', 'Check by ear · 4 fr'],
    [{ files, sync_result: { status: 'approximate', confidence: 94.6 } }, 'ok', 'Verified against audio'],
    [{ files, sync_result: { confidence_status: 'manual_sync_needed', unmatched_count: 0 } }, 'error', 'Needs manual sync'],
    [{ files: [clip('n.mov', { timecode_status: 'none' })], sync_result: null }, 'neutral', 'Syncs by waveform'],
    [{ files: [clip('n.mov', { timecode_status: 'none' }), clip('o.mov')], sync_result: null }, 'warning', 'Check by ear'],
  ];
  for (const [group, tone, text] of badges) eq([T.syncBadge(group).tone, T.syncBadge(group).text], [tone, text], text);
  assert.equal(T.blockInError(failed), true);
  const durations = [[0, '0s'], [undefined, '0s'], [45, '45s'], [125, '2m 5s'], [7260, '2h 1m'], [-90, '-1m 30s']];
  for (const [secs, want] of durations) assert.equal(T.formatDurationShort(secs), want, String(secs));
  // The group's clock without the frames: from the timeline's zero, or the time of day; a label
  // counts frames, so at 24000/1001 an hour of seconds is 3.6 s short of an hour of labels.
  const at25 = { anchorSecs: null, fps: 25, drop: false };
  eq([T.secsToTC(3725.9, at25), T.secsToTC(-61, at25), T.secsToTC(null, at25)], ['01:02:05', '-00:01:01', '--:--:--']);
  eq([T.secsToTC(3725.9), T.secsToTC(3603.6, { anchorSecs: 36036, fps: 23.976, drop: false })], ['01:02:02', '11:00:00']);
  eq(T.secsToTC(0.9, { anchorSecs: 35999.964, fps: 29.97, drop: true }), '10:00:00');
});

test('one sync verdict: per-clip origins are judged by their clips, whatever the overall status says', () => {
  const files = [clip('anchor.mov'), clip('x.mov')];
  // The core's answer after two cameras and a recorder locked within a frame: its first pass
  // still reads "approximate" at 75.
  const locked = result([entry('anchor.mov', { offset_origin: 'reference' }), entry('x.mov', { offset_origin: 'phat_placed', confidence: 0.84 })]);
  Object.assign(locked, { status: 'approximate', confidence: 75, confidence_status: 'approximate', verification_reports: {} });
  const cases = [
    ['no result', { files, sync_result: null }, null],
    ['per-clip, all placed, status approximate', { files, sync_result: locked }, 'ok'],
    ['per-clip, a clip excluded', { files, sync_result: result([entry('x.mov', { excluded: true })]) }, 'failed'],
    ['a lone roll placed by timecode, no origins', { files: [clip('a.mov')], sync_result: { status: 'confirmed', confidence: 100, placement: 'timecode', file_offsets: [] } }, 'timecode'],
    ['legacy confirmed', { files, sync_result: { confidence_status: 'confirmed' } }, 'ok'],
    ['legacy review recommended', { files, sync_result: { status: 'approximate', confidence: 50, confidence_status: 'review_recommended' } }, 'check'],
    ['legacy manual sync', { files, sync_result: { confidence_status: 'manual_sync_needed' } }, 'failed'],
    ['legacy approximate at 94.6', { files, sync_result: { status: 'approximate', confidence: 94.6 } }, 'ok'],
    ['legacy approximate at 80', { files, sync_result: { status: 'approximate', confidence: 80 } }, 'check'],
    ['legacy failed', { files, sync_result: { status: 'failed', confidence: 0 } }, 'failed'],
    ['older, complete at 80', { files, sync_result: { status: 'complete', confidence: 80 } }, 'ok'],
    ['older, complete at 79', { files, sync_result: { status: 'complete', confidence: 79 } }, 'check'],
    ['pending', { files, sync_result: { status: 'pending' } }, null],
  ];
  for (const [name, group, want] of cases) assert.equal(T.groupSyncVerdict(group), want, name);
  // The badge of each says the same.
  const tone = { ok: 'ok', timecode: 'ok', check: 'warning', failed: 'error' };
  for (const [name, group, want] of cases.filter((c) => c[2] && c[1].sync_result.status !== 'complete')) {
    assert.equal(T.syncBadge(group).tone, tone[want], name);
  }
  assert.equal(T.syncBadge(cases[3][1]).text, 'Placed by timecode');
});

test('a clip whose sound the sync could not read is never verified against audio', () => {
  const files = [clip('anchor.mov'), clip('x.mov'), clip('y.mov')];
  const unread = (name) => ({ file_path: `/m/${name}`, filename: name, reason: 'ffmpeg was stopped at its time limit' });
  const placed = () => [entry('anchor.mov', { offset_origin: 'reference' }), entry('x.mov'), entry('y.mov')];
  const groupOf = (entries, list) => ({ files, sync_result: result(entries, { unread_audio: list }) });
  const line = 'x.mov — its sound could not be read (ffmpeg was stopped at its time limit); not verified against audio';
  const cases = [
    // name, group, verdict, badge text, tooltip
    ['all heard', groupOf(placed(), []), 'ok', 'Verified against audio', undefined],
    ['older result without the list', groupOf(placed(), undefined), 'ok', 'Verified against audio', undefined],
    ['a clip placed by timecode, not heard', groupOf(placed(), [unread('x.mov')]), 'check', 'Check by ear · 1 clip', line],
    ['the reference not heard', groupOf(placed(), [unread('anchor.mov')]), 'check', 'Check by ear · 1 clip',
      'anchor.mov — its sound could not be read (ffmpeg was stopped at its time limit); not verified against audio'],
    ['a clip left for a manual sync stays blocked', groupOf([entry('anchor.mov', { offset_origin: 'reference' }),
      entry('x.mov', { manual_sync_required: true }), entry('y.mov')], [unread('x.mov')]), 'failed', '1 clip blocked', line],
  ];
  for (const [name, group, verdict, text, title] of cases) {
    assert.equal(T.groupSyncVerdict(group), verdict, name);
    const badge = T.syncBadge(group);
    assert.equal(badge.text, text, name);
    assert.equal(badge.title, title, name);
    assert.equal(T.groupSyncSettled(group), verdict === 'ok', name);
  }
  const notHeard = groupOf(placed(), [unread('x.mov')]);
  assert.equal(T.getClipSyncState(notHeard, files[1]), 'flagged');
  assert.equal(T.clipStatusMark({ syncState: T.getClipSyncState(notHeard, files[1]) }), 'Check by ear');
  // Once the editor checked it by ear at its place, it is settled.
  notHeard.sync_result.checked_placements = { [T.manualOffsetKey(files[1])]: T.getFileStartSecs(notHeard, files[1]) };
  assert.equal(T.groupSyncVerdict(notHeard), 'ok');
});

test('a rollup the caller already holds stands in for counting the group again', () => {
  const files = [clip('anchor.mov'), clip('x.mov')];
  const ok = { files, sync_result: result([entry('anchor.mov', { offset_origin: 'reference' }), entry('x.mov')]) };
  const held = { verify: 0, failed: 2 };
  assert.equal(T.groupSyncSettled(ok, held), false);
  assert.equal(T.groupIsSettled(ok, held), false);
  assert.equal(T.blockInError(ok, held), true);
  eq(T.syncBadge(ok, held), { tone: 'error', text: '2 clips blocked', opens: true });
  // Handed straight to every or filter, the index that follows the group is no rollup.
  assert.equal([ok, ok].every(T.groupSyncSettled), true);
  eq([ok, ok].filter(T.groupIsSettled).length, 2);
});

test('the group clock: where the core says the reference roll starts, counted at its rate, labels every clip', () => {
  const ntsc = 24000 / 1001;
  const sound = (name, extra = {}) => clip(name, { file_type: 'audio', frame_rate: null, lane_id: 'audio:ZOOM', ...extra });
  const placed = (files, ref, offsets) => ({
    files, sync_result: result(files.map((f, i) => entry(f.filename, { offset_ms: offsets[i], offset_origin: f.path === ref ? 'reference' : 'tc_derived' })), { ref }),
  });
  const a = clip('a.mov', { frame_rate: ntsc, timecode_start: '10:00:00:00' });
  const b = clip('b.mov', { frame_rate: ntsc, timecode_start: '11:00:00:00' });
  const cases = [
    // Camera B an hour of labels after A: 3603.6 s on the sync clock, and shown as its own label.
    ['two rolls an hour apart at 23.976', placed([a, b], a.path, [0, 3603600]), [36036, ntsc, false], [[0, '10:00:00:00'], [3603.6, '11:00:00:00']]],
    ['a camera at 25 placed 2 s in', placed([clip('c.mov', { timecode_start: '10:00:00:00' })], '/m/c.mov', [2000]), [35998, 25, false], [[2, '10:00:00:00']]],
    ['a recorder\'s time reference beside a 25 fps camera', placed([sound('r.wav', { timecode_start: '09:59:24:01', time_reference_samples: 36000 * 48000, sample_rate: 48000 }),
      clip('c.mov', { timecode_start: '10:00:00:00' })], '/m/r.wav', [0, 0]), [36000, 25, false], [[0, '10:00:00:00']]],
    ['a recorder\'s label beside a 23.976 camera', placed([sound('r.wav', { timecode_start: '10:00:00:00' }), a], '/m/r.wav', [0, 0]), [36036, ntsc, false], [[0, '10:00:00:00']]],
    ['drop frame at 29.97', placed([clip('d.mov', { frame_rate: 29.97, timecode_start: '10:00:00;00' })], '/m/d.mov', [0]),
      [1078920 * 1001 / 30000, 29.97, true], [[0, '10:00:00;00'], [60.06, '10:01:00;02']]],
    ['no sync yet: the first camera names the rate', { files: [sound('r.wav'), a], sync_result: null }, [null, ntsc, false], [[1, '00:00:01:00']]],
    ['a reference at zero has no time of day', placed([{ ...a, timecode_start: '00:00:00:00', timecode_status: 'zero' }], a.path, [0]), [null, ntsc, false], []],
  ];
  for (const [what, group, [anchorSecs, fps, drop], labels] of cases) {
    const clock = T.resolveGroupTcClock(group);
    eq([clock.anchorSecs, clock.fps, clock.drop], [anchorSecs, fps, drop], what);
    for (const [secs, label] of labels) assert.equal(page.TobrelTimecode.clockText(secs, clock), label, `${what} at ${secs} s`);
  }
});

test('the clip tooltip keeps inside the window and flips left at the right edge', () => {
  const cases = [
    ['beside the pointer', [100, 300, 224, 90, 1440, 900], { left: 114, top: 250 }],
    ['before it is measured', [100, 300, 0, 0, 1440, 900], { left: 114, top: 250 }],
    ['flipped left near the right edge', [1300, 300, 224, 90, 1440, 900], { left: 1062, top: 250 }],
    ['kept 4 px from the top', [100, 20, 224, 90, 1440, 900], { left: 114, top: 4 }],
    ['kept inside the bottom', [100, 890, 224, 90, 1440, 900], { left: 114, top: 802 }],
  ];
  for (const [name, args, want] of cases) eq(T.clipTooltipPosition(...args), want, name);
});

test('wheel zoom steps: ten steps in read 259%, and the zoom stays inside 0.25 … 8', () => {
  let z = 1;
  for (let i = 0; i < 10; i++) z = T.zoomStep(z, -1);
  assert.equal(Math.round(z * 100), 259);
  for (let i = 0; i < 40; i++) z = T.zoomStep(z, -1);
  assert.equal(z, 8);
  for (let i = 0; i < 80; i++) z = T.zoomStep(z, 1);
  assert.equal(z, 0.25);
});

test('the issue badge counts open issues and its tooltip says what each is and what approving does', () => {
  const warning = {
    id: 'fr', severity: 'yellow', title: 'Frame Rate Mismatch', description: '1 file at a different frame rate',
    resolved: false, approved: false,
    resolutions: [
      { id: 'approve', label: 'Approve mismatch', description: 'Accept mixed frame rates — NLE will handle conversion' },
      { id: 'move', label: 'Move to new group', description: 'Separate mismatched files into their own group' },
    ],
  };
  const approved = { ...warning, id: 'fr2', title: 'Already approved', approved: true };
  const badge = T.issueBadge({ _qualityIssues: [warning, approved] });
  assert.equal(badge.text, '1 warning');
  assert.equal(badge.tone, 'warning');
  assert.equal(badge.opens, true);
  assert.deepEqual(badge.title.split('\n'), [
    'Frame Rate Mismatch: 1 file at a different frame rate',
    '• Approve mismatch (keeps it as it is) — Accept mixed frame rates — NLE will handle conversion',
    '• Move to new group — Separate mismatched files into their own group',
    'Click to choose under Quality checks in the Inspector.',
  ]);
  const red = { id: 'z', severity: 'red', title: 'Zero timecode', description: '', resolved: false, resolutions: [] };
  const blocking = T.issueBadge({ _qualityIssues: [red, warning] });
  assert.equal(blocking.text, '1 blocking issue');
  assert.match(blocking.title, /^Zero timecode\nFrame Rate Mismatch: /);
  assert.equal(T.issueBadge({ _qualityIssues: [approved] }), null);
});
