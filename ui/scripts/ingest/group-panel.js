// The inspector, the right panel of the Ingest tab: the project block when nothing is selected,
// a clip's facts, and a group's sources, sync status, transcription source and track (with a
// preview to hear it), subject count, cleanup mode and thresholds. The rules that need no page
// are TobrelInspector, and node's test runner loads this file for them without a document.
import '../escape.js';
import { TobrelIngestLogic } from './ingest-logic.js';
import { TobrelPageLogic } from '../page-logic.js';
import { byId, list, invoke, errText, esc } from '../page-kit.js';
import * as slots from './sync-slots.js';
import { ProxyReadiness, TrackAudition } from './sync-slots.js';
import { isPlacedByTimecode, resyncGroupFromInspector, syncSelectedGroupAnyway } from './sync-flow.js';
import {
  rebuildSpeechMap, reconcileTranscriptionSource, noteTranscriptionSourcePicked, resolveTranscriptionSourceLabel,
  transcriptionChannelSuggestionText, transcriptionChannelSuggestionTip,
} from './transcription.js';
import { applyScriptedVocabulary, assignDocumentScripts, groupHeadingLabel, groupKind, groupNounFor, groupWearsScriptedFace, _mixedScriptRolls, projectIsScriptedMode, unnamedGroupLabel } from './scripted-slots.js';
import { saveProject, moveMultipleFilesToNewGroup, renderSourcesList, selectGroupById, toggleInspSection } from './workspace-slots.js';
import { interviewGroups, isProjectCreated, projectMode, projectPath, projectType, separateDaysByDate } from './workspace.js';
import { buildQualityIssuesHtml, updateToolbar } from './quality.js';
import { TobrelTimeline, buildTracks, getGroupSyncRollup, isV2SyncResult } from './timeline.js';

