// Structural edits of the ingest workspace (moving files between groups and lanes, removing
// files and groups, lane merges, splits and renames) with the undo entries the menu replays.
// An edit's entry holds what the edit touched as it was; its undo puts that back exactly and
// keeps what it took away for the redo, so the two may alternate any number of times.
import { unnamedGroupLabel } from './scripted-slots.js';
import { TobrelIngestLogic } from './ingest-logic.js';
import * as slots from './workspace-slots.js';
import { saveProject, clearFileSelection, refreshAfterGroupChange } from './workspace-slots.js';
import { droppedFiles, interviewGroups, selectedGroupId, setDroppedFiles, setSelectedGroupId } from './workspace.js';
import { TobrelGrouping } from './grouping.js';
import { TobrelSources } from './sources-logic.js';
import { assignLaneIdsToGroups, rederiveLanesAfterMembershipChange } from './lanes.js';
import { TobrelPageLogic } from '../page-logic.js';
import { pushUndoAction, reportFrontendEvent } from '../shell/slots.js';

const W = window;
const I = TobrelIngestLogic;

const groups = () => interviewGroups();
const files = () => droppedFiles();
const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const findGroup = (id) => groups().find((g) => g.id === id) || null;
const groupHolding = (path) => groups().find((g) => (g.files || []).some((f) => f.path === path)) || null;

const { optional } = TobrelPageLogic.pageCalls('edits');

// ---- recording ----------------------------------------------------------------------------

// Entries of other modules replay their own operations; those record nothing meanwhile.
let replaying = 0;
function replay(op) {
  return () => {
    replaying += 1;
    try { op(); } finally { replaying -= 1; }
  };
}
function record(label, undo, redo) {
  if (replaying) return;
  if (pushUndoAction.provided) pushUndoAction({ label, undo: replay(undo), redo: replay(redo) });
}
const isReplaying = () => replaying > 0;

// ---- refresh, lanes and the save after them -------------------------------------------------

// Lane ids of the touched groups are derived again; a save waits for them, so a file is
// never written with the lane it lost for the moment.
let pendingLanes = Promise.resolve();
let lanesAskedSinceRefresh = false;
let unsettled = 0; // edits whose lanes or save are still out
function trackLanes(p) {
  if (!p || typeof p.then !== 'function') return;
  pendingLanes = Promise.all([pendingLanes, p.catch((e) => console.warn('[edits] lanes failed:', e))]);
  lanesAskedSinceRefresh = true;
}
function rederive(touched) {
  trackLanes(optional(rederiveLanesAfterMembershipChange, touched.filter(Boolean)));
}
// Files an undo or redo left without a lane get theirs as an edit gives them.
function laneless() {
  const g = groups().some((x) => (x.files || []).some((f) => (f.file_type === 'video' || f.file_type === 'audio') && !f.lane_id));
  if (g) trackLanes(optional(assignLaneIdsToGroups, groups()));
}

// Saves once every lane asked for so far, and since, is in.
async function saveWhole() {
  unsettled += 1;
  try {
    let lanes;
    do { lanes = pendingLanes; await lanes; } while (lanes !== pendingLanes);
    if (saveProject.provided) await saveProject();
  } catch (e) {
    console.warn('[edits] save failed:', e);
  } finally {
    unsettled -= 1;
  }
}

const refresh = () => optional(refreshAfterGroupChange);
function after() {
  refresh();
  const lanes = pendingLanes;
  // Only an edit that asked for lane ids again shows the list once more when they arrive.
  const lanesAsked = lanesAskedSinceRefresh;
  lanesAskedSinceRefresh = false;
  if (lanesAsked) lanes.then(() => { if (lanes === pendingLanes) refresh(); });
  saveWhole();
}

// ---- what an edit touches, as it stands -----------------------------------------------------

// The members of a file that edits set; absent stays absent.
const FILE_FIELDS = ['lane_id', 'lane_assignment_origin', 'manually_assigned'];
function fileFields(f) {
  const out = {};
  for (const k of FILE_FIELDS) if (own(f, k)) out[k] = f[k];
  return out;
}
function setFileFields(f, fields) {
  for (const k of FILE_FIELDS) if (own(fields, k)) f[k] = fields[k]; else delete f[k];
}

// An unnamed group without files or results is no group yet (the B-roll module makes one
// just before it fills it); taking its files out removes it too.
function counts(g) {
  const S = TobrelSources;
  return (g.files || []).length > 0 || !(S && S.isDisposableGroup ? S.isDisposableGroup(g) : false);
}

