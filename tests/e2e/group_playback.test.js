'use strict';

// The grid player of the sync drawer's frame row (__page.GroupPlayback) in chromium, over the
// recorded bridge and playwright's clock, with the drawer and the timeline of the page itself: the
// transport text, what a play sends, holding or releasing on stop, the end of the window, lane
// toggles, frame steps by key, the audible audit, and the timeline playhead.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, screenshotPath, sharedForTests } = require('./support');
const { PNG, WORKSPACE_ANSWERS, fileRecord, groupRecord, projectRecord, openFakeProject } = require('./records');

const shared = sharedForTests({ server: true });

const offset = (p, ms) => ({ file_path: p, offset_ms: ms, offset_frames: Math.round(ms / 40), confidence: 97, excluded: false });

// Cameras A and B and a recorder, all 60 s. `lateB` places B 40 s later; `braw` adds a camera that
// plays only through a proxy.
function gridProject({ lateB = false, braw = false } = {}) {
  const a = fileRecord('/m/a.mov', { lane_id: 'reel:A' });
  const b = fileRecord('/m/b.mov', { lane_id: 'reel:B' });
  const r = fileRecord('/m/r.wav', { lane_id: 'rec:1', file_type: 'audio', codec: 'pcm_s24le', frame_rate: null });
  const files = [a, b, r];
  const offsets = [offset(a.path, 0), offset(b.path, lateB ? 40000 : 0), offset(r.path, 0)];
  if (braw) {
    const c = fileRecord('/m/C001.braw', { lane_id: 'reel:C', codec: '' });
    files.push(c);
    offsets.push(offset(c.path, 0));
  }
  return projectRecord([groupRecord('g-1', 'Ana', files, {
    status: 'confirmed', confidence: 95, reference_file: a.path, file_offsets: offsets, lane_offsets_manual: {},
  })], { project_name: 'Grid' });
}

const TABLE = {
  ...WORKSPACE_ANSWERS, pick_save_location: { result: null }, get_default_project_path: { result: '/m/tobrel.stp' },
  extract_frame_at_time: { result: PNG }, inspect_waveform: { result: PNG },
  native_session_begin: { result: 3 },
  register_playable: { result: null },
  native_group_mount: { result: null },
  native_group_load_video: { result: null },
  native_group_hidden: { result: null },
  native_group_ready: { result: { ready: true, failed: false, error: null } },
  native_group_layer_ready: { result: { placed: true } },
  extract_playback_segment: { result: '/tmp/tobrel_playback_cache/lane.wav' },
  native_group_load_audio: { result: null },
  native_group_start: { result: { leadRemainingSecs: 0.3 } },
  native_group_rect: { result: null },
  native_group_relock: { result: null },
  native_group_hold_audio: { result: null },
  native_group_hold_seek: { result: null },
  native_group_hold_state: { result: { done: true } },
  native_group_teardown: { result: null },
  native_group_meters: { result: { lanes: [{ index: 2, present: true, rms: 0.1, peak: 0.3 }] } },
  native_scrub_grain: { result: null },
  native_hint: { result: null },
  native_group_audible_dump: {
    result: {
      enginesCreated: 1, enginesAlive: 1, clipFocusEnginesAlive: 0, grain: { created: 0, alive: 0, lanes: 0 },
      lanes: [{ index: 2, attached: true, playing: true, volume: 1, metered: true }],
      players: [{ index: 0, muted: true, volume: 0, rate: 1 }, { index: 1, muted: true, volume: 0, rate: 1 }],
    },
  },
  proxy_register_sources: { result: 1 }, proxy_prepare: { result: { enqueued: 0, refusals: [] } },
  proxy_status: { result: [{ path: '/m/C001.braw', state: 'ready', url: '/cache/C001-v1.mp4', percent: null, error: null, reason: null, fps: 25, duration_secs: 60 }] },
};

async function gridPage(doc) {
  const opened = await openPage(shared.browser, shared.server.url, { clock: true, fake: { table: TABLE, storage: { tobrel_welcome_seen: '1' } } });
  const { page } = opened;
  await page.waitForFunction(() => !!window.__page && typeof __page.projectEpoch === 'function' && !!__page.GroupPlayback);
  await openFakeProject(page, doc);
  await page.click('#sources-list .group-block[data-group-id="g-1"] .group-header');
  await page.waitForFunction(() => __page._syncDrawerGroupId() === 'g-1' && __page.GroupPlayback.groupId() === 'g-1');
  await page.waitForSelector('#sync-frames-row .tile-still');
  return opened;
}

