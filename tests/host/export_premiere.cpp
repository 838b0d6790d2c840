// `export premiere REQUEST.json`: the export's preparation (timecode passes, track extraction into
// a scratch folder, audio routing), the script passes of a scripted request (without listening),
// the B-roll tree, then the Premiere Pro document on standard output; its notes go to standard
// error.
#include <cstdio>
#include <filesystem>

#include "export/stringouts/broll_tree.hpp"
#include "export/stringouts/curated_stringouts.hpp"
#include "export/premiere/document.hpp"
#include "export/stringouts/script_units.hpp"
#include "export_mode.hpp"
#include "export_request.hpp"

namespace tobrel::testhost {

// `args` holds the request's path first; `at(0)` throws on an empty list. When the request can't
// be read or the scratch folder can't be made, it answers 1 and standard output stays empty.
int export_premiere(const std::vector<std::string>& args) {
  auto request = read_export_request<ExportRequestFile>(args.at(0));
  if (!request) return 1;
  auto& r = *request;
  // Corrects the groups and cards of `r` in place, so it has to come before the script matching,
  // the B-roll tree and the document, which all read them.
  auto media = prepare_export_media(r.groups, r.cards, "tobrel-premiere");
  if (!media) return 1;
  // A reference, so the notes of the script matching land behind those of the extraction and the
  // routing.
  auto& notes = media->notes;
  const auto flags = r.sectionFlags.value_or(export_::SectionFlags{});
  const bool scripted = export_::export_is_scripted(r.groups);

  // Stays empty for an unscripted export or with scripts switched off, and the document is then
  // built with the empty list.
  std::vector<export_::ScriptStringouts> scripts;
  // Without listening, as `export fcpxml` runs it, so both documents cut the same takes.
  if (scripted && flags.include_scripts)
    scripts = export_::match_slates_to_scripts(r.scripts, r.groups, media->state, media->tracks, nullptr, notes);
  const auto broll = export_::prepare_broll_tree(r.broll ? &*r.broll : nullptr, r.groups, r.cards, r.cardOrder,
                                                 r.briefQuestions, r.thematicAnchors, flags, scripted);
  // `value_or` fills in only an absent member: a request without `handlesFrames` gets 24 frames,
  // while an explicit 0 stays 0.
  const auto document = export_::build_premiere_timelines({.groups = r.groups,
                                                           .cards = r.cards,
                                                           .card_order = r.cardOrder,
                                                           .excluded = r.excludedSegments,
                                                           .subject_order = r.subjectOrder,
                                                           .brief_questions = r.briefQuestions,
                                                           .thematic_anchors = r.thematicAnchors,
                                                           .tracks = media->tracks,
                                                           .scripts = scripts,
                                                           .broll = broll ? &*broll : nullptr,
                                                           .flags = flags,
                                                           .handle_frames = r.handlesFrames.value_or(24),
                                                           .hero_handle_frames =
                                                               export_::hero_handles_frames(r.projectMode),
                                                           .project_name = r.projectName,
                                                           .include_non_primary_audio =
                                                               r.includeNonPrimaryAudio.value_or(false)});

  for (const auto& n : notes) std::fprintf(stderr, "%s\n", n.c_str());
  for (const auto& n : document.notes) std::fprintf(stderr, "%s\n", n.c_str());
  // The folder goes only after the last step that is handed the extracted tracks. The `error_code`
  // overload keeps a failed deletion from throwing and losing the document already built.
  std::error_code ec;
  std::filesystem::remove_all(media->scratch, ec);
  // Pushes the notes out ahead of the document when both streams end in the same place.
  std::fflush(stderr);
  std::fwrite(document.text.data(), 1, document.text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace tobrel::testhost
