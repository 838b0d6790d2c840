// B-roll on the Analysis tab: the left panel entry, the view with one card per bin, the bin
// inspector, the strip of suggested clips on a concept card, and a clip player in the inspector.
// Everything is read from the block through BrollQueue and changed only through it.
import { TobrelBrollLogic } from '../ingest/broll-logic.js';
import { safeHtml, trustedHtml } from '../escape.js';
import { byId } from '../page-kit.js';
import { _brollExportOn } from '../export/export.js';
import { SyncListen, VideoPlayback, syncListenToggle, clipFocusRerenderForView } from '../ingest/sync-slots.js';
import { syncListenFrameStep } from '../ingest/sync-listen.js';
import { _projectIsScripted } from '../ingest/scripted-slots.js';
import * as Slots from '../ingest/broll-slots.js';
import { brollRecord } from '../ingest/broll-state.js';
import { uiFoldIsOpen, uiFoldRemember } from '../ingest/timeline-view.js';
import { interviewGroups } from '../ingest/workspace.js';
import { plural } from '../page-logic.js';
import { currentTab } from '../shell/shell-state.js';
import { switchTab } from '../shell/slots.js';
import { _getAnalysisView, _playerPlayOnClickEnabled, playerState, renderAnalysisSurface, renderMergedCards, switchAnalysisView, switchInspectorTab } from './slots.js';
import { _getAuditionPlayback } from './hero-audition.js';
import { playerStopAll } from './player.js';

const W = window;
const L = TobrelBrollLogic;
const html = safeHtml;
const raw = trustedHtml;
const fin = (x) => typeof x === 'number' && Number.isFinite(x);
const icon = (name) => raw(`<svg class="icon icon-14" aria-hidden="true"><use href="#i-${name}"/></svg>`);
const Q = () => Slots.BrollQueue;
const NOTE = 'Names are Tobrel\u2019s guess at what is in the shot. Rename anything; move a clip to another bin; nothing here is rated or ordered by taste.';

const { optional, mod } = L.pageCallers(W);
const block = brollRecord;
const groups = () => { const g = interviewGroups(); return Array.isArray(g) ? g : []; };
const nameOf = (c) => L.fileNameOf(c);

// ---- what the view is drawn from --------------------------------------------------------------

function hasBroll() {
  const b = Q() && Q().blockForSave ? Q().blockForSave() : null;
  return !!b && (b.clips || []).some((c) => c && !c.duplicate_of);
}
function cards() {
  const c = Q() && Q().conceptCards ? Q().conceptCards() : [];
  return Array.isArray(c) ? c : [];
}
function pairedTitles() {
  const b = block();
  const out = [];
  for (const card of cards()) {
    const key = L.keyOf(card.title);
    if (key && !out.includes(key) && L.suggestionsFor(b, key).length >= 2) out.push(key);
  }
  return out;
}
function viewModel() {
  const m = L.sectionModel(block(), groups());
  const rows = m.rows.filter((r) => r.kind !== 'needs');
  const unsortedAt = rows.findIndex((r) => r.kind === 'unsorted');
  const unsorted = unsortedAt >= 0 ? rows.splice(unsortedAt, 1)[0] : null;
  if (unsorted) rows.push(unsorted);
  const s = Q().sortState();
  return { rows, nClips: m.nClips, nBins: m.nBins, needs: m.needs, unsorted: unsorted ? unsorted.items.length : 0, sorting: s.running ? s : null, paired: pairedTitles().length, model: m };
}

