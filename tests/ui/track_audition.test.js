'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { loadPageScripts } from './load.js';
const { escapeHtml } = await loadPageScripts(['scripts/escape.js']);

const SCRIPTS = ['scripts/escape.js', 'scripts/bridge.js', 'scripts/page-logic.js', 'scripts/ingest/track-audition.js'];

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}
const settle = () => new Promise((r) => setImmediate(r));

// A page with a stubbed core: `handlers[command](args)` answers (a promise may hold the run),
// `emit` plays an event to the page's listeners.
async function world({ groups, scripts, handlers = {}, projectPath = '/p/project.tobrel' }) {
  const calls = [];
  const listeners = new Map();
  const elements = new Map();
  const texts = [];
  const element = (id) => {
    if (!elements.has(id)) {
      let text = '';
      elements.set(id, {
        id, hidden: true, style: {},
        get textContent() { return text; },
        set textContent(v) { text = v; if (id === 'status-audition-notice' && texts[texts.length - 1] !== v) texts.push(v); },
      });
    }
    return elements.get(id);
  };
  const drawer = [];
  let saves = 0;
  const win = await loadPageScripts(SCRIPTS, {
    setImmediate,
    document: { getElementById: element },
    tobrelBridge: {
      invoke(command, args) {
        calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
        const h = handlers[command];
        return Promise.resolve(h ? h(args) : null);
      },
      listen(name, handler) {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(handler);
        return () => listeners.get(name).delete(handler);
      },
    },
  });
  win.updateProgressDrawer.replace((state) => drawer.push({ ...state }));
  win.hideProgressDrawer.replace(() => drawer.push('hidden'));
  win.setInterviewGroups(groups);
  win.setProjectScripts(scripts);
  win.setProjectPath(projectPath);
  win.saveProject.replace(() => { saves += 1; return Promise.resolve(); });
  return {
    win, calls, drawer, texts, TA: win.TrackAudition,
    emit: (name, payload) => { for (const h of [...(listeners.get(name) || [])]) h({ event: name, payload }); },
    of: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    status: () => (element('status-audition-item').hidden ? null : element('status-audition-notice').textContent),
    dot: () => element('status-audition-dot').style.background,
    saves: () => saves,
  };
}

const script = (id, lines, extra = {}) => ({ id, title: `Scene ${id}`, language: 'English', lines: lines.map((text, i) => ({ number: i + 1, text })), ...extra });
const roll = (path, extra = {}) => ({ path, filename: path.split('/').pop(), file_type: 'audio', audio_track_count: 3, ...extra });
const group = (id, files, extra = {}) => ({ id, script_id: 's1', transcription_track: 1, files, ...extra });

test('the staleness key matches an independent reference of its hash', async () => {
  const lines = [[1, '  Ça va, Señor?  '], [2, 'Naïve café 🎬 take'], [0, 'ÉMOJI 😀 END']];
  const reference = execFileSync('/usr/bin/python3', ['-c', `
import json, sys
h = 5381
text = "".join("%d%s" % (n, t.strip().lower()) for n, t in json.loads(sys.argv[1]))
units = text.encode("utf-16-le")
for i in range(0, len(units), 2):
    h = ((h * 33) % 2**32) ^ (units[i] | units[i + 1] << 8)
print("%x" % h)`, JSON.stringify(lines)]).toString().trim();
  const { logic } = (await world({ groups: [], scripts: [] })).TA;
  assert.equal(logic.linesHash(lines), reference);
  const key = logic.stalenessKey({ id: 's9', language: 'spa-MX', lines }, 2);
  assert.equal(key, `s9:3:${reference}:2:es`);
});

