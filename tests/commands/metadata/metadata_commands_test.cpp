// The probing commands through the real dispatcher.
#include <gtest/gtest.h>

#include "commands/metadata/media_fixtures.hpp"
#include "common/ipc_call.hpp"
#include "common/test_support.hpp"

namespace tobrel::media {
namespace {

using test::call_command;
using Json = nlohmann::json;

TEST(MetadataCommands, AudioTrackCommands) {
  // The doubled backslashes reach the shell as \n, which printf turns into line breaks, so the
  // comment holds one key=value pair per line.
  auto wav = test::media_fixture(
      "cmd_labels.wav", "ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=cl=stereo:r=48000 -t 0.1 -c:a pcm_s16le -write_bext 1 "
                        "-metadata comment=\"$(printf 'sSCENE=4\\nsTAKE=2\\nsTRK1=Boom\\nsTRK2=Lav')\" {out}");
  ASSERT_FALSE(wav.empty());
  auto tracks = call_command("get_video_audio_tracks", {{"filePath", wav.string()}});
  ASSERT_TRUE(tracks) << tracks.error();
  ASSERT_EQ(tracks->size(), 1u);
  EXPECT_EQ((*tracks)[0]["stream_index"], 0);
  EXPECT_EQ((*tracks)[0]["channel_count"], 2);
  // The label counts from one while stream_index counts from zero.
  EXPECT_EQ((*tracks)[0]["label"], "Embedded Audio 1 (Stereo)");

  auto st = call_command("read_bwf_scene_take", {{"path", wav.string()}});
  ASSERT_TRUE(st) << st.error();
  // The comment has no speed line, so the key is present with null instead of being left out.
  EXPECT_EQ(*st, (Json{{"scene", "4"}, {"take", "2"}, {"speed", nullptr}}));
  auto labels = call_command("read_bwf_track_labels", {{"path", wav.string()}, {"channelCount", 3}});
  ASSERT_TRUE(labels) << labels.error();
  // Three channels are asked for but only two have names, so the third gets a numbered one.
  EXPECT_EQ(*labels, (Json{"Boom", "Lav", "Track 3"}));

  auto missing = call_command("read_bwf_track_labels", {{"path", wav.string()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `channelCount` for command `read_bwf_track_labels`: command read_bwf_track_labels missing required "
            "key channelCount");
  // This command wants filePath where the two above take path. The wrong key is reported as a
  // missing one.
  auto wrong = call_command("get_video_audio_tracks", {{"path", wav.string()}});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("missing required key filePath"), std::string::npos);
}

TEST(MetadataCommands, CheckFfprobe) {
  // Runs while PATH is still intact, so ffprobe must be installed for this half of the test.
  auto version = call_command("check_ffprobe", Json::object());
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version->get<std::string>().rfind("ffprobe version ", 0), 0u) << *version;
  // The call above succeeded in the same process, so the failure below shows that ffprobe is
  // looked up again and the earlier answer is not reused.
  test::ScopedEnv no_tools("PATH", "/nonexistent");
  auto absent = call_command("check_ffprobe", Json::object());
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "FFprobe not found. Install it by running: sudo apt install ffmpeg");
}

}  // namespace
}  // namespace tobrel::media
