// Lane identity inside a group: lane ids from the core's camera-identity rules
// (derive_lane_ids), scripted clock lanes, and the migration of lane-keyed state (manual
// offsets, checked placements, transcription stamps) when lane ids change.
import * as syncSlots from './sync-slots.js';
// No document, so node loads it alone.
import { interviewGroups, selectedGroupId, lastScriptedPlans } from './workspace.js';
import { renderTimeline } from './workspace-slots.js';
import { tobrelErrorText } from '../bridge.js';
const root = typeof window !== 'undefined' ? window : globalThis;

const SEP = '\u001f';
const CLOCK_SUFFIX = /~clock\d*$/;
const isLaneFile = (f) => f.file_type === 'video' || f.file_type === 'audio';
const isExplicit = (f) => f.lane_assignment_origin === 'Explicit';
const nameOf = (f) => f.filename || String(f.path || '').split('/').pop();
const log = (...a) => console.log(...a);

// ---- assigning lane ids -------------------------------------------------------------------

// The rows a group is drawn with follow its lane ids: what was drawn while a file waited for
// its lane (each such file on a row of its own) is drawn again once the lanes are in.
function repaintLanes(groups) {
  const call = (name, ...args) => {
    const f = name;
    if (typeof f !== 'function') return;
    try { f(...args); } catch (e) { log(`[LANE] ${f.name || 'a page call'} failed:`, e); }
  };
  call(renderTimeline);
  const id = selectedGroupId();
  const shown = id ? groups.find((g) => g && g.id === id) : null;
  if (shown) call(syncSlots.showGroupInspector, shown);
  const drawn = syncSlots._syncDrawerGroupId();
  if (drawn && groups.some((g) => g && g.id === drawn)) call(syncSlots.updateSyncDrawer, drawn);
}

async function assignLaneIdsToGroups(groups, invoke) {
  const call = invoke || root.tobrelInvoke;
  if (!Array.isArray(groups) || !groups.length || typeof call !== 'function') return;
  const before = new Map();
  for (const g of groups) for (const f of g.files || []) if (isLaneFile(f)) before.set(f, f.lane_id);
  const asked = [];
  for (const g of groups) {
    const laneFiles = (g.files || []).filter(isLaneFile);
    if (!laneFiles.length || laneFiles.every((f) => f.lane_id)) continue;
    asked.push(g);
    const askedLane = new Map(laneFiles.map((f) => [f, f.lane_id]));
    // An undo may have put a file back, or into another group, while the core was asked: the
    // answer was derived for the group as it was, and what the undo restored stays.
    const stillAsked = (f) => g.files.includes(f) && f.lane_id === askedLane.get(f);
    try {
      const answer = await call('derive_lane_ids', { files: laneFiles });
      for (const f of laneFiles) {
        const id = answer && typeof answer[f.path] === 'string' ? answer[f.path] : null;
        // A lane the editor chose by hand survives every re-derivation.
        if (!id || (isExplicit(f) && f.lane_id) || !stillAsked(f)) continue;
        f.lane_id = id;
        if (!isExplicit(f)) f.lane_assignment_origin = 'Auto';
      }
    } catch (e) {
      // Also a build without the command: every clip then keeps a lane of its own.
      log('[LANE] derive_lane_ids failed:', tobrelErrorText(e));
    }
    for (const f of laneFiles) {
      if (f.lane_id || !g.files.includes(f)) continue;
      f.lane_id = `file:${f.path}`;
      f.lane_assignment_origin = 'Auto';
    }
  }
  applyScriptedClockLanes(asked);
  if ([...before].some(([f, lane]) => f.lane_id !== lane)) repaintLanes(groups);
}

function applyScriptedClockLanes(groups, plansArg) {
  const plans = plansArg || lastScriptedPlans();
  if (!Array.isArray(plans) || !plans.length) return;
  for (const g of groups || []) {
    const plan = plans.find((p) => p && p.short_code === g.short_code);
    const outliers = plan && Array.isArray(plan.clock_outliers) ? plan.clock_outliers : [];
    const noted = new Set();
    outliers.forEach((o, i) => {
      const f = (g.files || []).find((x) => x.path === (o && o.path));
      if (!f) return;
      noted.add(f.path);
      if (isExplicit(f) || !f.lane_id) return;
      f.lane_id = f.lane_id.replace(CLOCK_SUFFIX, '') + (i === 0 ? '~clock' : `~clock${i + 1}`);
    });
    for (const f of g.files || []) {
      if (f.file_type !== 'audio' || noted.has(f.path) || isExplicit(f) || !f.lane_id) continue;
      if (CLOCK_SUFFIX.test(f.lane_id)) f.lane_id = f.lane_id.replace(CLOCK_SUFFIX, '');
    }
  }
}

