'use strict';

// The listen-to-sync tool in the page: both segments decoded and played through web audio in
// headless chromium, the meters fed by the analysers, the keyboard, and a toolbar screenshot.
// The segment commands are answered with WAV files that ffmpeg makes here.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchBrowser, openPage, startStaticServer, screenshotPath, tempDir } = require('./support');

let browser;
let server;
const media = tempDir('tobrel-listen-media-');

function sineWav(name, freq, secs) {
  const out = path.join(media, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${freq}:sample_rate=48000:duration=${secs}`,
    '-ac', '1', '-c:a', 'pcm_s16le', out]);
  return `data:audio/wav;base64,${fs.readFileSync(out).toString('base64')}`;
}

test.before(async () => {
  [browser, server] = await Promise.all([launchBrowser(), startStaticServer()]);
});
test.after(async () => {
  await Promise.all([browser && browser.close(), server && server.close()]);
  fs.rmSync(media, { recursive: true, force: true });
});

const GEOM = {
  mode: 'adjust', clipPath: '/m/clip "A".mov', clipName: 'clip "A".mov', clipDur: 20, refPath: '/m/<b>ref</b>.wav',
  refLabel: 'ref', refDur: 600, winStart: 40, winSpan: 60, lockSecs: 60, fps: 25,
  timelineOriginSecs: 0, tcDisplay: { anchorSecs: 36000, fps: 25 },
};

// The clip-focus panel as its host would show it: the toolbar above two strips.
async function listenPage(segments) {
  const opened = await openPage(browser, server.url);
  const { page } = opened;
  await page.waitForSelector('#welcome-overlay:not([hidden])');
  await page.click('#welcome-dismiss');
  await page.evaluate(({ geom, segs }) => {
    const fake = window.__fake;
    const answer = {
      find_active_audio_start: () => 4.2,
      extract_playback_segment: (a) => `/tmp/tobrel_playback_cache/${a.path.includes('ref') ? 'ref' : 'clip'}.wav`,
      read_file_as_data_uri: (a) => (a.path.endsWith('ref.wav') ? segs.ref : segs.clip),
    };
    window.tobrelBridge.invoke = (command, args) => {
      fake.calls.push({ command, args });
      return answer[command] ? Promise.resolve(answer[command](args)) : Promise.reject(`Command ${command} not found`);
    };
    document.getElementById('tab-view-ingest').classList.remove('is-empty');
    const panel = document.getElementById('sync-clipfocus');
    panel.hidden = false;
    panel.innerHTML = SyncListen.toolbarHtml({ transport: true, strips: true, refName: '<b>ref</b>.wav', clipName: geom.clipName })
      + '<div id="clipfocus-stage" style="height:120px;background:#0e0e10">'
      + '<div data-cf-track="ref" style="height:60px"></div><div data-cf-track="clip" style="height:60px"></div></div>';
    SyncListen.setStage(geom);
    SyncListen.refreshToolbar();
  }, { geom: GEOM, segs: segments });
  return opened;
}

test('both segments play through web audio, the meters move and the keys act', async () => {
  const segments = { ref: sineWav('ref.wav', 440, 30), clip: sineWav('clip.wav', 660, 17.8) };
  const { context, page, errors } = await listenPage(segments);
  try {
    await page.click('#cft-play');
    await page.waitForFunction(() => SyncListen.isPlaying(), null, { timeout: 10000 });
    const calls = await page.evaluate(() => window.__fake.calls.map((c) => [c.command, c.args.startSecs, c.args.durationSecs]));
    assert.deepEqual(calls.filter((c) => c[0] === 'find_active_audio_start'), [['find_active_audio_start', 0, 20]]);
    const segs = calls.filter((c) => c[0] === 'extract_playback_segment').map((c) => [+c[1].toFixed(3), +c[2].toFixed(3)]);
    assert.deepEqual(segs.sort(), [[2.2, 17.8], [62.2, 30]]);

    const first = await page.evaluate(() => ({ t: SyncListen.transport().ctx.currentTime, n: SyncListen.audioSourceCount() }));
    assert.equal(first.n, 2, 'one source per strip');
    await page.waitForFunction(() => SyncListen.meters().ref.db > -30 && SyncListen.meters().clip.db > -30, null, { timeout: 5000 });
    await page.waitForTimeout(300);
    const state = await page.evaluate(() => ({
      t: SyncListen.transport().ctx.currentTime,
      state: SyncListen.transport().ctx.state,
      head: SyncListen.playhead(),
      meters: SyncListen.meters(),
      refDb: document.getElementById('cft-meter-ref').dataset.db,
      tc: document.getElementById('cft-tc').textContent,
      range: document.getElementById('cft-range').textContent,
      what: document.getElementById('cft-what').textContent,
      names: [...document.querySelectorAll('.cft-strip-name')].map((e) => e.textContent),
      injected: document.querySelectorAll('#clipfocus-toolbar b').length,
      overlays: document.querySelectorAll('#clipfocus-stage > .slv-region, #clipfocus-stage > .slv-playhead').length,
    }));
    assert.equal(state.state, 'running');
    assert.ok(state.t > first.t, 'the audio clock runs');
    assert.ok(state.head >= 62.2 && state.head < 92.2, `playhead ${state.head} inside the window`);
    assert.equal(state.meters.source, 'webaudio');
    assert.equal(state.meters.analysers, 2);
    // ffmpeg's sine is at 1/8 full scale (-21 dBFS RMS); panned hard to one side it reads 6 dB
    // lower once the analyser folds the two channels into one.
    for (const s of ['ref', 'clip']) {
      const db = state.meters[s].db;
      assert.ok(db > -29 && db < -25, `${s} level ${db}`);
    }
    assert.match(state.refDb, /^-\d+\.\d$/);
    assert.match(state.tc, /^10:01:0\d:\d\d$/, 'time of day from the anchor');
    assert.equal(state.range, '10:01:02:05 → 10:01:32:05');
    assert.equal(state.what, 'ref + clip');
    assert.deepEqual(state.names, ['<b>ref</b>.wav', 'clip "A".mov']);
    assert.equal(state.injected, 0, 'names are text, not markup');
    assert.equal(state.overlays, 2);

    await page.locator('#clipfocus-toolbar').screenshot({ path: screenshotPath('sync_listen_toolbar.png') });

    await page.keyboard.press('Alt+Space');
    assert.equal(await page.evaluate(() => SyncListen.isPlaying()), true, 'Alt+Space does nothing');
    await page.keyboard.press('Space');
    await page.waitForTimeout(400); // a focused play button pressed as well would have started again
    assert.equal(await page.evaluate(() => SyncListen.isPlaying()), false, 'Space stops');
    assert.deepEqual(await page.evaluate(() => [SyncListen.audioSourceCount(), window._audioCtxHolders.length]), [0, 0]);
    await page.evaluate(() => { window._currentTab = 'analysis'; });
    await page.keyboard.press('Space');
    assert.equal(await page.evaluate(() => SyncListen.isPlaying()), false, 'no keys outside the ingest tab');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
