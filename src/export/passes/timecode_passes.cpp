#include "export/passes/timecode_passes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/log.hpp"
#include "export/passes/export_state.hpp"
#include "export/records/frame_rate.hpp"
#include "export/passes/scripted_shared.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

constexpr double k_no_correction_secs = 0.001;
constexpr double k_stitch_anchor_tolerance_secs = 0.01;
// Neighbouring rolls may drift apart by 2 ms per second between their starts, plus a second.
constexpr double k_stitch_drift_per_sec = 0.002;
constexpr double k_stitch_drift_floor_secs = 1.0;
constexpr double k_segment_epsilon = 1e-9;
// Placements this close to the concatenation are the same clock; shifts may step back this much.
constexpr double k_placement_slack_secs = 2.0;

// Which stored times a pass moves: the timecode correction also moves the pause regions and
// the analysis' content starts, which the mapping of clips without timecode leaves alone.
enum class MovedTimes { all, transcript_and_cards };

template <class F>
void shift_pair(double& start, double& end, F&& move) {
  if (start == 0.0 && end == 0.0) return;  // an unset pair
  start = move(start);
  end = move(end);
}

template <class F>
void move_group_times(ExportGroup& group, std::vector<ExportCard>& cards, MovedTimes which, F&& move) {
  if (group.transcript)
    for (auto& line : group.transcript->lines) {
      line.start_secs = move(line.start_secs);
      line.end_secs = move(line.end_secs);
      for (auto& w : line.words) {
        w.start_secs = move(w.start_secs);
        w.end_secs = move(w.end_secs);
      }
    }
  for (auto& e : group.speech_map_entries) {
    e.start_secs = move(e.start_secs);
    e.end_secs = move(e.end_secs);
  }
  if (which == MovedTimes::all) {
    auto move_region = [&](auto& r) {
      r.start_secs = move(r.start_secs);
      r.end_secs = move(r.end_secs);
      if (r.cut_start_secs) r.cut_start_secs = move(*r.cut_start_secs);
      if (r.cut_end_secs) r.cut_end_secs = move(*r.cut_end_secs);
    };
    for (auto& r : group.regions) move_region(r);
    for (auto& r : group.region_kept) move_region(r);
    if (group.analysis && group.analysis->raw)
      for (auto& seg : group.analysis->raw->segments)
        if (seg.content_start_secs && std::isfinite(*seg.content_start_secs))
          seg.content_start_secs = move(*seg.content_start_secs);
  }
  for (auto& card : cards)
    for (auto& e : card.entries) {
      if (e.group_id != group.id) continue;
      shift_pair(e.soundbite_start, e.soundbite_end, move);
      shift_pair(e.bite_start, e.bite_end, move);
      shift_pair(e.select_start, e.select_end, move);
    }
}

// The key the transcription laid rolls out by: the label's figures at the default rate, as
// interviews transcribed by older builds were laid out; unreadable as 0.
double wall_clock_key(const ExportFile& f) {
  return timebase::timecode_to_secs(f.timecode_start.value_or("00:00:00:00"), timebase::k_default_rate_figure)
      .value_or(0.0);
}

void order_by_wall_clock(std::vector<const ExportFile*>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const ExportFile* a, const ExportFile* b) { return wall_clock_key(*a) < wall_clock_key(*b); });
}

bool lists_lane(const ExportGroup& group, const ExportFile& f) {
  const auto& lanes = group.transcription_lane_ids;
  return std::find(lanes.begin(), lanes.end(), f.lane_id) != lanes.end();
}

struct StitchSegment {
  const ExportFile* roll = nullptr;
  double pos = 0.0;    // where the roll starts on the clock the times were stored on
  double start = 0.0;  // its media start on the day clock, as the timelines place it
  double shift = 0.0;
};

