'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const SCRIPTS = [
  'scripts/timecode.js', 'scripts/escape.js', 'scripts/bridge.js', 'scripts/page-logic.js', 'scripts/playback/vp-sync-core.js',
  'scripts/ingest/ingest-logic.js', 'scripts/ingest/sync-listen.js',
];
const L = (await loadPageScripts(SCRIPTS)).SyncListen.logic;
const near = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-9, `${msg}: ${a} vs ${b}`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Reference of 10 min; clip placed at 60 s lasting 20 s; strips drawn from 40 s to 100 s.
const EXAMPLE = {
  mode: 'adjust', clipPath: '/m/clip.mov', clipName: 'clip.mov', clipDur: 20, refPath: '/m/ref.wav', refLabel: 'Ref',
  refDur: 600, winStart: 40, winSpan: 60, lockSecs: 60, fps: 25,
};

// A page world with a fake web audio clock and a fake core: segment WAVs carry their own request
// as text, and the fake decoder gives a buffer as long as the request.
async function world({ answers = {}, videoPlayback } = {}) {
  const calls = [];
  const intervals = [];
  const frames = [];
  const contexts = [];
  const node = () => ({ out: [], connect(n) { this.out.push(n); return n; }, disconnect() { this.out = []; } });
  const param = (v) => ({ value: v, targets: [], setTargetAtTime(x, t, tc) { this.targets.push([x, t, tc]); this.value = x; } });
  class FakeAudioContext {
    constructor() { this.currentTime = 10; this.state = 'running'; this.destination = node(); this.started = []; contexts.push(this); }
    resume() { this.state = 'running'; return Promise.resolve(); }
    createGain() { return Object.assign(node(), { gain: param(1) }); }
    createStereoPanner() { return Object.assign(node(), { pan: param(0) }); }
    createAnalyser() {
      return Object.assign(node(), { fftSize: 2048, smoothingTimeConstant: 0.8, getFloatTimeDomainData(a) { a.fill(0.25); a[0] = NaN; } });
    }
    createBufferSource() {
      const ctx = this;
      return Object.assign(node(), {
        start(when, offset, duration) { ctx.started.push({ tag: this.buffer.tag, when, offset, duration, src: this }); },
        stop() { this.stopped = true; },
      });
    }
    decodeAudioData(arrayBuffer) {
      const tag = Buffer.from(arrayBuffer).toString('utf8');
      const [, , dur] = tag.split('@');
      return Promise.resolve({ tag, duration: Number(dur) });
    }
  }
  const table = {
    find_active_audio_start: () => 4.2,
    extract_playback_segment: (a) => `${a.path}@${Number(a.startSecs.toFixed(6))}@${Number(a.durationSecs.toFixed(6))}`,
    read_file_as_data_uri: (a) => `data:audio/wav;base64,${Buffer.from(a.path).toString('base64')}`,
    ...answers,
  };
  const win = await loadPageScripts(SCRIPTS, {
    atob: globalThis.atob,
    AudioContext: FakeAudioContext,
    setInterval: (f) => { intervals.push(f); return intervals.length; },
    clearInterval: () => {},
    requestAnimationFrame: (f) => { frames.push(f); return frames.length; },
    cancelAnimationFrame: () => {},
    tobrelBridge: {
      invoke(command, args) {
        calls.push({ command, args });
        const row = table[command];
        if (!row) return Promise.reject(`Command ${command} not found`);
        try { return Promise.resolve(row(args)); } catch (e) { return Promise.reject(e); }
      },
    },
  });
  Object.assign(win.VideoPlayback, videoPlayback);
  const S = win.SyncListen;
  return {
    win, S, calls,
    ctx: () => contexts[contexts.length - 1],
    started: () => contexts[contexts.length - 1].started.filter((s) => !s.src.stopped),
    of: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    tick: () => intervals[intervals.length - 1](),
    frame: () => frames[frames.length - 1](),
  };
}

