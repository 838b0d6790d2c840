#pragma once
// How the string-out writers of both documents turn a card row into placed segments: resolving
// its transcript lines to a window on its group's media, splitting that window where files start
// and stop, the Selects check of hero rows and the crew talk inside a segment. The writers take
// them as one record so their tests can give doubles; `default_segment_sources` is the
// production set.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/records/resolved_segment.hpp"

namespace tobrel::export_ {

// A stretch of crew talk inside a string-out: its text, where it starts (frames from the
// string-out's start) and how long it lasts.
struct CrewTalkRecord {
  std::string text;
  int64_t start_frames = 0;
  int64_t length_frames = 0;
  bool operator==(const CrewTalkRecord&) const = default;
};

struct SegmentSources {
  // The row's lines on its group's timeline, inside `unit_window` when given; none when the row
  // does not resolve.
  std::function<std::optional<ResolvedSegment>(const CardEntry& row, const std::vector<ExportGroup>& groups,
                                               const ExportTimelineState& state, uint32_t handles,
                                               std::vector<std::string>& notes,
                                               std::optional<std::pair<double, double>> unit_window)>
      resolve;
  // The segment cut across the files that were rolling, in order.
  std::function<std::vector<ResolvedSegment>(const ResolvedSegment& segment, const std::vector<ExportGroup>& groups,
                                             const ExportTimelineState& state, uint32_t handles, bool hero)>
      split;
  // Notes a Selects row whose segment runs past its unit.
  std::function<void(const CardEntry& row, const std::vector<ExportGroup>& groups, std::vector<std::string>& notes)>
      check_select_row;
  // Appends the crew talk inside `segment`, placed from `position_frames`.
  std::function<void(std::vector<CrewTalkRecord>& records, const ResolvedSegment& segment,
                     const std::vector<ExportGroup>& groups, const ExportTimelineState& state,
                     int64_t position_frames)>
      collect_crew_talk;
};

// The production set: rows resolved and split as the curated string-outs resolve and split them,
// hero rows checked against the Selects cap, crew talk that ships marked.
SegmentSources default_segment_sources();

// A composed clip as the segment the writers place: its window on the group's timeline and the
// source timecode it starts at.
ResolvedSegment resolved_segment_of(const StringoutClip& clip, const std::vector<ExportGroup>& groups,
                                    const ExportTimelineState& state);

}  // namespace tobrel::export_
