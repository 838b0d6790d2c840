// The camera-RAW routes of scans, thumbnails, frames, embedded WAVs and previews, in a program
// that has the stand-in SDKs beside it.
#include <gtest/gtest.h>


#include "common/test_support.hpp"
#include "media/media_test_support.hpp"
#include "process/process.hpp"

namespace tobrel::media {
namespace {

namespace fs = std::filesystem;

// Runs several commands in one driver process and returns what each printed after " out=", a mark
// five characters long; a line without it is returned whole, so its text shows in a failed check.
// The cache variable has to be set before the run and holds until the function returns.
std::vector<std::string> outputs(const std::vector<std::string>& args, const fs::path& cache_home) {
  test::ScopedEnv cache("XDG_CACHE_HOME", cache_home.string());
  std::vector<std::string> lines;
  for (const auto& line : test::run_raw_driver(args, std::chrono::seconds(60)).lines) {
    auto at = line.find(" out=");
    lines.push_back(at == std::string::npos ? line : line.substr(at + 5));
  }
  return lines;
}

TEST(RawRoutes, ThroughTheStandInSdks) {
  test::TempDir dir;
  const std::string r3d = "FAKE-R3D\nwidth=64\nheight=64\nfps=25\nframes=2\n";
  fs::create_directories(dir / "card" / "sub");
  // Two names differ only in the last number, and 002 is written before 001, so the scan has to
  // join them by name and not by order of creation.
  for (const char* name : {"A001_C001_002.R3D", "A001_C001_001.R3D", "X.R3D", "sub/A001_C001_001.R3D"})
    test::write_text(dir / "card" / name, r3d);
  test::write_text(dir / "card" / "bad.r3d", "not a clip");
  test::write_text(dir / "card" / "b.wav", "x");
  const std::string braw = (dir / "B001.braw").string();
  test::write_text(braw, "FAKE-BRAW\nwidth=128\nheight=64\nfps=25\nframes=4\naudio_channels=2\naudio_rate=48000\n"
                         "audio_bits=16\naudio_samples=96000\n");
  const fs::path cache_home = dir / "cache";
  const std::string thumbs = (cache_home / "com.velmora.tobrel" / "p").string();
  auto lines = outputs({"-", "core-scan", (dir / "card").string(), "--", "-", "core-thumb", braw, thumbs, "--", "-",
                        "core-frame", braw, "0.04", "96", "--", "-", "core-embed", braw, "1", "--", "-", "core-preview", braw,
                        "0"},
                       cache_home);
  ASSERT_EQ(lines.size(), 5u);
  const std::string c = (dir / "card").string();
  // The _002 file is folded into its _001, bad.r3d is left out because its content is not a clip,
  // and the same name in sub stays a clip of its own: a group does not cross folders.
  EXPECT_EQ(lines[0], c + "/A001_C001_001.R3D|" + c + "/X.R3D|" + c + "/b.wav|" + c + "/sub/A001_C001_001.R3D|");

  ASSERT_TRUE(lines[1].ends_with("_thumb.jpg")) << lines[1];
  EXPECT_EQ(fs::path(lines[1]).parent_path(), thumbs);
  // FF D8 is how every JPEG starts.
  EXPECT_EQ(test::read_text(lines[1]).substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(lines[2], "data:image/jpeg;base64,") << lines[2];

  ASSERT_TRUE(lines[3].ends_with("_embed_t1.wav")) << lines[3];
  auto wav = process::run({.program = "ffprobe", .args = {"-v", "error", "-show_entries", "stream=sample_rate,channels",
                                                          "-of", "default=nw=1", lines[3]}});
  // The embedded WAV is 16 kHz mono although the clip declares 48 kHz and two channels.
  EXPECT_EQ(wav.out, "sample_rate=16000\nchannels=1\n");
  ASSERT_TRUE(lines[4].ends_with("_braw_t0_preview.wav")) << lines[4];
  auto preview = process::run({.program = "ffprobe", .args = {"-v", "error", "-show_entries", "format=duration",
                                                              "-of", "default=nw=1:nk=1", lines[4]}});
  // 96000 samples / 48000 Hz = 2 s, while 4 frames at 25 fps last only 0.16 s: the length must
  // follow the sound.
  EXPECT_NEAR(std::stod(preview.out), 2.0, 0.05);
  // The driver's private temporary folder outlives it; its outputs go with it.
  fs::remove_all(fs::path(lines[3]).parent_path().parent_path());
}

}  // namespace
}  // namespace tobrel::media
