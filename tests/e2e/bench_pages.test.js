'use strict';

// The two playback bench pages in chromium over the recorded fake bridge: the calibration
// bench's trims (keys, clamping, load and save) and its fatal start, and the native bench's
// guards, nudge sizes, resize settling, missing fixtures and the n2c harness without a front end.
const test = require('node:test');
const assert = require('node:assert/strict');
const { fakeBridgeScript, openPage, sharedForTests } = require('./support');

const shared = sharedForTests({ server: true });

async function withPage(options, ready, body) {
  const { context, page, errors } = await openPage(shared.browser, shared.server.url, options);
  try {
    await page.waitForFunction(ready);
    await body(page);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}
const calls = (page, command) => page.evaluate((c) => window.__fake.calls.filter((x) => x.command === c).map((x) => x.args), command);
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const marks = async (page) => (await calls(page, 'vp_spike_append')).map((a) => JSON.parse(a.line));

test('calibration bench: trims from no saved file, keys and buttons, clamping, save', async () => {
  const table = {
    read_calibration: { result: null },
    vp_spike_write_calibration: { result: '/home/u/.cache/com.velmora.tobrel/vp-calibration.json' },
  };
  await withPage({ fake: { table }, path: 'vp-spike.html' }, () => document.getElementById('spike-trim-summary').textContent.includes('no saved file'), async (page) => {
    assert.equal(await text(page, 'spike-trim-summary'), 'trims: NONE (uncalibrated run) — source: no saved file');
    assert.equal(await text(page, 'spike-status'), 'idle — press RUN');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Control+ArrowRight');  // ignored with Control
    assert.equal(await text(page, 'trim-val-1'), '+11 ms');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');  // wraps to 29.97
    for (let i = 0; i < 52; i++) await page.keyboard.press('Shift+ArrowLeft');
    assert.equal(await text(page, 'trim-val-2'), '-500 ms');
    await page.click('#trim-plus-0');
    assert.equal(await text(page, 'spike-trim-summary'),
      'trims applied: 23.976 +1 ms · 25 +11 ms · 29.97 −500 ms — source: hand-set on this page (UNSAVED)');
    await page.click('#spike-save');
    await page.waitForFunction(() => document.getElementById('spike-trim-summary').textContent.includes('(saved this session)'));
    const [saved] = await calls(page, 'vp_spike_write_calibration');
    assert.deepEqual(JSON.parse(saved.json), { '23.976': 1, 25: 11, '29.97': -500 });
    assert.match(await text(page, 'spike-log'), /calibration SAVED → \/home\/u\/\.cache\/com\.velmora\.tobrel\/vp-calibration\.json/);
  });
});

test('calibration bench: saved trims load, a failed save and a failed environment are reported', async () => {
  const table = {
    read_calibration: { result: { '23.976': -8, 25: 0, '29.97': 3 } },
    vp_spike_write_calibration: { error: 'disk full' },
    vp_spike_env: { error: 'Command vp_spike_env not found' },
  };
  await withPage({ fake: { table }, path: 'vp-spike.html' }, () => document.getElementById('spike-trim-summary').textContent.includes('json'), async (page) => {
    assert.equal(await text(page, 'spike-trim-summary'), 'trims applied: 23.976 −8 ms · 25 +0 ms · 29.97 +3 ms — source: vp-calibration.json');
    await page.click('#spike-save');
    await page.waitForFunction(() => document.getElementById('spike-status').textContent.startsWith('calibration save FAILED'));
    assert.equal(await text(page, 'spike-status'), 'calibration save FAILED: disk full');
    await page.click('#spike-run');
    await page.waitForFunction(() => document.getElementById('spike-status').textContent.startsWith('FATAL'));
    assert.equal(await text(page, 'spike-status'), 'FATAL: Command vp_spike_env not found');
    assert.match(await text(page, 'spike-log'), /vp_spike_env failed: Command vp_spike_env not found — this page must run inside the Tobrel webview \(VP_SPIKE=1\)\./);
  });
});

const nativeTable = (exists) => ({
  vp_spike_env: { result: { fixture_dir: '/fx', exists } },
  vp_spike_register_fixtures: { result: 6 },
  vp_spike_append: { result: null },
  native_spike_mount: { result: { mounted: true, appkitRect: { x: 18, y: 429, w: 320, h: 180 } } },
  native_spike_rect: { result: null },
  native_spike_hidden: { result: null },
  native_spike_load: { result: null },
  native_ready: { result: { ready: true, failed: false, error: null } },
  native_audio_click: { result: null },
  native_spike_start: { result: { leadRemainingSecs: 0.3 } },
  native_spike_seek: { result: null },
  native_spike_report: { result: { mounted: true, itemSecs: 1.5, sinceStartSecs: 1.5, offsetResidualSecs: 0.0021, seeks: 1, appkitRect: null, note: 'informational only' } },
  native_geometry_probe: { result: { appkit: { layerInTree: true } } },
});

test('native bench: guards, nudge sizes at 29.97, the report, and one placement after a resize storm', async () => {
  // Tall enough that no click scrolls the page: a scroll places the overlay at once.
  await withPage({ fake: { table: nativeTable(true) }, path: 'vp-native.html', clock: true, viewport: { width: 1440, height: 1600 } },
    () => document.getElementById('vpn-status').textContent === 'ready — press MOUNT', async (page) => {
      await page.click('#vpn-load');
      await page.click('#vpn-back1');
      const log = await text(page, 'vpn-log');
      assert.match(log, /mount first/);
      assert.match(log, /start first/);
      assert.equal((await calls(page, 'native_spike_load')).length + (await calls(page, 'native_spike_seek')).length, 0);
      await page.click('#vpn-mount');
      await page.waitForFunction(() => document.getElementById('vpn-status').textContent.startsWith('mounted'));
      await page.click('#vpn-load');
      await page.waitForFunction(() => document.getElementById('vpn-status').textContent.startsWith('loaded'));
      assert.deepEqual(await calls(page, 'native_spike_load'), [{ path: '/fx/counter_2997.mov' }]);
      await page.click('#vpn-start');
      await page.waitForFunction(() => document.getElementById('vpn-status').textContent.startsWith('ROLLING'));
      await page.click('#vpn-back1');
      await page.click('#vpn-fwd10');
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.command === 'native_spike_seek').length === 2);
      const seeks = await calls(page, 'native_spike_seek');
      assert.ok(Math.abs(seeks[0].deltaSecs + 1001 / 30000) < 1e-12 && seeks[0].leadSecs === 0.25);
      assert.ok(Math.abs(seeks[1].deltaSecs - 10010 / 30000) < 1e-12);
      await page.waitForFunction(() => /\+10 frame/.test(document.getElementById('vpn-log').textContent));
      assert.match(await text(page, 'vpn-log'), /nudge -1 frame\(s\) = -33\.4 ms/);
      await page.clock.runFor(600);
      await page.waitForFunction(() => document.getElementById('vpn-report').textContent.includes('residual'));
      assert.match(await text(page, 'vpn-report'), /residual\s+: 2\.1 ms \(informational only\)/);

      // Time stands still from here but for runFor, however slow the machine.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      await page.evaluate(() => { window.__fake.calls.length = 0; });
      for (let i = 0; i < 6; i++) {
        await page.evaluate(() => window.dispatchEvent(new Event('resize')));
        await page.clock.runFor(60);
      }
      assert.deepEqual(await calls(page, 'native_spike_rect'), [], 'no placement while resizing');
      await page.clock.runFor(130);
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.command === 'native_spike_rect').length === 1);
      const hidden = (await calls(page, 'native_spike_hidden')).map((a) => a.hidden);
      assert.deepEqual(hidden, [true, false], 'hidden once, shown once');
    });
});

