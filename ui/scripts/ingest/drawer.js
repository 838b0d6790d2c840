// The sync drawer under the timeline: the empty shell, the group face (status, tiles at the
// playhead, match row, per-clip rows, Confirm and Re-sync), the clip face where one clip is
// checked against a reference and its manual offset committed, folding, resizing and the
// B-roll hand-over. The wording and arithmetic live in drawer-states.js, drawer-tiles.js and
// drawer-adjust.js; this file puts them on the page. Every outside text goes through
// escapeHtml or safeHtml.
import { TobrelDrawerStates as S } from './drawer-states.js';
import { TobrelDrawerTiles as T } from './drawer-tiles.js';
import { TobrelDrawerAdjust as A } from './drawer-adjust.js';
import { safeHtml, trustedHtml } from '../escape.js';
import { TobrelPageLogic } from '../page-logic.js';
import { byId, invoke, errText, esc } from '../page-kit.js';
import * as slots from './sync-slots.js';
import { SyncListen, GroupPlayback, VideoPlayback, ProxyReadiness, confirmAndAnalyze } from './sync-slots.js';
import { installSyncFallbackListener, _setSyncProgressName, _syncAnswerTarget, applySyncRefusals, isPlacedByTimecode } from './sync-flow.js';
import { VPSyncCore } from '../playback/vp-sync-core.js';
import { groupNounRunning, unnamedGroupLabel } from './scripted-slots.js';
import { BrollQueue } from './broll-slots.js';
import { uiFoldStored, clearDrawerGroupMark, revealTimelineGroup, uiFoldRemember } from './timeline-view.js';
import { saveProject, setStatusStep, renderTimeline, selectGroupById, getClipSyncState } from './workspace-slots.js';
import { interviewGroups, projectPath, projectType, selectedGroupId } from './workspace.js';
import { TobrelLanes } from './lanes.js';
import { TobrelTimeline, buildTracks, isClipChecked, resolveGroupTcClock } from './timeline.js';
import { showConfirmModal } from '../shell/slots.js';
import { TobrelTimecode } from '../timecode.js';

const W = window;
const html = safeHtml;
const raw = trustedHtml;
// The timeline module's interface, with the sync flow's rule of a group placed by timecode.
const tl = { ...TobrelTimeline, getClipSyncState, isPlacedByTimecode };
const fin = Number.isFinite; // never true of a non-number

const { optional, moduleCall: modCall } = TobrelPageLogic.pageCalls('drawer');
// A player's object, or null on a page that does not load it.
function mod(m) { return Object.keys(m).length ? m : null; }
const listen = (method, ...args) => modCall(SyncListen, method, ...args);
const player = (method, ...args) => modCall(GroupPlayback, method, ...args);
const icon = (name) => raw(`<svg class="icon icon-14" aria-hidden="true"><use href="#i-${name}"/></svg>`);
// Leaving a face: the listen tool stops and forgets its strips, the group player lets go.
function releasePlayback(reason) {
  listen('stop', reason);
  listen('clearStage');
  modCall(VideoPlayback, 'clearStage');
  player('release', reason);
}
function save() { if (saveProject.provided) saveProject().catch((e) => console.warn('[drawer] save failed:', e)); }

const groups = () => interviewGroups();
const findGroup = (id) => groups().find((g) => g.id === id) || null;
const groupOfPath = (p) => groups().find((g) => (g.files || []).some((f) => f.path === p)) || null;
const fileIn = (g, p) => ((g && g.files) || []).find((f) => f.path === p) || null;
function unnamed() { return optional(unnamedGroupLabel) || 'Unnamed'; }
function groupName(g) { const n = (g && g.subject_name || '').trim(); return n || unnamed(); }
// The project's words for groups belong to the script-document module.
function runningNoun(n) { return optional(groupNounRunning, n) || (n === 1 ? 'group' : 'groups'); }
function confirmDialog(message, confirmLabel, discardLabel, onConfirm, onDiscard) {
  if (!showConfirmModal.provided) return false;
  // The dialog takes markup: names in the message are escaped here.
  showConfirmModal(esc(message).replace(/\n/g, '<br>'), confirmLabel, discardLabel, onConfirm, onDiscard);
  return true;
}
function statusStep(text, colour) { optional(setStatusStep, text, colour); }

// ---- state --------------------------------------------------------------------------------

let drawerGroupId = null;
let collapsed = false;
let showDetails = false;
let foldProject; // unset until the fold memory is first applied
let extent = null;
let tiles = [];
let brollFace = false;

let focusPath = null;
let focusRefPath = null;
let focusToken = 0;
let entrySecs = null;
let adjust = null;
let geom = null;
let adjustCtx = null;
let drag = null;
let swallowClick = false;
let redrawRunning = false;

// The pending edit goes, and with it what its preview drew.
function dropAdjust() {
  adjust = null;
  geom = null;
  adjustCtx = null;
}

// ---- marks --------------------------------------------------------------------------------

function setLive(on) {
  const view = byId('tab-view-ingest');
  if (view) view.classList.toggle('drawer-live', on);
  if (!on) optional(clearDrawerGroupMark);
}
function isLive() { const v = byId('tab-view-ingest'); return !!v && v.classList.contains('drawer-live'); }
function setIdle(on) { const d = byId('sync-check-drawer'); if (d) d.classList.toggle('sync-drawer-idle', on); }
const scriptedProject = () => projectType() === 'scripted';
// Only the empty drawer of a scripted project is idle; the project type can change under it.
function refreshSyncDrawerIdleMark() { setIdle(!drawerGroupId && !focusPath && !brollFace && scriptedProject()); }

function drawerGold() {
  let gold = false;
  if (focusPath) {
    const b = document.querySelector('#sync-clipfocus .clipfocus-apply');
    gold = !!b && !b.disabled && b.classList.contains('is-active');
  } else if (brollFace) {
    const face = byId('sync-brollface');
    const b = face && face.querySelector('.brollface-confirm');
    gold = !!face && face.dataset.state === 'queue' && !!b && b.classList.contains('is-gold') && !b.disabled;
  } else if (isLive()) {
    const b = byId('sync-confirm-btn');
    gold = !!b && b.classList.contains('is-gold') && !b.disabled && !b.hidden;
  }
  const view = byId('tab-view-ingest');
  if (view) view.classList.toggle('drawer-gold', gold);
  return gold;
}

// ---- fold memory --------------------------------------------------------------------------


// The drawer's entry in a project's fold record, which the timeline module keeps. A project
// without a path remembers nothing.
function storedFoldAt(path) {
  return path && typeof uiFoldStored === 'function' ? uiFoldStored('drawer', 'sync', path) : null;
}
function rememberFoldAt(path, open) {
  if (path) uiFoldRemember('drawer', 'sync', open, path);
}

function foldApply(groupId) {
  const d = S.foldDecision({
    projectPath: projectPath(), lastApplied: foldProject, stored: storedFoldAt(projectPath()),
    hasGroup: !!(groupId && findGroup(groupId)),
  });
  foldProject = d.applied;
  if (d.want !== null && d.want === collapsed) toggleCollapse();
}

// A first save gives the project a path; "Save as" carries the old path's choice along.
function moveSyncDrawerFolds(oldPath, newPath) {
  if (foldProject === (oldPath || null)) foldProject = newPath || null;
  if (!oldPath || !newPath) return;
  const prior = storedFoldAt(oldPath);
  if (prior !== null) rememberFoldAt(newPath, prior);
}

function toggleCollapse() {
  const drawer = byId('sync-check-drawer');
  collapsed = !collapsed;
  if (drawer) drawer.classList.toggle('collapsed', collapsed);
  if (collapsed) { listen('stop', 'drawer-collapse'); player('release', 'drawer-collapse'); }
  const btn = byId('sync-drawer-collapse');
  if (btn) {
    const use = btn.querySelector('use');
    if (use) use.setAttribute('href', collapsed ? '#i-chevron-up' : '#i-chevron-down');
    btn.setAttribute('aria-expanded', String(!collapsed));
  }
  modCall(ProxyReadiness, 'surfaceChanged');
}
function onCollapseClick() {
  toggleCollapse();
  if (projectPath()) rememberFoldAt(projectPath(), !collapsed);
}