test('renaming a line or changing the transcription track makes every roll of the script stale', async () => {
  const scripts = [script('s1', ['Good morning, everyone!', '  ', 'Hello world.'])];
  const g = group('g1', [roll('/m/a.wav'), roll('/m/b.wav'), roll('/m/mono.wav', { audio_track_count: 1 }), { path: '/m/v.mov', file_type: 'video', audio_track_count: 2 }]);
  const w = await world({ groups: [g], scripts });
  const { logic } = w.TA;
  const first = logic.staleBatch();
  assert.equal(first.rolls, 2);
  assert.deepEqual(JSON.parse(JSON.stringify(first.entries)), [{ group_id: 'g1', language: 'English', lines: [[1, 'Good morning, everyone!'], [3, 'Hello world.']],
    rolls: [{ path: '/m/a.wav', filename: 'a.wav', incumbent: 0 }, { path: '/m/b.wav', filename: 'b.wav', incumbent: 0 }] }]);
  const key = first.keys.get('g1');
  for (const f of g.files.slice(0, 2)) f.track_audition = { status: 'ok', track: 0, incumbent: 0, channels: 3, key };
  assert.equal(logic.staleBatch().rolls, 0);
  // Case and surrounding blanks do not count.
  scripts[0].lines[0].text = '  GOOD MORNING, everyone! ';
  assert.equal(logic.staleBatch().rolls, 0);
  const cases = [
    ['a renamed line', () => { scripts[0].lines[2].text = 'Hello there.'; }, () => { scripts[0].lines[2].text = 'Hello world.'; }],
    ['a renumbered line', () => { scripts[0].lines[2].number = 4; }, () => { scripts[0].lines[2].number = 3; }],
    ['another transcription track', () => { g.transcription_track = 2; }, () => { g.transcription_track = 1; }],
    ['a Spanish script', () => { scripts[0].language = 'Spanish'; }, () => { scripts[0].language = 'English'; }],
  ];
  for (const [name, change, undo] of cases) {
    change();
    assert.equal(logic.staleBatch().rolls, 2, name);
    undo();
    assert.equal(logic.staleBatch().rolls, 0, `${name} undone`);
  }
});

test('a roll with an override is never auditioned and the export sends the override', async () => {
  const over = roll('/m/o.wav', { listening_track_override: 2 });
  const g = group('g1', [over, roll('/m/a.wav')]);
  const w = await world({ groups: [g], scripts: [script('s1', ['Hello world.'])] });
  assert.deepEqual(w.TA.logic.staleBatch().entries[0].rolls.map((r) => r.path), ['/m/a.wav']);
  const cases = [
    [over, { listening_track: 2, listening_track_origin: 'override', listening_track_channels: 3 }],
    [roll('/m/x', { listening_track_override: 1, track_audition: { status: 'ok', track: 0, channels: 4 } }),
      { listening_track: 1, listening_track_origin: 'override', listening_track_channels: 4 }],
    [roll('/m/x', { listening_track_override: -1, track_audition: { status: 'ok', track: 0, channels: 4 } }), null],
    [roll('/m/x', { track_audition: { status: 'ok', track: 1, channels: 2 } }), { listening_track: 1, listening_track_origin: 'audition', listening_track_channels: 2 }],
    [roll('/m/x', { track_audition: { status: 'no_model', track: 0, channels: 0 } }), null],
    [roll('/m/x'), null],
  ];
  for (const [file, want] of cases) assert.deepEqual(JSON.parse(JSON.stringify(w.TA.wireFor(file))), want);
});

