'use strict';

// The sync drawer in the page: the group face, clip focus with nudge, drag and commit, the
// anchor's group slide, fold memory per project, escaping of file names, and (on the real core)
// a committed offset that survives save and reopen. Placements come from the timeline module.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, screenshotPath, tempDir, sharedForTests } = require('./support');
const { PNG, WORKSPACE_ANSWERS, fileRecord, groupRecord, projectRecord, openFakeProject } = require('./records');

const XSS = '<img src=x onerror=alert(1)>.mov';
const US = '\u001f';

const shared = sharedForTests({ server: true, host: true });

const project = (groups) => projectRecord(groups, { project_name: 'Drawer' });

const offset = (p, ms, extra = {}) => ({ file_path: p, offset_ms: ms, offset_frames: Math.round(ms / 40), confidence: 97, excluded: false, ...extra });

// Ana: three cameras, one named to break markup, legacy result marked approximate.
// Bo: an anchor whose only other clip was excluded, so there is nothing to slide.
function drawerProject(root = '/m') {
  const a = fileRecord(`${root}/a.mov`, { lane_id: 'reel:A' });
  const x = fileRecord(`${root}/${XSS}`, { lane_id: 'reel:X' });
  const r = fileRecord(`${root}/r.wav`, { lane_id: 'rec:1', file_type: 'audio', frame_rate: null });
  const b1 = fileRecord(`${root}/b1.mov`, { lane_id: 'reel:B' });
  const b2 = fileRecord(`${root}/b2.mov`, { lane_id: 'reel:C' });
  return project([
    groupRecord('g-ana', 'Ana', [a, x, r], {
      status: 'approximate', confidence: 94.6, reference_file: a.path,
      file_offsets: [offset(a.path, 0), offset(x.path, 1000, { confidence: 81 }), offset(r.path, 0)], lane_offsets_manual: {},
    }),
    groupRecord('g-bo', 'Bo', [b1, b2], {
      status: 'confirmed', confidence: 90, reference_file: b1.path,
      file_offsets: [offset(b1.path, 0), offset(b2.path, 0, { excluded: true })], lane_offsets_manual: {},
    }),
  ]);
}

const BASE_TABLE = {
  ...WORKSPACE_ANSWERS, pick_save_location: { result: null },
  get_default_project_path: { result: '/m/tobrel.stp' },
  extract_frame_at_time: { result: PNG }, inspect_waveform: { result: PNG },
};

