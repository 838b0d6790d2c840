/*
 * Runs the media bridge against small files that ffmpeg generates, and checks its pure helpers
 * with tables. The file tests share one temporary directory, filled once before the first of them
 * runs, and add further files where a case needs its own. Bridge calls return a status, 0 for
 * success, and write results and messages into the caller's buffers. Expected values come from the
 * ffmpeg arguments or from ffprobe reading the same file.
 */
#include "media/avf_bridge.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <numeric>

#include "common/test_support.hpp"
#include "media/media_test_support.hpp"

namespace tobrel::media {
namespace {

namespace fs = std::filesystem;

// Returns the label as a string so that the table can compare it directly; the buffer leaves ample
// room for eleven characters and the terminator.
std::string timecode_of(int64_t n, uint32_t q, bool drop) {
  char out[32];
  format_frame_timecode(n, q, drop, out);
  return out;
}

TEST(FormatFrameTimecode, DropFrameAndPlainTable) {
  struct Case { int64_t n; uint32_t q; bool drop; const char* text; };
  // Drop frame skips two numbers per minute at 30 and four at 60, except in every tenth minute.
  // Frame 1800 is therefore labelled ;02, and ten minutes hold 18000 - 9 * 2 = 17982 frames.
  const Case cases[] = {
      {86400, 24, false, "01:00:00:00"},
      {17982, 30, true, "00:10:00;00"},
      {1800, 30, true, "00:01:00;02"},
      {25, 25, true, "00:00:01:00"},   // a drop flag at 25 has no drop frame to mark
      {107892, 30, true, "01:00:00;00"},
      {215784, 60, true, "01:00:00;00"},
      {2073600, 24, false, "24:00:00:00"},  // past midnight: the module's label, hours unwrapped
      {2589408, 30, true, "24:00:00;00"},
  };
  for (const auto& c : cases) EXPECT_EQ(timecode_of(c.n, c.q, c.drop), c.text) << c.n;
}

TEST(FrameGrabWidth, ClampsAndNeverUpscales) {
  struct Case { uint32_t requested, image, expected; };
  // A request of 0 means the default of 320, and small requests rise to 64. The image width still
  // caps the result, so the default on a 200-pixel image gives 200.
  const Case cases[] = {{0, 3840, 320}, {10, 3840, 64}, {5000, 3840, 3840}, {1280, 3840, 1280},
                        {0, 200, 200}, {5000, 200, 200}};
  for (const auto& c : cases)
    EXPECT_EQ(avf_frame_output_width(c.requested, c.image), c.expected) << c.requested;
}

TEST(AvfRegistration, OnlyTheFirstCallerIsTimed) {
  // Both start at 99 so that the zero expected from the second call must have been written by it.
  // The first value is a measured time and is not checked. A null pointer is also accepted.
  uint64_t first = 99, second = 99;
  avf_register_pro_workflow(&first);
  avf_register_pro_workflow(&second);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(avf_register_pro_workflow(nullptr), 0);
}

// Holds the clips that several tests read, since encoding them again for each test would be slow.
// Tests must leave these inputs unchanged and write their own output under other names.
class AvfFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory has to exist before path() is used, because path() dereferences dir_ to build
    // each output name.
    dir_ = new test::TempDir();
    // One second of black then one of white, one keyframe: the thumbnail at half the
    // duration must come from the white half.
    ASSERT_TRUE(test::ffmpeg(
        "-filter_complex \"color=c=black:s=320x180:r=25:d=1[a];color=c=white:s=320x180:r=25:d=1[b];"
        "[a][b]concat=n=2:v=1[v]\" -map \"[v]\" -c:v mpeg4 -g 100 " + path("halves.mov")));
    // 10 s at 24000/1001 with two sound tracks of 4 and 2 channels.
    ASSERT_TRUE(test::ffmpeg(
        "-f lavfi -i testsrc=s=64x36:r=24000/1001:d=10 -f lavfi -i anullsrc=r=48000:cl=quad "
        "-f lavfi -i anullsrc=r=48000:cl=stereo -map 0 -map 1 -map 2 -t 10 -c:v mpeg4 "
        "-c:a pcm_s24le " + path("tracks.mov")));
    ASSERT_TRUE(test::ffmpeg("-f lavfi -i testsrc=s=640x360:r=25:d=1 -c:v mpeg4 " + path("wide.mov")));
  }
  // Runs after the last test of the suite, so path() must not be called from then on.
  static void TearDownTestSuite() { delete dir_; }
  static std::string path(const std::string& name) { return (dir_->path() / name).string(); }
  static test::TempDir* dir_;
};
test::TempDir* AvfFiles::dir_ = nullptr;

