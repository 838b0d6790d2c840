// What the page's frame holds that the screens read and set: the tab in front, the analysis's
// hold on the other tabs, the edit history behind Undo and Redo, and whether the last analysis
// was exported. Each value has one setter, which the project loader and tests use too.
import { topic } from '../events.js';

// Undefined until a tab is chosen: the screens read that as the Ingest tab.
let tab;
export function currentTab() { return tab; }
export function setCurrentTab(name) { tab = name; }

// While an analysis runs, the Ingest and Export tabs are locked; the tabs repaint on each change.
let lock = false;
export const analysisLockChanged = topic('analysisLockChanged');
export function analysisDrawerLock() { return lock; }
export function setAnalysisDrawerLock(on) {
  lock = !!on;
  analysisLockChanged.emit(lock);
}

// The live stacks, newest last: Undo takes from the first and gives to the second.
const undo = [];
const redo = [];
export function undoStack() { return undo; }
export function redoStack() { return redo; }
// A project opened or closed takes its history with it.
export function clearHistory() {
  undo.length = 0;
  redo.length = 0;
}

let exported = false;
export function exportCompleted() { return exported; }
export function setExportCompleted(done) { exported = !!done; }
