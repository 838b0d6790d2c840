#include "export/marker_edl_export.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "export/asset_placement.hpp"
#include "export/marker_edl.hpp"
#include "export/marker_edl_files.hpp"

namespace tobrel::export_ {

namespace {

constexpr std::string_view k_diag = "[diag]";

std::string or_unnamed(const std::string& name) { return name.empty() ? "Unnamed" : name; }

void add_transcript_files(const MarkerFileInputs& in, std::vector<MarkerFile>& files, std::vector<std::string>& notes) {
  const double fps = in.state.default_rate;
  for (const auto& group : in.groups) {
    if (!group.transcript || group.transcript->lines.empty()) continue;
    const auto& lines = group.transcript->lines;
    const std::string subject = or_unnamed(group.subject_name);
    if (lines.size() > k_transcript_marker_limit) {
      const std::string note = fmt::format(
          "Transcript marker EDL skipped for '{}' \u2014 {} lines exceeds the {}-marker limit (by design; the full "
          "transcript is in the report)",
          subject, lines.size(), k_transcript_marker_limit);
      notes.push_back("INFO \u2014 " + note);
      logf(k_diag, "Transcript EDL: {}", note);
      continue;
    }
    // The clock of the subject's Full Transcript timeline, which starts at the group's first frame.
    const int64_t first = earliest_placement_frame(group.files, {in.state, &group, false});
    const auto origin = transcript_origin(group, in.state, static_cast<double>(first) / fps);
    const auto entries = transcript_edl_markers(lines, origin, fps);
    if (entries.empty()) continue;
    logf(k_diag, "Transcript EDL '{}': {} markers", subject, entries.size());
    files.emplace_back(fmt::format("Transcript_{}_markers.edl", edl_file_stem(subject)),
                       write_marker_edl(subject + " - Full Transcript", entries, fps));
  }
}

void add_broll_files(const BrollTree& tree, std::vector<MarkerFile>& files) {
  std::vector<BrollEdlBin> bins;
  for (const auto& s : tree.stringouts) bins.push_back({s.name, s.clips});
  for (size_t i = 0; i < tree.stringouts.size(); ++i) {
    if (bins[i].clips.empty()) continue;
    // The stem from the bin's own name; the title is the timeline's, unique across the export.
    files.emplace_back(fmt::format("BRoll_{:02}_{}_markers.edl", i + 1, edl_file_stem(tree.stringouts[i].base_name)),
                       write_broll_edl(tree.clips, bins[i].name, {bins[i]}, false));
  }
  if (!tree.clips.empty() && !bins.empty())
    files.emplace_back("BRoll_All_markers.edl", write_broll_edl(tree.clips, tree.all_clips_name, bins, true));
  for (size_t i = 0; i < tree.suggestions.size(); ++i) {
    const auto& group = tree.suggestions[i];
    if (group.clips.empty()) continue;
    files.emplace_back(fmt::format("BRollSuggested_{:02}_{}_markers.edl", i + 1, edl_file_stem(group.name)),
                       write_broll_edl(tree.clips, group.name, {{group.name, group.clips}}, false));
  }
}

}  // namespace

std::vector<MarkerFile> generate_resolve_marker_files(const MarkerFileInputs& in, std::vector<std::string>& notes) {
  std::vector<MarkerFile> files;
  if (in.flags.include_transcripts) add_transcript_files(in, files, notes);
  if (in.broll != nullptr) add_broll_files(*in.broll, files);

  logf(k_diag, "generate_resolve_marker_files SUMMARY: {} EDL file(s)", files.size());
  for (const auto& [name, text] : files) logf(k_diag, "  - {} ({} bytes)", name, text.size());
  return files;
}

}  // namespace tobrel::export_
