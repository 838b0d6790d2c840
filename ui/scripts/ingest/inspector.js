// The inspector, the right panel of the Ingest tab: the project block when nothing is selected,
// a clip's facts, and a group's sources, sync status, transcription source and track (with a
// preview to hear it), subject count, cleanup mode and thresholds. The rules that need no page
// are published as TobrelInspector so node's test runner can load this file on its own.
(function (root) {
  'use strict';

  const list = (v) => (Array.isArray(v) ? v : []);
  const baseName = (p) => String(p || '').split('/').pop();
  const countOf = (v) => (Array.isArray(v) ? v.length : Number(v) || 0);

  // ---- file facts ---------------------------------------------------------------------------

  function getFileIcon(f) {
    if (f.file_type === 'audio') return f.is_bwf ? 'BWF' : 'WAV';
    return 'CAM';
  }

  // {text, tone, tip} or null
  function getTCBadge(f) {
    switch (f.timecode_status) {
      case 'ok': return { text: 'TC', tone: 'good', tip: `TC: ${f.timecode_start || ''}` };
      case 'zero': return { text: 'TC=0', tone: 'bad', tip: 'Timecode starts at 00:00:00:00 — proxy error' };
      case 'none':
        if (f.file_type === 'audio') return { text: `${f.audio_track_count || 0}ch`, tone: 'dim', tip: '' };
        return { text: '~TC', tone: 'warn', tip: 'No timecode found' };
      default: return null;
    }
  }

  function getTypeLabel(f) {
    if (f.file_type === 'audio') return f.is_bwf ? `BWF Audio · ${f.audio_track_count || 0} tracks` : `Audio · ${f.audio_track_count || 0}ch`;
    return `Video · ${String(f.codec || '').toUpperCase()}`;
  }

  function recorderBadge(f) {
    if (f.is_bwf) return 'BWF';
    return /\.aiff?$/i.test(f.filename || f.path || '') ? 'AIFF' : 'WAV';
  }

  // ---- tracks and sources -------------------------------------------------------------------

  const trackFiles = (t) => list(t.clips).map((c) => (c && c.file) || c).filter(Boolean);
  const repFile = (t) => trackFiles(t)[0] || null;
  const hasSound = (t) => trackFiles(t).some((f) => (f.audio_track_count || 0) > 0);

  function splitTracks(tracks) {
    const cameras = list(tracks).filter((t) => t.type === 'video');
    const recorders = list(tracks).filter((t) => t.type === 'audio');
    return { cameras, recorders, soundCameras: cameras.filter(hasSound) };
  }

  // labelCache: path → labels; videoCache: path → [{stream_index, label}]
  function buildSources(tracks, labelCache, videoCache) {
    const { recorders, soundCameras } = splitTracks(tracks);
    const out = [];
    const common = (t, rep) => ({
      label: t.label, display: t.displayLabel || t.label, representative_path: rep.path,
      lane_id: t.laneId === undefined ? null : t.laneId, lane_ids: list(t.laneIds).length ? list(t.laneIds).slice() : null,
    });
    for (const t of recorders) {
      const rep = repFile(t);
      if (!rep) continue;
      const labels = list(labelCache && labelCache[rep.path]);
      out.push({
        ...common(t, rep), file_type: 'audio', badge: recorderBadge(rep),
        tracks: labels.length ? labels.map((label, index) => ({ index, label })) : [{ index: 0, label: 'Track 1' }],
      });
    }
    for (const t of soundCameras) {
      const rep = repFile(t);
      if (!rep) continue;
      const streams = list(videoCache && videoCache[rep.path]);
      out.push({
        ...common(t, rep), file_type: 'video', badge: 'Embedded',
        tracks: streams.length ? streams.map((s) => ({ index: s.stream_index, label: s.label })) : [{ index: 0, label: 'Embedded Audio 1' }],
        isAuto: trackFiles(t).every((f) => (f.lane_assignment_origin || 'Auto') === 'Auto'),
      });
    }
    return out;
  }

  function fallbackTrackLabels(n) {
    return Array.from({ length: Math.max(1, n || 1) }, (_, i) => `Track ${i + 1}`);
  }

  const sameSet = (a, b) => {
    const x = new Set(a);
    const y = new Set(b);
    return x.size === y.size && [...x].every((v) => y.has(v));
  };

  function matchSource(sources, ts) {
    if (!ts) return -1;
    const ids = list(ts.lane_ids);
    if (ids.length) {
      const i = sources.findIndex((s) => list(s.lane_ids).length && sameSet(s.lane_ids, ids));
      if (i >= 0) return i;
    }
    if (ts.lane_id) {
      const i = sources.findIndex((s) => list(s.lane_ids).includes(ts.lane_id));
      if (i >= 0) return i;
    }
    return sources.findIndex((s) => s.label === ts.label);
  }

  function sourceRecord(src, origin, previous) {
    const rec = {
      label: src.label, file_type: src.file_type, file_path: src.representative_path, lane_id: src.lane_id,
      lane_ids: src.lane_ids, track_index: 0, origin,
    };
    if (previous && previous.changed_since_transcript !== undefined) rec.changed_since_transcript = previous.changed_since_transcript;
    return rec;
  }

  // Brings the group's transcription source in line with the sources; answers the selected one.
  function settleSelection(group, sources, tracks) {
    if (!sources.length) return null;
    const ts = group.transcription_source;
    if (ts && !ts.label && ts.file_path) {
      const holder = list(tracks).find((t) => trackFiles(t).some((f) => f.path === ts.file_path));
      if (holder) ts.label = holder.label;
    }
    let i = matchSource(sources, group.transcription_source);
    if (i < 0) {
      i = 0;
      group.transcription_source = sourceRecord(sources[0], 'default', group.transcription_source);
    }
    const src = sources[i];
    const t = group.transcription_source;
    t.file_path = src.representative_path;
    t.file_type = src.file_type;
    t.lane_id = src.lane_id;
    t.lane_ids = src.lane_ids;
    if (!Number.isInteger(t.track_index) || t.track_index < 0 || t.track_index > src.tracks.length - 1) t.track_index = 0;
    if (src.file_type === 'audio') group.transcription_track = t.track_index + 1;
    return src;
  }

  function summaryRow(tracks) {
    const labels = tracks.map((t) => t.displayLabel || t.label);
    return `${tracks.length}${tracks.length >= 1 && tracks.length <= 3 ? ` · ${labels.join(', ')}` : ''}`;
  }

  // ---- sync status --------------------------------------------------------------------------

  const clips = (n) => (n === 1 ? '1 clip' : `${n} clips`);
  function isOriginBearing(sr) {
    return list(sr && sr.file_offsets).some((e) => e && e.offset_origin && e.offset_origin !== 'unknown');
  }

  // {text, tone, action ('anyway', 'resync', 'review' or null), count} or null. rollup: the
  // timeline's {verify, failed} for origin-bearing results.
  function syncStatus(sr, rollup) {
    if (!sr) return null;
    if (sr.placement === 'timecode') return { text: 'Placed by timecode — nothing to sync', tone: 'ok', action: 'anyway' };
    if (isOriginBearing(sr)) {
      const r = rollup || {};
      const failed = countOf(r.failed);
      const verify = countOf(r.verify);
      if (failed) return { text: `${clips(failed)} need${failed === 1 ? 's' : ''} manual sync`, tone: 'error', action: 'resync' };
      if (verify) return { text: `${clips(verify)} to verify`, tone: 'warn', action: 'review', count: verify };
      return { text: 'Looks good', tone: 'ok', action: null };
    }
    const cs = sr.confidence_status || 'unknown';
    if (cs !== 'unknown') {
      if (cs === 'confirmed') return { text: 'Looks good', tone: 'ok', action: null };
      if (cs === 'approximate' || cs === 'review_recommended') return { text: 'Looks good — quick check recommended', tone: 'warn', action: null };
      if (cs === 'manual_sync_needed') {
        const n = Number(sr.unmatched_count) || 0;
        return { text: `${clips(n)} need${n === 1 ? 's' : ''} manual sync`, tone: 'error', action: 'resync' };
      }
      return { text: '—', tone: 'dim', action: null };
    }
    if (sr.status === 'failed') return { text: 'Failed', tone: 'error', action: 'resync' };
    if (Number(sr.confidence) >= 80) return { text: 'Looks good', tone: 'ok', action: null };
    return { text: 'Looks good — quick check recommended', tone: 'warn', action: 'resync' };
  }

  // ---- tracks when the timeline module is absent --------------------------------------------

  const OVERLAP_SECS = 2;
  function tcSecs(tc) {
    const parts = typeof tc === 'string' ? tc.replace(';', ':').split(':') : [];
    if (parts.length !== 4) return null;
    const n = parts.map(Number);
    return n.some((x) => !Number.isFinite(x)) ? null : n[0] * 3600 + n[1] * 60 + n[2] + n[3] / 30;
  }
  function span(f) {
    const start = f.timecode_status === 'ok' ? tcSecs(f.timecode_start) || 0 : 0;
    return [start, start + (Number(f.duration_secs) || 0)];
  }
  // Cameras by lane, recorders clustered while they do not overlap: enough to list the sources.
  function simpleTracks(group) {
    const names = (group && group.lane_names) || {};
    const files = list(group && group.files);
    const cams = [];
    for (const f of files.filter((x) => x.file_type === 'video')) {
      const key = f.lane_id || `file:${f.path}`;
      let t = cams.find((c) => c.laneId === key);
      if (!t) {
        const letter = String.fromCharCode(65 + cams.length);
        t = { type: 'video', laneId: key, label: names[key] || `CAM ${letter}`, displayLabel: names[key] || `${letter}-cam`, clips: [] };
        cams.push(t);
      }
      t.clips.push({ file: f });
    }
    const recs = [];
    for (const f of files.filter((x) => x.file_type === 'audio')) {
      const [s, e] = span(f);
      let t = recs.find((r) => r.clips.every((c) => {
        const [cs, ce] = span(c.file);
        return !(s < ce - OVERLAP_SECS && e > cs + OVERLAP_SECS);
      }));
      if (!t) { t = { type: 'audio', clips: [] }; recs.push(t); }
      t.clips.push({ file: f });
    }
    recs.forEach((t, i) => {
      t.clips.sort((a, b) => span(a.file)[0] - span(b.file)[0]);
      t.label = recs.length === 1 ? 'Audio' : `Audio ${i + 1}`;
      t.displayLabel = recs.length === 1 ? 'Recorder' : `Recorder ${i + 1}`;
      t.laneId = t.clips[0].file.lane_id || null;
    });
    for (const t of [...cams, ...recs]) t.laneIds = [...new Set(t.clips.map((c) => c.file.lane_id).filter(Boolean))].sort();
    return [...cams, ...recs];
  }

  root.TobrelInspector = {
    getFileIcon, getTCBadge, getTypeLabel, recorderBadge, splitTracks, buildSources, fallbackTrackLabels, matchSource,
    sourceRecord, settleSelection, summaryRow, syncStatus, isOriginBearing, simpleTracks, trackFiles, repFile, hasSound, baseName,
  };
})(typeof window !== 'undefined' ? window : globalThis);
