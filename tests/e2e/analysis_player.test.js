'use strict';

// The analysis audio player in headless chromium against the real core (tobrel-testhost): a
// 200 s interview WAV made with sox plays in three chunks, the first two decoded before any
// sound is scheduled; chips play and stop, a missing file says so, play on click can be turned
// off, and hiding the page stops the player.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, screenshotPath, tempDir, CORE_WORK_MS, sharedForTests } = require('./support');
const records = require('./records');

const media = tempDir('tobrel-player-media-');
const WAV = path.join(media, 'interview concat #1.wav');
execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', WAV, 'synth', '200', 'sine', '440', 'vol', '0.25']);
const MISSING = path.join(media, 'gone.wav');

const shared = sharedForTests({ host: true });
test.after(() => fs.rmSync(media, { recursive: true, force: true }));

// Two interviews: one with its prepared audio, one whose file has gone. Rows of both are put in
// the analysis view with the player's own chips; every core call, decode and source start is
// logged in order.
async function playerPage(storage) {
  const opened = await openPage(shared.browser, shared.host.url, { fake: false });
  const { page } = opened;
  await page.waitForSelector('#welcome-overlay:not([hidden])');
  await page.click('#welcome-dismiss');
  await page.evaluate(({ wav, missing, gone, storage }) => {
    for (const [k, v] of Object.entries(storage || {})) localStorage.setItem(k, v);
    const lines = [
      { start_secs: 0, end_secs: 60, is_interviewer: false },
      { start_secs: 60, end_secs: 120, is_interviewer: false },
      { start_secs: 120, end_secs: 200, is_interviewer: false },
    ];
    // Analysed, so the tab shows results rather than the launch card.
    const analysis = { status: 'complete', raw: { segments: [] } };
    const groups = [
      { id: 'g1', short_code: 'JD', concat_audio_path: wav, concat_start_secs: 0, transcript: { lines }, analysis },
      // Its interview WAV and the roll it was made from are both gone.
      { id: 'g2', short_code: 'MK', concat_audio_path: missing, concat_start_secs: 0, transcript: { lines },
        files: [gone], analysis },
    ];
    __page.setInterviewGroups(groups);
    const log = [];
    window.__log = log;
    window.__status = [];
    window.__reports = [];
    __page.showStatusMessage.replace((text) => window.__status.push(text));
    __page.reportFrontendEvent.replace((kind, line) => window.__reports.push([kind, line]));
    const real = window.tobrelInvoke;
    window.tobrelInvoke = async (command, args) => {
      log.push(['call', command, args.startSecs, args.durationSecs]);
      const out = await real(command, args);
      log.push(['answer', command]);
      return out;
    };
    const decode = AudioContext.prototype.decodeAudioData;
    AudioContext.prototype.decodeAudioData = async function (bytes) {
      const buf = await decode.call(this, bytes);
      log.push(['decoded', +buf.duration.toFixed(3)]);
      return buf;
    };
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (...a) {
      log.push(['start', ...a]);
      return start.apply(this, a);
    };
    __page.switchTab('analysis');
    const body = document.getElementById('analysis-concepts');
    const rows = groups.map((g) => `<div class="seg-row-v2" data-group-id="${g.id}" data-line-start="0" data-line-end="2">`
      + `<span class="seg-text">Row of ${g.short_code}</span>${__page.playerChipHtml(g.id, 0, 2, `<b>${g.short_code}</b> answer`)}</div>`).join('');
    const tlines = lines.map((l, i) => `<div class="t-line" data-group-id="g1" data-line-idx="${i}">`
      + `<span class="t-text">line ${i}</span>${__page.playerLineChipHtml('g1', i, 'JD')}</div>`).join('');
    body.innerHTML = rows + tlines;
    __page.playerRefreshBar();
  }, { wav: WAV, missing: MISSING, storage, gone: records.fileRecord(MISSING, {
    file_type: 'audio', codec: 'pcm_s16le', frame_rate: null, timecode_status: 'ok', timecode_start: '01:00:00:00', duration_secs: 200,
  }) });
  return opened;
}

const chip = (group) => `.seg-row-v2[data-group-id="${group}"] .np-chip`;

