'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const win = await loadPageScripts(['scripts/escape.js', 'scripts/ingest/ingest-logic.js']);
const I = win.TobrelIngestLogic;
const plain = (v) => JSON.parse(JSON.stringify(v));

test('project modes: effective thresholds, mode words and threshold text', () => {
  const cases = [
    [{}, 'observational', { mode: 'observational', silence_threshold: 15, volume_threshold: 0.45, boundaries: 'moderate' }],
    [{ mode_override: 'intimate' }, 'corporate', { mode: 'intimate', silence_threshold: 30, volume_threshold: 0.4, boundaries: 'conservative' }],
    [{ silence_threshold_override: 7, volume_threshold_override: null }, 'corporate', { mode: 'corporate', silence_threshold: 7, volume_threshold: 0.5, boundaries: 'aggressive' }],
    [{ volume_threshold_override: 0 }, 'observational', { mode: 'observational', silence_threshold: 15, volume_threshold: 0, boundaries: 'moderate' }],
  ];
  for (const [group, mode, want] of cases) assert.deepEqual(plain(I.effectiveThresholds(group, mode)), want);
  assert.deepEqual(['corporate', 'observational', 'intimate', 'nonsense'].map(I.projectModeWord),
    ['Corporate', 'Observational', 'Intimate', 'Observational']);
  assert.equal(I.cleanupThresholdText({ silence_threshold: 15, volume_threshold: 0.45 }), '15 s / 45 %');
});

test('names: suggested save name, display name, extension and .stp', () => {
  assert.equal(I.suggestedSaveName('Río: take/2'), 'R_o_ take_2.stp');
  assert.equal(I.suggestedSaveName(''), 'Untitled.stp');
  assert.equal(I.suggestedSaveName('No Project Open'), 'Untitled.stp');
  assert.equal(I.projectDisplayName('/p/My_Film.STP'), 'My Film');
  assert.equal(I.withStpExtension('/p/a'), '/p/a.stp');
  assert.equal(I.withStpExtension('/p/a.stp'), '/p/a.stp');
  const ext = [['/a/B.MOV', 'mov'], ['/a/.DS_Store', 'ds_store'], ['/a.b/file', ''], ['/a/x.tar.gz', 'gz']];
  for (const [p, e] of ext) assert.equal(I.fileExtension(p), e, p);
});

test('R3D clip key: numbered segments share one key, other names have none', () => {
  const key = I.r3dGroupKey('/card/A001_C002_0101AB.RDC/A001_C002_0101AB_001.R3D');
  assert.equal(key, '/card/A001_C002_0101AB.RDC|A001_C002_0101AB');
  for (const n of ['002', '003', '004']) {
    assert.equal(I.r3dGroupKey(`/card/A001_C002_0101AB.RDC/A001_C002_0101AB_${n}.R3D`), key);
  }
  assert.equal(I.r3dGroupKey('/other/A001_C002_0101AB_001.R3D') === key, false);
  assert.equal(I.r3dGroupKey('/card/clip.R3D'), null);
  assert.equal(I.r3dGroupKey('/card/clip_.R3D'), null);
});

