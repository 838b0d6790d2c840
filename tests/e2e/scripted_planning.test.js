'use strict';

// A scripted project on the real core (tobrel-testhost): recorder WAVs that name their scene,
// camera clips and the script supervisor's camera log become one group per slate from the
// core's plans, each camera in its slate's group (one placed by the sound files, one by the log).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, screenshotPath, tempDir, SOURCE_DIR, CORE_WORK_MS, sharedForTests } = require('./support');

const shared = sharedForTests({ host: true });
const media = tempDir('tobrel-scripted-media-');
test.after(() => fs.rmSync(media, { recursive: true, force: true }));

// A recorder file: broadcast-WAV time reference at 48 kHz and the recorder's comment block.
function makeRecording(name, { scene, take, startSecs, secs = 20 }) {
  const out = path.join(media, name);
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=300:sample_rate=48000',
    '-t', String(secs), '-c:a', 'pcm_s16le', '-write_bext', '1', '-metadata', `time_reference=${startSecs * 48000}`,
    '-metadata', `comment=sSCENE=${scene}\r\nsTAKE=${take}\r\nsSPEED=025.000-ND\r\n`, out]);
  return out;
}

// A camera clip with its scratch track: a clip without any sound track and no recorder under it
// would go to the B-roll door at the drop instead.
function makeClip(name, tc) {
  const out = path.join(media, name);
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=96x54:rate=25',
    '-f', 'lavfi', '-i', 'anullsrc=r=48000:cl=mono', '-t', '3', '-timecode', tc, '-c:v', 'libx264',
    '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', out]);
  return out;
}

// The shoot: slate 12's recording with a camera over it, slate 14's with a camera inside its
// logged run, and the delivery folder with the camera log.
let shoot = null;
function scriptedShoot() {
  if (shoot) return shoot;
  const s12 = makeRecording('S12_T1.WAV', { scene: '12', take: '1', startSecs: 10 * 3600 });
  const s14 = makeRecording('S14_T2.WAV', { scene: '14-PU', take: '2', startSecs: 12 * 3600 });
  // Over slate 12's recording; the other lies only inside slate 14's logged run.
  const bySound = makeClip('A001_C001.mov', '10:00:05:00');
  const byLog = makeClip('A001_C002.mov', '11:00:05:00');
  const folder = path.join(media, 'delivery');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'camera_log.csv'), 'Slate,Take,Circled,Timecode In,Timecode Out,Description\n'
    + '12,1,TRUE,10:00:00:00,10:00:30:00,SC 12 ENG\n14,2,FALSE,11:00:00:00,11:01:00:00,SC 14 SPA\n');
  shoot = { drop: [s12, bySound, s14, byLog], folder };
  return shoot;
}

// Hands the core's planning answers to the page in an order of the test's choosing. Every
// question still goes to the core when the page asks it; what is held is its answer. Only the
// first dropped file is read at once: the others are read once `readRestWhen` holds, so the
// first questions are asked of that file alone.
//   late:  questions asked after an answer came in are held until release(); the other files
//          are read once one is held, so they arrive while that question is out.
//   stale: every question is held; the other files are read once two are held.
//          release() hands over the first question's answer; releaseRest() the others, newest
//          first, so the oldest answer (of the first file alone) comes last.
function installPlanGate(page, order) {
  return page.evaluate((order) => {
    const invoke = window.tobrelInvoke;
    const held = [];
    let delivered = 0;
    let open = false;
    let readRest;
    const restMayBeRead = new Promise((resolve) => { readRest = resolve; });
    let reads = 0;
    const hand = async (h) => {
      const got = await h.answer;
      if ('error' in got) h.reject(got.error); else h.resolve(got.value);
      delivered += 1;
      // The page's own continuation of that answer runs before anything else is handed over.
      await new Promise((resolve) => setTimeout(resolve, 0));
    };
    window.tobrelInvoke = (command, args) => {
      if (command === 'read_file_metadata') {
        reads += 1;
        return reads === 1 ? invoke(command, args) : restMayBeRead.then(() => invoke(command, args));
      }
      if (command !== 'plan_scripted_groups_command') return invoke(command, args);
      const answer = invoke(command, args).then((value) => ({ value }), (error) => ({ error }));
      const hold = !open && (order === 'stale' || delivered > 0);
      if (!hold) return answer.then((got) => { delivered += 1; if ('error' in got) throw got.error; return got.value; });
      return new Promise((resolve, reject) => {
        held.push({ answer, resolve, reject });
        if (held.length === (order === 'stale' ? 2 : 1)) readRest();
      });
    };
    window.__planGate = {
      held: () => held.length,
      async release() { open = true; if (held.length) await hand(held.shift()); },
      async releaseRest() { open = true; while (held.length) await hand(held.pop()); },
    };
  }, order);
}

