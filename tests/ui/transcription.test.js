'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const X = (await loadPageScripts(['scripts/timecode.js', 'scripts/page-logic.js', 'scripts/ingest/timeline.js', 'scripts/ingest/transcription.js'])).TobrelTranscription;
const plain = (v) => JSON.parse(JSON.stringify(v));
const quiet = null;

// ---- repeated lines -------------------------------------------------------------------------

// n lines of `texts` (cycled), each 1 s long and starting 0.5 s after the one before ends.
function lines(n, texts, extra = {}) {
  return Array.from({ length: n }, (_, i) => ({
    text: texts[i % texts.length], start_secs: i * 1.5, end_secs: i * 1.5 + 1, speaker: 'SUBJ', ...extra,
  }));
}

test('repeated lines: runs over three and alternations of six become one [inaudible] line', () => {
  const cases = [
    ['five repeats collapse to the fifth one\'s end', lines(5, ['Thank you.']), [['[inaudible]', 0, 7]]],
    ['three repeats stay', lines(3, ['Thank you.']), [['Thank you.', 0, 1], ['Thank you.', 1.5, 2.5], ['Thank you.', 3, 4]]],
    ['repeats compare trimmed and lower-case', lines(4, ['Okay.', ' okay.', 'OKAY.']), [['[inaudible]', 0, 5.5]]],
    ['six alternating lines collapse', lines(6, ['Yes.', 'No.']), [['[inaudible]', 0, 8.5]]],
    ['five alternating lines stay', lines(5, ['Yes.', 'No.']), lines(5, ['Yes.', 'No.']).map((l) => [l.text, l.start_secs, l.end_secs])],
  ];
  for (const [name, given, want] of cases) {
    const got = plain(X.deduplicateTranscriptLines(given, quiet));
    assert.deepEqual(got.map((l) => [l.text, l.start_secs, l.end_secs]), want, name);
  }
});

test('repeated lines: a gap over 2 s breaks a run; a zero end counts as the start; ">>" goes', () => {
  const spaced = lines(5, ['Hm.']).map((l, i) => (i === 3 ? { ...l, start_secs: 20, end_secs: 21 } : i === 4 ? { ...l, start_secs: 22, end_secs: 23 } : l));
  assert.equal(X.deduplicateTranscriptLines(spaced, quiet).length, 5);

  const zeroEnd = lines(4, ['Hm.']);
  zeroEnd[3] = { ...zeroEnd[3], end_secs: 0, start_tc: '01:00:04:12' };
  const [one] = X.deduplicateTranscriptLines(zeroEnd, quiet);
  assert.deepEqual([one.text, one.end_secs, one.end_tc, one.speaker], ['[inaudible]', 4.5, '01:00:04:12', 'SUBJ']);

  const marked = [{ text: '>>  Where were you?', start_secs: 0, end_secs: 1 }, { text: '>>No.', start_secs: 1, end_secs: 2 }];
  assert.deepEqual(plain(X.deduplicateTranscriptLines(marked, quiet)).map((l) => l.text), ['Where were you?', 'No.']);
});

test('a camera without a start label is labelled where sync placed it, as the core labels that moment', () => {
  const cam = (path, extra = {}) => ({ path, file_type: 'video', duration_secs: 10.01, frame_rate: 23.976023976023978, timecode_start: null, ...extra });
  const placed = (ms) => ({ sync_result: { file_offsets: [{ file_path: '/m/b.mov', offset_ms: ms }, { file_path: '/m/x.mov', offset_ms: 5, excluded: true }] } });
  const cases = [
    // 36,036 s at 24000/1001 is frame 864,000: read back at that rate, the label is the moment.
    ['placed at 36,036 s', placed(36036000), [cam('/m/b.mov')], ['10:00:00:00']],
    ['no rate: the default', placed(36036000), [cam('/m/b.mov', { frame_rate: null })], ['10:00:00:00']],
    ['at 25', placed(36036000), [cam('/m/b.mov', { frame_rate: 25 })], ['10:00:36:00']],
    ['at 29.97, no drop frame', placed(3600000), [cam('/m/b.mov', { frame_rate: 29.97 })], ['00:59:56:12']],
    ['an own label kept; the unplaced after the files before', placed(0),
      [cam('/m/a.mov', { timecode_start: '01:00:00:00' }), cam('/m/x.mov'), cam('/m/c.mov')], ['01:00:00:00', '00:00:10:00', '00:00:20:00']],
  ];
  for (const [what, group, files, want] of cases) {
    assert.deepEqual(plain(X.cameraExtractions({ id: 'g', ...group }, files, 1)).map((c) => c.timecodeStart), want, what);
  }
});

