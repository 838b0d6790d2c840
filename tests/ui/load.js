// Loads classic page scripts into a vm context with a small fake window, for node's test runner.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const UI_DIR = path.resolve(__dirname, '..', '..', 'ui');

function loadPageScripts(files, extras = {}) {
  const window = { console, setTimeout, clearTimeout, Date, Intl, ...extras };
  window.window = window;
  window.globalThis = window;
  const context = vm.createContext(window);
  for (const f of files) {
    const file = path.join(UI_DIR, f);
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  }
  return window;
}

module.exports = { loadPageScripts, UI_DIR };
