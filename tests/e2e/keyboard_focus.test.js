'use strict';

// The page by keyboard alone: the welcome screen and every modal hold the focus while they are
// up and give it back when they go; the Add menu is walked with the arrow keys and Tab goes on
// from its button; a project opened from the keyboard leaves the focus in its Sources list; the
// Recent rows show their focus ring; Undo in a text field steps back its typing only.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, screenshotPath, sharedForTests } = require('./support');
const { WORKSPACE_ANSWERS, fileRecord, groupRecord, projectRecord, openFakeProject } = require('./records');

const shared = sharedForTests({ server: true });

const PROJECT = projectRecord([
  groupRecord('g-ana', 'Ana', [fileRecord('/m/ana.mov')]),
  groupRecord('g-bo', 'Bo', [fileRecord('/m/bo.mov')]),
]);

async function onPage(options, body) {
  const opened = await openPage(shared.browser, shared.server.url, options);
  try {
    await body(opened);
    assert.deepEqual(opened.errors, []);
  } finally {
    await opened.context.close();
  }
}

// Where the focus is: the element's id, else its class, and which dialog or list holds it.
const focus = (page) => page.evaluate(() => {
  const a = document.activeElement;
  const holder = a && a.closest('#welcome-overlay, .modal-overlay, .confirm-overlay, .ctx-menu, #sources-list');
  return { tag: a ? a.tagName : null, id: a && a.id, cls: a ? a.className : '', act: a && a.dataset ? a.dataset.act || null : null,
    holder: holder ? holder.id || holder.className.split(' ')[0] : null, text: a ? a.textContent.trim().slice(0, 40) : '' };
});

test('the welcome screen takes the focus and keeps Tab inside; a recent project opened by Enter leaves it in Sources', async () => {
  const table = { ...WORKSPACE_ANSWERS, get_recent_projects: { result: ['/p/Film.stp', '/p/Other.stp'] },
    recent_project_check: { result: true }, load_project: { result: PROJECT } };
  await onPage({ fake: { table } }, async ({ page }) => {
    await page.locator('#welcome-overlay').waitFor({ state: 'visible' });
    await page.waitForSelector('#launcher-recent-list .recent-row');
    await page.waitForFunction(() => document.activeElement && document.activeElement.closest('#welcome-overlay'));
    assert.deepEqual(await focus(page).then((f) => [f.id, f.holder]), ['launcher-create', 'welcome-overlay']);
    // Round and round: no control behind the screen (Re-sync, Confirm & Transcribe…) is ever reached.
    const seen = new Set();
    for (let i = 0; i < 30; i += 1) {
      await page.keyboard.press(i < 20 ? 'Tab' : 'Shift+Tab');
      const f = await focus(page);
      assert.equal(f.holder, 'welcome-overlay', JSON.stringify(f));
      seen.add(f.id || f.text);
    }
    assert.ok(seen.has('welcome-dismiss') && seen.has('launcher-open'), [...seen].join());
    // A recent row shows its ring inside its own box, where the scrolling list cannot clip it.
    while ((await focus(page)).cls !== 'recent-row') await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [document.activeElement.matches(':focus-visible'), s.outlineStyle !== 'none', parseFloat(s.outlineWidth) > 0, parseFloat(s.outlineOffset) <= -parseFloat(s.outlineWidth)];
    });
    assert.deepEqual(ring, [true, true, true, true]);
    await page.locator('#welcome-overlay .welcome-card').screenshot({ path: screenshotPath('keyboard-recent-ring.png') });
    assert.ok(['Film', 'Other'].includes(await page.evaluate(() => document.activeElement.querySelector('.recent-name').textContent)));
    await page.keyboard.press('Enter');
    await page.locator('#welcome-overlay').waitFor({ state: 'hidden' });
    await page.waitForFunction(() => document.activeElement && document.activeElement.closest('#sources-list'));
    const landed = await page.evaluate(() => document.activeElement.closest('.group-block').dataset.groupId);
    assert.equal(landed, 'g-ana');
  });
});

