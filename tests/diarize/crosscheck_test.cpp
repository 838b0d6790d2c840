/*
 * Tests how speaker labels are checked against the loudness of a recorder's channels, from parsing
 * the level text to the finished report. The parser gets text written by hand, while the other
 * tests use audio that a Python script makes once, with a JSON file of its spoken lines and the
 * levels to expect. Both are shared through static pointers, so a test that changes them affects
 * those after it. One test goes through the command by name and its JSON, and another calls the
 * check directly to reach each reason for giving no verdict.
 */
#include "diarize/crosscheck.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "records/file_metadata_json.hpp"
#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "json/record.hpp"

namespace tobrel::diarize {
namespace {

namespace fs = std::filesystem;
// Its negative is the level of digital silence, the logarithm of zero.
constexpr double k_inf = std::numeric_limits<double>::infinity();

TEST(LoudnessProfile, ChannelsKeepTheirPlace) {
  const std::string out =
      "frame:0    pts:0       pts_time:0\n"
      "lavfi.astats.2.RMS_level=-20.5\n"
      "lavfi.astats.1.RMS_level=-10.25\n"
      "frame:1    pts:12000   pts_time:0.25\n"
      "lavfi.astats.2.RMS_level=-INF\n"  // only channel 2: it stays channel 2
      "frame:2    pts:24000   pts_time:0.5\n"
      "lavfi.astats.0.RMS_level=-1\n"  // channel 0 does not exist
      "lavfi.astats.x.RMS_level=-1\n"
      "lavfi.astats.1.Peak_level=-1\n"
      "lavfi.astats.+1.RMS_level= -30 \n"
      "lavfi.astats.3.RMS_level=loud\n";
  // A frame line opens a window, and channel n goes to index n - 1 whatever the order of the
  // lines, so the first window reads -10.25, -20.5 though channel 2 came first. In the third, "+1"
  // and the blanks around -30 are accepted, while "loud" adds no channel and leaves the window one
  // long.
  const LoudnessProfile p = parse_loudness_profile(out);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], (std::vector<double>{-10.25, -20.5}));
  // Checked item by item because NaN is not equal to itself. NaN marks a channel with no reading,
  // which differs from a silent one at minus infinity.
  ASSERT_EQ(p[1].size(), 2u);
  EXPECT_TRUE(std::isnan(p[1][0]));
  EXPECT_EQ(p[1][1], -k_inf);
  EXPECT_EQ(p[2], (std::vector<double>{-30}));
  // Windows without a single level give an empty profile, not two empty windows.
  EXPECT_TRUE(parse_loudness_profile("frame:0 pts:0\nframe:1 pts:1\n").empty());
}

// An interview of 24 espeak-ng lines in two voices on two microphones (made once per run).
class CrosscheckTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The assertion on the script's exit status returns
  // early, so lines.json is parsed only if the script succeeded.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const std::string script = (test::source_dir() / "tests/fixtures/transcription/make_two_voice_interview.py").string();
    ASSERT_EQ(test::sh("/usr/bin/python3 '" + script + "' '" + dir_->path().string() + "'"), 0);
    fixture_ = new nlohmann::json(nlohmann::json::parse(test::read_text(*dir_ / "lines.json")));
  }
  // Deleting the TempDir also removes the audio from disk.
  static void TearDownTestSuite() {
    delete fixture_;
    delete dir_;
  }

  // The file starts at timecode zero and is declared 60 s long, so a line placed at 500 s lies
  // outside it.
  static media::FileMetadata file(const std::string& name) {
    media::FileMetadata f;
    f.path = (*dir_ / name).string();
    f.filename = name;
    f.timecode_start = "00:00:00:00";
    f.timecode_status = "ok";
    f.frame_rate = 25.0;
    f.duration_secs = 60;
    return f;
  }
  // The first count lines in the script's order; a smaller count lets a test go below what the
  // check needs.
  static std::vector<CrosscheckLine> lines(size_t count = 24) {
    std::vector<CrosscheckLine> out;
    for (const auto& l : (*fixture_)["lines"]) {
      if (out.size() == count) break;
      out.push_back({l["index"], l["start_secs"], l["end_secs"], l["is_interviewer"], false, l["text"]});
    }
    return out;
  }

  static test::TempDir* dir_;
  static nlohmann::json* fixture_;
};
test::TempDir* CrosscheckTest::dir_ = nullptr;
nlohmann::json* CrosscheckTest::fixture_ = nullptr;

TEST_F(CrosscheckTest, LevelsAreTheRmsOfEachQuarterSecond) {
  auto profile = loudness_profile((*dir_ / "interview.wav").string());
  ASSERT_TRUE(profile);
  const auto& windows = (*fixture_)["windows"];
  // Must hold before the loop, which indexes the profile by the expected windows.
  ASSERT_EQ(profile->size(), windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    ASSERT_EQ((*profile)[i].size(), 2u) << i;
    for (size_t c = 0; c < 2; ++c) {
      // JSON has no infinity, so the expected file writes null for a silent window.
      if (windows[i][c].is_null()) EXPECT_EQ((*profile)[i][c], -k_inf) << i;
      else EXPECT_NEAR((*profile)[i][c], windows[i][c].get<double>(), 0.1) << "window " << i << " channel " << c + 1;
    }
  }
}

