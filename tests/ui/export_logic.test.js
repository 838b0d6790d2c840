'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const L = (await loadPageScripts(['scripts/page-logic.js', 'scripts/export/export-logic.js'])).TobrelExportLogic;
const plain = (v) => JSON.parse(JSON.stringify(v));

test('the proposed file name is the cleaned project name and the local date', () => {
  // 23:30 local on the 1st of March: a UTC date would already name another day somewhere.
  const late = new Date(2026, 2, 1, 23, 30).getTime();
  for (const [name, want] of [
    ['Q3: Review', 'Tobrel_Q3__Review_2026-03-01'],
    ['', 'Tobrel_Untitled_2026-03-01'],
    ['  ', 'Tobrel_Untitled_2026-03-01'],
    ['Café día-2_x', 'Tobrel_Caf__d_a-2_x_2026-03-01'],
    ['a/../b', 'Tobrel_a____b_2026-03-01'],
  ]) assert.equal(L.defaultFileName(name, late), want, name);
});

test('the handles field sends whole frames in range, and 24 for anything else', () => {
  for (const [field, want] of [['0', 0], [0, 0], ['12', 12], [' 48 ', 48], ['', 24], ['abc', 24], ['12fps', 24], [null, 24],
    ['500', 120], ['-3', 0], ['2.6', 3]]) {
    assert.equal(L.handlesFromField(field), want, String(field));
  }
});

test('progress events map onto their bands, details and stages', () => {
  for (const [ev, percent, detail, stage] of [
    [{ phase: 'audit_audio', label: 'Listening', i: 3, n: 10 }, 74, 'Listening — 3 of 10', 3],
    [{ phase: 'audit_audio', label: 'Listening', i: 1, n: 1 }, 95, 'Listening…', 3],
    [{ phase: 'bwf', label: 'Extracting', i: 0, n: 0 }, 5, 'Extracting…', 0],
    [{ phase: 'writing', label: 'Writing', i: 9, n: 3 }, 99, 'Writing — 9 of 3', 4],
    [{ phase: 'mystery', label: 'Odd', i: -1, n: 'x' }, 10, 'Odd…', -1],
  ]) {
    const p = L.progressOf(ev);
    assert.deepEqual([p.percent, p.detail, p.stage], [percent, detail, stage], JSON.stringify(ev));
  }
  assert.deepEqual(plain(L.stageStates(2).map((s) => s.state)), ['done', 'done', 'current', 'next', 'next']);
});

test('warnings become the things to look at', () => {
  const hole = 'Ana: 1.5s of this moment at 3725.4s was never recorded — ships as 2 pieces — the camera hole is MISSING FROM THE CLIP';
  const cases = [
    { warnings: [], sentence: 'Nothing to look at before you cut — no camera holes, nothing kept against the rule.',
      lines: ['No camera hole, no clip past the end of its file, nothing kept against the rule.'] },
    { warnings: [hole, hole, 'INFO — Ana: KEPT a 0.4s region at 12s interjection at 30s'],
      sentence: '1 thing to look at before you cut — 1 camera hole.',
      lines: ['Ana — 1.50 s was never recorded, at 1:02:05 (3725 s) — the clip ships as 2 pieces around the hole · in 2 timelines'] },
    { warnings: [hole.replace('2 pieces', '1 piece')], sentence: '1 thing to look at before you cut — 1 camera hole.',
      lines: ['Ana — 1.50 s was never recorded, at 1:02:05 (3725 s) — the clip ships as 1 piece around the hole'] },
    { warnings: ['Ben: the clip runs past the end of "B001.mov" — the last word is MISSING FROM THE CLIP',
      'INFO — Ben: KEPT a 0.42s short interjection at 61s', 'INFO — Cy: KEPT a 1.05s interjection at 90061s'],
      sentence: '3 things to look at before you cut — 1 clip that runs past its file. 2 interjections were kept against the rule.',
      lines: ['Ben — the clip runs past the end of “B001.mov” — the last word never made it',
        'Kept against the rule — cutting the sentence would have taken the answer: Ben 0.4 s at 0:01:01 · Cy 1.1 s at 1:01:01'] },
  ];
  for (const c of cases) {
    const got = L.thingsToLookAt(c.warnings);
    assert.equal(got.sentence, c.sentence);
    assert.deepEqual(plain(got.lines), c.lines);
  }
});

