// The ingest workspace's pure rules: project modes, the project document the page saves and the
// groups it rebuilds at open, the single-flight save queue, and the intake texts and keys.
// No document, so node's test runner loads this file on its own.
import { escapeHtml } from '../escape.js';
const root = typeof window !== 'undefined' ? window : globalThis;

const esc = escapeHtml;

// ---- project modes ------------------------------------------------------------------------

const PROJECT_MODES = {
  corporate: { label: 'Corporate / Commercial', short: 'CORP', silence_threshold: 5, volume_threshold: 0.5, boundaries: 'aggressive' },
  observational: { label: 'Documentary Observational', short: 'OBS', silence_threshold: 15, volume_threshold: 0.45, boundaries: 'moderate' },
  intimate: { label: 'Documentary Intimate', short: 'INTM', silence_threshold: 30, volume_threshold: 0.4, boundaries: 'conservative' },
};

function modeRow(key) {
  return Object.prototype.hasOwnProperty.call(PROJECT_MODES, key) ? PROJECT_MODES[key] : PROJECT_MODES.observational;
}

function projectModeWord(key) {
  return modeRow(key).label.replace(/^Documentary /, '').split(' / ')[0];
}

function effectiveThresholds(group, projectMode) {
  const mode = (group && group.mode_override) || projectMode;
  const row = modeRow(mode);
  const pick = (v, d) => (v === null || v === undefined ? d : v);
  return {
    mode,
    silence_threshold: pick(group && group.silence_threshold_override, row.silence_threshold),
    volume_threshold: pick(group && group.volume_threshold_override, row.volume_threshold),
    boundaries: row.boundaries,
  };
}

function cleanupThresholdText(t) {
  return `${t.silence_threshold} s / ${Math.round(t.volume_threshold * 100)} %`;
}

// ---- names and paths ----------------------------------------------------------------------

function baseName(path) {
  const s = String(path || '').replace(/\/+$/, '');
  const i = s.lastIndexOf('/');
  return i >= 0 ? s.slice(i + 1) : s;
}

function parentFolder(path) {
  const s = String(path || '').replace(/\/+$/, '');
  const i = s.lastIndexOf('/');
  return i > 0 ? s.slice(0, i) : (i === 0 ? '/' : '');
}

function fileExtension(path) {
  const name = baseName(path);
  const i = name.lastIndexOf('.');
  return i >= 0 ? name.slice(i + 1).toLowerCase() : '';
}

function projectStem(path) {
  return baseName(path).replace(/\.stp$/i, '');
}

function projectDisplayName(path) {
  return projectStem(path).replace(/_/g, ' ');
}

function withStpExtension(path) {
  return /\.stp$/.test(path) ? path : `${path}.stp`;
}

const NO_PROJECT_TITLE = 'No Project Open';
// A project that was created but has no file yet: the name its document carries until then.
const UNTITLED_PROJECT_TITLE = 'Untitled Project';
const START_WITH_MEDIA = 'Drop your footage, and the script if you have one';
const isPlaceholderTitle = (t) => t === NO_PROJECT_TITLE || t === UNTITLED_PROJECT_TITLE;

function suggestedSaveName(titleText) {
  const t = titleText && !isPlaceholderTitle(titleText) ? titleText : 'Untitled';
  return `${t.replace(/[^A-Za-z0-9 _-]/g, '_')}.stp`;
}

function twoDigits(n) { return String(n).padStart(2, '0'); }

function savedAtText(date) {
  return `Saved ${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`;
}