// The analysis view in charge; the concept editor owns it when it is loaded.
let ownView = 'concept';
function currentView() {
  if (_getAnalysisView.provided) { try { return _getAnalysisView(); } catch (_) { return null; } }
  return ownView;
}
function showView(name) {
  if (switchAnalysisView.provided) { optional(switchAnalysisView, name); return; }
  ownView = name;
  const own = { concept: 'analysis-concepts', subject: 'analysis-by-subject', script: 'analysis-by-script', transcript: 'analysis-transcript-view' };
  for (const [view, id] of Object.entries(own)) {
    const el = byId(id);
    if (el) el.hidden = view !== name;
  }
  const view = byId('analysis-broll');
  if (view) view.hidden = name !== 'broll';
  for (const b of document.querySelectorAll('#results-view-toggle .seg-btn')) b.classList.toggle('active', b.id === `btn-view-${name}`);
  if (name === 'broll') renderBrollView(); else optional(renderAnalysisSurface);
  brollRefreshLeftBlock();
}

// ---- view button and left panel ---------------------------------------------------------------

function brollViewRefreshToggle() {
  const btn = byId('btn-view-broll');
  const scripted = !!optional(_projectIsScripted);
  const show = hasBroll() && !scripted;
  if (btn) btn.hidden = !show;
  if (!show && currentView() === 'broll') showView('concept');
}

function leftCountWords() {
  const b = block();
  const m = L.sectionModel(b, groups());
  const unsorted = (b ? b.clips : []).some(L.isUnsorted);
  if (b && !b.sorted_at && unsorted) return Q().sortState().running ? 'sorting…' : 'not sorted yet';
  return plural(m.nBins, 'bin');
}
function brollLeftBlockHtml() {
  if (!hasBroll()) return '';
  const m = L.sectionModel(block(), groups());
  const active = currentView() === 'broll' ? ' is-active' : '';
  const needs = m.needs ? html`<button type="button" class="brlv-entry" data-vact="needs" title="Answer it in the drawer at Ingest"><span>Needs your input</span><span class="brlv-entry-count">${m.needs} · at Ingest</span></button>` : '';
  return String(html`<div class="brlv-left" id="brlv-left"><div class="brlv-left-label">B-roll</div><button type="button" class="brlv-entry${active}" data-vact="all" title="Show the B-roll bins"><span>All B-roll</span><span class="brlv-entry-count">${leftCountWords()}</span></button>${needs}</div>`);
}
function brollRefreshLeftBlock() {
  const list = byId('analysis-subject-list');
  if (!list) return;
  const old = byId('brlv-left');
  const markup = brollLeftBlockHtml();
  if (old) { if (markup) old.outerHTML = markup; else old.remove(); } else if (markup) list.insertAdjacentHTML('beforeend', markup);
  wireLeft(list);
}
function wireLeft(list) {
  if (list.dataset.brollWired) return;
  list.dataset.brollWired = '1';
  list.addEventListener('click', (ev) => {
    const act = ev.target.closest && ev.target.closest('#brlv-left [data-vact]');
    if (!act) return;
    if (act.dataset.vact === 'all') showView('broll');
    else if (act.dataset.vact === 'needs') {
      const first = L.canvasModel(block(), groups()).queue[0];
      if (first) openAtIngest(first);
    }
  });
}

// ---- the view ---------------------------------------------------------------------------------

let selectedRow = null;
let renaming = null;
let drawPass = 0;
const foldOpen = (id) => !!uiFoldIsOpen('broll-an', id, true);

