// The sync timeline of the Ingest tab: one block of lanes per group, each clip at its placed
// position with its sync state, the ruler on the group's timecode clock, zoom, folding (with
// the page's fold memory, shared by the sources list and the sync drawer), the clip tooltip
// and the lane menu. Placements come from timeline.js; every outside text goes through
// escapeHtml.
import '../escape.js';
import { TobrelTimeline } from './timeline.js';
import { TobrelPageLogic } from '../page-logic.js';
import { byId, esc } from '../page-kit.js';
import * as syncSlots from './sync-slots.js';
import { groupWearsScriptedFace, unnamedGroupLabel } from './scripted-slots.js';
import { BrollQueue } from './broll-slots.js';
import { interviewGroups, projectPath as openProjectPath, selectedGroupId } from './workspace.js';
import { showQualityChecks } from './quality.js';
import { renderTimeline as renderTimelineSlot, clipTooltipThumbHtml, contextMenuOpen, mergeLanes, renameLane, selectFileByPath, selectGroupById, showClipContextMenu, showGroupContextMenu, splitLane, wireHoverThumbnails } from './workspace-slots.js';
import { attachMenuCloser, closeOpenMenu, showConfirmModal } from '../shell/slots.js';
import { TobrelTimecode } from '../timecode.js';

const W = window;
const T = TobrelTimeline;

const MIN_CLIP_PX = 12;
const CLIP_LABEL_MIN_PX = 80;
const GAP_LABEL_MIN_PX = 48;
const LABEL_COLUMN_PX = 132;
const LANE_PAD_PX = 16;
const BLOCK_MARGIN_PX = 22;
const FALLBACK_LANE_PX = 800;
const INGEST_CONTAINER = 'timeline-container';
const RULER_ROW_PX = 18;
const LANE_ROW_PX = 26;
const BODY_CHROME_PX = 11; // the body's top rule and its padding, inside its border box

const { optional, moduleCall } = TobrelPageLogic.pageCalls('timeline');
const icon = (name, cls = 'icon-14') => `<svg class="icon ${cls}" aria-hidden="true"><use href="#i-${name}"/></svg>`;

// ---- fold memory --------------------------------------------------------------------------

const foldRecords = new Map(); // storage key → {tl, src, drawer}
const revealed = new Map();    // storage key → Set of "kind:id"
const shownOpen = new Map();   // storage key → Set of "kind:id"

// The record of the open project, or of the project at the given path (the drawer carries a
// choice over to the new path of "Save as").
function foldKey(projectPath) {
  const path = projectPath !== undefined ? projectPath : openProjectPath();
  return `tobrel.ui.folds:${path || '(unsaved)'}`;
}
function setFor(map, key) {
  if (!map.has(key)) map.set(key, new Set());
  return map.get(key);
}
function foldRecord(key) {
  if (foldRecords.has(key)) return foldRecords.get(key);
  let rec = null;
  try { rec = JSON.parse(localStorage.getItem(key) || 'null'); } catch (_) { rec = null; }
  if (!rec || typeof rec !== 'object' || Array.isArray(rec)) rec = {};
  for (const kind of ['tl', 'src', 'drawer']) if (!rec[kind] || typeof rec[kind] !== 'object') rec[kind] = {};
  foldRecords.set(key, rec);
  return rec;
}

function uiFoldStored(kind, id, projectPath) {
  const rec = foldRecord(foldKey(projectPath));
  const v = rec[kind] ? rec[kind][id] : undefined;
  return typeof v === 'boolean' ? v : null;
}

function uiFoldRemember(kind, id, open, projectPath) {
  const key = foldKey(projectPath);
  const rec = foldRecord(key);
  if (!rec[kind] || typeof rec[kind] !== 'object') rec[kind] = {};
  rec[kind][id] = !!open;
  try { localStorage.setItem(key, JSON.stringify(rec)); } catch (_) { /* the choice lasts this page only */ }
}

function uiFoldIsOpen(kind, id, openByDefault) {
  const key = foldKey();
  const item = `${kind}:${id}`;
  if (setFor(revealed, key).has(item)) return true;
  const stored = uiFoldStored(kind, id);
  if (stored !== null) return stored;
  const shown = setFor(shownOpen, key);
  if (openByDefault || shown.has(item)) { shown.add(item); return true; }
  return false;
}