test('three rolls, one without a model and one switched: verdicts stored, project saved, then the warm-up', async () => {
  const files = [roll('/m/a.wav'), roll('/m/b.wav'), roll('/m/c.wav')];
  const g = group('g1', files);
  const warmed = deferred();
  let w;
  const report = (path, status, track) => ({ group_id: 'g1', path, filename: path.split('/').pop(), status, track, incumbent: 0,
    channels: status === 'ok' ? 3 : 0, model: 'en', table: status === 'ok' ? [{ ch: 0, label: null, found: 1, mean: -0.5, screened: false }, { ch: 1, label: 'Lav', found: 2, mean: -0.2, screened: false }] : [] });
  w = await world({
    groups: [g], scripts: [script('s1', ['Hello world.'])],
    handlers: {
      audition_roll_tracks: () => {
        assert.equal(w.status(), 'Listening for the best track · 3 rolls');
        w.emit('track-audition-progress', report('/m/a.wav', 'ok', 1));
        assert.equal(w.status(), 'Listening for the best track · 1 of 3 rolls');
        w.emit('track-audition-progress', report('/m/b.wav', 'no_model', 0));
        w.emit('track-audition-progress', report('/m/c.wav', 'ok', 0));
        return { completed: 2, cancelled: false, no_model: 1 };
      },
      warm_performance_emissions: () => {
        warmed.resolve();
        for (const [p, status] of [['/m/a.wav', 'built'], ['/m/b.wav', 'cached'], ['/m/c.wav', 'unreadable']])
          w.emit('script-report-progress', { group_id: 'g1', path: p, filename: '', status });
        return { cached: 0, built: 3, no_model: 0, unreadable: 0, cancelled: false }; },
    },
  });
  const done = w.TA.schedule('open');
  await warmed.promise;
  assert.equal(w.of('audition_roll_tracks').length, 1);
  assert.equal(w.saves(), 1);
  const key = w.TA.logic.staleBatch().rolls === 0 && files[0].track_audition.key;
  assert.ok(key && key.startsWith('s1:1:'));
  assert.deepEqual(JSON.parse(JSON.stringify(files[0].track_audition)), { status: 'ok', track: 1, incumbent: 0, channels: 3, model: 'en',
    table: [{ ch: 0, label: null, found: 1, screened: false }, { ch: 1, label: 'Lav', found: 2, screened: false }], key });
  assert.equal(files[1].track_audition.status, 'no_model');
  // The warm-up listens where the audition chose.
  assert.deepEqual(w.of('warm_performance_emissions')[0].groups[0].rolls.map((r) => [r.path, r.track]), [['/m/a.wav', 1], ['/m/b.wav', 0], ['/m/c.wav', 0]]);
  await done;
  assert.deepEqual(w.texts, ['Listening for the best track · 3 rolls', 'Listening for the best track · 1 of 3 rolls',
    'Listening for the best track · 2 of 3 rolls', 'Listening for the best track · 3 of 3 rolls', 'Listened to 3 rolls · 1 switched',
    'Verifying takes · 1 slate', 'Verifying takes · 1 of 1 slate', 'Takes verified · 1 slate']);
  assert.equal(w.dot(), 'var(--green)');
});

test('a document warm-up shows a growing percentage from chunk events before any roll ends', async () => {
  const scripts = [script('d1', ['First line here.'], { source: 'document' }), script('d2', ['Second line.'], { source: 'document' })];
  const g = { id: 'g1', files: [roll('/m/a.wav', { audio_track_count: 1, doc_scripts: [{ script_id: 'd1' }, { script_id: 'd2' }] }), roll('/m/b.wav', { audio_track_count: 1 })] };
  const seen = [];
  const held = deferred();
  const w = await world({
    groups: [g], scripts,
    handlers: {
      warm_performance_emissions: (args) => {
        assert.deepEqual(JSON.parse(JSON.stringify(args.groups)), [{ group_id: 'g1', language: 'English', lines: [[1, 'First line here.'], [1, 'Second line.']],
          rolls: [{ path: '/m/a.wav', filename: 'a.wav', incumbent: 0, track: 0 }, { path: '/m/b.wav', filename: 'b.wav', incumbent: 0, track: 0 }] }]);
        for (const chunk of [1, 2, 3]) {
          w.emit('script-report-progress', { group_id: 'g1', path: '/m/a.wav', filename: 'a.wav', status: 'listening', chunk, chunks: 4 });
          seen.push(w.status());
        }
        w.emit('script-report-progress', { group_id: 'g1', path: '/m/a.wav', filename: 'a.wav', status: 'built' });
        seen.push(w.status());
        return held.promise;
      },
    },
  });
  const run = w.TA.schedule('open');
  await settle();
  assert.deepEqual(seen, ['Listening · 12 %', 'Listening · 25 %', 'Listening · 37 %', 'Listening · 50 %']);
  assert.equal(w.TA.warmProgress().running, true);
  held.resolve({});
  await run;
  assert.equal(w.status(), 'Listened to 1 of 2 rolls');
  assert.equal(w.TA.warmProgress().outcome, 'stopped');
  assert.equal(w.of('audition_roll_tracks').length, 0, 'mono rolls are not auditioned');
});

