// File intake of the ingest workspace: what the user drops on the window or picks in "Add Media
// Files" becomes media records of the open project. Folders are expanded by the core, script
// documents go to the document flow, RAW files are validated, each file's metadata is read, and
// afterwards the video files get their thumbnails.
import '../escape.js';
import { TobrelIngestLogic } from './ingest-logic.js';
import { TobrelPageLogic } from '../page-logic.js';
import { byId, invoke, errText, esc } from '../page-kit.js';
import { updateProgressDrawer, hideProgressDrawer } from './sync-slots.js';
import { importScriptDocsFolder, importScriptDocumentFile, _noteScriptDocRefusal } from './scripted-slots.js';
import { BrollQueue } from './broll-slots.js';
import * as slots from './workspace-slots.js';
import { getCacheDir, panelNearPath, regroupAndRender, saveProject, setStatusStep, showNewProjectDialog, showStatusMessage, contextMenuOpen, renderSourcesList } from './workspace-slots.js';
import { droppedFiles, interviewGroups, isProjectCreated, projectEpoch } from './workspace.js';
import { resetToEmptyState } from './file-drop.js';
import { isMissingCommandError } from '../bridge.js';
import { showAlertModal } from '../shell/slots.js';

const W = window;
const I = TobrelIngestLogic;
const isMissing = (e) => isMissingCommandError(e);
const L = TobrelPageLogic;
const { optional } = L.pageCalls('intake');

function files() { return droppedFiles(); }
function groups() { return interviewGroups(); }
function progress(label, detail, pct, status, interviewName) {
  updateProgressDrawer({ label, detail, progress: pct, status, interviewName });
}
function hideProgress() { hideProgressDrawer(); }
function broll(method, ...args) {
  const q = BrollQueue;
  if (!q || typeof q[method] !== 'function') return undefined;
  return q[method](...args);
}

// A command this build does not have yet is said once per intake run, plainly.
const missingSaid = new Set();
function sayMissing(e) {
  const text = errText(e);
  if (missingSaid.has(text)) return;
  missingSaid.add(text);
  showStatusMessage(text, 8000);
  console.warn('[intake]', text);
}

// ---- intake state -------------------------------------------------------------------------

let _ingestInFlight = 0;
let _dropSilentPending = [];
let _dropNewAudio = [];
let _ingestBrollAtDrop = 0;

// ---- expanding a drop ---------------------------------------------------------------------

async function expandDroppedPaths(paths) {
  const out = { files: [], documents: [], unreadableDocs: [], barrenFolders: [] };
  const seen = new Set();
  const addFile = (p) => { if (!seen.has(p)) { seen.add(p); out.files.push(p); } };
  for (const path of paths) {
    let found = null;
    try {
      found = await invoke('scan_folder_for_media', { path });
    } catch (e) {
      if (isMissing(e)) sayMissing(e);
      found = null;
    }
    if (Array.isArray(found)) {
      if (found.length) found.forEach(addFile);
      else out.barrenFolders.push(path);
      continue;
    }
    const ext = I.fileExtension(path);
    if (I.DROPPED_DOCUMENT_EXTS.includes(ext)) out.documents.push(path);
    else if (I.DROPPED_UNREADABLE_DOC_EXTS.includes(ext)) out.unreadableDocs.push(path);
    else addFile(path);
  }
  return out;
}

function dropWasOnlyDocuments(expanded) {
  return expanded.files.length === 0 && expanded.barrenFolders.length === 0 &&
    (expanded.documents.length + expanded.unreadableDocs.length) > 0;
}

function sayUnreadableDocuments(paths) {
  if (!paths.length) return;
  const text = I.unreadableDocumentsText(paths.map(I.baseName));
  showStatusMessage(text, 8000);
  if (_noteScriptDocRefusal.provided) _noteScriptDocRefusal(text);
  if (renderSourcesList.provided) renderSourcesList();
}

// ---- one drop or pick ---------------------------------------------------------------------

async function handleDroppedPaths(paths) {
  if (!Array.isArray(paths) || !paths.length) return;
  missingSaid.clear();
  const epoch = projectEpoch();
  const expanded = await expandDroppedPaths(paths);
  const rejections = await ingestFilePaths(expanded.files);
  // The project was closed or another opened meanwhile: the rest of this drop is moot.
  if (epoch !== projectEpoch()) return;
  sayUnreadableDocuments(expanded.unreadableDocs);
  for (const folder of expanded.barrenFolders) await callAwaited(importScriptDocsFolder, folder);
  for (const doc of expanded.documents) await callAwaited(importScriptDocumentFile, doc);
  if (!dropWasOnlyDocuments(expanded)) {
    regroupAndRender();
    saveProject().catch((e) => console.warn('[intake] save after drop failed:', errText(e)));
  }
  if (rejections.length) {
    const d = I.unsupportedDialog(rejections);
    showAlertModal(d.title, d.body, 'OK');
  }
}

