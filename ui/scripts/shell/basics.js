// What the page's frame shares: its calls into the core and into other modules, showing and
// hiding, icons, stored settings, and the front end's reports to the core's log.
import '../escape.js';
import { TobrelPageLogic } from '../page-logic.js';
import '../analysis/analysis-run.js';
import '../analysis/concepts.js';
import '../export/export.js';
import '../ingest/file-drop.js';
import { invoke } from '../page-kit.js';
import * as shellSlots from './slots.js';

const L = TobrelPageLogic;
const UNDO_LIMIT = L.UNDO_LIMIT;
const TAB_NAMES = ['ingest', 'analysis', 'export'];
const ANALYSIS_BUSY_TEXT = 'Analysis is running \u2014 wait for it to finish before changing projects.';

// Another module's function, imported or (while it is still published there) named on window.
const fn = (name) => {
  const f = L.pageFunction(name);
  return typeof f === 'function' ? f : null;
};

function listen(eventName, handler) {
  return typeof window.tobrelListen === 'function' ? window.tobrelListen(eventName, handler) : () => {};
}

// Runs another module's function; its failure never breaks the step that called it.
function callSafely(name, ...args) {
  const f = fn(name);
  if (!f) return undefined;
  try {
    const out = f(...args);
    if (out && typeof out.then === 'function') out.then(null, (e) => console.warn(`[main] ${L.calleeName(name)} failed:`, e));
    return out;
  } catch (e) {
    console.warn(`[main] ${L.calleeName(name)} failed:`, e);
    return undefined;
  }
}

function isShown(el) {
  if (!el || !el.isConnected) return false;
  if (el.hidden || el.classList.contains('hidden')) return false;
  return el.style.display !== 'none';
}

function show(el, on) {
  if (!el) return;
  el.hidden = !on;
  if (on && el.style.display === 'none') el.style.display = '';
}

function iconSvg(name, extraClass) {
  return `<svg class="icon${extraClass ? ' ' + extraClass : ''}" aria-hidden="true"><use href="#i-${name}"/></svg>`;
}

function brandMarkSvg(w, h) {
  return `<svg class="brand-mark" width="${w}" height="${h}" aria-hidden="true"><use href="#brand-mark"/></svg>`;
}

function storageGet(key) {
  try { return window.localStorage.getItem(key); } catch (_) { return null; }
}

function storageSet(key, value) {
  try { window.localStorage.setItem(key, value); } catch (_) { /* private mode: not remembered */ }
}

// ---- front-end error reporting ------------------------------------------------------------

function reportFrontendEvent(kind, line) {
  try {
    invoke('log_frontend_event', { line: L.frontendLine(kind, line) }).catch(() => {});
  } catch (_) { /* never throws */ }
}

shellSlots.reportFrontendEvent.provide(reportFrontendEvent);

window.addEventListener('error', (ev) => {
  if (ev && ev.target && ev.target !== window) return; // a failed resource load, not a script error
  reportFrontendEvent('error', L.errorEventLine(ev));
});
window.addEventListener('unhandledrejection', (ev) => {
  reportFrontendEvent('rejection', L.rejectionLine(ev ? ev.reason : undefined));
});

export { ANALYSIS_BUSY_TEXT, L, TAB_NAMES, UNDO_LIMIT, brandMarkSvg, callSafely, fn, iconSvg, invoke, isShown, listen, show, storageGet, storageSet };