// ---- leaving clip focus and drawing the shell ---------------------------------------------

function headerControls() { return document.querySelector('#sync-check-drawer .sync-drawer-actions'); }
function adoptChrome(on, hostId) {
  const ctl = headerControls();
  const header = document.querySelector('#sync-check-drawer .sync-drawer-header');
  if (!ctl || !header) return;
  const host = on ? byId(hostId || 'brollface-hdrctl') : null;
  if (on && host) { host.appendChild(ctl); header.hidden = true; } else { header.appendChild(ctl); header.hidden = false; }
}

function dropFocusState() {
  const title = byId('sync-drawer-title');
  if (title) title.textContent = '';
  focusPath = null;
  focusRefPath = null;
  focusToken += 1;
  releasePlayback('drawer-update');
  adoptChrome(false);
  entrySecs = null;
  dropAdjust();
  drag = null;
  const cf = byId('sync-clipfocus');
  if (cf) { cf.hidden = true; cf.innerHTML = ''; }
  const bf = byId('sync-brollface');
  if (bf) bf.hidden = true;
  brollFace = false;
  modCall(BrollQueue, 'drawerFaceHidden');
  showBody(true);
}

function showBody(on) {
  const body = byId('sync-drawer-body');
  const bar = byId('sync-controls-bar');
  if (body) body.hidden = !on;
  if (bar) bar.hidden = !on;
}

function setStatus(st) {
  const line = byId('sync-status-line');
  if (!line) return;
  if (!st) { line.textContent = ''; return; }
  line.innerHTML = html`<span class="${st.tone ? `tone-${st.tone}` : ''}">${st.text}</span>${st.suffix || ''}`.html;
}

function setButton(btn, { label, gold, disabled, hidden, title, iconName }) {
  if (!btn) return;
  btn.hidden = !!hidden;
  btn.disabled = !!disabled;
  btn.classList.toggle('is-gold', !!gold);
  btn.title = title || '';
  btn.innerHTML = html`${icon(iconName || 'check')}${label}`.html;
}

function drawEmpty() {
  drawerGroupId = null;
  player('clearGroup');
  setStatus(null);
  const body = byId('sync-drawer-body');
  if (body) body.innerHTML = html`<div class="sync-drawer-empty">${S.SYNC_DRAWER_EMPTY_NOTE}</div><div id="sync-frames-row" class="sync-frames-row"></div>`.html;
  const bar = byId('sync-controls-bar');
  if (bar) bar.classList.add('is-inert');
  setButton(byId('sync-rerun-btn'), { label: 'Re-sync', disabled: true, iconName: 'refresh-cw' });
  setButton(byId('sync-confirm-btn'), { label: 'Confirm group', gold: true, disabled: true });
  for (const id of ['sync-scrub-start-tc', 'sync-scrub-end-tc']) { const el = byId(id); if (el) el.textContent = '--:--:--:--'; }
  player('refresh');
  setIdle(scriptedProject());
  setLive(false);
  drawerGold();
}

// ---- the group face -----------------------------------------------------------------------

// The title names the group the drawer shows, as it is named now.
function paintSyncDrawerTitle(groupId) {
  const group = groupId === drawerGroupId || !drawerGroupId ? findGroup(groupId) : null;
  const title = byId('sync-drawer-title');
  if (!group || !title) return;
  const code = group.short_code && group.short_code !== '???' ? html`<span class="code-chip">${group.short_code}</span>` : '';
  const name = (group.subject_name || '').trim() || 'Unnamed';
  title.innerHTML = html`${code}${name} · all cameras`.html;
}

function updateSyncDrawer(groupId) {
  if (!byId('sync-check-drawer')) return;
  foldApply(groupId);
  dropFocusState();
  if (!groups().length || !groupId) { drawEmpty(); return; }
  const group = findGroup(groupId);
  if (!group) return;
  const bar = byId('sync-controls-bar');
  if (bar) bar.classList.remove('is-inert');
  setIdle(false);
  setLive(true);
  if (drawerGroupId !== group.id) showDetails = false;
  drawerGroupId = group.id;
  optional(revealTimelineGroup, group.id);

  paintSyncDrawerTitle(group.id);
  setStatus(S.statusLine(group, tl));
  renderGroupBody(group);

  const c = S.confirmButton(group, tl);
  const confirmBtn = byId('sync-confirm-btn');
  setButton(confirmBtn, c);
  if (confirmBtn) confirmBtn.dataset.action = c.action || '';
  const tcPlaced = S.placedByTimecode(group, tl);
  setButton(byId('sync-rerun-btn'), { label: 'Re-sync', hidden: tcPlaced, disabled: !group.sync_result, iconName: 'refresh-cw' });
  drawerGold();
  loadDrawerFrames(group.id);
  modCall(ProxyReadiness, 'surfaceChanged');
}

function renderGroupBody(group) {
  const body = byId('sync-drawer-body');
  if (!body) return;
  const rows = T.perClipRows(group, tl);
  const toggle = rows.length
    ? html`<button type="button" class="btn btn-quiet btn-tiny sync-details-toggle" data-act="details">${icon(showDetails ? 'chevron-down' : 'chevron-right')}${showDetails ? 'Hide details' : 'Show details'}</button>`
    : '';
  const rowsHtml = showDetails && rows.length
    ? html`<div id="sync-perclip-rows" class="sync-perclip-rows">${rows.map((r) => html`<div class="sync-perclip-row tone-${r.colour}"><button type="button" class="link sync-perclip-name" data-act="scrub" data-path="${r.path}">${r.name}</button><span class="sync-perclip-text">${r.text}</span></div>`)}</div>`
    : '';
  body.innerHTML = html`<div class="sync-sources-row"><span class="sync-sources-label">Sources</span><div id="sync-match-row" class="sync-match-row"></div>${toggle}</div><div id="sync-frames-row" class="sync-frames-row"></div>${rowsHtml}`.html;
}

function renderMatchRow(group) {
  const row = byId('sync-match-row');
  if (!row) return;
  if (!group.sync_result) { row.innerHTML = ''; return; }
  const items = T.matchRowItems(group, tiles, tl);
  row.innerHTML = items.map((it) => {
    const parts = [];
    if (it.note) parts.push(html`<span class="match-note tone-${it.note.colour || 'none'}">${it.note.text}</span>`);
    if (it.chip) parts.push(html`<span class="offset-chip${it.chip.moved ? ' is-moved' : ''}">${it.chip.text}</span>`);
    if (it.word) parts.push(html`<span class="match-word tone-${it.word.colour}">${it.word.text}</span>`);
    if (it.readout) parts.push(html`<span class="match-readout tone-${it.readout.colour || 'none'}">${it.readout.text}</span>`);
    return html`<span class="match-item" data-path="${it.path}"><span class="lane-square lane-${it.type === 'video' ? 'camera' : 'recorder'}"></span><span class="match-label">${it.label}</span>${parts}</span>`.html;
  }).join('');
}

// ---- tiles --------------------------------------------------------------------------------

function builtTracks(group) {
  const built = buildTracks(group) || {};
  return (built.tracks || []).filter((t) => (t.clips || []).length);
}

function displayTc(secs, clock) {
  return TobrelTimecode.clockText(secs, clock);
}

function publishDrawerLanes() {
  const core = VPSyncCore;
  const lanes = tiles.map((t, index) => {
    const f = t.file;
    const proxy = f ? modCall(ProxyReadiness, 'proxyFor', f.path) : null;
    const native = !!f && !!core && typeof core.isDirectPlayable === 'function' && core.isDirectPlayable(f, 'native');
    return {
      index, kind: t.type, path: f ? f.path : null, label: t.label, startSecs: t.startSecs,
      dur: f && fin(f.duration_secs) ? f.duration_secs : 0,
      playable: native || !!(proxy && proxy.path), proxyPath: proxy && proxy.path ? proxy.path : null,
    };
  });
  player('setLanes', lanes);
}