// The touched groups (each with its place in the list, its files in order with their lane and
// assignment members, its sync result and lane names) and the touched files' places in the
// project's file list.
function capture(ids, paths) {
  const list = groups();
  const taken = [];
  const touched = new Set(paths);
  for (const id of ids) {
    const g = findGroup(id);
    if (!g || !counts(g)) { taken.push({ id, group: null }); continue; }
    for (const f of g.files) touched.add(f.path);
    taken.push({
      id, group: g, index: list.indexOf(g),
      files: g.files.map((f) => ({ file: f, fields: fileFields(f) })),
      sync: clone(g.sync_result), hasSync: own(g, 'sync_result'),
      names: clone(g.lane_names), hasNames: own(g, 'lane_names'),
    });
  }
  const dropped = files();
  const places = [...touched].map((path) => {
    const at = dropped.findIndex((f) => f.path === path);
    return { path, at, file: at >= 0 ? dropped[at] : null };
  });
  return { ids: ids.slice(), groups: taken, places };
}

function touchedPaths(a, b) {
  const out = new Set();
  for (const side of [a, b]) {
    for (const p of side.places) out.add(p.path);
    for (const c of side.groups) if (c.group) for (const x of c.files) out.add(x.file.path);
  }
  return out;
}

// Puts back what `to` holds; `from` is the other side of the same entry, so that what only
// one side touched (a group the edit made, a file it removed) is undone as well. Groups and
// files the entry never touched keep their places, and a file that reached a touched group
// since stays in it.
function restore(to, from) {
  const ids = new Set([...to.ids, ...from.ids]);
  const paths = touchedPaths(to, from);
  const list = groups();
  const live = new Map();
  for (const g of list) for (const f of g.files || []) if (!live.has(f.path)) live.set(f.path, f);
  for (const f of files()) if (!live.has(f.path)) live.set(f.path, f);
  const fileFor = (f) => live.get(f.path) || f;

  for (const g of list) {
    if (!Array.isArray(g.files)) continue;
    for (let i = g.files.length - 1; i >= 0; i--) if (paths.has(g.files[i].path)) g.files.splice(i, 1);
  }
  const byId = new Map();
  for (let i = list.length - 1; i >= 0; i--) {
    if (!ids.has(list[i].id)) continue;
    byId.set(list[i].id, list[i]);
    list.splice(i, 1);
  }
  for (const c of to.groups.filter((x) => x.group).sort((a, b) => a.index - b.index)) {
    const g = byId.get(c.id) || c.group;
    byId.delete(c.id);
    const since = (g.files || []).filter((f) => !paths.has(f.path));
    g.files = c.files.map((x) => {
      const f = fileFor(x.file);
      setFileFields(f, x.fields);
      return f;
    }).concat(since);
    if (c.hasSync) g.sync_result = clone(c.sync); else delete g.sync_result;
    if (c.hasNames) g.lane_names = clone(c.names); else delete g.lane_names;
    list.splice(Math.min(c.index, list.length), 0, g);
  }
  for (const g of byId.values()) if ((g.files || []).length) list.push(g);

  const dropped = files();
  for (let i = dropped.length - 1; i >= 0; i--) if (paths.has(dropped[i].path)) dropped.splice(i, 1);
  const held = new Map();
  for (const c of to.groups) if (c.group) for (const x of c.files) held.set(x.file.path, x.file);
  for (const p of to.places.filter((x) => x.at >= 0 && x.file).sort((a, b) => a.at - b.at)) {
    dropped.splice(Math.min(p.at, dropped.length), 0, fileFor(p.file));
    held.delete(p.path);
  }
  // A file a group holds is in the file list.
  for (const f of held.values()) dropped.push(fileFor(f));
  const sel = selectedGroupId();
  if (sel && !findGroup(sel)) setSelectedGroupId(null);
}

// One undoable edit: `perform` changes the touched groups (ids) and files (paths) and answers
// something false when it changed nothing. Its entry's undo puts back what the edit touched
// as it was, taking what it finds for the redo; `hooks` {undo, redo, after} do the same for
// another module's part of the project. Without a label the edit is done but not recorded.
// Each ends with the refresh, and a save once the lanes are in.
function edit(label, ids, paths, perform, hooks) {
  const h = hooks || {};
  const existed = new Set(groups().map((g) => g.id));
  let before = capture(ids, paths);
  const done = perform();
  if (!done) return done;
  // The groups the edit made are touched too: its undo takes them away.
  const touched = ids.concat(groups().map((g) => g.id).filter((id) => !existed.has(id) && !ids.includes(id)));
  let afterwards = null;
  const step = (to, from, hook) => {
    restore(to, from);
    if (typeof hook === 'function') hook();
    laneless();
    after();
    if (typeof h.after === 'function') h.after();
  };
  if (label && !replaying && pushUndoAction.provided) {
    pushUndoAction({
      label,
      undo: () => { afterwards = capture(touched, paths); step(before, afterwards, h.undo); },
      redo: () => { before = capture(touched, paths); step(afterwards, before, h.redo); },
    });
  }
  after();
  return done;
}

