'use strict';

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const C = (await loadPageScripts(['scripts/playback/vp-sync-core.js'])).VPSyncCore;
const near = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-9, `${msg}: ${a} vs ${b}`);

test('timeline and time-of-day conversions', () => {
  assert.equal(C.refLocalFromTimeline(170, 100), 70);
  assert.equal(C.timelineFromRefLocal(70, 100), 170);
  const cases = [[10, 3600, 3610], [86000, 1000, 600], [-10, 0, 86390], [5, NaN, 5], [NaN, 3, NaN]];
  for (const [g, a, want] of cases) assert.ok(Object.is(C.displayTcSecs(g, a), want), `${g} + ${a}`);
});

test('meter state: peak hold then fall, clip mark, rest and readings off the scale', () => {
  const minus6 = 10 ** (-6 / 20);
  let st = C.meterState({ rms: minus6 / 2, peak: minus6, prev: C.meterRest(), dtMs: 100 });
  near(st.peakDb, -6, 'mark jumps to the peak');
  const marks = [];
  for (let i = 0; i < 10; i++) {
    st = C.meterState({ rms: 0, peak: 0, prev: st, dtMs: 100 });
    marks.push(Math.round(st.peakDb * 10) / 10);
  }
  assert.deepEqual(marks, [-6, -6, -6, -6, -6, -6, -6, -8.4, -10.8, -13.2], 'held 700 ms, then 2.4 dB per 100 ms');
  const steady = C.meterState({ rms: 0.1, peak: minus6, prev: C.meterState({ rms: 0.1, peak: minus6, prev: null, dtMs: 100 }), dtMs: 100 });
  near(steady.peakDb, -6, 'a steady peak keeps the mark');

  let clip = C.meterState({ rms: 0.5, peak: 10 ** (-0.2 / 20), prev: null, dtMs: 100 });
  const lit = [clip.clip];
  for (let t = 100; t <= 1300; t += 100) {
    clip = C.meterState({ rms: 0, peak: 0, prev: clip, dtMs: 100 });
    lit.push(clip.clip);
  }
  assert.deepEqual(lit.map(Number).join(''), '11111111111100', 'lit for 1.2 s');

  assert.deepEqual({ ...C.meterState({ rms: 0.5, peak: 1, prev: st, dtMs: 100, live: false }) }, { ...C.meterRest() }, 'not live rests');
  const odd = C.meterState({ rms: 4, peak: Infinity, prev: null, dtMs: 5000 });
  assert.deepEqual([odd.db, odd.level, odd.peakDb], [0, 1, -60], 'clamped at full scale; a non-finite peak is the floor');
});

test('shared audio context: a frozen clock is replaced and reported, an idle context suspends', async () => {
  const reports = [];
  const made = [];
  class Ctx {
    constructor(frozen) { this.state = 'running'; this.t = 1; this.frozen = frozen; this.suspends = 0; made.push(this); }
    get currentTime() { if (!this.frozen) this.t += 0.05; return this.t; }
    addEventListener() {}
    resume() { this.state = 'running'; return Promise.resolve(); }
    suspend() { this.suspends += 1; this.state = 'suspended'; return Promise.resolve(); }
    close() { this.state = 'closed'; return Promise.resolve(); }
  }
  const win = await loadPageScripts(['scripts/playback/audio-ctx.js'], {
    AudioContext: class extends Ctx { constructor() { super(false); } },
  });
  win.reportFrontendEvent.replace((kind, line) => reports.push([kind, line]));
  win._setAudioCtx(new Ctx(true));
  const got = await win.ensureLiveAudioCtx('slv');
  assert.notEqual(got, made[0]);
  assert.equal(made[0].state, 'closed');
  assert.equal(win.audioCtx(), got);
  assert.equal(win._audioCtxLastCheck.verdict, 'recreated');
  assert.deepEqual(reports, [['audio', 'context dead (state=running, clock frozen at 1.000s, hidden=false) — re-created']]);

  assert.equal((await win.ensureLiveAudioCtx('slv')), got, 'a live context is kept');
  assert.equal(win._audioCtxLastCheck.verdict, 'alive');
  win.audioCtxRelease('slv');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(got.suspends, 1, 'suspended 250 ms after the last holder let go');
  assert.equal(win._audioCtxIdleSuspends, 1);
});