test('the cuts sentence reads the export notes', () => {
  const notes = ['SUGGESTED CUTS — production talk: crew talk — 3 cut (2 of them confirmed by the words)', 'SUGGESTED CUTS: pauses — 1 cut',
    '2 stretches of crew talk are marked on the timelines'];
  for (const [ns, on, want] of [
    [[], true, 'Nothing needed cutting — no crew talk and no pause qualified.'],
    [notes, true, '3 stretches of crew talk and 1 pause were cut from the curated timelines; 2 more are marked on the timelines for you to trim.'],
    [notes.slice(0, 2), true, '3 stretches of crew talk and 1 pause were cut from the curated timelines.'],
    [notes, false, 'Nothing was cut — the switch is off; 2 stretches are marked for you.'],
    [[], false, 'Nothing was cut — the switch is off.'],
  ]) assert.equal(L.cutsSentence(L.cutCounts(ns), on), want);
  assert.deepEqual(plain(L.cutCounts(notes)), { crew: 3, confirmed: 2, pauses: 1, marked: 2 });
  // The inspector's settings note never says more was cut than the sentence above.
  for (const [ns, on, want] of [
    [[], true, 'Cuts were on; nothing inside answers qualified, so nothing was cut.'],
    [notes, true, 'Pauses, crew calls and camera breaks inside answers were cut.'],
    [notes, false, 'Nothing inside answers was cut — the switch was off.'],
  ]) assert.equal(L.cutSettingNote(L.cutCounts(ns), on), want);
});

test('failure stems, Resolve log lines and the folder as delivered', () => {
  for (const [path, stem] of [['/x/Tobrel_Doc_2026-03-01_failure_120000.age', 'Tobrel_Doc_2026-03-01'], ['/x/Plain.age', 'Plain'], ['odd', 'odd']]) {
    assert.equal(L.failureStem(path), stem);
  }
  for (const [line, cls] of [['  ✗ import error', 'is-error'], ['✓ bins built', 'is-ok'], ['⚠ one clip offline', 'is-warning'],
    ['ERROR: no Resolve', 'is-error'], ['Connecting…', '']]) assert.equal(L.resolveLineClass(line), cls, line);
  assert.equal(L.setupScriptWritten('DaVinciResolve export folder not found: /x'), false);
  assert.equal(L.setupScriptWritten('Failed to write script'), false);
  assert.equal(L.setupScriptWritten('Could not connect to Resolve. Open DaVinci Resolve and try again.'), true);
  const result = { report_path: '/out/Tobrel_A_2026-03-01/Tobrel_A_2026-03-01_report.txt', resolve_path: '/out/Tobrel_A_2026-03-01/DaVinciResolve/a.fcpxml',
    marker_edl_count: 1, audio_folder_count: 2 };
  assert.deepEqual(plain(L.resultPlaces(result)),
    { folder: '/out/Tobrel_A_2026-03-01', stem: 'Tobrel_A_2026-03-01', resolveFolder: '/out/Tobrel_A_2026-03-01/DaVinciResolve' });
  assert.deepEqual(plain(L.folderRows(result, false)), ['FinalCutPro/ 1 file', 'DaVinciResolve/ 1 file', 'markers/ 1 EDL', '_routing.json',
    'Premiere/ 1 file', '_AudioTracks/ 2 folders', 'Tobrel_A_2026-03-01_report.txt', '_manifest.json']);
  assert.equal(L.folderRows(result, true)[3], '_routing.json · resolve_setup.py');
});

test('flags default on, null lists become empty lists, and button labels follow the state', () => {
  assert.ok(Object.values(L.sectionFlags(null)).every((v) => v === true));
  assert.equal(Object.keys(L.sectionFlags(null)).length, 11);
  assert.equal(L.sectionFlags({ include_broll: false }).include_broll, false);
  assert.deepEqual(plain(L.sanitize({ lines: null, files: null, note: null, nested: [{ entries: null, x: undefined }] })),
    { lines: [], files: [], note: null, nested: [{ entries: [] }] });
  for (const [state, label] of [[{}, 'Export'], [{ nle: 'resolve' }, 'Export for DaVinci Resolve'], [{ succeeded: true }, 'Export again'],
    [{ failed: true, succeeded: true }, 'Retry export'], [{ running: true, subject: 'Ana' }, 'Exporting… Ana']]) {
    assert.equal(L.exportButtonLabel(state), label);
  }
});

