// Where the page's load event waits: the page as shipped (build/page: its scripts in two bundles,
// the second fetched after the load event, its styles inline) beside the page's sources (one file
// per script and stylesheet) and copies of the shipped page without its scripts and without its
// styles, each served by its own tobrel-testhost, taken in turn in the same browser so that the
// machine's load hits all alike. The copies are for measuring only: without scripts or styles the
// page does not work.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const support = require(path.join(__dirname, '..', 'tests', 'e2e', 'support.js'));

const RUNS = Number(process.env.PAGE_LOAD_RUNS || 15);
const UI = path.join(__dirname, '..', 'ui');

function variant(dir, rewrite) {
  fs.cpSync(support.PAGE_DIR, dir, { recursive: true });
  const file = path.join(dir, 'index.html');
  fs.writeFileSync(file, rewrite(fs.readFileSync(file, 'utf8')));
  return dir;
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tobrel-page-parts-'));
  const variants = [
    ['as shipped', support.PAGE_DIR],
    ['sources, file by file', UI],
    ['shipped, no scripts', variant(path.join(tmp, 'none'), (h) => h.replace(/<script src="[^"]*"><\/script>\n?/g, ''))],
    ['shipped, no styles', variant(path.join(tmp, 'nocss'), (h) => h.replace(/<style>[^]*?<\/style>\n?/g, ''))],
  ];
  const servers = [];
  const browser = await support.launchBrowser();
  const times = variants.map(() => []);
  const floor = [];
  try {
    for (const [, dir] of variants) {
      const s = await support.startTestHost(dir);
      if (!s) throw new Error('build/tobrel-testhost is not built');
      servers.push(s);
    }
    for (let i = 0; i <= RUNS; i++) {
      for (let k = 0; k < variants.length; k++) {
        const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
        const page = await context.newPage();
        await page.addInitScript(() => {
          window.__modelExists = true;
          localStorage.setItem('tobrel_welcome_seen', '1');
        });
        await page.goto(servers[k].url + 'index.html', { waitUntil: 'load' });
        const load = await page.evaluate(() => {
          const nav = performance.getEntriesByType('navigation')[0];
          return nav.loadEventEnd - nav.startTime;
        });
        await page.goto(servers[k].url + 'assets/fonts/OFL-Archivo.txt', { waitUntil: 'load' });
        const blank = await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
        await context.close();
        if (i === 0) continue; // the first round warms the browser process
        times[k].push(load);
        floor.push(blank);
      }
    }
  } finally {
    await browser.close();
    for (const s of servers) await s.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const f = median(floor);
  console.log(`page load event by part, ${RUNS} rounds, load average ${os.loadavg()[0].toFixed(1)}`);
  variants.forEach(([name], k) => {
    const m = median(times[k]);
    console.log(`  ${name.padEnd(22)} median ${m.toFixed(1)} ms  ${(m / f).toFixed(1)}x the floor`);
  });
  console.log(`  ${'one-file page (floor)'.padEnd(22)} median ${f.toFixed(1)} ms`);
}

main().catch((e) => { console.error(e); process.exitCode = 2; });
