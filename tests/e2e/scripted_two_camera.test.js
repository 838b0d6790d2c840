'use strict';

// A scripted shoot with two cameras walked as the editor walks it, on the real core
// (tobrel-testhost) with the whisper-cli stand-in: two scenes of five takes, a two-channel
// recorder, camera A at 24 and camera B at 29.97 drop frame with its label seven frames behind,
// the script supervisor's folder and the writer's Word screenplay, under a folder named with a
// dash, guillemets and an ampersand. Everything is dropped at once, the kind is Scripted, then
// Confirm & Transcribe and Export are pressed.
// - Transcribed: the Inspector's count before the export is the number of timelines it writes.
// - A speech model whisper-cli cannot load: every screen says the transcripts failed and why, in
//   whisper-cli's own words; the Script report's unverified takes and the status bar say the same.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { BUILD_DIR, SOURCE_DIR, screenshotPath, startTestHost, tempDir, CORE_WORK_MS, sharedForTests, pageReady } = require('./support');

const STANDIN = path.join(BUILD_DIR, 'fixtures', 'fixture_whisper_cli');
const HOST_COPY = path.join(BUILD_DIR, 'fixtures', 'tobrel-testhost');
const shared = sharedForTests();
const root = tempDir('tobrel-two-camera-');
test.after(() => fs.rmSync(root, { recursive: true, force: true }));

// The shoot and its truth (tests/export/support/scripted_shoot_media.py), made once.
let shoot = null;
function makeShoot() {
  if (shoot) return shoot;
  const dir = path.join(root, 'Nuit au port – «Kai» & co');
  const code = [
    'import json, sys',
    `sys.path[:0] = [${JSON.stringify(path.join(SOURCE_DIR, 'tests/export/support'))}, ${JSON.stringify(path.join(SOURCE_DIR, 'tests/fixtures'))}]`,
    'from fractions import Fraction',
    'import scripted_shoot_media as m',
    'truth = m.make(sys.argv[1], "ab_24_2997df_late7")',
    'print(json.dumps(truth, default=lambda v: float(v) if isinstance(v, Fraction) else str(v)))',
  ].join('\n');
  const truth = JSON.parse(execFileSync('/usr/bin/python3', ['-c', code, dir], { encoding: 'utf8', maxBuffer: 1 << 26 }));
  shoot = { dir, truth, drop: [path.join(dir, 'media'), path.join(dir, 'paperwork'), path.join(dir, 'The_Harbour_Lights.docx')] };
  return shoot;
}

// What whisper-cli writes for a slate's joined audio: each roll's lines where the join laid it.
function whisperAnswer(truth, layout, rolls) {
  const segments = [];
  rolls.forEach((roll, i) => {
    const take = truth.takes.find((t) => t.roll === roll);
    if (!take) return;
    const ms = (x) => Math.round((x - take.recorder_start + layout[i]) * 1000);
    for (const s of take.lines) {
      segments.push({ text: ` ${s.text}`, offsets: { from: ms(s.start), to: ms(s.end) },
        tokens: s.words.map(([w, a, b]) => ({ text: ` ${w}`, offsets: { from: ms(a), to: ms(b) }, p: 0.95 })) });
    }
  });
  return { result: { language: 'en' }, transcription: segments };
}

