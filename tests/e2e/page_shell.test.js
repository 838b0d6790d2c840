'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, screenshotPath, sharedForTests } = require('./support');
const PAGE_IDS = require('./page-ids');

const SEEN = { tobrel_welcome_seen: '1' };
const shared = sharedForTests({ server: true });

async function withPage(options, body) {
  const opened = await openPage(shared.browser, shared.server.url, options);
  try {
    await body(opened.page, opened);
  } finally {
    await opened.context.close();
  }
}

const visible = (page, id) => page.evaluate((i) => {
  const el = document.getElementById(i);
  return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
}, id);

test('every fixed id exists exactly once and the sprite holds 58 icons', async () => {
  await withPage({ fake: { storage: SEEN } }, async (page) => {
    const counts = await page.evaluate((ids) => ids.map((id) => [id, document.querySelectorAll(`[id="${id}"]`).length]), PAGE_IDS);
    const wrong = counts.filter(([, n]) => n !== 1);
    assert.deepEqual(wrong, []);
    const all = await page.evaluate(() => [...document.querySelectorAll('[id]')].map((e) => e.id));
    assert.equal(new Set(all).size, all.length, 'duplicate ids');
    const icons = await page.evaluate(() => [...document.querySelectorAll('symbol[id^="i-"]')].map((s) => s.getAttribute('viewBox')));
    assert.equal(icons.length, 58);
    assert.ok(icons.every((v) => v === '0 0 24 24'));
    const missingRefs = await page.evaluate(() => [...document.querySelectorAll('use')]
      .map((u) => u.getAttribute('href')).filter((h) => !document.querySelector(h)));
    assert.deepEqual(missingRefs, []);
  });
});

test('an empty project throws nothing, shows only the Ingest view, and its tabs and buttons answer', async () => {
  await withPage({ fake: { storage: SEEN } }, async (page, { errors }) => {
    await page.waitForTimeout(300);
    assert.deepEqual(errors, []);
    assert.equal(await visible(page, 'tab-view-ingest'), true);
    assert.equal(await visible(page, 'tab-view-analysis'), false);
    assert.equal(await visible(page, 'tab-view-export'), false);
    for (const id of ['tab-ingest', 'tab-analysis', 'tab-export', 'ingest-empty', 'status-step', 'project-name']) {
      assert.equal(await visible(page, id), true, id);
    }
    for (const id of ['new-project-modal', 'update-modal', 'crash-report-dialog', 'account-modal', 'model-download-overlay',
      'welcome-overlay', 'progress-drawer', 'activity-pop', 'status-update-item', 'status-activity-count']) {
      assert.equal(await visible(page, id), false, id);
    }
    assert.equal(await page.$eval('#btn-confirm', (b) => b.disabled), true);
    assert.equal(await page.$eval('#btn-transcribe', (b) => b.disabled), true);
    // The inline handlers and tabs still work without their modules.
    await page.click('#tab-analysis');
    await page.click('#btn-view-subject');
    await page.click('#btn-analysis-primary');
    // Signed out, a run asks to sign in first; Close puts the page back.
    await page.locator('#account-modal').waitFor({ state: 'visible' });
    await page.click('#account-cancel');
    assert.equal(await visible(page, 'account-modal'), false);
    assert.equal(await visible(page, 'tab-view-analysis'), true);
    await page.screenshot({ path: screenshotPath('analysis.png') });
    await page.click('#tab-export');
    // With nothing to export the button is disabled; a click on it must still throw nothing.
    await page.click('#btn-export-primary', { force: true });
    await page.screenshot({ path: screenshotPath('export.png') });
    await page.click('#tab-ingest');
    await page.click('.drop-well');
    await page.screenshot({ path: screenshotPath('ingest.png') });
    assert.deepEqual(errors, []);
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      const specs = ['13px "IBM Plex Sans"', '200 13px "IBM Plex Sans"', '600 13px "IBM Plex Sans"',
        '11px "IBM Plex Mono"', '300 11px "IBM Plex Mono"', '500 11px "IBM Plex Mono"', '700 13px "Archivo"'];
      const loaded = [];
      for (const f of specs) loaded.push((await document.fonts.load(f)).some((face) => face.status === 'loaded'));
      return loaded;
    });
    assert.deepEqual(fonts, [true, true, true, true, true, true, true]);
  });
});

