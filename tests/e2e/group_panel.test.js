'use strict';

// The group and clip inspector and the script documents of the ingest workspace. Most cases run
// on recorded answers (the script-document commands are not built yet); the track labels and the
// preview also run against the real core on media made with ffmpeg at test time.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, screenshotPath, tempDir, CORE_WORK_MS, sharedForTests } = require('./support');
const { WORKSPACE_ANSWERS, fileRecord, groupRecord, openFakeProject } = require('./records');

const shared = sharedForTests({ server: true, host: true });
const media = tempDir('tobrel-inspector-media-');
test.after(() => fs.rmSync(media, { recursive: true, force: true }));

// ---- records --------------------------------------------------------------------------------

// A ten-minute timed clip: a two-track BWF recorder file for a .wav, else a camera file without sound.
function file(p, extra = {}) {
  const audio = p.endsWith('.wav');
  return fileRecord(p, {
    file_type: audio ? 'audio' : 'video', codec: audio ? 'pcm_s24le' : 'h264', duration_secs: 600, duration_display: '10m 0s',
    frame_rate: audio ? null : 25, frame_rate_display: audio ? null : '25 fps', resolution: audio ? null : '1920x1080',
    timecode_start: '10:00:00:00', timecode_status: 'ok', timecode_source: 'container', audio_track_count: audio ? 2 : 0,
    is_bwf: audio, has_valid_tc: true, ...extra,
  });
}

const group = (id, name, files, extra = {}) => ({ ...groupRecord(id, name, files, null), transcription_track: 1, ...extra });

function project(groups, extra = {}) {
  return {
    version: 1, project_name: 'Inspector', created_at: '2024-01-02T03:04:05.678Z', updated_at: '2024-01-02T03:04:05.678Z',
    project_mode: 'observational', project_type: 'documentary', groups, ungrouped_files: [], brief_questions: [],
    project_brief: '', thematic_anchors: [], scripts: [], script_documents: null, script_decisions: [], ...extra,
  };
}

const docScript = (id, documentPath, extra = {}) => ({ id, slates: [], title: 'Episode 1', language: null, target_secs: null, lines: [], source: 'document', notes: [{ text: 'n' }], document_path: documentPath, ...extra });

// ---- the recorded fake ----------------------------------------------------------------------

const UNBUILT = (name) => ({ error: `${name} is not available in this build` });
const BASE_TABLE = {
  ...WORKSPACE_ANSWERS, pick_save_location: { result: null },
  import_script_document: UNBUILT('import_script_document'), import_script_documents: UNBUILT('import_script_documents'),
  assign_document_scripts: UNBUILT('assign_document_scripts'),
};

async function fakePage(table = {}) {
  const opened = await openPage(shared.browser, shared.server.url, { fake: { table: { ...BASE_TABLE, ...table }, storage: { tobrel_welcome_seen: '1' } } });
  await opened.page.waitForFunction(() => !!window.__page && typeof __page.projectEpoch === 'function' && typeof __page.showGroupInspector === 'function');
  // The export module's wire forms stand in as plain copies.
  await opened.page.evaluate(() => {
    __page.buildExportGroups.replace((gs) => gs.map((g) => ({ id: g.id, files: g.files.map((f) => f.path) })));
    __page._scriptsWire.replace((s) => s);
  });
  return opened;
}

async function selectGroup(page, id) {
  await page.evaluate(async (gid) => {
    __page.setSelectedGroupId(gid);
    await __page.showGroupInspector(__page.interviewGroups().find((g) => g.id === gid));
  }, id);
}

const groupState = (page, id) => page.evaluate((gid) => JSON.parse(JSON.stringify(__page.interviewGroups().find((g) => g.id === gid))), id);
const lastSave = (page) => page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'save_project').at(-1).args.project);

// ---- transcription source and track ---------------------------------------------------------

