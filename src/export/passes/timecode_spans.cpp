/*
 * Reads where files start on the day clock and where sync placed them, and from the two decides
 * which rate a group's timecode counts in. Each file's record is first boiled down to start facts,
 * which serve both the group's shared label rate and the file's own start. The rate decision then
 * sets those starts against the placements and gives way to the caller's fallback when the clocks
 * disagree. Nothing here alters a group; the only output besides return values is the list of
 * notes.
 */
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "common/text.hpp"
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

// A missing label stays none instead of turning into empty text.
timebase::StartFacts start_facts(const ExportFile& file) {
  std::optional<std::string_view> label;
  if (file.timecode_start) label = text::trim_unicode_view(*file.timecode_start);
  return {label, file.frame_rate, file.time_reference_samples, file.sample_rate, file.file_type == "video"};
}

// All files contribute their facts, even those without a label, so the rate belongs to the group
// as a whole.
timebase::Rate group_label_rate(const ExportGroup& group) {
  std::vector<timebase::StartFacts> facts;
  facts.reserve(group.files.size());
  for (const auto& f : group.files) facts.push_back(start_facts(f));
  return timebase::group_label_rate(facts);
}

std::optional<timebase::MediaStart> file_media_start(const ExportFile& file, timebase::Rate label_rate) {
  return timebase::media_start_of(start_facts(file), label_rate);
}

void note_labels_past_rate(const std::vector<ExportGroup>& groups, std::vector<std::string>& notes) {
  for (const auto& group : groups)
    for (const auto& f : group.files) {
      if (!f.timecode_start) continue;
      const timebase::Rate rate = timebase::rate_of(f.frame_rate).value_or(group_label_rate(group));
      const auto why = timebase::label_fault(*f.timecode_start, rate);
      if (!why) continue;
      // Dereferencing the parsed label relies on label_fault giving a reason only for labels that
      // parse at this same rate.
      notes.push_back(fmt::format("TIMECODE — {} ({}): its start timecode {} is past its rate ({}); it was read as {}.",
                                  f.filename, group.short_code.empty() ? group.subject_name : group.short_code,
                                  *f.timecode_start, *why, timebase::parse_timecode(*f.timecode_start, rate)->text()));
    }
}

std::optional<double> named_offset_secs(const std::vector<ExportFileOffset>& offsets, std::string_view path) {
  // When every entry's method is unknown, the offsets mean nothing, and a stored 0 must not pass
  // for a placement at zero.
  const bool placed = std::any_of(offsets.begin(), offsets.end(), [](const ExportFileOffset& o) {
    return o.placement_method != PlacementMethod::unknown;
  });
  if (!placed) return std::nullopt;
  auto it = std::find_if(offsets.begin(), offsets.end(), [&](const ExportFileOffset& o) { return o.file_path == path; });
  if (it == offsets.end() || it->excluded) return std::nullopt;
  return it->offset_ms / 1000.0;
}

// Compares distances between two rolls, so a constant gap between timecode and placement cancels
// out. Starts 100 s apart by timecode but 30 s apart as placed differ by 70 s, which is a
// disagreement if the rolls overlap.
bool spans_offsets_disagree(const std::vector<RollSpan>& spans) {
  for (size_t i = 0; i < spans.size(); ++i)
    for (size_t j = i + 1; j < spans.size(); ++j) {
      const RollSpan& a = spans[i];
      const RollSpan& b = spans[j];
      const double overlap =
          std::min(a.placed_end_secs, b.placed_end_secs) - std::max(a.placed_start_secs, b.placed_start_secs);
      // Rolls that merely touch are skipped, and so is a pair whose overlap is not a number.
      if (!(overlap > 0)) continue;
      if (std::fabs((a.tc_secs - b.tc_secs) - (a.placed_start_secs - b.placed_start_secs)) > k_clock_disagreement_secs)
        return true;
    }
  return false;
}

std::optional<double> group_timecode_rate(const ExportGroup& group, std::optional<double> fallback) {
  if (!any_file_has_start_tc(group.files)) return fallback;
  std::vector<RollSpan> spans;
  const timebase::Rate label_rate = group_label_rate(group);
  for (const auto& f : group.files) {
    if (!file_has_start_tc(f)) continue;
    const auto start = file_media_start(f, label_rate);
    if (!start) continue;
    RollSpan s;
    s.tc_secs = start->day_secs();
    // A roll without a placement stands at its own timecode, so its two clocks agree by
    // construction.
    s.placed_start_secs = named_offset_secs(group.file_offsets, f.path).value_or(s.tc_secs);
    s.placed_end_secs = s.placed_start_secs + f.duration_secs;
    spans.push_back(s);
  }
  if (spans_offsets_disagree(spans)) return fallback;
  auto camera = std::find_if(group.files.begin(), group.files.end(),
                             [](const ExportFile& f) { return f.file_type == "video" && file_has_start_tc(f); });
  if (camera == group.files.end()) return fallback;
  // A camera without a usable rate yields none here, not the fallback.
  return usable_frame_rate(camera->frame_rate);
}

}  // namespace tobrel::export_