async function callAwaited(name, ...args) {
  const f = L.pageFunction(name);
  if (typeof f !== 'function') return;
  try { await f(...args); } catch (e) { console.warn(`[intake] ${L.calleeName(name)} failed:`, errText(e)); }
}

async function browseForFiles() {
  let picked;
  try {
    picked = await invoke('pick_media_files', { nearPath: optional(panelNearPath) });
  } catch (e) {
    console.warn('[intake] media dialog failed:', errText(e));
    return;
  }
  if (Array.isArray(picked) && picked.length) await handleDroppedPaths(picked);
}

// ---- reading files ------------------------------------------------------------------------

// Groups appear while files arrive, but a large card must not re-render the list per file:
// renders are coalesced, at least RENDER_EVERY_MS apart and spaced to keep their share of the
// time near a fifth as the list grows; long runs of quick answers give the page's event loop a
// turn every SLICE_MS.
const RENDER_EVERY_MS = 250;
const SLICE_MS = 12;
let renderTimer = null;
let lastRender = 0;
let renderCost = 0;
function renderNow() {
  const t0 = Date.now();
  regroupAndRender();
  lastRender = Date.now();
  renderCost = lastRender - t0;
}
function scheduleRegroup() {
  if (renderTimer) return;
  const wait = Math.max(0, lastRender + Math.max(RENDER_EVERY_MS, 4 * renderCost) - Date.now());
  renderTimer = setTimeout(() => { renderTimer = null; renderNow(); }, wait);
}
function flushRegroup() {
  if (renderTimer) { clearTimeout(renderTimer); renderTimer = null; }
  renderNow();
}
const nextTask = () => new Promise((r) => setTimeout(r, 0));

async function ingestFilePaths(paths) {
  const rejections = [];
  if (!paths.length) return rejections;
  _ingestInFlight += 1;
  const total = paths.length;
  const before = files().length;
  let done = 0;
  const epoch = projectEpoch();
  let slice = Date.now();
  let cancelled = false;
  try {
    for (const path of paths) {
      if (epoch !== projectEpoch()) break;
      const took = await processDroppedFile(path, rejections);
      done += 1;
      // The kind dialog the first file opens, cancelled: no project was asked for, so the drop
      // is undone and the rest of it not read.
      if (!isProjectCreated() && took && (await showNewProjectDialog()) === false) {
        if (epoch === projectEpoch()) resetToEmptyState();
        cancelled = true;
        break;
      }
      if (done === 1) flushRegroup(); else scheduleRegroup();
      setStatusStep(I.readingProgressText(done, total), 'var(--accent)');
      progress('Reading clips…', `${done} of ${total} read`, Math.round((done / total) * 100), 'processing', '');
      if (Date.now() - slice > SLICE_MS) { await nextTask(); slice = Date.now(); }
    }
  } finally {
    _ingestInFlight -= 1;
  }
  if (cancelled) { hideProgress(); return rejections; }
  if (epoch === projectEpoch()) flushRegroup();
  if (_ingestInFlight === 0) {
    try {
      _ingestBrollAtDrop = await settleDropSilent();
    } catch (e) {
      console.warn('[broll] settling the drop failed:', e);
      _ingestBrollAtDrop = 0;
    }
  }
  const added = files().length - before + _ingestBrollAtDrop;
  setStatusStep(I.readCompletionText(added, total, _ingestBrollAtDrop), 'var(--text-dim)');
  _ingestBrollAtDrop = 0;
  hideProgress();
  return rejections;
}

function alreadyHasR3dSegment(path) {
  const key = I.r3dGroupKey(path);
  if (!key) return false;
  return files().some((f) => f.path !== path && I.fileExtension(f.path) === 'r3d' && I.r3dGroupKey(f.path) === key);
}

