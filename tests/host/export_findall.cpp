// `export findall REQUEST.json [--no-listening]`: the export's preparation (timecode passes,
// track extraction into a scratch folder, the asset registry), then the find-all pass for every
// slate group of the request's scripts, each result printed as one JSON object of
// {"results": [...]}. Listening runs when the aligner models verify, unless --no-listening.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/records/export_request_records_json.hpp"
#include "export/passes/export_state.hpp"
#include "export/passes/perf_findall.hpp"
#include "export/passes/perf_verify.hpp"
#include "export/passes/timecode_passes.hpp"
#include "export/run/track_extraction.hpp"
#include "export_mode.hpp"
#include "export_request.hpp"
#include "json/writer.hpp"
#include "records/script_records_json.hpp"

namespace tobrel::testhost {

namespace {

using Json = nlohmann::json;

// Flattens one find-all result into JSON, building the nested arrays first and the object that
// holds them last. Most values are copied as they stand; the string-out is reduced to its clip and
// marker counts.
Json result_json(const export_::FindAllResult& r) {
  const auto& c = r.counts;
  Json counts = {{"takes", c.takes},
                 {"circled", c.circled},
                 {"circled_placed", c.circled_placed},
                 {"reads_placed", c.reads_placed},
                 {"pieces_placed", c.pieces_placed},
                 {"resets_removed", c.resets_removed},
                 {"rolls_shipped_whole", c.rolls_shipped_whole},
                 {"heard_rolls_with_unfound", c.heard_rolls_with_unfound},
                 {"recovered", c.recovered},
                 {"partly_recovered", c.partly_recovered},
                 {"unlogged_shipped", c.unlogged_shipped},
                 {"unlogged_dropped_unscripted", c.unlogged_dropped_unscripted},
                 {"pieces_dropped_unscripted", c.pieces_dropped_unscripted},
                 {"pieces_dropped_short", c.pieces_dropped_short},
                 {"weak_removed", c.weak_removed},
                 {"edges_confirmed", c.edges_confirmed},
                 {"edges_moved", c.edges_moved},
                 {"edges_refused", c.edges_refused},
                 {"edges_abstained", c.edges_abstained},
                 {"trims_refused", c.trims_refused},
                 {"moves_refused_piece_floor", c.moves_refused_piece_floor},
                 {"moves_refused_other_take", c.moves_refused_other_take},
                 {"inner_trims_refused", c.inner_trims_refused}};
  Json takes = Json::array();
  for (const auto& t : r.takes) takes.push_back({{"label", t.label}, {"found", t.found}});
  Json pieces = Json::array();
  // A piece without a display name is written with an empty string, so the output does not tell a
  // missing name from an empty one. Marker offsets and lengths are in frames, while the in and out
  // points are in seconds.
  for (const auto& p : r.pieces) {
    Json markers = Json::array();
    for (const auto& m : p.markers)
      markers.push_back({{"value", m.value}, {"note", m.note}, {"offset_frames", m.offset_frames}, {"kind", m.kind}});
    pieces.push_back({{"name", p.clip.display_name.value_or("")},
                      {"asset_id", p.clip.asset_id},
                      {"in_secs", p.clip.in_secs},
                      {"out_secs", p.clip.out_secs},
                      {"length_frames", p.length_frames},
                      {"gap", p.gap},
                      {"circled", p.circled},
                      {"bsf", p.bsf},
                      {"kind", p.clip.kind},
                      {"markers", markers}});
  }
  Json lines = Json::array();
  // Besides the clip's own range, each line carries read_start_secs, so a test can compare where
  // the read starts with where the clip was cut.
  for (const auto& l : r.line_clips)
    lines.push_back({{"label", l.label},
                     {"line", l.line_number},
                     {"roll", l.roll_index},
                     {"in_secs", l.clip.in_secs},
                     {"out_secs", l.clip.out_secs},
                     {"read_start_secs", l.read_start_secs},
                     {"circled", l.circled},
                     {"bsf", l.bsf}});
  Json findings = Json::array();
  for (const auto& f : r.edge_findings)
    findings.push_back({{"clip", f.clip_name}, {"edge", f.edge}, {"delta_secs", f.delta_secs}, {"margin", f.margin}});
  Json out = {{"group", r.group_name},
              {"sequence", r.sequence_name},
              {"takes", takes},
              {"counts", counts},
              {"placed_read_secs", r.placed_read_secs},
              {"abstained_notes", r.abstained_notes},
              {"refused_notes", r.refused_notes},
              {"unreadable_roll_notes", r.unreadable_roll_notes},
              {"recovered", r.recovered_labels},
              {"edge_findings", findings},
              {"interior_secs", r.interior_secs},
              {"moved_secs", r.moved_secs},
              {"clock_uncertainty_secs", r.clock_uncertainty_secs},
              {"language", r.language},
              {"no_transcript", r.no_transcript},
              {"not_verified", r.not_verified},
              {"track_notes", r.track_notes},
              {"pieces", pieces},
              {"line_clips", lines},
              {"stringout_clips", r.stringout.clips.size()},
              {"stringout_markers", r.stringout.markers.size()}};
  // These two may be absent and are then written as null, which keeps the key in every result.
  // Both branches are wrapped in Json because the conditional operator needs a common type.
  out["smallest_line"] = r.smallest_line ? Json(*r.smallest_line) : Json(nullptr);
  out["instrument"] = r.instrument ? Json(*r.instrument) : Json(nullptr);
  return out;
}

}  // namespace

// Goes through every script and its groups, printing nothing until all results are gathered. The
// option is checked first, so a misspelt one ends the run before the costly preparation.
int export_findall(const std::vector<std::string>& args) {
  const bool deaf = args.size() > 1 && args[1] == "--no-listening";
  if (args.size() > 1 && !deaf) {
    std::fprintf(stderr, "unknown option: %s\n", args[1].c_str());
    return 1;
  }
  auto request = read_export_request<ExportRequestFile>(args.at(0));
  if (!request) return 1;
  auto& r = *request;
  auto media = prepare_export_media(r.groups, r.cards, "tobrel-findall");
  if (!media) return 1;
  const double rate = media->rate;
  const auto& scratch = media->scratch;
  auto& notes = media->notes;
  const auto& tracks = media->tracks;
  const auto& state = media->state;
  // Remains empty with --no-listening, and also when init_aligner_state yields nothing; in both
  // cases the pass below gets a null pointer and runs without listening.
  std::optional<export_::AlignerState> listening;
  if (!deaf) listening = export_::init_aligner_state();

  Json results = Json::array();
  // The scripts form the outer loop, so results are grouped by script and, within one script,
  // follow the order of the request's groups.
  for (const auto& script : r.scripts)
    for (const auto& g : r.groups) {
      // A group is handled only under the script its script_id names, and only if it has takes. A
      // group matching no script gives no result at all, rather than an empty one.
      if (g.script_id != script.id || g.takes.empty()) continue;
      // For a script titled "Spot" and a group shown as "Slate 4" this gives "Spot · Slate 4 —
      // Performance".
      const std::string sequence = script.title + " · " + export_::group_display_name(g) + " — Performance";
      // One aligner state is shared by all groups, so it is set up once, and whatever it notes
      // builds up from call to call.
      results.push_back(result_json(export_::find_all_performances(script, g, state, tracks, sequence,
                                                                   listening ? &*listening : nullptr, rate)));
    }
  // Taken over only after the last group, because the state may gain notes during any call above.
  // They join the preparation's notes, so that one loop prints both.
  if (listening)
    for (const auto& n : listening->notes) notes.push_back(n);

  // Notes go to standard error before the JSON goes to standard output, which keeps the results
  // readable by a parser.
  for (const auto& n : notes) std::fprintf(stderr, "%s\n", n.c_str());
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  json::Writer w;
  w.value(Json{{"results", results}});
  std::fflush(stderr);
  std::printf("%s\n", w.text().c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace tobrel::testhost
