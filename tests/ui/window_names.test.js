// Window holds only the page's entry points: host.js is the one module that writes there (ten
// names at most), and no module looks a name up by a computed key or a string. What modules still
// do so while their readers move to imports is listed, line by line, in window_names.allowed; a
// line whose use has gone must go too, so the list only shrinks.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { UI_DIR } from './load.js';
import { windowUse, windowUseLines, ALLOWED_FILE } from './window_names.js';

const HOST = 'scripts/host.js';
const HOST_NAMES_AT_MOST = 10;

test('the scan finds window writes, computed look-ups and string look-ups, and nothing else', () => {
  const cases = [
    ['window.a = 1; globalThis.b += 2;', ['write a', 'write b']],
    ['const W = window; W.c = f; W.d ||= g;', ['write c', 'write d']],
    ["const root = typeof window !== 'undefined' ? window : globalThis; root.e = 1;", ['write e']],
    ['const W = window; Object.assign(W, { f, g: (x) => ({ h: x }), "i": 1, j() {}, ...rest });', ['write f', 'write g', 'write i', 'write j']],
    ["Object.defineProperty(window, 'k', { get: () => 1 });", ['write k']],
    ['const W = window; const f = W[name]; window["x"] = 1;', ['computed', 'computed']],
    ["optional('l', 1); moduleCall('M', 'm'); has('n'); callSafely(\"o\");", ['lookup l', 'lookup M', 'lookup n', 'lookup o']],
    // reads, comparisons, other objects, members of a window entry, comments, strings, regexes
    ['const W = window; if (W.a === b || W.a == c) W.a.b = 1; set.has(\'x\'); other.optional(\'y\');', []],
    ["// window.a = 1\n/* W.b = 2 */ const s = 'window.c = 3'; const t = `${d} window.e = 4`;", []],
    ["const re = /'window.f = 1/; const u = `${`nested ${'`'}`}`; window.g = 2;", ['write g']],
    ['const W = window; const arrow = (W) => W.z;', []],
    ["const s = \"optional('x'); Object.defineProperty(window, 'y', {})\";", []],
  ];
  for (const [code, expected] of cases) {
    assert.deepEqual(windowUse(code).map((u) => `${u.kind}${u.name ? ` ${u.name}` : ''}`), expected, code);
  }
});

test('only host.js writes window, a handful of names; other uses are the ones still allowed', () => {
  const lines = windowUseLines(UI_DIR);
  const hostNames = new Set(lines.filter((l) => l.startsWith(`${HOST} write `)).map((l) => l.split(' ')[2]));
  assert.ok(hostNames.size <= HOST_NAMES_AT_MOST, `host.js publishes ${hostNames.size} names: ${[...hostNames].join(', ')}`);
  const uses = lines.filter((l) => !l.startsWith(`${HOST} write `));
  const allowed = fs.readFileSync(ALLOWED_FILE, 'utf8').split('\n').filter((l) => l && !l.startsWith('#'));
  const allowedSet = new Set(allowed);
  const found = new Set(uses);
  assert.deepEqual(uses.filter((l) => !allowedSet.has(l)), [], 'window uses not in window_names.allowed');
  assert.deepEqual(allowed.filter((l) => !found.has(l)), [], 'lines of window_names.allowed whose use has gone: remove them');
});
