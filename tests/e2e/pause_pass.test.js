'use strict';

// The pause pass in the page: opening a project listens to its interviews in the background, the
// pauses the core answers land in the groups and the saved project, a second run adds nothing, and
// the notes about what could not be heard name the subject as text.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, startTestHost, screenshotPath, tempDir, CORE_WORK_MS, sharedForTests, pageReady } = require('./support');
const { WORKSPACE_ANSWERS, fileRecord, groupRecord, projectRecord, openFakeProject } = require('./records');

const EVIL = '<img src=x onerror=alert(1)>';
const PAUSE = { kind: 'silence', start_secs: 7.2, end_secs: 11.5, producer: 'silero-vad+ctc', evidence: 'the aligner is not installed — the pause is left for your ear',
  verdict: 'abstained', cut_start_secs: null, cut_end_secs: null };

const shared = sharedForTests({ server: true });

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
  const { context, page, errors } = await openPage(shared.browser, shared.server.url, {
    fake: { table: { ...WORKSPACE_ANSWERS, compute_silence_regions: { held: true, result: answer } }, storage: { tobrel_welcome_seen: '1' } },
  });
  try {
    await page.waitForFunction(() => !!window.__page && !!__page.SilencePass && typeof __page.exportGroupWire === 'function');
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
    const wires = await page.evaluate(() => JSON.parse(JSON.stringify(__page.interviewGroups().map((g) => __page.exportGroupWire(g)))));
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
    await page.evaluate(() => __page.SilencePass.schedule('regroup'));
    assert.equal((await calls(page)).length, 2);
    saved = await lastSaved(page);
    assert.deepEqual(saved.groups[0].regions, [PAUSE]);
    assert.equal(await status(page), 'Found 1 pause inside answers');
    // The notice belongs to the project it was heard in: Close Project takes it down.
    await page.evaluate(() => window.handleMenuAction('close-project'));
    // It asks first (the analysis is not exported): closing without saving is the answer.
    await page.waitForFunction(() => __page.interviewGroups().length === 0 || !!document.querySelector('.confirm-overlay'));
    if (await page.$('.confirm-overlay')) {
      await page.click(await page.$('.confirm-overlay [data-act="discard"]') ? '.confirm-overlay [data-act="discard"]' : '.confirm-overlay [data-act="confirm"]');
    }
    await page.waitForFunction(() => __page.interviewGroups().length === 0);
    await page.waitForFunction(() => document.getElementById('status-pauses-item').hidden);
    assert.equal(await page.$eval('#status-files', (e) => e.textContent), 'No project open');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// A transcript of the fixture's roll: the question as the interviewer's line, then the two answer
// sentences word by word at the times the fixture spoke them.
function fixtureTranscript(fx) {
  const words = fx.words.map(([text, start, end]) => ({ text, start_secs: start, end_secs: end }));
  const split = words.findIndex((w) => w.start_secs >= fx.pause[1] - 0.001);
  const line = (ws, extra) => ({ text: ws.map((w) => w.text).join(' '), start_secs: ws[0].start_secs, end_secs: ws[ws.length - 1].end_secs,
    words: ws, is_interviewer: false, speaker: 'SUBJ', ...extra });
  const [qs, qe] = fx.question;
  const question = ['So', 'what', 'happened', 'after', 'you', 'moved', 'to', 'the', 'coast?']
    .map((text, i, all) => ({ text, start_secs: qs + ((qe - qs) * i) / all.length, end_secs: qs + ((qe - qs) * (i + 1)) / all.length }));
  return { status: 'complete', lines: [line(question, { is_interviewer: true, speaker: 'INTVW' }), line(words.slice(0, split)), line(words.slice(split))] };
}

test('with the real core the fixture interview yields one pause, kept once, and a note about an unreadable roll as text', async (t) => {
  const host = await startTestHost();
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const dir = tempDir('tobrel-pauses-');
  const context = await shared.browser.newContext({ viewport: { width: 1440, height: 900 } });
  try {
    const missing = await host.ipc('compute_silence_regions', { groups: [] }).then(() => false, (e) => / is not available in this build$/.test(e.message));
    if (missing) { t.skip('this build has no pause pass'); return; }
    const roll = path.join(dir, 'ana.wav');
    const fx = JSON.parse(execFileSync('/usr/bin/python3', [path.join(__dirname, '../fixtures/export/pause_interview.py'), roll]).toString());
    const braw = path.join(dir, 'x.braw');
    fs.writeFileSync(braw, '');
    const ana = { ...interview('g-ana', 'Ana', roll), files: [await host.ipc('read_file_metadata', { path: roll })], transcript: fixtureTranscript(fx) };
    ana.transcription_source = { ...ana.transcription_source, lane_id: ana.files[0].lane_id, lane_ids: [ana.files[0].lane_id] };
    const evil = { ...interview('g-evil', EVIL, braw), transcript: fixtureTranscript(fx) };
    evil.files[0] = { ...evil.files[0], file_type: 'video', codec: 'braw', duration_secs: fx.duration };
    const stp = path.join(dir, 'Film.stp');
    await host.ipc('save_project', { path: stp, project: projectRecord([ana, evil]) });

    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
    await page.goto(`${host.url}index.html`, { waitUntil: 'load' });
    await page.waitForSelector('#welcome-overlay:not([hidden])');
    await page.click('#welcome-dismiss');
    await pageReady(page);
    await page.waitForFunction(() => !!window.__page && !!__page.SilencePass && window.__tobrelEvents && window.__tobrelEvents.readyState === 1);
    await page.evaluate(() => {
      window.__sent = [];
      window.__said = [];
      // The host's bridge is frozen; the page reaches it through this one function.
      const invoke = window.tobrelInvoke;
      window.tobrelInvoke = (c, a) => {
        if (c === 'compute_silence_regions') window.__sent.push(JSON.parse(JSON.stringify(a)));
        return invoke(c, a);
      };
      // Heard on its way to the status line: the stand-in steps aside while the line shows it.
      const say = __page.showStatusMessage;
      const hear = (text, ms) => { window.__said.push(text); back(); try { return say(text, ms); } finally { back = say.replace(hear); } };
      let back = say.replace(hear);
    });
    assert.equal(await page.evaluate((p) => __page.openProjectFromPicker(p), stp), true);
    await page.waitForFunction(() => window.__sent.length > 0 && !__page.SilencePass._running(), null, { timeout: CORE_WORK_MS });
    assert.equal(await status(page), 'Found 1 pause inside answers', JSON.stringify(await page.evaluate(() => window.__said)));

    const [sent] = await page.evaluate(() => window.__sent);
    const wires = await page.evaluate(() => JSON.parse(JSON.stringify(__page.interviewGroups().map((g) => __page.exportGroupWire(g)))));
    sent.groups.forEach((g, i) => { for (const [k, v] of Object.entries(wires[i])) assert.deepEqual(g[k], v, k); });

    const saved = () => JSON.parse(fs.readFileSync(stp, 'utf8')).groups;
    await page.waitForFunction(() => !__page.saveFlightState().busy);
    const [region] = saved()[0].regions;
    assert.equal(saved()[0].regions.length, 1);
    assert.deepEqual([region.kind, region.producer, region.verdict], ['silence', 'silero-vad+ctc', 'abstained']);
    assert.match(region.evidence, /^the aligner is not installed \u2014 /);
    assert.ok(Math.abs(region.start_secs - fx.pause[0]) <= 0.25 && Math.abs(region.end_secs - fx.pause[1]) <= 0.25, JSON.stringify(region));
    assert.deepEqual(saved()[1].regions, []);

    const said = await page.evaluate(() => window.__said);
    const note = said.find((m) => m.startsWith('Pauses: '));
    assert.match(note, /^Pauses: <img src=x onerror=alert\(1\)> \u2014 \d+s-\d+s: no transcription roll covers it$/);
    assert.equal(await page.locator('.status-bar img').count(), 0);

    const before = (await page.evaluate(() => window.__sent)).length;
    await page.evaluate(() => __page.SilencePass.schedule('regroup'));
    assert.equal((await page.evaluate(() => window.__sent)).length, before + 1);
    assert.equal(saved()[0].regions.length, 1);
    assert.equal(await page.evaluate(() => __page.interviewGroups()[0].regions.length), 1);
    assert.equal(await status(page), 'Found 1 pause inside answers');
    assert.equal((await page.evaluate(() => window.__said)).filter((m) => m.startsWith('Pauses: ')).length, 1);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await host.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