// ---- state --------------------------------------------------------------------------------

let _timelineZoom = 1;
let lastGroups = null;
let lastContainerId = INGEST_CONTAINER;
let wheelInstalled = false;
let drawerGroupId = null;
const rendered = new Map(); // group id → {group, built, clock, clips: [clip with track], syncSettled, settled}

function liveGroups() {
  return interviewGroups();
}

// ---- HTML of a block ----------------------------------------------------------------------

function groupTitle(g) {
  const name = (g.subject_name || '').trim();
  if (name) return { text: name, dim: false };
  return { text: optional(unnamedGroupLabel) || 'Unnamed Interview', dim: true };
}

function tcAt(clock, secs) {
  return T.secsToTC(secs, clock);
}

function rulerHtml(built, clock, laneW) {
  const marks = [0, 25, 50, 75, 100].map((p) => {
    const secs = built.timelineStart + (built.timelineDuration * p) / 100;
    return `<span class="tl-mark" style="left:${((p / 100) * laneW).toFixed(1)}px">${esc(tcAt(clock, secs))}</span>`;
  }).join('');
  return `<div class="tl-ruler">${marks}</div>`;
}

// Lane icons drawn by the stylesheet: a lane row is drawn fifty times over, an SVG use each
// time would cost its own shadow tree.
const laneIcon = (type) => `<i class="tl-ico ${type === 'audio' ? 'i-wave' : 'i-film'}" aria-hidden="true"></i>`;

function px(pct, laneW) { return (pct / 100) * laneW; }

function place(offsetPct, widthPct, laneW) {
  const left = px(offsetPct, laneW);
  const width = Math.max(MIN_CLIP_PX, px(widthPct, laneW));
  return { left, width, style: `left:${left.toFixed(1)}px;width:${width.toFixed(1)}px` };
}

function clipHtml(entry, laneW, alt) {
  const { clip, track, label, index } = entry;
  const f = clip.file;
  const at = place(clip.offsetPct, clip.widthPct, laneW);
  const narrow = at.width < CLIP_LABEL_MIN_PX ? ' is-narrow' : '';
  const base = `data-ci="${index}" data-path="${esc(f.path)}" style="${at.style}"`;
  if (clip.isError) {
    const cause = T.errorBarCause(f);
    return `<div class="tl-clip is-error${narrow}" ${base} data-act="select" title="${esc(`${label} · ${cause}`)}">` +
      `<span class="tl-clip-label">${esc(label)}</span><span class="tl-clip-note">${esc(cause)}</span></div>`;
  }
  if (clip.isUnmatched) {
    return `<div class="tl-clip is-parked${narrow}" ${base} data-act="focus"><span class="tl-glyph g-warn" aria-hidden="true"></span>` +
      `<span class="tl-clip-label">${esc(label)} · Manual sync</span></div>`;
  }
  const state = clip.syncState || 'neutral';
  const parts = [];
  if (state === 'flagged' || state === 'witness') parts.push('<span class="tl-glyph g-warn" aria-hidden="true"></span>');
  if (state === 'checked') parts.push('<span class="tl-glyph g-check" role="img" aria-label="Reviewed"></span>');
  parts.push(`<span class="tl-clip-label">${esc(label)}</span>`);
  if (clip.tcMark === 'none') parts.push('<span class="tl-tc-mark" role="img" aria-label="No timecode found — placed by sync">~TC</span>');
  if (clip.tcMark === 'zero') parts.push('<span class="tl-tc-mark" role="img" aria-label="Timecode starts at 00:00:00:00 — placed by sync">TC=0</span>');
  const mark = T.clipStatusMark(clip);
  if (mark) parts.push(`<span class="tl-clip-note">${esc(mark)}</span>`);
  const kind = track.type === 'audio' ? 'kind-audio' : `kind-video${alt ? ' is-alt' : ''}`;
  return `<div class="tl-clip ${kind} state-${state}${narrow}" ${base} data-act="focus">${parts.join('')}</div>`;
}

function gapHtml(gap, laneW) {
  const at = place(gap.offsetPct, gap.widthPct, laneW);
  const text = T.formatDurationShort(gap.durationSecs);
  const narrow = at.width < GAP_LABEL_MIN_PX;
  return `<div class="tl-gap${narrow ? ' is-narrow' : ''}" style="${at.style}"${narrow ? ` title="${esc(text)}"` : ''}>` +
    `${narrow ? '' : esc(text)}</div>`;
}