test('listening window: the worked example, clamping, anchoring and a clip without reference', () => {
  const noRef = { ...EXAMPLE, refPath: null };
  const cases = [
    ['centred on the active sound', EXAMPLE, 60, 77.2, undefined, 62.2, 30],
    ['no centre: the middle of the overlap 60-80', EXAMPLE, 60, undefined, undefined, 55, 30],
    ['held at the drawn start', EXAMPLE, 60, 45, undefined, 40, 30],
    ['held at the drawn end', EXAMPLE, 60, 95, undefined, 70, 30],
    ['anchored at a chosen start', EXAMPLE, 60, 50, 'start', 50, 30],
    ['anchored near the drawn end', EXAMPLE, 60, 90, 'start', 70, 30],
    ['cut by the reference end', { ...EXAMPLE, refDur: 80 }, 60, 77.2, undefined, 62.2, 17.8],
    ['short drawn stretch', { ...EXAMPLE, winSpan: 12 }, 60, undefined, undefined, 40, 12],
    ['no overlap: around the placement', { ...EXAMPLE, lockSecs: 200 }, 200, undefined, undefined, 70, 30],
    ['no reference: the middle 30 s of the drawn stretch', { ...noRef, clipDur: 0 }, 0, 77.2, 'start', 55, 30],
    ['no reference, a 12 s clip', { ...noRef, clipDur: 12 }, 0, undefined, undefined, 64, 12],
    ['no reference, half a second of clip', { ...noRef, clipDur: 0.5, winSpan: 0 }, 0, undefined, undefined, 40, 1],
  ];
  for (const [name, geom, lock, placement, anchor, start, len] of cases) {
    const w = L.deriveListenWindow(geom, lock, placement, anchor);
    near(w.start, start, `${name} start`);
    near(w.len, len, `${name} length`);
  }
});

test('activity scan: the span asked about, its quantisation and when there is none', () => {
  const scan = L.activityScanOf(EXAMPLE, 60);
  assert.deepEqual({ ...scan }, { start: 0, len: 20, key: '/m/clip.mov|0.0|20.0' });
  near(L.activityCentre(4.2, 60), 77.2, 'centre');
  assert.equal(L.activityCentre(NaN, 60), null);
  const cases = [
    ['clip starts before the drawn stretch', { ...EXAMPLE, lockSecs: 31.2 }, 31.2, 9, 11],
    ['long clip capped at 180 s', { ...EXAMPLE, clipDur: 900, winSpan: 500, refDur: 0 }, 60, 0, 180],
    ['length quantised to half seconds', { ...EXAMPLE, clipDur: 7.7 }, 60, 0, 7.5],
  ];
  for (const [name, geom, lock, start, len] of cases) {
    const s = L.activityScanOf(geom, lock);
    assert.deepEqual([s.start, s.len], [start, len], name);
  }
  const none = [
    ['overlap of exactly 1 s', { ...EXAMPLE, lockSecs: 99 }, 99],
    ['scan length under 2 s once quantised', { ...EXAMPLE, clipDur: 1.7 }, 60],
    ['no reference', { ...EXAMPLE, refPath: null }, 60],
  ];
  for (const [name, geom, lock] of none) assert.equal(L.activityScanOf(geom, lock), null, name);
});

