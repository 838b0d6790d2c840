'use strict';

// A documentary shoot as an editor brings it in, card by card, against the real core
// (tobrel-testhost): camera A at 23.976 (A001, and a B-roll clip with an awkward name four
// minutes later), camera B at 29.97 drop frame (B001, and B002 whose timecode is 9.6 s off and
// whose scratch mic hears only the room), and a two-channel broadcast-WAV recorder with iXML
// track names from 09:15. The clips are made with ffmpeg at test time.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openPage, screenshotPath, tempDir, sharedForTests, holdAnswers, CORE_WORK_MS } = require('./support');
const kit = require('./shoot_kit');

const shared = sharedForTests({ host: true });
const shoot = tempDir('tobrel-doc-shoot-');
test.after(() => fs.rmSync(shoot, { recursive: true, force: true }));

const BROLL = 'A002 harbour café & "dawn".mov';
const DAY_START = (9 * 3600 + 15 * 60) * 48000; // the recorder's first sample, 09:15:00

let cards = null;
function makeShoot() {
  if (cards) return cards;
  // A001 and B001 roll 10 s after the recorder; B002 rolls 55 s after it, but its label says 9.6 s
  // later than that, and its scratch mic hears a quiet room that matches nothing.
  const camera = (...a) => kit.camera(shoot, ...a);
  camera('CARD_A', 'A001.mov', '24000/1001', '09:15:10:00', 40, kit.room(10, 40));
  camera('CARD_A', BROLL, '24000/1001', '09:19:10:00', 8, 'anoisesrc=d=9:c=white:r=48000:s=99:a=0.05');
  camera('CARD_B', 'B001.mov', '30000/1001', '09:15:10;00', 40, kit.room(10, 40));
  camera('CARD_B', 'B002.mov', '30000/1001', '09:16:04;18', 20, 'anoisesrc=d=21:c=brown:r=48000:s=42:a=0.01');
  kit.recorder(shoot, 'SOUND', 'R001.WAV', 90, DAY_START);
  cards = ['CARD_A', 'CARD_B', 'SOUND'].map((c) => path.join(shoot, c));
  return cards;
}

// A documentary project made on the welcome screen, as a first launch does.
async function documentaryPage() {
  shared.host.resetData();
  const opened = await openPage(shared.browser, shared.host.url, { fake: false, viewport: { width: 1600, height: 1000 } });
  await opened.page.waitForSelector('#welcome-overlay:not([hidden])');
  await opened.page.click('#launcher-create');
  await opened.page.waitForFunction(() => __page.isProjectCreated() && typeof __page.runSyncCheck === 'function');
  return opened;
}

// A folder dropped on the window: the drop's own entry, with the path a file manager gives.
async function addFolder(page, folder) {
  await page.evaluate((p) => __page.handleDroppedPaths([p]), folder);
  await page.waitForFunction(() => !__page.ingestInFlight());
}

// Once every camera and recorder file of the project has its lane.
const lanesIn = (page) => page.waitForFunction(() => __page.interviewGroups().every((g) =>
  g.files.every((f) => (f.file_type !== 'video' && f.file_type !== 'audio') || f.lane_id)), null, { timeout: CORE_WORK_MS });

// What the timeline draws: each clip's row, and for each group the rows it draws and the lanes
// its files are on.
const drawn = (page) => page.evaluate(() => {
  const out = {};
  for (const block of document.querySelectorAll('.tl-block')) {
    const g = __page.interviewGroups().find((x) => x.id === block.dataset.groupId);
    const labels = [...block.querySelectorAll('.tl-labels .tl-label-text')].map((e) => e.textContent);
    const rows = {};
    [...block.querySelectorAll('.tl-lanes .tl-lane')].forEach((lane, i) => {
      for (const c of lane.querySelectorAll('.tl-clip')) rows[c.dataset.path.split('/').pop()] = labels[i];
    });
    const cams = new Set(g.files.filter((f) => f.file_type === 'video').map((f) => f.lane_id));
    out[g.id] = { rows, cameraRows: labels.filter((l) => /-cam$/.test(l)), cameraLanes: cams.size,
      laneOf: Object.fromEntries(g.files.map((f) => [f.filename, f.lane_id])) };
  }
  return out;
});

