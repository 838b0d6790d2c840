'use strict';

// The account dialog on the real page with a recorded fake core and a mocked sign-in backend
// (cross-origin, as the real backend is).
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { launchBrowser, openPage, startStaticServer, screenshotPath } = require('./support');

let site;
let browser;
let backend;

// The sign-in backend: answers the magic-link request and the refresh with configured statuses.
function startBackend() {
  const b = { requests: [], otp: { status: 200, body: {} }, refresh: { status: 200, body: {} } };
  const server = http.createServer((req, res) => {
    const cors = {
      'access-control-allow-origin': '*', 'access-control-allow-headers': 'apikey, content-type',
      'access-control-allow-methods': 'POST',
    };
    if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
    let raw = '';
    req.on('data', (c) => { raw += c; });
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      b.requests.push({ path: url.pathname + url.search, body: raw ? JSON.parse(raw) : null });
      const answer = url.pathname.endsWith('/otp') ? b.otp : b.refresh;
      res.writeHead(answer.status, { ...cors, 'content-type': 'application/json' });
      res.end(JSON.stringify(answer.body));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    b.origin = `http://127.0.0.1:${server.address().port}`;
    b.close = () => new Promise((r) => { server.closeAllConnections(); server.close(r); });
    resolve(b);
  }));
}

test.before(async () => {
  site = await startStaticServer();
  backend = await startBackend();
  browser = await launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
  if (site) await site.close();
  if (backend) await backend.close();
});

function coreTable(extra = {}) {
  return {
    get_supabase_config: { result: { url: backend.origin, anon_key: 'k'.repeat(46) } },
    get_session_token: { result: null },
    get_initial_deep_link: { result: null },
    clear_session_token: { result: null },
    set_session_token: { result: 1 },
    open_legal_page: { error: 'legal: failed to open the system browser: No such file or directory (os error 2)' },
    ...extra,
  };
}

async function openAccount(options = {}) {
  const opened = await openPage(browser, site.url, { fake: { table: coreTable(options.table), storage: { tobrel_welcome_seen: '1', ...options.storage } } });
  const { page } = opened;
  await page.evaluate(() => {
    document.querySelectorAll('.modal-overlay:not([hidden])').forEach((e) => { if (e.id !== 'account-modal') e.hidden = true; });
    window.__diagRuns = 0;
    __page.runLaunchDiagnostics.replace(() => { window.__diagRuns += 1; });
  });
  return opened;
}

const text = (page, id) => page.$eval(`#${id}`, (e) => e.textContent);
const hidden = (page, id) => page.$eval(`#${id}`, (e) => e.hidden);
const buttonOrder = (page) => page.$$eval('#account-modal .modal-actions button', (bs) => bs.map((b) => b.id));

