// The page's fixed controls, wired here rather than in its markup, so that the page runs under a
// policy that allows no inline script. Each handler runs with the control as `this`, as an
// attribute's would.
import { whenReady } from './page-load.js';
import { switchTab, toggleDrawer } from './shell/slots.js';
import { browseForFiles, openProjectFromPicker, showAddSourcesDropdown } from './ingest/workspace-slots.js';

// A tab pressed before the page is whole comes to the front once it is.
const showTab = whenReady(switchTab);
// Add, the drop zone's browse and Open, pressed before the page is whole, act once it is. An event
// handed on has finished its dispatch by then: the callers that take one find their button without it.
const addSources = whenReady(showAddSourcesDropdown);
const browse = whenReady(browseForFiles);
const openPicked = whenReady(openProjectFromPicker);

import { openAnalysisInputs, pickerReopen, runAnalysisFromSetup, switchAnalysisView, switchInspectorTab } from './analysis/slots.js';
const CONTROLS = [
  ['#tab-ingest', 'click', function (event) { showTab('ingest'); }],
  ['#tab-analysis', 'click', function (event) { showTab('analysis'); }],
  ['#tab-export', 'click', function (event) { showTab('export'); }],
  ['#btn-add-sources', 'click', function (event) { addSources(event); }],
  ['[data-control="browse-for-files"]', 'click', function (event) { browse(); }],
  ['[data-control="browse-for-files-2"]', 'click', function (event) { browse(); }],
  ['[data-control="open-project-from-picker"]', 'click', function (event) { openPicked(); }],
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
  ['[data-control="toggle-drawer"]', 'click', function (event) { toggleDrawer(event); }],
];

for (const [selector, type, handler] of CONTROLS) {
  const el = document.querySelector(selector);
  if (el) el.addEventListener(type, handler);
}
