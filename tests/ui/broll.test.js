'use strict';

// B-roll rules without a page: timecode windows, candidates, the drop split, the display models and
// their wording, progress words; and the queue's notes against a recorded core.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

// Values made in the scripts' realm compare by their JSON form.
const same = (got, want, message) => assert.deepEqual(JSON.parse(JSON.stringify(got)), want, message);
const L = (await loadPageScripts(['scripts/timecode.js', 'scripts/page-logic.js', 'scripts/ingest/broll-logic.js'])).TobrelBrollLogic;

const vid = (path, extra = {}) => ({ path, filename: path.split('/').pop(), file_type: 'video', frame_rate: 25, duration_secs: 10,
  audio_track_count: 0, timecode_status: 'ok', timecode_start: '01:00:00:00', ...extra });
const wav = (path, extra = {}) => ({ ...vid(path, extra), file_type: 'audio', audio_track_count: 1, ...extra });
const clip = (path, extra = {}, file = {}) => ({ path, file: vid(path, file), bin_id: null, subject_tag: null, decided_by: 'tobrel',
  needs_input: false, duplicate_of: null, frames: 0, speech_fraction: null, silent: true, ...extra });

test('timecode windows: the frame separator, the rates and what overlaps', () => {
  const w = (tc, extra, fallback) => L.tcWindow(vid('/m/a', { timecode_start: tc, ...extra }), fallback);
  same(w('01:00:00;12', { frame_rate: 24, duration_secs: 2 }), [3600.5, 3602.5]);
  same(w('00:00:01:15', { frame_rate: null, duration_secs: null }, 30), [1.5, 1.5]);
  // Where the core says the file starts: its frames over the exact rate.
  same(w('10:00:00:00', { frame_rate: 23.976023976023978, duration_secs: 1 }), [36036, 36037]);
  same(w('00:00:01:15', { frame_rate: 0 }), [39 * 1001 / 24000, 39 * 1001 / 24000 + 10], 'no own rate and no fallback: the default');
  same(w('00:01:00;02', { frame_rate: 29.97, duration_secs: 0 }), [1800 * 1001 / 30000, 1800 * 1001 / 30000], 'drop frame');
  for (const bad of ['01:00:00', '01:00:aa:00', null, '1:2:3:4:5']) assert.equal(w(bad), null, String(bad));
  assert.equal(L.tcWindow(vid('/m/a', { timecode_status: 'none' })), null);
  assert.equal(L.windowsOverlap([0, 10], [10, 20]), false, 'touching windows do not overlap');
  assert.equal(L.windowsOverlap([0, 10.01], [10, 20]), true);
  assert.equal(L.windowsOverlap(null, [0, 1]), false);
});

test('a clip\'s timecode is its own label at that moment, counted at its rate', () => {
  const at = (file, secs) => L.clipTcText(clip('/m/a.mov', {}, file), secs);
  const cases = [
    [{ frame_rate: 23.976023976023978, timecode_start: '10:00:00:00' }, 10.01, '10:00:10:00'],
    [{ frame_rate: 23.976023976023978, timecode_start: '10:00:00:00' }, 0.5, '10:00:00:12'],
    [{ frame_rate: 25, timecode_start: '10:00:00:00' }, 0.5, '10:00:00:13'],
    [{ frame_rate: 29.97, timecode_start: '10:00:59;28' }, 4 * 1001 / 30000, '10:01:00;04'],
    [{ frame_rate: 25, timecode_status: 'none', timecode_start: null }, 2, '00:00:02:00'],
    [{ frame_rate: 25 }, NaN, '--:--:--:--'],
  ];
  for (const [file, secs, want] of cases) assert.equal(at(file, secs), want, `${file.timecode_start} + ${secs} s`);
  same(L.clipClock(clip('/m/a.mov', {}, { frame_rate: null, timecode_start: '10:00:00:00' })), { anchorSecs: 36036, fps: 23.976, drop: false });
});

