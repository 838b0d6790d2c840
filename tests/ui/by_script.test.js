'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const B = (await loadPageScripts(['scripts/page-logic.js', 'scripts/analysis/by-script.js'])).TobrelByScript;
const plain = (v) => JSON.parse(JSON.stringify(v));

const script = (n, extra = {}) => ({ id: 'script-4', slates: ['4'], title: 'Hall', lines: Array.from({ length: n }, (_, i) => ({ number: i + 1, text: `line text ${i + 1}` })), ...extra });

test('lines a supervisor note states', () => {
  const cases = [
    ['ok from line 3', 5, [3, 4, 5]], ['lines 2 to 4', 5, [2, 3, 4]], ['Lines 2–4 good', 5, [2, 3, 4]], ['line 2-3', 5, [2, 3]],
    ['line 7', 5, []], ['from line 9', 5, []], ['lines 4 to 2', 5, []], ['only the first line', 5, [1]], ['Only the last line', 5, [5]],
    ['From the top, great', 5, [1, 2, 3, 4, 5]], ['line 4', 5, [4]], ['before the last line', 5, [1, 2, 3, 4]],
    ['before the last line', 1, []], ['from the top', 1, [1]], ['', 5, []], ['line 1', 0, []], ['lifeline 2', 5, []], ['nice read', 5, []],
  ];
  for (const [note, n, want] of cases) assert.deepEqual(plain(B.linesFromNote(note, n)), want, `${note} / ${n}`);
});

test('the witness of a row and its label', () => {
  const sc = script(4);
  const cases = [
    [{ lines: [3, 2], supervisor_note: 'from the top' }, { lines: [2, 3], witness: 'words', noteSays: [1, 2, 3, 4] }, 'lines 2–3 (words) · note says lines 1–4'],
    [{ lines: [1, 2, 3, 4], supervisor_note: 'from the top' }, { lines: [1, 2, 3, 4], witness: 'note · words', noteSays: null }, 'lines 1–4 (note · words)'],
    [{ lines: [], supervisor_note: 'line 2' }, { lines: [2], witness: 'note', noteSays: null }, 'line 2 (note)'],
    [{ lines: [1, 3, 9], supervisor_note: '' }, { lines: [1, 3], witness: 'words', noteSays: null }, 'lines 1, 3 (words)'],
    [{ lines: [], supervisor_note: 'nice' }, { lines: [], witness: null, noteSays: null }, null],
    [{ lines: [2], supervisor_note: 'from the top', pending: true }, { lines: [], witness: null, noteSays: null }, null],
  ];
  for (const [row, want, label] of cases) {
    const w = plain(B.reportRowWitness(row, sc));
    assert.deepEqual(w, want, JSON.stringify(row));
    if (label) assert.equal(`${B.reportLinesLabel(w.lines)} (${w.witness})${w.noteSays ? ` · note says ${B.reportLinesLabel(w.noteSays)}` : ''}`, label);
  }
  assert.deepEqual([B.wordList([2]), B.wordList([2, 3]), B.wordList([2, 3, 5])], ['2', '2 and 3', '2, 3 and 5']);
});

test('tiers, lengths and time keys', () => {
  assert.equal(B.tierHistogram([{ tier: 'NG' }, { tier: 'XX' }, { tier: 'FAV' }, { tier: 'NG' }, { tier: '' }, {}]), 'FAV 1 · NG 2 · XX 1');
  const cases = [
    [{ tc_in: '10:00:00:00', tc_out: '10:00:30:12' }, '30″ (log)'], [{ tc_in: '10:00:00;00', tc_out: ' 10:00:12:600 ' }, '12.6″ (log)'],
    [{ read_secs: 12.34, start_secs: 1, end_secs: 9 }, '12.3″'], [{ read_secs: 0, start_secs: 1, end_secs: 9.26 }, '8.3″'],
    [{ start_secs: 9, end_secs: 1, tc_in: '10:00:30:00', tc_out: '10:00:00:00' }, '—'], [{ tc_in: '10:00:00', tc_out: '10:00:30:00' }, '—'],
  ];
  for (const [row, text] of cases) assert.equal(B.lengthText(B.reportRowLength(row)), text, JSON.stringify(row));
  assert.equal(B.takeLabel({ slate: '12A', take: 3, sub_take: 'b' }), '12A-3.b');
  assert.equal(B.takeLabel({ slate: '12A' }), '12A');
});

