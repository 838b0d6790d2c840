'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const D = (await loadPageScripts(['scripts/page-logic.js', 'scripts/ingest/script-docs.js'])).TobrelScriptDocs;
const plain = (v) => JSON.parse(JSON.stringify(v));

const doc = (id, path, extra = {}) => ({ id, source: 'document', document_path: path, title: `Title ${id}`, notes: [], ...extra });
const wav = (name, refs) => ({ path: `/m/${name}`, file_type: 'audio', ...(refs ? { doc_scripts: refs.map((script_id) => ({ script_id })) } : {}) });
const mov = (name) => ({ path: `/m/${name}`, file_type: 'video' });
const SIG = D.documentScriptSignature([doc('s2', '/d/b.txt'), doc('s1', '/d/a.txt')]);
const withDocs = { scripts: [doc('s2', '/d/b.txt'), doc('s1', '/d/a.txt')], projectType: 'documentary' };
const g = (id, files, extra = {}) => ({ id, subject_name: '', files, _doc_scripts_asked: SIG, ...extra });

test('the signature sorts the document ids and ignores paperwork scripts', () => {
  assert.equal(SIG, 's1\u0000s2');
  assert.equal(D.documentScriptSignature([doc('s3', '/d/c.txt'), { id: 'p1', source: 'editor_log' }]), 's3');
});

test('group kinds', () => {
  const documentary = { scripts: [], projectType: 'documentary' };
  const scripted = { scripts: [], projectType: 'scripted' };
  const cases = [
    ['a group with takes is a slate whatever the documents', g('a', [wav('a.wav')], { takes: [{ slate: '1' }] }), withDocs, 'slate'],
    ['a group with a script id is a slate', g('a', [], { script_id: 'p1' }), documentary, 'slate'],
    ['no documents, documentary project', g('a', [wav('a.wav')]), documentary, 'interview'],
    ['no documents, scripted project', g('a', [wav('a.wav')]), scripted, 'slate'],
    ['not matched against these documents yet', g('a', [wav('a.wav')], { _doc_scripts_asked: 's1' }), withDocs, 'pending'],
    ['no roll reads a script', g('a', [wav('a.wav'), mov('a.mov')]), withDocs, 'interview'],
    ['every sound roll reads a script; pictures do not count', g('a', [wav('a.wav', ['s1']), wav('b.wav', ['s2']), mov('a.mov')]), withDocs, 'script'],
    ['some rolls read a script', g('a', [wav('a.wav', ['s1']), wav('b.wav')]), withDocs, 'mixed'],
    ['a camera file with references is a roll too', g('a', [{ ...mov('a.mov'), doc_scripts: [{ script_id: 's1' }] }, wav('b.wav')]), withDocs, 'mixed'],
  ];
  for (const [what, group, ctx, kind] of cases) assert.equal(D.groupKind(group, ctx), kind, what);
  assert.equal(D.groupKind(null, withDocs), 'interview');
  assert.deepEqual(D.mixedScriptRolls(g('a', [wav('a.wav', ['s1']), wav('b.wav')]), withDocs).map((f) => f.path), ['/m/a.wav']);
});