test('candidates: synced, untranscribed, unplaced cameras with no sound roll under them', () => {
  const synced = (offsets, extra = {}) => ({ status: 'complete', reference_file: '/m/ref.wav', file_offsets: offsets, ...extra });
  const base = (id, files, sr, extra = {}) => ({ id, subject_name: id, files, sync_result: sr, transcript: null, ...extra });
  const placedOffsets = [{ file_path: '/m/ref.wav', offset_origin: 'reference' }, { file_path: '/m/placed.mov', offset_origin: 'phat_placed', confidence: 80 }];
  const far = { timecode_start: '05:00:00:00' };
  const cases = [
    ['an unplaced far camera', [base('g', [wav('/m/ref.wav'), vid('/m/c.mov', far)], synced(placedOffsets))], null, ['/m/c.mov']],
    ['a pending sync', [base('g', [vid('/m/c.mov', far)], { status: 'pending' })], null, []],
    ['a complete transcript', [base('g', [vid('/m/c.mov', far)], synced([]), { transcript: { status: 'complete' } })], null, []],
    ['the unplaced group', [{ ...base('g', [vid('/m/c.mov', far)], synced([])), subject_name: ' Unplaced ' }], null, []],
    ['hand-assigned', [base('g', [vid('/m/c.mov', { ...far, manually_assigned: true })], synced([]))], null, []],
    ['refused by the sync', [base('g', [vid('/m/c.mov', far)], synced([], { refusals: [{ file_path: '/m/c.mov' }] }))], null, []],
    ['already B-roll', [base('g', [vid('/m/c.mov', far)], synced([]))], { clips: [{ path: '/m/c.mov' }] }, []],
    ['placed by the sync', [base('g', [wav('/m/ref.wav', far), vid('/m/placed.mov')], synced(placedOffsets))], null, []],
    ['a sound roll runs under it', [base('g', [wav('/m/ref.wav'), vid('/m/c.mov', { timecode_start: '01:00:05:00' })], synced([]))], null, []],
    ['a sound roll that only touches it', [base('g', [wav('/m/ref.wav', { duration_secs: 10 }), vid('/m/c.mov', { timecode_start: '01:00:10:00' })], synced([]))], null, ['/m/c.mov']],
    ['an unmeasured partner places nothing', [base('g', [vid('/m/placed.mov', far)], synced([placedOffsets[0], { file_path: '/m/placed.mov', offset_origin: 'phat_placed', confidence: 0 }]))], null, ['/m/placed.mov']],
  ];
  for (const [name, groups, block, want] of cases) {
    same(L.candidates(groups, block, 'Unplaced').map((f) => f.path), want, name);
  }
  same(L.placedPaths(base('g', [], synced(placedOffsets))).sort(), ['/m/placed.mov', '/m/ref.wav']);
  same(L.placedPaths(base('g', [], synced([{ file_path: '/m/x', offset_origin: 'phat_placed', excluded: true }]))), []);
});

test('dropPartition: silent clips with no sound roll under them, the rest to group', () => {
  const pool = [wav('/m/roll.wav', { timecode_start: '02:00:00:00', duration_secs: 60 })];
  const fresh = [
    vid('/m/silent.mov'), vid('/m/under.mov', { timecode_start: '02:00:30:00' }), vid('/m/talks.mov', { audio_track_count: 2 }),
    vid('/m/notc.mov', { timecode_status: 'none' }), { file_type: 'video', audio_track_count: 0 },
  ];
  const out = L.dropPartition(fresh, pool);
  same(out.silent.map((f) => f.path), ['/m/silent.mov', '/m/notc.mov']);
  same(out.grouped.map((f) => f.path), ['/m/under.mov', '/m/talks.mov']);
});

