// Cancelling the background listening runs against the real core: the ffmpeg stand-in holds the
// decoding of roll 3 of 5 until the cancel has been answered, so the cancel lands in the middle
// of a roll with no race; the roll is finished and reported, the next is never started.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const { startTestHost, tempDir } = require('./support');

const SOURCE = path.resolve(__dirname, '../..');
const BUILD = process.env.TOBREL_BUILD_DIR || path.join(SOURCE, 'build');
const FIXTURES = path.join(SOURCE, 'tests/fixtures');

// The host's events as they arrive; `until(pred)` resolves with the first one that matches.
async function openEvents(host) {
  const res = await fetch(`${host.url}events`);
  const seen = [];
  const waiters = [];
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  (async () => {
    for (;;) {
      const { value, done } = await reader.read().catch(() => ({ done: true }));
      if (done) return;
      buffer += decoder.decode(value, { stream: true });
      let at;
      while ((at = buffer.indexOf('\n\n')) >= 0) {
        const frame = buffer.slice(0, at);
        buffer = buffer.slice(at + 2);
        const name = /^event: (.*)$/m.exec(frame);
        const data = /^data: (.*)$/m.exec(frame);
        if (!name || !data) continue;
        const e = { name: name[1], payload: JSON.parse(data[1]) };
        seen.push(e);
        for (const w of waiters.splice(0)) if (!w.pred(e)) waiters.push(w); else w.resolve(e);
      }
    }
  })();
  const until = (pred) => new Promise((resolve) => {
    const hit = seen.find(pred);
    if (hit) resolve(hit); else waiters.push({ pred, resolve });
  });
  // The stream is known to be subscribed once an event sent after it comes back.
  await fetch(`${host.url}__test/emit`, { method: 'POST', body: JSON.stringify({ event: 'events-ready', payload: 1 }) });
  await until((e) => e.name === 'events-ready');
  return { seen, until, close: () => reader.cancel() };
}

async function untilExists(file) {
  while (!fs.existsSync(file)) await new Promise((r) => setTimeout(r, 10));
}

function py(...args) { execFileSync('/usr/bin/python3', args, { stdio: 'ignore' }); }

function makeFixtures(dir) {
  const models = { english: path.join(dir, 'tone_en.onnx') };
  py(path.join(FIXTURES, 'align/make_ctc_model.py'), 'english-tone', models.english);
  const warm = [];
  const audition = [];
  for (let i = 1; i <= 5; i++) {
    const mono = path.join(dir, `warm-${i}.wav`);
    py(path.join(FIXTURES, 'export/tone_media.py'), 'english', mono, '3', '0.5:HELLO WORLD');
    warm.push(mono);
    const stereo = path.join(dir, `aud-${i}.wav`);
    execFileSync('sox', ['-M', mono, mono, stereo]);
    audition.push(stereo);
  }
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  fs.copyFileSync(path.join(BUILD, 'fixtures/fixture_ffmpeg_standin'), path.join(bin, 'ffmpeg'));
  fs.chmodSync(path.join(bin, 'ffmpeg'), 0o755);
  return { models, warm, audition, bin };
}

const groups = (rolls) => [{
  group_id: 'g1', language: 'English', lines: [[1, 'Hello world.']],
  rolls: rolls.map((p) => ({ path: p, filename: path.basename(p), incumbent: 0, track: 0 })),
}];

for (const run of [
  { command: 'warm_performance_emissions', cancel: 'cancel_performance_warm', event: 'script-report-progress',
    rolls: 'warm', held: 'warm-3.wav', finished: (e) => e.payload.status !== 'listening' },
  { command: 'audition_roll_tracks', cancel: 'cancel_roll_audition', event: 'track-audition-progress',
    rolls: 'audition', held: 'aud-3.wav', finished: () => true },
]) {
  test(`${run.cancel} stops ${run.command} at the next roll`, async (t) => {
    const dir = tempDir('tobrel-cancel-');
    const fx = makeFixtures(dir);
    const mark = path.join(dir, 'held');
    const release = path.join(dir, 'release');
    const host = await startTestHost(undefined, { env: {
      PATH: `${fx.bin}:${process.env.PATH}`,
      TOBREL_TESTHOST_ALIGNER_MODELS: JSON.stringify(fx.models),
      FAKE_FFMPEG_REAL: execFileSync('which', ['ffmpeg']).toString().trim(),
      FAKE_FFMPEG_HOLD_INPUT: run.held,
      FAKE_FFMPEG_HOLD_MARK: mark,
      FAKE_FFMPEG_HOLD_RELEASE: release,
    } });
    if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
    const events = await openEvents(host);
    try {
      const rolls = fx[run.rolls];
      const answer = host.ipc(run.command, { groups: groups(rolls) });
      await untilExists(mark);
      assert.equal(await host.ipc(run.cancel, {}), null);
      fs.writeFileSync(release, '');
      const result = await answer;
      assert.equal(result.cancelled, true);
      const reported = events.seen.filter((e) => e.name === run.event && run.finished(e)).map((e) => e.payload.path);
      assert.deepEqual(reported, rolls.slice(0, 3));
      if (run.command === 'warm_performance_emissions') assert.equal(result.built, 3);
      else assert.deepEqual(result, { completed: 3, cancelled: true, no_model: 0 });

      // A cancel sent before a run has started does not stop it.
      assert.equal(await host.ipc(run.cancel, {}), null);
      const again = await host.ipc(run.command, { groups: groups(rolls) });
      assert.equal(again.cancelled, false);
      const count = run.command === 'warm_performance_emissions' ? again.cached + again.built : again.completed;
      assert.equal(count, 5);
    } finally {
      events.close();
      await host.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}

test('without models every roll is no_model even with a cancel sent meanwhile', async (t) => {
  const dir = tempDir('tobrel-cancel-');
  const rolls = [1, 2, 3, 4, 5].map((i) => path.join(dir, `roll-${i}.wav`));
  const host = await startTestHost();
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const events = await openEvents(host);
  try {
    for (const [command, cancel, event] of [
      ['warm_performance_emissions', 'cancel_performance_warm', 'script-report-progress'],
      ['audition_roll_tracks', 'cancel_roll_audition', 'track-audition-progress'],
    ]) {
      const [result] = await Promise.all([host.ipc(command, { groups: groups(rolls) }), host.ipc(cancel, {})]);
      assert.equal(result.no_model, 5);
      assert.equal(result.cancelled, false);
      await events.until((e) => e.name === event && e.payload.path === rolls[4]);
      const statuses = events.seen.filter((e) => e.name === event).map((e) => e.payload.status);
      assert.deepEqual(statuses, Array(5).fill('no_model'));
    }
  } finally {
    events.close();
    await host.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
