/*
 * Runs the 1 kHz audio extraction on small files that ffmpeg makes in a temporary folder, then
 * checks the samples it leaves in a cache keyed by path. The cases cover long, short, missing and
 * soundless input and a WAV with a timecode channel. A last case feeds synthetic noise straight to
 * the lag measurement, with no file or cache involved.
 */
#include "sync/mst_audio.hpp"

#include <gtest/gtest.h>

#include "ltc/ltc_fixtures.hpp"
#include "common/files.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::sync {
namespace {

media::FileMetadata record(const std::string& path, double duration) {
  media::FileMetadata f;
  f.path = path;
  f.filename = path.substr(path.rfind('/') + 1);
  f.duration_secs = duration;
  return f;
}

TEST(MstAudio, CapsCachesAndFailsOnce) {
  test::TempDir dir;
  auto longf = (dir / "long.wav").string();
  auto shortf = (dir / "short.wav").string();
  ASSERT_EQ(test::sh("ffmpeg -v error -f lavfi -i sine=f=100:r=8000 -t 600 '" + longf + "'"), 0);
  ASSERT_EQ(test::sh("ffmpeg -v error -f lavfi -i sine=f=100:r=8000 -t 0.4 '" + shortf + "'"), 0);
  MstAudioCache cache;
  ASSERT_TRUE(extract_mst_audio(record(longf, 600), cache));
  // 300000 samples at 1000 per second are 300 s, half of the 600 s file, so the cap has cut it;
  // the 0.4 s file below keeps its roughly 400 samples.
  EXPECT_EQ(cache[longf].size(), 300000u);
  ASSERT_TRUE(extract_mst_audio(record(shortf, 0.4), cache));
  EXPECT_NEAR(static_cast<double>(cache[shortf].size()), 400.0, 2.0);

  auto missing = (dir / "missing.wav").string();
  EXPECT_FALSE(extract_mst_audio(record(missing, 5), cache));
  // A failed read must leave an entry too; without it the second call would read the copied file
  // and succeed.
  ASSERT_TRUE(cache.count(missing));
  // Answered from the cache: the file appearing later changes nothing in this call.
  std::filesystem::copy_file(shortf, missing);
  EXPECT_FALSE(extract_mst_audio(record(missing, 5), cache));
  // Nothing is left behind in the temporary folder.
  for (const auto& e : std::filesystem::directory_iterator(*files::process_temp_dir()))
    EXPECT_EQ(e.path().filename().string().rfind("v2_mst_", 0), std::string::npos) << e.path();
}

// A picture with no sound track has nothing to hear: no failure is named for it, while a file
// that is not there is.
TEST(MstAudio, APictureWithoutSoundIsNoReadFailure) {
  test::TempDir dir;
  const auto silent = (dir / "A001.mov").string();
  ASSERT_EQ(test::sh("ffmpeg -v error -f lavfi -i testsrc=size=64x64:rate=25 -t 2 -c:v mpeg4 '" + silent + "'"), 0);
  MstAudioCache cache;
  std::string why = "untouched";
  EXPECT_FALSE(extract_mst_audio(record(silent, 2), cache, 60.0, &why));
  EXPECT_EQ(why, "untouched");
  const auto missing = (dir / "missing.mov").string();
  EXPECT_FALSE(extract_mst_audio(record(missing, 2), cache, 60.0, &why));
  EXPECT_NE(why, "untouched");
}

TEST(MstAudio, LeavesLtcOut) {
  test::TempDir dir;
  auto wav = test::make_ltc_wav(dir.path(), "rec.wav", test::LtcFixture{"25", "01:00:00:00", 3.0, 1, "tone"}).string();
  // Has to come before the extraction, whose arguments say nothing about which channel to drop.
  remember_ltc_channels(wav, {{0, 1}});
  MstAudioCache cache;
  ASSERT_TRUE(extract_mst_audio(record(wav, 3), cache));
  auto direct = (dir / "direct.raw").string();
  ASSERT_EQ(test::sh("ffmpeg -v error -i '" + wav + "' -t 3 -af 'pan=mono|c0=c0' -ar 1000 -f s16le '" + direct + "'"), 0);
  EXPECT_EQ(cache[wav], *read_pcm_file(direct));
}

TEST(MstAudio, PhatMeasureFindsTheOffset) {
  std::vector<double> a(3000), b(3000);
  uint32_t x = 7;
  for (auto& v : a) {
    x = x * 1103515245u + 12345u;
    v = ((x >> 9) % 2000) / 1000.0 - 1.0;
  }
  // b repeats a 120 samples late, b[120] being a[0], so a positive lag means that the second
  // signal is the later one.
  for (size_t i = 0; i < b.size(); ++i) b[i] = i >= 120 ? a[i - 120] : 0.0;
  PhatSpectra spectra;
  auto p = phat_measure(a, b, 1000.0, LagWindow{-1.0, 1.0}, spectra, "a", "b");
  EXPECT_NEAR(p.lag_samples, 120.0, 0.05);
  EXPECT_EQ(phat_measure(a, b, 1000.0, std::nullopt).lag_samples, p.lag_samples);
}

}  // namespace
}  // namespace tobrel::sync
