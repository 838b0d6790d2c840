'use strict';

// The calibration bench's pure parts: seek targets, the request-log analysis and criterion 1's
// verdict, trims and their summaries, the WAV piece loop and the lane figures.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { loadPageScripts } from './load.js';

const w = await loadPageScripts(['scripts/playback/vp-sync-core.js', 'scripts/spike/vp-spike.js'], { URLSearchParams });
const S = w.VPSpike;
const core = w.VPSyncCore;
const MiB = 1024 * 1024;

test('the 25 seek targets follow a python reference of Mulberry32 from seed 2654435769', () => {
  const duration = 331.3;
  const reference = execFileSync('/usr/bin/python3', ['-c', `
import json
M = 0xFFFFFFFF
def mulberry32(seed):
    state = seed & M
    while True:
        state = (state + 0x6D2B79F5) & M
        t = state
        t = ((t ^ (t >> 15)) * (t | 1)) & M
        t = (t ^ (t + (((t ^ (t >> 7)) * (t | 61)) & M))) & M
        yield ((t ^ (t >> 14)) & M) / 4294967296
g = mulberry32(2654435769)
d = ${duration}
print(json.dumps([max(0.1, min(d - 0.5, next(g) * d)) for _ in range(25)]))
`]).toString();
  const want = JSON.parse(reference);
  const got = S.seekTargets(duration);
  assert.equal(got.length, 25);
  got.forEach((t, i) => assert.ok(Math.abs(t - want[i]) < 1e-9, `target ${i}: ${t} vs ${want[i]}`));
  assert.deepEqual(S.seekTargets(duration), got, 'the same sequence on every run');
  assert.ok(S.seekTargets(2).every((t) => t >= 0.1 && t <= 1.5), 'targets stay inside the movie');
});

test('seek statistics use only the seeks that completed', () => {
  const seeks = [5, 1, 3, 2, 4].map((ms, i) => ({ i, ms, ok: true })).concat([{ i: 9, ms: 15000, ok: false }]);
  assert.deepEqual({ ...S.seekStats(seeks) }, { mean: 3, p95: 5, max: 5 });
  assert.deepEqual({ ...S.seekStats([]) }, { mean: 0, p95: 0, max: 0 });
});

// A log as the media server and the page write it: marks, other lines, and requests before the run.
function logOf(records) { return records.map((r) => (typeof r === 'string' ? r : JSON.stringify(r))).join('\n') + '\n'; }
const RUN = 1_700_000_000_000;
const req = (path, bytes, extra = {}) => ({
  kind: 'req', ts: RUN + 10, method: 'GET', path, status: 206, bytes_served: bytes, file_len: 3 * 1024 * MiB,
  range: `bytes=0-${bytes - 1}`, truncated: false, ...extra,
});

function c1With(log, rss = { before: 400 * MiB, after: 420 * MiB }) {
  const analysis = S.analyseRequestLog(log, RUN, 8 * MiB);
  const c = {
    skipped: false, fileSize: 3 * 1024 * MiB, chunkCap: 8 * MiB, loaded: true, seekCount: 25, seekOk: 25,
    log: analysis.big, logAll: analysis,
    rss: { ...rss, delta: rss.before !== null && rss.after !== null ? rss.after - rss.before : null },
  };
  return { c, analysis, verdict: S.verdictText(S.criterion1Verdict(c)) };
}

