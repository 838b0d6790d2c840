'use strict';

// The single-view player panel (__page.VideoPlayback) in chromium over the recorded bridge and
// playwright's clock: what a play sends the native player and in which order, the notes and the
// source chip, failures, holding a paused frame, the surface watch, and the zoom, captions and
// expanded viewer. The listen-to-sync tool is the page's own; only the core is recorded.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, screenshotPath, sharedForTests } = require('./support');
const { PNG, WORKSPACE_ANSWERS, fileRecord } = require('./records');

const shared = sharedForTests({ server: true });

const XSS = '/m/<img src=x onerror=alert(1)>.mov';
const CLIP = '/m/clip.mov';
const REF = '/m/ref.mov';

const TABLE = {
  ...WORKSPACE_ANSWERS,
  find_active_audio_start: { result: null },
  native_session_begin: { result: 7 },
  register_playable: { result: null },
  clear_playable: { result: null },
  playback_ltc_mask_count: { result: 0 },
  native_spike_mount: { result: null },
  native_layer_ready: { result: { placed: true, frames: 2 } },
  native_layer_reattach: { result: { attempts: 1 } },
  native_spike_hidden: { result: null },
  native_spike_load: { result: null },
  native_ready: { result: { ready: true, failed: false, error: null } },
  extract_playback_segment: { result: '/tmp/tobrel_playback_cache/seg.wav' },
  native_audio_load: { result: null },
  native_audio_mix: { result: null },
  native_set_video_audio: { result: { enabled: false } },
  native_spike_start: { result: { leadRemainingSecs: 0.3 } },
  native_set_loop: { result: null },
  native_spike_rect: { result: null },
  native_spike_teardown: { result: null },
  native_relock: { result: null },
  native_hold_paused: { result: null },
  native_hold_state: { result: { done: true } },
  native_zoom: { result: null },
  native_hint: { result: null },
  native_scrub_grain: { result: null },
  extract_frame_at_time: { result: PNG },
};

// Clip 20 s placed at 60 s on a 100 s reference; the strips show 40 s to 100 s, so the tool's
// window is 55 s to 85 s.
const WITH_REF = { mode: 'adjust', clipPath: CLIP, clipName: 'clip.mov', clipDur: 20, refPath: REF, refLabel: 'Cam A', refDur: 100, winStart: 40, winSpan: 60, lockSecs: 60, fps: 25 };
// No reference: the window is the clip's own first 20 s.
const BLIND = (lock) => ({ mode: 'adjust-blind', clipPath: CLIP, clipName: 'clip.mov', clipDur: 20, refPath: null, refLabel: null, refDur: 0, winStart: 0, winSpan: 20, lockSecs: lock, fps: 25 });

// The clip focus host as the drawer lays it out: toolbar, strips, and the picture column.
async function playerPage({ table = {}, host = 'clipfocus' } = {}) {
  const opened = await openPage(shared.browser, shared.server.url, { clock: true, fake: { table: { ...TABLE, ...table }, storage: { tobrel_welcome_seen: '1' } } });
  const { page } = opened;
  await page.waitForFunction(() => !!__page.VideoPlayback && !!__page.SyncListen);
  await page.evaluate((where) => {
    document.getElementById('tab-view-ingest').classList.remove('is-empty');
    document.getElementById('sync-check-drawer').classList.remove('collapsed');
    const panel = document.getElementById('sync-clipfocus');
    panel.hidden = false;
    panel.innerHTML = __page.SyncListen.toolbarHtml({ transport: true, strips: true, refName: 'ref', clipName: 'clip' })
      + '<div class="clipfocus-main"><div class="clipfocus-work"><div id="clipfocus-stage" style="height:120px">'
      + '<div data-cf-track="ref" style="height:60px"></div><div data-cf-track="clip" style="height:60px"></div></div></div>'
      + (where === 'clipfocus' ? '<div id="clipfocus-vidcol" class="clipfocus-vidcol"></div>' : '') + '</div>';
    if (where === 'inspector') {
      document.body.insertAdjacentHTML('beforeend', '<div id="right-panel-analysis" style="position:fixed;right:0;top:0;width:300px;height:400px">'
        + '<div id="analysis-inspector-detail" style="width:280px;height:380px"><div id="analysis-broll-vidcol" style="width:227px"></div></div></div>');
      __page.setCurrentTab('analysis');
    }
  }, host);
  return opened;
}

