// Biphase-mark LTC decoding of one window: comparator, bit unit from the interval distribution,
// bit runs, sync words, frames and their succession.
#include <algorithm>
#include <cmath>

#include "ltc/ltc.hpp"

namespace tobrel::ltc {

namespace {

constexpr uint8_t k_sync_word[16] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
constexpr size_t k_min_run_bits = 80;
constexpr size_t k_min_crossings = 32;

struct BitRun {
  std::vector<uint8_t> bits;
  std::vector<uint64_t> positions;  // crossing where each bit's first interval begins
};

uint32_t field(const uint8_t* frame, int offset, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(frame[offset + i]) << i;
  return v;
}

// Frames of one run, with its sync and successor counts; none when the run is not LTC.
std::optional<LtcRun> decode_run(const BitRun& run) {
  const auto& bits = run.bits;
  std::vector<size_t> syncs;
  for (size_t i = 0; i + 16 <= bits.size(); ++i)
    if (ltc_sync_word_at(bits, i)) syncs.push_back(i);
  if (syncs.size() < 3) return std::nullopt;
  size_t spaced = 0;
  for (size_t k = 1; k < syncs.size(); ++k)
    if (syncs[k] - syncs[k - 1] == 80) ++spaced;
  if (spaced < 2) return std::nullopt;

  LtcRun out;
  out.sync_words = syncs.size();
  bool prev_valid = false;
  size_t prev_sync = 0;
  uint32_t prev_total = 0, prev_frames = 0;
  for (size_t s : syncs) {
    if (s < 64) continue;
    const uint8_t* f = bits.data() + (s - 64);
    uint32_t frames = field(f, 8, 2) * 10 + field(f, 0, 4);
    uint32_t seconds = field(f, 24, 3) * 10 + field(f, 16, 4);
    uint32_t minutes = field(f, 40, 3) * 10 + field(f, 32, 4);
    uint32_t hours = field(f, 56, 2) * 10 + field(f, 48, 4);
    if (frames > 29 || seconds > 59 || minutes > 59 || hours > 23) {
      prev_valid = false;
      continue;
    }
    uint32_t total = hours * 3600 + minutes * 60 + seconds;
    if (prev_valid && s - prev_sync == 80 &&
        ((total == prev_total && frames == prev_frames + 1) || (frames == 0 && total == prev_total + 1)))
      ++out.successors;
    out.frames.push_back(LtcFrame{run.positions[s - 64], hours, minutes, seconds, frames, f[10] != 0});
    prev_valid = true;
    prev_sync = s;
    prev_total = total;
    prev_frames = frames;
  }
  if (out.successors < 2) return std::nullopt;
  return out;
}

}  // namespace

double peak_magnitude(std::span<const double> samples) {
  // Four independent maxima: one running maximum would wait on its own latency every sample.
  double m[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 4 <= samples.size(); i += 4)
    for (int k = 0; k < 4; ++k) {
      double a = std::fabs(samples[i + k]);
      m[k] = a > m[k] ? a : m[k];
    }
  for (; i < samples.size(); ++i) m[0] = std::max(m[0], std::fabs(samples[i]));
  return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

std::vector<uint64_t> ltc_zero_crossings(std::span<const double> samples) {
  std::vector<uint64_t> out;
  const double peak = peak_magnitude(samples);
  if (peak < 1e-4) return out;
  const double threshold = 0.2 * peak;
  // The comparator's state only changes when the signal passes the opposite threshold, so each
  // state is a plain search for that sample.
  const size_t n = samples.size();
  size_t i = 0;
  while (i < n && std::fabs(samples[i]) <= threshold) ++i;
  if (i == n) return out;
  bool high = samples[i] > 0;
  out.reserve(n / 8);
  for (++i;;) {
    if (high)
      while (i < n && samples[i] >= -threshold) ++i;
    else
      while (i < n && samples[i] <= threshold) ++i;
    if (i == n) break;
    out.push_back(i);
    high = !high;
    ++i;
  }
  return out;
}

std::vector<uint64_t> ltc_crossing_intervals(std::span<const uint64_t> crossings) {
  std::vector<uint64_t> out;
  if (crossings.size() > 1) out.reserve(crossings.size() - 1);
  for (size_t i = 1; i < crossings.size(); ++i) out.push_back(crossings[i] - crossings[i - 1]);
  return out;
}

std::vector<IntervalClass> ltc_classify_intervals(std::span<const uint64_t> intervals, double unit) {
  std::vector<IntervalClass> out;
  out.reserve(intervals.size());
  for (uint64_t v : intervals) {
    double ratio = static_cast<double>(v) / unit;
    out.push_back(ratio < 1.5 ? IntervalClass::half_bit
                              : (ratio < 2.75 ? IntervalClass::full_bit : IntervalClass::invalid));
  }
  return out;
}

bool ltc_sync_word_at(std::span<const uint8_t> bits, size_t i) {
  if (i + 16 > bits.size()) return false;
  return std::equal(k_sync_word, k_sync_word + 16, bits.begin() + static_cast<std::ptrdiff_t>(i));
}

std::optional<LtcRun> ltc_decode_window(std::span<const double> samples) {
  auto crossings = ltc_zero_crossings(samples);
  if (crossings.size() < k_min_crossings) return std::nullopt;
  auto all = ltc_crossing_intervals(crossings);
  // The first interval starts at an arbitrary comparator state: it is not a whole bit cell.
  std::span<const uint64_t> intervals(all.data() + 1, all.size() - 1);
  if (intervals.size() < k_min_crossings) return std::nullopt;

  // Half-bit intervals come in pairs for every one bit, so with any realistic mix of ones they
  // fill the low end of the sorted intervals; the 15th percentile is one of them.
  std::vector<uint64_t> sorted(intervals.begin(), intervals.end());
  size_t at = sorted.size() * 15 / 100;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
  double unit = static_cast<double>(sorted[at]);
  if (unit < 2.0) return std::nullopt;
  auto classes = ltc_classify_intervals(intervals, unit);

  std::optional<LtcRun> best;
  BitRun run;
  auto finish = [&] {
    if (run.bits.size() >= k_min_run_bits) {
      auto decoded = decode_run(run);
      if (decoded && (!best || decoded->successors > best->successors)) best = std::move(decoded);
    }
    run.bits.clear();
    run.positions.clear();
  };
  for (size_t i = 0; i < classes.size();) {
    if (classes[i] == IntervalClass::full_bit) {
      run.bits.push_back(0);
      run.positions.push_back(crossings[i + 1]);
      i += 1;
    } else if (classes[i] == IntervalClass::half_bit && i + 1 < classes.size() &&
               classes[i + 1] == IntervalClass::half_bit) {
      run.bits.push_back(1);
      run.positions.push_back(crossings[i + 1]);
      i += 2;
    } else {
      finish();
      i += 1;
    }
  }
  finish();
  return best;
}

uint32_t ltc_max_frame_number(std::span<const LtcWindowEvidence> evidence) {
  uint32_t m = 0;
  for (const auto& w : evidence)
    for (const auto& f : w.frames) m = std::max(m, f.frames);
  return m;
}

bool is_ltc_label(std::string_view label) {
  size_t b = 0, e = label.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (b < e && space(label[b])) ++b;
  while (e > b && space(label[e - 1])) --e;
  std::string up(label.substr(b, e - b));
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto starts = [&](std::string_view p) { return up.compare(0, p.size(), p) == 0; };
  if (starts("LTC") || starts("TIMECODE") || starts("SMPTE")) return true;
  if (!starts("TC")) return false;
  return std::none_of(up.begin() + 2, up.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace tobrel::ltc
