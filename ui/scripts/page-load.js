// The page's two steps of loading. The entry module (first-screen.js) runs what the first screen
// needs before the page's load event and fetches the rest of its modules (after-load.js) once the
// load event has fired, so the first paint does not wait for code the first screen does not run.
// `TobrelPageLoad.ready` resolves once every module has run and wired itself. A click on the
// first screen or a menu action that comes before then waits for it instead of being lost
// (host.js). Imported first, by the entry.
const root = window;

const doc = root.document;
let resolveReady;
const ready = new Promise((resolve) => { resolveReady = resolve; });
// The moment on the page's timeline, for the load benchmark and the browser's profiler.
ready.then(() => { if (root.performance && performance.mark) performance.mark('tobrel-page-ready'); });
let laterAsked = false;

// The first-use screens are drawn with the first frame, before the script that runs them: the
// page holds a press on their controls until then (index.html, beside the screens), and this is
// when it is made again.
ready.then(() => { if (root.__tobrelEarlyPresses) root.__tobrelEarlyPresses.release(); });

// Modules run after the document is parsed, where they would wire themselves at once, before the
// modules after them had run. While each step's modules run the document reads as still loading
// and the parse-complete hooks are held, then run in the order they were added, as they would
// have run had every module been a script in the page.
let held = null;
const addListener = doc.addEventListener;
function holdParseHooks() {
  held = [];
  Object.defineProperty(doc, 'readyState', { configurable: true, get: () => 'loading' });
  doc.addEventListener = function (type, listener, options) {
    if (type === 'DOMContentLoaded' && held) { held.push(listener); return; }
    return addListener.call(this, type, listener, options);
  };
}
function runParseHooks() {
  if (!held) return;
  const hooks = held;
  held = null;
  delete doc.addEventListener;
  delete doc.readyState;
  const event = new Event('DOMContentLoaded');
  for (const hook of hooks) {
    try {
      if (typeof hook === 'function') hook.call(doc, event);
      else if (hook && typeof hook.handleEvent === 'function') hook.handleEvent(event);
    } catch (e) {
      failed(e);
    }
  }
}

// One module's failure must not stop the modules after it, as with one script per module; it
// is still reported as an uncaught error.
function failed(e) {
  setTimeout(() => { throw e; }, 0);
}

// Events the core sends unasked (files dropped on the window) whose handlers are in the later
// modules: held from the load event until they have run, then handed to them in order.
const UNASKED_EVENTS = ['file-drag-enter', 'file-drag-leave', 'file-drop'];
let releaseEvents = () => {};
function holdEvents() {
  const bridge = root.tobrelBridge;
  if (!bridge || typeof bridge.listen !== 'function' || typeof root.__tobrelDispatchEvent !== 'function') return;
  const events = [];
  const offs = UNASKED_EVENTS.map((name) => bridge.listen(name, (e) => events.push(e)));
  releaseEvents = () => {
    releaseEvents = () => {};
    for (const off of offs) if (typeof off === 'function') off();
    for (const e of events) {
      try { root.__tobrelDispatchEvent(e.event, e.payload); } catch (err) { failed(err); }
    }
  };
}

function laterEnds() {
  runParseHooks();
  releaseEvents();
  resolveReady();
}

function loadLater(src) {
  laterAsked = true;
  const fetchIt = () => {
    holdEvents();
    holdParseHooks();
    const s = doc.createElement('script');
    s.type = 'module';
    s.src = src;
    // Modules that failed part way (or not at all) must not leave the document reading as loading.
    s.onload = laterEnds;
    s.onerror = () => {
      laterEnds();
      failed(new Error(`The page's scripts (${src}) did not load.`));
    };
    doc.body.appendChild(s);
  };
  // After the first frame is painted, so that running the modules does not hold the first paint
  // back; a page that paints no frame (a hidden window) fetches it a moment later all the same.
  let asked = false;
  const once = () => { if (!asked) { asked = true; fetchIt(); } };
  const afterFirstFrame = () => {
    if (typeof root.requestAnimationFrame === 'function') root.requestAnimationFrame(() => setTimeout(once, 0));
    setTimeout(once, 100);
  };
  if (doc.readyState === 'complete') afterFirstFrame();
  else root.addEventListener('load', afterFirstFrame, { once: true });
}

// The first step's hooks run once the document is parsed and the entry's modules have all run;
// a page without a later step is ready then.
holdParseHooks();
addListener.call(doc, 'DOMContentLoaded', () => {
  runParseHooks();
  if (!laterAsked) setTimeout(resolveReady, 0);
});

const TobrelPageLoad = Object.freeze({ ready, loadLater });

// A call that waits for the whole page: made before then (a press on the first screen, a menu
// action), it is answered once every module has run.
const afterReady = (f) => (...args) => ready.then(() => f(...args));
// A call of a slot: answered at once once its provider is in place, else once the page is whole.
const whenReady = (call) => (...args) => (call.provided ? call(...args) : ready.then(() => call(...args)));

export { TobrelPageLoad, afterReady, whenReady };
