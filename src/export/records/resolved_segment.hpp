#pragma once
// A card row's transcript range resolved to media on its group's timeline: what the string-out
// writers place as one clip.
#include <cstdint>
#include <optional>
#include <string>

#include "export/records/stringout.hpp"

namespace tobrel::export_ {

struct ResolvedSegment {
  std::string group_id;
  std::string source_name;
  std::string primary_asset_id;
  std::optional<std::string> clip_name_override;
  // On the group's day clock, where its transcript lies (`resolved_segment_of`); the Premiere
  // writer's own segments (`stringout_segment`) carry the clip's sync-clock in and out instead.
  double start_secs = 0.0;
  double end_secs = 0.0;
  double lead_gap_secs = 0.0;  // empty timeline before the segment
  uint8_t label_colour = 0;    // 0 to 3
  double source_frame_rate = 0.0;
  double source_tc_secs = 0.0;  // the source's media start on the day clock plus the way into it
  // The composed clip the segment was placed from, so splitting it again keeps its lines,
  // window and select text; none for a segment made by hand.
  std::optional<StringoutClip> clip;
  bool operator==(const ResolvedSegment&) const = default;
};

}  // namespace tobrel::export_
