#pragma once
// The whole-group timelines of the FCPXML documents (every medium of one interview on its lane at
// its synced place, and the same with a marker per transcript line), and the lane rules every
// timeline writer of the export shares.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "export/records/bwf_tracks.hpp"
#include "export/records/export_records.hpp"
#include "export/passes/asset_placement.hpp"
#include "export/passes/export_state.hpp"
#include "export/fcpxml/notation.hpp"

namespace tobrel::export_ {

// The media paths that stand for a group on a timeline, in file order: a recorder whose channels
// were extracted stands as its tracks, in channel order.
std::vector<std::string> group_audio_entries(const ExportGroup& group, const ExtractedTrackMap& tracks);

// Media path -> lane (from 1). A camera keeps one video lane however its files overlap; sound
// files share a lane while they do not overlap (touching is not overlapping).
std::map<std::string, uint32_t> cluster_overlapping_media(const std::vector<std::string>& entries,
                                                          const ExportTimelineState& state);

// The group's sound lanes, or its video lanes when it has no sound; 0 with no media.
uint32_t count_group_lanes(const ExportTimelineState& state, const ExtractedTrackMap& tracks,
                           const ExportGroup& group);

// The `start` of a piece of `asset` whose media time is `media_secs`, `grid_secs` being that time
// on the timeline's frame grid. Sound is held to the frame grid of the picture that covers it,
// at the same moment, so a piece never slips half a frame off its picture.
LaneStart group_clip_start(const ExportTimelineState& state, const ExportGroup& group, const ExportAssetEntry& asset,
                           double media_secs, double grid_secs);

// Where a piece of a timeline enters its asset: its first frame shows the media at `media_secs`
// (export clock), `grid_secs` that time on the timeline's frame grid; the xmeml enters it
// `xmeml_frames` whole timeline frames into the file.
struct PieceEntry {
  double media_secs = 0.0;
  double grid_secs = 0.0;
  int64_t xmeml_frames = 0;
};

// The entry of a string-out piece cut from `in_secs` (sync clock) of a clip, `skipped` frames
// after the clip's first frame or after the asset's, when it starts rolling inside the clip.
PieceEntry stringout_piece_entry(const ExportAssetEntry& asset, const AssetPlacement& placed, double in_secs,
                                 int64_t skipped, double rate);

// Of `frames` timeline frames from the entry, the ones that show the asset wherever the piece
// enters the media: at the moment it means, and where each document writes it (Final Cut at the
// `start` group_clip_start writes, a picture on its own nearest frame; the xmeml on a whole
// timeline frame). Both documents cut the piece alike, and neither past the media's last frame.
int64_t piece_frames_inside(const ExportTimelineState& state, const ExportGroup& group, const ExportAssetEntry& asset,
                            const PieceEntry& entry, int64_t frames);

// Whole frames of `rate` by which a sound piece that would start at `media_secs`, before its
// media's first sample, starts later instead; 0 for pictures and pieces inside their media.
int64_t frames_to_first_sample(const ExportAssetEntry& asset, double media_secs, double rate);

// Of `frames` timeline frames at `rate` from `media_secs` (export clock) into the asset, where
// group_clip_start starts a clip, the ones that still show the asset: a length rounded to the
// nearest frame, or begun after a placement's sub-frame remainder, can reach past its last sample.
int64_t frames_inside(const ExportAssetEntry& asset, double media_secs, int64_t frames, double rate);

// The whole asset as a clip at its placed frame (`remainder_secs`: its placement's sub-frame
// remainder): its length at the timeline's rate, only the frames that show it from the media
// time at that frame (piece_frames_inside), so the Sync timelines of the Final Cut and Premiere
// documents end each file alike.
int64_t placed_asset_frames(const ExportTimelineState& state, const ExportGroup& group, const ExportAssetEntry& asset,
                            double remainder_secs);

void write_fcp_sync_project(std::string& out, const ExportGroup& group, const ExportTimelineState& state,
                            const ExtractedTrackMap& tracks);

void write_fcp_transcript_project(std::string& out, const ExportGroup& group, const ExportTimelineState& state,
                                  const ExtractedTrackMap& tracks);

}  // namespace tobrel::export_
