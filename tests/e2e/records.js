// Project documents for the browser tests: a media file, a group and a whole project in the
// shape the core's load_project answers, and the open of such a document on the recorded fake.
'use strict';

const path = require('node:path');

// A one-pixel picture, answered where the core would send a still or a waveform.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

// What an empty workspace asks of the core as it starts, answered as a fresh install would.
const WORKSPACE_ANSWERS = {
  check_ffprobe: { result: null }, get_last_project_path: { result: null }, save_project: { result: null },
  get_local_cache_dir: { result: '/home/u/.cache/tobrel/p' },
};

// A camera file without timecode; `extra` sets what a test is about.
function fileRecord(p, extra = {}) {
  return {
    path: p, filename: path.basename(p), file_type: 'video', codec: 'h264', duration_secs: 60, duration_display: '00:01:00',
    frame_rate: 25, frame_rate_display: '25 fps', resolution: '96x54', timecode_start: null, timecode_status: 'none',
    timecode_source: null, ltc_tc_evidence: null, audio_track_count: 1, is_bwf: false, created_at: null,
    created_at_source: null, manually_assigned: false, reel_name: null, creation_time_unix: null, lane_id: null,
    reel_id_camera_set: null, reel_id_full: null, lane_assignment_origin: 'Auto', has_valid_tc: false, ltc_channels: null,
    rotation: null, ...extra,
  };
}

function groupRecord(id, name, files, syncResult) {
  return {
    id, subject_name: name, short_code: name.slice(0, 3).toUpperCase(), files, sync_result: syncResult,
    subject_count: 1, transcription_track: null, transcription_source: null, mode_override: null,
    silence_threshold_override: null, volume_threshold_override: null, concat_audio_path: null, concat_start_secs: null,
    concat_duration_secs: null, concat_layout_secs: [], quality_resolutions: [], transcript: null,
    analysis: null, speech_map: null, regions: [], region_kept: [], script_id: null, takes: [], line_coverage: [],
  };
}

function projectRecord(groups, extra = {}) {
  return {
    version: 1, project_name: 'Film', created_at: '2024-01-02T03:04:05.678Z', updated_at: '2024-01-02T03:04:05.678Z',
    groups, ungrouped_files: [], brief_questions: [], project_brief: '', thematic_anchors: [], card_order: [],
    subject_order: [], excluded_segments: [], hero_quotes: [], removed_hero_quotes: [], pinned_themes: [],
    off_interview_kept: [], scripts: [], script_documents: null, script_decisions: [], export_options: null,
    project_mode: 'observational', project_type: 'documentary', export_completed: false, include_non_primary_audio: true,
    separate_days_by_date: true, pause_policy: { cut_by_default: false, review_over_secs: 5, min_secs: 3 }, ...extra,
  };
}

// Transcript lines saying `texts` in turn from `at` seconds, a word every half second, each word
// timed as the transcriber answers them.
function spokenLines(texts, at) {
  let t = at;
  return texts.map((text) => {
    const words = text.split(' ').map((w) => ({ text: w, start_secs: t, end_secs: (t += 0.5) - 0.1 }));
    t += 0.5;
    return { start_secs: words[0].start_secs, end_secs: words[words.length - 1].end_secs, text, speaker: 'S1', is_interviewer: false, words };
  });
}

// Opens `doc` as the project at `at`, answering only its load_project from the test.
async function openFakeProject(page, doc, at = '/p/Film.stp') {
  await page.evaluate(async ([p, where]) => {
    const invoke = window.tobrelBridge.invoke;
    window.tobrelBridge.invoke = (c, a) => (c === 'load_project' ? Promise.resolve(JSON.parse(JSON.stringify(p))) : invoke(c, a));
    await __page.openProjectFromPicker(where);
    window.tobrelBridge.invoke = invoke;
  }, [doc, at]);
}

module.exports = { PNG, WORKSPACE_ANSWERS, fileRecord, groupRecord, projectRecord, spokenLines, openFakeProject };
