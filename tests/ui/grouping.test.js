'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { loadPageScripts } from './load.js';

const win = await loadPageScripts(['scripts/ingest/grouping.js']);
const G = win.TobrelGrouping;
const quiet = { log: () => {} };

// A clip: start timecode in seconds from midnight, duration, kind, day.
function clip(path, startSecs, { dur = 60, kind = 'video', day = '2024-03-01', status = 'ok', manual = false } = {}) {
  const h = Math.floor(startSecs / 3600);
  const m = Math.floor((startSecs % 3600) / 60);
  const s = Math.floor(startSecs % 60);
  const two = (n) => String(n).padStart(2, '0');
  return {
    path, file_type: kind, timecode_status: status, timecode_start: `${two(h)}:${two(m)}:${two(s)}:00`,
    duration_secs: dur, created_at: day === null ? null : `${day}T10:00:00Z`, manually_assigned: manual,
  };
}
// Objects made inside the vm context have that context's prototypes.
const plain = (v) => JSON.parse(JSON.stringify(v));
const paths = (groups) => plain(groups.map((g) => g.files.map((f) => f.path)));

test('timecode proximity: 7200 s apart share a group, 7201 s do not; A, C, B order', () => {
  const cases = [
    ['exactly 7200 s after the first ends', [clip('a', 3600, { dur: 60 }), clip('b', 3600 + 60 + 7200)], [['a', 'b']]],
    ['7201 s after', [clip('a', 3600, { dur: 60 }), clip('b', 3600 + 60 + 7201)], [['a'], ['b']]],
    ['A, C, B: B joins A only', [clip('A', 0, { dur: 10 }), clip('C', 10 + 7200 + 5000, { dur: 10 }), clip('B', 10 + 5000, { dur: 10 })],
      [['A', 'B'], ['C']]],
    ['drop-frame timecode parses', [{ ...clip('a', 0), timecode_start: '00:00:00;00' }, clip('b', 100)], [['a', 'b']]],
  ];
  for (const [name, files, want] of cases) assert.deepEqual(paths(G.autoGroupFiles(files, [], quiet)), want, name);
});

test('audio groups of another day join the video group at 10 s of overlap, not at 9 s', () => {
  for (const [overlap, want] of [[9, [['cam'], ['rec']]], [10, [['cam', 'rec']]]]) {
    const files = [
      clip('cam', 1000, { dur: 100 }),
      clip('rec', 1100 - overlap, { dur: 100, kind: 'audio', day: '2024-02-29' }),
    ];
    const got = paths(G.autoGroupFiles(files, [], quiet));
    // The merged group stays on the camera's day; the lone recorder's day sorts first otherwise.
    assert.deepEqual(got.map((g) => g.slice().sort()).sort(), want.map((g) => g.slice().sort()).sort(), `${overlap} s`);
  }
});

test('files without created_at form one group even hours apart; untimed files', () => {
  const undated = [clip('a', 0, { day: null }), clip('b', 50000, { day: null })];
  assert.deepEqual(paths(G.autoGroupFiles(undated, [], quiet)), [['a', 'b']]);
  const noTc = [clip('x', 0, { status: 'none' }), clip('y', 0, { status: 'none' })];
  assert.deepEqual(paths(G.autoGroupFiles(noTc, [], quiet)), [['x', 'y']]);
  const mixed = [clip('t', 0), clip('x', 0, { status: 'none' }), clip('y', 0, { status: 'zero' })];
  assert.deepEqual(paths(G.autoGroupFiles(mixed, [], quiet)), [['t'], ['x'], ['y']]);
  const allOneBucket = [clip('a', 0, { day: '2024-03-01' }), clip('b', 10, { day: '2024-03-02' })];
  assert.deepEqual(paths(G.autoGroupFiles(allOneBucket, [], { ...quiet, separateDaysByDate: false })), [['a', 'b']]);
  assert.deepEqual(paths(G.autoGroupFiles(allOneBucket, [], quiet)), [['a'], ['b']]);
});

test('names, codes and ids follow files; manual assignments stay put', () => {
  const files = [clip('a1', 0), clip('a2', 100), clip('b1', 30000)];
  const first = G.autoGroupFiles(files, [], quiet);
  first[0].subject_name = 'Ana';
  first[0].short_code = 'ANA';
  const again = G.autoGroupFiles(files, first, quiet);
  assert.equal(again[0].id, first[0].id);
  assert.equal(again[0].subject_name, 'Ana');
  assert.equal(again[0].short_code, 'ANA');
  assert.notEqual(again[1].id, first[1].id); // unnamed groups get fresh ids
  const moved = { ...files[2], manually_assigned: true };
  const held = [{ ...again[0], files: [files[0], files[1], moved] }];
  // The file placed by hand keeps its group's id; the others are grouped again by time.
  const kept = G.autoGroupFiles([files[0], files[1], moved], held, quiet);
  assert.deepEqual(paths(kept), [['a1', 'a2'], ['b1']]);
  assert.equal(kept[1].id, again[0].id);
  assert.deepEqual(plain(kept.map((g) => g.subject_name)), ['Ana', 'Ana']);
});