function summaryHtml(vm) {
  const sorting = vm.sorting ? html`<div class="brlv-sorting">${L.sortingLine(vm.sorting)}</div>` : '';
  const caption = ['named from the picture'];
  if (vm.needs) caption.push(`${vm.needs} need${vm.needs === 1 ? 's' : ''} your input at Ingest`);
  if (vm.paired) caption.push(`${plural(vm.paired, 'concept')} ${vm.paired === 1 ? 'carries' : 'carry'} suggested B-roll`);
  return html`<div class="brlv-summary">${sorting}<div class="brlv-head-words">${L.summarySentence(vm.model)}</div><div class="brlv-caption">${caption.join(' · ')}</div><div class="brlv-note">${NOTE}</div></div>`;
}
function metaWords(row) {
  const clips = row.items.map((x) => x.clip);
  if (row.kind === 'unsorted') return plural(clips.length, 'clip');
  const parts = [plural(clips.length, 'clip'), L.runningLong(row.secs)];
  const fmt = L.formatWords(clips);
  if (fmt !== '—') parts.push(fmt);
  const shot = L.shotWords(clips);
  if (shot !== '—') parts.push(shot.split(' · ')[0]);
  return parts.join(' · ') + (row.kind === 'other' ? ' · under 3 clips or no confident name' : '');
}
const playingPath = () => (player && playing() ? player.path : null);
function slotHtml(path) {
  const pic = path ? Q().frameOf(path) : null;
  return html`<div class="brlv-slot">${pic ? html`<img src="${pic}" alt="" draggable="false">` : ''}</div>`;
}
function cardHtml(row) {
  const open = foldOpen(row.id);
  const items = row.items;
  const slots = items.length >= 3 ? [0, 1, 2].map((i) => slotHtml(items[i].path)) : [slotHtml(items[0] && items[0].path), slotHtml(null), slotHtml(null)];
  const renamable = row.kind === 'bin';
  const name = renaming === row.id
    ? html`<input type="text" class="brlv-rename" data-bin="${row.id}" value="${row.name}">`
    : html`<span class="brlv-name${renamable ? ' is-renamable' : ''}"${raw(renamable ? ' data-vact="rename" title="Click to rename"' : '')}>${row.name}</span>`;
  const lines = open ? html`<div class="brlv-lines">${items.map((x) => {
    const on = playingPath() === x.path;
    return html`<div class="brlv-line${on ? ' is-playing' : ''}" data-path="${x.path}"><button type="button" class="btn btn-quiet btn-tiny brlv-chip" data-vact="chip" title="Play this clip in the inspector">${on ? '■' : '▶'}</button><span class="brlv-len">${L.runningLong(L.secsOf(x.clip))}</span><span class="brlv-line-pic">${Q().frameOf(x.path) ? html`<img src="${Q().frameOf(x.path)}" alt="">` : ''}</span><span class="brlv-line-name">${nameOf(x.clip)}</span><button type="button" class="btn btn-quiet btn-tiny" data-vact="move">Move to bin</button></div>`;
  })}</div>` : '';
  return html`<div class="brlv-card${selectedRow === row.id ? ' is-selected' : ''}" data-row="${row.id}"><div class="brlv-card-head" data-vact="head"><button type="button" class="btn btn-quiet btn-tiny" data-vact="fold" title="${open ? 'Fold this bin' : 'Show this bin’s clips'}"><i class="tl-chevron${open ? '' : ' is-closed'}" aria-hidden="true"></i></button><div class="brlv-slots">${slots}</div>${name}<span class="brlv-meta">${metaWords(row)}</span><button type="button" class="btn btn-quiet btn-tiny" data-vact="open-ingest">Open at Ingest</button></div>${lines}</div>`;
}

function renderBrollView() {
  const view = byId('analysis-broll');
  if (!view || renaming) return;
  wireView(view);
  if (!hasBroll()) { view.innerHTML = String(html`<div class="empty-state"><div class="empty-title">No B-roll in this project</div></div>`); return; }
  const vm = viewModel();
  view.innerHTML = String(html`${summaryHtml(vm)}${vm.rows.map(cardHtml)}`);
  const pass = ++drawPass;
  const want = [];
  for (const r of vm.rows) {
    const firsts = r.items.length >= 3 ? r.items.slice(0, 3) : r.items.slice(0, 1);
    for (const x of (foldOpen(r.id) ? r.items : firsts)) if (!want.includes(x.path)) want.push(x.path);
  }
  Q().ensureFrames(want.filter((p) => !Q().frameOf(p)), () => {
    if (pass === drawPass && currentView() === 'broll' && !renaming) renderBrollView();
  });
}

