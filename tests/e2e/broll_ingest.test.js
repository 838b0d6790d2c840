'use strict';

// B-roll at Ingest against the real core (tobrel-testhost) and the stand-in sorter: drops and
// syncs that classify, embed, sort and pair; the saved block read back by the core; undo of the
// editor's decisions; holds; clips on an unplugged card; the review drawer; outside names as text.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { screenshotPath, CORE_WORK_MS } = require('./support');
const records = require('./records');
const { brollKit } = require('./broll_kit');

const kit = brollKit();
const { work, media, makeClip, makeVoice, projectPage, openSaved, meta, clipRecord, block, idle, stateOf, drop, jq } = kit;
let host = null;
test.before(async () => { host = await kit.start(); });
test.after(() => kit.stop());

test('a drop of silent clips is classified, embedded, sorted, paired, saved and undone step by step', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const a = makeClip('<img src=x onerror=alert(1)>.mov', { colour: '0x1030E0' });
  const b = makeClip('B002.mov', { colour: '0x1232E2', tc: '11:00:00:00' });
  const copy = path.join(media, 'B002 copy.mov');
  fs.copyFileSync(b, copy);
  const { context, page, errors, stp, dir } = await projectPage();
  try {
    await page.evaluate(() => { window.alert = () => { window.__alerted = true; }; });
    await drop(page, [a, b, copy]);
    try {
      await page.waitForFunction(() => __page.brollRecord() && __page.brollRecord().sorted_at && __page.brollRecord().paired_at, null, { timeout: CORE_WORK_MS });
    } catch (e) {
      console.log('queue at the timeout:', await stateOf(page), errors);
      throw e;
    }
    await idle(page);
    const got = await block(page);
    assert.equal(got.clips.length, 3);
    const dup = got.clips.filter((c) => c.duplicate_of);
    assert.equal(dup.length, 1, 'one copy');
    assert.deepEqual(got.clips.filter((c) => !c.duplicate_of).map((c) => c.frames > 0), [true, true], 'two embedded');
    assert.equal(dup[0].frames, 0, 'the copy is never embedded');
    assert.ok(got.bins.length >= 1);
    assert.ok(got.clips.filter((c) => !c.duplicate_of).every((c) => c.bin_id), 'both sorted into a bin');
    assert.ok(got.suggested.length >= 2, JSON.stringify(got.suggested));
    assert.deepEqual(await page.evaluate(() => __page.interviewGroups().flatMap((g) => g.files.map((f) => f.path))), [], 'nothing left to group');

    // The section and the timeline block show the clips once, the copy as a count; names as text.
    await page.waitForSelector('#broll-section .brl-row');
    const rows = await page.$$eval('#broll-section .brl-row', (r) => r.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
    assert.equal(rows.length, 2);
    assert.ok(rows.some((r) => r.includes('<img src=x onerror=alert(1)>.mov')), rows.join('|'));
    assert.ok(rows.some((r) => r.includes('+1 duplicate')), rows.join('|'));
    await page.waitForFunction(() => document.querySelectorAll('#tl-broll .brl-card img').length === 2);
    assert.equal(await page.$$eval('#tl-broll .brl-card', (c) => c.length), 2);
    await page.locator('#broll-section').screenshot({ path: screenshotPath('broll-sources-section.png') });
    await page.locator('#tl-broll').screenshot({ path: screenshotPath('broll-timeline-block.png') });

    // The drawer, the inspector and the menu show the name as text too.
    await page.evaluate((p) => __page.BrollQueue.select('clip', p, {}), a);
    await page.waitForSelector('#sync-brollface .brollface-name');
    assert.equal(await page.$eval('#sync-brollface .brollface-name', (e) => e.textContent), '<img src=x onerror=alert(1)>.mov');
    assert.equal(await page.$eval('#inspector-title', (e) => e.textContent), '<img src=x onerror=alert(1)>.mov');
    await page.click(`#tl-broll .brl-card[data-path="${a}"]`, { button: 'right' });
    assert.equal(await page.$eval('.brl-menu .ctx-heading', (e) => e.textContent), '<img src=x onerror=alert(1)>.mov');
    await page.keyboard.press('Escape');
    assert.equal(await page.$$eval('img[src="x"]', (i) => i.length), 0);
    await page.evaluate(() => __page.BrollQueue.leaveFace());

    // Saved, the block reads back through the core's loader.
    await page.evaluate(() => __page.saveProject());
    const loaded = path.join(dir, 'loaded.json');
    fs.writeFileSync(loaded, JSON.stringify(await host.ipc('load_project', { path: stp })));
    assert.equal(jq('.broll.bins | length', loaded), String(got.bins.length));
    assert.equal(jq('[.broll.clips[] | select(.duplicate_of == null) | .bin_id != null] | all', loaded), 'true');
    assert.equal(jq('[.broll.suggested[].tier] | map(IN("Strong","Likely","Weak")) | all', loaded), 'true');
    assert.equal(jq('.broll.clips | length', loaded), '3');

    // Every decision is one undo step that puts the block back exactly, and redo again.
    const original = b;
    const decisions = [
      ['moveToBin into a new bin', `__page.BrollQueue.newBinFromSelection([${JSON.stringify(a)}])`],
      ['rename', '__page.BrollQueue.renameBin(__page.brollRecord().bins.find((x) => x.name === "New bin").id, "Harbour")'],
      ['move back', `__page.BrollQueue.moveToBin([${JSON.stringify(a)}], __page.brollRecord().bins.find((x) => x.name !== "Harbour").id)`],
      ['dismiss', `__page.BrollQueue.dismiss(" Open water ", ${JSON.stringify(original)})`],
      ['file under a subject', `__page.BrollQueue.brollOfSubject([${JSON.stringify(original)}], "g-none")`],
      ['remove', `__page.BrollQueue.removeFromProject([${JSON.stringify(original)}])`],
      ['remove all', '__page.BrollQueue.removeAllBroll()'],
    ];
    // A sync in progress keeps the run from touching the block between the steps.
    await page.evaluate(() => { __page._syncInFlight.replace(() => true); });
    for (const [name, call] of decisions) {
      const before = await block(page);
      const depth = await page.evaluate(() => __page.undoStack().length);
      assert.equal(await page.evaluate(call) !== false, true, name);
      const after = await block(page);
      assert.notDeepEqual(after, before, name);
      assert.equal(await page.evaluate(() => __page.undoStack().length), depth + 1, `${name}: one step`);
      await page.evaluate(() => window.handleMenuAction('undo'));
      assert.deepEqual(await block(page), before, `${name}: undo`);
      await page.evaluate(() => window.handleMenuAction('redo'));
      assert.deepEqual(await block(page), after, `${name}: redo`);
      if (name === 'remove') {
        assert.equal(after.clips.some((c) => c.path === copy), false, 'the copy goes with its original');
        await page.evaluate(() => window.handleMenuAction('undo'));
      }
    }
    assert.equal(await page.evaluate(() => __page.brollRecord()), null, 'removing all drops the block');
    assert.equal(await page.evaluate(() => window.__alerted === true), false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('opening a project repairs its block; a clip on an unplugged card stays, counted as not mounted', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const here = await meta(makeClip('L001.mov', { colour: '0x20A020' }));
  const card = { ...here, path: '/Volumes/NoSuchCard/A001.mov', filename: 'A001.mov' };
  const gone = { ...here, path: path.join(media, 'deleted.mov'), filename: 'deleted.mov' };
  const orphan = { ...here, path: path.join(media, 'L001 copy.mov'), filename: 'L001 copy.mov' };
  fs.copyFileSync(here.path, orphan.path);
  const { context, page, errors, dir } = await openSaved([], {
    sorted_at: '2024-01-01T00:00:00.000Z', bins: [{ id: 'bin-a', name: 'Alley', named_by: 'tobrel', other: false }],
    clips: [clipRecord(here, { bin_id: 'bin-vanished' }), clipRecord(card, { bin_id: 'bin-a' }), clipRecord(gone, { bin_id: 'bin-a' }),
      clipRecord(orphan, { duplicate_of: '/m/vanished.mov' })],
  });
  try {
    await page.waitForFunction(() => __page.BrollQueue.noteOf('broll-offline'));
    const got = await block(page);
    assert.deepEqual(got.clips.map((c) => [c.path, c.bin_id, c.needs_input, c.duplicate_of]), [
      [here.path, 'bin-other', false, null], [card.path, 'bin-a', false, null], [orphan.path, null, true, null],
    ]);
    assert.deepEqual(got.bins.map((b) => b.id), ['bin-a', 'bin-other']);
    assert.equal(await page.evaluate(() => __page.BrollQueue.noteOf('broll')),
      'B-roll: 1 clip moved to Other B-roll · 1 duplicate to check · 1 B-roll clip no longer on disk, removed');
    assert.equal(await page.evaluate(() => __page.BrollQueue.noteOf('broll-offline')), '1 B-roll clip is on a drive that is not mounted');
    await idle(page);
    assert.equal(await page.evaluate((p) => __page.BrollQueue.clipOf(p).frames, card.path), 0, 'the card clip is not embedded');
    assert.ok(await page.evaluate((p) => __page.BrollQueue.clipOf(p).frames > 0, here.path), 'the clip on disk is');

    // Renaming the catch-all, to blank or to the same name records nothing.
    const depth = await page.evaluate(() => __page.undoStack().length);
    const tries = await page.evaluate(() => [
      __page.BrollQueue.renameBin('bin-other', 'Mine'), __page.BrollQueue.renameBin('bin-a', '   '),
      __page.BrollQueue.renameBin('bin-a', ' Alley '), __page.BrollQueue.renameBin('bin-nope', 'X')]);
    assert.deepEqual(tries, [false, false, false, false]);
    assert.equal(await page.evaluate(() => __page.undoStack().length), depth);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('after a sync the unplaced cameras become B-roll; the one that talks waits for the editor', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const placed = await meta(makeClip('A_placed.mov', { tc: '09:00:00:00' }));
  const quiet = await meta(makeClip('A_quiet.mov', { tc: '15:00:00:00', colour: '0x1133DD' }));
  const talks = await meta(makeClip('A_talks.mov', { tc: '16:00:00:00', secs: 7, audio: makeVoice('talk') }));
  const ref = records.fileRecord(path.join(media, 'ref.wav'), { file_type: 'audio', timecode_start: '09:00:00:00', timecode_status: 'ok', duration_secs: 60 });
  const sync = { status: 'complete', confidence: 90, reference_file: ref.path, file_offsets: [
    { file_path: ref.path, offset_origin: 'reference' }, { file_path: placed.path, offset_origin: 'phat_placed', confidence: 90 }] };
  const group = records.groupRecord('g-ana', 'Ana', [ref, placed, quiet, talks], sync);
  const { context, page, errors, dir } = await openSaved([group], null);
  try {
    const syncBefore = await page.evaluate(() => JSON.stringify(__page.interviewGroups()[0].sync_result));
    await page.evaluate(() => __page.brollAfterSync());
    assert.equal(await page.evaluate(() => __page.BrollQueue.noteOf('broll')), '1 B-roll clip needs your input');
    const g = await page.evaluate(() => ({ files: __page.interviewGroups()[0].files.map((f) => f.path), sync: JSON.stringify(__page.interviewGroups()[0].sync_result) }));
    assert.deepEqual(g.files, [ref.path, placed.path]);
    assert.equal(g.sync, syncBefore, 'the group keeps its sync result');
    await idle(page);
    const got = await block(page);
    const byPath = Object.fromEntries(got.clips.map((c) => [c.path, c]));
    assert.deepEqual([byPath[quiet.path].decided_by, byPath[quiet.path].needs_input, byPath[quiet.path].frames > 0, !!byPath[quiet.path].bin_id], ['tobrel', false, true, true]);
    assert.deepEqual([byPath[talks.path].needs_input, byPath[talks.path].frames, byPath[talks.path].silent], [true, 0, false], 'not embedded before the editor answers');

    // The inspector shows what was heard; confirming it enqueues it.
    await page.evaluate((p) => __page.BrollQueue.select('clip', p, {}), talks.path);
    const insp = await page.$eval('#inspector-content', (e) => e.innerText);
    assert.match(insp, /Needs your input/);
    await page.evaluate((p) => __page.BrollQueue.confirmBroll([p]), talks.path);
    await page.waitForFunction((p) => __page.BrollQueue.clipOf(p).frames > 0, talks.path, { timeout: CORE_WORK_MS });
    const after = await page.evaluate((p) => __page.BrollQueue.clipOf(p), talks.path);
    assert.deepEqual([after.needs_input, after.decided_by], [false, 'user']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a sound roll dropped under two clips Tobrel set aside takes both back; the editor’s own stays', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const a = makeClip('R_a.mov', { tc: '11:59:20:00' });
  const b = makeClip('R_b.mov', { tc: '11:59:25:00', colour: '0x3355EE' });
  const c = makeClip('R_c.mov', { tc: '11:59:28:00', colour: '0x2244CC' });
  const roll = path.join(media, 'roll.wav');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=300:sample_rate=48000:duration=20', '-c:a', 'pcm_s16le',
    '-write_bext', '1', '-metadata', 'time_reference=2071584000', roll]); // 11:59:18, 20 s under the three clips
  const { context, page, errors, dir } = await projectPage();
  try {
    await drop(page, [a, b, c]);
    await page.evaluate((p) => __page.BrollQueue.confirmBroll([p]), c);
    await idle(page);
    await drop(page, [roll]);
    assert.equal(await page.evaluate(() => __page.BrollQueue.noteOf('broll')),
      'Tobrel moved 2 clips out of B-roll — a sound roll in this drop runs under them');
    assert.deepEqual((await block(page)).clips.map((x) => [x.path, x.decided_by]), [[c, 'user']]);
    const grouped = await page.evaluate(() => __page.interviewGroups().flatMap((g) => g.files.map((f) => f.path)));
    for (const p of [a, b, roll]) assert.ok(grouped.includes(p), `${p} is grouped`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a transcription hold stops the run after the clip in flight and stops the sorter; then it resumes', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const clips = ['H1', 'H2', 'H3'].map((n, i) => makeClip(`${n}.mov`, { tc: `0${i + 1}:00:00:00`, colour: ['0x10E030', '0x12E232', '0x0EDE2E'][i] }));
  const pidFile = path.join(work, 'cache', 'llama-server.pid');
  const { context, page, errors, dir } = await projectPage();
  try {
    await drop(page, clips);
    await page.waitForFunction(() => __page.BrollQueue.runFacts().current);
    await page.evaluate(() => __page.BrollQueue.pauseForTranscription());
    const facts = await page.evaluate(() => __page.BrollQueue.runFacts());
    assert.equal(facts.running, false);
    assert.equal(facts.hold, 'transcription');
    assert.ok(facts.waiting.length >= 1 && facts.waiting.length <= 2, JSON.stringify(facts));
    assert.equal(facts.done, 3 - facts.waiting.length);
    assert.equal(fs.existsSync(pidFile), false, 'the sorter is gone');
    assert.equal(await page.evaluate(() => __page.BrollQueue.sortState().waiting), true);
    await page.evaluate(() => { __page.BrollQueue.releaseTranscriptionHold(); __page.BrollQueue.kick('transcribed'); });
    await idle(page);
    const got = await block(page);
    assert.ok(got.clips.every((x) => x.frames > 0 && x.bin_id), 'all embedded and sorted');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the review drawer walks the queue with the arrow keys, plays, and stays on the last answered clip', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const voice = makeVoice('drawer');
  const first = await meta(makeClip('Q1.mov', { tc: '13:00:00:00', secs: 7, audio: voice }));
  const second = await meta(makeClip('Q2.mov', { tc: '13:10:00:00', secs: 7, audio: voice }));
  const long = await meta(makeClip('Q3_long.mov', { tc: '14:00:00:00', secs: 40 }));
  const { context, page, errors, dir } = await openSaved([], {
    clips: [clipRecord(first, { needs_input: true, speech_fraction: 0.7, silent: false }), clipRecord(second, { needs_input: true, silent: false }),
      clipRecord({ ...long, path: '/Volumes/NoSuchCard/Q3_long.mov' })],
  });
  try {
    await page.evaluate((p) => __page.BrollQueue.select('clip', p, {}), first.path);
    const face = page.locator('#sync-brollface');
    await face.waitFor({ state: 'visible' });
    const text = () => face.innerText();
    assert.match(await text(), /clip 1 of 2/);
    assert.match(await text(), /← → walk the queue/);
    assert.match(await text(), /Someone is talking for 70 % of this clip and no sound roll overlaps it\./);
    await page.keyboard.press('ArrowRight');
    assert.match(await text(), /clip 2 of 2/);
    assert.match(await text(), /This clip could not be heard, and no sound roll overlaps it\./);
    await page.keyboard.press('ArrowRight');
    assert.match(await text(), /clip 2 of 2/, 'the last clip stays');
    // Space starts the sync-listen player on the clip's own stage, its timecode anchored at the clip's start
    // (the test host has no native picture player, so the picture itself does not roll here).
    await page.evaluate(() => {
      window.__toggles = 0;
      const toggle = __page.toggleSyncListen;
      __page.syncListenToggle.replace((...a) => { window.__toggles += 1; return toggle(...a); });
    });
    await page.keyboard.press(' ');
    assert.equal(await page.evaluate(() => window.__toggles), 1);
    assert.deepEqual(await page.evaluate(() => [__page.SyncListen.tcDiag().anchorText, __page.SyncListen.listenWindow().len]), ['13:10:00:00', 7]);
    await face.screenshot({ path: screenshotPath('broll-review-drawer.png') });
    await page.keyboard.press('k');
    // "B-roll" on the last clip of the queue keeps the drawer on it, now among the sorted clips.
    await page.locator('#sync-brollface .brollface-confirm').click();
    assert.equal(await page.evaluate(() => __page.BrollQueue.faceOpen()), first.path, 'moved to the one before');
    await page.locator('#sync-brollface .brollface-confirm').click();
    assert.equal(await page.evaluate(() => __page.BrollQueue.faceOpen()), first.path);
    assert.doesNotMatch(await text(), /Needs your input/);
    assert.match(await text(), /clip 1 of 3/);

    // A silent clip longer than a page: the seek bar moves the 30 s page and the playhead with it.
    await page.evaluate(() => __page.BrollQueue.openInDrawer('/Volumes/NoSuchCard/Q3_long.mov', {}));
    assert.match(await text(), /picture only/);
    assert.match(await text(), /space · ← → prev\/next clip · no sound in this clip/);
    assert.deepEqual(await page.evaluate(() => __page.SyncListen.listenWindow()), { start: 0, len: 30, end: 30 });
    const bar = await page.locator('#sync-brollface .brollface-seek').boundingBox();
    await page.mouse.click(bar.x + bar.width * 0.9, bar.y + bar.height / 2);
    assert.deepEqual(await page.evaluate(() => [__page.SyncListen.listenWindow().start, Math.round(__page.SyncListen.playhead())]), [10, 36]);
    await page.locator('#sync-brollface [data-fact="back"]').click();
    assert.equal(await face.isVisible(), false);
    assert.equal(await page.evaluate(() => __page.BrollQueue.faceOpen()), null);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('dragging a card onto an interview makes it a camera there; over the unplaced group nothing happens', async (t) => {
  if (!host) { t.skip('build/tobrel-testhost is not built'); return; }
  const cam = await meta(makeClip('G_cam.mov', { tc: '08:00:00:00' }));
  const loose = await meta(makeClip('G_loose.mov', { tc: '07:00:00:00' }));
  const card = (name) => ({ ...cam, path: `/Volumes/NoSuchCard/${name}`, filename: name });
  const ana = records.groupRecord('g-ana', 'Ana', [cam], null);
  const unplaced = records.groupRecord('g-un', 'Unplaced — needs manual sync', [loose], null);
  const { context, page, errors, dir } = await openSaved([ana, unplaced], {
    clips: [clipRecord(card('D1.mov'), { bin_id: null }), clipRecord(card('D2.mov'), { bin_id: null })],
  });
  try {
    await page.evaluate(() => { __page._syncInFlight.replace(() => true); });
    const dragTo = async (selector) => {
      const from = await page.locator('#tl-broll .brl-card[data-path="/Volumes/NoSuchCard/D1.mov"]').boundingBox();
      const to = await page.locator(selector).first().boundingBox();
      await page.mouse.move(from.x + 10, from.y + 10);
      await page.mouse.down();
      await page.mouse.move(from.x + 30, from.y + 30, { steps: 4 });
      assert.ok(await page.$('.brl-ghost'), 'a ghost follows the pointer');
      await page.mouse.move(to.x + 20, to.y + 10, { steps: 6 });
      await page.mouse.up();
    };
    await page.waitForSelector('#tl-broll .brl-card');
    // With the block selected and the drawer shut, the arrows walk the cards and stop at the last.
    await page.evaluate(() => { __page.BrollQueue.select('section', 'broll', {}); __page.BrollQueue.leaveFace(); });
    const selected = () => page.evaluate(() => __page.BrollQueue.selection().paths);
    assert.deepEqual(await selected(), []);
    for (const want of ['D1.mov', 'D2.mov', 'D2.mov']) {
      await page.keyboard.press('ArrowRight');
      assert.deepEqual(await selected(), [`/Volumes/NoSuchCard/${want}`]);
    }
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await selected(), ['/Volumes/NoSuchCard/D1.mov']);
    await dragTo('#sources-list .group-block[data-group-id="g-un"]');
    assert.equal((await block(page)).clips.length, 2, 'the unplaced group takes nothing');
    await dragTo('#sources-list .group-block[data-group-id="g-ana"]');
    assert.deepEqual((await block(page)).clips.map((c) => c.path), ['/Volumes/NoSuchCard/D2.mov']);
    const files = await page.evaluate(() => __page.interviewGroups().find((g) => g.id === 'g-ana').files.map((f) => [f.path, f.manually_assigned]));
    assert.deepEqual(files, [[cam.path, false], ['/Volumes/NoSuchCard/D1.mov', true]]);
    assert.equal(await page.evaluate(() => __page.undoStack().at(-1).label), 'D1.mov is a camera');
    await page.evaluate(() => window.handleMenuAction('undo'));
    assert.equal((await block(page)).clips.length, 2, 'undo puts it back in B-roll');
    assert.equal(await page.$('.brl-ghost'), null);

    // The clip menu: "Not B-roll" opens the interviews; "B-roll of" files it under one.
    await page.click('#tl-broll .brl-card[data-path="/Volumes/NoSuchCard/D2.mov"]', { button: 'right' });
    const labels = () => page.$$eval('.brl-menu .ctx-heading, .brl-menu .ctx-label', (l) => l.map((e) => e.textContent));
    assert.deepEqual(await labels(), ['D2.mov', 'Not B-roll ›', 'Reveal in the file manager', 'Remove from project']);
    await page.click('.brl-menu [data-mi="not"]');
    assert.deepEqual(await labels(), ['It is a talking head: add it to an interview', 'Ana\'s interview · as a camera', 'New subject…',
      'It is B-roll of a person: keep it B-roll, filed under them', 'B-roll of Ana']);
    await page.click('.brl-menu [data-mi="subject"]');
    assert.equal(await page.evaluate(() => __page.BrollQueue.clipOf('/Volumes/NoSuchCard/D2.mov').subject_tag), 'g-ana');
    assert.match(await page.$eval('#broll-section', (e) => e.innerText), /D2\.mov\s*· Ana/);

    // The section's menu: D1 is back and not sorted, so sorting has something to do.
    await page.click('#broll-section .brl-title', { button: 'right' });
    assert.deepEqual(await labels(), ['B-roll', 'Sort B-roll', 'Remove all B-roll from this project']);
    await page.click('.brl-menu [data-mi="remove-all"]');
    assert.equal(await page.evaluate(() => __page.brollRecord()), null);
    assert.equal(await page.evaluate(() => __page.BrollQueue.noteOf('broll')), 'Removed 2 B-roll clips from the project · Undo in the Edit menu');
    assert.equal(await page.$('#broll-section'), null);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