const take = (slate, n, extra = {}) => ({ slate, take: n, circled: false, tc_in: '', tc_out: '', note: '', ...extra });
const group = (id, code, takes, extra = {}) => ({ id, short_code: code, script_id: 'script-4', takes, files: [], ...extra });

test('rows of a lined script, pending counts and findings', async (t) => {
  const sc = script(4, { target_secs: 30 });
  const groups = [group('g4', '4', [take('4', 2, { tc_in: '10:05:00:00' }), take('4', 1, { tc_in: '10:00:00:00', circled: true })]),
    group('g5', '5', [take('5', 1)])];

  await t.test('with no report every slate waits and no thin lines are claimed', () => {
    const rows = B.reportRows(sc, null, groups);
    assert.deepEqual(plain(rows.map((r) => [r.key, r.label, r.pending, r.kind])), [['l.0', '4-1', true, 'logged'], ['l.1', '4-2', true, 'logged'], ['l.2', '5-1', true, 'logged']]);
    const pending = B.reportPendingCounts(sc, null, rows);
    assert.deepEqual(plain(pending), { pending: 2, total: 2 });
    const f = B.reportFindings(sc, rows, { modelsReady: true, pending });
    assert.deepEqual(plain(f), [{ kind: 'pending', text: 'coverage pending for 2 of 2 slates' }, { kind: 'mix', text: '3 takes on 2 slates' }]);
    assert.equal(B.reportFindings(sc, rows, { modelsReady: false, pending })[0].text, 'aligner not installed — coverage unavailable');
    assert.deepEqual(plain(B.reportFindings(sc, [], { emptyText: 'No takes reached this script. See Ingest.' })), [{ kind: 'none', text: 'No takes reached this script. See Ingest.' }]);
  });

  await t.test('a full report: thin lines, circled cover, the mix and refusals', () => {
    const report = { models_ready: true, scripts: [{ script_id: 'script-4', slates: [
      { slate: '4', group_id: 'g4', pending: false, rows: [
        { label: '4-1', slate: '4', take: 1, tier: 'FAV', circled: true, kind: 'logged', lines: [1, 2], read_secs: 12.5 },
        { label: '4-1', slate: '4', take: 1, tier: 'FAV', circled: true, kind: 'logged', lines: [1, 2] },
        { label: '4-2', slate: '4', take: 2, tier: 'NG', circled: false, kind: 'logged', lines: [3], start_secs: 1, end_secs: 5 },
        { label: '4-3', slate: '4', take: 3, tier: 'NG', circled: true, kind: 'refused', roll: 'A003', lines: [] },
      ] },
      { slate: '5', pending: false, rows: [{ label: '5-1', take: 1, kind: 'logged', supervisor_note: 'from the top', tier: 'OK', read_secs: 20 }] },
    ] }] };
    const rows = B.reportRows(sc, report, groups);
    assert.deepEqual(plain(rows.map((r) => [r.key, r.groupId, r.slate])), [['r0.0', 'g4', '4'], ['r0.1', 'g4', '4'], ['r0.2', 'g4', '4'], ['r0.3', 'g4', '4'], ['r1.0', 'g5', '5']]);
    const pending = B.reportPendingCounts(sc, report, rows);
    const f = B.reportFindings(sc, rows, { modelsReady: true, pending });
    assert.deepEqual(plain(B.reportFindingKinds(f)), ['thin', 'thin', 'circled', 'mix', 'refused']);
    assert.deepEqual(plain(f.map((x) => x.text)), [
      'Line 3 has no circled read — 2 reads · OK 1 · NG 1.',
      'Line 4 has no circled read — 1 read · OK 1.',
      'Circled reads cover 2 lines — 1 and 2 — 12.5″ ≈ 12.5″ of a :30 target.',
      '4 takes on 2 slates — 1 full read, 2 pickups · FAV 1 · OK 1 · NG 2',
      '4-3 (NG) was refused at sync — its roll A003 sits in its own group. See Ingest.',
    ]);
    const { blocks } = B.reportLineBlocks(sc, rows);
    assert.deepEqual(plain(blocks.map((b) => [b.number, b.reads.length, b.circled.length, b.thin])), [[1, 2, 1, false], [2, 2, 1, false], [3, 2, 0, true], [4, 1, 0, true]]);
    assert.equal(B.scriptStatus(sc, groups, rows, pending), 'amber');
  });

  await t.test('a circled row after an uncircled one of the same read does not circle the line', () => {
    const rows = [{ slate: '4', take: 1, circled: false, lines: [1] }, { slate: '4', take: 1, circled: true, lines: [1] }];
    const b = B.reportLineBlocks(script(1), rows).blocks[0];
    assert.deepEqual([b.reads.length, b.circled.length, b.thin], [1, 0, true]);
  });

  await t.test('pending slates without rows show their logged takes', () => {
    const report = { scripts: [{ id: 'script-4', slates: [{ slate: '4', pending: true, rows: [] }, { slate: '5', group_id: 'g5', pending: false, rows: [{ label: '5-1', take: 1, kind: 'logged', lines: [1] }] }] }] };
    const rows = B.reportRows(sc, report, groups);
    assert.deepEqual(plain(rows.map((r) => [r.key, r.label, r.pending])), [['s0.0', '4-1', true], ['s0.1', '4-2', true], ['r1.0', '5-1', false]]);
    assert.deepEqual(plain(B.reportPendingCounts(sc, report, rows)), { pending: 1, total: 2 });
  });
});

