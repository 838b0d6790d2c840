// The sources list of the Ingest tab: one block per group (fold arrow, status dot, code chip,
// name, badges, status icon, name and code fields, file rows), the selection, keyboard removal,
// the context menus of the list and the timeline, the add menu, re-transcription, the refresh
// after every structural edit, and the host through which the B-roll module moves clips.
// Every outside text goes through escapeHtml. The list is patched in place: a block or a row is
// rebuilt only when what it shows changed, so a large card does not rebuild thousands of rows.
// Its pure rules are in sources-logic.js.
import '../escape.js';
import { TobrelIngestLogic } from './ingest-logic.js';
import { TobrelPageLogic, plural, onProjectChange, projectChanged } from '../page-logic.js';
import './sync-flow.js';
import { byId, esc } from '../page-kit.js';
import * as syncSlots from './sync-slots.js';
import { getModeBadgeHtml, renderInspectorProjectBlock, showFileInspector } from './group-panel.js';
import { placeGroupsByTimecode } from './sync-flow.js';
import { browseForScriptDocument, groupNamePlaceholder, groupNounFor, groupWearsScriptedFace, importScriptDocumentsFolder, _ingestFooterText, _scriptDocsSectionHtml, unnamedGroupLabel } from './scripted-slots.js';
import { BrollQueue } from './broll-slots.js';
import { TobrelSources } from './sources-logic.js';
import * as slots from './workspace-slots.js';
import { hasProjectContent, saveProject, showStatusMessage, browseForFiles, moveMultipleFilesToNewGroup, preloadThumbnails, recordWorkspaceEdit, renderTimeline, wireHoverThumbnails } from './workspace-slots.js';
import { droppedFiles, interviewGroups, isProjectCreated, projectEpoch, projectType, selectedGroupId, setSelectedGroupId } from './workspace.js';
import { editWorkspace, lanesInGroup, moveFileToGroup, moveFileToLane, moveFileToNewGroup, moveFileToNewLane, moveMultipleFilesToGroup, moveMultipleFilesToLane, moveMultipleFilesToNewLane, rederiveLanes, removeFilesFromProject, removeGroupFromProject, saveWhole } from './edits.js';
import { editorStateForSave, loadEditorState, updateDaySeparationControl } from './file-drop.js';
import { TobrelGrouping } from './grouping.js';
import { hideHoverThumb } from './intake.js';
import { runAllQualityChecks, updateStepBar, updateToolbar } from './quality.js';
import { clearDrawerGroupMark, hideClipTooltip, revealTimelineGroup, selectTimelineBlock, uiFoldIsOpen, uiFoldRemember } from './timeline-view.js';
import { getGroupSyncRollup } from './timeline.js';
import { tobrelErrorText } from '../bridge.js';
import { currentTab } from '../shell/shell-state.js';
import { attachMenuCloser, closeOpenMenu, reportFrontendEvent, showConfirmModal, textFieldSettled, updateTabCompletionDots } from '../shell/slots.js';
import { invalidateExport } from '../analysis/slots.js';