// ---- membership changes and re-sync -------------------------------------------------------

function resetAutoLaneIds(groups) {
  let cleared = false;
  for (const g of new Set(groups)) {
    let here = false;
    for (const f of g.files || []) {
      if (!isLaneFile(f) || isExplicit(f) || !f.lane_id) continue;
      f.lane_id = null;
      here = true;
    }
    if (here) { g.sync_result = null; cleared = true; }
  }
  return cleared;
}

// Also a clip that came without a lane (from B-roll, into a group of its own) gets one.
async function rederiveLanesAfterMembershipChange(groups) {
  resetAutoLaneIds(groups);
  const laneless = groups.some((g) => (g.files || []).some((f) => isLaneFile(f) && !f.lane_id));
  if (laneless) await assignLaneIdsToGroups(interviewGroups());
}

function forgetLanes(group, pick) {
  const old = {};
  for (const f of group.files || []) {
    if (!pick(f) || isExplicit(f) || !f.lane_id) continue;
    old[f.path] = f.lane_id;
    f.lane_id = null;
  }
  return old;
}

// Every clip has its lane before the sync is asked, also one whose lane an edit cleared and
// whose new lane is still being derived: without it the sync takes each clip for a lane of its
// own, and a recorder's lane is no longer the one the others are measured against.
async function resyncFromScratch(group) {
  group.sync_result = null;
  const old = forgetLanes(group, isLaneFile);
  if ((group.files || []).some((f) => isLaneFile(f) && !f.lane_id)) {
    await assignLaneIdsToGroups(interviewGroups());
  }
  if (Object.keys(old).length) migrateLaneKeys(group, old);
  repairStaleLaneSets(group);
}

async function migrateAudioLanesOnLoad(groups) {
  const olds = new Map();
  for (const g of groups) {
    const old = forgetLanes(g, (f) => f.file_type === 'audio');
    if (Object.keys(old).length) olds.set(g, old);
  }
  if (olds.size) {
    await assignLaneIdsToGroups(groups);
    for (const [g, old] of olds) migrateLaneKeys(g, old);
  }
  for (const g of groups) repairStaleLaneSets(g);
}

// ---- lane-keyed state ---------------------------------------------------------------------

function resetLegacyManualOffsetsOnLoad(sr) {
  if (!sr || typeof sr !== 'object') return sr;
  delete sr.track_offsets;
  const map = sr.lane_offsets_manual;
  if (!map || typeof map !== 'object' || Array.isArray(map)) { sr.lane_offsets_manual = {}; return sr; }
  for (const k of Object.keys(map)) if (!k.includes(SEP)) delete map[k];
  return sr;
}

const sortedJoin = (lanes) => lanes.slice().sort().join('+');

