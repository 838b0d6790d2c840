// What the next analysis is asked (brief questions, the project brief, thematic anchors) and the
// script report the by-script view last read: written by the analysis screens and the project
// loader, read by them and by the export. Each value is read live; its setter is the one way to
// change it.
let questions;
let anchors;
let brief;
let report;

export function briefQuestions() { return questions; }
export function setBriefQuestions(v) { questions = v; }

export function thematicAnchors() { return anchors; }
export function setThematicAnchors(v) { anchors = v; }

export function projectBrief() { return brief; }
export function setProjectBrief(v) { brief = v; }

export function scriptReport() { return report; }
export function setScriptReport(v) { report = v; }