let loadToken = 0;
function loadDrawerFrames(groupId) {
  const group = findGroup(groupId);
  if (!group) return;
  const tracks = builtTracks(group);
  if (!tracks || !tracks.length) return;
  const axis = T.groupAxis(group, tracks, tl);
  if (!axis) return;
  player('setExtent', axis);
  extent = { start: axis.startSecs, end: axis.endSecs };
  const ph = player('playhead');
  const target = fin(ph) ? ph : (extent.start + extent.end) / 2;
  const clock = axis.tcDisplay;
  const startTc = byId('sync-scrub-start-tc');
  const endTc = byId('sync-scrub-end-tc');
  if (startTc) startTc.textContent = displayTc(extent.start, clock);
  if (endTc) endTc.textContent = displayTc(extent.end, clock);

  tiles = T.tilesAt(tracks, target);
  const cams = tiles.filter((t) => t.type === 'video' && t.file).map((t) => t.file.path)
    .filter((p) => modCall(ProxyReadiness, 'tracks', p));
  if (cams.length) modCall(ProxyReadiness, 'onOpen', cams);
  publishDrawerLanes();

  const row = byId('sync-frames-row');
  if (!row) return;
  const token = ++loadToken;
  const targetTc = displayTc(target, clock);
  row.innerHTML = tiles.map((t, i) => {
    const box = t.type === 'video'
      ? (t.file ? html`<div class="tile-box" id="sync-frame-${i}" data-act="tile" data-index="${i}"><span class="tile-wait">…</span></div>` : html`<div class="tile-box is-empty" data-act="tile" data-index="${i}">No media at this timecode</div>`)
      : html`<div class="tile-box tile-recorder" data-act="tile" data-index="${i}">${icon('audio-lines')}<span class="tile-rec-label">${t.label}</span>${recorderReadout(group, t)}</div>`;
    return html`<div class="sync-tile" data-index="${i}" data-type="${t.type}">${box}<div class="tile-foot"><span class="tile-label">${t.label}</span><span class="tc tile-tc">${t.file ? targetTc : '—'}</span><span class="tile-proxy" hidden></span><button type="button" class="btn btn-quiet btn-icon tile-speaker" data-act="speaker" data-index="${i}">${icon('volume-2')}</button><span class="tile-meter is-disabled"><span class="tile-meter-fill"></span></span></div></div>`.html;
  }).join('');
  paintTileAdjustHints();
  paintTileProxyBadges();
  paintTileSpeakers(player('audibleMap'));
  paintTileMeters(null);
  player('onTilesRendered');

  // The row may be drawn again before an answer lands: each answer looks its tile up afresh.
  const tileBox = (i) => { const r = byId('sync-frames-row'); return r && r.querySelector(`.tile-box[data-index="${i}"]`); };
  tiles.forEach((t, i) => {
    if (t.type !== 'video' || !t.file) return;
    const box = row.querySelector(`.tile-box[data-index="${i}"]`);
    const core = VPSyncCore;
    const css = box ? box.clientWidth || 160 : 160;
    const maxWidth = core && typeof core.stillPixelWidth === 'function' ? core.stillPixelWidth(css, W.devicePixelRatio || 1) : Math.round(css * (W.devicePixelRatio || 1));
    invoke('extract_frame_at_time', { path: t.file.path, timeSecs: t.relativeSecs, maxWidth })
      .then((uri) => {
        if (token !== loadToken) return;
        if (typeof uri !== 'string' || !uri.startsWith('data:')) throw new Error('empty answer');
        const b = tileBox(i);
        if (b) b.innerHTML = html`<img class="tile-still" alt="" src="${uri}">`.html;
      })
      .catch((e) => {
        console.warn('Sync drawer frame extraction failed for', t.file.path, errText(e));
        if (token !== loadToken) return;
        const b = tileBox(i);
        if (b) b.innerHTML = html`<span class="tile-fail">Frame unavailable</span>`.html;
      });
  });
  renderMatchRow(group);
}

function recorderReadout(group, t) {
  if (!group.sync_result || !t.file) return '';
  const r = T.sourceReadout(group, t.file, tl);
  return r ? html`<span class="tile-readout tone-${r.colour || 'none'}">${r.text}</span>` : '';
}

function tileEls() { return [...document.querySelectorAll('#sync-frames-row .sync-tile')]; }

function paintTileAdjustHints() {
  const covered = new Set(player('tileLayerIndices') || []);
  for (const el of tileEls()) {
    const i = Number(el.dataset.index);
    const box = el.querySelector('.tile-box');
    const t = tiles[i];
    if (!box || !t || !t.file) continue;
    const old = box.querySelector('.tile-hint');
    if (old) old.remove();
    if (!covered.has(i)) box.insertAdjacentHTML('beforeend', html`<span class="tile-hint">${T.TILE_ADJUST_HINT}</span>`.html);
  }
}

function paintTileSpeakers(selected) {
  const audible = (i) => (selected instanceof Map ? selected.get(i) : selected instanceof Set ? selected.has(i) : !!(selected && selected[i]));
  for (const el of tileEls()) {
    const i = Number(el.dataset.index);
    const btn = el.querySelector('.tile-speaker');
    if (!btn) continue;
    const on = !!audible(i);
    const hasFile = !!(tiles[i] && tiles[i].file);
    btn.classList.toggle('is-pressed', on);
    btn.setAttribute('aria-pressed', String(on));
    btn.title = hasFile
      ? (on ? 'Click to stop hearing this clip in the group mix' : 'Click to hear this clip in the group mix')
      : (on ? 'This tile has no media at the playhead — its audio is ON where it has some' : 'This tile has no media at the playhead — its audio is OFF');
  }
}

function paintTileMeters(levels) {
  for (const el of tileEls()) {
    const i = Number(el.dataset.index);
    const meter = el.querySelector('.tile-meter');
    if (!meter) continue;
    const fill = meter.querySelector('.tile-meter-fill');
    const lv = levels && levels[i];
    if (lv && lv.present) {
      meter.classList.remove('is-disabled');
      meter.classList.toggle('is-clipping', !!lv.clip);
      if (fill) fill.style.width = `${Math.max(0, Math.min(1, lv.level || 0)) * 100}%`;
      meter.title = lv.db > -60 ? `Level in the group mix — ${Math.round(lv.db)} dBFS` : 'Level in the group mix — silent';
    } else {
      meter.classList.add('is-disabled');
      meter.classList.remove('is-clipping');
      if (fill) fill.style.width = '0%';
      const t = tiles[i];
      meter.title = t && t.type === 'audio' ? 'No audio from this recorder at the playhead'
        : player('isAudible', i) ? 'No audio from this camera at the playhead' : 'Click the speaker to hear this clip';
    }
  }
}

function paintTileProxyBadges() {
  for (const el of tileEls()) {
    const i = Number(el.dataset.index);
    const t = tiles[i];
    const badge = el.querySelector('.tile-proxy');
    if (!badge) continue;
    const path = t && t.type === 'video' && t.file ? t.file.path : null;
    const b = path && modCall(ProxyReadiness, 'tracks', path) ? modCall(ProxyReadiness, 'badgeFor', path) : null;
    badge.hidden = !b;
    if (!b) continue;
    badge.textContent = b.text || '';
    badge.title = b.title || '';
    badge.dataset.kind = b.kind || '';
    badge.dataset.path = path;
    badge.classList.toggle('has-action', !!b.action);
  }
}

function _selectSyncSource(index) {
  const t = tiles[index];
  if (!t || !t.file) return;
  player('stop', 'tile-click');
  enterClipFocus(t.file.path);
}

function scrubDrawerToFile(groupId, path) {
  const group = findGroup(groupId);
  const entry = group && T.entryOf(group.sync_result, path);
  if (!entry || !fin(entry.offset_ms)) return;
  const target = entry.offset_ms / 1000;
  if (extent && extent.end > extent.start) {
    const gp = mod(GroupPlayback);
    if (gp && typeof gp.seekToSecs === 'function') player('seekToSecs', target);
    else loadDrawerFrames(groupId);
  }
  const clip = document.querySelector(`#timeline-container [data-path="${CSS.escape(path)}"]`);
  if (clip) {
    clip.classList.remove('is-scrub-highlight');
    void clip.offsetWidth; // restart the highlight when it was already showing
    clip.classList.add('is-scrub-highlight');
    clearTimeout(clip._scrubTimer);
    clip._scrubTimer = setTimeout(() => clip.classList.remove('is-scrub-highlight'), 1500);
  }
}