test('a transcription starting during a background audition cancels the audition and the warm-up', async () => {
  const g = group('g1', [roll('/m/a.wav'), roll('/m/b.wav')]);
  const warmHeld = deferred();
  const auditionHeld = deferred();
  const w = await world({
    groups: [g], scripts: [script('s1', ['Hello world.'])],
    handlers: {
      warm_performance_emissions: () => warmHeld.promise,
      cancel_performance_warm: () => { warmHeld.resolve({ cancelled: true }); return null; },
      audition_roll_tracks: () => auditionHeld.promise,
      cancel_roll_audition: () => { auditionHeld.resolve({ completed: 1, cancelled: true, no_model: 0 }); return null; },
    },
  });
  // A warm-up from before, still running, when the rolls became stale.
  for (const f of g.files) f.track_audition = { status: 'ok', track: 0, incumbent: 0, channels: 3, key: w.TA.logic.staleBatch().keys.get('g1') };
  const warmRun = w.TA.warmSchedule('open');
  for (const f of g.files) delete f.track_audition;
  const run = w.TA.schedule('regroup');
  await settle();
  assert.equal(w.TA.busy(), true);
  w.win.setTranscriptionInFlight(true);
  w.emit('track-audition-progress', { group_id: 'g1', path: '/m/a.wav', status: 'ok', track: 0, incumbent: 0, channels: 3, model: 'en', table: [] });
  await run;
  await warmRun;
  assert.equal(w.of('cancel_roll_audition').length, 1);
  assert.equal(w.of('cancel_performance_warm').length, 1);
  assert.equal(w.of('warm_performance_emissions').length, 1, 'no warm-up after a cancelled audition');
  assert.equal(w.TA.busy(), false);
  // Late events of the cancelled run change nothing.
  w.emit('track-audition-progress', { group_id: 'g1', path: '/m/b.wav', status: 'ok', track: 2, incumbent: 0, channels: 3, model: 'en', table: [] });
  assert.equal(g.files[1].track_audition, undefined);
});

test('before an export the warm-up is cancelled and the stale rolls are auditioned with the drawer', async () => {
  const g = group('g1', [roll('/m/a.wav'), roll('/m/b.wav')]);
  const warmHeld = deferred();
  let w;
  w = await world({
    groups: [g], scripts: [script('s1', ['Hello world.'])],
    handlers: {
      warm_performance_emissions: () => warmHeld.promise,
      cancel_performance_warm: () => { warmHeld.resolve({ cancelled: true }); return null; },
      audition_roll_tracks: () => {
        assert.equal(w.of('cancel_performance_warm').length, 1, 'the warm-up is cancelled first');
        w.emit('track-audition-progress', { group_id: 'g1', path: '/m/a.wav', status: 'ok', track: 1, incumbent: 0, channels: 3, model: 'en', table: [] });
        return { completed: 1, cancelled: false, no_model: 0 };
      },
    },
  });
  for (const f of g.files) f.track_audition = { status: 'ok', track: 0, incumbent: 0, channels: 3, key: w.TA.logic.staleBatch().keys.get('g1') };
  const warmRun = w.TA.warmSchedule('open');
  for (const f of g.files) delete f.track_audition;
  await w.TA.ensureBeforeExport();
  await warmRun;
  assert.deepEqual(w.drawer, [
    { label: 'Listening for the best track', detail: '0 of 2 rolls', progress: 0, status: 'processing' },
    { label: 'Listening for the best track', detail: '1 of 2 rolls', progress: 50, status: 'processing' },
    'hidden',
  ]);
  assert.equal(w.status(), 'Listened to 1 of 2 rolls');
  assert.equal(w.dot(), 'var(--text-dim)');
  assert.deepEqual(JSON.parse(JSON.stringify(w.TA.wireFor(g.files[0]))), { listening_track: 1, listening_track_origin: 'audition', listening_track_channels: 3 });
  assert.equal(w.of('warm_performance_emissions').length, 1, 'the export starts no warm-up');
});