test('scheduling: the reference joins late, the clip plays only where its buffer reaches', () => {
  // Window 30 s from t0 = 10; the reference buffer is the window itself.
  assert.deepEqual({ ...L.refIteration(0, 10, 30, 9.9) }, { when: 10, offset: 0, duration: 30 });
  const late = L.refIteration(0, 10, 30, 20);
  near(late.when, 20.02, 'late start');
  near(late.offset, 10.02, 'late offset');
  near(late.duration, 19.98, 'late length');
  assert.equal(L.refIteration(0, 10, 30, 39.94), null, 'less than 50 ms left of the iteration');
  near(L.refIteration(2, 10, 30, 60).when, 70, 'third iteration');

  const base = { t0: 10, winStart: 62.2, winLen: 30, lock: 60, bufStart: 2.2, bufLen: 17.8, clock: 9.9 };
  const cases = [
    ['the worked example', base, 0, { when: 10, offset: 0, duration: 17.8 }],
    ['clip placed 1 s later: silent lead-in', { ...base, lock: 61 }, 0, { when: 11, offset: 0, duration: 17.8 }],
    ['clip placed 1 s earlier: buffer runs out sooner', { ...base, lock: 59 }, 0, { when: 10, offset: 1, duration: 16.8 }],
    ['joining an iteration under way', { ...base, clock: 15 }, 0, { when: 15.02, offset: 5.02, duration: 12.78 }],
    ['second iteration', base, 1, { when: 40, offset: 0, duration: 17.8 }],
  ];
  for (const [name, p, i, want] of cases) {
    const got = L.clipIteration(i, p);
    for (const k of Object.keys(want)) near(got[k], want[k], `${name} ${k}`);
  }
  assert.equal(L.clipIteration(0, { ...base, clock: 27.8 }), null, 'buffer already past');
  assert.equal(L.clipIteration(0, { ...base, lock: 100 }), null, 'clip after the window');

  const cover = { winStart: 62.2, winLen: 30, clipDur: 20, bufStart: 2.2, bufLen: 17.8 };
  assert.equal(L.clipBufferCovers({ ...cover, lock: 60 }), true);
  assert.equal(L.clipBufferCovers({ ...cover, lock: 60.005 }), true, 'within 10 ms');
  assert.equal(L.clipBufferCovers({ ...cover, lock: 61 }), false, 'needs clip-local 1.2 s');
  assert.equal(L.clipBufferCovers({ ...cover, lock: 59 }), true, 'the clip ends inside the buffer');
  assert.equal(L.clipBufferCovers({ ...cover, lock: 200, bufLen: 0 }), true, 'nothing of the clip needed');
});

test('keyboard: what each key does and when the tool leaves it alone', () => {
  const env = { tab: 'ingest', panelShown: true, modalOpen: false, typing: false, adjusting: true };
  const key = (k, mods = {}) => ({ key: k, code: k === ' ' ? 'Space' : k, ...mods });
  const plain = (v) => (v ? { ...v } : v);
  const cases = [
    ['Space', key(' '), env, { action: 'toggle' }],
    ['Space while not adjusting', key(' '), { ...env, adjusting: false }, { action: 'toggle' }],
    ['Alt+Space is taken and ignored', key(' ', { altKey: true }), env, { action: 'none' }],
    ['Right steps the playhead', key('ArrowRight'), env, { action: 'step', frames: 1 }],
    ['Shift+Left steps ten back', key('ArrowLeft', { shiftKey: true }), env, { action: 'step', frames: -10 }],
    ['Alt+Right nudges a frame', key('ArrowRight', { altKey: true }), env, { action: 'nudge', frames: 1 }],
    ['Shift+Alt+Right nudges ten', key('ArrowRight', { altKey: true, shiftKey: true }), env, { action: 'nudge', frames: 10 }],
    ['arrows need adjusting', key('ArrowRight', { altKey: true }), { ...env, adjusting: false }, null],
    ['Control held', key(' ', { ctrlKey: true }), env, null],
    ['Command held', key('ArrowRight', { metaKey: true }), env, null],
    ['already handled', key(' ', { defaultPrevented: true }), env, null],
    ['another tab', key(' '), { ...env, tab: 'analysis' }, null],
    ['tab not a text', key(' '), { ...env, tab: undefined }, { action: 'toggle' }],
    ['panel hidden', key(' '), { ...env, panelShown: false }, null],
    ['confirmation open', key(' '), { ...env, modalOpen: true }, null],
    ['typing in a field', key(' '), { ...env, typing: true }, null],
    ['other keys', key('a'), env, null],
  ];
  for (const [name, e, en, want] of cases) assert.deepEqual(plain(L.keyAction(e, en)), want, name);
});

