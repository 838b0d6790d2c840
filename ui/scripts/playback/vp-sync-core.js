// The shared playback maths of the page: pure functions and constants, no state, no page
// elements, no IPC. Published as window.VPSyncCore (and as module exports where a module system
// exists, so node can test it). Every function is total: unusable input gives its default.
// This holds the timeline, timecode and meter part; the players' window, grain and grid plans
// join it as those players are built.
(function (root) {
  'use strict';

  const SEG_MAX_SECS = 30;
  const METER_FLOOR_DB = -60;
  const METER_CLIP_DB = -0.3;
  const METER_PEAK_FALL_DB_PER_SEC = 24;
  const METER_PEAK_HOLD_MS = 700;
  const METER_CLIP_HOLD_MS = 1200;
  const DAY_SECS = 86400;

  const finite = Number.isFinite; // never true of a non-number
  const clamp = (x, a, b) => Math.min(b, Math.max(a, x));

  function refLocalFromTimeline(timelineSecs, originSecs) { return timelineSecs - originSecs; }
  function timelineFromRefLocal(refLocalSecs, originSecs) { return refLocalSecs + originSecs; }

  // Time of day shown for a group-timeline moment: the anchor shifts it, wrapped into one day.
  function displayTcSecs(groupSecs, anchorSecs) {
    if (!finite(groupSecs) || !finite(anchorSecs)) return groupSecs;
    return (((groupSecs + anchorSecs) % DAY_SECS) + DAY_SECS) % DAY_SECS;
  }

  function tcDisplayFps(rate, laneRate) {
    if (finite(rate) && rate > 0) return rate;
    if (finite(laneRate) && laneRate > 0) return laneRate;
    return 24;
  }

  function meterDbfs(linear) {
    if (!finite(linear) || linear <= 0) return METER_FLOOR_DB;
    return clamp(20 * Math.log10(linear), METER_FLOOR_DB, 0);
  }

  function meterFraction(db) {
    const d = finite(db) ? db : METER_FLOOR_DB;
    return (clamp(d, METER_FLOOR_DB, 0) - METER_FLOOR_DB) / -METER_FLOOR_DB;
  }

  function meterRest() {
    return { db: METER_FLOOR_DB, level: 0, peakDb: METER_FLOOR_DB, peak: 0, clip: false, clipMs: 0, holdMs: 0 };
  }

  // Next meter state from one reading: peak mark held 700 ms then falling 24 dB/s, clip mark
  // lit for 1.2 s by a peak at or above -0.3 dBFS.
  function meterState(input) {
    const { rms, peak, prev, dtMs, live: liveIn } = input || {};
    const live = liveIn === undefined ? true : !!liveIn;
    const dt = finite(dtMs) && dtMs > 0 ? Math.min(dtMs, 1000) : 0;
    const db = meterDbfs(live ? rms : 0);
    const peakNow = meterDbfs(live ? peak : 0);
    let mark = METER_FLOOR_DB;
    let hold = 0;
    if (prev && finite(prev.peakDb)) {
      mark = prev.peakDb;
      hold = (finite(prev.holdMs) ? prev.holdMs : 0) + dt;
      if (hold > METER_PEAK_HOLD_MS) {
        mark = Math.max(METER_FLOOR_DB, mark - (METER_PEAK_FALL_DB_PER_SEC * (hold - METER_PEAK_HOLD_MS)) / 1000);
        hold = METER_PEAK_HOLD_MS;
      }
    }
    if (peakNow > mark) { mark = peakNow; hold = 0; }
    if (!live) { mark = METER_FLOOR_DB; hold = 0; }
    let clipMs = Math.max(0, (prev && finite(prev.clipMs) ? prev.clipMs : 0) - dt);
    if (live && peakNow >= METER_CLIP_DB) clipMs = METER_CLIP_HOLD_MS;
    if (!live) clipMs = 0;
    return { db, level: meterFraction(db), peakDb: mark, peak: meterFraction(mark), clip: clipMs > 0, clipMs, holdMs: hold };
  }

  const api = {
    SEG_MAX_SECS, METER_FLOOR_DB, METER_CLIP_DB, METER_PEAK_FALL_DB_PER_SEC, METER_PEAK_HOLD_MS, METER_CLIP_HOLD_MS,
    refLocalFromTimeline, timelineFromRefLocal, displayTcSecs, tcDisplayFps,
    meterDbfs, meterFraction, meterRest, meterState,
  };
  root.VPSyncCore = Object.assign(root.VPSyncCore || {}, api);
  if (typeof module === 'object' && module && module.exports) module.exports = root.VPSyncCore;
})(typeof window !== 'undefined' ? window : globalThis);