async function stage(page, geom, file, refFile = null) {
  await page.evaluate(([g, f, r]) => {
    __page.SyncListen.setStage(g);
    __page.VideoPlayback.setStage(g, { file: f, refFile: r });
  }, [geom, file, refFile]);
}

const calls = (page) => page.evaluate(() => window.__fake.calls.map((c) => ({ command: c.command, args: c.args })));
// What this module sends; the listen tool's own meter polls are left out.
const native = (list) => list.filter((c) => /^(native_|register_playable|extract_playback_segment)/.test(c.command) && c.command !== 'native_meters');
const vp = (page) => page.evaluate(() => __page.VideoPlayback._state());
const stateLine = (page) => page.evaluate(() => ({
  state: document.getElementById('vp-state').textContent, kind: document.getElementById('vp-state').className,
  note: document.getElementById('vp-note').textContent, chip: document.getElementById('vp-src').textContent,
  chipTitle: document.getElementById('vp-src').title,
}));
async function playAndRoll(page) {
  await page.evaluate(() => __page.syncListenToggle());
  await page.waitForFunction(() => __page.VideoPlayback._state().rolling || !!__page.VideoPlayback._state().lastError);
}
async function done(opened) {
  try {
    assert.deepEqual(opened.errors, []);
  } finally {
    await opened.context.close();
  }
}

