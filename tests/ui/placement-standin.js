// A small stand-in for the timeline module's placement readers (buildTracks, getFileStartSecs),
// installed only where the page has none: a clip starts at its sync entry's offset plus its
// committed manual offset; one track per lane, cameras first. Used by the drawer's tests in
// node and, through an init script, in the browser.
(function (root) {
  'use strict';

  function entryOf(group, file) {
    const r = group && group.sync_result;
    return ((r && r.file_offsets) || []).find((e) => e.file_path === file.path) || null;
  }

  function getFileStartSecs(group, file) {
    if (!group || !group.sync_result) return null;
    const e = entryOf(group, file);
    if (e && e.excluded) return null;
    const base = e && typeof e.offset_ms === 'number' ? e.offset_ms / 1000 : 0;
    return base + (typeof root.getManualOffsetSecs === 'function' ? root.getManualOffsetSecs(group, file) : 0);
  }

  function buildTracks(group) {
    const lanes = new Map();
    for (const f of (group && group.files) || []) {
      const key = `${f.file_type}|${f.lane_id || `file:${f.path}`}`;
      if (!lanes.has(key)) lanes.set(key, { type: f.file_type === 'audio' ? 'audio' : 'video', files: [] });
      lanes.get(key).files.push(f);
    }
    const ordered = [...lanes.values()].sort((a, b) => (a.type === b.type ? 0 : a.type === 'video' ? -1 : 1));
    let cam = 0;
    let rec = 0;
    const recorders = ordered.filter((l) => l.type === 'audio').length;
    const tracks = ordered.map((l) => {
      const letter = String.fromCharCode(65 + cam);
      if (l.type === 'video') cam += 1; else rec += 1;
      const label = l.type === 'video' ? `CAM ${letter}` : recorders === 1 ? 'Audio' : `Audio ${rec}`;
      const displayLabel = l.type === 'video' ? `${letter}-cam` : recorders === 1 ? 'Recorder' : `Recorder ${rec}`;
      const clips = l.files.map((f) => {
        const start = getFileStartSecs(group, f);
        const s = start === null ? 0 : start;
        return { file: f, startSecs: s, endSecs: s + (f.duration_secs || 0), isError: false, isUnmatched: start === null };
      });
      return { label, displayLabel, type: l.type, clips, gaps: [] };
    });
    const starts = tracks.flatMap((t) => t.clips.map((c) => c.startSecs));
    const ends = tracks.flatMap((t) => t.clips.map((c) => c.endSecs));
    const timelineStart = starts.length ? Math.min(...starts) : 0;
    const timelineEnd = ends.length ? Math.max(...ends) : 0;
    return { tracks, timelineStart, timelineEnd, timelineDuration: timelineEnd - timelineStart };
  }

  if (typeof root.getFileStartSecs !== 'function') root.getFileStartSecs = getFileStartSecs;
  if (typeof root.buildTracks !== 'function') root.buildTracks = buildTracks;
})(globalThis);
