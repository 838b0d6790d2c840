'use strict';

// The reconciliation block of a scripted project on the real core (tobrel-testhost): recorder
// files whose take numbers disagree with the camera log, a circled run with no file, answers
// kept with the project, a reopened project, clock outliers, and a refused reconciliation.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, screenshotPath, tempDir, CORE_WORK_MS, sharedForTests } = require('./support');
const { WORKSPACE_ANSWERS } = require('./records');

const media = tempDir('tobrel-reconcile-media-');
const stp = path.join(media, 'Hall.stp');
const shared = sharedForTests({ server: true, host: [undefined, { env: { TOBREL_PANEL_ANSWER: JSON.stringify([stp]) } }] });
test.after(() => fs.rmSync(media, { recursive: true, force: true }));

function makeRecording(name, { scene, take, startSecs, secs = 4 }) {
  const out = path.join(media, name);
  const takeLine = take ? `sTAKE=${take}\r\n` : '';
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=300:sample_rate=48000',
    '-t', String(secs), '-c:a', 'pcm_s16le', '-write_bext', '1', '-metadata', `time_reference=${startSecs * 48000}`,
    '-metadata', `comment=sSCENE=${scene}\r\n${takeLine}sSPEED=025.000-ND\r\n`, out]);
  return out;
}

const HOUR = 3600;
// Waits on the core's real reading of the drop: each file is probed twice, one after another, which
// on a machine loaded with other suites takes far longer than it does alone.
const CORE_WORK = { timeout: CORE_WORK_MS };

async function freshPage() {
  const opened = await openPage(shared.browser, shared.host.url, { fake: false });
  const { page } = opened;
  opened.warnings = [];
  page.on('console', (m) => { if (m.type() === 'warning') opened.warnings.push(m.text()); });
  await page.waitForSelector('#welcome-overlay:not([hidden])');
  await page.click('#welcome-dismiss');
  await page.waitForFunction(() => window.__fake === undefined && typeof __page.refreshReconciliation === 'function');
  // Every command the page sends, kept for the test to read.
  await page.evaluate(() => {
    const bridge = window.tobrelBridge;
    window.__sent = [];
    window.tobrelBridge = {
      invoke: (c, a) => { window.__sent.push({ c, a: JSON.parse(JSON.stringify(a || {})) }); return bridge.invoke(c, a); },
      listen: bridge.listen, version: bridge.version,
    };
  });
  return opened;
}

