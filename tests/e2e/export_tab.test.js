'use strict';

// The Export tab in the page against a recorded bridge that answers generate_and_export the way
// the core's result reads: the options keep what was typed, the run follows the progress events,
// the results quote outside text as text, and the Resolve setup marks its log and fails plainly.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, screenshotPath, sharedForTests } = require('./support');
const { WORKSPACE_ANSWERS, fileRecord, groupRecord, projectRecord, openFakeProject } = require('./records');

const EVIL = '<img src=x onerror=alert(1)>';
const DIR = '/out/Tobrel_Film_2026-03-01';
const RESULT = {
  fcpxml_path: `${DIR}/FinalCutPro/Tobrel_Film_2026-03-01.fcpxml`, resolve_path: `${DIR}/DaVinciResolve/Tobrel_Film_2026-03-01.fcpxml`,
  premiere_path: `${DIR}/Premiere/Tobrel_Film_2026-03-01.xml`, report_path: `${DIR}/Tobrel_Film_2026-03-01_report.txt`,
  warnings: [`${EVIL}: 1.5s of this moment at 61.2s was never recorded — the hole is MISSING FROM THE CLIP`,
    `${EVIL}: 1.5s of this moment at 61.2s was never recorded — the hole is MISSING FROM THE CLIP`],
  diagnostics_path: '/home/u/.cache/tobrel/diag/Tobrel_Film_2026-03-01.age', marker_edl_count: 2, audio_track_count: 2, audio_folder_count: 1,
  timeline_count: 5, events: ['Film'], shipped_rows: [[1, 'Sync'], [1, 'Full Transcript']],
};

const shared = sharedForTests({ server: true });

function analysed(id, name) {
  const file = fileRecord(`/m/${id}.wav`, { file_type: 'audio', codec: 'pcm_s24le', is_bwf: true, audio_track_count: 2 });
  return {
    ...groupRecord(id, name, [file], { status: 'complete', reference_file: file.path, file_offsets: [], refusals: [], lane_offsets_manual: {} }),
    transcript: { status: 'complete', lines: [{ text: 'We went to the lake.', start_secs: 0, end_secs: 2, is_interviewer: false, speaker: 'SUBJ' }] },
    analysis: { status: 'complete', raw: { segments: [] } },
  };
}

const calls = (page, command) => page.evaluate((c) => JSON.parse(JSON.stringify(window.__fake.calls.filter((x) => x.command === c))), command);

