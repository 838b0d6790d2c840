'use strict';

// Edit › Undo and Redo of the workspace's edits on the real core (tobrel-testhost), on two synced
// interviews made with ffmpeg: every kind of edit, done through the menus as the editor does it,
// then runs of Undo and Redo, with the page (what it holds and what Sources and the timeline
// draw) and the saved .stp compared after each step to the state the step claims. Also: a
// project file that holds a clip twice, and a project opened and closed that stays as it was.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openPage, tempDir, sharedForTests, readSavedProject, CORE_WORK_MS } = require('./support');
const kit = require('./shoot_kit');

const shared = sharedForTests({ host: true });
const work = tempDir('tobrel-history-');
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

const shoot = path.join(work, 'shoot');
const at = (h, m) => (h * 3600 + m * 60) * 48000;

// Ana at 09:15 (camera A rolls twice, camera B once, one recorder) and Ben at 13:00 (one roll of
// each camera, his own recorder and room), and a clip without sound at 16:00 that is B-roll.
function makeShoot() {
  const camera = (...a) => kit.camera(shoot, ...a);
  kit.recorder(shoot, 'SOUND_1', 'R001.WAV', 40, at(9, 15), 7);
  camera('CARD_A', 'A001.mov', 25, '09:15:05:00', 15, kit.room(5, 15, 7));
  camera('CARD_A', 'A002.mov', 25, '09:15:22:00', 12, kit.room(22, 12, 7));
  camera('CARD_B', 'B001.mov', 25, '09:15:05:00', 30, kit.room(5, 30, 7));
  kit.recorder(shoot, 'SOUND_2', 'R002.WAV', 30, at(13, 0), 11);
  camera('CARD_A', 'A003.mov', 25, '13:00:05:00', 20, kit.room(5, 20, 11));
  camera('CARD_B', 'B002.mov', 25, '13:00:05:00', 20, kit.room(5, 20, 11));
  camera('CARD_C', 'C001.mov', 25, '16:00:00:00', 6, null);
  return ['CARD_A', 'CARD_B', 'CARD_C', 'SOUND_1', 'SOUND_2'].map((c) => path.join(shoot, c));
}

// Edit › Undo and Redo (and their keys), as the shell forwards them to the page.
const menu = (page, id) => page.evaluate((x) => window.handleMenuAction(x), id);
const base = (p) => p.split('/').pop();

// Everything an edit, an undo or a redo set off has come to rest: lanes derived, placements by
// timecode answered, the save written, the B-roll queue idle. The page's own tasks queued by the
// step (the save after a name field is left) run first. A wait that runs out says what was
// still out.
async function settled(page) {
  await page.evaluate(() => new Promise((resolve) => { setTimeout(resolve, 0); }));
  try {
    await page.waitForFunction(() => {
      const laneFile = (f) => f.file_type === 'video' || f.file_type === 'audio';
      const q = __page.BrollQueue.runFacts();
      return !__page.ingestInFlight() && !__page.editsPending() && !__page.saveFlightState().busy && !__page._placingByTimecode() &&
        __page.interviewGroups().every((g) => g.files.every((f) => !laneFile(f) || f.lane_id)) &&
        !q.loading && !q.running && !q.pairing && !q.classify && !q.waiting.length && !__page.BrollQueue.sortState().pending;
    }, null, { timeout: CORE_WORK_MS });
  } catch (e) {
    e.message += ` — still out: ${await page.evaluate(() => JSON.stringify({
      edits: __page.editsPending(), save: __page.saveFlightState(), queue: __page.BrollQueue.runFacts(),
      laneless: __page.interviewGroups().flatMap((g) => g.files.filter((f) => !f.lane_id).map((f) => f.path)),
    }))}`;
    throw e;
  }
}

// Every fold of Sources, the B-roll section and the timeline open, so that all is drawn.
async function unfoldAll(page) {
  for (;;) {
    const folded = await page.$('#sources-list .group-block.is-folded [data-act="fold"], .tl-block.is-folded .tl-fold[data-act="fold"], #broll-section [data-bact="fold-section"][title^="Show"]');
    if (!folded) return;
    await folded.click();
  }
}