test('loading repairs the block: vanished bins, orphaned copies, the catch-all last', () => {
  const b = {
    clips: [clip('/m/a', { bin_id: 'bin-gone' }), clip('/m/b', { duplicate_of: '/m/nope' }), clip('/m/c', { bin_id: 'bin-z' }), clip('/m/d', { bin_id: 'bin-a' }), { path: 7 }],
    bins: [{ id: 'bin-z', name: 'zebra' }, { id: 'bin-a', name: 'Alpha' }, { id: 'bin-empty', name: 'Empty' }], suggested: null,
  };
  const { block, moved, dupes } = L.repairBlock(b);
  assert.equal(moved, 1);
  assert.equal(dupes, 1);
  same(block.bins.map((x) => x.id), ['bin-a', 'bin-z', 'bin-other']);
  same(block.bins[2], { id: 'bin-other', name: 'Other B-roll', named_by: 'tobrel', other: true });
  same(block.clips.map((c) => [c.path, c.bin_id, c.needs_input]),
    [['/m/a', 'bin-other', false], ['/m/b', null, true], ['/m/c', 'bin-z', false], ['/m/d', 'bin-a', false]]);
  same(block.suggested, []);
});

test('canvasModel labels folders by what differs, one unlabelled wall for one folder', () => {
  const two = { clips: [clip('/vol/card/DCIM/A/1.mov'), clip('/vol/card/DCIM/B/2.mov'), clip('/vol/card/DCIM/A/3.mov', { needs_input: true })] };
  const m = L.canvasModel(two, []);
  same(m.groups.map((g) => [g.kind, g.label, g.items.map((x) => x.path)]), [
    ['needs', 'Needs your input', ['/vol/card/DCIM/A/3.mov']],
    ['folder', 'A', ['/vol/card/DCIM/A/1.mov']],
    ['folder', 'B', ['/vol/card/DCIM/B/2.mov']],
  ]);
  same(m.queue, ['/vol/card/DCIM/A/3.mov']);
  same(m.list, ['/vol/card/DCIM/A/1.mov', '/vol/card/DCIM/B/2.mov']);
  const one = L.canvasModel({ clips: [clip('/x/1.mov'), clip('/x/2.mov')] }, []);
  same(one.groups.map((g) => [g.kind, g.label]), [['all', null]]);
});

test('sectionModel: rows, copies counted on their original, subjects by name, catch-all last', () => {
  const groups = [{ id: 'g1', subject_name: 'Zoe' }, { id: 'g2', subject_name: '  ' }];
  const b = {
    bins: [{ id: 'bin-other', name: 'Other B-roll', other: true }, { id: 'bin-b', name: 'beach' }, { id: 'bin-a', name: 'Alley' }],
    clips: [clip('/m/1', { bin_id: 'bin-b' }, { duration_secs: 61 }), clip('/m/1c', { duplicate_of: '/m/1' }), clip('/m/1d', { duplicate_of: '/m/1' }),
      clip('/m/2', { bin_id: 'bin-a' }), clip('/m/3', { subject_tag: 'g1' }), clip('/m/4', { subject_tag: 'g2' }), clip('/m/5', { bin_id: 'bin-other' }),
      clip('/m/6'), clip('/m/7', { needs_input: true })],
  };
  const m = L.sectionModel(b, groups);
  same(m.rows.map((r) => [r.kind, r.name, r.items.length]), [
    ['needs', 'Needs your input', 1], ['unsorted', 'Not sorted yet', 1], ['bin', 'Alley', 1], ['bin', 'beach', 1],
    ['subject', 'A subject — B-roll', 1], ['subject', 'Zoe — B-roll', 1], ['other', 'Other B-roll', 1],
  ]);
  assert.equal(m.nClips, 7);
  assert.equal(m.nBins, 4);
  assert.equal(m.rows[3].secs, 61);
  assert.equal(L.sourcesModel(b, groups).clips.find((x) => x.path === '/m/1').dups, 2);
  assert.equal(L.summarySentence(m), '5 B-roll clips sorted into 4 bins · 1 not sorted yet');
  assert.equal(L.summarySentence(L.sectionModel({ clips: [clip('/m/9')], bins: [] }, [])), '1 B-roll clip · not sorted yet');
});

