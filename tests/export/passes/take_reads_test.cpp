/*
 * Checks how script lines are found in recognised words and how competing finds are settled. Words
 * are normalised first, with indexes kept back to their source so that spans can take its times; a
 * line is then matched block by block, scored by the share of its words found, and possibly marked
 * as a false start. Overlapping reads are resolved in a separate step, which the first table runs
 * on top of the reader.
 */
#include <gtest/gtest.h>

#include "export/passes/performance_document.hpp"
#include "transcription/words.hpp"

namespace tobrel::export_ {
namespace {

// Test words are plain tokens already, so the tokenizer keeps them as they are.
std::vector<std::string> words(const std::string& text) { return transcription::tokenize_words(text); }

// Heard word i from i s to i + 0.5 s.
std::vector<HeardWord> heard(const std::string& text) {
  std::vector<HeardWord> out;
  for (const auto& w : words(text)) {
    const double at = static_cast<double>(out.size());
    out.push_back({w, at, at + 0.5});
  }
  return out;
}

// Takes the score before the flag so that the flag can be left out; the record itself holds them
// the other way round.
TakeLineRead read(double start, double end, uint32_t line, double score, bool false_start = false) {
  return {start, end, line, false_start, score};
}

const std::string k_ten = "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10";
const std::string k_twenty = "l0 l1 l2 l3 l4 l5 l6 l7 l8 l9 l10 l11 l12 l13 l14 l15 l16 l17 l18 l19";

TEST(ReadLinesInHeardWords, Table) {
  struct Case {
    std::string name;
    std::vector<NormalizedLine> lines;
    std::string heard;
    std::vector<TakeLineRead> reads;  // times with the file starting at 100 s
  };
  // Heard word i starts at 100 + i, so times can be read off the text. In the broken-off row the
  // first try has 7 of 10 words (0.7), and the second starts at word 8 and lacks w6 (0.9). Nine
  // strange words between w1 and w2 cut w1 off, while eight leave it as a false start of its own.
  for (const auto& c : std::vector<Case>{
           {"four words are never split nor false starts", {{1, words("a b c d")}}, "a b c d x a b c d",
            {read(100, 103.5, 1, 1.0), read(105, 108.5, 1, 1.0)}},
           {"broken off and started again",
            {{1, words(k_ten)}},
            "w1 w2 w3 w4 w5 w6 w7 s1 w1 w2 w3 w4 w5 s2 w7 w8 w9 w10",
            {read(100, 106.5, 1, 0.7, true), read(108, 117.5, 1, 0.9)}},
           {"a word-for-word restart hides the attempt", {{1, words(k_ten)}}, "w1 w2 w3 " + k_ten,
            {read(103, 112.5, 1, 1.0)}},
           {"strong start below 0.6 is a false start and drops nothing",
            {{1, words(k_twenty)}, {2, words("l0 l1 l2 l3 l4 l5")}},
            "l0 l1 l2 l3 l4 l5 z z z",
            {read(100, 105.5, 1, 0.3, true), read(100, 105.5, 2, 1.0)}},
           {"a block 9 words ahead is cut off",
            {{1, words(k_ten)}},
            "w1 x1 x2 x3 x4 x5 x6 x7 x8 x9 w2 w3 w4 w5 w6 w7 w8",
            {read(110, 116.5, 1, 0.7)}},
           {"a restart found by the line's words 2 to 6",
            {{1, words(k_ten)}},
            "w1 x1 x2 x3 x4 x5 x6 x7 x8 w2 w3 w4 w5 w6 w7 w8",
            {read(100, 100.5, 1, 0.1, true), read(109, 115.5, 1, 0.7)}},
           {"a line without tokens reads nowhere", {{1, {}}, {2, words("a b")}}, "a b", {read(100, 101.5, 2, 1.0)}},
       }) {
    const auto got = resolve_overlapping_reads(read_lines_in_heard_words(c.lines, heard(c.heard), 100));
    EXPECT_EQ(got, c.reads) << c.name;
  }
}

TEST(ReadLinesInHeardWords, WordsThatNormaliseToNothingAreSkipped) {
  const std::vector<HeardWord> w = {{"A", 1, 1.2}, {"—", 1.3, 1.4}, {"B", 1.5, 1.7}, {"C", 1.8, 2.0}};
  EXPECT_EQ(read_lines_in_heard_words({{{3, words("a b c")}}}, w, 10),
            (std::vector<TakeLineRead>{read(11, 12.0, 3, 1.0)}));
  EXPECT_EQ(normalize_transcript_words(std::vector<std::string>{"Hello,", "...", "York"}),
            (NormalizedWords{{"hello", "york"}, {0, 2}}));
  // An entry that splits into several tokens keeps its first one, so there is at most one word per
  // index.
  EXPECT_EQ(normalize_transcript_words(std::vector<std::string>{"new york", "!"}), (NormalizedWords{{"new"}, {0}}));
}

TEST(MatchLineAtPosition, OutlyingBlocksAreCutAtNineWords) {
  const auto line = words(k_ten);
  struct Case {
    std::string take;
    std::vector<MatchingBlock> blocks;
    double score;
  };
  // A block is {index in the line, index in the take, length}, and the score is matched words over
  // the line's ten. Nine foreign words before or after the main run cut the outlying block, eight
  // do not: {1, 10, 7} alone gives 0.7, with {0, 0, 1} still attached it would be 0.8.
  for (const auto& c : std::vector<Case>{
           {"w1 x1 x2 x3 x4 x5 x6 x7 x8 x9 w2 w3 w4 w5 w6 w7 w8", {{1, 10, 7}}, 0.7},
           {"w1 x1 x2 x3 x4 x5 x6 x7 x8 w2 w3 w4 w5 w6 w7 w8", {{0, 0, 1}, {1, 9, 7}}, 0.8},
           {"w1 w2 w3 w4 y w5 w6 w7 x1 x2 x3 x4 x5 x6 x7 x8 x9 w10", {{0, 0, 4}, {4, 5, 3}}, 0.7},
           {"w1 w2 w3 w4 y w5 w6 w7 x1 x2 x3 x4 x5 x6 x7 x8 w10", {{0, 0, 4}, {4, 5, 3}, {9, 16, 1}}, 0.8},
       }) {
    auto m = match_line_at_position(line, words(c.take), 0);
    ASSERT_TRUE(m) << c.take;
    EXPECT_EQ(m->blocks, c.blocks) << c.take;
    EXPECT_DOUBLE_EQ(m->score, c.score) << c.take;
  }
  // With two blocks the front one goes first: the one word left no longer reads.
  EXPECT_FALSE(match_line_at_position(line, words("w1 w2 w3 w4 w5 w6 w7 x1 x2 x3 x4 x5 x6 x7 x8 x9 w10"), 0));
  // A position past the last word finds nothing, and neither does a line without words.
  EXPECT_FALSE(match_line_at_position(line, words(k_ten), 40));
  EXPECT_FALSE(match_line_at_position({}, words(k_ten), 0));
}

TEST(ReadLinesInTranscript, SpansOnTheGroupClock) {
  const std::vector<TranscriptWord> w = {{"So,", 50, 50.2}, {"l0", 51, 51.2}, {"l1", 52, 52.2}, {"l2", 53, 53.2},
                                         {"l3", 54, 54.2},  {"l4", 55, 55.2}, {"l5", 56, 56.2}, {"zz", 57, 57.2}};
  EXPECT_EQ(read_lines_in_transcript({{{7, words(k_twenty)}, {8, words("so l0")}}}, w),
            (std::vector<TakeLineRead>{read(51, 56.2, 7, 0.3, true), read(50, 51.2, 8, 1.0)}));
}

TEST(ResolveOverlappingReads, Table) {
  struct Case {
    std::string name;
    std::vector<TakeLineRead> reads;
    std::vector<uint32_t> kept;  // line numbers of the survivors, in the order given
  };
  for (const auto& c : std::vector<Case>{
           {"equal scores: the line after the last survivor", {read(0, 1, 1, 1), read(2, 3, 3, 1), read(2, 3, 2, 1)},
            {1, 2}},
           {"equal scores: the earlier read is the expected line", {read(0, 1, 3, 1), read(2, 3, 4, 1), read(2, 3, 2, 1)},
            {3, 4}},
           {"equal scores, no expected line: the lower line", {read(2, 3, 5, 1), read(2, 3, 4, 1)}, {4}},
           {"false starts are not expected lines", {read(0, 1, 3, 0.3, true), read(2, 3, 5, 1), read(2, 3, 4, 1)},
            {3, 4}},
           {"a short read inside a long one is dropped", {read(0, 10, 1, 0.8), read(3, 5, 2, 1.0)}, {1}},
           {"a short read first, inside a long one", {read(0, 2, 2, 1.0), read(0, 10, 1, 0.8)}, {1}},
           {"inside, but the long one under 0.6", {read(0, 10, 1, 0.5), read(3, 5, 2, 1.0)}, {2}},
           {"the lower score", {read(0, 4, 1, 0.7), read(1, 5, 2, 0.9)}, {2}},
           {"overlap under half", {read(0, 4, 1, 0.7), read(3, 7, 2, 0.9)}, {1, 2}},
           {"the same line twice", {read(0, 4, 1, 0.7), read(1, 5, 1, 0.9)}, {1, 1}},
           {"a false start over a read", {read(0, 10, 1, 0.3, true), read(3, 5, 2, 0.7)}, {1, 2}},
       }) {
    std::vector<uint32_t> got;
    for (const auto& r : resolve_overlapping_reads(c.reads)) got.push_back(r.line_number);
    EXPECT_EQ(got, c.kept) << c.name;
  }
}

}  // namespace
}  // namespace tobrel::export_
