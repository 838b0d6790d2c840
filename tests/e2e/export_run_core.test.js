'use strict';

// The Export tab on the real core (tobrel-testhost): the interview_media fixture's project with
// its media made here is exported through the building stages on the core's own progress events
// and shows the paths the core wrote; the Resolve setup runs a test script through the core and
// marks its lines; a destination with a file where Premiere/ belongs fails with the sealed record
// offered to support; a B-roll sort that starts over while the export waits for it abandons the
// attempt. The destination is answered through the host's file panel. Opening the file manager
// and sending to support are recorded in the page, not carried out.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchBrowser, startTestHost, tempDir, screenshotPath, openHostProject, until, CORE_WORK_MS } = require('./support');
const { projectRecord } = require('./records');
const { readRequestFixture, putFixtureProject } = require('./export_kit');

const EVIL = '<b id="marked">bin</b> made';
const EVIL_SUBJECT = '<img src=x onerror=alert(1)>';
// The setup script the host runs in place of the shipped one: a line of each kind, then the exit
// a script makes when Resolve does not answer.
const SETUP_SCRIPT = [
  'import sys',
  `for line in ["✓ bins built", "⚠ one clip offline", "  ✗ import error", ${JSON.stringify(EVIL)}]:`,
  '    print(line, flush=True)',
  'sys.exit(1)',
  '',
].join('\n');

