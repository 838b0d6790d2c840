/*
 * Finds how far one signal is shifted against another by phase correlation. The gcc_phat_prepare
 * overloads pad both signals to one power-of-two length, compute or reuse their spectra, whiten
 * the cross spectrum and invert it. gcc_phat_peak then searches that curve within a lag window, so
 * one prepared correlation can be searched several times. A positive lag means that a's sound
 * comes that much later in b. PhatCorrelation refers to the caller's samples, which must outlive
 * the search. FFTW plans are shared by the process under a lock, while scratch buffers belong to
 * one thread.
 */
#include "sync/gcc_phat.hpp"

#include <fftw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>

#include "common/score_ties.hpp"
#include "common/test_seam.hpp"

namespace tobrel::sync {

namespace {

using cfloat = std::complex<float>;

// 1,048,576 points. As lengths are powers of two, a pair gets here once len_a + len_b - 1 exceeds
// 524,288. From this length on plans may use several threads, and the uncached gcc_phat_prepare
// runs its two forward transforms side by side.
constexpr uint64_t k_parallel_fft_len = uint64_t{1} << 20;

// Receives the correlation right after the inverse transform, before a peak is searched, and may
// change it in place.
TestSeamOf<std::span<float>> g_correlation_seam;
constexpr int k_fft_threads = 4;

// FFTW's planner is not thread-safe; executing a plan on other (equally aligned) buffers is.
struct PlanPair {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
};

// Makes the two plans of a length on first use and keeps them for the life of the process. Map
// nodes do not move, so the returned reference stays good after the lock is released, even while
// another thread adds a length.
const PlanPair& plans_for(uint64_t n) {
  static std::mutex lock;
  static auto* plans = new std::map<uint64_t, PlanPair>();
  std::lock_guard g(lock);
  auto it = plans->find(n);
  if (it != plans->end()) return it->second;
  // FFTW wants its thread support set up before a thread count is chosen; if that fails, plans
  // stay single-threaded.
  static const bool threads_ready = fftwf_init_threads() != 0;
  // Window-sized transforms run on a few threads; small ones are not worth waking them.
  fftwf_plan_with_nthreads(threads_ready && n >= k_parallel_fft_len ? k_fft_threads : 1);
  // These buffers serve planning only. They come from fftwf_malloc like the ones used later,
  // because a plan may run on other arrays only if their alignment matches.
  auto* real = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
  auto* spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
  PlanPair p;
  int len = static_cast<int>(n);
  // FFTW_DESTROY_INPUT lets a transform overwrite its source. forward_into therefore refills real
  // on each call, and the inverse reads the scratch cross buffer, not a cached spectrum.
  p.forward = fftwf_plan_dft_r2c_1d(len, real, spectrum, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  p.inverse = fftwf_plan_dft_c2r_1d(len, spectrum, real, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  fftwf_free(real);
  fftwf_free(spectrum);
  return plans->emplace(n, p).first->second;
}

template <class T>
std::unique_ptr<T[], FloatBufferFree> fftw_buffer(size_t count) {
  return std::unique_ptr<T[], FloatBufferFree>(static_cast<T*>(fftwf_malloc(sizeof(T) * count)));
}

// Per-thread scratch for one size: fresh memory is slow to touch, and the engine correlates
// many pairs of one size in a row.
struct Scratch {
  uint64_t n = 0;
  std::unique_ptr<float[], FloatBufferFree> real;
  Spectrum spec_a, spec_b, cross;

  void fit(uint64_t size) {
    // A change of size replaces the four buffers, so pointers taken from scratch hold only until
    // the same thread asks for another size.
    if (n == size) return;
    n = size;
    real = fftw_buffer<float>(n);
    spec_a = fftw_buffer<cfloat>(n / 2 + 1);
    spec_b = fftw_buffer<cfloat>(n / 2 + 1);
    cross = fftw_buffer<cfloat>(n / 2 + 1);
  }
};

Scratch& scratch(uint64_t n) {
  thread_local Scratch s;
  s.fit(n);
  return s;
}

void forward_into(std::span<const double> x, uint64_t n, float* real, cfloat* spectrum) {
  std::transform(x.begin(), x.end(), real, [](double v) { return static_cast<float>(v); });
  // The zeros keep the circular correlation from wrapping one signal's end onto the other's start.
  // x must not be longer than n.
  std::fill(real + x.size(), real + n, 0.0f);
  fftwf_execute_dft_r2c(plans_for(n).forward, real, reinterpret_cast<fftwf_complex*>(spectrum));
}

Spectrum forward(std::span<const double> x, uint64_t n) {
  Spectrum spectrum = fftw_buffer<cfloat>(n / 2 + 1);
  forward_into(x, n, scratch(n).real.get(), spectrum.get());
  return spectrum;
}

double energy(std::span<const double> x) {
  double e = 0.0;
  for (double v : x) e += v * v;
  return e;
}

PhatCorrelation start(std::span<const double> a, std::span<const double> b, double sample_rate) {
  PhatCorrelation c;
  c.a = a;
  c.b = b;
  c.sample_rate = sample_rate;
  if (a.empty() || b.empty()) return c;
  // Empty input has to be turned away before this call, since phat_fft_len subtracts 1 from an
  // unsigned sum. The early returns leave fft_len unset, and the prepare functions stop when it is
  // 0.
  uint64_t n = phat_fft_len(a.size(), b.size());
  if (n > k_max_fft_len) {
    c.oversized = true;
    return c;
  }
  c.fft_len = n;
  c.energy_a = energy(a);
  c.energy_b = energy(b);
  return c;
}

void whiten_and_invert(PhatCorrelation& c, const cfloat* fa, const cfloat* fb) {
  const uint64_t n = c.fft_len;
  const uint64_t bins = n / 2 + 1;
  auto& s = scratch(n);
  // The inverse is unnormalised; its 1/n is folded into the whitening.
  const float scale = 1.0f / static_cast<float>(n);
  cfloat* cross = s.cross.get();
  for (uint64_t k = 0; k < bins; ++k) {
    // Conjugating a's side sets the sign of the lag: the peak falls where b[j + lag] matches a[j].
    cfloat r = std::conj(fa[k]) * fb[k];
    // Dividing by the magnitude keeps only the phase: 3+4i has magnitude 5 and becomes 0.6+0.8i,
    // times 1/n. Identical signals with energy in every bin thus add up to about 1 at lag 0. The
    // small constant turns an empty bin into 0 instead of a division by zero.
    float m = std::hypot(r.real(), r.imag()) + 1e-10f;
    cross[k] = r * (scale / m);
  }
  c.corr = FloatBuffer(n);
  fftwf_execute_dft_c2r(plans_for(n).inverse, reinterpret_cast<fftwf_complex*>(cross), c.corr.data());
  g_correlation_seam.run(std::span<float>(c.corr.data(), n));
}

int64_t saturating(double v) {
  if (std::isnan(v)) return 0;
  // Casting a double outside the int64 range is undefined, so the limits apply just below 2^63,
  // about 9.22e18.
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::string window_text(const std::optional<LagWindow>& w) {
  if (!w) return "None";
  auto num = [](double v) {
    if (std::isnan(v)) return std::string("NaN");
    std::string s = fmt::format("{}", v);
    // Whole numbers get a decimal point, so a window of (-5, 2.5) reads "Some((-5.0, 2.5))".
    if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
  };
  return fmt::format("Some(({}, {}))", num(w->first), num(w->second));
}

}  // namespace

void FloatBufferFree::operator()(void* p) const { fftwf_free(p); }

void set_correlation_seam_for_tests(std::function<void(std::span<float>)> hook) {
  g_correlation_seam.set(std::move(hook));
}

FloatBuffer::FloatBuffer(size_t n) : data_(fftw_buffer<float>(n)), size_(n) {}

uint64_t phat_fft_len(size_t len_a, size_t len_b) {
  // The full correlation has len_a + len_b - 1 lags, and each needs its own slot: 1000 and 500
  // samples need 1499, which gives 2048.
  uint64_t need = std::max<uint64_t>(2, uint64_t{len_a} + len_b - 1);
  uint64_t n = 2;
  while (n < need) n <<= 1;
  return n;
}

std::vector<PhatBlock> phat_blocks(std::span<const double> b, size_t a_len) {
  // The longest block that still fits k_max_fft_len together with a. The min keeps the subtraction
  // from wrapping when a alone is longer than that; max_block is then 1.
  const size_t max_block = static_cast<size_t>(k_max_fft_len) + 1 - std::min<size_t>(a_len, k_max_fft_len);
  // If max_block is no longer than a, the step below would be zero or wrap, so b goes out whole
  // and start decides whether it is oversized.
  if (b.size() <= max_block || max_block <= a_len) return {{0, b}};
  std::vector<PhatBlock> blocks;
  // Neighbouring blocks overlap by a_len samples, so any stretch of b as long as a lies whole in
  // some block. With max_block 10, a_len 4 and 20 samples in b, blocks start at 0, 6 and 12, the
  // last with 8 samples.
  const size_t step = max_block - a_len;
  for (size_t start = 0;; start += step) {
    const size_t len = std::min(max_block, b.size() - start);
    blocks.push_back({start, b.subspan(start, len)});
    if (start + len >= b.size()) break;
  }
  return blocks;
}

const std::complex<float>* PhatSpectra::get(const std::string& key, std::span<const double> x, uint64_t fft_len) {
  // The samples are not part of the cache key, so a key must keep naming the same samples for as
  // long as the cache lives. No lock is taken here.
  auto& slot = spectra_[{key, fft_len}];
  if (!slot) slot = forward(x, fft_len);
  return slot.get();
}

PhatCorrelation gcc_phat_prepare(std::span<const double> a, std::span<const double> b, double sample_rate) {
  auto c = start(a, b, sample_rate);
  if (c.fft_len == 0) return c;
  auto& s = scratch(c.fft_len);
  if (c.fft_len >= k_parallel_fft_len) {
    // Window-sized runs: the two forward transforms are independent; the same plan gives the
    // same spectra on either thread.
    FloatBuffer real_b(c.fft_len);
    // The task gets its own real buffer because s.real is in use on this thread, and it writes
    // into this thread's spec_b through s. job.get() must come before whitening, which reads both
    // spectra.
    auto job = std::async(std::launch::async, [&] { forward_into(b, c.fft_len, real_b.data(), s.spec_b.get()); });
    forward_into(a, c.fft_len, s.real.get(), s.spec_a.get());
    job.get();
  } else {
    forward_into(a, c.fft_len, s.real.get(), s.spec_a.get());
    forward_into(b, c.fft_len, s.real.get(), s.spec_b.get());
  }
  whiten_and_invert(c, s.spec_a.get(), s.spec_b.get());
  return c;
}

PhatCorrelation gcc_phat_prepare(std::span<const double> a, std::span<const double> b, double sample_rate,
                                 PhatSpectra& spectra, const std::string& key_a, const std::string& key_b) {
  auto c = start(a, b, sample_rate);
  if (c.fft_len == 0) return c;
  const auto* fa = spectra.get(key_a, a, c.fft_len);
  const auto* fb = spectra.get(key_b, b, c.fft_len);
  whiten_and_invert(c, fa, fb);
  return c;
}

PhatCorrelation gcc_phat_prepare(std::span<const double> a, std::span<const double> b, double sample_rate,
                                 PhatSpectra& spectra, const std::string& key_b) {
  auto c = start(a, b, sample_rate);
  if (c.fft_len == 0) return c;
  // Only b is cached, which suits one b correlated with many different a; a's spectrum lives in
  // scratch and is overwritten by a later call.
  const auto* fb = spectra.get(key_b, b, c.fft_len);
  auto& s = scratch(c.fft_len);
  forward_into(a, c.fft_len, s.real.get(), s.spec_a.get());
  whiten_and_invert(c, s.spec_a.get(), fb);
  return c;
}

PhatPeak gcc_phat_peak(const PhatCorrelation& c, std::optional<LagWindow> window, std::vector<std::string>& debug) {
  const auto len_a = static_cast<int64_t>(c.a.size()), len_b = static_cast<int64_t>(c.b.size());
  if (len_a == 0 || len_b == 0) {
    debug.push_back(fmt::format("[GCC-PHAT] empty input (sig_a_len={}, sig_b_len={}) — returning zero", len_a, len_b));
    return {};
  }
  if (c.oversized) {
    debug.push_back(fmt::format("[GCC-PHAT] input too long (sig_a_len={}, sig_b_len={}, fft={} > {}) — returning zero",
                                len_a, len_b, phat_fft_len(c.a.size(), c.b.size()), k_max_fft_len));
    return {};
  }
  // At the lowest lag a's last sample meets b's first, at the highest a's first meets b's last:
  // 1000 and 500 samples allow -999 to 499.
  const int64_t min_lag = 1 - len_a, max_lag = len_b - 1;
  int64_t from = min_lag, to = max_lag;
  if (window) {
    auto [lo, hi] = *window;
    // Seconds are rounded outwards, so no requested lag is lost: at 1000 Hz, -0.0105 to 0.0204 s
    // becomes -11 to 21. A NaN bound leaves at most a single lag.
    int64_t lower = std::isfinite(lo) ? saturating(std::floor(lo * c.sample_rate)) : (lo == -INFINITY ? min_lag : max_lag);
    int64_t upper = std::isfinite(hi) ? saturating(std::ceil(hi * c.sample_rate)) : (hi == INFINITY ? max_lag : min_lag);
    from = std::max(lower, min_lag);
    to = std::min(upper, max_lag);
  }
  if (to < from) {
    debug.push_back(fmt::format("[GCC-PHAT] empty search range after clipping: requested={} valid=[{}, {}] clipped=[{}, {}] → returning zero",
                                window_text(window), min_lag, max_lag, from, to));
    return {};
  }
  const auto n = static_cast<int64_t>(c.fft_len);
  // A negative lag is stored from the end of the buffer: with n = 2048, lag -3 is at index 2045.
  auto at = [&](int64_t lag) { return static_cast<double>(c.corr[static_cast<size_t>(lag >= 0 ? lag : lag + n)]); };
  // Negative lags sit at the top of the buffer, non-negative ones at the bottom: two plain scans.
  double top = at(from);
  for (int64_t lag = from; lag <= std::min<int64_t>(to, -1); ++lag)
    top = std::max(top, static_cast<double>(c.corr[static_cast<size_t>(lag + n)]));
  for (int64_t lag = std::max<int64_t>(from, 0); lag <= to; ++lag)
    top = std::max(top, static_cast<double>(c.corr[static_cast<size_t>(lag)]));
  // Peaks within the tolerance of the highest are one height (the transform's last bits differ
  // between processors): the most negative lag among them wins. Only a lag at least as high as
  // its neighbours is a peak, so the flank of the highest one never stands in for it.
  int64_t best = from;
  for (int64_t lag = from; lag <= to; ++lag) {
    const double v = at(lag);
    if (v < top - scores::k_correlation_tolerance) continue;
    // Neighbours outside the search range are not consulted, so a lag at its edge can still count
    // as a peak.
    if ((lag > from && at(lag - 1) > v) || (lag < to && at(lag + 1) > v)) continue;
    best = lag;
    break;
  }
  const double peak = at(best);
  double delta = 0.0;
  // The sub-sample step needs a neighbour on both sides within the range; at an edge the lag stays
  // whole.
  if (from < best && best < to && min_lag < best && best < max_lag) {
    double y0 = at(best - 1), y2 = at(best + 1);
    double d = y0 - 2 * peak + y2;
    // The vertex of the parabola through the three heights: 0.4, 0.9 and 0.6 give d = -0.8 and
    // delta = -0.2 / -1.6 = 0.125, towards the higher neighbour. A flat top keeps 0.
    if (std::fabs(2 * d) > 1e-12) delta = std::clamp((y0 - y2) / (2 * d), -0.5, 0.5);
  }
  PhatPeak out;
  out.lag_samples = static_cast<double>(best) + delta;
  out.ncc = std::clamp(peak, 0.0, 1.0);

  // The plain correlation at the whole-sample lag, divided by the energies of the full signals,
  // goes only into the debug line; the returned ncc is the whitened peak height.
  double dot = 0.0;
  if (best >= 0)
    for (int64_t j = 0; j < len_a && j + best < len_b; ++j) dot += c.a[j] * c.b[j + best];
  else
    for (int64_t j = -best; j < len_a && j + best < len_b; ++j) dot += c.a[j] * c.b[j + best];
  double root = std::sqrt(c.energy_a * c.energy_b);
  double raw_ncc = root > 1e-10 ? std::clamp(dot / root, 0.0, 1.0) : 0.0;
  const double sr = c.sample_rate;
  debug.push_back(fmt::format(
      "[GCC-PHAT] sig_a={} ({:.3f}s) sig_b={} ({:.3f}s) fft={} | search_lag=[{}, {}] | peak_int={} ({:+.3f}s) phat_h={:.6f} sub_d={:+.4f} | sub_lag={:+.3f}samp ({:+.3f}ms) raw_R={:.6f} raw_ncc_diag={:.4f} ncc={:.4f} method=gcc_phat",
      len_a, len_a / sr, len_b, len_b / sr, c.fft_len, from, to, best, best / sr, peak, delta, out.lag_samples,
      out.lag_samples / sr * 1000, dot, raw_ncc, out.ncc));
  return out;
}

}  // namespace tobrel::sync