test('the undo stack keeps 20 entries and undo walks back only those', async () => {
  await withPage({ fake: { storage: SEEN } }, async (page) => {
    const before = await page.$eval('#status-step', (e) => e.textContent);
    await page.evaluate(() => window.handleMenuAction('undo'));
    assert.equal(await page.$eval('#status-step', (e) => e.textContent), 'Nothing to undo', 'an empty undo says so');
    // ... for a moment: then the line is what it was.
    await page.waitForFunction((t) => document.getElementById('status-step').textContent === t, before);
    const result = await page.evaluate(() => {
      const undone = [];
      for (let i = 1; i <= 21; i++) __page.pushUndoAction({ label: `edit ${i}`, undo: () => undone.push(i), redo: () => {} });
      const depth = __page.undoStack().length;
      const oldest = __page.undoStack()[0].label;
      const line = document.getElementById('status-step').textContent;
      for (let i = 0; i < 25; i++) window.handleMenuAction('undo');
      return { depth, oldest, line, undone, redo: __page.redoStack().length };
    });
    assert.equal(result.depth, 20);
    assert.equal(result.oldest, 'edit 2');
    assert.equal(result.line, 'Undo: edit 21');
    assert.equal(result.undone.length, 20);
    assert.equal(result.undone.at(-1), 2);
    assert.equal(result.redo, 20);
  });
});

test('the activity popover reads counts, per cents and notes', async () => {
  await withPage({ fake: { storage: SEEN } }, async (page) => {
    await page.evaluate(() => {
      document.getElementById('status-pauses-notice').textContent = 'Transcribing \u00b7 3 of 7 files \u00b7 2 min left';
      document.getElementById('status-pauses-item').hidden = false;
    });
    await page.waitForFunction(() => document.getElementById('status-activity-count').textContent === '1');
    await page.click('#status-activity-item');
    const row = await page.$eval('#activity-pop-rows .act-row', (r) => ({
      title: r.querySelector('.act-title').textContent,
      value: r.querySelector('.act-value').textContent,
      bar: r.querySelector('.act-bar-fill').style.width,
    }));
    assert.deepEqual(row, { title: 'Transcribing', value: '3 / 7', bar: '43%' });
    await page.evaluate(() => __page.setActivityNote('k', 'Proxies paused for transcription'));
    assert.equal(await page.$eval('#status-activity-count', (e) => e.textContent), '2');
    assert.equal(await page.locator('#activity-pop-rows .act-row').count(), 2);
    await page.screenshot({ path: screenshotPath('activity.png') });
    await page.click('#activity-pop-rows .act-dismiss');
    assert.equal(await page.$eval('#status-activity-count', (e) => e.textContent), '1');
    await page.keyboard.press('Escape');
    assert.equal(await visible(page, 'activity-pop'), false);
    await page.evaluate(() => { document.getElementById('status-pauses-item').hidden = true; });
    await page.waitForFunction(() => document.getElementById('status-activity-count').hidden);
    await page.click('#status-activity-item');
    assert.equal(await page.$eval('#activity-pop-rows', (e) => e.textContent.trim()), 'Nothing is running in the background.');
    await page.keyboard.press('Escape');
    await page.focus('#status-activity-item');
    await page.keyboard.press('Enter');
    assert.equal(await visible(page, 'activity-pop'), true, 'Enter opens the popover once');
    assert.equal(await page.$eval('#status-activity-item', (e) => e.getAttribute('aria-expanded')), 'true');
    await page.keyboard.press('Space');
    assert.equal(await visible(page, 'activity-pop'), false, 'Space closes it');
  });
});

