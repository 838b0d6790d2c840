/*
 * Checks the steps that turn ffmpeg's printed measurements into a map of an interview, then the
 * command that builds one. The readers pull a mean level, silences and timed levels out of text;
 * quiet_runs turns the levels into spans below a threshold, and speech_map_entries labels seconds
 * from both span lists for speech_map_table to print. The last test gives a generated recording to
 * build_speech_map and compares the answer with a stored reference.
 */
#include "transcription/speech_map.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "json/record.hpp"

namespace tobrel::transcription {
namespace {

namespace fs = std::filesystem;
constexpr double k_inf = std::numeric_limits<double>::infinity();

// Whole seconds print without a decimal point, which is why the expected strings read like
// "100-111 subject_speech".
std::vector<std::string> labels(const std::vector<SpeechMapEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(fmt::format("{}-{} {}", e.start_secs, e.end_secs, e.classification));
  return out;
}

// Lines as ffmpeg 5.1 prints them at the info level, trimmed to what the readers look at.
constexpr const char* k_volumedetect_log = R"(Input #0, wav, from 'file:/tmp/x/interview_audio.wav':
  Duration: 00:00:20.00, bitrate: 256 kb/s
[Parsed_volumedetect_0 @ 0x55d0c1a2c0c0] n_samples: 320000
[Parsed_volumedetect_0 @ 0x55d0c1a2c0c0] mean_volume: -30.0 dB
[Parsed_volumedetect_0 @ 0x55d0c1a2c0c0] max_volume: -6.0 dB
)";

// The number is read even with no "dB" after it, but max_volume must not stand in for a missing
// mean.
TEST(SpeechMapReaders, MeanVolume) {
  EXPECT_EQ(parse_mean_volume(k_volumedetect_log), -30.0);
  EXPECT_EQ(parse_mean_volume("mean_volume: -91.0\n"), -91.0);
  EXPECT_EQ(parse_mean_volume("max_volume: -6.0 dB\n"), std::nullopt);
  // The first line with the marker decides, even when it does not read.
  EXPECT_EQ(parse_mean_volume("mean_volume: loud dB\nmean_volume: -3.0 dB\n"), std::nullopt);
}

TEST(SpeechMapReaders, SilencesPairStartsWithEnds) {
  const std::string log =
      "[silencedetect @ 0x5601] silence_end: 1.5 | silence_duration: 1.5\n"  // no start yet: nothing
      "[silencedetect @ 0x5601] silence_start: 3.4\n"
      "[silencedetect @ 0x5601] silence_end: 20.9 | silence_duration: 17.5\n"
      "[silencedetect @ 0x5601] silence_start: x\n"
      "[silencedetect @ 0x5601] silence_start: 30\n"
      "[silencedetect @ 0x5601] silence_end: 36.25 | silence_duration: 6.25\n"
      "[silencedetect @ 0x5601] silence_start: 40\n";  // open at the end: nothing
  // Four starts and three ends leave two spans, because an end needs an earlier readable start and
  // a start needs a later end.
  EXPECT_EQ(parse_silences(log), (std::vector<TimeSpan>{{3.4, 20.9}, {30, 36.25}}));
}

// A run opens at the first sample below the threshold, here -30 dB, and closes at the time of the
// next louder one.
TEST(SpeechMapReaders, QuietRunsLastTwoSecondsAtLeast) {
  const std::string text =
      "frame:0    pts:0       pts_time:0\nlavfi.astats.Overall.RMS_level=-20.0\n"
      "frame:1    pts:16000   pts_time:5\nlavfi.astats.Overall.RMS_level=-40.0\n"
      "frame:2    pts:110400  pts_time:6.9\nlavfi.astats.Overall.RMS_level=-20.0\n"  // 1.9 s: too short
      "frame:3    pts:160000  pts_time:10\nlavfi.astats.Overall.RMS_level=-inf\n"
      "frame:4    pts:192000  pts_time:12\nlavfi.astats.Overall.RMS_level=-19.0\n"  // 2.0 s: a region
      "lavfi.astats.Overall.RMS_level=-50.0\n"  // no new time: read at 12
      "frame:5    pts:x       pts_time:junk\nlavfi.astats.Overall.RMS_level=nonsense\n"
      "frame:6    pts:240000  pts_time:15\nlavfi.astats.Overall.RMS_level=-45.0\n";
  const auto samples = parse_levels(text);
  // Eight level lines give seven samples, because "nonsense" is dropped. Stopping here also guards
  // the indexing below.
  ASSERT_EQ(samples.size(), 7u);
  // Kept as a number, -inf compares as quieter than any finite threshold and so opens the run at
  // 10 s.
  EXPECT_EQ(samples[3].level_db, -k_inf);
  EXPECT_EQ(samples[5].time_secs, 12);
  // The run opened at 12 s by -50 dB is still open at the last sample: it ends 1 s after it.
  EXPECT_EQ(quiet_runs(samples, -30.0), (std::vector<TimeSpan>{{10, 12}, {12, 16}}));
  EXPECT_TRUE(quiet_runs({}, -30.0).empty());
}

// A span marks the seconds from the floor of its start to the floor of its end, both included.
// Silence from 2 to 4 marks 2, 3 and 4, which prints as 102-105 because the first argument, 100,
// is added and an entry ends where the next begins. Quiet from 3 to 7 then keeps only 5, 6 and 7,
// giving 105-108.
TEST(SpeechMapReaders, SecondsAreLabelledAndMerged) {
  struct Case {
    const char* name;
    double duration;
    std::vector<TimeSpan> silences, quiet;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"10.2 s gives 11 seconds", 10.2, {}, {}, {"100-111 subject_speech"}},
      {"silence from 3.4 to 20.9 marks 3 to 20", 25, {{3.4, 20.9}}, {},
       {"100-103 subject_speech", "103-121 silence", "121-125 subject_speech"}},
      {"silence wins over quiet", 10, {{2, 4}}, {{3, 7}},
       {"100-102 subject_speech", "102-105 silence", "105-108 likely_interviewer", "108-110 subject_speech"}},
      {"spans are clamped to the audio", 3, {{-2, 0.5}}, {{2.5, 99}},
       {"100-101 silence", "101-102 subject_speech", "102-103 likely_interviewer"}},
      {"no audio, no entries", 0, {{0, 1}}, {}, {}},
      {"a negative duration is none", -4, {}, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(labels(speech_map_entries(100, c.duration, c.silences, c.quiet)), c.entries) << c.name;
}

// The last timecode field counts frames, so the half second in 3614.5 prints as 12, while the
// length of 1.5 s is rounded to 2s. The classification "other" gets the question mark.
TEST(SpeechMapReaders, TableLinesPerEntry) {
  SpeechMap map{"g1", -30, 5, 0.5,
                {{3600, 3605, "subject_speech"}, {3605, 3611, "silence"}, {3611, 3612, "likely_interviewer"},
                 {3612, 3613, "production_noise"}, {3613, 3614.5, "other"}},
                14.5};
  EXPECT_EQ(speech_map_table(map),
            "\n[SPEECH_MAP] ════════ Speech Map: g1 ════════\n"
            "  🟢 01:00:00:00 → 01:00:05:00 (5s) — subject_speech\n"
            "  ⚫ 01:00:05:00 → 01:00:11:00 (6s) — silence\n"
            "  🟡 01:00:11:00 → 01:00:12:00 (1s) — likely_interviewer\n"
            "  🔴 01:00:12:00 → 01:00:13:00 (1s) — production_noise\n"
            "  ❓ 01:00:13:00 → 01:00:14:12 (2s) — other\n"
            "[SPEECH_MAP] ════════════════════════════════════\n\n");
}

// A tone, a 6 s gap and a stretch 10 dB down, made with sox, measured by the real ffmpeg.
TEST(SpeechMap, MapsARecordingAgainstItsOwnLevel) {
  // The pieces last 5, 6, 5 and 4 seconds, matching the durationSecs of 20. The gap falls at 5 to
  // 11, longer than the silenceThresholdSecs of 5, and the softer tone at 11 to 16.
  test::TempDir dir;
  const fs::path wav = dir / "interview_audio.wav";
  const std::string part = "sox -n -r 16000 -c 1 -b 16 ";
  ASSERT_EQ(test::sh(part + (dir / "a.wav").string() + " synth 5 sine 440 vol 0.5"), 0);
  ASSERT_EQ(test::sh(part + (dir / "b.wav").string() + " trim 0 6"), 0);
  // 0.158 against 0.5 is a ratio of 0.316, about 10 dB down: soft but not silent.
  ASSERT_EQ(test::sh(part + (dir / "c.wav").string() + " synth 5 sine 440 vol 0.158"), 0);
  ASSERT_EQ(test::sh(part + (dir / "d.wav").string() + " synth 4 sine 440 vol 0.5"), 0);
  // sox joins its inputs in the order given, so this order fixes where each stretch falls.
  ASSERT_EQ(test::sh("sox " + (dir / "a.wav").string() + " " + (dir / "b.wav").string() + " " +
                     (dir / "c.wav").string() + " " + (dir / "d.wav").string() + " " + wav.string()),
            0);

  auto map = test::call_command("build_speech_map", {{"audioPath", wav.string()},
                                                     {"interviewId", "g1"},
                                                     {"interviewStartSecs", 3600},
                                                     {"durationSecs", 20},
                                                     {"silenceThresholdSecs", 5},
                                                     {"volumeThresholdPct", 0.5}});
  ASSERT_TRUE(map) << map.error();
  auto decoded = json::decode<SpeechMap>(*map);
  ASSERT_TRUE(decoded) << decoded.error();
  // Writing the decoded map out again lets one reference cover both the JSON fields and the table.
  const std::string text = json::write_pretty(*decoded) + "\n" + speech_map_table(*decoded);
  const auto ref = test::source_dir() / "tests/ref/transcription/speech_map.txt";
  // With TOBREL_UPDATE_REF set, the reference is overwritten before it is compared, so the check
  // below then says nothing about whether the output is right.
  if (std::getenv("TOBREL_UPDATE_REF")) test::write_text(ref, text);
  EXPECT_EQ(text, test::read_text(ref));

  auto missing = test::call_command("build_speech_map", {{"audioPath", (dir / "gone.wav").string()},
                                                         {"interviewId", "g1"},
                                                         {"interviewStartSecs", 0},
                                                         {"durationSecs", 20},
                                                         {"silenceThresholdSecs", 5},
                                                         {"volumeThresholdPct", 0.5}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Audio file not found: " + (dir / "gone.wav").string());
  // A file ffmpeg cannot read reports no mean volume.
  test::write_text(dir / "noise.wav", "not a wav");
  // This file exists, so the failure comes from reading its level and not from the check for a
  // missing file.
  auto unreadable = build_speech_map({(dir / "noise.wav").string(), "g1", 0, 20, 5, 0.5});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "Could not parse mean_volume from FFmpeg volumedetect output");
}

}  // namespace
}  // namespace tobrel::transcription
