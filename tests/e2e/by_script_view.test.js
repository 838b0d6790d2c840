'use strict';

// The script face of the Analysis tab on recorded script reports through the fake bridge, with
// doubles of the export module's group builder and script wire form, the read player and the
// listening warm-up: pending coverage, stale and per-group answers, statuses, play chips, the
// listening band of a document script, escaped titles and the reset of a cleared project.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, screenshotPath, sharedForTests } = require('./support');
const { WORKSPACE_ANSWERS, projectRecord, groupRecord, openFakeProject } = require('./records');

const shared = sharedForTests({ server: true });

const lines = (n) => Array.from({ length: n }, (_, i) => ({ number: i + 1, text: `Line ${i + 1} of the hall scene`, on_camera: i === 0 ? true : null }));
const take = (slate, n, extra = {}) => ({ slate, take: n, sub_take: null, status: null, circled: false, tc_in: '', tc_out: '', note: '', setup: null, read_secs: null, language: null, ...extra });

// Slates 4 and 5 of "Hall" (4 lines), and "Roof" with no take at all.
const SCRIPTS = [
  { id: 'script-4', slates: ['4', '5'], title: 'Hall <img src=x onerror=alert(1)>', language: 'ENG', target_secs: 30, lines: lines(4) },
  { id: 'script-8', slates: ['8'], title: 'Roof', language: null, lines: lines(2) },
];
const GROUPS = [
  { id: 'g4', short_code: '4', subject_name: '4', script_id: 'script-4', files: [{ path: '/m/4.wav', filename: '4.wav' }],
    takes: [take('4', 1, { circled: true, status: 'FAV', tc_in: '10:00:00:00', tc_out: '10:00:30:12', note: 'from the top' }), take('4', 2, { tc_in: '10:05:00:00' })] },
  { id: 'g5', short_code: '5', subject_name: '5', script_id: 'script-4', files: [{ path: '/m/5.wav', filename: '5.wav' }],
    takes: [take('5', 1, { tc_in: '11:00:00:00', note: 'line 3' })] },
];

const row = (slate, n, extra) => ({ label: `${slate}-${n}`, take: n, sub_take: null, slate, kind: 'logged', circled: false, tier: null, lines: [], words: null, ...extra });
const REPORT = { models_ready: true, scripts: [{ script_id: 'script-4', slates: [
  { slate: '4', group_id: 'g4', pending: false, rows: [
    row('4', 1, { circled: true, tier: 'FAV', lines: [1, 2, 3], supervisor_note: 'from the top', start_secs: 2, end_secs: 30, words: 'Welcome to the hall' }),
    row('4', 2, { tier: 'NG', lines: [2], start_secs: 40, end_secs: 45 })] },
  { slate: '5', group_id: 'g5', pending: false, rows: [row('5', 1, { lines: [3], start_secs: 1, end_secs: 4 })] },
] }] };

// The page with a scripted project in place and the doubles of the modules that are not here.
async function scriptPage(table, { scripts = SCRIPTS, groups = GROUPS } = {}) {
  const opened = await openPage(shared.browser, shared.server.url, { fake: { table: { ...WORKSPACE_ANSWERS, ...table } } });
  const { page } = opened;
  opened.warnings = [];
  page.on('console', (m) => { if (m.type() === 'warning') opened.warnings.push(m.text()); });
  await page.waitForSelector('#welcome-overlay:not([hidden])');
  await page.click('#welcome-dismiss');
  await page.waitForFunction(() => typeof __page.renderByScriptView === 'function' && !!window.__page && typeof __page.setInterviewGroups === 'function');
  await page.evaluate(({ scs, gs }) => {
    window.__doubles = { played: [], scheduled: [], built: [] };
    __page.buildExportGroups.replace((g) => { window.__doubles.built.push(g.map((x) => x.id)); return g.map((x) => ({ id: x.id })); });
    __page._scriptsWire.replace((s) => s.map((x) => ({ id: x.id, wire: true })));
    __page.playerPlay.replace((o) => { window.__doubles.played.push(o); window.__playing = { ...o }; });
    __page.playerState.replace(() => window.__playing || null);
    Object.assign(__page.TrackAudition, {
      busy: () => false, schedule: (r) => window.__doubles.scheduled.push(['schedule', r]),
      warmSchedule: (r) => window.__doubles.scheduled.push(['warm', r]), warmProgress: () => window.__warm || null,
    });
    __page.setProjectScripts(JSON.parse(JSON.stringify(scs)));
    __page.setInterviewGroups(JSON.parse(JSON.stringify(gs)));
    __page.switchTab('analysis');
    document.getElementById('analysis-concepts').hidden = true;
    document.getElementById('analysis-by-script').hidden = false;
  }, { scs: scripts, gs: groups });
  return opened;
}