test('words for groups with and without script documents', () => {
  const documentary = { scripts: [], projectType: 'documentary' };
  const scripted = { scripts: [], projectType: 'scripted' };
  const script = g('s', [wav('a.wav', ['s1'])]);
  const interview = g('i', [wav('b.wav')]);
  assert.deepEqual([D.groupNoun(1, documentary), D.groupNoun(2, documentary), D.groupNoun(-1, scripted), D.groupNoun(-2, scripted), D.groupNoun(0, scripted)],
    ['interview', 'interviews', 'slate', 'slates', 'slates']);
  assert.deepEqual([D.groupNounFor(script, 1, documentary), D.groupNounFor(script, 1, withDocs), D.groupNounFor(interview, 3, withDocs)],
    ['interview', 'group', 'interviews']);
  assert.deepEqual([D.groupNounRunning(1, scripted), D.groupNounRunning(2, withDocs)], ['slate', 'groups']);
  assert.deepEqual([D.groupNounForSet([interview], 2, withDocs), D.groupNounForSet([interview, script], 2, withDocs)], ['interviews', 'groups']);
  assert.deepEqual([D.groupHeadingLabel(script, withDocs), D.groupHeadingLabel(interview, withDocs), D.groupHeadingLabel(script, scripted)],
    ['Group', 'Interview group', 'Slate']);
  assert.deepEqual([D.groupNamePlaceholder(script, withDocs), D.groupNamePlaceholder(interview, documentary)], ['Name this group…', 'Name this subject…']);
  assert.deepEqual([D.unnamedGroupLabel(documentary), D.unnamedGroupLabel(scripted), D.unnamedGroupLabel(withDocs)],
    ['Unnamed Interview', 'Slate — unassigned', 'Unnamed Group']);
  assert.equal(D.groupWearsScriptedFace(script, withDocs), true);
  assert.equal(D.groupWearsScriptedFace(interview, withDocs), false);
  assert.equal(D.groupWearsScriptedFace(interview, scripted), true);
});

test('the footer without and with script documents', () => {
  assert.equal(D.ingestFooterText(1, [g('a', [])], { scripts: [], projectType: 'scripted' }), '1 file · 1 slate');
  assert.equal(D.ingestFooterText(0, [], { scripts: [], projectType: 'documentary' }), '0 files · 0 interviews');
  const groups = [g('a', [wav('a.wav')]), g('b', [wav('b.wav', ['s1'])]), g('c', [wav('c.wav')], { takes: [{}] }), g('d', [wav('d.wav')], { _doc_scripts_asked: '' })];
  assert.equal(D.ingestFooterText(4, groups, withDocs), '4 files · 1 interview · 1 slate · 2 groups · 1 script');
  assert.equal(D.ingestFooterText(1, [g('a', [wav('a.wav')])], withDocs), '1 file · 1 interview');
});

test('stems and the same-stem refusal', () => {
  const stems = [['/d/Ep1_Script.docx', 'Ep1_Script'], ['/d/a.b.txt', 'a.b'], ['/d/.notes', '.notes'], ['/d/README', 'README']];
  for (const [p, stem] of stems) assert.equal(D.documentStem(p), stem, p);
  const held = [doc('s1', '/d/Ep1_Script.txt')];
  assert.equal(D.sameStemRefusal('/x/Ep1_Script.docx', held), "Ep1_Script.docx wasn't added — a script document named Ep1_Script is already in this project.");
  assert.equal(D.sameStemRefusal('/d/Ep1_Script.txt', held), null, 'the same path again is a re-import');
  assert.equal(D.sameStemRefusal('/d/Ep2_Script.txt', held), null);
  assert.deepEqual(D.mergeDocumentScripts([doc('s1', '/d/a.txt'), doc('s2', '/d/b.txt')], [doc('s3', '/d/a.txt')], '/d/a.txt').map((s) => s.id), ['s2', 's3']);
});