test('the B-roll part of the request ships only clips that can ship, and counts unsorted ones only with B-roll on', () => {
  const file = { duration_secs: 4, tags: null };
  const block = {
    clips: [
      { path: '/b/a.mov', file, bin_id: 'bin-1', subject_tag: null },
      { path: '/b/b.mov', file, bin_id: null, subject_tag: 'g-ana' },
      { path: '/b/c.mov', file, bin_id: null, subject_tag: '' },
      { path: '/b/d.mov', file: { duration_secs: 0 }, bin_id: null },
      { path: '/b/e.mov', file, needs_input: true },
      { path: '', file },
    ],
    bins: [{ id: 'bin-1', name: 'Lake', named_by: 'user' }, { id: 'other', name: 'Other B-roll', other: true }, { name: 'no id' }],
    suggested: [{ concept: 'Summer', path: '/b/a.mov' }, { concept: 'Summer' }], dismissed: null, dismissed_dropped: 'x',
  };
  const groups = [{ id: 'g-ana', subject_name: '  Ana ' }];
  const on = plain(L.brollWire(block, groups, true));
  assert.equal(on.unsorted_at_export, 1);
  assert.deepEqual(on.clips.map((c) => [c.path, c.bin_id, c.subject_tag, c.subject_name, c.needs_input]), [
    ['/b/a.mov', 'bin-1', null, null, false], ['/b/b.mov', null, 'g-ana', 'Ana', false], ['/b/c.mov', null, null, null, false],
    ['/b/d.mov', null, null, null, false], ['/b/e.mov', null, null, null, true]]);
  assert.deepEqual(on.bins, [{ id: 'bin-1', name: 'Lake', named_by: 'user', other: false }, { id: 'other', name: 'Other B-roll', named_by: 'tobrel', other: true }]);
  assert.deepEqual([on.suggested, on.dismissed, on.dismissed_dropped], [[{ concept: 'Summer', path: '/b/a.mov' }], [], 0]);
  assert.equal('unsorted_at_export' in plain(L.brollWire(block, groups, false)), false);
  assert.equal(L.brollWire({ clips: [{ path: '/b/d.mov', file: { duration_secs: NaN } }] }, groups, true), null);
  // One bin, one subject tag and the loose clip.
  assert.equal(L.brollBins(block, L.shippableClips(block)), 3);
});

test('tallies count the timelines each switch ships', () => {
  const e = (id) => ({ group_id: 'g', lines: [0, 1], id });
  const cards = [{ id: 'q1', type: 'question', entries: [e(1)] }, { id: 'anchor-0', type: 'anchor', entries: [e(2)] },
    { id: 'anchor-1', type: 'anchor', entries: [] }, { id: 'd1', type: 'discovery', entries: [{ ...e(3), off_interview_demoted: true }] },
    { id: 'hero-quotes', type: 'hero', entries: [{ ...e(4), off_interview_demoted: true }] }, { id: 'outside-the-brief', type: 'outside', entries: [e(5)] }];
  const groups = [{ id: 'g' }, { id: 'h' }];
  const rows = (flags, isExcluded) => plain(L.interviewTally({ groups, cards, isExcluded, flags: L.sectionFlags(flags) }));
  assert.deepEqual(rows(null), { rows: [['Sync', 2], ['Theme', 1], ['Question', 1], ['★ Selects and Soundbites', 2], ['Full Story', 1],
    ['Anchors — All Themes', 1], ['Full Interview', 2], ['Full Transcript', 2], ['✦ Outside the Brief', 1]], total: 13 });
  assert.deepEqual(rows({ include_tobrels: false, include_hero: false }, (en) => en.id === 5).rows.map((r) => r[0]),
    ['Sync', 'Full Story', 'Anchors — All Themes', 'Full Transcript']);
  // Without theme cards the export writes no Anchors timeline, so none is promised; a theme card
  // with nothing in it still has its Anchors timeline written.
  const tally = (some) => plain(L.interviewTally({ groups, cards: some, isExcluded: () => false, flags: L.sectionFlags(null) }));
  const noThemes = tally(cards.filter((c) => c.type !== 'anchor'));
  assert.deepEqual(noThemes.rows.map((r) => r[0]), ['Sync', 'Question', '★ Selects and Soundbites', 'Full Story', 'Full Interview', 'Full Transcript', '✦ Outside the Brief']);
  assert.equal(noThemes.total, 11);
  const emptyTheme = tally(cards.filter((c) => c.id !== 'anchor-0'));
  assert.deepEqual(emptyTheme.rows.filter((r) => /Theme/.test(r[0])), [['Anchors — All Themes', 1]]);
});

