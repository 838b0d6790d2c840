#include <algorithm>
#include <cmath>

#include "export/records/frame_rate.hpp"
#include "export/passes/scripted_shared.hpp"
#include "export/passes/timecode_passes.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

// Rolls whose timecode and placement differ by more than this run on different clocks.
constexpr double k_clock_disagreement_secs = 60.0;

}  // namespace

bool file_has_start_tc(const ExportFile& file) {
  return file.timecode_start && !file.timecode_start->empty() && *file.timecode_start != "00:00:00:00";
}

double file_start_tc_secs(const ExportFile& file, double fallback_rate) {
  if (!file.timecode_start) return 0.0;
  // A broadcast WAV's label is its time reference rounded to a frame; the reference is exact.
  if (file.time_reference_samples && file.sample_rate > 0)
    return static_cast<double>(*file.time_reference_samples) / static_cast<double>(file.sample_rate);
  const double rate = usable_frame_rate(file.frame_rate).value_or(fallback_rate);
  return timebase::timecode_frames_to_secs(*file.timecode_start, rate).value_or(0.0);
}

std::optional<double> named_offset_secs(const std::vector<ExportFileOffset>& offsets, std::string_view path) {
  const bool placed = std::any_of(offsets.begin(), offsets.end(), [](const ExportFileOffset& o) {
    return o.placement_method != PlacementMethod::unknown;
  });
  if (!placed) return std::nullopt;
  auto it = std::find_if(offsets.begin(), offsets.end(), [&](const ExportFileOffset& o) { return o.file_path == path; });
  if (it == offsets.end() || it->excluded) return std::nullopt;
  return it->offset_ms / 1000.0;
}

bool spans_offsets_disagree(const std::vector<RollSpan>& spans) {
  for (size_t i = 0; i < spans.size(); ++i)
    for (size_t j = i + 1; j < spans.size(); ++j) {
      const RollSpan& a = spans[i];
      const RollSpan& b = spans[j];
      const double overlap =
          std::min(a.placed_end_secs, b.placed_end_secs) - std::max(a.placed_start_secs, b.placed_start_secs);
      if (!(overlap > 0)) continue;
      if (std::fabs((a.tc_secs - b.tc_secs) - (a.placed_start_secs - b.placed_start_secs)) > k_clock_disagreement_secs)
        return true;
    }
  return false;
}

std::optional<double> group_timecode_rate(const ExportGroup& group, std::optional<double> fallback, double read_rate) {
  if (!any_file_has_start_tc(group.files)) return fallback;
  std::vector<RollSpan> spans;
  for (const auto& f : group.files) {
    if (!file_has_start_tc(f)) continue;
    RollSpan s;
    s.tc_secs = file_start_tc_secs(f, read_rate);
    s.placed_start_secs = named_offset_secs(group.file_offsets, f.path).value_or(s.tc_secs);
    s.placed_end_secs = s.placed_start_secs + f.duration_secs;
    spans.push_back(s);
  }
  if (spans_offsets_disagree(spans)) return fallback;
  auto camera = std::find_if(group.files.begin(), group.files.end(),
                             [](const ExportFile& f) { return f.file_type == "video" && file_has_start_tc(f); });
  if (camera == group.files.end()) return fallback;
  return usable_frame_rate(camera->frame_rate);
}

}  // namespace tobrel::export_
