'use strict';

// A hero quote heard as it would ship, against the real core (tobrel-testhost): an espeak-ng
// interview of two answers either side of the interviewer's question, the pieces planned by the
// core, cut from the interview audio and scheduled through an AudioContext whose start times and
// gain ramps the page records.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchBrowser, openHostProject, startTestHost, tempDir } = require('./support');
const records = require('./records');

const media = tempDir('tobrel-audition-media-');
const WAV = path.join(media, 'interview.wav');
const SAID = [
  ['I moved to the coast that spring.', 'en', false],
  ['Really?', 'en+f3', true],
  ['It was the best year of my life.', 'en', false],
];
const GAPS = [1, 0.6, 0.8, 1]; // silence before each line and after the last

let browser;
let host;
let lines;

// The interview as one 16 kHz mono WAV, and each line's time in it.
function makeInterview() {
  const parts = [];
  let at = 0;
  const out = [];
  const pad = (secs, i) => {
    const f = path.join(media, `gap${i}.wav`);
    execFileSync('sox', ['-n', '-r', '16000', '-c', '1', '-b', '16', f, 'trim', '0', String(secs)]);
    parts.push(f);
    at += secs;
  };
  SAID.forEach(([text, voice, interviewer], i) => {
    pad(GAPS[i], i);
    const raw = path.join(media, `said${i}.raw.wav`);
    const f = path.join(media, `said${i}.wav`);
    execFileSync('espeak-ng', ['-v', voice, '-s', '150', '-w', raw, text]);
    execFileSync('sox', [raw, '-r', '16000', '-c', '1', '-b', '16', f]);
    const secs = Number(execFileSync('soxi', ['-D', f], { encoding: 'utf8' }).trim());
    parts.push(f);
    out.push({ text, start_secs: +at.toFixed(3), end_secs: +(at + secs).toFixed(3), interviewer });
    at += secs;
  });
  pad(GAPS[3], 3);
  execFileSync('sox', [...parts, WAV]);
  return out;
}

test.before(async () => {
  lines = makeInterview();
  host = await startTestHost();
  if (host) browser = await launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
  if (host) await host.close();
  fs.rmSync(media, { recursive: true, force: true });
});

// Words spread evenly over each line.
function transcript() {
  return {
    interview_id: 'g-ana', status: 'complete', pipeline_version: 1,
    lines: lines.map((l) => {
      const ws = l.text.split(' ');
      const step = (l.end_secs - l.start_secs) / ws.length;
      return {
        text: l.text, start_secs: l.start_secs, end_secs: l.end_secs, is_interviewer: l.interviewer, speaker: l.interviewer ? 'INTVW' : 'SUBJ',
        words: ws.map((w, i) => ({ text: w, start_secs: +(l.start_secs + i * step).toFixed(3), end_secs: +(l.start_secs + (i + 1) * step).toFixed(3) })),
      };
    }),
  };
}

async function project() {
  const file = { ...(await host.ipc('read_file_metadata', { path: WAV })), lane_id: 'lane-1' };
  const [a, , c] = lines;
  const ana = {
    ...records.groupRecord('g-ana', 'Ana', [file], null), transcript: transcript(),
    transcription_source: { lane_id: 'lane-1', origin: 'default' },
    concat_audio_path: WAV, concat_start_secs: 0, concat_duration_secs: Number(execFileSync('soxi', ['-D', WAV], { encoding: 'utf8' })),
    analysis: { status: 'complete', raw: { segments: [{ lines: [0, 2], question_indices: [0], summary: 'The coast', confidence: 0.9, hero: true }] }, brief_questions_used: [] },
  };
  const quote = {
    group_id: 'g-ana', line_start: 0, line_end: 2, bite_source: 'ai', select_source: 'sentence',
    soundbite_text: c.text, soundbite_start: c.start_secs, soundbite_end: c.end_secs,
    bite_text: c.text, bite_start: c.start_secs, bite_end: c.end_secs,
    select_text: `${a.text} ${c.text}`, select_start: a.start_secs, select_end: c.end_secs,
  };
  return records.projectRecord([ana], { brief_questions: ['Where did you go?'], hero_quotes: [quote] });
}

// Installed before the page: every source start and every gain change, with the clock's time,
// and what the core answered for the pieces.
function instrument() {
  const log = [];
  window.__audio = log;
  const now = (node) => +node.context.currentTime.toFixed(4);
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (when, ...rest) {
    log.push({ what: 'start', when, now: now(this), duration: this.buffer ? this.buffer.duration : null });
    return start.call(this, when, ...rest);
  };
  const stop = AudioBufferSourceNode.prototype.stop;
  AudioBufferSourceNode.prototype.stop = function (...a) {
    log.push({ what: 'stop', now: now(this) });
    return stop.apply(this, a);
  };
  for (const m of ['setValueAtTime', 'linearRampToValueAtTime', 'cancelScheduledValues']) {
    const f = AudioParam.prototype[m];
    AudioParam.prototype[m] = function (...a) { log.push({ what: m, args: a }); return f.apply(this, a); };
  }
  window.__pieces = [];
  let wrapped;
  Object.defineProperty(window, 'tobrelInvoke', {
    configurable: true,
    get: () => wrapped,
    set: (f) => {
      wrapped = async (command, args) => {
        const out = await f(command, args);
        if (command === 'hero_audition_pieces') window.__pieces.push({ kind: args.kind, answer: out });
        if (command === 'extract_audition_segment') window.__pieces.push({ cut: [args.startSecs, args.durationSecs] });
        return out;
      };
    },
  });
}