test('hidden, the window stops each registered player that plays, one that asked first before the others', async () => {
  const reports = [];
  const stopped = [];
  const win = await loadPageScripts(['scripts/playback/audio-ctx.js'], {
    document: { getElementById: () => null, addEventListener() {} },
  });
  win.reportFrontendEvent.replace((kind, line) => reports.push([kind, line]));
  const player = (name, playing, said = name) => ({ isPlaying: () => playing, stop: (why) => { stopped.push([name, why]); return said; } });
  win.registerPlayer(player('listen', true));
  win.registerPlayer(player('idle', false));
  win.registerPlayer({ isPlaying: () => true, stop: () => { throw new Error('a player that fails to stop'); } });
  // Stopped first and not named: it had nothing sounding.
  win.registerPlayer(player('review', true, false), { first: true });
  win.registerPlayer(player('gone', true))();
  win.registerPlayer(player('group', true));
  assert.deepEqual(win._stopAllPlayback('hidden'), ['listen', 'group']);
  assert.deepEqual(stopped, [['review', 'hidden'], ['listen', 'hidden'], ['group', 'hidden']]);
  assert.deepEqual(reports, [['audio', 'window hidden — stopped listen, group']]);
});

import { execFileSync } from 'node:child_process';
const plain = (x) => JSON.parse(JSON.stringify(x));

test('one listening window: picture cue and clip lanes', () => {
  assert.deepEqual(plain(C.nativeVideoCue({ listenStart: 10, lock: 12 })), { mediaStartSecs: 0, videoDelaySecs: 2 });
  assert.deepEqual(plain(C.nativeVideoCue({ listenStart: 10, lock: 4 })), { mediaStartSecs: 6, videoDelaySecs: 0 });
  assert.deepEqual(plain(C.nativeVideoCue(null)), { mediaStartSecs: 0, videoDelaySecs: 0 });

  const lane = (lock, slice, listenDur = 30) => plain(C.nativeClipLane({ listenStart: 0, listenDur, lock, clipDur: 100, segMaxSecs: 30, slice }));
  const cases = [
    [-5, undefined, { slice: { start: 5, len: 30 }, refetch: true, offsetSecs: 0, trimSecs: 0, audible: true }],
    [25, undefined, { slice: { start: 0, len: 30 }, refetch: true, offsetSecs: 25, trimSecs: 0, audible: true }],
    [29.99, undefined, { slice: { start: 0, len: 30 }, refetch: true, offsetSecs: 29.99, trimSecs: 0, audible: false }],
    [-2, { start: 0, len: 30 }, { slice: { start: 0, len: 30 }, refetch: false, offsetSecs: 0, trimSecs: 2, audible: true }, 20],
    [-2, { start: 0, len: 30 }, { slice: { start: 2, len: 30 }, refetch: true, offsetSecs: 0, trimSecs: 0, audible: true }],
    [-31, { start: 0, len: 30 }, { slice: { start: 31, len: 30 }, refetch: true, offsetSecs: 0, trimSecs: 0, audible: true }],
  ];
  for (const [lock, slice, want, dur] of cases) assert.deepEqual(lane(lock, slice, dur), want, `lock ${lock} ${JSON.stringify(slice)}`);
  const tail = plain(C.nativeClipLane({ listenStart: 90, listenDur: 30, lock: 0, clipDur: 100 }));
  assert.deepEqual(tail.slice, { start: 90, len: 10 }, 'a slice never runs past the clip');

  assert.deepEqual(
    [C.nativeAudioAuthority(1, false, false, false), C.nativeAudioAuthority(2, false, false, false), C.nativeAudioAuthority(1, true, false, false), C.nativeAudioAuthority(1, false, false, true)],
    ['container', 'engine', 'engine', 'engine']);
  const exp = C.expectedClipLocal({ now: 107, t0: 100, listenStart: 20, listenDur: 5, lock: 3, biasMs: 40 });
  near(exp.tau, 2, 'loops over the window');
  near(exp.clipLocal, 19.04, 'bias added');
  assert.ok(Number.isNaN(C.expectedClipLocal({ listenDur: 0, listenStart: 4 }).clipLocal));
});

