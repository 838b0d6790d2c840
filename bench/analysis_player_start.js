// Time from a chip click to the first scheduled sound of the analysis player, for one 95 s chunk:
// through the core (extract_audition_segment, read_file_as_data_uri, base64, decode) and, side by
// side in the same browser, the same length of WAV fetched from the test host over HTTP and
// decoded. Runs alternate between the two; each player run starts somewhere new in a 20 min
// interview so that no extraction is reused.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const support = require(path.join(__dirname, '..', 'tests', 'e2e', 'support.js'));

const RUNS = Number(process.env.PLAYER_START_RUNS || 10);
const CHUNK_SECS = 95;

function stats(values) {
  const s = values.slice().sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, min ${s[0].toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms`;
}

async function main() {
  const work = support.tempDir('tobrel-player-bench-');
  const ui = path.join(work, 'ui');
  fs.cpSync(path.join(support.SOURCE_DIR, 'ui'), ui, { recursive: true });
  const interview = path.join(work, 'interview.wav');
  const sox = (out, secs) => execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', out, 'synth', String(secs), 'pinknoise', 'vol', '0.2']);
  sox(interview, 1200);
  sox(path.join(ui, 'chunk.wav'), CHUNK_SECS);
  const host = await support.startTestHost(ui);
  if (!host) { console.log('tobrel-testhost is not built: nothing to measure'); return; }
  const browser = await support.launchBrowser();
  const viaCore = [];
  const viaHttp = [];
  try {
    const { context, page } = await support.openPage(browser, host.url, { fake: false });
    await page.waitForSelector('#welcome-overlay:not([hidden])');
    await page.click('#welcome-dismiss');
    await page.evaluate((wav) => {
      const group = { id: 'g1', short_code: 'B', concat_audio_path: wav, concat_start_secs: 0, transcript: { lines: [] } };
      __page.setInterviewGroups([group]);
      __page.showStatusMessage.replace(() => {});
      const start = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function (...a) {
        if (window.__firstSound === null) window.__firstSound = performance.now();
        return start.apply(this, a);
      };
      __page.switchTab('analysis');
    }, interview);
    for (let i = 0; i <= RUNS; i++) {
      const core = await page.evaluate(async ({ i, chunk }) => {
        const start = 7 + i * 97.3;
        group().transcript.lines = [{ start_secs: start, end_secs: start + chunk }];
        function group() { return __page.interviewGroups()[0]; }
        const body = document.getElementById('analysis-concepts');
        body.innerHTML = `<div class="seg-row-v2">${__page.playerChipHtml('g1', 0, 0, 'bench')}</div>`;
        window.__firstSound = null;
        const t0 = performance.now();
        body.querySelector('.np-chip').click();
        while (window.__firstSound === null) await new Promise((r) => setTimeout(r, 1));
        const ms = window.__firstSound - t0;
        __page.playerStopAll();
        return ms;
      }, { i, chunk: CHUNK_SECS });
      const http = await page.evaluate(async () => {
        const ctx = await __page.ensureLiveAudioCtx('bench');
        const t0 = performance.now();
        const res = await fetch(`chunk.wav?n=${Math.random()}`, { cache: 'no-store' });
        const buf = await ctx.decodeAudioData(await res.arrayBuffer());
        const src = ctx.createBufferSource();
        src.buffer = buf;
        src.connect(ctx.destination);
        src.start(ctx.currentTime + 0.06);
        const ms = performance.now() - t0;
        src.stop();
        __page.audioCtxRelease('bench');
        return ms;
      });
      if (i === 0) continue; // warms the browser and the host
      viaCore.push(core);
      viaHttp.push(http);
    }
    await context.close();
  } finally {
    await browser.close();
    await host.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`analysis player, chip click to first scheduled sound, one ${CHUNK_SECS} s chunk, ${RUNS} runs`);
  console.log(`  through extract_audition_segment + read_file_as_data_uri: ${stats(viaCore)}`);
  console.log(`  same length fetched over the test host's HTTP and decoded: ${stats(viaHttp)}`);
}

main().catch((e) => { console.error(e); process.exit(1); });