// One track as {label, lane}: labels sit in their own column beside the scrolled lanes.
function trackHtml(g, track, camIndex, laneW, info) {
  const names = track.clips.map((c) => T.fileName(c.file));
  const rowClips = track.clips.map((clip, i) => {
    const entry = { clip, track, label: T.shortClipLabel(names[i], names), index: info.clips.length };
    info.clips.push(entry);
    return clipHtml(entry, laneW, track.type === 'video' && camIndex === 1);
  }).join('');
  const gaps = track.gaps.map((gap) => gapHtml(gap, laneW)).join('');
  const camera = track.type === 'video';
  const menu = camera && track.laneId;
  const labelAttrs = menu
    ? ` data-lane-key="${esc(track.laneKey)}" title="Right-click to rename, merge, or split this lane"` : '';
  const auto = camera && track.laneId && track.isAuto
    ? '<span class="tl-auto" title="Auto-detected from filename pattern. Right-click to reassign.">auto</span>' : '';
  const warn = track.overlapWarning ? ' has-overlap' : '';
  return {
    label: `<div class="tl-label kind-${track.type}${warn}"${labelAttrs}>${laneIcon(track.type)}` +
      `<span class="tl-label-text">${esc(track.displayLabel)}</span>${auto}</div>`,
    lane: `<div class="tl-lane kind-${track.type}">${gaps}${rowClips}</div>`,
  };
}

function badgeHtml(badge, cls, act) {
  if (!badge) return '';
  const opens = act && badge.opens ? ` data-act="${act}"` : '';
  const tag = opens ? 'button type="button"' : 'span';
  const close = opens ? 'button' : 'span';
  const title = badge.title ? ` title="${esc(badge.title)}"` : '';
  return `<${tag} class="tl-badge ${cls} tone-${badge.tone}"${opens}${title}>${esc(badge.text)}</${close}>`;
}

// `infos`, when given, collects the block's info for the legend.
function blockHtml(g, laneW, infos) {
  const built = T.buildTracks(g);
  const clock = T.resolveGroupTcClock(g);
  // One rollup for the block's badge, error mark and fold default, and for the legend.
  const rollup = g.sync_result && T.isV2SyncResult(g.sync_result) ? T.getGroupSyncRollup(g) : null;
  const info = {
    group: g, built, clock, clips: [], laneW,
    syncSettled: T.groupSyncSettled(g, rollup), settled: T.groupIsSettled(g, rollup),
  };
  rendered.set(g.id, info);
  if (infos) infos.push(info);
  const open = uiFoldIsOpen('tl', g.id, !info.settled);
  const title = groupTitle(g);
  const scripted = groupWearsScriptedFace.provided && !!optional(groupWearsScriptedFace, g);
  const code = g.short_code && g.short_code !== '???' && !scripted ? `<span class="code-chip">${esc(g.short_code)}</span>` : '';
  const classes = ['tl-block'];
  if (T.blockInError(g, rollup)) classes.push('is-error');
  if (!open) classes.push('is-folded');
  if (selectedGroupId() === g.id) classes.push('is-selected');
  if (drawerGroupId === g.id) classes.push('is-drawer-group');
  const head = `<div class="tl-block-head">` +
    `<span class="tl-drag" aria-hidden="true"></span>${code}` +
    `<span class="tl-name${title.dim ? ' is-dim' : ''}">${esc(title.text)}</span>` +
    `<span class="tl-meta">${esc(T.blockMetaText(g, built))}</span>` +
    badgeHtml(T.issueBadge(g), 'tl-issue-badge', 'quality') + badgeHtml(T.syncBadge(g, rollup), 'tl-sync-badge', 'open-drawer') +
    `<button type="button" class="btn btn-quiet btn-tiny tl-fold" data-act="fold" title="${open ? 'Fold this group' : 'Show this group’s lanes'}">` +
    '<i class="tl-chevron" aria-hidden="true"></i></button></div>';
  let body = '';
  if (open) {
    const start = Number.isFinite(built.timelineStart) ? built.timelineStart : 0;
    const end = Number.isFinite(built.timelineEnd) ? built.timelineEnd : 0;
    const span = `data-tl-start="${start}" data-tl-end="${end}"`;
    if (built.tracks.length) {
      // Lanes are drawn when the block comes near the view; until then the body keeps its
      // height (every row has a fixed height), so scrolling and the playhead line hold still.
      const height = BODY_CHROME_PX + RULER_ROW_PX + built.tracks.length * LANE_ROW_PX;
      body = `<div class="tl-body is-pending" ${span} style="height:${height}px"></div>`;
    } else {
      body = `<div class="tl-body" ${span}><div class="tl-empty-lanes">No timecode data — add more files to this group</div></div>`;
    }
  }
  return `<div class="${classes.join(' ')}" data-group-id="${esc(g.id)}">${head}${body}</div>`;
}

