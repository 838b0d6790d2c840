// What is not a plain media file where one was expected: FIFOs (which block whoever opens them),
// absurd channel counts, a time past the last frame, a cache folder that leads outside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "commands/metadata/media_files.hpp"
#include "commands/metadata/output_names.hpp"
#include "commands/metadata/media_fixtures.hpp"
#include "common/ipc_call.hpp"
#include "common/test_support.hpp"

namespace tobrel::media {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A command that must answer at once, not wait on what it was given; a hang ends the test
// program with a clear line instead of waiting for CTest's limit. Two minutes: a loaded machine
// is slow, a hang is for ever.
Result<Json> call_promptly(const std::string& name, Json args) {
  auto answer = std::async(std::launch::async, [=] { return test::call_command(name, args); });
  if (answer.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    std::fprintf(stderr, "%s %s did not answer within two minutes\n", name.c_str(), args.dump().c_str());
    std::_Exit(1);
  }
  return answer.get();
}

class SpecialFiles : public ::testing::Test {
 protected:
  test::TempDir dir, cache;
  test::ScopedEnv xdg{"XDG_CACHE_HOME", cache.path().string()};
  fs::path cache_root = cache / "com.velmora.tobrel";

  fs::path fifo(const std::string& name) {
    const fs::path p = dir / name;
    EXPECT_EQ(::mkfifo(p.c_str(), 0644), 0);
    return p;
  }
};

TEST_F(SpecialFiles, FifosAreRefusedAtOnce) {
  const fs::path mxf = fifo("f.mxf"), mov = fifo("f.mov"), wav = fifo("f.wav");
  auto metadata = call_promptly("read_file_metadata", {{"path", mxf.string()}});
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error(), "FFprobe failed on file: not a regular file");

  auto absence = call_promptly("preview_absence_reason", {{"path", mxf.string()}});
  ASSERT_TRUE(absence) << absence.error();

  auto grab = call_promptly("extract_frame_grab", {{"path", mov.string()}, {"cacheDir", (cache_root / "thumbs").string()}});
  ASSERT_TRUE(grab) << grab.error();
  EXPECT_TRUE(grab->is_null());  // no thumbnail, as for any clip ffmpeg cannot read

  auto frame = call_promptly("extract_frame_at_time", {{"path", mov.string()}, {"timeSecs", 1.0}});
  ASSERT_FALSE(frame);
  EXPECT_NE(frame.error().find("not a regular file"), std::string::npos) << frame.error();

  EXPECT_TRUE(call_promptly("read_bwf_track_labels", {{"path", wav.string()}, {"channelCount", 2}}));

  // A FIFO planted in the program's own scratch folder, where data URIs may be read.
  auto scratch = scratch_folder("tobrel_previews");
  ASSERT_TRUE(scratch) << scratch.error();
  ASSERT_EQ(::mkfifo((*scratch / "planted.wav").c_str(), 0644), 0);
  auto uri = call_promptly("read_file_as_data_uri", {{"path", (*scratch / "planted.wav").string()}, {"mimeType", "audio/wav"}});
  ASSERT_FALSE(uri);
  fs::remove(*scratch / "planted.wav");
}

TEST_F(SpecialFiles, ChannelCountsAreBoundedByWhatAFileCanHold) {
  const fs::path wav = test::media_fixture("two-channels.wav", test::ffmpeg_gen("-f lavfi -i sine=d=0.2 -ac 2"));
  ASSERT_FALSE(wav.empty());
  auto two = call_promptly("read_bwf_track_labels", {{"path", wav.string()}, {"channelCount", 2}});
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->size(), 2u);
  EXPECT_EQ(call_promptly("read_bwf_track_labels", {{"path", wav.string()}, {"channelCount", 65535}})->size(), 65535u);
  for (uint64_t count : {65536ull, 30'000'000ull, 4'294'967'295ull}) {
    auto r = call_promptly("read_bwf_track_labels", {{"path", wav.string()}, {"channelCount", count}});
    ASSERT_FALSE(r) << count;
    EXPECT_EQ(r.error(), "Couldn't label this file's tracks: a sound file holds at most 65535 channels, not " +
                             std::to_string(count) + ".");
  }
}

TEST_F(SpecialFiles, ATimePastTheLastFrameSaysSo) {
  const fs::path clip = test::media_fixture("one-second.mp4", test::ffmpeg_gen("-f lavfi -i testsrc=d=1:s=64x48:r=10 -c:v mpeg4"));
  ASSERT_FALSE(clip.empty());
  auto inside = call_promptly("extract_frame_at_time", {{"path", clip.string()}, {"timeSecs", 0.5}});
  ASSERT_TRUE(inside) << inside.error();
  auto past = call_promptly("extract_frame_at_time", {{"path", clip.string()}, {"timeSecs", 30.0}});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "FFmpeg frame grab failed: the clip has no frame at 30.000 s");
}

TEST_F(SpecialFiles, ACacheFolderThatLeadsOutsideCreatesNothingThere) {
  test::TempDir outside;
  fs::create_directories(cache_root);
  fs::create_symlink(outside.path(), cache_root / "out");
  const fs::path clip = test::media_fixture("one-second.mp4", test::ffmpeg_gen("-f lavfi -i testsrc=d=1:s=64x48:r=10 -c:v mpeg4"));
  auto r = call_promptly("extract_frame_grab", {{"path", clip.string()}, {"cacheDir", (cache_root / "out/new/thumbs").string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The thumbnail folder must be inside Tobrel's cache folder: " + (cache_root / "out/new/thumbs").string());
  EXPECT_FALSE(fs::exists(outside / "new"));
}

}  // namespace
}  // namespace tobrel::media
