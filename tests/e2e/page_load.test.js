'use strict';

// The page as shipped loads in two steps: the first screen's modules before its load event, the
// rest of its modules (one entry, after-load.js) fetched after it. What the editor does before the second arrives (a
// tab click, a menu action, files dropped on the window) waits for it instead of being lost.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { SOURCE_DIR, PAGE_DIR, fakeBridgeScript, openPage, pageReady, tempDir, sharedForTests } = require('./support');

const shared = sharedForTests({ server: true, host: true });
// A module only the later step imports: not fetched, it has not run.
const LATER_MODULE = '/scripts/export/export-logic.js';

const sourceScripts = () => [...fs.readFileSync(path.join(SOURCE_DIR, 'ui', 'index.html'), 'utf8')
  .matchAll(/<script src="(scripts\/[^"?]+)/g)].map((m) => m[1]);
const imported = (name) => [...fs.readFileSync(path.join(PAGE_DIR, 'scripts', name), 'utf8')
  .matchAll(/^import\s+(?:[^'"]*?\s+from\s+)?'\.\/(\S+\.js)';$/gm)].map((m) => `scripts/${m[1]}`);
// What a module imports, however deep.
function importedDeep(file) {
  const seen = new Set();
  const visit = (f) => {
    const text = fs.readFileSync(path.join(PAGE_DIR, f), 'utf8');
    for (const m of text.matchAll(/^import\s+(?:[^'"]*?\s+from\s+)?'(\.{1,2}\/[^']+)';$/gm)) {
      const dep = path.posix.normalize(path.posix.join(path.posix.dirname(f), m[1]));
      if (!seen.has(dep)) { seen.add(dep); visit(dep); }
    }
  };
  visit(file);
  return [...seen];
}

test('the shipped page runs the first screen\'s modules before its load event and no stylesheet, the rest after it', async () => {
  // One entry module; between them the two entries import every module of the page once.
  assert.deepEqual(sourceScripts(), ['scripts/first-screen.js']);
  const first = imported('first-screen.js');
  const later = imported('after-load.js');
  assert.equal(first[0], 'scripts/page-load.js');
  assert.deepEqual(first.filter((m) => later.includes(m)), []);

  const { context, page, errors } = await openPage(shared.browser, shared.server.url);
  try {
    const seen = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const res = performance.getEntriesByType('resource');
      const js = res.filter((r) => r.name.endsWith('.js'));
      const path = (r) => new URL(r.name).pathname.slice(1);
      const later = res.find((r) => r.name.endsWith('/scripts/after-load.js'));
      return {
        beforeLoad: js.filter((r) => r.startTime < nav.loadEventStart).map(path).sort(),
        links: res.filter((r) => r.name.endsWith('.css')).map(path),
        laterAfterLoad: !!later && later.startTime >= nav.loadEventStart,
      };
    });
    assert.deepEqual(seen, { beforeLoad: ['scripts/first-screen.js', ...importedDeep('scripts/first-screen.js')].sort(), links: [], laterAfterLoad: true });
    // The inline styles still reach the fonts beside the page.
    assert.equal(await page.evaluate(() => document.fonts.check('16px "IBM Plex Sans"')), true);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// A page whose second bundle is held back until `release()`, so what the test does first surely
// comes before it.
// `storage` defaults to a returning editor's: the welcome screen seen, the workspace in front.
async function pageWithLaterHeld(baseUrl, { fake = true, storage = { tobrel_welcome_seen: '1' } } = {}) {
  const context = await shared.browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
  if (fake) await page.addInitScript(fakeBridgeScript, { storage });
  let release;
  const released = new Promise((r) => { release = r; });
  let asked;
  const wasAsked = new Promise((r) => { asked = r; });
  await page.route('**/scripts/after-load.js', async (route) => {
    asked();
    await released;
    await route.continue();
  });
  await page.goto(baseUrl + 'index.html', { waitUntil: 'load' });
  await wasAsked;
  return { context, page, errors, release };
}

test('a click on the first screen or a menu action before the later scripts arrive is carried out once they have', async () => {
  const cases = [
    {
      name: 'analysis tab', act: (page) => page.click('#tab-analysis'),
      done: () => document.getElementById('tab-view-analysis').classList.contains('active')
        && !document.getElementById('analysis-inspector-setup').hidden
        && /coverage map appears here/.test(document.getElementById('analysis-inspector-setup').textContent),
    },
    {
      name: 'export tab', act: (page) => page.click('#tab-export'),
      done: () => document.getElementById('tab-export').getAttribute('aria-selected') === 'true'
        && !!document.querySelector('#export-center-content [data-go="analysis"]'),
    },
    {
      // Not a first run: the welcome screen, a modal, would take the keyboard and close the menu.
      name: 'Add button', act: (page) => page.click('#btn-add-sources'), storage: { tobrel_welcome_seen: '1' },
      done: () => !!document.querySelector('.ctx-menu.add-menu'),
    },
    {
      name: 'menu action', act: (page) => page.evaluate(() => { window.handleMenuAction('account'); }),
      done: () => !document.getElementById('account-modal').hidden,
    },
    {
      // A first launch: the welcome screen is in front from the first frame, its script not yet run.
      name: 'welcome screen', storage: {},
      act: async (page) => {
        assert.equal(await page.isVisible('#welcome-overlay'), true, 'welcome screen: shown before its script');
        await page.click('#launcher-kinds [data-kind="scripted"]');
        await page.click('#welcome-dismiss');
      },
      done: () => document.getElementById('welcome-overlay').hidden && localStorage.getItem('tobrel_welcome_seen') === '1'
        && document.getElementById('launcher-create').textContent === 'Create scripted',
    },
  ];
  for (const c of cases) {
    const { context, page, errors, release } = await pageWithLaterHeld(shared.server.url, c.storage ? { storage: c.storage } : {});
    try {
      await c.act(page);
      assert.equal(await page.evaluate((m) => performance.getEntriesByType('resource').some((r) => r.name.endsWith(m)), LATER_MODULE), false, `${c.name}: the later scripts had run`);
      release();
      await pageReady(page);
      assert.equal(await page.evaluate((m) => performance.getEntriesByType('resource').some((r) => r.name.endsWith(m)), LATER_MODULE), true, `${c.name}: the later step's module is not where the probe looks`);
      assert.equal(await page.evaluate(c.done), true, c.name);
      assert.deepEqual(errors, [], c.name);
    } finally {
      await context.close();
    }
  }
});

test('files dropped on the window before the later scripts arrive reach the ingest', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const dir = tempDir('tobrel-page-load-');
  const clip = path.join(dir, 'A001_C001.mov');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=96x54:rate=25', '-f', 'lavfi',
    '-i', 'sine=sample_rate=48000', '-t', '1', '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', clip]);
  const { context, page, errors, release } = await pageWithLaterHeld(shared.host.url, { fake: false });
  try {
    await page.waitForFunction(() => window.__tobrelEvents && window.__tobrelEvents.readyState === 1);
    await page.evaluate(() => { window.__dropSeen = new Promise((r) => window.tobrelBridge.listen('file-drop', () => r(true))); });
    const res = await fetch(`${shared.host.url}__test/emit`, { method: 'POST', body: JSON.stringify({ event: 'file-drop', payload: { paths: [clip] } }) });
    assert.equal(res.status, 204);
    assert.equal(await page.evaluate(() => window.__dropSeen), true);
    assert.equal(await page.evaluate((m) => performance.getEntriesByType('resource').some((r) => r.name.endsWith(m)), LATER_MODULE), false, 'the later scripts had run');
    release();
    await pageReady(page);
    await page.waitForSelector('#new-project-modal:not([hidden])');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
