/*
 * Checks placing a group of rolls by timecode alone, with the sync engine replaced by a function
 * that returns a scripted result. Each test fills the global script or leaves it at its defaults,
 * calls place_by_timecode with that function, then reads the answer and, where it matters, what
 * the engine was given. The cases cover a group accepted and marked confirmed, a single file,
 * engine results that must be refused, and files refused before the engine is called. The fixture
 * resets the script before each test, since its call count and answer would otherwise carry over.
 */
#include "commands/sync/place_by_timecode.hpp"

#include <gtest/gtest.h>

namespace tobrel::sync {
namespace {

// A stand-in for the engine: answers the scripted result and records how it was called.
struct Script {
  Result<SyncResult> answer = SyncResult{};
  int calls = 0;
  std::vector<media::FileMetadata> files;
  std::optional<std::string> reference_path;
  // Starts true, so the test can tell that audio was really switched off by the call.
  bool read_audio = true;
} script;

Result<SyncResult> scripted_engine(const std::vector<media::FileMetadata>& files,
                                   const std::optional<std::string>& reference_path, const SyncOptions& options) {
  ++script.calls;
  script.files = files;
  script.reference_path = reference_path;
  script.read_audio = options.read_audio;
  return script.answer;
}

// Passing no timecode also sets the status to none and has_valid_tc to false, keeping the three
// fields in step; a test that needs another mix changes them afterwards.
media::FileMetadata roll(const std::string& name, std::optional<std::string> tc = "10:00:00:00") {
  media::FileMetadata f;
  f.path = "/card/" + name;
  f.filename = name;
  f.duration_secs = 60;
  f.frame_rate = 25;
  f.timecode_start = tc;
  f.timecode_status = tc ? "ok" : "none";
  f.has_valid_tc = tc.has_value();
  f.lane_id = "cam:A";
  return f;
}

SyncFileOffset offset(const std::string& path, OffsetOrigin origin) {
  return {.file_path = path, .placement_method = PlacementMethod::mst_root, .offset_origin = origin};
}

// What the engine answers for two rolls placed by their own timecode.
SyncResult timecode_placed() {
  // A weak verdict, approximate at 40, with a verification entry, lets the checks see these being
  // replaced by confirmed, 100 and an empty object.
  SyncResult r;
  r.status = "approximate";
  r.confidence = 40;
  r.confidence_status = ConfidenceStatus::review_recommended;
  r.reference_file = "/card/A001.mov";
  r.reference_lane_id = "cam:A";
  r.debug_log = "[V2 SYNC] 2 files\n";
  r.file_offsets = {offset("/card/A001.mov", OffsetOrigin::reference), offset("/card/A002.mov", OffsetOrigin::tc_derived)};
  r.lane_offsets = {{"cam:A", 0.0}};
  r.verification = {{"cam:A::cam:B", {.status = VerificationStatus::manual_sync}}};
  return r;
}

// Goes in front of the engine's own log and ends with a newline, so that log starts on its own
// line.
constexpr const char* k_gate_line =
    "[SYNC-GATE] no two sources overlap — audio not read; each roll placed by its own timecode (the engine's fall-back "
    "placement)\n";

class PlaceByTimecode : public testing::Test {
 protected:
  void SetUp() override { script = Script{}; }
};

TEST_F(PlaceByTimecode, TimecodePlacedGroupIsConfirmedWithAudioOff) {
  script.answer = timecode_placed();
  // The first roll runs 60 s from 10:00:00:00 and the second starts at 10:01:05:00, so there are 5
  // s between them and they share no sound.
  auto r = place_by_timecode({roll("A001.mov"), roll("A002.mov", "10:01:05:00")}, scripted_engine);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(script.calls, 1);
  EXPECT_FALSE(script.read_audio);
  EXPECT_FALSE(script.reference_path);
  // The engine sees the real records, paths and lanes untouched.
  ASSERT_EQ(script.files.size(), 2u);
  EXPECT_EQ(script.files[1].path, "/card/A002.mov");
  EXPECT_EQ(script.files[1].lane_id, "cam:A");

  const auto& a = *r;
  EXPECT_EQ(a["placement"], "timecode");
  EXPECT_EQ(a["status"], "confirmed");
  EXPECT_EQ(a["confidence"], 100.0);
  EXPECT_EQ(a["confidence_status"], "confirmed");
  EXPECT_EQ(a["verification"], nlohmann::json::object());
  EXPECT_EQ(a["debug_log"], std::string(k_gate_line) + "[V2 SYNC] 2 files\n");
  EXPECT_EQ(a["file_offsets"][1]["file_path"], "/card/A002.mov");
  EXPECT_EQ(a["file_offsets"][1]["offset_origin"], "tc_derived");
  EXPECT_EQ(a["reference_file"], "/card/A001.mov");
  // Every member of the result is there, with the marker beside them; audio off reads nothing,
  // so no file is named as not read.
  EXPECT_EQ(a.size(), 19u);
  EXPECT_EQ(a["unread_audio"], nlohmann::json::array());
}

TEST_F(PlaceByTimecode, SingleFileSkipsTheChecksAndKeepsTheEnginesVerdict) {
  SyncResult single;
  single.status = "confirmed";
  single.confidence = 100;
  single.reference_file = "/card/X.mov";
  single.debug_log = "[V2] single file — no sync needed";
  single.verification = {{"a::b", {}}};
  single.roll_refinements = {{"/card/X.mov", {}}};  // would fail the measurement gate of a group
  script.answer = single;
  auto r = place_by_timecode({roll("X.mov", std::nullopt)}, scripted_engine);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["placement"], "timecode");
  EXPECT_EQ((*r)["debug_log"], std::string(k_gate_line) + "[V2] single file — no sync needed");
  EXPECT_EQ((*r)["status"], "confirmed");
  // The verdict is passed on as the engine gave it: this field was not set in single, and the
  // verification entry stays, where a group's would be emptied.
  EXPECT_EQ((*r)["confidence_status"], "unknown");
  EXPECT_EQ((*r)["verification"].size(), 1u);
}

TEST_F(PlaceByTimecode, RefusesWhatNeedsSync) {
  // Each case starts from a fresh result that would be accepted and changes one thing, so the
  // refusal can come only from that.
  auto with = [](auto change) {
    SyncResult r = timecode_placed();
    change(r);
    return r;
  };
  // Two texts for two checks: gate for how a roll was placed, measured for a recorded refusal,
  // report or refinement, even when every roll has an accepted origin. An error from the engine
  // itself is passed on unchanged.
  const std::string gate = "the engine did not place every roll by its own timecode — this group needs sync";
  const std::string measured = "the engine recorded a measurement — this group needs sync";
  struct Case {
    const char* what;
    Result<SyncResult> answer;
    std::string error;
  } cases[] = {
      {"engine error", fail(std::string("[V2 SYNC] reference lane 'x' not in lanes")),
       "[V2 SYNC] reference lane 'x' not in lanes"},
      {"placed by audio", with([](SyncResult& r) { r.file_offsets[1].offset_origin = OffsetOrigin::phat_placed; }), gate},
      {"unplaced", with([](SyncResult& r) { r.file_offsets[1].offset_origin = OffsetOrigin::unknown; }), gate},
      {"excluded", with([](SyncResult& r) { r.file_offsets[1].excluded = true; }), gate},
      {"needs manual sync", with([](SyncResult& r) { r.file_offsets[1].manual_sync_required = true; }), gate},
      {"refusal", with([](SyncResult& r) { r.refusals.push_back({.file_path = "/card/A002.mov"}); }), measured},
      {"drift report", with([](SyncResult& r) { r.drift_reports["/card/A002.mov"] = {}; }), measured},
      {"verification report", with([](SyncResult& r) { r.verification_reports["/card/A002.mov"] = {}; }), measured},
      {"roll refinement", with([](SyncResult& r) { r.roll_refinements["/card/A002.mov"] = {}; }), measured},
  };
  for (auto& c : cases) {
    script.answer = c.answer;
    auto r = place_by_timecode({roll("A001.mov"), roll("A002.mov", "10:01:05:00")}, scripted_engine);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST_F(PlaceByTimecode, FileWithoutTrustedTimecodeIsNamedAndTheEngineNotRun) {
  // The timecode text is present but marked zero and not valid, so a check for mere text would let
  // this file through.
  auto zero = roll("A003.mov", "00:00:00:00");
  zero.timecode_status = "zero";
  zero.has_valid_tc = false;
  struct Case {
    std::vector<media::FileMetadata> files;
    std::string named;
  } cases[] = {
      {{roll("A001.mov"), roll("A002.mov", std::nullopt)}, "A002.mov"},
      {{roll("A001.mov"), zero, roll("A004.mov", std::nullopt)}, "A003.mov"},
  };
  // The first file without a trusted timecode is the one named: A003.mov, not A004.mov after it.
  for (const auto& c : cases) {
    auto r = place_by_timecode(c.files, scripted_engine);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.named + " has no timecode the sync engine trusts — this group needs sync");
  }
  EXPECT_EQ(script.calls, 0);
}

}  // namespace
}  // namespace tobrel::sync
