// `export fcpxml REQUEST.json [--resolve]`: the export's preparation, the scripted pass (without
// listening), the B-roll tree, then the whole Final Cut Pro document, or with --resolve its copy
// for DaVinci Resolve, on standard output; the builders' notes go to standard error.
#include <cstdio>
#include <filesystem>

#include "export/stringouts/broll_tree.hpp"
#include "export/stringouts/curated_stringouts.hpp"
#include "export/fcpxml/document.hpp"
#include "export/stringouts/script_units.hpp"
#include "export_mode.hpp"
#include "export_request.hpp"

namespace tobrel::testhost {

// Reads the request, prepares the media, gathers the optional script and B-roll parts, and hands
// everything to one of two builders that take the same inputs. An unknown option is refused before
// any media is prepared.
int export_fcpxml(const std::vector<std::string>& args) {
  const bool resolve = args.size() > 1 && args[1] == "--resolve";
  if (args.size() > 1 && !resolve) {
    std::fprintf(stderr, "unknown option: %s\n", args[1].c_str());
    return 1;
  }
  auto request = read_export_request<ExportRequestFile>(args.at(0));
  if (!request) return 1;
  auto& r = *request;
  auto media = prepare_export_media(r.groups, r.cards, "tobrel-fcpxml-doc");
  if (!media) return 1;
  const auto& state = media->state;
  const auto flags = r.sectionFlags.value_or(export_::SectionFlags{});
  const bool scripted = export_::export_is_scripted(r.groups);
  std::vector<std::string> notes;
  // Stays empty unless the groups are scripted and the section flags include scripts; the document
  // inputs receive the list either way. The null pointer in the call takes the place of an aligner
  // state, so no aligner is started here.
  std::vector<export_::ScriptStringouts> scripted_results;
  if (scripted && flags.include_scripts)
    scripted_results = export_::match_slates_to_scripts(r.scripts, r.groups, state, media->tracks, nullptr, notes);
  const auto broll = export_::prepare_broll_tree(r.broll ? &*r.broll : nullptr, r.groups, r.cards, r.cardOrder,
                                                 r.briefQuestions, r.thematicAnchors, flags, scripted);
  // Filled exactly when broll is, so the two pointers in the inputs below are both set or both
  // null.
  std::optional<export_::BrollResources> broll_resources;
  if (broll) broll_resources = export_::build_format_table(*broll, state.resource_count);

  // The B-roll pointers refer to the locals above, which therefore have to outlive the build.
  const export_::FcpDocumentInputs inputs{.groups = r.groups,
                                          .cards = r.cards,
                                          .card_order = r.cardOrder,
                                          .subject_order = r.subjectOrder,
                                          .excluded = r.excludedSegments,
                                          .brief_questions = r.briefQuestions,
                                          .thematic_anchors = r.thematicAnchors,
                                          .scripts = r.scripts,
                                          .scripted = scripted_results,
                                          .state = state,
                                          .tracks = media->tracks,
                                          .broll = broll ? &*broll : nullptr,
                                          .broll_resources = broll_resources ? &*broll_resources : nullptr,
                                          .flags = flags,
                                          .handle_frames = r.handlesFrames.value_or(24),
                                          .hero_handle_frames = export_::hero_handles_frames(r.projectMode)};
  const auto doc = resolve ? export_::build_resolve_timelines(inputs) : export_::build_fcp_timelines(inputs);

  // Notes come out in the order of the work: preparation, script matching, then the builder.
  for (const auto& n : media->notes) std::fprintf(stderr, "%s\n", n.c_str());
  for (const auto& n : notes) std::fprintf(stderr, "%s\n", n.c_str());
  for (const auto& n : doc.notes) std::fprintf(stderr, "%s\n", n.c_str());
  std::error_code ec;
  // The folder is removed only after the document is complete, since building works from the
  // prepared state and tracks.
  std::filesystem::remove_all(media->scratch, ec);
  std::fflush(stderr);
  // Writes the text by its size, byte for byte, with no newline added, so the output can be saved
  // directly as the document.
  std::fwrite(doc.text.data(), 1, doc.text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace tobrel::testhost
