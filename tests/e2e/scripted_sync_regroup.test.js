'use strict';

// Run sync on a scripted shoot (two cameras at 24 and 29.97 drop frame, a recorder, the script and
// the script supervisor's folder, dropped as five folders) on the real core (tobrel-testhost),
// while the slates are rebuilt under it: the core's first answer is held until the editor has
// done something that regroups, then handed over. Every answer reaches the slate shown under its
// id, or the run says it placed nothing there.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, screenshotPath, tempDir, SOURCE_DIR, CORE_WORK_MS, sharedForTests, holdAnswers } = require('./support');

const shared = sharedForTests({ host: true });
const media = tempDir('tobrel-sync-regroup-');
test.after(() => fs.rmSync(media, { recursive: true, force: true }));

let folders = null;
function droppedShoot() {
  if (!folders) {
    const maker = path.join(SOURCE_DIR, 'tests/export/support/scripted_shoot_media.py');
    folders = JSON.parse(execFileSync('/usr/bin/python3', [maker, path.join(media, 'shoot'), 'ab_24_2997df_ahead7']).toString());
  }
  return folders;
}

const CORE_WORK = { timeout: CORE_WORK_MS };

// What the editor does while slate 101's answer is out, and what the run then says.
const GESTURES = [
  {
    what: 'the day-separation switch regroups every slate',
    async act(page) { await page.click('#day-separation-control label.toggle'); },
    replaced: true,
    line: 'Sync complete — looks good',
    synced: [['101', 'ok'], ['102', 'ok']],
  },
  {
    what: 'a camera B clip of slate 101 is taken out of the project',
    async act(page) {
      await page.click('#sources-list .file-row[data-path$="/B001C001.mov"]');
      await page.keyboard.press('Delete');
      await page.waitForFunction(() => !__page.interviewGroups().some((g) => g.files.some((f) => f.path.endsWith('/B001C001.mov'))));
    },
    replaced: false,
    line: 'Sync complete — 1 slate changed while it ran; run sync again',
    synced: [['101', null], ['102', 'ok']],
  },
];

for (const gesture of GESTURES) {
  test(`a sync answer held while ${gesture.what} reaches the slates shown`, async (t) => {
    if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
    const drop = droppedShoot();
    shared.host.resetData();
    const { context, page, errors } = await openPage(shared.browser, shared.host.url, { fake: false });
    const status = () => page.$eval('#status-step', (e) => e.textContent);
    const primary = () => page.$$eval('#inspector-actions .btn-primary, .inspector-primary-btn.btn-primary',
      (bs) => bs.filter((b) => !b.hidden && b.offsetParent).map((b) => b.textContent.trim()));
    try {
      await page.waitForSelector('#welcome-overlay:not([hidden])');
      await page.click('#welcome-dismiss');
      await page.waitForFunction(() => window.__tobrelEvents && window.__tobrelEvents.readyState === 1);
      const res = await fetch(`${shared.host.url}__test/emit`, { method: 'POST', body: JSON.stringify({ event: 'file-drop', payload: { paths: drop } }) });
      assert.equal(res.status, 204);
      await page.waitForSelector('#new-project-modal:not([hidden])', CORE_WORK);
      await page.click('#new-project-modal label.kind-choice:has(input[value="scripted"])');
      await page.click('#new-project-confirm');
      await page.waitForFunction(() => /^Takes (not )?verified/.test(document.getElementById('status-audition-notice').textContent)
        && !__page.scriptedPlanningOut() && !document.getElementById('btn-confirm').disabled, null, CORE_WORK);
      assert.deepEqual(await page.evaluate(() => __page.interviewGroups().map((g) => [g.short_code, g.files.length])), [['101', 6], ['102', 9]]);
      assert.deepEqual(await primary(), ['Run sync']);

      await holdAnswers(page, 'run_sync_check');
      await page.click('#btn-confirm');
      await page.waitForFunction(() => window.__holds.run_sync_check.asked.length === 1, null, CORE_WORK);
      // The slate the run asked about, as it stood then.
      const asked = await page.evaluate(() => {
        const paths = window.__holds.run_sync_check.asked[0].files.map((f) => f.path).sort().join('\n');
        window.__heldFor = __page.interviewGroups().find((g) => g.files.map((f) => f.path).sort().join('\n') === paths);
        return window.__heldFor && window.__heldFor.short_code;
      });
      assert.equal(asked, '101');
      await gesture.act(page);
      // A regroup shows new objects under the ids; a clip taken out changes the slate in place.
      assert.equal(await page.evaluate(() => !__page.interviewGroups().includes(window.__heldFor)), gesture.replaced);
      await page.evaluate(() => window.__holds.run_sync_check.release());
      await page.waitForFunction(() => /^Sync (complete|placed)/.test(document.getElementById('status-step').textContent), null, CORE_WORK);

      assert.equal(await status(), gesture.line);
      // The verdict every surface words (badge, drawer, inspector) of the slates shown.
      const synced = await page.evaluate(() => __page.interviewGroups().map((g) => [g.short_code, __page.TobrelTimeline.groupSyncVerdict(g)]));
      assert.deepEqual(synced, gesture.synced);
      // Either way the next step is transcription, and sync can be run again.
      assert.deepEqual(await primary(), ['Confirm & Transcribe']);
      assert.equal(await page.$eval('#btn-confirm', (b) => b.textContent), 'Re-sync');
      await page.screenshot({ path: screenshotPath(`scripted-sync-regroup-${GESTURES.indexOf(gesture)}.png`) });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}
