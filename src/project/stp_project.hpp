#pragma once
// The project document StpProject and the records only it holds: interview groups, stored
// media files and the B-roll block. The core carries the document without interpreting it:
// it is decoded, written or answered within one command and then released.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>  // held JSON values are members by value
#include <optional>
#include <string>
#include <vector>

#include "records/broll_records.hpp"
#include "records/file_metadata.hpp"
#include "common/files.hpp"
#include "common/result.hpp"
#include "export/records/export_records.hpp"
#include "records/script_records.hpp"
#include "records/layout_secs.hpp"

namespace tobrel::project {

using Json = nlohmann::json;

// A media file as a group keeps it: the 27 record members at the same level, then its own.
struct StoredFile : media::FileMetadata {
  std::optional<Json> track_audition;
  std::optional<uint32_t> listening_track_override;
  std::vector<export_::DocScriptRef> doc_scripts;
  bool operator==(const StoredFile&) const = default;
};

struct InterviewGroup {
  std::string id;
  std::string subject_name;
  std::string short_code;
  std::vector<StoredFile> files;
  Json sync_result;
  std::optional<uint32_t> subject_count;
  std::optional<uint32_t> transcription_track;
  Json transcription_source;
  std::optional<std::string> mode_override;
  std::optional<double> silence_threshold_override;
  std::optional<double> volume_threshold_override;
  std::optional<std::string> concat_audio_path;
  std::optional<double> concat_start_secs;
  std::optional<double> concat_duration_secs;
  transcription::LayoutSecs concat_layout_secs;
  std::vector<Json> quality_resolutions;
  Json transcript;
  Json analysis;
  Json speech_map;
  std::vector<Json> regions;
  std::vector<Json> region_kept;
  std::optional<std::string> script_id;
  std::vector<script_docs::TakeRecord> takes;
  std::vector<script_docs::LineSpan> line_coverage;
  std::map<std::string, std::string> camera_names;
  bool operator==(const InterviewGroup&) const = default;
};

struct BrollClip {
  std::string path;
  std::optional<StoredFile> file;  // a record that does not read leaves the clip without one
  std::optional<std::string> bin_id;
  std::optional<std::string> subject_tag;
  std::string decided_by;
  bool needs_input = false;
  std::optional<std::string> duplicate_of;
  uint32_t frames = 0;
  std::optional<double> speech_fraction;
  bool silent = false;
  bool operator==(const BrollClip&) const = default;
};

struct BrollBin {
  std::string id;
  std::string name;
  std::string named_by;
  bool other = false;
  bool operator==(const BrollBin&) const = default;
};

struct BrollBlock {
  std::string sorted_at;
  std::string model_sha;
  uint32_t recipe = 0;
  std::vector<float> mean;
  std::vector<BrollClip> clips;
  std::vector<BrollBin> bins;
  std::vector<broll::BrollDismissal> dismissed;
  std::vector<broll::BrollSuggestion> suggested;
  std::string paired_at;
  uint32_t dismissed_dropped = 0;
  bool operator==(const BrollBlock&) const = default;
};

struct StpProject {
  uint32_t version = 1;
  std::string project_name;
  std::string created_at;
  std::string updated_at;
  std::vector<InterviewGroup> groups;
  std::vector<media::FileMetadata> ungrouped_files;
  std::vector<std::string> brief_questions;
  std::string project_brief;
  std::vector<std::string> thematic_anchors;
  std::vector<std::string> card_order;
  std::vector<Json> subject_order;
  std::vector<Json> excluded_segments;
  std::vector<Json> hero_quotes;
  std::vector<Json> removed_hero_quotes;
  std::vector<std::string> pinned_themes;
  std::vector<Json> off_interview_kept;
  std::vector<script_docs::ScriptRecord> scripts;
  std::optional<script_docs::ScriptDocumentsManifest> script_documents;
  std::vector<script_docs::ReconciliationDecision> script_decisions;
  Json export_options;
  std::optional<std::string> project_mode;
  std::optional<std::string> project_type;
  bool export_completed = false;
  bool include_non_primary_audio = true;
  bool separate_days_by_date = true;
  export_::PausePolicy pause_policy;
  std::optional<BrollBlock> broll;
  bool operator==(const StpProject&) const = default;
};

// The .stp file text; failures carry " at line L column C".
Result<StpProject> read_stp_project_text(std::string_view text);
// The same from a file read whole, its memory handed back as the reading passes it.
Result<StpProject> read_stp_project_text(files::FileText& file);
// The same for a document read only to be answered: its held values (transcripts, analyses, ...)
// stay their compact text (json::raw_value), which write_stp_project_compact puts out as the
// parsed values would be; a fraction of the memory and time of parsed values.
Result<StpProject> read_stp_project_to_answer(files::FileText& file);
// The `project` argument of a save, already parsed; the same messages without a position.
Result<StpProject> deserialize_stp_project(const Json& value);
// The same, moving strings and held values out of `value`, which is left hollow.
Result<StpProject> deserialize_stp_project(Json&& value);
// The file body (indented) and the load answer (compact): same members, order and omissions.
std::string write_stp_project_pretty(const StpProject& p);
// The same text in pieces of about `chunk` bytes, each handed to `sink` as it is made; a sink
// that answers false gets no more.
Result<void> write_stp_project_pretty(const StpProject& p, const std::function<bool(std::string_view)>& sink,
                              size_t chunk = size_t{1} << 20);
// `size_hint` is room taken at once (a loaded file's size: its compact answer is rarely longer),
// so that a large answer is not copied over and over as it grows.
std::string write_stp_project_compact(const StpProject& p, size_t size_hint = 0);

// Stored-file forms for the group files and the B-roll clip files.
std::string serialize_stored_file(const StoredFile& f);
std::string write_stored_file_pretty(const StoredFile& f);
Result<StoredFile> read_stored_file(const Json& value);

// True when the record's start timecode can place it.
bool has_usable_timecode(const media::FileMetadata& m);
media::FileMetadata clone_file_record(const media::FileMetadata& m);

}  // namespace tobrel::project