TEST_F(AvfFiles, ThumbnailIs240WideFromHalfTheDuration) {
  const std::string jpeg = path("thumb.jpg");
  char msg[256] = "";
  ASSERT_EQ(avf_extract_thumbnail(path("halves.mov").c_str(), jpeg.c_str(), msg, sizeof msg), 0) << msg;
  EXPECT_EQ(test::ffprobe_value(jpeg, "v:0", "stream=codec_name"), "mjpeg");
  // The height follows the source's shape: 180 * 240 / 320 = 135.
  EXPECT_EQ(test::ffprobe_size(jpeg), "240x135");
  auto grey = test::grey_pixels(jpeg);
  ASSERT_EQ(grey.size(), 240u * 135u);
  double mean = std::accumulate(grey.begin(), grey.end(), 0.0) / grey.size();
  // Black would average near 0. The only keyframe is at the black start, so returning the nearest
  // keyframe instead of decoding on to the middle would fail here.
  EXPECT_GT(mean, 200.0);
}

TEST_F(AvfFiles, FrameAtTimeWidthsAndClampedTimes) {
  struct Case { uint32_t requested; double time; const char* size; };
  // The clip is 640x360 and lasts one second, so times -3 and 99 lie outside it and must still
  // yield a frame. A width of 200 gives a height of 112.5, rounded up to 113.
  const Case cases[] = {{0, 0.5, "320x180"}, {5000, 0.5, "640x360"}, {10, 0.5, "64x36"},
                        {200, -3.0, "200x113"}, {200, 99.0, "200x113"}};
  for (const auto& c : cases) {
    const std::string jpeg = path("grab.jpg");
    char msg[256] = "";
    ASSERT_EQ(avf_extract_frame_at_time(path("wide.mov").c_str(), c.requested, jpeg.c_str(), msg,
                                        sizeof msg, c.time), 0) << msg;
    EXPECT_EQ(test::ffprobe_size(jpeg), c.size) << c.requested;
  }
}

TEST_F(AvfFiles, MetadataSumsAudioTracksAndRoundsFrameCount) {
  AvfMetadataRecord rec;
  char msg[256] = "";
  ASSERT_EQ(avf_read_metadata(path("tracks.mov").c_str(), &rec, msg, sizeof msg), 0) << msg;
  EXPECT_EQ(rec.width, 64u);
  EXPECT_EQ(rec.height, 36u);
  EXPECT_NEAR(rec.nominal_fps, 23.976f, 0.001f);
  // Ten seconds at 24000/1001 is 239.76 frames, which rounds to 240.
  EXPECT_EQ(rec.frame_count, 240u);
  // The total spans both sound tracks, 4 + 2 channels, so reading only the first track would give
  // 4.
  EXPECT_EQ(rec.audio_channels, 6u);
  EXPECT_EQ(rec.audio_sample_rate, 48000u);
  EXPECT_EQ(rec.audio_bits, 24u);
  EXPECT_STREQ(rec.start_timecode, "");

  AvfClipInfo info;
  ASSERT_EQ(avf_read_clip_info(path("tracks.mov").c_str(), &info, msg, sizeof msg), 0) << msg;
  EXPECT_EQ(info.audio_track_count, 2);
  EXPECT_EQ(info.audio_channel_sum, 6);
  EXPECT_STREQ(info.codec_fourcc, "mp4v");
  // Without a timecode track the start frame is -1, which keeps it distinct from a real start at
  // frame 0; the metadata record shows the same case as an empty string.
  EXPECT_EQ(info.start_frame_number, -1);
}

TEST_F(AvfFiles, FailuresCarryStatusAndMessage) {
  char msg[256] = "";
  AvfMetadataRecord rec;
  // The statuses tell the failures apart: 1 for null arguments, 2 for a file that cannot be read
  // and 3 for one without video.
  EXPECT_EQ(avf_read_metadata(nullptr, &rec, msg, sizeof msg), 1);
  EXPECT_STREQ(msg, "avf_read_metadata: null arguments");
  const std::string text = path("not_media.mov");
  test::write_text(text, "hello");
  EXPECT_EQ(avf_read_metadata(text.c_str(), &rec, msg, sizeof msg), 2);
  EXPECT_STREQ(msg, "AVURLAsset reports not readable");
  // A name that looks like another protocol is still opened as a file.
  EXPECT_EQ(avf_read_metadata("concat:/etc/passwd", &rec, msg, sizeof msg), 2);
  ASSERT_TRUE(test::ffmpeg("-f lavfi -i sine=d=0.2 " + path("sound.wav")));
  EXPECT_EQ(avf_read_metadata(path("sound.wav").c_str(), &rec, msg, sizeof msg), 3);
  EXPECT_STREQ(msg, "no video track");
  // Status numbers belong to each function: the sound-only file that gives 3 from
  // avf_read_metadata gives 2 here.
  EXPECT_EQ(avf_extract_thumbnail(path("sound.wav").c_str(), path("x.jpg").c_str(), msg, sizeof msg), 2);
}

