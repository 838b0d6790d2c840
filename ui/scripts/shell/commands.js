// The page's menus and commands: the one open menu, the tabs with their completion and lock, the
// progress drawer, undo and redo, the status line, confirm and alert dialogs, the activity popover
// and the about dialog.
import '../escape.js';
import '../page-logic.js';
import '../analysis/analysis-run.js';
import '../analysis/concepts.js';
import { populateExportTab } from '../export/export.js';
import '../ingest/file-drop.js';
import { byId, esc } from '../page-kit.js';
import { tobrelVersion } from '../bridge.js';
import { L, TAB_NAMES, UNDO_LIMIT, brandMarkSvg, callSafely, fn, iconSvg, invoke, isShown, show } from './basics.js';
import { focusLost, topDialog } from './focus.js';
import { ProxyReadiness } from '../ingest/sync-slots.js';
import { _isScriptedGroup } from '../ingest/scripted-slots.js';
import { BrollQueue } from '../ingest/broll-slots.js';
import { brollInspectorTabChanged } from '../analysis/broll-view.js';
import { setStatusStep, showStatusMessage } from '../ingest/workspace-slots.js';
import { interviewGroups } from '../ingest/workspace.js';
import { getGateStatus } from '../ingest/quality.js';
import * as shellSlots from './slots.js';
import { analysisDrawerLock, analysisLockChanged, currentTab, exportCompleted, redoStack, setCurrentTab, undoStack } from './shell-state.js';
import { renderAnalysisSurface } from '../analysis/slots.js';

// ---- the one open menu --------------------------------------------------------------------

let openMenu = null; // {el, close, mode}

function attachMenuCloser(menuEl, options) {
  const opts = options || {};
  if (openMenu) {
    if (openMenu.el === menuEl) return openMenu.close;
    openMenu.close();
  }
  const mode = opts.mode === 'hide' ? 'hide' : 'remove';
  const keepOpenOn = (opts.keepOpenOn || []).filter(Boolean);
  const scrollRoots = (opts.scrollRoots || []).filter(Boolean);
  let closed = false;

  const gone = () => !menuEl.isConnected || (mode === 'hide' && !isShown(menuEl));
  const inside = (target) => target instanceof Node &&
    (menuEl.contains(target) || keepOpenOn.some((k) => k.contains && k.contains(target)));

  function guard(handler) {
    return (ev) => {
      if (gone()) { close(); return; }
      handler(ev);
    };
  }
  const onPointer = guard((ev) => { if (!inside(ev.target)) close(); });
  const onContext = guard((ev) => { if (!inside(ev.target)) close(); });
  const onKey = guard((ev) => {
    if (ev.key !== 'Escape') return;
    ev.preventDefault();
    ev.stopPropagation();
    close();
  });
  const onScroll = guard(() => close());
  const onBlur = guard(() => close());

  function close() {
    if (closed) return false;
    closed = true;
    document.removeEventListener('pointerdown', onPointer, true);
    document.removeEventListener('contextmenu', onContext, true);
    document.removeEventListener('keydown', onKey, true);
    scrollRoots.forEach((r) => r.removeEventListener('scroll', onScroll, true));
    window.removeEventListener('blur', onBlur);
    if (openMenu && openMenu.el === menuEl) openMenu = null;
    if (mode === 'hide') show(menuEl, false);
    else if (menuEl.parentNode) menuEl.parentNode.removeChild(menuEl);
    if (typeof opts.onClose === 'function') {
      try { opts.onClose(); } catch (_) { /* ignored */ }
    }
    return true;
  }

  document.addEventListener('pointerdown', onPointer, true);
  document.addEventListener('contextmenu', onContext, true);
  document.addEventListener('keydown', onKey, true);
  scrollRoots.forEach((r) => r.addEventListener('scroll', onScroll, true));
  window.addEventListener('blur', onBlur);
  openMenu = { el: menuEl, close, mode };
  return close;
}