test('options keep what was typed, the run follows progress, and the results show outside text as text', async () => {
  const { context, page, errors } = await openPage(shared.browser, shared.server.url, {
    fake: { table: { ...WORKSPACE_ANSWERS, pick_export_location: { result: '/out' }, generate_and_export: { held: true, result: RESULT },
      open_in_finder: { result: null }, run_resolve_setup: { held: true, error: 'Could not connect to Resolve. Open DaVinci Resolve and try again.' },
      send_diagnostics_to_support: { result: 'R-1234' } }, storage: { tobrel_welcome_seen: '1' } },
  });
  try {
    await page.waitForFunction(() => typeof __page.populateExportTab === 'function');
    await openFakeProject(page, projectRecord([analysed('g-ana', EVIL)]));
    await page.evaluate(() => __page.switchTab('export'));
    await page.waitForSelector('#export-opt-sync');
    assert.match(await page.inputValue('#export-filename'), /^Tobrel_Film_\d{4}-\d{2}-\d{2}$/);
    // A project with no file yet shows a placeholder title, which is no name for its files.
    await page.evaluate(() => { document.getElementById('project-name').textContent = 'Untitled Project'; __page.populateExportTab(); });
    assert.match(await page.inputValue('#export-filename'), /^Tobrel_Untitled_\d{4}-\d{2}-\d{2}$/);
    await page.evaluate(() => { document.getElementById('project-name').textContent = 'Film'; __page.populateExportTab(); });

    // Typed values survive the redraw a switch change makes.
    await page.click('[data-fold="cuts"] summary');
    await page.fill('#export-handles', '0');
    await page.fill('#export-filename', 'Cut one');
    await page.click('#export-opt-sync');
    await page.waitForFunction(() => !document.getElementById('export-opt-sync').checked);
    assert.equal(await page.inputValue('#export-handles'), '0');
    assert.equal(await page.$eval('[data-fold="cuts"]', (d) => d.open), true);
    assert.equal(await page.inputValue('#export-filename'), 'Cut one');
    assert.equal(await page.evaluate(() => __page.handlesFrames()), 0);
    // Under the tally: the audio the export extracts, the three formats it prepares and the report it writes.
    const further = await page.$eval('#export-options-body .export-tally-further', (e) => e.innerText.split('\n').map((l) => l.trim()).filter(Boolean));
    assert.deepEqual(further, ['Audio', '2 tracks', '1 folder, one per interview', 'Prepared', 'Final Cut Pro', 'DaVinci Resolve, plus EDLs',
      'Premiere Pro', 'Report', 'Cut one_report.txt']);
    await page.locator('#center-panel-export').screenshot({ path: screenshotPath('export-options.png') });

    await page.click('#btn-export-primary');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'generate_and_export'));
    const [pick] = await calls(page, 'pick_export_location');
    assert.equal(pick.args.suggestedName, 'Cut one');
    const [sent] = await calls(page, 'generate_and_export');
    assert.equal(sent.args.handlesFrames, 0);
    assert.equal(sent.args.exportDir, '/out');
    assert.equal(sent.args.sectionFlags.include_sync, false);
    assert.equal(sent.args.sectionFlags.include_full_story, true);
    assert.deepEqual(sent.args.groups.map((g) => g.id), ['g-ana']);
    assert.equal(sent.args.groups[0].sync_reference_file, '/m/g-ana.wav');
    assert.equal(sent.args.broll, undefined);

    await page.evaluate(() => window.__fake.emit('export-progress', { phase: 'audit_audio', label: 'Listening', subject: 'Ana', i: 3, n: 10 }));
    await page.waitForSelector('.export-stage.is-current');
    const stages = await page.$$eval('.export-stage', (els) => els.map((e) => e.className.replace('export-stage ', '')));
    assert.deepEqual(stages, ['is-done', 'is-done', 'is-done', 'is-current', 'is-next']);
    assert.equal(await page.$eval('#btn-export-primary', (b) => b.textContent.trim()), 'Exporting… Ana');
    assert.equal(await page.$eval('#btn-export-primary', (b) => b.disabled), true);
    await page.locator('#center-panel-export').screenshot({ path: screenshotPath('export-building.png') });

    await page.evaluate(() => window.__fake.release('generate_and_export'));
    await page.waitForSelector('.export-results');
    const look = await page.$$eval('.export-look li', (els) => els.map((e) => e.textContent));
    assert.equal(look[0], `${EVIL} — 1.50 s was never recorded, at 0:01:01 (61 s) · in 2 timelines`);
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.equal(await page.$eval('#btn-export-primary', (b) => b.textContent.trim()), 'Export again');
    assert.equal(await page.evaluate(() => __page.exportCompleted()), true);
    await page.locator('#center-panel-export').screenshot({ path: screenshotPath('export-results.png') });

    await page.click('[data-act="open-folder"]');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'open_in_finder'));
    assert.deepEqual((await calls(page, 'open_in_finder')).map((c) => c.args.path), [DIR]);

    await page.click('[data-support="diagnostics"] [data-act="send"]');
    await page.waitForSelector('.export-receipt');
    const [send] = await calls(page, 'send_diagnostics_to_support');
    assert.equal(send.args.projectStem, 'Tobrel_Film_2026-03-01');
    assert.equal(send.args.kind, 'diagnostics');
    assert.match(send.args.exportDate, /^\d{4}-\d{2}-\d{2}$/);

    // The Resolve setup: lines marked as they come, then the dialog when Resolve does not answer.
    await page.click('[data-nle="resolve"]');
    await page.click('.export-results-actions [data-act="resolve"]');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'run_resolve_setup'));
    await page.evaluate(() => {
      for (const line of ['✓ bins built', '⚠ one clip offline', '  ✗ import error', '<b id="marked">bin</b> made']) window.__fake.emit('resolve-progress', line);
    });
    const log = await page.$$eval('#export-resolve-log .export-log-line', (els) => els.map((e) => [e.className, e.textContent]));
    assert.deepEqual(log.map((l) => l[0]), ['export-log-line is-ok', 'export-log-line is-warning', 'export-log-line is-error', 'export-log-line']);
    assert.equal(log[3][1], '<b id="marked">bin</b> made');
    assert.equal(await page.locator('#marked').count(), 0);
    assert.equal(await page.$eval('[data-act="resolve"]', (b) => b.textContent), 'Setting up Resolve…');
    await page.evaluate(() => window.__fake.release('run_resolve_setup'));
    await page.waitForSelector('#export-resolve-dialog');
    assert.match(await page.$eval('#export-resolve-dialog', (d) => d.textContent), /Resolve didn’t answer\./);
    // Resolve not running is the heading's own news: its words stand in the hint's colour, not as an error.
    const said = () => page.$$eval('#export-resolve-dialog .modal-hint', (ps) => ps.map((p) => [p.textContent, p.classList.contains('export-error'),
      getComputedStyle(p).color === getComputedStyle(ps[0]).color]));
    assert.deepEqual((await said()).slice(1), [['Could not connect to Resolve. Open DaVinci Resolve and try again.', false, true]]);
    assert.equal(await page.$eval('[data-act="resolve"]', (b) => b.textContent), 'Open in Resolve →');
    // It shows over the window as a centred card, the page behind it unmoved, and holds the keyboard.
    const shown = () => page.evaluate(() => {
      const overlay = document.getElementById('export-resolve-dialog');
      const r = overlay.getBoundingClientRect();
      const card = overlay.querySelector('[role="dialog"]').getBoundingClientRect();
      const inside = overlay.contains(document.activeElement);
      return { overlay: [r.left, r.top, r.width, r.height], view: [0, 0, innerWidth, innerHeight],
        offCentre: Math.abs(card.left + card.width / 2 - innerWidth / 2), cardLeft: card.left, cardTop: card.top,
        pageTop: document.querySelector('header.titlebar').getBoundingClientRect().top,
        scrolled: document.scrollingElement.scrollTop, inside, modal: overlay.querySelector('[aria-modal="true"]') !== null };
    });
    let at = await shown();
    assert.deepEqual(at.overlay, at.view);
    assert.ok(at.offCentre <= 1 && at.cardLeft > 100 && at.cardTop > 20, JSON.stringify(at));
    assert.deepEqual([at.scrolled, at.pageTop, at.inside, at.modal], [0, 0, true, true]);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.act), 'resolve-again');
    for (let i = 0; i < 7; i += 1) await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
    assert.equal((await shown()).inside, true);
    await page.screenshot({ path: screenshotPath('export-resolve-dialog.png') });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('export-resolve-dialog'));
    assert.notEqual(await page.evaluate(() => document.activeElement.tagName), 'BODY');
    // A fault of the setup itself is still said as one.
    await page.evaluate(() => { window.__fake.table.run_resolve_setup = { error: 'ERROR: No timelines found in FCPXML' }; });
    await page.click('.export-results-actions [data-act="resolve"]');
    await page.waitForSelector('#export-resolve-dialog');
    assert.deepEqual((await said()).slice(1), [['ERROR: No timelines found in FCPXML', true, false]]);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('export-resolve-dialog'));
    // After the export the inspector counts what was written, as the results do.
    assert.equal(await page.$eval('#export-options-body .export-tally-total', (e) => e.textContent), '2 timelines exported');
    assert.deepEqual(await page.$$eval('#export-options-body .export-tally-row', (els) => els.map((e) => e.innerText.replace(/\s+/g, ' '))),
      ['Sync 1', 'Full Transcript 1']);
    // Open folder with no handler on the desktop: the reason, and the folder's path to copy.
    await page.evaluate(() => { window.__fake.table.open_in_finder = { error: 'Failed to open /out: No application is registered as handling this file' }; });
    await page.click('.export-results [data-act="open-folder"]');
    await page.waitForSelector('.export-open-failed');
    assert.match(await page.$eval('.export-open-failed', (e) => e.textContent), /No application is registered as handling this file/);
    assert.equal(await page.$eval('.export-open-failed input', (e) => e.value), DIR);
    assert.equal(await page.evaluate(() => document.activeElement.closest('.export-open-failed') !== null), true);
    await page.locator('.export-open-failed').screenshot({ path: screenshotPath('export-open-failed.png') });
    assert.ok((await page.$$eval('.export-folder li', (els) => els.map((e) => e.textContent))).includes('_routing.json · resolve_setup.py'));
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a build without the analysis service says so on Analysis and Export, where the editor is', async () => {
  const NO_SERVICE = 'This build of Tobrel has no sign-in, so it cannot reach the Tobrel analysis service that finds the themes '
    + 'and builds the cards. Without an analysis, a documentary project cannot be exported \u2014 not even its Sync timelines. '
    + 'Sync, transcription and scripted projects work without it.';
  const { context, page, errors } = await openPage(shared.browser, shared.server.url, {
    fake: { table: { ...WORKSPACE_ANSWERS, get_supabase_config: { result: { url: '', anon_key: '' } } }, storage: { tobrel_welcome_seen: '1' } },
  });
  try {
    await page.waitForFunction(() => typeof __page.populateExportTab === 'function');
    const transcribed = { ...analysed('g-ana', 'Ana'), analysis: null };
    await openFakeProject(page, projectRecord([transcribed]));
    await page.click('#tab-analysis');
    await page.waitForFunction(() => document.querySelector('#analysis-launch .launch-kicker')?.textContent === 'No analysis in this build');
    assert.equal(await page.$eval('#analysis-launch .launch-sub', (e) => e.textContent), NO_SERVICE);
    // One invitation, not two: the card explains, the inspector's button stays dimmed with the reason.
    assert.equal(await page.isVisible('#btn-launch-run'), false);
    assert.deepEqual(await page.$eval('#btn-analysis-primary', (b) => [b.classList.contains('is-dimmed'), b.title]),
      [true, 'This build has no sign-in, so it cannot reach the Tobrel analysis service.']);
    // Nor does the inspector call it ready, or the invitations promise how a run goes.
    assert.deepEqual(await page.$eval('#analysis-inspector-setup', (e) => [e.querySelector('.setup-title').textContent, e.querySelector('.setup-foot').textContent]),
      ['No analysis in this build', 'This build has no sign-in, so it cannot reach the Tobrel analysis service.']);
    assert.equal(await page.locator('#analysis-launch .launch-optional').count(), 0);
    for (const [w, hgt] of [[1280, 800], [1600, 1000]]) {
      await page.setViewportSize({ width: w, height: hgt });
      await page.screenshot({ path: screenshotPath(`analysis-no-service-${w}.png`) });
    }
    await page.click('#tab-export');
    await page.waitForFunction((t) => document.querySelector('#export-center-content .empty-sub')?.textContent === t, NO_SERVICE);
    // Analysis, one click away, says the same.
    await page.click('#export-center-content [data-go="analysis"]');
    await page.waitForFunction(() => document.querySelector('#analysis-launch .launch-kicker')?.textContent === 'No analysis in this build');
    await page.click('#tab-export');
    await page.waitForFunction((t) => document.querySelector('#export-center-content .empty-sub')?.textContent === t, NO_SERVICE);
    // The inspector lists nothing to prepare over a count of none.
    const inspector = await page.$eval('#export-options-body', (e) => e.innerText.trim());
    assert.equal(inspector, 'What the export holds shows here once there is something to export.');
    for (const [w, hgt] of [[1280, 800], [1600, 1000]]) {
      await page.setViewportSize({ width: w, height: hgt });
      await page.screenshot({ path: screenshotPath(`export-no-service-${w}.png`) });
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a failed export shows its sentence and the sealed record to send', async () => {
  const record = '/home/u/.cache/tobrel/diag/Tobrel_Film_2026-03-01_failure_120000.age';
  const { context, page, errors } = await openPage(shared.browser, shared.server.url, {
    fake: { table: { ...WORKSPACE_ANSWERS, pick_export_location: { result: '/out' },
      generate_and_export: { error: `Could not write ${EVIL}/Premiere: a file is in the way` },
      take_export_failure_record: { result: record }, send_diagnostics_to_support: { error: 'offline' } }, storage: { tobrel_welcome_seen: '1' } },
  });
  try {
    await page.waitForFunction(() => typeof __page.populateExportTab === 'function');
    await openFakeProject(page, projectRecord([analysed('g-ana', 'Ana')]));
    await page.evaluate(() => __page.switchTab('export'));
    await page.waitForSelector('#export-opt-sync');
    await page.click('#btn-export-primary');
    await page.waitForSelector('.export-failed');
    assert.equal(await page.$eval('.export-error', (e) => e.textContent), `Could not write ${EVIL}/Premiere: a file is in the way`);
    assert.equal(await page.$eval('#btn-export-primary', (b) => b.textContent.trim()), 'Retry export');
    await page.click('[data-support="failure"] [data-act="send"]');
    await page.waitForFunction(() => /Try again/.test(document.querySelector('[data-support="failure"]').textContent));
    const [send] = await calls(page, 'send_diagnostics_to_support');
    assert.deepEqual([send.args.path, send.args.projectStem, send.args.kind], [record, 'Tobrel_Film_2026-03-01', 'failure']);
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    await page.locator('#center-panel-export').screenshot({ path: screenshotPath('export-failed.png') });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// A project of one analysed interview with one B-roll clip, and a queue still sorting it; the test
// moves the queue on by hand (window.__queue.move). The Export tab is shown.
async function sortingExportPage() {
  const opened = await openPage(shared.browser, shared.server.url, {
    fake: { table: { ...WORKSPACE_ANSWERS, pick_export_location: { result: '/out' }, generate_and_export: { held: true, result: RESULT } },
      storage: { tobrel_welcome_seen: '1' } },
  });
  const { page } = opened;
  await page.waitForFunction(() => typeof __page.populateExportTab === 'function');
  await openFakeProject(page, projectRecord([analysed('g-ana', 'Ana')]));
  await page.evaluate(() => {
    __page.setBrollRecord({ clips: [{ path: '/b/lake.mov', file: { duration_secs: 4 }, bin_id: null, subject_tag: null }], bins: [], suggested: [], dismissed: [] });
    const q = { state: { running: true, stopped: false, unsorted: 1, total: 1, done: 0, generation: 1 }, fns: new Set() };
    window.__queue = q;
    Object.assign(__page.BrollQueue, {
      sortState: () => ({ ...q.state }),
      onSortProgress: (fn) => { q.fns.add(fn); return () => q.fns.delete(fn); },
    });
    q.move = (change) => { Object.assign(q.state, change); for (const fn of [...q.fns]) fn({ ...q.state }); };
  });
  await page.evaluate(() => __page.switchTab('export'));
  return opened;
}

test('a B-roll sort that starts over during the wait abandons the export; stopping it lets the export go on', async () => {
  const { context, page, errors } = await sortingExportPage();
  try {
    await page.waitForSelector('input[name="export-broll-wait"][value="wait"]');
    assert.match(await page.$eval('.export-broll-row', (e) => e.textContent), /still sorting, 0 of 1 clip/);
    assert.equal(await page.$eval('.export-tally-group', (e) => e.textContent), 'B-roll · 1 clip');
    await page.check('input[name="export-broll-wait"][value="wait"]');
    // The options view follows the sort too; the wait adds its own listener.
    const following = await page.evaluate(() => window.__queue.fns.size);
    await page.evaluate(() => window.__queue.move({ done: 0 }));
    assert.match(await page.$eval('.export-broll-row', (e) => e.textContent), /still sorting, 0 of 1 clip/);
    await page.click('#btn-export-primary');
    await page.waitForFunction((n) => window.__queue.fns.size === n + 1, following);
    await page.evaluate(() => window.__queue.move({ generation: 2 }));
    await page.waitForFunction(() => !document.getElementById('btn-export-primary').disabled);
    assert.equal((await calls(page, 'generate_and_export')).length, 0);
    assert.equal(await page.evaluate(() => window.__queue.fns.size), following);

    await page.click('#btn-export-primary');
    await page.waitForFunction((n) => window.__queue.fns.size === n + 1, following);
    await page.evaluate(() => window.__queue.move({ running: false, stopped: true }));
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'generate_and_export'));
    const [sent] = await calls(page, 'generate_and_export');
    assert.equal(sent.args.broll.unsorted_at_export, 1);
    assert.deepEqual(sent.args.broll.clips.map((c) => c.path), ['/b/lake.mov']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// The wait's drawer and each way it ends: the sort starting over abandons the attempt; "Export now
// instead" and the sort running out let the export go on.
test('the B-roll wait drawer offers to export now, and each of its endings', async () => {
  for (const [ending, end, exports] of [
    ['abandoned', (page) => page.evaluate(() => window.__queue.move({ generation: 2 })), false],
    ['stopped', (page) => page.click('#progress-drawer .pd-action'), true],
    // The sort files the clip as it ends: the request gathered after the wait has nothing unsorted.
    ['drained', (page) => page.evaluate(() => { __page.brollRecord().clips[0].subject_tag = 'g-ana'; window.__queue.move({ running: false, done: 1, unsorted: 0 }); }), true],
  ]) {
    const { context, page, errors } = await sortingExportPage();
    try {
      await page.check('input[name="export-broll-wait"][value="wait"]');
      const following = await page.evaluate(() => window.__queue.fns.size);
      await page.click('#btn-export-primary');
      await page.waitForFunction((n) => window.__queue.fns.size === n + 1, following);
      assert.equal(await page.textContent('#progress-drawer .pd-label'), 'Sorting B-roll · 0 of 1, then your export', ending);
      assert.match(await page.textContent('#progress-drawer .pd-detail'), /^Tobrel starts your export as soon as the B-roll is sorted\. You can keep working\./);
      assert.equal(await page.textContent('#progress-drawer .pd-action'), 'Export now instead');
      await end(page);
      if (exports) {
        await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'generate_and_export'));
        assert.equal(await page.textContent('#progress-drawer .pd-label'), 'Building export', ending);
        assert.equal(await page.$('#progress-drawer .pd-action'), null, `${ending}: the way out leaves with the wait`);
        const [sent] = await calls(page, 'generate_and_export');
        assert.equal(sent.args.broll.unsorted_at_export, ending === 'drained' ? undefined : 1, ending);
      } else {
        await page.waitForFunction(() => !document.getElementById('btn-export-primary').disabled);
        assert.equal(await page.isVisible('#progress-drawer'), false);
        assert.equal((await calls(page, 'generate_and_export')).length, 0);
      }
      assert.equal(await page.evaluate(() => window.__queue.fns.size), following, `${ending}: the wait stops listening`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }
});

test('the script records and groups other commands send are the ones the export sends', async () => {
  const { context, page, errors } = await openPage(shared.browser, shared.server.url, { fake: { table: { ...WORKSPACE_ANSWERS }, storage: { tobrel_welcome_seen: '1' } } });
  try {
    await page.waitForFunction(() => typeof __page._scriptsWire === 'function');
    await openFakeProject(page, projectRecord([analysed('g-ana', 'Ana')]));
    const out = await page.evaluate(() => JSON.parse(JSON.stringify({
      given: __page._scriptsWire([{ id: 's1', title: 'One', lines: null, notes: [] }]),
      groups: __page.buildExportGroups(__page.interviewGroups()).map((g) => [g.id, g.sync_reference_file, g.files.length]),
    })));
    assert.deepEqual(out.given, [{ id: 's1', title: 'One', slates: [], language: null, target_secs: null, lines: [] }]);
    assert.deepEqual(out.groups, [['g-ana', '/m/g-ana.wav', 1]]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
