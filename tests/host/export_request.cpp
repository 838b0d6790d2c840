/*
 * Does the work the export subcommands share, from reading a request to prepared media or a built
 * export. `prepare_export_media` runs the passes itself on the caller's groups and leaves the
 * scratch folder to the caller, while `build_requested_export` hands the whole request to
 * `build_export` and deletes its own folder before returning. Both explain a failure on standard
 * error and return none.
 */
#include "export_request.hpp"

#include <stdlib.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "export/passes/asset_registry.hpp"
#include "export/passes/timecode_passes.hpp"
#include "export/run/track_extraction.hpp"

namespace tobrel::testhost {

// The header declares this instantiation `extern`, so the other subcommands link against the one
// here.
template std::optional<ExportRequestFile> read_export_request<ExportRequestFile>(const std::string& path);

namespace {

// `mkdtemp` creates the folder and writes its unique name over the six X's in the string itself,
// so the template must be writable and is the finished path afterwards.
std::optional<std::filesystem::path> make_scratch(std::string_view prefix) {
  std::string scratch_template =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(scratch_template.data()) == nullptr) {
    std::perror("mkdtemp");
    return std::nullopt;
  }
  return scratch_template;
}

}  // namespace

// Changes the caller's own records, and a second run would correct the timecodes twice. On success
// the caller has to remove `media.scratch`.
std::optional<PreparedMedia> prepare_export_media(std::vector<export_::ExportGroup>& groups,
                                                  std::vector<export_::ExportCard>& cards,
                                                  std::string_view scratch_prefix) {
  PreparedMedia media;
  media.rate = export_::group_video_rate(groups);
  export_::correct_group_timecodes(groups, cards);
  export_::map_timecodeless_clips(groups, cards);

  auto scratch = make_scratch(scratch_prefix);
  if (!scratch) return std::nullopt;
  media.scratch = *scratch;
  // Routing takes the extracted tracks, so extraction comes first, and so do its notes.
  media.tracks = export_::extract_bwf_tracks(groups, media.scratch, {}, media.notes);
  media.state = export_::route_audio_channels(groups, media.tracks, media.notes);
  return media;
}


std::optional<export_::BuiltExport> build_requested_export(const std::vector<std::string>& args) {
  bool diagnostics_kept = false;
  std::optional<uint64_t> tracks;
  for (size_t i = 1; i < args.size(); ++i) {
    constexpr std::string_view tracks_flag = "--tracks=";
    const std::string_view a = args[i];
    uint64_t n = 0;
    // `from_chars` must stop at the end of the word: `--tracks=12` gives 12, while `--tracks=12x`
    // stops at the x and is refused. A bare `--tracks=` ends where it starts, so the length test
    // turns it away.
    if (a == "--diagnostics-kept") {
      diagnostics_kept = true;
    } else if (a.starts_with(tracks_flag) &&
               std::from_chars(a.data() + tracks_flag.size(), a.data() + a.size(), n).ptr == a.data() + a.size() &&
               a.size() > tracks_flag.size()) {
      tracks = n;
    } else {
      std::fprintf(stderr, "unknown option: %s\n", args[i].c_str());
      return std::nullopt;
    }
  }
  auto file = read_export_request<ExportRequestFile>(args.at(0));
  if (!file) return std::nullopt;
  // `ExportRequestFile` has no `messages` member, so the text is parsed a second time for it.
  std::vector<std::string> own_messages;
  if (auto text = files::read_file(args.at(0))) {
    const auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_object() && j.contains("messages")) {
      if (!j["messages"].is_array()) {
        std::fprintf(stderr, "messages: expected a list of texts\n");
        return std::nullopt;
      }
      for (const auto& m : j["messages"]) {
        if (!m.is_string()) {
          std::fprintf(stderr, "messages: expected a list of texts\n");
          return std::nullopt;
        }
        own_messages.push_back(m.get<std::string>());
      }
    }
  }
  // Made after the checks that return early, so a refused request leaves no folder behind.
  auto scratch = make_scratch("tobrel-export-texts");
  if (!scratch) return std::nullopt;
  auto& f = *file;
  export_::ExportRequest request{.groups = std::move(f.groups),
                                 .cards = std::move(f.cards),
                                 .card_order = std::move(f.cardOrder),
                                 .subject_order = std::move(f.subjectOrder),
                                 .excluded_segments = std::move(f.excludedSegments),
                                 .brief_questions = std::move(f.briefQuestions),
                                 .thematic_anchors = std::move(f.thematicAnchors),
                                 .export_dir = scratch->string(),
                                 .project_name = std::move(f.projectName),
                                 .handles_frames = f.handlesFrames,
                                 .section_flags = f.sectionFlags,
                                 .include_non_primary_audio = f.includeNonPrimaryAudio,
                                 .project_mode = std::move(f.projectMode),
                                 .pause_policy = std::nullopt,
                                 .scripts = std::move(f.scripts),
                                 .broll = std::move(f.broll)};
  export_::BuiltExport built = export_::build_export(request, {});
  // `built` outlives the folder: a path in it that points there no longer leads to a file.
  std::error_code ec;
  std::filesystem::remove_all(*scratch, ec);
  auto& record = built.record;
  record.diagnostics_kept = diagnostics_kept;
  // Without `--tracks` the count the build recorded stands.
  if (tracks) record.extracted_track_count = *tracks;
  record.messages.insert(record.messages.end(), own_messages.begin(), own_messages.end());
  return built;
}

}  // namespace tobrel::testhost