// A page on the recorded fake; page dialogs are recorded, never shown.
async function fakePage(storage = {}) {
  const opened = await openPage(shared.browser, shared.server.url, { fake: { table: BASE_TABLE, storage: { tobrel_welcome_seen: '1', ...storage } } });
  opened.dialogs = [];
  opened.page.on('dialog', (d) => { opened.dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  await opened.page.waitForFunction(() => !!window.__page && typeof __page.projectEpoch === 'function' && typeof __page.updateSyncDrawer === 'function');
  return opened;
}

async function selectGroup(page, id) {
  await page.click(`#sources-list .group-block[data-group-id="${id}"] .group-header`);
  await page.waitForFunction((g) => __page._syncDrawerGroupId() === g, id);
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent.replace(/\s+/g, ' ').trim());
const lastCall = (page, command) => page.evaluate((c) => {
  const all = window.__fake.calls.filter((x) => x.command === c);
  return all.length ? all[all.length - 1].args : null;
}, command);

test('a legacy approximate group reads as such, names stay text, and Confirm group confirms it', async () => {
  const { context, page, errors, dialogs } = await fakePage();
  try {
    await openFakeProject(page, drawerProject());
    await selectGroup(page, 'g-ana');
    assert.equal(await text(page, '#sync-status-line'), 'Approximate sync · Review recommended');
    assert.deepEqual(await page.$eval('#sync-drawer-title', (e) => [e.querySelector('.code-chip').textContent, e.lastChild.textContent]), ['ANA', 'Ana · all cameras']);
    await page.waitForSelector('#sync-frames-row .tile-still');
    const match = await page.$$eval('#sync-match-row .match-item', (items) => items.map((i) => [...i.children].map((c) => c.textContent).filter(Boolean).join(' ')));
    assert.deepEqual(match, ['CAM A reference verified', 'CAM B +25 fr check by ear', 'Audio ±0 fr verified']);
    // The hostile file name is shown, never parsed.
    await page.click('#sync-drawer-body [data-act="details"]');
    const rows = await page.$$eval('#sync-perclip-rows .sync-perclip-name', (r) => r.map((e) => e.textContent));
    assert.deepEqual(rows, ['a.mov', XSS]);
    assert.equal(await page.$$eval('#sync-check-drawer img[src="x"]', (n) => n.length), 0);

    const btn = '#sync-confirm-btn';
    assert.equal(await text(page, btn), 'Confirm group');
    assert.equal(await page.$eval('#tab-view-ingest', (e) => e.classList.contains('drawer-gold')), true);
    const saves = await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'save_project').length);
    await page.click(btn);
    assert.equal(await text(page, btn), 'Confirmed');
    assert.equal(await text(page, '#sync-status-line'), 'Sync confirmed');
    await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.command === 'save_project').length > n, saves);
    const saved = await lastCall(page, 'save_project');
    assert.equal(saved.project.groups[0].sync_result.status, 'confirmed');

    // Clip focus on the hostile name: the face shows it as text too.
    await page.click('#sync-frames-row .tile-box[data-index="1"]');
    await page.waitForSelector('#sync-clipfocus:not([hidden]) .clipfocus-name');
    assert.equal(await text(page, '#sync-clipfocus .clipfocus-name'), XSS);
    await page.waitForSelector('#sync-clipfocus .wave-overlay img');
    assert.equal(await page.$$eval('#sync-clipfocus img[src="x"]', (n) => n.length), 0);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// The drawer project open, its group selected and the clip named with markup in clip focus.
async function focusMarkupNamedClip(page) {
  await openFakeProject(page, drawerProject());
  await selectGroup(page, 'g-ana');
  await page.evaluate((p) => __page.enterClipFocus(p), `/m/${XSS}`);
  await page.waitForSelector('#sync-clipfocus .wave-overlay img');
}

test('nudging +3 frames and applying stores 0.12 s and moves the clip; the waveforms are sized by the view', async () => {
  const { context, page, errors } = await fakePage();
  try {
    await focusMarkupNamedClip(page);
    const waves = await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'inspect_waveform').map((c) => c.args));
    // A 60 s clip 1 s into a 60 s reference: window 0…60 s at 8 px/s, the clip's 60 s from its start.
    assert.deepEqual(waves.map((w) => [w.path.split('/').pop(), w.startSecs, w.durationSecs, w.width, w.height]), [
      ['a.mov', 0, 60, 480, 170], [XSS, 0, 60, 480, 170],
    ]);
    assert.match(waves[0].color, /^#[0-9a-f]{6}$/);
    const start = await page.evaluate((p) => __page.getFileStartSecs(__page.interviewGroups()[0], __page.interviewGroups()[0].files.find((f) => f.path === p)), `/m/${XSS}`);

    for (let i = 0; i < 3; i++) await page.click('#sync-clipfocus [data-act="nudge"][data-delta="1"]');
    assert.equal(await text(page, '#sync-clipfocus .adjust-pending'), 'Pending +3 fr · not applied yet');
    assert.equal(await text(page, '#sync-clipfocus .adjust-plays'), 'Plays 120 ms late. Was ±0 fr.');
    assert.equal(await text(page, '#sync-clipfocus .clipfocus-apply'), 'Apply +3 fr');
    assert.equal(await page.$eval('#tab-view-ingest', (e) => e.classList.contains('drawer-gold')), true);
    await page.click('#sync-clipfocus .clipfocus-apply');
    await page.waitForSelector('#sync-clipfocus', { state: 'hidden' });
    const after = await page.evaluate(() => {
      const g = __page.interviewGroups()[0];
      return { map: g.sync_result.lane_offsets_manual, start: __page.getFileStartSecs(g, g.files[1]) };
    });
    assert.deepEqual(after.map, { [`reel:X${US}${XSS}`]: 0.12 });
    assert.ok(Math.abs(after.start - start - 0.12) < 1e-9);
    await page.waitForFunction(() => {
      const s = window.__fake.calls.filter((c) => c.command === 'save_project').pop();
      return s && Object.keys(s.args.project.groups[0].sync_result.lane_offsets_manual).length === 1;
    });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a 3 px press is a click, 4 px drags the clip', async () => {
  const { context, page, errors } = await fakePage();
  try {
    await focusMarkupNamedClip(page);
    const box = await page.$eval('#sync-clipfocus .wave-overlay', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
    const frames = () => page.$eval('#sync-clipfocus .clipfocus-offset-input', (e) => Number(e.value));
    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    await page.mouse.move(box.x + 3, box.y);
    assert.equal(await frames(), 0);
    await page.mouse.up();
    assert.equal(await page.evaluate(() => __page.clipFocusConsumeDragClick()), false, 'a click is not swallowed');

    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    await page.mouse.move(box.x + 4, box.y);
    const moved = await frames();
    assert.ok(moved > 0, `a 4 px drag moves the clip later (got ${moved})`);
    await page.mouse.up();
    assert.equal(await page.evaluate(() => __page.clipFocusConsumeDragClick()), true, 'the click ending a drag is swallowed');
    assert.equal(await text(page, '#sync-clipfocus .adjust-pending'), `Pending +${moved} fr · not applied yet`);
    await page.screenshot({ path: screenshotPath('sync-drawer-adjust.png') });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('applying on an anchor with nothing else placed says there is nothing to slide', async () => {
  const { context, page, errors } = await fakePage();
  try {
    await openFakeProject(page, drawerProject());
    await selectGroup(page, 'g-bo');
    await page.evaluate(() => __page.enterClipFocus('/m/b1.mov'));
    await page.waitForSelector('#sync-clipfocus .clipfocus-apply');
    await page.click('#sync-clipfocus [data-act="nudge"][data-delta="1"]');
    await page.click('#sync-clipfocus .clipfocus-apply');
    assert.equal(await text(page, '#clipfocus-commit-error'),
      'Nothing to slide — this group has no other placed clips to move relative to the anchor. Nothing was committed.');
    assert.equal(await page.$eval('#sync-clipfocus', (e) => e.hidden), false, 'clip focus stays open');
    assert.deepEqual(await page.evaluate(() => __page.interviewGroups()[1].sync_result.lane_offsets_manual), {});
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the drawer remembers folding per saved project, not for an unsaved one', async () => {
  const folded = (page) => page.$eval('#sync-check-drawer', (e) => e.classList.contains('collapsed'));
  let storage;
  {
    const { context, page } = await fakePage();
    try {
      await openFakeProject(page, drawerProject(), '/p/Folded.stp');
      await selectGroup(page, 'g-ana');
      assert.equal(await folded(page), false);
      await page.click('#sync-drawer-collapse');
      assert.equal(await folded(page), true);
      await selectGroup(page, 'g-bo');
      assert.equal(await folded(page), true, 'a selection keeps the editor\'s fold');
      storage = await page.evaluate(() => Object.fromEntries(Object.keys(localStorage).filter((k) => k.startsWith('tobrel.ui.folds:')).map((k) => [k, localStorage.getItem(k)])));
      assert.deepEqual(Object.keys(storage), ['tobrel.ui.folds:/p/Folded.stp']);
      // "Save as" carries the choice to the new path, and the drawer keeps following it.
      await page.evaluate(async () => {
        const invoke = window.tobrelBridge.invoke;
        window.tobrelBridge.invoke = (c, a) => (c === 'pick_save_location' ? Promise.resolve('/p/Copy.stp') : invoke(c, a));
        await __page.saveProjectAs();
        window.tobrelBridge.invoke = invoke;
      });
      assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('tobrel.ui.folds:/p/Copy.stp')).drawer.sync), false);
      await page.click('#sync-drawer-collapse');
      assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('tobrel.ui.folds:/p/Copy.stp')).drawer.sync), true);
      assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('tobrel.ui.folds:/p/Folded.stp')).drawer.sync), false);
    } finally {
      await context.close();
    }
  }
  {
    const { context, page } = await fakePage(storage);
    try {
      await openFakeProject(page, drawerProject(), '/p/Folded.stp');
      await selectGroup(page, 'g-ana');
      assert.equal(await folded(page), true, 'reopened folded');
      await openFakeProject(page, drawerProject(), '/p/Other.stp');
      await selectGroup(page, 'g-ana');
      assert.equal(await folded(page), false, 'another project opens the drawer');

      // Never saved: folding is forgotten at the next selection.
      await page.evaluate(() => __page.resetToEmptyState());
      await page.evaluate((doc) => {
        __page.setInterviewGroups(doc.groups);
        __page.setDroppedFiles(doc.groups.flatMap((g) => g.files));
        __page.refreshWorkspace();
      }, drawerProject());
      await selectGroup(page, 'g-ana');
      await page.click('#sync-drawer-collapse');
      assert.equal(await folded(page), true);
      await selectGroup(page, 'g-bo');
      assert.equal(await folded(page), false);
      const keys = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('tobrel.ui.folds:')).sort());
      assert.deepEqual(keys, ['tobrel.ui.folds:/p/Folded.stp'], 'only the folded saved project is remembered');
    } finally {
      await context.close();
    }
  }
});

