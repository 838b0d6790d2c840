// The transcription module's page-side services that the workspace relies on: the progress
// drawer and the per-project reset. Transcription itself is not part of this build; its runs
// are reported through the same drawer once it is.
(function () {
  'use strict';

  const W = window;
  const esc = W.escapeHtml;
  const byId = (id) => document.getElementById(id);

  // {label, detail, progress (0..100, or -1 for no bar), status, interviewName}
  function updateProgressDrawer(state) {
    const drawer = byId('progress-drawer');
    if (!drawer || !state) return;
    const label = drawer.querySelector('.pd-label');
    if (label) label.textContent = state.label || '';
    drawer.dataset.status = state.status || 'processing';
    const spinner = drawer.querySelector('.pd-header .icon');
    if (spinner) spinner.classList.toggle('spin', (state.status || 'processing') === 'processing');
    const rows = drawer.querySelector('.pd-rows');
    if (rows) {
      const pct = typeof state.progress === 'number' ? state.progress : -1;
      const bar = pct >= 0
        ? `<div class="act-bar"><div class="act-bar-fill" style="width:${Math.max(0, Math.min(100, pct))}%"></div></div>`
        : '<div class="act-bar is-indeterminate"><div class="act-bar-fill"></div></div>';
      rows.innerHTML = `<div class="act-row pd-row${state.status === 'error' ? ' is-error' : ''}">` +
        (state.interviewName ? `<div class="act-detail pd-context">${esc(state.interviewName)}</div>` : '') +
        `<div class="act-line"><span class="act-title pd-detail">${esc(state.detail || '')}</span></div>${bar}</div>`;
    }
    if (!drawer.dataset.folded) drawer.classList.add('open');
    drawer.hidden = false;
  }

  function hideProgressDrawer() {
    const drawer = byId('progress-drawer');
    if (drawer) drawer.hidden = true;
  }

  function resetTranscriptionSessionState() {
    W._transcriptionInFlight = false;
    W._transcriptionEtaMinutes = undefined;
  }

  if (W._transcriptionInFlight === undefined) W._transcriptionInFlight = false;
  Object.assign(W, { updateProgressDrawer, hideProgressDrawer, resetTranscriptionSessionState });
})();