test('first-launch download sizes, progress, failure and retry', async () => {
  for (const [mb, text] of [[999, 'about 999 MB'], [2750, 'about 2.8 GB']]) {
    await withPage({
      fake: {
        modelExists: false,
        table: {
          check_first_launch_models: { result: { total_mb: mb } },
          // Long enough that a loaded machine still sees the progress before the failure.
          download_first_launch_models: { error: 'The speech model could not be downloaded: no network.', delayMs: 5000 },
        },
      },
    }, async (page) => {
      await page.waitForFunction((t) => document.getElementById('model-download-size').textContent === t, text);
      await page.waitForFunction(() => window.__fake.listeners['model-download-progress']?.length === 1);
      await page.evaluate(() => window.__fake.emit('model-download-progress',
        { step: 1, steps: 4, name: 'Speech model', percent: 25, mb_done: 1250, mb_total: 5000 }));
      assert.equal(await page.$eval('#model-progress-label', (e) => e.textContent),
        '1 of 4 \u2014 Speech model \u00b7 1,250 MB of 5,000 MB \u2014 25 %');
      if (mb === 2750) await page.screenshot({ path: screenshotPath('model-download.png') });
      await page.waitForSelector('#model-retry-btn:not([hidden])');
      assert.equal(await page.$eval('#model-progress-label', (e) => e.textContent), 'The speech model could not be downloaded: no network.');
      assert.equal(await visible(page, 'model-download-overlay'), true);
      assert.equal(await page.evaluate(() => window.__fake.listeners['model-download-progress'].length), 0);
    });
  }
});

test('offline, the first-launch screen puts the keyboard on Retry: Enter retries, Tab and Enter go on without', async () => {
  await withPage({
    fake: {
      modelExists: false,
      table: {
        check_first_launch_models: { result: { total_mb: 1533 } },
        download_first_launch_models: { error: 'No internet connection. Connect to the internet, then click Retry.', delayMs: 300 },
        get_recent_projects: { result: [] },
      },
    },
  }, async (page) => {
    const downloads = () => page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'download_first_launch_models').length);
    await page.waitForSelector('#model-retry-btn:not([hidden])');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'model-retry-btn');
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: screenshotPath('model-offline-1280.png') });
    await page.setViewportSize({ width: 1600, height: 1000 });
    await page.screenshot({ path: screenshotPath('model-offline.png') });
    assert.equal(await downloads(), 1);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.command === 'download_first_launch_models').length === 2);
    // The second failure gives the keyboard back to Retry, and Tab reaches Continue.
    await page.waitForSelector('#model-retry-btn:not([hidden])');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'model-retry-btn');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'model-continue-btn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#welcome-overlay:not([hidden])');
    assert.equal(await visible(page, 'model-download-overlay'), false);
    assert.equal(await downloads(), 2);
  });
});

test('a build without the model commands does not block the page', async () => {
  await withPage({ fake: { modelExists: undefined, table: {
    check_first_launch_models: { error: 'check_first_launch_models is not available in this build' },
  } } }, async (page, { errors }) => {
    await page.waitForSelector('#welcome-overlay:not([hidden])');
    assert.equal(await visible(page, 'model-download-overlay'), false);
    assert.deepEqual(errors, []);
  });
});

