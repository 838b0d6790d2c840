#include "sync/gcc_phat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "common/last_bits.hpp"
#include "common/test_support.hpp"

namespace tobrel::sync {
namespace {

// Band-limited noise with speech-like slow envelope, deterministic.
std::vector<double> program(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> x(n);
  double lp = 0.0;
  for (size_t i = 0; i < n; ++i) {
    lp = 0.7 * lp + 0.3 * g(gen);
    x[i] = 0.3 * lp * (1.0 + 0.5 * std::sin(static_cast<double>(i) * 0.003));
  }
  return x;
}

// x delayed by d samples (fractional through a windowed-sinc kernel).
std::vector<double> delayed(const std::vector<double>& x, double d) {
  std::vector<double> y(x.size(), 0.0);
  const int half = 32;
  for (size_t i = 0; i < y.size(); ++i) {
    double t = static_cast<double>(i) - d;
    auto c = static_cast<int64_t>(std::floor(t));
    double acc = 0.0;
    for (int64_t k = c - half; k <= c + half; ++k) {
      if (k < 0 || k >= static_cast<int64_t>(x.size())) continue;
      double u = t - static_cast<double>(k);
      double sinc = std::fabs(u) < 1e-12 ? 1.0 : std::sin(M_PI * u) / (M_PI * u);
      double w = 0.5 * (1 + std::cos(M_PI * u / (half + 1)));
      acc += x[static_cast<size_t>(k)] * sinc * w;
    }
    y[i] = acc;
  }
  return y;
}

// Jobs for the numpy reference, run in one python process.
class NumpyPeaks {
 public:
  explicit NumpyPeaks(const test::TempDir& dir) : dir_(dir) {}
  void add(const std::vector<double>& a, const std::vector<double>& b,
           std::optional<std::pair<int64_t, int64_t>> lags = std::nullopt) {
    auto n = std::to_string(count_++);
    put("a" + n, a);
    put("b" + n, b);
    jobs_ += (dir_ / ("a" + n)).string() + " " + (dir_ / ("b" + n)).string();
    if (lags) jobs_ += " " + std::to_string(lags->first) + " " + std::to_string(lags->second);
    jobs_ += "\n";
  }
  std::vector<std::pair<double, double>> run() {
    test::write_text(dir_ / "jobs.txt", jobs_);
    EXPECT_EQ(test::sh("/usr/bin/python3 '" + (test::source_dir() / "tests/sync/gcc_phat_ref.py").string() + "' '" +
                       (dir_ / "jobs.txt").string() + "' > '" + (dir_ / "out.txt").string() + "'"),
              0);
    std::istringstream in(test::read_text(dir_ / "out.txt"));
    std::vector<std::pair<double, double>> out;
    double lag, ncc;
    while (in >> lag >> ncc) out.emplace_back(lag, ncc);
    EXPECT_EQ(out.size(), count_);
    out.resize(count_);
    return out;
  }

 private:
  void put(const std::string& name, const std::vector<double>& v) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 8));
  }
  const test::TempDir& dir_;
  std::string jobs_;
  size_t count_ = 0;
};

TEST(GccPhat, DelaysAgreeWithNumpy) {
  test::TempDir dir;
  auto a = program(8000, 3);
  struct Case {
    double delay;
  } cases[] = {{0.0}, {40.0}, {-40.0}, {12.25}, {-7.5}, {33.7}, {-0.3}, {1.0}};
  PhatSpectra spectra;
  NumpyPeaks numpy(dir);
  std::vector<std::vector<double>> bs;
  for (const auto& c : cases) {
    bs.push_back(delayed(a, c.delay));
    numpy.add(a, bs.back());
  }
  auto reference = numpy.run();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto& b = bs[i];
    auto [lag, ncc] = reference[i];
    std::vector<std::string> debug;
    auto ours = gcc_phat_peak(gcc_phat_prepare(a, b, 8000.0), std::nullopt, debug);
    EXPECT_NEAR(ours.lag_samples, lag, 0.05) << c.delay;
    EXPECT_NEAR(ours.ncc, ncc, 0.01) << c.delay;
    EXPECT_NEAR(ours.lag_samples, c.delay, 0.5) << c.delay;
    EXPECT_GT(ours.ncc, 0.3) << c.delay;
    // The cached-spectrum form gives the same answer.
    auto cached = gcc_phat_peak(gcc_phat_prepare(a, b, 8000.0, spectra, "a", "b" + std::to_string(c.delay)),
                                std::nullopt, debug);
    EXPECT_DOUBLE_EQ(cached.lag_samples, ours.lag_samples);
  }
  EXPECT_EQ(spectra.size(), 1u + std::size(cases));

  // Swapped arguments give the opposite lag.
  auto b = delayed(a, 40.0);
  std::vector<std::string> debug;
  EXPECT_NEAR(gcc_phat_peak(gcc_phat_prepare(b, a, 8000.0), std::nullopt, debug).lag_samples, -40.0, 0.05);
}