test('script statuses', () => {
  const sc = script(2);
  const full = () => ({ pending: 0, total: 1 });
  const rowsOn = (...lineSets) => lineSets.map((lines, i) => ({ slate: '4', take: i + 1, circled: true, lines }));
  assert.equal(B.scriptStatus(sc, [], [], full()), 'red');
  assert.equal(B.scriptStatus(sc, [group('g', '4', [take('4', 1)])], [], full()), 'amber');
  const circled = [group('g', '4', [take('4', 1, { circled: true })])];
  assert.equal(B.scriptStatus(sc, circled, rowsOn([1]), full()), 'amber');
  assert.equal(B.scriptStatus(sc, circled, rowsOn([1], [2]), full()), 'green');
  assert.equal(B.scriptStatus(sc, circled, rowsOn([1]), { pending: 1, total: 1 }), 'green');
});

test('a per-group answer merges into the held report', () => {
  const held = { models_ready: false, extra: 1, scripts: [
    { script_id: 'a', note: 'kept', slates: [{ slate: '4', group_id: 'g4', rows: [1] }, { slate: '5', rows: [2] }] },
    { id: 'd', groups: [{ group_id: 'x', rows: [] }] }] };
  const answer = { models_ready: true, scripts: [
    { script_id: 'a', note: 'new', slates: [{ slate: '4', group_id: 'g4', rows: [9] }, { slate: '5', rows: [8] }, { slate: '6', group_id: 'g6', rows: [] }] },
    { id: 'd', groups: [{ group_id: 'y', rows: [1] }] }, { script_id: 'b', slates: [] }] };
  const merged = plain(B.mergeScriptReport(held, answer));
  assert.deepEqual(merged, { models_ready: true, extra: 1, scripts: [
    { script_id: 'a', note: 'kept', slates: [{ slate: '4', group_id: 'g4', rows: [9] }, { slate: '5', rows: [8] }, { slate: '6', group_id: 'g6', rows: [] }] },
    { id: 'd', groups: [{ group_id: 'x', rows: [] }, { group_id: 'y', rows: [1] }] }, { script_id: 'b', slates: [] }] });
  assert.deepEqual(plain(B.mergeScriptReport(null, answer)), plain(answer));
});

