// B-roll on the Ingest tab: the section at the end of the sources list, the block of picture cards
// in the timeline, the inspector, the menus, dragging a clip onto an interview, and the review
// drawer in which the editor answers "B-roll" or "Not B-roll". Decisions go to the queue in
// broll.js; every outside text reaches the markup escaped.
import { TobrelBrollLogic } from './broll-logic.js';
import { escapeHtml, safeHtml, trustedHtml } from '../escape.js';
import './broll.js';
import { byId, invoke } from '../page-kit.js';
import { SyncListen, VideoPlayback, syncListenToggle } from './sync-slots.js';
import { syncListenFrameStep } from './sync-listen.js';
import { BrollQueue } from './broll-slots.js';
import { brollRecord } from './broll-state.js';
import { brollHost, getCacheDir, renderTimeline } from './workspace-slots.js';
import { uiFoldIsOpen, uiFoldRemember } from './timeline-view.js';
import { plural } from '../page-logic.js';
import { currentTab } from '../shell/shell-state.js';
import { attachMenuCloser } from '../shell/slots.js';

const W = window;
const L = TobrelBrollLogic;
const Q = BrollQueue;
const html = safeHtml;
const raw = trustedHtml;
const fin = (x) => typeof x === 'number' && Number.isFinite(x);
const icon = (name) => raw(`<svg class="icon icon-14" aria-hidden="true"><use href="#i-${name}"/></svg>`);
const PAGE_SECS = 30;

const { optional, mod, hostCall } = L.pageCallers(W);
function host() { return brollHost; }
const block = brollRecord;
const groups = () => { const g = hostCall('groups'); return Array.isArray(g) ? g : []; };
const onIngest = () => currentTab() === undefined || currentTab() === 'ingest';
const foldOpen = (scope, id) => !!uiFoldIsOpen(scope, id, true);
const foldSet = (scope, id, open) => optional(uiFoldRemember, scope, id, open);
const nameOf = (c) => L.fileNameOf(c);
const dot = () => raw('<span class="brl-dot" aria-hidden="true"></span>');

// ---- pictures ---------------------------------------------------------------------------------

const frames = new Map();   // path → data URL, or null for "no picture"
const fetches = new Map();  // path → promise of the picture
let thumbRun = 0;

function frameOf(path) { const f = frames.get(path); return f || undefined; }
function forgetFrames(path) { frames.delete(path); fetches.delete(path); }
function fetchFrame(path) {
  if (frames.has(path)) return Promise.resolve(frames.get(path));
  if (fetches.has(path)) return fetches.get(path);
  const p = invoke('broll_thumbnails', { path, n: 1, small: true }).then(
    (list) => (Array.isArray(list) && typeof list[0] === 'string' && list[0].startsWith('data:image/') ? list[0] : null),
    () => null,
  ).then((url) => {
    if (fetches.get(path) === p) { frames.set(path, url); fetches.delete(path); }
    return url;
  });
  fetches.set(path, p);
  return p;
}
const embedded = (path) => { const c = Q.clipOf(path); return !!c && fin(c.frames) && c.frames > 0; };

// A clip the sorter has not embedded (no picture model, or sorting failed) still shows a
// picture: the frame grab the workspace makes of any video, until the sorter's own replaces it.
const grabs = new Map();  // path → promise of a data URL, or null
function fetchGrab(path) {
  if (grabs.has(path)) return grabs.get(path);
  const p = (async () => {
    try {
      const dir = getCacheDir.provided ? await getCacheDir() : null;
      if (!dir) return null;
      const jpg = await invoke('extract_frame_grab', { path, cacheDir: dir });
      if (typeof jpg !== 'string' || !jpg) return null;
      const url = await invoke('read_file_as_data_uri', { path: jpg, mimeType: 'image/jpeg' });
      return typeof url === 'string' && url.startsWith('data:image/') ? url : null;
    } catch (_) {
      return null;
    }
  })();
  grabs.set(path, p);
  return p;
}

async function ensureFrames(paths, callback) {
  let any = false;
  for (const p of paths || []) {
    if (frames.has(p) || !embedded(p)) continue;
    if (await fetchFrame(p)) any = true;
  }
  if (any && typeof callback === 'function') callback();
}

async function loadThumbs() {
  const el = byId('tl-broll');
  if (!el || el.classList.contains('is-folded')) return;
  const run = ++thumbRun;
  for (const card of el.querySelectorAll('.brl-card[data-path]')) {
    if (run !== thumbRun) return;
    const path = card.dataset.path;
    const box = card.querySelector('.brl-pic');
    const shown = box && box.querySelector('img');
    if (shown && !shown.hasAttribute('data-grab')) continue;
    const own = embedded(path);
    if (!own && shown) continue;
    const url = own ? await fetchFrame(path) : await fetchGrab(path);
    if (run !== thumbRun || !url) continue;
    const now = card.querySelector('.brl-pic');
    if (now) now.innerHTML = String(html`<img src="${url}" alt="" draggable="false"${raw(own ? '' : ' data-grab')}>`);
  }
}

// ---- selection --------------------------------------------------------------------------------

let sel = null;       // {kind: 'section' | 'clip', id}
let selPaths = [];

