/*
 * Checks the matching of a group's audio recordings to its logged take numbers. Files and refusals
 * are merged into one list ordered by start timecode, the distinct take numbers are gathered
 * beside it, and a verdict compares the two counts. A missing timecode overrides the counts, since
 * the order can't be trusted without it. The verdict is then put into words, with the number of
 * refused recordings added when there are any.
 */
#include "export/passes/roll_pairing.hpp"

#include <gtest/gtest.h>

#include "timebase/timebase.hpp"

namespace tobrel::export_ {
namespace {

ExportFile roll(const std::string& name, std::optional<std::string> tc, std::string type = "audio") {
  ExportFile f;
  f.path = "/snd/" + name;
  f.filename = name;
  f.file_type = std::move(type);
  f.timecode_start = std::move(tc);
  return f;
}

// An fps of 0 means the refusal states no rate, so its label is read at the default the caller
// passes in.
ExportRefusal refusal(const std::string& name, std::string label_tc, double fps = 0.0) {
  ExportRefusal r;
  r.file_path = "/snd/" + name;
  r.filename = name;
  r.file_type = "audio";
  r.label_tc = std::move(label_tc);
  r.fps = fps;
  return r;
}

std::vector<TakeRecord> takes(std::initializer_list<std::optional<uint32_t>> numbers) {
  std::vector<TakeRecord> out;
  for (auto n : numbers) {
    TakeRecord t;
    t.slate = "12";
    t.take = n;
    out.push_back(t);
  }
  return out;
}

std::vector<std::string> names(const RollPairing& p) {
  std::vector<std::string> out;
  for (const auto& r : p.rolls) out.push_back(r.filename);
  return out;
}

TEST(RollPairing, RollsPairWithTakeNumbersInTimecodeOrder) {
  ExportGroup g;
  // The video file starts earliest but takes no place in the list, and b.wav comes last here with
  // spaces around its timecode, so the expected order proves both sorting and trimming.
  g.files = {roll("a.wav", "10:00:00:00"), roll("cam.mov", "09:00:00:00", "video"), roll("c.wav", "10:02:00:00"),
             roll("b.wav", " 10:01:00:00 ")};
  // Take 2 is logged twice and counts once, and the take without a number is left out: three
  // numbers for three rolls.
  g.takes = takes({1, 2, 2, 3, std::nullopt});
  auto p = pair_rolls_with_takes(g, 25);
  EXPECT_EQ(p.verdict, PairingVerdict::counts_agree);
  EXPECT_EQ(names(p), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
  EXPECT_EQ(p.take_numbers, (std::vector<uint32_t>{1, 2, 3}));
  // 10:01:00:00 at 25 fps is 10 × 3600 + 60 = 36060 seconds.
  EXPECT_EQ(p.rolls[1].timecode_start_secs, 36060.0);
  EXPECT_EQ(pairing_check_text(p), "pairing OK");
  EXPECT_EQ(refused_roll_count(p), 0u);

  // The middle roll refused at sync keeps its place, so take 2 is reported refused, not shifted.
  g.files.erase(g.files.begin() + 3);
  // The second refusal has a blank timecode, which would spoil the verdict if it were audio; the
  // next line makes it video, so it is passed over.
  g.refusals = {refusal("b.wav", "10:01:00:00", 25), refusal("cam2.mov", "", 25)};
  g.refusals[1].file_type = "video";
  p = pair_rolls_with_takes(g, 25);
  EXPECT_EQ(names(p), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
  EXPECT_TRUE(p.rolls[1].refused);
  EXPECT_EQ(pairing_check_text(p), "pairing OK (1 roll refused at sync)");
  // One more refused roll and one more take number keep the counts level at four each, so the text
  // stays "pairing OK" and just its refusal count grows.
  g.refusals.push_back(refusal("d.wav", "10:03:00:00"));
  g.takes.push_back(takes({4})[0]);
  EXPECT_EQ(pairing_check_text(pair_rolls_with_takes(g, 25)), "pairing OK (2 rolls refused at sync)");
}

TEST(RollPairing, Verdicts) {
  // The roll named in the text is the first in list order without a readable timecode, b.wav
  // before a.wav. Zero rolls against zero numbers agree, while one roll against none does not.
  const struct {
    const char* name;
    std::vector<ExportFile> files;
    std::vector<ExportRefusal> refusals;
    std::vector<TakeRecord> takes;
    std::string text;
  } rows[] = {
      {"counts differ", {roll("a.wav", "10:00:00:00"), roll("b.wav", "10:01:00:00")}, {}, takes({1, 3, 4}),
       "COUNTS DISAGREE (2 rolls, 3 take numbers)"},
      {"one roll, no take numbers", {roll("a.wav", "10:00:00:00")}, {}, takes({std::nullopt}),
       "COUNTS DISAGREE (1 rolls, 0 take numbers)"},
      {"a blank timecode, whatever the counts", {roll("a.wav", "10:00:00:00"), roll("b.wav", "  ")}, {}, takes({1, 2}),
       "COUNTS DISAGREE (a roll carries no timecode: b.wav)"},
      {"no timecode at all", {roll("b.wav", std::nullopt), roll("a.wav", std::nullopt)}, {}, takes({1, 2}),
       "COUNTS DISAGREE (a roll carries no timecode: b.wav)"},
      {"an unreadable refusal timecode", {roll("a.wav", "10:00:00:00")}, {refusal("r.wav", "10:00:xx")}, takes({1, 2}),
       "COUNTS DISAGREE (a roll carries no timecode: r.wav)"},
      {"no rolls, no numbers", {roll("cam.mov", "10:00:00:00", "video")}, {}, takes({std::nullopt}), "pairing OK"},
  };
  for (const auto& r : rows) {
    ExportGroup g;
    g.files = r.files;
    g.refusals = r.refusals;
    g.takes = r.takes;
    EXPECT_EQ(pairing_check_text(pair_rolls_with_takes(g, 25)), r.text) << r.name;
  }
}

TEST(RollPairing, RatesOfTheReading) {
  // Each roll reads at its own rate, a refusal at its fps, and both at the default without one
  // (a rate that counts no frames is none).
  ExportGroup g;
  // 01:00:00:00 is 3600 s at 25 fps but about 3603.6 s at 23.976, where 24 frames are counted to
  // each timecode second. So r.wav, a refusal at 25, sorts ahead of two files read at the default.
  g.files = {roll("own.wav", "01:00:00:00"), roll("bad.wav", "01:00:00:00"), roll("none.wav", "01:00:00:00")};
  g.files[0].frame_rate = 25;
  g.files[1].frame_rate = 0.1;
  g.refusals = {refusal("r.wav", "01:00:00:00", 25), refusal("r0.wav", "01:00:00:00", 0)};
  const auto p = pair_rolls_with_takes(g, 23.976);
  const double at_default = *timebase::timecode_frames_to_secs("01:00:00:00", 23.976);
  EXPECT_EQ(names(p), (std::vector<std::string>{"own.wav", "r.wav", "bad.wav", "none.wav", "r0.wav"}));
  EXPECT_EQ(p.rolls[0].timecode_start_secs, 3600.0);
  EXPECT_EQ(p.rolls[2].timecode_start_secs, at_default);
  EXPECT_EQ(p.rolls[4].timecode_start_secs, at_default);

  // The cursor is moved on by each call, and must start at 0 and be passed back unchanged. Past
  // the last file the result is empty.
  size_t cursor = 0;
  EXPECT_EQ(next_audio_roll(g.files, cursor, 25)->filename, "own.wav");
  EXPECT_EQ(next_audio_roll(g.files, cursor, 25)->filename, "bad.wav");
  EXPECT_EQ(next_audio_roll(g.files, cursor, 25)->filename, "none.wav");
  EXPECT_FALSE(next_audio_roll(g.files, cursor, 25));
}

}  // namespace
}  // namespace tobrel::export_