function splitAppliedKey(key) {
  const m = /^(.*?)(#\d+)?$/.exec(String(key));
  return { lanes: m[1] ? m[1].split('+') : [], tail: m[2] || '' };
}

function migrateLaneKeys(group, oldLaneByPath) {
  const files = group.files || [];
  const rekey = new Map();
  const oldIds = new Set();
  const oldToNew = new Map();
  for (const f of files) {
    const old = oldLaneByPath[f.path];
    if (!old) continue;
    oldIds.add(old);
    if (f.lane_id && f.lane_id !== old) {
      rekey.set(`${old}${SEP}${nameOf(f)}`, `${f.lane_id}${SEP}${nameOf(f)}`);
      if (!oldToNew.has(old)) oldToNew.set(old, new Set());
      oldToNew.get(old).add(f.lane_id);
    }
  }
  if (!rekey.size) return null;
  const live = new Set(files.map((f) => f.lane_id).filter(Boolean));
  const moved = [];
  const dropped = [];
  const sr = group.sync_result;
  if (sr && typeof sr === 'object') {
    for (const field of ['lane_offsets_manual', 'checked_placements']) {
      const map = sr[field];
      if (!map || typeof map !== 'object') continue;
      const next = {};
      for (const [k, v] of Object.entries(map)) {
        if (rekey.has(k)) {
          next[rekey.get(k)] = v;
          moved.push({ field, from: k, to: rekey.get(k) });
          continue;
        }
        const lane = k.includes(SEP) ? k.slice(0, k.indexOf(SEP)) : null;
        if (lane !== null && !live.has(lane) && oldIds.has(lane)) {
          dropped.push({ field, key: k, value: v });
          log(`[ALC] dropped ${field} entry on a retired lane: ${k.split(SEP).join(' | ')}`);
          continue;
        }
        next[k] = v;
      }
      sr[field] = next;
    }
  }
  const mapSet = (lanes) => {
    const out = new Set();
    for (const l of lanes) {
      if (oldToNew.has(l)) for (const n of oldToNew.get(l)) out.add(n);
      else if (live.has(l)) out.add(l);
      else return null;
    }
    return out.size ? [...out].sort() : null;
  };
  const ts = group.transcription_source;
  if (ts && typeof ts === 'object') {
    const holder = files.find((f) => f.path === ts.file_path);
    if (holder && holder.lane_id && holder.lane_id !== ts.lane_id) ts.lane_id = holder.lane_id;
    if (Array.isArray(ts.lane_ids) && ts.lane_ids.length) {
      const mapped = mapSet(ts.lane_ids);
      if (mapped && sortedJoin(mapped) !== sortedJoin(ts.lane_ids)) ts.lane_ids = mapped;
    }
  }
  const applied = group.transcript && group.transcript.transcription_source_applied;
  if (applied && typeof applied.key === 'string') {
    const { lanes, tail } = splitAppliedKey(applied.key);
    const mapped = lanes.length ? mapSet(lanes) : null;
    if (mapped && sortedJoin(mapped) !== sortedJoin(lanes)) applied.key = `${mapped.join('+')}${tail}`;
  }
  if ((moved.length || dropped.length) && sr && typeof sr === 'object') {
    sr.lane_key_migration = { moved, dropped };
    log(`[ALC] lane-key migration: ${moved.length} re-keyed, ${dropped.length} dropped`);
  }
  return { moved, dropped };
}

// audio:{stem}-{digits} collapses to audio:{stem} when that lane is live.
function collapseLane(lane, live) {
  if (live.has(lane)) return lane;
  if (!lane.startsWith('audio:')) return null;
  const stem = lane.slice(6);
  const cut = Math.max(stem.lastIndexOf('-'), stem.lastIndexOf('_'), stem.lastIndexOf(' '));
  if (cut <= 0) return null;
  const digits = stem.slice(cut + 1);
  const base = `audio:${stem.slice(0, cut)}`;
  return /^\d+$/.test(digits) && live.has(base) ? base : null;
}

function repairStaleLaneSets(group) {
  const live = new Set((group.files || []).map((f) => f.lane_id).filter(Boolean));
  if (!live.size) return 0;
  const changes = [];
  const collapseSet = (lanes) => {
    const out = lanes.map((l) => collapseLane(l, live));
    return out.every(Boolean) ? [...new Set(out)].sort() : null;
  };
  const ts = group.transcription_source;
  if (ts && typeof ts === 'object') {
    if (Array.isArray(ts.lane_ids) && ts.lane_ids.length) {
      const c = collapseSet(ts.lane_ids);
      if (c && sortedJoin(c) !== sortedJoin(ts.lane_ids)) { changes.push(['lane_ids', ts.lane_ids.join('+'), c.join('+')]); ts.lane_ids = c; }
    }
    if (typeof ts.lane_id === 'string' && ts.lane_id && !live.has(ts.lane_id)) {
      const c = collapseLane(ts.lane_id, live);
      if (c) { changes.push(['lane_id', ts.lane_id, c]); ts.lane_id = c; }
    }
  }
  const applied = group.transcript && group.transcript.transcription_source_applied;
  if (applied && typeof applied.key === 'string') {
    const { lanes, tail } = splitAppliedKey(applied.key);
    const c = lanes.length ? collapseSet(lanes) : null;
    if (c && sortedJoin(c) !== sortedJoin(lanes)) {
      const key = `${c.join('+')}${tail}`;
      changes.push(['transcription_source_applied.key', applied.key, key]);
      applied.key = key;
    }
  }
  if (changes.length) {
    log(`[ALC] healed ${changes.length} stale lane-set stamp(s) on ${(group.subject_name || '').trim() || group.id}`);
    for (const [field, from, to] of changes) log(`${field}: ${from} -> ${to}`);
  }
  return changes.length;
}

const api = {
  assignLaneIdsToGroups, applyScriptedClockLanes, resetAutoLaneIds, rederiveLanesAfterMembershipChange,
  resyncFromScratch, migrateAudioLanesOnLoad, resetLegacyManualOffsetsOnLoad, migrateLaneKeys, repairStaleLaneSets,
  collapseLane,
};

export { api as TobrelLanes, assignLaneIdsToGroups, applyScriptedClockLanes, rederiveLanesAfterMembershipChange, resyncFromScratch, migrateAudioLanesOnLoad, resetLegacyManualOffsetsOnLoad };
