'use strict';

// The listen-to-sync tool in the page: both segments decoded and played through web audio in
// headless chromium, the meters fed by the analysers, the keyboard, and a toolbar screenshot.
// Once against the real core (tobrel-testhost) on media that ffmpeg makes here, once with the
// recorded fake answering the same kind of WAV files, so the page side runs without a build.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, screenshotPath, tempDir, CORE_WORK_MS, sharedForTests } = require('./support');

const shared = sharedForTests({ server: true, host: true });
const media = tempDir('tobrel-listen-media-');
test.after(() => fs.rmSync(media, { recursive: true, force: true }));

// ffmpeg's tone at 1/8 full scale (-21 dBFS RMS); the clip stays silent for its first 4.2 s.
function wav(name, secs, expr) {
  const out = path.join(media, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `aevalsrc='${expr}':s=48000:d=${secs}`,
    '-ac', '1', '-c:a', 'pcm_s16le', out]);
  return out;
}
const REF = wav('ref <mic> & co.wav', 100, '0.125*sin(2*PI*440*t)');
const CLIP = wav('clip "A".wav', 20, 'if(gt(t,4.2),0.125*sin(2*PI*660*t),0)');
const dataUri = (file) => `data:audio/wav;base64,${fs.readFileSync(file).toString('base64')}`;

// The reference is 100 s long; the clip is placed at 60 s and the strips show 40 s to 100 s.
const GEOM = {
  mode: 'adjust', clipPath: CLIP, clipName: path.basename(CLIP), clipDur: 20, refPath: REF, refLabel: 'ref',
  refDur: 100, winStart: 40, winSpan: 60, lockSecs: 60, fps: 25,
  timelineOriginSecs: 0, tcDisplay: { anchorSecs: 36000, fps: 25 },
};

// The clip-focus panel as its host would show it: the toolbar above two strips. `fakeSegments`
// answers the core's commands in the page; without it the page talks to the real core.
async function listenPage(baseUrl, fakeSegments) {
  const opened = await openPage(shared.browser, baseUrl, { fake: fakeSegments ? {} : false });
  const { page } = opened;
  await page.waitForSelector('#welcome-overlay:not([hidden])');
  await page.click('#welcome-dismiss');
  await page.evaluate(({ geom, segs }) => {
    const calls = [];
    window.__listenCalls = calls;
    const real = window.tobrelInvoke;
    const fake = segs && {
      find_active_audio_start: () => 4.2,
      extract_playback_segment: (a) => `/tmp/tobrel_playback_cache/${a.path === geom.refPath ? 'ref' : 'clip'}.wav`,
      read_file_as_data_uri: (a) => (a.path.endsWith('/ref.wav') ? segs.ref : segs.clip),
    };
    window.tobrelInvoke = (command, args) => {
      calls.push({ command, args });
      if (fake) return fake[command] ? Promise.resolve(fake[command](args)) : Promise.reject(new Error(`Command ${command} not found`));
      return real(command, args);
    };
    document.getElementById('tab-view-ingest').classList.remove('is-empty');
    // The drawer folds itself while it has nothing to show; the panel lives inside it.
    document.getElementById('sync-check-drawer').classList.remove('collapsed');
    const panel = document.getElementById('sync-clipfocus');
    panel.hidden = false;
    panel.innerHTML = __page.SyncListen.toolbarHtml({ transport: true, strips: true, refName: '<b>ref</b>.wav', clipName: geom.clipName })
      + '<div id="clipfocus-stage" style="height:120px;background:#0e0e10">'
      + '<div data-cf-track="ref" style="height:60px"></div><div data-cf-track="clip" style="height:60px"></div></div>';
    __page.SyncListen.setStage(geom);
  }, { geom: GEOM, segs: fakeSegments || null });
  return opened;
}

