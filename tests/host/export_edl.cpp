// `export edl REQUEST.json OUTDIR`: the export's preparation (timecode passes, track extraction
// into a scratch folder, the asset registry), then the Resolve marker files, each written into
// OUTDIR as the export run names them ("{base}_resolve_{name}") under a test base name. Prints
// the written names as a JSON array.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/stringouts/broll_tree.hpp"
#include "export/stringouts/card_order.hpp"
#include "export/stringouts/curated_stringouts.hpp"
#include "export/records/export_request_records_json.hpp"
#include "export/passes/export_state.hpp"
#include "export/resolve/marker_edl_export.hpp"
#include "export/stringouts/script_units.hpp"
#include "export/passes/timecode_passes.hpp"
#include "export/run/track_extraction.hpp"
#include "export_mode.hpp"
#include "export_request.hpp"
#include "json/record.hpp"

namespace tobrel::testhost {

namespace {

// Stands where an export run's own base name would, so a file comes out as "Tobrel_Test_resolve_"
// followed by its generated name.
constexpr std::string_view k_base_name = "Tobrel_Test";

}  // namespace

// All marker texts are generated in memory first and written afterwards. The JSON list of names is
// printed only once every file is written, so a failed write gives exit code 1 and no list, though
// files written before it remain in OUTDIR.
int export_edl(const std::vector<std::string>& args) {
  auto request = read_export_request<ExportRequestFile>(args.at(0));
  if (!request) return 1;
  auto& r = *request;
  auto media = prepare_export_media(r.groups, r.cards, "tobrel-edl");
  if (!media) return 1;
  const auto& scratch = media->scratch;
  const auto& state = media->state;
  const auto flags = r.sectionFlags.value_or(export_::SectionFlags{});
  // The request's B-roll is optional and is passed as a null pointer when absent; the result is
  // tested in the same way before its address goes into the inputs.
  const auto broll =
      export_::prepare_broll_tree(r.broll ? &*r.broll : nullptr, r.groups, r.cards, r.cardOrder, r.briefQuestions,
                                  r.thematicAnchors, flags, export_::export_is_scripted(r.groups));
  std::vector<std::string> export_notes;
  const auto cards = export_::order_export_cards(r.cards, r.cardOrder);
  const int64_t handles = r.handlesFrames.value_or(24);
  // Both the cards as requested and their export order go in. The locals used here, and the two
  // input structs whose addresses are taken below, must stay alive until
  // generate_resolve_marker_files returns.
  const export_::MarkerCardInputs card_inputs{r.cards, cards, r.excludedSegments, r.subjectOrder, handles,
                                              export_::hero_handles_frames(r.projectMode)};
  const export_::MarkerScriptInputs script_inputs{r.scripts, media->tracks};
  const export_::MarkerFileInputs inputs{r.groups, flags, state, broll ? &*broll : nullptr, &card_inputs, &script_inputs};
  const auto files = export_::generate_resolve_marker_files(inputs, export_notes);
  std::error_code ec;
  // Removing the scratch folder before the writing loop means the early return on a failed write
  // does not leave it behind.
  std::filesystem::remove_all(scratch, ec);

  nlohmann::json names = nlohmann::json::array();
  for (const auto& [name, edl] : files) {
    const std::string file_name = std::string(k_base_name) + "_resolve_" + name;
    // The error text from the failed write goes to standard error, and the remaining files are not
    // attempted.
    if (auto written = files::write_file_atomically(std::filesystem::path(args.at(1)) / file_name, edl); !written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 1;
    }
    names.push_back(file_name);
  }
  for (const auto& n : export_notes) std::fprintf(stderr, "%s\n", n.c_str());
  std::fflush(stderr);
  std::printf("%s\n", names.dump().c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace tobrel::testhost