function startRename(id) {
  renaming = id;
  const view = byId('analysis-broll');
  if (!view) { renaming = null; return; }
  const nameEl = view.querySelector(`.brlv-card[data-row="${CSS.escape(id)}"] .brlv-name`);
  if (!nameEl) { renaming = null; return; }
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'brlv-rename';
  input.value = nameEl.textContent;
  nameEl.replaceWith(input);
  input.focus();
  input.select();
  let done = false;
  const finish = (keep) => {
    if (done) return;
    done = true;
    renaming = null;
    if (keep) Q().renameBin(id, input.value);
    renderBrollView();
  };
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') { ev.preventDefault(); finish(true); } else if (ev.key === 'Escape') { ev.preventDefault(); ev.stopPropagation(); finish(false); }
  });
  input.addEventListener('blur', () => finish(true));
}
function brollViewStartRename(id) {
  if (currentView() !== 'broll') return;
  renaming = null;
  renderBrollView();
  startRename(id);
}

function rowOf(id) { return viewModel().rows.find((r) => r.id === id) || null; }
function wireView(view) {
  if (view.dataset.wired) return;
  view.dataset.wired = '1';
  view.addEventListener('click', (ev) => {
    const act = ev.target.closest && ev.target.closest('[data-vact]');
    const card = ev.target.closest && ev.target.closest('.brlv-card');
    if (!card) return;
    const id = card.dataset.row;
    const line = ev.target.closest('.brlv-line');
    const kind = act ? act.dataset.vact : null;
    if (kind === 'fold') {
      const open = !foldOpen(id);
      optional(uiFoldRemember, 'broll-an', id, open);
      renderBrollView();
    } else if (kind === 'rename') startRename(id);
    else if (kind === 'open-ingest') { const r = rowOf(id); if (r && r.items[0]) openAtIngest(r.items[0].path); }
    else if (kind === 'move' && line) Q().openMoveMenu(ev, [line.dataset.path]);
    else if (kind === 'chip' && line) brollInspectorSelectClip(line.dataset.path, { from: 'row', toggle: true, start: true });
    else if (line) {
      const auto = optional(_playerPlayOnClickEnabled) !== false && ev.button === 0 && !ev.metaKey && !ev.ctrlKey && !ev.shiftKey && !ev.altKey;
      brollInspectorSelectClip(line.dataset.path, { from: 'row', start: auto });
    } else if (kind === 'head' || ev.target.closest('.brlv-card-head')) selectRow(id);
  });
}

// ---- the bin inspector ------------------------------------------------------------------------

const detail = () => byId('analysis-inspector-detail');
// Before the first analysis the inspector holds the pre-flight panel; what the editor picks
// in the B-roll view still shows, and leaving the view puts the launch surface back.
function revealDetail(el) {
  if (!el.hidden) return;
  el.hidden = false;
  const setup = byId('analysis-inspector-setup');
  if (setup) setup.hidden = true;
}
const row2 = (label, value) => html`<div class="insp-row"><span class="insp-label">${label}</span><span class="insp-value">${value}</span></div>`;
function selectRow(id) {
  selectedRow = id;
  brollInspectorPlayerHidden('row');
  const r = rowOf(id);
  const el = detail();
  if (!el || !r) return;
  revealDetail(el);
  const namedBy = r.kind === 'bin' ? (r.bin && r.bin.named_by === 'user' ? 'You' : 'Tobrel') : '—';
  const exportOn = typeof _brollExportOn === 'function' ? _brollExportOn() !== false : true;
  const inExport = r.kind === 'bin' || r.kind === 'subject' ? row2('In the export', exportOn ? 'bin + stringout' : 'not exported — the switch is off on the Export page') : '';
  const paths = new Set(r.items.map((x) => x.path));
  const titles = pairedTitles().filter((t) => L.suggestionsFor(block(), t).some((s) => paths.has(s.path)));
  const suggested = titles.length ? html`<p class="insp-note">Suggested for ${plural(titles.length, 'concept')}: ${titles.join(', ')}. Dismiss on the card to drop it from that concept's bin.</p>` : '';
  el.innerHTML = String(html`<div class="brl-insp"><div class="brl-side-title">Bin</div><div class="brlv-name">${r.name}</div>${row2('Bin', r.name)}${row2('Clips', String(r.items.length))}${row2('Running time', L.runningLong(r.secs))}${row2('Named by', namedBy)}${inExport}${suggested}</div>`);
  for (const c of document.querySelectorAll('#analysis-broll .brlv-card')) c.classList.toggle('is-selected', c.dataset.row === id);
}

