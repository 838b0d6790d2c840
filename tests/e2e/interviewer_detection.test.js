'use strict';

// Interviewer detection from the page against the real core (tobrel-testhost): the analysis
// service is a loopback HTTPS stand-in the host is pointed at, and the speaker check reads an
// espeak-ng interview in two voices on two microphones.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { SOURCE_DIR, launchBrowser, openHostProject, startAnalysisService, startTestHost, tempDir } = require('./support');
const records = require('./records');

const media = tempDir('tobrel-intvw-media-');
let browser;
let service;
let host;
let fixture;
let recorder;

test.before(async () => {
  execFileSync('/usr/bin/python3', [path.join(SOURCE_DIR, 'tests/fixtures/transcription/make_two_voice_interview.py'), media]);
  fixture = JSON.parse(fs.readFileSync(path.join(media, 'lines.json'), 'utf8'));
  // A broadcast WAV, so the recorder has a start and becomes the group's transcription track.
  const bwf = path.join(media, 'recorder.wav');
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-i', path.join(media, 'interview.wav'), '-c:a', 'pcm_s16le',
    '-write_bext', '1', '-metadata', 'time_reference=172800000', bwf]);
  service = await startAnalysisService(() => ({ status: 500, body: 'unset' }));
  host = await startTestHost(undefined, { env: { TOBREL_TESTHOST_ANALYSIS_SERVICE: service.setting } });
  if (!host) return;
  // Transcript times are on the timecode clock: the roll starts at one hour.
  recorder = { ...(await host.ipc('read_file_metadata', { path: bwf })), timecode_start: '01:00:00:00', frame_rate: 25 };
  browser = await launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
  if (host) await host.close();
  if (service) await service.close();
  fs.rmSync(media, { recursive: true, force: true });
});

// The fixture's 24 lines as a finished transcript, every line labelled subject.
function transcript() {
  return {
    interview_id: 'g-ana', status: 'complete',
    lines: fixture.lines.map((l) => ({ text: l.text, start_secs: 3600 + l.start_secs, end_secs: 3600 + l.end_secs, is_interviewer: false, speaker: 'SUBJ' })),
  };
}

const projectPage = (groups) => openHostProject(browser, host, records.projectRecord(groups));

const anaGroup = (extra = {}) => ({ ...records.groupRecord('g-ana', 'Ana', [recorder], null), transcript: transcript(), ...extra });
const statusStep = (page) => page.$eval('#status-step', (e) => ({ text: e.textContent, color: e.style.color }));

