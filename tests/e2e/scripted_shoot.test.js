'use strict';

// A scripted shoot walked as the editor walks it, on the real core (tobrel-testhost) with the
// whisper-cli stand-in: one folder holding a two-channel broadcast-WAV recorder that names its
// scene, a camera clip over it and a .txt script is dropped, the kind is Scripted, then Run sync,
// Confirm & Transcribe and Export are pressed. Every screen on the way tells the same story.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { BUILD_DIR, screenshotPath, startTestHost, tempDir, CORE_WORK_MS, sharedForTests, holdAnswers, pageReady } = require('./support');

const STANDIN = path.join(BUILD_DIR, 'fixtures', 'fixture_whisper_cli');
const HOST_COPY = path.join(BUILD_DIR, 'fixtures', 'tobrel-testhost');
const shared = sharedForTests();
const media = tempDir('tobrel-shoot-media-');
test.after(() => fs.rmSync(media, { recursive: true, force: true }));

const ff = (args) => execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args]);

// The shoot: noise both devices hear, the camera rolling two seconds after the recorder.
function makeShoot() {
  const card = path.join(media, 'DAY1');
  fs.mkdirSync(card);
  const noise = path.join(media, 'room.wav');
  ff(['-f', 'lavfi', '-i', 'anoisesrc=color=pink:seed=7:sample_rate=48000:duration=12', '-c:a', 'pcm_s16le', noise]);
  const wav = path.join(card, 'SC1_T1.WAV');
  ff(['-i', noise, '-filter_complex', '[0:a]asplit[l][r];[l][r]join=inputs=2:channel_layout=stereo[a]', '-map', '[a]',
    '-c:a', 'pcm_s16le', '-write_bext', '1', '-metadata', `time_reference=${10 * 3600 * 48000}`,
    '-metadata', 'comment=sSCENE=1\r\nsTAKE=1\r\nsSPEED=025.000-ND\r\n', wav]);
  const clip = path.join(card, 'A001_C001.mov');
  ff(['-f', 'lavfi', '-i', 'testsrc=size=96x54:rate=25', '-ss', '2', '-i', noise, '-t', '8', '-timecode', '10:00:02:00',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', clip]);
  fs.writeFileSync(path.join(card, 'Harbour.txt'), '1 EXT. HARBOUR - DAWN\n\nANNA stands at the quay.\n\nANNA\nI grew up by the sea.\n');
  return card;
}

function whisperJson() {
  const file = path.join(media, 'whisper.json');
  const seg = (text, from, to) => ({ text, offsets: { from, to }, tokens: [{ text, offsets: { from, to } }] });
  fs.writeFileSync(file, JSON.stringify({ result: { language: 'en' }, transcription: [seg(' I grew up by the sea.', 1000, 3000)] }));
  return file;
}

test('a scripted shoot: sync, transcription and export say what the project holds', { timeout: 180000 }, async (t) => {
  if (!fs.existsSync(STANDIN)) { t.skip('the whisper stand-in is not built'); return; }
  const bin = tempDir('tobrel-shoot-bin-');
  // The host's file panel answers every ask with this place: the export's destination.
  const out = path.join(media, 'out');
  fs.mkdirSync(out);
  fs.symlinkSync(STANDIN, path.join(bin, 'whisper-cli'));
  const host = await startTestHost(undefined, { exe: HOST_COPY, env: { PATH: `${bin}:${process.env.PATH}`, TOBREL_FAKE_WHISPER_JSON: whisperJson(), TOBREL_PANEL_ANSWER: JSON.stringify([path.join(out, 'Cut.fcpxml')]) } });
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  t.after(async () => { await host.close(); fs.rmSync(bin, { recursive: true, force: true }); });
  const card = makeShoot();
  const emit = async (event, payload) => {
    const res = await fetch(`${host.url}__test/emit`, { method: 'POST', body: JSON.stringify({ event, payload }) });
    assert.equal(res.status, 204);
  };
  const context = await shared.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
  page.on('dialog', (d) => d.dismiss().catch(() => {}));
  const status = () => page.$eval('#status-step', (e) => e.textContent);
  const shot = (name) => page.screenshot({ path: screenshotPath(name) });
  try {
    await page.goto(`${host.url}index.html`, { waitUntil: 'load' });
    await page.waitForSelector('#welcome-overlay:not([hidden])');
    await page.click('#welcome-dismiss');
    await pageReady(page);
    await page.waitForFunction(() => window.__tobrelEvents && window.__tobrelEvents.readyState === 1);
    await emit('file-drag-enter', {});
    // The card's folder and its script, as the editor drags both in.
    await emit('file-drop', { paths: [card, path.join(card, 'Harbour.txt')] });
    await page.waitForSelector('#new-project-modal:not([hidden])', { timeout: 20000 });
    await page.click('#new-project-modal label.kind-choice:has(input[value="scripted"])', { timeout: 10000 });
    await page.click('#new-project-confirm');
    await page.waitForFunction(() => !document.getElementById('btn-confirm').disabled
      && /Run sync/.test(document.getElementById('btn-confirm').textContent), null, { timeout: CORE_WORK_MS });
    const slates = () => page.evaluate(() => __page.interviewGroups().map((g) => [g.short_code,
      g.files.map((f) => f.path.split('/').pop()), g.sync_result ? g.sync_result.status : null]));
    const primary = () => page.$$eval('#inspector-actions .btn-primary, .inspector-primary-btn.btn-primary',
      (bs) => bs.filter((b) => !b.hidden && b.offsetParent).map((b) => b.textContent.trim()));
    assert.deepEqual(await slates(), [['1', ['SC1_T1.WAV', 'A001_C001.mov'], null]]);
    assert.match(await status(), /^Script read: 1 script, 3 lines/);
    await shot('scripted-shoot-dropped.png');

    // The first Run sync syncs the slate the plan made; only then is the next step the primary.
    await page.click('#btn-confirm');
    await page.waitForFunction(() => /^Sync complete/.test(document.getElementById('status-step').textContent), null, { timeout: CORE_WORK_MS });
    assert.equal(await status(), 'Sync complete — looks good');
    assert.deepEqual(await slates(), [['1', ['SC1_T1.WAV', 'A001_C001.mov'], 'confirmed']]);
    assert.deepEqual(await primary(), ['Confirm & Transcribe']);
    await shot('scripted-shoot-synced.png');

    // Transcribed, the slate is what Export offers, whether or not its reads met a script yet.
    // The core's answers on which script each read speaks are held until Export is on screen, as
    // a busy machine gives them: the screen then follows them when they come.
    await holdAnswers(page, 'assign_document_scripts');
    await page.click('#btn-transcribe');
    await page.waitForFunction(() => /^Transcription complete/.test(document.getElementById('status-step').textContent), null, { timeout: CORE_WORK_MS });
    assert.equal(await status(), 'Transcription complete — 1 line across 1 group');
    await page.click('#tab-export');
    await page.waitForFunction(() => document.getElementById('export-center-content').innerText.trim() !== '');
    const offered = await page.$eval('#export-center-content', (e) => e.innerText);
    assert.doesNotMatch(offered, /Nothing to export yet|Transcription first/);
    assert.match(offered, /^Everything ships/);
    assert.match(offered, /Take & circled stringouts/);
    const summary = await page.$$eval('#export-options-body .export-summary-row', (rs) => rs.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(summary, ['Scripts 1', 'Slates 1']);
    await page.evaluate(() => window.__holds.assign_document_scripts.release());
    await page.waitForFunction(() => /1 folder, one per slate/.test(document.getElementById('export-options-body').innerText),
      null, { timeout: CORE_WORK_MS });
    await shot('scripted-shoot-export.png');
    await page.setViewportSize({ width: 1600, height: 1000 });
    await shot('scripted-shoot-export-1600.png');

    // Nothing qualified for a cut: the results, the inspector and the report all say so.
    await page.click('#btn-export-primary');
    await page.waitForFunction(() => !!__page.lastExportResult(), null, { timeout: CORE_WORK_MS });
    const results = await page.$eval('#export-center-content', (e) => e.innerText);
    assert.match(results, /Nothing needed cutting — no crew talk and no pause qualified\./);
    const used = await page.$$eval('#export-options-body .export-note', (ns) => ns.map((n) => n.textContent));
    assert.ok(used.includes('Cuts were on; nothing inside answers qualified, so nothing was cut.'), used.join(' | '));
    assert.ok(!used.some((n) => /were cut\.$/.test(n) && !/nothing was cut/.test(n)), used.join(' | '));
    const report = fs.readFileSync(path.join(out, 'Cut', fs.readdirSync(path.join(out, 'Cut')).find((f) => f.endsWith('_report.txt'))), 'utf8');
    assert.doesNotMatch(report, /\d+ cut/);
    await shot('scripted-shoot-exported-1600.png');
    await page.setViewportSize({ width: 1280, height: 800 });
    await shot('scripted-shoot-exported.png');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
