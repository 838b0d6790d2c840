#include "sync/long_pair.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/score_ties.hpp"
#include "sync/mst_audio.hpp"

namespace tobrel::sync {

namespace {

// Agreeing segments must include one whose peak is clearly its own: random peaks stand only a few
// percent above the next one.
constexpr double k_agreeing_prominence = 1.5;
// Below this RMS a segment is silence and says nothing.
constexpr double k_silent_rms = 1e-4;

struct Block {
  size_t start = 0;
  std::span<const double> run;
  std::string key;
};

// The longer run in transform-sized pieces, each with its own spectrum key.
std::vector<Block> blocks_of(std::span<const double> y, size_t seg_len, const std::string& key) {
  const auto pieces = phat_blocks(y, seg_len);
  if (pieces.size() == 1) return {{0, y, key}};
  std::vector<Block> blocks;
  for (const auto& p : pieces) blocks.push_back({p.start, p.run, fmt::format("{}#{}", key, p.start)});
  return blocks;
}

double rms(std::span<const double> x) {
  double e = 0.0;
  for (double v : x) e += v * v;
  return x.empty() ? 0.0 : std::sqrt(e / static_cast<double>(x.size()));
}

// Where segment seg (starting at at_secs in the shorter run) sits in the longer run: lag_secs is
// that place less at_secs. m_window bounds lag_secs.
std::optional<SegmentLag> search_segment(std::span<const double> seg, double at_secs, const std::vector<Block>& blocks,
                                         double rate, std::optional<LagWindow> m_window, PhatSpectra& spectra) {
  std::vector<std::string> debug;
  std::vector<PhatCorrelation> corrs;
  std::vector<LagWindow> windows;
  double best_height = -1.0, best_place = 0.0;
  for (const auto& b : blocks) {
    const double shift = at_secs - static_cast<double>(b.start) / rate;  // place in block = lag + shift
    LagWindow w{-INFINITY, INFINITY};
    if (m_window) w = {m_window->first + shift, m_window->second + shift};
    corrs.push_back(gcc_phat_prepare(seg, b.run, rate, spectra, b.key));
    windows.push_back(w);
    const auto peak = gcc_phat_peak(corrs.back(), w, debug);
    // A later block (they overlap) wins only by more than the transform's rounding.
    if (corrs.back().fft_len == 0 || !scores::clearly_above(peak.ncc, best_height, scores::k_correlation_tolerance))
      continue;
    best_height = peak.ncc;
    best_place = static_cast<double>(b.start) / rate + peak.lag_samples / rate;
  }
  if (best_height <= 0.0) return std::nullopt;
  double competitor = 0.0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const double local = best_place - static_cast<double>(blocks[i].start) / rate;
    const auto [lo, hi] = windows[i];
    if (local - k_competitor_exclusion_secs > lo)
      competitor = std::max(competitor,
                            gcc_phat_peak(corrs[i], LagWindow{lo, local - k_competitor_exclusion_secs}, debug).ncc);
    if (local + k_competitor_exclusion_secs < hi)
      competitor = std::max(competitor,
                            gcc_phat_peak(corrs[i], LagWindow{local + k_competitor_exclusion_secs, hi}, debug).ncc);
  }
  SegmentLag s;
  s.at_secs = at_secs;
  s.lag_secs = best_place - at_secs;
  s.height = best_height;
  s.prominence = competitor > 1e-9 ? std::min(best_height / competitor, 999.0) : 999.0;
  return s;
}

// Prominences are ratios of two heights: equal up to the heights' rounding, in proportion.
double prominence_tolerance(double prominence) {
  return scores::k_correlation_tolerance * std::max(1.0, std::fabs(prominence));
}

struct Line {
  double offset = 0.0, slope = 0.0;  // lag = offset + slope * at
};

// The line through the most segments (ties: the greater summed prominence); marks them.
Line agreeing_line(std::vector<SegmentLag>& segs) {
  std::vector<size_t> best;
  double best_weight = -1.0;
  Line best_line;
  auto consider = [&](Line l) {
    std::vector<size_t> in;
    double weight = 0.0;
    for (size_t k = 0; k < segs.size(); ++k)
      if (std::fabs(segs[k].lag_secs - (l.offset + l.slope * segs[k].at_secs)) <= k_segment_agreement_secs) {
        in.push_back(k);
        weight += segs[k].prominence;
      }
    if (in.size() > best.size() ||
        (in.size() == best.size() && scores::clearly_above(weight, best_weight, prominence_tolerance(best_weight)))) {
      best = std::move(in);
      best_weight = weight;
      best_line = l;
    }
  };
  for (size_t i = 0; i < segs.size(); ++i) {
    consider({segs[i].lag_secs, 0.0});
    for (size_t j = i + 1; j < segs.size(); ++j) {
      const double dt = segs[j].at_secs - segs[i].at_secs;
      if (std::fabs(dt) < 1e-9) continue;
      const double slope = (segs[j].lag_secs - segs[i].lag_secs) / dt;
      if (std::fabs(slope) <= k_max_drift) consider({segs[i].lag_secs - slope * segs[i].at_secs, slope});
    }
  }
  for (size_t k : best) segs[k].agrees = true;
  if (best.size() < 2) return best_line;
  // Least squares over the agreeing segments.
  double st = 0, sl = 0, stt = 0, stl = 0;
  const auto n = static_cast<double>(best.size());
  for (size_t k : best) {
    st += segs[k].at_secs;
    sl += segs[k].lag_secs;
    stt += segs[k].at_secs * segs[k].at_secs;
    stl += segs[k].at_secs * segs[k].lag_secs;
  }
  const double den = n * stt - st * st;
  if (std::fabs(den) < 1e-12) return best_line;
  const double slope = (n * stl - st * sl) / den;
  return {(sl - slope * st) / n, slope};
}

}  // namespace