function clearSelection() {
  if (!sel && !selPaths.length) return;
  sel = null;
  selPaths = [];
  paintMarks();
}
function select(kind, id, ev) {
  hostCall('clearGroupSelection');
  const adding = kind === 'clip' && ev && (ev.metaKey || ev.ctrlKey || ev.shiftKey);
  if (adding) {
    selPaths = selPaths.includes(id) ? selPaths.filter((p) => p !== id) : selPaths.concat([id]);
    sel = { kind: 'clip', id };
  } else {
    sel = { kind, id };
    selPaths = kind === 'clip' ? [id] : [];
  }
  hostCall('renderSources');
  paintInspector();
  renderCanvas();
  if (!adding) {
    const first = kind === 'clip' ? id : L.canvasModel(block(), groups()).order[0];
    if (first) openInDrawer(first, { keepSelection: true });
  }
  const el = byId('tl-broll');
  if (el && el.scrollIntoView) el.scrollIntoView({ block: 'nearest' });
}
function paintMarks() {
  for (const el of document.querySelectorAll('[data-broll-path]')) {
    el.classList.toggle('is-selected', selPaths.includes(el.dataset.brollPath));
  }
  const head = document.querySelector('.brl-section-head');
  if (head) head.classList.toggle('is-selected', !!sel && sel.kind === 'section');
}

// ---- the sources section ----------------------------------------------------------------------

function renderSectionHtml() {
  const b = block();
  if (!b) return '';
  const m = L.sourcesModel(b, groups());
  if (!m.nClips) return '';
  const open = foldOpen('broll', 'section');
  const count = plural(m.nClips, 'clip');
  const needs = m.needs ? html`${dot()}<span class="brl-needs">${L.needWords(m.needs)}</span>` : '';
  const rows = open ? m.clips.map((x) => {
    const c = x.clip;
    const selected = selPaths.includes(c.path) ? ' is-selected' : '';
    const tag = x.tagName ? html`<span class="brl-tag">· ${x.tagName}</span>` : '';
    const dup = x.dups ? html`<span class="brl-dups">+${plural(x.dups, 'duplicate')}</span>` : '';
    return html`<div class="brl-row${selected}" data-broll-path="${c.path}" data-path="${c.path}"><span class="brl-kind">VID</span>${L.needsInput(c) ? dot() : ''}<span class="brl-name">${nameOf(c)}</span>${tag}${dup}<span class="brl-len">${L.runningLong(L.secsOf(c))}</span></div>`;
  }) : [];
  const head = html`<div class="brl-section-head${sel && sel.kind === 'section' ? ' is-selected' : ''}" data-bact="select-section"><button type="button" class="btn btn-quiet btn-tiny brl-fold" data-bact="fold-section" title="${open ? `Hide ${count}` : `Show ${count}`}" aria-label="${open ? `Hide ${count}` : `Show ${count}`}"><i class="tl-chevron${open ? '' : ' is-closed'}" aria-hidden="true"></i></button><span class="brl-title">B-roll</span><span class="brl-count">${count}${m.needs ? ' ·' : ''}</span>${needs}<button type="button" class="btn btn-quiet btn-tiny brl-remove-all" data-bact="remove-all" title="Remove all B-roll">×</button></div>`;
  return String(html`<div class="brl-section" id="broll-section">${head}${open ? html`<div class="brl-rows">${rows}</div>` : ''}</div>`);
}

function attach(list) {
  if (!list || list.dataset.brollWired) return;
  list.dataset.brollWired = '1';
  list.addEventListener('click', (ev) => {
    const t = ev.target;
    if (!t.closest || !t.closest('#broll-section')) return;
    if (swallowClick) { swallowClick = false; ev.stopPropagation(); return; }
    const act = t.closest('[data-bact]');
    const row = t.closest('.brl-row');
    if (act && act.dataset.bact === 'fold-section') {
      foldSet('broll', 'section', !foldOpen('broll', 'section'));
      hostCall('renderSources');
    } else if (act && act.dataset.bact === 'remove-all') {
      Q.removeAllBroll();
    } else if (row) {
      select('clip', row.dataset.path, ev);
    } else if (act && act.dataset.bact === 'select-section') {
      select('section', 'broll', ev);
    }
  });
  list.addEventListener('contextmenu', (ev) => {
    const t = ev.target;
    if (!t.closest || !t.closest('#broll-section')) return;
    ev.preventDefault();
    const row = t.closest('.brl-row');
    if (row) openClipMenu(ev, row.dataset.path);
    else if (t.closest('.brl-section-head')) openSectionMenu(ev);
  });
  list.addEventListener('mousedown', (ev) => {
    const row = ev.target.closest && ev.target.closest('#broll-section .brl-row');
    if (row) armDrag(ev, row.dataset.path, null);
  });
}

// ---- the timeline block -----------------------------------------------------------------------

