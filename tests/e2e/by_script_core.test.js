'use strict';

// The script face of the Analysis tab against the real core (tobrel-testhost, no aligner model):
// the export request fixtures' scripted slate and document script are reported by
// script_report_command, and the view shows the rows and words the core answered, the missing
// aligner, a per-group answer merged into the held report, the document script's reads, and a
// script title holding markup as text.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, screenshotPath, startTestHost, tempDir, SOURCE_DIR, sharedForTests } = require('./support');
const { spokenLines } = require('./records');

const REQUESTS = path.join(SOURCE_DIR, 'tests/fixtures/export/requests');
const request = (name) => {
  const r = JSON.parse(fs.readFileSync(path.join(REQUESTS, `${name}.json`), 'utf8'));
  return { groups: r.groups, scripts: r.scripts };
};
const EVIL = '<img src=x onerror=alert(1)>';

const shared = sharedForTests({ host: true });

// The page on the real core with the fixture's groups and scripts in place. The export module's
// group builder and script wire form hand the request's own records over unchanged, so the core
// sees exactly the fixture; the listening warm-up is a stand-in that never starts.
async function corePage({ groups, scripts }, on = shared.host) {
  const opened = await openPage(shared.browser, on.url, { fake: false });
  const { page } = opened;
  opened.calls = [];
  await page.waitForSelector('#welcome-overlay:not([hidden])');
  await page.click('#welcome-dismiss');
  await page.waitForFunction(() => typeof __page.renderByScriptView === 'function' && !!window.__page && typeof __page.setInterviewGroups === 'function');
  await page.evaluate(({ gs, scs }) => {
    const wire = new Map(gs.map((g) => [g.id, g]));
    window.__asked = [];
    __page.buildExportGroups.replace((list) => list.map((g) => JSON.parse(JSON.stringify(wire.get(g.id)))));
    __page._scriptsWire.replace(() => JSON.parse(JSON.stringify(scs)));
    Object.assign(__page.TrackAudition, { busy: () => false, schedule: () => {}, warmSchedule: () => {}, warmProgress: () => null });
    const real = window.tobrelInvoke;
    window.tobrelInvoke = (command, args) => {
      if (command === 'script_report_command') window.__asked.push(args.groups.map((g) => g.id));
      return real(command, args);
    };
    __page.setProjectScripts(JSON.parse(JSON.stringify(scs)));
    __page.setInterviewGroups(JSON.parse(JSON.stringify(gs)));
    __page.switchTab('analysis');
    document.getElementById('analysis-concepts').hidden = true;
    document.getElementById('analysis-by-script').hidden = false;
  }, { gs: groups, scs: scripts });
  return opened;
}

const view = (page) => page.evaluate(() => {
  __page.renderAnalysisScriptList();
  __page.renderByScriptView();
  return document.getElementById('analysis-by-script').innerText;
});