test('analysed groups and script records as the request carries them', () => {
  const done = { status: 'complete' };
  const gs = [{ id: 'a', transcript: done, analysis: done }, { id: 'b', transcript: done, analysis: null, script_id: 's1' },
    { id: 'c', transcript: done, analysis: { status: 'running' } }, { id: 'd', transcript: { status: 'running' }, analysis: done },
    { id: 'e', transcript: done, takes: [{ take: 1 }] }, null,
    { id: 'read', transcript: done, analysis: null, files: [{ path: '/m/vo.wav', doc_scripts: [{ script_id: 'doc:1' }] }] },
    { id: 'unread', transcript: done, analysis: null, files: [{ path: '/m/vo2.wav', doc_scripts: [] }] }];
  assert.deepEqual(plain(L.analysedGroups(gs).map((g) => g.id)), ['a', 'b', 'e', 'read']);
  assert.deepEqual(plain(L.scriptWire({ id: 's1', title: null, slates: ['12A'], target_secs: 'x', source: '', document_path: '/d/s.fdx',
    lines: [{ number: 1, text: 'Hi', on_camera: 'yes' }, null], notes: [{ author: 'Jo', line_from: -1, line_to: 4 }], context: ['Boardroom set', 1] })), {
    id: 's1', title: '', slates: ['12A'], language: null, target_secs: null, lines: [{ number: 1, text: 'Hi', on_camera: null }],
    document_path: '/d/s.fdx', notes: [{ author: 'Jo', date: '', text: '', line_from: null, line_to: 4 }], context: ['Boardroom set'],
  });
});

test('a scripted project tallies the tiers the core says each script ships, and no number before it says', () => {
  const audio = [{ file_type: 'audio' }];
  const groups = [
    { id: 'a', script_id: 's1', files: audio, takes: [{ take: 1 }, { take: 2, circled: true }, { take: 2 }] },
    { id: 'b', script_id: 's2', files: audio, takes: [{ take: 1 }] },
    { id: 'c', script_id: 's3', files: [{ file_type: 'video' }], takes: [{ take: 1, circled: true }] },
  ];
  const scripts = [{ id: 's1' }, { id: 's2' }, { id: 's3' }];
  // Per script as the core names them: a document script's Performance and Lines count beside the logged ones'.
  const shipping = [['Takes', 'Circled', 'Performance', 'Lines'], ['Takes', 'Performance'], [], ['Performance', 'Lines']];
  assert.deepEqual(plain(L.scriptedTally({ groups, shipping })), { known: true, total: 14,
    rows: [['Sync', 3], ['— Takes', 2], ['— Circled', 1], ['— Performance', 3], ['— Lines', 2], ['Full Transcript', 3]] });
  assert.equal(L.tallyTotalText(L.scriptedTally({ groups, shipping })), '14 timelines will export');
  assert.deepEqual(plain(L.scriptedTally({ groups, shipping, flags: L.sectionFlags({ include_scripts: false }) }).rows.map((r) => r[0])),
    ['Sync', 'Full Transcript']);
  // Not yet told: the script tiers are not guessed, and the count says it is still being made.
  const waiting = L.scriptedTally({ groups, shipping: null });
  assert.deepEqual(plain(waiting.rows), [['Sync', 3], ['Full Transcript', 3]]);
  assert.equal(L.tallyTotalText(waiting), 'Counting the timelines…');
  assert.equal(L.tallyTotalText(waiting, { error: 'no core' }), 'The scripts’ timelines could not be counted: no core');
  assert.equal(L.tallyTotalText(L.scriptedTally({ groups, shipping: null, flags: L.sectionFlags({ include_scripts: false }) })), '6 timelines will export');
  assert.equal(L.tallyTotalText({ rows: [], total: 12 }, { shipped: true }), '12 timelines exported');
  assert.equal(L.scriptedStatus(groups, scripts), '3 scripts · 3 scenes · 4 takes · 5 reads');
});

