// The page's sign-in session against a mocked sign-in backend and a fake core (keychain, deep
// links), in headless chromium. The backend and the page share one loopback origin.
'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { test, before, after } = require('node:test');

const SOURCE_DIR = process.env.TOBREL_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const SCRIPTS_DIR = path.join(SOURCE_DIR, 'ui', 'scripts');
const DAY = 86400;

// routes: "token?grant_type=refresh_token" → [{status, body, delayMs}] answered in turn (the
// last one repeats). requests: every backend call, in order.
function startBackend() {
  const backend = { routes: {}, requests: [] };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (req.method === 'GET' && url.pathname === '/harness.html') {
      res.writeHead(200, { 'content-type': 'text/html' });
      // The shell's signed-out notice is counted, in place of the one the page's frame shows.
      const notice = "import { showSignedOutNotice } from '/scripts/shell/slots.js'; showSignedOutNotice.replace(() => { window.__core.notices += 1; });";
      res.end(`<!doctype html><html><body><script type="module">${notice}</script><script type="module">` +
        "import * as slots from '/scripts/auth/slots.js'; import '/scripts/auth/session.js'; window.__page = slots;" +
        '</script></body></html>');
      return;
    }
    // The session module and what it imports, as the page has them.
    const script = req.method === 'GET' && /^\/scripts\/[\w/-]+\.js$/.test(url.pathname) ? path.join(SCRIPTS_DIR, url.pathname.slice('/scripts/'.length)) : null;
    if (script && fs.existsSync(script)) {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      res.end(fs.readFileSync(script, 'utf8'));
      return;
    }
    let raw = '';
    req.on('data', (c) => { raw += c; });
    req.on('end', () => {
      const key = url.pathname.replace(/^\/auth\/v1\//, '') + url.search;
      const route = Object.keys(backend.routes).find((k) => key.startsWith(k));
      backend.requests.push({ key, apikey: req.headers.apikey, type: req.headers['content-type'], body: raw ? JSON.parse(raw) : null });
      const answers = route ? backend.routes[route] : [{ status: 404, body: { msg: 'no route' } }];
      const answer = answers.length > 1 ? answers.shift() : answers[0];
      setTimeout(() => {
        res.writeHead(answer.status, { 'content-type': 'application/json' });
        res.end(JSON.stringify(answer.body || {}));
      }, answer.delayMs || 0);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    backend.origin = `http://127.0.0.1:${server.address().port}`;
    backend.close = () => new Promise((r) => { server.closeAllConnections(); server.close(r); });
    resolve(backend);
  }));
}

// The core as the page sees it through the bridge: the keychain record, the launch link, events.
function fakeCore({ record, initialLink, failStore, anonKey, verifier }) {
  const core = { calls: [], record: record || null, listeners: {}, notices: 0, rejections: [] };
  window.__core = core;
  localStorage.clear(); // one browser context serves every test
  window.addEventListener('unhandledrejection', (ev) => core.rejections.push(String(ev.reason)));
  if (verifier) localStorage.setItem('tobrel_pkce_verifier', verifier);
  const answers = {
    get_supabase_config: () => ({ url: location.origin, anon_key: anonKey === undefined ? 'k'.repeat(46) : anonKey }),
    get_initial_deep_link: () => initialLink || null,
    get_session_token: () => core.record,
    clear_session_token: () => { core.record = null; return null; },
    set_session_token: (args) => {
      if (failStore) throw 'Failed to store session: The name org.freedesktop.secrets was not provided';
      const now = Math.floor(Date.now() / 1000);
      core.record = { refresh_token: args.refreshToken, last_refresh_at: now };
      return now;
    },
  };
  window.tobrelBridge = {
    invoke(command, args) {
      core.calls.push({ command, args });
      return new Promise((resolve, reject) => setTimeout(() => {
        try { resolve(answers[command](args)); } catch (e) { reject(e); }
      }, 5));
    },
    listen(name, fn) { (core.listeners[name] ||= []).push(fn); return () => {}; },
    version() { return Promise.resolve('0.1.0'); },
  };
  window.tobrelInvoke = (c, a) => window.tobrelBridge.invoke(c, a).catch((e) => { throw new Error(String(e)); });
  window.tobrelListen = (n, f) => window.tobrelBridge.listen(n, f);
  core.emit = (name, payload) => { for (const fn of core.listeners[name] || []) fn({ event: name, payload }); };
}

let browser;
let context;
let backend;

before(async () => {
  const { chromium } = require('playwright-core');
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  context = await browser.newContext();
  backend = await startBackend();
});

after(async () => {
  if (browser) await browser.close();
  if (backend) await backend.close();
});

