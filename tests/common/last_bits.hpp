#pragma once
// Computed values nudged by a relative 1e-5 (or another share): the last bits another
// processor's kernels (ONNX Runtime, FFTW, libm pick their code by instruction set) could change.
// Every value moves up, down, or each way by a pseudo-random sign, by the share of its own size
// or of the mean size of the values beside it, whichever is larger (a kernel's rounding follows the size of what it adds,
// not of the sum). The sign hangs on the seed, the value's place and its own bits, never on the
// order in which the values were made.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace tobrel::test {

inline constexpr double k_nudge_share = 1e-5;

struct Nudge {
  int direction = 0;  // +1 all up, -1 all down, 0 each way by the seed
  uint64_t seed = 0;
  double share = k_nudge_share;
};

// "up", "down" or "seed:N".
inline std::optional<Nudge> parse_nudge(std::string_view text) {
  if (text == "up") return Nudge{1, 0, k_nudge_share};
  if (text == "down") return Nudge{-1, 0, k_nudge_share};
  if (!text.starts_with("seed:") || text.size() == 5) return std::nullopt;
  uint64_t seed = 0;
  for (char c : text.substr(5)) {
    if (c < '0' || c > '9') return std::nullopt;
    seed = seed * 10 + static_cast<uint64_t>(c - '0');
  }
  return Nudge{0, seed, k_nudge_share};
}

template <class T>
void nudge_values(std::span<T> values, const Nudge& nudge) {
  static_assert(std::is_floating_point_v<T>);
  if (values.empty()) return;
  double mean = 0;
  for (T v : values) mean += std::fabs(static_cast<double>(v));
  mean /= static_cast<double>(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    int sign = nudge.direction;
    if (sign == 0) {
      uint64_t bits = 0;
      if constexpr (sizeof(T) == 4) bits = std::bit_cast<uint32_t>(values[i]);
      else bits = std::bit_cast<uint64_t>(static_cast<double>(values[i]));
      // splitmix64 of (seed, place, bits)
      uint64_t z = nudge.seed * 0x9E3779B97F4A7C15ull + i * 0xBF58476D1CE4E5B9ull + bits;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      sign = (z & 1) ? 1 : -1;
    }
    const double v = static_cast<double>(values[i]);
    values[i] = static_cast<T>(v + sign * nudge.share * std::max(std::fabs(v), mean));
  }
}

}  // namespace tobrel::test
