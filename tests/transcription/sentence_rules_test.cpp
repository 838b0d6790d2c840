/*
 * Checks the sentence and speech rules, from single tokens up to whole export groups. Text tables
 * settle what counts as an annotation, a spoken word and a sentence end, and tokens_of spaces
 * texts over time so the window rules can be tried too. The last tests ask the same questions of
 * transcript lines and groups, first directly and then with a SpokenWordIndex built, where both
 * ways must agree.
 */
#include <gtest/gtest.h>

#include "transcription/sentence_rules.hpp"

namespace tobrel::export_ {
namespace {

using transcription::TranscriptLine;
using transcription::TranscriptWord;

// A square bracket counts even when left open, while a round one must close, hold something and
// contain no further pair, so "(x", "()" and "(a (b))" fail.
TEST(SentenceRules, Annotations) {
  struct Case {
    const char* text;
    bool annotation;
  };
  const Case cases[] = {
      {"[laughs]", true}, {"<|tag|>", true}, {"  (laughs) ", true}, {"(a (b))", false},
      {"()", false},      {"word (laughs)", false}, {"", false},  {"(x", false},
      {"[unclosed", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_bracketed_annotation(c.text), c.annotation) << c.text;
}

// A word must end after it starts, so 1 to 1 and 2 to 1 fail whatever the text. What is left after
// trimming, Unicode spaces included, must be neither an annotation nor ASCII punctuation alone;
// "()" is no annotation but fails as punctuation.
TEST(SentenceRules, SpokenWords) {
  struct Case {
    const char* text;
    double start, end;
    bool spoken;
  };
  const Case cases[] = {
      {"...", 0, 1, false},      {"-", 0, 1, false},   {"--word", 0, 1, true}, {"--word", 1, 1, false},
      {"hello", 2, 1, false},    {"[laughs]", 0, 1, false}, {"  ", 0, 1, false}, {"año", 0, 1, true},
      {"«", 0, 1, true},  // not ASCII punctuation
      {" \t\nhi\r ", 0, 1, true}, {"\x0b\x0c", 0, 1, false}, {"\x1f", 0, 1, true},  // not white space
      {" (laughs)\t", 0, 1, false}, {"(a)b", 0, 1, true},   {"()", 0, 1, false},
      {"\u00a0[laughs]\u2003", 0, 1, false}, {"\u00a0ok\u00a0", 0, 1, true}, {"\u3000.\u3000", 0, 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_spoken_word({c.text, c.start, c.end}), c.spoken) << c.text;
}

// After a full stop, a capital (É included) confirms the end, while a small letter or a digit
// denies it. "Dr." and "No." fail even before a capital. Quotes around the stop or the next word
// are looked through, but a next token that is only a quote offers no capital and fails, unlike a
// blank one.
TEST(SentenceRules, TokenEndsSentence) {
  struct Case {
    const char* token;
    std::optional<const char*> next;
    bool ends;
  };
  const Case cases[] = {
      {"done.", "Then", true},
      {"done.", "then", false},
      {"done.", std::nullopt, true},
      {"done.", "   ", true},
      {"Dr.", "Smith", false},
      {"No.", "Then", false},
      {"etc..", "Then", false},
      {"May.", "Then", true},
      {"done.\u201D", "Then", true},
      {"done.", "\u201CThen", true},
      {"done.", "\u201C", false},
      {"wow!!", "Then", true},
      {"really?", "Yes", true},
      {"done,", "Then", false},
      {"done.", "1999", false},
      {"fin.", "\u00C9l", true},
      {"fin.", "\u00E9l", false},
      {"dr.", "Smith", true},  // case matters
      {"", "Then", false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> next;
    if (c.next) next = *c.next;
    EXPECT_EQ(token_ends_sentence(c.token, next), c.ends) << c.token << " / " << c.next.value_or("(none)");
  }
}

// Token i runs from i to i + 0.5 seconds, so a window starting at 0.9 leaves out token 0 and takes
// in token 1.
std::vector<TimedToken> tokens_of(std::initializer_list<const char*> texts) {
  std::vector<TimedToken> out;
  double t = 0.0;
  for (const char* text : texts) {
    out.push_back({text, t, t + 0.5});
    t += 1.0;
  }
  return out;
}

// A token may hold several words: at index 0, "ended." is judged against "Then", the first piece
// of the next token. An index past the end gives false.
TEST(SentenceRules, WordEndsSentenceUsesOuterPieces) {
  const auto tokens = tokens_of({"it ended.", "Then it", "went on"});
  EXPECT_TRUE(word_ends_sentence(tokens, 0));
  EXPECT_FALSE(word_ends_sentence(tokens, 1));
  EXPECT_FALSE(word_ends_sentence(tokens, 7));
  EXPECT_FALSE(word_ends_sentence(tokens_of({"   "}), 0));
}

// Fillers are matched as whole words, so "Umbrellas" passes where "Um" fails, and the comma in
// "uhh," does not hide it.
TEST(SentenceRules, CleanWindows) {
  struct Case {
    std::vector<TimedToken> tokens;
    double start, end;
    bool clean;
  };
  const Case cases[] = {
      // opener and one further word
      {tokens_of({"Before.", "So", "yes."}), 0.9, 3.0, false},
      // a sentence beginning with "so" and four words after a finished one
      {tokens_of({"Before.", "So", "we", "went", "home."}), 0.9, 5.0, true},
      {tokens_of({"Before.", "So", "we", "home."}), 0.9, 4.0, false},  // three words
      {tokens_of({"Before.", "So", "home."}), 0.9, 4.0, false},
      {tokens_of({"Umbrellas", "sell."}), 0.0, 2.0, true},
      {tokens_of({"uhh,", "we", "sold."}), 0.0, 3.0, false},
      {tokens_of({"Um", "we", "sold."}), 0.0, 3.0, false},
      // the token before the window does not end a sentence
      {tokens_of({"before", "We", "sold", "umbrellas."}), 0.9, 4.0, false},
      // the window's last token does not end one
      {tokens_of({"We", "sold", "umbrellas"}), 0.0, 3.0, false},
      // nothing in the window
      {tokens_of({"We", "sold."}), 5.0, 6.0, false},
      // the next token outside the window still decides the sentence end
      {tokens_of({"We", "sold.", "then"}), 0.0, 1.8, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(is_clean_sentence_window(cases[i].tokens, cases[i].start, cases[i].end), cases[i].clean) << "case " << i;
  }
}

// Results are positions in the full list, skipped entries included, so "one." is reported as 3.
TEST(SentenceRules, SentenceEndIndicesSkipAnnotationsAndZeroTimes) {
  const std::vector<std::pair<std::string, double>> items = {
      {"First.", 1.0}, {"[laughs]", 1.5}, {"Second", 2.0}, {"one.", 3.0}, {"  ", 3.2}, {"Third.", 0.0}, {"Last!", 4.0}};
  // "First." looks past the annotation to "Second"; "Third." has no end time.
  EXPECT_EQ(sentence_end_indices(items), (std::vector<size_t>{0, 3, 6}));
  EXPECT_TRUE(sentence_end_indices({}).empty());
}

TEST(SentenceRules, LineEndTimesAndSpokenWordAfter) {
  TranscriptLine line;
  line.words = {{"We", 0.0, 0.4}, {"sold.", 0.5, 0.9}, {"Then", 1.2, 1.5}, {"(laughs)", 1.6, 2.0}, {"left.", 2.1, 2.6}};
  EXPECT_EQ(line_sentence_end_times(line), (std::vector<double>{0.9, 2.6}));

  ExportGroup group;
  EXPECT_FALSE(has_spoken_word_after(group, 0.0));
  TranscriptLine later;
  later.words = {{"...", 1.7, 1.8}, {"Again", 1.9, 2.0}};
  group.transcript = ExportTranscript{"complete", {line, later}};
  // The earliest start wins, not the first in line order: "left." starts at 2.1, but "Again" in
  // the next line starts at 1.9.
  EXPECT_EQ(has_spoken_word_after(group, 1.55), 1.9);
  // The bound is inclusive, as "sold." starts at exactly 0.5.
  EXPECT_EQ(has_spoken_word_after(group, 0.5), 0.5);
  EXPECT_FALSE(has_spoken_word_after(group, 3.0));
}

// What an export asks of its groups' transcripts, with their spoken words indexed and without:
// the same answers, and a group the index does not hold (a copy changed since) read afresh.
TEST(SentenceRules, IndexedTranscriptsGiveTheSameAnswers) {
  TranscriptLine a, b, c;
  a.words = {{"We", 3.0, 3.4}, {"[laughs]", 3.5, 3.9}, {"sold", 4.0, 4.4}, {"...", 4.5, 4.6}, {"it", 4.6, 4.6}};
  b.words = {{"\u00a0Then\u00a0", 1.0, 1.3}, {"left", 1.4, 1.8}};  // a line out of time order
  b.is_interviewer = true;
  c.words = {{"Again", 6.0, 6.5}, {"again", 6.0, 6.4}, {"-", 7.0, 7.1}};
  ExportGroup group;
  group.transcript = ExportTranscript{"complete", {a, b, c}};
  const double times[] = {0.0, 1.0, 1.1, 3.45, 4.0, 4.55, 4.6, 5.0, 6.0, 6.2, 7.0, 9.0};
  std::vector<std::optional<double>> plain;
  // These answers are taken before the index is built, as the baseline for the comparison below.
  for (double t : times) plain.push_back(has_spoken_word_after(group, t));
  const std::vector<ExportGroup> groups{group};
  const SpokenWordIndex index(groups);
  // Without this check the comparisons below could pass on the unindexed path and prove nothing
  // about the index.
  ASSERT_NE(spoken_words(groups[0]), nullptr);
  EXPECT_EQ(spoken_words(group), nullptr);  // the copy outside the index
  for (size_t i = 0; i < std::size(times); ++i) EXPECT_EQ(has_spoken_word_after(groups[0], times[i]), plain[i]) << times[i];
  for (size_t l = 0; l < groups[0].transcript->lines.size(); ++l)
    for (size_t w = 0; w < groups[0].transcript->lines[l].words.size(); ++w) {
      const auto& word = groups[0].transcript->lines[l].words[w];
      EXPECT_EQ(spoken_at(spoken_words(groups[0]), l, w, word), is_spoken_word(word)) << word.text;
    }
  // Moving "Again" from 6.0 to 5.5 would expose a stale answer: the copy must report 5.5 while the
  // indexed original still reports 6.0.
  ExportGroup changed = groups[0];
  changed.transcript->lines[2].words[0].start_secs = 5.5;
  EXPECT_EQ(has_spoken_word_after(changed, 5.0), 5.5);
  EXPECT_EQ(has_spoken_word_after(groups[0], 5.0), 6.0);
}

}  // namespace
}  // namespace tobrel::export_
