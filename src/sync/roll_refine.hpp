#pragma once
// ROLL-REFINE: rolls placed by timecode alone (origin tc_derived) are listened to against an
// overlapping placed file and moved by the residual the audio shows, when the evidence clears
// the window floors. Three phases of decreasing trust decide which counterparts a roll may be
// measured against; in phase 3 a measurement only moves a roll when an independent refinement
// of the same lane against the reference file agrees with it (the REFINE-P3 witness rule).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "records/file_metadata.hpp"
#include "sync/engine_lookups.hpp"
#include "sync/sync_lane.hpp"
#include "sync/unread_audio.hpp"
#include "records/sync_result.hpp"

namespace tobrel::sync {

using RollRefinements = std::map<std::string, RollRefinement>;

// Which counterparts a roll may be measured against.
//   mode 0 (phase 1): files of lanes other than the reference lane whose pair verdict with the
//     reference lane is verified, tc_disagrees or phat_placed;
//   mode 1 (phase 2): files of the reference lane that are the partner, or that were refined
//     against another file than this roll;
//   mode 2 (phase 3): files of the reference lane that are the partner, or that were not
//     refined against this roll.
struct RefinePolicy {
  uint8_t mode = 0;
  std::optional<std::string> partner;       // the reference file; always acceptable in modes 1, 2
  std::string roll_path;
  const RollRefinements* refinements = nullptr;  // refinements so far (modes 1 and 2)
};

// Measures one roll against its eligible counterpart with the largest overlap (at least 10 s;
// ties go to the path that sorts first) over a window of at most 120 s centred in the overlap.
// Answers the refinement when ncc >= 0.45 and prominence >= 6; logs every outcome. A file whose
// sound could not be read goes to unread_audio.
std::optional<RollRefinement> run_roll_refine(const media::FileMetadata& roll, uint8_t phase,
                                              const RefinePolicy& policy, const Placements& placements,
                                              const std::vector<media::FileMetadata>& files,
                                              const LaneOffsets& lane_offsets, const LaneVerdicts& lane_verdicts,
                                              const std::string& reference_lane_id,
                                              const std::set<std::string>& sequential_files,
                                              UnreadAudio* unread_audio = nullptr);

// The parts of the engine's state the refinement phases read and change.
struct RefineState {
  Placements& placements;                         // offsets of refined rolls move
  const std::vector<media::FileMetadata>& files;  // the input records
  const std::vector<SyncLane>& lanes;             // lane order
  const LaneOffsets& lane_offsets;
  const LaneVerdicts& lane_verdicts;
  const std::string& reference_lane_id;
  const std::set<std::string>& sequential_files;  // placed one after another by Pass 5
  RollRefinements& roll_refinements;              // filled; becomes the result's roll_refinements
  UnreadAudio* unread_audio = nullptr;            // where files whose sound could not be read go
};

// Phase 1 (later rolls of the reference lane), phase 2 (lanes tied to the reference lane by
// timecode), phase 3 (their rolls still unrefined, under the witness rule); each phase's
// refinements are applied after all its measurements. Ends with the "[ROLL-REFINE] pass
// complete" summary line.
void run_refine_phases(RefineState& state);

// The witness rule for a phase-3 refinement r of roll_path (on lane_id): the refinements of
// other files of the same lane against the reference file, not themselves corroborated, in path
// order. The first that disagrees by at least the smaller of the two shifts vetoes r; otherwise
// the first that agrees corroborates it. Answers r with corroborated_by set, or nothing (logged).
std::optional<RollRefinement> refine_p3_witness(const std::string& roll_path, const std::string& lane_id,
                                                RollRefinement r, const std::string& reference_file,
                                                const RollRefinements& refinements,
                                                const std::vector<media::FileMetadata>& files);

}  // namespace tobrel::sync