// ---- review marks -------------------------------------------------------------------------

function afterReview() {
  optional(renderTimeline);
  save();
  updateReviewAllButton();
}

function clipFocusMarkReviewed() {
  const group = findGroup(drawerGroupId);
  const file = group && fileIn(group, focusPath);
  if (!file || !group.sync_result) return;
  if (T.markClipChecked(group, file, tl)) {
    const ref = currentReference(group);
    if (ref && ref.path !== file.path) T.markClipChecked(group, fileIn(group, ref.path), tl);
  }
  afterReview();
  renderClipFocus();
}

function clipFocusUnreview() {
  const group = findGroup(drawerGroupId);
  const file = group && fileIn(group, focusPath);
  if (!file) return;
  T.unmarkClip(group, file, tl);
  afterReview();
  renderClipFocus();
}

function confirmGroupSync(groupId) {
  const group = findGroup(groupId);
  if (!group || !group.sync_result) return;
  const bulk = () => {
    T.bulkConfirm(group, tl);
    optional(renderTimeline);
    save();
    updateSyncDrawer(group.id);
    optional(slots.showGroupInspector, group.id);
    updateReviewAllButton();
  };
  const q = T.confirmQuestion(group, tl);
  if (q && confirmDialog(q.text, 'Confirm anyway', 'Review the clip', bulk, () => enterClipFocus(q.path))) return;
  bulk();
}

function getReviewBacklog() { return T.reviewBacklog(groups(), tl); }

function updateReviewAllButton() {
  const btn = byId('btn-review-all');
  if (!btn) return;
  const b = T.reviewAllButton(getReviewBacklog(), groupName);
  btn.hidden = b.hidden;
  if (b.hidden) return;
  btn.textContent = b.label;
  btn.title = b.title;
}

function markAllGroupsReviewed() {
  const backlog = getReviewBacklog();
  if (!backlog.length) return;
  const run = () => {
    let n = 0;
    for (const b of backlog) n += T.bulkConfirm(b.group, tl);
    if (!n) return;
    optional(renderTimeline);
    save();
    if (drawerGroupId) updateSyncDrawer(drawerGroupId);
    const sel = selectedGroupId();
    if (sel) optional(slots.showGroupInspector, sel);
    updateReviewAllButton();
    statusStep(`Marked ${n} ${n === 1 ? 'clip' : 'clips'} reviewed`, 'var(--text-3)');
  };
  if (!confirmDialog(T.markAllQuestion(backlog, groupName, runningNoun, tl), 'Mark all reviewed', null, run)) run();
}

function reviewControlHtml(group, file) {
  const state = getClipSyncState(group, file);
  const anchorReviewed = group.sync_result && group.sync_result.reference_file === file.path && isClipChecked(group, file);
  if (state === 'checked' || anchorReviewed) {
    return html`<span class="review-pill" title="You reviewed and accepted this placement. Re-syncing or adjusting the clip clears it.">Reviewed · <button type="button" class="link" data-act="unreview" title="Remove the reviewed mark">undo</button></span>`;
  }
  if (state === 'flagged' || state === 'witness') {
    return html`<button type="button" class="btn btn-secondary btn-small" data-act="looks-good" title="Confirm this clip is correctly synced. Re-syncing or adjusting it later clears the review.">Looks good</button>`;
  }
  return '';
}

// ---- confirm and re-sync ------------------------------------------------------------------

function onConfirmClick() {
  const btn = byId('sync-confirm-btn');
  const group = findGroup(drawerGroupId);
  if (!btn || !group) return;
  if (btn.dataset.action === 'group') confirmGroupSync(group.id);
  else if (btn.dataset.action === 'status' && group.sync_result) {
    group.sync_result.status = 'confirmed';
    save();
    optional(renderTimeline);
    updateSyncDrawer(group.id);
    optional(slots.showGroupInspector, group.id);
  }
}

async function onResyncClick() {
  const btn = byId('sync-rerun-btn');
  const group = findGroup(drawerGroupId);
  if (!btn || !group || !group.sync_result) return;
  const old = group.sync_result;
  btn.disabled = true;
  btn.textContent = 'Re-running…';
  try {
    await TobrelLanes.resyncFromScratch(group);
    if ((group.files || []).length < 2) {
      group.sync_result = S.singleFileRecord(group, old);
    } else {
      optional(installSyncFallbackListener);
      optional(_setSyncProgressName, groupName(group));
      const ts = group.transcription_source;
      const target = optional(_syncAnswerTarget, group) || (() => group);
      const answer = await invoke('run_sync_check', { files: group.files, referencePath: ts && ts.file_path ? ts.file_path : null });
      answer.manual_offset_frames = old.manual_offset_frames || 0;
      const shown = target();
      if (!shown) {
        statusStep(`Sync placed nothing — ${groupName(group)} changed while it ran`, 'var(--error)');
        return;
      }
      shown.sync_result = answer;
      optional(applySyncRefusals, shown);
      modCall(BrollQueue, 'classifyAfterSync');
    }
    save();
    optional(renderTimeline);
    updateSyncDrawer(group.id);
    optional(slots.showGroupInspector, group.id);
  } catch (e) {
    console.warn('Re-run sync failed:', errText(e));
    group.sync_result = S.failedResyncRecord(old);
    updateSyncDrawer(group.id);
  } finally {
    const now = findGroup(drawerGroupId) || group;
    setButton(byId('sync-rerun-btn'), { label: 'Re-sync', disabled: !now.sync_result, hidden: S.placedByTimecode(now, tl), iconName: 'refresh-cw' });
  }
}

// ---- opening, closing, B-roll face --------------------------------------------------------

function openSyncDrawer(groupId) {
  if (collapsed) toggleCollapse();
  optional(selectGroupById, groupId);
  foldApply(groupId);
}
function closeSyncDrawer() { updateSyncDrawer(null); }

function drawerEnter() {
  updateSyncDrawer(null);
  if (collapsed) toggleCollapse();
  setIdle(false);
  releasePlayback('clip-switch');
  showBody(false);
  const cf = byId('sync-clipfocus');
  if (cf) { cf.hidden = true; cf.innerHTML = ''; }
  drawerGroupId = null;
  focusPath = null;
  brollFace = true;
  setLive(true);
}
function drawerLeave() { updateSyncDrawer(null); drawerGold(); }

// ---- clip focus ---------------------------------------------------------------------------

function focusGroup() { return findGroup(drawerGroupId); }
function focusContext(group) { return A.inspectContext(group, focusPath, tl); }
function hasPicture(file) {
  const core = VPSyncCore;
  return core && typeof core.hasPicture === 'function' ? !!core.hasPicture(file) : file.file_type !== 'audio';
}
function currentReference(group, ctx = focusContext(group)) {
  return A.chooseReference(ctx, focusRefPath, group.sync_result, hasPicture);
}
function zoom() { return A.zoomFactor(listen('zoom')); }
function isAdjusting() { return !!adjust && adjust.path === focusPath; }

function enterClipFocus(path) {
  const group = groupOfPath(path);
  if (!group) return;
  entrySecs = null;
  const gp = mod(GroupPlayback);
  if (gp && mod(SyncListen)) {
    const tracks = builtTracks(group) || [];
    const axis = T.groupAxis(group, tracks, tl);
    if (axis) player('setExtent', axis);
    if (player('groupId') === group.id) {
      const own = listen('playheadTimeline');
      const moment = fin(own) ? own : player('playhead');
      if (listen('carryPlayhead', moment)) entrySecs = moment;
    }
  }
  const bf = byId('sync-brollface');
  if (bf) bf.hidden = true;
  releasePlayback('clip-switch');
  if (collapsed) toggleCollapse();
  setIdle(false);
  drawerGroupId = group.id;
  setLive(true);
  optional(revealTimelineGroup, group.id);
  focusPath = path;
  focusRefPath = null;
  adjust = A.makeAdjustState(group, path, tl);
  geom = null;
  adjustCtx = null;
  renderClipFocus();
  drawerGold();
}

