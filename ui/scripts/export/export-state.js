// What the Export tab keeps for the open project: the editor's NLE and B-roll choices, the
// handles, and what the last run wrote. The tab and the project loader write it through the
// setters; the analysis' pause pass reads the handles.
let exportNleNow = null;
let brollExportOptsNow = null;
let handlesFramesNow;
let lastExportResultNow = null;

// 'fcp', 'resolve', 'premiere', or null for all three.
export function exportNle() { return exportNleNow; }
export function setExportNle(v) { exportNleNow = v; }

// { include_broll, include_broll_suggested }, or null before the editor has chosen.
export function brollExportOpts() { return brollExportOptsNow; }
export function setBrollExportOpts(v) { brollExportOptsNow = v; }

// Frames of handles each shipped clip gets; undefined until the tab has loaded its default.
export function handlesFrames() { return handlesFramesNow; }
export function setHandlesFrames(v) { handlesFramesNow = v; }

// The core's answer to the last run of this project, with the moment it came; null before one.
export function lastExportResult() { return lastExportResultNow; }
export function setLastExportResult(v) { lastExportResultNow = v; }