// When an opened file was last written, from its updated_at: the time alone on the day it was
// written, else its date too; "—" when the file does not say.
function savedAtTextOf(isoText, now) {
  const date = typeof isoText === 'string' && isoText ? new Date(isoText) : null;
  if (!date || Number.isNaN(date.getTime())) return '—';
  const sameDay = date.getFullYear() === now.getFullYear() && date.getMonth() === now.getMonth() && date.getDate() === now.getDate();
  if (sameDay) return savedAtText(date);
  return `Saved ${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())} ` +
    `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

// What a save would write, less its times: two saves with the same key write the same project
// to the same file, so the second has nothing to write.
function documentKey(path, project) {
  return JSON.stringify([path, { ...project, created_at: null, updated_at: null }]);
}

// ---- the project document -----------------------------------------------------------------

const DEFAULT_PAUSE_POLICY = { cut_by_default: true, review_over_secs: 5, min_secs: 3 };
const EDITOR_LISTS = ['card_order', 'subject_order', 'excluded_segments', 'hero_quotes', 'removed_hero_quotes',
  'pinned_themes', 'off_interview_kept'];
const EXPORT_FLAGS = ['include_sync', 'include_bins', 'include_tobrels', 'include_hero', 'include_otb',
  'include_transcripts', 'include_scripts'];
const NLE_VALUES = ['fcp', 'resolve', 'premiere'];

const orNull = (v) => (v === undefined ? null : v);
const orOne = (v) => (v === undefined || v === null ? 1 : v);
const nonZeroOrNull = (v) => (v === undefined || v === null || v === 0 ? null : v);
const listOr = (v) => (Array.isArray(v) ? v : []);

// A quality issue is saved when the editor did something about it.
function savedQualityResolutions(group) {
  const issues = Array.isArray(group._qualityIssues) ? group._qualityIssues : null;
  if (!issues) return listOr(group._savedQualityResolutions);
  return issues
    .filter((q) => q && (q.resolved || q.approved || (q.resolution_chosen !== undefined && q.resolution_chosen !== null)))
    .map((q) => ({ id: q.id, resolution_chosen: orNull(q.resolution_chosen), resolved: !!q.resolved, approved: !!q.approved }));
}

// The members a group keeps the same way when it is saved and when it is read back.
function identityMembers(g) {
  return {
    id: g.id,
    subject_name: g.subject_name,
    short_code: g.short_code,
    subject_count: orOne(g.subject_count),
    transcription_track: orOne(g.transcription_track),
    transcription_source: orNull(g.transcription_source),
    mode_override: orNull(g.mode_override),
    silence_threshold_override: orNull(g.silence_threshold_override),
    volume_threshold_override: orNull(g.volume_threshold_override),
    concat_audio_path: nonZeroOrNull(g.concat_audio_path),
    concat_start_secs: nonZeroOrNull(g.concat_start_secs),
    concat_duration_secs: nonZeroOrNull(g.concat_duration_secs),
  };
}

function savedGroup(g) {
  const out = {
    ...identityMembers(g),
    concat_layout_secs: listOr(g.concat_layout_secs).filter((n) => typeof n === 'number' && Number.isFinite(n)),
    files: listOr(g.files),
    sync_result: orNull(g.sync_result),
    transcript: orNull(g.transcript),
    analysis: orNull(g.analysis),
    speech_map: orNull(g.speech_map),
    regions: listOr(g.regions),
    region_kept: listOr(g.region_kept),
    takes: listOr(g.takes),
    line_coverage: listOr(g.line_coverage),
    script_id: orNull(g.script_id),
    quality_resolutions: savedQualityResolutions(g),
  };
  // The lane names the editor typed are the group's camera names, keyed by lane id, so they
  // survive saving and reopening.
  const names = g.lane_names && typeof g.lane_names === 'object' ? g.lane_names : g.camera_names;
  if (names && typeof names === 'object') out.camera_names = { ...names };
  return out;
}

// s: the page's state gathered by the workspace (see file-drop's projectState()).
function buildProjectArgument(s) {
  const now = s.now.toISOString();
  const editor = s.editorState || {};
  const project = {
    version: 1,
    project_name: s.title && !isPlaceholderTitle(s.title) ? s.title : UNTITLED_PROJECT_TITLE,
    // The first save fixes the creation time; later saves only move updated_at.
    created_at: s.createdAt || now,
    updated_at: now,
    project_mode: s.projectMode,
    project_type: s.projectType,
    groups: s.groups.map(savedGroup),
    ungrouped_files: [],
    brief_questions: listOr(s.briefQuestions),
    project_brief: typeof s.projectBrief === 'string' ? s.projectBrief : '',
    thematic_anchors: listOr(s.thematicAnchors),
  };
  for (const k of EDITOR_LISTS) project[k] = listOr(editor[k]);
  project.scripts = listOr(s.scripts);
  project.script_documents = orNull(s.scriptDocuments);
  project.script_decisions = listOr(s.scriptDecisions);
  project.export_completed = !!s.exportCompleted;
  const opts = {};
  const boxes = s.exportBoxes || {};
  for (const k of EXPORT_FLAGS) opts[k] = boxes[k] !== false;
  opts.nle = NLE_VALUES.includes(s.exportNle) ? s.exportNle : null;
  if (s.brollExport) {
    const remembered = s.brollExportOpts || {};
    opts.include_broll = boxes.include_broll !== undefined ? boxes.include_broll : remembered.include_broll !== false;
    opts.include_broll_suggested = boxes.include_broll_suggested !== undefined
      ? boxes.include_broll_suggested : remembered.include_broll_suggested !== false;
  }
  project.export_options = opts;
  project.include_non_primary_audio = s.includeNonPrimaryAudio !== false;
  project.separate_days_by_date = s.separateDaysByDate !== false;
  project.pause_policy = s.pausePolicy || { ...DEFAULT_PAUSE_POLICY };
  if (s.broll) project.broll = s.broll;
  return project;
}

function rebuildGroup(g) {
  return {
    ...identityMembers(g),
    regions: listOr(g.regions),
    region_kept: listOr(g.region_kept),
    takes: listOr(g.takes),
    line_coverage: listOr(g.line_coverage),
    concat_layout_secs: listOr(g.concat_layout_secs),
    script_id: orNull(g.script_id),
    files: listOr(g.files),
    sync_result: orNull(g.sync_result),
    transcript: orNull(g.transcript),
    analysis: orNull(g.analysis),
    speech_map: orNull(g.speech_map),
    lane_names: g.camera_names && typeof g.camera_names === 'object' ? { ...g.camera_names } : {},
    _codeManuallySet: g.short_code !== '???',
    _savedQualityResolutions: listOr(g.quality_resolutions),
  };
}

// The project's file list: every group's files in group order, each path once (first kept).
function unionFiles(groups) {
  const seen = new Set();
  const out = [];
  for (const g of groups) {
    for (const f of listOr(g.files)) {
      if (!f || seen.has(f.path)) continue;
      seen.add(f.path);
      out.push(f);
    }
  }
  return out;
}

// A file is in one group once: a project file that holds it again (in the same group or in
// another) keeps it where it comes first, and a clip of the B-roll block (`broll`, when given)
// that a group holds stays in that group. Changes the groups and the block; answers the
// repeats it took out, each {path, name of the file, group kept in, broll: taken from B-roll}.
function keepEachFileOnce(groups, broll) {
  const keptIn = new Map();
  const repeats = [];
  for (const g of groups) {
    if (!Array.isArray(g.files)) continue;
    g.files = g.files.filter((f) => {
      if (!f || typeof f.path !== 'string') return true;
      if (!keptIn.has(f.path)) { keptIn.set(f.path, g); return true; }
      repeats.push({ path: f.path, name: f.filename || baseName(f.path), keptIn: keptIn.get(f.path), broll: false });
      return false;
    });
  }
  if (broll && Array.isArray(broll.clips)) {
    broll.clips = broll.clips.filter((c) => {
      const g = c && keptIn.get(c.path);
      if (!g) return true;
      const f = g.files.find((x) => x && x.path === c.path);
      repeats.push({ path: c.path, name: (f && f.filename) || baseName(c.path), keptIn: g, broll: true });
      return false;
    });
  }
  return repeats;
}

function pausePolicyFrom(saved) {
  return { ...DEFAULT_PAUSE_POLICY, ...(saved && typeof saved === 'object' ? saved : {}) };
}

function newGroupRecord(id) {
  return {
    id, subject_name: '', short_code: '???', files: [], sync_result: null, subject_count: 1,
    transcription_track: 1, mode_override: null, silence_threshold_override: null,
    volume_threshold_override: null, quality_resolutions: [], transcript: null, analysis: null,
  };
}

// ---- single-flight save -------------------------------------------------------------------

// At most one write at a time; callers arriving meanwhile share exactly one further write.
// The caller that started a run learns its own write's failure only once the queue drained.
function createSingleFlight(write) {
  let busy = false;
  let waiters = [];
  function run() {
    if (busy) return new Promise((resolve, reject) => waiters.push({ resolve, reject }));
    busy = true;
    return drain();
  }
  // Each caller gets the answer of the write that served it (a save says whether it wrote).
  async function drain() {
    let own = null;
    let answer;
    try { answer = await write(); } catch (e) { own = e || new Error('save failed'); }
    while (waiters.length) {
      const batch = waiters;
      waiters = [];
      try {
        const later = await write();
        for (const w of batch) w.resolve(later);
      } catch (e) {
        for (const w of batch) w.reject(e);
      }
    }
    busy = false;
    if (own) throw own;
    return answer;
  }
  return { run, state: () => ({ busy, waiting: waiters.length }) };
}

// ---- intake -------------------------------------------------------------------------------

const DROPPED_DOCUMENT_EXTS = ['docx', 'doc', 'txt', 'md'];
const DROPPED_UNREADABLE_DOC_EXTS = ['pdf', 'rtf', 'pages', 'odt', 'gdoc'];
const DROP_SILENT_EXTS = ['txt', 'md', 'pdf', 'rtf', 'doc', 'docx', 'jpg', 'jpeg', 'png', 'gif', 'heic', 'heif',
  'webp', 'tiff', 'tif', 'bmp', 'svg', 'zip', 'rar', '7z', 'tar', 'gz', 'stp', 'fcpxml', 'xml', 'edl', 'json',
  'ds_store'];
const UNSUPPORTED_RAW_VIDEO_EXTS = ['ari', 'arx', 'cine', 'dng'];

// "{parent}|{stem}" of one numbered segment of a RED clip; null for a name without the suffix.
function r3dGroupKey(path) {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const m = /^(.*)_\d+$/.exec(stem);
  if (!m) return null;
  return `${parentFolder(path)}|${m[1]}`;
}

// New values win; members the new record lacks stay as they were.
function mergeRecord(stored, fresh) {
  for (const [k, v] of Object.entries(fresh)) {
    if (v !== undefined) stored[k] = v;
  }
  return stored;
}

const FORMAT_LIST = 'MOV, MP4, MXF, WAV, BWF, R3D, BRAW, or AIFF';

// The unsupported-format dialog as {title, body} with every file name escaped.
function unsupportedDialog(rejections) {
  if (rejections.length === 1) {
    const r = rejections[0];
    const name = `<strong>${esc(r.basename)}</strong>`;
    if (r.invalid && r.ext === 'r3d') {
      return {
        title: 'Invalid R3D File',
        body: `${name} has a .r3d extension but couldn't be opened by the RED R3D SDK.<br><br>The file may be corrupted, truncated, or from a newer R3D version than the bundled SDK supports.`,
      };
    }
    if (r.invalid && r.ext === 'braw') {
      return {
        title: 'Invalid BRAW File',
        body: `${name} has a .braw extension but couldn't be opened by the Blackmagic RAW SDK.<br><br>The file may be corrupted, truncated, or from a newer BRAW version than the bundled SDK supports.`,
      };
    }
    return {
      title: 'Unsupported Format',
      body: `${name} cannot be used directly in Tobrel.<br><br>Please transcode to a supported format first:<br>${FORMAT_LIST}<br><br><span class="modal-hint">ARRIRAW files require transcoding before use in any editing workflow.</span>`,
    };
  }
  const names = rejections.map((r) => r.basename);
  const shown = names.length > 5 ? names.slice(0, 4) : names;
  const items = shown.map((n) => `<li>${esc(n)}</li>`);
  if (names.length > 5) items.push(`<li>· and ${names.length - 4} more…</li>`);
  return {
    title: 'Unsupported Formats',
    body: `${rejections.length} files cannot be used directly in Tobrel:<ul class="reject-list">${items.join('')}</ul>Please transcode to a supported format first:<br>${FORMAT_LIST}`,
  };
}

