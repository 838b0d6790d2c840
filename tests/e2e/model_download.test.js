// The first-launch screen against the real core: the core downloads the four model files from a
// loopback HTTPS server (certificate made here), verifies them and installs them, and the page
// shows the core's own progress events.
'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const { launchBrowser, openPage, startModelServer, startTestHost, CORE_WORK_MS } = require('./support');

const FILES = {
  'ggml-medium.bin': 3_000_000,
  'wav2vec2-base-960h.onnx': 2_000_000,
  'embeddinggemma-2-Q8_0.gguf': 1_000_000,
  'mmproj-embeddinggemma-2-Q8_0.gguf': 2_000_000,
};

test('the first-launch screen downloads the models through the real core', async (t) => {
  const bodies = {};
  for (const [name, size] of Object.entries(FILES)) bodies[name] = crypto.randomBytes(size);
  const server = await startModelServer(bodies);
  const host = await startTestHost(undefined, { env: { TOBREL_TESTHOST_MODEL_CATALOG: JSON.stringify(server.catalog) }, speechModel: false });
  if (!host) { server.close(); t.skip('build/tobrel-testhost is not built'); return; }
  const browser = await launchBrowser();
  try {
    // The labels are watched from before the page's scripts run: on a busy machine the download
    // can be over before a watcher added after the load would see its first label.
    const watchLabels = () => {
      window.__labels = [];
      document.addEventListener('DOMContentLoaded', () => {
        const label = document.getElementById('model-progress-label');
        new MutationObserver(() => window.__labels.push(label.textContent))
          .observe(label, { childList: true, characterData: true, subtree: true });
      });
    };
    const { context, page, errors } = await openPage(browser, host.url, { fake: false, init: watchLabels });
    assert.equal(await page.$eval('#model-download-overlay', (e) => e.hidden), false);
    await page.waitForFunction(() => document.getElementById('model-download-size').textContent === 'about 8 MB');
    await page.waitForFunction(() => window.__labels.includes('Complete'), null, { timeout: CORE_WORK_MS });
    await page.waitForSelector('#model-download-overlay[hidden]', { state: 'attached' });
    await page.waitForSelector('#welcome-overlay:not([hidden])');

    const labels = await page.evaluate(() => window.__labels);
    const progress = labels.map((l) => /^(\d) of 3 \u2014 (.+) \u00b7 (\d+) MB of (\d+) MB \u2014 (\d+) %$/.exec(l))
      .filter(Boolean).map((m) => ({ step: +m[1], name: m[2], done: +m[3], total: +m[4], percent: +m[5] }));
    for (const [step, name, total] of [[1, 'speech model', 3], [2, 'alignment model', 2], [3, 'picture model', 3]]) {
      const rows = progress.filter((p) => p.step === step);
      assert.ok(rows.length > 1, `progress of step ${step}: ${labels.join(' | ')}`);
      for (const r of rows) { assert.equal(r.name, name); assert.equal(r.total, total); }
      // The picture model and its projector share step 3: one rising bar over both files.
      for (let i = 1; i < rows.length; i++) assert.ok(rows[i].percent >= rows[i - 1].percent, labels.join(' | '));
      assert.equal(rows[rows.length - 1].percent, 100);
    }
    const models = path.join(host.home, 'data', 'com.velmora.tobrel', 'models');
    for (const [name, body] of Object.entries(bodies)) {
      assert.ok(fs.readFileSync(path.join(models, name)).equals(body), name);
      assert.equal(fs.existsSync(path.join(models, `${name}.tmp`)), false);
    }
    assert.deepEqual(await host.ipc('check_first_launch_models', {}).then((s) => [s.whisper, s.aligner, s.picture, s.total_mb]),
      [true, true, true, 0]);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await browser.close();
    await host.close();
    await server.close();
  }
});

test('models this build has no source for are passed over and named, and the editor goes on', async (t) => {
  const body = crypto.randomBytes(1_500_000);
  const server = await startModelServer({ 'ggml-medium.bin': body });
  // The other three without a source, as in a build whose release named none for them.
  const catalog = { ...server.catalog, files: { ...server.catalog.files } };
  for (const name of ['wav2vec2-base-960h.onnx', 'embeddinggemma-2-Q8_0.gguf', 'mmproj-embeddinggemma-2-Q8_0.gguf']) {
    catalog.files[name] = { url: '', size: 1000 };
  }
  const host = await startTestHost(undefined, { env: { TOBREL_TESTHOST_MODEL_CATALOG: JSON.stringify(catalog) }, speechModel: false });
  if (!host) { server.close(); t.skip('build/tobrel-testhost is not built'); return; }
  const browser = await launchBrowser();
  try {
    const { context, page, errors } = await openPage(browser, host.url, { fake: false });
    await page.waitForSelector('#model-continue-btn:not([hidden])', { timeout: 60000 });
    const models = path.join(host.home, 'data', 'com.velmora.tobrel', 'models');
    assert.equal(await page.$eval('#model-progress-label', (e) => e.textContent),
      'This build has no download source for the alignment model and the picture model. To use them, place ' +
      `wav2vec2-base-960h.onnx, embeddinggemma-2-Q8_0.gguf and mmproj-embeddinggemma-2-Q8_0.gguf in ${models} by hand.`);
    assert.equal(await page.$eval('#model-retry-btn', (e) => e.hidden), true);
    assert.ok(fs.readFileSync(path.join(models, 'ggml-medium.bin')).equals(body));
    await page.click('#model-continue-btn');
    await page.waitForSelector('#welcome-overlay:not([hidden])');
    assert.equal(await page.$eval('#model-download-overlay', (e) => e.hidden), true);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await browser.close();
    await host.close();
    await server.close();
  }
});
