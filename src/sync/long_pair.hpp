#pragma once
// Whole-file evidence for pairs longer than a short clip. One correlation of two long runs loses
// its peak: a camera clock 100 ppm off smears it over a third of a second in an hour, and most of
// a long file's sound is not shared at all. Instead, segments of the shorter run are searched
// through the whole longer one; segments that land on one straight line of lag against time (a
// constant offset and a constant clock drift) are the evidence, each segment's peak judged by how
// far it stands above the best competitor elsewhere in the search (its prominence). The lag is
// given at the first sample of the file the caller names the head, so a drifting clip sits where
// its head sounds.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sync/gcc_phat.hpp"

namespace tobrel::sync {

// Runs up to this long (at the whole-file rate) are still measured by one correlation.
inline constexpr double k_short_run_secs = 300.0;
inline constexpr double k_segment_secs = 30.0;
inline constexpr size_t k_max_segments = 8;
// A lone segment places a pair only when its peak stands this far above every competitor.
inline constexpr double k_lone_segment_prominence = 2.5;
// Segments agree when they lie within this of one line, whose slope (drift) is at most k_max_drift.
inline constexpr double k_segment_agreement_secs = 0.004;
inline constexpr double k_max_drift = 300e-6;

// Both runs short enough for one correlation.
bool short_pair(size_t len_a, size_t len_b, double sample_rate);

struct SegmentLag {
  double at_secs = 0.0;    // segment start in the shorter run
  double lag_secs = 0.0;   // where that sound sits in the longer run, less at_secs
  double height = 0.0;     // GCC-PHAT peak of the segment against the whole longer run
  double prominence = 0.0;
  bool agrees = false;
};

enum class PairHead { a, b };

struct LongPairMeasurement {
  // lag_samples as phat_measure gives it (positive: the shared sound is later in b), taken at the
  // head file's first sample; ncc is the peak height of the best agreeing segment against the
  // matching stretch of the longer run alone, 0 when the evidence is refused.
  PhatPeak peak;
  bool accepted = false;
  bool a_is_shorter = true;
  // Seconds of lag gained per second of the shorter run: about -1e-4 when the shorter run's clock
  // runs 100 ppm fast against the longer one's.
  double drift = 0.0;
  double prominence = 0.0;   // the best agreeing segment's
  size_t agreeing = 0;
  std::vector<SegmentLag> segments;
};

// key_a / key_b name the runs in spectra (their paths). window bounds the lag as phat_measure's
// does.
LongPairMeasurement measure_long_pair(std::span<const double> a, std::span<const double> b, double sample_rate,
                                      std::optional<LagWindow> window, PairHead head, PhatSpectra& spectra,
                                      const std::string& key_a, const std::string& key_b);

// One "[V2 LONG-PAIR]" line for the debug log.
std::string long_pair_text(const LongPairMeasurement& m, const std::string& a, const std::string& b);

}  // namespace tobrel::sync