function closeOpenMenu() {
  return openMenu ? openMenu.close() : false;
}

function menuIsOpen() {
  return !!openMenu;
}

// ---- tabs, completion and the analysis lock -----------------------------------------------

// A screen opened by a button on another screen, or by the program, takes the keyboard with
// it: left on a control of the screen just hidden (or on nothing), the next Tab would go on
// from there to nothing the editor can see. The screen itself takes the focus, so that Tab
// lands on its first control; a focus that is still on screen (a phase tab, a dialog) stays.
function keepKeyboardOnScreen(name) {
  const view = byId(`tab-view-${name}`);
  if (!view || !focusLost() || topDialog()) return;
  if (!view.hasAttribute('tabindex')) view.setAttribute('tabindex', '-1');
  view.focus({ preventScroll: true });
}

function switchTab(name) {
  if (!TAB_NAMES.includes(name)) return;
  if (analysisDrawerLock() && name !== 'analysis') return;
  setCurrentTab(name);
  closeOpenMenu();
  if (typeof BrollQueue.tabChanged === 'function') {
    try { BrollQueue.tabChanged(name); } catch (e) { console.warn('[main] BrollQueue.tabChanged failed:', e); }
  }
  for (const t of TAB_NAMES) {
    const on = t === name;
    const view = byId(`tab-view-${t}`);
    const tab = byId(`tab-${t}`);
    if (view) view.classList.toggle('active', on);
    if (tab) {
      tab.classList.toggle('active', on);
      tab.setAttribute('aria-selected', on ? 'true' : 'false');
    }
  }
  callSafely(brollInspectorTabChanged, name);
  keepKeyboardOnScreen(name);
  if (name === 'ingest') {
    const pr = ProxyReadiness;
    if (typeof pr.resumeIfTranscriptionPaused === 'function') {
      try {
        const out = pr.resumeIfTranscriptionPaused();
        if (out && typeof out.then === 'function') out.then(null, () => {});
      } catch (_) { /* ignored */ }
    }
  } else if (name === 'export') {
    callSafely(populateExportTab);
  } else if (name === 'analysis' && !analysisDrawerLock()) {
    callSafely(renderAnalysisSurface);
  }
}


function scriptedArm(group) {
  const f = _isScriptedGroup.provided ? _isScriptedGroup : null;
  if (f) {
    try { return !!f(group); } catch (_) { return false; }
  }
  return L.defaultScriptedArm(group);
}

function updateTabCompletionDots() {
  let canConfirm = false;
  const gate = getGateStatus;
  if (gate) {
    try { canConfirm = !!(gate() || {}).canConfirm; } catch (_) { canConfirm = false; }
  }
  const done = L.tabCompletion({
    groups: interviewGroups(), canConfirm, exportCompleted: exportCompleted(), scriptedArm,
  });
  for (const t of TAB_NAMES) {
    const tab = byId(`tab-${t}`);
    if (!tab) continue;
    tab.classList.toggle('done', !!done[t]);
    const dot = tab.querySelector('.phase-tab-dot');
    if (done[t] && !dot) {
      const d = document.createElement('span');
      d.className = 'phase-tab-dot';
      tab.insertBefore(d, tab.firstChild);
    } else if (!done[t] && dot) {
      dot.remove();
    }
  }
}

function paintTabLock(locked) {
  for (const t of ['ingest', 'export']) {
    const tab = byId(`tab-${t}`);
    if (!tab) continue;
    tab.classList.toggle('is-locked', locked);
    if (locked) tab.setAttribute('aria-disabled', 'true');
    else tab.removeAttribute('aria-disabled');
  }
}
analysisLockChanged.on(paintTabLock);

// ---- progress drawer ----------------------------------------------------------------------