test('hover titles become tooltips that wrap past 60 characters', async () => {
  await withPage({ fake: { storage: SEEN } }, async (page) => {
    await page.evaluate(() => {
      const add = (id, title, text, left) => {
        const b = document.createElement('button');
        b.id = id; b.title = title; b.textContent = text;
        b.style.cssText = `position:fixed;top:200px;left:${left}px;width:80px;height:24px`;
        document.body.appendChild(b);
      };
      add('t61', 'x'.repeat(61), 'long', 400);
      add('t60', 'y'.repeat(60), '', 700);
    });
    await page.hover('#t61');
    await page.waitForSelector('.tooltip:not([hidden])');
    const long = await page.evaluate(() => {
      const t = document.querySelector('.tooltip');
      const b = document.getElementById('t61');
      return { wrap: t.classList.contains('wrap'), width: t.getBoundingClientRect().width, title: b.getAttribute('title'),
        desc: b.getAttribute('aria-description'), top: t.getBoundingClientRect().top };
    });
    assert.equal(long.wrap, true);
    assert.equal(long.width, 300);
    assert.equal(long.title, null);
    assert.equal(long.desc, 'x'.repeat(61));
    assert.equal(long.top, 200 + 24 + 6);
    await page.mouse.move(5, 500);
    await page.waitForSelector('.tooltip[hidden]', { state: 'attached' });
    await page.hover('#t60');
    await page.waitForSelector('.tooltip:not([hidden])');
    const short = await page.evaluate(() => ({
      wrap: document.querySelector('.tooltip').classList.contains('wrap'),
      label: document.getElementById('t60').getAttribute('aria-label'),
    }));
    assert.deepEqual(short, { wrap: false, label: 'y'.repeat(60) });
  });
});

test('a disabled primary button shows its block reason above it', async () => {
  await withPage({ fake: { storage: SEEN } }, async (page) => {
    await page.click('#tab-export');
    await page.evaluate(() => { document.getElementById('btn-export-primary').disabled = true; });
    const box = await page.locator('#btn-export-primary').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForSelector('.tooltip:not([hidden])');
    const tip = await page.evaluate(() => ({ text: document.querySelector('.tooltip').textContent,
      bottom: document.querySelector('.tooltip').getBoundingClientRect().bottom }));
    assert.equal(tip.text, 'Run analysis before exporting');
    assert.ok(Math.abs(tip.bottom - (box.y - 8)) <= 1, `${tip.bottom} vs ${box.y - 8}`);
  });
});

test('the update dialog waits behind the welcome screen', async () => {
  const table = {
    check_for_update: { result: { latest: '2.0.0', current: '0.1.0', url: 'http://plain.example/get', notes: 'n'.repeat(250) } },
    open_update_url: { result: null },
    get_recent_projects: { result: [] },
  };
  await withPage({ clock: true, fake: { table } }, async (page) => {
    await page.clock.runFor(200);
    assert.equal(await visible(page, 'welcome-overlay'), true);
    await page.clock.runFor(3500);
    await page.waitForSelector('#status-update-item:not([hidden])');
    assert.equal(await visible(page, 'update-modal'), false);
    assert.equal(await page.$eval('#status-update-notice', (e) => e.textContent), 'Update available \u2014 Tobrel 2.0.0');
    await page.click('#welcome-dismiss');
    assert.equal(await page.evaluate(() => localStorage.getItem('tobrel_welcome_seen')), '1');
    await page.click('#status-update-item');
    const call = await page.evaluate(() => window.__fake.calls.find((c) => c.command === 'open_update_url'));
    assert.equal(call.args.url, 'https://tobrel.app/download');
  });
  await withPage({ clock: true, fake: { table, storage: SEEN } }, async (page) => {
    await page.clock.runFor(3500);
    await page.waitForSelector('#update-modal:not([hidden])');
    assert.equal(await page.$eval('#update-modal-desc', (e) => e.textContent), 'Tobrel 2.0.0 is ready to download. You have 0.1.0.');
    assert.equal(await page.$eval('#update-modal-notes', (e) => e.textContent.length), 200);
    await page.screenshot({ path: screenshotPath('update.png') });
    await page.keyboard.press('Escape');
    assert.equal(await visible(page, 'update-modal'), false);
    assert.equal(await visible(page, 'status-update-item'), true);
  });
});