// ---- tracks ---------------------------------------------------------------------------------

const file = (p, extra = {}) => ({ path: p, filename: p.split('/').pop(), duration_secs: 60, audio_track_count: 1, ...extra });
const track = (type, label, laneIds, files, extra = {}) => ({
  type, label, displayLabel: extra.displayLabel || label, laneId: laneIds[0] || null, laneIds,
  clips: files.map((f) => ({ file: f, isError: !!extra.error })), ...extra,
});
const camA = track('video', 'CAM A', ['reel:A'], [file('/m/a1.mov'), file('/m/a2.mov')], { displayLabel: 'A-cam' });
const camB = track('video', 'CAM B', ['reel:B'], [file('/m/b1.mov', { audio_track_count: 0 })], { displayLabel: 'B-cam' });
const rec1 = track('audio', 'Recorder 1', ['rec:1'], [file('/m/r1.wav', { audio_track_count: 2 })]);
const brokenA = track('video', 'CAM A', ['reel:X'], [file('/m/x.mov')], { error: true });
const restA = track('video', 'CAM A2', ['reel:A'], [file('/m/a1.mov')]);

test('a source record finds its track by lane set, lanes less error bars, lane, label, then file', () => {
  const tracks = [camA, camB, rec1];
  const cases = [
    ['same lane set', { lane_ids: ['reel:A'], label: 'CAM B' }, tracks, camA, 1],
    ['lanes now on an error bar only', { lane_ids: ['reel:A', 'reel:X'] }, [brokenA, restA], restA, 2],
    ['every lane on error bars does not count', { lane_ids: ['reel:X'] }, [brokenA, restA], brokenA, 1],
    ['one lane of the record', { lane_ids: ['reel:Q'], lane_id: 'rec:1' }, tracks, rec1, 3],
    ['label', { lane_ids: null, lane_id: 'gone', label: 'CAM B' }, tracks, camB, 4],
    ['file path', { label: 'Old', file_path: '/m/a2.mov' }, tracks, camA, 5],
    ['nothing matches', { label: 'Old', file_path: '/m/zz.mov' }, tracks, null, 0],
  ];
  for (const [name, rec, ts, want, rule] of cases) {
    const got = X.matchRecordTrack(rec, ts);
    assert.equal(got.track, want, name);
    assert.equal(got.rule, rule, name);
  }
  assert.equal(X.isErrorBar(brokenA), true);
  assert.equal(X.isErrorBar({ clips: [] }), false);
  assert.equal(X.trackKey(track('audio', 'Mix', ['b', 'a'], [])), 'a+b');
  assert.equal(X.trackKey(track('audio', 'Mix', [], [])), 'Mix');
});

test('preferred source: the first recorder, else the first camera with sound, else none', () => {
  assert.equal(X.preferredTranscriptionSource([camB, camA, rec1]), rec1);
  assert.equal(X.preferredTranscriptionSource([camB, camA]), camA);
  assert.equal(X.preferredTranscriptionSource([camB]), null);
  assert.equal(X.preferredTranscriptionSource([]), null);
});

// ---- keeping the source current -------------------------------------------------------------

