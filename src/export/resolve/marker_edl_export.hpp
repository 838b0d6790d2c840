#pragma once
// Which marker files an export ships for DaVinci Resolve, and the text of each. The export run
// writes them under DaVinciResolve/markers/ as "{base}_resolve_{name}"; the Resolve setup script
// imports each onto the timeline its title names.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "export/stringouts/broll_tree.hpp"
#include "export/records/bwf_tracks.hpp"
#include "export/records/export_records.hpp"
#include "export/records/export_request_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/stringouts/script_units.hpp"

namespace tobrel::export_ {

using MarkerFile = std::pair<std::string, std::string>;  // (file name, EDL text)

// The editor's cards, as the curated string-outs walk them.
struct MarkerCardInputs {
  const std::vector<ExportCard>& sent;  // as the request holds them
  const std::vector<const ExportCard*>& cards;  // the same, in the editor's card order
  const std::vector<ExcludedSegment>& excluded;
  const std::vector<SubjectOrderEntry>& subject_order;
  int64_t handle_frames = 0;
  int64_t hero_handle_frames = 0;  // the Selects timeline's handles
};

// What the scripted pass needs to lay the tiers once more.
struct MarkerScriptInputs {
  const std::vector<ScriptRecord>& scripts;
  const ExtractedTrackMap& tracks;
  AlignerState* aligner = nullptr;
  ScriptPassFn pass = run_scripted_performance_notes;
  // The pass's results when the export already has them: the same tiers, without listening twice.
  const std::vector<ScriptStringouts>* results = nullptr;
};

struct MarkerFileInputs {
  const std::vector<ExportGroup>& groups;  // in export order
  const SectionFlags& flags;
  const ExportTimelineState& state;  // its default rate is the files' rate
  const BrollTree* broll = nullptr;  // none: the export carries no B-roll
  const MarkerCardInputs* cards = nullptr;  // none: no curated string-out files
  const MarkerScriptInputs* scripts = nullptr;  // none: no scripted tier files
};

inline constexpr size_t k_transcript_marker_limit = 1000;

// The files in the order the timelines are listed. Of what the steps note, only a transcript
// too long to mark reaches `notes`; everything else stays in a scratch list.
std::vector<MarkerFile> generate_resolve_marker_files(const MarkerFileInputs& in, std::vector<std::string>& notes);

}  // namespace tobrel::export_
