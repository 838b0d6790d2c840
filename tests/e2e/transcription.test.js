'use strict';

// Transcription from the page against the real core (tobrel-testhost): ffmpeg builds the
// interview WAVs and speech maps, the whisper-cli stand-in answers the transcription, and the
// speech model is the host's sparse file of the catalogue's size. Each test starts the host
// with the environment its case needs (engine on the PATH or not, whisper failing, a model
// server).
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const {
  BUILD_DIR, openPage, pageReady, screenshotPath, startModelServer, startStaticServer, startTestHost, tempDir, CORE_WORK_MS, sharedForTests,
} = require('./support');
const records = require('./records');

const STANDIN = path.join(BUILD_DIR, 'fixtures', 'fixture_whisper_cli');
// The copy of the host in build/fixtures: the real whisper-cli lies beside build/tobrel-testhost,
// where it would be found before the stand-in on the PATH.
const HOST_COPY = path.join(BUILD_DIR, 'fixtures', 'tobrel-testhost');
const media = tempDir('tobrel-tx-media-');
const XSS = '<img src=x onerror=alert(1)>';

const shared = sharedForTests();
test.after(() => fs.rmSync(media, { recursive: true, force: true }));

// ---- media ----------------------------------------------------------------------------------

// A broadcast WAV: a tone then silence, starting an hour into the day.
function recorderWav(name, { toneSecs = 4, quietSecs = 3 } = {}) {
  const out = path.join(media, name);
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=300:sample_rate=48000:duration=${toneSecs}`,
    '-f', 'lavfi', '-i', `anullsrc=cl=mono:r=48000:d=${quietSecs}`, '-filter_complex', '[0:a][1:a]concat=n=2:v=0:a=1[a]',
    '-map', '[a]', '-c:a', 'pcm_s16le', '-write_bext', '1', '-metadata', 'time_reference=172800000', out]);
  return out;
}

// A camera clip with sound and no timecode.
function cameraClip(name, secs) {
  const out = path.join(media, name);
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=96x54:rate=25:duration=${secs}`,
    '-f', 'lavfi', '-i', `sine=frequency=500:sample_rate=48000:duration=${secs}`, '-c:v', 'libx264', '-preset', 'ultrafast',
    '-c:a', 'aac', '-shortest', out]);
  return out;
}

// What whisper-cli writes: five repeats of one line, each within 2 s of the last, then an answer.
function whisperJson() {
  const seg = (text, from, to) => ({ text, offsets: { from, to }, tokens: [{ text, offsets: { from, to } }] });
  const segments = [0, 1, 2, 3, 4].map((i) => seg(' Thank you.', i * 500, i * 500 + 400));
  segments.push(seg(' I grew up by the sea.', 3000, 5000));
  const file = path.join(media, 'whisper.json');
  fs.writeFileSync(file, JSON.stringify({ result: { language: 'en' }, transcription: segments }));
  return file;
}

function whisperBin() {
  const dir = tempDir('tobrel-tx-bin-');
  fs.symlinkSync(STANDIN, path.join(dir, 'whisper-cli'));
  return dir;
}

// ---- host and page --------------------------------------------------------------------------

async function txHost(t, { engine = true, model = true, env = {} } = {}) {
  if (!fs.existsSync(STANDIN)) return null;
  const bin = engine ? whisperBin() : tempDir('tobrel-tx-nobin-');
  const host = await startTestHost(undefined, {
    exe: HOST_COPY,
    env: { PATH: `${bin}:${process.env.PATH}`, TOBREL_FAKE_WHISPER_JSON: whisperJson(), ...env }, speechModel: model,
  });
  if (!host) return null;
  t.after(async () => { await host.close(); fs.rmSync(bin, { recursive: true, force: true }); });
  return host;
}

const meta = (host, p, extra = {}) => host.ipc('read_file_metadata', { path: p }).then((r) => ({ ...r, ...extra }));
const group = (id, name, files, extra = {}) => ({ ...records.groupRecord(id, name, files, null), ...extra });

