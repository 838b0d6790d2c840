// The one module that names the page's entry points on window: what the native shell, the test
// host, the tests and the benchmarks call or wait on, and what the shell puts there before any
// page script runs. Imported by the entry, right after the loader.
import { TobrelPageLoad, whenReady } from './page-load.js';
import { handleMenuAction } from './shell/slots.js';
import { pageRecovered } from './ingest/workspace-slots.js';

const W = window;

// The shell's answer to "are the models in place": there before the page's scripts (a test host),
// or set by the program's shell once the page has loaded. The page waits for it, however late.
let modelsAnswer;
const modelsAnswered = new Promise((resolve) => {
  const take = (v) => { modelsAnswer = v; resolve(v); };
  if (typeof W.__modelExists === 'boolean') { take(W.__modelExists); return; }
  Object.defineProperty(W, '__modelExists', {
    configurable: true,
    get: () => undefined,
    set: (v) => {
      Object.defineProperty(W, '__modelExists', { value: v, writable: true, configurable: true, enumerable: true });
      take(v === true);
    },
  });
});

// Put there by the shell or the test host before any page script (src/lib/bridge_script.cpp,
// src/shell/setup.cpp, src/shell/app.cpp, tests/host/testhost.cpp), or by index.html's
// first-frame scripts; read here only.
export const host = Object.freeze({
  // At each call: tests and the sign-in harness replace the bridge.
  bridge: () => W.tobrelBridge,
  dispatchEvent: (name, payload) => W.__tobrelDispatchEvent(name, payload),
  mediaBase: () => W.__tobrelMediaBase,
  // The shell's answer on the models once it came (undefined before), and a wait for it.
  modelsAnswer: () => modelsAnswer,
  modelsAnswered: () => modelsAnswered,
  reopeningProject: W.__reopeningProject,
  pageRecoveredReason: W.__tobrelPageRecovered,
  earlyPresses: W.__tobrelEarlyPresses,
});

// Tests, probes and benchmarks wait on the loader before anything else.
W.TobrelPageLoad = TobrelPageLoad;

// The menu bar's actions (src/shell/menu.cpp; tests and window probes wrap it).
W.handleMenuAction = whenReady(handleMenuAction);

// The shell's word that the page was loaded again after its web process ended (src/shell/app.cpp).
W.tobrelPageRecovered = whenReady(pageRecovered);