test('short codes and duplicates', () => {
  const codes = [['Maria Lopez', 'MRL'], ['Ava', 'AVA'], ['Al', 'ALX'], ['Jo', 'JOX'], ['', '???'], ['  ', '???'], ['eo', 'EOX'],
    // Letters and digits only: accents come off before the vowels go, punctuation never counts.
    ["Zoë O'Brien", 'ZBR'], ['Zoë', 'ZOE'], ['Jean-Luc', 'JNL'], ["O'Neil", 'ONE'], ['Cam 2', 'CM2'], ['--', '???'], ['Ødegård', 'ØDG']];
  for (const [name, code] of codes) assert.equal(G.generateShortCode(name), code, name);
  const groups = [{ id: '1', subject_name: 'Ana', short_code: 'ANA' }, { id: '2', subject_name: 'ana ', short_code: '???' }];
  assert.equal(G.isDuplicateName('Ana', '1', groups), true);
  assert.equal(G.isDuplicateName('ana ', '2', groups), true);
  assert.equal(G.isDuplicateName('', '3', groups), false);
  assert.equal(G.isDuplicateShortCode(' ana', '2', groups), true);
  assert.equal(G.isDuplicateShortCode('???', '1', groups), false);
});

test('editor id remap: successors, drops and withdrawn claims', () => {
  const post = [{ id: 'n1', files: [{ path: 'a' }, { path: 'b' }, { path: 'c' }] }, { id: 'keep', files: [{ path: 'd' }] }];
  const cases = [
    [[{ id: 'o1', paths: ['a'] }], { remap: { o1: 'n1' }, dropIds: [] }],
    [[{ id: 'o1', paths: ['a'] }, { id: 'o2', paths: ['b', 'c'] }], { remap: {}, dropIds: ['o1', 'o2'] }],
    [[{ id: 'o1', paths: [] }, { id: 'o3', paths: ['z'] }, { id: 'keep', paths: ['d'] }], { remap: {}, dropIds: ['o1', 'o3'] }],
  ];
  for (const [pre, want] of cases) assert.deepEqual(JSON.parse(JSON.stringify(G.deriveGroupIdRemap(pre, post))), want);
});

test('unmatched marks: picture-only groups outside every interview', () => {
  const groups = [
    { subject_name: '', files: [clip('cam', 1000, { dur: 100 }), clip('rec', 1000, { dur: 100, kind: 'audio' })] },
    { subject_name: '', files: [clip('broll', 50000, { dur: 10 })] },
    { subject_name: '', files: [clip('inside', 1050, { dur: 10 })] },
    { subject_name: 'Named', files: [clip('far', 90000)] },
    { subject_name: '', files: [clip('untimed', 0, { status: 'none' })] },
  ];
  G.markUnmatchedGroups(groups);
  assert.deepEqual(plain(groups.map((g) => g._unmatched)), [false, true, false, false, true]);
});

test('property: grouping never loses or duplicates a file; repaired ids are unique', () => {
  const fileArb = fc.record({
    start: fc.integer({ min: 0, max: 86399 }),
    dur: fc.integer({ min: 0, max: 9000 }),
    kind: fc.constantFrom('video', 'audio'),
    day: fc.constantFrom('2024-03-01', '2024-03-02', null),
    status: fc.constantFrom('ok', 'ok', 'ok', 'zero', 'none'),
    manual: fc.boolean(),
  });
  fc.assert(fc.property(fc.array(fileArb, { maxLength: 40 }), fc.boolean(), (specs, split) => {
    const files = specs.map((s, i) => clip(`/f${i}`, s.start, { dur: s.dur, kind: s.kind, day: s.day, status: s.status }));
    const first = G.autoGroupFiles(files, [], { ...quiet, separateDaysByDate: split });
    // Second pass with some files marked as placed by hand in the first pass's groups.
    specs.forEach((s, i) => { files[i].manually_assigned = s.manual; });
    const second = G.autoGroupFiles(files, first, { ...quiet, separateDaysByDate: split });
    for (const groups of [first, second]) {
      const seen = plain(groups.flatMap((g) => g.files.map((f) => f.path))).sort();
      assert.deepEqual(seen, files.map((f) => f.path).sort());
      assert.ok(groups.every((g) => g.files.length > 0));
      assert.equal(new Set(groups.map((g) => g.id)).size, groups.length);
    }
  }), { numRuns: 200 });
  fc.assert(fc.property(fc.array(fc.constantFrom('a', 'b', 'c', 'grp_x'), { maxLength: 30 }), (ids) => {
    const { groups, remapped } = G.repairGroupIds(ids.map((id) => ({ id })));
    assert.equal(new Set(groups.map((g) => g.id)).size, groups.length);
    assert.equal(remapped.length, ids.length - new Set(ids).size);
  }), { numRuns: 200 });
});