test('a play sends the native run in order, shows the layer, and a late answer of an abandoned attempt changes nothing', async () => {
  const opened = await playerPage();
  const { page } = opened;
  await stage(page, WITH_REF, fileRecord(CLIP), fileRecord(REF));
  // Paused at the window's start the clip has not begun yet.
  await page.waitForFunction(() => document.getElementById('vp-state').textContent === 'No frame');
  const before = (await calls(page)).length;
  await playAndRoll(page);
  const run = native((await calls(page)).slice(before));
  const names = run.map((c) => c.command);
  const i = names.indexOf('native_session_begin');
  assert.deepEqual(names.slice(i, i + 3), ['native_session_begin', 'register_playable', 'native_spike_mount']);
  const rest = names.slice(i + 3).filter((n, k, all) => !(n === 'native_layer_ready' && all[k - 1] === 'native_layer_ready') && !(n === 'native_ready' && all[k - 1] === 'native_ready'));
  assert.deepEqual(rest.slice(0, 12), [
    'native_layer_ready', 'native_spike_hidden', 'native_spike_load', 'native_ready', 'extract_playback_segment', 'extract_playback_segment',
    'native_audio_load', 'native_audio_mix', 'native_set_video_audio', 'native_spike_start', 'native_spike_hidden', 'native_spike_rect',
  ]);
  const arg = (n) => run.find((c) => c.command === n).args;
  assert.deepEqual(arg('register_playable'), { paths: [CLIP, REF] });
  assert.deepEqual(arg('native_spike_load'), { path: CLIP });
  const tp = await page.evaluate(() => { const t = __page.SyncListen.transport(); return { start: t.start, len: t.len }; });
  assert.deepEqual(tp, { start: 55, len: 30 });
  assert.deepEqual(arg('native_spike_start'), { leadSecs: 0.35, mediaStartSecs: 0, windowSecs: 30, videoDelaySecs: 5, sessionGen: 7 });
  const load = arg('native_audio_load');
  assert.equal(load.sessionGen, 7);
  assert.equal(load.windowSecs, 30);
  assert.equal(load.clipOffsetSecs, 5);
  const segs = run.filter((c) => c.command === 'extract_playback_segment').map((c) => [c.args.path, c.args.startSecs, c.args.durationSecs]);
  assert.deepEqual(segs, [[REF, 55, 30], [CLIP, 0, 20]]);
  assert.deepEqual(arg('native_audio_mix'), { refGain: 1, clipGain: 1, refPan: -1, clipPan: 1 });
  assert.deepEqual(arg('native_set_video_audio'), { enabled: false, volume: 0 });
  assert.equal(run.filter((c) => c.command === 'native_spike_hidden').pop().args.hidden, false, 'the layer shows last');
  const s = await vp(page);
  assert.equal(s.authority, 'engine');
  assert.equal(s.starts, 1);
  assert.deepEqual(await stateLine(page), { state: 'Rolling ±1f', kind: 'vp-state vp-rolling', note: 'No picture yet — the clip starts later in this window', chip: 'Original', chipTitle: 'Plays from the original file' });
  await page.locator('#vp-panel').screenshot({ path: screenshotPath('video_playback_panel.png') });

  // A new attempt whose readiness answers only after the user stopped: nothing moves.
  await page.evaluate(() => __page.syncListenToggle());
  await page.evaluate(() => { window.__fake.table.native_ready = { held: true, result: { ready: true } }; window.__fake.table.native_layer_ready.result = { placed: true }; });
  await page.evaluate(() => __page.VideoPlayback.setStage(null));
  await stage(page, WITH_REF, fileRecord(CLIP), fileRecord(REF));
  const mark = (await calls(page)).length;
  await page.evaluate(() => __page.syncListenToggle());
  await page.waitForFunction(() => window.__fake.held.native_ready && window.__fake.held.native_ready.length > 0);
  await page.evaluate(() => __page.syncListenToggle());
  await page.evaluate(() => window.__fake.release('native_ready'));
  await page.clock.runFor(300);
  const late = native((await calls(page)).slice(mark)).map((c) => c.command);
  assert.ok(!late.includes('native_spike_start'), late.join());
  assert.ok(!late.includes('native_audio_load'));
  assert.equal((await vp(page)).rolling, false);
  await done(opened);
});

test('the note, the chip and the sound authority follow what the clip is', async (t) => {
  const cases = [
    {
      name: 'a clip starting 2 s into the window', geom: BLIND(2), file: fileRecord(CLIP), ref: null,
      want: { note: 'No picture yet — the clip starts later in this window', authority: 'container', load: CLIP, delay: 2 },
    },
    {
      name: 'a sound-only clip with a reference camera', geom: { ...WITH_REF, clipPath: '/m/rec.wav', refLabel: '<b>Cam A</b>' },
      file: fileRecord('/m/rec.wav', { file_type: 'audio', codec: 'pcm_s24le', frame_rate: null }), ref: fileRecord(REF),
      want: { note: '', authority: 'engine', load: REF, delay: 0, chip: '<b>Cam A</b> · reference', chipTitle: 'This is the REFERENCE camera’s picture — the focused clip is sound only. Plays from the original file' },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const opened = await playerPage();
      const { page } = opened;
      await stage(page, c.geom, c.file, c.ref);
      await playAndRoll(page);
      const line = await stateLine(page);
      assert.equal(line.note, c.want.note);
      if (c.want.chip) {
        assert.equal(line.chip, c.want.chip, 'the label is text');
        assert.equal(line.chipTitle, c.want.chipTitle);
        assert.equal(await page.$$eval('#vp-panel b', (n) => n.length), 0);
      }
      const s = await vp(page);
      assert.equal(s.authority, c.want.authority);
      const run = native(await calls(page));
      assert.equal(run.find((x) => x.command === 'native_spike_load').args.path, c.want.load);
      assert.equal(run.find((x) => x.command === 'native_spike_start').args.videoDelaySecs, c.want.delay);
      await done(opened);
    });
  }
});