const groupOf = (g, name) => ({
  id: g.id, name: g.subject_name, code: g.short_code, lanes: g.lane_names || g.camera_names || {}, sync: g.sync_result || null,
  files: g.files.map((f) => [name(f.path), f.lane_id || null, f.lane_assignment_origin || null, !!f.manually_assigned]),
});
const clipOf = (c, name) => [name(c.path), c.bin_id || null, c.subject_tag || null, !!c.needs_input, c.decided_by];

// The project three ways, once all has come to rest: what the page holds, what Sources, the
// footer and the timeline draw, and what the saved file holds. Work not yet saved is saved first.
async function stateOf(page, stp) {
  await settled(page);
  if (await page.evaluate(() => __page.isProjectUnsaved())) {
    await menu(page, 'save');
    await settled(page);
  }
  await unfoldAll(page);
  const inPage = await page.evaluate(([groupSrc, clipSrc]) => {
    const name = (p) => p.split('/').pop();
    const groupOfF = eval(groupSrc);
    const clipOfF = eval(clipSrc);
    const text = (el) => (el ? el.textContent.trim() : null);
    return {
      held: {
        groups: __page.interviewGroups().map((g) => groupOfF(g, name)),
        files: __page.droppedFiles().map((f) => name(f.path)),
        broll: ((__page.brollRecord() && __page.brollRecord().clips) || []).map((c) => clipOfF(c, name)),
      },
      drawn: {
        sources: [...document.querySelectorAll('#sources-list .group-block')].map((b) => [b.dataset.groupId,
          b.querySelector('.group-name-input').value, [...b.querySelectorAll('.file-row')].map((r) => name(r.dataset.path))]),
        broll: [...document.querySelectorAll('#sources-list .brl-row')].map((r) => name(r.dataset.path)),
        footer: text(document.getElementById('status-files')),
        timeline: [...document.querySelectorAll('#timeline-container .tl-block[data-group-id]')].map((b) => [b.dataset.groupId,
          [...b.querySelectorAll('.tl-labels .tl-label-text')].map(text)]),
      },
    };
  }, [groupOf.toString(), clipOf.toString()]);
  const doc = readSavedProject(stp);
  const saved = {
    groups: editorsOwn(doc.groups.map((g) => groupOf(g, base))),
    broll: ((doc.broll && doc.broll.clips) || []).map((c) => clipOf(c, base)),
  };
  return { ...inPage, saved };
}

// A placement by timecode is the page's own, made again at every open: it is no edit and waits
// for the next save, so the saved file is held to the rest and the page to all of it.
const editorsOwn = (groups) => groups.map((g) => (g.sync && g.sync.placement === 'timecode' ? { ...g, sync: null } : g));

// Each clip of the shoot once: in one group, or in B-roll, nowhere twice, nowhere lost.
function assertEachOnce(state, when) {
  const all = ['A001.mov', 'A002.mov', 'A003.mov', 'B001.mov', 'B002.mov', 'C001.mov', 'R001.WAV', 'R002.WAV'];
  for (const [where, s] of [['page', state.held], ['saved file', state.saved]]) {
    const held = [...s.groups.flatMap((g) => g.files.map((f) => f[0])), ...s.broll.map((c) => c[0])];
    const removed = all.filter((n) => !held.includes(n));
    assert.deepEqual([...held].sort(), all.filter((n) => !removed.includes(n)).sort(), `${when}: the ${where} holds a clip twice: ${held.join(', ')}`);
  }
  const inGroups = state.held.groups.flatMap((g) => g.files.map((f) => f[0]));
  assert.deepEqual([...state.held.files].sort(), [...inGroups].sort(), `${when}: the file list is not the groups' files`);
  assert.deepEqual(state.saved, { groups: editorsOwn(state.held.groups), broll: state.held.broll }, `${when}: the saved file is not what the page holds`);
}

let project = null; // the saved project every case starts from
let opened = null;