test('the welcome screen\'s kind of project is one radio group: one Tab stop, the arrows choose', async () => {
  await onPage({ fake: { table: { ...WORKSPACE_ANSWERS, get_recent_projects: { result: [] } } } }, async ({ page }) => {
    await page.locator('#welcome-overlay').waitFor({ state: 'visible' });
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'launcher-create');
    // Back from Create by Tab until the group: it is reached once, at its chosen kind.
    const stops = [];
    for (let i = 0; i < 12 && (await focus(page)).cls.indexOf('kind-choice') < 0; i += 1) {
      await page.keyboard.press('Shift+Tab');
      stops.push(await focus(page));
    }
    const kindOf = () => page.evaluate(() => document.activeElement.dataset.kind || null);
    assert.equal(await kindOf(), 'documentary', JSON.stringify(stops));
    const state = () => page.evaluate(() => ({
      focused: document.activeElement.dataset.kind,
      checked: [...document.querySelectorAll('#launcher-kinds [role="radio"]')].filter((b) => b.getAttribute('aria-checked') === 'true').map((b) => b.dataset.kind),
      create: document.getElementById('launcher-create').textContent,
    }));
    const walk = [];
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'ArrowUp']) {
      await page.keyboard.press(key);
      walk.push(await state());
    }
    const at = (kind) => ({ focused: kind, checked: [kind], create: kind === 'scripted' ? 'Create scripted' : 'Create documentary' });
    assert.deepEqual(walk, [at('scripted'), at('documentary'), at('scripted'), at('documentary'), at('scripted')]);
    // Shift+Tab leaves the group in one step, and Tab comes back to the chosen kind, not the first.
    await page.keyboard.press('Shift+Tab');
    assert.equal((await focus(page)).cls.includes('kind-choice'), false);
    await page.keyboard.press('Tab');
    assert.equal(await kindOf(), 'scripted');
    await page.keyboard.press('Tab');
    assert.equal((await focus(page)).cls.includes('kind-choice'), false);
    await page.locator('#welcome-overlay .welcome-card').screenshot({ path: screenshotPath('keyboard-welcome-kinds.png') });
  });
});

test('Enter on Create documentary starts the project: the status bar counts it and the keyboard lands in Sources', async () => {
  await onPage({ fake: { table: { ...WORKSPACE_ANSWERS, get_recent_projects: { result: [] } } } }, async ({ page }) => {
    await page.locator('#welcome-overlay').waitFor({ state: 'visible' });
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'launcher-create');
    assert.equal(await page.textContent('#status-files'), 'No project open');
    await page.keyboard.press('Enter');
    await page.locator('#welcome-overlay').waitFor({ state: 'hidden' });
    await page.waitForFunction(() => __page.isProjectCreated());
    await page.waitForFunction(() => document.getElementById('status-files').textContent !== 'No project open');
    assert.equal(await page.textContent('#status-files'), '0 files · 0 interviews');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'btn-add-sources');
  });
});

test('File › Open by keyboard leaves the focus on the opened project, not on the page', async () => {
  const table = { ...WORKSPACE_ANSWERS, pick_stp_file: { result: '/p/Film.stp' }, load_project: { result: PROJECT } };
  await onPage({ fake: { table, storage: { tobrel_welcome_seen: '1' } } }, async ({ page }) => {
    await page.waitForFunction(() => typeof window.handleMenuAction === 'function' && !!window.__page && __page.openProjectFromPicker.provided);
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.evaluate(() => window.handleMenuAction('open-project'));
    await page.waitForFunction(() => __page.interviewGroups().length === 2);
    await page.waitForFunction(() => document.activeElement && document.activeElement.closest('#sources-list'));
    const picked = await page.evaluate(() => window.__fake.calls.find((c) => c.command === 'pick_stp_file').args);
    assert.deepEqual(picked, { nearPath: null });
  });
});

test('a screen opened from a button on another screen takes the keyboard: the next Tab lands on a control of that screen', async () => {
  await onPage({ fake: { table: WORKSPACE_ANSWERS, storage: { tobrel_welcome_seen: '1' } } }, async ({ page }) => {
    await page.waitForFunction(() => typeof __page.populateExportTab === 'function');
    await openFakeProject(page, PROJECT);
    await page.click('#tab-export');
    const go = '#export-center-content [data-go]';
    await page.waitForSelector(go);
    const dest = await page.$eval(go, (b) => b.dataset.go);
    await page.click(go);
    await page.waitForFunction((d) => document.getElementById(`tab-view-${d}`).classList.contains('active'), dest);
    await page.keyboard.press('Tab');
    const landed = await page.evaluate((d) => {
      const a = document.activeElement;
      const r = a.getBoundingClientRect();
      return { inScreen: !!a.closest(`#tab-view-${d}`), shown: r.width > 0 && r.height > 0, text: a.textContent.trim().slice(0, 40) };
    }, dest);
    assert.deepEqual([landed.inScreen, landed.shown], [true, true], `Tab after Go to ${dest} landed on ${landed.text}`);
  });
});