function groupName(g) {
  const n = g && typeof g.subject_name === 'string' ? g.subject_name.trim() : '';
  if (n) return n;
  return optional(unnamedGroupLabel, g) || 'Unnamed';
}
function targetName(g) {
  const n = g && typeof g.subject_name === 'string' ? g.subject_name.trim() : '';
  return n || 'Unnamed';
}
const fileName = (f) => f.filename || I.baseName(f.path);

// Two new groups made within one millisecond must not share an id.
function newGroup() {
  const G = TobrelGrouping;
  const taken = new Set(groups().map((g) => g.id));
  const id = G && G.mintGroupId ? G.mintGroupId(taken) : `group-${Date.now()}-${groups().length}`;
  return I.newGroupRecord(id);
}

function removeGroupAt(g) {
  const list = groups();
  const i = list.indexOf(g);
  if (i >= 0) list.splice(i, 1);
  if (selectedGroupId() === g.id) setSelectedGroupId(null);
}

// A group that files leave keeps its sync for the files that stay: their offsets on its clock
// and its lanes are unchanged, and throwing them away would send the editor back to a clock
// the sync had corrected. Only what was measured for the files that left goes with them.
const PATH_KEYED = ['matched_against', 'verification', 'drift_reports', 'verification_reports', 'roll_refinements'];
function keepSyncOfRest(g, leftPaths) {
  const sr = g && g.sync_result;
  if (!sr || typeof sr !== 'object') return;
  const left = new Set(leftPaths);
  if (Array.isArray(sr.file_offsets)) sr.file_offsets = sr.file_offsets.filter((o) => !o || !left.has(o.file_path));
  if (Array.isArray(sr.refusals)) sr.refusals = sr.refusals.filter((r) => !r || !left.has(r.file_path));
  for (const field of PATH_KEYED) {
    const map = sr[field];
    if (!map || typeof map !== 'object' || Array.isArray(map)) continue;
    for (const p of left) delete map[p];
  }
}

// ---- moves between groups -----------------------------------------------------------------

const holderIds = (paths) => [...new Set(paths.map(groupHolding).filter(Boolean).map((g) => g.id))];

// Takes each file out of the group holding it (none that `target` holds) as the editor's own
// assignment; a group it leaves keeps the sync of the rest, or goes when it is left empty.
function takeFiles(paths, target) {
  const moved = [];
  const left = new Map(); // group → paths that left it
  for (const path of paths) {
    const holder = groupHolding(path);
    if (!holder || holder === target) continue;
    const [file] = holder.files.splice(holder.files.findIndex((f) => f.path === path), 1);
    file.manually_assigned = true;
    moved.push(file);
    if (!left.has(holder)) left.set(holder, []);
    left.get(holder).push(path);
  }
  for (const [g, gone] of left) {
    if (g.files.length) keepSyncOfRest(g, gone);
    else removeGroupAt(g);
  }
  return moved;
}

function moveFileToGroup(path, fromGroupId, toGroupId) {
  const from = findGroup(fromGroupId);
  const to = findGroup(toGroupId);
  if (!from || !to || from === to) return false;
  const file = from.files.find((f) => f.path === path);
  if (!file) return false;
  return edit(`Move ${fileName(file)} to ${targetName(to)}`, [fromGroupId, toGroupId], [path], () => {
    from.files.splice(from.files.indexOf(file), 1);
    file.manually_assigned = true;
    to.files.push(file);
    if (!from.files.length) removeGroupAt(from);
    else keepSyncOfRest(from, [path]);
    rederive([to]);
    return true;
  });
}

function moveFileToNewGroup(path, fromGroupId) {
  const holder = findGroup(fromGroupId) && groupHolding(path);
  const file = holder && holder.files.find((f) => f.path === path);
  if (!file) return null;
  const g = newGroup();
  const done = edit(`Move ${fileName(file)} to new group`, [holder.id], [path], () => {
    g.files.push(...takeFiles([path], null));
    groups().push(g);
    rederive([g]);
    return true;
  });
  return done ? g.id : null;
}

