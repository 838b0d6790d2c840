#pragma once
// Which marker files an export ships for DaVinci Resolve, and the text of each. The export run
// writes them under DaVinciResolve/markers/ as "{base}_resolve_{name}"; the Resolve setup script
// imports each onto the timeline its title names.
#include <string>
#include <utility>
#include <vector>

#include "export/broll_tree.hpp"
#include "export/export_records.hpp"
#include "export/export_request_records.hpp"
#include "export/export_state.hpp"

namespace tobrel::export_ {

using MarkerFile = std::pair<std::string, std::string>;  // (file name, EDL text)

struct MarkerFileInputs {
  const std::vector<ExportGroup>& groups;  // in export order
  const SectionFlags& flags;
  const ExportTimelineState& state;  // its default rate is the files' rate
  const BrollTree* broll = nullptr;  // none: the export carries no B-roll
};

inline constexpr size_t k_transcript_marker_limit = 1000;

// The files in the order the timelines are listed. Of what the steps note, only a transcript
// too long to mark reaches `notes`; everything else stays in a scratch list.
std::vector<MarkerFile> generate_resolve_marker_files(const MarkerFileInputs& in, std::vector<std::string>& notes);

}  // namespace tobrel::export_