bool short_pair(size_t len_a, size_t len_b, double sample_rate) {
  const auto limit = static_cast<size_t>(std::llround(k_short_run_secs * sample_rate));
  return len_a <= limit && len_b <= limit;
}

LongPairMeasurement measure_long_pair(std::span<const double> a, std::span<const double> b, double sample_rate,
                                      std::optional<LagWindow> window, PairHead head, PhatSpectra& spectra,
                                      const std::string& key_a, const std::string& key_b) {
  LongPairMeasurement m;
  if (a.empty() || b.empty()) return m;
  m.a_is_shorter = a.size() <= b.size();
  const auto x = m.a_is_shorter ? a : b;
  const auto y = m.a_is_shorter ? b : a;
  // The lag of the pair is the shorter run's lag when it is a, the opposite when it is b.
  const double sign = m.a_is_shorter ? 1.0 : -1.0;
  std::optional<LagWindow> m_window;
  if (window) m_window = m.a_is_shorter ? *window : LagWindow{-window->second, -window->first};

  const auto seg_len = static_cast<size_t>(std::llround(k_segment_secs * sample_rate));
  std::vector<size_t> starts;
  size_t len = x.size();
  if (x.size() <= seg_len + seg_len / 2) {
    starts.push_back(0);
  } else {
    len = seg_len;
    const size_t count = std::min(k_max_segments, x.size() / seg_len);
    for (size_t k = 0; k < count; ++k) starts.push_back(count == 1 ? 0 : k * (x.size() - seg_len) / (count - 1));
  }
  const auto blocks = blocks_of(y, len, m.a_is_shorter ? key_b : key_a);
  for (size_t start : starts) {
    const auto seg = x.subspan(start, len);
    if (rms(seg) < k_silent_rms) continue;
    if (auto s = search_segment(seg, static_cast<double>(start) / sample_rate, blocks, sample_rate, m_window, spectra))
      m.segments.push_back(*s);
  }
  if (m.segments.empty()) return m;

  const Line line = agreeing_line(m.segments);
  const SegmentLag* best = nullptr;
  for (const auto& s : m.segments)
    if (s.agrees) {
      ++m.agreeing;
      if (!best || scores::clearly_above(s.prominence, best->prominence, prominence_tolerance(best->prominence))) best = &s;
    }
  m.prominence = best ? best->prominence : 0.0;
  m.drift = line.slope;
  m.accepted = best && ((m.agreeing >= 2 && m.prominence >= k_agreeing_prominence) ||
                        m.prominence >= k_lone_segment_prominence);

  const bool head_is_longer = (head == PairHead::a) != m.a_is_shorter;
  const double head_lag = head_is_longer ? line.offset / (1.0 + line.slope) : line.offset;
  m.peak.lag_samples = sign * head_lag * sample_rate;
  if (!m.accepted) return m;

  // The height that says how alike the two sounds are: the best agreeing segment against only the
  // stretch of the longer run it lies in, as two short clips would be measured.
  const auto from = static_cast<size_t>(std::llround(best->at_secs * sample_rate));
  const auto seg = x.subspan(from, std::min(len, x.size() - from));
  const double place = best->at_secs + best->lag_secs;
  const double y0 = std::max(0.0, place - 1.0);
  const auto y_from = std::min(static_cast<size_t>(std::llround(y0 * sample_rate)), y.size());
  const auto stretch = y.subspan(y_from, std::min(seg.size() + static_cast<size_t>(2 * sample_rate), y.size() - y_from));
  const double expected = place - static_cast<double>(y_from) / sample_rate;
  const auto local = phat_measure(seg, stretch, sample_rate, LagWindow{expected - 0.05, expected + 0.05});
  m.peak.ncc = local.ncc;
  return m;
}

std::string long_pair_text(const LongPairMeasurement& m, const std::string& a, const std::string& b) {
  std::string segs;
  for (const auto& s : m.segments)
    segs += fmt::format(" [{:.0f}s {:+.4f}s h={:.4f} p={:.1f}{}]", s.at_secs, s.lag_secs, s.height, s.prominence,
                        s.agrees ? "*" : "");
  return fmt::format("[V2 LONG-PAIR] {} ↔ {} | segments={} agreeing={} drift={:+.1f}ppm prominence={:.1f} "
                     "lag={:+.4f}s ncc={:.4f} → {}{}",
                     a, b, m.segments.size(), m.agreeing, m.drift * 1e6, m.prominence, m.peak.lag_samples / k_mst_rate,
                     m.peak.ncc, m.accepted ? "accepted" : "refused (no agreeing, prominent segments)", segs);
}

}  // namespace tobrel::sync
