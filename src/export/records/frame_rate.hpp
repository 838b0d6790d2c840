#pragma once
// The one reading of a frame rate from the export's records (a file's `frame_rate`, a refusal's
// `fps`, a B-roll clip's rate): a rate that cannot count frames is no rate at all, so nothing
// downstream divides by it or rounds it to zero frames per second.
#include <cmath>
#include <cstdint>
#include <optional>

namespace tobrel::export_ {

inline constexpr double k_min_frame_rate = 0.5;

inline std::optional<double> usable_frame_rate(std::optional<double> rate) {
  if (!rate || !std::isfinite(*rate) || *rate < k_min_frame_rate) return std::nullopt;
  return rate;
}

// round(seconds x rate), halves away from zero: the one way a time becomes frames.
inline int64_t frames_at(double secs, double rate) { return std::llround(secs * rate); }

}  // namespace tobrel::export_
