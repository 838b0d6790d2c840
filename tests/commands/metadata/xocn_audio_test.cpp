/*
 * Checks that the sound of an X-OCN clip comes out as an exact WAV file. A synthetic clip is
 * written, its sound values are overwritten with a pattern, and the WAV expected from those bytes
 * is built by hand, so output is compared byte for byte. One test drives the writer directly with
 * different thread counts and batch sizes; the others go through the cached extraction, with
 * XDG_CACHE_HOME pointed into the test's own folder before the call. Damaged clips must name the
 * frame and element and leave no file behind.
 */
#include "commands/metadata/xocn_audio.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "commands/metadata/camera_raw.hpp"
#include "common/test_support.hpp"
#include "xocn/xocn_mxf_writer.hpp"

namespace tobrel::media {
namespace {

namespace fs = std::filesystem;
namespace mxf = test::xocn_mxf;

// Frame, element and byte position all change the value, so a swapped or shifted block shows. The
// last term is needed because byte * 7 repeats every 256 bytes: for frame 1, element 1, byte 256
// the sum is 131 + 17 + 1792 + 1 = 1941, stored as 149, where byte 0 gives 148.
uint8_t pcm_byte(uint64_t frame, uint32_t element, uint64_t byte) {
  return static_cast<uint8_t>(frame * 131 + element * 17 + byte * 7 + (byte >> 8));
}

// A synthetic X-OCN clip whose every frame and element carries its own samples, and the WAV
// bytes those samples must give (element 0's channels first in each sample frame).
struct Fixture {
  std::string clip;
  std::string expected_wav;
};

Fixture make_clip(const fs::path& dir, uint32_t frames) {
  mxf::ClipShape shape;
  shape.frames = frames;
  shape.sound_elements = 2;
  shape.channels = 4;
  shape.bits = 24;
  // At 24000/1001 fps a frame lasts exactly 2002 samples of 48 kHz, so all frames have equal
  // length.
  shape.edit_rate_num = 24000;
  shape.edit_rate_den = 1001;
  shape.picture_bytes = 600;
  mxf::Written w = mxf::write(shape);
  const size_t sample_bytes = 3 * 4;
  std::vector<std::vector<std::pair<size_t, size_t>>> values(frames);  // per frame: element value ranges
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t e = 0; e < shape.sound_elements; ++e) {
      const size_t element = w.essence_offset + f * w.package_bytes + w.sound_offsets[e];
      // A 16-byte key comes before the length; the value is overwritten in place, so no length or
      // offset in the clip changes.
      auto ber = xocn::read_ber_length(w.bytes, element + 16);
      EXPECT_TRUE(ber);
      for (uint64_t b = 0; b < ber->length; ++b) w.bytes[ber->value_offset + b] = pcm_byte(f, e, b);
      values[f].push_back({ber->value_offset, ber->length});
    }
  }
  std::string data;
  for (uint32_t f = 0; f < frames; ++f) {
    const size_t samples = values[f][0].second / sample_bytes;
    for (size_t s = 0; s < samples; ++s)
      for (const auto& [start, len] : values[f])
        data.append(reinterpret_cast<const char*>(&w.bytes[start + s * sample_bytes]), sample_bytes);
  }
  Fixture fx;
  fx.clip = (dir / "clip.mxf").string();
  test::write_text(fx.clip, std::string(w.bytes.begin(), w.bytes.end()));
  auto put32 = [](std::string& s, uint32_t v) { for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i))); };
  auto put16 = [](std::string& s, uint16_t v) { s.push_back(static_cast<char>(v)); s.push_back(static_cast<char>(v >> 8)); };
  std::string& h = fx.expected_wav;
  h = "RIFF";
  // 36 is what follows this field before the samples: 4 for WAVE, 24 for the fmt chunk with its
  // header, 8 for the data header.
  put32(h, static_cast<uint32_t>(data.size() + 36));
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, 1);
  put16(h, 8);
  put32(h, 48000);
  put32(h, 48000 * 24);
  // Two elements of 4 channels at 3 bytes make 24 bytes per sample frame; the 24 after it is the
  // bit depth.
  put16(h, 24);
  put16(h, 24);
  h += "data";
  put32(h, static_cast<uint32_t>(data.size()));
  h += data;
  return fx;
}

