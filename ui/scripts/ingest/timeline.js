// The timeline module's keys for lane-keyed sync state. The sync timeline view itself is not
// part of this build.
(function (root) {
  'use strict';

  const UNIT_SEPARATOR = '\u001f';

  // The lane id (or empty text) and the file name, joined by U+001F: the key of the sync
  // result's lane_offsets_manual and checked_placements.
  function manualOffsetKey(file) {
    const name = file.filename || String(file.path || '').split('/').pop();
    return `${file.lane_id || ''}${UNIT_SEPARATOR}${name}`;
  }

  function getManualOffsetSecs(group, file) {
    const map = group && group.sync_result && group.sync_result.lane_offsets_manual;
    const v = map && typeof map === 'object' ? map[manualOffsetKey(file)] : undefined;
    return typeof v === 'number' ? v : 0;
  }

  Object.assign(root, { manualOffsetKey, getManualOffsetSecs, MANUAL_KEY_SEPARATOR: UNIT_SEPARATOR });
})(typeof window !== 'undefined' ? window : globalThis);