test('an 8-channel recorder whose labels cannot be read offers Track 1 … Track 8; the third is stored as index 2, track 3', async () => {
  const { context, page } = await fakePage({ read_bwf_track_labels: { error: 'ffprobe failed: no such stream' } });
  try {
    await openFakeProject(page, project([group('g-rec', 'Ana', [file('/m/rec.wav', { audio_track_count: 8 })])]));
    await selectGroup(page, 'g-rec');
    const labels = await page.$$eval('#tx-track option', (o) => o.map((x) => x.textContent));
    assert.deepEqual(labels, Array.from({ length: 8 }, (_, i) => `Track ${i + 1}`));
    assert.deepEqual(await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'read_bwf_track_labels').map((c) => c.args)),
      [{ path: '/m/rec.wav', channelCount: 8 }]);
    assert.equal(await page.$eval('#inspector-kind', (e) => e.textContent), 'Interview group');
    assert.equal(await page.$eval('#inspector-title', (e) => e.textContent), 'Ana');
    await page.selectOption('#tx-track', { label: 'Track 3' });
    const g = await groupState(page, 'g-rec');
    assert.equal(g.transcription_source.track_index, 2);
    assert.equal(g.transcription_track, 3);
    assert.equal(g.transcription_source.file_path, '/m/rec.wav');
    const saved = (await lastSave(page)).groups[0];
    assert.equal(saved.transcription_source.track_index, 2);
    assert.equal(saved.transcription_track, 3);
    // The names are read once per file: showing the group again asks nothing more.
    await selectGroup(page, 'g-rec');
    assert.equal(await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'read_bwf_track_labels').length), 1);
    assert.equal(await page.$eval('#tx-track', (s) => s.value), '2');
  } finally {
    await context.close();
  }
});

test('a camera-only group offers its embedded tracks by stream index, or Embedded Audio 1 without a listing', async () => {
  const streams = [{ stream_index: 1, channel_count: 2, label: 'Lav (Stereo)' }, { stream_index: 3, channel_count: 1, label: 'Boom' }];
  const { context, page } = await fakePage({ get_video_audio_tracks: { result: streams } });
  try {
    const cams = [group('g-cam', 'Bo', [file('/m/a.mov', { audio_track_count: 2 })]), group('g-bare', 'Cy', [file('/m/b.mov', { audio_track_count: 1 })])];
    await openFakeProject(page, project(cams));
    await selectGroup(page, 'g-cam');
    assert.deepEqual(await page.$$eval('#tx-track option', (o) => o.map((x) => [x.value, x.textContent])), [['1', 'Lav (Stereo)'], ['3', 'Boom']]);
    await page.selectOption('#tx-track', '3');
    const g = await groupState(page, 'g-cam');
    assert.deepEqual([g.transcription_source.file_type, g.transcription_source.track_index, g.transcription_track], ['video', 3, 1]);
    await page.evaluate(() => { window.tobrelBridge.invoke = () => Promise.reject(new Error('ffprobe failed')); });
    await selectGroup(page, 'g-bare');
    const row = await page.$eval('.tx-section', (e) => e.innerText.replace(/\s+/g, ' '));
    assert.match(row, /Track Embedded Audio 1/);
    assert.equal((await groupState(page, 'g-bare')).transcription_source.track_index, 0);
  } finally {
    await context.close();
  }
});

test('a source chosen by its lane ids is found whatever their order; picking another source resets the track', async () => {
  const lanes = { '/m/c.wav': 'audio:C', '/m/a.wav': 'audio:A', '/m/b.wav': 'audio:B' };
  const { context, page } = await fakePage({ read_bwf_track_labels: { result: ['Boom', 'Lav'] }, derive_lane_ids: { result: lanes } });
  try {
    const files = [
      file('/m/c.wav', { lane_id: 'audio:C', duration_secs: 7200 }),
      file('/m/a.wav', { lane_id: 'audio:A' }),
      file('/m/b.wav', { lane_id: 'audio:B', timecode_start: '11:00:00:00' }),
    ];
    const ts = { label: 'Old name', file_type: 'audio', file_path: '/m/gone.wav', lane_id: null, lane_ids: ['audio:B', 'audio:A'], track_index: 1, origin: 'user' };
    await openFakeProject(page, project([group('g', 'Dee', files, { transcription_source: ts, transcription_track: 2 })]));
    await selectGroup(page, 'g');
    const options = await page.$$eval('input[name="tx-source"]', (r) => r.map((x) => x.checked));
    assert.deepEqual(options, [false, true]);
    let g = await groupState(page, 'g');
    assert.deepEqual(g.transcription_source.lane_ids, ['audio:A', 'audio:B']);
    assert.equal(g.transcription_source.file_path, '/m/a.wav');
    assert.equal(g.transcription_source.origin, 'user');
    assert.equal(g.transcription_source.track_index, 1);
    assert.equal(await page.$eval('.tx-from', (e) => e.textContent), 'Transcribing from Audio 2');
    await page.check('input[name="tx-source"][value="0"]');
    await page.waitForFunction(() => document.querySelector('input[name="tx-source"][value="0"]').checked);
    g = await groupState(page, 'g');
    assert.deepEqual(g.transcription_source, {
      label: 'Audio 1', file_type: 'audio', file_path: '/m/c.wav', lane_id: 'audio:C', lane_ids: ['audio:C'], track_index: 0, origin: 'user',
    });
    assert.equal(g.transcription_track, 1);
  } finally {
    await context.close();
  }
});