test('the request-log analysis and criterion 1 over synthetic logs', () => {
  const good = [
    { kind: 'mark', ts: RUN, stage: 'run:start' }, 'not json', '',
    req('/fx/big.mov', 2 * MiB, { ts: RUN - 5 }), // before the run: not counted
    req('/fx/big.mov', 8 * MiB), req('/fx/big.mov', 64 * 1024, { range: null }),
    req('/fx/big.mov', 0, { method: 'HEAD', status: 200, range: null }), req('/fx/counter_25.mov', 3 * MiB),
  ];
  const { analysis, verdict } = c1With(logOf(good));
  assert.equal(analysis.total, 4);
  assert.equal(analysis.big.requests, 3);
  assert.deepEqual({ ...analysis.big.statuses }, { 206: 2, 200: 1 });
  assert.equal(analysis.big.all206, false);
  assert.equal(analysis.big.maxResponseBytes, 8 * MiB);
  assert.equal(analysis.big.overChunkCap, 0, 'exactly the cap is not over it');
  assert.equal(analysis.big.bytesServed, 8 * MiB + 64 * 1024);
  assert.equal(analysis.counters.requests, 1);
  assert.equal(analysis.firstRangeHeaderSeen, `bytes=0-${8 * MiB - 1}`);
  assert.equal(analysis.rangelessGets, 1);
  assert.equal(analysis.heads, 1);
  assert.equal(verdict, 'PASS');

  const cases = [
    ['one response above 8 MiB', logOf([...good, req('/fx/big.mov', 8 * MiB + 1)]), undefined, 'FAIL'],
    ['all of big.mov served', logOf([...good, req('/fx/big.mov', 3 * 1024 * MiB - 8 * MiB - 64 * 1024, { range: null })]), undefined, 'FAIL'],
    ['no request for big.mov', logOf([req('/fx/counter_25.mov', MiB)]), undefined, 'FAIL'],
    ['memory grew by 500 MiB', logOf(good), { before: 100 * MiB, after: 600 * MiB }, 'FAIL'],
    ['no memory figure before', logOf(good), { before: null, after: 420 * MiB }, '?'],
    ['no memory figure after', logOf(good), { before: 400 * MiB, after: null }, '?'],
    ['no memory figure, over the cap', logOf([...good, req('/fx/big.mov', 9 * MiB)]), { before: null, after: null }, 'FAIL'],
  ];
  for (const [what, log, rss, want] of cases) assert.equal(c1With(log, rss).verdict, want, what);
  const seekFailed = c1With(logOf(good)).c;
  seekFailed.seekOk = 24;
  assert.equal(S.criterion1Verdict(seekFailed), false, 'a seek that never landed fails it');
  assert.equal(S.criterion1Verdict({ skipped: true }), null, 'skipped');
  assert.equal(S.statusVerdicts({ skipped: true, pass: null }, { pass: true }, { pass: false }), 'DONE — C1 SKIPPED · C2 PASS · C3 FAIL');
  assert.equal(S.analyseRequestLog('', RUN, 8 * MiB).big.all206, false, 'an empty log is not all 206');
});

test('trims: keys, clamping at ±500, and their summaries', () => {
  assert.deepEqual({ ...S.trimKey('ArrowLeft') }, { step: -1 });
  assert.deepEqual({ ...S.trimKey('ArrowRight', { shift: true }) }, { step: 10 });
  assert.deepEqual({ ...S.trimKey('ArrowLeft', { shift: true }) }, { step: -10 });
  assert.deepEqual({ ...S.trimKey('ArrowUp') }, { focus: -1 });
  assert.deepEqual({ ...S.trimKey('ArrowDown') }, { focus: 1 });
  for (const mod of ['meta', 'ctrl', 'alt']) assert.equal(S.trimKey('ArrowLeft', { [mod]: true }), null, mod);
  assert.equal(S.trimKey('a'), null);

  let trims = core.parseCalibration(null);
  for (let i = 0; i < 60; i++) trims = S.stepTrim(trims, '25', S.trimKey('ArrowLeft', { shift: true }).step);
  assert.equal(trims['25'], -500, 'held at −500');
  trims = S.stepTrim(trims, '25', 1);
  assert.equal(trims['25'], -499);
  trims = S.stepTrim(S.stepTrim(trims, '29.97', 495), '29.97', 10);
  assert.equal(trims['29.97'], 500);
  assert.equal(trims['23.976'], 0, 'other rates untouched');

  assert.equal(S.trimSummary(core.parseCalibration(null), S.SOURCE.none), 'trims: NONE (uncalibrated run) — source: no saved file');
  assert.equal(S.trimSummary({ '23.976': -12, 25: 0, '29.97': 7 }, S.SOURCE.hand),
    'trims applied: 23.976 −12 ms · 25 +0 ms · 29.97 +7 ms — source: hand-set on this page (UNSAVED)');
  assert.deepEqual([S.formatTrim(7), S.formatTrim(0), S.formatTrim(-3)], ['+7 ms', '0 ms', '-3 ms']);
  assert.equal(S.readFailedSource('x'.repeat(200)), `READ FAILED (${'x'.repeat(120)}) — using zeros`);
});

test('byte counts and verdict words', () => {
  const cases = [[null, '—'], [512, '512 B'], [1536, '1.5 KiB'], [8 * MiB, '8.0 MiB'], [4.11 * 1024 * MiB, '4.11 GiB']];
  for (const [n, want] of cases) assert.equal(S.formatBytes(n), want, String(n));
  assert.deepEqual([true, false, null].map(S.verdictText), ['PASS', 'FAIL', '?']);
});

