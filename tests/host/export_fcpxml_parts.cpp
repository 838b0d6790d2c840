// `export fcpxml-parts REQUEST.json [--packed]`: the export's preparation (timecode passes, track
// extraction into a scratch folder, the asset registry), then a minimal FCPXML document holding
// each group's Sync and Full Transcript projects, the B-roll's projects and one string-out of
// the clips and markers the request lists; `--packed` lays its sound packed above the picture.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/stringouts/broll_tree.hpp"
#include "export/records/export_request_records_json.hpp"
#include "export/passes/export_state.hpp"
#include "export/fcpxml/broll.hpp"
#include "export/fcpxml/group_projects.hpp"
#include "export/fcpxml/resources.hpp"
#include "export/fcpxml/stringout.hpp"
#include "export/passes/timecode_passes.hpp"
#include "export/run/track_extraction.hpp"
#include "export_mode.hpp"
#include "export_request.hpp"

namespace tobrel::testhost {

namespace {

// One clip of the requested string-out, with its range in seconds. The initial values matter,
// because a clip may come without lead_secs or display_name.
struct PartsClip {
  std::string group_id;
  double in_secs = 0.0;
  double out_secs = 0.0;
  double lead_secs = 0.0;
  std::optional<std::string> display_name;
};

// One marker of the requested string-out, placed in frames rather than seconds. Without further
// detail it is a plain marker one frame long.
struct PartsMarker {
  std::string value;
  std::string note;
  int64_t start_frames = 0;
  int64_t duration_frames = 1;
  uint8_t kind = export_::k_kind_plain;
};

// A request of its own rather than ExportRequestFile: it lists the string-out's clips and markers
// directly, so nothing has to be curated, and has no card order, brief questions or scripts.
struct PartsRequest {
  std::vector<export_::ExportGroup> groups;
  std::vector<export_::ExportCard> cards;
  std::optional<export_::SectionFlags> section_flags;
  std::optional<export_::BrollExportWire> broll;
  std::string stringout_name = "String-out";
  std::vector<PartsClip> stringout_clips;
  std::vector<PartsMarker> stringout_markers;
};

}  // namespace

}  // namespace tobrel::testhost

namespace tobrel::json {

// The specializations must sit in tobrel::json and be declared before export_fcpxml_parts reads a
// PartsRequest. That is why testhost is closed above and opened again below; the structs in its
// unnamed namespace can still be named from here within this source file.
template <> struct Describe<testhost::PartsClip> {
  using T = testhost::PartsClip;
  static constexpr std::string_view name = "PartsClip";
  static constexpr auto fields = std::make_tuple(
      required("group_id", &T::group_id), required("in_secs", &T::in_secs), required("out_secs", &T::out_secs),
      defaulted("lead_secs", &T::lead_secs), optional("display_name", &T::display_name));
};

template <> struct Describe<testhost::PartsMarker> {
  using T = testhost::PartsMarker;
  static constexpr std::string_view name = "PartsMarker";
  static constexpr auto fields = std::make_tuple(
      required("value", &T::value), defaulted("note", &T::note), required("start_frames", &T::start_frames),
      defaulted("duration_frames", &T::duration_frames), defaulted("kind", &T::kind));
};

// Only section_flags and broll are optional here, so their absence can be told apart from an empty
// value; the other fields fall back on the struct's initial values.
template <> struct Describe<testhost::PartsRequest> {
  using T = testhost::PartsRequest;
  static constexpr std::string_view name = "PartsRequest";
  static constexpr auto fields = std::make_tuple(
      defaulted("groups", &T::groups), defaulted("cards", &T::cards), optional("section_flags", &T::section_flags),
      optional("broll", &T::broll), defaulted("stringout_name", &T::stringout_name),
      defaulted("stringout_clips", &T::stringout_clips), defaulted("stringout_markers", &T::stringout_markers));
};

}  // namespace tobrel::json

namespace tobrel::testhost {

// Builds the document as one string, appending in document order: resources, each group's two
// projects, the string-out, then the B-roll projects. The wrapper tags are written by hand, so
// those opened here must be closed in reverse order at the end.
int export_fcpxml_parts(const std::vector<std::string>& args) {
  const bool packed = args.size() > 1 && args[1] == "--packed";
  if (args.size() > 1 && !packed) {
    std::fprintf(stderr, "unknown option: %s\n", args[1].c_str());
    return 1;
  }
  auto request = read_export_request<PartsRequest>(args.at(0));
  if (!request) return 1;
  auto& r = *request;
  auto media = prepare_export_media(r.groups, r.cards, "tobrel-fcpxml");
  if (!media) return 1;
  const auto& scratch = media->scratch;
  auto& notes = media->notes;
  const auto& tracks = media->tracks;
  const auto& state = media->state;

  const auto flags = r.section_flags.value_or(export_::SectionFlags{});
  // PartsRequest has no card order, questions or anchors, so empty values stand in for them, and
  // the groups are treated as unscripted.
  const auto broll = export_::prepare_broll_tree(r.broll ? &*r.broll : nullptr, r.groups, r.cards, std::nullopt, {},
                                                 {}, flags, false);
  std::optional<export_::BrollResources> broll_resources;
  if (broll) broll_resources = export_::build_format_table(*broll, state.resource_count);

  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.10\">\n";
  // FCPXML wants the resources ahead of the library whose projects refer to them, so this call has
  // to come before the library tag.
  export_::write_fcp_resource_section(out, state, broll ? &*broll : nullptr,
                                      broll_resources ? &*broll_resources : nullptr);
  out += "  <library>\n    <event name=\"Parts\">\n";
  for (const auto& g : r.groups) {
    export_::write_fcp_sync_project(out, g, state, tracks);
    export_::write_fcp_transcript_project(out, g, state, tracks);
  }
  std::vector<export_::StringoutClip> clips;
  for (const auto& c : r.stringout_clips) {
    // Only these five members are set; the rest of the StringoutClip keeps its own initial values.
    auto& s = clips.emplace_back();
    s.group_id = c.group_id;
    s.in_secs = c.in_secs;
    s.out_secs = c.out_secs;
    s.lead_secs = c.lead_secs;
    s.display_name = c.display_name;
  }
  std::vector<export_::StringoutMarker> markers;
  for (const auto& m : r.stringout_markers) {
    // The values are given by position, so their order has to follow the members of
    // StringoutMarker.
    markers.push_back({m.value, m.note, m.start_frames, m.duration_frames, m.kind});
  }
  export_::write_fcp_stringout(out, r.stringout_name, clips, r.groups, state, tracks,
                               packed ? export_::StringoutLanes::packed_audio : export_::StringoutLanes::group_bands,
                               markers);
  if (broll) {
    // Gathers the clip indexes of every B-roll string-out for the closing project that holds them
    // all. Order is kept and duplicates are not removed: string-outs with clips 0, 1 and 1, 2 give
    // 0, 1, 1, 2.
    std::vector<size_t> all;
    for (const auto& s : broll->stringouts) {
      // broll_resources has a value here, since it was filled above under the same condition.
      export_::write_fcp_broll_project(out, *broll, *broll_resources, s.name, s.clips, false);
      all.insert(all.end(), s.clips.begin(), s.clips.end());
    }
    export_::write_fcp_broll_project(out, *broll, *broll_resources, broll->all_clips_name, all, true);
  }
  out += "    </event>\n  </library>\n</fcpxml>\n";

  for (const auto& n : notes) std::fprintf(stderr, "%s\n", n.c_str());
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  std::fflush(stderr);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace tobrel::testhost