test('signing in: refusal, magic link sent, a dead link while waiting', async () => {
  backend.requests = [];
  const { context, page, errors } = await openAccount();
  try {
    await page.evaluate(() => __page.showAccountModal({ reason: 'Sign in to analyse interviews.' }));
    assert.equal(await text(page, 'account-title'), 'Sign in');
    assert.equal(await text(page, 'account-desc'), 'Sign in to analyse interviews.');
    assert.equal(await hidden(page, 'account-terms'), false);
    assert.equal(await text(page, 'account-terms'), 'By clicking Send magic link, you agree to the Terms of Service and Privacy Policy.');
    assert.deepEqual(await buttonOrder(page), ['account-cancel', 'account-action']);
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'account-email-input');

    await page.fill('#account-email-input', 'nobody');
    await page.press('#account-email-input', 'Enter');
    await page.waitForSelector('#account-error:not([hidden])');
    assert.equal(await text(page, 'account-error'), 'Enter a valid email address.');
    assert.equal(backend.requests.length, 0);

    await page.click('#account-terms a[data-legal="privacy"]');
    await page.waitForFunction(() => /^Could not open the Privacy Policy: legal:/.test(document.getElementById('account-error').textContent));

    await page.fill('#account-email-input', '  ed<b>@example.com ');
    await page.click('#account-action');
    await page.waitForFunction(() => document.getElementById('account-title').textContent === 'Check your email');
    assert.equal(backend.requests[0].body.email, 'ed<b>@example.com');
    const status = await page.$eval('#account-status', (e) => e.innerHTML);
    assert.match(status, /^We sent a magic link to <strong>ed&lt;b&gt;@example.com<\/strong>\. Open it to finish signing in/);
    assert.equal(await page.$eval('#account-action', (e) => `${e.textContent}|${e.className}`), 'Resend link|btn btn-secondary');
    assert.equal(await hidden(page, 'account-email-field'), true);
    await page.screenshot({ path: screenshotPath('account-pending.png') });

    await page.evaluate(() => window.__fake.emit('deep-link-received', 'tobrel://auth-callback?error=access_denied'));
    await page.waitForFunction(() => /expired or was already used/.test(document.getElementById('account-status').textContent));
    assert.equal(await text(page, 'account-status'), 'That sign-in link has expired or was already used. Request a new one.');

    // The address field is hidden while the link is awaited: Escape still closes the dialog.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('account-modal').hidden);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a build without a sign-in says what that costs instead of asking for an address', async () => {
  const { context, page, errors } = await openAccount({ table: { get_supabase_config: { result: { url: '', anon_key: '' } } } });
  try {
    // The Analysis tab's run asks for a sign-in first.
    assert.equal(await page.evaluate(() => __page.runAnalysisForAll()), 'declined');
    await page.waitForFunction(() => document.getElementById('account-title').textContent === 'No sign-in in this build');
    assert.equal(await text(page, 'account-desc'), 'This build of Tobrel has no sign-in, so it cannot reach the Tobrel analysis '
      + 'service that finds the themes and builds the cards. Without an analysis, a documentary project cannot be exported '
      + '\u2014 not even its Sync timelines. Sync, transcription and scripted projects work without it.');
    assert.equal(await hidden(page, 'account-email-field'), true);
    assert.equal(await hidden(page, 'account-action'), true);
    assert.equal(await hidden(page, 'account-terms'), true);
    assert.equal(await page.isVisible('#account-cancel'), true);
    // The opt-in sits in the dialog's own type, its box beside its first line.
    const optin = await page.$eval('#account-diag-optin', (row) => {
      const box = row.querySelector('input').getBoundingClientRect();
      const title = row.querySelector('.account-optin-title');
      const note = row.querySelector('.account-optin-note');
      return { alignTop: Math.abs(box.top - title.getBoundingClientRect().top) < 8,
        sameFont: getComputedStyle(title).fontFamily === getComputedStyle(document.getElementById('account-desc')).fontFamily,
        noteBelow: note.getBoundingClientRect().top >= title.getBoundingClientRect().bottom - 1 };
    });
    assert.deepEqual(optin, { alignTop: true, sameFont: true, noteBelow: true });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: screenshotPath('account-no-sign-in-1280.png') });
    await page.setViewportSize({ width: 1600, height: 1000 });
    await page.screenshot({ path: screenshotPath('account-no-sign-in.png') });
    // No address field to type in: Escape closes it from wherever the dialog put the focus.
    await page.waitForFunction(() => document.activeElement && document.activeElement.closest('#account-modal'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('account-modal').hidden);
    await page.evaluate(() => __page.showAccountModal());
    await page.waitForFunction(() => document.activeElement && document.activeElement.closest('#account-modal'));
    await page.keyboard.press('Tab');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('account-modal').hidden);
    await page.evaluate(() => __page.showAccountModal());
    await page.click('#account-cancel');
    assert.equal(await hidden(page, 'account-modal'), true);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the opt-in box keeps its choice and runs the launch diagnostics when ticked', async () => {
  const { context, page } = await openAccount();
  try {
    await page.evaluate(() => __page.showAccountModal());
    assert.equal(await page.isChecked('#account-diag-optin-box'), false);
    await page.check('#account-diag-optin-box');
    assert.equal(await page.evaluate(() => localStorage.getItem('tobrel_diag_optin')), '1');
    assert.equal(await page.evaluate(() => window.__diagRuns), 1);
    await page.uncheck('#account-diag-optin-box');
    assert.equal(await page.evaluate(() => localStorage.getItem('tobrel_diag_optin')), null);
    assert.equal(await page.$$eval('#account-diag-optin', (e) => e.length), 1);
  } finally {
    await context.close();
  }
});

test('a restored session shows the account and signs out', async () => {
  backend.refresh = { status: 200, body: { access_token: 'a', expires_in: 3600, refresh_token: 'r2', user: { email: 'ed@example.com' } } };
  const record = { refresh_token: 'r1', last_refresh_at: Math.floor(Date.now() / 1000) - 3600 };
  const { context, page, errors } = await openAccount({ table: { get_session_token: { result: record } } });
  try {
    await page.waitForFunction(() => __page.tobrelAuth().getState().status === 'signed-in');
    await page.evaluate(() => __page.showAccountModal());
    assert.equal(await text(page, 'account-title'), 'Account');
    assert.equal(await page.$eval('#account-status', (e) => e.innerHTML), 'You\u2019re signed in with <strong>ed@example.com</strong>.');
    assert.deepEqual(await buttonOrder(page), ['account-action', 'account-cancel']);
    assert.equal(await page.$eval('#account-action', (e) => `${e.textContent}|${e.className}`), 'Sign out|btn btn-destructive');
    await page.screenshot({ path: screenshotPath('account-signed-in.png') });
    await page.click('#account-action');
    await page.waitForFunction(() => document.getElementById('account-title').textContent === 'Sign in');
    const calls = await page.evaluate(() => window.__fake.calls.map((c) => c.command));
    assert.ok(calls.includes('clear_session_token'));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
