/*
 * Checks how files are grouped into lanes, one for each camera or recorder. derive_lane_ids takes
 * the whole list at once and returns a map from path to lane, because a file's lane can depend on
 * the others: shared reel names, name prefixes, folders, numbered sequences, or recordings that
 * follow each other. Lanes already set are kept or counted as votes. The small string helpers and
 * the command are tested at the end.
 */
#include "camera_identity/lane_ids.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/file_metadata_json.hpp"
#include "common/ipc_call.hpp"
#include "json/record.hpp"

namespace tobrel::camera_identity {
namespace {

// The file name is what follows the last slash. Without a slash rfind gives npos, and adding 1
// wraps to 0, so the whole path is taken.
FileMetadata cam(const std::string& path, std::optional<std::string> reel = std::nullopt) {
  FileMetadata f;
  f.path = path;
  f.filename = path.substr(path.rfind('/') + 1);
  f.file_type = "video";
  f.reel_name = std::move(reel);
  return f;
}

// A recording without timecode gets the status "none" and has_valid_tc false, so the three
// timecode fields agree with each other.
FileMetadata rec(const std::string& path, std::optional<std::string> tc, double duration) {
  FileMetadata f = cam(path);
  f.file_type = "audio";
  f.timecode_start = tc;
  f.timecode_status = tc ? "ok" : "none";
  f.has_valid_tc = tc.has_value();
  f.frame_rate = 25.0;
  f.duration_secs = duration;
  return f;
}

// Returns the lanes in the order of the input. at() throws when a file got no lane, so a gap in
// the map fails the test.
std::vector<std::string> lanes(const std::vector<FileMetadata>& files) {
  auto m = derive_lane_ids(files);
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(m.at(f.path));
  return out;
}

using Lanes = std::vector<std::string>;

// A001 and A002 are two different first tokens, and their common start "A00" names the family. A_1
// and A_2 share the single token "A", so they go on to the sequence rule, named after the text and
// the lowest number: "A_#1". Interview_099 does not follow 013 and stays alone under its own path.
TEST(LaneIds, CameraRules) {
  struct Case {
    const char* what;
    std::vector<FileMetadata> files;
    Lanes expect;
  } cases[] = {
      {"reel names are trimmed", {cam("/m/a.mov", " A001 "), cam("/m/b.mov", "A001")}, {"reel:A001", "reel:A001"}},
      {"name family", {cam("/m/A001_C001_0101XY.mov"), cam("/m/A002_C003_0102AB.mov")}, {"name:A00", "name:A00"}},
      {"one distinct token skips the family", {cam("/m/A_1.mov"), cam("/m/A_2.mov")}, {"name:A_#1", "name:A_#1"}},
      {"folders", {cam("/x/CAM_A/a.mov"), cam("/x/CAM_A/b.mov"), cam("/x/CAM_B/c.mov"), cam("/x/CAM_B/d.mov")},
       {"dir:CAM_A", "dir:CAM_A", "dir:CAM_B", "dir:CAM_B"}},
      {"one folder makes no folder key", {cam("/x/CAM_A/a.mov"), cam("/x/CAM_A/b.mov")}, {"file:/x/CAM_A/a.mov", "file:/x/CAM_A/b.mov"}},
      {"numbered sequence",
       {cam("/m/Interview_012.mov"), cam("/m/Interview_013.mov"), cam("/m/Interview_099.mov")},
       {"name:Interview_#12", "name:Interview_#12", "file:/m/Interview_099.mov"}},
      // Two cameras whose cards both count C0001, C0002: never one lane.
      {"two cards", {cam("/s/CAM_A/C0001.MP4"), cam("/s/CAM_A/C0002.MP4"), cam("/s/CAM_B/C0001.MP4"), cam("/s/CAM_B/C0002.MP4")},
       {"name:/s/CAM_A/C000", "name:/s/CAM_A/C000", "name:/s/CAM_B/C000", "name:/s/CAM_B/C000"}},
      {"two cards, sequences only", {cam("/s/A/clip_1.mov"), cam("/s/A/clip_2.mov"), cam("/s/B/clip_1.mov"), cam("/s/B/clip_3.mov")},
       {"dir:A", "dir:A", "dir:B", "dir:B"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lanes(c.files), c.expect) << c.what;
}

// Parts join only when each starts where the one before has ended: 01:00:00:00 plus 60 s is
// 01:01:00:00. A start at 01:00:59:00 overlaps by a second, and a part without timecode cannot be
// placed, so both cases fall back to separate lanes named after the files.
TEST(LaneIds, RecorderRolls) {
  struct Case {
    const char* what;
    std::vector<FileMetadata> files;
    Lanes expect;
  } cases[] = {
      {"parts that follow each other", {rec("/r/SC12_01.wav", "01:00:00:00", 60), rec("/r/SC12_02.wav", "01:01:00:00", 30)},
       {"audio:SC12", "audio:SC12"}},
      {"overlapping parts", {rec("/r/SC12_01.wav", "01:00:00:00", 60), rec("/r/SC12_02.wav", "01:00:59:00", 30)},
       {"audio:SC12_01", "audio:SC12_02"}},
      {"a part without timecode", {rec("/r/SC12_01.wav", "01:00:00:00", 60), rec("/r/SC12_02.wav", std::nullopt, 30)},
       {"audio:SC12_01", "audio:SC12_02"}},
      {"separator at the end or start", {rec("/r/take_.wav", "01:00:00:00", 1), rec("/r/_01.wav", "02:00:00:00", 1)},
       {"audio:take_", "audio:_01"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lanes(c.files), c.expect) << c.what;
}

TEST(LaneIds, KeptLanesAndVotes) {
  auto a = cam("/m/x.mov", "A001");
  a.lane_id = "Cam A";
  // An explicit lane is kept as it is, and the other files of reel A001 take it over in place of
  // "reel:A001".
  a.lane_assignment_origin = media::LaneAssignmentOrigin::Explicit;
  auto auto_file = cam("/m/y.mov", "A001");
  auto_file.lane_id = "file:/m/y.mov";  // an automatic file lane is derived again
  auto blank = cam("/m/z.mov", "A001");
  blank.lane_id = "  ";
  EXPECT_EQ(lanes({a, auto_file, blank}), (Lanes{"Cam A", "Cam A", "Cam A"}));

  auto explicit_file = cam("/m/w.mov", "B");
  explicit_file.lane_id = "file:/m/w.mov";
  // The text looks like an automatic file lane, but the explicit origin decides, so it is not
  // derived again.
  explicit_file.lane_assignment_origin = media::LaneAssignmentOrigin::Explicit;
  EXPECT_EQ(lanes({explicit_file}), (Lanes{"file:/m/w.mov"}));

  // Two voters on one lane beat one on another; the first voted lane wins a tie.
  auto v = [](const std::string& path, const std::string& lane) {
    auto f = cam(path, "R1");
    f.lane_id = lane;
    return f;
  };
  EXPECT_EQ(lanes({v("/m/1", "L2"), v("/m/2", "L1"), v("/m/3", "L1"), cam("/m/4", "R1")})[3], "L1");
  // Index 2 is the file without a lane. L1 and L2 have one vote each, and L2 was voted first.
  EXPECT_EQ(lanes({v("/m/1", "L2"), v("/m/2", "L1"), cam("/m/4", "R1")})[2], "L2");
}

// The counter must be digits only after the last separator, so "SC12-1a" has none, while "a_b 12"
// splits at the space. A name that starts with a separator has no first token.
TEST(LaneIds, Pieces) {
  EXPECT_EQ(split_counter_suffix("SC12_01"), "SC12");
  EXPECT_EQ(split_counter_suffix("SC12-1a"), std::nullopt);
  EXPECT_EQ(split_counter_suffix("a_b 12"), "a_b");
  EXPECT_EQ(first_name_token("A001_C001.mov"), "A001");
  EXPECT_EQ(first_name_token("_x.mov"), std::nullopt);
  // The last run of digits counts, and letters after it are left out: "take12b" gives "take" and
  // 12.
  EXPECT_EQ(split_last_number("take12b.mov"), (std::pair<std::string, int64_t>{"take", 12}));
  EXPECT_EQ(split_last_number("take.mov"), std::nullopt);
  // Twenty nines do not fit into 64 bits, so the result is empty and not a wrapped number.
  EXPECT_EQ(split_last_number("n99999999999999999999.mov"), std::nullopt);
  // The two last letters share their first byte, which would make 4 equal bytes. The result is 3,
  // so a prefix does not end in the middle of a UTF-8 character.
  EXPECT_EQ(common_prefix_len("caf\xc3\xa9", "caf\xc3\xa8"), 3u);
  EXPECT_EQ(common_prefix_len("abc", "xbc"), 0u);
}

// Both files are called C0001.MP4, so only their folders can separate them. The result is keyed by
// full path, and a "files" value that is not a list is refused.
TEST(LaneIds, Command) {
  ipc::Json files = ipc::Json::array();
  for (const char* p : {"/c/A/C0001.MP4", "/c/B/C0001.MP4"}) files.push_back(json::encode(cam(p)));
  auto r = test::call_command("derive_lane_ids", {{"files", files}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 2u);
  EXPECT_NE((*r)["/c/A/C0001.MP4"], (*r)["/c/B/C0001.MP4"]);
  auto bad = test::call_command("derive_lane_ids", {{"files", 3}});
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace tobrel::camera_identity
