#pragma once
// The sync engine: places the files of one interview group on one timeline relative to a
// reference file, with the evidence behind every position, and refuses placements whose evidence
// is weak against trusted timecode. One call per group, on a blocking-pool thread; no state is
// kept between calls, so calls for different groups may run at the same time.
#include <optional>
#include <string>
#include <vector>

#include "records/file_metadata.hpp"
#include "timebase/timebase.hpp"
#include "common/result.hpp"
#include "sync/sync_lane.hpp"
#include "records/sync_result.hpp"

namespace tobrel::sync {

struct SyncOptions {
  // False: no audio is read at all; every measurement answers "no audio" and the files are
  // placed by timecode and the fall-back rules alone (placement by timecode).
  bool read_audio = true;
};

// reference_path is only logged; the engine chooses its reference lane itself.
Result<SyncResult> run_unified_sync(const std::vector<media::FileMetadata>& files,
                                    const std::optional<std::string>& reference_path,
                                    const SyncOptions& options = {});

// Recorder lanes ("audio:…") first; the most summed minutes wins, ties to the smaller id.
std::string choose_reference_lane(const std::vector<SyncLane>& lanes);
// Every file has usable start timecode and no two start on the same millisecond.
bool lane_has_distinct_tc(const std::vector<media::FileMetadata>& files, timebase::Rate label_rate);

}  // namespace tobrel::sync
