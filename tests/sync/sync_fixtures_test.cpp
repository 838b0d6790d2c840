/*
 * Checks the clip generator through its finished records, so the cut, the container timecode and
 * the metadata reader are tested together. Both tests ask sync_group for small groups and compare
 * what was read back with the settings given.
 */
#include "sync/sync_fixtures.hpp"

#include <gtest/gtest.h>

#include "sync/engine_lookups.hpp"
#include "project/stp_project.hpp"

namespace tobrel::test {
namespace {

// The generator's own promises: records carry the lanes and timecode asked for, and the
// timecode read back is the construction start.
TEST(SyncFixtures, RecordsCarryLanesAndTimecode) {
  auto& g = sync_group("fixture_check", {
      {.name = "REC01.wav", .lane = "audio:rec", .start = 0, .duration = 12, .video = false, .timecode = true},
      {.name = "A001.mov", .lane = "cam:A", .start = 2.4, .duration = 8, .timecode = true, .tc_error_frames = 2},
      {.name = "B001.mov", .lane = "cam:B", .start = -1, .duration = 8},
  });
  ASSERT_EQ(g.files.size(), 3u);
  const auto& rec = g.file("REC01.wav");
  EXPECT_EQ(rec.lane_id, "audio:rec");
  EXPECT_EQ(rec.timecode_start, "10:00:00:00");
  EXPECT_TRUE(project::has_usable_timecode(rec));
  const auto& a = g.file("A001.mov");
  EXPECT_EQ(a.timecode_start, "10:00:02:12");  // 2.4 s at 25 fps is frame 60, plus the 2-frame error
  EXPECT_NEAR(a.duration_secs, 8.0, 0.05);
  EXPECT_FALSE(g.file("B001.mov").timecode_start.has_value());
  // The truth ignores the timecode error: the clip's timecode says 2.48 s after the recorder, but
  // its sound starts at 2.4 s.
  EXPECT_DOUBLE_EQ(g.truth(a.path, rec.path), 2.4);
  // Equal settings must give the very same object, not an equal copy, which shows that nothing was
  // built twice.
  EXPECT_EQ(&sync_group("fixture_check", {
      {.name = "REC01.wav", .lane = "audio:rec", .start = 0, .duration = 12, .video = false, .timecode = true},
      {.name = "A001.mov", .lane = "cam:A", .start = 2.4, .duration = 8, .timecode = true, .tc_error_frames = 2},
      {.name = "B001.mov", .lane = "cam:B", .start = -1, .duration = 8},
  }), &g);
}

TEST(SyncFixtures, LtcOnTheSecondChannel) {
  auto& g = sync_group("fixture_ltc", {
      {.name = "C001.mov", .lane = "cam:C", .start = 4, .duration = 10, .timecode = true, .ltc = true},
  });
  const auto& c = g.file("C001.mov");
  // The clip has one audio stream with two channels, so this count is of channels.
  EXPECT_EQ(c.audio_track_count, 2u);
  ASSERT_TRUE(c.ltc_channels.has_value());
  ASSERT_EQ(c.ltc_channels->size(), 1u);
  EXPECT_EQ((*c.ltc_channels)[0].channel, 1u);
  EXPECT_EQ(c.timecode_start, "10:00:04:00");
}

}  // namespace
}  // namespace tobrel::test
