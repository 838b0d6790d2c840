// Page load time of the page as shipped (build/page) in headless Chromium, served by the real core
// (build/tobrel-testhost), or by a plain static server when the test host is not built, side by
// side with a one-file page on the same server (the floor of any page). Each run is a fresh
// browser context: no cache, no local storage. Target: the median load event within 3x the floor's.
'use strict';

const path = require('node:path');
const support = require(path.join(__dirname, '..', 'tests', 'e2e', 'support.js'));

const RUNS = Number(process.env.PAGE_LOAD_RUNS || 20);
const TARGET_RATIO = 3;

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
  const whole = [];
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
        const fonts = performance.now();
        // Most scripts run after the load event: the page is whole once they have.
        if (window.TobrelPageLoad) await window.TobrelPageLoad.ready;
        const nav = performance.getEntriesByType('navigation')[0];
        const fcp = performance.getEntriesByName('first-contentful-paint')[0];
        return { load: nav.loadEventEnd - nav.startTime, dcl: nav.domContentLoadedEventEnd - nav.startTime,
          fcp: fcp ? fcp.startTime : NaN, fonts,
          whole: (performance.getEntriesByName('tobrel-page-ready')[0] || { startTime: NaN }).startTime };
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
      whole.push(t.whole);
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
  line('every script run', whole);
  line('one-file page (floor)', blank);
  const ratio = l.median / stats(blank).median;
  const ok = ratio <= TARGET_RATIO;
  console.log(`  load event / floor      ${ratio.toFixed(2)}x`);
  console.log(`  target: median load within ${TARGET_RATIO}x the floor: ${ok ? 'met' : 'NOT met'}`);
  process.exitCode = ok ? 0 : 1;
}

main().catch((e) => { console.error(e); process.exitCode = 2; });
