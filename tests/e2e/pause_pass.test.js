'use strict';

// The pause pass in the page: opening a project listens to its interviews in the background, the
// pauses the core answers land in the groups and the saved project, a second run adds nothing, and
// the notes about what could not be heard name the subject as text.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, startStaticServer, screenshotPath } = require('./support');
const { WORKSPACE_ANSWERS, fileRecord, groupRecord, projectRecord, openFakeProject } = require('./records');

const EVIL = '<img src=x onerror=alert(1)>';
const PAUSE = { kind: 'silence', start_secs: 7.2, end_secs: 11.5, producer: 'silero-vad+ctc', evidence: 'the aligner is not installed — the pause is left for your ear',
  verdict: 'abstained', cut_start_secs: null, cut_end_secs: null };

let browser;
let server;
test.before(async () => {
  server = await startStaticServer();
  browser = await launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

function interview(id, name, roll) {
  const file = fileRecord(roll, { file_type: 'audio', codec: 'pcm_s16le', lane_id: 'A001', audio_track_count: 1, is_bwf: true });
  const sync = { status: 'complete', confidence: 1, reference_file: roll, file_offsets: [{ file_path: roll, offset_frames: 0, offset_ms: 0,
    confidence: 1, excluded: false, placement_method: 'mst_root' }], refusals: [], lane_offsets_manual: {} };
  return {
    ...groupRecord(id, name, [file], sync),
    transcription_track: 1,
    transcription_source: { label: 'A001', file_type: 'audio', file_path: roll, lane_id: 'A001', lane_ids: ['A001'], track_index: 0, origin: 'default' },
    concat_start_secs: 0, concat_duration_secs: 20, concat_layout_secs: [0],
    speech_map: { entries: [{ start_secs: 0, end_secs: 2.5, classification: 'likely_interviewer' }] },
    transcript: { status: 'complete', lines: [
      { text: 'What did you do that summer?', start_secs: 0, end_secs: 2.5, is_interviewer: true, speaker: 'INTVW' },
      { text: 'We went to the lake every morning.', start_secs: 3, end_secs: 7, is_interviewer: false, speaker: 'SUBJ' },
      { text: 'Then we swam until noon.', start_secs: 11.6, end_secs: 14, is_interviewer: false, speaker: 'SUBJ' },
    ] },
  };
}

const status = (page) => page.$eval('#status-pauses-item', (e) => (e.hidden ? null : document.getElementById('status-pauses-notice').textContent));
const calls = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__fake.calls.filter((c) => c.command === 'compute_silence_regions'))));
const lastSaved = (page) => page.evaluate(() => {
  const saves = window.__fake.calls.filter((c) => c.command === 'save_project');
  return saves.length ? JSON.parse(JSON.stringify(saves[saves.length - 1].args.project)) : null;
});

test('opening a project runs the pause pass with the export wire fields and keeps what it found', async () => {
  const answer = [
    { group_id: 'g-ana', subject_name: 'Ana', regions: [PAUSE], unheard: [], blocks_listened: 1 },
    { group_id: 'g-evil', subject_name: EVIL, regions: [], unheard: ['no transcription roll covers 0:00–0:14'], blocks_listened: 0 },
  ];
  const { context, page, errors } = await openPage(browser, server.url, {
    fake: { table: { ...WORKSPACE_ANSWERS, compute_silence_regions: { held: true, result: answer } }, storage: { tobrel_welcome_seen: '1' } },
  });
  try {
    await page.waitForFunction(() => !!window.SilencePass && typeof window.exportGroupWire === 'function');
    await openFakeProject(page, projectRecord([interview('g-ana', 'Ana', '/m/ana.wav'), interview('g-evil', EVIL, '/m/x.braw')]));
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'compute_silence_regions'));
    assert.equal(await status(page), 'Listening for pauses \u00b7 0 of 2 interviews');
    await page.evaluate(() => {
      window.__fake.emit('export-progress', { phase: 'regions', label: 'Listening', subject: 'Ana', i: 2, n: 2 });
      window.__fake.emit('export-progress', { phase: 'build', label: 'Building', subject: 'Ana', i: 5, n: 9 });
    });
    assert.equal(await status(page), 'Listening for pauses \u00b7 1 of 2 interviews');

    const [sent] = await calls(page);
    assert.equal(sent.args.handlesFrames, 24);
    assert.equal(sent.args.projectMode, 'observational');
    const wires = await page.evaluate(() => JSON.parse(JSON.stringify(window._getInterviewGroups().map((g) => window.exportGroupWire(g)))));
    assert.deepEqual(sent.args.groups.map((g) => g.id), ['g-ana', 'g-evil']);
    sent.args.groups.forEach((g, i) => {
      for (const [k, v] of Object.entries(wires[i])) assert.deepEqual(g[k], v, k);
    });
    // The core finds the roll to listen to by its lane.
    assert.deepEqual(sent.args.groups[0].transcription_lane_ids, [sent.args.groups[0].files[0].lane_id]);
    assert.equal(sent.args.groups[0].silence_threshold_secs, 15);
    assert.equal(sent.args.groups[0].sync_reference_file, '/m/ana.wav');
    assert.equal(sent.args.groups[0].file_offsets[0].placement_method, 'mst_root');

    await page.evaluate(() => window.__fake.release('compute_silence_regions'));
    await page.waitForFunction(() => document.getElementById('status-pauses-notice').textContent === 'Found 1 pause inside answers');
    const note = await page.$eval('#status-step', (e) => e.textContent);
    assert.equal(note, `Pauses: ${EVIL} \u2014 no transcription roll covers 0:00–0:14`);
    assert.equal(await page.locator('.status-bar img').count(), 0);
    await page.locator('.status-bar').screenshot({ path: screenshotPath('pause-pass-status.png') });
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.command === 'save_project').length > 0);
    let saved = await lastSaved(page);
    assert.deepEqual(saved.groups[0].regions, [PAUSE]);
    assert.deepEqual(saved.groups[1].regions, []);

    // A second run that answers the same pause adds nothing.
    await page.evaluate(() => { window.__fake.table.compute_silence_regions = { result: window.__fake.table.compute_silence_regions.result }; });
    await page.evaluate(() => window.SilencePass.schedule('regroup'));
    assert.equal((await calls(page)).length, 2);
    saved = await lastSaved(page);
    assert.deepEqual(saved.groups[0].regions, [PAUSE]);
    assert.equal(await status(page), 'Found 1 pause inside answers');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
