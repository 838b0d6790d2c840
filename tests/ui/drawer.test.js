'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const win = await loadPageScripts([
  'scripts/timecode.js', 'scripts/page-logic.js', 'scripts/ingest/timeline.js', 'scripts/ingest/drawer-states.js', 'scripts/ingest/drawer-tiles.js',
  'scripts/ingest/drawer-adjust.js',
]);
const A = win.TobrelDrawerAdjust;
const T = win.TobrelDrawerTiles;
const S = win.TobrelDrawerStates;
const plain = (v) => JSON.parse(JSON.stringify(v));
const US = '\u001f';

const video = (name, lane, extra = {}) => ({ path: `/m/${name}`, filename: name, file_type: 'video', lane_id: lane, frame_rate: 25, duration_secs: 60, ...extra });
const audio = (name, lane, extra = {}) => ({ path: `/m/${name}`, filename: name, file_type: 'audio', lane_id: lane, duration_secs: 60, ...extra });
const entry = (file, ms, extra = {}) => ({ file_path: file.path, offset_ms: ms, offset_frames: 0, confidence: 40, ...extra });

function syncedGroup(files, offsets, extra = {}) {
  return { id: 'g1', subject_name: 'Ada', files, sync_result: { status: 'confirmed', reference_file: files[0].path, file_offsets: offsets, ...extra } };
}

// ---- commit ---------------------------------------------------------------------------------

test('committing +3 frames at 25 fps stores 0.12 s under the clip key and moves it; 0 frames removes the key', () => {
  const a = video('a.mov', 'reel:A');
  const b = video('b.mov', 'reel:B');
  const group = syncedGroup([a, b], [entry(a, 0), entry(b, 2000)]);
  const adjust = A.makeAdjustState(group, b.path, win);
  assert.deepEqual(plain(adjust), { path: b.path, frames: 0, committedFrames: 0, fps: 25, isAnchor: false });
  adjust.frames = 3;
  assert.deepEqual(plain(A.commitOffset(group, adjust, win)), { ok: true });
  assert.equal(group.sync_result.lane_offsets_manual[`reel:B${US}b.mov`], 0.12);
  assert.ok(Math.abs(win.getFileStartSecs(group, b) - 2.12) < 1e-9);

  const again = A.makeAdjustState(group, b.path, win);
  assert.equal(again.committedFrames, 3);
  again.frames = 0;
  assert.equal(A.commitOffset(group, again, win).ok, true);
  assert.deepEqual(plain(group.sync_result.lane_offsets_manual), {});
});

test('a commit the placement does not confirm is rolled back and says why', () => {
  const a = video('a.mov', 'reel:A');
  const b = video('b.mov', 'reel:B');
  const unmoved = { ...win.TobrelTimeline, getFileStartSecs: () => 2 };
  const unplaced = { ...win.TobrelTimeline, getFileStartSecs: () => null };
  const cases = [
    { name: 'placement ignores the offset', tl: unmoved, error: A.MSG.notMoved },
    { name: 'clip not placed', tl: unplaced, error: A.MSG.notPlaced },
    { name: 'no key helper', tl: { getFileStartSecs: win.getFileStartSecs }, error: A.MSG.noKey },
  ];
  for (const c of cases) {
    const group = syncedGroup([a, b], [entry(a, 0), entry(b, 2000)], { lane_offsets_manual: { [`reel:B${US}b.mov`]: 0.04 } });
    const outcome = A.commitOffset(group, { path: b.path, frames: 5, committedFrames: 1, fps: 25, isAnchor: false }, c.tl);
    assert.deepEqual(plain(outcome), { ok: false, error: c.error }, c.name);
    assert.deepEqual(plain(group.sync_result.lane_offsets_manual), { [`reel:B${US}b.mov`]: 0.04 }, c.name);
  }
  const unsynced = { id: 'g', files: [a, b], sync_result: null };
  assert.equal(A.commitOffset(unsynced, { path: b.path, frames: 1, committedFrames: 0, fps: 25, isAnchor: false }, win).error, A.MSG.notSynced);
});

