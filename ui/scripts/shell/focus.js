// The keyboard and the page's dialogs: the top dialog holds the focus, Tab stays inside it, and
// the focus goes back when it closes.
import '../escape.js';
import '../page-logic.js';
import '../analysis/analysis-run.js';
import '../analysis/concepts.js';
import '../export/export.js';
import '../ingest/file-drop.js';
import { byId } from '../page-kit.js';
import { callSafely } from './basics.js';
import { focusSourcesLanding } from '../ingest/workspace-slots.js';
import { currentTab } from './shell-state.js';
import * as shellSlots from './slots.js';

// ---- keyboard focus and dialogs -----------------------------------------------------------

// A dialog holds the keyboard while it is up: it takes the focus when it appears, Tab and
// Shift+Tab go round its own controls, and when it goes the focus returns to where it was
// (or, when that is gone, to the workspace). Dialogs mark themselves aria-modal; the model
// download screen covers everything without being one.
const DIALOGS = '[aria-modal="true"], #model-download-overlay';
// An SVG icon's <use href> is no link: only anchors with an address take the focus.
const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function visible(el) {
  return !!el && el.isConnected && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
}

// The stacking level a dialog is drawn at: that of its positioned overlay.
function layerOf(el) {
  for (let n = el; n && n !== document.body; n = n.parentElement) {
    const z = parseInt(getComputedStyle(n).zIndex, 10);
    if (Number.isFinite(z)) return z;
  }
  return 0;
}

function topDialog() {
  let top = null;
  let topZ = -Infinity;
  for (const el of document.querySelectorAll(DIALOGS)) {
    if (!visible(el)) continue;
    const z = layerOf(el);
    if (z >= topZ) { top = el; topZ = z; }
  }
  return top;
}

function focusablesIn(el) {
  // A control taken out of the Tab order (a radio group's unchosen buttons) stays out of it here.
  return [...el.querySelectorAll(FOCUSABLE)].filter((c) => !c.disabled && c.tabIndex >= 0 && visible(c) && !c.closest('[inert]'));
}

// The control a dialog offers first: one marked for it, else its enabled primary button.
function preferredIn(el) {
  const all = focusablesIn(el);
  return all.find((c) => c.matches('[data-autofocus]')) || all.find((c) => c.matches('.btn-primary')) || all[0] || null;
}

function focusInto(el) {
  const target = preferredIn(el);
  if (target) { target.focus({ preventScroll: true }); return; }
  if (!el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
  el.focus({ preventScroll: true });
}

function focusLost() {
  const a = document.activeElement;
  return !a || a === document.body || !visible(a);
}

// Where the keyboard lands when nothing else holds it: the open project in the Sources list,
// else the phase tab in view.
function focusLanding() {
  if (callSafely(focusSourcesLanding) === true) return;
  const tab = byId(`tab-${currentTab() || 'ingest'}`);
  if (tab) tab.focus({ preventScroll: true });
}
shellSlots.focusLandingIfLost.provide(() => { if (focusLost() && !topDialog()) focusLanding(); });

const dialogOpeners = new Map(); // dialog → what held the focus before it came
let shownDialog = null;
let lastOutside = null; // the last control focused outside every dialog
function followDialogs() {
  const top = topDialog();
  if (top === shownDialog) {
    // A dialog that came up with nothing to press held the focus itself, and one that hid the
    // control holding it (Retry while it retries) lost it to the page; the control it shows
    // later (the first-launch screen's Retry once the download fails) takes it, so Enter works.
    if (top && (document.activeElement === top || focusLost()) && focusablesIn(top).length) focusInto(top);
    return;
  }
  const before = shownDialog;
  shownDialog = top;
  if (top) {
    const active = document.activeElement;
    // A dialog that moved the focus into itself was opened from the control focused last.
    const opener = active && active !== document.body && !top.contains(active) ? active : top.contains(active) ? lastOutside : null;
    if (!dialogOpeners.has(top)) dialogOpeners.set(top, opener);
    if (!top.contains(active)) focusInto(top);
  }
  for (const [dialog, opener] of [...dialogOpeners]) {
    if (visible(dialog)) continue;
    dialogOpeners.delete(dialog);
    if (dialog !== before || !focusLost()) continue;
    if (top) focusInto(top);
    else if (opener && visible(opener) && !opener.disabled) opener.focus({ preventScroll: true });
    else focusLanding();
  }
}

function wireDialogFocus() {
  let queued = false;
  const soon = () => {
    if (queued) return;
    queued = true;
    Promise.resolve().then(() => { queued = false; followDialogs(); });
  };
  new MutationObserver(soon).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
  document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Tab' || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    const top = topDialog();
    if (!top) return;
    const all = focusablesIn(top);
    const at = all.indexOf(document.activeElement);
    if (!all.length) { ev.preventDefault(); return; }
    if (at === -1 || (ev.shiftKey && at === 0) || (!ev.shiftKey && at === all.length - 1)) {
      ev.preventDefault();
      all[ev.shiftKey ? all.length - 1 : 0].focus();
    }
  }, true);
  // A click or a script that puts the focus behind the dialog gives it back.
  document.addEventListener('focusin', (ev) => {
    if (!(ev.target instanceof Element)) return;
    if (!ev.target.closest(DIALOGS)) lastOutside = ev.target;
    const top = topDialog();
    if (top && !top.contains(ev.target)) focusInto(top);
  }, true);
  followDialogs();
}

export { focusLost, topDialog, wireDialogFocus };