test('scrub grains: length, cells and plans', () => {
  near(C.scrubGrainSecs(24), 1 / 24, '24 fps');
  assert.deepEqual([C.scrubGrainSecs(60), C.scrubGrainSecs(NaN), C.scrubGrainSecs(4), C.scrubGrainSecs(-1)], [0.04, 0.04, 0.25, 0.04]);
  assert.deepEqual(plain(C.scrubSegmentSlice(61, 75)), { start: 60, len: 15 });
  assert.deepEqual(plain(C.scrubSegmentSlice(NaN, 0)), { start: 0, len: 30 });

  const held = plain(C.scrubGrainLane({ headSecs: 12, grainSecs: 0.04, lock: 2, mediaDur: 100, slice: { start: 0, len: 30 }, wav: '/t/a.wav' }));
  assert.deepEqual(held, { audible: true, wav: '/t/a.wav', fromSession: true, slice: { start: 0, len: 30 }, fileOffsetSecs: 10, windowOffsetSecs: 0 });
  const fresh = plain(C.scrubGrainLane({ headSecs: 40, grainSecs: 0.04, lock: 2, mediaDur: 100, slice: { start: 0, len: 30 }, wav: '/t/a.wav' }));
  assert.deepEqual([fresh.wav, fresh.fromSession, fresh.slice, fresh.fileOffsetSecs], [null, false, { start: 30, len: 30 }, 8], 'the 30 s cell around the head');

  const plan = plain(C.scrubGrainPlan({
    headSecs: 5, grainSecs: 9,
    lanes: [
      { key: 'a', path: '/a.wav', gain: 1, lock: 0, mediaDur: 60, pan: 'left' },
      { key: 'muted', path: '/b.wav', gain: 0, lock: 0, mediaDur: 60 },
      { key: 'nopath', gain: 1, lock: 0, mediaDur: 60 },
      { key: 'ended', path: '/c.wav', gain: 1, lock: 0, mediaDur: 4 },
    ],
  }));
  assert.equal(plan.grainSecs, 0.25);
  assert.deepEqual(plan.lanes.map((l) => [l.key, l.pan, l.slice.start, l.fileOffsetSecs]), [['a', 0, 0, 5]]);
});