test('committing on the anchor slides every other placed clip the other way, one key once', () => {
  const anchor = video('a.mov', 'reel:A');
  const b = video('b.mov', 'reel:B');
  // Two files on one lane with one file name share a key: they move once, not twice.
  const c1 = audio('take.wav', 'rec:1', { path: '/card1/take.wav' });
  const c2 = audio('take.wav', 'rec:1', { path: '/card2/take.wav' });
  const group = syncedGroup([anchor, b, c1, c2], [entry(anchor, 0), entry(b, 1000), entry(c1, 500), entry(c2, 900)]);
  const adjust = A.makeAdjustState(group, anchor.path, win);
  assert.equal(adjust.isAnchor, true);
  adjust.frames = 2;
  assert.deepEqual(plain(A.commitOffset(group, adjust, win)), { ok: true });
  const map = group.sync_result.lane_offsets_manual;
  assert.deepEqual(Object.keys(map).sort(), [`rec:1${US}take.wav`, `reel:B${US}b.mov`]);
  for (const v of Object.values(map)) assert.ok(Math.abs(v + 0.08) < 1e-12);
  assert.equal(win.getFileStartSecs(group, anchor), 0);
  assert.ok(Math.abs(win.getFileStartSecs(group, b) - 0.92) < 1e-9);
});

test('an anchor slide with nothing to move, or that the placement ignores, commits nothing', () => {
  const anchor = video('a.mov', 'reel:A');
  const lost = video('lost.mov', 'reel:B');
  const alone = syncedGroup([anchor, lost], [entry(anchor, 0), entry(lost, 0, { excluded: true })]);
  const out = A.commitOffset(alone, { path: anchor.path, frames: 2, committedFrames: 0, fps: 25, isAnchor: true }, win);
  assert.equal(out.error, 'Nothing to slide — this group has no other placed clips to move relative to the anchor. Nothing was committed.');
  assert.deepEqual(plain(alone.sync_result.lane_offsets_manual), {});

  const b = video('b.mov', 'reel:B');
  const c = video('c.mov', 'reel:C');
  const group = syncedGroup([anchor, b, c], [entry(anchor, 0), entry(b, 0), entry(c, 0)], { lane_offsets_manual: { [`reel:C${US}c.mov`]: 0.5 } });
  const stuck = { ...win.TobrelTimeline, getFileStartSecs: (g, f) => (f.path === c.path ? 7 : win.getFileStartSecs(g, f)) };
  const res = A.commitOffset(group, { path: anchor.path, frames: 2, committedFrames: 0, fps: 25, isAnchor: true }, stuck);
  assert.equal(res.error, 'Group slide did not reach the timeline render — 2 clips rolled back. Nothing was committed.');
  assert.deepEqual(plain(group.sync_result.lane_offsets_manual), { [`reel:C${US}c.mov`]: 0.5 });
});

// ---- geometry and drag ----------------------------------------------------------------------

test('a press becomes a drag after 4 px of travel', () => {
  const cases = [[3, null], [-3, null], [4, 1], [-4, -1], [100, 25]];
  for (const [dx, frames] of cases) {
    const drag = A.startDrag({ x: 50, frames: 0, trackW: 400, winSpan: 100, fps: 1, pointerId: 1 });
    assert.equal(A.dragStep(drag, 50 + dx), frames, `dx ${dx}`);
    assert.equal(drag.live, frames !== null, `dx ${dx}`);
  }
  const live = A.startDrag({ x: 0, frames: 2, trackW: 0, winSpan: 1, fps: 25, pointerId: 1 });
  A.dragStep(live, 5);
  assert.equal(A.dragStep(live, 1), 27, 'once live, a small move counts; a zero-width track counts as 1 px');
});

test('zooming the waveform window around the lock', () => {
  const cases = [
    { zoom: 4, args: [0, 10, 5], want: { start: 3.75, span: 2.5 } },
    { zoom: 4, args: [0, 10, 0.5], want: { start: 0, span: 2.5 } },
    { zoom: 4, args: [0, 10, 9.9], want: { start: 7.5, span: 2.5 } },
    { zoom: 4, args: [20, 10, 21], want: { start: 20, span: 2.5 } },
    { zoom: 8, args: [0, 2, 1], want: { start: 0.75, span: 0.5 } },
    { zoom: 3, args: [0, 10, 5], want: { start: 0, span: 10 } },
    { zoom: 1, args: [2, 10, 5], want: { start: 2, span: 10 } },
  ];
  for (const c of cases) assert.deepEqual(plain(A.zoomWindow(...c.args, c.zoom)), c.want, JSON.stringify(c));
});

