// `export curated REQUEST.json`: the export's preparation, then every curated string-out the
// request composes, in document order, as {"stringouts": [...], "notes": [...]}: each with its
// event, its clips (where each starts on the string-out, in frames) and its markers.
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "export/stringouts/card_order.hpp"
#include "export/stringouts/curated_stringouts.hpp"
#include "export/fcpxml/notation.hpp"
#include "export_mode.hpp"
#include "export_request.hpp"
#include "json/writer.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::testhost {

namespace {

using Json = nlohmann::json;

// The tobrel case leaves the switch for the last return, which also serves a value outside the
// enumerators. With no default label, a compiler that checks enum switches can still point out a
// new enumerator.
std::string_view event_name(export_::CuratedEvent event) {
  switch (event) {
    case export_::CuratedEvent::anchors: return "_ANCHORS";
    case export_::CuratedEvent::questions: return "_QUESTIONS";
    case export_::CuratedEvent::tobrel: break;
  }
  return "_TOBREL";
}

// Clip positions are not stored in the entry but summed here from whole-frame lengths: clips of 48
// and 24 frames start at 0 and 48, and a third would start at 72. The rate must be the one the
// entry was composed at, or these positions drift from the markers, whose frames are copied as
// they stand.
Json entry_json(const export_::CuratedEntry& entry, double rate) {
  Json clips = Json::array(), markers = Json::array();
  int64_t position = 0;
  for (const auto& c : entry.stringout.clips) {
    const int64_t frames = timebase::frame_range(c.in_secs, c.out_secs, rate).length();
    // Each inner pair starts with a string, so nlohmann reads the outer braces as an object, not
    // as an array of arrays.
    clips.push_back({{"group_id", c.group_id},
                     {"subject", c.subject_name},
                     {"asset_id", c.asset_id},
                     {"in_secs", c.in_secs},
                     {"out_secs", c.out_secs},
                     {"lines", {c.first_line, c.last_line}},
                     {"frame", position},
                     {"frames", frames},
                     {"kind", c.kind}});
    position += frames;
  }
  for (const auto& m : entry.stringout.markers)
    markers.push_back({{"value", m.value},
                       {"note", m.note},
                       {"frame", m.start_frames},
                       {"duration", m.duration_frames},
                       {"kind", m.kind}});
  // A missing card id is written as null, so the key is present for every entry.
  return {{"name", entry.stringout.name},
          {"event", event_name(entry.event)},
          {"concept_card_id", entry.concept_card_id ? Json(*entry.concept_card_id) : Json(nullptr)},
          {"no_rows", entry.no_rows},
          {"clips", clips},
          {"markers", markers}};
}

}  // namespace

// Returns 1 without writing a document when the request cannot be read or its media cannot be
// prepared. The argument count is checked by run_export_mode before args.at(0) is reached.
int export_curated(const std::vector<std::string>& args) {
  auto request = read_export_request<ExportRequestFile>(args.at(0));
  if (!request) return 1;
  auto& r = *request;
  auto media = prepare_export_media(r.groups, r.cards, "tobrel-curated");
  if (!media) return 1;
  const auto cards_in_order = export_::order_export_cards(r.cards, r.cardOrder);
  std::vector<std::string> notes;
  const export_::CurationInputs in{r.groups, r.excludedSegments, r.subjectOrder, media->state, notes};
  // A request without handlesFrames gets 24 frames, and one without sectionFlags gets
  // default-constructed flags.
  const export_::CurationRequest what{.cards = r.cards,
                                      .cards_in_order = cards_in_order,
                                      .brief_questions = r.briefQuestions,
                                      .thematic_anchors = r.thematicAnchors,
                                      .handle_frames = r.handlesFrames.value_or(24),
                                      .hero_handle_frames = export_::hero_handles_frames(r.projectMode),
                                      .flags = r.sectionFlags.value_or(export_::SectionFlags{})};
  Json stringouts = Json::array();
  for (const auto& entry : export_::compose_curated_stringouts(what, in))
    stringouts.push_back(entry_json(entry, media->state.default_rate));

  // Preparation notes go to standard error, while the notes list given to the composition becomes
  // part of the JSON. Standard output thus holds one JSON document and nothing else.
  for (const auto& n : media->notes) std::fprintf(stderr, "%s\n", n.c_str());
  std::error_code ec;
  // The error_code overload does not throw, so a scratch folder that cannot be removed does not
  // fail a finished run.
  std::filesystem::remove_all(media->scratch, ec);
  json::Writer w;
  w.value(Json{{"stringouts", stringouts}, {"notes", notes}});
  std::fflush(stderr);
  std::printf("%s\n", w.text().c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace tobrel::testhost