// ---- strips on the concept cards --------------------------------------------------------------

const stripWanted = new Set();
let stripTimer = null;
function stripFrames(paths) {
  for (const p of paths) if (!Q().frameOf(p)) stripWanted.add(p);
  if (stripTimer || !stripWanted.size) return;
  stripTimer = setTimeout(() => {
    stripTimer = null;
    const batch = [...stripWanted];
    stripWanted.clear();
    Q().ensureFrames(batch, () => { if (currentView() === 'concept') optional(renderMergedCards); });
  }, 0);
}
function eligible(card) { return !!card && (card.type === 'anchor' || card.type === 'discovery'); }
function brollStripHtml(card) {
  if (!eligible(card)) return '';
  const list = L.suggestionsFor(block(), card.title);
  if (list.length < 2) return '';
  stripFrames(list.map((s) => s.path));
  const title = L.keyOf(card.title);
  const items = list.map((s) => {
    const pic = Q().frameOf(s.path);
    const tip = `${nameOf(s.clip)} · ${s.tier}${L.silentClip(s.clip) ? ' · no sound' : ''}`;
    const on = playingPath() === s.path;
    return html`<span class="brlv-strip-item" data-path="${s.path}"><button type="button" class="brlv-strip-pic${on ? ' is-playing' : ''}" data-sact="play" data-concept="${title}" data-path="${s.path}" title="${tip}">${pic ? html`<img src="${pic}" alt="">` : ''}</button><span class="brlv-tier">${s.tier}</span><button type="button" class="brlv-dismiss" data-sact="dismiss" data-concept="${title}" data-path="${s.path}" title="Dismiss from this concept — the clip stays in its bin" aria-label="Dismiss ${nameOf(s.clip)} from this concept">×</button></span>`;
  });
  return String(html`<div class="brlv-strip" data-concept="${title}"><span class="brlv-strip-tag">Suggested</span><span>B-roll · ${list.length} · looks like what is said</span>${items}</div>`);
}
function brollInspectorLineHtml(card) {
  if (!eligible(card)) return '';
  const list = L.suggestionsFor(block(), card.title);
  if (list.length < 2) return '';
  const tiers = ['Strong', 'Likely', 'Weak'].map((t) => [t, list.filter((s) => s.tier === t).length]).filter(([, n]) => n).map(([t, n]) => `${t} ${n}`);
  return String(html`<div class="insp-row brlv-insp-line"><span class="insp-label">Suggested B-roll <span class="brlv-strip-tag">Suggested</span></span><span class="insp-value">${[plural(list.length, 'clip'), ...tiers].join(' · ')}</span></div>`);
}
document.addEventListener('click', (ev) => {
  const act = ev.target.closest && ev.target.closest('[data-sact]');
  if (!act || !act.closest('.brlv-strip')) return;
  ev.stopPropagation();
  if (act.dataset.sact === 'dismiss') {
    Q().dismiss(act.dataset.concept, act.dataset.path);
    optional(renderMergedCards);
  } else {
    const auto = optional(_playerPlayOnClickEnabled) !== false;
    brollInspectorSelectClip(act.dataset.path, { from: 'strip', concept: act.dataset.concept, start: auto });
  }
}, true);

// ---- the clip player in the inspector ---------------------------------------------------------