async function playBothAndCheck(page, screenshotName) {
  await page.click('#cft-play');
  await page.waitForFunction(() => __page.SyncListen.isPlaying() || __page.SyncListen.message().kind === 'warn', null, { timeout: CORE_WORK_MS });
  assert.deepEqual(await page.evaluate(() => __page.SyncListen.message()), { text: '', kind: null });
  const calls = await page.evaluate(() => window.__listenCalls.map((c) => [c.command, c.args.path, c.args.startSecs, c.args.durationSecs]));
  assert.deepEqual(calls.filter((c) => c[0] === 'find_active_audio_start'), [['find_active_audio_start', CLIP, 0, 20]]);
  const segs = calls.filter((c) => c[0] === 'extract_playback_segment').map((c) => [c[1], +c[2].toFixed(3), +c[3].toFixed(3)]);
  assert.deepEqual(segs, [[REF, 62.2, 30], [CLIP, 2.2, 17.8]], 'the window starts 2 s before the clip sounds');
  assert.ok(calls.some((c) => c[0] === 'read_file_as_data_uri'));

  const first = await page.evaluate(() => ({ t: __page.SyncListen.transport().ctx.currentTime, n: __page.SyncListen.audioSourceCount() }));
  assert.equal(first.n, 2, 'one source per strip');
  // The clip's tone begins 2 s into the window.
  await page.waitForFunction(() => __page.SyncListen.meters().ref.db > -30 && __page.SyncListen.meters().clip.db > -30, null, { timeout: CORE_WORK_MS });
  await page.waitForTimeout(300);
  const state = await page.evaluate(() => ({
    t: __page.SyncListen.transport().ctx.currentTime,
    state: __page.SyncListen.transport().ctx.state,
    head: __page.SyncListen.playhead(),
    meters: __page.SyncListen.meters(),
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
  assert.ok(state.head >= 64.2 && state.head < 92.2, `playhead ${state.head} inside the window`);
  assert.equal(state.meters.source, 'webaudio');
  assert.equal(state.meters.analysers, 2);
  // Panned hard to one side, a strip reads 6 dB under the tone once the analyser folds the two
  // channels into one.
  for (const s of ['ref', 'clip']) {
    const db = state.meters[s].db;
    assert.ok(db > -29 && db < -25, `${s} level ${db}`);
  }
  assert.match(state.refDb, /^-\d+\.\d$/);
  assert.match(state.tc, /^10:01:\d\d:\d\d$/, 'time of day from the anchor');
  assert.equal(state.range, '10:01:02:05 → 10:01:32:05');
  assert.equal(state.what, 'ref + clip');
  assert.deepEqual(state.names, ['<b>ref</b>.wav', 'clip "A".wav']);
  assert.equal(state.injected, 0, 'names are text, not markup');
  assert.equal(state.overlays, 2);

  await page.locator('#clipfocus-toolbar').screenshot({ path: screenshotPath(screenshotName) });

  await page.keyboard.press('Alt+Space');
  assert.equal(await page.evaluate(() => __page.SyncListen.isPlaying()), true, 'Alt+Space does nothing');
  await page.keyboard.press('Space');
  await page.waitForTimeout(400); // a focused play button pressed as well would have started again
  assert.equal(await page.evaluate(() => __page.SyncListen.isPlaying()), false, 'Space stops');
  assert.deepEqual(await page.evaluate(() => [__page.SyncListen.audioSourceCount(), __page._audioCtxHolders().length]), [0, 0]);
  // (A focused button takes Space as a press of its own, whatever the tool does.)
  await page.evaluate(() => { __page.setCurrentTab('analysis'); document.activeElement.blur(); });
  await page.keyboard.press('Space');
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => __page.SyncListen.isPlaying() || __page.SyncListen.message().text !== ''), false, 'no keys outside the ingest tab');
}

test('against the real core: both segments play through web audio, the meters move and the keys act', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const { context, page, errors } = await listenPage(shared.host.url, null);
  try {
    await playBothAndCheck(page, 'sync_listen_toolbar.png');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('with recorded answers: the same play through web audio', async () => {
  const segs = {
    ref: dataUri(wav('ref.wav', 30, '0.125*sin(2*PI*440*t)')),
    clip: dataUri(wav('clip.wav', 17.8, 'if(gt(t,2),0.125*sin(2*PI*660*t),0)')),
  };
  const { context, page, errors } = await listenPage(shared.server.url, segs);
  try {
    await playBothAndCheck(page, 'sync_listen_toolbar_recorded.png');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
