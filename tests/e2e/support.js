// Browser-test kit: a static server for the page folders, headless Debian chromium through
// playwright-core, a recorded fake bridge for commands whose subsystem is not built yet, and a
// screenshot folder inside the build.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const SOURCE_DIR = process.env.TOBREL_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const BUILD_DIR = process.env.TOBREL_BUILD_DIR || path.join(SOURCE_DIR, 'build');
// The page as the program ships it (its scripts bundled, see tools/embed), which the build writes.
const PAGE_DIR = path.join(BUILD_DIR, 'page');
const WEB_ROOTS = [PAGE_DIR, path.join(SOURCE_DIR, 'resources')];

function assertPageBuilt(dir) {
  if (dir === PAGE_DIR && !fs.existsSync(path.join(dir, 'index.html'))) throw new Error(`${dir}/index.html is missing: build the page first (scripts/build.sh)`);
}

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.woff2': 'font/woff2', '.svg': 'image/svg+xml',
  '.txt': 'text/plain; charset=utf-8', '.json': 'application/json', '.png': 'image/png',
};

// Serves the page folders the way the embedded assets merge them: first root that has the file.
function startStaticServer(roots = WEB_ROOTS) {
  assertPageBuilt(roots[0]);
  const server = http.createServer((req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const rel = path.normalize(urlPath === '/' ? '/index.html' : urlPath).replace(/^(\.\.[/\\])+/, '');
    for (const root of roots) {
      const file = path.join(root, rel);
      if (!file.startsWith(root + path.sep)) continue;
      if (fs.existsSync(file) && fs.statSync(file).isFile()) {
        res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
        fs.createReadStream(file).pipe(res);
        return;
      }
    }
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('not found');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

// Each page's modules in a page folder: the static imports from its entry modules, and for the
// main page the later step's entry, which its loader adds once the load event has fired.
const SPECIFIER = /^\s*import\s+(?:[^'"]*?\s+from\s+)?['"](\.{1,2}\/[^'"]+)['"]/gm;
function pageModuleLists(dir = PAGE_DIR) {
  const lists = {};
  if (!fs.existsSync(dir)) return lists;
  for (const page of fs.readdirSync(dir).filter((f) => f.endsWith('.html')).sort()) {
    const seen = new Set();
    const visit = (f) => {
      if (seen.has(f) || !fs.existsSync(path.join(dir, f))) return;
      seen.add(f);
      for (const m of fs.readFileSync(path.join(dir, f), 'utf8').matchAll(SPECIFIER)) visit(path.posix.normalize(path.posix.join(path.posix.dirname(f), m[1])));
    };
    for (const m of fs.readFileSync(path.join(dir, page), 'utf8').matchAll(/<script src="([^"?]+)[^"]*" type="module">/g)) visit(m[1]);
    if (seen.has('scripts/first-screen.js')) visit('scripts/after-load.js');
    if (seen.size) lists[page] = [...seen].sort();
  }
  return lists;
}

// The page kit (tests/fixtures/page_kit.js) as an init script: on every page of the context,
// `window.__page` once the page is whole (pageReady waits for it).
function pageKitScript(dir = PAGE_DIR) {
  const kit = fs.readFileSync(path.join(SOURCE_DIR, 'tests', 'fixtures', 'page_kit.js'), 'utf8');
  return { content: kit.replace(/\bLISTS\b(?=\)\s*$)/m, JSON.stringify(pageModuleLists(dir))) };
}

async function launchBrowser() {
  const { chromium } = require('playwright-core');
  // playwright gives every launch a fresh temporary profile (its own --user-data-dir).
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  // Playwright's own 30 s default is short for a wait on the core's real work on a loaded machine:
  // a wait a test leaves unbounded gets the core-work limit instead.
  const newContext = browser.newContext.bind(browser);
  const newPage = browser.newPage.bind(browser);
  const kit = pageKitScript();
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(CORE_WORK_MS);
    await context.addInitScript(kit);
    return context;
  };
  browser.newPage = async (options) => {
    const page = await newPage(options);
    page.setDefaultTimeout(CORE_WORK_MS);
    await page.addInitScript(kit);
    return page;
  };
  return browser;
}

// Installed before any page script runs, like the shell's bridge. `table` maps a command to
// {result}, {error}, {delayMs, result} or {held: true, result}, which answers only when the test
// calls window.__fake.release(command): a test that reads what the page shows while a command
// runs does not race a delay. Other commands reject as the core's dispatcher does.
function fakeBridgeScript({ table = {}, modelExists = true, version = '0.1.0', storage = {} }) {
  // The table stays reachable as window.__fake.table, so a test can change an answer mid-way.
  window.__fake = { calls: [], listeners: {}, table, held: {} };
  window.__fake.release = (command) => {
    const waiting = window.__fake.held[command] || [];
    window.__fake.held[command] = [];
    for (const answer of waiting) answer();
    return waiting.length;
  };
  if (modelExists !== undefined) window.__modelExists = modelExists;
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  window.tobrelBridge = {
    invoke(command, args) {
      window.__fake.calls.push({ command, args });
      const row = table[command];
      if (!row) return Promise.reject(`Command ${command} not found`);
      return new Promise((resolve, reject) => {
        const answer = () => (row.error !== undefined ? reject(row.error) : resolve(row.result ?? null));
        if (row.held) (window.__fake.held[command] ||= []).push(answer);
        else setTimeout(answer, row.delayMs || 0);
      });
    },
    listen(eventName, handler) {
      (window.__fake.listeners[eventName] ||= []).push(handler);
      return () => {
        window.__fake.listeners[eventName] = window.__fake.listeners[eventName].filter((h) => h !== handler);
      };
    },
    version() { return Promise.resolve(version); },
  };
  window.__fake.emit = (eventName, payload) => {
    for (const h of window.__fake.listeners[eventName] || []) h({ event: eventName, payload });
  };
}

// Resolves once every script of the page has run and wired itself (the shipped page runs most of
// them after its load event) and the page kit has made `__page`. Pages without the two-step load
// answer at once.
function pageReady(page) {
  return page.evaluate(() => (window.TobrelPageLoad ? window.TobrelPageLoad.ready.then(() => window.__pageKit).then(() => true) : true));
}

// A fresh context and page with the fake bridge, once the page is ready (unless `ready` is false);
// page errors are collected, not thrown.
async function openPage(browser, baseUrl, options = {}) {
  const context = await browser.newContext({ viewport: options.viewport || { width: 1440, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
  if (options.clock) await page.clock.install();
  if (options.fake !== false) await page.addInitScript(fakeBridgeScript, options.fake || {});
  // A test's own watcher, in place before any of the page runs.
  if (options.init) await page.addInitScript(options.init);
  await page.goto(baseUrl + (options.path || 'index.html'), { waitUntil: 'load' });
  if (options.ready !== false) await pageReady(page);
  return { context, page, errors };
}

function screenshotPath(name) {
  const dir = path.join(BUILD_DIR, 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

module.exports = {
  SOURCE_DIR, BUILD_DIR, PAGE_DIR, WEB_ROOTS, CHROMIUM_ARGS, startStaticServer, launchBrowser, fakeBridgeScript,
  pageReady, openPage, screenshotPath, tempDir, pageModuleLists, pageKitScript,
};

// The real core behind loopback HTTP (build/tobrel-testhost), serving the page folder.
// `env` adds variables to the host's environment (TOBREL_PANEL_ANSWER answers its file panels).
// The speech model lies in place (a sparse file of its size) unless `speechModel` is false: the
// build's catalogue names its public source, which no test may reach.
async function startTestHost(uiDir = WEB_ROOTS[0], { env = {}, speechModel = true, exe = path.join(BUILD_DIR, 'tobrel-testhost') } = {}) {
  const { spawn } = require('node:child_process');
  const net = require('node:net');
  if (!fs.existsSync(exe)) return null;
  assertPageBuilt(uiDir);
  const port = await new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const p = probe.address().port;
      probe.close(() => resolve(p));
    });
  });
  const home = tempDir('tobrel-host-home-');
  const placeSpeechModel = () => {
    if (!speechModel) return;
    const models = path.join(home, 'data', 'com.velmora.tobrel', 'models');
    fs.mkdirSync(models, { recursive: true });
    const fd = fs.openSync(path.join(models, 'ggml-medium.bin'), 'w');
    fs.ftruncateSync(fd, 1_533_763_059);
    fs.closeSync(fd);
  };
  placeSpeechModel();
  const child = spawn(exe, ['--port', String(port), '--ui', uiDir], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'), ...env },
  });
  let log = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`tobrel-testhost did not start: ${log}`)), 10000);
    child.stderr.on('data', (d) => {
      log += d;
      if (log.includes('tobrel-testhost: listening on')) { clearTimeout(timer); resolve(); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`tobrel-testhost exited ${code}: ${log}`)); });
  });
  const url = `http://127.0.0.1:${port}/`;
  return {
    url,
    home,
    log: () => log,
    // The data folder emptied, as on a fresh install, with the speech model put back as at the start.
    resetData() {
      fs.rmSync(path.join(home, 'data'), { recursive: true, force: true });
      placeSpeechModel();
    },
    // One command straight to the core, as the page's bridge sends it; a refusal throws its text.
    // A connection of its own each time: a pooled one can be closed by the host's idle timer just
    // as the request goes out, and a command must not be sent twice.
    ipc(name, args) {
      const payload = Buffer.from(JSON.stringify(args));
      return new Promise((resolve, reject) => {
        const req = http.request(`${url}ipc/${name}`, {
          method: 'POST', agent: false, headers: { 'content-length': payload.length },
        }, (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => {
            try {
              const body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
              if (res.statusCode !== 200) reject(new Error(body)); else resolve(body);
            } catch (err) { reject(err); }
          });
          res.on('error', reject);
        });
        req.on('error', reject);
        req.end(payload);
      });
    },
    close: () => new Promise((resolve) => {
      child.removeAllListeners('exit');
      child.once('exit', () => { fs.rmSync(home, { recursive: true, force: true }); resolve(); });
      child.kill('SIGTERM');
    }),
  };
}