test('mix: mute, solo and split decide gains and pans', () => {
  const mix = (o) => ({ ...L.mixOf({ hasRef: true, muted: { ref: false, clip: false }, solo: null, split: true, ...o }) });
  const cases = [
    ['both, split', {}, { ref: true, clip: true, refPan: -1, clipPan: 1 }, 'ref + clip'],
    ['mono', { split: false }, { ref: true, clip: true, refPan: 0, clipPan: 0 }, 'ref + clip'],
    ['reference muted', { muted: { ref: true, clip: false } }, { ref: false, clip: true, refPan: -1, clipPan: 1 }, 'clip only'],
    ['clip solo overrides a clip mute', { solo: 'clip', muted: { ref: false, clip: true } }, { ref: false, clip: true, refPan: -1, clipPan: 1 }, 'clip only'],
    ['reference solo', { solo: 'ref' }, { ref: true, clip: false, refPan: -1, clipPan: 1 }, 'reference only'],
    ['both muted', { muted: { ref: true, clip: true } }, { ref: false, clip: false, refPan: -1, clipPan: 1 }, 'nothing audible'],
    ['no reference', { hasRef: false }, { ref: false, clip: true, refPan: -1, clipPan: 1 }, 'clip solo — no reference'],
  ];
  for (const [name, o, want, what] of cases) {
    const m = mix(o);
    assert.deepEqual(m, want, name);
    assert.equal(L.whatText(m, o.hasRef !== false, false), what, name);
  }
  assert.equal(L.whatText(mix({}), true, true), 'ref + clip at pending offset');
});

test('play of the worked example: scan, segments, and both strips scheduled at t0', async () => {
  const w = await world();
  w.S.setStage(EXAMPLE);
  await w.win.syncListenToggle();
  assert.deepEqual(w.of('find_active_audio_start').map((a) => ({ ...a })), [{ path: '/m/clip.mov', startSecs: 0, durationSecs: 20 }]);
  const segs = w.of('extract_playback_segment').map((a) => [a.path, +a.startSecs.toFixed(6), +a.durationSecs.toFixed(6)]);
  assert.deepEqual(segs, [['/m/ref.wav', 62.2, 30], ['/m/clip.mov', 2.2, 17.8]]);
  assert.ok(w.of('read_file_as_data_uri').every((a) => a.mimeType === 'audio/wav'));
  assert.equal(w.S.isPlaying(), true);
  near(w.S.listenWindow().start, 62.2, 'window start');
  near(w.S.playhead(), 62.2, 'playhead at the window start');
  const t0 = w.S.transport().t0;
  near(t0, 10.12, 't0');
  const byTag = Object.fromEntries(w.started().map((s) => [s.tag.split('@')[0], s]));
  assert.deepEqual([byTag['/m/ref.wav'].when, byTag['/m/ref.wav'].offset, byTag['/m/ref.wav'].duration], [t0, 0, 30]);
  assert.deepEqual([byTag['/m/clip.mov'].when, byTag['/m/clip.mov'].offset], [t0, 0]);
  near(byTag['/m/clip.mov'].duration, 17.8, 'clip length');
  assert.equal(w.S.audioSourceCount(), 2);
  assert.equal(w.S.meters().analysers, 2);
  assert.deepEqual({ ...w.S.message() }, { text: '', kind: null });

  // The loop schedules the next iteration once it comes within the look-ahead.
  w.ctx().currentTime = t0 + 29.5;
  w.tick();
  assert.deepEqual(w.started().filter((s) => s.when === t0 + 30).length, 2);
  // The playhead sweeps modulo the window.
  w.ctx().currentTime = t0 + 35;
  w.frame();
  near(w.S.playhead(), 62.2 + 5, 'swept playhead');
  assert.equal(w.S.meters().source, 'webaudio');
  assert.ok(w.S.meters().ref.db > -13 && w.S.meters().ref.db < -11, 'RMS of 0.25 with a NaN skipped');
});