async function open(core, routes = {}) {
  backend.routes = JSON.parse(JSON.stringify(routes));
  backend.requests = [];
  const page = await context.newPage();
  const errors = [];
  const consoleLines = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => consoleLines.push(m.text()));
  await page.addInitScript(fakeCore, core);
  await page.goto(`${backend.origin}/harness.html`, { waitUntil: 'load' });
  return { page, errors, consoleLines, close: () => page.close() };
}

const now = () => Math.floor(Date.now() / 1000);
const tokenAnswer = (n, extra = {}) => ({
  status: 200, body: { access_token: `access-${n}`, expires_in: 3600, refresh_token: `refresh-${n}`, user: { email: 'ed@example.com' }, ...extra },
});
const stateOf = (page) => page.evaluate(() => __page.tobrelAuth().getState());
const waitStatus = (page, status) => page.waitForFunction((s) => __page.tobrelAuth().getState().status === s, status, { timeout: 5000 });
const refreshes = () => backend.requests.filter((r) => r.key.startsWith('token?grant_type=refresh_token'));

test('a record older than 90 days is cleared without a refresh', async () => {
  const t = await open({ record: { refresh_token: 'old', last_refresh_at: now() - 91 * DAY } }, {
    'token?grant_type=refresh_token': [tokenAnswer(1)],
  });
  await t.page.waitForFunction(() => window.__core.calls.some((c) => c.command === 'clear_session_token'));
  assert.equal((await stateOf(t.page)).status, 'signed-out');
  assert.equal(await t.page.evaluate(() => window.__core.record), null);
  assert.equal(refreshes().length, 0);
  assert.ok(t.consoleLines.includes('[auth] session older than 90 days \u2014 clearing, sign-in required.'));
  await t.close();
});

test('a refresh answered 503 keeps the session as signed-in-unverified and retries later', async () => {
  const t = await open({ record: { refresh_token: 'r0', last_refresh_at: now() - DAY } }, {
    'token?grant_type=refresh_token': [{ status: 503, body: {} }, tokenAnswer(1)],
  });
  await waitStatus(t.page, 'signed-in-unverified');
  assert.equal(await t.page.evaluate(() => window.__core.record.refresh_token), 'r0');
  assert.equal(refreshes()[0].body.refresh_token, 'r0');
  assert.ok(t.consoleLines.includes('[auth] refresh failed (transient 503) \u2014 keeping session'));
  const token = await t.page.evaluate(() => __page.tobrelAuth().getAccessToken());
  assert.equal(token, 'access-1');
  assert.equal((await stateOf(t.page)).status, 'signed-in');
  assert.equal(await t.page.evaluate(() => window.__core.record.refresh_token), 'refresh-1');
  assert.equal(refreshes().length, 2);
  await t.close();
});

test('a refresh answered 401 while signed in signs out and shows the notice', async () => {
  const t = await open({ record: { refresh_token: 'r0', last_refresh_at: now() - DAY } }, {
    'token?grant_type=refresh_token': [tokenAnswer(1, { expires_in: 30 }), { status: 401, body: { msg: 'Invalid Refresh Token' } }],
  });
  await waitStatus(t.page, 'signed-in');
  const token = await t.page.evaluate(() => __page.tobrelAuth().getAccessToken());
  assert.equal(token, null);
  const state = await stateOf(t.page);
  assert.deepEqual(state, { status: 'signed-out', email: null, authError: null });
  assert.equal(await t.page.evaluate(() => window.__core.record), null);
  assert.equal(await t.page.evaluate(() => window.__core.notices), 1);
  await t.close();
});

test('two token requests with 30 seconds left make one refresh', async () => {
  const t = await open({ record: { refresh_token: 'r0', last_refresh_at: now() - DAY } }, {
    'token?grant_type=refresh_token': [tokenAnswer(1, { expires_in: 30 }), { ...tokenAnswer(2), delayMs: 150 }],
  });
  await waitStatus(t.page, 'signed-in');
  const tokens = await t.page.evaluate(() => Promise.all([__page.tobrelAuth().getAccessToken(), __page.tobrelAuth().getAccessToken()]));
  assert.deepEqual(tokens, ['access-2', 'access-2']);
  assert.equal(refreshes().length, 2); // the one of restore, then exactly one for both requests
  await t.close();
});