test('grid planning: default selection, composition and session plan', () => {
  const cams = [{ index: 2, kind: 'video' }, { index: 0, kind: 'video' }, { kind: 'audio' }];
  assert.deepEqual(plain(C.groupAudioDefaults(cams)), { selected: { 0: true }, rule: 'cam-a', audioTiles: 0, videoTiles: 2 });
  assert.equal(C.groupAudioDefaults([{ index: 1, kind: 'audio' }, { index: 3, kind: 'audio' }, { index: 0, kind: 'video' }]).rule, 'audio-lanes');
  assert.equal(C.groupAudioDefaults([]).rule, 'none');
  assert.equal(C.groupLaneComposition(cams.concat([{ index: 4, kind: 'audio' }])), '2:v,0:v,4:a');
  assert.deepEqual([C.groupLaneSelected(null, 0), C.groupLaneSelected({ 1: true }, 1)], [false, true]);

  const plan = plain(C.groupSessionPlan({
    headSecs: 10, windowSecs: 60,
    lanes: [
      { index: 0, kind: 'video', path: '/a.mov', proxyPath: '/p/a.mp4', startSecs: 4, dur: 100, playable: true },
      { index: 1, kind: 'audio', path: '/b.wav', startSecs: 0, dur: 5 },
      { index: 2, kind: 'audio', path: '/c.wav', startSecs: 2, dur: 100 },
      { index: 3, kind: 'audio', path: '/d.wav', startSecs: NaN },
    ],
  }));
  assert.equal(plan.windowSecs, 30);
  assert.deepEqual(plan.video, [{ index: 0, path: '/a.mov', mediaPath: '/p/a.mp4', proxyBacked: true, playable: true, mediaStartSecs: 6, videoDelaySecs: 0 }]);
  assert.deepEqual(plan.audio.map((a) => [a.index, a.from, a.audible, a.gain, a.slice.start]), [[1, 'audio', false, 0, 10], [2, 'audio', true, 1, 8]]);
  assert.deepEqual([plan.authority, plan.audibleAudioLanes, plan.selectedTiles], ['engine', 1, 3]);

  assert.deepEqual([C.groupHeadClamp(NaN, 2, 9), C.groupHeadClamp(5, 9, 9), C.groupHeadClamp(12, 2, 9)], [2, 9, 9]);
  assert.deepEqual([C.groupHeadFraction(5, 0, 10), C.groupHeadFraction(20, 0, 10), C.groupHeadFraction(5, 3, 3)], [0.5, 1, 0]);
  assert.deepEqual([C.groupHeadSecs(0.25, 0, 8), C.groupHeadSecs(NaN, 4, 8), C.groupHeadSecs(0.5, 8, 8)], [2, 4, 8]);
});

test('correction, seek policy and calibration', () => {
  const decide = [[81, 'seek', 1], [80, 'nudge_down', 0.99], [10, 'hold', 1], [-11, 'nudge_up', 1.01], [NaN, 'hold', 1]];
  for (const [skew, action, rate] of decide) assert.deepEqual(plain(C.decideCorrection(skew, 25)), { action, rate }, `${skew} ms`);
  assert.equal(C.decideCorrection(500, 0).action, 'hold');

  const seek = { action: 'seek', rate: 1 };
  const policy = [
    [{ isWrap: true, seekInFlight: true }, seek],
    [{ seekInFlight: true }, { action: 'hold', rate: 1, suppressed: 'in-flight' }],
    [{ skewMs: 90, sinceLastSeekSecs: 0.2, consecutiveOver: 5 }, { action: 'nudge_down', rate: 0.99, suppressed: 'cooldown' }],
    [{ skewMs: -90, sinceLastSeekSecs: 3, consecutiveOver: 1 }, { action: 'nudge_up', rate: 1.01, suppressed: 'unconfirmed' }],
    [{ skewMs: 90, sinceLastSeekSecs: 3, consecutiveOver: 2 }, seek],
  ];
  for (const [ctx, want] of policy) assert.deepEqual(plain(C.applySeekPolicy(seek, ctx)), want, JSON.stringify(ctx));

  const arr = plain(C.parseCalibration('[1,2]'));
  assert.deepEqual(arr, { '23.976': 0, 25: 0, '29.97': 0 });
  assert.deepEqual(plain(C.parseCalibration('nope')), arr);
  assert.deepEqual(plain(C.parseCalibration(null)), arr);
  const cal = C.parseCalibration({ 24: 12, 25: 'x' });
  assert.deepEqual(plain(cal), { '23.976': 0, 24: 12, 25: 0, '29.97': 0 });
  assert.equal(C.biasMsFor(cal, 24000 / 1001), 0, 'the exact key wins even at 0');
  assert.equal(C.biasMsFor({ 24: 12 }, 23.976), 12, 'nearest rate within 0.5');
  assert.equal(C.biasMsFor({ 24: 12 }, 30), 0);
  assert.deepEqual([C.rateKey(30000 / 1001), C.rateKey(25), C.rateKey(0)], ['29.97', '25', '']);

  assert.deepEqual([C.clampLatencyMs(10), C.clampLatencyMs(NaN), C.clampLatencyMs(900)], [60, 150, 400]);
  assert.deepEqual([C.updateLead(NaN, 0.1, NaN), C.updateLead(0.1, -5, 0.8), C.updateLead(0.3, NaN)].map((x) => Math.round(x * 1000)), [70, 600, 300]);
  assert.deepEqual([C.seekSampleIsLearnable({ residualSecs: 1 }), C.seekSampleIsLearnable({ residualSecs: 1, clamped: true }), C.seekSampleIsLearnable({ residualSecs: 3 })], [true, false, false]);
  assert.deepEqual([C.safeSeekTarget(99, 10, 25), C.safeSeekTarget(-3, 10, 25), C.safeSeekTarget(NaN, 10, 25)], [10 - 0.06, 0, 0]);
  assert.deepEqual([C.isCovered(-0.01, 10, 25), C.isCovered(-0.03, 10, 25), C.isCovered(10.02, 10, 25), C.isCovered(50, 0, 25)], [true, false, true, true]);
  assert.deepEqual([C.seekRateIsExcessive(3, 9), C.seekRateIsExcessive(3, 12), C.seekRateIsExcessive(2, 12)], [false, true, false]);
  const v = plain(C.verdictForRate(C.absStats([40, -40, 60]), 25));
  assert.deepEqual([v.p95Frames, v.pass], [1.5, true]);
  assert.equal(C.verdictForRate(C.absStats([]), 25).pass, false);
});