// The shoot dropped into a new documentary project, both interviews named in Sources and synced.
async function prepareProject() {
  const folders = makeShoot();
  shared.host.resetData();
  opened = await openPage(shared.browser, shared.host.url, { fake: false, viewport: { width: 1600, height: 1000 } });
  const { page } = opened;
  await page.waitForSelector('#welcome-overlay:not([hidden])');
  await page.click('#launcher-create');
  await page.waitForFunction(() => __page.isProjectCreated() && typeof __page.runSyncCheck === 'function');
  await page.evaluate((p) => __page.handleDroppedPaths(p), folders);
  await settled(page);
  const ids = await page.evaluate(() => __page.interviewGroups().map((g) => g.id));
  assert.equal(ids.length, 2, 'two interviews');
  for (const [id, name] of [[ids[0], 'Ana'], [ids[1], 'Ben']]) {
    await page.click(`#sources-list .group-block[data-group-id="${id}"] .group-name-input`);
    await page.keyboard.type(name);
    await page.keyboard.press('Tab');
  }
  await page.waitForFunction(() => !document.getElementById('btn-confirm').disabled && /sync/i.test(document.getElementById('btn-confirm').textContent));
  await page.click('#btn-confirm');
  await page.waitForFunction(() => /^Sync complete/.test(document.getElementById('status-step').textContent), null, { timeout: CORE_WORK_MS });
  await settled(page);
  await page.evaluate(() => __page.saveProject());
  await settled(page);
  project = path.join(work, 'Shoot.stp');
  fs.copyFileSync(await page.evaluate(() => __page.projectPath()), project);
}

let cases = 0;
// A fresh copy of the prepared project, open in the page, its history empty.
async function openCase(page) {
  const stp = path.join(work, `case-${++cases}.stp`);
  fs.copyFileSync(project, stp);
  assert.equal(await page.evaluate((p) => __page.openProjectFromPicker(p), stp), true);
  await settled(page);
  return stp;
}

// ---- the editor's gestures ---------------------------------------------------------------------

const idsOf = (page) => page.evaluate(() => Object.fromEntries(__page.interviewGroups().map((g) => [g.subject_name, g.id])));
const row = (name) => `#sources-list .file-row[data-path$="/${name}"]`;

async function menuItem(page, label) {
  await page.click(`.ctx-menu .ctx-item:has(> .ctx-label:text-is("${label}"))`);
}
async function subItem(page, parent, label) {
  await page.click(`.ctx-menu .has-sub:has(> .ctx-label:text-is("${parent}"))`);
  await page.click(`.ctx-menu .ctx-sub .ctx-item:text-is("${label}")`);
}
// A right click on a clip's row in Sources; with `also`, the rows are selected first (Ctrl+click).
async function fileMenu(page, name, also = []) {
  await unfoldAll(page);
  if (also.length) {
    await page.click(row(name));
    for (const other of also) await page.click(row(other), { modifiers: ['Control'] });
  }
  await page.click(row(name), { button: 'right' });
  await page.waitForSelector('.ctx-menu');
}
async function clipMenu(page, name) {
  await unfoldAll(page);
  const clip = page.locator(`#timeline-container .tl-clip[data-path$="/${name}"]`);
  await clip.scrollIntoViewIfNeeded();
  // Where the editor sees it: a short clip is drawn at its least width, and the next clip on its
  // lane may lie over the rest of it.
  const at = await clip.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const y = r.top + r.height / 2;
    for (let x = r.left + 0.25; x < r.right; x += 0.25) {
      if (el.contains(document.elementFromPoint(x, y))) return { x: x - r.left, y: r.height / 2 };
    }
    const lane = [...el.parentElement.querySelectorAll('.tl-clip')].map((c) => `${c.dataset.path.split('/').pop()} ${c.style.left}+${c.style.width}`);
    return { hidden: lane.join(', ') };
  });
  assert.ok(!at.hidden, `${name} lies wholly under another clip on its lane: ${at.hidden}`);
  await clip.click({ button: 'right', position: at });
  await page.waitForSelector('.ctx-menu');
}
async function laneMenu(page, groupId, label) {
  await unfoldAll(page);
  await page.click(`#timeline-container .tl-block[data-group-id="${groupId}"] .tl-label[data-lane-key]:has(.tl-label-text:text-is("${label}"))`, { button: 'right' });
  await page.waitForSelector('#tl-lane-menu');
}
async function brollMenu(page, name, pick) {
  await unfoldAll(page);
  await page.click(`#sources-list .brl-row[data-path$="/${name}"]`, { button: 'right' });
  await page.click('.brl-menu [data-mi="not"]');
  await page.click(`.brl-menu ${pick}`);
}
const confirm = (page) => page.click('.confirm-overlay [data-act="confirm"]');
async function typeName(page, groupId, field, text) {
  await unfoldAll(page);
  await page.click(`#sources-list .group-block[data-group-id="${groupId}"] ${field}`);
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text);
  await page.keyboard.press('Tab');
}

