// `export stringouts REQUEST.json [--no-listening]`: the export's preparation (timecode passes,
// track extraction into a scratch folder, the asset registry), then the scripted pass for every
// script of the request, in script order, as {"scripts": [...], "notes": [...]}: each script's
// four tiers (clips and markers), its notes, tallies and counters. Listening runs when the
// aligner models verify, unless --no-listening.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/records/export_request_records_json.hpp"
#include "export/passes/export_state.hpp"
#include "export/fcpxml/notation.hpp"
#include "export/passes/perf_verify.hpp"
#include "export/stringouts/scripted_stringouts.hpp"
#include "export/passes/timecode_passes.hpp"
#include "export/run/track_extraction.hpp"
#include "export_mode.hpp"
#include "export_request.hpp"
#include "json/writer.hpp"
#include "records/script_records_json.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::testhost {

namespace {

using Json = nlohmann::json;

// Each clip also with where it starts on the string-out after its lead, and its length, in frames
// of the timeline rate, as the documents lay it out.
Json tier_json(const export_::PieceLayout& tier, double rate) {
  Json clips = Json::array(), markers = Json::array();
  // Runs through the tier in whole frames, lead first, then clip. A first clip with a lead of 25
  // frames and a length of 50 starts at 25; a second with a lead of 10 starts at 25 + 50 + 10 =
  // 85.
  int64_t position = 0;
  for (const auto& c : tier.clips) {
    position += timebase::frames_at(c.lead_secs, rate);
    const int64_t frames = timebase::frame_range(c.in_secs, c.out_secs, rate).length();
    // An unnamed clip gets a JSON null, so each clip has the same keys.
    clips.push_back({{"name", c.display_name ? Json(*c.display_name) : Json(nullptr)},
                     {"group_id", c.group_id},
                     {"asset_id", c.asset_id},
                     {"in_secs", c.in_secs},
                     {"out_secs", c.out_secs},
                     {"lead_secs", c.lead_secs},
                     {"frame", position},
                     {"frames", frames},
                     {"kind", c.kind}});
    // Added after the push, because `frame` is where the clip starts.
    position += frames;
  }
  // Markers already hold their place in frames, so neither the rate nor the clips' running
  // position is applied to them.
  for (const auto& m : tier.markers)
    markers.push_back({{"value", m.value},
                       {"note", m.note},
                       {"frame", m.start_frames},
                       {"duration", m.duration_frames},
                       {"kind", m.kind}});
  return {{"clips", clips}, {"markers", markers}};
}

// Turns one script's result into an object: the four tiers go through `tier_json` at the same
// rate, and the counters and notes are copied as the pass left them. nlohmann reads a braced list
// as an object only if each entry is a pair starting with a string; one entry of another shape
// would turn the whole list into an array.
Json stringouts_json(const export_::ScriptStringouts& s, double rate) {
  Json tallies = Json::array();
  for (const auto& t : s.tallies)
    tallies.push_back({{"slate", t.slate},
                       {"pairing", t.pairing_text},
                       {"playable_rolls", t.playable_rolls},
                       {"refused_rolls", t.refused_rolls},
                       {"takes_placed", t.takes_placed},
                       {"reads", t.reads},
                       {"circled_takes", t.circled_takes},
                       {"paired", t.paired}});
  // Pieces and line clips are given as counts only.
  Json records = Json::array();
  for (const auto& r : s.records)
    records.push_back({{"group", r.group_name},
                       {"sequence", r.sequence_name},
                       {"instrument", r.instrument ? Json(*r.instrument) : Json(nullptr)},
                       {"pieces", r.pieces.size()},
                       {"line_clips", r.line_clips.size()}});
  Json shared = Json::array();
  for (const auto& [title, n] : s.shared_line_notes) shared.push_back({{"script", title}, {"performances", n}});
  const auto& t = s.take_counts;
  const auto& d = s.document_counts;
  return {{"id", s.script_id},
          {"title", s.title},
          {"scene_number", s.scene_number},
          {"label", s.label},
          {"takes", tier_json(s.takes, rate)},
          {"circled", tier_json(s.circled, rate)},
          {"performance", tier_json(s.performance, rate)},
          {"lines", tier_json(s.lines, rate)},
          {"lines_clip_count", s.lines_clip_count},
          {"lines_with_clips", s.lines_with_clips},
          {"lines_notes", s.lines_notes},
          {"records", records},
          {"tallies", tallies},
          {"not_placed_notes", s.not_placed_notes},
          {"refused_roll_notes", s.refused_roll_notes},
          {"take_counts",
           {{"takes", t.takes},
            {"reads", t.reads},
            {"circled", t.circled},
            {"circled_placed", t.circled_placed},
            {"unpaired_slates", t.unpaired_slates},
            {"refused_rolls", t.refused_rolls},
            {"circled_on_refused", t.circled_on_refused}}},
          {"document_filename", s.document_filename},
          {"shared_line_notes", shared},
          {"document_counts",
           {{"reads", d.reads},
            {"false_starts", d.false_starts},
            {"lines_read", d.lines_read},
            {"rolls", d.rolls},
            {"rolls_unusable", d.rolls_unusable},
            {"rolls_heard", d.rolls_heard},
            {"rolls_matched", d.rolls_matched},
            {"confirmed_line_reads", d.confirmed_line_reads}}},
          {"take_stringout", s.take_stringout}};
}

}  // namespace