// A host whose file panels answer `answer` and whose whisper-cli is the stand-in (steered by
// `env`); the stand-in's answer file is written, before each run_whisper the page asks for, from
// the join the page was answered just before.
async function walkToTranscription(t, { env = {}, answer }) {
  const { drop, truth } = makeShoot();
  const bin = tempDir('tobrel-two-camera-bin-');
  fs.symlinkSync(STANDIN, path.join(bin, 'whisper-cli'));
  const answerFile = path.join(bin, 'whisper.json');
  const host = await startTestHost(undefined, { exe: HOST_COPY, env: { PATH: `${bin}:${process.env.PATH}`,
    TOBREL_FAKE_WHISPER_JSON: answerFile, TOBREL_PANEL_ANSWER: JSON.stringify([answer]), ...env } });
  if (!host) return null;
  const context = await shared.browser.newContext({ viewport: { width: 1600, height: 1000 } });
  t.after(async () => { await context.close(); await host.close(); fs.rmSync(bin, { recursive: true, force: true }); });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
  page.on('dialog', (d) => d.dismiss().catch(() => {}));
  await page.exposeFunction('__writeWhisperAnswer', (layout, rolls) => {
    fs.writeFileSync(answerFile, JSON.stringify(whisperAnswer(truth, layout, rolls)));
  });
  await page.goto(`${host.url}index.html`, { waitUntil: 'load' });
  await page.waitForSelector('#welcome-overlay:not([hidden])');
  await page.click('#welcome-dismiss');
  await pageReady(page);
  await page.waitForFunction(() => window.__tobrelEvents && window.__tobrelEvents.readyState === 1);
  await page.evaluate(() => {
    const invoke = window.tobrelInvoke;
    let joined = null;
    window.tobrelInvoke = async (command, args) => {
      if (command === 'concatenate_audio') {
        const a = await invoke(command, args);
        joined = [a.concat_layout_secs, args.audioFiles.map((f) => f.path.split('/').pop())];
        return a;
      }
      if (command === 'run_whisper' && joined) await window.__writeWhisperAnswer(...joined);
      return invoke(command, args);
    };
  });
  const emit = async (event, payload) => {
    const res = await fetch(`${host.url}__test/emit`, { method: 'POST', body: JSON.stringify({ event, payload }) });
    assert.equal(res.status, 204);
  };
  await emit('file-drag-enter', {});
  await emit('file-drop', { paths: drop });
  await page.waitForSelector('#new-project-modal:not([hidden])', { timeout: 20000 });
  await page.click('#new-project-modal label.kind-choice:has(input[value="scripted"])');
  await page.click('#new-project-confirm');
  // The two slates, each with its recorder's rolls and both cameras' clips, and the listening
  // warm-up over them has ended.
  await page.waitForFunction(() => __page.interviewGroups().length === 2
    && __page.interviewGroups().every((g) => g.script_id && g.files.some((f) => /^B001/.test(f.filename || '')))
    && !!__page.TrackAudition && !__page.TrackAudition.busy() && /slate|aligner/.test(document.getElementById('status-audition-notice').textContent),
  null, { timeout: CORE_WORK_MS });
  return { host, page, errors };
}

// The Analysis tab as the editor sees it: which view shows, its words, and the buttons offered.
async function analysisScreen(page) {
  // Showing the tab draws it: what it shows is there once the click has been handled.
  await page.click('#tab-analysis');
  return page.evaluate(() => {
    const shown = (id) => { const el = document.getElementById(id); return !!el && !el.hidden && el.offsetParent !== null; };
    const head = document.querySelector('#analysis-by-script .script-block-head');
    return {
      concept: shown('analysis-concepts'), script: shown('analysis-by-script'), run: shown('btn-analysis-primary'),
      views: [...document.querySelectorAll('#results-view-toggle .seg-btn')].filter((b) => !b.hidden).map((b) => b.textContent.trim()),
      findings: [...document.querySelectorAll('#analysis-by-script .finding')].map((f) => f.textContent),
      head: head ? head.textContent : null,
      statusBar: document.getElementById('status-audition-notice').textContent,
      text: document.getElementById('center-panel-analysis').innerText,
    };
  });
}

async function transcribe(page) {
  await page.click('#tab-ingest');
  const approve = page.locator('button', { hasText: /^Approve all/ });
  if (await approve.count()) await approve.first().click();
  await page.waitForFunction(() => !document.getElementById('btn-transcribe').disabled, null, { timeout: CORE_WORK_MS });
  await page.click('#btn-transcribe');
  await page.waitForFunction(() => __page.transcriptionInFlight() === false
    && __page.interviewGroups().every((g) => g.transcript && ['complete', 'failed'].includes(g.transcript.status)), null, { timeout: CORE_WORK_MS });
}

