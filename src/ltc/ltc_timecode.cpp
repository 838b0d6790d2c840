// The file-start timecode: every decoded frame implies where frame 0 of the file lies; the
// windows must agree within a frame at one of the candidate rates.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ltc/ltc.hpp"

namespace tobrel::ltc {

namespace {

constexpr double k_rate_23976 = 24000.0 / 1001.0;
constexpr double k_rate_2997 = 30000.0 / 1001.0;
constexpr double k_candidates[] = {k_rate_23976, 24.0, 25.0, k_rate_2997, 30.0};
constexpr int64_t k_df_day_frames = 2589408;  // 24 hours of 29.97 drop-frame frames

int64_t tc_frame_count(const LtcFrame& f, uint32_t nominal, bool drop_frame) {
  int64_t h = f.hours, m = f.minutes, s = f.seconds, fr = f.frames;
  if (!drop_frame) return nominal * (h * 3600 + m * 60 + s) + fr;
  int64_t total_minutes = 60 * h + m;
  return 108000 * h + 1800 * m + 30 * s + fr - 2 * (total_minutes - total_minutes / 10);
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

std::string label_text(int64_t n, uint32_t nominal, bool drop_frame) {
  if (drop_frame) {
    int64_t d = n / 17982, m = n % 17982;
    n += 18 * d + (m > 2 ? 2 * ((m - 2) / 1798) : 0);
  }
  int64_t secs = n / nominal;
  return fmt::format("{:02}:{:02}:{:02}{}{:02}", (secs / 3600) % 24, (secs / 60) % 60, secs % 60,
                     drop_frame ? ';' : ':', n - secs * nominal);
}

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
  uint32_t nominal = max_frame < 24 ? 24 : (max_frame < 25 ? 25 : 30);
  if (any_set && any_clear) return std::nullopt;
  bool drop_frame = any_set && nominal == 30;

  std::optional<LtcFileStart> best;
  bool best_matches = false;
  for (double rate : k_candidates) {
    if (std::lround(rate) != nominal) continue;
    if (drop_frame && rate == 30.0) continue;
    std::vector<double> medians;
    for (auto* w : distinct) {
      std::vector<double> implied;
      implied.reserve(w->frames.size());
      for (const auto& f : w->frames)
        implied.push_back(static_cast<double>(tc_frame_count(f, nominal, drop_frame)) -
                          (w->window_start + static_cast<double>(f.position) / k_window_rate) * rate);
      std::sort(implied.begin(), implied.end());
      medians.push_back(implied[implied.size() / 2]);
    }
    auto [lo, hi] = std::minmax_element(medians.begin(), medians.end());
    double spread = *hi - *lo;
    if (!(spread <= 1.0) || !std::isfinite(spread)) continue;
    double mean = 0.0;
    for (double m : medians) mean += m;
    mean /= static_cast<double>(medians.size());
    int64_t day = drop_frame ? k_df_day_frames : int64_t{nominal} * 86400;
    int64_t n = floor_mod(static_cast<int64_t>(std::llround(mean)), day);

    bool matches = file_rate && std::fabs(*file_rate - rate) < 0.01;
    bool better = !best || (matches && !best_matches) ||
                  (matches == best_matches && spread < best->spread_frames);
    if (!better) continue;
    best = LtcFileStart{label_text(n, nominal, drop_frame), mean, rate, distinct.size(), spread,
                        nominal, drop_frame};
    best_matches = matches;
  }
  return best;
}

}  // namespace tobrel::ltc