test('a segment chip plays 200 s in three chunks, two decoded before sound; a second click stops', async (t) => {
  if (!shared.host) return t.skip('tobrel-testhost is not built');
  const { context, page, errors } = await playerPage();
  try {
    await page.click(chip('g1'));
    await page.waitForFunction(() => (__page.playerState() || {}).scheduled && __page.playerState().scheduled.length === 3, null, { timeout: CORE_WORK_MS }); // three real extractions
    const { log, state, bar, rowLit, chipText, holders } = await page.evaluate(() => ({
      log: window.__log, state: __page.playerState(),
      bar: { label: document.querySelector('#now-playing-bar .np-label').textContent, hidden: document.getElementById('now-playing-bar').hidden },
      rowLit: document.querySelector('.seg-row-v2[data-group-id="g1"]').classList.contains('np-playing-row'),
      chipText: document.querySelector('.seg-row-v2[data-group-id="g1"] .np-chip').textContent,
      holders: __page._audioCtxHolders(),
    }));
    const extracts = log.filter((e) => e[0] === 'call' && e[1] === 'extract_audition_segment').map((e) => [e[2], e[3]]);
    assert.deepEqual(extracts, [[0, 95], [95, 95], [190, 10]]);
    const firstStart = log.findIndex((e) => e[0] === 'start');
    const before = log.slice(0, firstStart);
    assert.equal(before.filter((e) => e[0] === 'answer' && e[1] === 'extract_audition_segment').length, 2, 'two chunks extracted first');
    assert.deepEqual(before.filter((e) => e[0] === 'decoded').map((e) => e[1]), [95, 95], 'and decoded before the first source starts');

    assert.equal(state.kind, 'segment');
    assert.equal(state.total, 200);
    const s = state.scheduled;
    assert.ok(Math.abs(s[0].at - state.ctxStart) < 1e-9);
    for (let i = 1; i < s.length; i++) assert.ok(Math.abs(s[i].at - (s[i - 1].at + s[i - 1].len)) < 1e-6, `chunk ${i} back to back`);
    assert.ok(Math.abs(s.reduce((a, x) => a + x.len, 0) - 200) < 0.01, 'the sources cover 200 s');
    assert.equal(bar.label, '<b>JD</b> answer', 'the label is text');
    assert.equal(bar.hidden, false);
    assert.deepEqual([rowLit, chipText, holders], [true, '■', ['player']]);

    await page.locator('#now-playing-bar').screenshot({ path: screenshotPath('analysis_player_bar.png') });

    await page.click(chip('g1'));
    assert.equal(await page.evaluate(() => __page.playerState()), null, 'the second click stops');
    assert.equal(await page.evaluate((sel) => document.querySelector(sel).textContent, chip('g1')), '▶');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a missing file says so; with play on click off a row plays nothing but its chip does', async (t) => {
  if (!shared.host) return t.skip('tobrel-testhost is not built');
  const { context, page, errors } = await playerPage({ 'tobrel.playOnClick': '0' });
  try {
    await page.click(chip('g2'));
    // The player asks for the interview WAV to be made again; the core says why it cannot be.
    await page.waitForFunction(() => window.__status.length > 1, null, { timeout: CORE_WORK_MS });
    const [first, status] = await page.evaluate(() => window.__status);
    assert.equal(first, 'Preparing audio…');
    assert.equal(status, 'Can\'t rebuild this interview\'s audio — 1 source file is not available, starting with "gone.wav". Reconnect the volume and press play again.');
    assert.equal(await page.evaluate(() => __page.playerState()), null);
    assert.ok(await page.evaluate(() => window.__reports.some(([k, l]) => k === 'player' && l.startsWith('fail Can\'t rebuild'))));

    await page.evaluate(() => { window.__log.length = 0; });
    await page.click('.t-line[data-line-idx="1"] .t-text');
    await page.waitForTimeout(300);
    // Only the player's own work counts: the page may make unrelated core calls meanwhile.
    const played = await page.evaluate(() => [window.__log.filter(([k, c]) => (k !== 'call' && k !== 'answer')
      || c === 'extract_audition_segment' || c === 'read_file_as_data_uri').length, __page.playerState()]);
    assert.deepEqual(played, [0, null], 'a row click plays nothing');
    assert.equal(await page.evaluate(() => __page._playerPlayOnClickEnabled()), false);

    await page.click('.t-line[data-line-idx="1"] .np-chip');
    await page.waitForFunction(() => (__page.playerState() || {}).scheduled && __page.playerState().scheduled.length > 0, null, { timeout: CORE_WORK_MS });
    const st = await page.evaluate(() => __page.playerState());
    // Named as the core labels 60 s where the interview names no rate: frame 1,439 at 23.976.
    assert.deepEqual([st.kind, st.start, st.end, st.label], ['line', 60, 200, 'from 00:00:59:23 · JD']);

    // Space pauses by suspending the shared context, and resumes it.
    await page.keyboard.press('Space');
    await page.waitForFunction(() => __page.playerState().paused && __page.audioCtx().state === 'suspended', null, { timeout: 5000 });
    assert.equal(await page.evaluate(() => document.querySelector('#now-playing-bar .np-hint').textContent), 'paused');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => !__page.playerState().paused && __page.audioCtx().state === 'running', null, { timeout: 5000 });

    // Hiding the page stops every player through the shared context's hook.
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    const after = await page.evaluate(() => ({ state: __page.playerState(), reports: window.__reports.filter(([k]) => k === 'audio') }));
    assert.equal(after.state, null);
    assert.deepEqual(after.reports, [['audio', 'window hidden — stopped analysis']]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
