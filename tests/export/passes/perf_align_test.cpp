/*
 * Checks how the words of a line are matched against a window of transcript words, from the raw
 * equal runs up to the accepted reads. The block finder is compared with Python's difflib on
 * random word lists and then on hand-made ties, and the reads are checked through a table of small
 * transcripts. The random test runs /usr/bin/python3 and passes it the pairs in a temporary file,
 * so it fails where that interpreter cannot start.
 */
#include "export/passes/perf_align.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "common/test_support.hpp"
#include "process/process.hpp"
#include "transcription/words.hpp"

namespace tobrel::export_ {
namespace {

// Test words are plain tokens already, so the tokenizer keeps them as they are.
std::vector<std::string> words(const std::string& text) { return transcription::tokenize_words(text); }

// difflib's own answer on many random pairs from a vocabulary small enough that words repeat
// often, so that ties between equal runs decide the result.
TEST(LineMatchingBlocks, EqualsDifflibWithoutItsSentinel) {
  test::TempDir dir;
  std::mt19937 rng(7);
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> pairs;
  std::string input;
  for (int k = 0; k < 600; ++k) {
    // Vocabularies cycle through 2 to 6 words, and both lengths may be 0, so empty sides are
    // compared too.
    const int vocabulary = 2 + k % 5;
    std::uniform_int_distribution<int> word(0, vocabulary - 1), line_len(0, 22), window_len(0, 38);
    auto draw = [&](int n) {
      std::vector<std::string> out;
      for (int i = 0; i < n; ++i) out.push_back("w" + std::to_string(word(rng)));
      return out;
    };
    auto& p = pairs.emplace_back(draw(line_len(rng)), draw(window_len(rng)));
    // Each side takes one row even when it is empty, because the script pairs rows by position.
    // The final newline leaves one extra empty row: 600 pairs give 1201 rows, and the script's
    // len(rows) - 1 bound keeps it from reading that one as a pair.
    for (const auto* side : {&p.first, &p.second}) {
      for (const auto& w : *side) input += w + " ";
      input += "\n";
    }
  }
  test::write_text(dir / "pairs.txt", input);
  auto py = process::run({"/usr/bin/python3", {"-c", R"(
import sys, difflib
rows = open(sys.argv[1]).read().split("\n")
for k in range(0, len(rows) - 1, 2):
    a, b = rows[k].split(), rows[k + 1].split()
    blocks = difflib.SequenceMatcher(None, a, b, autojunk=False).get_matching_blocks()[:-1]
    print(";".join("%d %d %d" % tuple(m) for m in blocks))
)", (dir / "pairs.txt").string()}});
  ASSERT_TRUE(py.ok()) << py.err_tail();
  std::istringstream out(py.out_text());
  std::string row;
  size_t k = 0, with_several = 0;
  // A pair with no common word prints an empty row. It yields no items but still advances k, so
  // rows and pairs stay in step.
  for (; std::getline(out, row) && k < pairs.size(); ++k) {
    std::vector<MatchingBlock> theirs;
    std::istringstream in(row);
    for (std::string item; std::getline(in, item, ';');) {
      MatchingBlock m;
      std::istringstream(item) >> m.line_pos >> m.window_pos >> m.length;
      theirs.push_back(m);
    }
    with_several += theirs.size() > 1;
    ASSERT_EQ(line_matching_blocks(pairs[k].first, pairs[k].second), theirs) << "pair " << k << ": " << row;
  }
  // Output that stops early would end the loop with no failed comparison, so the count is checked
  // as well.
  EXPECT_EQ(k, pairs.size());
  EXPECT_GT(with_several, 300u);
}

TEST(LineMatchingBlocks, EqualRunsEarliestInTheLineThenInTheWindow) {
  // Line "a b" against "c a b d a b": the earlier window run.
  EXPECT_EQ(line_matching_blocks(words("a b"), words("c a b d a b")), (std::vector<MatchingBlock>{{0, 1, 2}}));
  // Line "a b c a b" against "a b": the earlier line run.
  EXPECT_EQ(line_matching_blocks(words("a b c a b"), words("a b")), (std::vector<MatchingBlock>{{0, 0, 2}}));
  EXPECT_TRUE(line_matching_blocks(words("a b"), {}).empty());
  EXPECT_TRUE(line_matching_blocks(words("a b"), words("c d")).empty());
}

TEST(FindLineReads, Table) {
  const std::string twenty = "l0 l1 l2 l3 l4 l5 l6 l7 l8 l9 l10 l11 l12 l13 l14 l15 l16 l17 l18 l19";
  struct Case {
    std::string name, line, transcript;
    std::vector<LineReadSpan> reads;
  };
  // Spans are inclusive word positions and the score is matched words over line words: "a b d e f"
  // holds 5 of the 6 words and gives {0, 4, 5/6}. A high share alone is not enough, since 4 of 5
  // scores 0.8 and is refused, while a complete line of 3 words passes.
  for (const auto& c : std::vector<Case>{
           {"read twice in a row", "a b c d e f", "x a b c d e f a b c d e f y", {{1, 6, 1.0}, {7, 12, 1.0}}},
           {"three words exactly", "a b c", "x a b c y", {{1, 3, 1.0}}},
           {"strong start of 6 of 20 words", twenty, "l0 l1 l2 l3 l4 l5 " + std::string(40, 'z'), {{0, 5, 0.3}}},
           {"six of twenty further in is no read", twenty, "q l3 l4 l5 l6 l7 l8 z z z", {}},
           {"found once the window slides", "a b c", "x y z a b c", {{3, 5, 1.0}}},
           {"under 0.6", "a b c d e", "a b c x y z", {}},
           {"a word missing", "a b c d e f", "a b d e f x", {{0, 4, 5.0 / 6}}},
           {"four of five is short of five words", "a b c d e", "a b d e x", {}},
           {"empty line", "", "a b", {}},
           {"empty transcript", "a b", "", {}},
       }) {
    auto got = find_line_reads(words(c.line), words(c.transcript));
    ASSERT_EQ(got.size(), c.reads.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.reads[i].first) << c.name;
      EXPECT_EQ(got[i].last, c.reads[i].last) << c.name;
      EXPECT_DOUBLE_EQ(got[i].score, c.reads[i].score) << c.name;
    }
  }
  // A run that only begins at window position 3 is no read from that start.
  EXPECT_FALSE(window_reads_line(line_matching_blocks(words("a b c"), words("x y z a b c")), 3));
  // The same run two words into the window still counts, which puts the limit between positions 2
  // and 3 for this line.
  EXPECT_TRUE(window_reads_line(line_matching_blocks(words("a b c"), words("y z a b c")), 3));
}

}  // namespace
}  // namespace tobrel::export_