test('wrapped skew and bench statistics agree with numpy', () => {
  let seed = 7;
  const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const skews = [];
  for (let i = 0; i < 300; i++) skews.push([rnd() * 80 - 20, rnd() * 10, [0, 2.5, 10][i % 3]]);
  const lists = [[], [3]];
  for (let i = 0; i < 40; i++) lists.push(Array.from({ length: 1 + Math.floor(rnd() * 60) }, () => rnd() * 200 - 100));
  const py = `
import json, math, sys
import numpy as np
q = json.load(sys.stdin)
def wrap(m, e, dur):
    d = m - e
    if dur > 0:
        half = dur / 2
        if d > half: d -= dur * math.ceil((d - half) / dur)
        elif d < -half: d += dur * math.ceil((-d - half) / dur)
    return d * 1000
def stats(v):
    a = np.sort(np.abs(np.array(v, dtype=float)))
    n = len(a)
    if n == 0: return [0, 0, 0, 0, 0]
    return [n, float(a.mean()), float(a[max(0, min(n - 1, math.ceil(0.95 * n) - 1))]), float(a.max()), float(np.mean(v))]
print(json.dumps({"skew": [wrap(*s) for s in q["skews"]], "stats": [stats(v) for v in q["lists"]]}))
`;
  const ref = JSON.parse(execFileSync('/usr/bin/python3', ['-c', py], { input: JSON.stringify({ skews, lists }) }).toString());
  skews.forEach((s, i) => {
    const got = C.wrappedSkewMs(...s);
    assert.ok(Math.abs(got - ref.skew[i]) < 1e-6, `skew ${s}: ${got} vs ${ref.skew[i]}`);
    if (s[2] > 0) assert.ok(Math.abs(got) <= (s[2] / 2) * 1000 + 1e-6, 'folded into half a loop');
  });
  lists.forEach((l, i) => {
    const s = C.absStats(l);
    [s.n, s.meanAbs, s.p95Abs, s.maxAbs, s.meanSigned].forEach((x, k) => near(x, ref.stats[i][k], `list ${i} field ${k}`));
  });
  assert.deepEqual([C.expectedMediaTime(3, 10, 5), C.expectedMediaTime(3, 10, 0)], [3, 0]);
});

