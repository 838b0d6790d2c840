// Imports page modules for node's test runner, each call a fresh copy of the modules it names and
// of what they import, over a small fake window that is the page's `window` while they run.
import { register } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export const UI_DIR = path.resolve(import.meta.dirname, '..', '..', 'ui');

register('./fresh-modules.js', import.meta.url);

// A module's static imports, as files (the page's own relative specifiers).
const SPECIFIER = /^\s*import\s+(?:[^'"]*?\s+from\s+)?['"](\.{1,2}\/[^'"]+)['"]/gm;
export function staticImports(file) {
  return [...fs.readFileSync(file, 'utf8').matchAll(SPECIFIER)].map((m) => path.resolve(path.dirname(file), m[1]));
}

let loads = 0;

// What a load hands its test: the fake window, and past what it holds the modules' exports (of
// the files it names and of what they import). An export two modules give with different values
// is read through `$('folder/file.js')`. Writing an export that is no window entry throws: the
// modules would not see it, and a stub of it is a seam of its module.
function pageView(window, byFile) {
  const exported = new Map(); // name → [file, namespace]
  const ambiguous = new Map(); // name → files
  for (const [file, ns] of byFile) {
    for (const name of Object.keys(ns)) {
      const had = exported.get(name);
      if (!had) exported.set(name, [file, ns]);
      else if (had[1][name] !== ns[name]) ambiguous.set(name, [...(ambiguous.get(name) || [had[0]]), file]);
    }
  }
  const $ = (file) => byFile.get(file);
  return new Proxy(window, {
    get(target, name) {
      if (name in target) return target[name];
      if (name === '$') return $;
      if (ambiguous.has(name)) throw new Error(`${String(name)} is exported by ${ambiguous.get(name).join(' and ')}: read it through $(file)`);
      const e = exported.get(name);
      return e ? e[1][name] : undefined;
    },
    set(target, name, value) {
      if (!(name in target) && exported.has(name)) throw new TypeError(`${String(name)} is an export of ${exported.get(name)[0]}, not a window entry`);
      target[name] = value;
      return true;
    },
    has: (target, name) => name in target || exported.has(name),
  });
}

// The fake window's names are also the globals the modules see, as they are in a page.
export async function loadPageScripts(files, extras = {}) {
  const window = { console, setTimeout, clearTimeout, Date, Intl, ...extras };
  window.window = window;
  window.globalThis = window;
  globalThis.window = window;
  const publish = () => {
    for (const [name, value] of Object.entries(window)) if (name !== 'window' && name !== 'globalThis') globalThis[name] = value;
  };
  publish();
  const load = String(++loads);
  const url = (file) => {
    const u = pathToFileURL(file);
    u.searchParams.set('page-load', load);
    return u.href;
  };
  const named = files.map((f) => path.join(UI_DIR, f));
  for (const f of named) {
    await import(url(f));
    publish();
  }
  // What they imported has run already: importing it again hands its instance.
  const byFile = new Map();
  const visit = async (f) => {
    const key = path.relative(path.join(UI_DIR, 'scripts'), f).split(path.sep).join('/');
    if (byFile.has(key)) return;
    byFile.set(key, await import(url(f)));
    for (const d of staticImports(f)) await visit(d);
  };
  for (const f of named) await visit(f);
  return pageView(window, byFile);
}