// A block's lanes are drawn a slice at a time: a card dropped as one group can hold thousands
// of clips, and drawing them all in one go would hold the page for a tenth of a second or more.
// The first slice is drawn at once; the rest follow in later tasks, appended in order, so the
// finished lanes are the same as if drawn whole. The body keeps its final height meanwhile.
const SLICE_ELEMENTS = 400;
const filling = new WeakMap(); // body → {next track, camera count} while its slices run

function lanesShellHtml(info) {
  return '<div class="tl-labels"><div class="tl-ruler-label"></div></div>' +
    `<div class="tl-scroll"><div class="tl-lanes" style="width:${info.laneW}px">${rulerHtml(info.built, info.clock, info.laneW)}</div></div>`;
}

// Appends tracks from `next` on until `budget` elements are drawn; answers the next track.
function appendTracks(body, info, state, budget) {
  const labels = [];
  const lanes = [];
  const tracks = info.built.tracks;
  let drawn = 0;
  while (state.next < tracks.length && (drawn < budget || !labels.length)) {
    const t = tracks[state.next++];
    const row = trackHtml(info.group, t, t.type === 'video' ? state.cam++ : -1, info.laneW, info);
    labels.push(row.label);
    lanes.push(row.lane);
    drawn += 1 + t.clips.length + t.gaps.length;
  }
  body.querySelector('.tl-labels').insertAdjacentHTML('beforeend', labels.join(''));
  body.querySelector('.tl-lanes').insertAdjacentHTML('beforeend', lanes.join(''));
}

function finishBody(body) {
  filling.delete(body);
  body.classList.remove('is-pending');
  body.style.height = '';
}

// `whole` draws every lane at once, for a caller that measures or scrolls to them next.
function fillBody(body, whole) {
  const block = body.closest('.tl-block');
  const info = block && rendered.get(block.dataset.groupId);
  if (!info || !body.classList.contains('is-pending')) return;
  const tracks = info.built.tracks;
  let state = filling.get(body);
  if (!state) {
    info.clips = [];
    state = { next: 0, cam: 0 };
    filling.set(body, state);
    body.innerHTML = lanesShellHtml(info);
  } else if (!whole) return;
  appendTracks(body, info, state, whole ? Infinity : SLICE_ELEMENTS);
  if (state.next >= tracks.length) { finishBody(body); return; }
  const step = () => {
    // A redraw of the block or the timeline replaces this body: its slices stop here.
    if (!body.isConnected || !filling.has(body) || rendered.get(block.dataset.groupId) !== info) return;
    appendTracks(body, info, state, SLICE_ELEMENTS);
    if (state.next >= tracks.length) finishBody(body); else setTimeout(step, 0);
  };
  setTimeout(step, 0);
}

// Draws the lanes of every block within half a view's height of the visible part of the panel.
function fillNearView(container) {
  const pending = [...container.querySelectorAll('.tl-body.is-pending')];
  if (!pending.length) return;
  const panel = container.closest('.center-body') || container;
  const view = panel.getBoundingClientRect();
  const margin = Math.max(view.height, window.innerHeight || 0) / 2;
  const top = Math.max(view.top, 0) - margin;
  const bottom = Math.min(view.bottom, window.innerHeight || view.bottom) + margin;
  const near = pending.filter((b) => {
    const r = b.getBoundingClientRect();
    return r.bottom >= top && r.top <= bottom;
  });
  for (const b of near) fillBody(b);
}

let fillQueued = false;
function queueFill() {
  if (fillQueued) return;
  fillQueued = true;
  requestAnimationFrame(() => {
    fillQueued = false;
    const container = byId(lastContainerId || INGEST_CONTAINER);
    if (container) fillNearView(container);
  });
}

