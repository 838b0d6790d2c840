'use strict';

// Starting, closing and editing a project as the editor does it from the menu, the welcome screen
// and the Sources list, on the recorded fake of the core: File › New Project, Close Project,
// Help › Show Welcome Screen and its Create buttons, Edit › Undo and Redo, and the screens that
// follow a subject's name.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, screenshotPath, sharedForTests } = require('./support');
const { WORKSPACE_ANSWERS, fileRecord, groupRecord, projectRecord, spokenLines, openFakeProject } = require('./records');

const shared = sharedForTests({ server: true });
const SEEN = { tobrel_welcome_seen: '1' };
const START_WITH_MEDIA = 'Drop your footage, and the script if you have one';

async function withPage(options, body) {
  const opened = await openPage(shared.browser, shared.server.url, { viewport: { width: 1600, height: 1000 }, ...options });
  try {
    await body(opened.page, opened);
    assert.deepEqual(opened.errors, []);
  } finally {
    await opened.context.close();
  }
}

const menu = (page, id) => page.evaluate((i) => window.handleMenuAction(i), id);
const shows = (page, sel) => page.$eval(sel, (e) => !e.hidden && e.getClientRects().length > 0);
const project = (page) => page.evaluate(() => ({
  title: document.getElementById('project-name').textContent,
  status: document.getElementById('status-step').textContent,
  created: __page.isProjectCreated(),
  type: __page.projectType(),
}));
const transcript = { status: 'complete', lines: spokenLines(['I grew up by the sea.'], 10) };
const analysis = { status: 'complete', segments: [] };
const saved = (groupExtra = {}, extra = {}) => projectRecord([
  { ...groupRecord('g-ana', 'Ana', [fileRecord('/m/ana.mov')], null), ...groupExtra }], extra);

// The kind dialog, answered as the editor does: a click on the kind, then Continue.
async function answerKind(page, kind) {
  await page.waitForSelector('#new-project-modal:not([hidden])');
  await page.click(`#new-project-modal .kind-choice:has(input[value="${kind}"])`);
  await page.click('#new-project-confirm');
  await page.waitForSelector('#new-project-modal', { state: 'hidden' });
}

test('File › New Project asks the kind with the open project still open, and Continue makes a project of that kind, every time', async () => {
  const starts = [
    { name: 'nothing open', setUp: async () => {} },
    { name: 'a saved project open', setUp: (page) => openFakeProject(page, saved({ transcript })) },
    { name: 'an empty project just made', setUp: (page) => page.evaluate(() => __page.startProjectFromLauncher('documentary')) },
  ];
  for (const start of starts) {
    await withPage({ fake: { table: WORKSPACE_ANSWERS, storage: SEEN } }, async (page) => {
      await start.setUp(page);
      const before = await project(page);
      await menu(page, 'new-project');
      assert.equal(await page.$('#confirm-modal-overlay'), null, `${start.name}: nothing is lost, nothing is asked`);
      assert.equal(await shows(page, '#new-project-modal'), true, start.name);
      if (start.name === 'a saved project open') {
        await page.screenshot({ path: screenshotPath('new-project-kind.png') });
        await page.setViewportSize({ width: 1280, height: 800 });
        await page.screenshot({ path: screenshotPath('new-project-kind-1280.png') });
      }
      // The open project goes only when the new one is made.
      assert.deepEqual(await project(page), before, start.name);
      await answerKind(page, 'scripted');
      assert.deepEqual(await project(page), { title: 'Untitled Project', status: START_WITH_MEDIA, created: true, type: 'scripted' }, start.name);
      // Asked again, the dialog comes again: no earlier answer stands in for it.
      await menu(page, 'new-project');
      await answerKind(page, 'documentary');
      assert.deepEqual(await project(page), { title: 'Untitled Project', status: START_WITH_MEDIA, created: true, type: 'documentary' }, start.name);
    });
  }
});

