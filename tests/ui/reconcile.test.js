'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const R = (await loadPageScripts(['scripts/page-logic.js', 'scripts/ingest/reconcile.js'])).TobrelReconcile;
const plain = (v) => JSON.parse(JSON.stringify(v));

test('clock gaps read in minutes, then hours and minutes', () => {
  for (const [secs, text] of [[89, '1 min'], [3599, '60 min'], [3600, '1 h 0 min'], [5430, '1 h 31 min'],
    [-5, '0 min'], ['soon', '0 min'], [null, '0 min']]) {
    assert.equal(R.formatClockGap(secs), text, String(secs));
  }
});

const takeRow = (slate, files) => ({
  kind: 'take_number', disposition: 'reported', subject: slate, slate, headline: `${slate} · numbers differ`, detail: `${files.length} files`,
  evidence: [{ witness: 'the recorder', claim: 'x' }], candidates: [{ label: 'Keep as is', action: 'acknowledge', script_id: null, proposal: false }],
  file_paths: files,
});

test('reported rows of one kind collapse into one row that answers for each member', () => {
  const rows = [takeRow('4', ['/a', '/b']), takeRow('5', ['/c', '/d', '/e']),
    { kind: 'lettered', disposition: 'reported', subject: '12A', slate: '12A', headline: 'h', detail: 'd', file_paths: ['/f'] },
    takeRow('6', ['/g', '/h'])];
  const out = R.collapseNoteRows(rows, { files_total: 40 });
  assert.equal(out.length, 2);
  const [collapsed, single] = out;
  assert.equal(collapsed.headline, "Sound's take numbers disagree with the log on 3 slates — 7 of 40 files");
  assert.equal(collapsed.detail, 'All joined on scene and clock; take numbers corroborate, they never key.');
  assert.deepEqual(plain(collapsed.candidates), [{ label: 'Keep as is', action: 'acknowledge', script_id: null, proposal: false }]);
  assert.deepEqual(plain([collapsed.subject, collapsed.slate, collapsed.file_paths, collapsed.evidence]), ['', '', [], []]);
  assert.deepEqual(plain(R.answerTargets(collapsed).map((m) => m.subject)), ['4', '5', '6']);
  assert.equal(single, rows[2]);
  assert.equal(R.answerTargets(single)[0], single);
  const other = R.collapseNoteRows([{ kind: 'k', slate: '1', file_paths: ['/a'] }, { kind: 'k', slate: '', file_paths: [] }], { files_total: 0 });
  assert.equal(other[0].headline, '1 slates — 1 files');
});

test('one decision is kept per kind and subject, the latest last', () => {
  let d = R.recordReconciliationDecision(undefined, 'take_number', '4', 'acknowledge');
  d = R.recordReconciliationDecision(d, 'unresolved_file', '/r/a.wav', 'leave_unmatched');
  d = R.recordReconciliationDecision(d, 'take_number', '4', 'attach', 'ls:4');
  d = R.recordReconciliationDecision(d, 'take_number', '5', 'acknowledge', null);
  assert.deepEqual(plain(d), [
    { kind: 'unresolved_file', subject: '/r/a.wav', action: 'leave_unmatched' },
    { kind: 'take_number', subject: '4', action: 'attach', script_id: 'ls:4' },
    { kind: 'take_number', subject: '5', action: 'acknowledge' },
  ]);
});

const counts = (extra) => ({
  scripts: 1, languages: 1, slates: 2, takes: 6, files_total: 8, files_matched: 7, files_placed_by_sound: 0,
  files_joined_on_clock: 7, circled_total: 2, circled_accounted: 2, asked: 0, reported: 0, camera_files_total: 0,
  camera_placed_by_sound: 0, camera_placed_by_paperwork: 0, camera_unplaced: 0, camera_unplaced_names: [], clock_outliers: [], ...extra,
});