test('views and their buttons follow the project', () => {
  const doc = { holdsDocument: true, scripted: false };
  const cases = [
    [doc, true, true, 'concept', 'concept'], [doc, false, true, 'concept', 'script'], [doc, true, false, 'script', 'concept'],
    [doc, false, false, 'transcript', 'transcript'], [{ scripted: true }, true, true, 'concept', 'script'],
    [{ scripted: true }, true, true, 'transcript', 'transcript'], [{}, true, false, 'script', 'concept'], [{}, true, false, 'subject', 'subject'],
  ];
  for (const [ctx, interviewFaces, scriptFaces, view, want] of cases) {
    assert.equal(B.analysisViewForProject(view, { ...ctx, interviewFaces, scriptFaces }), want, JSON.stringify([ctx, interviewFaces, scriptFaces, view]));
  }
  assert.equal(B.viewButtons({ holdsDocument: true, interviewFaces: true, scriptFaces: true }).label, 'Contents');
  assert.deepEqual(plain(B.viewButtons({ scripted: true })), { concept: false, subject: false, script: true, transcript: true, label: 'Scripts' });
});

test('the document face: rows, findings, notes and provenance', () => {
  const sc = { id: 'doc:a#1', source: 'document', title: 'Welcome', lines: script(4).lines,
    notes: [{ author: 'Ann', date: '2024-05-01T10:00:00Z', text: 'slower', line_from: 3, line_to: 3 }, { author: 'Bo', date: '2024-05-02', text: 'all' },
      { author: 'Ann', date: '', text: 'x', line_from: 1, line_to: 2 }] };
  const all = [1, 2, 3, 4];
  const report = { scripts: [{ script_id: 'doc:a#1', groups: [
    { group_id: 'g1', pending: false, spans_instrument: 'decoded audio', rows: [
      { label: 'Welcome · Ann take', kind: 'whole', lines: all, roll_path: '/r/1.wav', line_windows: [{ line: 3, start_secs: 4, end_secs: 6 }] },
      { label: 'Ann again', kind: 'false_start', lines: [1], roll_path: '/r/1.wav' },
      { label: 'Ann pickup', kind: 'whole', note: 'pickup from 3', lines: [3], roll_path: '/r/1.wav' }] },
    { group_id: 'g2', pending: false, spans_instrument: 'decoded audio', rows: [
      { label: 'Bo', kind: 'whole', lines: all, roll_path: '/r/2.wav' }, { label: 'Bo pickup', kind: 'whole', lines: [3, 3], roll_path: '/r/2.wav' }] }] }] };
  const rows = B.documentRows(sc, report);
  assert.deepEqual(plain(rows.map((r) => [r.key, r.groupId])), [['d0.0', 'g1'], ['d0.1', 'g1'], ['d0.2', 'g1'], ['d1.0', 'g2'], ['d1.1', 'g2']]);
  assert.deepEqual(plain(B.documentFindings(sc, rows, { rolls: 2 })), [{ kind: 'mix', text: '5 reads: 2 full, 2 pickups, 1 false start, on 2 rolls' }]);
  assert.equal(B.documentFindings(sc, rows.slice(0, 3), { rolls: 2, pending: true })[0].text,
    'Finding reads in the audio · 1 of 2 rolls — the lines are playable when this finishes');
  assert.equal(B.documentFindings(sc, [], { rolls: 0, anyGroupPending: true })[0].text, 'Waiting for the transcript — the rolls are matched when it lands');
  assert.equal(B.documentFindings(sc, [], { rolls: 0 })[0].text, 'not heard on any roll');
  assert.equal(B.documentFindings(sc, [], { rolls: 1 })[0].text, 'no read');
  const line3 = B.documentLineBlocks(sc, rows.slice(0, 3))[2];
  assert.deepEqual(plain(line3.rows.map((r) => [r.label, r.note, r.start_secs, r.key])), [['Ann take', '', 4, 'd0.0#3'], ['Ann pickup', 'pickup', null, 'd0.2#3']]);
  const line1 = B.documentLineBlocks(sc, rows.slice(0, 3))[0];
  assert.deepEqual([line1.reads, line1.falseStarts, line1.rows[1].note], [1, 1, 'false start']);
  assert.deepEqual(plain(sc.notes.map((n) => [B.noteSpanLabel(n), B.noteMeta(n)])),
    [['line 3', 'line 3 · Ann · 2024-05-01'], ['', 'Bo · 2024-05-02'], ['lines 1–2', 'lines 1–2 · Ann']]);
  assert.equal(B.documentProvenance(sc, report), "reads found in the audio · notes from Ann and Bo's comments");
  report.scripts[0].groups[1].spans_instrument = 'transcript matcher';
  assert.equal(B.documentProvenance({ ...sc, notes: [] }, report), 'reads found in the transcript (aligner not installed)');
  assert.equal(B.documentReadTotal(report), 5);
  assert.equal(B.documentReadTotal({ scripts: [{ slates: [] }] }), null);
  assert.equal(B.documentReadName('Welcome · Ann take', 'Welcome'), 'Ann take');
});