test('wording rules', () => {
  const rows = [
    [L.runningLong(0), '0s'], [L.runningLong(59.4), '59s'], [L.runningLong(59.6), '1m 00s'], [L.runningLong(3725), '1h 02m'],
    [L.plural(1, 'clip'), '1 clip'], [L.plural(0, 'clip'), '0 clips'], [L.needWords(1), '1 needs your input'], [L.needWords(2), '2 need your input'],
    [L.shotWords([clip('/a', {}, { created_at: '2024-03-05T10:00:00Z', timecode_start: '10:15:00:00' })]), '5 Mar 2024 · 10:15'],
    [L.shotWords([clip('/a', {}, { created_at: '2024-03-05T10:00:00Z', timecode_start: '10:15:00:00' }), clip('/b', {}, { created_at: '2024-03-07', timecode_start: '11:02:00;03' })]), '5 Mar 2024 – 7 Mar 2024 · 10:15–11:02'],
    [L.shotWords([clip('/a', {}, { timecode_status: 'none' })]), '—'],
    [L.formatWords([clip('/a', {}, { resolution: '1920x1080', codec: 'h264' }), clip('/b', {}, { resolution: '3840x2160', codec: 'prores' })]), '1920x1080 · h264, 3840x2160 · prores'],
    [L.formatWords([clip('/a', {}, { resolution: '1920x1080', codec: 'h264' }), clip('/b', {}, { resolution: '1920x1080', codec: 'h264' }), clip('/c', {}, { resolution: '1280x720', codec: 'h264' }), clip('/d', {}, { codec: 'prores' })]), '1920x1080 · h264, 1280x720 · h264 +1'],
    [L.formatWords([clip('/a', {}, { resolution: null, codec: null })]), '—'],
    [L.clipLine(clip('/a', {}, { resolution: '1920x1080', frame_rate_display: '23.976 fps', duration_secs: 75, audio_track_count: 2 })), '1920×1080 · 23.976 fps · 1m 15s · stereo'],
    [L.clipLine(clip('/a', {}, { resolution: '96x54', frame_rate_display: '25 fps', duration_secs: 3, audio_track_count: 0 })), '96×54 · 25 fps · 3s · no audio'],
    [L.clipLine(clip('/a', {}, { resolution: '96x54', frame_rate_display: '25 fps', duration_secs: 3, audio_track_count: 6 })), '96×54 · 25 fps · 3s · 6 channels'],
    [L.etaWordsOf(59), 'under a minute left'], [L.etaWordsOf(150), 'about 3 min left'],
  ];
  for (const [got, want] of rows) assert.equal(got, want);
  assert.equal(L.silentClip(clip('/a', { silent: false }, { audio_track_count: 0 })), true);
  assert.equal(L.silentClip(clip('/a', { silent: true }, { audio_track_count: 1 })), false, 'a clip with sound tracks is not silent');
});

test('a sort plan that changes nothing leaves the block as it was, its time too; one that moves a clip stamps it', () => {
  const block = () => ({ ...L.emptyBlock(), sorted_at: '2025-01-01T00:00:00.000Z', model_sha: 'm1', mean: [0.5],
    bins: [{ id: 'bin-other', name: 'Other B-roll', named_by: 'tobrel', other: true }],
    clips: [clip('/m/a', { bin_id: 'bin-other' }), clip('/m/b')] });
  const now = '2026-02-02T00:00:00.000Z';
  const kept = { mode: 'incremental', assignments: [{ path: '/m/a', bin_id: 'bin-other' }], bins: block().bins, mean: [0.9], model_sha: 'm1', recipe: 1 };
  const b = block();
  assert.equal(L.applySortPlan(b, kept, now), false);
  same(b, JSON.parse(JSON.stringify(block())));
  // No clip had pictures: nothing was sorted, under no model.
  const none = { mode: 'none', assignments: [{ path: '/m/a', bin_id: 'bin-other' }], bins: block().bins, mean: [0.5], model_sha: 'm2', recipe: 1 };
  assert.equal(L.applySortPlan(b, none, now), false);
  same([b.sorted_at, b.model_sha], ['2025-01-01T00:00:00.000Z', 'm1']);
  assert.equal(L.applySortPlan(b, { ...kept, assignments: [...kept.assignments, { path: '/m/b', bin_id: 'bin-other' }] }, now), true);
  same([b.sorted_at, b.clips[1].bin_id], [now, 'bin-other']);
  // A first sort of clips without pictures leaves the block unsorted, so the next one is full.
  const fresh = { ...L.emptyBlock(), clips: [clip('/m/c')] };
  assert.equal(L.applySortPlan(fresh, { mode: 'none', assignments: [], bins: [], mean: [], model_sha: 'm1', recipe: 1 }, now), false);
  same([fresh.sorted_at, fresh.model_sha], ['', '']);
});