const root = typeof window !== 'undefined' ? window : globalThis;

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
  const n = f.audio_track_count || 0;
  if (f.file_type === 'audio') return f.is_bwf ? `BWF Audio · ${n} track${n === 1 ? '' : 's'}` : `Audio · ${n}ch`;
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
// {text, tone, action ('anyway', 'resync', 'review' or null), count} or null. rollup: the
// timeline's {verify, failed} when the result carries per-clip origins, else null.
function syncStatus(sr, rollup) {
  if (!sr) return null;
  if (sr.placement === 'timecode') return { text: 'Placed by timecode — nothing to sync', tone: 'ok', action: 'anyway' };
  if (rollup) {
    const failed = countOf(rollup.failed);
    const verify = countOf(rollup.verify);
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
  const verdict = TobrelTimeline.syncVerdict(sr, null);
  if (verdict === 'failed') return { text: 'Failed', tone: 'error', action: 'resync' };
  if (verdict === 'ok') return { text: 'Looks good', tone: 'ok', action: null };
  return { text: 'Looks good — quick check recommended', tone: 'warn', action: 'resync' };
}

const TobrelInspector = {
  getFileIcon, getTCBadge, getTypeLabel, recorderBadge, splitTracks, buildSources, fallbackTrackLabels, matchSource,
  sourceRecord, settleSelection, summaryRow, syncStatus, trackFiles, repFile, hasSound, baseName,
};

// The page side: the three views and their edits.
const W = window;
const N = TobrelInspector;
const I = TobrelIngestLogic;
const groups = () => interviewGroups();
const findGroup = (id) => groups().find((g) => g.id === id) || null;

const { optional } = TobrelPageLogic.pageCalls('inspector');
function save() { if (saveProject.provided) saveProject().catch((e) => console.warn('[inspector] save failed:', errText(e))); }
function unnamed() { return optional(unnamedGroupLabel) || 'Unnamed Interview'; }
function groupTitle(g) { return (g.subject_name || '').trim() || unnamed(); }
function nounFor(g, n) { return optional(groupNounFor, g, n) || (n === 1 ? 'interview' : 'interviews'); }
const scriptedFace = (g) => !!optional(groupWearsScriptedFace, g);

// What the panel shows: 'empty', {file: path} or {group: id}.
let showing = 'empty';
let showToken = 0;

// ---- head and empty view ------------------------------------------------------------------

function setInspectorHead(kind, name, code, mono) {
  const head = byId('inspector-head');
  if (!head) return;
  head.hidden = !kind;
  const k = byId('inspector-kind');
  if (k) k.textContent = kind || '';
  const title = byId('inspector-title');
  if (title) {
    title.textContent = name || '';
    title.classList.toggle('is-mono', !!mono);
  }
  const chip = byId('inspector-mg');
  if (chip) {
    const on = !!code && code !== '???';
    chip.hidden = !on;
    chip.textContent = on ? code : '';
  }
}

function projectIsOpen() {
  return !!(projectPath() || isProjectCreated() || groups().length);
}

function proxiesAutomatic() {
  const P = ProxyReadiness;
  if (typeof P.preparesAutomatically === 'function') return P.preparesAutomatically() !== false;
  const box = byId('proxy-prepare-toggle');
  return !box || box.checked;
}

function row(label, value, cls) {
  return `<div class="insp-row"><span class="insp-label">${esc(label)}</span><span class="insp-value${cls ? ` ${cls}` : ''}">${value}</span></div>`;
}

function projectBlockHtml(line) {
  const type = projectType() === 'scripted' ? 'Scripted' : 'Documentary';
  const mode = projectMode() || 'observational';
  const allSlates = type === 'Scripted' && groups().length > 0 && groups().every((g) => optional(groupKind, g) === 'slate');
  const t = I.effectiveThresholds(null, mode);
  return '<div class="insp-section project-block"><div class="insp-section-label">Project</div>' +
    row('Type', esc(type)) +
    (allSlates ? '' : row('Cleanup', esc(`${I.projectModeWord(mode)} · ${I.cleanupThresholdText(t)}`))) +
    row('Video playback', esc(proxiesAutomatic() ? 'Prepared automatically' : 'Prepared on demand')) +
    row('Shooting days', esc(separateDaysByDate() === false ? 'One day' : 'Split by file date')) +
    '<button type="button" class="btn btn-secondary btn-small" data-act="project-settings">Project settings</button>' +
    `<div id="inspector-empty-text" class="empty-sub">${esc(line)}</div></div>`;
}

function emptyLine() {
  const el = byId('inspector-empty-text');
  return el ? el.textContent.trim() : 'Select an interview or a clip to inspect it.';
}

function showInspectorEmpty() {
  showing = 'empty';
  showToken += 1;
  stopPreview();
  setInspectorHead(null, 'Nothing selected');
  const content = byId('inspector-content');
  if (!content) return;
  const line = emptyLine();
  content.innerHTML = projectIsOpen()
    ? projectBlockHtml(line)
    : `<div class="empty-state empty-state-small"><div class="empty-title">Nothing selected</div><div id="inspector-empty-text" class="empty-sub">${esc(line)}</div></div>`;
  optional(applyScriptedVocabulary);
}

// A view of a group or clip the project no longer holds (another project was opened) gives
// way to the project block too.
function paintProjectBlock() {
  const gone = showing !== 'empty' && (showing.group ? !findGroup(showing.group) : !groupOfFile(showing.file));
  if (showing === 'empty' || gone) showInspectorEmpty();
}

function openProjectSettings() {
  const rows = ['day-separation-control', 'proxy-prepare-control'].map(byId).filter((el) => el && !el.hidden);
  const target = rows[0] || document.querySelector('#left-panel-ingest .drop-zone-small');
  if (!target) return;
  const reduced = W.matchMedia && W.matchMedia('(prefers-reduced-motion: reduce)').matches;
  target.scrollIntoView({ behavior: reduced ? 'auto' : 'smooth', block: 'nearest' });
  const box = rows[0] && rows[0].querySelector('input[type="checkbox"]');
  if (box) box.focus({ preventScroll: true });
}

// ---- file rows and the clip view ----------------------------------------------------------

function tcBadgeHtml(f) {
  const b = N.getTCBadge(f);
  return b ? `<span class="tc-badge tc-${b.tone}"${b.tip ? ` title="${esc(b.tip)}"` : ''}>${esc(b.text)}</span>` : '';
}

function renderFileItem(f, groupId) {
  return `<div class="file-row" data-path="${esc(f.path)}" data-group-id="${esc(groupId)}" title="${esc(f.path)}">` +
    `<span class="file-icon">${esc(N.getFileIcon(f))}</span><span class="file-name">${esc(f.filename || N.baseName(f.path))}</span>${tcBadgeHtml(f)}</div>`;
}

function groupOfFile(path) {
  return groups().find((g) => list(g.files).some((f) => f.path === path)) || null;
}

function showFileInspector(record) {
  if (!record) return;
  showing = { file: record.path };
  showToken += 1;
  stopPreview();
  setInspectorHead('Clip', record.filename || N.baseName(record.path), null, true);
  const content = byId('inspector-content');
  if (!content) return;
  const g = groupOfFile(record.path);
  const issues = g ? list(g._qualityIssues).filter((q) => !q.resolved && list(q.files).includes(record.path)) : [];
  const issueHtml = issues.length
    ? '<div class="insp-section"><div class="insp-section-label">Issues</div>' + issues.map((q) => `<div class="issue-card">` +
      `<span class="sev-dot sev-${esc(q.severity)}"></span><span class="issue-title">${esc(q.title)}</span>${q.approved ? '<span class="issue-approved">Approved</span>' : ''}` +
      `<div class="issue-desc">${esc(q.description)}</div>` +
      `<button type="button" class="btn-link" data-act="view-resolutions" data-group-id="${esc(g.id)}">View resolution options</button></div>`).join('') + '</div>'
    : '';
  const tcTone = record.timecode_status === 'ok' ? 'is-good' : record.timecode_status === 'zero' ? 'is-bad' : 'is-warn';
  const rows = [
    row('Type', esc(N.getTypeLabel(record))),
    row('Codec', esc(record.codec || '—')),
    row('TC start', esc(record.timecode_start || '—'), tcTone),
    row('Duration', esc(record.duration_display || '—')),
    record.frame_rate ? row('Frame rate', esc(record.frame_rate_display || record.frame_rate)) : '',
    record.resolution ? row('Resolution', esc(record.resolution)) : '',
    row('Audio tracks', esc(record.audio_track_count || 0)),
    record.is_bwf ? row('Format', 'BWF Multi-track') : '',
    record.file_type === 'video'
      ? (record.lane_assignment_origin === 'Explicit' ? row('Lane origin', 'Explicit (user-assigned)') : row('Lane origin', 'Auto-detected', 'is-dim'))
      : '',
  ].join('');
  content.innerHTML = issueHtml + `<div class="insp-section"><div class="insp-section-label">File info</div>${rows}</div>` +
    `<div class="insp-section"><div class="insp-section-label">Full path</div><div class="insp-path">${esc(record.path)}</div></div>`;
}

// ---- track names --------------------------------------------------------------------------

function groupTracks(group) {
  const built = buildTracks(group);
  return built && Array.isArray(built.tracks) ? built.tracks : [];
}

async function lookUpTrackNames(group, tracks) {
  if (!group._audioTrackLabels) group._audioTrackLabels = {};
  if (!group._videoAudioTracks) group._videoAudioTracks = {};
  const { recorders, soundCameras } = N.splitTracks(tracks);
  for (const t of recorders) {
    const rep = N.repFile(t);
    if (!rep || group._audioTrackLabels[rep.path]) continue;
    const n = rep.audio_track_count || 1;
    try {
      const labels = await invoke('read_bwf_track_labels', { path: rep.path, channelCount: n });
      group._audioTrackLabels[rep.path] = list(labels).length ? list(labels).map(String) : N.fallbackTrackLabels(n);
    } catch (e) {
      console.warn('Audio track labels failed:', errText(e));
      group._audioTrackLabels[rep.path] = N.fallbackTrackLabels(n);
    }
  }
  for (const t of soundCameras) {
    const rep = N.repFile(t);
    if (!rep || group._videoAudioTracks[rep.path]) continue;
    try {
      group._videoAudioTracks[rep.path] = list(await invoke('get_video_audio_tracks', { filePath: rep.path }));
    } catch (e) {
      console.warn('Video audio track listing failed:', errText(e));
      group._videoAudioTracks[rep.path] = [];
    }
  }
}

// ---- the group view -----------------------------------------------------------------------

const cleanupOpen = new Set(); // group ids whose cleanup areas the editor opened
let changeOpen = false; // the scripted face's hidden source area

async function showGroupInspector(given) {
  if (!given) return;
  // The drawer and the timeline name the group by its id.
  const group = typeof given === 'string' ? findGroup(given) : findGroup(given.id) || given;
  if (!group) return;
  const token = ++showToken;
  if (!showing || showing.group !== group.id) { stopPreview(); changeOpen = false; }
  showing = { group: group.id };
  const tracks = groupTracks(group);
  await lookUpTrackNames(group, tracks);
  // Another selection was shown while the names were read: that view stands.
  if (token !== showToken) return;
  const live = findGroup(group.id);
  if (!live) return;
  drawGroup(live, live === group ? tracks : groupTracks(live));
}

function drawGroup(group, tracks) {
  const sources = N.buildSources(tracks, group._audioTrackLabels, group._videoAudioTracks);
  try {
    const r = reconcileTranscriptionSource(group, tracks) || {};
    if (r.noted || r.cleared) {
      optional(renderSourcesList);
      optional(updateToolbar);
    }
  } catch (e) { console.warn('[inspector] reconcileTranscriptionSource failed:', e); }
  const selected = N.settleSelection(group, sources, tracks);
  const kind = optional(groupHeadingLabel, group) || 'Interview group';
  setInspectorHead(kind, groupTitle(group), scriptedFace(group) ? null : group.short_code, false);
  const content = byId('inspector-content');
  if (!content) return;
  const { cameras, recorders } = N.splitTracks(tracks);
  const code = group.short_code && group.short_code !== '???' ? group.short_code : '—';
  const parts = [
    mixedNoticeHtml(group),
    '<div class="insp-section">' + row('Cameras', esc(N.summaryRow(cameras))) + row('Audio recorders', esc(N.summaryRow(recorders))) +
      row('Short code', `<span class="insp-short-code">${esc(code)}</span> <span class="is-dim">· edit in Sources</span>`) + '</div>',
    syncSectionHtml(group),
    sources.length && selected ? transcriptionSectionHtml(transcriptionArgs(group, sources, selected)) : '',
    optional(groupKind, group) === 'slate' ? '' : buildModeOverrideHtml(group),
    optional(buildQualityIssuesHtml, group) || '',
  ];
  content.innerHTML = parts.join('');
  content.dataset.groupId = group.id;
  wireModeSliders(group);
  if (cleanupOpen.has(group.id)) for (const id of ['mode-section', 'thresh-section']) setSectionOpen(id, true);
}

function mixedNoticeHtml(group) {
  const rolls = list(optional(_mixedScriptRolls, group));
  if (!rolls.length) return '';
  const n = rolls.length;
  return `<div class="insp-notice">${esc(`${groupTitle(group)} holds interview rolls and script reads —`)} ` +
    `<button type="button" class="btn-link" data-act="move-script-rolls">${esc(`Move the ${n} script roll${n === 1 ? '' : 's'} to their own group`)}</button></div>`;
}

function syncSectionHtml(group) {
  const sr = group.sync_result;
  if (!sr) return '';
  const placed = !!isPlacedByTimecode(group);
  const rollup = isV2SyncResult(sr) ? getGroupSyncRollup(group) : null;
  const st = placed ? N.syncStatus({ placement: 'timecode' }) : N.syncStatus(sr, rollup);
  if (!st) return '';
  let action = '';
  if (st.action === 'anyway') action = '<button type="button" class="btn btn-secondary btn-small" data-act="sync-anyway" title="Run sync on this group anyway">Sync anyway</button>';
  else if (st.action === 'resync') action = `<button type="button" class="btn btn-secondary btn-small" data-act="resync">${esc(`Re-sync this ${nounFor(group, 1)}`)}</button>`;
  else if (st.action === 'review') action = `<button type="button" class="btn btn-secondary btn-small" data-act="mark-reviewed" title="Reviewed the group on a scrub? One click marks every clip reviewed.">${esc(`Mark all ${st.count} reviewed`)}</button>`;
  return `<div class="insp-section sync-section"><div class="insp-section-label">Sync</div><div class="sync-line tone-${st.tone}">${esc(st.text)}</div>${action}</div>`;
}

function transcriptionArgs(group, sources, selected) {
  const labels = list(group._audioTrackLabels && group._audioTrackLabels[selected.representative_path]);
  let rowsHtml = '';
  const TA = TrackAudition;
  if (typeof TA.transcriptionRowsHtml === 'function') {
    try { rowsHtml = TA.transcriptionRowsHtml(group, labels, esc, esc) || ''; } catch (e) { console.warn('[track-audition] listening rows failed:', e); }
  }
  return {
    group, sources, selected,
    resolvedLabel: optional(resolveTranscriptionSourceLabel, group) || selected.label,
    suggestion: optional(transcriptionChannelSuggestionText, group) || '',
    suggestionTip: optional(transcriptionChannelSuggestionTip, group) || '',
    listeningRows: rowsHtml,
    subjectCount: group.subject_count || 1,
    scripted: scriptedFace(group),
  };
}

const autoTag = '<span class="auto-tag" title="Auto-detected from filename pattern. Right-click to reassign.">auto</span>';
const displayOf = (src) => src.display || src.label;

function transcriptionSectionHtml(args) {
  const { group, sources, selected } = args;
  const ts = group.transcription_source || {};
  const idx = Number.isInteger(ts.track_index) ? ts.track_index : 0;
  const badge = (src) => `<span class="src-badge">${esc(src.badge)}</span>`;
  let sourceHtml;
  if (sources.length === 1) {
    sourceHtml = row('Source', `${esc(displayOf(selected))}${selected.isAuto ? autoTag : ''}${badge(selected)}`);
  } else {
    sourceHtml = '<div class="tx-sources"><div class="insp-label">Source</div>' +
      (args.resolvedLabel ? `<div class="tx-from">${esc(`Transcribing from ${args.resolvedLabel}`)}</div>` : '') +
      sources.map((src, i) => `<label class="tx-source-option"><input type="radio" name="tx-source" value="${i}"${src === selected ? ' checked' : ''}>` +
        `<span>${esc(displayOf(src))}</span>${src.isAuto ? autoTag : ''}${badge(src)}</label>`).join('') + '</div>';
  }
  const trackHtml = selected.tracks.length > 1
    ? '<div class="insp-row"><label class="insp-label" for="tx-track">Track</label><select id="tx-track" class="input tx-track">' +
      selected.tracks.map((t) => `<option value="${esc(t.index)}"${t.index === idx ? ' selected' : ''}>${esc(t.label)}</option>`).join('') + '</select></div>'
    : row('Track', esc(selected.tracks[0].label));
  const suggestion = args.suggestion
    ? `<div class="tx-suggestion">${esc(args.suggestion)}${args.suggestionTip ? ` <span class="info-mark" title="${esc(args.suggestionTip)}">ⓘ</span>` : ''} Changing the track means re-transcribing.</div>`
    : '';
  const preview = '<div class="tx-preview"><button type="button" id="tx-preview-btn" class="btn btn-secondary btn-small" data-act="preview">Preview</button>' +
    '<span class="option-note">Hear the track before transcribing</span></div>' +
    '<div id="tx-preview-player" class="tx-preview-player" hidden><audio id="tx-preview-audio" controls preload="auto"></audio></div>';
  const head = '<div class="insp-section tx-section"><div class="insp-section-label">Transcription</div>';
  if (args.scripted) {
    const t = selected.tracks.find((x) => x.index === idx) || selected.tracks[0];
    return head + row('Track', `${esc(`${args.resolvedLabel || selected.label} · ${t.label}`)}${selected.isAuto ? autoTag : ''}`) +
      `<button type="button" class="btn-link" data-act="tx-change" title="Choose a different source or track">${changeOpen ? 'Done' : 'Change'}</button>` +
      `<div class="tx-change-area"${changeOpen ? '' : ' hidden'}>${sourceHtml}${trackHtml}${suggestion}${preview}</div>${args.listeningRows}</div>`;
  }
  const n = args.subjectCount;
  const subjects = '<div class="insp-row"><label class="insp-label" for="tx-subjects">Subjects on this track</label>' +
    `<select id="tx-subjects" class="input" title="${esc(n === 1 ? 'Single subject — tagged SUBJ' : `${n} subjects — tagged SUBJ-1 through SUBJ-${n}`)}">` +
    Array.from({ length: 10 }, (_, i) => `<option value="${i + 1}"${i + 1 === n ? ' selected' : ''}>${i + 1}</option>`).join('') + '</select></div>';
  return head + sourceHtml + trackHtml + suggestion + args.listeningRows + preview + subjects + '</div>';
}

// ---- transcription edits ------------------------------------------------------------------

function currentSources(group) {
  const tracks = groupTracks(group);
  return { tracks, sources: N.buildSources(tracks, group._audioTrackLabels, group._videoAudioTracks) };
}

function chooseSource(group, index) {
  const { tracks, sources } = currentSources(group);
  const src = sources[index];
  if (!src) return;
  group.transcription_source = N.sourceRecord(src, 'user', group.transcription_source);
  if (src.file_type === 'audio') group.transcription_track = 1;
  const before = JSON.stringify(group.transcription_source.changed_since_transcript);
  try {
    noteTranscriptionSourcePicked(group, tracks);
    if (JSON.stringify((group.transcription_source || {}).changed_since_transcript) !== before) {
      optional(renderSourcesList);
      optional(updateToolbar);
    }
  } catch (e) { console.warn('[tx-source] repaint failed:', e); }
  stopPreview();
  save();
  showGroupInspector(group);
}

function chooseTrack(group, value) {
  const n = Number(value);
  const index = Number.isFinite(n) ? n : 0;
  if (!group.transcription_source) return;
  group.transcription_source.track_index = index;
  if (group.transcription_source.file_type === 'audio') group.transcription_track = index + 1;
  stopPreview();
  save();
  if (optional(projectIsScriptedMode)) showGroupInspector(group);
}

function chooseSubjects(group, value) {
  const n = Number(value);
  group.subject_count = Number.isFinite(n) && n > 0 ? n : 1;
  showGroupInspector(group);
  save();
}

// ---- preview ------------------------------------------------------------------------------

function stopPreview() {
  const audio = byId('tx-preview-audio');
  if (audio) {
    try { audio.pause(); } catch (_) { /* nothing playing */ }
    audio.removeAttribute('src');
    try { audio.load(); } catch (_) { /* emptied */ }
  }
  const player = byId('tx-preview-player');
  if (player) player.hidden = true;
}

function setPreviewButton(btn, loading) {
  btn.innerHTML = loading ? '<svg class="icon icon-14 spin" aria-hidden="true"><use href="#i-loader"/></svg>Loading…' : 'Preview';
  btn.disabled = !!loading;
}

async function playTrackPreview(groupId) {
  const group = findGroup(groupId);
  const btn = byId('tx-preview-btn');
  const player = byId('tx-preview-player');
  const audio = byId('tx-preview-audio');
  if (!group || !btn || !player || !audio) return;
  stopPreview();
  const ts = group.transcription_source;
  if (!ts || !ts.file_path) return;
  setPreviewButton(btn, true);
  const index = Number.isInteger(ts.track_index) ? ts.track_index : 0;
  try {
    const wav = ts.file_type === 'video'
      ? await invoke('extract_video_audio_preview', { path: ts.file_path, streamIndex: index })
      : await invoke('extract_audio_preview', { path: ts.file_path, track: index + 1 });
    const uri = await invoke('read_file_as_data_uri', { path: wav, mimeType: 'audio/wav' });
    audio.src = uri;
    player.hidden = false;
    if (!document.hidden) {
      const p = audio.play();
      if (p && typeof p.catch === 'function') {
        p.catch((e) => { if (!e || e.name !== 'AbortError') console.warn('Preview play failed:', e); });
      }
    }
  } catch (e) {
    console.warn('Preview failed:', errText(e));
  }
  setPreviewButton(btn, false);
}

// ---- cleanup ------------------------------------------------------------------------------

const MODES = () => I.PROJECT_MODES;
const thresholds = (g) => I.effectiveThresholds(g, projectMode());
const overridden = (g) => !!g && (!!g.mode_override || g.silence_threshold_override != null || g.volume_threshold_override != null);
const modeRow = (key) => MODES()[key] || MODES().observational;

function getModeBadgeHtml(group) {
  if (!overridden(group)) return '';
  const m = modeRow(thresholds(group).mode);
  return `<span class="mode-badge" data-act="mode-badge" data-group-id="${esc(group.id)}" title="${esc(`${m.label} (overridden)`)}">${esc(m.short)}</span>`;
}

function buildModeOverrideHtml(group) {
  const t = thresholds(group);
  const m = modeRow(t.mode);
  const vol = Math.round(t.volume_threshold * 100);
  const options = Object.entries(MODES()).map(([key, row]) => `<button type="button" class="mode-option${key === t.mode ? ' is-active' : ''}" data-act="set-mode" data-mode="${esc(key)}">${esc(row.label)}</button>`).join('');
  const rebuild = group.transcript && group.transcript.status === 'complete'
    ? '<button type="button" class="btn btn-secondary btn-small" data-act="rebuild-speech-map">Rebuild</button>' : '';
  const body = (id, inner) => `<div id="${id}-body" class="insp-collapse" style="height:0px;overflow:hidden">${inner}</div>`;
  return '<div class="insp-section cleanup-section">' +
    `<button type="button" class="insp-section-toggle" data-act="toggle-cleanup" title="${esc(m.label)}"><span class="insp-section-label">Cleanup</span>` +
    `<span class="insp-value">${esc(I.projectModeWord(t.mode))}</span><svg id="mode-section-chevron" class="icon icon-14 insp-chevron" aria-hidden="true"><use href="#i-chevron-right"/></svg></button>` +
    body('mode-section', `<div class="mode-options">${options}</div>` +
      `<button type="button" class="btn-link" data-act="reset-mode"${overridden(group) ? '' : ' hidden'}>Reset to project default</button>`) +
    body('thresh-section', `<div class="insp-row"><span class="insp-label">Thresholds</span><span id="cleanup-thresholds" class="insp-value">${esc(I.cleanupThresholdText(t))}</span></div>` +
      '<label class="insp-slider"><span class="insp-label">Silence</span>' +
      `<input type="range" id="cleanup-silence" min="1" max="60" step="1" value="${esc(Math.round(t.silence_threshold))}"><span id="cleanup-silence-value">${esc(Math.round(t.silence_threshold))}s</span></label>` +
      '<label class="insp-slider"><span class="insp-label">Volume</span>' +
      `<input type="range" id="cleanup-volume" min="20" max="80" step="1" value="${esc(vol)}"><span id="cleanup-volume-value">${esc(vol)}%</span></label>` + rebuild) +
    '</div>';
}

function wireModeSliders(group) {
  const silence = byId('cleanup-silence');
  const volume = byId('cleanup-volume');
  const paint = () => {
    const t = thresholds(group);
    const text = byId('cleanup-thresholds');
    if (text) text.textContent = I.cleanupThresholdText(t);
    // The group is overridden now: its reset shows, and the open area grows to hold it.
    const reset = document.querySelector('#inspector-content [data-act="reset-mode"]');
    if (reset && reset.hidden) {
      reset.hidden = false;
      const body = byId('mode-section-body');
      if (body && body.style.height !== '0px') body.style.height = `${body.scrollHeight}px`;
    }
  };
  const released = () => { optional(renderSourcesList); save(); };
  if (silence) {
    silence.addEventListener('input', () => {
      group.silence_threshold_override = Math.round(Number(silence.value));
      byId('cleanup-silence-value').textContent = `${group.silence_threshold_override}s`;
      paint();
    });
    silence.addEventListener('change', released);
  }
  if (volume) {
    volume.addEventListener('input', () => {
      const v = Math.round(Number(volume.value));
      group.volume_threshold_override = v / 100;
      byId('cleanup-volume-value').textContent = `${v}%`;
      paint();
    });
    volume.addEventListener('change', released);
  }
}

function setSectionOpen(id, open) {
  const body = byId(`${id}-body`);
  if (!body) return;
  body.style.height = open ? `${body.scrollHeight}px` : '0px';
  const chevron = byId(`${id}-chevron`);
  if (chevron) chevron.style.transform = open ? 'rotate(90deg)' : 'rotate(0deg)';
}

function toggleSection(id) {
  if (toggleInspSection.provided) { toggleInspSection(id); return; }
  const body = byId(`${id}-body`);
  if (body) setSectionOpen(id, body.style.height === '0px');
}

function afterModeChange(group) {
  optional(renderSourcesList);
  showGroupInspector(group);
  save();
}

function setInterviewMode(groupId, mode) {
  const g = findGroup(groupId);
  if (!g) return;
  g.mode_override = mode === projectMode() ? null : mode;
  g.silence_threshold_override = null;
  g.volume_threshold_override = null;
  afterModeChange(g);
}

function resetInterviewMode(groupId) {
  const g = findGroup(groupId);
  if (!g) return;
  g.mode_override = null;
  g.silence_threshold_override = null;
  g.volume_threshold_override = null;
  afterModeChange(g);
}

// Selection belongs to the sources list.
function selectGroup(groupId) { optional(selectGroupById, groupId); }

function showModeOverride(groupId) { selectGroup(groupId); }

// ---- events -------------------------------------------------------------------------------

function shownGroup() {
  return showing && showing.group ? findGroup(showing.group) : null;
}

function onContentClick(ev) {
  const btn = ev.target.closest && ev.target.closest('[data-act]');
  if (!btn) return;
  const g = shownGroup();
  switch (btn.dataset.act) {
    case 'project-settings': openProjectSettings(); break;
    case 'view-resolutions': selectGroup(btn.dataset.groupId); break;
    case 'preview': if (g) playTrackPreview(g.id); break;
    case 'toggle-cleanup':
      if (!g) break;
      if (cleanupOpen.has(g.id)) cleanupOpen.delete(g.id); else cleanupOpen.add(g.id);
      toggleSection('mode-section');
      toggleSection('thresh-section');
      break;
    case 'set-mode': if (g) setInterviewMode(g.id, btn.dataset.mode); break;
    case 'reset-mode': if (g) resetInterviewMode(g.id); break;
    case 'rebuild-speech-map': if (g) optional(rebuildSpeechMap, g.id); break;
    case 'sync-anyway': optional(syncSelectedGroupAnyway); break;
    case 'resync': if (g) optional(resyncGroupFromInspector, g.id); break;
    case 'mark-reviewed': if (g) optional(slots.confirmGroupSync, g.id); break;
    case 'tx-change': {
      changeOpen = !changeOpen;
      const area = btn.parentElement.querySelector('.tx-change-area');
      if (area) area.hidden = !changeOpen;
      btn.textContent = changeOpen ? 'Done' : 'Change';
      break;
    }
    case 'move-script-rolls': {
      if (!g) break;
      const paths = list(optional(_mixedScriptRolls, g)).map((f) => f.path);
      if (paths.length && moveMultipleFilesToNewGroup.provided) {
        moveMultipleFilesToNewGroup(paths);
        Promise.resolve(optional(assignDocumentScripts)).catch(() => {});
      }
      break;
    }
    default: break;
  }
}

function onContentChange(ev) {
  const g = shownGroup();
  if (!g) return;
  const el = ev.target;
  if (el.name === 'tx-source') chooseSource(g, Number(el.value));
  else if (el.id === 'tx-track') chooseTrack(g, el.value);
  else if (el.id === 'tx-subjects') chooseSubjects(g, el.value);
}

function wire() {
  const content = byId('inspector-content');
  if (content) {
    content.addEventListener('click', onContentClick);
    content.addEventListener('change', onContentChange);
  }
  document.addEventListener('click', (ev) => {
    const badge = ev.target.closest && ev.target.closest('#sources-list [data-act="mode-badge"]');
    if (badge) { ev.stopPropagation(); showModeOverride(badge.dataset.groupId); }
  });
  const proxy = byId('proxy-prepare-toggle');
  if (proxy) proxy.addEventListener('change', paintProjectBlock);
  const day = byId('day-separation-toggle');
  if (day) day.addEventListener('change', () => setTimeout(paintProjectBlock, 0));
}

slots.showGroupInspector.provide(showGroupInspector);
slots.setInspectorHead.provide(setInspectorHead);
slots.inspectorEmpty.provide(showInspectorEmpty);
// Node loads this file for its rules alone, without a document.
if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire); else wire();
}

export {
  TobrelInspector, setInterviewMode, showFileInspector, getModeBadgeHtml,
  paintProjectBlock as renderInspectorProjectBlock, showInspectorEmpty as renderInspectorEmpty,
};