function exitClipFocus() {
  const group = focusGroup();
  if (group && player('groupId') === group.id) {
    const head = listen('playheadTimeline');
    if (fin(head)) player('seekToSecs', head);
  }
  updateSyncDrawer(drawerGroupId);
  drawerGold();
}

function clipFocusPublishHead() {
  const group = focusGroup();
  if (!group || player('groupId') !== group.id) return;
  const head = listen('playheadTimeline');
  if (fin(head)) player('seekToSecs', head);
}

function clipFocusSelectReference(path) {
  listen('stop', 'reference-switch');
  focusRefPath = path;
  renderClipFocus();
}

function clipFocusEnterAdjust() {
  const group = focusGroup();
  adjust = group ? A.makeAdjustState(group, focusPath, tl) : null;
  renderClipFocus();
}

function clipFocusExitAdjust() {
  listen('stop', 'cancel');
  dropAdjust();
  exitClipFocus();
}

function trackLabel(ctx) { return ctx && ctx.focusTrack ? ctx.focusTrack.label : ''; }

function renderClipFocus() {
  const group = focusGroup();
  if (!group || !focusPath) { exitClipFocus(); return; }
  const file = fileIn(group, focusPath);
  if (!file) { exitClipFocus(); return; }
  showBody(false);
  const panel = byId('sync-clipfocus');
  if (!panel) return;
  panel.hidden = false;
  const ctx = focusContext(group);
  const ref = ctx ? currentReference(group, ctx) : null;
  const adjusting = isAdjusting();
  const label = trackLabel(ctx);
  const name = A.fileName(file);
  let status;
  if (adjusting) status = ref ? `Adjusting against ${ref.label}` : 'Adjusting · no overlapping reference';
  else status = ref ? `Checking against ${ref.label}` : 'Waveform check, display only';

  // Two clips of one lane can both overlap this one: each button then names its clip too.
  const refLabel = (c) => (ctx.candidates.filter((o) => o.label === c.label).length > 1 ? `${c.label} · ${TobrelTimeline.shortClipLabel(c.filename)}` : c.label);
  const refButtons = ctx ? ctx.candidates.map((c) => html`<button type="button" class="btn btn-quiet btn-tiny clipfocus-ref${ref && ref.path === c.path ? ' is-active' : ''}" data-act="ref" data-path="${c.path}" title="${c.filename}">${refLabel(c)}</button>`) : [];
  const toolbar = listen('toolbarHtml', { transport: false, strips: !adjusting, refName: ref ? ref.label : '', clipName: label || name });
  const legend = adjusting ? html`<div class="clipfocus-legend">` +
    html`<span class="legend-key legend-ref">${ref ? `${ref.label} · reference · ${ref.filename}` : 'No overlapping reference'}${raw(listen('legendCtlHtml', 'ref') || '')}</span>` +
    html`<span class="legend-key legend-clip">${`${label} · ${name} · drag to move`}${raw(listen('legendCtlHtml', 'clip') || '')}</span>` +
    html`<span class="legend-tc">Window <span class="tc" data-tc="window">--:--:--:--</span></span><span class="legend-tc">Playhead <span class="tc" data-tc="playhead">--:--:--:--</span></span><span class="clipfocus-readout"></span></div>` +
    html`<div class="clipfocus-offset-host"></div><div class="clipfocus-picture-host"></div>` : '';
  panel.innerHTML = html`<div class="clipfocus-bar"><button type="button" class="btn btn-quiet btn-small" data-act="all-cameras" title="Back to group sync">${icon('arrow-left')}All cameras</button>${icon(hasPicture(file) ? 'film' : 'audio-lines')}<span class="clipfocus-lane">${label}</span><span class="clipfocus-name">${name}</span><span class="clipfocus-status">${status}</span><span id="clipfocus-hdrctl" class="clipfocus-hdrctl"></span></div>` +
    html`<div class="clipfocus-refs"><span class="clipfocus-refs-label">Reference</span>${refButtons}</div>${raw(toolbar || '')}` +
    // The picture panel's column sits beside the strips in both forms.
    html`<div class="clipfocus-main"><div class="clipfocus-work"><div class="clipfocus-stage"><span class="clipfocus-wait">Analyzing…</span></div>${raw(legend)}` +
    (adjusting ? '' : html`<div class="clipfocus-readout"></div>`) +
    html`</div><div id="clipfocus-vidcol" class="clipfocus-vidcol"></div></div>` +
    html`<div class="clipfocus-statusline">${adjusting ? '' : `Inspecting ${name} · waveform check (display-only)`}</div><div class="clipfocus-controls"></div>`;
  adoptChrome(true, 'clipfocus-hdrctl');

  if (!adjusting) renderDisplayControls(panel, group, file);
  if (!ctx) {
    listen('stop', 'unlocatable-clip');
    listen('clearStage');
    modCall(VideoPlayback, 'clearStage');
    setStage(panel, html`<div class="clipfocus-msg">This clip could not be located on the group timeline.</div>`);
    setReadout(panel, html`<span class="badge badge-warn">Couldn’t suggest</span>`);
    return;
  }
  if (adjusting) { renderAdjustControls(panel, group, file, ctx); drawAdjustPreview(); return; }
  if (!ref) {
    const clipDur = Math.max(1, fin(file.duration_secs) ? file.duration_secs : (ctx.focus.endSecs - ctx.focus.startSecs) || 1);
    const blind = { mode: 'inspect-blind', clipPath: file.path, clipName: name, clipDur, refPath: null, refLabel: null, refDur: 0, winStart: 0, winSpan: clipDur, lockSecs: 0, getLock: () => 0 };
    listen('setStage', blind);
    modCall(VideoPlayback, 'setStage', blind, { file, refFile: null });
    setStage(panel, html`<div class="clipfocus-msg">No overlapping reference signal at this clip’s current position — nothing to align against. Place by eye; drag-to-place arrives in 3b.</div>`);
    setReadout(panel, html`<span class="badge badge-warn">Couldn’t suggest</span>`);
    return;
  }
  drawClipFocusStack(group, file, ctx, ref);
}

function setStage(panel, content) {
  const stage = panel.querySelector('.clipfocus-stage');
  if (stage) stage.innerHTML = String(content);
}
function setReadout(panel, content) {
  const r = panel.querySelector('.clipfocus-readout');
  if (r) r.innerHTML = String(content);
}

function renderDisplayControls(panel, group, file) {
  const host = panel.querySelector('.clipfocus-controls');
  if (!host) return;
  const committed = A.commitState(adjust, group, file, tl) === 'committed';
  const inner = html`<span class="clipfocus-mode">Waveform check, display only</span><button type="button" class="btn btn-secondary btn-small clipfocus-adjust${committed ? ' is-marked' : ''}" data-act="adjust" title="Set this clip's sync offset by number or nudge, then commit">${icon('pencil')}Adjust sync${committed ? ' ●' : ''}</button>${reviewControlHtml(group, file)}`;
  const bar = listen('transportBarHtml', String(inner));
  host.innerHTML = bar || html`<div class="clipfocus-transport">${inner}</div>`.html;
}

function geometryBase(group, file, ctx, ref) {
  const clipDur = fin(file.duration_secs) && file.duration_secs > 0 ? file.duration_secs : ctx.focus.endSecs - ctx.focus.startSecs;
  const drawClipDur = A.drawClipDurOf(clipDur);
  const center = ref ? ctx.focus.startSecs - ref.startSecs : 0;
  const refFile = ref ? fileIn(group, ref.path) : null;
  const refDur = refFile && fin(refFile.duration_secs) ? refFile.duration_secs : 0;
  return { clipDur, drawClipDur, center, refDur };
}

function waveform(args) { return invoke('inspect_waveform', args); }
function gainArg() { const g = listen('waveGain'); return g === 2 || g === 4 ? { gain: g } : {}; }
function failText(prefix, e) { return `${prefix} ${String(errText(e)).slice(0, 200)}`; }