// ---- cleanup --------------------------------------------------------------------------------

test('the Volume slider at the mode value still records an override; reset and the project mode remove it', async () => {
  const { context, page } = await fakePage({ read_bwf_track_labels: { result: ['Boom', 'Lav'] } });
  try {
    await openFakeProject(page, project([group('g', 'Eve', [file('/m/e.wav')])]));
    await selectGroup(page, 'g');
    assert.equal(await page.$('#sources-list .mode-badge'), null);
    await page.click('[data-act="toggle-cleanup"]');
    await page.waitForFunction(() => document.getElementById('thresh-section-body').offsetHeight > 0);
    await page.locator('#cleanup-volume').fill('45');
    assert.equal((await groupState(page, 'g')).volume_threshold_override, 0.45);
    assert.equal(await page.$eval('#cleanup-volume-value', (e) => e.textContent), '45%');
    assert.equal(await page.$eval('#cleanup-thresholds', (e) => e.textContent), '15 s / 45 %');
    const badge = await page.$eval('#sources-list .mode-badge', (e) => [e.textContent, e.title]);
    assert.deepEqual(badge, ['OBS', 'Documentary Observational (overridden)']);
    assert.equal((await lastSave(page)).groups[0].volume_threshold_override, 0.45);

    await page.click('[data-act="reset-mode"]');
    await page.waitForFunction(() => !document.querySelector('#sources-list .mode-badge'));
    const cleared = await groupState(page, 'g');
    assert.deepEqual([cleared.mode_override, cleared.silence_threshold_override, cleared.volume_threshold_override], [null, null, null]);

    await page.evaluate(() => __page.setInterviewMode('g', 'intimate'));
    assert.equal((await groupState(page, 'g')).mode_override, 'intimate');
    assert.equal(await page.$eval('#sources-list .mode-badge', (e) => e.textContent), 'INTM');
    await page.evaluate(() => __page.setInterviewMode('g', 'observational'));
    assert.equal((await groupState(page, 'g')).mode_override, null);
  } finally {
    await context.close();
  }
});

// ---- script documents -----------------------------------------------------------------------