// Clips of one lane share one row, and there are as many camera rows as camera lanes.
function assertRowsFollowLanes(seen, when) {
  for (const [id, g] of Object.entries(seen)) {
    assert.equal(g.cameraRows.length, g.cameraLanes, `${when}: ${id} draws ${g.cameraRows.join(', ')} for ${g.cameraLanes} camera lanes`);
    const rowOfLane = new Map();
    for (const [name, row] of Object.entries(g.rows)) {
      const lane = g.laneOf[name];
      if (!rowOfLane.has(lane)) rowOfLane.set(lane, row);
      assert.equal(row, rowOfLane.get(lane), `${when}: ${name} is drawn on ${row}, its lane's clips on ${rowOfLane.get(lane)}`);
    }
    assert.equal(new Set(rowOfLane.values()).size, rowOfLane.size, `${when}: two lanes share a row in ${id}`);
  }
}

test('each camera\'s clips stay on its own row as the cards come in and after sync, and the inspector and drawer count those rows', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const [cardA, cardB, sound] = makeShoot();
  const { context, page, errors } = await documentaryPage();
  try {
    await addFolder(page, cardA);
    await lanesIn(page);
    const first = await drawn(page);
    assertRowsFollowLanes(first, 'after the first card');
    // Camera A's two clips (while the B-roll clip is still among them) are camera A's one row.
    const g0 = Object.values(first)[0];
    if (g0.rows[BROLL]) assert.deepEqual([g0.rows['A001.mov'], g0.rows[BROLL]], ['A-cam', 'A-cam']);
    await page.screenshot({ path: screenshotPath('shoot-first-card.png') });

    await addFolder(page, cardB);
    await addFolder(page, sound);
    await lanesIn(page);
    assertRowsFollowLanes(await drawn(page), 'with every card in');

    const group = await page.evaluate(() => __page.interviewGroups().find((g) => g.files.some((f) => f.filename === 'R001.WAV')).id);
    await page.click(`#sources-list .group-block[data-group-id="${group}"] [data-act="select-group"]`);
    // Sync waits for the interview's name.
    await page.click(`#sources-list .group-block[data-group-id="${group}"] .group-name-input`);
    await page.keyboard.type('Ana');
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => !document.getElementById('btn-confirm').disabled && /sync/i.test(document.getElementById('btn-confirm').textContent),
      null, { timeout: 20000 });
    await page.click('#btn-confirm');
    await page.waitForFunction(() => /^Sync complete/.test(document.getElementById('status-step').textContent), null, { timeout: CORE_WORK_MS });
    await lanesIn(page);
    const synced = await drawn(page);
    assertRowsFollowLanes(synced, 'after sync');
    const g = synced[group];
    assert.equal(g.rows['B002.mov'], g.rows['B001.mov'], 'B002 is on camera B\'s row');
    const rows = g.cameraRows;

    // The inspector and the drawer name the rows the timeline draws, no more.
    await page.waitForSelector('#inspector-content');
    const cameras = await page.$eval('#inspector-content', (e) => (/Cameras \d+ · [^\n]*?(?= Audio| Short|$)/.exec(e.innerText.replace(/\s+/g, ' ')) || [''])[0]);
    assert.equal(cameras, `Cameras ${rows.length} · ${rows.join(', ')}`);
    const tiles = await page.$$eval('#sync-frames-row .sync-tile[data-type="video"] .tile-label', (l) => l.map((e) => e.textContent));
    assert.deepEqual(tiles, rows.map((r) => `CAM ${r[0]}`));
    await page.screenshot({ path: screenshotPath('shoot-synced.png') });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: screenshotPath('shoot-synced-1280.png') });

    // The B-roll folds are one Tab stop each: from the subject's short code in Sources, and from
    // the interview's fold on the timeline.
    const focused = () => page.evaluate(() => document.activeElement.dataset.bact || document.activeElement.className);
    await page.waitForSelector('#sources-list [data-bact="fold-section"]');
    await page.focus(`#sources-list .group-block[data-group-id="${group}"] .group-code-input`);
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'fold-section');
    await page.focus(`.tl-block[data-group-id="${group}"] .tl-fold[data-act="fold"]`);
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'fold-block');

    // B002's sound matched nothing, so only its label (9.6 s off) placed it: the drawer does not
    // call it locked, as it does B001, which was heard.
    const cameraB = () => page.$eval('#sync-match-row', (e) => e.innerText.split('\n').slice(e.innerText.split('\n').indexOf('CAM B')).slice(0, 3));
    await page.click('#sync-drawer-body [data-act="details"]');
    await page.click('#sync-perclip-rows [data-act="scrub"][data-path$="/B002.mov"]');
    await page.waitForFunction(() => /not confirmed by sound/.test(document.getElementById('sync-match-row').innerText));
    assert.deepEqual(await cameraB(), ['CAM B', '+1936 fr', 'TC-placed · not confirmed by sound']);
    await page.screenshot({ path: screenshotPath('shoot-b002-1280.png') });
    await page.click('#sync-perclip-rows [data-act="scrub"][data-path$="/B001.mov"]');
    await page.waitForFunction(() => /TC-locked/.test(document.getElementById('sync-match-row').innerText));
    assert.deepEqual(await cameraB(), ['CAM B', '+300 fr', 'TC-locked']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('Move to new group keeps the sync of the files that stay, and Undo puts the file back with the sync as it was', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const [, cardB, sound] = makeShoot();
  const { context, page, errors } = await documentaryPage();
  const groups = () => page.evaluate(() => __page.interviewGroups().map((g) => ({
    files: g.files.map((f) => f.filename),
    status: g.sync_result ? g.sync_result.status : null,
    offsets: g.sync_result ? Object.fromEntries((g.sync_result.file_offsets || []).map((o) => [o.file_path.split('/').pop(), o.offset_ms])) : null,
  })));
  try {
    await addFolder(page, cardB);
    await addFolder(page, sound);
    await page.evaluate(() => __page.runSyncCheck());
    const [before] = await groups();
    assert.deepEqual(before.files, ['B001.mov', 'B002.mov', 'R001.WAV']);
    assert.ok(before.status && before.status !== 'failed', before.status);
    // The sync moved B001 off its label, onto the recorder: 10 s after its first sample.
    assert.ok(Math.abs(before.offsets['B001.mov'] - 10000) < 40, JSON.stringify(before.offsets));

    const row = '#sources-list .file-row[data-path$="/B002.mov"]';
    // The group's files show once it is unfolded.
    if (!(await page.isVisible(row))) await page.click('#sources-list .group-block [data-act="fold"]');
    await page.click(row, { button: 'right' });
    await page.click('.ctx-menu .ctx-item:has-text("Move to new group")');
    await page.waitForFunction(() => __page.interviewGroups().length === 2);
    await lanesIn(page);
    const [kept, moved] = await groups();
    assert.deepEqual([kept.files, moved.files], [['B001.mov', 'R001.WAV'], ['B002.mov']]);
    assert.equal(kept.status, before.status);
    assert.deepEqual(kept.offsets, { 'B001.mov': before.offsets['B001.mov'], 'R001.WAV': before.offsets['R001.WAV'] });
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Undo: Move B002.mov to new group');

    await page.evaluate(() => window.handleMenuAction('undo'));
    await page.waitForFunction(() => __page.interviewGroups().length === 1);
    const [back] = await groups();
    assert.deepEqual(back, before);
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Undone: Move B002.mov to new group');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a one-camera card named and regrouped while its placement is asked is placed by its timecode without reopening', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const card = path.dirname(kit.camera(shoot, 'CARD_C', 'C001.mov', '25', '11:00:00:00', 6, kit.room(0, 6)));
  const { context, page, errors } = await documentaryPage();
  try {
    // The core's placement answers are held until the editor has named the interview and flipped
    // the day-separation switch, which rebuilds the named group under its id.
    await holdAnswers(page, 'place_by_timecode');
    const res = await fetch(`${shared.host.url}__test/emit`, { method: 'POST', body: JSON.stringify({ event: 'file-drop', payload: { paths: [card] } }) });
    assert.equal(res.status, 204);
    await page.waitForFunction(() => __page.interviewGroups().length === 1 && !__page.ingestInFlight()
      && window.__holds.place_by_timecode.asked.length > 0, null, { timeout: CORE_WORK_MS });
    const id = await page.evaluate(() => __page.interviewGroups()[0].id);
    await page.click(`#sources-list .group-block[data-group-id="${id}"] .group-name-input`);
    await page.keyboard.type('Cole');
    await page.keyboard.press('Tab');
    await page.evaluate(() => { window.__heldFor = __page.interviewGroups()[0]; });
    await page.click('#day-separation-control label.toggle');
    assert.deepEqual(await page.evaluate(() => __page.interviewGroups().map((g) => [g.id, g.subject_name, g === window.__heldFor])), [[id, 'Cole', false]]);
    await page.evaluate(() => window.__holds.place_by_timecode.release());

    await page.waitForFunction(() => !__page._placingByTimecode());
    assert.equal(await page.evaluate(() => __page.isPlacedByTimecode(__page.interviewGroups()[0])), true);
    assert.deepEqual(await page.$$eval('.tl-block .tl-sync-badge', (bs) => bs.map((b) => b.textContent)), ['Placed by timecode']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