test('viewer layout, zoom and crops', () => {
  const r = C.expandedViewerRect({ viewportW: 1400, viewportH: 900, headerH: 34 });
  near(r.x, 210, 'x'); near(r.y, 191.375, 'y'); near(r.w, 980, 'w'); near(r.h, 551.25, 'h');
  const short = C.expandedViewerRect({ viewportW: 1400, viewportH: 900, headerH: 34, drawerTopY: 400 });
  near(short.h, 400 - 16 - 50, 'height-bound by the drawer'); near(short.w, short.h * 16 / 9, 'aspect kept');
  assert.deepEqual(plain(C.expandedViewerRect(null)), { x: 0, y: 16, w: 0, h: 0 });

  const c = C.pictureCrop({ level: 2, panX: 1, panY: -1, rect: { w: 800, h: 450 } });
  assert.deepEqual([c.s, c.u, c.v, c.layer.offXFrac, c.layer.offYBottomFrac, c.css.originXPct, c.css.originYPct, c.css.transform],
    [0.5, 0.5, 0, -1, -1, 100, 0, 'scale(2)']);
  assert.deepEqual(plain(c.px), { x: 400, y: 0, w: 400, h: 225 });
  const flat = C.pictureCrop({ level: 'x' });
  assert.deepEqual([flat.level, flat.zoomed, flat.css.transform, flat.css.originXPct, flat.px], [1, false, '', 50, null]);
  assert.equal(C.pictureCrop({ level: 3 }).level, 3);
  assert.deepEqual([1, 2, 3, 4, 0, 9].map(C.nextZoomLevel), [2, 4, 4, 1, 2, 1]);
  const dragged = C.pictureCropPanBy({ level: 2, panX: 0, panY: 0, dxPx: 200, dyPx: NaN, rect: { w: 800, h: 450 } });
  assert.deepEqual([dragged.panX, dragged.panY], [-0.5, 0], 'dragging right shows more of the left side');
});

test('files, paused frames and stills', () => {
  const cases = [
    [{ path: '/m/A001.MXF', codec: 'XOCN ' }, 'native', true],
    [{ path: '/m/A001.MXF', codec: 'XOCN ' }, 'web', false],
    [{ filename: 'c.mov', codec: 'apch' }, 'native', true],
    [{ filename: 'c.mov', codec: 'apch' }, 'web', false],
    [{ path: '/m/c.MP4', codec: 'H264' }, 'web', true],
    [{ path: '/m/c.mkv', codec: 'h264' }, 'native', false],
    [null, 'native', false],
  ];
  for (const [file, engine, want] of cases) assert.equal(C.isDirectPlayable(file, engine), want, `${JSON.stringify(file)} ${engine}`);
  assert.deepEqual([C.hasPicture({ file_type: '', filename: 'SOUND.WAV' }), C.hasPicture({ file_type: ' Video', filename: 'x.wav' }), C.hasPicture({ filename: 'x.mov' }), C.hasPicture(null)],
    [false, true, true, false]);
  assert.deepEqual([C.extOf('a.B'), C.extOf('a.'), C.extOf('abc'), C.extOf(7)], ['b', '', '', '']);
  assert.deepEqual([[300, 2], [10, 1], [3000, 3], [300, 8], [0, 2], [300, NaN]].map(([w, d]) => C.stillPixelWidth(w, d)), [600, 64, 3840, 1200, 0, 300]);
  assert.equal(C.pausedRenderer({ playable: true, sessionReady: true, coversMoment: true }), 'layer');
  assert.equal(C.pausedRenderer({ playable: true, proxyBacked: true, sessionReady: true, coversMoment: true }), 'still');
});

