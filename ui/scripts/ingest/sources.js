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
    return `<div class="group-block" data-group-id="${esc(g.id)}">` +
      `<div class="group-header">${code}<span class="group-name">${title}</span>` +
      '<button type="button" class="btn btn-quiet btn-tiny group-remove" title="Remove group" data-act="remove-group">' +
      '<svg class="icon icon-14" aria-hidden="true"><use href="#i-x"/></svg></button></div>' +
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
    list.innerHTML = groups.map(groupBlockHtml).join('');
    if (groups.length) {
      if (typeof W.preloadThumbnails === 'function') W.preloadThumbnails().catch(() => {});
      if (typeof W.wireHoverThumbnails === 'function') W.wireHoverThumbnails();
    }
  }

  function wire() {
    const list = byId('sources-list');
    if (!list) return;
    list.addEventListener('click', (ev) => {
      const btn = ev.target.closest && ev.target.closest('[data-act="remove-group"]');
      if (!btn) return;
      const block = btn.closest('.group-block');
      if (block && typeof W.removeGroupFromProject === 'function') W.removeGroupFromProject(block.dataset.groupId);
    });
  }

  if (typeof W.renderSourcesList !== 'function') W.renderSourcesList = renderSourcesList;
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire); else wire();
})();