test('transcribing with a pending adjustment asks first; discarding keeps the face open for checking', async () => {
  const { context, page, errors } = await fakePage();
  try {
    await openFakeProject(page, drawerProject());
    await page.evaluate(() => {
      window.__transcribed = 0;
      __page.confirmAndAnalyze.replace(() => { window.__transcribed += 1; });
      __page.getClipSyncState.replace(() => 'flagged');
    });
    await selectGroup(page, 'g-ana');
    await page.evaluate((p) => __page.enterClipFocus(p), `/m/${XSS}`);
    await page.click('#sync-clipfocus [data-act="nudge"][data-delta="-1"]');
    await page.evaluate(() => __page.confirmTranscribeGuarded());
    assert.equal(await text(page, '.confirm-overlay .confirm-message'),
      `You have an uncommitted sync adjustment on ${XSS} (-1f). Transcribing now will keep its current synced position and drop this adjustment.`);
    assert.equal(await page.$$eval('.confirm-overlay img', (n) => n.length), 0, 'the file name in the question is text');
    await page.click('.confirm-overlay [data-act="discard"]');
    assert.equal(await page.evaluate(() => window.__transcribed), 1);
    await page.waitForSelector('#sync-clipfocus [data-act="adjust"]');
    assert.equal(await page.evaluate(() => __page.clipFocusIsAdjusting()), false);
    assert.equal(await text(page, '#sync-clipfocus .clipfocus-statusline'), `Inspecting ${XSS} · waveform check (display-only)`);
    assert.deepEqual(await page.evaluate(() => __page.interviewGroups()[0].sync_result.lane_offsets_manual), {});

    // "Looks good" marks the clip and the reference shown beside it, at their placed starts.
    await page.click('#sync-clipfocus [data-act="looks-good"]');
    assert.deepEqual(await page.evaluate(() => __page.interviewGroups()[0].sync_result.checked_placements),
      { [`reel:X${US}${XSS}`]: 1, [`reel:A${US}a.mov`]: 0 });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the drawer resizes between 200 px and the room of its panel', async () => {
  const { context, page, errors } = await fakePage();
  try {
    await openFakeProject(page, drawerProject());
    await selectGroup(page, 'g-ana');
    const height = () => page.$eval('#sync-check-drawer', (e) => e.getBoundingClientRect().height);
    const drag = async (dy) => {
      const handle = await page.$eval('#sync-drawer-resize', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + 40, y: r.y + r.height / 2 }; });
      await page.mouse.move(handle.x, handle.y);
      await page.mouse.down();
      await page.mouse.move(handle.x, handle.y + dy, { steps: 4 });
      await page.mouse.up();
    };
    await drag(600);
    assert.equal(await height(), 200);
    await drag(-2000);
    const tall = await height();
    const panel = await page.$eval('#center-panel-ingest', (e) => e.getBoundingClientRect().height);
    assert.ok(tall > 200 && tall < panel, `${tall} px within a ${panel} px panel`);
    await page.dispatchEvent('#sync-drawer-resize', 'dblclick');
    assert.equal(await page.$eval('#sync-check-drawer', (e) => e.style.height), '');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// ---- the real core ----------------------------------------------------------------------------

function makeClip(dir, name, secs) {
  const out = path.join(dir, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=96x54:rate=25',
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000', '-t', String(secs),
    '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', out]);
  return out;
}

test('with the real core a clip nudged by hand, committed, saved and reopened keeps its offset', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const dir = tempDir('tobrel-drawer-');
  const a = makeClip(dir, 'a.mov', 6);
  const b = makeClip(dir, 'b.mov', 4);
  const stp = path.join(dir, 'Drawer.stp');
  const files = [fileRecord(a, { lane_id: 'reel:A', duration_secs: 6 }), fileRecord(b, { lane_id: 'reel:B', duration_secs: 4 })];
  await shared.host.ipc('save_project', { path: stp, project: project([groupRecord('g1', 'Ana', files, {
    status: 'confirmed', confidence: 97, reference_file: a, file_offsets: [offset(a, 0), offset(b, 1000)], lane_offsets_manual: {},
  })]) });
  shared.host.resetData();
  const { context, page, errors } = await openPage(shared.browser, shared.host.url, { fake: false });
  try {
    await page.waitForSelector('#welcome-overlay:not([hidden])');
    await page.click('#welcome-dismiss');
    // Every waveform request is recorded with its answer, to check the pictures' sizes.
    await page.evaluate(() => {
      const invoke = window.tobrelInvoke;
      window.__waves = [];
      window.tobrelInvoke = (c, args) => {
        const p = invoke(c, args);
        if (c === 'inspect_waveform') {
          const rec = { args, answer: null, error: null };
          window.__waves.push(rec);
          p.then((v) => { rec.answer = v; }, (e) => { rec.error = String(e && e.message ? e.message : e); });
        }
        return p;
      };
    });
    assert.equal(await page.evaluate((p) => __page.openProjectFromPicker(p), stp), true);
    await selectGroup(page, 'g1');
    await page.waitForFunction(() => document.querySelectorAll('#sync-frames-row .tile-still, #sync-frames-row .tile-fail').length === 2);
    assert.equal(await page.$$eval('#sync-frames-row .tile-still', (n) => n.length), 2, 'stills from the core');

    await page.evaluate((p) => __page.enterClipFocus(p), b);
    await page.waitForFunction(() => window.__waves.length === 2 && window.__waves.every((w) => w.answer !== null || w.error !== null));
    await page.waitForSelector('#sync-clipfocus .wave-blend');
    const waves = await page.evaluate(() => window.__waves);
    assert.deepEqual(waves.map((w) => [w.args.width, w.args.height]), [[200, 170], [80, 170]]);
    for (const w of waves) {
      assert.ok(w.answer, `inspect_waveform answered: ${w.error}`);
      const size = await page.evaluate((uri) => new Promise((ok) => { const i = new Image(); i.onload = () => ok([i.naturalWidth, i.naturalHeight]); i.src = uri; }), w.answer);
      assert.deepEqual(size, [w.args.width, w.args.height], 'the picture is drawn at the size asked');
    }

    await page.fill('#sync-clipfocus .clipfocus-offset-input', '3');
    await page.dispatchEvent('#sync-clipfocus .clipfocus-offset-input', 'change');
    await page.click('#sync-clipfocus .clipfocus-apply');
    await page.waitForSelector('#sync-clipfocus', { state: 'hidden' });
    await page.evaluate(() => __page.saveProject());
    const onDisk = JSON.parse(fs.readFileSync(stp, 'utf8'));
    assert.deepEqual(onDisk.groups[0].sync_result.lane_offsets_manual, { [`reel:B${US}b.mov`]: 0.12 });

    await page.evaluate(() => __page.resetToEmptyState());
    await page.evaluate((p) => __page.openProjectFromPicker(p), stp);
    const start = await page.evaluate(() => { const g = __page.interviewGroups()[0]; return __page.getFileStartSecs(g, g.files[1]); });
    assert.ok(Math.abs(start - 1.12) < 1e-9, `reopened at ${start}`);
    await selectGroup(page, 'g1');
    await page.evaluate((p) => __page.enterClipFocus(p), b);
    await page.waitForSelector('#sync-clipfocus .clipfocus-offset-input');
    assert.equal(await page.$eval('#sync-clipfocus .clipfocus-offset-input', (e) => e.value), '3');
    assert.equal(await page.evaluate(() => __page.clipFocusCommitState(__page.interviewGroups()[0], __page.interviewGroups()[0].files[1])), 'committed');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a short code typed in Sources shows at once on the timeline block, in the inspector and on the drawer', async () => {
  const { context, page, errors } = await fakePage();
  try {
    await openFakeProject(page, drawerProject());
    await selectGroup(page, 'g-ana');
    const field = '#sources-list .group-block[data-group-id="g-ana"] .group-code-input';
    await page.fill(field, "k'2");
    await page.keyboard.press('Tab');
    const shown = () => page.evaluate(() => [
      document.querySelector('#sources-list .group-block[data-group-id="g-ana"] .group-code-input').value,
      document.querySelector('.tl-block[data-group-id="g-ana"] .code-chip').textContent,
      document.querySelector('#inspector-content .insp-short-code').textContent,
      document.getElementById('inspector-mg').textContent,
      document.querySelector('#sync-drawer-title .code-chip').textContent,
    ]);
    await page.waitForFunction(() => document.querySelector('.tl-block[data-group-id="g-ana"] .code-chip').textContent === 'K2');
    assert.deepEqual(await shown(), ['K2', 'K2', 'K2', 'K2', 'K2']);
    assert.equal((await lastCall(page, 'save_project')).project.groups[0].short_code, 'K2');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('two clips of one camera that both overlap the focused clip are told apart on the Reference row', async () => {
  const { context, page, errors } = await fakePage();
  try {
    const a = fileRecord('/m/a.mov', { lane_id: 'reel:A' });
    const b1 = fileRecord('/m/B001C001.mov', { lane_id: 'reel:B', duration_secs: 30, duration_display: '00:00:30' });
    const b2 = fileRecord('/m/B001C002.mov', { lane_id: 'reel:B', duration_secs: 30, duration_display: '00:00:30' });
    await openFakeProject(page, project([groupRecord('g-ana', 'Ana', [a, b1, b2], {
      status: 'confirmed', confidence: 97, reference_file: a.path,
      file_offsets: [offset(a.path, 0), offset(b1.path, 0), offset(b2.path, 30000)], lane_offsets_manual: {},
    })]));
    await selectGroup(page, 'g-ana');
    await page.evaluate(() => __page.enterClipFocus('/m/a.mov'));
    await page.waitForSelector('#sync-clipfocus:not([hidden]) .clipfocus-ref');
    const refs = await page.$$eval('#sync-clipfocus .clipfocus-ref', (b) => b.map((e) => e.textContent));
    assert.equal(new Set(refs).size, refs.length, refs.join(' | '));
    assert.deepEqual(refs.filter((r) => r.startsWith('CAM B')).length, 2, refs.join(' | '));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