// Answers whether the file was taken (into the list or held back for the B-roll door).
async function processDroppedFile(path, rejections) {
  const ext = I.fileExtension(path);
  const basename = I.baseName(path);
  let record;
  try {
    if (ext === 'braw') {
      if ((await invoke('validate_braw', { path })) === false) {
        console.warn('Invalid BRAW file rejected at drop:', path);
        rejections.push({ basename, ext, invalid: true });
        return false;
      }
    } else if (ext === 'r3d') {
      if ((await invoke('validate_r3d', { path })) === false) {
        rejections.push({ basename, ext, invalid: true });
        return false;
      }
      const kind = await invoke('identify_r3d', { path });
      if (kind === 1 && alreadyHasR3dSegment(path)) {
        showStatusMessage(`${basename} — already added as part of this clip`);
        return false;
      }
    }
    record = await invoke('read_file_metadata', { path });
    if (!record || typeof record !== 'object') throw new Error('no metadata');
  } catch (e) {
    if (isMissing(e)) sayMissing(e);
    if (I.DROP_SILENT_EXTS.includes(ext)) return false;
    console.warn(`Could not read media file: ${path} — ${errText(e)}`);
    if (I.UNSUPPORTED_RAW_VIDEO_EXTS.includes(ext)) rejections.push({ basename, ext });
    return false;
  }
  if (broll('has', record.path)) {
    broll('refreshFile', record);
    return true;
  }
  const list = files();
  const stored = list.find((f) => f.path === record.path);
  if (stored) { I.mergeRecord(stored, record); return true; }
  const held = _dropSilentPending.find((f) => f.path === record.path);
  if (held) { I.mergeRecord(held, record); return true; }
  if (broll('noAudioTrack', record) === true) {
    _dropSilentPending.push(record);
    return true;
  }
  list.push(record);
  if (record.file_type === 'audio') _dropNewAudio.push(record);
  return true;
}

function addToList(records) {
  const list = files();
  const present = new Set(list.map((f) => f.path));
  for (const r of records || []) {
    if (r && !present.has(r.path)) { present.add(r.path); list.push(r); }
  }
}

// Once per quiet moment: what the B-roll door takes of the held-back picture-only clips.
async function settleDropSilent() {
  const newAudio = _dropNewAudio;
  const held = _dropSilentPending;
  _dropNewAudio = [];
  _dropSilentPending = [];
  try {
    addToList(await broll('takeBackAtDrop', newAudio));
  } catch (e) {
    console.warn('[broll] taking clips back out of B-roll failed; they stay B-roll:', e);
  }
  if (!held.length) return 0;
  const pool = newAudio.slice();
  for (const g of groups()) for (const f of g.files || []) if (f.file_type === 'audio') pool.push(f);
  let silent = held;
  try {
    const parts = (await broll('dropPartition', held, pool)) || { silent: held, grouped: [] };
    addToList(parts.grouped);
    silent = parts.silent || [];
    if (!silent.length) return 0;
    const answer = await broll('classifyAtDrop', silent);
    return (answer && answer.added) || 0;
  } catch (e) {
    console.warn("[broll] the drop's B-roll door failed; grouping these clips instead:", e);
    addToList(silent.filter((r) => !broll('has', r.path)));
    return 0;
  }
}

// ---- thumbnails ---------------------------------------------------------------------------

const _thumbCache = new Map();   // path → data URI, or null for "no picture"
const _thumbReason = new Map();  // path → {kind, headline, message}
let thumbRun = null;

function preloadThumbnails() {
  if (!thumbRun) thumbRun = runThumbnails().finally(() => { thumbRun = null; });
  return thumbRun;
}

async function runThumbnails() {
  const epoch = projectEpoch();
  const todo = files().filter((f) => f.file_type === 'video' && !_thumbCache.has(f.path));
  if (!todo.length) return;
  const cacheDir = await getCacheDir();
  if (!cacheDir || epoch !== projectEpoch()) return;
  const total = todo.length;
  const reasons = [];
  let made = 0;
  let missing = null;
  for (let i = 0; i < total; i++) {
    const f = todo[i];
    if (missing) { _thumbCache.set(f.path, null); _thumbReason.set(f.path, missing); continue; }
    progress('Generating thumbnails', f.filename || I.baseName(f.path), Math.round((i / total) * 100), 'processing', `${i + 1} of ${total}`);
    try {
      const thumb = await invoke('extract_frame_grab', { path: f.path, cacheDir });
      if (!thumb) {
        _thumbCache.set(f.path, null);
        if (I.fileExtension(f.path) === 'mxf') {
          try {
            const reason = await invoke('preview_absence_reason', { path: f.path });
            if (reason && reason.message) { _thumbReason.set(f.path, reason); reasons.push(reason); }
          } catch (_) { /* no reason then */ }
        }
      } else {
        _thumbCache.set(f.path, await invoke('read_file_as_data_uri', { path: thumb, mimeType: 'image/jpeg' }));
        made += 1;
      }
    } catch (e) {
      _thumbCache.set(f.path, null);
      if (isMissing(e)) {
        missing = { kind: 'missing', headline: 'No preview', message: errText(e) };
        _thumbReason.set(f.path, missing);
        reasons.push(missing);
      }
      console.warn('[intake] thumbnail failed:', f.path, errText(e));
    }
  }
  const shown = reasons.filter((r) => r.message && r.kind !== 'undecodable');
  if (shown.length) {
    progress('Thumbnails ready — some clips have no preview', `${made} of ${total} generated · ${shown[0].message}`, 100, 'complete', '');
    setTimeout(hideProgress, 12000);
  } else {
    progress('Thumbnails ready', `${total} generated`, 100, 'complete', '');
    setTimeout(hideProgress, 2000);
  }
}

