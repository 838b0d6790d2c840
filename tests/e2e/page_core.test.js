'use strict';

// The page against the real core (tobrel-testhost): its bridge, its built commands and the plain
// answers of commands that are unknown or refuse their arguments.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, screenshotPath, until, CORE_WORK_MS, sharedForTests } = require('./support');

const shared = sharedForTests({ host: true });

test('the page starts against the real core and reports to its log', { skip: false }, async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const { context, page, errors } = await openPage(shared.browser, shared.host.url, { fake: false });
  try {
    // The host's home holds the speech model, the one model this build can fetch: no first-launch screen.
    await page.waitForSelector('#welcome-overlay:not([hidden])');
    assert.equal(await page.evaluate(() => typeof window.tobrelBridge.invoke), 'function');
    await page.waitForFunction(() => /^Version \S+$/.test(document.getElementById('launcher-version').textContent));
    assert.equal(await page.$eval('#model-download-overlay', (e) => e.hidden), true);
    const answers = await page.evaluate(async () => {
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e.message, missing: __page.isMissingCommandError(e) }));
      return {
        unknown: await settle(window.tobrelInvoke('no_such_command', {})),
        refused: await settle(window.tobrelInvoke('generate_and_export', {})),
        // JSON would carry these as null, a missing value: the bridge refuses them by name.
        nan: await settle(window.tobrelInvoke('save_project', { path: '/nowhere/x.stp', project: { groups: [{ offset: NaN }] } })),
        infinite: await settle(window.tobrelInvoke('no_such_command', { at: [0, -Infinity] })),
      };
    });
    assert.deepEqual(answers.nan, {
      err: 'invalid args `project.groups[0].offset` for command `save_project`: invalid value: NaN, expected a finite number',
      missing: false,
    });
    assert.deepEqual(answers.infinite, {
      err: 'invalid args `at[1]` for command `no_such_command`: invalid value: -Infinity, expected a finite number',
      missing: false,
    });
    assert.deepEqual(answers.unknown, { err: 'Command no_such_command not found', missing: true });
    assert.deepEqual(answers.refused, {
      err: 'invalid args `exportDir` for command `generate_and_export`: command generate_and_export missing required key exportDir',
      missing: false,
    });
    await page.evaluate(() => { __page.reportFrontendEvent('test', 'page reached the core'); });
    await until('the core to log the page\'s line', () => /\[test\] page reached the core/.test(shared.host.log()), CORE_WORK_MS);
    await page.click('#welcome-dismiss');
    await page.screenshot({ path: screenshotPath('core-ingest.png') });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('an event the core emits reaches the page through listen', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const { context, page } = await openPage(shared.browser, shared.host.url, { fake: false });
  try {
    await page.evaluate(() => {
      window.__seen = [];
      window.tobrelBridge.listen('sync-progress', (e) => window.__seen.push(e.payload));
    });
    // The event stream is open once the listener is registered; give it a moment to connect.
    await page.waitForFunction(() => window.__tobrelEvents && window.__tobrelEvents.readyState === 1);
    const res = await fetch(shared.host.url + '__test/emit', {
      method: 'POST',
      body: JSON.stringify({ event: 'sync-progress', payload: { group: 'g1', done: 2, total: 5 } }),
    });
    assert.equal(res.status, 204);
    await page.waitForFunction(() => window.__seen.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__seen), [{ group: 'g1', done: 2, total: 5 }]);
  } finally {
    await context.close();
  }
});
