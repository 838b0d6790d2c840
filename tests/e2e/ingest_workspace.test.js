'use strict';

// The ingest workspace in the page: the project's life cycle against the real core
// (tobrel-testhost), the save queue, the epoch guard, undo and redo, and file intake. Commands
// the core does not have yet (the folder scan, RAW checks) are answered by the recorded fake.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, screenshotPath, tempDir, sharedForTests } = require('./support');
const records = require('./records');

const { WORKSPACE_ANSWERS, groupRecord, projectRecord, openFakeProject } = records;

const shared = sharedForTests({ server: true, host: true });
const media = tempDir('tobrel-ingest-media-');
test.after(() => fs.rmSync(media, { recursive: true, force: true }));

function makeClip(name, { rate = 25, tc = '01:00:00:00', secs = 1 } = {}) {
  const out = path.join(media, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=96x54:rate=${rate}`,
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000', '-t', String(secs), '-timecode', tc,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', out]);
  return out;
}

async function emit(event, payload) {
  const res = await fetch(`${shared.host.url}__test/emit`, { method: 'POST', body: JSON.stringify({ event, payload }) });
  assert.equal(res.status, 204);
}

// A page on the real core with no project open and no start-up open still to come.
async function realPage() {
  shared.host.resetData();
  const opened = await openPage(shared.browser, shared.host.url, { fake: false });
  await opened.page.waitForSelector('#welcome-overlay:not([hidden])');
  await opened.page.click('#welcome-dismiss');
  await opened.page.waitForFunction(() => window.__fake === undefined && !!window.__page && typeof __page.projectEpoch === 'function');
  return opened;
}

// A one-second camera clip with timecode from its container, as the clips made here.
const fileRecord = (p, extra = {}) => records.fileRecord(p, {
  duration_secs: 1, duration_display: '00:00:01', timecode_start: '01:00:00:00', timecode_status: 'ok',
  timecode_source: 'container', has_valid_tc: true, ...extra,
});

// Two transcribed groups with overrides, and a project whose every list holds something, so a
// round trip that drops a member shows.
function savedProject() {
  const group = (id, name, files) => ({
    ...groupRecord(id, name, files, { status: 'pending', lane_offsets_manual: {} }),
    transcription_track: 2, mode_override: 'intimate', silence_threshold_override: 12.5, transcript: { status: 'complete', lines: [] },
  });
  return projectRecord([
    group('g-ana', 'Ana', [fileRecord('/m/a1.mov', { lane_id: 'reel:A' }), fileRecord('/m/a2.mov', { lane_id: 'reel:A', track_audition: { best: 2 } })]),
    group('g-bo', 'Bo', [fileRecord('/m/b1.mov', { lane_id: 'reel:B' })]),
  ], {
    project_name: 'Round trip', brief_questions: ['Why?'], project_brief: 'A brief', thematic_anchors: ['home'],
    card_order: ['c1'], hero_quotes: [{ q: 1 }], pinned_themes: ['t'],
    export_options: { include_sync: true, include_bins: false, include_tobrels: true, include_hero: true, include_otb: true,
      include_transcripts: true, include_scripts: true, nle: 'resolve' },
    project_mode: 'corporate', include_non_primary_audio: false,
  });
}

const readStp = (p) => JSON.parse(fs.readFileSync(p, 'utf8'));
const withoutTimes = (d) => ({ ...d, updated_at: null });

test('a project saved by the core opens, takes an edit, saves and reopens whole', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const dir = tempDir('tobrel-roundtrip-');
  const stp = path.join(dir, 'Round_trip.stp');
  await shared.host.ipc('save_project', { path: stp, project: savedProject() });
  const original = readStp(stp);
  const { context, page, errors } = await realPage();
  try {
    assert.equal(await page.evaluate((p) => __page.openProjectFromPicker(p), stp), true);
    assert.equal(await page.$eval('#project-name', (e) => e.textContent), 'Round trip');
    assert.equal(await page.$$eval('#sources-list .file-row', (rows) => rows.length), 3);
    // Opening, and saving with no edit, write nothing: the file and its time stay as they were,
    // and "Saved" is the file's own time, not the open's.
    const written = fs.statSync(stp).mtimeMs;
    await page.evaluate(() => __page.saveProject());
    assert.deepEqual(readStp(stp), original);
    assert.equal(fs.statSync(stp).mtimeMs, written);
    const at = new Date(original.updated_at);  // an earlier day: its date is said too
    const two = (n) => String(n).padStart(2, '0');
    assert.equal(await page.$eval('#saved-ts', (e) => e.textContent),
      `Saved ${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ${two(at.getHours())}:${two(at.getMinutes())}`);

    await page.evaluate(() => __page.moveFileToGroup('/m/b1.mov', 'g-bo', 'g-ana'));
    await page.evaluate(() => __page.renameLane('g-ana', 'reel:A', '  Wide  '));
    // The move derives the group's lanes again (one per file while the core has no rule for them).
    await page.waitForFunction(() => __page.droppedFiles().every((f) => f.lane_id));
    await page.evaluate(() => __page.saveProject());
    const edited = readStp(stp);
    assert.equal(edited.created_at, original.created_at);
    assert.deepEqual(edited.groups.map((g) => g.id), ['g-ana']);
    assert.deepEqual(edited.groups[0].files.map((f) => [f.path, f.manually_assigned]),
      [['/m/a1.mov', false], ['/m/a2.mov', false], ['/m/b1.mov', true]]);
    // A lane name the editor typed is the group's camera name in the file.
    assert.deepEqual(edited.groups[0].camera_names, { 'reel:A': 'Wide' });

    // Reopen: the page's document is the file's document.
    await page.evaluate(() => __page.resetToEmptyState());
    assert.equal(await page.$eval('#project-name', (e) => e.textContent), 'No Project Open');
    await page.evaluate((p) => __page.openProjectFromPicker(p), stp);
    assert.deepEqual(await page.evaluate(() => __page.interviewGroups()[0].lane_names), { 'reel:A': 'Wide' });
    await page.evaluate(() => __page.saveProject());
    assert.deepEqual(withoutTimes(readStp(stp)), withoutTimes(edited));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('dropped clips are read by the core; a cancelled first save goes to the program\'s own folder, never beside the clips', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const a = makeClip('A001_C001.mov', { rate: 25, tc: '10:00:00:00' });
  const b = makeClip('A001_C002.mov', { rate: 24, tc: '11:30:00:12', secs: 2 });
  const { context, page, errors } = await realPage();
  try {
    await page.waitForFunction(() => window.__tobrelEvents && window.__tobrelEvents.readyState === 1);
    await emit('file-drag-enter', {});
    await page.waitForSelector('#left-panel-ingest.drop-active');
    await emit('file-drop', { paths: [a, b] });
    await page.waitForSelector('#new-project-modal:not([hidden])');
    assert.equal(await page.$eval('#left-panel-ingest', (e) => e.classList.contains('drop-active')), false);
    await page.evaluate(() => document.getElementById('new-project-confirm').click());
    await page.waitForFunction(() => document.querySelectorAll('#sources-list .file-row').length === 2);
    const rows = await page.$$eval('#sources-list .file-row', (r) => r.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(rows, ['A001_C001.mov 0m 1s 25 fps 10:00:00:00', 'A001_C002.mov 0m 2s 24 fps 11:30:00:12']);
    // The panel answers "cancel" here: the project goes to the folder for projects not yet
    // placed, and the status line says where; the media folder gets nothing.
    const stp = path.join(shared.host.home, 'data', 'com.velmora.tobrel', 'Projects', 'Untitled Project.stp');
    await page.waitForFunction(() => /^Saved \d\d:\d\d:\d\d$/.test(document.getElementById('saved-ts').textContent));
    assert.equal(await page.evaluate(() => __page.projectPath()), stp);
    assert.deepEqual(readStp(stp).groups.flatMap((g) => g.files.map((f) => f.path)), [a, b]);
    assert.equal(await page.$eval('#project-name', (e) => e.textContent), 'Untitled Project');
    assert.equal(await page.$eval('#status-unplaced-item', (e) => (e.hidden ? '' : e.textContent)),
      `Project saved to ${stp} — File › Save As… puts it where you want it`);
    assert.deepEqual(fs.readdirSync(media).filter((n) => n.endsWith('.stp')), []);
    await page.waitForFunction(() => /^Read 2 of 2 clips/.test(document.getElementById('status-step').textContent)
      || /not available in this build/.test(document.getElementById('status-step').textContent));
    await page.screenshot({ path: screenshotPath('ingest-drop-core.png') });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a drop whose kind dialog is backed out leaves the workspace empty; a project made and placed by timecode asks nothing at New Project', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const a = makeClip('A002_C001.mov', { tc: '14:42:10:00', secs: 2 });
  const b = makeClip('A002_C002.mov', { tc: '14:42:12:00', secs: 2 });
  const { context, page, errors } = await realPage();
  const state = () => page.evaluate(() => ({
    title: document.getElementById('project-name').textContent, path: __page.projectPath(),
    files: __page.droppedFiles().length, created: __page.isProjectCreated(),
    status: document.getElementById('status-step').textContent,
  }));
  try {
    await page.waitForFunction(() => window.__tobrelEvents && window.__tobrelEvents.readyState === 1);
    const empty = await state();
    await emit('file-drop', { paths: [a, b] });
    await page.waitForSelector('#new-project-modal:not([hidden])');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#new-project-modal', { state: 'hidden' });
    await page.waitForFunction(() => __page.droppedFiles().length === 0);
    assert.deepEqual(await state(), empty);

    // The same drop, and Continue: the project holds the two clips (none left over from the drop
    // backed out) and is saved. Opened again, its one camera is placed by timecode in the
    // background, a result the file does not hold.
    await emit('file-drop', { paths: [a, b] });
    await page.waitForSelector('#new-project-modal:not([hidden])');
    await page.click('#new-project-confirm');
    const stp = await page.waitForFunction(() => __page.droppedFiles().length === 2 && __page.projectPath()
      && !__page.saveFlightState().busy && !__page.saveFlightState().waiting && __page.projectPath(), null, { timeout: 60000 });
    await page.evaluate((p) => __page.openProjectFromPicker(p), await stp.jsonValue());
    await page.waitForFunction(() => !!(__page.interviewGroups()[0] || {}).sync_result, null, { timeout: 60000 });
    assert.equal(await page.evaluate(() => __page.interviewGroups()[0].sync_result.placement), 'timecode');
    assert.equal(readStp(await stp.jsonValue()).groups[0].sync_result, null);
    // Placed by timecode again at every open, the placement is nothing to lose: New Project asks
    // no question, only the kind, and Escape keeps the project.
    const made = await state();
    await page.evaluate(() => window.handleMenuAction('new-project'));
    await page.waitForSelector('#new-project-modal:not([hidden])');
    assert.equal(await page.$('#confirm-modal-overlay'), null);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#new-project-modal', { state: 'hidden' });
    assert.deepEqual(await state(), made);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// ---- the recorded fake --------------------------------------------------------------------

const BASE_TABLE = {
  ...WORKSPACE_ANSWERS, pick_save_location: { result: null }, get_default_project_path: { result: '/m/tobrel.stp' },
};

async function fakePage(table = {}) {
  const opened = await openPage(shared.browser, shared.server.url, {
    fake: { table: { ...BASE_TABLE, ...table }, storage: { tobrel_welcome_seen: '1' } },
  });
  await opened.page.waitForFunction(() => !!window.__page && typeof __page.projectEpoch === 'function');
  return opened;
}

// Runs a test's steps on a fresh page of the recorded fake, and closes it however they end.
async function onFakePage(table, run) {
  const { context, page } = await fakePage(table);
  try {
    await run({ page });
  } finally {
    await context.close();
  }
}

const calls = (page, command) => page.evaluate((c) => window.__fake.calls.filter((x) => x.command === c).length, command);

test('ten rapid saves make exactly two save_project calls', async () => {
  await onFakePage({ save_project: { delayMs: 150, result: null } }, async ({ page }) => {
    await openFakeProject(page, savedProject());
    const before = await calls(page, 'save_project');
    const state = await page.evaluate(async () => {
      // An edit lands while the first write runs: the second write has something to write.
      const first = __page.saveProject();
      __page.interviewGroups()[0].subject_name = 'Ana B';
      const all = [first, ...Array.from({ length: 9 }, () => __page.saveProject())];
      const during = { ...__page.saveFlightState() };
      await Promise.all(all);
      return { during, after: { ...__page.saveFlightState() } };
    });
    assert.equal((await calls(page, 'save_project')) - before, 2);
    assert.deepEqual(state, { during: { busy: true, waiting: 9 }, after: { busy: false, waiting: 0 } });
  });
});

test('a failed save shows the banner; the next good save removes it', async () => {
  await onFakePage({ save_project: { error: 'Failed to write project file: No space left on device (os error 28)' } }, async ({ page }) => {
    await openFakeProject(page, savedProject());
    await page.evaluate(() => __page.saveProject());
    assert.match(await page.$eval('#save-error-banner', (e) => e.textContent),
      /^Save failed — your work is not being saved\. Failed to write project file: No space left on device \(os error 28\)/);
    await page.evaluate(() => {
      const invoke = window.tobrelBridge.invoke;
      window.tobrelBridge.invoke = (c, a) => (c === 'save_project' ? Promise.resolve(null) : invoke(c, a));
    });
    await page.click('#save-error-banner [data-act="retry"]');
    await page.waitForFunction(() => !document.getElementById('save-error-banner'));
  });
});

test('a new project is titled Untitled Project; Ctrl+S says Saved only after a write', async () => {
  await onFakePage({ save_project: { error: 'Failed to write project file: No space left on device (os error 28)' } }, async ({ page }) => {
    const title = () => page.$eval('#project-name', (e) => e.textContent);
    const savedText = () => page.$eval('#saved-ts', (e) => `${e.textContent}${e.classList.contains('is-flash') ? ' (flash)' : ''}`);
    assert.equal(await title(), 'No Project Open');
    await page.evaluate(() => __page.startProjectFromLauncher('documentary'));
    assert.equal(await title(), 'Untitled Project');
    // Empty and never saved: nothing is written, so nothing is said to be saved.
    await page.evaluate(() => window.handleMenuAction('save'));
    assert.equal(await savedText(), '—');
    assert.equal(await calls(page, 'pick_save_location'), 0);
    // A write that fails shows the banner, never "Saved" beside it.
    await openFakeProject(page, savedProject());
    await page.evaluate(() => window.handleMenuAction('save'));
    await page.waitForSelector('#save-error-banner');
    assert.doesNotMatch(await savedText(), /flash/);
    await page.evaluate(() => {
      const invoke = window.tobrelBridge.invoke;
      window.tobrelBridge.invoke = (c, a) => (c === 'save_project' ? Promise.resolve(null) : invoke(c, a));
    });
    await page.evaluate(() => window.handleMenuAction('save'));
    assert.equal(await savedText(), 'Saved (flash)');
    await page.evaluate(() => __page.resetToEmptyState());
    assert.equal(await title(), 'No Project Open');
  });
});

test('open, close, open: the late answer of the first open is dropped', async () => {
  await onFakePage({}, async ({ page }) => {
    const first = savedProject();
    first.groups[0].subject_name = 'Late';
    const second = savedProject();
    second.groups = [second.groups[1]];
    await page.evaluate(async ([slow, fast]) => {
      const invoke = window.tobrelBridge.invoke;
      window.tobrelBridge.invoke = (c, a) => {
        if (c !== 'load_project') return invoke(c, a);
        const delay = a.path === '/p/Slow.stp' ? 300 : 10;
        const doc = a.path === '/p/Slow.stp' ? slow : fast;
        return new Promise((r) => setTimeout(() => r(JSON.parse(JSON.stringify(doc))), delay));
      };
      const late = __page.openProjectFromPicker('/p/Slow.stp');
      __page.resetToEmptyState();
      await __page.openProjectFromPicker('/p/Fast.stp');
      window.__late = await late;
    }, [first, second]);
    assert.equal(await page.evaluate(() => window.__late), false);
    assert.equal(await page.evaluate(() => __page.projectPath()), '/p/Fast.stp');
    assert.deepEqual(await page.evaluate(() => __page.interviewGroups().map((g) => g.subject_name)), ['Bo']);
    assert.equal(await page.$eval('#project-name', (e) => e.textContent), 'Fast');
  });
});

// Of two opens the later is the project, whichever file is read first; the last project the page
// reopens on its own at start gives way to the editor's open, asked before or after it.
test('two opens in a row: the later one is the project, and the editor\'s open beats the reopening at start', async () => {
  const earlier = savedProject();
  earlier.groups[0].subject_name = 'Earlier';
  const later = savedProject();
  later.groups = [later.groups[1]];
  const docs = { '/p/Earlier.stp': earlier, '/p/Later.stp': later };
  // `restore`: the earlier open is the page's own, from the last project path; `steps` in order.
  const cases = [
    { restore: false, steps: ['open earlier', 'open later', 'answer earlier', 'answer later'] },
    { restore: false, steps: ['open earlier', 'open later', 'answer later', 'answer earlier'] },
    { restore: true, steps: ['open earlier', 'open later', 'answer earlier', 'answer later'] },
    { restore: true, steps: ['open earlier', 'open later', 'answer later', 'answer earlier'] },
    { restore: true, steps: ['open later', 'open earlier', 'answer later', 'answer earlier'] },
    { restore: true, steps: ['open later', 'open earlier', 'answer earlier', 'answer later'] },
  ];
  for (const c of cases) {
    const table = c.restore ? { get_last_project_path: { held: true, result: '/p/Earlier.stp' } } : {};
    await onFakePage(table, async ({ page }) => {
      const got = await page.evaluate(async ([docs, { restore, steps }]) => {
        const answers = {};
        const tick = () => new Promise((r) => setTimeout(r, 20));
        const invoke = window.tobrelBridge.invoke;
        window.tobrelBridge.invoke = (c, a) => {
          if (c !== 'load_project') return invoke(c, a);
          return new Promise((r) => { answers[a.path] = () => r(JSON.parse(JSON.stringify(docs[a.path]))); });
        };
        let editor = null;
        let first = null;
        for (const step of steps) {
          if (step === 'open earlier') {
            if (restore) window.__fake.release('get_last_project_path');
            else first = __page.openProjectFromPicker('/p/Earlier.stp');
          } else if (step === 'open later') {
            editor = __page.openProjectFromPicker('/p/Later.stp');
          } else {
            const which = step === 'answer earlier' ? '/p/Earlier.stp' : '/p/Later.stp';
            if (answers[which]) answers[which]();
          }
          await tick();
        }
        return { first: first && (await first), editor: await editor };
      }, [docs, c]);
      const what = JSON.stringify(c);
      assert.deepEqual(got, { first: c.restore ? null : false, editor: true }, what);
      assert.equal(await page.evaluate(() => __page.projectPath()), '/p/Later.stp', what);
      assert.deepEqual(await page.evaluate(() => __page.interviewGroups().map((g) => g.subject_name)), ['Bo'], what);
    });
  }
});

test('21 edits leave 20 undoable; undo and redo restore the exact states', async () => {
  await onFakePage({}, async ({ page }) => {
    await openFakeProject(page, savedProject());
    const result = await page.evaluate(() => {
      const snap = () => JSON.stringify({ groups: __page.interviewGroups(), files: __page.droppedFiles().map((f) => f.path) });
      const groups = () => __page.interviewGroups();
      const states = [snap()];
      for (let i = 0; i < 21; i++) {
        // Ping-pong one of Ana's files between the two groups, so both groups always survive.
        const from = i % 2 === 0 ? 'g-ana' : 'g-bo';
        const to = i % 2 === 0 ? 'g-bo' : 'g-ana';
        __page.moveFileToGroup('/m/a1.mov', from, to);
        states.push(snap());
      }
      const depth = __page.undoStack().length;
      const label = __page.undoStack()[depth - 1].label;
      const undone = [];
      for (let i = 0; i < 21; i++) { window.handleMenuAction('undo'); undone.push(snap()); }
      const redoDepth = __page.redoStack().length;
      const redone = [];
      for (let i = 0; i < 20; i++) { window.handleMenuAction('redo'); redone.push(snap()); }
      return { states, depth, label, undone, redoDepth, redone, undoAfter: __page.undoStack().length, groupCount: groups().length };
    });
    assert.equal(result.depth, 20);
    assert.equal(result.label, 'Move a1.mov to Bo');
    for (let i = 0; i < 20; i++) assert.equal(result.undone[i], result.states[20 - i], `undo ${i + 1}`);
    // The twenty-first undo finds nothing: the first edit stays.
    assert.equal(result.undone[20], result.states[1]);
    assert.equal(result.redoDepth, 20);
    for (let i = 0; i < 20; i++) assert.equal(result.redone[i], result.states[i + 2], `redo ${i + 1}`);
    assert.equal(result.undoAfter, 20);
    // The line says what the last step did, then what there is to undo.
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Redone: Move a1.mov to Bo');
    await page.waitForFunction(() => document.getElementById('status-step').textContent === 'Undo: Move a1.mov to Bo');
  });
});

test('undo of removing the last file brings the group back; a new edit empties redo', async () => {
  await onFakePage({}, async ({ page }) => {
    await openFakeProject(page, savedProject());
    const out = await page.evaluate(() => {
      const names = () => __page.interviewGroups().map((g) => `${g.subject_name}:${g.short_code}:${g.files.length}`);
      __page.removeFileFromProject('/m/b1.mov', 'g-bo');
      const removed = names();
      window.handleMenuAction('undo');
      const back = names();
      const files = __page.droppedFiles().map((f) => f.path);
      __page.removeGroupFromProject('g-ana');
      window.handleMenuAction('undo');
      window.handleMenuAction('redo');
      window.handleMenuAction('undo');
      const afterCycle = names();
      __page.renameLane('g-bo', 'file:/m/b1.mov', ' Wide ');
      return { removed, back, files, afterCycle, redo: __page.redoStack().length, label: __page.undoStack().at(-1).label };
    });
    assert.deepEqual(out.removed, ['Ana:ANA:2']);
    assert.deepEqual(out.back, ['Ana:ANA:2', 'Bo:BO:1']);
    assert.deepEqual(out.files, ['/m/a1.mov', '/m/a2.mov', '/m/b1.mov']);
    // Each undo puts the group back in its place.
    assert.deepEqual(out.afterCycle, ['Ana:ANA:2', 'Bo:BO:1']);
    assert.equal(out.redo, 0);
    assert.equal(out.label, 'Rename lane');
  });
});

// ---- intake -------------------------------------------------------------------------------

// The fake core for intake: folders answer their media, RAW checks pass, metadata by path.
async function intakePage() {
  const opened = await fakePage();
  await opened.page.evaluate(() => {
    const folders = {
      '/card': ['/card/CLIP/A001_C002_0101AB_001.R3D', '/card/CLIP/A001_C002_0101AB_002.R3D',
        '/card/CLIP/A001_C002_0101AB_003.R3D', '/card/CLIP/A001_C002_0101AB_004.R3D'],
      '/shoot': ['/shoot/day1/cam/a.mov', '/shoot/day1/sound/a.wav', '/shoot/day2/cam/b.mov'],
      '/empty': [],
    };
    const invoke = window.tobrelBridge.invoke;
    window.__metadataCalls = [];
    window.tobrelBridge.invoke = (c, a) => {
      window.__fake.calls.push({ command: c, args: a });
      const name = a && a.path ? a.path.split('/').pop() : '';
      switch (c) {
        case 'scan_folder_for_media':
          return a.path in folders ? Promise.resolve(folders[a.path]) : Promise.reject('Not a directory');
        case 'validate_r3d': case 'validate_braw': return Promise.resolve(true);
        case 'identify_r3d': return Promise.resolve(1);
        case 'read_file_metadata':
          if (/\.(ari|dng|cine|jpg)$/i.test(a.path)) return Promise.reject(`Failed to probe ${name}`);
          return Promise.resolve({ path: a.path, filename: name, file_type: /\.wav$/.test(a.path) ? 'audio' : 'video',
            duration_display: '0m 1s', frame_rate_display: '25 fps', timecode_start: '01:00:00:00' });
        default: return invoke(c, a);
      }
    };
  });
  return opened;
}

test('intake cases', async () => {
  const cases = [
    {
      name: 'four R3D segments of one clip keep one file',
      drop: [['/card']],
      files: ['/card/CLIP/A001_C002_0101AB_001.R3D'],
      status: 'A001_C002_0101AB_004.R3D — already added as part of this clip',
    },
    {
      name: 'six unsupported files list four names and the rest counted',
      drop: [['/x/<1>.ari', '/x/2.ari', '/x/3.dng', '/x/4.cine', '/x/5.ari', '/x/6.ari', '/x/still.jpg']],
      files: [],
      alert: ['Unsupported Formats', '6 files cannot be used directly in Tobrel:', '<1>.ari', '2.ari', '3.dng', '4.cine', '· and 2 more…'],
    },
    {
      name: 'a folder with sub-folders adds every media file once',
      drop: [['/shoot', '/shoot/day1/cam/a.mov']],
      files: ['/shoot/day1/cam/a.mov', '/shoot/day1/sound/a.wav', '/shoot/day2/cam/b.mov'],
    },
    {
      name: 'a file dropped twice is added once',
      drop: [['/m/one.mov'], ['/m/one.mov']],
      files: ['/m/one.mov'],
    },
    {
      name: 'an unreadable document is refused with the script sentence',
      drop: [['/docs/script.pdf']],
      files: [],
      status: "script.pdf wasn't added — Tobrel reads scripts as .docx, .doc, .txt or .md (Google Docs: File → Download → Microsoft Word). A script supervisor's PDFs: drop their folder.",
    },
  ];
  const { context, page, errors } = await intakePage();
  try {
    for (const c of cases) {
      await page.evaluate(() => {
        document.querySelectorAll('.confirm-overlay').forEach((e) => e.remove());
        __page.resetToEmptyState();
        __page.showNewProjectDialog('new-documentary');
      });
      for (const paths of c.drop) await page.evaluate((p) => __page.handleDroppedPaths(p), paths);
      const got = await page.evaluate(() => __page.droppedFiles().map((f) => f.path));
      assert.deepEqual(got, c.files, c.name);
      if (c.status) assert.equal(await page.$eval('#status-step', (e) => e.textContent), c.status, c.name);
      if (c.alert) {
        const text = await page.$eval('.confirm-overlay', (e) => e.innerText);
        for (const part of c.alert) assert.ok(text.includes(part), `${c.name}: ${part} in ${text}`);
        assert.ok((await page.$eval('.confirm-overlay', (e) => e.innerHTML)).includes('&lt;1&gt;.ari'), c.name);
        assert.equal(await page.$$eval('.confirm-overlay li', (li) => li.length), 5, c.name);
      } else {
        assert.equal(await page.$('.confirm-overlay'), null, c.name);
      }
      assert.deepEqual(errors, [], c.name);
    }
  } finally {
    await context.close();
  }
});

test('a missing folder scan is said plainly and the hover thumbnail says why there is no picture', async () => {
  await onFakePage({
    scan_folder_for_media: { error: 'scan_folder_for_media is not available in this build' },
    read_file_metadata: { result: { path: '/m/a.mov', filename: 'a.mov', file_type: 'video', duration_display: '00:00:01' } },
    extract_frame_grab: { error: 'extract_frame_grab is not available in this build' },
  }, async ({ page }) => {
    await page.evaluate(() => __page.showNewProjectDialog('new-documentary'));
    await page.evaluate(() => __page.handleDroppedPaths(['/m/a.mov']));
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'scan_folder_for_media is not available in this build');
    await page.waitForFunction(() => /no preview/i.test(document.querySelector('#progress-drawer .pd-label').textContent));
    await page.hover('#sources-list .file-row');
    const hover = await page.$eval('#hover-thumb', (e) => ({ text: e.textContent, tip: e.firstChild && e.firstChild.title }));
    assert.deepEqual(hover, { text: 'No preview', tip: 'extract_frame_grab is not available in this build' });
  });
});

test('a right click on a file row closes its hover preview and keeps the menu uncovered', async () => {
  await onFakePage({
    scan_folder_for_media: { result: null },
    read_file_metadata: { result: { path: '/m/a.mov', filename: 'a.mov', file_type: 'video', duration_display: '00:00:01' } },
    extract_frame_grab: { error: 'extract_frame_grab is not available in this build' },
  }, async ({ page }) => {
    await page.evaluate(() => __page.showNewProjectDialog('new-documentary'));
    await page.evaluate(() => __page.handleDroppedPaths(['/m/a.mov']));
    await page.waitForFunction(() => /no preview/i.test(document.querySelector('#progress-drawer .pd-label').textContent));
    const thumb = () => page.$eval('#hover-thumb', (e) => e.textContent);
    await page.hover('#sources-list .file-row');
    assert.equal(await thumb(), 'No preview');
    await page.click('#sources-list .file-row', { button: 'right' });
    await page.waitForSelector('.ctx-menu');
    assert.equal(await thumb(), '');
    // Moving over the row again while the menu is open brings no preview over it.
    const box = await page.$eval('#sources-list .file-row', (e) => { const r = e.getBoundingClientRect(); return { x: r.left + 4, y: r.top + r.height / 2 }; });
    await page.mouse.move(box.x, box.y);
    await page.mouse.move(box.x + 2, box.y);
    assert.equal(await thumb(), '');
    const onTop = await page.$eval('.ctx-menu', (m) => [...m.querySelectorAll('.ctx-item')].every((it) => {
      const r = it.getBoundingClientRect();
      return m.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    }));
    assert.equal(onTop, true);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.ctx-menu'));
    await page.mouse.move(box.x + 6, box.y + 1);
    await page.hover('#sources-list .file-row');
    assert.equal(await thumb(), 'No preview');
  });
});

// ---- the sources list and the gate --------------------------------------------------------

function threeGroups() {
  const p = savedProject();
  const cy = JSON.parse(JSON.stringify(p.groups[1]));
  Object.assign(cy, { id: 'g-cy', subject_name: 'Cy', short_code: 'CYX', files: [fileRecord('/m/c1.mov')] });
  p.groups.push(cy);
  for (const g of p.groups) g.sync_result = { status: 'complete' };
  return p;
}

const unfold = (page, id) => page.click(`#sources-list .group-block[data-group-id="${id}"] [data-act="fold"]`);
const groupShape = (page) => page.evaluate(() => __page.interviewGroups()
  .map((g) => `${g.id}:${g.subject_name}:${g.files.map((f) => f.path.split('/').pop()).join('+')}`));
// The list as drawn, in the same form: the list is patched in place, so it must match the groups.
const listShape = (page) => page.$$eval('#sources-list .group-block', (blocks) => blocks.map((b) => `${b.dataset.groupId}:` +
  `${b.querySelector('.group-name-input').value}:${[...b.querySelectorAll('.file-row')].map((r) => r.dataset.path.split('/').pop()).join('+')}`));

test('three files of two groups moved through the file menu are one undo entry; undo brings both groups back', async () => {
  await onFakePage({}, async ({ page }) => {
    await openFakeProject(page, threeGroups());
    // Synced, named groups start folded; the editor opens the two to pick from.
    assert.equal(await page.$eval('#sources-list .group-block[data-group-id="g-ana"]', (b) => b.classList.contains('is-folded')), true);
    await unfold(page, 'g-ana');
    await unfold(page, 'g-bo');
    const before = await groupShape(page);
    const depth = await page.evaluate(() => __page.undoStack().length);
    await page.click('#sources-list .file-row[data-path="/m/a1.mov"]');
    await page.click('#sources-list .file-row[data-path="/m/b1.mov"]', { modifiers: ['Shift'] });
    assert.deepEqual(await page.evaluate(() => __page.selectedFilePaths()), ['/m/a1.mov', '/m/a2.mov', '/m/b1.mov']);
    await page.click('#sources-list .file-row[data-path="/m/a2.mov"]', { button: 'right' });
    const labels = await page.$$eval('.ctx-menu > .ctx-item .ctx-label', (l) => l.map((e) => e.textContent));
    assert.deepEqual(labels, ['Reveal in the file manager', 'Move 3 files to…', 'Move 3 files to new group', 'Remove 3 files from Project']);
    await page.click('.ctx-menu .has-sub');
    assert.deepEqual(await page.$$eval('.ctx-menu .ctx-sub .ctx-item', (l) => l.map((e) => e.textContent)), ['Bo', 'Cy']);
    await page.click('.ctx-menu .ctx-sub .ctx-item:text-is("Cy")');
    assert.equal(await page.$('.ctx-menu'), null);
    assert.deepEqual(await groupShape(page), ['g-cy:Cy:c1.mov+a1.mov+a2.mov+b1.mov']);
    assert.deepEqual(await listShape(page), await groupShape(page));
    assert.equal(await page.evaluate(() => __page.undoStack().length) - depth, 1);
    assert.equal(await page.evaluate(() => __page.undoStack().at(-1).label), 'Move 3 files to Cy');
    assert.deepEqual(await page.evaluate(() => __page.selectedFilePaths()), []);
    await page.evaluate(() => window.handleMenuAction('undo'));
    assert.deepEqual(await groupShape(page), before);
    assert.deepEqual(await listShape(page), before);
  });
});

test('Delete removes the selected last file and its group; Backspace in the name field removes nothing', async () => {
  await onFakePage({}, async ({ page }) => {
    await openFakeProject(page, threeGroups());
    await page.click('#sources-list .group-block[data-group-id="g-bo"] .group-name-input');
    await page.keyboard.press('End');
    await page.keyboard.press('Backspace');
    assert.equal(await page.evaluate(() => __page.droppedFiles().length), 4);
    assert.equal(await page.evaluate(() => __page.interviewGroups().find((g) => g.id === 'g-bo').subject_name), 'B');
    // The short code was typed by hand in this project, so it stays.
    assert.equal(await page.$eval('#sources-list .group-block[data-group-id="g-bo"] .code-chip', (e) => e.textContent), 'BO');
    await unfold(page, 'g-bo');
    await page.click('#sources-list .file-row[data-path="/m/b1.mov"]');
    await page.keyboard.press('Delete');
    assert.deepEqual(await page.evaluate(() => __page.interviewGroups().map((g) => g.id)), ['g-ana', 'g-cy']);
    assert.equal(await page.$$eval('#sources-list .group-block', (b) => b.length), 2);
    assert.equal(await page.evaluate(() => __page.undoStack().at(-1).label), 'Remove b1.mov');
    // Several files go after a question, as one undo entry.
    const before = await groupShape(page);
    await unfold(page, 'g-ana');
    await unfold(page, 'g-cy');
    await page.click('#sources-list .file-row[data-path="/m/a1.mov"]');
    await page.click('#sources-list .file-row[data-path="/m/a2.mov"]', { modifiers: ['Control'] });
    await page.click('#sources-list .file-row[data-path="/m/c1.mov"]', { modifiers: ['Control'] });
    const depth = await page.evaluate(() => __page.undoStack().length);
    await page.keyboard.press('Backspace');
    assert.equal(await page.$eval('.confirm-message', (e) => e.textContent), 'Remove 3 files from this project?');
    await page.click('.confirm-overlay [data-act="confirm"]');
    assert.deepEqual([await groupShape(page), await page.evaluate(() => __page.droppedFiles().length)], [[], 0]);
    assert.equal(await page.evaluate(() => __page.undoStack().length) - depth, 1);
    assert.equal(await page.evaluate(() => __page.undoStack().at(-1).label), 'Remove 3 files');
    await page.evaluate(() => window.handleMenuAction('undo'));
    assert.deepEqual(await groupShape(page), before);
    assert.deepEqual(await listShape(page), before);
  });
});

test('a group with a timecode-zero clip holds transcription until the issue is resolved', async () => {
  await onFakePage({}, async ({ page }) => {
    const p = threeGroups();
    p.groups[0].files[0].timecode_status = 'zero';
    await openFakeProject(page, p);
    const blocked = await page.$eval('#btn-transcribe', (b) => ({ blocked: b.getAttribute('aria-disabled'), title: b.title }));
    assert.deepEqual(blocked, { blocked: 'true', title: 'Resolve 1 blocking issue first' });
    assert.equal(await page.$eval('#btn-confirm-subtext', (e) => e.textContent), 'Ana · TC=0 — proxy error.');
    assert.equal(await page.$eval('#step-quality', (e) => e.classList.contains('is-error')), true);
    // The list shows it too: red status, files unfolded.
    const ana = '#sources-list .group-block[data-group-id="g-ana"]';
    assert.deepEqual(await page.$eval(ana, (b) => [b.querySelector('.group-status').className, b.classList.contains('is-folded')]),
      ['group-status s-red', false]);
    // A click on the blocked button takes the editor to the group.
    await page.$eval('#btn-transcribe', (b) => b.click());
    assert.equal(await page.$eval('#timeline-container [data-group-id="g-ana"] .tl-block-head', (h) => h.classList.contains('is-flash')), true);
    await page.evaluate(() => __page.resolveQualityIssue('g-ana', 'tc0_/m/a1.mov', 'replace'));
    assert.equal(await page.$eval('#btn-transcribe', (b) => b.getAttribute('aria-disabled')), 'true');
    await page.evaluate(() => __page.resolveQualityIssue('g-ana', 'tc0_/m/a1.mov', 'skip'));
    assert.equal(await page.$eval('#btn-transcribe', (b) => b.getAttribute('aria-disabled') || (b.disabled ? 'disabled' : null)), null);
    assert.equal(await page.$eval('#step-quality', (e) => e.classList.contains('done')), true);
    // The decision is saved with the group.
    await page.evaluate(() => __page.saveProject());
    const saved = await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'save_project').at(-1).args.project);
    assert.deepEqual(saved.groups[0].quality_resolutions, [{ id: 'tc0_/m/a1.mov', resolution_chosen: 'skip', resolved: true, approved: false }]);
  });
});

test('frame-rate warnings wait at the gate panel until approved; the quality cards record the choice', async () => {
  await onFakePage({}, async ({ page }) => {
    const p = threeGroups();
    p.groups[0].files[1].frame_rate = 23.976;
    p.groups[0].files[1].frame_rate_display = '23.976 fps';
    p.groups[0].files.push(fileRecord('/m/a3.mov', { frame_rate: 23.976, frame_rate_display: '23.976 fps' }));
    p.groups[2].files.push(fileRecord('/m/c2.mov', { frame_rate: 50, frame_rate_display: '50 fps' }));
    await openFakeProject(page, p);
    assert.equal(await page.$eval('#btn-transcribe', (b) => b.title), 'Approve or dismiss warnings first');
    const panel = await page.$eval('#gate-approve-all', (e) => ({ hidden: e.hidden, text: e.innerText.split('\n').filter(Boolean) }));
    assert.deepEqual(panel, { hidden: false, text: ['Warnings to approve', 'Ana', '1 warning', 'Frame Rate Mismatch',
      'Cy', '1 warning', 'Frame Rate Mismatch', 'Approve all 2 warnings'] });
    // Cy's badge on the timeline says what its warning is and what approving it does, and opens
    // the group's quality checks in the inspector.
    const badge = '#timeline-container .tl-block[data-group-id="g-cy"] .tl-issue-badge';
    await page.hover(badge);
    await page.waitForSelector('.tooltip:not([hidden])');
    const tip = await page.$eval('.tooltip', (t) => t.innerText.split('\n'));
    assert.equal(tip[0].startsWith('Frame Rate Mismatch: 1 file at different frame rate'), true, tip.join('\n'));
    assert.deepEqual(tip.slice(1), ['• Approve mismatch (keeps it as it is) — Accept mixed frame rates — NLE will handle conversion',
      '• Move to new group — Separate mismatched files into their own group', 'Click to choose under Quality checks in the Inspector.']);
    await page.click(badge);
    await page.waitForFunction(() => __page.selectedGroupId() === 'g-cy');
    await page.waitForFunction(() => document.activeElement && document.activeElement.closest('#inspector-content .quality-section'));
    assert.deepEqual(await page.evaluate(() => {
      const section = document.querySelector('#inspector-content .quality-section');
      const r = section.getBoundingClientRect();
      const view = document.getElementById('inspector-content').getBoundingClientRect();
      return [section.dataset.groupId, document.activeElement === section.querySelector('.insp-section-head'),
        r.top >= view.top - 1 && r.top < view.bottom, section.querySelector('#insp-quality-body').style.height !== '0px'];
    }), ['g-cy', true, true, true]);
    // One approved on its card, in the group's inspector section.
    const cards = await page.evaluate(() => {
      const g = __page.interviewGroups().find((x) => x.id === 'g-ana');
      const host = document.createElement('div');
      host.innerHTML = __page.buildQualityIssuesHtml(g);
      document.body.appendChild(host);
      const text = host.querySelector('.quality-section').innerText;
      host.querySelector('[data-res-id="approve"]').click();
      return { text, after: __page.buildQualityIssuesHtml(g).includes('All issues resolved') };
    });
    assert.ok(cards.text.includes('1 warning'), cards.text);
    assert.ok(cards.text.includes('1 file at different frame rate than the group majority (23.976 fps). Mismatched: a1.mov (25 fps)'), cards.text);
    assert.equal(cards.after, true);
    assert.equal(await page.$eval('#gate-approve-all .gate-approve-btn', (b) => b.textContent), 'Approve all 1 warning');
    await page.click('#gate-approve-all .gate-approve-btn');
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Approved 1 warning');
    assert.equal(await page.$eval('#gate-approve-all', (e) => e.hidden), true);
    assert.equal(await page.$eval('#btn-transcribe', (b) => b.getAttribute('aria-disabled')), null);
  });
});

test('group menu, add menu and re-transcription; names and file names stay text', async () => {
  // The re-transcription waits at the engine check for the rest of the test.
  await onFakePage({ check_whisper_status: { held: true, result: { whisper_installed: true, model_exists: true } } }, async ({ page }) => {
    const p = threeGroups();
    p.groups[0].transcript = { status: 'complete', lines: [] };
    p.groups[0].analysis = { status: 'complete' };
    p.groups[1].subject_name = '<b>Bo</b>';
    p.groups[1].files[0] = fileRecord('/m/<i>b1.mov');
    p.hero_quotes = [{ group_id: 'g-ana', q: 1 }, { group_id: 'g-cy', q: 2 }];
    await openFakeProject(page, p);
    assert.equal(await page.$$eval('#sources-list b, #sources-list i', (e) => e.length), 0);
    assert.equal(await page.$eval('#sources-list .group-block[data-group-id="g-bo"] .group-name', (e) => e.textContent), '<b>Bo</b>');

    await page.click('#sources-list .group-block[data-group-id="g-ana"] [data-act="retranscribe"]');
    assert.equal(await page.$eval('.confirm-message', (e) => e.textContent),
      'Re-transcribe Ana? This will replace the existing transcript. Any analysis tied to this group will need to be re-run.');
    await page.click('.confirm-overlay [data-act="confirm"]');
    await page.evaluate(() => __page.saveProject());
    const saved = await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'save_project').at(-1).args.project);
    assert.deepEqual([saved.groups[0].transcript, saved.groups[0].analysis, saved.hero_quotes],
      [{ status: 'pending' }, null, [{ group_id: 'g-cy', q: 2 }]]);
    assert.equal(await page.$('#sources-list .group-block[data-group-id="g-ana"] [data-act="retranscribe"]'), null);
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'check_whisper_status'));

    await page.click('#sources-list .group-block[data-group-id="g-bo"] .group-header', { button: 'right' });
    assert.equal(await page.$eval('.ctx-menu .ctx-heading', (e) => e.textContent), '<b>Bo</b>');
    await page.click('.ctx-menu .ctx-item:has-text("Remove Group")');
    assert.equal(await page.$eval('.confirm-message', (e) => e.textContent),
      'Remove <b>Bo</b> and all its files from this project? This cannot be undone.');
    await page.click('.confirm-overlay [data-act="confirm"]');
    assert.deepEqual(await page.evaluate(() => __page.interviewGroups().map((g) => g.id)), ['g-ana', 'g-cy']);
    assert.equal(await page.evaluate(() => __page.droppedFiles().some((f) => f.path.includes('b1'))), false);

    await page.click('#btn-add-sources');
    assert.deepEqual(await page.$$eval('.add-menu .ctx-item .ctx-label', (l) => l.map((e) => e.textContent)),
      ['Footage or sound…', 'Script…', "Script supervisor's folder…", 'New group']);
    await page.click('#btn-add-sources');
    assert.equal(await page.$('.add-menu'), null);
    await page.click('#btn-add-sources');
    await page.click('.add-menu .ctx-item:has-text("New group")');
    const made = await page.evaluate(() => {
      const g = __page.interviewGroups().at(-1);
      const input = document.activeElement;
      return [g.subject_name, g.short_code, /^grp_/.test(g.id), input.value, input.selectionStart, input.selectionEnd];
    });
    assert.deepEqual(made, ['New Interview', 'NEW', true, 'New Interview', 0, 13]);
  });
});

