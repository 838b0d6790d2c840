'use strict';

// The cross-interview analysis run from the page against the real core (tobrel-testhost), whose
// analysis service is a loopback HTTPS stand-in with canned answers: detection first, one request
// for every interview, the answers landed as segments, crew talk and hero quotes, the project
// saved and read back with python3's json; then the ways a run ends without results.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openHostProject, screenshotPath, startAnalysisService, startTestHost, until } = require('./support');
const records = require('./records');

const PWNED = '<img src=x onerror="window.__pwned=1">';

let browser;
let service;
let host;

test.before(async () => {
  service = await startAnalysisService(() => ({ status: 500, body: 'unset' }));
  host = await startTestHost(undefined, { env: { TOBREL_TESTHOST_ANALYSIS_SERVICE: service.setting } });
  if (host) browser = await launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
  if (host) await host.close();
  if (service) await service.close();
});

// Lines of ten seconds, each word timed; `asked` lines are the interviewer's.
function transcript(id, texts, { asked = [], detected = true } = {}) {
  const lines = texts.map((text, k) => {
    const ws = text.split(' ');
    const s = k * 10;
    const words = ws.map((w, i) => ({ text: w, start_secs: s + (i * 8) / ws.length, end_secs: s + ((i + 1) * 8) / ws.length - 0.05 }));
    const interviewer = asked.includes(k);
    return { text, start_secs: s, end_secs: s + 8, words, is_interviewer: interviewer, speaker: interviewer ? 'INTVW' : 'SUBJ' };
  });
  return { interview_id: id, status: 'complete', lines, pipeline_version: 1, ...(detected ? { interviewer_detected: true } : {}) };
}

const ANA = ['Where did you grow up?', 'We grew up on a small farm by the river.', 'My father kept cows and my mother kept the books.',
  'Every winter the river froze over completely.', 'Still rolling, speed.', 'The farm was sold the year I turned twelve.',
  'We moved to the city after that.'];
const BO = ['Tell me about the farm.', 'The farm was the whole world to us then.', 'We never thought it would end.',
  'Then the bank came with its papers.'];

function project() {
  const ana = { ...records.groupRecord('g-ana', 'Ana', [records.fileRecord('/nowhere/ana.mov')], null), transcript: transcript('g-ana', ANA, { asked: [0] }) };
  // Bo is not detected yet: the run asks for his interviewer lines first.
  const bo = { ...records.groupRecord('g-bo', 'Bo', [records.fileRecord('/nowhere/bo.mov')], null), short_code: 'BO', transcript: transcript('g-bo', BO, { detected: false }) };
  return records.projectRecord([ana, bo], { brief_questions: ['What did the farm mean?'] });
}

// Positions among each subject's sent lines (Ana's lines 1–6, Bo's 1–3 once line 0 is his
// interviewer's); the core turns them into transcript lines.
const ANSWER = {
  subjects: {
    ANA: { segments: [
      { lines: [0, 2], question_indices: [0], summary: 'Growing up on the farm', confidence: 0.9, hero: true,
        soundbite_text: 'We grew up on a small farm by the river.' },
      { lines: [3, 5], question_indices: [], discovery_title: PWNED, summary: 'The farm is sold', confidence: 0.8, production_talk: [[3, 3]] },
    ] },
    BO: { segments: [{ lines: [0, 1], question_indices: [], discovery_title: 'Losing the farm', summary: 'It would never end', confidence: 0.7, hero: true }] },
  },
  theme_summaries: { 'Losing the farm': 'When the <b>bank</b> came' },
};

// Answers detection and analysis by the request's task; the analysis waits for `hold` when given.
function answering({ hold, analyze } = {}) {
  return (req) => {
    const body = JSON.parse(req.body);
    if (body.task === 'detect_interviewers') return service.text('[0]');
    const give = analyze || (() => service.text(JSON.stringify(ANSWER)));
    return hold ? hold.then(give) : give();
  };
}