// The segments of a transcription stitched from several rolls, when they line up with the
// anchor and drift no faster than clocks do; none otherwise. `zero` is where the concatenation
// starts on the clock the times were stored on.
std::optional<std::vector<StitchSegment>> stitch_segments(const ExportGroup& group, const ExportFile& anchor,
                                                          double zero, double wall_start, timebase::Rate label_rate) {
  const auto& layout = group.concat_layout_secs;
  if (layout.size() < 2 || group.transcription_lane_ids.empty()) return std::nullopt;
  std::vector<const ExportFile*> rolls;
  for (const auto& f : group.files)
    if (lists_lane(group, f) && f.timecode_start) rolls.push_back(&f);
  if (rolls.size() != layout.size()) return std::nullopt;
  order_by_wall_clock(rolls);
  // The concatenation starts at the anchor, stored at its label's figures or at its media start.
  const auto anchor_start = file_media_start(anchor, label_rate);
  const bool starts_at_anchor =
      std::fabs(zero - wall_start) <= k_stitch_anchor_tolerance_secs ||
      (anchor_start && std::fabs(zero - anchor_start->day_secs()) <= k_stitch_anchor_tolerance_secs);
  // Written so that a layout entry that is not a number fails every check.
  if (rolls.front()->path != anchor.path || !(std::fabs(layout[0]) <= k_stitch_anchor_tolerance_secs) ||
      !starts_at_anchor)
    return std::nullopt;
  std::vector<StitchSegment> segments;
  for (size_t k = 0; k < rolls.size(); ++k) {
    StitchSegment s;
    s.roll = rolls[k];
    s.pos = zero + layout[k];
    if (k > 0 && !(s.pos >= segments.back().pos)) return std::nullopt;
    const auto start = file_media_start(*rolls[k], label_rate);
    if (!start) return std::nullopt;
    s.start = start->day_secs();
    s.shift = s.start - s.pos;
    if (k > 0) {
      const StitchSegment& prev = segments.back();
      const double limit = (s.pos - prev.pos) * k_stitch_drift_per_sec + k_stitch_drift_floor_secs;
      if (!(std::fabs(s.shift - prev.shift) <= limit)) return std::nullopt;
    }
    segments.push_back(s);
  }
  return segments;
}

void correct_piecewise(ExportGroup& group, std::vector<ExportCard>& cards, const std::vector<StitchSegment>& segments,
                       const std::string& anchor_tc) {
  if (std::all_of(segments.begin(), segments.end(),
                  [](const StitchSegment& s) { return std::fabs(s.shift) < k_no_correction_secs; }))
    return;
  logf("[EXPORT]", "TC correction for {}: {:.3f}s at the anchor, {} stitch rolls, {:.3f}s at the last (interview TC {})",
       group.subject_name, segments.front().shift, segments.size(), segments.back().shift, anchor_tc);
  group.tc_corrections.clear();
  // Each time finds its own segment: a line crossing into the next roll moves by two shifts.
  move_group_times(group, cards, MovedTimes::all, [&](double t) {
    const StitchSegment* seg = &segments.front();
    for (const auto& s : segments)
      if (s.pos <= t + k_segment_epsilon) seg = &s;
    return t + seg->shift;
  });
}

void correct_group(ExportGroup& group, std::vector<ExportCard>& cards) {
  std::vector<const ExportFile*> rolls;
  for (const auto& f : group.files)
    if (f.file_type == "audio" && f.timecode_start) rolls.push_back(&f);
  if (rolls.empty())
    for (const auto& f : group.files)
      if (f.timecode_start) rolls.push_back(&f);
  if (rolls.empty()) return;
  order_by_wall_clock(rolls);
  const ExportFile& anchor = *rolls.front();
  const std::string& anchor_tc = *anchor.timecode_start;

  // The stored times count from the concatenation's start: the media start of its first roll
  // (older interviews stored the anchor label's figures, W, which at 1000/1001 rates run 0.1%
  // ahead of the media). The timelines place every file at its media start on the day clock (a
  // time reference, else its label counted in frames at its own rate or the group's), so the
  // times move by what lies between the two at the roll the transcription began with.
  const auto own_rate = usable_frame_rate(anchor.frame_rate);
  const double wall_start =
      timebase::timecode_to_secs(anchor_tc, own_rate.value_or(timebase::k_default_rate_figure)).value_or(0.0);
  const timebase::Rate label_rate = group_label_rate(group);
  const double zero =
      std::isfinite(group.concat_start_secs) && group.concat_start_secs != 0.0 ? group.concat_start_secs : wall_start;

  if (auto segments = stitch_segments(group, anchor, zero, wall_start, label_rate)) {
    correct_piecewise(group, cards, *segments, anchor_tc);
    return;
  }
  const ExportFile* first = first_transcription_roll(group);
  const auto start = file_media_start(first ? *first : anchor, label_rate);
  // A start that does not read is no correction: taken as midnight it would move every time.
  if (!start) return;
  const double delta = start->day_secs() - zero;
  // A timecode field such as "inf" reads; a correction that is not a number would wipe every time.
  if (!std::isfinite(delta) || std::fabs(delta) < k_no_correction_secs) return;
  logf("[EXPORT]", "TC correction for {}: {:.3f}s (interview TC {})", group.subject_name, delta, anchor_tc);
  group.tc_corrections.clear();
  move_group_times(group, cards, MovedTimes::all, [delta](double t) { return t + delta; });
}

