/*
 * Tests the camera RAW commands and the cache of audio extracted from RAW clips. The command tests
 * run inside this program, where no SDK is found, and expect refusals and explanations. The audio
 * tests write small text files that stand for clips and run a separate driver program, with
 * XDG_CACHE_HOME pointing into the test's folder. They then compare the driver's output lines with
 * the WAV files left on disk.
 */
#include "commands/metadata/camera_raw.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "../../fixtures/sdk/fake_clip.hpp"
#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "media/media_test_support.hpp"

namespace tobrel::media {
namespace {

namespace fs = std::filesystem;

// This test program has no SDK beside it: every RAW command answers as on a computer without one.
TEST(CameraRawCommands, WithoutSdksClipsAreRejectedAndPreviewsExplained) {
  test::TempDir dir;
  const std::string braw = (dir / "clip.braw").string();
  test::write_text(braw, "FAKE-BRAW\nwidth=64\nheight=64\nfps=25\nframes=1\n");
  const std::string r3d = (dir / "clip.R3D").string();
  test::write_text(r3d, "FAKE-R3D\nwidth=64\nheight=64\nfps=25\nframes=1\n");
  EXPECT_EQ(test::call_command("validate_braw", {{"path", braw}}).value(), false);
  EXPECT_EQ(test::call_command("validate_r3d", {{"path", r3d}}).value(), false);
  EXPECT_EQ(test::call_command("identify_r3d", {{"path", r3d}}).value(), 0);
  // The explicit length keeps the NUL inside the path; without it the string would end after the
  // first letter.
  EXPECT_EQ(test::call_command("validate_braw", {{"path", std::string("a\0b.braw", 8)}}).value(), false);
  auto missing = test::call_command("validate_braw", ipc::Json::object());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("path"), std::string::npos) << missing.error();

  auto reason = r3d_metadata_unavailable_reason();
  ASSERT_TRUE(reason);
  EXPECT_NE(reason->find("RED R3D SDK is not installed"), std::string::npos) << *reason;