async function drawClipFocusStack(group, file, ctx, ref) {
  const token = ++focusToken;
  const panel = byId('sync-clipfocus');
  const g = geometryBase(group, file, ctx, ref);
  const lock = g.center;
  const committed = A.committedOffsetSecs(group, file, tl);
  const counts = Math.abs(committed) > 1e-9;
  if (!A.stripOverlaps(lock, g.drawClipDur, g.refDur)) {
    listen('stop', 'no-overlap');
    listen('clearStage');
    modCall(VideoPlayback, 'clearStage');
    setStage(panel, html`<div class="clipfocus-msg">These don’t overlap at this position — open Adjust to place by number, or pick another reference.</div>`);
    setReadout(panel, html`<span class="badge badge-warn">No overlap</span> ref ${ref.label}`);
    return;
  }
  const z = zoom();
  const win = A.checkWindow(lock, g.drawClipDur, g.refDur, z);
  const drawn = A.drawnClipSecs(g.drawClipDur, z);
  const [refPic, clipPic] = await Promise.allSettled([
    waveform({ path: ref.path, startSecs: win.start, durationSecs: win.span, width: A.refPictureWidth(win.span, z), height: A.WAVE_H, ...gainArg() }),
    waveform({ path: file.path, startSecs: 0, durationSecs: drawn, width: A.clipPictureWidth(drawn, z), height: A.WAVE_H, ...gainArg() }),
  ]);
  if (token !== focusToken || !panel) return;
  const left = A.pct((lock - win.start) / win.span);
  const width = A.pct(drawn / win.span);
  setStage(panel,
    html`<div class="wave-strip wave-ref"><span class="wave-tag">${ref.label} (reference)</span>${pictureOr(refPic, 'Reference waveform couldn’t render.', 'wave-ref-img')}</div>` +
    html`<div class="wave-strip wave-clip"><span class="wave-tag">${A.fileName(file)}${counts ? ' · committed' : ''}</span><div class="wave-clip-slot" style="left:${left};width:${width}">${pictureOr(clipPic, 'Clip waveform couldn’t render — flagged, not drawn blank.', 'wave-clip-img')}</div></div>`);
  const stage = { mode: 'inspect', clipPath: file.path, clipName: A.fileName(file), clipDur: g.clipDur, refPath: ref.path, refLabel: ref.label, refDur: g.refDur, winStart: win.start, winSpan: win.span, lockSecs: lock, getLock: () => lock };
  listen('setStage', stage);
  modCall(VideoPlayback, 'setStage', stage, { file, refFile: fileIn(group, ref.path) });
  const fps = A.clipFps(group, file);
  setReadout(panel, counts
    ? html`<span class="badge badge-ok">Committed</span> ${A.committedReadout(committed, fps, ref.label)}`
    : html`Showing current position · ref ${ref.label}`);
}

function pictureOr(settled, failure, cls) {
  if (settled.status === 'fulfilled' && typeof settled.value === 'string' && settled.value.startsWith('data:')) {
    return html`<img class="${cls}" alt="" draggable="false" src="${settled.value}">`;
  }
  const reason = settled.status === 'rejected' ? settled.reason : 'empty answer';
  return html`<span class="wave-fail">${failText(failure, reason)}</span>`;
}

function momentClipLocal(ctx) {
  if (!fin(entrySecs)) return null;
  const core = VPSyncCore;
  if (core && typeof core.refLocalFromTimeline === 'function') return core.refLocalFromTimeline(entrySecs, ctx.focus.startSecs);
  return entrySecs - ctx.focus.startSecs;
}

function waveColours() {
  const style = W.getComputedStyle ? W.getComputedStyle(document.documentElement) : null;
  const read = (name) => (style ? style.getPropertyValue(name) : '');
  return { ref: A.waveColour(read('--wave-ref'), A.REF_HEX), clip: A.waveColour(read('--wave-clip'), A.CLIP_HEX) };
}

async function drawAdjustPreview() {
  const token = ++focusToken;
  const panel = byId('sync-clipfocus');
  const group = focusGroup();
  const file = group && fileIn(group, focusPath);
  const ctx = group && focusContext(group);
  if (!panel || !file || !ctx || !adjust) return;
  const ref = currentReference(group, ctx);
  const g = geometryBase(group, file, ctx, ref);
  const z = zoom();
  const fps = adjust.fps;
  const tcDisplay = optional(resolveGroupTcClock, group) || null;
  const drawn = A.drawnClipSecs(g.drawClipDur, z);
  if (!ref) {
    const start = A.drawClipStart(g.clipDur, drawn, momentClipLocal(ctx));
    geom = null;
    adjustCtx = null;
    const pic = await Promise.allSettled([waveform({ path: file.path, startSecs: start, durationSecs: drawn, width: A.clipPictureWidth(drawn, z), height: A.BLEND_WAVE_H, ...gainArg() })]);
    if (token !== focusToken) return;
    setStage(panel, html`<div class="clipfocus-msg">No overlapping reference — set the offset by number or nudge. Commit moves the clip on the group timeline.</div><div class="wave-strip wave-clip">${pictureOr(pic[0], 'Clip waveform couldn’t render — flagged, not drawn blank.', 'wave-clip-img')}</div>`);
    const stage = { mode: 'adjust-blind', clipPath: file.path, clipName: A.fileName(file), clipDur: g.clipDur, refPath: null, refLabel: null, refDur: 0, winStart: start, winSpan: drawn, lockSecs: 0, fps, timelineOriginSecs: ctx.focus.startSecs, tcDisplay, getLock: () => 0 };
    listen('setStage', stage);
    modCall(VideoPlayback, 'setStage', stage, { file, refFile: null });
    return;
  }
  const committed = A.committedOffsetSecs(group, file, tl);
  const base = g.center - committed;
  const lock = base + adjust.frames / fps;
  const drawStart = A.slabStart({ clipDur: g.clipDur, drawClipDur: g.drawClipDur, momentClipLocal: momentClipLocal(ctx), lockSecs: lock, refDur: g.refDur });
  adjustCtx = { group, focusClip: ctx.focus, ref, clipFile: file, baseRefLocal: base, refDur: g.refDur, drawClipDur: g.drawClipDur, drawClipStart: drawStart, fps };
  if (!A.stripOverlaps(lock + drawStart, g.drawClipDur, g.refDur)) { showNoOverlap(panel); return; }
  const win = A.adjustWindow(base, lock, drawStart, g.drawClipDur, g.refDur, z);
  const colours = waveColours();
  const [refPic, clipPic] = await Promise.allSettled([
    waveform({ path: ref.path, startSecs: win.start, durationSecs: win.span, width: A.refPictureWidth(win.span, z), height: A.BLEND_WAVE_H, color: colours.ref, ...gainArg() }),
    waveform({ path: file.path, startSecs: drawStart, durationSecs: drawn, width: A.clipPictureWidth(drawn, z), height: A.BLEND_WAVE_H, color: colours.clip, ...gainArg() }),
  ]);
  if (token !== focusToken || !adjust) return;
  setStage(panel, html`<div class="wave-blend">${pictureOr(refPic, 'Reference waveform couldn’t render.', 'wave-ref-img')}<div class="wave-overlay">${pictureOr(clipPic, 'Clip waveform couldn’t render — flagged, not drawn blank.', 'wave-clip-img')}<span class="wave-grip">${icon('grip-vertical')}</span></div></div>`);
  geom = { winStart: win.start, winSpan: win.span, drawClipDur: g.drawClipDur, clipDrawSecs: drawn, baseRefLocal: base, drawClipStart: drawStart, fps };
  positionOverlay();
  armDrag(panel);
  const stage = { mode: 'adjust', clipPath: file.path, clipName: A.fileName(file), clipDur: g.clipDur, refPath: ref.path, refLabel: ref.label, refDur: g.refDur, winStart: win.start, winSpan: win.span, lockSecs: lock, fps, timelineOriginSecs: ref.startSecs, tcDisplay, getLock: () => base + (adjust ? adjust.frames : 0) / fps };
  listen('setStage', stage);
  modCall(VideoPlayback, 'setStage', stage, { file, refFile: fileIn(group, ref.path) });
}