async function until(read, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = read();
    if (v || Date.now() > end) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('take numbers that disagree on three slates are one note; its answer is kept, saved, and reconciled again', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  // The recorder numbers each take one higher than the log does; slate 9's circled take rolled no sound.
  const wavs = [];
  const log = ['Slate,Take,Circled,Timecode In,Timecode Out,Description'];
  [['4', 11], ['5', 12], ['6', 13]].forEach(([slate, hour]) => {
    for (const take of [1, 2]) {
      wavs.push(makeRecording(`S${slate}_T${take}.WAV`, { scene: slate, take: String(take + 1), startSecs: hour * HOUR + (take - 1) * 300 }));
      log.push(`${slate},${take},${take === 2 ? 'TRUE' : 'FALSE'},${hour}:0${(take - 1) * 5}:00:00,${hour}:0${(take - 1) * 5}:30:00,SC ${slate}`);
    }
  });
  log.push('6,3,FALSE,13:10:00:00,13:10:30:00,SC 6', '9,1,TRUE,14:00:00:00,14:00:30:00,SC 9');
  const folder = path.join(media, 'delivery');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'camera_log.csv'), `${log.join('\n')}\n`);

  const { context, page, errors } = await freshPage();
  try {
    await page.evaluate(async (dir) => {
      await __page.showNewProjectDialog('scripted');
      await __page.importScriptDocsFolder(dir);
      __page.setProjectScripts([{ id: 'ls:4', slates: ['4', '5', '6'], title: 'Hall <b>', language: null, lines: [] }]);
    }, folder);
    // The import says what the folder lacked.
    await page.click('#confirm-modal-overlay button:has-text("OK")');
    await page.evaluate((paths) => __page.handleDroppedPaths(paths), wavs);
    await page.waitForFunction(() => __page.interviewGroups().length === 3 && (__page.lastScriptedPlans() || []).length === 3
      && __page.reconciliationReport() && __page.reconciliationReport().counts.files_total === 6
      && __page.reconciliationReport().rows.length === 3, null, CORE_WORK);

    const strip = await page.evaluate(() => {
      const el = document.getElementById('ingest-reconcile');
      return {
        hidden: el.hidden, loud: !!el.querySelector('.rc-strip.rc-tone-loud'), summary: el.querySelector('.rc-summary').textContent,
        detailsOpen: !el.querySelector('.rc-details').hidden, toggle: el.querySelector('.rc-toggle').textContent,
        inHand: __page.reconciliationReport().documents_in_hand,
      };
    });
    assert.deepEqual(strip, { hidden: false, loud: true, summary: '7 takes organized · 4 circled takes — 1 NOT PLACED · 6 audio files',
      detailsOpen: true, toggle: 'Details ▾', inHand: true });

    // The editor closes the details: a loud result no longer opens them by itself.
    await page.click('#ingest-reconcile .rc-toggle');
    await page.evaluate(() => __page.renderReconciliation());
    assert.equal(await page.isHidden('#ingest-reconcile .rc-details'), true);
    await page.click('#ingest-reconcile [data-rc-strip="notes"]');
    assert.equal(await page.isVisible('#ingest-reconcile .rc-exceptions'), true);

    const head = await page.textContent('#ingest-reconcile .rc-row .rc-headline');
    assert.equal(head, "Sound's take numbers disagree with the log on 3 slates — 6 of 6 files");
    await page.click('#ingest-reconcile .rc-row .rc-row-head');
    assert.deepEqual(await page.$$eval('#ingest-reconcile .rc-row .rc-member-head', (els) => els.map((e) => e.textContent)), ['4', '5', '6']);
    // The drop may still be read, and each reconciliation it brings redraws the block: the row
    // being read stays open.
    await page.evaluate(() => __page.renderReconciliation());
    assert.equal(await page.isVisible('#ingest-reconcile [data-rc-answer="0"]'), true);

    await page.click('#ingest-reconcile [data-rc-answer="0"]');
    // The first reconciliation that carries the answer, and a save after it.
    await page.waitForFunction(() => {
      const at = window.__sent.findIndex((x) => x.c === 'reconcile_scripted_project_command' && x.a.decisions.length);
      return at >= 0 && window.__sent.slice(at).some((x) => x.c === 'save_project');
    }, null, CORE_WORK);
    const again = await page.evaluate(() => window.__sent.find((x) => x.c === 'reconcile_scripted_project_command' && x.a.decisions.length).a.decisions);
    const want = ['4', '5', '6'].map((subject) => ({ kind: 'take_number', subject, action: 'acknowledge' }));
    assert.deepEqual(again, want);
    // The reconciliation that follows the answer hears it: the take-number note is silenced.
    await page.waitForFunction(() => !__page.reconciliationReport().rows.some((r) => r.kind === 'take_number'), null, CORE_WORK);
    // The save that follows the answer may still be writing.
    const saved = await until(() => {
      const doc = JSON.parse(fs.readFileSync(stp, 'utf8'));
      return doc.script_decisions.length ? doc : null;
    });
    assert.deepEqual(saved.script_decisions.map((d) => [d.kind, d.subject, d.action]), want.map((d) => [d.kind, d.subject, d.action]));
    assert.deepEqual(saved.groups.map((g) => [g.short_code, g.takes.length]), [['4', 2], ['5', 2], ['6', 3]]);

    // The same answer given again keeps one decision per slate.
    const row = await page.evaluate(() => __page.collapseNoteRows(
      ['4', '5', '6'].map((s) => ({ kind: 'take_number', disposition: 'reported', slate: s, subject: s, file_paths: [] })), {}));
    await page.evaluate(async (r) => { await __page.answerReconciliationRow(r[0], 'acknowledge', null); }, row);
    assert.equal(await page.evaluate(() => __page.scriptDecisions().length), 3);
    await page.evaluate(() => {
      if (document.querySelector('#ingest-reconcile .rc-details').hidden) __page.toggleReconcileDetail();
      __page.toggleReconcileExceptions(true);
    });
    await page.screenshot({ path: screenshotPath('reconcile-strip-details.png') });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a reopened project rebuilds its runs from the groups\' takes and derives the plans again', async (t) => {
  if (!shared.host || !fs.existsSync(stp)) { t.skip('needs the project saved by the test before'); return; }
  const { context, page, errors } = await freshPage();
  try {
    assert.equal(await page.evaluate((p) => __page.openProjectFromPicker(p), stp), true);
    await page.waitForFunction(() => __page.reconciliationReport() && !document.getElementById('ingest-reconcile').hidden, null, CORE_WORK);
    const state = await page.evaluate(() => {
      const plan = window.__sent.find((x) => x.c === 'plan_scripted_groups_command');
      const rec = window.__sent.filter((x) => x.c === 'reconcile_scripted_project_command').pop();
      return {
        inHand: __page.reconciliationReport().documents_in_hand,
        planRuns: plan.a.runs.map((r) => [r.slate, r.take, r.circled, r.row_index]),
        plans: rec.a.plans.map((p) => [p.slate, p.takes.length]),
        decisions: rec.a.decisions.length,
      };
    });
    assert.deepEqual(state, {
      inHand: false,
      planRuns: [['4', 1, false, 0], ['4', 2, true, 1], ['5', 1, false, 2], ['5', 2, true, 3], ['6', 1, false, 4], ['6', 2, true, 5], ['6', 3, false, 6]],
      plans: [['4', 2], ['5', 2], ['6', 3]],
      decisions: 3,
    });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a clock outlier waits for a re-sync unless its file already sits on a clock lane', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const near = makeRecording('S3_T1.WAV', { scene: '3', take: '1', startSecs: 10 * HOUR });
  const next = makeRecording('S3_T2.WAV', { scene: '3', take: '2', startSecs: 10 * HOUR + 300 });
  const far = makeRecording('S3_T3.WAV', { scene: '3', take: '3', startSecs: 12 * HOUR + 360 });
  const { context, page, errors } = await freshPage();
  try {
    await page.evaluate(() => __page.showNewProjectDialog('scripted'));
    await page.evaluate((paths) => __page.handleDroppedPaths(paths), [near, next, far]);
    await page.waitForFunction(() => __page.reconciliationReport()
      && __page.reconciliationReport().counts.clock_outliers.length === 1, null, CORE_WORK);
    const pendingWith = (lane) => page.evaluate(async ([laneId, p]) => {
      const f = __page.interviewGroups().flatMap((g) => g.files).find((x) => x.path === p);
      f.lane_id = laneId;
      const r = await __page.refreshReconciliation();
      return [r.counts.clock_outliers[0].pending, [...document.querySelectorAll('#ingest-reconcile .rc-line')].map((e) => e.textContent).filter((x) => x.includes('its clock'))];
    }, [lane, far]);
    const [pending, lines] = await pendingWith('REC');
    assert.equal(pending, true);
    assert.match(lines[0], /^⚠S3_T3\.WAV — its clock is 2 h 1 min from the rest of slate 3; placed by the sound it rolled with — re-sync 3 to apply$/);
    for (const lane of ['REC~clock', 'REC~clock2']) assert.equal((await pendingWith(lane))[0], false, lane);
    assert.equal((await pendingWith('REC~clockx'))[0], true);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a refused reconciliation is logged and hides the block', async () => {
  const result = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'ref', 'script_docs', 'reconcile', 'take_numbers.json'), 'utf8'));
  const table = { ...WORKSPACE_ANSWERS, reconcile_scripted_project_command: { result } };
  const { context, page, errors } = await openPage(shared.browser, shared.server.url, { fake: { table } });
  const warnings = [];
  page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
  try {
    await page.waitForFunction(() => typeof __page.refreshReconciliation === 'function');
    const shown = () => page.evaluate(() => !document.getElementById('ingest-reconcile').hidden);
    await page.evaluate(async () => {
      __page.setProjectScripts([{ id: 'ls:4', slates: ['4'], title: 'Hall', lines: [] }]);
      __page.setLastScriptedPlans([{ slate: '4', takes: [{ slate: '4', take: 1 }] }]);
      __page.setScriptedRuns([{ slate: '4', take: 1 }]);
      await __page.refreshReconciliation();
    });
    assert.equal(await shown(), true);
    await page.evaluate(async () => {
      window.__fake.table.reconcile_scripted_project_command = { error: 'the core said no' };
      await __page.refreshReconciliation();
    });
    assert.equal(await shown(), false);
    assert.equal(await page.evaluate(() => __page.reconciliationReport()), null);
    assert.ok(warnings.some((w) => w.startsWith('[SCRIPTED] reconciliation failed:') && w.includes('the core said no')), warnings.join('\n'));

    // An answer asked for a project that has since been closed is dropped, attachments and all.
    await page.evaluate((r) => {
      window.__fake.table.reconcile_scripted_project_command = { held: true, result: { ...r, attachments: [{ slate: '4', script_id: 'ls:4', applied: true }] } };
      __page.setInterviewGroups([{ id: 'g4', short_code: '4', files: [], takes: [] }]);
      window.__late = __page.refreshReconciliation();
    }, result);
    await page.waitForFunction(() => window.__fake.held.reconcile_scripted_project_command.length === 1);
    const late = await page.evaluate(async () => {
      const groups = __page.interviewGroups();
      __page.resetToEmptyState();
      window.__fake.release('reconcile_scripted_project_command');
      return [await window.__late, groups[0].script_id ?? null, __page.reconciliationReport()];
    });
    assert.deepEqual(late, [null, null, null]);
    assert.equal(await shown(), false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
