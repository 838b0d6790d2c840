#pragma once
// The marker lists of the Resolve marker files that stand apart from the card string-outs:
// crew talk, the B-roll string-outs and the transcript of a subject. Each position is counted
// the way its timeline lays the clips, so a marker lands on the clip it belongs to.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "export/passes/asset_placement.hpp"
#include "export/stringouts/broll_tree.hpp"
#include "export/records/export_records.hpp"
#include "export/resolve/marker_edl.hpp"
#include "export/stringouts/segment_sources.hpp"

namespace tobrel::export_ {

// One Purple entry per stretch, "crew talk - {s} s", as long as the stretch.
std::vector<MarkerEdlEntry> crew_talk_edl_markers(const std::vector<CrewTalkRecord>& records, double fps);

// A run of B-roll clips under one name, as one bin or suggestion group lays them.
struct BrollEdlBin {
  std::string name;
  std::vector<size_t> clips;  // indices into the tree's clips
};

// The bins laid back to back at their dominant rate, a Blue marker with each clip's display
// name on its first frame. With suggestion markers the first clip of each bin carries a Green
// "{bin} ({n} clips)" marker instead, its Blue one a frame later (none on a one-frame clip).
std::string write_broll_edl(const std::vector<BrollTreeClip>& clips, std::string_view title,
                            const std::vector<BrollEdlBin>& bins, bool suggestion_markers);

// One Cream entry per transcript line at its place on the subject's Full Transcript timeline
// (`origin`); lines outside that timeline are left out. Record-ins are timeline timecodes: the Full Transcript timeline starts at
// `timeline_start_frame`, and Resolve places an EDL marker at its record-in less that start.
std::vector<MarkerEdlEntry> transcript_edl_markers(const std::vector<TranscriptLine>& lines, const TranscriptOrigin& origin,
                                               double fps, int64_t timeline_start_frame);

}  // namespace tobrel::export_
