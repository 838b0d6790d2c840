// The one module that names the page's entry points on window: what the native shell, the test
// host, the tests and the benchmarks call or wait on, and what the shell puts there before any
// page script runs. Imported by the entry, right after the loader.
import { TobrelPageLoad, afterReady } from './page-load.js';

const W = window;

// Put there by the shell or the test host before any page script (src/lib/bridge_script.cpp,
// src/shell/setup.cpp, src/shell/app.cpp, tests/host/testhost.cpp), or by index.html's
// first-frame scripts; read here only.
export const host = Object.freeze({
  // At each call: tests and the sign-in harness replace the bridge.
  bridge: () => W.tobrelBridge,
  dispatchEvent: (name, payload) => W.__tobrelDispatchEvent(name, payload),
  mediaBase: () => W.__tobrelMediaBase,
  // The page keeps its own value once a download has put the models in place.
  modelsPresentAtStart: W.__modelExists,
  reopeningProject: W.__reopeningProject,
  pageRecoveredReason: W.__tobrelPageRecovered,
  earlyPresses: W.__tobrelEarlyPresses,
});

// Tests, probes and benchmarks wait on the loader before anything else.
W.TobrelPageLoad = TobrelPageLoad;

// What the first screen offers before the later modules have run (the tabs, the menu, Add, the
// drop zone's browse, Open): until the module that owns it has put it in place, a call waits for
// the page and then calls it. An event handed on has finished its dispatch by then; the callers
// that take one find their button without it.
for (const name of ['switchTab', 'handleMenuAction', 'showAddSourcesDropdown', 'browseForFiles', 'openProjectFromPicker']) {
  if (typeof W[name] === 'function') continue;
  const standIn = afterReady((...args) => {
    const f = W[name];
    return typeof f === 'function' && f !== standIn ? f(...args) : undefined;
  });
  W[name] = standIn;
}