test('a long clip draws at most 90 s and never a picture wider than 2400 px', () => {
  const dur = A.drawClipDurOf(300);
  assert.equal(dur, 90);
  assert.equal(A.drawnClipSecs(dur, 1), 90);
  assert.equal(A.clipPictureWidth(90, 1), 720);
  assert.equal(A.drawnClipSecs(dur, 8), 37.5);
  assert.equal(A.clipPictureWidth(37.5, 8), 2400);
  assert.equal(A.drawClipDurOf(0.2), 1);
  assert.equal(A.refPictureWidth(10, 1), 200);
  assert.equal(A.refPictureWidth(1000, 4), 2400);
});

test('the drawn stretch of the clip keeps the entry moment in view and reaches the reference', () => {
  assert.equal(A.drawClipStart(300, 90, 200), 155);
  assert.equal(A.drawClipStart(300, 90, 290), 210);
  assert.equal(A.drawClipStart(300, 90, 50), 0, 'moment inside the first stretch');
  assert.equal(A.drawClipStart(300, 90, null), 0);
  // The carried start would leave the reference (60 s long): start 0 still reaches.
  assert.equal(A.slabStart({ clipDur: 300, drawClipDur: 90, momentClipLocal: 200, lockSecs: 0, refDur: 60 }), 0);
  // A clip that begins 100 s before its reference: draw from where they meet.
  assert.equal(A.slabStart({ clipDur: 300, drawClipDur: 90, momentClipLocal: null, lockSecs: -100, refDur: 60 }), 100);
  assert.equal(A.slabStart({ clipDur: 300, drawClipDur: 90, momentClipLocal: 200, lockSecs: -150, refDur: 600 }), 155);
});

test('offset wording', () => {
  assert.deepEqual([3, -2, 0].map(A.frText), ['+3 fr', '-2 fr', '±0 fr']);
  assert.deepEqual(plain(A.playsLine(3, 25, 0)), { text: 'Plays 120 ms late. Was ±0 fr.', title: '+0.120s @ 25 fps' });
  assert.deepEqual(plain(A.playsLine(-1, 23.976, 2)), { text: 'Plays 42 ms early. Was +2 fr.', title: '-0.042s @ 23.976 fps' });
  assert.equal(A.playsLine(0, 24, 0).text, 'Plays at its synced position. Was ±0 fr.');
  assert.equal(A.pendingText({ frames: 3, committedFrames: 0 }), 'Pending +3 fr · not applied yet');
  assert.equal(A.pendingText({ frames: -2, committedFrames: -2 }), 'Offset -2 fr');
  assert.equal(A.pendingText({ frames: 0, committedFrames: 0 }), '');
  assert.deepEqual(['7', '2.5', 'x', -4].map(A.wholeNumber), [7, 0, 0, -4]);
  assert.equal(A.committedReadout(0.12, 25, 'CAM A'), 'offset +0.120s (+3f) · ref CAM A');
  assert.equal(A.guardQuestion(null, 3), 'You have an uncommitted sync adjustment on this clip (+3f). Transcribing now will keep its current synced position and drop this adjustment.');
  assert.equal(A.waveColour(' #ABCDEF ', A.REF_HEX), '#abcdef');
  assert.equal(A.waveColour('rgb(1,2,3)', A.REF_HEX), '#3ddc84');
});

test('reference candidates: overlap first, video before audio; a sound clip is checked against a camera', () => {
  const a = video('a.mov', 'reel:A', { duration_secs: 60 });
  const b = video('b.mov', 'reel:B', { duration_secs: 30 });
  const r = audio('r.wav', 'rec:1', { duration_secs: 60 });
  const far = video('far.mov', 'reel:C', { duration_secs: 10 });
  const group = syncedGroup([a, b, r, far], [entry(a, 0), entry(b, 40000), entry(r, 40000), entry(far, 500000)]);
  group.sync_result.reference_file = r.path;
  const ctx = A.inspectContext(group, a.path, win);
  assert.deepEqual(plain(ctx.candidates.map((c) => [c.label, c.overlap])), [['CAM B', 20], ['Audio', 20]]);
  assert.equal(A.defaultReference(ctx, group.sync_result).path, r.path, 'the result\'s reference when a candidate');
  group.sync_result.reference_file = '/m/gone.mov';
  assert.equal(A.defaultReference(ctx, group.sync_result).path, b.path, 'else the first candidate');
  const rctx = A.inspectContext(group, r.path, win);
  assert.equal(A.defaultReference(rctx, group.sync_result).label, 'CAM A', 'no picture: the first camera');
  assert.equal(A.chooseReference(rctx, b.path, group.sync_result).label, 'CAM B');
  assert.equal(A.chooseReference(rctx, far.path, group.sync_result).label, 'CAM A', 'a stale choice falls back');
  assert.equal(A.inspectContext(group, '/m/nowhere.mov', win), null);
});

