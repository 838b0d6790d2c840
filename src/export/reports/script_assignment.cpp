/*
 * Ties files to document scripts by what was said in them. The groups are first put on corrected
 * clocks, and each file of a completely transcribed group then becomes a time window over that
 * group's words. The words starting in the window are turned into tokens, and the lines of every
 * document script are searched among them. Scripts with a long enough line found are ranked into
 * one assignment per file; a file without any gets no entry.
 */
#include "export/reports/script_assignment.hpp"

#include <algorithm>

#include "export/passes/asset_registry.hpp"
#include "export/passes/perf_align.hpp"
#include "export/passes/performance_document.hpp"
#include "export/passes/scripted_shared.hpp"
#include "export/passes/timecode_passes.hpp"

namespace tobrel::export_ {

ScriptAssignmentAnswer match_document_scripts(std::vector<ExportGroup> groups, const std::vector<ScriptRecord>& scripts) {
  ScriptAssignmentAnswer answer;
  std::vector<PreparedScript> documents;
  for (const auto& s : scripts)
    if (is_document_script(s)) documents.push_back(prepare_document_script(s));
  if (documents.empty()) return answer;

  // Correction and placement come before routing and the window arithmetic below, which read the
  // clocks they leave in the groups.
  std::vector<ExportCard> no_cards;
  correct_group_timecodes(groups, no_cards);
  map_timecodeless_clips(groups, no_cards);
  const ExtractedTrackMap tracks;
  std::vector<std::string> discarded;
  const ExportTimelineState media = route_audio_channels(groups, tracks, discarded);

  for (const ExportGroup& group : groups) {
    if (!group.transcript || group.transcript->status != "complete") continue;
    // Noted before the checks below, so a group with no words or no match still counts as asked.
    answer.asked_groups.push_back(group.id);
    std::vector<const transcription::TranscriptWord*> words;
    for (const auto& line : group.transcript->lines)
      for (const auto& w : line.words) words.push_back(&w);
    if (words.empty()) continue;
    const bool by_timecode = any_file_has_start_tc(group.files);
    for (const ExportFile& file : group.files) {
      const ExportAssetEntry* asset = resolve_track_file(group.id, file.path, media, tracks);
      if (!asset) continue;
      const double start =
          roll_clocks(*asset, by_timecode, lookup_named_value(group.tc_corrections, file.path)).start.day_secs();
      const double end = start + asset->duration_secs;
      std::vector<std::string> texts;
      // Half open: with start 100 and 20 seconds of media, a word starting at 120 is outside.
      for (const auto* w : words)
        if (w->start_secs >= start && w->start_secs < end) texts.push_back(w->text);
      if (texts.empty()) continue;
      const std::vector<std::string> tokens = normalize_transcript_words(texts).tokens;

      std::vector<std::pair<size_t, DocScriptRef>> candidates;
      for (size_t i = 0; i < documents.size(); ++i) {
        DocScriptRef ref{documents[i].script->id, 0, 0};
        for (const auto& line : documents[i].lines) {
          if (line.tokens.empty() || find_line_reads(line.tokens, tokens).empty()) continue;
          ++ref.lines_found;
          // Found lines of 4, 6 and 9 tokens give lines_found 3 and anchor_tokens 15.
          if (line.tokens.size() >= k_anchor_line_tokens) ref.anchor_tokens += static_cast<uint32_t>(line.tokens.size());
        }
        if (ref.anchor_tokens > 0) candidates.emplace_back(i, std::move(ref));
      }
      if (candidates.empty()) continue;
      // Stable, so scripts of equal weight keep their order in `scripts`.
      std::stable_sort(candidates.begin(), candidates.end(),
                       [](const auto& a, const auto& b) { return a.second.anchor_tokens > b.second.anchor_tokens; });
      ScriptAssignment entry{file.path, group.id, {}};
      for (auto& [i, ref] : candidates) entry.scripts.push_back(std::move(ref));
      answer.assignments.push_back(std::move(entry));
    }
  }
  return answer;
}

}  // namespace tobrel::export_
