'use strict';

// The request the Export tab sends is the one the core's export records are written against. For
// each request fixture the page is given the project the fixture stands for (its groups in the
// page's own form, the card editor's cards and state, scripts, B-roll, names and options), the
// Export button is pressed, and what reaches generate_and_export must equal the fixture; then
// tobrel-testhost runs that very request, and the run must start rather than refuse an argument.
//
// The fixtures are also the core's decoding cases, so a few of their parts are forms no page
// sends (a group with no transcript, a malformed B-roll pair, a null card order). `APART` names
// each such part with the form the tab sends instead; everything else must match as it stands.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { openPage, tempDir, BUILD_DIR, sharedForTests } = require('./support');
const { WORKSPACE_ANSWERS, projectRecord, openFakeProject } = require('./records');
const { readRequestFixture: readFixture, putFixtureProject } = require('./export_kit');
const TESTHOST = path.join(BUILD_DIR, 'tobrel-testhost');
const copy = (v) => JSON.parse(JSON.stringify(v));

// The page's own records of a group, which the core does not read: the wire fields beside them
// carry what it needs, and the fixtures hold stand-ins of other shapes there.
const PAGE_RECORDS = ['speech_map', 'sync_result', 'transcription_source'];
const ALL_ON = {
  include_sync: true, include_bins: true, include_tobrels: true, include_hero: true, include_otb: true, include_transcripts: true,
  include_full_story: true, include_anchors: true, include_scripts: true, include_broll: true, include_broll_suggested: true,
};
// Wire fields of a group the page holds nothing for.
const WIRE_DEFAULTS = {
  speech_map_entries: [], silence_threshold_secs: 0, transcription_lane_ids: [], concat_duration_secs: 0, concat_layout_secs: [],
  concat_start_secs: 0, file_offsets: [], sync_reference_file: '', refusals: [], lane_offsets_manual: {},
};
const POLICY_DEFAULTS = { cut_by_default: true, review_over_secs: 5, min_secs: 3 };

const dropGroups = (r, ids) => { r.groups = r.groups.filter((g) => !ids.includes(g.id)); };
function interviewParts(r) {
  // Neither has a finished transcript: the tab exports analysed groups only.
  dropGroups(r, ['grp-cafe', 'grp-dots']);
  // With no B-roll switch on the page every switch goes out on; the core ships no B-roll without clips.
  r.sectionFlags = { ...ALL_ON };
  // The editor orders the Selects card's subjects; the tab sends that order when none is saved.
  r.subjectOrder.push({ card_id: 'hero-quotes', subject_ids: ['grp-ab'] });
  // Scripts go out only with a scripted group.
  delete r.scripts;
}
const APART = {
  interview(r) {
    interviewParts(r);
    delete r.broll;
  },
  broll(r) {
    interviewParts(r);
    // A clip carried with nothing but its path goes out with every field the tab writes.
    Object.assign(r.broll.clips[9], { bin_id: null, subject_tag: null, subject_name: null, needs_input: false, duplicate_of: null });
    // A pair that is not an object is the core's lenient-list case; the tab leaves it out.
    r.broll.suggested.splice(2, 1);
    // Counted, not carried: of the clips that can ship only 001_C003.mov has neither bin nor tag.
    r.broll.unsorted_at_export = 1;
  },
  scripted(r) {
    Object.assign(r.groups[0], WIRE_DEFAULTS);
    r.cardOrder = [];
    r.sectionFlags = { ...ALL_ON };
    r.pausePolicy = { ...POLICY_DEFAULTS };
    // Only non-empty texts are written.
    delete r.scripts[0].source;
    delete r.scripts[0].document_path;
    delete r.broll;
  },
  document_script(r) {
    Object.assign(r.groups[0], WIRE_DEFAULTS);
    r.sectionFlags = { ...ALL_ON };
    // Written only when there are any.
    delete r.scripts[0].notes;
    delete r.scripts[0].context;
    delete r.broll;
  },
};

function expectedOf(name, fixture) {
  const r = copy(fixture);
  APART[name](r);
  for (const g of r.groups) for (const k of PAGE_RECORDS) delete g[k];
  return r;
}

const shared = sharedForTests({ server: true });

// The page holding the fixture's project, on the recorded bridge.
async function fixturePage(fixture) {
  const opened = await openPage(shared.browser, shared.server.url, {
    fake: { table: { ...WORKSPACE_ANSWERS, pick_export_location: { result: fixture.exportDir },
      generate_and_export: { held: true, result: null } }, storage: { tobrel_welcome_seen: '1' } },
  });
  const { page } = opened;
  await page.waitForFunction(() => typeof __page.populateExportTab === 'function');
  await openFakeProject(page, projectRecord([]));
  await putFixtureProject(page, fixture);
  return opened;
}

async function sentRequest(page, fixture) {
  await page.waitForSelector('#export-handles', { state: 'attached', timeout: 5000 });
  await page.click('[data-fold="cuts"] summary');
  await page.fill('#export-handles', String(fixture.handlesFrames));
  await page.click('#btn-export-primary');
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'generate_and_export'), null, { timeout: 5000 });
  return page.evaluate(() => JSON.parse(JSON.stringify(window.__fake.calls.find((c) => c.command === 'generate_and_export').args)));
}

// The request through `tobrel-testhost invoke generate_and_export`, into a folder of the test's.
function runOnCore(request) {
  const dir = tempDir('tobrel-contract-');
  try {
    const file = path.join(dir, 'request.json');
    fs.writeFileSync(file, JSON.stringify({ ...request, exportDir: path.join(dir, 'out', path.basename(request.exportDir)) }));
    const run = spawnSync(TESTHOST, ['invoke', 'generate_and_export', `@${file}`], {
      encoding: 'utf8', timeout: 120000, env: { ...process.env, HOME: dir, XDG_CACHE_HOME: path.join(dir, 'cache'), XDG_DATA_HOME: path.join(dir, 'data') },
    });
    return { status: run.status, stderr: run.stderr || '' };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

for (const name of Object.keys(APART)) {
  test(`the ${name} fixture is the request the tab sends, and the core runs it`, async () => {
    const fixture = readFixture(name);
    const { context, page, errors } = await fixturePage(fixture);
    let sent;
    try {
      sent = await sentRequest(page, fixture);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
    const asSent = copy(sent);
    for (const g of asSent.groups) for (const k of PAGE_RECORDS) delete g[k];
    assert.deepEqual(asSent, expectedOf(name, fixture));

    if (!fs.existsSync(TESTHOST)) return;
    const { status, stderr } = runOnCore(sent);
    assert.doesNotMatch(stderr, /invalid args/);
    // The fixtures name media that is not on this machine: the run starts, reports its first
    // phase and may then fail on the media, but it never refuses the request.
    assert.ok(status === 0 || /^event export-progress /m.test(stderr), stderr.slice(-2000));
  });
}

test('a project with nothing analysed sends nothing', async () => {
  const fixture = readFixture('empty');
  const { context, page, errors } = await fixturePage(fixture);
  try {
    await page.waitForSelector('#export-center-content .empty-state');
    assert.equal(await page.$eval('#btn-export-primary', (b) => b.disabled), true);
    await page.evaluate(() => __page.runExport());
    assert.deepEqual(await page.evaluate(() => window.__fake.calls.filter((c) => /export/.test(c.command)).map((c) => c.command)), []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