const calls = (page, from = 0) => page.evaluate((n) => window.__fake.calls.slice(n).map((c) => ({ command: c.command, args: c.args })), from);
const mark = (page) => page.evaluate(() => window.__fake.calls.length);
const gp = (page) => page.evaluate(() => __page.GroupPlayback._state());
const what = (page) => page.$eval('#sync-tp-what', (e) => e.textContent);
async function playAndRoll(page) {
  await page.evaluate(() => __page.groupPlaybackToggle());
  await page.waitForFunction(() => __page.GroupPlayback.isPlaying() || !!__page.GroupPlayback._state().lastError);
}
async function done(opened) {
  try {
    assert.deepEqual(opened.errors, []);
  } finally {
    await opened.context.close();
  }
}

test('two cameras and a recorder: the text, the play sequence, a lane toggle restarting, and the audible audit', async () => {
  const opened = await gridPage(gridProject());
  const { page } = opened;
  assert.equal(await what(page), '2 pictures · 1 lane audible');
  assert.deepEqual(await page.evaluate(() => __page.GroupPlayback.audibleMap()), { 2: true }, 'the recorder only');
  const from = await mark(page);
  await playAndRoll(page);
  const run = (await calls(page, from)).filter((c) => /^(native_|register_playable|extract_playback_segment)/.test(c.command) && c.command !== 'native_group_meters');
  const names = run.map((c) => c.command).filter((n, k, all) => !(n === 'native_group_ready' && all[k - 1] === n));
  assert.deepEqual(names.slice(0, 14), [
    'native_session_begin', 'register_playable', 'native_group_mount', 'native_group_load_video', 'native_group_mount', 'native_group_load_video',
    'native_group_hidden', 'native_group_ready', 'native_group_layer_ready', 'native_group_layer_ready', 'extract_playback_segment',
    'native_group_load_audio', 'native_group_start', 'native_group_hidden',
  ]);
  const arg = (n) => run.find((c) => c.command === n).args;
  assert.deepEqual(arg('register_playable'), { paths: ['/m/a.mov', '/m/b.mov', '/m/r.wav'] });
  assert.deepEqual(arg('native_group_load_video'), { index: 0, path: '/m/a.mov', mediaStartSecs: 30, videoDelaySecs: 0, sessionGen: 3 });
  assert.deepEqual(arg('native_group_load_audio'), { index: 2, wav: '/tmp/tobrel_playback_cache/lane.wav', windowSecs: 30, offsetSecs: 0, trimSecs: 0, gain: 1, sessionGen: 3 });
  assert.deepEqual(arg('extract_playback_segment'), { path: '/m/r.wav', startSecs: 30, durationSecs: 30 });
  assert.deepEqual(arg('native_group_start'), { leadSecs: 0.35, windowSecs: 30, sessionGen: 3 });
  const mount = arg('native_group_mount');
  const box = await page.$eval('#sync-frame-0', (e) => { const r = e.getBoundingClientRect(); return { index: 0, x: r.left, y: r.top, w: r.width, h: r.height }; });
  assert.deepEqual(mount, box, 'the tile goes over its element');
  assert.deepEqual(await page.evaluate(() => __page.GroupPlayback.tileLayerIndices()), [0, 1]);
  assert.equal(await page.$eval('#sync-tp-play', (e) => e.classList.contains('on')), true);
  await page.screenshot({ path: screenshotPath('group_playback_frame_row.png') });

  let audit = await page.evaluate(() => __page.GroupPlayback._dump());
  assert.deepEqual([audit.rogue, audit.audibleLanes, audit.audiblePlayers, audit.webaudio], [false, [2], [], 0]);
  await page.evaluate(() => { window.__fake.table.native_group_audible_dump.result.players[1] = { index: 1, muted: false, volume: 1, rate: 1 }; });
  audit = await page.evaluate(() => __page.GroupPlayback._dump());
  assert.deepEqual([audit.rogue, audit.audiblePlayers], [true, [1]]);

  // Camera A's sound on while rolling: released and played again with two lanes.
  const again = await mark(page);
  await page.click('#sync-frames-row .tile-speaker[data-index="0"]');
  await page.waitForFunction(() => __page.GroupPlayback._state().starts === 2 && __page.GroupPlayback.isPlaying());
  const restart = (await calls(page, again)).map((c) => c.command);
  assert.ok(restart.indexOf('native_group_teardown') < restart.indexOf('native_session_begin'), restart.join());
  assert.equal(restart.filter((n) => n === 'native_group_load_audio').length, 2);
  assert.equal(await what(page), '2 pictures · 2 lanes audible · 1 from a camera');
  await done(opened);
});