test('the cuts body names the markers of the chosen NLE and the confirmed share when known', () => {
  const counts = L.cutCounts(['SUGGESTED CUTS — production talk: crew talk — 2 cut (1 of them confirmed)', '1 stretch of crew talk is marked']);
  assert.deepEqual(plain(L.cutsBody(counts, 'resolve', 3)), [
    'Cut: 2 stretches of crew talk (1 confirmed by the words or the camera, the rest you cut) and no pauses. Every one is in the report’s table.',
    'Marked, not cut: 1 stretch — Purple markers in Resolve, one on every timeline that carries the stretch, across 3 marker EDLs.',
    'Sync and Full Transcript never move. Every cut is one click from coming back in the panel.',
  ]);
  assert.equal(L.cutsBody(L.cutCounts([]), null, 0)[1],
    'Marked, not cut: no stretches — to-do markers in Final Cut, Purple in Resolve, one on every timeline that carries the stretch.');
  assert.equal(L.cutsBody(L.cutCounts([]), null, 0)[0], 'Cut: no stretches of crew talk and no pauses. Every one is in the report’s table.');
});

test('the B-roll group of a tally, from a result or a prediction', () => {
  assert.equal(L.resultBroll({ broll: { clips: 'x' } }), null);
  assert.equal(L.resultBroll({}), null);
  const t = L.brollTally(L.resultBroll({ broll: { clips: 1, bins: 1, stringouts: 2, concepts_with_suggestions: 0 } }));
  assert.deepEqual(plain(t), { heading: '1 clip', rows: [[1, 'bin'], [2, 'stringouts (one per bin + All B-roll)']] });
  assert.deepEqual(plain(L.brollTally({ clips: 5, bins: 2, stringouts: 3, concepts: 1 }).rows[2]), [1, 'concept with suggested B-roll']);
});

test('the left panel nests scenes under their script and heads both kinds', () => {
  const done = { status: 'complete' };
  const analysed = [
    { id: 'i', subject_name: 'Ana', transcript: done, analysis: { status: 'complete', raw: { segments: [{}, {}] } } },
    { id: 's', subject_name: 'Scene 12', script_id: 'sc1', takes: [{ take: 1, circled: true }, { take: 2 }] },
    { id: 't', subject_name: '', script_id: 'gone', takes: [{ take: 1 }] },
  ];
  const scripts = [{ id: 'sc1', title: 'Pilot', slates: ['12A', '13'] }, { id: 'sc2', title: 'Unshot' }];
  assert.deepEqual(plain(L.leftRows(analysed, scripts).map((r) => [r.kind, r.label, r.detail || ''])), [
    ['heading', 'Interviews', ''], ['group', 'Ana', '2 segments'], ['heading', 'Scripts', ''],
    ['script', 'Pilot · 12', '1 scene'], ['scene', 'Scene 12', '2 takes · 1★'], ['scene', 'A scene', '1 take']]);
  for (const [sc, base] of [[{ slates: ['A7'] }, 'A7'], [{ slates: [], id: 'x1' }, 'x1'], [{ slates: ['004B'] }, '004']]) assert.equal(L.baseSlate(sc), base);
});

// A project holding a document script: one interview analysed, one roll read of the narration, one
// transcribed interview still waiting for analysis.
function documentProject() {
  const done = { status: 'complete' };
  const reads = (id) => ({ path: `/m/${id}.wav`, file_type: 'audio', doc_scripts: [{ script_id: 'doc:n', lines_found: 2, anchor_tokens: 9 }] });
  const groups = [
    { id: 'ana', subject_name: 'Ana', transcript: done, analysis: { status: 'complete', raw: { segments: [{}] } }, files: [{ path: '/m/ana.wav', file_type: 'audio' }] },
    { id: 'vo', subject_name: 'VO', transcript: done, analysis: null, files: [reads('vo1'), reads('vo2')] },
    { id: 'ben', subject_name: ' Ben ', transcript: done, analysis: { status: 'running' }, files: [] },
    { id: 'cy', subject_name: '', transcript: done, analysis: null, files: [] },
    { id: 'dee', subject_name: 'Dee', transcript: { status: 'running' }, files: [] },
  ];
  const scripts = [{ id: 'doc:n', title: 'Narration', source: 'document' }, { id: 'doc:u', title: '', source: 'document' }];
  return { groups, scripts, analysed: L.analysedGroups(groups) };
}