const plansAndGroups = (page) => page.evaluate(() => ({
  plans: __page.lastScriptedPlans().map((p) => [p.slate, p.whisper_language, p.file_paths.map((f) => f.split('/').pop()),
    p.joins.map((j) => [j.take_index, j.take_number_corroborates])]),
  groups: __page.interviewGroups().map((g) => [g.short_code, g.files.map((f) => f.path.split('/').pop())]),
}));
const WANT = {
  plans: [
    ['12', null, ['S12_T1.WAV', 'A001_C001.mov'], [[0, true]]],
    ['14', 'es', ['S14_T2.WAV', 'A001_C002.mov'], [[null, null]]],
  ],
  groups: [['12', ['S12_T1.WAV', 'A001_C001.mov']], ['14', ['S14_T2.WAV', 'A001_C002.mov']]],
};
const twoSlatesFormed = (page) => page.waitForFunction(() => (__page.lastScriptedPlans() || []).length === 2
  && __page.interviewGroups().length === 2, null, { timeout: CORE_WORK_MS });

// The answers as the core gives them, and two orders a busy machine can give them in: an answer
// to a question asked before the last files came in arrives after the drop has ended, and the
// answer to the oldest question (of the first file alone) arrives after the slates have formed.
const ORDERS = [
  { order: null, what: 'as they come' },
  { order: 'late', what: 'a question out while the other files come in, answered after the drop' },
  { order: 'stale', what: 'the oldest answer last, after the slates formed' },
];

