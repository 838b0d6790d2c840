'use strict';

// Opening a scripted project against the real core with the tone aligner installed: the page
// auditions the project's 3-channel roll, keeps the verdict on the file, saves the project and
// warms the take listening up; the status bar and the inspector's Listening block say so.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchBrowser, openPage, startTestHost, screenshotPath, tempDir } = require('./support');
const { groupRecord, projectRecord } = require('./records');

const FIXTURES = path.join(__dirname, '..', 'fixtures');
const EVIL = '<img src=x onerror=alert(1)>';

function makeRoll(dir) {
  const tone = (name, ...plants) => {
    const out = path.join(dir, name);
    execFileSync('/usr/bin/python3', [path.join(FIXTURES, 'export/tone_media.py'), 'english', out, '16', ...plants]);
    return out;
  };
  const room = tone('room.wav');
  const lines = tone('lines.wav', '2:GOOD MORNING EVERYONE', '9:HELLO WORLD');
  const silence = path.join(dir, 'silence.wav');
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'anullsrc=r=16000:cl=mono', '-t', '16', '-c:a', 'pcm_s16le', silence]);
  const merged = path.join(dir, 'merged.wav');
  execFileSync('sox', ['-M', room, lines, silence, merged]);
  const roll = path.join(dir, 'Scene1_T1.wav');
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-i', merged, '-metadata', `comment=sTRK1=Boom\nsTRK2=${EVIL}`, '-c', 'copy', roll]);
  return roll;
}

test('opening a scripted project auditions its roll, stores the verdict, saves and verifies the takes', async (t) => {
  const dir = tempDir('tobrel-audition-');
  const model = path.join(dir, 'tone_en.onnx');
  execFileSync('/usr/bin/python3', [path.join(FIXTURES, 'align/make_ctc_model.py'), 'english-tone', model]);
  const host = await startTestHost(undefined, { env: { TOBREL_TESTHOST_ALIGNER_MODELS: JSON.stringify({ english: model }) } });
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const browser = await launchBrowser();
  try {
    const roll = makeRoll(dir);
    const record = await host.ipc('read_file_metadata', { path: roll });
    assert.equal(record.audio_track_count, 3);
    const script = { id: 's1', slates: ['1'], title: 'Scene 1', language: 'English', target_secs: null, source: null, notes: [],
      document_path: null, context: [], lines: [{ number: 1, text: 'Good morning, everyone!' }, { number: 2, text: 'Hello world.' }] };
    const group = { ...groupRecord('g1', 'Scene 1', [record], null), script_id: 's1', transcription_track: 1 };
    const stp = path.join(dir, 'Scripted.stp');
    await host.ipc('save_project', { path: stp, project: projectRecord([group], { project_type: 'scripted', scripts: [script] }) });
    host.resetData();

    const { context, page, errors } = await openPage(browser, host.url, { fake: false });
    await page.waitForSelector('#welcome-overlay:not([hidden])');
    await page.click('#welcome-dismiss');
    await page.waitForFunction(() => !!window.__page && __page.openProjectFromPicker.provided && !!__page.TrackAudition);
    // The test host's events arrive over a stream the page opens once loaded: the runs on this
    // small roll are over before a late stream would be subscribed.
    await page.waitForFunction(() => window.__tobrelEvents && window.__tobrelEvents.readyState === 1);
    assert.equal(await page.evaluate((p) => __page.openProjectFromPicker(p), stp), true);
    const verified = () => document.getElementById('status-audition-notice').textContent === 'Takes verified · 1 slate';
    await page.waitForFunction(verified, null, { timeout: 120000 }).catch(async (e) => {
      throw new Error(`${e.message}; the status reads "${await page.$eval('#status-audition-notice', (n) => n.textContent)}"`);
    });
    assert.equal(await page.$eval('#status-audition-item', (e) => e.hidden), false);
    await page.locator('.status-bar').screenshot({ path: screenshotPath('track-audition-status.png') });

    const stored = await page.evaluate(() => JSON.parse(JSON.stringify(__page.interviewGroups()[0].files[0].track_audition)));
    assert.equal(stored.status, 'ok');
    assert.equal(stored.track, 1);
    assert.equal(stored.incumbent, 0);
    assert.equal(stored.channels, 3);
    assert.deepEqual(stored.table.map((r) => r.label), ['Boom', EVIL, null]);
    assert.match(stored.key, /^s1:2:[0-9a-f]+:0:en$/);
    const saved = JSON.parse(fs.readFileSync(stp, 'utf8'));
    assert.deepEqual(saved.groups[0].files[0].track_audition, stored);
    assert.deepEqual(await page.evaluate(() => __page.TrackAudition.wireFor(__page.interviewGroups()[0].files[0])),
      { listening_track: 1, listening_track_origin: 'audition', listening_track_channels: 3 });

    await page.evaluate(async () => {
      __page.setSelectedGroupId('g1');
      await __page.showGroupInspector(__page.interviewGroups()[0]);
    });
    const block = page.locator('.listen-block');
    await block.waitFor();
    const row = block.locator('.listen-row');
    assert.deepEqual(await Promise.all(['.listen-file', '.listen-channel', '.listen-why'].map((c) => row.locator(c).textContent())),
      ['Scene1_T1.wav', `${EVIL} (ch 2)`, 'chosen by listening · heard 2 lines (was nothing heard)']);
    assert.equal(await block.locator('img').count(), 0);
    await block.screenshot({ path: screenshotPath('track-audition-inspector.png') });
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await browser.close();
    await host.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
