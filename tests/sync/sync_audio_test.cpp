/*
 * Checks the helpers of the sync audio path by exact value, then checks real extractions byte for
 * byte against a plain ffmpeg run of the same cut. What a test stores with remember_ltc_channels
 * and store_audio_streams is looked up later by path, and it steers which stream and channels
 * extract_sync_pcm reads. Those calls therefore come before the extraction they are meant to
 * influence. Paths under /nowhere serve the tests that need only the registry, while the
 * extraction tests build media in a temporary folder.
 */
#include <gtest/gtest.h>

#include "ltc/ltc_fixtures.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::sync {
namespace {

using test::LtcFixture;

TEST(SyncAudio, SeekSplitAndDecimals) {
  // In each case pre + fine gives back start, and fine carries up to about 10 s. 25.5 splits into
  // 15.5 and 10, while 10 stays whole. 10.0005 would leave a pre of only half a millisecond, so it
  // stays whole too.
  struct Case {
    double start, pre, fine;
  } cases[] = {{4.0, 0.0, 4.0}, {25.5, 15.5, 10.0}, {10.0, 0.0, 10.0}, {10.0005, 0.0, 10.0005}};
  for (const auto& c : cases) {
    auto s = split_seek(c.start);
    EXPECT_DOUBLE_EQ(s.pre, c.pre) << c.start;
    EXPECT_DOUBLE_EQ(s.fine, c.fine) << c.start;
  }
  // The text has no exponent and no trailing zeros: 1e-5 must come out as 0.00001 and 30.0 without
  // a point.
  EXPECT_EQ(exact_decimal(12.5), "12.5");
  EXPECT_EQ(exact_decimal(0.001), "0.001");
  EXPECT_EQ(exact_decimal(1e-5), "0.00001");
  EXPECT_EQ(exact_decimal(30.0), "30");
}

TEST(SyncAudio, ExclusionPan) {
  // The kept channels get equal weights that add up to one: leaving channel 3 out of four gives a
  // third each to 0, 1 and 2.
  EXPECT_EQ(ltc_exclusion_pan(4, {3}), "pan=mono|c0=0.333333*c0+0.333333*c1+0.333333*c2");
  EXPECT_EQ(ltc_exclusion_pan(2, {1}), "pan=mono|c0=1.000000*c0");
  // There is no expression when nothing is excluded or when nothing would be left to hear.
  EXPECT_FALSE(ltc_exclusion_pan(0, {}));
  EXPECT_FALSE(ltc_exclusion_pan(2, {}));
  EXPECT_FALSE(ltc_exclusion_pan(2, {0, 1}));
  EXPECT_FALSE(ltc_exclusion_pan(1, {0}));
}

TEST(SyncAudio, RegistryAndStreamChoice) {
  const std::string p = "/nowhere/registry_case.mov";
  EXPECT_TRUE(lookup_ltc_channels(p).empty());
  remember_ltc_channels(p, {{0, 1}, {1, 0}});
  // A second call for a path replaces its list: three entries come back below, not five.
  remember_ltc_channels(p, {{0, 1}, {0, 0}, {1, 0}});
  EXPECT_EQ(lookup_ltc_channels(p), (std::vector<LtcChannelRef>{{0, 1}, {0, 0}, {1, 0}}));
  // The first number of a reference is the stream and the second the channel. Channels keep the
  // order they were remembered in, so stream 0 gives 1, 0 unsorted.
  EXPECT_EQ(ltc_channels_of_stream(p, 0), (std::vector<uint32_t>{1, 0}));

  // Stream 0 (stereo) is entirely LTC: the next usable stream is chosen, its LTC channel left out.
  store_audio_streams(p, {{2, true}, {2, true}});
  auto c = exclude_ltc_from_stream(p, 0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->stream, 1u);
  EXPECT_TRUE(c->stream_changed);
  EXPECT_EQ(c->pan, "pan=mono|c0=1.000000*c1");

  // Every decodable stream entirely LTC: unchanged behaviour.
  const std::string all = "/nowhere/all_ltc.wav";
  remember_ltc_channels(all, {{0, 0}});
  store_audio_streams(all, {{1, true}});
  EXPECT_FALSE(exclude_ltc_from_stream(all, 0));

  // Present but empty: the same as never scanned.
  const std::string none = "/nowhere/no_ltc.wav";
  remember_ltc_channels(none, {});
  EXPECT_FALSE(exclude_ltc_from_stream(none, 0));
  EXPECT_EQ(raw_extract_method_label("r3d"), "red_sdk");
  EXPECT_EQ(raw_extract_method_label("other"), "raw_sdk");
}

TEST(SyncAudio, ReadPcm) {
  test::TempDir dir;
  // The length is given because the first byte is zero and would end a plain C string. Bytes 00 40
  // are the little-endian sample 0x4000, and 16384 / 32768 = 0.5. The odd third byte is half a
  // sample and is dropped.
  test::write_text(dir / "three.raw", std::string("\x00\x40\x7f", 3));
  auto three = read_pcm_file((dir / "three.raw").string());
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, (std::vector<double>{0.5}));
  test::write_text(dir / "empty.raw", "");
  // An empty file is a success with no samples, unlike the missing file below, which is an error.
  EXPECT_TRUE(read_pcm_file((dir / "empty.raw").string())->empty());
  auto missing = read_pcm_file((dir / "missing.raw").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Failed to read PCM: ", 0), 0u);
}

// The reference result: mono 16-bit samples at 8 kHz. Callers put -ss after -i, so ffmpeg decodes
// from the beginning and drops sound up to the exact start. The check inside is an EXPECT because
// a gtest ASSERT cannot be used in a function that returns a value.
std::string direct(const std::string& args) {
  test::TempDir dir;
  auto out = dir / "direct.raw";
  EXPECT_EQ(test::sh("ffmpeg -v error -y " + args + " -ac 1 -ar 8000 -f s16le '" + out.string() + "'"), 0);
  return test::read_text(out);
}

TEST(SyncAudio, ExtractionLeavesLtcOut) {
  test::TempDir dir;
  auto wav = test::make_ltc_wav(dir.path(), "rec.wav", LtcFixture{"25", "01:00:00:00", 30.0, 1, "tone"}).string();
  remember_ltc_channels(wav, {{0, 1}});
  auto out = dir / "out.raw";
  // 12.25 s lies beyond the 10 s up to which split_seek keeps a start whole, so equal bytes also
  // show that a late start lands on the right sample.
  ASSERT_TRUE(extract_sync_pcm(wav, out.string(), 12.25, 2.0));
  std::string ours = test::read_text(out);
  // Two seconds at 8000 samples of two bytes.
  EXPECT_EQ(ours.size(), 2u * 16000u);
  EXPECT_EQ(ours, direct("-i '" + wav + "' -ss 12.25 -t 2 -af 'pan=mono|c0=c0'"));
  // Proves the comparison above can fail: with the LTC channel mixed in, the bytes differ.
  EXPECT_NE(ours, direct("-i '" + wav + "' -ss 12.25 -t 2"));

  // Without LTC in the registry both channels are mixed.
  auto plain = test::make_ltc_wav(dir.path(), "plain.wav", LtcFixture{"25", "01:00:00:00", 4.0, 1, "tone"}).string();
  ASSERT_TRUE(extract_sync_pcm(plain, out.string(), 1.0, 1.0));
  EXPECT_EQ(test::read_text(out), direct("-i '" + plain + "' -ss 1 -t 1"));
}

// A probe that fails (the file not yet whole when a sync first looks, or ffprobe out of time on a
// busy machine) is asked again: the file's streams, once it reads, decide the extraction, and its
// LTC channel stays out of the sound.
TEST(SyncAudio, AFailedProbeIsAskedAgain) {
  test::TempDir dir;
  const auto wav = (dir / "rec.wav").string();
  test::write_text(wav, "RIFF, not yet whole");
  remember_ltc_channels(wav, {{0, 1}});
  // The empty answer to a failed probe must not be kept, or the second call for this path would
  // return it again.
  EXPECT_TRUE(cached_audio_streams(wav).empty());
  auto whole = test::make_ltc_wav(dir.path(), "whole.wav", LtcFixture{"25", "01:00:00:00", 4.0, 1, "tone"});
  ASSERT_FALSE(whole.empty());
  // The whole file takes over the same path, so the LTC entry remembered above still applies to
  // it.
  std::filesystem::rename(whole, wav);
  EXPECT_EQ(cached_audio_streams(wav), (std::vector<ProbedAudioStream>{{2, true}}));
  auto out = dir / "out.raw";
  ASSERT_TRUE(extract_sync_pcm(wav, out.string(), 1.0, 1.0));
  EXPECT_EQ(test::read_text(out), direct("-i '" + wav + "' -ss 1 -t 1 -af 'pan=mono|c0=c0'"));
}

TEST(SyncAudio, ExtractionNamesTheStream) {
  test::TempDir dir;
  // Stream 0 stereo, stream 1 mono. With stream 0 known undecodable the extraction must map
  // stream 1 itself: ffmpeg alone would pick the stereo stream.
  auto a = test::make_ltc_wav(dir.path(), "a.wav", LtcFixture{"25", "01:00:00:00", 2.0, -1, "noise"}).string();
  auto b = test::make_ltc_wav(dir.path(), "b.wav", LtcFixture{"25", "01:00:00:00", 2.0, -1, "tone", false, 1}).string();
  auto mka = (dir / "two.mka").string();
  ASSERT_EQ(test::sh("ffmpeg -v error -y -i '" + a + "' -i '" + b + "' -map 0:a -map 1:a -c copy '" + mka + "'"), 0);
  // Stored by hand before the extraction, since a probe of this file would find both streams
  // decodable.
  store_audio_streams(mka, {{2, false}, {1, true}});
  auto out = dir / "out.raw";
  ASSERT_TRUE(extract_sync_pcm(mka, out.string(), 0.5, 1.0));
  EXPECT_EQ(test::read_text(out), direct("-i '" + mka + "' -map 0:a:1 -ss 0.5 -t 1"));

  auto failed = extract_sync_pcm((dir / "missing.wav").string(), out.string(), 0, 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("FFmpeg failed: ", 0), 0u);
}

TEST(SyncAudio, ProbeSyncStreams) {
  test::TempDir dir;
  auto wav = test::make_ltc_wav(dir.path(), "a.wav", LtcFixture{"25", "01:00:00:00", 1.0, -1, "tone"}).string();
  // This holds only if the probe succeeded, and one audio stream gives 0, so the value is not a
  // count of streams.
  EXPECT_EQ(probe_sync_audio_streams(wav), 0u);
  test::write_text(dir / "junk.wav", "not media");
  auto junk = probe_sync_audio_streams((dir / "junk.wav").string());
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().rfind("FFprobe failed: ", 0), 0u);
}

}  // namespace
}  // namespace tobrel::sync