test('a document project: the reading group counts as analysed, and Performance and Lines ship per heard script', () => {
  const { groups, scripts, analysed } = documentProject();
  assert.deepEqual(analysed.map((g) => g.id), ['ana', 'vo']);
  // Heard: rolls and reads not known to be none.
  for (const [rows, heard] of [
    [[{ rolls: 2, reads: 3 }, { rolls: 0, reads: null }], 1], [[{ rolls: 2, reads: null }], 1], [[{ rolls: 2, reads: 0 }], 0], [[], 0],
  ]) assert.equal(L.heardDocumentScripts(rows), heard, JSON.stringify(rows));
  const both = ['Performance', 'Lines'];
  for (const [shipping, flags, want, words] of [
    [[both, []], null, [['Sync', 2], ['— Performance', 1], ['— Lines', 1], ['Full Transcript', 2]],
      ['for each of 1 script: Performance, Lines', 'for the whole footage: Sync, Full Transcript']],
    [[both, both], { include_sync: false }, [['— Performance', 2], ['— Lines', 2], ['Full Transcript', 2]], ['for each of 2 scripts: Performance, Lines', 'for the whole footage: Full Transcript']],
    [[both], { include_scripts: false }, [['Sync', 2], ['Full Transcript', 2]], []],
    [[[], []], null, [['Sync', 2], ['Full Transcript', 2]], []],
    [null, null, [['Sync', 2], ['Full Transcript', 2]], []],
  ]) {
    const t = plain(L.scriptedTally({ groups: analysed, flags: L.sectionFlags(flags), shipping }));
    assert.deepEqual(t.rows, want, `${JSON.stringify(shipping)} ${JSON.stringify(flags)}`);
    assert.equal(t.total, want.reduce((a, r) => a + r[1], 0));
    assert.deepEqual(plain(L.documentTallyWords(t.rows)), words);
  }
  // An export's own rows name each script's Performance and Lines.
  for (const [rows, words] of [
    [[['Sync', 1], ['Full Transcript', 1], ['Café Noir — Performance', 1], ['Café Noir — Lines', 1], ['Tag — Performance', 1]],
      ['for each of 2 scripts: Performance, Lines', 'for the whole footage: Sync, Full Transcript']],
    // A logged script's Performance and Lines are counted in the bare rows, a document script's in its own.
    [[['Sync', 2], ['— Takes', 1], ['— Performance', 1], ['— Lines', 1], ['Café Noir — Performance', 1]],
      ['for each of 2 scripts: Performance, Lines', 'for the whole footage: Sync, — Takes']],
    [[['Sync', 2], ['Café Noir — Lines', 1]], []],
  ]) assert.deepEqual(plain(L.documentTallyWords(rows)), words, JSON.stringify(rows));
});

