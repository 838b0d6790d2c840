/*
 * Turns what one export built into a single JSON value. build_export_manifest reads references and
 * pointers lent by its caller and writes nothing to disk; run_export stores the value as text.
 * Separate helpers shape the hero card's two lists, the audit counts, the script records and the
 * B-roll tree. They share no state, so the order in which they are called does not matter.
 */
#include "export/run/export_manifest.hpp"

#include "export/run/manifest_entries.hpp"
#include "export/run/routing_file.hpp"

namespace tobrel::export_ {
namespace {

using Json = nlohmann::json;

// `count` is the number of items handed in, and the rows left out are counted apart: 5 items and 2
// excluded rows give count 5 and excluded_count 2. The row pointers must not be null.
Json hero_list(std::string_view label, const std::vector<const CardEntry*>& excluded, const std::vector<Json>& items,
               const std::vector<ExportGroup>& groups) {
  Json out = Json::object();
  out["label"] = label;
  out["count"] = items.size();
  out["excluded_count"] = excluded.size();
  Json rows = Json::array();
  for (const CardEntry* row : excluded) rows.push_back(summary_row_entry(*row, groups));
  out["excluded"] = std::move(rows);
  out["items"] = items;
  return out;
}

// A scripted export runs no parity audit, so what it passes here is a ParityCounts as first made.
Json parity_object(const ParityCounts& p) {
  return Json{{"clips", p.clips},
              {"containment_checked", p.containment_checked},
              {"containment_missing", p.containment_missing},
              {"containment_unverifiable", p.containment_unverifiable},
              {"window_unverifiable", p.window_unverifiable},
              {"tail_flow", p.tail_flow},
              {"tail_ends_on_next_word", p.tail_ends_on_next_word},
              {"interviewer_overlap", p.interviewer_overlap},
              {"audio_tail_speech", p.audio_tail_speech},
              {"audio_interior_silence", p.audio_interior_silence},
              {"audio_clean", p.audio_clean},
              {"audio_unheard", p.audio_unheard},
              {"audio_probe_regions", p.audio_probe_regions},
              {"suppressed_windows", p.suppressed_windows},
              {"stamp_contradictions", p.stamp_contradictions}};
}

Json broll_object(const BrollTree& tree) {
  Json bins = Json::array(), subject_bins = Json::array(), suggested = Json::array();
  // Only the kind `subject` goes to subject_bins; a string-out of any other kind lands in bins.
  for (const auto& s : tree.stringouts)
    (s.kind == BrollStringoutKind::subject ? subject_bins : bins).push_back(write_broll_bin_summary(s));
  for (const auto& s : tree.suggestions)
    suggested.push_back(Json{{"concept", s.card_title}, {"clips", s.clips.size()}});
  // `stringouts` is one more than the tree's list holds, so 3 string-outs give 4, and the
  // suggestions are not in it. run_export makes the same sum for its result, so the two must
  // change together.
  return Json{{"bins", std::move(bins)},
              {"subject_bins", std::move(subject_bins)},
              {"clips", tree.clips.size()},
              {"stringouts", tree.stringouts.size() + 1},
              {"suggested", std::move(suggested)},
              {"needs_input", tree.counters.needs_input},
              {"dismissed_dropped", tree.counters.dismissed_dropped}};
}

// What the manifest says of one script record: its sequences, its slates and its line pulls.
ExportScriptSummary script_summary(const ScriptStringouts& r) {
  ExportScriptSummary s;
  s.id = r.script_id;
  s.title = r.title;
  s.base_slate = r.scene_number;
  s.sequence_name = r.label;
  s.sequences = ScriptSequenceClipCounts{r.takes.clips.size(), r.circled.clips.size(), r.performance.clips.size(),
                                         r.lines.clips.size()};
  // Each scene is filled by position, so this order must stay that of the summary's scene members.
  for (const auto& t : r.tallies)
    s.scenes.push_back({t.slate, t.playable_rolls, t.takes_placed, t.reads, t.circled_takes, t.paired});
  s.pulls = r.lines_clip_count;
  return s;
}

Json scripts_object(const std::vector<ScriptStringouts>& records) {
  // Plain sums over the records: a slate tallied in two of them counts as two scenes.
  uint64_t scenes = 0, takes = 0, reads = 0, circled = 0, circled_placed = 0, unpaired = 0, pulls = 0;
  std::vector<ExportScriptSummary> summaries;
  for (const auto& r : records) {
    scenes += r.tallies.size();
    takes += r.take_counts.takes;
    reads += r.take_counts.reads;
    circled += r.take_counts.circled;
    circled_placed += r.take_counts.circled_placed;
    unpaired += r.take_counts.unpaired_slates;
    pulls += r.lines_clip_count;
    summaries.push_back(script_summary(r));
  }
  return Json{{"count", records.size()},
              {"scenes", scenes},
              {"takes", takes},
              {"reads", reads},
              {"circled", circled},
              {"circled_placed", circled_placed},
              {"unpaired_scenes", unpaired},
              {"line_pulls", pulls},
              {"items", summarise_export_scripts(summaries)}};
}

}  // namespace

Json build_export_manifest(const ManifestInputs& in) {
  Json m = Json::object();
  m["schema"] = 1;
  m["generated"] = in.date;
  m["project_mode"] = in.project_mode;
  m["hero_handles_frames"] = in.hero_handles;
  m["hero_quotes"] = hero_list("Selects", in.hero_excluded.from_selects, in.hero_lists.selects, in.groups);
  m["hero_soundbites"] = hero_list("Soundbites", in.hero_excluded.from_soundbites, in.hero_lists.soundbites, in.groups);
  m["parity_audit"] = parity_object(in.parity);
  // A null pointer leaves the key out. A scripted export with no records still gets the scripts
  // object, with zero totals, so a reader can tell the two cases apart.
  if (in.scripts) m["scripts"] = scripts_object(*in.scripts);
  if (in.broll) m["broll"] = broll_object(*in.broll);
  return m;
}

}  // namespace tobrel::export_
