'use strict';

// B-roll in a build that cannot sort it (no picture model: the sorter never runs) against the real
// core: a clip with an awkward name still shows a picture on its timeline tile.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchBrowser, openPage, startTestHost, tempDir, screenshotPath, CORE_WORK_MS } = require('./support');
const records = require('./records');

let browser = null;
let host = null;
test.before(async () => { [browser, host] = await Promise.all([launchBrowser(), startTestHost()]); });
test.after(async () => { await Promise.all([browser && browser.close(), host && host.close()]); });

// A silent picture-only clip with timecode: the B-roll door takes it.
function silentClip(dir, name) {
  const out = path.join(dir, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x1030E0:s=160x90:r=25', '-t', '3',
    '-timecode', '10:04:00:00', '-pix_fmt', 'yuv420p', '-c:v', 'libx264', '-preset', 'ultrafast', '-an', out]);
  return out;
}

async function withDroppedClip(name, body) {
  const dir = tempDir('tobrel-broll-unsorted-');
  const clip = silentClip(dir, name);
  const stp = path.join(dir, 'Film.stp');
  await host.ipc('save_project', { path: stp, project: records.projectRecord([], { project_name: 'Film' }) });
  const opened = await openPage(browser, host.url, { fake: false });
  try {
    const { page } = opened;
    await page.waitForSelector('#welcome-overlay:not([hidden])');
    await page.click('#welcome-dismiss');
    await page.waitForFunction(() => __page.BrollQueue && __page.BrollQueue.sortState);
    assert.equal(await page.evaluate((p) => __page.openProjectFromPicker(p), stp), true);
    await page.evaluate((p) => __page.handleDroppedPaths(p), [clip]);
    await page.waitForSelector('#tl-broll .brl-card', { timeout: CORE_WORK_MS });
    await body(opened, clip);
    assert.deepEqual(opened.errors, []);
  } finally {
    await opened.context.close();
  }
}

test('an unsorted B-roll clip named with an accent, an ampersand and quotes gets its picture on the tile', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  await withDroppedClip('A002 harbour café & "dawn".mov', async ({ page }, clip) => {
    await page.waitForSelector('#tl-broll .brl-card .brl-pic img', { timeout: CORE_WORK_MS });
    const tile = await page.$eval('#tl-broll .brl-card', (c) => ({ path: c.dataset.path, src: c.querySelector('img').getAttribute('src').slice(0, 23),
      name: c.querySelector('.brl-card-name').textContent, drawn: c.querySelector('img').naturalWidth > 0 }));
    assert.deepEqual(tile, { path: clip, src: 'data:image/jpeg;base64,', name: 'A002 harbour café & "dawn".mov', drawn: true });
    assert.equal(await page.evaluate(() => __page.brollRecord().clips[0].frames), 0, 'the sorter never embedded it');
    // The activity list says why, and where the picture model goes in a build that cannot fetch it.
    await page.click('#status-activity-item');
    await page.waitForSelector('#activity-pop-rows .act-row.is-note .act-title:has-text("not sorted")', { timeout: CORE_WORK_MS });
    const notes = await page.$$eval('#activity-pop-rows .act-row.is-note .act-title', (ts) => ts.map((e) => e.textContent).filter((t) => /not sorted/.test(t)));
    const models = path.join(host.home, 'data', 'com.velmora.tobrel', 'models');
    assert.deepEqual(notes, ['A002 harbour café & "dawn".mov — not sorted: This build has no download source for the picture model. ' +
      `To use it, place embeddinggemma-2-Q8_0.gguf and mmproj-embeddinggemma-2-Q8_0.gguf in ${models} by hand.`]);
    await page.click('#status-activity-item');
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator('#tl-broll').screenshot({ path: screenshotPath('broll-unsorted-tile-1280.png') });
    await page.setViewportSize({ width: 1600, height: 1000 });
    await page.screenshot({ path: screenshotPath('broll-unsorted-tile.png') });
  });
});
