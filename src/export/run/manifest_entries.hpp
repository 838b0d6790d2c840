#pragma once
// The manifest's repeated entries: one per soundbite row of its hero lists, one per script of a
// scripted export. Entries are held JSON values, so their keys are written in byte order; a
// number that is not finite is null.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/records/export_records.hpp"

namespace tobrel::export_ {

struct ScriptSceneSummary {
  std::string slate;
  uint64_t rolls = 0;
  uint64_t takes = 0;
  uint64_t reads = 0;
  uint64_t circled = 0;
  bool paired = false;  // its rolls were paired with its logged takes
};

struct PerformanceVerifyCounters {
  uint64_t abstained = 0;
  uint64_t confirmed = 0;
  uint64_t moved = 0;
  double moved_secs = 0.0;
  uint64_t recovered = 0;
  uint64_t refused = 0;
  bool skipped_language = false;
  uint64_t unread_rolls = 0;
};

// One slate's performance counters as the run gathered them.
struct ScenePerformanceCounters {
  std::string slate;
  uint64_t anchored_refused = 0;
  uint64_t cut = 0;
  uint64_t floor_refused = 0;
  uint64_t pieces = 0;
  uint64_t pieces_refused = 0;
  uint64_t reads = 0;
  double reset_secs = 0.0;
  uint64_t resets_removed = 0;
  double scalar_margin_secs = 0.0;
  uint64_t spans_refused = 0;
  uint64_t track_choices = 0;
  uint64_t unlogged = 0;
  uint64_t unlogged_refused = 0;
  PerformanceVerifyCounters verify;
  uint64_t whole = 0;
};

// How many clips each of a script's string-out sequences holds, once they were built.
struct ScriptSequenceClipCounts {
  size_t takes = 0;
  size_t circled = 0;
  size_t performance = 0;
  size_t lines = 0;
};

struct DocumentScriptCounters {
  uint64_t false_starts = 0;
  uint64_t lines_found = 0;
  uint64_t reads = 0;
  uint64_t rolls = 0;
  uint64_t rolls_decoded = 0;
  uint64_t rolls_matcher = 0;
  uint64_t rolls_silent = 0;
};

struct ExportScriptSummary {
  std::string id;  // "doc:…" for a document script
  std::string title;
  std::string base_slate;
  std::string sequence_name;  // the display name its sequences carry
  std::optional<ScriptSequenceClipCounts> sequences;  // none when they were not built
  std::vector<ScriptSceneSummary> scenes;
  std::vector<ScenePerformanceCounters> performance;  // the first with a scene's slate counts
  uint64_t pulls = 0;
  uint64_t script_lines = 0;
  uint64_t notes = 0;
  DocumentScriptCounters document;  // read for document scripts only
};

// {group_id, lines, panel_summary, subject}: the subject of the first group with the row's id,
// "Unknown" when none has it.
nlohmann::json summary_row_entry(const CardEntry& row, const std::vector<ExportGroup>& groups);

// One entry per summary, in order.
nlohmann::json summarise_export_scripts(const std::vector<ExportScriptSummary>& scripts);

nlohmann::json json_text_value(std::string_view text);
nlohmann::json json_number_array(const std::vector<uint64_t>& numbers);

}  // namespace tobrel::export_