// Each kind of edit as the editor makes it, on the prepared project (Ana: A001 and A002 on camera
// A, B001, R001; Ben: A003, B002, R002; C001 in B-roll).
const EDITS = [
  { name: 'Move to… › Ben', run: async (page, g) => { await fileMenu(page, 'A002.mov'); await subItem(page, 'Move to…', 'Ben'); } },
  { name: 'Move 2 files to… › Ben', run: async (page) => { await fileMenu(page, 'B001.mov', ['A001.mov']); await subItem(page, 'Move 2 files to…', 'Ben'); } },
  { name: 'Move to new group', run: async (page) => { await fileMenu(page, 'B001.mov'); await menuItem(page, 'Move to new group'); } },
  { name: 'Move 2 files to new group', run: async (page) => { await fileMenu(page, 'B001.mov', ['A001.mov']); await menuItem(page, 'Move 2 files to new group'); } },
  { name: 'Remove from Project', run: async (page) => { await fileMenu(page, 'A002.mov'); await menuItem(page, 'Remove from Project'); } },
  { name: 'Remove 2 files from Project', run: async (page) => { await fileMenu(page, 'B002.mov', ['A003.mov']); await menuItem(page, 'Remove 2 files from Project'); } },
  {
    name: 'Remove Group',
    run: async (page, g) => {
      await unfoldAll(page);
      await page.click(`#sources-list .group-block[data-group-id="${g.Ben}"] .group-header`, { button: 'right' });
      await menuItem(page, 'Remove Group');
      await confirm(page);
    },
  },
  { name: 'Move to Lane… › B-cam', run: async (page) => { await clipMenu(page, 'A002.mov'); await subItem(page, 'Move to Lane…', 'B-cam'); } },
  { name: 'New Lane', run: async (page) => { await clipMenu(page, 'A001.mov'); await menuItem(page, 'New Lane'); } },
  { name: 'Merge with… B-cam', run: async (page, g) => { await laneMenu(page, g.Ana, 'A-cam'); await page.click('#tl-lane-menu [data-act="merge"]:text-is("B-cam")'); } },
  {
    name: 'Split into separate lanes',
    run: async (page, g) => { await laneMenu(page, g.Ana, 'A-cam'); await page.click('#tl-lane-menu [data-act="split"]'); await confirm(page); },
  },
  {
    name: 'Rename lane…',
    run: async (page, g) => {
      await laneMenu(page, g.Ben, 'B-cam');
      await page.click('#tl-lane-menu [data-act="rename"]');
      await page.keyboard.type('Wide');
      await page.keyboard.press('Enter');
    },
  },
  { name: 'subject renamed', run: (page, g) => typeName(page, g.Ana, '.group-name-input', 'Anna') },
  { name: 'short code typed', run: (page, g) => typeName(page, g.Ben, '.group-code-input', 'BX') },
  { name: 'Not B-roll › as a camera', run: (page, g) => brollMenu(page, 'C001.mov', `[data-mi="camera"][data-gid="${g.Ana}"]`) },
  { name: 'Not B-roll › New subject…', run: (page) => brollMenu(page, 'C001.mov', '[data-mi="new-subject"]') },
  { name: 'Not B-roll › B-roll of Ben', run: (page, g) => brollMenu(page, 'C001.mov', `[data-mi="subject"][data-gid="${g.Ben}"]`) },
  { name: 'Move to B-roll › as B-roll', run: async (page) => { await fileMenu(page, 'B002.mov'); await page.click('.ctx-menu [data-broll="plain"]'); } },
];