test('typed names: the code follows the name until a code is typed; duplicates are marked on both groups', async () => {
  await onFakePage({}, async ({ page }) => {
    await openFakeProject(page, threeGroups());
    await page.click('#btn-add-sources');
    await page.click('.add-menu .ctx-item:has-text("New group")');
    await page.keyboard.type('Jo');
    const block = `#sources-list .group-block[data-group-id="${await page.evaluate(() => __page.interviewGroups().at(-1).id)}"]`;
    const head = () => page.$eval(block, (b) => [b.querySelector('.group-name').textContent, b.querySelector('.code-chip').textContent,
      b.querySelector('.group-code-input').value]);
    assert.deepEqual(await head(), ['Jo', 'JOX', 'JOX']);
    await page.fill(`${block} .group-code-input`, 'zz');
    await page.fill(`${block} .group-name-input`, 'ana ');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('#sources-list .field-error').length === 2);
    assert.deepEqual(await head(), ['ana', 'ZZ', 'ZZ']);
    const errors = await page.$$eval('#sources-list .group-block', (bs) => bs.map((b) => [b.dataset.groupId,
      [...b.querySelectorAll('.field-error')].map((e) => e.textContent).join()]));
    assert.deepEqual(errors.map((e) => e[1]), ['Duplicate name — must be unique', '', '', 'Duplicate name — must be unique']);
    assert.equal(await page.$eval('#step-name', (e) => e.classList.contains('active')), true);
  });
});