function toggleDrawer(ev) {
  if (ev && ev.target && ev.target.closest && ev.target.closest('.pd-retry')) return;
  const drawer = byId('progress-drawer');
  if (!drawer) return;
  const open = drawer.classList.toggle('open');
  drawer.dataset.folded = open ? '' : '1';
  const toggle = byId('drawer-toggle');
  if (toggle) {
    toggle.innerHTML = `${iconSvg(open ? 'chevron-down' : 'chevron-up', 'icon-14')}<span>${open ? 'Collapse' : 'Expand'}</span>`;
  }
}

// ---- undo and redo ------------------------------------------------------------------------

const tabInFront = () => (TAB_NAMES.includes(currentTab()) ? currentTab() : 'ingest');
const TAB_WORDS = { ingest: 'Ingest', analysis: 'Analysis', export: 'Export' };

function pushUndoAction(action) {
  if (!action) return;
  // An edit belongs to the tab it was made on, where the editor saw it.
  if (!TAB_NAMES.includes(action.tab)) action.tab = tabInFront();
  L.pushBounded(undoStack(), action, UNDO_LIMIT);
  redoStack().length = 0;
  updateUndoStatus(true);
}

// now: the line shows it at once, over a passing message.
function updateUndoStatus(now) {
  const el = byId('status-step');
  if (!el) return;
  const newest = undoStack().at(-1);
  const text = newest ? `Undo: ${newest.label || ''}` : '';
  const color = newest ? 'var(--text-dim)' : 'var(--text-dimmer)';
  // Under a passing message the line takes this once the message is gone.
  if (setStatusStep.provided) { callSafely(setStatusStep, text, color, now === true); return; }
  el.textContent = text;
  el.style.color = color;
}

// Undo and Redo say what they did, and that there was nothing to do: a menu item that
// changes nothing in sight must not look as if it had done something, or as if it had failed.
// An edit made on another tab is undone there, in sight: that tab comes to the front first,
// and the line names it; while the analysis holds the tabs, such an edit waits.
const HISTORY_WORDS = {
  undo: { done: 'Undone', none: 'Nothing to undo', step: 'Undo' },
  redo: { done: 'Redone', none: 'Nothing to redo', step: 'Redo' },
};
function stepHistory(from, to, method) {
  const words = HISTORY_WORDS[method];
  const action = from[from.length - 1];
  if (!action) { statusMessage(words.none, 3000); return; }
  const tab = TAB_NAMES.includes(action.tab) ? action.tab : tabInFront();
  const elsewhere = tab !== tabInFront();
  if (elsewhere && analysisDrawerLock() && tab !== 'analysis') {
    statusMessage(`${words.step} waits for the analysis to finish: ${action.label || 'the edit'} was made on the ${TAB_WORDS[tab]} tab`, 6000);
    return;
  }
  from.pop();
  if (elsewhere) switchTab(tab);
  try {
    if (typeof action[method] === 'function') action[method]();
  } catch (e) {
    console.warn(`[main] ${method} failed:`, e);
  }
  L.pushBounded(to, action, UNDO_LIMIT);
  updateUndoStatus();
  statusMessage(`${words.done}${elsewhere ? ` on the ${TAB_WORDS[tab]} tab` : ''}: ${action.label || ''}`, 4000);
}

// ---- status messages ----------------------------------------------------------------------

let statusRestore = null;
function statusMessage(text, ms) {
  if (showStatusMessage.provided) { callSafely(showStatusMessage, text, ms); return; }
  // Without the workspace, the step line carries the message for the time asked.
  const el = byId('status-step');
  if (!el) return;
  if (statusRestore) clearTimeout(statusRestore.timer);
  const previous = statusRestore ? statusRestore.text : el.textContent;
  el.textContent = text;
  statusRestore = {
    text: previous,
    timer: setTimeout(() => { el.textContent = previous; statusRestore = null; }, ms || 4000),
  };
}

// ---- confirm and alert dialogs ------------------------------------------------------------

