'use strict';

// Shared by the B-roll browser tests: the real core with the stand-in sorter on its PATH, clips
// made with ffmpeg and espeak-ng, and pages with a saved project open.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchBrowser, openPage, startTestHost, tempDir, BUILD_DIR } = require('./support');
const records = require('./records');

function brollKit() {
  let browser = null;
  let host = null;
  const work = tempDir('tobrel-broll-e2e-');
  const media = path.join(work, 'media');
  const concepts = [
    { id: 'c1', title: 'Open water', text: 'a blue sea', type: 'anchor' },
    { id: 'c2', title: '<b>x</b>', text: 'blue sky over the sea', type: 'discovery' },
  ];

  const sorterEnv = () => {
    for (const d of ['bin', 'models', 'cache', 'media']) fs.mkdirSync(path.join(work, d), { recursive: true });
    const link = path.join(work, 'bin', 'llama-server');
    if (!fs.existsSync(link)) fs.symlinkSync(path.join(BUILD_DIR, 'fixtures', 'fixture_llama_server'), link);
    fs.closeSync(fs.openSync(path.join(work, 'models', 'embeddinggemma-2-Q8_0.gguf'), 'w'));
    fs.truncateSync(path.join(work, 'models', 'embeddinggemma-2-Q8_0.gguf'), 309855456);
    fs.closeSync(fs.openSync(path.join(work, 'models', 'mmproj-embeddinggemma-2-Q8_0.gguf'), 'w'));
    fs.truncateSync(path.join(work, 'models', 'mmproj-embeddinggemma-2-Q8_0.gguf'), 554821024);
    // The first concept's text takes a blue picture, the second's a red one: blue clips pair with the first.
    const picture = (name, colour) => {
      const out = path.join(work, name);
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:s=896x504`, '-frames:v', '1', out]);
      return out;
    };
    fs.writeFileSync(path.join(work, 'anchors.txt'),
      `${concepts[0].text}\t${picture('blue.jpg', '0x1030E0')}\n${concepts[1].text}\t${picture('red.jpg', '0xE03010')}\n`);
    return {
      STANDIN_ANCHORS: path.join(work, 'anchors.txt'),
      PATH: `${path.join(work, 'bin')}:${process.env.PATH}`,
      TOBREL_BROLL_MODELS: path.join(work, 'models'), TOBREL_BROLL_CACHE_DIR: path.join(work, 'cache'),
    };
  };


  async function start() {
    const env = sorterEnv();
    [browser, host] = await Promise.all([launchBrowser(), startTestHost(undefined, { env })]);
    return host;
  }
  async function stop() {
    await Promise.all([browser && browser.close(), host && host.close()]);
    fs.rmSync(work, { recursive: true, force: true });
  }

  // A picture-only clip of one colour with timecode; `audio` adds a tone or a voice.
  function makeClip(name, { colour = '0x1030E0', tc = '10:00:00:00', secs = 3, audio = null } = {}) {
    const out = path.join(media, name);
    const args = ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:s=160x90:r=25`];
    if (audio) args.push('-i', audio);
    args.push('-t', String(secs), '-timecode', tc, '-pix_fmt', 'yuv420p', '-c:v', 'libx264', '-preset', 'ultrafast');
    if (audio) args.push('-c:a', 'aac', '-shortest'); else args.push('-an');
    args.push(out);
    execFileSync('ffmpeg', args);
    return out;
  }


  // A page on the real core with an empty saved project open, and two stand-in concept cards.
  async function projectPage(name = 'Film') {
    host.resetData();
    const dir = tempDir('tobrel-broll-project-');
    const stp = path.join(dir, `${name}.stp`);
    await host.ipc('save_project', { path: stp, project: records.projectRecord([], { project_name: name }) });
    const opened = await openPage(browser, host.url, { fake: false });
    await opened.page.waitForSelector('#welcome-overlay:not([hidden])');
    await opened.page.click('#welcome-dismiss');
    await opened.page.waitForFunction(() => !!window.__page && typeof __page.projectEpoch === 'function' && __page.BrollQueue && __page.BrollQueue.sortState);
    await opened.page.evaluate((cards) => { __page.brollConceptCards.replace(() => cards); }, concepts);
    assert.equal(await opened.page.evaluate((p) => __page.openProjectFromPicker(p), stp), true);
    return { ...opened, stp, dir };
  }
  const block = (page) => page.evaluate(() => JSON.parse(JSON.stringify(__page.brollRecord())));
  const idle = (page) => page.waitForFunction(() => {
    const s = __page.BrollQueue.sortState();
    const f = __page.BrollQueue.runFacts();
    return !f.running && !f.pairing && !f.classify && !f.waiting.length && !s.pending;
  }, null, { timeout: 120000 });
  // What the queue holds, for a wait that timed out.
  const stateOf = (page) => page.evaluate(() => JSON.stringify({
    clips: __page.brollRecord() && __page.brollRecord().clips.map((c) => [c.path, c.bin_id, c.frames, c.needs_input, c.duplicate_of]),
    run: __page.BrollQueue.runFacts(), note: __page.BrollQueue.noteOf('broll'),
  }));
  const drop = (page, paths) => page.evaluate((p) => __page.handleDroppedPaths(p), paths);
  const jq = (filter, file) => execFileSync('jq', ['-c', filter, file], { encoding: 'utf8' }).trim();

  const meta = (p) => host.ipc('read_file_metadata', { path: p });
  const clipRecord = (file, extra = {}) => ({
    path: file.path, file, bin_id: null, subject_tag: null, decided_by: 'tobrel', needs_input: false, duplicate_of: null,
    frames: 0, speech_fraction: null, silent: true, ...extra,
  });
  // A saved project holding `groups` and a B-roll block, opened in a fresh page.
  // `before` runs in the page just before the project opens.
  async function openSaved(groups, broll, before = null) {
    const opened = await projectPage();
    const stp = opened.stp;
    await opened.page.evaluate(() => __page.resetToEmptyState());
    if (before) await opened.page.evaluate(before);
    await host.ipc('save_project', { path: stp, project: records.projectRecord(groups, { broll }) });
    assert.equal(await opened.page.evaluate((p) => __page.openProjectFromPicker(p), stp), true);
    return opened;
  }

  // About 70 % of seven seconds is a voice.
  function makeVoice(name) {
    const spoken = path.join(work, `${name}.voice.wav`);
    const padded = path.join(work, `${name}.wav`);
    execFileSync('espeak-ng', ['-w', spoken, 'This is someone talking into a camera for most of the clip, and nobody holds a recorder']);
    execFileSync('sox', [spoken, padded, 'pad', '1', '1']);
    return padded;
  }


  return {
    start, stop, concepts, work, media, makeClip, makeVoice, projectPage, openSaved, meta, clipRecord, block, idle, stateOf, drop, jq,
    get host() { return host; },
  };
}

module.exports = { brollKit };