test('sortState, its export words and the block state', () => {
  const b = { sorted_at: '', clips: [clip('/a'), clip('/b'), clip('/c', { bin_id: 'x' })] };
  const q = (extra) => ({ running: false, waiting: 0, retryScheduled: false, stopRequested: false, total: 0, done: 0, startedAt: null, pairing: false, generation: 1, ...extra });
  const idle = L.sortStateOf(b, q(), 0);
  same([idle.unsorted, idle.pending, idle.total, idle.done, idle.sorted], [2, false, 2, 0, false]);
  const run = L.sortStateOf(b, q({ running: true, total: 5, done: 2, startedAt: 0 }), 20000);
  same([run.running, run.waiting, run.etaSecs], [true, false, 30]);
  assert.equal(L.exportSortWords(run), 'still sorting, 2 of 5 clips (under a minute left)');
  assert.equal(L.blockStateWords(run), 'sorting 2 of 5 · you can keep working');
  const waiting = L.sortStateOf(b, q({ waiting: 1, total: 1, done: 0 }), 0);
  assert.equal(waiting.waiting, true);
  assert.equal(L.exportSortWords(waiting), 'waiting to sort · 0 of 1 clip');
  const stopped = L.sortStateOf(b, q({ stopRequested: true, total: 3, done: 1 }), 0);
  same([stopped.stopped, stopped.running], [true, false]);
  assert.equal(L.blockStateWords(stopped), 'sorting stopped — Sort B-roll to resume');
  const doneBlock = { sorted_at: 'x', clips: [clip('/c', { bin_id: 'x' })] };
  assert.equal(L.blockStateWords(L.sortStateOf(doneBlock, q({ total: 3, done: 9 }), 0)), 'sorted');
  assert.equal(L.sortStateOf(doneBlock, q({ total: 3, done: 9 }), 0).done, 3, 'done is capped at the total');
});

test('suggestions: dismissed, repeated, needing input and copies are left out, in shooting order', () => {
  const b = {
    clips: [clip('/b', { frames: 3 }, { timecode_start: '02:00:00:00' }), clip('/a', { frames: 3 }, { timecode_start: '01:00:00:00' }),
      clip('/n', { needs_input: true }), clip('/d', { duplicate_of: '/a' })],
    suggested: [{ concept: 'Home', path: '/b', tier: 'Strong' }, { concept: 'Home', path: '/a', tier: 'odd' }, { concept: 'Home', path: '/a', tier: 'Strong' },
      { concept: 'Home', path: '/n', tier: 'Likely' }, { concept: 'Home', path: '/d' }, { concept: 'Home', path: '/gone' }, { concept: 'Away', path: '/a' }],
    dismissed: [{ concept: 'Away', path: '/a' }],
  };
  same(L.suggestionsFor(b, '  Home ').map((s) => [s.path, s.tier]), [['/a', 'Weak'], ['/b', 'Strong']]);
  same(L.suggestionsFor(b, 'Away'), []);
  const req = L.pairRequest(b, [{ title: ' Home ', text: '' }, { title: 'Home', text: 'dup' }, { title: 'Sea', text: 'waves' }, { title: ' ' }]);
  same(req, { clips: ['/b', '/a'], concepts: [{ title: 'Home', text: 'Home' }, { title: 'Sea', text: 'waves' }] });
  const out = L.applyPairing(b, req, { concepts: [{ title: 'Home', picks: [{ path: '/b', tier: 'Likely' }, { path: '/n', tier: 'Strong' }, { path: '/a', tier: 'meh' }] }, { title: 'Sea', picks: [{ path: '/a', tier: 'Strong' }] }] });
  same(b.suggested, [{ concept: 'Home', path: '/a', tier: 'Weak' }, { concept: 'Home', path: '/b', tier: 'Likely' }, { concept: 'Sea', path: '/a', tier: 'Strong' }]);
  same(out, { matched: 1, dropped: 1 });
  same(b.dismissed, []);
});

