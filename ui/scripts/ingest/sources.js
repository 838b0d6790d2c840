// The sources list of the Ingest tab: one block per group with its name, short code and file
// rows (name, duration, frame rate, start timecode). Every outside text goes through escapeHtml.
(function () {
  'use strict';

  const W = window;
  const esc = W.escapeHtml;
  const byId = (id) => document.getElementById(id);

  function plural(n, word) { return `${n} ${word}${n === 1 ? '' : 's'}`; }

  function unnamedLabel() {
    if (typeof W.unnamedGroupLabel === 'function') return W.unnamedGroupLabel();
    return W._getProjectType() === 'scripted' ? 'Slate — unassigned' : 'Unnamed Interview';
  }

  function footerText(totalFiles, groups) {
    if (typeof W._ingestFooterText === 'function') return W._ingestFooterText(totalFiles, groups);
    const noun = W._getProjectType() === 'scripted' ? 'slate' : 'interview';
    return `${plural(totalFiles, 'file')} · ${plural(groups.length, noun)}`;
  }

  function fileRowHtml(f, groupId) {
    const name = f.filename || f.path;
    const kind = f.file_type === 'audio' ? 'audio-lines' : 'film';
    const facts = [f.duration_display, f.frame_rate_display]
      .filter(Boolean).map((t) => `<span class="file-fact">${esc(t)}</span>`).join('');
    const tc = f.timecode_start ? `<span class="tc file-tc">${esc(f.timecode_start)}</span>` : '';
    return `<div class="file-row" data-path="${esc(f.path)}" data-group-id="${esc(groupId)}" title="${esc(f.path)}">` +
      `<svg class="icon icon-14" aria-hidden="true"><use href="#i-${kind}"/></svg>` +
      `<span class="file-name">${esc(name)}</span>${facts}${tc}</div>`;
  }

  function groupBlockHtml(g) {
    const name = (g.subject_name || '').trim();
    const code = g.short_code && g.short_code !== '???' ? `<span class="code-chip">${esc(g.short_code)}</span>` : '';
    const title = name ? esc(name) : `<span class="is-dim">${esc(unnamedLabel())}</span>`;
    const rows = (g.files || []).map((f) => fileRowHtml(f, g.id)).join('');
    const groups = W._getInterviewGroups();
    const G = W.TobrelGrouping;
    const dupName = G && G.isDuplicateName(g.subject_name, g.id, groups);
    const dupCode = G && G.isDuplicateShortCode(g.short_code, g.id, groups);
    const codeValue = g.short_code && g.short_code !== '???' ? g.short_code : '';
    return `<div class="group-block" data-group-id="${esc(g.id)}">` +
      `<div class="group-header">${code}<span class="group-name${dupName ? ' is-duplicate' : ''}">${title}</span>${typeof W.getModeBadgeHtml === 'function' ? W.getModeBadgeHtml(g) : ''}` +
      '<button type="button" class="btn btn-quiet btn-tiny group-remove" title="Remove group" data-act="remove-group">' +
      '<svg class="icon icon-14" aria-hidden="true"><use href="#i-x"/></svg></button></div>' +
      '<div class="group-fields">' +
      `<input type="text" class="input group-name-input" data-field="name" value="${esc(g.subject_name || '')}" placeholder="${esc(unnamedLabel())}">` +
      `<input type="text" class="input group-code-input" data-field="code" maxlength="3" value="${esc(codeValue)}" placeholder="???">` +
      '</div>' +
      (dupName ? '<div class="field-error">Duplicate name — must be unique</div>' : '') +
      (dupCode ? '<div class="field-error">Duplicate short code</div>' : '') +
      `<div class="group-count">${plural((g.files || []).length, 'file')}</div>` +
      `<div class="group-files">${rows}</div></div>`;
  }

  function renderSourcesList() {
    const list = byId('sources-list');
    if (!list) return;
    const groups = W._getInterviewGroups();
    const view = byId('tab-view-ingest');
    const broll = W.BrollQueue && typeof W.BrollQueue.blockForSave === 'function' ? W.BrollQueue.blockForSave() : null;
    if (view) view.classList.toggle('is-empty', !groups.length && !broll);
    const total = groups.reduce((n, g) => n + (g.files || []).length, 0);
    const footer = byId('status-files');
    const brollPart = W.BrollQueue && typeof W.BrollQueue.footerPart === 'function' ? W.BrollQueue.footerPart() : '';
    if (footer) footer.textContent = footerText(total, groups) + brollPart;
    // A re-render must not take the text field the editor is typing in.
    if (list.contains(document.activeElement) && document.activeElement.matches('input')) return;
    list.innerHTML = groups.map(groupBlockHtml).join('') + (typeof W._scriptDocsSectionHtml === 'function' ? W._scriptDocsSectionHtml() : '');
    selected = selected.filter((p) => groups.some((g) => (g.files || []).some((f) => f.path === p)));
    paintSelection();
    if (typeof W._paintProjectBlock === 'function') W._paintProjectBlock();
    if (groups.length) {
      if (typeof W.preloadThumbnails === 'function') W.preloadThumbnails().catch(() => {});
      if (typeof W.wireHoverThumbnails === 'function') W.wireHoverThumbnails();
    }
  }

  // ---- selection, names and keyboard removal ------------------------------------------------

  let selected = []; // paths, in order of selection
  function paintSelection() {
    for (const row of document.querySelectorAll('#sources-list .file-row')) {
      row.classList.toggle('is-selected', selected.includes(row.dataset.path));
    }
  }
  function onFileItemClick(ev, path) {
    if (ev.shiftKey && selected.length) {
      const rows = [...document.querySelectorAll('#sources-list .file-row')].map((r) => r.dataset.path);
      const a = rows.indexOf(selected[selected.length - 1]);
      const b = rows.indexOf(path);
      for (const p of rows.slice(Math.min(a, b), Math.max(a, b) + 1)) if (!selected.includes(p)) selected.push(p);
    } else if (ev.ctrlKey || ev.metaKey) {
      selected = selected.includes(path) ? selected.filter((p) => p !== path) : [...selected, path];
    } else {
      selected = [path];
    }
    paintSelection();
  }

  function groupOf(path) {
    return W._getInterviewGroups().find((g) => (g.files || []).some((f) => f.path === path)) || null;
  }

  function removeSelection() {
    const paths = selected.slice();
    const removeAll = () => {
      for (const p of paths) {
        const g = groupOf(p);
        if (!g) {
          if (typeof W.reportFrontendEvent === 'function') {
            W.reportFrontendEvent('remove', `no group holds ${p}; groups=${W._getInterviewGroups().length}, selected=${paths.length}`);
          }
          continue;
        }
        W.removeFileFromProject(p, g.id);
      }
      selected = [];
    };
    if (paths.length === 1) removeAll();
    else if (paths.length > 1) W.showConfirmModal(`Remove ${paths.length} files from this project?`, 'Remove', null, removeAll);
  }

  // A click on a group's header selects it; the sync drawer shows the selected group.
  function selectGroup(id) {
    if (typeof W.selectGroupById === 'function') { W.selectGroupById(id); return; }
    if (typeof W._setSelectedGroupId === 'function') W._setSelectedGroupId(id);
    if (typeof W.updateSyncDrawer === 'function') W.updateSyncDrawer(id);
  }

  function typingInField() {
    const el = document.activeElement;
    return !!el && (el.matches('input, textarea, select') || el.isContentEditable);
  }

  function onKeyDown(ev) {
    if (ev.key !== 'Delete' && ev.key !== 'Backspace') return;
    if (W._currentTab && W._currentTab !== 'ingest') return;
    if (typingInField() || document.querySelector('.confirm-overlay') || !selected.length) return;
    ev.preventDefault();
    removeSelection();
  }

  function onFieldInput(ev) {
    const input = ev.target;
    const block = input.closest('.group-block');
    const g = block && W._getInterviewGroups().find((x) => x.id === block.dataset.groupId);
    if (!g) return;
    if (input.dataset.field === 'name') {
      g.subject_name = input.value;
      if (!g._codeManuallySet && W.TobrelGrouping) g.short_code = W.TobrelGrouping.generateShortCode(input.value);
    } else {
      const code = input.value.trim().toUpperCase();
      g.short_code = code || '???';
      g._codeManuallySet = true;
    }
  }

  function onFieldDone(ev) {
    if (!ev.target.matches('.group-name-input, .group-code-input')) return;
    if (typeof W._refreshWorkspace === 'function') W._refreshWorkspace();
    if (typeof W._saveProject === 'function') W._saveProject().catch(() => {});
  }

  function wire() {
    const list = byId('sources-list');
    if (!list) return;
    list.addEventListener('click', (ev) => {
      const btn = ev.target.closest && ev.target.closest('[data-act="remove-group"]');
      if (btn) {
        const block = btn.closest('.group-block');
        if (block && typeof W.removeGroupFromProject === 'function') W.removeGroupFromProject(block.dataset.groupId);
        return;
      }
      const header = ev.target.closest && ev.target.closest('.group-header');
      if (header) selectGroup(header.closest('.group-block').dataset.groupId);
    });
    // Selection on press: leaving a name field re-renders the list before a click would land.
    list.addEventListener('mousedown', (ev) => {
      const row = ev.button === 0 && ev.target.closest && ev.target.closest('.file-row');
      if (row) onFileItemClick(ev, row.dataset.path);
    });
    list.addEventListener('input', (ev) => { if (ev.target.matches('.group-name-input, .group-code-input')) onFieldInput(ev); });
    list.addEventListener('focusout', onFieldDone);
    list.addEventListener('keydown', (ev) => { if (ev.key === 'Enter' && ev.target.matches('.group-name-input')) ev.target.blur(); });
    document.addEventListener('keydown', onKeyDown);
  }

  W.onFileItemClick = onFileItemClick;
  W._clearFileSelection = () => { selected = []; paintSelection(); };
  W._getSelectedFilePaths = () => selected.slice();

  if (typeof W.renderSourcesList !== 'function') W.renderSourcesList = renderSourcesList;
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire); else wire();
})();