test('one click on Run sync right after typing a name or a code runs the sync', async () => {
  await onFakePage({ run_sync_check: { delayMs: 200, error: 'stopped here' } }, async ({ page }) => {
    const p = savedProject();
    p.groups = [Object.assign(p.groups[0], {
      subject_name: '', short_code: '???', sync_result: null,
      files: [fileRecord('/m/a1.mov', { lane_id: 'reel:A' }), fileRecord('/m/a2.mov', { lane_id: 'reel:B' })],
    })];
    await openFakeProject(page, p);
    const block = '#sources-list .group-block';
    for (const [field, text] of [['.group-name-input', 'Ana'], ['.group-code-input', 'ANX']]) {
      await page.evaluate(() => __page.hideProgressDrawer());
      await page.click(`${block} ${field}`);
      await page.keyboard.type(text);
      // A person's click: the press, a moment, the release, where the button stands now.
      const at = await page.$eval('#btn-confirm', (b) => { const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
      const before = await calls(page, 'run_sync_check');
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      await page.waitForTimeout(120);
      await page.mouse.up();
      await page.waitForFunction(() => !__page._syncInFlight());
      assert.equal(await calls(page, 'run_sync_check') - before, 1, field);
    }
  });
});

test('one primary button, the next step: Run sync, then Confirm & Transcribe, then neither once transcribed', async () => {
  const synced = { status: 'confirmed', confidence: 96, confidence_status: 'confirmed', reference_file: '/m/a1.mov', unmatched_count: 0,
    placement: 'waveform', manual_offset_frames: 0,
    file_offsets: [{ file_path: '/m/a1.mov', offset_ms: 0, offset_frames: 0, confidence: 1, excluded: false, manual_sync_required: false,
      placement_method: 'mst_root', offset_origin: 'reference' },
    { file_path: '/m/a2.mov', offset_ms: 1200, offset_frames: 30, confidence: 0.96, excluded: false, manual_sync_required: false,
      placement_method: 'mst_root', offset_origin: 'phat_placed' }] };
  await onFakePage({ run_sync_check: { delayMs: 100, result: synced } }, async ({ page }) => {
    const p = savedProject();
    p.groups = [Object.assign(p.groups[0], {
      sync_result: null, transcript: null,
      files: [fileRecord('/m/a1.mov', { lane_id: 'reel:A' }), fileRecord('/m/a2.mov', { lane_id: 'reel:B' })],
    })];
    const buttons = () => page.evaluate(() => ['btn-confirm', 'btn-transcribe'].map((id) => {
      const b = document.getElementById(id);
      return [b.textContent.trim(), b.classList.contains('btn-primary') ? 'primary' : 'secondary'];
    }));
    // Before any project: the one gold button is where to begin.
    assert.deepEqual(await buttons(), [['Drop files to begin', 'primary'], ['Confirm & Transcribe', 'secondary']]);
    await openFakeProject(page, p);
    await page.waitForFunction(() => document.getElementById('btn-confirm').textContent === 'Run sync');
    assert.deepEqual(await buttons(), [['Run sync', 'primary'], ['Confirm & Transcribe', 'secondary']]);
    await page.evaluate(() => __page.hideProgressDrawer());
    await page.click('#btn-confirm');
    await page.waitForFunction(() => document.getElementById('btn-confirm').textContent === 'Re-sync');
    assert.deepEqual(await buttons(), [['Re-sync', 'secondary'], ['Confirm & Transcribe', 'primary']]);
    await page.evaluate(() => __page.hideProgressDrawer());
    for (const [w, h] of [[1280, 800], [1600, 1000]]) {
      await page.setViewportSize({ width: w, height: h });
      await page.locator('#right-panel-ingest').screenshot({ path: screenshotPath(`ingest-primary-after-sync-${w}.png`) });
    }
    // The project reopened once its interview is transcribed: the next step is on another tab.
    const done = await page.evaluate(() => JSON.parse(JSON.stringify(__page.interviewGroups()[0])));
    p.groups = [Object.assign(done, { transcript: { status: 'complete', lines: [] } })];
    await openFakeProject(page, p);
    await page.waitForFunction(() => document.getElementById('btn-confirm').textContent === 'Re-sync');
    assert.deepEqual(await buttons(), [['Re-sync', 'secondary'], ['Confirm & Transcribe', 'secondary']]);
  });
});

test('ten groups of warnings to approve scroll inside their panel and leave the inspector its room', async () => {
  await onFakePage({}, async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const synced = (a, b) => ({ status: 'confirmed', confidence: 96, confidence_status: 'confirmed', reference_file: a, placement: 'waveform',
      manual_offset_frames: 0, file_offsets: [
        { file_path: a, offset_ms: 0, offset_frames: 0, confidence: 1, excluded: false, manual_sync_required: false, placement_method: 'mst_root', offset_origin: 'reference' },
        { file_path: b, offset_ms: 1200, offset_frames: 30, confidence: 0.96, excluded: false, manual_sync_required: false, placement_method: 'mst_root', offset_origin: 'phat_placed' }] });
    // Two timecoded cameras at 23.976 and one at 25 in each group: a frame-rate warning to approve.
    const names = ['Ana', 'Bo', 'Cy', 'Di', 'Ed', 'Fay', 'Gus', 'Hal', 'Ida', 'Jo'];
    const groups = names.map((n, i) => groupRecord(`g-${i}`, n, [
      fileRecord(`/m/${n}1.mov`, { lane_id: 'reel:A', frame_rate: 23.976, timecode_status: 'ok', timecode_start: '10:00:00:00', has_valid_tc: true }),
      fileRecord(`/m/${n}2.mov`, { lane_id: 'reel:A', frame_rate: 23.976 }),
      fileRecord(`/m/${n}3.mov`, { lane_id: 'reel:B', frame_rate: 25 })], synced(`/m/${n}1.mov`, `/m/${n}3.mov`)));
    await openFakeProject(page, projectRecord(groups));
    await page.waitForSelector('#gate-approve-all:not([hidden])');
    await page.evaluate(() => __page.hideProgressDrawer());
    await page.click('#sources-list .file-row[data-path="/m/Ana1.mov"]');
    await page.waitForFunction(() => document.getElementById('inspector-title').textContent === 'Ana1.mov');
    const box = (sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, height: r.height }; });
    const [panel, content, gate, approve] = await Promise.all(['#right-panel-ingest', '#inspector-content', '#gate-approve-all', '.gate-approve-btn'].map(box));
    assert.ok(content.height >= panel.height / 3, `the inspector keeps ${content.height} of ${panel.height} px`);
    assert.ok(gate.top >= content.bottom && gate.bottom <= panel.bottom, JSON.stringify({ content, gate, panel }));
    assert.ok(approve.top >= gate.top && approve.bottom <= gate.bottom + 8, JSON.stringify({ approve, gate }));
    await page.locator('#right-panel-ingest').screenshot({ path: screenshotPath('ingest-gate-panel-1280.png') });
    await page.setViewportSize({ width: 1600, height: 1000 });
    await page.locator('#right-panel-ingest').screenshot({ path: screenshotPath('ingest-gate-panel-1600.png') });
    await page.click('.gate-approve-btn');
    await page.waitForSelector('#gate-approve-all', { state: 'hidden' });
  });
});

