'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const SCRIPTS = ['scripts/escape.js', 'scripts/bridge.js', 'scripts/page-logic.js', 'scripts/export/export-wire.js',
  'scripts/analysis/silence-pass.js'];

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}
const settle = () => new Promise((r) => setImmediate(r));
const plain = (v) => JSON.parse(JSON.stringify(v));

// A page with a stubbed core: `answer(args)` answers compute_silence_regions (a promise may hold
// it), `emit` plays an event to the page's listeners.
async function world({ groups, answer = () => [], extras = {}, seams = {}, mode = null }) {
  const calls = [];
  const listeners = new Map();
  const elements = new Map();
  const messages = [];
  let saves = 0;
  let invalidated = 0;
  const warnings = [];
  const element = (id) => {
    if (!elements.has(id)) elements.set(id, { id, hidden: true, style: {}, textContent: '' });
    return elements.get(id);
  };
  const win = await loadPageScripts(SCRIPTS, {
    setImmediate,
    document: { getElementById: element },
    tobrelBridge: {
      invoke(command, args) {
        calls.push({ command, args: plain(args) });
        if (command !== 'compute_silence_regions') return Promise.reject(`Command ${command} not found`);
        return Promise.resolve(answer(args));
      },
      listen(name, handler) {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(handler);
        return () => listeners.get(name).delete(handler);
      },
    },
    console: { ...console, warn: (...args) => warnings.push(args.map(String).join(' ')) },
    ...extras,
  });
  for (const [name, stub] of Object.entries(seams)) win[name].replace(stub);
  win.setInterviewGroups(groups);
  win.setProjectMode(mode);
  win.saveProject.replace(() => { saves += 1; return Promise.resolve(); });
  win.showStatusMessage.replace((text, ms) => messages.push([text, ms]));
  win.invalidateExport.replace(() => { invalidated += 1; });
  return {
    win, SP: win.SilencePass, messages, warnings,
    emit: (name, payload) => { for (const h of [...(listeners.get(name) || [])]) h({ event: name, payload }); },
    runs: () => calls.filter((c) => c.command === 'compute_silence_regions').map((c) => c.args),
    status: () => (element('status-pauses-item').hidden ? null : element('status-pauses-notice').textContent),
    dot: () => element('status-pauses-dot').style.background,
    listening: () => (listeners.get('export-progress') || new Set()).size,
    saves: () => saves,
    invalidated: () => invalidated,
  };
}

const pause = (start, end, extra = {}) => ({ kind: 'silence', start_secs: start, end_secs: end, producer: 'silero-vad+ctc',
  evidence: null, verdict: 'abstained', cut_start_secs: null, cut_end_secs: null, ...extra });
const talk = (start, end) => ({ kind: 'production_talk', start_secs: start, end_secs: end, producer: 'analysis', verdict: 'abstained' });
const interview = (id, extra = {}) => ({
  id, subject_name: `Subject ${id}`, short_code: id.toUpperCase(), files: [{ path: `/m/${id}.wav`, filename: `${id}.wav` }],
  transcript: { status: 'complete', lines: [{ text: 'Hello.', start_secs: 0, end_secs: 1 }] },
  transcription_source: { lane_ids: ['L1'] }, regions: [], region_kept: [], takes: [], script_id: null, ...extra,
});
const answerFor = (id, regions, extra = {}) => ({ group_id: id, subject_name: `Subject ${id}`, regions, unheard: [], blocks_listened: 1, ...extra });

