'use strict';

// The B-roll view on the Analysis tab against the real core: the view button and left panel,
// bins and their renaming, the suggestion strips of concept cards and their dismissals, the clip
// player in the inspector and the way back to the Ingest drawer; outside names as text.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { screenshotPath } = require('./support');
const records = require('./records');
const { brollKit } = require('./broll_kit');

const kit = brollKit();
const { makeClip, openSaved, meta, clipRecord, block, idle } = kit;
let host = null;
test.before(async () => { host = await kit.start(); });
test.after(() => kit.stop());

// Clips on a card that is not plugged in: they stay in the block and are never embedded again.
const card = (name, extra = {}) => records.fileRecord(`/Volumes/NoSuchCard/${name}`, {
  duration_secs: 4, resolution: '160x90', timecode_start: '10:00:00:00', timecode_status: 'ok', audio_track_count: 0,
  created_at: '2024-05-02', ...extra,
});
const evil = '<img src=x onerror=alert(1)>';

function sortedBlock() {
  const a = card('A1.mov', { timecode_start: '10:00:00:00' });
  const b = card('A2.mov', { timecode_start: '10:01:00:00' });
  const c = card('A3.mov', { timecode_start: '10:02:00:00' });
  const d = card(`${evil}.mov`, { timecode_start: '10:03:00:00' });
  const e = card('O1.mov', { timecode_start: '10:04:00:00' });
  return {
    sorted_at: '2024-05-03T00:00:00.000Z', paired_at: '2024-05-03T00:00:00.000Z',
    bins: [{ id: 'bin-sea', name: 'Sea', named_by: 'tobrel', other: false }, { id: 'bin-evil', name: evil, named_by: 'tobrel', other: false },
      { id: 'bin-other', name: 'Other B-roll', named_by: 'tobrel', other: true }],
    clips: [clipRecord(a, { bin_id: 'bin-sea', frames: 2 }), clipRecord(b, { bin_id: 'bin-sea', frames: 2 }), clipRecord(c, { bin_id: 'bin-sea', frames: 2 }),
      clipRecord(d, { bin_id: 'bin-evil', frames: 2 }), clipRecord(e, { bin_id: 'bin-other', frames: 2 })],
    suggested: [
      { concept: 'Open water', path: a.path, tier: 'Strong' }, { concept: 'Open water', path: b.path, tier: 'Likely' },
      { concept: 'Open water', path: d.path, tier: 'Weak' }, { concept: '<b>x</b>', path: c.path, tier: 'Strong' },
      { concept: '<b>x</b>', path: e.path, tier: 'Likely' }, { concept: 'Lonely', path: a.path, tier: 'Strong' },
    ],
    dismissed: [],
  };
}
const cards = [
  { id: 'c1', title: 'Open water', text: 'sea', type: 'anchor' },
  { id: 'c2', title: '<b>x</b>', text: 'sky', type: 'discovery' },
  { id: 'c3', title: 'Lonely', text: 'one', type: 'anchor' },
];

async function analysisPage(broll) {
  const opened = await openSaved([], broll);
  const { page } = opened;
  await page.evaluate((c) => { __page.brollConceptCards.replace(() => c); window.alert = () => { window.__alerted = true; }; }, cards);
  await page.waitForFunction(() => __page.BrollQueue.noteOf('broll-offline'));
  await page.evaluate(() => __page.switchTab('analysis'));
  return opened;
}
const strip = (page, title) => page.evaluate((t) => {
  const host = document.createElement('div');
  host.className = 'concept-card-standin';
  host.innerHTML = __page.brollStripHtml({ title: t, type: 'anchor' });
  document.getElementById('analysis-concepts').appendChild(host);
  const out = [...host.querySelectorAll('.brlv-strip-item')].map((e) => e.querySelector('.brlv-tier').textContent);
  return { tiers: out, text: host.innerText, html: host.innerHTML.length };
}, title);

