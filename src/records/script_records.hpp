#pragma once
// The script-document records: scripts and their lines and notes, the delivery-folder
// manifest, production logs, scripted group plans, takes, claims, decisions and line coverage.
// No member is required on reading; a missing key gives its empty value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::script_docs {

struct ScriptLine {
  uint32_t number = 0;
  std::string text;
  std::optional<bool> on_camera;
  bool operator==(const ScriptLine&) const = default;
};

struct ScriptNote {
  std::string author;
  std::string date;
  std::string text;
  std::optional<uint32_t> line_from;
  std::optional<uint32_t> line_to;
  bool operator==(const ScriptNote&) const = default;
};

struct ScriptRecord {
  std::string id;
  std::vector<std::string> slates;
  std::string title;
  std::optional<std::string> language;
  std::optional<double> target_secs;
  std::vector<ScriptLine> lines;
  std::optional<std::string> source;
  std::vector<ScriptNote> notes;
  std::optional<std::string> document_path;
  std::vector<std::string> context;
  bool operator==(const ScriptRecord&) const = default;
};

struct ScriptDocumentReport {
  std::string path;
  std::string filename;
  std::optional<std::string> kind;
  bool parsed = false;
  uint64_t rows = 0;
  uint64_t pages = 0;
  std::string note;
  bool operator==(const ScriptDocumentReport&) const = default;
};

struct SlateLanguage {
  std::string slate;
  std::string language;
  std::optional<std::string> whisper_language;
  bool operator==(const SlateLanguage&) const = default;
};

struct ScriptDocumentsManifest {
  std::string folder_path;
  std::vector<ScriptDocumentReport> documents;
  std::vector<SlateLanguage> slate_languages;
  bool operator==(const ScriptDocumentsManifest&) const = default;
};

struct LoggedRun {
  std::string slate;
  std::string scene;
  std::string camera;
  std::string roll;
  std::optional<uint32_t> take;
  bool circled = false;
  std::string tc_in;
  std::string tc_out;
  // The labels' frames at the rate fps_label states (a record from an older build holds them
  // counted at 24 a second). No clock reads them: planning counts the labels (label_day_start).
  std::optional<int64_t> tc_in_frames;
  std::optional<int64_t> tc_out_frames;
  std::string description;
  std::string fps_label;
  std::string notes;
  std::optional<std::string> language;
  bool recovered_malformed_row = false;
  uint64_t row_index = 0;
  bool operator==(const LoggedRun&) const = default;
};

struct EditorLogEntry {
  std::string slate;
  std::string take_label;
  std::optional<uint32_t> take;
  std::optional<std::string> sub_take;
  std::optional<std::string> status;
  std::string duration_label;
  std::string comment;
  uint64_t row_index = 0;
  bool operator==(const EditorLogEntry&) const = default;
};

struct TakeRecord {
  std::string slate;
  std::optional<uint32_t> take;
  std::optional<std::string> sub_take;
  std::optional<std::string> status;
  bool circled = false;
  std::string tc_in;
  std::string tc_out;
  std::string note;
  std::optional<std::string> setup;
  std::optional<double> read_secs;
  std::optional<std::string> language;
  // The rate its labels count at, as written ("23.98", "29.97 DF"): the log row's FPS column, else
  // its camera file's rate; empty when neither is known.
  std::string fps_label;
  // The camera that rolled it, as the log names it ("A", "B"); empty when unknown.
  std::string camera;
  bool operator==(const TakeRecord&) const = default;
};

struct ScriptedFileJoin {
  std::string path;
  std::optional<uint64_t> take_index;
  std::optional<double> delta_secs;
  std::optional<bool> take_number_corroborates;
  bool operator==(const ScriptedFileJoin&) const = default;
};

struct ClockOutlier {
  std::string path;
  std::string filename;
  double gap_secs = 0.0;
  std::string nearest;
  bool operator==(const ClockOutlier&) const = default;
};

struct ScriptedGroupPlan {
  std::string slate;
  std::string subject_name;
  std::string short_code;
  std::optional<std::string> script_id;
  std::optional<std::string> language;
  std::optional<std::string> whisper_language;
  std::vector<std::string> file_paths;
  std::vector<TakeRecord> takes;
  std::vector<ScriptedFileJoin> joins;
  std::vector<ClockOutlier> clock_outliers;
  bool operator==(const ScriptedGroupPlan&) const = default;
};

struct ScriptedFileClaim {
  std::string path;
  std::optional<std::string> scene;
  std::optional<std::string> take;
  std::optional<std::string> timecode_start;
  std::optional<std::string> frame_rate_display;
  std::optional<double> duration_secs;
  std::optional<bool> timecode_valid;
  bool operator==(const ScriptedFileClaim&) const = default;
};

struct ScriptedCameraClaim {
  std::string path;
  std::optional<std::string> timecode_start;
  std::optional<double> duration_secs;
  std::optional<double> frame_rate;
  bool operator==(const ScriptedCameraClaim&) const = default;
};

struct GroupTranscriptLanguage {
  std::string slate;
  std::optional<std::string> detected_language;
  bool operator==(const GroupTranscriptLanguage&) const = default;
};

struct ReconciliationDecision {
  std::string subject;
  std::string kind;
  std::string action;
  std::optional<std::string> script_id;
  bool operator==(const ReconciliationDecision&) const = default;
};

struct LineSpan {
  uint32_t line_number = 0;
  double in_secs = 0.0;
  double out_secs = 0.0;
  double confidence = 0.0;
  bool operator==(const LineSpan&) const = default;
};

}  // namespace tobrel::script_docs

namespace tobrel::script_docs {

// The label's frame counted at the rate `fps_text` writes (a log's FPS column: "25", "29.97 DF"),
// at the default rate where it writes none; none when the text is no label.
std::optional<int64_t> timecode_text_to_frames(std::string_view text, std::string_view fps_text);
// Fills each run's missing tc_in_frames / tc_out_frames from its texts; present values stay.
std::vector<LoggedRun> fill_run_timecode_frames(std::vector<LoggedRun> runs);

}  // namespace tobrel::script_docs
