'use strict';

// Allow-listed media in headless chromium against the real core (tobrel-testhost): a <video> on
// tobrelMediaElementUrl of a registered movie reaches its metadata and seeks through the host's
// /vpmedia route; an unregistered movie fails; other addresses pass unchanged.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { SOURCE_DIR, tempDir, sharedForTests } = require('./support');

const work = tempDir('tobrel-vpmedia-');
const ui = path.join(work, 'ui');
fs.mkdirSync(path.join(ui, 'scripts'), { recursive: true });
fs.copyFileSync(path.join(SOURCE_DIR, 'ui', 'scripts', 'bridge.js'), path.join(ui, 'scripts', 'bridge.js'));
fs.writeFileSync(path.join(ui, 'probe.html'), '<!doctype html><html><head><script type="module" src="scripts/bridge.js"></script></head><body></body></html>');
const clip = path.join(work, 'take #1 (a).mp4');
execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=25', '-t', '3',
  '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', clip]);
const unregistered = path.join(work, 'other.mp4');
fs.copyFileSync(clip, unregistered);

const shared = sharedForTests({ host: [ui] });
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

test('a registered movie plays and seeks through the media route; an unregistered one fails', async (t) => {
  if (!shared.host) return t.skip('tobrel-testhost is not built');
  assert.equal(await shared.host.ipc('register_playable', { paths: [clip] }), 1);
  const page = await shared.browser.newPage();
  await page.goto(shared.host.url + 'probe.html');
  const result = await page.evaluate(async ({ clip, unregistered }) => {
    const vpmedia = (p) => 'vpmedia://localhost' + p.split('/').map(encodeURIComponent).join('/');
    const once = (el, name) => new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(name + ' timed out')), 20000);
      el.addEventListener(name, () => { clearTimeout(timer); resolve(); }, { once: true });
      el.addEventListener('error', () => { clearTimeout(timer); reject(new Error('error ' + el.error.code)); }, { once: true });
    });
    const { tobrelMediaElementUrl } = await import('./scripts/bridge.js');
    const out = { base: window.__tobrelMediaBase, url: tobrelMediaElementUrl(vpmedia(clip)) };
    out.other = tobrelMediaElementUrl('https://example.org/a.mp4');
    const v = document.createElement('video');
    v.muted = true;
    v.src = out.url;
    await once(v, 'loadedmetadata');
    out.duration = v.duration;
    out.seeks = 0;
    for (const at of [2.5, 0.5, 1.5]) {
      v.currentTime = at;
      await once(v, 'seeked');
      out.seeks += 1;
    }
    const u = document.createElement('video');
    u.src = tobrelMediaElementUrl(vpmedia(unregistered));
    out.unregistered = await once(u, 'loadedmetadata').then(() => 'played', (e) => e.message);
    return out;
  }, { clip, unregistered });
  assert.equal(result.base, '/vpmedia');
  assert.ok(result.url.startsWith('/vpmedia/'), result.url);
  assert.ok(result.url.includes('take%20%231%20(a).mp4'), result.url);
  assert.equal(result.other, 'https://example.org/a.mp4');
  assert.equal(result.duration, 3);
  assert.equal(result.seeks, 3);
  assert.equal(result.unregistered, 'error 4');
  await page.close();
});
