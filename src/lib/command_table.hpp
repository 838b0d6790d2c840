#pragma once
// The subsystems' command tables. The dispatcher declares them; each subsystem defines its
// rows, and the program's start-up (src/command_table.cpp) joins them.
#include <span>
#include <vector>

#include "lib/ipc.hpp"

namespace tobrel::ipc {

struct UnbuiltCommand {
  std::string_view name;
  CommandKind kind;
};
std::span<const UnbuiltCommand> unbuilt_commands();

// Every subsystem's rows; the unbuilt commands are added after them.
std::vector<std::span<const CommandRow>> subsystem_tables();

// Media probing: file records, audio tracks, broadcast-WAV labels (src/commands/metadata).
std::span<const CommandRow> metadata_commands();

// Rows of the dispatcher itself (warm_edge_model and the two dialogs it answers in place).
std::span<const CommandRow> dispatcher_commands();

// Account sign-in session, deep links and the update check (src/commands/).
std::span<const CommandRow> session_commands();
std::span<const CommandRow> deep_link_commands();
std::span<const CommandRow> update_commands();

}  // namespace tobrel::ipc

namespace tobrel::media {
// validate_braw, validate_r3d, identify_r3d, preview_absence_reason (commands/metadata).
std::span<const ipc::CommandRow> camera_raw_commands();
// Folder scans, the file manager, data URIs, audio previews, thumbnails, frames and waveform
// pictures (src/commands/metadata).
std::span<const ipc::CommandRow> file_commands();
}  // namespace tobrel::media

namespace tobrel::sync {
// run_sync_check and place_by_timecode (src/commands/sync).
std::span<const ipc::CommandRow> sync_commands();
std::span<const ipc::CommandRow> timecode_placement_commands();
// Audition and playback segments, active-audio start, offset suggestion, waveform inspection.
std::span<const ipc::CommandRow> listening_commands();
}  // namespace tobrel::sync

namespace tobrel::camera_identity {
std::span<const ipc::CommandRow> camera_identity_commands();
}  // namespace tobrel::camera_identity

namespace tobrel::playback {
// The playable allowlist and the bench pages' commands (src/playback).
std::span<const ipc::CommandRow> playback_commands();
// The single-view native player's commands (src/playback/player_commands.cpp).
std::span<const ipc::CommandRow> player_commands();
// The grid player's commands (src/playback/grid_commands.cpp).
std::span<const ipc::CommandRow> grid_commands();
}  // namespace tobrel::playback

namespace tobrel::transcription {
// The interview WAV, whisper-cli and the speech map (src/transcription).
std::span<const ipc::CommandRow> transcription_commands();
}  // namespace tobrel::transcription

namespace tobrel::diarize {
// crosscheck_diarization (src/diarize).
std::span<const ipc::CommandRow> diarize_commands();
}  // namespace tobrel::diarize

namespace tobrel::playback::proxy {
// Proxy readiness, the preparation queue and the proxy cache (src/playback/proxy).
std::span<const ipc::CommandRow> proxy_commands();
}  // namespace tobrel::playback::proxy

namespace tobrel::script_docs {
// import_script_document and import_script_documents (src/script_docs).
std::span<const ipc::CommandRow> script_document_commands();
// plan_scripted_groups_command and reconcile_scripted_project_command (src/script_docs).
std::span<const ipc::CommandRow> scripted_planning_commands();
}  // namespace tobrel::script_docs

namespace tobrel::broll {
// B-roll sorting, pairing, classification and their small services (src/broll).
std::span<const ipc::CommandRow> broll_commands();
}  // namespace tobrel::broll

namespace tobrel::models {
// The first-launch model state and downloads (src/models).
std::span<const ipc::CommandRow> model_commands();
}  // namespace tobrel::models

namespace tobrel::analysis {
// detect_interviewers and analyze_all_transcripts (src/analysis).
std::span<const ipc::CommandRow> analysis_commands();
}  // namespace tobrel::analysis

namespace tobrel::export_ {
// The background listening runs and their cancels (src/export).
std::span<const ipc::CommandRow> export_commands();
}  // namespace tobrel::export_
