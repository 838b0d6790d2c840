'use strict';

// Save As of a project not yet placed, on the real core (tobrel-testhost), by the editor's own
// gestures: clips dropped, the first save panel cancelled, then File › Save As… (or a click on the
// status bar's notice) to a path the panel answers. A path that is the unplaced file under another
// spelling (the documents folder through a link, a link to the file, a doubled "/") is that very
// file: it stays, and Recent names a file that exists. Another folder, then or later, moves the
// project there.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, screenshotPath, tempDir, sharedForTests } = require('./support');

const work = tempDir('tobrel-save-as-');
const answer = path.join(work, 'panel-answer.json');
fs.writeFileSync(answer, 'null');
const shared = sharedForTests({ host: [undefined, { env: { TOBREL_PANEL_ANSWER: `@${answer}` } }] });
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

const clip = path.join(work, 'A001.MOV');
execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=96x54:rate=25', '-f', 'lavfi', '-i',
  'sine=frequency=440:sample_rate=48000', '-t', '1', '-timecode', '10:00:00:00', '-c:v', 'libx264', '-preset', 'ultrafast',
  '-c:a', 'aac', '-shortest', clip]);

// The media a project file holds: the project is whole where it lists the clip.
const clipsIn = (file) => JSON.parse(fs.readFileSync(file, 'utf8')).groups.flatMap((g) => g.files.map((f) => f.path));

// A fresh page on the real core with the clip dropped and its first save panel cancelled: the
// project is in the documents folder's "Tobrel Projects".
async function unplacedProject() {
  const { host } = shared;
  host.resetData();
  fs.rmSync(path.join(host.home, 'Documents'), { recursive: true, force: true });
  fs.mkdirSync(path.join(host.home, 'Documents'));
  fs.writeFileSync(answer, 'null');
  const opened = await openPage(shared.browser, host.url, { fake: false });
  const { page } = opened;
  await page.waitForSelector('#welcome-overlay:not([hidden])');
  await page.click('#welcome-dismiss');
  await page.waitForFunction(() => window.__tobrelEvents && window.__tobrelEvents.readyState === 1);
  const res = await fetch(`${host.url}__test/emit`, { method: 'POST', body: JSON.stringify({ event: 'file-drop', payload: { paths: [clip] } }) });
  assert.equal(res.status, 204);
  await page.waitForSelector('#new-project-modal:not([hidden])');
  await page.click('#new-project-confirm');
  const unplaced = path.join(host.home, 'Documents', 'Tobrel Projects', 'Untitled Project.stp');
  await page.waitForFunction((p) => __page.projectPath() === p
    && /^Saved \d\d:\d\d:\d\d$/.test(document.getElementById('saved-ts').textContent), unplaced);
  await page.waitForFunction(() => !document.getElementById('status-unplaced-item').hidden);
  return { ...opened, unplaced };
}

const recent = () => shared.host.ipc('get_recent_projects', {});

test('Save As to the unplaced file under another spelling keeps it, a later Save As elsewhere moves it; Recent names files that exist', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const docs = path.join(shared.host.home, 'Documents');
  const spellings = [
    { name: 'the documents folder through a link', link: [docs, path.join(work, 'Docs')],
      path: path.join(work, 'Docs', 'Tobrel Projects', 'Untitled Project.stp') },
    { name: 'a link to the file', link: [path.join(docs, 'Tobrel Projects', 'Untitled Project.stp'), path.join(work, 'Linked.stp')],
      path: path.join(work, 'Linked.stp') },
    { name: 'a doubled slash', path: `${docs}//Tobrel Projects/Untitled Project.stp` },
  ];
  for (const s of spellings) {
    const { context, page, errors, unplaced } = await unplacedProject();
    try {
      if (s.link) {
        fs.rmSync(s.link[1], { force: true });
        fs.symlinkSync(...s.link);
      }
      fs.writeFileSync(answer, JSON.stringify([s.path]));
      // File › Save As…, as the shell's menu sends it; answered once the whole flow is done.
      await page.evaluate(() => window.handleMenuAction('save-as'));
      assert.equal(await page.evaluate(() => __page.projectPath()), s.path, s.name);
      assert.equal(fs.lstatSync(unplaced).isFile(), true, `${s.name}: the only copy stays`);
      assert.deepEqual(clipsIn(s.path), [clip], s.name);
      const status = await page.$eval('#status-step', (e) => e.textContent);
      assert.equal(status.startsWith('Project moved'), false, `${s.name}: ${status}`);
      for (const listed of await recent()) assert.equal(fs.existsSync(listed), true, `${s.name}: Recent lists ${listed}`);
      assert.equal((await recent())[0], s.path, s.name);
      // A later Save As to another folder moves the project out: the unplaced copy goes, and
      // Recent keeps none of the spellings that named it.
      const moved = path.join(work, 'cut', `${s.name.replace(/\W+/g, '-')}.stp`);
      fs.mkdirSync(path.dirname(moved), { recursive: true });
      fs.writeFileSync(answer, JSON.stringify([moved]));
      await page.evaluate(() => window.handleMenuAction('save-as'));
      assert.equal(await page.$eval('#status-step', (e) => e.textContent), `Project moved to ${moved}`, s.name);
      assert.equal(fs.existsSync(unplaced), false, s.name);
      assert.deepEqual(clipsIn(moved), [clip], s.name);
      assert.deepEqual(await recent(), [moved], s.name);
      assert.deepEqual(errors, [], s.name);
    } finally {
      await context.close();
    }
  }
});

test('Save As from the status bar\'s notice to another folder moves the project there', async (t) => {
  if (!shared.host) { t.skip('build/tobrel-testhost is not built'); return; }
  const { context, page, errors, unplaced } = await unplacedProject();
  try {
    const cut = path.join(work, 'cut');
    fs.mkdirSync(cut, { recursive: true });
    const moved = path.join(cut, 'Harbour.stp');
    fs.writeFileSync(answer, JSON.stringify([moved]));
    await page.click('#status-unplaced-item');
    await page.waitForFunction((p) => document.getElementById('status-step').textContent === `Project moved to ${p}`, moved);
    assert.equal(fs.existsSync(unplaced), false);
    assert.deepEqual(clipsIn(moved), [clip]);
    assert.equal(await page.$eval('#status-unplaced-item', (e) => e.hidden), true);
    assert.equal(await page.$eval('#project-name', (e) => e.textContent), 'Harbour');
    assert.deepEqual(await recent(), [moved]);
    await page.screenshot({ path: screenshotPath('save-as-moved.png') });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