// The media the fixture names, under its names: four cameras with timecode 10:00:00:00, two
// B-roll clips and a three-channel broadcast WAV.
function makeMedia(dir) {
  for (const [name, rate, secs] of [['docs_cam_a.mov', '24000/1001', 12], ['docs_cam_b.mov', '24000/1001', 12], ['docs_cam_c.mov', '25', 12],
    ['docs_broll_sea.mov', '25', 3], ['docs_broll_gulls.mov', '24000/1001', 3]]) {
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=s=64x36:r=${rate}:d=${secs}`, '-c:v', 'mpeg4',
      '-timecode', '10:00:00:00', path.join(dir, name)]);
  }
  const raw = path.join(dir, 'raw3.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-b', '24', '-c', '3', raw, 'synth', '12', 'sine', '300', 'sine', '500', 'sine', '700']);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', raw, '-c', 'copy', '-write_bext', '1', '-metadata', 'time_reference=1728000000',
    '-metadata', 'comment=sTRK1=Boom\nsTRK2=Lav\nsTRK3=Lav2', path.join(dir, 'POLY 1.WAV')]);
  fs.rmSync(raw);
}

let browser;
let root;
let media;
let good;
let bad;
let goodHost;
let badHost;
test.before(async () => {
  root = tempDir('tobrel-export-run-');
  media = path.join(root, 'media');
  fs.mkdirSync(media);
  makeMedia(media);
  fs.writeFileSync(path.join(root, 'setup.py'), SETUP_SCRIPT);
  // Where each host's panel points: a fresh folder, and one with a file where Premiere/ goes.
  good = path.join(root, 'out', 'Tobrel_Film');
  bad = path.join(root, 'blocked', 'Tobrel_Film');
  fs.mkdirSync(bad, { recursive: true });
  fs.writeFileSync(path.join(bad, 'Premiere'), 'not a folder\n');
  const host = (dest) => startTestHost(undefined, { env: { TOBREL_PANEL_ANSWER: JSON.stringify([`${dest}.fcpxml`]),
    TOBREL_TESTHOST_RESOLVE_SCRIPT: path.join(root, 'setup.py') } });
  [browser, goodHost, badHost] = await Promise.all([launchBrowser(), host(good), host(bad)]);
});
test.after(async () => {
  await Promise.all([browser && browser.close(), goodHost && goodHost.close(), badHost && badHost.close()]);
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

// The fixture with its media here, named Film.
function fixture() {
  const text = JSON.stringify(readRequestFixture('interview_media')).split('@MEDIA@').join(media);
  return { ...JSON.parse(text), projectName: 'Film' };
}

// The page on `host` with the fixture's project. Every command is recorded; the file manager and
// the support service answer from here; `window.__holdExport` keeps the core's answer to
// generate_and_export until the test calls window.__releaseExport(), so the building view can be
// read once every event of the run has arrived; `window.__heldCommands` names commands that are
// never answered (a sort kept running).
async function exportPage(host, project) {
  const opened = await openHostProject(browser, host, projectRecord([]));
  const { page } = opened;
  await page.evaluate(() => {
    window.__calls = [];
    window.__heldCommands = new Set();
    window.__progress = [];
    window.__stagesSeen = [];
    window.__whereSeen = [];
    const real = window.tobrelInvoke;
    window.tobrelInvoke = async (command, args) => {
      window.__calls.push({ command, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      if (command === 'open_in_finder') return null;
      if (command === 'send_diagnostics_to_support') return 'R-TEST-1';
      if (window.__heldCommands.has(command)) return new Promise(() => {});
      const answer = real(command, args);
      if (command !== 'generate_and_export' || !window.__holdExport) return answer;
      const result = await answer;
      window.__exportAnswered = true;
      await new Promise((resolve) => { window.__releaseExport = resolve; });
      return result;
    };
    window.tobrelListen('export-progress', (ev) => window.__progress.push(ev.payload));
    // Each stage the building view shows as current, in the order shown.
    new MutationObserver(() => {
      const current = document.querySelector('#export-center-content .export-stage.is-current');
      const label = current ? current.firstChild.textContent.trim() : null;
      if (label && window.__stagesSeen[window.__stagesSeen.length - 1] !== label) window.__stagesSeen.push(label);
      const where = current && current.querySelector('.export-stage-where');
      if (where && !window.__whereSeen.includes(where.textContent)) window.__whereSeen.push(where.textContent);
    }).observe(document.getElementById('export-center-content'), { childList: true, subtree: true });
  });
  await putFixtureProject(page, project, { asProject: true });
  await page.waitForSelector('#export-opt-sync');
  return opened;
}

const callsOf = (page, command) => page.evaluate((c) => window.__calls.filter((x) => x.command === c), command);
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));

test('an export runs through the building stages on the core\'s events and shows what the core wrote', async () => {
  // The second subject's name comes back in the core's events and warnings: it must stay text.
  const project = fixture();
  project.groups[1].subject_name = EVIL_SUBJECT;
  const opened = await exportPage(goodHost, project);
  const { page, errors } = opened;
  try {
    // What was typed stays through the redraws two switch changes make.
    await page.click('[data-fold="cuts"] summary');
    await page.fill('#export-handles', '12');
    await page.fill('#export-filename', 'Cut one');
    await page.click('#export-opt-bins');
    await page.waitForFunction(() => !document.getElementById('export-opt-bins').checked);
    await page.click('#export-opt-bins');
    await page.waitForFunction(() => document.getElementById('export-opt-bins').checked);
    assert.equal(await page.inputValue('#export-handles'), '12');
    assert.equal(await page.inputValue('#export-filename'), 'Cut one');
    const predicted = await page.$eval('.export-tally-total', (e) => e.textContent);
    await page.locator('#center-panel-export').screenshot({ path: screenshotPath('export-core-options.png') });

    await page.evaluate(() => { window.__holdExport = true; });
    await page.click('#btn-export-primary');
    await page.waitForFunction(() => window.__exportAnswered === true, null, { timeout: CORE_WORK_MS });
    const [pick] = await callsOf(page, 'pick_export_location');
    assert.equal(pick.args.suggestedName, 'Cut one');
    const [sent] = await callsOf(page, 'generate_and_export');
    assert.equal(sent.args.exportDir, good);
    assert.equal(sent.args.handlesFrames, 12);

    // The stages moved on with the core's own phases, each in turn, with the subject and count
    // of the event that made it current; the last phase's stage is current when the core answers.
    const progress = await page.evaluate(() => window.__progress);
    const stages = await page.evaluate(() => __page.TobrelExportLogic.STAGES);
    const reported = stages.filter((st) => progress.some((p) => st.phases.includes(p.phase))).map((st) => st.label);
    assert.deepEqual(reported, stages.map((st) => st.label), 'the core reports every phase for this project');
    assert.deepEqual(await page.evaluate(() => window.__stagesSeen), reported);
    assert.ok((await page.evaluate(() => window.__whereSeen)).includes(`${EVIL_SUBJECT} · 3 of 3`));
    assert.equal(await page.$eval('.export-stage.is-current', (e) => e.firstChild.textContent.trim()), 'Writing the files');
    assert.deepEqual(await page.$$eval('.export-stage', (els) => els.map((e) => e.className)), [
      'export-stage is-done', 'export-stage is-done', 'export-stage is-done', 'export-stage is-done', 'export-stage is-current']);
    const last = progress[progress.length - 1];
    assert.equal(await page.$eval('#btn-export-primary', (b) => b.textContent.trim()), last.subject ? `Exporting… ${last.subject}` : 'Exporting…');
    await page.locator('#center-panel-export').screenshot({ path: screenshotPath('export-core-building.png') });

    await page.evaluate(() => window.__releaseExport());
    await page.waitForSelector('.export-results');
    const result = await page.evaluate(() => __page.lastExportResult());
    // The tab's prediction is what the core made.
    assert.equal(predicted, `${result.timeline_count} timelines will export`);
    for (const k of ['fcpxml_path', 'resolve_path', 'premiere_path', 'report_path']) {
      assert.ok(result[k].startsWith(`${good}/`), `${k}: ${result[k]}`);
      assert.ok(fs.statSync(result[k]).isFile(), `${k} is written`);
    }
    assert.match(await page.$eval('.export-results-line', (e) => e.textContent),
      new RegExp(`^${result.timeline_count} timelines · Tobrel_Film/ · exported today at \\d\\d:\\d\\d · for Final Cut Pro, DaVinci Resolve and Premiere Pro$`));
    const table = await page.$eval('.export-import-table', (e) => e.textContent);
    for (const k of ['fcpxml_path', 'resolve_path', 'premiere_path']) assert.ok(table.includes(path.basename(result[k])), k);
    assert.equal(await page.$eval('.export-report .is-mono', (e) => e.textContent), path.basename(result.report_path));
    assert.equal(await page.$eval('#btn-export-primary', (b) => b.textContent.trim()), 'Export again');
    await page.locator('#center-panel-export').screenshot({ path: screenshotPath('export-core-results.png') });

    await page.click('[data-act="open-folder"]');
    await until('open_in_finder', async () => (await callsOf(page, 'open_in_finder')).length);
    assert.deepEqual((await callsOf(page, 'open_in_finder')).map((c) => c.args.path), [good]);

    // The Resolve setup through the core: the script's lines marked as they came, then the dialog.
    await page.click('.export-import-table [data-act="resolve"]');
    await page.waitForSelector('#export-resolve-dialog', { timeout: CORE_WORK_MS });
    const [setup] = await callsOf(page, 'run_resolve_setup');
    assert.equal(setup.args.exportFolder, path.dirname(result.resolve_path));
    const log = await page.$$eval('#export-resolve-log .export-log-line', (els) => els.map((e) => [e.className.replace('export-log-line', '').trim(), e.textContent]));
    assert.deepEqual(log, [['is-ok', '✓ bins built'], ['is-warning', '⚠ one clip offline'], ['is-error', '  ✗ import error'], ['', EVIL]]);
    assert.equal(await page.locator('#marked').count(), 0);
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.match(await page.$eval('#export-resolve-dialog', (d) => d.textContent), /Resolve didn’t answer\./);
    // Resolve not running is told in the dialog's words, not as a fault in red.
    const hints = await page.$$eval('#export-resolve-dialog .modal-hint', (els) => els.map((e) => e.textContent));
    assert.ok(hints.some((t) => /^Could not connect to Resolve/.test(t)), hints.join('\n'));
    assert.equal(await page.locator('#export-resolve-dialog .export-error').count(), 0);
    assert.ok(fs.existsSync(path.join(path.dirname(result.resolve_path), 'resolve_setup.py')));
    assert.ok((await texts(page, '.export-folder li')).includes('_routing.json · resolve_setup.py'));
    assert.equal(await page.$eval('.export-import-table [data-act="resolve"]', (b) => b.textContent), 'Open in Resolve →');
    assert.deepEqual(errors, []);
  } finally {
    await opened.close();
  }
});

test('a destination with a file where Premiere/ goes shows the failure and its sealed record to send', async () => {
  const opened = await exportPage(badHost, fixture());
  const { page, errors } = opened;
  try {
    await page.click('#btn-export-primary');
    await page.waitForSelector('.export-failed', { timeout: CORE_WORK_MS });
    // The folder in the way is named, so the editor knows what to move.
    assert.equal(await page.$eval('.export-error', (e) => e.textContent),
      `Failed to create Premiere directory: ${path.join(bad, 'Premiere')}: Not a directory`);
    assert.equal(await page.$eval('#btn-export-primary', (b) => b.textContent.trim()), 'Retry export');
    const [take] = await callsOf(page, 'take_export_failure_record');
    assert.ok(take, 'the failure record was collected');
    assert.equal(await page.$eval('[data-support="failure"] [data-act="send"]', (b) => b.textContent), 'Send to support');
    await page.locator('#center-panel-export').screenshot({ path: screenshotPath('export-core-failed.png') });

    await page.click('[data-support="failure"] [data-act="send"]');
    await page.waitForSelector('[data-support="failure"] .export-receipt');
    const [send] = await callsOf(page, 'send_diagnostics_to_support');
    assert.equal(send.args.kind, 'failure');
    assert.match(path.basename(send.args.path), /_failure_\d{6}\.age$/);
    assert.ok(fs.statSync(send.args.path).size > 0, 'the sealed record is on disk');
    assert.equal(send.args.projectStem, path.basename(send.args.path).replace(/_failure_\d{6}\.age$/, ''));
    assert.match(send.args.exportDate, /^\d{4}-\d{2}-\d{2}$/);
    assert.equal(fs.statSync(path.join(bad, 'Premiere')).isFile(), true, 'the file in the way is left alone');
    assert.deepEqual(errors, []);
  } finally {
    await opened.close();
  }
});

test('a B-roll sort that starts over while the export waits for it abandons the attempt', async () => {
  const project = fixture();
  for (const c of project.broll.clips) c.bin_id = null;
  const opened = await exportPage(goodHost, project);
  const { page, errors } = opened;
  try {
    // The real queue sorts the unsorted clips; the first clip's embedding is never answered.
    await page.evaluate(() => { window.__heldCommands.add('broll_embed_clip'); __page.BrollQueue.afterLoad(); });
    await page.waitForSelector('input[name="export-broll-wait"][value="wait"]');
    await page.check('input[name="export-broll-wait"][value="wait"]');
    const before = await page.evaluate(() => __page.BrollQueue.sortState().generation);
    await page.click('#btn-export-primary');
    await until('the pick', async () => (await callsOf(page, 'pick_export_location')).length);
    await page.waitForFunction(() => document.getElementById('btn-export-primary').disabled);
    await page.waitForFunction(() => /then your export/.test(document.getElementById('progress-drawer').textContent));
    // The project's B-roll is loaded again: a new sort generation.
    await page.evaluate(() => __page.BrollQueue.afterLoad());
    await page.waitForFunction(() => !document.getElementById('btn-export-primary').disabled);
    assert.ok(await page.evaluate(() => __page.BrollQueue.sortState().generation) > before);
    assert.deepEqual(await callsOf(page, 'generate_and_export'), []);
    assert.equal(await page.evaluate(() => __page.lastExportResult() || null), null);
    assert.equal(await page.$eval('#progress-drawer', (d) => d.hidden), true);
    assert.equal(await page.$eval('#btn-export-primary', (b) => b.textContent.trim()), 'Export');
    assert.deepEqual(errors, []);
  } finally {
    await opened.close();
  }
});
