// The first-launch screen against the real core: the core downloads the four model files from a
// loopback HTTPS server (certificate made here), verifies them and installs them, and the page
// shows the core's own progress events.
'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const test = require('node:test');

const { launchBrowser, openPage, startTestHost, tempDir } = require('./support');

const FILES = {
  'ggml-medium.bin': 3_000_000,
  'wav2vec2-base-960h.onnx': 2_000_000,
  'embeddinggemma-2-Q8_0.gguf': 1_000_000,
  'mmproj-embeddinggemma-2-Q8_0.gguf': 2_000_000,
};

// Each file goes out in 64 KiB pieces a few milliseconds apart, so the page has progress to show.
function startModelServer(dir, bodies) {
  const server = https.createServer({
    key: fs.readFileSync(path.join(dir, 'key.pem')), cert: fs.readFileSync(path.join(dir, 'cert.pem')),
  }, (req, res) => {
    const name = decodeURIComponent(req.url.replace(/^\/models\//, ''));
    const body = bodies[name];
    if (!body) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
    let at = 0;
    const next = () => {
      if (at >= body.length) { res.end(); return; }
      res.write(body.subarray(at, at + 65536));
      at += 65536;
      setTimeout(next, 4);
    };
    next();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('the first-launch screen downloads the models through the real core', async (t) => {
  const certDir = tempDir('tobrel-model-cert-');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '1', '-subj', '/CN=localhost', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', path.join(certDir, 'key.pem'), '-out', path.join(certDir, 'cert.pem')], { stdio: 'ignore' });
  const bodies = {};
  for (const [name, size] of Object.entries(FILES)) bodies[name] = crypto.randomBytes(size);
  const server = await startModelServer(certDir, bodies);
  const base = `https://127.0.0.1:${server.address().port}/models/`;
  const files = {};
  for (const [name, body] of Object.entries(bodies)) {
    files[name] = { url: base + name, sha256: crypto.createHash('sha256').update(body).digest('hex'), size: body.length };
  }
  const host = await startTestHost(undefined, {
    env: { TOBREL_TESTHOST_MODEL_CATALOG: JSON.stringify({ ca_file: path.join(certDir, 'cert.pem'), files }) },
  });
  if (!host) { server.close(); t.skip('build/tobrel-testhost is not built'); return; }
  const browser = await launchBrowser();
  try {
    const { context, page, errors } = await openPage(browser, host.url, { fake: false });
    await page.evaluate(() => {
      window.__labels = [];
      const label = document.getElementById('model-progress-label');
      new MutationObserver(() => window.__labels.push(label.textContent))
        .observe(label, { childList: true, characterData: true, subtree: true });
    });
    assert.equal(await page.$eval('#model-download-overlay', (e) => e.hidden), false);
    await page.waitForFunction(() => document.getElementById('model-download-size').textContent === 'about 8 MB');
    await page.waitForFunction(() => window.__labels.includes('Complete'), null, { timeout: 60000 });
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
    const models = path.join(host.home, 'data', 'Tobrel', 'models');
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
    server.close();
    fs.rmSync(certDir, { recursive: true, force: true });
  }
});