// Drawn after the blocks, from what drawing them found out (`infos`, one per group).
function legendHtml(infos) {
  if (!infos.some((i) => i.group.sync_result && T.isV2SyncResult(i.group.sync_result))) return '';
  const folded = infos.every((i) => i.syncSettled);
  return `<div class="tl-legend${folded ? ' is-folded' : ''}">` +
    '<span class="tl-legend-item"><span class="tl-swatch state-witness"></span>Check by ear</span>' +
    '<span class="tl-legend-item"><span class="tl-swatch state-failed"></span>Needs manual sync</span>' +
    `<span class="tl-legend-item">${icon('check', 'icon-12')}Reviewed</span></div>`;
}

function laneWidth(container) {
  const w = container.clientWidth - LABEL_COLUMN_PX - LANE_PAD_PX - BLOCK_MARGIN_PX;
  return Math.round((w > 100 ? w : FALLBACK_LANE_PX) * _timelineZoom);
}

// ---- rendering ----------------------------------------------------------------------------

function renderTimeline(groups, containerId) {
  if (containerId !== undefined) lastContainerId = containerId;
  const id = lastContainerId || INGEST_CONTAINER;
  // Without arguments the last view is drawn again; the ingest view always from the live groups.
  let list = Array.isArray(groups) ? groups : null;
  if (!list) list = id === INGEST_CONTAINER || !Array.isArray(lastGroups) ? liveGroups() : lastGroups;
  lastGroups = list;
  const container = byId(id);
  if (!container) return;
  hideClipTooltip();
  const ingest = id === INGEST_CONTAINER;
  const broll = ingest ? (moduleCall(BrollQueue, 'timelineBlockHtml') || '') : '';
  rendered.clear();
  if (!list.length) {
    container.innerHTML = broll || '<div class="empty-state"><div class="empty-title">Drop your footage, and the script if you have one</div>' +
      '<div class="empty-sub">Cameras and audio are grouped automatically by timecode</div></div>';
    paintLegendTip(false);
    updateZoomPill();
    return;
  }
  const laneW = laneWidth(container);
  const infos = [];
  const blocks = list.map((g) => blockHtml(g, laneW, infos)).join('');
  container.innerHTML = legendHtml(infos) + blocks + broll;
  fillNearView(container);
  paintLegendTip(!!container.querySelector('.tl-legend') && infos.every((i) => i.settled));
  if (ingest) installWheel(container);
  updateZoomPill();
  optional(wireHoverThumbnails);
  moduleCall(syncSlots.GroupPlayback, 'paintTimelinePlayhead');
  if (ingest) moduleCall(BrollQueue, 'timelineDrawn');
}

function rerenderBlock(groupId) {
  const container = byId(lastContainerId || INGEST_CONTAINER);
  const old = container && blockEl(groupId);
  const g = (lastGroups || liveGroups()).find((x) => x.id === groupId);
  if (!old || !g) return;
  old.outerHTML = blockHtml(g, laneWidth(container));
  fillNearView(container);
  moduleCall(syncSlots.GroupPlayback, 'paintTimelinePlayhead');
}

function paintLegendTip(show) {
  const tip = byId('sync-legend-tip');
  if (tip) tip.hidden = !show;
}

function blockEl(groupId) {
  const container = byId(lastContainerId || INGEST_CONTAINER);
  if (!container) return null;
  return [...container.querySelectorAll('.tl-block')].find((b) => b.dataset.groupId === groupId) || null;
}

// ---- zoom ---------------------------------------------------------------------------------

function updateZoomPill() {
  const pill = byId('timeline-zoom-reset');
  const level = byId('timeline-zoom-level');
  if (level) level.textContent = `${Math.round(_timelineZoom * 100)}%`;
  if (pill) pill.hidden = _timelineZoom === 1;
}

function resetTimelineZoom() {
  _timelineZoom = 1;
  renderTimeline();
}

function onWheel(ev) {
  if (!ev.ctrlKey && !ev.metaKey) return;
  ev.preventDefault();
  const block = ev.target.closest && ev.target.closest('.tl-block');
  const groupId = block ? block.dataset.groupId : null;
  const scroller = block && block.querySelector('.tl-scroll');
  const centre = scroller && scroller.scrollWidth ? (scroller.scrollLeft + scroller.clientWidth / 2) / scroller.scrollWidth : null;
  _timelineZoom = T.zoomStep(_timelineZoom, ev.deltaY);
  renderTimeline();
  if (groupId && centre !== null) {
    const again = blockEl(groupId);
    const s = again && again.querySelector('.tl-scroll');
    if (s) s.scrollLeft = centre * s.scrollWidth - s.clientWidth / 2;
  }
}

