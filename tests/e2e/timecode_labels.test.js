'use strict';

// The labels the page shows for a shoot at 23.976 against the labels the core writes, on the real
// core (tobrel-testhost): one camera's two rolls an hour of labels apart (10:00:00:00 and
// 11:00:00:00, 3,603.6 s of media apart), placed by their timecode. The sync drawer's scrub
// edges, its playhead and tiles and the timeline's tooltip name each roll's start as the core
// labelled it, and a transcript line at the first sample of the interview is the transcript's
// own start label. The whisper-cli stand-in answers the transcription.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { BUILD_DIR, pageReady, screenshotPath, startTestHost, tempDir, CORE_WORK_MS, sharedForTests } = require('./support');
const records = require('./records');

const STANDIN = path.join(BUILD_DIR, 'fixtures', 'fixture_whisper_cli');
// The copy of the host beside the stand-in, where the real whisper-cli is not found first.
const HOST_COPY = path.join(BUILD_DIR, 'fixtures', 'tobrel-testhost');
const media = tempDir('tobrel-tc-media-');

const shared = sharedForTests();
test.after(() => fs.rmSync(media, { recursive: true, force: true }));

// A camera roll at 24000/1001 with sound, its start label written into the movie.
function cameraRoll(name, label, secs) {
  const out = path.join(media, name);
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=96x54:rate=24000/1001:duration=${secs}`,
    '-f', 'lavfi', '-i', `sine=frequency=500:sample_rate=48000:duration=${secs}`, '-c:v', 'libx264', '-preset', 'ultrafast',
    '-c:a', 'aac', '-shortest', '-timecode', label, out]);
  return out;
}

// A recorder's broadcast WAV starting at 09:00:00 of the day.
function recorderWav(name) {
  const out = path.join(media, name);
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=300:sample_rate=48000:duration=3',
    '-c:a', 'pcm_s16le', '-write_bext', '1', '-metadata', `time_reference=${9 * 3600 * 48000}`, out]);
  return out;
}

// Two lines of the first roll: one at the interview's first sample, one 3 s in.
function whisperJson() {
  const seg = (text, from, to) => ({ text, offsets: { from, to }, tokens: [{ text, offsets: { from, to } }] });
  const file = path.join(media, 'whisper.json');
  fs.writeFileSync(file, JSON.stringify({ result: { language: 'en' }, transcription: [seg(' I grew up by the sea.', 0, 2000), seg(' Every summer.', 3000, 4000)] }));
  return file;
}

async function labelHost(t) {
  if (!fs.existsSync(STANDIN)) return null;
  const bin = tempDir('tobrel-tc-bin-');
  fs.symlinkSync(STANDIN, path.join(bin, 'whisper-cli'));
  const host = await startTestHost(undefined, {
    exe: HOST_COPY, env: { PATH: `${bin}:${process.env.PATH}`, TOBREL_FAKE_WHISPER_JSON: whisperJson() }, speechModel: true,
  });
  if (!host) return null;
  t.after(async () => { await host.close(); fs.rmSync(bin, { recursive: true, force: true }); });
  return host;
}

test('the drawer, the timeline and a transcript line show the labels the core writes for a shoot at 23.976', async (t) => {
  const host = await labelHost(t);
  if (!host) { t.skip('build/tobrel-testhost or the whisper stand-in is not built'); return; }
  const meta = (p) => host.ipc('read_file_metadata', { path: p });
  const a = await meta(cameraRoll('A001C001.mov', '10:00:00:00', 5));
  const b = await meta(cameraRoll('A001C002.mov', '11:00:00:00', 5));
  assert.deepEqual([a.timecode_start, b.timecode_start, a.lane_id === b.lane_id], ['10:00:00:00', '11:00:00:00', true]);

  const dir = tempDir('tobrel-tc-project-');
  const stp = path.join(dir, 'Film.stp');
  // The shoot's other interview was transcribed and analysed before, so Analysis shows results.
  const r = await meta(recorderWav('bo.wav'));
  const bo = {
    ...records.groupRecord('g-bo', 'Bo', [r], { status: 'confirmed', confidence: 100, reference_file: r.path, file_offsets: [], manual_offset_frames: 0 }),
    transcript: { interview_id: 'g-bo', status: 'complete', lines: [{ text: 'Yes.', start_secs: 32400.5, end_secs: 32401, speaker: 'SUBJ', is_interviewer: false }] },
    analysis: { status: 'complete', raw: { segments: [] } },
  };
  await host.ipc('save_project', { path: stp, project: records.projectRecord([records.groupRecord('g-ana', 'Ana', [a, b], null), bo]) });
  const context = await shared.browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  // A click or a look at the page waits no longer than a minute; the core's work says its own wait.
  page.setDefaultTimeout(60000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
  try {
    await page.goto(`${host.url}index.html`, { waitUntil: 'load' });
    await pageReady(page);
    await page.waitForSelector('#welcome-overlay:not([hidden])');
    await page.click('#welcome-dismiss');
    await pageReady(page);
    assert.equal(await page.evaluate((p) => __page.openProjectFromPicker(p), stp), true);
    // One camera's rolls that do not overlap need no sync: the core places each by its timecode.
    await page.waitForFunction(() => {
      const g = __page.interviewGroups().find((x) => x.id === 'g-ana');
      return !!(g && g.sync_result && g.sync_result.placement === 'timecode' && g.sync_result.file_offsets.length === 2);
    }, null, { timeout: CORE_WORK_MS });
    const ana = () => page.evaluate(() => __page.interviewGroups().find((x) => x.id === 'g-ana'));
    const offsets = (await ana()).sync_result.file_offsets.map((o) => [o.file_path, o.offset_ms]);
    const placedB = offsets.find(([p]) => p === b.path)[1] - offsets.find(([p]) => p === a.path)[1];
    assert.ok(Math.abs(placedB - 3603600) < 1, `B is an hour of labels after A: ${placedB} ms`);

    // The drawer: its scrub edges start at A's label; the playhead moved to B by its row names B's.
    await page.click('#sources-list .group-block[data-group-id="g-ana"] .group-header');
    await page.waitForFunction(() => __page._syncDrawerGroupId() === 'g-ana' && document.getElementById('sync-scrub-start-tc').textContent !== '--:--:--:--');
    assert.equal(await page.$eval('#sync-scrub-start-tc', (e) => e.textContent), a.timecode_start);
    await page.click('#sync-drawer-body [data-act="details"]');
    await page.click(`#sync-perclip-rows [data-act="scrub"][data-path="${b.path}"]`);
    await page.waitForFunction((want) => document.getElementById('sync-scrub-tc').textContent === want, b.timecode_start, { timeout: 10000 })
      .catch(async () => assert.fail(`the playhead at B reads ${await page.$eval('#sync-scrub-tc', (e) => e.textContent)}, not ${b.timecode_start}`));
    await page.waitForFunction((p) => {
      const tile = [...document.querySelectorAll('#sync-frames-row .sync-tile')].find((el) => el.querySelector('.tile-tc').textContent !== '\u2014');
      return !!tile;
    }, b.path);
    const tiles = await page.$$eval('#sync-frames-row .sync-tile .tile-tc', (l) => l.map((e) => e.textContent).filter((x) => x !== '\u2014'));
    assert.deepEqual([...new Set(tiles)], [b.timecode_start], 'the tile under the playhead');
    await page.screenshot({ path: screenshotPath('timecode-labels-drawer.png') });

    // The timeline's tooltip over B begins at B's label.
    await page.hover(`.tl-lane .tl-clip[data-path="${b.path}"]`);
    await page.waitForSelector('#clip-tooltip:not([hidden])');
    const tip = await page.$eval('#clip-tooltip', (e) => e.textContent);
    assert.ok(tip.includes(`${b.timecode_start} → `), tip);

    // Transcribed from the camera's sound, the first line starts at the interview's first sample:
    // played from the transcript, it is named by the label the transcript itself starts at.
    await page.evaluate(() => __page.switchTab('ingest'));
    await page.waitForFunction(() => !document.getElementById('btn-transcribe').disabled, null, { timeout: 60000 }).catch(async (e) => {
      const why = await page.evaluate(() => ({ title: document.getElementById('btn-transcribe').title, sync: document.getElementById('btn-confirm').textContent }));
      throw new Error(`Confirm & Transcribe stayed disabled: ${JSON.stringify(why)} (${e.message})`);
    });
    await page.click('#btn-transcribe');
    await page.waitForFunction(() => __page.transcriptionInFlight() === false
      && (__page.interviewGroups().find((x) => x.id === 'g-ana').transcript || {}).status === 'complete', null, { timeout: CORE_WORK_MS });
    const { transcript } = await ana();
    assert.equal(transcript.interview_start_tc, a.timecode_start);
    assert.equal(transcript.lines[0].start_secs, transcript.interview_start_secs);
    await page.click('#tab-analysis');
    await page.click('#btn-view-transcript');
    await page.click('.t-block[data-group-id="g-ana"] .t-line[data-line-idx="0"] .np-chip');
    await page.waitForFunction(() => (__page.playerState() || {}).kind === 'line', null, { timeout: CORE_WORK_MS });
    await page.screenshot({ path: screenshotPath('timecode-labels-transcript.png') });
    assert.equal(await page.$eval('#now-playing-bar .np-label', (e) => e.textContent), `from ${transcript.interview_start_tc}`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
