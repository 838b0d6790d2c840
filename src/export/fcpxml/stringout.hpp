#pragma once
// A string-out as one FCPXML project: a single gap on the spine as long as the clips and their
// pauses, every medium rolling during a clip connected above it on its own lane, the markers on
// the gap. Two lane layouts: each group's lanes in a band of their own (Final Cut Pro), or all
// sound packed just above the picture (DaVinci Resolve).
#include <string>
#include <string_view>
#include <vector>

#include "export/records/bwf_tracks.hpp"
#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/records/stringout.hpp"

namespace tobrel::export_ {

enum class StringoutLanes { group_bands, packed_audio };

void write_fcp_stringout(std::string& out, std::string_view name, const std::vector<StringoutClip>& clips,
                         const std::vector<ExportGroup>& groups, const ExportTimelineState& state,
                         const ExtractedTrackMap& tracks, StringoutLanes layout,
                         const std::vector<StringoutMarker>& markers);

}  // namespace tobrel::export_