test('the crash-report question waits for the welcome screen and words the count', async () => {
  const table = { launch_diagnostics_check: { result: { pending: 3, newest: 'tobrel-2024-03-05-142233.ips' } },
    launch_diagnostics_decline: { result: { declined: 3 } }, get_recent_projects: { result: [] } };
  await withPage({ clock: true, fake: { table } }, async (page) => {
    await page.clock.runFor(5000);
    assert.equal(await visible(page, 'crash-report-dialog'), false);
    await page.click('#welcome-dismiss');
    await page.clock.runFor(1100);
    await page.waitForSelector('#crash-report-dialog:not([hidden])');
    assert.equal(await page.$eval('#crash-report-desc', (e) => e.textContent),
      '3 crash reports from earlier sessions are on this computer. Send them to Tobrel support?');
    await page.click('#crash-report-decline');
    assert.ok(await page.evaluate(() => window.__fake.calls.some((c) => c.command === 'launch_diagnostics_decline')));
  });
});

test('outside text never runs: a file named like markup', async () => {
  const evil = '/media/card/<img src=x onerror=alert(1)>.mov';
  await withPage({ fake: { storage: SEEN, table: {
    recent_project_check: { result: false },
    get_recent_projects: { result: [evil] },
  } } }, async (page, { errors }) => {
    const dialogs = [];
    page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
    await page.evaluate((p) => window.handleMenuAction('open-recent', p), evil);
    await page.waitForSelector('#alert-modal-ok');
    const body = await page.$eval('#confirm-modal-overlay .modal-desc', (e) => ({ text: e.textContent, imgs: e.querySelectorAll('img').length }));
    assert.equal(body.imgs, 0);
    assert.ok(body.text.startsWith(evil));
    assert.match(body.text, /removed from Recent Projects/);
    await page.screenshot({ path: screenshotPath('project-not-found.png') });
    await page.click('#alert-modal-ok');
    await page.evaluate(() => __page.showWelcomeScreen());
    await page.waitForSelector('.recent-row');
    const row = await page.$eval('.recent-row', (r) => ({ name: r.querySelector('.recent-name').textContent,
      imgs: r.querySelectorAll('img').length }));
    assert.deepEqual(row, { name: '<img src=x onerror=alert(1)>.mov', imgs: 0 });
    await page.waitForTimeout(200);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(errors, []);
  });
});

test('menu actions: lock, save flash, new project confirm and about', async () => {
  await withPage({ fake: { storage: SEEN, table: { open_third_party_notices: { error: 'open_third_party_notices is not available in this build' } } } },
    async (page, { errors }) => {
      await page.evaluate(() => {
        __page.setAnalysisDrawerLock(true);
        window.handleMenuAction('open-recent', '/x.stp');
      });
      assert.equal(await page.$eval('#status-step', (e) => e.textContent),
        'Analysis is running \u2014 wait for it to finish before changing projects.');
      assert.equal(await page.$eval('#tab-ingest', (e) => e.classList.contains('is-locked') && e.getAttribute('aria-disabled')), 'true');
      assert.equal(await page.evaluate(() => window.__fake.calls.some((c) => c.command === 'recent_project_check')), false);
      await page.evaluate(() => __page.switchTab('analysis'));
      await page.evaluate(() => __page.switchTab('export'));
      assert.equal(await visible(page, 'tab-view-analysis'), true);
      await page.evaluate(() => { __page.setAnalysisDrawerLock(false); __page.switchTab('ingest'); });

      await page.evaluate(() => {
        __page.saveProject.replace(() => Promise.resolve());
        window.handleMenuAction('save');
      });
      await page.waitForFunction(() => document.getElementById('saved-ts').classList.contains('is-flash'));
      await page.waitForFunction(() => /^Saved \d\d:\d\d:\d\d$/.test(document.getElementById('saved-ts').textContent), null, { timeout: 3000 });

      await page.evaluate(() => {
        __page.hasProjectContent.replace(() => true);
        __page.isProjectUnsaved.replace(() => true);
        window.handleMenuAction('new-project');
      });
      const buttons = await page.$$eval('#confirm-modal-overlay button', (bs) => bs.map((b) => [b.textContent, b.className]));
      assert.deepEqual(buttons.map((b) => b[0]), ['Cancel', 'Discard Project', 'Save & Continue']);
      assert.match(buttons[1][1], /btn-destructive/);
      // Discard goes on to the kind of the new project; the project goes only on its Continue.
      await page.click('text=Discard Project');
      await page.waitForSelector('#new-project-modal:not([hidden])');
      await page.click('#new-project-cancel');

      await page.evaluate(() => window.handleMenuAction('about-tobrel'));
      await page.waitForFunction(() => document.querySelector('#about-modal-overlay .about-version')?.textContent === 'Version 0.1.0');
      await page.screenshot({ path: screenshotPath('about.png') });
      await page.click('.about-notices');
      assert.equal(await page.locator('#about-modal-overlay').count(), 0);
      assert.deepEqual(errors, []);
    });
});

