/*
 * Checks how script lines are split into words, cut into overlapping pieces and looked for in an
 * acoustic emission, and how the resulting places are cached. The earlier tests plant letters
 * straight into emission frames of 20 ms, so frame 100 is 2.0 s. The last one writes a media file
 * and runs the cached path on it with several AlignerState values, whose counters tell whether an
 * answer was computed or came from disk.
 */
#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "export/passes/emission_cache.hpp"
#include "export/support/listening_kit.hpp"
#include "export/passes/perf_verify.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;
using Pieces = std::vector<std::pair<size_t, size_t>>;

const std::vector<std::string> kAlphabet = {"ALPHA", "BRAVO",   "CHARLIE", "DELTA",  "ECHO",   "FOXTROT", "GOLF",
                                            "HOTEL", "INDIA",   "JULIET",  "KILO",   "LIMA",   "MIKE",    "NOVEMBER",
                                            "OSCAR", "PAPA",    "QUEBEC",  "ROMEO",  "SIERRA", "TANGO",   "UNIFORM",
                                            "VICTOR", "WHISKEY", "XRAY",   "YANKEE", "ZULU"};

// Takes at most 26 words, the size of the table; a larger n would run past its end. The words all
// differ, so pieces of a long line cannot be confused with each other.
std::vector<std::string> first_words(size_t n) { return {kAlphabet.begin(), kAlphabet.begin() + n}; }

TEST(LinePieces, SixWordsEveryThree) {
  // A piece is its first word and its word count. Another one starts three words on as long as the
  // last piece stops short of the line's end: 21 words end with the piece at 15, while 22 need one
  // more at 18.
  EXPECT_EQ(line_pieces(8), (Pieces{{0, 6}, {3, 5}}));
  EXPECT_EQ(line_pieces(6), (Pieces{{0, 6}}));
  EXPECT_EQ(line_pieces(7), (Pieces{{0, 6}, {3, 4}}));
  EXPECT_EQ(line_pieces(2), (Pieces{{0, 2}}));
  EXPECT_TRUE(line_pieces(1).empty());
  EXPECT_EQ(line_pieces(22).size(), 7u);
  EXPECT_EQ(line_pieces(21).size(), 6u);
}

TEST(LineWordEntries, SplitsAtUnicodeWhiteSpace) {
  const std::vector<std::pair<uint32_t, std::string>> lines = {
      {4, "  Hello,\u00a0world\u2003 again "}, {5, " \u3000 "}, {9, "Yes"}};
  auto entries = line_word_entries(lines);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].line_number, 4u);
  EXPECT_EQ(entries[0].words, (std::vector<std::string>{"Hello,", "world", "again"}));
  EXPECT_EQ(entries[1].line_number, 9u);
}

TEST(LineOccurrences, CoverageReadingsAndOneWordLines) {
  std::vector<uint32_t> frames(4000, 0);
  // Only the first piece of a long line, and one short line read twice 30 s apart.
  test::plant_spoken(frames, 100, "ALPHA BRAVO CHARLIE DELTA ECHO FOXTROT", false);
  test::plant_spoken(frames, 1000, "GOOD MORNING EVERYONE", false);
  test::plant_spoken(frames, 2500, "GOOD MORNING EVERYONE", false);
  auto e = test::emission_from_frames(frames, 29);

  auto lines = [](size_t long_words) {
    return std::vector<LineEntry>{{1, first_words(long_words)}, {2, {"Good", "morning,", "everyone."}}, {3, {"Good"}}};
  };
  // 22 words are 7 pieces: one heard is 0.14, dropped.
  auto found = line_occurrences(e, false, lines(22));
  ASSERT_EQ(found.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(found[i].line_number, 2u);
    EXPECT_DOUBLE_EQ(found[i].coverage, 1.0);
    EXPECT_GT(found[i].median_score, -0.3);
  }
  EXPECT_NEAR(found[0].start_secs, 20.0, 0.03);
  EXPECT_NEAR(found[1].start_secs, 50.0, 0.03);
  EXPECT_GT(found[0].end_secs, found[0].start_secs + 1);
  // 21 words are 6 pieces: 0.17, kept, and first by start.
  found = line_occurrences(e, false, lines(21));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].line_number, 1u);
  EXPECT_NEAR(found[0].coverage, 1.0 / 6, 1e-12);
  EXPECT_NEAR(found[0].start_secs, 2.0, 0.03);
}