function transcribedFromCamera() {
  const group = { id: 'g1', subject_name: ' Ada ', transcription_track: 2, transcription_source: null };
  const notes = [];
  const ctx = { setActivityNote: (k, t) => notes.push([k, t]) };
  X.reconcileTranscriptionSource(group, [camA], ctx);
  group.transcript = { status: 'complete', lines: [], transcription_source_applied: X.transcriptionSourceStamp(group, [camA]) };
  return { group, notes, ctx };
}

test('a recorder added after a camera transcript: the source moves, the note says so, picking the camera clears it', () => {
  const { group, notes, ctx } = transcribedFromCamera();
  assert.deepEqual(plain(group.transcription_source), {
    label: 'CAM A', file_type: 'video', file_path: '/m/a1.mov', lane_id: 'reel:A', lane_ids: ['reel:A'], track_index: 1, origin: 'default',
  });
  assert.deepEqual(plain(group.transcript.transcription_source_applied), { key: 'reel:A#1', label: 'CAM A', channel: 2 });

  const out = X.reconcileTranscriptionSource(group, [camA, rec1], ctx);
  assert.deepEqual(plain(out), { changed: true, noted: true, cleared: false });
  assert.equal(group.transcription_source.label, 'Recorder 1');
  assert.equal(group.transcription_source.track_index, 0);
  assert.equal(group.transcription_track, 1);
  assert.equal(X.transcriptionSourceChangedSentence(group), 'Transcribed from A-cam; the recorder came later — Re-transcribe to use it.');
  assert.equal(X.transcriptionSourceChangedLine(group), 'Ada · Transcribed from A-cam; the recorder came later — Re-transcribe to use it.');
  assert.deepEqual(notes.at(-1), ['tx-source-changed:g1', 'Ada · Transcribed from A-cam; the recorder came later — Re-transcribe to use it.']);
  assert.equal(group.transcription_source.changed_since_transcript.from_source.label, 'CAM A');

  // The editor picks the camera again.
  group.transcription_source = { ...X.extractedAudioRecord({}), label: 'CAM A', file_type: 'video', lane_id: 'reel:A', lane_ids: ['reel:A'],
    track_index: 1, origin: 'user', changed_since_transcript: group.transcription_source.changed_since_transcript };
  assert.equal(X.noteTranscriptionSourcePicked(group, [camA, rec1], ctx), true);
  assert.equal(group.transcription_source.changed_since_transcript, undefined);
  assert.equal(X.transcriptionSourceChangedSentence(group), '');
  assert.deepEqual(notes.at(-1), ['tx-source-changed:g1', null]);
  // A pick that stands is not moved again.
  assert.equal(X.reconcileTranscriptionSource(group, [camA, rec1], ctx).changed, false);
});

test('change sentences: a recorder, another camera, and nothing before the transcript is complete', () => {
  const note = (to_type, extra = {}) => ({
    transcript: { status: 'complete' },
    transcription_source: { changed_since_transcript: { from_label: 'CAM A', to_label: 'CAM B', to_display: 'B-cam', to_type, ...extra } },
  });
  assert.equal(X.transcriptionSourceChangedSentence(note('audio')), 'Transcribed from CAM A; the recorder came later — Re-transcribe to use it.');
  assert.equal(X.transcriptionSourceChangedSentence(note('video')), 'Transcribed from CAM A; the source changed to B-cam — Re-transcribe to use it.');
  assert.equal(X.transcriptionSourceChangedSentence(note('video', { from_label: null, to_display: null, to_label: null })),
    'Transcribed from another source; the source changed to another source — Re-transcribe to use it.');
  assert.equal(X.transcriptionSourceChangedSentence({ ...note('audio'), transcript: { status: 'failed' } }), '');
  assert.equal(X.transcriptionSourceChangedLine({ ...note('audio'), subject_name: '' }, { unnamedLabel: () => 'Slate — unassigned' }),
    'Slate — unassigned · Transcribed from CAM A; the recorder came later — Re-transcribe to use it.');
});

