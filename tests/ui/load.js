// Imports page modules for node's test runner, each call a fresh copy of the modules it names and
// of what they import, over a small fake window that is the page's `window` while they run.
import { register } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export const UI_DIR = path.resolve(import.meta.dirname, '..', '..', 'ui');

register('./fresh-modules.js', import.meta.url);

let loads = 0;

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
  for (const f of files) {
    const url = pathToFileURL(path.join(UI_DIR, f));
    url.searchParams.set('page-load', load);
    await import(url.href);
    publish();
  }
  return window;
}