function installWheel(container) {
  if (wheelInstalled) return;
  wheelInstalled = true;
  container.addEventListener('wheel', onWheel, { passive: false });
}

// ---- folding, selection and reveal --------------------------------------------------------

function toggleTimelineGroupFold(groupId, wantOpen) {
  const block = blockEl(groupId);
  if (!block) return;
  const open = typeof wantOpen === 'boolean' ? wantOpen : block.classList.contains('is-folded');
  uiFoldRemember('tl', groupId, open);
  if (!open) setFor(revealed, foldKey()).delete(`tl:${groupId}`);
  rerenderBlock(groupId);
}

function selectTimelineBlock(groupId) {
  const container = byId(lastContainerId || INGEST_CONTAINER);
  if (!container) return;
  for (const b of container.querySelectorAll('.tl-block')) b.classList.toggle('is-selected', b.dataset.groupId === groupId);
}

function clearDrawerGroupMark() {
  drawerGroupId = null;
  const container = byId(lastContainerId || INGEST_CONTAINER);
  if (container) for (const b of container.querySelectorAll('.tl-block.is-drawer-group')) b.classList.remove('is-drawer-group');
}

function scrollPanelOf(el) {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (/(auto|scroll)/.test(style.overflowY) && p.scrollHeight > p.clientHeight) return p;
  }
  return null;
}

function revealTimelineGroup(groupId) {
  clearDrawerGroupMark();
  drawerGroupId = groupId;
  setFor(revealed, foldKey()).add(`tl:${groupId}`);
  let block = blockEl(groupId);
  if (!block) return;
  if (block.classList.contains('is-folded')) { rerenderBlock(groupId); block = blockEl(groupId); }
  block.classList.add('is-drawer-group');
  const pending = block.querySelector('.tl-body.is-pending');
  if (pending) fillBody(pending, true);
  const panel = scrollPanelOf(block);
  if (!panel) return;
  const view = panel.getBoundingClientRect();
  const r = block.getBoundingClientRect();
  const visible = r.top >= view.top && r.bottom <= view.bottom;
  const covering = r.height > view.height && r.top <= view.top && r.bottom >= view.bottom;
  if (visible || covering) return;
  panel.scrollTop += r.top - view.top - 8;
}

// ---- tooltip ------------------------------------------------------------------------------

function tooltipEl() {
  let el = byId('clip-tooltip');
  if (!el) {
    el = document.createElement('div');
    el.id = 'clip-tooltip';
    el.className = 'clip-tooltip';
    el.hidden = true;
    document.body.appendChild(el);
  }
  return el;
}

function placeTooltip(el, ev) {
  const measured = !el.hidden && el.offsetWidth ? el.getBoundingClientRect() : null;
  const at = T.clipTooltipPosition(ev.clientX, ev.clientY, measured && measured.width, measured && measured.height,
    window.innerWidth, window.innerHeight);
  el.style.left = `${at.left}px`;
  el.style.top = `${at.top}px`;
}

function showClipTooltip(event, fileName, tcRange, duration, trackType, witnessFrames, route, path) {
  const el = tooltipEl();
  const thumb = trackType === 'video' && clipTooltipThumbHtml.provided ? (optional(clipTooltipThumbHtml, path) || '') : '';
  const measured = T.measuredText(witnessFrames, route);
  el.innerHTML = thumb + '<div class="tip-body">' +
    `<div class="tip-name">${icon(trackType === 'audio' ? 'audio-lines' : 'film')}<span>${esc(fileName)}</span></div>` +
    `<div class="tip-line tc">${esc(tcRange)}</div><div class="tip-line">${esc(duration)}</div>` +
    (measured ? `<div class="tip-line tip-measured">${esc(measured)}</div>` : '') + '</div>';
  placeTooltip(el, event);
  el.hidden = false;
  placeTooltip(el, event);
}

function hideClipTooltip() {
  const el = byId('clip-tooltip');
  if (el) el.hidden = true;
}