if (typeof document !== 'undefined') {
  const W = window;
  const S = TobrelSources;
  const I = TobrelIngestLogic;
  const UNPLACED = 'Unplaced — needs manual sync';

  const liveGroups = () => interviewGroups();
  const findGroup = (id) => liveGroups().find((g) => g.id === id) || null;
  const groupOf = (path) => liveGroups().find((g) => (g.files || []).some((f) => f.path === path)) || null;
  const recordOf = (path) => {
    const g = groupOf(path);
    return g ? g.files.find((f) => f.path === path) : null;
  };
  const baseName = (p) => String(p || '').split('/').pop();

  // Calls an optional page function of another module; its absence or failure never stops us.
  function optional(name, ...args) {
    const f = L.pageFunction(name);
    if (typeof f !== 'function') return undefined;
    const failed = (e) => console.warn(`[sources] ${L.calleeName(name)} failed:`, e);
    try {
      const out = f(...args);
      if (out && typeof out.catch === 'function') out.catch(failed);
      return out;
    } catch (e) { failed(e); return undefined; }
  }
  const L = TobrelPageLogic;
  const { moduleCall } = L.pageCalls('sources');
  const save = () => { if (saveProject.provided) saveProject().catch((e) => console.warn('[sources] save failed:', e)); };

  // ---- words of the project's kind ------------------------------------------------------------

  const scripted = () => projectType() === 'scripted';
  function unnamedLabel() {
    if (unnamedGroupLabel.provided) return unnamedGroupLabel();
    return scripted() ? 'Slate — unassigned' : 'Unnamed Interview';
  }
  function groupNoun(g) {
    if (groupNounFor.provided) return groupNounFor(g, 1);
    return scripted() ? 'slate' : 'interview';
  }
  function namePlaceholder(g) {
    if (groupNamePlaceholder.provided) return groupNamePlaceholder(g);
    return scripted() ? 'Name this slate…' : 'Name this subject…';
  }
  function wearsScriptedFace(g) {
    if (groupWearsScriptedFace.provided) return !!groupWearsScriptedFace(g);
    return scripted();
  }
  function footerText(totalFiles, groups) {
    if (_ingestFooterText.provided) return _ingestFooterText(totalFiles, groups);
    return `${plural(totalFiles, 'file')} · ${plural(groups.length, scripted() ? 'slate' : 'interview')}`;
  }
  function groupName(g) {
    return (g && trimmedName(g)) || unnamedLabel();
  }
  const trimmedName = (g) => (typeof g.subject_name === 'string' ? g.subject_name.trim() : '');
  // "???" is the placeholder of a code nobody set: the chip and the field show nothing for it.
  const shownCode = (g) => (g.short_code && g.short_code !== '???' ? g.short_code : '');

  // ---- fold memory ----------------------------------------------------------------------------

  function foldIsOpen(id, openByDefault) {
    return !!uiFoldIsOpen('src', id, openByDefault);
  }
  function foldRemember(id, open) {
    uiFoldRemember('src', id, open);
  }

  // ---- rendering ------------------------------------------------------------------------------

  const icon = (name, cls) => `<svg class="icon icon-14${cls ? ` ${cls}` : ''}" aria-hidden="true"><use href="#i-${name}"/></svg>`;
  const STATUS_ICONS = { 's-green': 'circle-check', 's-yellow': 'triangle-alert', 's-red': 'circle-x' };

  // A row shows the facts the editor checks at intake (duration, rate, start timecode). It
  // names no group: rows move between blocks as they are.
  function fileRowHtml(f) {
    const name = f.filename || baseName(f.path);
    const kind = f.file_type === 'audio' ? 'audio-lines' : 'film';
    const facts = [f.duration_display, f.frame_rate_display]
      .filter(Boolean).map((t) => `<span class="file-fact">${esc(t)}</span>`).join('');
    const tc = f.timecode_start ? `<span class="tc file-tc${f.timecode_status === 'zero' ? ' is-error' : ''}">${esc(f.timecode_start)}</span>` : '';
    // Camera files differ at their ends (A001C001, A001C002): a squeezed name loses its middle.
    const chars = Array.from(name);
    const cut = chars.length > 10 ? chars.length - 6 : chars.length;
    const shown = cut < chars.length
      ? `<span class="fn-head">${esc(chars.slice(0, cut).join(''))}</span><span class="fn-tail">${esc(chars.slice(cut).join(''))}</span>`
      : esc(name);
    return `<div class="file-row" data-path="${esc(f.path)}" title="${esc(f.path)}">` +
      `${icon(kind)}<span class="file-name">${shown}</span><span class="file-facts">${facts}${tc}</span></div>`;
  }

  function rollupOf(g) {
    if (!S.hasPerClipOrigins(g.sync_result)) return null;
    return optional(getGroupSyncRollup, g) || null;
  }

  // Everything of a block above its file rows.
  function blockTopHtml(g, ctx) {
    const name = trimmedName(g);
    const face = wearsScriptedFace(g);
    const code = shownCode(g);
    const chip = code && !face ? `<span class="code-chip">${esc(code)}</span>` : '';
    let title;
    if (!name) title = `<span class="group-name is-dim">${esc(ctx.unnamed)}</span>`;
    else if (ctx.dupName) title = `<span class="group-name is-duplicate">${icon('triangle-alert')}${esc(name)}</span>`;
    else title = `<span class="group-name">${esc(name)}</span>`;
    // The badge comes from the inspector, which escapes what it puts in.
    const mode = optional(getModeBadgeHtml, g) || '';
    const transcript = g.transcript && typeof g.transcript === 'object' ? g.transcript : null;
    const retx = transcript && transcript.status === 'complete'
      ? `<button type="button" class="btn btn-quiet btn-tiny group-retranscribe" data-act="retranscribe" aria-label="Re-transcribe" title="${esc(`Re-transcribe this ${groupNoun(g)}`)}">${icon('refresh-cw')}</button>`
      : '';
    const intvw = transcript && transcript.interviewer_detection_failed && !face
      ? '<span class="badge badge-warn group-intvw" title="Interviewer detection failed — all lines treated as subject speech. Re-transcribe to retry.">INTVW</span>'
      : '';
    const cls = S.getGroupStatusClass(g);
    const changed = optional(syncSlots.transcriptionSourceChangedLine, g);
    // The badges have a line of their own under the name: beside it in the narrow panel they
    // would push the remove control out of sight.
    const badges = mode || retx || intvw ? `<div class="group-badges">${mode}${retx}${intvw}</div>` : '';
    return `<div class="group-header" data-act="select-group">` +
      `<button type="button" class="btn btn-quiet btn-tiny group-fold" data-act="fold" aria-label="Show or hide files">${icon('chevron-right')}</button>` +
      `<span class="group-dot dot-${S.groupDotColour(g, ctx.rollup)}" aria-hidden="true"></span>` +
      `${chip}${title}` +
      `<span class="group-status ${cls}">${icon(STATUS_ICONS[cls])}</span>` +
      `<button type="button" class="btn btn-quiet btn-tiny group-remove" title="Remove group" data-act="remove-group">${icon('x')}</button></div>` +
      badges +
      (changed ? `<div class="group-source-changed">${esc(changed)}</div>` : '') +
      '<div class="group-fields">' +
      `<input type="text" class="input group-name-input" data-field="name" value="${esc(g.subject_name || '')}" placeholder="${esc(namePlaceholder(g))}">` +
      `<input type="text" class="input group-code-input" data-field="code" maxlength="3" value="${esc(code)}" placeholder="???">` +
      '</div>' +
      (ctx.dupName ? '<div class="field-error">Duplicate name — must be unique</div>' : '') +
      (ctx.dupCode ? '<div class="field-error">Duplicate short code</div>' : '') +
      `<div class="group-count">${plural((g.files || []).length, 'file')}</div>`;
  }

  const tpl = document.createElement('template');
  function elementsFrom(html) {
    tpl.innerHTML = html;
    return [...tpl.content.children];
  }

  // Makes `wanted` the children of `parent` in order, moving only what is out of place;
  // children not wanted are removed.
  function placeChildren(parent, wanted) {
    if (!parent.firstElementChild) { parent.append(...wanted); return; }
    const want = new Set(wanted);
    for (const el of [...parent.children]) if (!want.has(el)) el.remove();
    let cursor = parent.firstElementChild;
    for (const el of wanted) {
      if (cursor === el) { cursor = cursor.nextElementSibling; continue; }
      parent.insertBefore(el, cursor);
    }
  }

  // rows: path → row element of the list as it stands; rows move between blocks freely.
  function patchRows(container, g, rows) {
    const files = g.files || [];
    const htmls = files.map((f) => fileRowHtml(f));
    const wanted = new Array(files.length);
    const fresh = [];
    files.forEach((f, i) => {
      const el = rows.get(f.path);
      if (el && el._html === htmls[i]) { wanted[i] = el; rows.delete(f.path); } else fresh.push(i);
    });
    if (fresh.length) {
      // One parse for every new or changed row.
      const made = elementsFrom(fresh.map((i) => htmls[i]).join(''));
      fresh.forEach((i, k) => { wanted[i] = made[k]; made[k]._html = htmls[i]; });
    }
    placeChildren(container, wanted);
  }

  function newBlock(id) {
    const el = document.createElement('div');
    el.className = 'group-block';
    el.dataset.groupId = id;
    el.innerHTML = '<div class="group-top"></div><div class="group-files"></div>';
    return el;
  }

  function patchBlock(el, g, ctx) {
    const top = el.firstElementChild;
    const html = blockTopHtml(g, ctx);
    // A repaint must not take the text field the editor is typing in.
    const typing = top.contains(document.activeElement) && document.activeElement.matches('input');
    if (el._top !== html && !typing) { top.innerHTML = html; el._top = html; }
    const open = foldIsOpen(g.id, S.groupOpenByDefault(g, ctx));
    el.classList.toggle('is-folded', !open);
    const fold = top.querySelector('[data-act="fold"]');
    if (fold) fold.setAttribute('aria-expanded', String(open));
    el.classList.toggle('is-selected', selectedGroupId() === g.id);
    el.classList.toggle('is-unmatched', !!g._unmatched);
    patchRows(el.lastElementChild, g, ctx.rows);
  }

  // The status bar's count of the open project: "No project open" until one is started or opened.
  function paintFilesFooter() {
    const footer = byId('status-files');
    if (!footer) return;
    const groups = liveGroups();
    const open = !!isProjectCreated() || !!optional(hasProjectContent);
    const total = groups.reduce((n, g) => n + (g.files || []).length, 0);
    footer.textContent = open ? footerText(total, groups) + (moduleCall(BrollQueue, 'footerPart') || '') : 'No project open';
  }
  onProjectChange(paintFilesFooter);

  function renderSourcesList() {
    const list = byId('sources-list');
    if (!list) return;
    optional(updateDaySeparationControl);
    const groups = liveGroups();
    const view = byId('tab-view-ingest');
    const broll = moduleCall(BrollQueue, 'blockForSave') || null;
    if (view) view.classList.toggle('is-empty', !groups.length && !broll);
    paintFilesFooter();

    const G = TobrelGrouping;
    const unnamed = unnamedLabel();
    const blocks = new Map();
    for (const el of list.querySelectorAll(':scope > .group-block')) blocks.set(el.dataset.groupId, el);
    const rows = new Map();
    for (const el of list.querySelectorAll(':scope > .group-block > .group-files > [data-path]')) rows.set(el.dataset.path, el);
    // A regroup gives unnamed groups fresh ids: their blocks are taken over by the new ids in
    // order, and every row that shows the same thing stays, whichever block it lands in.
    const ids = new Set(groups.map((g) => g.id));
    const unclaimed = [...blocks.keys()].filter((id) => !ids.has(id));
    const wanted = [];
    for (const g of groups) {
      let el = blocks.get(g.id);
      if (!el && unclaimed.length) {
        el = blocks.get(unclaimed.shift());
        el.dataset.groupId = g.id;
        el._top = null;
      }
      if (!el) el = newBlock(g.id);
      blocks.delete(g.id);
      const ctx = {
        rows,
        unnamed,
        rollup: rollupOf(g),
        dupName: !!(G && G.isDuplicateName(g.subject_name, g.id, groups)),
        dupCode: !!(G && G.isDuplicateShortCode(g.short_code, g.id, groups)),
      };
      patchBlock(el, g, ctx);
      wanted.push(el);
    }
    const tail = list.querySelector(':scope > .sources-tail') || Object.assign(document.createElement('div'), { className: 'sources-tail' });
    wanted.push(tail);
    placeChildren(list, wanted);
    // The script-document and B-roll sections belong to their modules; they escape their texts.
    const tailHtml = (optional(_scriptDocsSectionHtml) || '') + (moduleCall(BrollQueue, 'renderSectionHtml') || '');
    if (tail._html !== tailHtml) { tail.innerHTML = tailHtml; tail._html = tailHtml; }
    if (tailHtml) moduleCall(BrollQueue, 'attach', list);

    const present = new Set();
    for (const g of groups) for (const f of g.files || []) present.add(f.path);
    selected = selected.filter((p) => present.has(p));
    paintSelection();
    if (groups.length) {
      if (preloadThumbnails.provided) preloadThumbnails().catch(() => {});
      optional(wireHoverThumbnails);
    }
    optional(renderInspectorProjectBlock);
  }

  function toggleGroup(header) {
    const block = header && header.closest ? header.closest('.group-block') : null;
    if (!block) return;
    const open = block.classList.contains('is-folded');
    block.classList.toggle('is-folded', !open);
    const fold = block.querySelector('[data-act="fold"]');
    if (fold) fold.setAttribute('aria-expanded', String(open));
    foldRemember(block.dataset.groupId, open);
  }

  function toggleInspSection(id) {
    const body = byId(`${id}-body`);
    if (!body) return;
    const chevron = byId(`${id}-chevron`);
    const collapsed = body.style.height === '0px';
    body.style.overflow = 'hidden';
    body.style.height = collapsed ? `${body.scrollHeight}px` : '0px';
    if (chevron) chevron.style.transform = `rotate(${collapsed ? 90 : 0}deg)`;
  }

  // ---- the refresh after a structural edit -----------------------------------------------------

  function refreshAfterGroupChange() {
    optional(runAllQualityChecks);
    moduleCall(syncSlots.ProxyReadiness, 'registerProject', droppedFiles());
    moduleCall(syncSlots.ProxyReadiness, 'refreshSettings');
    renderSourcesList();
    optional(renderTimeline);
    optional(updateToolbar);
    optional(updateStepBar);
    const id = selectedGroupId();
    const g = id ? findGroup(id) : null;
    if (g) {
      optional(syncSlots.showGroupInspector, g);
      optional(syncSlots.updateSyncDrawer, g.id);
    } else {
      if (id) setSelectedGroupId(null);
      selected = [];
      paintSelection();
      optional(syncSlots.inspectorEmpty);
      optional(syncSlots.updateSyncDrawer, null);
    }
    const drawn = syncSlots._syncDrawerGroupId();
    if (drawn && !findGroup(drawn)) {
      optional(syncSlots.clipFocusClear);
      optional(syncSlots.updateSyncDrawer, null);
    }
    optional(syncSlots.syncDrawerAfterRefresh);
    optional(updateTabCompletionDots);
    projectChanged();
    Promise.resolve().then(() => placeGroupsByTimecode()).catch((e) => console.warn('[sync-gate] placement failed:', e));
  }

  // ---- selection ------------------------------------------------------------------------------

  let selected = []; // paths, in order of selection
  function paintSelection() {
    for (const row of document.querySelectorAll('#sources-list .file-row.is-selected')) {
      if (!selected.includes(row.dataset.path)) row.classList.remove('is-selected');
    }
    for (const p of selected) {
      const row = document.querySelector(`#sources-list [data-path="${CSS.escape(p)}"]`);
      if (row) row.classList.add('is-selected');
    }
  }
  function markTimelineClip(path) {
    for (const el of document.querySelectorAll('#timeline-container .is-selected[data-path]')) el.classList.remove('is-selected');
    if (!path) return;
    for (const el of document.querySelectorAll(`#timeline-container [data-path="${CSS.escape(path)}"]`)) el.classList.add('is-selected');
  }
  function clearGroupMarks() {
    for (const el of document.querySelectorAll('#sources-list .group-block.is-selected')) el.classList.remove('is-selected');
  }

  function selectFileByPath(path) {
    const f = recordOf(path);
    if (!f) return false;
    moduleCall(BrollQueue, 'clearSelection');
    setSelectedGroupId(null);
    clearGroupMarks();
    optional(clearDrawerGroupMark);
    selected = [path];
    paintSelection();
    markTimelineClip(path);
    optional(showFileInspector, f);
    return true;
  }

  function selectGroupById(groupId) {
    const g = findGroup(groupId);
    if (!g) return false;
    moduleCall(BrollQueue, 'clearSelection');
    selected = [];
    paintSelection();
    markTimelineClip(null);
    setSelectedGroupId(g.id);
    clearGroupMarks();
    const block = document.querySelector(`#sources-list .group-block[data-group-id="${CSS.escape(g.id)}"]`);
    if (block) block.classList.add('is-selected');
    optional(selectTimelineBlock, g.id);
    optional(syncSlots.showGroupInspector, g);
    optional(revealTimelineGroup, g.id);
    optional(syncSlots.updateSyncDrawer, g.id);
    return true;
  }

  function onFileItemClick(ev, path) {
    if (ev.shiftKey && selected.length) {
      const rows = [...document.querySelectorAll('#sources-list .group-block:not(.is-folded) .file-row')].map((r) => r.dataset.path);
      const a = rows.indexOf(selected[selected.length - 1]);
      const b = rows.indexOf(path);
      if (a >= 0 && b >= 0) {
        for (const p of rows.slice(Math.min(a, b), Math.max(a, b) + 1)) if (!selected.includes(p)) selected.push(p);
      }
      paintSelection();
    } else if (ev.ctrlKey || ev.metaKey) {
      selected = selected.includes(path) ? selected.filter((p) => p !== path) : [...selected, path];
      paintSelection();
    } else {
      selectFileByPath(path);
    }
  }

  // ---- keyboard removal -----------------------------------------------------------------------

  function removeSelection() {
    const paths = selected.slice();
    const removeAll = () => {
      for (const p of paths) {
        if (!groupOf(p)) optional(reportFrontendEvent, 'remove', `no group holds ${p}; groups=${liveGroups().length}, selected=${paths.length}`);
      }
      removeFilesFromProject(paths);
      selected = [];
      paintSelection();
    };
    if (paths.length === 1) removeAll();
    else if (paths.length > 1) {
      if (showConfirmModal.provided) showConfirmModal(esc(`Remove ${paths.length} files from this project?`), 'Remove', null, removeAll);
      else removeAll();
    }
  }

  function typingInField() {
    const el = document.activeElement;
    return !!el && (el.matches('input, textarea, select') || el.isContentEditable);
  }

  function onKeyDown(ev) {
    if (ev.key !== 'Delete' && ev.key !== 'Backspace') return;
    if (currentTab() && currentTab() !== 'ingest') return;
    if (typingInField() || document.querySelector('.confirm-overlay') || !selected.length) return;
    ev.preventDefault();
    removeSelection();
  }

  // ---- name and code fields -------------------------------------------------------------------

  function paintTypedHead(block, g) {
    const name = trimmedName(g);
    const nameEl = block.querySelector('.group-header .group-name');
    if (nameEl) {
      nameEl.textContent = name || unnamedLabel();
      nameEl.classList.toggle('is-dim', !name);
    }
    const code = shownCode(g);
    const chip = block.querySelector('.group-header .code-chip');
    if (chip) chip.textContent = code;
    const codeInput = block.querySelector('.group-code-input');
    if (codeInput && document.activeElement !== codeInput) codeInput.value = code;
    if (selectedGroupId() === g.id) {
      const title = byId('inspector-title');
      if (title) title.textContent = name || unnamedLabel();
      const mg = byId('inspector-mg');
      if (mg) { mg.textContent = code; mg.hidden = !code; }
      const row = document.querySelector('#inspector-content .insp-short-code');
      if (row) row.textContent = code || '—';
    }
  }

  function onFieldInput(ev) {
    const input = ev.target;
    const block = input.closest('.group-block');
    const g = block && findGroup(block.dataset.groupId);
    if (!g) return;
    if (input.dataset.field === 'name') {
      g.subject_name = input.value;
      if (!g._codeManuallySet && TobrelGrouping) g.short_code = TobrelGrouping.generateShortCode(input.value);
    } else {
      // Letters and digits only, as the derived codes are.
      const code = TobrelGrouping ? TobrelGrouping.shortCodeLetters(input.value) : input.value.trim().toUpperCase();
      g.short_code = code || '???';
      g._codeManuallySet = true;
    }
    paintTypedHead(block, g);
    // The toolbar follows each keystroke: were it to change only when the field is left, the
    // click that leaves it would land on a button still disabled, or moved by the change.
    optional(updateToolbar);
    optional(updateStepBar);
  }

  // What a group's name and code were when the editor went into one of its fields: leaving the
  // field (Tab to the next one, a click elsewhere) makes what was typed there one undo step.
  // A field left after another project was opened (the list drawn again under it) is no edit.
  let namingAtFocus = null; // {groupId, naming, epoch}
  const namingOf = (g) => ({ name: g.subject_name, code: g.short_code, manual: !!g._codeManuallySet });
  const sameNaming = (a, b) => (a.name || '') === (b.name || '') && a.code === b.code && a.manual === b.manual;

  function onFieldFocus(ev) {
    const t = ev.target;
    if (!t.matches || !t.matches('.group-name-input, .group-code-input')) return;
    const block = t.closest('.group-block');
    const g = block && findGroup(block.dataset.groupId);
    namingAtFocus = g ? { groupId: g.id, naming: namingOf(g), epoch: projectEpoch() } : null;
  }

  // The block's fields show the naming too: a block holding the focused field is not drawn again.
  function paintNamingFields(groupId, naming) {
    const block = [...document.querySelectorAll('#sources-list .group-block')].find((b) => b.dataset.groupId === groupId);
    if (!block) return;
    const name = block.querySelector('.group-name-input');
    if (name) name.value = naming.name || '';
    const code = block.querySelector('.group-code-input');
    if (code) code.value = shownCode(findGroup(groupId));
    if (namingAtFocus && namingAtFocus.groupId === groupId) namingAtFocus.naming = { ...naming };
    optional(textFieldSettled);
  }

  function setNaming(groupId, naming) {
    const g = findGroup(groupId);
    if (!g) return;
    g.subject_name = naming.name;
    g.short_code = naming.code;
    g._codeManuallySet = naming.manual;
    refreshAfterGroupChange();
    paintNamingFields(groupId, naming);
    optional(syncSlots.paintSyncDrawerTitle, groupId);
    save();
  }

  function endNamingEdit(ev) {
    const at = namingAtFocus;
    namingAtFocus = null;
    const block = ev.target.closest('.group-block');
    const g = block && findGroup(block.dataset.groupId);
    if (!g || !at || at.groupId !== g.id || at.epoch !== projectEpoch()) return;
    const before = at.naming;
    const after = namingOf(g);
    if (sameNaming(before, after)) return;
    const shown = (n) => (typeof n === 'string' && n.trim()) || unnamedLabel();
    const label = (before.name || '').trim() !== (after.name || '').trim()
      ? `Rename ${shown(before.name)} to ${shown(after.name)}`
      : `Change ${shown(after.name)}'s short code to ${after.code}`;
    optional(recordWorkspaceEdit, label, () => setNaming(g.id, before), () => setNaming(g.id, after));
  }

  function onFieldDone(ev) {
    const t = ev.target;
    if (!t.matches('.group-name-input, .group-code-input')) return;
    endNamingEdit(ev);
    // After the focus has moved: a click into the block's other field must find it in place
    // (a block holding the focused field keeps its fields until that field is left).
    // Name and code show on the timeline's block and the drawer's title as well as here (the
    // inspector follows the typing): both are drawn again from the group.
    const block = t.closest('.group-block');
    const groupId = block ? block.dataset.groupId : null;
    setTimeout(() => {
      renderSourcesList();
      optional(renderTimeline);
      optional(updateToolbar);
      optional(updateStepBar);
      if (groupId) optional(syncSlots.paintSyncDrawerTitle, groupId);
      save();
    }, 0);
  }

  // ---- menus ----------------------------------------------------------------------------------

  // Arrow keys walk a menu's items (Right opens a submenu, Left leaves it), Home and End go to
  // its ends; Escape closes it through the menu closer.
  function menuKeys(el, ev) {
    const sub = ev.target.closest && ev.target.closest('.ctx-sub');
    const scope = sub || el;
    const items = [...scope.querySelectorAll(':scope > .ctx-item:not(:disabled)')];
    const at = items.indexOf(ev.target);
    const go = (i) => { ev.preventDefault(); if (items.length) items[(i + items.length) % items.length].focus(); };
    switch (ev.key) {
      case 'ArrowDown': go(at + 1); break;
      case 'ArrowUp': go(at < 0 ? items.length - 1 : at - 1); break;
      case 'Home': go(0); break;
      case 'End': go(items.length - 1); break;
      case 'ArrowRight':
      case 'Enter':
      case ' ':
        if (ev.target.classList.contains('has-sub')) {
          ev.preventDefault();
          ev.target.classList.add('is-open');
          const first = ev.target.querySelector('.ctx-sub .ctx-item');
          if (first) first.focus();
        }
        break;
      case 'ArrowLeft':
        if (sub) { ev.preventDefault(); sub.parentElement.classList.remove('is-open'); sub.parentElement.focus(); }
        break;
      default: break;
    }
  }

  // items: {label, hint, act} | {label, sub: [{label, act}]} | {html, onClick} | {sep: true}
  // `place` gives where the menu goes: {left, top, keepOpenOn, after}; with `after`, the menu
  // follows that element in the page, so Tab goes on from it as from the control that opened it.
  function openMenu(items, heading, place) {
    optional(closeOpenMenu);
    // A preview under the pointer would cover the menu: it goes, and stays away while the menu is open.
    optional(hideHoverThumb);
    optional(hideClipTooltip);
    const opener = document.activeElement;
    const el = document.createElement('div');
    el.className = 'ctx-menu';
    el.setAttribute('role', 'menu');
    let html = heading ? `<div class="ctx-heading">${esc(heading)}</div>` : '';
    items.forEach((it, i) => {
      if (it.sep) html += '<div class="ctx-sep" role="separator"></div>';
      else if (it.html !== undefined) html += `<div class="ctx-raw" data-i="${i}">${it.html}</div>`;
      else if (it.sub) {
        html += `<div class="ctx-item has-sub" role="menuitem" tabindex="-1" aria-haspopup="true" data-i="${i}"><span class="ctx-label">${esc(it.label)}</span>${icon('chevron-right')}` +
          `<div class="ctx-sub" role="menu">${it.sub.map((s, j) => `<button type="button" class="ctx-item" role="menuitem" tabindex="-1" data-i="${i}" data-j="${j}">${esc(s.label)}</button>`).join('')}</div></div>`;
      } else {
        const hint = it.hint ? `<span class="ctx-hint">${esc(it.hint)}</span>` : '';
        html += `<button type="button" class="ctx-item${it.danger ? ' is-danger' : ''}" role="menuitem" tabindex="-1" data-i="${i}"${it.disabled ? ' disabled' : ''}><span class="ctx-label">${esc(it.label)}</span>${hint}</button>`;
      }
    });
    el.innerHTML = html;
    let close = () => { el.remove(); return true; };
    const run = (f) => {
      close();
      try { f(); } catch (e) { console.warn('[sources] menu action failed:', e); }
    };
    el.addEventListener('click', (ev) => {
      const hit = ev.target.closest('[data-i]');
      if (!hit || hit.disabled) return;
      const it = items[Number(hit.dataset.i)];
      if (it.sub) {
        if (hit.dataset.j === undefined) { hit.classList.toggle('is-open'); return; }
        run(it.sub[Number(hit.dataset.j)].act);
      } else if (it.html !== undefined) {
        if (typeof it.onClick === 'function' && it.onClick(ev)) close();
      } else if (typeof it.act === 'function') {
        run(it.act);
      }
    });
    el.addEventListener('contextmenu', (ev) => ev.preventDefault());
    // The arrow keys walk the items; Tab leaves the menu, onward from its button when the menu
    // follows it in the page, else back to where the focus came from.
    el.addEventListener('keydown', (ev) => {
      if (ev.key === 'Tab' && el.parentElement === document.body) { ev.preventDefault(); close(); return; }
      menuKeys(el, ev);
    });
    const p = place(null);
    if (p.after && p.after.isConnected) p.after.after(el); else document.body.appendChild(el);
    const r = el.getBoundingClientRect();
    const at = place(r);
    el.style.left = `${Math.max(8, Math.min(at.left, window.innerWidth - r.width - 8))}px`;
    el.style.top = `${Math.max(8, Math.min(at.top, window.innerHeight - r.height - 8))}px`;
    // Leaving the menu by the keyboard closes it; the focus goes back to the control that opened
    // it when the menu took it along.
    let leaving = false;
    el.addEventListener('focusout', (ev) => {
      const to = ev.relatedTarget;
      if (!(to instanceof Node) || el.contains(to) || !el.isConnected) return;
      // A press on the control that opened it toggles the menu itself.
      if ((at.keepOpenOn || []).some((k) => k && k.contains && k.contains(to))) return;
      leaving = true;
      close();
    });
    const onClose = () => {
      if (leaving) return; // the focus is on its way to another control
      const a = document.activeElement;
      if ((!a || a === document.body || el.contains(a)) && opener && opener.isConnected && opener !== document.body) opener.focus({ preventScroll: true });
    };
    if (attachMenuCloser.provided) {
      const panel = document.querySelector('#left-panel-ingest .panel-scroll');
      close = attachMenuCloser(el, { scrollRoots: [panel, byId('timeline-container')], keepOpenOn: at.keepOpenOn, onClose });
    } else {
      const plain = close;
      close = () => { plain(); onClose(); return true; };
    }
    const first = el.querySelector('.ctx-item:not(:disabled)');
    if (first) first.focus({ preventScroll: true });
    return el;
  }

  const contextMenuOpen = () => !!document.querySelector('.ctx-menu, .tl-menu');

  const atPointer = (ev) => () => ({ left: ev.clientX, top: ev.clientY });

  // The paths a file menu acts on: the whole selection when the clicked file is part of one.
  function actingPaths(path) {
    return selected.length > 1 && selected.includes(path) ? selected.slice() : [path];
  }

  function revealItem(path) {
    return {
      label: 'Reveal in the file manager',
      act: () => {
        W.tobrelInvoke('reveal_in_finder', { path }).catch((e) => {
          console.warn('[sources] reveal failed:', tobrelErrorText(e));
          optional(showStatusMessage, tobrelErrorText(e), 4000);
        });
      },
    };
  }

  function laneDisplayName(g, lane) {
    const names = g.lane_names || {};
    return names[lane.laneId] || `${lane.letter}-cam`;
  }

  function laneItems(g, f, paths) {
    const lanes = lanesInGroup(g);
    const from = f.lane_id || `file:${f.path}`;
    const n = paths.length;
    const others = lanes.filter((l) => l.laneId !== from);
    const out = [];
    if (others.length) {
      out.push({
        label: n > 1 ? `Move ${n} files to Lane…` : 'Move to Lane…',
        sub: others.map((l) => ({
          label: laneDisplayName(g, l),
          act: () => (n > 1 ? moveMultipleFilesToLane(paths, from, l.laneId) : moveFileToLane(f.path, from, l.laneId)),
        })),
      });
    }
    out.push({
      label: n > 1 ? `New Lane (${n} files)` : 'New Lane',
      act: () => (n > 1 ? moveMultipleFilesToNewLane(paths, from) : moveFileToNewLane(f.path, from)),
    });
    return out;
  }

  // words: {to(n), fresh(n)} give the labels for one file (n = 1) or a selection of n.
  function moveItems(g, f, paths, words) {
    const n = paths.length;
    const others = liveGroups().filter((o) => o.id !== g.id);
    const out = [];
    if (others.length) {
      out.push({
        label: words.to(n),
        sub: others.map((o) => ({
          label: groupName(o),
          act: () => (n > 1 ? moveMultipleFilesToGroup(paths, g.id, o.id) : moveFileToGroup(f.path, g.id, o.id)),
        })),
      });
    }
    out.push({
      label: words.fresh(n),
      act: () => (n > 1 ? moveMultipleFilesToNewGroup(paths, g.id) : moveFileToNewGroup(f.path, g.id)),
    });
    return out;
  }
  const LIST_MOVES = {
    to: (n) => (n > 1 ? `Move ${n} files to…` : 'Move to…'),
    fresh: (n) => (n > 1 ? `Move ${n} files to new group` : 'Move to new group'),
  };
  const CLIP_MOVES = {
    to: (n) => (n > 1 ? `Move ${n} files to Group…` : 'Move to Group…'),
    fresh: (n) => (n > 1 ? `Move ${n} files to new Group` : 'New Group'),
  };

  function removeFiles(paths) {
    removeFilesFromProject(paths);
    selected = selected.filter((p) => !paths.includes(p));
    paintSelection();
  }

  function showFileContextMenu(ev, path, groupId) {
    if (ev && ev.preventDefault) ev.preventDefault();
    const g = findGroup(groupId) || groupOf(path);
    const f = g && g.files.find((x) => x.path === path);
    if (!f) return null;
    const paths = actingPaths(path);
    const n = paths.length;
    const items = [revealItem(path), { sep: true },
      ...moveItems(g, f, paths, LIST_MOVES)];
    if (f.file_type === 'video' && !g.files.some((x) => x.timecode_status === 'ok')) items.push({ sep: true }, ...laneItems(g, f, paths));
    if (f.file_type === 'video' && trimmedName(g) !== UNPLACED && typeof BrollQueue.moveToBrollItemsHtml === 'function') {
      const html = moduleCall(BrollQueue, 'moveToBrollItemsHtml', trimmedName(g)) || '';
      if (html) {
        items.push({ sep: true }, {
          html,
          onClick: (e) => {
            const item = e.target.closest('[data-broll]');
            if (!item) return false;
            moduleCall(BrollQueue, 'moveFileToBroll', path, g.id, item.dataset.broll === 'subject');
            return true;
          },
        });
      }
    }
    items.push({ sep: true }, { label: n > 1 ? `Remove ${n} files from Project` : 'Remove from Project', danger: true, act: () => removeFiles(paths) });
    return openMenu(items, null, atPointer(ev));
  }

  function showClipContextMenu(ev, path) {
    if (ev && ev.preventDefault) ev.preventDefault();
    const g = groupOf(path);
    const f = g && g.files.find((x) => x.path === path);
    if (!f) return null;
    const paths = actingPaths(path);
    const items = [revealItem(path), { sep: true },
      ...moveItems(g, f, paths, CLIP_MOVES)];
    if (f.file_type === 'video') items.push({ sep: true }, ...laneItems(g, f, paths));
    items.push({ sep: true }, { label: 'Remove from Project', danger: true, act: () => removeFiles([path]) });
    return openMenu(items, null, atPointer(ev));
  }

  function proxyState(p) {
    const st = moduleCall(syncSlots.ProxyReadiness, 'statusFor', p);
    return st && typeof st === 'object' ? st.state : st;
  }

  function showGroupContextMenu(ev, groupId) {
    if (ev && ev.preventDefault) ev.preventDefault();
    const g = findGroup(groupId);
    if (!g) return null;
    const name = groupName(g);
    const items = [];
    if (typeof syncSlots.ProxyReadiness.prepare === 'function') {
      const waiting = g.files.map((f) => f.path)
        .filter((p) => moduleCall(syncSlots.ProxyReadiness, 'tracks', p) && [undefined, null, 'missing', 'needed', 'failed'].includes(proxyState(p)));
      if (waiting.length) {
        items.push({
          label: 'Prepare playback for this group',
          act: () => {
            const n = moduleCall(syncSlots.ProxyReadiness, 'prepare', waiting, true, true);
            if (typeof n === 'number') optional(showStatusMessage, `Preparing playback for ${plural(n, 'clip')} in ${name}.`, 5000);
          },
        });
      }
    }
    items.push({
      label: 'Remove Group',
      danger: true,
      act: () => {
        if (!showConfirmModal.provided) { removeGroupFromProject(g.id); return; }
        showConfirmModal(esc(`Remove ${name} and all its files from this project? This cannot be undone.`), 'Remove', null,
          () => removeGroupFromProject(g.id));
      },
    });
    return openMenu(items, name, atPointer(ev));
  }

  // ---- adding sources and new groups ----------------------------------------------------------

  let addMenu = null;
  function showAddSourcesDropdown(ev) {
    if (addMenu && addMenu.isConnected) { optional(closeOpenMenu); addMenu.remove(); addMenu = null; return null; }
    const btn = (ev && ev.currentTarget && ev.currentTarget.getBoundingClientRect) ? ev.currentTarget : byId('btn-add-sources');
    const items = [
      { label: 'Footage or sound…', hint: 'Files or whole folders and cards', act: () => optional(browseForFiles) },
      { label: 'Script…', hint: '.docx, .doc, .txt or .md', disabled: !browseForScriptDocument.provided, act: () => optional(browseForScriptDocument) },
      { label: "Script supervisor's folder…", hint: 'Editor log and lined script, usually a ScriptE delivery',
        disabled: !importScriptDocumentsFolder.provided, act: () => optional(importScriptDocumentsFolder) },
      { sep: true },
      { label: 'New group', act: () => createEmptyInterview() },
    ];
    addMenu = openMenu(items, null, (r) => {
      if (!r) return { after: btn };
      const b = btn ? btn.getBoundingClientRect() : { right: r.width + 8, bottom: 0 };
      return { left: b.right - r.width, top: b.bottom + 4, keepOpenOn: [btn] };
    });
    addMenu.classList.add('add-menu');
    return addMenu;
  }

  function newGroupId() {
    const G = TobrelGrouping;
    const taken = new Set(liveGroups().map((g) => g.id));
    return G && G.mintGroupId ? G.mintGroupId(taken) : `grp_${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;
  }

  function createEmptyInterview() {
    const g = I.newGroupRecord(newGroupId());
    g.subject_name = scripted() ? '' : 'New Interview';
    // The code follows the name the editor types until they type a code of their own.
    g.short_code = 'NEW';
    liveGroups().push(g);
    refreshAfterGroupChange();
    const input = document.querySelector(`#sources-list .group-block[data-group-id="${CSS.escape(g.id)}"] .group-name-input`);
    if (input) { input.focus(); input.select(); }
    save();
    return g.id;
  }

  // ---- re-transcription -----------------------------------------------------------------------

  function retranscribeGroup(groupId) {
    const g = findGroup(groupId);
    if (!g) return false;
    const go = () => {
      const live = findGroup(groupId);
      if (!live) return;
      live.transcript = { status: 'pending' };
      const state = editorStateForSave() || {};
      const heroes = Array.isArray(state.hero_quotes) ? state.hero_quotes : [];
      const next = {};
      for (const k of I.EDITOR_LISTS) next[k] = Array.isArray(state[k]) ? state[k] : [];
      next.hero_quotes = heroes.filter((q) => !(q && (q.group_id === groupId || q.groupId === groupId)));
      loadEditorState(next);
      live.analysis = null;
      optional(invalidateExport);
      save();
      refreshAfterGroupChange();
      if (syncSlots.transcribeSingleGroup.provided) {
        Promise.resolve().then(() => syncSlots.transcribeSingleGroup(groupId)).catch((e) => console.warn('[sources] re-transcription failed:', e));
      } else {
        console.warn('[sources] transcription is not part of this build; the transcript waits');
      }
    };
    const question = `Re-transcribe ${groupName(g)}? This will replace the existing transcript. Any analysis tied to this group will need to be re-run.`;
    if (showConfirmModal.provided) showConfirmModal(esc(question), 'Re-transcribe', null, go);
    else go();
    return true;
  }

  // ---- the B-roll module's host ---------------------------------------------------------------

  // Through the workspace's edits, whose saves wait for the lanes.
  const rederive = (groups) => rederiveLanes(groups);

  function takeFromGroups(paths, opts) {
    const byUser = !!(opts && opts.byUser);
    const out = {};
    const touched = new Map(); // group → {sync, placed: Set, placedLeft}
    const list = droppedFiles();
    for (const p of paths || []) {
      const g = groupOf(p);
      if (!g) continue;
      if (!touched.has(g)) {
        const placed = moduleCall(BrollQueue, 'placedPaths', g);
        touched.set(g, { sync: g.sync_result, placed: new Set(Array.isArray(placed) ? placed : []), placedLeft: false });
      }
      const t = touched.get(g);
      const at = g.files.findIndex((f) => f.path === p);
      const [rec] = g.files.splice(at, 1);
      const inList = list.findIndex((f) => f.path === p);
      if (inList >= 0) list.splice(inList, 1);
      out[p] = rec;
      if (t.placed.has(p)) t.placedLeft = true;
    }
    const kept = [];
    for (const [g, t] of touched) {
      if (g.files.length) { kept.push([g, t]); continue; }
      if (S.isDisposableGroup(g)) {
        const all = liveGroups();
        all.splice(all.indexOf(g), 1);
        if (selectedGroupId() === g.id) setSelectedGroupId(null);
      } else {
        g.sync_result = null;
      }
    }
    if (kept.length) {
      rederive(kept.map(([g]) => g));
      // The re-derivation clears sync results at once; a group keeps its own unless the
      // editor took out a clip its placement relied on.
      for (const [g, t] of kept) if (!(byUser && t.placedLeft)) g.sync_result = t.sync;
    }
    return out;
  }

  // Recorded as one workspace edit unless silent: its undo puts the group back as it was (an
  // empty group made for the return goes with it) and runs undoBroll; its redo runs redoBroll
  // and gives the group back its clips.
  function returnToGroup(files, groupId, opts) {
    const o = opts || {};
    const g = findGroup(groupId);
    if (!g) return false;
    const records = (files || []).slice();
    const paths = records.map((rec) => rec.path);
    const put = () => {
      const list = droppedFiles();
      for (const rec of records) {
        rec.manually_assigned = true;
        if (!g.files.some((f) => f.path === rec.path)) g.files.push(rec);
        if (!list.some((f) => f.path === rec.path)) list.push(rec);
      }
      rederive([g]);
      return true;
    };
    const label = o.silent ? null : o.label || `Move ${plural(paths.length, 'clip')} to ${groupName(g)}`;
    editWorkspace(label, [groupId], paths, put, {
      undo: o.undoBroll, redo: o.redoBroll, after: () => moduleCall(BrollQueue, 'afterBlockChange'),
    });
    return true;
  }

  const brollHost = {
    groups: () => liveGroups(),
    UNPLACED,
    takeFromGroups,
    returnToGroup,
    newEmptyGroup: () => {
      const g = I.newGroupRecord(newGroupId());
      liveGroups().push(g);
      return g.id;
    },
    refresh: () => refreshAfterGroupChange(),
    save: () => { saveWhole(); },
    // One undoable edit of the groups ids and the files paths (the workspace's edits).
    edit: (label, ids, paths, perform, hooks) => optional(editWorkspace, label, ids, paths, perform, hooks),
    renderSources: () => renderSourcesList(),
    renderTimeline: () => optional(renderTimeline),
    inspectorEmpty: () => optional(syncSlots.inspectorEmpty),
    clearGroupSelection: () => {
      setSelectedGroupId(null);
      selected = [];
      paintSelection();
      clearGroupMarks();
      markTimelineClip(null);
      optional(clearDrawerGroupMark);
    },
    setInspectorHead: (...a) => optional(syncSlots.setInspectorHead, ...a),
    unnamedLabel: () => unnamedLabel(),
    groupNoun: (g) => groupNoun(g),
    drawerEnter: () => optional(syncSlots.drawerEnter),
    drawerLeave: () => optional(syncSlots.drawerLeave),
    adoptChrome: (on) => optional(syncSlots.adoptChrome, on),
    drawerGold: () => optional(syncSlots.drawerGold),
  };

  // ---- wiring ---------------------------------------------------------------------------------

  function wire() {
    const list = byId('sources-list');
    if (!list) return;
    list.addEventListener('click', (ev) => {
      const act = ev.target.closest && ev.target.closest('[data-act]');
      const block = ev.target.closest && ev.target.closest('.group-block');
      if (!act || !block || !list.contains(act)) return;
      const id = block.dataset.groupId;
      switch (act.dataset.act) {
        case 'remove-group': removeGroupFromProject(id); break;
        case 'retranscribe': retranscribeGroup(id); break;
        default: break;
      }
    });
    // Folding and selection on press: leaving a name field re-renders the list before a click
    // would land.
    list.addEventListener('mousedown', (ev) => {
      if (ev.button !== 0 || !ev.target.closest) return;
      const row = ev.target.closest('.file-row');
      if (row) { onFileItemClick(ev, row.dataset.path); return; }
      const act = ev.target.closest('[data-act]');
      const block = ev.target.closest('.group-block');
      if (!act || !block) return;
      if (act.dataset.act === 'fold') toggleGroup(act);
      else if (act.dataset.act === 'select-group') selectGroupById(block.dataset.groupId);
    });
    list.addEventListener('contextmenu', (ev) => {
      const row = ev.target.closest && ev.target.closest('.file-row');
      if (row) { showFileContextMenu(ev, row.dataset.path, row.closest('.group-block').dataset.groupId); return; }
      const header = ev.target.closest && ev.target.closest('.group-header');
      if (header) showGroupContextMenu(ev, header.closest('.group-block').dataset.groupId);
    });
    list.addEventListener('input', (ev) => { if (ev.target.matches('.group-name-input, .group-code-input')) onFieldInput(ev); });
    list.addEventListener('focusin', onFieldFocus);
    list.addEventListener('focusout', onFieldDone);
    list.addEventListener('keydown', (ev) => { if (ev.key === 'Enter' && ev.target.matches('.group-name-input')) ev.target.blur(); });
    document.addEventListener('keydown', onKeyDown);
  }

  // The keyboard's place in an open project: the selected group's block in the list, else the
  // first; without groups, the Add button. Answers whether it took the focus.
  function focusSourcesLanding() {
    const list = byId('sources-list');
    const id = selectedGroupId();
    const block = (id && list && list.querySelector(`.group-block[data-group-id="${CSS.escape(id)}"]`))
      || (list && list.querySelector('.group-block'));
    const target = (block && block.querySelector('[data-act="fold"]')) || (!liveGroups().length && byId('btn-add-sources'));
    if (!target || !target.isConnected || target.getClientRects().length === 0) return false;
    target.focus({ preventScroll: false });
    return document.activeElement === target;
  }

  slots.focusSourcesLanding.provide(focusSourcesLanding);
  slots.renderSourcesList.provide(renderSourcesList);
  slots.selectFileByPath.provide(selectFileByPath);
  slots.selectGroupById.provide(selectGroupById);
  slots.showGroupContextMenu.provide(showGroupContextMenu);
  slots.showClipContextMenu.provide(showClipContextMenu);
  slots.showAddSourcesDropdown.provide(showAddSourcesDropdown);
  slots.contextMenuOpen.provide(contextMenuOpen);
  slots.toggleInspSection.provide(toggleInspSection);
  slots.refreshAfterGroupChange.provide(refreshAfterGroupChange);
  slots.clearFileSelection.provide(() => { selected = []; paintSelection(); });
  slots.selectedFilePaths.provide(() => selected.slice());
  Object.assign(slots.brollHost, brollHost);
  slots.brollAfterSync.provide(() => {
    try { return BrollQueue.classifyAfterSync(); } catch (e) { console.warn('[broll] classification after sync failed:', e); return null; }
  });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire); else wire();
}