test('a camera without timecode moves to another lane from the file menu', async () => {
  await onFakePage({}, async ({ page }) => {
    const p = threeGroups();
    p.groups[2].files = [fileRecord('/m/c1.mov', { lane_id: 'reel:C1', timecode_status: 'none' }),
      fileRecord('/m/c2.mov', { lane_id: 'reel:C2', timecode_status: 'none' })];
    await openFakeProject(page, p);
    await unfold(page, 'g-cy');
    await page.click('#sources-list .file-row[data-path="/m/c1.mov"]', { button: 'right' });
    assert.deepEqual(await page.$$eval('.ctx-menu > .ctx-item .ctx-label', (l) => l.map((e) => e.textContent)),
      ['Reveal in the file manager', 'Move to…', 'Move to new group', 'Move to Lane…', 'New Lane', 'Remove from Project']);
    await page.click('.ctx-menu .has-sub:has-text("Move to Lane…")');
    await page.click('.ctx-menu .ctx-sub .ctx-item:text-is("B-cam")');
    const c1 = await page.evaluate(() => __page.interviewGroups()[2].files[0]);
    assert.deepEqual([c1.lane_id, c1.lane_assignment_origin], ['reel:C2', 'Explicit']);
    assert.equal(await page.evaluate(() => __page.undoStack().at(-1).label), 'Move c1.mov to CAM B');
  });
});