for (const { order, what } of ORDERS) {
  test(`recorder files, cameras and a camera log are grouped by slate from the core's plans (answers ${what})`, async (t) => {
    if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
    const { drop, folder } = scriptedShoot();
    shared.host.resetData();
    const { context, page, errors } = await openPage(shared.browser, shared.host.url, { fake: false });
    try {
      await page.waitForSelector('#welcome-overlay:not([hidden])');
      await page.click('#welcome-dismiss');
      await page.waitForFunction(() => window.__fake === undefined && !!window.__page && typeof __page.projectEpoch === 'function');
      const imported = await page.evaluate(async (dir) => {
        await __page.showNewProjectDialog('scripted');
        const ok = await __page.importScriptDocsFolder(dir);
        return [ok, (__page.scriptedRuns() || []).map((r) => [r.slate, r.tc_in])];
      }, folder);
      assert.deepEqual(imported, [true, [['12', '10:00:00:00'], ['14', '11:00:00:00']]]);
      if (order) await installPlanGate(page, order);
      await page.evaluate((paths) => __page.handleDroppedPaths(paths), drop);
      if (order) {
        assert.ok(await page.evaluate(() => window.__planGate.held()) >= 1, 'no planning answer was held');
        await page.evaluate(() => window.__planGate.release());
      }
      await twoSlatesFormed(page);
      if (order) {
        await page.evaluate(() => window.__planGate.releaseRest());
        // Whatever came late: the slates stay formed from the plans of every file.
        assert.deepEqual(await plansAndGroups(page), WANT);
      }
      // The plans stop being asked for once they agree with the groups.
      await page.waitForFunction(() => !__page.scriptedPlanningOut(), null, { timeout: CORE_WORK_MS });
      assert.deepEqual(await plansAndGroups(page), WANT);
      if (!order) await page.screenshot({ path: screenshotPath('scripted-planning-core.png') });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}

// Planning answers the page cannot tell from the last but by the order of their keys (as a
// transport that rebuilds objects hands them over), or that differ every time (a core whose answer
// drifts): a regroup by the editor's gesture asks for plans once, and the page settles.
const ANSWERS = [
  { how: 'reordered', what: 'equal but for the order of their keys' },
  { how: 'drifting', what: 'different every time' },
];
for (const { how, what } of ANSWERS) {
  test(`planning answers ${what}: a regroup asks for plans once and the page settles`, async (t) => {
    if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
    const { drop, folder } = scriptedShoot();
    const { context, page, errors } = await welcomedPage();
    try {
      await scriptedProjectOf(page, folder, drop);
      await twoSlatesFormed(page);
      await page.waitForFunction(() => !__page.scriptedPlanningOut(), null, { timeout: CORE_WORK_MS });
      await page.evaluate((how) => {
        const invoke = window.tobrelInvoke;
        // Every object's keys reversed on every other answer, each value as it was.
        const reorder = (v, flip) => {
          if (Array.isArray(v)) return v.map((x) => reorder(x, flip));
          if (!v || typeof v !== 'object') return v;
          const keys = Object.keys(v);
          return Object.fromEntries((flip ? keys.reverse() : keys).map((k) => [k, reorder(v[k], flip)]));
        };
        window.__plansAsked = 0;
        window.tobrelInvoke = (command, args) => {
          const answer = invoke(command, args);
          if (command !== 'plan_scripted_groups_command') return answer;
          const n = ++window.__plansAsked;
          return answer.then((plans) => (how === 'reordered' ? reorder(plans, n % 2 === 1)
            : plans.map((p) => ({ ...p, clock_outliers: [...p.clock_outliers, { path: `/round/${n}`, filename: '', gap_secs: n, nearest: '' }] }))));
        };
      }, how);
      // The groups as the gesture's own regroup left them, before any planning answer is in.
      await page.evaluate(() => document.getElementById('day-separation-toggle').addEventListener('change', () => {
        window.__regrouped = __page.interviewGroups().slice();
      }));
      await page.click('#day-separation-control label.toggle');
      // A page that regroups after each of its own refreshes asks without end: a few asks are enough to tell.
      await page.waitForFunction(() => window.__plansAsked > 0 && (!__page.scriptedPlanningOut() || window.__plansAsked > 5), null, { timeout: CORE_WORK_MS });
      assert.equal(await page.evaluate(() => window.__plansAsked), 1);
      // An answer equal to the plans the groups were built from rebuilds nothing.
      const rebuilt = await page.evaluate(() => __page.interviewGroups().some((g, i) => g !== window.__regrouped[i]));
      assert.equal(rebuilt, how === 'drifting');
      assert.deepEqual((await plansAndGroups(page)).groups, WANT.groups);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}

// The page on a fresh core, past the welcome.
async function welcomedPage() {
  shared.host.resetData();
  const opened = await openPage(shared.browser, shared.host.url, { fake: false });
  try {
    await opened.page.waitForSelector('#welcome-overlay:not([hidden])');
    await opened.page.click('#welcome-dismiss');
    await opened.page.waitForFunction(() => window.__fake === undefined && !!window.__page && typeof __page.projectEpoch === 'function');
  } catch (e) {
    await opened.context.close();
    throw e;
  }
  return opened;
}

// A new scripted project of a delivery folder without an editor log (the import says so, and the
// editor closes that notice), then the media dropped.
async function scriptedProjectOf(page, folder, paths) {
  await page.evaluate(async (dir) => {
    await __page.showNewProjectDialog('scripted');
    await __page.importScriptDocsFolder(dir);
  }, folder);
  await page.click('#alert-modal-ok');
  await page.evaluate((dropped) => __page.handleDroppedPaths(dropped), paths);
}

const HOUR = 3600;
const CORE_WORK = { timeout: CORE_WORK_MS };
const tc = (secs) => [Math.floor(secs / HOUR), Math.floor(secs / 60) % 60, secs % 60].map((n) => String(n).padStart(2, '0')).join(':') + ':00';

test('two cameras on every take: the Analysis tab counts each take and circle once, as the core does', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  // A delivery folder as a supervisor hands it over: a lined script of slates 101 and 102 and the
  // camera log, camera A's runs then camera B's. Slate 101: a false start and a circled take;
  // slate 102: one circled take. Camera B's runs start two seconds after camera A's and end two before.
  const folder = path.join(media, 'two-camera-delivery');
  fs.mkdirSync(folder);
  execFileSync('/usr/bin/python3', [path.join(SOURCE_DIR, 'tests/fixtures/script_docs/make_pdfs.py'), '--paperwork', folder]);
  for (const extra of ['editor_log.pdf', 'call_sheet.pdf', 'scan.pdf']) fs.rmSync(path.join(folder, extra));
  const takes = [['101', 1, false, 11 * HOUR], ['101', 2, true, 11 * HOUR + 300], ['102', 1, true, 12 * HOUR]];
  const wavs = takes.map(([slate, take, , start]) => makeRecording(`S${slate}_T${take}.WAV`, { scene: slate, take: String(take), startSecs: start, secs: 4 }));
  const log = ['Camera,Roll,Slate,Take,Circled,Timecode In,Timecode Out,Description'];
  for (const [camera, roll, lead] of [['A', 'A001', 0], ['B', 'B001', 2]]) {
    for (const [slate, take, circled, start] of takes) {
      log.push(`${camera},${roll},${slate},${take},${circled ? 'TRUE' : 'FALSE'},${tc(start + lead)},${tc(start + 30 - lead)},SC ${slate}`);
    }
  }
  fs.writeFileSync(path.join(folder, 'camera_log.csv'), `${log.join('\n')}\n`);

  const { context, page, errors } = await welcomedPage();
  try {
    await scriptedProjectOf(page, folder, wavs);
    await page.waitForFunction(() => __page.interviewGroups().length === 2 && (__page.lastScriptedPlans() || []).length === 2
      && __page.reconciliationReport() && __page.reconciliationReport().counts.files_total === 3, null, CORE_WORK);

    // Both cameras' runs are the project's take records; the core counts three takes, two circled.
    const records = await page.evaluate(() => __page.interviewGroups().map((g) => [g.short_code, g.script_id, g.takes.map((x) => `${x.camera}${x.take}`).sort()]));
    assert.deepEqual(records, [['101', 'script-101', ['A1', 'A2', 'B1', 'B2']], ['102', 'script-102', ['A1', 'B1']]]);
    const counts = await page.evaluate(() => __page.reconciliationReport().counts);
    assert.deepEqual([counts.takes, counts.circled_total], [3, 2]);
    assert.match(await page.textContent('#ingest-reconcile .rc-summary'), /^3 takes organized · 2 circled takes/);

    // The script list on the Analysis tab: each script's takes and circles once, whichever camera.
    await page.click('#tab-analysis');
    const row = (id) => `#analysis-subject-list .script-row[data-script-id="${id}"] .script-row-meta`;
    await page.waitForSelector(row('script-102'));
    assert.match(await page.innerText(row('script-101')), /(^|· )2 takes · ★1$/);
    assert.match(await page.innerText(row('script-102')), /(^|· )1 take · ★1$/);
    await page.screenshot({ path: screenshotPath('scripted-two-cameras.png') });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