test('the readout of a reconciliation', async (t) => {
  await t.test('nothing shows without slates', () => {
    for (const r of [null, {}, { counts: counts({ slates: 0, asked: 3 }) }]) assert.equal(R.reconciliationReadout(r), null);
  });
  await t.test('slates known from the recorder alone', () => {
    const m = R.reconciliationReadout({ counts: counts({ scripts: 0, takes: 0, slates: 3, files_total: 4, files_joined_on_clock: 0, circled_total: 0, circled_accounted: 0 }) });
    assert.equal(m.documentsFree, true);
    assert.equal(m.circled, null);
    assert.equal(m.summary, '3 slates, named by the recorder · 4 audio files');
    assert.equal(m.title, '3 slates, named by the recorder.');
    assert.deepEqual(plain(m.figures), ['3 slates · 4 audio files', '4 audio files · 7 matched']);
    assert.equal(m.onward, "Drop the script supervisor's reports to add scripts, takes and circled selects.");
    assert.equal(m.tone, 'ok');
  });
  await t.test('a circled take not placed is loud', () => {
    const m = R.reconciliationReadout({ counts: counts({ circled_total: 5, circled_accounted: 4, asked: 2, reported: 1 }), unaccounted_circles: ['4 take 3'] });
    assert.equal(m.tone, 'loud');
    assert.equal(m.summary, '6 takes organized · 5 circled takes — 1 NOT PLACED · 8 audio files');
    assert.deepEqual(plain(m.circled), { loud: true, text: '5 circled takes — 4 accounted for, 1 NOT PLACED', names: ['4 take 3'] });
    assert.deepEqual([m.review, m.notes, m.onward], ['Review 2 →', '1 note', 'or go straight to Analysis']);
    assert.deepEqual(m.figures[0], '1 script · 1 language · 2 slates');
  });
  await t.test('quiet circled line and the lines in order', () => {
    const m = R.reconciliationReadout({
      counts: counts({ files_joined_on_clock: 1, files_placed_by_sound: 2, camera_files_total: 4, camera_placed_by_sound: 1, camera_placed_by_paperwork: 2,
        camera_unplaced: 1, camera_unplaced_names: ['A001'], clock_outliers: [{ slate: '3', filename: '3_2.wav', gap_secs: 7262.5, pending: true }], asked: 1 }),
      agreements: [{ sentence: 'x' }],
    });
    assert.equal(m.circled.text, '2 circled takes — all 2 accounted for');
    assert.deepEqual(plain(m.lines), [
      { tone: 'ok', text: 'Matched and labelled from the paperwork — 1 file' },
      { tone: 'ok', text: '2 files whose clock found no logged run — placed by sound' },
      { tone: 'ok', text: 'Picture matched to its slate by the sound it rolled with — 1 clip' },
      { tone: 'ok', text: "… and by the script supervisor's log — 2 clips" },
      { tone: 'warn', text: '1 clip matched nothing — A001 — left in its own group' },
      { tone: 'warn', text: '3_2.wav — its clock is 2 h 1 min from the rest of slate 3; placed by the sound it rolled with — re-sync 3 to apply' },
      { tone: 'ok', text: '1 script resolved with nothing to answer' },
      { tone: 'warn', text: 'Still needs your eye — 1' },
    ]);
    assert.equal(m.tone, 'warn');
    assert.equal(m.summary, '6 takes organized · 2 circled takes, all accounted for · 8 audio files · 4 camera clips, 1 unplaced');
    assert.equal(m.figures[2], '4 camera clips · 3 matched to their slate · 1 unplaced');
  });
  await t.test('two unplaced clips without names', () => {
    const m = R.reconciliationReadout({ counts: counts({ camera_files_total: 2, camera_unplaced: 2 }) });
    assert.deepEqual(plain(m.lines.filter((l) => l.tone === 'warn')), [{ tone: 'warn', text: '2 clips matched nothing — left in their own groups' }]);
  });
});

test('an outlier is pending unless its file sits on a clock lane', () => {
  const groups = [{ short_code: '3', files: [
    { path: '/r/a.wav', filename: 'a.wav', lane_id: 'A~clock' }, { path: '/r/b.wav', filename: 'b.wav', lane_id: 'A~clock2' },
    { path: '/r/c.wav', filename: 'c.wav', lane_id: 'A' }, { path: '/r/d.wav', filename: 'd.wav', lane_id: 'A~clockwise' }] }];
  const cases = [
    [{ slate: '3', path: '/r/a.wav' }, false], [{ slate: '3', path: '/r/b.wav' }, false], [{ slate: '3', path: '/r/c.wav' }, true],
    [{ slate: '3', path: '/r/d.wav' }, true], [{ slate: '3', path: '', filename: 'c.wav' }, true],
    [{ slate: '3', path: '/r/x.wav' }, false], [{ slate: '9', path: '/r/c.wav' }, false],
  ];
  for (const [o, want] of cases) assert.equal(R.outlierPending(o, groups), want, JSON.stringify(o));
});

test('runs rebuilt from the groups, languages of complete transcripts and attachments', () => {
  const groups = [
    { short_code: '4', takes: [{ slate: '4', take: 2, circled: true, tc_in: '11:00:00:00', note: 'nice', language: 'SPA' }, { slate: '4', take: null }],
      transcript: { status: 'complete', detected_language: 'es' } },
    { short_code: '5', takes: [{}], transcript: { status: 'running', detected_language: 'en' }, script_id: 'old' },
    { short_code: '', transcript: { status: 'complete', detected_language: 'en' } },
  ];
  const runs = R.reconciliationRunsFromGroups(groups);
  assert.deepEqual(plain(runs[0]), { slate: '4', scene: '4', camera: '', roll: '', take: 2, circled: true, tc_in: '11:00:00:00', tc_out: '',
    tc_in_frames: null, tc_out_frames: null, description: '', fps_label: '', notes: 'nice', language: 'SPA', recovered_malformed_row: false, row_index: 0 });
  assert.deepEqual(plain(runs.map((r) => [r.slate, r.take, r.circled, r.row_index])), [['4', 2, true, 0], ['4', null, false, 1], ['', null, false, 2]]);
  assert.deepEqual(plain(R.reconciliationTranscriptLanguages(groups)), [{ slate: '4', detected_language: 'es' }]);
  const changed = R.applyAttachments({ attachments: [{ slate: '4', script_id: 'ls:4', applied: true }, { slate: '5', script_id: 'x', applied: false },
    { slate: '7', script_id: 'y', applied: true }] }, groups);
  assert.equal(changed, 2);
  assert.deepEqual(groups.map((g) => g.script_id), ['ls:4', undefined, undefined]);
  assert.equal(R.applyAttachments({ attachments: [{ slate: '4', script_id: 'ls:4', applied: true }] }, groups), 0);
});