TEST(GccPhat, WindowsAgreeWithNumpy) {
  test::TempDir dir;
  auto a = program(4000, 9);
  auto b = delayed(a, 25.4);
  auto c = gcc_phat_prepare(a, b, 8000.0);
  struct Case {
    double lo, hi;
    int64_t lo_lag, hi_lag;
  } cases[] = {{-1.0, 1.0, -8000, 8000}, {0.0, 0.002, 0, 16}, {-0.004, 0.0, -32, 0}, {0.0031, 0.0032, 24, 26}};
  NumpyPeaks numpy(dir);
  for (const auto& w : cases) numpy.add(a, b, std::pair{w.lo_lag, w.hi_lag});
  auto reference = numpy.run();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& w = cases[i];
    std::vector<std::string> debug;
    auto ours = gcc_phat_peak(c, LagWindow{w.lo, w.hi}, debug);
    auto [lag, ncc] = reference[i];
    EXPECT_NEAR(ours.lag_samples, lag, 0.05) << w.lo << ".." << w.hi;
    EXPECT_NEAR(ours.ncc, ncc, 0.01);
  }
  // A peak at the edge of the window is not refined.
  std::vector<std::string> debug;
  auto c2 = gcc_phat_prepare(a, delayed(a, 30.4), 8000.0);
  EXPECT_EQ(gcc_phat_peak(c2, LagWindow{0.0, 29.9 / 8000}, debug).lag_samples, 30.0);
  EXPECT_NE(gcc_phat_peak(c2, std::nullopt, debug).lag_samples, 30.0);
  // The whole window (-1, 1) s clips to the valid lags of these short runs.
  gcc_phat_peak(c, LagWindow{-1.0, 1.0}, debug);
  EXPECT_NE(debug.back().find("search_lag=[-3999, 3999]"), std::string::npos) << debug.back();
}

// A correlation with two peaks of one height, 100 and 356 samples late (two copies of a sound in
// b whitens to that): only the transform's last bits tell them apart. With every value nudged by
// a relative 1e-5 the answer is still the most negative lag of the two, and a flank of the
// highest peak never stands in for it.
TEST(GccPhat, PeaksOfOneHeightTakeTheMostNegativeLagWhateverTheLastBits) {
  const auto a = program(4000, 5), b = program(4456, 6);
  for (uint64_t seed = 0; seed <= 20; ++seed) {
    set_correlation_seam_for_tests([seed](std::span<float> v) {
      for (size_t i = 0; i < v.size(); ++i) v[i] = 0.01f * static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
      for (size_t at : {100, 356}) {
        v[at - 1] = v[at + 1] = 0.59995f;  // a broad top: its flanks are within the tolerance too
        v[at] = 0.6f;
      }
      if (seed > 0) test::nudge_values(v, test::Nudge{0, seed});
    });
    std::vector<std::string> debug;
    const auto peak = gcc_phat_peak(gcc_phat_prepare(a, b, 8000.0), std::nullopt, debug);
    set_correlation_seam_for_tests(nullptr);
    EXPECT_NEAR(peak.lag_samples, 100.0, 0.1) << "seed " << seed << "\n" << debug.back();
  }
}

TEST(GccPhat, DegenerateInputs) {
  std::vector<std::string> debug;
  std::vector<double> empty, one = {0.5}, other = {0.25};
  auto e = gcc_phat_peak(gcc_phat_prepare(empty, one, 8000.0), std::nullopt, debug);
  EXPECT_EQ(e.ncc, 0.0);
  EXPECT_EQ(debug.back(), "[GCC-PHAT] empty input (sig_a_len=0, sig_b_len=1) — returning zero");

  auto c1 = gcc_phat_prepare(one, other, 8000.0);
  EXPECT_EQ(c1.fft_len, 2u);
  auto p1 = gcc_phat_peak(c1, std::nullopt, debug);
  EXPECT_EQ(p1.lag_samples, 0.0);
  EXPECT_NEAR(p1.ncc, 1.0, 1e-6);  // every bin whitens to 1: a perfect peak

  auto a = program(1000, 1);
  auto range = gcc_phat_peak(gcc_phat_prepare(a, a, 8000.0), LagWindow{2.0, 1.0}, debug);
  EXPECT_EQ(range.ncc, 0.0);
  EXPECT_EQ(debug.back(), "[GCC-PHAT] empty search range after clipping: requested=Some((2.0, 1.0)) valid=[-999, 999] clipped=[16000, 999] → returning zero");

  std::vector<double> silence(2000, 0.0);
  auto s = gcc_phat_peak(gcc_phat_prepare(silence, silence, 8000.0), std::nullopt, debug);
  EXPECT_LT(s.ncc, 1e-3);
  EXPECT_NE(debug.back().find("raw_ncc_diag=0.0000"), std::string::npos);

  // Identical runs peak at 0 with a height near 1.
  auto same = gcc_phat_peak(gcc_phat_prepare(a, a, 8000.0), std::nullopt, debug);
  EXPECT_NEAR(same.lag_samples, 0.0, 1e-6);
  EXPECT_GT(same.ncc, 0.99);
}

TEST(GccPhat, OversizedIsRefused) {
  std::vector<double> big(k_max_fft_len / 2 + 1, 0.1);
  auto c = gcc_phat_prepare(big, big, 1000.0);
  EXPECT_TRUE(c.oversized);
  EXPECT_TRUE(c.corr.empty());
  std::vector<std::string> debug;
  EXPECT_EQ(gcc_phat_peak(c, std::nullopt, debug).ncc, 0.0);
  EXPECT_NE(debug.back().find("input too long"), std::string::npos);
}

}  // namespace
}  // namespace tobrel::sync