test('a modal takes the focus, keeps it, and gives it back to the control that opened it', async () => {
  await onPage({ fake: { table: WORKSPACE_ANSWERS, storage: { tobrel_welcome_seen: '1' } } }, async ({ page }) => {
    await page.waitForFunction(() => typeof __page.showConfirmModal === 'function');
    await openFakeProject(page, PROJECT);
    await page.focus('#btn-add-sources');
    await page.evaluate(() => { __page.showConfirmModal('Remove Bo?', 'Remove', 'Cancel', () => { window.__said = 'yes'; }, () => { window.__said = 'no'; }); });
    await page.waitForFunction(() => document.activeElement && document.activeElement.closest('.confirm-overlay, .modal-overlay'));
    for (let i = 0; i < 9; i += 1) {
      await page.keyboard.press(i % 4 === 3 ? 'Shift+Tab' : 'Tab');
      assert.notEqual((await focus(page)).holder, null);
      assert.notEqual((await focus(page)).holder, 'sources-list');
    }
    // A click behind it does not take the keyboard away either.
    await page.evaluate(() => document.getElementById('tab-export').focus());
    assert.notEqual((await focus(page)).id, 'tab-export');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.confirm-overlay:not([hidden]), .modal-overlay.confirm-overlay'));
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'btn-add-sources');
  });
});

test('the Add menu follows its button, answers the arrow keys, and Tab or Escape leave it', async () => {
  await onPage({ fake: { table: WORKSPACE_ANSWERS, storage: { tobrel_welcome_seen: '1' } } }, async ({ page }) => {
    await page.waitForFunction(() => !!window.__page && __page.showAddSourcesDropdown.provided);
    await openFakeProject(page, PROJECT);
    await page.focus('#btn-add-sources');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.add-menu');
    assert.equal(await page.evaluate(() => document.getElementById('btn-add-sources').nextElementSibling.classList.contains('add-menu')), true);
    const label = () => page.evaluate(() => document.activeElement.querySelector('.ctx-label') && document.activeElement.querySelector('.ctx-label').textContent);
    assert.equal(await label(), 'Footage or sound…');
    const walk = [];
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'Home', 'End', 'ArrowUp']) {
      await page.keyboard.press(key);
      walk.push(await label());
    }
    assert.deepEqual(walk, ["Script…", "Script supervisor's folder…", 'New group', 'Footage or sound…', 'Footage or sound…', 'New group',
      "Script supervisor's folder…"]);
    await page.locator('#left-panel-ingest').screenshot({ path: screenshotPath('keyboard-add-menu.png') });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.add-menu'));
    assert.equal((await focus(page)).id, 'btn-add-sources');
    // Enter on an item runs it; Tab from the menu goes on to what follows the button, and closes it.
    await page.keyboard.press('Enter');
    await page.waitForSelector('.add-menu');
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => !document.querySelector('.add-menu'));
    const after = await focus(page);
    assert.notEqual(after.tag, 'BODY');
    assert.notEqual(after.id, 'btn-add-sources');
  });
});

test('Undo in a text field steps back its typing and leaves the workspace edits alone', async () => {
  await onPage({ fake: { table: WORKSPACE_ANSWERS, storage: { tobrel_welcome_seen: '1' } } }, async ({ page }) => {
    await page.waitForFunction(() => typeof window.handleMenuAction === 'function');
    await openFakeProject(page, PROJECT);
    await page.evaluate(() => {
      window.__undone = 0;
      __page.pushUndoAction({ label: 'Remove file', undo: () => { window.__undone += 1; }, redo: () => {} });
    });
    const input = '#sources-list .group-block[data-group-id="g-bo"] .group-name-input';
    await page.focus(input);
    await page.keyboard.press('End');
    await page.keyboard.type('b Smith');
    assert.equal(await page.inputValue(input), 'Bob Smith');
    // Back through the typing, as far as the name before it, and forward again.
    const values = [];
    for (let i = 0; i < 12 && (values.at(-1) !== 'Bo'); i += 1) {
      await page.evaluate(() => window.handleMenuAction('undo'));
      values.push(await page.inputValue(input));
    }
    assert.equal(values.at(-1), 'Bo', values.join(' | '));
    assert.ok(values.every((v) => 'Bob Smith'.startsWith(v)), values.join(' | '));
    await page.evaluate(() => window.handleMenuAction('redo'));
    assert.notEqual(await page.inputValue(input), 'Bo');
    assert.equal(await page.evaluate(() => window.__undone), 0);
    // Out of the field, Undo is the workspace's again: first the rename that leaving it made an
    // edit, then the edit before it.
    await page.evaluate(() => document.activeElement.blur());
    await page.evaluate(() => window.handleMenuAction('undo'));
    assert.equal(await page.inputValue(input), 'Bo');
    assert.equal(await page.evaluate(() => window.__undone), 0);
    await page.evaluate(() => window.handleMenuAction('undo'));
    assert.equal(await page.evaluate(() => window.__undone), 1);
  });
});
