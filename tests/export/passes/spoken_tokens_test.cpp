/*
 * Checks how transcript text becomes plain lowercase tokens and how timed words become records
 * built on those tokens. The first two tests cover splitting, contractions, accent folding, the
 * set of distinct tokens, and slicing and counting. The last one feeds timed words through the
 * record builder, then passes a raw word and a finished record to the window checks.
 */
#include <gtest/gtest.h>

#include "export/passes/perf_findall.hpp"

namespace tobrel::export_ {
namespace {

using Tokens = std::vector<std::string>;
using transcription::TranscriptWord;

TEST(SpokenTokens, Table) {
  struct Case {
    std::string text;
    Tokens tokens;
  };
  // Hyphens and dashes split a word, while an apostrophe outside a known contraction vanishes
  // without splitting. An accented é folds to e, but ß is dropped, hence "strae".
  for (const auto& c : std::vector<Case>{
           {"Don't", {"do", "not"}},
           {"DON'T", {"do", "not"}},
           {"Don\u2019t", {"do", "not"}},
           {"\u2018we're\u2019 home", {"were", "home"}},  // quote marks stay on the word: no contraction
           {"well-known", {"well", "known"}},
           {"It's 42, WON'T!", {"it", "is", "42", "will", "not"}},
           {"café—Straße", {"cafe", "strae"}},
           {"...", {}},
           {"", {}},
       })
    EXPECT_EQ(spoken_tokens(c.text), c.tokens) << c.text;
  const Tokens texts = {"I'm here", "", "—", "let's go"};
  EXPECT_EQ(spoken_tokens_of_all(texts), (Tokens{"i", "am", "here", "let", "us", "go"}));
}

TEST(SpokenTokens, VocabularyAndCounts) {
  ScriptVocabulary vocabulary;
  // Four inputs leave two entries: case variants merge, and "?!" yields no token, not an empty
  // one.
  for (const auto* t : {"Hello", "hello", "?!", "Café"}) add_to_vocabulary(vocabulary, t);
  EXPECT_EQ(vocabulary.size(), 2u);
  EXPECT_TRUE(vocabulary.contains("hello"));
  EXPECT_TRUE(vocabulary.contains("cafe"));
  EXPECT_FALSE(vocabulary.contains(""));

  const Tokens toks = {"a", "b", "c"};
  EXPECT_EQ(first_tokens(toks, 2), (Tokens{"a", "b"}));
  EXPECT_EQ(last_tokens(toks, 2), (Tokens{"b", "c"}));
  EXPECT_EQ(last_tokens(toks, 9), toks);
  EXPECT_EQ(first_tokens({}, 3), Tokens{});

  EXPECT_EQ(letter_count({}), 0u);
  EXPECT_EQ(letter_count(Tokens{"é"}), 1u);
  // Characters are counted, not UTF-8 bytes: ñ takes two bytes, yet the total is 2 + 2.
  EXPECT_EQ(letter_count(Tokens{"ab", "ñu"}), 4u);
}

TEST(RollWordRecords, PausesAnchorsAndSkippedWords) {
  // The roll starts at 100 s on the transcript clock.
  const std::vector<TranscriptWord> words = {
      {"First", 100.0, 100.5},
      {"long-word", 100.6, 102.1},  // 0.1 s gap: no pause, anchored on its first second
      {"--", 102.2, 102.3},          // punctuation only: no record, still a neighbour
      {"stretched", 102.6, 104.1},   // 0.3 s gap: a pause, anchored on its last second
      {"end.", 104.15, 104.4},
  };
  const auto r = roll_word_records(words, 100.0);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].tokens, Tokens{"first"});
  EXPECT_TRUE(r[0].pause_before);
  EXPECT_FALSE(r[0].pause_after);
  EXPECT_DOUBLE_EQ(r[0].anchor_start, 0.0);
  EXPECT_DOUBLE_EQ(r[0].anchor_end, 0.5);

  EXPECT_EQ(r[1].tokens, (Tokens{"long", "word"}));
  EXPECT_EQ(r[1].text, "long-word");
  EXPECT_FALSE(r[1].pause_before);
  EXPECT_NEAR(r[1].anchor_start, 0.6, 1e-9);
  EXPECT_NEAR(r[1].anchor_end, 1.6, 1e-9);

  // Records skip "--", so index 2 is "stretched". It spans 2.6 to 4.1 on the roll, and its last
  // second starts at 3.1.
  EXPECT_TRUE(r[2].pause_before);
  EXPECT_NEAR(r[2].anchor_start, 3.1, 1e-9);
  EXPECT_NEAR(r[2].anchor_end, 4.1, 1e-9);
  EXPECT_FALSE(r[2].pause_after);

  EXPECT_FALSE(r[3].pause_before);
  // No word follows, which counts as a pause.
  EXPECT_TRUE(r[3].pause_after);
  EXPECT_NEAR(r[3].start_secs, 4.15, 1e-9);

  // A start 0.5 µs inside the word is tolerated; 10 ms is not.
  EXPECT_TRUE(word_within(words[1], 100.6 + 5e-7, 102.1));
  EXPECT_FALSE(word_within(words[1], 100.61, 102.1));
  // The centre is the anchor's, (0.6 + 1.6) / 2 = 1.1, not the whole word's 1.35.
  EXPECT_TRUE(word_centre_within(r[1], 1.09, 2.0));
  EXPECT_FALSE(word_centre_within(r[1], 1.11, 2.0));
  EXPECT_TRUE(roll_word_records({}, 0).empty());
}

}  // namespace
}  // namespace tobrel::export_