test('a document with the stem of one already held is refused once, in words; names are shown as text', async () => {
  const { context, page } = await fakePage();
  try {
    const scripts = [docScript('s1', '/d/Ep1_Script.txt'), docScript('s2', '/d/<img src=x onerror=alert(1)>.txt')];
    await openFakeProject(page, project([group('g', 'Fay', [file('/m/f.wav')])], { scripts }));
    // This build cannot match scripts to rolls yet, and says so.
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'assign_document_scripts is not available in this build');
    const refused = await page.evaluate(async () => [await __page.importScriptDocumentFile('/d/Ep1_Script.docx'), await __page.importScriptDocumentFile('/other/Ep1_Script.docx')]);
    assert.deepEqual(refused, [false, false]);
    const text = "Ep1_Script.docx wasn't added — a script document named Ep1_Script is already in this project.";
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), text);
    assert.deepEqual(await page.$$eval('#script-docs-section .doc-refusal-text', (r) => r.map((x) => x.textContent)), [text]);
    assert.deepEqual(await page.evaluate(() => __page.scriptDocRefusals().map((r) => r.id)), ['r1']);
    assert.equal(await page.evaluate(() => window.__fake.calls.some((c) => c.command === 'import_script_document')), false);
    const names = await page.$$eval('#script-docs-section .doc-name', (r) => r.map((x) => x.textContent));
    assert.deepEqual(names, ['Ep1_Script.txt', '<img src=x onerror=alert(1)>.txt']);
    assert.equal(await page.$('#script-docs-section img'), null);
    assert.deepEqual(await page.$$eval('#script-docs-section .doc-count', (r) => r.map((x) => x.textContent)), ['1 script · 1 note', '1 script · 1 note']);

    // The same path again is a re-import; the build answers that it cannot read documents yet.
    assert.equal(await page.evaluate(() => __page.importScriptDocumentFile('/d/Ep1_Script.txt')), false);
    await page.waitForFunction(() => /import_script_document is not available in this build/.test(document.getElementById('status-step').textContent));
    assert.equal(await page.$$eval('#script-docs-section .doc-refusal', (r) => r.length), 2);
    await page.click('#script-docs-section .doc-refusal [data-act="dismiss-refusal"]');
    assert.equal(await page.$$eval('#script-docs-section .doc-refusal', (r) => r.length), 1);
  } finally {
    await context.close();
  }
});

