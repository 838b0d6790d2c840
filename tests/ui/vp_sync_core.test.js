'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPageScripts } = require('./load');

const C = loadPageScripts(['scripts/playback/vp-sync-core.js']).VPSyncCore;
const near = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-9, `${msg}: ${a} vs ${b}`);

test('timeline and time-of-day conversions', () => {
  assert.equal(C.refLocalFromTimeline(170, 100), 70);
  assert.equal(C.timelineFromRefLocal(70, 100), 170);
  const cases = [[10, 3600, 3610], [86000, 1000, 600], [-10, 0, 86390], [5, NaN, 5], [NaN, 3, NaN]];
  for (const [g, a, want] of cases) assert.ok(Object.is(C.displayTcSecs(g, a), want), `${g} + ${a}`);
  assert.deepEqual([C.tcDisplayFps(25, 30), C.tcDisplayFps(0, 30), C.tcDisplayFps(NaN, -1)], [25, 30, 24]);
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
  const win = loadPageScripts(['scripts/playback/audio-ctx.js'], {
    AudioContext: class extends Ctx { constructor() { super(false); } },
    reportFrontendEvent: (kind, line) => reports.push([kind, line]),
  });
  win.__slvAudioCtx = new Ctx(true);
  const got = await win.ensureLiveAudioCtx('slv');
  assert.notEqual(got, made[0]);
  assert.equal(made[0].state, 'closed');
  assert.equal(win.__slvAudioCtx, got);
  assert.equal(win._audioCtxLastCheck.verdict, 'recreated');
  assert.deepEqual(reports, [['audio', 'context dead (state=running, clock frozen at 1.000s, hidden=false) — re-created']]);

  assert.equal((await win.ensureLiveAudioCtx('slv')), got, 'a live context is kept');
  assert.equal(win._audioCtxLastCheck.verdict, 'alive');
  win.audioCtxRelease('slv');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(got.suspends, 1, 'suspended 250 ms after the last holder let go');
  assert.equal(win._audioCtxIdleSuspends, 1);
});
