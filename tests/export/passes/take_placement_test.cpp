/*
 * Follows a logged take from its timecode to the pieces cut from a roll. Log timecodes and roll
 * starts give an offset and an expected position, takes are paired with the reads found by
 * listening, and a paired read is cut into padded pieces on the roll's media clock; reads no take
 * claims become labelled extras. Speech is simulated by planting words in a frame array, from
 * which an emission is built and measured against a script vocabulary.
 */
#include <gtest/gtest.h>

#include "export/support/find_all_support.hpp"
#include "export/support/listening_kit.hpp"
#include "export/passes/perf_findall.hpp"

namespace tobrel::export_ {
namespace {

using Pairs = std::vector<std::optional<size_t>>;
using Expected = std::vector<std::optional<double>>;

TEST(TakePlacement, PairingTable) {
  struct Case {
    const char* name;
    Expected takes;
    std::vector<double> reads;
    Pairs pairs;
  };
  // Pairs keep their order and span at most 45 s. For takes 10 and -16, the pairs 10 with 30 and
  // -16 with 0 are both near enough but cross, so one take stays alone. For takes 0 and 40,
  // joining 40 to read 40 has no drift but leaves a take over, so two pairs 40 s off win.
  for (const auto& c : std::vector<Case>{
           {"three takes, each 10 s off", {10, 70, 130}, {0, 60, 120}, {0, 1, 2}},
           {"46 s off", {46}, {0}, {std::nullopt}},
           {"45 s off", {45}, {0}, {0}},
           {"the nearer read", {10}, {0, 30}, {0}},
           {"a second take within 45 s of the other read", {10, 15}, {0, 30}, {0, 1}},
           {"a second take 46 s from the other read", {10, -16}, {0, 30}, {0, std::nullopt}},
           {"the most pairs before the least drift", {0, 40}, {40, 80}, {0, 1}},
           {"a take without a position: by order", {10, std::nullopt, 500}, {0, 300}, {0, 1, std::nullopt}},
           {"no reads", {1, 2}, {}, {std::nullopt, std::nullopt}},
       })
    EXPECT_EQ(pair_takes_with_reads(c.takes, c.reads), c.pairs) << c.name;
}

TEST(TakePlacement, OffsetsAndPositions) {
  const double rate = 25;
  std::vector<TakeRecord> takes(3);
  takes[0].take = 1, takes[0].tc_in = " 01:00:00:00 ";
  takes[1].take = 2, takes[1].tc_in = "01:01:00:00";
  takes[2].take = 3, takes[2].tc_in = "soon";
  std::vector<RollEntry> rolls(4);
  rolls[0].timecode_start_secs = 3600 + 5;
  rolls[1].timecode_start_secs = 3660 + 7;
  rolls[2].timecode_start_secs = 100;  // its take's timecode does not read
  // Entry i is the take number of roll i, not an index into `takes`. The usable rolls differ from
  // the log by 3605 - 3600 = 5 and 3667 - 3660 = 7, hence the 6.0 below.
  const std::vector<uint32_t> paired = {1, 2, 3, 1};  // the last roll has no timecode
  EXPECT_DOUBLE_EQ(log_to_roll_offset(rolls, paired, takes, rate), 6.0);
  EXPECT_DOUBLE_EQ(log_to_roll_offset({}, {}, takes, rate), 0.0);
  // 3660 from the log plus the offset 6, less the roll start 3600, is 66. Without a roll start
  // nothing is subtracted.
  EXPECT_DOUBLE_EQ(*expected_take_position(takes[1], 6.0, 3600.0, rate), 66.0);
  EXPECT_DOUBLE_EQ(*expected_take_position(takes[0], 0.0, std::nullopt, rate), 3600.0);
  EXPECT_FALSE(expected_take_position(takes[2], 6.0, 3600.0, rate));
}

TEST(TakePlacement, CutNotes) {
  EXPECT_EQ(cut_note(std::vector<uint32_t>{4, 5, 7}), "cut to lines 4–7");
  EXPECT_EQ(cut_note(std::vector<uint32_t>{5}), "cut to line 5");
  EXPECT_EQ(cut_note({}), "cut to the scripted words");
}

TEST(TakePlacement, ChatterIsDroppedBeforePairing) {
  // Four stretches two seconds apart; the second is not the script.
  std::vector<uint32_t> frames(400, 0);
  // The emission runs at 50 frames a second: frame 100 is second 2, and the 400 frames last 8 s.
  for (auto [at, spoken] : std::vector<std::pair<size_t, std::string>>{
           {0, "HELLO WORLD"}, {100, "BANANA PIZZA"}, {200, "HELLO WORLD"}, {300, "WORLD HELLO"}})
    test::plant_spoken(frames, at, spoken, false);
  const auto emission = test::emission_from_frames(frames, english_model_symbols().size());
  ScriptVocabulary vocabulary;
  for (const auto& t : spoken_tokens("Hello, world!")) add_to_vocabulary(vocabulary, t);

  EXPECT_DOUBLE_EQ(vocabulary_share(emission, false, vocabulary, 0, 1), 1.0);
  EXPECT_DOUBLE_EQ(vocabulary_share(emission, false, vocabulary, 2, 3), 0.0);
  // Nothing parts PIZZA from HELLO: banana, pizzahello, world.
  EXPECT_DOUBLE_EQ(vocabulary_share(emission, false, vocabulary, 1.5, 5.0), 1.0 / 3);
  EXPECT_DOUBLE_EQ(vocabulary_share(emission, false, vocabulary, 8.5, 20), 0.0);  // past the end

  const double roll = 50;
  std::vector<ScriptPerformance> reads;
  for (double s : {0.0, 2.0, 4.0, 6.0}) reads.push_back({{1}, {{roll + s, roll + s + 1}}, roll + s, roll + s + 1});
  // The reads are stamped from 50 while the emission counts from 0, so the roll start goes along.
  // Four reads against a count of 3 lose the chatter at index 1; against 4 nothing is dropped.
  EXPECT_EQ(scripted_reads(reads, 3, &emission, false, vocabulary, roll), (std::vector<size_t>{0, 2, 3}));
  EXPECT_EQ(scripted_reads(reads, 4, &emission, false, vocabulary, roll), (std::vector<size_t>{0, 1, 2, 3}));
  EXPECT_EQ(scripted_reads(reads, 3, nullptr, false, vocabulary, roll), (std::vector<size_t>{0, 1, 2, 3}));
}

TEST(TakePlacement, PiecesOfAPairedRead) {
  // Three lines far enough apart to stay three pieces; the roll's media is 4 s behind the clock.
  ScriptPerformance read{{1, 2, 3}, {{10, 12}, {20, 22}, {30, 33}}, 10, 33};
  const RollWindow window = test::roll_window(4, 0, 100, 25, true);
  const ScriptVocabulary none;
  auto placed = place_take_pieces(read, window, 0.5, 0.25, nullptr, false, none, 0);
  // Clock times lose 4 s and gain 0.5 + 0.25 s on both sides: 10 to 12 becomes 6 to 8, then 5.25
  // to 8.75. The two gaps between pieces are 6.5 s each, 13 s together.
  EXPECT_EQ(placed.pieces, (std::vector<PlacedPiece>{{5.25, 8.75, 1, 1}, {15.25, 18.75, 2, 2}, {25.25, 29.75, 3, 3}}));
  EXPECT_EQ(placed.resets, 2u);
  EXPECT_DOUBLE_EQ(placed.interior_secs, 13.0);
  EXPECT_EQ(placed.line_clips, (std::vector<LineClip>{{1, 5.25, 8.75}, {2, 15.25, 18.75}, {3, 25.25, 29.75}}));

  // The call ends inside the first piece: it starts a frame after it; too near the end, it stays.
  for (auto [call, in] : std::vector<std::pair<double, double>>{{10.2, 6.24}, {12.7, 5.25}, {3.0, 5.25}}) {
    // A call ending at 10.2 is 6.2 in the media, and one frame of 0.04 s later is 6.24. For 12.7
    // the start would be 8.74, just short of the piece's end at 8.75, so it is not moved; 3.0 lies
    // before the piece.
    read.call_end_secs = call;
    EXPECT_NEAR(place_take_pieces(read, window, 0.5, 0.25, nullptr, false, none, 0).pieces[0].in_secs, in, 1e-9)
        << call;
  }
  read.call_end_secs.reset();

  // Clamped to the asset, which ends before the third line.
  const RollWindow late = test::roll_window(10, 6, 19, 25, true);
  placed = place_take_pieces(read, late, 0.5, 0.25, nullptr, false, none, 0);
  ASSERT_EQ(placed.pieces.size(), 2u);
  // Clock 10 meets media 6, so the shift is still 4 s; the start 5.25 is held at 6.
  EXPECT_DOUBLE_EQ(placed.pieces[0].in_secs, 6.0);
  EXPECT_DOUBLE_EQ(placed.pieces[1].out_secs, 18.75);
  EXPECT_EQ(placed.line_clips.size(), 2u);  // line 3 lies past the asset's end

  // Short pieces: under 0.75 s goes only on rolls placed by listening; under a frame always.
  const ScriptPerformance blips{{1, 2}, {{50, 50.1}, {60, 60.01}}, 50, 60.01};
  placed = place_take_pieces(blips, window, 0, 0, nullptr, false, none, 0);
  EXPECT_TRUE(placed.pieces.empty());
  // Just the 0.1 s piece is counted. The 0.01 s one is below a frame and goes uncounted, so the
  // count further down is 0 although a piece is missing there too.
  EXPECT_EQ(placed.dropped_short, 1u);
  const RollWindow matched = test::roll_window(4, 0, 100, 25, false);
  placed = place_take_pieces(blips, matched, 0, 0, nullptr, false, none, 0);
  EXPECT_EQ(placed.pieces, (std::vector<PlacedPiece>{{46, 46.1, 1, 1}}));
  EXPECT_EQ(placed.dropped_short, 0u);
}

TEST(TakePlacement, UnloggedReads) {
  std::vector<uint32_t> frames(300, 0);
  test::plant_spoken(frames, 0, "HELLO WORLD", false);
  test::plant_spoken(frames, 100, "BANANA PIZZA", false);
  test::plant_spoken(frames, 200, "HELLO WORLD", false);
  const auto emission = test::emission_from_frames(frames, english_model_symbols().size());
  ScriptVocabulary vocabulary;
  for (const auto& t : spoken_tokens("hello world")) add_to_vocabulary(vocabulary, t);
  const std::vector<ScriptPerformance> reads = {
      {{1}, {{0, 1}}, 0, 1}, {{2}, {{2, 3}}, 2, 3}, {{4, 5, 7}, {{4, 4.5}, {4.5, 4.8}, {4.8, 5}}, 4, 5}};
  const std::vector<bool> claimed = {true, false, false};
  // Read 0 is claimed and read 1 is chatter, so read 2 gets number 1: labels count survivors, not
  // positions in `reads`.
  auto u = unlogged_reads(reads, claimed, &emission, false, vocabulary, 0, "12A", 3);
  EXPECT_EQ(u.dropped_unscripted, 1u);
  ASSERT_EQ(u.reads.size(), 1u);
  EXPECT_EQ(u.reads[0].label, "12A-3 · unlogged read 1");
  EXPECT_EQ(u.reads[0].note, "cut to lines 4–7");
  EXPECT_EQ(u.reads[0].lines, (std::pair<uint32_t, uint32_t>{4, 7}));
  // Without an emission nothing is judged by sound.
  u = unlogged_reads(reads, claimed, nullptr, false, vocabulary, 0, "12A", 3);
  ASSERT_EQ(u.reads.size(), 2u);
  EXPECT_EQ(u.reads[1].label, "12A-3 · unlogged read 2");
}

TEST(TakePlacement, PiecesThatDoNotSoundScriptedGo) {
  std::vector<uint32_t> frames(300, 0);
  test::plant_spoken(frames, 0, "HELLO WORLD", false);
  test::plant_spoken(frames, 250, "BANANA PIZZA", false);
  const auto emission = test::emission_from_frames(frames, english_model_symbols().size());
  ScriptVocabulary vocabulary;
  for (const auto& t : spoken_tokens("hello world")) add_to_vocabulary(vocabulary, t);
  const ScriptPerformance read{{1, 2}, {{0, 1}, {5, 6}}, 0, 6};
  const RollWindow window = test::roll_window(0, 0, 100, 25, true);
  auto placed = place_take_pieces(read, window, 0, 0, &emission, false, vocabulary, 0);
  EXPECT_EQ(placed.pieces, (std::vector<PlacedPiece>{{0, 1, 1, 1}}));
  EXPECT_EQ(placed.dropped_unscripted, 1u);
  // Resets are counted on the pieces that remain, and a single piece has no join.
  EXPECT_EQ(placed.resets, 0u);
  // A single piece is never judged by sound.
  const ScriptPerformance chatter{{2}, {{5, 6}}, 5, 6};
  EXPECT_EQ(place_take_pieces(chatter, window, 0, 0, &emission, false, vocabulary, 0).pieces.size(), 1u);
}

}  // namespace
}  // namespace tobrel::export_