test('a document project: status line, script-read sentence and the inspector notes', () => {
  const { groups, scripts, analysed } = documentProject();
  const docRows = [{ id: 'doc:n', title: 'Narration', rolls: 2, reads: 3 }, { id: 'doc:u', title: '', rolls: 0, reads: null }];
  for (const [args, want] of [
    [{ docRows, readTotal: 3 }, '2 document scripts · 1 heard · 2 rolls · 3 reads'],
    [{ docRows: docRows.slice(0, 1), readTotal: null }, '1 document script · 2 rolls'],
    [{ docRows, readTotal: 3, scripts: scripts.concat({ id: 'p', title: 'Pilot' }) }, '1 script · 0 scenes · 0 takes · 0 reads · 2 document scripts · 1 heard · 2 rolls · 3 reads'],
  ]) assert.equal(L.documentStatus({ groups, scripts, ...args }), want);

  const usual = 'Cuts are on — pauses and confirmed crew calls are cut from the curated timelines.';
  const reads = 'Pauses and crew talk are not measured on script reads — the reads ship as found.';
  const isRead = L.readsDocument;
  for (const [gs, share, want] of [
    [analysed, 'some', `${usual} ${reads}`], [analysed.slice(1), 'all', reads], [analysed.slice(0, 1), 'none', usual],
  ]) {
    assert.equal(L.scriptReadShare(gs, isRead), share);
    assert.equal(L.withScriptReads(usual, share), want);
  }

  const isInterview = (g) => !L.isScriptedGroup(g);
  const notes = L.documentNotes({ groups, analysed, isInterview });
  assert.equal(notes.length, 2);
  assert.match(notes[0], /^This project holds interviews and scripts\. This export carries the scripts' products/);
  assert.equal(notes[1], 'Not in this export: Ben, Unnamed Interview — run analysis on them to include them.');
  assert.deepEqual(plain(L.documentNotes({ groups: groups.slice(0, 3), analysed: analysed.slice(1), isInterview })),
    ['Not in this export: Ben — run analysis on it to include it.']);
});

test('the left panel lists the document scripts with their rolls and reads, the unheard one dimmed', () => {
  const { analysed, scripts } = documentProject();
  const docRows = [{ title: 'Narration', rolls: 2, reads: 3 }, { title: 'Tag', rolls: 1, reads: null }, { title: '', rolls: 0, reads: null }];
  assert.deepEqual(plain(L.leftRows(analysed, scripts, docRows).map((r) => [r.kind, r.label, r.detail || '', !!r.dim])), [
    ['heading', 'Interviews', '', false], ['group', 'Ana', '1 segment', false], ['heading', 'Scripts', '', false],
    ['document', 'Narration', '2 rolls · 3 reads', false], ['document', 'Tag', '1 roll', false], ['document', 'Untitled', 'no rolls', true]]);
  // Only script reads: no headings, and the reading group shows through its script.
  assert.deepEqual(plain(L.leftRows(analysed.slice(1), scripts, docRows.slice(0, 1)).map((r) => r.kind)), ['document']);
});

test('the concept and selects switches say what they ship', () => {
  const e = (id, more) => ({ id, group_id: 'g', lines: [0, 1], ...more });
  const cards = [
    { id: 'q1', type: 'question', title: 'Why here?', entries: [e(1)] },
    { id: 'a1', type: 'anchor', title: 'Trust', entries: [e(2)] },
    { id: 'a2', type: 'anchor', title: 'Water', entries: [e(3, { off_interview_demoted: true })] },
    { id: 'd1', type: 'discovery', title: 'Empty', entries: [] },
    { id: 'hero-quotes', type: 'hero', entries: [e(4, { off_interview_demoted: true }), e(5), e(6)] },
  ];
  const out = (en) => en.id === 2 || en.id === 5;
  assert.equal(L.conceptSwitchNote(cards, null), '2 concept timelines, and one full interview per subject; no timeline for Water — every entry is taken out.');
  assert.equal(L.conceptSwitchNote(cards, out), '1 concept timeline, and one full interview per subject; no timeline for Trust, Water — every entry is taken out.');
  assert.equal(L.conceptSwitchNote([], null), '0 concept timelines, and one full interview per subject.');
  assert.equal(L.heroSwitchNote(cards, null), '3 of 3 selects ship.');
  assert.equal(L.heroSwitchNote(cards, out), '2 of 3 selects ship; 1 taken out in the panel.');
  assert.equal(L.heroSwitchNote([], null), '0 of 0 selects ship.');
});

test('the predicted concepts with suggested B-roll', () => {
  const file = { duration_secs: 3 };
  const clip = (p, more) => ({ path: p, file, ...more });
  const block = {
    clips: [clip('/b/1'), clip('/b/2'), clip('/b/3'), clip('/b/4', { duplicate_of: '/b/1' }), clip('/b/5', { needs_input: true })],
    suggested: [
      { concept: 'Trust', path: '/b/1' }, { concept: 'Trust', path: '/b/2' },
      { concept: 'Water', path: '/b/1' }, { concept: 'Water', path: '/b/4' }, { concept: 'Water', path: '/b/5' },
      { concept: 'Home', path: '/b/1' }, { concept: 'Home', path: '/b/2' }, { concept: 'Home', path: '/b/3' },
      { concept: 'Gone', path: '/b/1' }, { concept: 'Gone', path: '/b/2' },
      { concept: 'Taken', path: '/b/1' }, { concept: 'Taken', path: '/b/2' },
      { concept: 'Outside the Brief', path: '/b/1' }, { concept: 'Outside the Brief', path: '/b/2' },
    ],
    dismissed: [{ concept: 'Home', path: '/b/3' }, { concept: 'Home', path: '/b/2' }],
  };
  const entry = (id) => ({ id, group_id: 'g', lines: [0] });
  const cards = [
    { id: 'a1', type: 'anchor', title: ' Trust ', entries: [entry(1)] },
    { id: 'a2', type: 'anchor', title: 'Trust', entries: [entry(2)] },
    { id: 'a3', type: 'anchor', title: 'Water', entries: [entry(3)] },
    { id: 'a4', type: 'anchor', title: 'Home', entries: [entry(4)] },
    { id: 'a5', type: 'anchor', title: 'Gone', entries: [] },
    { id: 'a6', type: 'anchor', title: 'Taken', entries: [entry(6)] },
    { id: 'hero-quotes', type: 'hero', title: 'Trust', entries: [entry(7)] },
    { id: 'outside-the-brief', type: 'outside', title: 'Outside the Brief', entries: [entry(8)] },
  ];
  const isExcluded = (en) => en.id === 6;
  const count = (over) => L.brollConcepts({ block, cards, isExcluded, flags: L.sectionFlags(over.flags || null), scripted: !!over.scripted });
  // Trust only: Water has one shippable clip, Home lost two to dismissals, Gone and Taken ship no
  // entry, and the selects and outside-the-brief cards carry no suggestions of their own.
  assert.equal(count({}), 1);
  for (const over of [{ scripted: true }, { flags: { include_broll: false } }, { flags: { include_broll_suggested: false } }, { flags: { include_tobrels: false } }]) {
    assert.equal(count(over), 0, JSON.stringify(over));
  }
});

test('the audio the export extracts: every channel of a multi-channel broadcast WAV, one folder per group with any', () => {
  const wav = (n, bwf = true) => ({ is_bwf: bwf, audio_track_count: n });
  for (const [groups, want] of [
    [[{ files: [wav(2), wav(8)] }, { files: [wav(4)] }], { tracks: 14, folders: 2 }],
    [[{ files: [wav(1), wav(6, false), null] }, { files: null }, null], { tracks: 0, folders: 0 }],
    [[{ files: [wav(2)] }, { files: [wav(1)] }], { tracks: 2, folders: 1 }],
  ]) assert.deepEqual(JSON.parse(JSON.stringify(L.audioTally(groups))), want);
  assert.deepEqual(JSON.parse(JSON.stringify(L.furtherGroups({ tracks: 1, folders: 1, noun: 'slate', fileName: 'Tobrel_Film_2026-03-01' }))), [
    ['Audio', ['1 track', '1 folder, one per slate']],
    ['Prepared', ['Final Cut Pro', 'DaVinci Resolve, plus EDLs', 'Premiere Pro']],
    ['Report', ['Tobrel_Film_2026-03-01_report.txt']],
  ]);
});

test('two cameras rolling every take do not double the scripted figures', () => {
  const run = (take, camera, extra = {}) => ({ slate: '12', take, camera, ...extra });
  const takes = [run(1, 'A', { status: 'NG' }), run(2, 'A', { circled: true }), run(3, 'A'), run(1, 'B', { status: 'NG' }), run(2, 'B', { circled: true }), run(3, 'B')];
  const analysed = [{ id: 's', subject_name: 'Scene 12', script_id: 'sc1', takes }];
  const scripts = [{ id: 'sc1', title: 'Pilot', slates: ['12'] }];
  assert.equal(L.scriptedStatus(analysed, scripts), '1 script · 1 scene · 3 takes · 3 reads');
  assert.deepEqual(plain(L.leftRows(analysed, scripts).map((r) => r.detail)), ['1 scene', '3 takes · 1★']);
});
