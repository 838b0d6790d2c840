// The export's preparation through `tobrel-testhost export prepare`, on records read from media
// made with ffmpeg: the shift a 23.976 interview needs comes from Python's exact fractions.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/metadata/media_fixtures.hpp"
#include "commands/metadata/metadata_driver.hpp"
#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Frame count at the group rate less the wall-clock reading at the roll's own rate (23.976
// without one), exactly, then rounded once.
constexpr const char* k_expected_shift = R"PY(
import sys
from fractions import Fraction
tc, own, group = sys.argv[1:4]
h, m, s, f = (int(x) for x in tc.replace(';', ':').split(':'))
own = Fraction(float(own)) if own != 'none' else Fraction(23976, 1000)
group = Fraction(float(group))
wall = Fraction(h * 3600 + m * 60 + s) + Fraction(f) / own
count = Fraction(round(group) * (h * 3600 + m * 60 + s) + f) / group
print(repr(float(count - wall)))
)PY";

// The caller must have checked that the roll has a timecode, since it is dereferenced here. A
// 23.976 label of 01:00:00:00 counts 24 * 3600 = 86400 frames, which last about 3603.6 s at that
// rate, while the label reads 3600 s, so the shift is about 3.6 s. Rates are printed by fmt in
// their shortest round-trip form, so Python reads back the same double.
double expected_shift(const media::FileMetadata& roll, double group_rate) {
  auto out = process::run({.program = "/usr/bin/python3",
                           .args = {"-c", k_expected_shift, *roll.timecode_start,
                                    roll.frame_rate ? fmt::format("{}", *roll.frame_rate) : "none",
                                    fmt::format("{}", group_rate)}});
  // ASSERT macros can't be used in a function that returns a value, so a failed run is recorded
  // here and the function still returns.
  EXPECT_TRUE(out.ok()) << out.describe() << out.err_text();
  return std::strtod(out.out.c_str(), nullptr);
}

Json file_json(const media::FileMetadata& m, const std::string& lane) {
  Json f = {{"path", m.path},           {"filename", m.filename},         {"file_type", m.file_type},
            {"duration_secs", m.duration_secs}, {"lane_id", lane}};
  // An unset rate or timecode is left out of the object instead of being written as null.
  if (m.frame_rate) f["frame_rate"] = *m.frame_rate;
  if (m.timecode_start) f["timecode_start"] = *m.timecode_start;
  return f;
}

// An interview with a time in every place the correction moves.
Json interview(const std::string& id, const std::string& name, Json files) {
  // Key names matter here: expect_shifted takes each number whose key ends in _secs, _start or
  // _end for a time that must move. A length added outside `files` under such a name would be
  // expected to move as well. The silence from 20 to 26 appears under both regions and
  // region_kept, and both copies have to move.
  return {{"id", id},
          {"subject_name", name},
          {"files", std::move(files)},
          {"transcript",
           {{"status", "complete"},
            {"lines",
             {{{"start_secs", 12.25}, {"end_secs", 15.5}, {"text", "hello"}, {"words", {{{"text", "hello"}, {"start_secs", 12.25}, {"end_secs", 13.0}}}}},
              {{"start_secs", 40.0}, {"end_secs", 44.0}, {"text", "there"}}}}}},
          {"speech_map_entries", {{{"start_secs", 12.0}, {"end_secs", 16.0}, {"classification", "subject_speech"}}}},
          {"regions", {{{"kind", "silence"}, {"start_secs", 20.0}, {"end_secs", 26.0}, {"cut_start_secs", 21.0}}}},
          {"region_kept", {{{"kind", "silence"}, {"start_secs", 20.0}, {"end_secs", 26.0}, {"decision", "cut"}}}},
          {"analysis", {{"status", "complete"}, {"raw", {{"segments", {{{"summary", "s"}, {"content_start_secs", 11.5}}}}}}}}};
}

Json card(const std::vector<std::string>& group_ids) {
  Json entries = Json::array();
  // Entries follow the order of the ids, so entry i belongs to group_ids[i]. The select pair is
  // left unset on purpose, for the check that unset times stay at zero.
  for (const auto& g : group_ids)
    entries.push_back({{"group_id", g},
                       {"subject", {{"id", g}, {"name", g}, {"code", "X"}}},
                       {"soundbite_start", 12.25},
                       {"soundbite_end", 15.5},
                       {"bite_start", 40.0},
                       {"bite_end", 44.0}});
  return {{"id", "c1"}, {"title", "Card"}, {"type", "question"}, {"entries", entries}};
}