// ---- readouts and rows ----------------------------------------------------------------------

test('source readouts', () => {
  const anchor = video('a.mov', 'reel:A');
  const ltc = audio('ltc.wav', 'rec:1', { timecode_source: 'ltc', ltc_tc_evidence: { windows: 12.4, spread_frames: -0.34, rate_label: '25' } });
  const tc = video('tc.mov', 'reel:B');
  const phat = video('p.mov', 'reel:C');
  const tcMate = video('tc2.mov', 'reel:B');
  const group = syncedGroup([anchor, ltc, tc, phat, tcMate], []);
  const heard = (f) => ({ [f.path]: { counterpart: anchor.path, delta_secs: 0, ncc: 0.9 } });
  const base = { isClipChecked: () => false, getTcxRouting: () => null, getTcxResidualFrames: () => null, getClipWitnessFrames: () => null, corPassRan: () => false, getCorResidualFrames: () => null, manualOffsetKey: win.manualOffsetKey };
  const cases = [
    { name: 'anchor', file: anchor, want: { text: 'reference', colour: null } },
    { name: 'routed anchor', file: anchor, tl: { getTcxRouting: () => ({ anchorPath: anchor.path, sourcePaths: [tc.path], meanResidualFrames: -2.4 }) }, want: { text: '~2f measured', colour: 'amber' } },
    { name: 'LTC evidence', file: ltc, e: { offset_origin: 'tc_derived' }, want: { text: 'LTC-placed · 12 windows · 0.3f spread', colour: 'green' } },
    { name: 'timecode, heard', file: tc, e: { offset_origin: 'tc_derived' }, rr: heard(tc), want: { text: 'TC-locked', colour: 'green' } },
    { name: 'timecode, its camera unheard', file: tc, e: { offset_origin: 'tc_derived' }, want: { text: 'TC-locked', colour: 'green' } },
    { name: 'timecode, its camera heard but not it', file: tc, e: { offset_origin: 'tc_derived' }, rr: heard(tcMate), want: { text: 'TC-placed · not confirmed by sound', colour: 'amber' } },
    { name: 'timecode residual', file: tc, e: { offset_origin: 'tc_derived' }, tl: { getTcxResidualFrames: () => 0.84 }, want: { text: 'TC-placed · ~0.8f measured', colour: 'amber' } },
    { name: 'timecode residual reviewed', file: tc, e: { offset_origin: 'tc_derived' }, tl: { getTcxResidualFrames: () => 2, isClipChecked: () => true }, want: { text: 'reviewed ✓', colour: 'brand' } },
    { name: 'refused', file: phat, e: { offset_origin: 'phat_placed' }, refusal: true, want: { text: 'not placed — below the sync floor', colour: 'red' } },
    { name: 'excluded', file: phat, e: { excluded: true }, want: { text: 'needs manual sync', colour: 'red' } },
    { name: 'witness', file: phat, e: { offset_origin: 'phat_placed' }, tl: { getClipWitnessFrames: () => 1.6 }, want: { text: '~2f measured', colour: 'amber' } },
    { name: 'corroborated', file: phat, e: { offset_origin: 'phat_placed' }, tl: { corPassRan: () => true, getCorResidualFrames: () => 0.2 }, want: { text: 'audio-placed · verified', colour: 'green' } },
    { name: 'corroboration disagrees', file: phat, e: { offset_origin: 'phat_placed' }, tl: { corPassRan: () => true, getCorResidualFrames: () => -0.5 }, want: { text: 'audio-placed · ~0.5f measured', colour: 'amber' } },
    { name: 'strong lock', file: phat, e: { offset_origin: 'phat_placed', confidence: 0.7 }, tl: { corPassRan: () => true }, want: { text: 'audio-placed · strong lock', colour: 'green' } },
    { name: 'unverified', file: phat, e: { offset_origin: 'phat_placed', confidence: 0.7 }, want: { text: 'audio-placed — verify', colour: 'yellow' } },
    { name: 'no entry', file: phat, want: null },
  ];
  for (const c of cases) {
    group.sync_result.file_offsets = c.e ? [entry(c.file, 0, c.e)] : [];
    group.sync_result.refusals = c.refusal ? [{ file_path: c.file.path }] : [];
    group.sync_result.roll_refinements = c.rr || {};
    assert.deepEqual(plain(T.sourceReadout(group, c.file, { ...base, ...c.tl })), c.want, c.name);
  }
});