test('which interviews are listened to', async () => {
  const { SP } = await world({ groups: [] });
  for (const [why, extra, eligible] of [
    ['a transcribed interview with a lane', {}, true],
    ['its own lane list wins over the source', { transcription_lane_ids: ['L4'], transcription_source: null }, true],
    ['a single lane of the source', { transcription_source: { lane_ids: null, lane_id: 'L2' } }, true],
    ['no lane at all', { transcription_source: { lane_ids: [], lane_id: null } }, false],
    ['a scripted group', { script_id: 's1' }, false],
    ['a group with takes', { takes: [{ take: 1 }] }, false],
    ['a transcript without lines', { transcript: { status: 'complete', lines: [] } }, false],
    ['no transcript', { transcript: null }, false],
  ]) assert.equal(SP._eligible(interview('g', extra)), eligible, why);
  assert.deepEqual(plain(SP._laneIdsOf(interview('g', { transcription_lane_ids: ['', 'L4', 3] }))), ['L4']);

  const groups = [interview('a'), interview('b'), interview('c', { transcript: null })];
  const faces = await world({ groups, seams: { _groupIsNonInterviewFace: (g) => g.id === 'b' } });
  assert.deepEqual(plain(faces.SP._pending().map((g) => g.id)), ['a']);
  for (const seams of [
    { _projectIsScripted: () => true },
    { projectHoldsDocument: () => true, _analysisSuppressed: () => true },
  ]) assert.equal((await world({ groups, seams })).SP._pending().length, 0);
  assert.equal((await world({ groups, seams: { projectHoldsDocument: () => true, _analysisSuppressed: () => false } })).SP._pending().length, 2);
});

test('the request sends each group as an export would, with the handles and the project mode', async () => {
  const g = interview('a', { short_code: null, transcription_track: null, extra_member: 'kept out', regions: [pause(1, 5)],
    concat_start_secs: 3.5, sync_result: { reference_file: '/m/a.wav', file_offsets: [] } });
  const w = await world({ groups: [g], mode: 'intimate' });
  w.win.effectiveThresholds.replace(() => ({ silence_threshold: 30 }));
  await w.SP.schedule('open');
  const [args] = w.runs();
  assert.deepEqual(Object.keys(args), ['groups', 'handlesFrames', 'projectMode']);
  assert.equal(args.handlesFrames, 24);
  assert.equal(args.projectMode, 'intimate');
  const [sent] = args.groups;
  assert.equal(sent.extra_member, undefined);
  assert.deepEqual({ short_code: sent.short_code, transcription_track: sent.transcription_track, script_id: sent.script_id },
    { short_code: '', transcription_track: 1, script_id: null });
  assert.deepEqual(sent.regions, [pause(1, 5)]);
  assert.deepEqual(sent.transcription_lane_ids, ['L1']);
  assert.equal(sent.silence_threshold_secs, 30);
  assert.equal(sent.concat_start_secs, 3.5);
  assert.equal(sent.sync_reference_file, '/m/a.wav');
  assert.deepEqual(plain(w.win.exportGroupWire(g)), Object.fromEntries(Object.keys(w.win.exportGroupWire(g)).map((k) => [k, sent[k]])));

  const none = await world({ groups: [g] });
  none.win.setHandlesFrames(0);
  await none.SP.schedule('open');
  assert.equal(none.runs()[0].handlesFrames, 0);
  assert.equal(none.runs()[0].projectMode, null);
});

test('three requests during one batch make exactly one more batch', async () => {
  const held = deferred();
  let n = 0;
  const w = await world({ groups: [interview('a')], answer: () => (++n === 1 ? held.promise : [answerFor('a', [])]) });
  const first = w.SP.schedule('open');
  assert.equal(w.SP._running(), true);
  for (const reason of ['regroup', 'transcribed', 'analysis']) assert.equal(w.SP.schedule(reason), first);
  assert.equal(w.runs().length, 1);
  held.resolve([answerFor('a', [pause(2, 6)])]);
  await first;
  assert.equal(w.runs().length, 2);
  assert.equal(w.SP._running(), false);
  await w.SP.schedule('open');
  assert.equal(w.runs().length, 3);
  // Nothing to listen to: no call, and a promise that is already settled.
  const empty = await world({ groups: [interview('a', { transcript: null })] });
  await empty.SP.schedule('open');
  assert.equal(empty.runs().length, 0);
});