const DOC_FORMAT_HINT = 'Tobrel reads scripts as .docx, .doc, .txt or .md (Google Docs: File → Download → Microsoft Word). A script supervisor\'s PDFs: drop their folder.';

function unreadableDocumentsText(names) {
  if (names.length === 1) return `${names[0]} wasn't added — ${DOC_FORMAT_HINT}`;
  return `${names.length} files weren't added — ${DOC_FORMAT_HINT}`;
}

function clipWord(n) { return n === 1 ? 'clip' : 'clips'; }

function readingProgressText(done, total) {
  return `Reading ${done} of ${total} ${clipWord(total)}…`;
}

function readCompletionText(added, total, broll) {
  let t = `Read ${added} of ${total} ${clipWord(total)}`;
  if (broll > 0) t += ` · ${broll} B-roll ${clipWord(broll)}`;
  return t;
}

// Follows the pointer 12 px right and down, kept 8 px inside the window.
function hoverThumbPosition(x, y, w, h, viewW, viewH) {
  const width = w || 240;
  const height = h || 135;
  return {
    left: Math.max(8, Math.min(x + 12, viewW - width - 8)),
    top: Math.max(8, Math.min(y + 12, viewH - height - 8)),
  };
}

const TobrelIngestLogic = {
  PROJECT_MODES, projectModeWord, effectiveThresholds, cleanupThresholdText,
  baseName, parentFolder, fileExtension, projectStem, projectDisplayName, withStpExtension, suggestedSaveName,
  savedAtText, savedAtTextOf, documentKey, NO_PROJECT_TITLE, UNTITLED_PROJECT_TITLE, START_WITH_MEDIA, isPlaceholderTitle, DEFAULT_PAUSE_POLICY, EDITOR_LISTS, EXPORT_FLAGS,
  buildProjectArgument, savedGroup, rebuildGroup, unionFiles, keepEachFileOnce, pausePolicyFrom, newGroupRecord,
  createSingleFlight,
  DROPPED_DOCUMENT_EXTS, DROPPED_UNREADABLE_DOC_EXTS, DROP_SILENT_EXTS, UNSUPPORTED_RAW_VIDEO_EXTS,
  r3dGroupKey, mergeRecord, unsupportedDialog, unreadableDocumentsText, readingProgressText, readCompletionText,
  hoverThumbPosition,
};

export { TobrelIngestLogic };