test('the listening band', () => {
  const warm = (extra) => ({ running: false, fraction: 0, groupsLeft: new Set(), batchGroups: new Set(), outcome: null, ...extra });
  const cases = [
    [{ failed: true, pending: true }, 'Listening stopped — the reads are not all in yet. Try again'],
    [{ pending: true }, "Listening to the footage for each line's reads"],
    [{ pending: true, warm: warm({ running: true, fraction: 0.426 }) }, "Listening to the footage for each line's reads · 42 %"],
    [{ warm: warm({ running: true, fraction: 3, groupsLeft: new Set(['g1']) }) }, "Listening to the footage for each line's reads · 100 %"],
    [{ warm: warm({ running: true, groupsLeft: new Set(['other']) }) }, null],
    [{ warm: warm({ outcome: 'stopped', batchGroups: new Set(['g1']) }), instruments: ['transcript matcher', null] }, 'Listening stopped — the reads shown are from the transcript'],
    [{ warm: warm({ outcome: 'stopped', batchGroups: new Set(['g1']) }), instruments: ['transcript matcher', 'decoded audio'] }, 'Listening stopped — the reads are not all in yet. Try again'],
    [{ warm: warm({ outcome: 'stopped', batchGroups: new Set(['zz']) }) }, null],
    [{}, null],
  ];
  for (const [st, want] of cases) assert.equal(B.listeningBandText({ groupIds: ['g1'], ...st }), want, JSON.stringify(st));
  assert.equal(B.bandFailed('Listening stopped — the reads are not all in yet. Try again'), true);
});

test('the signature follows what the report depends on', () => {
  const gs = [group('g4', '4', [take('4', 1)], { transcript: { status: 'complete' }, files: [{ path: '/a' }] }), { id: 'i', takes: [], files: [{ path: '/b', doc_scripts: [{ script_id: 'd' }] }] }];
  const scs = [script(2)];
  const base = B.reportSignature(gs, scs);
  assert.equal(B.reportSignature(gs, scs), base);
  assert.notEqual(B.reportSignature(gs, [script(3)]), base);
  assert.notEqual(B.reportSignature([{ ...gs[0], takes: [] , script_id: 'script-4' }, gs[1]], scs), base);
  assert.equal(B.reportSignature([gs[0], { ...gs[1], files: [] }], scs), base);
  assert.notEqual(B.reportSignature([gs[0], { ...gs[1], files: [] }], scs, { holdsDocument: true }), B.reportSignature(gs, scs, { holdsDocument: true }));
});

