/*
 * Checks how apply_ltc_stage fills in a metadata record from LTC found in a file's sound. Most
 * tests generate a MOV or WAV file, describe it with a hand-built record, pass that through the
 * stage and compare the returned record; one goes through read_file_metadata instead. A video
 * whose timecode is zero takes the LTC start, while a sound file or a video with its own timecode
 * gets only the channel list. The stage also stores the channels by path in the sync code's
 * lookup, which outlives a single call. Some tests therefore plant an entry there first and see
 * whether the stage replaces it.
 */
#include <gtest/gtest.h>

#include "commands/metadata/ltc_stage.hpp"
#include "commands/metadata/metadata_driver.hpp"
#include "ltc/ltc_fixtures.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::media {
namespace {

using test::LtcFixture;

// Describes a video as it stands before the stage: a start of 00:00:00:00 with the status "zero",
// which lets LTC replace it. A test for a video with its own timecode must change both fields.
FileMetadata video_record(const std::string& path, double rate, uint32_t channels) {
  FileMetadata r;
  r.path = path;
  r.file_type = "video";
  r.codec = "mpeg4";
  r.frame_rate = rate;
  r.timecode_start = "00:00:00:00";
  r.timecode_status = "zero";
  r.audio_track_count = channels;
  return r;
}

TEST(LtcStage, RateLabels) {
  // 24000/1001 is 23.97602..., which is cut to three decimals, while whole rates carry none. The
  // "DF" suffix follows the flag, since the rate 30000/1001 is the same with and without it.
  EXPECT_EQ(ltc_rate_label(24000.0 / 1001.0, false), "23.976");
  EXPECT_EQ(ltc_rate_label(30000.0 / 1001.0, true), "29.97 DF");
  EXPECT_EQ(ltc_rate_label(30000.0 / 1001.0, false), "29.97");
  EXPECT_EQ(ltc_rate_label(24.0, false), "24");
  EXPECT_EQ(ltc_rate_label(25.0, false), "25");
  EXPECT_EQ(ltc_rate_label(30.0, false), "30");
}

// The rate text, start and df go into the generated file; fps goes into the record. The other two
// strings are what the stage must answer.
struct MovCase {
  std::string rate;
  double fps;
  bool df;
  std::string start, expect, label;
};

// GoogleTest finds this by argument-dependent lookup and prints the rate in messages, where it
// would otherwise dump the struct's bytes.
void PrintTo(const MovCase& c, std::ostream* os) { *os << c.rate; }

class LtcStageMov : public ::testing::TestWithParam<MovCase> {};

TEST_P(LtcStageMov, VideoAtZeroTakesLtcStart) {
  const auto& c = GetParam();
  test::TempDir dir;
  auto mov = test::make_ltc_mov(dir.path(), "clip.mov", LtcFixture{c.rate, c.start, 6.0, 1, "tone", c.df});
  ASSERT_FALSE(mov.empty());
  auto r = apply_ltc_stage(video_record(mov.string(), c.fps, 2));
  EXPECT_EQ(r.timecode_start, c.expect);
  EXPECT_EQ(r.timecode_status, "ok");
  EXPECT_EQ(r.timecode_source, "ltc");
  ASSERT_TRUE(r.ltc_tc_evidence);
  // The start rests on three windows that may differ by one frame at most.
  EXPECT_EQ(r.ltc_tc_evidence->windows, 3u);
  EXPECT_LE(r.ltc_tc_evidence->spread_frames, 1.0);
  EXPECT_EQ(r.ltc_tc_evidence->rate_label, c.label);
  EXPECT_TRUE(r.has_valid_tc);
  EXPECT_EQ(r.ltc_channels, (std::vector<LtcChannelRef>{{0, 1}}));
  // The record and the lookup must hold the same list. The second number is the fixture's channel
  // argument, counted from zero.
  EXPECT_EQ(sync::lookup_ltc_channels(mov.string()), (std::vector<LtcChannelRef>{{0, 1}}));
}

// The 25 row starts on frame 24, the last number before the seconds advance. The 29.97 row keeps
// its semicolon, the mark of drop-frame timecode. Test names may hold no dot, so they use the
// index (r0 to r4) instead of the rate.
INSTANTIATE_TEST_SUITE_P(Rates, LtcStageMov,
                         ::testing::Values(MovCase{"23.976", 24000.0 / 1001.0, false, "01:00:00:00", "01:00:00:00", "23.976"},
                                           MovCase{"24", 24.0, false, "02:00:10:12", "02:00:10:12", "24"},
                                           MovCase{"25", 25.0, false, "10:20:30:24", "10:20:30:24", "25"},
                                           MovCase{"29.97", 30000.0 / 1001.0, true, "01:00:00;00", "01:00:00;00", "29.97 DF"},
                                           MovCase{"30", 30.0, false, "23:00:00:00", "23:00:00:00", "30"}),
                         [](const auto& info) { return "r" + std::to_string(info.index); });

// Status "none" with no start at all, unlike the video record's zero timecode.
FileMetadata audio_record(const std::string& path, uint32_t channels) {
  FileMetadata m;
  m.path = path;
  m.file_type = "audio";
  m.codec = "pcm_s16le";
  m.timecode_status = "none";
  m.audio_track_count = channels;
  return m;
}

// Through the real driver: ffprobe reads the MOV's own 00:00:00:00, the LTC stage replaces it.
TEST(LtcStage, ReadFileMetadataAnswersTheLtcStart) {
  test::TempDir dir;
  auto mov = test::make_ltc_mov(dir.path(), "clip.mov", LtcFixture{"25", "04:05:06:07", 6.0, 1, "tone"});
  auto r = read_file_metadata(mov.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->timecode_start, "04:05:06:07");
  EXPECT_EQ(r->timecode_source, "ltc");
  EXPECT_EQ(r->timecode_status, "ok");
  ASSERT_TRUE(r->ltc_tc_evidence);
  EXPECT_EQ(r->ltc_tc_evidence->rate_label, "25");
  EXPECT_EQ(r->ltc_channels, (std::vector<LtcChannelRef>{{0, 1}}));

  auto mono = test::make_ltc_wav(dir.path(), "mono.wav", LtcFixture{"25", "01:00:00:00", 3.0, 0, "tone", false, 1});
  auto m = read_file_metadata(mono.string());
  ASSERT_TRUE(m) << m.error();
  // An empty list, not an unset value: the mono file is answered as having no LTC channels
  // although it carries LTC.
  EXPECT_EQ(m->ltc_channels, std::vector<LtcChannelRef>{});
}

TEST(LtcStage, MonoIsNeverScanned) {
  test::TempDir dir;
  auto mono = test::make_ltc_wav(dir.path(), "mono.wav", LtcFixture{"25", "01:00:00:00", 3.0, 0, "tone", false, 1});
  // A planted entry shows whether a scan took place, since a scan would overwrite it. It is still
  // there afterwards, while the record gets an empty list.
  sync::remember_ltc_channels(mono.string(), {{0, 0}});
  auto rm = apply_ltc_stage(audio_record(mono.string(), 1));
  EXPECT_EQ(rm.ltc_channels, std::vector<LtcChannelRef>{});
  EXPECT_EQ(sync::lookup_ltc_channels(mono.string()), (std::vector<LtcChannelRef>{{0, 0}}));

  // A camera-RAW clip with two channels: null, untouched.
  FileMetadata braw = video_record((dir / "A001.braw").string(), 24.0, 2);
  auto rb = apply_ltc_stage(braw);
  EXPECT_FALSE(rb.ltc_channels);
  EXPECT_EQ(rb.timecode_status, "zero");
}

// A sound file with LTC: channels recorded, its timecode left alone.
TEST(LtcStage, SoundFileKeepsItsTimecode) {
  test::TempDir dir;
  auto wav = test::make_ltc_wav(dir.path(), "rec.wav", LtcFixture{"25", "01:00:00:00", 6.0, 1, "tone"});
  auto ra = apply_ltc_stage(audio_record(wav.string(), 2));
  EXPECT_EQ(ra.ltc_channels, (std::vector<LtcChannelRef>{{0, 1}}));
  // The fixture's LTC starts at 01:00:00:00, but none of it reaches the sound file's record.
  EXPECT_FALSE(ra.timecode_start);
  EXPECT_FALSE(ra.timecode_source);
}

// Noise on channel 2: no LTC, and the empty list is recorded.
TEST(LtcStage, NoiseFindsNoLtc) {
  test::TempDir dir;
  auto noise = test::make_ltc_wav(dir.path(), "noise.wav", LtcFixture{"25", "01:00:00:00", 6.0, -1, "noise"});
  // The wrong entry planted here must be gone afterwards, so a scan that finds nothing still has
  // to store its empty list.
  sync::remember_ltc_channels(noise.string(), {{0, 1}});
  auto rn = apply_ltc_stage(audio_record(noise.string(), 2));
  EXPECT_EQ(rn.ltc_channels, std::vector<LtcChannelRef>{});
  EXPECT_TRUE(sync::lookup_ltc_channels(noise.string()).empty());
}

TEST(LtcStage, OwnTimecodeAndZeroLtc) {
  test::TempDir dir;
  // A video with its own timecode keeps it; an LTC start of 00:00:00:00 is "ok" but not valid.
  auto own = test::make_ltc_mov(dir.path(), "own.mov", LtcFixture{"25", "00:00:00:00", 6.0, 1, "tone"});
  auto ro = apply_ltc_stage(video_record(own.string(), 25.0, 2));
  // The text is the same before and after the stage, so only the status going from "zero" to "ok"
  // shows that LTC was used.
  EXPECT_EQ(ro.timecode_start, "00:00:00:00");
  EXPECT_EQ(ro.timecode_status, "ok");
  EXPECT_FALSE(ro.has_valid_tc);
  FileMetadata keeps = video_record(own.string(), 25.0, 2);
  keeps.timecode_start = "05:00:00:00";
  keeps.timecode_status = "ok";
  auto rk = apply_ltc_stage(keeps);
  EXPECT_EQ(rk.timecode_start, "05:00:00:00");
  EXPECT_FALSE(rk.timecode_source);
  // Keeping its own timecode does not exempt the video from the scan: its LTC channels are still
  // recorded.
  EXPECT_EQ(rk.ltc_channels, (std::vector<LtcChannelRef>{{0, 1}}));
}

}  // namespace
}  // namespace tobrel::media