// The host has no sign-in backend: the page's session stands in as signed in (the session's own
// flows are tested on their own).
function signedIn() {
  const session = Object.freeze({
    getState: () => ({ status: 'signed-in', email: 'ed@example.com', authError: null }),
    getAccessToken: () => Promise.resolve('access-1'), onChange: () => () => {}, signOut: () => Promise.resolve(),
  });
  __page.tobrelAuth.replace(() => session);
}

const projectPage = (doc) => openHostProject(browser, host, doc, { ready: signedIn, tab: 'analysis' });

const drawerNow = (page) => page.evaluate(() => {
  const d = document.getElementById('progress-drawer');
  const fill = d.querySelector('.act-bar-fill');
  const detail = d.querySelector('.pd-detail');
  return { hidden: d.hidden, label: d.dataset.label, status: d.dataset.status, detail: detail ? detail.textContent : null,
    width: fill ? parseFloat(fill.style.width) : null };
});
const stripNow = (page) => page.$eval('#analysis-progress-strip', (e) => ({ hidden: e.hidden, text: e.querySelector('.progress-strip-label').textContent }));

test('a run from the setup: detection first, one request, segments, crew talk and quotes landed and saved', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  let release;
  const hold = new Promise((r) => { release = r; });
  service.respond = answering({ hold });
  service.requests.length = 0;
  const p = await projectPage(project());
  const { page } = p;
  try {
    // Transcripts ready: the list names the interviews instead of asking to finish the ingest.
    await page.waitForSelector('#analysis-subject-list .cc-subject-row');
    assert.deepEqual(await page.$eval('#analysis-subject-list', (el) => {
      const empty = el.querySelector(':scope > .empty-state');
      return [!empty || empty.hidden, [...el.querySelectorAll('.subject-name')].map((n) => n.textContent)];
    }), [true, ['Ana', 'Bo']]);
    await page.evaluate(() => { window.__run = __page.runAnalysisFromSetup(); });
    // While the service thinks: the setup's percentage climbs and the strip steps on.
    await until('the analysis request', () => service.requests.length === 2);
    const first = await until('the setup progress', async () => { const d = await drawerNow(page); return d.label === 'Running analysis' && d.width > 5 ? d : null; });
    assert.equal(first.status, 'processing');
    assert.deepEqual(await stripNow(page), { hidden: false, text: 'Sending transcripts to the Tobrel server...' });
    await until('the strip steps on', async () => (await stripNow(page)).text === 'Identifying concepts and themes...', 8000);
    assert.ok((await drawerNow(page)).width <= 92);
    assert.deepEqual(await page.evaluate(() => [__page.analysisDrawerLock(), document.getElementById('tab-export').classList.contains('is-locked')]), [true, true]);
    release();
    assert.equal(await page.evaluate(() => window.__run), true);

    const [detect, analyze] = service.requests.map((r) => JSON.parse(r.body));
    assert.equal(detect.task, 'detect_interviewers');
    assert.deepEqual(detect.inputs.transcript_lines, BO);
    assert.equal(analyze.task, 'analyze');
    assert.deepEqual(analyze.inputs.subjects.map((s) => [s.subject_key, s.subject_line_indices]), [['ANA', [1, 2, 3, 4, 5, 6]], ['BO', [1, 2, 3]]]);
    assert.deepEqual(analyze.inputs.brief_questions, ['What did the farm mean?']);
    const headers = service.requests[1].headers;
    assert.equal(headers[headers.findIndex((h) => /^x-tobrel-session$/i.test(h)) + 1], 'access-1');

    await until('the strip hidden and the lock released', async () => {
      const s = await stripNow(page);
      return s.hidden && !(await page.evaluate(() => __page.analysisDrawerLock()));
    });
    const done = await drawerNow(page);
    assert.equal(done.label, 'Analysis complete');
    // The run is over everywhere it was shown as going.
    await until('the primary button says the run is over', async () => !/Analyzing/.test(await page.textContent('#btn-analysis-primary')));
    assert.match(done.detail, /^\d+ concept\(s\) found across 2 interview\(s\)$/);

    // The project as the core saved it, once the cards' quotes are in.
    const saved = await until('both quotes saved', () => { const d = p.saved(); return d.hero_quotes.length === 2 ? d : null; });
    const [ana, bo] = saved.groups;
    assert.deepEqual([ana.analysis.status, bo.analysis.status], ['complete', 'complete']);
    assert.deepEqual(ana.analysis.raw.segments.map((s) => s.lines), [[1, 3], [4, 6]]);
    assert.deepEqual(bo.analysis.raw.segments.map((s) => s.lines), [[1, 2]]);
    assert.deepEqual(ana.analysis.brief_questions_used, ['What did the farm mean?']);
    assert.equal(bo.analysis.raw.theme_summaries['Losing the farm'], 'When the <b>bank</b> came');
    assert.equal(bo.transcript.interviewer_detected, true);
    assert.deepEqual(bo.transcript.lines.map((l) => l.is_interviewer), [true, false, false, false]);
    // Crew talk on Ana's line 4: from its first word to the next line's, heard calls confirm it.
    assert.deepEqual(ana.regions.map((r) => [r.kind, r.start_secs, r.end_secs, r.producer, r.verdict, r.evidence]), [
      ['production_talk', 40, 50, 'analysis', 'corroborated', 'the analysis read lines 4–4 as production talk · crew calls heard: speed, rolling']]);
    const quotes = saved.hero_quotes.map((q) => [q.group_id, q.line_start, q.line_end, q.soundbite_text]);
    assert.deepEqual(quotes.sort(), [['g-ana', 1, 3, 'We grew up on a small farm by the river.'], ['g-bo', 1, 2, 'We never thought it would end.']], 'the shortest clean sentence');
    const anaQuote = saved.hero_quotes.find((q) => q.group_id === 'g-ana');
    // From the sentence's first word to a breath after its last, short of the next line.
    assert.ok(anaQuote.soundbite_start === 10 && anaQuote.soundbite_end > 17.9 && anaQuote.soundbite_end < 20, JSON.stringify(anaQuote));

    // The cards show the markup title as text; the crew-talk row carries its chip, which cuts.
    await page.waitForSelector('#analysis-concepts .cc-canvas');
    assert.ok((await page.$$eval('#analysis-concepts .cc-theme .cc-title', (e) => e.map((x) => x.textContent))).includes(PWNED));
    assert.equal(await page.evaluate(() => [document.querySelectorAll('#analysis-concepts img').length, window.__pwned].join()), '0,');
    const chip = '#analysis-concepts .cc-row[data-group-id="g-ana"][data-line-start="4"] .cc-region';
    // The project leaves crew talk to the editor (cut_by_default false).
    assert.equal(await page.textContent(chip), '10.0 s crew talk · left in ⊘ cut');
    await page.screenshot({ path: screenshotPath('analysis-run-cards.png') });
    // The strip above the results says what was found, drawn as a card set in from the view's edges.
    await page.waitForSelector('#analysis-suggestions-strip:not([hidden]) .ss-text');
    const strip = await page.$eval('#analysis-suggestions-strip', (el) => {
      const s = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      const view = el.parentElement.getBoundingClientRect();
      return { pad: parseFloat(s.paddingLeft), border: s.borderTopStyle, inset: Math.round(r.left - view.left) };
    });
    assert.ok(strip.pad >= 8 && strip.border === 'solid' && strip.inset >= 8, JSON.stringify(strip));
    await page.locator('#analysis-suggestions-strip').screenshot({ path: screenshotPath('analysis-pause-strip.png') });
    await page.click(`${chip} .cc-region-act`);
    const kept = await until('the decision saved', () => { const d = p.saved(); return d.groups[0].region_kept.length ? d.groups[0].region_kept : null; });
    assert.deepEqual(kept, [{ kind: 'production_talk', start_secs: 40, end_secs: 50, decision: 'cut' }]);
    await until('the chip redrawn', async () => (await page.textContent(chip)) === '10.0 s crew talk · cut ↺ put back');
    assert.equal(await page.textContent('#status-step'), 'Undo: Cut crew talk');
    // Bo's last line is in no segment; Ana's answers cover all her lines (line 0 is the interviewer's).
    assert.ok(p.logs.includes('[SEGNORM] g-bo: 1 run(s) of subject lines belong to no segment: lines 3'), p.logs.join('\n'));
    assert.ok(!p.logs.some((l) => /^\[SEGNORM\] g-ana: .*no segment/.test(l)));
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a run the service refuses: update required, a rejected request, a sign-in the server wants again', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const doc = project();
  doc.groups[1].transcript.interviewer_detected = true;
  // Ana was analysed before; Bo was not.
  doc.groups[0].analysis = { status: 'complete', raw: { segments: [{ lines: [1, 2], question_indices: [0], confidence: 0.5 }] }, brief_questions_used: [] };
  const p = await projectPage(doc);
  const { page } = p;
  const run = () => page.evaluate(() => __page.runAnalysisForAll());
  try {
    service.respond = answering({ analyze: () => ({ status: 426, body: { code: 'update_required' } }) });
    assert.equal(await run(), 'update-required');
    await page.waitForSelector('#update-modal:not([hidden])');
    assert.equal(await page.textContent('#update-modal-title'), 'Update required');
    assert.equal(await page.$eval('#progress-drawer', (d) => d.hidden || d.dataset.status !== 'processing'), true, 'no drawer left spinning');
    assert.equal(await page.evaluate(() => __page.interviewGroups()[1].analysis), null, 'nothing is marked for an update prompt');
    await page.click('#update-modal-later');

    service.respond = answering({ analyze: () => ({ status: 400, body: { error: { message: `no <b>such</b> model ${'x'.repeat(300)}` } } }) });
    assert.equal(await run(), 'failed');
    const d = await drawerNow(page);
    assert.deepEqual([d.label, d.status, d.detail.length], ['Analysis failed', 'error', 200]);
    assert.match(d.detail, /^Tobrel backend rejected request \(400\): no <b>such<\/b> model/);
    assert.equal(await page.$('#progress-drawer b'), null, 'the error is shown as text');
    const failed = await until('Bo failed in the saved project', () => { const s = p.saved(); return s.groups[1].analysis ? s : null; });
    assert.equal(failed.groups[0].analysis.status, 'complete', 'a complete analysis is kept');
    assert.deepEqual([failed.groups[1].analysis.status, failed.groups[1].analysis.failure_type], ['failed', 'api']);
    assert.match(failed.groups[1].analysis.error, /^Tobrel backend rejected request \(400\)/);

    // The core has no answer of its own for a sign-in the server wants again: the command's
    // refusal is given in the page, as the core would pass it on.
    await page.evaluate(() => {
      const invoke = window.tobrelInvoke;
      window.tobrelInvoke = (c, a) => (c === 'analyze_all_transcripts' ? Promise.reject(new Error(__page.TOBREL_SIGN_IN_REQUIRED)) : invoke(c, a));
    });
    assert.equal(await run(), 'sign-in');
    await page.waitForSelector('#alert-modal-ok');
    const alert = await page.$eval('#alert-modal-ok', (b) => b.closest('.modal, .modal-overlay, [role="dialog"]').textContent);
    assert.match(alert, /Couldn’t confirm your sign-in.*Check your connection, then run the analysis again\. If this keeps happening, sign out and sign in again from Account\./s);
    assert.equal(await page.$eval('#progress-drawer', (e) => e.hidden), true);
    assert.equal(p.saved().groups[1].analysis.error, 'TOBREL_SIGN_IN_REQUIRED');
    assert.equal(await page.evaluate(() => __page.analysisDrawerLock()), false);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