// Checks the option before reading the request, so a misspelt one fails at once; only the word
// right after the path is looked at. The JSON is printed in one go at the end, so each early
// return leaves standard output empty.
int export_stringouts(const std::vector<std::string>& args) {
  const bool deaf = args.size() > 1 && args[1] == "--no-listening";
  if (args.size() > 1 && !deaf) {
    std::fprintf(stderr, "unknown option: %s\n", args[1].c_str());
    return 1;
  }
  auto request = read_export_request<ExportRequestFile>(args.at(0));
  if (!request) return 1;
  auto& r = *request;
  auto media = prepare_export_media(r.groups, r.cards, "tobrel-stringouts");
  if (!media) return 1;
  // These are references into `media`, which must stay alive to the end of the function.
  const auto& scratch = media->scratch;
  auto& notes = media->notes;
  const auto& tracks = media->tracks;
  const auto& state = media->state;
  // Left empty under `--no-listening`, which reaches the pass as a null pointer.
  std::optional<export_::AlignerState> listening;
  if (!deaf) listening = export_::init_aligner_state();

  // Holds only the scripts `is_document_script` accepts, in request order; the loop below still
  // runs every script of the request.
  std::vector<export_::ScriptRecord> document_scripts;
  for (const auto& s : r.scripts)
    if (export_::is_document_script(s)) document_scripts.push_back(s);
  // Kept apart from `notes`: these go into the JSON answer, the others to standard error.
  std::vector<std::string> pass_notes;
  export_::ScriptPassContext context{document_scripts, r.scripts, r.groups, state, tracks,
                                     listening ? &*listening : nullptr, pass_notes};
  // One context serves all the scripts, so `pass_notes` is put into the answer only after the
  // loop. Frames are counted at the routed state's `default_rate`.
  Json scripts = Json::array();
  for (const auto& s : r.scripts) scripts.push_back(stringouts_json(export_::run_scripted_performance_notes(context, s), state.default_rate));
  // Read after the last script, so that what the listening noted during the runs is included.
  if (listening)
    for (const auto& n : listening->notes) notes.push_back(n);

  for (const auto& n : notes) std::fprintf(stderr, "%s\n", n.c_str());
  // The passes are handed the extracted tracks, so the folder goes only once the last one has run;
  // a failed deletion is ignored rather than thrown.
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  json::Writer w;
  w.value(Json{{"scripts", scripts}, {"notes", pass_notes}});
  std::fflush(stderr);
  std::printf("%s\n", w.text().c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace tobrel::testhost