TEST_F(CrosscheckTest, FlagsTheMislabelledLine) {
  auto given = lines();
  given[5].is_interviewer = true;  // "My father woke us before the sun came up." is the subject's
  nlohmann::json args = {{"subject", "Ana"}, {"files", nlohmann::json::array()}, {"lines", nlohmann::json::array()},
                         {"relabel", true}};
  args["files"].push_back(json::encode(file("interview.wav")));
  for (const auto& l : given)
    args["lines"].push_back({{"index", l.index}, {"start_secs", l.start_secs}, {"end_secs", l.end_secs},
                             {"is_interviewer", l.is_interviewer}, {"text", l.text}});
  // Goes through the command with JSON arguments, so encoding the file record and decoding the
  // report are tested along with the check.
  auto answer = test::call_command("crosscheck_diarization", args);
  ASSERT_TRUE(answer) << answer.error();
  auto report = json::decode<CrosscheckReport>(*answer);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->skipped, std::nullopt);
  ASSERT_TRUE(report->mapping);
  // The mapping counts channels from 0, while the message below names the same two as channel 1
  // and channel 2.
  EXPECT_EQ(report->mapping->near, 0u);
  EXPECT_EQ(report->mapping->far, 1u);
  EXPECT_EQ(report->lines_total, 24u);
  EXPECT_EQ(report->lines_scored, 24u);
  EXPECT_EQ(report->files_profiled, 1u);
  EXPECT_EQ(report->disagreements, 1u);
  ASSERT_EQ(report->messages.size(), 1u);
  // The gap is -20.2 - (-34.2) = 14.0 dB. Although relabel is on, the line is only flagged, and
  // its evidence still carries the interviewer label.
  EXPECT_EQ(report->messages[0],
            "line 5 — INTERVIEWER → SUBJECT (flagged only): channel 1 (Track 1) reads -20.2 dB against channel 2 "
            "(Track 2) at -34.2 dB (+14.0 dB, +13.1 dB against its neighbours), which is 2.0 spreads toward the "
            "subject. \"My father woke us before the sun came up.\"");
  ASSERT_EQ(report->evidence.size(), 24u);
  EXPECT_TRUE(report->evidence[5].disagrees);
  EXPECT_FALSE(report->evidence[5].verdict_interviewer);
  EXPECT_TRUE(report->evidence[5].label_interviewer);
}

TEST_F(CrosscheckTest, SitsOutWithItsReason) {
  struct Case {
    const char* name;
    std::vector<media::FileMetadata> files;
    std::vector<CrosscheckLine> lines;
    std::string skipped;
    uint64_t files_profiled, lines_scored;
  };
  // The counts show how far each case got: no file read, a file profiled but no line scored, or
  // all 24 lines scored and still no usable pair of channels. 19 lines are too few and report 0
  // scored, not 19.
  const Case cases[] = {
      {"no lines", {file("interview.wav")}, {}, "there is no transcript to check", 0, 0},
      {"unreadable", {file("gone.wav")}, lines(),
       "none of this interview's audio could be read — the media is offline or unreadable, so the speaker labels "
       "were left exactly as they are",
       0, 0},
      {"one channel", {file("mono.wav")}, lines(),
       "this interview was recorded on a single microphone — there is no second channel to compare it against, so "
       "the speaker labels were left exactly as they are",
       1, 0},
      {"19 lines", {file("interview.wav")}, lines(19),
       "too few transcript lines could be measured against the audio to learn anything reliable — the speaker "
       "labels were left exactly as they are",
       1, 0},
      {"identical channels", {file("same.wav")}, lines(),
       "no two of this recorder's channels tell the speakers apart — they carry the same signal, so there is "
       "nothing to cross-check and the speaker labels were left exactly as they are",
       1, 24},
  };
  for (const auto& c : cases) {
    const auto r = crosscheck_speakers("Ana", c.files, timebase::k_default_rate, c.lines, true);
    EXPECT_EQ(r.skipped, c.skipped) << c.name;
    EXPECT_EQ(r.lines_total, c.lines.size()) << c.name;
    EXPECT_EQ(r.files_profiled, c.files_profiled) << c.name;
    EXPECT_EQ(r.lines_scored, c.lines_scored) << c.name;
    EXPECT_EQ(r.mapping, std::nullopt) << c.name;
    // A check that sits out leaves no partial findings beside its reason.
    EXPECT_TRUE(r.evidence.empty() && r.messages.empty() && r.disagreements == 0) << c.name;
  }
  // Short and uncovered lines are counted, never scored.
  auto odd = lines(3);
  // The first line ends before it starts and the second lasts 0.74 s, so both count as short. The
  // third is 2 s long but lies past the audio, so it counts as uncovered.
  odd[0].end_secs = odd[0].start_secs - 1;  // reads as zero length
  odd[1].end_secs = odd[1].start_secs + 0.74;
  odd[2].start_secs = 500;
  odd[2].end_secs = 502;
  const auto r = crosscheck_speakers("Ana", std::vector{file("interview.wav")}, timebase::k_default_rate, odd, false);
  EXPECT_EQ(r.lines_short, 2u);
  EXPECT_EQ(r.lines_uncovered, 1u);

  // A file missing at its first check stays unreadable for the rest of the run.
  EXPECT_FALSE(loudness_profile((*dir_ / "late.wav").string()));
  // The copy makes the file readable, yet the second call still fails because the first failure is
  // remembered. Other tests in the same run must therefore not count on this name.
  fs::copy_file(*dir_ / "interview.wav", *dir_ / "late.wav");
  EXPECT_FALSE(loudness_profile((*dir_ / "late.wav").string()));
}

}  // namespace
}  // namespace tobrel::diarize
