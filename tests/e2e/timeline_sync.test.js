'use strict';

// The sync timeline and the sync flow in the page. Clips generated with ffmpeg are read and
// synced by the real core (tobrel-testhost); the other cases give the engine's answer recorded
// in the core's SyncResult shape.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, screenshotPath, tempDir, sharedForTests } = require('./support');
const { WORKSPACE_ANSWERS, openFakeProject } = require('./records');

const shared = sharedForTests({ server: true, host: true });
const media = tempDir('tobrel-timeline-media-');
test.after(() => fs.rmSync(media, { recursive: true, force: true }));

// Every device hears the same room: one pink-noise track, each device's copy starting `lead`
// seconds into it, so the recorded answer below is also what a real measurement would find.
const room = (lead, secs) => `anoisesrc=d=${lead + secs + 1}:c=pink:r=48000:s=7,atrim=start=${lead}:duration=${secs},asetpts=PTS-STARTPTS`;

function makeCamera(name, tc, lead, secs) {
  const out = path.join(media, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=96x54:rate=25', '-f', 'lavfi',
    '-i', room(lead, secs), '-t', String(secs), '-timecode', tc, '-c:v', 'libx264',
    '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', out]);
  return out;
}
function makeRecorder(name, lead, secs) {
  const out = path.join(media, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', room(lead, secs), '-c:a', 'pcm_s24le', out]);
  return out;
}

// The engine's answer in the shape the core writes (every member present).
const offsetEntry = (filePath, secs, extra = {}) => ({
  file_path: filePath, offset_frames: Math.round(secs * 25), offset_ms: secs * 1000, confidence: 0.9, excluded: false,
  placement_method: 'audio_match', lane_relative_offset_secs: 0, offset_origin: 'phat_placed', start_secs: null,
  placement_drift_secs: null, manual_sync_required: false, ...extra,
});
const syncAnswer = (ref, entries, extra = {}) => ({
  status: 'confirmed', confidence: 97.5, reference_file: ref, file_offsets: entries, manual_offset_frames: 0,
  debug_log: '', unmatched_count: 0, matched_against: {}, confidence_status: 'confirmed', reference_lane_id: '',
  lane_offsets: {}, verification: {}, lane_offsets_manual: {}, drift_reports: {}, verification_reports: {},
  roll_refinements: {}, refusals: [], ...extra,
});
const refusal = (filePath, tcDelta) => ({
  file_path: filePath, filename: path.basename(filePath), file_type: 'video', label_tc: '10:00:00:00', fps: 25, ncc: 0.21,
  floor: 0.3, tc_delta_secs: tcDelta, would_be_offset_secs: 3, stage: 'mst',
});

async function realPage() {
  shared.host.resetData();
  const opened = await openPage(shared.browser, shared.host.url, { fake: false });
  await opened.page.waitForSelector('#welcome-overlay:not([hidden])');
  await opened.page.click('#welcome-dismiss');
  await opened.page.waitForFunction(() => !!window.__page && typeof __page.projectEpoch === 'function' && typeof __page.runSyncCheck === 'function');
  return opened;
}

// Each clip's start in group seconds, read back from where it is drawn on its lane.
const drawnStarts = (page) => page.evaluate(() => {
  const block = document.querySelector('.tl-block');
  const span = Number(block.querySelector('.tl-body').dataset.tlEnd) - Number(block.querySelector('.tl-body').dataset.tlStart);
  const width = parseFloat(block.querySelector('.tl-lanes').style.width);
  const labels = [...block.querySelectorAll('.tl-labels .tl-label-text')].map((e) => e.textContent);
  const out = {};
  [...block.querySelectorAll('.tl-lanes .tl-lane')].forEach((lane, i) => {
    for (const c of lane.querySelectorAll('.tl-clip')) {
      out[c.dataset.path.split('/').pop()] = { secs: (parseFloat(c.style.left) / width) * span, row: labels[i] };
    }
  });
  return out;
});

test('two cameras and a recorder are drawn at the offsets sync measured', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  // B rolled 1.48 s (1 s 12 frames) after A, the recorder 0.72 s after A.
  const camA = makeCamera('A001C001_250101_R1AB.mov', '10:00:00:00', 0, 10);
  const camB = makeCamera('B001C001_250101_R2CD.mov', '10:00:01:12', 1.48, 10);
  const rec = makeRecorder('ZOOM0001.wav', 0.72, 10);
  const { context, page, errors } = await realPage();
  try {
    await page.evaluate(async (paths) => {
      __page.showNewProjectDialog('new-documentary');
      await __page.handleDroppedPaths(paths);
    }, [camA, camB, rec]);
    await page.waitForFunction(() => __page.droppedFiles().length === 3 && !__page.ingestInFlight()
      && __page.droppedFiles().every((f) => f.duration_secs > 0));
    await page.evaluate((paths) => {
      const groups = __page.interviewGroups();
      if (groups.length > 1) __page.moveMultipleFilesToGroup(paths, null, groups[0].id);
    }, [camA, camB, rec]);
    await page.waitForFunction(() => __page.interviewGroups().length === 1);
    const kinds = await page.evaluate(() => __page.droppedFiles().map((f) => [f.file_type, f.timecode_status]));
    assert.deepEqual(kinds, [['video', 'ok'], ['video', 'ok'], ['audio', kinds[2][1]]]);
    assert.equal(await page.evaluate(() => __page.groupNeedsSync(__page.interviewGroups()[0])), true);

    await page.evaluate(() => __page.runSyncCheck());
    const result = await page.evaluate(() => __page.interviewGroups()[0].sync_result);
    assert.notEqual(result.status, 'failed', result.debug_log);
    assert.match(await page.$eval('#status-step', (e) => e.textContent), /^Sync complete — /);

    const starts = await drawnStarts(page);
    const want = { 'A001C001_250101_R1AB.mov': [0, 'A-cam'], 'B001C001_250101_R2CD.mov': [1.48, 'B-cam'], 'ZOOM0001.wav': [0.72, 'Recorder'] };
    for (const [name, [secs, row]] of Object.entries(want)) {
      assert.equal(starts[name].row, row, name);
      // Within one frame at 25 fps.
      assert.ok(Math.abs(starts[name].secs - secs) < 0.04, `${name} drawn at ${starts[name].secs}`);
    }
    assert.deepEqual(await page.$$eval('.tl-block .tl-clip .tl-clip-label', (l) => l.map((e) => e.textContent)),
      ['A001C001', 'B001C001', 'ZOOM0001']);
    await page.screenshot({ path: screenshotPath('timeline-synced.png') });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// A camera card's first clip, under `under` in the media folder.
function cameraCard(under, dir) {
  fs.mkdirSync(path.join(media, under, dir), { recursive: true });
  return path.join(under, dir, 'C0001.MOV');
}
// Two camera cards and a recorder, as a first shoot comes in; both cameras land within a frame.
function firstShoot(under) {
  fs.mkdirSync(path.join(media, under, 'SOUND'), { recursive: true });
  return [makeCamera(cameraCard(under, 'CAM_A'), '10:00:00:00', 0, 10), makeCamera(cameraCard(under, 'CAM_B'), '10:00:01:12', 1.48, 10),
    makeRecorder(path.join(under, 'SOUND', 'ZOOM0001.WAV'), 0.72, 10)];
}

test('one sync result reads the same on the toolbar, badge, dot, drawer, match row and inspector', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const [camA, camB, rec] = firstShoot('');
  const lone = makeCamera(cameraCard('', 'CAM_C'), '11:00:00:00', 0, 4);
  const { context, page, errors } = await realPage();
  const surfaces = () => page.evaluate(() => {
    const text = (sel) => { const e = document.querySelector(sel); return e ? e.textContent.trim() : null; };
    const tone = (sel) => { const e = document.querySelector(sel); const m = e && /tone-(\w+)/.exec(e.className); return m ? m[1] : null; };
    return {
      badge: [text('.tl-block .tl-sync-badge'), tone('.tl-block .tl-sync-badge')],
      dot: (/dot-(\w+)/.exec(document.querySelector('#sources-list .group-dot').className) || [])[1],
      drawer: [text('#sync-status-line'), tone('#sync-status-line span')],
      readouts: [...document.querySelectorAll('#sync-match-row .match-readout')].map((e) => [e.textContent, e.className.replace(/.*tone-/, '')]),
      inspector: [text('#inspector-content .sync-section .sync-line'), tone('#inspector-content .sync-section .sync-line')],
      confirm: text('#sync-confirm-btn'),
    };
  });
  try {
    // A lone camera is placed by its own timecode: nothing claims it was verified against audio.
    await page.evaluate(async (p) => { __page.showNewProjectDialog('new-documentary'); await __page.handleDroppedPaths([p]); }, lone);
    await page.waitForFunction(() => { const g = __page.interviewGroups()[0]; return g && g.sync_result; });
    await page.evaluate(() => __page.selectGroupById(__page.interviewGroups()[0].id));
    const alone = await surfaces();
    assert.deepEqual(alone.badge, ['Placed by timecode', 'ok']);
    assert.equal(alone.drawer[0], 'Placed by timecode — nothing to sync');
    assert.ok(!JSON.stringify(alone).includes('Verified'), JSON.stringify(alone));
    await page.evaluate(() => __page.resetToEmptyState());

    await page.evaluate(async (paths) => { __page.showNewProjectDialog('new-documentary'); await __page.handleDroppedPaths(paths); }, [camA, camB, rec]);
    await page.waitForFunction(() => __page.droppedFiles().length === 3 && !__page.ingestInFlight()
      && __page.droppedFiles().every((f) => f.duration_secs > 0));
    await page.evaluate((paths) => {
      const groups = __page.interviewGroups();
      if (groups.length > 1) __page.moveMultipleFilesToGroup(paths, null, groups[0].id);
    }, [camA, camB, rec]);
    await page.waitForFunction(() => __page.interviewGroups().length === 1);
    await page.evaluate(() => __page.runSyncCheck());
    const g = await page.evaluate(() => __page.interviewGroups()[0]);
    assert.equal(await page.evaluate(() => __page.groupSyncVerdict(__page.interviewGroups()[0])), 'ok', g.sync_result.debug_log);
    await page.evaluate((id) => __page.selectGroupById(id), g.id);
    await page.waitForFunction(() => document.querySelectorAll('#sync-match-row .match-item').length === 3);
    await page.waitForSelector('#inspector-content .sync-section .sync-line');
    const seen = await surfaces();
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Sync complete — looks good');
    assert.deepEqual(seen.badge, ['Verified against audio', 'ok']);
    assert.equal(seen.dot, 'green');
    assert.deepEqual(seen.drawer, ['Sync looks good', 'ok']);
    assert.deepEqual(seen.inspector, ['Looks good', 'ok']);
    assert.equal(seen.confirm, 'Confirmed');
    // Every clip's readout is a green one: nothing on the row asks for a check the rest denies.
    assert.ok(seen.readouts.length >= 2, JSON.stringify(seen.readouts));
    for (const [words, colour] of seen.readouts) assert.ok(colour === 'green' || colour === 'none', `${words} (${colour})`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// A sync asked while an edit's new lanes are still being derived (the core answers slowly on a
// busy machine): the page holds every lane answer asked before the sync button is pressed, so
// the sync starts with the moved clips' lanes cleared and not yet given back.
test('a sync pressed while a move\'s lanes are still being derived listens with each clip\'s lane', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const [camA, camB, rec] = firstShoot('MOVE');
  const { context, page, errors } = await realPage();
  try {
    await page.evaluate(async (paths) => { __page.showNewProjectDialog('new-documentary'); await __page.handleDroppedPaths(paths); }, [camA, camB, rec]);
    await page.waitForFunction(() => __page.droppedFiles().length === 3 && !__page.ingestInFlight()
      && __page.droppedFiles().every((f) => f.duration_secs > 0 && f.lane_id));
    await page.evaluate(() => {
      const invoke = window.tobrelInvoke;
      const held = [];
      const gate = { holding: true, held, synced: [] };
      window.__laneGate = gate;
      window.tobrelInvoke = (command, args) => {
        if (command === 'run_sync_check') gate.synced.push(args.files.map((f) => [f.path.split('/').slice(-2).join('/'), f.lane_id || null]));
        if (command !== 'derive_lane_ids' || !gate.holding) return invoke(command, args);
        const answer = invoke(command, args);
        return new Promise((resolve, reject) => held.push(() => answer.then(resolve, reject)));
      };
      gate.release = () => { gate.holding = false; for (const go of held.splice(0)) go(); };
    });
    // All three into a group of their own: their lanes are cleared and asked for again.
    await page.evaluate((paths) => __page.moveMultipleFilesToNewGroup(paths), [camA, camB, rec]);
    await page.waitForFunction(() => __page.interviewGroups().length === 1);
    assert.ok(await page.evaluate(() => window.__laneGate.held.length) >= 1, 'the move asked for no lanes');
    await page.evaluate(() => { window.__laneGate.holding = false; });
    // The new group is named as the editor names it, then synced from the toolbar.
    await page.click('#sources-list .group-block .group-name-input');
    await page.keyboard.type('Ana');
    await page.keyboard.press('Tab');
    await page.waitForSelector('#btn-confirm:not([disabled])');
    await page.click('#btn-confirm');
    await page.waitForFunction(() => /^Sync complete — /.test(document.getElementById('status-step').textContent));
    await page.evaluate(() => window.__laneGate.release());
    const synced = await page.evaluate(() => window.__laneGate.synced);
    assert.equal(synced.length, 1);
    assert.deepEqual(synced[0].map(([name, lane]) => [name, lane && lane.startsWith('file:') ? 'own' : lane]).sort(),
      [['CAM_A/C0001.MOV', 'own'], ['CAM_B/C0001.MOV', 'own'], ['SOUND/ZOOM0001.WAV', 'audio:ZOOM0001']]);
    const g = await page.evaluate(() => __page.interviewGroups()[0]);
    assert.equal(await page.evaluate(() => __page.groupSyncVerdict(__page.interviewGroups()[0])), 'ok', g.sync_result.debug_log);
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Sync complete — looks good');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('after sync each camera\'s second roll is on that camera\'s row, and the inspector and drawer count the same cameras', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  // Two rolls per camera with a five-second break between them, and a recorder over the lot.
  const bwf = path.join(media, 'ZOOM0002.WAV');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', room(0, 46), '-f', 'lavfi', '-i', room(0, 46), '-filter_complex', 'amerge=inputs=2',
    '-c:a', 'pcm_s24le', '-write_bext', '1', '-metadata', `time_reference=${14 * 3600 * 48000}`, bwf]);
  const files = [makeCamera('A001C001_250101_R1AB.mov', '14:00:00:00', 0, 20), makeCamera('A001C002_250101_R1AB.mov', '14:00:25:00', 25, 20),
    makeCamera('B001C001_250101_R2CD.mov', '14:00:00:12', 0.48, 20), makeCamera('B001C002_250101_R2CD.mov', '14:00:25:10', 25.4, 20), bwf];
  const { context, page, errors } = await realPage();
  try {
    await page.evaluate(async (paths) => { __page.showNewProjectDialog('new-documentary'); await __page.handleDroppedPaths(paths); }, files);
    await page.waitForFunction(() => __page.droppedFiles().length === 5 && !__page.ingestInFlight()
      && __page.droppedFiles().every((f) => f.duration_secs > 0));
    await page.evaluate((paths) => {
      const groups = __page.interviewGroups();
      if (groups.length > 1) __page.moveMultipleFilesToGroup(paths, null, groups[0].id);
    }, files);
    await page.waitForFunction(() => __page.interviewGroups().length === 1);
    await page.evaluate((id) => __page.selectGroupById(id), await page.evaluate(() => __page.interviewGroups()[0].id));
    await page.evaluate(() => __page.runSyncCheck());
    assert.match(await page.$eval('#status-step', (e) => e.textContent), /^Sync complete — /);
    const rows = Object.fromEntries(Object.entries(await drawnStarts(page)).map(([name, at]) => [name, at.row]));
    assert.deepEqual(rows, { 'A001C001_250101_R1AB.mov': 'A-cam', 'A001C002_250101_R1AB.mov': 'A-cam', 'B001C001_250101_R2CD.mov': 'B-cam',
      'B001C002_250101_R2CD.mov': 'B-cam', 'ZOOM0002.WAV': 'Recorder' });
    await page.waitForSelector('#inspector-content .sync-section');
    const seen = await page.evaluate(() => ({
      inspector: [...document.querySelectorAll('#inspector-content .insp-row')].map((r) => r.textContent.replace(/\s+/g, ' ').trim()).find((t) => t.startsWith('Cameras')),
      tiles: [...document.querySelectorAll('#sync-frames-row .sync-tile .tile-label')].map((e) => e.textContent),
    }));
    assert.equal(seen.inspector, 'Cameras2 · A-cam, B-cam');
    assert.deepEqual(seen.tiles, ['CAM A', 'CAM B', 'Audio']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// ---- with the recorded fake ---------------------------------------------------------------

const BASE_TABLE = {
  ...WORKSPACE_ANSWERS, pick_save_location: { result: null },
  get_default_project_path: { result: '/m/tobrel.stp' },
};

async function fakePage(table = {}) {
  const opened = await openPage(shared.browser, shared.server.url, { fake: { table: { ...BASE_TABLE, ...table }, storage: { tobrel_welcome_seen: '1' } } });
  await opened.page.waitForFunction(() => !!window.__page && typeof __page.projectEpoch === 'function' && typeof __page.runSyncCheck === 'function');
  return opened;
}

const record = (p, extra = {}) => ({
  path: p, filename: path.basename(p), file_type: 'video', codec: 'h264', duration_secs: 60, duration_display: '00:01:00',
  frame_rate: 25, frame_rate_display: '25 fps', timecode_start: '10:00:00:00', timecode_status: 'ok', audio_track_count: 1,
  is_bwf: false, lane_id: null, lane_assignment_origin: 'Auto', manually_assigned: false, ...extra,
});
const group = (id, name, files, extra = {}) => ({
  id, subject_name: name, short_code: name.slice(0, 3).toUpperCase(), files, sync_result: null, subject_count: 1,
  transcription_track: 1, transcription_source: null, quality_resolutions: [], transcript: null, analysis: null, ...extra,
});
const project = (groups) => ({ version: 1, project_name: 'Film', project_type: 'documentary', project_mode: 'observational', groups });

function twoSyncedGroups() {
  return project([
    group('g-ana', 'Ana', [record('/m/ana_a.mov', { lane_id: 'reel:A' }), record('/m/ana_b.mov', { lane_id: 'reel:B' }),
      record('/m/ana_c.mov', { lane_id: 'reel:C', timecode_start: '10:00:05:00' })]),
    group('g-bo', 'Bo', [record('/m/bo_a.mov', { lane_id: 'reel:A' }), record('/m/bo_b.mov', { lane_id: 'reel:B' })]),
  ]);
}

test('refusals of two groups land in one Unplaced group and the run says how many', async () => {
  const answers = {
    '/m/ana_a.mov': syncAnswer('/m/ana_a.mov', [offsetEntry('/m/ana_a.mov', 0, { offset_origin: 'reference' }), offsetEntry('/m/ana_b.mov', 0.4)],
      { refusals: [refusal('/m/ana_c.mov', 41.6)] }),
    '/m/bo_a.mov': syncAnswer('/m/bo_a.mov', [offsetEntry('/m/bo_a.mov', 0, { offset_origin: 'reference' })],
      { refusals: [refusal('/m/bo_b.mov', -7.2)] }),
  };
  const { context, page, errors } = await fakePage();
  try {
    await openFakeProject(page, twoSyncedGroups());
    await page.evaluate((byFirst) => {
      const invoke = window.tobrelBridge.invoke;
      window.tobrelBridge.invoke = (c, a) => (c === 'run_sync_check'
        ? Promise.resolve(JSON.parse(JSON.stringify(byFirst[a.files[0].path]))) : invoke(c, a));
    }, answers);
    await page.evaluate(() => __page.runSyncCheck());
    const shape = await page.evaluate(() => __page.interviewGroups().map((g) => [g.subject_name, g.short_code, g.files.map((f) => [f.filename, f.manually_assigned])]));
    assert.deepEqual(shape, [
      ['Ana', 'ANA', [['ana_a.mov', false], ['ana_b.mov', false]]],
      ['Bo', 'BO', [['bo_a.mov', false]]],
      ['Unplaced — needs manual sync', 'UNP', [['ana_c.mov', true], ['bo_b.mov', true]]],
    ]);
    // The refused clips' groups keep the fresh result the lane reset would have cleared.
    assert.deepEqual(await page.evaluate(() => __page.interviewGroups().map((g) => (g.sync_result ? g.sync_result.status : null))),
      ['confirmed', 'confirmed', null]);
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Sync complete — 2 clips refused, moved to Unplaced — needs manual sync');
    assert.match(await page.$eval('#progress-drawer .pd-detail', (e) => e.textContent),
      /^Ana: ana_c\.mov — not placed: matched weakly, and the placement would have defied its own timecode by 42 s\. Moved to “Unplaced — needs manual sync”\. · Bo: bo_b\.mov — .* by 7 s\./);
    assert.equal(await page.$$eval('.tl-block', (b) => b.length), 3);
    const saved = await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'save_project').at(-1).args.project);
    assert.deepEqual(saved.groups.map((g) => g.files.length), [2, 1, 2]);
    await page.screenshot({ path: screenshotPath('timeline-refusals.png') });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// The core could not read one clip's sound (its ffmpeg ran out of time on a busy machine): the
// verdict is not "looks good", and the badge's tooltip and the run's closing words name the clip
// and why.
test('a clip whose sound the sync could not read is named where the verdict is shown', async () => {
  const reason = 'ffmpeg was stopped at its time limit';
  const answer = syncAnswer('/m/bo_a.mov', [offsetEntry('/m/bo_a.mov', 0, { offset_origin: 'reference' }),
    offsetEntry('/m/bo_b.mov', 0, { offset_origin: 'tc_derived' })],
  { status: 'approximate', confidence: 50, confidence_status: 'review_recommended',
    unread_audio: [{ file_path: '/m/bo_b.mov', filename: 'bo_b.mov', reason }] });
  const { context, page, errors } = await fakePage({ run_sync_check: { result: answer } });
  try {
    await openFakeProject(page, project([group('g-bo', 'Bo', [record('/m/bo_a.mov', { lane_id: 'reel:A' }),
      record('/m/bo_b.mov', { lane_id: 'reel:B' })])]));
    await page.waitForSelector('#btn-confirm:not([disabled])');
    await page.click('#btn-confirm');
    await page.waitForFunction(() => /^Sync complete/.test(document.querySelector('#status-step').textContent));
    const line = `bo_b.mov — its sound could not be read (${reason}); not verified against audio`;
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Sync complete — 1 to check');
    assert.equal(await page.$eval('#progress-drawer .pd-detail', (e) => e.textContent), `1 to check · Bo: ${line}`);
    assert.equal(await page.evaluate(() => __page.groupSyncVerdict(__page.interviewGroups()[0])), 'check');
    const badge = await page.$eval('.tl-block .tl-sync-badge', (e) => [e.textContent.trim(), e.className, e.title]);
    assert.equal(badge[0], 'Check by ear · 1 clip');
    assert.match(badge[1], /tone-warning/);
    assert.equal(badge[2], line);
    // The badge opens the drawer, whose status names the clip too.
    await page.click('.tl-block .tl-sync-badge');
    await page.waitForFunction(() => /to verify/.test(document.querySelector('#sync-status-line').textContent));
    assert.equal(await page.$eval('#sync-status-line', (e) => e.textContent.trim()), '1 clip to verify · sound not read: bo_b.mov');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('zoom: ten wheel steps with Ctrl show 259%, short clips keep 12 px, reset returns to 100%', async () => {
  const { context, page, errors } = await fakePage();
  try {
    const p = project([group('g-ana', 'Ana', [record('/m/long.mov', { lane_id: 'reel:A', duration_secs: 7200 }),
      record('/m/blip.mov', { lane_id: 'reel:B', duration_secs: 0.5, timecode_start: '11:00:00:00' })])]);
    await openFakeProject(page, p);
    assert.equal(await page.$eval('#timeline-zoom-reset', (e) => e.hidden), true);
    assert.ok(await page.$eval('.tl-clip[data-path="/m/blip.mov"]', (e) => e.getBoundingClientRect().width) >= 12);
    const lane = await page.$('.tl-lanes');
    const box = await lane.boundingBox();
    const before = await page.$eval('.tl-lanes', (e) => parseFloat(e.style.width));
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.down('Control');
    for (let i = 0; i < 10; i++) {
      await page.mouse.wheel(0, -100);
      await page.waitForFunction((n) => Math.abs(__page.timelineZoomLevel() - 1.1 ** n) < 1e-9, i + 1);
    }
    await page.keyboard.up('Control');
    assert.equal(await page.$eval('#timeline-zoom-level', (e) => e.textContent), '259%');
    assert.equal(await page.$eval('#timeline-zoom-reset', (e) => e.hidden), false);
    const after = await page.$eval('.tl-lanes', (e) => parseFloat(e.style.width));
    assert.ok(Math.abs(after / before - 1.1 ** 10) < 0.01, `${after} / ${before}`);
    await page.screenshot({ path: screenshotPath('timeline-zoom.png') });
    await page.click('#timeline-zoom-reset button');
    assert.equal(await page.$eval('#timeline-zoom-reset', (e) => e.hidden), true);
    assert.equal(await page.$eval('#timeline-zoom-level', (e) => e.textContent), '100%');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a re-sync from the inspector is kept by the next save, not saved by itself', async () => {
  const { context, page, errors } = await fakePage({
    run_sync_check: { held: true, result: syncAnswer('/m/bo_a.mov', [offsetEntry('/m/bo_a.mov', 0, { offset_origin: 'reference' }), offsetEntry('/m/bo_b.mov', 2)]) },
  });
  try {
    const p = twoSyncedGroups();
    p.groups[1].sync_result = { status: 'failed', confidence: 0, reference_file: '', file_offsets: [], manual_offset_frames: 0 };
    await openFakeProject(page, p);
    await page.evaluate(async () => {
      __page.setSelectedGroupId('g-bo');
      await __page.showGroupInspector(__page.interviewGroups().find((g) => g.id === 'g-bo'));
    });
    const saves = () => page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'save_project').length);
    const before = await saves();
    assert.equal(await page.evaluate(() => __page.isProjectUnsaved()), false);
    const button = '#inspector-content button[data-act="resync"]';
    assert.equal(await page.$eval(button, (b) => b.textContent), 'Re-sync this interview');
    await page.click(button);
    await page.waitForFunction(() => __page._syncInFlight());
    assert.equal(await page.$eval('#progress-drawer .pd-label', (e) => e.textContent), 'Syncing Bo');
    assert.equal(await page.evaluate(() => window.__fake.release('run_sync_check')), 1);
    await page.waitForFunction(() => !__page._syncInFlight());
    assert.equal(await page.$eval('#progress-drawer .pd-detail', (e) => e.textContent), 'Bo');
    const after = await page.evaluate(() => ({
      unsaved: __page.isProjectUnsaved(),
      status: __page.interviewGroups().find((g) => g.id === 'g-bo').sync_result.status,
    }));
    assert.deepEqual(after, { unsaved: true, status: 'confirmed' });
    assert.equal(await saves(), before);
    await page.evaluate(() => __page.saveProject());
    assert.equal(await page.evaluate(() => __page.isProjectUnsaved()), false);
    const saved = await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'save_project').at(-1).args.project);
    assert.equal(saved.groups[1].sync_result.file_offsets[1].offset_ms, 2000);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a folded block stays folded across renders and reopening, per project; the drawer\'s reveal unfolds it', async () => {
  const { context, page, errors } = await fakePage();
  try {
    await openFakeProject(page, twoSyncedGroups());
    const folded = () => page.$$eval('.tl-block', (b) => b.map((e) => e.classList.contains('is-folded')));
    assert.deepEqual(await folded(), [false, false]);
    await page.click('.tl-block[data-group-id="g-ana"] [data-act="fold"]');
    assert.deepEqual(await folded(), [true, false]);
    assert.equal(await page.$eval('.tl-block[data-group-id="g-ana"] [data-act="fold"]', (e) => e.title || e.dataset.tip), 'Show this group’s lanes');
    await page.evaluate(() => __page.renderTimeline());
    assert.deepEqual(await folded(), [true, false]);
    await openFakeProject(page, twoSyncedGroups());
    assert.deepEqual(await folded(), [true, false]);
    await openFakeProject(page, twoSyncedGroups(), '/p/Other.stp');
    assert.deepEqual(await folded(), [false, false]);
    await openFakeProject(page, twoSyncedGroups());
    await page.evaluate(() => __page.revealTimelineGroup('g-ana'));
    assert.deepEqual(await folded(), [false, false]);
    assert.equal(await page.$eval('.tl-block[data-group-id="g-ana"]', (e) => e.classList.contains('is-drawer-group')), true);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('names that look like markup stay text in clips, tooltips, badges and the lane menu', async () => {
  const { context, page, errors } = await fakePage();
  try {
    const evil = '<img src=x onerror="window.__pwned=1">.mov';
    const p = project([group('g-x', '<b>Bold</b>', [record(`/m/${evil}`, { lane_id: 'reel:A' }), record('/m/b.mov', { lane_id: 'reel:A', timecode_start: '10:02:00:00' })],
      { sync_result: syncAnswer(`/m/${evil}`, [offsetEntry(`/m/${evil}`, 0, { offset_origin: 'reference' }), offsetEntry('/m/b.mov', 120)]),
        camera_names: { 'reel:A': '<i>Wide</i>' } })]);
    await openFakeProject(page, p);
    // A settled group starts folded; its header opens it.
    await page.click('.tl-block .tl-block-head');
    await page.hover('.tl-lane .tl-clip >> nth=0');
    await page.waitForSelector('#clip-tooltip:not([hidden])');
    assert.equal(await page.$eval('#clip-tooltip .tip-name span', (e) => e.textContent), evil);
    // The range reads on the group's clock: the reference roll's own timecode.
    assert.match(await page.$eval('#clip-tooltip', (e) => e.textContent), /10:00:00:00 → 10:01:00:00/);
    await page.click('.tl-label[data-lane-key="reel:A"]', { button: 'right' });
    await page.waitForSelector('#tl-lane-menu');
    assert.equal(await page.$eval('#tl-lane-menu .tl-menu-heading', (e) => e.textContent), '<i>Wide</i>');
    assert.equal(await page.$eval('.tl-block .tl-name', (e) => e.textContent), '<b>Bold</b>');
    await page.click('#tl-lane-menu [data-act="split"]');
    await page.waitForSelector('.confirm-message');
    assert.match(await page.$eval('.confirm-message', (e) => e.textContent), /^Split <i>Wide<\/i> into separate lanes\?/);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#tab-view-ingest img, .confirm-message i, .tl-block b').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('placement by timecode: one camera\'s rolls are placed in the background; a refusal sends the group to sync once', async () => {
  const rolls = () => [record('/m/c1.mov', { lane_id: 'reel:A' }), record('/m/c2.mov', { lane_id: 'reel:A', timecode_start: '10:01:00:00' })];
  const placed = syncAnswer('/m/c1.mov', [offsetEntry('/m/c1.mov', 0, { offset_origin: 'reference', placement_method: 'mst_root' }),
    offsetEntry('/m/c2.mov', 60, { offset_origin: 'tc_derived', placement_method: 'mst_root' })], { placement: 'timecode' });
  const { context, page, errors } = await fakePage({ place_by_timecode: { result: placed } });
  try {
    await openFakeProject(page, project([group('g-one', 'One', rolls())]));
    await page.waitForFunction(() => !!__page.interviewGroups()[0].sync_result);
    assert.equal(await page.$eval('.tl-sync-badge', (e) => e.textContent), 'Placed by timecode');
    assert.equal(await page.$eval('#btn-confirm', (e) => e.textContent), 'Nothing to sync');
    // Made again at every open, a placement is nothing Close or New Project would lose.
    assert.equal(await page.evaluate(() => __page.isProjectUnsaved()), false);
    const asked = await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'place_by_timecode').map((c) => c.args.files.length));
    assert.deepEqual(asked, [2]);
    await context.close();

    const refused = await fakePage({ place_by_timecode: { error: 'c2.mov has no timecode the sync engine trusts — this group needs sync' } });
    await openFakeProject(refused.page, project([group('g-one', 'One', rolls())]));
    await refused.page.waitForFunction(() => __page.interviewGroups()[0]._placementRefused === true);
    await refused.page.evaluate(() => __page.refreshWorkspace());
    const times = await refused.page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'place_by_timecode').length);
    assert.equal(times, 1);
    assert.equal(await refused.page.$eval('#btn-confirm', (e) => e.textContent), 'Run sync');
    assert.deepEqual(refused.errors, []);
    await refused.context.close();
    assert.deepEqual(errors, []);
  } finally {
    await context.close().catch(() => {});
  }
});

test('placement by timecode asked before the project was opened again is asked again for the project now open', async () => {
  const rolls = () => [record('/m/c1.mov', { lane_id: 'reel:A' }), record('/m/c2.mov', { lane_id: 'reel:A', timecode_start: '10:01:00:00' })];
  const placed = syncAnswer('/m/c1.mov', [offsetEntry('/m/c1.mov', 0, { offset_origin: 'reference', placement_method: 'mst_root' }),
    offsetEntry('/m/c2.mov', 60, { offset_origin: 'tc_derived', placement_method: 'mst_root' })], { placement: 'timecode' });
  const { context, page, errors } = await fakePage({ place_by_timecode: { held: true, result: placed } });
  const asked = () => page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'place_by_timecode').length);
  try {
    await openFakeProject(page, project([group('g-one', 'One', rolls())]));
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'place_by_timecode'));
    // The same project opened again while the first open's placement is still out: its answer
    // belongs to a workspace that is gone, and the group now open still needs one of its own.
    await openFakeProject(page, project([group('g-one', 'One', rolls())]));
    assert.equal(await page.evaluate(() => window.__fake.release('place_by_timecode')), 1);
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.command === 'place_by_timecode').length === 2);
    assert.equal(await page.evaluate(() => window.__fake.release('place_by_timecode')), 1);
    await page.waitForFunction(() => !!__page.interviewGroups()[0].sync_result);
    assert.equal(await page.$eval('#btn-confirm', (e) => e.textContent), 'Nothing to sync');
    assert.equal(await page.$eval('#btn-transcribe', (e) => e.disabled), false);
    assert.equal(await asked(), 2);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a sync run reads "Syncing…" and words the core\'s audio preparation from its progress events', async () => {
  const { context, page, errors } = await fakePage({
    run_sync_check: { held: true, result: syncAnswer('/m/ana_a.mov', [offsetEntry('/m/ana_a.mov', 0, { offset_origin: 'reference' })], { status: 'approximate' }) },
  });
  try {
    const p = twoSyncedGroups();
    p.groups = [p.groups[0]];
    await openFakeProject(page, p);
    assert.equal(await page.$eval('#btn-confirm', (e) => e.textContent), 'Run sync');
    await page.click('#btn-confirm');
    await page.waitForFunction(() => __page._syncInFlight());
    assert.equal(await page.$eval('#btn-confirm', (e) => e.textContent), 'Syncing…');
    assert.match(await page.$eval('#status-step', (e) => e.textContent), /^Syncing "Ana"… \(1 of 1\)$/);
    // The core's events come once it was asked: lanes may still be derived before that.
    await page.waitForFunction(() => (window.__fake.held.run_sync_check || []).length === 1);
    await page.evaluate(() => window.__fake.emit('sync-progress', { phase: 'preparing_audio', file_count: 3 }));
    assert.equal(await page.$eval('#progress-drawer .pd-label', (e) => e.textContent), 'Preparing audio — Ana');
    assert.equal(await page.$eval('#progress-drawer .pd-detail', (e) => e.textContent), 'Decoding 3 files for waveform analysis');
    await page.evaluate(() => window.__fake.emit('sync-progress', { phase: 'matching' }));
    assert.equal(await page.$eval('#progress-drawer .pd-label', (e) => e.textContent), 'Preparing audio — Ana');
    assert.equal(await page.evaluate(() => window.__fake.release('run_sync_check')), 1);
    await page.waitForFunction(() => !__page._syncInFlight() && /^Sync complete/.test(document.getElementById('status-step').textContent));
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Sync complete — looks good');
    assert.equal(await page.$eval('#btn-confirm', (e) => e.textContent), 'Re-sync');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the lane menu renames a lane in place and merges it into another', async () => {
  const { context, page, errors } = await fakePage();
  try {
    await openFakeProject(page, twoSyncedGroups());
    const block = '.tl-block[data-group-id="g-ana"]';
    await page.click(`${block} .tl-label[data-lane-key="reel:A"]`, { button: 'right' });
    await page.click('#tl-lane-menu [data-act="rename"]');
    await page.waitForSelector(`${block} .tl-rename`);
    await page.keyboard.type('Wide');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => __page.interviewGroups()[0].lane_names['reel:A'] === 'Wide');
    assert.equal(await page.$eval(`${block} .tl-label[data-lane-key="reel:A"] .tl-label-text`, (e) => e.textContent), 'Wide');
    await page.click(`${block} .tl-label[data-lane-key="reel:C"]`, { button: 'right' });
    assert.deepEqual(await page.$$eval('#tl-lane-menu .tl-menu-item', (b) => b.map((e) => e.textContent)), ['Rename lane…', 'Wide', 'B-cam']);
    await page.click('#tl-lane-menu [data-act="merge"][data-into="reel:A"]');
    const lanes = await page.evaluate(() => __page.interviewGroups()[0].files.map((f) => f.lane_id));
    assert.deepEqual(lanes, ['reel:A', 'reel:B', 'reel:A']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a block of hundreds of lanes, drawn in slices and redrawn midway, ends with every lane once and in order', async () => {
  const { context, page, errors } = await fakePage();
  try {
    const files = [];
    for (let i = 0; i < 600; i++) {
      files.push(record(`/m/card/A${String(i).padStart(3, '0')}.mov`, { lane_id: `reel:L${i}`, timecode_start: `10:${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}:00` }));
    }
    await openFakeProject(page, project([group('g-big', 'Card', files)]));
    const drawn = await page.evaluate(async () => {
      const body = () => document.querySelector('.tl-block[data-group-id="g-big"] .tl-body');
      __page.renderTimeline();
      const first = { pending: body().classList.contains('is-pending'), height: body().getBoundingClientRect().height };
      await new Promise((r) => setTimeout(r, 0));
      __page.renderTimeline(); // a refresh while the slices of the last drawing still run
      while (body().classList.contains('is-pending')) await new Promise((r) => setTimeout(r, 10));
      await new Promise((r) => setTimeout(r, 50));
      const expected = __page.TobrelTimeline.buildTracks(__page.interviewGroups()[0]).tracks.flatMap((t) => t.clips.map((c) => c.file.path));
      const clips = [...body().querySelectorAll('.tl-clip')];
      return {
        first, height: body().getBoundingClientRect().height, expected,
        paths: clips.map((c) => c.dataset.path), indexes: clips.map((c) => Number(c.dataset.ci)),
        labels: body().querySelectorAll('.tl-label').length, lanes: body().querySelectorAll('.tl-lane').length,
      };
    });
    assert.equal(drawn.first.pending, true);
    assert.equal(drawn.expected.length, 600);
    assert.deepEqual(drawn.paths, drawn.expected);
    assert.deepEqual(drawn.indexes, drawn.expected.map((_, i) => i));
    assert.deepEqual([drawn.labels, drawn.lanes], [600, 600]);
    assert.equal(drawn.height, drawn.first.height);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('lanes of blocks far below the view are drawn when they are scrolled to', async () => {
  const { context, page, errors } = await fakePage();
  try {
    const many = [];
    for (let i = 0; i < 30; i++) {
      many.push(group(`g-${i}`, `Person ${i}`, [record(`/m/p${i}_a.mov`, { lane_id: 'reel:A' }),
        record(`/m/p${i}_b.mov`, { lane_id: 'reel:B', timecode_start: '10:00:10:00' })]));
    }
    await openFakeProject(page, project(many));
    const state = () => page.$eval('.tl-block[data-group-id="g-29"] .tl-body', (b) => ({
      pending: b.classList.contains('is-pending'), clips: b.querySelectorAll('.tl-clip').length, height: b.getBoundingClientRect().height,
    }));
    const before = await state();
    assert.deepEqual([before.pending, before.clips], [true, 0]);
    await page.$eval('#center-panel-ingest .center-body', (p) => { p.scrollTop = p.scrollHeight; });
    await page.waitForFunction(() => !document.querySelector('.tl-block[data-group-id="g-29"] .tl-body.is-pending'));
    const after = await state();
    assert.equal(after.clips, 2);
    // The drawn lanes take the height the waiting body held.
    assert.equal(after.height, before.height);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
