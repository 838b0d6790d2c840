/*
 * Checks the record read for a media file along two routes: through the command dispatcher as
 * JSON, and by calling the reader directly. Clips are generated with ffmpeg, then the answer is
 * compared with fixed numbers, with what ffprobe reports for the same clip, and with the direct
 * call's result after decoding. A second test covers an upper-case MXF extension and the error
 * texts for a file that is not there and for a missing argument.
 */
#include "commands/metadata/metadata_driver.hpp"

#include <gtest/gtest.h>

#include "records/file_metadata_json.hpp"
#include "commands/metadata/media_fixtures.hpp"
#include "common/ipc_call.hpp"
#include "json/record.hpp"

namespace tobrel::media {
namespace {

using Json = nlohmann::json;

TEST(ReadFileMetadata, AnswersTheRecordThroughTheDispatcher) {
  auto mov = test::media_fixture(
      "driver2398.mov", test::ffmpeg_gen("-f lavfi -i testsrc=size=64x48:rate=24000/1001 -f lavfi -i anullsrc=cl=stereo:r=48000 "
                                         "-t 0.3 -c:v mpeg4 -c:a pcm_s16le -timecode 01:00:00:00 "
                                         "-metadata creation_time=2024-03-05T10:11:12Z"));
  ASSERT_FALSE(mov.empty());
  auto answer = test::call_command("read_file_metadata", {{"path", mov.string()}});
  ASSERT_TRUE(answer) << answer.error();
  // 24000/1001 is 23.976023976023978 as a double, and the compare is exact, so a rate rounded to
  // 23.976 anywhere on the way would fail here; only the display text is rounded.
  EXPECT_EQ((*answer)["frame_rate"].get<double>(), 23.976023976023978);
  EXPECT_EQ((*answer)["frame_rate_display"], "23.976 fps");
  EXPECT_EQ((*answer)["timecode_start"], "01:00:00:00");
  EXPECT_EQ((*answer)["timecode_status"], "ok");
  // 10:11:12 is 36672 seconds into the day, and midnight UTC of that day is 1709596800.
  EXPECT_EQ((*answer)["creation_time_unix"], 1709633472);
  // The clip has one stereo stream, so the 2 counts channels, not streams.
  EXPECT_EQ((*answer)["audio_track_count"], 2);
  EXPECT_EQ((*answer)["lane_assignment_origin"], "Auto");

  Json probe = test::ffprobe_json(mov);
  EXPECT_EQ((*answer)["codec"], probe["streams"][0]["codec_name"]);
  EXPECT_EQ((*answer)["resolution"], fmt::format("{}×{}", probe["streams"][0]["width"].get<int>(), probe["streams"][0]["height"].get<int>()));
  EXPECT_EQ((*answer)["duration_secs"].get<double>(), std::stod(probe["format"]["duration"].get<std::string>()));

  auto decoded = json::decode<FileMetadata>(*answer);
  ASSERT_TRUE(decoded) << decoded.error();
  auto direct = read_file_metadata(mov.string());
  ASSERT_TRUE(direct);
  EXPECT_EQ(*decoded, *direct);
}

TEST(ReadFileMetadata, RoutesAnOrdinaryMxfInAnyCaseToFfprobe) {
  auto mxf = test::media_fixture("plain.MXF", test::ffmpeg_gen("-f lavfi -i testsrc=size=64x48:rate=25 -t 0.2 -c:v mpeg2video -f mxf"));
  ASSERT_FALSE(mxf.empty());
  auto m = read_file_metadata(mxf.string());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->codec, "mpeg2video");
  EXPECT_EQ(m->frame_rate, 25.0);

  auto missing = test::call_command("read_file_metadata", {{"path", "/nonexistent/clip.mov"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "FFprobe failed on file: No such file or directory (os error 2)");
  auto no_path = test::call_command("read_file_metadata", Json::object());
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(),
            "invalid args `path` for command `read_file_metadata`: command read_file_metadata missing required key path");
}

}  // namespace
}  // namespace tobrel::media