test('detection flags the lines, the speaker check marks the mislabelled one, a hand-set label stays, one request per group', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  // The service calls every interviewer line, and wrongly line 1 (the subject's "We had cows…").
  const interviewer = fixture.lines.filter((l) => l.is_interviewer).map((l) => l.index);
  let release;
  const held = new Promise((r) => { release = r; });
  service.respond = () => held.then(() => service.text(JSON.stringify([...interviewer, 1])));
  service.requests.length = 0;
  const g = anaGroup();
  // The editor marked line 7 (the subject's "My teacher said…") as the interviewer's by hand.
  Object.assign(g.transcript.lines[7], { is_interviewer: true, speaker: 'INTVW', _manual_speaker_override: true });
  const p = await projectPage([g]);
  try {
    const { page } = p;
    const shared = await page.evaluate(() => {
      window._diarization_relabel = true;
      const grp = __page.interviewGroups()[0];
      window.__first = __page.runInterviewerDetection(grp, 'run-1');
      window.__second = __page.runInterviewerDetection(grp, 'run-1');
      return { same: window.__first === window.__second, ids: __page._detectionInFlightIds() };
    });
    assert.deepEqual(shared, { same: true, ids: ['g-ana'] });
    await page.waitForFunction(() => /^Detecting interviewer lines for "Ana"…$/.test(document.getElementById('status-step').textContent));
    release();
    assert.equal(await page.evaluate(() => window.__first), true, p.logs.join('\n'));
    assert.equal(service.requests.length, 1);
    const req = JSON.parse(service.requests[0].body);
    assert.equal(req.task, 'detect_interviewers');
    assert.deepEqual(req.inputs.transcript_lines, fixture.lines.map((l) => l.text));
    const headers = service.requests[0].headers;
    assert.equal(headers[headers.findIndex((h) => /^x-tobrel-run-id$/i.test(h)) + 1], 'run-1');

    assert.deepEqual(await statusStep(page), { text: `Interviewer detection complete — ${interviewer.length + 1} interviewer lines identified`, color: 'var(--ok)' });
    const tr = p.saved().groups[0].transcript;
    assert.equal(tr.interviewer_detected, true);
    assert.equal(tr.interviewer_detection_failed, undefined);
    const cc = tr.diarization_crosscheck;
    assert.equal(cc.schema, 1);
    assert.equal(cc.skipped, null);
    assert.deepEqual([cc.mapping.near, cc.mapping.far, cc.relabel_enabled, cc.files_profiled, cc.lines_scored], [0, 1, true, 1, 24]);
    assert.ok(!Number.isNaN(Date.parse(cc.ran_at)));
    assert.ok(!('evidence' in cc) && !('lines_total' in cc));

    tr.lines.forEach((l, i) => {
      if (i === 1 || i === 7) return;
      assert.equal(l.is_interviewer, fixture.lines[i].is_interviewer, `line ${i}`);
      assert.equal(l.speaker, l.is_interviewer ? 'INTVW' : 'SUBJ', `line ${i}`);
      assert.equal(l._diarization, undefined, `line ${i}`);
    });
    // The check heard line 1 as the subject and relabelled it.
    const one = tr.lines[1];
    assert.deepEqual([one.is_interviewer, one.speaker], [false, 'SUBJ']);
    const d1 = one._diarization;
    assert.deepEqual([d1.verdict_interviewer, d1.relabelled, d1.was], [false, true, true]);
    assert.ok(d1.score >= 2 && d1.score === Math.round(d1.score * 100) / 100, JSON.stringify(d1));
    assert.equal(d1.near_db, Math.round(d1.near_db * 10) / 10);
    assert.equal(d1.far_db, Math.round(d1.far_db * 10) / 10);
    // Line 7 keeps the editor's label through detection and the check, and carries the verdict.
    const seven = tr.lines[7];
    assert.deepEqual([seven.is_interviewer, seven.speaker, seven._manual_speaker_override], [true, 'INTVW', true]);
    assert.deepEqual([seven._diarization.verdict_interviewer, seven._diarization.relabelled, 'was' in seven._diarization], [false, false, false]);
    assert.deepEqual([cc.disagreements, cc.relabels], [2, 1]);
    assert.ok(p.logs.some((l) => /^\[EI-19\] .+\/.+: 2 disagreements, 1 relabelled \(24 lines, \d+\.\ds of audio read\)$/.test(l)), p.logs.join('\n'));

    // Detected once: a second run asks nothing; recheckSpeakers replaces the summary and saves.
    assert.equal(await page.evaluate(() => __page.runInterviewerDetection(__page.interviewGroups()[0], null)), false);
    assert.equal(service.requests.length, 1);
    const again = await page.evaluate(async () => {
      window._diarization_relabel = false;
      return __page.recheckSpeakers(__page.interviewGroups()[0]);
    });
    assert.equal(again.relabel_enabled, false);
    assert.equal(again.relabels, 0);
    assert.deepEqual(p.saved().groups[0].transcript.diarization_crosscheck, again);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('update required reaches the caller; a network failure marks the group failed in red; no source files, no check; a check that sat out', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  service.requests.length = 0;
  const lines = [{ text: 'Where did you grow up?', start_secs: 0, end_secs: 1 }, { text: 'By the sea.', start_secs: 1, end_secs: 2 }];
  // A camera clip without timecode makes no track, so the group has no source files.
  const bare = (id, name) => ({ ...records.groupRecord(id, name, [records.fileRecord(`/nowhere/${id}.mov`)], null), transcript: { interview_id: id, status: 'complete', lines: lines.map((l) => ({ ...l })) } });
  // A recorder whose file is gone: the speaker check sits out.
  const offline = { ...bare('g-d', 'Dee'), files: [{ ...recorder, path: path.join(media, 'gone.wav'), filename: 'gone.wav' }] };
  const p = await projectPage([bare('g-a', 'A'), bare('g-b', '<b id="inj">B</b>'), bare('g-c', '  '), offline]);
  try {
    const { page } = p;
    const run = (i) => page.evaluate((k) => __page.runInterviewerDetection(__page.interviewGroups()[k], null)
      .then((v) => ({ value: v }), (e) => ({ error: e instanceof Error ? e.message : String(e) })), i);

    service.respond = () => ({ status: 426, body: { error: 'update_required' } });
    assert.deepEqual(await run(0), { error: 'TOBREL_UPDATE_REQUIRED' });
    const a = await page.evaluate(() => __page.interviewGroups()[0].transcript);
    assert.deepEqual([a.interviewer_detected, a.interviewer_detection_failed], [undefined, undefined]);

    service.respond = () => ({ drop: true });
    assert.deepEqual(await run(1), { value: false });
    const st = await statusStep(page);
    assert.match(st.text, /^Interviewer detection failed: Could not reach Tobrel backend/);
    assert.equal(st.color, 'var(--error)');
    assert.equal(await page.$('#inj'), null);
    assert.equal(p.saved().groups[1].transcript.interviewer_detection_failed, true, p.logs.join('\n'));
    // Once that interview has been analysed since, the failure no longer stands on the status line.
    await page.evaluate(() => { __page.interviewGroups()[1].analysis = { status: 'complete', raw: { segments: [] } }; return __page.saveProject(); });
    await page.waitForFunction(() => !document.getElementById('status-step').textContent.startsWith('Interviewer detection failed'));

    // A group with no source files: detected, no speaker check; an empty name is "Unnamed".
    service.respond = () => service.text('[0]');
    const before = service.requests.length;
    assert.deepEqual(await run(2), { value: true });
    assert.equal(service.requests.length, before + 1);
    const c = p.saved().groups[2].transcript;
    assert.equal(c.interviewer_detected, true);
    assert.equal(c.diarization_crosscheck, undefined);
    assert.deepEqual(c.lines.map((l) => [l.is_interviewer, l.speaker]), [[true, 'INTVW'], [false, 'SUBJ']]);
    assert.ok(p.logs.includes('[ANALYSIS] Running interviewer detection for "Unnamed"…'), p.logs.join('\n'));

    // A check that sat out stores its summary and leaves the detected labels as they are.
    assert.deepEqual(await run(3), { value: true });
    const d = p.saved().groups[3].transcript;
    assert.deepEqual([d.diarization_crosscheck.mapping, d.diarization_crosscheck.files_profiled], [null, 0]);
    assert.match(d.diarization_crosscheck.skipped, /^none of this interview's audio could be read/);
    assert.deepEqual(d.lines.map((l) => [l.is_interviewer, l.speaker, '_diarization' in l]), [[true, 'INTVW', false], [false, 'SUBJ', false]]);
    assert.ok(p.logs.some((l) => l.startsWith('[EI-19] sat out — none of this interview')), p.logs.join('\n'));
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