test('proxy badges, placement, queue and cache size', () => {
  assert.deepEqual(plain(C.proxyBadge({ state: 'ready' })), { kind: 'proxy', text: 'Proxy · 720p', title: 'Playing a 720p proxy — paused frames come from the original', action: null });
  assert.equal(C.proxyBadge({ state: 'preparing', percent: 140 }).text, 'Preparing 100%');
  assert.deepEqual(plain(C.proxyBadge({ state: 'failed' })), { kind: 'failed', text: 'Failed', title: 'Preparation failed', action: 'retry' });
  assert.equal(C.proxyBadge({ state: 'needed', reason: 'ProRes RAW' }).title, 'ProRes RAW');
  assert.deepEqual(plain(C.proxyBadge({ state: 'odd' })), { kind: '', text: '', title: '', action: null });

  const check = (s) => plain(C.proxyPlacementCheck(s));
  assert.deepEqual(check({ sourceDurSecs: 10, proxyDurSecs: 10.9 }), { ok: true, checked: true, reason: '', detail: '' });
  assert.deepEqual(check({ sourceDurSecs: 10, proxyDurSecs: 11.1 }), { ok: false, checked: true, reason: 'duration', detail: 'The prepared proxy is 11.10 s but this clip is 10.00 s.' });
  assert.deepEqual(check({ sourceFps: 23.976, proxyFps: 24, sourceDurSecs: 10, proxyDurSecs: 30 }),
    { ok: false, checked: true, reason: 'fps', detail: 'The prepared proxy runs at 24.000 fps but this clip is 23.976 fps.' });
  assert.equal(check({ sourceFps: 25 }).reason, 'unmeasured');

  assert.deepEqual([C.proxyPollNeeded({ preparing: true, summaryVisible: true }), C.proxyPollNeeded({ preparing: false, surfaceVisible: true })], [true, false]);
  assert.equal(C.proxyQueueSummary({ queued: [], running: null, completed: 4 }), '');
  assert.equal(C.proxyQueueSummary({ queued: [1, 2], running: { percent: 42.6 }, completed: 1 }), 'preparing 2 of 4 · 43%');
  assert.equal(C.proxyQueueSummary({ queued: [1], paused: true }), 'paused — 1 waiting');
  assert.deepEqual([999, 1e6, 2.54e9, 0, NaN, 1].map(C.formatCacheSize), ['1 KB', '1 MB', '2.5 GB', 'none', 'none', '1 KB']);
});

// The scheme's decoding: byte by byte, "%" and two hex digits become that byte, anything else is
// copied; the bytes then read as UTF-8.
function vpmediaPath(url) {
  const raw = Buffer.from(url.slice('vpmedia://localhost'.length), 'utf8');
  const out = [];
  for (let i = 0; i < raw.length; i++) {
    const hex = raw.slice(i + 1, i + 3).toString('latin1');
    if (raw[i] === 0x25 && /^[0-9a-fA-F]{2}$/.test(hex)) { out.push(parseInt(hex, 16)); i += 2; } else out.push(raw[i]);
  }
  return Buffer.from(out).toString('utf8');
}
const slashes = (text) => (text.match(/\//g) || []).length;

test('media addresses keep the slashes and decode back to the path', () => {
  const paths = ['/Volumes/Shoot Day 1/take #3.mov', '/a/100% real/ünïcødé 音.wav', 'rel/x y.mp4', '/odd/a?b&c=d.mov'];
  for (const p of paths) {
    const url = C.mediaUrl(p);
    assert.ok(url.startsWith('vpmedia://localhost/'), url);
    assert.equal(slashes(url.slice(19)), slashes(p.startsWith('/') ? p : `/${p}`), `slashes kept: ${url}`);
    assert.doesNotMatch(url.slice(19), /[ #%?&](?![0-9A-F]{2})/, 'nothing left raw');
    assert.equal(vpmediaPath(url), p.startsWith('/') ? p : `/${p}`);
  }
  assert.equal(C.mediaUrl('/Shoot Day/take #1.mov'), 'vpmedia://localhost/Shoot%20Day/take%20%231.mov');
  assert.equal(C.encodePathSegments(null), '');
});

test('every function is total: unusable input never throws', () => {
  const odd = [undefined, null, {}, [], 'x', NaN, -Infinity, { slice: { len: 'a' }, lanes: [null, {}], rect: {} }];
  for (const [name, f] of Object.entries(C)) {
    if (typeof f !== 'function') continue;
    for (const a of odd) for (const b of odd) assert.doesNotThrow(() => f(a, b, a, b), `${name}(${String(a)}, ${String(b)})`);
  }
});