// Two edits that can follow any other: the last clip of the last group moves to the first other
// group (or to a new one), and the first clip of the first group leaves the project.
const E2 = {
  name: 'E2',
  run: async (page) => {
    await unfoldAll(page);
    const last = await page.$$eval('#sources-list .group-block', (b) => {
      const rows = [...b[b.length - 1].querySelectorAll('.file-row')];
      return { name: rows[rows.length - 1].dataset.path.split('/').pop(), others: b.length > 1 };
    });
    await fileMenu(page, last.name);
    if (!last.others) { await menuItem(page, 'Move to new group'); return; }
    await page.click('.ctx-menu .has-sub:has(> .ctx-label:text-is("Move to…"))');
    await page.click('.ctx-menu .ctx-sub .ctx-item >> nth=0');
  },
};
const E3 = {
  name: 'E3',
  run: async (page) => {
    await unfoldAll(page);
    const first = await page.$eval('#sources-list .group-block .file-row', (r) => r.dataset.path.split('/').pop());
    await fileMenu(page, first);
    await menuItem(page, 'Remove from Project');
  },
};

// One edit through the page: it is recorded as one new entry.
async function doEdit(page, edit) {
  await page.evaluate(() => { window.__topBefore = __page.undoStack().at(-1); });
  await edit.run(page, await idsOf(page));
  await page.waitForFunction(() => __page.undoStack().at(-1) !== window.__topBefore);
}

// Runs the steps (an edit, 'U' or 'R'; `steps` is a list, or a function of the step's number
// answering the next step or null) on a fresh copy of the project and compares, after each, the
// page and the saved file with the state the step claims: an edit the state it made, an undo
// the state before the edit it undoes, a redo the state after it.
async function runSteps(page, steps, tag = '') {
  const next = typeof steps === 'function' ? steps : (i) => (i < steps.length ? steps[i] : null);
  const stp = await openCase(page);
  const claims = [await stateOf(page, stp)];
  assertEachOnce(claims[0], `${tag}open`);
  let at = 0;
  const done = [];
  for (let i = 0; ; i++) {
    const step = await next(i);
    if (!step) return done;
    done.push(typeof step === 'string' ? step : step.name);
    const when = `${tag}${done.join(' · ')}`;
    if (step === 'U') { await menu(page, 'undo'); at = Math.max(0, at - 1); }
    else if (step === 'R') { await menu(page, 'redo'); at = Math.min(claims.length - 1, at + 1); }
    else await doEdit(page, step);
    const now = await stateOf(page, stp);
    assertEachOnce(now, when);
    if (typeof step !== 'string') {
      assert.notDeepEqual(now.held, claims[at].held, `${when}: the edit changed nothing`);
      claims.splice(at + 1, claims.length, now);
      at += 1;
      continue;
    }
    assert.deepEqual(now.held, claims[at].held, `${when}: the page does not hold the state the step claims`);
    assert.deepEqual(now.drawn, claims[at].drawn, `${when}: the page does not draw the state the step claims`);
    assert.deepEqual(now.saved, claims[at].saved, `${when}: the saved file is not the state the step claims`);
  }
}

test('every edit, undone and redone in any order, gives back exactly the state each step claims, on the page and in the saved file', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  await prepareProject();
  const { page, errors } = opened;
  for (const e of EDITS) {
    await t.test(e.name, async () => {
      await runSteps(page, [e, 'U', 'R', 'U', 'R', 'U']);
      await runSteps(page, [e, E2, 'U', 'U', 'R', 'R', 'U', 'U']);
      await runSteps(page, [e, 'U', E3, 'R', 'U', 'R']);
    });
  }
  assert.deepEqual(errors, []);
});

// ---- a seeded random run ----------------------------------------------------------------------