test('the outcome line of a match', () => {
  const scripts = [doc('s1', '/d/a.txt', { title: 'Pilot' }), doc('s2', '/d/b.txt', { title: '' }), doc('s0', '/d/c.txt', { title: 'Zero' })];
  const sig = D.documentScriptSignature(scripts);
  const asked = (id, files, extra) => ({ id, subject_name: ` ${id} `, files, _doc_scripts_asked: sig, ...extra });
  const groups = [
    asked('Ana', [wav('a1.wav', ['s2']), wav('a2.wav', ['s2']), wav('a3.wav')], { analysis: { status: 'complete' } }),
    asked('Bo', [wav('b1.wav', ['s1']), wav('b2.wav', ['s0', 's0'])], { analysis: { status: 'complete' } }),
    { id: 'Cy', files: [wav('c1.wav'), mov('c.mov')] },
  ];
  assert.equal(D.scriptsHeardLine(groups, scripts, 'Unnamed Group'),
    "Scripts heard: s2 on 2 rolls, Zero on 1 roll, Pilot on 1 roll · 1 roll speaks no script · 1 roll not transcribed yet. Ana, Bo' analysis is kept, and is not in the export while the script is attached.");
  assert.equal(D.scriptsHeardLine([groups[0]].map((x) => ({ ...x, files: x.files.slice(0, 1) })), scripts, ''),
    "Scripts heard: s2 on 1 roll. Ana's analysis is kept, and is not in the export while the script is attached.");
  assert.equal(D.scriptsHeardLine([{ id: 'x', files: [wav('x.wav'), wav('y.wav')] }], scripts, ''), 'Scripts heard: 2 rolls not transcribed yet.');
  assert.equal(D.scriptsHeardLine([{ id: 'x', files: [mov('x.mov')] }], scripts, ''), '');
});

test('stripping references, refusals held once, section rows', () => {
  const groups = [g('a', [wav('a.wav', ['s1', 'gone']), wav('b.wav', ['gone'])])];
  assert.equal(D.stripDocScriptRefs(groups, (id) => id === 's1'), true);
  assert.deepEqual(groups[0].files.map((f) => f.doc_scripts && plain(f.doc_scripts)), [[{ script_id: 's1' }], undefined]);
  assert.equal(groups[0]._doc_scripts_asked, undefined);
  assert.equal(D.stripDocScriptRefs(groups, () => true), false);

  const held = [];
  let n = 0;
  const id = () => `r${++n}`;
  assert.deepEqual([D.noteRefusal(held, '  once  ', id), D.noteRefusal(held, 'once', id), D.noteRefusal(held, ' ', id)], [true, false, false]);
  assert.deepEqual(plain(held), [{ text: 'once', id: 'r1' }]);

  const rows = D.documentSources([doc('s1', '/d/a.txt', { notes: [{}, {}] }), { id: 'p', source: 'editor_log' }, doc('s2', '/d/b.txt'), doc('s3', '/d/a.txt')]);
  assert.deepEqual(plain(rows), [{ path: '/d/a.txt', name: 'a.txt', scripts: 2, notes: 2 }, { path: '/d/b.txt', name: 'b.txt', scripts: 1, notes: 0 }]);
  const paper = D.paperworkRows({ documents: [{ kind: 'lined_script', parsed: true, pages: 12, note: 'n' }, { kind: 'other', parsed: true, filename: 'x.pdf', pages: 1 },
    { kind: 'editor_log', parsed: false }, { kind: null, parsed: true }, { kind: 'silverstack_csv', parsed: true, rows: 2 }] });
  assert.deepEqual(paper.map((p) => `${p.label}:${p.count}`), ['Lined Script:12 pp', 'x.pdf:1 pp', 'SilverStack Log:2 rows']);
});

test('a scripted project without scripts waits and keeps the analysis closed', () => {
  const scripted = { scripts: [], projectType: 'scripted' };
  const plain = [g('a', [wav('a.wav')])];
  assert.equal(D.projectAwaitsScript(plain, scripted), true);
  assert.equal(D.projectAwaitsScript([g('a', [wav('a.wav')], { analysis: {} })], scripted), false);
  assert.equal(D.projectAwaitsScript(plain, { scripts: [], projectType: 'documentary' }), false);
  assert.equal(D.analysisSuppressed(plain, scripted), true);
  assert.equal(D.analysisSuppressed(plain, { scripts: [], projectType: 'documentary' }), false);
  assert.equal(D.analysisSuppressed([g('a', [wav('a.wav', ['s1'])])], withDocs), true);
  assert.equal(D.analysisSuppressed([g('a', [wav('a.wav', ['s1'])]), g('b', [wav('b.wav')])], withDocs), false);
});