test('paused, a camera placed after the playhead is not held natively, and a proxy-backed camera holds nothing', async () => {
  let opened = await gridPage(gridProject({ lateB: true }));
  let page = opened.page;
  await page.evaluate(() => __page.GroupPlayback.seekToSecs(20));
  await playAndRoll(page);
  let at = await mark(page);
  await page.evaluate(() => __page.GroupPlayback.stop('test'));
  await page.waitForFunction(() => __page.GroupPlayback._state().held);
  await page.clock.runFor(200);
  let after = await calls(page, at);
  assert.deepEqual(after.filter((c) => c.command === 'native_group_hold_seek').map((c) => c.args), [{ index: 0, mediaSecs: 20 }]);
  assert.ok(!after.some((c) => c.command === 'native_group_teardown'));
  await done(opened);

  opened = await gridPage(gridProject({ braw: true }));
  page = opened.page;
  await page.evaluate((f) => __page.ProxyReadiness.registerProject(f), gridProject({ braw: true }).groups[0].files);
  await page.evaluate(() => __page.loadDrawerFrames('g-1'));
  assert.equal(await what(page), '3 pictures · 1 on a proxy · 1 lane audible');
  await playAndRoll(page);
  const loads = (await calls(page)).filter((c) => c.command === 'native_group_load_video').map((c) => c.args.path);
  assert.deepEqual(loads.sort(), ['/cache/C001-v1.mp4', '/m/a.mov', '/m/b.mov']);
  at = await mark(page);
  await page.evaluate(() => __page.GroupPlayback.stop('test'));
  await page.clock.runFor(200);
  after = await calls(page, at);
  assert.ok(!after.some((c) => c.command === 'native_group_hold_seek'));
  assert.ok(after.some((c) => c.command === 'native_group_teardown'));
  assert.ok(after.some((c) => c.command === 'extract_frame_at_time'), 'the workspace decodes the stills');
  assert.equal((await gp(page)).held, false);
  await done(opened);
});

test('a play 10 s before the end stops with end-of-window; Shift+Right moves 10 frames with one grain', async () => {
  const opened = await gridPage(gridProject());
  const { page } = opened;
  await page.evaluate(() => __page.GroupPlayback.seekToSecs(50));
  await playAndRoll(page);
  assert.equal((await gp(page)).rollEnd, 60);
  await page.clock.runFor(10500);
  await page.waitForFunction(() => !__page.GroupPlayback.isPlaying());
  let s = await gp(page);
  assert.deepEqual([s.lastStop, s.head], ['end-of-window', 60]);
  assert.ok(s.meterPolls > 0, 'the meters were polled');

  await page.evaluate(() => __page.GroupPlayback.seekToSecs(20));
  const at = await mark(page);
  await page.mouse.click(5, 880); // the page, not an input
  await page.keyboard.press('Shift+ArrowRight');
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'native_scrub_grain'));
  s = await gp(page);
  assert.ok(Math.abs(s.head - 20.4) < 1e-9, String(s.head));
  const grains = (await calls(page, at)).filter((c) => c.command === 'native_scrub_grain');
  assert.equal(grains.length, 1);
  assert.equal(grains[0].args.grainSecs, 0.04);
  assert.deepEqual(grains[0].args.lanes.map((l) => l.wav), ['/tmp/tobrel_playback_cache/lane.wav']);
  assert.equal(await page.$eval('#sync-scrub-tc', (e) => e.textContent), '00:00:20:10');
  await done(opened);
});

test('the tiles name the moment of the playhead while their clip is under it, and a dash once it is not', async () => {
  const opened = await gridPage(gridProject({ lateB: true }));
  const { page } = opened;
  const tiles = () => page.evaluate(() => [document.getElementById('sync-scrub-tc').textContent,
    ...[...document.querySelectorAll('#sync-frames-row .sync-tile[data-type="video"] .tile-tc')].map((e) => e.textContent)]);
  for (const [at, bUnder] of [[20, false], [50, true], [55.5, true], [10, false]]) {
    await page.evaluate((s) => __page.GroupPlayback.seekToSecs(s), at);
    const [head, a, b] = await tiles();
    assert.equal(a, head, `camera A at ${at} s`);
    assert.equal(b, bUnder ? head : '\u2014', `camera B at ${at} s`);
  }
  await done(opened);
});
