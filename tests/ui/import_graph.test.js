// The page's modules import one another in one direction only: the graph of their static imports
// has no cycle, and every module is reached from a page's entry.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { UI_DIR, staticImports } from './load.js';

function modulesUnder(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return modulesUnder(p);
    return e.name.endsWith('.js') ? [p] : [];
  });
}

// file → the files it imports
function importGraph(files) {
  const graph = new Map();
  for (const f of files) graph.set(f, staticImports(f));
  return graph;
}

// The first cycle met, as the files round it (the first repeated at the end), or null.
function findCycle(graph) {
  const state = new Map(); // undefined: not seen, 1: on the path, 2: done
  const pathNow = [];
  function visit(node) {
    state.set(node, 1);
    pathNow.push(node);
    for (const next of graph.get(node) || []) {
      if (state.get(next) === 1) return [...pathNow.slice(pathNow.indexOf(next)), next];
      if (!state.has(next)) {
        const found = visit(next);
        if (found) return found;
      }
    }
    pathNow.pop();
    state.set(node, 2);
    return null;
  }
  for (const node of graph.keys()) {
    if (state.has(node)) continue;
    const found = visit(node);
    if (found) return found;
  }
  return null;
}

test('the cycle finder sees a loop of any length and passes a graph that only shares modules', () => {
  const cases = [
    [{ a: ['b'], b: [] }, null],
    [{ a: ['b', 'c'], b: ['c'], c: [] }, null],
    [{ a: ['a'] }, ['a', 'a']],
    [{ a: ['b'], b: ['c'], c: ['a'] }, ['a', 'b', 'c', 'a']],
    [{ e: ['a'], a: ['b'], b: ['c'], c: ['b'] }, ['b', 'c', 'b']],
  ];
  for (const [edges, cycle] of cases) assert.deepEqual(findCycle(new Map(Object.entries(edges))), cycle, JSON.stringify(edges));
});

test('the page\'s modules import one another without a cycle, and each one is part of a page', () => {
  const files = modulesUnder(path.join(UI_DIR, 'scripts'));
  const graph = importGraph(files);
  for (const [f, deps] of graph) {
    for (const d of deps) assert.ok(graph.has(d), `${path.relative(UI_DIR, f)} imports ${path.relative(UI_DIR, d)}, which is not a module of the page`);
  }
  const cycle = findCycle(graph);
  assert.equal(cycle, null, `an import cycle: ${(cycle || []).map((f) => path.relative(UI_DIR, f)).join(' → ')}`);

  const entries = fs.readdirSync(UI_DIR).filter((f) => f.endsWith('.html')).flatMap((page) =>
    [...fs.readFileSync(path.join(UI_DIR, page), 'utf8').matchAll(/<script src="([^"?]+)[^"]*" type="module">/g)]
      .map((m) => path.join(UI_DIR, m[1])));
  // The later step's entry is fetched by the first one (page-load.js), not imported.
  entries.push(path.join(UI_DIR, 'scripts', 'after-load.js'));
  const reached = new Set();
  const walk = (f) => { if (reached.has(f)) return; reached.add(f); for (const d of graph.get(f) || []) walk(d); };
  entries.forEach(walk);
  assert.deepEqual(files.filter((f) => !reached.has(f)).map((f) => path.relative(UI_DIR, f)), []);
});