test('confidence words: the match row rounds to 95 and 80, the per-clip rows to 30 and 15', () => {
  const a = video('a.mov', 'reel:A');
  const b = video('b.mov', 'reel:B');
  const group = syncedGroup([a, b], [entry(b, 40, { offset_frames: 1, confidence: 79.4 })], { confidence: 94.6, matched_against: { [b.path]: a.path } });
  const tiles = [{ file: a, label: 'CAM A', type: 'video' }, { file: b, label: 'CAM B', type: 'video' }, { file: null, label: 'CAM C', type: 'video' }];
  const items = plain(T.matchRowItems(group, tiles, win));
  assert.equal(items.length, 2, 'a tile without media gets no item');
  assert.deepEqual(items[0].word, { text: 'verified', colour: 'green' });
  assert.deepEqual(items[1].word, { text: 'weak match', colour: 'red' });
  assert.deepEqual(items[1].chip, { text: '+1 fr', moved: true });

  const rowsFor = (confidence) => T.perClipRows({ ...group, sync_result: { ...group.sync_result, file_offsets: [entry(a, 0, { confidence: 90 }), entry(b, 0, { confidence })] } }, win);
  assert.deepEqual(plain(rowsFor(29.6)[1]), { path: b.path, name: 'b.mov', text: 'verified · matched against a.mov', colour: 'green' });
  assert.equal(rowsFor(14.6)[1].text, 'check by ear · matched against a.mov');
  assert.equal(rowsFor(14.4)[1].colour, 'red');
  const placed = { ...group, sync_result: { ...group.sync_result, refusals: [{ file_path: '/m/x.mov', filename: 'x.mov', tc_delta_secs: -12.6 }], file_offsets: [entry(a, 0, { placement_method: 'mst_root' }), entry(b, 0, { placement_method: 'audio_match', confidence: 9.4 })] } };
  assert.deepEqual(plain(T.perClipRows(placed, win)).map((r) => r.text), [
    'refused at sync — matched weakly, 13 s off its timecode — moved to Unplaced — needs manual sync', 'placed', 'placed (review)',
  ]);
});

// ---- review marks ---------------------------------------------------------------------------

test('a review stores the placed start, so moving the clip clears it', () => {
  const a = video('a.mov', 'reel:A');
  const b = video('b.mov', 'reel:B');
  const group = syncedGroup([a, b], [entry(a, 0), entry(b, 1500)]);
  assert.equal(T.markClipChecked(group, b, win), true);
  assert.deepEqual(plain(group.sync_result.checked_placements), { [`reel:B${US}b.mov`]: 1.5 });
  assert.equal(T.markClipChecked(group, b, { getFileStartSecs: () => null, manualOffsetKey: win.manualOffsetKey }), false);
  assert.equal(T.unmarkClip(group, b, win), true);
  assert.deepEqual(plain(group.sync_result.checked_placements), {});
});