// Opens `doc` through the page as the editor would, with every core call logged in
// window.__calls and run_whisper held while window.__hold is a promise.
async function projectPage(host, doc, { initScript } = {}) {
  const dir = tempDir('tobrel-tx-project-');
  const stp = path.join(dir, 'Film.stp');
  await host.ipc('save_project', { path: stp, project: doc });
  const context = await shared.browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  const dialogs = [];
  page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  if (initScript) await page.addInitScript(initScript);
  await page.goto(`${host.url}index.html`, { waitUntil: 'load' });
  await pageReady(page);
  await page.waitForSelector('#welcome-overlay:not([hidden])');
  await page.click('#welcome-dismiss');
  await pageReady(page);
  await page.evaluate(() => {
    window.__calls = [];
    window.__hold = null;
    const real = window.tobrelInvoke;
    window.tobrelInvoke = async (command, args) => {
      window.__calls.push({ command, args: JSON.parse(JSON.stringify(args || {})) });
      if (command === 'run_whisper' && window.__hold) await window.__hold;
      return real(command, args);
    };
  });
  // Every paint of the drawer, as the editor saw it.
  await page.evaluate(() => {
    window.__drawer = [];
    const d = document.getElementById('progress-drawer');
    new MutationObserver(() => {
      const seen = {
        label: d.dataset.label, status: d.dataset.status, title: d.querySelector('.pd-label').textContent,
        context: (d.querySelector('.pd-context') || {}).textContent || '', detail: (d.querySelector('.pd-detail') || {}).textContent || '',
        segs: [...d.querySelectorAll('.pd-seg')].map((x) => x.className),
      };
      if (JSON.stringify(window.__drawer.at(-1)) !== JSON.stringify(seen)) window.__drawer.push(seen);
    }).observe(d, { attributes: true, childList: true, subtree: true, characterData: true });
  });
  assert.equal(await page.evaluate((p) => __page.openProjectFromPicker(p), stp), true);
  return {
    paints: () => page.evaluate(() => window.__drawer),
    lastPaint: (label) => page.evaluate((l) => window.__drawer.filter((x) => x.label === l).at(-1), label),
    page, stp, errors, dialogs,
    calls: (command) => page.evaluate((c) => window.__calls.filter((x) => x.command === c).map((x) => x.args), command),
    close: async () => { await context.close(); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

const readStp = (p) => JSON.parse(fs.readFileSync(p, 'utf8'));
const withoutTimes = (d) => ({ ...d, updated_at: null });
const drawerText = (page) => page.$eval('#progress-drawer', (d) => ({
  hidden: d.hidden, status: d.dataset.status, label: d.dataset.label,
  title: d.querySelector('.pd-label').textContent, context: (d.querySelector('.pd-context') || {}).textContent || '',
  detail: (d.querySelector('.pd-detail') || {}).textContent || '', segs: [...d.querySelectorAll('.pd-seg')].map((s) => s.className),
}));
const waitDrawer = (page, label, timeout = 60000) =>
  page.waitForFunction((l) => document.getElementById('progress-drawer').dataset.label === l, label, { timeout });

async function clickTranscribe(page) {
  await page.evaluate(() => __page.switchTab('ingest'));
  await page.waitForFunction(() => !document.getElementById('btn-transcribe').disabled).catch(async (e) => {
    // Say why the button stayed off: its reason, the sync step and each group's placement.
    const why = await page.evaluate(() => ({
      title: document.getElementById('btn-transcribe').title, sync: document.getElementById('btn-confirm').textContent,
      groups: __page.interviewGroups().map((g) => ({ id: g.id, placed: !!g.sync_result, refused: !!g._placementRefused })),
    }));
    throw new Error(`Confirm & Transcribe stayed disabled: ${JSON.stringify(why)} (${e.message})`);
  });
  await page.click('#btn-transcribe');
}

// ---- the run --------------------------------------------------------------------------------

test('the transcribe button runs every group: WAV, cleaned transcript with its stamp, speech map, saved and reopened equal', async (t) => {
  const host = await txHost(t);
  if (!host) { t.skip('build/tobrel-testhost or the whisper stand-in is not built'); return; }
  const ana = await meta(host, recorderWav('ana.wav'));
  const bo = await meta(host, recorderWav('bo.wav', { toneSecs: 2, quietSecs: 20 }));
  const done = { interview_id: 'g-cy', status: 'complete', lines: [{ text: 'Earlier.', start_secs: 1, end_secs: 2 }, { text: 'Yes.', start_secs: 3, end_secs: 4 }] };
  const cy = await meta(host, recorderWav('cy.wav'));
  const doc = records.projectRecord([group('g-ana', 'Ana', [ana]), group('g-bo', 'Bo', [bo], { subject_count: null }), group('g-cy', 'Cy', [cy], { transcript: done })]);
  const p = await projectPage(host, doc);
  try {
    const { page } = p;
    await page.evaluate(() => { window.__hold = new Promise((r) => { window.__release = r; }); });
    await clickTranscribe(p.page);
    await waitDrawer(page, 'Transcribing…');
    const busy = await drawerText(page);
    assert.deepEqual([busy.title, busy.context, busy.status], ['Transcribing', 'Ana · 1 of 3', 'processing']);
    assert.deepEqual(busy.segs, ['pd-seg is-cur', 'pd-seg', 'pd-seg is-ok']);
    assert.equal(await page.$eval('.pd-eta', (e) => e.textContent), '~1 min for this one');
    assert.equal(await page.evaluate(() => [__page.transcriptionInFlight(), __page.transcriptionStage(), __page.transcriptionCurrentGroupId()].join()), 'true,transcribe,g-ana');
    await page.screenshot({ path: screenshotPath('transcription-drawer-processing.png') });
    await page.evaluate(() => window.__release());

    await page.waitForFunction(() => __page.transcriptionInFlight() === false, null, { timeout: CORE_WORK_MS });
    await page.screenshot({ path: screenshotPath('transcription-drawer-complete.png') });
    const end = await p.lastPaint('All transcriptions complete');
    assert.deepEqual([end.title, end.context, end.status], ['All transcriptions complete', '3 interviews · 6 lines', 'complete']);
    assert.deepEqual(end.segs, ['pd-seg is-ok', 'pd-seg is-ok', 'pd-seg is-ok']);
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Transcription complete — 6 lines across 3 interviews');
    const labels = (await p.paints()).map((x) => x.label);
    assert.ok(labels.includes('Speech map complete') && labels.includes('Saving project…'), labels.join(' | '));

    // The complete group was skipped: two runs, Bo's with one subject.
    const runs = await p.calls('run_whisper');
    assert.deepEqual(runs.map((a) => [a.interviewId, a.subjectCount, 'language' in a]), [['g-ana', 1, false], ['g-bo', 1, false]]);
    const saved = readStp(p.stp);
    const [ga, gb, gc] = saved.groups;
    assert.deepEqual(gc.transcript, done);
    for (const g of [ga, gb]) {
      assert.ok(fs.statSync(g.concat_audio_path).size > 44, g.id);
      assert.deepEqual(g.transcript.lines.map((l) => l.text), ['[inaudible]', 'I grew up by the sea.'], g.id);
      assert.ok(Math.abs(g.transcript.lines[0].end_secs - g.transcript.lines[0].start_secs - 2.4) < 1e-6, g.id);
      assert.equal(g.transcript.status, 'complete');
      assert.deepEqual(g.transcript.transcription_source_applied, { key: `${g.files[0].lane_id}#0`, label: 'Audio', channel: 1 });
      assert.equal(g.transcription_source.origin, 'default');
      assert.equal(g.speech_map.interview_id, g.id);
      assert.ok(g.speech_map.entries.length > 0, g.id);
    }
    // Bo's long quiet stretch shows in its speech map.
    assert.ok(gb.speech_map.entries.some((e) => e.type === 'silence' || e.kind === 'silence' || /silence/.test(JSON.stringify(e))),
      JSON.stringify(gb.speech_map.entries));

    // Reopened and saved again, the document is the same.
    await page.evaluate(() => __page.resetToEmptyState());
    await page.evaluate((s) => __page.openProjectFromPicker(s), p.stp);
    await page.evaluate(() => __page.saveProject());
    assert.deepEqual(withoutTimes(readStp(p.stp)), withoutTimes(saved));

    // Two players asking at once for Ana's missing interview WAV share one rebuild.
    fs.rmSync(ga.concat_audio_path);
    const paths = await page.evaluate(async () => {
      const g = __page.interviewGroups()[0];
      const states = [];
      const out = await Promise.all([__page.ensureConcatAudio(g, (s) => states.push(s)), __page.ensureConcatAudio(g, (s) => states.push(s))]);
      return { out, states };
    });
    assert.equal((await p.calls('rebuild_concat_cache')).length, 1);
    assert.equal(paths.out[0], paths.out[1]);
    assert.deepEqual(paths.states, ['rebuilding']);
    assert.ok(fs.existsSync(paths.out[0]));

    // A speech map rebuilt with the group's own thresholds is stored and saved.
    await page.evaluate(async () => {
      const g = __page.interviewGroups()[1];
      g.silence_threshold_override = 1;
      g.volume_threshold_override = 0.3;
      await __page.rebuildSpeechMap(g.id);
    });
    const rebuilt = await p.lastPaint('Speech map rebuilt');
    assert.match(rebuilt.context, /^Bo$/);
    const map = readStp(p.stp).groups[1].speech_map;
    assert.deepEqual([map.silence_threshold_secs, map.volume_threshold_pct], [1, 0.3]);
    assert.ok((await p.paints()).some((x) => x.label === 'Analyzing audio…' && x.detail === 'Running FFmpeg with 1s silence, 30% volume'));

    // Opening another project blanks the run's status line.
    await page.evaluate(() => __page.resetTranscriptionSessionState());
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), '');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('while the transcription runs, Analysis says so, and lists each subject once its transcript is ready', async (t) => {
  const host = await txHost(t);
  if (!host) { t.skip('build/tobrel-testhost or the whisper stand-in is not built'); return; }
  const ana = await meta(host, recorderWav('ana-wait.wav'));
  const p = await projectPage(host, records.projectRecord([group('g-ana', 'Ana', [ana])]));
  try {
    const { page } = p;
    const empty = () => page.$eval('#analysis-subject-list > .empty-state', (e) => (e.hidden ? null : e.innerText.replace(/\s+/g, ' ').trim()));
    await page.click('#tab-analysis');
    assert.equal(await empty(), 'Complete ingest first Confirm your interviews in the Ingest tab to begin transcription');
    // The dimmed Run Analysis says why it cannot run when the pointer rests on it.
    await page.hover('#btn-analysis-primary');
    await page.waitForSelector('.tooltip:not([hidden])');
    assert.equal(await page.textContent('.tooltip'), 'Transcription must complete before analysis can run');
    await page.evaluate(() => { window.__hold = new Promise((r) => { window.__release = r; }); });
    await clickTranscribe(page);
    await waitDrawer(page, 'Transcribing…');
    await page.click('#tab-analysis');
    assert.equal(await empty(), 'Transcription in progress Each transcript appears here as soon as it is ready');
    for (const [width, height] of [[1600, 1000], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      await page.screenshot({ path: screenshotPath(`analysis-while-transcribing-${width}.png`) });
    }
    await page.evaluate(() => window.__release());
    await page.waitForFunction(() => __page.transcriptionInFlight() === false, null, { timeout: CORE_WORK_MS });
    await page.click('#tab-analysis');
    assert.equal(await empty(), null);
    assert.deepEqual(await page.$$eval('#analysis-subject-list .subject-name', (l) => l.map((e) => e.textContent)), ['Ana']);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a whisper failure writes the failed record, the drawer error and the red status line; markup stays text', async (t) => {
  const host = await txHost(t, {
    env: { TOBREL_FAKE_WHISPER_STATUS: '3', TOBREL_FAKE_WHISPER_STDERR: 'bad model <b id="injected">x</b><img src=y onerror="window.__ran=1">' },
  });
  if (!host) { t.skip('build/tobrel-testhost or the whisper stand-in is not built'); return; }
  const rec = await meta(host, recorderWav('xss.wav'));
  const p = await projectPage(host, records.projectRecord([group('g-x', XSS, [rec])]));
  try {
    const { page } = p;
    await clickTranscribe(page);
    await page.waitForFunction(() => __page.transcriptionInFlight() === false && window.__calls.some((c) => c.command === 'save_project'), null, { timeout: CORE_WORK_MS });
    // The end of the run says why, in whisper-cli's own words, and the core's log keeps them with the audio.
    const end = await p.lastPaint('Transcription finished with errors');
    assert.deepEqual([end.title, end.context, end.detail, end.status], ['Transcription finished with errors', '1 of 1 failed',
      'Whisper transcription failed: bad model <b id="injected">x</b><img src=y onerror="window.__ran=1">', 'error']);
    assert.match(host.log(), /\[WHISPER\] transcribing \S+\.wav failed: Whisper transcription failed: bad model <b id="injected">/);
    assert.equal(await page.$eval('#status-step', (e) => [e.textContent, e.style.color].join('|')), 'Transcription: 1 failed, 0 complete|var(--error)');
    assert.equal(await page.$$eval('.pd-retry', (b) => b.length), 1);
    await page.screenshot({ path: screenshotPath('transcription-drawer-failed.png') });
    const g = readStp(p.stp).groups[0];
    assert.equal(g.transcript.status, 'failed');
    assert.deepEqual(g.transcript.lines, []);
    assert.match(g.transcript.error, /^Transcription failed: Whisper transcription failed: bad model <b id="injected">x<\/b><img src=y/);

    // The group's own failure paint named it and the error as plain text.
    const failed = await p.lastPaint('Transcription failed');
    assert.ok(failed.context.startsWith(`${XSS} · Whisper transcription failed: bad model <b id="injected">`), failed.context);
    assert.equal(failed.title, 'Transcription failed');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#progress-drawer img, #progress-drawer #injected, #injected').length), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(p.dialogs, []);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('Stop in the drawer ends a whisper-cli that never finishes, and no further group starts', async (t) => {
  const hung = tempDir('tobrel-tx-hung-');
  const marker = path.join(hung, 'started');
  fs.writeFileSync(path.join(hung, 'whisper-cli'), `#!/bin/sh\n[ "$1" = --help ] && exit 0\necho $$ > '${marker}'\nexec sleep 600\n`, { mode: 0o755 });
  t.after(() => fs.rmSync(hung, { recursive: true, force: true }));
  const host = await txHost(t, { env: { PATH: `${hung}:${process.env.PATH}` } });
  if (!host) { t.skip('build/tobrel-testhost or the whisper stand-in is not built'); return; }
  const one = await meta(host, recorderWav('stop-one.wav'));
  const two = await meta(host, recorderWav('stop-two.wav'));
  const p = await projectPage(host, records.projectRecord([group('g-s1', 'One', [one]), group('g-s2', 'Two', [two])]));
  try {
    const { page } = p;
    await clickTranscribe(page);
    await page.waitForSelector('#progress-drawer .pd-stop', { timeout: 60000 });
    await page.click('#progress-drawer .pd-stop');
    await page.waitForFunction(() => __page.transcriptionInFlight() === false, null, { timeout: 60000 });
    const pid = Number(fs.readFileSync(marker, 'utf8'));
    assert.throws(() => process.kill(pid, 0), /ESRCH/);
    assert.equal((await p.calls('run_whisper')).length, 1);
    assert.equal((await p.calls('cancel_whisper')).length, 1);
    const g = readStp(p.stp).groups;
    assert.equal(g[0].transcript.status, 'failed');
    assert.match(g[0].transcript.error, /Transcription was cancelled\.$/);
    assert.equal(g[1].transcript ?? null, null);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a camera source without timecode is extracted at 00:00:00:00 and at the first clip\'s duration, joined as track 1', async (t) => {
  const host = await txHost(t);
  if (!host) { t.skip('build/tobrel-testhost or the whisper stand-in is not built'); return; }
  const c1 = await meta(host, cameraClip('C001.mp4', 3), { lane_id: 'reel:A' });
  const c2 = await meta(host, cameraClip('C002.mp4', 2), { lane_id: 'reel:A' });
  assert.deepEqual([c1.timecode_status, c2.timecode_status], ['none', 'none']);
  // A recorder in the group gives the timeline its start; the editor picked the camera.
  const rec = await meta(host, recorderWav('cam-rec.wav'));
  const source = { label: 'CAM A', file_type: 'video', file_path: c1.path, lane_id: 'reel:A', lane_ids: ['reel:A'], track_index: 0, origin: 'user' };
  const p = await projectPage(host, records.projectRecord([group('g-cam', 'Di', [c1, c2, rec], { transcription_source: source })]));
  try {
    const { page } = p;
    // The delivery folder's manifest names the slate's language.
    await page.evaluate(() => {
      __page.setScriptDocuments({ slate_languages: [{ slate: 'DI', whisper_language: 'es' }] });
      return __page.transcribeSingleGroup('g-cam');
    });
    assert.deepEqual((await p.calls('run_whisper')).map((a) => a.language), ['es']);
    const extractions = await p.calls('extract_video_audio_to_wav');
    assert.deepEqual(extractions.map((a) => [path.basename(a.filePath), a.timecodeStart, a.streamIndex, a.frameRate]),
      [['C001.mp4', '00:00:00:00', 0, 25], ['C002.mp4', '00:00:03:00', 0, 25]]);
    const [concat] = await p.calls('concatenate_audio');
    assert.equal(concat.trackNumber, 1);
    assert.deepEqual(concat.audioFiles.map((f) => [f.file_type, f.timecode_start, f.audio_track_count]), [['audio', '00:00:00:00', 1], ['audio', '00:00:03:00', 1]]);
    for (const f of concat.audioFiles) assert.ok(fs.existsSync(f.path), f.path);
    // The group's files go with them: its cameras set the rate a sound file's label counts at.
    assert.deepEqual(concat.groupFiles.map((f) => path.basename(f.path)), ['C001.mp4', 'C002.mp4', 'cam-rec.wav']);
    const g = await page.evaluate(() => __page.interviewGroups()[0]);
    assert.equal(g.transcript.status, 'complete');
    assert.equal(g.transcript.transcription_source_applied.label, 'CAM A');
    assert.ok(Math.abs(g.concat_duration_secs - 5) < 0.2, String(g.concat_duration_secs));
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a recorder added to a group transcribed from its camera shows the change line; picking the camera clears it', async (t) => {
  const host = await txHost(t);
  if (!host) { t.skip('build/tobrel-testhost or the whisper stand-in is not built'); return; }
  const cam = await meta(host, cameraClip('E001.mp4', 3), { lane_id: 'reel:E' });
  const rec = await meta(host, recorderWav('late-rec.wav'));
  const p = await projectPage(host, records.projectRecord([group('g-e', 'Eve', [cam])]));
  try {
    const { page } = p;
    // Without a start on the timeline the camera alone has no track: place it by sync.
    await page.evaluate(() => {
      const g = __page.interviewGroups()[0];
      g.sync_result = { status: 'complete', file_offsets: [{ file_path: g.files[0].path, offset_ms: 0, offset_frames: 0, confidence: 90 }] };
    });
    assert.deepEqual(await page.evaluate(() => __page.buildTracks(__page.interviewGroups()[0]).tracks.map((x) => x.label)), ['CAM A']);
    await page.evaluate(() => __page.transcribeSingleGroup('g-e'));
    const before = await page.evaluate(() => __page.interviewGroups()[0]);
    assert.equal(before.transcript.status, 'complete');
    assert.equal(before.transcription_source.file_type, 'video');

    const line = await page.evaluate((r) => {
      window.__notes = [];
      // The shell's own note still goes up: the stand-in steps aside for it.
      const set = __page.setActivityNote;
      let restore = null;
      const noted = (k, text) => {
        if (k === 'tx-source-changed:g-e') window.__notes.push(text);
        restore();
        try { return set(k, text); } finally { restore = set.replace(noted); }
      };
      restore = set.replace(noted);
      const g = __page.interviewGroups()[0];
      g.files.push(r);
      __page.reconcileTranscriptionSource(g, __page.buildTracks(g).tracks);
      __page.updateToolbar();
      return __page.transcriptionSourceChangedLine(g);
    }, rec);
    assert.equal(line, 'Eve · Transcribed from A-cam; the recorder came later — Re-transcribe to use it.');
    assert.deepEqual(await page.evaluate(() => window.__notes), [line]);
    assert.ok((await page.$eval('#btn-confirm-subtext', (e) => e.textContent)).includes(line));

    const cleared = await page.evaluate(() => {
      const g = __page.interviewGroups()[0];
      const ts = __page.buildTracks(g).tracks;
      const camTrack = ts.find((x) => x.type === 'video');
      g.transcription_source = { ...g.transcription_source, label: camTrack.label, file_type: 'video', lane_id: camTrack.laneId, lane_ids: camTrack.laneIds, origin: 'user' };
      __page.noteTranscriptionSourcePicked(g, ts);
      return [__page.transcriptionSourceChangedLine(g), 'changed_since_transcript' in g.transcription_source];
    });
    assert.deepEqual(cleared, ['', false]);
    assert.deepEqual(await page.evaluate(() => window.__notes), [line, null]);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// ---- readiness ------------------------------------------------------------------------------

test('a missing engine shows the install prompt; Retry asks again', async (t) => {
  const host = await txHost(t, { engine: false });
  if (!host) { t.skip('build/tobrel-testhost or the whisper stand-in is not built'); return; }
  const rec = await meta(host, recorderWav('noengine.wav'));
  const p = await projectPage(host, records.projectRecord([group('g-n', 'Nia', [rec])]));
  try {
    const { page } = p;
    await clickTranscribe(page);
    await page.waitForSelector('#whisper-install-overlay');
    const text = await page.$eval('#whisper-install-overlay', (e) => e.innerText);
    for (const want of ['The transcription engine is missing', 'Tobrel needs it to transcribe on this computer.',
      'whisper-cli is missing from this Tobrel installation. Reinstall Tobrel to restore it.',
      'After installing, click the button below to continue.']) assert.ok(text.includes(want), want);
    assert.equal((await p.calls('check_whisper_status')).length, 1);
    await page.click('#whisper-install-overlay [data-act="retry"]');
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'check_whisper_status').length === 2);
    await page.waitForSelector('#whisper-install-overlay');
    assert.equal(await page.$$eval('#whisper-install-overlay', (o) => o.length), 1);
    assert.deepEqual(await p.calls('run_whisper'), []);
    assert.equal(await page.evaluate(() => __page.transcriptionInFlight()), false);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a missing model downloads from a loopback server with the drawer showing it, then the run goes on', async (t) => {
  const body = crypto.randomBytes(2_000_000);
  const server = await startModelServer({ 'ggml-medium.bin': body });
  t.after(() => server.close());
  const catalog = server.catalog;
  const host = await txHost(t, { model: false, env: { TOBREL_TESTHOST_MODEL_CATALOG: JSON.stringify(catalog) } });
  if (!host) { t.skip('build/tobrel-testhost or the whisper stand-in is not built'); return; }
  const rec = await meta(host, recorderWav('model.wav'));
  // The first-launch screen would fetch every model; this case is the run's own download.
  const skipFirstLaunch = () => Object.defineProperty(window, '__modelExists', { configurable: true, get: () => true, set() {} });
  const p = await projectPage(host, records.projectRecord([group('g-m', 'Mo', [rec])]), { initScript: skipFirstLaunch });
  try {
    const { page } = p;
    await clickTranscribe(page);
    await page.waitForFunction(() => __page.transcriptionInFlight() === false && window.__drawer.some((x) => x.label === 'All transcriptions complete'), null, { timeout: CORE_WORK_MS });
    const seen = (await p.paints()).map((x) => `${x.label}|${x.title}|${x.context}|${x.status}`);
    const at = (label) => seen.findIndex((x) => x.startsWith(`${label}|`));
    assert.equal(seen[at('Downloading the speech model…')], 'Downloading the speech model…|Downloading the speech model|One time · about 1.5 GB|processing');
    assert.ok(at('Downloading the speech model…') < at('Speech model ready') && at('Speech model ready') < at('Transcribing…'), seen.join('\n'));
    const model = path.join(host.home, 'data', 'com.velmora.tobrel', 'models', 'ggml-medium.bin');
    assert.ok(fs.readFileSync(model).equals(body));
    assert.equal(readStp(p.stp).groups[0].transcript.status, 'complete');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// ---- the drawer on its own ------------------------------------------------------------------

test('the drawer folds and stays folded, Retry runs again without folding, a lock keeps it, and reset hides a finished run', async (t) => {
  const server = await startStaticServer();
  t.after(() => server.close());
  const { context, page, errors } = await openPage(shared.browser, server.url, { fake: { table: records.WORKSPACE_ANSWERS, storage: { tobrel_welcome_seen: '1' } } });
  try {
    const state = () => page.$eval('#progress-drawer', (d) => ({
      hidden: d.hidden, open: d.classList.contains('open'), title: d.querySelector('.pd-label').textContent,
      toggle: (d.querySelector('#drawer-toggle') || {}).textContent || null, retry: !!d.querySelector('.pd-retry'),
    }));
    const paintBusy = () => page.evaluate(() => __page.updateProgressDrawer({ label: 'Transcribing…', interviewName: 'Ana (1 of 2)', status: 'processing', progress: -1, timeRemaining: '~3 min' }));
    await paintBusy();
    assert.deepEqual(await state(), { hidden: false, open: true, title: 'Transcribing', toggle: 'Collapse', retry: false });
    await page.click('#progress-drawer .pd-header');
    await paintBusy();
    assert.deepEqual(await state(), { hidden: false, open: false, title: 'Transcribing', toggle: 'Expand', retry: false });
    await page.click('#progress-drawer .pd-header');
    assert.equal((await state()).open, true);

    await page.evaluate(() => {
      window.__runs = 0;
      __page.confirmAndAnalyze.replace(() => { window.__runs += 1; });
      __page.updateProgressDrawer({ label: 'Transcription failed', detail: 'Ana: boom', interviewName: 'Ana (1 of 2)', status: 'error', progress: 0 });
    });
    assert.deepEqual(await state(), { hidden: false, open: true, title: 'Transcription failed', toggle: null, retry: true });
    await page.click('#progress-drawer .pd-retry');
    assert.equal(await page.evaluate(() => window.__runs), 1);
    assert.equal((await state()).open, true);

    await page.evaluate(() => { __page.setAnalysisDrawerLock(true); __page.hideProgressDrawer(); });
    assert.equal((await state()).hidden, false);
    await page.evaluate(() => { __page.setAnalysisDrawerLock(false); __page.hideProgressDrawer(); });
    assert.deepEqual(await state(), { hidden: true, open: false, title: 'Background processing', toggle: null, retry: true });

    // Reset after a project change hides what a finished run left, not another module's work.
    for (const [label, hidden] of [['Transcription complete', true], ['Speech model ready', true], ['Syncing Bo…', false]]) {
      await page.evaluate((l) => { __page.updateProgressDrawer({ label: l, status: 'complete', progress: 100 }); __page.resetTranscriptionSessionState(); }, label);
      assert.equal((await state()).hidden, hidden, label);
    }
    await page.evaluate(() => {
      document.getElementById('progress-drawer').remove();
      __page.updateProgressDrawer({ label: 'Transcribing…', status: 'processing' });
      __page.hideProgressDrawer();
    });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
