#pragma once
// Where an asset sits on a timeline in frames, and the few group lookups every writer shares.
// Assets paired with an anchor asset are rounded through it: the anchor's position first, then
// the distance to it, so all assets of one anchor share its sub-frame error and stay
// frame-aligned with each other however their own positions would round.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/records/resolved_segment.hpp"

namespace tobrel::export_ {

struct PlacementContext {
  const ExportTimelineState& state;
  const ExportGroup* group = nullptr;
  bool apply_manual_offsets = false;
};

struct AssetPlacement {
  int64_t start_frame = 0;
  double start_secs = 0.0;      // start_frame on the grid of the timeline rate
  double remainder_secs = 0.0;  // the unrounded position less start_secs
  double offset_secs = 0.0;
  int64_t offset_frames = 0;
  bool operator==(const AssetPlacement&) const = default;
};

AssetPlacement place_asset(const PlacementContext& context, const ExportAssetEntry& asset);

// The editor's nudge of the asset's lane, keyed "{lane id}\x1f{source file name}"; 0 when none.
double manual_lane_offset(const ExportGroup& group, const ExportAssetEntry& asset);

const ExportAssetEntry* find_asset_by_id(const std::vector<ExportAssetEntry>& assets, std::string_view id);
// The first group with this id.
const ExportGroup* find_group_by_id(const std::vector<ExportGroup>& groups, std::string_view id);

// The segment's primary asset; a missing one is a fault upstream, logged to standard error.
const ExportAssetEntry* segment_primary_asset(const ResolvedSegment& segment,
                                              const std::vector<ExportAssetEntry>& assets);

// The smallest start frame of the group's registered files; 0 when none is registered.
int64_t earliest_placement_frame(const std::vector<ExportFile>& files, const PlacementContext& context);
// The largest end frame of the group's registered files; none when none is registered.
std::optional<int64_t> latest_end_frame(const std::vector<ExportFile>& files, const PlacementContext& context);

// The smallest timecode start of the registered files that carry a real start timecode, else
// of all registered files; 0 when none is registered.
double earliest_timecode_start(const std::vector<ExportFile>& files, const ExportTimelineState& state);

struct TranscriptOrigin {
  double origin_secs = 0.0;   // the transcript time at the timeline's first frame
  double rate = 0.0;          // the timeline's rate
  int64_t length_frames = 0;  // the timeline's length
  // The timeline frame of a transcript time; none before the timeline's first frame (a time
  // that rounds onto it is on it) or at or past its end.
  std::optional<int64_t> frame_of(double secs) const;
};

// The transcript's clock on the group timeline that starts at the group's first placed frame
// (under `context`'s nudges): words sit where the file they were heard on sits, that is the
// group's transcription sound, else its first sound, else its first file.
TranscriptOrigin transcript_origin(const PlacementContext& context);

// "HH:MM:SS:FF" of the frames counted at the true rate, split at the rounded one; drop frame
// ("HH:MM:SS;FF") at 29.97 and 59.94. "00:00:00:00" where there is no such text (a rate under
// half a frame per second).
std::string timecode_text(double secs, double rate);

// Whether the subject speaks in the row's line range ([first, last] from its first two line
// indices): some line in it is not the interviewer's.
bool range_has_subject_line(const std::vector<TranscriptLine>& lines, const CardEntry& row);

}  // namespace tobrel::export_