test('a source whose lanes partly went to error bars is re-stamped with the lanes that remain', () => {
  const group = { id: 'g', transcription_source: { label: 'CAM A', lane_id: 'reel:A', lane_ids: ['reel:A', 'reel:X'], origin: 'user', track_index: 0, file_path: '/m/x.mov' } };
  X.reconcileTranscriptionSource(group, [brokenA, restA]);
  assert.deepEqual(plain(group.transcription_source), { label: 'CAM A2', lane_id: 'reel:A', lane_ids: ['reel:A'], origin: 'user', track_index: 0, file_path: '/m/a1.mov' });
});

// ---- media files ----------------------------------------------------------------------------

test('a camera source without timecode has its audio extracted at the running duration, or its placement', async () => {
  const noTc = (p, secs) => file(p, { timecode_start: null, duration_secs: secs, frame_rate: 25 });
  const cam = track('video', 'CAM A', ['reel:A'], [noTc('/m/c1.mov', 90), noTc('/m/c2.mov', 30), noTc('/m/c3.mov', 10)]);
  const cases = [
    ['no placements', [], ['00:00:00:00', '00:01:30:00', '00:02:00:00']],
    ['only the second is placed', [{ file_path: '/m/c2.mov', offset_ms: 5000 }, { file_path: '/m/c3.mov', offset_ms: 9000, excluded: true }],
      ['00:00:00:00', '00:00:05:00', '00:02:00:00']],
  ];
  for (const [name, offsets, want] of cases) {
    const calls = [];
    const invoke = async (command, args) => {
      calls.push([command, args]);
      return { wav_path: `/t/${args.filePath.split('/').pop()}_embed_s0.wav`, filename: 'x.wav', timecode_start: args.timecodeStart, duration_secs: args.durationSecs, frame_rate: args.frameRate };
    };
    const group = { id: 'g7', transcription_source: null, sync_result: { file_offsets: offsets } };
    const r = plain(await X.resolveTranscriptionSource(group, {}, { tracks: [cam], invoke }));
    assert.deepEqual(calls.map(([c, a]) => [c, a.timecodeStart, a.streamIndex, a.groupId, a.frameRate]),
      want.map((tc) => ['extract_video_audio_to_wav', tc, 0, 'g7', 25]), name);
    assert.equal(r.concatTrackNumber, 1, name);
    assert.deepEqual(r.filesForConcat.map((f) => [f.path, f.file_type, f.timecode_status, f.codec]),
      ['c1', 'c2', 'c3'].map((n) => [`/t/${n}.mov_embed_s0.wav`, 'audio', 'ok', 'pcm_s16le']), name);
  }
});

test('resolution failures carry the sentences the failed record keeps', async () => {
  const empty = track('audio', 'Recorder 1', ['rec:1'], []);
  const cases = [
    ['no track at all', { id: 'g' }, [], X.MSG.noAudio, {}],
    ['a recorder with no clips', { id: 'g' }, [empty], X.MSG.noFiles, {}],
    ['the transcribed source is gone', {
      id: 'g', transcript: { status: 'complete' },
      transcription_source: { label: 'Recorder 1', lane_ids: ['rec:1'], origin: 'default', changed_since_transcript: { from_source: { label: 'Gone', lane_ids: ['reel:Z'] } } },
    }, [rec1], X.MSG.gone, { transcribedSource: true }],
  ];
  for (const [name, group, tracks, message, options] of cases) {
    await assert.rejects(X.resolveTranscriptionSource(group, options, { tracks }), { message }, name);
  }
  const r = await X.resolveTranscriptionSource({ id: 'g', transcription_track: 2 }, {}, { tracks: [rec1] });
  assert.deepEqual([r.filesForConcat.map((f) => f.path), r.concatTrackNumber], [['/m/r1.wav'], 2]);
});