test('a lane merge drops the merged lane name and its undo brings it back; a lane of one file does not split', async () => {
  await onFakePage({}, async ({ page }) => {
    const p = threeGroups();
    p.groups[2].files = [fileRecord('/m/c1.mov', { lane_id: 'reel:C1' }), fileRecord('/m/c2.mov', { lane_id: 'reel:C2' })];
    p.groups[2].camera_names = { 'reel:C1': 'Wide', 'reel:C2': 'Close' };
    await openFakeProject(page, p);
    const out = await page.evaluate(() => {
      const cy = () => __page.interviewGroups().find((g) => g.id === 'g-cy');
      const lanes = () => cy().files.map((f) => `${f.lane_id}/${f.lane_assignment_origin}`);
      const r = { oneFileSplit: __page.splitLane('g-cy', 'reel:C1'), merged: __page.mergeLanes('g-cy', 'reel:C2', 'reel:C1') };
      r.afterMerge = [lanes(), { ...cy().lane_names }, cy().sync_result, __page.undoStack().at(-1).label];
      window.handleMenuAction('undo');
      r.undone = [lanes(), { ...cy().lane_names }];
      __page.mergeLanes('g-cy', 'reel:C2', 'reel:C1');
      r.split = __page.splitLane('g-cy', 'reel:C1');
      r.afterSplit = [new Set(cy().files.map((f) => f.lane_id)).size, cy().files.every((f) => /^manual:[0-9a-z]+-[0-9a-z]{8}$/.test(f.lane_id)), { ...cy().lane_names }];
      return r;
    });
    assert.deepEqual(out.oneFileSplit, false);
    assert.equal(out.merged, true);
    assert.deepEqual(out.afterMerge, [['reel:C1/Auto', 'reel:C1/Explicit'], { 'reel:C1': 'Wide' }, null, 'Merge into Wide']);
    assert.deepEqual(out.undone, [['reel:C1/Auto', 'reel:C2/Auto'], { 'reel:C1': 'Wide', 'reel:C2': 'Close' }]);
    assert.deepEqual([out.split, ...out.afterSplit], [true, 2, true, {}]);
  });
});