test('the project argument: member order, nulls, carried lists and created_at', () => {
  const now = new Date(Date.UTC(2024, 4, 6, 7, 8, 9, 10));
  const group = {
    id: 'g1', subject_name: 'Ana', short_code: 'ANA', files: [{ path: '/m/a.mov' }],
    concat_start_secs: 0, concat_duration_secs: 12.5, concat_layout_secs: [1, NaN, 2, 'x'],
    silence_threshold_override: 0, lane_names: { 'reel:A': 'Wide' }, _codeManuallySet: true,
    _qualityIssues: [
      { id: 'tc-zero:/m/a.mov', resolved: true, approved: false, resolution_chosen: 'ignore' },
      { id: 'no-audio:/m/a.mov', resolved: false, approved: false },
    ],
  };
  const p = I.buildProjectArgument({
    now, title: 'Film', createdAt: null, projectMode: 'observational', projectType: 'documentary', groups: [group],
    exportBoxes: { include_bins: false }, exportNle: 'avid', includeNonPrimaryAudio: undefined, separateDaysByDate: false,
  });
  assert.deepEqual(Object.keys(p), ['version', 'project_name', 'created_at', 'updated_at', 'project_mode', 'project_type',
    'groups', 'ungrouped_files', 'brief_questions', 'project_brief', 'thematic_anchors', 'card_order', 'subject_order',
    'excluded_segments', 'hero_quotes', 'removed_hero_quotes', 'pinned_themes', 'off_interview_kept', 'scripts',
    'script_documents', 'script_decisions', 'export_completed', 'export_options', 'include_non_primary_audio',
    'separate_days_by_date', 'pause_policy']);
  assert.equal(p.created_at, '2024-05-06T07:08:09.010Z');
  assert.equal(p.updated_at, p.created_at);
  const g = p.groups[0];
  assert.equal(g.concat_start_secs, null);
  assert.equal(g.concat_duration_secs, 12.5);
  assert.equal(g.silence_threshold_override, 0);
  assert.deepEqual(plain(g.concat_layout_secs), [1, 2]);
  assert.equal('lane_names' in g || '_codeManuallySet' in g || '_qualityIssues' in g, false);
  assert.deepEqual(plain(g.camera_names), { 'reel:A': 'Wide' });
  assert.deepEqual(plain(g.quality_resolutions), [{ id: 'tc-zero:/m/a.mov', resolution_chosen: 'ignore', resolved: true, approved: false }]);
  assert.deepEqual(plain(p.export_options), { include_sync: true, include_bins: false, include_tobrels: true, include_hero: true,
    include_otb: true, include_transcripts: true, include_scripts: true, nle: null });
  assert.equal(p.include_non_primary_audio, true);
  assert.equal(p.separate_days_by_date, false);
  assert.deepEqual(plain(p.pause_policy), { cut_by_default: true, review_over_secs: 5, min_secs: 3 });

  const later = I.buildProjectArgument({ now: new Date(now.getTime() + 60000), title: '', createdAt: p.created_at, groups: [] });
  assert.equal(later.created_at, '2024-05-06T07:08:09.010Z');
  assert.equal(later.updated_at, '2024-05-06T07:09:09.010Z');
  assert.equal(later.project_name, 'Untitled Project');
  assert.equal('broll' in later, false);
});

test('a loaded group is rebuilt member by member and the file list is the union', () => {
  const saved = [
    { id: 'g1', subject_name: 'A', short_code: '???', files: [{ path: '/a' }, { path: '/b' }], concat_start_secs: 0, takes: null },
    { id: 'g2', subject_name: 'B', short_code: 'BBB', files: [{ path: '/b', dup: true }, { path: '/c' }], quality_resolutions: [{ id: 'q' }] },
  ];
  const groups = saved.map(I.rebuildGroup);
  assert.equal(groups[0]._codeManuallySet, false);
  assert.equal(groups[1]._codeManuallySet, true);
  assert.equal(groups[0].concat_start_secs, null);
  assert.deepEqual(plain(groups[0].takes), []);
  assert.equal(groups[0].subject_count, 1);
  assert.deepEqual(plain(groups[1]._savedQualityResolutions), [{ id: 'q' }]);
  const named = I.rebuildGroup({ id: 'g3', short_code: 'ABC', files: [], camera_names: { 'reel:A': 'Wide' } });
  assert.deepEqual(plain(named.lane_names), { 'reel:A': 'Wide' });
  named.lane_names['reel:B'] = 'Close';
  delete named.lane_names['reel:A'];
  assert.deepEqual(plain(I.savedGroup(named).camera_names), { 'reel:B': 'Close' });
  assert.deepEqual(plain(I.unionFiles(groups)), [{ path: '/a' }, { path: '/b' }, { path: '/c' }]);
});