const dialogKeys = new Map(); // dialog name → its one key handler
function setDialogKeys(name, handler) {
  const previous = dialogKeys.get(name);
  if (previous) document.removeEventListener('keydown', previous);
  dialogKeys.delete(name);
  if (handler) {
    dialogKeys.set(name, handler);
    document.addEventListener('keydown', handler);
  }
}

function confirmOverlayOpen() {
  return !!byId('confirm-modal-overlay');
}

function aboutOverlayOpen() {
  return !!byId('about-modal-overlay');
}

let confirmDismiss = null; // closes the confirm or alert that is up, as its Cancel or OK does

function buildConfirmOverlay(cardHtml) {
  const old = byId('confirm-modal-overlay');
  if (old) old.remove();
  const overlay = document.createElement('div');
  overlay.id = 'confirm-modal-overlay';
  overlay.className = 'modal-overlay confirm-overlay';
  overlay.innerHTML = `<div class="modal-card" role="dialog" aria-modal="true">${cardHtml}</div>`;
  document.body.appendChild(overlay);
  return overlay;
}

function showConfirmModal(message, confirmLabel, discardLabel, onConfirm, onDiscard) {
  const discard = discardLabel
    ? `<button type="button" class="btn ${L.isDestructiveLabel(discardLabel) ? 'btn-destructive' : 'btn-secondary'}" data-act="discard">${esc(discardLabel)}</button>`
    : '';
  const overlay = buildConfirmOverlay(
    `<div class="modal-desc confirm-message">${message === undefined || message === null ? '' : message}</div>` +
    '<div class="modal-actions">' +
    '<button type="button" class="btn btn-secondary" data-act="cancel">Cancel</button>' + discard +
    `<button type="button" class="btn btn-primary" data-act="confirm">${esc(confirmLabel || 'OK')}</button>` +
    '</div>');
  const finish = (callback) => {
    setDialogKeys('confirm', null);
    if (confirmDismiss === dismiss) confirmDismiss = null;
    overlay.remove();
    if (typeof callback === 'function') callback();
  };
  const dismiss = () => finish(null);
  confirmDismiss = dismiss;
  overlay.querySelector('[data-act="cancel"]').addEventListener('click', () => finish(null));
  const d = overlay.querySelector('[data-act="discard"]');
  if (d) d.addEventListener('click', () => finish(onDiscard));
  overlay.querySelector('[data-act="confirm"]').addEventListener('click', () => finish(onConfirm));
  setDialogKeys('confirm', (ev) => {
    if (ev.key === 'Escape' && overlay.isConnected) { ev.preventDefault(); finish(null); }
  });
  const confirmBtn = overlay.querySelector('[data-act="confirm"]');
  if (confirmBtn) confirmBtn.focus({ preventScroll: true });
  return overlay;
}

function showAlertModal(title, body, buttonLabel, onDismiss) {
  const overlay = buildConfirmOverlay(
    `<h2 class="modal-title">${esc(title)}</h2>` +
    `<div class="modal-desc">${body === undefined || body === null ? '' : body}</div>` +
    `<div class="modal-actions"><button type="button" id="alert-modal-ok" class="btn btn-primary">${esc(buttonLabel || 'OK')}</button></div>`);
  const finish = () => {
    setDialogKeys('confirm', null);
    if (confirmDismiss === finish) confirmDismiss = null;
    overlay.remove();
    if (typeof onDismiss === 'function') onDismiss();
  };
  confirmDismiss = finish;
  overlay.querySelector('#alert-modal-ok').addEventListener('click', finish);
  setDialogKeys('confirm', (ev) => {
    if (ev.key === 'Escape' && overlay.isConnected) { ev.preventDefault(); finish(); }
  });
  overlay.querySelector('#alert-modal-ok').focus({ preventScroll: true });
  return overlay;
}

// ---- signed-out notice --------------------------------------------------------------------

function showSignedOutNotice() {
  const notice = byId('status-auth-notice');
  if (notice) notice.textContent = 'You\u2019ve been signed out \u2014 sign in again from the Account menu.';
  show(byId('status-auth-item'), true);
}
function clearSignedOutNotice() {
  show(byId('status-auth-item'), false);
}

