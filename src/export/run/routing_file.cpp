/*
 * Builds the routing JSON in two steps and words the messages for failures around it. The first
 * step makes the base object, with the bins of the scripted sequences when the scripts yield
 * timeline units; the second takes that object by value and returns it with the B-roll part added.
 * Both give a bin as a path array, top bin first, under the sequence's name, so a name formatted
 * here has to agree with the one the sequence carries.
 */
#include "export/run/routing_file.hpp"

#include <fmt/format.h>

#include "export/stringouts/script_units.hpp"
#include "json/writer.hpp"

namespace tobrel::export_ {

namespace {

using Json = nlohmann::json;

constexpr std::string_view k_sync_bin = "_SYNC TIMELINES";
constexpr std::string_view k_scripts_bin = "_SCRIPTS";
constexpr std::string_view k_transcripts_bin = "_TRANSCRIPTS";
constexpr std::string_view k_broll_bin = "_BROLL";
constexpr std::string_view k_suggestions_bin = "_TOBREL";

// The first entry of a name wins.
void add_bin(Json& bins, const std::string& sequence, std::string_view top, const std::string& sub) {
  if (!bins.contains(sequence)) bins[sequence] = Json::array({top, sub});
}

Json text_list(const std::vector<std::string>& texts) {
  // Starts as an array so that an empty list is written as [] and not as null.
  Json out = Json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

}  // namespace

Json build_routing_json(const std::vector<ExportGroup>& groups, const std::vector<ScriptRecord>& scripts,
                        const std::vector<ScriptStringouts>& records, const SectionFlags& flags,
                        const std::vector<std::string>& brief_questions,
                        const std::vector<std::string>& thematic_anchors, bool include_non_primary_audio) {
  Json routing = Json::object();
  routing["anchors"] = text_list(thematic_anchors);
  routing["questions"] = text_list(brief_questions);
  routing["include_non_primary_audio"] = include_non_primary_audio;
  const auto units = build_script_timeline_units(scripts, groups);
  // Without units the three members above stand alone, whatever the section flags say.
  if (!units) return routing;

  Json bins = Json::object();
  // A unit's groups are positions in `groups`; one past the end is skipped. If units A and B both
  // list the subject Anna, "Anna — Sync" is filed under A and the second add_bin changes nothing.
  auto per_group = [&](std::string_view suffix, std::string_view top) {
    for (const auto& unit : *units)
      for (size_t i : unit.groups)
        if (i < groups.size())
          add_bin(bins, fmt::format("{} — {}", name_or_unnamed(groups[i].subject_name), suffix), top, unit.name);
  };
  if (flags.include_sync) per_group("Sync", k_sync_bin);
  if (flags.include_scripts) {
    // The record's label both starts the sequence name and names the sub-bin, so the tiers of one
    // record lie together.
    for (const auto& r : records)
      for (const ShippedTier& t : shipped_tiers(r))
        add_bin(bins, fmt::format("{} — {}", r.label, t.name), k_scripts_bin, r.label);
  }
  if (flags.include_transcripts) per_group("Full Transcript", k_transcripts_bin);
  // Reached with every flag off too; `sequence_bins` is then an empty object.
  routing["scripted"] = true;
  routing["sequence_bins"] = std::move(bins);
  return routing;
}

Json build_broll_routing(Json routing, const BrollTree* broll) {
  if (!broll || !routing.is_object()) return routing;
  // `bins` is a list and keeps two string-outs with one base name apart. `timelines` is keyed by
  // name and assigned outright, so on a shared name the later entry stands: string-outs, then all
  // clips, then suggestions.
  Json bins = Json::array();
  Json timelines = Json::object();
  for (const auto& s : broll->stringouts) {
    // A string-out holds positions in the tree's clip list; they become paths here, and one out of
    // range is left out.
    Json clips = Json::array();
    for (size_t i : s.clips)
      if (i < broll->clips.size()) clips.push_back(broll->clips[i].path);
    bins.push_back({{"clips", std::move(clips)}, {"path", Json::array({k_broll_bin, s.base_name})}});
    timelines[s.name] = Json::array({k_broll_bin, s.base_name});
  }
  // This sequence lies in the top bin itself, hence a path of one element.
  if (!broll->clips.empty() && !broll->stringouts.empty()) timelines[broll->all_clips_name] = Json::array({k_broll_bin});
  for (const auto& s : broll->suggestions) timelines[s.name] = Json::array({k_suggestions_bin, s.folder});
  routing["broll"] = {{"bins", std::move(bins)}, {"concepts", Json::object()}, {"timelines", std::move(timelines)}};
  return routing;
}

Json write_broll_bin_summary(const BrollStringout& stringout) {
  // `clips` is a count here, not the list of paths the routing holds.
  return {{"name", stringout.base_name},
          {"named_by", stringout.named_by},
          {"clips", stringout.clips.size()},
          {"stringout", stringout.name}};
}

std::string routing_file_text(const Json& routing) {
  json::Writer w(json::Layout::pretty);
  w.value(routing);
  return w.take();
}

std::optional<std::string> markers_dir_failure_message(const std::error_code& ec) {
  if (!ec) return std::nullopt;
  return fmt::format("Failed to create markers directory: {}", ec.message());
}

std::optional<std::string> routing_write_failure_message(const Result<void>& written) {
  if (written) return std::nullopt;
  return fmt::format("Failed to write _routing.json: {}", written.error());
}

}  // namespace tobrel::export_