test('a folder import answers with its warnings escaped in the alert', async () => {
  const answer = {
    scripts: [{ id: 'p1', title: 'Day 1', source: 'editor_log' }],
    manifest: { documents: [{ kind: 'editor_log', parsed: true, filename: 'log.pdf', rows: 0, pages: 3, note: 'editor log' },
      { kind: 'silverstack_csv', parsed: true, filename: 'cam.csv', rows: 1, pages: 0, note: 'camera log' }] },
    runs: [], log_entries: [], warnings: ['Page 2 of <b>log.pdf</b> has no slate'],
  };
  const { context, page } = await fakePage({ pick_script_docs_folder: { result: '/d/ScriptE' }, import_script_documents: { result: answer } });
  try {
    await openFakeProject(page, project([group('g', 'Gus', [file('/m/g.wav')])]));
    assert.equal(await page.evaluate(() => __page.importScriptDocumentsFolder()), true);
    await page.waitForSelector('#confirm-modal-overlay');
    assert.equal(await page.$eval('#confirm-modal-overlay .modal-title', (e) => e.textContent), 'Imported, with gaps');
    assert.equal(await page.$eval('#confirm-modal-overlay li', (e) => e.textContent), 'Page 2 of <b>log.pdf</b> has no slate');
    assert.equal(await page.$('#confirm-modal-overlay li b'), null);
    await page.click('#alert-modal-ok');
    const rows = await page.$$eval('#script-docs-section .paperwork-row', (r) => r.map((x) => x.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(rows, ['Editor Log 3 pp', 'SilverStack Log 1 row']);
    assert.deepEqual((await lastSave(page)).scripts.map((s) => s.id), ['p1']);

    // A dropped folder whose manifest names no document kind holds no paperwork either.
    await page.evaluate(() => {
      const invoke = window.tobrelBridge.invoke;
      window.tobrelBridge.invoke = (c, a) => (c === 'import_script_documents' ? Promise.resolve({ scripts: [], manifest: { documents: [{ kind: null, filename: 'x.jpg' }] } }) : invoke(c, a));
    });
    assert.equal(await page.evaluate(() => __page.importScriptDocsFolder('/d/Stills')), false);
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'That folder has no media in it.');
    assert.deepEqual(await page.evaluate(() => __page.projectScripts().map((s) => s.id)), ['p1']);
  } finally {
    await context.close();
  }
});

// Three groups: two read no script, the third holds one roll reading the document script.
function scriptedRolls() {
  const rolls = (p, n) => [file(`/m/${p}1.mov`), file(`/m/${p}2.mov`), file(`/m/${p}3.mov`), file(`/m/${p}.wav`)].slice(0, n);
  const mixed = [file('/m/m1.mov'), file('/m/m2.mov'), file('/m/read.wav'), file('/m/chat.wav', { timecode_start: '12:00:00:00' })];
  return project([group('g1', 'Hal', rolls('h', 4)), group('g2', 'Ivy', rolls('i', 4)), group('g3', 'Jon', mixed)],
    { scripts: [docScript('s1', '/d/Ep1_Script.docx')] });
}
const MATCH = {
  asked_groups: ['g1', 'g2', 'g3'],
  assignments: [{ path: '/m/read.wav', scripts: [{ script_id: 's1', lines_found: 12, anchor_tokens: 40 }] }],
};

test('with a matched document script the footer counts interviews, other groups and scripts', async () => {
  const { context, page } = await fakePage({ assign_document_scripts: { result: MATCH } });
  try {
    await openFakeProject(page, scriptedRolls());
    await page.waitForFunction(() => document.getElementById('status-files').textContent.includes('script'));
    assert.equal(await page.$eval('#status-files', (e) => e.textContent), '12 files · 2 interviews · 1 group · 1 script');
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Scripts heard: Episode 1 on 1 roll · 3 rolls speak no script.');
    assert.deepEqual(await page.evaluate(() => __page.interviewGroups().map((g) => __page.groupKind(g))), ['interview', 'interview', 'mixed']);
    assert.equal(await page.$eval('#inspector-empty-text', (e) => e.textContent), 'Select a group or a clip to inspect it.');
    await selectGroup(page, 'g3');
    assert.equal(await page.$eval('#inspector-kind', (e) => e.textContent), 'Group');
    assert.equal(await page.$eval('.insp-notice', (e) => e.innerText.replace(/\s+/g, ' ').trim()),
      'Jon holds interview rolls and script reads — Move the 1 script roll to their own group');
    await page.screenshot({ path: screenshotPath('inspector-mixed-group.png') });
  } finally {
    await context.close();
  }
});

test('undoing a document removal restores references and markers, and does nothing once another project is open', async () => {
  const { context, page } = await fakePage({ assign_document_scripts: { result: MATCH } });
  try {
    await openFakeProject(page, scriptedRolls());
    await page.waitForFunction(() => document.getElementById('status-files').textContent.endsWith('1 script'));
    const refs = () => page.evaluate(() => __page.interviewGroups().map((g) => [g._doc_scripts_asked !== undefined,
      g.files.filter((f) => f.doc_scripts).map((f) => f.path)]));
    const before = await refs();
    await page.click('#script-docs-section [data-act="remove-doc"]');
    assert.equal(await page.evaluate(() => __page.projectScripts().length), 0);
    assert.deepEqual(await refs(), [[false, []], [false, []], [false, []]]);
    assert.equal(await page.$eval('#status-files', (e) => e.textContent), '12 files · 3 interviews');
    assert.equal(await page.evaluate(() => __page.undoStack().at(-1).label), 'Remove Ep1_Script.docx');
    await page.evaluate(() => window.handleMenuAction('undo'));
    assert.deepEqual(await refs(), before);
    assert.equal(await page.$eval('#status-files', (e) => e.textContent), '12 files · 2 interviews · 1 group · 1 script');
    await page.evaluate(() => window.handleMenuAction('redo'));
    assert.equal(await page.evaluate(() => __page.projectScripts().length), 0);
    await page.evaluate(() => window.handleMenuAction('undo'));
    assert.equal(await page.evaluate(() => __page.projectScripts().length), 1);

    // Hold the entry across an open: its undo and redo belong to the project it was made in.
    await page.evaluate(() => { window.handleMenuAction('redo'); window.__held = __page.undoStack().at(-1); });
    await openFakeProject(page, project([group('k', 'Kit', [file('/m/k.wav')])], { scripts: [docScript('s9', '/d/Other.docx')] }), '/p/Other.stp');
    const saves = await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'save_project').length);
    await page.evaluate(() => { window.__held.undo(); window.__held.redo(); window.handleMenuAction('undo'); });
    assert.deepEqual(await page.evaluate(() => __page.projectScripts().map((s) => s.id)), ['s9']);
    assert.equal(await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'save_project').length), saves);
  } finally {
    await context.close();
  }
});