test('the bins, their names and the strips of suggested clips', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const { context, page, errors, dir } = await analysisPage(sortedBlock());
  try {
    assert.equal(await page.$eval('#btn-view-broll', (b) => b.hidden), false);
    await page.click('#brlv-left [data-vact="all"]');
    await page.waitForSelector('#analysis-broll:not([hidden]) .brlv-card');
    const view = await page.$eval('#analysis-broll', (e) => e.innerText);
    assert.match(view, /5 B-roll clips sorted into 2 bins/);
    assert.match(view, /named from the picture · 2 concepts carry suggested B-roll/);
    assert.match(view, /Sea\n3 clips · 12s · 160x90 · h264 · 2 May 2024/);
    assert.match(view, /Names are Tobrel’s guess at what is in the shot\./);
    assert.ok(view.includes(`${evil}.mov`) && view.includes(evil), 'outside names show as text');
    assert.equal(await page.$$eval('#analysis-broll img[src="x"]', (i) => i.length), 0);
    const names = await page.$$eval('.brlv-card', (c) => c.map((e) => [e.dataset.row, !!e.querySelector('.brlv-name.is-renamable')]));
    assert.deepEqual(names, [['bin-evil', true], ['bin-sea', true], ['bin-other', false]], 'the catch-all offers no rename');
    assert.match(await page.$eval('.brlv-card[data-row="bin-other"] .brlv-meta', (e) => e.textContent), /under 3 clips or no confident name$/);
    await page.locator('#analysis-broll').screenshot({ path: screenshotPath('broll-analysis-view.png') });

    // Renaming: Escape keeps the name, Enter saves it and the inspector says who named it.
    const depth = await page.evaluate(() => __page.undoStack().length);
    await page.click('.brlv-card[data-row="bin-sea"] .brlv-name');
    await page.keyboard.type('Harbour');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('.brlv-card[data-row="bin-sea"] .brlv-name', (e) => e.textContent), 'Sea');
    assert.equal(await page.evaluate(() => __page.undoStack().length), depth);
    await page.click('.brlv-card[data-row="bin-sea"] .brlv-name');
    await page.keyboard.type('Harbour');
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('.brlv-card[data-row="bin-sea"] .brlv-name', (e) => e.textContent), 'Harbour');
    assert.equal(await page.evaluate(() => __page.undoStack().length), depth + 1);
    await page.click('.brlv-card[data-row="bin-sea"] .brlv-meta');
    const insp = await page.$eval('#analysis-inspector-detail', (e) => e.innerText.replace(/\s+/g, ' '));
    assert.match(insp, /Named by You/);
    assert.match(insp, /In the export bin \+ stringout/);
    assert.match(insp, /Suggested for 2 concepts: Open water, <b>x<\/b>\./);

    // One suggestion: no strip; three: their tiers; a dismissal takes one from that strip only.
    await page.evaluate(() => __page._brollViewShow('concept'));
    assert.deepEqual((await strip(page, 'Lonely')).html, 0);
    assert.equal(await page.evaluate(() => __page.brollInspectorLineHtml({ title: 'Lonely', type: 'anchor' })), '');
    assert.deepEqual((await strip(page, 'Open water')).tiers, ['Strong', 'Likely', 'Weak']);
    assert.match(await page.evaluate(() => __page.brollInspectorLineHtml({ title: 'Open water', type: 'anchor' })), /3 clips · Strong 1 · Likely 1 · Weak 1/);
    const xStrip = await strip(page, '<b>x</b>');
    assert.deepEqual(xStrip.tiers, ['Strong', 'Likely']);
    await page.locator('.concept-card-standin').nth(1).screenshot({ path: screenshotPath('broll-concept-strip.png') });
    await page.locator('.concept-card-standin').nth(1).locator('.brlv-dismiss').first().click();
    assert.deepEqual((await strip(page, 'Open water')).tiers, ['Likely', 'Weak']);
    assert.deepEqual((await strip(page, '<b>x</b>')).tiers, ['Strong', 'Likely'], 'the other concept keeps it');
    assert.equal((await block(page)).clips.length, 5, 'the clip stays in its bin');
    assert.equal(await page.evaluate(() => document.querySelector('#analysis-concepts b') === null), true, 'a title is text');
    assert.equal(await page.evaluate(() => window.__alerted === true), false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a block of copies only has no B-roll view', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const { context, page, dir } = await openSaved([], null);
  try {
    // A loaded copy whose original is gone stands alone, so a block of copies only is one in memory.
    await page.evaluate(() => {
      __page.setBrollRecord({ clips: [{ path: '/Volumes/X/a.mov', duplicate_of: '/Volumes/X/b.mov', file: {} }], bins: [] });
      __page.switchTab('analysis');
      __page.brollViewRefreshToggle();
      __page.brollRefreshLeftBlock();
      __page._brollViewShow('broll');
    });
    assert.equal(await page.$eval('#btn-view-broll', (e) => e.hidden), true);
    assert.equal(await page.$('#brlv-left'), null);
    assert.match(await page.$eval('#analysis-broll', (e) => e.innerText), /No B-roll in this project/);
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the left panel follows the first sort; the inspector player gives the drawer back', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const one = await meta(makeClip('V1.mov', { colour: '0x2050F0' }));
  const two = await meta(makeClip('V2.mov', { colour: '0x2252F2', tc: '10:10:00:00' }));
  // A sync in progress holds the run until the test lets it go.
  const { context, page, errors, dir } = await openSaved([], { clips: [clipRecord(one), clipRecord(two)] }, () => { __page._syncInFlight.replace(() => true); });
  try {
    await page.waitForFunction(() => __page.BrollQueue.runFacts().waiting.length === 2);
    await page.evaluate(() => __page.BrollQueue.stop());
    await page.evaluate(() => { __page.switchTab('analysis'); __page.brollRefreshLeftBlock(); });
    const count = () => page.$eval('#brlv-left .brlv-entry-count', (e) => e.textContent);
    assert.equal(await count(), 'not sorted yet');
    await page.evaluate(() => {
      window.__counts = [];
      new MutationObserver(() => {
        const el = document.querySelector('#brlv-left .brlv-entry-count');
        if (el && window.__counts.at(-1) !== el.textContent) window.__counts.push(el.textContent);
      }).observe(document.getElementById('analysis-subject-list'), { subtree: true, childList: true, characterData: true });
      __page._syncInFlight.replace(() => false);
      __page.BrollQueue.resume();
    });
    await idle(page);
    assert.equal(await count(), '0 bins');
    const seen = await page.evaluate(() => window.__counts);
    assert.ok(seen.includes('sorting…') && seen.indexOf('sorting…') < seen.lastIndexOf('0 bins'), JSON.stringify(seen));

    // A clip open in the Ingest drawer; the inspector plays another; back at Ingest the drawer returns.
    await page.evaluate((p) => { __page.switchTab('ingest'); __page.BrollQueue.openInDrawer(p, {}); }, one.path);
    await page.evaluate(() => { __page.switchTab('analysis'); __page._brollViewShow('broll'); });
    await page.click(`.brlv-line[data-path="${two.path}"] .brlv-line-name`);
    assert.deepEqual(await page.evaluate(() => [__page._brollInspectorPlaying().path, __page.SyncListen.tcDiag().anchorText]), [two.path, '10:10:00:00']);
    assert.ok(await page.$('#analysis-inspector-detail #analysis-broll-vidcol'));
    await page.evaluate(() => __page.switchTab('ingest'));
    assert.equal(await page.evaluate(() => __page._brollInspectorPlaying()), null);
    assert.match(await page.$eval('#analysis-inspector-detail', (e) => e.innerText), /Click a concept card or segment/);
    assert.equal(await page.evaluate(() => __page.BrollQueue.faceOpen()), one.path);
    assert.equal(await page.evaluate(() => __page.SyncListen.tcDiag().anchorText), '10:00:00:00', 'the drawer’s stage is back');

    // A paused soundbite keeps the space bar when a row is only selected; the play chip takes it.
    await page.evaluate(() => { __page.playerState.replace(() => ({ playing: true, paused: true, pieces: [] })); __page.switchTab('analysis'); __page._brollViewShow('broll'); });
    await page.evaluate(() => { __page._playerPlayOnClickEnabled.replace(() => false); });
    await page.click(`.brlv-line[data-path="${one.path}"] .brlv-line-name`);
    assert.equal(await page.evaluate(() => __page._brollInspectorPlaying().owner), 'bar');
    await page.click(`.brlv-line[data-path="${one.path}"] [data-vact="chip"]`);
    assert.equal(await page.evaluate(() => __page._brollInspectorPlaying().owner), 'inspector');
    await page.evaluate(() => __page.brollInspectorPlayerYield());
    assert.equal(await page.evaluate(() => __page._brollInspectorPlaying().owner), 'bar');
    await page.evaluate(() => { __page.playerState.replace(() => undefined); __page._playerPlayOnClickEnabled.replace(() => undefined); __page.brollInspectorPlayerHidden('test'); });

    // "Open at Ingest" from the inspector opens that clip in the review drawer.
    await page.evaluate(() => __page.switchTab('analysis'));
    await page.click(`.brlv-line[data-path="${two.path}"] .brlv-line-name`);
    await page.click('#analysis-inspector-detail [data-pact="open-ingest"]');
    assert.equal(await page.evaluate(() => __page.currentTab()), 'ingest');
    assert.equal(await page.evaluate(() => __page.BrollQueue.faceOpen()), two.path);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
