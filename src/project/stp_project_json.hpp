/*
 * Ties the project's records to their JSON keys, mostly through Describe tables that pair a key
 * with a member pointer and say whether it may be missing. Reading and writing descend from
 * StpProject into its groups and its B-roll block, and both paths end in StoredFile, whose
 * hand-written codec merges two sets of members into one object. Leniency is granted field by
 * field, so the same bad record can be dropped in one place and fail the whole document in
 * another. The key strings are the stored format: renaming a C++ member leaves files readable,
 * changing a key does not.
 */
#pragma once
// The JSON form of the project document and its own records. StoredFile has a codec of its
// own: its three project members are read as they come, every other key is set aside and read
// as the media-file record once the object has ended. Include only in .cpp files.
#include <string_view>
#include <tuple>

#include "records/broll_records_json.hpp"
#include "records/file_metadata_json.hpp"
#include "export/records/export_records_json.hpp"
#include "json/record.hpp"
#include "project/stp_project.hpp"
#include "records/script_records_json.hpp"

namespace tobrel::json {

// StoredFile inherits its media members, and they share one JSON object with its own three, so
// reading has to split the keys and writing has to join them again.
template <>
struct Codec<project::StoredFile> {
  using T = project::StoredFile;

  template <class Src>
  static Result<T> read(Src& s) {
    const Kind k = TOBREL_TRY(s.kind());
    if (k != Kind::object) return s.unexpected("struct StoredFile");
    T out;
    bool seen[3] = {false, false, false};
    // Holds the media members in the order they came until the object has ended.
    std::vector<std::pair<std::string, Value>> rest;
    JSON_CHECK(s.for_each_member([&](std::string_view key, auto& c) -> Result<void> {
      // The index selects both the slot in `seen` and the branch below: "doc_scripts" gives 2,
      // while "path" gives -1 and goes to `rest`.
      int own = key == "track_audition" ? 0 : key == "listening_track_override" ? 1 : key == "doc_scripts" ? 2 : -1;
      if (own < 0) {
        // `key` is only a view, so it is copied before the value is read and nothing depends on
        // the view outlasting that read.
        std::string k_copy(key);
        rest.emplace_back(std::move(k_copy), TOBREL_TRY(c.value()));
        return {};
      }
      // A second occurrence fails even when the first was null, because `seen` records the key and
      // not its value.
      if (seen[own]) return c.error("duplicate field `" + std::string(key) + "`");
      seen[own] = true;
      if (own == 0) {
        auto v = TOBREL_TRY(c.value());
        // Null becomes an empty optional and not an optional holding JSON null, so a null and a
        // missing key compare equal after reading.
        if (v.is_null()) out.track_audition.reset();
        else out.track_audition = std::move(v);
      } else if (own == 1) {
        out.listening_track_override = TOBREL_TRY(json::read<std::optional<uint32_t>>(c));
      } else {
        out.doc_scripts = TOBREL_TRY(json::read<std::vector<export_::DocScriptRef>>(c));
      }
      return {};
    }));
    // Inside a stored file the lane origin may also be its variant number.
    for (auto& [key, v] : rest) {
      // A string passes through untouched, and so does a negative number, which is not unsigned;
      // the record reader deals with both. Of the unsigned numbers, 0 becomes "Auto", 1 becomes
      // "Explicit" and 2 is an error.
      if (key != "lane_assignment_origin" || !v.is_number_unsigned()) continue;
      const uint64_t n = v.template get<uint64_t>();
      if (n > 1) return s.error("invalid value: integer `" + std::to_string(n) + "`, expected variant index 0 <= i < 2");
      v = n == 0 ? "Auto" : "Explicit";
    }
    // Must come after the loop above, so that the record reader meets the origin as a name.
    // Required media members that are missing are also noticed only here, once the whole object
    // has been consumed.
    EntriesSource entries(rest);
    auto meta = detail::read_record_members<media::FileMetadata>(entries);
    if (!meta) return s.error(std::move(meta).error());
    // Assigns the base part alone; the three project members already read into `out` keep their
    // values.
    static_cast<media::FileMetadata&>(out) = std::move(*meta);
    return out;
  }

