'use strict';

// The analysis inputs (questions, brief, anchors), the launch card with its roster, the inputs
// view, the stale line and the coverage map, on recorded answers: the concept editor's run is a
// double the test installs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, screenshotPath, sharedForTests } = require('./support');
const { WORKSPACE_ANSWERS, fileRecord, groupRecord, projectRecord, openFakeProject } = require('./records');

const shared = sharedForTests({ server: true });

const XSS = '<img src=x onerror="window.__ran=1">';

// `lines` subject lines from 0 to `secs` seconds, plus one interviewer line.
function transcript(id, { lines = 2, secs = 120 } = {}) {
  const out = [{ text: 'Where?', start_secs: 0, end_secs: 1, is_interviewer: true }];
  for (let i = 0; i < lines; i++) out.push({ text: `Answer ${i}.`, start_secs: 1 + i * 0.001, end_secs: 1 + i * 0.001, is_interviewer: false });
  out[out.length - 1].end_secs = secs;
  return { interview_id: id, status: 'complete', lines: out };
}

const group = (id, name, extra = {}) => ({ ...groupRecord(id, name, [fileRecord(`/m/${id}.mov`)], null), ...extra });
const analysed = (segments) => ({ status: 'complete', raw: { segments } });

async function analysisPage(groups, extra = {}) {
  const opened = await openPage(shared.browser, shared.server.url, { fake: { table: { ...WORKSPACE_ANSWERS }, storage: { tobrel_welcome_seen: '1' } } });
  const { page } = opened;
  await page.waitForFunction(() => typeof __page.renderAnalysisSurface === 'function' && !!window.__page && typeof __page.projectEpoch === 'function');
  await openFakeProject(page, projectRecord(groups, extra));
  await page.evaluate(() => {
    window.__events = [];
    __page.reportFrontendEvent.replace((category, text) => window.__events.push(`${category}: ${text}`));
    __page.switchTab('analysis');
  });
  return opened;
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const lastSaved = (page) => page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'save_project').at(-1).args.project);

