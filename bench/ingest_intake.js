// Intake of a large card in the page against the real core (build/tobrel-testhost): a generated
// tree of INTAKE_FILES clips (default 2,000; one small clip made with ffmpeg, hard-linked into
// nested folders) is dropped on the page, and every file's metadata is read by the core. Reports
// the time from the drop to a settled list and the longest main-thread task meanwhile (the page
// must not freeze: target under 200 ms). A second run answers the metadata instantly from a
// recorded fake, so the page's own share of the time shows apart from the core's probing.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const support = require(path.join(__dirname, '..', 'tests', 'e2e', 'support.js'));

const FILES = Number(process.env.INTAKE_FILES || 2000);
const LONG_TASK_TARGET_MS = 200;

function makeTree(root) {
  const clip = path.join(root, 'source.mov');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=96x54:rate=25', '-f', 'lavfi',
    '-i', 'sine=sample_rate=48000', '-t', '1', '-timecode', '01:00:00:00', '-c:v', 'libx264', '-preset', 'ultrafast',
    '-c:a', 'aac', '-shortest', clip]);
  const paths = [];
  for (let i = 0; i < FILES; i++) {
    const dir = path.join(root, `CARD_${String(Math.floor(i / 500)).padStart(2, '0')}`, `CLIP_${String(Math.floor(i / 50)).padStart(3, '0')}`);
    fs.mkdirSync(dir, { recursive: true });
    const p = path.join(dir, `A${String(i).padStart(4, '0')}.mov`);
    fs.linkSync(clip, p);
    paths.push(p);
  }
  fs.rmSync(clip);
  return paths;
}

// Drops `drop` on a fresh page and waits for the list to hold `count` rows.
async function timeIntake(page, drop, count) {
  await page.waitForFunction(() => !!window.__page && typeof __page.handleDroppedPaths === 'function');
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
    }).observe({ entryTypes: ['longtask'] });
    __page.showNewProjectDialog('new-documentary');
  });
  const t0 = Date.now();
  await page.evaluate((p) => __page.handleDroppedPaths(p), drop);
  await page.waitForFunction((n) => __page.droppedFiles().length === n && !__page.ingestInFlight()
    && document.querySelectorAll('#sources-list .file-row').length === n, count, { timeout: 0, polling: 100 });
  const settledMs = Date.now() - t0;
  return { settledMs, longest: await page.evaluate(() => window.__longest) };
}

function report(label, { settledMs, longest }) {
  console.log(`${label}: settled in ${(settledMs / 1000).toFixed(1)} s (${(settledMs / FILES).toFixed(1)} ms per file); ` +
    `longest main-thread task ${longest ? `${Math.round(longest)} ms` : 'none over 50 ms'} (target < ${LONG_TASK_TARGET_MS} ms)`);
}

async function main() {
  const host = await support.startTestHost();
  if (!host) { console.log('SKIP: build/tobrel-testhost is not built'); return; }
  const server = await support.startStaticServer();
  const root = support.tempDir('tobrel-intake-bench-');
  const browser = await support.launchBrowser();
  try {
    const paths = makeTree(root);
    const fake = {
      table: {
        check_ffprobe: { result: null }, get_last_project_path: { result: null }, save_project: { result: null },
        get_default_project_path: { result: path.join(root, 'tobrel.stp') }, read_file_metadata: { result: null },
      },
      storage: { tobrel_welcome_seen: '1' },
    };
    const quick = await support.openPage(browser, server.url, { fake });
    await quick.page.evaluate(() => {
      const invoke = window.tobrelBridge.invoke;
      window.tobrelBridge.invoke = (c, a) => (c === 'read_file_metadata'
        ? Promise.resolve({ path: a.path, filename: a.path.split('/').pop(), file_type: 'video', duration_display: '0m 1s' })
        : invoke(c, a));
    });
    report(`page alone, ${FILES} files (metadata answered at once)`, await timeIntake(quick.page, paths, FILES));
    await quick.context.close();

    const real = await support.openPage(browser, host.url, { fake: false });
    // The folder scan is the core's (scan_folder_for_media); where this build lacks it, the
    // expanded file list is dropped instead of the card's root folder.
    await real.page.waitForFunction(() => typeof window.tobrelInvoke === 'function');
    const scan = await real.page.evaluate((p) => window.tobrelInvoke('scan_folder_for_media', { path: p }).then(() => true, () => false), root);
    report(`real core, ${FILES} files (${scan ? 'folder scan' : 'file list'}, metadata probed)`,
      await timeIntake(real.page, scan ? [root] : paths, FILES));
  } finally {
    await browser.close();
    await Promise.all([host.close(), server.close()]);
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
