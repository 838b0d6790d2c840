'use strict';

// Hearing a quote as it ships: the core's pieces cut from the interview audio and played back to
// back with short gain ramps, the rough window when the core answers nothing, toggling, and errors.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const plain = (x) => JSON.parse(JSON.stringify(x));

// An AudioContext double that records what is scheduled.
function fakeAudio(log) {
  class Param {
    constructor() { this.value = 0; }
    setValueAtTime(v, t) { log.push(['set', v, t]); this.value = v; }
    linearRampToValueAtTime(v, t) { log.push(['ramp', v, t]); }
    cancelScheduledValues() {}
  }
  return class {
    constructor() { this.currentTime = 10; this.destination = {}; }
    createGain() { return { gain: new Param(), connect() {}, disconnect() {} }; }
    createBufferSource() {
      const src = { connect() {}, disconnect() {}, start: (t) => log.push(['start', t]), stop: () => log.push(['stop']) };
      return src;
    }
    decodeAudioData(bytes) { return Promise.resolve({ duration: new Uint8Array(bytes)[0] / 10 }); }
  };
}

async function setup({ pieces, audio = '/cache/g.wav', fail } = {}) {
  const log = [];
  const calls = [];
  const statuses = [];
  const q = { group_id: 'g', line_start: 0, line_end: 1, soundbite_start: 5, soundbite_end: 8, bite_start: 5, bite_end: 7.5, bite_text: 'x' };
  const g = { id: 'g', subject_name: 'Ana', files: [], concat_start_secs: 2, concat_audio_path: audio, transcript: { lines: [] } };
  const W = await loadPageScripts(['scripts/page-logic.js', 'scripts/analysis/hero-audition.js'], {
    AudioContext: fakeAudio(log), atob: (s) => Buffer.from(s, 'base64').toString('binary'),
    tobrelBridge: { invoke: async (name, args) => {
      calls.push([name, plain(args)]);
      if (name === 'hero_audition_pieces') { if (fail) throw new Error(fail); return pieces; }
      if (name === 'extract_audition_segment') { if (fail === 'cut') throw new Error('ffmpeg: /cache/g.wav: No such file or directory'); return `/tmp/p${calls.length}.wav`; }
      if (name === 'read_file_as_data_uri') return `data:audio/wav;base64,${Buffer.from([Math.round(args.path.length)]).toString('base64')}`;
      throw new Error(`unexpected ${name}`);
    } },
  });
  W.setInterviewGroups([g]);
  W.showStatusMessage.replace((m) => statuses.push(m));
  W._getHeroQuoteByIdentity.replace((uid) => (uid === 'hq_1' ? q : null));
  return { W, log, calls, statuses };
}

test('the core’s pieces play back to back after a 5 ms rise; playing again stops it', async () => {
  const pieces = [{ start_secs: 5, end_secs: 6, offset_secs: 3, duration_secs: 1 }, { start_secs: 7, end_secs: 7.5, offset_secs: 5, duration_secs: 0.5 },
    { start_secs: 9, end_secs: 9, offset_secs: 7, duration_secs: 0 }];
  const { W, log, calls } = await setup({ pieces });
  assert.equal(await W.heroAudition('hq_1', 'bite'), 'playing');
  const [name, args] = calls[0];
  assert.equal(name, 'hero_audition_pieces');
  assert.deepEqual([args.kind, args.entry.group_id, args.entry.lines, args.entry.bite_end, args.groups[0].id], ['bite', 'g', [0, 1], 7.5, 'g']);
  assert.deepEqual(calls.filter((c) => c[0] === 'extract_audition_segment').map((c) => c[1]),
    [{ path: '/cache/g.wav', startSecs: 3, durationSecs: 1 }, { path: '/cache/g.wav', startSecs: 5, durationSecs: 0.5 }], 'the empty piece is dropped');
  const starts = log.filter((l) => l[0] === 'start').map((l) => l[1]);
  assert.equal(starts.length, 2);
  assert.ok(Math.abs(starts[0] - 10.06) < 1e-9, 'starts 0.06 s from now');
  assert.ok(starts[1] > starts[0], 'back to back');
  assert.deepEqual(log.slice(0, 2).map((l) => [l[0], l[1]]), [['set', 0], ['ramp', 1]]);
  assert.ok(Math.abs(log[1][2] - log[0][2] - 0.005) < 1e-9, 'rises over 5 ms');
  const playback = plain(W._getAuditionPlayback());
  assert.deepEqual([playback.key, playback.pieces.map((p) => [p.start, p.end])], ['hq_1|bite', [[5, 6], [7, 7.5]]]);
  assert.equal(W._heroAuditionEntries.get('hq_1|bite').group_id, 'g');
  assert.equal(await W.heroAudition('hq_1', 'bite'), 'stopped');
  assert.equal(W._getAuditionPlayback(), null);
  assert.deepEqual(log[log.length - 1].slice(0, 2), ['ramp', 0], 'stopping ramps the gain down');
});

test('with no pieces from the core the rough window plays; errors reach the status bar', async () => {
  for (const [kind, fail, offset, duration] of [['bite', 'boom', 3, 2.5], ['select', null, 3, 3]]) {
    const { W, calls } = await setup({ pieces: [], fail });
    assert.equal(await W.heroAudition('hq_1', kind), 'playing', kind);
    assert.deepEqual(calls.find((c) => c[0] === 'extract_audition_segment')[1], { path: '/cache/g.wav', startSecs: offset, durationSecs: duration }, kind);
  }
  const region = await setup({ pieces: [] });
  assert.equal(await region.W.heroAudition({ group_id: 'g', start: 1, end: 4, key: 'r1' }, 'region'), 'playing');
  assert.deepEqual(region.calls[0][1], { path: '/cache/g.wav', startSecs: 0, durationSecs: 3 }, 'never before the start of the audio');
  const missing = await setup({ pieces: [], fail: 'cut' });
  assert.equal(await missing.W.heroAudition('hq_1', 'bite'), 'failed');
  assert.match(missing.statuses[0], /^Couldn’t read this interview’s audio — ffmpeg/);
  const none = await setup({ audio: null });
  assert.equal(await none.W.heroAudition('hq_1', 'bite'), 'no-audio');
  assert.deepEqual(none.statuses, ['This interview has no prepared audio yet.']);
});