// ---- channel suggestion, estimate, language, segments, speaker --------------------------------

test('channel suggestion: current, elsewhere, and none without two measured channels', () => {
  const withMapping = (mapping, track) => ({ transcription_track: track, transcript: { diarization_crosscheck: { mapping } } });
  const current = withMapping({ far: 1, near: 0, far_label: 'Lav', separation_ratio_mads: 2.345, separation_level_mads: 1 }, 2);
  assert.equal(X.transcriptionChannelSuggestionText(current), 'Channel 2 (Lav) already has the best speaker separation, nothing to change.');
  assert.equal(X.transcriptionChannelSuggestionTip(current), 'Measured separation: 2.35 MADs. Lav hears both voices, which is what speaker separation needs.');
  const elsewhere = withMapping({ far: 1, near: 0, separation_level_mads: 3 }, 1);
  assert.equal(X.transcriptionChannelSuggestionText(elsewhere), 'Suggested: channel 2 (Track 2), best speaker separation.');
  assert.match(X.transcriptionChannelSuggestionTip(elsewhere), /^Best speaker separation: 3 MADs vs Track 1\. Track 2 hears both voices/);
  for (const m of [{ far: 1, near: 1, separation_level_mads: 3 }, { far: 1, near: 0, separation_level_mads: 0 }, { far: '1', near: 0, separation_level_mads: 3 }]) {
    assert.equal(X.suggestedTranscriptionChannel(withMapping(m, 1)), null);
    assert.equal(X.transcriptionChannelSuggestionText(withMapping(m, 1)), '');
  }
});

test('estimate, scripted language, run segments and the speaker flip', () => {
  for (const [secs, want] of [[1200, 3], [120, 1], [0, 1], [2400, 6]]) assert.equal(X.estimateMinutes(secs), want, `${secs} s`);

  const manifest = { slate_languages: [{ slate: '12A', whisper_language: 'es' }, { slate: 'MK', whisper_language: 'fr' }] };
  assert.equal(X.scriptedWhisperLanguage({ takes: [{ slate: '12A' }], short_code: 'MK' }, manifest), 'es');
  assert.equal(X.scriptedWhisperLanguage({ takes: [], short_code: 'MK' }, manifest), 'fr');
  assert.equal(X.scriptedWhisperLanguage({ short_code: 'MK' }, null), null);

  const gs = ['complete', 'failed', null, 'complete'].map((status) => ({ transcript: status ? { status } : null }));
  assert.deepEqual(X.runSegments(gs, 2, 'cur'), ['ok', 'er', 'cur', 'ok']);
  assert.deepEqual(X.runSegments(gs, 4), ['ok', 'er', '', 'ok']);

  for (const [count, want] of [[2, 'SUBJ-1'], [1, 'SUBJ'], [undefined, 'SUBJ']]) {
    const line = { speaker: 'INTVW', is_interviewer: true, flagged_for_review: true };
    X.flipLineSpeaker({ subject_count: count }, line);
    assert.deepEqual(line, { speaker: want, is_interviewer: false, flagged_for_review: false });
    X.flipLineSpeaker({ subject_count: count }, line);
    assert.deepEqual(line, { speaker: 'INTVW', is_interviewer: true, flagged_for_review: false });
  }
});

// ---- the drawer's words ---------------------------------------------------------------------

test('the cause of a run\'s failures is the engine\'s own words, once when they share it', () => {
  const model = 'Transcription failed: Whisper transcription failed: the speech model could not be loaded from /m/ggml-medium.bin (whisper-cli: error: failed to initialize whisper context).';
  const bare = model.replace(/^Transcription failed: /, '');
  for (const [failures, want] of [
    [[{ name: 'Inès “Bébé” D’Arcy-Lefèvre', error: model }, { name: '102', error: model }], bare],
    [[{ name: 'Nuit au port – «Kai» & co', error: 'Audio concatenation failed: no audio' }, { name: '102', error: model }],
      'Nuit au port – «Kai» & co: Audio concatenation failed: no audio (and 1 more)'],
    [[{ name: '101', error: '' }, { name: '102', error: '  ' }], ''],
    [[], ''],
  ]) assert.equal(X.failureCause(failures), want, JSON.stringify(failures));
});