// Pieces heard one after another gather into one place; a line read twice is two places.
TEST(LineOccurrences, PiecesJoinIntoOnePlace) {
  std::vector<uint32_t> frames(3000, 0);
  test::plant_spoken(frames, 100, "ALPHA BRAVO CHARLIE DELTA ECHO FOXTROT GOLF HOTEL", false);
  auto e = test::emission_from_frames(frames, 29);
  std::vector<LineEntry> lines = {{7, first_words(8)}};
  auto found = line_occurrences(e, false, lines);
  ASSERT_EQ(found.size(), 1u);
  // Eight words give the pieces {0, 6} and {3, 5}. They overlap in words 3 to 5, and both being
  // heard makes the coverage 2 of 2 in one place.
  EXPECT_DOUBLE_EQ(found[0].coverage, 1.0);
  EXPECT_NEAR(found[0].start_secs, 2.0, 0.03);
  // The eight words have 42 letters of 4 frames each, at least 3.36 s, so a bound of 160 frames,
  // or 3.2 s, asks for an end near the last word.
  EXPECT_GT(found[0].end_secs, 2.0 + 40 * 4 * 0.02);
}

class LineListeningRun : public test::ToneModelTest {};

TEST_F(LineListeningRun, OccurrencesKeptPerLineSet) {
  const fs::path roll = dir_ / "-roll concat:x.wav";
  test::write_tone_media(roll, false, 12, {{2.0, "GOOD MORNING EVERYONE"}, {8.0, "HELLO WORLD"}});
  std::vector<LineEntry> lines = {{1, {"Good", "morning,", "everyone."}}, {2, {"Hello", "world."}}};

  // A new state has nothing in memory, so whatever a later one does not compute must come from the
  // entries that earlier ones left on disk.
  AlignerState first = init_aligner_state();
  auto heard = listen_for_line_cached(first, roll.string(), "Roll", 0, false, lines);
  ASSERT_TRUE(heard);
  ASSERT_EQ(heard->size(), 2u);
  EXPECT_EQ((*heard)[1].line_number, 2u);
  EXPECT_NEAR((*heard)[1].start_secs, 8.0, 0.03);
  EXPECT_EQ(first.occurrences_computed, 1u);
  // The line set is not part of the run's key.
  EXPECT_EQ(listen_for_line_cached(first, roll.string(), "Roll", 0, false, {}), heard);

  AlignerState second = init_aligner_state();
  auto again = listen_for_line_cached(second, roll.string(), "Roll", 0, false, lines);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *heard);
  EXPECT_EQ(second.occurrences_from_disk, 1u);
  EXPECT_EQ(second.occurrences_computed, 0u);
  // The stored occurrences are enough by themselves, so the much larger emission is not loaded.
  EXPECT_TRUE(second.emissions.empty());

  // One word changed: the entry is a miss and the emission is read from disk, not made again.
  lines[0].words[2] = "everybody.";
  AlignerState third = init_aligner_state();
  auto changed = listen_for_line_cached(third, roll.string(), "Roll", 0, false, lines);
  ASSERT_TRUE(changed);
  EXPECT_EQ(third.occurrences_from_disk, 0u);
  EXPECT_EQ(third.occurrences_computed, 1u);
  EXPECT_EQ(third.emissions_from_disk, 1u);

  // An unreadable roll yields nothing and stores nothing.
  AlignerState fourth = init_aligner_state();
  EXPECT_EQ(listen_for_line_cached(fourth, (dir_ / "missing.wav").string(), "Gone", 0, false, lines), nullptr);
  // A failure leaves no entry in memory that a later call could take for an answer.
  EXPECT_TRUE(fourth.occurrences.empty());
}

}  // namespace
}  // namespace tobrel::export_