function showNoOverlap(panel) {
  geom = null;
  setStage(panel, html`<div class="clipfocus-msg">These don’t overlap at this position — use the numeric field, or pick another reference.</div>`);
  setReadout(panel, html`<span class="badge badge-warn">No overlap</span>`);
}

function positionOverlay() {
  const overlay = document.querySelector('#sync-clipfocus .wave-overlay');
  if (!overlay || !geom || !adjust) return;
  const pos = A.overlayPosition(geom, adjust.frames);
  overlay.style.left = pos.left;
  overlay.style.width = pos.width;
  overlay.classList.toggle('is-committed', adjust.frames === adjust.committedFrames && adjust.frames !== 0);
}

function armDrag(panel) {
  const overlay = panel.querySelector('.wave-overlay');
  const track = panel.querySelector('.wave-blend');
  if (!overlay || !track) return;
  overlay.addEventListener('pointerdown', (ev) => {
    if (!isAdjusting() || !geom || drag) return;
    drag = A.startDrag({ x: ev.clientX, frames: adjust.frames, trackW: track.getBoundingClientRect().width, winSpan: geom.winSpan, fps: geom.fps, pointerId: ev.pointerId });
    if (overlay.setPointerCapture) try { overlay.setPointerCapture(ev.pointerId); } catch (e) { /* capture is a nicety */ }
    ev.preventDefault();
  });
  overlay.addEventListener('pointermove', (ev) => {
    if (!drag || ev.pointerId !== drag.pointerId || !adjust) return;
    const frames = A.dragStep(drag, ev.clientX);
    if (frames !== null) setFrames(frames);
  });
  const end = (ev) => {
    if (!drag || ev.pointerId !== drag.pointerId) return;
    if (drag.live && ev.type === 'pointerup') swallowClick = true;
    if (overlay.releasePointerCapture) try { overlay.releasePointerCapture(ev.pointerId); } catch (e) { /* already released */ }
    drag = null;
  };
  overlay.addEventListener('pointerup', end);
  overlay.addEventListener('pointercancel', end);
}

function clipFocusConsumeDragClick() { const v = swallowClick; swallowClick = false; return v; }

function onOffsetChange() {
  if (!adjust) return;
  listen('onOffsetChange', adjust.frames);
  modCall(VideoPlayback, 'onOffsetChange', adjust.frames);
  const c = adjustCtx;
  if (!c) return;
  const lock = c.baseRefLocal + adjust.frames / c.fps;
  const overlaps = A.stripOverlaps(lock + c.drawClipStart, c.drawClipDur, c.refDur);
  const panel = byId('sync-clipfocus');
  if (overlaps) {
    if (geom) positionOverlay();
    else if (!redrawRunning) {
      setReadout(panel, '');
      redrawRunning = true;
      drawAdjustPreview().finally(() => { redrawRunning = false; });
    }
  } else if (geom) showNoOverlap(panel);
}

function renderAdjustControls(panel, group, file, ctx) {
  const host = panel.querySelector('.clipfocus-controls');
  if (!host || !adjust) return;
  const label = trackLabel(ctx);
  const inner = raw(html`<div class="adjust-left"><span class="adjust-pending"></span></div>` +
    html`<div class="adjust-actions"><span class="adjust-review">${reviewControlHtml(group, file)}</span><button type="button" class="btn btn-quiet btn-small" data-act="cancel" title="Discard this edit (commits nothing)">Cancel</button><button type="button" class="btn btn-primary btn-small clipfocus-apply" data-act="apply" title="Write this offset and move the clip">${icon('check')}<span class="apply-label"></span></button></div>` +
    html`<div class="adjust-offset"><span class="adjust-offset-label">Offset</span><button type="button" class="btn btn-quiet btn-icon" data-act="nudge" data-delta="-1" title="Nudge one frame earlier · Shift = 10 frames" data-key-hint="Alt+←">${icon('chevron-left')}</button><input type="number" step="1" class="input clipfocus-offset-input" aria-label="offset in frames" value="${String(adjust.frames)}"><span class="adjust-unit">fr</span><button type="button" class="btn btn-quiet btn-icon" data-act="nudge" data-delta="1" title="Nudge one frame later · Shift = 10 frames" data-key-hint="Alt+→">${icon('chevron-right')}</button><button type="button" class="btn btn-quiet btn-tiny adjust-reset" data-act="reset" title="Set the offset to zero; commit to remove the manual offset and return the clip to its auto-sync position">Reset to 0</button></div>` +
    html`<div class="adjust-hint">Drag ${label || 'the clip'} or nudge the offset until the peaks light up.</div><div class="adjust-plays"></div>`);
  const bar = listen('transportBarHtml', String(inner));
  host.innerHTML = bar || html`<div class="clipfocus-transport">${inner}</div>`.html;
  lightRefresh();
}

function lightRefresh() {
  const panel = byId('sync-clipfocus');
  if (!panel || !adjust) return;
  const pending = A.isPending(adjust);
  const plays = A.playsLine(adjust.frames, adjust.fps, adjust.committedFrames);
  const playsEl = panel.querySelector('.adjust-plays');
  if (playsEl) { playsEl.textContent = plays.text; playsEl.title = plays.title; }
  const pend = panel.querySelector('.adjust-pending');
  if (pend) { pend.textContent = A.pendingText(adjust); pend.classList.toggle('is-pending', pending); }
  const apply = panel.querySelector('.clipfocus-apply');
  if (apply) {
    apply.disabled = !pending;
    apply.classList.toggle('is-active', pending);
    const l = apply.querySelector('.apply-label');
    if (l) l.textContent = `Apply ${A.frText(adjust.frames)}`;
  }
  const review = panel.querySelector('.adjust-review');
  if (review) review.hidden = pending;
  const reset = panel.querySelector('.adjust-reset');
  if (reset) reset.hidden = !(adjust.committedFrames !== 0 || adjust.frames !== 0);
  drawerGold();
}

function setFrames(n) {
  if (!adjust) return;
  adjust.frames = n;
  const input = document.querySelector('#sync-clipfocus .clipfocus-offset-input');
  if (input) input.value = String(n);
  onOffsetChange();
  lightRefresh();
}
function clipFocusNudge(delta) { if (adjust) setFrames(adjust.frames + delta); }
function clipFocusOnInput(value) { if (adjust) setFrames(A.wholeNumber(value)); }
function clipFocusClear() { setFrames(0); }

function showCommitError(message) {
  const panel = byId('sync-clipfocus');
  const host = panel && (panel.querySelector('.clipfocus-controls') || panel);
  if (!host) return;
  let bar = byId('clipfocus-commit-error');
  if (!bar) {
    bar = document.createElement('div');
    bar.id = 'clipfocus-commit-error';
    bar.className = 'clipfocus-commit-error';
    bar.setAttribute('role', 'alert');
    host.appendChild(bar);
  }
  bar.textContent = message;
}

function clipFocusCommit() {
  listen('stop', 'commit');
  const group = focusGroup();
  if (!adjust || !group || !fileIn(group, adjust.path)) return false;
  const outcome = A.commitOffset(group, adjust, tl);
  if (!outcome.ok) {
    if (outcome.error) showCommitError(outcome.error);
    return false;
  }
  dropAdjust();
  optional(renderTimeline);
  save();
  exitClipFocus();
  return true;
}

function clipFocusCommitState(group, file) { return A.commitState(adjust, group, file, tl); }

function clipFocusRerenderForView() { if (focusPath) renderClipFocus(); }

function confirmTranscribeGuarded() {
  const start = () => optional(confirmAndAnalyze);
  const pending = adjust && A.isPending(adjust);
  if (!pending || !showConfirmModal.provided) { start(); return; }
  const group = groupOfPath(adjust.path);
  const file = group && fileIn(group, adjust.path);
  confirmDialog(A.guardQuestion(file, adjust.frames), 'Commit & Transcribe', 'Discard & Transcribe',
    () => { if (clipFocusCommit()) start(); },
    () => {
      dropAdjust();
      if (focusPath) renderClipFocus();
      start();
    });
}

