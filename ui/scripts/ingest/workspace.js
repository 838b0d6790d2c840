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
