'use strict';

// The page's proxy readiness module (__page.ProxyReadiness) in chromium, over the recorded fake
// bridge and playwright's fake clock: what it asks the core, when it polls, the settings row, the
// stored setting, refusals on the status line, and the transcription pause.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, sharedForTests } = require('./support');

const shared = sharedForTests({ server: true });

const A = '/media/card/A001_C001.braw';
const B = '/media/card/B001_C001.R3D';
const FILES = [
  { path: A, file_type: 'video', codec: '' },
  { path: B, file_type: 'video', codec: '' },
  { path: B, file_type: 'video', codec: '' },
  { path: '/media/card/interview.mov', file_type: 'video', codec: 'h264' },
  { path: '/media/card/room.wav', file_type: 'audio', codec: 'pcm_s24le' },
];
const row = (path, state, extra = {}) => ({ path, state, url: null, percent: null, error: null, reason: null, fps: null, duration_secs: null, ...extra });

function table(status) {
  return {
    proxy_register_sources: { result: 2 },
    proxy_status: { result: status },
    proxy_prepare: { result: { enqueued: 2, refusals: [] } },
    proxy_queue_state: { result: { paused: false, running: { path: A, kind: 'BRAW', percent: 40 }, queued: [], failed: [], completed: 0, generation: 0 } },
    proxy_cache_size: { result: { proxies: 1, files: 2, bytes: 2500000 } },
    proxy_pause: { result: null },
    proxy_clear_sources: { result: null },
  };
}

async function withPage(options, body) {
  const { context, page, errors } = await openPage(shared.browser, shared.server.url, options);
  try {
    await page.waitForFunction(() => !!__page.ProxyReadiness);
    await body(page);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

const calls = (page, command) => page.evaluate((c) => window.__fake.calls.filter((x) => x.command === c).map((x) => x.args), command);

test('it polls only while a source is being prepared and a view that shows it is open', async () => {
  const preparing = [row(A, 'preparing', { percent: 40 }), row(B, 'needed', { reason: 'playback for this format arrives with proxies' })];
  await withPage({ clock: true, fake: { table: table(preparing) } }, async (page) => {
    assert.equal(await page.evaluate((f) => __page.ProxyReadiness.registerProject(f), FILES), 2);
    const registered = await calls(page, 'proxy_register_sources');
    assert.deepEqual(registered, [{ paths: [A, B] }]);
    assert.deepEqual((await calls(page, 'proxy_prepare'))[0], { paths: [A, B], jump: false }); // automatic by default
    await page.evaluate(() => __page.ProxyReadiness.refreshSettings());
    assert.equal(await page.$eval('#proxy-prepare-control', (e) => e.hidden), false);
    assert.equal(await page.$eval('#proxy-cache-size', (e) => e.textContent), 'Proxies: 3 MB');
    assert.equal(await page.$eval('#proxy-cache-size', (e) => e.title), '1 prepared file in the playback cache');
    assert.equal(await page.$eval('#proxy-queue-summary', (e) => e.textContent), 'preparing 1 of 1 · 40%');
    assert.equal(await page.evaluate(() => __page.ProxyReadiness._state.polling), true);

    // The installed clock still runs with real time, so a loaded machine can tick the poll timer
    // between two steps. Paused, three seconds hold exactly three ticks, whatever the phase.
    await page.clock.pauseAt(new Date((await page.evaluate(() => Date.now())) + 1000));
    const before = (await calls(page, 'proxy_status')).length;
    await page.clock.runFor(3000);
    const during = await calls(page, 'proxy_status');
    assert.equal(during.length - before, 3);
    await page.clock.resume();
    assert.deepEqual(during[during.length - 1], { paths: [A, B] });
    assert.equal(await page.evaluate(() => __page.ProxyReadiness.badgeFor('/media/card/A001_C001.braw').text), 'Preparing 40%');

    // Away from the Ingest tab nothing shows it: the next tick stops the timer.
    await page.evaluate(() => __page.switchTab('export'));
    await page.clock.runFor(1100);
    assert.equal(await page.evaluate(() => __page.ProxyReadiness._state.polling), false);
    const away = (await calls(page, 'proxy_status')).length;
    await page.clock.runFor(3000);
    assert.equal((await calls(page, 'proxy_status')).length, away);

    // Back on Ingest with the proxy ready: no polling either.
    await page.evaluate(() => { window.__fake.table.proxy_status.result = [
      { path: '/media/card/A001_C001.braw', state: 'ready', url: '/cache/A001_C001-0123456789abcdef-v1.mp4', percent: null, error: null, reason: null, fps: 24, duration_secs: 10 },
      { path: '/media/card/B001_C001.R3D', state: 'not_needed', url: null, percent: null, error: null, reason: 'plays from the original', fps: null, duration_secs: null }]; });
    await page.evaluate(() => { __page.switchTab('ingest'); return __page.ProxyReadiness.refresh(); });
    assert.equal(await page.evaluate(() => __page.ProxyReadiness._state.polling), false);
    assert.deepEqual(await page.evaluate(() => __page.ProxyReadiness.proxyFor('/media/card/A001_C001.braw')),
      { path: '/cache/A001_C001-0123456789abcdef-v1.mp4', fps: 24, durationSecs: 10 });
    assert.equal(await page.evaluate(() => __page.ProxyReadiness.proxyFor('/media/card/B001_C001.R3D')), null);
  });
});

test('with automatic preparation off nothing is queued until asked, and a refusal shows as text', async () => {
  const needed = [row(A, 'needed'), row(B, 'needed')];
  const t = table(needed);
  t.proxy_prepare = { result: { enqueued: 0, refusals: [{ path: A, reason: '<b>Source unavailable: gone</b>' }] } };
  await withPage({ clock: true, fake: { table: t, storage: { 'tobrel.prepareVideoPlayback': 'off' } } }, async (page) => {
    await page.evaluate((f) => __page.ProxyReadiness.registerProject(f), FILES);
    await page.evaluate((p) => __page.ProxyReadiness.onOpen([p]), A);
    assert.deepEqual(await calls(page, 'proxy_prepare'), []);
    assert.equal(await page.$eval('#proxy-prepare-toggle', (e) => e.checked), false);

    // The badge's own call: explicit, with a jump.
    assert.equal(await page.evaluate((p) => __page.ProxyReadiness.prepare([p], true, true), A), 0);
    assert.deepEqual(await calls(page, 'proxy_prepare'), [{ paths: [A], jump: true }]);
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Prepare playback — <b>Source unavailable: gone</b>');
    assert.equal(await page.$eval('#status-step', (e) => e.children.length), 0);
    assert.equal(await page.evaluate((p) => __page.ProxyReadiness.lastRefusal(p), A), '<b>Source unavailable: gone</b>');
    assert.equal(await page.evaluate((p) => __page.ProxyReadiness.lastRefusal(p), B), '');

    // A queued preparation that was not asked for explicitly shows nothing.
    await page.clock.runFor(7000);
    const quiet = await page.$eval('#status-step', (e) => e.textContent);
    await page.evaluate((p) => __page.ProxyReadiness.prepare([p], false, false), B);
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), quiet);

    // Switching the toggle on queues every tracked source, without a jump, and stores the choice.
    await page.evaluate(() => window.__fake.calls.splice(0));
    await page.evaluate(() => {
      const box = document.getElementById('proxy-prepare-toggle');
      box.checked = true;
      box.dispatchEvent(new Event('change'));
    });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'proxy_prepare'));
    assert.deepEqual(await calls(page, 'proxy_prepare'), [{ paths: [A, B], jump: false }]);
    assert.equal(await page.evaluate(() => localStorage.getItem('tobrel.prepareVideoPlayback')), '1');
    assert.equal(await page.evaluate(() => __page.ProxyReadiness.autoPrepareEnabled()), true);
  });
});

