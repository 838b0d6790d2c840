// The truth kit's short shoots through the real engine: nothing placed wrong, everything that
// can be matched placed within a frame, drifting clips reported with their segments.
#include <gtest/gtest.h>

#include <cmath>

#include "sync/sync_truth_kit.hpp"
#include "sync/unified_sync.hpp"

namespace tobrel::sync {
namespace {

using test::TruthVerdict;

const test::TruthCase& kit_case(const std::string& name) {
  static const auto kit = test::truth_kit(test::TruthScale::short_takes);
  for (const auto& c : kit)
    if (c.name == name) return c;
  throw std::out_of_range(name);
}

class SyncTruth : public testing::TestWithParam<const char*> {};

TEST_P(SyncTruth, NothingWrongAndEveryMatchableClipWithinAFrame) {
  const auto& c = kit_case(GetParam());
  const auto& g = test::sync_group("truth_" + c.name, c.clips);
  auto r = run_unified_sync(g.files, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  for (const auto& row : test::judge(c, g, *r)) {
    EXPECT_NE(row.verdict, TruthVerdict::wrong)
        << row.file << " placed at " << row.placed_at << " s, truth " << row.truth << " s\n" << r->debug_log;
    EXPECT_NE(row.verdict, TruthVerdict::missed) << row.file << " left for manual sync\n" << r->debug_log;
  }
  if (c.name == "drift") {
    // 100 ppm fast over 430 s: the tail's sound sits 43 ms (more than a frame) earlier on the
    // recorder's clock than the head's placement puts it.
    const auto& a = g.file("A001.mov").path;
    ASSERT_EQ(r->drift_reports.count(a), 1u) << r->debug_log;
    const auto& report = r->drift_reports.at(a);
    EXPECT_TRUE(report.detected);
    EXPECT_NEAR(report.max_disagreement_frames, 0.043 * 25, 0.2);
    ASSERT_GE(report.segments.size(), 2u);
    EXPECT_EQ(report.segments.front().position, DriftPosition::head);
    EXPECT_EQ(report.segments.back().position, DriftPosition::tail);
    EXPECT_NEAR(report.segments.back().offset_frames - report.segments.front().offset_frames, -0.043 * 25, 0.2);
    // 35 ppm over 400 s stays within a frame: no report.
    EXPECT_EQ(r->drift_reports.count(g.file("B001.mp4").path), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(ShortShoots, SyncTruth,
                         testing::Values("long_take", "drift", "three_takes", "many_short", "far_offsets"));

}  // namespace
}  // namespace tobrel::sync