// mulberry32: a failing run is made again from its seed.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), a | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// An edit chosen at random among those the project as it stands offers.
async function randomEdit(page, rnd, n) {
  await unfoldAll(page);
  const facts = await page.evaluate(() => ({
    groups: __page.interviewGroups().map((g) => ({
      id: g.id, files: g.files.map((f) => ({ name: f.path.split('/').pop(), video: f.file_type === 'video' })),
      lanes: [...document.querySelectorAll(`#timeline-container .tl-block[data-group-id="${g.id}"] .tl-label[data-lane-key] .tl-label-text`)].map((e) => e.textContent),
    })),
    broll: ((__page.brollRecord() && __page.brollRecord().clips) || []).map((c) => c.path.split('/').pop()),
  }));
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const clips = facts.groups.flatMap((g) => g.files.map((f) => ({ ...f, g })));
  const options = [];
  if (clips.length) {
    options.push(() => {
      const c = pick(clips);
      const others = facts.groups.filter((g) => g !== c.g);
      if (!others.length) return { name: `${c.name} to a new group`, run: async () => { await fileMenu(page, c.name); await menuItem(page, 'Move to new group'); } };
      const k = Math.floor(rnd() * others.length);
      return { name: `${c.name} to group ${k + 1} of the others`, run: async () => {
        await fileMenu(page, c.name);
        await page.click('.ctx-menu .has-sub:has(> .ctx-label:text-is("Move to…"))');
        await page.click(`.ctx-menu .ctx-sub .ctx-item >> nth=${k}`);
      } };
    });
    options.push(() => { const c = pick(clips); return { name: `${c.name} to a new group`, run: async () => { await fileMenu(page, c.name); await menuItem(page, 'Move to new group'); } }; });
    options.push(() => { const c = pick(clips); return { name: `${c.name} removed`, run: async () => { await fileMenu(page, c.name); await menuItem(page, 'Remove from Project'); } }; });
    options.push(() => { const g = pick(facts.groups); return { name: `group ${g.id} renamed`, run: () => typeName(page, g.id, '.group-name-input', `Take ${n}`) }; });
  }
  const videos = clips.filter((c) => c.video);
  if (videos.length) {
    options.push(() => { const c = pick(videos); return { name: `${c.name} to a new lane`, run: async () => { await clipMenu(page, c.name); await menuItem(page, 'New Lane'); } }; });
    options.push(() => { const c = pick(videos); return { name: `${c.name} to B-roll`, run: async () => { await fileMenu(page, c.name); await page.click('.ctx-menu [data-broll="plain"]'); } }; });
  }
  const laned = facts.groups.filter((g) => g.lanes.length);
  if (laned.length) {
    options.push(() => {
      const g = pick(laned);
      const lane = pick(g.lanes);
      return { name: `${lane} of ${g.id} renamed`, run: async () => {
        await laneMenu(page, g.id, lane);
        await page.click('#tl-lane-menu [data-act="rename"]');
        await page.keyboard.type(`Lane ${n}`);
        await page.keyboard.press('Enter');
      } };
    });
  }
  const mergeable = facts.groups.filter((g) => g.lanes.length > 1);
  if (mergeable.length) {
    options.push(() => {
      const g = pick(mergeable);
      const lane = pick(g.lanes);
      return { name: `${lane} of ${g.id} merged`, run: async () => { await laneMenu(page, g.id, lane); await page.click('#tl-lane-menu [data-act="merge"] >> nth=0'); } };
    });
  }
  if (facts.broll.length && facts.groups.length) {
    options.push(() => {
      const c = pick(facts.broll);
      const g = pick(facts.groups);
      return { name: `${c} a camera of ${g.id}`, run: () => brollMenu(page, c, `[data-mi="camera"][data-gid="${g.id}"]`) };
    });
    options.push(() => { const c = pick(facts.broll); return { name: `${c} a new subject`, run: () => brollMenu(page, c, '[data-mi="new-subject"]') }; });
  }
  return pick(options)();
}

