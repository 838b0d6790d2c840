/*
 * Checks the text and times a stringout takes from transcript lines and cards: where speech starts
 * and ends, how transcriber marks are cleaned away, how clip labels are cut to length, and which
 * text a card shows. The label checks count Unicode characters rather than bytes, so accents and
 * emoji use one place each.
 */
#include "export/text/stringout_text.hpp"

#include <gtest/gtest.h>

namespace tobrel::export_ {
namespace {

size_t scalars(const std::string& s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so only the first byte of each character is
  // counted: é is two bytes but adds 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TranscriptLine line(std::vector<TranscriptWord> words) {
  TranscriptLine l;
  // The line's own times lie outside every word time in the rows below, so a result of 1.0 or 9.0
  // shows that no usable word was found.
  l.start_secs = 1.0;
  l.end_secs = 9.0;
  l.words = std::move(words);
  return l;
}

TEST(StringoutText, WordStartsAndEnds) {
  const struct {
    const char* name;
    std::vector<TranscriptWord> words;
    double first, last;
  } rows[] = {
      {"past a dash, a laugh and dots",
       {{"—", 1.5, 1.6}, {" [laughs] ", 2.0, 2.5}, {"...", 2.6, 2.7}, {"Well,", 3.0, 3.4}, {"yes", 3.5, 4.0}}, 3.0, 4.0},
      {"annotations only", {{"[laughs]", 2, 3}, {"(coughs)", 4, 5}}, 1.0, 9.0},
      {"hyphen, en dash, blank", {{"-", 2, 2.1}, {"–", 2.2, 2.3}, {"  ", 2.4, 2.5}, {"¿Qué?", 2.6, 3.0}}, 2.6, 3.0},
      {"a word without an end", {{"so", 2, 2.5}, {"then", 3, 0}, {"[laughs]", 4, 5}}, 2.0, 2.5},
      {"punctuation still ends a line", {{"so", 2, 2.5}, {"—", 3, 3.5}}, 2.0, 3.5},
      {"no words", {}, 1.0, 9.0},
  };
  // The two ends follow different rules: a lone dash cannot start a line but can end it, as in the
  // row giving 2.0 and 3.5. A word whose end is 0 is passed over for the one before.
  for (const auto& r : rows) {
    EXPECT_EQ(row_first_word_start(line(r.words)), r.first) << r.name;
    EXPECT_EQ(row_last_word_end(line(r.words)), r.last) << r.name;
  }
}

TEST(StringoutText, CleanTranscriptText) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {">> Hello [_TT_123]  world   again [_BEG_] ", "Hello world again"},
      {">>>>\tYes", "Yes"},
      {"[_TT_1][_TT_2]a[_BEG_]b", "ab"},
      {"kept [_TT_ unclosed", "kept [_TT_ unclosed"},
      {"a > b >> c", "a > b >> c"},
      {"> one mark stays", "> one mark stays"},
      {"", ""},
  };
  // Only a leading run of two or more marks is removed, and a deleted token leaves no space
  // behind, so "a[_BEG_]b" becomes "ab".
  for (const auto& r : rows) EXPECT_EQ(clean_transcript_text(r.in), r.out) << r.in;
}

TEST(StringoutText, ClipLabels) {
  const std::string summary100 = repeat("abcdefghij", 10);
  const struct {
    std::string prefix, text, label;
  } rows[] = {
      {"Ana", summary100, "Ana: " + summary100.substr(0, 52) + "..."},
      {"Ana", "\nHello\r\nthere\n", "Ana: Hello  there"},
      {"Ana", repeat("x", 55), "Ana: " + repeat("x", 55)},  // exactly 60
      {repeat("p", 58), "text", repeat("p", 58) + ": "},
      {repeat("p", 57), "text", repeat("p", 57) + ": t"},  // no room for dots
      {repeat("p", 59), "text", repeat("p", 59) + ":"},
      {"José", repeat("é", 60), "José: " + repeat("é", 51) + "..."},
      {"🎬", repeat("🎬", 60), "🎬: " + repeat("🎬", 54) + "..."},
      {"Ana", "", "Ana: "},
  };
  // The limit includes prefix, separator and dots: "Ana: " takes 5, leaving 52 characters and 3
  // dots to make 60. A long prefix uses up the text's room first, then the separator's.
  for (const auto& r : rows) {
    const auto got = clip_label(r.prefix, r.text);
    EXPECT_EQ(got, r.label) << r.prefix;
    EXPECT_LE(scalars(got), k_clip_label_chars);
  }
  // Unlike clip_label, which keeps the double space in "Hello  there", the card's label is built
  // from cleaned text.
  CardEntry row;
  row.summary = ">> Big  idea [_BEG_]";
  EXPECT_EQ(row_clip_label(row, "Ana"), "Ana: Big idea");
  EXPECT_EQ(row_clip_label(CardEntry{}, "Ana"), "Ana: ");
}

TEST(StringoutText, DisplayText) {
  CardEntry r;
  EXPECT_EQ(row_display_text(r), "");
  r.soundbite_text = "the soundbite";
  r.bite_text = "the bite";
  EXPECT_EQ(row_display_text(r), "the soundbite");  // no valid bite window
  r.bite_start = 1, r.bite_end = 2;
  EXPECT_EQ(row_display_text(r), "the bite");
  // A no-break space counts as blank too, so the bite is skipped although its window is still
  // valid.
  r.bite_text = " \u00A0";
  EXPECT_EQ(row_display_text(r), "the soundbite");
}

}  // namespace
}  // namespace tobrel::export_