test('the measured clip a group confirmation asks about: the routed anchor, else the first witness', () => {
  const a = video('a.mov', 'reel:A');
  const b = video('b.mov', 'reel:B');
  const c = video('c.mov', 'reel:C');
  const group = syncedGroup([a, b, c], []);
  const routed = { getTcxRouting: () => ({ anchorPath: a.path, sourcePaths: [b.path, c.path], meanResidualFrames: -2.6 }) };
  const witness = (frames) => ({ getTcxRouting: () => null, getClipSyncState: (g, f) => (f === a ? 'anchor' : 'witness'), getClipWitnessFrames: () => frames });
  const ask = 'Review it before confirming the group?';
  const cases = [
    { name: 'routed anchor', tl: routed, question: { text: `~3f measured on a.mov. ${ask}`, path: a.path }, note: '~3f measured on a.mov' },
    { name: 'witness of one frame', tl: witness(-1.2), question: { text: `1 clip measured ~1 frame off (b.mov). ${ask}`, path: b.path }, note: '~1f measured on b.mov' },
    { name: 'witness of several frames', tl: witness(4.4), question: { text: `1 clip measured ~4 frames off (b.mov). ${ask}`, path: b.path }, note: '~4f measured on b.mov' },
    { name: 'witness without a measure', tl: witness(null), question: { text: `1 clip measured a measured offset (b.mov). ${ask}`, path: b.path }, note: 'a measured offset on b.mov' },
    { name: 'nothing measured', tl: { getTcxRouting: () => null, getClipSyncState: () => 'neutral' }, question: null, note: '' },
  ];
  for (const t of cases) {
    assert.deepEqual(plain(T.confirmQuestion(group, t.tl)), t.question, t.name);
    assert.equal(T.groupNote(group, t.tl), t.note, t.name);
  }
});

test('the review-all button shows only with two groups to verify, with their sum', () => {
  const g = (id, name, verify) => ({ id, subject_name: name, files: [], sync_result: { file_offsets: [{ file_path: 'x', offset_origin: 'phat_placed' }] }, verify });
  const tl = { isV2SyncResult: win.isV2SyncResult, getGroupSyncRollup: (group) => ({ verify: group.verify, failed: 0 }) };
  const name = (group) => group.subject_name;
  const one = T.reviewBacklog([g('1', 'Ada', 3), g('2', 'Bo', 0)], tl);
  assert.deepEqual(plain(T.reviewAllButton(one, name)), { hidden: true });
  const two = T.reviewBacklog([g('1', 'Ada', 3), g('2', 'Bo', 2)], tl);
  assert.deepEqual(plain(T.reviewAllButton(two, name)), { hidden: false, label: 'Mark all reviewed · 5 clips', title: 'Ada — 3\nBo — 2' });
  const legacy = { id: '3', subject_name: 'Cy', files: [], sync_result: { file_offsets: [{ file_path: 'x' }] }, verify: 4 };
  assert.equal(T.reviewBacklog([legacy], tl).length, 0, 'a legacy result has no review backlog');
  assert.equal(T.markAllQuestion(two, name, (n) => (n === 1 ? 'interview' : 'interviews'), {}),
    'Mark 5 clips reviewed across 2 interviews?\nAda — 3 clips\nBo — 2 clips');
});

// ---- group face -----------------------------------------------------------------------------

test('status wording and the confirm button', () => {
  const v2 = { file_offsets: [{ file_path: 'x', offset_origin: 'phat_placed' }] };
  const rollup = (verify, failed) => ({ isV2SyncResult: win.isV2SyncResult, getGroupSyncRollup: () => ({ verify, failed }) });
  const cases = [
    { r: null, want: { text: 'No sync data', tone: null }, button: 'Confirm group·disabled' },
    { r: { placement: 'timecode' }, want: { text: 'Placed by timecode — nothing to sync', tone: null }, button: 'hidden' },
    { r: v2, tl: rollup(0, 2), want: { text: '2 clips need manual sync', tone: 'error' }, button: 'Confirm group·gold' },
    { r: v2, tl: rollup(1, 0), want: { text: '1 clip to verify', tone: 'warning' }, button: 'Confirm group·gold' },
    { r: v2, tl: rollup(0, 0), want: { text: 'Sync looks good', tone: 'ok' }, button: 'Confirmed' },
    { r: { ...v2, unread_audio: [{ file_path: '/m/B001.mov', filename: 'B001.mov', reason: 'ffmpeg was stopped at its time limit' }] },
      tl: { ...rollup(1, 0), unreadAudioOf: win.TobrelTimeline.unreadAudioOf },
      want: { text: '1 clip to verify', tone: 'warning', suffix: ' · sound not read: B001.mov' }, button: 'Confirm group·gold' },
    { r: { ...v2, unread_audio: [{ file_path: '/m/B001.mov', reason: 'ffmpeg could not start' }, { file_path: '/m/C001.mov' }] },
      tl: { ...rollup(0, 1), unreadAudioOf: win.TobrelTimeline.unreadAudioOf },
      want: { text: '1 clip needs manual sync', tone: 'error', suffix: ' · sound not read: B001.mov, C001.mov' }, button: 'Confirm group·gold' },
    { r: { confidence_status: 'manual_sync_needed', unmatched_count: 1 }, want: { text: '1 clip needs manual sync', tone: 'error' }, button: 'Confirm group·gold' },
    { r: { confidence_status: 'review_recommended' }, want: { text: 'Sync looks good — quick check recommended', tone: 'warning' }, button: 'Confirm group·gold' },
    { r: { status: 'confirmed' }, want: { text: 'Sync confirmed', tone: 'ok' }, button: 'Confirmed' },
    { r: { status: 'approximate' }, want: { text: 'Approximate sync', tone: 'warning', suffix: ' · Review recommended' }, button: 'Confirm group·gold' },
    { r: { status: 'failed' }, want: { text: 'Sync failed', tone: 'error', suffix: ' · Manual adjustment required' }, button: 'Confirm group·gold' },
  ];
  for (const c of cases) {
    const group = { files: [], sync_result: c.r };
    assert.deepEqual(plain(S.statusLine(group, c.tl || {})), c.want, JSON.stringify(c.r));
    const b = S.confirmButton(group, c.tl || {});
    const shown = b.hidden ? 'hidden' : [b.label, b.gold && 'gold', b.disabled && 'disabled'].filter(Boolean).join('·');
    assert.equal(shown, c.button, JSON.stringify(c.r));
  }
  assert.equal(S.confirmButton({ sync_result: { status: 'approximate' } }, {}).action, 'status');
  assert.equal(S.confirmButton({ sync_result: v2 }, rollup(1, 0)).action, 'group');
});