// ---- activity popover ---------------------------------------------------------------------

const ACTIVITY_NOTICES = [
  { item: 'status-audition-item', text: 'status-audition-notice', action: null },
  { item: 'status-pauses-item', text: 'status-pauses-notice', action: null },
  { item: 'status-broll-item', text: 'status-broll-notice', action: 'Stop' },
  { item: 'status-auth-item', text: 'status-auth-notice', action: 'Dismiss' },
  { item: 'status-update-item', text: 'status-update-notice', action: 'Download' },
];
const activityNotes = new Map();
let activityPopClose = null;

function countedNotices() {
  return ACTIVITY_NOTICES.filter((n) => isShown(byId(n.item)));
}

function paintActivityCount() {
  const count = byId('status-activity-count');
  if (!count) return;
  const n = countedNotices().length + activityNotes.size;
  const text = String(n);
  if (count.textContent !== text) count.textContent = text;
  if (count.hidden !== (n === 0)) count.hidden = n === 0;
}

function activityRowHtml(parsed, action) {
  const value = parsed.value !== null ? `<span class="act-value">${esc(parsed.value)}</span>` : '';
  const detail = parsed.detail ? `<span class="act-detail">${esc(parsed.detail)}</span>` : '';
  const bar = parsed.fraction !== null
    ? `<div class="act-bar"><div class="act-bar-fill" style="width:${L.barPercent(parsed.fraction)}%"></div></div>`
    : '';
  const act = action ? `<span class="act-action">${esc(action)}</span>` : '';
  return `<div class="act-line"><span class="act-title">${esc(parsed.title)}</span>${value}${act}</div>${detail}${bar}`;
}

function paintActivityRows() {
  const host = byId('activity-pop-rows');
  if (!host) return;
  host.textContent = '';
  const notices = countedNotices();
  for (const n of notices) {
    const textEl = byId(n.text);
    const row = document.createElement('div');
    row.className = 'act-row';
    row.innerHTML = activityRowHtml(L.parseActivityText(textEl ? textEl.textContent : ''), n.action);
    if (n.action) {
      row.classList.add('is-action');
      row.setAttribute('role', 'button');
      row.tabIndex = 0;
      const choose = () => {
        closeActivityPopover();
        const item = byId(n.item);
        if (item) item.click();
      };
      row.addEventListener('click', choose);
      row.addEventListener('keydown', (ev) => {
        if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); choose(); }
      });
    }
    host.appendChild(row);
  }
  for (const [key, text] of activityNotes) {
    const row = document.createElement('div');
    row.className = 'act-row is-note';
    row.innerHTML = `<div class="act-line"><span class="act-title">${esc(text)}</span>` +
      '<button type="button" class="btn btn-quiet btn-tiny act-dismiss">Dismiss</button></div>';
    row.querySelector('.act-dismiss').addEventListener('click', (ev) => {
      ev.stopPropagation();
      setActivityNote(key, '');
    });
    host.appendChild(row);
  }
  if (!host.firstChild) {
    const empty = document.createElement('div');
    empty.className = 'act-empty';
    empty.textContent = 'Nothing is running in the background.';
    host.appendChild(empty);
  }
}

function activityPopOpen() {
  return isShown(byId('activity-pop'));
}

function repaintActivity() {
  paintActivityCount();
  if (activityPopOpen()) paintActivityRows();
}

function setActivityNote(key, text) {
  const k = String(key);
  const t = text === undefined || text === null ? '' : String(text);
  if (t === '') {
    if (!activityNotes.has(k)) return;
    activityNotes.delete(k);
  } else {
    if (activityNotes.get(k) === t) return;
    activityNotes.set(k, t);
  }
  repaintActivity();
}

function closeActivityPopover() {
  if (activityPopClose) activityPopClose();
}

