#pragma once
// The sync truth kit: generated shoots of the shapes documentary work brings (long takes, drifting
// camera clocks, a camera rolling through several recorder takes, many short clips across one
// take, far offsets, and clips that cannot be matched), each with every file's true start, and
// the judge that scores an engine result against them. Short variants run in the tests; the long
// ones (20 to 60 minutes) in bench/sync_truth.sh.
#include <string>
#include <vector>

#include "sync/sync_fixtures.hpp"
#include "records/sync_result.hpp"

namespace tobrel::test {

enum class TruthScale { short_takes, long_takes };

struct TruthCase {
  std::string name;
  std::vector<SyncClip> clips;
};

std::vector<TruthCase> truth_kit(TruthScale scale);

enum class TruthVerdict { within_frame, wrong, correct_refusal, missed, reference };

struct TruthRow {
  std::string file;   // file name
  double truth = 0.0;  // seconds from the reference file, when it can be matched
  bool matchable = false;
  bool placed = false;
  double placed_at = 0.0;
  double error_frames = 0.0;
  TruthVerdict verdict = TruthVerdict::missed;
};

// A file is matchable when its sound is the room's and it shares at least 10 s of it with a file
// of another lane.
bool matchable(const TruthCase& c, const SyncClip& clip);
// One row per file of the group, in clip order. A placement more than one frame (of the file's
// rate) from the truth, or of a file that cannot be matched, is wrong; a file placed with no
// evidence at all (confidence 0, the sequential fallback) counts as left for manual sync.
std::vector<TruthRow> judge(const TruthCase& c, const SyncGroup& g, const sync::SyncResult& r);
const char* verdict_text(TruthVerdict v);

}  // namespace tobrel::test