let player = null; // {path, pageStart, from, concept, drawer, owner, raf}
const playing = () => !!mod(SyncListen, 'isPlaying');

function barBusy() {
  const s = optional(playerState);
  return !!s && (s.playing || s.paused || (Array.isArray(s.pieces) && s.pieces.length > 0)) || !!optional(_getAuditionPlayback);
}
function titlesSuggesting(path) { return pairedTitles().filter((t) => L.suggestionsFor(block(), t).some((s) => s.path === path)); }
function rowNameOf(path) {
  const r = viewModel().rows.find((x) => x.items.some((i) => i.path === path));
  return r ? r.name : '—';
}

function brollInspectorSelectClip(path, options) {
  const o = options || {};
  const c = Q().clipOf(path);
  if (!c || c.duplicate_of || c.needs_input || currentTab() !== 'analysis') return false;
  if (player && player.path === path) {
    player.from = o.from || player.from;
    player.concept = o.concept || null;
    paintFacts();
    if (o.toggle) togglePlay();
    return true;
  }
  optional(switchInspectorTab, 'detail');
  const drawer = player ? player.drawer : showingDrawer();
  mod(SyncListen, 'stop', 'broll-inspector');
  mod(SyncListen, 'clearStage');
  mod(VideoPlayback, 'clearStage');
  player = { path, pageStart: 0, from: o.from || 'row', concept: o.concept || null, drawer, owner: barBusy() ? 'bar' : 'inspector', raf: 0 };
  drawPlayer(c);
  const geom = Q().faceGeom(c, 0);
  delete geom.timelineOriginSecs;
  mod(SyncListen, 'setStage', geom);
  mod(VideoPlayback, 'setStage', geom, { file: c.file || null, refFile: null });
  if (o.start) startPlay();
  player.raf = requestAnimationFrame(tick);
  renderMarks();
  return true;
}

