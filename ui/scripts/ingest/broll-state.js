// The open project's B-roll record ({ clips, bins, suggested, dismissed, … }, or null when it has
// none): written by the queue and the project loader, read by the Ingest and Analysis views and
// the export. What a project file holds there that is no record reads as none.
let record = null;

export function brollRecord() { return record; }
export function setBrollRecord(v) { record = v && typeof v === 'object' ? v : null; }
