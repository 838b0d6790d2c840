// The sync drawer's group face without the page: the status wording, the confirm button, the
// fold memory decision, the resize bounds and the records a re-sync leaves behind.

const SYNC_DRAWER_EMPTY_NOTE = 'Select a group to check its sync.';
const MIN_HEIGHT = 200;
const PLACED_BY_TIMECODE_LINE = 'Placed by timecode — nothing to sync';

const call = (tl, name, ...args) => (tl && typeof tl[name] === 'function' ? tl[name](...args) : null);
const clipsNeed = (n) => (n === 1 ? '1 clip needs manual sync' : `${n} clips need manual sync`);

function placedByTimecode(group, tl) {
  if (tl && typeof tl.isPlacedByTimecode === 'function') return !!tl.isPlacedByTimecode(group);
  return !!(group && group.sync_result && group.sync_result.placement === 'timecode');
}

const originBearing = (result, tl) => !!result && !!call(tl, 'isV2SyncResult', result);

// {text, tone, suffix}: tone ok, warning, error or null.
function statusLine(group, tl) {
  const r = group && group.sync_result;
  if (!r) return { text: 'No sync data', tone: null };
  if (placedByTimecode(group, tl)) return { text: PLACED_BY_TIMECODE_LINE, tone: null };
  if (originBearing(r, tl)) {
    const rollup = call(tl, 'getGroupSyncRollup', group) || { verify: 0, failed: 0 };
    // The clips the sync could not hear are named beside the verdict they weakened.
    const unread = call(tl, 'unreadAudioOf', r) || [];
    const names = unread.map((u) => u.filename || String(u.file_path).split('/').pop());
    const heard = (line) => (names.length ? { ...line, suffix: ` · sound not read: ${names.join(', ')}` } : line);
    if (rollup.failed > 0) return heard({ text: clipsNeed(rollup.failed), tone: 'error' });
    if (rollup.verify > 0) return heard({ text: `${rollup.verify} ${rollup.verify === 1 ? 'clip' : 'clips'} to verify`, tone: 'warning' });
    return { text: 'Sync looks good', tone: 'ok' };
  }
  const cs = r.confidence_status || 'unknown';
  if (cs === 'manual_sync_needed') return { text: clipsNeed(r.unmatched_count || 0), tone: 'error' };
  if (cs === 'confirmed') return { text: 'Sync looks good', tone: 'ok' };
  if (cs === 'approximate' || cs === 'review_recommended') return { text: 'Sync looks good — quick check recommended', tone: 'warning' };
  if (r.status === 'confirmed') return { text: 'Sync confirmed', tone: 'ok' };
  if (r.status === 'approximate') return { text: 'Approximate sync', tone: 'warning', suffix: ' · Review recommended' };
  return { text: 'Sync failed', tone: 'error', suffix: ' · Manual adjustment required' };
}

// {hidden, label, gold, disabled, action ('group' confirms every clip, 'status' marks the
// legacy result confirmed, null does nothing), title}.
function confirmButton(group, tl) {
  const r = group && group.sync_result;
  if (!r) return { hidden: false, label: 'Confirm group', gold: false, disabled: true, action: null };
  if (placedByTimecode(group, tl)) return { hidden: true, label: 'Confirm group', gold: false, disabled: true, action: null };
  const confirmed = { hidden: false, label: 'Confirmed', gold: false, disabled: false, action: null };
  if (originBearing(r, tl)) {
    const rollup = call(tl, 'getGroupSyncRollup', group) || { verify: 0, failed: 0 };
    if (!rollup.verify && !rollup.failed) return { ...confirmed, title: 'Every clip in this group is reviewed or TC-verified.' };
    return { hidden: false, label: 'Confirm group', gold: true, disabled: false, action: 'group', title: 'Reviewed the group on a scrub? One click marks every clip reviewed.' };
  }
  if (r.status === 'confirmed') return confirmed;
  return { hidden: false, label: 'Confirm group', gold: true, disabled: false, action: 'status' };
}

// The fold memory decision at a drawer update: {applied (the project path now applied),
// want (true open, false folded, null nothing)}. `lastApplied` is undefined at page start.
function foldDecision({ projectPath, lastApplied, stored, hasGroup }) {
  const path = projectPath || null;
  const choice = path ? stored : null;
  if (lastApplied === undefined || path !== lastApplied) {
    return { applied: path, want: choice === true || choice === false ? choice : hasGroup };
  }
  if ((choice === null || choice === undefined) && hasGroup) return { applied: path, want: true };
  return { applied: path, want: null };
}

function resizedHeight(startHeight, upwardTravel, room) {
  const max = Math.max(MIN_HEIGHT, room);
  return Math.min(max, Math.max(MIN_HEIGHT, startHeight + upwardTravel));
}

// The record a re-sync leaves without asking the core: confirmed on its one file, else failed;
// either way it keeps the old per-clip entries and the old manual frames.
function singleFileRecord(group, old) {
  const files = (group && group.files) || [];
  const one = files.length === 1;
  return {
    status: one ? 'confirmed' : 'failed', confidence: one ? 100 : 0,
    reference_file: one ? files[0].path : '',
    file_offsets: (old && old.file_offsets) || [],
    manual_offset_frames: (old && old.manual_offset_frames) || 0,
    lane_offsets_manual: {},
  };
}

function failedResyncRecord(old) { return singleFileRecord(null, old); }

export const TobrelDrawerStates = {
  SYNC_DRAWER_EMPTY_NOTE, MIN_HEIGHT, PLACED_BY_TIMECODE_LINE, placedByTimecode, statusLine, confirmButton,
  foldDecision, resizedHeight, singleFileRecord, failedResyncRecord,
};
