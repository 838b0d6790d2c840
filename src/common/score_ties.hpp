#pragma once
// Decisions taken on computed scores. A model's output, a correlation or an embedding carries the
// last bits of the kernels that made it, and ONNX Runtime, FFTW and libm choose their code by the
// processor's instruction set. Two scores closer than the tolerance of their kind are the same
// score here, and the caller's own order (the earlier candidate) settles between them, so that
// every machine takes the same choice. A tolerance is a band, not a grid: two equal scores never
// fall on either side of it, however their last bits move.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <utility>

namespace tobrel::scores {

// Mean or median natural-log probabilities of a CTC emission.
inline constexpr double k_log_prob_tolerance = 1e-3;
// GCC-PHAT correlation heights (at most 1), as the sync log reports them.
inline constexpr double k_correlation_tolerance = 1e-4;
// Cosine similarities and distances of picture and text vectors, and the silhouettes made of
// them. Many clips give dense distances, so the band stays close to the rounding of the
// vectors' 32-bit values (about 1e-7 on a cosine).
inline constexpr double k_similarity_tolerance = 1e-6;

// a is higher than b by more than the tolerance.
inline bool clearly_above(double a, double b, double tolerance) { return a > b + tolerance; }
inline bool clearly_below(double a, double b, double tolerance) { return a < b - tolerance; }

// Two scores in turn: of the elements whose first score lies within its tolerance of the highest,
// the first (in the range's order) whose second score lies within its tolerance of the highest
// second score among them.
template <class It, class First, class Second>
It first_near_highest(It first, It last, First&& one, double one_tolerance, Second&& two, double two_tolerance) {
  auto top = [&](auto&& score, auto&& admitted) {
    bool any = false;
    double high = 0;
    for (It it = first; it != last; ++it) {
      const double s = score(*it);
      if (std::isnan(s) || !admitted(*it)) continue;
      if (!any || s > high) high = s;
      any = true;
    }
    return std::pair{any, high};
  };
  const auto [any_one, high_one] = top(one, [](const auto&) { return true; });
  if (!any_one) return last;
  auto near_one = [&](const auto& x) {
    const double s = one(x);
    return !std::isnan(s) && s >= high_one - one_tolerance;
  };
  const auto [any_two, high_two] = top(two, near_one);
  for (It it = first; it != last; ++it)
    if (near_one(*it)) {
      if (!any_two) return it;
      if (const double s = two(*it); !std::isnan(s) && s >= high_two - two_tolerance) return it;
    }
  return last;
}

// The first element (in the range's order) whose score lies within the tolerance of the highest
// score; NaN scores never count. `last` when there is none.
template <class It, class Score>
It first_near_highest(It first, It last, Score&& score, double tolerance) {
  return first_near_highest(first, last, score, tolerance, [](const auto&) { return 0.0; }, 0.0);
}

// The same for the lowest score (a distance).
template <class It, class Score>
It first_near_lowest(It first, It last, Score&& score, double tolerance) {
  return first_near_highest(first, last, [&](const auto& x) { return -static_cast<double>(score(x)); }, tolerance);
}

// On a range sorted by score, highest first: `each(band_first, band_last)` for every band, a band
// running from its highest score down to that less the tolerance.
template <class It, class Score, class Each>
void for_each_score_band(It first, It last, Score&& score, double tolerance, Each&& each) {
  for (It band = first; band != last;) {
    const double high = score(*band);
    It end = band;
    while (end != last && score(*end) >= high - tolerance) ++end;
    each(band, end);
    band = end;
  }
}

// Highest score first, where the scores of a band (above) are one score: the range sorted by
// score, then each band put in the caller's order. No score may be NaN.
template <class It, class Score, class Before>
void sort_by_score_bands(It first, It last, Score&& score, double tolerance, Before&& before) {
  std::stable_sort(first, last, [&](const auto& x, const auto& y) { return score(x) > score(y); });
  for_each_score_band(first, last, score, tolerance, [&](It a, It b) { std::stable_sort(a, b, before); });
}

}  // namespace tobrel::scores