test('two cameras rolling every take count each take and circle once in the script figures', () => {
  const run = (slate, take, camera, extra = {}) => ({ slate, take, camera, tc_in: '10:00:00:00', ...extra });
  const scene = (slate, takes) => ({ id: `g${slate}`, short_code: slate, script_id: 'script-4', takes });
  // Camera A's runs, then camera B's, as a log exported per card lists them; slate 5 has a sub-take.
  const groups = [
    scene('4', [run('4', 1, 'A', { status: 'NG' }), run('4', 2, 'A', { circled: true }), run('4', 1, 'B', { status: 'NG' }), run('4', 2, 'B', { circled: true })]),
    scene('5', [run('5', 1, 'A', { sub_take: 'a', circled: true }), run('5', 1, 'A', { sub_take: 'b' }), run('5', 1, 'B', { sub_take: 'a', circled: true }), run('5', 1, 'B', { sub_take: 'b' })]),
    { id: 'i', subject_name: 'Ana', takes: [] },
  ];
  const sc = script(3, { title: 'Hall' });
  assert.deepEqual(plain(B.projectTakeCounts(groups)), { takes: 4, circled: 2, slates: 2 });
  assert.deepEqual(plain(B.scriptHeaderParts(sc, groups).parts), ['3 lines', '4 takes', '2\u2605']);
  assert.equal(B.provenanceLine({ documents: [] }, sc, groups), 'From the project file  \u2014  4 takes on 2 slates, 2 circled');
  const manifest = { documents: [{ parsed: true, kind: 'silverstack_csv', rows: 8 }] };
  assert.equal(B.emptyStateText(manifest, B.projectTakeCounts(groups), 'short'), 'No lined script \u2014 4 takes on 2 slates');
  // Every camera's run is still listed: the rows are the log's, the figures the takes'.
  assert.equal(B.scriptTakes(sc, groups).length, 8);
});

test('what a script\'s slates say of their transcripts, and why their takes are not verified', async () => {
  const S = (await loadPageScripts(['scripts/page-logic.js', 'scripts/ingest/transcription.js', 'scripts/analysis/by-script.js'])).TobrelByScript;
  const script = { id: 's1' };
  const bad = 'Transcription failed: Whisper transcription failed: the speech model could not be loaded from /m/ggml-medium.bin (whisper-cli: error: failed to initialize whisper context).';
  const slate = (code, transcript) => ({ id: code, short_code: code, script_id: 's1', transcript });
  const cases = [
    // [slates, running, finding, head]
    [[slate('101', null), slate('102', { status: 'complete' })], false, 'Not transcribed yet · 1 of 2 slates', 'Takes not verified · not transcribed yet'],
    [[slate('101', null)], true, 'Transcribing · 0 of 1 slate done', 'Takes not verified · not transcribed yet'],
    [[slate('101', { status: 'failed', error: bad }), slate('102', null)], false,
      'Transcription failed for slate 101 — Whisper transcription failed: the speech model could not be loaded from /m/ggml-medium.bin (whisper-cli: error: failed to initialize whisper context).',
      'Takes not verified · transcription failed'],
    [[slate('101', { status: 'complete' })], false, null, 'Takes not verified · 1 of 1 slate'],
    [[], false, null, 'Takes not verified · 1 of 1 slate'],
  ];
  for (const [slates, running, finding, head] of cases) {
    const t = S.slateTranscripts(script, [...slates, { id: 'other', script_id: 's2', transcript: null }], running);
    const f = S.transcriptFinding(t);
    assert.equal(f ? f.text : null, finding, JSON.stringify(slates));
    assert.equal(S.pendingBlockHead({ pending: 1, total: 1, transcripts: t }), head);
  }
  // While the warm-up verifies, the status line's words; without the aligner, that it is missing.
  const t = S.slateTranscripts(script, [slate('101', null)], false);
  assert.equal(S.pendingBlockHead({ pending: 1, total: 1, transcripts: t, verifying: 'Verifying takes · 1 of 2 slates' }), 'Verifying takes · 1 of 2 slates');
  assert.equal(S.pendingBlockHead({ pending: 1, total: 1, transcripts: t, modelsReady: false }), 'Takes not verified · aligner not installed');
});