test('the status texts and dots', async () => {
  const { TA } = await world({ groups: [], scripts: [] });
  const cases = [
    [{ state: 'running', rolls: 1 }, 'Listening for the best track · 1 roll', 'var(--brand)'],
    [{ state: 'running', rolls: 4, reported: 2 }, 'Listening for the best track · 2 of 4 rolls', 'var(--brand)'],
    [{ state: 'done', rolls: 2, noModel: true }, 'Listened to 2 rolls · aligner not installed', 'var(--text-dimmer)'],
    [{ state: 'done', rolls: 1, switched: 0 }, 'Listened to 1 roll · none switched', 'var(--green)'],
    [{ state: 'done', rolls: 3, switched: 1 }, 'Listened to 3 rolls · 1 switched', 'var(--green)'],
    [{ state: 'partial', rolls: 3, reported: 1 }, 'Listened to 1 of 3 rolls', 'var(--text-dim)'],
    [{ state: 'verifying', document: true, fraction: 0.999 }, 'Listening · 99 %', 'var(--brand)'],
    [{ state: 'verified', document: true, rolls: 1 }, 'Listened to 1 roll', 'var(--green)'],
    [{ state: 'verify-partial', document: true, rolls: 5, reported: 2 }, 'Listened to 2 of 5 rolls', 'var(--text-dim)'],
    [{ state: 'verifying', slates: 2 }, 'Verifying takes · 2 slates', 'var(--brand)'],
    [{ state: 'verifying', slates: 3, slatesDone: 1 }, 'Verifying takes · 1 of 3 slates', 'var(--brand)'],
    [{ state: 'verified', slates: 1 }, 'Takes verified · 1 slate', 'var(--green)'],
    [{ state: 'verify-partial', slates: 2, slatesDone: 1 }, 'Verified 1 of 2 slates', 'var(--text-dim)'],
    [{}, '', 'var(--text-dimmer)'],
  ];
  for (const [record, text, dot] of cases) assert.deepEqual({ ...TA.statusLine(record) }, { text, dot }, JSON.stringify(record));
});