// Each file leaves whichever group holds it now; fromGroupId only names where the gesture began.
function moveMultipleFilesToGroup(paths, _fromGroupId, toGroupId) {
  const to = findGroup(toGroupId);
  if (!to) return 0;
  const moving = paths.filter((p) => { const h = groupHolding(p); return h && h !== to; });
  if (!moving.length) return 0;
  return edit(`Move ${moving.length} files to ${targetName(to)}`, [...holderIds(moving), toGroupId], moving, () => {
    to.files.push(...takeFiles(moving, to));
    rederive([to]);
    optional(clearFileSelection);
    return moving.length;
  }) || 0;
}

function moveMultipleFilesToNewGroup(paths) {
  const moving = paths.filter((p) => groupHolding(p));
  if (!moving.length) return null;
  const g = newGroup();
  const done = edit(`Move ${moving.length} files to new group`, holderIds(moving), moving, () => {
    g.files.push(...takeFiles(moving, null));
    groups().push(g);
    rederive([g]);
    optional(clearFileSelection);
    return true;
  });
  return done ? g.id : null;
}

// ---- removals -----------------------------------------------------------------------------

// The file to remove, or null (said in the log) when the group or the file is not there.
function fileToRemove(path, groupId) {
  const g = findGroup(groupId);
  if (!g) {
    optional(reportFrontendEvent, 'remove', `early exit: group ${groupId} missing, file ${path}`);
    return null;
  }
  const file = g.files.find((f) => f.path === path);
  if (!file) optional(reportFrontendEvent, 'remove', `early exit: group ${groupId} found, file ${path} missing`);
  return file ? { g, file } : null;
}

// Takes one file out of its group and the file list; a group left empty goes.
function takeOutFile(g, file) {
  g.files.splice(g.files.indexOf(file), 1);
  const list = files();
  const at = list.findIndex((f) => f.path === file.path);
  if (at >= 0) list.splice(at, 1);
  if (!g.files.length) removeGroupAt(g);
}

function reportThrown(e) {
  const frame = e && typeof e.stack === 'string' ? (e.stack.split('\n').find((l) => /^\s+at /.test(l)) || '').trim() : '';
  optional(reportFrontendEvent, 'remove', `threw: ${e && e.message} @ ${frame}`);
}

function removeFileFromProject(path, groupId) {
  try {
    const found = fileToRemove(path, groupId);
    if (!found) return false;
    return edit(`Remove ${fileName(found.file)}`, [groupId], [path], () => { takeOutFile(found.g, found.file); return true; });
  } catch (e) {
    reportThrown(e);
    throw e;
  }
}

// Several files in one gesture: one entry whose undo puts every file back.
function removeFilesFromProject(paths) {
  try {
    const found = [];
    for (const path of paths) {
      const g = groupHolding(path);
      const f = g ? fileToRemove(path, g.id) : null;
      if (f && !found.some((x) => x.file === f.file)) found.push(f);
    }
    if (!found.length) return 0;
    const label = found.length === 1 ? `Remove ${fileName(found[0].file)}` : `Remove ${found.length} files`;
    return edit(label, [...new Set(found.map((x) => x.g.id))], found.map((x) => x.file.path), () => {
      for (const x of found) takeOutFile(x.g, x.file);
      return found.length;
    });
  } catch (e) {
    reportThrown(e);
    throw e;
  }
}

function removeGroupFromProject(groupId) {
  const g = findGroup(groupId);
  if (!g) return false;
  const paths = (g.files || []).map((f) => f.path);
  return edit(`Remove ${groupName(g)}`, [groupId], paths, () => {
    const gone = new Set(paths);
    setDroppedFiles(files().filter((f) => !gone.has(f.path)));
    removeGroupAt(g);
    return true;
  });
}

// ---- lanes --------------------------------------------------------------------------------

const laneKey = (f) => (f.lane_id ? f.lane_id : `file:${f.path}`);

function lanesInGroup(group) {
  const lanes = [];
  const byId = new Map();
  for (const f of (group && group.files) || []) {
    if (f.file_type !== 'video') continue;
    const id = laneKey(f);
    let lane = byId.get(id);
    if (!lane) {
      lane = { laneId: id, files: [], letter: String.fromCharCode(65 + lanes.length) };
      byId.set(id, lane);
      lanes.push(lane);
    }
    lane.files.push(f);
  }
  const names = (group && group.lane_names) || {};
  for (const lane of lanes) {
    lane.label = names[lane.laneId] || `CAM ${lane.letter}`;
    lane.isAuto = lane.files.every((f) => (f.lane_assignment_origin || 'Auto') === 'Auto');
  }
  return lanes;
}