test('a scripted slate: the rows and words the core answers, the missing aligner, a merged per-group answer', async () => {
  const fixture = request('scripted');
  fixture.scripts[0].title = `${EVIL} Q3 Review`;
  const expected = await shared.host.ipc('script_report_command', fixture);
  assert.equal(expected.models_ready, false);
  const slate = expected.scripts[0].slates[0];
  assert.ok(slate.rows.length > 0, 'the core reports rows for the fixture slate');

  const { context, page, errors } = await corePage(fixture);
  try {
    await view(page);
    await page.waitForFunction(() => __page.scriptReport() && Array.isArray(__page.scriptReport().scripts));
    assert.deepEqual(await page.evaluate(() => __page.scriptReport()), expected);
    const text = await view(page);
    assert.match(text, /aligner not installed — coverage unavailable/);
    // Without the aligner the slate is still being verified: its rows are listed by label.
    assert.equal(slate.pending, true);
    for (const row of slate.rows) assert.ok(text.includes(row.label), `row ${row.label} shown`);
    assert.ok(text.includes(`${EVIL} Q3 Review`) || (await page.innerText('#analysis-subject-list')).includes(`${EVIL} Q3 Review`));
    assert.equal(await page.$('#analysis-by-script img, #analysis-subject-list img'), null);

    // The slate's group alone: its answer merges into the held report.
    await page.evaluate(async () => {
      __page.scriptReport().scripts[0].slates[0].rows = [];
      await __page.refreshScriptReportForGroup('grp-12a');
    });
    assert.deepEqual(await page.evaluate(() => window.__asked.pop()), ['grp-12a']);
    const merged = await page.evaluate(() => __page.scriptReport().scripts[0].slates[0].rows.map((r) => r.label));
    assert.deepEqual(merged, slate.rows.map((r) => r.label));
    await page.screenshot({ path: screenshotPath('by-script-core.png') });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a document script: the reads the core found on the roll's transcript", async () => {
  const fixture = request('document_script');
  const lines = fixture.scripts[0].lines;
  // The narration said once, an hour in, where the roll's timecode puts it.
  const words = lines.flatMap((l) => l.text.split(' '));
  assert.ok(words.length > 0);
  fixture.groups[0].transcript = { status: 'complete', lines: spokenLines(lines.map((l) => l.text), 3601) };
  const expected = await shared.host.ipc('script_report_command', fixture);
  const entry = expected.scripts[0];
  assert.equal(entry.source, 'document');
  assert.ok(entry.groups && entry.groups[0].rows.length > 0, 'the core finds the read');

  const { context, page, errors } = await corePage(fixture);
  try {
    await view(page);
    await page.waitForFunction(() => __page.scriptReport() && Array.isArray(__page.scriptReport().scripts));
    assert.deepEqual(await page.evaluate(() => __page.scriptReport()), expected);
    const text = await view(page);
    assert.match(text, /Café Noir — narration/);
    assert.match(text, /1 read/);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// A slate heard by the tone test model: one roll reading the script's four lines from 5 s, its
// words in the transcript as spoken (wall clock, as the page holds them).
const HARBOUR = ['Where were you last night', 'I was down at the harbour watching ships', 'Nobody saw you there', 'Then nobody can say otherwise'];
function heardSlate(dir) {
  const fixtures = path.join(SOURCE_DIR, 'tests/fixtures');
  const model = path.join(dir, 'tone_en.onnx');
  execFileSync('/usr/bin/python3', [path.join(fixtures, 'align/make_ctc_model.py'), 'english-tone', model], { stdio: 'ignore' });
  const roll = path.join(dir, 'A001.wav');
  const origin = 10 * 3600;
  const plants = [];
  const lines = [];
  let at = 5;
  for (const text of HARBOUR) {
    plants.push(`${at}:${text.toUpperCase()}`);
    const words = [];
    let t = at;
    for (const w of text.split(' ')) {
      const len = 0.08 * w.length;
      words.push({ text: w, start_secs: origin + t, end_secs: origin + t + len - 0.02 });
      t += len + 0.08;
    }
    lines.push({ text, start_secs: words[0].start_secs, end_secs: words[words.length - 1].end_secs, speaker: 'S1', is_interviewer: false, words });
    at += 0.08 * text.length + 1.0;
  }
  execFileSync('/usr/bin/python3', [path.join(fixtures, 'export/tone_media.py'), 'english', roll, '30', ...plants], { stdio: 'ignore' });
  const group = {
    id: 'slate-12A', short_code: '12A', subject_name: '12A', script_id: 'harbour',
    files: [{ path: roll, filename: 'A001.wav', file_type: 'audio', duration_secs: 30, timecode_start: '10:00:00:00', lane_id: 'sound' }],
    takes: [{ slate: '12A', take: 1, tc_in: '10:00:05:00', circled: true, note: 'from the top' }],
    transcript: { status: 'complete', lines }, transcription_lane_ids: ['sound'],
  };
  const script = { id: 'harbour', title: 'Harbour', slates: ['12A'], lines: HARBOUR.map((text, i) => ({ number: i + 1, text })) };
  return { model, request: { groups: [group], scripts: [script] } };
}

test('a slate the aligner heard: its rows show the words the core answered', async () => {
  const dir = tempDir('tobrel-by-script-heard-');
  const { model, request: fixture } = heardSlate(dir);
  const heard = await startTestHost(undefined, { env: { TOBREL_TESTHOST_ALIGNER_MODELS: JSON.stringify({ english: model }) } });
  try {
    const expected = await heard.ipc('script_report_command', fixture);
    assert.equal(expected.models_ready, true);
    const slate = expected.scripts[0].slates[0];
    assert.equal(slate.pending, false, `the slate was heard: ${JSON.stringify(slate)}`);
    const rows = slate.rows.filter((r) => r.words);
    assert.ok(rows.length > 0, 'a row with words');
    const { context, page, errors } = await corePage(fixture, heard);
    try {
      await view(page);
      await page.waitForFunction(() => __page.scriptReport() && Array.isArray(__page.scriptReport().scripts));
      const text = await view(page);
      assert.doesNotMatch(text, /aligner not installed/);
      for (const row of rows) assert.ok(text.includes(row.words), `words of ${row.label} shown: ${row.words}`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  } finally {
    await heard.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