test('a scripted project waiting for its script can be analysed as interviews', async () => {
  const { context, page } = await fakePage();
  try {
    await openFakeProject(page, project([group('g', 'Slate 1', [file('/m/s.wav')])], { project_type: 'scripted' }));
    assert.equal(await page.evaluate(() => [__page.projectAwaitsScript(), __page._analysisSuppressed()].join()), 'true,true');
    assert.equal(await page.$eval('#status-files', (e) => e.textContent), '1 file · 1 slate');
    assert.match(await page.$eval('#script-docs-section', (e) => e.innerText), /Add the script to see the takes by line\./);
    const idle = () => page.$eval('#sync-check-drawer', (e) => e.classList.contains('sync-drawer-idle'));
    assert.equal(await idle(), true, 'the empty drawer of a scripted project is idle');
    assert.equal(await page.evaluate(() => __page.analyzeAsInterviews()), true);
    await page.click('#confirm-modal-overlay [data-act="confirm"]');
    await page.waitForFunction(() => __page.projectType() === 'documentary');
    assert.equal(await page.evaluate(() => __page.projectAwaitsScript()), false);
    assert.equal(await page.$eval('#status-files', (e) => e.textContent), '1 file · 1 interview');
    assert.equal(await idle(), false);
    assert.equal((await lastSave(page)).project_type, 'documentary');
  } finally {
    await context.close();
  }
});

// ---- against the real core ------------------------------------------------------------------

// Two channels: a silent first one and a 440 Hz tone on the second, with broadcast-WAV track names.
function makeLabelledWav(name, secs) {
  const out = path.join(media, name);
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', `anullsrc=cl=mono:r=48000:d=${secs}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${secs}`,
    '-filter_complex', '[0:a][1:a]join=inputs=2:channel_layout=stereo[a]', '-map', '[a]', '-c:a', 'pcm_s24le',
    '-write_bext', '1', '-metadata', 'comment=sTRK1=Boom\nsTRK2=Lav', out]);
  return out;
}

async function realProjectPage(t, wav) {
  const record = await shared.host.ipc('read_file_metadata', { path: wav });
  const stp = path.join(media, `${path.basename(wav)}.stp`);
  await shared.host.ipc('save_project', { path: stp, project: project([group('g-real', 'Lou', [record])]) });
  shared.host.resetData();
  const opened = await openPage(shared.browser, shared.host.url, { fake: false });
  await opened.page.waitForSelector('#welcome-overlay:not([hidden])');
  await opened.page.click('#welcome-dismiss');
  await opened.page.waitForFunction(() => typeof __page.showGroupInspector === 'function');
  assert.equal(await opened.page.evaluate((p) => __page.openProjectFromPicker(p), stp), true);
  await selectGroup(opened.page, 'g-real');
  return opened;
}

test('the real core names a broadcast WAV\'s tracks and previews the chosen one', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const wav = makeLabelledWav('Lou_take.wav', 3);
  const { context, page } = await realProjectPage(t, wav);
  try {
    // The inspector is drawn again once placement by timecode has had its answer.
    await page.waitForFunction(() => document.querySelectorAll('#tx-track option').length === 2);
    assert.deepEqual(await page.$$eval('#tx-track option', (o) => o.map((x) => x.textContent)), ['Boom', 'Lav']);
    await page.selectOption('#tx-track', { label: 'Lav' });
    await page.click('#tx-preview-btn');
    await page.waitForFunction(() => /^data:audio\/wav;base64,/.test(document.getElementById('tx-preview-audio').src), null, { timeout: CORE_WORK_MS });
    assert.equal(await page.$eval('#tx-preview-player', (e) => e.hidden), false);
    assert.equal(await page.$eval('#tx-preview-btn', (e) => e.textContent), 'Preview');
    const sound = await page.evaluate(async () => {
      // Read from the address itself: the page's policy lets nothing fetch a data address.
      const src = document.getElementById('tx-preview-audio').src;
      const bytes = Uint8Array.from(atob(src.slice(src.indexOf(',') + 1)), (c) => c.charCodeAt(0)).buffer;
      const decoded = await new OfflineAudioContext(1, 48000, 48000).decodeAudioData(bytes);
      const data = decoded.getChannelData(0);
      let sum = 0;
      for (const v of data) sum += v * v;
      return { duration: decoded.duration, rms: Math.sqrt(sum / data.length) };
    });
    assert.ok(Math.abs(sound.duration - 3) < 0.05, `duration ${sound.duration}`);
    // The second channel carries the tone; the first is silent.
    assert.ok(sound.rms > 0.05, `rms ${sound.rms}`);
  } finally {
    await context.close();
  }
});

