// The screens the page opens with: the welcome screen, the first-launch download, the update notice
// and the crash-report question.
import '../escape.js';
import '../page-logic.js';
import '../analysis/analysis-run.js';
import '../analysis/concepts.js';
import '../export/export.js';
import '../ingest/file-drop.js';
import { byId, esc } from '../page-kit.js';
import { openRecentProject, projectIsOpen } from './project.js';
import { L, callSafely, fn, iconSvg, invoke, isShown, listen, show, storageGet, storageSet } from './basics.js';
import { openProjectFromPicker, startProjectFromLauncher } from '../ingest/workspace-slots.js';
import { aboutOverlayOpen, confirmOverlayOpen, paintAppVersion, setDialogKeys, vendorHost } from './commands.js';
import * as shellSlots from './slots.js';
import { host } from '../host.js';
import { tobrelErrorText, isMissingCommandError } from '../bridge.js';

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

function showWelcomeScreen() {
  const overlay = byId('welcome-overlay');
  if (!overlay) return;
  paintAppVersion(byId('launcher-version'));
  paintLauncherKind();
  paintRecentList();
  show(overlay, true);
}
shellSlots.showWelcomeScreen.provide(showWelcomeScreen);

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
      callSafely(startProjectFromLauncher, launcherKind);
    });
  }
  const open = byId('launcher-open');
  if (open) {
    open.addEventListener('click', async () => {
      if (!openProjectFromPicker.provided) return;
      try { await openProjectFromPicker(); } catch (e) { console.warn('[main] open failed:', e); }
      if (projectIsOpen()) dismissWelcome();
    });
  }
}

// ---- first-launch models ------------------------------------------------------------------

let modelRetryWired = false;

function welcomeAfterModels() {
  if (storageGet('tobrel_welcome_seen') !== '1') showWelcomeScreen();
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
    if (label) { label.textContent = tobrelErrorText(e); label.classList.add('is-error'); }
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
  if (host.modelsAnswer() !== undefined) return Promise.resolve(host.modelsAnswer());
  return new Promise((resolve) => {
    host.modelsAnswered().then(resolve);
    invoke('check_first_launch_models', {}).catch((e) => {
      if (isMissingCommandError(e)) resolve('no-models');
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
    if (isMissingCommandError(e)) {
      // A build without the model subsystem has nothing to download.
      console.warn('[models]', tobrelErrorText(e));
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
    console.log('[update]', tobrelErrorText(e));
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

shellSlots.showUpdateRequired.provide(() => openUpdateModal({
  title: 'Update required',
  description: 'A newer Tobrel is required. Download it, then try again.',
  notes: '',
  url: L.settings().downloadUrl,
  zIndex: 9200,
}));

function wireUpdateNotice() {
  const item = byId('status-update-item');
  if (!item) return;
  item.addEventListener('click', () => {
    openUpdateUrl(updateUrl || L.settings().downloadUrl);
    show(item, false);
  });
}

// ---- crash-report question ----------------------------------------------------------------

shellSlots.runLaunchDiagnostics.provide(() => invoke('launch_diagnostics', { optIn: true })
  .then((summary) => console.log('[diagnostics] sent:', summary))
  .catch((e) => console.warn('[diagnostics] send failed:', tobrelErrorText(e))));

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
      .catch((e) => console.warn('[diagnostics] decline failed:', tobrelErrorText(e)));
  };
  send.onclick = () => {
    if (always && always.checked) storageSet('tobrel_diag_optin', '1');
    closeCrashDialog();
    shellSlots.runLaunchDiagnostics();
  };
  setDialogKeys('crash', (ev) => {
    if (!isShown(dialog) || !escapeClosesDialog(ev)) return;
    ev.preventDefault();
    decline.onclick();
  });
  show(dialog, true);
}

async function crashReportQuestion() {
  if (storageGet('tobrel_diag_optin') === '1') { shellSlots.runLaunchDiagnostics(); return; }
  let answer;
  try {
    answer = await invoke('launch_diagnostics_check', {});
    console.log('[diagnostics]', answer);
  } catch (e) {
    console.log('[diagnostics]', tobrelErrorText(e));
    return;
  }
  if (!answer || !(Number(answer.pending) > 0)) return;
  const free = await waitUntilFree(crashOutranked, 1000, 300000);
  if (free) showCrashDialog(answer.pending, answer.newest);
}

export { checkForUpdate, crashReportQuestion, dismissWelcome, firstLaunchModels, wireUpdateNotice, wireWelcome };
