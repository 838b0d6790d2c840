// The ingest workspace's calls that modules loaded before it make: the status line, the save,
// the project's start, open and close, the sources list and the timeline. Each is provided once
// by its owner (file-drop.js, intake.js, edits.js, sources.js, timeline-view.js) while it loads.
import { slot } from '../events.js';

// file-drop.js
export const showStatusMessage = slot('showStatusMessage');
export const setStatusStep = slot('setStatusStep');
// Answers whether the project was written; without the workspace nothing is.
export const saveProject = slot('saveProject', { fallback: () => Promise.resolve(false) });
export const markProjectChanged = slot('markProjectChanged');
export const refreshWorkspace = slot('refreshWorkspace');
export const regroupAndRender = slot('regroupAndRender');
export const hasProjectContent = slot('hasProjectContent', { fallback: () => false });
export const isProjectUnsaved = slot('isProjectUnsaved', { fallback: () => false });
export const showNewProjectDialog = slot('showNewProjectDialog', { fallback: () => Promise.resolve(false) });
export const startProjectFromLauncher = slot('startProjectFromLauncher', { fallback: () => false });
// The shell's call once the page has been loaded again after its web process ended.
export const pageRecovered = slot('tobrelPageRecovered');
export const openProjectFromPicker = slot('openProjectFromPicker', { fallback: () => Promise.resolve(false) });
export const panelNearPath = slot('panelNearPath', { fallback: () => null });
export const getCacheDir = slot('getCacheDir', { fallback: () => Promise.resolve(null) });
export const scriptedGroupPlans = slot('scriptedGroupPlans', { fallback: () => Promise.resolve(null) });
// The cleanup thresholds of a group under the project's mode (a group's own override first).
export const effectiveThresholds = slot('effectiveThresholds');

// intake.js
export const browseForFiles = slot('browseForFiles');
export const installDropListener = slot('installDropListener');
export const preloadThumbnails = slot('preloadThumbnails');
export const wireHoverThumbnails = slot('wireHoverThumbnails');
export const clipTooltipThumbHtml = slot('clipTooltipThumbHtml', { fallback: () => '' });
// Whether dropped files are still being read.
export const ingestInFlight = slot('ingestInFlight', { fallback: () => false });

// edits.js
export const recordWorkspaceEdit = slot('recordWorkspaceEdit');
export const moveMultipleFilesToNewGroup = slot('moveMultipleFilesToNewGroup');
export const mergeLanes = slot('mergeLanes');
export const splitLane = slot('splitLane');
export const renameLane = slot('renameLane');

// sources.js
export const renderSourcesList = slot('renderSourcesList');
export const refreshAfterGroupChange = slot('refreshAfterGroupChange');
export const selectGroupById = slot('selectGroupById');
export const selectFileByPath = slot('selectFileByPath');
export const clearFileSelection = slot('clearFileSelection');
export const showAddSourcesDropdown = slot('showAddSourcesDropdown');
export const showClipContextMenu = slot('showClipContextMenu');
export const showGroupContextMenu = slot('showGroupContextMenu');
export const contextMenuOpen = slot('contextMenuOpen', { fallback: () => false });
export const toggleInspSection = slot('toggleInspSection');
// Answers whether the keyboard's place in the open project took the focus.
export const focusSourcesLanding = slot('focusSourcesLanding', { fallback: () => false });
export const selectedFilePaths = slot('selectedFilePaths', { fallback: () => [] });
export const brollAfterSync = slot('brollAfterSync', { fallback: () => null });
// How the B-roll module moves clips among the groups; sources.js fills it.
export const brollHost = {};

// timeline-view.js
export const renderTimeline = slot('renderTimeline');

// timeline.js: a clip's sync state as the sync drawer shows it.
export const getClipSyncState = slot('getClipSyncState', { fallback: () => null });