let lastCount = 0;
function timelineBlockHtml() {
  const b = block();
  const m = b ? L.canvasModel(b, groups()) : null;
  lastCount = m ? m.order.length : 0;
  if (!lastCount) return '';
  const open = foldOpen('tl', 'broll');
  return String(html`<div class="brl-block${open ? '' : ' is-folded'}" id="tl-broll" data-broll-block="broll">${raw(blockInnerHtml(m, open))}</div>`);
}
function blockInnerHtml(m, open) {
  const s = Q.sortState();
  const state = L.blockStateWords(s);
  const needs = m.queue.length;
  const words = `${plural(m.order.length, 'clip')}${state ? ` · ${state}` : ''}`;
  const head = html`<div class="brl-block-head" data-bact="select-section"><span class="tl-name">B-roll</span><span class="tl-meta">${words}</span>${needs ? html`${dot()}<span class="brl-needs">${L.needWords(needs)}</span>` : ''}<button type="button" class="btn btn-quiet btn-tiny tl-fold" data-bact="fold-block" title="${open ? 'Fold this group' : 'Show this group’s clips'}"><i class="tl-chevron" aria-hidden="true"></i></button></div>`;
  if (!open) return String(head);
  const groupsHtml = m.groups.map((g) => {
    const n = g.items.length;
    const label = g.kind === 'needs' ? html`${dot()}<span>Needs your input · ${n}</span>`
      : g.kind === 'folder' ? html`<span>${g.label} · ${plural(n, 'clip')}</span>` : '';
    const cards = g.items.map((x) => cardHtml(x));
    return html`<div class="brl-cardgroup is-${g.kind}">${label ? html`<div class="brl-cardgroup-head">${label}</div>` : ''}<div class="brl-cards">${cards}</div></div>`;
  });
  return String(html`${head}<div class="brl-block-body">${groupsHtml}</div>`);
}
function cardHtml(x) {
  const c = x.clip;
  const pic = frameOf(c.path);
  const extra = `${x.tagName ? ` · ${x.tagName}` : ''}${x.dups ? ` · +${plural(x.dups, 'duplicate')}` : ''}`;
  const selected = selPaths.includes(c.path) ? ' is-selected' : '';
  return html`<div class="brl-card${selected}${face && face.path === c.path ? ' is-face' : ''}" data-path="${c.path}" data-broll-path="${c.path}" title="${nameOf(c)}"><div class="brl-pic">${pic ? html`<img src="${pic}" alt="" draggable="false">` : ''}</div><div class="brl-card-name">${L.needsInput(c) ? dot() : ''}<span>${nameOf(c)}</span></div><div class="brl-card-meta">${L.runningLong(L.secsOf(c))}${extra}</div></div>`;
}

function renderCanvas() {
  const el = byId('tl-broll');
  const b = block();
  const m = b ? L.canvasModel(b, groups()) : null;
  const n = m ? m.order.length : 0;
  if (!el || (n === 0) !== (lastCount === 0)) {
    lastCount = n;
    if (onIngest() || el || n) optional(renderTimeline);
    return;
  }
  try {
    el.innerHTML = blockInnerHtml(m, !el.classList.contains('is-folded'));
  } catch (e) {
    console.warn('[broll] B-roll block render failed:', e);
    return;
  }
  timelineDrawn();
}
function timelineDrawn() {
  const el = byId('tl-broll');
  if (!el) return;
  wireBlock(el.parentElement);
  const selected = el.querySelector('.brl-card.is-selected');
  if (selected && selected.scrollIntoView) selected.scrollIntoView({ block: 'nearest' });
  loadThumbs();
}
function afterTimelineRender() { timelineDrawn(); }

function wireBlock(container) {
  if (!container || container.dataset.brollWired) return;
  container.dataset.brollWired = '1';
  container.addEventListener('click', (ev) => {
    const el = ev.target.closest && ev.target.closest('#tl-broll');
    if (!el) return;
    ev.stopPropagation();
    if (swallowClick) { swallowClick = false; return; }
    const act = ev.target.closest('[data-bact]');
    const card = ev.target.closest('.brl-card');
    if (act && act.dataset.bact === 'fold-block') {
      const open = el.classList.contains('is-folded');
      foldSet('tl', 'broll', open);
      el.classList.toggle('is-folded', !open);
      renderCanvas();
    } else if (card) select('clip', card.dataset.path, ev);
    else if (act && act.dataset.bact === 'select-section') select('section', 'broll', ev);
  });
  container.addEventListener('contextmenu', (ev) => {
    const el = ev.target.closest && ev.target.closest('#tl-broll');
    if (!el) return;
    ev.preventDefault();
    ev.stopPropagation();
    const card = ev.target.closest('.brl-card');
    if (card) openClipMenu(ev, card.dataset.path); else openSectionMenu(ev);
  });
  container.addEventListener('mousedown', (ev) => {
    const card = ev.target.closest && ev.target.closest('#tl-broll .brl-card');
    if (card) armDrag(ev, card.dataset.path, frameOf(card.dataset.path));
  });
}

