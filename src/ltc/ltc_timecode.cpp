// The file-start timecode: every decoded frame implies where frame 0 of the file lies; the
// windows must agree within a frame at one of the candidate rates.
#include <algorithm>
#include <cmath>

#include "ltc/ltc.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::ltc {

namespace {

// Works out the timecode at the file's start from the decoded windows of one channel. Windows with
// repeated starts are dropped, then the frame numbers and flags fix the nominal rate and
// drop-frame mode. Each fitting candidate rate reduces every window to a median implied start and
// survives only if the medians agree.
constexpr double k_rate_23976 = 24000.0 / 1001.0;
constexpr double k_rate_2997 = 30000.0 / 1001.0;
constexpr double k_candidates[] = {k_rate_23976, 24.0, 25.0, k_rate_2997, 30.0};
// Division truncates toward zero, so negatives need the correction: floor_mod(-1, 25) is 24.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

}  // namespace

std::optional<LtcFileStart> ltc_file_start(std::span<const LtcWindowEvidence> evidence,
                                           std::optional<double> file_rate) {
  std::vector<const LtcWindowEvidence*> distinct;
  for (const auto& w : evidence) {
    bool seen = std::any_of(distinct.begin(), distinct.end(),
                            [&](auto* d) { return std::fabs(d->window_start - w.window_start) < 1e-6; });
    if (!seen) distinct.push_back(&w);
  }
  if (distinct.size() < 2) return std::nullopt;

  uint32_t max_frame = 0;
  bool any_set = false, any_clear = false;
  for (auto* w : distinct)
    for (const auto& f : w->frames) {
      max_frame = std::max(max_frame, f.frames);
      (f.drop_frame ? any_set : any_clear) = true;
    }
  // Frame numbers start at 0, so a highest number of 23 means 24, 24 means 25, and more means 30.
  uint32_t nominal = max_frame < 24 ? 24 : (max_frame < 25 ? 25 : 30);
  if (any_set && any_clear) return std::nullopt;
  bool drop_frame = any_set && nominal == 30;

  std::optional<LtcFileStart> best;
  bool best_matches = false;
  for (double rate : k_candidates) {
    if (std::lround(rate) != nominal) continue;
    if (drop_frame && rate == 30.0) continue;
    const timebase::Rate exact = *timebase::rate_of(rate);
    std::vector<double> medians;
    for (auto* w : distinct) {
      std::vector<double> implied;
      implied.reserve(w->frames.size());
      // At 25 fps, 01:00:11:00 is frame 90275; found 11 s into the file, or 275 frames, it implies
      // a start of 90000.
      for (const auto& f : w->frames)
        implied.push_back(static_cast<double>(
                              timebase::timecode_of_fields(f.hours, f.minutes, f.seconds, f.frames, exact, drop_frame).frame) -
                          (w->window_start + static_cast<double>(f.position) / k_window_rate) * rate);
      std::sort(implied.begin(), implied.end());
      // The median ignores a few misread frames. Each window must hold a frame, which
      // ltc_decode_window ensures by requiring two successors.
      medians.push_back(implied[implied.size() / 2]);
    }
    auto [lo, hi] = std::minmax_element(medians.begin(), medians.end());
    double spread = *hi - *lo;
    if (!(spread <= 1.0) || !std::isfinite(spread)) continue;
    double mean = 0.0;
    for (double m : medians) mean += m;
    mean /= static_cast<double>(medians.size());
    const int64_t day = timebase::timecode_of_fields(24, 0, 0, 0, exact, drop_frame).frame;
    int64_t n = floor_mod(static_cast<int64_t>(std::llround(mean)), day);

    // The tolerance separates 23.976 from 24. A match with the file's rate outranks a smaller
    // spread.
    bool matches = file_rate && std::fabs(*file_rate - rate) < 0.01;
    bool better = !best || (matches && !best_matches) ||
                  (matches == best_matches && spread < best->spread_frames);
    if (!better) continue;
    best = LtcFileStart{timebase::timecode_at(n, exact, drop_frame).text(), mean, rate, distinct.size(), spread,
                        nominal, drop_frame};
    best_matches = matches;
  }
  return best;
}

}  // namespace tobrel::ltc