function recordFor(path) {
  return files().find((f) => f.path === path) || null;
}

function absenceText(path) {
  const reason = _thumbReason.get(path);
  return reason && reason.headline ? reason.headline : 'No preview';
}

function hoverThumbHtml(path) {
  const rec = recordFor(path);
  if (rec && rec.file_type === 'audio') return '<div class="hover-thumb-note">Audio · No video preview</div>';
  if (!_thumbCache.has(path)) return '<div class="hover-thumb-note">Loading…</div>';
  const pic = _thumbCache.get(path);
  if (pic) return `<img class="hover-thumb-img" alt="" src="${esc(pic)}">`;
  const reason = _thumbReason.get(path);
  return `<div class="hover-thumb-note" title="${esc(reason && reason.message ? reason.message : '')}">${esc(absenceText(path))}</div>`;
}

function clipTooltipThumbHtml(path) {
  const rec = recordFor(path);
  if (rec && rec.file_type === 'audio') return '';
  if (!_thumbCache.has(path)) return '<div class="tip-thumb-note">Loading…</div>';
  const pic = _thumbCache.get(path);
  if (pic) return `<img class="tip-thumb" alt="" src="${esc(pic)}">`;
  return `<div class="tip-thumb-note">${esc(absenceText(path))}</div>`;
}

function hideHoverThumb() {
  const el = byId('hover-thumb');
  if (el) el.innerHTML = '';
}

let hoverWired = false;
function wireHoverThumbnails() {
  const list = byId('sources-list');
  const el = byId('hover-thumb');
  if (!list || !el || hoverWired) return;
  hoverWired = true;
  const place = (ev) => {
    const r = el.getBoundingClientRect();
    const pos = I.hoverThumbPosition(ev.clientX, ev.clientY, r.width, r.height, window.innerWidth, window.innerHeight);
    el.style.left = `${pos.left}px`;
    el.style.top = `${pos.top}px`;
  };
  list.addEventListener('mouseover', (ev) => {
    const row = ev.target.closest && ev.target.closest('[data-path]');
    // An open context menu stays uncovered: no preview comes up until it closes.
    if (!row || (contextMenuOpen.provided && contextMenuOpen())) return;
    el.innerHTML = hoverThumbHtml(row.dataset.path);
    place(ev);
  });
  list.addEventListener('mousemove', (ev) => { if (el.innerHTML) place(ev); });
  list.addEventListener('mouseout', (ev) => {
    const row = ev.target.closest && ev.target.closest('[data-path]');
    if (row && !row.contains(ev.relatedTarget)) el.innerHTML = '';
  });
}

// ---- the window's drop events -------------------------------------------------------------

const DROP_PANELS = ['left-panel-ingest', 'center-panel-ingest'];
function dropHighlight(on) {
  for (const id of DROP_PANELS) {
    const p = byId(id);
    if (p) p.classList.toggle('drop-active', on);
  }
}

function installDropListener() {
  W.tobrelListen('file-drag-enter', () => dropHighlight(true));
  W.tobrelListen('file-drag-leave', () => dropHighlight(false));
  W.tobrelListen('file-drop', (ev) => {
    dropHighlight(false);
    const payload = ev && ev.payload;
    const paths = payload && Array.isArray(payload.paths) ? payload.paths.filter((p) => typeof p === 'string') : [];
    handleDroppedPaths(paths).catch((e) => console.warn('[intake] drop failed:', e));
  });
}

slots.installDropListener.provide(installDropListener);
slots.browseForFiles.provide(browseForFiles);
slots.preloadThumbnails.provide(preloadThumbnails);
slots.wireHoverThumbnails.provide(wireHoverThumbnails);
slots.clipTooltipThumbHtml.provide(clipTooltipThumbHtml);
slots.ingestInFlight.provide(() => _ingestInFlight > 0);

export { expandDroppedPaths as _expandDroppedPaths, dropWasOnlyDocuments as _dropWasOnlyDocuments, sayUnreadableDocuments as _sayUnreadableDocuments, handleDroppedPaths, hideHoverThumb, hoverThumbHtml as _hoverThumbHtml };