test('the B-roll host takes clips out of groups and returns them with one undo entry', async () => {
  const { context, page } = await fakePage();
  try {
    const p = threeGroups();
    p.groups.push({ ...JSON.parse(JSON.stringify(p.groups[2])), id: 'g-loose', subject_name: '', short_code: '???',
      transcript: null, analysis: null, files: [fileRecord('/m/d1.mov')] });
    await openFakeProject(page, p);
    const out = await page.evaluate(() => {
      const host = __page.brollHost;
      const taken = host.takeFromGroups(['/m/b1.mov', '/m/d1.mov', '/m/a2.mov'], { byUser: true });
      const ids = () => __page.interviewGroups().map((g) => g.id);
      const state = { taken: Object.keys(taken), ids: ids(), files: __page.droppedFiles().length,
        boSync: __page.interviewGroups().find((g) => g.id === 'g-bo').sync_result,
        anaSync: __page.interviewGroups().find((g) => g.id === 'g-ana').sync_result };
      const depth = __page.undoStack().length;
      const back = host.returnToGroup([taken['/m/a2.mov'], taken['/m/d1.mov']], 'g-ana', {});
      const ana = () => __page.interviewGroups().find((g) => g.id === 'g-ana').files.map((f) => [f.path, f.manually_assigned]);
      state.returned = { back, ana: ana(), entries: __page.undoStack().length - depth, label: __page.undoStack().at(-1).label };
      window.handleMenuAction('undo');
      state.undone = ana();
      state.gone = host.returnToGroup([taken['/m/b1.mov']], 'g-nope', {});
      return state;
    });
    // The unnamed group was disposable and went; the named one stays, without its sync result.
    assert.deepEqual(out.taken, ['/m/b1.mov', '/m/d1.mov', '/m/a2.mov']);
    assert.deepEqual(out.ids, ['g-ana', 'g-bo', 'g-cy']);
    assert.equal(out.files, 2);
    assert.equal(out.boSync, null);
    assert.deepEqual(out.anaSync, { status: 'complete', lane_offsets_manual: {} });
    assert.deepEqual(out.returned, { back: true, ana: [['/m/a1.mov', false], ['/m/a2.mov', true], ['/m/d1.mov', true]], entries: 1, label: 'Move 2 clips to Ana' });
    assert.deepEqual(out.undone, [['/m/a1.mov', false]]);
    assert.equal(out.gone, false);
    // The timeline's clip menu offers the same moves.
    await page.evaluate(() => __page.showClipContextMenu(new MouseEvent('contextmenu', { clientX: 50, clientY: 50 }), '/m/a1.mov'));
    assert.deepEqual(await page.$$eval('.ctx-menu > .ctx-item .ctx-label', (l) => l.map((e) => e.textContent)),
      ['Reveal in the file manager', 'Move to Group…', 'New Group', 'New Lane', 'Remove from Project']);
  } finally {
    await context.close();
  }
});