function toggleActivityPopover() {
  const pop = byId('activity-pop');
  const door = byId('status-activity-item');
  if (!pop) return;
  if (activityPopOpen()) { closeActivityPopover(); return; }
  paintActivityRows();
  show(pop, true);
  if (door) door.setAttribute('aria-expanded', 'true');
  activityPopClose = attachMenuCloser(pop, {
    mode: 'hide',
    keepOpenOn: [door],
    onClose: () => {
      activityPopClose = null;
      if (door) door.setAttribute('aria-expanded', 'false');
    },
  });
}

let activityWired = false;
function wireActivity() {
  if (activityWired) return;
  const door = byId('status-activity-item');
  const bar = door ? door.closest('.status-bar') : null;
  if (!door) return;
  activityWired = true;
  door.addEventListener('click', () => toggleActivityPopover());
  door.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); toggleActivityPopover(); }
  });
  if (bar && typeof MutationObserver === 'function') {
    new MutationObserver(repaintActivity).observe(bar, {
      childList: true, characterData: true, subtree: true, attributes: true,
      attributeFilter: ['style', 'hidden', 'class'],
    });
  }
  paintActivityCount();
}

// ---- about dialog -------------------------------------------------------------------------

function vendorHost() {
  return L.settings().vendorUrl.replace(/^https?:\/\//i, '').replace(/\/$/, '');
}

function showAboutDialog() {
  const old = byId('about-modal-overlay');
  if (old) old.remove();
  const overlay = document.createElement('div');
  overlay.id = 'about-modal-overlay';
  overlay.className = 'modal-overlay about-overlay';
  overlay.innerHTML =
    '<div class="modal-card about-card" role="dialog" aria-modal="true" aria-label="About Tobrel">' +
    `<div class="about-brand">${brandMarkSvg(40, 25)}<span class="brand-name">TOBREL</span></div>` +
    '<div class="about-version">Version 0.1.0</div>' +
    '<button type="button" class="btn btn-secondary btn-small about-notices">Third-party software</button>' +
    '<p class="about-line">From shoot to cut, faster.</p>' +
    `<div class="about-foot"><span>Tobrel</span> \u00b7 <span>${esc(vendorHost())}</span></div>` +
    '<button type="button" class="btn btn-primary about-close">Close</button>' +
    '</div>';
  document.body.appendChild(overlay);
  paintAppVersion(overlay.querySelector('.about-version'));
  overlay.querySelector('.about-notices').addEventListener('click', () => {
    invoke('open_third_party_notices', {}).catch((e) => console.warn('[about] notices failed:', e));
  });
  const remove = () => { setDialogKeys('about', null); overlay.remove(); };
  overlay.addEventListener('click', remove);
  setDialogKeys('about', (ev) => { if (ev.key === 'Escape') remove(); });
}

function paintAppVersion(el) {
  if (!el) return;
  tobrelVersion().then((v) => { if (v) el.textContent = `Version ${v}`; }).catch(() => {});
}

shellSlots.attachMenuCloser.provide(attachMenuCloser);
shellSlots.closeOpenMenu.provide(closeOpenMenu);
shellSlots.switchTab.provide(switchTab);
shellSlots.updateTabCompletionDots.provide(updateTabCompletionDots);
shellSlots.toggleDrawer.provide(toggleDrawer);
shellSlots.pushUndoAction.provide(pushUndoAction);
shellSlots.updateUndoStatus.provide(updateUndoStatus);
shellSlots.showConfirmModal.provide(showConfirmModal);
shellSlots.showAlertModal.provide(showAlertModal);
shellSlots.setActivityNote.provide(setActivityNote);
shellSlots.showSignedOutNotice.provide(showSignedOutNotice);

export { aboutOverlayOpen, clearSignedOutNotice, confirmDismiss, confirmOverlayOpen, interviewGroups, menuIsOpen, paintAppVersion, scriptedArm, setDialogKeys, showAboutDialog, statusMessage, stepHistory, vendorHost, wireActivity };