test('native bench: missing fixtures stop the page; n2c without the front end fails with its reason', async () => {
  await withPage({ fake: { table: nativeTable(false) }, path: 'vp-native.html' },
    () => document.getElementById('vpn-status').textContent.startsWith('NO FIXTURES'), async (page) => {
      assert.equal(await text(page, 'vpn-status'), 'NO FIXTURES — run: bash scripts/vp-spike-fixtures.sh');
    });
  // The page as it loads where the front end's script is missing.
  const context = await shared.browser.newContext();
  try {
    await context.route('**/scripts/ingest/video-playback.js', (route) => route.fulfill({ status: 404, body: 'not found' }));
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.addInitScript(fakeBridgeScript, { table: nativeTable(true) });
    await page.goto(`${shared.server.url}vp-native.html#auto=n2c`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.getElementById('vpn-status').textContent.startsWith('N2c'));
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'vp_spike_append'));
    const [fail] = await marks(page);
    assert.equal(fail.kind, 'vpn');
    assert.equal(fail.stage, 'n2c:FAIL');
    assert.equal(fail.reason, 'video-playback.js did not publish its API');
    // The page kit cannot load this page's modules with one of them missing: the harness's own import.
    const fakeTransport = await page.evaluate(async () => {
      const { SyncListen } = await import(new URL('scripts/ingest/sync-slots.js', document.baseURI).href);
      return [SyncListen.isLooping(), SyncListen.transport(), SyncListen.listenWindow()];
    });
    assert.deepEqual(fakeTransport, [true, null, { start: 0, dur: 12 }], 'the fake transport is installed, not playing');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
