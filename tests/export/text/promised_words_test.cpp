/*
 * Checks how a promised quote is found in a transcript. normalize_words reduces text to bare
 * lower-case words, line_range_words flattens transcript lines into timed words of the same form,
 * and match_word_run looks for one list as a consecutive run in the other. Both sides must be
 * normalized alike, or equal speech would not match.
 */
#include <gtest/gtest.h>

#include "export/text/promised_words.hpp"
#include "export/support/transcript_kit.hpp"

namespace tobrel::export_ {
namespace {

using Words = std::vector<std::string>;

TEST(PromisedWords, Normalizes) {
  struct Case {
    const char* text;
    Words want;
  };
  // Apostrophes and hyphens vanish without splitting a word, while a dash standing alone yields no
  // word. In these literals a hex escape swallows any hex digit that follows it, so a letter from
  // a to f cannot come straight after one.
  const Case cases[] = {
      {"Well, I — I think so.", {"well", "i", "i", "think", "so"}},
      {"  Don't   stop\tthe well-known \xC3\x89T\xC3\x89 \n", {"dont", "stop", "the", "wellknown", "\xC3\xA9t\xC3\xA9"}},
      {"\xD0\x9C\xD0\x98\xD0\xA0 2024 \xE2\x80\xA6", {"\xD0\xBC\xD0\xB8\xD1\x80", "2024"}},  // МИР -> мир
      {"\xC4\xB0stanbul", {"i\xCC\x87stanbul"}},  // the whole lower-case mapping of İ
      {"\xE2\x80\x94 ... !", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_words(c.text), c.want) << c.text;
}

TEST(PromisedWords, LineRangeWordsAndMatch) {
  const auto group = test::interview(R"(
    {"is_interviewer":true,"text":"So, you think so?","words":[
      {"text":"So,","start_secs":1,"end_secs":1.2},{"text":"you think","start_secs":1.3,"end_secs":1.8},
      {"text":"so?","start_secs":1.9,"end_secs":2}]},
    {"text":"I think so. I think so.","words":[
      {"text":"<|nospeech|>","start_secs":2.1,"end_secs":2.2},{"text":"I","start_secs":3,"end_secs":3.1},
      {"text":"think","start_secs":3.2,"end_secs":3.5},{"text":"late","start_secs":3.6,"end_secs":3.5},
      {"text":" so. ","start_secs":3.6,"end_secs":3.9},{"text":"I","start_secs":4,"end_secs":4.1},
      {"text":"think","start_secs":4.2,"end_secs":4.5},{"text":"so.","start_secs":4.6,"end_secs":4.9}]})");
  const auto words = line_range_words(group, 0, 7);  // the range is clamped to the lines
  // Four words come from the first line, where "you think" splits into two sharing one time span,
  // and six from the second, which loses the token and "late", whose end precedes its start.
  // ASSERT protects the indexing below.
  ASSERT_EQ(words.size(), 10u);
  EXPECT_EQ(words[1], (PromisedWord{"you", 1.3, 1.8, 1}));
  EXPECT_EQ(words[2], (PromisedWord{"think", 1.3, 1.8, 1}));
  EXPECT_EQ(words[4], (PromisedWord{"i", 3, 3.1, 0}));
  EXPECT_TRUE(line_range_words(group, 2, 3).empty());
  EXPECT_TRUE(line_range_words(ExportGroup{}, 0, 3).empty());

  struct Case {
    const char* promise;
    std::optional<std::pair<size_t, size_t>> want;
  };
  // Wanted pairs are half-open word indexes: {4, 7} covers words 4, 5 and 6. The last promise
  // matches all ten words and then needs an eleventh.
  const Case cases[] = {
      {"I THINK so", std::pair<size_t, size_t>{4, 7}},  // the first of two occurrences
      {"you think so? I", std::pair<size_t, size_t>{1, 5}},  // across the interviewer's words
      {"I thimk so", std::nullopt},
      {"nospeech", std::nullopt},  // the transcriber's tokens never match
      {"", std::nullopt},
      {"so you think so i think so i think so more", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(match_word_run(words, normalize_words(c.promise)), c.want) << c.promise;
}

}  // namespace
}  // namespace tobrel::export_