test('a batch superseded by cancel keeps its answer and its progress to itself', async () => {
  const held = deferred();
  const g = interview('a', { regions: [pause(10, 14)] });
  const w = await world({ groups: [g], answer: () => held.promise });
  const run = w.SP.schedule('open');
  assert.equal(w.status(), 'Listening for pauses \u00b7 0 of 1 interview');
  const gen = w.SP._generation();
  w.SP.cancel();
  assert.equal(w.SP._generation(), gen + 1);
  assert.equal(w.SP._running(), false);
  assert.equal(w.status(), null);
  w.emit('export-progress', { phase: 'regions', i: 1, n: 1 });
  assert.equal(w.status(), null);
  held.resolve([answerFor('a', [pause(2, 6)], { unheard: ['no transcription roll covers it'] })]);
  await run;
  assert.deepEqual(plain(g.regions), [pause(10, 14)]);
  assert.deepEqual([w.saves(), w.invalidated(), w.messages.length, w.SP._found()], [0, 0, 0, 0]);
  assert.equal(w.status(), null);
  assert.equal(w.listening(), 0);
  // A failure that arrives late says nothing either.
  const late = deferred();
  const f = await world({ groups: [interview('a')], answer: () => late.promise });
  const failing = f.SP.schedule('open');
  f.SP.cancel();
  late.reject('the pause pass failed to run: gone');
  await failing;
  assert.deepEqual(f.messages, []);
});

test('merging keeps decided pauses and other kinds, replaces undecided ones and adds nothing twice', async () => {
  const { SP } = await world({ groups: [] });
  const kept = [{ kind: 'silence', start_secs: 20, end_secs: 24.0008, decision: 'cut' }, { kind: 'production_talk', start_secs: 40, end_secs: 45, decision: 'leave' }];
  const existing = [pause(40, 45), talk(30, 33), pause(20, 24), pause(5, 9), { ...pause(40, 45), kind: 'production_talk' }];
  const fresh = [pause(50.0005, 54.0005), pause(1, 4.5), pause(20.0005, 23.9995), talk(60, 70), null];
  const merged = plain(SP._mergeRegions([...existing, pause(50, 54)], fresh, kept));
  assert.deepEqual(merged.map((r) => [r.kind, r.start_secs, r.end_secs]), [
    ['silence', 1, 4.5],
    ['silence', 20, 24],
    ['production_talk', 30, 33],
    ['production_talk', 40, 45],
    ['silence', 50.0005, 54.0005],
  ]);
  // The undecided 50–54 gave way to the fresh one; a fresh one 1 ms off a decided one is the same.
  const near = plain(SP._mergeRegions([pause(20, 24)], [pause(20.0009, 24.0009), pause(20.0011, 24)], kept));
  assert.deepEqual(near.map((r) => r.start_secs), [20, 20.0011]);
});

test('found pauses are counted on the merged lists, crew talk left out, and notes are shown once until cancel', async () => {
  const a = interview('a', { regions: [talk(30, 33), talk(60, 62), pause(90, 95)],
    region_kept: [{ kind: 'silence', start_secs: 90, end_secs: 95, decision: 'leave' }] });
  const b = interview('b', { subject_name: '', region_kept: undefined });
  const answer = () => [
    answerFor('a', [pause(10, 14), pause(40, 44)], { unheard: ['no transcription roll covers it', 'no transcription roll covers it'] }),
    answerFor('b', [pause(5, 9)], { subject_name: '', unheard: ['the aligner is not installed'] }),
    answerFor('gone', [pause(1, 5)]),
  ];
  const w = await world({ groups: [a, b], answer });
  await w.SP.schedule('open');
  assert.equal(w.SP._found(), 4);
  assert.equal(w.status(), 'Found 4 pauses inside answers');
  assert.equal(w.dot(), 'var(--green)');
  assert.deepEqual(a.regions.map((r) => r.kind), ['silence', 'production_talk', 'silence', 'production_talk', 'silence']);
  assert.deepEqual(plain(b.region_kept), []);
  assert.deepEqual([w.saves(), w.invalidated()], [1, 1]);
  const notes = [
    ['Pauses: Subject a \u2014 no transcription roll covers it', 7000],
    ['Pauses: this interview \u2014 the aligner is not installed', 7000],
  ];
  assert.deepEqual(w.messages, notes);
  await w.SP.schedule('regroup');
  assert.deepEqual(w.messages, notes);
  assert.equal(w.SP._found(), 4);
  w.SP.cancel();
  await w.SP.schedule('open');
  assert.deepEqual(w.messages, [...notes, ...notes]);
});

