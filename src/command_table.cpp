// Joins the command tables of the subsystems. A subsystem adds one line here.
#include "lib/command_table.hpp"

#include "commands/app_commands.hpp"
#include "commands/resolve/resolve_setup.hpp"

namespace tobrel::ipc {

// Gathers one span per subsystem; a command missing from these tables is not part of the result.
// The spans copy no rows, they point into the subsystems' own arrays. Such an array must therefore
// live as long as the program, as the namespace-level k_lane_id_rows and k_deep_link_rows do; a
// table built inside its function would leave a dangling span.
std::vector<std::span<const CommandRow>> subsystem_tables() {
  return {
      dispatcher_commands(),
      commands::dialog_commands(),
      commands::page_service_commands(),
      commands::project_file_commands(),
      camera_identity::camera_identity_commands(),
      commands::diagnostics_launch_commands(),
      commands::support_commands(),
      session_commands(),
      deep_link_commands(),
      update_commands(),
      metadata_commands(),
      media::camera_raw_commands(),
      media::file_commands(),
      sync::sync_commands(),
      sync::timecode_placement_commands(),
      sync::listening_commands(),
      playback::playback_commands(),
      playback::player_commands(),
      playback::grid_commands(),
      playback::proxy::proxy_commands(),
      script_docs::script_document_commands(),
      script_docs::scripted_planning_commands(),
      broll::broll_commands(),
      transcription::transcription_commands(),
      diarize::diarize_commands(),
      models::model_commands(),
      analysis::analysis_commands(),
      export_::export_commands(),
      resolve::resolve_commands(),
  };
}

}  // namespace tobrel::ipc