  // Media members go first, then the project's own. An empty track_audition is still written, as
  // null, while an empty doc_scripts leaves its key out; reading a file without that key gives the
  // empty list back.
  static void write(Writer& w, const T& x) {
    w.begin_object();
    write_members(w, static_cast<const media::FileMetadata&>(x));
    w.key("track_audition");
    if (x.track_audition) w.value(*x.track_audition);
    else w.null();
    w.key("listening_track_override");
    json::write(w, x.listening_track_override);
    if (!x.doc_scripts.empty()) {
      w.key("doc_scripts");
      json::write(w, x.doc_scripts);
    }
    w.end_object();
  }
};

// Only the three naming strings and `files` must be present. `files` is not lenient, so one stored
// file that does not read, say with a lane origin of 2, fails the group and with it the project.
template <> struct Describe<project::InterviewGroup> {
  using T = project::InterviewGroup;
  static constexpr std::string_view name = "InterviewGroup";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id),
      required("subject_name", &T::subject_name),
      required("short_code", &T::short_code),
      required("files", &T::files),
      defaulted("sync_result", &T::sync_result),
      optional("subject_count", &T::subject_count),
      optional("transcription_track", &T::transcription_track),
      defaulted("transcription_source", &T::transcription_source),
      optional("mode_override", &T::mode_override),
      optional("silence_threshold_override", &T::silence_threshold_override),
      optional("volume_threshold_override", &T::volume_threshold_override),
      optional("concat_audio_path", &T::concat_audio_path),
      optional("concat_start_secs", &T::concat_start_secs),
      optional("concat_duration_secs", &T::concat_duration_secs),
      defaulted("concat_layout_secs", &T::concat_layout_secs),
      defaulted("quality_resolutions", &T::quality_resolutions),
      defaulted("transcript", &T::transcript),
      defaulted("analysis", &T::analysis),
      defaulted("speech_map", &T::speech_map),
      defaulted("regions", &T::regions),
      defaulted("region_kept", &T::region_kept),
      optional("script_id", &T::script_id),
      defaulted("takes", &T::takes),
      defaulted("line_coverage", &T::line_coverage),
      defaulted("camera_names", &T::camera_names));
};

// `file` is lenient here, so the error that would fail a group only empties this member. Because
// an empty `file` is also omitted, the next write of that clip has no "file" key at all.
template <> struct Describe<project::BrollClip> {
  using T = project::BrollClip;
  static constexpr std::string_view name = "BrollClip";
  static constexpr auto fields = std::make_tuple(
      defaulted("path", &T::path),
      optional("file", &T::file).omit_when_empty().lenient(),
      optional("bin_id", &T::bin_id),
      optional("subject_tag", &T::subject_tag),
      defaulted("decided_by", &T::decided_by),
      defaulted("needs_input", &T::needs_input),
      optional("duplicate_of", &T::duplicate_of),
      defaulted("frames", &T::frames),
      optional("speech_fraction", &T::speech_fraction),
      defaulted("silent", &T::silent));
};

// Every member is defaulted, so a bin with missing keys still reads.
template <> struct Describe<project::BrollBin> {
  using T = project::BrollBin;
  static constexpr std::string_view name = "BrollBin";
  static constexpr auto fields = std::make_tuple(defaulted("id", &T::id), defaulted("name", &T::name),
                                                 defaulted("named_by", &T::named_by), defaulted("other", &T::other));
};

// Leniency covers only the two pairing lists. A clip or bin that fails to read fails the block,
// and since `broll` is not lenient in StpProject, the project fails too.
template <> struct Describe<project::BrollBlock> {
  using T = project::BrollBlock;
  static constexpr std::string_view name = "BrollBlock";
  static constexpr auto fields = std::make_tuple(
      defaulted("sorted_at", &T::sorted_at),
      defaulted("model_sha", &T::model_sha),
      defaulted("recipe", &T::recipe),
      defaulted("mean", &T::mean),
      defaulted("clips", &T::clips),
      defaulted("bins", &T::bins),
      defaulted("dismissed", &T::dismissed).lenient(),
      defaulted("suggested", &T::suggested).lenient(),
      defaulted("paired_at", &T::paired_at),
      defaulted("dismissed_dropped", &T::dismissed_dropped));
};

// Six members are required. `version` is among them, so its initializer of 1 does not stand in for
// a missing key. A project without a B-roll block is written without the "broll" key.
template <> struct Describe<project::StpProject> {
  using T = project::StpProject;
  static constexpr std::string_view name = "StpProject";
  static constexpr auto fields = std::make_tuple(
      required("version", &T::version),
      required("project_name", &T::project_name),
      required("created_at", &T::created_at),
      required("updated_at", &T::updated_at),
      required("groups", &T::groups),
      required("ungrouped_files", &T::ungrouped_files),
      defaulted("brief_questions", &T::brief_questions),
      defaulted("project_brief", &T::project_brief),
      defaulted("thematic_anchors", &T::thematic_anchors),
      defaulted("card_order", &T::card_order),
      defaulted("subject_order", &T::subject_order),
      defaulted("excluded_segments", &T::excluded_segments),
      defaulted("hero_quotes", &T::hero_quotes),
      defaulted("removed_hero_quotes", &T::removed_hero_quotes),
      defaulted("pinned_themes", &T::pinned_themes).lenient(),
      defaulted("off_interview_kept", &T::off_interview_kept),
      defaulted("scripts", &T::scripts),
      optional("script_documents", &T::script_documents),
      defaulted("script_decisions", &T::script_decisions),
      defaulted("export_options", &T::export_options),
      optional("project_mode", &T::project_mode),
      optional("project_type", &T::project_type),
      defaulted("export_completed", &T::export_completed),
      defaulted("include_non_primary_audio", &T::include_non_primary_audio),
      defaulted("separate_days_by_date", &T::separate_days_by_date),
      defaulted("pause_policy", &T::pause_policy),
      optional("broll", &T::broll).omit_when_empty());
};

}  // namespace tobrel::json
