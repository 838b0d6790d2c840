/*
 * Drives the sync commands by name with JSON arguments and checks the JSON they answer. The
 * run_sync_check tests go through sync_check, which also collects the progress events sent during
 * the call, and they use an empty group or paths with no file behind them. The place_by_timecode
 * test instead takes a generated group of real clips and passes on its encoded records.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/file_metadata_json.hpp"
#include "common/ipc_call.hpp"
#include "json/record.hpp"
#include "common/test_support.hpp"
#include "lib/events.hpp"
#include "sync/sync_audio.hpp"
#include "sync/sync_fixtures.hpp"

namespace tobrel::sync {
namespace {

// Progress is kept beside the answer, so a test can check which events went out even when the
// command returns an error.
struct Call {
  Result<ipc::Json> answer;
  std::vector<nlohmann::json> progress;
};

Call sync_check(nlohmann::json args) {
  Call c;
  // The sink must be in place before the call, as events arrive while the command runs. It holds a
  // reference to the local c, so it is cleared again before c is returned.
  events::set_sink([&](std::string_view name, const std::string& payload) {
    if (name == "sync-progress") c.progress.push_back(nlohmann::json::parse(payload));
  });
  c.answer = test::call_command("run_sync_check", std::move(args));
  events::set_sink(nullptr);
  return c;
}

nlohmann::json record(const std::string& path, nlohmann::json extra) {
  // For a path without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path
  // becomes the filename.
  nlohmann::json r = {{"path", path}, {"filename", path.substr(path.rfind('/') + 1)}, {"file_type", "video"},
                      {"codec", "h264"}, {"duration_secs", 30.0}, {"duration_display", "0:30"},
                      {"timecode_status", "none"}, {"audio_track_count", 1}, {"is_bwf", false},
                      {"manually_assigned", false}};
  // Keys in extra replace the defaults above: an audio_track_count of 2 overrides the 1.
  r.update(extra);
  return r;
}

TEST(SyncCheckCommand, EmptyGroupStillAnnouncesAndAnswers) {
  auto c = sync_check({{"files", nlohmann::json::array()}, {"referencePath", nullptr}});
  ASSERT_TRUE(c.answer) << c.answer.error();
  ASSERT_EQ(c.progress.size(), 1u);
  // The whole object is compared, so an added key in the event fails here too.
  EXPECT_EQ(c.progress[0], (nlohmann::json{{"phase", "preparing_audio"}, {"file_count", 0}}));
  EXPECT_EQ((*c.answer)["status"], "confirmed");
  EXPECT_EQ((*c.answer)["debug_log"], "[V2] single file — no sync needed");
  EXPECT_TRUE((*c.answer)["file_offsets"].empty());
}

// Which records the command registers or scans for LTC before the engine reads any audio.
TEST(SyncCheckCommand, FillsTheLtcRegistryFirst) {
  test::TempDir dir;
  const std::string listed = (dir.path() / "listed.mov").string();
  const std::string one_track = (dir.path() / "one_track.mov").string();
  const std::string scanned = (dir.path() / "scanned.mov").string();
  // Three ways into the registry: a record that brings its own LTC list, though empty; one with a
  // single track and no list; and one with two tracks and no list, which has to be scanned.
  auto c = sync_check({{"files",
                        {record(listed, {{"audio_track_count", 2}, {"ltc_channels", nlohmann::json::array()}}),
                         record(one_track, {{"audio_track_count", 1}}),
                         record(scanned, {{"audio_track_count", 2}})}}});
  ASSERT_TRUE(c.answer) << c.answer.error();
  ASSERT_EQ(c.progress.size(), 1u);
  EXPECT_EQ(c.progress[0]["file_count"], 3);
  // Known does not mean that LTC was found: an empty list counts as an answer, and so does the
  // scan of the last file, which does not exist.
  EXPECT_TRUE(ltc_channels_known(listed));
  EXPECT_FALSE(ltc_channels_known(one_track));
  EXPECT_TRUE(ltc_channels_known(scanned));
  // None of them can be read: the result says so instead of failing the command.
  EXPECT_EQ((*c.answer)["status"], "failed");
  // The reference is left out because the other files are placed against it.
  for (const auto& e : (*c.answer)["file_offsets"])
    if (e["file_path"] != (*c.answer)["reference_file"]) { EXPECT_TRUE(e["manual_sync_required"].get<bool>()) << e; }
}

TEST(SyncCheckCommand, MissingFilesIsAnArgumentError) {
  auto c = sync_check(nlohmann::json::object());
  ASSERT_FALSE(c.answer);
  EXPECT_NE(c.answer.error().find("files"), std::string::npos) << c.answer.error();
  // The arguments are checked before the first progress event is sent.
  EXPECT_TRUE(c.progress.empty());
}

// One camera whose rolls follow one another: the real engine, with audio off, puts each roll
// where its timecode says.
TEST(PlaceByTimecodeCommand, SingleDeviceGroupPlacedByTimecode) {
  // The first roll ends at 20 s and the second starts at 32.4 s, so they share no sound and only
  // timecode can place them.
  const auto& g = test::sync_group("one_camera", {
      {.name = "A001.mov", .lane = "cam-a", .start = 0, .duration = 20, .timecode = true, .noise_seed = 2},
      {.name = "A002.mov", .lane = "cam-a", .start = 32.4, .duration = 20, .timecode = true, .noise_seed = 3},
  });
  nlohmann::json files = nlohmann::json::array();
  for (const auto& f : g.files) files.push_back(json::encode(f));
  auto r = test::call_command("place_by_timecode", {{"files", files}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["placement"], "timecode");
  EXPECT_EQ((*r)["status"], "confirmed");
  EXPECT_EQ((*r)["reference_file"], g.file("A001.mov").path);
  ASSERT_EQ((*r)["file_offsets"].size(), 2u);
  const auto& second = (*r)["file_offsets"][1];
  EXPECT_EQ(second["file_path"], g.file("A002.mov").path);
  EXPECT_EQ(second["offset_origin"], "tc_derived");
  // 32.4 s is exactly 810 frames at 25 fps, so no rounding to frames enters, and the half
  // millisecond allowed is far below one 40 ms frame.
  EXPECT_NEAR(second["offset_ms"].get<double>(), 32400.0, 0.5);
}

}  // namespace
}  // namespace tobrel::sync
