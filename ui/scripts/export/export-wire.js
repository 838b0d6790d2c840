// What the core needs of a group beyond the project document when it builds an export or listens
// to one: the speech map, thresholds, lanes, the concatenated audio's layout, where each file sits
// and which channel each roll is heard on. Every command that hands interview groups to the core
// completes them here, so they all see a group the way an export does. Values the page may hold
// as null, text or NaN go out as the defaults the core's records expect.
import { TobrelPageLogic } from '../page-logic.js';
import { list } from '../page-kit.js';
import { TrackAudition } from '../ingest/sync-slots.js';
import { effectiveThresholds } from '../ingest/workspace-slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const num = (v) => (isNum(v) ? v : 0);
const text = (v) => (typeof v === 'string' ? v : '');
const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const U32_MAX = 4294967295;
const u32 = (v) => (Number.isInteger(v) && v >= 0 && v <= U32_MAX ? v : 0);
const { optional, moduleCall } = TobrelPageLogic.pageCalls('export-wire');

function laneIdsOfSource(source) {
  if (!isObj(source)) return [];
  const ids = list(source.lane_ids).filter((id) => typeof id === 'string' && id);
  if (ids.length) return ids;
  return typeof source.lane_id === 'string' && source.lane_id ? [source.lane_id] : [];
}

function silenceThreshold(group) {
  const t = optional(effectiveThresholds, group);
  return isObj(t) ? num(t.silence_threshold) : 0;
}

function fileOffset(o) {
  return {
    file_path: text(o.file_path),
    offset_ms: num(o.offset_ms),
    excluded: o.excluded === true,
    placement_method: typeof o.placement_method === 'string' && o.placement_method ? o.placement_method : 'unknown',
    confidence: num(o.confidence),
  };
}

function refusal(r) {
  return {
    file_path: text(r.file_path), filename: text(r.filename), file_type: text(r.file_type),
    label_tc: text(r.label_tc), stage: text(r.stage), fps: num(r.fps),
    ncc: num(r.ncc), floor: num(r.floor), tc_delta_secs: num(r.tc_delta_secs), would_be_offset_secs: num(r.would_be_offset_secs),
  };
}

function manualLaneOffsets(map) {
  const out = {};
  if (!isObj(map)) return out;
  for (const [k, v] of Object.entries(map)) if (isNum(v)) out[k] = v;
  return out;
}

const LISTENING_KEYS = ['listening_track', 'listening_track_origin', 'listening_track_channels'];
// The core takes these as absent when the page does not know them, but refuses a null: a file
// not yet on a lane holds lane_id null.
const DEFAULTED_FILE_KEYS = ['path', 'filename', 'file_type', 'duration_secs', 'audio_track_count', 'is_bwf', 'lane_id'];

// A copy of the file with the channel the export listens on and the document scripts heard on it.
function exportFileWire(file) {
  const out = copy(file);
  for (const k of LISTENING_KEYS) delete out[k];
  for (const k of DEFAULTED_FILE_KEYS) if (out[k] === null) delete out[k];
  const wire = moduleCall(TrackAudition, 'wireFor', file);
  if (isObj(wire)) for (const k of LISTENING_KEYS) if (wire[k] !== undefined) out[k] = wire[k];
  const refs = list(file.doc_scripts).filter(isObj)
    .map((r) => ({ script_id: text(r.script_id), lines_found: u32(r.lines_found), anchor_tokens: u32(r.anchor_tokens) }));
  if (refs.length) out.doc_scripts = refs; else delete out.doc_scripts;
  return out;
}

function exportGroupWire(group) {
  const g = isObj(group) ? group : {};
  const sr = isObj(g.sync_result) ? g.sync_result : {};
  return {
    speech_map_entries: list(isObj(g.speech_map) ? g.speech_map.entries : null).filter(isObj).map(copy),
    silence_threshold_secs: silenceThreshold(g),
    transcription_lane_ids: laneIdsOfSource(g.transcription_source),
    concat_duration_secs: num(g.concat_duration_secs),
    concat_layout_secs: list(g.concat_layout_secs).filter(isNum),
    concat_start_secs: num(g.concat_start_secs),
    file_offsets: list(sr.file_offsets).filter(isObj).map(fileOffset),
    sync_reference_file: text(sr.reference_file),
    refusals: list(sr.refusals).filter(isObj).map(refusal),
    lane_offsets_manual: manualLaneOffsets(sr.lane_offsets_manual),
    files: list(g.files).filter(isObj).map(exportFileWire),
  };
}

export { exportGroupWire, exportFileWire, laneIdsOfSource as transcriptionSourceLaneIds };