TEST(XocnAudio, SamplesComeOutByteForByteAtOneAndSixteenThreads) {
  test::TempDir dir;
  Fixture fx = make_clip(dir.path(), 40);
  auto layout = xocn::parse_xocn_layout(fx.clip);
  ASSERT_TRUE(layout) << layout.error();
  struct Case { unsigned threads; size_t batch_bytes; };
  // Whole-clip batches, and batches of a few frames so the streaming path joins batches.
  for (const Case& c : {Case{1, 32u << 20}, Case{16, 32u << 20}, Case{16, layout->sound_span_len * 7}, Case{3, 1}}) {
    const std::string out = (dir / "out.wav").string();
    auto r = write_xocn_audio(fx.clip, *layout, out, {c.threads, c.batch_bytes});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->channels, 8u);
    EXPECT_EQ(r->samples_per_channel, 40u * 2002);
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print nearly 2 MB of binary
    // data.
    EXPECT_TRUE(test::read_text(out) == fx.expected_wav) << c.threads << " threads, batch " << c.batch_bytes;
  }
}

TEST(XocnAudio, PublishedOnceIntoThePrivateCache) {
  test::TempDir dir;
  test::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
  Fixture fx = make_clip(dir.path(), 5);
  auto first = extract_xocn_audio_wav(fx.clip);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(std::regex_search(*first, std::regex("/tobrel_xocn_audio/clip_[0-9a-f]{16}_audio\\.wav$"))) << *first;
  EXPECT_TRUE(test::read_text(*first) == fx.expected_wav);
  EXPECT_EQ(extract_xocn_audio_wav(fx.clip).value(), *first);
  struct stat st;
  ASSERT_EQ(::stat(fs::path(*first).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A changed clip gets a new name; the old file stays.
  fs::last_write_time(fx.clip, fs::last_write_time(fx.clip) + std::chrono::seconds(5));
  auto second = extract_xocn_audio_wav(fx.clip);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_TRUE(fs::exists(*first));
}

TEST(XocnAudio, DamagedFramesFailWithoutLeavingAFile) {
  test::TempDir dir;
  test::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
  mxf::ClipShape shape;
  shape.frames = 30;
  mxf::Written w = mxf::write(shape);
  const std::string clip = (dir / "bad.mxf").string();
  auto damaged = w.bytes;
  // Flips a byte inside the 16-byte key of the second sound element in frame 17, counted from 0.
  damaged[w.essence_offset + 17 * w.package_bytes + w.sound_offsets[1] + 3] ^= 0xFF;
  test::write_text(clip, std::string(damaged.begin(), damaged.end()));
  auto r = extract_xocn_audio_wav(clip);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().rfind("XOCN frame 17: element 1 is not a GC sound key (060e2b", 0) == 0) << r.error();
  const fs::path folder = dir / "cache/com.velmora.tobrel/tobrel_xocn_audio";
  EXPECT_TRUE(fs::is_empty(folder));

  auto last = w.bytes;
  // Damage in the last of 30 frames, so all the sound before it is good when the error comes.
  last[w.essence_offset + 29 * w.package_bytes + w.sound_offsets[0] + 13] = 9;
  test::write_text(clip, std::string(last.begin(), last.end()));
  r = extract_xocn_audio_wav(clip);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "XOCN frame 29: element 0 declares a count of 9, not 2");
  EXPECT_EQ(extract_xocn_audio_wav((dir / "none.mxf").string()).error(),
            "XOCN audio: " + (dir / "none.mxf").string() + " cannot be read");
}

}  // namespace
}  // namespace tobrel::media