test('a scripted project without the planner says so and keeps its files; the day switch regroups', async () => {
  await onFakePage({
    read_bwf_scene_take: { result: { scene: '12A', take: '3', speed: '25' } },
    plan_scripted_groups_command: { error: 'plan_scripted_groups_command is not available in this build' },
  }, async ({ page }) => {
    await page.evaluate(() => {
      const invoke = window.tobrelBridge.invoke;
      window.tobrelBridge.invoke = (c, a) => {
        if (c !== 'read_file_metadata') return invoke(c, a);
        const day = a.path.includes('day2') ? '2024-03-02' : '2024-03-01';
        return Promise.resolve({ path: a.path, filename: a.path.split('/').pop(), file_type: a.path.endsWith('.wav') ? 'audio' : 'video',
          timecode_status: 'ok', timecode_start: '10:00:00:00', duration_secs: 60, created_at: `${day}T10:00:00Z`,
          created_at_source: a.path.includes('day2') ? 'filesystem' : 'media' });
      };
      __page.showNewProjectDialog('scripted');
    });
    await page.evaluate(() => __page.handleDroppedPaths(['/s/day1/a.wav', '/s/day1/a.mov', '/s/day2/b.mov']));
    await page.waitForFunction(() => /plan_scripted_groups_command is not available in this build/.test(document.getElementById('status-step').textContent));
    const shape = () => page.evaluate(() => __page.interviewGroups().map((g) => g.files.map((f) => f.path.split('/').pop()).join('+')));
    assert.deepEqual(await shape(), ['a.wav+a.mov', 'b.mov']);
    assert.equal(await page.$eval('#day-separation-control', (e) => e.hidden), false);
    assert.equal(await page.$eval('#day-separation-provenance', (e) => e.textContent),
      '1 of 3 files dated from filesystem, not media — common after transcoding or copying.');
    await page.click('#day-separation-control .toggle');
    assert.equal(await page.evaluate(() => __page.separateDaysByDate()), false);
    assert.deepEqual(await shape(), ['a.wav+a.mov+b.mov']);
  });
});
