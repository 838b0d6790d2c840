// Page load time of ui/index.html in headless Chromium, served by the real core
// (build/tobrel-testhost), or by a plain static server when the test host is not built.
// Each run is a fresh browser context: no cache, no local storage. Target: under 300 ms.
'use strict';

const path = require('node:path');
const support = require(path.join(__dirname, '..', 'tests', 'e2e', 'support.js'));

const RUNS = Number(process.env.PAGE_LOAD_RUNS || 20);
const TARGET_MS = 300;

function stats(values) {
  const s = values.filter(Number.isFinite).sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p90: at(0.9), min: s[0], max: s[s.length - 1] };
}

async function main() {
  let server = await support.startTestHost();
  const via = server ? 'tobrel-testhost' : 'static server (tobrel-testhost not built)';
  if (!server) server = await support.startStaticServer();
  const browser = await support.launchBrowser();
  const load = [];
  const dcl = [];
  const fcp = [];
  const ready = [];
  const blank = [];
  try {
    for (let i = 0; i <= RUNS; i++) {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      const page = await context.newPage();
      // The shell's setup hook says the models are present; the welcome screen is not timed here.
      await page.addInitScript(() => {
        window.__modelExists = true;
        localStorage.setItem('tobrel_welcome_seen', '1');
      });
      await page.goto(server.url + 'index.html', { waitUntil: 'load' });
      const t = await page.evaluate(async () => {
        await document.fonts.ready;
        const nav = performance.getEntriesByType('navigation')[0];
        const fcp = performance.getEntriesByName('first-contentful-paint')[0];
        return { load: nav.loadEventEnd - nav.startTime, dcl: nav.domContentLoadedEventEnd - nav.startTime,
          fcp: fcp ? fcp.startTime : NaN, fonts: performance.now() };
      });
      // Side by side: a one-file navigation on the same server and browser, the floor of any page.
      await page.goto(server.url + 'assets/fonts/OFL-Archivo.txt', { waitUntil: 'load' });
      const floor = await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
      await context.close();
      if (i === 0) continue; // the first run warms the browser process, not the page
      blank.push(floor);
      load.push(t.load);
      dcl.push(t.dcl);
      fcp.push(t.fcp);
      ready.push(t.fonts);
    }
  } finally {
    await browser.close();
    await server.close();
  }
  const l = stats(load);
  const ms = (v) => `${v.toFixed(1)} ms`;
  const line = (name, values) => {
    const s = stats(values);
    console.log(`  ${name.padEnd(22)} median ${ms(s.median)}  p90 ${ms(s.p90)}  min ${ms(s.min)}  max ${ms(s.max)}`);
  };
  console.log(`page load via ${via}, ${RUNS} fresh contexts, load average ${require('node:os').loadavg()[0].toFixed(1)}`);
  line('DOMContentLoaded', dcl);
  line('first contentful paint', fcp);
  line('load event', load);
  line('fonts ready', ready);
  line('one-file page (floor)', blank);
  const ok = l.median < TARGET_MS;
  console.log(`  target: median load under ${TARGET_MS} ms: ${ok ? 'met' : 'NOT met'}`);
  process.exitCode = ok ? 0 : 1;
}

main().catch((e) => { console.error(e); process.exitCode = 2; });