test('the same link from the launch and from the event is exchanged once', async () => {
  const link = 'tobrel://auth-callback?code=abc';
  const t = await open({ initialLink: link, verifier: 'v'.repeat(43) }, { 'token?grant_type=pkce': [tokenAnswer(1)] });
  await t.page.evaluate((l) => window.__core.emit('deep-link-received', l), link);
  await waitStatus(t.page, 'signed-in');
  await t.page.waitForTimeout(100);
  const exchanges = backend.requests.filter((r) => r.key === 'token?grant_type=pkce');
  assert.equal(exchanges.length, 1);
  assert.deepEqual(exchanges[0].body, { auth_code: 'abc', code_verifier: 'v'.repeat(43) });
  assert.equal(exchanges[0].apikey, 'k'.repeat(46));
  assert.equal(await t.page.evaluate(() => window.__core.record.refresh_token), 'refresh-1');
  assert.equal(await t.page.evaluate(() => localStorage.getItem('tobrel_pkce_verifier')), null);
  assert.equal((await stateOf(t.page)).email, 'ed@example.com');
  await t.close();
});

test('a magic link request sends the S256 challenge of the stored verifier', async () => {
  const t = await open({}, { otp: [{ status: 200, body: {} }] });
  await t.page.evaluate(() => __page.tobrelAuth().signIn('ed@example.com'));
  const otp = backend.requests.find((r) => r.key.startsWith('otp'));
  assert.equal(otp.key, `otp?redirect_to=${encodeURIComponent('tobrel://auth-callback')}`);
  assert.equal(otp.type, 'application/json');
  const verifier = await t.page.evaluate(() => localStorage.getItem('tobrel_pkce_verifier'));
  assert.match(verifier, /^[A-Za-z0-9_-]{43}$/);
  const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
  assert.deepEqual(otp.body, { email: 'ed@example.com', create_user: true, code_challenge: challenge, code_challenge_method: 's256' });
  assert.deepEqual(await stateOf(t.page), { status: 'pending-link', email: 'ed@example.com', authError: null });
  await t.close();
});

test('sign-in refusals name their cause and send nothing', async () => {
  const t = await open({}, { otp: [{ status: 429, body: { msg: 'Too many requests' } }] });
  const reject = (email) => t.page.evaluate((e) => __page.tobrelAuth().signIn(e).then(() => 'ok', (x) => x.message), email);
  assert.equal(await reject('nobody'), 'Enter a valid email address.');
  assert.equal(backend.requests.length, 0);
  assert.equal(await reject('ed@example.com'), 'Could not send magic link (429). Too many requests');
  await t.close();
  const unconfigured = await open({ anonKey: '' });
  assert.equal(await unconfigured.page.evaluate(() => __page.tobrelAuth().signIn('ed@example.com').catch((x) => x.message)),
    'Sign-in is not configured in this build.');
  await unconfigured.close();
});

test('callback links that cannot sign in end in their error kinds', async () => {
  const t = await open({}, { otp: [{ status: 200, body: {} }] });
  await t.page.evaluate(() => __page.tobrelAuth().handleCallback('tobrel://auth-callback#access_token=x'));
  assert.deepEqual(await stateOf(t.page), { status: 'signed-out', email: null, authError: null });
  await t.page.evaluate(() => __page.tobrelAuth().signIn('ed@example.com'));
  await t.page.evaluate(() => __page.tobrelAuth().handleCallback('tobrel://auth-callback?error=access_denied'));
  assert.equal((await stateOf(t.page)).authError.kind, 'expired');
  await t.page.evaluate(() => localStorage.removeItem('tobrel_pkce_verifier'));
  await t.page.evaluate(() => __page.tobrelAuth().handleCallback('tobrel://auth-callback?code=zzz'));
  const stale = (await stateOf(t.page)).authError;
  assert.deepEqual(stale, { kind: 'stale', message: 'We couldn\u2019t complete that sign-in on this device. Request a new one.' });
  assert.equal(backend.requests.filter((r) => r.key.startsWith('token')).length, 0);
  await t.close();
});

test('a session that cannot be stored after the exchange is shown, not lost', async () => {
  const t = await open({ verifier: 'w'.repeat(43), failStore: true }, { 'token?grant_type=pkce': [tokenAnswer(1)] });
  await t.page.evaluate(() => __page.tobrelAuth().handleCallback('tobrel://auth-callback?code=abc'));
  const state = await stateOf(t.page);
  assert.equal(state.status, 'signed-out');
  assert.equal(state.authError.kind, 'keychain');
  assert.match(state.authError.message, /could not be saved in the system keyring: Failed to store session: /);
  assert.equal(await t.page.evaluate(() => localStorage.getItem('tobrel_pkce_verifier')), 'w'.repeat(43));
  assert.deepEqual(await t.page.evaluate(() => window.__core.rejections), []);
  assert.deepEqual(t.errors, []);
  await t.close();
});