// Every time of the prepared group or card entry is the request's moved by `shift`.
void expect_shifted(const Json& was, const Json& now, double shift, const std::string& where) {
  if (was.is_object()) {
    for (const auto& [key, value] : was.items()) {
      // Only keys of the request are visited, so the prepared side may add its own, such as
      // tc_corrections. The assertion also guards the lookups below, because operator[] on a const
      // Json must not be given a missing key.
      ASSERT_TRUE(now.contains(key)) << where << "." << key;
      const bool time = key.ends_with("_secs") || key.ends_with("_start") || key.ends_with("_end");
      if (time && value.is_number()) {
        EXPECT_NEAR(now[key].get<double>(), value.get<double>() + shift, 1e-9) << where << "." << key;
      } else if (key != "files") {
        // Files are skipped because their duration_secs ends like a time but is a length, which a
        // shift must leave alone.
        expect_shifted(value, now[key], shift, where + "." + key);
      }
    }
  } else if (was.is_array()) {
    // Equal sizes are required before indexing, as the loop reads now[i] for each element of the
    // request. A failed assertion leaves only this level of the recursion, and the callers go on
    // with their other keys.
    ASSERT_EQ(was.size(), now.size()) << where;
    for (size_t i = 0; i < was.size(); ++i) expect_shifted(was[i], now[i], shift, where + "[" + std::to_string(i) + "]");
  }
}

// `out` stays null unless the run succeeded, so tests assert run.ok() before they look into it.
struct Prepared {
  process::Output run;
  Json out;
};

Prepared prepare(const Json& request) {
  test::TempDir dir;
  test::write_text(dir / "request.json", request.dump());
  Prepared p;
  p.run = process::run({.program = (test::build_dir() / "tobrel-testhost").string(),
                        .args = {"export", "prepare", (dir / "request.json").string()}});
  // The whole of standard output has to be one JSON value, or parsing throws. Log lines are read
  // from standard error instead.
  if (p.run.ok()) p.out = Json::parse(p.run.out);
  return p;
}

struct Media {
  media::FileMetadata mov;
  media::FileMetadata wav;
};

// `rate` is the form ffmpeg takes and `speed` the one written into the sound file's description.
// The speed is also part of both file names, which keeps the fixtures of the two tests apart. If
// either file could not be made, both records come back default, and the callers' timecode
// assertions stop the test.
Media interview_media(const std::string& rate, const std::string& speed) {
  auto mov = test::media_fixture(
      "tc_" + speed + ".mov",
      test::ffmpeg_gen("-f lavfi -i testsrc2=s=64x36:r=" + rate + ":d=1 -c:v mpeg4 -timecode 01:00:00:00"));
  // The time reference counts samples since midnight: 172800000 / 48000 = 3600 s, exactly one hour
  // of real time.
  auto wav = test::media_fixture(
      "tc_" + speed + ".wav",
      test::ffmpeg_gen("-f lavfi -i sine=sample_rate=48000:d=1 -c:a pcm_s16le -write_bext 1 "
                       "-metadata time_reference=172800000 -metadata description=sSPEED=" + speed + "-ND"));
  Media m;
  if (mov.empty() || wav.empty()) return m;
  m.mov = media::read_file_metadata(mov.string()).value_or(media::FileMetadata{});
  m.wav = media::read_file_metadata(wav.string()).value_or(media::FileMetadata{});
  return m;
}

TEST(ExportPrepare, InterviewAt23976MovesEveryTimeByTheFrameCountDrift) {
  const Media m = interview_media("24000/1001", "023.976");
  ASSERT_TRUE(m.mov.timecode_start && m.mov.frame_rate) << m.mov.path;
  ASSERT_TRUE(m.wav.timecode_start) << m.wav.path;
  // Ana's case depends on the second file being taken for a sound roll.
  ASSERT_EQ(m.wav.file_type, "audio");

  // The same recording without its timecode gives Cy a group that has nothing to be corrected by.
  media::FileMetadata plain = m.wav;
  plain.timecode_start.reset();
  // Ana has camera and sound, Ben only a camera, Cy only sound without timecode. The first card
  // mixes Ana and Cy, so the entries of one card must move by different amounts, each following
  // its own group.
  const Json request = {
      {"groups",
       {interview("ga", "Ana", {file_json(m.mov, "cam"), file_json(m.wav, "snd")}),
        interview("gb", "Ben", {file_json(m.mov, "cam")}), interview("gc", "Cy", {file_json(plain, "snd")})}},
      {"cards", {card({"ga", "gc"}), card({"gb"})}},
      {"projectName", "skipped"}};
  const Prepared p = prepare(request);
  ASSERT_TRUE(p.run.ok()) << p.run.describe() << p.run.err_text();
  const std::string log = p.run.err_text();

  // The sound roll is the anchor: its times were stored on its label's figures at 23.976, and it is
  // placed at its media start, its frames counted at the camera's rate (as its time reference says).
  const double shift = expected_shift(m.wav, *m.mov.frame_rate);
  // Pins the size of the shift apart from the Python result, so that the checks below can't be met
  // by times that did not move.
  EXPECT_NEAR(shift, 3.6, 0.1);
  EXPECT_THAT(log, HasSubstr(fmt::format("[EXPORT] TC correction for Ana: {:.3f}s (interview TC {})\n", shift,
                                         *m.wav.timecode_start)));
  const Json& ga = p.out["groups"][0];
  expect_shifted(request["groups"][0], ga, shift, "ga");
  // Every file is placed at its own media start, which is where the times now are.
  EXPECT_EQ(ga["tc_corrections"], Json::array());

  // Without sound rolls the camera is the anchor.
  const double camera_shift = expected_shift(m.mov, *m.mov.frame_rate);
  EXPECT_THAT(log, HasSubstr(fmt::format("[EXPORT] TC correction for Ben: {:.3f}s (interview TC {})\n", camera_shift,
                                         *m.mov.timecode_start)));
  expect_shifted(request["groups"][1], p.out["groups"][1], camera_shift, "gb");
  EXPECT_EQ(p.out["groups"][1]["tc_corrections"], Json::array());

  // A group without timecode stays, and so do its card entries and every unset pair.
  EXPECT_THAT(log, HasSubstr("[tcless] Cy: no transcription_lane_ids — mapping skipped\n"));
  // A shift of 0.0 turns the helper into a check that the times are unchanged.
  expect_shifted(request["groups"][2], p.out["groups"][2], 0.0, "gc");
  EXPECT_EQ(p.out["groups"][2]["tc_corrections"], Json::array());
  const Json& cards = p.out["cards"];
  expect_shifted(request["cards"][0]["entries"][0], cards[0]["entries"][0], shift, "card ga");
  expect_shifted(request["cards"][0]["entries"][1], cards[0]["entries"][1], 0.0, "card gc");
  expect_shifted(request["cards"][1]["entries"][0], cards[1]["entries"][0], camera_shift, "card gb");
  // The request never set this pair. Moving it like the others would give about 3.6 instead of
  // 0.0.
  EXPECT_EQ(cards[0]["entries"][0]["select_start"], 0.0);
  EXPECT_EQ(cards[0]["entries"][0]["select_end"], 0.0);
}

