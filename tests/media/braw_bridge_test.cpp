/*
 * Drives the Blackmagic RAW bridge against a fake SDK in which a clip is a small text file: a
 * FAKE-BRAW line, then key=value lines that set the picture, the audio and the failures to raise.
 * The fixture writes such a clip into a temporary folder, and a test passes its path and the fake
 * library's folder to a bridge call, then checks the returned status, the message buffer and what
 * was written. Expected pixels and samples come from the fake_sdk pattern functions, so the
 * contents are compared and not just the sizes. The first two tests need no clip, because they
 * call the scale and frame arithmetic directly.
 */
#include "media/braw_bridge.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "../fixtures/sdk/fake_clip.hpp"
#include "common/test_support.hpp"
#include "media/media_test_support.hpp"

namespace tobrel::media {
namespace {

namespace fs = std::filesystem;

// The bridge has to be given an absolute folder: OpeningFailures shows that a relative one is
// answered with -10, the same as a folder without the SDK.
std::string fake_folder() { return (test::build_dir() / "fixtures/vendor/braw/Libraries").string(); }

class BrawBridge : public ::testing::Test {
 protected:
  // The extra lines come after the defaults and a repeated key takes its later value, so
  // "audio_samples=0\n" overrides the 100000 above it. Calls that keep the default name overwrite
  // one file, so a path from an earlier call then names the newer clip.
  std::string clip(const std::string& extra, const std::string& name = "clip.braw") {
    const std::string p = (dir_ / name).string();
    test::write_text(p, "FAKE-BRAW\nwidth=1920\nheight=1080\nfps=23.976\nframes=48\ntimecode=01:00:00:00\n"
                        "audio_channels=2\naudio_rate=48000\naudio_bits=24\naudio_samples=100000\n" + extra);
    return p;
  }
  std::string path(const std::string& name) { return (dir_ / name).string(); }
  test::TempDir dir_;
  char msg_[256] = "";
};

TEST(RawDecodeScale, SmallestScaleThatMeetsTheWidth) {
  struct Case { uint32_t clip, requested, expected; };
  // The scale divides the width, and the largest divisor that still reaches the request wins: 6144
  // / 4 = 1536 covers 1280 while 6144 / 8 = 768 does not, hence 4. A request of 0 takes 8, the
  // smallest picture, and a request no scale can meet (5000 from a 100-wide clip) takes 2, the
  // largest one.
  for (const Case& c : {Case{6144, 1280, 4}, Case{12288, 1280, 8}, Case{4096, 1280, 2}, Case{4096, 0, 8},
                        Case{100, 0, 8}, Case{100, 5000, 2}})
    EXPECT_EQ(pick_raw_decode_scale(c.clip, c.requested), c.expected) << c.clip << " " << c.requested;
}

TEST(RawFrameAtTime, NearestFrameWithinTheClip) {
  struct Case { double secs, fps; uint64_t frames, expected; };
  // Time times rate is rounded to the nearest index: 1.03 × 25 = 25.75 gives 26, 1.019 × 25 =
  // 25.475 gives 25. The result stays within the clip, so 60 s ends at 47 of 48 frames, and
  // negative or NaN times give 0.
  for (const Case& c : {Case{0, 25, 48, 0}, Case{-3, 25, 48, 0}, Case{1.0, 25, 48, 25}, Case{1.03, 25, 48, 26},
                        Case{1.019, 25, 48, 25}, Case{60, 25, 48, 47}, Case{1.0, 23.976, 48, 24}, Case{5, 25, 1, 0},
                        Case{std::nan(""), 25, 48, 0}})
    EXPECT_EQ(frame_at_time(c.secs, c.fps, c.frames), c.expected) << c.secs << " s at " << c.fps;
}

TEST_F(BrawBridge, MetadataFromTheSdk) {
  BrawMetadataRecord r;
  ASSERT_EQ(braw_read_metadata(clip("").c_str(), fake_folder().c_str(), &r), 0) << r.error_text;
  EXPECT_EQ(r.width, 1920u);
  EXPECT_EQ(r.height, 1080u);
  EXPECT_FLOAT_EQ(r.fps, 23.976f);
  EXPECT_EQ(r.frame_count, 48u);
  EXPECT_STREQ(r.start_timecode, "01:00:00:00");
  EXPECT_EQ(r.audio_channels, 2u);
  EXPECT_EQ(r.audio_sample_rate, 48000u);
  EXPECT_EQ(r.audio_bit_depth, 24u);

  const std::string silent = path("silent.braw");
  test::write_text(silent, "FAKE-BRAW\nwidth=64\nheight=64\nfps=25\nframes=3\n");
  // The record still holds the first clip's values here, so the zero channels and the empty
  // timecode also show that a second read leaves nothing of the first behind.
  ASSERT_EQ(braw_read_metadata(silent.c_str(), fake_folder().c_str(), &r), 0);
  EXPECT_EQ(r.audio_channels, 0u);
  EXPECT_STREQ(r.start_timecode, "");
}

TEST_F(BrawBridge, OpeningFailures) {
  const std::string good = clip("");
  const std::string text = path("notes.braw");
  test::write_text(text, "just text\n");
  // A null env means the case runs with the environment as it is; otherwise value is set for that
  // one case to make the fake SDK fail at a chosen step.
  struct Case { const char* name; std::string clip, folder; const char* env; const char* value; int status; std::string text; };
  const Case cases[] = {
      {"no sdk", good, dir_.path().string(), nullptr, nullptr, -10, "Blackmagic RAW SDK is not installed"},
      {"relative folder", good, "vendor/braw", nullptr, nullptr, -10, "Blackmagic RAW SDK is not installed"},
      {"no factory", good, fake_folder(), "FAKE_BRAW_FACTORY", "null", -10,
       "CreateBlackmagicRawFactoryInstanceFromPath returned null (hr=0x00000000)"},
      {"codec", good, fake_folder(), "FAKE_BRAW_CODEC", "fail", -11, "CreateCodec failed (hr=0x80004005)"},
      {"not a clip", text, fake_folder(), nullptr, nullptr, -12, "OpenClip failed (hr=0x80004005)"},
      {"not utf-8", path("bad\xff.braw"), fake_folder(), nullptr, nullptr, -2, "CFString allocation failed"},
  };
  for (const Case& c : cases) {
    // The variable's lifetime is one iteration. If the codec failure outlived its case, the text
    // file after it would stop at -11 and never reach its own -12.
    std::optional<test::ScopedEnv> env;
    if (c.env) env.emplace(c.env, c.value);
    BrawMetadataRecord r;
    EXPECT_EQ(braw_read_metadata(c.clip.c_str(), c.folder.c_str(), &r), c.status) << c.name;
    EXPECT_NE(std::string(r.error_text).find(c.text), std::string::npos) << c.name << ": " << r.error_text;
    // Validation goes through the same opening steps but returns the bare status, so both entry
    // points must agree on the code.
    EXPECT_EQ(braw_validate(c.clip.c_str(), c.folder.c_str()), c.status) << c.name;
  }
  BrawMetadataRecord r;
  // A null clip path is refused before anything is opened, and the record still receives a text
  // the caller can show.
  EXPECT_EQ(braw_read_metadata(nullptr, fake_folder().c_str(), &r), -1);
  EXPECT_STREQ(r.error_text, "null argument");
  EXPECT_EQ(braw_validate(good.c_str(), fake_folder().c_str()), 0);
}

TEST_F(BrawBridge, DecodeFailuresReportTheFirstFailure) {
  struct Case { const char* fail; int status; const char* text; };
  // Each fail= key breaks one step and has its own status. The last case breaks two: the read
  // fails before there is anything to process, so -101 must be returned and not be replaced by
  // -110.
  const Case cases[] = {
      {"callback", -13, "SetCallback failed (hr=0x80004005)"},
      {"read_job", -14, "CreateJobReadFrame failed (hr=0x80004005)"},
      {"submit", -15, "ReadJob Submit failed (hr=0x80004005)"},
      {"read", -101, "ReadFrame failed (hr=0x80004005)"},
      {"resource_format", -102, "SetResourceFormat failed (hr=0x80004005)"},
      {"decode_job", -103, "CreateJobDecodeAndProcessFrame failed (hr=0x80004005)"},
      {"decode_submit", -104, "Decode job Submit failed (hr=0x80004005)"},
      {"process", -110, "DecodeAndProcess failed (hr=0x80004005)"},
      {"image", -111, "ProcessedImage missing data (hr=0x00000000)"},
      {"read,process", -101, "ReadFrame failed (hr=0x80004005)"},
  };
  for (const Case& c : cases) {
    const std::string p = clip(std::string("fail=") + c.fail + "\n");
    EXPECT_EQ(braw_extract_thumbnail(p.c_str(), fake_folder().c_str(), path("t.jpg").c_str(), msg_, sizeof msg_),
              c.status) << c.fail;
    EXPECT_STREQ(msg_, c.text) << c.fail;
    // The JPEG must not appear when decoding fails; one name serves the whole loop, so a file left
    // by one case would also fail the cases after it.
    EXPECT_FALSE(fs::exists(path("t.jpg")));
  }
}

TEST_F(BrawBridge, ThumbnailAndFramesPickTheirFrames) {
  // The trace key makes the fake SDK add the index of a decoded frame to this file, one per line.
  // That is how the test learns which frame was picked, since the four calls share the file.
  const std::string trace = path("trace.txt");
  const std::string p = clip("trace=" + trace + "\n");
  ASSERT_EQ(braw_extract_thumbnail(p.c_str(), fake_folder().c_str(), path("t.jpg").c_str(), msg_, sizeof msg_), 0) << msg_;
  EXPECT_EQ(test::ffprobe_size(path("t.jpg")), "240x135");
  struct Case { uint32_t width; double time; const char* size; };
  // The clip is 1920 wide. 1280 is met by no scale, so the largest, 1920 / 2 = 960, is used; 0
  // gives 1920 / 8 = 240; 400 gives 1920 / 4 = 480, because 240 would be too narrow.
  for (const Case& c : {Case{1280, 1.0, "960x540"}, Case{0, -5.0, "240x135"}, Case{400, 1e6, "480x270"}}) {
    ASSERT_EQ(braw_extract_frame_jpeg(p.c_str(), fake_folder().c_str(), c.width, path("f.jpg").c_str(), msg_,
                                      sizeof msg_, c.time), 0) << msg_;
    EXPECT_EQ(test::ffprobe_size(path("f.jpg")), c.size);
  }
  // Thumbnail at frame 48 / 2; 1 s at 23.976 rounds to 24; negative → 0; beyond the end → 47.
  EXPECT_EQ(test::read_text(trace), "24\n24\n0\n47\n");

  // With a single frame the middle is 1 / 2 = 0 in whole numbers, which is still a valid index.
  const std::string one = path("one.braw");
  test::write_text(one, "FAKE-BRAW\nwidth=64\nheight=32\nfps=25\nframes=1\ntrace=" + trace + "1\n");
  ASSERT_EQ(braw_extract_thumbnail(one.c_str(), fake_folder().c_str(), path("t1.jpg").c_str(), msg_, sizeof msg_), 0);
  EXPECT_EQ(test::read_text(trace + "1"), "0\n");

  const std::string zero = path("zero.braw");
  test::write_text(zero, "FAKE-BRAW\nwidth=64\nheight=32\nfps=0\nframes=5\n");
  // A rate of 0 cannot turn a time into a frame, so it has a status of its own, apart from the -16
  // for a clip without frames.
  EXPECT_EQ(braw_extract_frame_jpeg(zero.c_str(), fake_folder().c_str(), 0, path("z.jpg").c_str(), msg_, sizeof msg_, 0), -17);
  EXPECT_STREQ(msg_, "Clip reports invalid frame rate (0.000)");
  test::write_text(zero, "FAKE-BRAW\nwidth=64\nheight=32\nfps=25\nframes=0\n");
  EXPECT_EQ(braw_extract_frame_jpeg(zero.c_str(), fake_folder().c_str(), 0, path("z.jpg").c_str(), msg_, sizeof msg_, 0), -16);
  EXPECT_STREQ(msg_, "Clip reports zero frames");
}

TEST_F(BrawBridge, ProbePlanReportsTheDecodedSize) {
  uint32_t w = 0, h = 0;
  double fps = 0;
  uint64_t n = 0;
  const std::string p = clip("");
  ASSERT_EQ(braw_probe_decode_plan(p.c_str(), fake_folder().c_str(), 1280, &w, &h, &fps, &n, msg_, sizeof msg_), 0) << msg_;
  EXPECT_EQ(w, 960u);
  EXPECT_EQ(h, 540u);
  EXPECT_NEAR(fps, 23.976, 1e-3);
  EXPECT_EQ(n, 48u);
  // A missing output pointer is an argument error even though the clip itself is good.
  EXPECT_EQ(braw_probe_decode_plan(p.c_str(), fake_folder().c_str(), 0, nullptr, &h, &fps, &n, msg_, sizeof msg_), -1);
}

// Decodes a sequence into a file and returns the bytes that arrived there, with the status in *rc.
// The requested width of 200 selects 1920 / 8 = 240, so the frames are 240x135 in the tests that
// use it. The descriptor is closed before the file is read back.
std::string sequence(const std::string& clip, uint64_t limit, int* rc, char* msg, size_t size,
                     FrameProgressFn progress = nullptr, const std::string& file = "") {
  // Without a name the output goes beside the clip. It is truncated on opening, so a repeated call
  // counts the bytes of its own run.
  std::string out = file.empty() ? clip + ".rgba" : file;
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  *rc = braw_decode_sequence_rgba(clip.c_str(), fake_folder().c_str(), 200, limit, fd, nullptr, progress, msg, size);
  ::close(fd);
  return test::read_text(out);
}

TEST_F(BrawBridge, SequenceWritesTightFramesInOrder) {
  int rc;
  // Rows padded by the SDK are written without their padding.
  const std::string p = clip("row_pad=12\n");
  std::string bytes = sequence(p, 3, &rc, msg_, sizeof msg_);
  ASSERT_EQ(rc, 0) << msg_;
  const size_t frame = 240 * 135 * 4;
  ASSERT_EQ(bytes.size(), 3 * frame);
  for (uint64_t f = 0; f < 3; ++f)
    for (uint32_t y : {0u, 134u})
      for (uint32_t x : {0u, 239u}) {
        // The offset assumes rows of exactly 240 × 4 bytes. Padding of 12 bytes left in the output
        // would shift row 134 by 134 × 12 bytes, so the bottom corners would no longer match the
        // pattern.
        const auto* px = reinterpret_cast<const uint8_t*>(&bytes[f * frame + (y * 240 + x) * 4]);
        EXPECT_EQ(px[0], fake_sdk::pattern_r(x, y, f));
        EXPECT_EQ(px[1], fake_sdk::pattern_g(x, y, f));
        EXPECT_EQ(px[2], fake_sdk::pattern_b(x, y, f));
      }
  // A limit of 0 means the whole clip, and a limit beyond the end stops at its 48 frames.
  for (uint64_t limit : {0ull, 1000ull}) {
    EXPECT_EQ(sequence(p, limit, &rc, msg_, sizeof msg_).size(), 48 * frame);
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(BrawBridge, SequenceFailures) {
  int rc;
  // Frames 0 and 1 are already written when frame 2 arrives with another width. They stay in the
  // output, but the run ends, because a raw stream has no way to announce a new size.
  std::string bytes = sequence(clip("size_change_at=2\n"), 0, &rc, msg_, sizeof msg_);
  EXPECT_EQ(rc, -113);
  EXPECT_STREQ(msg_, "Frame size changed mid-clip (242x135 after 240x135) (hr=0x00000000)");
  EXPECT_EQ(bytes.size(), 2u * 240 * 135 * 4);

  bytes = sequence(clip("fail=process\nfail_from_frame=5\n"), 0, &rc, msg_, sizeof msg_);
  EXPECT_EQ(rc, -110);
  EXPECT_EQ(bytes.size(), 5u * 240 * 135 * 4);

  // A non-zero answer from the progress callback cancels the run, and the message gives the count
  // at which it did so.
  bytes = sequence(clip(""), 0, &rc, msg_, sizeof msg_, [](void*, uint64_t done, uint64_t total) {
    EXPECT_EQ(total, 48u);
    return done == 2 ? 1 : 0;
  });
  EXPECT_EQ(rc, -30);
  EXPECT_STREQ(msg_, "Cancelled at frame 2 of 48");

  // Called directly because the helper opens a valid descriptor. Descriptor -4 makes the first
  // write fail with errno 9 (EBADF), so the count in the message is 0.
  rc = braw_decode_sequence_rgba(clip("").c_str(), fake_folder().c_str(), 0, 0, -4, nullptr, nullptr, msg_, sizeof msg_);
  EXPECT_EQ(rc, -115);
  EXPECT_STREQ(msg_, "Write to encoder failed after 0 frames (errno=9) (hr=0x00000000)");
}

TEST_F(BrawBridge, AudioWavHoldsTheSdkSamples) {
  const std::string wav = path("a.wav");
  ASSERT_EQ(braw_extract_audio_wav(clip("").c_str(), fake_folder().c_str(), wav.c_str(), msg_, sizeof msg_), 0) << msg_;
  std::string bytes = test::read_text(wav);
  // A 44-byte header, then 100000 samples of 2 channels at 3 bytes, that is 600000 bytes.
  ASSERT_EQ(bytes.size(), 44u + 100000u * 6);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // ffprobe prints the fields in its own order, not the order asked for, so the rate comes before
  // the channel count.
  EXPECT_EQ(test::ffprobe_value(wav, "a:0", "stream=codec_name,channels,sample_rate"), "pcm_s24le\n48000\n2");
  // Samples 47999 and 48000 sit on either side of the index where the failing read below stops, so
  // a gap or overlap between two reads would show.
  for (uint64_t s : {0ull, 47999ull, 48000ull, 99999ull})
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t b = 0; b < 3; ++b)
        ASSERT_EQ(static_cast<uint8_t>(bytes[44 + s * 6 + c * 3 + b]), fake_sdk::audio_byte(s, c, b));

  struct Case { std::string extra; int status; const char* text; };
  // The size limit is tried just past its edge: 715827883 samples × 6 bytes = 4294967298, two more
  // than 2^32, the range of a WAV file's 32-bit size fields.
  const Case cases[] = {
      {"fail=audio_query\n", -20, "QueryInterface(IBlackmagicRawClipAudio) failed (hr=0x80004005) — clip may have no audio"},
      {"fail=audio_param\n", -21, "Audio param query failed"},
      {"audio_samples=0\n", -22, "Clip has no audio (samples=0, ch=2, bd=24, sr=48000)"},
      {"audio_samples=715827883\n", -23, "Audio too large for WAV (>4GB data)"},
      {"fail=audio_read\nfail_from_sample=48000\n", -33, "GetAudioSamples failed at idx=48000 (hr=0x80004005)"},
  };
  for (const Case& c : cases) {
    // An older file is put in place first, so its absence after -33 shows that the output was
    // removed and not merely left unwritten.
    test::write_text(wav, "stale");
    EXPECT_EQ(braw_extract_audio_wav(clip(c.extra).c_str(), fake_folder().c_str(), wav.c_str(), msg_, sizeof msg_),
              c.status) << c.extra;
    EXPECT_STREQ(msg_, c.text);
    if (c.status == -33) {
      EXPECT_FALSE(fs::exists(wav)) << "a partial WAV stays behind";
    }
  }
}

}  // namespace
}  // namespace tobrel::media