test('a transcription pause is lifted on the Ingest tab, a pause of the user is not', async () => {
  await withPage({ fake: { table: table([row(A, 'needed')]) } }, async (page) => {
    await page.evaluate((f) => __page.ProxyReadiness.registerProject(f), FILES);
    assert.equal(await page.evaluate(() => __page.ProxyReadiness.pauseForTranscription()), true);
    assert.equal(await page.evaluate(() => __page.ProxyReadiness.pausedBy()), 'transcription');
    assert.equal(await page.$eval('#proxy-queue-pause', (e) => e.textContent), 'Resume queue');
    await page.evaluate(() => { __page.switchTab('export'); __page.switchTab('ingest'); });
    await page.waitForFunction(() => !__page.ProxyReadiness.isPaused());
    assert.deepEqual(await calls(page, 'proxy_pause'), [{ paused: true }, { paused: false }]);
    assert.equal(await page.$eval('#proxy-queue-pause', (e) => e.textContent), 'Pause queue');

    await page.evaluate(() => __page._onProxyQueuePause());
    await page.waitForFunction(() => __page.ProxyReadiness.isPaused());
    assert.equal(await page.evaluate(() => __page.ProxyReadiness.pauseForTranscription()), false);
    await page.evaluate(() => { __page.switchTab('export'); __page.switchTab('ingest'); });
    assert.equal(await page.evaluate(() => __page.ProxyReadiness.resumeIfTranscriptionPaused()), false);
    assert.equal(await page.evaluate(() => __page.ProxyReadiness.pausedBy()), 'user');
    assert.equal(await page.$eval('#proxy-queue-pause', (e) => e.classList.contains('on')), true);
  });
});

test('clearing asks first, then clears both caches and says what was freed', async () => {
  const t = table([row(A, 'ready', { url: '/cache/a.mp4', fps: 24, duration_secs: 2 })]);
  t.proxy_clear = { result: { files_removed: 3, bytes_removed: 42000000 } };
  await withPage({ fake: { table: t } }, async (page) => {
    await page.evaluate((f) => __page.ProxyReadiness.registerProject(f), FILES);
    await page.evaluate(() => __page.ProxyReadiness.refreshSettings());
    await page.evaluate(() => __page._onProxyCacheClear());
    await page.waitForSelector('#confirm-modal-overlay');
    assert.equal(await page.$eval('.confirm-message', (e) => e.textContent),
      'Delete every prepared playback proxy? 3 MB will be freed. They are regenerated in the background as they are needed again.');
    assert.deepEqual(await calls(page, 'proxy_clear'), []);
    await page.click('#confirm-modal-overlay [data-act="confirm"]');
    await page.waitForFunction(() => document.getElementById('status-step').textContent.startsWith('Playback cache cleared'));
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Playback cache cleared — 42 MB freed.');
    const order = await page.evaluate(() => window.__fake.calls.map((c) => c.command));
    assert.ok(order.indexOf('broll_cache_clear') > order.indexOf('proxy_clear'));
    assert.equal(await page.evaluate(() => __page.ProxyReadiness._state.lastError), ''); // the B-roll refusal is ignored
  });
});
