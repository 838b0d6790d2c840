'use strict';

// What the Export tab says will ship, on the real core (tobrel-testhost). A project holding a
// document script: the core matches the narration to the roll that reads it and reports the
// reads, and the options view, left panel, status line and inspector tell the per-script products
// from the whole-footage ones, name the interview still waiting for analysis and show outside
// names as text; exported, the results read the core's own rows the same way. An interview
// project: the switches say what they ship and the inspector predicts the concepts that will
// carry suggested B-roll.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, screenshotPath, startTestHost, tempDir, SOURCE_DIR, CORE_WORK_MS, sharedForTests } = require('./support');
const { fileRecord, groupRecord, spokenLines: spoken } = require('./records');

const EVIL = '<img src=x onerror=alert(1)>';
const fixture = JSON.parse(fs.readFileSync(path.join(SOURCE_DIR, 'tests/fixtures/export/requests/document_script.json'), 'utf8'));

const shared = sharedForTests({ host: true });

function project() {
  const narration = fixture.scripts[0];
  // The roll that reads the narration, without the references: the core is to find them.
  const vo = JSON.parse(JSON.stringify(fixture.groups[0]));
  for (const f of vo.files) delete f.doc_scripts;
  vo.transcript = { status: 'complete', lines: spoken(narration.lines.map((l) => l.text), 3601) };
  const talk = ['We drove out to the lake every summer', 'My father built the boat himself'];
  const interview = (id, name, analysis) => ({
    ...groupRecord(id, name, [fileRecord(`/m/${id}.wav`, { file_type: 'audio', codec: 'pcm_s24le' })], null),
    transcript: { status: 'complete', lines: spoken(talk, 0) }, analysis,
  });
  const tag = { id: 'doc:77aa', title: `${EVIL} Tag`, slates: [], language: 'en', target_secs: null, source: 'document',
    lines: [{ number: 1, text: 'Open every day but Sunday.', on_camera: null }], notes: [], document_path: '/home/editor/Scripts/Tag.docx' };
  return {
    scripts: [narration, tag],
    groups: [vo, interview('g-ana', 'Ana', { status: 'complete', raw: { segments: [] } }), interview('g-ben', EVIL, null)],
  };
}

// The page on `on` with the project in place, the core's matching applied and its report held.
async function corePage(on, { groups, scripts }) {
  const opened = await openPage(shared.browser, on.url, { fake: false });
  const { page } = opened;
  await page.waitForSelector('#welcome-overlay:not([hidden])');
  await page.click('#welcome-dismiss');
  await page.waitForFunction(() => typeof __page.populateExportTab === 'function' && typeof __page.assignDocumentScripts === 'function' &&
    typeof __page.refreshScriptReport === 'function' && !!window.__page && typeof __page.setInterviewGroups === 'function');
  opened.found = await page.evaluate(async ({ gs, scs }) => {
    // The listening warm-up never starts: the reads come from the transcript.
    Object.assign(__page.TrackAudition, { busy: () => false, schedule: () => {}, warmSchedule: () => {}, warmProgress: () => null });
    __page.setProjectScripts(scs);
    __page.setInterviewGroups(gs);
    await __page.assignDocumentScripts(true);
    await __page.refreshScriptReport(true);
    const vo = __page.interviewGroups().find((g) => g.id === 'grp-vo');
    return { refs: vo.files.map((f) => f.doc_scripts || []), report: __page.scriptReport() };
  }, { gs: groups, scs: scripts });
  return opened;
}

const READS_AS_FOUND = 'Pauses and crew talk are not measured on script reads — the reads ship as found.';

