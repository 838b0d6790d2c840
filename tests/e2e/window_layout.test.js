'use strict';

// The workspace laid out at the window sizes editors use (1280x800 and 1600x1000): a group's
// header keeps its name and its remove control inside the Sources panel, camera files show their
// whole names, the timeline card fits its panel, and the Export inspector keeps its counts inside
// the panel with the options drawn as the page's switches.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, screenshotPath, sharedForTests } = require('./support');
const { WORKSPACE_ANSWERS, fileRecord, groupRecord, projectRecord, openFakeProject } = require('./records');

const shared = sharedForTests({ server: true });

const camera = (name, tc) => fileRecord(`/m/${name}`, { timecode_start: tc, timecode_status: 'ok', has_valid_tc: true, lane_id: `reel:${name[0]}` });

// A two-camera interview with a finished transcript and analysis, its cleanup overridden and its
// interviewer detection failed: every badge the header can carry.
function interview() {
  const files = [camera('A001C001.MOV', '14:00:00:00'), camera('A001C002.MOV', '14:00:25:00'), camera('B001C001.MOV', '14:00:00:12'),
    camera('B001C002.MOV', '14:00:25:10')];
  return {
    ...groupRecord('g-zoe', "Zoë O'Brien-Montgomery", files, null), short_code: 'ZBR', mode_override: 'intimate',
    transcript: { status: 'complete', interviewer_detection_failed: true,
      lines: [{ text: 'We went to the lake.', start_secs: 0, end_secs: 2, is_interviewer: false, speaker: 'SUBJ' }] },
    analysis: { status: 'complete', raw: { segments: [] } },
  };
}

for (const [width, height] of [[1280, 800], [1600, 1000]]) {
  test(`at ${width}x${height} the Sources header, the file names, the timeline card and the Export inspector fit their panels`, async () => {
    const { context, page, errors } = await openPage(shared.browser, shared.server.url, {
      viewport: { width, height }, fake: { table: WORKSPACE_ANSWERS, storage: { tobrel_welcome_seen: '1' } },
    });
    try {
      await page.waitForFunction(() => typeof __page.populateExportTab === 'function');
      await openFakeProject(page, projectRecord([interview()]));
      const ingest = await page.evaluate(() => {
        const panel = document.getElementById('left-panel-ingest').getBoundingClientRect();
        const block = document.querySelector('#sources-list .group-block[data-group-id="g-zoe"]');
        const right = (sel) => block.querySelector(sel).getBoundingClientRect().right;
        const names = [...block.querySelectorAll('.file-row .file-name')].map((n) => [n.textContent, n.scrollWidth <= n.clientWidth + 1]);
        const card = document.querySelector('.tl-block[data-group-id="g-zoe"]').getBoundingClientRect();
        const centre = document.getElementById('timeline-container').getBoundingClientRect();
        const name = block.querySelector('.group-header .group-name').getBoundingClientRect();
        return { removeInside: right('[data-act="remove-group"]') <= panel.right, statusInside: right('.group-status') <= panel.right,
          nameWidth: Math.round(name.width), badges: [...block.querySelectorAll('.group-badges > *')].map((b) => b.getBoundingClientRect().right <= panel.right),
          names, cardInside: card.right <= centre.right + 0.5 && card.left >= centre.left - 0.5 };
      });
      assert.deepEqual([ingest.removeInside, ingest.statusInside, ingest.cardInside], [true, true, true], JSON.stringify(ingest));
      assert.ok(ingest.nameWidth >= 40, JSON.stringify(ingest));
      assert.deepEqual(ingest.badges, [true, true, true]);
      assert.deepEqual(ingest.names, [['A001C001.MOV', true], ['A001C002.MOV', true], ['B001C001.MOV', true], ['B001C002.MOV', true]]);
      await page.screenshot({ path: screenshotPath(`layout-ingest-${width}.png`) });

      await page.evaluate(() => __page.switchTab('export'));
      await page.waitForSelector('#export-options-body .export-tally-row');
      const exp = await page.evaluate(() => {
        const body = document.getElementById('export-options-body');
        const box = body.getBoundingClientRect();
        const pad = parseFloat(getComputedStyle(body).paddingLeft);
        const rows = [...body.querySelectorAll('.export-tally-row, .export-summary-row')];
        const cut = rows.filter((r) => [...r.children].some((c) => c.getBoundingClientRect().right > box.right - pad + 0.5 || c.scrollWidth > c.clientWidth + 1));
        const switches = [...document.querySelectorAll('.export-switch input[type="checkbox"]')].map((c) => getComputedStyle(c).appearance);
        return { pad, rows: rows.length, cut: cut.map((r) => r.textContent), switches: [...new Set(switches)] };
      });
      assert.ok(exp.pad >= 8 && exp.rows > 0, JSON.stringify(exp));
      assert.deepEqual(exp.cut, []);
      assert.deepEqual(exp.switches, ['none']);
      await page.screenshot({ path: screenshotPath(`layout-export-${width}.png`) });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}