test('a file a project holds twice is kept once, where it comes first', () => {
  const groups = [
    { id: 'g1', files: [{ path: '/m/a.mov' }, { path: '/m/b.mov', filename: 'B roll.mov' }, { path: '/m/a.mov' }] },
    { id: 'g2', files: [{ path: '/m/b.mov' }, { path: '/m/c.mov' }] },
    { id: 'g3', files: [{ path: '/m/c.mov' }] },
  ];
  const repeats = I.keepEachFileOnce(groups);
  assert.deepEqual(plain(groups.map((g) => g.files.map((f) => f.path))), [['/m/a.mov', '/m/b.mov'], ['/m/c.mov'], []]);
  assert.deepEqual(plain(repeats.map((r) => [r.path, r.name, r.keptIn.id, r.broll])),
    [['/m/a.mov', 'a.mov', 'g1', false], ['/m/b.mov', 'b.mov', 'g1', false], ['/m/c.mov', 'c.mov', 'g2', false]]);
  assert.deepEqual(plain(I.keepEachFileOnce(groups)), []);

  // A clip in a group and in B-roll stays in its group.
  const broll = { clips: [{ path: '/m/d.mov' }, { path: '/m/b.mov' }, null] };
  const taken = I.keepEachFileOnce(groups, broll);
  assert.deepEqual(plain(taken.map((r) => [r.path, r.name, r.keptIn.id, r.broll])), [['/m/b.mov', 'B roll.mov', 'g1', true]]);
  assert.deepEqual(plain(broll.clips), [{ path: '/m/d.mov' }, null]);
  assert.deepEqual(plain(groups.map((g) => g.files.map((f) => f.path))), [['/m/a.mov', '/m/b.mov'], ['/m/c.mov'], []]);
  assert.deepEqual(plain(I.keepEachFileOnce(groups, null)), []);
});

test('single-flight save: ten rapid callers share two writes and all resolve after the second', async () => {
  let writes = 0;
  let release;
  const flight = I.createSingleFlight(() => {
    writes += 1;
    return new Promise((r) => { release = r; });
  });
  const order = [];
  const calls = Array.from({ length: 10 }, (_, i) => flight.run().then(() => order.push(i)));
  assert.deepEqual(plain(flight.state()), { busy: true, waiting: 9 });
  release();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(writes, 2);
  assert.deepEqual(order, []);
  release();
  await Promise.all(calls);
  assert.equal(writes, 2);
  assert.equal(order.length, 10);
  assert.deepEqual(plain(flight.state()), { busy: false, waiting: 0 });
});

test('single-flight save: the first caller learns its failure after the queue drained', async () => {
  let n = 0;
  const flight = I.createSingleFlight(async () => {
    n += 1;
    await new Promise((r) => setTimeout(r, 5));
    if (n === 1) throw new Error('disk full');
  });
  const events = [];
  const first = flight.run().then(() => events.push('first ok'), (e) => events.push(`first ${e.message}`));
  const second = flight.run().then(() => events.push('second ok'));
  await Promise.all([first, second]);
  assert.deepEqual(events, ['second ok', 'first disk full']);
});

test('unsupported-format dialog: one file, RAW kinds, and the list of many', () => {
  const one = I.unsupportedDialog([{ basename: '<b>clip.ari', ext: 'ari' }]);
  assert.equal(one.title, 'Unsupported Format');
  assert.match(one.body, /&lt;b&gt;clip\.ari/);
  assert.doesNotMatch(one.body, /<b>clip/);
  assert.equal(I.unsupportedDialog([{ basename: 'a.r3d', ext: 'r3d', invalid: true }]).title, 'Invalid R3D File');
  assert.equal(I.unsupportedDialog([{ basename: 'a.braw', ext: 'braw', invalid: true }]).title, 'Invalid BRAW File');
  const six = I.unsupportedDialog(['1', '2', '3', '4', '5', '6'].map((n) => ({ basename: `f${n}.ari`, ext: 'ari' })));
  assert.equal(six.title, 'Unsupported Formats');
  assert.match(six.body, /^6 files cannot be used directly in Tobrel:/);
  assert.deepEqual(six.body.match(/<li>[^<]*<\/li>/g), ['<li>f1.ari</li>', '<li>f2.ari</li>', '<li>f3.ari</li>', '<li>f4.ari</li>', '<li>· and 2 more…</li>']);
  const five = I.unsupportedDialog(['1', '2', '3', '4', '5'].map((n) => ({ basename: `f${n}.dng`, ext: 'dng' })));
  assert.equal(five.body.match(/<li>/g).length, 5);
});