test('two cameras at 24 and 29.97 DF: the Inspector counts the timelines the export then writes', { timeout: CORE_WORK_MS }, async (t) => {
  if (!fs.existsSync(STANDIN)) { t.skip('the whisper stand-in is not built'); return; }
  const out = path.join(root, 'out');
  fs.mkdirSync(out);
  const walked = await walkToTranscription(t, { answer: path.join(out, 'Inès "Bébé" D’Arcy-Lefèvre.fcpxml') });
  if (!walked) { t.skip('build/tobrel-testhost is not built'); return; }
  const { page, errors } = walked;

  // Before any transcription the Script report says the slates wait for their transcripts.
  const before = await analysisScreen(page);
  assert.deepEqual([before.concept, before.script, before.run, before.views], [false, true, false, ['Script report', 'Transcript']]);
  assert.doesNotMatch(before.text, /Your transcripts are ready/);
  assert.ok(before.findings.includes('⚠ Not transcribed yet · 1 of 1 slate'), before.findings.join(' | '));

  await transcribe(page);
  assert.ok(await page.evaluate(() => __page.interviewGroups().every((g) => g.transcript.status === 'complete')));
  await page.click('#tab-export');
  const total = () => page.$eval('#export-options-body .export-tally-total', (e) => e.textContent);
  await page.waitForFunction(() => / will export$/.test((document.querySelector('#export-options-body .export-tally-total') || {}).textContent || ''),
    null, { timeout: CORE_WORK_MS });
  const promised = Number(/^(\d+) timelines will export$/.exec(await total())[1]);
  const rows = await page.$$eval('#export-options-body .export-tally-row', (els) => els.map((e) => [...e.children].map((c) => c.textContent)));
  assert.equal(rows.reduce((n, r) => n + Number(r[1]), 0), promised);
  // Both scenes' logged takes are found in their transcripts, and the screenplay is read on them.
  assert.deepEqual(rows.map((r) => r[0]), ['Sync', '— Takes', '— Circled', '— Performance', '— Lines', 'Full Transcript']);
  await page.locator('#center-panel-export').screenshot({ path: screenshotPath('scripted-two-camera-export.png') });

  await page.click('#btn-export-primary');
  await page.waitForFunction(() => !!__page.lastExportResult(), null, { timeout: CORE_WORK_MS });
  const result = await page.evaluate(() => __page.lastExportResult());
  assert.equal(result.timeline_count, promised);
  assert.equal(await total(), `${promised} timelines exported`);
  // The Final Cut document holds that many timelines.
  const fcp = fs.readFileSync(result.fcpxml_path, 'utf8');
  assert.equal((fcp.match(/<project /g) || []).length, promised);
  await page.locator('#center-panel-export').screenshot({ path: screenshotPath('scripted-two-camera-exported.png') });
  assert.deepEqual(errors, []);
});

test('a speech model whisper-cli cannot load: every screen says the transcripts failed and why', { timeout: CORE_WORK_MS }, async (t) => {
  if (!fs.existsSync(STANDIN)) { t.skip('the whisper stand-in is not built'); return; }
  // What whisper-cli 1.9.1 says of a model it cannot load, with --no-prints.
  const walked = await walkToTranscription(t, { answer: path.join(root, 'failed.fcpxml'),
    env: { TOBREL_FAKE_WHISPER_STATUS: '3', TOBREL_FAKE_WHISPER_STDERR: 'error: failed to initialize whisper context\n' } });
  if (!walked) { t.skip('build/tobrel-testhost is not built'); return; }
  const { host, page, errors } = walked;
  // The run's last word stays a few seconds, then the drawer folds away: it is read as it was said.
  await page.evaluate(() => {
    const d = document.getElementById('progress-drawer');
    new MutationObserver(() => {
      const label = d.querySelector('.pd-label');
      if (label && label.textContent === 'Transcription finished with errors') window.__lastWord = d.innerText;
    }).observe(d, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await transcribe(page);
  const model = path.join(host.home, 'data', 'com.velmora.tobrel', 'models', 'ggml-medium.bin');
  const cause = `Whisper transcription failed: the speech model could not be loaded from ${model} (whisper-cli: error: failed to initialize whisper context). Delete that file and reopen Tobrel to download it again.`;

  // The drawer: the count, then whisper-cli's words and the file it could not load.
  const drawer = await page.evaluate(() => window.__lastWord || document.getElementById('progress-drawer').innerText);
  assert.match(drawer, /Transcription finished with errors/);
  assert.match(drawer, /2 of 2 failed/);
  assert.ok(drawer.includes(cause), drawer);
  assert.doesNotMatch(drawer, /check those slates' audio files/);
  // The status line comes back to the run's verdict once the approval's passing message is over;
  // no later line says the rolls are merely not transcribed yet.
  await page.waitForFunction(() => !/Approved/.test(document.getElementById('status-step').textContent), null, { timeout: CORE_WORK_MS });
  assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Transcription: 2 failed, 0 complete');

  // The Analysis centre says the same of each slate; the unverified takes say why, as the status bar does.
  const after = await analysisScreen(page);
  assert.deepEqual([after.concept, after.script, after.run], [false, true, false]);
  assert.doesNotMatch(after.text, /Your transcripts are ready/);
  assert.ok(after.findings.includes(`⚠ Transcription failed for slate 101 — ${cause}`), after.findings.join(' | '));
  assert.equal(after.head, 'Takes not verified · aligner not installed');
  await page.waitForFunction((head) => document.getElementById('status-audition-notice').textContent === head, after.head, { timeout: CORE_WORK_MS });
  await page.screenshot({ path: screenshotPath('scripted-two-camera-failed.png') });

  // The log keeps the cause with the audio it was about.
  assert.match(host.log(), /\[WHISPER\] transcribing \S+\.wav failed: Whisper transcription failed: the speech model could not be loaded/);
  assert.deepEqual(errors, []);
});