test('fold memory decisions per project path', () => {
  const cases = [
    { name: 'first look, saved fold', at: { projectPath: '/p/a.stp', lastApplied: undefined, stored: false, hasGroup: true }, want: { applied: '/p/a.stp', want: false } },
    { name: 'first look, nothing stored, a group', at: { projectPath: '/p/a.stp', lastApplied: undefined, stored: null, hasGroup: true }, want: { applied: '/p/a.stp', want: true } },
    { name: 'first look, no group', at: { projectPath: '/p/a.stp', lastApplied: undefined, stored: null, hasGroup: false }, want: { applied: '/p/a.stp', want: false } },
    { name: 'same project, folded by the editor', at: { projectPath: '/p/a.stp', lastApplied: '/p/a.stp', stored: false, hasGroup: true }, want: { applied: '/p/a.stp', want: null } },
    { name: 'another project with its own choice', at: { projectPath: '/p/b.stp', lastApplied: '/p/a.stp', stored: true, hasGroup: false }, want: { applied: '/p/b.stp', want: true } },
    { name: 'unsaved project: a stored value does not count', at: { projectPath: null, lastApplied: null, stored: false, hasGroup: true }, want: { applied: null, want: true } },
    { name: 'unsaved project, no group', at: { projectPath: null, lastApplied: null, stored: null, hasGroup: false }, want: { applied: null, want: null } },
  ];
  for (const c of cases) assert.deepEqual(plain(S.foldDecision(c.at)), c.want, c.name);
  assert.equal(S.resizedHeight(300, -250, 600), 200);
  assert.equal(S.resizedHeight(300, 500, 600), 600);
  assert.equal(S.resizedHeight(300, 50, 100), 200, 'a cramped panel still leaves 200 px');
});

test('the records a re-sync leaves without the core keep the old entries and frames', () => {
  const old = { status: 'approximate', file_offsets: [{ file_path: '/m/a.mov' }], manual_offset_frames: 2, lane_offsets_manual: { k: 1 } };
  const kept = { file_offsets: old.file_offsets, manual_offset_frames: 2, lane_offsets_manual: {} };
  const failed = { status: 'failed', confidence: 0, reference_file: '', ...kept };
  assert.deepEqual(plain(S.singleFileRecord({ files: [{ path: '/m/a.mov' }] }, old)), { status: 'confirmed', confidence: 100, reference_file: '/m/a.mov', ...kept });
  assert.deepEqual(plain(S.singleFileRecord({ files: [] }, old)), failed);
  assert.deepEqual(plain(S.failedResyncRecord(old)), failed);
  assert.deepEqual(plain(S.failedResyncRecord(null)), { ...failed, file_offsets: [], manual_offset_frames: 0 });
});
