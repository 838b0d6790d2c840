// The open project's state: its files and groups, the selected group, its kind, mode and path,
// and the count of opens and closes that tells a late answer from a current one. The project
// loader (file-drop.js) and the editor's edits write it through the setters; every screen reads
// it through the getters, which answer the live value. No document, so node loads it.

let droppedFilesNow = [];
let interviewGroupsNow = [];
let selectedGroupIdNow = null;
let projectPathNow = null;
let projectTypeNow = 'documentary';
let projectModeNow = 'observational';
let projectCreatedNow = false;
let projectEpochNow = 0;

export function droppedFiles() { return droppedFilesNow; }
export function setDroppedFiles(files) { droppedFilesNow = files; }
export function interviewGroups() { return interviewGroupsNow; }
export function setInterviewGroups(groups) { interviewGroupsNow = groups; }
export function selectedGroupId() { return selectedGroupIdNow; }
export function setSelectedGroupId(id) { selectedGroupIdNow = id; }
export function projectPath() { return projectPathNow; }
export function setProjectPath(path) { projectPathNow = path; }
export function projectType() { return projectTypeNow; }
export function setProjectType(type) { projectTypeNow = type; }
export function projectMode() { return projectModeNow; }
export function setProjectMode(mode) { projectModeNow = mode; }
export function isProjectCreated() { return projectCreatedNow; }
export function setProjectCreated(created) { projectCreatedNow = !!created; }

// Counts the project's opens and closes: work begun under one count and answered under another
// belongs to a project no longer shown.
export function projectEpoch() { return projectEpochNow; }
export function nextProjectEpoch() { projectEpochNow += 1; return projectEpochNow; }

// What a scripted project holds beside its groups: its scripts, the script documents and the
// editor's decisions on them, the documents refused, the runs and log entries of the shoot's
// paperwork, the reconciliation report, and the plans, claims and cameras the groups were last
// planned from.
let projectScriptsNow = [];
let scriptDocumentsNow = null;
let scriptDecisionsNow = [];
let scriptDocRefusalsNow = [];
let scriptedRunsNow = [];
let scriptedLogEntriesNow = [];
let reconciliationReportNow = null;
let lastScriptedPlansNow = [];
let lastScriptedClaimsNow = [];
let lastScriptedCamerasNow = [];

export function projectScripts() { return projectScriptsNow; }
export function setProjectScripts(scripts) { projectScriptsNow = scripts; }
export function scriptDocuments() { return scriptDocumentsNow; }
export function setScriptDocuments(documents) { scriptDocumentsNow = documents; }
export function scriptDecisions() { return scriptDecisionsNow; }
export function setScriptDecisions(decisions) { scriptDecisionsNow = decisions; }
export function scriptDocRefusals() { return scriptDocRefusalsNow; }
export function setScriptDocRefusals(refusals) { scriptDocRefusalsNow = refusals; }
export function scriptedRuns() { return scriptedRunsNow; }
export function setScriptedRuns(runs) { scriptedRunsNow = runs; }
export function scriptedLogEntries() { return scriptedLogEntriesNow; }
export function setScriptedLogEntries(entries) { scriptedLogEntriesNow = entries; }
export function reconciliationReport() { return reconciliationReportNow; }
export function setReconciliationReport(report) { reconciliationReportNow = report; }
export function lastScriptedPlans() { return lastScriptedPlansNow; }
export function setLastScriptedPlans(plans) { lastScriptedPlansNow = plans; }
export function lastScriptedClaims() { return lastScriptedClaimsNow; }
export function setLastScriptedClaims(claims) { lastScriptedClaimsNow = claims; }
export function lastScriptedCameras() { return lastScriptedCamerasNow; }
export function setLastScriptedCameras(cameras) { lastScriptedCamerasNow = cameras; }

// The project's choices that are no group's: whether a shoot's days become groups of their own,
// whether the export keeps the audio not placed first, and how pauses inside answers are cut.
let separateDaysByDateNow = true;
let includeNonPrimaryAudioNow = true;
let pausePolicyNow = null;

export function separateDaysByDate() { return separateDaysByDateNow; }
export function setSeparateDaysByDate(split) { separateDaysByDateNow = split; }
export function includeNonPrimaryAudio() { return includeNonPrimaryAudioNow; }
export function setIncludeNonPrimaryAudio(include) { includeNonPrimaryAudioNow = include; }
export function projectPausePolicy() { return pausePolicyNow; }
export function setProjectPausePolicy(policy) { pausePolicyNow = policy; }
