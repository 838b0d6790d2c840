// One script through the scripted pass: a document script by the performance document, a
// script of logged slates by its Takes tier and then the find-all pass on each of its slates.
#include "export/stringouts/scripted_stringouts.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tobrel::export_ {

// The returned tiers point into `s`, so `s` must outlive them and must not be moved or changed
// meanwhile.
std::vector<ShippedTier> shipped_tiers(const ScriptStringouts& s) {
  std::vector<ShippedTier> out;
  if (!s.take_stringout || !is_doc_scripted_group(s)) return out;
  // A document script is read, not logged: it has no takes to ship.
  const bool logged = !s.script_id.starts_with("doc:");
  // The tier is told apart by the address of its layout, not by its name. For a document script
  // only Performance and Lines pass, even if the other two layouts held clips.
  for (const ShippedTier& t : {ShippedTier{"Takes", &s.takes}, ShippedTier{"Circled", &s.circled},
                               ShippedTier{"Performance", &s.performance}, ShippedTier{"Lines", &s.lines}})
    if (!t.layout->clips.empty() && (logged || t.layout == &s.performance || t.layout == &s.lines)) out.push_back(t);
  return out;
}

ScriptStringouts run_scripted_performance_notes(ScriptPassContext& context, const ScriptRecord& script) {
  ScriptStringouts out;
  out.script_id = script.id;
  out.title = script.title;
  out.take_stringout = true;
  const double fps = context.media.default_rate;

  if (is_document_script(script)) {
    out.label = script.title;
    out.document_filename = script.document_path ? utf8_file_name(*script.document_path) : std::string();
    // The first document script pays for building the document from all document scripts; later
    // ones find it in the context.
    if (!context.document)
      context.document = context.build_document(context.document_scripts, context.scripts, context.groups,
                                                context.media, context.tracks, context.listening);
    // A script without an entry keeps an empty list.
    if (auto it = context.document->shared_line_notes.find(script.id); it != context.document->shared_line_notes.end())
      out.shared_line_notes = it->second;
    build_document_stringouts(out, script, context.groups, *context.document, context.media, context.tracks,
                              context.notes);
    return out;
  }

  out.scene_number = script_scene_number(script);
  out.label = script_display_label(script);
  std::vector<const ExportGroup*> slates;
  for (const auto& g : context.groups)
    if (group_uses_script(script, g)) slates.push_back(&g);
  // Pointers are sorted, so the context's groups stay in place; the Takes tier and the results
  // below both follow this order.
  std::stable_sort(slates.begin(), slates.end(),
                   [](const ExportGroup* a, const ExportGroup* b) { return slate_group_order(*a, *b); });
  // Must come before build_slate_tiers, which relies on the refused-roll notes this call leaves in
  // `out`.
  build_take_stringout(out, slates, context.media, context.tracks, context.notes);

  std::vector<FindAllResult> results;
  // One result per slate, pushed in slate order, as build_slate_tiers expects; a script without
  // slates hands it an empty list.
  for (const ExportGroup* g : slates) {
    const std::string sequence = fmt::format("{} · {} — Performance", script.title, group_display_name(*g));
    results.push_back(
        find_all_performances(script, *g, context.media, context.tracks, sequence, context.listening, fps));
  }
  build_slate_tiers(out, script, std::move(results), fps);
  return out;
}

}  // namespace tobrel::export_