// Which Ingest drawer to put back when the tab returns there.
function showingDrawer() {
  const face = Q().faceOpen && Q().faceOpen();
  if (face) return { kind: 'face', path: face };
  const focus = byId('sync-clipfocus');
  return focus && !focus.hidden ? { kind: 'focus' } : null;
}
function drawPlayer(c) {
  const el = detail();
  if (!el) return;
  revealDetail(el);
  const silent = L.silentClip(c);
  el.innerHTML = String(html`<div class="brlv-player"><div class="brl-side-title">B-roll clip</div><div class="brlv-name">${nameOf(c)}</div><div id="analysis-broll-vidcol" class="brlv-vidcol"></div>` +
    html`<div class="brlv-transport"><button type="button" class="btn btn-quiet btn-icon brlv-play" data-pact="play" title="Play this clip" data-key-hint="Space">${icon('play')}</button><button type="button" class="btn btn-quiet btn-icon" data-pact="back" title="Step one frame back · Shift = 10 frames">${icon('skip-back')}</button><button type="button" class="btn btn-quiet btn-icon" data-pact="fwd" title="Step one frame forward · Shift = 10 frames">${icon('skip-forward')}</button><span class="tc brlv-tc">--:--:--:--</span></div>` +
    html`<div class="brlv-seek" data-pact="seek" title="Click to play from here"><div class="brlv-seek-fill"></div></div><div class="brlv-msg"></div>` +
    html`<div class="brlv-facts"></div></div>`);
  el.querySelector('.brlv-player').addEventListener('click', onPlayerClick);
  paintFacts(silent);
}
function paintFacts() {
  const el = detail();
  const box = el && el.querySelector('.brlv-facts');
  const c = player && Q().clipOf(player.path);
  if (!box || !c) return;
  const titles = titlesSuggesting(c.path);
  const dismiss = player.from === 'strip' && player.concept && titles.includes(player.concept)
    ? html`<button type="button" class="btn btn-quiet btn-small" data-pact="dismiss" title="The clip stays in its bin">Dismiss from ${player.concept}</button>` : '';
  box.innerHTML = String(html`${row2('Bin', rowNameOf(c.path))}${row2('Length', `${L.runningLong(L.secsOf(c))}${L.silentClip(c) ? ' · no sound' : ''}`)}${row2('Format', L.formatWords([c]))}${row2('Shot', L.shotWords([c]))}${titles.length ? html`<p class="insp-note">Suggested for ${titles.join(', ')}.</p>` : ''}<div class="brlv-links"><button type="button" class="btn btn-quiet btn-small" data-pact="open-ingest">Open at Ingest</button>${dismiss}</div>`);
}
function onPlayerClick(ev) {
  const act = ev.target.closest && ev.target.closest('[data-pact]');
  if (!act || !player) return;
  switch (act.dataset.pact) {
    case 'play': togglePlay(); break;
    case 'back': optional(syncListenFrameStep, -1, ev); break;
    case 'fwd': optional(syncListenFrameStep, 1, ev); break;
    case 'seek': { const r = act.getBoundingClientRect(); seekTo(r.width ? (ev.clientX - r.left) / r.width : 0); break; }
    case 'open-ingest': openAtIngest(player.path); break;
    case 'dismiss': Q().dismiss(player.concept, player.path); optional(renderMergedCards); paintFacts(); break;
    default: break;
  }
}
function startPlay() {
  optional(playerStopAll);
  player.owner = 'inspector';
  if (!playing()) optional(syncListenToggle);
}
function togglePlay() { if (playing()) mod(SyncListen, 'stop', 'toggle'); else startPlay(); }
function seekTo(frac) {
  const c = Q().clipOf(player.path);
  if (!c) return;
  const dur = L.secsOf(c) || 1;
  const win = Math.min(30, dur);
  const t = Math.max(0, Math.min(1, frac)) * dur;
  if (t < player.pageStart || t > player.pageStart + win) {
    player.pageStart = Math.max(0, Math.min(t - win / 2, dur - win));
    const geom = Q().faceGeom(c, player.pageStart);
    mod(SyncListen, 'setStage', geom);
    mod(VideoPlayback, 'setStage', geom, { file: c.file || null, refFile: null });
  }
  mod(SyncListen, 'seekToFraction', (t - player.pageStart) / win);
}
function tick() {
  if (!player) return;
  const el = detail();
  const c = Q().clipOf(player.path);
  if (el && c) {
    const head = mod(SyncListen, 'playhead');
    const fill = el.querySelector('.brlv-seek-fill');
    if (fill) fill.style.width = `${fin(head) ? Math.min(100, (head / (L.secsOf(c) || 1)) * 100) : 0}%`;
    const tcEl = el.querySelector('.brlv-tc');
    const tc = L.clipTcText(c, head);
    if (tcEl && tcEl.textContent !== tc) tcEl.textContent = tc;
    const play = el.querySelector('.brlv-play');
    if (play) play.classList.toggle('is-playing', playing());
    const msg = mod(SyncListen, 'message');
    const m = el.querySelector('.brlv-msg');
    if (m && msg && m.textContent !== msg.text) { m.textContent = msg.text; m.classList.toggle('is-warn', msg.kind === 'warn'); }
  }
  player.raf = requestAnimationFrame(tick);
}
function renderMarks() {
  const now = playingPath();
  for (const el of document.querySelectorAll('.brlv-line[data-path], .brlv-strip-pic[data-path]')) el.classList.toggle('is-playing', el.dataset.path === now);
}