test('the project block, then a clip with its issue, then its group through the issue link', async () => {
  const { context, page } = await fakePage({ read_bwf_track_labels: { result: ['Boom', 'Lav'] } });
  try {
    const files = [file('/m/zero.mov', { timecode_status: 'zero', timecode_start: '00:00:00:00', lane_id: 'manual:k1', lane_assignment_origin: 'Explicit' }), file('/m/ok.mov'), file('/m/m.wav')];
    await openFakeProject(page, project([group('g', 'Mo', files)]));
    const block = await page.$$eval('#inspector-content .project-block .insp-row', (r) => r.map((x) => x.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(block, ['Type Documentary', 'Cleanup Observational · 15 s / 45 %', 'Video playback Prepared automatically', 'Shooting days Split by file date']);
    assert.equal(await page.$eval('#inspector-head', (e) => e.hidden), true);

    await page.click('#sources-list .file-row[data-path="/m/zero.mov"]');
    assert.equal(await page.$eval('#inspector-kind', (e) => e.textContent), 'Clip');
    assert.equal(await page.$eval('#inspector-title', (e) => [e.textContent, e.classList.contains('is-mono')].join()), 'zero.mov,true');
    assert.equal(await page.$eval('.issue-title', (e) => e.textContent), 'TC=0 — Proxy Error');
    const facts = await page.$$eval('#inspector-content .insp-row', (r) => r.map((x) => x.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(facts, ['Type Video · H264', 'Codec h264', 'TC start 00:00:00:00', 'Duration 10m 0s', 'Frame rate 25 fps',
      'Resolution 1920x1080', 'Audio tracks 0', 'Lane origin Explicit (user-assigned)']);
    await page.click('[data-act="view-resolutions"]');
    await page.waitForFunction(() => document.getElementById('inspector-kind').textContent === 'Interview group');
    const summary = await page.$$eval('#inspector-content .insp-row', (r) => r.slice(0, 3).map((x) => x.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(summary, ['Cameras 2 · A-cam, B-cam', 'Audio recorders 1 · Recorder', 'Short code MO · edit in Sources']);
    assert.equal(await page.$eval('#inspector-mg', (e) => [e.hidden, e.textContent].join()), 'false,MO');
  } finally {
    await context.close();
  }
});

test('an import merges its scripts and words its readout; a match answered after a second import is ignored', async () => {
  const { context, page } = await fakePage();
  try {
    await openFakeProject(page, project([group('g1', 'Nia', [file('/m/n.wav'), file('/m/n.mov')])]));
    await page.evaluate(() => {
      const invoke = window.tobrelBridge.invoke;
      const ref = (id) => ({ asked_groups: ['g1'], assignments: [{ path: '/m/n.wav', scripts: [{ script_id: id, lines_found: 3, anchor_tokens: 9 }] }] });
      let matches = 0;
      window.tobrelBridge.invoke = (c, a) => {
        if (c === 'import_script_document') {
          const id = a.path.includes('A') ? 'sA' : 'sB';
          return Promise.resolve({ document_path: a.path, scripts: [{ id, title: `Script ${id}`, source: 'document', document_path: a.path, lines: [] }],
            readout: `Read ${id}.`, warnings: ['', 'Page 3 has no lines.'] });
        }
        if (c === 'assign_document_scripts') {
          matches += 1;
          if (matches === 1) return new Promise((resolve) => { window.__releaseFirst = () => resolve(ref('sA')); });
          return Promise.resolve(ref('sB'));
        }
        return invoke(c, a);
      };
      window.__firstImport = __page.importScriptDocumentFile('/d/A.docx');
    });
    await page.waitForFunction(() => typeof window.__releaseFirst === 'function');
    assert.equal(await page.evaluate(() => __page.importScriptDocumentFile('/d/B.txt')), true);
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Read sB. Page 3 has no lines. Scripts heard: Script sB on 1 roll.');
    await page.evaluate(async () => { window.__releaseFirst(); await window.__firstImport; });
    const refs = await page.evaluate(() => __page.interviewGroups()[0].files[0].doc_scripts.map((r) => r.script_id));
    assert.deepEqual(refs, ['sB']);
    assert.deepEqual(await page.evaluate(() => __page.projectScripts().map((s) => s.id)), ['sA', 'sB']);
    assert.deepEqual(await page.$$eval('#script-docs-section .doc-name', (r) => r.map((x) => x.textContent)), ['A.docx', 'B.txt']);
    assert.equal(await page.$eval('#status-files', (e) => e.textContent), '2 files · 1 group · 1 script');
  } finally {
    await context.close();
  }
});

// A delivery folder drawn like a supervisor's: a reportlab lined script and a camera log, no editor log.
function makeDeliveryFolder() {
  const dir = path.join(media, 'delivery');
  fs.mkdirSync(dir, { recursive: true });
  const fixtures = path.join(__dirname, '..', 'fixtures', 'script_docs');
  execFileSync('/usr/bin/python3', [path.join(fixtures, 'make_pdfs.py'), '--paperwork', dir]);
  for (const extra of ['editor_log.pdf', 'call_sheet.pdf', 'scan.pdf']) fs.rmSync(path.join(dir, extra));
  fs.writeFileSync(path.join(dir, 'camera.csv'), 'Slate,Circled,Timecode In,Description\n101,TRUE,01:00:00:00,SPA\n');
  const docs = path.join(media, 'docs');
  fs.mkdirSync(docs, { recursive: true });
  execFileSync('/usr/bin/python3', [path.join(fixtures, 'make_docx.py'), docs]);
  return { dir, docx: path.join(docs, 'python_docx.docx') };
}

test('the real core reads a .docx and a delivery folder; reports and warnings show and the scripts are saved', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const { dir, docx } = makeDeliveryFolder();
  const wav = makeLabelledWav('Ned_take.wav', 1);
  const { context, page } = await realProjectPage(t, wav);
  const stp = path.join(media, 'Ned_take.wav.stp');
  const saved = () => JSON.parse(fs.readFileSync(stp, 'utf8'));
  try {
    assert.equal(await page.evaluate((p) => __page.importScriptDocumentFile(p), docx), true);
    await page.waitForFunction(() => /^Script read: /.test(document.getElementById('status-step').textContent));
    assert.deepEqual(await page.$$eval('#script-docs-section .doc-name', (r) => r.map((x) => x.textContent)), ['python_docx.docx']);

    assert.equal(await page.evaluate((p) => __page.importScriptDocsFolder(p), dir), true);
    await page.waitForSelector('#confirm-modal-overlay');
    assert.equal(await page.$eval('#confirm-modal-overlay .modal-title', (e) => e.textContent), 'Imported, with gaps');
    assert.deepEqual(await page.$$eval('#confirm-modal-overlay li', (r) => r.map((x) => x.textContent)), [
      'No editor log was found. Takes and circles import; the NG/OK/BSF/FAV grades and the sub-take numbering do not — they exist in no other document.']);
    await page.click('#alert-modal-ok');
    const rows = await page.$$eval('#script-docs-section .paperwork-row', (r) => r.map((x) => x.innerText.replace(/\s+/g, ' ').trim()));
    assert.equal(rows.length, 2, rows.join(' | '));
    assert.ok(rows.some((r) => r.startsWith('Lined Script')), rows.join(' | '));
    assert.ok(rows.some((r) => r.startsWith('SilverStack Log')), rows.join(' | '));

    // The folder's scripts join the document's in the project file on disk.
    const deadline = Date.now() + 10000;
    let ids = [];
    while (Date.now() < deadline) {
      ids = (saved().scripts || []).map((s) => s.id);
      if (ids.includes('script-101') && ids.some((id) => id.startsWith('doc:'))) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(ids.includes('script-101') && ids.includes('script-102'), ids.join(', '));
    assert.ok(ids.some((id) => id.startsWith('doc:python_docx')), ids.join(', '));
    assert.equal(saved().scripts.find((s) => s.id === 'script-101').language, 'SPA');
  } finally {
    await context.close();
  }
});