test('a failing scan is cached as null and the window falls back to the overlap middle', async () => {
  const w = await world({ answers: { find_active_audio_start: () => { throw 'Audio activity scan failed for /m/clip.mov: no audio samples in the requested span'; } } });
  w.S.setStage(EXAMPLE);
  await w.win.syncListenToggle();
  near(w.S.listenWindow().start, 55, 'overlap middle 70 less 15');
  w.S.stop('toggle');
  w.S.setStage({ ...EXAMPLE, mode: 'inspect' });
  await w.win.syncListenToggle();
  assert.equal(w.of('find_active_audio_start').length, 1, 'second play of the same span asks nothing');
});

test('load failures: the error text, no decodable audio, nothing placed', async () => {
  const w = await world({ answers: { extract_playback_segment: (a) => { throw `No audio in ${a.path} over [62.200s, 92.200s] — nothing to play.`; } } });
  await w.win.syncListenToggle();
  assert.deepEqual({ ...w.S.message() }, { text: 'Nothing to play — this clip isn’t placed on the group timeline.', kind: 'warn' });
  w.S.setStage(EXAMPLE);
  await w.win.syncListenToggle();
  assert.equal(w.S.isPlaying(), false);
  assert.deepEqual({ ...w.S.message() }, { text: 'Couldn’t load audio — No audio in /m/ref.wav over [62.200s, 92.200s] — nothing to play.', kind: 'warn' });

  const n = await world();
  n.S.setStage({ ...EXAMPLE, refPath: null, clipDur: 0.1, winSpan: 0 });
  await n.win.syncListenToggle();
  assert.deepEqual({ ...n.S.message() }, { text: 'Couldn’t load audio — no decodable audio in this window.', kind: 'warn' });
  assert.equal(n.of('extract_playback_segment').length, 0, 'a clip span of 0.2 s or less is not decoded');
});

test('loop off stops after one window; toggling the loop reschedules from the current iteration', async () => {
  const w = await world();
  w.S.setStage(EXAMPLE);
  await w.win.syncListenToggle();
  const t0 = w.S.transport().t0;
  w.ctx().currentTime = t0 + 40;
  w.tick();
  w.win.syncListenLoop();
  assert.equal(w.S.isLooping(), false);
  const now = w.started();
  assert.ok(now.length === 2 && now.every((s) => s.when >= t0 + 40), 'restarted within iteration 1');
  w.ctx().currentTime = t0 + 59;
  w.tick();
  assert.equal(w.S.isPlaying(), true);
  w.ctx().currentTime = t0 + 60.01;
  w.tick();
  assert.equal(w.S.isPlaying(), false, 'end-of-window');
  assert.equal(w.S.transport(), null);
});