async function auditionPage() {
  const p = await openHostProject(browser, host, await project(), { initScript: instrument, tab: 'analysis' });
  await p.page.waitForSelector('#analysis-concepts .cc-canvas');
  return p;
}

const near = (a, b, eps = 0.002) => Math.abs(a - b) <= eps;

test('a select plays the core’s pieces back to back through a rising gain; a bite played twice stops', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const p = await auditionPage();
  const { page } = p;
  try {
    const uid = await page.evaluate(() => __page._heroUidOf(__page._editorStateLive().hero_quotes[0]));
    assert.equal(await page.evaluate((u) => __page.heroAudition(u, 'select'), uid), 'playing', p.logs.join('\n'));
    const got = await page.evaluate(() => ({ audio: window.__audio, calls: window.__pieces, playback: __page._getAuditionPlayback() }));

    // The core split the select round the question: two pieces, each cut where it said.
    const planned = got.calls.find((c) => c.kind === 'select').answer;
    assert.equal(planned.length, 2, JSON.stringify(planned));
    const [a, q, c] = lines;
    assert.ok(planned[0].start_secs <= a.start_secs + 0.05 && planned[0].end_secs < q.start_secs, JSON.stringify(planned));
    assert.ok(planned[1].start_secs > q.end_secs && planned[1].end_secs >= c.end_secs - 0.05, JSON.stringify(planned));
    assert.deepEqual(got.calls.filter((x) => x.cut).map((x) => x.cut), planned.map((x) => [x.offset_secs, x.duration_secs]));

    // Scheduled 60 ms ahead, the second where the first ends; the gain rises over 5 ms.
    const starts = got.audio.filter((e) => e.what === 'start');
    assert.equal(starts.length, 2);
    const t0 = starts[0].when;
    // (The audio clock runs on while the page sets the sources up: 60 ms ahead when asked, less by the start call.)
    assert.ok(t0 - starts[0].now > 0.02 && t0 - starts[0].now <= 0.0601, JSON.stringify(starts));
    assert.ok(near(starts[1].when, t0 + starts[0].duration), JSON.stringify(starts));
    starts.forEach((s, i) => assert.ok(near(s.duration, planned[i].duration_secs, 0.01), `piece ${i}: ${s.duration} vs ${planned[i].duration_secs}`));
    const ramps = got.audio.filter((e) => e.what !== 'start' && e.what !== 'stop');
    assert.deepEqual(ramps.slice(0, 2).map((e) => [e.what, e.args[0]]), [['setValueAtTime', 0], ['linearRampToValueAtTime', 1]]);
    assert.ok(near(ramps[0].args[1], t0, 1e-6) && near(ramps[1].args[1], t0 + 0.005, 1e-6), JSON.stringify(ramps));
    assert.equal(got.playback.key, `${uid}|select`);
    assert.deepEqual(got.playback.pieces.map((x) => [x.start, x.end]), planned.map((x) => [x.start_secs, x.end_secs]));

    // The bite: one piece; asked again while it plays, it stops with a 10 ms fall.
    await page.evaluate(() => { window.__audio.length = 0; window.__pieces.length = 0; });
    assert.equal(await page.evaluate((u) => __page.heroAudition(u, 'bite'), uid), 'playing');
    const bite = await page.evaluate(() => window.__pieces.find((c) => c.kind === 'bite').answer);
    assert.equal(bite.length, 1, JSON.stringify(bite));
    // Around the bite the card shows, its edges measured as the export measures them.
    const shown = await page.evaluate((u) => { const x = __page._getHeroQuoteByIdentity(u); return [x.bite_start ?? x.soundbite_start, x.bite_end ?? x.soundbite_end]; }, uid);
    assert.ok(Math.abs(bite[0].start_secs - shown[0]) < 0.5 && Math.abs(bite[0].end_secs - shown[1]) < 0.5, JSON.stringify({ bite, shown }));
    assert.equal(await page.evaluate(() => __page._getAuditionPlayback().key), `${uid}|bite`);
    await page.evaluate(() => { window.__audio.length = 0; });
    assert.equal(await page.evaluate((u) => __page.heroAudition(u, 'bite'), uid), 'stopped');
    assert.equal(await page.evaluate(() => __page._getAuditionPlayback()), null);
    await page.waitForFunction(() => window.__audio.some((e) => e.what === 'stop'));
    const fall = await page.evaluate(() => window.__audio);
    const [cancel, hold, down] = fall.filter((e) => e.what !== 'stop');
    assert.deepEqual([cancel.what, hold.what, down.what, down.args[0]], ['cancelScheduledValues', 'setValueAtTime', 'linearRampToValueAtTime', 0]);
    assert.ok(near(down.args[1] - cancel.args[0], 0.01, 1e-6), JSON.stringify(fall));
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