// ---- wiring -------------------------------------------------------------------------------

function onClipFocusClick(ev) {
  const el = ev.target.closest && ev.target.closest('[data-act]');
  if (!el) return;
  const act = el.dataset.act;
  if (act === 'all-cameras') exitClipFocus();
  else if (act === 'ref') clipFocusSelectReference(el.dataset.path);
  else if (act === 'adjust') clipFocusEnterAdjust();
  else if (act === 'cancel') clipFocusExitAdjust();
  else if (act === 'apply') clipFocusCommit();
  else if (act === 'reset') clipFocusClear();
  else if (act === 'nudge') clipFocusNudge(Number(el.dataset.delta) * (ev.shiftKey ? 10 : 1));
  else if (act === 'looks-good') clipFocusMarkReviewed();
  else if (act === 'unreview') clipFocusUnreview();
}

function onBodyClick(ev) {
  const el = ev.target.closest && ev.target.closest('[data-act]');
  if (!el) return;
  if (el.dataset.act === 'details') { showDetails = !showDetails; updateSyncDrawer(drawerGroupId); }
  else if (el.dataset.act === 'scrub') scrubDrawerToFile(drawerGroupId, el.dataset.path);
  else if (el.dataset.act === 'tile') _selectSyncSource(Number(el.dataset.index));
}

// Speaker and proxy badge clicks are taken before the tile's own handlers.
function onTileCapture(ev) {
  const speaker = ev.target.closest && ev.target.closest('.tile-speaker');
  if (speaker) {
    ev.stopPropagation();
    ev.preventDefault();
    player('toggleAudible', Number(speaker.dataset.index));
    paintTileSpeakers(player('audibleMap'));
    return;
  }
  const badge = ev.target.closest && ev.target.closest('.tile-proxy.has-action');
  if (badge) {
    ev.stopPropagation();
    ev.preventDefault();
    modCall(ProxyReadiness, 'prepare', [badge.dataset.path], true, true);
  }
}

let hintShown = null;
function onTileHover(ev) {
  const box = ev.target.closest && ev.target.closest('.tile-box');
  const covered = new Set(player('tileLayerIndices') || []);
  const i = box ? Number(box.dataset.index) : null;
  if (i === hintShown) return;
  if (hintShown !== null) player('tileHint', hintShown, '', false);
  hintShown = null;
  if (i !== null && covered.has(i) && tiles[i] && tiles[i].file) {
    player('tileHint', i, T.TILE_ADJUST_HINT, true);
    hintShown = i;
  }
}

function panelRoom(drawer) {
  const panel = drawer.parentElement;
  if (!panel) return 500;
  let used = 0;
  for (const child of panel.children) {
    if (child === drawer || child.classList.contains('ingest-empty')) continue;
    if (child.id === 'timeline-container' || child.querySelector('#timeline-container')) {
      const tc = child.id === 'timeline-container' ? child : child.querySelector('#timeline-container');
      const cs = W.getComputedStyle(tc);
      used += (parseFloat(cs.paddingTop) || 0) + (parseFloat(cs.paddingBottom) || 0);
      continue;
    }
    used += child.getBoundingClientRect().height;
  }
  return Math.max(S.MIN_HEIGHT, panel.getBoundingClientRect().height - used);
}

function wireResize(drawer) {
  const handle = byId('sync-drawer-resize');
  if (!handle) return;
  let start = null;
  handle.addEventListener('pointerdown', (ev) => {
    if (collapsed) return;
    start = { y: ev.clientY, h: drawer.getBoundingClientRect().height, room: panelRoom(drawer) };
    if (handle.setPointerCapture) try { handle.setPointerCapture(ev.pointerId); } catch (e) { /* nicety */ }
    ev.preventDefault();
  });
  handle.addEventListener('pointermove', (ev) => {
    if (!start) return;
    drawer.style.height = `${S.resizedHeight(start.h, start.y - ev.clientY, start.room)}px`;
  });
  const end = () => { start = null; };
  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
  handle.addEventListener('dblclick', () => { drawer.style.height = ''; });
}

function wire() {
  const drawer = byId('sync-check-drawer');
  if (!drawer) return;
  const collapse = byId('sync-drawer-collapse');
  if (collapse) collapse.addEventListener('click', onCollapseClick);
  const confirm = byId('sync-confirm-btn');
  if (confirm) confirm.addEventListener('click', onConfirmClick);
  const rerun = byId('sync-rerun-btn');
  if (rerun) rerun.addEventListener('click', onResyncClick);
  const reviewAll = byId('btn-review-all');
  if (reviewAll) reviewAll.addEventListener('click', markAllGroupsReviewed);
  const body = byId('sync-drawer-body');
  if (body) {
    body.addEventListener('click', onTileCapture, true);
    body.addEventListener('click', onBodyClick);
    body.addEventListener('pointerover', onTileHover);
    body.addEventListener('pointerleave', () => { if (hintShown !== null) player('tileHint', hintShown, '', false); hintShown = null; });
  }
  const cf = byId('sync-clipfocus');
  if (cf) {
    cf.addEventListener('click', onClipFocusClick);
    cf.addEventListener('change', (ev) => { if (ev.target.matches('.clipfocus-offset-input')) clipFocusOnInput(ev.target.value); });
  }
  wireResize(drawer);
  modCall(ProxyReadiness, 'onChange', () => {
    if (!drawerGroupId || focusPath) return;
    paintTileProxyBadges();
    publishDrawerLanes();
  });
  updateSyncDrawer(null);
}

// After every workspace refresh: a drawer whose group is gone goes empty; the review-all
// button follows the groups.
function syncDrawerAfterRefresh() {
  if (drawerGroupId && !findGroup(drawerGroupId)) updateSyncDrawer(null);
  updateReviewAllButton();
}

slots.updateSyncDrawer.provide(updateSyncDrawer);
slots.paintSyncDrawerTitle.provide(paintSyncDrawerTitle);
slots.syncDrawerAfterRefresh.provide(syncDrawerAfterRefresh);
slots.openSyncDrawer.provide(openSyncDrawer);
slots.drawerEnter.provide(drawerEnter);
slots.drawerLeave.provide(drawerLeave);
slots.adoptChrome.provide(adoptChrome);
slots.drawerGold.provide(drawerGold);
slots.moveSyncDrawerFolds.provide(moveSyncDrawerFolds);
slots._syncDrawerFoldApply.provide(foldApply);
slots.loadDrawerFrames.provide(loadDrawerFrames);
slots.paintTileAdjustHints.provide(paintTileAdjustHints);
slots.paintTileSpeakers.provide(paintTileSpeakers);
slots.paintTileMeters.provide(paintTileMeters);
slots.enterClipFocus.provide(enterClipFocus);
slots.clipFocusNudge.provide(clipFocusNudge);
slots.clipFocusClear.provide(clipFocusClear);
slots.clipFocusRerenderForView.provide(clipFocusRerenderForView);
slots.clipFocusIsAdjusting.provide(isAdjusting);
slots.clipFocusConsumeDragClick.provide(clipFocusConsumeDragClick);
slots.clipFocusPublishHead.provide(clipFocusPublishHead);
slots.confirmTranscribeGuarded.provide(confirmTranscribeGuarded);
slots.confirmGroupSync.provide(confirmGroupSync);
slots.updateReviewAllButton.provide(updateReviewAllButton);
slots.refreshSyncDrawerIdleMark.provide(refreshSyncDrawerIdleMark);
slots._syncDrawerGroupId.provide(() => drawerGroupId);

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire); else wire();

export { closeSyncDrawer, toggleCollapse as toggleSyncDrawerCollapse, _selectSyncSource, scrubDrawerToFile, exitClipFocus, clipFocusSelectReference, clipFocusEnterAdjust, clipFocusExitAdjust, clipFocusOnInput, clipFocusCommit, clipFocusCommitState, clipFocusMarkReviewed, clipFocusUnreview, getReviewBacklog, markAllGroupsReviewed };
