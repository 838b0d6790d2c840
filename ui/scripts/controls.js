// The page's fixed controls, wired here rather than in its markup, so that the page runs under a
// policy that allows no inline script. Each handler runs with the control as `this`, as an
// attribute's would.
import { openAnalysisInputs, pickerReopen, runAnalysisFromSetup, switchAnalysisView, switchInspectorTab } from './analysis/slots.js';

const CONTROLS = [
  ['#tab-ingest', 'click', function (event) { switchTab('ingest'); }],
  ['#tab-analysis', 'click', function (event) { switchTab('analysis'); }],
  ['#tab-export', 'click', function (event) { switchTab('export'); }],
  ['#btn-add-sources', 'click', function (event) { window.showAddSourcesDropdown && window.showAddSourcesDropdown(event); }],
  ['#day-separation-toggle', 'change', function (event) { window._onSeparateDaysByDateChange && window._onSeparateDaysByDateChange(event); }],
  ['#proxy-prepare-toggle', 'change', function (event) { window._onPrepareVideoPlaybackChange && window._onPrepareVideoPlaybackChange(event); }],
  ['#proxy-queue-pause', 'click', function (event) { window._onProxyQueuePause && window._onProxyQueuePause(event); }],
  ['#proxy-cache-clear', 'click', function (event) { window._onProxyCacheClear && window._onProxyCacheClear(event); }],
  ['[data-control="browse-for-files"]', 'click', function (event) { window.browseForFiles && window.browseForFiles(); }],
  ['[data-control="reset-timeline-zoom"]', 'click', function (event) { typeof resetTimelineZoom === 'function' && resetTimelineZoom(); }],
  ['[data-control="browse-for-files-2"]', 'click', function (event) { window.browseForFiles && window.browseForFiles(); }],
  ['[data-control="open-project-from-picker"]', 'click', function (event) { window.openProjectFromPicker && window.openProjectFromPicker(); }],
  ['#sync-tp-play', 'click', function (event) { typeof groupPlaybackToggle === 'function' && groupPlaybackToggle(); }],
  ['#sync-tp-step-back', 'click', function (event) { typeof groupPlaybackFrameStep === 'function' && groupPlaybackFrameStep(-1); }],
  ['#sync-tp-step-fwd', 'click', function (event) { typeof groupPlaybackFrameStep === 'function' && groupPlaybackFrameStep(1); }],
  ['#btn-view-concept', 'click', function (event) { switchAnalysisView('concept'); }],
  ['#btn-view-subject', 'click', function (event) { switchAnalysisView('subject'); }],
  ['#btn-view-script', 'click', function (event) { switchAnalysisView('script'); }],
  ['#btn-view-transcript', 'click', function (event) { switchAnalysisView('transcript'); }],
  ['#btn-view-broll', 'click', function (event) { switchAnalysisView('broll'); }],
  ['#btn-door-pick-themes', 'click', function (event) { pickerReopen(); }],
  ['#btn-door-analysis-inputs', 'click', function (event) { openAnalysisInputs(); }],
  ['[data-control="switch-inspector-tab"]', 'click', function (event) { switchInspectorTab('detail'); }],
  ['[data-control="switch-inspector-tab-2"]', 'click', function (event) { switchInspectorTab('coverage'); }],
  ['#analysis-stale-line', 'click', function (event) { openAnalysisInputs(); }],
  ['#btn-analysis-primary', 'click', function (event) { runAnalysisFromSetup(); }],
  ['#btn-export-primary', 'click', function (event) { window.runExport && window.runExport(); }],
  ['[data-control="toggle-drawer"]', 'click', function (event) { typeof toggleDrawer === 'function' && toggleDrawer(event); }],
];

for (const [selector, type, handler] of CONTROLS) {
  const el = document.querySelector(selector);
  if (el) el.addEventListener(type, handler);
}