module.exports.startTestHost = startTestHost;

// A certificate for 127.0.0.1 made at test time, in a folder of its own the caller removes.
function loopbackCertificate(prefix) {
  const { execFileSync } = require('node:child_process');
  const certDir = tempDir(prefix);
  const key = path.join(certDir, 'key.pem');
  const cert = path.join(certDir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '1', '-subj', '/CN=localhost', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert],
  { stdio: 'ignore' });
  return { certDir, key, cert };
}

// A loopback HTTPS server with a certificate made here, serving `bodies` (file name → Buffer) under
// /models/ in 64 KiB pieces a few milliseconds apart, so a download has progress to show.
// `catalog` is what TOBREL_TESTHOST_MODEL_CATALOG takes to fetch every body from it.
async function startModelServer(bodies) {
  const crypto = require('node:crypto');
  const https = require('node:https');
  const { certDir, key, cert } = loopbackCertificate('tobrel-model-cert-');
  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
    const body = bodies[decodeURIComponent(req.url.replace(/^\/models\//, ''))];
    if (!body) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
    let at = 0;
    const next = () => {
      if (at >= body.length) { res.end(); return; }
      res.write(body.subarray(at, at + 65536));
      at += 65536;
      setTimeout(next, 4);
    };
    next();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `https://127.0.0.1:${server.address().port}/models/`;
  const files = {};
  for (const [name, body] of Object.entries(bodies)) {
    files[name] = { url: base + name, sha256: crypto.createHash('sha256').update(body).digest('hex'), size: body.length };
  }
  return {
    catalog: { ca_file: cert, files },
    close: () => new Promise((resolve) => server.close(() => { fs.rmSync(certDir, { recursive: true, force: true }); resolve(); })),
  };
}

module.exports.startModelServer = startModelServer;

// A loopback HTTPS stand-in for the analysis service. Every request is recorded (method, path,
// headers in their order, body) and answered by `respond(req)`, which the test may swap:
// {status, body, type} or {drop: true} (the connection is cut, as a network failure), or a promise
// of either, so a test can hold an answer. `setting` is what TOBREL_TESTHOST_ANALYSIS_SERVICE takes.
async function startAnalysisService(respond) {
  const https = require('node:https');
  const { certDir, key, cert } = loopbackCertificate('tobrel-analysis-cert-');
  const service = { requests: [], respond };
  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => { body += d; });
    req.on('end', async () => {
      const seen = { method: req.method, path: req.url, headers: req.rawHeaders, body };
      service.requests.push(seen);
      const answer = await service.respond(seen);
      if (answer.drop) { req.socket.destroy(); return; }
      res.writeHead(answer.status || 200, { 'Content-Type': answer.type || 'application/json' });
      res.end(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  service.setting = JSON.stringify({ origin: `https://127.0.0.1:${server.address().port}`, ca_file: cert, retry_wait_ms: 1 });
  // The answer the service gives: one text block holding `text`.
  service.text = (text) => ({ status: 200, body: { content: [{ type: 'text', text }] } });
  service.close = () => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(() => { fs.rmSync(certDir, { recursive: true, force: true }); resolve(); });
  });
  return service;
}

module.exports.startAnalysisService = startAnalysisService;

// A saved project read with python3's json, not node's: what another reader of the file sees.
function readSavedProject(stp) {
  const { execFileSync } = require('node:child_process');
  const out = execFileSync('/usr/bin/python3', ['-c', 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))))', stp], { encoding: 'utf8' });
  return JSON.parse(out);
}

// The limit of a wait on the core's real work (probes, extractions, encodes, downloads): a loaded
// 2-core machine can take minutes where an idle one takes seconds, and CTest's 900 s limit of a
// browser test still ends a run that hangs.
const CORE_WORK_MS = 600000;

// Polls `fn` (which may answer a promise) until it answers something truthy, and gives that.
async function until(what, fn, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// `doc` saved by the real core in a folder of its own and opened by a fresh page past the
// welcome, as the editor would; `initScript` runs before any page script, `ready` (a function
// run in the page) once the welcome is gone. Page errors and console lines are collected.
async function openHostProject(browser, host, doc, { initScript, ready, tab } = {}) {
  const dir = tempDir('tobrel-project-');
  const stp = path.join(dir, 'Film.stp');
  await host.ipc('save_project', { path: stp, project: doc });
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  const logs = [];
  page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
  page.on('console', (m) => logs.push(m.text()));
  if (initScript) await page.addInitScript(initScript);
  await page.goto(`${host.url}index.html`, { waitUntil: 'load' });
  await pageReady(page);
  await page.waitForSelector('#welcome-overlay:not([hidden])');
  await page.click('#welcome-dismiss');
  if (ready) await page.evaluate(ready);
  if (!(await page.evaluate((p) => __page.openProjectFromPicker(p), stp))) throw new Error(`the page did not open ${stp}`);
  if (tab) await page.evaluate((name) => __page.switchTab(name), tab);
  return {
    page, stp, errors, logs,
    saved: () => readSavedProject(stp),
    close: async () => { await context.close(); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

// What a test file's tests share: the browser, and the page's static server and the test host
// where asked (`host` is true, or startTestHost's arguments as a list), started before the first
// test and closed after the last. The answer's `browser`, `server` and `host` are set once they
// have started; `host` stays null where build/tobrel-testhost is not built, and the tests skip.
// Hooks at the top of a file run side by side: a file's own `before` that needs them awaits
// `shared.started`.
function sharedForTests({ server = false, host = false } = {}) {
  const { before, after } = require('node:test');
  let start;
  const shared = { browser: null, server: null, host: null, started: new Promise((resolve) => { start = resolve; }) };
  before(() => {
    // Each is kept as soon as it has started, so a start that fails leaves the others to close.
    start(Promise.all([
      launchBrowser().then((b) => { shared.browser = b; }),
      server && startStaticServer().then((s) => { shared.server = s; }),
      host && startTestHost(...(host === true ? [] : host)).then((h) => { shared.host = h; }),
    ]));
    return shared.started;
  });
  after(async () => {
    await Promise.all([shared.browser && shared.browser.close(), shared.server && shared.server.close(),
      shared.host && shared.host.close()]);
  });
  return shared;
}

// Holds the core's answers to `command` in the page, as a busy machine delays them: each call
// still goes to the core at once, but its answer reaches the page only once
// `window.__holds[command].release()` has run; `.asked` lists the held calls' arguments.
function holdAnswers(page, command) {
  return page.evaluate((command) => {
    const invoke = window.tobrelInvoke;
    const held = [];
    const gate = { asked: [], open: false, release() { gate.open = true; while (held.length) held.shift()(); } };
    (window.__holds = window.__holds || {})[command] = gate;
    window.tobrelInvoke = (name, args) => {
      const answer = invoke(name, args);
      if (name !== command || gate.open) return answer;
      gate.asked.push(args);
      return new Promise((resolve, reject) => held.push(() => answer.then(resolve, reject)));
    };
  }, command);
}

Object.assign(module.exports, { readSavedProject, until, openHostProject, sharedForTests, holdAnswers, CORE_WORK_MS });
