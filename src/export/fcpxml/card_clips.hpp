#pragma once
// A card's moments as Final Cut Pro browser clips: per row one asset-clip of its primary media
// (a sync-clip around it where the primary must be conformed to the timeline rate), the group's
// other media rolling at that moment connected on lanes 1, 2, …, and a keyword naming the card,
// so Final Cut shows each card as a keyword collection. Clips at 6 spaces, children at 8.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "export/passes/asset_placement.hpp"
#include "export/records/bwf_tracks.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/records/resolved_segment.hpp"
#include "export/stringouts/segment_sources.hpp"

namespace tobrel::export_ {

struct CardRowsInput {
  const std::vector<ExcludedSegment>& excluded;
  const std::vector<SubjectOrderEntry>& subject_order;
};

// Appends one clip per row of the card that resolves; rows come in the editor's order.
void write_fcp_stringout_clips(std::string& out, const ExportCard& card, const std::vector<ExportGroup>& groups,
                               const CardRowsInput& rows, const ExportTimelineState& state,
                               const ExtractedTrackMap& tracks, std::vector<std::string>& notes, uint32_t handles = 0,
                               const SegmentSources& sources = default_segment_sources(),
                               const CardRowOrder& order_rows = order_card_rows);

// How far (seconds) the segment's start on its primary's media lies from that media's nearest
// frame; 0 without a primary.
double segment_subframe_residue(const ResolvedSegment& segment, const PlacementContext& context,
                                int64_t window_start_frame);

// The frame on the primary's timecode clock that the window start is cut at, which every lane
// of the clip is rounded through; not found without a primary.
std::pair<bool, double> segment_anchor_frame(const ResolvedSegment& segment, const PlacementContext& context,
                                             int64_t window_start_frame);

// That anchor in frames into `asset` on its own grid (as fcp_lane_start counts), `record_offset_frames`
// into the clip.
double lane_anchor_frame(const PlacementContext& context, const ExportAssetEntry& asset, int64_t record_offset_frames,
                         double anchor_frame);

// The sum of two FCPXML times, over their common denominator; "0s" for nothing.
std::string fcp_time_sum(const std::string& a, const std::string& b);

}  // namespace tobrel::export_
