/*
 * Builds JSON values in memory from an export's script summaries and card rows; it keeps no state
 * and touches no files. For scripts, control runs from the list to each script, then to each of
 * its scenes, and each scene looks up its performance counters by slate among that same script's.
 * Card rows take a separate path and find their subject's name through the group id. A lookup that
 * finds nothing yields a placeholder, so the key is still present.
 */
#include "export/run/manifest_entries.hpp"

#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tobrel::export_ {

namespace {

using Json = nlohmann::json;

// JSON has no NaN or infinity, so such a value becomes an explicit null. tenths relies on this
// too, since rounding leaves a non-finite value non-finite.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Tenths, halves away from zero: 2.25 -> 2.3.
Json tenths(double v) { return number_or_null(std::round(v * 10.0) / 10.0); }

// The two durations, reset_secs and moved_secs, are rounded to tenths, while scalar_margin_secs
// keeps its full precision.
Json performance_entry(const ScenePerformanceCounters& p) {
  const auto& v = p.verify;
  return Json{
      {"anchored_refused", p.anchored_refused},
      {"cut", p.cut},
      {"floor_refused", p.floor_refused},
      {"pieces", p.pieces},
      {"pieces_refused", p.pieces_refused},
      {"reads", p.reads},
      {"reset_secs", tenths(p.reset_secs)},
      {"resets_removed", p.resets_removed},
      {"scalar_margin_secs", number_or_null(p.scalar_margin_secs)},
      {"spans_refused", p.spans_refused},
      {"track_choices", p.track_choices},
      {"unlogged", p.unlogged},
      {"unlogged_refused", p.unlogged_refused},
      {"verify",
       Json{{"abstained", v.abstained},
            {"confirmed", v.confirmed},
            {"moved", v.moved},
            {"moved_secs", tenths(v.moved_secs)},
            {"recovered", v.recovered},
            {"refused", v.refused},
            {"skipped_language", v.skipped_language},
            {"unread_rolls", v.unread_rolls}}},
      {"whole", p.whole},
  };
}

// The first counters with the scene's slate win; with no match "performance" stays null, which
// differs from counters that are all zero.
Json scene_entry(const ScriptSceneSummary& scene, const std::vector<ScenePerformanceCounters>& performance) {
  Json perf = nullptr;
  for (const auto& p : performance) {
    if (p.slate == scene.slate) {
      perf = performance_entry(p);
      break;
    }
  }
  return Json{{"circled", scene.circled}, {"paired", scene.paired}, {"performance", std::move(perf)},
              {"reads", scene.reads},     {"rolls", scene.rolls},   {"slate", scene.slate},
              {"takes", scene.takes}};
}

// Names come out in a fixed order, whatever is switched on: a sequence_name of "A" with takes and
// lines set gives ["A — Takes", "A — Lines"]. Without sequences the result is an empty array.
Json sequence_names(const ExportScriptSummary& s) {
  Json out = Json::array();
  if (!s.sequences) return out;
  const auto& q = *s.sequences;
  if (q.takes) out.push_back(fmt::format("{} — Takes", s.sequence_name));
  if (q.circled) out.push_back(fmt::format("{} — Circled", s.sequence_name));
  if (q.performance) out.push_back(fmt::format("{} — Performance", s.sequence_name));
  if (q.lines) out.push_back(fmt::format("{} — Lines", s.sequence_name));
  return out;
}

}  // namespace

Json json_text_value(std::string_view text) { return Json(std::string(text)); }

// Starting from Json::array() makes an empty input come out as [] and not null.
Json json_number_array(const std::vector<uint64_t>& numbers) {
  Json out = Json::array();
  for (uint64_t n : numbers) out.push_back(n);
  return out;
}

// The first group with the row's id names the subject, else it is "Unknown". A missing summary is
// written as "", the same as an empty one.
Json summary_row_entry(const CardEntry& row, const std::vector<ExportGroup>& groups) {
  std::string subject = "Unknown";
  for (const auto& g : groups) {
    if (g.id == row.group_id) {
      subject = g.subject_name;
      break;
    }
  }
  return Json{{"group_id", json_text_value(row.group_id)},
              {"lines", json_number_array(row.lines)},
              {"panel_summary", json_text_value(row.summary.value_or(""))},
              {"subject", std::move(subject)}};
}

Json summarise_export_scripts(const std::vector<ExportScriptSummary>& scripts) {
  Json out = Json::array();
  for (const auto& s : scripts) {
    Json scenes = Json::array();
    for (const auto& scene : s.scenes) scenes.push_back(scene_entry(scene, s.performance));
    Json entry{{"base_slate", s.base_slate},
               {"id", s.id},
               {"lines", Json{{"notes", s.notes}, {"pull", s.pulls}, {"script_lines", s.script_lines}}},
               {"scenes", std::move(scenes)},
               {"sequences", sequence_names(s)},
               {"title", s.title}};
    // Only ids beginning with "doc:" get a "document" object; for other scripts the key is absent,
    // not null, so a reader must test for it.
    if (s.id.starts_with("doc:")) {
      const auto& d = s.document;
      entry["document"] = Json{{"false_starts", d.false_starts}, {"lines_found", d.lines_found},
                               {"reads", d.reads},               {"rolls", d.rolls},
                               {"rolls_decoded", d.rolls_decoded}, {"rolls_matcher", d.rolls_matcher},
                               {"rolls_silent", d.rolls_silent}};
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace tobrel::export_