test('one audible lane without LTC or proxy plays the movie’s sound and keeps it when split goes on', async () => {
  const opened = await playerPage();
  const { page } = opened;
  await page.evaluate(() => __page.syncListenSplit(false));
  await stage(page, BLIND(0), fileRecord(CLIP));
  await playAndRoll(page);
  let s = await vp(page);
  assert.equal(s.authority, 'container');
  let run = native(await calls(page));
  assert.deepEqual(run.filter((c) => c.command === 'native_set_video_audio').map((c) => c.args), [{ enabled: true, volume: 1 }]);
  assert.ok(!run.some((c) => c.command === 'native_audio_load'), 'no engine lanes');
  await page.evaluate(() => __page.syncListenSplit(true));
  s = await vp(page);
  assert.equal(s.authority, 'container');
  run = native(await calls(page));
  assert.equal(run.filter((c) => c.command === 'native_set_video_audio').length, 2, 'the mix goes to the movie again');
  assert.ok(!run.some((c) => c.command === 'native_audio_mix'));
  await done(opened);
});

test('a proxy off by more than 0.01 fps is refused and the chip reads Mismatch', async () => {
  const BRAW = '/m/A001.braw';
  const opened = await playerPage({
    table: {
      proxy_register_sources: { result: 1 }, proxy_prepare: { result: { enqueued: 0, refusals: [] } },
      proxy_status: { result: [{ path: BRAW, state: 'ready', url: '/cache/A001-v1.mp4', percent: null, error: null, reason: null, fps: 24, duration_secs: 20 }] },
    },
  });
  const { page } = opened;
  const file = fileRecord(BRAW, { codec: '', duration_secs: 20 });
  await page.evaluate((f) => __page.ProxyReadiness.registerProject([f]), file);
  await stage(page, { ...BLIND(0), clipPath: BRAW }, file);
  await page.waitForFunction(() => document.getElementById('vp-state').textContent === 'No playback');
  const line = await stateLine(page);
  assert.equal(line.chip, 'Mismatch');
  assert.equal(line.note, 'The prepared proxy does not match this clip — The prepared proxy runs at 24.000 fps but this clip is 25.000 fps.');
  assert.equal(line.chipTitle, line.note);
  const s = await vp(page);
  assert.deepEqual([s.playable, s.proxy], [false, null]);
  assert.equal(await page.evaluate(() => __page.VideoPlayback.ownsAudio()), false);
  await done(opened);
});

test('readiness that never comes ends after 8 s with the timeout and stops the listen tool', async () => {
  const opened = await playerPage({ table: { native_ready: { result: { ready: false, failed: false } } } });
  const { page } = opened;
  await stage(page, { ...BLIND(0), clipPath: XSS }, fileRecord(XSS));
  await page.evaluate(() => __page.syncListenToggle());
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'native_ready'));
  await page.clock.runFor(8200);
  await page.waitForFunction(() => !!__page.VideoPlayback._state().lastError);
  await page.clock.runFor(200);
  await page.waitForFunction(() => document.getElementById('vp-state').textContent === 'No playback');
  const s = await vp(page);
  assert.equal(s.lastError, 'Couldn’t play this file — Timed out opening this file');
  assert.equal(s.layerUp, false);
  assert.equal(await page.evaluate(() => __page.SyncListen.isPlaying()), false);
  const line = await stateLine(page);
  assert.deepEqual([line.state, line.note], ['No playback', s.lastError]);
  assert.ok((await calls(page)).some((c) => c.command === 'native_spike_teardown'));
  assert.equal(await page.$$eval('img[src="x"]', (n) => n.length), 0, 'the name stays text');
  await done(opened);
});