TEST(ExportPrepare, InterviewAt25NeedsNoCorrection) {
  const Media m = interview_media("25", "025.000");
  // At a whole rate the label and real time agree: 25 * 3600 = 90000 frames last 3600 s, the hour
  // that the sound file's time reference gives as well. Both labels are pinned first, since the
  // expected shift of zero rests on them.
  ASSERT_EQ(m.mov.timecode_start, "01:00:00:00");
  ASSERT_EQ(m.wav.timecode_start, "01:00:00:00");
  const Json request = {{"groups", {interview("ga", "Ana", {file_json(m.mov, "cam"), file_json(m.wav, "snd")})}},
                        {"cards", {card({"ga"})}}};
  const Prepared p = prepare(request);
  ASSERT_TRUE(p.run.ok()) << p.run.describe() << p.run.err_text();
  // A shift of zero is not logged at all, rather than logged as 0.000s.
  EXPECT_THAT(p.run.err_text(), Not(HasSubstr("TC correction")));
  expect_shifted(request["groups"][0], p.out["groups"][0], 0.0, "ga");
  expect_shifted(request["cards"][0], p.out["cards"][0], 0.0, "card");
  EXPECT_EQ(p.out["groups"][0]["tc_corrections"], Json::array());
}

TEST(ExportPrepare, RefusalsPrintOnlyOnStandardError) {
  test::TempDir dir;
  const auto bad = dir / "bad.json";
  // This is well-formed JSON, so the refusal has to come from the group's missing id and not from
  // a syntax error.
  test::write_text(bad, R"({"groups": [{"subject_name": "no id"}]})");
  const auto fifo = dir / "request.fifo";  // no writer: reading it would never end
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // `error` is a part of the expected message, not all of it. The three bad files must each be
  // refused with a telling text, and a wrong command line gets the usage, even when a file is
  // given with it.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } rows[] = {
      {{"export", "prepare", bad.string()}, "missing field `id`"},
      {{"export", "prepare", (dir / "absent.json").string()}, "absent.json"},
      {{"export", "prepare", fifo.string()}, "request.fifo"},
      {{"export", "prepare"}, "usage:\n  tobrel-testhost export prepare REQUEST.json\n"},
      {{"export", "unknown", bad.string()}, "usage:"},
      {{"export"}, "usage:"},
  };
  for (const auto& r : rows) {
    // The limit turns a read that blocks on the fifo into a failed outcome check instead of a test
    // that hangs.
    auto out = process::run({.program = (test::build_dir() / "tobrel-testhost").string(),
                             .args = r.args,
                             .time_limit = std::chrono::seconds(60)});
    EXPECT_EQ(out.outcome, process::Outcome::exited) << r.args.size();
    EXPECT_EQ(out.exit_status, 1) << r.error;
    // Standard output stays empty on refusal, so a program reading JSON from it gets no partial
    // result.
    EXPECT_EQ(out.out, "") << r.error;
    EXPECT_THAT(out.err_text(), HasSubstr(r.error));
  }
}

}  // namespace
}  // namespace tobrel::export_
