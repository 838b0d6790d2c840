// What the transcription run is doing now, read by every screen that waits on it: written by the
// run (transcription.js), and by a test that holds a run back.
let inFlight = false;
let etaMinutes = null;
let currentGroupId = null;
let stage = null;

export function transcriptionInFlight() { return inFlight; }
export function setTranscriptionInFlight(v) { inFlight = !!v; }
// Minutes left of the group being transcribed, once the core has said.
export function transcriptionEtaMinutes() { return etaMinutes; }
export function setTranscriptionEtaMinutes(v) { etaMinutes = v; }
export function transcriptionCurrentGroupId() { return currentGroupId; }
export function setTranscriptionCurrentGroupId(v) { currentGroupId = v; }
// The step of the run the core last reported.
export function transcriptionStage() { return stage; }
export function setTranscriptionStage(v) { stage = v; }