test('the inspector block: channel names, choices and what each channel said, escaped', async () => {
  const evil = '<img src=x onerror=alert(1)>';
  const table = [{ ch: 0, label: 'Boom', found: 1, screened: false }, { ch: 1, label: evil, found: 3, screened: false }, { ch: 2, label: null, found: null, screened: true }];
  const files = [
    roll('/m/switched.wav', { track_audition: { status: 'ok', track: 1, incumbent: 0, channels: 3, table } }),
    roll('/m/kept.wav', { track_audition: { status: 'ok', track: 0, incumbent: 0, channels: 3, table: [{ ch: 0, label: null, found: 0, screened: false }] } }),
    roll('/m/quiet.wav', { track_audition: { status: 'ok', track: 2, incumbent: 0, channels: 3, table } }),
    roll('/m/mine.wav', { listening_track_override: 2, track_audition: { status: 'ok', track: 1, incumbent: 0, channels: 3, table } }),
    roll('/m/bare.wav', { listening_track_override: 1 }),
    roll('/m/nomodel.wav', { track_audition: { status: 'no_model', track: 0, incumbent: 0, channels: 0, table: [] } }),
    roll('/m/new.wav'),
    roll('/m/mono.wav', { audio_track_count: 1 }),
  ];
  const g = group('g1', files);
  const scripts = [script('s1', ['Hello world.']), script('d1', ['x'], { title: `Doc ${evil}` }), script('d2', ['y'], { title: ' ' })];
  const w = await world({ groups: [g], scripts });
  const html = w.TA.transcriptionRowsHtml(g, ['Ch1', 'Lav mic', 'Ch3'], escapeHtml, escapeHtml);
  const rows = [...html.matchAll(/<span class="listen-file">(.*?)<\/span><span class="listen-channel">(.*?)<\/span><span class="listen-why">(.*?)<\/span>/g)].map((m) => m.slice(1));
  assert.deepEqual(rows, [
    ['switched.wav', '&lt;img src=x onerror=alert(1)&gt; (ch 2)', 'chosen by listening · heard 3 lines (was heard 1 line)'],
    ['kept.wav', 'Ch 1', 'chosen by listening · nothing heard'],
    ['quiet.wav', 'Ch 3', 'chosen by listening · silent (was heard 1 line)'],
    ['mine.wav', 'Ch 3', 'your choice · silent'],
    ['bare.wav', 'Lav mic (ch 2)', 'your choice'],
    ['nomodel.wav', 'Ch 1', 'aligner not installed'],
    ['new.wav', 'Ch 1', 'not listened to yet'],
  ]);
  assert.ok(html.startsWith('<div class="listen-block"><div class="insp-section-label">Listening</div>'));
  assert.ok(!html.includes('<img'));

  // Groups without their own script name their documents; an interview group shows nothing.
  const docGroup = { id: 'g2', files: [roll('/m/d.wav', { doc_scripts: [{ script_id: 'd1' }, { script_id: 'd2' }] })] };
  const texts = (grp) => (w.TA.transcriptionRowsHtml(grp, [], escapeHtml, escapeHtml).match(/<div class="listen-scripts">(.*?)<\/div>/) || [])[1];
  assert.equal(texts(docGroup), 'Doc &lt;img src=x onerror=alert(1)&gt; · Untitled');
  assert.equal(texts({ id: 'g3', script_id: 'gone', files: [] }), 'no script attached — nothing to listen for');
  assert.equal(w.TA.transcriptionRowsHtml({ id: 'g4', files: [roll('/m/i.wav')] }, [], escapeHtml, escapeHtml), '');

  // While a batch holds the group's rolls.
  const held = deferred();
  const w2 = await world({ groups: [group('g1', [roll('/m/a.wav'), roll('/m/b.wav')])], scripts, handlers: { audition_roll_tracks: () => held.promise } });
  const g2 = w2.win.interviewGroups()[0];
  const run = w2.TA.schedule('open');
  w2.emit('track-audition-progress', { group_id: 'g1', path: '/m/a.wav', status: 'ok', track: 0, incumbent: 0, channels: 3, model: 'en', table: [] });
  const during = w2.TA.transcriptionRowsHtml(g2, [], escapeHtml, escapeHtml);
  assert.match(during, /<div class="listen-progress">listening · 1 of 2 rolls<\/div>/);
  assert.match(during, /b\.wav<\/span><span class="listen-channel">Ch 1<\/span><span class="listen-why">listening…/);
  w2.TA.warmSchedule = () => Promise.resolve();
  held.resolve({});
  await run;
});

test('a warm-up whose every roll finds no aligner says the takes were not verified, and why', async () => {
  // Mono rolls: nothing to audition, so the warm-up runs at once.
  const g = group('g1', [roll('/m/a.wav', { audio_track_count: 1 }), roll('/m/b.wav', { audio_track_count: 1 })]);
  const statuses = [['no_model', 'no_model'], ['no_model', 'built']];
  for (const [first, second] of statuses) {
    const w = await world({
      groups: [g], scripts: [script('s1', ['Hello world.'])],
      handlers: {
        warm_performance_emissions: () => {
          for (const [p, status] of [['/m/a.wav', first], ['/m/b.wav', second]]) w.emit('script-report-progress', { group_id: 'g1', path: p, filename: '', status });
          return { cancelled: false };
        },
      },
    });
    await w.TA.schedule('open');
    const heard = second !== 'no_model';
    assert.equal(w.status(), heard ? 'Takes verified · 1 slate' : 'Takes not verified · aligner not installed');
    assert.equal(w.TA.warmProgress().words, w.status(), 'the script report reads the same words');
    assert.equal(w.dot(), heard ? 'var(--green)' : 'var(--text-dimmer)');
  }
});