test('a seeded random run of twenty edits, undos and redos keeps each clip once and matches each step\'s claim', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  if (!project) await prepareProject();
  const seed = Number(process.env.TOBREL_HISTORY_SEED) || (Date.now() % 2147483647);
  const rnd = generator(seed);
  try {
    const steps = await runSteps(opened.page, async (i) => {
      if (i >= 20) return null;
      const r = rnd();
      if (r < 0.35) return 'U';
      if (r < 0.55) return 'R';
      return randomEdit(opened.page, rnd, i);
    }, `seed ${seed}: `);
    t.diagnostic(`seed ${seed}: ${steps.join(' · ')}`);
  } catch (e) {
    e.message = `random run with TOBREL_HISTORY_SEED=${seed}: ${e.message}`;
    throw e;
  }
});

// ---- the tab in front ---------------------------------------------------------------------------

test('Undo on the Analysis tab of an edit made on Ingest shows Ingest, undoes it there and says so; while an analysis runs it waits', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  if (!project) await prepareProject();
  const { page } = opened;
  // A name typed in the project open before, its field left for the code field: that project's
  // typing is no step of the next one, whose list is drawn under the field.
  await openCase(page);
  await typeName(page, (await idsOf(page)).Ben, '.group-name-input', 'Someone else');
  const stp = await openCase(page);
  const before = await stateOf(page, stp);
  await doEdit(page, EDITS[0]);
  assert.deepEqual(await page.evaluate(() => __page.undoStack().map((a) => a.label)), ['Move A002.mov to Ben']);
  const moved = await stateOf(page, stp);
  const front = () => page.evaluate(() => [__page.currentTab(), document.querySelector('#tab-ingest').classList.contains('active')]);
  const line = () => page.$eval('#status-step', (e) => e.textContent);

  await page.click('#tab-analysis');
  await menu(page, 'undo');
  assert.deepEqual(await front(), ['ingest', true]);
  assert.equal(await line(), 'Undone on the Ingest tab: Move A002.mov to Ben');
  assert.deepEqual((await stateOf(page, stp)).held, before.held);

  await page.click('#tab-analysis');
  await menu(page, 'redo');
  assert.deepEqual(await front(), ['ingest', true]);
  assert.equal(await line(), 'Redone on the Ingest tab: Move A002.mov to Ben');
  assert.deepEqual((await stateOf(page, stp)).held, moved.held);

  // On the tab it was made on, it is undone as before.
  await menu(page, 'undo');
  assert.equal(await line(), 'Undone: Move A002.mov to Ben');
  await menu(page, 'redo');
  await settled(page);

  // A running analysis holds the page on its tab (the lock its run sets): the edit waits.
  await page.click('#tab-analysis');
  await page.evaluate(() => { __page.setAnalysisDrawerLock(true); });
  try {
    await menu(page, 'undo');
    assert.equal(await line(), 'Undo waits for the analysis to finish: Move A002.mov to Ben was made on the Ingest tab');
    assert.equal(await page.evaluate(() => __page.currentTab()), 'analysis');
    assert.deepEqual((await page.evaluate(() => __page.undoStack().map((a) => a.label))), ['Move A002.mov to Ben']);
  } finally {
    await page.evaluate(() => { __page.setAnalysisDrawerLock(false); });
  }
  await menu(page, 'undo');
  assert.deepEqual((await stateOf(page, stp)).held, before.held);
});

// ---- what a project file holds ----------------------------------------------------------------