function entryOf(target) {
  const clipEl = target.closest && target.closest('.tl-clip');
  const block = clipEl && clipEl.closest('.tl-block');
  const info = block && rendered.get(block.dataset.groupId);
  const entry = info && info.clips[Number(clipEl.dataset.ci)];
  return entry ? { entry, info, clipEl } : null;
}

function tooltipFor(ev) {
  if (optional(contextMenuOpen)) return;
  const hit = entryOf(ev.target);
  if (!hit || hit.entry.clip.isError || hit.entry.clip.isUnmatched) return;
  const { clip, track } = hit.entry;
  const clock = hit.info.clock;
  const f = clip.file;
  showClipTooltip(ev, T.fileName(f),
    `${TobrelTimecode.clockText(clip.startSecs, clock)} → ${TobrelTimecode.clockText(clip.endSecs, clock)}`,
    T.formatDurationShort(clip.endSecs - clip.startSecs), track.type, clip.witnessFrames, clip.route, f.path);
}

// ---- lane menu and rename -----------------------------------------------------------------

function closeLaneMenu() {
  const m = byId('tl-lane-menu');
  if (m) m.remove();
}

function findTrack(groupId, laneKey) {
  const info = rendered.get(groupId) || (() => {
    const g = (lastGroups || liveGroups()).find((x) => x.id === groupId);
    return g ? { group: g, built: T.buildTracks(g) } : null;
  })();
  if (!info) return null;
  const cams = info.built.tracks.filter((t) => t.type === 'video');
  const track = cams.find((t) => t.laneKey === laneKey || t.laneId === laneKey);
  return track ? { info, track, cams } : null;
}

function showTrackContextMenu(event, laneId, groupId) {
  if (event && event.preventDefault) event.preventDefault();
  const found = findTrack(groupId, laneId);
  if (!found) return;
  const { track, cams } = found;
  closeLaneMenu();
  const menu = document.createElement('div');
  menu.id = 'tl-lane-menu';
  menu.className = 'tl-menu';
  menu.setAttribute('role', 'menu');
  const others = cams.filter((t) => t !== track);
  menu.innerHTML = `<div class="tl-menu-heading">${esc(track.displayLabel)}</div>` +
    '<button type="button" class="tl-menu-item" data-act="rename">Rename lane…</button>' +
    (others.length ? '<div class="tl-menu-sub">Merge with…</div>' + others.map((t) =>
      `<button type="button" class="tl-menu-item is-nested" data-act="merge" data-into="${esc(t.laneKey)}">${esc(t.displayLabel)}</button>`).join('') : '') +
    (track.clips.length > 1 ? '<button type="button" class="tl-menu-item" data-act="split">Split into separate lanes</button>' : '');
  document.body.appendChild(menu);
  const x = event && Number.isFinite(event.clientX) ? event.clientX : 0;
  const y = event && Number.isFinite(event.clientY) ? event.clientY : 0;
  const r = menu.getBoundingClientRect();
  menu.style.left = `${Math.max(8, Math.min(x, window.innerWidth - r.width - 8))}px`;
  menu.style.top = `${Math.max(8, Math.min(y, window.innerHeight - r.height - 8))}px`;
  if (attachMenuCloser.provided) {
    attachMenuCloser(menu, { scrollRoots: [byId(lastContainerId || INGEST_CONTAINER), document.querySelector('#center-panel-ingest .center-body')] });
  }
  menu.addEventListener('click', (ev) => {
    const item = ev.target.closest('[data-act]');
    if (!item) return;
    const close = () => { if (closeOpenMenu.provided) closeOpenMenu(); closeLaneMenu(); };
    if (item.dataset.act === 'rename') { close(); startInlineRename(groupId, track.laneKey); return; }
    if (item.dataset.act === 'merge') { close(); optional(mergeLanes, groupId, track.laneKey, item.dataset.into); return; }
    if (item.dataset.act === 'split') {
      close();
      const label = esc(track.displayLabel);
      const split = () => optional(splitLane, groupId, track.laneKey);
      if (showConfirmModal.provided) {
        showConfirmModal(`Split ${label} into separate lanes? Each file currently on ${label} will become its own lane. This cannot be undone except via Ctrl+Z.`, 'Split', null, split);
      } else split();
    }
  });
}