test('the kind dialog backs out: Cancel, Escape and a click beside the card leave the open project as it was', async () => {
  const ways = [
    { name: 'Cancel', act: (page) => page.click('#new-project-cancel') },
    { name: 'Escape', act: (page) => page.keyboard.press('Escape') },
    { name: 'a click beside the card', act: (page) => page.mouse.click(20, 500) },
  ];
  for (const way of ways) {
    for (const open of [true, false]) {
      const name = `${way.name}, ${open ? 'a saved project open' : 'nothing open'}`;
      await withPage({ fake: { table: WORKSPACE_ANSWERS, storage: SEEN } }, async (page) => {
        if (open) await openFakeProject(page, saved({ transcript }));
        const state = () => page.evaluate(() => ({
          path: __page.projectPath(), groups: __page.interviewGroups().map((g) => g.subject_name),
          epoch: __page.projectEpoch(), saves: window.__fake.calls.filter((c) => c.command === 'save_project').length,
        }));
        const before = [await project(page), await state()];
        await menu(page, 'new-project');
        await page.waitForSelector('#new-project-modal:not([hidden])');
        // The editor picks a kind first and thinks better of it; a click on the card's own text
        // closes nothing.
        await page.click('#new-project-modal .kind-choice:has(input[value="scripted"])');
        await page.click('#new-project-modal .modal-desc');
        assert.equal(await shows(page, '#new-project-modal'), true, name);
        await way.act(page);
        await page.waitForSelector('#new-project-modal', { state: 'hidden' });
        assert.deepEqual([await project(page), await state()], before, name);
        // And asked again, the dialog comes again, its kind back at Documentary.
        await menu(page, 'new-project');
        await page.waitForSelector('#new-project-modal:not([hidden])');
        assert.equal(await page.$eval('#new-project-modal input:checked', (e) => e.value), 'documentary', name);
      });
    }
  }
});

test('a menu command that comes while a dialog is up closes the dialog first: File › Recent opens its project on top of nothing', async () => {
  const other = projectRecord([groupRecord('g-bo', 'Bo', [fileRecord('/m/bo.mov')], null)], { project_name: 'Other' });
  const table = { ...WORKSPACE_ANSWERS, recent_project_check: { result: true }, load_project: { result: other } };
  await withPage({ fake: { table, storage: SEEN } }, async (page) => {
    await openFakeProject(page, saved({ transcript }));
    await menu(page, 'new-project');
    await page.waitForSelector('#new-project-modal:not([hidden])');
    await page.evaluate(() => window.handleMenuAction('open-recent', '/p/Other.stp'));
    await page.waitForFunction(() => __page.projectPath() === '/p/Other.stp');
    assert.equal(await shows(page, '#new-project-modal'), false);
    assert.equal((await project(page)).title, 'Other');
    // No answer of the dialog is left pending to close the project just opened.
    assert.deepEqual(await page.evaluate(() => __page.interviewGroups().map((g) => g.subject_name)), ['Bo']);

    // The same with the question about unsaved work up: it goes as its Cancel would.
    await page.evaluate(() => __page.showConfirmModal('Save current project before creating a new one?', 'Save & Continue', 'Discard Changes', () => { window.__answered = 'save'; }, () => { window.__answered = 'discard'; }));
    await page.evaluate(() => window.handleMenuAction('about-tobrel'));
    assert.equal(await page.$('#confirm-modal-overlay'), null);
    assert.equal(await page.evaluate(() => window.__answered), undefined);
    assert.equal(await shows(page, '#about-modal-overlay'), true);
  });
});

