// Structural edits of the ingest workspace (moving files between groups and lanes, removing
// files and groups, lane merges, splits and renames) with the undo entries the menu replays.
// While an entry is replayed, the operations it calls record nothing of their own.
(function () {
  'use strict';

  const W = window;
  const I = W.TobrelIngestLogic;

  const groups = () => W._getInterviewGroups();
  const files = () => W._getDroppedFiles();
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const findGroup = (id) => groups().find((g) => g.id === id) || null;
  const groupHolding = (path) => groups().find((g) => (g.files || []).some((f) => f.path === path)) || null;

  const { optional } = W.TobrelPageLogic.pageCalls('edits');

  // ---- recording ----------------------------------------------------------------------------

  let replaying = 0;
  function replay(op) {
    return () => {
      replaying += 1;
      try { op(); } finally { replaying -= 1; }
    };
  }
  function record(label, undo, redo) {
    if (replaying) return;
    if (typeof W.pushUndoAction === 'function') W.pushUndoAction({ label, undo: replay(undo), redo: replay(redo) });
  }
  const isReplaying = () => replaying > 0;

  const refresh = () => optional('_refreshAfterGroupChange');
  function after() {
    refresh();
    const lanes = pendingLanes;
    // Only an edit that asked for lane ids again shows the list once more when they arrive.
    const lanesAsked = lanesAskedSinceRefresh;
    lanesAskedSinceRefresh = false;
    lanes.then(() => {
      if (lanes !== pendingLanes) return; // a later edit saves
      if (lanesAsked) refresh();
      if (typeof W._saveProject === 'function') W._saveProject().catch((e) => console.warn('[edits] save failed:', e));
    });
  }

  // Lane ids of the touched groups are derived again; the save waits for them, so a file is
  // never written with the lane it lost for the moment.
  let pendingLanes = Promise.resolve();
  let lanesAskedSinceRefresh = false;
  function rederive(touched) {
    const p = optional('rederiveLanesAfterMembershipChange', touched.filter(Boolean));
    if (p && typeof p.then === 'function') {
      pendingLanes = p.catch((e) => console.warn('[edits] lanes failed:', e));
      lanesAskedSinceRefresh = true;
    }
  }

  function groupName(g) {
    const n = g && typeof g.subject_name === 'string' ? g.subject_name.trim() : '';
    if (n) return n;
    return optional('_unnamedGroupLabel', g) || 'Unnamed';
  }
  function targetName(g) {
    const n = g && typeof g.subject_name === 'string' ? g.subject_name.trim() : '';
    return n || 'Unnamed';
  }
  const fileName = (f) => f.filename || I.baseName(f.path);

  // Two new groups made within one millisecond must not share an id.
  function newGroup() {
    const G = W.TobrelGrouping;
    const taken = new Set(groups().map((g) => g.id));
    const id = G && G.mintGroupId ? G.mintGroupId(taken) : `group-${Date.now()}-${groups().length}`;
    return I.newGroupRecord(id);
  }

  function removeGroupAt(g) {
    const list = groups();
    const i = list.indexOf(g);
    if (i >= 0) list.splice(i, 1);
    if (W._getSelectedGroupId && W._getSelectedGroupId() === g.id) W._setSelectedGroupId(null);
  }

  // A group's members without its files, for bringing an emptied group back.
  function shell(g) {
    const copy = clone({ ...g, files: [] });
    return copy;
  }

  function restoreGroup(snapshot, index) {
    const existing = findGroup(snapshot.id);
    if (existing) return existing;
    const g = clone(snapshot);
    const list = groups();
    list.splice(Math.min(index, list.length), 0, g);
    return g;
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
  // The groups a move touches, each with its sync and its files' lanes as they were, for the
  // undo to put back: the group that gained a file had both cleared for a fresh derivation.
  function syncsBefore(groupIds) {
    const out = new Map();
    for (const id of groupIds) {
      const g = findGroup(id);
      if (!g || out.has(id)) continue;
      out.set(id, {
        sync: g.sync_result ? clone(g.sync_result) : g.sync_result,
        lanes: (g.files || []).map((f) => ({ path: f.path, lane_id: f.lane_id, origin: f.lane_assignment_origin })),
      });
    }
    return out;
  }
  function restoreSyncs(before) {
    for (const [id, was] of before) {
      const g = findGroup(id);
      if (!g) continue;
      g.sync_result = was.sync ? clone(was.sync) : was.sync;
      for (const l of was.lanes) {
        const f = g.files.find((x) => x.path === l.path);
        if (!f) continue;
        f.lane_id = l.lane_id;
        if (l.origin === undefined) delete f.lane_assignment_origin; else f.lane_assignment_origin = l.origin;
      }
    }
  }

  // ---- moves between groups -----------------------------------------------------------------

  function moveFileToGroup(path, fromGroupId, toGroupId) {
    const from = findGroup(fromGroupId);
    const to = findGroup(toGroupId);
    if (!from || !to || from === to) return false;
    const index = from.files.findIndex((f) => f.path === path);
    if (index < 0) return false;
    const file = from.files[index];
    const fromIndex = groups().indexOf(from);
    const emptied = from.files.length === 1 ? shell(from) : null;
    const syncs = syncsBefore([fromGroupId, toGroupId]);
    from.files.splice(index, 1);
    file.manually_assigned = true;
    to.files.push(file);
    if (!from.files.length) removeGroupAt(from);
    else keepSyncOfRest(from, [path]);
    record(`Move ${fileName(file)} to ${targetName(to)}`,
      () => {
        const holder = findGroup(toGroupId);
        if (!holder) return;
        const at = holder.files.findIndex((f) => f.path === path);
        if (at < 0) return;
        const [f] = holder.files.splice(at, 1);
        const back = emptied ? restoreGroup(emptied, fromIndex) : findGroup(fromGroupId);
        if (!back) { holder.files.splice(at, 0, f); return; }
        back.files.splice(Math.min(index, back.files.length), 0, f);
        restoreSyncs(syncs);
        if (!holder.files.length) removeGroupAt(holder);
        after();
      },
      () => moveFileToGroup(path, fromGroupId, toGroupId));
    rederive([to]);
    after();
    return true;
  }

  function moveFileToNewGroup(path, fromGroupId) {
    const from = findGroup(fromGroupId);
    if (!from) return null;
    const index = from.files.findIndex((f) => f.path === path);
    if (index < 0) return null;
    const g = newGroup();
    const { moved, snapshots, syncs } = takeFiles([path], null);
    if (!moved.length) return null;
    g.files.push(moved[0].file);
    groups().push(g);
    dropEmptyGroups();
    record(`Move ${fileName(moved[0].file)} to new group`,
      () => putBack(moved, snapshots, g.id, syncs),
      () => moveFileToNewGroup(path, fromGroupId));
    rederive([g]);
    after();
    return g.id;
  }

  // Takes each file out of the group holding it; answers where each came from, and the syncs
  // of the groups they left as they were.
  function takeFiles(paths, target) {
    const moved = [];
    const snapshots = new Map(); // group id → {snapshot, index}
    const syncs = target ? syncsBefore([target.id]) : new Map();
    for (const path of paths) {
      const holder = groupHolding(path);
      if (!holder || holder === target) continue;
      if (!snapshots.has(holder.id)) {
        snapshots.set(holder.id, { snapshot: shell(holder), index: groups().indexOf(holder) });
        syncs.set(holder.id, syncsBefore([holder.id]).get(holder.id));
      }
      const at = holder.files.findIndex((f) => f.path === path);
      const [file] = holder.files.splice(at, 1);
      file.manually_assigned = true;
      moved.push({ file, fromId: holder.id, at });
    }
    for (const id of snapshots.keys()) {
      const g = findGroup(id);
      if (g && g.files.length) keepSyncOfRest(g, moved.filter((m) => m.fromId === id).map((m) => m.file.path));
    }
    return { moved, snapshots, syncs };
  }

  function dropEmptyGroups() {
    for (const g of groups().slice()) if (!(g.files || []).length) removeGroupAt(g);
  }

  function putBack(moved, snapshots, holderId, syncs) {
    const holder = findGroup(holderId);
    // Emptied groups come back first, lowest place first: their places were taken from the
    // list as it was before the move.
    for (const s of [...snapshots.values()].sort((a, b) => a.index - b.index)) {
      if (!findGroup(s.snapshot.id)) restoreGroup(s.snapshot, s.index);
    }
    for (let i = moved.length - 1; i >= 0; i--) {
      const m = moved[i];
      if (holder) {
        const at = holder.files.findIndex((f) => f.path === m.file.path);
        if (at >= 0) holder.files.splice(at, 1);
      }
      const s = snapshots.get(m.fromId);
      const back = findGroup(m.fromId) || (s ? restoreGroup(s.snapshot, s.index) : null);
      if (back) back.files.splice(Math.min(m.at, back.files.length), 0, m.file);
    }
    if (syncs) restoreSyncs(syncs);
    dropEmptyGroups();
    after();
  }

  // Each file leaves whichever group holds it now; fromGroupId only names where the gesture began.
  function moveMultipleFilesToGroup(paths, _fromGroupId, toGroupId) {
    const to = findGroup(toGroupId);
    if (!to) return 0;
    const { moved, snapshots, syncs } = takeFiles(paths, to);
    if (!moved.length) return 0;
    for (const m of moved) to.files.push(m.file);
    dropEmptyGroups();
    const movedPaths = moved.map((m) => m.file.path);
    record(`Move ${moved.length} files to ${targetName(to)}`,
      () => putBack(moved, snapshots, toGroupId, syncs),
      () => moveMultipleFilesToGroup(movedPaths, null, toGroupId));
    rederive([to]);
    optional('_clearFileSelection');
    after();
    return moved.length;
  }

  function moveMultipleFilesToNewGroup(paths) {
    const g = newGroup();
    const { moved, snapshots, syncs } = takeFiles(paths, null);
    if (!moved.length) return null;
    for (const m of moved) g.files.push(m.file);
    groups().push(g);
    dropEmptyGroups();
    const movedPaths = moved.map((m) => m.file.path);
    record(`Move ${moved.length} files to new group`,
      () => putBack(moved, snapshots, g.id, syncs),
      () => moveMultipleFilesToNewGroup(movedPaths));
    rederive([g]);
    optional('_clearFileSelection');
    after();
    return g.id;
  }

  // ---- removals -----------------------------------------------------------------------------

  // Takes one file out of its group and the file list; answers how to put it back, or null
  // when the group or the file is not there.
  function takeOutFile(path, groupId) {
    const g = findGroup(groupId);
    if (!g) {
      optional('reportFrontendEvent', 'remove', `early exit: group ${groupId} missing, file ${path}`);
      return null;
    }
    const at = g.files.findIndex((f) => f.path === path);
    if (at < 0) {
      optional('reportFrontendEvent', 'remove', `early exit: group ${groupId} found, file ${path} missing`);
      return null;
    }
    const groupIndex = groups().indexOf(g);
    const snapshot = g.files.length === 1 ? shell(g) : null;
    const [file] = g.files.splice(at, 1);
    const list = files();
    const listAt = list.findIndex((f) => f.path === path);
    if (listAt >= 0) list.splice(listAt, 1);
    if (!g.files.length) removeGroupAt(g);
    return {
      file,
      putBack() {
        const back = findGroup(groupId) || (snapshot ? restoreGroup(snapshot, groupIndex) : null);
        if (!back || back.files.some((f) => f.path === path)) return false;
        back.files.splice(Math.min(at, back.files.length), 0, file);
        const l = files();
        if (!l.some((f) => f.path === path)) l.splice(listAt >= 0 ? Math.min(listAt, l.length) : l.length, 0, file);
        return true;
      },
    };
  }

  function reportThrown(e) {
    const frame = e && typeof e.stack === 'string' ? (e.stack.split('\n').find((l) => /^\s+at /.test(l)) || '').trim() : '';
    optional('reportFrontendEvent', 'remove', `threw: ${e && e.message} @ ${frame}`);
  }

  function removeFileFromProject(path, groupId) {
    try {
      const out = takeOutFile(path, groupId);
      if (!out) return false;
      record(`Remove ${fileName(out.file)}`, () => { if (out.putBack()) after(); }, () => removeFileFromProject(path, groupId));
      after();
      return true;
    } catch (e) {
      reportThrown(e);
      throw e;
    }
  }

  // Several files in one gesture: one entry whose undo puts every file back.
  function removeFilesFromProject(paths) {
    try {
      const taken = [];
      for (const path of paths) {
        const g = groupHolding(path);
        const out = g ? takeOutFile(path, g.id) : null;
        if (out) taken.push({ path, out });
      }
      if (!taken.length) return 0;
      const label = taken.length === 1 ? `Remove ${fileName(taken[0].out.file)}` : `Remove ${taken.length} files`;
      record(label, () => {
        // Last out, first back: each file's place was taken from the list it left.
        for (let i = taken.length - 1; i >= 0; i--) taken[i].out.putBack();
        after();
      }, () => removeFilesFromProject(taken.map((t) => t.path)));
      after();
      return taken.length;
    } catch (e) {
      reportThrown(e);
      throw e;
    }
  }

  function removeGroupFromProject(groupId) {
    const g = findGroup(groupId);
    if (!g) return false;
    const copy = clone(g);
    const paths = new Set((g.files || []).map((f) => f.path));
    W._setDroppedFiles(files().filter((f) => !paths.has(f.path)));
    removeGroupAt(g);
    record(`Remove ${groupName(copy)}`,
      () => {
        if (findGroup(copy.id)) return;
        const back = clone(copy);
        groups().push(back);
        const l = files();
        const present = new Set(l.map((f) => f.path));
        for (const f of back.files) if (!present.has(f.path)) l.push(f);
        after();
      },
      () => removeGroupFromProject(groupId));
    after();
    return true;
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

  function laneState(f) { return { path: f.path, lane_id: f.lane_id, origin: f.lane_assignment_origin }; }
  function restoreLaneStates(groupId, states) {
    const g = findGroup(groupId);
    if (!g) return;
    for (const s of states) {
      const f = g.files.find((x) => x.path === s.path);
      if (!f) continue;
      f.lane_id = s.lane_id;
      if (s.origin === undefined) delete f.lane_assignment_origin; else f.lane_assignment_origin = s.origin;
    }
    g.sync_result = null;
    after();
  }

  // Moves files of one group onto a lane; answers the moved files' former states.
  function setLane(g, picked, toLaneId) {
    const states = [];
    for (const f of picked) {
      if (laneKey(f) === toLaneId) continue;
      states.push(laneState(f));
      f.lane_id = toLaneId;
      f.lane_assignment_origin = 'Explicit';
    }
    if (states.length) g.sync_result = null;
    return states;
  }

  // labelFor(target lane's label as the editor saw it, moved count, picked files).
  function moveFilesToLane(paths, toLaneId, labelFor) {
    const first = paths.map(groupHolding).find(Boolean);
    if (!first) return 0;
    const picked = first.files.filter((f) => paths.includes(f.path));
    const target = laneLabel(first, toLaneId);
    const states = setLane(first, picked, toLaneId);
    if (!states.length) return 0;
    const groupId = first.id;
    record(labelFor(target, states.length, picked),
      () => restoreLaneStates(groupId, states),
      () => moveFilesToLane(states.map((s) => s.path), toLaneId, labelFor));
    after();
    return states.length;
  }

  function moveFileToLane(path, _fromLaneId, toLaneId) {
    return moveFilesToLane([path], toLaneId, (target, n, picked) => `Move ${fileName(picked[0])} to ${target}`);
  }
  function moveMultipleFilesToLane(paths, _fromLaneId, toLaneId) {
    const n = moveFilesToLane(paths, toLaneId, (target, count) => `Move ${count} files to ${target}`);
    if (n) optional('_clearFileSelection');
    return n;
  }
  function moveFileToNewLane(path, _fromLaneId, laneId) {
    const id = laneId || newManualLaneId();
    return moveFilesToLane([path], id, (g, n, picked) => `Move ${fileName(picked[0])} to new lane`) ? id : null;
  }
  function moveMultipleFilesToNewLane(paths, _fromLaneId, laneId) {
    const id = laneId || newManualLaneId();
    const n = moveFilesToLane(paths, id, (g, count) => `Move ${count} files to new lane`);
    if (n) optional('_clearFileSelection');
    return n ? id : null;
  }

  function mergeLanes(groupId, sourceLaneId, targetLaneId) {
    const g = findGroup(groupId);
    if (!g || sourceLaneId === targetLaneId) return false;
    const picked = g.files.filter((f) => f.file_type === 'video' && laneKey(f) === sourceLaneId);
    if (!picked.length) return false;
    const label = `Merge into ${laneLabel(g, targetLaneId)}`;
    const states = setLane(g, picked, targetLaneId);
    if (g.lane_names) delete g.lane_names[sourceLaneId];
    record(label, () => restoreLaneStates(groupId, states), () => mergeLanes(groupId, sourceLaneId, targetLaneId));
    after();
    return true;
  }

  function splitLane(groupId, laneId) {
    const g = findGroup(groupId);
    if (!g) return false;
    const picked = g.files.filter((f) => f.file_type === 'video' && laneKey(f) === laneId);
    if (picked.length < 2) return false;
    const names = clone(g.lane_names || {});
    const states = [];
    for (const f of picked) states.push(...setLane(g, [f], newManualLaneId()));
    if (g.lane_names) delete g.lane_names[laneId];
    record('Split lane',
      () => {
        const back = findGroup(groupId);
        if (back) back.lane_names = clone(names);
        restoreLaneStates(groupId, states);
      },
      () => splitLane(groupId, laneId));
    after();
    return true;
  }

  function renameLane(groupId, laneId, newName) {
    const g = findGroup(groupId);
    if (!g) return false;
    if (!g.lane_names) g.lane_names = {};
    const had = Object.prototype.hasOwnProperty.call(g.lane_names, laneId);
    const former = g.lane_names[laneId];
    const text = String(newName || '').trim();
    if (text) g.lane_names[laneId] = text; else delete g.lane_names[laneId];
    record('Rename lane',
      () => {
        const back = findGroup(groupId);
        if (!back) return;
        if (!back.lane_names) back.lane_names = {};
        if (had) back.lane_names[laneId] = former; else delete back.lane_names[laneId];
        after();
      },
      () => renameLane(groupId, laneId, text));
    after();
    return true;
  }

  // Entries recorded by other modules (script documents, B-roll returns) share the suspension.
  function recordWorkspaceEdit(label, undo, redo) { record(label, undo, redo); }

  Object.assign(W, {
    moveFileToGroup, moveFileToNewGroup, moveMultipleFilesToGroup, moveMultipleFilesToNewGroup,
    removeFileFromProject, removeFilesFromProject, removeGroupFromProject,
    lanesInGroup, moveFileToLane, moveMultipleFilesToLane, moveFileToNewLane, moveMultipleFilesToNewLane,
    mergeLanes, splitLane, renameLane,
    _recordWorkspaceEdit: recordWorkspaceEdit,
    _isReplayingEdit: isReplaying,
  });
})();