test('a project file that holds a clip twice, in two groups, in one, or in a group and in B-roll, opens with each clip once and says so', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  if (!project) await prepareProject();
  const { page } = opened;
  const doc = JSON.parse(fs.readFileSync(project, 'utf8'));
  const brollClips = doc.broll.clips.map((c) => base(c.path));
  assert.deepEqual(brollClips, ['C001.mov']);
  const record = (n) => doc.groups.flatMap((g) => g.files).find((f) => f.path.endsWith(`/${n}`))
    || doc.broll.clips.find((c) => c.path.endsWith(`/${n}`)).file;
  const cases = [
    {
      name: 'A002 in Ana and in Ben', files: [['A001.mov', 'A002.mov', 'B001.mov', 'R001.WAV'], ['A003.mov', 'B002.mov', 'R002.WAV', 'A002.mov']],
      kept: [['A001.mov', 'A002.mov', 'B001.mov', 'R001.WAV'], ['A003.mov', 'B002.mov', 'R002.WAV']],
      says: 'A002.mov was in this project more than once; Tobrel keeps it once, in Ana.',
    },
    {
      name: 'A002 twice in Ben, B001 in Ana and in Ben', files: [['A001.mov', 'B001.mov', 'R001.WAV'], ['A002.mov', 'A003.mov', 'B002.mov', 'R002.WAV', 'A002.mov', 'B001.mov']],
      kept: [['A001.mov', 'B001.mov', 'R001.WAV'], ['A002.mov', 'A003.mov', 'B002.mov', 'R002.WAV']],
      says: '2 files were in this project more than once; Tobrel keeps each once, where it came first.',
    },
    {
      name: 'C001 in Ana and in B-roll', files: [['A001.mov', 'A002.mov', 'B001.mov', 'R001.WAV', 'C001.mov'], ['A003.mov', 'B002.mov', 'R002.WAV']],
      kept: [['A001.mov', 'A002.mov', 'B001.mov', 'R001.WAV', 'C001.mov'], ['A003.mov', 'B002.mov', 'R002.WAV']], broll: [],
      says: 'C001.mov was in Ana and in B-roll; Tobrel keeps it once, in Ana.',
    },
  ];
  for (const [i, c] of cases.entries()) {
    const d = JSON.parse(JSON.stringify(doc));
    c.files.forEach((names, g) => { d.groups[g].files = names.map(record); });
    const stp = path.join(work, `twice-${i + 1}.stp`);
    fs.writeFileSync(stp, JSON.stringify(d, null, 2));
    assert.equal(await page.evaluate((p) => __page.openProjectFromPicker(p), stp), true);
    await page.waitForFunction((text) => document.getElementById('status-step').textContent === text, c.says);
    const state = await stateOf(page, stp);
    assertEachOnce(state, c.name);
    assert.deepEqual(state.held.groups.map((g) => g.files.map((f) => f[0])), c.kept, c.name);
    // The repair is saved.
    assert.deepEqual(state.held.broll.map((clip) => clip[0]), c.broll || brollClips, c.name);
    const saved = readSavedProject(stp);
    assert.deepEqual(saved.groups.map((g) => g.files.map((f) => base(f.path))), c.kept, `${c.name}: saved`);
    assert.deepEqual(((saved.broll && saved.broll.clips) || []).map((clip) => base(clip.path)), c.broll || brollClips, `${c.name}: saved`);
  }
});

// ---- opening writes nothing -------------------------------------------------------------------

test('a project opened, closed and opened again from Recent, with a B-roll clip the sorter cannot read, stays byte for byte with its time', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  if (!project) await prepareProject();
  const { page } = opened;
  const stp = path.join(work, 'Recent.stp');
  fs.copyFileSync(project, stp);
  const past = new Date(Date.now() - 3600 * 1000);
  fs.utimesSync(stp, past, past);
  const bytes = fs.readFileSync(stp);
  const { mtimeMs } = fs.statSync(stp);
  const unchanged = (when) => {
    assert.ok(fs.readFileSync(stp).equals(bytes), `${when}: the file changed`);
    assert.equal(fs.statSync(stp).mtimeMs, mtimeMs, `${when}: the file's time changed`);
  };

  const runs = () => page.evaluate(() => __page.BrollQueue.runFacts().done);
  assert.equal(await page.evaluate((p) => __page.openProjectFromPicker(p), stp), true);
  await settled(page);
  // The clip's pictures are not in the cache and the sorter is not there: the run tried it.
  assert.ok(await runs() >= 1);
  unchanged('opened');
  await menu(page, 'close-project');
  await page.waitForFunction(() => !__page.hasProjectContent());
  unchanged('closed');

  await menu(page, 'show-welcome');
  await page.click(`#launcher-recent-list .recent-row[title="${stp}"]`);
  await page.waitForFunction((p) => __page.projectPath() === p, stp);
  await settled(page);
  assert.ok(await runs() >= 1);
  unchanged('opened from Recent');
  await menu(page, 'close-project');
  await page.waitForFunction(() => !__page.hasProjectContent());
  unchanged('closed again');
});
