// Page start-up and the page-wide services every module uses: error reporting, the one open
// menu, tabs and their lock, undo and redo, confirm and alert dialogs, the activity popover,
// tooltips, keyboard activation, the application menu's page side and the launch sequence.
// Loaded last; everything other modules call is published on window. Internals stay private so
// they cannot collide with another module's globals.
(function () {
  'use strict';

  const L = window.TobrelPageLogic;
  const esc = window.escapeHtml;
  const UNDO_LIMIT = L.UNDO_LIMIT;
  const TAB_NAMES = ['ingest', 'analysis', 'export'];
  const ANALYSIS_BUSY_TEXT = 'Analysis is running \u2014 wait for it to finish before changing projects.';

  const byId = (id) => document.getElementById(id);
  const fn = (name) => (typeof window[name] === 'function' ? window[name] : null);

  function invoke(command, args) {
    return typeof window.tobrelInvoke === 'function'
      ? window.tobrelInvoke(command, args)
      : Promise.reject(new Error('The Tobrel core is not connected.'));
  }

  function listen(eventName, handler) {
    return typeof window.tobrelListen === 'function' ? window.tobrelListen(eventName, handler) : () => {};
  }

  // Runs another module's function; its failure never breaks the step that called it.
  function callSafely(name, ...args) {
    const f = fn(name);
    if (!f) return undefined;
    try {
      const out = f(...args);
      if (out && typeof out.then === 'function') out.then(null, (e) => console.warn(`[main] ${name} failed:`, e));
      return out;
    } catch (e) {
      console.warn(`[main] ${name} failed:`, e);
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

  window.addEventListener('error', (ev) => {
    if (ev && ev.target && ev.target !== window) return; // a failed resource load, not a script error
    reportFrontendEvent('error', L.errorEventLine(ev));
  });
  window.addEventListener('unhandledrejection', (ev) => {
    reportFrontendEvent('rejection', L.rejectionLine(ev ? ev.reason : undefined));
  });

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
    if (analysisLock && name !== 'analysis') return;
    window._currentTab = name;
    closeOpenMenu();
    if (window.BrollQueue && typeof window.BrollQueue.tabChanged === 'function') {
      try { window.BrollQueue.tabChanged(name); } catch (e) { console.warn('[main] BrollQueue.tabChanged failed:', e); }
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
    callSafely('brollInspectorTabChanged', name);
    keepKeyboardOnScreen(name);
    if (name === 'ingest') {
      const pr = window.ProxyReadiness;
      if (pr && typeof pr.resumeIfTranscriptionPaused === 'function') {
        try {
          const out = pr.resumeIfTranscriptionPaused();
          if (out && typeof out.then === 'function') out.then(null, () => {});
        } catch (_) { /* ignored */ }
      }
    } else if (name === 'export') {
      callSafely('populateExportTab');
    } else if (name === 'analysis' && !analysisLock) {
      callSafely('renderAnalysisSurface');
    }
  }

  function interviewGroups() {
    const f = fn('_getInterviewGroups');
    if (!f) return [];
    try {
      const groups = f();
      return Array.isArray(groups) ? groups : [];
    } catch (_) { return []; }
  }

  function scriptedArm(group) {
    const f = fn('_isScriptedGroup');
    if (f) {
      try { return !!f(group); } catch (_) { return false; }
    }
    return L.defaultScriptedArm(group);
  }

  function updateTabCompletionDots() {
    let canConfirm = false;
    const gate = fn('getGateStatus');
    if (gate) {
      try { canConfirm = !!(gate() || {}).canConfirm; } catch (_) { canConfirm = false; }
    }
    const done = L.tabCompletion({
      groups: interviewGroups(), canConfirm, exportCompleted: window._exportCompleted, scriptedArm,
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

  let analysisLock = false;
  function paintTabLock() {
    for (const t of ['ingest', 'export']) {
      const tab = byId(`tab-${t}`);
      if (!tab) continue;
      tab.classList.toggle('is-locked', analysisLock);
      if (analysisLock) tab.setAttribute('aria-disabled', 'true');
      else tab.removeAttribute('aria-disabled');
    }
  }
  Object.defineProperty(window, '_analysisDrawerLock', {
    configurable: true,
    get() { return analysisLock; },
    set(v) { analysisLock = !!v; paintTabLock(); },
  });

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

  window._undoStack = [];
  window._redoStack = [];

  const tabInFront = () => (TAB_NAMES.includes(window._currentTab) ? window._currentTab : 'ingest');
  const TAB_WORDS = { ingest: 'Ingest', analysis: 'Analysis', export: 'Export' };

  function pushUndoAction(action) {
    if (!action) return;
    // An edit belongs to the tab it was made on, where the editor saw it.
    if (!TAB_NAMES.includes(action.tab)) action.tab = tabInFront();
    L.pushBounded(window._undoStack, action, UNDO_LIMIT);
    window._redoStack.length = 0;
    updateUndoStatus(true);
  }

  // now: the line shows it at once, over a passing message.
  function updateUndoStatus(now) {
    const el = byId('status-step');
    if (!el) return;
    const newest = window._undoStack[window._undoStack.length - 1];
    const text = newest ? `Undo: ${newest.label || ''}` : '';
    const color = newest ? 'var(--text-dim)' : 'var(--text-dimmer)';
    // Under a passing message the line takes this once the message is gone.
    if (fn('_setStatusStep')) { callSafely('_setStatusStep', text, color, now === true); return; }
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
    if (elsewhere && analysisLock && tab !== 'analysis') {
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
    if (fn('showStatusMessage')) { callSafely('showStatusMessage', text, ms); return; }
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

  window.showSignedOutNotice = function () {
    const notice = byId('status-auth-notice');
    if (notice) notice.textContent = 'You\u2019ve been signed out \u2014 sign in again from the Account menu.';
    show(byId('status-auth-item'), true);
  };
  window.clearSignedOutNotice = function () {
    show(byId('status-auth-item'), false);
  };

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
        window.setActivityNote(key, '');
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

  window.setActivityNote = function (key, text) {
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
  };

  function closeActivityPopover() {
    if (activityPopClose) activityPopClose();
  }

  window.toggleActivityPopover = function () {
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
  };

  let activityWired = false;
  function wireActivity() {
    if (activityWired) return;
    const door = byId('status-activity-item');
    const bar = door ? door.closest('.status-bar') : null;
    if (!door) return;
    activityWired = true;
    door.addEventListener('click', () => window.toggleActivityPopover());
    door.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); window.toggleActivityPopover(); }
    });
    if (bar && typeof MutationObserver === 'function') {
      new MutationObserver(repaintActivity).observe(bar, {
        childList: true, characterData: true, subtree: true, attributes: true,
        attributeFilter: ['style', 'hidden', 'class'],
      });
    }
    paintActivityCount();
  }

  // ---- project commands of the menu ---------------------------------------------------------

  function projectIsOpen() {
    const pathFn = fn('_getProjectPath');
    if (pathFn) {
      try { if (pathFn()) return true; } catch (_) { /* fall through */ }
    }
    const content = fn('hasProjectContent');
    if (content) {
      try { return !!content(); } catch (_) { return false; }
    }
    return false;
  }

  function flashSaved() {
    const el = byId('saved-ts');
    if (!el) return;
    el.innerHTML = `${iconSvg('check', 'icon-14')}Saved`;
    el.classList.add('is-flash');
    setTimeout(() => {
      el.classList.remove('is-flash');
      el.textContent = L.savedTimeText(new Date());
    }, 1500);
  }

  async function saveProject() {
    const save = fn('_saveProject');
    if (!save) return;
    try {
      // Nothing to write, or a write the save banner reports as failed, is not "Saved".
      if ((await save()) !== false) flashSaved();
    } catch (e) {
      console.warn('[main] save failed:', e);
    }
  }

  function resetWorkspace() {
    callSafely('resetToEmptyState');
  }

  // New Project asks the kind of project to start; the open project closes only on its Continue,
  // just before the new one is made, so Cancel and Escape leave it as it was. A second New Project
  // while the kind is being asked leaves that question up.
  function askProjectKind() {
    const ask = fn('showNewProjectDialog');
    if (!ask) return;
    try { ask(undefined, { replacing: true }); } catch (e) { console.warn('[main] new project failed:', e); }
  }

  function newProjectDialogUp() {
    const modal = byId('new-project-modal');
    return !!modal && !modal.hidden;
  }

  // What Discard gives up: the changes since the project's last save, or, for one never written,
  // the project itself (the media stay where they are either way).
  function discardWords() {
    const path = callSafely('_getProjectPath');
    if (typeof path === 'string' && path) {
      const name = window.TobrelIngestLogic ? window.TobrelIngestLogic.baseName(path) : path;
      return { label: 'Discard Changes', detail: `${esc(name)} keeps what was last saved; the changes since then are dropped.` };
    }
    return { label: 'Discard Project', detail: 'This project has never been saved: it is dropped. Your media files stay where they are.' };
  }

  // then(): what follows once the question of what the open project would lose is answered, or
  // at once when it would lose nothing.
  function afterProjectQuestion(kind, then) {
    const hasContent = fn('hasProjectContent');
    let content = false;
    try { content = hasContent ? !!hasContent() : false; } catch (_) { content = false; }
    if (!content) { then(); return; }
    if (L.hasUnexportedResults(interviewGroups(), window._exportCompleted)) {
      showConfirmModal(
        'Close this project? Your .stp file is saved but analysis results have not been exported. Starting a new project will not delete your saved file.',
        'Close Project', null, then);
      return;
    }
    let unsaved = false;
    try { unsaved = fn('isProjectUnsaved') ? !!window.isProjectUnsaved() : false; } catch (_) { unsaved = false; }
    if (!unsaved) { then(); return; }
    // A save that failed (the banner says why) keeps the project open and its work in hand.
    const saveThen = async () => {
      const save = fn('_saveProject');
      try {
        if (save && (await save()) === false && window.isProjectUnsaved()) return;
      } catch (e) {
        console.warn('[main] save failed:', e);
        return;
      }
      then();
    };
    if (kind === 'new') {
      const discard = discardWords();
      showConfirmModal(`Save current project before creating a new one?<p class="modal-hint">${discard.detail}</p>`,
        'Save & Continue', discard.label, saveThen, then);
    } else {
      showConfirmModal('Save current project before closing?', 'Save & Close', 'Close Without Saving', saveThen, then);
    }
  }

  function newOrCloseProject(kind) {
    if (kind === 'new') {
      if (newProjectDialogUp()) return undefined;
      return afterProjectQuestion('new', askProjectKind);
    }
    // A project made but still empty has nothing to lose: it goes without a question.
    if (!callSafely('hasProjectContent') && !projectIsOpen() && !projectMade()) return undefined;
    return afterProjectQuestion('close', resetWorkspace);
  }

  // A menu command that comes while one of the page's dialogs is up closes it first, as its Cancel
  // (an alert's OK) does: the command then acts on what the editor sees, never under a dialog that
  // still asks about the project it replaced.
  function closePageDialogs(id) {
    if (!(id === 'new-project' && newProjectDialogUp())) callSafely('_cancelNewProjectDialog');
    if (confirmDismiss) confirmDismiss();
    const about = byId('about-modal-overlay');
    if (about) { setDialogKeys('about', null); about.remove(); }
  }

  function projectMade() {
    const made = fn('_isProjectCreated');
    try { return made ? !!made() : false; } catch (_) { return false; }
  }

  async function openRecentProject(path) {
    if (!path) return;
    let present = true;
    try {
      present = (await invoke('recent_project_check', { path })) !== false;
    } catch (_) {
      present = true; // a failed check never hides a project
    }
    if (!present) {
      showAlertModal('Project not found',
        `${esc(path)}<br><br>This project has been moved, renamed or deleted, so it has been removed from Recent Projects. Your other projects are untouched.`,
        'OK');
      return;
    }
    const open = fn('openProjectFromPicker');
    if (open) {
      try { await open(path); } catch (e) { console.warn('[main] open failed:', e); }
    }
  }

  // The menu's Undo and Redo keys reach the page before a text field sees them: while one is being
  // typed in, they step through its typing, and leave the workspace's edits alone. A field with
  // nothing typed since it took the focus has no typing to step through: the keys step through
  // the workspace's edits (the field just left, for one).
  const isTypingField = (el) => !!el && !el.readOnly && !el.disabled && (el.isContentEditable || el.tagName === 'TEXTAREA' ||
    (el.tagName === 'INPUT' && !['checkbox', 'radio', 'button', 'submit', 'range', 'file'].includes(el.type)));
  const fieldText = (el) => (el.isContentEditable ? el.textContent : el.value);
  const fieldsAtFocus = new WeakMap(); // field → {text, undone}
  function fieldSettled(el) {
    if (isTypingField(el)) fieldsAtFocus.set(el, { text: fieldText(el), undone: 0 });
  }
  document.addEventListener('focusin', (ev) => fieldSettled(ev.target), true);
  window._textFieldSettled = () => fieldSettled(document.activeElement);

  function textFieldHistory(step) {
    const el = document.activeElement;
    if (!isTypingField(el)) return false;
    const at = fieldsAtFocus.get(el);
    if (at && step === 'undo' && fieldText(el) === at.text) return false;
    if (at && step === 'redo' && at.undone === 0) return false;
    try { document.execCommand(step); } catch (_) { /* an engine without it still keeps the edit */ }
    if (at) at.undone = Math.max(0, at.undone + (step === 'undo' ? 1 : -1));
    return true;
  }

  const LOCKED_MENU_IDS = ['new-project', 'open-project', 'open-recent', 'close-project', 'show-welcome'];
  const MENU_IDS = ['undo', 'redo', 'new-project', 'close-project', 'open-project', 'open-recent', 'save', 'save-as',
    'show-welcome', 'about-tobrel', 'account'];

  window.handleMenuAction = function (id, arg) {
    if (analysisLock && LOCKED_MENU_IDS.includes(id)) {
      statusMessage(ANALYSIS_BUSY_TEXT, 6000);
      return undefined;
    }
    if (MENU_IDS.includes(id)) closePageDialogs(id);
    switch (id) {
      case 'undo': if (!textFieldHistory('undo')) stepHistory(window._undoStack, window._redoStack, 'undo'); return undefined;
      case 'redo': if (!textFieldHistory('redo')) stepHistory(window._redoStack, window._undoStack, 'redo'); return undefined;
      case 'new-project': return newOrCloseProject('new');
      case 'close-project': return newOrCloseProject('close');
      case 'open-project': return callSafely('openProjectFromPicker');
      case 'open-recent': return openRecentProject(arg);
      case 'save': return saveProject();
      case 'save-as': return callSafely('saveProjectAs');
      case 'show-welcome': window.showWelcomeScreen(); return undefined;
      case 'about-tobrel': showAboutDialog(); return undefined;
      case 'account': return callSafely('showAccountModal');
      default: return undefined;
    }
  };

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
    window.paintAppVersion(overlay.querySelector('.about-version'));
    overlay.querySelector('.about-notices').addEventListener('click', () => {
      invoke('open_third_party_notices', {}).catch((e) => console.warn('[about] notices failed:', e));
    });
    const remove = () => { setDialogKeys('about', null); overlay.remove(); };
    overlay.addEventListener('click', remove);
    setDialogKeys('about', (ev) => { if (ev.key === 'Escape') remove(); });
  }

  window.paintAppVersion = function (el) {
    if (!el || typeof window.tobrelVersion !== 'function') return;
    window.tobrelVersion().then((v) => { if (v) el.textContent = `Version ${v}`; }).catch(() => {});
  };

  // ---- welcome screen -----------------------------------------------------------------------

  let launcherKind = 'documentary';

  function paintLauncherKind() {
    const kinds = byId('launcher-kinds');
    if (kinds) {
      kinds.querySelectorAll('[data-kind]').forEach((b) => {
        const on = b.dataset.kind === launcherKind;
        b.classList.toggle('selected', on);
        b.setAttribute('aria-checked', on ? 'true' : 'false');
        // A radio group is one Tab stop, at its chosen kind; the arrows move within it.
        b.tabIndex = on ? 0 : -1;
      });
    }
    const create = byId('launcher-create');
    const reason = byId('launcher-reason');
    const open = projectIsOpen();
    if (create) {
      create.textContent = launcherKind === 'scripted' ? 'Create scripted' : 'Create documentary';
      create.disabled = open;
    }
    if (reason) reason.textContent = open ? 'A project is open. File \u203a New starts another.' : '';
  }

  function recentNote() {
    const overlay = byId('welcome-overlay');
    return overlay ? overlay.querySelector('.launcher-recent-note') : null;
  }

  function renderRecentRows(paths, noteVisible) {
    const list = byId('launcher-recent-list');
    if (!list) return;
    list.textContent = '';
    const shown = paths.filter((p) => typeof p === 'string' && p !== '');
    if (!shown.length) {
      const empty = document.createElement('p');
      empty.className = 'launcher-recent-empty';
      empty.textContent = 'No recent project yet.';
      list.appendChild(empty);
    }
    for (const path of shown) {
      const parts = L.recentRowParts(path);
      const row = document.createElement('button');
      row.type = 'button';
      row.className = 'recent-row';
      row.title = path;
      row.innerHTML = `${iconSvg('folder', 'icon-14')}<span class="recent-name">${esc(parts.name)}</span>` +
        // The folder box runs right to left so a long path loses its start, not its end; the path
        // itself stays left to right, or its leading "/" would show at the end.
        `<span class="recent-folder"><span dir="ltr">${esc(parts.folder)}</span></span>`;
      row.addEventListener('click', async () => {
        await openRecentProject(path);
        if (projectIsOpen()) dismissWelcome();
        else paintRecentList();
      });
      list.appendChild(row);
    }
    show(recentNote(), noteVisible);
  }

  async function paintRecentList() {
    let recents;
    try {
      recents = await invoke('get_recent_projects', {});
    } catch (_) {
      recents = undefined;
    }
    if (Array.isArray(recents)) {
      renderRecentRows(recents, false);
      return;
    }
    let last = null;
    try { last = await invoke('get_last_project_path', {}); } catch (_) { last = null; }
    if (typeof last === 'string' && last !== '') renderRecentRows([last], true);
  }

  window.showWelcomeScreen = function () {
    const overlay = byId('welcome-overlay');
    if (!overlay) return;
    window.paintAppVersion(byId('launcher-version'));
    paintLauncherKind();
    paintRecentList();
    show(overlay, true);
  };

  function dismissWelcome() {
    storageSet('tobrel_welcome_seen', '1');
    show(byId('welcome-overlay'), false);
  }

  function wireWelcome() {
    const overlay = byId('welcome-overlay');
    if (!overlay) return;
    const vendor = overlay.querySelector('.vendor-web');
    if (vendor) vendor.textContent = vendorHost();
    const kinds = byId('launcher-kinds');
    if (kinds) {
      kinds.querySelectorAll('[data-kind]').forEach((b) => {
        b.addEventListener('click', () => { launcherKind = b.dataset.kind; paintLauncherKind(); });
      });
      kinds.addEventListener('keydown', (ev) => {
        const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[ev.key];
        if (!step || ev.altKey || ev.ctrlKey || ev.metaKey) return;
        const all = [...kinds.querySelectorAll('[data-kind]')];
        const at = all.findIndex((b) => b.dataset.kind === launcherKind);
        const next = all[(at + step + all.length) % all.length];
        ev.preventDefault();
        launcherKind = next.dataset.kind;
        paintLauncherKind();
        next.focus();
      });
    }
    const create = byId('launcher-create');
    if (create) {
      create.addEventListener('click', () => {
        if (projectIsOpen()) return;
        dismissWelcome();
        callSafely('startProjectFromLauncher', launcherKind);
      });
    }
    const open = byId('launcher-open');
    if (open) {
      open.addEventListener('click', async () => {
        const f = fn('openProjectFromPicker');
        if (!f) return;
        try { await f(); } catch (e) { console.warn('[main] open failed:', e); }
        if (projectIsOpen()) dismissWelcome();
      });
    }
  }

  // ---- first-launch models ------------------------------------------------------------------

  let modelRetryWired = false;

  function welcomeAfterModels() {
    if (storageGet('tobrel_welcome_seen') !== '1') window.showWelcomeScreen();
  }

  function leaveModelScreen() {
    show(byId('model-download-overlay'), false);
    welcomeAfterModels();
  }

  async function runModelDownload() {
    const overlay = byId('model-download-overlay');
    const fill = byId('model-progress-fill');
    const label = byId('model-progress-label');
    const retry = byId('model-retry-btn');
    const carryOn = byId('model-continue-btn');
    show(retry, false);
    show(carryOn, false);
    if (fill) { fill.style.width = '0%'; fill.classList.remove('is-error'); }
    if (label) { label.textContent = 'Preparing\u2026'; label.classList.remove('is-error', 'is-note'); }
    const unlisten = listen('model-download-progress', (event) => {
      const p = event && event.payload !== undefined ? event.payload : event;
      if (!p || typeof p !== 'object') return;
      if (fill) fill.style.width = `${L.clampPercent(p.percent)}%`;
      if (label) label.textContent = L.modelProgressLabel(p);
    });
    try {
      const note = await invoke('download_first_launch_models', {});
      if (fill) fill.style.width = '100%';
      if (typeof note === 'string' && note) {
        // Files this build cannot fetch: named, with where they go, and the editor goes on.
        if (label) { label.textContent = note; label.classList.add('is-note'); }
        show(carryOn, true);
        return;
      }
      if (label) label.textContent = 'Complete';
      await new Promise((r) => setTimeout(r, 1000));
      show(overlay, false);
      welcomeAfterModels();
    } catch (e) {
      if (label) { label.textContent = window.tobrelErrorText(e); label.classList.add('is-error'); }
      if (fill) fill.classList.add('is-error');
      show(retry, true);
      // Without a network the editor can still work on what needs no model.
      show(carryOn, true);
    } finally {
      unlisten();
    }
  }

  // The shell's answer to "are the models in place": set before the page's scripts by a test
  // host, or by the program's shell once the page has loaded. The page waits for it, however
  // late; a core without the model commands has nothing to answer and nothing to download.
  function modelsPresent() {
    if (typeof window.__modelExists === 'boolean') return Promise.resolve(window.__modelExists);
    return new Promise((resolve) => {
      Object.defineProperty(window, '__modelExists', {
        configurable: true,
        get: () => undefined,
        set: (v) => {
          Object.defineProperty(window, '__modelExists', { value: v, writable: true, configurable: true, enumerable: true });
          resolve(v === true);
        },
      });
      invoke('check_first_launch_models', {}).catch((e) => {
        if (window.isMissingCommandError(e)) resolve('no-models');
      });
    });
  }

  async function firstLaunchModels() {
    const present = await modelsPresent();
    if (present === 'no-models') {
      welcomeAfterModels();
      return;
    }
    if (present === true) {
      // The flag may arrive after the page started; the welcome screen then waits for it. When
      // the page's first frame already showed it, this fills it in.
      welcomeAfterModels();
      return;
    }
    const overlay = byId('model-download-overlay');
    if (!overlay) return;
    show(overlay, true);
    show(byId('welcome-overlay'), false);
    try {
      const state = await invoke('check_first_launch_models', {});
      const total = state && Number(state.total_mb);
      if (total > 0) {
        const size = byId('model-download-size');
        if (size) size.textContent = L.downloadSizeText(total);
      }
    } catch (e) {
      if (window.isMissingCommandError(e)) {
        // A build without the model subsystem has nothing to download.
        console.warn('[models]', window.tobrelErrorText(e));
        show(overlay, false);
        welcomeAfterModels();
        return;
      }
    }
    const retry = byId('model-retry-btn');
    if (retry && !modelRetryWired) {
      modelRetryWired = true;
      retry.addEventListener('click', () => runModelDownload());
      const carryOn = byId('model-continue-btn');
      if (carryOn) carryOn.addEventListener('click', leaveModelScreen);
    }
    runModelDownload();
  }

  // ---- update check -------------------------------------------------------------------------

  let updateUrl = null;
  let updateKeysHandler = null;

  function outrankingDialogOpen(except) {
    const ids = ['model-download-overlay', 'welcome-overlay', 'confirm-modal-overlay', 'about-modal-overlay',
      'account-modal', 'crash-report-dialog'];
    return ids.some((id) => id !== except && isShown(byId(id)));
  }

  function showUpdateNotice(latest, url) {
    const notice = byId('status-update-notice');
    const item = byId('status-update-item');
    if (!notice || !item) return;
    updateUrl = url;
    notice.textContent = `Update available \u2014 Tobrel ${latest}`;
    show(item, true);
  }

  function openUpdateUrl(url) {
    invoke('open_update_url', { url }).catch((e) => console.warn('[update] open failed:', e));
  }

  function closeUpdateModal() {
    const modal = byId('update-modal');
    if (modal) { show(modal, false); modal.style.zIndex = ''; }
    setDialogKeys('update', null);
  }

  function escapeClosesDialog(ev) {
    return ev.key === 'Escape' && !ev.defaultPrevented && !confirmOverlayOpen() && !aboutOverlayOpen();
  }

  function openUpdateModal(opts) {
    const modal = byId('update-modal');
    const title = byId('update-modal-title');
    const desc = byId('update-modal-desc');
    const notes = byId('update-modal-notes');
    const later = byId('update-modal-later');
    const download = byId('update-modal-download');
    if (!modal || !title || !desc || !later || !download) return false;
    title.textContent = opts.title;
    desc.textContent = opts.description;
    if (notes) { notes.textContent = opts.notes || ''; show(notes, !!opts.notes); }
    modal.style.zIndex = opts.zIndex ? String(opts.zIndex) : '';
    later.onclick = () => { closeUpdateModal(); if (opts.onLater) opts.onLater(); };
    download.onclick = () => { openUpdateUrl(opts.url); closeUpdateModal(); };
    updateKeysHandler = (ev) => {
      if (!isShown(modal) || !escapeClosesDialog(ev)) return;
      ev.preventDefault();
      later.onclick();
    };
    setDialogKeys('update', updateKeysHandler);
    show(modal, true);
    return true;
  }

  async function checkForUpdate() {
    let manifest;
    try {
      manifest = await invoke('check_for_update', {});
    } catch (e) {
      console.log('[update]', window.tobrelErrorText(e));
      return;
    }
    if (!manifest || typeof manifest.latest !== 'string' || manifest.latest === '') return;
    const url = L.downloadAddress(manifest.url);
    if (outrankingDialogOpen(null)) { showUpdateNotice(manifest.latest, url); return; }
    const shown = openUpdateModal({
      title: 'Update available',
      description: L.updateDescription(manifest),
      notes: L.updateNotes(manifest.notes),
      url,
      onLater: () => showUpdateNotice(manifest.latest, url),
    });
    if (!shown) showUpdateNotice(manifest.latest, url);
  }

  window.showUpdateRequired = function () {
    return openUpdateModal({
      title: 'Update required',
      description: 'A newer Tobrel is required. Download it, then try again.',
      notes: '',
      url: L.settings().downloadUrl,
      zIndex: 9200,
    });
  };

  function wireUpdateNotice() {
    const item = byId('status-update-item');
    if (!item) return;
    item.addEventListener('click', () => {
      openUpdateUrl(updateUrl || L.settings().downloadUrl);
      show(item, false);
    });
  }

  // ---- crash-report question ----------------------------------------------------------------

  window.runLaunchDiagnostics = function () {
    return invoke('launch_diagnostics', { optIn: true })
      .then((summary) => console.log('[diagnostics] sent:', summary))
      .catch((e) => console.warn('[diagnostics] send failed:', window.tobrelErrorText(e)));
  };

  function crashOutranked() {
    return isShown(byId('update-modal')) || outrankingDialogOpen('crash-report-dialog');
  }

  function waitUntilFree(check, everyMs, giveUpMs) {
    return new Promise((resolve) => {
      const started = Date.now();
      const tick = () => {
        if (!check()) { resolve(true); return; }
        if (Date.now() - started >= giveUpMs) { resolve(false); return; }
        setTimeout(tick, everyMs);
      };
      tick();
    });
  }

  function closeCrashDialog() {
    show(byId('crash-report-dialog'), false);
    setDialogKeys('crash', null);
  }

  function showCrashDialog(pending, newest) {
    const dialog = byId('crash-report-dialog');
    const desc = byId('crash-report-desc');
    const always = byId('crash-report-always');
    const decline = byId('crash-report-decline');
    const send = byId('crash-report-send');
    if (!dialog || !desc || !decline || !send) return;
    desc.textContent = L.crashReportText(pending, newest);
    if (always) always.checked = false;
    decline.onclick = () => {
      closeCrashDialog();
      invoke('launch_diagnostics_decline', {})
        .then((s) => console.log('[diagnostics] declined:', s))
        .catch((e) => console.warn('[diagnostics] decline failed:', window.tobrelErrorText(e)));
    };
    send.onclick = () => {
      if (always && always.checked) storageSet('tobrel_diag_optin', '1');
      closeCrashDialog();
      window.runLaunchDiagnostics();
    };
    setDialogKeys('crash', (ev) => {
      if (!isShown(dialog) || !escapeClosesDialog(ev)) return;
      ev.preventDefault();
      decline.onclick();
    });
    show(dialog, true);
  }

  async function crashReportQuestion() {
    if (storageGet('tobrel_diag_optin') === '1') { window.runLaunchDiagnostics(); return; }
    let answer;
    try {
      answer = await invoke('launch_diagnostics_check', {});
      console.log('[diagnostics]', answer);
    } catch (e) {
      console.log('[diagnostics]', window.tobrelErrorText(e));
      return;
    }
    if (!answer || !(Number(answer.pending) > 0)) return;
    const free = await waitUntilFree(crashOutranked, 1000, 300000);
    if (free) showCrashDialog(answer.pending, answer.newest);
  }

  // ---- tooltips -----------------------------------------------------------------------------

  const TOOLTIP_DELAY = 300;
  const TOOLTIP_GRACE = 400;
  const BLOCK_DELAY = 500;
  let tip = null;
  let tipTarget = null;
  let tipTimer = null;
  let tipHiddenAt = 0;
  const tipAdded = new WeakMap(); // element → {text, attrs: [names we added]}

  function tooltipEl() {
    if (!tip) {
      tip = document.createElement('div');
      tip.className = 'tooltip';
      tip.setAttribute('role', 'tooltip');
      tip.hidden = true;
      document.body.appendChild(tip);
    }
    return tip;
  }

  function tipVisible() {
    return !!tip && !tip.hidden;
  }

  // Moves a hover title into our own attributes, so the system tooltip never shows.
  function adoptTitle(el) {
    const title = el.getAttribute('title');
    const previous = tipAdded.get(el);
    if (title === null) return previous ? previous.text : null;
    el.removeAttribute('title');
    if (title === '') {
      if (previous) {
        previous.attrs.forEach((a) => el.removeAttribute(a));
        tipAdded.delete(el);
      }
      return null;
    }
    if (!previous && (el.hasAttribute('data-tooltip') || el.hasAttribute('data-tip'))) return null;
    if (previous) previous.attrs.forEach((a) => el.removeAttribute(a));
    const attrs = ['data-tip'];
    el.setAttribute('data-tip', title);
    if (L.tooltipWraps(title)) { el.setAttribute('data-tip-wrap', ''); attrs.push('data-tip-wrap'); }
    const hasText = (el.textContent || '').trim() !== '';
    const aria = hasText ? 'aria-description' : 'aria-label';
    if (!el.hasAttribute(aria) || (previous && previous.attrs.includes(aria))) {
      el.setAttribute(aria, title);
      attrs.push(aria);
    }
    tipAdded.set(el, { text: title, attrs });
    return title;
  }

  function tipTextOf(el) {
    if (el.hasAttribute('title')) return adoptTitle(el);
    const rec = tipAdded.get(el);
    return rec ? rec.text : null;
  }

  // A dimmed primary button is blocked too: it stays pressable so the press can say why.
  function blockReasonFor(el) {
    if (!el.disabled && !el.classList.contains('is-dimmed')) return '';
    if (!el.classList.contains('inspector-primary-btn') && !el.classList.contains('launch-cta')) return '';
    return el.id ? window._getBlockReason(el.id) : '';
  }

  function placeTip(el, text, keyHint, asBlock, instant) {
    const t = tooltipEl();
    t.textContent = text;
    if (keyHint) {
      String(keyHint).split('|').filter((k) => k !== '').forEach((k) => {
        const cap = document.createElement('kbd');
        cap.className = 'keycap';
        cap.textContent = k;
        t.appendChild(cap);
      });
    }
    t.classList.toggle('wrap', L.tooltipWraps(text));
    t.classList.toggle('instant', !!instant);
    t.hidden = false;
    const r = el.getBoundingClientRect();
    const w = t.offsetWidth;
    const h = t.offsetHeight;
    const pos = asBlock
      ? L.blockTipPosition(r, w, h, window.innerWidth)
      : L.tooltipPosition(r, w, h, window.innerWidth, window.innerHeight);
    t.style.left = `${pos.left}px`;
    t.style.top = `${pos.top}px`;
  }

  function hideTip() {
    clearTimeout(tipTimer);
    tipTimer = null;
    if (tipVisible()) { tip.hidden = true; tipHiddenAt = Date.now(); }
    tipTarget = null;
  }

  function scheduleTip(el, viaFocus) {
    clearTimeout(tipTimer);
    const reason = blockReasonFor(el);
    if (reason) {
      tipTimer = setTimeout(() => placeTip(el, reason, null, true), BLOCK_DELAY);
      return;
    }
    const text = tipTextOf(el);
    if (!text) return;
    const now = tipVisible() || Date.now() - tipHiddenAt < TOOLTIP_GRACE;
    const go = () => placeTip(el, text, el.getAttribute('data-key-hint'), false, now);
    if (now || viaFocus) go();
    else tipTimer = setTimeout(go, TOOLTIP_DELAY);
  }

  function tipOwner(node) {
    let el = node instanceof Element ? node : null;
    while (el && el !== document.body) {
      if (el.hasAttribute('title') || tipAdded.has(el) || blockReasonFor(el)) return el;
      el = el.parentElement;
    }
    return null;
  }

  function wireTooltips() {
    document.addEventListener('pointerover', (ev) => {
      const el = tipOwner(ev.target);
      if (!el || el === tipTarget) return;
      if (tipTarget) hideTip();
      tipTarget = el;
      scheduleTip(el, false);
    }, true);
    document.addEventListener('pointerout', (ev) => {
      const el = tipTarget;
      if (!el || !(ev.target instanceof Node) || !el.contains(ev.target)) return;
      if (ev.relatedTarget instanceof Node && el.contains(ev.relatedTarget)) return;
      hideTip();
    }, true);
    document.addEventListener('focusin', (ev) => {
      const el = ev.target instanceof Element ? ev.target : null;
      if (!el || !el.matches(':focus-visible')) return;
      if (!el.hasAttribute('title') && !tipAdded.has(el)) return;
      if (tipTarget && tipTarget !== el) hideTip();
      tipTarget = el;
      scheduleTip(el, true);
    });
    document.addEventListener('focusout', (ev) => {
      if (ev.target === tipTarget) hideTip();
    });
    // A press on a disabled primary button hides its reason (a disabled button fires no click).
    const pressHides = (ev) => {
      if (tipTarget && ev.target instanceof Node && tipTarget.contains(ev.target)) hideTip();
    };
    document.addEventListener('pointerdown', pressHides, true);
    document.addEventListener('click', pressHides, true);
  }

  window._getBlockReason = function (buttonId) {
    let inFlight = false;
    let eta = null;
    try {
      const f = window._transcriptionInFlight;
      inFlight = typeof f === 'function' ? !!f() : !!f;
      const e = window._transcriptionEtaMinutes;
      eta = typeof e === 'function' ? e() : e;
    } catch (_) { inFlight = false; }
    return L.blockReason(buttonId, {
      groups: interviewGroups(), transcriptionInFlight: inFlight, etaMinutes: eta, scriptedArm,
    });
  };

  // ---- keyboard activation ------------------------------------------------------------------

  document.addEventListener('keydown', (ev) => {
    if (ev.defaultPrevented || (ev.key !== 'Enter' && ev.key !== ' ')) return;
    if (ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
    const el = ev.target instanceof Element ? ev.target : null;
    if (!el || !el.hasAttribute('tabindex')) return;
    const role = el.getAttribute('role');
    if (role !== 'button' && role !== 'tab' && role !== 'radio') return;
    if (el.matches('button, a, input, textarea, select') || el.isContentEditable) return;
    if (confirmOverlayOpen()) return;
    ev.preventDefault();
    el.click();
  });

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
    if (callSafely('_focusSourcesLanding') === true) return;
    const tab = byId(`tab-${window._currentTab || 'ingest'}`);
    if (tab) tab.focus({ preventScroll: true });
  }
  window._focusLandingIfLost = () => { if (focusLost() && !topDialog()) focusLanding(); };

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

  // ---- publish ------------------------------------------------------------------------------

  window.TOBREL_UPDATE_REQUIRED = 'TOBREL_UPDATE_REQUIRED';
  if (window._exportCompleted === undefined) window._exportCompleted = false;
  Object.assign(window, {
    reportFrontendEvent, attachMenuCloser, closeOpenMenu, menuIsOpen, switchTab, updateTabCompletionDots,
    toggleDrawer, pushUndoAction, updateUndoStatus, showConfirmModal, showAlertModal, scriptedArm,
  });

  // ---- start-up -----------------------------------------------------------------------------

  function whenParsed(f) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', f);
    else f();
  }

  whenParsed(() => {
    const auth = byId('status-auth-item');
    if (auth) auth.addEventListener('click', () => show(auth, false));
    const tobrelAuth = window.tobrelAuth;
    if (tobrelAuth && typeof tobrelAuth.onChange === 'function') {
      try {
        tobrelAuth.onChange((state) => {
          if (!state || state.status !== 'signed-out') window.clearSignedOutNotice();
        });
      } catch (_) { /* no sign-in module then */ }
    }
  });
  whenParsed(wireActivity);
  whenParsed(() => setTimeout(crashReportQuestion, 3000));
  whenParsed(() => setTimeout(checkForUpdate, 3000));
  whenParsed(() => {
    console.log('Tobrel shell loaded.');
    wireTooltips();
    wireDialogFocus();
    wireUpdateNotice();
    firstLaunchModels();
    const dismiss = byId('welcome-dismiss');
    if (dismiss) dismiss.addEventListener('click', dismissWelcome);
    wireWelcome();
  });
  whenParsed(() => callSafely('initFileDrop'));
})();