  // An absent file and a RAW clip that exists get the same general answer, so callers need no
  // special case for either.
  for (const std::string& p : {(dir / "clip.mov").string(), (dir / "missing.mxf").string(), braw}) {
    auto answer = test::call_command("preview_absence_reason", {{"path", p}}).value();
    EXPECT_EQ(answer, (ipc::Json{{"kind", "undecodable"}, {"headline", "No preview"}, {"message", "No preview"}})) << p;
  }
}

TEST(CameraRawCache, NamesAndKeys) {
  const std::string clip = "/cards/A001/A001C003.R3D";
  const std::string name = raw_audio_cache_name(clip, "red", raw_audio_cache_key(clip, 10, 5));
  // The name is the clip's stem, the key as 16 hex digits and a fixed ending.
  EXPECT_TRUE(std::regex_match(name, std::regex("A001C003_[0-9a-f]{16}_audio\\.wav"))) << name;
  EXPECT_EQ(name, raw_audio_cache_name(clip, "red", raw_audio_cache_key(clip, 10, 5)));
  // A stem that is not valid UTF-8 is replaced by the fallback word passed in, and a small key is
  // padded with zeros to the full 16 digits.
  EXPECT_EQ(raw_audio_cache_name("/x/\xff\xfe.braw", "braw", 1), "braw_0000000000000001_audio.wav");
  // Path, size and time each name another clip.
  EXPECT_NE(raw_audio_cache_key(clip, 10, 5), raw_audio_cache_key(clip + " ", 10, 5));
  EXPECT_NE(raw_audio_cache_key(clip, 10, 5), raw_audio_cache_key(clip, 11, 5));
  EXPECT_NE(raw_audio_cache_key(clip, 10, 5), raw_audio_cache_key(clip, 10, 6));
}

using CoreRun = test::RawDriverRun;
using test::raw_driver_output;

// The core's RAW services in a program that has the stand-in SDKs beside it.
CoreRun core(const std::vector<std::string>& args, const fs::path& cache_home) {
  // The variable has to stay set until the driver has finished, which holds because this object
  // lives until the function returns.
  test::ScopedEnv cache("XDG_CACHE_HOME", cache_home.string());
  return test::run_raw_driver(args);
}

TEST(CameraRawAudio, WavsAreWrittenOnceIntoThePrivateCache) {
  test::TempDir dir;
  const fs::path cache_home = dir / "cache";
  const std::string braw = (dir / "B001.braw").string();
  // 1000 samples of two 16-bit channels take 4 bytes each, so the WAV checked below must hold 44
  // header bytes plus 4000.
  test::write_text(braw, "FAKE-BRAW\nwidth=64\nheight=64\nfps=25\nframes=2\naudio_channels=2\naudio_rate=48000\n"
                         "audio_bits=16\naudio_samples=1000\n");
  const std::string sidecar = (dir / "A002_audio.wav").string();
  const std::string r3d_side = (dir / "A002.R3D").string();
  test::write_text(r3d_side, "FAKE-R3D\nwidth=64\nheight=64\nfps=25\nframes=2\naudio_channels=0\nsidecar=" + sidecar + "\n");
  const std::string r3d_none = (dir / "A003.R3D").string();
  test::write_text(r3d_none, "FAKE-R3D\nwidth=64\nheight=64\nfps=25\nframes=2\naudio_channels=0\n");
  const std::string r3d_bad = (dir / "A004.R3D").string();
  // Decoding fails at sample 48000 of 100000, after part of the audio has been delivered. That
  // makes this the clip that could leave a half-written file behind.
  test::write_text(r3d_bad, "FAKE-R3D\nwidth=64\nheight=64\nfps=25\nframes=2\naudio_channels=1\naudio_samples=100000\n"
                            "audio_fail_from=48000\n");
  const std::string r3d = (dir / "A001C003.R3D").string();
  test::write_text(r3d, "FAKE-R3D\nwidth=64\nheight=64\nfps=25\nframes=2\naudio_channels=1\naudio_samples=700\n");

  // The jobs are separated by `--` and each gives one output line, so the indexes below follow
  // this order. The BRAW clip is asked for twice in a row to exercise the cache.
  CoreRun r = core({"-", "core-braw-audio", braw, "--", "-", "core-braw-audio", braw, "--", "-", "core-r3d-audio", r3d_side,
                    "--", "-", "core-r3d-audio", r3d_none, "--", "-", "core-r3d-audio", r3d_bad, "--", "-",
                    "core-r3d-audio", r3d, "--", "-", "core-identify", r3d, "--", "-", "core-r3d-reason"},
                   cache_home);
  ASSERT_EQ(r.lines.size(), 8u);
  const fs::path braw_dir = cache_home / "com.velmora.tobrel/tobrel_braw_audio";
  const std::string wav = raw_driver_output(r.lines[0]);
  EXPECT_EQ(fs::path(wav).parent_path(), braw_dir) << r.lines[0];
  // The second request for an unchanged clip must return the path of the first.
  EXPECT_EQ(raw_driver_output(r.lines[1]), wav);
  struct stat st;
  ASSERT_EQ(::stat(braw_dir.c_str(), &st), 0);
  // The cache folder is open to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string bytes = test::read_text(wav);
  ASSERT_EQ(bytes.size(), 44u + 1000 * 4);
  // Offset 44 + 999 * 4 + 3 is 4043, the very last byte: sample 999, second channel, high byte. A
  // match shows that the audio is complete and its channels are in order.
  EXPECT_EQ(static_cast<uint8_t>(bytes[44 + 999 * 4 + 3]), fake_sdk::audio_byte(999, 1, 1));

  EXPECT_EQ(raw_driver_output(r.lines[2]), sidecar) << "the sidecar itself is the answer";
  EXPECT_EQ(raw_driver_output(r.lines[3]),
            "R3D clip has no audio (embedded or sidecar): Clip has no embedded audio (channels=0, samples=0)");
  EXPECT_EQ(raw_driver_output(r.lines[4]), "R3D audio extraction failed (-33): DecodeAudio failed at sample 48000 (status=6)");
  const std::string r3d_wav = raw_driver_output(r.lines[5]);
  EXPECT_TRUE(std::regex_search(r3d_wav, std::regex("/tobrel_red_audio/A001C003_[0-9a-f]{16}_audio\\.wav$"))) << r3d_wav;
  // R3D audio is stored as 32-bit samples, unlike the 16-bit BRAW clip above.
  EXPECT_EQ(test::ffprobe_value(r3d_wav, "a:0", "stream=codec_name"), "pcm_s32le");
  EXPECT_TRUE(r.lines[6].rfind("rc=1 ", 0) == 0) << r.lines[6];
  EXPECT_NE(r.lines[7].find("reason=none"), std::string::npos) << r.lines[7];
  // Only complete WAVs are left: no temporary, nothing for the failed or sidecar clips.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cache_home / "com.velmora.tobrel/tobrel_red_audio"))
    names.push_back(e.path().filename().string());
  // Four R3D clips were tried and one gave a new WAV. The clip with a sidecar, the silent one and
  // the failed one must add nothing.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], fs::path(r3d_wav).filename().string());
}

TEST(CameraRawAudio, AClipReplacedAtItsPathIsHeardAnew) {
  test::TempDir dir;
  const fs::path cache_home = dir / "cache";
  const std::string braw = (dir / "B001.braw").string();
  auto write_clip = [&](int samples) {
    test::write_text(braw, fmt::format("FAKE-BRAW\nwidth=64\nheight=64\nfps=25\nframes=2\naudio_channels=2\n"
                                       "audio_rate=48000\naudio_bits=16\naudio_samples={}\n", samples));
  };
  write_clip(1000);
  // Each request runs in a new process, so a result can be reused only through the files on disk.
  const std::string first = raw_driver_output(core({"-", "core-braw-audio", braw}, cache_home).lines.at(0));
  ASSERT_EQ(test::read_text(first).size(), 44u + 1000 * 4) << first;
  write_clip(20000);  // a longer text too, so the size differs within one second
  const std::string second = raw_driver_output(core({"-", "core-braw-audio", braw}, cache_home).lines.at(0));
  // The clip's size is part of the cache key, so the replaced clip gets another name, and its WAV
  // holds 44 + 80000 bytes instead of the old 4044.
  EXPECT_NE(second, first);
  EXPECT_EQ(test::read_text(second).size(), 44u + 20000 * 4) << second;
}

}  // namespace
}  // namespace tobrel::media