function laneLabel(group, laneId) {
  const lane = lanesInGroup(group).find((l) => l.laneId === laneId);
  return lane ? lane.label : 'lane';
}

function newManualLaneId() {
  let tail = '';
  for (let i = 0; i < 8; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `manual:${Date.now().toString(36)}-${tail}`;
}

// Puts files of one group on a lane as the editor's choice; the group's sync no longer holds.
function setLane(g, picked, toLaneId) {
  for (const f of picked) {
    f.lane_id = toLaneId;
    f.lane_assignment_origin = 'Explicit';
  }
  if (picked.length) g.sync_result = null;
}

// labelFor(target lane's label as the editor saw it, moved count, picked files).
function moveFilesToLane(paths, toLaneId, labelFor) {
  const first = paths.map(groupHolding).find(Boolean);
  if (!first) return 0;
  const picked = first.files.filter((f) => paths.includes(f.path));
  const moving = picked.filter((f) => laneKey(f) !== toLaneId);
  if (!moving.length) return 0;
  return edit(labelFor(laneLabel(first, toLaneId), moving.length, picked), [first.id], [], () => {
    setLane(first, moving, toLaneId);
    return moving.length;
  }) || 0;
}

function moveFileToLane(path, _fromLaneId, toLaneId) {
  return moveFilesToLane([path], toLaneId, (target, n, picked) => `Move ${fileName(picked[0])} to ${target}`);
}
function moveMultipleFilesToLane(paths, _fromLaneId, toLaneId) {
  const n = moveFilesToLane(paths, toLaneId, (target, count) => `Move ${count} files to ${target}`);
  if (n) optional(clearFileSelection);
  return n;
}
function moveFileToNewLane(path, _fromLaneId, laneId) {
  const id = laneId || newManualLaneId();
  return moveFilesToLane([path], id, (g, n, picked) => `Move ${fileName(picked[0])} to new lane`) ? id : null;
}
function moveMultipleFilesToNewLane(paths, _fromLaneId, laneId) {
  const id = laneId || newManualLaneId();
  const n = moveFilesToLane(paths, id, (g, count) => `Move ${count} files to new lane`);
  if (n) optional(clearFileSelection);
  return n ? id : null;
}

function mergeLanes(groupId, sourceLaneId, targetLaneId) {
  const g = findGroup(groupId);
  if (!g || sourceLaneId === targetLaneId) return false;
  const picked = g.files.filter((f) => f.file_type === 'video' && laneKey(f) === sourceLaneId);
  if (!picked.length) return false;
  return edit(`Merge into ${laneLabel(g, targetLaneId)}`, [groupId], [], () => {
    setLane(g, picked, targetLaneId);
    if (g.lane_names) delete g.lane_names[sourceLaneId];
    return true;
  });
}

function splitLane(groupId, laneId) {
  const g = findGroup(groupId);
  if (!g) return false;
  const picked = g.files.filter((f) => f.file_type === 'video' && laneKey(f) === laneId);
  if (picked.length < 2) return false;
  return edit('Split lane', [groupId], [], () => {
    for (const f of picked) setLane(g, [f], newManualLaneId());
    if (g.lane_names) delete g.lane_names[laneId];
    return true;
  });
}

function renameLane(groupId, laneId, newName) {
  const g = findGroup(groupId);
  if (!g) return false;
  const text = String(newName || '').trim();
  return edit('Rename lane', [groupId], [], () => {
    if (!g.lane_names) g.lane_names = {};
    if (text) g.lane_names[laneId] = text; else delete g.lane_names[laneId];
    return true;
  });
}

// Entries recorded by other modules (script documents, names) replay their own operations.
function recordWorkspaceEdit(label, undo, redo) { record(label, undo, redo); }

slots.recordWorkspaceEdit.provide(recordWorkspaceEdit);
slots.moveMultipleFilesToNewGroup.provide(moveMultipleFilesToNewGroup);
slots.mergeLanes.provide(mergeLanes);
slots.splitLane.provide(splitLane);
slots.renameLane.provide(renameLane);

// Whether an edit's lanes or its save are still out.
const editsPending = () => unsettled > 0;

export { moveFileToGroup, moveFileToNewGroup, moveMultipleFilesToGroup, removeFileFromProject, removeFilesFromProject, removeGroupFromProject, lanesInGroup, moveFileToLane, moveMultipleFilesToLane, moveFileToNewLane, moveMultipleFilesToNewLane, isReplaying as _isReplayingEdit, edit as editWorkspace, rederive as rederiveLanes, saveWhole, editsPending };
