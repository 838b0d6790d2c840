#pragma once
// The xmeml sequences of the Premiere document: per interview its Sync and Full Transcript
// sequences (every file at its synced place, cameras on video tracks by lane, sound on audio
// tracks by recorder lane), and string-outs that cut those same lanes at each segment's window,
// so every angle and microphone of a moment stays in sync. Each writer answers (or appends) one
// `sequence` element at 10 spaces; the document driver places it in its bins.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/records/bwf_tracks.hpp"
#include "export/records/export_request_records.hpp"
#include "export/premiere/elements.hpp"
#include "export/records/resolved_segment.hpp"
#include "export/stringouts/segment_sources.hpp"

namespace tobrel::export_ {

// "{subject} — Sync": empty when none of the group's files is placed or they span no frame.
// `min_audio_tracks` pads the audio tracks; `include_camera_audio` adds the cameras' own sound
// after the recorders' tracks.
std::string write_sync_sequence(const ExportGroup& group, const ExportTimelineState& state,
                                const ExtractedTrackMap& tracks, PremiereIds& ids, uint32_t min_audio_tracks,
                                bool include_camera_audio);

// "{subject} — Full Transcript": the Sync sequence's tracks with a marker per transcript line;
// empty without transcript lines.
std::string write_transcript_sequence(const ExportGroup& group, const ExportTimelineState& state,
                                      const ExtractedTrackMap& tracks, PremiereIds& ids, uint32_t min_audio_tracks,
                                      bool include_camera_audio);

// A string-out of resolved segments back to back. Clips placed before their file's first frame
// are head-trimmed or dropped, each with a note.
std::string write_stringout_sequence(std::string_view name, const std::vector<ResolvedSegment>& segments,
                                     const std::vector<ExportGroup>& groups, const ExportTimelineState& state,
                                     const ExtractedTrackMap& tracks, const std::vector<SequenceMarker>& markers,
                                     PremiereIds& ids, uint32_t min_audio_tracks, bool include_camera_audio,
                                     std::vector<std::string>& notes);

struct CardSegments {
  std::vector<ResolvedSegment> segments;
  std::vector<SequenceMarker> markers;
};

// A card's rows (in the editor's order) as segments, with a marker per row on the hero and
// outside-the-brief cards, else one where the subject changes, then the crew talk markers.
CardSegments collect_card_segments(const ExportCard& card, const std::vector<ExportGroup>& groups,
                                   const std::vector<const CardEntry*>& rows, const ExportTimelineState& state,
                                   uint32_t handles, std::vector<std::string>& notes,
                                   const SegmentSources& sources = default_segment_sources());

// "crew talk · {whole seconds, at least 1} s" markers of the records.
std::vector<SequenceMarker> crew_talk_markers(const std::vector<CrewTalkRecord>& records, double timeline_rate);

// Each lane's files by placement start frame (stable); a path without an asset goes last.
void sort_lane_files(LaneFiles& lanes, const PlacementContext& context);

}  // namespace tobrel::export_