test('placement changes: rescheduled 80 ms after the last nudge, reloaded when the buffer falls short', async () => {
  let lock = 60;
  const w = await world();
  w.S.setStage({ ...EXAMPLE, getLock: () => lock });
  await w.win.syncListenToggle();
  const t0 = w.S.transport().t0;
  lock = 59.96; // one frame earlier: the buffer still covers it
  w.S.onOffsetChange();
  lock = 59.92;
  w.S.onOffsetChange();
  await sleep(40);
  assert.equal(w.started().filter((s) => s.tag.startsWith('/m/clip')).length, 1);
  await sleep(80);
  const clip = w.started().filter((s) => s.tag.startsWith('/m/clip'));
  assert.equal(clip.length, 1, 'the old clip source was stopped');
  near(clip[0].offset, 0.08, 'clip-local 2.28 s heard at the window start');
  assert.equal(w.of('extract_playback_segment').length, 2, 'no reload needed');

  lock = 61; // the window now needs clip-local 1.2 s
  w.S.onOffsetChange();
  await sleep(120);
  const segs = w.of('extract_playback_segment');
  assert.equal(segs.length, 3);
  near(segs[2].startSecs, 1.2, 'reloaded from the new clip-local start');
  near(segs[2].durationSecs, 18.8, 'to the end of the clip');
  const now = w.started().filter((s) => s.tag.startsWith('/m/clip'));
  assert.equal(now.length, 1);
  near(now[0].when, t0, 'plays from the window start');
  near(now[0].duration, 18.8, 'the whole rest of the clip');

  // A host that hands over the new placement in a fresh stage rather than a live getter.
  const h = await world();
  h.S.setStage(EXAMPLE);
  await h.win.syncListenToggle();
  h.S.setStage({ ...EXAMPLE, lockSecs: 59.96 });
  h.S.onOffsetChange();
  await sleep(120);
  const moved = h.started().filter((s) => s.tag.startsWith('/m/clip'));
  assert.equal(moved.length, 1);
  near(moved[0].offset, 0.04, 'follows the stage placement');
});

test('mute, solo and split act on the running nodes; reference controls do nothing without one', async () => {
  const mixes = [];
  const w = await world({ videoPlayback: { onSlvMix: (m) => mixes.push({ ...m }) } });
  w.S.setStage(EXAMPLE);
  await w.win.syncListenToggle();
  const gains = () => {
    const [ref, clip] = w.started().map((s) => s.src.out[0]);
    return [ref.gain.value, clip.gain.value];
  };
  w.win.syncListenMute('ref');
  assert.deepEqual(gains(), [0, 1]);
  w.win.syncListenSolo('ref');
  assert.deepEqual(gains(), [1, 0], 'solo beats the mute');
  w.win.syncListenSolo('ref');
  assert.deepEqual(gains(), [0, 1], 'solo pressed again is off');
  w.win.syncListenSplit(false);
  assert.deepEqual(mixes[mixes.length - 1], { ref: false, clip: true, split: false });
  const pans = w.started().map((s) => s.src.out[0].out[0].pan.value);
  assert.deepEqual(pans, [0, 0]);

  const n = await world();
  n.S.setStage({ ...EXAMPLE, refPath: null });
  n.win.syncListenMute('ref');
  n.win.syncListenSolo('ref');
  n.win.syncListenSolo('clip');
  await n.win.syncListenToggle();
  assert.deepEqual(n.of('extract_playback_segment').map((a) => a.path), ['/m/clip.mov'], 'only the clip plays');
  assert.equal(n.of('find_active_audio_start').length, 0);
  assert.equal(n.S.audioSourceCount(), 1);
});

test('presets: zoom steps and stops playback, amplitude gives the waveform gain', async () => {
  const views = [];
  const w = await world();
  w.win.clipFocusRerenderForView.replace((what) => views.push(what));
  assert.equal(w.S.zoom(), 1);
  w.win.syncListenZoom('out');
  assert.equal(w.S.zoom(), 1, 'no zoom below 1');
  for (const want of [2, 4, 8, 8]) { w.win.syncListenZoom('in'); assert.equal(w.S.zoom(), want); }
  w.S.setStage(EXAMPLE);
  await w.win.syncListenToggle();
  w.win.syncListenZoom('out');
  assert.equal(w.S.isPlaying(), false, 'a zoom change stops playback');
  const gains = [[1, undefined], [2, 2], [4, 4]];
  for (const [amp, gain] of gains) { w.win.syncListenAmp(amp); assert.equal(w.S.waveGain(), gain, `amp ${amp}`); }
  assert.deepEqual(views, ['zoom', 'zoom', 'zoom', 'zoom', 'amp', 'amp', 'amp']);
});