test('pausing a playable clip holds the frame natively; where the clip has no picture it shows No frame', async () => {
  const opened = await playerPage();
  const { page } = opened;
  await stage(page, BLIND(0), fileRecord(CLIP));
  await playAndRoll(page);
  await page.evaluate(() => __page.syncListenToggle());
  await page.clock.runFor(200);
  await page.waitForFunction(() => __page.VideoPlayback._state().held);
  const all = await calls(page);
  const hold = all.filter((c) => c.command === 'native_hold_paused');
  assert.equal(hold.length, 1);
  assert.equal(hold[0].args.sessionGen, 7);
  assert.ok(!all.some((c) => c.command === 'native_spike_teardown'), 'the layer stays');
  assert.deepEqual((await stateLine(page)).state, 'Exact frame');

  // The playhead put before the clip starts: a still, and nothing to show.
  await page.evaluate(() => __page.VideoPlayback.setStage(null));
  await stage(page, BLIND(12), fileRecord(CLIP));
  await page.waitForFunction(() => document.getElementById('vp-state').textContent === 'No frame');
  assert.equal((await stateLine(page)).note, 'This clip has no picture at the playhead.');
  await done(opened);
});

test('a modal over the inspector tears the run down within 120 ms', async () => {
  const opened = await playerPage({ host: 'inspector' });
  const { page } = opened;
  await stage(page, WITH_REF, fileRecord(CLIP), fileRecord(REF));
  assert.equal((await vp(page)).host, 'inspector');
  await playAndRoll(page);
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000)); // a margin a loaded machine cannot overrun
  await page.evaluate(() => document.body.insertAdjacentHTML('beforeend', '<div class="modal-overlay" style="position:fixed;inset:0"></div>'));
  await page.clock.runFor(125);
  const s = await vp(page);
  assert.deepEqual([s.rolling, s.layerUp], [false, false]);
  assert.ok((await calls(page)).some((c) => c.command === 'native_spike_teardown'));
  assert.equal(await page.evaluate(() => __page.SyncListen.isPlaying()), false);
  await done(opened);
});

test('zoom cycles 1 → 2 → 4 → 1 and recentres; a 3 px press is a click that opens the viewer', async () => {
  const opened = await playerPage();
  const { page } = opened;
  await stage(page, BLIND(0), fileRecord(CLIP));
  await page.waitForFunction(() => document.getElementById('vp-state').textContent === 'Exact frame');
  const levels = [];
  await page.click('#vp-zoom');
  levels.push((await vp(page)).zoom.level);
  await page.click('#vp-zoom');
  levels.push((await vp(page)).zoom.level);
  assert.equal(await page.$eval('#vp-zoomlvl', (e) => e.textContent), '4×');
  // A drag pans the punched-in picture and swallows the click that ends it.
  const box = await page.$eval('#vp-catch', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x + 20, box.y + 10, { steps: 4 });
  await page.mouse.up();
  let s = await vp(page);
  assert.ok(s.zoom.panX < 0 && s.zoom.panY < 0, JSON.stringify(s.zoom));
  assert.equal(s.expanded, false, 'a drag is no click');
  assert.match(await page.$eval('#vp-still', (e) => e.style.transform), /^scale\(4\)$/);
  await page.click('#vp-zoom');
  s = await vp(page);
  levels.push(s.zoom.level);
  assert.deepEqual(levels, [2, 4, 1]);
  assert.deepEqual([s.zoom.panX, s.zoom.panY], [0, 0]);
  assert.equal(await page.$eval('#vp-zoom', (e) => e.title), 'Punch in — 1× → 2× → 4× (drag the picture to move around)');

  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x + 3, box.y, { steps: 2 });
  await page.mouse.up();
  s = await vp(page);
  assert.equal(s.expanded, true);
  assert.equal(await page.$eval('#vp-expand', (e) => e.title), 'Collapse the viewer (Esc)');
  assert.equal(await page.$eval('#vp-xhint .vp-hint-label', (e) => e.textContent), 'Close large viewer');
  await page.screenshot({ path: screenshotPath('video_playback_expanded.png') });
  await page.keyboard.press('Escape');
  assert.equal((await vp(page)).expanded, false);
  assert.equal(await page.$$eval('#vp-expanded-chrome', (n) => n.length), 0);
  await done(opened);
});

