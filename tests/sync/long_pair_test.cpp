#include "sync/long_pair.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tobrel::sync {
namespace {

constexpr double k_rate = 1000.0;

// A "room" of coloured noise at 1 kHz, so segments never resemble each other.
std::vector<double> room(double secs, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> n(0.0, 0.3);
  std::vector<double> x(static_cast<size_t>(secs * k_rate));
  double low = 0.0;
  for (auto& v : x) {
    low = 0.9 * low + 0.1 * n(gen);
    v = low + 0.3 * n(gen);
  }
  return x;
}

// What a microphone starting at `start` seconds of the room hears for `secs`, its clock drift_ppm
// fast, with its own noise.
std::vector<double> clip(const std::vector<double>& r, double start, double secs, double drift_ppm, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> n(0.0, 0.15);
  std::vector<double> x(static_cast<size_t>(secs * k_rate));
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = start * k_rate + static_cast<double>(i) / (1.0 + drift_ppm * 1e-6);
    const auto k = static_cast<int64_t>(std::floor(t));
    const double f = t - static_cast<double>(k);
    auto at = [&](int64_t j) { return j >= 0 && j < static_cast<int64_t>(r.size()) ? r[static_cast<size_t>(j)] : 0.0; };
    x[i] = (1.0 - f) * at(k) + f * at(k + 1) + n(gen);
  }
  return x;
}

TEST(LongPair, PlacesTheHeadOfLongAndDriftingPairs) {
  const auto r = room(1500.0, 1);
  const auto rec = clip(r, 0.0, 1400.0, 0.0, 2);
  struct Case {
    double start, secs, drift_ppm;
  };
  for (const Case c : {Case{600.5, 420.0, 0.0}, Case{131.7, 600.0, 100.0}, Case{705.1, 600.0, -100.0},
                       Case{-47.3, 320.0, 35.0}, Case{1100.2, 40.0, 0.0}}) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " drift " << c.drift_ppm);
    const auto cam = clip(r, c.start, c.secs, c.drift_ppm, 3);
    PhatSpectra spectra;
    // The camera's head, on the recorder's clock, from either order of the pair.
    const auto ab = measure_long_pair(rec, cam, k_rate, std::nullopt, PairHead::b, spectra, "rec", "cam");
    ASSERT_TRUE(ab.accepted);
    EXPECT_NEAR(-ab.peak.lag_samples / k_rate, c.start, 0.003);
    EXPECT_GT(ab.peak.ncc, 0.08);  // a 30 s stretch smeared by the drift still stands well clear
    const auto ba = measure_long_pair(cam, rec, k_rate, std::nullopt, PairHead::a, spectra, "cam", "rec");
    ASSERT_TRUE(ba.accepted);
    EXPECT_NEAR(ba.peak.lag_samples / k_rate, c.start, 0.003);
    if (c.secs > 100) {
      // The camera's clock runs fast: its sound arrives ever earlier on the recorder's.
      EXPECT_NEAR(-ab.drift * 1e6, c.drift_ppm, 5.0);
    }
  }
}

TEST(LongPair, RefusesUnrelatedAndSilentSound) {
  const auto rec = clip(room(900.0, 1), 0.0, 900.0, 0.0, 2);
  PhatSpectra spectra;
  for (double secs : {40.0, 400.0}) {
    const auto other = clip(room(secs + 1, 9), 0.0, secs, 0.0, 4);
    const auto m = measure_long_pair(rec, other, k_rate, std::nullopt, PairHead::b, spectra, "rec", "other");
    EXPECT_FALSE(m.accepted) << secs;
    EXPECT_EQ(m.peak.ncc, 0.0);
  }
  const std::vector<double> silence(400000, 0.0);
  const auto m = measure_long_pair(rec, silence, k_rate, std::nullopt, PairHead::b, spectra, "rec", "silence");
  EXPECT_FALSE(m.accepted);
  EXPECT_TRUE(m.segments.empty());
}

// A lag window that leaves the truth out finds nothing that agrees; one around it finds it.
TEST(LongPair, HonoursTheLagWindow) {
  const auto r = room(1000.0, 1);
  const auto rec = clip(r, 0.0, 1000.0, 0.0, 2);
  const auto cam = clip(r, 500.0, 400.0, 0.0, 3);
  PhatSpectra spectra;
  const auto inside = measure_long_pair(rec, cam, k_rate, LagWindow{-510.0, -490.0}, PairHead::b, spectra, "rec", "cam");
  ASSERT_TRUE(inside.accepted);
  EXPECT_NEAR(inside.peak.lag_samples / k_rate, -500.0, 0.002);
  const auto outside = measure_long_pair(rec, cam, k_rate, LagWindow{-300.0, 0.0}, PairHead::b, spectra, "rec", "cam");
  EXPECT_FALSE(outside.accepted);
}

}  // namespace
}  // namespace tobrel::sync