test('playhead: frame steps within the window, carried-in moments and the timecode display', async () => {
  const w = await world();
  const published = [];
  w.win.clipFocusPublishHead.replace(() => published.push(w.S.playhead()));
  const geom = { ...EXAMPLE, timelineOriginSecs: 100, tcDisplay: { anchorSecs: 3600, fps: 25 } };
  assert.equal(w.S.carryPlayhead(170), true);
  w.S.setStage(geom);
  near(w.S.playhead(), 70, 'timeline 170 less the origin');
  assert.equal(w.S.headMoved(), false);
  assert.equal(w.S.playheadTimeline(), 170, 'carried value until moved');
  near(w.S.listenWindow().start, 70, 'the carried moment is the chosen start');
  assert.equal(published.length, 0);

  w.S.frameStep(10);
  near(w.S.playhead(), 70.4, 'ten frames at 25 fps');
  assert.equal(w.S.headMoved(), true);
  assert.equal(published.length, 1);
  w.S.frameStep(-1000);
  near(w.S.playhead(), 70, 'kept inside the window');
  const diag = w.S.tcDiag();
  assert.equal(diag.mode, 'tod');
  assert.equal(diag.text, '01:02:50:00');
  assert.equal(w.S.playheadTimeline(), 170);

  w.S.seekToFraction(0.5);
  near(w.S.playhead(), 85, 'half of the window 70-100');
  w.S.setStage({ ...geom, winStart: 41 });
  assert.equal(w.S.playhead(), null, 'a new geometry forgets the playhead');
  assert.equal(w.S.tcDiag().text, '--:--:--:--');
});

test('the toolbar escapes file names', async () => {
  const w = await world();
  const html = w.S.toolbarHtml({ transport: true, strips: true, refName: '<img src=x onerror=alert(1)>', clipName: 'a"b&c' });
  assert.ok(!html.includes('<img'), 'no element from a name');
  assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt;'));
  assert.ok(html.includes('a&quot;b&amp;c'));
  for (const id of ['cft-play', 'cft-loop', 'cft-seek-fill', 'cft-ref-M', 'cft-clip-S', 'cft-meter-ref-peak', 'cft-step-back', 'cft-split', 'cft-mono']) {
    assert.ok(html.includes(`id="${id}"`), id);
  }
});

test('native audio: nothing decoded, meters from native_meters, the sweep follows the native clock', async () => {
  const hooks = [];
  const vp = {
    ownsAudio: () => true,
    onSlvPlay: () => hooks.push('play'),
    onSlvStop: (reason) => hooks.push(`stop:${reason}`),
  };
  let taps = { tapsLive: false };
  const w = await world({ videoPlayback: vp, answers: { native_meters: () => taps } });
  w.S.setStage(EXAMPLE);
  await w.win.syncListenToggle();
  assert.equal(w.S.isPlaying(), true);
  assert.equal(w.of('extract_playback_segment').length, 0);
  assert.equal(w.S.audioSourceCount(), 0);
  w.S.setPlayheadOrigin(7);
  assert.equal(w.S.transport().t0, 7);
  w.ctx().currentTime = 12;
  w.frame();
  near(w.S.playhead(), 62.2 + 5, 'five seconds into the window by the native clock');
  await sleep(0);
  assert.equal(w.S.meters().notAvailable, true, 'the clip plays its own soundtrack');
  assert.equal(w.S.meters().source, 'native');
  taps = { tapsLive: true, ref: { rms: 0.1, peak: 0.5 }, clip: { rms: 0.01, peak: 0.02 } };
  await sleep(110);
  w.frame();
  await sleep(0);
  const m = w.S.meters();
  assert.equal(m.notAvailable, false);
  near(m.ref.db, -20, 'reference RMS');
  near(m.clip.db, -40, 'clip RMS');
  assert.equal(w.of('native_meters').length, 2);
  w.S.stop('toggle');
  assert.deepEqual(hooks, ['play', 'stop:toggle']);
});