// ffmpeg writes a tmcd track at 30000/1001 drop frame; the start frame read from its first
// sample and formatted here must equal ffprobe's own timecode text.
TEST_F(AvfFiles, TimecodeTrackMatchesFfprobeAtDropFrame) {
  // The labels include an hour start, a tenth minute, where no numbers are skipped, and the last
  // frame before ten hours.
  for (const char* tc : {"01:00:00;00", "00:10:00;00", "01:23:45;12", "09:59:59;29"}) {
    const std::string mov = path("tc.mov");
    ASSERT_TRUE(test::ffmpeg("-f lavfi -i testsrc=s=64x36:r=30000/1001:d=0.3 -c:v mpeg4 -timecode '" +
                             std::string(tc) + "' " + mov));
    const std::string expected = test::ffprobe_value(mov, "d:0", "stream_tags=timecode");
    // Confirms that the file really carries the requested label before the bridge is measured
    // against it.
    ASSERT_EQ(expected, tc);
    AvfMetadataRecord rec;
    char msg[256] = "";
    ASSERT_EQ(avf_read_metadata(mov.c_str(), &rec, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(std::string(rec.start_timecode), expected);
    AvfClipInfo info;
    ASSERT_EQ(avf_read_clip_info(mov.c_str(), &info, msg, sizeof msg), 0);
    // The quanta are the whole numbers counted per label second, 30, while the real frame duration
    // stays 1001/30000 of a second. Bit 0 of the flags marks drop frame.
    EXPECT_EQ(info.tc_frame_quanta, 30u);
    EXPECT_EQ(info.tc_flags & 1u, 1u);
    EXPECT_EQ(info.tc_frame_duration_value, 1001);
    EXPECT_EQ(info.tc_frame_duration_timescale, 30000);
  }
}

// MXF carries its start as a timecode component, which libavformat hands over as text.
TEST_F(AvfFiles, MxfTimecodeComponentGivesStartFrame) {
  const std::string mxf = path("tc.mxf");
  ASSERT_TRUE(test::ffmpeg("-f lavfi -i testsrc=s=64x36:r=25:d=1 -c:v mpeg2video -timecode 01:00:00:00 " + mxf));
  AvfClipInfo info;
  char msg[256] = "";
  ASSERT_EQ(avf_read_clip_info(mxf.c_str(), &info, msg, sizeof msg), 0) << msg;
  // One hour at 25 frames a second is 3600 * 25 = 90000.
  EXPECT_EQ(info.start_frame_number, 90000);
  EXPECT_EQ(info.tc_frame_quanta, 25u);
  EXPECT_EQ(info.tc_flags, 0u);
  EXPECT_EQ(info.tc_frame_duration_value, 1);
  EXPECT_EQ(info.tc_frame_duration_timescale, 25);
  EXPECT_EQ(info.duration_value, 25);
  EXPECT_EQ(info.duration_timescale, 25);
  AvfMetadataRecord rec;
  ASSERT_EQ(avf_read_metadata(mxf.c_str(), &rec, msg, sizeof msg), 0) << msg;
  EXPECT_STREQ(rec.start_timecode, "01:00:00:00");
}

// A ProRes MOV whose sample description is relabelled as ProRes RAW: the container still
// reads, no decoder exists, and the probe says so with the decoder-missing code.
TEST_F(AvfFiles, PatchedProResRawIsUndecodable) {
  const std::string mov = path("prores.mov");
  ASSERT_TRUE(test::ffmpeg("-f lavfi -i testsrc=s=64x64:r=25:d=0.4 -c:v prores_ks -profile:v 3 " + mov));
  std::ifstream in(mov, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto at = bytes.find("apch");
  ASSERT_NE(at, std::string::npos);
  // The replacement is also four bytes long, so the sizes and offsets stored in the container stay
  // valid.
  bytes.replace(at, 4, "aprn");
  const std::string raw = path("prores_raw.mov");
  test::write_text(raw, bytes);

  AvfClipInfo info;
  char msg[256] = "";
  ASSERT_EQ(avf_read_clip_info(raw.c_str(), &info, msg, sizeof msg), 0) << msg;
  EXPECT_STREQ(info.codec_fourcc, "aprn");
  EXPECT_EQ(info.width, 64);
  // Starts at a value that neither call below should leave behind, so an unwritten result cannot
  // pass for success.
  int64_t code = 1;
  EXPECT_EQ(avf_probe_video_decoder(raw.c_str(), &code, msg, sizeof msg), 4);
  EXPECT_EQ(code, k_avf_decoder_missing_code);
  EXPECT_NE(std::string(msg).find("no decoder for 'aprn' video"), std::string::npos) << msg;
  EXPECT_EQ(avf_extract_thumbnail(raw.c_str(), path("raw.jpg").c_str(), msg, sizeof msg), 4);
  // A failed extraction must not leave an output file behind.
  EXPECT_FALSE(fs::exists(path("raw.jpg")));
  // The unpatched original decodes.
  EXPECT_EQ(avf_probe_video_decoder(mov.c_str(), &code, msg, sizeof msg), 0) << msg;
  // The earlier failure left its code in this variable, so a successful probe has to overwrite it
  // with 0.
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace tobrel::media
