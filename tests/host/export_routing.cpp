// `export routing REQUEST.json`: the `_routing.json` an export of the request writes, as the
// file's own text. It reads names, ids and paths only, which the timecode preparation leaves
// alone, so that preparation is not run here.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/files.hpp"
#include "export/stringouts/broll_tree.hpp"
#include "export/records/export_request_records_json.hpp"
#include "export/run/routing_file.hpp"
#include "export/stringouts/script_units.hpp"
#include "export_mode.hpp"
#include "export_request.hpp"
#include "json/record.hpp"

namespace tobrel::testhost {

int export_routing(const std::vector<std::string>& args) {
  auto request = read_export_request<ExportRequestFile>(args.at(0));
  if (!request) return 1;
  const auto& r = *request;
  const export_::SectionFlags flags = r.sectionFlags.value_or(export_::SectionFlags{});
  const bool scripted = export_::export_is_scripted(r.groups);
  const auto tree = export_::prepare_broll_tree(r.broll ? &*r.broll : nullptr, r.groups, r.cards, r.cardOrder,
                                                r.briefQuestions, r.thematicAnchors, flags, scripted);
  std::vector<export_::ScriptStringouts> records;
  std::vector<std::string> notes;
  if (scripted) {
    const export_::ExportTimelineState state;
    const export_::ExtractedTrackMap tracks;
    records = export_::match_slates_to_scripts(r.scripts, r.groups, state, tracks, nullptr, notes);
    for (auto& rec : records) rec.take_stringout = flags.include_scripts;
  }
  for (const auto& n : notes) std::fprintf(stderr, "%s\n", n.c_str());
  const auto routing = export_::build_broll_routing(
      export_::build_routing_json(r.groups, r.scripts, records, flags, r.briefQuestions, r.thematicAnchors,
                                  r.includeNonPrimaryAudio.value_or(true)),
      tree ? &*tree : nullptr);
  std::fflush(stderr);
  std::printf("%s\n", export_::routing_file_text(routing).c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace tobrel::testhost