test('questions from a pasted list, trailing blanks, anchors by comma and by paste; names with markup stay text', async () => {
  const { context, page, errors } = await analysisPage([group('g-a', XSS, { transcript: transcript('g-a'), short_code: 'ANA' })]);
  try {
    assert.equal(await text(page, '.launch-kicker'), 'Ready to analyze');
    await (await page.$('#analysis-launch')).screenshot({ path: screenshotPath('analysis-launch-card.png') });
    // Opened with no question yet, the questions field starts as a paste box.
    await page.click('[data-act="launch-questions"]');
    await page.fill('.bq-paste', '1. Where did you grow up?\nQ2: What changed after the move?\n• Why did you start filming?\n   \n');
    await page.click('[data-act="bq-parse"]');
    const asked = ['Where did you grow up?', 'What changed after the move?', 'Why did you start filming?'];
    assert.deepEqual(await page.evaluate(() => __page.briefQuestions()), asked);
    assert.deepEqual(await page.$$eval('.bq-input', (i) => i.map((x) => x.value)), asked);
    assert.deepEqual(await page.$$eval('.bq-num', (i) => i.map((x) => x.textContent)), ['Q1', 'Q2', 'Q3']);
    assert.deepEqual((await lastSaved(page)).brief_questions, asked);
    assert.equal(await text(page, '[data-act="launch-questions"]'), 'Interview questions · 3');
    // A paste with no line left changes nothing.
    await page.click('[data-act="bq-paste"]');
    await page.fill('.bq-paste', ' \n - \n');
    await page.click('[data-act="bq-parse"]');
    assert.equal((await page.evaluate(() => __page.briefQuestions())).length, 3);
    await page.click('[data-act="bq-cancel"]');

    // Only the blanks at the end go.
    const kept = await page.evaluate(async () => {
      __page.setBriefQuestions(['a', '', 'b', ' ', '']);
      await __page.saveBriefQuestions();
      return __page.briefQuestions();
    });
    assert.deepEqual(kept, ['a', '', 'b']);
    assert.deepEqual((await lastSaved(page)).brief_questions, ['a', '', 'b']);

    // Anchors: a comma submits at once; a paste with commas adds every piece but the empty one.
    await page.click('[data-act="launch-steering"]');
    await page.click('.anchor-input');
    await page.keyboard.type('alpha,');
    assert.deepEqual(await page.evaluate(() => __page.thematicAnchors()), ['alpha']);
    assert.equal(await page.$eval('.anchor-input', (i) => i.value), '');
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData('text/plain', 'river, , mother ,city');
      document.querySelector('.anchor-input').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    assert.deepEqual(await page.evaluate(() => __page.thematicAnchors()), ['alpha', 'river', 'mother', 'city']);
    assert.equal(await page.$eval('.anchor-input', (i) => i.value), '');
    assert.deepEqual((await lastSaved(page)).thematic_anchors, ['alpha', 'river', 'mother', 'city']);
    await page.click('.anchor-tag:nth-of-type(2) [data-act="anchor-remove"]');
    assert.deepEqual(await page.evaluate(() => __page.thematicAnchors()), ['alpha', 'mother', 'city']);
    await page.fill('.brief-text', 'A film about leaving home.');
    assert.equal(await text(page, '[data-act="launch-steering"]'), 'Brief & anchors · brief · 3 anchors');

    // Picks from the theme picker are marked and counted.
    const picks = await page.evaluate(() => {
      __page._pickerMergeAnchors.replace((cur, titles) => {
        const have = new Set(cur.map((a) => a.toLowerCase()));
        const added = titles.filter((t) => !have.has(t.toLowerCase()));
        return { merged: [...cur, ...added], added };
      });
      __page.addAnchorsFromPicks(['City', 'Work']);
      return __page._getAnchorsFromPicks();
    });
    assert.deepEqual(picks, ['Work']);
    assert.equal(await text(page, '.anchor-picks-line'), '1 from your focus picks — edit freely.');

    // The pre-flight inspector names the subject as text.
    assert.equal(await text(page, '.setup-subjects li'), XSS);
    assert.equal(await page.$('#analysis-inspector-setup img'), null);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the run: its door line, the estimate for 199, 200 and 1000 subject lines, and a declined run lets go of the lock', async () => {
  const { context, page } = await analysisPage([group('g-a', 'Ana', { transcript: transcript('g-a') })]);
  try {
    await page.evaluate(() => {
      window.__runs = [];
      __page.runAnalysisForAll.replace(async (opts) => {
        const d = document.getElementById('progress-drawer');
        window.__runs.push({ opts, lock: __page.analysisDrawerLock(), label: d.dataset.label, eta: d.querySelector('.pd-eta').textContent });
        return 'declined';
      });
    });
    for (const [lines, eta] of [[199, '20-40 sec'], [200, '30-60 sec'], [999, '1-2 min'], [1000, '2-4 min']]) {
      await page.evaluate((n) => {
        const g = __page.interviewGroups()[0];
        g.transcript.lines = [{ text: 'Q', start_secs: 0, end_secs: 1, is_interviewer: true }, ...Array.from({ length: n }, () => ({ text: 'A', start_secs: 1, end_secs: 2 }))];
        __page.renderAnalysisSurface();
      }, lines);
      const k = await page.evaluate(() => window.__runs.length);
      await page.click('#btn-launch-run');
      await page.waitForFunction((n) => window.__runs.length === n, k + 1);
      const run = await page.evaluate(() => window.__runs.at(-1));
      assert.deepEqual(run, { opts: { fromSetup: true }, lock: true, label: 'Running analysis', eta }, `${lines} lines`);
      await page.waitForFunction(() => __page.analysisDrawerLock() === false && document.getElementById('progress-drawer').hidden);
    }
    const events = await page.evaluate(() => window.__events);
    assert.equal(events.at(-1), 'analysis: run door=launch input=pointer event=click trusted=true detail=1 target=btn-launch-run');
    // The inspector's button, pressed by a script, is its own door.
    await page.evaluate(() => document.getElementById('btn-analysis-primary').click());
    await page.waitForFunction(() => window.__events.length === 5);
    assert.equal(await page.evaluate(() => window.__events.at(-1)),
      'analysis: run door=inspector input=scripted-click event=click trusted=false detail=0 target=btn-analysis-primary');
    // A run refused while transcription runs only reports its door.
    await page.waitForFunction(() => __page.analysisDrawerLock() === false);
    const before = await page.evaluate(() => window.__runs.length);
    await page.evaluate(() => {
      __page.setTranscriptionInFlight(true);
      return __page.runAnalysisFromSetup();
    });
    assert.equal(await page.evaluate(() => window.__runs.length), before);
    assert.equal(await page.evaluate(() => window.__events.at(-1)), 'analysis: run door=unknown input=unknown event=none trusted=n/a detail=n/a target=none');
  } finally {
    await context.close();
  }
});

test('launch headings by minutes of conversation, the waiting card, and the roster while transcription runs', async () => {
  const lines = (n) => Array.from({ length: n }, (_, i) => ({ text: `l${i}`, start_secs: i, end_secs: i + 1 }));
  const groups = [
    group('g-1', 'Ana', { transcript: { interview_id: 'g-1', status: 'complete', lines: lines(1200) } }),
    group('g-2', 'Bo', { transcript: { interview_id: 'g-2', status: 'failed', lines: [], error: 'whisper-cli exited <3>' } }),
    group('g-3', ''),
    group('g-4', 'Dee'),
    group('g-5', 'Eve'),
    group('g-6', 'Fay'),
  ];
  const { context, page, errors } = await analysisPage(groups);
  try {
    const heading = (secs) => page.evaluate((s) => {
      const g = __page.interviewGroups()[0];
      g.transcript.lines = [{ text: 'a', start_secs: 10, end_secs: 11 }, { text: 'b', start_secs: 11, end_secs: 10 + s }];
      __page.renderLaunchState();
      return document.querySelector('.launch-heading').textContent;
    }, secs);
    assert.equal(await heading(29), '1 interview · 1 file');
    assert.equal(await heading(30), '1 interview · 1 file · 1m of conversation');
    assert.equal(await heading(90), '1 interview · 1 file · 2m of conversation');
    // A last line without an end counts from its start.
    assert.equal(await page.evaluate(() => {
      const g = __page.interviewGroups()[0];
      g.transcript.lines = [{ text: 'a', start_secs: 0, end_secs: 1 }, { text: 'b', start_secs: 150, end_secs: 0 }];
      __page.renderLaunchState();
      return document.querySelector('.launch-heading').textContent;
    }), '1 interview · 1 file · 3m of conversation');

    await page.evaluate((n) => {
      __page.interviewGroups()[0].transcript.lines = Array.from({ length: n }, (_, i) => ({ text: `l${i}`, start_secs: i, end_secs: i + 1 }));
      __page.setTranscriptionInFlight(true);
      __page.setTranscriptionCurrentGroupId('g-4');
      __page.setTranscriptionStage('speechmap');
      __page.setTranscriptionEtaMinutes(3);
      __page.renderLaunchState();
    }, 1200);
    assert.equal(await text(page, '.launch-kicker'), 'Transcribing 4 of 6');
    assert.equal(await text(page, '.launch-heading'), 'Transcripts land here as they finish');
    assert.equal(await text(page, '.launch-sub'),
      'Tobrel is transcribing your interviews on this computer. If you have a brief, anchors or interview questions, add them now.');
    assert.equal(await page.$eval('#btn-launch-run', (b) => [b.textContent, b.disabled].join()), 'Run analysis,true');
    assert.equal(await text(page, '.launch-block-reason'), 'Transcription in progress — about 3 min left');
    assert.deepEqual(await page.$$eval('.roster-head span', (s) => s.map((x) => x.textContent)), ['Interviews', '1 of 6 done']);
    const rows = await page.$$eval('.roster-row', (rs) => rs.map((r) => ({
      cls: r.className, name: r.querySelector('.roster-name').textContent, status: r.querySelector('.roster-status').textContent,
      end: (r.querySelector('.roster-end') || r.querySelector('.roster-error') || {}).textContent || '', tip: r.title,
      steps: [...r.querySelectorAll('.roster-step')].map((s) => `${s.className.replace('roster-step', '').trim()}:${s.textContent}`),
      eta: (r.querySelector('.roster-eta') || {}).textContent || '',
    })));
    assert.deepEqual(rows, [
      { cls: 'roster-row is-done', name: 'Ana', status: '1,200 lines', end: 'Done', tip: 'Ana — transcript complete, 1200 lines', steps: [], eta: '' },
      { cls: 'roster-row is-failed', name: 'Bo', status: 'Failed', end: 'whisper-cli exited <3>', tip: 'Bo — transcription failed: whisper-cli exited <3>', steps: [], eta: '' },
      { cls: 'roster-row is-waiting', name: 'Interview 3', status: 'Waiting', end: '', tip: 'Interview 3 — no transcript yet', steps: [], eta: '' },
      { cls: 'roster-row is-current', name: 'Dee', status: 'Transcribing…', end: '', tip: 'Dee — Tobrel is reading this interview, about 3 min left',
        steps: ['is-done:✓ Audio prepared', 'is-done:✓ Transcribing', 'is-cur:Speech map'], eta: '~3 min for this one' },
      { cls: 'roster-row is-next', name: 'Eve', status: 'Up next', end: '', tip: 'Eve — up next', steps: [], eta: '' },
      { cls: 'roster-row is-queued', name: 'Fay', status: 'Queued', end: '', tip: 'Fay — queued, nothing has been read from this interview yet', steps: [], eta: '' },
    ]);
    // Typing in a field survives the roster's repaints.
    await page.click('[data-act="launch-steering"]');
    await page.click('.brief-text');
    await page.keyboard.type('Home');
    await page.evaluate(() => { __page.setTranscriptionStage('save'); __page.updateLaunchWaiting(); });
    await page.keyboard.type('coming');
    assert.equal(await page.evaluate(() => [__page.projectBrief(), document.activeElement.className].join('|')), 'Homecoming|brief-text');
    await page.screenshot({ path: screenshotPath('analysis-launch-roster.png') });

    // Without a current group the count is the settled ones plus one; with nothing ready, the waiting card.
    assert.equal(await page.evaluate(() => {
      __page.setTranscriptionCurrentGroupId(null);
      __page.renderLaunchState();
      return document.querySelector('.launch-kicker').textContent;
    }), 'Transcribing 3 of 6');
    await page.evaluate(() => {
      __page.setTranscriptionInFlight(false);
      for (const g of __page.interviewGroups()) g.transcript = null;
      __page.renderAnalysisSurface();
    });
    assert.deepEqual([await text(page, '.launch-kicker'), await text(page, '.launch-heading')], ['Waiting on transcripts', 'Nothing is ready to analyze yet']);
    assert.equal(await page.$('.launch-roster'), null);
    assert.equal(await text(page, '#analysis-inspector-setup'), 'Your coverage map appears here after you run analysis.');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the coverage map: grid, gaps, summary and its empty texts', async () => {
  const groups = [
    group('g-a', XSS, { short_code: 'ANA', transcript: transcript('g-a'),
      analysis: analysed([{ question_indices: [0] }, { question_indices: [1, 2], multi_q: true }]) }),
    group('g-b', 'Bo', { short_code: '', transcript: transcript('g-b'), analysis: analysed([{ question_indices: [0] }]) }),
    group('g-c', 'Cy', { transcript: transcript('g-c'), analysis: { status: 'complete', raw: null } }),
  ];
  const { context, page, errors } = await analysisPage(groups, { brief_questions: ['Where?', ' ', 'Why <now>?'], thematic_anchors: ['family'] });
  try {
    const map = () => page.evaluate(() => {
      __page.renderCoverageMap();
      const el = document.getElementById('analysis-inspector-coverage');
      el.hidden = false;
      document.getElementById('analysis-inspector-detail').hidden = true;
      return el.innerText.replace(/\s+/g, ' ').trim();
    });
    await map();
    assert.deepEqual(await page.$$eval('.cov-grid thead th', (t) => t.map((x) => [x.textContent, x.title])),
      [['', ''], ['Q1', 'Where?'], ['Q2', 'Why <now>?'], ['A1', 'family']]);
    assert.deepEqual(await page.$$eval('.cov-grid tbody tr', (rs) => rs.map((r) => [r.querySelector('th').textContent, r.querySelector('th').title,
      ...[...r.querySelectorAll('td')].map((c) => c.textContent)])), [['ANA', XSS, '✓', 'M', 'M'], ['???', 'Bo', '✓', '—', '—']]);
    assert.equal(await text(page, '.cov-summary'), '2 subjects · 2 questions · 1 anchor · 2 gaps');
    assert.equal(await text(page, '.cov-gap-count'), '2');
    assert.deepEqual(await page.$$eval('.cov-gaps li', (l) => l.map((x) => x.textContent)), ['??? Q2: Why <now>?', '??? A1: family']);
    assert.equal(await text(page, '.cov-hint'), 'Consider a pickup question or plan to edit around these gaps.');
    assert.equal(await text(page, '.cov-legend'), '✓CoveredMMulti-Q—Gap');
    await (await page.$('#analysis-inspector-coverage')).screenshot({ path: screenshotPath('analysis-coverage-map.png') });

    // A column no segment lists is a gap in every row; a summary leaves out counts of zero.
    const set = (q, a) => page.evaluate(([qs, as]) => { __page.setBriefQuestions(qs); __page.setThematicAnchors(as); }, [q, a]);
    await set(['Where?', 'Why?', 'How?', 'Unasked'], []);
    assert.match(await map(), /2 subjects · 4 questions · 4 gaps/);
    assert.deepEqual(await page.$$eval('.cov-grid tbody td:nth-of-type(4)', (c) => c.map((x) => x.textContent)), ['—', '—']);
    await set([' ', ''], []);
    assert.equal(await map(), 'Add questions or anchors to see coverage');
    await set(['Where?'], []);
    await page.evaluate(() => { for (const g of __page.interviewGroups()) g.analysis = null; });
    assert.equal(await map(), 'Run analysis to see coverage');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the inputs view: Esc leaves a half-typed anchor, Done takes it, Save & re-run starts a run by the inputs door; the stale line', async () => {
  const { context, page, errors } = await analysisPage([
    group('g-a', 'Ana', { transcript: transcript('g-a'), analysis: analysed([]) }),
    group('g-b', 'Bo', { transcript: transcript('g-b'), analysis: analysed([]) }),
  ], { thematic_anchors: ['river'], brief_questions: ['Where?'] });
  try {
    assert.equal(await page.$eval('#analysis-launch', (e) => e.hidden), true);
    assert.equal(await page.$eval('#analysis-stale-line', (e) => e.hidden), true);
    await page.click('#btn-door-analysis-inputs');
    assert.equal(await page.evaluate(() => [__page.analysisInputsIsOpen(), __page._analysisInputsHost()].join()), 'true,inputs');
    assert.equal(await text(page, '.inputs-title'), 'Analysis inputs');
    assert.deepEqual(await page.$$eval('.inputs-actions button', (b) => b.map((x) => x.textContent)), ['Save & re-run', 'Done']);
    await page.fill('.anchor-input', 'half');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#analysis-inputs-view', (e) => e.hidden), true);
    assert.deepEqual(await page.evaluate(() => __page.thematicAnchors()), ['river']);

    await page.click('#btn-door-analysis-inputs');
    await page.fill('.anchor-input', 'beta');
    await page.fill('.bq-input[data-index="0"]', 'Where were you born?');
    await page.click('[data-act="inputs-done"]');
    assert.equal(await page.$eval('#analysis-inputs-view', (e) => e.hidden), true);
    const saved = await lastSaved(page);
    assert.deepEqual([saved.thematic_anchors, saved.brief_questions], [['river', 'beta'], ['Where were you born?']]);
    assert.equal(await page.$eval('#analysis-stale-line', (e) => [e.hidden, e.textContent].join('|')),
      'false|Analysis doesn’t reflect your latest changes · Review inputs');

    // The stale line opens the view; Save & re-run takes the fields and runs by the inputs door.
    await page.evaluate(() => {
      window.__runs = [];
      __page.runAnalysisForAll.replace(async (opts) => { window.__runs.push(opts); return 'started'; });
    });
    await page.click('#analysis-stale-line');
    await page.fill('.brief-text', 'Leaving home');
    await page.fill('.anchor-input', 'gamma');
    await page.click('[data-act="inputs-rerun"]');
    await page.waitForFunction(() => window.__runs.length === 1);
    assert.deepEqual(await page.evaluate(() => [__page.projectBrief(), __page.thematicAnchors(), __page.analysisDrawerLock()]),
      ['Leaving home', ['river', 'beta', 'gamma'], true]);
    assert.match(await page.evaluate(() => window.__events.at(-1)), /^analysis: run door=inputs input=pointer event=click /);
    assert.equal(await page.$eval('#analysis-stale-line', (e) => e.hidden), true);
    // While the run holds the page, the view's button says so and the view keeps its door closed to Esc.
    await page.click('#btn-door-analysis-inputs');
    assert.equal(await page.$eval('#btn-inputs-rerun', (b) => [b.textContent, b.disabled].join()), 'Analyzing…,true');
    // Review mode keeps the view shut.
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => { __page.reviewIsActive.replace(() => true); return __page.openAnalysisInputs(); }), false);
    // An interview transcribed after the run makes the results stale.
    await page.evaluate(() => {
      __page.setAnalysisDrawerLock(false);
      __page.interviewGroups()[1].analysis = null;
      __page.updateAnalysisStaleLine();
    });
    assert.equal(await page.$eval('#analysis-stale-line', (e) => e.hidden), false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