test('New Project asks about unsaved work only when there is some, and Discard says what it drops', async () => {
  // A rename whose save failed (the disk is full): the work is in the page alone.
  const table = { ...WORKSPACE_ANSWERS, save_project: { error: 'No space left on device' } };
  await withPage({ fake: { table, storage: SEEN } }, async (page) => {
    await openFakeProject(page, saved());
    await menu(page, 'new-project');
    assert.equal(await page.$('#confirm-modal-overlay'), null, 'a project just opened has nothing unsaved');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#new-project-modal', { state: 'hidden' });

    const field = '#sources-list .group-block[data-group-id="g-ana"] .group-name-input';
    await page.click(field);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Ana Ruiz');
    await page.keyboard.press('Tab');
    await page.waitForSelector('#save-error-banner');
    await menu(page, 'new-project');
    await page.waitForSelector('#confirm-modal-overlay');
    const dialog = () => page.$eval('#confirm-modal-overlay', (o) => ({
      text: o.querySelector('.confirm-message').innerText.replace(/\s+/g, ' ').trim(),
      buttons: [...o.querySelectorAll('button')].map((b) => b.textContent),
    }));
    assert.deepEqual(await dialog(), {
      text: 'Save current project before creating a new one? Film.stp keeps what was last saved; the changes since then are dropped.',
      buttons: ['Cancel', 'Discard Changes', 'Save & Continue'],
    });
    await page.screenshot({ path: screenshotPath('new-project-discard.png') });
    // Save & Continue with the disk still full: the save fails, and the project stays.
    await page.click('#confirm-modal-overlay [data-act="confirm"]');
    await page.waitForSelector('#confirm-modal-overlay', { state: 'detached' });
    assert.equal(await shows(page, '#new-project-modal'), false);
    assert.equal(await page.evaluate(() => __page.interviewGroups()[0].subject_name), 'Ana Ruiz');

    // Discard, then the kind dialog's Cancel: nothing was dropped yet, and it is asked again.
    await menu(page, 'new-project');
    await page.click('#confirm-modal-overlay [data-act="discard"]');
    await page.waitForSelector('#new-project-modal:not([hidden])');
    assert.equal((await project(page)).title, 'Film');
    await page.click('#new-project-cancel');
    assert.equal(await page.evaluate(() => __page.interviewGroups()[0].subject_name), 'Ana Ruiz');
    await menu(page, 'new-project');
    assert.equal((await dialog()).buttons[1], 'Discard Changes');

    // Discard, then Continue: now the project goes and the new one comes.
    await page.click('#confirm-modal-overlay [data-act="discard"]');
    await answerKind(page, 'documentary');
    assert.deepEqual(await project(page), { title: 'Untitled Project', status: START_WITH_MEDIA, created: true, type: 'documentary' });
    assert.deepEqual(await page.evaluate(() => __page.interviewGroups()), []);
  });
});

test('the welcome screen\'s Create makes its project each time the screen shows it, also after Close Project', async () => {
  await withPage({ fake: { table: WORKSPACE_ANSWERS } }, async (page) => {
    await page.waitForSelector('#welcome-overlay:not([hidden])');
    await page.click('#launcher-create');
    assert.deepEqual(await project(page), { title: 'Untitled Project', status: START_WITH_MEDIA, created: true, type: 'documentary' });
    for (const kind of ['scripted', 'documentary', 'scripted']) {
      await menu(page, 'close-project');
      assert.deepEqual(await project(page), { title: 'No Project Open', status: 'Open or create a project to begin', created: false, type: 'documentary' });
      await menu(page, 'show-welcome');
      await page.waitForSelector('#welcome-overlay:not([hidden])');
      await page.click(`#launcher-kinds [data-kind="${kind}"]`);
      assert.equal(await page.$eval('#launcher-create', (b) => [b.textContent, b.disabled].join()), `Create ${kind},false`);
      await page.click('#launcher-create');
      assert.equal(await shows(page, '#welcome-overlay'), false);
      assert.deepEqual(await project(page), { title: 'Untitled Project', status: START_WITH_MEDIA, created: true, type: kind }, kind);
    }
  });
});

