/*
 * Checks the lag measurement between two windows of sound cut from files that share a known clock.
 * The tests take their files from one synthetic group whose start offsets are fixed, so the
 * expected lag follows from arithmetic on the window starts. They cover matching sound, unrelated
 * sound, windows that can't be read and the number of searches made, partly through the text
 * written to stderr.
 */
#include "sync/window_measure.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/files.hpp"
#include "sync/sync_fixtures.hpp"

namespace tobrel::sync {
namespace {

using test::SyncClip;

// REC01 and A001 overlap in group time, while OTHER starts at 300 s, long after both have ended,
// so it shares no moment with them.
const test::SyncGroup& pair_group() {
  return test::sync_group("window_pair", {
      {.name = "REC01.wav", .lane = "audio:rec", .start = 0, .duration = 40, .video = false},
      {.name = "A001.mov", .lane = "cam:A", .start = 3.2377, .duration = 30, .noise_seed = 2},
      {.name = "OTHER.mov", .lane = "cam:B", .start = 300, .duration = 30, .noise_seed = 3},
  });
}

// Counts only names that begin with this prefix, so files left under another tag would go
// unnoticed.
size_t leftover_window_files() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(*files::process_temp_dir()))
    n += e.path().filename().string().rfind("roll-refine_", 0) == 0;
  return n;
}

TEST(WindowMeasure, ResidualOfTwoWindowsWithinAMillisecond) {
  const auto& g = pair_group();
  const auto& rec = g.file("REC01.wav");
  const auto& cam = g.file("A001.mov");
  // The recorder sits at 0 and the camera at 3.2377 s: the clip window starts 0.35 s late or
  // early against the counterpart's, so the shared sound comes that much later or earlier there.
  struct Case {
    // In the first row, camera second 5.0 is group second 8.2377 and the recorder window opens at
    // 8.5877, hence +0.35. In the last row the camera window runs from 10 to 30 s, right up to the
    // file's end.
    double clip_start, counterpart_start, expected_lag;
  } cases[] = {
      {5.0 + 3.2377 + 0.35, 5.0, +0.35},
      {5.0 + 3.2377 - 0.35, 5.0, -0.35},
      {10.0 + 3.2377, 10.0, 0.0},
  };
  for (const auto& c : cases) {
    auto m = measure_pair_window("ROLL-REFINE", rec.path, cam.path, c.clip_start, c.counterpart_start, 20.0);
    ASSERT_TRUE(m) << c.expected_lag;
    EXPECT_NEAR(m->lag_secs, c.expected_lag, 0.001);
    EXPECT_GT(m->ncc, 0.45);
    ASSERT_TRUE(m->prominence);
    EXPECT_GE(*m->prominence, 6.0);
  }
  EXPECT_EQ(leftover_window_files(), 0u);
}

TEST(WindowMeasure, UnrelatedSoundHasNoProminence) {
  const auto& g = pair_group();
  auto m = measure_pair_window("COR", g.file("REC01.wav").path, g.file("OTHER.mov").path, 5, 5, 20);
  // Unrelated sound still yields a measurement; the missing prominence is what marks it as no
  // match.
  ASSERT_TRUE(m);
  EXPECT_LT(m->ncc, 0.45);
  EXPECT_FALSE(m->prominence);
}

TEST(WindowMeasure, FailuresGiveNoMeasurementAndLeaveNothing) {
  const auto& g = pair_group();
  const auto& rec = g.file("REC01.wav").path;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(measure_pair_window("ROLL-REFINE", rec, g.dir.string() + "/missing.mov", 0, 0, 5));
  // A window that starts after the end of the file decodes to nothing.
  EXPECT_FALSE(measure_pair_window("ROLL-REFINE", rec, rec, 0, 500, 5));
  auto err = testing::internal::GetCapturedStderr();
  // The clip side reports no error here, so the failure belongs to the missing counterpart alone.
  EXPECT_NE(err.find("[ROLL-REFINE] extraction failed (clip=None counterpart=Some(\"FFmpeg failed:"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[ROLL-REFINE] empty PCM after extraction — no measurement, no report"), std::string::npos) << err;
  EXPECT_EQ(leftover_window_files(), 0u);
}

// The side searches look on each side of the peak that has room for a window beyond ±0.25 s.
TEST(WindowMeasure, SideSearchesOnlyWhereThereIsRoom) {
  const auto& g = pair_group();
  const auto& rec = g.file("REC01.wav").path;
  const auto& cam = g.file("A001.mov").path;
  struct Case {
    double shift;
    // Three is the main search plus one on each side; a peak 0.9 s off centre loses one side.
    size_t searches;
  } cases[] = {{0.0, 3}, {0.9, 2}, {-0.9, 2}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto m = measure_pair_window("TCX", rec, cam, 8.0 + 3.2377 + c.shift, 8.0, 20.0);
    // Capture ends before the assertion, which could otherwise leave the test with stderr still
    // redirected.
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->lag_secs, c.shift, 0.001);
    size_t lines = 0;
    for (size_t at = err.find("[TCX] [GCC-PHAT]"); at != std::string::npos; at = err.find("[TCX] [GCC-PHAT]", at + 1))
      ++lines;
    EXPECT_EQ(lines, c.searches) << c.shift;
  }
}

}  // namespace
}  // namespace tobrel::sync