test('intake texts and the hover thumbnail position', () => {
  assert.equal(I.readingProgressText(1, 1), 'Reading 1 of 1 clip…');
  assert.equal(I.readingProgressText(2, 5), 'Reading 2 of 5 clips…');
  assert.equal(I.readCompletionText(3, 4, 0), 'Read 3 of 4 clips');
  assert.equal(I.readCompletionText(1, 1, 1), 'Read 1 of 1 clip · 1 B-roll clip');
  assert.match(I.unreadableDocumentsText(['a.pdf']), /^a\.pdf wasn't added — Tobrel reads scripts/);
  assert.match(I.unreadableDocumentsText(['a.pdf', 'b.rtf']), /^2 files weren't added — /);
  assert.deepEqual(plain(I.hoverThumbPosition(100, 100, 0, 0, 1000, 800)), { left: 112, top: 112 });
  assert.deepEqual(plain(I.hoverThumbPosition(990, 790, 240, 135, 1000, 800)), { left: 752, top: 657 });
  assert.deepEqual(plain(I.hoverThumbPosition(-50, -50, 240, 135, 100, 100)), { left: 8, top: 8 });
});

test('merging a record keeps members the new one lacks', () => {
  const stored = { path: '/a', codec: 'h264', lane_id: 'reel:A', track_audition: { x: 1 } };
  I.mergeRecord(stored, { path: '/a', codec: 'prores', lane_id: null });
  assert.deepEqual(stored, { path: '/a', codec: 'prores', lane_id: null, track_audition: { x: 1 } });
});

test('an opened file says when it was written, not when it was opened', () => {
  const now = new Date(2026, 11, 18, 9, 30, 0);
  const local = (y, mo, d, h, mi, s) => new Date(y, mo, d, h, mi, s).toISOString();
  const cases = [
    [local(2026, 11, 18, 8, 5, 9), 'Saved 08:05:09'],
    [local(2026, 11, 17, 23, 59, 0), 'Saved 2026-12-17 23:59'],
    [local(2025, 0, 2, 7, 4, 0), 'Saved 2025-01-02 07:04'],
    ['', '—'],
    ['not a time', '—'],
    [undefined, '—'],
  ];
  for (const [iso, want] of cases) assert.equal(I.savedAtTextOf(iso, now), want, String(iso));
});

test('document key: the same project at the same path, saved later, is the same write', () => {
  const state = (over) => ({
    now: new Date('2026-12-18T09:00:00Z'), title: 'Film', createdAt: null, projectMode: 'observational',
    projectType: 'documentary', groups: [], editorState: {}, exportBoxes: {}, ...over,
  });
  const first = I.buildProjectArgument(state({}));
  const later = I.buildProjectArgument(state({ now: new Date('2026-12-18T10:00:00Z'), createdAt: '2026-01-01T00:00:00.000Z' }));
  assert.equal(I.documentKey('/p/Film.stp', first), I.documentKey('/p/Film.stp', later));
  assert.notEqual(I.documentKey('/p/Film.stp', first), I.documentKey('/q/Film.stp', first));
  const renamed = I.buildProjectArgument(state({ title: 'Harbour' }));
  assert.notEqual(I.documentKey('/p/Film.stp', first), I.documentKey('/p/Film.stp', renamed));
});