test('with the overlay up captions are native, and expanding while rolling sends the rectangle twice and one re-lock', async () => {
  const opened = await playerPage();
  const { page } = opened;
  await stage(page, BLIND(0), fileRecord(CLIP));
  assert.equal(await page.$eval('#vp-hint .vp-hint-label', (e) => e.textContent), 'Use large viewer');
  await playAndRoll(page);
  assert.equal(await page.$$eval('#vp-hint', (n) => n.length), 0, 'no page caption under the native picture');
  const hints = async () => (await calls(page)).filter((c) => c.command === 'native_hint').map((c) => c.args);
  const box = await page.$eval('#vp-stage', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
  await page.mouse.move(box.x, box.y);
  await page.mouse.move(box.x + 5, box.y + 5);
  assert.deepEqual(await hints(page), [{ target: 'panel', text: 'Use large viewer', visible: true, sessionGen: 7 }]);
  await page.mouse.move(5, 5);
  assert.deepEqual((await hints(page)).pop(), { target: 'panel', text: '', visible: false, sessionGen: 7 });

  const count = async (n) => (await calls(page)).filter((c) => c.command === n).length;
  const rects = await count('native_spike_rect');
  const relocks = await count('native_relock');
  await page.click('#vp-expand');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await count('native_spike_rect') - rects, 2);
  assert.equal(await count('native_relock') - relocks, 1);
  const last = (await calls(page)).filter((c) => c.command === 'native_spike_rect').pop().args;
  const s = await vp(page);
  assert.deepEqual(last, s.rect, 'the overlay goes to the expanded rectangle');
  assert.ok(last.w > 320);
  await done(opened);
});

test('the drawer’s clip focus puts the panel in its picture column and lets go of it on leaving', async () => {
  const { groupRecord, projectRecord, openFakeProject } = require('./records');
  const a = fileRecord('/m/a.mov', { lane_id: 'reel:A' });
  const x = fileRecord(XSS, { lane_id: 'reel:X' });
  const doc = projectRecord([groupRecord('g-1', 'Ana', [a, x], {
    status: 'confirmed', confidence: 95, reference_file: a.path, lane_offsets_manual: {},
    file_offsets: [a, x].map((f) => ({ file_path: f.path, offset_ms: 0, offset_frames: 0, confidence: 97, excluded: false })),
  })]);
  const opened = await playerPage({ table: { inspect_waveform: { result: PNG }, pick_save_location: { result: null } } });
  const { page } = opened;
  await openFakeProject(page, doc);
  await page.evaluate((p) => __page.enterClipFocus(p), XSS);
  await page.waitForSelector('#sync-clipfocus #clipfocus-vidcol #vp-panel');
  await page.waitForFunction(() => document.getElementById('vp-state').textContent !== '');
  assert.equal(await page.$eval('#clipfocus-vidcol', (e) => e.getBoundingClientRect().width), 320);
  assert.equal((await vp(page)).geom.mode, 'adjust');
  // A nudge moves the lock the panel reads; the panel stays in its column.
  await page.click('#sync-clipfocus [data-act="nudge"][data-delta="1"]');
  assert.equal(await page.$$eval('#clipfocus-vidcol #vp-panel', (n) => n.length), 1);
  assert.equal((await vp(page)).geom.lock, 0.04);
  assert.equal(await page.$$eval('img[src="x"]', (n) => n.length), 0);
  await page.evaluate(() => __page.exitClipFocus());
  await page.waitForFunction(() => !__page.VideoPlayback._state().mounted);
  assert.ok((await calls(page)).some((c) => c.command === 'clear_playable'));
  await done(opened);
});