const view = (page) => page.evaluate(() => {
  __page.renderAnalysisScriptList();
  __page.renderByScriptView();
  return document.getElementById('analysis-by-script').innerText;
});
const reportCalls = (page) => page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'script_report_command').map((c) => c.args));

test('with no report yet every slate waits; a report without models says the aligner is missing', async () => {
  const { context, page, errors } = await scriptPage({ script_report_command: { held: true, result: null } });
  try {
    const text = await view(page);
    assert.match(text, /coverage pending for 2 of 2 slates/);
    assert.doesNotMatch(text, /has no circled read/);
    const calls = await reportCalls(page);
    assert.deepEqual(calls, [{ groups: [{ id: 'g4' }, { id: 'g5' }], scripts: [{ id: 'script-4', wire: true }, { id: 'script-8', wire: true }] }]);
    // Redraws while it runs ask nothing more; the warm-up is asked once for this signature.
    await view(page);
    assert.equal((await reportCalls(page)).length, 1);
    assert.deepEqual(await page.evaluate(() => window.__doubles.scheduled), [['warm', 'analysis']]);
    const pendingReport = { models_ready: false, scripts: [{ script_id: 'script-4', slates: [{ slate: '4', group_id: 'g4', pending: true, rows: [] }, { slate: '5', group_id: 'g5', pending: true, rows: [] }] }] };
    await page.evaluate((r) => { window.__fake.table.script_report_command = { held: false, result: r }; window.__fake.release('script_report_command'); }, pendingReport);
    await page.waitForFunction(() => __page.scriptReport() === null && window.__fake.calls.length > 0);
    await page.evaluate(() => __page.refreshScriptReport(true));
    await page.waitForFunction(() => __page.scriptReport() && __page.scriptReport().models_ready === false);
    assert.match(await view(page), /aligner not installed — coverage unavailable/);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('statuses, the lined view, a play chip, escaped titles, and a per-group answer merged in', async () => {
  const { context, page, errors } = await scriptPage({ script_report_command: { result: REPORT } });
  try {
    await view(page);
    await page.waitForFunction(() => __page.scriptReport() !== null);
    const text = await view(page);
    assert.match(text, /Hall <img src=x onerror=alert\(1\)>/);
    assert.equal(await page.$('#analysis-by-script img, #analysis-subject-list img'), null);
    assert.match(text, /Line 4 has no read at all\./);
    assert.match(text, /\(1\) ON/);
    assert.match(text, /lines 1–3 \(words\) · note says lines 1–4/);
    const statuses = await page.$$eval('#analysis-subject-list .script-row', (els) => els.map((e) => [e.querySelector('.script-row-title').textContent, e.querySelector('.script-status').className]));
    assert.deepEqual(statuses, [['Hall <img src=x onerror=alert(1)>', 'script-status status-amber'], ['Roof', 'script-status status-red']]);

    await page.click('#analysis-by-script [data-row-key="r0.0"] [data-chip]');
    assert.deepEqual(await page.evaluate(() => window.__doubles.played), [{ groupId: 'g4', start: 2, end: 30, label: '4-1', kind: 'read' }]);
    assert.equal(await page.textContent('#analysis-by-script [data-row-key="r0.0"] [data-chip]'), '■');
    // A chip click plays; it does not select the row.
    assert.equal(await page.$('#analysis-by-script .report-row.selected'), null);
    await page.click('#analysis-by-script [data-row-key="r1.0"] .row-label');
    assert.equal(await page.textContent('#analysis-inspector-title'), '5-1');
    assert.match(await page.innerText('#analysis-inspector-detail'), /TC in\s+11:00:00:00/);
    // The row face ends with the lines the read covers, each with its reads, before its play chip.
    assert.match(await page.innerText('#analysis-inspector-detail'),
      /no transcript words\s+The lines it covers\s+Line 3\s+2 reads · 1★\s+▶ Play this read/i);
    assert.ok((await page.$$eval('#analysis-inspector-detail .insp-head', (els) => els.map((e) => e.textContent))).includes('The lines it covers'));

    await page.click('#analysis-by-script [data-line="2"] .line-text');
    assert.equal(await page.textContent('#analysis-inspector-title'), 'Line 2');
    assert.match(await page.innerText('#analysis-inspector-detail'), /Tiers\s+FAV 1 · NG 1/);
    assert.match(await page.innerText('#analysis-inspector-detail'), /Witnesses\s+note 0 · words 2 · both 0/);

    // One slate answers again with line 4 covered by a circled read: the script turns green.
    const answer = { models_ready: true, scripts: [{ script_id: 'script-4', slates: [
      { slate: '5', group_id: 'g5', pending: false, rows: [row('5', 1, { circled: true, lines: [3, 4], start_secs: 1, end_secs: 4 })] }] }] };
    await page.evaluate(async (a) => {
      window.__fake.table.script_report_command = { result: a };
      await __page.refreshScriptReportForGroup('g5');
      __page.interviewGroups()[1].takes[0].circled = true;
    }, answer);
    const merged = await page.evaluate(() => __page.scriptReport().scripts[0].slates.map((sl) => [sl.slate, sl.rows.length, sl.rows[0].circled]));
    assert.deepEqual(merged, [['4', 2, true], ['5', 1, true]]);
    assert.deepEqual((await reportCalls(page)).pop().groups, [{ id: 'g5' }]);
    const after = await view(page);
    assert.doesNotMatch(after, /has no/);
    assert.equal(await page.getAttribute('#analysis-subject-list .script-row .script-status', 'class'), 'script-status status-green');
    await page.evaluate(() => __page.applyScriptedViewToggle());
    assert.equal(await page.isVisible('#btn-view-script'), true);
    await page.screenshot({ path: screenshotPath('by-script-lined.png') });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('an answer that arrives after another project opened is dropped and the new project asks again', async () => {
  const { context, page, errors } = await scriptPage({ script_report_command: { held: true, result: REPORT } });
  try {
    await view(page);
    assert.equal((await reportCalls(page)).length, 1);
    const other = projectRecord([{ ...groupRecord('g4', '4', []), ...GROUPS[0] }], { scripts: SCRIPTS, project_type: 'scripted' });
    await openFakeProject(page, other, '/p/Other.stp');
    // The scripted project opens on its script view, which asks for its own report at once.
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.command === 'script_report_command').length === 2);
    assert.deepEqual((await reportCalls(page))[1].groups, [{ id: 'g4' }]);
    // The first project's answer comes in first: it is dropped.
    await page.evaluate(() => window.__fake.held.script_report_command.shift()());
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await page.evaluate(() => __page.scriptReport()), null);
    await page.evaluate(() => { window.__fake.table.script_report_command.result = { models_ready: true, scripts: [] }; window.__fake.release('script_report_command'); });
    await page.waitForFunction(() => !!__page.scriptReport());
    assert.deepEqual(await page.evaluate(() => __page.scriptReport()), { models_ready: true, scripts: [] });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a document script whose report failed offers to try again; a cleared project resets the view', async () => {
  const doc = { id: 'doc:/d/Welcome.docx#1', source: 'document', document_path: '/d/Welcome.docx', title: 'Welcome', slates: [], lines: lines(2),
    notes: [{ author: 'Ann', date: '2024-05-01T10:00:00Z', text: 'slower here', line_from: 2, line_to: 2 }] };
  const groups = [{ id: 'r1', short_code: 'AB', subject_name: 'Ann', takes: [], _doc_scripts_asked: doc.id,
    files: [{ path: '/m/a.wav', filename: 'a.wav', file_type: 'audio', doc_scripts: [{ script_id: doc.id }] }] }];
  const { context, page, errors, warnings } = await scriptPage({ script_report_command: { error: 'listening broke' } }, { scripts: [doc], groups });
  try {
    await view(page);
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'script_report_command'));
    await page.waitForFunction(() => document.querySelector('#doc-listening-band.failed'));
    assert.equal(await page.textContent('#doc-listening-band-text'), 'Listening stopped — the reads are not all in yet.');
    assert.ok(warnings.some((w) => w.startsWith('[script-report] command failed:')));
    assert.match(await page.innerText('#analysis-by-script'), /slower here/);
    await page.click('#doc-listening-band [data-band-retry]');
    assert.deepEqual((await page.evaluate(() => window.__doubles.scheduled)).pop(), ['warm', 'retry']);
    // A warm-up still running repaints the band's text only.
    await page.evaluate(() => { window.__warm = { running: true, fraction: 0.5, groupsLeft: new Set(['r1']), batchGroups: new Set(['r1']), outcome: null }; __page._paintListeningBand(); });
    assert.equal(await page.textContent('#doc-listening-band-text'), "Listening to the footage for each line's reads · 50 %");

    await page.evaluate(() => { __page.selectReportLine(2); __page.resetToEmptyState(); });
    assert.equal(await page.evaluate(() => __page.scriptReport()), null);
    const list = await page.evaluate(() => document.querySelectorAll('#analysis-subject-list .subject-row').length);
    assert.equal(list, 0);
    assert.equal(await page.evaluate(() => document.getElementById('analysis-left-panel-label').textContent), 'Subjects');
    // The same scripts and groups again: the reset session asks for their report afresh.
    const asked = (await reportCalls(page)).length;
    await page.evaluate(({ scs, gs }) => { __page.setProjectScripts(scs); __page.setInterviewGroups(gs); }, { scs: [doc], gs: groups });
    await view(page);
    assert.equal((await reportCalls(page)).length, asked + 1);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the reads of a document script on two rolls, by name, line by line', async () => {
  const doc = { id: 'doc:/d/Welcome.docx#1', source: 'document', document_path: '/d/Welcome.docx', title: 'Welcome', slates: [], lines: lines(2) };
  const file = (p) => ({ path: p, filename: p.split('/').pop(), file_type: 'audio', doc_scripts: [{ script_id: doc.id }] });
  const groups = [{ id: 'r1', short_code: 'AB', subject_name: 'Ann', takes: [], _doc_scripts_asked: doc.id, files: [file('/m/a.wav'), file('/m/b.wav')] }];
  const read = (label, extra) => ({ label, kind: 'whole', lines: [1, 2], roll: 'a.wav', roll_path: '/m/a.wav', start_secs: 1, end_secs: 9, words: 'hello there', ...extra });
  const report = { models_ready: true, scripts: [{ script_id: doc.id, groups: [{ group_id: 'r1', pending: false, spans_instrument: 'decoded audio', rows: [
    read('Welcome · Ann', { line_windows: [{ line: 1, start_secs: 1, end_secs: 4 }, { line: 2, start_secs: 4, end_secs: 9 }] }),
    read('Ann again', { kind: 'false_start', lines: [1], roll: 'b.wav', roll_path: '/m/b.wav' }),
  ] }] }] };
  const { context, page, errors } = await scriptPage({ script_report_command: { result: report } }, { scripts: [doc], groups });
  try {
    await view(page);
    await page.waitForFunction(() => __page.scriptReport() !== null);
    const text = await view(page);
    assert.match(text, /2 reads: 1 full, 0 pickups, 1 false start, on 2 rolls/);
    assert.match(text, /reads found in the audio/);
    assert.match(text, /● 1 read · 1 false start/);
    assert.doesNotMatch(text, /Welcome · Ann/);
    assert.equal(await page.isHidden('#doc-listening-band'), true);
    await page.click('#analysis-by-script [data-row-key="d0.0#read"] .row-label');
    assert.equal(await page.textContent('#analysis-inspector-title'), 'Ann');
    assert.match(await page.textContent('#analysis-inspector-detail'), /This read/);
    await page.click('#analysis-by-script [data-row-key="d0.0#2"] [data-chip]');
    assert.deepEqual(await page.evaluate(() => window.__doubles.played), [{ groupId: 'r1', start: 4, end: 9, label: 'Ann', kind: 'read' }]);
    assert.deepEqual(await page.$$eval('#analysis-subject-list .script-row', (els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim())), ['Welcome 2 reads · 2 rolls']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a project holding a script nobody is heard on yet waits for the transcript', async () => {
  const doc = { id: 'doc:/d/Welcome.docx#1', source: 'document', document_path: '/d/Welcome.docx', title: 'Welcome', slates: [], lines: lines(2) };
  // Not yet matched against the documents: the group is pending.
  const groups = [{ id: 'r1', short_code: 'AB', subject_name: 'Ann', takes: [], files: [{ path: '/m/a.wav', filename: 'a.wav', file_type: 'audio' }] }];
  const { context, page, errors } = await scriptPage({}, { scripts: [doc], groups });
  try {
    const text = await view(page);
    assert.match(text, /Waiting for the transcript — the rolls are matched when it lands/);
    assert.match(text, /Welcome\s+no rolls/);
    await page.evaluate(() => __page.renderTakeInspector());
    assert.equal(await page.textContent('#analysis-inspector-detail'), 'Click a script');
    assert.deepEqual(await page.$$eval('#analysis-subject-list .script-list-section', (els) => els.map((e) => e.textContent)), ['Interviews', 'Scripts']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