test('the welcome screen and its kinds', async () => {
  const recents = ['/home/ed/Films/Harbour Doc.stp', '', '/tmp/Short.stp'];
  await withPage({ fake: { table: { get_recent_projects: { result: recents } } } }, async (page) => {
    await page.waitForSelector('.recent-row');
    assert.equal(await page.locator('.recent-row').count(), 2);
    assert.equal(await page.$eval('.recent-row .recent-name', (e) => e.textContent), 'Harbour Doc');
    assert.deepEqual(await page.$$eval('.recent-row .recent-folder', (es) => es.map((e) => e.textContent)), ['/home/ed/Films', '/tmp']);
    // The folder box cuts long paths at their start; the leading slash still shows first, on the left.
    const slashFirst = await page.$$eval('.recent-row .recent-folder', (es) => es.map((e) => {
      const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
      const text = walker.nextNode();
      const left = (i) => { const r = document.createRange(); r.setStart(text, i); r.setEnd(text, i + 1); return r.getBoundingClientRect().left; };
      return left(0) < left(1);
    }));
    assert.deepEqual(slashFirst, [true, true]);
    assert.equal(await visible(page, 'welcome-overlay'), true);
    await page.click('#launcher-kinds [data-kind="scripted"]');
    assert.equal(await page.$eval('#launcher-create', (e) => e.textContent), 'Create scripted');
    await page.screenshot({ path: screenshotPath('welcome.png') });
    await page.evaluate(() => { window.__kind = null; __page.startProjectFromLauncher.replace((k) => { window.__kind = k; }); });
    await page.click('#launcher-create');
    assert.equal(await page.evaluate(() => window.__kind), 'scripted');
    assert.equal(await visible(page, 'welcome-overlay'), false);
  });
});

test('errors reach the core log and keys activate role buttons', async () => {
  await withPage({ fake: { storage: SEEN, table: { log_frontend_event: { result: null } } } }, async (page) => {
    await page.evaluate(() => {
      setTimeout(() => { throw new Error('boom in a module'); }, 0);
      Promise.reject(new Error('lost promise'));
    });
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.command === 'log_frontend_event').length >= 2);
    const lines = await page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'log_frontend_event').map((c) => c.args.line));
    assert.ok(lines.some((l) => /^\[error\] Uncaught Error: boom in a module @ .*Error: boom in a module/.test(l)), lines.join('\n'));
    assert.ok(lines.some((l) => l.startsWith('[rejection] Error: lost promise')), lines.join('\n'));
    await page.evaluate(() => { window.__browsed = 0; __page.browseForFiles.replace(() => { window.__browsed++; }); });
    await page.focus('.drop-zone-small');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Space');
    await page.keyboard.press('Shift+Enter');
    assert.equal(await page.evaluate(() => window.__browsed), 2);
  });
});