// Arrow keys walk the cards while the block is selected.
function onBlockKey(ev) {
  if (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight') return;
  if (!sel || face || !onIngest() || ev.metaKey || ev.ctrlKey || ev.altKey) return;
  if (byId('confirm-modal-overlay') || typing(ev.target)) return;
  const order = L.canvasModel(block(), groups()).order;
  if (!order.length) return;
  ev.preventDefault();
  const at = sel.kind === 'clip' ? order.indexOf(sel.id) : -1;
  let next;
  if (at < 0) next = 0; else next = Math.max(0, Math.min(order.length - 1, at + (ev.key === 'ArrowRight' ? 1 : -1)));
  sel = { kind: 'clip', id: order[next] };
  selPaths = [order[next]];
  hostCall('renderSources');
  paintInspector();
  renderCanvas();
}
const typing = (t) => !!t && !!t.tagName && (/^(input|textarea|select)$/i.test(t.tagName) || !!t.isContentEditable);

// ---- the inspector ----------------------------------------------------------------------------

function row(label, value) { return html`<div class="insp-row"><span class="insp-label">${label}</span><span class="insp-value">${value}</span></div>`; }
function paintInspector() {
  const content = byId('inspector-content');
  if (!content || !sel) return;
  const b = block();
  if (!b) return;
  if (sel.kind === 'section') {
    const m = L.sourcesModel(b, groups());
    const all = m.clips.map((x) => x.clip);
    hostCall('setInspectorHead', 'B-roll', 'All B-roll');
    const facts = Q.runFacts();
    const s = Q.sortState();
    let progress = '';
    if (facts.classify) {
      progress = html`<div class="brl-progress"><div class="brl-progress-title">Checking for B-roll</div><div>${facts.classify.done} of ${plural(facts.classify.total, 'clip')}</div></div>`;
    } else if (s.running) {
      const eta = fin(s.etaSecs) ? ` · ${L.etaWordsOf(s.etaSecs)}` : '';
      progress = html`<div class="brl-progress"><div class="brl-progress-title">Sorting B-roll</div><div>${s.done} of ${plural(s.total, 'clip')}${eta}</div>${facts.running ? html`<button type="button" class="btn btn-secondary btn-small" data-bact="stop">Stop</button>` : ''}</div>`;
    }
    content.innerHTML = String(html`<div class="brl-insp">${progress}${row('Clips', String(m.nClips))}${row('Running time', L.runningLong(all.reduce((n, c) => n + L.secsOf(c), 0)))}${row('Format', L.formatWords(all))}${row('Shot', L.shotWords(all))}${m.needs ? row('Needs your input', String(m.needs)) : ''}<p class="insp-note">Is it B-roll, or a talking head that belongs in an interview? Drag a clip onto an interview, or right-click it. Tobrel sorts the B-roll into bins on the Analysis page.</p></div>`);
    const stopBtn = content.querySelector('[data-bact="stop"]');
    if (stopBtn) stopBtn.addEventListener('click', () => Q.stop());
    return;
  }
  const c = Q.clipOf(sel.id);
  if (!c) { hostCall('inspectorEmpty'); return; }
  hostCall('setInspectorHead', 'Clip', nameOf(c));
  const g = c.subject_tag ? groups().find((x) => x.id === c.subject_tag) : null;
  const status = c.needs_input ? row('Status', 'Needs your input') : c.subject_tag ? row('Filed as', `B-roll of ${L.subjectName(g)}`) : '';
  const speech = c.needs_input && fin(c.speech_fraction)
    ? html`${row('Speech', `${Math.round(c.speech_fraction * 100)} % of ${L.runningLong(L.secsOf(c))}`)}${row('Sound roll', 'none overlaps')}` : '';
  const noteText = c.needs_input ? html`<p class="insp-note">If you add it to an interview as a camera, it is synced against that recorder and can carry the transcription. If it is B-roll, Tobrel sorts it with the rest; “B-roll of” a person keeps it B-roll and files it under them.</p>` : '';
  content.innerHTML = String(html`<div class="brl-insp">${status}${speech}<div class="brl-clipline">${L.clipLine(c)}</div>${row('Full path', c.path)}${noteText}</div>`);
}

// ---- menus ------------------------------------------------------------------------------------

let menuEl = null;
function closeMenu() { if (menuEl && menuEl.isConnected) menuEl.remove(); menuEl = null; }
function showMenu(ev, inner, wire) {
  closeMenu();
  const m = document.createElement('div');
  m.className = 'ctx-menu brl-menu';
  m.setAttribute('role', 'menu');
  m.innerHTML = String(inner);
  document.body.appendChild(m);
  menuEl = m;
  place(m, ev.clientX, ev.clientY);
  m.addEventListener('click', (e) => {
    const item = e.target.closest && e.target.closest('[data-mi]');
    if (!item || item.classList.contains('is-disabled')) return;
    e.stopPropagation();
    wire(item, m);
  });
  optional(attachMenuCloser, m, { scrollRoots: [byId('timeline-container'), byId('sources-list')], onClose: () => { if (menuEl === m) menuEl = null; } });
  return m;
}
function place(m, x, y) {
  const r = m.getBoundingClientRect();
  const left = Math.max(8, Math.min(x, window.innerWidth - r.width - 8));
  const top = Math.max(8, Math.min(y, window.innerHeight - r.height - 8));
  m.style.left = `${left}px`;
  m.style.top = `${top}px`;
}
const item = (id, text, extra) => html`<button type="button" class="ctx-item" role="menuitem" data-mi="${id}"${raw(extra || '')}><span class="ctx-label">${text}</span></button>`;
const label = (t) => html`<div class="ctx-heading">${t}</div>`;
const divider = () => raw('<div class="ctx-sep" role="separator"></div>');

function actOn(path) { return selPaths.length > 1 && selPaths.includes(path) ? selPaths.slice() : [path]; }
function groupLabel(g) {
  const n = (g.subject_name || '').trim();
  return n || hostCall('unnamedLabel') || 'Unnamed';
}
function cameraGroups() { const u = host().UNPLACED || 'Unplaced'; return groups().filter((g) => (g.subject_name || '').trim() !== u); }

function notBrollMenuHtml() {
  const gs = cameraGroups();
  return html`${label('It is a talking head: add it to an interview')}${gs.map((g) => item('camera', `${groupLabel(g)}'s ${hostCall('groupNoun', g) || 'interview'} · as a camera`, ` data-gid="${escapeHtml(g.id)}"`))}${item('new-subject', 'New subject…')}${divider()}${label('It is B-roll of a person: keep it B-roll, filed under them')}${gs.map((g) => item('subject', `B-roll of ${groupLabel(g)}`, ` data-gid="${escapeHtml(g.id)}"`))}`;
}

function openClipMenu(ev, path) {
  const c = Q.clipOf(path);
  if (!c) return;
  const paths = actOn(path);
  const anyNeeds = paths.some((p) => { const x = Q.clipOf(p); return x && x.needs_input; });
  const inner = html`${label(nameOf(c))}${anyNeeds ? item('confirm', 'B-roll') : ''}${item('not', 'Not B-roll ›')}${item('reveal', 'Reveal in the file manager')}${item('remove', paths.length > 1 ? `Remove ${paths.length} clips from project` : 'Remove from project')}`;
  showMenu(ev, inner, (it, m) => {
    const what = it.dataset.mi;
    if (what === 'not') { m.innerHTML = String(notBrollMenuHtml()); place(m, ev.clientX, ev.clientY); return; }
    closeMenu();
    if (what === 'confirm') Q.confirmBroll(paths.filter((p) => { const x = Q.clipOf(p); return x && x.needs_input; }));
    else if (what === 'reveal') invoke('reveal_in_finder', { path: paths[0] }).then(null, () => {});
    else if (what === 'remove') Q.removeFromProject(paths);
    else notBrollChoice(what, it.dataset.gid, paths);
  });
}
function notBrollChoice(what, gid, paths) {
  if (what === 'camera') Q.notBrollAsCamera(paths, gid);
  else if (what === 'new-subject') Q.notBrollNewSubject(paths);
  else if (what === 'subject') Q.brollOfSubject(paths, gid);
}

function openSectionMenu(ev) {
  const s = Q.sortState();
  const f = Q.runFacts();
  const idle = !f.waiting.length && !s.unsorted;
  const b = block();
  const inner = html`${label('B-roll')}${item('sort', `Sort B-roll${idle ? ' (nothing waiting)' : ''}`)}${f.running ? item('stop', 'Stop sorting') : ''}${b && b.clips.length ? item('remove-all', 'Remove all B-roll from this project') : ''}`;
  showMenu(ev, inner, (it) => {
    closeMenu();
    if (it.dataset.mi === 'sort') Q.resume();
    else if (it.dataset.mi === 'stop') Q.stop();
    else if (it.dataset.mi === 'remove-all') Q.removeAllBroll();
  });
}

function openMoveMenu(ev, paths) {
  const b = block();
  if (!b) return;
  const single = paths.length === 1 ? Q.clipOf(paths[0]) : null;
  const bins = L.orderBins(b.bins).filter((x) => !single || x.id !== single.bin_id);
  const inner = html`${label('Move to bin')}${bins.map((x) => item('bin', x.name, ` data-bin="${escapeHtml(x.id)}"`))}${item('new-bin', 'New bin…')}`;
  showMenu(ev, inner, (it) => {
    closeMenu();
    if (it.dataset.mi === 'bin') Q.moveToBin(paths, it.dataset.bin);
    else Q.newBinFromSelection(paths);
  });
}

function moveToBrollItemsHtml(subjectName) {
  const n = (subjectName || '').trim();
  return String(html`<div class="ctx-heading">Move to B-roll</div><button type="button" class="ctx-item" data-broll="plain"><span class="ctx-label">as B-roll</span></button>${n ? html`<button type="button" class="ctx-item" data-broll="subject"><span class="ctx-label">as B-roll of ${n}</span></button>` : ''}`);
}

// ---- dragging onto an interview ---------------------------------------------------------------

let drag = null;
let swallowClick = false;
function armDrag(ev, path, picture) {
  if (ev.button !== 0 || ev.ctrlKey) return;
  if (ev.target.closest('button, input, textarea, .ctx-menu, .brl-remove-all')) return;
  drag = { path, picture, x: ev.clientX, y: ev.clientY, started: false, paths: null, ghost: null, target: null, raf: 0, lastY: 0, lastX: 0 };
  document.addEventListener('mousemove', onDragMove, true);
  document.addEventListener('mouseup', onDragUp, true);
}
function dragTargetAt(x, y) {
  const el = document.elementFromPoint(x, y);
  const g = el && el.closest && el.closest('.group-block[data-group-id], .tl-block[data-group-id]');
  if (!g) return null;
  const group = groups().find((x2) => x2.id === g.dataset.groupId);
  if (!group || (group.subject_name || '').trim() === (host().UNPLACED || 'Unplaced')) return null;
  return { el: g, id: group.id };
}
function onDragMove(ev) {
  if (!drag) return;
  if (!drag.started) {
    if (Math.hypot(ev.clientX - drag.x, ev.clientY - drag.y) <= 4) return;
    drag.started = true;
    drag.paths = actOn(drag.path);
    const g = document.createElement('div');
    g.className = 'brl-ghost';
    const c = Q.clipOf(drag.path);
    g.innerHTML = String(drag.paths.length > 1 ? html`${drag.paths.length} clips` : drag.picture ? html`<img src="${drag.picture}" alt="">` : html`${c ? nameOf(c) : ''}`);
    document.body.appendChild(g);
    drag.ghost = g;
    drag.raf = requestAnimationFrame(autoScroll);
  }
  drag.lastX = ev.clientX;
  drag.lastY = ev.clientY;
  drag.ghost.style.left = `${ev.clientX + 12}px`;
  drag.ghost.style.top = `${ev.clientY + 12}px`;
  const t = dragTargetAt(ev.clientX, ev.clientY);
  if (drag.target && (!t || t.el !== drag.target.el)) drag.target.el.classList.remove('is-broll-target');
  if (t) t.el.classList.add('is-broll-target');
  drag.target = t;
}
function autoScroll() {
  if (!drag || !drag.started) return;
  for (const id of ['timeline-container', 'sources-list']) {
    const el = byId(id);
    if (!el) continue;
    const r = el.getBoundingClientRect();
    if (drag.lastX < r.left || drag.lastX > r.right) continue;
    if (drag.lastY - r.top < 40 && drag.lastY >= r.top) el.scrollTop -= 10;
    else if (r.bottom - drag.lastY < 40 && drag.lastY <= r.bottom) el.scrollTop += 10;
  }
  drag.raf = requestAnimationFrame(autoScroll);
}
function endDrag() {
  if (!drag) return;
  document.removeEventListener('mousemove', onDragMove, true);
  document.removeEventListener('mouseup', onDragUp, true);
  if (drag.raf) cancelAnimationFrame(drag.raf);
  if (drag.ghost) drag.ghost.remove();
  if (drag.target) drag.target.el.classList.remove('is-broll-target');
  drag = null;
}
function onDragUp(ev) {
  if (!drag) return;
  const d = drag;
  const t = d.started ? dragTargetAt(ev.clientX, ev.clientY) : null;
  if (d.started) swallowClick = true;
  endDrag();
  if (t) Q.notBrollAsCamera(d.paths, t.id);
  if (d.started) setTimeout(() => { swallowClick = false; }, 0);
}

// ---- the review drawer ------------------------------------------------------------------------

let face = null; // {path, pageStart, raf}

function faceLists() {
  const m = L.canvasModel(block(), groups());
  return { queue: m.queue, list: m.list };
}
function faceGeom(clip, pageStart) {
  const dur = L.secsOf(clip) || 1;
  const win = Math.min(PAGE_SECS, dur);
  const start = Math.max(0, Math.min(fin(pageStart) ? pageStart : 0, Math.max(0, dur - win)));
  const fps = L.clipFps(clip);
  const clock = L.clipClock(clip);
  const geom = { mode: 'broll', clipPath: clip.path, clipName: nameOf(clip), clipDur: dur, refPath: null, refLabel: null, refDur: 0, winStart: start, winSpan: win, lockSecs: 0, getLock: () => 0, fps };
  if (clock.anchorSecs !== null) geom.tcDisplay = clock;
  return geom;
}
function publishStage(geom, file) {
  mod(SyncListen, 'setStage', geom);
  mod(VideoPlayback, 'setStage', geom, { file, refFile: null });
}
function clearStages() {
  mod(SyncListen, 'stop', 'broll-face');
  mod(SyncListen, 'clearStage');
  mod(VideoPlayback, 'clearStage');
}

function openInDrawer(path, options) {
  const c = Q.clipOf(path);
  if (!c || c.duplicate_of) return false;
  const o = options || {};
  if (!face) hostCall('drawerEnter'); else mod(SyncListen, 'stop', 'clip-switch');
  if (!o.keepSelection) { sel = { kind: 'clip', id: path }; selPaths = [path]; }
  face = { path, pageStart: 0, raf: 0 };
  const el = byId('sync-brollface');
  if (!el) return false;
  el.hidden = false;
  el.style.display = 'flex';
  drawFace();
  hostCall('adoptChrome', true);
  hostCall('drawerGold');
  republishFace();
  if (!face.raf) face.raf = requestAnimationFrame(faceTick);
  renderCanvas();
  return true;
}
function republishFace() {
  if (!face) return;
  const c = Q.clipOf(face.path);
  if (!c) return;
  publishStage(faceGeom(c, face.pageStart), c.file || null);
}

function drawFace() {
  const el = byId('sync-brollface');
  if (!el || !face) return;
  const c = Q.clipOf(face.path);
  if (!c) { leaveFace(); return; }
  const { queue, list } = faceLists();
  const inQueue = !!c.needs_input;
  const walk = inQueue ? queue : list;
  const at = walk.indexOf(c.path);
  const silent = L.silentClip(c);
  const why = inQueue ? html`<div class="brl-side-card"><div class="brl-side-title">Why it is asking</div><p>${fin(c.speech_fraction)
    ? `Someone is talking for ${Math.round(c.speech_fraction * 100)} % of this clip and no sound roll overlaps it. A talking head with no recorder looks like this. B-roll where people talk also looks like this.`
    : 'This clip could not be heard, and no sound roll overlaps it.'}</p></div>` : '';
  const buttons = inQueue
    ? html`<button type="button" class="btn btn-secondary btn-small brollface-not" data-fact="not">Not B-roll</button><button type="button" class="btn btn-primary btn-small brollface-confirm" data-fact="confirm">B-roll</button>`
    : html`<button type="button" class="btn btn-secondary btn-small brollface-not" data-fact="not">Not B-roll</button>`;
  try {
    el.innerHTML = String(html`<div class="brollface-bar"><button type="button" class="btn btn-quiet btn-small" data-fact="back">${icon('arrow-left')}All B-roll</button><span class="brollface-name">${nameOf(c)}</span>${inQueue ? html`<span class="badge badge-warn">Needs your input</span>` : ''}<span class="brollface-pos">clip ${at + 1} of ${walk.length}</span>${inQueue ? html`<span class="brollface-hint">← → walk the queue</span>` : ''}<span id="brollface-hdrctl" class="brollface-hdrctl"></span></div>` +
      html`<div class="brollface-main"><div id="brollface-vidcol" class="brollface-vidcol"></div><div class="brollface-side">${why}<div class="brl-side-card"><div class="brl-side-title">Clip</div><div>${L.clipLine(c)}</div><div>${L.shotWords([c])}</div><div>${L.formatWords([c])}</div></div></div></div>` +
      html`<div class="brollface-transport"><button type="button" class="btn btn-quiet btn-icon brollface-play" data-fact="play" title="Play">${icon('play')}</button><button type="button" class="btn btn-quiet btn-icon" data-fact="back1" title="Step the playhead one frame back">${icon('skip-back')}</button><button type="button" class="btn btn-quiet btn-icon" data-fact="fwd1" title="Step the playhead one frame forward">${icon('skip-forward')}</button><span class="tc brollface-tc">--:--:--:--</span><span class="brollface-sound">${silent ? 'picture only' : 'this clip’s own sound'}</span><span class="brollface-msg"></span></div>` +
      html`<div class="brollface-seek" data-fact="seek" title="Click to play from here"><div class="brollface-seek-fill"></div></div>` +
      html`<div class="brollface-foot"><span class="brollface-caption">space · ← → prev/next clip${silent ? ' · no sound in this clip' : ''}</span><span class="brollface-actions">${buttons}</span></div>`);
  } catch (e) {
    console.warn('[broll] face render failed:', e);
    return;
  }
  if (!el.dataset.wired) {
    el.dataset.wired = '1';
    el.addEventListener('click', onFaceClick);
  }
}

function onFaceClick(ev) {
  if (!face) return;
  const act = ev.target.closest && ev.target.closest('[data-fact]');
  if (!act) return;
  const c = Q.clipOf(face.path);
  if (!c) return;
  switch (act.dataset.fact) {
    case 'back': leaveFace(); break;
    case 'play': optional(syncListenToggle); break;
    case 'back1': optional(syncListenFrameStep, -1, ev); break;
    case 'fwd1': optional(syncListenFrameStep, 1, ev); break;
    case 'seek': seekFace(fractionIn(act, ev)); break;
    case 'confirm': confirmInFace(c); break;
    case 'not': notMenuInFace(ev, c); break;
    default: break;
  }
}
const fractionIn = (el, ev) => { const r = el.getBoundingClientRect(); return r.width > 0 ? Math.max(0, Math.min(1, (ev.clientX - r.left) / r.width)) : 0; };

function seekFace(frac) {
  const c = Q.clipOf(face.path);
  if (!c) return;
  const dur = L.secsOf(c) || 1;
  const win = Math.min(PAGE_SECS, dur);
  const t = frac * dur;
  const playing = !!mod(SyncListen, 'isPlaying');
  if (t < face.pageStart || t > face.pageStart + win) {
    face.pageStart = Math.max(0, Math.min(t - win / 2, dur - win));
    republishFace();
  }
  mod(SyncListen, 'seekToFraction', (t - face.pageStart) / win);
  if (playing && !mod(SyncListen, 'isPlaying')) optional(syncListenToggle);
}

// The next clip of the walk as it was: the one after, else the one before, else none.
function neighbour(walk, path) {
  const i = walk.indexOf(path);
  if (i < 0) return null;
  return walk[i + 1] || walk[i - 1] || null;
}
function confirmInFace(c) {
  const { queue } = faceLists();
  const next = neighbour(queue, c.path);
  Q.confirmBroll([c.path]);
  openInDrawer(next || c.path, {});
}
function notMenuInFace(ev, c) {
  const inQueue = !!c.needs_input;
  const { queue, list } = faceLists();
  const walk = inQueue ? queue : list;
  const next = neighbour(walk, c.path);
  showMenu(ev, notBrollMenuHtml(), (it) => {
    closeMenu();
    const what = it.dataset.mi;
    notBrollChoice(what, it.dataset.gid, [c.path]);
    if (what === 'subject') {
      if (inQueue && next) openInDrawer(next, {}); else openInDrawer(c.path, {});
    } else if (next) openInDrawer(next, {});
    else leaveFace();
  });
}

function walkFace(step) {
  const c = Q.clipOf(face.path);
  if (!c) return;
  const { queue, list } = faceLists();
  const walk = c.needs_input ? queue : list;
  const i = walk.indexOf(c.path);
  const next = walk[Math.max(0, Math.min(walk.length - 1, i + step))];
  if (next && next !== c.path) openInDrawer(next, {});
}

function onFaceKey(ev) {
  if (!face || !onIngest() || ev.metaKey || ev.ctrlKey || ev.altKey || byId('confirm-modal-overlay') || typing(ev.target)) return;
  if (ev.key === ' ') { ev.preventDefault(); ev.stopImmediatePropagation(); optional(syncListenToggle); }
  else if (ev.key === 'ArrowLeft' || ev.key === 'ArrowRight') { ev.preventDefault(); ev.stopImmediatePropagation(); walkFace(ev.key === 'ArrowRight' ? 1 : -1); }
  else if (ev.key === 'k' || ev.key === 'K') { ev.preventDefault(); mod(SyncListen, 'stop', 'key'); }
}

function faceTick() {
  if (!face) return;
  try {
    const el = byId('sync-brollface');
    const c = Q.clipOf(face.path);
    if (el && c) {
      const head = mod(SyncListen, 'playhead');
      const dur = L.secsOf(c) || 1;
      const fill = el.querySelector('.brollface-seek-fill');
      if (fill) fill.style.width = `${fin(head) ? Math.max(0, Math.min(100, (head / dur) * 100)) : 0}%`;
      const tcEl = el.querySelector('.brollface-tc');
      const tc = L.clipTcText(c, head);
      if (tcEl && tcEl.textContent !== tc) tcEl.textContent = tc;
      const play = el.querySelector('.brollface-play');
      if (play) play.classList.toggle('is-playing', !!mod(SyncListen, 'isPlaying'));
      const msg = mod(SyncListen, 'message');
      const msgEl = el.querySelector('.brollface-msg');
      if (msgEl && msg && msgEl.textContent !== msg.text) { msgEl.textContent = msg.text; msgEl.classList.toggle('is-warn', msg.kind === 'warn'); }
    }
  } catch (e) {
    console.warn('[broll] face render failed:', e);
  }
  face.raf = requestAnimationFrame(faceTick);
}

function stopFaceTick() { if (face && face.raf) cancelAnimationFrame(face.raf); }
function leaveFace() {
  if (!face) return;
  hostCall('drawerLeave');
  drawerFaceHidden();
}
function drawerFaceHidden() {
  if (!face) return;
  stopFaceTick();
  face = null;
  clearStages();
  const el = byId('sync-brollface');
  if (el) { el.hidden = true; el.style.display = 'none'; el.innerHTML = ''; }
  renderCanvas();
}

// ---- the module's life ------------------------------------------------------------------------

function repaint() {
  if (typeof document === 'undefined') return;
  renderCanvas();
  if (sel) {
    if (sel.kind === 'clip' && !Q.clipOf(sel.id)) { sel = null; selPaths = []; hostCall('inspectorEmpty'); } else paintInspector();
  }
  if (face) { if (Q.clipOf(face.path) && !Q.clipOf(face.path).duplicate_of) drawFace(); else leaveFace(); }
}
function forgetPaths(paths) {
  for (const p of paths || []) forgetFrames(p);
  selPaths = selPaths.filter((p) => !paths.includes(p));
  if (sel && sel.kind === 'clip' && paths.includes(sel.id)) sel = null;
  if (face && paths.includes(face.path)) leaveFace();
}
function closeAll() {
  closeMenu();
  endDrag();
  leaveFace();
  frames.clear();
  fetches.clear();
  sel = null;
  selPaths = [];
}
function tabChanged(name) {
  closeMenu();
  endDrag();
  if (name !== 'ingest' && face) mod(SyncListen, 'stop', 'tab');
  return false;
}
function footerPart() {
  const b = block();
  const n = b ? L.visibleClips(b, groups()).length : 0;
  return n ? ` · ${plural(n, 'B-roll clip')}` : '';
}

Object.assign(Q, {
  renderSectionHtml, attach, timelineBlockHtml, afterTimelineRender, timelineDrawn, renderCanvas, loadThumbs, select,
  clearSelection, paintInspector, openInDrawer, leaveFace, drawerFaceHidden, republishFace, faceGeom, openMoveMenu,
  moveToBrollItemsHtml, ensureFrames, frameOf, forgetFrames, forgetPaths, tabChanged, repaint, closeAll, footerPart,
  faceOpen: () => (face ? face.path : null), selection: () => ({ sel, paths: selPaths.slice() }),
  openClipMenu, openSectionMenu,
});

if (typeof document !== 'undefined') {
  document.addEventListener('keydown', (ev) => { if (face) onFaceKey(ev); else onBlockKey(ev); }, true);
  window.addEventListener('blur', () => endDrag());
  document.addEventListener('visibilitychange', () => { if (document.hidden) endDrag(); });
  document.addEventListener('keydown', (ev) => { if (ev.key === 'Escape' && drag) endDrag(); });
}