test('drawer words per label', () => {
  const nouns = { one: 'slate', many: 'slates' };
  const cases = [
    [{ label: 'Transcription complete', detail: '12345 lines', interviewName: 'Ada (1 of 2)' },
      { title: 'Ada transcribed', context: '12,345 lines', contextMono: true }],
    [{ label: 'Transcription complete', detail: '1 line' }, { title: 'Transcription complete', context: '1 line', contextMono: true }],
    [{ label: 'Transcription failed', detail: 'Ada: Transcription failed: boom', interviewName: 'Ada (1 of 2)' },
      { title: 'Transcription failed', context: 'Ada · Transcription failed: boom' }],
    [{ label: 'Transcription failed', detail: 'no name here' }, { context: 'no name here' }],
    [{ label: 'Checking proxies...', detail: 'Two left', interviewName: 'Bo' }, { title: 'Checking proxies', context: 'Bo', detail: 'Two left' }],
    [{ label: 'Listening…', interviewName: 'Bo', n: 2, total: 3 }, { title: 'Listening', context: 'Bo · 2 of 3' }],
    [{ label: 'Preparing audio…', detail: 'Stitching 1 clip into continuous timeline', interviewName: 'Ada (2 of 5)' },
      { title: 'Preparing audio', context: 'Ada · 2 of 5', detail: 'Stitching 1 clip into one continuous timeline.' }],
    [{ label: 'Re-transcribing…', interviewName: 'Ada' },
      { title: 'Re-transcribing', transcribing: true, detail: 'Transcribing on this computer. It may get loud while it works; that\'s normal.' }],
    [{ label: 'Extracting embedded audio…', detail: 'A001.mov' }, { title: 'Extracting camera audio', detail: 'A001.mov', detailMono: true }],
    [{ label: 'All transcriptions complete', detail: '2 interviews · 1234 lines total' }, { context: '2 interviews', lines: '1234' }],
    [{ label: 'All transcriptions complete', detail: '1 slate · 1 line total' }, { context: '1 slate', lines: '1' }],
    [{ label: 'Transcription finished with errors', detail: '1 of 3 failed — click retry or check audio files' },
      { context: '1 of 3 failed', detail: 'Retry, or check that slate\'s audio files.' }],
    [{ label: 'Transcription finished with errors', detail: '2 of 3 failed' },
      { context: '2 of 3 failed', detail: 'Retry, or check those slates\' audio files.' }],
    // The cause the run found, in the engine's words, in place of the advice.
    [{ label: 'Transcription finished with errors', detail: '2 of 3 failed — Whisper transcription failed: whisper-cli: error: failed to read audio file \'/t/a.wav\'' },
      { context: '2 of 3 failed', detail: 'Whisper transcription failed: whisper-cli: error: failed to read audio file \'/t/a.wav\'' }],
    [{ label: 'Speech map complete', detail: '10234 regions classified', interviewName: 'Ada' }, { context: 'Ada', detail: '10,234 regions classified' }],
    [{ label: 'Model download failed', detail: 'disk full' }, { title: 'Model download failed', context: 'disk full', detail: '' }],
    [{ label: 'Downloading the speech model…' }, { title: 'Downloading the speech model', context: 'One time · about 1.5 GB' }],
    [{ label: 'Saving project…', detail: 'x' }, { title: 'Saving the project', context: 'Writing transcripts and speech maps to your project file', detail: '' }],
  ];
  for (const [state, want] of cases) {
    const got = X.drawerWords(state, nouns);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${state.label} ${k}`);
  }
});