function brollInspectorPlayerHidden() {
  if (!player) return;
  cancelAnimationFrame(player.raf);
  player = null;
  mod(SyncListen, 'stop', 'broll-inspector');
  mod(SyncListen, 'clearStage');
  mod(VideoPlayback, 'clearStage');
  const el = detail();
  if (el && el.querySelector('.brlv-player')) el.innerHTML = String(html`<div class="empty-state empty-state-small"><div class="empty-sub">Click a concept card or segment</div></div>`);
  renderMarks();
}
function brollInspectorPlayerYield() {
  if (!player) return;
  player.owner = 'bar';
  if (playing()) mod(SyncListen, 'stop', 'yield');
}
function brollInspectorTabChanged(tab) {
  if (tab === 'analysis') { brollViewRefreshToggle(); brollRefreshLeftBlock(); return; }
  const drawer = player ? player.drawer : null;
  brollInspectorPlayerHidden('tab');
  if (tab !== 'ingest' || !drawer) return;
  try {
    if (drawer.kind === 'face') Q().openInDrawer(drawer.path, {});
    else if (clipFocusRerenderForView.provided) clipFocusRerenderForView();
  } catch (e) {
    console.warn('[broll] drawer stage restore failed:', e);
  }
}
function brollInspectorRefresh() {
  if (!player) return;
  const c = Q().clipOf(player.path);
  if (!c || c.duplicate_of || c.needs_input) { brollInspectorPlayerHidden('clip'); return; }
  paintFacts();
}

function openAtIngest(path) {
  brollInspectorPlayerHidden('open-ingest');
  optional(switchTab, 'ingest');
  const c = Q().clipOf(path);
  if (c && !c.duplicate_of) Q().openInDrawer(path, {});
}

// Space and the arrows while the inspector owns them.
document.addEventListener('keydown', (ev) => {
  if (!player || player.owner !== 'inspector' || currentTab() !== 'analysis') return;
  if (ev.metaKey || ev.ctrlKey || ev.altKey) return;
  const t = ev.target;
  if (t && t.tagName && (/^(input|textarea|select)$/i.test(t.tagName) || t.isContentEditable)) return;
  if (byId('confirm-modal-overlay') || document.querySelector('.ctx-menu')) return;
  const review = byId('review-mode');
  const picker = byId('theme-picker');
  const inputs = byId('analysis-inputs-view');
  if ((review && !review.hidden) || (picker && !picker.hidden) || (inputs && !inputs.hidden)) return;
  if (!detail() || !detail().querySelector('.brlv-player')) return;
  if (ev.key === ' ') { ev.preventDefault(); ev.stopImmediatePropagation(); togglePlay(); }
  else if (ev.key === 'ArrowLeft' || ev.key === 'ArrowRight') { ev.preventDefault(); ev.stopImmediatePropagation(); optional(syncListenFrameStep, ev.key === 'ArrowRight' ? 1 : -1, ev); }
}, true);

const view = typeof document !== 'undefined' ? byId('analysis-broll') : null;
if (view) view.hidden = true;
// The left panel's count follows the run.
if (Q() && typeof Q().onSortProgress === 'function') Q().onSortProgress(() => brollRefreshLeftBlock());

Slots.brollRefreshLeftBlock.provide(brollRefreshLeftBlock);
Slots.renderBrollView.provide(renderBrollView);
Slots.brollStripHtml.provide(brollStripHtml);
Slots.brollInspectorLineHtml.provide(brollInspectorLineHtml);
Slots.brollViewRefreshToggle.provide(brollViewRefreshToggle);
Slots.brollViewStartRename.provide(brollViewStartRename);
Slots.brollInspectorPlayerHidden.provide(brollInspectorPlayerHidden);
Slots.brollInspectorPlayerYield.provide(brollInspectorPlayerYield);
Slots.brollInspectorRefresh.provide(brollInspectorRefresh);
Slots._brollViewRepaint.provide(() => { if (currentTab() === 'analysis' && currentView() === 'broll') renderBrollView(); });
// What the inspector's player is playing, for the tests.
const _brollInspectorPlaying = () => (player ? { path: player.path, from: player.from, concept: player.concept, owner: player.owner } : null);

export { brollLeftBlockHtml, brollInspectorTabChanged, brollInspectorSelectClip, showView as _brollViewShow, _brollInspectorPlaying };