test('progress of the pause pass moves the status; other export phases leave it alone', async () => {
  const held = deferred();
  const w = await world({ groups: [interview('a'), interview('b'), interview('c')], answer: () => held.promise });
  const run = w.SP.schedule('open');
  assert.equal(w.status(), 'Listening for pauses \u00b7 0 of 3 interviews');
  assert.equal(w.dot(), 'var(--brand)');
  for (const [payload, after] of [
    [{ phase: 'regions', i: 2, n: 3 }, '1 of 3 interviews'],
    [{ phase: 'build', i: 3, n: 3 }, '1 of 3 interviews'],
    [{ phase: 'bwf', i: 1, n: 10 }, '1 of 3 interviews'],
    [{ phase: 'regions', i: 0, n: 3 }, '1 of 3 interviews'],
    [{ phase: 'regions', i: 1, n: 0 }, '1 of 3 interviews'],
    [{ phase: 'regions', i: 9, n: 4 }, '4 of 4 interviews'],
    [null, '4 of 4 interviews'],
  ]) {
    w.emit('export-progress', payload);
    assert.equal(w.status(), `Listening for pauses \u00b7 ${after}`, JSON.stringify(payload));
  }
  held.resolve([]);
  await run;
  assert.equal(w.status(), 'No pauses over 3 s inside answers');
  assert.equal(w.listening(), 0);
});

test('the status texts, and a status turned off until the next batch', async () => {
  const { SP } = await world({ groups: [] });
  for (const [state, text] of [
    [{ state: 'running', done: 0, total: 1 }, 'Listening for pauses \u00b7 0 of 1 interview'],
    [{ state: 'running', done: 2, total: 5 }, 'Listening for pauses \u00b7 2 of 5 interviews'],
    [{ state: 'finished', found: 1 }, 'Found 1 pause inside answers'],
    [{ state: 'finished', found: 3 }, 'Found 3 pauses inside answers'],
    [{ state: 'finished', found: 0 }, 'No pauses over 3 s inside answers'],
    [{ state: 'not-run' }, ''],
    [undefined, ''],
  ]) assert.equal(SP._statusText(state), text);

  const w = await world({ groups: [interview('a')], answer: () => [answerFor('a', [pause(1, 5)])] });
  assert.equal(w.SP.statusLine({ state: 'finished', found: 2 }), 'Found 2 pauses inside answers');
  assert.equal(w.status(), 'Found 2 pauses inside answers');
  w.SP.statusLine({ state: 'not-run' });
  assert.equal(w.status(), null);
  w.SP.hideStatus();
  assert.equal(w.SP.statusLine({ state: 'finished', found: 2 }), '');
  assert.equal(w.status(), null);
  await w.SP.schedule('open');
  assert.equal(w.status(), 'Found 1 pause inside answers');
});

test('a pass that cannot run says why for 8 s and leaves the groups alone', async () => {
  const g = interview('a', { regions: [pause(1, 5)] });
  const w = await world({ groups: [g], answer: () => Promise.reject('No audio could be read, so no pause was measured.') });
  await w.SP.schedule('open');
  assert.deepEqual(w.messages, [['No audio could be read, so no pause was measured.', 8000]]);
  assert.deepEqual(w.warnings, ['[pauses] the pause pass could not run: Error: No audio could be read, so no pause was measured.']);
  assert.equal(w.status(), null);
  assert.deepEqual(plain(g.regions), [pause(1, 5)]);
  assert.equal(w.saves(), 0);
  assert.equal(w.listening(), 0);

  // A build without the pass keeps quiet about it.
  for (const missing of ['compute_silence_regions is not available in this build', 'Command compute_silence_regions not found']) {
    const older = await world({ groups: [interview('a')], answer: () => Promise.reject(missing) });
    await older.SP.schedule('open');
    assert.deepEqual([older.messages, older.status(), older.warnings.length], [[], null, 1]);
  }

  // Without a bridge the call fails like any other.
  const bare = await world({ groups: [interview('a')] });
  bare.win.tobrelBridge = undefined;
  await bare.SP.schedule('open');
  assert.deepEqual(bare.messages, [['The Tobrel core is not connected.', 8000]]);
});