// The queue against a recorded core: notes in the singular and plural, and copies' sound facts.
async function queuePage(answers) {
  const calls = [];
  const notes = {};
  const undo = [];
  const groups = [];
  const w = await loadPageScripts(['scripts/timecode.js', 'scripts/page-logic.js', 'scripts/ingest/broll-logic.js', 'scripts/ingest/broll.js'], {
    tobrelBridge: { invoke: (command, args) => {
      calls.push({ command, args });
      const a = answers[command];
      if (a === undefined) return Promise.reject(`Command ${command} not found`);
      return Promise.resolve(typeof a === 'function' ? a(args) : a);
    } },
  });
  Object.assign(w.brollHost, { groups: () => groups, UNPLACED: 'Unplaced', save() {}, refresh() {}, renderSources() {}, takeFromGroups: () => ({}) });
  w.setActivityNote.replace((k, t) => { if (t) notes[k] = t; else delete notes[k]; });
  w.pushUndoAction.replace((a) => undo.push(a));
  return { w, Q: w.BrollQueue, calls, notes, undo };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

test('a drop of one clip that talks and one copy: the notes count in the singular', async () => {
  const verdicts = (args) => args.clips.map((c) => (c.path === '/m/talk.mov'
    ? { path: c.path, verdict: 'needs_input', speech_fraction: 0.7, has_audio: true, silent: false, analysed_secs: 10 }
    : { path: c.path, verdict: 'broll', has_audio: false, silent: false, analysed_secs: 0, duplicate_of: '/m/talk.mov' }));
  const { Q, w, notes, calls } = await queuePage({ broll_classify: verdicts, broll_embed_clip: { frames: 3 }, broll_server_stop: null });
  const answer = await Q.classifyAtDrop([vid('/m/copy.mov'), vid('/m/talk.mov'), vid('/m/talk.mov')]);
  same(answer, { added: 2, needs: 1 });
  assert.equal(notes.broll, '1 duplicate · 1 B-roll clip needs your input');
  same(calls[0].args.clips.map((c) => c.audio_track_count), [0, 0]);
  const copy = w.brollRecord().clips.find((c) => c.path === '/m/copy.mov');
  same([copy.silent, copy.speech_fraction], [false, 0.7], 'the copy takes the sound facts of its original');
  await settle();
  assert.equal(calls.some((c) => c.command === 'broll_embed_clip'), false, 'neither a copy nor a clip needing input is embedded');
  Q.reset();
});

test('a drop whose check fails makes every clip B-roll; the notes count in the plural', async () => {
  const { Q, notes, w } = await queuePage({ broll_classify: Promise.reject.bind(Promise, 'no'), broll_embed_clip: () => new Promise(() => {}), broll_server_stop: null });
  w.setTranscriptionInFlight(true); // keep the run from starting
  const answer = await Q.classifyAtDrop([vid('/m/a.mov'), vid('/m/b.mov')]);
  same(answer, { added: 2, needs: 0 });
  assert.equal(notes.broll, 'Tobrel set aside 2 B-roll clips — no sound, no sound roll to sync against');
  same(Q.runFacts().waiting, ['/m/a.mov', '/m/b.mov']);
  assert.equal(Q.sortState().waiting, true);
  Q.reset();
});