test('the WAV piece loop: an exact multiple of the piece size ends without an empty call', async () => {
  const PIECE = 1048575;
  const fake = (total, { failAt } = {}) => {
    const calls = [];
    const call = async (command, { name, offset }) => {
      calls.push(offset);
      if (offset === failAt) return { ok: false, error: 'disk gone' };
      const len = Math.min(PIECE, total - offset);
      return { ok: true, value: { total, offset, len, b64: String(len) } };
    };
    return { call, calls };
  };
  const decode = (b64) => new Uint8Array(Number(b64)).fill(7);
  const exact = fake(3 * PIECE);
  assert.equal((await S.fetchWavPieces(exact.call, 'master_clock.wav', decode)).length, 3 * PIECE);
  assert.deepEqual(exact.calls, [0, PIECE, 2 * PIECE]);
  const ragged = fake(PIECE + 10);
  assert.equal((await S.fetchWavPieces(ragged.call, 'master_clock.wav', decode)).length, PIECE + 10);
  const broken = fake(3 * PIECE, { failAt: PIECE });
  await assert.rejects(S.fetchWavPieces(broken.call, 'master_clock.wav', decode), { message: `master_clock.wav @${PIECE}: disk gone` });
  const stuck = async () => ({ ok: true, value: { total: 1e12, offset: 0, len: 1, b64: '0' } });
  await assert.rejects(S.fetchWavPieces(stuck, 'x.wav', () => new Uint8Array(0)), { message: 'wav fetch made no progress' });
});

test('lanes: skew and drive on the clock, breaks, and the criteria from the figures', () => {
  const ctx = { core, t0: 0, runStart: 0, drive: 'display' };
  const lane = S.newLane(S.CLIPS[1]);
  lane.dur = 30;
  const frame = (now, mediaTime, extra = {}) => S.laneFrame(lane, ctx, { now, mediaTime, presentedFrames: lane.callbacks + 1, playbackRate: 1, trimMs: 0, ...extra });
  // A picture 30 ms late nudges, one far off seeks to the expected time, the trim moves the target.
  assert.deepEqual({ ...frame(2, 1.97) }, { rate: 1.01 });
  assert.deepEqual({ ...frame(3, 5) }, { rate: 1, seekTo: 3 });
  assert.equal(lane.seeks, 1);
  frame(3.1, 3.1);
  assert.equal(lane.monotonicBreaks, 0, 'a jump back right after a hard seek is no break');
  frame(3.2, 3.19);
  frame(3.24, 3.18);
  assert.equal(lane.monotonicBreaks, 1);
  assert.deepEqual({ ...frame(4, 4.04, { trimMs: 40 }) }, {}, 'the trim makes 40 ms late the expected time');
  // A usable display lead projects the expected time; one beyond 200 ms is an outlier.
  frame(5, 5.016, { callbackTime: 1000, expectedDisplayTime: 1016 });
  frame(6, 6, { callbackTime: 1000, expectedDisplayTime: 1500 });
  assert.deepEqual([[...lane.leads], lane.leadOutliers], [[16], 1]);
  // Samples from 10 s on; the first callback at 75 s ends the lane.
  for (let k = 0; k < 1625; k++) frame(10 + k * 0.04, (10 + k * 0.04) % 30);
  assert.equal(lane.done, false);
  assert.equal(frame(75, 15).finished, true);
  assert.equal(lane.end.callbacks - lane.settle.callbacks, 1625);

  const dead = S.newLane(S.CLIPS[0]);
  dead.error = 'metadata: loadedmetadata timed out after 20000 ms';
  const third = S.newLane(S.CLIPS[2]);
  Object.assign(third, { ...lane, label: '29.97', fps: 30000 / 1001 });
  const c = S.criteriaFromLanes([dead, lane, third], core, { '23.976': 0, 25: 0, '29.97': 0 }, null);
  const [r0, r1] = c.criterion2.perRate;
  assert.equal(r0.pass, false);
  assert.equal(r0.error, dead.error);
  assert.equal(r1.pass, true);
  assert.equal(c.criterion2.pass, false, 'a lane without metadata fails criterion 2');
  assert.equal(c.criterion3.perRate[0].mediaTimeSeen, false);
  assert.equal(c.criterion3.pass, false, 'and criterion 3');
  assert.ok(Math.abs(c.criterion3.perRate[1].ratio - 1) < 0.01, `25 fps lane ratio ${c.criterion3.perRate[1].ratio}`);
});

test('page parameters come from the query string first, then the fragment', () => {
  assert.equal(S.pageParam('?drive=raw', '#drive=display', 'drive'), 'raw');
  assert.equal(S.pageParam('', '#auto=1&skip=c1', 'skip'), 'c1');
  assert.equal(S.pageParam('', '#auto=1', 'drive'), null);
});