// The clips of a group without timecode as they lie in the concatenation and as sync placed
// them; none, with the reason logged, when the mapping cannot be trusted.
std::optional<std::vector<LayoutEntry>> timecodeless_layout(const ExportGroup& group, const std::string& label) {
  if (group.transcription_lane_ids.empty()) {
    logf("[tcless]", "{}: no transcription_lane_ids — mapping skipped", label);
    return std::nullopt;
  }
  std::vector<const ExportFile*> clips;
  for (const auto& f : group.files)
    if (lists_lane(group, f)) clips.push_back(&f);
  if (clips.empty()) {
    logf("[tcless]", "{}: transcription lanes match no files — mapping skipped", label);
    return std::nullopt;
  }
  const auto& layout = group.concat_layout_secs;
  const bool use_layout = layout.size() == clips.size();
  if (!layout.empty() && !use_layout)
    logf("[tcless]", "{}: concat layout has {} entries for {} clips — ignoring it", label, layout.size(), clips.size());

  std::vector<LayoutEntry> entries;
  double back_to_back = group.concat_start_secs;
  for (size_t k = 0; k < clips.size(); ++k) {
    const ExportFile& clip = *clips[k];
    const double cpos = use_layout ? group.concat_start_secs + layout[k] : back_to_back;
    back_to_back += clip.duration_secs;
    if (!(clip.duration_secs > 0)) {
      logf("[tcless]", "{}: '{}' has no duration — mapping skipped", label, clip.filename);
      return std::nullopt;
    }
    const auto placed = named_offset_secs(group.file_offsets, clip.path);
    if (!placed) {
      logf("[tcless]", "{}: '{}' has no placement — mapping skipped", label, clip.filename);
      return std::nullopt;
    }
    entries.push_back({cpos, clip.duration_secs, *placed});
  }
  if (std::all_of(entries.begin(), entries.end(),
                  [](const LayoutEntry& e) { return std::fabs(e.target - e.cpos) <= k_placement_slack_secs; }))
    return std::nullopt;

  const double transcript_end =
      group.transcript && !group.transcript->lines.empty() ? group.transcript->lines.back().end_secs : 0.0;
  if (use_layout) {
    const double layout_end = entries.back().cpos + entries.back().duration;
    if (!(transcript_end <= layout_end + k_placement_slack_secs)) {
      logf("[tcless]",
           "{}: transcript spans to {:.2f}s but the reported layout ends at {:.2f}s — the layout does not describe "
           "this transcript, mapping skipped",
           label, transcript_end, layout_end);
      return std::nullopt;
    }
  } else if (transcript_end > back_to_back + k_placement_slack_secs) {
    logf("[tcless]", "{}: transcript spans to {:.2f}s > back-to-back end {:.2f}s — already in placement space, mapping skipped",
         label, transcript_end, back_to_back);
    return std::nullopt;
  }

  // Written so that a layout entry that is not a number (a null in the request) refuses too.
  double previous = -std::numeric_limits<double>::infinity();
  for (const auto& e : entries) {
    const double shift = e.target - e.cpos;
    if (!(shift >= -k_placement_slack_secs) || !(shift >= previous - k_placement_slack_secs)) {
      logf("[tcless]", "{}: shift sequence not monotonic ({:.2f} after {:.2f}) — mapping skipped", label, shift, previous);
      return std::nullopt;
    }
    previous = shift;
  }
  return entries;
}

}  // namespace

const ExportFile* first_transcription_roll(const ExportGroup& group) {
  std::vector<const ExportFile*> rolls;
  for (const auto& f : group.files)
    if (lists_lane(group, f) && f.timecode_start) rolls.push_back(&f);
  if (rolls.empty()) return nullptr;
  order_by_wall_clock(rolls);
  return rolls.front();
}

void correct_group_timecodes(std::vector<ExportGroup>& groups, std::vector<ExportCard>& cards) {
  for (auto& group : groups) correct_group(group, cards);
}

double map_time_through_layout(const std::vector<LayoutEntry>& entries, double t) {
  if (entries.empty()) return t;
  for (const auto& e : entries)
    if (t < e.cpos + e.duration) return t - e.cpos + e.target;
  return t - entries.back().cpos + entries.back().target;
}

void map_timecodeless_clips(std::vector<ExportGroup>& groups, std::vector<ExportCard>& cards) {
  for (auto& group : groups) {
    if (any_file_has_start_tc(group.files)) continue;
    const std::string label = group.subject_name.empty() ? group.id : group.subject_name;
    const auto entries = timecodeless_layout(group, label);
    if (!entries) continue;
    logf("[tcless]", "{}: mapping {} clips, shifts {:.2f}s … {:.2f}s", label, entries->size(),
         entries->front().target - entries->front().cpos, entries->back().target - entries->back().cpos);
    move_group_times(group, cards, MovedTimes::transcript_and_cards,
                     [&](double t) { return map_time_through_layout(*entries, t); });
  }
}

}  // namespace tobrel::export_