test('a document project: what ships per script and for the whole footage, from the reads the core found', async () => {
  const { context, page, errors, found } = await corePage(shared.host, project());
  try {
    assert.deepEqual(found.refs.map((r) => r.map((x) => x.script_id)), [['doc:3f9c']], 'the core matched the narration to its roll');
    const entry = found.report && found.report.scripts.find((x) => (x.script_id || x.id) === 'doc:3f9c');
    const reads = entry.groups.reduce((n, g) => n + g.rows.length, 0);
    assert.ok(reads > 0, 'the core found the read');
    const readWords = `${reads} read${reads === 1 ? '' : 's'}`;

    await page.evaluate(() => __page.switchTab('export'));
    await page.waitForSelector('#export-opt-scripts');
    assert.equal(await page.textContent('#export-status-label'), `2 document scripts · 1 heard · 1 roll · ${readWords}`);

    const left = await page.$$eval('#left-panel-export .panel-scroll > div', (els) => els.map((e) => [e.className, e.children.length ? [...e.children].map((c) => c.textContent).join(' ') : e.textContent]));
    assert.deepEqual(left, [
      ['export-left-heading', 'Interviews'], ['export-left-row is-group', 'Ana 0 segments'], ['export-left-heading', 'Scripts'],
      ['export-left-row is-document', `Café Noir — narration 1 roll · ${readWords}`], ['export-left-row is-document is-dim', `${EVIL} Tag no rolls`],
    ]);

    const inspector = async () => page.$$eval('#export-options-body .export-tally-row', (els) => els.map((e) => [...e.children].map((c) => c.textContent).join(' ')));
    // The core says which of the scripts' timelines ship; until it has, no number is shown.
    await page.waitForFunction(() => !/Counting/.test(document.querySelector('#export-options-body .export-tally-total').textContent),
      null, { timeout: CORE_WORK_MS });
    assert.deepEqual(await inspector(), ['Sync 2', '— Performance 1', '— Lines 1', 'Full Transcript 2']);
    assert.equal(await page.textContent('#export-options-body .export-tally-total'), '6 timelines will export');
    const notes = await page.$$eval('#export-options-body .export-doc-note', (els) => els.map((e) => e.textContent));
    assert.equal(notes.length, 2);
    assert.match(notes[0], /^This project holds interviews and scripts\./);
    assert.equal(notes[1], `Not in this export: ${EVIL} — run analysis on it to include it.`);

    const ships = await page.$$eval('[data-fold="ships"] .export-doc-words', (els) => els.map((e) => e.textContent));
    assert.deepEqual(ships, ['for each of 1 script: Performance, Lines', 'for the whole footage: Sync, Full Transcript']);
    const cuts = await page.textContent('#export-cuts-sentence');
    assert.ok(cuts.endsWith(` ${READS_AS_FOUND}`) && cuts.length > READS_AS_FOUND.length + 1, cuts);
    assert.equal(await page.$eval('#btn-export-primary', (b) => b.disabled), false);
    assert.equal(await page.$('#tab-view-export img, #left-panel-export img'), null);
    await page.locator('#center-panel-export').screenshot({ path: screenshotPath('export-document-options.png') });

    // The script products off: Performance and Lines leave the tally and the switch is named off.
    await page.click('#export-opt-scripts');
    await page.waitForFunction(() => !document.getElementById('export-opt-scripts').checked);
    assert.deepEqual(await inspector(), ['Sync 2', 'Full Transcript 2']);
    assert.match(await page.textContent('[data-fold="ships"] summary'), /Stringouts is off\.$/);
    assert.deepEqual(await page.$$eval('[data-fold="ships"] .export-doc-words', (els) => els.length), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a document project exported by the core: its rows per script and for the whole footage, the reads shipped as found', async () => {
  const dir = tempDir('tobrel-export-doc-');
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  const answered = await startTestHost(undefined, { env: { TOBREL_PANEL_ANSWER: JSON.stringify([out]) } });
  try {
    // The narration's roll, made here; only the read ships, so every analysed group is a script read.
    const { groups, scripts } = project();
    const vo = groups[0];
    const roll = path.join(dir, 'VO_01.wav');
    execFileSync('sox', ['-n', '-r', '48000', '-b', '24', '-c', '1', roll, 'synth', '20', 'sine', '300', 'vol', '0.2']);
    Object.assign(vo.files[0], { path: roll, duration_secs: 20, is_bwf: false });
    const { context, page, errors, found } = await corePage(answered, { groups: [vo], scripts: scripts.slice(0, 1) });
    try {
      assert.equal(found.refs[0][0].script_id, 'doc:3f9c');
      await page.evaluate(() => __page.switchTab('export'));
      await page.waitForSelector('#export-opt-scripts');
      assert.equal(await page.textContent('#export-cuts-sentence'), READS_AS_FOUND);
      await page.click('#btn-export-primary');
      await page.waitForSelector('.export-results', { timeout: CORE_WORK_MS });
      const shipped = await page.$$eval('.export-results .export-tally-row', (els) => els.map((e) => [...e.children].map((c) => c.textContent).join(' ')));
      assert.deepEqual(shipped, ['Sync 1', 'Full Transcript 1', 'Café Noir — narration — Performance 1', 'Café Noir — narration — Lines 1']);
      assert.deepEqual(await page.$$eval('.export-results .export-doc-words', (els) => els.map((e) => e.textContent)),
        ['for each of 1 script: Performance, Lines', 'for the whole footage: Sync, Full Transcript']);
      const folds = await page.$$eval('.export-results details > summary', (els) => els.map((e) => e.textContent));
      assert.ok(folds.includes(READS_AS_FOUND), folds.join(' | '));
      await page.locator('#center-panel-export').screenshot({ path: screenshotPath('export-document-results.png') });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  } finally {
    await answered.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('an interview project: the switches say what they ship and the inspector predicts the concepts with suggested B-roll', async () => {
  const { context, page, errors } = await openPage(shared.browser, shared.host.url, { fake: false });
  try {
    await page.waitForSelector('#welcome-overlay:not([hidden])');
    await page.click('#welcome-dismiss');
    await page.waitForFunction(() => typeof __page.populateExportTab === 'function' && !!window.__page && typeof __page.setInterviewGroups === 'function');
    const talk = ['We drove out to the lake every summer', 'It was the only place we were quiet', 'My father built the boat himself', 'It took him three winters'];
    const ana = {
      ...groupRecord('g-ana', 'Ana', [fileRecord('/m/g-ana.wav', { file_type: 'audio', codec: 'pcm_s24le', lane_id: 'A' })], null),
      transcript: { status: 'complete', lines: spoken(talk, 0) },
      analysis: { status: 'complete', raw: { segments: [
        { lines: [0, 1], question_indices: [0], summary: 'The lake', confidence: 0.9 },
        { lines: [2, 3], question_indices: [1], summary: 'The boat', confidence: 0.9 },
      ] } },
    };
    const clip = (p) => ({ path: p, file: { duration_secs: 4 }, bin_id: 'bin-1', subject_tag: null });
    await page.evaluate(({ ana, clips }) => {
      __page.setBriefQuestions(['Why the lake?', 'What did your father build?']);
      __page.setBrollRecord({
        clips, bins: [{ id: 'bin-1', name: 'Lake', named_by: 'tobrel' }],
        // Two clips stay suggested for the lake; the boat keeps one once a dismissal is counted.
        suggested: [{ concept: 'Why the lake?', path: '/b/1.mov' }, { concept: 'Why the lake?', path: '/b/2.mov' },
          { concept: 'What did your father build?', path: '/b/1.mov' }, { concept: 'What did your father build?', path: '/b/3.mov' }],
        dismissed: [{ concept: 'What did your father build?', path: '/b/3.mov' }], dismissed_dropped: 0,
      });
      __page.setInterviewGroups([ana]);
      __page.switchTab('export');
    }, { ana, clips: ['/b/1.mov', '/b/2.mov', '/b/3.mov'].map(clip) });
    await page.waitForSelector('#export-opt-broll-suggested');
    const note = (id) => page.$eval(`#${id}`, (box) => box.closest('.export-switch').querySelector('.export-switch-note').textContent);
    assert.equal(await note('export-opt-tobrels'), '2 concept timelines, and one full interview per subject.');
    const broll = () => page.$$eval('#export-options-body .export-tally-group ~ .export-tally-row', (els) => els.map((e) => [...e.children].map((c) => c.textContent).join(' ')));
    assert.equal(await page.textContent('#export-options-body .export-tally-group'), 'B-roll · 3 clips');
    assert.deepEqual(await broll(), ['bin 1', 'stringouts (one per bin + All B-roll) 2', 'concept with suggested B-roll 1']);

    await page.click('#export-opt-broll-suggested');
    await page.waitForFunction(() => !document.getElementById('export-opt-broll-suggested').checked);
    assert.deepEqual(await broll(), ['bin 1', 'stringouts (one per bin + All B-roll) 2']);

    // A scene still transcribing: nothing is analysed yet, and the words are the scripted ones.
    await page.evaluate((g) => {
      __page.setInterviewGroups([{ ...g, analysis: null, script_id: 'sc-1', transcript: { status: 'running', lines: [] } }]);
      __page.populateExportTab();
    }, ana);
    assert.equal(await page.textContent('#export-left-empty-text'), 'No takes ready yet');
    assert.match(await page.textContent('#export-center-content'), /Nothing to export yet\s*Transcription first — Tobrel exports the takes once the rolls are transcribed\./);
    assert.equal(await page.$eval('#btn-export-primary', (b) => b.disabled), true);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