test('Close and New Project warn of results that would not reach the cut only when an analysis was never exported', async () => {
  const WARNING = 'Close this project? Your .stp file is saved but analysis results have not been exported.';
  const cases = [
    { name: 'a transcript only', group: { transcript }, warns: false },
    { name: 'an analysis not exported', group: { transcript, analysis }, warns: true },
    { name: 'an analysis exported', group: { transcript, analysis }, extra: { export_completed: true }, warns: false },
  ];
  for (const c of cases) {
    for (const id of ['close-project', 'new-project']) {
      await withPage({ fake: { table: WORKSPACE_ANSWERS, storage: SEEN } }, async (page) => {
        await openFakeProject(page, saved(c.group, c.extra));
        await menu(page, id);
        const dialog = await page.$('#confirm-modal-overlay');
        const text = dialog ? await dialog.innerText() : '';
        assert.equal(text.includes(WARNING), c.warns, `${c.name}, ${id}: ${text}`);
        if (!c.warns) {
          assert.equal(dialog, null, `${c.name}, ${id}: ${text}`);
          // Close Project closes at once; New Project first asks the kind, with the project still open.
          if (id === 'new-project') await answerKind(page, 'documentary');
          assert.equal((await project(page)).title, id === 'new-project' ? 'Untitled Project' : 'No Project Open', `${c.name}, ${id}`);
        }
      });
    }
  }
});

test('a subject renamed in Sources is one undo step once its field is left, and Undo and Redo say what they did', async () => {
  await withPage({ fake: { table: WORKSPACE_ANSWERS, storage: SEEN } }, async (page) => {
    const status = () => page.$eval('#status-step', (e) => e.textContent);
    await menu(page, 'undo');
    assert.equal(await status(), 'Nothing to undo');
    await menu(page, 'redo');
    assert.equal(await status(), 'Nothing to redo');

    await openFakeProject(page, saved());
    const field = '#sources-list .group-block[data-group-id="g-ana"] .group-name-input';
    const named = () => page.evaluate((sel) => [__page.interviewGroups()[0].subject_name, document.querySelector(sel).value], field);
    // Typed, then Tab to the short code: the name's field is left, the code's has the focus.
    await page.click(field);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Bo');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('group-code-input')), true);
    assert.equal(await status(), 'Undo: Rename Ana to Bo');
    await menu(page, 'undo');
    assert.deepEqual(await named(), ['Ana', 'Ana']);
    assert.equal(await status(), 'Undone: Rename Ana to Bo');
    await menu(page, 'redo');
    assert.deepEqual(await named(), ['Bo', 'Bo']);
    assert.equal(await status(), 'Redone: Rename Ana to Bo');
    // The passing message gives the line back to what there is to undo.
    await page.waitForFunction(() => document.getElementById('status-step').textContent === 'Undo: Rename Ana to Bo');

    // While the editor types in a field, Undo steps through the typing and leaves the project be.
    await page.click(field);
    await page.keyboard.press('End');
    await page.keyboard.type('b');
    await menu(page, 'undo');
    assert.deepEqual(await named(), ['Bo', 'Bo']);
    // Left by a click elsewhere, a rename is an undo step as well.
    await page.keyboard.type('x');
    await page.click('#timeline-container');
    assert.equal(await status(), 'Undo: Rename Bo to Box');
    await menu(page, 'undo');
    await menu(page, 'undo');
    assert.deepEqual(await named(), ['Ana', 'Ana']);
    await menu(page, 'undo');
    assert.equal(await status(), 'Nothing to undo');
    await page.screenshot({ path: screenshotPath('undo-nothing.png') });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: screenshotPath('undo-nothing-1280.png') });
  });
});

test('the Transcript view names each subject as Sources names it now', async () => {
  await withPage({ fake: { table: WORKSPACE_ANSWERS, storage: SEEN } }, async (page) => {
    await openFakeProject(page, saved({ transcript }));
    await page.click('#tab-analysis');
    await page.click('#btn-view-transcript');
    const head = () => page.$eval('#analysis-transcript-view .t-head', (e) => e.textContent);
    assert.equal(await head(), 'Ana');
    await page.click('#tab-ingest');
    const field = '#sources-list .group-block[data-group-id="g-ana"] .group-name-input';
    await page.click(field);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Ana Ruiz');
    await page.keyboard.press('Tab');
    await page.click('#tab-analysis');
    assert.equal(await head(), 'Ana Ruiz');
    assert.equal(await page.$eval('#analysis-subject-list .subject-name', (e) => e.textContent), 'Ana Ruiz');
    await page.screenshot({ path: screenshotPath('transcript-view-renamed.png') });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: screenshotPath('transcript-view-renamed-1280.png') });
  });
});