function startInlineRename(groupId, laneKey) {
  const block = blockEl(groupId);
  const labelEl = block && [...block.querySelectorAll('.tl-label[data-lane-key]')].find((l) => l.dataset.laneKey === laneKey);
  const textEl = labelEl && labelEl.querySelector('.tl-label-text');
  if (!textEl) return;
  const before = textEl.textContent;
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'input tl-rename';
  input.value = before;
  textEl.replaceWith(input);
  input.focus();
  input.select();
  let done = false;
  const finish = (commit) => {
    if (done) return;
    done = true;
    const text = input.value.trim();
    input.replaceWith(textEl);
    if (commit && text && text !== before.trim()) optional(renameLane, groupId, laneKey, text);
  };
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') { ev.preventDefault(); finish(true); }
    if (ev.key === 'Escape') { ev.preventDefault(); finish(false); }
  });
  input.addEventListener('blur', () => finish(true));
}

// ---- events -------------------------------------------------------------------------------

// Selection belongs to the sources list, which marks the block through selectTimelineBlock.
const selectGroup = (groupId) => optional(selectGroupById, groupId);
const selectFile = (path) => optional(selectFileByPath, path);

function onClick(ev) {
  const block = ev.target.closest && ev.target.closest('.tl-block');
  if (!block) return;
  const groupId = block.dataset.groupId;
  const act = ev.target.closest('[data-act]');
  const kind = act ? act.dataset.act : null;
  if (kind === 'fold') { ev.stopPropagation(); toggleTimelineGroupFold(groupId); return; }
  if (kind === 'open-drawer') { ev.stopPropagation(); optional(syncSlots.openSyncDrawer, groupId); return; }
  if (kind === 'quality') {
    ev.stopPropagation();
    selectGroup(groupId);
    optional(showQualityChecks, groupId);
    return;
  }
  if (kind === 'select' || kind === 'focus') {
    const path = act.dataset.path;
    selectFile(path);
    if (kind === 'focus') optional(syncSlots.enterClipFocus, path);
    return;
  }
  if (block.classList.contains('is-folded') && ev.target.closest('.tl-block-head')) {
    toggleTimelineGroupFold(groupId, true);
  }
  selectGroup(groupId);
}

function onContextMenu(ev) {
  const block = ev.target.closest && ev.target.closest('.tl-block');
  if (!block) return;
  const groupId = block.dataset.groupId;
  const lane = ev.target.closest('.tl-label[data-lane-key]');
  if (lane) { ev.preventDefault(); showTrackContextMenu(ev, lane.dataset.laneKey, groupId); return; }
  const clipEl = ev.target.closest('.tl-clip');
  if (clipEl && !clipEl.classList.contains('is-error')) {
    ev.preventDefault();
    optional(showClipContextMenu, ev, clipEl.dataset.path);
    return;
  }
  if (ev.target.closest('.tl-block-head')) {
    ev.preventDefault();
    optional(showGroupContextMenu, ev, groupId);
  }
}

function wire() {
  const container = byId(INGEST_CONTAINER);
  if (!container) return;
  const panel = container.closest('.center-body');
  if (panel) panel.addEventListener('scroll', queueFill, { passive: true });
  window.addEventListener('resize', queueFill);
  container.addEventListener('click', onClick);
  container.addEventListener('contextmenu', onContextMenu);
  const reset = document.querySelector('[data-control="reset-timeline-zoom"]');
  if (reset) reset.addEventListener('click', () => resetTimelineZoom());
  container.addEventListener('mouseover', (ev) => {
    if (ev.target.closest && ev.target.closest('.tl-clip')) tooltipFor(ev);
  });
  container.addEventListener('mousemove', (ev) => {
    const el = byId('clip-tooltip');
    if (el && !el.hidden) placeTooltip(el, ev);
  });
  container.addEventListener('mouseout', (ev) => {
    const clipEl = ev.target.closest && ev.target.closest('.tl-clip');
    if (clipEl && !clipEl.contains(ev.relatedTarget)) hideClipTooltip();
  });
}

renderTimelineSlot.provide(renderTimeline);
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire); else wire();

const timelineZoomLevel = () => _timelineZoom;

export { selectTimelineBlock, toggleTimelineGroupFold, revealTimelineGroup, clearDrawerGroupMark, showClipTooltip, hideClipTooltip, resetTimelineZoom, showTrackContextMenu, uiFoldIsOpen, uiFoldRemember, uiFoldStored, timelineZoomLevel };
